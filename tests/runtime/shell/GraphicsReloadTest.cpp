// The graphics reload over the running library: a screen-mode reset gives every cached graph a new
// handle, a device restore keeps the handles, and both reach the pictures, the screen graphs, the
// transition and the map renderer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_System.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/shell/GraphicsReload.h"
#include "runtime/shell/SystemKeys.h"
#include "tests/runtime/base/ReportCapture.h"

namespace {

using graphics_test::WriteBmp;

std::vector<std::string> gSteps;

class GraphicsReloadTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        gSteps.clear();
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheGameSystem.gameState = GameState::Run;
        ASSERT_TRUE(WriteBmp(dir / "a.bmp", 64, 32,
                             [](int x, int) { return x < 32 ? 0xFF0000u : 0x00FF00u; }));
        GraphicsReloadServices& s = GetGraphicsReloadServices();
        s.setCurrentFolder = [](const std::string& folder) {
            gSteps.push_back("folder " + folder);
        };
        s.reloadWindowSkins = [] { gSteps.push_back("skins"); };
        s.reloadPictureImages = [](std::int32_t mode) {
            gSteps.push_back("pictures " + std::to_string(mode));
        };
        exeFolder_ = ExeFolder;
        ExeFolder = "/game/";
    }
    void TearDown() override {
        ExeFolder = exeFolder_;
        ResetGraphicsReloadServices();
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        LibraryTest::TearDown();
    }
    std::string exeFolder_;
};

TEST_F(GraphicsReloadTest, AResetReplacesEveryHandleAndARestoreRefillsThem) {
    shell_test::ReportCapture capture;
    ASSERT_TRUE(LoadGraphicCached(2, 1, GraphicSizeKind::ByCount, "a.bmp"));
    TheGameSystem.CreateScreenGraphs();
    const std::vector<std::int32_t> before = GraphicCache.entries[0].handles;
    const std::int32_t capture0 = TheGameSystem.captureGraph;

    ReloadGraphicsAfterReset();
    EXPECT_EQ(gSteps, (std::vector<std::string>{"folder /game/", "skins", "pictures 1"}));
    const std::vector<std::int32_t>& after = GraphicCache.entries[0].handles;
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_NE(after[i], before[i]);
        EXPECT_TRUE(ZiDaz::IsGraphHandleValid(after[i]));
    }
    EXPECT_FALSE(ZiDaz::IsGraphHandleValid(before[0]));
    EXPECT_NE(TheGameSystem.captureGraph, capture0);
    EXPECT_TRUE(ZiDaz::IsGraphHandleValid(TheGameSystem.captureGraph));
    EXPECT_EQ(TheGameSystem.mapRendererSetupRequested, 1);

    // The device restore keeps the cache's handle numbers; the images come back.
    TheGameSystem.mapRendererSetupRequested = 0;
    gSteps.clear();
    const std::vector<std::int32_t> kept = after;
    RestoreGraphicsAfterDeviceLoss();
    EXPECT_EQ(gSteps.back(), "pictures 0");
    EXPECT_EQ(GraphicCache.entries[0].handles, kept);
    ClearScreen(0);
    ASSERT_EQ(ZiDaz::PutGraph(0, 0, GraphicCache.entries[0].handles[2], 0), 0);
    EXPECT_EQ(ScreenPixel(3, 3), 0x00FF00u);
    EXPECT_EQ(TheGameSystem.mapRendererSetupRequested, 1);
    EXPECT_TRUE(capture.reports().empty());
}

// The screenshot's default writer saves what the draw target shows; a file that cannot be
// written is reported as such.
TEST_F(GraphicsReloadTest, TheScreenshotIsAPngOfTheDrawTarget) {
    ResetSystemKeyServices();
    auto save = GetSystemKeyServices().saveScreenPng;
    ASSERT_NE(save, nullptr);
    ZiDaz::SetDrawTarget(-2);
    ClearScreen(0x3060C0);
    const std::string file = (dir / "shot.png").string();
    ASSERT_TRUE(save(screenWidth, screenHeight, file));
    ClearScreen(0);
    const std::int32_t graph = ZiDaz::LoadGraphFromImageFile(file.c_str(), 0);
    ASSERT_GE(graph, 0);
    int w = 0, h = 0;
    ZiDaz::GetGraphSize(graph, &w, &h);
    EXPECT_EQ(w, screenWidth);
    EXPECT_EQ(h, screenHeight);
    ASSERT_EQ(ZiDaz::PutGraph(0, 0, graph, 0), 0);
    EXPECT_EQ(ScreenPixel(10, 10), 0x3060C0u);
    ZiDaz::DestroyGraph(graph);

    EXPECT_FALSE(save(screenWidth, screenHeight, (dir / "missing" / "shot.png").string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
