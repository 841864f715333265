// The graphics reload over the running library: a screen-mode reset gives every cached graph a new
// handle, a device restore keeps the handles, and both reach the pictures, the screen graphs, the
// transition and the map renderer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsSoftImage.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/shell/GraphicsReload.h"
#include "runtime/shell/SystemKeys.h"
#include "tests/runtime/base/ReportCapture.h"

#ifdef _WIN32
#include "tests/windows/DeviceFrames.h"
#endif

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

#ifdef _WIN32

// A device that was lost and made again keeps every graph handle, but not what the graphs held:
// the runtime's restore callback fills them again, and a cached graphic, a picture, a picture with
// a filter and a screenshot picture draw on the new device as they did before, and again after a
// reset.
class DeviceGraphicsReloadTest : public GraphicsReloadTest,
                                 public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        GraphicsReloadTest::SetUp();
        // The pictures reload for real; the window skins (none in this folder) stay recorded.
        GetGraphicsReloadServices().reloadPictureImages = [](std::int32_t mode) {
            ThePictureList.ReloadPictureImages(mode);
        };
        velk_device_test::RestartLibraryOnDevice(GetParam(), screenWidth, screenHeight);
        ASSERT_FALSE(HasFatalFailure());
        ZiDaz::SetGraphicsRestoreCallback(RestoreGraphicsAfterDeviceLoss);
        InstallPictureList();
        ThePictureList.Clear(true);
        TheSystemState = Game_SystemState();
    }
    void TearDown() override {
        ThePictureList.Clear(true);
        TheSystemState = Game_SystemState();
        // The library ends its device through the device's table: that goes last.
        GraphicsReloadTest::TearDown();
        ZiDaz::UninstallD3D9Backend();
        ZiDaz::UninstallD3D11Backend();
    }
    // The graph drawn alone on the cleared back screen: the pixels of its top-left 64 x 32.
    static std::vector<int> Drawn(std::int32_t graph) {
        ZiDaz::SetDrawTarget(ZiDaz::DX_TARGET_BACK_SCREEN);
        ZiDaz::SetBackgroundColor(0, 0, 0, 0);
        ZiDaz::ClearDrawTarget(nullptr);
        ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
        ZiDaz::SetBrightnessColor(255, 255, 255);
        ZiDaz::PutGraph(0, 0, graph, 0);
        std::vector<int> out;
        for (int y = 0; y < 32; y += 3)
            for (int x = 0; x < 64; x += 3)
                out.push_back(ZiDaz::GetDrawTargetPixel(x, y) & 0xFFFFFF);
        return out;
    }
};

TEST_P(DeviceGraphicsReloadTest, ALostDeviceAndAResetGetEveryGraphicBack) {
    shell_test::ReportCapture capture;
    ASSERT_TRUE(LoadGraphicCached(2, 1, GraphicSizeKind::ByCount, "a.bmp"));
    PictureShowParameters shown;
    shown.pattern = 1;
    shown.opacity = 255;
    ThePictureList.ShowPictureRange(1, 2, shown, "a.bmp");
    ASSERT_EQ(ThePictureList.Count(), 2);
    Game_Picture& filtered = ThePictureList.At(1);
    filtered.ApplyEffect(static_cast<std::int32_t>(PictureEffectKind::FilterInvert), 0, 0, 0, 0);
    ASSERT_NE(filtered.filterCopyGraph, -1);
    const std::int32_t cached = GraphicCache.entries[0].handles[0];
    const std::int32_t picture = ThePictureList.At(0).graphHandle;
    const std::vector<int> cachedBefore = Drawn(cached);
    // A screenshot picture of the screen as it stands: the cached graphic.
    ThePictureList.ShowPictureRange(3, 3, shown, "<SCREENSHOT>");
    ASSERT_EQ(ThePictureList.Count(), 3);
    const Game_Picture& screenshot = ThePictureList.At(2);
    ASSERT_EQ(screenshot.captureSource, 2);
    const std::vector<int> pictureBefore = Drawn(picture);
    const std::vector<int> filteredBefore = Drawn(filtered.graphHandle);
    const std::vector<int> screenshotBefore = Drawn(screenshot.graphHandle);
    ASSERT_EQ(cachedBefore[0], 0xFF0000);
    ASSERT_EQ(filteredBefore[0], 0x00FFFF);
    ASSERT_EQ(screenshotBefore, cachedBefore);

    ASSERT_EQ(ZiDaz::RebuildAfterDeviceLoss(), 0);
    ASSERT_EQ(ZiDaz::GraphicsSystemState.DevicePresent, 1);
    EXPECT_EQ(GraphicCache.entries[0].handles[0], cached);
    EXPECT_EQ(Drawn(cached), cachedBefore);
    EXPECT_EQ(Drawn(picture), pictureBefore);
    EXPECT_EQ(Drawn(filtered.graphHandle), filteredBefore);
    EXPECT_EQ(Drawn(screenshot.graphHandle), screenshotBefore);

    // A reset after it (a screen-mode change) gives the pictures new graphs of the same images.
    ReloadGraphicsAfterReset();
    EXPECT_NE(GraphicCache.entries[0].handles[0], cached);
    EXPECT_EQ(Drawn(GraphicCache.entries[0].handles[0]), cachedBefore);
    EXPECT_EQ(Drawn(ThePictureList.At(0).graphHandle), pictureBefore);
    EXPECT_EQ(Drawn(filtered.graphHandle), filteredBefore);
    EXPECT_EQ(Drawn(screenshot.graphHandle), screenshotBefore);
    EXPECT_TRUE(capture.reports().empty());
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceGraphicsReloadTest,
                         ::testing::Values(ZiDaz::DX_GRAPHICS_BACKEND_D3D9,
                                           ZiDaz::DX_GRAPHICS_BACKEND_D3D11),
                         velk_device_test::DeviceCaseName);
#endif

}  // namespace
