// Graph drawing on real devices (Wine drawing with Mesa) against the software renderer: every
// table of scenes is drawn by the software renderer (kind 0), by Direct3D 9 (kind 1) through its
// built-in 2D shaders and again through the fixed-function stages, and by Direct3D 11 (kind 2),
// one start of each renderer per table, and the back screens read back are compared. Unfiltered,
// unblended draws map each screen pixel centre onto one texel centre in every renderer and must
// match exactly; where a renderer scales, filters or blends, its arithmetic rounds otherwise than
// the software renderer's and the case states its tolerance. The devices are compared with each
// other too, exactly wherever both sample texel centres without blending.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxFont.h"
#include "Main/DxFontDraw.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxGraphicsSoftImage.h"
#include "Main/DxLineInput.h"
#include "Main/DxMask.h"
#include "Main/DxMemory.h"
#include "Main/DxUseCLibOgg.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"
#include "tools/movie/MovieWriter.h"

namespace ZiDaz {
namespace {

constexpr int kScreenW = 160;
constexpr int kScreenH = 120;

// The graphs every scene may draw: a 32 x 32 opaque pattern, the same pattern with an alpha ramp
// and fully transparent corners, the opaque one cut into 16 x 16 textures, a blend graph, and
// the blend graph's grey ramp as a plain graph.
struct SceneGraphs {
    HandleValue opaque = -1, alpha = -1, pieces = -1, blend = -1, keyed = -1, ramp = -1;
};

// The transparent colour of the keyed graph.
constexpr std::uint32_t kKeyColor = 0xFF00FF;

HandleValue MakeGraph(bool withAlpha, int maxTexture, bool blendImage = false, bool keyed = false,
                      bool ramp = false) {
    BASEIMAGE image{};
    // A keyed graph comes from an image without alpha: an image with alpha keeps its own.
    if ((keyed ? NewBaseImageXrgb8(32, 32, &image) : NewBaseImageArgb8(32, 32, &image)) != 0)
        return -1;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint32_t p = withAlpha ? velk_device_test::AlphaPatternPixel(x, y)
                                        : velk_device_test::PatternPixel(x, y);
            // A blend graph: a grey ramp, rising by 6 to the right and by 2 downwards (0 to
            // 248, even values only), whose brightness the wipe compares with its border.
            if (blendImage || ramp)
                p = 0xFF000000u | static_cast<std::uint32_t>(x * 6 + y * 2) * 0x010101u;
            // A keyed graph: the pattern with a cross of the transparent colour and a transparent
            // border on the right, as sprites are cut out.
            if (keyed && (x == 12 || x == 13 || y == 20 || x >= 28)) p = 0xFF000000u | kKeyColor;
            std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p, 4);
        }
    LoadGraphParams params;
    InitLoadGraphParams(&params);
    if (maxTexture > 0) params.Create.MaxTextureSize = maxTexture;
    if (withAlpha) params.Create.Alpha = 1;
    if (blendImage) params.Create.BlendImage = 1;
    if (keyed) {
        params.Create.KeyAlpha = 1;
        params.Create.TransparentColor = kKeyColor;
        SetTransparentColor(0xFF, 0x00, 0xFF);
    }
    const HandleValue graph =
        LoadGraphFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
    SetTransparentColor(0, 0, 0);
    DisposeBaseImage(&image);
    return graph;
}

// The renderers compared: the software renderer (kind 0), Direct3D 9 (kind 1) through its
// built-in 2D shaders and through the fixed-function stages, and Direct3D 11 (kind 2).
struct Renderer {
    const char* name;
    int kind;
    bool shaders;
};

constexpr Renderer kSoftware{"software", DX_GRAPHICS_BACKEND_SOFTWARE, false};
constexpr Renderer kDevices[] = {
    {"Direct3D 9 with shaders", DX_GRAPHICS_BACKEND_D3D9, true},
    {"Direct3D 9 fixed function", DX_GRAPHICS_BACKEND_D3D9, false},
    {"Direct3D 11", DX_GRAPHICS_BACKEND_D3D11, true},
};

// Installs the table of one device kind alone, so that the front end starts that kind.
void InstallKind(int kind) {
    if (kind == DX_GRAPHICS_BACKEND_D3D9) {
        UninstallD3D11Backend();
        InstallD3D9Backend();
    } else {
        UninstallD3D9Backend();
        InstallD3D11Backend();
    }
}

void UninstallKind(int kind) {
    if (kind == DX_GRAPHICS_BACKEND_D3D9)
        UninstallD3D9Backend();
    else if (kind == DX_GRAPHICS_BACKEND_D3D11)
        UninstallD3D11Backend();
}

// Direct3D 9 as it runs on a device without shader model 2.0, or when its built-in shaders could
// not be made: the shaders are gone and every draw goes through the fixed-function stages. The
// states are sent again so that the device holds what the cache says.
void SwitchOffShaders() {
    G_D3D9_ReleaseBuiltinShaders();
    GraphicsSystemState.ShadersUsable = 0;
    G_D3D9_ResendAllStates();
}

// Starts the library on a 160 x 120 back screen with the renderer.
void StartRenderer(const Renderer& r) {
    if (r.kind == DX_GRAPHICS_BACKEND_SOFTWARE)
        SetUseHardwareDrawing(0);
    else
        InstallKind(r.kind);
    ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
    ASSERT_EQ(StartLibrary(), 0);
    ASSERT_EQ(GraphicsBackendKind, r.kind);
    // Both devices make their shaders under Wine; the fixed-function path goes without them.
    ASSERT_EQ(GraphicsSystemState.ShadersUsable, r.kind == DX_GRAPHICS_BACKEND_SOFTWARE ? 0 : 1);
    if (r.kind == DX_GRAPHICS_BACKEND_D3D9 && !r.shaders) SwitchOffShaders();
    SetDrawTarget(DX_TARGET_BACK_SCREEN);
}

// Ends the library and leaves the settings of a fresh program for the next start, as the
// fixture's own start does.
void EndRenderer(const Renderer& r) {
    EndLibrary();
    UninstallKind(r.kind);
    velk_graph_test::ResetToFreshProgramSettings();
}

// The device's draw calls so far.
long long DrawCalls(int kind) {
    return kind == DX_GRAPHICS_BACKEND_D3D9 ? D3D9DrawCounters.drawCalls
                                            : D3D11DrawCounters.drawCalls;
}

long long StatesSent(int kind) {
    return kind == DX_GRAPHICS_BACKEND_D3D9 ? D3D9DrawCounters.stateChanges
                                            : D3D11DrawCounters.stateChanges;
}

using Pixels = std::vector<std::uint32_t>;
using Scene = std::function<void(const SceneGraphs&)>;

// One scene of a table with its tolerances per channel: against the software renderer (-1: not
// compared with it), and between any two device renderers.
struct DrawCase {
    std::string what;
    Scene scene;
    int againstSoftware;
    int betweenDevices;
};

class DeviceGraphDrawTest : public velk_graph_test::GraphFixture {
  protected:
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }

    // Draws each scene on a cleared back screen with one start of the renderer and reads the
    // screen back after each (0x00RRGGBB).
    void Render(const Renderer& r, const std::vector<DrawCase>& cases, std::vector<Pixels>* out) {
        StartRenderer(r);
        if (HasFatalFailure()) {
            ADD_FAILURE() << r.name << ": " << Log();
            EndRenderer(r);
            return;
        }
        SceneGraphs g;
        g.opaque = MakeGraph(false, 0);
        g.alpha = MakeGraph(true, 0);
        g.pieces = MakeGraph(false, 16);
        g.blend = MakeGraph(false, 0, true);
        g.keyed = MakeGraph(false, 0, false, true);
        g.ramp = MakeGraph(false, 0, false, false, true);
        ASSERT_TRUE(g.opaque > 0 && g.alpha > 0 && g.pieces > 0 && g.blend > 0 && g.keyed > 0 &&
                    g.ramp > 0)
            << Log();
        out->clear();
        for (const DrawCase& c : cases) {
            SelectBlendMode(DX_BLEND_NONE, 255);
            SelectTextureFilter(DX_TEXFILTER_POINT);
            ClearDrawTarget(nullptr);
            c.scene(g);
            FlushPendingDraws();
            BASEIMAGE view{};
            ASSERT_EQ(LockDrawTargetRect(0, 0, kScreenW, kScreenH, &view, -1, -1, -1, 1, 0), 0);
            BASEIMAGE copy{};
            ASSERT_EQ(NewBaseImageArgb8(kScreenW, kScreenH, &copy), 0);
            ASSERT_EQ(CopyWholeBaseImage(0, 0, &view, &copy), 0);
            UnlockDrawTarget();
            Pixels pixels(static_cast<std::size_t>(kScreenW) * kScreenH, 0);
            for (int y = 0; y < kScreenH; ++y)
                for (int x = 0; x < kScreenW; ++x) {
                    std::uint32_t p;
                    std::memcpy(
                        &p, static_cast<std::uint8_t*>(copy.Pixels) + y * copy.Pitch + x * 4, 4);
                    pixels[static_cast<std::size_t>(y) * kScreenW + x] = p & 0xFFFFFF;
                }
            DisposeBaseImage(&copy);
            out->push_back(std::move(pixels));
        }
        EndRenderer(r);
    }

    // Draws the table with every renderer and compares each device against the software
    // renderer and the devices with each other, each within the case's tolerance; the largest
    // differences go to the test's output.
    void CompareTable(const std::vector<DrawCase>& cases) {
        std::vector<Pixels> soft;
        Render(kSoftware, cases, &soft);
        if (HasFailure()) return;
        std::vector<std::vector<Pixels>> device;
        for (const Renderer& r : kDevices) {
            device.emplace_back();
            Render(r, cases, &device.back());
            if (HasFailure()) return;
        }
        constexpr int kCount = static_cast<int>(std::size(kDevices));
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const DrawCase& c = cases[i];
            int drawn = 0;
            for (std::uint32_t p : soft[i]) drawn += p != 0;
            EXPECT_GT(drawn, 0) << c.what << ": the scene drew nothing";
            std::string line = c.what + ": against the software renderer";
            for (int d = 0; d < kCount && c.againstSoftware >= 0; ++d)
                line += " " + std::to_string(velk_device_test::CompareImages(
                                  soft[i], device[d][i], c.againstSoftware,
                                  c.what + ", software against " + kDevices[d].name, kScreenW));
            line += " (tolerance " + std::to_string(c.againstSoftware) + "), between devices";
            for (int a = 0; a < kCount; ++a)
                for (int b = a + 1; b < kCount; ++b)
                    line +=
                        " " + std::to_string(velk_device_test::CompareImages(
                                  device[a][i], device[b][i], c.betweenDevices,
                                  c.what + ", " + kDevices[a].name + " against " + kDevices[b].name,
                                  kScreenW));
            std::printf("%s (tolerance %d)\n", line.c_str(), c.betweenDevices);
        }
    }
};

// Unfiltered and unblended, unscaled: every pixel the same on every renderer.
TEST_F(DeviceGraphDrawTest, UnscaledGraphDrawsMatchTheSoftwareRendererExactly) {
    CompareTable({
        {"at a point, and cut at the screen's edges",
         [](const SceneGraphs& g) {
             PutGraph(10, 20, g.opaque, 0);
             PutGraph(-12, 100, g.opaque, 0);
             PutGraph(140, -7, g.opaque, 0);
         },
         0, 0},
        {"split into four textures", [](const SceneGraphs& g) { PutGraph(30, 30, g.pieces, 0); }, 0,
         0},
        {"an alpha image drawn without its alpha",
         [](const SceneGraphs& g) { PutGraph(50, 50, g.alpha, 0); }, 0, 0},
        {"a rectangle cut out of the graph",
         [](const SceneGraphs& g) {
             PutGraphSubRect(10, 10, 5, 9, 20, 13, g.opaque, 0, 0, 0);
             PutGraphSubRect(60, 40, 12, 3, 17, 25, g.pieces, 0, 0, 0);
         },
         0, 0},
        {"tiled over a rectangle",
         [](const SceneGraphs& g) { PutGraphTiled(8, 8, 150, 110, 5, 7, 1.0, 0.0, g.opaque, 0); },
         0, 0},
    });
}

// Enlarged and mapped draws land on the same pixels, but the software renderer's scaling path gives
// each channel c as c x 255 >> 8 (one step below the texel for every channel above 0), where the
// device's point sampling returns the texel itself: a tolerance of 1 covers exactly that and still
// catches a pixel taken from a neighbouring texel, which the pattern makes differ by 4 steps or
// more in some channel. The devices both return the texel: exact between them. (Shrunk draws
// sample the software renderer's texels only where a centre falls on a texel edge, below, and the
// software renderer places turned and mirrored graphs of even size one pixel further right and down
// than their centre; neither is compared here.)
TEST_F(DeviceGraphDrawTest, ScaledGraphDrawsMatchTheSoftwareRendererWithinItsScalingStep) {
    CompareTable({
        {"stretched twice (point filter)",
         [](const SceneGraphs& g) { PutGraphStretched(4, 4, 68, 68, g.opaque, 0); }, 1, 0},
        {"on four corners of a rectangle",
         [](const SceneGraphs& g) { PutGraphOnQuadF(20, 20, 84, 20, 84, 52, 20, 52, g.opaque, 0); },
         1, 0},
        {"split into four textures and stretched",
         [](const SceneGraphs& g) { PutGraphStretched(70, 10, 134, 74, g.pieces, 0); }, 1, 0},
        {"split into four textures on four corners of a square",
         [](const SceneGraphs& g) { PutGraphOnQuadF(20, 20, 84, 20, 84, 84, 20, 84, g.pieces, 0); },
         1, 0},
        // The software renderer turns a graph over through its scaling path.
        {"mirrored",
         [](const SceneGraphs& g) {
             PutGraphReversed(10, 10, g.opaque, 0, 1, 0);
             PutGraphReversed(60, 10, g.opaque, 0, 0, 1);
             PutGraphReversed(110, 10, g.opaque, 0, 1, 1);
         },
         1, 0},
        {"a cut-out rectangle stretched",
         [](const SceneGraphs& g) {
             PutGraphSubRectStretched(10, 10, 50, 90, 4, 6, 10, 20, g.opaque, 0);
         },
         1, 0},
        // The software renderer has no quad lists: its side draws the same rectangles stretched.
        // The quads put their corners on pixel edges, as the stretched draw does, so that each
        // pixel centre meets one texel centre: Direct3D 9 has its pixel centres on whole
        // coordinates (edges half a pixel up and left), Direct3D 11 half a pixel inside.
        {"as a list of quads",
         [](const SceneGraphs& g) {
             if (GraphicsBackendKind == DX_GRAPHICS_BACKEND_SOFTWARE) {
                 for (int q = 0; q < 2; ++q)
                     PutGraphStretched(10 + q * 50, 30, 42 + q * 50, 62, g.opaque, 0);
                 return;
             }
             const float edge = GraphicsBackendKind == DX_GRAPHICS_BACKEND_D3D9 ? -0.5f : 0.0f;
             GraphQuad quads[2]{};
             for (int q = 0; q < 2; ++q)
                 for (int c = 0; c < 4; ++c) {
                     quads[q].v[c][0] = static_cast<float>(10 + q * 50 + (c & 1) * 32) + edge;
                     quads[q].v[c][1] = static_cast<float>(30 + (c >> 1) * 32) + edge;
                     quads[q].v[c][2] = static_cast<float>(c & 1);
                     quads[q].v[c][3] = static_cast<float>(c >> 1);
                 }
             const GraphQuadList list{2, quads, g.opaque, 0};
             PutGraphList(&list);
         },
         1, 0},
    });
}

// At 1.5 times (a picture zoomed to 150), 2.5 times and half the size, the centre of every other
// pixel falls exactly on the edge between two texels, and between those centres the pixel's
// centre and its left edge lie in the same texel. The software renderer takes the texel under the
// pixel's left (or top) edge, which at such a tie is the texel before the edge in the direction
// of drawing; every device sampler takes that texel too, so the renderers agree pixel for pixel
// up to the software scaling step (tolerance 1, as above; a neighbouring texel is off by 4 or
// more). Mirrored, clipped by the draw area and over four textures alike.
TEST_F(DeviceGraphDrawTest, ScalesThatPutPixelCentresOnTexelEdgesTakeTheSameTexels) {
    CompareTable({
        {"enlarged to 1.5 times",
         [](const SceneGraphs& g) { PutGraphStretched(3, 5, 51, 53, g.opaque, 0); }, 1, 0},
        {"enlarged to 1.5 times, mirrored both ways",
         [](const SceneGraphs& g) { PutGraphStretched(107, 109, 59, 61, g.opaque, 0); }, 1, 0},
        {"enlarged to 1.5 times across the draw area's edges",
         [](const SceneGraphs& g) {
             SetDrawClipRect(RECT{21, 17, 120, 90});
             PutGraphStretched(10, 6, 58, 54, g.opaque, 0);
             PutGraphStretched(107, 109, 59, 61, g.opaque, 0);
             SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
         },
         1, 0},
        {"in four textures enlarged to 1.5 times",
         [](const SceneGraphs& g) { PutGraphStretched(60, 5, 108, 53, g.pieces, 0); }, 1, 0},
        // Four corners forming a rectangle on whole pixels draw as that rectangle stretched.
        {"on four corners of a rectangle enlarged to 1.5 times, plain, in four textures and "
         "mirrored both ways",
         [](const SceneGraphs& g) {
             PutGraphOnQuadF(3, 5, 51, 5, 51, 53, 3, 53, g.opaque, 0);
             PutGraphOnQuadF(60, 5, 108, 5, 108, 53, 60, 53, g.pieces, 0);
             PutGraphOnQuadF(107, 109, 59, 109, 59, 61, 107, 61, g.opaque, 0);
         },
         1, 0},
        {"enlarged to 2.5 times and shrunk to half",
         [](const SceneGraphs& g) {
             PutGraphStretched(2, 2, 82, 82, g.opaque, 0);
             PutGraphStretched(100, 90, 116, 106, g.opaque, 0);
             PutGraphStretched(140, 106, 124, 90, g.opaque, 0);
         },
         1, 0},
    });
}

// Zooms that are not whole, drawn on whole pixels: there a pixel's left (top) edge and its centre
// can lie in different texels, and every renderer shows the one under the edge, as the software
// renderer steps (a picture at 137 % of 64 texels drawn on 87 pixels showed texel 48 on the
// devices where software shows 47). Per axis, mirrored and in four textures. Tolerance 1, the
// software scaling step, as above.
TEST_F(DeviceGraphDrawTest, ZoomsThatAreNotWholeTakeTheSoftwareTexels) {
    CompareTable({
        {"across 45 and 23 pixels, down 32",
         [](const SceneGraphs& g) {
             PutGraphStretched(3, 4, 48, 36, g.opaque, 0);
             PutGraphStretched(60, 4, 83, 36, g.opaque, 0);
         },
         1, 0},
        {"down 45 and 23 pixels, across 32",
         [](const SceneGraphs& g) {
             PutGraphStretched(3, 40, 35, 85, g.opaque, 0);
             PutGraphStretched(50, 40, 82, 63, g.opaque, 0);
         },
         1, 0},
        {"41 by 53 pixels, plain, mirrored both ways and in four textures",
         [](const SceneGraphs& g) {
             PutGraphStretched(2, 2, 43, 55, g.opaque, 0);
             PutGraphStretched(91, 60, 50, 7, g.opaque, 0);
             PutGraphStretched(100, 2, 141, 55, g.pieces, 0);
         },
         1, 0},
    });
}

// A free quadrangle spreads the graph bilinearly over the devices' grid on every renderer, and
// each pixel shows the texel under its centre: the software renderer took the grid's triangles
// from its points rounded to 1/256 pixel, which moved centres within a thousandth of a texel of a
// texel's edge onto the neighbouring texel (9 pixels in the first scene, e.g. (57, 12) showed
// texel 25 where the devices show 26), and centres right on an edge went each device its own way.
// Tolerance 1, the software scaling step, as above; the devices agree exactly.
TEST_F(DeviceGraphDrawTest, FreeQuadranglesTakeTheSoftwareTexels) {
    CompareTable({
        {"on free corners",
         [](const SceneGraphs& g) {
             PutGraphOnQuadF(5, 5, 70, 12, 61, 51, 9, 60, g.opaque, 0);
             PutGraphOnQuadF(100.25f, 20.5f, 150.75f, 10, 155, 70.5f, 90, 65.25f, g.opaque, 0);
         },
         1, 0},
        {"on free corners, mirrored and turned over",
         [](const SceneGraphs& g) {
             PutGraphOnQuadF(150, 8, 82, 15, 91, 61, 155, 70, g.opaque, 0);
             PutGraphOnQuadF(30, 115, 100, 110, 95, 66, 20, 75, g.opaque, 0);
         },
         1, 0},
        {"on free corners enlarged ten times, past the screen's edges",
         [](const SceneGraphs& g) {
             PutGraphOnQuadF(-100.5f, -80.25f, 230, -60, 250.75f, 260, -90, 200, g.opaque, 0);
         },
         1, 0},
        {"on free corners shrunk and as a sliver, cut by the draw area",
         [](const SceneGraphs& g) {
             SetDrawClipRect(RECT{12, 9, 131, 101});
             PutGraphOnQuadF(3, 4, 23, 7, 21, 22, 6, 19, g.opaque, 0);
             PutGraphOnQuadF(30, 100, 150, 90, 152, 96.5f, 28, 103, g.opaque, 0);
             PutGraphOnQuadF(100, 2, 140, 30, 120, 60, 90, 40, g.keyed, 1);
             SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
         },
         1, 0},
    });
}

// Held back: a graph in several textures on free corners. The devices map each texture's piece
// onto its own part of the quadrangle and spread it over a grid of its own, the software renderer
// spreads the whole graph over one grid; the two grids bend the texels apart near the pieces'
// seams, 66 pixels here (e.g. (39, 4) shows texel 15 in software, 16 on the devices).
TEST_F(DeviceGraphDrawTest, DISABLED_FreeQuadranglesInSeveralTexturesTakeTheSoftwareTexels) {
    CompareTable({
        {"on free corners in four textures",
         [](const SceneGraphs& g) { PutGraphOnQuadF(4, 6, 75, 3, 66, 58, 12, 49, g.pieces, 0); }, 1,
         0},
    });
}

// With the bilinear filter every renderer weighs the same four texels, each rounding its weights
// its own way; over the pattern's steps of at most 8 per texel that moves a channel by up to 2,
// and the software renderer's scaling step (above) adds 1: a tolerance of 3. A pixel that mixed
// the wrong texels would be off by 4 or more. The devices' samplers weigh in fixed point of their
// own: one step between them.
TEST_F(DeviceGraphDrawTest, BilinearStretchingMatchesWithinTheFiltersRounding) {
    CompareTable({
        {"stretched twice, bilinear",
         [](const SceneGraphs& g) {
             SelectTextureFilter(DX_TEXFILTER_LINEAR);
             PutGraphStretched(8, 8, 72, 72, g.opaque, 0);
         },
         3, 1},
    });
}

// The devices blend in floating point and round to the nearest step, the software renderer
// multiplies and shifts by 8 bits (dividing by 256, not 255), so a blended channel may come out
// one or two steps apart; 2 covers both roundings and still catches a wrong factor, which is off
// by tens of steps. The devices differ only in where their units round: one step.
TEST_F(DeviceGraphDrawTest, BlendedGraphDrawsMatchWithinTheRoundingOfTheBlend) {
    CompareTable({
        {"with the image's alpha",
         [](const SceneGraphs& g) {
             PutGraph(10, 10, g.opaque, 0);
             PutGraph(20, 20, g.alpha, 1);
         },
         2, 1},
        {"half transparent",
         [](const SceneGraphs& g) {
             PutGraph(10, 10, g.opaque, 0);
             SelectBlendMode(1, 128);
             PutGraph(20, 20, g.opaque, 0);
         },
         2, 1},
        // A filter run draws through its own states between two draws: the draws after it keep
        // the draw area and the blend.
        {"around a filter run",
         [](const SceneGraphs& g) {
             const HandleValue work = CreateDrawableGraph(32, 32, 0);
             ASSERT_GT(work, 0);
             SetDrawTarget(work);
             PutGraph(0, 0, g.opaque, 0);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             for (int y = 0; y < kScreenH; y += 32)
                 for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
             SetDrawClipRect(RECT{20, 15, 120, 90});
             SelectBlendMode(1, 128);
             PutGraph(5, 5, g.alpha, 1);
             ASSERT_EQ(RunImageFilter(work, static_cast<int>(ImageFilterMode::Invert), 0), 0);
             PutGraph(100, 70, g.alpha, 1);
             PutGraph(60, 2, work, 0);
             SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
             FlushPendingDraws();
             DestroyGraph(work);
         },
         2, 1},
    });
}

// Filters where they meet draw targets and textures, after the screen was drawn on (which puts
// the front end in its 2D mode): the current draw target filtered with drawing going on into it;
// a graph in four textures (the pass plan first gathers its pieces into one work graph) and a cell
// cut from a loaded graph (gathered too, as its texture holds more) filtered while the screen is
// the draw target; a rectangle filtered to another place of a graph. The inversion is exact on
// every renderer. Direct3D 9 with shaders drew the gathering copy through its 2D vertex shader,
// which places pixels on the draw target's scale: the pieces landed shrunk by the screen's size
// over the work graph's (5 across, 3.75 down here), the rest of the work graph stayed empty.
TEST_F(DeviceGraphDrawTest, FiltersMeetDrawTargetsGraphsInPiecesAndCells) {
    const int invert = static_cast<int>(ImageFilterMode::Invert);
    const auto background = [](const SceneGraphs& g) {
        for (int y = 0; y < kScreenH; y += 32)
            for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
    };
    CompareTable({
        {"the current draw target filtered, drawing goes on into it",
         [invert, background](const SceneGraphs& g) {
             background(g);
             const HandleValue work = CreateDrawableGraph(32, 32, 0);
             ASSERT_GT(work, 0);
             SetDrawTarget(work);
             PutGraph(0, 0, g.opaque, 0);
             ASSERT_EQ(RunImageFilter(work, invert, 0), 0);
             PutGraph(8, 8, g.pieces, 0);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraph(10, 10, work, 0);
             FlushPendingDraws();
             DestroyGraph(work);
         },
         0, 0},
        {"a graph in pieces filtered into a graph and in place",
         [invert, background](const SceneGraphs& g) {
             background(g);
             const HandleValue pieces = MakeGraph(false, 16);
             const HandleValue work = CreateDrawableGraph(32, 32, 0);
             ASSERT_TRUE(pieces > 0 && work > 0);
             ASSERT_EQ(RunImageFilterToGraph(pieces, work, invert, 0), 0);
             ASSERT_EQ(RunImageFilter(pieces, invert, 0), 0);
             PutGraph(10, 10, work, 0);
             PutGraph(60, 10, pieces, 0);
             FlushPendingDraws();
             DestroyGraph(work);
             DestroyGraph(pieces);
         },
         0, 0},
        {"a cell of a loaded graph filtered in place",
         [invert, background](const SceneGraphs& g) {
             background(g);
             const HandleValue sheet = MakeGraph(false, 0);
             const HandleValue cell = DeriveGraphFromRect(8, 4, 16, 20, sheet);
             ASSERT_TRUE(sheet > 0 && cell > 0);
             ASSERT_EQ(RunImageFilter(cell, invert, 0), 0);
             PutGraph(10, 60, cell, 0);
             PutGraph(60, 60, sheet, 0);
             FlushPendingDraws();
             DestroyGraph(cell);
             DestroyGraph(sheet);
         },
         0, 0},
        {"a rectangle filtered to another place of a graph",
         [invert, background](const SceneGraphs& g) {
             background(g);
             const HandleValue work = CreateDrawableGraph(48, 40, 0);
             ASSERT_GT(work, 0);
             SetDrawTarget(work);
             PutGraph(0, 0, g.pieces, 0);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraph(100, 70, g.opaque, 0);
             ASSERT_EQ(RunImageFilterOnRect(g.opaque, work, 4, 6, 20, 30, 25, 9, invert, 0), 0);
             PutGraph(10, 10, work, 0);
             FlushPendingDraws();
             DestroyGraph(work);
         },
         0, 0},
    });
}

// A graph-blend request of the source rectangle (x1, y1)-(x2, y2) written at (dx, dy), with no
// blend position of its own, as the dispatcher takes it (a select mix's four selectors follow as
// further arguments).
int BlendRect(HandleValue source, HandleValue blend, HandleValue dest, int param, int type, int x1,
              int y1, int x2, int y2, int dx, int dy, ...) {
    const int none[4] = {0, 0, 0, 0};
    va_list args;
    va_start(args, dy);
    const int result = RunImageFilterBase(1, source, blend, dest, param, type, x1, y1, x2, y2, 0, 0,
                                          none, dx, dy, args);
    va_end(args);
    return result;
}

// A graph-blend request with a blend position and the four blend-path ints.
int BlendAtPosition(HandleValue source, HandleValue blend, HandleValue dest, int param, int type,
                    int x1, int y1, int x2, int y2, int bx, int by, const int ints[4], int dx,
                    int dy, ...) {
    va_list args;
    va_start(args, dy);
    const int result = RunImageFilterBase(1, source, blend, dest, param, type, x1, y1, x2, y2, bx,
                                          by, ints, dx, dy, args);
    va_end(args);
    return result;
}

// The same over the whole of a 32 x 32 source.
int BlendInto(HandleValue source, HandleValue blend, HandleValue dest, int param, int type, ...) {
    const int none[4] = {0, 0, 0, 0};
    va_list args;
    va_start(args, type);
    const int result = RunImageFilterBase(1, source, blend, dest, param, type, 0, 0, 32, 32, 0, 0,
                                          none, 0, 0, args);
    va_end(args);
    return result;
}

// A graph blend mixes a blend graph into a drawable graph on every renderer: the devices run the
// blend type's program (the graph blended with itself, then every type with two graphs) or the
// select mix's program for the selectors (all from one graph, named, the graphs swapped where the
// colours come from the blend graph); the software renderer runs its formulas.
TEST_F(DeviceGraphDrawTest, GraphBlendsMixAsTheSoftwareRendererDoes) {
    const auto blend = [](int type, int param, std::vector<int> selectors) {
        return [=](const SceneGraphs& g) {
            const HandleValue work = CreateDrawableGraph(32, 32, 0);
            ASSERT_GT(work, 0);
            const int result = selectors.empty()
                                   ? BlendInto(g.opaque, g.opaque, work, param, type)
                                   : BlendInto(g.opaque, g.keyed, work, param, type, selectors[0],
                                               selectors[1], selectors[2], selectors[3]);
            ASSERT_EQ(result, 0);
            PutGraph(10, 10, work, 0);
            FlushPendingDraws();
            DestroyGraph(work);
        };
    };
    std::vector<DrawCase> cases = {
        {"normal at half", blend(0, 128, {}), 2, 2},
        {"multiply", blend(2, 255, {}), 2, 2},
        {"screen", blend(5, 200, {}), 2, 2},
        {"select mix, all from the source", blend(1, 255, {2, 1, 0, 3}), 0, 0},
        {"select mix, all from the blend graph", blend(1, 255, {6, 4, 5, 7}), 0, 0},
        {"select mix, source colours and blend red", blend(1, 255, {0, 1, 2, 4}), 0, 0},
        {"select mix, blend colours and source alpha", blend(1, 255, {4, 5, 6, 3}), 0, 0},
        {"select mix, one channel three times", blend(1, 255, {5, 5, 5, 0}), 0, 0},
    };
    // Every formula, straight and premultiplied, with two different graphs, one of them with
    // alpha, each way round: the devices compute in floating point, up to three steps from the
    // software renderer's fixed point.
    for (int type = 0; type < kGraphBlendTypeCount; ++type) {
        if (type == 1 || type == 18) continue;
        cases.push_back({"type " + std::to_string(type) + ", two graphs",
                         [type](const SceneGraphs& g) {
                             const HandleValue work = CreateDrawableGraph(32, 32, 0);
                             ASSERT_GT(work, 0);
                             ASSERT_EQ(BlendInto(g.alpha, g.opaque, work, 200, type), 0);
                             PutGraph(10, 10, work, 0);
                             ASSERT_EQ(BlendInto(g.opaque, g.alpha, work, 200, type), 0);
                             PutGraph(50, 10, work, 0);
                             FlushPendingDraws();
                             DestroyGraph(work);
                         },
                         3, 3});
    }
    // A blend image as the blend graph: its grey in every channel, alpha included, as the devices'
    // blend textures hold it (a blend through it that read nothing would mix in transparent black).
    const auto throughBlendImage = [](int type, std::vector<int> selectors) {
        return [=](const SceneGraphs& g) {
            const HandleValue work = CreateDrawableGraph(32, 32, 0);
            ASSERT_GT(work, 0);
            const int result = selectors.empty()
                                   ? BlendInto(g.opaque, g.blend, work, 200, type)
                                   : BlendInto(g.opaque, g.blend, work, 255, type, selectors[0],
                                               selectors[1], selectors[2], selectors[3]);
            ASSERT_EQ(result, 0);
            PutGraph(10, 10, work, 0);
            FlushPendingDraws();
            DestroyGraph(work);
        };
    };
    // Every route of the select mix to its program, straight and premultiplied (which only
    // picks another program: the channels are copied alike), from a graph with alpha into an
    // opaque one and back, so that a wrong channel, a swap left in place or an alpha picked from
    // the wrong graph shows: all four from the source (the precompiled programs), all from the
    // blend graph (the graphs swapped), one colour three times from either graph, the source's
    // colours or the blend graph's with the other's alpha (named programs), alpha three times
    // (not a single colour: the general program), and codes 8 to 15 (the general program, which
    // gives 0 for 8 to 11 and 255 for 12 to 15). The output alpha is not shown by a graph without
    // alpha, so alphas are also routed into colour channels.
    const std::vector<std::vector<int>> selectorSets = {
        {2, 0, 1, 3}, {3, 3, 0, 1},  {6, 4, 5, 7},  {7, 4, 7, 6},    {2, 2, 2, 4},
        {6, 6, 6, 1}, {0, 1, 2, 7},  {4, 5, 6, 3},  {3, 3, 3, 4},    {7, 7, 7, 0},
        {3, 7, 1, 4}, {8, 12, 1, 6}, {13, 9, 7, 2}, {11, 15, 10, 14}};
    for (int type : {1, 18})
        for (const std::vector<int>& sel : selectorSets)
            for (bool alphaFirst : {true, false}) {
                std::string what = "select mix type " + std::to_string(type) + " (";
                for (std::size_t i = 0; i < sel.size(); ++i)
                    what += std::to_string(sel[i]) + (i + 1 < sel.size() ? ", " : ")");
                what += alphaFirst ? ", alpha graph into opaque" : ", opaque graph into alpha";
                cases.push_back(
                    {what,
                     [type, sel, alphaFirst](const SceneGraphs& g) {
                         const HandleValue work = CreateDrawableGraph(32, 32, 0);
                         ASSERT_GT(work, 0);
                         const HandleValue a = alphaFirst ? g.alpha : g.opaque;
                         const HandleValue b = alphaFirst ? g.opaque : g.alpha;
                         ASSERT_EQ(BlendInto(a, b, work, 255, type, sel[0], sel[1], sel[2], sel[3]),
                                   0);
                         PutGraph(10, 10, work, 0);
                         FlushPendingDraws();
                         DestroyGraph(work);
                     },
                     0, 0});
            }
    cases.push_back({"normal through a blend image", throughBlendImage(0, {}), 3, 3});
    cases.push_back({"multiply through a blend image", throughBlendImage(2, {}), 3, 3});
    cases.push_back({"alpha composition through a blend image", throughBlendImage(14, {}), 3, 3});
    cases.push_back({"select mix of a blend image's grey and alpha into red and green",
                     throughBlendImage(1, {4, 7, 2, 3}), 0, 0});
    CompareTable(cases);
}

// A blend of part of a graph, with no blend position, mixes each source pixel with the blend
// graph's pixel at the same place, on every renderer: the devices take that part of the blend
// graph's texture, not the whole graph squeezed onto the rectangle. The blend graph is the grey
// ramp, so a pixel taken from anywhere else is several steps off. The select mix takes green from
// the blend graph and the rest from the source, so the blend graph stays the second texture; it
// copies channels (tolerance 0); the formulas compute in floating point on the devices, up to three
// steps from the software renderer's fixed point (tolerance 3), as for the whole graph.
TEST_F(DeviceGraphDrawTest, ABlendOfPartOfAGraphTakesTheSamePartOfTheBlendGraph) {
    struct PartBlend {
        const char* what;
        int type, param, x1, y1, x2, y2, dx, dy, tolerance;
    };
    const PartBlend blends[] = {
        {"select mix of a rectangle written elsewhere", 1, 255, 4, 6, 20, 22, 2, 3, 0},
        {"select mix cut by the destination's edge", 1, 255, 4, 6, 30, 28, -3, -2, 0},
        {"normal of a rectangle", 0, 200, 4, 6, 20, 22, 4, 6, 3},
        {"multiply of the bottom-right part", 2, 255, 12, 10, 32, 32, 12, 10, 3},
    };
    std::vector<DrawCase> cases;
    for (const PartBlend& b : blends)
        cases.push_back({b.what,
                         [b](const SceneGraphs& g) {
                             const HandleValue work = CreateDrawableGraph(32, 32, 0);
                             ASSERT_GT(work, 0);
                             ASSERT_EQ(BlendRect(g.opaque, g.ramp, work, b.param, b.type, b.x1,
                                                 b.y1, b.x2, b.y2, b.dx, b.dy, 0, 5, 2, 3),
                                       0);
                             PutGraph(10, 10, work, 0);
                             FlushPendingDraws();
                             DestroyGraph(work);
                         },
                         b.tolerance, b.tolerance});
    CompareTable(cases);
}

// With the blend-position flag the blend graph is read from the blend position on, on every
// renderer: the devices give the blend texture's corners from it, the software body reads its
// blend image there. The blend graph is the grey ramp (6 steps a column, 2 a row), so a pixel
// taken from the source rectangle's own place instead is tens of steps off; tolerances as for the
// blends without a position.
TEST_F(DeviceGraphDrawTest, ABlendAtABlendPositionTakesTheBlendGraphFromThere) {
    struct PositionBlend {
        const char* what;
        int type, param, x1, y1, x2, y2, bx, by, dx, dy, tolerance;
    };
    const PositionBlend blends[] = {
        {"select mix from a blend position", 1, 255, 4, 6, 20, 22, 12, 2, 2, 3, 0},
        {"select mix with the source cut on the left", 1, 255, -3, 6, 14, 22, 10, 9, 0, 0, 0},
        {"normal from a blend position", 0, 200, 4, 6, 20, 22, 14, 10, 4, 6, 3},
    };
    const int atPosition[4] = {1, 0, 0, 0};
    std::vector<DrawCase> cases;
    for (const PositionBlend& b : blends)
        cases.push_back({b.what,
                         [b, atPosition](const SceneGraphs& g) {
                             const HandleValue work = CreateDrawableGraph(32, 32, 0);
                             ASSERT_GT(work, 0);
                             ASSERT_EQ(BlendAtPosition(g.opaque, g.ramp, work, b.param, b.type,
                                                       b.x1, b.y1, b.x2, b.y2, b.bx, b.by,
                                                       atPosition, b.dx, b.dy, 0, 5, 2, 3),
                                       0);
                             PutGraph(10, 10, work, 0);
                             FlushPendingDraws();
                             DestroyGraph(work);
                         },
                         b.tolerance, b.tolerance});
    CompareTable(cases);
}

// A draw area smaller than the screen cuts graphs and shapes at its edges on every renderer (the
// devices through the viewport and their clamped corners; a slanted line keeps, inside, the
// pixels of the whole line), and a brightness darkens both. The brightness multiplies in floating
// point with rounding on the devices and truncates in the software renderer: one step, two where
// the vertex colour's own truncation meets it.
TEST_F(DeviceGraphDrawTest, TheDrawAreaAndTheBrightnessReachGraphsAndShapes) {
    const auto inArea = [](const Scene& body) {
        return [body](const SceneGraphs& g) {
            SetDrawClipRect(RECT{20, 15, 120, 90});
            body(g);
            SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
            SetBrightnessColor(255, 255, 255);
        };
    };
    const std::uint32_t color = ComposeScreenColor(0xE0, 0x80, 0x40);
    CompareTable({
        {"graphs crossing every edge of the draw area", inArea([](const SceneGraphs& g) {
             PutGraph(5, 5, g.opaque, 0);
             PutGraph(100, 70, g.pieces, 0);
             PutGraph(60, 2, g.opaque, 0);
             PutGraph(10, 60, g.alpha, 0);
         }),
         0, 0},
        {"a stretched graph crossing the draw area",
         inArea([](const SceneGraphs& g) { PutGraphStretched(8, 30, 136, 62, g.opaque, 0); }), 1,
         0},
        {"mirrored stretched graphs crossing the draw area", inArea([](const SceneGraphs& g) {
             PutGraphStretched(136, 30, 8, 62, g.opaque, 0);
             PutGraphStretched(40, 100, 104, 68, g.pieces, 0);
         }),
         1, 0},
        {"shapes crossing the draw area", inArea([color](const SceneGraphs&) {
             PaintRectangle(0, 0, 40, 30, color, 1);
             PaintRectangle(90, 60, 150, 110, color, 0);
             PaintLine(0, 50, 159, 50, color, 1);
             PaintLine(70, 0, 70, 119, color, 1);
             PaintLine(0, 5, 159, 40, color, 1);
             PaintLine(150, 0, 95, 119, color, 1);
             PaintCircle(110, 30, 20, color, 1, 1);
             PaintCircle(30, 80, 18, color, 0, 1);
         }),
         0, 0},
        {"a graph and shapes under a brightness", inArea([color](const SceneGraphs& g) {
             SetBrightnessColor(128, 200, 64);
             PutGraph(30, 20, g.opaque, 0);
             PaintRectangle(70, 20, 110, 50, color, 1);
             PaintLine(25, 70, 110, 70, color, 1);
         }),
         2, 1},
    });
}

// A one-pixel line is neither scaled nor blended, so every renderer draws the same pixels
// (tolerance 0): from its first pixel, one pixel per step along its longer side, the other
// coordinate the one nearest the line, a tie going on towards the end, and the end pixel left out.
// Lines mostly sideways, mostly upright and at 45 degrees, level and upright, each way, starting
// or ending on the last row or column.
TEST_F(DeviceGraphDrawTest, OnePixelLinesDrawTheSamePixelsOnEveryRenderer) {
    struct Line {
        int x1, y1, x2, y2;
    };
    const auto lines = [](std::vector<Line> list) {
        return [list](const SceneGraphs&) {
            const std::uint32_t color = ComposeScreenColor(0xE0, 0x80, 0x40);
            for (const Line& l : list) PaintLine(l.x1, l.y1, l.x2, l.y2, color, 1);
        };
    };
    CompareTable({
        {"lines mostly sideways",
         lines({{137, 0, 13, 119},
                {150, 50, 5, 90},
                {0, 20, 100, 30},
                {100, 36, 0, 26},
                {5, 100, 159, 70},
                {159, 10, 0, 60},
                {0, 80, 159, 100},
                {30, 119, 150, 104}}),
         0, 0},
        {"lines mostly upright",
         lines({{10, 119, 100, 0},
                {20, 5, 40, 115},
                {100, 118, 60, 2},
                {150, 0, 95, 119},
                {140, 119, 159, 30},
                {159, 0, 130, 119}}),
         0, 0},
        {"lines at 45 degrees",
         lines({{10, 10, 60, 60}, {60, 10, 10, 60}, {159, 119, 100, 60}, {100, 119, 159, 60}}), 0,
         0},
        {"level and upright lines",
         lines({{10, 10, 100, 10},
                {100, 20, 10, 20},
                {120, 10, 120, 100},
                {130, 100, 130, 10},
                {159, 119, 140, 119},
                {159, 119, 159, 105}}),
         0, 0},
    });
}

// A triangle's outline is its three one-pixel lines, each from its corner towards the next, so
// every renderer draws the pixels the lines above draw: edges running every way, corners on the
// screen's last row and column, a triangle cut by the draw area, and triangles whose corners
// meet or lie on one line.
TEST_F(DeviceGraphDrawTest, TriangleOutlinesDrawTheSamePixelsOnEveryRenderer) {
    struct Triangle {
        int x1, y1, x2, y2, x3, y3;
    };
    const auto triangles = [](std::vector<Triangle> list, RECT area = {0, 0, kScreenW, kScreenH}) {
        return [list, area](const SceneGraphs&) {
            const std::uint32_t color = ComposeScreenColor(0xE0, 0x80, 0x40);
            SetDrawClipRect(area);
            for (const Triangle& t : list)
                PaintTriangle(t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, color, 0);
            SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
        };
    };
    CompareTable({
        {"triangle outlines turning either way",
         triangles({{10, 10, 70, 25, 30, 90},
                    {90, 10, 150, 100, 100, 60},
                    {155, 115, 100, 105, 140, 70},
                    {20, 115, 75, 100, 40, 96}}),
         0, 0},
        {"triangle outlines on the screen's edges",
         triangles({{0, 0, 159, 40, 30, 119}, {159, 0, 159, 119, 90, 60}}), 0, 0},
        {"a triangle outline cut by the draw area",
         triangles({{5, 5, 150, 30, 60, 115}}, RECT{20, 15, 120, 90}), 0, 0},
        {"triangle outlines whose corners meet or lie on one line",
         triangles({{10, 10, 10, 10, 10, 10},
                    {20, 10, 60, 30, 20, 10},
                    {30, 50, 90, 80, 60, 65},
                    {100, 20, 140, 20, 120, 20},
                    {150, 10, 150, 90, 150, 50}}),
         0, 0},
    });
}

// A filled triangle, and a line wider than one pixel that is neither level nor upright (a
// four-corner shape), cover on every renderer exactly the pixels whose centres they hold, a centre
// on an edge going to the shape when the edge is a top or left one: slanted edges every way, edges
// through pixel centres and corners at every slope, slivers and long nearly upright edges, corners
// off the screen and a draw area cutting them. Neighbouring triangles in other colours show which
// of them takes each pixel along their shared edge; blended, a shape cut into triangles shows each
// of its pixels once. Coverage is exact (tolerance 0); only the blended case rounds (as the
// blended triangles below: 3 against the software renderer, 1 between devices).
TEST_F(DeviceGraphDrawTest, FilledTrianglesAndThickLinesCoverTheSamePixelsOnEveryRenderer) {
    struct Triangle {
        int x1, y1, x2, y2, x3, y3;
    };
    const auto colour = [](std::size_t i) {
        const std::uint32_t c[] = {0xE08040, 0x40C0E0, 0x80E040, 0xC040A0, 0xF0F080, 0x6060F0};
        const std::uint32_t v = c[i % std::size(c)];
        return ComposeScreenColor(static_cast<int>(v >> 16), static_cast<int>(v >> 8 & 0xFF),
                                  static_cast<int>(v & 0xFF));
    };
    const auto triangles = [colour](std::vector<Triangle> list,
                                    RECT area = {0, 0, kScreenW, kScreenH}) {
        return [list, area, colour](const SceneGraphs&) {
            SetDrawClipRect(area);
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Triangle& t = list[i];
                PaintTriangle(t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, colour(i), 1);
            }
            SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
        };
    };
    struct Line {
        int x1, y1, x2, y2, thickness;
    };
    const auto thickLines = [colour](std::vector<Line> list) {
        return [list, colour](const SceneGraphs&) {
            for (std::size_t i = 0; i < list.size(); ++i) {
                const Line& l = list[i];
                PaintLine(l.x1, l.y1, l.x2, l.y2, colour(i), l.thickness);
            }
        };
    };
    CompareTable({
        {"filled triangles turning either way",
         triangles({{10, 10, 70, 25, 30, 90},
                    {90, 10, 150, 100, 100, 60},
                    {155, 115, 100, 105, 140, 70},
                    {20, 115, 75, 100, 40, 96}}),
         0, 0},
        // Squares and boxes cut along a diagonal that runs through pixel corners (slopes 1, 2
        // and 1/2) into two colours, and a box cut into four around its middle.
        {"triangles sharing edges through pixel corners",
         triangles({{10, 10, 40, 10, 10, 40},
                    {40, 40, 40, 10, 10, 40},
                    {50, 10, 80, 10, 80, 40},
                    {50, 10, 80, 40, 50, 40},
                    {90, 10, 150, 10, 90, 40},
                    {150, 40, 90, 40, 150, 10},
                    {10, 50, 40, 50, 40, 110},
                    {10, 50, 40, 110, 10, 110},
                    {50, 50, 110, 50, 80, 80},
                    {110, 50, 110, 110, 80, 80},
                    {110, 110, 50, 110, 80, 80},
                    {50, 110, 50, 50, 80, 80}}),
         0, 0},
        {"slivers, long nearly upright edges and triangles of no area",
         triangles({{5, 5, 6, 115, 7, 5},
                    {20, 5, 21, 115, 20, 116},
                    {30, 60, 150, 61, 30, 62},
                    {60, 10, 61, 110, 80, 10},
                    {100, 110, 101, 10, 120, 110},
                    {130, 10, 157, 113, 131, 100},
                    {40, 20, 60, 40, 80, 60},
                    {90, 70, 90, 70, 90, 70}}),
         0, 0},
        {"filled triangles with corners off the screen",
         triangles({{-40, -20, 100, 30, 20, 150}, {170, -30, 130, 140, 90, 60}}), 0, 0},
        {"filled triangles cut by the draw area",
         triangles({{5, 5, 150, 30, 60, 115}, {140, 100, 10, 90, 100, 10}}, RECT{20, 15, 120, 90}),
         0, 0},
        {"thick lines every way",
         thickLines({{10, 10, 150, 40, 4},
                     {150, 10, 20, 110, 3},
                     {30, 110, 40, 10, 6},
                     {80, 60, 81, 100, 2},
                     {5, 60, 155, 58, 5},
                     {-20, -10, 60, 130, 7},
                     {100, 100, 140, 60, 9}}),
         0, 0},
        {"a box and a fan cut into triangles, blended",
         [](const SceneGraphs& g) {
             for (int y = 0; y < kScreenH; y += 32)
                 for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
             SelectBlendMode(DX_BLEND_ALPHA, 128);
             const std::uint32_t c = ComposeScreenColor(0xF0, 0xE0, 0x20);
             PaintTriangle(10, 10, 70, 10, 10, 40, c, 1);
             PaintTriangle(70, 40, 70, 10, 10, 40, c, 1);
             for (const Triangle& t : std::vector<Triangle>{{90, 10, 150, 20, 117, 57},
                                                            {150, 20, 140, 100, 117, 57},
                                                            {140, 100, 95, 90, 117, 57},
                                                            {95, 90, 90, 10, 117, 57}})
                 PaintTriangle(t.x1, t.y1, t.x2, t.y2, t.x3, t.y3, c, 1);
             PaintLine(10, 60, 70, 110, c, 6);
             SelectBlendMode(DX_BLEND_NONE, 255);
         },
         3, 1},
    });
}

// Circles, ovals, boxes and lines cut by each edge of the screen and of a draw area inside it: the
// walks and spans keep, on every renderer, exactly the pixels of the whole shape that lie inside
// (tolerance 0), down to shapes of one pixel in a corner.
TEST_F(DeviceGraphDrawTest, ShapesCutByEveryEdgeOfTheScreenOrDrawAreaDrawAlikeOnEveryRenderer) {
    const auto inArea = [](RECT area, std::function<void(std::uint32_t)> body) {
        return [area, body](const SceneGraphs&) {
            SetDrawClipRect(area);
            body(ComposeScreenColor(0xE0, 0x80, 0x40));
            SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
        };
    };
    const RECT full{0, 0, kScreenW, kScreenH}, part{13, 9, 141, 107};
    std::vector<DrawCase> cases;
    for (const RECT& a : {full, part}) {
        const std::string where = a.left == 0 ? " (screen)" : " (area)";
        const int l = a.left, t = a.top, r = a.right, b = a.bottom;
        cases.push_back({"filled circles at edges" + where,
                         inArea(a,
                                [=](std::uint32_t c) {
                                    PaintCircle(l + 3, 60, 15, c, 1, 1);
                                    PaintCircle(r - 4, 60, 15, c, 1, 1);
                                    PaintCircle(80, t + 2, 12, c, 1, 1);
                                    PaintCircle(40, b - 3, 12, c, 1, 1);
                                    PaintCircle(l, t, 7, c, 1, 1);
                                    PaintCircle(r - 1, b - 1, 7, c, 1, 1);
                                }),
                         0, 0});
        cases.push_back({"circle outlines at edges" + where,
                         inArea(a,
                                [=](std::uint32_t c) {
                                    PaintCircle(l + 3, 60, 15, c, 0, 1);
                                    PaintCircle(r - 4, 60, 15, c, 0, 1);
                                    PaintCircle(80, t + 2, 12, c, 0, 1);
                                    PaintCircle(40, b - 3, 12, c, 0, 1);
                                    PaintCircle(l, t, 0, c, 0, 1);
                                    PaintCircle(r - 1, b - 1, 1, c, 0, 1);
                                }),
                         0, 0});
        cases.push_back({"filled ovals at edges" + where,
                         inArea(a,
                                [=](std::uint32_t c) {
                                    PaintOval(l + 3, 60, 20, 9, c, 1, 1);
                                    PaintOval(r - 4, 60, 7, 19, c, 1, 1);
                                    PaintOval(80, t + 2, 21, 8, c, 1, 1);
                                    PaintOval(40, b - 3, 6, 14, c, 1, 1);
                                    PaintOval(r - 1, t, 1, 3, c, 1, 1);
                                    PaintOval(l, b - 1, 3, 1, c, 1, 1);
                                }),
                         0, 0});
        cases.push_back({"oval outlines at edges" + where,
                         inArea(a,
                                [=](std::uint32_t c) {
                                    PaintOval(l + 3, 60, 20, 9, c, 0, 1);
                                    PaintOval(r - 4, 60, 7, 19, c, 0, 1);
                                    PaintOval(80, t + 2, 21, 8, c, 0, 1);
                                    PaintOval(40, b - 3, 6, 14, c, 0, 1);
                                    PaintOval(r - 1, t, 1, 3, c, 0, 1);
                                    PaintOval(l, b - 1, 3, 1, c, 0, 1);
                                }),
                         0, 0});
        cases.push_back({"boxes and lines at edges" + where,
                         inArea(a,
                                [=](std::uint32_t c) {
                                    PaintRectangle(l - 5, t - 5, l + 1, t + 1, c, 1);
                                    PaintRectangle(r - 1, b - 1, r + 5, b + 5, c, 1);
                                    PaintRectangle(l - 3, 40, l + 2, 50, c, 0);
                                    PaintRectangle(r - 2, 40, r + 3, 50, c, 0);
                                    PaintLine(l, t + 20, r, t + 20, c, 1);
                                    PaintLine(r - 1, t + 30, l - 1, t + 30, c, 1);
                                    PaintLine(l + 30, t, l + 30, b, c, 1);
                                    PaintLine(l + 40, b - 1, l + 40, t - 1, c, 1);
                                    PaintLine(l - 10, t - 7, r + 10, b + 9, c, 1);
                                    PaintLine(r + 10, t - 7, l - 10, b + 9, c, 1);
                                }),
                         0, 0});
    }
    CompareTable(cases);
}

// Circles and ellipses whose centres or radii lie near the ends of the int range reach the screen
// only with an arc or a span: every renderer walks them in 64 bits and draws the same pixels.
TEST_F(DeviceGraphDrawTest, FiguresFromNearTheEndsOfTheIntRangeDrawAlikeOnEveryRenderer) {
    constexpr int kMax = 2147483647, kMin = -kMax - 1;
    struct Figure {
        const char* what;
        int x, y, rx, ry;  // ry 0: a circle of radius rx
    };
    const Figure figures[] = {
        {"circle centred on the int range's right end", kMax, 60, kMax - 30, 0},
        {"circle from far left", -2000000000 + 130, 50, 2000000000, 0},
        {"circle centred on the int range's top end", 80, kMin + 20, kMax, 0},
        {"circle from far up and left", -1414213542, -1414213542, 2000000000, 0},
        {"wide ellipse from far left", -2000000000 + 60, 90, 2000000000, 25},
        {"tall ellipse from far down", 110, 2000000000 + 100, 30, 2000000000},
        {"wide ellipse centred on the int range's right end", kMax, 60, kMax - 50, 40},
    };
    std::vector<DrawCase> cases;
    for (const Figure& f : figures) {
        for (const auto& [style, fill, thickness] :
             {std::tuple{"outline", 0, 1}, std::tuple{"filled", 1, 1},
              std::tuple{"ring three pixels thick", 0, 3}}) {
            cases.push_back({std::string(f.what) + ", " + style,
                             [f, fill, thickness](const SceneGraphs&) {
                                 const std::uint32_t c = ComposeScreenColor(0x40, 0xC0, 0xE0);
                                 if (f.ry == 0)
                                     PaintCircle(f.x, f.y, f.rx, c, fill, thickness);
                                 else
                                     PaintOval(f.x, f.y, f.rx, f.ry, c, fill, thickness);
                             },
                             0, 0});
        }
    }
    CompareTable(cases);
}

// One-pixel lines, box outlines and filled boxes whose corners lie near the ends of the int range,
// or millions of pixels out on any side, draw what crosses the screen, alike on every renderer:
// no sum of a far corner wraps and no renderer leaves the crossing out.
TEST_F(DeviceGraphDrawTest, LinesAndBoxesFromNearTheEndsOfTheIntRangeDrawAlikeOnEveryRenderer) {
    constexpr int kMax = 2147483647, kMin = -kMax - 1;
    struct Figure {
        const char* what;
        int x1, y1, x2, y2;
    };
    const Figure lines[] = {
        {"a level line across the whole int range", kMin, 40, kMax, 40},
        {"an upright line across the whole int range", 70, kMax, 70, kMin},
        {"a line from the int range's corner to its opposite one", kMin, kMin, kMax, kMax},
        {"a gently slanted line from far left", -2000000000, 10, 2000000000, 110},
        {"a steeply slanted line from far up", 20, -2000000000, 140, 2000000000},
        {"a line from the int range's top right end", kMax, kMin, 80, 60},
        {"a slanted line millions of pixels out both ways", -3000001, 2000017, 3000119, -1999951},
        {"a line ending on the int range's right end", 30, 90, kMax, 95},
    };
    // Boxes with at least one side on the screen.
    const Figure boxes[] = {
        {"a box across the whole int range sideways", kMin, 30, kMax, 90},
        {"a box across the whole int range upright", 50, kMin, 120, kMax},
        {"a box from the int range's top left corner", kMin, kMin, 100, 80},
        {"a box to the int range's bottom right corner, corners reversed", kMax, kMax, 60, 40},
        {"a box from far out on three sides", -2000000000, 20, 140, 2000000000},
        {"a box millions of pixels wide", -3000001, -17, 3000119, 7},
    };
    std::vector<DrawCase> cases;
    const std::uint32_t c = ComposeScreenColor(0xE0, 0x80, 0x40);
    for (const Figure& f : lines)
        cases.push_back({f.what,
                         [f, c](const SceneGraphs&) { PaintLine(f.x1, f.y1, f.x2, f.y2, c, 1); }, 0,
                         0});
    for (const Figure& f : boxes)
        for (int fill : {0, 1})
            cases.push_back({std::string(f.what) + (fill ? ", filled" : ", outlined"),
                             [f, c, fill](const SceneGraphs&) {
                                 PaintRectangle(f.x1, f.y1, f.x2, f.y2, c, fill);
                             },
                             0, 0});
    CompareTable(cases);
}

// A clear given a rectangle clears that rectangle alone, of the screen and of a drawable graph,
// and a rectangle reaching past the target's edge is cut there: the pattern drawn before stays
// everywhere else, alike on every renderer.
TEST_F(DeviceGraphDrawTest, AClearOfARectangleClearsOnlyItOnEveryRenderer) {
    const auto pattern = [](HandleValue graph, int width, int height) {
        for (int y = 0; y < height; y += 32)
            for (int x = 0; x < width; x += 32) PutGraph(x, y, graph, 0);
    };
    const auto expectCleared = [](int x, int y, bool cleared) {
        const std::uint32_t p = GetDrawTargetPixel(x, y) & 0xFFFFFF;
        if (cleared)
            EXPECT_EQ(p, 0xC8285Au) << x << ", " << y;
        else
            EXPECT_NE(p, 0xC8285Au) << x << ", " << y;
    };
    CompareTable({
        {"rectangles of the screen",
         [&](const SceneGraphs& g) {
             pattern(g.opaque, kScreenW, kScreenH);
             SetBackgroundColor(200, 40, 90, 255);
             const RECT inside{20, 30, 70, 80}, acrossTheEdge{130, 100, 200, 150};
             ClearDrawTarget(&inside);
             ClearDrawTarget(&acrossTheEdge);
             SetBackgroundColor(0, 0, 0, 0);
             FlushPendingDraws();
             expectCleared(20, 30, true);
             expectCleared(69, 79, true);
             expectCleared(19, 30, false);
             expectCleared(70, 79, false);
             expectCleared(20, 80, false);
             expectCleared(159, 119, true);
             expectCleared(129, 119, false);
         },
         0, 0},
        {"a rectangle of a drawable graph",
         [&](const SceneGraphs& g) {
             const HandleValue work = CreateDrawableGraph(64, 48, 0);
             ASSERT_GT(work, 0);
             SetDrawTarget(work);
             pattern(g.opaque, 64, 48);
             SetBackgroundColor(200, 40, 90, 255);
             const RECT r{10, 8, 40, 30};
             ClearDrawTarget(&r);
             SetBackgroundColor(0, 0, 0, 0);
             FlushPendingDraws();
             expectCleared(10, 8, true);
             expectCleared(9, 8, false);
             expectCleared(40, 29, false);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraph(30, 20, work, 0);
             FlushPendingDraws();
             DestroyGraph(work);
         },
         0, 0},
    });
}

// Box outlines of every size a picture figure passes through as it shrinks to nothing: the
// border of a box is each of its edge pixels once, so a box one pixel wide is one column, a
// box one pixel high one row, a 1 x 1 box its one pixel, and a box of no width or height
// nothing, on every renderer, in either corner order.
TEST_F(DeviceGraphDrawTest, BoxOutlinesOfEverySizeDrawAlikeOnEveryRenderer) {
    // The colour in the format of the screen drawn on, once the renderer has started.
    const auto color = [] { return ComposeScreenColor(0xE0, 0x80, 0x40); };
    CompareTable({
        {"outlines from 3 x 3 down to nothing",
         [&](const SceneGraphs&) {
             const int sizes[][2] = {{3, 3}, {2, 2}, {1, 1}, {1, 4}, {4, 1},
                                     {0, 4}, {4, 0}, {0, 0}, {2, 5}, {5, 2}};
             int x = 4;
             for (const auto& s : sizes) {
                 PaintRectangle(x, 10, x + s[0], 10 + s[1], color(), 0);
                 PaintRectangle(x + s[0], 30 + s[1], x, 30, color(), 0);
                 x += 8;
             }
         },
         0, 0},
        {"a 1 x 1 outline beside a larger one",
         [&](const SceneGraphs&) {
             PaintRectangle(20, 20, 30, 30, color(), 0);
             PaintRectangle(50, 20, 51, 21, color(), 0);
             FlushPendingDraws();
             EXPECT_EQ(GetDrawTargetPixel(50, 20) & 0xFFFFFF, 0xE08040u);
         },
         0, 0},
        {"outlines of no width or height draw nothing",
         [&](const SceneGraphs&) {
             PaintRectangle(20, 20, 30, 30, color(), 0);
             PaintRectangle(50, 20, 50, 40, color(), 0);
             PaintRectangle(60, 20, 80, 20, color(), 0);
             FlushPendingDraws();
             for (int y = 18; y < 42; ++y)
                 for (int x = 45; x < 85; ++x)
                     EXPECT_EQ(GetDrawTargetPixel(x, y) & 0xFFFFFF, 0u) << x << ", " << y;
         },
         0, 0},
    });
}

// A graph cut by the edges of the draw area has its texture coordinates moved with its corners:
// under the bilinear filter an unscaled graph at a whole position still samples texel centres,
// so a cut graph whose coordinates were moved by a wrong amount would mix neighbouring texels.
// A stretch of no width or no height draws nothing. The graph with alpha is blended on its
// alpha, which the software renderer truncates where the devices round: 2 steps; a texel mixed
// in would be off by far more, and the devices agree exactly.
TEST_F(DeviceGraphDrawTest, GraphsCutByTheDrawAreaKeepTheirTexelsUnderTheBilinearFilter) {
    CompareTable({
        {"graphs cut on every side, bilinear",
         [](const SceneGraphs& g) {
             SelectTextureFilter(DX_TEXFILTER_LINEAR);
             SetDrawClipRect(RECT{20, 15, 120, 90});
             PutGraph(5, 30, g.opaque, 0);
             PutGraph(100, 3, g.pieces, 0);
             PutGraph(50, 75, g.alpha, 1);
             PutGraph(105, 60, g.opaque, 0);
             SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
             PutGraphStretched(130, 10, 130, 60, g.opaque, 0);
             PutGraphStretched(130, 10, 150, 10, g.opaque, 0);
             FlushPendingDraws();
             for (int y = 8; y < 62; ++y)
                 for (int x = 128; x < 152; ++x) EXPECT_EQ(GetDrawTargetPixel(x, y) & 0xFFFFFF, 0u);
         },
         2, 0},
    });
}

// A graph with a transparent colour (as the game's sprites are) drawn with its transparency: the
// key's pixels are left out on every renderer, cut by the alpha test when unblended at a whole
// position, blended on the key's alpha otherwise. Drawn without transparency the key shows.
TEST_F(DeviceGraphDrawTest, AGraphsTransparentColourIsLeftOutOnEveryRenderer) {
    CompareTable({
        {"at whole positions, with and without transparency",
         [](const SceneGraphs& g) {
             PaintRectangle(0, 0, kScreenW, kScreenH, ComposeScreenColor(0x30, 0x50, 0x70), 1);
             PutGraph(10, 10, g.keyed, 1);
             PutGraph(60, 10, g.keyed, 0);
             PutGraph(110, 60, g.keyed, 1);
             // Every renderer alike is not enough: the key is left out, and shows only without
             // transparency.
             FlushPendingDraws();
             EXPECT_EQ(GetDrawTargetPixel(22, 10) & 0xFFFFFF, 0x305070);
             EXPECT_EQ(GetDrawTargetPixel(72, 10) & 0xFFFFFF, 0xFF00FF);
         },
         0, 0},
        {"half transparent",
         [](const SceneGraphs& g) {
             PaintRectangle(0, 0, kScreenW, kScreenH, ComposeScreenColor(0x30, 0x50, 0x70), 1);
             SelectBlendMode(1, 128);
             PutGraph(20, 20, g.keyed, 1);
         },
         2, 1},
        {"stretched twice",
         [](const SceneGraphs& g) {
             PaintRectangle(0, 0, kScreenW, kScreenH, ComposeScreenColor(0x30, 0x50, 0x70), 1);
             PutGraphStretched(4, 4, 68, 68, g.keyed, 1);
         },
         1, 0},
    });
}

// A filter or a graph blend reads a keyed graph's transparent colour as transparent on every
// renderer, and a filter that writes back into a keyed graph leaves those pixels out of later draws
// with transparency: the devices' textures hold alpha 0 there, and the software renderer's keyed
// images take the same reading (a filter that changed the transparent colour's pixels, or a write
// that dropped the key, would show the key's pixels, 0xFF00FF or its filtered colour, in full).
// Each result is drawn with transparency or its alpha over a coloured background. The colour
// filters compute in floats on the devices (6 steps, as for opaque graphs); the select mix copies
// channels (0).
TEST_F(DeviceGraphDrawTest, FiltersAndBlendsKeepAKeyedGraphsTransparentColourTransparent) {
    const auto background = [] {
        PaintRectangle(0, 0, kScreenW, kScreenH, ComposeScreenColor(0x30, 0x50, 0x70), 1);
    };
    const auto filtered = [background](std::function<int(HandleValue)> run) {
        return [background, run](const SceneGraphs&) {
            background();
            const HandleValue k = MakeGraph(false, 0, false, true);
            ASSERT_GT(k, 0);
            ASSERT_EQ(run(k), 0);
            PutGraph(10, 10, k, 1);
            PutGraphStretched(60, 10, 124, 74, k, 1);
            DestroyGraph(k);
        };
    };
    // A blend into a graph with alpha (the software renderer draws into none with alpha), drawn
    // with its alpha.
    const auto blended = [background](int type, int param, bool keyedSource,
                                      std::vector<int> selectors) {
        return [=](const SceneGraphs& g) {
            background();
            const HandleValue k = MakeGraph(false, 0, false, true);
            const HandleValue d = velk_device_test::GraphOf(
                32, 32, [](int, int) { return 0xFF204060u; }, true);
            ASSERT_TRUE(k > 0 && d > 0);
            const HandleValue source = keyedSource ? k : g.opaque;
            const HandleValue other = keyedSource ? g.opaque : k;
            ASSERT_EQ(selectors.empty() ? BlendInto(source, other, d, param, type)
                                        : BlendInto(source, other, d, param, type, selectors[0],
                                                    selectors[1], selectors[2], selectors[3]),
                      0);
            PutGraph(10, 10, d, 1);
            DestroyGraph(d);
            DestroyGraph(k);
        };
    };
    const int hsb = static_cast<int>(ImageFilterMode::Hsb);
    CompareTable({
        {"inverted", filtered([](HandleValue k) {
             return RunImageFilter(k, static_cast<int>(ImageFilterMode::Invert));
         }),
         0, 0},
        {"hue turned by 60",
         filtered([hsb](HandleValue k) { return RunImageFilter(k, hsb, 0, 60, 0, 0); }), 6, 6},
        {"levels 30..220 onto 10..240", filtered([](HandleValue k) {
             return RunImageFilter(k, static_cast<int>(ImageFilterMode::Level), 30, 220, 100, 10,
                                   240);
         }),
         6, 6},
        {"mono", filtered([](HandleValue k) {
             return RunImageFilter(k, static_cast<int>(ImageFilterMode::Mono), 40, -90);
         }),
         6, 6},
        {"select mix: the opaque graph's colours with the keyed graph's alpha",
         blended(1, 255, false, {0, 1, 2, 7}), 0, 0},
        {"select mix: the keyed graph's colours and alpha", blended(1, 255, true, {0, 1, 2, 3}), 0,
         0},
        {"select mix: the keyed graph's alpha as red", blended(1, 255, true, {3, 1, 2, 7}), 0, 0},
        {"normal blend of the keyed graph keeps its alpha", blended(0, 128, true, {}), 3, 3},
    });
}

// Turned and mirrored draws, as pictures are drawn: a quarter turn, a half turn and a mirrored
// graph at whole and fractional positions under the point filter land on the same pixels on every
// device, with the graph's corners on whole pixels around the centre. At whole positions and right
// angles the software renderer draws the same pixels within its scaling step of 1 (other angles:
// see below); at fractional positions it draws at the truncated position: not compared there.
TEST_F(DeviceGraphDrawTest, TurnedGraphsLandOnTheSamePixelsOnEveryDevice) {
    CompareTable({
        {"unturned through the turning draw",
         [](const SceneGraphs& g) { PutGraphRotatedF(40, 40, 1.0, 0.0, g.opaque, 0, 0, 0); }, 1, 0},
        {"mirrored",
         [](const SceneGraphs& g) { PutGraphRotatedF(40, 40, 1.0, 0.0, g.opaque, 0, 1, 0); }, 1, 0},
        // A turn flag is a truth value: any value but 0 mirrors, on every renderer, as the
        // software renderer and the stretched and reversed draws take it. Left unmirrored, the
        // pattern is 248 steps off.
        {"mirrored by turn flags other than 1",
         [](const SceneGraphs& g) {
             PutGraphRotatedF(40, 40, 1.0, 0.5, g.opaque, 0, 2, 0);
             PutGraphRotatedFastF(110, 40, 1.0f, 0.5f, g.opaque, 0, 0, -1);
             PutGraphRotated3(70, 90, 16, 16, 1.0, 1.0, 1.5707963267948966, g.opaque, 0, 4, 4);
         },
         -1, 0},
        {"a quarter turn",
         [](const SceneGraphs& g) {
             PutGraphRotatedF(40, 40, 1.0, 1.5707963267948966, g.opaque, 0, 0, 0);
         },
         1, 0},
        {"a half turn",
         [](const SceneGraphs& g) {
             PutGraphRotatedF(40, 40, 1.0, 3.141592653589793, g.opaque, 0, 0, 0);
         },
         1, 0},
        {"the fast form, a quarter turn with a pivot",
         [](const SceneGraphs& g) {
             PutGraphRotated3FastF(60, 50, 16, 16, 1.0f, 1.0f, 1.5707964f, g.opaque, 0, 0, 0, 0);
         },
         1, 0},
        {"at a half-pixel position, unturned",
         [](const SceneGraphs& g) { PutGraphRotatedF(40.5f, 40.5f, 1.0, 0.0, g.opaque, 0, 0, 0); },
         1, 0},
        {"at a fractional position, a quarter turn",
         [](const SceneGraphs& g) {
             PutGraphRotatedF(40.25f, 40.75f, 1.0, 1.5707963267948966, g.opaque, 0, 0, 0);
         },
         -1, 0},
    });
}

// Turned and mirrored draws land on the devices' pixels in software: the graph's centre on the
// top-left corner of the pixel at the position (on its centre along an odd side), each pixel
// taking the texel under its centre. Right angles, where the software renderer used to sample
// each pixel's top-left corner and put the whole graph a pixel over, and other angles, where that
// took the neighbouring texel along the graph's edges and strokes; graphs of even, odd and mixed
// sides (cut from the pattern). A pixel whose centre lies within a fiftieth of a texel of a texel
// edge is left out: there the devices' single-precision interpolation and the software walk's
// 14.18 steps may fall either side. Every other pixel matches each device within the software
// renderer's scaling step of 1; a texel taken from a neighbour is 8 steps off or more.
TEST_F(DeviceGraphDrawTest, TurnedGraphsLieOnTheDevicesPixelsInSoftware) {
    const struct Turn {
        const char* what;
        int w, h;
        double angle;
        int reverseX, reverseY;
    } turns[] = {
        {"a quarter turn", 32, 32, 1.5707963267948966, 0, 0},
        {"a half turn", 32, 32, 3.141592653589793, 0, 0},
        {"three quarters of a turn", 32, 32, 4.71238898038469, 0, 0},
        {"mirrored left to right", 32, 32, 0.0, 1, 0},
        {"mirrored top to bottom", 32, 32, 0.0, 0, 1},
        {"mirrored both ways and given a quarter turn", 32, 32, 1.5707963267948966, 1, 1},
        {"turned by 0.3", 32, 32, 0.3, 0, 0},
        {"turned by -2.2", 32, 32, -2.2, 0, 0},
        {"turned by 1, mirrored left to right", 32, 32, 1.0, 1, 0},
        {"odd sides, a quarter turn", 31, 31, 1.5707963267948966, 0, 0},
        {"odd sides, turned by 0.7", 31, 29, 0.7, 0, 0},
        {"an odd width, a quarter turn", 31, 32, 1.5707963267948966, 0, 0},
        {"an odd height, turned by 2.5", 32, 29, 2.5, 0, 0},
        {"an odd width, mirrored and turned by 0.4", 29, 32, 0.4, 1, 0},
    };
    constexpr int kX = 60, kY = 55;
    std::vector<DrawCase> cases;
    for (const Turn& t : turns)
        cases.push_back({t.what,
                         [t](const SceneGraphs& g) {
                             const HandleValue cut = DeriveGraphFromRect(0, 0, t.w, t.h, g.opaque);
                             PutGraphRotatedF(kX, kY, 1.0, t.angle, cut, 0, t.reverseX, t.reverseY);
                             DestroyGraph(cut);
                         },
                         -1, 0});
    std::vector<Pixels> soft;
    Render(kSoftware, cases, &soft);
    if (HasFailure()) return;
    for (const Renderer& r : kDevices) {
        std::vector<Pixels> shown;
        Render(r, cases, &shown);
        if (HasFailure()) return;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Turn& t = turns[i];
            const double px = kX + (t.w % 2 != 0 ? 0.5 : 0.0);
            const double py = kY + (t.h % 2 != 0 ? 0.5 : 0.0);
            const double cs = std::cos(t.angle), sn = std::sin(t.angle);
            Pixels a = soft[i], b = shown[i];
            int compared = 0;
            for (int y = 0; y < kScreenH; ++y)
                for (int x = 0; x < kScreenW; ++x) {
                    const double ox = x + 0.5 - px, oy = y + 0.5 - py;
                    const double u = (ox * cs + oy * sn) * (t.reverseX ? -1 : 1) + t.w / 2.0;
                    const double v = (oy * cs - ox * sn) * (t.reverseY ? -1 : 1) + t.h / 2.0;
                    const bool nearEdge =
                        std::fabs(u - std::round(u)) < 0.02 || std::fabs(v - std::round(v)) < 0.02;
                    const std::size_t n = static_cast<std::size_t>(y) * kScreenW + x;
                    if (nearEdge)
                        a[n] = b[n] = 0;
                    else
                        compared += u > 0 && u < t.w && v > 0 && v < t.h;
                }
            // An odd width turned a quarter about the pixel centre puts every pixel centre on
            // the edge between two texels, all left out; every other case compares most pixels.
            if (!(t.w % 2 != t.h % 2 && std::fmod(t.angle, 1.5707963267948966) < 1e-9))
                EXPECT_GT(compared, t.w * t.h * 3 / 4) << t.what;
            const int largest = velk_device_test::CompareImages(
                a, b, 1, std::string(t.what) + ", software against " + r.name, kScreenW);
            std::printf("%s, software against %s: %d (tolerance 1)\n", t.what, r.name, largest);
        }
    }
}

// A graph turned by a right angle, or not at all, and zoomed to 1.5 times, 2.5 times or half
// puts the centre of every other pixel exactly on the edge between two texels: each renderer takes
// the texel up and left of such a centre on the screen, so they agree pixel for pixel up to the
// software scaling step (tolerance 1; a neighbouring texel is off by 4 or more), and the devices
// agree exactly. The devices took the texel their rounding gave there, right or left by device
// and turn, a texel off from software along every third row and column at 1.5 times.
TEST_F(DeviceGraphDrawTest, TurnedAndZoomedGraphsTakeTheSameTexelAtEveryTie) {
    const struct Zoom {
        const char* what;
        double scale, angle;
        int reverseX, reverseY;
    } zooms[] = {
        {"1.5 times, unturned", 1.5, 0.0, 0, 0},
        {"1.5 times, a quarter turn", 1.5, 1.5707963267948966, 0, 0},
        {"1.5 times, a half turn", 1.5, 3.141592653589793, 0, 0},
        {"1.5 times, mirrored both ways", 1.5, 0.0, 1, 1},
        {"2.5 times, three quarters of a turn", 2.5, 4.71238898038469, 0, 0},
        {"half, unturned", 0.5, 0.0, 0, 0},
        {"half, a quarter turn, mirrored left to right", 0.5, 1.5707963267948966, 1, 0},
    };
    std::vector<DrawCase> cases;
    for (const Zoom& z : zooms)
        cases.push_back({z.what,
                         [z](const SceneGraphs& g) {
                             PutGraphRotatedF(60, 55, z.scale, z.angle, g.opaque, 0, z.reverseX,
                                              z.reverseY);
                         },
                         1, 0});
    CompareTable(cases);
}

// A turned graph blends as the software renderer's turning walk does, under every blend mode with
// a parameter inside its range, over a background of one colour: a quarter turn, which lies on
// the devices' pixels (see above), compared within the blend's 3 steps, as for the plain draw;
// adding and subtracting one step more (4), as for the quadrangle above: the opaque graph's alpha
// of 255 weighs the amount by 255/256 without transparency, before the parameter truncates it
// (measured: 4). The opaque graph, the keyed one and the one with alpha, each with its
// transparency. Multiplying weighs the product by the texel's alpha on every renderer (3 steps, as
// the plain draw; measured: 2 and 3 tinted), and a texel of alpha 0 leaves the target alone, as
// in the plain draw (a turned fog or picture darkens nothing around its shape), at full
// parameter and below it. Each again under a tinted bright
// colour: the software renderer truncates the tint before the weights, which subtracting carries
// one step further (5; measured: 5, the same on all three devices; the other modes stay within
// their steps).
TEST_F(DeviceGraphDrawTest, TurnedGraphsBlendAsTheSoftwareRendererDoes) {
    const struct Mode {
        const char* name;
        int mode, param;
        bool alphaGraph;
        int tolerance;
    } modes[] = {
        {"alpha", DX_BLEND_ALPHA, 128, true, 3},
        {"add", DX_BLEND_ADD, 200, true, 4},
        {"subtract", DX_BLEND_SUBTRACT, 200, true, 4},
        {"multiply", DX_BLEND_MULTIPLY, 255, true, 3},
        {"multiply", DX_BLEND_MULTIPLY, 160, true, 3},
        {"invert source", DX_BLEND_INVERT_SOURCE, 190, true, 3},
        {"multiply alpha", DX_BLEND_MULTIPLY_ALPHA, 100, true, 3},
    };
    constexpr double kQuarter = 1.5707963267948966;
    std::vector<DrawCase> cases;
    for (const bool tinted : {false, true})
        for (const Mode& m : modes)
            cases.push_back({std::string("a quarter turn under blend mode ") + m.name +
                                 (tinted ? ", tinted" : ""),
                             [m, tinted](const SceneGraphs& g) {
                                 PaintRectangle(0, 0, kScreenW, kScreenH,
                                                ComposeScreenColor(0xC0, 0x70, 0x38), 1);
                                 if (tinted) SetBrightnessColor(200, 120, 60);
                                 SelectBlendMode(m.mode, m.param);
                                 PutGraphRotatedF(30, 30, 1.0, kQuarter, g.opaque, 0, 0, 0);
                                 PutGraphRotatedF(80, 60, 1.0, kQuarter, g.keyed, 1, 0, 0);
                                 if (m.alphaGraph)
                                     PutGraphRotatedF(125, 85, 1.0, kQuarter, g.alpha, 1, 0, 0);
                                 SetBrightnessColor(255, 255, 255);
                             },
                             m.tolerance + (tinted && m.mode == DX_BLEND_SUBTRACT), 1});
    std::vector<Pixels> soft;
    Render(kSoftware, cases, &soft);
    if (HasFailure()) return;
    for (const Renderer& r : kDevices) {
        std::vector<Pixels> shown;
        Render(r, cases, &shown);
        if (HasFailure()) return;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const int largest = velk_device_test::CompareImages(
                soft[i], shown[i], cases[i].againstSoftware,
                cases[i].what + ", software against " + r.name, kScreenW);
            std::printf("%s, software against %s: %d (tolerance %d)\n", cases[i].what.c_str(),
                        r.name, largest, cases[i].againstSoftware);
        }
    }
}

// The inverted source and the weighted product at the bounds of the parameter (0, 1, 254, 255),
// plain and under a tint with one channel at 0, over bands of destination colours at the bounds of
// their channels: turned graphs (opaque, keyed, with alpha) and a graph on free corners. At 0
// every renderer leaves the destination as it is (tolerance 0); elsewhere the software renderer's
// truncations against the devices' one rounding, as for the turned graphs above (3).
TEST_F(DeviceGraphDrawTest, TurnedGraphsBlendAsTheSoftwareRendererDoesAtTheParametersBounds) {
    constexpr double kQuarter = 1.5707963267948966;
    std::vector<DrawCase> cases;
    for (const bool tinted : {false, true})
        for (const int mode : {DX_BLEND_INVERT_SOURCE, DX_BLEND_MULTIPLY_ALPHA})
            for (const int param : {0, 1, 254, 255})
                cases.push_back(
                    {std::string(mode == DX_BLEND_INVERT_SOURCE ? "invert source"
                                                                : "multiply alpha") +
                         " at parameter " + std::to_string(param) + (tinted ? ", tinted" : ""),
                     [mode, param, tinted](const SceneGraphs& g) {
                         const int bands[][3] = {
                             {0, 0, 0}, {255, 255, 255}, {255, 0, 1}, {1, 254, 255}};
                         for (int i = 0; i < 4; ++i)
                             PaintRectangle(
                                 i * kScreenW / 4, 0, (i + 1) * kScreenW / 4, kScreenH,
                                 ComposeScreenColor(bands[i][0], bands[i][1], bands[i][2]), 1);
                         if (tinted) SetBrightnessColor(255, 0, 128);
                         SelectBlendMode(mode, param);
                         PutGraphRotatedF(30, 30, 1.0, kQuarter, g.opaque, 0, 0, 0);
                         PutGraphRotatedF(80, 60, 1.0, kQuarter, g.keyed, 1, 0, 0);
                         PutGraphRotatedF(125, 85, 1.0, kQuarter, g.alpha, 1, 0, 0);
                         PutGraphOnQuadF(100.25f, 5.5f, 150.75f, 10, 155, 50.5f, 90, 45.25f,
                                         g.opaque, 0);
                         SetBrightnessColor(255, 255, 255);
                     },
                     param == 0 ? 0 : 3, param == 0 ? 0 : 1});
    CompareTable(cases);
}

// Every blend mode the software renderer has, on graph draws over a drawn background: the opaque
// graph, the keyed graph (whose transparent texels leave the destination alone in every mode) and
// the alpha graph with its transparency. The software renderer scales by the
// parameter over 256 and truncates at each step, and with the graph's own alpha times the
// parameter two truncations meet: 3 steps (measured: 3); the devices round once. Multiplying
// weighs the product by the texel's alpha and ignores the parameter on every renderer, and a
// texel of alpha 0 leaves the target alone (a fog drawn by multiplying darkens nothing where it
// is transparent).
TEST_F(DeviceGraphDrawTest, EveryBlendModeOfTheSoftwareRendererMatches) {
    struct Mode {
        const char* name;
        int mode;
        bool alphaGraph;
    } modes[] = {
        {"alpha", DX_BLEND_ALPHA, true},
        {"add", DX_BLEND_ADD, true},
        {"subtract", DX_BLEND_SUBTRACT, true},
        {"multiply", DX_BLEND_MULTIPLY, true},
        {"invert source", DX_BLEND_INVERT_SOURCE, true},
        {"multiply alpha", DX_BLEND_MULTIPLY_ALPHA, true},
    };
    std::vector<DrawCase> cases;
    for (const Mode& m : modes)
        cases.push_back({std::string("blend mode ") + m.name,
                         [m](const SceneGraphs& g) {
                             for (int y = 0; y < kScreenH; y += 32)
                                 for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
                             SelectBlendMode(m.mode, 160);
                             PutGraph(10, 10, g.opaque, 0);
                             PutGraph(60, 40, g.opaque, 1);
                             PutGraph(20, 70, g.keyed, 1);
                             if (m.alphaGraph) PutGraph(110, 70, g.alpha, 1);
                         },
                         3, 1});
    CompareTable(cases);
}

// Filled triangles of one colour under every blend mode the software renderer has, plain and
// under a tint, over a drawn background: the software renderer's flat fill and the devices'
// coloured triangles blend the same colour into the same pixels. The renderers put a triangle's
// edges on other pixels, so each triangle here reaches far past its draw area and only the blend
// shows: each pixel of the area within the blend's rounding (the software renderer's truncations
// against the devices' one rounding: 3 steps, as for the graph draws; measured under Wine 8 over
// llvmpipe: 2).
TEST_F(DeviceGraphDrawTest, FilledTrianglesBlendAsTheSoftwareRendererDoes) {
    const struct Mode {
        const char* name;
        int mode, param;
    } modes[] = {
        {"none", DX_BLEND_NONE, 255},
        {"alpha", DX_BLEND_ALPHA, 160},
        {"add", DX_BLEND_ADD, 200},
        {"subtract", DX_BLEND_SUBTRACT, 200},
        {"multiply", DX_BLEND_MULTIPLY, 255},
        {"invert source", DX_BLEND_INVERT_SOURCE, 190},
        {"multiply alpha", DX_BLEND_MULTIPLY_ALPHA, 140},
    };
    std::vector<DrawCase> cases;
    for (const bool tinted : {false, true})
        for (const Mode& m : modes)
            cases.push_back({std::string("filled triangles under blend mode ") + m.name +
                                 (tinted ? ", tinted" : ""),
                             [m, tinted](const SceneGraphs& g) {
                                 for (int y = 0; y < kScreenH; y += 32)
                                     for (int x = 0; x < kScreenW; x += 32)
                                         PutGraph(x, y, g.opaque, 0);
                                 if (tinted) SetBrightnessColor(200, 120, 60);
                                 SelectBlendMode(m.mode, m.param);
                                 SetDrawClipRect(RECT{10, 10, 70, 100});
                                 PaintTriangle(-300, -300, 900, -300, -300, 900,
                                               ComposeScreenColor(0xE0, 0x80, 0x30), 1);
                                 SetDrawClipRect(RECT{80, 20, 150, 110});
                                 PaintTriangle(900, 900, -300, 900, 900, -300,
                                               ComposeScreenColor(0x20, 0xF0, 0x90), 1);
                                 SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
                                 SetBrightnessColor(255, 255, 255);
                             },
                             3, 1});
    CompareTable(cases);
}

// The stretched draw at a whole scale and the turning draw unturned, under every blend mode the
// software renderer has and a parameter inside its range, with the opaque graph, the keyed one
// and the one with alpha: both take the same texel for each pixel on every renderer, so only the
// blending differs, by the software renderer's truncations against the devices' one rounding (3
// steps, as for the plain draw above; the packed subtraction drops the lowest bit of green and red
// of the amount and rounds both down, which 3 still covers). The keyed graph's transparent texels
// must leave the destination as it is under multiplying too, and the graph with alpha is weighed
// by its alpha there (as a half-submerged character drawn at a zoom is), its alpha-0 texels
// leaving the destination alone in both draws.
TEST_F(DeviceGraphDrawTest, StretchedAndTurnedDrawsBlendAsTheSoftwareRendererDoes) {
    const struct Mode {
        const char* name;
        int mode, param;
        bool alphaGraph;
    } modes[] = {
        {"alpha", DX_BLEND_ALPHA, 128, true},
        {"add", DX_BLEND_ADD, 200, true},
        {"subtract", DX_BLEND_SUBTRACT, 200, true},
        {"multiply", DX_BLEND_MULTIPLY, 255, true},
        {"invert source", DX_BLEND_INVERT_SOURCE, 190, true},
        {"multiply alpha", DX_BLEND_MULTIPLY_ALPHA, 100, true},
    };
    std::vector<DrawCase> cases;
    for (const Mode& m : modes)
        cases.push_back({std::string("blend mode ") + m.name,
                         [m](const SceneGraphs& g) {
                             for (int y = 0; y < kScreenH; y += 32)
                                 for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
                             SelectBlendMode(m.mode, m.param);
                             PutGraphStretched(4, 4, 68, 68, g.opaque, 0);
                             PutGraphRotatedF(30, 95, 1.0, 0.0, g.opaque, 0, 0, 0);
                             PutGraphStretched(76, 4, 140, 36, g.keyed, 1);
                             PutGraphRotatedF(70, 95, 1.0, 0.0, g.keyed, 1, 0, 0);
                             if (m.alphaGraph) {
                                 PutGraphStretched(76, 40, 140, 72, g.alpha, 1);
                                 PutGraphRotatedF(110, 95, 1.0, 0.0, g.alpha, 1, 0, 0);
                             }
                         },
                         3, 1});
    CompareTable(cases);
}

// A graph drawn onto four corners, as a picture is pulled into shape, is two triangles in the
// software renderer: at its own size and upright, each screen pixel takes one texel on every
// renderer, so only the blending differs, under every blend mode with a parameter inside its
// range, under a brightness and through a blend graph. The opaque graph, the keyed one (whose
// transparent texels leave the destination as it is) and the one with alpha (whose alpha-0 texels
// leave it too, multiplying included). Plain and under a brightness: the software renderer's
// truncations against the devices' one rounding, 3 steps as for the plain draw; adding and
// subtracting work on the upper seven bits of green and red after the brightness and the parameter
// have each truncated the amount, one step more (4; measured: 4 under a brightness). Through a
// blend graph of a smooth border (range 255) the weights differ by a step or two as in the wipe: 6
// steps; multiplying weighs the product by the texel's alpha and by the blend value on every
// renderer (a value of 0 blackens; the graph's transparent texels leave the destination alone),
// and multiplying by the texel's alpha weighs by the blend value too, Direct3D 9 included.
TEST_F(DeviceGraphDrawTest, QuadrangleDrawsBlendAsTheSoftwareRendererDoes) {
    const struct Mode {
        const char* name;
        int mode, param;
        bool alphaGraph, blendGraph;
        int tolerance;
    } modes[] = {
        {"alpha", DX_BLEND_ALPHA, 128, true, true, 3},
        {"add", DX_BLEND_ADD, 200, true, true, 4},
        {"subtract", DX_BLEND_SUBTRACT, 200, true, true, 4},
        {"multiply", DX_BLEND_MULTIPLY, 255, true, true, 3},
        {"invert source", DX_BLEND_INVERT_SOURCE, 190, true, true, 3},
        {"multiply alpha", DX_BLEND_MULTIPLY_ALPHA, 100, true, true, 3},
    };
    enum Extra { kPlain, kTinted, kBlendGraph };
    const char* extraNames[] = {"", " under a brightness", " through a blend graph"};
    std::vector<DrawCase> cases;
    for (const Extra extra : {kPlain, kTinted, kBlendGraph})
        for (const Mode& m : modes) {
            if (extra == kBlendGraph && !m.blendGraph) continue;
            cases.push_back({std::string("blend mode ") + m.name + extraNames[extra],
                             [m, extra](const SceneGraphs& g) {
                                 for (int y = 0; y < kScreenH; y += 32)
                                     for (int x = 0; x < kScreenW; x += 32)
                                         PutGraph(x, y, g.opaque, 0);
                                 if (extra == kTinted) SetBrightnessColor(200, 128, 255);
                                 if (extra == kBlendGraph) SetBlendGraph(g.blend, 1, 128, 255);
                                 SelectBlendMode(m.mode, m.param);
                                 PutGraphOnQuadF(6, 6, 38, 6, 38, 38, 6, 38, g.opaque, 0);
                                 PutGraphOnQuadF(60, 20, 92, 20, 92, 52, 60, 52, g.keyed, 1);
                                 if (m.alphaGraph)
                                     PutGraphOnQuadF(110, 70, 142, 70, 142, 102, 110, 102, g.alpha,
                                                     1);
                                 SetBlendGraph(-1, 0, 0, 0);
                                 SetBrightnessColor(255, 255, 255);
                             },
                             extra == kBlendGraph ? 6 : m.tolerance, 1});
        }
    CompareTable(cases);
}

// Subtraction on a Direct3D 9 device without the reverse-subtract operation (made to look so here:
// the back ends read the capability at each draw) is emulated by the front end around each
// primitive: invert the destination, add, invert again. Graphs, a graph with alpha and shapes
// subtracted at full strength, at half and under a tint come out as Direct3D 11's own
// subtraction, and leave the subtract mode with its parameter in force. The software renderer's
// packed subtraction is not compared: it rounds each channel down by up to 4 steps.
TEST_F(DeviceGraphDrawTest, EmulatedSubtractionOnDirect3D9ShowsWhatDirect3D11Subtracts) {
    const auto subtracted = [](int param, bool tint) {
        return [=](const SceneGraphs& g) {
            PaintRectangle(0, 0, kScreenW, kScreenH, ComposeScreenColor(0xC0, 0xB0, 0xA0), 1);
            const int kept = GraphicsSystemState.ReverseSubtractCapable;
            GraphicsSystemState.ReverseSubtractCapable = 0;
            if (tint) SetBrightnessColor(200, 128, 255);
            SelectBlendMode(DX_BLEND_SUBTRACT, param);
            const std::uint32_t color = ComposeScreenColor(0x60, 0x30, 0x90);
            PutGraph(10, 10, g.opaque, 0);
            PutGraph(50, 10, g.alpha, 1);
            PaintRectangle(90, 10, 130, 50, color, 1);
            PaintCircle(120, 80, 15, color, 1, 1);
            PaintLine(5, 100, 150, 100, color, 1);
            // Triangles draw on the last row and column of their corners too.
            PaintTriangle(100, 60, 150, 95, 70, 110, color, 0);
            PaintTriangle(135, 20, 155, 20, 155, 45, color, 1);
            PutGraphRotatedF(40.5f, 80.5f, 1.0, 0.5, g.keyed, 1, 0, 0);
            FlushPendingDraws();
            EXPECT_EQ(GraphicsSystemState.DrawSettings.BlendMode, DX_BLEND_SUBTRACT);
            EXPECT_EQ(GraphicsSystemState.DrawSettings.BlendParam, param);
            SetBrightnessColor(255, 255, 255);
            GraphicsSystemState.ReverseSubtractCapable = kept;
        };
    };
    CompareTable({
        {"subtraction at full strength", subtracted(255, false), -1, 0},
        {"subtraction at half strength", subtracted(128, false), -1, 0},
        {"subtraction under a tint", subtracted(200, true), -1, 0},
    });
    // Text from the glyph texture takes the same bracket, over the text's rectangle: the devices
    // alike (measured: 0 steps), text of whole pixels within the software blend's rounding of its
    // strength (measured: 1 step), anti-aliased edged glyphs between devices only (their edge is
    // stamped otherwise in software).
    const auto text = [](int type, int param) {
        return [=](const SceneGraphs&) {
            PaintRectangle(0, 0, kScreenW, kScreenH, ComposeScreenColor(0xC0, 0xB0, 0xA0), 1);
            const HandleValue h = CreateFontToHandle("", 16, 6, type, -1, 2, 0, -1);
            ASSERT_GE(h, 0);
            const int kept = GraphicsSystemState.ReverseSubtractCapable;
            GraphicsSystemState.ReverseSubtractCapable = 0;
            SelectBlendMode(DX_BLEND_SUBTRACT, param);
            DrawTextWithFontWide(10, 10, u"Hg\u3042", -1, ComposeScreenColor(0x60, 0x30, 0x90), h,
                                 ComposeScreenColor(0x20, 0x80, 0x10), 0);
            DrawTextWithFontWide(100, 30, u"Hg", -1, ComposeScreenColor(0x60, 0x30, 0x90), h,
                                 ComposeScreenColor(0x20, 0x80, 0x10), 1);
            FlushPendingDraws();
            SelectBlendMode(DX_BLEND_NONE, 255);
            GraphicsSystemState.ReverseSubtractCapable = kept;
            DeleteHandle(h);
        };
    };
    CompareTable({
        {"subtracted text", text(DX_FONTTYPE_NORMAL, 255), 1, 0},
        {"subtracted edged text at half strength", text(DX_FONTTYPE_EDGE, 128), 1, 0},
        {"subtracted anti-aliased edged text", text(DX_FONTTYPE_ANTIALIASING_EDGE_8X8, 255), -1, 0},
    });
}

// The Gauss blur of a graph in place, as the screen effects blur the captured screen and the
// picture effects a picture: the blur reads past the image's edges, where every renderer repeats
// the edge rows and columns, so a uniform graph stays uniform to its last row and a ramp keeps
// its rows' colours at its bottom. Each pixel width the kernels come in, over a graph whose
// texture is taller than the image (the rows below hold no image). The devices sum float
// weights where the software renderer sums 16-bit fixed point, and the ramp's rows differ by 2
// steps: a tolerance of 2 (measured under Wine 8 over llvmpipe: 2 against software and between
// the devices, for every width). A bottom row that blurs what lies below the image comes out tens
// of steps darker (43 % on the uniform graph). A cell cut from a larger graph sees its own edge
// column past its right edge, not its neighbour's pixels (the cell at the texture's left) nor what
// a work graph rounded up to a power of two holds there (the cell further in): those made its
// last columns up to 91 steps off.
TEST_F(DeviceGraphDrawTest, AGaussBlurInPlaceKeepsTheImagesEdgeRows) {
    std::vector<DrawCase> cases;
    for (int width : {8, 16, 32}) {
        for (int left : {0, 30}) {
            cases.push_back(
                {"the cell at x " + std::to_string(left) + " of a two-coloured graph blurred " +
                     std::to_string(width) + " wide",
                 [left, width](const SceneGraphs&) {
                     const HandleValue whole = CreateDrawableGraph(100, 60, 0);
                     const HandleValue blue = CreateDrawableGraph(50, 60, 0);
                     ASSERT_TRUE(whole > 0 && blue > 0);
                     FillGraph(whole, 250, 250, 250, 255);
                     FillGraph(blue, 20, 40, 200, 255);
                     SetDrawTarget(whole);
                     PutGraph(left, 0, blue, 0);
                     SetDrawTarget(DX_TARGET_BACK_SCREEN);
                     const HandleValue cell = DeriveGraphFromRect(left, 0, 50, 60, whole);
                     ASSERT_GT(cell, 0);
                     ASSERT_EQ(
                         RunImageFilter(cell, static_cast<int>(ImageFilterMode::Gauss), width, 300),
                         0);
                     PutGraph(10, 10, cell, 0);
                     DestroyGraph(cell);
                     DestroyGraph(blue);
                     DestroyGraph(whole);
                 },
                 2, 2});
        }
        cases.push_back(
            {"a uniform 100 x 60 graph blurred " + std::to_string(width) + " wide",
             [width](const SceneGraphs&) {
                 const HandleValue g = CreateDrawableGraph(100, 60, 0);
                 ASSERT_GT(g, 0);
                 FillGraph(g, 69, 83, 157, 255);
                 ASSERT_EQ(RunImageFilter(g, static_cast<int>(ImageFilterMode::Gauss), width, 300),
                           0);
                 PutGraph(30, 30, g, 0);
                 DestroyGraph(g);
             },
             2, 2});
        cases.push_back(
            {"a screen-sized ramp blurred " + std::to_string(width) + " wide",
             [width](const SceneGraphs&) {
                 const HandleValue ramp =
                     velk_device_test::GraphOf(kScreenW, kScreenH, [](int x, int y) {
                         return 0xFF000000u | static_cast<std::uint32_t>(y * 2) << 16 |
                                static_cast<std::uint32_t>(255 - y * 2) << 8 |
                                static_cast<std::uint32_t>(x);
                     });
                 const HandleValue g = CreateDrawableGraph(kScreenW, kScreenH, 0);
                 ASSERT_TRUE(ramp > 0 && g > 0);
                 SetDrawTarget(g);
                 PutGraph(0, 0, ramp, 0);
                 SetDrawTarget(DX_TARGET_BACK_SCREEN);
                 ASSERT_EQ(RunImageFilter(g, static_cast<int>(ImageFilterMode::Gauss), width, 300),
                           0);
                 PutGraph(0, 0, g, 0);
                 DestroyGraph(g);
                 DestroyGraph(ramp);
             },
             2, 2});
    }
    CompareTable(cases);
}

// A filter run on a graph, as a scene runs it; its result must be 0.
struct FilterRun {
    std::string what;
    std::function<int(HandleValue)> run;
};

// Each filter run on a graph of many colours (a hue ramp across, fading to grey and to black
// down) drawn opaque, and on a graph with alpha drawn with its alpha over a background, as the
// cases of a table with one tolerance.
std::vector<DrawCase> FilterScenes(const std::vector<FilterRun>& filters, int tolerance) {
    std::vector<DrawCase> cases;
    for (const FilterRun& f : filters) {
        cases.push_back(
            {f.what,
             [run = f.run](const SceneGraphs&) {
                 const HandleValue colours = velk_device_test::GraphOf(96, 64, [](int x, int y) {
                     // Six hue sextants across, each 16 wide.
                     const int t = x % 16 * 16, s = x / 16;
                     const int up = t, down = 255 - t;
                     const int rgb[6][3] = {{255, up, 0},   {down, 255, 0}, {0, 255, up},
                                            {0, down, 255}, {up, 0, 255},   {255, 0, down}};
                     int c[3];
                     for (int i = 0; i < 3; ++i) {
                         // Towards grey in the top half, towards black below.
                         const int v = rgb[s][i];
                         c[i] = y < 32 ? v + (128 - v) * y / 40 : v * (95 - y) / 63;
                     }
                     return 0xFF000000u | static_cast<std::uint32_t>(c[0]) << 16 |
                            static_cast<std::uint32_t>(c[1]) << 8 |
                            static_cast<std::uint32_t>(c[2]);
                 });
                 const HandleValue g = CreateDrawableGraph(96, 64, 0);
                 ASSERT_TRUE(colours > 0 && g > 0);
                 SetDrawTarget(g);
                 PutGraph(0, 0, colours, 0);
                 SetDrawTarget(DX_TARGET_BACK_SCREEN);
                 ASSERT_EQ(run(g), 0);
                 PutGraph(20, 20, g, 0);
                 DestroyGraph(g);
                 DestroyGraph(colours);
             },
             tolerance, tolerance});
        // The filters keep each pixel's alpha or make it as their body says.
        cases.push_back({f.what + ", on a graph with alpha",
                         [run = f.run](const SceneGraphs& g) {
                             for (int y = 0; y < kScreenH; y += 32)
                                 for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
                             const HandleValue soft = velk_device_test::GraphOf(
                                 64, 48,
                                 [](int x, int y) {
                                     return velk_device_test::AlphaPatternPixel(x % 32, y % 32) ^
                                            static_cast<std::uint32_t>(y * 5) << 16;
                                 },
                                 true);
                             ASSERT_GT(soft, 0);
                             ASSERT_EQ(run(soft), 0);
                             PutGraph(30, 40, soft, 1);
                             DestroyGraph(soft);
                         },
                         tolerance, tolerance});
    }
    return cases;
}

// The colour filters the pictures and the screen effects run (hue, saturation and brightness in
// both hue modes, levels, inversion, the blur). The devices run them in their programs and round
// otherwise than the software bodies' fixed point (up to 6 steps in the hue's round trip through
// hue, saturation and lightness); a hue turned the wrong way, a saturation or a level applied
// otherwise, or an alpha lost differs by far more than that.
TEST_F(DeviceGraphDrawTest, ColourFiltersMatchTheSoftwareBodies) {
    const int hsb = static_cast<int>(ImageFilterMode::Hsb);
    const int level = static_cast<int>(ImageFilterMode::Level);
    CompareTable(FilterScenes(
        {
            {"hue turned by 60",
             [hsb](HandleValue g) { return RunImageFilter(g, hsb, 0, 60, 0, 0); }},
            {"hue turned by -120, saturation and brightness changed",
             [hsb](HandleValue g) { return RunImageFilter(g, hsb, 0, -120, 100, -60); }},
            {"hue set to 200, saturation lowered, brightness raised",
             [hsb](HandleValue g) { return RunImageFilter(g, hsb, 1, 200, -100, 50); }},
            {"grey (saturation -255)",
             [hsb](HandleValue g) { return RunImageFilter(g, hsb, 0, 0, -255, 0); }},
            {"levels 30..220 onto 10..240",
             [level](HandleValue g) { return RunImageFilter(g, level, 30, 220, 100, 10, 240); }},
            {"levels with gamma 1.5",
             [level](HandleValue g) { return RunImageFilter(g, level, 0, 255, 150, 0, 255); }},
            {"inverted",
             [](HandleValue g) {
                 return RunImageFilter(g, static_cast<int>(ImageFilterMode::Invert));
             }},
            {"blurred",
             [](HandleValue g) {
                 return RunImageFilter(g, static_cast<int>(ImageFilterMode::Gauss), 16, 500);
             }},
        },
        6));
}

// The filters' programs are shader handles the library keeps for the next filter: a program
// deleted under it (every shader handle let go) is made again by the next filter, and so is the
// program of a library that was ended and started again, so the filter still draws its picture.
TEST_F(DeviceGraphDrawTest, AFilterStillDrawsAfterItsProgramWasDeletedOrTheLibraryRestarted) {
    const auto colours = [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x * 7 + 20) << 16 |
               static_cast<std::uint32_t>(y * 5 + 40) << 8 |
               static_cast<std::uint32_t>(250 - x * y);
    };
    // Filters a graph of the colours into grey and puts it at (x, y).
    const auto grey = [colours](int x, int y) {
        const HandleValue source = velk_device_test::GraphOf(40, 30, colours);
        const HandleValue g = CreateDrawableGraph(40, 30, 0);
        ASSERT_TRUE(source > 0 && g > 0);
        SetDrawTarget(g);
        PutGraph(0, 0, source, 0);
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        ASSERT_EQ(RunImageFilter(g, static_cast<int>(ImageFilterMode::Hsb), 0, 0, -255, 0), 0);
        PutGraph(x, y, g, 0);
        DestroyGraph(g);
        DestroyGraph(source);
    };
    CompareTable({
        {"every shader handle deleted between two filters",
         [grey](const SceneGraphs&) {
             grey(10, 10);
             ASSERT_EQ(DeleteAllHandlesOfType(DX_HANDLETYPE_SHADER, nullptr), 0);
             grey(60, 10);
             grey(110, 10);
         },
         6, 2},
        {"the library ended and started again between two filters",
         [grey](const SceneGraphs&) {
             grey(10, 10);
             const int kind = GraphicsBackendKind;
             EndLibrary();
             ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
             ASSERT_EQ(StartLibrary(), 0);
             ASSERT_EQ(GraphicsBackendKind, kind);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             SelectTextureFilter(DX_TEXFILTER_POINT);
             ClearDrawTarget(nullptr);
             grey(60, 10);
         },
         6, 2},
    });
}

// The library's other filter modes, and the premultiplied forms, on every renderer (the hue's
// round trip up to 8 steps here). The modes that compare a pixel's luminance with a threshold
// (bright clip, two colours) are left out: the devices weigh the channels with 0.299, 0.587 and
// 0.114 where the software bodies take 1224, 2404 and 466 4096ths, so the few pixels within a
// fraction of a step of the threshold fall on either side of it.
TEST_F(DeviceGraphDrawTest, TheOtherFilterModesMatchTheSoftwareBodies) {
    auto mode = [](ImageFilterMode m) { return static_cast<int>(m); };
    CompareTable(FilterScenes(
        {
            {"mono",
             [&](HandleValue g) {
                 return RunImageFilter(g, mode(ImageFilterMode::Mono), 40, -90);
             }},
            {"brightness scale 40..200",
             [&](HandleValue g) {
                 return RunImageFilter(g, mode(ImageFilterMode::BrightnessScale), 40, 200);
             }},
            {"gradient map, and reversed",
             [&](HandleValue g) {
                 const HandleValue ramp = velk_device_test::GraphOf(
                     64, 1,
                     [](int x, int) {
                         return static_cast<std::uint32_t>(255 - x * 2) << 24 |
                                static_cast<std::uint32_t>(x * 4) << 16 | 0x4000u |
                                static_cast<std::uint32_t>(255 - x * 4);
                     },
                     true);
                 const int a = RunImageFilterOnRect(g, g, 0, 0, 32, 48, 0, 0,
                                                    mode(ImageFilterMode::GradientMap), ramp, 0);
                 const int b = RunImageFilterOnRect(g, g, 32, 0, 64, 48, 32, 0,
                                                    mode(ImageFilterMode::GradientMap), ramp, 1);
                 DestroyGraph(ramp);
                 return a | b;
             }},
            {"replacement",
             [&](HandleValue g) {
                 return RunImageFilter(g, mode(ImageFilterMode::Replacement), 255, 0, 0, 255, 0, 0,
                                       255, 255);
             }},
            {"premultiplied, then interpolated back",
             [&](HandleValue g) {
                 return RunImageFilter(g, mode(ImageFilterMode::PremultipliedAlpha)) |
                        RunImageFilter(g, mode(ImageFilterMode::InterpolatedAlpha));
             }},
            {"down-scaled by 2 in place",
             [&](HandleValue g) { return RunImageFilter(g, mode(ImageFilterMode::DownScale), 2); }},
            {"down-scaled by 4 into a rectangle",
             [&](HandleValue g) {
                 return RunImageFilterOnRect(g, g, 4, 4, 40, 40, 20, 10,
                                             mode(ImageFilterMode::DownScale), 4);
             }},
            // Sizes that are no multiple of the divisor: 30 x 30 by 4 makes 7 x 7 from the top
            // left 28 x 28; 61 x 45 by 8 makes 7 x 5. The devices average in floats where the
            // software body truncates its sums (2 steps apart at most, measured under Wine 8 over
            // llvmpipe, against software and between the devices), well inside the table's
            // tolerance; a block read from the wrong place, or a result size rounded up, is tens
            // of steps off on these ramps.
            {"down-scaled by 4 from a 30 x 30 rectangle into another graph",
             [&](HandleValue g) {
                 const HandleValue d = CreateDrawableGraph(40, 40, 0);
                 if (d <= 0) return -1;
                 FillGraph(d, 10, 200, 30, 255);
                 const int result = RunImageFilterOnRect(g, d, 3, 5, 33, 35, 6, 9,
                                                         mode(ImageFilterMode::DownScale), 4);
                 SetDrawTarget(g);
                 PutGraph(50, 0, d, 0);
                 SetDrawTarget(DX_TARGET_BACK_SCREEN);
                 DestroyGraph(d);
                 return result;
             }},
            {"down-scaled by 8 from 61 x 45 in place",
             [&](HandleValue g) {
                 return RunImageFilterOnRect(g, g, 1, 2, 62, 47, 1, 2,
                                             mode(ImageFilterMode::DownScale), 8);
             }},
            {"premultiplied hue",
             [](HandleValue g) { return RunImageFilter(g, 23, 0, 90, 50, 20); }},
            {"premultiplied levels",
             [](HandleValue g) { return RunImageFilter(g, 25, 20, 230, 120, 0, 255); }},
            {"premultiplied inversion", [](HandleValue g) { return RunImageFilter(g, 24); }},
            {"premultiplied brightness scale",
             [](HandleValue g) { return RunImageFilter(g, 22, 40, 200); }},
            {"premultiplied replacement",
             [](HandleValue g) { return RunImageFilter(g, 28, 255, 0, 0, 255, 0, 255, 0, 255); }},
        },
        8));
}

// The YUV conversion of a luma graph (luma in blue) with a chroma graph (U in blue, V in green) in
// every chroma layout the software body converts, over the whole graph, over a rectangle within
// it, and in the alpha form (the colour picture in the left half of both graphs, the alpha
// picture in the right). Each chroma sample differs from its neighbours by tens of steps in U and
// V, so a pixel that takes its neighbour's sample is far off; the devices compute in floats and
// round once where the software body truncates its fixed point (1 step, measured under Wine 8
// over llvmpipe), so the tolerance is 2; the alpha form's picture is drawn with its alpha over a
// background, whose blending rounds otherwise on the devices (2 steps more at most, measured: 3 in
// all). The layouts the software body does not convert (a quarter height, a quarter width with a
// halved or quartered height) leave the destination (filled blue beforehand) as it was on every
// renderer.
TEST_F(DeviceGraphDrawTest, YuvConversionsMatchTheSoftwareBodyInEveryChromaLayout) {
    constexpr int kW = 64, kH = 48;
    const auto luma = [](int width, int height) {
        return velk_device_test::GraphOf(width, height, [](int x, int y) {
            const std::uint32_t l = static_cast<std::uint32_t>(40 + (x * 3 + y * 4) % 180);
            // Red and green hold something else: only blue is the luma.
            return 0xFF000000u | (255 - l) << 16 | (l / 2) << 8 | l;
        });
    };
    const auto chroma = [](int width, int height) {
        return velk_device_test::GraphOf(width, height, [](int x, int y) {
            const std::uint32_t u = static_cast<std::uint32_t>(30 + (x * 37 + y * 11) % 200);
            const std::uint32_t v = static_cast<std::uint32_t>(30 + (x * 13 + y * 41) % 200);
            return 0xFF000000u | 0x550000u | v << 8 | u;
        });
    };
    const int form = static_cast<int>(ImageFilterMode::YuvToRgbUv);
    struct Layout {
        const char* what;
        int w, h, uw, uh;
    };
    // The odd picture's chroma graph is its half rounded down: its last column and row have no
    // whole block and take the samples of the blocks before them.
    const Layout layouts[] = {
        {"one sample a pixel", kW, kH, kW, kH},
        {"one sample a 2 x 2 block", kW, kH, kW / 2, kH / 2},
        {"one sample a pair across", kW, kH, kW / 2, kH},
        {"one sample a pair down", kW, kH, kW, kH / 2},
        {"one sample four across", kW, kH, kW / 4, kH},
        {"one sample four down", kW, kH, kW, kH / 4},
        {"one sample a 4 x 4 block", kW, kH, kW / 4, kH / 4},
        {"one sample a 2 x 4 block", kW, kH, kW / 2, kH / 4},
        {"an odd picture, one sample a 2 x 2 block", kW - 1, kH - 1, kW / 2 - 1, kH / 2 - 1}};
    std::vector<DrawCase> cases;
    for (const Layout& l : layouts) {
        cases.push_back({std::string(l.what) + ", the whole graph",
                         [&, l](const SceneGraphs&) {
                             const HandleValue y = luma(l.w, l.h), uv = chroma(l.uw, l.uh);
                             const HandleValue d = CreateDrawableGraph(l.w, l.h, 0);
                             ASSERT_TRUE(y > 0 && uv > 0 && d > 0);
                             FillGraph(d, 40, 90, 160, 255);
                             ASSERT_EQ(RunImageFilterToGraph(y, d, form, uv), 0);
                             PutGraph(10, 10, d, 0);
                             DestroyGraph(d);
                             DestroyGraph(uv);
                             DestroyGraph(y);
                         },
                         2, 2});
        cases.push_back({std::string(l.what) + ", a rectangle within the graph",
                         [&, l](const SceneGraphs&) {
                             const HandleValue y = luma(l.w, l.h), uv = chroma(l.uw, l.uh);
                             const HandleValue d = CreateDrawableGraph(l.w, l.h, 0);
                             ASSERT_TRUE(y > 0 && uv > 0 && d > 0);
                             FillGraph(d, 40, 90, 160, 255);
                             ASSERT_EQ(RunImageFilterOnRect(y, d, 12, 8, 44, 40, 4, 2, form, uv),
                                       0);
                             PutGraph(10, 10, d, 0);
                             DestroyGraph(d);
                             DestroyGraph(uv);
                             DestroyGraph(y);
                         },
                         2, 2});
    }
    cases.push_back(
        {"the alpha form, one sample a 2 x 2 block, over a background",
         [&](const SceneGraphs& g) {
             for (int y = 0; y < kScreenH; y += 32)
                 for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
             const HandleValue y = luma(kW * 2, kH), uv = chroma(kW, kH / 2);
             // A graph with alpha (the software renderer draws into none with alpha).
             const HandleValue d = velk_device_test::GraphOf(
                 kW, kH, [](int, int) { return 0u; }, true);
             ASSERT_TRUE(y > 0 && uv > 0 && d > 0);
             ASSERT_EQ(RunImageFilterOnRect(y, d, 0, 0, kW, kH, 0, 0,
                                            static_cast<int>(ImageFilterMode::YuvToRgbUvAlpha), uv),
                       0);
             PutGraph(10, 10, d, 1);
             DestroyGraph(d);
             DestroyGraph(uv);
             DestroyGraph(y);
         },
         3, 3});
    CompareTable(cases);
}

// The blur and the down-scaling on graphs of one pixel across, one pixel down, a single pixel and
// odd sizes, at every kernel width (5 blurs as 8, 12 as 16, 100 as 32): the edges repeat their
// last column and row on every renderer, and a reduction drops the columns and rows left over
// beyond its last block. The devices blur and average in floats (the blur's tolerance as in
// the colour filters' table; measured under Wine 8 over llvmpipe: 2 steps at most).
TEST_F(DeviceGraphDrawTest, BlurAndDownScaleMatchOnThinAndOddGraphs) {
    struct SizedFilter {
        std::string what;
        int w, h;
        std::function<int(HandleValue)> run;
    };
    const int gauss = static_cast<int>(ImageFilterMode::Gauss);
    const int down = static_cast<int>(ImageFilterMode::DownScale);
    const SizedFilter filters[] = {
        {"blur of a graph one pixel wide", 1, 40,
         [=](HandleValue g) { return RunImageFilter(g, gauss, 8, 400); }},
        {"blur of a graph one pixel tall", 40, 1,
         [=](HandleValue g) { return RunImageFilter(g, gauss, 12, 900); }},
        {"blur of a single pixel", 1, 1,
         [=](HandleValue g) { return RunImageFilter(g, gauss, 100, 2000); }},
        {"blur of an odd size, width 5", 13, 7,
         [=](HandleValue g) { return RunImageFilter(g, gauss, 5, 300); }},
        {"blur of an odd size, width 100", 37, 29,
         [=](HandleValue g) { return RunImageFilter(g, gauss, 100, 3000); }},
        {"down-scale by 2 of an odd size", 37, 29,
         [=](HandleValue g) { return RunImageFilter(g, down, 2); }},
        {"down-scale by 4 of a graph one block tall", 37, 4,
         [=](HandleValue g) { return RunImageFilter(g, down, 4); }},
    };
    std::vector<DrawCase> cases;
    for (const SizedFilter& f : filters)
        cases.push_back({f.what,
                         [f](const SceneGraphs&) {
                             const HandleValue g = velk_device_test::GraphOf(
                                 f.w, f.h,
                                 [](int x, int y) {
                                     return static_cast<std::uint32_t>(255 - x * 3) << 24 |
                                            static_cast<std::uint32_t>(x * 37 % 256) << 16 |
                                            static_cast<std::uint32_t>(y * 53 % 256) << 8 |
                                            static_cast<std::uint32_t>((x * 11 + y * 29 + 40) %
                                                                       256);
                                 },
                                 true);
                             ASSERT_GT(g, 0);
                             ASSERT_EQ(f.run(g), 0);
                             PutGraph(10, 10, g, 0);
                             FlushPendingDraws();
                             DestroyGraph(g);
                         },
                         6, 6});
    CompareTable(cases);
}

// The resampling filters, which only the programmable devices run (without shaders the
// destination is left as it was, as in the software renderer): a graph of odd size resampled
// bicubic and Lanczos onto a larger and onto a smaller graph, read back, alike on Direct3D 9 and
// Direct3D 11 within the rounding of their float sums (measured under Wine 8: 1 step at most).
TEST_F(DeviceGraphDrawTest, ResamplingFiltersDrawAlikeOnBothDevices) {
    struct Run {
        int mode, w, h;
    };
    const int bicubic = static_cast<int>(ImageFilterMode::Bicubic);
    const int lanczos = static_cast<int>(ImageFilterMode::Lanczos3);
    const Run runs[] = {
        {bicubic, 100, 75}, {bicubic, 23, 17}, {lanczos, 100, 75}, {lanczos, 23, 17}};
    std::vector<std::vector<Pixels>> shown;  // per device, per run
    for (const Renderer& r : kDevices) {
        if (!r.shaders) continue;
        SCOPED_TRACE(r.name);
        StartRenderer(r);
        ASSERT_FALSE(HasFatalFailure()) << Log();
        shown.emplace_back();
        const HandleValue source = velk_device_test::GraphOf(40, 30, [](int x, int y) {
            return 0xFF000000u | static_cast<std::uint32_t>(x * 6) << 16 |
                   static_cast<std::uint32_t>((x * 7 + y * 13) % 256) << 8 |
                   static_cast<std::uint32_t>(y * 8);
        });
        ASSERT_GT(source, 0);
        for (const Run& run : runs) {
            const HandleValue destination = CreateDrawableGraph(run.w, run.h, 0);
            ASSERT_GT(destination, 0);
            FillGraph(destination, 20, 40, 60, 255);
            ASSERT_EQ(RunImageFilterToGraph(source, destination, run.mode, run.w, run.h), 0);
            BASEIMAGE image{};
            ASSERT_EQ(ReadGraphRectToBaseImage(destination, &image, nullptr), 0);
            Pixels pixels;
            for (int y = 0; y < run.h; ++y)
                for (int x = 0; x < run.w; ++x)
                    pixels.push_back(ReadBaseImagePixelArgb(&image, x, y) & 0xFFFFFF);
            DisposeBaseImage(&image);
            // Resampled: the filled colour is gone from every pixel.
            EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0x14283Cu), 0);
            shown.back().push_back(std::move(pixels));
            DestroyGraph(destination);
        }
        DestroyGraph(source);
        EndRenderer(r);
    }
    ASSERT_EQ(shown.size(), 2u);
    for (std::size_t i = 0; i < std::size(runs); ++i) {
        const std::string what = std::string(runs[i].mode == bicubic ? "bicubic" : "Lanczos") +
                                 " onto " + std::to_string(runs[i].w) + " x " +
                                 std::to_string(runs[i].h);
        const int largest = velk_device_test::CompareImages(
            shown[0][i], shown[1][i], 1, what + ", Direct3D 9 against 11", runs[i].w);
        std::printf("%s: Direct3D 9 against 11, largest difference %d\n", what.c_str(), largest);
    }
}

// The filters that compare a pixel's luminance with a threshold, on colours whose luminance lies
// far from it (so the devices' float weights and the software's fixed point agree on each side):
// bright clip with and without its fill, in both comparisons and the premultiplied form, run into
// another graph whose pixels the clipped ones must keep; and the two-colour map.
TEST_F(DeviceGraphDrawTest, ThresholdFiltersMatchTheSoftwareBodiesAwayFromTheThreshold) {
    auto mode = [](ImageFilterMode m) { return static_cast<int>(m); };
    // Luminance 0, 50, 44, 90, 147, 213 and 255 against a threshold of 128, and a half
    // transparent grey of 112 that the premultiplied form reads as 223.
    static const std::uint32_t kColours[8] = {0xFF000000u, 0xFF283C14u, 0xFF1414E6u, 0xFFE61E1Eu,
                                              0xFF1EE61Eu, 0xFFFAC8B4u, 0xFFFFFFFFu, 0x80707070u};
    struct Run {
        std::string what;
        std::function<int(HandleValue, HandleValue)> run;
    };
    const Run runs[] = {
        {"bright clip, greater, no fill",
         [&](HandleValue s, HandleValue d) {
             return RunImageFilterToGraph(s, d, mode(ImageFilterMode::BrightClip), 5, 128, 0, 0, 0);
         }},
        {"bright clip, less, no fill",
         [&](HandleValue s, HandleValue d) {
             return RunImageFilterToGraph(s, d, mode(ImageFilterMode::BrightClip), 2, 128, 0, 0, 0);
         }},
        {"bright clip in place, no fill, after another filter in place",
         [&](HandleValue s, HandleValue d) {
             if (RunImageFilter(d, mode(ImageFilterMode::Invert)) != 0) return -1;
             SetDrawTarget(d);
             PutGraph(0, 0, s, 0);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             return RunImageFilter(d, mode(ImageFilterMode::BrightClip), 5, 128, 0, 0, 0);
         }},
        {"bright clip, greater, filled",
         [&](HandleValue s, HandleValue d) {
             return RunImageFilterToGraph(s, d, mode(ImageFilterMode::BrightClip), 5, 128, 1,
                                          static_cast<int>(ComposeScreenColor(40, 200, 90)), 255);
         }},
        {"bright clip, less, filled with half alpha, premultiplied",
         [&](HandleValue s, HandleValue d) {
             return RunImageFilterToGraph(s, d, 21, 2, 128, 1,
                                          static_cast<int>(ComposeScreenColor(250, 60, 10)), 128);
         }},
        {"two colours",
         [&](HandleValue s, HandleValue d) {
             return RunImageFilterToGraph(s, d, mode(ImageFilterMode::TwoColor), 128,
                                          static_cast<int>(ComposeScreenColor(10, 20, 200)), 255,
                                          static_cast<int>(ComposeScreenColor(240, 220, 30)), 255);
         }},
    };
    std::vector<DrawCase> cases;
    for (const Run& r : runs) {
        cases.push_back(
            {r.what,
             [run = r.run](const SceneGraphs&) {
                 const HandleValue source = velk_device_test::GraphOf(
                     64, 48, [](int x, int y) { return kColours[(x / 8 + y / 8) % 8]; }, true);
                 const HandleValue under = velk_device_test::GraphOf(64, 48, [](int x, int y) {
                     return 0xFF000000u | static_cast<std::uint32_t>(x * 4) << 16 |
                            static_cast<std::uint32_t>(y * 5) << 8 | 0x60u;
                 });
                 const HandleValue target = CreateDrawableGraph(64, 48, 0);
                 ASSERT_TRUE(source > 0 && under > 0 && target > 0);
                 SetDrawTarget(target);
                 PutGraph(0, 0, under, 0);
                 SetDrawTarget(DX_TARGET_BACK_SCREEN);
                 ASSERT_EQ(run(source, target), 0);
                 PutGraph(10, 10, target, 0);
                 DestroyGraph(target);
                 DestroyGraph(under);
                 DestroyGraph(source);
             },
             2, 2});
    }
    CompareTable(cases);
}

// Graphs filled from a file keep where their pixels came from, and a device made again after a
// loss fills them again by itself: the cells of a divided image, the whole image, the same file
// mirrored at its load (read again, not taken from the unmirrored read before it), a graph derived
// from a part of another, and graphs filled from images in memory (opaque, with alpha, cut into
// textures, keyed). Drawn unscaled and unblended after the rebuild they show exactly the software
// renderer's pixels, where the rebuild changes nothing; a graph left empty shows black.
TEST_F(DeviceGraphDrawTest, GraphsFromFilesAndImagesComeBackAfterADeviceRebuild) {
    CompareTable({{"every kind of graph source, after the device was made again",
                   [](const SceneGraphs& g) {
                       BASEIMAGE image{};
                       ASSERT_EQ(NewBaseImageXrgb8(32, 32, &image), 0);
                       for (int y = 0; y < 32; ++y)
                           for (int x = 0; x < 32; ++x) {
                               const std::uint32_t p = velk_device_test::PatternPixel(x, y);
                               std::memcpy(static_cast<std::uint8_t*>(image.Pixels) +
                                               y * image.Pitch + x * 4,
                                           &p, 4);
                           }
                       ASSERT_EQ(WriteBaseImagePngFile(u"rebuild-pattern.png", &image, 1), 0);
                       DisposeBaseImage(&image);
                       HandleValue cells[4];
                       ASSERT_EQ(LoadDivGraphFromImageFileWide(u"rebuild-pattern.png", 4, 2, 2, 16,
                                                               16, cells, 1, 0),
                                 0);
                       const HandleValue whole =
                           LoadGraphFromImageFileWide(u"rebuild-pattern.png", 1, 0, 0);
                       const HandleValue mirrored =
                           LoadGraphFromImageFileWide(u"rebuild-pattern.png", 1, 1, 0);
                       const HandleValue derived = DeriveGraphFromRect(4, 4, 20, 20, g.opaque);
                       ASSERT_GT(whole, 0);
                       ASSERT_GT(mirrored, 0);
                       ASSERT_GT(derived, 0);
                       ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
                       for (int i = 0; i < 4; ++i) PutGraph(10 + 20 * i, 10, cells[i], 0);
                       PutGraph(10, 40, whole, 0);
                       PutGraph(50, 40, mirrored, 0);
                       PutGraph(90, 40, derived, 0);
                       PutGraph(10, 80, g.opaque, 0);
                       PutGraph(50, 80, g.alpha, 0);
                       PutGraph(90, 80, g.pieces, 0);
                       PutGraph(130, 80, g.keyed, 1);
                       for (const HandleValue graph :
                            {cells[0], cells[1], cells[2], cells[3], whole, mirrored, derived})
                           DestroyGraph(graph);
                       std::remove("rebuild-pattern.png");
                   },
                   0, 0}});
}

// The levels filter keeps its gamma table in a graph of its own on the devices; a device lost
// and made again must not leave a later levels filter reading a table
// from before, or no table at all.
TEST_F(DeviceGraphDrawTest, LevelsAfterADeviceRebuildUseTheirGammaTableAgain) {
    auto level = [](int grey, int x) {
        const HandleValue g = CreateDrawableGraph(32, 32, 0);
        ASSERT_GT(g, 0);
        ASSERT_EQ(FillGraph(g, grey, grey, grey, 255), 0);
        ASSERT_EQ(RunImageFilter(g, static_cast<int>(ImageFilterMode::Level), 0, 255, 150, 0, 255),
                  0);
        if (x >= 0) PutGraph(x, 10, g, 0);
        DestroyGraph(g);
    };
    CompareTable({{"levels, the device made again, levels twice",
                   [&](const SceneGraphs&) {
                       level(100, -1);
                       // However often the device is lost, the live graphs stay as many: each
                       // loss lets the old table go before the next levels filter makes one.
                       int graphs = -1;
                       for (int loss = 0; loss < 3; ++loss) {
                           ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
                           level(100, loss == 2 ? 40 : -1);
                           if (loss > 0) {
                               EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_GRAPH].count, graphs);
                           }
                           graphs = HandleTypeTable[DX_HANDLETYPE_GRAPH].count;
                       }
                       level(200, 80);
                   },
                   2, 2}});
}

// A movie held on one frame while the device is lost and made again: its texture comes back
// empty, and the frame on show is put into it again, on every renderer, at the frame it held (the
// first frame differs in every block, so a movie that restarted or showed nothing is seen).
TEST_F(DeviceGraphDrawTest, AHeldMovieFrameIsShownAgainAfterADeviceRebuild) {
    velk::movie::MovieSpec spec;
    spec.width = spec.pictureWidth = 32;
    spec.height = spec.pictureHeight = 32;
    spec.frames = 8;
    velk_test::WriteBytes(Path("held.ogv"), velk::movie::WriteTheoraMovie(spec));
    const std::u16string name = velk_graph_test::Wide(Path("held.ogv"));
    const auto scene = [name](bool lose) {
        return [name, lose](const SceneGraphs&) {
            const HandleValue movie = LoadGraphFromImageFileWide(name.c_str(), 1, 0, 0);
            ASSERT_GE(movie, 0);
            ASSERT_EQ(SeekGraphMovie(movie, 5 * 1000 / 30 + 1), 0);
            PutGraph(10, 20, movie, 0);
            if (lose) {
                ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
                ClearDrawTarget(nullptr);
                PutGraph(60, 20, movie, 0);
            }
            DeleteHandle(movie);
        };
    };
    CompareTable({{"a movie frame", scene(false), 2, 2},
                  {"the same movie frame after a rebuild", scene(true), 2, 2}});
}

// The main window's client area as the desktop shows it (0x00RRGGBB, row by row), read from the
// screen's device context: what the player sees, after the system composed the window.
std::vector<std::uint32_t> ReadWindowFromDesktop(int* width, int* height) {
    std::vector<std::uint32_t> pixels;
    HWND window = QueryMainWindow();
    RECT client{};
    POINT origin{0, 0};
    if (window == nullptr || !SystemApi.GetClientRect(window, &client) ||
        !SystemApi.ClientToScreen(window, &origin))
        return pixels;
    *width = client.right - client.left;
    *height = client.bottom - client.top;
    if (*width <= 0 || *height <= 0) return pixels;
    HDC screen = SystemApi.GetDC(nullptr);
    HDC memory = SystemApi.CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = *width;
    info.bmiHeader.biHeight = -*height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = 0;  // BI_RGB
    void* bits = nullptr;
    HBITMAP bitmap = SystemApi.CreateDIBSection(memory, &info, 0, &bits, nullptr, 0);
    if (bitmap != nullptr && bits != nullptr) {
        HGDIOBJ old = SystemApi.SelectObject(memory, bitmap);
        using BitBltFunction = BOOL (*)(HDC, int, int, int, int, HDC, int, int, DWORD);
        reinterpret_cast<BitBltFunction>(SystemApi.BitBlt)(memory, 0, 0, *width, *height, screen,
                                                           origin.x, origin.y, 0x00CC0020);
        pixels.resize(static_cast<std::size_t>(*width) * *height);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<const std::uint32_t*>(bits)[i] & 0xFFFFFF;
        SystemApi.SelectObject(memory, old);
    }
    if (bitmap != nullptr) SystemApi.DeleteObject(bitmap);
    SystemApi.DeleteDC(memory);
    SystemApi.ReleaseDC(nullptr, screen);
    return pixels;
}

// The screen of the window-scale cases: blocks of 8 x 8 pixels, each a colour of its own.
std::uint32_t BlockColour(int x, int y) {
    const std::uint32_t bx = static_cast<std::uint32_t>(x / 8),
                        by = static_cast<std::uint32_t>(y / 8);
    return (bx * 12 + 10) << 16 | (by * 16 + 10) << 8 | ((bx + by) * 5 + 40);
}

// The window scale on every renderer, set before the library starts and after it, read back from
// the desktop as the player sees the window: the client area is the screen's size times the
// scale, and every pixel shows the block of the screen under it (pixel (x, y) of the client
// comes from (x / scale, y / scale) of the screen; at 1.5 the blocks' edges fall on whole client
// pixels, 12 for 8, so a stretch that maps pixel centres picks the same block there).
// Sharp (the nearest-pixel filter 1, as the player sets it unless the game asks for smoothing)
// every pixel is compared exactly, the blocks' edges included: a pixel taken from a neighbour,
// or a smoothed one, is wrong. With the smooth filter (0) the devices stretch bilinearly, so
// only the blocks' insides are compared, a pixel of the scaled size away from their edges, where
// a bilinear stretch mixes two blocks; there the colour must still be exact (tolerance 0), since
// every sample inside a block mixes texels of one colour. And a device enlarging the screen with
// the smooth filter must show mixed colours on the blocks' edges: the setting reaches the
// pixels. Any other filter value smooths on Direct3D 9 and is sharp on Direct3D 11. The software
// renderer doubles the pixels sharply with every filter (the system's stretch of its bitmap
// takes the nearest pixel).
void ExpectTheWindowScaleStretchesTheScreen(const Renderer& r, int filter,
                                            std::vector<double> scales = {1.0, 2.0, 1.5}) {
    const bool sharp = r.kind == DX_GRAPHICS_BACKEND_SOFTWARE || filter == 1 ||
                       (r.kind == DX_GRAPHICS_BACKEND_D3D11 && filter != 0);
    for (double scale : scales) {
        for (bool beforeStart : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + ", scale " + std::to_string(scale) +
                         (beforeStart ? ", set before the start" : ", set after the start") +
                         ", filter " + std::to_string(filter) +
                         (sharp ? " (nearest pixel)" : " (smooth)"));
            SetFullScreenScalingFilter(filter, 0);
            if (beforeStart) SetWindowScaleFactors(scale, scale);
            StartRenderer(r);
            if (::testing::Test::HasFatalFailure()) return;
            if (!beforeStart) SetWindowScaleFactors(scale, scale);
            const HandleValue blocks = velk_device_test::GraphOf(
                kScreenW, kScreenH, [](int x, int y) { return 0xFF000000u | BlockColour(x, y); });
            ASSERT_GT(blocks, 0);
            PutGraph(0, 0, blocks, 0);
            const int wantW = static_cast<int>(kScreenW * scale);
            const int wantH = static_cast<int>(kScreenH * scale);
            const bool smoothed = !sharp && r.kind != DX_GRAPHICS_BACKEND_SOFTWARE && scale > 1.0;
            // The system shows the frame a little after the present: the desktop is read
            // again until the frame is there, for at most 20 seconds.
            std::vector<std::uint32_t> shown;
            int width = 0, height = 0, wrong = 0, mixed = 0;
            for (int attempt = 0; attempt < 200; ++attempt) {
                FlipScreen();
                PumpMessages();
                shown = ReadWindowFromDesktop(&width, &height);
                wrong = mixed = 0;
                const int margin = sharp ? 0 : static_cast<int>(std::ceil(scale)) + 1;
                const auto block = [scale](int at) {
                    return static_cast<int>(std::max(at, 0) / scale) / 8;
                };
                for (int y = 0; y < height && width == wantW && height == wantH; ++y)
                    for (int x = 0; x < width; ++x) {
                        const std::uint32_t pixel = shown[static_cast<std::size_t>(y) * width + x];
                        const int sx = static_cast<int>(x / scale);
                        const int sy = static_cast<int>(y / scale);
                        if (block(x - margin) != block(x + margin) ||
                            block(y - margin) != block(y + margin)) {
                            // A colour of none of the blocks around: two blocks mixed.
                            bool ofABlock = false;
                            for (int dy = -1; dy <= 1; ++dy)
                                for (int dx = -1; dx <= 1; ++dx)
                                    ofABlock =
                                        ofABlock ||
                                        pixel == BlockColour(std::clamp(sx + dx, 0, kScreenW - 1),
                                                             std::clamp(sy + dy, 0, kScreenH - 1));
                            mixed += !ofABlock;
                            continue;
                        }
                        wrong += pixel != BlockColour(sx, sy);
                    }
                if (width == wantW && height == wantH && wrong == 0 && (!smoothed || mixed > 0))
                    break;
                SystemApi.Sleep(100);
            }
            EXPECT_EQ(width, wantW);
            EXPECT_EQ(height, wantH);
            EXPECT_EQ(wrong, 0);
            if (smoothed) {
                EXPECT_GT(mixed, 0) << "the smooth filter left the blocks' edges sharp";
            }
            if (wrong != 0 && !shown.empty())
                std::printf("corner pixels: %06x %06x, bottom right %06x, want %06x\n", shown[0],
                            shown[static_cast<std::size_t>(width) - 1], shown.back(),
                            BlockColour(kScreenW - 1, kScreenH - 1));
            EndRenderer(r);
            SetWindowScaleFactors(1.0, 1.0);
            SetFullScreenScalingFilter(0, 0);
        }
    }
}

// The renderers whose window scale is read back from the desktop: Direct3D 9 stretches the
// screen itself as Direct3D 11 does (by the scaling filter, into a swap chain of the shown size),
// so its fixed-function variant, which presents the same way, is not repeated.
const Renderer kWindowScaleRenderers[] = {kSoftware, kDevices[0], kDevices[2]};

TEST_F(DeviceGraphDrawTest, TheWindowScaleStretchesTheScreenOverTheWindowOnEveryRenderer) {
    for (const Renderer& r : kWindowScaleRenderers) {
        ExpectTheWindowScaleStretchesTheScreen(r, 0);
        if (HasFatalFailure()) return;
    }
}

TEST_F(DeviceGraphDrawTest, TheNearestPixelFilterShowsTheScreenSharplyOnEveryRenderer) {
    for (const Renderer& r : kWindowScaleRenderers) {
        ExpectTheWindowScaleStretchesTheScreen(r, 1);
        if (HasFatalFailure()) return;
    }
}

// A filter value other than 0 and 1: Direct3D 9 smooths the enlarged screen (only 1 is sharp
// there, in a window as in full screen), Direct3D 11 shows it sharply (only 0 smooths there).
TEST_F(DeviceGraphDrawTest, FilterTwoSmoothsOnDirect3D9AndIsSharpOnDirect3D11) {
    for (const Renderer& r : {kDevices[0], kDevices[2]}) {
        ExpectTheWindowScaleStretchesTheScreen(r, 2, {2.0});
        if (HasFatalFailure()) return;
    }
}

// The screen of the nearest-pixel cases: every pixel a colour of its own (red the column, green
// the row), so a pixel shown from any other screen pixel is seen.
std::uint32_t UniqueColour(int x, int y) {
    return static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y) << 8 |
           static_cast<std::uint32_t>((x * 7 + y * 3) & 0xFF);
}

// With the nearest-pixel filter every renderer shows, at window pixel d, screen pixel
// floor((d + 0.5) x screen size / shown size) (the screen pixel under the window pixel's centre)
// in both directions: tolerance 0, so the renderers are alike pixel for pixel. At 1.5, 1.25 and
// 2.5 the centres of every third, fifth and fifth window row and column fall exactly on a screen
// pixel's edge, where a device's rounding of its texture coordinates could pick either side
// (before, the renderers differed pairwise on 4,636 to 23,210 of the 43,200 pixels at 1.5), and
// where the system's own stretch of a bitmap follows rules of its own (Wine's takes
// floor(d x screen size / shown size) at 1.5 and yet another pixel at 1.25); at 2 and 3 no centre
// does. The scale is set after the start, one start of each renderer.
TEST_F(DeviceGraphDrawTest, EveryRendererTakesTheSameScreenPixelForEachWindowPixel) {
    for (const Renderer& r : kWindowScaleRenderers) {
        SetFullScreenScalingFilter(1, 0);
        StartRenderer(r);
        if (HasFatalFailure()) return;
        const HandleValue unique = velk_device_test::GraphOf(
            kScreenW, kScreenH, [](int x, int y) { return 0xFF000000u | UniqueColour(x, y); });
        ASSERT_GT(unique, 0);
        for (double scale : {1.5, 1.25, 2.5, 2.0, 3.0}) {
            SCOPED_TRACE(std::string(r.name) + ", scale " + std::to_string(scale));
            SetWindowScaleFactors(scale, scale);
            PutGraph(0, 0, unique, 0);
            const int wantW = static_cast<int>(kScreenW * scale);
            const int wantH = static_cast<int>(kScreenH * scale);
            std::vector<std::uint32_t> want(static_cast<std::size_t>(wantW) * wantH);
            for (int y = 0; y < wantH; ++y)
                for (int x = 0; x < wantW; ++x)
                    want[static_cast<std::size_t>(y) * wantW + x] = UniqueColour(
                        (2 * x + 1) * kScreenW / (2 * wantW), (2 * y + 1) * kScreenH / (2 * wantH));
            // The system shows the frame a little after the present: the desktop is read again
            // until the frame is there, for at most 20 seconds.
            std::vector<std::uint32_t> shown;
            int width = 0, height = 0;
            for (int attempt = 0; attempt < 200; ++attempt) {
                FlipScreen();
                PumpMessages();
                shown = ReadWindowFromDesktop(&width, &height);
                if (width == wantW && height == wantH && shown == want) break;
                SystemApi.Sleep(100);
            }
            ASSERT_EQ(width, wantW);
            ASSERT_EQ(height, wantH);
            // The window columns and rows that took another screen column (red) or row (green)
            // than the rule's, from the first row and column.
            int wrongColumns = 0, wrongRows = 0;
            for (int x = 0; x < wantW; ++x) wrongColumns += (shown[x] ^ want[x]) >> 16 != 0;
            for (int y = 0; y < wantH; ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * wantW;
                wrongRows += ((shown[at] ^ want[at]) >> 8 & 0xFF) != 0;
            }
            velk_device_test::CompareImages(want, shown, 0, r.name, wantW);
            std::printf("%s at %.2f: %d of %d columns and %d of %d rows off the rule\n", r.name,
                        scale, wrongColumns, wantW, wrongRows, wantH);
        }
        SetWindowScaleFactors(1.0, 1.0);
        EndRenderer(r);
        SetFullScreenScalingFilter(0, 0);
    }
}

// Full screen at the desktop's own mode with the 320 x 240 screen, read back from the desktop as
// the player sees it: every renderer stretches the whole screen into the presentation rectangle
// (the desktop's middle at the screen's proportions; Xvfb's 1024 x 768 desktop is 4 : 3, so all
// of it), where the mouse is mapped, and shows black around it. The emulation asks for the
// nearest-pixel filter, so shown pixel d is screen pixel floor((d + 0.5) x 320 / shown width)
// (and so for the rows); at 3.2 times no centre falls on an edge. Every screen pixel has a colour
// of its own and the tolerance is 0: the three renderers show the same frame pixel for pixel.
// The software renderer put the screen at 640 x 480 in the desktop's corner.
std::uint32_t EmulatedScreenColour(int x, int y) {
    return static_cast<std::uint32_t>(x & 0xFF) << 16 | static_cast<std::uint32_t>(y) << 8 |
           static_cast<std::uint32_t>((x >> 8) << 7 | ((x * 3 + y * 5) & 0x7F));
}

TEST_F(DeviceGraphDrawTest, TheFullScreen320x240ScreenFillsThePresentationRectOnEveryRenderer) {
    for (const Renderer& r : kWindowScaleRenderers) {
        SCOPED_TRACE(r.name);
        StoreWindowModeFlag(0);
        ASSERT_EQ(SetScreen320x240Emulation(1), 0);
        StartRenderer(r);
        if (HasFatalFailure()) return;
        ASSERT_EQ(IsWindowedMode(), 0);
        ASSERT_EQ(GetFullScreenResolutionModeInEffect(), 0);
        int screenW = 0, screenH = 0;
        GetScreenSize(&screenW, &screenH);
        ASSERT_EQ(screenW, 320);
        ASSERT_EQ(screenH, 240);
        const HandleValue unique = velk_device_test::GraphOf(
            320, 240, [](int x, int y) { return 0xFF000000u | EmulatedScreenColour(x, y); });
        ASSERT_GT(unique, 0);
        PutGraph(0, 0, unique, 0);
        ComputeFullScreenPresentRect();
        const RECT rect = GraphicsSystemState.ScreenModeSettings.PresentRect;
        int deskW = 0, deskH = 0;
        GetDesktopMetrics(&deskW, &deskH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
        ASSERT_EQ(deskW, 1024);  // Xvfb's screen in the Wine places
        ASSERT_EQ(deskH, 768);
        ASSERT_EQ(rect.left, 0);
        ASSERT_EQ(rect.top, 0);
        ASSERT_EQ(rect.right, 1024);
        ASSERT_EQ(rect.bottom, 768);
        const int shownW = rect.right - rect.left, shownH = rect.bottom - rect.top;
        std::vector<std::uint32_t> want(static_cast<std::size_t>(deskW) * deskH, 0);
        for (int y = 0; y < shownH; ++y)
            for (int x = 0; x < shownW; ++x)
                want[static_cast<std::size_t>(y + rect.top) * deskW + x + rect.left] =
                    EmulatedScreenColour((2 * x + 1) * 320 / (2 * shownW),
                                         (2 * y + 1) * 240 / (2 * shownH));
        // The system shows the frame a little after the present: the desktop is read again
        // until the frame is there, for at most 20 seconds.
        std::vector<std::uint32_t> shown;
        int width = 0, height = 0;
        for (int attempt = 0; attempt < 200; ++attempt) {
            FlipScreen();
            PumpMessages();
            shown = ReadWindowFromDesktop(&width, &height);
            if (width == deskW && height == deskH && shown == want) break;
            SystemApi.Sleep(100);
        }
        ASSERT_EQ(width, deskW);
        ASSERT_EQ(height, deskH);
        velk_device_test::CompareImages(want, shown, 0, r.name, deskW);
        // The mouse is mapped through the same rectangle: the desktop's centre is the screen's.
        int sx = -1, sy = -1;
        WindowPointToScreenPoint(deskW / 2, deskH / 2, &sx, &sy);
        EXPECT_EQ(sx, 160);
        EXPECT_EQ(sy, 120);
        EndRenderer(r);  // the next start is in a window again, without the emulation
    }
}

// A screenshot (the player's screenshot key, a script saving the screen as an image, a picture of
// the screen) copies the back screen into a drawable graph: on every renderer and at every window
// scale it holds the game's screen pixel for pixel, drawn before the frame is shown and after it,
// not the enlarged window's pixels.
TEST_F(DeviceGraphDrawTest, AScreenshotHoldsTheScreenAtEveryWindowScale) {
    const Renderer renderers[] = {kSoftware, kDevices[0], kDevices[1], kDevices[2]};
    for (const Renderer& r : renderers) {
        SetFullScreenScalingFilter(1, 0);
        StartRenderer(r);
        if (HasFatalFailure()) return;
        const HandleValue blocks = velk_device_test::GraphOf(
            kScreenW, kScreenH, [](int x, int y) { return 0xFF000000u | BlockColour(x, y); });
        ASSERT_GT(blocks, 0);
        for (double scale : {1.0, 2.0, 1.5}) {
            SetWindowScaleFactors(scale, scale);
            for (bool shown : {false, true}) {
                SCOPED_TRACE(std::string(r.name) + ", scale " + std::to_string(scale) +
                             (shown ? ", after the frame was shown" : ", before it is shown"));
                PutGraph(0, 0, blocks, 0);
                if (shown) FlipScreen();
                const HandleValue shot = CreateDrawableGraph(kScreenW, kScreenH, 0);
                ASSERT_GE(shot, 0);
                ASSERT_EQ(CopyDrawTargetToGraph(0, 0, kScreenW, kScreenH, shot), 0) << Log();
                BASEIMAGE image{};
                ASSERT_EQ(ReadGraphRectToBaseImage(shot, &image, nullptr), 0);
                Pixels got, want;
                for (int y = 0; y < kScreenH; ++y)
                    for (int x = 0; x < kScreenW; ++x) {
                        got.push_back(ReadBaseImagePixelArgb(&image, x, y) & 0xFFFFFF);
                        want.push_back(BlockColour(x, y));
                    }
                DisposeBaseImage(&image);
                DeleteHandle(shot);
                velk_device_test::CompareImages(want, got, 0, r.name, kScreenW);
                if (!shown) FlipScreen();
            }
        }
        SetWindowScaleFactors(1.0, 1.0);
        EndRenderer(r);
        SetFullScreenScalingFilter(0, 0);
    }
}

// A wipe through a blend graph, as the transition through an image draws it: a drawable graph
// (the captured screen; here 32 x 32 holding the pattern) drawn in alpha mode at 255 over the
// screen shows where the blend image is brighter than the border and is gone where it is darker,
// with a soft edge as wide as the border range (none for range 0). Each border of each range is
// one scene over the tiled pattern, with a second draw at opacity 160 for the soft borders, and
// an image with alpha wiped with its transparency. After the wipe a plain draw must show, also
// after a border of 255, which draws nothing.
// The software renderer weighs a pixel by its table of the border and range, the devices by the
// same line in their own arithmetic (the blend value times 4, 2 or 1 from a threshold rounded to
// 1/255, saturated, times the opacity): on the edge the weights differ by a step or two, which the
// pattern's contrast turns into up to 5 steps of a channel (measured under Wine 8 over llvmpipe:
// 2 to 5 on each device); a tolerance of 6. The devices compute alike (measured: equal); one
// step between them. Range 0 cuts exactly at the border on every renderer (the software
// renderer's weight 255 is 255/256: 1 step measured, 2 allowed); the odd borders never meet the
// ramp's even values, where the software renderer would weigh the value equal to the border by
// half. A device that loses the blend value, the draw's opacity or the second coordinate pair
// shows the graph whole, faded or from the wrong texels: 60 to 250 steps.
// Not compared: range 1, where the software renderer weighs the value just below the border by a
// quarter and the devices cut, and a sharp border (range 0 or 1) below opacity 255, which the
// devices cut by the alpha test with blending off, the opacity lost.
TEST_F(DeviceGraphDrawTest, AWipeThroughABlendGraphFollowsTheImagesBrightness) {
    constexpr int kEdge = 6, kBetweenDevices = 1;
    std::vector<DrawCase> cases;
    const struct {
        int range;
        std::vector<int> borders;
        int againstSoftware;
    } wipes[] = {
        {64, {0, 40, 96, 128, 160, 216, 250, 255}, kEdge},
        {128, {30, 128, 220}, kEdge},
        {255, {60, 128, 200}, kEdge},
        {0, {1, 63, 127, 191}, 2},
    };
    for (const auto& w : wipes)
        for (int border : w.borders)
            cases.push_back(
                {"wipe, range " + std::to_string(w.range) + ", border " + std::to_string(border),
                 [range = w.range, border](const SceneGraphs& g) {
                     const HandleValue screen = CreateDrawableGraph(32, 32, 0);
                     ASSERT_GT(screen, 0);
                     SetDrawTarget(screen);
                     PutGraph(0, 0, g.opaque, 0);
                     SetDrawTarget(DX_TARGET_BACK_SCREEN);
                     for (int y = 0; y < kScreenH; y += 32)
                         for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
                     SelectBlendMode(DX_BLEND_ALPHA, 255);
                     PutGraphWithBlendGraph(20, 20, screen, 0, g.blend, border, range);
                     if (range > 1) {
                         SelectBlendMode(DX_BLEND_ALPHA, 160);
                         PutGraphWithBlendGraph(70, 20, screen, 0, g.blend, border, range);
                     }
                     // What follows the wipe draws whole, whatever the border left behind.
                     SelectBlendMode(DX_BLEND_NONE, 255);
                     PutGraph(110, 70, g.opaque, 0);
                     FlushPendingDraws();
                     DestroyGraph(screen);
                 },
                 w.againstSoftware, kBetweenDevices});
    for (int border : {40, 128})
        cases.push_back({"wipe of an image with alpha, border " + std::to_string(border),
                         [border](const SceneGraphs& g) {
                             for (int y = 0; y < kScreenH; y += 32)
                                 for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
                             SelectBlendMode(DX_BLEND_ALPHA, 255);
                             PutGraphWithBlendGraph(20, 20, g.alpha, 1, g.blend, border, 64);
                             SelectBlendMode(DX_BLEND_ALPHA, 160);
                             PutGraphWithBlendGraph(70, 20, g.alpha, 1, g.blend, border, 64);
                         },
                         kEdge, kBetweenDevices});
    // Features met together: a wipe crossing the edges of the draw area (the blend image cut
    // with the graph), a wipe of a graph in four textures over one blend texture.
    cases.push_back({"wipe crossing the draw area",
                     [](const SceneGraphs& g) {
                         for (int y = 0; y < kScreenH; y += 32)
                             for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
                         SetDrawClipRect(RECT{20, 15, 120, 90});
                         SelectBlendMode(DX_BLEND_ALPHA, 255);
                         PutGraphWithBlendGraph(5, 5, g.opaque, 0, g.blend, 96, 64);
                         PutGraphWithBlendGraph(100, 70, g.alpha, 1, g.blend, 128, 64);
                         SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
                     },
                     kEdge, kBetweenDevices});
    cases.push_back({"wipe of a graph in pieces",
                     [](const SceneGraphs& g) {
                         for (int y = 0; y < kScreenH; y += 32)
                             for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.alpha, 0);
                         SelectBlendMode(DX_BLEND_ALPHA, 255);
                         PutGraphWithBlendGraph(20, 20, g.pieces, 0, g.blend, 96, 64);
                     },
                     kEdge, kBetweenDevices});
    CompareTable(cases);
}

// A wipe through a blend graph under the other blend modes, as a library caller sets a blend
// graph and draws: the opaque graph, the one with alpha and the keyed one, each with its
// transparency, over the pattern. A soft border (range 64) weighs each mode's amount by the
// border's share on every renderer: against the software renderer within the wipe's 6 steps (see
// above; measured: 3 to 4), between the devices 1. Multiplying by the texel's alpha had no stage
// program with a blend texture on Direct3D 9: it left the target as it was wherever the software
// renderer and Direct3D 11 darken it (106 steps off). A hard border (range 0 or 1) is cut by the
// alpha test with blending off on the devices, drawn whole where the blend value reaches the
// border, as an alpha wipe is, while the software renderer weighs each mode by its table: compared
// between the devices alone, at full opacity, for the opaque and keyed graphs, whose alpha is
// whole (a texel's partial alpha times the blend value may round either way at the border).
TEST_F(DeviceGraphDrawTest, AWipeUnderEveryBlendModeMatchesOnEveryRenderer) {
    std::vector<DrawCase> cases;
    const struct {
        int mode;
        const char* name;
        int param;
    } modes[] = {{DX_BLEND_ALPHA, "alpha", 160},
                 {DX_BLEND_ADD, "add", 160},
                 {DX_BLEND_SUBTRACT, "subtract", 160},
                 {DX_BLEND_MULTIPLY, "multiply", 255},
                 {DX_BLEND_MULTIPLY_ALPHA, "multiply by alpha", 160}};
    for (const auto& m : modes)
        for (int range : {64, 0, 1})
            for (int border : {41, 129}) {
                const bool hard = range <= 1;
                cases.push_back({std::string(m.name) + ", range " + std::to_string(range) +
                                     ", border " + std::to_string(border),
                                 [m, range, border, hard](const SceneGraphs& g) {
                                     for (int y = 0; y < kScreenH; y += 32)
                                         for (int x = 0; x < kScreenW; x += 32)
                                             PutGraph(x, y, g.opaque, 0);
                                     SelectBlendMode(m.mode, hard ? 255 : m.param);
                                     SetBlendGraph(g.blend, 1, border, range);
                                     PutGraph(20, 20, g.opaque, 0);
                                     if (!hard) PutGraph(70, 20, g.alpha, 1);
                                     PutGraph(110, 20, g.keyed, 1);
                                     SetBlendGraph(-1, 0, 0, 0);
                                     SelectBlendMode(DX_BLEND_NONE, 255);
                                     PutGraph(110, 70, g.opaque, 0);
                                 },
                                 hard ? -1 : 6, 1});
            }
    CompareTable(cases);
}

// Runs of sprites longer than a device's vertex batch holds (Direct3D 11 holds 389), overlapping
// so that the order of the draws shows, with the setting changed in the middle of runs: a tint,
// a line or a filled box (another topology or no texture) between two sprites, the blend mode.
// Each sprite must come out where and as it would drawn alone, in its order, on every renderer: a
// batch drawn after what followed it, or under the setting of the next run, shows other sprites
// on top or a wrong tint (tens of steps). Unblended and untinted the renderers match exactly; a
// tint multiplies with rounding on the devices and truncation in software (3, as in the tint test
// above; measured: 2). Blended over each other, the roundings of hundreds of layers add up on the
// software renderer (measured: 9 to 11 steps): the devices are compared with each other there,
// exactly (1 allowed, as for every blend).
TEST_F(DeviceGraphDrawTest, RunsLongerThanABatchDrawInOrderUnderTheirOwnSettings) {
    const auto many = [](bool alpha, bool changes) {
        return [=](const SceneGraphs& g) {
            const std::uint32_t colour = ComposeScreenColor(255, 200, 0);
            for (int i = 0; i < 900; ++i) {
                if (changes && i % 50 == 25) SetBrightnessColor(255 - i / 5, 255, 120 + i / 8);
                if (changes && i % 97 == 40) {
                    PaintLine(i % 150, 3, i % 150, 117, colour, 1);
                    PaintLine(2, i % 110, 158, i % 110, colour, 1);
                }
                if (changes && i % 61 == 30)
                    PaintRectangle(i % 140, i % 100, i % 140 + 9, i % 100 + 7, colour, 1);
                if (alpha && changes && i % 130 == 60) SelectBlendMode(DX_BLEND_ADD, 128);
                if (alpha && changes && i % 130 == 90) SelectBlendMode(DX_BLEND_NONE, 255);
                PutGraph(i * 7 % 140 - 6, i * 13 % 100 - 5, alpha ? g.alpha : g.opaque,
                         alpha ? 1 : 0);
            }
            SetBrightnessColor(255, 255, 255);
            SelectBlendMode(DX_BLEND_NONE, 255);
        };
    };
    // Every 70th sprite the drawing goes into a graph for a few draws and comes back: the sprites
    // queued for the screen land on the screen, the graph's on the graph, which is put on the
    // screen at the end over what is there.
    const auto switching = [](const SceneGraphs& g) {
        const HandleValue work = CreateDrawableGraph(48, 40, 0);
        ASSERT_GT(work, 0);
        for (int i = 0; i < 900; ++i) {
            if (i % 70 == 35) {
                SetDrawTarget(work);
                PutGraph(i % 30 - 8, i % 20 - 6, g.opaque, 0);
                PaintRectangle(i % 40, i % 33, i % 40 + 6, i % 33 + 5,
                               ComposeScreenColor(0, 90, 255), 1);
                PaintLine(0, i % 40, 48, 39 - i % 40, ComposeScreenColor(255, 255, 255), 1);
                SetDrawTarget(DX_TARGET_BACK_SCREEN);
            }
            PutGraph(i * 7 % 140 - 6, i * 13 % 100 - 5, g.opaque, 0);
        }
        PutGraph(100, 70, work, 0);
        FlushPendingDraws();
        DestroyGraph(work);
    };
    CompareTable({
        {"900 overlapping sprites", many(false, false), 0, 0},
        {"900 sprites, the draw target switched to a graph and back between them", switching, 0, 0},
        {"900 sprites, a tint, lines and boxes between them", many(false, true), 3, 1},
        {"900 sprites with alpha", many(true, false), -1, 1},
        {"900 sprites with alpha, a tint, lines, boxes and blend modes between them",
         many(true, true), -1, 1},
    });
}

// A graph from a BASEIMAGE of width x height whose pixels the function gives (opaque).
HandleValue GraphOfPixels(int width, int height,
                          const std::function<std::uint32_t(int, int)>& pixel) {
    BASEIMAGE image{};
    if (NewBaseImageXrgb8(width, height, &image) != 0) return -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = 0xFF000000u | pixel(x, y);
            std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p, 4);
        }
    const HandleValue graph = CreateGraphFromBaseImage(&image);
    DisposeBaseImage(&image);
    return graph;
}

// Graphs the device cannot hold in one texture, of sizes that are not powers of two, and graphs
// whose image changes after they were made, on every renderer. A graph wider than the device's
// largest texture is cut into textures: across the cut the pixels follow on as the image has them
// (each column its own value, so a piece put a texel off shows at once). A 37 x 23 graph sits in
// a larger texture on a device that wants powers of two, whose extra column and row repeat the
// image's last ones: stretched with the bilinear filter its right and bottom edges weigh only the
// image's own texels (its channels rise by at most 8 per texel, as the pattern's do in the
// bilinear test above: 3 against software, 1 between devices); a texture edge of black would
// darken them by a hundred steps and more. A graph given a new image, and a part of a graph given
// new pixels after other graphs of its size went through the same transfer objects, show exactly
// their new pixels and keep the rest.
TEST_F(DeviceGraphDrawTest, WideOddAndRefilledGraphsDrawTheirImagesOnEveryRenderer) {
    CompareTable({
        {"a graph wider than the largest texture, across its cut",
         [](const SceneGraphs&) {
             const int cut = std::max(GraphicsSystemState.MaxTextureWidth, 16384);
             const auto pixel = [cut](int x, int y) {
                 const int c = x - cut + 512;
                 return static_cast<std::uint32_t>((c & 0xFF) << 16 | (c >> 8 & 0xFF) << 8 |
                                                   (y * 24 & 0xFF));
             };
             const HandleValue wide = GraphOfPixels(cut + 48, 8, pixel);
             ASSERT_GT(wide, 0);
             PutGraphSubRect(0, 10, cut - 112, 0, 160, 8, wide, 0, 0, 0);
             PutGraphSubRect(0, 30, cut - 64, 2, 112, 6, wide, 0, 0, 0);
             DestroyGraph(wide);
         },
         0, 0},
        {"a graph of odd size, stretched with the bilinear filter",
         [](const SceneGraphs&) {
             const HandleValue odd = GraphOfPixels(37, 23, [](int x, int y) {
                 return static_cast<std::uint32_t>(x * 6 << 16 | y * 8 << 8 | (x + y) * 3);
             });
             ASSERT_GT(odd, 0);
             SelectTextureFilter(DX_TEXFILTER_LINEAR);
             PutGraphStretched(4, 4, 78, 50, odd, 0);
             PutGraphStretched(80, 60, 154, 106, odd, 0);
             DestroyGraph(odd);
         },
         3, 1},
        {"graphs given new images and new pixels",
         [](const SceneGraphs&) {
             const auto pattern = [](int x, int y) {
                 return velk_device_test::PatternPixel(x, y) & 0xFFFFFFu;
             };
             const auto other = [](int x, int y) {
                 return 0xFFFFFFu ^ (velk_device_test::PatternPixel(x, y) & 0xFFFFFFu);
             };
             const HandleValue a = GraphOfPixels(32, 32, pattern);
             const HandleValue b = GraphOfPixels(32, 32, other);
             const HandleValue c = GraphOfPixels(32, 32, pattern);
             ASSERT_TRUE(a > 0 && b > 0 && c > 0);
             BASEIMAGE patch{}, whole{};
             ASSERT_EQ(NewBaseImageXrgb8(8, 6, &patch), 0);
             ASSERT_EQ(NewBaseImageXrgb8(32, 32, &whole), 0);
             for (int y = 0; y < 32; ++y)
                 for (int x = 0; x < 32; ++x) {
                     const std::uint32_t p = 0xFF000000u | other(x, y);
                     std::memcpy(static_cast<std::uint8_t*>(whole.Pixels) + y * whole.Pitch + x * 4,
                                 &p, 4);
                     if (x < 8 && y < 6) {
                         const std::uint32_t q = 0xFF20C060u + static_cast<std::uint32_t>(x * 16);
                         std::memcpy(
                             static_cast<std::uint8_t*>(patch.Pixels) + y * patch.Pitch + x * 4, &q,
                             4);
                     }
                 }
             const RECT all{0, 0, 8, 6};
             EXPECT_EQ(FillGraphFromImageRect(&patch, nullptr, &all, 5, 7, a, 0, nullptr), 0);
             EXPECT_EQ(FillGraphFromImageRect(&whole, nullptr, &all, 20, 20, c, 0, nullptr), 0);
             const RECT wholeRect{0, 0, 32, 32};
             EXPECT_EQ(FillGraphFromImageRect(&whole, nullptr, &wholeRect, 0, 0, b, 0, nullptr), 0);
             PutGraph(4, 4, a, 0);
             PutGraph(44, 4, b, 0);
             PutGraph(84, 4, c, 0);
             EXPECT_EQ(FillGraphFromImageRect(&whole, nullptr, &wholeRect, 0, 0, a, 0, nullptr), 0);
             PutGraph(124, 4, a, 0);
             for (const HandleValue graph : {a, b, c}) DestroyGraph(graph);
             DisposeBaseImage(&patch);
             DisposeBaseImage(&whole);
         },
         0, 0},
    });
}

// A saved draw state put back while draws are still queued: the queued draws keep the texture
// address modes and filter they were queued under (a graph stretched with the bilinear filter
// weighs its own edge texels, where a wrapping sampler would mix in the opposite edge and a point
// sampler would show steps: tens of steps), and the draws after it take the modes put back (a
// program's vertices running u over two widths of the graph through a wrapping sampler show it
// twice, as two strips of one width each do). A device made again keeps every setting made before
// it, the filter, the address modes, the draw area, the blend and the brightness, for the draws
// after it. Compared on each device with the same draws made without the state put back or the
// device made again, exactly.
TEST_F(DeviceGraphDrawTest, DrawsKeepTheirSettingsAcrossAStatePutBackAndADeviceRebuild) {
    const auto wrapping = [] {
        DrawStateSnapshot s;
        SaveDrawState(&s);
        for (int i = 0; i < 16; ++i) s.TextureAddress[0][i] = s.TextureAddress[1][i] = 1;
        s.TextureFilter = DX_TEXFILTER_POINT;
        return s;
    };
    // A strip of w x 32 pixels at (x, y) over the graph from u to u + spans; u starts a quarter
    // texel in, so that no pixel of either device samples on a texel's edge.
    const auto strip = [](const SceneGraphs& g, float x, float y, float w, float spans) {
        constexpr float u = 0.25f / 32.0f;
        VERTEX2D v[4] = {};
        const float xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + 32, y + 32};
        const float us[4] = {u, u + spans, u, u + spans}, vs[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        for (int i = 0; i < 4; ++i) {
            v[i].x = xs[i], v[i].y = ys[i], v[i].rhw = 1.0f;
            v[i].r = v[i].g = v[i].b = v[i].a = 255;
            v[i].u = us[i], v[i].v = vs[i];
        }
        EXPECT_EQ(PaintUserVertices2D(v, 4, 5, g.opaque, 0), 0);
    };
    const auto twice = [&](const SceneGraphs& g, float x, float y) { strip(g, x, y, 64, 2); };
    const auto settings = [&](const SceneGraphs& g, bool rebuild) {
        SelectTextureFilter(DX_TEXFILTER_LINEAR);
        SetTextureAddressModes(1, 1, -1);
        SetDrawClipRect(RECT{6, 5, 150, 110});
        SelectBlendMode(DX_BLEND_ADD, 160);
        SetBrightnessColor(255, 160, 96);
        if (rebuild) ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
        PutGraphStretched(0, 0, 96, 96, g.opaque, 0);
        twice(g, 90, 80);
        FlushPendingDraws();
        SetBrightnessColor(255, 255, 255);
        SelectBlendMode(DX_BLEND_NONE, 255);
        SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
        SetTextureAddressModes(3, 3, -1);
    };
    // A graph (and a level of it) as the draw target when the device is made again: the target,
    // its draw area and the blend stay, and what is drawn after lands in the graph.
    const auto intoGraph = [&](const SceneGraphs& g, bool rebuild) {
        GraphCreateParams p;
        InitGraphCreateParamsFromSettings(&p);
        p.Drawable = 1;
        p.DrawableMipLevels = 2;
        const HandleValue c = CreateBlankGraph(&p, 64, 64, 0, 0, 0, 0, nullptr);
        ASSERT_GT(c, 0) << Log();
        std::vector<HandleValue> copies;
        for (int level : {0, 1}) {
            ASSERT_EQ(BindRenderTargetSlot(0, c, 0, level), 0);
            SetDrawClipRect(RECT{4, 2, 28, 30});
            SelectBlendMode(DX_BLEND_ADD, 160);
            SetBrightnessColor(255, 160, 96);
            if (rebuild) ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
            SetBackgroundColor(0x20, 0x40, 0x60, 255);
            ClearDrawTarget(nullptr);
            SetBackgroundColor(0, 0, 0, 0);
            PutGraphStretched(0, 0, 40, 40, g.opaque, 0);
            PaintRectangle(10, 0, 20, 40, ComposeScreenColor(0x80, 0x20, 0x10), 1);
            FlushPendingDraws();
            SetBrightnessColor(255, 255, 255);
            SelectBlendMode(DX_BLEND_NONE, 255);
            // The level read back through the screen: its pixels drawn one to one.
            BASEIMAGE view{};
            const int size = 64 >> level;
            ASSERT_EQ(LockDrawTargetRect(0, 0, size, size, &view, c, 0, level, 1, 0), 0);
            BASEIMAGE pixels{};
            ASSERT_EQ(NewBaseImageArgb8(size, size, &pixels), 0);
            CopyWholeBaseImage(0, 0, &view, &pixels);
            UnlockDrawTarget();
            const HandleValue copy = CreateGraphFromBaseImage(&pixels);
            DisposeBaseImage(&pixels);
            ASSERT_GT(copy, 0) << Log();
            copies.push_back(copy);
        }
        // The levels reach the screen after the last rebuild, which loses the back buffer.
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        for (std::size_t level = 0; level < copies.size(); ++level) {
            PutGraph(static_cast<int>(level) * 70, 20, copies[level], 0);
            DestroyGraph(copies[level]);
        }
        DestroyGraph(c);
    };
    const std::vector<DrawCase> cases = {
        {"queued bilinear draws, then the state put back",
         [&](const SceneGraphs& g) {
             SelectTextureFilter(DX_TEXFILTER_LINEAR);
             const DrawStateSnapshot s = wrapping();
             PutGraphStretched(8, 8, 104, 104, g.opaque, 0);
             PutGraphStretched(110, 8, 150, 100, g.opaque, 0);
             RestoreDrawState(&s);
             FlushPendingDraws();
             SetTextureAddressModes(3, 3, -1);
         },
         -1, 0},
        {"the same bilinear draws alone",
         [](const SceneGraphs& g) {
             SelectTextureFilter(DX_TEXFILTER_LINEAR);
             PutGraphStretched(8, 8, 104, 104, g.opaque, 0);
             PutGraphStretched(110, 8, 150, 100, g.opaque, 0);
         },
         -1, 0},
        {"the state put back, then vertices over two widths of the graph",
         [&](const SceneGraphs& g) {
             const DrawStateSnapshot s = wrapping();
             PutGraph(100, 70, g.opaque, 0);
             RestoreDrawState(&s);
             twice(g, 8, 40);
             FlushPendingDraws();
             SetTextureAddressModes(3, 3, -1);
         },
         -1, 0},
        {"the graph's vertices twice side by side",
         [&](const SceneGraphs& g) {
             PutGraph(100, 70, g.opaque, 0);
             SetTextureAddressModes(3, 3, -1);
             strip(g, 8, 40, 32, 1);
             strip(g, 40, 40, 32, 1);
         },
         -1, 0},
        {"settings made before the device is made again",
         [&](const SceneGraphs& g) { settings(g, true); }, -1, 0},
        {"the same settings on the first device", [&](const SceneGraphs& g) { settings(g, false); },
         -1, 0},
        {"drawing into a graph under its settings, the device made again in between",
         [&](const SceneGraphs& g) { intoGraph(g, true); }, -1, 0},
        {"the same drawing into a graph on the first device",
         [&](const SceneGraphs& g) { intoGraph(g, false); }, -1, 0},
    };
    for (const Renderer& r : kDevices) {
        std::vector<Pixels> out;
        Render(r, cases, &out);
        if (HasFatalFailure() || out.size() != cases.size()) return;
        for (std::size_t i = 0; i + 1 < cases.size(); i += 2)
            EXPECT_EQ(
                velk_device_test::CompareImages(
                    out[i + 1], out[i], 0, std::string(r.name) + ": " + cases[i].what, kScreenW),
                0);
    }
}

// A stretched draw through a blend graph crossing each edge of the draw area: the renderers cut
// the graph at the edge and move its texture coordinates and the blend graph's with it, so the
// blend graph stays on the graph's own pixels, at twice the size and at one and a half times,
// mirrored either way. A hard border (range 0) cuts exactly on every renderer (the software
// renderer's weight 255 is 255/256: 2 steps, as in the wipe above); a soft one (range 64) weighs
// within the wipe's 6 steps (measured: 2 to 6). The devices agree exactly (1 allowed, as in the
// wipe). A blend graph moved by the cut distance on the screen's scale rather than the graph's
// would shift the border by several texels: tens of steps.
TEST_F(DeviceGraphDrawTest, AStretchedWipeCutByTheDrawAreaKeepsTheBlendGraphOnItsPixels) {
    std::vector<DrawCase> cases;
    const struct {
        const char* name;
        int x1, y1, x2, y2;
    } draws[] = {{"left and top", 10, 5, 74, 69},    {"right and bottom", 100, 60, 164, 124},
                 {"mirrored, left", 74, 30, 10, 94}, {"mirrored, right and top", 160, 5, 96, 69},
                 {"one and a half", 6, 40, 54, 88},  {"upside down, bottom", 60, 120, 108, 72}};
    for (const auto& d : draws)
        for (int range : {0, 64})
            cases.push_back({std::string(d.name) + ", range " + std::to_string(range),
                             [d, range](const SceneGraphs& g) {
                                 for (int y = 0; y < kScreenH; y += 32)
                                     for (int x = 0; x < kScreenW; x += 32)
                                         PutGraph(x, y, g.alpha, 0);
                                 SetDrawClipRect(RECT{30, 25, 130, 95});
                                 SelectBlendMode(DX_BLEND_ALPHA, 255);
                                 SetBlendGraph(g.blend, 1, 97, range);
                                 PutGraphStretched(d.x1, d.y1, d.x2, d.y2, g.opaque, 0);
                                 SetBlendGraph(-1, 0, 0, 0);
                                 SelectBlendMode(DX_BLEND_NONE, 255);
                                 SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
                             },
                             range == 0 ? 2 : 6, 1});
    CompareTable(cases);
}

// A wipe of a part of a graph, by every form that draws one. The whole-pixel forms draw the whole
// graph narrowed to the part, so the blend graph lies over the graph's own pixels; a part drawn
// in floats from a graph in one texture is one quad, over which the blend graph's first pixels of
// the graph's size are squeezed, as the software renderer (whose graph is one image) squeezes
// them; a part stretched in floats is a graph of its own, over which the blend graph lies from its
// corner. At 32 texels over 20 and 16 pixels, pixel centres fall on blend texel edges every fifth
// column and on every row: each renderer takes the texel on the screen's left (top) there, in
// both directions; a texel further is 6 steps a column and 2 a row, so under the hard border
// (range 0) a whole pixel, under the soft one a few steps. Tolerances as for the stretched wipes
// (2 for the hard border, 6 for the soft one). A graph in four textures is drawn in part as a
// graph of its own on the devices (its part of the blend graph from the corner, not squeezed);
// the software renderer has no textures: those are compared between the devices only. The blend
// graph may itself be a part of a graph: its own part is read on every renderer.
TEST_F(DeviceGraphDrawTest, AWipeOfAPartOfAGraphTakesTheSameBlendPixelsOnEveryRenderer) {
    struct PartDraw {
        const char* name;
        void (*draw)(const SceneGraphs& g);
        bool inSoftware;
    };
    const PartDraw draws[] = {
        {"whole-pixel part",
         [](const SceneGraphs& g) { PutGraphSubRect(40, 30, 8, 4, 20, 16, g.opaque, 0, 0, 0); },
         true},
        {"whole-pixel part mirrored",
         [](const SceneGraphs& g) { PutGraphSubRect(40, 30, 8, 4, 20, 16, g.opaque, 0, 1, 0); },
         true},
        {"whole-pixel part upside down",
         [](const SceneGraphs& g) { PutGraphSubRect(40, 30, 8, 4, 20, 16, g.opaque, 0, 0, 1); },
         true},
        {"float part",
         [](const SceneGraphs& g) { PutGraphSubRectF(40, 30, 8, 4, 20, 16, g.opaque, 0, 0, 0); },
         true},
        {"float part mirrored",
         [](const SceneGraphs& g) { PutGraphSubRectF(40, 30, 8, 4, 20, 16, g.opaque, 0, 1, 0); },
         true},
        {"float part upside down and mirrored",
         [](const SceneGraphs& g) { PutGraphSubRectF(40, 30, 8, 4, 20, 16, g.opaque, 0, 1, 1); },
         true},
        {"float part of a graph in four textures",
         [](const SceneGraphs& g) { PutGraphSubRectF(40, 30, 8, 4, 20, 16, g.pieces, 0, 0, 0); },
         false},
        {"float part of a graph in four textures, mirrored",
         [](const SceneGraphs& g) { PutGraphSubRectF(40, 30, 8, 4, 20, 16, g.pieces, 0, 1, 0); },
         false},
        {"stretched part",
         [](const SceneGraphs& g) {
             PutGraphSubRectStretched(40, 30, 80, 62, 8, 4, 20, 16, g.opaque, 0);
         },
         true},
        {"stretched part mirrored",
         [](const SceneGraphs& g) {
             PutGraphSubRectStretched(80, 30, 40, 62, 8, 4, 20, 16, g.opaque, 0);
         },
         true},
        {"float stretched part",
         [](const SceneGraphs& g) {
             PutGraphSubRectStretchedF(40, 30, 80, 62, 8, 4, 20, 16, g.opaque, 0);
         },
         true},
        {"float stretched part of a graph in four textures",
         [](const SceneGraphs& g) {
             PutGraphSubRectStretchedF(40, 30, 80, 62, 8, 4, 20, 16, g.pieces, 0);
         },
         true},
        {"part of the blend graph as the blend graph",
         [](const SceneGraphs& g) {
             const HandleValue part = DeriveGraphFromRect(8, 6, 20, 20, g.blend);
             const HandleValue picture = DeriveGraphFromRect(2, 2, 16, 16, g.opaque);
             const DrawSettingsData& d = GraphicsSystemState.DrawSettings;
             SetBlendGraph(part, 1, d.BlendBorderParam, d.BlendBorderRange);
             PutGraph(40, 30, picture, 0);
             SetBlendGraph(-1, 0, 0, 0);
             DestroyGraph(picture);
             DestroyGraph(part);
         },
         true},
    };
    std::vector<DrawCase> cases;
    for (const PartDraw& d : draws)
        for (int range : {0, 64})
            cases.push_back({std::string(d.name) + ", range " + std::to_string(range),
                             [d, range](const SceneGraphs& g) {
                                 for (int y = 0; y < kScreenH; y += 32)
                                     for (int x = 0; x < kScreenW; x += 32)
                                         PutGraph(x, y, g.alpha, 0);
                                 SelectBlendMode(DX_BLEND_ALPHA, 255);
                                 SetBlendGraph(g.blend, 1, 97, range);
                                 d.draw(g);
                                 SetBlendGraph(-1, 0, 0, 0);
                                 SelectBlendMode(DX_BLEND_NONE, 255);
                             },
                             d.inSoftware ? (range == 0 ? 2 : 6) : -1, 1});
    CompareTable(cases);
}

// The blend graph's other two kinds, which only library callers choose: kind 0 cross-fades the
// graph into a second picture by a ratio, kind 2 weighs the graph by the second picture's alpha.
// The software renderer has no rule of its own for them; the devices agree within their
// blending's rounding, for a second picture with alpha and without, unblended and blended.
TEST_F(DeviceGraphDrawTest, ASecondPictureByRatioOrByItsAlphaDrawsAlikeOnBothDevices) {
    std::vector<DrawCase> cases;
    for (const int kind : {0, 2})
        for (const bool secondAlpha : {false, true})
            for (const int ratio : {0, 100, 255})
                for (const int mode : {DX_BLEND_NONE, DX_BLEND_ALPHA}) {
                    if (kind == 2 && ratio != 100) continue;
                    cases.push_back(
                        {"second picture of kind " + std::to_string(kind) +
                             (secondAlpha ? " with alpha" : "") + ", ratio " +
                             std::to_string(ratio) +
                             (mode == DX_BLEND_NONE ? ", unblended" : ", alpha blended"),
                         [kind, secondAlpha, ratio, mode](const SceneGraphs& g) {
                             for (int y = 0; y < kScreenH; y += 32)
                                 for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
                             SelectBlendMode(mode, 200);
                             SetBlendGraph(secondAlpha ? g.alpha : g.opaque, kind, ratio, 0);
                             PutGraph(20, 20, g.opaque, 0);
                             PutGraph(70, 20, g.alpha, 1);
                             SetBlendGraph(-1, 0, 0, 0);
                             SelectBlendMode(DX_BLEND_NONE, 255);
                             PutGraph(110, 70, g.opaque, 0);
                         },
                         -1, 1});
                }
    CompareTable(cases);
}

// A program's own 2D vertices, untextured and over a graph, as lists, strips and fans, tinted and
// faded: the two devices draw the same pixels (the software renderer has no vertex path). The
// vertices are device coordinates, which Direct3D 9 samples half a pixel away from Direct3D 11:
// each square has one colour, so that both take the same colour at every pixel, and a texel of
// the graph covers four by four pixels, so that both take the same texel but on the pixels where
// a texel ends, where they may take neighbours, whose colour and alpha differ by 8.
TEST_F(DeviceGraphDrawTest, AProgramsOwnVerticesDrawAlikeOnBothDevices) {
    // A square of 32 pixels at (x, y) in one colour, in the order of the primitive: 4 list (two
    // triangles), 5 strip, 6 fan; u and v run over the graph's first 8 texels.
    const auto square = [](float x, float y, std::uint32_t argb, int primitive) {
        const auto vertex = [argb](float vx, float vy, float u, float v) {
            VERTEX2D p{};
            p.x = vx, p.y = vy, p.z = 0.0f, p.rhw = 1.0f;
            p.a = static_cast<std::uint8_t>(argb >> 24);
            p.r = static_cast<std::uint8_t>(argb >> 16);
            p.g = static_cast<std::uint8_t>(argb >> 8), p.b = static_cast<std::uint8_t>(argb);
            p.u = u, p.v = v;
            return p;
        };
        const VERTEX2D tl = vertex(x, y, 0.25f, 0.25f), tr = vertex(x + 32, y, 0.5f, 0.25f),
                       bl = vertex(x, y + 32, 0.25f, 0.5f), br = vertex(x + 32, y + 32, 0.5f, 0.5f);
        if (primitive == 4) return std::vector<VERTEX2D>{tl, tr, bl, tr, br, bl};
        if (primitive == 5) return std::vector<VERTEX2D>{tl, tr, bl, br};
        return std::vector<VERTEX2D>{tl, tr, br, bl};
    };
    struct Square {
        int primitive;
        std::uint32_t argb;
    };
    const Square squares[] = {{4, 0xFFFF8040u}, {5, 0xC040FF80u}, {6, 0x808040FFu}};
    std::vector<DrawCase> cases;
    for (const bool textured : {false, true})
        for (const bool tinted : {false, true})
            cases.push_back(
                {std::string(textured ? "a graph's" : "untextured") + " vertices" +
                     (tinted ? ", tinted and faded" : ""),
                 [=](const SceneGraphs& g) {
                     for (int y = 0; y < kScreenH; y += 32)
                         for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, g.opaque, 0);
                     SelectBlendMode(DX_BLEND_ALPHA, tinted ? 160 : 255);
                     if (tinted) SetBrightnessColor(255, 128, 64);
                     float x = 8;
                     for (const Square& q : squares) {
                         const std::vector<VERTEX2D> v = square(x, 8, q.argb, q.primitive);
                         EXPECT_EQ(
                             PaintUserVertices2D(v.data(), static_cast<int>(v.size()), q.primitive,
                                                 textured ? g.alpha : kUntexturedVertices, 1),
                             0);
                         x += 48;
                     }
                     SetBrightnessColor(255, 255, 255);
                     SelectBlendMode(DX_BLEND_NONE, 255);
                 },
                 -1, textured ? 8 : 1});
    CompareTable(cases);
}

// A movie whose picture sits offset in its coded frame (libtheora puts a 24 x 16 picture at row
// 16 of a 32 x 32 frame) draws that picture alone, not the flat frame around it: frame 5 of the
// writer's movie has luma 100 in its first and fourth 8 x 8 blocks and 40 elsewhere, and chroma of
// digit 5 left of column 16 and of digit 0 right of it, a pattern the flat frame has nowhere. A
// movie of odd width and height (33 x 17 in a 48 x 32 frame) has its last chroma column and row as
// samples of their own, each pixel taking the sample of half its place. The software renderer and
// Direct3D 9 without shaders draw the decoder's RGB frame, alike; Direct3D 9 with shaders and
// Direct3D 11 turn the decoder's Y and UV graphs into colour with the YUV image filter, within 2
// steps of the decoder's tables (1 measured; the known frame below says why), or, for a layout
// the filter does not take, draw the RGB frame too.
TEST_F(DeviceGraphDrawTest, AMoviePictureOffsetInItsFrameOrOfOddSizeDrawsAlikeOnEveryRenderer) {
    struct MovieCase {
        const char* file;
        int width, height, pictureWidth, pictureHeight, pictureY, frame;
        bool blocks;  // the offset picture's block pattern is checked
    };
    const MovieCase movies[] = {{"offset.ogv", 32, 32, 24, 16, 16, 5, true},
                                {"odd.ogv", 48, 32, 33, 17, 0, 3, false}};
    const auto differ = [](std::uint32_t a, std::uint32_t b) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(static_cast<int>(a >> shift & 0xFF) -
                                             static_cast<int>(b >> shift & 0xFF)));
        return worst;
    };
    std::vector<Renderer> renderers = {kSoftware};
    renderers.insert(renderers.end(), std::begin(kDevices), std::end(kDevices));
    for (const MovieCase& c : movies) {
        SCOPED_TRACE(c.file);
        velk::movie::MovieSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.pictureWidth = c.pictureWidth;
        spec.pictureHeight = c.pictureHeight;
        spec.pictureY = c.pictureY;
        spec.frames = 8;
        velk_test::WriteBytes(Path(c.file), velk::movie::WriteTheoraMovie(spec));
        const int pw = c.pictureWidth, ph = c.pictureHeight;
        std::vector<Pixels> shown;
        for (const Renderer& r : renderers) {
            SCOPED_TRACE(r.name);
            StartRenderer(r);
            ASSERT_FALSE(HasFatalFailure()) << Log();
            const std::u16string name = velk_graph_test::Wide(Path(c.file));
            const HandleValue movie = LoadGraphFromImageFileWide(name.c_str(), 1, 0, 0);
            ASSERT_GE(movie, 0) << Log();
            int w = 0, h = 0;
            GetGraphSize(movie, &w, &h);
            EXPECT_EQ(w, pw);
            EXPECT_EQ(h, ph);
            ASSERT_EQ(SeekGraphMovie(movie, c.frame * 1000 / 30 + 1), 0);
            SelectBlendMode(DX_BLEND_NONE, 255);
            SelectTextureFilter(DX_TEXFILTER_POINT);
            ClearDrawTarget(nullptr);
            PutGraph(10, 20, movie, 0);
            FlushPendingDraws();
            BASEIMAGE view{};
            ASSERT_EQ(LockDrawTargetRect(10, 20, 10 + pw, 20 + ph, &view, -1, -1, -1, 1, 0), 0);
            BASEIMAGE copy{};
            ASSERT_EQ(NewBaseImageArgb8(pw, ph, &copy), 0);
            ASSERT_EQ(CopyWholeBaseImage(0, 0, &view, &copy), 0);
            UnlockDrawTarget();
            Pixels pixels;
            for (int row = 0; row < ph; ++row)
                for (int x = 0; x < pw; ++x)
                    pixels.push_back(ReadBaseImagePixelArgb(&copy, x, row) & 0xFFFFFF);
            DisposeBaseImage(&copy);
            if (c.blocks) {
                // Block centres: the luma steps between columns 3 and 11, the chroma between 11
                // and 19, and rows 3 and 11 repeat each other.
                const auto at = [&](int x, int y) {
                    return pixels[static_cast<std::size_t>(y) * pw + x];
                };
                std::printf("%s: %06x %06x %06x / %06x %06x %06x\n", r.name, at(3, 3), at(11, 3),
                            at(19, 3), at(3, 11), at(11, 11), at(19, 11));
                EXPECT_GT(differ(at(3, 3), at(11, 3)), 20);
                EXPECT_GT(differ(at(11, 3), at(19, 3)), 20);
                for (int x : {3, 11, 19}) EXPECT_LE(differ(at(x, 3), at(x, 11)), 4) << x;
            }
            shown.push_back(std::move(pixels));
            DeleteHandle(movie);
            EndRenderer(r);
        }
        for (std::size_t d = 1; d < shown.size(); ++d) {
            int largest = 0;
            for (std::size_t i = 0; i < shown[0].size() && i < shown[d].size(); ++i)
                largest = std::max(largest, differ(shown[0][i], shown[d][i]));
            std::printf("%s, %s against the software renderer: %d\n", c.file, renderers[d].name,
                        largest);
            EXPECT_LE(largest, renderers[d].shaders ? 2 : 0) << renderers[d].name;
        }
    }
}

// A known YUV frame through a device's path of a movie frame: studio-range 4:2:0 planes with
// padded rows go into the Y and UV graphs as a movie's decoder puts them there, and the YUV image
// filter turns them into colour (mode 14), on Direct3D 9 and on Direct3D 11. Held against the
// software path, the decoder's own conversion of the same planes (what the software renderer
// draws), and against the BT.601 arithmetic in floats: R = 1.164 (Y - 16) + 1.596 (V - 128),
// G = 1.164 (Y - 16) - 0.391 (U - 128) - 0.813 (V - 128), B = 1.164 (Y - 16) + 2.018 (U - 128),
// rounded and clamped. Tolerance 2 a channel for both: the planes are widened to full range for
// the filter (rounded to the nearest step), the shader computes in floats and rounds once, and
// the software's tables round down; worked out over every Y, U and V of the studio range, the
// device and the software part by 2 at most.
TEST_F(DeviceGraphDrawTest, AKnownYuvFrameConvertsOnEveryDeviceAsTheSoftwarePathDoes) {
    // An even picture, and one of odd width and height, whose last chroma column and row are
    // samples of their own (each pixel of it takes the sample of half its place, as in the
    // software path: the device must not stretch the chroma over the picture).
    const struct { int w, h; } sizes[] = {{64, 32}, {33, 17}};
    for (const auto& size : sizes) {
        const int kW = size.w, kH = size.h, kYPitch = kW + 8;
        const int kUvW = (kW + 1) / 2, kUvH = (kH + 1) / 2, kUvPitch = kUvW * 2 + 6;
        SCOPED_TRACE(::testing::Message() << kW << "x" << kH);
        // Luma 16..235 along the rows, U 16..240 across and V 16..240 down the chroma samples, so
        // that every pixel has its own colour; the padding holds a value that shows where read.
        std::vector<std::uint8_t> yPlane(kYPitch * kH, 0x80), uvPlane(kUvPitch * kUvH, 0x80);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                yPlane[y * kYPitch + x] =
                    static_cast<std::uint8_t>(16 + (x + y * kW) * 219 / (kW * kH - 1));
        for (int y = 0; y < kUvH; ++y)
            for (int x = 0; x < kUvW; ++x) {
                uvPlane[y * kUvPitch + 2 * x] =
                    static_cast<std::uint8_t>(16 + x * 224 / (kUvW - 1));
                uvPlane[y * kUvPitch + 2 * x + 1] =
                    static_cast<std::uint8_t>(16 + y * 224 / (kUvH - 1));
            }
        BASEIMAGE soft{};
        ASSERT_EQ(NewBaseImageArgb8(kW, kH, &soft), 0);
        ASSERT_EQ(ConvertYuvPlanesToXrgb(yPlane.data(), kW, kH, kYPitch, uvPlane.data(), kUvW, kUvH,
                                         kUvPitch, &soft),
                  0);
        Pixels software, bt601;
        const auto channel = [](double v) {
            return static_cast<std::uint32_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
        };
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                software.push_back(ReadBaseImagePixelArgb(&soft, x, y) & 0xFFFFFF);
                const double l = 1.164 * (yPlane[y * kYPitch + x] - 16);
                const double u = uvPlane[y / 2 * kUvPitch + x / 2 * 2] - 128.0;
                const double v = uvPlane[y / 2 * kUvPitch + x / 2 * 2 + 1] - 128.0;
                bt601.push_back(channel(l + 1.596 * v) << 16 |
                                channel(l - 0.391 * u - 0.813 * v) << 8 | channel(l + 2.018 * u));
            }
        DisposeBaseImage(&soft);
        const auto worst = [](const Pixels& a, const Pixels& b) {
            int w = 0;
            for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
                for (int shift = 0; shift < 24; shift += 8)
                    w = std::max(w, std::abs(static_cast<int>(a[i] >> shift & 0xFF) -
                                             static_cast<int>(b[i] >> shift & 0xFF)));
            return w;
        };
        EXPECT_LE(worst(software, bt601), 2);
        for (const Renderer& r : kDevices) {
            if (!r.shaders) continue;  // without shaders a movie takes the software path's image
            SCOPED_TRACE(r.name);
            StartRenderer(r);
            ASSERT_FALSE(HasFatalFailure()) << Log();
            HandleValue yGraph = -1, uvGraph = -1;
            ASSERT_EQ(TransferYuvPlanesToGraphs(&yGraph, &uvGraph, yPlane.data(), kW, kH, kYPitch,
                                                uvPlane.data(), kUvW, kUvH, kUvPitch, nullptr),
                      0)
                << Log();
            const HandleValue frame = CreateDrawableGraph(kW, kH, 0);
            ASSERT_GE(frame, 0);
            FillGraph(frame, 0, 0, 0, 0);
            ASSERT_EQ(RunImageFilterToGraph(yGraph, frame, 14, uvGraph), 0) << Log();
            BASEIMAGE shown{};
            ASSERT_EQ(ReadGraphRectToBaseImage(frame, &shown, nullptr), 0);
            Pixels device;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    device.push_back(ReadBaseImagePixelArgb(&shown, x, y) & 0xFFFFFF);
            DisposeBaseImage(&shown);
            const int fromSoftware = worst(device, software), fromArithmetic = worst(device, bt601);
            std::printf("%s: a known YUV frame against the software path %d, against BT.601 %d\n",
                        r.name, fromSoftware, fromArithmetic);
            EXPECT_LE(fromSoftware, 2);
            EXPECT_LE(fromArithmetic, 2);
            // The graphs write -1 into these variables when deleted: deleted while they live.
            DeleteHandle(yGraph);
            DeleteHandle(uvGraph);
            DeleteHandle(frame);
            EndRenderer(r);
        }
    }
}

// A simple frame: a background, a row of sprites of one graph and a row of another with its alpha.
// Each run of one graph under one setting is one draw call, on either path of Direct3D 9 as on
// Direct3D 11; the figures go to the test's output.
TEST_F(DeviceGraphDrawTest, ARunOfOneGraphIsOneDrawCall) {
    for (const Renderer& r : kDevices) {
        SCOPED_TRACE(r.name);
        const int kind = r.kind;
        StartRenderer(r);
        ASSERT_FALSE(HasFatalFailure()) << Log();
        const HandleValue opaque = MakeGraph(false, 0), alpha = MakeGraph(true, 0);
        ASSERT_TRUE(opaque > 0 && alpha > 0);
        ClearDrawTarget(nullptr);
        PutGraph(0, 0, opaque, 0);
        FlushPendingDraws();
        const long long draws = DrawCalls(kind);
        const long long states = StatesSent(kind);
        PutGraphStretched(0, 0, kScreenW, kScreenH, opaque, 0);
        for (int i = 0; i < 40; ++i) PutGraph(i * 4, 10, opaque, 0);
        for (int i = 0; i < 40; ++i) PutGraph(i * 4, 60, alpha, 1);
        FlushPendingDraws();
        const long long frameDraws = DrawCalls(kind) - draws;
        std::printf(
            "%s, simple frame (1 background, 40 + 40 sprites of two graphs): %lld draw calls, "
            "%lld states sent\n",
            r.name, frameDraws, StatesSent(kind) - states);
        // The background and the first row share the opaque graph's texture and settings; the
        // second row changes texture and blending once.
        EXPECT_EQ(frameDraws, 2);
        EndRenderer(r);
    }
}

// The draw target changes in the middle of a frame, with draws still queued for the old target
// and settings changed on either side: each draw lands in the target it was made for, under the
// settings it was made with, and a graph drawn before and after it was drawn into shows its
// pixels of that moment. Unblended and unscaled: every renderer draws the same pixels exactly.
// The blended case differs by the blend's rounding (measured: 2 steps against the software
// renderer, 0 between devices); a draw set up for the texture of the other target is off by more
// than 100 steps. The cases run in this order on one device, each after the state the one before
// left.
TEST_F(DeviceGraphDrawTest, DrawsAroundAChangeOfDrawTargetLandInTheirOwnTargetUnderTheirSettings) {
    const std::uint32_t red = ComposeScreenColor(0xE0, 0x30, 0x20);
    const std::uint32_t blue = ComposeScreenColor(0x20, 0x40, 0xD0);
    // A 32 x 32 graph to draw into, holding the opaque pattern.
    const auto canvas = [this](const SceneGraphs& g) {
        const HandleValue c = CreateDrawableGraph(32, 32, 0);
        EXPECT_GT(c, 0) << Log();
        SetDrawTarget(c);
        PutGraph(0, 0, g.opaque, 0);
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        return c;
    };
    CompareTable({
        {"a graph drawn, drawn into, and drawn again",
         [&](const SceneGraphs& g) {
             const HandleValue c = canvas(g);
             PutGraph(10, 10, c, 0);
             SetDrawTarget(c);
             PaintRectangle(4, 4, 20, 20, red, 1);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraph(60, 10, c, 0);
             DestroyGraph(c);
         },
         0, 0},
        {"a box queued on the screen, then one into a graph, then the graph",
         [&](const SceneGraphs& g) {
             const HandleValue c = canvas(g);
             PaintRectangle(0, 0, 50, 50, red, 1);
             SetDrawTarget(c);
             PaintRectangle(8, 8, 40, 24, blue, 1);
             PaintLine(0, 31, 31, 0, red, 1);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PaintRectangle(100, 60, 150, 110, blue, 1);
             PutGraph(30, 30, c, 0);
             DestroyGraph(c);
         },
         0, 0},
        {"a clear of a graph between draws on the screen",
         [&](const SceneGraphs& g) {
             const HandleValue c = canvas(g);
             PutGraph(0, 0, g.opaque, 0);
             SetDrawTarget(c);
             SetBackgroundColor(0x40, 0x90, 0x30, 255);
             ClearDrawTarget(nullptr);
             SetBackgroundColor(0, 0, 0, 0);
             PaintRectangle(2, 2, 6, 6, red, 1);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraph(50, 50, c, 0);
             PutGraph(90, 50, g.opaque, 0);
             DestroyGraph(c);
         },
         0, 0},
        {"a draw area and a filter set on a graph target, then the screen",
         [&](const SceneGraphs& g) {
             const HandleValue c = canvas(g);
             SetDrawTarget(c);
             SetDrawClipRect(RECT{8, 6, 24, 28});
             PaintRectangle(0, 0, 32, 32, red, 1);
             PutGraph(10, 10, g.opaque, 0);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraphStretched(0, 0, 64, 64, c, 0);
             SetDrawClipRect(RECT{70, 20, 130, 90});
             PutGraphStretched(64, 0, 160, 96, c, 0);
             SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
             DestroyGraph(c);
         },
         0, 0},
        {"blend and tint changed on either side of a change of target",
         [&](const SceneGraphs& g) {
             const HandleValue c = canvas(g);
             PutGraph(0, 0, g.opaque, 0);
             SelectBlendMode(DX_BLEND_ADD, 160);
             SetBrightnessColor(255, 160, 96);
             PutGraph(20, 20, g.opaque, 0);
             SetDrawTarget(c);
             PaintRectangle(0, 0, 16, 32, red, 1);
             SelectBlendMode(DX_BLEND_NONE, 255);
             SetBrightnessColor(255, 255, 255);
             PaintRectangle(16, 0, 32, 16, blue, 1);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraph(80, 40, c, 0);
             SelectBlendMode(DX_BLEND_ALPHA, 128);
             PutGraph(96, 56, c, 0);
             SelectBlendMode(DX_BLEND_NONE, 255);
             DestroyGraph(c);
         },
         4, 2},
        {"draws into two graphs in turn, each drawn on the screen between",
         [&](const SceneGraphs& g) {
             const HandleValue a = canvas(g), b = canvas(g);
             for (int i = 0; i < 3; ++i) {
                 SetDrawTarget(i % 2 == 0 ? a : b);
                 PaintRectangle(i * 8, i * 8, i * 8 + 10, i * 8 + 10, i % 2 ? red : blue, 1);
                 SetDrawTarget(DX_TARGET_BACK_SCREEN);
                 PutGraph(i * 40, 10, a, 0);
                 PutGraph(i * 40, 60, b, 0);
             }
             DestroyGraph(a);
             DestroyGraph(b);
         },
         0, 0},
    });
}

// A tint (the brightness colour) multiplies the pixels of every draw after it, also when nothing
// else changed since the last draw: the same graph drawn again under the same blend mode, as the
// map draws the characters of one graph, each with its own colour, and back to white after it.
// The renderers multiply with their own rounding (measured: 2 steps against the software
// renderer); a draw that kept its texels untinted is off by up to 190 steps.
TEST_F(DeviceGraphDrawTest, ATintChangeAloneTintsTheNextDrawOfTheSameGraph) {
    std::vector<DrawCase> cases;
    for (int parameter : {255, 160})
        cases.push_back(
            {"tinted after an untinted draw, blend parameter " + std::to_string(parameter),
             [parameter](const SceneGraphs& g) {
                 SelectBlendMode(DX_BLEND_NONE, parameter);
                 // Twice: the second draw finds the device set up for it already.
                 PutGraph(10, 10, g.opaque, 0);
                 PutGraph(10, 10, g.opaque, 0);
                 SetBrightnessColor(200, 120, 60);
                 PutGraph(60, 40, g.opaque, 0);
                 SetBrightnessColor(255, 255, 255);
                 PutGraph(110, 70, g.opaque, 0);
             },
             3, 1});
    CompareTable(cases);
}

// The alpha test's reference and comparison are constants of the devices' pixel shaders: changed
// between draws of one frame that nothing else separates, each draw is tested under its own and
// the next change reaches only the draws after it. The alpha graph, blended over the cleared
// screen, shows where each copy's test passed (alpha x * 8 + 7 by column, 0 in its top-left 8 x 8
// corner).
TEST_F(DeviceGraphDrawTest, AnAlphaTestChangedBetweenDrawsOfOneFrameReachesEachDraw) {
    struct Test {
        int mode, reference;
    };
    const std::vector<std::pair<std::string, std::vector<Test>>> runs = {
        {"the reference raised and lowered again", {{5, 100}, {5, 200}, {5, 100}}},
        {"the comparison turned round and back", {{5, 120}, {2, 120}, {5, 120}}},
        {"the test switched to the default and back", {{5, 160}, {-1, 0}, {5, 160}}},
    };
    std::vector<DrawCase> cases;
    for (const auto& [what, tests] : runs)
        cases.push_back({what,
                         [tests = tests](const SceneGraphs& g) {
                             SelectBlendMode(DX_BLEND_ALPHA, 255);
                             for (std::size_t i = 0; i < tests.size(); ++i) {
                                 SetAlphaTestMode(tests[i].mode, tests[i].reference);
                                 PutGraph(8 + 40 * static_cast<int>(i), 20, g.alpha, 1);
                             }
                             SetAlphaTestMode(-1, 0);
                         },
                         -1, 1});
    // Greater (5), less (2), or the default test, which passes every alpha above 0.
    const auto passes = [](const Test& t, int alpha) {
        return t.mode == 5 ? alpha > t.reference : t.mode == 2 ? alpha < t.reference : alpha > 0;
    };
    for (const Renderer& r : kDevices) {
        std::vector<Pixels> out;
        Render(r, cases, &out);
        ASSERT_EQ(out.size(), cases.size()) << r.name;
        for (std::size_t c = 0; c < cases.size(); ++c) {
            int wrong = 0;
            for (std::size_t i = 0; i < runs[c].second.size(); ++i)
                for (int y = 0; y < 32; ++y)
                    for (int x = 0; x < 32; ++x) {
                        const std::uint32_t p = velk_device_test::AlphaPatternPixel(x, y);
                        const int alpha = static_cast<int>(p >> 24);
                        const bool drawn = passes(runs[c].second[i], alpha);
                        const std::uint32_t got =
                            out[c][(20 + y) * kScreenW + 8 + 40 * static_cast<int>(i) + x];
                        int worst = 0;
                        for (int shift = 0; shift < 24; shift += 8) {
                            const int want =
                                drawn ? (static_cast<int>(p >> shift & 0xFF) * alpha + 127) / 255
                                      : 0;
                            worst = std::max(
                                worst, std::abs(static_cast<int>(got >> shift & 0xFF) - want));
                        }
                        if (worst > 1 && ++wrong <= 4)
                            ADD_FAILURE() << r.name << ", " << cases[c].what << ", copy " << i
                                          << " (" << x << ", " << y << "), alpha " << alpha
                                          << (drawn ? " passes: " : " fails: ") << std::hex << got;
                    }
            EXPECT_EQ(wrong, 0) << r.name << ", " << cases[c].what;
        }
    }
}

// A built-in shader the Direct3D 11 device refuses (its code cut short here) fails that device's
// start with the group's message and the entry's number; the library then starts on Direct3D 9,
// which draws the graph as it is, and the shader packs decoded for the failed start are let go.
TEST_F(DeviceGraphDrawTest, ARefusedBuiltInShaderStartsTheLibraryOnDirect3D9Instead) {
    struct Refusal {
        int slot;
        const char* message;
    };
    const Refusal refusals[] = {
        {kD3D11SlotBaseVertex + 1,
         "標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.1 の作成に失敗しました"},
        {kD3D11SlotTextured2D + 3,
         "固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.3 "
         "の作成に失敗しました"},
        {kD3D11SlotSimplePixel,
         "単純転送用のピクセルシェーダーオブジェクト No.0 の作成に失敗しました"},
    };
    for (const Refusal& r : refusals) {
        InstallD3D9Backend();
        InstallD3D11Backend();
        ASSERT_EQ(G_D3D11_DecodeBaseShaderPacks(), 1);
        D3D11BuiltinShaders.baseSlots[r.slot].size = 4;
        ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << r.message;
        EXPECT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << r.message;
        EXPECT_NE(Log().find(r.message), std::string::npos) << r.message << "\n" << Log();
        EXPECT_EQ(D3D11BuiltinShaders.baseDone, 0) << r.message;
        const HandleValue graph = MakeGraph(false, 0);
        ASSERT_GT(graph, 0);
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        ClearDrawTarget(nullptr);
        PutGraph(10, 20, graph, 0);
        const std::vector<std::uint32_t> screen =
            velk_device_test::ReadScreenRgb(kScreenW, kScreenH);
        int wrong = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                wrong += screen[(20 + y) * kScreenW + 10 + x] !=
                         (velk_device_test::PatternPixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0) << r.message;
        EndLibrary();
        // A pack still held would carry this case's cut entry into the next.
        G_D3D11_ReleaseBaseShaderPacks();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
        velk_graph_test::ResetToFreshProgramSettings();
    }
}

// Text takes its colour as a tint of the glyphs, which one glyph texture holds for every colour:
// a line in another colour after a white one is drawn in its own colour under every blend mode
// (the runtime's message colours). Every renderer draws the same pixels (measured: 0 steps
// apart); a line left white is 215 steps off in its other channels.
TEST_F(DeviceGraphDrawTest, TextInAnotherColourAfterWhiteTextTakesItsColour) {
    std::vector<DrawCase> cases;
    for (int mode : {DX_BLEND_NONE, DX_BLEND_ALPHA})
        cases.push_back(
            {"text in three colours, blend mode " + std::to_string(mode),
             [mode](const SceneGraphs&) {
                 SelectBlendMode(mode, 255);
                 DrawTextDefaultFont(10, 10, "HHHH", ComposeScreenColor(255, 255, 255), 0);
                 DrawTextDefaultFont(10, 40, "HHHH", ComposeScreenColor(255, 40, 40), 0);
                 DrawTextDefaultFont(10, 70, "HHHH", ComposeScreenColor(40, 40, 255), 0);
             },
             0, 0});
    CompareTable(cases);
}

// The built-in 8 x 8 font that stands in when no system font can be made: its glyphs are graphs
// cut from one image with a transparent ground, and every renderer draws them on the same pixels
// as the software renderer, in white and in a colour, eight pixels apart, with nothing for the
// characters it lacks, and turned a quarter in vertical text, and scaled.
TEST_F(DeviceGraphDrawTest, TheBuiltInFallbackFontDrawsAlikeOnEveryRenderer) {
    std::vector<DrawCase> cases;
    for (int mode : {DX_BLEND_NONE, DX_BLEND_ALPHA})
        cases.push_back({"the built-in font, blend mode " + std::to_string(mode),
                         [mode](const SceneGraphs&) {
                             if (!FontSystemState.builtinInUse) {
                                 ASSERT_EQ(CreateBuiltinFont(), 0);
                             }
                             SelectBlendMode(mode, 255);
                             DrawTextWithFontWide(10, 10, u"Hi, A!", -1,
                                                  ComposeScreenColor(255, 255, 255), -2, 0, 0);
                             DrawTextWithFontWide(13, 41, u"x\u3042y", -1,
                                                  ComposeScreenColor(255, 60, 20), -2, 0, 0);
                         },
                         0, 0});
    cases.push_back({"the built-in font, vertical",
                     [](const SceneGraphs&) {
                         if (!FontSystemState.builtinInUse) {
                             ASSERT_EQ(CreateBuiltinFont(), 0);
                         }
                         DrawTextWithFontWide(100, 10, u"Hi\nA!", -1,
                                              ComposeScreenColor(255, 255, 255), -2, 0, 1);
                     },
                     0, 0});
    cases.push_back({"the built-in font, scaled",
                     [](const SceneGraphs&) {
                         if (!FontSystemState.builtinInUse) {
                             ASSERT_EQ(CreateBuiltinFont(), 0);
                         }
                         DrawTextScaledWithFontWide(10.0f, 10.0f, 2.0, 2.0, u"Hi, A!", -1,
                                                    ComposeScreenColor(255, 255, 255), -2, 0, 0);
                         DrawTextScaledWithFontWide(10.0f, 50.0f, 1.0, 1.0, u"Hi, A!", -1,
                                                    ComposeScreenColor(255, 60, 20), -2, 0, 0);
                     },
                     0, 0});
    CompareTable(cases);
}

// A font whose cache graph the device could not make keeps its glyphs in a memory strip, as the
// software renderer does: every renderer then puts the text on the screen, on the same pixels as
// the software renderer, plainly, scaled and turned. The devices draw the text as one image of
// it, which the software renderer blends alike: plain text matches exactly but for the devices'
// own rounding of partly covered pixels (measured: 1 step); scaled and turned text samples that
// image as every stretched graph does (measured: within 2 steps of the software renderer's
// scale; the software renderer turns its images by rules of its own, so turned text is compared
// between devices only, where a turned anti-aliased edge pixel is sampled a level of 16 steps
// apart). Text left undrawn is up to 255 steps off.
TEST_F(DeviceGraphDrawTest, TextFromAMemoryStripReachesEveryRenderer) {
    const auto text = [](int type, std::function<void(HandleValue)> draw) {
        return [type, draw](const SceneGraphs&) {
            FontSystemState.createParams.forceMemImageCache = 1;
            const HandleValue h = CreateFontToHandle("", 16, 6, type, -1, 1, 0, -1);
            FontSystemState.createParams.forceMemImageCache = 0;
            ASSERT_GE(h, 0);
            ASSERT_EQ(IsFontCacheOnTexture(h), 0);
            draw(h);
            DeleteHandle(h);
        };
    };
    std::vector<DrawCase> cases;
    for (int type : {DX_FONTTYPE_NORMAL, DX_FONTTYPE_EDGE, DX_FONTTYPE_ANTIALIASING}) {
        const std::string name = "font type " + std::to_string(type);
        const int plain = type == DX_FONTTYPE_ANTIALIASING ? 1 : 0;
        const int turned = type == DX_FONTTYPE_ANTIALIASING ? 16 : 2;
        cases.push_back({name + ", plain",
                         text(type,
                              [](HandleValue h) {
                                  DrawTextWithFontWide(10, 10, u"Hg\u3042", -1,
                                                       ComposeScreenColor(255, 255, 255), h,
                                                       ComposeScreenColor(40, 40, 255), 0);
                                  DrawTextWithFontWide(10, 40, u"Hg", -1,
                                                       ComposeScreenColor(255, 40, 40), h, 0, 0);
                              }),
                         plain, plain});
        cases.push_back({name + ", scaled",
                         text(type,
                              [](HandleValue h) {
                                  DrawTextScaledWithFontWide(10.0f, 10.0f, 2.0, 2.0, u"Hg", -1,
                                                             ComposeScreenColor(255, 255, 255), h,
                                                             ComposeScreenColor(40, 40, 255), 0);
                              }),
                         2, 2});
        cases.push_back({name + ", turned",
                         text(type,
                              [](HandleValue h) {
                                  DrawTextRotatedWithFontWide(80, 60, 1.0, 1.0, 10, 8, 0.5,
                                                              ComposeScreenColor(255, 255, 255), h,
                                                              0, 0, u"Hg", -1);
                              }),
                         -1, turned});
    }
    // Ink that reaches out of the measured text: an italic font's vertical lines lean out of
    // their column on both sides (and the thick edge with them), which the software renderer
    // shows; every device must show it too, plainly, scaled and turned by nothing about a centre.
    for (int type : {DX_FONTTYPE_NORMAL, DX_FONTTYPE_EDGE, DX_FONTTYPE_ANTIALIASING}) {
        const std::string name = "italic font type " + std::to_string(type);
        const int plain = type == DX_FONTTYPE_ANTIALIASING ? 1 : 0;
        const auto italic =
            [type](std::function<void(HandleValue, std::uint32_t, std::uint32_t)> draw) {
                return [=](const SceneGraphs&) {
                    FontSystemState.createParams.forceMemImageCache = 1;
                    const HandleValue h = CreateFontToHandle("", 16, 6, type, -1, 3, 1, -1);
                    FontSystemState.createParams.forceMemImageCache = 0;
                    ASSERT_GE(h, 0);
                    ASSERT_EQ(IsFontCacheOnTexture(h), 0);
                    draw(h, ComposeScreenColor(255, 255, 255), ComposeScreenColor(40, 40, 255));
                    DeleteHandle(h);
                };
            };
        cases.push_back({name + ", plain",
                         italic([](HandleValue h, std::uint32_t ink, std::uint32_t edge) {
                             DrawTextWithFontWide(20, 10, u"jfW\u00c5g", -1, ink, h, edge, 0);
                             DrawTextWithFontWide(60, 50, u"jf\nWy", -1, ink, h, edge, 1);
                         }),
                         plain, plain});
        cases.push_back(
            {name + ", scaled", italic([](HandleValue h, std::uint32_t ink, std::uint32_t edge) {
                 DrawTextScaledWithFontWide(40.0f, 10.0f, 2.0, 2.0, u"jf\nWy", -1, ink, h, edge, 1);
             }),
             2, 2});
        cases.push_back({name + ", turned by nothing about a centre",
                         italic([](HandleValue h, std::uint32_t ink, std::uint32_t edge) {
                             DrawTextRotatedWithFontWide(60, 50, 1.0, 1.0, 10, 8, 0.0, ink, h, edge,
                                                         1, u"jf\nWy", -1);
                         }),
                         plain, plain});
    }
    CompareTable(cases);
}

// Fonts whose glyphs the devices keep in their cache texture (the runtime's message fonts):
// plain, edged and anti-aliased, blended, under a brightness, turned a quarter in vertical text,
// scaled and rotated. Every device draws the same pixels (measured: 0 steps apart). Against the
// software renderer, which keeps its glyphs in memory: text of whole pixels is alike, unblended
// exactly and blended within the blend's rounding (measured: 1 step); anti-aliased glyphs have 16
// levels in software and 64 or 256 on the devices, where a faint rim pixel of 7 of 64 levels shows
// at 4 x 7 - 1 = 27 and software, which drops its lowest level, shows nothing (measured: 27;
// fully covered pixels are alike); the edge of an
// anti-aliased edged font is stamped otherwise by design (the union of the neighbours' coverage on
// the devices, the largest in software; up to 112 steps), so those are compared between devices
// only, as turned text is. Text left undrawn is up to 255 steps off.
TEST_F(DeviceGraphDrawTest, TextFromTheGlyphTextureDrawsAlikeOnEveryRenderer) {
    const auto text = [](int type, int blend, std::function<void(HandleValue)> draw) {
        return [type, blend, draw](const SceneGraphs&) {
            const HandleValue h = CreateFontToHandle("", 16, 6, type, -1, 2, 0, -1);
            ASSERT_GE(h, 0);
            SelectBlendMode(blend, blend == DX_BLEND_NONE ? 255 : 160);
            draw(h);
            SelectBlendMode(DX_BLEND_NONE, 255);
            SetBrightnessColor(255, 255, 255);
            DeleteHandle(h);
        };
    };
    // Colours are made on the screen the renderer started.
    const auto white = [] { return ComposeScreenColor(255, 255, 255); };
    const auto blue = [] { return ComposeScreenColor(40, 40, 255); };
    std::vector<DrawCase> cases;
    for (int type : {DX_FONTTYPE_NORMAL, DX_FONTTYPE_EDGE, DX_FONTTYPE_ANTIALIASING,
                     DX_FONTTYPE_ANTIALIASING_EDGE, DX_FONTTYPE_ANTIALIASING_EDGE_4X4,
                     DX_FONTTYPE_ANTIALIASING_8X8, DX_FONTTYPE_ANTIALIASING_EDGE_8X8}) {
        for (int blend : {DX_BLEND_NONE, DX_BLEND_ALPHA}) {
            const std::string name =
                "font type " + std::to_string(type) + ", blend " + std::to_string(blend);
            const bool levels = (type & 2) != 0, edged = (type & 1) != 0;
            const int tolerance = levels && edged ? -1 : levels ? 27 : blend != DX_BLEND_NONE;
            cases.push_back(
                {name + ", plain",
                 text(type, blend,
                      [=](HandleValue h) {
                          DrawTextWithFontWide(10, 10, u"Hg\u3042 A", -1, white(), h, blue(), 0);
                          SetBrightnessColor(128, 200, 255);
                          DrawTextWithFontWide(10, 40, u"Wy", -1, ComposeScreenColor(255, 40, 40),
                                               h, white(), 0);
                      }),
                 tolerance, 0});
            cases.push_back({name + ", vertical",
                             text(type, blend,
                                  [=](HandleValue h) {
                                      DrawTextWithFontWide(100, 10, u"Hg\nA", -1, white(), h,
                                                           blue(), 1);
                                  }),
                             tolerance, 0});
            cases.push_back({name + ", scaled",
                             text(type, blend,
                                  [=](HandleValue h) {
                                      DrawTextScaledWithFontWide(10.0f, 10.0f, 2.0, 2.0, u"Hg", -1,
                                                                 white(), h, blue(), 0);
                                  }),
                             tolerance, 0});
            // The second line one scaled line step left of the first.
            cases.push_back({name + ", vertical, scaled",
                             text(type, blend,
                                  [=](HandleValue h) {
                                      DrawTextScaledWithFontWide(100.0f, 10.0f, 2.0, 2.0, u"Hg\nA",
                                                                 -1, white(), h, blue(), 1);
                                  }),
                             tolerance, 0});
            cases.push_back({name + ", turned",
                             text(type, blend,
                                  [=](HandleValue h) {
                                      DrawTextRotatedWithFontWide(80, 60, 1.0, 1.0, 10, 8, 0.5,
                                                                  white(), h, blue(), 0, u"Hg", -1);
                                  }),
                             -1, 0});
        }
    }
    CompareTable(cases);
}

// Text drawn through the mask layer: nothing while the layer is closed, all of it once the layer
// is opened, on every renderer alike (measured: the devices 0 steps apart). Text of whole pixels
// matches the software renderer, unblended exactly and blended within the blend's rounding
// (measured: 1 step); anti-aliased edged glyphs are compared between devices only (their edge is
// stamped otherwise in software). Text drawn through a closed layer is up to 207 steps off.
TEST_F(DeviceGraphDrawTest, MaskedTextShowsOnlyThroughAnOpenLayer) {
    const auto text = [](int type, int blend) {
        return [=](const SceneGraphs&) {
            PaintRectangle(0, 0, kScreenW, kScreenH, ComposeScreenColor(0x30, 0x50, 0x70), 1);
            ASSERT_EQ(CreateMaskLayer(), 0);
            ASSERT_EQ(FillMaskLayer(1), 0);
            const HandleValue h = CreateFontToHandle("", 16, 6, type, -1, 2, 0, -1);
            ASSERT_GE(h, 0);
            SelectBlendMode(blend, blend == DX_BLEND_NONE ? 255 : 160);
            DrawTextWithFontWide(10, 10, u"HHHHHHHHH", -1, ComposeScreenColor(255, 255, 255), h,
                                 ComposeScreenColor(200, 40, 40), 0);
            ASSERT_EQ(FillMaskLayer(0), 0);
            DrawTextWithFontWide(50, 40, u"HgH", -1, ComposeScreenColor(255, 255, 0), h,
                                 ComposeScreenColor(200, 40, 40), 1);
            SelectBlendMode(DX_BLEND_NONE, 255);
            ASSERT_EQ(DeleteMaskLayer(), 0);
            DeleteHandle(h);
        };
    };
    std::vector<DrawCase> cases;
    for (int blend : {DX_BLEND_NONE, DX_BLEND_ALPHA}) {
        const std::string b = ", blend " + std::to_string(blend);
        const int rounding = blend == DX_BLEND_NONE ? 0 : 1;
        cases.push_back({"masked text" + b, text(DX_FONTTYPE_NORMAL, blend), rounding, 0});
        cases.push_back({"masked edged text" + b, text(DX_FONTTYPE_EDGE, blend), rounding, 0});
        cases.push_back({"masked anti-aliased edged text" + b,
                         text(DX_FONTTYPE_ANTIALIASING_EDGE_8X8, blend), -1, 0});
    }
    CompareTable(cases);
}

// The player loads its graphs with no transparent colour and no palettes: the built-in font's
// cells still leave their magenta ground out on every renderer, the same pixels as the software
// renderer's (whose ground the library's own tests check).
TEST_F(DeviceGraphDrawTest, TheBuiltInFontKeysItsGroundInAPlayerThatKeysNothing) {
    CompareTable({{"the built-in font, nothing keyed",
                   [](const SceneGraphs&) {
                       SetUseTransparentColor(0);
                       SetUsePaletteGraphs(0);
                       if (!FontSystemState.builtinInUse) {
                           ASSERT_EQ(CreateBuiltinFont(), 0);
                       }
                       PaintRectangle(0, 0, 80, 40, ComposeScreenColor(0, 0, 255), 1);
                       DrawTextWithFontWide(10, 10, u"Hi, A!", -1,
                                            ComposeScreenColor(255, 255, 255), -2, 0, 0);
                       // The first glyph's cell shows ink or the ground, never the key.
                       int magenta = 0;
                       for (int y = 10; y < 18; ++y)
                           for (int x = 10; x < 18; ++x)
                               magenta += (GetDrawTargetPixel(x, y) & 0xFFFFFF) == 0xFF00FF;
                       EXPECT_EQ(magenta, 0);
                   },
                   0, 0}});
}

// Text in a font of the system's: the devices draw its glyphs from the font's cache texture, the
// software renderer writes them from the font's memory strip, and both put the same pixels on
// the screen, horizontally and vertically (also through an open mask), turned, and through the
// scaled form at its own size and twice as large (after a wider text, whose rest in the software
// path's scratch image must not show beside it). Glyphs of whole pixels match exactly. Both caches
// give a pixel that a glyph covers n / 16 of alpha 16 x n - 1 (full coverage replaces the pixel),
// but the memory strip keeps 16 levels and drops the lowest: a 4 x 4 glyph differs only where it
// covers 1 / 16 (alpha 15 against none); an 8 x 8 glyph's 64 levels are cut to 16 in the strip,
// up to 27 steps apart (4 x 7 - 1 against none). An anti-aliased edge is stamped and summed
// otherwise in the two caches, so such fonts are compared between devices only.
TEST_F(DeviceGraphDrawTest, SystemFontTextDrawsAlikeOnEveryRenderer) {
    // The colours are composed once the renderer has started, in its screen's format.
    const auto text = [](int type, int edge, std::function<void(HandleValue)> draw) {
        return [type, edge, draw](const SceneGraphs&) {
            const HandleValue h = CreateFontToHandle("", 16, 6, type, -1, edge, 0, -1);
            ASSERT_GE(h, 0);
            draw(h);
            DeleteHandle(h);
        };
    };
    const auto white = [] { return ComposeScreenColor(255, 255, 255); };
    const auto red = [] { return ComposeScreenColor(255, 40, 40); };
    const auto blue = [] { return ComposeScreenColor(40, 40, 255); };
    std::vector<DrawCase> cases;
    const struct {
        const char* what;
        int type, edge, againstSoftware, betweenDevices;
    } kinds[] = {
        {"plain", DX_FONTTYPE_NORMAL, 0, 0, 0},
        {"edged", DX_FONTTYPE_EDGE, 2, 0, 0},
        {"anti-aliased in 16 levels", DX_FONTTYPE_ANTIALIASING_4X4, 0, 15, 1},
        {"anti-aliased", DX_FONTTYPE_ANTIALIASING_8X8, 0, 27, 1},
        {"anti-aliased and edged", DX_FONTTYPE_ANTIALIASING_EDGE_8X8, 2, -1, 1},
    };
    for (const auto& k : kinds) {
        const auto add = [&](const std::string& what, std::function<void(HandleValue)> draw) {
            cases.push_back({std::string(k.what) + " " + what, text(k.type, k.edge, draw),
                             k.againstSoftware, k.betweenDevices});
        };
        add("text in two lines", [=](HandleValue h) {
            DrawTextWithFontWide(6, 8, u"Agy,\nWj\u3042", -1, white(), h, blue(), 0);
            DrawTextWithFontWide(70, 60, u"Hi!", -1, red(), h, white(), 0);
        });
        add("vertical text", [=](HandleValue h) {
            DrawTextWithFontWide(100, 4, u"Ag\nB", -1, white(), h, blue(), 1);
        });
        // Masking on over an open layer lets every pixel of the text through, its lines left
        // of the first included.
        add("vertical text through an open mask", [=](HandleValue h) {
            ASSERT_EQ(CreateMaskLayer(), 0);
            FillMaskLayer(0);
            SetMaskLayerActive(1);
            DrawTextWithFontWide(100, 4, u"Ag\nB", -1, white(), h, blue(), 1);
            SetMaskLayerActive(0);
            DeleteMaskLayer();
        });
        add("text turned by nothing about a centre", [=](HandleValue h) {
            DrawTextRotatedWithFontWide(60, 50, 1.0, 1.0, 10, 8, 0.0, white(), h, blue(), 0, u"Ag",
                                        -1);
        });
        for (int scale : {1, 2})
            add("text scaled by " + std::to_string(scale), [=](HandleValue h) {
                DrawTextScaledWithFontWide(4.0f, 90.0f, 1.0, 1.0, u"WWWWWWWW", -1, red(), h, blue(),
                                           0);
                DrawTextScaledWithFontWide(20.0f, 30.0f, scale, scale, u"Ag", -1, white(), h,
                                           blue(), 0);
            });
        // Off whole pixels (and off the ties at halves), every renderer puts the text on the
        // pixels whose centres it covers: truncated, software stood a pixel left and up.
        for (int scale : {1, 2})
            add("text scaled by " + std::to_string(scale) + " at a fractional position",
                [=](HandleValue h) {
                    DrawTextScaledWithFontWide(20.75f, 30.25f, scale, scale, u"Ag", -1, white(), h,
                                               blue(), 0);
                    DrawTextScaledWithFontWide(-0.75f, 70.75f, scale, scale, u"Wj", -1, red(), h,
                                               blue(), 0);
                });
        add("text turned by nothing about a fractional centre", [=](HandleValue h) {
            DrawTextRotatedWithFontWide(60, 50, 1.0, 1.0, 10.25, 8.75, 0.0, white(), h, blue(), 0,
                                        u"Ag", -1);
            DrawTextRotatedWithFontWide(60, 90, 2.0, 2.0, 10.125, 8.375, 0.0, red(), h, blue(), 0,
                                        u"Wj", -1);
        });
    }
    // Inside a stroke of anti-aliased text the text colour shows whole on every renderer, white
    // or coloured: a thick glyph drawn large has hundreds of such pixels. Its rim differs from
    // the software renderer's as above; the 256 levels of a 16 x 16 glyph are cut to 16 (rounded
    // down) in the strip, the lowest dropped: up to 31 steps (alpha 31 against none).
    for (const auto [type, tolerance] :
         {std::pair{DX_FONTTYPE_ANTIALIASING, 27}, std::pair{DX_FONTTYPE_ANTIALIASING_4X4, 15},
          std::pair{DX_FONTTYPE_ANTIALIASING_8X8, 27},
          std::pair{DX_FONTTYPE_ANTIALIASING_16X16, 31}})
        cases.push_back(
            {"fully covered pixels of type " + std::to_string(type),
             [type = type](const SceneGraphs&) {
                 const HandleValue h = CreateFontToHandle("", 40, 9, type, -1, 0, 0, -1);
                 ASSERT_GE(h, 0);
                 const std::uint32_t inks[] = {0xFFFFFF, 0xFAC828};
                 for (int i = 0; i < 2; ++i) {
                     const std::uint32_t ink = inks[i];
                     DrawTextWithFontWide(
                         4 + 100 * i, 4, u"\u25A0", -1,
                         ComposeScreenColor(ink >> 16, ink >> 8 & 0xFF, ink & 0xFF), h, 0, 0);
                     int whole = 0;
                     for (int y = 0; y < 60; ++y)
                         for (int x = 100 * i; x < 100 * i + 60; ++x)
                             whole += (GetDrawTargetPixel(x, y) & 0xFFFFFF) == ink;
                     EXPECT_GT(whole, 200) << std::hex << ink;
                 }
                 DeleteHandle(h);
             },
             tolerance, 1});
    // An edged anti-aliased glyph's rim, partly covered by the body and wholly by the edge, shows
    // the body over the edge and nothing of the ground on every renderer: white over black is
    // grey, and red in a grey pixel is the ground showing through.
    cases.push_back({"edged anti-aliased rims over a red ground",
                     [](const SceneGraphs&) {
                         const HandleValue h = CreateFontToHandle(
                             "", 40, 9, DX_FONTTYPE_ANTIALIASING_EDGE_8X8, -1, 2, 0, -1);
                         ASSERT_GE(h, 0);
                         PaintRectangle(0, 0, kScreenW, kScreenH, ComposeScreenColor(255, 0, 0), 1);
                         DrawTextWithFontWide(4, 4, u"\u25A0", -1,
                                              ComposeScreenColor(255, 255, 255), h,
                                              ComposeScreenColor(0, 0, 0), 0);
                         int grey = 0, reddened = 0;
                         for (int y = 0; y < 60; ++y)
                             for (int x = 0; x < 60; ++x) {
                                 const std::uint32_t p = GetDrawTargetPixel(x, y);
                                 const int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
                                 grey += g > 0 && g < 255 && r == g && g == b;
                                 reddened += g > 0 && r > g;
                             }
                         EXPECT_GT(grey, 20);
                         EXPECT_EQ(reddened, 0);
                         DeleteHandle(h);
                     },
                     -1, 1});
    // Edged text blended: the body covers the edge before the blend, so that no renderer shows
    // the edge colour through a half-transparent or subtracted body.
    for (int mode : {DX_BLEND_ALPHA, DX_BLEND_SUBTRACT})
        cases.push_back({"edged text in blend mode " + std::to_string(mode),
                         text(DX_FONTTYPE_EDGE, 2,
                              [=](HandleValue h) {
                                  const std::uint32_t ink = ComposeScreenColor(100, 50, 20);
                                  const std::uint32_t edge = ComposeScreenColor(40, 40, 100);
                                  PaintRectangle(0, 0, kScreenW, kScreenH,
                                                 ComposeScreenColor(200, 180, 160), 1);
                                  SelectBlendMode(mode, mode == DX_BLEND_ALPHA ? 128 : 255);
                                  DrawTextWithFontWide(6, 8, u"Agy,\nWj", -1, ink, h, edge, 0);
                                  DrawTextWithFontWide(130, 4, u"Ag\nBy", -1, ink, h, edge, 1);
                                  DrawTextScaledWithFontWide(10.0f, 60.0f, 2.0, 2.0, u"Hq", -1, ink,
                                                             h, edge, 0);
                                  SelectBlendMode(DX_BLEND_NONE, 255);
                              }),
                         2, 2});
    CompareTable(cases);
}

// A graph of sharp texels for the bilinear filter: neighbours differ by up to 230 steps, so a
// weight taken from the wrong texel or a sample moved by half a texel shows by tens of steps.
std::uint32_t SharpTexel(int x, int y) {
    const std::uint32_t r = static_cast<std::uint32_t>((x * 97 + y * 31) % 256);
    const std::uint32_t g = ((x ^ y) & 1) ? 240u : 10u;
    const std::uint32_t b = static_cast<std::uint32_t>((x * 37 + y * 151) % 256);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// The bilinear stretch of a gw x gh graph of sharp texels onto (x1, y1, dw, dh): each pixel centre
// mapped into the graph, the four texel centres around it weighed by distance, the edge texels
// repeated past the graph's border. The rest of the screen is black.
Pixels BilinearStretchOfSharpTexels(int gw, int gh, int x1, int y1, int dw, int dh) {
    Pixels out(static_cast<std::size_t>(kScreenW) * kScreenH, 0);
    for (int y = y1; y < y1 + dh; ++y)
        for (int x = x1; x < x1 + dw; ++x) {
            const double fu = (x + 0.5 - x1) * gw / dw - 0.5, fv = (y + 0.5 - y1) * gh / dh - 0.5;
            const int u0 = static_cast<int>(std::floor(fu)), v0 = static_cast<int>(std::floor(fv));
            const double a = fu - u0, b = fv - v0;
            std::uint32_t p = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const auto c = [&](int u, int v) {
                    return static_cast<double>(
                        SharpTexel(std::clamp(u, 0, gw - 1), std::clamp(v, 0, gh - 1)) >> shift &
                        0xFF);
                };
                const double v = (1 - a) * (1 - b) * c(u0, v0) + a * (1 - b) * c(u0 + 1, v0) +
                                 (1 - a) * b * c(u0, v0 + 1) + a * b * c(u0 + 1, v0 + 1);
                p |= static_cast<std::uint32_t>(std::lround(v)) << shift;
            }
            out[static_cast<std::size_t>(y) * kScreenW + x] = p;
        }
    return out;
}

// Smooth scaling of a graph of odd or even size, enlarged 2, 4 and 11 times: every device weighs
// the four texels around each pixel centre and repeats the graph's edge texels past its border,
// as the arithmetic above does; measured under Wine 8 over llvmpipe, within 1 step everywhere,
// the last row and column included (the samplers weigh in 8-bit fractions). A tolerance of 2
// still catches a sample moved by half a texel or an edge that takes the texture's padding,
// tens of steps over these texels. The software renderer takes the nearest texel whatever the
// filter, so it differs from the devices here by as much as neighbouring texels do (up to 130
// steps on these texels): that is not compared.
TEST_F(DeviceGraphDrawTest, ABilinearStretchWeighsTheTexelsAroundEachPixelCentreOnEveryDevice) {
    const struct Stretch {
        int gw, gh, x1, y1, dw, dh;
    } stretches[] = {{9, 7, 10, 10, 36, 28},
                     {8, 6, 60, 10, 32, 24},
                     {9, 7, 110, 10, 18, 14},
                     {9, 7, 10, 40, 100, 77}};
    std::vector<DrawCase> cases;
    for (const Stretch& s : stretches)
        cases.push_back({std::to_string(s.gw) + " x " + std::to_string(s.gh) + " onto " +
                             std::to_string(s.dw) + " x " + std::to_string(s.dh),
                         [s](const SceneGraphs&) {
                             const HandleValue g =
                                 velk_device_test::GraphOf(s.gw, s.gh, SharpTexel);
                             ASSERT_GT(g, 0);
                             SelectTextureFilter(DX_TEXFILTER_LINEAR);
                             PutGraphStretched(s.x1, s.y1, s.x1 + s.dw, s.y1 + s.dh, g, 0);
                             FlushPendingDraws();
                             DestroyGraph(g);
                         },
                         -1, 2});
    for (const Renderer& r : kDevices) {
        std::vector<Pixels> shown;
        Render(r, cases, &shown);
        if (HasFailure()) return;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Stretch& s = stretches[i];
            const int largest = velk_device_test::CompareImages(
                BilinearStretchOfSharpTexels(s.gw, s.gh, s.x1, s.y1, s.dw, s.dh), shown[i], 2,
                cases[i].what + ", " + r.name, kScreenW);
            std::printf("%s, %s: %d from the bilinear arithmetic\n", cases[i].what.c_str(), r.name,
                        largest);
        }
    }
}

// The screen is opaque on every renderer (the software screen has no alpha, the Direct3D 9 back
// buffer none either); the Direct3D 11 screen's buffer has an alpha channel only because the swap
// chain's format has one, and the blend states write it as a by-product: 0 where the screen was
// cleared with the background's alpha of 0 or a subtraction drew, less than 255 under an alpha
// blend. A capture of the screen, as screenshots and transitions take it, must not carry that
// alpha: into a graph with alpha (drawn with its transparency it would show holes) nor into one
// without whose texture has an alpha channel anyway (on a device that cannot draw into a texture
// without one; saved as a PNG it would have see-through holes), also after drawing into it.
TEST_F(DeviceGraphDrawTest, AScreenCapturedIntoAGraphIsOpaqueOnEveryDevice) {
    const std::uint32_t color = ComposeScreenColor(0xE0, 0x80, 0x40);
    for (const Renderer& r : kDevices) {
        StartRenderer(r);
        if (HasFatalFailure()) return;
        const HandleValue alpha = velk_device_test::GraphOf(
            32, 32, [](int x, int y) { return velk_device_test::AlphaPatternPixel(x, y); });
        ASSERT_GT(alpha, 0);
        const int keptFormat = D3D11DeviceFormats.formats[36];
        struct Capture {
            const char* what;
            int alpha;
            bool textureWithAlpha;
        } captures[] = {{"into a graph with alpha", 1, false},
                        {"into a graph without alpha", 0, false},
                        {"into a graph without alpha in a texture with alpha", 0, true}};
        for (const Capture& c : captures) {
            if (c.textureWithAlpha && r.kind != DX_GRAPHICS_BACKEND_D3D11) continue;
            SCOPED_TRACE(std::string(r.name) + ", " + c.what);
            // The drawable format without alpha as a device without that render-target format
            // has it.
            if (c.textureWithAlpha) D3D11DeviceFormats.formats[36] = DXGI_FORMAT_R8G8B8A8_UNORM;
            ClearDrawTarget(nullptr);
            SelectBlendMode(DX_BLEND_SUBTRACT, 255);
            PaintRectangle(0, 50, 80, 80, color, 1);
            SelectBlendMode(DX_BLEND_ALPHA, 100);
            PaintRectangle(80, 50, 160, 80, color, 1);
            PutGraph(100, 80, alpha, 1);
            SelectBlendMode(DX_BLEND_NONE, 255);
            const HandleValue shot = CreateDrawableGraph(kScreenW, kScreenH, c.alpha);
            ASSERT_GE(shot, 0);
            ASSERT_EQ(CopyDrawTargetToGraph(0, 0, kScreenW, kScreenH, shot), 0) << Log();
            // A graph without alpha stays opaque when it is drawn into itself.
            if (c.alpha == 0) {
                ASSERT_EQ(SetDrawTarget(shot), 0);
                SelectBlendMode(DX_BLEND_SUBTRACT, 255);
                PaintRectangle(20, 0, 60, 120, color, 1);
                SelectBlendMode(DX_BLEND_NONE, 255);
                SetDrawTarget(DX_TARGET_BACK_SCREEN);
            }
            BASEIMAGE image{};
            ASSERT_EQ(ReadGraphRectToBaseImage(shot, &image, nullptr), 0);
            int holes = 0;
            for (int y = 0; y < kScreenH; ++y)
                for (int x = 0; x < kScreenW; ++x)
                    holes += (ReadBaseImagePixelArgb(&image, x, y) >> 24) != 0xFF;
            EXPECT_EQ(holes, 0);
            DisposeBaseImage(&image);
            DeleteHandle(shot);
            D3D11DeviceFormats.formats[36] = keptFormat;
        }
        EndRenderer(r);
    }
}

// The player's maximised window (F4, F11): resizable, so its scale fits the screen in whole and
// leaves bars on two sides. Every renderer shows the screen between the bars, where the window
// module maps the mouse: each client pixel shows the block of the screen point the mouse reads
// there (pixels near a block's edge are left out, where a renderer's rounding of the scale may
// take the neighbour).
TEST_F(DeviceGraphDrawTest, AMaximisedWindowShowsTheScreenWhereTheMouseIsMapped) {
    for (const Renderer& r : kWindowScaleRenderers) {
        SCOPED_TRACE(r.name);
        SetFullScreenScalingFilter(1, 0);
        SetWindowResizable(1, 1);
        StartRenderer(r);
        if (HasFatalFailure()) return;
        const HandleValue blocks = velk_device_test::GraphOf(
            kScreenW, kScreenH, [](int x, int y) { return 0xFF000000u | BlockColour(x, y); });
        ASSERT_GT(blocks, 0);
        HWND window = QueryMainWindow();
        SystemApi.ShowWindow(window, SW_MAXIMIZE);
        // The system shows the frame a little after the present: the desktop is read again
        // until the frame is there, for at most 20 seconds.
        int width = 0, height = 0, compared = 0, wrong = 0;
        for (int attempt = 0; attempt < 200; ++attempt) {
            PumpMessages();
            PutGraph(0, 0, blocks, 0);
            FlipScreen();
            const std::vector<std::uint32_t> shown = ReadWindowFromDesktop(&width, &height);
            POINT origin{0, 0};
            SystemApi.ClientToScreen(window, &origin);
            compared = wrong = 0;
            for (int y = 0; y < height; y += 3)
                for (int x = 0; x < width; x += 3) {
                    int ix = -1, iy = -1;
                    ScreenPointToImagePoint(origin.x + x, origin.y + y, &ix, &iy);
                    if (ix < 0 || iy < 0 || ix >= kScreenW || iy >= kScreenH || ix % 8 < 2 ||
                        ix % 8 > 5 || iy % 8 < 2 || iy % 8 > 5)
                        continue;
                    ++compared;
                    wrong += shown[static_cast<std::size_t>(y) * width + x] != BlockColour(ix, iy);
                }
            // Maximised: the client is wider than the screen scaled to its height.
            if (width > kScreenW * 4 && compared > 0 && wrong == 0) break;
            SystemApi.Sleep(100);
        }
        EXPECT_GT(width, kScreenW * 4);
        EXPECT_GT(compared, 1000);
        EXPECT_EQ(wrong, 0);
        EndRenderer(r);
        SetWindowResizable(0, 1);
        SetFullScreenScalingFilter(0, 0);
    }
}

// At a fractional position under the point filter, the turning draw places the graph on whole
// pixels about the pixel its position lies in, as the software renderer does: each pixel takes one
// texel under its centre on both devices, unturned, turned by right angles and mirrored (edges
// left on the pixel centres would sample texel boundaries and repeat one row or column while
// dropping another). Unturned, the software renderer matches within its scaling step; turned,
// it lies one pixel over (the rule above) and is not compared.
TEST_F(DeviceGraphDrawTest, TurnedGraphsAtAFractionalPositionLandAlikeOnEveryDevice) {
    constexpr double kPi = 3.141592653589793;
    const struct {
        const char* what;
        float x, y;
        double angle;
        int turnX, againstSoftware;
    } turns[] = {
        {"unturned at half a pixel", 40.5f, 40.5f, 0.0, 0, 1},
        {"unturned at a quarter and three quarters", 40.25f, 40.75f, 0.0, 0, 1},
        {"a quarter turn at half a pixel", 40.5f, 40.5f, kPi / 2, 0, -1},
        {"a half turn at half a pixel", 40.5f, 40.5f, kPi, 0, -1},
        {"three quarters of a turn, mirrored", 40.25f, 40.75f, 3 * kPi / 2, 1, -1},
        {"mirrored at half a pixel", 40.5f, 40.5f, 0.0, 1, -1},
    };
    std::vector<DrawCase> cases;
    for (const auto& t : turns)
        cases.push_back({t.what,
                         [t](const SceneGraphs& g) {
                             PutGraphRotatedF(t.x, t.y, 1.0, t.angle, g.opaque, 0, t.turnX, 0);
                         },
                         t.againstSoftware, 0});
    CompareTable(cases);
}

// Graphs put at a fractional position or stretched between fractional corners, under the point
// filter, cover on every renderer the pixels whose centres lie inside them, each showing the texel
// under its centre, worked out from the geometry alone: fractions of either sign on both sides of
// a half, halves, enlarged, shrunk and mirrored. Software truncated the position and drew such a
// graph a pixel left of (above) the devices at x.5 or beyond and at a negative fraction. The
// devices show the texel itself (tolerance 0); the software renderer's unscaled copy does too, its
// scaling walk gives each channel c x 255 >> 8, one step under the texel (tolerance 1), while a
// neighbouring texel differs by 4 steps or more in some channel and is still caught.
TEST_F(DeviceGraphDrawTest, GraphsAtFractionalPositionsLandOnTheSamePixelsOnEveryRenderer) {
    // At a point the graph's left and top edges; stretched its corners; tiled the rectangle and
    // where the tile grid's edges lie (9 tiles a side about the rectangle's middle). Halves put
    // every pixel centre on a graph edge or a texel edge, and so do positions closer to a half
    // than the rasterisers' subpixel step (1/256 of a pixel): there the devices once settled each
    // tie by their own rounding (measured under Wine: at x.5 they covered the column before the
    // graph too and showed its first texel twice, at -0.5 they took the next texel throughout).
    // Halves go up on every renderer now, each pixel showing the texel a hair up and left of its
    // centre, exactly.
    // A part: the whole graph as a part of itself at a point, through the quad list the devices
    // draw a part of a graph of one texture with (the glyphs of a text go that way too).
    enum Kind { kPoint, kPart, kStretched, kTiled };
    struct Place {
        const char* what;
        Kind kind;
        float x1, y1, x2, y2;
        double gridX = 0, gridY = 0;
    };
    const Place places[] = {
        {"whole", kPoint, 10, 20, 0, 0},
        {"a quarter", kPoint, 10.25f, 20.25f, 0, 0},
        {"a half", kPoint, 10.5f, 20.5f, 0, 0},
        {"three quarters", kPoint, 10.75f, 20.75f, 0, 0},
        {"just under and just over a half", kPoint, 10.499f, 20.501f, 0, 0},
        {"negative fractions", kPoint, -3.25f, -4.75f, 0, 0},
        {"negative halves", kPoint, -3.5f, -0.5f, 0, 0},
        {"a part at a half", kPart, 10.5f, 20.5f, 0, 0},
        {"a part just over and just under a half", kPart, 40.501f, 20.499f, 0, 0},
        {"a part at negative halves", kPart, -0.5f, -3.5f, 0, 0},
        {"stretched twice from quarters", kStretched, 10.25f, 20.75f, 74.25f, 84.75f},
        {"stretched by a half from three quarters", kStretched, 20.75f, 10.25f, 68.75f, 58.25f},
        {"shrunk from fractions", kStretched, 10.6f, 20.3f, 33.1f, 41.8f},
        {"stretched from negative fractions", kStretched, -5.75f, -3.25f, 42.25f, 51.25f},
        {"mirrored at fractions", kStretched, 90.25f, 70.75f, 33.75f, 13.25f},
        // The halves a picture or a map drawn at a zoom puts its edges on.
        {"stretched unscaled from halves", kStretched, 20.5f, 10.5f, 52.5f, 42.5f},
        {"stretched twice from halves", kStretched, 10.5f, 20.5f, 74.5f, 84.5f},
        {"stretched by a half from a whole and a half", kStretched, 30, 10.5f, 46, 26.5f},
        {"stretched from negative halves", kStretched, -5.5f, -3.5f, 58.5f, 28.5f},
        {"mirrored from halves", kStretched, 90.5f, 70.5f, 26.5f, 6.5f},
        // About (80.5, 60), which the grid puts on its whole pixel: edges at 80 - 144, 60 - 144.
        {"tiled about a half pixel", kTiled, 3, 3, 158, 117, -64, -84},
    };
    std::vector<DrawCase> cases;
    for (const Place& p : places)
        cases.push_back({p.what,
                         [p](const SceneGraphs& g) {
                             if (p.kind == kPoint)
                                 PutGraphF(p.x1, p.y1, g.opaque, 0);
                             else if (p.kind == kPart)
                                 PutGraphSubRectF(p.x1, p.y1, 0, 0, 32, 32, g.opaque, 0, 0, 0);
                             else if (p.kind == kStretched)
                                 PutGraphStretchedF(p.x1, p.y1, p.x2, p.y2, g.opaque, 0);
                             else
                                 PutGraphTiled(static_cast<int>(p.x1), static_cast<int>(p.y1),
                                               static_cast<int>(p.x2), static_cast<int>(p.y2), 0, 0,
                                               1.0, 0.0, g.opaque, 0);
                         },
                         0, 0});
    // The pattern's texel under each pixel centre, a hair up and left of it, or the cleared screen.
    constexpr int kSide = 32;
    constexpr double kHair = 1.0 / 4096;
    const auto texel = [](double at, double from, double to) {
        const double t = (at - from) / (to - from) * kSide;
        return t >= 0 && t < kSide ? static_cast<int>(std::floor(t)) : -1;
    };
    const auto tile = [](double at, int pixel, double from, double to, double grid) {
        if (pixel < from || pixel >= to) return -1;
        const int t = static_cast<int>(std::floor(at - grid));
        return (t % kSide + kSide) % kSide;
    };
    std::vector<Pixels> model;
    for (const Place& p : places) {
        const bool atPoint = p.kind == kPoint || p.kind == kPart;
        const double x2 = atPoint ? double{p.x1} + kSide : p.x2;
        const double y2 = atPoint ? double{p.y1} + kSide : p.y2;
        Pixels m(static_cast<std::size_t>(kScreenW) * kScreenH, 0);
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) {
                const double sx = x + 0.5 - kHair, sy = y + 0.5 - kHair;
                const int u =
                    p.kind == kTiled ? tile(sx, x, p.x1, x2, p.gridX) : texel(sx, p.x1, x2);
                const int v =
                    p.kind == kTiled ? tile(sy, y, p.y1, y2, p.gridY) : texel(sy, p.y1, y2);
                if (u >= 0 && v >= 0)
                    m[static_cast<std::size_t>(y) * kScreenW + x] =
                        velk_device_test::PatternPixel(u, v) & 0xFFFFFFu;
            }
        model.push_back(std::move(m));
    }
    const auto check = [&](const Renderer& r, int scaledTolerance) {
        std::vector<Pixels> got;
        Render(r, cases, &got);
        if (got.size() != cases.size()) return;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            velk_device_test::CompareImages(model[i], got[i],
                                            places[i].kind == kStretched ? scaledTolerance : 0,
                                            cases[i].what + " on " + r.name, kScreenW);
        }
    };
    check(kSoftware, 1);
    for (const Renderer& r : kDevices) check(r, 0);
}

// A multisampled graph is drawn through its multisample texture, which each switch of the draw
// target away from it resolves over the texture it is sampled from: pixels copied or uploaded into
// it survive that, beside what was drawn into it before and after, as read back and as shown.
TEST_F(DeviceGraphDrawTest, PixelsWrittenIntoAMultisampledGraphOutliveItsNextResolve) {
    StartRenderer(kDevices[2]);
    if (HasFatalFailure()) return;
    const HandleValue a = CreateDrawableGraph(64, 64, 0);
    ASSERT_GT(a, 0) << Log();
    ASSERT_EQ(FillGraph(a, 10, 200, 30, 255), 0);
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageArgb8(16, 16, &image), 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const std::uint32_t p = velk_device_test::PatternPixel(x, y);
            std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p, 4);
        }
    const std::vector<velk_device_test::GraphWrite> cases =
        velk_device_test::GraphWrites(velk_device_test::PatternPixel(5, 3));
    for (const velk_device_test::GraphWrite& c : cases) {
        SCOPED_TRACE(c.how);
        GraphCreateParams params;
        InitGraphCreateParamsFromSettings(&params);
        params.Drawable = 1;
        params.MultisampleCount = 4;
        const HandleValue b = CreateBlankGraph(&params, 64, 64, 0, 0, 0, 0, nullptr);
        ASSERT_GT(b, 0) << Log();
        const GraphHandleRecord* record = LookUpGraphRecord(b, 0);
        ASSERT_NE(record, nullptr);
        if (static_cast<const D3D11TextureData*>(record->Image->Pieces[0].Texture)
                ->MultisampleTexture == nullptr)
            GTEST_SKIP() << "no multisampling offered";
        ASSERT_EQ(FillGraph(b, 250, 5, 90, 255), 0);
        // Dots drawn into it far from the written pixels, before and after the write, while it
        // is the draw target; leaving it as the target resolves it.
        ASSERT_EQ(SetDrawTarget(b), 0);
        ASSERT_EQ(PaintFilledBox(60, 60, 61, 61, 0xFFFFFF), 0);
        ASSERT_EQ(c.write(a, image, b), 0) << Log();
        ASSERT_EQ(PaintFilledBox(62, 62, 63, 63, 0x0000FF), 0);
        ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
        struct Expected {
            int x, y;
            std::uint32_t colour;
        } const expected[] = {
            {c.x, c.y, c.colour}, {50, 50, 0xFA055Au}, {60, 60, 0xFFFFFFu}, {62, 62, 0x0000FFu}};
        BASEIMAGE back{};
        ASSERT_EQ(ReadGraphRectToBaseImage(b, &back, nullptr), 0) << Log();
        for (const Expected& e : expected)
            EXPECT_EQ(ReadBaseImagePixelArgb(&back, e.x, e.y) & 0xFFFFFF, e.colour)
                << "read back at " << e.x << "," << e.y;
        DisposeBaseImage(&back);
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        ASSERT_EQ(PutGraph(0, 0, b, 0), 0);
        for (const Expected& e : expected)
            EXPECT_EQ(GetDrawTargetPixel(e.x, e.y) & 0xFFFFFF, static_cast<int>(e.colour))
                << "shown at " << e.x << "," << e.y;
        DeleteHandle(b);
    }
    DisposeBaseImage(&image);
    EndRenderer(kDevices[2]);
}

// A multisampled draw target left for a face of a drawable cube map bound to render-target slot 0
// (a slot change, not a change of draw target) reaches its texture: what was drawn into it shows
// when the graph is read back and drawn.
TEST_F(DeviceGraphDrawTest, AMultisampledTargetLeftThroughSlotZeroKeepsWhatWasDrawnIntoIt) {
    for (const Renderer& r : {kDevices[0], kDevices[2]}) {
        SCOPED_TRACE(r.name);
        StartRenderer(r);
        if (HasFatalFailure()) return;
        GraphCreateParams params;
        InitGraphCreateParamsFromSettings(&params);
        params.Drawable = 1;
        params.MultisampleCount = 4;
        const HandleValue target = CreateBlankGraph(&params, 64, 64, 0, 0, 0, 0, nullptr);
        params.MultisampleCount = 0;
        params.CubeMap = 1;
        const HandleValue cube = CreateBlankGraph(&params, 32, 32, 0, 0, 0, 0, nullptr);
        ASSERT_TRUE(target > 0 && cube > 0) << Log();
        if (!IsMultisampledDrawableGraph(target)) GTEST_SKIP() << "no multisampling offered";
        ASSERT_EQ(FillGraph(target, 250, 5, 90, 255), 0);
        ASSERT_EQ(SetDrawTarget(target), 0);
        ASSERT_EQ(PaintFilledBox(10, 10, 30, 30, 0x20C040), 0);
        ASSERT_EQ(BindRenderTargetSlot(0, cube, 3, 0), 0) << Log();
        ASSERT_EQ(PaintFilledBox(0, 0, 8, 8, 0xFFFFFF), 0);
        ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
        // Drawn first: a read-back of its own may resolve the graph.
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        ASSERT_EQ(PutGraph(0, 0, target, 0), 0);
        EXPECT_EQ(GetDrawTargetPixel(20, 20) & 0xFFFFFF, 0x20C040);
        EXPECT_EQ(GetDrawTargetPixel(50, 50) & 0xFFFFFF, 0xFA055A);
        BASEIMAGE back{};
        ASSERT_EQ(ReadGraphRectToBaseImage(target, &back, nullptr), 0) << Log();
        EXPECT_EQ(ReadBaseImagePixelArgb(&back, 20, 20) & 0xFFFFFF, 0x20C040u);
        DisposeBaseImage(&back);
        EndRenderer(r);
    }
}

// The end of the library releases every object the Direct3D 11 back end made for what was drawn:
// graphs drawn, stretched, blended through a blend graph and filtered, shapes, draws into a
// multisampled graph and the screen copied into a graph, before and after a new screen size made
// the device again, leave the live-object counters where they were before the start.
TEST_F(DeviceGraphDrawTest, EndingTheLibraryLeavesNoDirect3D11ObjectBehind) {
    const D3D11LiveObjectCounters before = D3D11Api.counters;
    StartRenderer(kDevices[2]);
    if (HasFatalFailure()) return;
    const HandleValue opaque = MakeGraph(false, 0), blend = MakeGraph(false, 0, true);
    ASSERT_TRUE(opaque > 0 && blend > 0) << Log();
    GraphCreateParams params;
    InitGraphCreateParamsFromSettings(&params);
    params.Drawable = 1;
    params.MultisampleCount = 4;
    const HandleValue multisampled = CreateBlankGraph(&params, 64, 64, 0, 0, 0, 0, nullptr);
    const HandleValue work = CreateDrawableGraph(kScreenW, kScreenH, 1);
    ASSERT_TRUE(multisampled > 0 && work > 0) << Log();
    ASSERT_EQ(SetDrawTarget(multisampled), 0);
    PutGraph(0, 0, opaque, 0);
    PaintFilledBox(4, 4, 20, 20, 0x4080C0);
    ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
    PutGraph(0, 0, multisampled, 0);
    SelectTextureFilter(DX_TEXFILTER_LINEAR);
    PutGraphStretched(40, 10, 150, 100, opaque, 0);
    SelectBlendMode(DX_BLEND_ALPHA, 255);
    PutGraphWithBlendGraph(70, 60, opaque, 0, blend, 96, 64);
    SelectBlendMode(DX_BLEND_NONE, 255);
    PaintRectangle(10, 90, 60, 110, 0xFF8020, 1);
    ASSERT_EQ(CopyDrawTargetToGraph(0, 0, kScreenW, kScreenH, work), 0) << Log();
    ASSERT_EQ(RunImageFilter(work, static_cast<int>(ImageFilterMode::Gauss), 8, 300), 0);
    PutGraph(0, 0, work, 0);
    FlushPendingDraws();
    // A new screen size makes the device and every graph's objects again, and draws on.
    ASSERT_EQ(RebuildGraphicsSystem(1, kScreenW * 2, kScreenH * 2, 32, 0), 0) << Log();
    ASSERT_EQ(SetDrawTarget(multisampled), 0);
    PutGraph(8, 8, opaque, 0);
    ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
    PutGraph(0, 0, multisampled, 0);
    ASSERT_EQ(RunImageFilter(work, static_cast<int>(ImageFilterMode::Gauss), 8, 300), 0);
    FlushPendingDraws();
    EndRenderer(kDevices[2]);
    for (int kind = 0; kind < kD3D11LiveKindCount; ++kind)
        EXPECT_EQ(D3D11Api.counters.counts[kind], before.counts[kind]) << "kind " << kind;
}

// A line input as the string-input command shows it: its text with a selection, the IME's
// composition at the cursor (one clause being converted, one not, with their underlines) and the
// candidate window with its page counter, alike on every renderer.
TEST_F(DeviceGraphDrawTest, ALineInputWithACompositionAndCandidatesDrawsAlikeOnEveryRenderer) {
    auto scene = [](int mode) {
        return [mode](const SceneGraphs&) {
            SelectBlendMode(mode, 255);
            TextInputSystemState& s = TextInputSystem;
            const int enabled = s.imeEnabled, open = s.imeOpen;
            HandleValue h = CreateLineInputHandle(40, 0, 0, 0, 0, 0);
            ASSERT_GE(h, 0);
            SetLineInputTextWide(u"abcdefg", h);
            ActivateLineInput(h);
            LineInputRecord* r = FindLineInput(h);
            r->cursor = 4;
            r->selectionStart = 1;
            r->selectionEnd = 3;
            s.imeEnabled = s.imeOpen = 1;
            std::memset(s.composition, 0, sizeof s.composition);
            std::memcpy(s.composition, u"kana", 8);
            s.compositionCursor = 2;
            s.clauseOffsets[0] = 0;
            s.clauseOffsets[1] = 2;
            s.clauseOffsets[2] = 4;
            s.clauseCount = 3;
            std::memset(s.attributes, 0, sizeof s.attributes);
            s.attributes[2] = s.attributes[3] = 1;
            s.attributeCount = 4;
            // Three candidates, the second selected, in the IME's candidate-list layout.
            const std::u16string texts[] = {u"c1", u"c2", u"c3"};
            std::size_t size = 24 + 4 * 3;
            for (const auto& t : texts) size += 2 * (t.size() + 1);
            auto* list = static_cast<std::uint8_t*>(
                AllocateTrackedMemoryZeroed(size, "DeviceGraphDrawTest", __LINE__));
            ASSERT_NE(list, nullptr);
            auto word = [&](std::size_t at, std::uint32_t v) { std::memcpy(list + at, &v, 4); };
            word(0, static_cast<std::uint32_t>(size));
            word(8, 3);
            word(12, 1);
            std::size_t at = 24 + 4 * 3;
            for (int i = 0; i < 3; ++i) {
                word(24 + 4 * i, static_cast<std::uint32_t>(at));
                std::memcpy(list + at, texts[i].c_str(), 2 * texts[i].size());
                at += 2 * (texts[i].size() + 1);
            }
            s.candidateList = list;
            s.candidateListSize = static_cast<int>(size);
            EXPECT_EQ(DrawLineInput(6, 8, h, 1), 0);
            FreeTrackedMemory(s.candidateList);
            s.candidateList = nullptr;
            s.candidateListSize = 0;
            s.composition[0] = 0;
            s.imeEnabled = enabled;
            s.imeOpen = open;
            DeleteLineInputHandle(h);
        };
    };
    CompareTable({{"a line input, blend mode none", scene(DX_BLEND_NONE), 0, 0},
                  {"a line input, alpha blending", scene(DX_BLEND_ALPHA), 0, 0}});
}

// A graph of odd size turned about a whole position under the point filter: every device puts
// its middle pixel on the pixel at the position, unturned and turned by right angles, with both
// sides odd or one, at its size or twice it (cut from the pattern, so each texel differs from its
// neighbours by 4 steps or more: a graph a pixel over shows). Under the point filter each pixel
// takes one texel, so the devices match exactly (a graph a row or a column over differs by the
// pattern's step).
// Turned by a right angle with one side odd, every pixel centre falls on the edge between two
// texels: both devices move the graph a hair right and down, so they take the texel up and left
// of the edge alike, where their rounding took different ones (a row over). Against the software
// renderer, its scaling step of 1 is the tolerance where it samples as the devices do; turned
// with one side odd, its rows along such an edge differ from theirs, and enlarged it samples each
// pixel at its turned corner: those are not compared.
TEST_F(DeviceGraphDrawTest, OddSizedTurnedGraphsCentreOnTheirPixelOnEveryDevice) {
    constexpr double kQuarter = 1.5707963267948966;
    const struct {
        const char* what;
        int w, h;
        float x, y;
        double scale, angle;
        int againstSoftware;
    } turns[] = {
        {"31 x 31, unturned", 31, 31, 80, 60, 1.0, 0.0, 1},
        {"31 x 31, a quarter turn", 31, 31, 80, 60, 1.0, kQuarter, 1},
        {"31 x 31, a half turn", 31, 31, 80, 60, 1.0, 2 * kQuarter, 1},
        {"31 x 31, three quarters", 31, 31, 80, 60, 1.0, 3 * kQuarter, 1},
        {"31 x 32, unturned", 31, 32, 80, 60, 1.0, 0.0, 1},
        {"32 x 31, unturned", 32, 31, 80, 60, 1.0, 0.0, 1},
        {"31 x 32, a quarter turn", 31, 32, 80, 60, 1.0, kQuarter, -1},
        {"32 x 31, a quarter turn", 32, 31, 80, 60, 1.0, kQuarter, -1},
        {"31 x 32, a half turn", 31, 32, 80, 60, 1.0, 2 * kQuarter, 1},
        {"32 x 31, three quarters", 32, 31, 80, 60, 1.0, 3 * kQuarter, -1},
        {"31 x 31 at half a pixel, unturned", 31, 31, 80.5f, 60.5f, 1.0, 0.0, 1},
        {"31 x 31 twice the size, unturned", 31, 31, 80, 60, 2.0, 0.0, -1},
        {"31 x 31 twice the size, a quarter turn", 31, 31, 80, 60, 2.0, kQuarter, -1},
        {"31 x 32 twice the size, a quarter turn", 31, 32, 80, 60, 2.0, kQuarter, -1},
    };
    std::vector<DrawCase> cases;
    for (const auto& t : turns)
        cases.push_back({t.what,
                         [t](const SceneGraphs& g) {
                             const HandleValue cut = DeriveGraphFromRect(0, 0, t.w, t.h, g.opaque);
                             PutGraphRotatedF(t.x, t.y, t.scale, t.angle, cut, 0, 0, 0);
                             FlushPendingDraws();
                             DeleteHandle(cut);
                         },
                         t.againstSoftware, 0});
    CompareTable(cases);
}

// A graph turned and scaled about a pivot given in whole pixels, as turned text is drawn, lands
// where the same draw in floats lands, exactly alike on every device under the point filter: the
// whole-pixel corners reach a device as they are, which moves them onto its pixel centres itself
// (moved twice, the graph lies a row and a column up and left on Direct3D 9). The software
// renderer samples each pixel at its turned corner: not compared.
TEST_F(DeviceGraphDrawTest, TurnsAboutAWholePixelPivotLandAlikeOnEveryDevice) {
    constexpr double kQuarter = 1.5707963267948966;
    CompareTable({
        {"turned and enlarged about the top-left corner, as text",
         [](const SceneGraphs& g) {
             PutGraphRotated3(70, 30, 0, 0, 1.5, 1.5, 0.3, g.opaque, 0, 0, 0);
         },
         -1, 0},
        {"a quarter turn twice the size about a pivot",
         [](const SceneGraphs& g) {
             PutGraphRotated3(80, 60, 16, 16, 2.0, 2.0, kQuarter, g.opaque, 0, 0, 0);
         },
         -1, 0},
        {"the fast form, a quarter turn twice the size",
         [](const SceneGraphs& g) {
             PutGraphRotated3Fast(80, 60, 16, 16, 2.0f, 2.0f, 1.5707964f, g.opaque, 0, 0, 0);
         },
         -1, 0},
        {"the float form, a quarter turn twice the size",
         [](const SceneGraphs& g) {
             PutGraphRotated3FastF(80, 60, 16, 16, 2.0f, 2.0f, 1.5707964f, g.opaque, 0, 0, 0, 0);
         },
         -1, 0},
    });
}

// A rectangle of a graph at a float position, as it is and mirrored, from a graph of one texture
// (drawn as a quad list of the graph's texture) and from one in pieces (through a graph cut from
// it): every device shows the rectangle's own texels where the software renderer does. Under the
// point filter each pixel takes one texel: the software renderer's step of 1, and exactly alike
// between the devices; a texel over differs by the pattern's step of 4 or more.
TEST_F(DeviceGraphDrawTest, ARectangleOfAGraphAtAFloatPositionShowsItsOwnTexelsOnEveryDevice) {
    const auto rect = [](bool pieces, int reverseX, int reverseY) {
        return [=](const SceneGraphs& g) {
            PutGraphSubRectF(20, 30, 4, 6, 20, 18, pieces ? g.pieces : g.opaque, 0, reverseX,
                             reverseY);
        };
    };
    CompareTable({
        {"one texture, as it is", rect(false, 0, 0), 1, 0},
        {"one texture, mirrored left to right", rect(false, 1, 0), 1, 0},
        {"one texture, mirrored both ways", rect(false, 1, 1), 1, 0},
        {"in pieces, mirrored both ways", rect(true, 1, 1), 1, 0},
    });
}

// A graph turned about a fractional position under the point filter through a blend graph (a wipe
// with a soft border) lands where it lands without one: on Direct3D 11 its edges too move off the
// pixel centres, so each pixel takes the texel under its centre as on Direct3D 9 and in software.
// Left on the centres, Direct3D 11 showed the graph a row and a column over (38 steps off). The
// wipe's border rounds as in the wipe test above: 6 against software, 1 between the devices.
TEST_F(DeviceGraphDrawTest, ATurnedGraphWipedThroughABlendGraphLandsAsWithoutOne) {
    const auto wiped = [](float x, float y, double angle) {
        return [=](const SceneGraphs& g) {
            SetBlendGraph(g.blend, 1, 128, 64);
            PutGraphRotatedF(x, y, 1.0, angle, g.opaque, 0, 0, 0);
            FlushPendingDraws();
            SetBlendGraph(-1, 0, 0, 0);
        };
    };
    CompareTable({
        {"unturned at half a pixel", wiped(80.5f, 60.5f, 0.0), 6, 1},
        {"unturned at a quarter and three quarters", wiped(80.25f, 60.75f, 0.0), 6, 1},
        {"a half turn at half a pixel", wiped(80.5f, 60.5f, 3.141592653589793), -1, 1},
    });
}

// A font's glyph cache under pressure: a text of more distinct characters than the cache holds,
// drawn in one call, overwrites the oldest cells while the text is drawn, and a cache graph that
// went while its font lives is made again, with its edge half, by the next draw. Every renderer
// puts the same pixels as the software renderer for the plain font (measured: 0 steps apart). The
// anti-aliased edged font is compared between devices only, with the tolerance of the system font
// test above (measured: 0 steps apart). Before the edge half's view went with its graph, the
// device's end released the old texture a second time and the program crashed.
TEST_F(DeviceGraphDrawTest, AGlyphCacheUnderPressureDrawsAlikeOnEveryRenderer) {
    const auto white = [] { return ComposeScreenColor(255, 255, 255); };
    const auto blue = [] { return ComposeScreenColor(40, 40, 255); };
    std::vector<DrawCase> cases;
    cases.push_back({"sixty characters through a cache of twenty",
                     [=](const SceneGraphs&) {
                         SetGlyphCacheCapacity(20);
                         const HandleValue h =
                             CreateFontToHandle("", 16, 6, DX_FONTTYPE_NORMAL, -1, 0, 0, -1);
                         SetGlyphCacheCapacity(0);
                         ASSERT_GE(h, 0);
                         std::u16string text;
                         for (int i = 0; i < 60; ++i) {
                             text += static_cast<char16_t>(u'!' + i);
                             if (i % 15 == 14) text += u'\n';
                         }
                         DrawTextWithFontWide(4, 4, text.c_str(), -1, white(), h, 0, 0);
                         DeleteHandle(h);
                     },
                     0, 0});
    cases.push_back({"an edged font drawn again after its cache graph went",
                     [=](const SceneGraphs&) {
                         const HandleValue h = CreateFontToHandle(
                             "", 16, 6, DX_FONTTYPE_ANTIALIASING_EDGE_8X8, -1, 2, 0, -1);
                         ASSERT_GE(h, 0);
                         DrawTextWithFontWide(4, 4, u"Agy", -1, white(), h, blue(), 0);
                         const FontHandleData* f = ResolveFontHandle(h);
                         if (f->cache.onTexture) DestroyGraph(f->cache.graph);
                         DrawTextWithFontWide(4, 40, u"Agyq", -1, white(), h, blue(), 0);
                         DeleteHandle(h);
                     },
                     -1, 1});
    CompareTable(cases);
}

// The blend modes only library callers choose, which the software renderer does not have: a
// graph, a graph with alpha and a keyed one drawn tinted, alone and wiped softly through a blend
// graph, then a tinted and a plain rectangle, over a patterned screen. Direct3D 9 builds them from
// its fixed-function stages or its built-in programs, Direct3D 11 from its own programs; both
// compute in floating point and store once, so they agree within one step.
TEST_F(DeviceGraphDrawTest, TheDeviceOnlyBlendModesDrawAlikeOnBothDevices) {
    std::vector<DrawCase> cases;
    const int modes[] = {DX_BLEND_SUBTRACT_STEP, DX_BLEND_KEEP_DEST,     DX_BLEND_INVERT_DEST,
                         DX_BLEND_SOURCE_COPY,   DX_BLEND_PREMULTIPLIED, DX_BLEND_REVERSE_SUBTRACT,
                         DX_BLEND_PMA_ALPHA,     DX_BLEND_PMA_ADD,       DX_BLEND_PMA_SUBTRACT,
                         DX_BLEND_ZERO};
    const std::uint32_t color = ComposeScreenColor(0xE0, 0x80, 0x40);
    for (const bool wiped : {false, true})
        for (const int mode : modes)
            cases.push_back({"blend mode " + std::to_string(mode) + (wiped ? ", wiped" : ""),
                             [wiped, mode, color](const SceneGraphs& g) {
                                 for (int y = 0; y < kScreenH; y += 32)
                                     for (int x = 0; x < kScreenW; x += 32)
                                         PutGraph(x, y, g.opaque, 0);
                                 SelectBlendMode(mode, 200);
                                 SetBrightnessColor(128, 200, 64);
                                 if (wiped) SetBlendGraph(g.blend, 1, 100, 64);
                                 PutGraph(20, 20, g.opaque, 0);
                                 PutGraph(70, 20, g.alpha, 1);
                                 PutGraph(110, 20, g.keyed, 1);
                                 SetBlendGraph(-1, 0, 0, 0);
                                 PaintRectangle(10, 70, 60, 110, color, 1);
                                 SetBrightnessColor(255, 255, 255);
                                 PaintRectangle(70, 70, 120, 110, color, 1);
                                 SelectBlendMode(DX_BLEND_NONE, 255);
                             },
                             -1, 1});
    CompareTable(cases);
}

// A part of an image put into a graph that has mip levels reaches every level: level k holds
// the 2 x 2 averages of level k - 1, made again over the part, and every texel beyond the part
// keeps what the whole image put there; after a device rebuild too, and in a graph held in a
// larger texture. Both devices are read level by level through the draw-target lock, exactly:
// the averages are integer means that every device stores unchanged. A part whose corners are
// not on the cells of a level has its own halves put from the level's cell under its corner
// (measured: shifted by up to one texel of that level); there only the texels past that box are
// compared, which must be untouched.
TEST_F(DeviceGraphDrawTest, APartPutIntoAGraphWithMipLevelsReachesEveryLevel) {
    struct Case {
        const char* what;
        int width, height;    // the graph
        bool powerOfTwoOnly;  // textures of power-of-two sizes only (the graph in a larger one)
        bool rebuildFirst;    // the device made again before the part is put in
        RECT part;            // where the part goes, in the graph
        bool onCells;         // the part's corners on the cells of every level
    };
    const Case cases[] = {
        {"a part on cells of every level", 64, 32, false, false, {8, 8, 24, 16}, true},
        {"a part at odd places of odd size", 64, 32, false, false, {3, 5, 10, 10}, false},
        {"a part reaching the right and bottom edges",
         64,
         32,
         false,
         false,
         {48, 16, 64, 32},
         true},
        {"a part put in after a device rebuild", 64, 32, false, true, {8, 8, 24, 16}, true},
        {"a part reaching the edges of a graph in a larger texture",
         100,
         60,
         true,
         false,
         {88, 48, 100, 60},
         true},
    };
    constexpr int kLevels = 3;
    auto patch = [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(250 - x * 4) << 16 |
               static_cast<std::uint32_t>(40 + y * 4) << 8 | 0x80u;
    };
    // Level 0 and each level under it, every channel the truncated mean of four texels.
    auto levels = [](const std::vector<std::uint32_t>& top, int w, int h) {
        std::vector<std::vector<std::uint32_t>> out{top};
        for (int k = 1; k < kLevels; ++k, w /= 2, h /= 2) {
            const std::vector<std::uint32_t>& up = out.back();
            std::vector<std::uint32_t> next(static_cast<std::size_t>(w / 2) * (h / 2));
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x)
                    for (int shift : {0, 8, 16}) {
                        std::uint32_t sum = 0;
                        for (int d = 0; d < 4; ++d)
                            sum +=
                                up[static_cast<std::size_t>(2 * y + d / 2) * w + 2 * x + d % 2] >>
                                    shift &
                                0xFF;
                        next[static_cast<std::size_t>(y) * (w / 2) + x] |= (sum / 4) << shift;
                    }
            out.push_back(std::move(next));
        }
        return out;
    };
    // One start of each device for the whole table; the case of power-of-two textures comes last,
    // since it keeps that setting.
    for (const Renderer& renderer : {kDevices[0], kDevices[2]}) {
        StartRenderer(renderer);
        if (HasFatalFailure()) return;
        struct End {
            const Renderer& r;
            ~End() { EndRenderer(r); }
        } end{renderer};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(renderer.name) + ", " + c.what);
            if (c.powerOfTwoOnly) {
                GraphicsSystemState.PowerOfTwoTexturesOnly = 1;
                GraphicsSystemState.NonPowerOfTwoConditional = 0;
            }
            // Level 0 before and after the part, then the levels made from each.
            std::vector<std::uint32_t> before(static_cast<std::size_t>(c.width) * c.height);
            std::vector<std::uint32_t> after(before.size());
            BASEIMAGE image{};
            ASSERT_EQ(NewBaseImageXrgb8(c.width, c.height, &image), 0);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const std::uint32_t p = velk_device_test::PatternPixel(x, y);
                    std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4,
                                &p, 4);
                    const bool inPart = x >= c.part.left && x < c.part.right && y >= c.part.top &&
                                        y < c.part.bottom;
                    const std::size_t n = static_cast<std::size_t>(y) * c.width + x;
                    before[n] = p & 0xFFFFFF;
                    after[n] = (inPart ? patch(x - c.part.left, y - c.part.top) : p) & 0xFFFFFF;
                }
            const auto wantBefore = levels(before, c.width, c.height);
            const auto want = levels(after, c.width, c.height);
            LoadGraphParams params;
            InitLoadGraphParams(&params);
            params.Create.KeyAlpha = 0;
            params.Create.MipLevels = kLevels;
            const HandleValue graph =
                LoadGraphFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
            DisposeBaseImage(&image);
            ASSERT_GT(graph, 0) << Log();
            ASSERT_EQ(LookUpGraphRecord(graph, 0)->Image->MipLevels, kLevels);
            if (c.rebuildFirst) ASSERT_EQ(RebuildAfterDeviceLoss(), 0) << Log();
            const int pw = c.part.right - c.part.left, ph = c.part.bottom - c.part.top;
            BASEIMAGE part{};
            ASSERT_EQ(NewBaseImageXrgb8(pw, ph, &part), 0);
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x) {
                    const std::uint32_t p = patch(x, y);
                    std::memcpy(static_cast<std::uint8_t*>(part.Pixels) + y * part.Pitch + x * 4,
                                &p, 4);
                }
            const RECT from{0, 0, pw, ph};
            ASSERT_EQ(FillGraphFromImageRect(&part, nullptr, &from, c.part.left, c.part.top, graph,
                                             0, nullptr),
                      0)
                << Log();
            DisposeBaseImage(&part);
            for (int k = 0; k < kLevels; ++k) {
                const int w = c.width >> k, h = c.height >> k;
                BASEIMAGE view{};
                ASSERT_EQ(LockDrawTargetRect(0, 0, w, h, &view, graph, 0, k, 1, 0), 0) << Log();
                BASEIMAGE back{};
                ASSERT_EQ(NewBaseImageArgb8(w, h, &back), 0);
                ASSERT_EQ(CopyWholeBaseImage(0, 0, &view, &back), 0);
                UnlockDrawTarget();
                // The box the part's level k is put into (at least a texel each way).
                const int bl = c.part.left >> k, bt = c.part.top >> k;
                const int br = std::max(static_cast<int>(c.part.right >> k), bl + 1);
                const int bb = std::max(static_cast<int>(c.part.bottom >> k), bt + 1);
                int wrong = 0;
                std::string where;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const bool inBox = x >= bl && x < br && y >= bt && y < bb;
                        if (!c.onCells && inBox) continue;
                        std::uint32_t got;
                        std::memcpy(
                            &got, static_cast<std::uint8_t*>(back.Pixels) + y * back.Pitch + x * 4,
                            4);
                        const std::uint32_t expected =
                            (c.onCells ? want : wantBefore)[k][static_cast<std::size_t>(y) * w + x];
                        if ((got & 0xFFFFFF) != expected) {
                            if (++wrong <= 6)
                                where += " (" + std::to_string(x) + "," + std::to_string(y) + ")" +
                                         std::to_string(got & 0xFFFFFF) + "/" +
                                         std::to_string(expected);
                        }
                    }
                DisposeBaseImage(&back);
                EXPECT_EQ(wrong, 0) << "level " << k << ":" << where;
            }
            DestroyGraph(graph);
        }
    }
}

// Turned, zoomed and filtered draws far from the draw target's origin, where a float position
// keeps only 1/4096 of a pixel (x or y from 2,048) or 1/2048 (from 4,096), land on each renderer
// exactly as the same draw near the origin, on a draw target 4,352 pixels long. The cases put
// pixel centres on the edges between texels (zooms of 1.5 and a half, an odd width turned a
// quarter) and off them (turns by 0.3, fractional positions, the smooth filter).
class TurnedFarFromTheOrigin : public DeviceGraphDrawTest {
  protected:
    struct Place {
        const char* what;
        int targetW, targetH, x, y;
    };
    // With `unsettled`, also the draw whose middle pixel centre lies on a texel corner with no
    // hair to settle it.
    void DrawAlikeAsNearTheOrigin(const std::vector<Place>& places, bool unsettled) {
        constexpr double kQuarter = 1.5707963267948966;
        const struct Turn {
            const char* what;
            float dx, dy;  // the fraction added to the position
            double scale, angle;
            int reverseX, cutWidth, filter;
            int tolerance;  // the smooth filter's weights round by a step either way
            bool unsettled;
        } turns[] = {
            {"1.5 times, unturned", 0, 0, 1.5, 0.0, 0, 32, DX_TEXFILTER_POINT, 0, false},
            {"1.5 times, a quarter turn", 0, 0, 1.5, kQuarter, 0, 32, DX_TEXFILTER_POINT, 0, false},
            {"half, a quarter turn, mirrored", 0, 0, 0.5, kQuarter, 1, 32, DX_TEXFILTER_POINT, 0,
             false},
            {"an odd width, a quarter turn", 0, 0, 1.0, kQuarter, 0, 31, DX_TEXFILTER_POINT, 0,
             false},
            {"turned by 0.3", 0, 0, 1.0, 0.3, 0, 32, DX_TEXFILTER_POINT, 0, false},
            {"at a fraction, a quarter turn", 0.25f, 0.75f, 1.0, kQuarter, 0, 32,
             DX_TEXFILTER_POINT, 0, false},
            {"at a half, unturned", 0.5f, 0.5f, 1.0, 0.0, 0, 32, DX_TEXFILTER_POINT, 0, false},
            {"at a fraction, turned by 0.3", 0.25f, 0.75f, 1.0, 0.3, 0, 32, DX_TEXFILTER_POINT, 0,
             true},
            {"smooth, at a fraction, turned by 0.3", 0.25f, 0.75f, 1.0, 0.3, 0, 32,
             DX_TEXFILTER_LINEAR, 1, false},
            {"smooth, 1.5 times, a quarter turn", 0, 0, 1.5, kQuarter, 0, 32, DX_TEXFILTER_LINEAR,
             1, false},
        };
        constexpr int kHalf = 60;
        std::vector<Place> all{{"near the origin", 128, 128, 60, 60}};
        all.insert(all.end(), places.begin(), places.end());
        for (const Renderer& r : {kSoftware, kDevices[0], kDevices[1], kDevices[2]}) {
            StartRenderer(r);
            if (HasFatalFailure()) return;
            struct End {
                const Renderer& r;
                ~End() { EndRenderer(r); }
            } end{r};
            const HandleValue graph = MakeGraph(false, 0);
            ASSERT_GT(graph, 0);
            std::vector<Pixels> near;
            for (const Place& p : all) {
                const HandleValue target = CreateDrawableGraph(p.targetW, p.targetH, 0);
                ASSERT_GT(target, 0) << Log();
                SetDrawTarget(target);
                for (std::size_t i = 0; i < std::size(turns); ++i) {
                    const Turn& t = turns[i];
                    if (t.unsettled && !unsettled) {
                        near.emplace_back();
                        continue;
                    }
                    SelectBlendMode(DX_BLEND_NONE, 255);
                    SelectTextureFilter(DX_TEXFILTER_POINT);
                    ClearDrawTarget(nullptr);
                    SelectTextureFilter(t.filter);
                    const HandleValue cut = DeriveGraphFromRect(0, 0, t.cutWidth, 32, graph);
                    PutGraphRotatedF(static_cast<float>(p.x) + t.dx, static_cast<float>(p.y) + t.dy,
                                     t.scale, t.angle, cut, 0, t.reverseX, 0);
                    DestroyGraph(cut);
                    FlushPendingDraws();
                    BASEIMAGE view{};
                    ASSERT_EQ(LockDrawTargetRect(p.x - kHalf, p.y - kHalf, p.x + kHalf, p.y + kHalf,
                                                 &view, target, 0, 0, 1, 0),
                              0)
                        << Log();
                    BASEIMAGE copy{};
                    ASSERT_EQ(NewBaseImageArgb8(2 * kHalf, 2 * kHalf, &copy), 0);
                    ASSERT_EQ(CopyWholeBaseImage(0, 0, &view, &copy), 0);
                    UnlockDrawTarget();
                    Pixels pixels(static_cast<std::size_t>(4 * kHalf * kHalf));
                    for (int y = 0; y < 2 * kHalf; ++y)
                        for (int x = 0; x < 2 * kHalf; ++x) {
                            std::uint32_t q;
                            std::memcpy(
                                &q,
                                static_cast<std::uint8_t*>(copy.Pixels) + y * copy.Pitch + x * 4,
                                4);
                            pixels[static_cast<std::size_t>(y) * 2 * kHalf + x] = q & 0xFFFFFF;
                        }
                    DisposeBaseImage(&copy);
                    if (&p == &all[0]) {
                        near.push_back(std::move(pixels));
                        continue;
                    }
                    const int largest =
                        velk_device_test::CompareImages(near[i], pixels, t.tolerance,
                                                        std::string(r.name) + ", " + p.what + ", " +
                                                            t.what + " against " + all[0].what,
                                                        2 * kHalf);
                    std::printf("%s, %s, %s: largest difference %d\n", r.name, p.what, t.what,
                                largest);
                }
                SetDrawTarget(DX_TARGET_BACK_SCREEN);
                DestroyGraph(target);
            }
            SelectTextureFilter(DX_TEXFILTER_POINT);
        }
    }
};

TEST_F(TurnedFarFromTheOrigin, BelowX4096AndY4096) {
    DrawAlikeAsNearTheOrigin({{"at x 4000", 4352, 128, 4000, 60},
                              {"at y 4000", 128, 4352, 60, 4000},
                              {"at x and y 3000", 3072, 3072, 3000, 3000}},
                             false);
}

// From 4,096 on the devices lose the hair that settles a pixel centre on a texel edge: they move
// the graph a hair (1/4096) right and down, and a float there steps by 1/2048 (measured under
// Wine: at 1.5 times 768 of 2,304 pixels take the neighbouring texel, 8 steps off, at x or y
// 4,100, on all three device paths; an odd width turned a quarter at y 4,100 takes the
// neighbouring row throughout). The software renderer draws every case alike everywhere.
TEST_F(TurnedFarFromTheOrigin, DISABLED_FromX4096AndY4096) {
    DrawAlikeAsNearTheOrigin(
        {{"at x 4100", 4352, 128, 4100, 60}, {"at y 4100", 128, 4352, 60, 4100}}, false);
}

// Put at a fractional position under the nearest-texel filter and turned, the graph's centre
// lands on a pixel centre and there on the corner of four texels, with no hair to settle which
// one it takes: the devices take another at x or y 4,000 and at 3,000 than near the origin
// (measured under Wine: that one pixel, 8 steps off, on all three device paths).
TEST_F(TurnedFarFromTheOrigin, DISABLED_AtAFractionTheMiddlePixelOnATexelCorner) {
    DrawAlikeAsNearTheOrigin({{"at x 4000", 4352, 128, 4000, 60},
                              {"at y 4000", 128, 4352, 60, 4000},
                              {"at x and y 3000", 3072, 3072, 3000, 3000}},
                             true);
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
