// user32 window classes and windows over SDL2: creation and destruction, styles, rectangles and
// frames, showing, activation.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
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

// Keeps records of window classes and windows behind one mutex and backs top-level windows with
// SDL windows. A call changes the record under the lock, SyncSdl carries the change to SDL if it
// runs on the video thread, and the messages go out after the lock is released, since a handler
// may call back in and the mutex is not recursive. The System functions work the other way,
// bringing changes made on the desktop into the record. A class must be registered before a window
// can be created, and the first EnsureVideo call fixes which thread may own SDL windows.
struct WindowState {
    std::mutex mutex;
    std::map<HWND, std::shared_ptr<Window>> windows;
    // The slot index is the class atom minus 0xC000, so slots are emptied on unregistration and
    // not erased; erasing one would shift the atoms of the classes behind it.
    std::vector<std::shared_ptr<WindowClass>> classes;
    // Handles run 0x10000, 0x10010, 0x10020 and so on and are not reused, so a stale handle finds
    // no record. The start also keeps them clear of the 0x10 that GetDesktopWindow returns.
    std::uintptr_t nextHandle = 0x10000;
    HWND active = nullptr;
    // Activate sets this together with active; SetFocus changes it alone, so the two can differ.
    HWND focus = nullptr;
};

WindowState& State() {
    static WindowState* state =
        new WindowState;  // lives to the end: windows may be looked up at exit
    return *state;
}

// Result of the single attempt to start SDL video. The thread is stored even when the attempt
// fails, which is why IsVideoThread tests ok as well.
struct VideoState {
    std::once_flag once;
    bool ok = false;
    DWORD thread = 0;
};

VideoState& Video() {
    static VideoState video;
    return video;
}

// Compares without regard to case for a to z only; other letters must match exactly. The final
// length test rejects a name that is just a prefix: "Edit" against "Edi" leaves the loop with n =
// 3, not 4.
bool SameClassName(const std::u16string& a, LPCWSTR b) {
    std::size_t n = 0;
    for (; b[n]; ++n) {
        if (n >= a.size()) return false;
        char16_t x = a[n], y = b[n];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return n == a.size();
}

// Win32 lets a class be named by a 16-bit atom passed in place of the string pointer, so a value
// below 0x10000 must not be dereferenced. Null falls in this range too.
bool IsAtom(const void* name) {
    return reinterpret_cast<std::uintptr_t>(name) < 0x10000;
}

// The caller holds the lock. An atom is matched by slot, so 0xC002 finds slot 2, while a string is
// compared with each name in turn. Emptied slots are skipped first, which makes the atom of an
// unregistered class find nothing until the slot is filled again.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name) {
    WindowState& s = State();
    for (std::size_t i = 0; i < s.classes.size(); ++i) {
        if (!s.classes[i]) continue;
        if (IsAtom(name) ? reinterpret_cast<std::uintptr_t>(name) == 0xC000 + i
                         : SameClassName(s.classes[i]->name, name)) {
            return s.classes[i];
        }
    }
    return nullptr;
}

int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

}  // namespace

std::mutex& Lock() {
    return State().mutex;
}
std::map<HWND, std::shared_ptr<Window>>& Windows() {
    return State().windows;
}

// The caller holds the lock. The shared pointer keeps the record readable after the lock is
// released, even if the window is destroyed meanwhile, but its fields may then change under the
// reader.
std::shared_ptr<Window> FindWindowLocked(HWND window) {
    auto& windows = State().windows;
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second;
}

// Takes the lock itself, so it must not be called with the lock held. Child windows have no SDL
// window and are passed over, as their sdlId is not set on creation.
std::shared_ptr<Window> FindWindowById(std::uint32_t sdlId) {
    std::lock_guard lock(Lock());
    for (auto& [handle, window] : State().windows) {
        if (window->sdl && window->sdlId == sdlId) return window;
    }
    return nullptr;
}

namespace {

bool PathExists(const std::string& path) {
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

// The socket a Wayland client would connect to, as its library finds it.
bool WaylandSocketPresent() {
    // This variable hands the client an already open connection, so there is no socket path to
    // look for.
    if (const char* socket = std::getenv("WAYLAND_SOCKET"); socket != nullptr && *socket != 0) {
        return true;
    }
    const char* display = std::getenv("WAYLAND_DISPLAY");
    // An empty WAYLAND_DISPLAY counts as unset. A name starting with a slash is used as a full
    // path; otherwise it is joined to the runtime directory, which must itself be absolute.
    const std::string name = display != nullptr && *display != 0 ? display : "wayland-0";
    if (name[0] == '/') return PathExists(name);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return false;
    return PathExists(std::string(runtime) + "/" + name);
}

bool DrmCardPresent() {
    DIR* dir = opendir("/dev/dri");
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        // Only the card nodes count. A machine may offer render nodes alone, and those cannot
        // drive a screen.
        if (std::strncmp(entry->d_name, "card", 4) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Whether a driver's display may be there, asked before SDL is let near it.
bool VideoDriverDisplayPresent(const std::string& driver) {
    if (driver == "x11") {
        const char* display = std::getenv("DISPLAY");
        return display != nullptr && *display != 0;
    }
    if (driver == "wayland") return WaylandSocketPresent();
    if (driver == "KMSDRM") return DrmCardPresent();
    return true;
}

// On success the video subsystem stays initialised, and StartVideo relies on that. After a failure
// the hint still names the failed driver until the next attempt overwrites it.
bool VideoDriverOpens(const std::string& driver) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, driver.c_str());
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// Starts SDL video on the driver the user named, else on the first one that opens quietly.
bool StartVideo() {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    // SDL reads the same variable itself, so a named driver is tried as it stands, without probing
    // and without a fallback to another.
    if (asked != nullptr && *asked != 0) return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    std::vector<std::string> drivers;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        if (const char* name = SDL_GetVideoDriver(i)) drivers.emplace_back(name);
    }
    const std::string chosen =
        ChooseVideoDriver(drivers, VideoDriverDisplayPresent, VideoDriverOpens);
    // A real driver was already opened while it was being chosen, and opening it again would add a
    // second reference to the subsystem. Only the fallback name comes back unopened and still
    // needs the call below.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return true;
    return VideoDriverOpens(chosen);
}

}  // namespace

// Starts video once for the process. The first caller's thread becomes the video thread for good,
// so that caller should be the thread that will create windows. A failed start is remembered and
// not tried again.
bool EnsureVideo() {
    VideoState& video = Video();
    std::call_once(video.once, [&] {
        // These hints are set before video starts because SDL reads some of them during
        // initialisation. Without this one SDL would catch SIGINT and SIGTERM and turn them into
        // quit events.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // Closing the last SDL window must not produce a quit event by itself; here the end of a
        // window is reported through its own messages.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        video.ok = StartVideo();
        // On X11 a window's surface is then a shared-memory image the server copies from, in
        // place of SDL's default: a texture of a GL renderer, which uploads and presents the
        // whole frame through GL at every show (Mesa's software rasteriser under Xvfb and on
        // machines without a GPU driver). Our frames are drawn on the CPU, so the shared image
        // is the cheapest way to the screen, and it copies only the rows a frame changed. A
        // user's SDL_FRAMEBUFFER_ACCELERATION still decides.
        const char* driver = video.ok ? SDL_GetCurrentVideoDriver() : nullptr;
        if (driver != nullptr && std::strcmp(driver, "x11") == 0)
            SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        video.thread = CurrentThreadId();
        if (video.ok) std::atexit([] { SDL_Quit(); });
    });
    return video.ok;
}

// Does not start video, so it is false on every thread until EnsureVideo has succeeded.
bool IsVideoThread() {
    VideoState& video = Video();
    return video.ok && video.thread == CurrentThreadId();
}

// Starts video as a side effect. The dummy and offscreen drivers open successfully but show
// nothing, so they count as no display.
bool DisplayPresent() {
    if (!EnsureVideo()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return false;
    return std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

// Works out how far the frame reaches beyond the client area on each side. SetWindowPos calls this
// with the window lock held, so the metric lookups must not take that lock. With a fixed frame of
// 3, a caption of 23 and a menu of 20, the top is 46 and the other sides are 3.
Insets FrameInsets(DWORD style, DWORD exStyle, bool menu) {
    Insets in;
    int edge = 0;
    // The widest frame wins, so the order of the tests matters: a captioned, resizable window has
    // all three style bits set and must get the sizing frame.
    if (style & WS_THICKFRAME) {
        edge = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    } else if (style & WS_DLGFRAME) {
        edge = GetSystemMetrics(SM_CXFIXEDFRAME);
    } else if (style & WS_BORDER) {
        edge = GetSystemMetrics(SM_CXBORDER);
    }
    if (exStyle & WS_EX_CLIENTEDGE) edge += 2;
    in.left = in.right = in.top = in.bottom = edge;
    // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME together, so both bits must be present; a
    // plain test for non-zero would give a caption to a window with just a border.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        in.caption = GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
        in.top += in.caption;
    }
    if (menu) in.top += GetSystemMetrics(SM_CYMENU);
    return in;
}

// The caller holds the lock. A minimised window has an empty client area at its top left corner,
// so its width and height come out as 0.
RECT ClientRectOnScreen(const Window& w) {
    if (w.minimized)
        return RECT{w.windowRect.left, w.windowRect.top, w.windowRect.left, w.windowRect.top};
    RECT r{w.windowRect.left + w.frame.left, w.windowRect.top + w.frame.top,
           w.windowRect.right - w.frame.right, w.windowRect.bottom - w.frame.bottom};
    // A window narrower than its own frame would give a negative width. With left 100, right 105
    // and edges of 4, the client runs from 104 to 101, and the right side is pulled back to 104.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

HWND ActiveWindow() {
    std::lock_guard lock(Lock());
    return State().active;
}

namespace {

// Brings the SDL window in line with the record (video thread only; other threads leave it).
void SyncSdl(Window& w, bool geometry, bool look, bool show) {
    if (w.sdl == nullptr || !IsVideoThread()) return;
    if (look) {
        SDL_SetWindowBordered(w.sdl,
                              (w.style & (WS_CAPTION | WS_THICKFRAME)) ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(w.sdl, (w.style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowAlwaysOnTop(w.sdl, (w.exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
    }
    // SDL places and sizes a window by its client area, so the frame is left out. A minimised
    // window is skipped because its empty client rectangle would shrink the SDL window to 1 by 1.
    if (geometry && !w.minimized) {
        RECT c = ClientRectOnScreen(w);
        SDL_SetWindowPosition(w.sdl, c.left, c.top);
        // SDL needs a size of at least one pixel, while the record may hold an empty client area.
        SDL_SetWindowSize(w.sdl, std::max(1, Width(c)), std::max(1, Height(c)));
    }
    if (show) {
        if (w.style & WS_VISIBLE) {
            SDL_ShowWindow(w.sdl);
        } else {
            SDL_HideWindow(w.sdl);
        }
    }
}

// Minimised is tested first because a window minimised from the maximised state has both flags
// set.
WPARAM SizeKind(const Window& w) {
    return w.minimized ? SIZE_MINIMIZED : w.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
}

// Sends WM_MOVE / WM_SIZE for a change of the client rectangle.
void NotifyGeometry(HWND handle, const RECT& oldClient, const RECT& newClient, WPARAM kind,
                    bool force) {
    if (force || oldClient.left != newClient.left || oldClient.top != newClient.top) {
        Send(handle, WM_MOVE, 0, MakeLParam(newClient.left, newClient.top));
    }
    if (force || Width(oldClient) != Width(newClient) || Height(oldClient) != Height(newClient)) {
        Send(handle, WM_SIZE, kind, MakeLParam(Width(newClient), Height(newClient)));
    }
}

RECT PrimaryWorkArea() {
    // These values stand if the query leaves the rectangle untouched.
    RECT r{0, 0, 1024, 768};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

// Maximised: the client area and caption fill the work area; the side frames lie outside it.
void MaximizeLocked(Window& w) {
    // The normal place is saved only from the normal state. Saving it from a maximised or
    // minimised window would overwrite the rectangle that a later restore goes back to.
    if (!w.maximized && !w.minimized) w.restoreRect = w.windowRect;
    RECT work = PrimaryWorkArea();
    w.windowRect = RECT{work.left - w.frame.left, work.top - (w.frame.top - w.frame.caption),
                        work.right + w.frame.right, work.bottom + w.frame.bottom};
    w.maximized = true;
    w.minimized = false;
    w.style = (w.style | WS_MAXIMIZE) & ~WS_MINIMIZE;
}

bool HandleValid(HWND window) {
    std::lock_guard lock(Lock());
    return FindWindowLocked(window) != nullptr;
}

}  // namespace

// Passing null deactivates the current window. The record is changed first and the messages follow
// without the lock, so a handler that asks for the active window already gets the new one.
// Activating the window that is active already sends nothing.
void Activate(HWND window, bool minimizedState) {
    HWND old;
    bool oldMinimized = false;
    {
        std::lock_guard lock(Lock());
        WindowState& s = State();
        if (window != nullptr && !FindWindowLocked(window)) return;
        old = s.active;
        if (old == window) return;
        // If the earlier active window no longer has a record, it is treated as none, so no
        // message goes to a dead handle and the new window gets WM_ACTIVATEAPP.
        if (auto w = FindWindowLocked(old)) {
            oldMinimized = w->minimized;
        } else {
            old = nullptr;
        }
        s.active = window;
        s.focus = window;
    }
    // The old window hears of its loss in full before the new one hears of its gain.
    // WM_ACTIVATEAPP is sent just when activity leaves or enters the program's windows: a switch
    // from one window to another sends none, while a switch from null to a window sends TRUE.
    if (old) {
        Send(old, WM_NCACTIVATE, FALSE, 0);
        // The low word carries the activation state and the high word whether the window is
        // minimised.
        Send(old, WM_ACTIVATE, static_cast<WPARAM>(MakeLParam(WA_INACTIVE, oldMinimized)),
             reinterpret_cast<LPARAM>(window));
        if (window == nullptr) Send(old, WM_ACTIVATEAPP, FALSE, 0);
        Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    }
    if (window) {
        if (old == nullptr) Send(window, WM_ACTIVATEAPP, TRUE, 0);
        Send(window, WM_NCACTIVATE, TRUE, 0);
        Send(window, WM_ACTIVATE, static_cast<WPARAM>(MakeLParam(WA_ACTIVE, minimizedState)),
             reinterpret_cast<LPARAM>(old));
        Send(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
}

// Takes the geometry SDL reports as the truth and rebuilds the window rectangle around it. A
// client area of 640 by 480 at 200, 150 with edges of 4 and a caption of 23 gives the window
// rectangle 196, 123, 844, 634.
void SystemMovedOrSized(HWND handle) {
    RECT oldClient, newClient;
    WPARAM kind;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(handle);
        if (!w || !w->sdl || w->minimized) return;
        int x, y, cw, ch;
        SDL_GetWindowPosition(w->sdl, &x, &y);
        SDL_GetWindowSize(w->sdl, &cw, &ch);
        oldClient = ClientRectOnScreen(*w);
        // A change that began in SetWindowPos is already in the record when SDL reports it.
        // Returning here keeps the window from being told of it twice.
        if (oldClient.left == x && oldClient.top == y && Width(oldClient) == cw &&
            Height(oldClient) == ch) {
            return;
        }
        w->windowRect = RECT{x - w->frame.left, y - w->frame.top, x + cw + w->frame.right,
                             y + ch + w->frame.bottom};
        newClient = ClientRectOnScreen(*w);
        // A mere move keeps the contents valid; a new size marks the whole client area for
        // painting.
        if (Width(oldClient) != cw || Height(oldClient) != ch) {
            w->needsPaint = true;
            w->invalid = RECT{0, 0, cw, ch};
        }
        kind = SizeKind(*w);
    }
    NotifyGeometry(handle, oldClient, newClient, kind, false);
}

void SystemMinimized(HWND handle, bool minimized) {
    RECT client;
    WPARAM kind;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(handle);
        // ShowWindow sets the flag before it asks SDL to minimise, so the report of its own
        // request ends here and sends no second WM_SIZE.
        if (!w || w->minimized == minimized) return;
        w->minimized = minimized;
        if (minimized) {
            w->style |= WS_MINIMIZE;
        } else {
            w->style &= ~WS_MINIMIZE;
            w->needsPaint = true;
        }
        // Read after the flag has changed: on the way back from minimised this gives the full
        // client area, where the old state would give an empty one.
        client = ClientRectOnScreen(*w);
        kind = SizeKind(*w);
    }
    if (minimized) {
        Send(handle, WM_SIZE, SIZE_MINIMIZED, 0);
        if (ActiveWindow() == handle) Activate(nullptr, false);
    } else {
        // Back from the minimised state to the state before it: maximised when it was.
        Send(handle, WM_SIZE, kind, MakeLParam(Width(client), Height(client)));
        Activate(handle, false);
    }
}

// Does nothing for a window already maximised in the record. Otherwise the rectangle is computed
// from the work area, not taken from SDL, and then pushed to SDL so that both agree.
void SystemMaximized(HWND handle) {
    RECT oldClient, newClient;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(handle);
        if (!w || w->maximized) return;
        oldClient = ClientRectOnScreen(*w);
        MaximizeLocked(*w);
        newClient = ClientRectOnScreen(*w);
        SyncSdl(*w, true, false, false);
        w->needsPaint = true;
    }
    NotifyGeometry(handle, oldClient, newClient, SIZE_MAXIMIZED, true);
}

// Null gives an empty string. The text is read up to its terminator.
std::string ToUtf8(LPCWSTR text) {
    std::string out;
    if (text) platform::Utf16ToUtf8(std::u16string_view(text), out);
    return out;
}

std::u16string FromUtf8(const char* text) {
    return text ? platform::Utf8ToUtf16(text) : std::u16string();
}

std::u16string FromAnsi(LPCSTR text) {
    if (text == nullptr) return {};
    // A length of -1 makes the count include the terminator: "abc" gives n = 4. The buffer is
    // sized for that, and the last step cuts it back to 3 so that the string's size matches its
    // text.
    int n = kernel32::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    kernel32::MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

// Converts up to the first null character, since the text is passed as a terminated string. As in
// FromAnsi, the returned count includes the terminator, which is cut off at the end.
std::string ToAnsi(const std::u16string& text) {
    int n =
        kernel32::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    kernel32::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(n - 1));
    return out;
}

}  // namespace detail

using namespace detail;

// The name must be a real string here, not an atom, and must not match a registered one in any
// case of its letters. The name is copied into the class, so the caller's buffer may go away
// afterwards; RegisterClassExA depends on this.
ATOM RegisterClassExW(const WNDCLASSEXW* c) {
    if (c == nullptr || c->lpszClassName == nullptr || c->lpfnWndProc == nullptr ||
        IsAtom(c->lpszClassName)) {
        kernel32::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(Lock());
    if (FindClassLocked(c->lpszClassName)) {
        kernel32::SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    auto wc = std::make_shared<WindowClass>();
    wc->name = c->lpszClassName;
    wc->style = c->style;
    wc->proc = c->lpfnWndProc;
    wc->instance = c->hInstance;
    wc->icon = c->hIcon;
    wc->cursor = c->hCursor;
    wc->background = c->hbrBackground;
    auto& classes = State().classes;
    // An emptied slot is filled before the list grows, so an atom can come to mean another class:
    // after the class at 0xC001 is unregistered, the next one registered may get 0xC001.
    for (std::size_t i = 0; i < classes.size(); ++i) {
        if (!classes[i]) {
            classes[i] = wc;
            return static_cast<ATOM>(0xC000 + i);
        }
    }
    classes.push_back(wc);
    return static_cast<ATOM>(0xC000 + classes.size() - 1);
}

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
    if (c == nullptr || c->lpszClassName == nullptr) {
        kernel32::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name = FromAnsi(c->lpszClassName);
    WNDCLASSEXW w{};
    w.cbSize = sizeof(w);
    w.style = c->style;
    w.lpfnWndProc = c->lpfnWndProc;
    w.hInstance = c->hInstance;
    w.hIcon = c->hIcon;
    w.hCursor = c->hCursor;
    w.hbrBackground = c->hbrBackground;
    w.lpszClassName = name.c_str();
    return RegisterClassExW(&w);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    if (className == nullptr) return FALSE;
    std::lock_guard lock(Lock());
    auto wc = FindClassLocked(className);
    if (!wc) {
        kernel32::SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
        return FALSE;
    }
    // A class stays while a window still uses it. The check and the removal happen under one lock,
    // so no window can enter the map between them.
    for (auto& [handle, window] : State().windows) {
        if (window->windowClass == wc) {
            kernel32::SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
    }
    for (auto& c : State().classes) {
        if (c == wc) c.reset();
    }
    return TRUE;
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    if (className == nullptr) return FALSE;
    return UnregisterClassW(FromAnsi(className).c_str(), instance);
}

// Checks the class and parent, fills the record, creates the SDL window for a top-level window,
// publishes the handle, and then sends the creation messages. Showing comes last, through
// ShowWindow. The result is null if a check fails, the procedure refuses, or the window is gone by
// the end of the creation messages.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    auto w = std::make_shared<Window>();
    {
        std::lock_guard lock(Lock());
        // The shared pointer keeps the class object alive after the lock is released.
        w->windowClass = className ? FindClassLocked(className) : nullptr;
    }
    if (!w->windowClass) {
        kernel32::SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    if (child && !HandleValid(parent)) {
        kernel32::SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
        return nullptr;
    }
    // A default x decides for both coordinates and a default width for both sizes; the y and
    // height passed with them are ignored.
    if (x == CW_USEDEFAULT) x = y = 100;
    if (width == CW_USEDEFAULT) {
        width = 640;
        height = 480;
    }
    w->proc = w->windowClass->proc;
    // The state bits are held back so that ShowWindow sees a real change at the end. If WS_VISIBLE
    // were stored now, it would find the window visible already and send no WM_SHOWWINDOW.
    w->style = style & ~(WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE);
    w->exStyle = exStyle;
    w->title = title ? title : u"";
    w->threadId = CurrentThreadId();
    w->parent = parent;
    w->menu = child ? nullptr : menu;
    w->instance = instance;
    w->windowRect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    w->frame = FrameInsets(w->style, exStyle, w->menu != nullptr);
    w->acceptFiles = (exStyle & WS_EX_ACCEPTFILES) != 0;
    w->needsPaint = true;
    // Children live in the record alone. A top-level window needs the thread that started video,
    // so creating one on another thread fails.
    if (!child) {
        if (!EnsureVideo() || !IsVideoThread()) {
            kernel32::SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        RECT c = ClientRectOnScreen(*w);
        // Created hidden, so nothing appears before the procedure has handled its creation
        // messages.
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
        if (!(style & (WS_CAPTION | WS_THICKFRAME))) flags |= SDL_WINDOW_BORDERLESS;
        if (exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        w->sdl =
            SDL_CreateWindow(ToUtf8(w->title.c_str()).c_str(), c.left, c.top,
                             std::max(1, c.right - c.left), std::max(1, c.bottom - c.top), flags);
        if (w->sdl == nullptr) {
            kernel32::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        w->sdlId = SDL_GetWindowID(w->sdl);
    }
    {
        // The handle enters the map only after the SDL window exists, so the failure returns above
        // leave no record behind.
        std::lock_guard lock(Lock());
        WindowState& s = State();
        w->handle = reinterpret_cast<HWND>(s.nextHandle);
        s.nextHandle += 0x10;
        s.windows[w->handle] = w;
    }
    HWND handle = w->handle;
    // The field order is fixed by the structure: height comes before width and y before x. The
    // style is the one the caller passed, including the state bits held back from the record.
    CREATESTRUCTW cs{
        param, instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        title, className, exStyle};
    // A zero from WM_NCCREATE or -1 from WM_CREATE refuses the window. It is then taken down the
    // normal way, so the procedure still receives the destruction messages. The error is set
    // afterwards so that the teardown cannot overwrite it.
    if (!Send(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        Send(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(handle);
        kernel32::SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
        return nullptr;
    }
    // A handler may have destroyed the window during creation. The local pointer keeps the record
    // readable, but the handle must not be returned.
    if (!IsWindow(handle)) return nullptr;
    RECT client;
    {
        std::lock_guard lock(Lock());
        // Read again at this point because the creation handlers may have moved or resized the
        // window.
        client = ClientRectOnScreen(*w);
    }
    Send(handle, WM_SIZE, SIZE_RESTORED, MakeLParam(Width(client), Height(client)));
    Send(handle, WM_MOVE, 0, MakeLParam(client.left, client.top));
    // Maximising also makes the window visible, so WS_VISIBLE needs no step of its own in that
    // case.
    if (style & WS_MAXIMIZE) {
        ShowWindow(handle, SW_MAXIMIZE);
    } else if (style & WS_VISIBLE) {
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    // Both strings must outlive the call below, which receives pointers into them. A null class
    // name is passed on as null so that it fails there, while a null title becomes an empty one.
    std::u16string cls = FromAnsi(className), text = FromAnsi(title);
    return CreateWindowExW(exStyle, className ? cls.c_str() : nullptr, text.c_str(), style, x, y,
                           width, height, parent, menu, instance, param);
}

// Allowed only on the thread that created the window. The record stays in the map until the last
// message is sent, so handlers can still query the window while it goes down.
BOOL DestroyWindow(HWND handle) {
    std::shared_ptr<Window> w;
    std::vector<HWND> children;
    {
        std::lock_guard lock(Lock());
        w = FindWindowLocked(handle);
        if (!w) {
            kernel32::SetLastError(1400);
            return FALSE;
        }
        if (w->threadId != CurrentThreadId()) {
            kernel32::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A handler may destroy the same window again while this call is running. The flag makes
        // that inner call return at once, without repeating the messages.
        if (w->destroying) return TRUE;
        w->destroying = true;
        // Handles are gathered first, since destroying a child removes it from this map and takes
        // the same lock. Windows that merely name this one as parent without WS_CHILD are left
        // alone.
        for (auto& [h, other] : State().windows) {
            if (other->parent == handle && (other->style & WS_CHILD)) children.push_back(h);
        }
    }
    // Done while the handle is still valid, so the window receives its deactivation messages
    // before WM_DESTROY.
    if (ActiveWindow() == handle) Activate(nullptr, false);
    {
        std::lock_guard lock(Lock());
        w->style &= ~WS_VISIBLE;
        SyncSdl(*w, false, false, true);
    }
    // The parent hears WM_DESTROY before its children are destroyed and WM_NCDESTROY after them,
    // so at the last message the children gathered above have been dealt with.
    Send(handle, WM_DESTROY, 0, 0);
    for (HWND child : children) DestroyWindow(child);
    Send(handle, WM_NCDESTROY, 0, 0);
    {
        std::lock_guard lock(Lock());
        State().windows.erase(handle);
        if (State().focus == handle) State().focus = nullptr;
    }
    // Clears what is still waiting for this handle, so no posted message or timer outlives the
    // window. The queue's mutex is taken after the window lock has been released, so the two are
    // not held together here.
    if (auto q = QueueOf(w->threadId)) {
        std::lock_guard lock(q->mutex);
        std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == handle; });
        std::erase_if(q->timers, [&](const Timer& t) { return t.window == handle; });
    }
    // GDI is told while the SDL window still exists; the SDL window goes last.
    gdi::detail::WindowDestroyed(handle);
    if (w->sdl) {
        SDL_DestroyWindow(w->sdl);
        w->sdl = nullptr;
    }
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return HandleValid(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    return w && (w->style & WS_VISIBLE) ? TRUE : FALSE;
}

BOOL IsIconic(HWND window) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    return w && w->minimized ? TRUE : FALSE;
}

// Stays TRUE for a window minimised from the maximised state, because that flag is kept to decide
// how it comes back.
BOOL IsZoomed(HWND window) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    return w && w->maximized ? TRUE : FALSE;
}

HWND FindWindowW(LPCWSTR, LPCWSTR) {
    kernel32::SetLastError(ERROR_SUCCESS);
    return nullptr;
}

HWND FindWindowA(LPCSTR, LPCSTR) {
    kernel32::SetLastError(ERROR_SUCCESS);
    return nullptr;
}

// The record takes the new title from any thread, but the SDL title changes only when the caller
// is on the video thread. Null sets an empty title.
BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w) {
        kernel32::SetLastError(1400);
        return FALSE;
    }
    w->title = text ? text : u"";
    if (w->sdl && IsVideoThread()) SDL_SetWindowTitle(w->sdl, ToUtf8(w->title.c_str()).c_str());
    return TRUE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    return SetWindowTextW(window, FromAnsi(text).c_str());
}

int GetWindowTextW(HWND window, LPWSTR buffer, int length) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w || buffer == nullptr || length <= 0) return 0;
    // One place is kept for the terminator. The title "Hello" with a length of 4 gives "Hel" and
    // returns 3; a length of 1 gives an empty string and returns 0.
    int n = std::min(static_cast<int>(w->title.size()), length - 1);
    std::copy_n(w->title.c_str(), n, buffer);
    buffer[n] = 0;
    return n;
}

// A result of 0 can be a stored value as well as a failure. The last error is set on failure and
// not cleared on success, so a caller who must tell them apart clears it beforehand.
LONG_PTR GetWindowLongPtrW(HWND window, int index) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w) {
        kernel32::SetLastError(1400);
        return 0;
    }
    switch (index) {
        case GWL_STYLE:
            return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG_PTR>(w->exStyle);
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_ID:
            return reinterpret_cast<LONG_PTR>(w->menu);
        default:
            kernel32::SetLastError(1413);
            return 0;  // ERROR_INVALID_INDEX
    }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w) {
        kernel32::SetLastError(1400);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
        case GWL_STYLE: {
            old = static_cast<LONG_PTR>(w->style);
            // These two bits mirror the minimized and maximized fields. A style written from
            // outside must not change them, or the bits and the fields would disagree.
            DWORD keep = w->style & (WS_MINIMIZE | WS_MAXIMIZE);
            bool wasVisible = (w->style & WS_VISIBLE) != 0;
            w->style = (static_cast<DWORD>(value) & ~(WS_MINIMIZE | WS_MAXIMIZE)) | keep;
            // Shows or hides the SDL window if WS_VISIBLE changed, but sends no WM_SHOWWINDOW. The
            // stored frame insets also stay as they were until SetWindowPos computes them anew.
            SyncSdl(*w, false, true, wasVisible != ((w->style & WS_VISIBLE) != 0));
            break;
        }
        case GWL_EXSTYLE:
            old = static_cast<LONG_PTR>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            // Setting the bit turns file dropping on; clearing it leaves an acceptance already in
            // place.
            w->acceptFiles = (w->exStyle & WS_EX_ACCEPTFILES) != 0 || w->acceptFiles;
            SyncSdl(*w, false, true, false);
            break;
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            // A zero is ignored, so the window keeps a procedure to call; the old one is returned
            // either way.
            if (value) w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(value);
            break;
        default:
            kernel32::SetLastError(1413);
            return 0;
    }
    // Cleared on success so that an old value of 0 can be told from a failure.
    kernel32::SetLastError(ERROR_SUCCESS);
    return old;
}

LONG GetWindowLongW(HWND window, int index) {
    return static_cast<LONG>(GetWindowLongPtrW(window, index));
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
    LONG_PTR v = value;
    // Style bits must widen without the sign. WS_POPUP is 0x80000000, negative as a LONG, and
    // plain widening would fill the upper half with ones. Other indices keep the sign extension.
    if (index == GWL_STYLE || index == GWL_EXSTYLE)
        v = static_cast<LONG_PTR>(static_cast<DWORD>(value));
    return static_cast<LONG>(SetWindowLongPtrW(window, index, v));
}

// Changes the class record, which all windows of the class share, and not just the window given.
// An unsupported index returns 0 with the error set.
ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w) {
        kernel32::SetLastError(1400);
        return 0;
    }
    ULONG_PTR old = 0;
    if (index == GCL_HICON) {
        old = reinterpret_cast<ULONG_PTR>(w->windowClass->icon);
        w->windowClass->icon = reinterpret_cast<HICON>(value);
    } else if (index == GCL_HCURSOR) {
        old = reinterpret_cast<ULONG_PTR>(w->windowClass->cursor);
        w->windowClass->cursor = reinterpret_cast<HCURSOR>(value);
    } else {
        kernel32::SetLastError(1413);
    }
    return old;
}

DWORD SetClassLongW(HWND window, int index, LONG value) {
    return static_cast<DWORD>(SetClassLongPtrW(window, index, value));
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w) return 0;
    if (processId) *processId = static_cast<DWORD>(getpid());
    return w->threadId;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w || rect == nullptr) {
        kernel32::SetLastError(1400);
        return FALSE;
    }
    *rect = w->windowRect;
    return TRUE;
}

// The rectangle starts at 0, 0, so right and bottom are the client width and height. A minimised
// window gives 0 by 0.
BOOL GetClientRect(HWND window, RECT* rect) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w || rect == nullptr) {
        kernel32::SetLastError(1400);
        return FALSE;
    }
    RECT c = ClientRectOnScreen(*w);
    *rect = RECT{0, 0, Width(c), Height(c)};
    return TRUE;
}

// Adds the screen position of the client area's corner: with the client at 104, 127 the point 10,
// 10 becomes 114, 137. ScreenToClient subtracts the same corner.
BOOL ClientToScreen(HWND window, POINT* point) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w || point == nullptr) return FALSE;
    RECT c = ClientRectOnScreen(*w);
    point->x += c.left;
    point->y += c.top;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w || point == nullptr) return FALSE;
    RECT c = ClientRectOnScreen(*w);
    point->x -= c.left;
    point->y -= c.top;
    return TRUE;
}

// Turns a wanted client rectangle into the window rectangle, the reverse of ClientRectOnScreen,
// and uses the same insets so that the two agree. With edges of 4 and a caption of 23, 0, 0, 640,
// 480 becomes -4, -27, 644, 484.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (rect == nullptr) return FALSE;
    Insets in = FrameInsets(style, exStyle, menu != FALSE);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

// Gathers the whole change under the lock, then reports it in a fixed order: geometry, visibility,
// activation. Hiding the active window ends by leaving no window active.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    RECT oldClient, newClient;
    WPARAM kind;
    bool showChange = false, show = false, activate = false;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) {
            kernel32::SetLastError(1400);
            return FALSE;
        }
        oldClient = ClientRectOnScreen(*w);
        RECT r = w->windowRect;
        if (!(flags & SWP_NOMOVE)) {
            // Moving shifts the whole rectangle and keeps its size. The size step below measures
            // from the new corner, so the two work alone or together.
            r = RECT{x, y, x + Width(r), y + Height(r)};
        }
        if (!(flags & SWP_NOSIZE)) {
            r.right = r.left + std::max(0, width);
            r.bottom = r.top + std::max(0, height);
        }
        if (!(flags & SWP_NOZORDER)) {
            // Among the special values of insertAfter, only these two change the record; other
            // values leave the topmost style as it is.
            if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
            if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
        }
        bool moved = r.left != w->windowRect.left || r.top != w->windowRect.top ||
                     r.right != w->windowRect.right || r.bottom != w->windowRect.bottom;
        if (moved && (w->minimized || w->maximized)) {
            // Placing a maximised window explicitly leaves the maximised state, as dragging does.
            if (w->maximized && !w->minimized) {
                w->maximized = false;
                w->style &= ~WS_MAXIMIZE;
            }
        }
        // A minimised window keeps its rectangle, so a position or size passed meanwhile is
        // dropped, not stored for later.
        if (!w->minimized) w->windowRect = r;
        // Computed on every call, so a style changed earlier by SetWindowLongPtrW takes effect
        // here, and the client area can change even when the window rectangle does not.
        w->frame = FrameInsets(w->style, w->exStyle, w->menu != nullptr);
        if (flags & SWP_SHOWWINDOW && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            showChange = show = true;
        }
        if (flags & SWP_HIDEWINDOW && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            showChange = true;
        }
        newClient = ClientRectOnScreen(*w);
        if (Width(newClient) != Width(oldClient) || Height(newClient) != Height(oldClient) ||
            (flags & SWP_FRAMECHANGED) || show) {
            w->needsPaint = true;
            w->invalid = RECT{0, 0, Width(newClient), Height(newClient)};
        }
        // The look is refreshed unless SWP_NOZORDER is given without SWP_FRAMECHANGED. With
        // neither flag the topmost style may have changed, and with SWP_FRAMECHANGED the border
        // may have.
        SyncSdl(*w, true, (flags & (SWP_FRAMECHANGED | SWP_NOZORDER)) != SWP_NOZORDER, showChange);
        kind = SizeKind(*w);
        activate = !(flags & SWP_NOACTIVATE) && (w->style & WS_VISIBLE) && !(w->style & WS_CHILD);
    }
    NotifyGeometry(window, oldClient, newClient, kind, false);
    if (showChange) Send(window, WM_SHOWWINDOW, show, 0);
    if (activate) Activate(window, IsIconic(window) != FALSE);
    if (showChange && !show && ActiveWindow() == window) Activate(nullptr, false);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Returns whether the window was visible before, not whether the call succeeded. The switch only
// changes the record and notes what to do; messages and activation follow once the lock is
// released.
BOOL ShowWindow(HWND window, int command) {
    bool wasVisible, activate = false, deactivate = false, minimizedNow = false;
    RECT oldClient, newClient;
    WPARAM kind;
    bool geometry = false;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) {
            kernel32::SetLastError(1400);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        oldClient = ClientRectOnScreen(*w);
        // Child windows are shown without being activated.
        bool top = !(w->style & WS_CHILD);
        switch (command) {
            case SW_HIDE:
                w->style &= ~WS_VISIBLE;
                deactivate = true;
                break;
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
            case SW_SHOWMINNOACTIVE:
                w->style |= WS_VISIBLE;
                if (!w->minimized) {
                    // A maximised window keeps the normal rectangle saved when it was maximised;
                    // its present rectangle is not the place to return to.
                    if (!w->maximized) w->restoreRect = w->windowRect;
                    w->minimized = true;
                    w->style |= WS_MINIMIZE;
                    if (w->sdl && IsVideoThread()) SDL_MinimizeWindow(w->sdl);
                    geometry = true;
                }
                if (command == SW_SHOWMINIMIZED) {
                    activate = top;
                } else {
                    deactivate = true;
                }
                break;
            case SW_MAXIMIZE:
                w->style |= WS_VISIBLE;
                // A window minimised from the maximised state still has the maximised flag, so the
                // minimised state must be tested as well or it would stay minimised.
                if (!w->maximized || w->minimized) {
                    MaximizeLocked(*w);
                    geometry = true;
                }
                activate = top;
                break;
            case SW_RESTORE:
            case SW_SHOWNORMAL:
            case 10:  // SW_SHOWDEFAULT
                w->style |= WS_VISIBLE;
                // Command 10 brings back a minimised window but leaves a maximised one that is on
                // show as it is, where the other two commands return it to its normal place.
                if (w->minimized || (w->maximized && command != 10)) {
                    // A window minimised from the maximised state comes back maximised, as the
                    // system restores it; only a maximised window that is shown goes back to its
                    // normal place.
                    const bool fromMinimized = w->minimized;
                    w->minimized = false;
                    w->style &= ~WS_MINIMIZE;
                    if (!fromMinimized) {
                        w->maximized = false;
                        w->style &= ~WS_MAXIMIZE;
                        w->windowRect = w->restoreRect;
                    }
                    if (w->sdl && IsVideoThread()) {
                        SDL_RestoreWindow(w->sdl);
                        // The record says the window comes back maximised, so SDL is asked for
                        // that state after the restore.
                        if (w->maximized) SDL_MaximizeWindow(w->sdl);
                    }
                    geometry = true;
                }
                activate = top;
                break;
            case SW_SHOWNOACTIVATE:
            case SW_SHOWNA:
                w->style |= WS_VISIBLE;
                break;
            default:  // SW_SHOW and anything else
                w->style |= WS_VISIBLE;
                activate = top;
                break;
        }
        // A window that becomes visible needs its whole client area painted, whatever was marked
        // before.
        if ((w->style & WS_VISIBLE) && !wasVisible) {
            w->needsPaint = true;
            RECT c = ClientRectOnScreen(*w);
            w->invalid = RECT{0, 0, Width(c), Height(c)};
        }
        minimizedNow = w->minimized;
        newClient = ClientRectOnScreen(*w);
        SyncSdl(*w, geometry, false, ((w->style & WS_VISIBLE) != 0) != wasVisible);
        kind = SizeKind(*w);
    }
    bool visible = IsWindowVisible(window) != FALSE;
    if (visible != wasVisible) Send(window, WM_SHOWWINDOW, visible, 0);
    if (geometry) {
        if (minimizedNow) {
            Send(window, WM_SIZE, SIZE_MINIMIZED, 0);
        } else {
            // Forced, so that both messages go out after a change of state even if the client
            // rectangle came out the same.
            NotifyGeometry(window, oldClient, newClient, kind, true);
        }
    }
    if (activate) {
        if (ActiveWindow() == window && geometry) {
            // A change of the minimised state of the active window is reported as a new activation.
            Send(window, WM_ACTIVATE, static_cast<WPARAM>(MakeLParam(WA_ACTIVE, minimizedNow)), 0);
        } else {
            Activate(window, minimizedNow);
        }
    } else if (deactivate && ActiveWindow() == window) {
        Activate(nullptr, false);
    }
    return wasVisible ? TRUE : FALSE;
}

// Sends WM_PAINT directly when the window is visible, has something to paint and belongs to this
// thread. From another thread the mark simply stays set for the owner.
BOOL UpdateWindow(HWND window) {
    bool paint;
    {
        std::lock_guard lock(Lock());
        auto w = FindWindowLocked(window);
        if (!w) return FALSE;
        paint = w->needsPaint && (w->style & WS_VISIBLE) && w->threadId == CurrentThreadId();
    }
    if (paint) Send(window, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT* rect, BOOL) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w) return FALSE;
    RECT c = ClientRectOnScreen(*w);
    RECT r = rect ? *rect : RECT{0, 0, Width(c), Height(c)};
    // Only one rectangle is kept, so a further one widens it to enclose both: 0, 0, 10, 10 joined
    // with 50, 50, 60, 60 gives 0, 0, 60, 60, including the area between. Without a pending paint
    // the old rectangle is stale and is replaced.
    if (w->needsPaint) {
        w->invalid =
            RECT{std::min(w->invalid.left, r.left), std::min(w->invalid.top, r.top),
                 std::max(w->invalid.right, r.right), std::max(w->invalid.bottom, r.bottom)};
    } else {
        w->invalid = r;
    }
    w->needsPaint = true;
    // The owner may be asleep waiting for messages, and the paint mark is not a posted message, so
    // it has to be woken to notice it.
    if (auto q = QueueOf(w->threadId)) q->wake.notify_all();
    return TRUE;
}

// The rectangle is ignored: validating a part clears the whole pending paint.
BOOL ValidateRect(HWND window, const RECT*) {
    std::lock_guard lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w) return FALSE;
    w->needsPaint = false;
    return TRUE;
}

// There is no separate foreground record; this and GetActiveWindow answer alike, and on every
// thread.
HWND GetForegroundWindow() {
    return ActiveWindow();
}
HWND GetActiveWindow() {
    return ActiveWindow();
}

HWND GetFocus() {
    std::lock_guard lock(Lock());
    return State().focus;
}

BOOL SetForegroundWindow(HWND window) {
    if (!IsWindow(window)) return FALSE;
    Activate(window, IsIconic(window) != FALSE);
    if (IsVideoThread()) {
        std::lock_guard lock(Lock());
        // Looked up again because the activation messages may have led a handler to hide or
        // destroy the window. Raising is left to the video thread, while activation works from
        // others too.
        if (auto w = FindWindowLocked(window); w && w->sdl && (w->style & WS_VISIBLE)) {
            SDL_RaiseWindow(w->sdl);
        }
    }
    return TRUE;
}

HWND SetActiveWindow(HWND window) {
    HWND old = ActiveWindow();
    if (!IsWindow(window)) return nullptr;
    Activate(window, IsIconic(window) != FALSE);
    return old;
}

// Changes the record without sending WM_SETFOCUS or WM_KILLFOCUS. Null clears the focus; an
// unknown handle leaves it alone, and the return value is then the window that still has it.
HWND SetFocus(HWND window) {
    std::lock_guard lock(Lock());
    HWND old = State().focus;
    if (window == nullptr || FindWindowLocked(window)) State().focus = window;
    return old;
}

// A hidden window is accepted with TRUE but not activated.
BOOL BringWindowToTop(HWND window) {
    if (!IsWindow(window)) return FALSE;
    if (IsWindowVisible(window)) Activate(window, IsIconic(window) != FALSE);
    return TRUE;
}

// The active and focus records are shared by all threads already, so there is no state to join.
BOOL AttachThreadInput(DWORD, DWORD, BOOL) {
    return TRUE;
}

// A fixed value below the first window handle, so it cannot clash with one. It has no record, so
// IsWindow answers FALSE for it.
HWND GetDesktopWindow() {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10));
}

BOOL WINNLSEnableIME(HWND window, BOOL enable) {
    std::unique_lock lock(Lock());
    auto w = FindWindowLocked(window);
    if (!w) return FALSE;
    BOOL old = w->imeEnabled ? TRUE : FALSE;
    w->imeEnabled = enable != FALSE;
    // Released before ImeClose, which is given the handle and could not look the window up through
    // this lock while it is held here.
    lock.unlock();
    if (!enable) ImeClose(window);
    return old;
}

namespace {
// Lists each function under the name a caller asks for. The A and W forms are separate entries,
// and a function added above needs its own line here to be found by name.
const ModuleExports kExports("user32.dll",
                             {{"RegisterClassExW", Export(&RegisterClassExW)},
                              {"RegisterClassExA", Export(&RegisterClassExA)},
                              {"UnregisterClassW", Export(&UnregisterClassW)},
                              {"UnregisterClassA", Export(&UnregisterClassA)},
                              {"CreateWindowExW", Export(&CreateWindowExW)},
                              {"CreateWindowExA", Export(&CreateWindowExA)},
                              {"DestroyWindow", Export(&DestroyWindow)},
                              {"IsWindow", Export(&IsWindow)},
                              {"IsWindowVisible", Export(&IsWindowVisible)},
                              {"IsIconic", Export(&IsIconic)},
                              {"IsZoomed", Export(&IsZoomed)},
                              {"FindWindowW", Export(&FindWindowW)},
                              {"FindWindowA", Export(&FindWindowA)},
                              {"SetWindowTextW", Export(&SetWindowTextW)},
                              {"SetWindowTextA", Export(&SetWindowTextA)},
                              {"GetWindowTextW", Export(&GetWindowTextW)},
                              {"GetWindowLongW", Export(&GetWindowLongW)},
                              {"SetWindowLongW", Export(&SetWindowLongW)},
                              {"GetWindowLongPtrW", Export(&GetWindowLongPtrW)},
                              {"SetWindowLongPtrW", Export(&SetWindowLongPtrW)},
                              {"SetClassLongW", Export(&SetClassLongW)},
                              {"SetClassLongPtrW", Export(&SetClassLongPtrW)},
                              {"GetWindowThreadProcessId", Export(&GetWindowThreadProcessId)},
                              {"GetWindowRect", Export(&GetWindowRect)},
                              {"GetClientRect", Export(&GetClientRect)},
                              {"ClientToScreen", Export(&ClientToScreen)},
                              {"ScreenToClient", Export(&ScreenToClient)},
                              {"AdjustWindowRectEx", Export(&AdjustWindowRectEx)},
                              {"AdjustWindowRect", Export(&AdjustWindowRect)},
                              {"MoveWindow", Export(&MoveWindow)},
                              {"SetWindowPos", Export(&SetWindowPos)},
                              {"ShowWindow", Export(&ShowWindow)},
                              {"UpdateWindow", Export(&UpdateWindow)},
                              {"InvalidateRect", Export(&InvalidateRect)},
                              {"ValidateRect", Export(&ValidateRect)},
                              {"GetForegroundWindow", Export(&GetForegroundWindow)},
                              {"GetActiveWindow", Export(&GetActiveWindow)},
                              {"GetFocus", Export(&GetFocus)},
                              {"SetForegroundWindow", Export(&SetForegroundWindow)},
                              {"SetActiveWindow", Export(&SetActiveWindow)},
                              {"SetFocus", Export(&SetFocus)},
                              {"BringWindowToTop", Export(&BringWindowToTop)},
                              {"AttachThreadInput", Export(&AttachThreadInput)},
                              {"GetDesktopWindow", Export(&GetDesktopWindow)},
                              {"WINNLSEnableIME", Export(&WINNLSEnableIME)}});
}  // namespace

bool DisplayAvailable() {
    return detail::DisplayPresent();
}

// Takes the first driver in list order that is both present and opens; opens is not called for a
// driver that present rejects. If none qualifies, the name returned has not been opened. With x11
// absent and wayland opening, the list x11, wayland, dummy gives "wayland"; an empty list gives
// "dummy".
std::string ChooseVideoDriver(const std::vector<std::string>& drivers,
                              const std::function<bool(const std::string&)>& present,
                              const std::function<bool(const std::string&)>& opens) {
    bool dummy = false, offscreen = false;
    for (const std::string& driver : drivers) {
        if (driver == "dummy") dummy = true;
        if (driver == "offscreen") offscreen = true;
        // These three are not tried as displays. The first two are kept for the fallback below,
        // and evdev is passed over altogether.
        if (driver == "dummy" || driver == "offscreen" || driver == "evdev") continue;
        if (present(driver) && opens(driver)) return driver;
    }
    // Both show nothing; "offscreen" also brings up the system's OpenGL stack (EGL, Mesa and its
    // compiler) at start, which a windowless run never draws with: twice the memory and start-up
    // time, and libraries unloaded again at exit with their allocations.
    return dummy || !offscreen ? "dummy" : "offscreen";
}

}  // namespace platform::user32

namespace platform::user32test {

// The record still owns the pointer, and DestroyWindow ends its life. Null means an unknown handle
// or a window without an SDL window, such as a child.
SDL_Window* SdlWindowOf(HWND window) {
    std::lock_guard lock(user32::detail::Lock());
    auto w = user32::detail::FindWindowLocked(window);
    return w ? w->sdl : nullptr;
}

int WindowCount() {
    std::lock_guard lock(user32::detail::Lock());
    return static_cast<int>(user32::detail::Windows().size());
}

int ClassCount() {
    std::lock_guard lock(user32::detail::Lock());
    int n = 0;
    // Slots emptied by unregistration stay in the list, so its size would count too many; only
    // filled slots are added.
    for (auto& c : user32::detail::State().classes) n += c != nullptr;
    return n;
}

bool HasDisplay() {
    return user32::detail::DisplayPresent();
}

}  // namespace platform::user32test
