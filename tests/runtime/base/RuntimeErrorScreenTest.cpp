// A runtime error's box as the player sees it: on the shown screen while the report waits, also
// when the report comes while the frame is drawn into another target than the screen (the
// whole-screen colour filter or blur draws the frame into the effect screen first) or while the
// mask screen hides parts of the screen (a picture drawn under it).
#include <gtest/gtest.h>

#include <string>

#include "Main/DxGraphics.h"
#include "Main/DxMask.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/GraphicsTestSupport.h"

namespace {

class RuntimeErrorScreenTest : public graphics_test::LibraryTest {
  protected:
    // Tall enough for the box (y 192 to 288).
    RuntimeErrorScreenTest() { screenHeight = 300; }
    void SetUp() override {
        LibraryTest::SetUp();
        std::filesystem::current_path(dir);
        EndRepeatedReports();
        TheGameSystem = Game_System();
        TheGameSystem.gameState = GameState::Run;
        TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
        shownWhileWaiting = 0xFFFFFFFF;
        // The wait reads the screen the player has in front of him, then closes the report.
        GetRuntimeErrorServices().readWaitInput = [](ReportWaitInput& input) {
            shownWhileWaiting = ScreenPixel(4, 196);
            targetWhileWaiting = ZiDaz::GetDrawTarget();
            maskingWhileWaiting = ZiDaz::MaskLayerInUse() ? 1 : 0;
            input.decidePressed = true;
        };
    }
    void TearDown() override {
        EndRepeatedReports();
        ResetRuntimeErrorServices();
        TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
        TheGameSystem = Game_System();
        LibraryTest::TearDown();
    }
    static inline std::uint32_t shownWhileWaiting = 0;
    static inline int targetWhileWaiting = 0;
    static inline int maskingWhileWaiting = 0;
};

TEST_F(RuntimeErrorScreenTest, TheBoxIsOnTheShownScreenWhateverTheFrameDrawsInto) {
    // The fill of the mask layer that hides what is drawn under it.
    constexpr int kHidingFill = 1;
    struct Case {
        const char* name;
        bool effectOn;
        bool masked;
    } cases[] = {{"the frame drawn on the screen", false, false},
                 {"the frame drawn into the effect screen", true, false},
                 {"a picture drawn under a mask that hides the whole screen", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EndRepeatedReports();
        ASSERT_EQ(ZiDaz::SetDrawTarget(ZiDaz::DX_TARGET_BACK_SCREEN), 0);
        ZiDaz::ClearDrawTarget(nullptr);
        if (c.effectOn) TheSystemState.SetScreenEffect(1, 0, 0, 0, 0);
        TheSystemState.ProcessScreenEffect(0);
        if (c.masked) {
            ASSERT_EQ(ZiDaz::CreateMaskLayer(), 0);
            ASSERT_EQ(ZiDaz::FillMaskLayer(kHidingFill), 0);
            ASSERT_EQ(ZiDaz::SetMaskLayerActive(1), 0);
        }
        const std::int32_t target = ZiDaz::GetDrawTarget();
        const int masking = ZiDaz::GetMaskLayerActive();
        EXPECT_EQ(target != ZiDaz::DX_TARGET_BACK_SCREEN, c.effectOn);
        ReportRuntimeError(false, "a picture has no image", "", "");
        // The box: (0, 50, 0) at 240 of 255 over black, within the blend's rounding.
        EXPECT_EQ(shownWhileWaiting & 0xFF00FF, 0u);
        EXPECT_NEAR(static_cast<int>(shownWhileWaiting >> 8 & 0xFF), 47, 2);
        // What the wait runs (the system keys' notices) draws there too.
        EXPECT_EQ(targetWhileWaiting, ZiDaz::DX_TARGET_BACK_SCREEN);
        EXPECT_EQ(maskingWhileWaiting, 0);
        // The frame goes on drawing where it drew, masked as it was.
        EXPECT_EQ(ZiDaz::GetDrawTarget(), target);
        EXPECT_EQ(ZiDaz::GetMaskLayerActive(), masking);
        if (c.masked) {
            ZiDaz::SetMaskLayerActive(0);
            ZiDaz::DeleteMaskLayer();
        }
        TheSystemState.ProcessScreenEffect(2);
        TheSystemState.SetScreenEffect(-1, 0, 0, 0, 0);
    }
}

}  // namespace
