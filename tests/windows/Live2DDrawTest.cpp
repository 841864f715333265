// Live2D on a real device (Wine drawing with Mesa), Direct3D 9 and Direct3D 11: the library starts
// its Live2D module with the stand-in core (Live2DStandInCore.h) and the device's built-in Live2D
// shader pack, and the renderer draws the quads the stand-in core hands over. Each quad fills a
// cell of the screen over a known background; the pixels inside it are checked against the test's
// own arithmetic of the framework's blends over premultiplied colour (normal, additive,
// multiplicative, with opacity and texture alpha), of its masks (inside, and outside for an
// inverted mask) and of the render order.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxLive2D.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "platform/Modules.h"
#include "tests/windows/DeviceFrames.h"
#include "tests/windows/Live2DStandInCore.h"

namespace ZiDaz {
namespace {

using velk_live2d_test::StandInModel;

constexpr int kScreen = 128;
constexpr int kCellW = 32, kCellH = 64;

using Rgb = std::array<double, 3>;
constexpr Rgb kBackground{200, 100, 50};

// A 16 x 16 graph of one colour.
HandleValue MakeGraph(std::uint32_t argb, bool alpha) {
    return velk_device_test::GraphOf(
        16, 16, [argb](int, int) { return argb; }, alpha);
}

// The textures: opaque, half transparent, the masks' white, and the colour of the quad drawn last.
constexpr std::uint32_t kOpaque = 0xFF2878F0u;  // (40, 120, 240)
constexpr std::uint32_t kHalf = 0x80F0C814u;    // (240, 200, 20), alpha 128
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kTop = 0xFF0AFA0Au;  // (10, 250, 10)

Rgb RgbOf(std::uint32_t argb) {
    return {static_cast<double>(argb >> 16 & 0xFF), static_cast<double>(argb >> 8 & 0xFF),
            static_cast<double>(argb & 0xFF)};
}

// A quad over pixels [x1, x2) x [y1, y2), in clip space (the model's matrix is the identity).
struct Quad {
    std::array<float, 8> positions;
    std::array<float, 8> uvs{0, 0, 1, 0, 0, 1, 1, 1};
    std::array<std::uint16_t, 6> indices{0, 1, 2, 2, 1, 3};
};
Quad QuadOver(int x1, int y1, int x2, int y2) {
    auto cx = [](int x) { return static_cast<float>(x) / (kScreen / 2.0f) - 1.0f; };
    auto cy = [](int y) { return 1.0f - static_cast<float>(y) / (kScreen / 2.0f); };
    return Quad{{cx(x1), cy(y1), cx(x2), cy(y1), cx(x1), cy(y2), cx(x2), cy(y2)}};
}

// The cells' quads leave a 4-pixel border of background.
int CellX(int cell) {
    return cell % 4 * kCellW;
}
int CellY(int cell) {
    return cell / 4 * kCellH;
}
Quad CellQuad(int cell) {
    return QuadOver(CellX(cell) + 4, CellY(cell) + 4, CellX(cell) + kCellW - 4,
                    CellY(cell) + kCellH - 4);
}
// The left half of a cell's quad: the masks.
Quad LeftHalfQuad(int cell) {
    return QuadOver(CellX(cell) + 4, CellY(cell) + 4, CellX(cell) + kCellW / 2,
                    CellY(cell) + kCellH - 4);
}

// The drawables, by their place in the core's arrays:
//   0-6 the cells 0-6: normal; normal at opacity 0.5; additive; multiplicative; masked by 8;
//       masked by 9, inverted; normal with the half-transparent texture
//   7   cell 7, the top colour, first in the arrays but last in render order
//   8, 9  the masks of cells 4 and 5 (their left halves), not visible themselves
//   10  cell 7, the opaque texture, under 7
struct Scene {
    std::vector<Quad> quads;
    std::vector<std::uint8_t> constantFlags, dynamicFlags;
    std::vector<int> textureIndices, drawOrders, renderOrders, maskCounts, vertexCounts,
        indexCounts;
    std::vector<float> opacities;
    std::vector<const int*> masks;
    std::vector<const float*> positions, uvs;
    std::vector<const std::uint16_t*> indices;
    int maskOf4 = 8, maskOf5 = 9;
    StandInModel model{};

    Scene() {
        quads = {CellQuad(0),     CellQuad(1),     CellQuad(2), CellQuad(3),
                 CellQuad(4),     CellQuad(5),     CellQuad(6), CellQuad(7),
                 LeftHalfQuad(4), LeftHalfQuad(5), CellQuad(7)};
        const int n = static_cast<int>(quads.size());
        constantFlags = {
            0, 0, kLive2DBlendAdditive, kLive2DBlendMultiplicative, 0, kLive2DInvertedMask, 0, 0, 0,
            0, 0};
        dynamicFlags.assign(static_cast<std::size_t>(n), kLive2DDrawableVisible);
        dynamicFlags[8] = dynamicFlags[9] = 0;
        // Texture indices: 0 opaque, 1 half transparent, 2 white, 3 the top colour.
        textureIndices = {0, 0, 0, 0, 0, 0, 1, 3, 2, 2, 0};
        renderOrders = {0, 1, 2, 3, 4, 5, 6, 20, 8, 9, 19};
        drawOrders = renderOrders;
        opacities = {1, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        maskCounts.assign(static_cast<std::size_t>(n), 0);
        masks.assign(static_cast<std::size_t>(n), nullptr);
        maskCounts[4] = maskCounts[5] = 1;
        masks[4] = &maskOf4;
        masks[5] = &maskOf5;
        for (const Quad& q : quads) {
            vertexCounts.push_back(4);
            indexCounts.push_back(6);
            positions.push_back(q.positions.data());
            uvs.push_back(q.uvs.data());
            indices.push_back(q.indices.data());
        }
        model = StandInModel{n,
                             constantFlags.data(),
                             dynamicFlags.data(),
                             textureIndices.data(),
                             drawOrders.data(),
                             renderOrders.data(),
                             opacities.data(),
                             maskCounts.data(),
                             masks.data(),
                             vertexCounts.data(),
                             positions.data(),
                             uvs.data(),
                             indexCounts.data(),
                             indices.data()};
    }
};

// The framework's blends over premultiplied colour, in the test's own arithmetic: the texture's
// colour times its alpha and the opacity is the source (alpha a = texture alpha x opacity).
Rgb Normal(const Rgb& texture, double alpha, const Rgb& dest) {
    Rgb out;
    for (int c = 0; c < 3; ++c) out[c] = texture[c] * alpha + dest[c] * (1 - alpha);
    return out;
}
Rgb Additive(const Rgb& texture, double alpha, const Rgb& dest) {
    Rgb out;
    for (int c = 0; c < 3; ++c) out[c] = std::min(255.0, texture[c] * alpha + dest[c]);
    return out;
}
Rgb Multiplicative(const Rgb& texture, double alpha, const Rgb& dest) {
    Rgb out;
    for (int c = 0; c < 3; ++c)
        out[c] = texture[c] * alpha * dest[c] / 255.0 + dest[c] * (1 - alpha);
    return out;
}

class Live2DDrawTest : public velk_graph_test::GraphFixture,
                       public ::testing::WithParamInterface<int> {
  protected:
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        Live2DCoreTable.LibraryPath[0] = 0;
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }

    // The stand-in core beside the test program, as the configured core path.
    static void ConfigureStandInCore() {
        using ModuleFileName = unsigned long (*)(void*, char16_t*, unsigned long);
        const auto moduleFileName = reinterpret_cast<ModuleFileName>(
            GetProcAddress(LoadLibraryA("kernel32.dll"), "GetModuleFileNameW"));
        ASSERT_NE(moduleFileName, nullptr);
        char16_t program[1024] = {};
        const unsigned long n = moduleFileName(nullptr, program, 1024);
        std::u16string path(program, n);
        path = path.substr(0, path.find_last_of(u"\\/") + 1) + velk_live2d_test::kStandInCoreName;
        ASSERT_LT(path.size(), 1024u);
        std::copy(path.begin(), path.end(), Live2DCoreTable.LibraryPath);
        Live2DCoreTable.LibraryPath[path.size()] = 0;
    }

    // The library on the parameter's device, with the Live2D module started.
    void Start() {
        ConfigureStandInCore();
        const int kind = GetParam();
        if (kind == DX_GRAPHICS_BACKEND_D3D11) {
            InstallD3D11Backend();
            SetUseHardwareDrawing(1);
            SetAllowDirect3D11(1);
        } else {
            SetAllowDirect3D11(0);
            InstallD3D9Backend();
        }
        ASSERT_EQ(SetScreenMode(kScreen, kScreen, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, kind) << Log();
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
    }

    // Every pixel of [x1, x2) x [y1, y2) is the colour, within `tolerance` per channel.
    static void ExpectArea(const std::vector<std::uint32_t>& pixels, int x1, int y1, int x2, int y2,
                           const Rgb& expected, const std::string& what) {
        // The blend unit works in 8 bits and the premultiplication in floats: a channel may round
        // apart by a step or two.
        constexpr int kTolerance = 3;
        int bad = 0;
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x) {
                const std::uint32_t p = pixels[static_cast<std::size_t>(y) * kScreen + x];
                const Rgb got = RgbOf(p);
                for (int c = 0; c < 3; ++c) {
                    if (std::abs(got[c] - std::round(expected[c])) <= kTolerance) continue;
                    if (++bad <= 3)
                        ADD_FAILURE() << what << " at (" << x << ", " << y << "): " << std::hex
                                      << (p & 0xFFFFFF) << std::dec << ", expected " << expected[0]
                                      << " " << expected[1] << " " << expected[2];
                    break;
                }
            }
        EXPECT_EQ(bad, 0) << what;
    }
};

TEST_P(Live2DDrawTest, TheModuleStartsOnTheDeviceAndDrawsTheCoresQuads) {
    Start();
    // The module started: the stand-in core is bound and the device's pack is open with the
    // renderer's programs.
    ASSERT_EQ(Live2DSystemState.Initialised, 1) << Log();
    ASSERT_NE(Live2DCoreTable.Module, nullptr);
    for (const char* name :
         {"live2d_vs.vso", "live2d_ps_normal.pso", "live2d_ps_masked.pso", "live2d_ps_mask.pso"}) {
        std::size_t size = 0;
        EXPECT_NE(FindLive2DShader(name, &size), nullptr) << name;
    }

    const HandleValue background = MakeGraph(0xFFC86432u, false);
    const HandleValue textures[4] = {MakeGraph(kOpaque, false), MakeGraph(kHalf, true),
                                     MakeGraph(kWhite, false), MakeGraph(kTop, false)};
    ASSERT_GT(background, 0);
    for (HandleValue t : textures) ASSERT_GT(t, 0);
    for (int y = 0; y < kScreen; y += 16)
        for (int x = 0; x < kScreen; x += 16) PutGraph(x, y, background, 0);
    Scene scene;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_EQ(DrawLive2DCoreModel(&scene.model, textures, 4, identity), 0);
    // The library draws on afterwards as before: a strip along the top border.
    PutGraphStretched(0, 0, kScreen, 2, textures[3], 0);
    const std::vector<std::uint32_t> pixels = velk_device_test::ReadScreenRgb(kScreen, kScreen);

    const Rgb opaque = RgbOf(kOpaque), half = RgbOf(kHalf), top = RgbOf(kTop);
    const Rgb& b = kBackground;
    // Inside each cell's quad, two pixels clear of its edges.
    auto inside = [&](int cell, int x1, int x2, const Rgb& expected, const std::string& what) {
        ExpectArea(pixels, CellX(cell) + x1, CellY(cell) + 6, CellX(cell) + x2,
                   CellY(cell) + kCellH - 6, expected, what);
    };
    inside(0, 6, 26, Normal(opaque, 1, b), "normal");
    inside(1, 6, 26, Normal(opaque, 0.5, b), "normal at opacity 0.5");
    inside(2, 6, 26, Additive(opaque, 1, b), "additive");
    inside(3, 6, 26, Multiplicative(opaque, 1, b), "multiplicative");
    inside(4, 6, 14, opaque, "masked, inside its mask");
    inside(4, 18, 26, b, "masked, outside its mask");
    inside(5, 6, 14, b, "inverted mask, inside the mask");
    inside(5, 18, 26, opaque, "inverted mask, outside the mask");
    inside(6, 6, 26, Normal(half, 128.0 / 255.0, b), "texture alpha 128");
    inside(7, 6, 26, top, "the later render order on top");
    // The cells' borders and the masks' own place stay background; the graph drawn afterwards is
    // there.
    ExpectArea(pixels, 0, 2, kScreen, 4, b, "border");
    ExpectArea(pixels, 0, 0, kScreen, 2, top, "the graph drawn after the model");
}

INSTANTIATE_TEST_SUITE_P(Devices, Live2DDrawTest,
                         ::testing::Values(DX_GRAPHICS_BACKEND_D3D9, DX_GRAPHICS_BACKEND_D3D11),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == DX_GRAPHICS_BACKEND_D3D9 ? "Direct3D9"
                                                                           : "Direct3D11";
                         });

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
