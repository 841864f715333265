// The Windows side of the platform entry points that the runtime calls by their platform::
// names: on Windows each is the system's own function of the same name, declared here over our
// own types (which have the system's layouts), so no system header meets ours.
#include "platform/Gdi32Font.h"
#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "platform/Mmdevapi.h"
#include "platform/User32.h"

// Declares the system's entry point and defines the platform:: function that calls it.
#define VELK_SYSTEM_ENTRY(space, result, name, parameters, arguments)  \
    extern "C" __declspec(dllimport) result __stdcall name parameters; \
    namespace platform::space {                                        \
    result name parameters {                                           \
        return ::name arguments;                                       \
    }                                                                  \
    }

VELK_SYSTEM_ENTRY(kernel32, DWORD, GetModuleFileNameW, (HMODULE m, LPWSTR b, DWORD n), (m, b, n))
VELK_SYSTEM_ENTRY(kernel32, void, Sleep, (DWORD ms), (ms))
VELK_SYSTEM_ENTRY(kernel32, void, GetLocalTime, (SYSTEMTIME * t), (t))
VELK_SYSTEM_ENTRY(kernel32, BOOL, SetCurrentDirectoryW, (LPCWSTR p), (p))
VELK_SYSTEM_ENTRY(kernel32, BOOL, GlobalMemoryStatusEx, (MEMORYSTATUSEX * s), (s))
VELK_SYSTEM_ENTRY(kernel32, int, WideCharToMultiByte,
                  (UINT cp, DWORD f, LPCWSTR t, int u, LPSTR o, int b, LPCSTR d, LPBOOL used),
                  (cp, f, t, u, o, b, d, used))
VELK_SYSTEM_ENTRY(kernel32, int, MultiByteToWideChar,
                  (UINT cp, DWORD f, LPCSTR t, int b, LPWSTR o, int u), (cp, f, t, b, o, u))
VELK_SYSTEM_ENTRY(kernel32, BOOL, MoveFileW, (LPCWSTR from, LPCWSTR to), (from, to))
VELK_SYSTEM_ENTRY(kernel32, DWORD, GetTickCount, (), ())
VELK_SYSTEM_ENTRY(kernel32, HGLOBAL, GlobalAlloc, (UINT f, SIZE_T n), (f, n))
VELK_SYSTEM_ENTRY(kernel32, HGLOBAL, GlobalFree, (HGLOBAL h), (h))
VELK_SYSTEM_ENTRY(kernel32, LPVOID, GlobalLock, (HGLOBAL h), (h))
VELK_SYSTEM_ENTRY(kernel32, BOOL, GlobalUnlock, (HGLOBAL h), (h))
VELK_SYSTEM_ENTRY(kernel32, SIZE_T, GlobalSize, (HGLOBAL h), (h))
VELK_SYSTEM_ENTRY(kernel32, DWORD, GetLastError, (), ())
VELK_SYSTEM_ENTRY(kernel32, UINT, GetACP, (), ())

VELK_SYSTEM_ENTRY(user32, int, GetSystemMetrics, (int i), (i))
VELK_SYSTEM_ENTRY(user32, LRESULT, SendMessageW, (HWND w, UINT m, WPARAM a, LPARAM b), (w, m, a, b))
VELK_SYSTEM_ENTRY(user32, BOOL, IsIconic, (HWND w), (w))
VELK_SYSTEM_ENTRY(user32, SHORT, GetAsyncKeyState, (int k), (k))
VELK_SYSTEM_ENTRY(user32, BOOL, EnumDisplayMonitors,
                  (HDC dc, const RECT* clip, MONITORENUMPROC proc, LPARAM data),
                  (dc, clip, proc, data))
VELK_SYSTEM_ENTRY(user32, BOOL, GetCursorPos, (POINT * p), (p))
VELK_SYSTEM_ENTRY(user32, HMONITOR, MonitorFromPoint, (POINT p, DWORD f), (p, f))
VELK_SYSTEM_ENTRY(user32, BOOL, GetMonitorInfoA, (HMONITOR m, MONITORINFO* i), (m, i))
VELK_SYSTEM_ENTRY(user32, int, MessageBoxW, (HWND w, LPCWSTR t, LPCWSTR c, UINT f), (w, t, c, f))
VELK_SYSTEM_ENTRY(user32, BOOL, OpenClipboard, (HWND w), (w))
VELK_SYSTEM_ENTRY(user32, BOOL, CloseClipboard, (), ())
VELK_SYSTEM_ENTRY(user32, BOOL, EmptyClipboard, (), ())
VELK_SYSTEM_ENTRY(user32, HANDLE, SetClipboardData, (UINT f, HANDLE h), (f, h))
VELK_SYSTEM_ENTRY(user32, BOOL, IsClipboardFormatAvailable, (UINT f), (f))
VELK_SYSTEM_ENTRY(user32, HANDLE, GetClipboardData, (UINT f), (f))

VELK_SYSTEM_ENTRY(gdi32, int, AddFontResourceExW, (LPCWSTR p, DWORD f, LPVOID r), (p, f, r))
VELK_SYSTEM_ENTRY(gdi32, BOOL, RemoveFontResourceExW, (LPCWSTR p, DWORD f, LPVOID r), (p, f, r))

extern "C" __declspec(dllimport) LPWSTR __stdcall CharUpperW(LPWSTR text);

namespace platform {

namespace audio {

// Windows' sound outputs answer for themselves: one that finds no device does not start, and the
// library says so.
bool NoOutputDeviceFound() {
    return false;
}

}  // namespace audio

namespace user32 {

// Windows always has its desktop to show windows and boxes on.
bool DisplayAvailable() {
    return true;
}

}  // namespace user32

// The system's own upper-casing, the one its file names are compared with.
char32_t FoldNameChar(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
    if (c > 0xFFFF) return c;
    // One character is passed in the low word of the pointer (the high word zero).
    const auto folded = reinterpret_cast<std::uintptr_t>(
        ::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(c))));
    return static_cast<char32_t>(folded & 0xFFFF);
}

// On Windows "\" is a separator in the host's names too: nothing to keep apart.
void AddHostFolder(std::string_view) {}
void ForgetHostFolders() {}

// The system finds names in any case and with either separator: a path is passed as it is.
std::string ResolveHostPath(std::string_view path) {
    return std::string(path);
}

std::string ResolveHostPath(std::string_view path, NameLookup) {
    return std::string(path);
}

std::uint64_t FolderEntriesReadForNames() {
    return 0;
}

}  // namespace platform
