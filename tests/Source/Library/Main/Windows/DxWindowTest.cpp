// The library's start, pump and end with its main window over SDL's dummy video driver: window
// sizes for the modes, styles and scales, activation and the inactive wait, the window procedure's
// own handling, the clipboard text, the socket hooks.
#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Main/DxBaseFunc.h"
#include "Main/DxBaseImage.h"
#include "Main/DxChar.h"
#include "Main/DxFile.h"
#include "Main/DxGraphics.h"
#include "Main/DxInput.h"
#include "Main/DxLineInput.h"
#include "Main/DxLog.h"
#include "Main/DxNetwork.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxInputWin.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "platform/KernelObject.h"
#include "platform/Modules.h"
#include "platform/User32.h"

using namespace ZiDaz;
namespace test = platform::user32test;

namespace {

std::vector<int> gTyped;
// The clock the typed-character filter reads while a test holds it.
DWORD gFilterTime = 5000;
std::vector<UINT> gHooked;
LRESULT RecordingHook(HWND, UINT message, WPARAM, LPARAM) {
    gHooked.push_back(message);
    return 0;
}
int TypedSink(int code) {
    gTyped.push_back(code);
    return 0;
}

class LibraryWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MainWindow = MainWindowState{};
        LibrarySystem.initialised = 0;
        LibrarySystem.endRequested = 0;
        SetNarrowCharCode(CharEncoding::Utf8);  // as the runtime does before the start
        EnableLogOutput(0);                     // no Log.txt beside the tests
        StoreWindowModeFlag(1);
        handlesBefore_ = platform::OpenHandleCount();
        gTyped.clear();
        SetTypedCharacterSink(&TypedSink);
    }

    void TearDown() override {
        EndLibrary();
        // Later tests in this process start from a window that was never destroyed, and find the
        // image module as they left it (ending the library ends the module too).
        MainWindow = MainWindowState{};
        if (baseImageModuleStarted_ && BaseImageModuleState.Initialised == 0) {
            InitBaseImageModule();
        }
        SetTypedCharacterSink(nullptr);
        EXPECT_EQ(test::WindowCount(), 0);
        EXPECT_EQ(test::ClassCount(), 0);
        EXPECT_EQ(platform::OpenHandleCount(), handlesBefore_);
    }

    static RECT WindowRect() {
        RECT r{};
        platform::user32::GetWindowRect(MainWindow.mainWindow, &r);
        return r;
    }
    static RECT ClientRect() {
        RECT r{};
        platform::user32::GetClientRect(MainWindow.mainWindow, &r);
        return r;
    }
    static void Pump(int frames) {
        for (int i = 0; i < frames; ++i) PumpMessages();
    }

    std::size_t handlesBefore_ = 0;
    // Whether the image module ran before this test (a test may end and start the library again).
    const bool baseImageModuleStarted_ = BaseImageModuleState.Initialised != 0;
};

TEST_F(LibraryWindowTest, HeadlessStartPumpCloseAndEnd) {
    EXPECT_EQ(EndLibrary(), 0);  // not running: nothing to do
    ASSERT_EQ(SetWindowCaption("ゲームの題"), 0);
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(LibrarySystem.initialised, 1);
    EXPECT_EQ(LibrarySystem.initialising, 0);
    EXPECT_EQ(StartLibrary(), 0);  // already running
    ASSERT_NE(MainWindow.mainWindow, nullptr);
    EXPECT_EQ(std::u16string(MainWindow.className), u"ゲームの題");
    EXPECT_STREQ(SDL_GetWindowTitle(test::SdlWindowOf(MainWindow.mainWindow)), "ゲームの題");

    // A 640 x 480 client area under a caption, centred on the 1024 x 768 desktop.
    RECT client = ClientRect(), window = WindowRect();
    EXPECT_EQ(client.right, 640);
    EXPECT_EQ(client.bottom, 480);
    EXPECT_EQ(window.left, (1024 - 646) / 2);
    EXPECT_EQ(window.top, (768 - 509) / 2);
    EXPECT_EQ(MainWindow.clientRectOnScreen.left, window.left + 3);
    EXPECT_EQ(MainWindow.clientRectOnScreen.top, window.top + 26);
    EXPECT_TRUE(SDL_GetWindowFlags(test::SdlWindowOf(MainWindow.mainWindow)) & SDL_WINDOW_SHOWN);
    EXPECT_FALSE(test::ScreenSaverAllowed());
    EXPECT_EQ(IsMainWindowActive(), 1);

    for (int i = 0; i < 5; ++i) EXPECT_EQ(PumpMessages(), 0);

    // The title changes while running.
    SetWindowCaption("別の題");
    EXPECT_STREQ(SDL_GetWindowTitle(test::SdlWindowOf(MainWindow.mainWindow)), "別の題");

    // The close button: WM_CLOSE destroys the window, the pump answers -1 from now on.
    test::InjectWindowEvent(MainWindow.mainWindow, SDL_WINDOWEVENT_CLOSE);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(CheckWindowCloseRequest(0), 1);
    EXPECT_EQ(IsLibraryEndRequested(), 1);
    EXPECT_EQ(MainWindow.destroyed, 1);
    EXPECT_EQ(WaitWhileWindowInactive(), 1);  // the window is gone: nothing to wait for

    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(LibrarySystem.initialised, 0);
    EXPECT_EQ(test::WindowCount(), 0);
    EXPECT_EQ(test::ClassCount(), 0);
    EXPECT_TRUE(test::ScreenSaverAllowed());

    // A new start runs the whole start again, and the end without a close closes the window.
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(IsLibraryEndRequested(), 0);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(test::WindowCount(), 0);
}

// The end releases the system table last: nothing loads it again on the way out, and the system
// modules it held are let go.
// The input method may answer a change of its open state with messages that pump the library
// again, while the line-input step of a pump is busy with the active input: that nested pump
// returns at once instead of running the line-input step inside itself.
int gResyncDepth = 0;
int gResyncDeepest = 0;
TEST_F(LibraryWindowTest, APumpReenteredFromTheLineInputStepReturnsAtOnce) {
    ASSERT_EQ(StartLibrary(), 0);
    const SystemApiTable saved = SystemApi;
    SystemApi.ImmGetContext = [](HWND) { return reinterpret_cast<HIMC>(1); };
    SystemApi.ImmReleaseContext = [](HWND, HIMC) -> BOOL { return TRUE; };
    SystemApi.ImmSetOpenStatus = [](HIMC, BOOL) -> BOOL {
        ++gResyncDepth;
        gResyncDeepest = std::max(gResyncDeepest, gResyncDepth);
        if (gResyncDepth < 3) PumpMessagesUnlocked();
        --gResyncDepth;
        return TRUE;
    };
    TextInputSystem.imeResyncStep = 3;
    EXPECT_EQ(PumpMessages(), 0);
    SystemApi = saved;
    EXPECT_EQ(gResyncDeepest, 1);
    EXPECT_EQ(TextInputSystem.imeResyncStep, 0);
}

TEST_F(LibraryWindowTest, TheEndLeavesTheSystemTableReleased) {
    ReleaseSystemApiTable();
    const int before = platform::ModuleLoadCount("kernel32.dll");
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(platform::ModuleLoadCount("kernel32.dll"), before + 1);
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(SystemApi.loaded, 0);
    EXPECT_EQ(SystemApi.SetEvent, nullptr);
    EXPECT_EQ(SystemApi.kernel32Module, nullptr);
    EXPECT_EQ(platform::ModuleLoadCount("kernel32.dll"), before);
}

// The library's pump, counted.
int gWaitPumps = 0;
int CountedLibraryPump() {
    ++gWaitPumps;
    return PumpMessagesUnlocked();
}

// Runs `call` while another thread holds the library call lock: on a second thread when
// `callOnSecondThread`, else on this one with the lock held by a second thread. The holder leaves
// as soon as the call has queued for the lock, or when the call has returned without queueing.
// Returns whether the call queued.
template <typename Call>
bool CallQueuesWhileTheLockIsHeld(Call call, bool callOnSecondThread) {
    std::atomic<bool> held{false}, returned{false};
    bool queued = false;
    auto hold = [&] {
        EnterLibraryCallLock();
        held = true;
        while (!returned) {
            AcquireTracedLock(&CallLock.guard, "test", __LINE__);
            const int waiting = CallLock.count;
            ReleaseTracedLock(&CallLock.guard);
            if (waiting > 0) {
                queued = true;
                break;
            }
            std::this_thread::yield();
        }
        LeaveLibraryCallLock();
    };
    auto run = [&] {
        while (!held) std::this_thread::yield();
        call();
        returned = true;
    };
    if (callOnSecondThread) {
        std::thread second(run);
        hold();
        second.join();
    } else {
        std::thread second(hold);
        run();
        second.join();
    }
    return queued;
}

TEST_F(LibraryWindowTest, StartPumpAndEndWaitForAnotherThreadsCallLock) {
    EXPECT_TRUE(CallQueuesWhileTheLockIsHeld([] { EXPECT_EQ(StartLibrary(), 0); }, false));
    EXPECT_EQ(LibrarySystem.initialised, 1);
    EXPECT_TRUE(CallQueuesWhileTheLockIsHeld([] { EXPECT_EQ(PumpMessages(), 0); }, true));
    // The owner nests them.
    EnterLibraryCallLock();
    EXPECT_EQ(PumpMessages(), 0);
    LeaveLibraryCallLock();
    EXPECT_TRUE(CallQueuesWhileTheLockIsHeld([] { EXPECT_EQ(EndLibrary(), 0); }, false));
    EXPECT_EQ(LibrarySystem.initialised, 0);
    // The end closed the lock's wait events (the handle count of TearDown) and left it free.
    EXPECT_EQ(CallLock.eventsCreated, 0);
    EXPECT_EQ(CallLock.owned, 0);
}

TEST_F(LibraryWindowTest, StartedLibraryWiresClocksFilesAndTheWaitsPump) {
    ASSERT_EQ(StartLibrary(), 0);
    // The clocks use the counter the window start chose.
    EXPECT_EQ(HighResolutionClock.counterPresent, MainWindow.counterPresent);
    EXPECT_NE(HighResolutionClock.frequency, 0u);
    // The file module came up with the window: a second start is refused.
    EXPECT_EQ(StartFileModule(), -1);

    // A message posted to the main window is dispatched while the game waits.
    gHooked.clear();
    SetWindowMessageHook(&RecordingHook);
    ASSERT_TRUE(platform::user32::PostMessageW(MainWindow.mainWindow, WM_USER + 7, 0, 0));
    EXPECT_EQ(WaitPumpingMessages(20), 0);
    EXPECT_NE(std::find(gHooked.begin(), gHooked.end(), WM_USER + 7), gHooked.end());
    SetWindowMessageHook(nullptr);

    // The close button during a long wait destroys the window and ends the wait at its first
    // pump (it would pump about 2000 times otherwise).
    test::InjectWindowEvent(MainWindow.mainWindow, SDL_WINDOWEVENT_CLOSE);
    gWaitPumps = 0;
    SetWaitMessagePump(&CountedLibraryPump);
    EXPECT_EQ(WaitPumpingMessages(2000), 0);
    SetWaitMessagePump(&PumpMessagesUnlocked);
    EXPECT_EQ(gWaitPumps, 1);
    EXPECT_EQ(MainWindow.destroyed, 1);
    EXPECT_EQ(IsLibraryEndRequested(), 1);

    // The library's end takes the file module down again.
    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(EndFileModule(), -1);
}

TEST_F(LibraryWindowTest, StartedLibraryReadsTheKeyboardThroughItsPump) {
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(InputSystem.initialised, 1);  // input starts with the window

    constexpr int kKeyZ = 0x2C;  // the DirectInput code of Z
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_Z;
    test::InjectEvent(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // one read per clock tick
    Pump(2);
    EXPECT_EQ(IsKeyDown(kKeyZ), 1);

    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    test::InjectEvent(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Pump(2);
    EXPECT_EQ(IsKeyDown(kKeyZ), 0);

    EXPECT_EQ(EndLibrary(), 0);
    EXPECT_EQ(InputSystem.initialised, 0);  // and ends with it
}

// A multimedia timer that moves a millisecond at every reading of the test's thread (the
// library's own threads read it without moving it).
std::atomic<DWORD> fakeTimerNow{0};
std::thread::id fakeTimerOwner;
DWORD SteppingTimer() {
    if (std::this_thread::get_id() != fakeTimerOwner) return fakeTimerNow.load();
    return ++fakeTimerNow;
}

// A counter that never moves loses the precision test to the multimedia timer.
BOOL FrozenCounter(LARGE_INTEGER* count) {
    count->QuadPart = 12345;
    return TRUE;
}

TEST_F(LibraryWindowTest, ClocksFallingBackToTheMultimediaTimerCountInMilliseconds) {
    EnsureSystemApiTable();
    SystemApi.QueryPerformanceCounter = &FrozenCounter;
    fakeTimerNow = 5000;
    fakeTimerOwner = std::this_thread::get_id();
    SystemApi.timeGetTime = &SteppingTimer;
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(MainWindow.counterPresent, 0);
    EXPECT_EQ(HighResolutionClock.counterPresent, 0);
    // Ticks are now milliseconds: a 30 ms wait lasts 30 ms, not 30 seconds and not nothing.
    EXPECT_EQ(MillisecondsToTicks(30), 30);
    const DWORD start = fakeTimerNow;
    EXPECT_EQ(WaitPumpingMessages(30), 0);
    EXPECT_GE(fakeTimerNow - start, 30u);
    EXPECT_LT(fakeTimerNow - start, 1000u);
    EXPECT_EQ(EndLibrary(), 0);  // releases the table, and with it the stand-in counter
}

TEST_F(LibraryWindowTest, NoTitleGivesTheDefaultClassAndTitle) {
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(std::u16string(MainWindow.className), u"D123987X");
    EXPECT_EQ(std::u16string(MainWindow.title), u"ZiDaz");
    char16_t text[32];
    platform::user32::GetWindowTextW(MainWindow.mainWindow, text, 32);
    EXPECT_EQ(std::u16string(text), u"ZiDaz");
}

// A title longer than the window keeps (255 units) is cut between characters: a pair that would
// straddle the cut goes whole, and the class name made from the title before the start too.
TEST_F(LibraryWindowTest, ALongTitleIsCutBetweenCharacters) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        std::size_t before;  // ASCII letters ahead of the pair
        std::size_t kept;    // units the title keeps
    } cases[] = {{253, 255}, {254, 254}, {255, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        ASSERT_EQ(SetWindowCaption((std::string(c.before, 'a') + emoji + "b").c_str()), 0);
        const std::u16string title(MainWindow.title);
        EXPECT_EQ(title.size(), c.kept);
        EXPECT_NE(title.back() & 0xFC00, 0xD800);
    }
    MainWindow.className[0] = 0;
    ASSERT_EQ(SetWindowCaption((std::string(254, 'a') + emoji).c_str()), 0);
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(std::u16string(MainWindow.className), std::u16string(254, u'a'));
    char16_t text[300] = {};
    platform::user32::GetWindowTextW(MainWindow.mainWindow, text, 300);
    EXPECT_EQ(std::u16string(text), std::u16string(254, u'a'));
}

TEST_F(LibraryWindowTest, ModesStylesAndScalesGiveTheirSizes) {
    struct Case {
        int styleMode;
        double scale;
        int resizable;
        int clientW, clientH;
        RECT window;  // expected window rectangle
    } cases[] = {
        // A caption and a fixed frame (3, 26 + 3): centred.
        {0, 1.0, 0, 640, 480, {189, 129, 189 + 646, 129 + 509}},
        {3, 1.0, 0, 640, 480, {189, 129, 189 + 646, 129 + 509}},
        // No frame at all.
        {2, 1.0, 0, 640, 480, {192, 144, 832, 624}},
        // A sizing frame (8, 31 + 8) and a 1.5 scale.
        {7, 1.5, 1, 960, 720, {24, 4, 24 + 976, 4 + 759}},
        // Larger than the desktop: the client area's corner is kept on the display.
        {2, 2.0, 0, 1280, 960, {0, 0, 1280, 960}},
        {0, 2.0, 0, 1280, 960, {-3, -26, -3 + 1286, -26 + 989}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.styleMode << " scale " << c.scale);
        MainWindow = MainWindowState{};
        StoreWindowModeFlag(1);
        ASSERT_EQ(SelectWindowStyle(c.styleMode), 0);
        SetWindowScaleFactors(c.scale, 0);
        SetWindowResizable(c.resizable, 1);
        ASSERT_EQ(StartLibrary(), 0);
        RECT client = ClientRect(), window = WindowRect();
        EXPECT_EQ(client.right, c.clientW);
        EXPECT_EQ(client.bottom, c.clientH);
        EXPECT_EQ(window.left, c.window.left);
        EXPECT_EQ(window.top, c.window.top);
        EXPECT_EQ(window.right, c.window.right);
        EXPECT_EQ(window.bottom, c.window.bottom);
        EXPECT_EQ(EndLibrary(), 0);
    }
}

// A running game that changes its window's frame (a style mode, a resizing frame, a scale) gets
// the window centred on the 1024 x 768 desktop at its new size, not at the size it had before.
TEST_F(LibraryWindowTest, ARestyledWindowIsCentredAtItsNewSize) {
    ASSERT_EQ(StartLibrary(), 0);
    Pump(2);
    void (*const changes[])() = {
        [] { SelectWindowStyle(2); },  // no frame
        [] { SelectWindowStyle(0); },  // caption and fixed frame again
        [] { SetWindowResizable(1, 1); },  // a sizing frame
        [] { SelectWindowStyle(7); },  // caption, boxes and sizing frame
        [] { SetWindowResizable(0, 1); },  // the fixed frame of that style
        [] { SetWindowScaleFactors(1.25, 0); }, [] { SelectWindowStyle(2); },
        [] { SetWindowScaleFactors(1.0, 0); },  [] { SelectWindowStyle(0); },
    };
    int step = 0;
    for (auto change : changes) {
        SCOPED_TRACE(testing::Message()
                     << "change " << step++ << " to style " << MainWindow.styleMode);
        change();
        Pump(2);
        const RECT window = WindowRect(), client = ClientRect();
        const int width = window.right - window.left, height = window.bottom - window.top;
        EXPECT_EQ(client.right, static_cast<int>(640 * MainWindow.scaleX));
        EXPECT_EQ(client.bottom, static_cast<int>(480 * MainWindow.scaleY));
        EXPECT_EQ(window.left, (1024 - width) / 2);
        EXPECT_EQ(window.top, (768 - height) / 2);
    }
}

// A taskbar the system reports, for the centring: its window and rectangle.
HWND const kTaskbar = reinterpret_cast<HWND>(0x7A5C);
RECT gTaskbarRect{};
decltype(SystemApi.FindWindowW) gFindWindow = nullptr;
decltype(SystemApi.GetWindowRect) gGetWindowRect = nullptr;
HWND FindWithTaskbar(LPCWSTR className, LPCWSTR title) {
    if (className &&
        std::u16string(reinterpret_cast<const char16_t*>(className)) == u"Shell_TrayWnd")
        return kTaskbar;
    return gFindWindow(className, title);
}
BOOL RectWithTaskbar(HWND window, RECT* r) {
    if (window != kTaskbar) return gGetWindowRect(window, r);
    *r = gTaskbarRect;
    return TRUE;
}

// A centred window sits in the middle of the display's area clear of the taskbar, both where it
// stands and when a new scale makes it larger; a taskbar along no edge (Wine's is empty) counts as
// none, so the window is centred on the whole display and its caption stays on the screen.
TEST_F(LibraryWindowTest, CentredWindowsKeepClearOfTheTaskbar) {
    struct Case {
        const char* name;
        bool taskbar;
        RECT bar;
        int spaceLeft, spaceTop, spaceWidth, spaceHeight;  // the area the window is centred in
    } cases[] = {
        {"none", false, {}, 0, 0, 1024, 768},
        {"empty", true, {0, 0, 0, 0}, 0, 0, 1024, 768},
        {"bottom", true, {0, 728, 1024, 768}, 0, 0, 1024, 728},
        {"top", true, {0, 0, 1024, 40}, 0, 40, 1024, 728},
        {"left", true, {0, 0, 60, 768}, 60, 0, 964, 768},
        {"right", true, {964, 0, 1024, 768}, 0, 0, 964, 768},
    };
    ASSERT_EQ(StartLibrary(), 0);
    gFindWindow = SystemApi.FindWindowW;
    gGetWindowRect = SystemApi.GetWindowRect;
    struct Restore {
        ~Restore() {
            SystemApi.FindWindowW = gFindWindow;
            SystemApi.GetWindowRect = gGetWindowRect;
        }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gTaskbarRect = c.bar;
        SystemApi.FindWindowW = c.taskbar ? &FindWithTaskbar : gFindWindow;
        SystemApi.GetWindowRect = &RectWithTaskbar;
        for (double scale : {1.0, 1.5}) {
            SCOPED_TRACE(scale);
            SetWindowScaleFactors(scale, 0);
            ApplyWindowStyle(1);
            RECT window{};
            gGetWindowRect(MainWindow.mainWindow, &window);
            const int w = window.right - window.left, h = window.bottom - window.top;
            EXPECT_EQ(w, static_cast<int>(640 * scale) + 6);
            EXPECT_EQ(h, static_cast<int>(480 * scale) + 29);
            EXPECT_EQ(window.left, c.spaceLeft + (c.spaceWidth - w) / 2);
            EXPECT_EQ(window.top, c.spaceTop + (c.spaceHeight - h) / 2);
        }
        SetWindowScaleFactors(1.0, 0);
    }
}

// Two displays side by side: the primary one and a second one to its right.
HMONITOR const kSecondMonitor = reinterpret_cast<HMONITOR>(0x2D2);
RECT const kPrimaryDisplay{0, 0, 1024, 768};
RECT const kSecondDisplay{1024, 0, 2048, 768};
BOOL EnumTwoMonitors(HDC, const RECT*, MONITORENUMPROC proc, LPARAM data) {
    RECT primary = kPrimaryDisplay, second = kSecondDisplay;
    if (proc(reinterpret_cast<HMONITOR>(1), nullptr, &primary, data))
        proc(kSecondMonitor, nullptr, &second, data);
    return TRUE;
}
BOOL TwoMonitorsInfo(HMONITOR monitor, MONITORINFO* info) {
    const bool second = monitor == kSecondMonitor;
    info->rcMonitor = info->rcWork = second ? kSecondDisplay : kPrimaryDisplay;
    info->dwFlags = second ? 0 : MONITORINFOF_PRIMARY;
    if (info->cbSize >= sizeof(MONITORINFOEXW)) {
        auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
        const std::u16string name = second ? u"\\\\.\\DISPLAY2" : u"\\\\.\\DISPLAY1";
        std::fill(std::begin(ex->szDevice), std::end(ex->szDevice), 0);
        std::copy(name.begin(), name.end(), ex->szDevice);
    }
    return TRUE;
}
POINT gCursor{};
BOOL CursorAt(POINT* p) {
    *p = gCursor;
    return TRUE;
}

// A game shown on the second display: its window is centred on that display, clear of that
// display's own taskbar and not of another display's, and the mouse reads the image's pixels
// there as on the primary display.
TEST_F(LibraryWindowTest, AWindowOnASecondDisplayIsCentredAndReadsTheMouseThere) {
    FreeDisplayTable();
    struct Restore {
        GraphicsSystemStateData kept = GraphicsSystemState;
        ~Restore() {
            EndLibrary();
            FreeDisplayTable();
            GraphicsSystemState = kept;
        }
    } restore;
    struct Case {
        const char* name;
        bool taskbar;
        RECT bar;
        int spaceTop, spaceHeight;  // the second display's area the window is centred in
    } cases[] = {
        {"no taskbar", false, {}, 0, 768},
        {"taskbar at the bottom of the primary display", true, {0, 728, 1024, 768}, 0, 768},
        {"taskbar at the bottom of the second display", true, {1024, 728, 2048, 768}, 0, 728},
        {"taskbar at the top of the second display", true, {1024, 0, 2048, 40}, 40, 728},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow = MainWindowState{};
        StoreWindowModeFlag(1);
        EnsureSystemApiTable();
        gFindWindow = SystemApi.FindWindowW;
        gGetWindowRect = SystemApi.GetWindowRect;
        SystemApi.EnumDisplayMonitors = &EnumTwoMonitors;
        SystemApi.GetMonitorInfoW = &TwoMonitorsInfo;
        SystemApi.GetCursorPos = &CursorAt;
        gTaskbarRect = c.bar;
        if (c.taskbar) SystemApi.FindWindowW = &FindWithTaskbar;
        SystemApi.GetWindowRect = &RectWithTaskbar;
        FreeDisplayTable();
        ASSERT_EQ(SelectDisplay(1), 0);
        ASSERT_EQ(StartLibrary(), 0);
        Pump(3);
        RECT window{};
        gGetWindowRect(MainWindow.mainWindow, &window);
        const int w = window.right - window.left, h = window.bottom - window.top;
        EXPECT_EQ(w, 646);
        EXPECT_EQ(h, 509);
        EXPECT_EQ(window.left, 1024 + (1024 - w) / 2);
        EXPECT_EQ(window.top, c.spaceTop + (c.spaceHeight - h) / 2);

        POINT corner{0, 0};
        platform::user32::ClientToScreen(MainWindow.mainWindow, &corner);
        gCursor = POINT{corner.x + 100, corner.y + 50};
        int x = -1, y = -1;
        GetMouseClientPosition(&x, &y);
        EXPECT_EQ(x, 100);
        EXPECT_EQ(y, 50);
        EXPECT_EQ(EndLibrary(), 0);  // the system table goes back to the platform's entries
    }
}

TEST_F(LibraryWindowTest, ScaleSettersAndStyleLimits) {
    SetWindowScaleFactors(2.0, 0);
    double x = 0, y = 0;
    EXPECT_EQ(GetWindowScaleFactors(&x, &y), 2.0);
    EXPECT_EQ(y, 2.0);
    SetWindowScaleFactors(-1, -1);
    GetWindowScaleFactors(&x, &y);
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 1.0);
    EXPECT_EQ(SelectWindowStyle(12), -1);
    EXPECT_EQ(MainWindow.styleMode, 0);
    EXPECT_EQ(TruncateDoubleToInt(-2.7), -2);

    // While running, a new scale re-applies the window's size at once.
    ASSERT_EQ(StartLibrary(), 0);
    SetWindowScaleFactors(1.25, 0);
    EXPECT_EQ(ClientRect().right, 800);
    EXPECT_EQ(ClientRect().bottom, 600);
    EXPECT_EQ(WindowRect().left, (1024 - 806) / 2);
}

// A maximised window that may stretch the image reports the factor the image fits its client
// area with, the same on both axes; one that keeps the image's scale, or one given a client size,
// reports the stored factors.
TEST_F(LibraryWindowTest, AMaximisedStretchingWindowReportsItsFitFactor) {
    ASSERT_EQ(StartLibrary(), 0);
    SetWindowScaleFactors(1.25, 0);
    MainWindow.maximized = 1;
    MainWindow.maximizedClientRect = RECT{0, 0, 1281, 721};
    double x = 0, y = 0;
    EXPECT_EQ(GetWindowScaleFactors(&x, &y), 1.5);  // the smaller of 1280 / 640 and 720 / 480
    EXPECT_EQ(y, 1.5);
    MainWindow.noStretch = 1;
    EXPECT_EQ(GetWindowScaleFactors(&x, &y), 1.25);
    MainWindow.noStretch = 0;
    MainWindow.requestedSizeSet = 1;
    EXPECT_EQ(GetWindowScaleFactors(&x, &y), 1.25);
    MainWindow.requestedSizeSet = 0;
    MainWindow.maximized = 0;
}

// A running game switched to full screen covers the display, and keeps covering it whatever
// re-applies the window's style there (a style mode, a scale).
TEST_F(LibraryWindowTest, SwitchingToFullScreenAndBack) {
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    EXPECT_EQ(IsWindowedMode(), 0);
    EXPECT_EQ(platform::user32::GetWindowLongW(MainWindow.mainWindow, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_NE(platform::user32::GetWindowLongW(MainWindow.mainWindow, GWL_EXSTYLE) & WS_EX_TOPMOST,
              0);
    RECT window = WindowRect();
    void (*const reapplies[])() = {[] {}, [] { SelectWindowStyle(7); },
                                   [] { SetWindowScaleFactors(1.5, 0); },
                                   [] { SetWindowScaleFactors(1.0, 0); }};
    for (auto reapply : reapplies) {
        reapply();
        window = WindowRect();
        EXPECT_EQ(window.left, 0);
        EXPECT_EQ(window.top, 0);
        EXPECT_EQ(window.right, 1024);
        EXPECT_EQ(window.bottom, 768);
        EXPECT_EQ(ClientRect().right, 1024);
        EXPECT_EQ(ClientRect().bottom, 768);
    }
    SelectWindowStyle(0);
    EXPECT_EQ(MainWindow.clientRectOnScreen.right, 1024);
    EXPECT_EQ(MainWindow.clientRectOnScreen.bottom, 768);
    EXPECT_EQ(MainWindow.cursorSetting, 0);
    GetWindowScaleFactors(nullptr, nullptr);
    Pump(2);

    ASSERT_EQ(ChangeWindowMode(1), 0);
    EXPECT_EQ(IsWindowedMode(), 1);
    EXPECT_EQ(ClientRect().right, 640);
    EXPECT_EQ(ClientRect().bottom, 480);
    window = WindowRect();
    EXPECT_EQ(window.left, 189);
    EXPECT_EQ(window.top, 129);
    EXPECT_EQ(platform::user32::GetWindowLongW(MainWindow.mainWindow, GWL_EXSTYLE) & WS_EX_TOPMOST,
              0);
    EXPECT_EQ(ChangeWindowMode(1), 0);  // no change
}

TEST_F(LibraryWindowTest, StartingInFullScreenCoversTheDisplay) {
    StoreWindowModeFlag(0);
    ASSERT_EQ(StartLibrary(), 0);
    RECT window = WindowRect();
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 0);
    EXPECT_EQ(window.right, 1024);
    EXPECT_EQ(window.bottom, 768);
    EXPECT_EQ(MainWindow.cursorSetting, 0);
}

TEST_F(LibraryWindowTest, ActivationAndTheInactiveWait) {
    ASSERT_EQ(StartLibrary(), 0);
    HWND window = MainWindow.mainWindow;
    EXPECT_EQ(IsInactiveWaitNeeded(), 0);

    // Losing the focus reaches the handler (after the pump's dispatch).
    test::InjectWindowEvent(window, SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(IsMainWindowActive(), 0);
    EXPECT_EQ(MainWindow.stock.count, 0);
    EXPECT_EQ(IsInactiveWaitNeeded(), 1);
    SetKeepRunningWhenInactive(1);
    EXPECT_EQ(IsInactiveWaitNeeded(), 0);
    SetKeepRunningWhenInactive(0);

    // The wait returns once the window is active again.
    std::thread activator([&] {
        SDL_Delay(50);
        test::InjectWindowEvent(window, SDL_WINDOWEVENT_FOCUS_GAINED);
    });
    EXPECT_EQ(WaitWhileWindowInactive(), 0);
    activator.join();
    EXPECT_EQ(IsMainWindowActive(), 1);
    EXPECT_NE(MainWindow.inactiveWaitStart, -1);

    // Minimising counts as inactive; with a close request the pump leaves after 10 passes.
    test::InjectWindowEvent(window, SDL_WINDOWEVENT_MINIMIZED);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(MainWindow.minimized, 1);
    EXPECT_EQ(IsInactiveWaitNeeded(), 1);
    MainWindow.closeRequest = 1;
    EXPECT_EQ(PumpMessages(), 0);
    MainWindow.closeRequest = 0;
    test::InjectWindowEvent(window, SDL_WINDOWEVENT_RESTORED);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(IsMainWindowActive(), 1);
    EXPECT_EQ(MainWindow.minimized, 0);

    // The wait also ends when the window is closed meanwhile.
    test::InjectWindowEvent(window, SDL_WINDOWEVENT_FOCUS_LOST);
    PumpMessages();
    std::thread closer([&] {
        SDL_Delay(50);
        test::InjectWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    });
    EXPECT_EQ(WaitWhileWindowInactive(), -1);
    closer.join();
    EXPECT_EQ(WaitWhileWindowInactive(), 1);  // ending: no wait
}

// Whether a drawing, loading or input call must wait for the window's return: with no window to
// pump, the wait itself answers 1 where it would block and 0 where it goes on at once.
TEST_F(LibraryWindowTest, TheInactiveWaitIsNeededOnlyWhenNothingExcusesIt) {
    struct Case {
        const char* what;
        int active, minimized, painting, flipping, keepRunning, skipChecks;
        int needed;
    };
    const Case cases[] = {
        {"active", 1, 0, 0, 0, 0, 0, 0},
        {"inactive", 0, 0, 0, 0, 0, 0, 1},
        {"minimised, though active", 1, 1, 0, 0, 0, 0, 1},
        {"inactive while its window is painted", 0, 0, 1, 0, 0, 0, 0},
        {"inactive while the screen is flipped", 0, 0, 0, 1, 0, 0, 0},
        {"minimised while the screen is flipped", 1, 1, 0, 1, 0, 0, 0},
        {"inactive, keeping on running", 0, 0, 0, 0, 1, 0, 0},
        {"inactive, with the library's checks skipped", 0, 0, 0, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow = MainWindowState{};
        MainWindow.active = c.active;
        MainWindow.minimized = c.minimized;
        MainWindow.painting = c.painting;
        MainWindow.keepRunningInactive = c.keepRunning;
        GraphicsSystemState.FlipInProgress = c.flipping;
        LibrarySystem.skipDisplayChecks = c.skipChecks;
        EXPECT_EQ(IsInactiveWaitNeeded(), c.needed);
        EXPECT_EQ(WaitWhileWindowInactive(), c.needed);
    }
    GraphicsSystemState.FlipInProgress = 0;
    LibrarySystem.skipDisplayChecks = 0;
}

// The keyboard and mouse are given up while another window has the focus and taken back on the
// return; a key let go meanwhile (SDL lets every held key go when the focus leaves) reads up.
TEST_F(LibraryWindowTest, LosingTheFocusGivesTheInputDevicesUpUntilTheReturn) {
    const int savedDevices = InputSystem.directInputDevices, savedOff = InputSystem.directInputOff;
    EnableDirectInputDevices(1);
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_NE(InputSystem.keyboardDevice, nullptr);
    ASSERT_NE(InputSystem.mouseDevice, nullptr);
    constexpr int kKeyZ = 0x2C;
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_Z;
    test::InjectEvent(e);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(IsKeyDown(kKeyZ), 1);

    BYTE keys[256];
    BYTE mouse[20];
    HandleWindowActivation(WA_INACTIVE, 0, 0, 1);
    EXPECT_EQ(InputSystem.keyboardDevice->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    EXPECT_EQ(InputSystem.mouseDevice->GetDeviceState(20, mouse), DIERR_NOTACQUIRED);

    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    test::InjectEvent(e);
    HandleWindowActivation(WA_ACTIVE, 0, 0, 1);
    EXPECT_EQ(InputSystem.keyboardDevice->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(PumpMessages(), 0);
    EXPECT_EQ(IsKeyDown(kKeyZ), 0);

    EXPECT_EQ(EndLibrary(), 0);
    InputSystem.directInputDevices = savedDevices;
    InputSystem.directInputOff = savedOff;
}

// Bringing a window to the foreground from another thread: the thread inputs are attached and
// detached around it, the foreground lock time-out is lifted for the call and then set back to the
// value it had, and with topmost the main window goes into the topmost band.
struct ForegroundCalls {
    std::vector<std::string> calls;
    DWORD timeout = 200000;
} gForeground;
TEST(ForegroundTest, TheForegroundLockTimeOutIsPutBackAfterTheWindowComesForward) {
    EnsureSystemApiTable();
    const SystemApiTable saved = SystemApi;
    const HWND savedMain = MainWindow.mainWindow;
    gForeground = {};
    SystemApi.SystemParametersInfoW = [](UINT action, UINT, LPVOID data, UINT) -> BOOL {
        if (action == SPI_GETFOREGROUNDLOCKTIMEOUT) {
            *static_cast<DWORD*>(data) = gForeground.timeout;
            gForeground.calls.push_back("get");
        } else if (action == SPI_SETFOREGROUNDLOCKTIMEOUT) {
            gForeground.timeout = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(data));
            gForeground.calls.push_back("set " + std::to_string(gForeground.timeout));
        }
        return TRUE;
    };
    SystemApi.SystemParametersInfoA = SystemApi.SystemParametersInfoW;
    SystemApi.AttachThreadInput = [](DWORD, DWORD, BOOL attach) -> BOOL {
        gForeground.calls.push_back(attach ? "attach" : "detach");
        return TRUE;
    };
    SystemApi.SetForegroundWindow = [](HWND window) -> BOOL {
        gForeground.calls.push_back("foreground " +
                                    std::to_string(reinterpret_cast<std::uintptr_t>(window)));
        return TRUE;
    };
    SystemApi.SetWindowPos = [](HWND window, HWND after, int, int, int, int, UINT flags) -> BOOL {
        gForeground.calls.push_back(
            "pos " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " " +
            std::to_string(reinterpret_cast<std::intptr_t>(after)) + " " + std::to_string(flags));
        return TRUE;
    };
    SystemApi.GetWindowThreadProcessId = [](HWND, DWORD*) -> DWORD { return 5; };
    SystemApi.GetForegroundWindow = []() -> HWND { return reinterpret_cast<HWND>(9); };
    MainWindow.mainWindow = reinterpret_cast<HWND>(7);
    ForceWindowToForeground(reinterpret_cast<HWND>(3), 1);
    SystemApi = saved;
    MainWindow.mainWindow = savedMain;
    EXPECT_EQ(gForeground.calls, (std::vector<std::string>{"attach", "get", "set 0", "foreground 3",
                                                           "set 200000", "detach", "pos 7 -1 11"}));
    EXPECT_EQ(gForeground.timeout, 200000u);
}

TEST_F(LibraryWindowTest, StockedActivationsAreHandledInOrder) {
    ASSERT_EQ(StartLibrary(), 0);
    MainWindow.stockSwitch = 1;
    StockActivation(WA_INACTIVE, 0, 0, 0);
    StockActivation(WA_ACTIVE, 0, 0, 0);
    StockActivation(WA_INACTIVE, 0, 0, 0);
    EXPECT_EQ(MainWindow.stock.count, 3);
    EXPECT_EQ(IsMainWindowActive(), 1);  // not handled yet
    PumpMessages();
    EXPECT_EQ(MainWindow.stock.count, 0);
    EXPECT_EQ(IsMainWindowActive(), 0);  // the last one wins
    // A full stock hands the event over at once.
    MainWindow.stockSwitch = 1;
    MainWindow.stock.count = kActivationStockSize;
    StockActivation(WA_ACTIVE, 0, 0, 0);
    EXPECT_EQ(IsMainWindowActive(), 1);
    MainWindow.stock.count = 0;
    MainWindow.stockSwitch = 0;
}

TEST_F(LibraryWindowTest, WindowProcedureAnswers) {
    ASSERT_EQ(StartLibrary(), 0);
    HWND w = MainWindow.mainWindow;
    using platform::user32::SendMessageW;

    // Alt+key: answered 0, remembered.
    EXPECT_EQ(SendMessageW(w, WM_SYSCHAR, 'x', 0), 0);
    EXPECT_EQ(MainWindow.lastSysChar, 'x');
    // The wheel: a turn against the collected direction starts over.
    SendMessageW(w, WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, 0);
    SendMessageW(w, WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, 0);
    SendMessageW(w, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<WORD>(-120)) << 16, 0);
    EXPECT_EQ(MainWindow.wheelVertical, -120);
    // The socket notification finds no network handle.
    EXPECT_EQ(SendMessageW(w, 1285, 1, 2), 0);
    // The screen saver and monitor power-off are refused.
    EXPECT_EQ(SendMessageW(w, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 1);

    // Typed characters: line feed becomes 13, some control codes are dropped, the cursor keys
    // give control codes, and an unchanged code within 40 ms is dropped on Windows 10 and later.
    SendMessageW(w, WM_CHAR, 'a', 0);
    SendMessageW(w, WM_CHAR, 10, 0);
    SendMessageW(w, WM_CHAR, 2, 0);
    SendMessageW(w, WM_KEYDOWN, VK_LEFT, 0);
    SendMessageW(w, WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(gTyped, (std::vector<int>{'a', 13, 0x1D}));
    // The filter's clock stands still, and then moves on by 41 ms, whatever the machine's load.
    SystemReport.windowsVersionCode = 268;
    DWORD (*const realTime)() = SystemApi.timeGetTime;
    SystemApi.timeGetTime = [] { return gFilterTime; };
    gTyped.clear();
    SendMessageW(w, WM_CHAR, 8, 0);
    SendMessageW(w, WM_CHAR, 8, 0);
    SendMessageW(w, WM_CHAR, 'b', 0);
    gFilterTime += 41;
    SendMessageW(w, WM_CHAR, 'b', 0);
    SystemApi.timeGetTime = realTime;
    EXPECT_EQ(gTyped, (std::vector<int>{8, 'b', 'b'}));

    // Dragging a corner of a stretchable window keeps the image's proportions.
    SetWindowResizable(1, 1);
    RECT proposed = WindowRect();
    proposed.right += 200;
    proposed.bottom += 10;
    SendMessageW(w, WM_SIZING, 8, reinterpret_cast<LPARAM>(&proposed));
    int frameW = 16, frameH = 39;
    int clientW = proposed.right - proposed.left - frameW;
    int clientH = proposed.bottom - proposed.top - frameH;
    EXPECT_EQ(clientW * 480, clientH * 640);
    EXPECT_EQ(MainWindow.scaleX, MainWindow.scaleY);
    EXPECT_DOUBLE_EQ(MainWindow.scaleX, clientW / 640.0);

    // Screen points map through the client origin and the scale.
    MainWindow.scaleX = MainWindow.scaleY = 2.0;
    int ix = 0, iy = 0;
    ScreenPointToImagePoint(MainWindow.clientRectOnScreen.left + 100,
                            MainWindow.clientRectOnScreen.top + 51, &ix, &iy);
    EXPECT_EQ(ix, 50);
    EXPECT_EQ(iy, 25);
}

// Dragging an edge or corner of a stretchable window past the desktop keeps the whole window on
// the desktop, the height that follows a led width included, and the image's proportions: the
// system would otherwise cut the window and the image's bottom rows with it.
TEST_F(LibraryWindowTest, ADraggedWindowStaysOnTheDesktopWithItsProportions) {
    ASSERT_EQ(StartLibrary(), 0);
    SetWindowResizable(1, 1);
    int desktopW = 0, desktopH = 0;
    GetDesktopMetrics(&desktopW, &desktopH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr);
    ASSERT_GT(desktopW, 0);
    const RECT start = WindowRect();
    const int frameW = (start.right - start.left) - ClientRect().right;
    const int frameH = (start.bottom - start.top) - ClientRect().bottom;
    const struct {
        const char* what;
        WPARAM edge;
        int growW, growH;  // how far past the desktop the drag goes
    } cases[] = {
        {"right edge", 2, desktopW, 0},
        {"left edge", 1, desktopW, 0},
        {"bottom-right corner led by the width", 8, desktopW, 10},
        {"bottom edge", 6, 0, desktopH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RECT proposed = start;
        if (c.edge == 1) {
            proposed.left -= c.growW;
        } else {
            proposed.right += c.growW;
        }
        proposed.bottom += c.growH;
        platform::user32::SendMessageW(MainWindow.mainWindow, WM_SIZING, c.edge,
                                       reinterpret_cast<LPARAM>(&proposed));
        const int clientW = proposed.right - proposed.left - frameW;
        const int clientH = proposed.bottom - proposed.top - frameH;
        EXPECT_LE(proposed.bottom - proposed.top, desktopH);
        EXPECT_LE(proposed.right - proposed.left, desktopW);
        // The edge opposite the dragged one stays where it was.
        EXPECT_EQ(c.edge == 1 ? proposed.right : proposed.left,
                  c.edge == 1 ? start.right : start.left);
        EXPECT_EQ(proposed.top, start.top);
        EXPECT_EQ(MainWindow.scaleX, MainWindow.scaleY);
        // The image at the window's scale fits the client area, within a pixel on each axis.
        const int imageW = static_cast<int>(640 * MainWindow.scaleX);
        const int imageH = static_cast<int>(480 * MainWindow.scaleY);
        EXPECT_LE(imageW, clientW);
        EXPECT_LE(imageH, clientH);
        EXPECT_GE(imageW, clientW - 1);
        EXPECT_GE(imageH, clientH - 1);
        MainWindow.scaleX = MainWindow.scaleY = 1.0;
    }
}

// The contacts a touch message carries, as the system's touch entry points hand them out.
std::vector<TOUCHINPUT> gTouches;
int gTouchHandlesClosed = 0;
HTOUCHINPUT const kTouchHandle = reinterpret_cast<HTOUCHINPUT>(0x7A11);
BOOL ReadTouches(HTOUCHINPUT handle, UINT count, TOUCHINPUT* inputs, int size) {
    if (handle != kTouchHandle || size != static_cast<int>(sizeof(TOUCHINPUT)) ||
        count != gTouches.size())
        return FALSE;
    std::copy(gTouches.begin(), gTouches.end(), inputs);
    return TRUE;
}
BOOL CloseTouches(HTOUCHINPUT handle) {
    if (handle == kTouchHandle) ++gTouchHandlesClosed;
    return TRUE;
}

TEST_F(LibraryWindowTest, TouchesReachTheTouchPointsInImagePixels) {
    ASSERT_EQ(StartLibrary(), 0);
    SystemApi.GetTouchInputInfo = &ReadTouches;
    SystemApi.CloseTouchInputHandle = &CloseTouches;
    gTouchHandlesClosed = 0;
    MainWindow.scaleX = MainWindow.scaleY = 2.0;
    const RECT client = MainWindow.clientRectOnScreen;
    auto contact = [&](int x100, int y100, DWORD id, DWORD flags) {
        TOUCHINPUT input{};
        input.x = client.left * 100 + x100;
        input.y = client.top * 100 + y100;
        input.dwID = id;
        input.dwFlags = flags;
        input.dwTime = 5000;
        return input;
    };
    struct Case {
        std::vector<TOUCHINPUT> contacts;
        std::vector<std::vector<int>> points;  // x, y, id of every point the game reads
    };
    std::vector<TOUCHINPUT> many;
    for (DWORD i = 0; i < 20; ++i) many.push_back(contact(200 * i, 400, i, 0));
    std::vector<std::vector<int>> first16;
    for (int i = 0; i < 16; ++i) first16.push_back({i, 2, i});
    const Case cases[] = {
        // Hundredths of a screen pixel over the client area's corner, halved by the scale; a
        // contact that lifts off is no point any more.
        {{contact(10099, 5050, 7, 0), contact(400, 400, 8, TOUCHEVENTF_UP),
          contact(20000, 199, 9, 0)},
         {{50, 25, 7}, {100, 0, 9}}},
        // More contacts than the stack holds: read all the same; the frame keeps 16 points.
        {many, first16},
        // Every finger lifted: no point left.
        {{contact(100, 100, 3, TOUCHEVENTF_UP)}, {}},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(sent);
        gTouches = c.contacts;
        platform::user32::SendMessageW(MainWindow.mainWindow, WM_TOUCH, gTouches.size(),
                                       reinterpret_cast<LPARAM>(kTouchHandle));
        EXPECT_EQ(gTouchHandlesClosed, ++sent);
        ASSERT_EQ(GetTouchPointCount(), static_cast<int>(c.points.size()));
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            int x = -1, y = -1, id = -1, device = -1;
            ASSERT_EQ(GetTouchPoint(static_cast<int>(i), &x, &y, &id, &device, nullptr), 0);
            EXPECT_EQ((std::vector<int>{x, y, id, device}),
                      (std::vector<int>{c.points[i][0], c.points[i][1], c.points[i][2], 0}))
                << i;
        }
        EXPECT_EQ(GetTouchPoint(static_cast<int>(c.points.size()), nullptr, nullptr, nullptr,
                                nullptr, nullptr),
                  -1);
    }
}

TEST_F(LibraryWindowTest, OptionalFeaturesStayOff) {
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(IsWindowMenuShown(), 0);
    EXPECT_EQ(MeasureToolbarHeight(), 0);
    EXPECT_EQ(ToolbarButtonIndex(1280), -1);
    EXPECT_EQ(SetWindowRegionImage(nullptr), 0);
    EXPECT_EQ(BuildToolbar(nullptr, 0, -1), 0);
    EXPECT_EQ(EnableWindowMenu(0), 0);
    EXPECT_EQ(DrawInactiveScreen(nullptr), -1);
    EXPECT_EQ(PumpNetworkWindowMessages(1), 0);
    EXPECT_EQ(ShutdownNetwork(), 0);
    EXPECT_EQ(Network.started, 0);
    EXPECT_EQ(AcceptNetWork(1), -1);
    EXPECT_EQ(RecvSocket(1), -1);
    EXPECT_EQ(SendSocket(1), -1);
    EXPECT_EQ(StartComApartment(), 0 == MainWindow.comInitialised ? 0 : -1);
}

TEST_F(LibraryWindowTest, ClipboardTextThroughTheLibrary) {
    ASSERT_EQ(StartLibrary(), 0);
    const std::u16string text = u"クリップ\U0001F600";
    EXPECT_EQ(WriteClipboardWideText(text.c_str()), 0);
    int size = ReadClipboardWideText(nullptr);
    EXPECT_EQ(size, static_cast<int>((text.size() + 1) * 2) + 1);
    std::vector<char16_t> buffer(static_cast<std::size_t>(size));
    EXPECT_EQ(ReadClipboardWideText(buffer.data()), 0);
    EXPECT_EQ(std::u16string(buffer.data()), text);

    // A clipboard that grew after the size query is cut to the size reported then.
    WriteClipboardWideText(u"ab");
    std::vector<char16_t> small(static_cast<std::size_t>(ReadClipboardWideText(nullptr)));
    WriteClipboardWideText(u"a much longer text than before");
    EXPECT_EQ(ReadClipboardWideText(small.data()), 0);
    EXPECT_EQ(std::u16string(small.data()), u"a ");
}

TEST_F(LibraryWindowTest, LastErrorRecordAndTheEndRequest) {
    EXPECT_EQ(RecordLastError(kErrorWindowCreation, u"失敗"), 0);
    EXPECT_EQ(LibrarySystem.lastErrorCode, kErrorWindowCreation);
    EXPECT_EQ(std::u16string(LibrarySystem.lastErrorText), u"失敗");
    RecordLastError(1, nullptr);
    EXPECT_EQ(LibrarySystem.lastErrorText[0], 0);
    RequestLibraryEnd();
    EXPECT_EQ(IsLibraryEndRequested(), 1);
    ClearLibraryEndRequest();
    EXPECT_EQ(IsLibraryEndRequested(), 0);
    EnableASyncLoad(5);
    EXPECT_EQ(IsASyncLoadEnabled(), 1);
    EnableASyncLoad(0);
    EXPECT_EQ(IsASyncLoadEnabled(), 0);
}

// A desktop of 24 bits a pixel cannot be drawn on: the start is refused before any window exists,
// with its error recorded, and a start on a desktop that can be drawn on runs as ever.
int gDesktopBits = 0;
int DesktopCaps(HDC, int index) {
    if (index == BITSPIXEL) return gDesktopBits;
    return index == PLANES ? 1 : 0;
}

TEST_F(LibraryWindowTest, ATwentyFourBitDesktopRefusesTheStart) {
    EnsureSystemApiTable();
    int (*const realCaps)(HDC, int) = SystemApi.GetDeviceCaps;
    SystemApi.GetDeviceCaps = &DesktopCaps;
    gDesktopBits = 24;
    EXPECT_EQ(StartLibrary(), -1);
    EXPECT_EQ(LibrarySystem.lastErrorCode, kErrorColorDepth24);
    EXPECT_EQ(std::u16string(LibrarySystem.lastErrorText), u"RAvorazの初期化処理失敗");
    EXPECT_EQ(LibrarySystem.initialised, 0);
    EXPECT_EQ(LibrarySystem.initialising, 0);
    EXPECT_EQ(MainWindow.mainWindow, nullptr);
    EXPECT_EQ(test::WindowCount(), 0);
    gDesktopBits = 32;
    EXPECT_EQ(StartLibrary(), 0);
    EXPECT_NE(MainWindow.mainWindow, nullptr);
    SystemApi.GetDeviceCaps = realCaps;
}

// The game brings a window whose top is off the screen back to the top: the window's corner goes
// where it asks, and the next change of size centres the window again; once the screen mode has
// been changed, the place holds for the changes that follow too.
TEST_F(LibraryWindowTest, AWindowPlacedByTheGameHasItsCornerThere) {
    std::int32_t& changedOnce = GraphicsSystemState.ScreenModeSettings.ScreenModeChangedOnce;
    const int changedBefore = changedOnce;
    ASSERT_EQ(StartLibrary(), 0);
    for (int changed : {0, 1}) {
        changedOnce = changed;
        SetWindowScaleFactors(1.0, 0);
        EXPECT_EQ(SetWindowClientPosition(100, 0), 0);
        RECT window = WindowRect();
        EXPECT_EQ(window.left, 100);
        EXPECT_EQ(window.top, 0);
        EXPECT_EQ(window.right - window.left, 640 + 6);
        int left = -1, top = -1;
        EXPECT_EQ(GetMainWindowTopLeft(&left, &top), 0);
        EXPECT_EQ(left, 100);
        EXPECT_EQ(top, 0);
        EXPECT_EQ(MainWindow.clientRectOnScreen.left, 103);
        EXPECT_EQ(MainWindow.clientRectOnScreen.top, 26);
        SetWindowScaleFactors(1.5, 0);
        window = WindowRect();
        EXPECT_EQ(window.right - window.left, 960 + 6);
        EXPECT_EQ(window.left, changed ? 100 : (1024 - (960 + 6)) / 2) << changed;
        EXPECT_EQ(window.top, changed ? 0 : (768 - (720 + 29)) / 2) << changed;
    }
    changedOnce = changedBefore;
}

// Starts the library with its log in a fresh folder, runs `during` between the start and the end,
// and gives back what the log then holds.
std::string LogOfALibraryRun(const std::function<void()>& during) {
    char folder[] = "/tmp/velk-window-logXXXXXX";
    if (mkdtemp(folder) == nullptr) return {};
    char previous[4096];
    if (getcwd(previous, sizeof(previous)) == nullptr || chdir(folder) != 0) return {};
    // The log keeps the folder it first wrote to; this run's log goes into this folder.
    LibraryLog.folder[0] = 0;
    EnableLogOutput(1);
    EXPECT_EQ(StartLibrary(), 0);
    during();
    EXPECT_EQ(EndLibrary(), 0);
    std::ifstream in(std::string(folder) + "/Log.txt", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(chdir(previous), 0);
    std::remove((std::string(folder) + "/Log.txt").c_str());
    rmdir(folder);
    LibraryLog.folder[0] = 0;
    EnableLogOutput(0);
    return content.str();
}

TEST_F(LibraryWindowTest, SocketNotificationIsLoggedOnce) {
    const std::string log = LogOfALibraryRun(
        [] { EXPECT_EQ(platform::user32::SendMessageW(MainWindow.mainWindow, 1285, 7, 0), 0); });
    std::size_t first = log.find("通信エラー No.1\r\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("通信エラー No.1", first + 1), std::string::npos);
    EXPECT_NE(log.find("RAvorazの初期化処理開始"), std::string::npos);
    EXPECT_NE(log.find("ウインドウの作成に成功しました"), std::string::npos);
}

TEST_F(LibraryWindowTest, StartBringsSoundUpBeforeGraphicsAndTextInputAfter) {
    const std::string log = LogOfALibraryRun([] {});
    std::size_t sound = std::string::npos;
    for (const char* output : {"WASAPI", "XAudio2", "DirectSound"}) {
        sound = std::min(sound, log.find(std::string(output) + " の初期化を行います"));
    }
    const std::size_t graphics = log.find("フォントの初期化を行います");
    const std::size_t textInput = log.find("文字コードバッファの初期化を行います");
    const std::size_t started = log.find("RAvorazの初期化処理終了");
    ASSERT_NE(sound, std::string::npos) << log;
    ASSERT_NE(graphics, std::string::npos) << log;
    ASSERT_NE(textInput, std::string::npos) << log;
    EXPECT_LT(sound, graphics);
    EXPECT_LT(graphics, textInput);
    EXPECT_LT(textInput, started);
}

// A DirectDraw object that answers the vertical-blank waiter's creation, and the composition
// switch's calls.
void* gStandInMethods[23] = {};
struct {
    void** methods = gStandInMethods;
} gStandInDirectDraw;
std::vector<UINT> gCompositionCalls;
HRESULT CreateStandInDirectDraw(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
    gStandInMethods[2] = reinterpret_cast<void*>(+[](void*) -> ULONG { return 0; });
    gStandInMethods[18] =
        reinterpret_cast<void*>(+[](void*, const GUID*) -> HRESULT { return S_OK; });
    gStandInMethods[20] =
        reinterpret_cast<void*>(+[](void*, HWND, DWORD) -> HRESULT { return S_OK; });
    *out = &gStandInDirectDraw;
    return S_OK;
}
HRESULT RecordComposition(UINT flag) {
    gCompositionCalls.push_back(flag);
    return S_OK;
}
void RestoreNothing() {}

// Leaving an exclusive full screen of the program's own display mode gives the desktop its
// composition back; a program that could not rebuild its graphics on its return ends there, with
// a line in the log, instead of coming back to a lost screen.
TEST_F(LibraryWindowTest, LosingAnExclusiveFullScreenEndsAProgramThatCannotRestoreItsGraphics) {
    int results[2] = {};
    int closePosted[2] = {};
    BOOL closeQueued = FALSE;
    const std::string log = LogOfALibraryRun([&] {
        ASSERT_EQ(ChangeWindowMode(0), 0);
        const auto savedCreate = SystemApi.CoCreateInstance;
        const auto savedComposition = SystemApi.DwmEnableComposition;
        SystemApi.CoCreateInstance = &CreateStandInDirectDraw;
        SystemApi.DwmEnableComposition = &RecordComposition;
        gCompositionCalls.clear();
        ASSERT_EQ(CreateVBlankWaiter(), 0);
        GraphicsSystemState.ScreenModeSettings.FullScreenResolutionMode = 1;
        for (int i = 0; i < 2; ++i) {
            // The start registers the built-in restore; none is there only when nothing set one.
            SetGraphicsRestoreCallback(&RestoreNothing);
            if (i == 1) GraphicsSystemState.RestoreCallback = nullptr;
            MainWindow.active = 1;
            MainWindow.compositionDisabled = 1;  // as a game that asked for it off has it
            results[i] = HandleWindowActivation(WA_INACTIVE, 0, 0, 1);
            closePosted[i] = MainWindow.closePosted;
        }
        MSG close{};
        closeQueued = platform::user32::PeekMessageW(&close, MainWindow.mainWindow, WM_CLOSE,
                                                     WM_CLOSE, PM_NOREMOVE);
        GraphicsSystemState.ScreenModeSettings.FullScreenResolutionMode = 0;
        SetGraphicsRestoreCallback(nullptr);
        ReleaseVBlankWaiter();
        SystemApi.CoCreateInstance = savedCreate;
        SystemApi.DwmEnableComposition = savedComposition;
    });
    EXPECT_EQ(gCompositionCalls, (std::vector<UINT>{1, 1}));
    EXPECT_EQ(results[0], 0);  // with a restore function it only pauses
    EXPECT_EQ(closePosted[0], 0);
    EXPECT_EQ(results[1], -1);  // without one the program must end
    EXPECT_EQ(closePosted[1], 1);
    EXPECT_TRUE(closeQueued);  // the window closes on the next pump
    const std::string line = "復元関数が登録されていないため終了します\r\n";
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos);
}

TEST(LibraryAbortTest, AbortEndsTheLibraryAndTheProcess) {
    // The library starts in a fresh run of this program, not in a fork of it: a fork inherits
    // the locks that threads of earlier tests held, without the threads that would release them.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            EnableLogOutput(0);
            MainWindow = MainWindowState{};
            StoreWindowModeFlag(1);
            StartLibrary();
            AbortLibraryWithFormatUtf16(u"止まります %d", 3);
        },
        testing::ExitedWithCode(255), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace

namespace {
HRESULT Dpi144(HMONITOR, int, UINT* x, UINT* y) {
    *x = 144;
    *y = 144;
    return 0;
}
}  // namespace

// On a 144-DPI display a game that sets no scale opens at the display's scale, 1.5: a 960 x 720
// client area, centred; a scale the game sets is kept whatever the display's DPI.
TEST_F(LibraryWindowTest, AHighDpiDisplayScalesTheWindowUnlessTheGameSetsAScale) {
    for (bool gameScale : {false, true}) {
        SCOPED_TRACE(gameScale);
        MainWindow = MainWindowState{};
        StoreWindowModeFlag(1);
        if (gameScale) SetWindowScaleFactors(1.0, 0);
        EnsureSystemApiTable();
        SystemApi.GetDpiForMonitor =
            reinterpret_cast<decltype(SystemApi.GetDpiForMonitor)>(&Dpi144);
        ASSERT_EQ(StartLibrary(), 0);
        const double scale = gameScale ? 1.0 : 1.5;
        double x = 0, y = 0;
        GetWindowScaleFactors(&x, &y);
        EXPECT_EQ(x, scale);
        EXPECT_EQ(y, scale);
        Pump(3);
        RECT client = ClientRect(), window = WindowRect();
        EXPECT_EQ(client.right, static_cast<int>(640 * scale));
        EXPECT_EQ(client.bottom, static_cast<int>(480 * scale));
        EXPECT_EQ(window.left, (1024 - (window.right - window.left)) / 2);
        EXPECT_EQ(window.top, (768 - (window.bottom - window.top)) / 2);
        EXPECT_EQ(EndLibrary(), 0);  // the system table is released, the display's DPI with it
    }
}

HRESULT Dpi120(HMONITOR, int, UINT* x, UINT* y) {
    *x = 120;
    *y = 120;
    return 0;
}

// A game that changes its screen size while it runs gets a window of the new size with the frame
// it had, centred on the display, also at the scale of a 120-DPI display (1.25).
TEST_F(LibraryWindowTest, AScreenSizeChangeKeepsTheFrameAtTheDisplaysScale) {
    // The screen settings go back as they were for the later tests.
    struct Restore {
        GraphicsSystemStateData kept = GraphicsSystemState;
        ~Restore() {
            EndLibrary();
            GraphicsSystemState = kept;
        }
    } restore;
    for (bool highDpi : {false, true}) {
        SCOPED_TRACE(highDpi);
        MainWindow = MainWindowState{};
        StoreWindowModeFlag(1);
        ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
        EnsureSystemApiTable();
        if (highDpi) {
            SystemApi.GetDpiForMonitor =
                reinterpret_cast<decltype(SystemApi.GetDpiForMonitor)>(&Dpi120);
        }
        ASSERT_EQ(StartLibrary(), 0);
        ASSERT_EQ(SetScreenMode(720, 540, 32, 0), 0);
        Pump(3);
        const double scale = highDpi ? 1.25 : 1.0;
        RECT client = ClientRect(), window = WindowRect();
        EXPECT_EQ(client.right, static_cast<int>(720 * scale));
        EXPECT_EQ(client.bottom, static_cast<int>(540 * scale));
        EXPECT_EQ(window.right - window.left, client.right + 6);
        EXPECT_EQ(window.bottom - window.top, client.bottom + 29);
        EXPECT_EQ(window.left, (1024 - (window.right - window.left)) / 2);
        EXPECT_EQ(window.top, (768 - (window.bottom - window.top)) / 2);
        EXPECT_EQ(EndLibrary(), 0);
    }
}
