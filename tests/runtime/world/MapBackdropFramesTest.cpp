// The panorama drawn through the library onto the screen: whatever the zoom, the display scale and
// the image's size, the image repeats out to every edge of the screen, with no strip left
// undrawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Panorama.h"
#include "runtime/world/MapDrawCalls.h"

namespace {

constexpr std::uint32_t kBackground = 0x102030;
constexpr int kBlock = 16;

// Blocks of 16 x 16 pixels, each a colour of its own, none of them the background.
std::uint32_t BlockColour(int u, int v) {
    const auto bx = static_cast<std::uint32_t>(u / kBlock),
               by = static_cast<std::uint32_t>(v / kBlock);
    return (20 + bx * 22) << 16 | (60 + by * 25) << 8 | (0x80 + (bx + by) % 2 * 0x40);
}

struct Case {
    const char* name;
    int imageWidth, imageHeight;
    int scale, zoom, centreX, centreY;
    int speedX, speedY;  // eighths of a pixel a frame, run for 3 frames
};

// The screen is 160 x 120 window pixels; the images are whole blocks, at least a screen each
// but the last.
const Case kCases[] = {
    // Zoomed out about the screen's centre: one image covers only the middle of the screen.
    {"zoom50centre", 160, 128, 1, 50, 80, 60, 8 * 5, 8 * 3},
    // Zoomed out about the top-left corner: the strips are at the right and bottom edges.
    {"zoom50corner", 160, 128, 1, 50, 0, 0, 8 * 7, 8 * 2},
    // Scale 2 and zoom 50 draw the image at its own size, half the window's.
    {"scale2zoom50", 80, 64, 2, 50, 40, 30, 8 * 3, 8 * 4},
    // Far out, the image repeats many times each way.
    {"zoom20", 160, 128, 1, 20, 100, 20, 8 * 9, 8 * 9},
    // An image smaller than the screen at zoom 100.
    {"smallImage", 64, 48, 1, 100, 0, 0, 8 * 10, 8 * 5},
    // Zoomed out about a centre far off the screen: the image's own place lies hundreds of
    // repeats away, right of and above the screen.
    {"farCentre", 160, 128, 1, 50, 30000, -30000, 8 * 5, 8 * 3},
};

class MapBackdropFramesTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        savedScale_ = WindowScale;
        savedStep_ = FrameMultiplier;
        FrameMultiplier = 1;
        ResetMapDrawCalls();
        GetMapDrawCalls().softMode = 0;
        for (const Case& c : kCases) {
            ASSERT_TRUE(graphics_test::WriteBmp(dir / ImageName(c), c.imageWidth, c.imageHeight,
                                                BlockColour));
        }
    }
    void TearDown() override {
        ResetMapDrawCalls();
        TheSystemState = Game_SystemState{};
        TheMapState = Game_MapState{};
        WindowScale = savedScale_;
        FrameMultiplier = savedStep_;
        PanoramaReloadRequest = 0;
        LibraryTest::TearDown();
    }
    static std::string ImageName(const Case& c) { return std::string(c.name) + ".bmp"; }

    // The screen after the panorama of each case was drawn on the background, row by row.
    std::vector<std::vector<std::uint32_t>> Frames() {
        std::vector<std::vector<std::uint32_t>> frames;
        for (const Case& c : kCases) {
            ClearGraphicCache();
            TheSystemState = Game_SystemState{};
            TheMapState = Game_MapState{};
            WindowScale = c.scale;
            TheMapState.zoom.currentPercent = c.zoom;
            TheMapState.zoom.currentX = c.centreX;
            TheMapState.zoom.currentY = c.centreY;
            TheSystemState.panoramaSettings = ImageName(c) + "\n" + std::to_string(c.speedX) +
                                              "\n" + std::to_string(c.speedY) + "\n0";
            PanoramaReloadRequest = 1;
            Game_Panorama panorama;
            panorama.Draw();
            for (int frame = 0; frame < 3; ++frame) panorama.Update();
            Clear();
            panorama.Draw();
            frames.push_back(Read());
        }
        return frames;
    }

    void Clear() { ClearScreen(kBackground); }
    std::vector<std::uint32_t> Read() {
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < screenHeight; ++y)
            for (int x = 0; x < screenWidth; ++x) pixels.push_back(ScreenPixel(x, y));
        return pixels;
    }

    // Every pixel of the frame shows the image: none keeps the background. Where one block of
    // the image lies (a pixel clear of its block's edges, which stretching may move by one),
    // it shows the block the image's repeat puts there: the image at its drawn size, repeated
    // from where its top-left corner lies on the screen.
    void ExpectRepeatedImage(const Case& c, const std::vector<std::uint32_t>& frame) {
        SCOPED_TRACE(c.name);
        // The image's top-left corner on the screen and its drawn size: scrolled by three frames
        // of its speed, then, unless scale and zoom cancel out, zoomed about the zoom's centre,
        // each repeat a whole number of pixels long.
        const int shiftX = 3 * c.speedX / 8 % c.imageWidth,
                  shiftY = 3 * c.speedY / 8 % c.imageHeight;
        const bool plain = c.scale * c.zoom == 100;
        const int zc = c.zoom - 100, s = c.scale;
        const auto corner = [&](int shift, int centre) {
            return plain ? shift : (shift - centre) * zc * s / 100 + shift * s;
        };
        const auto size = [&](int image, int centre) {
            return plain ? 1.0
                         : ((image - centre) * zc * s / 100 + image * s + zc * centre * s / 100) /
                               static_cast<double>(image);
        };
        const double cornerX = corner(shiftX, c.centreX), cornerY = corner(shiftY, c.centreY);
        const double sizeX = size(c.imageWidth, c.centreX), sizeY = size(c.imageHeight, c.centreY);
        int empty = 0, wrong = 0;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) {
                const std::uint32_t got = frame[static_cast<std::size_t>(y) * screenWidth + x];
                if (got == kBackground) {
                    if (++empty <= 3) ADD_FAILURE() << "undrawn at " << x << ", " << y;
                    continue;
                }
                const double u = (x + 0.5 - cornerX) / sizeX, v = (y + 0.5 - cornerY) / sizeY;
                const double fu = u - kBlock * std::floor(u / kBlock);
                const double fv = v - kBlock * std::floor(v / kBlock);
                if (fu < 1.5 / sizeX || fu > kBlock - 1.5 / sizeX || fv < 1.5 / sizeY ||
                    fv > kBlock - 1.5 / sizeY)
                    continue;
                const auto wrap = [](double p, int n) {
                    const int i = static_cast<int>(std::floor(p)) % n;
                    return i < 0 ? i + n : i;
                };
                const std::uint32_t want =
                    BlockColour(wrap(u, c.imageWidth), wrap(v, c.imageHeight));
                if (got != want && ++wrong <= 3)
                    ADD_FAILURE() << "at " << x << ", " << y << ": " << std::hex << got
                                  << " instead of " << want;
            }
        }
        EXPECT_EQ(empty, 0);
        EXPECT_EQ(wrong, 0);
    }

  private:
    std::int32_t savedScale_ = 1, savedStep_ = 1;
};

TEST_F(MapBackdropFramesTest, ThePanoramaRepeatsToEveryEdgeOfTheScreen) {
    const std::vector<std::vector<std::uint32_t>> frames = Frames();
    ASSERT_EQ(frames.size(), std::size(kCases));
    for (std::size_t i = 0; i < frames.size(); ++i) ExpectRepeatedImage(kCases[i], frames[i]);
}

}  // namespace
