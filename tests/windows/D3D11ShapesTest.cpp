// Shapes and the stretch copy on a real Direct3D 11 device (Wine drawing with Mesa) against the
// software renderer. Each shape is drawn through the front end once in software (kind 0) and once
// with the Direct3D 11 back end (kind 2) under several blend modes, and the back screens read back
// are compared: unblended pixels must be equal, blended ones may differ by the rounding each side
// does (kBlendTolerance). The same table drawn with Direct3D 9 (kind 1), through its shaders and
// through its fixed-function stages, is held to the software renderer and to Direct3D 11. The
// stretch copy is read back against the nearest texel (exact) and a bilinear filter computed here
// (kBilinearTolerance), with and without its alpha blend over a translucent source, and between
// two draws that must come out alike, on free corners, and over draws still pending.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StretchCopy.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

constexpr int kScreenW = 320;
constexpr int kScreenH = 240;

// The software renderer blends through tables of floor(p * v / 255); the device computes in
// normalised 8-bit fixed point with rounding, and the vertex colour is one more such conversion.
// One step of each rounding can meet in one channel: 2 at most.
constexpr int kBlendTolerance = 2;

using Pixels = std::vector<std::uint32_t>;

std::uint32_t Color() {
    return ComposeScreenColor(0xE0, 0x80, 0x40);
}

// One shape drawn through the front end; the same call on both sides.
struct ShapeCase {
    const char* name;
    std::function<int()> draw;
    // The software renderer draws some pixels of it twice, which blends them twice there.
    bool overlaps;
};

std::vector<ShapeCase> Shapes() {
    return {
        {"filled rectangle", [] { return PaintRectangle(10, 10, 100, 60, Color(), 1); }, false},
        {"filled rectangle given from its other corner",
         [] { return PaintRectangle(100, 60, 10, 10, Color(), 1); }, false},
        {"rectangle cut by the screen's edge",
         [] { return PaintRectangle(300, 200, 400, 300, Color(), 1); }, false},
        {"rectangle outline", [] { return PaintRectangle(120, 10, 200, 60, Color(), 0); }, true},
        // A picture figure mirrored by a negative zoom: the same box's border.
        {"rectangle outline mirrored left to right",
         [] { return PaintRectangle(200, 10, 120, 60, Color(), 0); }, true},
        {"rectangle outline upside down",
         [] { return PaintRectangle(120, 60, 200, 10, Color(), 0); }, true},
        // Outlines of boxes one or two pixels across, as a figure shrinking under its zoom gives
        // them: the bars meet without a gap.
        {"thin rectangle outlines",
         [] {
             int r = PaintRectangle(20, 20, 21, 60, Color(), 0);
             r |= PaintRectangle(30, 20, 32, 60, Color(), 0);
             r |= PaintRectangle(50, 20, 90, 21, Color(), 0);
             r |= PaintRectangle(50, 30, 90, 32, Color(), 0);
             r |= PaintRectangle(100, 20, 102, 22, Color(), 0);
             return r;
         },
         true},
        {"shapes cut by a draw area",
         [] {
             SetDrawClipRect(RECT{50, 40, 150, 120});
             int r = PaintRectangle(30, 20, 170, 140, Color(), 0);
             r |= PaintLine(20, 60, 200, 100, Color(), 1);
             r |= PaintLine(100, 10, 100, 200, Color(), 1);
             r |= PaintTriangle(40, 30, 161, 80, 60, 130, Color(), 0);
             r |= PaintCircle(140, 110, 25, Color(), 0, 1);
             r |= PaintCircle(60, 50, 20, Color(), 1, 1);
             r |= PaintOval(140, 50, 30, 15, Color(), 0, 4);
             SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
             return r;
         },
         true},
        {"horizontal line", [] { return PaintLine(10, 80, 200, 80, Color(), 1); }, false},
        {"vertical line", [] { return PaintLine(220, 100, 220, 10, Color(), 1); }, false},
        {"slanted line", [] { return PaintLine(10, 100, 100, 150, Color(), 1); }, false},
        // A line of even thickness, or a slanted one, is a four-corner shape of the width; it and
        // a filled triangle cover the pixels whose centres they hold on every renderer, each once.
        {"thick slanted line", [] { return PaintLine(30, 40, 150, 110, Color(), 5); }, false},
        {"thick level line of even thickness",
         [] { return PaintLine(20, 200, 200, 200, Color(), 4); }, false},
        {"filled triangle", [] { return PaintTriangle(230, 10, 310, 40, 250, 110, Color(), 1); },
         false},
        {"triangle outline", [] { return PaintTriangle(230, 10, 310, 40, 250, 110, Color(), 0); },
         true},
        {"circle outline", [] { return PaintCircle(40, 180, 30, Color(), 0, 1); }, true},
        {"small circle outline", [] { return PaintCircle(100, 200, 5, Color(), 0, 1); }, true},
        {"filled circle", [] { return PaintCircle(120, 170, 30, Color(), 1, 1); }, false},
        {"filled circle of radius 1", [] { return PaintCircle(160, 220, 1, Color(), 1, 1); },
         false},
        {"filled circle cut by the left edge",
         [] { return PaintCircle(5, 120, 20, Color(), 1, 1); }, false},
        {"ellipse outline", [] { return PaintOval(200, 170, 50, 25, Color(), 0, 1); }, true},
        {"tall ellipse outline", [] { return PaintOval(280, 170, 20, 45, Color(), 0, 1); }, true},
        {"filled wide ellipse", [] { return PaintOval(200, 170, 50, 25, Color(), 1, 1); }, false},
        {"filled tall ellipse", [] { return PaintOval(280, 170, 25, 50, Color(), 1, 1); }, false},
        {"filled odd ellipse 5 x 3", [] { return PaintOval(160, 120, 5, 3, Color(), 1, 1); },
         false},
        // The smallest shapes, where a walk's first and last steps meet: a point, a plus sign, a
        // ring of twelve points, a narrow upright ellipse; a round one and one given with
        // negative radii follow the wide ellipse's rules.
        {"smallest circles and ellipses",
         [] {
             int r = PaintCircle(20, 220, 0, Color(), 1, 1);
             r |= PaintCircle(40, 220, 2, Color(), 0, 1);
             r |= PaintCircle(60, 220, 2, Color(), 1, 1);
             r |= PaintOval(80, 220, 1, 1, Color(), 1, 1);
             r |= PaintOval(100, 220, 2, 5, Color(), 1, 1);
             r |= PaintOval(120, 220, 2, 5, Color(), 0, 1);
             r |= PaintOval(150, 215, 12, 12, Color(), 1, 1);
             r |= PaintOval(190, 215, -14, -7, Color(), 0, 1);
             r |= PaintOval(230, 215, -14, -7, Color(), 1, 1);
             return r;
         },
         false},
        {"thick circle, even thickness", [] { return PaintCircle(60, 60, 40, Color(), 0, 6); },
         false},
        {"thick circle, odd thickness", [] { return PaintCircle(160, 120, 33, Color(), 0, 5); },
         false},
        {"thick ellipse", [] { return PaintOval(200, 120, 70, 35, Color(), 0, 5); }, false},
        // Sizes a figure reaches under its zoom: nothing for a box, line or triangle without
        // extent or a negative radius; one pixel for a 1 x 1 box, filled or not.
        {"shapes of no size or one pixel",
         [] {
             int r = PaintRectangle(10, 10, 10, 50, Color(), 1);
             r |= PaintRectangle(20, 10, 30, 10, Color(), 0);
             r |= PaintRectangle(40, 10, 41, 11, Color(), 1);
             r |= PaintRectangle(50, 10, 51, 11, Color(), 0);
             r |= PaintLine(60, 10, 60, 10, Color(), 1);
             r |= PaintLine(70, 10, 70, 10, Color(), 5);
             r |= PaintLine(80, 10, 81, 10, Color(), 1);
             r |= PaintCircle(100, 20, -5, Color(), 1, 1);
             r |= PaintCircle(120, 20, -5, Color(), 0, 1);
             r |= PaintOval(140, 20, 0, 5, Color(), 1, 1);
             r |= PaintOval(160, 20, 5, 0, Color(), 0, 1);
             // A filled triangle whose corners lie on one line covers no area.
             r |= PaintTriangle(20, 60, 120, 60, 70, 60, Color(), 1);
             r |= PaintTriangle(20, 80, 70, 105, 120, 130, Color(), 1);
             r |= PaintTriangle(200, 60, 200, 60, 200, 60, Color(), 1);
             return r;
         },
         false},
        // Radii far beyond the screen: only the arcs that cross it are drawn, on the same pixels
        // (the walks are integer on every renderer).
        {"filled circles and ellipses of huge radii crossing the screen",
         [] {
             int r = PaintCircle(100, -99950, 100000, Color(), 1, 1);
             r |= PaintOval(160, 140, 3000, 12, Color(), 1, 1);
             r |= PaintOval(-60000, 120, 60250, 90000, Color(), 1, 1);
             return r;
         },
         false},
        {"circle and ellipse outlines of huge radii crossing the screen",
         [] {
             int r = PaintCircle(160, 100030, 100000, Color(), 0, 1);
             r |= PaintOval(160, 180, 2500, 20, Color(), 0, 1);
             r |= PaintOval(300, 120, 40, 1500, Color(), 0, 1);
             r |= PaintOval(160, 90150, 90000, 90100, Color(), 0, 1);
             return r;
         },
         true},
        // Ovals hundreds of thousands of pixels long and a few dozen thin, as a zoomed picture
        // figure gives: their flat middle and the turn of their ends cross the screen.
        {"filled thin ovals far longer than the screen",
         [] {
             int r = PaintOval(160, 60, 300000, 12, Color(), 1, 1);
             r |= PaintOval(-299700, 120, 300000, 12, Color(), 1, 1);
             r |= PaintOval(60, 150140, 20, 150000, Color(), 1, 1);
             return r;
         },
         false},
        {"thin oval outlines far longer than the screen",
         [] {
             int r = PaintOval(160, 180, 250000, 20, Color(), 0, 1);
             r |= PaintOval(250020, 100, 250000, 20, Color(), 0, 1);
             r |= PaintOval(280, 120, 40, 150000, Color(), 0, 1);
             r |= PaintOval(100, -149900, 40, 150000, Color(), 0, 1);
             return r;
         },
         true},
        {"thick thin ovals far longer than the screen",
         [] {
             int r = PaintOval(160, 120, 200000, 30, Color(), 0, 6);
             r |= PaintOval(-199750, 200, 200000, 30, Color(), 0, 6);
             r |= PaintOval(290, 100060, 25, 100000, Color(), 0, 5);
             return r;
         },
         false},
        // Radii of millions, centred far off the screen or on it: each device walks only the
        // part that can reach the screen, and draws the pixels the whole walk draws there.
        {"circles and ellipses of radii in the millions",
         [] {
             int r = PaintCircle(-2999800, 120, 3000000, Color(), 1, 1);
             r |= PaintCircle(160, 3000060, 3000000, Color(), 0, 1);
             r |= PaintOval(160, 120, 2000, 3000000, Color(), 1, 1);
             r |= PaintOval(300, -2999900, 1500000, 3000000, Color(), 0, 1);
             r |= PaintOval(-2999850, 200, 3000000, 1000000, Color(), 1, 1);
             r |= PaintOval(250, 120, 1000000, 3000000, Color(), 1, 1);
             r |= PaintOval(160, 2900100, 3000000, 2900000, Color(), 0, 1);
             return r;
         },
         true},
        // Thin long ellipses within the screen, wide and tall, minor radius 1 to 4: the walk
        // steps along the major axis many times per step of the minor one, and the rows or
        // columns at the tips are one or two pixels long.
        {"thin long ellipses, filled",
         [] {
             int r = 0;
             const int majors[] = {9, 31, 77, 150};
             for (int minor = 1; minor <= 4; ++minor)
                 for (int i = 0; i < 4; ++i) {
                     r |= PaintOval(160, 8 + 12 * (4 * (minor - 1) + i) / 2, majors[i], minor,
                                    Color(), 1, 1);
                     r |= PaintOval(8 + 19 * (4 * (minor - 1) + i), 120, minor, majors[i] / 2 + 1,
                                    Color(), 1, 1);
                 }
             return r;
         },
         false},
        {"thin long ellipse outlines",
         [] {
             int r = 0;
             const int majors[] = {9, 31, 77, 150};
             for (int minor = 1; minor <= 4; ++minor)
                 for (int i = 0; i < 4; ++i) {
                     r |= PaintOval(160, 8 + 12 * (4 * (minor - 1) + i) / 2, majors[i], minor,
                                    Color(), 0, 1);
                     r |= PaintOval(8 + 19 * (4 * (minor - 1) + i), 120, minor, majors[i] / 2 + 1,
                                    Color(), 0, 1);
                 }
             return r;
         },
         true},
        // A ring at least as thick as its diameter is a whole disc.
        {"thick rings of huge radii and thicker than their radius",
         [] {
             int r = PaintCircle(160, 100100, 100000, Color(), 0, 9);
             r |= PaintOval(160, 180, 2000, 30, Color(), 0, 6);
             r |= PaintCircle(60, 200, 3, Color(), 0, 20);
             r |= PaintCircle(120, 200, 0, Color(), 0, 5);
             // An oval ring thicker than its radius has no inner oval: nothing, on every renderer
             // (what each returns for it is its own).
             PaintOval(260, 200, 4, 6, Color(), 0, 15);
             return r;
         },
         false},
    };
}

struct BlendCase {
    const char* name;
    int mode, param;
    // The brightness the shape is drawn with, red, green and blue.
    int bright[3] = {255, 255, 255};
    // A tinted shape colour is one step apart: the software renderer tints a constant colour by
    // (channel x bright) >> 8, the devices by (channel x bright) / 255 (224 at full brightness
    // becomes 223 there whenever another channel is tinted).
    int TintStep() const { return (bright[0] & bright[1] & bright[2] & 0xFF) == 0xFF ? 0 : 1; }
};

const BlendCase kBlends[] = {
    {"none", DX_BLEND_NONE, 255},
    {"alpha", DX_BLEND_ALPHA, 128},
    {"add", DX_BLEND_ADD, 200},
    {"subtract", DX_BLEND_SUBTRACT, 160},
    {"multiply", DX_BLEND_MULTIPLY, 255},
    {"invert source", DX_BLEND_INVERT_SOURCE, 190},
    // A picture's colour tints a figure: each channel of the shape's colour is scaled by its own.
    {"none under a tinted brightness", DX_BLEND_NONE, 255, {255, 160, 96}},
    {"alpha under a tinted brightness", DX_BLEND_ALPHA, 128, {128, 255, 40}},
};

class D3D11ShapesTest : public velk_graph_test::GraphFixture {
  protected:
    using Scene = std::function<void()>;

    // Starts the library with back-end kind 0, 1 or 2 (Direct3D 9 through its built-in shaders or,
    // without them, through the fixed-function stages, as on a device without shader model 2.0),
    // runs the body on the cleared back screen, and ends it again.
    void Run(int kind, const std::function<void()>& body, bool d3d9Shaders = true) {
        if (kind == DX_GRAPHICS_BACKEND_D3D11) {
            InstallD3D11Backend();
            SetUseHardwareDrawing(1);
            SetAllowDirect3D11(1);
        } else if (kind == DX_GRAPHICS_BACKEND_D3D9) {
            UninstallD3D11Backend();
            InstallD3D9Backend();
            SetUseHardwareDrawing(1);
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
        body();
        EndLibrary();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
        // The next start begins from a fresh program's settings, as the fixture's own start does.
        velk_graph_test::ResetToFreshProgramSettings();
    }
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }

    // The back screen's pixels (0x00RRGGBB).
    static Pixels ReadScreen() { return velk_device_test::ReadScreenRgb(kScreenW, kScreenH); }

    // Every shape under every blend mode, one frame each, in one run of the library.
    std::vector<Pixels> RenderAll(int kind, bool d3d9Shaders = true) {
        std::vector<Pixels> frames;
        Run(
            kind,
            [&] {
                for (const BlendCase& b : kBlends)
                    for (const ShapeCase& s : Shapes()) {
                        SelectBlendMode(DX_BLEND_NONE, 255);
                        SetBrightnessColor(255, 255, 255);
                        PaintRectangle(0, 0, kScreenW, kScreenH,
                                       ComposeScreenColor(0x30, 0x50, 0x70), 1);
                        SelectBlendMode(b.mode, b.param);
                        SetBrightnessColor(b.bright[0], b.bright[1], b.bright[2]);
                        EXPECT_EQ(s.draw(), 0) << b.name << ": " << s.name;
                        SetBrightnessColor(255, 255, 255);
                        if (kind == DX_GRAPHICS_BACKEND_D3D11 &&
                            D3D11StateCache.pixelShader == nullptr)
                            unshaded_ = true;
                        frames.push_back(ReadScreen());
                    }
            },
            d3d9Shaders);
        return frames;
    }

    // Compares the frames of RenderAll frame by frame: pixels whose channels differ by more than
    // the tolerance of the frame's blend mode (negative: the frame is left out).
    void CompareFrames(const std::vector<Pixels>& reference, const std::vector<Pixels>& device,
                       const std::string& what,
                       const std::function<int(const BlendCase&, const ShapeCase&)>& tolerance) {
        const std::vector<ShapeCase> shapes = Shapes();
        ASSERT_EQ(reference.size(), device.size());
        std::size_t frame = 0;
        int largest = 0;
        for (const BlendCase& b : kBlends)
            for (const ShapeCase& s : shapes) {
                const Pixels& sp = reference[frame];
                const Pixels& dp = device[frame];
                ++frame;
                const int allowed = tolerance(b, s);
                if (allowed < 0) continue;
                SCOPED_TRACE(what + ", " + b.name + ": " + s.name);
                ASSERT_EQ(sp.size(), dp.size());
                int bad = 0, drawn = 0;
                for (std::size_t i = 0; i < sp.size(); ++i) {
                    const int x = static_cast<int>(i % kScreenW);
                    const int y = static_cast<int>(i / kScreenW);
                    if (sp[i] != 0x305070) ++drawn;
                    int worst = 0;
                    for (int shift = 0; shift < 24; shift += 8)
                        worst = std::max(worst, std::abs(static_cast<int>(sp[i] >> shift & 0xFF) -
                                                         static_cast<int>(dp[i] >> shift & 0xFF)));
                    largest = std::max(largest, worst);
                    if (worst <= allowed) continue;
                    if (++bad <= 4)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": reference " << std::hex
                                      << sp[i] << ", device " << dp[i] << std::dec;
                }
                EXPECT_GT(drawn, 0);
                EXPECT_EQ(bad, 0);
            }
        std::printf("%s: largest channel difference %d\n", what.c_str(), largest);
    }

    bool unshaded_ = false;
};

TEST_F(D3D11ShapesTest, EveryShapeDrawsTheSoftwareRenderersPixels) {
    const std::vector<Pixels> soft = RenderAll(DX_GRAPHICS_BACKEND_SOFTWARE);
    if (HasFatalFailure()) return;
    const std::vector<Pixels> hard = RenderAll(DX_GRAPHICS_BACKEND_D3D11);
    if (HasFatalFailure()) return;
    // Without a 2D pixel shader the device's colours are undefined: the shader choice is broken.
    ASSERT_FALSE(unshaded_) << "the 2D shader choice bound no pixel shader";
    // Pixels the software renderer draws twice are blended twice there.
    CompareFrames(soft, hard, "Direct3D 11 against the software renderer",
                  [](const BlendCase& b, const ShapeCase& s) {
                      if (s.overlaps && b.mode != DX_BLEND_NONE) return -1;
                      return (b.mode == DX_BLEND_NONE ? 0 : kBlendTolerance) + b.TintStep();
                  });
}

// The same table through the front end on Direct3D 9, through its built-in shaders and through
// its fixed-function stages: against the software renderer as Direct3D 11 is, and against
// Direct3D 11. Unblended frames are equal and blended ones part by at most the step where the two
// blending units round differently, overlapping outlines included (each device draws them the
// same number of times); filled triangles and thick lines cover the same pixels on all three, since
// Direct3D 9 moves their corners half a pixel up and left onto its pixel grid. The filled circle
// cut by the left edge
// once lost the right end of two of its rows on Direct3D 9 ((16, 103) and (21, 132)), where a
// span's end lay on a pixel's diamond corner.
TEST_F(D3D11ShapesTest, Direct3D9DrawsTheSameShapesOnBothOfItsPaths) {
    const std::vector<Pixels> soft = RenderAll(DX_GRAPHICS_BACKEND_SOFTWARE);
    if (HasFatalFailure()) return;
    const std::vector<Pixels> d3d11 = RenderAll(DX_GRAPHICS_BACKEND_D3D11);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(unshaded_) << "the 2D shader choice bound no pixel shader";
    for (bool shaders : {true, false}) {
        const std::string name = shaders ? "Direct3D 9 with shaders" : "Direct3D 9 fixed function";
        const std::vector<Pixels> d3d9 = RenderAll(DX_GRAPHICS_BACKEND_D3D9, shaders);
        if (HasFatalFailure()) return;
        CompareFrames(soft, d3d9, name + " against the software renderer",
                      [&](const BlendCase& b, const ShapeCase& s) {
                          if (s.overlaps && b.mode != DX_BLEND_NONE) return -1;
                          return (b.mode == DX_BLEND_NONE ? 0 : kBlendTolerance) + b.TintStep();
                      });
        CompareFrames(
            d3d11, d3d9, name + " against Direct3D 11",
            [&](const BlendCase& b, const ShapeCase&) { return b.mode == DX_BLEND_NONE ? 0 : 1; });
    }
}

// ---- The stretch copy ----

// A bilinear filter on the device weighs the four texels with 8-bit fractions (Mesa's llvmpipe)
// and rounds the result to 8 bits; against the exact weights computed here that is one step of
// each: 2 at most.
constexpr int kBilinearTolerance = 2;

constexpr int kSourceW = 16, kSourceH = 8;

std::uint32_t SourcePixel(int x, int y) {
    const std::uint32_t r = static_cast<std::uint32_t>(x * 16 + 7) & 0xFF;
    const std::uint32_t g = static_cast<std::uint32_t>(y * 32 + 3) & 0xFF;
    const std::uint32_t b = static_cast<std::uint32_t>((x * 5 + y * 11) * 3) & 0xFF;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// The nearest texel of a destination pixel's centre, as point sampling takes it.
std::uint32_t PointReference(int x, int y, int dw, int dh) {
    const int sx = static_cast<int>(std::floor((x + 0.5) * kSourceW / dw));
    const int sy = static_cast<int>(std::floor((y + 0.5) * kSourceH / dh));
    return SourcePixel(std::min(sx, kSourceW - 1), std::min(sy, kSourceH - 1)) & 0xFFFFFF;
}

// The bilinear filter of a destination pixel's centre, edges clamped.
std::uint32_t BilinearReference(int x, int y, int dw, int dh) {
    const double u = (x + 0.5) * kSourceW / dw - 0.5, v = (y + 0.5) * kSourceH / dh - 0.5;
    const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    const double fx = u - x0, fy = v - y0;
    const auto texel = [](int tx, int ty) {
        return SourcePixel(std::clamp(tx, 0, kSourceW - 1), std::clamp(ty, 0, kSourceH - 1));
    };
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto c = [&](int tx, int ty) {
            return static_cast<double>(texel(tx, ty) >> shift & 0xFF);
        };
        const double top = c(x0, y0) * (1 - fx) + c(x0 + 1, y0) * fx;
        const double bottom = c(x0, y0 + 1) * (1 - fx) + c(x0 + 1, y0 + 1) * fx;
        out |= static_cast<std::uint32_t>(std::lround(top * (1 - fy) + bottom * fy)) << shift;
    }
    return out;
}

// The device texture behind a graph.
D3D11TextureData* DeviceTexture(HandleValue graph) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    return static_cast<D3D11TextureData*>(r->Image->Pieces[0].Texture);
}

// A drawable graph of the source's size, for copies into it.
HandleValue SourceSizedTarget() {
    GraphCreateParams c;
    InitGraphCreateParamsFromSettings(&c);
    c.Drawable = 1;
    return CreateBlankGraph(&c, kSourceW, kSourceH, 0, 0, 0, 0, nullptr);
}

// Every pixel of a source-sized graph, colour only, against `want`.
void ExpectGraphPixels(HandleValue graph, const std::function<std::uint32_t(int, int)>& want) {
    BASEIMAGE view{};
    ASSERT_EQ(LockDrawTargetRect(0, 0, kSourceW, kSourceH, &view, graph, -1, -1, 1, 0), 0);
    for (int y = 0; y < kSourceH; ++y)
        for (int x = 0; x < kSourceW; ++x) {
            std::uint32_t p;
            std::memcpy(&p, static_cast<std::uint8_t*>(view.Pixels) + y * view.Pitch + x * 4, 4);
            EXPECT_EQ(p & 0xFFFFFF, want(x, y) & 0xFFFFFF) << "pixel " << x << "," << y;
        }
    UnlockDrawTarget();
}

TEST_F(D3D11ShapesTest, TheStretchCopyTakesTheNearestTexelOrFiltersBilinearly) {
    Run(DX_GRAPHICS_BACKEND_D3D11, [&] {
        const HandleValue source = velk_device_test::GraphOf(kSourceW, kSourceH, SourcePixel);
        ASSERT_GT(source, 0) << Log();
        GraphCreateParams c;
        InitGraphCreateParamsFromSettings(&c);
        c.Drawable = 1;
        const HandleValue target = CreateBlankGraph(&c, 64, 64, 0, 0, 0, 0, nullptr);
        ASSERT_GT(target, 0) << Log();
        D3D11TextureData* s = DeviceTexture(source);
        D3D11TextureData* d = DeviceTexture(target);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(d, nullptr);
        struct Case {
            const char* name;
            RECT destination;
            int linear;
        };
        const Case cases[] = {
            {"enlarged four times, nearest texel", {0, 0, 64, 32}, 0},
            {"enlarged 3 x 5, nearest texel", {0, 0, 48, 40}, 0},
            {"the same size, nearest texel", {0, 0, 16, 8}, 0},
            {"enlarged four times, bilinear", {0, 0, 64, 32}, 1},
            {"enlarged 3 x 5, bilinear", {0, 0, 48, 40}, 1},
            {"halved, bilinear", {0, 0, 8, 4}, 1},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            G_D3D11_StretchRect(s->Texture, s->View, nullptr, d->Texture, d->RenderTargetViews[0],
                                &k.destination, k.linear, 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, 0);
            const int dw = k.destination.right, dh = k.destination.bottom;
            BASEIMAGE view{};
            ASSERT_EQ(LockDrawTargetRect(0, 0, dw, dh, &view, target, -1, -1, 1, 0), 0);
            int bad = 0, largest = 0;
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x) {
                    std::uint32_t p;
                    std::memcpy(
                        &p, static_cast<std::uint8_t*>(view.Pixels) + y * view.Pitch + x * 4, 4);
                    p &= 0xFFFFFF;
                    const std::uint32_t e =
                        k.linear ? BilinearReference(x, y, dw, dh) : PointReference(x, y, dw, dh);
                    int worst = 0;
                    for (int shift = 0; shift < 24; shift += 8)
                        worst = std::max(worst, std::abs(static_cast<int>(p >> shift & 0xFF) -
                                                         static_cast<int>(e >> shift & 0xFF)));
                    largest = std::max(largest, worst);
                    if (worst > (k.linear ? kBilinearTolerance : 0) && ++bad <= 4)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": device " << std::hex << p
                                      << ", expected " << e << std::dec;
                }
            UnlockDrawTarget();
            std::printf("%s: largest channel difference %d\n", k.name, largest);
            EXPECT_EQ(bad, 0);
        }
    });
}

TEST_F(D3D11ShapesTest, TheStretchCopyBlendsByAlphaOrCopiesItExactly) {
    Run(DX_GRAPHICS_BACKEND_D3D11, [&] {
        // A translucent source whose alpha runs across it, over an opaque background.
        const auto translucent = [](int x, int y) {
            return static_cast<std::uint32_t>(x * 16 + 8) << 24 | (SourcePixel(x, y) & 0xFFFFFF);
        };
        const HandleValue source = velk_device_test::GraphOf(kSourceW, kSourceH, translucent, true);
        const HandleValue ground =
            velk_device_test::GraphOf(kSourceW, kSourceH, velk_device_test::PatternPixel);
        ASSERT_GT(source, 0) << Log();
        ASSERT_GT(ground, 0) << Log();
        GraphCreateParams c;
        InitGraphCreateParamsFromSettings(&c);
        c.Drawable = 1;
        c.DrawableAlpha = 1;
        const HandleValue target = CreateBlankGraph(&c, kSourceW, kSourceH, 0, 0, 0, 0, nullptr);
        ASSERT_GT(target, 0) << Log();
        D3D11TextureData* s = DeviceTexture(source);
        D3D11TextureData* g = DeviceTexture(ground);
        D3D11TextureData* d = DeviceTexture(target);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(g, nullptr);
        ASSERT_NE(d, nullptr);
        const auto copy = [&](D3D11TextureData* from, int alpha) {
            G_D3D11_StretchRect(from->Texture, from->View, nullptr, d->Texture,
                                d->RenderTargetViews[0], nullptr, 0, alpha, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        };
        const auto read = [&](std::vector<std::uint32_t>* out) {
            BASEIMAGE view{};
            ASSERT_EQ(LockDrawTargetRect(0, 0, kSourceW, kSourceH, &view, target, -1, -1, 1, 0), 0);
            out->clear();
            for (int y = 0; y < kSourceH; ++y)
                for (int x = 0; x < kSourceW; ++x) {
                    std::uint32_t p;
                    std::memcpy(
                        &p, static_cast<std::uint8_t*>(view.Pixels) + y * view.Pitch + x * 4, 4);
                    // As 0xAARRGGBB whatever the order the target keeps its channels in.
                    const COLORFORMAT& f = view.Format;
                    const auto at = [p](int position) { return p >> position & 0xFF; };
                    out->push_back(at(f.AlphaPosition) << 24 | at(f.RedPosition) << 16 |
                                   at(f.GreenPosition) << 8 | at(f.BluePosition));
                }
            UnlockDrawTarget();
        };
        std::vector<std::uint32_t> got;
        copy(s, 0);
        read(&got);
        for (int i = 0; i < kSourceW * kSourceH; ++i)
            EXPECT_EQ(got[i], translucent(i % kSourceW, i / kSourceW)) << "copy, pixel " << i;
        copy(g, 0);
        copy(s, 1);
        read(&got);
        for (int i = 0; i < kSourceW * kSourceH; ++i) {
            const int x = i % kSourceW, y = i / kSourceW;
            const std::uint32_t src = translucent(x, y), dst = velk_device_test::PatternPixel(x, y);
            const double a = (src >> 24) / 255.0;
            for (int shift = 0; shift < 24; shift += 8) {
                const double e = (src >> shift & 0xFF) * a + (dst >> shift & 0xFF) * (1 - a);
                EXPECT_NEAR(static_cast<double>(got[i] >> shift & 0xFF), e, kBlendTolerance)
                    << "blend, pixel " << x << "," << y << " shift " << shift;
            }
        }
    });
}

TEST_F(D3D11ShapesTest, ADrawAfterAStretchCopyKeepsEverySettingItHadBefore) {
    Run(DX_GRAPHICS_BACKEND_D3D11, [&] {
        const HandleValue graph =
            velk_device_test::GraphOf(kSourceW, kSourceH, velk_device_test::PatternPixel);
        const HandleValue ramp = velk_device_test::GraphOf(kSourceW, kSourceH, SourcePixel);
        GraphCreateParams c;
        InitGraphCreateParamsFromSettings(&c);
        c.Drawable = 1;
        const HandleValue blend = CreateBlankGraph(&c, kSourceW, kSourceH, 0, 0, 0, 0, nullptr);
        ASSERT_GT(graph, 0) << Log();
        ASSERT_GT(ramp, 0) << Log();
        ASSERT_GT(blend, 0) << Log();
        D3D11TextureData* from = DeviceTexture(ramp);
        D3D11TextureData* to = DeviceTexture(blend);
        const auto refill = [&] {
            G_D3D11_StretchRect(from->Texture, from->View, nullptr, to->Texture,
                                to->RenderTargetViews[0], nullptr, 0, 0, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        };
        refill();
        // Half-transparent, bilinearly filtered, enlarged and through a blend graph; between the
        // two draws the blend graph is rewritten with the same pixels by a point-sampled copy.
        SelectBlendMode(DX_BLEND_ALPHA, 128);
        SelectTextureFilter(DX_TEXFILTER_LINEAR);
        ASSERT_EQ(PutGraphWithBlendGraph(0, 0, graph, 0, blend, 128, 64), 0) << Log();
        ASSERT_EQ(PutGraphStretched(40, 0, 40 + 3 * kSourceW, 2 * kSourceH, ramp, 0), 0);
        refill();
        ASSERT_EQ(PutGraphWithBlendGraph(0, 20, graph, 0, blend, 128, 64), 0) << Log();
        ASSERT_EQ(PutGraphStretched(40, 20, 40 + 3 * kSourceW, 20 + 2 * kSourceH, ramp, 0), 0);
        const Pixels screen = ReadScreen();
        int differing = 0;
        for (int y = 0; y < 2 * kSourceH; ++y)
            for (int x = 0; x < 40 + 3 * kSourceW; ++x)
                if (screen[y * kScreenW + x] != screen[(y + 20) * kScreenW + x]) ++differing;
        EXPECT_EQ(differing, 0);
        EXPECT_NE(screen[0], 0u);
    });
}

TEST_F(D3D11ShapesTest, FreeCornersMapTheirOwnCoordinates) {
    Run(DX_GRAPHICS_BACKEND_D3D11, [&] {
        const HandleValue source = velk_device_test::GraphOf(kSourceW, kSourceH, SourcePixel);
        const HandleValue target = SourceSizedTarget();
        ASSERT_GT(source, 0) << Log();
        ASSERT_GT(target, 0) << Log();
        D3D11TextureData* s = DeviceTexture(source);
        D3D11TextureData* d = DeviceTexture(target);
        // The whole target, left-top, right-top, left-bottom, right-bottom, sampling the source
        // mirrored left to right and upside down.
        StretchCorner corners[4]{};
        for (int i = 0; i < 4; ++i) {
            const bool right = i & 1, bottom = i & 2;
            corners[i].x = right ? kSourceW : 0;
            corners[i].y = bottom ? kSourceH : 0;
            corners[i].uv[0][0] = right ? 0.0f : 1.0f;
            corners[i].uv[0][1] = bottom ? 0.0f : 1.0f;
        }
        G_D3D11_StretchRect(s->Texture, s->View, nullptr, d->Texture, d->RenderTargetViews[0],
                            nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, corners,
                            nullptr, nullptr, 0);
        ExpectGraphPixels(
            target, [](int x, int y) { return SourcePixel(kSourceW - 1 - x, kSourceH - 1 - y); });
    });
}

TEST_F(D3D11ShapesTest, AStretchCopyLandsOverTheDrawsMadeBeforeIt) {
    Run(DX_GRAPHICS_BACKEND_D3D11, [&] {
        const HandleValue source = velk_device_test::GraphOf(kSourceW, kSourceH, SourcePixel);
        const HandleValue target = SourceSizedTarget();
        ASSERT_GT(source, 0) << Log();
        ASSERT_GT(target, 0) << Log();
        D3D11TextureData* s = DeviceTexture(source);
        D3D11TextureData* d = DeviceTexture(target);
        ASSERT_EQ(SetDrawTarget(target), 0);
        PaintFilledBox(0, 0, kSourceW, kSourceH, 0xFF2040);
        const RECT left{0, 0, kSourceW / 2, kSourceH};
        G_D3D11_StretchRect(s->Texture, s->View, &left, d->Texture, d->RenderTargetViews[0], &left,
                            0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, 0);
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        ExpectGraphPixels(
            target, [](int x, int y) { return x < kSourceW / 2 ? SourcePixel(x, y) : 0xFF2040u; });
    });
}

// Shapes drawn into a drawable graph with an alpha channel: unblended they replace colour and
// alpha (the shape's alpha is full), blended they mix the colour and leave the alpha to the blend
// mode's own rule; Direct3D 9 is the reference for the alpha the software renderer does not keep.
// The blend units of the two devices round alike here: equal within one step.
TEST_F(D3D11ShapesTest, ShapesIntoAGraphWithAlphaWriteTheSameColourAndAlphaOnBothDevices) {
    constexpr int kW = 64, kH = 32;
    const auto render = [&](int kind) {
        std::vector<std::uint32_t> pixels;
        Run(kind, [&] {
            GraphCreateParams c;
            InitGraphCreateParamsFromSettings(&c);
            c.Drawable = 1;
            c.DrawableAlpha = 1;
            c.Alpha = 1;
            const HandleValue graph = CreateBlankGraph(&c, kW, kH, 0, 0, 0, 0, nullptr);
            ASSERT_GT(graph, 0) << Log();
            ASSERT_EQ(FillGraph(graph, 0x30, 0x50, 0x70, 0x80), 0);
            ASSERT_EQ(SetDrawTarget(graph), 0);
            SelectBlendMode(DX_BLEND_NONE, 255);
            EXPECT_EQ(PaintRectangle(2, 2, 14, 14, Color(), 1), 0);
            EXPECT_EQ(PaintLine(2, 20, 30, 20, Color(), 1), 0);
            SelectBlendMode(DX_BLEND_ALPHA, 128);
            EXPECT_EQ(PaintRectangle(18, 2, 30, 14, Color(), 1), 0);
            EXPECT_EQ(PaintCircle(46, 16, 10, Color(), 1, 1), 0);
            SelectBlendMode(DX_BLEND_ADD, 200);
            EXPECT_EQ(PaintRectangle(2, 24, 30, 31, Color(), 1), 0);
            SelectBlendMode(DX_BLEND_NONE, 255);
            SetDrawTarget(DX_TARGET_BACK_SCREEN);
            BASEIMAGE view{};
            ASSERT_EQ(LockDrawTargetRect(0, 0, kW, kH, &view, graph, -1, -1, 1, 0), 0);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    std::uint32_t p;
                    std::memcpy(
                        &p, static_cast<std::uint8_t*>(view.Pixels) + y * view.Pitch + x * 4, 4);
                    // As 0xAARRGGBB, whatever order the device keeps the channels in.
                    const COLORFORMAT& f = view.Format;
                    const auto channel = [p](std::uint32_t mask) {
                        return mask == 0 ? 0u : (p & mask) / (mask & (~mask + 1)) & 0xFF;
                    };
                    pixels.push_back(channel(f.AlphaMask) << 24 | channel(f.RedMask) << 16 |
                                     channel(f.GreenMask) << 8 | channel(f.BlueMask));
                }
            UnlockDrawTarget();
        });
        return pixels;
    };
    const std::vector<std::uint32_t> d3d11 = render(DX_GRAPHICS_BACKEND_D3D11);
    if (HasFatalFailure()) return;
    const std::vector<std::uint32_t> d3d9 = render(DX_GRAPHICS_BACKEND_D3D9);
    if (HasFatalFailure()) return;
    ASSERT_EQ(d3d11.size(), d3d9.size());
    int bad = 0;
    for (std::size_t i = 0; i < d3d11.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8)
            worst = std::max(worst, std::abs(static_cast<int>(d3d11[i] >> shift & 0xFF) -
                                             static_cast<int>(d3d9[i] >> shift & 0xFF)));
        if (worst <= 1) continue;
        if (++bad <= 6)
            ADD_FAILURE() << "pixel " << i % kW << "," << i / kW << ": Direct3D 9 " << std::hex
                          << d3d9[i] << ", Direct3D 11 " << d3d11[i] << std::dec;
    }
    EXPECT_EQ(bad, 0);
    // The unblended box is the shape's colour with full alpha; the untouched corner keeps its fill.
    EXPECT_EQ(d3d11[5 * kW + 5], 0xFFE08040u);
    EXPECT_EQ(d3d11[(kH - 1) * kW + kW - 1], 0x80305070u);
}

}  // namespace
}  // namespace ZiDaz

#endif
