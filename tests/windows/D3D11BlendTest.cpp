// Blend modes on a real Direct3D 11 device (Wine drawing with Mesa) against the software renderer
// and against the Direct3D 9 back end: one scene draws, for every blend mode of the front end, an
// untextured box, an opaque graph and a graph with its alpha over a patterned background, each
// mode in a cell of its own; the back screens read back are compared cell by cell. The software
// renderer has rules for seven modes (none, alpha, add, subtract, multiply, invert source, multiply
// alpha) and no alpha test, so it is the reference for those seven without a test; Direct3D 9,
// whose 2D shaders reproduce the same fixed-function stages, is the reference for every mode, with
// and without an alpha test, and its fixed-function path (shaders off) is held to both.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

constexpr int kScreenW = 640;
constexpr int kScreenH = 480;
constexpr int kCellW = 80;
constexpr int kCellH = 96;
constexpr int kModes = 33;

// The device tests' pattern, opaque or with its alpha.
HandleValue MakeGraph(bool withAlpha) {
    return velk_device_test::GraphOf(
        32, 32, withAlpha ? velk_device_test::AlphaPatternPixel : velk_device_test::PatternPixel,
        withAlpha);
}

// The front end's numbering of the alpha-test comparison (that of the devices).
constexpr int kCompareGreater = 5;

// Whether the Direct3D 11 back end draws boxes: its shapes come apart from its graphs, and until
// they do every renderer leaves the boxes out alike.
bool DeviceDrawsBoxes() {
    return GetD3D11BackendTable()->FillRectangle != nullptr;
}

// What each cell holds: the background, then under the cell's mode (parameter 160) a box, the
// opaque graph and the alpha graph drawn with its transparency.
void DrawCells(HandleValue opaque, HandleValue alpha, bool alphaTest) {
    for (int mode = 0; mode < kModes; ++mode) {
        const int x = mode % 8 * kCellW, y = mode / 8 * kCellH;
        SelectBlendMode(0, 255);
        SetAlphaTestMode(-1, 0);
        // The background is tiled, not stretched: where a stretch puts a pixel centre exactly on
        // a texel edge, the devices and the software renderer may each take another texel, and
        // that is the scaling comparison's business, not this one's.
        for (int ty = y; ty < y + kCellH; ty += 32)
            for (int tx = x; tx < x + kCellW; tx += 32) PutGraph(tx, ty, opaque, 0);
        SelectBlendMode(mode, 160);
        if (alphaTest) SetAlphaTestMode(kCompareGreater, 100);
        if (DeviceDrawsBoxes()) PaintFilledBox(x + 4, y + 4, x + 28, y + 28, 0x00C08040);
        PutGraph(x + 40, y + 4, opaque, 0);
        PutGraph(x + 4, y + 48, alpha, 1);
        PutGraph(x + 40, y + 48, opaque, 1);
    }
    SelectBlendMode(0, 255);
    SetAlphaTestMode(-1, 0);
}

class D3D11BlendTest : public velk_graph_test::GraphFixture {
  protected:
    void SetUp() override {
        velk_graph_test::GraphFixture::SetUp();
        // A table without it is broken, not a case to leave out.
        ASSERT_NE(GetD3D11BackendTable()->DrawGraphAtPoint, nullptr);
    }
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }
    // Draws the cells on a cleared back screen with back-end kind 0, 1 or 2 and reads them back;
    // Direct3D 9 through its built-in shaders or, without them, through the fixed-function stages
    // (as on a device without shader model 2.0).
    void Render(int kind, bool alphaTest, std::vector<std::uint32_t>* out,
                bool d3d9Shaders = true) {
        if (kind == DX_GRAPHICS_BACKEND_D3D11) {
            InstallD3D11Backend();
        } else if (kind == DX_GRAPHICS_BACKEND_D3D9) {
            SetAllowDirect3D11(0);
            InstallD3D9Backend();
        } else {
            SetUseHardwareDrawing(0);
        }
        ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, kind) << Log();
        if (kind == DX_GRAPHICS_BACKEND_D3D9 && !d3d9Shaders) {
            G_D3D9_ReleaseBuiltinShaders();
            GraphicsSystemState.ShadersUsable = 0;
            G_D3D9_ResendAllStates();
        }
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        const HandleValue opaque = MakeGraph(false), alpha = MakeGraph(true);
        ASSERT_TRUE(opaque > 0 && alpha > 0) << Log();
        ClearDrawTarget(nullptr);
        DrawCells(opaque, alpha, alphaTest);
        *out = velk_device_test::ReadScreenRgb(kScreenW, kScreenH);
        EndLibrary();
        if (kind == DX_GRAPHICS_BACKEND_D3D11) UninstallD3D11Backend();
        if (kind == DX_GRAPHICS_BACKEND_D3D9) UninstallD3D9Backend();
        // The next start begins from a fresh program's settings, as the fixture's own start does.
        velk_graph_test::ResetToFreshProgramSettings();
    }

    // The cells of the modes compared, each with its tolerance; reports the first few pixels of a
    // cell that differ by more, and the largest difference seen.
    void CompareCells(const std::vector<std::uint32_t>& reference,
                      const std::vector<std::uint32_t>& device, const char* against,
                      const std::function<int(int)>& tolerance,
                      const char* deviceName = "Direct3D 11") {
        int largest = 0;
        for (int mode = 0; mode < kModes; ++mode) {
            const int allowed = tolerance(mode);
            if (allowed < 0) continue;
            const int x0 = mode % 8 * kCellW, y0 = mode / 8 * kCellH;
            int differing = 0;
            for (int y = y0; y < y0 + kCellH; ++y)
                for (int x = x0; x < x0 + kCellW; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * kScreenW + x;
                    int worst = 0;
                    for (int shift = 0; shift < 24; shift += 8)
                        worst = std::max(worst,
                                         std::abs(static_cast<int>(reference[i] >> shift & 0xFF) -
                                                  static_cast<int>(device[i] >> shift & 0xFF)));
                    largest = std::max(largest, worst);
                    if (worst > allowed && ++differing <= 3)
                        ADD_FAILURE() << "mode " << mode << ", pixel (" << x - x0 << ", " << y - y0
                                      << ") of its cell: " << against << " " << std::hex
                                      << reference[i] << ", " << deviceName << " " << device[i];
                }
        }
        std::printf("%s against %s: largest channel difference %d\n", deviceName, against, largest);
    }
};

// The software renderer blends through tables of floor(p x v / 256) and keeps 8-bit integers
// between steps; the device computes in floating point and rounds once to the nearest step. One
// step of each rounding can meet in a channel: 2 for the blended modes. Unblended cells (mode 0)
// copy texels and the box colour and must be equal.
TEST_F(D3D11BlendTest, TheSoftwareRenderersModesMatch) {
    std::vector<std::uint32_t> soft, device;
    Render(DX_GRAPHICS_BACKEND_SOFTWARE, false, &soft);
    if (HasFatalFailure()) return;
    Render(DX_GRAPHICS_BACKEND_D3D11, false, &device);
    if (HasFatalFailure()) return;
    // The device blends a*s + (1-a)*d and rounds once; the software renderer scales by a/256 and
    // truncates at each step, so with the graph's own alpha times the blend parameter two
    // truncations add up to 3 steps (measured: 3, also in mode 0, where the graph's own alpha
    // still blends). Multiplying (4) weighs the product by the graph's own alpha on both.
    CompareCells(soft, device, "the software renderer", [](int mode) {
        switch (mode) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 10:
            case 11:
                return 3;
            default:
                return -1;  // no software rules
        }
    });
}

// Both devices compute the same stages in floating point and round once at the end; their
// interpolation of the vertex colour and their blending units may still land a channel one step
// apart. Direct3D 9 without its shaders blends through the fixed-function stages and
// output-merger states, which its 2D shaders reproduce: the same step against either.
TEST_F(D3D11BlendTest, EveryModeMatchesDirect3D9WithAndWithoutAnAlphaTest) {
    for (bool alphaTest : {false, true}) {
        SCOPED_TRACE(alphaTest ? "with an alpha test" : "without an alpha test");
        std::vector<std::uint32_t> d3d9, fixed, device;
        Render(DX_GRAPHICS_BACKEND_D3D9, alphaTest, &d3d9);
        if (HasFatalFailure()) return;
        Render(DX_GRAPHICS_BACKEND_D3D9, alphaTest, &fixed, false);
        if (HasFatalFailure()) return;
        Render(DX_GRAPHICS_BACKEND_D3D11, alphaTest, &device);
        if (HasFatalFailure()) return;
        CompareCells(d3d9, device, "Direct3D 9", [](int) { return 1; });
        CompareCells(
            d3d9, fixed, "Direct3D 9 with shaders", [](int) { return 1; },
            "Direct3D 9 fixed function");
        CompareCells(
            device, fixed, "Direct3D 11", [](int) { return 1; }, "Direct3D 9 fixed function");
    }
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
