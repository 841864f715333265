// The vertical-blank waiter over a stand-in DirectDraw object and a counter only the test moves:
// its creation (the object asked for, its cooperative level, composition switched off when the
// game asks for it always off, the failures), the calibration that ends on ten steady intervals
// or gives up after sixty, and the waits that sleep away the frame before they block for the blank;
// on Windows, what losing an exclusive full screen does with the system's own waiter standing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/LogCapture.h"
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
