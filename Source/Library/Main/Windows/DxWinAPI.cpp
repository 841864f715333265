/*
 * Fills one shared table of Windows function pointers by loading each DLL and looking its
 * functions up by name, then offers wrappers that callers use with wide text whatever the system
 * supports. Loading also probes whether wide calls work and stores the answer in
 * SystemApi.wideCalls; each wrapper that has two forms branches on that flag. On the narrow path,
 * text is converted to NarrowEncoding before the call and results are widened afterwards. The
 * wrappers do not load the table themselves, so EnsureSystemApiTable or LoadSystemApiTable has to
 * run before them, and none may run once ReleaseSystemApiTable has emptied it.
 */
#include "Main/Windows/DxWinAPI.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <mutex>

#include "Main/DxASyncLoad.h"
#include "Main/DxChar.h"
#include "Main/DxMemory.h"
#include "platform/Modules.h"

namespace ZiDaz {

// The one table shared by the loader, the release code and the wrappers. Loading relies on the
// module handles starting out null, because a handle that is already set is taken to mean that its
// group is done.
SystemApiTable SystemApi;

namespace {

// One function to look up: its export name and the place in SystemApiTable where its address goes.
// Name and offset are paired by hand, so a mismatch would compile and then call one function
// through the signature of another.
struct ApiEntry {
    // Given to GetProcAddress, which compares export names case-sensitively, so the spelling must
    // match the DLL exactly, including the A or W ending.
    const char* name;
    // Byte offset from the start of SystemApi. EntrySlot treats the bytes there as a FARPROC, so
    // the member named must be a plain function pointer.
    std::size_t offset;
};

// One LoadLibraryA call together with the functions taken from that library. The handle and the
// entries are kept as offsets rather than pointers, so the groups can be constant data and one
// loop can serve them all.
struct ApiGroup {
    const char* dll;  // exactly as passed to LoadLibraryA
    // Where the handle is stored in SystemApiTable. Each group needs a slot of its own: two groups
    // sharing one would make the loader skip the second, since it would find the handle already
    // set.
    std::size_t moduleOffset;
    // The DLLs that are always there on the original system have their entries looked up without
    // testing the handle (a null module simply gives null entries).
    bool lookUpWithoutTest;
    // Points at one of the constant arrays below; the group does not own it.
    const ApiEntry* entries;
    // Taken with std::size from the same array, so adding a line to an array needs no change here.
    std::size_t count;
};

// To add a function, give SystemApiTable a member with the right signature and add a line to the
// array of its DLL. If the DLL loads but lacks the name, GetProcAddress answers null and the
// member stays null, so a function that some Windows versions do not have must be tested before it
// is called.
const ApiEntry kWs2_32Entries[] = {
    {"WSAGetLastError", offsetof(SystemApiTable, WSAGetLastError)},
    {"WSAStartup", offsetof(SystemApiTable, WSAStartup)},
    {"WSACleanup", offsetof(SystemApiTable, WSACleanup)},
    {"WSAAsyncSelect", offsetof(SystemApiTable, WSAAsyncSelect)},
    {"getaddrinfo", offsetof(SystemApiTable, getaddrinfo)},
    {"freeaddrinfo", offsetof(SystemApiTable, freeaddrinfo)},
    {"gethostbyaddr", offsetof(SystemApiTable, gethostbyaddr)},
    {"gethostbyname", offsetof(SystemApiTable, gethostbyname)},
    {"gethostname", offsetof(SystemApiTable, gethostname)},
    {"ntohs", offsetof(SystemApiTable, ntohs)},
    {"htons", offsetof(SystemApiTable, htons)},
    {"connect", offsetof(SystemApiTable, connect)},
    {"socket", offsetof(SystemApiTable, socket)},
    {"send", offsetof(SystemApiTable, send)},
    {"sendto", offsetof(SystemApiTable, sendto)},
    {"recvfrom", offsetof(SystemApiTable, recvfrom)},
    {"accept", offsetof(SystemApiTable, accept)},
    {"closesocket", offsetof(SystemApiTable, closesocket)},
    {"shutdown", offsetof(SystemApiTable, shutdown)},
    {"listen", offsetof(SystemApiTable, listen)},
    {"bind", offsetof(SystemApiTable, bind)},
    {"inet_addr", offsetof(SystemApiTable, inet_addr)},
    {"recv", offsetof(SystemApiTable, recv)},
    {"setsockopt", offsetof(SystemApiTable, setsockopt)},
};
// Input method functions. The text queries are present in their wide form only, so narrow text
// never comes from these entries.
const ApiEntry kImm32Entries[] = {
    {"ImmAssociateContext", offsetof(SystemApiTable, ImmAssociateContext)},
    {"ImmGetContext", offsetof(SystemApiTable, ImmGetContext)},
    {"ImmReleaseContext", offsetof(SystemApiTable, ImmReleaseContext)},
    {"ImmGetOpenStatus", offsetof(SystemApiTable, ImmGetOpenStatus)},
    {"ImmGetConversionStatus", offsetof(SystemApiTable, ImmGetConversionStatus)},
    {"ImmNotifyIME", offsetof(SystemApiTable, ImmNotifyIME)},
    {"ImmSetOpenStatus", offsetof(SystemApiTable, ImmSetOpenStatus)},
    {"ImmGetCandidateListW", offsetof(SystemApiTable, ImmGetCandidateListW)},
    {"ImmGetCandidateListCountW", offsetof(SystemApiTable, ImmGetCandidateListCountW)},
    {"ImmGetCompositionStringW", offsetof(SystemApiTable, ImmGetCompositionStringW)},
    {"ImmSetCompositionStringW", offsetof(SystemApiTable, ImmSetCompositionStringW)},
};
// Multimedia timer, joystick, MCI and wave output functions. timeBeginPeriod and timeEndPeriod
// have to be called in pairs with the same period, which is why both are looked up together.
const ApiEntry kWinmmEntries[] = {
    {"timeSetEvent", offsetof(SystemApiTable, timeSetEvent)},
    {"timeKillEvent", offsetof(SystemApiTable, timeKillEvent)},
    {"timeBeginPeriod", offsetof(SystemApiTable, timeBeginPeriod)},
    {"timeEndPeriod", offsetof(SystemApiTable, timeEndPeriod)},
    {"timeGetTime", offsetof(SystemApiTable, timeGetTime)},
    {"timeGetDevCaps", offsetof(SystemApiTable, timeGetDevCaps)},
    {"joyGetPosEx", offsetof(SystemApiTable, joyGetPosEx)},
    {"joyGetDevCapsW", offsetof(SystemApiTable, joyGetDevCapsW)},
    {"mciSendCommandW", offsetof(SystemApiTable, mciSendCommandW)},
    {"waveOutOpen", offsetof(SystemApiTable, waveOutOpen)},
    {"waveOutClose", offsetof(SystemApiTable, waveOutClose)},
    {"waveOutPrepareHeader", offsetof(SystemApiTable, waveOutPrepareHeader)},
    {"waveOutUnprepareHeader", offsetof(SystemApiTable, waveOutUnprepareHeader)},
    {"waveOutWrite", offsetof(SystemApiTable, waveOutWrite)},
    {"waveOutReset", offsetof(SystemApiTable, waveOutReset)},
};
// LoadLibraryA, GetProcAddress and FreeLibrary are missing from this list on purpose of order: the
// loader needs them before any entry is filled, so it calls them directly. GetCurrentDirectoryW
// has a second role, since LoadSystemApiTable uses it to decide whether wide calls work.
const ApiEntry kKernel32Entries[] = {
    {"GetModuleHandleA", offsetof(SystemApiTable, GetModuleHandleA)},
    {"GetModuleHandleW", offsetof(SystemApiTable, GetModuleHandleW)},
    {"VerifyVersionInfoA", offsetof(SystemApiTable, VerifyVersionInfoA)},
    {"VerifyVersionInfoW", offsetof(SystemApiTable, VerifyVersionInfoW)},
    {"VerSetConditionMask", offsetof(SystemApiTable, VerSetConditionMask)},
    {"CreateEventA", offsetof(SystemApiTable, CreateEventA)},
    {"SetEvent", offsetof(SystemApiTable, SetEvent)},
    {"ResetEvent", offsetof(SystemApiTable, ResetEvent)},
    {"CreateThread", offsetof(SystemApiTable, CreateThread)},
    {"SetThreadPriority", offsetof(SystemApiTable, SetThreadPriority)},
    {"GetThreadPriority", offsetof(SystemApiTable, GetThreadPriority)},
    {"ExitThread", offsetof(SystemApiTable, ExitThread)},
    {"GetExitCodeThread", offsetof(SystemApiTable, GetExitCodeThread)},
    {"GetCurrentThread", offsetof(SystemApiTable, GetCurrentThread)},
    {"GetCurrentThreadId", offsetof(SystemApiTable, GetCurrentThreadId)},
    {"SuspendThread", offsetof(SystemApiTable, SuspendThread)},
    {"ResumeThread", offsetof(SystemApiTable, ResumeThread)},
    {"WaitForSingleObject", offsetof(SystemApiTable, WaitForSingleObject)},
    {"WaitForMultipleObjects", offsetof(SystemApiTable, WaitForMultipleObjects)},
    {"GetProcessHeap", offsetof(SystemApiTable, GetProcessHeap)},
    {"HeapAlloc", offsetof(SystemApiTable, HeapAlloc)},
    {"HeapFree", offsetof(SystemApiTable, HeapFree)},
    {"VirtualAlloc", offsetof(SystemApiTable, VirtualAlloc)},
    {"VirtualFree", offsetof(SystemApiTable, VirtualFree)},
    {"VirtualQuery", offsetof(SystemApiTable, VirtualQuery)},
    {"GlobalAlloc", offsetof(SystemApiTable, GlobalAlloc)},
    {"GlobalFree", offsetof(SystemApiTable, GlobalFree)},
    {"GlobalLock", offsetof(SystemApiTable, GlobalLock)},
    {"GlobalUnlock", offsetof(SystemApiTable, GlobalUnlock)},
    {"GlobalSize", offsetof(SystemApiTable, GlobalSize)},
    {"CreateSemaphoreA", offsetof(SystemApiTable, CreateSemaphoreA)},
    {"ReleaseSemaphore", offsetof(SystemApiTable, ReleaseSemaphore)},
    {"GetVersionExA", offsetof(SystemApiTable, GetVersionExA)},
    {"GetVersionExW", offsetof(SystemApiTable, GetVersionExW)},
    {"GetSystemInfo", offsetof(SystemApiTable, GetSystemInfo)},
    {"lstrlenA", offsetof(SystemApiTable, lstrlenA)},
    {"lstrlenW", offsetof(SystemApiTable, lstrlenW)},
    {"lstrcmpA", offsetof(SystemApiTable, lstrcmpA)},
    {"lstrcmpW", offsetof(SystemApiTable, lstrcmpW)},
    {"lstrcpyA", offsetof(SystemApiTable, lstrcpyA)},
    {"lstrcpyW", offsetof(SystemApiTable, lstrcpyW)},
    {"lstrcpynA", offsetof(SystemApiTable, lstrcpynA)},
    {"lstrcpynW", offsetof(SystemApiTable, lstrcpynW)},
    {"GetTickCount", offsetof(SystemApiTable, GetTickCount)},
    {"QueryPerformanceCounter", offsetof(SystemApiTable, QueryPerformanceCounter)},
    {"QueryPerformanceFrequency", offsetof(SystemApiTable, QueryPerformanceFrequency)},
    {"CloseHandle", offsetof(SystemApiTable, CloseHandle)},
    {"GetTempPathA", offsetof(SystemApiTable, GetTempPathA)},
    {"GetTempPathW", offsetof(SystemApiTable, GetTempPathW)},
    {"GetTempFileNameA", offsetof(SystemApiTable, GetTempFileNameA)},
    {"GetTempFileNameW", offsetof(SystemApiTable, GetTempFileNameW)},
    {"CreateFileA", offsetof(SystemApiTable, CreateFileA)},
    {"CreateFileW", offsetof(SystemApiTable, CreateFileW)},
    {"DeleteFileA", offsetof(SystemApiTable, DeleteFileA)},
    {"DeleteFileW", offsetof(SystemApiTable, DeleteFileW)},
    {"GetFileSize", offsetof(SystemApiTable, GetFileSize)},
    {"WriteFile", offsetof(SystemApiTable, WriteFile)},
    {"ReadFile", offsetof(SystemApiTable, ReadFile)},
    {"SetFilePointer", offsetof(SystemApiTable, SetFilePointer)},
    {"FindFirstFileA", offsetof(SystemApiTable, FindFirstFileA)},
    {"FindFirstFileW", offsetof(SystemApiTable, FindFirstFileW)},
    {"FindNextFileA", offsetof(SystemApiTable, FindNextFileA)},
    {"FindNextFileW", offsetof(SystemApiTable, FindNextFileW)},
    {"FindClose", offsetof(SystemApiTable, FindClose)},
    {"SetCurrentDirectoryA", offsetof(SystemApiTable, SetCurrentDirectoryA)},
    {"SetCurrentDirectoryW", offsetof(SystemApiTable, SetCurrentDirectoryW)},
    {"GetCurrentDirectoryA", offsetof(SystemApiTable, GetCurrentDirectoryA)},
    {"GetCurrentDirectoryW", offsetof(SystemApiTable, GetCurrentDirectoryW)},
    {"Sleep", offsetof(SystemApiTable, Sleep)},
    {"InitializeCriticalSection", offsetof(SystemApiTable, InitializeCriticalSection)},
    {"DeleteCriticalSection", offsetof(SystemApiTable, DeleteCriticalSection)},
    {"EnterCriticalSection", offsetof(SystemApiTable, EnterCriticalSection)},
    {"LeaveCriticalSection", offsetof(SystemApiTable, LeaveCriticalSection)},
    {"ExitProcess", offsetof(SystemApiTable, ExitProcess)},
    {"LoadResource", offsetof(SystemApiTable, LoadResource)},
    {"FindResourceA", offsetof(SystemApiTable, FindResourceA)},
    {"FindResourceW", offsetof(SystemApiTable, FindResourceW)},
    {"LockResource", offsetof(SystemApiTable, LockResource)},
    {"SizeofResource", offsetof(SystemApiTable, SizeofResource)},
    {"GetOEMCP", offsetof(SystemApiTable, GetOEMCP)},
    {"OutputDebugStringA", offsetof(SystemApiTable, OutputDebugStringA)},
    {"OutputDebugStringW", offsetof(SystemApiTable, OutputDebugStringW)},
    {"GlobalMemoryStatus", offsetof(SystemApiTable, GlobalMemoryStatus)},
    {"MulDiv", offsetof(SystemApiTable, MulDiv)},
    {"GetLocalTime", offsetof(SystemApiTable, GetLocalTime)},
    {"GetSystemPowerStatus", offsetof(SystemApiTable, GetSystemPowerStatus)},
    {"FileTimeToLocalFileTime", offsetof(SystemApiTable, FileTimeToLocalFileTime)},
    {"FileTimeToSystemTime", offsetof(SystemApiTable, FileTimeToSystemTime)},
    {"GetLastError", offsetof(SystemApiTable, GetLastError)},
    {"MultiByteToWideChar", offsetof(SystemApiTable, MultiByteToWideChar)},
    {"WideCharToMultiByte", offsetof(SystemApiTable, WideCharToMultiByte)},
};
// First of two groups for the same library. CoCreateInstance is normally reached through
// WinCoCreateInstance, which can move the call to the main thread.
const ApiEntry kOle32Entries[] = {
    {"CoCreateInstance", offsetof(SystemApiTable, CoCreateInstance)},
    {"CoTaskMemAlloc", offsetof(SystemApiTable, CoTaskMemAlloc)},
    {"CoTaskMemFree", offsetof(SystemApiTable, CoTaskMemFree)},
    {"CoInitializeEx", offsetof(SystemApiTable, CoInitializeEx)},
    {"CoFreeUnusedLibraries", offsetof(SystemApiTable, CoFreeUnusedLibraries)},
    {"CoUninitialize", offsetof(SystemApiTable, CoUninitialize)},
    {"CLSIDFromString", offsetof(SystemApiTable, CLSIDFromString)},
};
// SysAllocString and SysFreeString belong together: a BSTR has a hidden length in front of its
// text and cannot be freed by another allocator.
const ApiEntry kOleaut32Entries[] = {
    {"SysAllocString", offsetof(SystemApiTable, SysAllocString)},
    {"SysFreeString", offsetof(SystemApiTable, SysFreeString)},
    {"VariantClear", offsetof(SystemApiTable, VariantClear)},
    {"VariantInit", offsetof(SystemApiTable, VariantInit)},
};
// A group of one entry still gets its own handle, so that release can free the library like the
// others.
const ApiEntry kComctl32Entries[] = {
    {"InitCommonControls", offsetof(SystemApiTable, InitCommonControls)},
};
// Further ole32 functions, loaded through a second handle. Windows ignores case in DLL names, so
// "ole32.dll" and "Ole32.dll" give the same module with its reference count raised twice. Each
// handle is freed once on release, which keeps the count even.
const ApiEntry kOle32SecondEntries[] = {
    {"CoSetProxyBlanket", offsetof(SystemApiTable, CoSetProxyBlanket)},
    {"PropVariantClear", offsetof(SystemApiTable, PropVariantClear)},
};
// The largest groups mix functions of different ages, so a loaded user32 does not mean that all of
// these are set. The touch functions need a Windows that knows touch input, and the LongPtr forms
// are exported by the 64-bit user32 only; in a 32-bit process they are macros for the plain Long
// forms, and these members stay null.
const ApiEntry kUser32Entries[] = {
    {"WINNLSEnableIME", offsetof(SystemApiTable, WINNLSEnableIME)},
    {"UpdateLayeredWindow", offsetof(SystemApiTable, UpdateLayeredWindow)},
    {"CreateWindowExA", offsetof(SystemApiTable, CreateWindowExA)},
    {"CreateWindowExW", offsetof(SystemApiTable, CreateWindowExW)},
    {"DestroyWindow", offsetof(SystemApiTable, DestroyWindow)},
    {"IsWindow", offsetof(SystemApiTable, IsWindow)},
    {"ShowWindow", offsetof(SystemApiTable, ShowWindow)},
    {"UpdateWindow", offsetof(SystemApiTable, UpdateWindow)},
    {"BringWindowToTop", offsetof(SystemApiTable, BringWindowToTop)},
    {"SetForegroundWindow", offsetof(SystemApiTable, SetForegroundWindow)},
    {"GetWindowThreadProcessId", offsetof(SystemApiTable, GetWindowThreadProcessId)},
    {"SetActiveWindow", offsetof(SystemApiTable, SetActiveWindow)},
    {"GetForegroundWindow", offsetof(SystemApiTable, GetForegroundWindow)},
    {"GetDesktopWindow", offsetof(SystemApiTable, GetDesktopWindow)},
    {"FindWindowA", offsetof(SystemApiTable, FindWindowA)},
    {"FindWindowW", offsetof(SystemApiTable, FindWindowW)},
    {"MoveWindow", offsetof(SystemApiTable, MoveWindow)},
    {"SetWindowPos", offsetof(SystemApiTable, SetWindowPos)},
    {"GetClientRect", offsetof(SystemApiTable, GetClientRect)},
    {"AdjustWindowRectEx", offsetof(SystemApiTable, AdjustWindowRectEx)},
    {"GetWindowRect", offsetof(SystemApiTable, GetWindowRect)},
    {"SetWindowLongA", offsetof(SystemApiTable, SetWindowLongA)},
    {"SetWindowLongW", offsetof(SystemApiTable, SetWindowLongW)},
    {"SetWindowLongPtrA", offsetof(SystemApiTable, SetWindowLongPtrA)},
    {"SetWindowLongPtrW", offsetof(SystemApiTable, SetWindowLongPtrW)},
    {"GetWindowLongA", offsetof(SystemApiTable, GetWindowLongA)},
    {"GetWindowLongW", offsetof(SystemApiTable, GetWindowLongW)},
    {"GetWindowLongPtrA", offsetof(SystemApiTable, GetWindowLongPtrA)},
    {"GetWindowLongPtrW", offsetof(SystemApiTable, GetWindowLongPtrW)},
    {"SetWindowTextA", offsetof(SystemApiTable, SetWindowTextA)},
    {"SetWindowTextW", offsetof(SystemApiTable, SetWindowTextW)},
    {"ClientToScreen", offsetof(SystemApiTable, ClientToScreen)},
    {"EnumDisplayDevicesA", offsetof(SystemApiTable, EnumDisplayDevicesA)},
    {"EnumDisplayDevicesW", offsetof(SystemApiTable, EnumDisplayDevicesW)},
    {"ShutdownBlockReasonCreate", offsetof(SystemApiTable, ShutdownBlockReasonCreate)},
    {"ShutdownBlockReasonDestroy", offsetof(SystemApiTable, ShutdownBlockReasonDestroy)},
    {"SetTimer", offsetof(SystemApiTable, SetTimer)},
    {"PostThreadMessageA", offsetof(SystemApiTable, PostThreadMessageA)},
    {"PostThreadMessageW", offsetof(SystemApiTable, PostThreadMessageW)},
    {"PeekMessageA", offsetof(SystemApiTable, PeekMessageA)},
    {"PeekMessageW", offsetof(SystemApiTable, PeekMessageW)},
    {"GetMessageA", offsetof(SystemApiTable, GetMessageA)},
    {"GetMessageW", offsetof(SystemApiTable, GetMessageW)},
    {"SendMessageA", offsetof(SystemApiTable, SendMessageA)},
    {"SendMessageW", offsetof(SystemApiTable, SendMessageW)},
    {"PostMessageA", offsetof(SystemApiTable, PostMessageA)},
    {"PostMessageW", offsetof(SystemApiTable, PostMessageW)},
    {"PostQuitMessage", offsetof(SystemApiTable, PostQuitMessage)},
    {"DefWindowProcA", offsetof(SystemApiTable, DefWindowProcA)},
    {"DefWindowProcW", offsetof(SystemApiTable, DefWindowProcW)},
    {"TranslateAcceleratorA", offsetof(SystemApiTable, TranslateAcceleratorA)},
    {"TranslateAcceleratorW", offsetof(SystemApiTable, TranslateAcceleratorW)},
    {"TranslateMessage", offsetof(SystemApiTable, TranslateMessage)},
    {"DispatchMessageA", offsetof(SystemApiTable, DispatchMessageA)},
    {"DispatchMessageW", offsetof(SystemApiTable, DispatchMessageW)},
    {"MsgWaitForMultipleObjects", offsetof(SystemApiTable, MsgWaitForMultipleObjects)},
    {"GetQueueStatus", offsetof(SystemApiTable, GetQueueStatus)},
    {"RegisterWindowMessageA", offsetof(SystemApiTable, RegisterWindowMessageA)},
    {"RegisterWindowMessageW", offsetof(SystemApiTable, RegisterWindowMessageW)},
    {"RegisterClassA", offsetof(SystemApiTable, RegisterClassA)},
    {"RegisterClassW", offsetof(SystemApiTable, RegisterClassW)},
    {"RegisterClassExA", offsetof(SystemApiTable, RegisterClassExA)},
    {"RegisterClassExW", offsetof(SystemApiTable, RegisterClassExW)},
    {"UnregisterClassA", offsetof(SystemApiTable, UnregisterClassA)},
    {"UnregisterClassW", offsetof(SystemApiTable, UnregisterClassW)},
    {"SetClassLongA", offsetof(SystemApiTable, SetClassLongA)},
    {"SetClassLongW", offsetof(SystemApiTable, SetClassLongW)},
    {"SetClassLongPtrA", offsetof(SystemApiTable, SetClassLongPtrA)},
    {"SetClassLongPtrW", offsetof(SystemApiTable, SetClassLongPtrW)},
    {"GetDC", offsetof(SystemApiTable, GetDC)},
    {"ReleaseDC", offsetof(SystemApiTable, ReleaseDC)},
    {"BeginPaint", offsetof(SystemApiTable, BeginPaint)},
    {"EndPaint", offsetof(SystemApiTable, EndPaint)},
    {"MessageBoxA", offsetof(SystemApiTable, MessageBoxA)},
    {"MessageBoxW", offsetof(SystemApiTable, MessageBoxW)},
    {"GetSystemMetrics", offsetof(SystemApiTable, GetSystemMetrics)},
    {"ChangeDisplaySettingsA", offsetof(SystemApiTable, ChangeDisplaySettingsA)},
    {"ChangeDisplaySettingsW", offsetof(SystemApiTable, ChangeDisplaySettingsW)},
    {"ShowCursor", offsetof(SystemApiTable, ShowCursor)},
    {"SetCursorPos", offsetof(SystemApiTable, SetCursorPos)},
    {"GetCursorPos", offsetof(SystemApiTable, GetCursorPos)},
    {"SetCursor", offsetof(SystemApiTable, SetCursor)},
    {"LoadCursorA", offsetof(SystemApiTable, LoadCursorA)},
    {"LoadCursorW", offsetof(SystemApiTable, LoadCursorW)},
    {"LoadIconA", offsetof(SystemApiTable, LoadIconA)},
    {"LoadIconW", offsetof(SystemApiTable, LoadIconW)},
    {"ClipCursor", offsetof(SystemApiTable, ClipCursor)},
    {"LoadMenuA", offsetof(SystemApiTable, LoadMenuA)},
    {"LoadMenuW", offsetof(SystemApiTable, LoadMenuW)},
    {"CreateMenu", offsetof(SystemApiTable, CreateMenu)},
    {"DeleteMenu", offsetof(SystemApiTable, DeleteMenu)},
    {"DestroyMenu", offsetof(SystemApiTable, DestroyMenu)},
    {"EnableMenuItem", offsetof(SystemApiTable, EnableMenuItem)},
    {"GetSubMenu", offsetof(SystemApiTable, GetSubMenu)},
    {"SetMenuItemInfoA", offsetof(SystemApiTable, SetMenuItemInfoA)},
    {"SetMenuItemInfoW", offsetof(SystemApiTable, SetMenuItemInfoW)},
    {"GetMenuItemInfoA", offsetof(SystemApiTable, GetMenuItemInfoA)},
    {"GetMenuItemInfoW", offsetof(SystemApiTable, GetMenuItemInfoW)},
    {"SetMenu", offsetof(SystemApiTable, SetMenu)},
    {"DrawMenuBar", offsetof(SystemApiTable, DrawMenuBar)},
    {"GetMenuItemCount", offsetof(SystemApiTable, GetMenuItemCount)},
    {"InsertMenuItemA", offsetof(SystemApiTable, InsertMenuItemA)},
    {"InsertMenuItemW", offsetof(SystemApiTable, InsertMenuItemW)},
    {"SetWindowRgn", offsetof(SystemApiTable, SetWindowRgn)},
    {"FillRect", offsetof(SystemApiTable, FillRect)},
    {"SystemParametersInfoA", offsetof(SystemApiTable, SystemParametersInfoA)},
    {"SystemParametersInfoW", offsetof(SystemApiTable, SystemParametersInfoW)},
    {"AttachThreadInput", offsetof(SystemApiTable, AttachThreadInput)},
    {"UnhookWindowsHookEx", offsetof(SystemApiTable, UnhookWindowsHookEx)},
    {"GetKeyboardState", offsetof(SystemApiTable, GetKeyboardState)},
    {"KillTimer", offsetof(SystemApiTable, KillTimer)},
    {"EnumDisplaySettingsA", offsetof(SystemApiTable, EnumDisplaySettingsA)},
    {"EnumDisplaySettingsW", offsetof(SystemApiTable, EnumDisplaySettingsW)},
    {"EnumDisplayMonitors", offsetof(SystemApiTable, EnumDisplayMonitors)},
    {"IsDialogMessageA", offsetof(SystemApiTable, IsDialogMessageA)},
    {"IsDialogMessageW", offsetof(SystemApiTable, IsDialogMessageW)},
    {"OpenClipboard", offsetof(SystemApiTable, OpenClipboard)},
    {"CloseClipboard", offsetof(SystemApiTable, CloseClipboard)},
    {"EmptyClipboard", offsetof(SystemApiTable, EmptyClipboard)},
    {"SetClipboardData", offsetof(SystemApiTable, SetClipboardData)},
    {"GetClipboardData", offsetof(SystemApiTable, GetClipboardData)},
    {"IsClipboardFormatAvailable", offsetof(SystemApiTable, IsClipboardFormatAvailable)},
    {"CreateAcceleratorTableA", offsetof(SystemApiTable, CreateAcceleratorTableA)},
    {"CreateAcceleratorTableW", offsetof(SystemApiTable, CreateAcceleratorTableW)},
    {"DestroyAcceleratorTable", offsetof(SystemApiTable, DestroyAcceleratorTable)},
    {"CopyAcceleratorTableA", offsetof(SystemApiTable, CopyAcceleratorTableA)},
    {"CopyAcceleratorTableW", offsetof(SystemApiTable, CopyAcceleratorTableW)},
    {"GetMonitorInfoA", offsetof(SystemApiTable, GetMonitorInfoA)},
    {"GetMonitorInfoW", offsetof(SystemApiTable, GetMonitorInfoW)},
    {"CharLowerBuffA", offsetof(SystemApiTable, CharLowerBuffA)},
    {"CharLowerBuffW", offsetof(SystemApiTable, CharLowerBuffW)},
    {"GetRawInputDeviceList", offsetof(SystemApiTable, GetRawInputDeviceList)},
    {"GetRawInputDeviceInfoA", offsetof(SystemApiTable, GetRawInputDeviceInfoA)},
    {"CloseTouchInputHandle", offsetof(SystemApiTable, CloseTouchInputHandle)},
    {"GetTouchInputInfo", offsetof(SystemApiTable, GetTouchInputInfo)},
    {"IsTouchWindow", offsetof(SystemApiTable, IsTouchWindow)},
    {"RegisterTouchWindow", offsetof(SystemApiTable, RegisterTouchWindow)},
    {"UnregisterTouchWindow", offsetof(SystemApiTable, UnregisterTouchWindow)},
};
// Several of these have wrappers further down which test the entry before calling it, in keeping
// with this group being skipped when gdi32 does not load.
const ApiEntry kGdi32Entries[] = {
    {"AddFontMemResourceEx", offsetof(SystemApiTable, AddFontMemResourceEx)},
    {"RemoveFontMemResourceEx", offsetof(SystemApiTable, RemoveFontMemResourceEx)},
    {"GetFontUnicodeRanges", offsetof(SystemApiTable, GetFontUnicodeRanges)},
    {"GetDeviceCaps", offsetof(SystemApiTable, GetDeviceCaps)},
    {"EnumFontFamiliesExA", offsetof(SystemApiTable, EnumFontFamiliesExA)},
    {"EnumFontFamiliesExW", offsetof(SystemApiTable, EnumFontFamiliesExW)},
    {"CreateFontA", offsetof(SystemApiTable, CreateFontA)},
    {"CreateFontW", offsetof(SystemApiTable, CreateFontW)},
    {"GetTextMetricsA", offsetof(SystemApiTable, GetTextMetricsA)},
    {"GetTextMetricsW", offsetof(SystemApiTable, GetTextMetricsW)},
    {"GetTextExtentPoint32A", offsetof(SystemApiTable, GetTextExtentPoint32A)},
    {"GetTextExtentPoint32W", offsetof(SystemApiTable, GetTextExtentPoint32W)},
    {"GetCharacterPlacementA", offsetof(SystemApiTable, GetCharacterPlacementA)},
    {"GetCharacterPlacementW", offsetof(SystemApiTable, GetCharacterPlacementW)},
    {"GetGlyphOutlineA", offsetof(SystemApiTable, GetGlyphOutlineA)},
    {"GetGlyphOutlineW", offsetof(SystemApiTable, GetGlyphOutlineW)},
    {"TextOutA", offsetof(SystemApiTable, TextOutA)},
    {"TextOutW", offsetof(SystemApiTable, TextOutW)},
    {"SetTextColor", offsetof(SystemApiTable, SetTextColor)},
    {"SetBkColor", offsetof(SystemApiTable, SetBkColor)},
    {"SetBkMode", offsetof(SystemApiTable, SetBkMode)},
    {"CreateCompatibleDC", offsetof(SystemApiTable, CreateCompatibleDC)},
    {"CreateDCA", offsetof(SystemApiTable, CreateDCA)},
    {"CreateDCW", offsetof(SystemApiTable, CreateDCW)},
    {"GetObjectA", offsetof(SystemApiTable, GetObjectA)},
    {"GetObjectW", offsetof(SystemApiTable, GetObjectW)},
    {"GetStockObject", offsetof(SystemApiTable, GetStockObject)},
    {"SelectObject", offsetof(SystemApiTable, SelectObject)},
    {"DeleteObject", offsetof(SystemApiTable, DeleteObject)},
    {"DeleteDC", offsetof(SystemApiTable, DeleteDC)},
    {"CreateSolidBrush", offsetof(SystemApiTable, CreateSolidBrush)},
    {"Rectangle", offsetof(SystemApiTable, Rectangle)},
    {"BitBlt", offsetof(SystemApiTable, BitBlt)},
    {"CreateDIBSection", offsetof(SystemApiTable, CreateDIBSection)},
    {"StretchDIBits", offsetof(SystemApiTable, StretchDIBits)},
    {"SetDIBitsToDevice", offsetof(SystemApiTable, SetDIBitsToDevice)},
    {"CreateRectRgn", offsetof(SystemApiTable, CreateRectRgn)},
    {"CombineRgn", offsetof(SystemApiTable, CombineRgn)},
    {"GetKerningPairsW", offsetof(SystemApiTable, GetKerningPairsW)},
};
// Registry functions for opening, enumerating and reading keys. None of the entries writes to the
// registry.
const ApiEntry kAdvapi32Entries[] = {
    {"RegOpenKeyA", offsetof(SystemApiTable, RegOpenKeyA)},
    {"RegOpenKeyW", offsetof(SystemApiTable, RegOpenKeyW)},
    {"RegEnumKeyA", offsetof(SystemApiTable, RegEnumKeyA)},
    {"RegEnumKeyW", offsetof(SystemApiTable, RegEnumKeyW)},
    {"RegOpenKeyExA", offsetof(SystemApiTable, RegOpenKeyExA)},
    {"RegOpenKeyExW", offsetof(SystemApiTable, RegOpenKeyExW)},
    {"RegQueryValueExA", offsetof(SystemApiTable, RegQueryValueExA)},
    {"RegQueryValueExW", offsetof(SystemApiTable, RegQueryValueExW)},
};
// Functions for files dropped on a window. A drop handle is finished with DragFinish, after the
// last DragQueryFile call on it.
const ApiEntry kShell32Entries[] = {
    {"DragQueryFileA", offsetof(SystemApiTable, DragQueryFileA)},
    {"DragQueryFileW", offsetof(SystemApiTable, DragQueryFileW)},
    {"DragFinish", offsetof(SystemApiTable, DragFinish)},
    {"DragAcceptFiles", offsetof(SystemApiTable, DragAcceptFiles)},
};
// RtlGetVersion reports the real system version, while GetVersionEx can answer an older one to a
// program whose manifest does not name the newer system.
const ApiEntry kNtdllEntries[] = {
    {"RtlGetVersion", offsetof(SystemApiTable, RtlGetVersion)},
};
// Media Foundation core functions. The library is absent from some Windows editions and versions;
// the group is then skipped and its entries stay null.
const ApiEntry kMfplatEntries[] = {
    {"MFStartup", offsetof(SystemApiTable, MFStartup)},
    {"MFShutdown", offsetof(SystemApiTable, MFShutdown)},
    {"MFCreateMediaType", offsetof(SystemApiTable, MFCreateMediaType)},
    {"MFCreateWaveFormatExFromMFMediaType",
     offsetof(SystemApiTable, MFCreateWaveFormatExFromMFMediaType)},
    {"MFCreateAttributes", offsetof(SystemApiTable, MFCreateAttributes)},
    {"MFCreateAsyncResult", offsetof(SystemApiTable, MFCreateAsyncResult)},
    {"MFInvokeCallback", offsetof(SystemApiTable, MFInvokeCallback)},
};
// Kept apart from Mfplat.dll because the source reader lives in a DLL of its own, so one may load
// without the other and each must be tested separately.
const ApiEntry kMfreadwriteEntries[] = {
    {"MFCreateSourceReaderFromURL", offsetof(SystemApiTable, MFCreateSourceReaderFromURL)},
    {"MFCreateSourceReaderFromByteStream",
     offsetof(SystemApiTable, MFCreateSourceReaderFromByteStream)},
};
// Reads a 64-bit integer out of a PROPVARIANT, the form in which Media Foundation hands over
// attributes such as a duration.
const ApiEntry kPropsysEntries[] = {
    {"PropVariantToInt64", offsetof(SystemApiTable, PropVariantToInt64)},
};
// Uniscribe functions. ScriptShape fills a script cache which has to be given back with
// ScriptFreeCache.
const ApiEntry kUsp10Entries[] = {
    {"ScriptItemize", offsetof(SystemApiTable, ScriptItemize)},
    {"ScriptShape", offsetof(SystemApiTable, ScriptShape)},
    {"ScriptFreeCache", offsetof(SystemApiTable, ScriptFreeCache)},
};
// Per-process and per-monitor DPI functions. LoadSystemApiTable itself calls
// SetProcessDpiAwareness when this DLL provides it; on a Windows without shcore.dll the entries
// are null and that step is left out.
const ApiEntry kShcoreEntries[] = {
    {"SetProcessDpiAwareness", offsetof(SystemApiTable, SetProcessDpiAwareness)},
    {"GetProcessDpiAwareness", offsetof(SystemApiTable, GetProcessDpiAwareness)},
    {"GetDpiForMonitor", offsetof(SystemApiTable, GetDpiForMonitor)},
};
// Desktop composition functions. This group stands last in kGroups and is the first to be
// released.
const ApiEntry kDwmapiEntries[] = {
    {"DwmEnableComposition", offsetof(SystemApiTable, DwmEnableComposition)},
    {"DwmGetWindowAttribute", offsetof(SystemApiTable, DwmGetWindowAttribute)},
};

// In load order.
const ApiGroup kGroups[] = {
    {"ws2_32.dll", offsetof(SystemApiTable, ws2_32Module), true, kWs2_32Entries,
     std::size(kWs2_32Entries)},
    {"Imm32.dll", offsetof(SystemApiTable, imm32Module), true, kImm32Entries,
     std::size(kImm32Entries)},
    {"winmm.dll", offsetof(SystemApiTable, winmmModule), true, kWinmmEntries,
     std::size(kWinmmEntries)},
    {"kernel32.dll", offsetof(SystemApiTable, kernel32Module), true, kKernel32Entries,
     std::size(kKernel32Entries)},
    {"ole32.dll", offsetof(SystemApiTable, ole32Module), true, kOle32Entries,
     std::size(kOle32Entries)},
    {"oleaut32.dll", offsetof(SystemApiTable, oleaut32Module), true, kOleaut32Entries,
     std::size(kOleaut32Entries)},
    {"comctl32.dll", offsetof(SystemApiTable, comctl32Module), false, kComctl32Entries,
     std::size(kComctl32Entries)},
    {"Ole32.dll", offsetof(SystemApiTable, ole32SecondModule), false, kOle32SecondEntries,
     std::size(kOle32SecondEntries)},
    {"User32.dll", offsetof(SystemApiTable, user32Module), true, kUser32Entries,
     std::size(kUser32Entries)},
    {"gdi32.dll", offsetof(SystemApiTable, gdi32Module), false, kGdi32Entries,
     std::size(kGdi32Entries)},
    {"advapi32.dll", offsetof(SystemApiTable, advapi32Module), false, kAdvapi32Entries,
     std::size(kAdvapi32Entries)},
    {"shell32.dll", offsetof(SystemApiTable, shell32Module), false, kShell32Entries,
     std::size(kShell32Entries)},
    {"ntdll.dll", offsetof(SystemApiTable, ntdllModule), false, kNtdllEntries,
     std::size(kNtdllEntries)},
    {"Mfplat.dll", offsetof(SystemApiTable, mfplatModule), false, kMfplatEntries,
     std::size(kMfplatEntries)},
    {"Mfreadwrite.dll", offsetof(SystemApiTable, mfreadwriteModule), false, kMfreadwriteEntries,
     std::size(kMfreadwriteEntries)},
    {"Propsys.dll", offsetof(SystemApiTable, propsysModule), false, kPropsysEntries,
     std::size(kPropsysEntries)},
    {"usp10.dll", offsetof(SystemApiTable, usp10Module), false, kUsp10Entries,
     std::size(kUsp10Entries)},
    {"shcore.dll", offsetof(SystemApiTable, shcoreModule), false, kShcoreEntries,
     std::size(kShcoreEntries)},
    {"dwmapi.dll", offsetof(SystemApiTable, dwmapiModule), false, kDwmapiEntries,
     std::size(kDwmapiEntries)},
};

// ReleaseSystemApiTable frees the groups in this order (indexes into kGroups).
const int kReleaseOrder[] = {18, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 1};

// Turns a group's offset into a reference to its handle inside SystemApi. Returning a reference
// lets the loader and the release code test, set and clear the slot in place.
HMODULE& ModuleSlot(const ApiGroup& group) {
    return *reinterpret_cast<HMODULE*>(reinterpret_cast<char*>(&SystemApi) + group.moduleOffset);
}

// Same as ModuleSlot, for a function pointer. Whatever type the member is declared with, it is
// written as a FARPROC, and the caller later uses it through its declared type; that works because
// function pointers have one size on Windows.
FARPROC& EntrySlot(const ApiEntry& entry) {
    return *reinterpret_cast<FARPROC*>(reinterpret_cast<char*>(&SystemApi) + entry.offset);
}

}  // namespace

namespace {

// Serialises filling and emptying the table: the first library calls may come from several
// threads at once, and none may see a module handle before its entries are looked up.
std::recursive_mutex& TableMutex() {
    // A local static is built on first use and in a thread-safe way, so the lock also works when
    // another file's static initialiser makes the first library call. It is recursive so that a
    // thread already filling or emptying the table can enter again without blocking on itself.
    static std::recursive_mutex mutex;
    return mutex;
}

// The test made without the lock. The acquire load pairs with the release store at the end of
// loading: a thread that reads 1 here also sees the handles, entries and wideCalls written before
// it. A plain read would not promise that order.
bool TableLoaded() {
    return __atomic_load_n(&SystemApi.loaded, __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

// Tests the flag without the lock first, so that calls after the first cost one atomic read, then
// tests it again under the lock because another thread may have filled the table in between.
// Failing DLLs are not reported: their entries stay null and the table still counts as loaded, so
// they are not tried again until after a release.
void LoadSystemApiTable() {
    if (TableLoaded()) return;
    std::lock_guard lock(TableMutex());
    // A plain read is enough here, since both writes to the flag happen while this lock is held.
    if (SystemApi.loaded) return;
    for (const ApiGroup& group : kGroups) {
        HMODULE& module = ModuleSlot(group);
        // A handle that is already set is kept. Loading it again would raise the library's
        // reference count a second time, while release frees each slot just once.
        if (module != nullptr) continue;
        module = LoadLibraryA(group.dll);
        // For example, if Mfplat.dll is missing, its flag is false, so the loop moves on and
        // MFStartup stays null. For ws2_32.dll the flag is true and the lookups run whatever the
        // handle is.
        if (module == nullptr && !group.lookUpWithoutTest) continue;
        for (std::size_t i = 0; i < group.count; ++i) {
            // Writes the address without testing it. One missing function leaves only its own
            // member null and does not stop the rest of the group.
            EntrySlot(group.entries[i]) = GetProcAddress(module, group.entries[i].name);
        }
    }

    // Wide test: a working GetCurrentDirectoryW overwrites the first unit of the buffer. A current
    // folder of 1,024 units or more does not fit: the call then writes nothing and answers the
    // length it needs, which is as sure a sign that wide calls work (a system without them answers
    // 0). Taking that for narrow calls would send every text through the narrow entry points,
    // which this system may not have, and squeeze every name into the narrow code page.
    char16_t directory[1024];
    // A marker that no path begins with, so a change in this unit proves that the call wrote to
    // the buffer.
    directory[0] = 0xFFFF;
    DWORD needed = 0;
    // If kernel32 gave no such entry, the marker and the zero both stay, which is read below as a
    // system without wide calls.
    if (SystemApi.GetCurrentDirectoryW != nullptr) {
        needed = SystemApi.GetCurrentDirectoryW(1024, directory);
    }
    // The condition is the whole "or" expression, not its right half. A folder such as C:\Game
    // changes the first unit to 'C' and gives 1; a folder of 2,000 units leaves the marker but
    // answers 2,001, which also gives 1; a call that fails answers 0 with the marker intact and
    // gives 0. The flag must be set before the table is marked as loaded, because the wrappers
    // read it without the lock.
    SystemApi.wideCalls = directory[0] != 0xFFFF || needed > 1024 ? 1 : 0;

    // The process becomes system-DPI aware as part of loading the table, whichever call loads it
    // first (a traced lock loads it without the table test), and before any thread can see the
    // table loaded: no window is made while the system may still stretch it as a bitmap.
    constexpr int kProcessSystemDpiAware = 1;
    // Null where shcore.dll or this function is missing. The result is ignored: if the process
    // already has a DPI setting, for instance from its manifest, the call fails and that setting
    // stays in force.
    if (SystemApi.SetProcessDpiAwareness != nullptr) {
        SystemApi.SetProcessDpiAwareness(kProcessSystemDpiAware);
    }

    // Must stay the last write. A thread that passes the test without the lock relies on
    // everything above being finished.
    __atomic_store_n(&SystemApi.loaded, 1, __ATOMIC_RELEASE);
}

// Frees the libraries and clears their slots so that a later LoadSystemApiTable starts afresh.
// Answers 0 both when it has released the table and when there was nothing to release. wideCalls
// keeps its old value until the next load, but the pointers behind it are null, so no wrapper may
// run in between.
int ReleaseSystemApiTable() {
    std::lock_guard lock(TableMutex());
    if (!SystemApi.loaded) return 0;
    // The order is a list of its own: dwmapi.dll (18) goes first, then groups 2 to 17 in load
    // order, and ws2_32.dll (0) and Imm32.dll (1) last. A group added to kGroups must get its
    // index here too, or its library would stay loaded and the next load would skip it.
    for (int index : kReleaseOrder) {
        const ApiGroup& group = kGroups[index];
        HMODULE& module = ModuleSlot(group);
        // The group's DLL did not load, so there is no reference to give back.
        if (module == nullptr) continue;
        FreeLibrary(module);
        // ModuleSlot returned a reference, so this clears the handle in SystemApi itself. Without
        // it the next load would take the group for loaded and leave its entries null.
        module = nullptr;
        // The addresses point into a library that may now be unmapped; a null pointer is something
        // callers can test, a stale one is not.
        for (std::size_t i = 0; i < group.count; ++i) EntrySlot(group.entries[i]) = nullptr;
    }
    // Cleared while the lock is still held, so a thread waiting to load finds the table empty and
    // fills it again. A thread that read 1 just before is not held back, so other threads must
    // have stopped using the table by now.
    __atomic_store_n(&SystemApi.loaded, 0, __ATOMIC_RELEASE);
    return 0;
}

// Cheap enough to call in front of every use of the table: once it is loaded, this is one atomic
// read. LoadSystemApiTable repeats the test, so calling that directly gives the same result.
void EnsureSystemApiTable() {
    if (TableLoaded()) return;
    LoadSystemApiTable();
}

namespace {

// Passed to AllocateTrackedMemory with a line number, so that a tracked block can be traced back
// to the place that asked for it.
constexpr const char* kSourceFile = "DxWinAPI";

// Conversions need both encodings set, and 0 in either means they are not set yet. It has to run
// before NarrowEncoding or WideEncoding is passed on, because arguments are read at the moment of
// the call.
void EnsureEncodings() {
    if (NarrowEncoding == 0 || WideEncoding == 0) EnsureDefaultCharCodes();
}

// A wide text converted to the narrow encoding for a narrow call: in a 512-byte stack buffer when
// it fits, else in a tracked block. A null text stays null.
class NarrowText {
  public:
    // Sizes the buffer for the worst case instead of measuring the converted text: six bytes for
    // each wide unit and 16 to spare for the terminator. The caller passes its own __LINE__, so
    // that a heap block is recorded under the wrapper that needed it and not under this
    // constructor.
    NarrowText(LPCWSTR text, int line) {
        // Leaves text_ null without marking a failure, because a null argument has a meaning of
        // its own for many Windows calls, such as "any title" for FindWindow.
        if (text == nullptr) return;
        EnsureEncodings();
        int units = CountCodeStringUnits(WideEncoding, text);
        int bytes = units * 6 + 16;
        text_ = stack_;
        // 82 units need 82 * 6 + 16 = 508 bytes and stay in the stack buffer; 83 need 514 and go
        // to the heap. Most names are therefore converted without an allocation.
        if (bytes > static_cast<int>(sizeof(stack_))) {
            heap_ = static_cast<char*>(
                AllocateTrackedMemory(static_cast<std::size_t>(bytes), kSourceFile, line));
            text_ = heap_;
            // text_ is null here as well, so only failed() tells this case from a null text.
            // Wrappers must ask it before using get(), or a failed allocation would pass as a null
            // argument.
            if (heap_ == nullptr) {
                failed_ = true;
                return;
            }
        }
        // Uses the computed size as the limit, which holds for both buffers: it is at most 512 for
        // the stack one and exactly the allocated size for the heap one.
        TranscodeString(text, -1, WideEncoding, text_, bytes, NarrowEncoding);
    }
    // heap_ is still null when the text was null or fitted on the stack, so FreeTrackedMemory is
    // also handed null here.
    ~NarrowText() { FreeTrackedMemory(heap_); }
    // Copying is ruled out because text_ may point into the object's own stack_ and heap_ is
    // owned: a copy would point into the other object and free the same block twice.
    NarrowText(const NarrowText&) = delete;
    NarrowText& operator=(const NarrowText&) = delete;

    bool failed() const { return failed_; }
    // Valid only while this object lives. The wrappers keep it as a local, so the text lasts until
    // the narrow call has returned.
    LPCSTR get() const { return text_; }
    LPSTR buffer() { return text_; }

  private:
    char stack_[512];
    char* heap_ = nullptr;
    char* text_ = nullptr;
    bool failed_ = false;
};

// Narrow text returned by a narrow call, converted back into the caller's wide buffer.
void WidenInto(LPCSTR narrow, LPWSTR wide, int wideBytes) {
    // Lets callers pass on an optional buffer unchecked. The size is in bytes, not in units: a
    // buffer of 260 wide characters is 520. The encodings must already be set, as this function
    // does not set them.
    if (wide == nullptr || wideBytes <= 0) return;
    TranscodeString(narrow, -1, NarrowEncoding, wide, wideBytes, WideEncoding);
}

// Copies member by member because the two structures differ in layout from the file name on, where
// one holds bytes and the other wide units; a single memcpy would garble the names.
void CopyFindData(const WIN32_FIND_DATAA& narrow, WIN32_FIND_DATAW* wide) {
    wide->dwFileAttributes = narrow.dwFileAttributes;
    wide->ftCreationTime = narrow.ftCreationTime;
    wide->ftLastAccessTime = narrow.ftLastAccessTime;
    wide->ftLastWriteTime = narrow.ftLastWriteTime;
    wide->nFileSizeHigh = narrow.nFileSizeHigh;
    wide->nFileSizeLow = narrow.nFileSizeLow;
    wide->dwReserved0 = narrow.dwReserved0;
    wide->dwReserved1 = narrow.dwReserved1;
    // 520 bytes are the 260 units of cFileName, and the 28 below are the 14 units of
    // cAlternateFileName.
    WidenInto(narrow.cFileName, wide->cFileName, 520);
    WidenInto(narrow.cAlternateFileName, wide->cAlternateFileName, 28);
}

}  // namespace

// Sets the pattern for the wrappers that take text: call the wide entry directly when wideCalls is
// set, otherwise convert, give up if the conversion buffer could not be had, and call the narrow
// entry. The two failures look different here: a failed conversion answers null, while CreateFileA
// itself answers INVALID_HANDLE_VALUE.
HANDLE WinCreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                      DWORD creation, DWORD flags, HANDLE templateFile) {
    if (SystemApi.wideCalls) {
        return SystemApi.CreateFileW(path, access, shareMode, security, creation, flags,
                                     templateFile);
    }
    NarrowText narrow(path, __LINE__);
    if (narrow.failed()) return nullptr;
    return SystemApi.CreateFileA(narrow.get(), access, shareMode, security, creation, flags,
                                 templateFile);
}

// A conversion that fails reads as an ordinary FALSE, but GetLastError then says nothing about it,
// because no system call for the file was made.
BOOL WinDeleteFileW(LPCWSTR path) {
    if (SystemApi.wideCalls) return SystemApi.DeleteFileW(path);
    NarrowText narrow(path, __LINE__);
    if (narrow.failed()) return FALSE;
    return SystemApi.DeleteFileA(narrow.get());
}

// The narrow path reads the folder into a local buffer first, since the caller's buffer is meant
// for wide text.
DWORD WinGetCurrentDirectoryW(DWORD length, LPWSTR buffer) {
    if (SystemApi.wideCalls) return SystemApi.GetCurrentDirectoryW(length, buffer);
    // Called by hand because this wrapper converts only a result; where an argument is converted,
    // NarrowText does it.
    EnsureEncodings();
    char narrow[1024];
    DWORD result = SystemApi.GetCurrentDirectoryA(sizeof(narrow), narrow);
    // 0 is a failure, and 1,024 or more means that the folder did not fit and narrow holds no
    // usable text. Both are passed on with the caller's buffer untouched.
    if (result == 0 || result >= sizeof(narrow)) return result;
    WidenInto(narrow, buffer, static_cast<int>(length));
    return static_cast<DWORD>(CountCodeStringUnits(NarrowEncoding, narrow) * 2);
}

BOOL WinSetCurrentDirectoryW(LPCWSTR path) {
    if (SystemApi.wideCalls) return SystemApi.SetCurrentDirectoryW(path);
    NarrowText narrow(path, __LINE__);
    if (narrow.failed()) return FALSE;
    return SystemApi.SetCurrentDirectoryA(narrow.get());
}

// Follows the same steps as WinGetCurrentDirectoryW, with a smaller local buffer.
DWORD WinGetTempPathW(DWORD length, LPWSTR buffer) {
    if (SystemApi.wideCalls) return SystemApi.GetTempPathW(length, buffer);
    EnsureEncodings();
    // One byte more than the 260 of MAX_PATH.
    char narrow[261];
    DWORD result = SystemApi.GetTempPathA(sizeof(narrow), narrow);
    // Returns before the conversion, as narrow is not filled when the call fails or the path is
    // too long for it.
    if (result == 0 || result >= sizeof(narrow)) return result;
    WidenInto(narrow, buffer, static_cast<int>(length));
    return result;
}

// The caller's buffer is given no size, as with the system call: name must have room for 260 wide
// units.
UINT WinGetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
    if (SystemApi.wideCalls) return SystemApi.GetTempFileNameW(folder, prefix, unique, name);
    NarrowText narrowFolder(folder, __LINE__);
    NarrowText narrowPrefix(prefix, __LINE__);
    // Both texts are converted before either is tested; if one of them failed, the destructors
    // still free the block of the other.
    if (narrowFolder.failed() || narrowPrefix.failed()) return 0;
    char result[1040];
    UINT number =
        SystemApi.GetTempFileNameA(narrowFolder.get(), narrowPrefix.get(), unique, result);
    // On failure the number is 0 and name is left as it was. Otherwise it receives at most 260
    // units, that is 520 bytes.
    if (number != 0) WidenInto(result, name, 260 * 2);
    return number;
}

// The search handle comes from the narrow or the wide entry according to wideCalls, and
// WinFindNextFileW follows the same flag, so a search stays in one form from start to end.
HANDLE WinFindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (SystemApi.wideCalls) return SystemApi.FindFirstFileW(pattern, data);
    NarrowText narrow(pattern, __LINE__);
    if (narrow.failed()) return nullptr;
    // The system fills a narrow record, which cannot go straight into the caller's wide one
    // because the names take a different amount of space.
    WIN32_FIND_DATAA found{};
    HANDLE search = SystemApi.FindFirstFileA(narrow.get(), &found);
    // Nothing was found or the call failed if the handle is INVALID_HANDLE_VALUE; the caller's
    // record is then not written.
    if (search != INVALID_HANDLE_VALUE) CopyFindData(found, data);
    return search;
}

// Needs a handle from WinFindFirstFileW. It does not set the encodings itself; converting the
// pattern in the first call has done that. At the end of the search it answers FALSE and leaves
// the caller's record as it was.
BOOL WinFindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) {
    if (SystemApi.wideCalls) return SystemApi.FindNextFileW(search, data);
    WIN32_FIND_DATAA found{};
    BOOL result = SystemApi.FindNextFileA(search, &found);
    if (result) CopyFindData(found, data);
    return result;
}

// A null name stays null on both paths, which asks Windows for the module of the running program
// itself. The handle is not counted, so it must not be given to FreeLibrary.
HMODULE WinGetModuleHandleW(LPCWSTR name) {
    if (SystemApi.wideCalls) return SystemApi.GetModuleHandleW(name);
    NarrowText narrow(name, __LINE__);
    if (narrow.failed()) return nullptr;
    return SystemApi.GetModuleHandleA(narrow.get());
}

// Debug output must not cause an error of its own, so a missing entry or a failed conversion drops
// the text silently.
void WinOutputDebugStringW(LPCWSTR text) {
    if (SystemApi.wideCalls) {
        if (SystemApi.OutputDebugStringW != nullptr) SystemApi.OutputDebugStringW(text);
        return;
    }
    NarrowText narrow(text, __LINE__);
    if (narrow.failed() || SystemApi.OutputDebugStringA == nullptr) return;
    SystemApi.OutputDebugStringA(narrow.get());
}

// On the narrow path the results are copied even if the call fails. The local record starts as
// zeros, so the caller then finds zeros rather than leftovers, and the returned value tells the
// two cases apart.
BOOL WinGetVersionExW(OSVERSIONINFOW* info) {
    if (info == nullptr) return FALSE;
    if (SystemApi.wideCalls) return SystemApi.GetVersionExW(info);
    OSVERSIONINFOA narrow{};
    // Windows checks this size to recognise the structure and refuses the call without it. The
    // caller's own size member matters only on the wide path, where the record goes straight to
    // the system; here it is neither read nor changed.
    narrow.dwOSVersionInfoSize = sizeof(narrow);
    BOOL result = SystemApi.GetVersionExA(&narrow);
    info->dwMajorVersion = narrow.dwMajorVersion;
    info->dwMinorVersion = narrow.dwMinorVersion;
    info->dwBuildNumber = narrow.dwBuildNumber;
    info->dwPlatformId = narrow.dwPlatformId;
    EnsureEncodings();
    // The size is that of the whole array in bytes: 128 wide units give 256.
    WidenInto(narrow.szCSDVersion, info->szCSDVersion, sizeof(info->szCSDVersion));
    return result;
}

// info is read without a test on the narrow path, so it must not be null. The two masks pass
// through unchanged because they choose and compare members, which are the same in both forms of
// the structure.
BOOL WinVerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, ULONGLONG conditionMask) {
    if (SystemApi.wideCalls) return SystemApi.VerifyVersionInfoW(info, typeMask, conditionMask);
    OSVERSIONINFOEXA narrow{};
    // The size of the narrow structure, not the one in info: the service pack text is half as
    // large here, and the wide size would not match.
    narrow.dwOSVersionInfoSize = sizeof(narrow);
    narrow.dwMajorVersion = info->dwMajorVersion;
    narrow.dwMinorVersion = info->dwMinorVersion;
    narrow.dwBuildNumber = info->dwBuildNumber;
    narrow.dwPlatformId = info->dwPlatformId;
    EnsureEncodings();
    // The text is converted even if typeMask does not ask for it. It is limited to the 128 bytes
    // of the narrow member.
    TranscodeString(info->szCSDVersion, -1, WideEncoding, narrow.szCSDVersion,
                    sizeof(narrow.szCSDVersion), NarrowEncoding);
    narrow.wServicePackMajor = info->wServicePackMajor;
    narrow.wServicePackMinor = info->wServicePackMinor;
    narrow.wSuiteMask = info->wSuiteMask;
    narrow.wProductType = info->wProductType;
    narrow.wReserved = info->wReserved;
    return SystemApi.VerifyVersionInfoA(&narrow, typeMask, conditionMask);
}

// Needs no narrow system call: without wide calls the library's own routine compares the two wide
// texts where they are, so nothing is lost to a narrow code page. The same idea serves the string
// wrappers that follow.
int WinLstrcmpW(LPCWSTR a, LPCWSTR b) {
    if (SystemApi.wideCalls) return SystemApi.lstrcmpW(a, b);
    EnsureEncodings();
    return CompareCodeStrings(WideEncoding, a, b);
}

// Returns dst as lstrcpyW does. No size is passed on either path, so dst must have room for the
// whole text and its terminator.
LPWSTR WinLstrcpyW(LPWSTR dst, LPCWSTR src) {
    if (SystemApi.wideCalls) return SystemApi.lstrcpyW(dst, src);
    EnsureEncodings();
    CopyCodeString(WideEncoding, dst, src);
    return dst;
}

// Unlike WinLstrcpyW it takes a limit, count, which goes unchanged to whichever routine does the
// copy. The returned pointer is dst on the narrow path.
LPWSTR WinLstrcpynW(LPWSTR dst, LPCWSTR src, int count) {
    if (SystemApi.wideCalls) return SystemApi.lstrcpynW(dst, src, count);
    EnsureEncodings();
    CopyCodeStringN(WideEncoding, dst, src, count);
    return dst;
}

// Counts 16-bit units, not characters: one outside the basic plane, stored as a surrogate pair,
// counts as two.
int WinLstrlenW(LPCWSTR text) {
    if (SystemApi.wideCalls) return SystemApi.lstrlenW(text);
    EnsureEncodings();
    return CountCodeStringUnits(WideEncoding, text);
}

// Works in place. The narrow path passes on no length, so there the text has to be terminated and
// is lowered as a whole; length only serves as the answer, which matches what the system call
// gives after handling that many units.
DWORD WinCharLowerBuffW(LPWSTR text, DWORD length) {
    if (SystemApi.wideCalls) return SystemApi.CharLowerBuffW(text, length);
    EnsureEncodings();
    LowerCaseCodeString(WideEncoding, text);
    return length;
}

// 0 is no button's number, so a caller can tell a failed conversion from an answer. A null caption
// stays null and lets Windows use its default title.
int WinMessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (SystemApi.wideCalls) return SystemApi.MessageBoxW(window, text, caption, type);
    NarrowText narrowText(text, __LINE__);
    NarrowText narrowCaption(caption, __LINE__);
    if (narrowText.failed() || narrowCaption.failed()) return 0;
    return SystemApi.MessageBoxA(window, narrowText.get(), narrowCaption.get(), type);
}

// Null for the class or the title means "any" to Windows. This is why NarrowText keeps null as
// null: an empty string instead would look for a window with an empty title.
HWND WinFindWindowW(LPCWSTR className, LPCWSTR title) {
    if (SystemApi.wideCalls) return SystemApi.FindWindowW(className, title);
    NarrowText narrowClass(className, __LINE__);
    NarrowText narrowTitle(title, __LINE__);
    if (narrowClass.failed() || narrowTitle.failed()) return nullptr;
    return SystemApi.FindWindowA(narrowClass.get(), narrowTitle.get());
}

// The text only has to last for the call, since Windows keeps its own copy of the title; the
// converted block is freed on return.
BOOL WinSetWindowTextW(HWND window, LPCWSTR text) {
    if (SystemApi.wideCalls) return SystemApi.SetWindowTextW(window, text);
    NarrowText narrow(text, __LINE__);
    if (narrow.failed()) return FALSE;
    return SystemApi.SetWindowTextA(window, narrow.get());
}

// The class must have been registered under the same name and instance. WinRegisterClassExW
// converts names the same way, so both arrive at the same narrow name.
BOOL WinUnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    if (SystemApi.wideCalls) return SystemApi.UnregisterClassW(className, instance);
    NarrowText narrow(className, __LINE__);
    if (narrow.failed()) return FALSE;
    return SystemApi.UnregisterClassA(narrow.get(), instance);
}

// Registry calls answer 0 for success, so the -1 for a failed conversion counts as an error in the
// usual test against 0. The other registry wrappers use the same value.
LONG WinRegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result) {
    if (SystemApi.wideCalls) return SystemApi.RegOpenKeyW(key, subKey, result);
    NarrowText narrow(subKey, __LINE__);
    if (narrow.failed()) return -1;
    return SystemApi.RegOpenKeyA(key, narrow.get(), result);
}

// Only the name of the key is converted; options, access rights and the place for the opened key
// mean the same in both forms. An opened key belongs to the caller.
LONG WinRegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access, HKEY* result) {
    if (SystemApi.wideCalls) return SystemApi.RegOpenKeyExW(key, subKey, options, access, result);
    NarrowText narrow(subKey, __LINE__);
    if (narrow.failed()) return -1;
    return SystemApi.RegOpenKeyExA(key, narrow.get(), options, access, result);
}

// length counts wide units on both paths. With 260 units the narrow block is 260 * 3 + 1 = 781
// bytes, and the widened name may fill up to 520 bytes of the caller's buffer.
LONG WinRegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD length) {
    if (SystemApi.wideCalls) return SystemApi.RegEnumKeyW(key, index, name, length);
    // The narrow name can take up to three bytes for each wide unit the caller has room for.
    std::size_t bytes = static_cast<std::size_t>(length) * 3 + 1;
    auto* narrow = static_cast<char*>(AllocateTrackedMemory(bytes, kSourceFile, __LINE__));
    if (narrow == nullptr) return -1;
    LONG result = SystemApi.RegEnumKeyA(key, index, narrow, static_cast<DWORD>(bytes));
    // Any other result, such as the one that marks the end of the enumeration, goes back with name
    // untouched.
    if (result == 0) {
        EnsureEncodings();
        WidenInto(narrow, name, static_cast<int>(length) * 2);
    }
    // Reached after success and failure alike, so the block is freed in this one place.
    FreeTrackedMemory(narrow);
    return result;
}

// Converts the name of the value but not its data: the bytes arrive as the chosen entry wrote
// them. A string value is therefore wide text on the wide path and narrow text on the other, and
// dataBytes counts bytes in both.
LONG WinRegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data,
                         LPDWORD dataBytes) {
    if (SystemApi.wideCalls) {
        return SystemApi.RegQueryValueExW(key, valueName, reserved, type, data, dataBytes);
    }
    NarrowText narrow(valueName, __LINE__);
    if (narrow.failed()) return -1;
    return SystemApi.RegQueryValueExA(key, narrow.get(), reserved, type, data, dataBytes);
}

// Apart from the two texts, everything goes to Windows unchanged. parameter reaches the window
// procedure through WM_CREATE during this very call, so messages can arrive before the handle is
// returned. On the narrow path className is read as a string, so a class atom would not do there.
HWND WinCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                        LPVOID parameter) {
    if (SystemApi.wideCalls) {
        return SystemApi.CreateWindowExW(exStyle, className, title, style, x, y, width, height,
                                         parent, menu, instance, parameter);
    }
    NarrowText narrowClass(className, __LINE__);
    NarrowText narrowTitle(title, __LINE__);
    if (narrowClass.failed() || narrowTitle.failed()) return nullptr;
    return SystemApi.CreateWindowExA(exStyle, narrowClass.get(), narrowTitle.get(), style, x, y,
                                     width, height, parent, menu, instance, parameter);
}

// On the narrow path this builds a second record with the members copied one by one. A class
// registered through the A entry makes windows that receive narrow character messages, which the
// other wrappers match by following the same flag. The answer 0 means failure, as it does for the
// system call.
ATOM WinRegisterClassExW(const WNDCLASSEXW* windowClass) {
    if (SystemApi.wideCalls) return SystemApi.RegisterClassExW(windowClass);
    NarrowText narrowMenu(windowClass->lpszMenuName, __LINE__);
    NarrowText narrowClass(windowClass->lpszClassName, __LINE__);
    if (narrowMenu.failed() || narrowClass.failed()) return 0;
    WNDCLASSEXA narrow{};
    // The size of the narrow record; the caller's cbSize is not read on this path.
    narrow.cbSize = sizeof(narrow);
    narrow.style = windowClass->style;
    narrow.lpfnWndProc = windowClass->lpfnWndProc;
    narrow.cbClsExtra = windowClass->cbClsExtra;
    narrow.cbWndExtra = windowClass->cbWndExtra;
    narrow.hInstance = windowClass->hInstance;
    narrow.hIcon = windowClass->hIcon;
    narrow.hCursor = windowClass->hCursor;
    narrow.hbrBackground = windowClass->hbrBackground;
    // These point into the two NarrowText locals, which have to stay alive until RegisterClassExA
    // returns. Windows copies what it needs during the call.
    narrow.lpszMenuName = narrowMenu.get();
    narrow.lpszClassName = narrowClass.get();
    narrow.hIconSm = windowClass->hIconSm;
    return SystemApi.RegisterClassExA(&narrow);
}

// The form must match the one the window class was registered with, or text carried by messages
// such as WM_SETTEXT would be read in the wrong width. WinRegisterClassExW uses the same flag, so
// the two agree.
LRESULT WinDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SystemApi.wideCalls ? SystemApi.DefWindowProcW(window, message, wParam, lParam)
                               : SystemApi.DefWindowProcA(window, message, wParam, lParam);
}

// Should be paired with WinPeekMessage, so that a message is fetched and dispatched in the same
// form.
LRESULT WinDispatchMessage(const MSG* message) {
    return SystemApi.wideCalls ? SystemApi.DispatchMessageW(message)
                               : SystemApi.DispatchMessageA(message);
}

// The form chosen here decides whether WM_CHAR carries a UTF-16 unit or a byte of the narrow code
// page.
BOOL WinPeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    return SystemApi.wideCalls ? SystemApi.PeekMessageW(message, window, first, last, remove)
                               : SystemApi.PeekMessageA(message, window, first, last, remove);
}

// Only queues the message and returns. A pointer in lParam must therefore still be valid when the
// message is handled, not just during this call.
BOOL WinPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SystemApi.wideCalls ? SystemApi.PostMessageW(window, message, wParam, lParam)
                               : SystemApi.PostMessageA(window, message, wParam, lParam);
}

// Waits until the window has handled the message, so lParam may point to a local. Neither
// parameter is converted: a message that carries text needs that text in the form that matches
// wideCalls.
LRESULT WinSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SystemApi.wideCalls ? SystemApi.SendMessageW(window, message, wParam, lParam)
                               : SystemApi.SendMessageA(window, message, wParam, lParam);
}

// A result other than 0 means that the message was a shortcut and has been turned into a command,
// so the message loop must not translate or dispatch it as well.
int WinTranslateAccelerator(HWND window, HACCEL table, MSG* message) {
    return SystemApi.wideCalls ? SystemApi.TranslateAcceleratorW(window, table, message)
                               : SystemApi.TranslateAcceleratorA(window, table, message);
}

// A result other than 0 means that the dialog has already handled the message; dispatching it
// again would process the key twice.
BOOL WinIsDialogMessage(HWND dialog, MSG* message) {
    return SystemApi.wideCalls ? SystemApi.IsDialogMessageW(dialog, message)
                               : SystemApi.IsDialogMessageA(dialog, message);
}

// Reads a 32-bit value. 0 may be the stored value or a failure, as with the system call, and only
// GetLastError can tell the two apart.
LONG WinGetWindowLong(HWND window, int index) {
    return SystemApi.wideCalls ? SystemApi.GetWindowLongW(window, index)
                               : SystemApi.GetWindowLongA(window, index);
}

// Takes a 32-bit LONG, which suits styles but would cut off a pointer in a 64-bit process; the
// table has the LongPtr entries for that. The answer is the value that was there before.
LONG WinSetWindowLong(HWND window, int index, LONG value) {
    return SystemApi.wideCalls ? SystemApi.SetWindowLongW(window, index, value)
                               : SystemApi.SetWindowLongA(window, index, value);
}

// Changes the class, so it affects all windows made from it and not just the one passed in. As
// above, the value is 32 bits wide.
DWORD WinSetClassLong(HWND window, int index, LONG value) {
    return SystemApi.wideCalls ? SystemApi.SetClassLongW(window, index, value)
                               : SystemApi.SetClassLongA(window, index, value);
}

// The names are resource numbers (MAKEINTRESOURCE) and pass through unchanged.
HCURSOR WinLoadCursor(HINSTANCE instance, LPCWSTR name) {
    return SystemApi.wideCalls ? SystemApi.LoadCursorW(instance, name)
                               : SystemApi.LoadCursorA(instance, reinterpret_cast<LPCSTR>(name));
}

// The cast changes only the pointer's type. A real wide string would be read as bytes on the
// narrow path and end at the first zero byte, so a resource number is required here as well.
HICON WinLoadIcon(HINSTANCE instance, LPCWSTR name) {
    return SystemApi.wideCalls ? SystemApi.LoadIconW(instance, name)
                               : SystemApi.LoadIconA(instance, reinterpret_cast<LPCSTR>(name));
}

// data is passed through unconverted. That suits actions whose data is a number, a flag or a
// rectangle; an action whose data holds text or a font description has a different layout in each
// form and would have to be filled in to match wideCalls.
BOOL WinSystemParametersInfo(UINT action, UINT parameter, LPVOID data, UINT winIni) {
    return SystemApi.wideCalls ? SystemApi.SystemParametersInfoW(action, parameter, data, winIni)
                               : SystemApi.SystemParametersInfoA(action, parameter, data, winIni);
}

namespace {

// A CoCreateInstance call packed for the main thread; the ids are copied so that the load thread's
// own records need not outlive anything.
struct DeferredCoCreateInstance {
    // Must stay the first member: the main thread gets a pointer to this member alone, and
    // RunDeferredCoCreateInstance casts it back to the whole structure.
    MainThreadCallRequest request;
    CLSID classId;
    LPUNKNOWN outer;
    DWORD context;
    IID interfaceId;
    // The caller's own pointer, not a copy. The main thread writes the interface through it, so it
    // has to stay valid until the call has run.
    void** object;
};

// Shared by the direct and the deferred path, so both answer alike when ole32 gave no entry: the
// code for a class that is not registered, which callers have to expect anyway.
HRESULT CallCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                             void** object) {
    if (SystemApi.CoCreateInstance == nullptr) return REGDB_E_CLASSNOTREG;
    return SystemApi.CoCreateInstance(classId, outer, context, interfaceId, object);
}

// Runs on the main thread with the request that WinCoCreateInstance packed. The HRESULT goes back
// as a plain int; both are 32 bits wide, so error codes keep their value.
int RunDeferredCoCreateInstance(MainThreadCallRequest* request) {
    auto* call = reinterpret_cast<DeferredCoCreateInstance*>(request);
    CLSID classId = call->classId;
    IID interfaceId = call->interfaceId;
    return CallCoCreateInstance(classId, call->outer, call->context, interfaceId, call->object);
}

}  // namespace

// With onLoadThread equal to 0 the object is created at once on the calling thread. Otherwise the
// arguments are packed and the main thread makes the call, so that the object belongs to the main
// thread's COM apartment and not to a load thread that may end sooner.
HRESULT WinCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                            void** object, int onLoadThread) {
    if (onLoadThread == 0)
        return CallCoCreateInstance(classId, outer, context, interfaceId, object);
    // Lives on this thread's stack. It must not be given up before the main thread has run the
    // function, so the request has to be finished when RequestMainThreadCall returns.
    DeferredCoCreateInstance call{};
    call.request.function = &RunDeferredCoCreateInstance;
    call.classId = classId;
    call.outer = outer;
    call.context = context;
    call.interfaceId = interfaceId;
    call.object = object;
    // Passes back what the main thread's call answered, so the caller sees one HRESULT whichever
    // thread did the work.
    return RequestMainThreadCall(&call.request);
}

// Answers 0 when the entry for the chosen form is missing, which a caller reads as no files or no
// name.
UINT WinDragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT length) {
    if (SystemApi.wideCalls) {
        return SystemApi.DragQueryFileW ? SystemApi.DragQueryFileW(drop, index, buffer, length) : 0;
    }
    if (SystemApi.DragQueryFileA == nullptr) return 0;
    // The way to ask for a number: with index 0xFFFFFFFF Windows answers the count of dropped
    // files, and with a file's index the length of its name. On this path that length is in narrow
    // bytes. Nothing is converted, so the count must be asked for with a null buffer.
    if (buffer == nullptr) return SystemApi.DragQueryFileA(drop, index, nullptr, 0);
    char narrow[1024];
    UINT n = SystemApi.DragQueryFileA(drop, index, narrow, sizeof(narrow));
    // Without a name or without room there is nothing to convert, and buffer is not written.
    if (n == 0 || length == 0) return 0;
    EnsureEncodings();
    // length counts wide units and the conversion wants bytes: 260 units make 520.
    TranscodeString(narrow, -1, NarrowEncoding, buffer, static_cast<int>(length) * 2, WideEncoding);
    // Counted again from the converted text, because the byte count n of the narrow name says
    // nothing about its length in wide units.
    return static_cast<UINT>(CountCodeStringUnits(WideEncoding, buffer));
}

// cbSize must be set by the caller. It tells whether info is the plain record or the longer one
// that ends with the device name, and the narrow path uses it to choose between the two.
BOOL WinGetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (SystemApi.wideCalls) {
        return SystemApi.GetMonitorInfoW ? SystemApi.GetMonitorInfoW(monitor, info) : FALSE;
    }
    if (info == nullptr || SystemApi.GetMonitorInfoA == nullptr) return FALSE;
    // The plain record has no text and is the same in both forms, so the system can fill it
    // directly. It is 40 bytes long, against 104 for the wide record with its 32-unit device name.
    if (info->cbSize < sizeof(MONITORINFOEXW)) return SystemApi.GetMonitorInfoA(monitor, info);
    MONITORINFOEXA narrow{};
    narrow.cbSize = sizeof(narrow);
    // The longer record begins with the members of the plain one, which makes this cast work;
    // cbSize set above tells Windows that there is room for the name as well.
    if (!SystemApi.GetMonitorInfoA(monitor, reinterpret_cast<MONITORINFO*>(&narrow))) return FALSE;
    auto* wide = reinterpret_cast<MONITORINFOEXW*>(info);
    // cbSize is not copied, since the narrow record's size would be wrong for the caller's wide
    // one.
    wide->rcMonitor = narrow.rcMonitor;
    wide->rcWork = narrow.rcWork;
    wide->dwFlags = narrow.dwFlags;
    EnsureEncodings();
    TranscodeString(narrow.szDevice, -1, NarrowEncoding, wide->szDevice,
                    static_cast<int>(sizeof(wide->szDevice)), WideEncoding);
    return TRUE;
}

// ---- GDI text calls ----

namespace {

// UTF-16 text of a given length as a terminated copy in the NarrowEncoding.
class CountedNarrowText {
  public:
    // Makes one block hold two texts: first a terminated wide copy, then the narrow result. The
    // copy is needed because the source is given by length and may run on past count, while the
    // conversion below is given no length. For count 10 the block has 22 bytes for the copy and 76
    // for the result, 98 in all.
    CountedNarrowText(LPCWSTR text, int count, int line) {
        // Unlike in NarrowText, a null text is a failure here: the text calls this class serves
        // have nothing to draw or measure without it. A count of 0 is allowed and gives an empty
        // text.
        if (text == nullptr || count < 0) {
            failed_ = true;
            return;
        }
        EnsureEncodings();
        auto* wide = static_cast<char16_t*>(AllocateTrackedMemory(
            static_cast<std::size_t>(count + 1) * 2 + static_cast<std::size_t>(count) * 6 + 16,
            kSourceFile, line));
        if (wide == nullptr) {
            failed_ = true;
            return;
        }
        std::memcpy(wide, text, static_cast<std::size_t>(count) * 2);
        // Ends the copy exactly at count units, so nothing behind the requested part is converted.
        wide[count] = 0;
        block_ = wide;
        // Starts right after the wide terminator, at byte (count + 1) * 2 of the block. Bytes need
        // no alignment, so no gap is left.
        text_ = reinterpret_cast<char*>(wide + count + 1);
        TranscodeString(wide, -1, WideEncoding, text_, count * 6 + 16, NarrowEncoding);
        // The narrow length can differ from count, for instance when one wide unit becomes two
        // bytes, and the narrow GDI calls expect the length in bytes.
        bytes_ = static_cast<int>(std::strlen(text_));
    }
    // Frees both texts at once, as they share the block. Pointers from get() are invalid
    // afterwards.
    ~CountedNarrowText() { FreeTrackedMemory(block_); }
    CountedNarrowText(const CountedNarrowText&) = delete;
    CountedNarrowText& operator=(const CountedNarrowText&) = delete;
    bool failed() const { return failed_; }
    LPCSTR get() const { return text_; }
    int bytes() const { return bytes_; }

  private:
    void* block_ = nullptr;
    char* text_ = nullptr;
    int bytes_ = 0;
    bool failed_ = false;
};

// Both structures begin with the same 32-bit numbers, the heights, widths and so on, and those are
// copied in one piece. From tmFirstChar on they differ, since the four character members are bytes
// in one and wide units in the other, so the rest goes member by member. Those four keep their
// narrow code value and are not converted to UTF-16.
void CopyTextMetrics(const TEXTMETRICA& narrow, TEXTMETRICW* wide) {
    std::memcpy(wide, &narrow, offsetof(TEXTMETRICA, tmFirstChar));
    wide->tmFirstChar = narrow.tmFirstChar;
    wide->tmLastChar = narrow.tmLastChar;
    wide->tmDefaultChar = narrow.tmDefaultChar;
    wide->tmBreakChar = narrow.tmBreakChar;
    wide->tmItalic = narrow.tmItalic;
    wide->tmUnderlined = narrow.tmUnderlined;
    wide->tmStruckOut = narrow.tmStruckOut;
    wide->tmPitchAndFamily = narrow.tmPitchAndFamily;
    wide->tmCharSet = narrow.tmCharSet;
}

}  // namespace

// Only the face name differs between the two forms; the numbers are handed on as they are. The
// caller owns the font and has to delete it with DeleteObject. Null means that there is no entry,
// no memory for the name or no font.
HFONT WinCreateFontW(int height, int width, int escapement, int orientation, int weight,
                     DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                     DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily,
                     LPCWSTR face) {
    if (SystemApi.wideCalls) {
        if (SystemApi.CreateFontW == nullptr) return nullptr;
        return SystemApi.CreateFontW(height, width, escapement, orientation, weight, italic,
                                     underline, strikeOut, charSet, outPrecision, clipPrecision,
                                     quality, pitchAndFamily, face);
    }
    if (SystemApi.CreateFontA == nullptr) return nullptr;
    NarrowText narrow(face, __LINE__);
    if (narrow.failed()) return nullptr;
    return SystemApi.CreateFontA(height, width, escapement, orientation, weight, italic, underline,
                                 strikeOut, charSet, outPrecision, clipPrecision, quality,
                                 pitchAndFamily, face ? narrow.get() : nullptr);
}

// Tests metrics only on the narrow path, where this code writes to it itself; on the wide path the
// pointer goes straight to the system. metrics is left alone if the narrow call fails.
BOOL WinGetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
    if (SystemApi.wideCalls) {
        return SystemApi.GetTextMetricsW ? SystemApi.GetTextMetricsW(dc, metrics) : FALSE;
    }
    if (SystemApi.GetTextMetricsA == nullptr || metrics == nullptr) return FALSE;
    TEXTMETRICA narrow{};
    if (!SystemApi.GetTextMetricsA(dc, &narrow)) return FALSE;
    CopyTextMetrics(narrow, metrics);
    return TRUE;
}

// Answers the size or result of the system call, or -1 for a failure or a missing entry. As with
// the system call, asking with no buffer gives the number of bytes needed. On the narrow path the
// character must first be turned into the code that GetGlyphOutlineA expects.
int WinGetGlyphOutlineW(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size,
                        LPVOID buffer, const MAT2* matrix) {
    // Starts as the failure value, so a missing entry falls through to the -1 at the end without a
    // branch of its own.
    DWORD result = GDI_ERROR;
    if (SystemApi.wideCalls) {
        if (SystemApi.GetGlyphOutlineW) {
            result = SystemApi.GetGlyphOutlineW(dc, code, format, metrics, size, buffer, matrix);
        }
    } else if (SystemApi.GetGlyphOutlineA) {
        UINT narrowCode = code;
        // A glyph index is a number within the font and not a character, so it is the same for
        // both entries and must not be converted.
        if (!(format & GGO_GLYPH_INDEX)) {
            // The character in the NarrowEncoding, its lead byte high.
            char16_t wide[3] = {static_cast<char16_t>(code), 0, 0};
            // A character beyond 0xFFFF needs two units. For 0x1F600 the rest after subtracting
            // 0x10000 is 0xF600; its upper part 0x3D gives 0xD83D and its lower part 0x200 gives
            // 0xDE00. The third element of the array stays 0 and ends the text.
            if (code > 0xFFFF) {
                wide[0] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                wide[1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            }
            char narrow[16] = {};
            EnsureEncodings();
            TranscodeString(wide, -1, WideEncoding, narrow, sizeof(narrow), NarrowEncoding);
            narrowCode = 0;
            // Packs the bytes with the first one highest: 0x82 followed by 0xA0 becomes 0x82A0,
            // and a single byte stays as it is. Four bytes are the most that a 32-bit code can
            // hold.
            for (int i = 0; i < 4 && narrow[i] != 0; ++i) {
                // Without the cast to unsigned char a byte from 0x80 up could be extended with one
                // bits and overwrite the bytes already packed.
                narrowCode = narrowCode << 8 | static_cast<unsigned char>(narrow[i]);
            }
        }
        result = SystemApi.GetGlyphOutlineA(dc, narrowCode, format, metrics, size, buffer, matrix);
    }
    // GDI_ERROR has all bits set, so it is tested as a DWORD and given to callers as a plain
    // negative number. A result of 0 is not an error.
    return result == GDI_ERROR ? -1 : static_cast<int>(result);
}

// Neither font query has a narrow form here: without wide calls the enumeration reports -1 and
// the placement 0, so their callers take their own fallbacks.
int WinEnumFontFamiliesExW(HDC dc, LOGFONTW* font, FONTENUMPROCW callback, LPARAM data,
                           DWORD flags) {
    if (!SystemApi.wideCalls) return -1;
    // A missing entry answers 0 rather than -1, keeping -1 for the case where wide calls are not
    // available at all.
    if (SystemApi.EnumFontFamiliesExW == nullptr) return 0;
    return SystemApi.EnumFontFamiliesExW(dc, font, callback, data, flags);
}

// 0 is also what the system call answers on failure, so callers need one test for a missing entry,
// a narrow-only system and a failed call.
DWORD WinGetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent,
                                GCP_RESULTSW* results, DWORD flags) {
    if (!SystemApi.wideCalls || SystemApi.GetCharacterPlacementW == nullptr) return 0;
    return SystemApi.GetCharacterPlacementW(dc, text, count, maxExtent, results, flags);
}

// count is in wide units on both paths. The narrow path measures the converted text and so has to
// pass its byte count instead; passing count would cut the text short wherever a character takes
// more than one byte.
BOOL WinGetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
    if (SystemApi.wideCalls) {
        return SystemApi.GetTextExtentPoint32W
                   ? SystemApi.GetTextExtentPoint32W(dc, text, count, size)
                   : FALSE;
    }
    if (SystemApi.GetTextExtentPoint32A == nullptr) return FALSE;
    CountedNarrowText narrow(text, count, __LINE__);
    if (narrow.failed()) return FALSE;
    return SystemApi.GetTextExtentPoint32A(dc, narrow.get(), narrow.bytes(), size);
}

// Draws the same converted text that WinGetTextExtentPoint32W measures, so size and drawing agree
// on the narrow path. A null text or a negative count gives FALSE there before anything is drawn.
BOOL WinTextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    if (SystemApi.wideCalls) {
        return SystemApi.TextOutW ? SystemApi.TextOutW(dc, x, y, text, count) : FALSE;
    }
    if (SystemApi.TextOutA == nullptr) return FALSE;
    CountedNarrowText narrow(text, count, __LINE__);
    if (narrow.failed()) return FALSE;
    return SystemApi.TextOutA(dc, x, y, narrow.get(), narrow.bytes());
}

}  // namespace ZiDaz
