// Frame counters over a stepped clock, also across the 31-bit clock's wrap, and the frame-skip
// level.
#include <gtest/gtest.h>

#include "runtime/base/GameIni.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/shell/FrameCounters.h"

namespace {

std::int32_t gNow = 0;
std::int32_t SteppedClock() {
    return gNow;
}

class FrameCountersTest : public ::testing::TestWithParam<std::int32_t> {
  protected:
    void SetUp() override {
        saved_ = TheSystemState;
        TheSystemState = Game_SystemState();
        ResetFrameCounters();
        SetFrameCounterClock(&SteppedClock);
        gNow = GetParam();
    }
    void TearDown() override {
        SetFrameCounterClock(nullptr);
        ResetFrameCounters();
        TheSystemState = saved_;
    }
    void Advance(std::int32_t ms) {
        gNow = static_cast<std::int32_t>((static_cast<std::uint32_t>(gNow) + ms) & 0x7FFFFFFFu);
    }
    Game_SystemState saved_;
};

TEST_P(FrameCountersTest, SixtyFramesASecondMeasureSixty) {
    int rate = 0;
    for (int frame = 0; frame < 240; ++frame) {
        rate = UpdateFrameCounters(true);
        if (frame == 59) {
            EXPECT_LT(rate, 60);
        }
        Advance(frame % 3 == 2 ? 16 : 17);  // 50 ms per 3 frames
    }
    EXPECT_EQ(rate, 60);
    EXPECT_EQ(TheSystemState.framesRunLastSecond, 60);
    // 240 frames of 50/3 ms: 4 seconds of play.
    EXPECT_EQ(TheSystemState.playTimeSeconds, 3);
    Advance(0);
    UpdateFrameCounters(false);
    EXPECT_EQ(TheSystemState.playTimeSeconds, 4);
    // Reading the rate counts no frame.
    EXPECT_EQ(UpdateFrameCounters(false), 60);
}

// The title step counts drawn frames per second (system variable 32) on a grid it restarts, and
// builds the game's title when asked to, then leaves the caption alone.
TEST_P(FrameCountersTest, DrawnFramesAreCountedAndTheTitleIsBuiltOnce) {
    ResetWindowTitleInfo();
    const std::int32_t mode = TheGameSystem.titleInfoMode;
    TheGameSystem.titleInfoMode = -10;
    for (int frame = 0; frame < 30; ++frame) {
        UpdateWindowTitleInfo(1.0f);
        EXPECT_EQ(TheGameSystem.titleInfoMode, 0);
        Advance(40);  // 25 drawn frames a second
    }
    // The first frame opens the second, which closes on the 26th: 25 frames in 1000 ms.
    EXPECT_EQ(TheSystemState.framesDrawnLastSecond, 25);
    for (int frame = 0; frame < 25; ++frame) {
        UpdateWindowTitleInfo(1.0f);
        Advance(40);
    }
    EXPECT_EQ(TheSystemState.framesDrawnLastSecond, 25);
    TheGameSystem.titleInfoMode = mode;
    ResetWindowTitleInfo();
}

// The rates the title and the script read are what the game runs at, also when the pacing is a
// little off the round rate: the high-rate pacing holds frames 16.651 ms apart (60.06 a second),
// the millisecond pacing runs 50, 100 or 149 ms per three frames. Frames are placed on a
// microsecond schedule; the counters read the millisecond clock under it. Every reading after
// the first two seconds must be the round rate, for the run rate and for the drawn rate (drawing
// every frame, or every second or fourth frame under frame skip).
TEST_P(FrameCountersTest, RatesReadTheRateTheGameRunsAt) {
    const struct {
        const char* name;
        std::int64_t periods[3];  // microseconds, repeated
        int drawEvery;
        int run, drawn;
    } cases[] = {
        {"high-rate pacing", {16651, 16651, 16651}, 1, 60, 60},
        {"millisecond pacing at 60", {17000, 17000, 16000}, 1, 60, 60},
        {"frame skip x2 at 60", {16651, 16651, 16651}, 2, 60, 30},
        {"frame skip x4 at 60", {16651, 16651, 16651}, 4, 60, 15},
        {"30 a second", {33000, 33000, 34000}, 1, 30, 30},
        {"20 a second", {50000, 50000, 49000}, 1, 20, 20},
    };
    const std::int32_t base = GetParam();
    for (const auto& c : cases) {
        for (std::int64_t offset : {0, 300, 700}) {  // where in the millisecond the run starts
            ResetFrameCounters();
            ResetWindowTitleInfo();
            TheSystemState = Game_SystemState();
            const std::int32_t mode = TheGameSystem.titleInfoMode;
            TheGameSystem.titleInfoMode = 0;
            std::int64_t us = offset;
            for (int frame = 0; us < 12'000'000; ++frame) {
                gNow = static_cast<std::int32_t>(
                    (static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(us / 1000)) &
                    0x7FFFFFFFu);
                if (frame % c.drawEvery == 0) UpdateWindowTitleInfo(1.0f);
                const int rate = UpdateFrameCounters(true);
                if (us >= 2'000'000) {
                    ASSERT_EQ(rate, c.run) << c.name << ", offset " << offset << ", at " << us;
                    ASSERT_EQ(TheSystemState.framesDrawnLastSecond, c.drawn)
                        << c.name << ", offset " << offset << ", at " << us;
                }
                us += c.periods[frame % 3];
            }
            TheGameSystem.titleInfoMode = mode;
        }
    }
    ResetWindowTitleInfo();
}

TEST_P(FrameCountersTest, AGapAddsWholeSecondsAndKeepsThePhase) {
    UpdateFrameCounters(true);
    Advance(3500);
    UpdateFrameCounters(true);
    EXPECT_EQ(TheSystemState.playTimeSeconds, 3);
    EXPECT_EQ(TheSystemState.playTimeMilliseconds, 500);
    Advance(499);
    UpdateFrameCounters(true);
    EXPECT_EQ(TheSystemState.playTimeSeconds, 3);
    EXPECT_EQ(TheSystemState.playTimeMilliseconds, 999);
    Advance(1);
    UpdateFrameCounters(true);
    EXPECT_EQ(TheSystemState.playTimeSeconds, 4);
    EXPECT_EQ(TheSystemState.playTimeMilliseconds, 0);
}

// A script's write to the play time's milliseconds (system variable 30, which stores the value in
// the system state) is where the count goes on from; the next frame does not put back the old
// count.
TEST_P(FrameCountersTest, AWrittenMillisecondCountGoesOnFromTheValueWritten) {
    UpdateFrameCounters(true);
    Advance(2300);
    UpdateFrameCounters(true);
    ASSERT_EQ(TheSystemState.playTimeMilliseconds, 300);
    TheSystemState.playTimeMilliseconds = 0;
    Advance(100);
    UpdateFrameCounters(true);
    EXPECT_EQ(TheSystemState.playTimeMilliseconds, 100);
    Advance(899);
    UpdateFrameCounters(true);
    EXPECT_EQ(TheSystemState.playTimeSeconds, 2);
    Advance(1);
    UpdateFrameCounters(true);
    EXPECT_EQ(TheSystemState.playTimeSeconds, 3);
    EXPECT_EQ(TheSystemState.playTimeMilliseconds, 0);
    // A later count, and a negative one that starts the second over.
    TheSystemState.playTimeMilliseconds = 950;
    Advance(60);
    UpdateFrameCounters(true);
    EXPECT_EQ(TheSystemState.playTimeSeconds, 4);
    EXPECT_EQ(TheSystemState.playTimeMilliseconds, 10);
    TheSystemState.playTimeMilliseconds = -500;
    Advance(20);
    UpdateFrameCounters(true);
    EXPECT_EQ(TheSystemState.playTimeSeconds, 4);
    EXPECT_EQ(TheSystemState.playTimeMilliseconds, 20);
}

// Starts well inside the clock's range, and just before its wrap from 2^31 - 1 to 0.
INSTANTIATE_TEST_SUITE_P(Clock, FrameCountersTest,
                         ::testing::Values(1000, 0x7FFFFFFF - 1700, 0x7FFFFFFF - 30));

TEST(FrameSkipLevelTest, LevelsAreClampedAndStoredWithTheirFactor) {
    const Game_SystemState saved = TheSystemState;
    const std::int32_t savedIni = GameIniSettings.FrameSkip;
    const struct {
        int level, stored;
        float factor;
    } cases[] = {{5, 2, 0.25f}, {-3, 0, 1.0f}, {1, 1, 0.5f}, {2, 2, 0.25f}, {0, 0, 1.0f}};
    for (const auto& c : cases) {
        SetFrameSkipLevel(c.level);
        EXPECT_EQ(TheSystemState.frameSkipLevel, c.stored) << c.level;
        EXPECT_EQ(TheSystemState.GetFrameSkipFactor(), c.factor) << c.level;
        EXPECT_EQ(GameIniSettings.FrameSkip, c.stored) << c.level;
    }
    TheSystemState = saved;
    GameIniSettings.FrameSkip = savedIni;
}

TEST(ClockIntervalTest, IntervalsAreTakenModulo2To31) {
    EXPECT_EQ(ClockInterval(10, 5), 5);
    EXPECT_EQ(ClockInterval(100, 0x7FFFFFFF - 399), 500);
    EXPECT_EQ(ClockInterval(0, 0x7FFFFFFF), 1);
}

}  // namespace

namespace {

// The titles in Japanese; the language of the tests before is put back.
class WindowTitleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedLanguage_ = UiLanguage;
        UiLanguage = 0;
    }
    void TearDown() override { UiLanguage = savedLanguage_; }

  private:
    std::int32_t savedLanguage_ = 0;
};

TEST_F(WindowTitleTest, GameTitleFromTheTemplate) {
    EXPECT_EQ(BuildGameTitleText("", "Quest", " II", false, ""),
              "Quest II　 　 F4:画面変更 / F8:情報変更");
    EXPECT_EQ(BuildGameTitleText("<TITLE>-<SOFT>-<TITLE>", "A", "", true, ""),
              "A-【ソフトウェアモード】-A");
    EXPECT_EQ(BuildGameTitleText("<TITLE>", "A", "", false, "Set by script"), "Set by script");
}

TEST_F(WindowTitleTest, ReplayClockAndInformationLines) {
    EXPECT_EQ(FormatReplayClock(0), "00:00:00");
    EXPECT_EQ(FormatReplayClock(216000 + 3600 * 2 + 60 * 3 + 59), "01:02:03");
    EXPECT_EQ(FormatReplayClock(-5), "00:00:00");
    EXPECT_EQ(BuildInformationTitle(58, 60, 1, true, false, false),
              "[描画FPS58/内部FPS60] [中スペック用/ノーマル(F5で変更)]　 F8:情報変更");
    EXPECT_EQ(BuildInformationTitle(30, 60, 2, false, true, true),
              "[描画FPS30/内部FPS60] [低スペック用/ガクガク]　 F8:情報変更 / "
              "F9:カーソルロック[ON]");
    EXPECT_EQ(BuildTestPlayInformationTitle(60, 2345, 0, 59, 10, 20, 7, 12345, "x"),
              "FPS[描画60=2.3ms<NoSkip>/内部59]ﾏｳｽX10 Y20/ｽﾌﾟﾗｲﾄ7枚 [(12.3k)Ev処理]=x");
}

TEST_F(WindowTitleTest, FrameLoadBars) {
    const struct {
        std::int64_t us;
        std::string text;
    } cases[] = {
        {9000, "9.0ms|||||||||"},
        {30000, "30.0ms||||||||||■■■■■"},
        {100000, "100.0ms||||||||||■■■■■★★★★★★"},
        {1550, "1.5ms|"},
        {-20, "0.0ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildFrameLoadText(c.us), c.text) << c.us;
}

}  // namespace
