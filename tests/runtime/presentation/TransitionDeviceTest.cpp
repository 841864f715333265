// The wipe through a transition image on the devices (Direct3D 9 and Direct3D 11 under Wine)
// against the software renderer: an image of the screen's size, a smaller and a larger one, each
// half way through, wipe the same pixels on every renderer (within the rounding of the blend).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "GraphicsTestSupport.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "runtime/data/Game_System.h"
#include "tests/windows/DeviceFrames.h"

namespace {

class TransitionDeviceTest : public graphics_test::LibraryTest,
                             public ::testing::WithParamInterface<int> {
  protected:
    void TearDown() override {
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        // The fixture ends a software library of its own.
        velk_device_test::RestartLibraryInSoftware(screenWidth, screenHeight);
        LibraryTest::TearDown();
    }

    // The old scene wiped half way into the new one through each image, on the renderer running.
    std::vector<std::vector<std::uint32_t>> Wipes(const std::vector<std::string>& images) {
        std::vector<std::vector<std::uint32_t>> frames;
        const std::int32_t scene = LoadGraphicUncached(1, 1, nullptr, true, "scene.bmp");
        const std::int32_t other = LoadGraphicUncached(1, 1, nullptr, true, "other.bmp");
        EXPECT_TRUE(scene != -1 && other != -1);
        for (const std::string& image : images) {
            TheGameSystem = Game_System(Game_System::QuietConstruction{});
            TheGameSystem.CreateScreenGraphs();
            ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
            ZiDaz::PutGraph(0, 0, scene, 0);
            TheGameSystem.transitionImage =
                GetGameSystemGraphics().loadBlendGraph((dir / image).string());
            EXPECT_GT(TheGameSystem.transitionImage, 0) << image;
            TheGameSystem.transitionWithoutImage = 0;
            TheGameSystem.transitionTime = 20;
            TheGameSystem.transitionMode = 0;
            TheGameSystem.StartTransitionNow();
            TheGameSystem.transitionRemaining = 10;
            ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
            ZiDaz::PutGraph(0, 0, other, 0);
            TheGameSystem.DrawTransition();
            frames.push_back(velk_device_test::ReadScreenRgb(screenWidth, screenHeight));
            TheGameSystem.EndTransition();
        }
        return frames;
    }
};

TEST_P(TransitionDeviceTest, AnImageOfAnySizeWipesAsTheSoftwareRendererWipes) {
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "scene.bmp", screenWidth, screenHeight,
                                        [](int x, int) { return x < 80 ? 0xE03020u : 0x3050E0u; }));
    ASSERT_TRUE(graphics_test::WriteBmp(
        dir / "other.bmp", screenWidth, screenHeight,
        [](int x, int y) { return ((x / 20 + y / 20) % 2) ? 0x202060u : 0xF0D020u; }));
    std::vector<std::string> images;
    for (const auto& [w, h] : {std::pair{screenWidth, screenHeight}, std::pair{40, 30},
                               std::pair{320, 240}, std::pair{50, 45}}) {
        const std::string name = "wipe" + std::to_string(w) + "x" + std::to_string(h) + ".bmp";
        ASSERT_TRUE(graphics_test::WriteBmp(dir / name, w, h, [w = w, h = h](int x, int y) {
            const auto v = static_cast<std::uint32_t>(x * 200 / (w - 1) + y * 55 / (h - 1));
            return v << 16 | v << 8 | v;
        }));
        images.push_back(name);
    }
    const std::vector<std::vector<std::uint32_t>> software = Wipes(images);
    velk_device_test::RestartLibraryOnDevice(GetParam(), screenWidth, screenHeight);
    ASSERT_FALSE(HasFatalFailure());
    graphics_test::UsePlayerImageSettings();
    const std::vector<std::vector<std::uint32_t>> device = Wipes(images);
    ASSERT_EQ(device.size(), software.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The wipe's blend rounds to the nearest step on the devices and down in software, which
        // reaches 4 in a channel between colours far apart.
        const int largest =
            velk_device_test::CompareImages(software[i], device[i], 4, images[i], screenWidth);
        std::printf("%s: largest difference %d\n", images[i].c_str(), largest);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, TransitionDeviceTest,
                         ::testing::Values(ZiDaz::DX_GRAPHICS_BACKEND_D3D9,
                                           ZiDaz::DX_GRAPHICS_BACKEND_D3D11),
                         velk_device_test::DeviceCaseName);

}  // namespace

#endif
