// Graph drawing on a real device (Wine drawing with Mesa), Direct3D 9 (kind 1) and Direct3D 11
// (kind 2), against the software renderer: the same scene is drawn once without a device and once
// on it, and the back screens read back are compared. Unfiltered, unblended draws map each screen
// pixel centre onto one texel centre in both renderers and must match exactly; where the device
// blends, its arithmetic rounds otherwise than the renderer's and a stated tolerance applies.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

constexpr int kScreenW = 160;
constexpr int kScreenH = 120;

// The graphs every scene may draw: a 32 x 32 opaque pattern, the same pattern with an alpha ramp
// and fully transparent corners, the opaque one cut into 16 x 16 textures, and a blend graph.
struct SceneGraphs {
    HandleValue opaque = -1, alpha = -1, pieces = -1, blend = -1;
};

// The pattern's colour; alpha varies with the column and is 0 in the left quarter's top rows.
std::uint32_t PatternPixel(int x, int y, bool withAlpha) {
    const std::uint32_t r = static_cast<std::uint32_t>(x * 8 + 3) & 0xFF;
    const std::uint32_t g = static_cast<std::uint32_t>(y * 8 + 5) & 0xFF;
    const std::uint32_t b = static_cast<std::uint32_t>((x + y) * 4) & 0xFF;
    std::uint32_t a = 255;
    if (withAlpha) a = x < 8 && y < 8 ? 0 : static_cast<std::uint32_t>(x * 8 + 7) & 0xFF;
    return a << 24 | r << 16 | g << 8 | b;
}

HandleValue MakeGraph(bool withAlpha, int maxTexture, bool blendImage = false) {
    BASEIMAGE image{};
    if (NewBaseImageArgb8(32, 32, &image) != 0) return -1;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint32_t p = PatternPixel(x, y, withAlpha);
            // A blend graph's blue channel is what the wipe compares: a left-to-right ramp.
            if (blendImage) p = 0xFF000000u | static_cast<std::uint32_t>(x * 8) * 0x010101u;
            std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p, 4);
        }
    LoadGraphParams params;
    InitLoadGraphParams(&params);
    if (maxTexture > 0) params.Create.MaxTextureSize = maxTexture;
    if (withAlpha) params.Create.Alpha = 1;
    if (blendImage) params.Create.BlendImage = 1;
    const HandleValue graph =
        LoadGraphFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
    DisposeBaseImage(&image);
    return graph;
}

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
    else
        UninstallD3D11Backend();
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

class DeviceGraphDrawTest : public velk_graph_test::GraphFixture,
                            public ::testing::WithParamInterface<int> {
  protected:
    using Scene = std::function<void(const SceneGraphs&)>;

    // Draws the scene on a cleared back screen, with or without the device, and reads it back.
    void Render(bool device, const Scene& scene, std::vector<std::uint32_t>* out) {
        if (device) {
            InstallKind(GetParam());
        } else {
            SetUseHardwareDrawing(0);
        }
        ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, device ? GetParam() : DX_GRAPHICS_BACKEND_SOFTWARE) << Log();
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        SceneGraphs g;
        g.opaque = MakeGraph(false, 0);
        g.alpha = MakeGraph(true, 0);
        g.pieces = MakeGraph(false, 16);
        g.blend = MakeGraph(false, 0, true);
        ASSERT_TRUE(g.opaque > 0 && g.alpha > 0 && g.pieces > 0 && g.blend > 0) << Log();
        ClearDrawTarget(nullptr);
        scene(g);
        FlushPendingDraws();
        BASEIMAGE view{};
        ASSERT_EQ(LockDrawTargetRect(0, 0, kScreenW, kScreenH, &view, -1, -1, -1, 1, 0), 0);
        out->assign(static_cast<std::size_t>(kScreenW) * kScreenH, 0);
        BASEIMAGE copy{};
        ASSERT_EQ(NewBaseImageArgb8(kScreenW, kScreenH, &copy), 0);
        ASSERT_EQ(CopyWholeBaseImage(0, 0, &view, &copy), 0);
        UnlockDrawTarget();
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) {
                std::uint32_t p;
                std::memcpy(&p, static_cast<std::uint8_t*>(copy.Pixels) + y * copy.Pitch + x * 4,
                            4);
                (*out)[static_cast<std::size_t>(y) * kScreenW + x] = p & 0xFFFFFF;
            }
        DisposeBaseImage(&copy);
        EndLibrary();
        if (device) UninstallKind(GetParam());
        // The next start begins from a fresh program's settings, as the fixture's own start does.
        MainWindow = MainWindowState{};
        LibrarySystem.initialised = 0;
        LibrarySystem.endRequested = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphCreationSettings = GraphCreationSettingsData{};
        GraphicsBackendKind = 0;
        if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
        StoreWindowModeFlag(1);
    }

    // Draws the scene both ways; the number of pixels whose channels differ by more than the
    // tolerance, the first few reported.
    void Compare(const Scene& scene, int tolerance) {
        std::vector<std::uint32_t> soft, hard;
        Render(false, scene, &soft);
        if (HasFatalFailure()) return;
        Render(true, scene, &hard);
        if (HasFatalFailure()) return;
        int differing = 0, drawn = 0, largest = 0;
        for (std::size_t i = 0; i < soft.size(); ++i) {
            if (soft[i] != 0) ++drawn;
            int worst = 0;
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(static_cast<int>(soft[i] >> shift & 0xFF) -
                                                 static_cast<int>(hard[i] >> shift & 0xFF)));
            largest = std::max(largest, worst);
            if (worst > tolerance && ++differing <= 5)
                ADD_FAILURE() << "pixel (" << i % kScreenW << ", " << i / kScreenW << "): software "
                              << std::hex << soft[i] << ", device " << hard[i];
        }
        std::printf("largest channel difference %d (tolerance %d)\n", largest, tolerance);
        EXPECT_GT(drawn, 0) << "the scene drew nothing";
        EXPECT_EQ(differing, 0);
    }
};

// Unfiltered and unblended, unscaled: every pixel the same.
TEST_P(DeviceGraphDrawTest, UnscaledGraphDrawsMatchTheSoftwareRendererExactly) {
    struct Case {
        const char* what;
        void (*scene)(const SceneGraphs&);
    } cases[] = {
        {"at a point, and cut at the screen's edges",
         [](const SceneGraphs& g) {
             PutGraph(10, 20, g.opaque, 0);
             PutGraph(-12, 100, g.opaque, 0);
             PutGraph(140, -7, g.opaque, 0);
         }},
        {"split into four textures", [](const SceneGraphs& g) { PutGraph(30, 30, g.pieces, 0); }},
        {"an alpha image drawn without its alpha",
         [](const SceneGraphs& g) { PutGraph(50, 50, g.alpha, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Compare(c.scene, 0);
    }
}

// Enlarged and mapped draws land on the same pixels, but the software renderer's scaling path gives
// each channel c as c x 255 >> 8 (one step below the texel for every channel above 0), where the
// device's point sampling returns the texel itself: a tolerance of 1 covers exactly that and still
// catches a pixel taken from a neighbouring texel, which the pattern makes differ by 4 steps or
// more in some channel. (Shrunk draws put pixel centres on texel edges, where the two renderers
// round to different texels, and the software renderer places turned and mirrored graphs of even
// size one pixel further right and down than their centre; neither is compared here.)
TEST_P(DeviceGraphDrawTest, ScaledGraphDrawsMatchTheSoftwareRendererWithinItsScalingStep) {
    struct Case {
        const char* what;
        void (*scene)(const SceneGraphs&);
    } cases[] = {
        {"stretched twice (point filter)",
         [](const SceneGraphs& g) { PutGraphStretched(4, 4, 68, 68, g.opaque, 0); }},
        {"on four corners of a rectangle",
         [](const SceneGraphs& g) {
             PutGraphOnQuadF(20, 20, 84, 20, 84, 52, 20, 52, g.opaque, 0);
         }},
        {"split into four textures and stretched",
         [](const SceneGraphs& g) { PutGraphStretched(70, 10, 134, 74, g.pieces, 0); }},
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
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Compare(c.scene, 1);
    }
}

// With the bilinear filter both renderers weigh the same four texels, each rounding its weights
// its own way; over the pattern's steps of at most 8 per texel that moves a channel by up to 2,
// and the software renderer's scaling step (above) adds 1: a tolerance of 3. A pixel that mixed
// the wrong texels would be off by 4 or more.
TEST_P(DeviceGraphDrawTest, BilinearStretchingMatchesWithinTheFiltersRounding) {
    Compare(
        [](const SceneGraphs& g) {
            SelectTextureFilter(DX_TEXFILTER_LINEAR);
            PutGraphStretched(8, 8, 72, 72, g.opaque, 0);
        },
        3);
}

// The device blends in floating point and rounds to the nearest step, the software renderer
// multiplies and shifts by 8 bits (dividing by 256, not 255), so a blended channel may come out
// one or two steps apart; 2 covers both roundings and still catches a wrong factor, which is off
// by tens of steps.
TEST_P(DeviceGraphDrawTest, BlendedGraphDrawsMatchWithinTheRoundingOfTheBlend) {
    struct Case {
        const char* what;
        void (*scene)(const SceneGraphs&);
    } cases[] = {
        {"with the image's alpha",
         [](const SceneGraphs& g) {
             PutGraph(10, 10, g.opaque, 0);
             PutGraph(20, 20, g.alpha, 1);
         }},
        {"half transparent",
         [](const SceneGraphs& g) {
             PutGraph(10, 10, g.opaque, 0);
             SelectBlendMode(1, 128);
             PutGraph(20, 20, g.opaque, 0);
             SelectBlendMode(0, 255);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Compare(c.scene, 2);
    }
}

// A simple frame: a background, a row of sprites of one graph and a row of another with its alpha.
// Each run of one graph under one setting is one draw call; the figures go to the test's output.
TEST_P(DeviceGraphDrawTest, ARunOfOneGraphIsOneDrawCall) {
    const int kind = GetParam();
    InstallKind(kind);
    ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
    ASSERT_EQ(StartLibrary(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, kind) << Log();
    SetDrawTarget(DX_TARGET_BACK_SCREEN);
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
        "kind %d, simple frame (1 background, 40 + 40 sprites of two graphs): %lld draw calls, "
        "%lld states sent\n",
        kind, frameDraws, StatesSent(kind) - states);
    // The background and the first row share the opaque graph's texture and settings; the second
    // row changes texture and blending once.
    EXPECT_EQ(frameDraws, 2);
    EndLibrary();
    UninstallKind(kind);
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceGraphDrawTest,
                         ::testing::Values(DX_GRAPHICS_BACKEND_D3D9, DX_GRAPHICS_BACKEND_D3D11),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == DX_GRAPHICS_BACKEND_D3D9 ? "Direct3D9"
                                                                           : "Direct3D11";
                         });

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
