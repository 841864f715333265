// The user32 layer over SDL2's dummy video driver: windows and their rectangles, the message
// queue, SDL events turned into window messages, timers, displays, the cursor, message boxes and
// the clipboard.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Kernel32.h"
#include "platform/User32.h"

using namespace platform::user32;
namespace test = platform::user32test;

namespace {

// One message exactly as the window procedure received it. The parameters are kept as raw values,
// so a pointer carried in lParam may be stale by the time a test reads it.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Every call of RecordingProc appends here, whether the message was dispatched by a pump or sent
// directly during a call such as ShowWindow. Tests clear it between phases so that counts cover
// one phase.
std::vector<Seen> gSeen;
bool gCloseDestroys = true;

// Records first and handles second, so a message is in gSeen even while the default procedure is
// still working on it. Messages nested inside that default handling are appended after the one
// that caused them.
LRESULT RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    gSeen.push_back({message, wParam, lParam});
    if (message == WM_CLOSE && !gCloseDestroys) return 0;
    // Destroying a window therefore leaves a quit message with code 7 in the queue, which makes
    // Pump return -1 and which TearDown has to drain.
    if (message == WM_DESTROY) PostQuitMessage(7);
    return DefWindowProcW(window, message, wParam, lParam);
}

// The comparison adds 1 or 0, so a message that never arrived gives 0.
int CountOf(UINT message) {
    int n = 0;
    for (auto& s : gSeen) n += s.message == message;
    return n;
}

// Searches from the newest entry backwards. The pointer leads into gSeen, so it goes stale when
// the vector is cleared or another message is recorded. It is null when nothing matches, hence the
// ASSERT_NE before many uses.
const Seen* LastOf(UINT message) {
    for (auto it = gSeen.rbegin(); it != gSeen.rend(); ++it) {
        if (it->message == message) return &*it;
    }
    return nullptr;
}

// Drains the queue the way a game loop does.
int Pump() {
    MSG msg;
    int n = 0;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Returns at once and drops the count, so -1 means that the program was told to quit. An
        // empty queue gives 0 instead.
        if (msg.message == WM_QUIT) return -1;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++n;
    }
    return n;
}

// Each test gets a freshly registered class and an empty record, and TearDown checks that no
// window outlives the test. window_ remembers the latest window from MakeWindow, so a second one
// in the same test must be destroyed by the test itself.
class User32Test : public ::testing::Test {
  protected:
    // A caption without a sizing frame. It adds 3 pixels at the left, right and bottom and 26 at
    // the top, and the expected window rectangles below are built from these numbers.
    static constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

    void SetUp() override {
        gSeen.clear();
        gCloseDestroys = true;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &RecordingProc;
        wc.lpszClassName = u"User32TestClass";
        wc.hCursor = LoadCursorW(nullptr, nullptr);
        ASSERT_NE(RegisterClassExW(&wc), 0);
    }

    // The order matters: the window goes first because a class with a live window cannot be
    // unregistered, and the queue is drained after that because destruction posts the quit
    // message.
    void TearDown() override {
        // A test may already have destroyed the window through WM_CLOSE, so the handle is checked
        // before use.
        if (window_ && IsWindow(window_)) DestroyWindow(window_);
        MSG msg;
        // Messages are removed without being dispatched. A leftover quit message would otherwise
        // end the first Pump of the next test.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        EXPECT_TRUE(UnregisterClassW(u"User32TestClass", nullptr));
        EXPECT_EQ(test::WindowCount(), 0);
    }

    // A shown window whose client area is width x height at (x, y).
    HWND MakeWindow(int x, int y, int width, int height, DWORD style = kStyle) {
        // Starts from the wanted client rectangle and lets the frame grow outwards. For 640 x 480
        // at (100, 50) with kStyle, {100, 50, 740, 530} becomes {97, 24, 743, 533}, so the window
        // is created 646 x 509.
        RECT r{x, y, x + width, y + height};
        AdjustWindowRectEx(&r, style, FALSE, WS_EX_WINDOWEDGE);
        window_ =
            CreateWindowExW(WS_EX_WINDOWEDGE, u"User32TestClass", u"タイトル", style, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        if (window_) {
            ShowWindow(window_, SW_SHOW);
            // Paints now instead of waiting for a pump, which is why a test can count WM_PAINT
            // straight after MakeWindow.
            UpdateWindow(window_);
        }
        return window_;
    }

    HWND window_ = nullptr;
};

TEST_F(User32Test, WindowHasTheRequestedClientAreaAndFrames) {
    struct Case {
        DWORD style;
        RECT adjusted;  // AdjustWindowRectEx of {0, 0, 0, 0}
    } cases[] = {
        {WS_POPUP | WS_SYSMENU, {0, 0, 0, 0}},
        {kStyle, {-3, -26, 3, 3}},
        {kStyle | WS_THICKFRAME, {-8, -31, 8, 8}},
        {WS_POPUP | WS_BORDER, {-1, -1, 1, 1}},
    };
    for (const Case& c : cases) {
        // With an empty rectangle as input, the result is the frame thickness itself. For kStyle
        // the top is 26, a 3 pixel border plus a 23 pixel caption; with the thick frame it is 8 +
        // 23 = 31.
        RECT r{0, 0, 0, 0};
        AdjustWindowRectEx(&r, c.style, FALSE, WS_EX_WINDOWEDGE);
        EXPECT_EQ(r.left, c.adjusted.left);
        EXPECT_EQ(r.top, c.adjusted.top);
        EXPECT_EQ(r.right, c.adjusted.right);
        EXPECT_EQ(r.bottom, c.adjusted.bottom);
    }

    HWND w = MakeWindow(100, 50, 640, 480);
    ASSERT_NE(w, nullptr);
    RECT client, window;
    ASSERT_TRUE(GetClientRect(w, &client));
    ASSERT_TRUE(GetWindowRect(w, &window));
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    // The client origin less the frame: 100 - 3 = 97 and 50 - 26 = 24.
    EXPECT_EQ(window.left, 97);
    EXPECT_EQ(window.top, 24);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(origin.x, 100);
    EXPECT_EQ(origin.y, 50);

    // The SDL window stands for the client area alone, so its size and position must equal the
    // client's, not those of the larger window rectangle.
    SDL_Window* sdl = test::SdlWindowOf(w);
    ASSERT_NE(sdl, nullptr);
    int sw, sh, sx, sy;
    SDL_GetWindowSize(sdl, &sw, &sh);
    SDL_GetWindowPosition(sdl, &sx, &sy);
    EXPECT_EQ(sw, 640);
    EXPECT_EQ(sh, 480);
    EXPECT_EQ(sx, 100);
    EXPECT_EQ(sy, 50);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl), "タイトル");
    EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN);

    // Creation reported the client size; showing activated the window and painted it.
    ASSERT_NE(LastOf(WM_SIZE), nullptr);
    // The height is in the high word and the width in the low word.
    EXPECT_EQ(LastOf(WM_SIZE)->lParam, (480 << 16) | 640);
    EXPECT_EQ(CountOf(WM_ACTIVATEAPP), 1);
    EXPECT_EQ(GetForegroundWindow(), w);
    EXPECT_EQ(CountOf(WM_PAINT), 1);

    // Moving and resizing report the new client rectangle.
    gSeen.clear();
    // SetWindowPos takes the outer size, so the frame is added: 3 + 3 = 6 across and 26 + 3 = 29
    // down.
    SetWindowPos(w, nullptr, 10, 20, 800 + 6, 600 + 29, SWP_NOZORDER);
    ASSERT_NE(LastOf(WM_MOVE), nullptr);
    // WM_MOVE carries the client origin, not the window corner: x = 10 + 3 = 13 and y = 20 + 26 =
    // 46.
    EXPECT_EQ(LastOf(WM_MOVE)->lParam, ((20 + 26) << 16) | (10 + 3));
    EXPECT_EQ(LastOf(WM_SIZE)->lParam, (600 << 16) | 800);
    SDL_GetWindowSize(sdl, &sw, &sh);
    EXPECT_EQ(sw, 800);
    EXPECT_EQ(sh, 600);

    // A style change keeps the window rectangle; the frame follows with SWP_FRAMECHANGED.
    SetWindowLongW(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
    // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; this call just
    // makes the new style's frame take effect.
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    GetClientRect(w, &client);
    // Without a frame the client area fills the unchanged window rectangle, 806 x 629.
    EXPECT_EQ(client.right, 806);
    EXPECT_EQ(client.bottom, 629);
}

TEST_F(User32Test, QueueOrderFiltersAndQuit) {
    HWND w = MakeWindow(0, 0, 320, 240);
    ASSERT_NE(w, nullptr);
    Pump();
    gSeen.clear();
    PostMessageW(w, WM_USER + 1, 1, 0);
    PostMessageW(nullptr, WM_USER + 2, 2, 0);  // a thread message
    PostMessageW(w, WM_USER + 3, 3, 0);
    PostQuitMessage(5);

    MSG msg;
    // Thread messages only.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    // The window handle -1 selects messages posted without a window, so the older WM_USER + 1 is
    // passed over and stays queued.
    EXPECT_EQ(msg.message, WM_USER + 2u);
    // A range; looking does not remove.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    // The quit message comes after every posted message.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // The oldest message comes out last of the three, since neither filter above matched it.
    EXPECT_EQ(msg.message, WM_USER + 1u);
    // GetMessageW reports WM_QUIT by returning FALSE, yet still fills msg, whose wParam holds the
    // exit code given to PostQuitMessage.
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 5u);
    // The quit message is delivered once; reading it clears it.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

    // A message sent from another thread runs in this thread's pump, and its result goes back.
    LRESULT result = 0;
    DWORD senderThread = 0;
    // SendMessageW blocks the sender until this thread runs the window procedure, so the main
    // thread must pump before it joins. Joining first would deadlock.
    std::thread sender([&] {
        senderThread = platform::kernel32::GetCurrentThreadId();
        result = SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
    });
    while (CountOf(WM_GETTEXTLENGTH) == 0) Pump();
    // After the join, result and senderThread have been written and can be read here.
    sender.join();
    // The title タイトル is four UTF-16 units long, without the terminator.
    EXPECT_EQ(result, 4);
    EXPECT_NE(senderThread, platform::kernel32::GetCurrentThreadId());
}

TEST_F(User32Test, TimersArriveThroughThePump) {
    HWND w = MakeWindow(0, 0, 100, 100);
    ASSERT_NE(w, nullptr);
    Pump();
    gSeen.clear();
    ASSERT_EQ(SetTimer(w, 42, 10, nullptr), 42u);
    MSG msg;
    // Blocks until the 10 ms timer expires, so no sleep is needed here.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 42u);
    DispatchMessageW(&msg);
    EXPECT_EQ(CountOf(WM_TIMER), 1);
    EXPECT_TRUE(KillTimer(w, 42));
    // The first call removed the timer, so a second one finds nothing to kill.
    EXPECT_FALSE(KillTimer(w, 42));
    // Twice the timer's period, long enough for a timer that was still alive to fire again and
    // raise the count above 1.
    SDL_Delay(20);
    Pump();
    EXPECT_EQ(CountOf(WM_TIMER), 1);
}

TEST_F(User32Test, SdlEventsBecomeWindowMessages) {
    HWND w = MakeWindow(200, 100, 640, 480);
    ASSERT_NE(w, nullptr);
    Pump();
    gSeen.clear();

    // Focus lost and regained: deactivation with WM_ACTIVATEAPP, then activation.
    test::InjectWindowEvent(w, SDL_WINDOWEVENT_FOCUS_LOST);
    Pump();
    ASSERT_NE(LastOf(WM_ACTIVATE), nullptr);
    // The low word holds the activation state; the high word is the minimised flag, so it is
    // masked off.
    EXPECT_EQ(LastOf(WM_ACTIVATE)->wParam & 0xFFFF, WA_INACTIVE);
    ASSERT_NE(LastOf(WM_ACTIVATEAPP), nullptr);
    EXPECT_EQ(LastOf(WM_ACTIVATEAPP)->wParam, 0u);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    test::InjectWindowEvent(w, SDL_WINDOWEVENT_FOCUS_GAINED);
    Pump();
    EXPECT_EQ(LastOf(WM_ACTIVATE)->wParam & 0xFFFF, WA_ACTIVE);
    EXPECT_EQ(LastOf(WM_ACTIVATEAPP)->wParam, 1u);
    EXPECT_EQ(GetForegroundWindow(), w);

    // Keys, typed text (UTF-16 units, a surrogate pair for U+1F600), control characters.
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(test::SdlWindowOf(w));
    e.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    test::InjectEvent(e);
    // SDL_Event is a union, so it is reset before each new event type to keep fields of the
    // previous one from showing through.
    e = SDL_Event{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(test::SdlWindowOf(w));
    std::strcpy(e.text.text, "aあ\xF0\x9F\x98\x80");
    test::InjectEvent(e);
    // Cleared after injecting but before pumping, so what is recorded from here on was delivered
    // by Pump.
    gSeen.clear();
    Pump();
    ASSERT_NE(LastOf(WM_KEYDOWN), nullptr);
    EXPECT_EQ(LastOf(WM_KEYDOWN)->wParam, VK_BACK);
    // The key is down in the asynchronous state too; no key outside 1..255 is.
    EXPECT_NE(GetAsyncKeyState(VK_BACK) & 0x8000, 0);
    EXPECT_EQ(GetAsyncKeyState(0), 0);
    EXPECT_EQ(GetAsyncKeyState(256), 0);
    std::vector<WPARAM> chars;
    for (auto& s : gSeen) {
        if (s.message == WM_CHAR) chars.push_back(s.wParam);
    }
    // The 8 is Backspace's control character, first because its key event was injected first. For
    // U+1F600 the offset 0xF600 splits into 0x3D and 0x200, giving 0xD83D and 0xDE00.
    EXPECT_EQ(chars, (std::vector<WPARAM>{8, u'a', u'あ', 0xD83D, 0xDE00}));

    // Mouse: client coordinates, the cursor position on the screen, the wheel in 120ths.
    e = SDL_Event{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(test::SdlWindowOf(w));
    e.motion.x = 30;
    e.motion.y = 40;
    test::InjectEvent(e);
    e = SDL_Event{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDL_GetWindowID(test::SdlWindowOf(w));
    e.wheel.y = -2;
    test::InjectEvent(e);
    gSeen.clear();
    Pump();
    ASSERT_NE(LastOf(WM_MOUSEMOVE), nullptr);
    EXPECT_EQ(LastOf(WM_MOUSEMOVE)->lParam, (40 << 16) | 30);
    EXPECT_EQ(CountOf(WM_SETCURSOR), 1);
    POINT p;
    GetCursorPos(&p);
    // The client origin (200, 100) plus the motion's (30, 40).
    EXPECT_EQ(p.x, 230);
    EXPECT_EQ(p.y, 140);
    ASSERT_NE(LastOf(WM_MOUSEWHEEL), nullptr);
    // The wheel distance is a signed value in the high word: -2 x 120 = -240 is stored as 0xFF10.
    // Without the cast to SHORT it would read as 65296.
    EXPECT_EQ(static_cast<SHORT>(LastOf(WM_MOUSEWHEEL)->wParam >> 16), -240);

    // The user resizing and moving the window.
    gSeen.clear();
    test::InjectUserResize(w, 800, 600);
    test::InjectUserMove(w, 50, 60);
    Pump();
    RECT client, window;
    GetClientRect(w, &client);
    GetWindowRect(w, &window);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
    // The user's move places the client area at (50, 60), so the window corner is 50 - 3 = 47 and
    // 60 - 26 = 34.
    EXPECT_EQ(window.left, 47);
    EXPECT_EQ(window.top, 34);
    EXPECT_EQ(LastOf(WM_SIZE)->lParam, (600 << 16) | 800);
    EXPECT_EQ(LastOf(WM_MOVE)->lParam, (60 << 16) | 50);

    // Minimising: WM_SIZE with SIZE_MINIMIZED and a lost activation; restoring brings both back.
    gSeen.clear();
    test::InjectWindowEvent(w, SDL_WINDOWEVENT_MINIMIZED);
    Pump();
    EXPECT_TRUE(IsIconic(w));
    EXPECT_EQ(LastOf(WM_SIZE)->wParam, SIZE_MINIMIZED);
    EXPECT_EQ(LastOf(WM_ACTIVATE)->wParam & 0xFFFF, WA_INACTIVE);
    test::InjectWindowEvent(w, SDL_WINDOWEVENT_RESTORED);
    Pump();
    EXPECT_FALSE(IsIconic(w));
    EXPECT_EQ(LastOf(WM_SIZE)->wParam, SIZE_RESTORED);
    EXPECT_EQ(LastOf(WM_SIZE)->lParam, (600 << 16) | 800);
    // No focus event was injected after the restore, so restoring alone has to make the window
    // active again.
    EXPECT_EQ(GetForegroundWindow(), w);

    // Dropped files reach a window that accepts them.
    platform::shell32::DragAcceptFiles(w, TRUE);
    e = SDL_Event{};
    e.type = SDL_DROPFILE;
    e.drop.windowID = SDL_GetWindowID(test::SdlWindowOf(w));
    // The receiver of an SDL_DROPFILE event frees the path with SDL_free, so it has to come from
    // SDL's allocator and not be a literal.
    e.drop.file = SDL_strdup("/tmp/ドロップ.txt");
    test::InjectEvent(e);
    e = SDL_Event{};
    e.type = SDL_DROPCOMPLETE;
    e.drop.windowID = SDL_GetWindowID(test::SdlWindowOf(w));
    test::InjectEvent(e);
    gSeen.clear();
    Pump();
    ASSERT_NE(LastOf(WM_DROPFILES), nullptr);
    auto drop = reinterpret_cast<HDROP>(LastOf(WM_DROPFILES)->wParam);
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    EXPECT_EQ(platform::shell32::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 1u);
    char16_t name[64];
    // A null buffer asks for the length without the terminator: 5 for /tmp/, 4 for ドロップ and 4 for
    // .txt make 13, so a buffer needs room for 14.
    EXPECT_EQ(platform::shell32::DragQueryFileW(drop, 0, nullptr, 0), 13u);
    EXPECT_EQ(platform::shell32::DragQueryFileW(drop, 0, name, 64), 13u);
    EXPECT_EQ(std::u16string(name), u"/tmp/ドロップ.txt");
    // Releases the drop handle, so the name has to be read before this call.
    platform::shell32::DragFinish(drop);

    // Closing: the close button becomes WM_CLOSE, the default procedure destroys the window, and
    // the quit message follows.
    gSeen.clear();
    test::InjectWindowEvent(w, SDL_WINDOWEVENT_CLOSE);
    // The -1 shows that the whole chain ran in one pump: WM_CLOSE, the destruction, and the quit
    // message posted by RecordingProc.
    EXPECT_EQ(Pump(), -1);
    EXPECT_EQ(CountOf(WM_CLOSE), 1);
    EXPECT_EQ(CountOf(WM_DESTROY), 1);
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(User32Test, ShowCommandsMaximiseMinimiseAndRestore) {
    HWND w = MakeWindow(100, 100, 320, 240);
    ASSERT_NE(w, nullptr);
    RECT before;
    GetWindowRect(w, &before);
    gSeen.clear();
    ShowWindow(w, SW_MAXIMIZE);
    RECT work, client;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetClientRect(w, &client);
    EXPECT_TRUE(IsZoomed(w));
    EXPECT_EQ(client.right, work.right - work.left);
    // A maximised window loses its caption height of 23 but no borders, which is why the width
    // above equals the full work area.
    EXPECT_EQ(client.bottom, work.bottom - work.top - 23);
    EXPECT_EQ(LastOf(WM_SIZE)->wParam, SIZE_MAXIMIZED);
    ShowWindow(w, SW_RESTORE);
    RECT after;
    GetWindowRect(w, &after);
    EXPECT_FALSE(IsZoomed(w));
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.bottom, before.bottom);

    // A minimised activation keeps the window active with the minimised flag in the high word.
    gSeen.clear();
    ShowWindow(w, SW_SHOWMINIMIZED);
    EXPECT_TRUE(IsIconic(w));
    ASSERT_NE(LastOf(WM_ACTIVATE), nullptr);
    // The value is 0x10001: minimised flag 1 in the high word, WA_ACTIVE in the low word. After
    // the restore below the high word is 0 again.
    EXPECT_EQ(LastOf(WM_ACTIVATE)->wParam, (1u << 16) | WA_ACTIVE);
    ShowWindow(w, SW_RESTORE);
    EXPECT_EQ(LastOf(WM_ACTIVATE)->wParam, static_cast<WPARAM>(WA_ACTIVE));

    // Hiding the active window leaves the program without an active window.
    gSeen.clear();
    ShowWindow(w, SW_HIDE);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    EXPECT_EQ(LastOf(WM_ACTIVATEAPP)->wParam, 0u);
    EXPECT_FALSE(SDL_GetWindowFlags(test::SdlWindowOf(w)) & SDL_WINDOW_SHOWN);
}

TEST(User32Display, DesktopIsReportedAt32BitsAnd96Dpi) {
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // Colour depth is the product of the two values, so the check holds however they are split.
    EXPECT_EQ(
        platform::gdi32::GetDeviceCaps(dc, BITSPIXEL) * platform::gdi32::GetDeviceCaps(dc, PLANES),
        32);
    EXPECT_EQ(platform::gdi32::GetDeviceCaps(dc, LOGPIXELSX), 96);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);

    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    EXPECT_EQ(dm.dmBitsPerPel, 32u);
    EXPECT_EQ(static_cast<int>(dm.dmPelsWidth), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(static_cast<int>(dm.dmPelsHeight), GetSystemMetrics(SM_CYSCREEN));
    // A full-screen window's client area: the work area (clear of the desktop's panels) less a
    // caption, as the player's window-size key measures what fits.
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), work.right - work.left);
    EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN),
              work.bottom - work.top - GetSystemMetrics(SM_CYCAPTION));
    EXPECT_TRUE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", 0, &dm));
    EXPECT_FALSE(EnumDisplaySettingsW(u"\\\\.\\DISPLAY9", 0, &dm));

    struct Found {
        int count = 0;
        RECT first{};
    } found;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, RECT* r, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Found*>(data);
            // Counts each monitor but keeps the rectangle of the first alone. The callback is a
            // plain function pointer and cannot capture, so found travels through the LPARAM.
            if (f->count++ == 0) f->first = *r;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    EXPECT_EQ(found.count, GetSystemMetrics(SM_CMONITORS));
    EXPECT_EQ(found.first.right - found.first.left, GetSystemMetrics(SM_CXSCREEN));
    MONITORINFOEXW info{};
    // The size tells GetMonitorInfoW that the larger structure was passed, so that szDevice is
    // filled too.
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY),
                                reinterpret_cast<MONITORINFO*>(&info)));
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY1");
    EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);

    // The foreground lock time-out is kept, and the screen saver switch recorded.
    DWORD timeout = 0;
    // Setting passes the number itself in the pointer argument, whereas getting writes through a
    // pointer to a DWORD.
    SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void*>(1234), 0);
    SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    EXPECT_EQ(timeout, 1234u);
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 0, nullptr, SPIF_SENDCHANGE);
    EXPECT_FALSE(test::ScreenSaverAllowed());
    // Switches the screen saver back on, so that later tests in the same process don't inherit the
    // change.
    SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 1, nullptr, SPIF_SENDCHANGE);
    EXPECT_TRUE(test::ScreenSaverAllowed());
}

TEST(User32Cursor, DisplayCountAndCursorImage) {
    // The starting count is read, not assumed, and the expectations are relative to it.
    int start = test::CursorDisplayCount();
    EXPECT_EQ(ShowCursor(FALSE), start - 1);
    // With a start of 0 the count drops to -1, which hides the cursor. For other starting values
    // the test makes no claim here.
    if (start == 0) {
        EXPECT_FALSE(test::CursorShown());
    }
    EXPECT_EQ(ShowCursor(TRUE), start);
    HCURSOR arrow = LoadCursorW(nullptr, nullptr);
    // A null cursor hides the image whatever the count is. The previous cursor is returned so that
    // it can be put back below.
    HCURSOR old = SetCursor(nullptr);
    EXPECT_FALSE(test::CursorShown());
    SetCursor(old ? old : arrow);
    EXPECT_EQ(test::CursorShown(), start >= 0);
}

TEST(User32MessageBox, WithoutADisplayItAnswersTheDefaultAtOnce) {
    // Stops the test when there is a display, since a real message box would wait for somebody to
    // press a button.
    ASSERT_FALSE(test::HasDisplay()) << "the tests run with SDL_VIDEODRIVER=dummy";
    int before = test::MessageBoxCount();
    testing::internal::CaptureStderr();
    // MB_DEFBUTTON2 picks the second button of OK and Cancel, hence IDCANCEL. Without such a flag
    // the first button answers, as with IDYES below.
    EXPECT_EQ(MessageBoxW(nullptr, u"本文", u"見出し", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(MessageBoxW(nullptr, u"text", nullptr, MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "narrow", "cap", MB_OK), IDOK);
    // The box has one button, so a default of the third falls back to OK.
    EXPECT_EQ(MessageBoxW(nullptr, u"x", u"y", MB_OK | MB_DEFBUTTON3), IDOK);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[見出し] 本文\n"), std::string::npos);
    EXPECT_EQ(test::MessageBoxCount(), before + 4);
    EXPECT_EQ(test::LastMessageBoxText(), "y\nx");
}

TEST(User32Clipboard, UnicodeTextRoundTrip) {
    const std::u16string text = u"コピー \U0001F600 text";
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // Room for the terminator as well: the text has 11 UTF-16 units, the emoji counting as two, so
    // the block is (11 + 1) x 2 = 24 bytes.
    HGLOBAL block = platform::kernel32::GlobalAlloc(GMEM_FIXED, (text.size() + 1) * 2);
    std::memcpy(platform::kernel32::GlobalLock(block), text.c_str(), (text.size() + 1) * 2);
    // On success the clipboard owns the block, so the test neither frees nor changes it
    // afterwards.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
    ASSERT_TRUE(CloseClipboard());

    // Another thread cannot open it while it is open here.
    ASSERT_TRUE(OpenClipboard(nullptr));
    BOOL otherOpened = TRUE;
    // Joined at once, so otherOpened is final when it is checked. It starts as TRUE so that an
    // attempt that never ran cannot pass.
    std::thread([&] { otherOpened = OpenClipboard(nullptr); }).join();
    EXPECT_FALSE(otherOpened);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    HANDLE got = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(platform::kernel32::GlobalSize(got), (text.size() + 1) * 2);
    // The string is built up to the terminator, so this also checks that the terminator was
    // stored.
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(platform::kernel32::GlobalLock(got))),
              text);
    EmptyClipboard();
    CloseClipboard();
    // The clipboard was closed on the line before, so a second close has nothing to close and must
    // fail.
    EXPECT_FALSE(CloseClipboard());
}

TEST(VideoDriverChoice, FirstDriverThatOpensElseDummyAndNeverAnAbsentDisplay) {
    const std::vector<std::string> sdlOrder = {"x11",       "wayland", "KMSDRM",
                                               "offscreen", "dummy",   "evdev"};
    // The lists present and opening are what the two callbacks answer from; tried is the exact
    // sequence of drivers that may be opened. An empty tried means that the choice was made
    // without opening anything.
    struct Case {
        const char* what;
        std::vector<std::string> drivers, present, opening;
        std::string chosen;
        std::vector<std::string> tried;
    };
    const std::vector<std::string> all = {"x11",       "wayland", "KMSDRM",
                                          "offscreen", "dummy",   "evdev"};
    const Case cases[] = {
        {"an X display", sdlOrder, all, {"x11", "wayland"}, "x11", {"x11"}},
        {"a Wayland session without X", sdlOrder, {"wayland"}, {"wayland"}, "wayland", {"wayland"}},
        {"an X display that refuses",
         sdlOrder,
         {"x11", "wayland"},
         {"wayland"},
         "wayland",
         {"x11", "wayland"}},
        // Headless: Wayland's library would complain of its runtime folder; it is never asked.
        // Nor is the offscreen driver, which would load the OpenGL stack a hidden window never
        // uses.
        {"no display at all", sdlOrder, {"offscreen", "dummy", "evdev"}, all, "dummy", {}},
        {"no offscreen driver", {"x11", "dummy"}, {}, {}, "dummy", {}},
        {"no dummy driver", {"x11", "offscreen"}, {}, {}, "offscreen", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> tried;
        auto in = [](const std::vector<std::string>& list, const std::string& name) {
            return std::find(list.begin(), list.end(), name) != list.end();
        };
        const std::string chosen = ChooseVideoDriver(
            c.drivers, [&](const std::string& d) { return in(c.present, d); },
            [&](const std::string& d) {
                // Noted before answering, so refused drivers count too. In the third case x11 is
                // tried and refused and wayland then opens, giving {x11, wayland}.
                tried.push_back(d);
                return in(c.opening, d);
            });
        EXPECT_EQ(chosen, c.chosen);
        // Compares the whole sequence, so an extra attempt fails the test even when the right
        // driver is chosen, such as opening wayland after x11 has succeeded.
        EXPECT_EQ(tried, c.tried);
    }
}

}  // namespace
