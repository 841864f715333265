// The mask layer on a real Direct3D 11 device (Wine drawing with Mesa) against the software
// renderer. Each scene paints a patterned background, builds a mask layer (fills, mask images
// drawn with AND, OR and copy, masks over part of the screen and over all of it) and draws through
// it; the back screens read back are compared. The mask's own work is exact on the device: the
// target's rectangle is copied into the work texture and back texel for texel (point sampling of
// texel centres, no blending), so wherever the primitive itself draws alike on both renderers
// (unscaled graphs, boxes) the pixels must be equal. Every primitive is also checked on the device
// alone: masked, it must equal its unmasked draw where the layer's byte is 0 and the background
// elsewhere, exactly, whatever the primitive's own rasterisation.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxGraphicsSoftImage.h"
#include "Main/DxMask.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Mask.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxDeviceRecords.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

using velk_device_test::PatternPixel;

constexpr int kScreenW = 160;
constexpr int kScreenH = 120;

using Pixels = std::vector<std::uint32_t>;

// What every scene may use: the pattern graph and four mask images.
struct MaskScene {
    HandleValue graph = -1;
    HandleValue half = -1;     // 48 x 32, bytes 0xFF in the left half
    HandleValue zero = -1;     // 40 x 30, every byte 0
    HandleValue stripes = -1;  // the screen's size, diagonal stripes 0xFF two pixels wide of five
    HandleValue ramp = -1;     // 64 x 48, bytes 1 upward: nowhere 0
};

class D3D11MaskTest : public velk_graph_test::GraphFixture {
  protected:
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }

    // A mask image written as a PNG whose blue channel is blue(x, y) (red and green carry noise).
    HandleValue MakeMask(const std::string& name, int w, int h,
                         const std::function<int(int, int)>& blue) {
        BASEIMAGE image{};
        if (NewBaseImageXrgb8(w, h, &image) != 0) return -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = static_cast<std::uint32_t>((x * 37 + y) & 0xFF) << 16 |
                                        static_cast<std::uint32_t>((y * 11 + 5) & 0xFF) << 8 |
                                        static_cast<std::uint32_t>(blue(x, y) & 0xFF);
                std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p,
                            4);
            }
        const std::u16string path = velk_graph_test::Wide(Path(name));
        const int written = WriteBaseImagePngFile(path.c_str(), &image, 1);
        DisposeBaseImage(&image);
        return written == 0 ? LoadMaskWide(path.c_str(), 0) : -1;
    }

    // Starts the library on a 160 x 120 back screen, in software (kind 0) or on Direct3D 11, and
    // makes the scene's graph and masks.
    void Start(int kind, MaskScene* scene) {
        if (kind == DX_GRAPHICS_BACKEND_SOFTWARE) {
            SetUseHardwareDrawing(0);
        } else {
            UninstallD3D9Backend();
            InstallD3D11Backend();
        }
        ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, kind) << Log();
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        scene->graph = velk_device_test::GraphOf(32, 32, PatternPixel);
        scene->half = MakeMask("half.png", 48, 32, [](int x, int) { return x < 24 ? 0xFF : 0; });
        scene->zero = MakeMask("zero.png", 40, 30, [](int, int) { return 0; });
        scene->stripes = MakeMask("stripes.png", kScreenW, kScreenH,
                                  [](int x, int y) { return (x + y) % 5 < 2 ? 0xFF : 0; });
        scene->ramp = MakeMask("ramp.png", 64, 48, [](int x, int y) { return 1 + (x + y) % 255; });
        ASSERT_TRUE(scene->graph > 0 && scene->half >= 0 && scene->zero >= 0 &&
                    scene->stripes >= 0 && scene->ramp >= 0)
            << Log();
    }

    void End() {
        EndLibrary();
        UninstallD3D11Backend();
        velk_graph_test::ResetToFreshProgramSettings();
    }

    // The screen cleared and tiled with the pattern, unmasked.
    static void PaintBackground(const MaskScene& s) {
        SelectBlendMode(DX_BLEND_NONE, 255);
        SelectTextureFilter(DX_TEXFILTER_POINT);
        ClearDrawTarget(nullptr);
        for (int y = 0; y < kScreenH; y += 32)
            for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, s.graph, 0);
    }

    // The back screen as 0x00RRGGBB.
    static Pixels ReadScreen() { return velk_device_test::ReadScreenRgb(kScreenW, kScreenH); }

    // Each scene on its own background with one start of the renderer; the mask layer the scene
    // made is deleted before the read-back.
    void Render(
        int kind,
        const std::vector<std::pair<std::string, std::function<void(const MaskScene&)>>>& scenes,
        std::vector<Pixels>* out) {
        MaskScene s;
        Start(kind, &s);
        if (HasFatalFailure()) {
            End();
            return;
        }
        for (const auto& [what, scene] : scenes) {
            SCOPED_TRACE(what);
            PaintBackground(s);
            scene(s);
            FlushPendingDraws();
            DeleteMaskLayer();
            SetDrawTarget(DX_TARGET_BACK_SCREEN);
            out->push_back(ReadScreen());
        }
        End();
    }
};

// Counts the pixels that differ between two read-backs by more than the tolerance in a channel,
// reporting the first few.
int Differing(const Pixels& a, const Pixels& b, int tolerance, const std::string& what) {
    int differing = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(static_cast<int>(a[i] >> shift & 0xFF) -
                                             static_cast<int>(b[i] >> shift & 0xFF)));
        if (worst > tolerance && ++differing <= 4)
            ADD_FAILURE() << what << ", pixel (" << i % kScreenW << ", " << i / kScreenW
                          << "): " << std::hex << a[i] << " against " << b[i];
    }
    return differing;
}

int Changed(const Pixels& a, const Pixels& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
}

// The mask tables of the software renderer's own tests, drawn by both renderers. Every scene
// draws unscaled graphs and boxes, which both renderers rasterise onto the same pixels with the
// same colours, and the mask's copy and write-back are exact: tolerance 0 throughout.
TEST_F(D3D11MaskTest, TheMaskTablesMatchTheSoftwareRendererExactly) {
    const std::uint32_t colour = 0x00C08040;
    const std::vector<std::pair<std::string, std::function<void(const MaskScene&)>>> scenes = {
        {"a layer filled with 1 blocks a box over the whole screen",
         [&](const MaskScene&) {
             CreateMaskLayer();
             FillMaskLayer(1);
             PaintFilledBox(0, 0, kScreenW, kScreenH, colour);
         }},
        {"a layer filled with 0 lets it through everywhere",
         [&](const MaskScene&) {
             CreateMaskLayer();
             FillMaskLayer(0);
             PaintFilledBox(0, 0, kScreenW, kScreenH, colour);
         }},
        {"OR of a half-opaque mask blocks exactly that half",
         [&](const MaskScene& s) {
             CreateMaskLayer();
             FillMaskLayer(0);
             DrawMask(70, 40, s.half, DX_MASKDRAW_OR);
             PaintFilledBox(0, 0, kScreenW, kScreenH, colour);
             PutGraph(60, 50, s.graph, 0);
         }},
        {"AND of an all-zero mask opens a window in a filled layer",
         [&](const MaskScene& s) {
             CreateMaskLayer();
             FillMaskLayer(1);
             DrawMask(20, 30, s.zero, DX_MASKDRAW_AND);
             PaintFilledBox(0, 0, kScreenW, kScreenH, colour);
             PutGraph(30, 40, s.graph, 0);
         }},
        {"a copied mask cut by the screen's edge and the draw area",
         [&](const MaskScene& s) {
             CreateMaskLayer();
             FillMaskLayer(0);
             DrawMask(130, 100, s.ramp, DX_MASKDRAW_COPY);
             SetDrawClipRect(RECT{10, 10, 90, 70});
             DrawMask(-20, -10, s.ramp, DX_MASKDRAW_COPY);
             SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
             PaintFilledBox(0, 0, kScreenW, kScreenH, colour);
         }},
        {"stripes over the whole screen under graphs and boxes",
         [&](const MaskScene& s) {
             CreateMaskLayer();
             FillMaskLayer(0);
             DrawMask(0, 0, s.stripes, DX_MASKDRAW_COPY);
             PutGraph(10, 10, s.graph, 0);
             PutGraph(-8, 90, s.graph, 0);
             PaintFilledBox(60, 20, 150, 70, colour);
             PutGraph(100, 60, s.graph, 0);
         }},
        // A picture masked on its own: masking switched on for it and off again, the drawing
        // before and after it unmasked.
        {"masking on for one picture only",
         [&](const MaskScene& s) {
             CreateMaskLayer();
             FillMaskLayer(0);
             DrawMask(0, 0, s.stripes, DX_MASKDRAW_COPY);
             SetMaskLayerActive(0);
             PaintFilledBox(0, 0, 40, 40, colour);
             SetMaskLayerActive(1);
             PutGraph(50, 50, s.graph, 0);
             SetMaskLayerActive(0);
             PaintFilledBox(120, 80, 160, 120, colour);
         }},
        // Clearing the screen under the mask clears the screen, not the mask's work texture.
        {"a clear while masking is on",
         [&](const MaskScene& s) {
             CreateMaskLayer();
             FillMaskLayer(0);
             DrawMask(70, 40, s.half, DX_MASKDRAW_OR);
             ClearDrawTarget(nullptr);
             PutGraph(60, 40, s.graph, 0);
         }},
    };
    std::vector<Pixels> soft, device;
    Render(DX_GRAPHICS_BACKEND_SOFTWARE, scenes, &soft);
    ASSERT_FALSE(HasFailure());
    Render(DX_GRAPHICS_BACKEND_D3D11, scenes, &device);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(soft.size(), scenes.size());
    ASSERT_EQ(device.size(), scenes.size());
    for (std::size_t i = 0; i < scenes.size(); ++i)
        EXPECT_EQ(Differing(soft[i], device[i], 0, scenes[i].first), 0) << scenes[i].first;
    // The scenes show what they mean: the blocked box changed nothing, the open one everything.
    std::vector<Pixels> background;
    Render(DX_GRAPHICS_BACKEND_D3D11, {{"background", [](const MaskScene&) {}}}, &background);
    ASSERT_EQ(background.size(), 1u);
    EXPECT_EQ(Changed(device[0], background[0]), 0);
    EXPECT_EQ(Changed(device[1], Pixels(device[1].size(), 0xC08040)), 0);
}

// Every primitive, on the device alone: under a striped layer it reaches the screen exactly where
// the stripes let it through, and the screen keeps the background elsewhere.
TEST_F(D3D11MaskTest, EveryPrimitiveIsMaskedPixelForPixel) {
    MaskScene s;
    Start(DX_GRAPHICS_BACKEND_D3D11, &s);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(CreateMaskLayer(), 0);
    ASSERT_EQ(FillMaskLayer(0), 0);
    ASSERT_EQ(DrawMask(0, 0, s.stripes, DX_MASKDRAW_COPY), 0);
    const HandleValue graph = s.graph;
    const std::uint32_t colour = 0x00C08040;
    const std::vector<std::pair<const char*, std::function<void()>>> primitives = {
        {"PutGraph", [&] { PutGraph(30, 40, graph, 0); }},
        {"PutGraphStretched", [&] { PutGraphStretched(10, 5, 150, 110, graph, 0); }},
        {"PutGraphRotatedF", [&] { PutGraphRotatedF(80, 60, 1.5, 0.7, graph, 0, 0, 0); }},
        {"PutGraph blended",
         [&] {
             SelectBlendMode(DX_BLEND_ALPHA, 128);
             PutGraph(70, 20, graph, 0);
             SelectBlendMode(DX_BLEND_NONE, 255);
         }},
        {"PaintFilledBox", [&] { PaintFilledBox(10, 20, 90, 100, colour); }},
        {"PaintLine", [&] { PaintLine(5, 5, 150, 110, colour, 1); }},
        {"PaintThickLine", [&] { PaintThickLine(150, 10, 20, 110, colour, 7); }},
        {"PaintCircle", [&] { PaintCircle(80, 60, 40, colour, 1, 1); }},
        {"PaintTriangle", [&] { PaintTriangle(100, 10, 150, 110, 40, 100, colour, 1); }},
    };
    for (const auto& [name, draw] : primitives) {
        SCOPED_TRACE(name);
        ASSERT_EQ(SetMaskLayerActive(0), 0);
        PaintBackground(s);
        const Pixels before = ReadScreen();
        draw();
        const Pixels plain = ReadScreen();
        PaintBackground(s);
        ASSERT_EQ(SetMaskLayerActive(1), 0);
        ASSERT_TRUE(MaskLayerInUse());
        draw();
        FlushPendingDraws();
        ASSERT_EQ(SetMaskLayerActive(0), 0);
        const Pixels masked = ReadScreen();
        int wrong = 0, through = 0;
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * kScreenW + x;
                const bool open = MaskLayerState.Bytes[y * MaskLayerState.Pitch + x] == 0;
                const std::uint32_t want = open ? plain[i] : before[i];
                if (masked[i] != want && ++wrong <= 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << masked[i]
                                  << " where " << want << " was due";
                through += open && plain[i] != before[i];
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(through, 0) << "the primitive drew nothing through the stripes";
    }
    End();
}

// A draw target larger than the screen grows the layer: the device's textures follow with their
// content, the new area is open, and draws into the graph are masked by the same bytes.
TEST_F(D3D11MaskTest, AGrownLayerMasksDrawsIntoALargerGraphAsTheSoftwareRendererDoes) {
    const std::vector<std::pair<std::string, std::function<void(const MaskScene&)>>> scenes = {
        {"into a graph larger than the screen",
         [](const MaskScene& s) {
             CreateMaskLayer();
             FillMaskLayer(0);
             DrawMask(100, 60, s.half, DX_MASKDRAW_OR);
             const HandleValue big = CreateDrawableGraph(240, 180, 0);
             ASSERT_GT(big, 0);
             ASSERT_EQ(SetDrawTarget(big), 0);
             EXPECT_EQ(MaskLayerState.Width, 240);
             EXPECT_EQ(MaskLayerState.Height, 180);
             ClearDrawTarget(nullptr);
             EXPECT_TRUE(MaskLayerInUse());
             PaintFilledBox(0, 0, 240, 180, 0x00F0E0D0);
             ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
             SetMaskLayerActive(0);
             // The graph's part from (60, 40): the blocked half at (100, 60) and the grown area.
             PutGraph(-60, -40, big, 0);
         }},
    };
    std::vector<Pixels> soft, device;
    Render(DX_GRAPHICS_BACKEND_SOFTWARE, scenes, &soft);
    ASSERT_FALSE(HasFailure());
    Render(DX_GRAPHICS_BACKEND_D3D11, scenes, &device);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(soft.size(), 1u);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(Differing(soft[0], device[0], 0, scenes[0].first), 0);
    // The blocked half kept the cleared graph's black; the rest of the view is the box's colour.
    EXPECT_EQ(device[0][static_cast<std::size_t>(25) * kScreenW + 45], 0u);
    EXPECT_EQ(device[0][static_cast<std::size_t>(25) * kScreenW + 70], 0xF0E0D0u);
    EXPECT_EQ(device[0][static_cast<std::size_t>(119) * kScreenW + 159], 0xF0E0D0u);
}

// The depth graph of the draw settings goes to the device with the draw target when it fits it;
// a smaller one leaves the target's own depth buffer, and so does a larger one, which Direct3D 11
// cannot use with a target of another size (the state cache would then bind nothing at all and
// the draws would land in the previous target).
TEST_F(D3D11MaskTest, ADepthGraphGivenWithTheTargetIsBoundWhenItFits) {
    MaskScene s;
    Start(DX_GRAPHICS_BACKEND_D3D11, &s);
    ASSERT_FALSE(HasFatalFailure());
    const HandleValue target = CreateDrawableGraph(64, 64, 0);
    const HandleValue same = CreateDrawableGraph(64, 64, 0);
    const HandleValue large = CreateDrawableGraph(128, 128, 0);
    const HandleValue small = CreateDrawableGraph(32, 32, 0);
    const HandleValue screenSized = CreateDrawableGraph(kScreenW, kScreenH, 0);
    ASSERT_TRUE(target > 0 && same > 0 && large > 0 && small > 0 && screenSized > 0);
    auto depthOf = [](HandleValue g) -> ID3D11DepthStencilView* {
        const D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(LookUpGraphRecord(g, 0));
        return t != nullptr && t->DepthStencilViewCount > 0 ? t->DepthStencilViews[0] : nullptr;
    };
    // What the device draws into: its render target 0 and depth-stencil view.
    auto bound = [] {
        ID3D11RenderTargetView* colour = nullptr;
        ID3D11DepthStencilView* depth = nullptr;
        D3D11Api.context->OMGetRenderTargets(1, &colour, &depth);
        if (colour != nullptr) colour->Release();
        if (depth != nullptr) depth->Release();
        return std::make_pair(colour, depth);
    };
    ASSERT_NE(depthOf(same), nullptr);
    ASSERT_NE(depthOf(target), nullptr);
    const struct {
        const char* what;
        HandleValue depthGraph, drawTarget, expected;
    } cases[] = {
        {"a depth graph of the target's size", same, target, same},
        {"a smaller depth graph", small, target, target},
        {"a larger depth graph", large, target, target},
        {"a depth graph of the screen's size with the screen", screenSized, DX_TARGET_BACK_SCREEN,
         screenSized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShaderDrawState.DepthGraph = c.depthGraph;
        ASSERT_EQ(SetDrawTarget(c.drawTarget), 0);
        EXPECT_EQ(bound().second, depthOf(c.expected));
        if (c.drawTarget == target) {
            const D3D11TextureData* t =
                FirstPieceTexture<D3D11TextureData>(LookUpGraphRecord(target, 0));
            EXPECT_EQ(bound().first, t->RenderTargetViews[0]);
        }
    }
    // The screen with a larger depth graph keeps its own depth buffer.
    ShaderDrawState.DepthGraph = large;
    ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
    EXPECT_EQ(bound().second, D3D11ScreenDepthBuffer.view);
    ShaderDrawState.DepthGraph = 0;
    End();
}

}  // namespace
}  // namespace ZiDaz

#endif
