// The replay clock in the corner of a 640 x 480 screen keeps one size for the whole replay: a
// report or a test-play viewer puts the library's default font back to the script's base size
// when it closes, and the clock drawn after it stays the size it had before.
#include <gtest/gtest.h>

#include <algorithm>

#include "Main/DxFont.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/shell/FrameCounters.h"

namespace {

class ReplayClockTest : public graphics_test::LibraryTest {
  protected:
    ReplayClockTest() {
        screenWidth = 640;
        screenHeight = 480;
    }
    void SetUp() override {
        LibraryTest::SetUp();
        savedReplay_ = TheInputReplay;
        savedPlaying_ = ReplayPlaying;
        savedMode_ = TheGameSystem.titleInfoMode;
        ResetWindowTitleInfo();
        TheGameSystem.titleInfoMode = 0;
        ReplayPlaying = 1;
        // 1 h 23 min 45 s of frames: every digit place lit.
        TheInputReplay.framesPlayed = 216000 + 23 * 3600 + 45 * 60;
    }
    void TearDown() override {
        ResetWindowTitleInfo();
        TheInputReplay = savedReplay_;
        ReplayPlaying = savedPlaying_;
        TheGameSystem.titleInfoMode = savedMode_;
        LibraryTest::TearDown();
    }
    // The clock of one drawn frame: the height of its lit rows below (520, 440).
    static int ClockHeight() {
        ClearScreen(0);
        UpdateWindowTitleInfo(1.0f);
        int top = 480, bottom = -1;
        for (int y = 440; y < 480; ++y) {
            for (int x = 520; x < 640; ++x) {
                if (ScreenPixel(x, y) == 0) continue;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        return bottom < top ? 0 : bottom - top + 1;
    }
    Game_InputReplay savedReplay_;
    std::uint8_t savedPlaying_ = 0;
    std::int32_t savedMode_ = 0;
};

TEST_F(ReplayClockTest, KeepsItsSizeAfterTheDefaultFontWasPutBackToTheBaseSize) {
    // The size the restart point and a load give the default font.
    ZiDaz::SetDefaultFontSize(10);
    const int height = ClockHeight();
    ASSERT_GT(height, 4);
    // What a closed report or viewer leaves: the base size of a 640-wide game.
    ZiDaz::SetDefaultFontSize(22);
    EXPECT_EQ(ClockHeight(), height);
    // Without a replay nothing is drawn there.
    ReplayPlaying = 0;
    EXPECT_EQ(ClockHeight(), 0);
}

}  // namespace
