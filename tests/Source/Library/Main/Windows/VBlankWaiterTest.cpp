// The vertical-blank waiter over a stand-in DirectDraw object and a counter only the test moves:
// its creation (the object asked for, its cooperative level, composition switched off when the
// game asks for it always off, the failures), the calibration that ends on ten steady intervals
// or gives up after sixty, and the waits that sleep away the frame before they block for the blank;
// the flips of a library running without a device, which wait for one blank each whichever way
// the frame is shown; on Windows, what losing an exclusive full screen does with the system's own
// waiter standing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowLayered.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/StandInBlanks.h"
#include "Source/Library/Main/Windows/VirtualCounter.h"

namespace ZiDaz {
namespace {

constexpr std::uint64_t kFrequency = 1'000'000;  // one tick a microsecond
constexpr std::int64_t kMs = 1000;

// The display the stand-in object waits on: blanks apart by each of `intervals` in turn, over
// and over.
struct StandInDisplay {
    std::int64_t nextBlank = 0;
    std::vector<std::int64_t> intervals;
    std::size_t next = 0;
    std::vector<std::int64_t> waitsCalledAt;  // the counter when each blocking wait began
    HRESULT createResult = S_OK;
    HRESULT initializeResult = S_OK;
    bool classAndContextRight = false;
    HWND cooperativeWindow = reinterpret_cast<HWND>(1);
    DWORD cooperativeLevel = 0;
    int releases = 0;
    std::vector<UINT> compositionCalls;
};

StandInDisplay* display = nullptr;

std::int64_t& Now() {
    return velk_clock_test::VirtualCounter().ticks;
}

ULONG Release(void*) {
    ++display->releases;
    return 0;
}
HRESULT Initialize(void*, const GUID* driver) {
    EXPECT_EQ(driver, nullptr);
    return display->initializeResult;
}
HRESULT SetCooperativeLevel(void*, HWND window, DWORD level) {
    display->cooperativeWindow = window;
    display->cooperativeLevel = level;
    return S_OK;
}
HRESULT WaitForVerticalBlank(void*, DWORD flags, HANDLE event) {
    EXPECT_EQ(flags, 1u);  // DDWAITVB_BLOCKBEGIN
    EXPECT_EQ(event, nullptr);
    display->waitsCalledAt.push_back(Now());
    while (display->nextBlank <= Now()) {
        display->nextBlank += display->intervals[display->next % display->intervals.size()];
        ++display->next;
    }
    Now() = display->nextBlank;
    return S_OK;
}

struct StandInObject {
    void** methods;
};
void* methodTable[23] = {};
StandInObject object{methodTable};

HRESULT CreateStandIn(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                      LPVOID* out) {
    const GUID directDraw7 = {
        0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
    const GUID iDirectDraw7 = {
        0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
    display->classAndContextRight = std::memcmp(&classId, &directDraw7, sizeof(GUID)) == 0 &&
                                    std::memcmp(&interfaceId, &iDirectDraw7, sizeof(GUID)) == 0 &&
                                    outer == nullptr && context == 0x17;
    if (display->createResult < 0) return display->createResult;
    *out = &object;
    return S_OK;
}

HRESULT RecordComposition(UINT flag) {
    display->compositionCalls.push_back(flag);
    return S_OK;
}

class VBlankWaiterTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        EnsureSystemApiTable();
        display = &display_;
        methodTable[2] = reinterpret_cast<void*>(&Release);
        methodTable[18] = reinterpret_cast<void*>(&Initialize);
        methodTable[20] = reinterpret_cast<void*>(&SetCooperativeLevel);
        methodTable[22] = reinterpret_cast<void*>(&WaitForVerticalBlank);
        savedCreate_ = SystemApi.CoCreateInstance;
        savedComposition_ = SystemApi.DwmEnableComposition;
        savedBackEnd_ = D3D9BackEnd;
        savedCompositionOff_ = MainWindow.compositionDisabled;
        SystemApi.CoCreateInstance = &CreateStandIn;
        SystemApi.DwmEnableComposition = &RecordComposition;
        MainWindow.compositionDisabled = 0;
    }
    void TearDown() override {
        ReleaseVBlankWaiter();
        SystemApi.CoCreateInstance = savedCreate_;
        SystemApi.DwmEnableComposition = savedComposition_;
        D3D9BackEnd = savedBackEnd_;
        MainWindow.compositionDisabled = savedCompositionOff_;
        display = nullptr;
        LogCaptureTest::TearDown();
    }

    // Creates and calibrates the waiter on a display whose blanks follow `intervals` from now on.
    void StartOn(std::vector<std::int64_t> intervals) {
        display_.intervals = std::move(intervals);
        display_.nextBlank = Now() + 3 * kMs;
        ASSERT_EQ(CreateVBlankWaiter(), 0);
        CalibrateVBlankWait();
    }

    // When the blocking wait of one WaitVBlank called `after` ticks past the last blank began,
    // in ticks past that blank.
    std::int64_t WaitBeginsAfter(std::int64_t after) {
        const std::int64_t blank = display_.nextBlank;  // the last wait ended on it
        Now() = blank + after;
        display_.waitsCalledAt.clear();
        WaitVBlank();
        EXPECT_EQ(display_.waitsCalledAt.size(), 1u);
        return display_.waitsCalledAt.empty() ? -1 : display_.waitsCalledAt[0] - blank;
    }

    velk_clock_test::VirtualCounterScope clock_{kFrequency};
    StandInDisplay display_;
    decltype(SystemApi.CoCreateInstance) savedCreate_ = nullptr;
    decltype(SystemApi.DwmEnableComposition) savedComposition_ = nullptr;
    D3D9BackEndRecord savedBackEnd_{};
    int savedCompositionOff_ = 0;
};

TEST_F(VBlankWaiterTest, CreationAsksForDirectDrawAndSetsTheCooperativeLevel) {
    struct Case {
        int preserveFpu;
        int composition;
        DWORD level;
        std::vector<UINT> compositionCalls;
    };
    for (const Case& c : {Case{0, 0, 8, {}}, Case{1, 1, 8 | 0x1000, {}}, Case{0, 2, 8, {0}}}) {
        SCOPED_TRACE(c.composition);
        D3D9BackEnd.preserveFpu = c.preserveFpu;
        D3D9BackEnd.desktopCompositionSetting = c.composition;
        MainWindow.compositionDisabled = 0;
        display_.compositionCalls.clear();
        ASSERT_EQ(CreateVBlankWaiter(), 0);
        EXPECT_TRUE(display_.classAndContextRight);
        EXPECT_EQ(GetVBlankWaiterObject(), &object);
        // No window: the waiter must not give the device's window a second pixel format.
        EXPECT_EQ(display_.cooperativeWindow, nullptr);
        EXPECT_EQ(display_.cooperativeLevel, c.level);
        EXPECT_EQ(display_.compositionCalls, c.compositionCalls);
    }
    // A second creation released the object made before it.
    EXPECT_EQ(display_.releases, 2);
    const std::string log = LogBytes();
    for (const char* line : {"DirectDraw オブジェクトの取得を行います....  ", "成功",
                             "引き続き初期化処理... ", "初期化に成功しました"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

TEST_F(VBlankWaiterTest, FailedCreationLeavesNoWaiterAndWaitsReturnAtOnce) {
    display_.createResult = E_FAIL;
    EXPECT_EQ(CreateVBlankWaiter(), -1);
    EXPECT_NE(LogBytes().find("オブジェクトの取得に失敗しました"), std::string::npos);
    display_.createResult = S_OK;
    display_.initializeResult = E_FAIL;
    EXPECT_EQ(CreateVBlankWaiter(), -1);
    EXPECT_NE(LogBytes().find("DirectDrawオブジェクトの初期化に失敗しました"), std::string::npos);
    EXPECT_EQ(display_.releases, 1);
    EXPECT_EQ(GetVBlankWaiterObject(), nullptr);
    const std::int64_t before = Now();
    CalibrateVBlankWait();
    WaitVBlank();
    EXPECT_TRUE(display_.waitsCalledAt.empty());
    EXPECT_LT(Now() - before, 10);
}

// A steady 16.7 ms display: the calibration waits once, then eleven rounds (the first interval is
// compared with 0 and never counts) and one wait after; later waits sleep in 1 ms steps until
// the interval less 3 ms has passed and then block.
TEST_F(VBlankWaiterTest, ASteadyDisplayIsMeasuredAndEachWaitSleepsToThreeMsBeforeTheBlank) {
    StartOn({16700});
    EXPECT_EQ(display_.waitsCalledAt.size(), 13u);
    const int sleepsBefore = clock_.sleeps();
    const std::int64_t begins = WaitBeginsAfter(2 * kMs);
    EXPECT_GE(begins, 13700);
    EXPECT_LT(begins, 13700 + kMs);
    // One Sleep(0), then twelve 1 ms steps from 2 ms to past 13.7 ms.
    EXPECT_EQ(clock_.sleeps() - sleepsBefore, 13);
    // Called when more than the interval less 3 ms has passed: it blocks at once, then sleeps 0.
    const int sleepsLate = clock_.sleeps();
    const std::int64_t late = WaitBeginsAfter(15 * kMs);
    EXPECT_GE(late, 15 * kMs);
    EXPECT_LT(late, 15 * kMs + 10);
    EXPECT_EQ(clock_.sleeps() - sleepsLate, 1);
}

// Intervals that jitter by 2 ms never make a run of ten: sixty rounds, the interval stays
// unmeasured, and each later wait sleeps only until 4 ms after the last blank.
TEST_F(VBlankWaiterTest, AJitteringDisplayStaysUnmeasuredAndWaitsFromFourMs) {
    StartOn({15000, 17000});
    EXPECT_EQ(display_.waitsCalledAt.size(), 62u);
    const std::int64_t begins = WaitBeginsAfter(1 * kMs);
    EXPECT_GE(begins, 4 * kMs);
    EXPECT_LT(begins, 5 * kMs);
}

BOOL AcceptLayeredUpdate(HWND, HDC, const POINT*, const SIZE*, HDC, const POINT*, COLORREF,
                         const void*, DWORD) {
    return TRUE;
}

HRESULT RefuseObject(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*) {
    return E_FAIL;
}

// A library started without a device, in each way the software presentation shows a frame: with
// the wait on, every flip waits for exactly one blank, so frames a program draws in 2 ms come one
// display interval apart (60 a second on a 60 Hz display); with it off, none. A layered window
// waited twice and ran at half the display's rate. A repaint shows the frame again as a flip does,
// except the paint message's, which never waits.
class SoftwareFlipPacingTest : public velk_graph_test::GraphFixture {};

TEST_F(SoftwareFlipPacingTest, EachFlipWaitsForOneBlankWhenTheWaitIsOnAndForNoneWhenOff) {
    struct Case {
        const char* what;
        int windowed;
        int resolutionMode;
        double scale;
        int emulate;
        int colorKey, alpha;  // the layered-window modes
    };
    const Case cases[] = {
        {"window 1:1", 1, 0, 1.0, 0, 0, 0},
        {"window scaled 2", 1, 0, 2.0, 0, 0, 0},
        {"320 x 240 emulation", 1, 0, 1.0, 1, 0, 0},
        {"full screen over the desktop", 0, 0, 1.0, 0, 0, 0},
        {"scaled full screen", 0, 1, 1.0, 0, 0, 0},
        {"layered window, colour key", 1, 0, 1.0, 0, 1, 0},
        {"layered window, per-pixel alpha", 1, 0, 1.0, 0, 0, 1},
    };
    constexpr std::int64_t kInterval = 16667;
    EnsureSystemApiTable();
    const auto keptCreate = SystemApi.CoCreateInstance;
    const auto keptUpdate = SystemApi.UpdateLayeredWindow;
    for (const Case& c : cases) {
        for (int vsync : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (vsync ? ", wait on" : ", wait off"));
            velk_graph_test::ResetToFreshProgramSettings();
            SetDefaultMemImgColorType(0);
            StoreWindowModeFlag(c.windowed);
            SetUseHardwareDrawing(0);
            if (c.emulate) ASSERT_EQ(SetScreen320x240Emulation(1), 0);
            ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
            SelectFullScreenResolutionMode(c.resolutionMode);
            if (c.scale != 1.0) SetWindowScaleFactors(c.scale, c.scale);
            if (c.colorKey || c.alpha) ASSERT_EQ(SetLayeredWindowMode(c.colorKey, c.alpha), 0);
            ASSERT_EQ(SetFlipWaitVSync(vsync), 0);
            // The start makes no waiter of its own (the system's would wait for real blanks).
            SystemApi.CoCreateInstance = &RefuseObject;
            const int started = StartLibrary();
            SystemApi.CoCreateInstance = keptCreate;
            ASSERT_EQ(started, 0) << Log();
            // The hand-over to the layered window is taken as done (the start loads the table).
            SystemApi.UpdateLayeredWindow = reinterpret_cast<FARPROC>(&AcceptLayeredUpdate);
            ASSERT_EQ(GraphicsSystemState.DevicePresent, 0);
            ASSERT_EQ(IsLayeredWindowPresent(), c.colorKey || c.alpha ? 1 : 0);
            {
                velk_clock_test::StandInBlanks blanks(kInterval);
                ASSERT_TRUE(blanks.Made());
                // Each frame takes 2 ms of the program's own drawing.
                std::vector<std::int64_t> flipsEnded;
                for (int frame = 0; frame < 4; ++frame) {
                    blanks.Now() += 2 * kMs;
                    ASSERT_EQ(FlipScreen(), 0);
                    flipsEnded.push_back(blanks.Now());
                }
                EXPECT_EQ(blanks.TakeWaits(), vsync ? 4 : 0);
                for (int i = 1; vsync && i < 4; ++i) {
                    // One interval from flip to flip (the counter moves a tick with each reading).
                    EXPECT_GE(flipsEnded[i] - flipsEnded[i - 1], kInterval - 50);
                    EXPECT_LE(flipsEnded[i] - flipsEnded[i - 1], kInterval + 50);
                }
                ASSERT_EQ(RepaintScreen(), 0);
                EXPECT_EQ(blanks.TakeWaits(), vsync ? 1 : 0);
                // The paint of the whole client area repaints the back screen without waiting, and
                // leaves the wait as it was.
                ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
                RECT client{};
                SystemApi.GetClientRect(MainWindow.mainWindow, &client);
                blanks.TakeWaits();
                ProcessWindowPaint(nullptr, &client, 0);
                EXPECT_EQ(blanks.TakeWaits(), 0);
                EXPECT_EQ(GetFlipWaitVSync(), vsync);
            }
            EndLibrary();
            SystemApi.UpdateLayeredWindow = keptUpdate;
        }
    }
}

#ifdef _WIN32
// Under the system's own DirectDraw: leaving an exclusive full screen of the program's own mode
// with the waiter standing gives the desktop its composition back, and a program without a
// graphics restore function ends there (its window closes on the next pump).
TEST(VBlankWaiterSystemTest, LosingAnExclusiveFullScreenEndsAProgramThatCannotRestoreItsGraphics) {
    EnableLogOutput(0);
    StoreWindowModeFlag(1);
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    ASSERT_NE(GetVBlankWaiterObject(), nullptr);
    std::int32_t& mode = GraphicsSystemState.ScreenModeSettings.FullScreenResolutionMode;
    mode = 1;
    GraphicsSystemState.RestoreCallback = nullptr;
    MainWindow.compositionDisabled = 1;
    EXPECT_EQ(HandleWindowActivation(WA_INACTIVE, 0, 0, 1), -1);
    EXPECT_EQ(MainWindow.compositionDisabled, 0);
    EXPECT_EQ(MainWindow.closePosted, 1);
    EXPECT_EQ(PumpMessages(), -1);
    mode = 0;
    EndLibrary();
    MainWindow = MainWindowState{};
}
#endif

}  // namespace
}  // namespace ZiDaz
