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
#include "runtime/world/Game_Fog.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Panorama.h"
#include "runtime/world/MapDrawCalls.h"
#ifdef _WIN32
#include <cstdio>
#include <cstdlib>

#include "Main/DxGraphicsDraw.h"
#include "tests/windows/DeviceFrames.h"
#endif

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
        FogReloadRequest = 0;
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

#ifdef _WIN32

// The panorama and the fog drawn by Direct3D 9 and 11 (under Wine) against the software renderer:
// each frame is drawn by the software renderer first, then by the device, through the same calls,
// and the screens read back are compared.
class MapBackdropDeviceTest : public MapBackdropFramesTest,
                              public ::testing::WithParamInterface<int> {
  protected:
    void TearDown() override {
        // The fixture ends a software library of its own.
        velk_device_test::RestartLibraryInSoftware(screenWidth, screenHeight);
        MapBackdropFramesTest::TearDown();
    }

    // A fog: a PNG of whole blocks with a transparent hole in each block, drawn over the panorama
    // of the first case by its blend kind (0 alpha, 1 add, 2 subtract, 3 multiply) and opacity.
    struct Fog {
        const char* name;
        int blend, opacity, scale, zoom;
        int tolerance;  // per channel against the software renderer
    };

    // The screen after each panorama case, then after each fog over the plain panorama, on the
    // renderer running; the background is a filled box, which every renderer fills alike.
    std::vector<std::vector<std::uint32_t>> DeviceFrames(const std::vector<Fog>& fogs) {
        using namespace ZiDaz;
        std::vector<std::vector<std::uint32_t>> frames;
        const auto background = [this] {
            SelectBlendMode(DX_BLEND_NONE, 255);
            PaintFilledBox(
                0, 0, screenWidth, screenHeight,
                ComposeScreenColor(kBackground >> 16, kBackground >> 8 & 0xFF, kBackground & 0xFF));
        };
        const auto start = [](const Case& c) {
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
        };
        for (const Case& c : kCases) {
            start(c);
            Game_Panorama panorama;
            panorama.Draw();
            for (int frame = 0; frame < 3; ++frame) panorama.Update();
            background();
            panorama.Draw();
            frames.push_back(velk_device_test::ReadScreenRgb(screenWidth, screenHeight));
        }
        for (const Fog& f : fogs) {
            Case c = kCases[0];
            c.scale = f.scale;
            c.zoom = f.zoom;
            start(c);
            TheSystemState.fogSettings = "fog.png\n40\n-24\n0";
            TheSystemState.fogBlend = f.blend;
            TheSystemState.fogOpacity = f.opacity;
            FogReloadRequest = 1;
            Game_Panorama panorama;
            Game_Fog fog;
            panorama.Draw();
            fog.Draw();
            for (int frame = 0; frame < 3; ++frame) {
                panorama.Update();
                fog.Update();
            }
            background();
            panorama.Draw();
            fog.Draw();
            SelectBlendMode(DX_BLEND_NONE, 255);
            frames.push_back(velk_device_test::ReadScreenRgb(screenWidth, screenHeight));
        }
        return frames;
    }
};

// Pixels of a device frame that match no pixel of the software frame within one pixel of their
// place (each channel within the tolerance), and pixels that kept the background; the first few
// are reported. The screen's outermost rows and columns are only checked for the background: what
// the software renderer shows one pixel past them lies off the screen.
int UnmatchedNearby(const std::vector<std::uint32_t>& soft,
                    const std::vector<std::uint32_t>& device, int tolerance,
                    const std::string& what, int width, int height) {
    const auto near = [tolerance](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(static_cast<int>(a >> shift & 0xFF) -
                         static_cast<int>(b >> shift & 0xFF)) > tolerance)
                return false;
        return true;
    };
    int unmatched = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t got = device[static_cast<std::size_t>(y) * width + x];
            bool found =
                got != kBackground && (x == 0 || y == 0 || x == width - 1 || y == height - 1);
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const int sx = x + dx, sy = y + dy;
                    if (sx >= 0 && sy >= 0 && sx < width && sy < height)
                        found = near(soft[static_cast<std::size_t>(sy) * width + sx], got);
                }
            if (!found && ++unmatched <= 4)
                ADD_FAILURE() << what << ", pixel (" << x << ", " << y << "): " << std::hex << got
                              << ", against " << soft[static_cast<std::size_t>(y) * width + x];
        }
    EXPECT_EQ(unmatched, 0) << what << " (tolerance " << tolerance << ", within a pixel)";
    return unmatched;
}

// The panorama repeated, scrolled and zoomed in and out, and a fog with holes over it under each
// blend kind, at full and half opacity, plain and zoomed: every device draws the frames the
// software renderer draws. At their own size every pixel lands on one texel on every renderer: the
// panorama is exact, the fog blended within the blend's rounding (the devices round once, the
// software renderer truncates at each step: 1 by its alpha, 2 added and multiplied, 3 subtracted;
// measured: 1, 2, 3 and 2). Zoomed, the software renderer takes the texel under each pixel's
// top-left corner and the devices the one under its centre, which at most scales puts a block's
// edge one pixel over (the renderers' rules, kept): each device pixel must match a software pixel
// within one pixel of its place, within the same tolerances (at the screen's edges: none keeps the
// background). A strip left undrawn, a repeat or a piece out of place by more than a pixel, or a
// fog that lost its blend, matches none.
TEST_P(MapBackdropDeviceTest, ThePanoramaAndTheFogDrawAsInSoftware) {
    ASSERT_TRUE(graphics_test::WritePng(dir / "fog.png", 176, 128, [](int u, int v) {
        if (u % kBlock >= 5 && u % kBlock < 11 && v % kBlock >= 4 && v % kBlock < 9)
            return graphics_test::kClear;
        return BlockColour(v, u) ^ 0x406080u;
    }));
    const std::vector<Fog> fogs = {
        {"fog by alpha", 0, 255, 1, 100, 0},
        {"fog by alpha, half", 0, 128, 1, 100, 1},
        {"fog added", 1, 160, 1, 100, 2},
        {"fog subtracted", 2, 160, 1, 100, 3},
        {"fog multiplied", 3, 255, 1, 100, 2},
        {"fog by alpha, zoomed in", 0, 128, 1, 150, 1},
        {"fog added, zoomed out", 1, 200, 1, 50, 2},
        {"fog subtracted at the display scale, zoomed out", 2, 160, 2, 50, 3},
    };
    const std::vector<std::vector<std::uint32_t>> software = DeviceFrames(fogs);
    velk_device_test::RestartLibraryOnDevice(GetParam(), screenWidth, screenHeight);
    ASSERT_FALSE(HasFatalFailure());
    graphics_test::UsePlayerImageSettings();
    const std::vector<std::vector<std::uint32_t>> device = DeviceFrames(fogs);
    ASSERT_EQ(device.size(), software.size());
    const std::size_t panoramas = std::size(kCases);
    for (std::size_t i = 0; i < software.size(); ++i) {
        const bool isFog = i >= panoramas;
        const std::string what = isFog ? fogs[i - panoramas].name : kCases[i].name;
        const int scale = isFog ? fogs[i - panoramas].scale : kCases[i].scale;
        const int zoom = isFog ? fogs[i - panoramas].zoom : kCases[i].zoom;
        const int tolerance = isFog ? fogs[i - panoramas].tolerance : 0;
        if (scale * zoom == 100) {
            const int largest = velk_device_test::CompareImages(software[i], device[i], tolerance,
                                                                what, screenWidth);
            std::printf("%s: largest difference %d\n", what.c_str(), largest);
        } else {
            UnmatchedNearby(software[i], device[i], tolerance, what, screenWidth, screenHeight);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, MapBackdropDeviceTest,
                         ::testing::Values(ZiDaz::DX_GRAPHICS_BACKEND_D3D9,
                                           ZiDaz::DX_GRAPHICS_BACKEND_D3D11),
                         velk_device_test::DeviceCaseName);

#endif

}  // namespace
