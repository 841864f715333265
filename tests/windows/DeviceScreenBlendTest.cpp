// The picture layer's blend modes as a game's screen shows and saves them, on every renderer: a
// board of one colour with a transparent margin (a graph with alpha, as a picture file is) drawn
// shrunk, with the transparency on, over an opaque background on the back screen, once in each of
// the five picture blend modes at full opacity and once half opaque; the screen is then saved as a
// PNG file, as the replay's frame capture and a library user's screenshot save it, and the file is
// read back. Each board's inside is one colour on every renderer, whatever texel a shrunk pixel
// takes, so it is held to the blend arithmetic worked out by hand, and every saved pixel must be
// opaque: the screen has no transparency, whatever the blend did to the alpha of a device's
// screen buffer.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsSoftImage.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

constexpr int kScreenW = 320;
constexpr int kScreenH = 120;

// The tour's colours: the title's night sky under the board, the board's wood.
constexpr int kBack[3] = {56, 64, 131};
constexpr int kBoard[3] = {196, 146, 84};

// The board: 50 x 30 texels of the wood, in a 5-texel margin of transparent black; drawn at 60 %.
constexpr int kBoardW = 50, kBoardH = 30, kMargin = 5;
constexpr int kDrawnW = 30, kDrawnH = 18;

struct Cell {
    const char* what;
    int mode;
    int parameter;
    // The colour the software renderer's rules give (exact), and the one the devices' single
    // rounding of the same formula gives.
    std::array<int, 3> software, device;
};

// Worked by hand from d = kBack and s = kBoard. The software renderer keeps integers between
// steps and divides by 256; the devices blend in floating point and round once to the nearest.
// - alpha, 255: an opaque texel with the transparency on is copied: s.
// - add: min(255, d + s) = (252, 210, 215); subtract: max(0, d - s) = (0, 0, 47), on both.
// - multiply (the picture's multiply is the alpha-weighted one): software m = floor(s x d / 256)
//   = (42, 36, 42), then floor((d x 256 + (m - d) x 255) / 256) = (42, 36, 42); the devices
//   d + (d x s - d) x 1 = s x d / 255 = (43.04, 36.64, 43.15), rounded (43, 37, 43).
// - invert: x = 255 - s = (59, 109, 171); software floor((d x 256 + (x - d) x 255) / 256) =
//   (58, 108, 170); the devices x itself.
// - alpha, 128: software floor((d x 256 + (s - d) x 128) / 256) = (126, 105, 107); the devices
//   s x 128/255 + d x 127/255 = (126.27, 105.16, 107.40), rounded (126, 105, 107).
const Cell kCells[] = {
    {"alpha", DX_BLEND_ALPHA, 255, {196, 146, 84}, {196, 146, 84}},
    {"add", DX_BLEND_ADD, 255, {252, 210, 215}, {252, 210, 215}},
    {"subtract", DX_BLEND_SUBTRACT, 255, {0, 0, 47}, {0, 0, 47}},
    {"multiply", DX_BLEND_MULTIPLY_ALPHA, 255, {42, 36, 42}, {43, 37, 43}},
    {"invert", DX_BLEND_INVERT_SOURCE, 255, {58, 108, 170}, {59, 109, 171}},
    {"alpha at half opacity", DX_BLEND_ALPHA, 128, {126, 105, 107}, {126, 105, 107}},
};
constexpr int kCellCount = static_cast<int>(std::size(kCells));

// Where cell i's board is drawn.
int CellX(int i) {
    return 8 + i * 52;
}
constexpr int kCellY = 40;

HandleValue MakeGraph(int width, int height, bool alpha, const std::uint32_t* colour) {
    return velk_device_test::GraphOf(
        width, height, [&](int x, int y) { return colour[y * width + x]; }, alpha);
}

std::uint32_t Argb(int a, const int* rgb) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(rgb[0]) << 16 |
           static_cast<std::uint32_t>(rgb[1]) << 8 | static_cast<std::uint32_t>(rgb[2]);
}

// A saved screen read back: 0xAARRGGBB, alpha 255 for a file without an alpha channel.
struct SavedScreen {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

struct Renderer {
    const char* name;
    int kind;
    bool shaders;
};

constexpr Renderer kRenderers[] = {
    {"software", DX_GRAPHICS_BACKEND_SOFTWARE, false},
    {"Direct3D 9 with shaders", DX_GRAPHICS_BACKEND_D3D9, true},
    {"Direct3D 9 fixed function", DX_GRAPHICS_BACKEND_D3D9, false},
    {"Direct3D 11", DX_GRAPHICS_BACKEND_D3D11, true},
};

class DeviceScreenBlendTest : public velk_graph_test::GraphFixture {
  protected:
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }

    // Draws the cells with the renderer, saves the screen as `file` and reads the file back.
    void DrawAndSave(const Renderer& r, const char* file, SavedScreen* out) {
        if (r.kind == DX_GRAPHICS_BACKEND_D3D11) {
            UninstallD3D9Backend();
            InstallD3D11Backend();
        } else if (r.kind == DX_GRAPHICS_BACKEND_D3D9) {
            UninstallD3D11Backend();
            SetAllowDirect3D11(0);
            InstallD3D9Backend();
        } else {
            SetUseHardwareDrawing(0);
        }
        ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, r.kind) << Log();
        if (r.kind == DX_GRAPHICS_BACKEND_D3D9 && !r.shaders) {
            G_D3D9_ReleaseBuiltinShaders();
            GraphicsSystemState.ShadersUsable = 0;
            G_D3D9_ResendAllStates();
        }
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        std::vector<std::uint32_t> back(16 * 16, Argb(255, kBack));
        std::vector<std::uint32_t> board(kBoardW * kBoardH, 0);
        for (int y = kMargin; y < kBoardH - kMargin; ++y)
            for (int x = kMargin; x < kBoardW - kMargin; ++x)
                board[y * kBoardW + x] = Argb(255, kBoard);
        const HandleValue background = MakeGraph(16, 16, false, back.data());
        const HandleValue sign = MakeGraph(kBoardW, kBoardH, true, board.data());
        ASSERT_TRUE(background > 0 && sign > 0) << Log();
        SelectBlendMode(DX_BLEND_NONE, 255);
        // Tiled, not stretched: the software renderer's stretch of an opaque graph takes each
        // channel one step down (c x 255 >> 8), which is the scaling comparisons' business.
        for (int y = 0; y < kScreenH; y += 16)
            for (int x = 0; x < kScreenW; x += 16) PutGraph(x, y, background, 0);
        for (int i = 0; i < kCellCount; ++i) {
            SelectBlendMode(kCells[i].mode, kCells[i].parameter);
            PutGraphStretched(CellX(i), kCellY, CellX(i) + kDrawnW, kCellY + kDrawnH, sign, 1);
        }
        SelectBlendMode(DX_BLEND_NONE, 255);
        FlushPendingDraws();
        ASSERT_EQ(
            SaveDrawTargetRectToFile(0, 0, kScreenW, kScreenH, file, DX_IMAGESAVE_PNG, 0, 0, 9), 0)
            << Log();
        EndLibrary();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
        velk_graph_test::ResetToFreshProgramSettings();

        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        BASEIMAGE image{};
        ASSERT_FALSE(bytes.empty()) << file;
        ASSERT_EQ(ReadImageToBaseImage(nullptr, bytes.data(), bytes.size(), 1, 0, 0, 0, &image,
                                       nullptr, nullptr),
                  0);
        const bool alpha = image.Format.ChannelCount != 0 ? image.Format.ChannelCount >= 4
                                                          : image.Format.AlphaMask != 0;
        out->width = image.Width;
        out->height = image.Height;
        out->pixels.assign(static_cast<std::size_t>(image.Width) * image.Height, 0);
        for (int y = 0; y < image.Height; ++y)
            for (int x = 0; x < image.Width; ++x) {
                int red = 0, green = 0, blue = 0, a = 255;
                ASSERT_EQ(
                    ReadBaseImagePixelRgba(&image, x, y, &red, &green, &blue, alpha ? &a : nullptr),
                    0);
                out->pixels[static_cast<std::size_t>(y) * image.Width + x] =
                    static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(red) << 16 |
                    static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(blue);
            }
        DisposeBaseImage(&image);
    }
};

// The software renderer to the step; the devices within 1 of their own rounding of the same
// formula (their interpolated vertex colour and blending units may land a channel one step off),
// and so within 1 of the software renderer where the two roundings part. Every saved pixel is
// opaque. The insides of the boards are compared (2 pixels in from each drawn edge of the wood,
// clear of the texels a shrunk edge takes), and the background everywhere off the boards.
TEST_F(DeviceScreenBlendTest, PictureBlendModesSaveTheScreenAsTheArithmeticGivesAndOpaque) {
    SavedScreen software;
    for (const Renderer& r : kRenderers) {
        SCOPED_TRACE(r.name);
        SavedScreen saved;
        DrawAndSave(r, (std::string("screen-") + std::to_string(&r - kRenderers) + ".png").c_str(),
                    &saved);
        if (HasFatalFailure()) return;
        ASSERT_EQ(saved.width, kScreenW);
        ASSERT_EQ(saved.height, kScreenH);
        const bool isSoftware = r.kind == DX_GRAPHICS_BACKEND_SOFTWARE;
        const int tolerance = isSoftware ? 0 : 1;
        int transparent = 0;
        for (std::uint32_t p : saved.pixels) transparent += (p >> 24) != 255;
        EXPECT_EQ(transparent, 0) << "pixels of the saved screen that are not opaque";
        // The wood starts 3 pixels in (5 texels at 60 %) and ends 3 pixels before the edge.
        const int inset = kMargin * kDrawnW / kBoardW + 2;
        for (int i = 0; i < kCellCount; ++i) {
            const Cell& c = kCells[i];
            const std::array<int, 3>& want = isSoftware ? c.software : c.device;
            int off = 0;
            for (int y = kCellY + inset; y < kCellY + kDrawnH - inset; ++y)
                for (int x = CellX(i) + inset; x < CellX(i) + kDrawnW - inset; ++x) {
                    const std::uint32_t p = saved.At(x, y);
                    int worst = 0;
                    for (int k = 0; k < 3; ++k)
                        worst =
                            std::max(worst, std::abs(static_cast<int>(p >> (16 - 8 * k) & 0xFF) -
                                                     want[static_cast<std::size_t>(k)]));
                    if (!isSoftware) {
                        const std::uint32_t q = software.At(x, y);
                        for (int k = 0; k < 24; k += 8)
                            worst = std::max(worst, std::abs(static_cast<int>(p >> k & 0xFF) -
                                                             static_cast<int>(q >> k & 0xFF)));
                    }
                    if (worst > tolerance && ++off <= 3)
                        ADD_FAILURE()
                            << c.what << " board, pixel (" << x << ", " << y << "): " << std::hex
                            << p << std::dec << ", want " << want[0] << ", " << want[1] << ", "
                            << want[2] << " within " << tolerance;
                }
        }
        // The background, left of the first board and right of the last.
        for (int y = 0; y < kScreenH; y += 7)
            for (int x : {2, kScreenW - 3})
                EXPECT_EQ(saved.At(x, y), Argb(255, kBack)) << "(" << x << ", " << y << ")";
        if (isSoftware) software = saved;
    }
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
