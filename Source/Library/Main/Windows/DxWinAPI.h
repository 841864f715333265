// The table of system entry points the library calls. Every entry is looked up by name at run
// time (LoadLibraryA / GetProcAddress), so a missing DLL or entry point leaves a null pointer and
// the caller's own fallback runs. Callers test optional entries for null before calling them.
//
// 19 DLL groups with 361 entry points. An entry that no caller of ours uses yet is kept untyped
// (FARPROC); its caller gives it its type when it is built. The Win... wrappers call the wide (W)
// form when wide calls work and otherwise convert their texts and call the narrow (A) form.
#pragma once

#include "platform/Com.h"
#include "platform/Gdi32Font.h"
#include "platform/Mf.h"
#include "platform/Usp10.h"
#include "platform/WinTypes.h"

namespace ZiDaz {

// Entry types too long for one line of the table.
using CreateFontAProc = HFONT (*)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                  DWORD, DWORD, LPCSTR);
using CreateFontWProc = HFONT (*)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                  DWORD, DWORD, LPCWSTR);
using ScriptItemizeProc = HRESULT (*)(const WCHAR*, int, int, const SCRIPT_CONTROL*,
                                      const SCRIPT_STATE*, SCRIPT_ITEM*, int*);
using SetDIBitsToDeviceProc = int (*)(HDC, int, int, DWORD, DWORD, int, int, UINT, UINT,
                                      const void*, const BITMAPINFO*, UINT);
using StretchDIBitsProc = int (*)(HDC, int, int, int, int, int, int, int, int, const void*,
                                  const BITMAPINFO*, UINT, DWORD);
using ScriptShapeProc = HRESULT (*)(HDC, SCRIPT_CACHE*, const WCHAR*, int, int, SCRIPT_ANALYSIS*,
                                    WORD*, WORD*, SCRIPT_VISATTR*, int*);
using ScriptFreeCacheProc = HRESULT (*)(SCRIPT_CACHE*);

// A plain aggregate of module handles and raw function pointers: each DLL group opens with its
// HMODULE, and the entries below it are valid only while that handle is held. Members carry the
// exact names of the system functions, so a call reads as SystemApi.CloseHandle(h). No call is
// checked here, and going through an entry that was not found is a call through null.
struct SystemApiTable {
    // Says that the lookups have run, not that any of them succeeded, so a single entry may still
    // be null while this is 1. Releasing the table empties this field too, which makes the next
    // EnsureSystemApiTable load everything again.
    int loaded;     // 1 once LoadSystemApiTable has run
    // Kept apart from the pointers because a non-null W entry proves little: the old non-NT
    // systems export many wide functions as stubs that merely fail. The Win... wrappers therefore
    // choose their branch by this flag.
    int wideCalls;  // 1 when the wide (W) entry points really work

    // "ws2_32.dll"
    HMODULE ws2_32Module;
    // The whole socket group is still untyped. FARPROC carries no argument list, so an entry needs
    // its real signature here before its first call; the compiler cannot catch wrong arguments
    // passed through a cast.
    FARPROC WSAGetLastError;
    FARPROC WSAStartup;
    FARPROC WSACleanup;
    FARPROC WSAAsyncSelect;
    FARPROC getaddrinfo;
    FARPROC freeaddrinfo;
    FARPROC gethostbyaddr;
    FARPROC gethostbyname;
    FARPROC gethostname;
    FARPROC ntohs;
    FARPROC htons;
    FARPROC connect;
    FARPROC socket;
    FARPROC send;
    FARPROC sendto;
    FARPROC recvfrom;
    FARPROC accept;
    FARPROC closesocket;
    FARPROC shutdown;
    FARPROC listen;
    FARPROC bind;
    FARPROC inet_addr;
    FARPROC recv;
    FARPROC setsockopt;

    // "Imm32.dll"
    HMODULE imm32Module;
    // Returns the context the window had before. Associating a null context switches the input
    // method off for that window, and the returned handle is what has to be passed back later to
    // switch it on again.
    HIMC (*ImmAssociateContext)(HWND, HIMC);
    // Every context obtained here has to go back through ImmReleaseContext with the same window. A
    // null result means the window has no context, and there is then nothing to release.
    HIMC (*ImmGetContext)(HWND);
    BOOL (*ImmReleaseContext)(HWND, HIMC);
    BOOL (*ImmGetOpenStatus)(HIMC);
    FARPROC ImmGetConversionStatus;
    BOOL (*ImmNotifyIME)(HIMC, DWORD, DWORD, DWORD);
    BOOL (*ImmSetOpenStatus)(HIMC, BOOL);
    DWORD (*ImmGetCandidateListW)(HIMC, DWORD, void*, DWORD);
    FARPROC ImmGetCandidateListCountW;
    // Lengths are in bytes although the text is wide, and no terminator is written: three UTF-16
    // units come back as 6, so divide by 2 before indexing. The result is signed because errors
    // are reported as negative values.
    LONG (*ImmGetCompositionStringW)(HIMC, DWORD, void*, DWORD);
    BOOL (*ImmSetCompositionStringW)(HIMC, DWORD, void*, DWORD, void*, DWORD);

    // "winmm.dll"
    HMODULE winmmModule;
    FARPROC timeSetEvent;
    FARPROC timeKillEvent;
    // Raises the timer resolution until timeEndPeriod is called with the same value, so the caller
    // has to remember the period that it asked for.
    MMRESULT (*timeBeginPeriod)(UINT);
    MMRESULT (*timeEndPeriod)(UINT);
    // Milliseconds in 32 bits, which wrap to 0 after about 49.7 days. Compare times by unsigned
    // subtraction: from 0xFFFFFFF0 to 0x00000010 the difference is still 0x20, or 32 ms, whereas a
    // plain less-than test fails across the wrap.
    DWORD (*timeGetTime)();
    MMRESULT (*timeGetDevCaps)(TIMECAPS*, UINT);
    MMRESULT (*joyGetPosEx)(UINT, JOYINFOEX*);
    MMRESULT (*joyGetDevCapsW)(UINT_PTR, JOYCAPSW*, UINT);
    FARPROC mciSendCommandW;
    FARPROC waveOutOpen;
    FARPROC waveOutClose;
    FARPROC waveOutPrepareHeader;
    FARPROC waveOutUnprepareHeader;
    FARPROC waveOutWrite;
    FARPROC waveOutReset;

    // "kernel32.dll"
    HMODULE kernel32Module;
    HMODULE (*GetModuleHandleA)(LPCSTR);
    HMODULE (*GetModuleHandleW)(LPCWSTR);
    BOOL (*VerifyVersionInfoA)(OSVERSIONINFOEXA*, DWORD, ULONGLONG);
    BOOL (*VerifyVersionInfoW)(OSVERSIONINFOEXW*, DWORD, ULONGLONG);
    // Adds one condition to a mask and returns the new mask without changing the old one. Start
    // from 0 and feed each result into the next call, then give the last one to VerifyVersionInfo.
    ULONGLONG (*VerSetConditionMask)(ULONGLONG, DWORD, BYTE);
    // Held in the narrow form alone, like CreateSemaphoreA. With a null name the object is unnamed
    // and no text needs converting, so neither has a wide wrapper.
    HANDLE (*CreateEventA)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
    BOOL (*SetEvent)(HANDLE);
    BOOL (*ResetEvent)(HANDLE);
    // The returned handle and the thread have separate lives: closing the handle does not stop the
    // thread, and a finished thread's object stays until its handle is closed.
    HANDLE(*CreateThread)
    (LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
    BOOL (*SetThreadPriority)(HANDLE, int);
    int (*GetThreadPriority)(HANDLE);
    void (*ExitThread)(DWORD);
    BOOL (*GetExitCodeThread)(HANDLE, LPDWORD);
    HANDLE (*GetCurrentThread)();
    DWORD (*GetCurrentThreadId)();
    // Suspensions are counted, so a thread suspended twice runs again only after two ResumeThread
    // calls. Both functions return the previous count, or 0xFFFFFFFF on failure.
    DWORD (*SuspendThread)(HANDLE);
    DWORD (*ResumeThread)(HANDLE);
    // Success is WAIT_OBJECT_0, which is 0, so the result must be compared and not used as a truth
    // value; a timeout is nonzero.
    DWORD (*WaitForSingleObject)(HANDLE, DWORD);
    DWORD (*WaitForMultipleObjects)(DWORD, const HANDLE*, BOOL, DWORD);
    HANDLE (*GetProcessHeap)();
    LPVOID (*HeapAlloc)(HANDLE, DWORD, SIZE_T);
    BOOL (*HeapFree)(HANDLE, DWORD, LPVOID);
    LPVOID (*VirtualAlloc)(LPVOID, SIZE_T, DWORD, DWORD);
    // With MEM_RELEASE the size has to be 0 and the address has to be the base that VirtualAlloc
    // returned; part of a reservation cannot be released.
    BOOL (*VirtualFree)(LPVOID, SIZE_T, DWORD);
    SIZE_T (*VirtualQuery)(LPCVOID, MEMORY_BASIC_INFORMATION*, SIZE_T);
    HGLOBAL (*GlobalAlloc)(UINT, SIZE_T);
    HGLOBAL (*GlobalFree)(HGLOBAL);
    // A movable block has no fixed address, so its handle has to be locked to get a pointer, and
    // that pointer must not be used after the matching GlobalUnlock.
    LPVOID (*GlobalLock)(HGLOBAL);
    BOOL (*GlobalUnlock)(HGLOBAL);
    SIZE_T (*GlobalSize)(HGLOBAL);
    HANDLE (*CreateSemaphoreA)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCSTR);
    BOOL (*ReleaseSemaphore)(HANDLE, LONG, LONG*);
    BOOL (*GetVersionExA)(OSVERSIONINFOA*);
    BOOL (*GetVersionExW)(OSVERSIONINFOW*);
    void (*GetSystemInfo)(SYSTEM_INFO*);
    int (*lstrlenA)(LPCSTR);
    int (*lstrlenW)(LPCWSTR);
    int (*lstrcmpA)(LPCSTR, LPCSTR);
    int (*lstrcmpW)(LPCWSTR, LPCWSTR);
    LPSTR (*lstrcpyA)(LPSTR, LPCSTR);
    LPWSTR (*lstrcpyW)(LPWSTR, LPCWSTR);
    LPSTR (*lstrcpynA)(LPSTR, LPCSTR, int);
    LPWSTR (*lstrcpynW)(LPWSTR, LPCWSTR, int);
    DWORD (*GetTickCount)();
    BOOL (*QueryPerformanceCounter)(LARGE_INTEGER*);
    BOOL (*QueryPerformanceFrequency)(LARGE_INTEGER*);
    BOOL (*CloseHandle)(HANDLE);
    DWORD (*GetTempPathA)(DWORD, LPSTR);
    DWORD (*GetTempPathW)(DWORD, LPWSTR);
    // With a unique number of 0 the system picks a free name and also creates the empty file, so
    // the caller has a file to delete even if it never opens it.
    UINT (*GetTempFileNameA)(LPCSTR, LPCSTR, UINT, LPSTR);
    UINT (*GetTempFileNameW)(LPCWSTR, LPCWSTR, UINT, LPWSTR);
    HANDLE (*CreateFileA)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    HANDLE (*CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL (*DeleteFileA)(LPCSTR);
    BOOL (*DeleteFileW)(LPCWSTR);
    // Returns only the low 32 bits and puts the high half through the pointer. A file of
    // 5,368,709,120 bytes gives 0x40000000 with a high half of 1; without the pointer it would
    // pass for 1 GB.
    DWORD (*GetFileSize)(HANDLE, LPDWORD);
    BOOL (*WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (*ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    // The result is the low half of the new position, so 0xFFFFFFFF can be a real position as well
    // as the failure value. When a high half is passed, only GetLastError tells the two apart.
    DWORD (*SetFilePointer)(HANDLE, LONG, PLONG, DWORD);
    HANDLE (*FindFirstFileA)(LPCSTR, WIN32_FIND_DATAA*);
    HANDLE (*FindFirstFileW)(LPCWSTR, WIN32_FIND_DATAW*);
    BOOL (*FindNextFileA)(HANDLE, WIN32_FIND_DATAA*);
    BOOL (*FindNextFileW)(HANDLE, WIN32_FIND_DATAW*);
    // Search handles are closed here and not with CloseHandle, which serves files, events,
    // semaphores and threads.
    BOOL (*FindClose)(HANDLE);
    BOOL (*SetCurrentDirectoryA)(LPCSTR);
    BOOL (*SetCurrentDirectoryW)(LPCWSTR);
    DWORD (*GetCurrentDirectoryA)(DWORD, LPSTR);
    DWORD (*GetCurrentDirectoryW)(DWORD bufferLength, LPWSTR buffer);
    void (*Sleep)(DWORD);
    void (*InitializeCriticalSection)(LPCRITICAL_SECTION);
    void (*DeleteCriticalSection)(LPCRITICAL_SECTION);
    // The owning thread may enter again without blocking, but each entry needs its own
    // LeaveCriticalSection. The section must have been initialized first and must not be deleted
    // while a thread holds it.
    void (*EnterCriticalSection)(LPCRITICAL_SECTION);
    void (*LeaveCriticalSection)(LPCRITICAL_SECTION);
    void (*ExitProcess)(UINT);
    FARPROC LoadResource;
    FARPROC FindResourceA;
    FARPROC FindResourceW;
    FARPROC LockResource;
    FARPROC SizeofResource;
    UINT (*GetOEMCP)();
    void (*OutputDebugStringA)(LPCSTR);
    void (*OutputDebugStringW)(LPCWSTR);
    void (*GlobalMemoryStatus)(MEMORYSTATUS*);
    // Multiplies in 64 bits and rounds to nearest, so the product cannot overflow on the way:
    // MulDiv(12, 96, 72) turns 12 points at 96 DPI into 16 pixels. A zero divisor gives -1.
    int (*MulDiv)(int, int, int);
    void (*GetLocalTime)(SYSTEMTIME*);
    FARPROC GetSystemPowerStatus;
    BOOL (*FileTimeToLocalFileTime)(const FILETIME*, FILETIME*);
    BOOL (*FileTimeToSystemTime)(const FILETIME*, SYSTEMTIME*);
    // Has to be read straight after the call that failed, before any other system call on the same
    // thread can replace the code.
    DWORD (*GetLastError)();
    // With outUnits 0 nothing is written and the result is the number of units needed. A byte
    // count of -1 converts up to and including the terminator, so "abc" then gives 4; with an
    // explicit count of 3 the result is 3 and unterminated.
    int (*MultiByteToWideChar)(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR out,
                               int outUnits);
    // Beyond the system's own list: the code-page builder asks it which of several codes that
    // give the same character the system itself writes for it.
    int (*WideCharToMultiByte)(UINT codePage, DWORD flags, LPCWSTR text, int units, LPSTR out,
                               int outBytes, LPCSTR defaultChar, LPBOOL usedDefaultChar);

    // "ole32.dll"
    HMODULE ole32Module;
    HRESULT (*CoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    FARPROC CoTaskMemAlloc;
    void (*CoTaskMemFree)(LPVOID);
    // S_FALSE means that COM was already initialized on this thread. It still counts as success
    // and still has to be balanced by one CoUninitialize, while a failure code must not be.
    HRESULT (*CoInitializeEx)(LPVOID, DWORD);
    FARPROC CoFreeUnusedLibraries;
    void (*CoUninitialize)();
    FARPROC CLSIDFromString;

    // "oleaut32.dll"
    HMODULE oleaut32Module;
    FARPROC SysAllocString;
    FARPROC SysFreeString;
    FARPROC VariantClear;
    FARPROC VariantInit;

    // "comctl32.dll"
    HMODULE comctl32Module;
    FARPROC InitCommonControls;

    // "User32.dll"
    HMODULE user32Module;
    BOOL (*WINNLSEnableIME)(HWND, BOOL);
    FARPROC UpdateLayeredWindow;
    HWND(*CreateWindowExA)
    (DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    HWND(*CreateWindowExW)
    (DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID);
    BOOL (*DestroyWindow)(HWND);
    BOOL (*IsWindow)(HWND);
    BOOL (*ShowWindow)(HWND, int);
    BOOL (*UpdateWindow)(HWND);
    BOOL (*BringWindowToTop)(HWND);
    BOOL (*SetForegroundWindow)(HWND);
    DWORD (*GetWindowThreadProcessId)(HWND, LPDWORD);
    HWND (*SetActiveWindow)(HWND);
    HWND (*GetForegroundWindow)();
    HWND (*GetDesktopWindow)();
    HWND (*FindWindowA)(LPCSTR, LPCSTR);
    HWND (*FindWindowW)(LPCWSTR, LPCWSTR);
    BOOL (*MoveWindow)(HWND, int, int, int, int, BOOL);
    BOOL (*SetWindowPos)(HWND, HWND, int, int, int, int, UINT);
    BOOL (*GetClientRect)(HWND, RECT*);
    BOOL (*AdjustWindowRectEx)(RECT*, DWORD, BOOL, DWORD);
    BOOL (*GetWindowRect)(HWND, RECT*);
    LONG (*SetWindowLongA)(HWND, int, LONG);
    LONG (*SetWindowLongW)(HWND, int, LONG);
    FARPROC SetWindowLongPtrA;
    FARPROC SetWindowLongPtrW;
    LONG (*GetWindowLongA)(HWND, int);
    LONG (*GetWindowLongW)(HWND, int);
    FARPROC GetWindowLongPtrA;
    FARPROC GetWindowLongPtrW;
    BOOL (*SetWindowTextA)(HWND, LPCSTR);
    BOOL (*SetWindowTextW)(HWND, LPCWSTR);
    BOOL (*ClientToScreen)(HWND, POINT*);
    // Typing goes form by form: this narrow entry is still untyped although its wide twin below
    // already has a signature.
    FARPROC EnumDisplayDevicesA;
    BOOL (*EnumDisplayDevicesW)(LPCWSTR, DWORD, DISPLAY_DEVICEW*, DWORD);
    BOOL (*CloseTouchInputHandle)(HTOUCHINPUT);
    // Fills an array from the handle that a touch message brings. If the message is not passed on
    // to the default window procedure, CloseTouchInputHandle has to free that handle. Older
    // systems lack the touch entries, so they can be null.
    BOOL (*GetTouchInputInfo)(HTOUCHINPUT, UINT, TOUCHINPUT*, int);
    FARPROC IsTouchWindow;
    BOOL (*RegisterTouchWindow)(HWND, ULONG);
    FARPROC UnregisterTouchWindow;
    FARPROC ShutdownBlockReasonCreate;
    FARPROC ShutdownBlockReasonDestroy;
    UINT_PTR (*SetTimer)(HWND, UINT_PTR, UINT, TIMERPROC);
    FARPROC PostThreadMessageA;
    FARPROC PostThreadMessageW;
    BOOL (*PeekMessageA)(MSG*, HWND, UINT, UINT, UINT);
    BOOL (*PeekMessageW)(MSG*, HWND, UINT, UINT, UINT);
    FARPROC GetMessageA;
    FARPROC GetMessageW;
    LRESULT (*SendMessageA)(HWND, UINT, WPARAM, LPARAM);
    LRESULT (*SendMessageW)(HWND, UINT, WPARAM, LPARAM);
    BOOL (*PostMessageA)(HWND, UINT, WPARAM, LPARAM);
    BOOL (*PostMessageW)(HWND, UINT, WPARAM, LPARAM);
    void (*PostQuitMessage)(int);
    LRESULT (*DefWindowProcA)(HWND, UINT, WPARAM, LPARAM);
    LRESULT (*DefWindowProcW)(HWND, UINT, WPARAM, LPARAM);
    int (*TranslateAcceleratorA)(HWND, HACCEL, MSG*);
    int (*TranslateAcceleratorW)(HWND, HACCEL, MSG*);
    BOOL (*TranslateMessage)(const MSG*);
    LRESULT (*DispatchMessageA)(const MSG*);
    LRESULT (*DispatchMessageW)(const MSG*);
    FARPROC MsgWaitForMultipleObjects;
    FARPROC GetQueueStatus;
    FARPROC RegisterWindowMessageA;
    FARPROC RegisterWindowMessageW;
    FARPROC RegisterClassA;
    FARPROC RegisterClassW;
    ATOM (*RegisterClassExA)(const WNDCLASSEXA*);
    ATOM (*RegisterClassExW)(const WNDCLASSEXW*);
    BOOL (*UnregisterClassA)(LPCSTR, HINSTANCE);
    BOOL (*UnregisterClassW)(LPCWSTR, HINSTANCE);
    DWORD (*SetClassLongA)(HWND, int, LONG);
    DWORD (*SetClassLongW)(HWND, int, LONG);
    // 32-bit versions of user32 do not export the Ptr forms, so these are null there and
    // SetClassLong, whose LONG is as wide as a pointer in such a process, is the fallback.
    ULONG_PTR (*SetClassLongPtrA)(HWND, int, LONG_PTR);
    ULONG_PTR (*SetClassLongPtrW)(HWND, int, LONG_PTR);
    HDC (*GetDC)(HWND);
    int (*ReleaseDC)(HWND, HDC);
    HDC (*BeginPaint)(HWND, PAINTSTRUCT*);
    BOOL (*EndPaint)(HWND, const PAINTSTRUCT*);
    int (*MessageBoxA)(HWND, LPCSTR, LPCSTR, UINT);
    int (*MessageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT);
    int (*GetSystemMetrics)(int);
    LONG (*ChangeDisplaySettingsA)(DEVMODEA*, DWORD);
    FARPROC ChangeDisplaySettingsW;
    // Changes a counter and not a state: the cursor shows while the count is 0 or more. Two hides
    // need two shows, so repeated calls with the same argument add up.
    int (*ShowCursor)(BOOL);
    BOOL (*SetCursorPos)(int, int);
    BOOL (*GetCursorPos)(POINT*);
    HCURSOR (*SetCursor)(HCURSOR);
    HCURSOR (*LoadCursorA)(HINSTANCE, LPCSTR);
    HCURSOR (*LoadCursorW)(HINSTANCE, LPCWSTR);
    HICON (*LoadIconA)(HINSTANCE, LPCSTR);
    HICON (*LoadIconW)(HINSTANCE, LPCWSTR);
    BOOL (*ClipCursor)(const RECT*);
    FARPROC LoadMenuA;
    FARPROC LoadMenuW;
    FARPROC CreateMenu;
    FARPROC DeleteMenu;
    BOOL (*DestroyMenu)(HMENU);
    FARPROC EnableMenuItem;
    FARPROC GetSubMenu;
    FARPROC SetMenuItemInfoA;
    FARPROC SetMenuItemInfoW;
    FARPROC GetMenuItemInfoA;
    FARPROC GetMenuItemInfoW;
    BOOL (*SetMenu)(HWND, HMENU);
    FARPROC DrawMenuBar;
    FARPROC GetMenuItemCount;
    FARPROC InsertMenuItemA;
    FARPROC InsertMenuItemW;
    // After success the system owns the region, so the caller must neither delete nor reuse the
    // HRGN.
    int (*SetWindowRgn)(HWND, HRGN, BOOL);
    int (*FillRect)(HDC, const RECT*, HBRUSH);
    BOOL (*SystemParametersInfoA)(UINT, UINT, LPVOID, UINT);
    BOOL (*SystemParametersInfoW)(UINT, UINT, LPVOID, UINT);
    BOOL (*AttachThreadInput)(DWORD, DWORD, BOOL);
    FARPROC UnhookWindowsHookEx;
    BOOL (*GetKeyboardState)(BYTE*);
    BOOL (*KillTimer)(HWND, UINT_PTR);
    FARPROC EnumDisplaySettingsA;
    BOOL (*EnumDisplaySettingsW)(LPCWSTR, DWORD, DEVMODEW*);
    BOOL (*EnumDisplayMonitors)(HDC, const RECT*, MONITORENUMPROC, LPARAM);
    BOOL (*IsDialogMessageA)(HWND, MSG*);
    BOOL (*IsDialogMessageW)(HWND, MSG*);
    BOOL (*OpenClipboard)(HWND);
    BOOL (*CloseClipboard)();
    BOOL (*EmptyClipboard)();
    // After success the clipboard owns the memory handle and the caller must not free it; after
    // failure it still belongs to the caller. The clipboard has to be open, and is normally
    // emptied first to take ownership.
    HANDLE (*SetClipboardData)(UINT, HANDLE);
    HANDLE (*GetClipboardData)(UINT);
    FARPROC IsClipboardFormatAvailable;
    FARPROC CreateAcceleratorTableA;
    FARPROC CreateAcceleratorTableW;
    FARPROC DestroyAcceleratorTable;
    FARPROC CopyAcceleratorTableA;
    FARPROC CopyAcceleratorTableW;
    BOOL (*GetMonitorInfoA)(HMONITOR, MONITORINFO*);
    BOOL (*GetMonitorInfoW)(HMONITOR, MONITORINFO*);
    DWORD (*CharLowerBuffA)(LPSTR, DWORD);
    DWORD (*CharLowerBuffW)(LPWSTR, DWORD);
    FARPROC GetRawInputDeviceList;
    FARPROC GetRawInputDeviceInfoA;

    // "gdi32.dll"
    HMODULE gdi32Module;
    HANDLE (*AddFontMemResourceEx)(LPVOID, DWORD, LPVOID, DWORD*);
    BOOL (*RemoveFontMemResourceEx)(HANDLE);
    DWORD (*GetFontUnicodeRanges)(HDC, void*);
    int (*GetDeviceCaps)(HDC, int);
    int (*EnumFontFamiliesExA)(HDC, LOGFONTA*, FONTENUMPROCA, LPARAM, DWORD);
    int (*EnumFontFamiliesExW)(HDC, LOGFONTW*, FONTENUMPROCW, LPARAM, DWORD);
    CreateFontAProc CreateFontA;
    CreateFontWProc CreateFontW;
    BOOL (*GetTextMetricsA)(HDC, TEXTMETRICA*);
    BOOL (*GetTextMetricsW)(HDC, TEXTMETRICW*);
    BOOL (*GetTextExtentPoint32A)(HDC, LPCSTR, int, SIZE*);
    BOOL (*GetTextExtentPoint32W)(HDC, LPCWSTR, int, SIZE*);
    DWORD (*GetCharacterPlacementA)(HDC, LPCSTR, int, int, GCP_RESULTSA*, DWORD);
    DWORD (*GetCharacterPlacementW)(HDC, LPCWSTR, int, int, GCP_RESULTSW*, DWORD);
    DWORD (*GetGlyphOutlineA)(HDC, UINT, UINT, GLYPHMETRICS*, DWORD, LPVOID, const MAT2*);
    DWORD (*GetGlyphOutlineW)(HDC, UINT, UINT, GLYPHMETRICS*, DWORD, LPVOID, const MAT2*);
    BOOL (*TextOutA)(HDC, int, int, LPCSTR, int);
    BOOL (*TextOutW)(HDC, int, int, LPCWSTR, int);
    COLORREF (*SetTextColor)(HDC, COLORREF);
    COLORREF (*SetBkColor)(HDC, COLORREF);
    int (*SetBkMode)(HDC, int);
    HDC (*CreateCompatibleDC)(HDC);
    FARPROC CreateDCA;
    HDC (*CreateDCW)(LPCWSTR, LPCWSTR, LPCWSTR, const DEVMODEW*);
    int (*GetObjectA)(HGDIOBJ, int, LPVOID);
    int (*GetObjectW)(HGDIOBJ, int, LPVOID);
    HGDIOBJ (*GetStockObject)(int);
    // Returns the object that was selected before. Put that one back before deleting the new
    // object, since a font, brush or bitmap should not be deleted while a device context still has
    // it selected.
    HGDIOBJ (*SelectObject)(HDC, HGDIOBJ);
    BOOL (*DeleteObject)(HGDIOBJ);
    BOOL (*DeleteDC)(HDC);
    HBRUSH (*CreateSolidBrush)(COLORREF);
    FARPROC Rectangle;
    FARPROC BitBlt;
    // The pixel memory handed out through the void** belongs to the bitmap and goes with
    // DeleteObject when no section handle is passed. Rows are padded to 4 bytes: 10 pixels at 24
    // bits are 30 bytes but take 32.
    HBITMAP (*CreateDIBSection)(HDC, const BITMAPINFO*, UINT, void**, HANDLE, DWORD);
    StretchDIBitsProc StretchDIBits;
    SetDIBitsToDeviceProc SetDIBitsToDevice;
    FARPROC CreateRectRgn;
    FARPROC CombineRgn;
    DWORD (*GetKerningPairsW)(HDC, DWORD, KERNINGPAIR*);

    // "advapi32.dll"
    HMODULE advapi32Module;
    // The registry functions return their error code directly, with 0 for success. That is why the
    // registry wrappers use -1 for their own failure: 0 would read as success.
    LONG (*RegOpenKeyA)(HKEY, LPCSTR, HKEY*);
    LONG (*RegOpenKeyW)(HKEY, LPCWSTR, HKEY*);
    LONG (*RegEnumKeyA)(HKEY, DWORD, LPSTR, DWORD);
    LONG (*RegEnumKeyW)(HKEY, DWORD, LPWSTR, DWORD);
    LONG (*RegOpenKeyExA)(HKEY, LPCSTR, DWORD, DWORD, HKEY*);
    LONG (*RegOpenKeyExW)(HKEY, LPCWSTR, DWORD, DWORD, HKEY*);
    LONG (*RegQueryValueExA)(HKEY, LPCSTR, LPDWORD, LPDWORD, BYTE*, LPDWORD);
    LONG (*RegQueryValueExW)(HKEY, LPCWSTR, LPDWORD, LPDWORD, BYTE*, LPDWORD);

    // "shell32.dll"
    HMODULE shell32Module;
    UINT (*DragQueryFileA)(HDROP, UINT, LPSTR, UINT);
    UINT (*DragQueryFileW)(HDROP, UINT, LPWSTR, UINT);
    void (*DragFinish)(HDROP);
    void (*DragAcceptFiles)(HWND, BOOL);

    // "ntdll.dll"
    HMODULE ntdllModule;
    // Reports the running system's version whatever the program's manifest declares, which
    // GetVersionEx does not promise. It returns a status where 0 is success, so the result must
    // not be tested like a BOOL.
    LONG (*RtlGetVersion)(OSVERSIONINFOW*);

    // "Mfplat.dll"
    HMODULE mfplatModule;
    MFStartupProc MFStartup;
    MFShutdownProc MFShutdown;
    MFCreateMediaTypeProc MFCreateMediaType;
    MFCreateWaveFormatExFromMFMediaTypeProc MFCreateWaveFormatExFromMFMediaType;
    MFCreateAttributesProc MFCreateAttributes;
    MFCreateAsyncResultProc MFCreateAsyncResult;
    MFInvokeCallbackProc MFInvokeCallback;

    // "Mfreadwrite.dll"
    HMODULE mfreadwriteModule;
    MFCreateSourceReaderFromURLProc MFCreateSourceReaderFromURL;
    MFCreateSourceReaderFromByteStreamProc MFCreateSourceReaderFromByteStream;

    // "Propsys.dll"
    HMODULE propsysModule;
    FARPROC PropVariantToInt64;

    // "usp10.dll"
    HMODULE usp10Module;
    // Writes one closing item after the last real one, so the length of run i is items[i +
    // 1].iCharPos - items[i].iCharPos, also for the last run. If the item array is too small, the
    // call fails and can be repeated with a larger one.
    ScriptItemizeProc ScriptItemize;
    ScriptShapeProc ScriptShape;
    // A SCRIPT_CACHE starts as null, is filled by the shaping calls and belongs to one font at one
    // size. It has to be freed here when that font goes, or stale glyph data would be used for the
    // next one.
    ScriptFreeCacheProc ScriptFreeCache;

    // "shcore.dll"
    HMODULE shcoreModule;
    // Can be set once per process and has to come before windows are created; later attempts are
    // refused. Older systems have no shcore.dll, so this may be null.
    HRESULT (*SetProcessDpiAwareness)(int);
    FARPROC GetProcessDpiAwareness;
    HRESULT (*GetDpiForMonitor)(HMONITOR, int, UINT*, UINT*);

    // "Ole32.dll" (a second group with its own handle)
    HMODULE ole32SecondModule;
    // Windows ignores case in DLL names, so this is the same library as the "ole32.dll" group.
    // Loads are counted, and each of the two handles therefore needs its own release.
    FARPROC CoSetProxyBlanket;
    HRESULT (*PropVariantClear)(PROPVARIANT*);

    // "dwmapi.dll"
    HMODULE dwmapiModule;
    HRESULT (*DwmEnableComposition)(UINT);
    FARPROC DwmGetWindowAttribute;
};

// The one table; zero at program load.
extern SystemApiTable SystemApi;

// Fills the table once; never fails as a whole.
void LoadSystemApiTable();
// Frees the module handles and empties the table; the wide-calls flag keeps its value. Returns 0.
int ReleaseSystemApiTable();
// What every function that calls through the table does first: load it when it is not loaded yet,
// and on that first load make the process system-DPI aware.
void EnsureSystemApiTable();

// ---- Wide-or-narrow wrappers: the arguments and result of the wide function they are named
// after. Without working wide calls, a conversion buffer that cannot be had makes them fail (0, a
// null handle or FALSE; -1 for the registry wrappers) without calling the system.

HANDLE WinCreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                      DWORD creation, DWORD flags, HANDLE templateFile);
BOOL WinDeleteFileW(LPCWSTR path);
// Lengths are in UTF-16 units. As with the system call, a result larger than the length passed in
// is the size needed, terminator included, and the buffer then holds no usable path; 0 is failure.
DWORD WinGetCurrentDirectoryW(DWORD length, LPWSTR buffer);
BOOL WinSetCurrentDirectoryW(LPCWSTR path);
DWORD WinGetTempPathW(DWORD length, LPWSTR buffer);
UINT WinGetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name);
// Has two failure values: the system reports INVALID_HANDLE_VALUE, while a missing conversion
// buffer gives a null handle. Test for both before going on to WinFindNextFileW; WinCreateFileW
// follows the same rule.
HANDLE WinFindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL WinFindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
HMODULE WinGetModuleHandleW(LPCWSTR name);
void WinOutputDebugStringW(LPCWSTR text);
BOOL WinGetVersionExW(OSVERSIONINFOW* info);
BOOL WinVerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, ULONGLONG conditionMask);
int WinLstrcmpW(LPCWSTR a, LPCWSTR b);
LPWSTR WinLstrcpyW(LPWSTR dst, LPCWSTR src);
// The count includes the terminator, so a count of 4 copies "abc" out of "abcdef" and ends it with
// a zero. WinLstrcpyW above has no such bound and needs a destination that is known to be large
// enough.
LPWSTR WinLstrcpynW(LPWSTR dst, LPCWSTR src, int count);
int WinLstrlenW(LPCWSTR text);
DWORD WinCharLowerBuffW(LPWSTR text, DWORD length);
int WinMessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type);
HWND WinFindWindowW(LPCWSTR className, LPCWSTR title);
BOOL WinSetWindowTextW(HWND window, LPCWSTR text);
BOOL WinUnregisterClassW(LPCWSTR className, HINSTANCE instance);
LONG WinRegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result);
LONG WinRegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access, HKEY* result);
LONG WinRegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD length);
// The window procedure is already called with creation messages before this returns, so it must
// not depend on the caller having stored the new handle. The parameter reaches it through those
// messages.
HWND WinCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                        int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                        LPVOID parameter);
ATOM WinRegisterClassExW(const WNDCLASSEXW* windowClass);
// The message calls take no text: without wide calls they go to the narrow form unchanged.
LRESULT WinDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WinDispatchMessage(const MSG* message);
BOOL WinPeekMessage(MSG* message, HWND window, UINT first, UINT last, UINT remove);
BOOL WinPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT WinSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int WinTranslateAccelerator(HWND window, HACCEL table, MSG* message);
BOOL WinIsDialogMessage(HWND dialog, MSG* message);
LONG WinGetWindowLong(HWND window, int index);
// Returns the previous value, so 0 can mean either failure or a former value of 0.
LONG WinSetWindowLong(HWND window, int index, LONG value);
DWORD WinSetClassLong(HWND window, int index, LONG value);
// As the name goes to the narrow form unchanged, it has to be a resource number in pointer form,
// such as IDC_ARROW. Real wide text would be read bytewise there, and "AB" would end after "A" at
// the first zero byte.
HCURSOR WinLoadCursor(HINSTANCE instance, LPCWSTR name);
HICON WinLoadIcon(HINSTANCE instance, LPCWSTR name);
// The data pointer is not converted, so without wide calls an action whose data holds text, such
// as a path or a LOGFONT, would use narrow characters. Actions on numbers, flags or rectangles are
// the same in both forms.
BOOL WinSystemParametersInfo(UINT action, UINT parameter, LPVOID data, UINT winIni);
// CoCreateInstance; on a load thread (onLoadThread nonzero) the call is handed to the main thread,
// whose COM apartment the objects live in, and the load thread waits for its result. Without the
// COM library: REGDB_E_CLASSNOTREG.
HRESULT WinCoCreateInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                            void** object, int onLoadThread);
// dataBytes goes in as the buffer size and comes out as the size of the data, in bytes even for
// text. Stored text may lack its terminator, so the caller should add one before using it as a
// string.
LONG WinRegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, BYTE* data,
                         LPDWORD dataBytes);

// Dropped files and monitors.
UINT WinDragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT length);
// The caller has to set cbSize before the call, since the system uses it to tell which form of the
// record it was given.
BOOL WinGetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

// GDI text calls. Without wide calls the texts go through the NarrowEncoding and the narrow
// records are copied into the wide ones.
HFONT WinCreateFontW(int height, int width, int escapement, int orientation, int weight,
                     DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                     DWORD outPrecision, DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily,
                     LPCWSTR face);
BOOL WinGetTextMetricsW(HDC dc, TEXTMETRICW* metrics);
// The size, or -1 for GDI_ERROR (also when neither form is there).
int WinGetGlyphOutlineW(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size,
                        LPVOID buffer, const MAT2* matrix);
// The callback takes wide records in either case and is called before this function returns. It
// stops the enumeration by returning 0, and its last return value becomes the result.
int WinEnumFontFamiliesExW(HDC dc, LOGFONTW* font, FONTENUMPROCW callback, LPARAM data,
                           DWORD flags);
DWORD WinGetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent,
                                GCP_RESULTSW* results, DWORD flags);
// The count is in UTF-16 units and the text needs no terminator, so part of a longer string can be
// measured in place. A character outside the basic plane counts as two units.
BOOL WinGetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size);
BOOL WinTextOutW(HDC dc, int x, int y, LPCWSTR text, int count);

}  // namespace ZiDaz
