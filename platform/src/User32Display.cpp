// user32 displays, system metrics and parameters, the cursor, painting contexts, message boxes,
// the clipboard and accelerator tables; shell32's dropped files; kernel32's global memory blocks
// and ExitProcess.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Gdi32Internal.h"
#include "User32Internal.h"
#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "platform/Modules.h"

namespace platform::user32 {

namespace detail {
namespace {

// One display as seen at the moment of the query. Both rectangles are in desktop coordinates with
// right and bottom exclusive, so a 1024 x 768 display at the origin has right 1024 and bottom 768.
struct Display {
    RECT bounds;
    RECT work;
    int refresh;
    std::string name;
};

// The displays as SDL reports them; one 1024 x 768 display without video.
std::vector<Display> Displays() {
    // The list is rebuilt from SDL on each call, so a monitor plugged in or moved shows up at the
    // next call. Code that needs several facts about the same layout should take one copy and work
    // from that, as the monitor functions do.
    std::vector<Display> out;
    if (EnsureVideo()) {
        int n = SDL_GetNumVideoDisplays();
        for (int i = 0; i < n; ++i) {
            SDL_Rect b, u;
            if (SDL_GetDisplayBounds(i, &b) != 0) continue;
            // Without a usable area from SDL the whole display counts as work area, so the work
            // rectangle is filled in either way.
            if (SDL_GetDisplayUsableBounds(i, &u) != 0) u = b;
            SDL_DisplayMode mode{};
            // SDL reports a refresh rate of 0 when it does not know it; callers get 60 then and
            // never see a zero rate.
            int refresh = SDL_GetDesktopDisplayMode(i, &mode) == 0 && mode.refresh_rate > 0
                              ? mode.refresh_rate
                              : 60;
            const char* name = SDL_GetDisplayName(i);
            out.push_back(Display{RECT{b.x, b.y, b.x + b.w, b.y + b.h},
                                  RECT{u.x, u.y, u.x + u.w, u.y + u.h}, refresh,
                                  name ? name : "Display"});
        }
    }
    // This also covers video being present while no display gives its bounds. The list is
    // therefore never empty, and GetSystemMetrics and SPI_GETWORKAREA rely on that when they take
    // element 0 unchecked.
    if (out.empty()) out.push_back(Display{{0, 0, 1024, 768}, {0, 0, 1024, 768}, 60, "Display"});
    return out;
}

// State for the whole process, shared by the cursor, clipboard, message box and system parameter
// calls. The functions that change several fields together hold Lock() while they do.
struct MiscState {
    // Counts like the Windows display count: the cursor can show from 0 upwards. Two hiding calls
    // take it from 0 to -2, and two showing calls are then needed to bring the cursor back.
    int cursorCount = 0;
    // The same value as kArrowCursor, so the first SetCursor call returns the arrow as the
    // previous cursor.
    HCURSOR cursor = reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(0x30001));
    // The outcome ApplyCursorLocked last worked out, kept so that SDL is called on a change and
    // not on each count step.
    bool cursorShown = true;
    bool screenSaver = true;
    UINT foregroundLockTimeout = 200000;
    HWND clipboardOwner = nullptr;
    // Means something only while clipboardOpen is true: CloseClipboard leaves the old thread id
    // standing.
    DWORD clipboardThread = 0;
    bool clipboardOpen = false;
    // The program's own copy of the clipboard text. It answers when SDL has no video or no text to
    // offer.
    std::u16string localClipboard;
    // Blocks passed to SetClipboardData are kept here as well, since the clipboard takes them
    // over.
    std::vector<HGLOBAL> clipboardBlocks;  // handed out by GetClipboardData, freed on Empty
    std::string lastMessageBox;
    int messageBoxes = 0;
    RECT clip{};
    bool clipped = false;
};

// The state is allocated once and never deleted, so it can still be used by code that runs during
// program exit, whatever the order in which static objects are destroyed.
MiscState& Misc() {
    static MiscState* state = new MiscState;
    return *state;
}

const HCURSOR kArrowCursor = reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(0x30001));
const HICON kAppIcon = reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x30101));

// Shows or hides SDL's cursor by the display count and the cursor image (Lock() held).
void ApplyCursorLocked() {
    // The cursor needs both a count of at least 0 and an image. At count 0, SetCursor(nullptr)
    // hides it without touching the count; at count -1 it stays hidden whatever image is set.
    MiscState& m = Misc();
    bool shown = m.cursorCount >= 0 && m.cursor != nullptr;
    if (shown != m.cursorShown) {
        m.cursorShown = shown;
        if (IsVideoThread()) SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
    }
}

// Turns a device name into a zero-based display index: "\\.\DISPLAY2" gives 2 after the seven
// letters of DISPLAY, so index 1. Null means the first display. A name without DISPLAY, or without
// a number after it, gives -1. The upper end is not checked here, so the caller compares the index
// with the number of displays.
int DisplayIndexOf(LPCWSTR device) {
    if (device == nullptr) return 0;
    std::string name = ToUtf8(device);
    auto pos = name.find("DISPLAY");
    if (pos == std::string::npos) return -1;
    int n = std::atoi(name.c_str() + pos + 7);
    return n - 1;
}

// A template because DEVMODEW and DEVMODEA share these member names but differ in size and
// character type. Everything not set here ends up zero, the device name included.
template <typename DevMode>
void FillDevMode(DevMode* dm, int width, int height, int refresh, int x, int y) {
    // The caller's size has to be read before the structure is cleared. A caller that left it at 0
    // gets the full structure size instead.
    WORD size = dm->dmSize;
    std::memset(dm, 0, sizeof(*dm));
    dm->dmSize = size ? size : static_cast<WORD>(sizeof(DevMode));
    dm->dmSpecVersion = 0x0401;
    // These bits say which members hold values. ChangeDisplaySettingsW looks at the same bits, so
    // a mode filled in here can be handed back to it as it is.
    dm->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY | DM_POSITION;
    dm->dmBitsPerPel = 32;
    dm->dmPelsWidth = static_cast<DWORD>(width);
    dm->dmPelsHeight = static_cast<DWORD>(height);
    dm->dmDisplayFrequency = static_cast<DWORD>(refresh);
    dm->dmPosition = POINT{x, y};
    dm->dmLogPixels = 96;
}

// The modes of a display: SDL's list without repeats (every mode is reported at 32 bits).
std::vector<SDL_DisplayMode> ModesOf(int display) {
    // The position in this list is the mode number a program passes to EnumDisplaySettingsW, so
    // the order must stay the same from call to call while the program counts through it. Without
    // video, or when SDL reports an error as a negative count, the list is empty.
    std::vector<SDL_DisplayMode> out;
    if (!EnsureVideo()) return out;
    int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) != 0) continue;
        bool seen = false;
        // The pixel format is left out of the comparison on purpose of the 32-bit report: two SDL
        // modes that differ in format alone would look identical to the program.
        for (auto& o : out) seen |= o.w == m.w && o.h == m.h && o.refresh_rate == m.refresh_rate;
        if (!seen) out.push_back(m);
    }
    return out;
}

constexpr std::uint32_t kGlobalMagic = 0x474C4F42;  // "GLOB"
// Sits directly in front of the bytes a program receives. The HGLOBAL is the address of those
// bytes, not of the header, so handle and data pointer are the same value.
struct GlobalHeader {
    std::uint32_t magic;
    std::uint32_t flags;
    // The byte count asked for, without the header. SetClipboardData uses it as the limit when it
    // looks for the end of a text.
    SIZE_T size;
};

// Steps back from the data address to the header and accepts it only if the mark matches. The mark
// is read from memory in front of the pointer, so a non-null argument must be an address where
// that memory can be read.
GlobalHeader* HeaderOf(HGLOBAL block) {
    if (block == nullptr) return nullptr;
    auto* h = reinterpret_cast<GlobalHeader*>(static_cast<char*>(block) - sizeof(GlobalHeader));
    return h->magic == kGlobalMagic ? h : nullptr;
}

// The object behind an HDROP. The shell32 functions compare the mark before they touch the list,
// and DragFinish deletes the object.
struct DropList {
    std::uint32_t magic = 0x44524F50;  // "DROP"
    std::vector<std::u16string> files;
};

}  // namespace

// The caller receives ownership through the handle, and DragFinish is what releases it. Files keep
// their order, so the index given to DragQueryFileW is the index in this vector.
HDROP MakeDrop(const std::vector<std::string>& files) {
    auto* list = new DropList;
    for (auto& f : files) list->files.push_back(platform::Utf8ToUtf16(f));
    return reinterpret_cast<HDROP>(list);
}

}  // namespace detail

using namespace detail;

// Sizes and positions are in pixels. The screen metrics ask SDL anew each time, while the frame
// and caption sizes are constants. An index that is not handled gives 0, without an error code.
int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: {
            RECT b = Displays()[0].bounds;
            return b.right - b.left;
        }
        case SM_CYSCREEN: {
            RECT b = Displays()[0].bounds;
            return b.bottom - b.top;
        }
        // The client area of a full-screen window: the work area, clear of the desktop's panels,
        // less the window's caption.
        case SM_CXFULLSCREEN: {
            RECT w = Displays()[0].work;
            return w.right - w.left;
        }
        case SM_CYFULLSCREEN: {
            RECT w = Displays()[0].work;
            // On the 1024 x 768 fallback display this is 768 - 23 = 745.
            return w.bottom - w.top - GetSystemMetrics(SM_CYCAPTION);
        }
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CYCAPTION:
            return 23;
        case SM_CYSMCAPTION:
            return 23;
        case SM_CXFIXEDFRAME:
        case SM_CYFIXEDFRAME:
            return 3;
        case SM_CXSIZEFRAME:
        case SM_CYSIZEFRAME:
            return 4;
        case SM_CXPADDEDBORDER:
            return 4;
        case SM_CYMENU:
            return 20;
        case SM_CMONITORS:
            return static_cast<int>(Displays().size());
        case SM_XVIRTUALSCREEN:
        case SM_YVIRTUALSCREEN:
        case SM_CXVIRTUALSCREEN:
        case SM_CYVIRTUALSCREEN: {
            // The virtual screen is the smallest rectangle around all displays. With 1920 x 1080
            // at (0, 0) and 1280 x 1024 at (-1280, 0), left is -1280, right 1920 and bottom 1080,
            // so the width is 3200 and the height 1080. The origin can thus be negative.
            auto all = Displays();
            RECT u = all[0].bounds;
            for (auto& d : all) {
                u.left = std::min(u.left, d.bounds.left);
                u.top = std::min(u.top, d.bounds.top);
                u.right = std::max(u.right, d.bounds.right);
                u.bottom = std::max(u.bottom, d.bounds.bottom);
            }
            if (index == SM_XVIRTUALSCREEN) return u.left;
            if (index == SM_YVIRTUALSCREEN) return u.top;
            return index == SM_CXVIRTUALSCREEN ? u.right - u.left : u.bottom - u.top;
        }
        default:
            return 0;
    }
}

// The last argument, which on Windows controls saving and announcing a change, is ignored. A query
// with a null data pointer fails without setting an error code; an action that is not handled sets
// ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT action, UINT param, LPVOID data, UINT) {
    switch (action) {
        case SPI_GETWORKAREA:
            if (data == nullptr) return FALSE;
            *static_cast<RECT*>(data) = Displays()[0].work;
            return TRUE;
        case SPI_SETSCREENSAVEACTIVE: {
            {
                // The inner block ends the lock before the SDL calls below, so other threads do
                // not wait on them.
                std::lock_guard lock(Lock());
                Misc().screenSaver = param != 0;
            }
            // SDL is touched from the video thread alone. The setting itself is recorded on any
            // thread, and SPI_GETSCREENSAVEACTIVE answers from that record.
            if (EnsureVideo() && IsVideoThread()) {
                if (param) {
                    SDL_EnableScreenSaver();
                } else {
                    SDL_DisableScreenSaver();
                }
            }
            return TRUE;
        }
        case SPI_GETSCREENSAVEACTIVE:
            if (data == nullptr) return FALSE;
            *static_cast<BOOL*>(data) = Misc().screenSaver ? TRUE : FALSE;
            return TRUE;
        case SPI_GETFOREGROUNDLOCKTIMEOUT:
            if (data == nullptr) return FALSE;
            *static_cast<DWORD*>(data) = Misc().foregroundLockTimeout;
            return TRUE;
        case SPI_SETFOREGROUNDLOCKTIMEOUT:
            // For this action the pointer argument is the value itself and not an address, as on
            // Windows. A null pointer therefore sets a timeout of 0.
            Misc().foregroundLockTimeout =
                static_cast<UINT>(reinterpret_cast<std::uintptr_t>(data));
            return TRUE;
        default:
            kernel32::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID data, UINT winIni) {
    // None of the handled actions carries text, so both character variants can share one
    // implementation.
    return SystemParametersInfoW(action, param, data, winIni);
}

// A monitor handle is the display's position plus one, which keeps null free to mean no monitor.
// The device context and clipping rectangle are ignored, so all displays are offered, with a null
// device context. The callback can stop the walk by returning FALSE; the result is TRUE all the
// same.
BOOL EnumDisplayMonitors(HDC, const RECT*, MONITORENUMPROC proc, LPARAM data) {
    if (proc == nullptr) return FALSE;
    auto all = Displays();
    for (std::size_t i = 0; i < all.size(); ++i) {
        RECT r = all[i].bounds;
        if (!proc(reinterpret_cast<HMONITOR>(i + 1), nullptr, &r, data)) break;
    }
    return TRUE;
}

// Checks the handle against the current list, so a handle kept from a larger layout fails once
// fewer displays are connected. Handle 1 is the primary display.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    auto all = Displays();
    auto index = reinterpret_cast<std::uintptr_t>(monitor);
    if (info == nullptr || index == 0 || index > all.size()) return FALSE;
    const Display& d = all[index - 1];
    info->rcMonitor = d.bounds;
    info->rcWork = d.work;
    info->dwFlags = index == 1 ? MONITORINFOF_PRIMARY : 0;
    // The size set by the caller tells whether the name field exists; with the plain structure
    // nothing past its end may be written.
    if (info->cbSize >= sizeof(MONITORINFOEXW)) {
        auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
        std::u16string name = u"\\\\.\\DISPLAY" + platform::Utf8ToUtf16(std::to_string(index));
        // The copy below writes no terminator, so the zeros set here end the string.
        std::memset(ex->szDevice, 0, sizeof(ex->szDevice));
        std::copy(name.begin(), name.end(), ex->szDevice);
    }
    return TRUE;
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
    if (info == nullptr) return FALSE;
    DWORD size = info->cbSize;
    // The wide version must not see the larger size, or it would write a UTF-16 name into the
    // narrow structure. With the plain size it fills just the common part; the caller's size is
    // put back whether the call succeeds or not.
    info->cbSize = sizeof(MONITORINFO);
    BOOL ok = GetMonitorInfoW(monitor, info);
    info->cbSize = size;
    if (ok && size >= sizeof(MONITORINFOEXA)) {
        auto* ex = reinterpret_cast<MONITORINFOEXA*>(info);
        std::snprintf(ex->szDevice, sizeof(ex->szDevice), "\\\\.\\DISPLAY%u",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(monitor)));
    }
    return ok;
}

// Right and bottom edges belong to the neighbour: with two 1920-wide displays side by side, x =
// 1919 is on the first and x = 1920 on the second. A point outside them all gives the first
// display, or null for MONITOR_DEFAULTTONULL.
HMONITOR MonitorFromPoint(POINT p, DWORD flags) {
    auto all = Displays();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const RECT& b = all[i].bounds;
        if (p.x >= b.left && p.x < b.right && p.y >= b.top && p.y < b.bottom) {
            return reinterpret_cast<HMONITOR>(i + 1);
        }
    }
    return flags == MONITOR_DEFAULTTONULL ? nullptr : reinterpret_cast<HMONITOR>(1);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
    RECT r;
    if (!GetWindowRect(window, &r))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : reinterpret_cast<HMONITOR>(1);
    // The centre of the window decides. A window from x = 1800 to 2200 has its centre at 2000 and
    // belongs to the second of two 1920-wide displays.
    return MonitorFromPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, flags);
}

// The index counts from 0 while the device name counts from 1, so index 0 is DISPLAY1. A program
// walks the displays until this returns FALSE. Asking for the monitors behind a named device also
// gives FALSE.
BOOL EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* info, DWORD) {
    auto all = Displays();
    if (device != nullptr || info == nullptr || index >= all.size()) return FALSE;
    DWORD cb = info->cb;
    std::memset(info, 0, sizeof(*info));
    info->cb = cb;
    std::u16string name = u"\\\\.\\DISPLAY" + platform::Utf8ToUtf16(std::to_string(index + 1));
    std::copy(name.begin(), name.end(), info->DeviceName);
    // DeviceString holds 128 characters, so cutting at 127 leaves the last one as the zero
    // terminator from the clearing above.
    std::u16string text = platform::Utf8ToUtf16(all[index].name).substr(0, 127);
    std::copy(text.begin(), text.end(), info->DeviceString);
    info->StateFlags =
        DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (index == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
    return TRUE;
}

BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, DISPLAY_DEVICEA* info, DWORD flags) {
    if (device != nullptr || info == nullptr) return FALSE;
    DISPLAY_DEVICEW w{};
    w.cb = sizeof(w);
    if (!EnumDisplayDevicesW(nullptr, index, &w, flags)) return FALSE;
    DWORD cb = info->cb;
    std::memset(info, 0, sizeof(*info));
    info->cb = cb;
    std::snprintf(info->DeviceName, sizeof(info->DeviceName), "%s", ToUtf8(w.DeviceName).c_str());
    std::snprintf(info->DeviceString, sizeof(info->DeviceString), "%s",
                  ToUtf8(w.DeviceString).c_str());
    info->StateFlags = w.StateFlags;
    return TRUE;
}

// Queries the current mode or walks the mode list by number, ending with FALSE. Current and
// registry settings get the same answer, taken from the display's bounds, because no mode change
// is ever stored.
BOOL EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* info) {
    auto all = Displays();
    int d = DisplayIndexOf(device);
    if (info == nullptr || d < 0 || static_cast<std::size_t>(d) >= all.size()) return FALSE;
    const Display& disp = all[static_cast<std::size_t>(d)];
    if (mode == ENUM_CURRENT_SETTINGS || mode == ENUM_REGISTRY_SETTINGS) {
        FillDevMode(info, disp.bounds.right - disp.bounds.left,
                    disp.bounds.bottom - disp.bounds.top, disp.refresh, disp.bounds.left,
                    disp.bounds.top);
        return TRUE;
    }
    auto modes = ModesOf(d);
    // When SDL lists no modes, mode 0 still answers with the current size and mode 1 fails, so a
    // program that enumerates finds exactly one mode.
    if (modes.empty() && mode == 0) {
        FillDevMode(info, disp.bounds.right - disp.bounds.left,
                    disp.bounds.bottom - disp.bounds.top, disp.refresh, disp.bounds.left,
                    disp.bounds.top);
        return TRUE;
    }
    if (mode >= modes.size()) return FALSE;
    const SDL_DisplayMode& m = modes[mode];
    // The position is the display's own and is the same for each of its modes.
    FillDevMode(info, m.w, m.h, m.refresh_rate > 0 ? m.refresh_rate : 60, disp.bounds.left,
                disp.bounds.top);
    return TRUE;
}

BOOL EnumDisplaySettingsA(LPCSTR device, DWORD mode, DEVMODEA* info) {
    if (info == nullptr) return FALSE;
    std::u16string name = FromAnsi(device);
    DEVMODEW w{};
    w.dmSize = sizeof(w);
    // A null device must stay null: DisplayIndexOf takes null as the first display, but an empty
    // string has no DISPLAY in it and would be refused.
    if (!EnumDisplaySettingsW(device ? name.c_str() : nullptr, mode, &w)) return FALSE;
    FillDevMode(info, static_cast<int>(w.dmPelsWidth), static_cast<int>(w.dmPelsHeight),
                static_cast<int>(w.dmDisplayFrequency), w.dmPosition.x, w.dmPosition.y);
    return TRUE;
}

// Never switches the display: it answers whether the request matches what the first display
// already shows. On a 1920 x 1080 desktop a request for 1280 x 720 gets DISP_CHANGE_BADMODE, and
// one that flags only 32 bits per pixel succeeds. Members whose bit in dmFields is clear are not
// compared, and a null mode, the request to go back to the default, succeeds at once.
LONG ChangeDisplaySettingsW(DEVMODEW* mode, DWORD) {
    if (mode == nullptr) return DISP_CHANGE_SUCCESSFUL;
    DEVMODEW now{};
    now.dmSize = sizeof(now);
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &now);
    bool same = (!(mode->dmFields & DM_PELSWIDTH) || mode->dmPelsWidth == now.dmPelsWidth) &&
                (!(mode->dmFields & DM_PELSHEIGHT) || mode->dmPelsHeight == now.dmPelsHeight) &&
                (!(mode->dmFields & DM_BITSPERPEL) || mode->dmBitsPerPel == 32);
    return same ? DISP_CHANGE_SUCCESSFUL : DISP_CHANGE_BADMODE;
}

LONG ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags) {
    if (mode == nullptr) return DISP_CHANGE_SUCCESSFUL;
    DEVMODEW w{};
    w.dmSize = sizeof(w);
    // Just the members the wide version compares are carried over, together with the bits that say
    // which of them count.
    w.dmFields = mode->dmFields;
    w.dmPelsWidth = mode->dmPelsWidth;
    w.dmPelsHeight = mode->dmPelsHeight;
    w.dmBitsPerPel = mode->dmBitsPerPel;
    return ChangeDisplaySettingsW(&w, flags);
}

// Returns the count after the change, so programs that loop until the value is below 0 or at least
// 0 come to an end.
int ShowCursor(BOOL show) {
    std::lock_guard lock(Lock());
    MiscState& m = Misc();
    m.cursorCount += show ? 1 : -1;
    ApplyCursorLocked();
    return m.cursorCount;
}

// Null is a valid argument and hides the cursor while leaving the display count alone. The
// previous handle is returned so that the caller can restore it.
HCURSOR SetCursor(HCURSOR cursor) {
    std::lock_guard lock(Lock());
    MiscState& m = Misc();
    HCURSOR old = m.cursor;
    m.cursor = cursor;
    ApplyCursorLocked();
    return old;
}

// Module and name are ignored and the same handle is returned each time. It is a number and not an
// address, so it must not be dereferenced; being non-zero, it passes a program's check for
// failure.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) {
    return kArrowCursor;
}
HCURSOR LoadCursorA(HINSTANCE, LPCSTR) {
    return kArrowCursor;
}
HICON LoadIconW(HINSTANCE, LPCWSTR) {
    return kAppIcon;
}
HICON LoadIconA(HINSTANCE, LPCSTR) {
    return kAppIcon;
}

BOOL ClipCursor(const RECT* rect) {
    HWND active = ActiveWindow();
    std::lock_guard lock(Lock());
    MiscState& m = Misc();
    m.clipped = rect != nullptr;
    // The rectangle is copied, so the caller's may go out of scope after the call.
    if (rect) m.clip = *rect;
    auto w = FindWindowLocked(active);
    if (w && w->sdl && IsVideoThread()) {
        if (rect) {
            // The program gives screen coordinates, SDL wants them relative to the window. With
            // the client area at (300, 200), a rectangle starting at (400, 250) becomes (100, 50);
            // width and height stay as they are.
            RECT c = ClientRectOnScreen(*w);
            SDL_Rect r{rect->left - c.left, rect->top - c.top, rect->right - rect->left,
                       rect->bottom - rect->top};
            SDL_SetWindowMouseRect(w->sdl, &r);
        } else {
            SDL_SetWindowMouseRect(w->sdl, nullptr);
        }
    }
    return TRUE;
}

// A null window is accepted and gets a device context of its own, while an unknown handle gives
// null. Each successful call adds a context that ReleaseDC has to remove.
HDC GetDC(HWND window) {
    {
        std::lock_guard lock(Lock());
        if (window != nullptr && !FindWindowLocked(window)) return nullptr;
    }
    gdi::DeviceContext dc;
    dc.window = window;
    return gdi::AddDc(dc);
}

int ReleaseDC(HWND, HDC dc) {
    gdi::DeviceContext c;
    // The entry is copied first because its window is still needed after RemoveDc has taken it out
    // of the table. Memory contexts are refused here, since they do not come from GetDC. The
    // window argument is not consulted.
    if (!gdi::FindDc(dc, &c) || c.memory || !gdi::RemoveDc(dc)) return 0;
    gdi::detail::WindowDcReleased(c.window);
    return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    if (paint == nullptr) return nullptr;
    std::memset(paint, 0, sizeof(*paint));
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) return nullptr;
        RECT c = ClientRectOnScreen(*w);
        // With no paint pending the rectangle is empty, though the caller still receives a device
        // context and may draw.
        paint->rcPaint = w->needsPaint ? w->invalid : RECT{0, 0, 0, 0};
        // The stored area may reach past the client area, for example after the window has shrunk,
        // so right and bottom are cut to the client size.
        if (paint->rcPaint.right > c.right - c.left) paint->rcPaint.right = c.right - c.left;
        if (paint->rcPaint.bottom > c.bottom - c.top) paint->rcPaint.bottom = c.bottom - c.top;
        // Cleared here and not in EndPaint, so that a request for painting made while the program
        // draws is kept for the next round.
        w->needsPaint = false;
    }
    paint->hdc = GetDC(window);
    return paint->hdc;
}

// Only the device context is given back; BeginPaint has already marked the window as painted.
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    if (paint == nullptr) return FALSE;
    ReleaseDC(window, paint->hdc);
    return TRUE;
}

// The return value says that the device context exists, not that pixels changed: a brush without a
// colour or a context without a surface draws nothing and still gives 1.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    if (dc == nullptr || rect == nullptr || !gdi::FindDc(dc, nullptr)) return 0;
    COLORREF color;
    gdi::Surface surface;
    if (gdi::detail::BrushColor(brush, &color) && gdi::DcSurface(dc, &surface)) {
        gdi::detail::FillSurface(surface, *rect, color);
    }
    return 1;
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    std::string body = ToUtf8(text), title = caption ? ToUtf8(caption) : "Error";
    struct Button {
        int id;
        const char* label;
    };
    std::vector<Button> buttons;
    // The type packs several choices: the lowest four bits select the buttons, the next four the
    // icon, and bits 8 to 11 the default button. MB_YESNO with the second button as default is
    // 0x104, giving set 4 and index 1, so IDNO.
    switch (type & 0xF) {
        case MB_OKCANCEL:
            buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
            break;
        case MB_ABORTRETRYIGNORE:
            buttons = {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
            break;
        case MB_YESNOCANCEL:
            buttons = {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
            break;
        case MB_YESNO:
            buttons = {{IDYES, "Yes"}, {IDNO, "No"}};
            break;
        case MB_RETRYCANCEL:
            buttons = {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
            break;
        case MB_CANCELTRYCONTINUE:
            buttons = {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "Try Again"}, {IDCONTINUE, "Continue"}};
            break;
        default:
            buttons = {{IDOK, "OK"}};
            break;
    }
    std::size_t def = (type >> 8) & 0xF;
    // A default beyond the last button falls back to the first, which also keeps the index valid
    // for the final return.
    if (def >= buttons.size()) def = 0;
    {
        // Recorded before anything is shown, so boxes answered without a display count too. The
        // lock ends with this block, as the box below may wait for the user for a long time.
        std::lock_guard lock(Lock());
        Misc().lastMessageBox = title + "\n" + body;
        ++Misc().messageBoxes;
    }
    const char* mode = std::getenv("VELK_MESSAGEBOX");
    // The box is shown only with a display, on the video thread, and unless VELK_MESSAGEBOX is set
    // to "stderr". Otherwise the text goes to standard error and the default button is the answer,
    // so an unattended run does not stop here.
    bool interactive =
        !(mode && std::strcmp(mode, "stderr") == 0) && DisplayPresent() && IsVideoThread();
    if (interactive) {
        std::vector<SDL_MessageBoxButtonData> data;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            Uint32 flags = 0;
            if (i == def) flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            if (buttons[i].id == IDCANCEL || buttons[i].id == IDNO)
                flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            // The Windows result code serves as SDL's button id, so the id SDL reports can be
            // returned without translation.
            data.push_back(SDL_MessageBoxButtonData{flags, buttons[i].id, buttons[i].label});
        }
        Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
        UINT icon = type & 0xF0;
        if (icon == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
        if (icon == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
        SDL_MessageBoxData box{
            flags,       nullptr, title.c_str(), body.c_str(), static_cast<int>(data.size()),
            data.data(), nullptr};
        int pressed = 0;
        if (SDL_ShowMessageBox(&box, &pressed) == 0) {
            // SDL gives -1 when the box is closed without a button. The last button then counts as
            // pressed: Cancel for Yes/No/Cancel, and OK where it is the only one.
            return pressed >= 0 ? pressed
                                : (buttons.size() > 1 ? buttons.back().id : buttons[0].id);
        }
    }
    // Also reached when SDL could not show the box, so the message is not lost.
    std::fprintf(stderr, "[%s] %s\n", title.c_str(), body.c_str());
    std::fflush(stderr);
    return buttons[def].id;
}

int MessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT type) {
    std::u16string t = FromAnsi(text), c = FromAnsi(caption);
    // A null caption is passed on as null, because the wide version replaces null, but not an
    // empty string, with "Error".
    return MessageBoxW(window, t.c_str(), caption ? c.c_str() : nullptr, type);
}

// Another thread is turned away while the clipboard is open. The thread that has it open may call
// again, which just replaces the owner window; opens are not counted, so one close is enough.
BOOL OpenClipboard(HWND owner) {
    std::lock_guard lock(Lock());
    MiscState& m = Misc();
    if (m.clipboardOpen && m.clipboardThread != CurrentThreadId()) {
        kernel32::SetLastError(5);
        return FALSE;
    }
    m.clipboardOpen = true;
    m.clipboardOwner = owner;
    m.clipboardThread = CurrentThreadId();
    return TRUE;
}

// Only the opening thread can close. The text and the blocks handed out stay, so handles from
// GetClipboardData remain valid until the clipboard is emptied.
BOOL CloseClipboard() {
    std::lock_guard lock(Lock());
    MiscState& m = Misc();
    if (!m.clipboardOpen || m.clipboardThread != CurrentThreadId()) return FALSE;
    m.clipboardOpen = false;
    return TRUE;
}

namespace {
// Must be called with Lock() held, as both fields have to be read together. Emptying, setting and
// reading all require that the calling thread has the clipboard open.
bool ClipboardHeld() {
    MiscState& m = Misc();
    return m.clipboardOpen && m.clipboardThread == CurrentThreadId();
}
// After this, all handles given to or received from the clipboard are dead. The list is cleared as
// well, so that the next emptying does not free them a second time.
void FreeClipboardBlocksLocked() {
    for (HGLOBAL b : Misc().clipboardBlocks) kernel32::GlobalFree(b);
    Misc().clipboardBlocks.clear();
}
}  // namespace

BOOL EmptyClipboard() {
    std::lock_guard lock(Lock());
    if (!ClipboardHeld()) return FALSE;
    FreeClipboardBlocksLocked();
    Misc().localClipboard.clear();
    if (EnsureVideo()) SDL_SetClipboardText("");
    return TRUE;
}

// The data must be a block from this layer's GlobalAlloc, since its header supplies the size. On
// success the clipboard owns the block and the caller must not free it; on a null result it still
// belongs to the caller.
HANDLE SetClipboardData(UINT format, HANDLE data) {
    std::lock_guard lock(Lock());
    if (!ClipboardHeld() || data == nullptr) return nullptr;
    std::u16string text;
    GlobalHeader* h = HeaderOf(data);
    if (h == nullptr) return nullptr;
    if (format == CF_UNICODETEXT) {
        auto* p = static_cast<const char16_t*>(data);
        // The text may lack a terminator, so the block size limits the search. It is halved to
        // count UTF-16 units: a block of 7 bytes holds at most 3.
        std::size_t n = 0, max = h->size / 2;
        while (n < max && p[n]) ++n;
        text.assign(p, n);
    } else if (format == CF_TEXT) {
        std::string s(static_cast<const char*>(data),
                      strnlen(static_cast<const char*>(data), h->size));
        text = FromAnsi(s.c_str());
    } else {
        return nullptr;
    }
    Misc().localClipboard = text;
    if (EnsureVideo()) SDL_SetClipboardText(ToUtf8(text.c_str()).c_str());
    // The clipboard owns the block now.
    Misc().clipboardBlocks.push_back(data);
    return data;
}

// Each call makes a new block that belongs to the clipboard and is freed by EmptyClipboard, so the
// caller copies the text and does not free the handle. No text at all gives null.
HANDLE GetClipboardData(UINT format) {
    std::lock_guard lock(Lock());
    if (!ClipboardHeld() || (format != CF_UNICODETEXT && format != CF_TEXT)) return nullptr;
    std::u16string text = Misc().localClipboard;
    // Text held by SDL takes precedence over the local copy, so something copied in another
    // program since then is what gets pasted.
    if (EnsureVideo() && SDL_HasClipboardText()) {
        char* utf8 = SDL_GetClipboardText();
        if (utf8) {
            text = platform::Utf8ToUtf16(utf8);
            SDL_free(utf8);
        }
    }
    if (text.empty()) return nullptr;
    HGLOBAL block;
    if (format == CF_UNICODETEXT) {
        // One more unit for the terminator: three characters take (3 + 1) * 2 = 8 bytes.
        block = kernel32::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
        if (block == nullptr) return nullptr;
        std::memcpy(block, text.c_str(), (text.size() + 1) * 2);
    } else {
        std::string ansi = ToAnsi(text);
        block = kernel32::GlobalAlloc(GMEM_MOVEABLE, ansi.size() + 1);
        if (block == nullptr) return nullptr;
        std::memcpy(block, ansi.c_str(), ansi.size() + 1);
    }
    Misc().clipboardBlocks.push_back(block);
    return block;
}

// Works without opening the clipboard, so a program can test for text first. Either text format is
// reported whenever there is text, because GetClipboardData converts to the one asked for.
BOOL IsClipboardFormatAvailable(UINT format) {
    if (format != CF_UNICODETEXT && format != CF_TEXT) return FALSE;
    std::lock_guard lock(Lock());
    if (EnsureVideo() && SDL_HasClipboardText()) return TRUE;
    return Misc().localClipboard.empty() ? FALSE : TRUE;
}

HACCEL CreateAcceleratorTableW(ACCEL*, int count) {
    if (count <= 0) return nullptr;
    // The handle is the address of a heap integer, which DestroyAcceleratorTable deletes; it must
    // be passed there as it was received, and once.
    return reinterpret_cast<HACCEL>(new int(count));
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    delete reinterpret_cast<int*>(table);
    return TRUE;
}

namespace {
const ModuleExports kExports("user32.dll",
                             {{"GetSystemMetrics", Export(&GetSystemMetrics)},
                              {"SystemParametersInfoW", Export(&SystemParametersInfoW)},
                              {"SystemParametersInfoA", Export(&SystemParametersInfoA)},
                              {"EnumDisplayMonitors", Export(&EnumDisplayMonitors)},
                              {"GetMonitorInfoW", Export(&GetMonitorInfoW)},
                              {"GetMonitorInfoA", Export(&GetMonitorInfoA)},
                              {"MonitorFromWindow", Export(&MonitorFromWindow)},
                              {"MonitorFromPoint", Export(&MonitorFromPoint)},
                              {"EnumDisplayDevicesW", Export(&EnumDisplayDevicesW)},
                              {"EnumDisplayDevicesA", Export(&EnumDisplayDevicesA)},
                              {"EnumDisplaySettingsW", Export(&EnumDisplaySettingsW)},
                              {"EnumDisplaySettingsA", Export(&EnumDisplaySettingsA)},
                              {"ChangeDisplaySettingsW", Export(&ChangeDisplaySettingsW)},
                              {"ChangeDisplaySettingsA", Export(&ChangeDisplaySettingsA)},
                              {"ShowCursor", Export(&ShowCursor)},
                              {"SetCursor", Export(&SetCursor)},
                              {"LoadCursorW", Export(&LoadCursorW)},
                              {"LoadCursorA", Export(&LoadCursorA)},
                              {"LoadIconW", Export(&LoadIconW)},
                              {"LoadIconA", Export(&LoadIconA)},
                              {"ClipCursor", Export(&ClipCursor)},
                              {"GetDC", Export(&GetDC)},
                              {"ReleaseDC", Export(&ReleaseDC)},
                              {"BeginPaint", Export(&BeginPaint)},
                              {"EndPaint", Export(&EndPaint)},
                              {"FillRect", Export(&FillRect)},
                              {"MessageBoxW", Export(&MessageBoxW)},
                              {"MessageBoxA", Export(&MessageBoxA)},
                              {"OpenClipboard", Export(&OpenClipboard)},
                              {"CloseClipboard", Export(&CloseClipboard)},
                              {"EmptyClipboard", Export(&EmptyClipboard)},
                              {"SetClipboardData", Export(&SetClipboardData)},
                              {"GetClipboardData", Export(&GetClipboardData)},
                              {"IsClipboardFormatAvailable", Export(&IsClipboardFormatAvailable)},
                              {"CreateAcceleratorTableW", Export(&CreateAcceleratorTableW)},
                              {"DestroyAcceleratorTable", Export(&DestroyAcceleratorTable)}});
}  // namespace

}  // namespace platform::user32

namespace platform::shell32 {

// An unknown window is silently ignored.
void DragAcceptFiles(HWND window, BOOL accept) {
    std::lock_guard lock(user32::detail::Lock());
    if (auto w = user32::detail::FindWindowLocked(window)) w->acceptFiles = accept != FALSE;
}

// Answers three questions: index 0xFFFFFFFF gives the number of files, a null buffer the length of
// one name without its terminator, and otherwise the name is copied. A buffer therefore needs the
// reported length plus one.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT length) {
    auto* list = reinterpret_cast<user32::detail::DropList*>(drop);
    if (list == nullptr || list->magic != 0x44524F50) return 0;
    if (index == 0xFFFFFFFF) return static_cast<UINT>(list->files.size());
    if (index >= list->files.size()) return 0;
    const std::u16string& f = list->files[index];
    if (buffer == nullptr) return static_cast<UINT>(f.size());
    // Needed before the subtraction below: the length is unsigned, and 0 - 1 would wrap to the
    // largest value.
    if (length == 0) return 0;
    // A short buffer gets a cut but terminated name: "a.png" with room for 4 becomes "a.p", and 3
    // is returned.
    UINT n = std::min<UINT>(static_cast<UINT>(f.size()), length - 1);
    std::copy_n(f.c_str(), n, buffer);
    buffer[n] = 0;
    return n;
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT length) {
    auto* list = reinterpret_cast<user32::detail::DropList*>(drop);
    if (list == nullptr || list->magic != 0x44524F50) return 0;
    if (index == 0xFFFFFFFF) return static_cast<UINT>(list->files.size());
    if (index >= list->files.size()) return 0;
    // Converted before any length is taken, since lengths here count ANSI bytes. A name with
    // multi-byte characters is longer than DragQueryFileW reports, so the two lengths cannot be
    // exchanged.
    std::string f = user32::detail::ToAnsi(list->files[index]);
    if (buffer == nullptr) return static_cast<UINT>(f.size());
    if (length == 0) return 0;
    UINT n = std::min<UINT>(static_cast<UINT>(f.size()), length - 1);
    std::memcpy(buffer, f.c_str(), n);
    buffer[n] = 0;
    return n;
}

// Ends the life of the list made by MakeDrop; the handle must not be used afterwards. Null is
// ignored.
void DragFinish(HDROP drop) {
    auto* list = reinterpret_cast<user32::detail::DropList*>(drop);
    if (list && list->magic == 0x44524F50) {
        list->magic = 0;
        delete list;
    }
}

namespace {
const ModuleExports kExports("shell32.dll", {{"DragAcceptFiles", Export(&DragAcceptFiles)},
                                             {"DragQueryFileW", Export(&DragQueryFileW)},
                                             {"DragQueryFileA", Export(&DragQueryFileA)},
                                             {"DragFinish", Export(&DragFinish)}});
}  // namespace

}  // namespace platform::shell32

namespace platform::kernel32 {

// Allocates header and data in one piece. The flags are stored, but only GMEM_ZEROINIT changes
// what happens: blocks asked for as movable stay where they are.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    using user32::detail::GlobalHeader;
    void* raw = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(GlobalHeader) + bytes)
                                        : std::malloc(sizeof(GlobalHeader) + bytes);
    if (raw == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* h = static_cast<GlobalHeader*>(raw);
    h->magic = user32::detail::kGlobalMagic;
    h->flags = flags;
    h->size = bytes;
    // One header further on is the first data byte. Even a request for 0 bytes yields a non-null
    // handle this way, and GlobalSize then gives 0.
    return h + 1;
}

// Follows the Windows convention: null means freed, and the handle itself comes back when it was
// refused. Freeing null succeeds and does nothing.
HGLOBAL GlobalFree(HGLOBAL block) {
    if (block == nullptr) return nullptr;
    auto* h = user32::detail::HeaderOf(block);
    if (h == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return block;
    }
    h->magic = 0;
    std::free(h);
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL block) {
    // Blocks never move, so locking only checks the handle and returns it. That is why the
    // clipboard code can copy straight into a new block without locking it.
    return user32::detail::HeaderOf(block) ? block : nullptr;
}

BOOL GlobalUnlock(HGLOBAL block) {
    // FALSE alone does not mean failure: a caller tells the two cases apart by the error code,
    // which is ERROR_SUCCESS for a valid block.
    SetLastError(user32::detail::HeaderOf(block) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    return FALSE;  // no lock count left
}

SIZE_T GlobalSize(HGLOBAL block) {
    auto* h = user32::detail::HeaderOf(block);
    return h ? h->size : 0;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    // Null names the program itself, which has no module record of its own.
    if (name == nullptr) return reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x400000));
    HMODULE module = LoadLibraryA(name);
    // The reference taken by the load is dropped at once, because the caller of GetModuleHandle
    // does not own one and will not free the module.
    if (module) FreeLibrary(module);
    return module;
}

HMODULE GetModuleHandleW(LPCWSTR name) {
    if (name == nullptr) return GetModuleHandleA(nullptr);
    return GetModuleHandleA(user32::detail::ToUtf8(name).c_str());
}

// Does not return. Leaving through std::exit runs exit handlers and the destructors of static
// objects, so those must cope with whatever state the program is in when it calls this.
void ExitProcess(UINT exitCode) {
    std::fflush(nullptr);
    std::exit(static_cast<int>(exitCode));
}

namespace {
const ModuleExports kExports("kernel32.dll", {{"GlobalAlloc", Export(&GlobalAlloc)},
                                              {"GlobalFree", Export(&GlobalFree)},
                                              {"GlobalLock", Export(&GlobalLock)},
                                              {"GlobalUnlock", Export(&GlobalUnlock)},
                                              {"GlobalSize", Export(&GlobalSize)},
                                              {"ExitProcess", Export(&ExitProcess)},
                                              {"GetModuleHandleA", Export(&GetModuleHandleA)},
                                              {"GetModuleHandleW", Export(&GetModuleHandleW)}});
}  // namespace

}  // namespace platform::kernel32

namespace platform::user32test {

// These functions let tests read the recorded state, each under the lock that the code changing it
// holds.
int CursorDisplayCount() {
    std::lock_guard lock(user32::detail::Lock());
    return user32::detail::Misc().cursorCount;
}

bool CursorShown() {
    std::lock_guard lock(user32::detail::Lock());
    return user32::detail::Misc().cursorShown;
}

// Title and text joined by a line break, in UTF-8; empty until the first message box.
std::string LastMessageBoxText() {
    std::lock_guard lock(user32::detail::Lock());
    return user32::detail::Misc().lastMessageBox;
}

int MessageBoxCount() {
    std::lock_guard lock(user32::detail::Lock());
    return user32::detail::Misc().messageBoxes;
}

bool ScreenSaverAllowed() {
    std::lock_guard lock(user32::detail::Lock());
    return user32::detail::Misc().screenSaver;
}

}  // namespace platform::user32test
