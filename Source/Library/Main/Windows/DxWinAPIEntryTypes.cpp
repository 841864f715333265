// The system table's entry types against the platform layer's own functions. An entry is filled by
// name and called through the table's pointer type, so a type that differs from the function's
// (even one that is harmless on the ABI, such as void* for IUnknown*) is a call through the wrong
// function type. This file fails to compile when an entry and the function registered under its
// name disagree. On Windows the entries are the system's own and nothing is checked here.
#ifndef _WIN32

#include <type_traits>

#include "Main/Windows/DxWinAPI.h"
#include "platform/Com.h"
#include "platform/D3D11.h"
#include "platform/D3D9.h"
#include "platform/DInput.h"
#include "platform/DShow.h"
#include "platform/DSound.h"
#include "platform/DXGI.h"
#include "platform/Gdi32.h"
#include "platform/Gdi32Font.h"
#include "platform/GuruGuruSmf.h"
#include "platform/HostPath.h"
#include "platform/Imm32.h"
#include "platform/Input.h"
#include "platform/Kernel32.h"
#include "platform/KernelObject.h"
#include "platform/KernelWait.h"
#include "platform/Luid.h"
#include "platform/Mf.h"
#include "platform/Mmdevapi.h"
#include "platform/Modules.h"
#include "platform/Msacm32.h"
#include "platform/SystemVersion.h"
#include "platform/User32.h"
#include "platform/Usp10.h"
#include "platform/Wic.h"
#include "platform/WinInet.h"
#include "platform/WinTypes.h"
#include "platform/Winmm.h"
#include "platform/XAudio2.h"
#include "platform/XInput.h"

namespace ZiDaz {
namespace {

// Both operands of decltype are unevaluated, so no table object is needed, no function is linked
// in and nothing is left at run time. A non-static member can be named this way because decltype
// of a member gives its declared type. std::is_same_v allows no conversion: return type, each
// parameter and, since C++17, noexcept must all agree, and a const on the member itself would also
// fail. Aliases of one type count as equal. An overloaded function would not compile here, since
// decltype(&function) could not choose one. The macro leaves out the closing semicolon, so each
// use supplies it.
#define VELK_CHECK_ENTRY(entry, function)                                               \
    static_assert(std::is_same_v<decltype(SystemApiTable::entry), decltype(&function)>, \
                  "the system table's " #entry " is not the type of " #function)

// Every typed entry that the platform layer registers, in the table's order. The typed entries it
// does not provide (the advapi32 registry calls, the narrow forms of some user32 and gdi32 calls,
// RegisterTouchWindow, DwmEnableComposition, ...) resolve to null and are never called here.

VELK_CHECK_ENTRY(ImmAssociateContext, platform::imm32::ImmAssociateContext);
// The # operators put both names into the message, so a mismatch on this line reads "the system
// table's ImmGetContext is not the type of platform::imm32::ImmGetContext". A misspelled entry or
// function also stops the build, but as an unknown name and not with this text.
VELK_CHECK_ENTRY(ImmGetContext, platform::imm32::ImmGetContext);
VELK_CHECK_ENTRY(ImmReleaseContext, platform::imm32::ImmReleaseContext);
VELK_CHECK_ENTRY(ImmGetOpenStatus, platform::imm32::ImmGetOpenStatus);
VELK_CHECK_ENTRY(ImmNotifyIME, platform::imm32::ImmNotifyIME);
VELK_CHECK_ENTRY(ImmSetOpenStatus, platform::imm32::ImmSetOpenStatus);
// The W suffix is part of the entry's name, and these three are listed only in their wide form.
// The character type has to be the same one on both sides: a pointer to wchar_t and a pointer to
// char16_t are different types even on a host where the two have the same size.
VELK_CHECK_ENTRY(ImmGetCandidateListW, platform::imm32::ImmGetCandidateListW);
VELK_CHECK_ENTRY(ImmGetCompositionStringW, platform::imm32::ImmGetCompositionStringW);
VELK_CHECK_ENTRY(ImmSetCompositionStringW, platform::imm32::ImmSetCompositionStringW);
// Only types are compared, never behaviour. In the Windows API timeBeginPeriod and timeEndPeriod
// have the same signature, so naming one for the other here would still compile. When a line is
// added or edited, the entry and the function have to be paired by eye.
VELK_CHECK_ENTRY(timeBeginPeriod, platform::winmm::timeBeginPeriod);
VELK_CHECK_ENTRY(timeEndPeriod, platform::winmm::timeEndPeriod);
VELK_CHECK_ENTRY(timeGetTime, platform::winmm::timeGetTime);
VELK_CHECK_ENTRY(timeGetDevCaps, platform::winmm::timeGetDevCaps);
VELK_CHECK_ENTRY(joyGetPosEx, platform::winmm::joyGetPosEx);
VELK_CHECK_ENTRY(joyGetDevCapsW, platform::winmm::joyGetDevCapsW);
// The narrow and wide forms are separate entries with separate lines, because each has its own
// function type: A takes char strings and W takes wide ones. Changing a signature in one form says
// nothing about the other, so both lines are needed.
VELK_CHECK_ENTRY(GetModuleHandleA, platform::kernel32::GetModuleHandleA);
VELK_CHECK_ENTRY(GetModuleHandleW, platform::kernel32::GetModuleHandleW);
VELK_CHECK_ENTRY(VerifyVersionInfoA, platform::kernel32::VerifyVersionInfoA);
VELK_CHECK_ENTRY(VerifyVersionInfoW, platform::kernel32::VerifyVersionInfoW);
// The condition mask is a 64-bit value that is returned here and passed on to the
// VerifyVersionInfo pair above. Equal width is not enough for a match: on a 64-bit Linux host
// unsigned long and unsigned long long are both 8 bytes, yet std::is_same_v treats them as
// different types.
VELK_CHECK_ENTRY(VerSetConditionMask, platform::kernel32::VerSetConditionMask);
VELK_CHECK_ENTRY(CreateEventA, platform::kernel32::CreateEventA);
VELK_CHECK_ENTRY(SetEvent, platform::kernel32::SetEvent);
VELK_CHECK_ENTRY(ResetEvent, platform::kernel32::ResetEvent);
// The thread's start routine is itself a function pointer parameter, so its type is compared as
// part of this one. A start routine that returns int on one side and DWORD on the other makes the
// whole entry differ.
VELK_CHECK_ENTRY(CreateThread, platform::kernel32::CreateThread);
VELK_CHECK_ENTRY(SetThreadPriority, platform::kernel32::SetThreadPriority);
// ExitThread does not return, but a [[noreturn]] attribute is not part of a function's type in
// standard C++. It may therefore stand on the function without appearing on the table's pointer.
// The same goes for ExitProcess further down.
VELK_CHECK_ENTRY(ExitThread, platform::kernel32::ExitThread);
VELK_CHECK_ENTRY(GetExitCodeThread, platform::kernel32::GetExitCodeThread);
VELK_CHECK_ENTRY(GetCurrentThread, platform::kernel32::GetCurrentThread);
VELK_CHECK_ENTRY(GetCurrentThreadId, platform::kernel32::GetCurrentThreadId);
VELK_CHECK_ENTRY(SuspendThread, platform::kernel32::SuspendThread);
VELK_CHECK_ENTRY(ResumeThread, platform::kernel32::ResumeThread);
VELK_CHECK_ENTRY(WaitForSingleObject, platform::kernel32::WaitForSingleObject);
VELK_CHECK_ENTRY(WaitForMultipleObjects, platform::kernel32::WaitForMultipleObjects);
VELK_CHECK_ENTRY(GetProcessHeap, platform::kernel32::GetProcessHeap);
VELK_CHECK_ENTRY(HeapAlloc, platform::kernel32::HeapAlloc);
VELK_CHECK_ENTRY(HeapFree, platform::kernel32::HeapFree);
// Sizes here are SIZE_T, which is pointer-sized, while the allocation and protection flags are
// 32-bit DWORDs. On a 64-bit host a size declared as DWORD on one side is a different type, and
// through a pointer of that type a large size would lose its upper half.
VELK_CHECK_ENTRY(VirtualAlloc, platform::kernel32::VirtualAlloc);
VELK_CHECK_ENTRY(VirtualFree, platform::kernel32::VirtualFree);
VELK_CHECK_ENTRY(VirtualQuery, platform::kernel32::VirtualQuery);
VELK_CHECK_ENTRY(GlobalAlloc, platform::kernel32::GlobalAlloc);
VELK_CHECK_ENTRY(GlobalFree, platform::kernel32::GlobalFree);
VELK_CHECK_ENTRY(GlobalLock, platform::kernel32::GlobalLock);
VELK_CHECK_ENTRY(GlobalUnlock, platform::kernel32::GlobalUnlock);
VELK_CHECK_ENTRY(GlobalSize, platform::kernel32::GlobalSize);
VELK_CHECK_ENTRY(CreateSemaphoreA, platform::kernel32::CreateSemaphoreA);
VELK_CHECK_ENTRY(ReleaseSemaphore, platform::kernel32::ReleaseSemaphore);
VELK_CHECK_ENTRY(GetVersionExA, platform::kernel32::GetVersionExA);
VELK_CHECK_ENTRY(GetVersionExW, platform::kernel32::GetVersionExW);
VELK_CHECK_ENTRY(GetSystemInfo, platform::kernel32::GetSystemInfo);
// Constness behind a pointer counts: a source string declared char* on one side and const char* on
// the other is a mismatch. A const on the parameter itself, as in char* const, is dropped from the
// function type and makes no difference.
VELK_CHECK_ENTRY(lstrcpyA, platform::kernel32::lstrcpyA);
VELK_CHECK_ENTRY(lstrcpyW, platform::kernel32::lstrcpyW);
VELK_CHECK_ENTRY(lstrcpynA, platform::kernel32::lstrcpynA);
VELK_CHECK_ENTRY(lstrcpynW, platform::kernel32::lstrcpynW);
VELK_CHECK_ENTRY(GetTickCount, platform::kernel32::GetTickCount);
VELK_CHECK_ENTRY(QueryPerformanceCounter, platform::kernel32::QueryPerformanceCounter);
VELK_CHECK_ENTRY(QueryPerformanceFrequency, platform::kernel32::QueryPerformanceFrequency);
VELK_CHECK_ENTRY(CloseHandle, platform::kernel32::CloseHandle);
VELK_CHECK_ENTRY(GetTempPathA, platform::kernel32::GetTempPathA);
VELK_CHECK_ENTRY(GetTempPathW, platform::kernel32::GetTempPathW);
VELK_CHECK_ENTRY(GetTempFileNameA, platform::kernel32::GetTempFileNameA);
VELK_CHECK_ENTRY(GetTempFileNameW, platform::kernel32::GetTempFileNameW);
VELK_CHECK_ENTRY(CreateFileA, platform::kernel32::CreateFileA);
VELK_CHECK_ENTRY(CreateFileW, platform::kernel32::CreateFileW);
VELK_CHECK_ENTRY(DeleteFileA, platform::kernel32::DeleteFileA);
VELK_CHECK_ENTRY(DeleteFileW, platform::kernel32::DeleteFileW);
VELK_CHECK_ENTRY(GetFileSize, platform::kernel32::GetFileSize);
VELK_CHECK_ENTRY(WriteFile, platform::kernel32::WriteFile);
VELK_CHECK_ENTRY(ReadFile, platform::kernel32::ReadFile);
// The distance is a LONG and its upper half goes through a pointer to LONG. LONG is 32 bits in the
// Windows API, while plain long is 64 bits on 64-bit Linux and macOS, so spelling one side with
// long can change the type there.
VELK_CHECK_ENTRY(SetFilePointer, platform::kernel32::SetFilePointer);
VELK_CHECK_ENTRY(FindFirstFileA, platform::kernel32::FindFirstFileA);
VELK_CHECK_ENTRY(FindFirstFileW, platform::kernel32::FindFirstFileW);
VELK_CHECK_ENTRY(FindNextFileA, platform::kernel32::FindNextFileA);
VELK_CHECK_ENTRY(FindNextFileW, platform::kernel32::FindNextFileW);
VELK_CHECK_ENTRY(FindClose, platform::kernel32::FindClose);
VELK_CHECK_ENTRY(SetCurrentDirectoryA, platform::kernel32::SetCurrentDirectoryA);
VELK_CHECK_ENTRY(SetCurrentDirectoryW, platform::kernel32::SetCurrentDirectoryW);
VELK_CHECK_ENTRY(GetCurrentDirectoryA, platform::kernel32::GetCurrentDirectoryA);
VELK_CHECK_ENTRY(GetCurrentDirectoryW, platform::kernel32::GetCurrentDirectoryW);
VELK_CHECK_ENTRY(Sleep, platform::kernel32::Sleep);
// These four share one pointer parameter type. Structures are compared by identity and not by
// layout, so both sides have to see the same CRITICAL_SECTION definition; a second structure with
// equal members would still fail.
VELK_CHECK_ENTRY(InitializeCriticalSection, platform::kernel32::InitializeCriticalSection);
VELK_CHECK_ENTRY(DeleteCriticalSection, platform::kernel32::DeleteCriticalSection);
VELK_CHECK_ENTRY(EnterCriticalSection, platform::kernel32::EnterCriticalSection);
VELK_CHECK_ENTRY(LeaveCriticalSection, platform::kernel32::LeaveCriticalSection);
VELK_CHECK_ENTRY(ExitProcess, platform::kernel32::ExitProcess);
VELK_CHECK_ENTRY(GetOEMCP, platform::kernel32::GetOEMCP);
VELK_CHECK_ENTRY(OutputDebugStringA, platform::kernel32::OutputDebugStringA);
VELK_CHECK_ENTRY(OutputDebugStringW, platform::kernel32::OutputDebugStringW);
VELK_CHECK_ENTRY(GlobalMemoryStatus, platform::kernel32::GlobalMemoryStatus);
VELK_CHECK_ENTRY(GetLocalTime, platform::kernel32::GetLocalTime);
VELK_CHECK_ENTRY(FileTimeToLocalFileTime, platform::kernel32::FileTimeToLocalFileTime);
VELK_CHECK_ENTRY(FileTimeToSystemTime, platform::kernel32::FileTimeToSystemTime);
VELK_CHECK_ENTRY(GetLastError, platform::kernel32::GetLastError);
// The class and interface identifiers are references to const in C++ and pointers to const in C.
// Both are normally passed as an address, but they are different types, so the table and the
// function have to use the same form.
VELK_CHECK_ENTRY(CoCreateInstance, platform::ole32::CoCreateInstance);
VELK_CHECK_ENTRY(CoTaskMemFree, platform::ole32::CoTaskMemFree);
VELK_CHECK_ENTRY(CoInitializeEx, platform::ole32::CoInitializeEx);
VELK_CHECK_ENTRY(CoUninitialize, platform::ole32::CoUninitialize);
// This one is looked up in the user32 namespace, not in imm32 with the other input method calls,
// which matches the system library that exports it on Windows.
VELK_CHECK_ENTRY(WINNLSEnableIME, platform::user32::WINNLSEnableIME);
VELK_CHECK_ENTRY(CreateWindowExA, platform::user32::CreateWindowExA);
VELK_CHECK_ENTRY(CreateWindowExW, platform::user32::CreateWindowExW);
VELK_CHECK_ENTRY(DestroyWindow, platform::user32::DestroyWindow);
VELK_CHECK_ENTRY(IsWindow, platform::user32::IsWindow);
VELK_CHECK_ENTRY(ShowWindow, platform::user32::ShowWindow);
VELK_CHECK_ENTRY(UpdateWindow, platform::user32::UpdateWindow);
VELK_CHECK_ENTRY(BringWindowToTop, platform::user32::BringWindowToTop);
VELK_CHECK_ENTRY(SetForegroundWindow, platform::user32::SetForegroundWindow);
VELK_CHECK_ENTRY(GetWindowThreadProcessId, platform::user32::GetWindowThreadProcessId);
VELK_CHECK_ENTRY(SetActiveWindow, platform::user32::SetActiveWindow);
VELK_CHECK_ENTRY(GetForegroundWindow, platform::user32::GetForegroundWindow);
VELK_CHECK_ENTRY(GetDesktopWindow, platform::user32::GetDesktopWindow);
VELK_CHECK_ENTRY(FindWindowA, platform::user32::FindWindowA);
VELK_CHECK_ENTRY(FindWindowW, platform::user32::FindWindowW);
VELK_CHECK_ENTRY(MoveWindow, platform::user32::MoveWindow);
VELK_CHECK_ENTRY(SetWindowPos, platform::user32::SetWindowPos);
VELK_CHECK_ENTRY(GetClientRect, platform::user32::GetClientRect);
VELK_CHECK_ENTRY(AdjustWindowRectEx, platform::user32::AdjustWindowRectEx);
VELK_CHECK_ENTRY(GetWindowRect, platform::user32::GetWindowRect);
VELK_CHECK_ENTRY(SetWindowLongW, platform::user32::SetWindowLongW);
VELK_CHECK_ENTRY(GetWindowLongW, platform::user32::GetWindowLongW);
VELK_CHECK_ENTRY(SetWindowTextA, platform::user32::SetWindowTextA);
VELK_CHECK_ENTRY(SetWindowTextW, platform::user32::SetWindowTextW);
VELK_CHECK_ENTRY(ClientToScreen, platform::user32::ClientToScreen);
VELK_CHECK_ENTRY(EnumDisplayDevicesW, platform::user32::EnumDisplayDevicesW);
// The timer callback is compared along with the rest of the signature, and so is the timer
// identifier, which is the pointer-sized UINT_PTR both here and in KillTimer.
VELK_CHECK_ENTRY(SetTimer, platform::user32::SetTimer);
VELK_CHECK_ENTRY(PeekMessageA, platform::user32::PeekMessageA);
VELK_CHECK_ENTRY(PeekMessageW, platform::user32::PeekMessageW);
VELK_CHECK_ENTRY(SendMessageA, platform::user32::SendMessageA);
VELK_CHECK_ENTRY(SendMessageW, platform::user32::SendMessageW);
VELK_CHECK_ENTRY(PostMessageA, platform::user32::PostMessageA);
VELK_CHECK_ENTRY(PostMessageW, platform::user32::PostMessageW);
VELK_CHECK_ENTRY(PostQuitMessage, platform::user32::PostQuitMessage);
// WPARAM is unsigned and LPARAM is signed, though both are pointer-sized. Exchanging the two in a
// declaration is therefore a mismatch, even though the arguments would have the same width.
VELK_CHECK_ENTRY(DefWindowProcA, platform::user32::DefWindowProcA);
VELK_CHECK_ENTRY(DefWindowProcW, platform::user32::DefWindowProcW);
VELK_CHECK_ENTRY(TranslateMessage, platform::user32::TranslateMessage);
VELK_CHECK_ENTRY(DispatchMessageA, platform::user32::DispatchMessageA);
VELK_CHECK_ENTRY(DispatchMessageW, platform::user32::DispatchMessageW);
// The A and W forms take different structures. Only the structure's type is compared here, not its
// members, so the window procedure stored inside it is not examined separately.
VELK_CHECK_ENTRY(RegisterClassExA, platform::user32::RegisterClassExA);
VELK_CHECK_ENTRY(RegisterClassExW, platform::user32::RegisterClassExW);
VELK_CHECK_ENTRY(UnregisterClassA, platform::user32::UnregisterClassA);
VELK_CHECK_ENTRY(UnregisterClassW, platform::user32::UnregisterClassW);
VELK_CHECK_ENTRY(SetClassLongW, platform::user32::SetClassLongW);
// This is not a repeat of the line above. SetClassLongW takes and returns 32-bit values, while
// SetClassLongPtrW works with pointer-sized ones and can carry a handle or an address on a 64-bit
// host.
VELK_CHECK_ENTRY(SetClassLongPtrW, platform::user32::SetClassLongPtrW);
VELK_CHECK_ENTRY(GetDC, platform::user32::GetDC);
VELK_CHECK_ENTRY(BeginPaint, platform::user32::BeginPaint);
VELK_CHECK_ENTRY(EndPaint, platform::user32::EndPaint);
// The narrow form is listed here and takes the narrow DEVMODE structure, while
// EnumDisplaySettingsW below takes the wide one. The two structures are distinct types and cannot
// stand in for each other in a signature.
VELK_CHECK_ENTRY(ChangeDisplaySettingsA, platform::user32::ChangeDisplaySettingsA);
VELK_CHECK_ENTRY(SetCursorPos, platform::user32::SetCursorPos);
VELK_CHECK_ENTRY(GetCursorPos, platform::user32::GetCursorPos);
VELK_CHECK_ENTRY(SetCursor, platform::user32::SetCursor);
VELK_CHECK_ENTRY(LoadCursorA, platform::user32::LoadCursorA);
VELK_CHECK_ENTRY(LoadCursorW, platform::user32::LoadCursorW);
VELK_CHECK_ENTRY(LoadIconA, platform::user32::LoadIconA);
VELK_CHECK_ENTRY(LoadIconW, platform::user32::LoadIconW);
VELK_CHECK_ENTRY(ClipCursor, platform::user32::ClipCursor);
VELK_CHECK_ENTRY(SystemParametersInfoA, platform::user32::SystemParametersInfoA);
VELK_CHECK_ENTRY(SystemParametersInfoW, platform::user32::SystemParametersInfoW);
VELK_CHECK_ENTRY(AttachThreadInput, platform::user32::AttachThreadInput);
VELK_CHECK_ENTRY(GetKeyboardState, platform::user32::GetKeyboardState);
VELK_CHECK_ENTRY(KillTimer, platform::user32::KillTimer);
VELK_CHECK_ENTRY(EnumDisplaySettingsW, platform::user32::EnumDisplaySettingsW);
VELK_CHECK_ENTRY(EnumDisplayMonitors, platform::user32::EnumDisplayMonitors);
VELK_CHECK_ENTRY(IsDialogMessageW, platform::user32::IsDialogMessageW);
VELK_CHECK_ENTRY(OpenClipboard, platform::user32::OpenClipboard);
VELK_CHECK_ENTRY(CloseClipboard, platform::user32::CloseClipboard);
VELK_CHECK_ENTRY(EmptyClipboard, platform::user32::EmptyClipboard);
VELK_CHECK_ENTRY(SetClipboardData, platform::user32::SetClipboardData);
VELK_CHECK_ENTRY(GetClipboardData, platform::user32::GetClipboardData);
VELK_CHECK_ENTRY(GetMonitorInfoA, platform::user32::GetMonitorInfoA);
VELK_CHECK_ENTRY(GetMonitorInfoW, platform::user32::GetMonitorInfoW);
VELK_CHECK_ENTRY(AddFontMemResourceEx, platform::gdi32::AddFontMemResourceEx);
VELK_CHECK_ENTRY(RemoveFontMemResourceEx, platform::gdi32::RemoveFontMemResourceEx);
// Five int parameters are followed by eight DWORDs and the face name, fourteen in all. As int and
// DWORD differ in signedness, a single parameter declared with the other one fails the comparison,
// although a call would look the same.
VELK_CHECK_ENTRY(CreateFontA, platform::gdi32::CreateFontA);
VELK_CHECK_ENTRY(CreateFontW, platform::gdi32::CreateFontW);
VELK_CHECK_ENTRY(GetTextMetricsA, platform::gdi32::GetTextMetricsA);
VELK_CHECK_ENTRY(GetTextMetricsW, platform::gdi32::GetTextMetricsW);
VELK_CHECK_ENTRY(GetTextExtentPoint32W, platform::gdi32::GetTextExtentPoint32W);
VELK_CHECK_ENTRY(GetCharacterPlacementW, platform::gdi32::GetCharacterPlacementW);
VELK_CHECK_ENTRY(GetGlyphOutlineW, platform::gdi32::GetGlyphOutlineW);
VELK_CHECK_ENTRY(TextOutW, platform::gdi32::TextOutW);
VELK_CHECK_ENTRY(SetTextColor, platform::gdi32::SetTextColor);
VELK_CHECK_ENTRY(SetBkColor, platform::gdi32::SetBkColor);
VELK_CHECK_ENTRY(CreateCompatibleDC, platform::gdi32::CreateCompatibleDC);
VELK_CHECK_ENTRY(CreateDCW, platform::gdi32::CreateDCW);
VELK_CHECK_ENTRY(GetStockObject, platform::gdi32::GetStockObject);
// The parameter and result are the generic GDI object handle. If a specific handle such as HFONT
// is a distinct type, it cannot replace the generic one in a signature, even where passing it as
// an argument converts implicitly.
VELK_CHECK_ENTRY(SelectObject, platform::gdi32::SelectObject);
VELK_CHECK_ENTRY(DeleteObject, platform::gdi32::DeleteObject);
VELK_CHECK_ENTRY(DeleteDC, platform::gdi32::DeleteDC);
VELK_CHECK_ENTRY(CreateSolidBrush, platform::gdi32::CreateSolidBrush);
VELK_CHECK_ENTRY(CreateDIBSection, platform::gdi32::CreateDIBSection);
VELK_CHECK_ENTRY(StretchDIBits, platform::gdi32::StretchDIBits);
VELK_CHECK_ENTRY(SetDIBitsToDevice, platform::gdi32::SetDIBitsToDevice);
VELK_CHECK_ENTRY(GetKerningPairsW, platform::gdi32::GetKerningPairsW);
VELK_CHECK_ENTRY(DragQueryFileA, platform::shell32::DragQueryFileA);
VELK_CHECK_ENTRY(DragQueryFileW, platform::shell32::DragQueryFileW);
VELK_CHECK_ENTRY(DragFinish, platform::shell32::DragFinish);
VELK_CHECK_ENTRY(DragAcceptFiles, platform::shell32::DragAcceptFiles);
VELK_CHECK_ENTRY(RtlGetVersion, platform::ntdll::RtlGetVersion);
// Default arguments are not part of a function type, so they neither affect this check nor carry
// over to the table. A call through the entry has to pass every argument, including flags that a
// direct call could omit.
VELK_CHECK_ENTRY(MFStartup, platform::mf::MFStartup);
VELK_CHECK_ENTRY(MFShutdown, platform::mf::MFShutdown);
VELK_CHECK_ENTRY(MFCreateMediaType, platform::mf::MFCreateMediaType);
VELK_CHECK_ENTRY(MFCreateWaveFormatExFromMFMediaType,
                 platform::mf::MFCreateWaveFormatExFromMFMediaType);
VELK_CHECK_ENTRY(MFCreateAttributes, platform::mf::MFCreateAttributes);
// The object and state parameters are IUnknown pointers, so this is a place where void* would pass
// the same bits and still be the wrong type. The callback and the result pointer likewise need
// their exact interface types.
VELK_CHECK_ENTRY(MFCreateAsyncResult, platform::mf::MFCreateAsyncResult);
VELK_CHECK_ENTRY(MFInvokeCallback, platform::mf::MFInvokeCallback);
VELK_CHECK_ENTRY(MFCreateSourceReaderFromURL, platform::mf::MFCreateSourceReaderFromURL);
VELK_CHECK_ENTRY(MFCreateSourceReaderFromByteStream,
                 platform::mf::MFCreateSourceReaderFromByteStream);
VELK_CHECK_ENTRY(ScriptItemize, platform::usp10::ScriptItemize);
VELK_CHECK_ENTRY(ScriptShape, platform::usp10::ScriptShape);
VELK_CHECK_ENTRY(ScriptFreeCache, platform::usp10::ScriptFreeCache);
// The awareness value is an enumeration, as is the DPI type in GetDpiForMonitor. An enumeration is
// a type of its own, so declaring either parameter as int or UINT on one side does not match.
VELK_CHECK_ENTRY(SetProcessDpiAwareness, platform::shcore::SetProcessDpiAwareness);
VELK_CHECK_ENTRY(GetDpiForMonitor, platform::shcore::GetDpiForMonitor);
// This belongs to the ole32 namespace but stands apart from the other ole32 lines because the list
// follows the table's order and is not grouped by library. A new entry goes at its table position,
// before the macro is undefined below.
VELK_CHECK_ENTRY(PropVariantClear, platform::ole32::PropVariantClear);

#undef VELK_CHECK_ENTRY

}  // namespace
}  // namespace ZiDaz

#endif
