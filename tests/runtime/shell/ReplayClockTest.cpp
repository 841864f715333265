// The replay clock in the corner of a 640 x 480 screen keeps one look for the whole replay: a
// report draws with a font of its own and puts the library's default font back to the script's
// base size when it closes, and the clock drawn after it looks as it did before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/base/RuntimeError.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/presentation/FontCache.h"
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
    // The clock of one drawn frame: the pixels of the screen's corner below (520, 440).
    static std::vector<std::uint32_t> Clock() {
        ClearScreen(0);
        UpdateWindowTitleInfo(1.0f);
        std::vector<std::uint32_t> pixels;
        for (int y = 440; y < 480; ++y) {
            for (int x = 520; x < 640; ++x) pixels.push_back(ScreenPixel(x, y));
        }
        return pixels;
    }
    static int LitRows(const std::vector<std::uint32_t>& clock) {
        int rows = 0;
        for (std::size_t y = 0; y < 40; ++y) {
            rows += std::any_of(clock.begin() + y * 120, clock.begin() + (y + 1) * 120,
                                [](std::uint32_t p) { return p != 0; });
        }
        return rows;
    }
    // A report answered at once, with the game running and the script's base size 22.
    static void Report() {
        const GameState state = TheGameSystem.gameState;
        const std::int32_t base = TheSystemState.baseFontSize;
        TheGameSystem.gameState = GameState::Run;
        TheSystemState.baseFontSize = 22;
        RuntimeErrorServices& s = GetRuntimeErrorServices();
        s.readWaitInput = [](ReportWaitInput& input) { input.decidePressed = true; };
        s.refreshDebugWindow = nullptr;
        ReportRuntimeError(false, "report", "", "");
        ResetRuntimeErrorServices();
        EndRepeatedReports();
        TheGameSystem.gameState = state;
        TheSystemState.baseFontSize = base;
    }
    Game_InputReplay savedReplay_;
    std::uint8_t savedPlaying_ = 0;
    std::int32_t savedMode_ = 0;
};

TEST_F(ReplayClockTest, LooksTheSameAfterAReportAsBefore) {
    // The default font as the restart point and a load leave it.
    SelectDefaultFonts();
    const std::vector<std::uint32_t> before = Clock();
    ASSERT_GT(LitRows(before), 4);
    Report();
    EXPECT_EQ(Clock(), before);
    // Without a replay nothing is drawn there.
    ReplayPlaying = 0;
    EXPECT_EQ(LitRows(Clock()), 0);
}

}  // namespace
