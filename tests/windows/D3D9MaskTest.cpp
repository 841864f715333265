// The mask layer on a real Direct3D 9 device (Wine drawing with Mesa) against the software
// renderer. Every scene sets up the layer (fills, mask images drawn with AND, OR and copy, clipped
// by the draw area) and draws over a background; it runs on the software renderer, on Direct3D 9
// through its built-in 2D shaders and through the fixed-function stages, and on Direct3D 11.
//
// Two checks per scene. On each renderer by itself, the masked frame must be the unmasked frame
// where the layer's byte is 0 and the background elsewhere, exactly: the bracket only chooses
// between pixels that renderer drew itself. Across renderers the masked frames are compared with
// the software renderer's, within the tolerance the scene states (unscaled, unblended graphs and
// boxes land on the same pixels everywhere: 0).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxMask.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Mask.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

using velk_device_test::PatternPixel;

constexpr int kScreenW = 160;
constexpr int kScreenH = 120;
constexpr std::uint32_t kBoxColour = 0x00C08040;

using Pixels = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

// What the scenes draw with: a 32 x 32 opaque pattern graph, and the mask images.
struct Fixtures {
    HandleValue graph = -1;
    HandleValue half = -1;     // 64 x 32, its left half 0xFF
    HandleValue zero = -1;     // 40 x 20 of 0
    HandleValue ramp = -1;     // 60 x 50, every byte value, 0 among them
    HandleValue stripes = -1;  // the screen's size, diagonal stripes of 0xFF
    HandleValue levels = -1;   // the screen's size, the byte rising from 0 to 255 along x
};

// The renderers: the software renderer, Direct3D 9 with and without its built-in shaders, and
// Direct3D 11, so that the same tables hold every device to the software renderer.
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

// The background every scene draws over: the pattern graph tiled over the screen.
void Background(const Fixtures& f) {
    for (int y = 0; y < kScreenH; y += 32)
        for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, f.graph, 0);
}

// One scene: the layer's set-up, and the drawing done over the background. composed: the drawing
// is masked as a whole (the per-renderer check applies); otherwise it switches masking or targets
// itself and only the comparison across renderers applies.
struct MaskScene {
    std::string what;
    std::function<void(const Fixtures&)> mask;
    std::function<void(const Fixtures&)> draw;
    bool composed;
    int againstSoftware;  // per channel; -1: not compared with the software renderer
};

// A mask byte that blocks drawing on the device: on A8R8G8B8 any non-zero byte; on the 16-bit
// mask formats only the byte's top bit (A1R5G5B5), resp. top four bits (A4R4G4B4).
using Blocks = std::function<bool(std::uint8_t)>;
const Blocks kAnyNonZero = [](std::uint8_t b) { return b != 0; };

class D3D9MaskTest : public velk_graph_test::GraphFixture {
  protected:
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        UninstallD3D9Backend();
    }

    // A mask image whose blue channel is blue(x, y), with noise in red and green.
    HandleValue MakeMask(const std::string& name, int w, int h,
                         const std::function<int(int, int)>& blue) {
        BASEIMAGE image{};
        EXPECT_EQ(NewBaseImageXrgb8(w, h, &image), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = static_cast<std::uint32_t>((x * 37 + y) & 0xFF) << 16 |
                                        static_cast<std::uint32_t>((y * 11 + 5) & 0xFF) << 8 |
                                        static_cast<std::uint32_t>(blue(x, y) & 0xFF);
                std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p,
                            4);
            }
        const std::u16string path = velk_graph_test::Wide(Path(name));
        EXPECT_EQ(WriteBaseImagePngFile(path.c_str(), &image, 1), 0);
        DisposeBaseImage(&image);
        return LoadMaskWide(path.c_str(), 0);
    }

    void StartRenderer(const Renderer& r) {
        if (r.kind == DX_GRAPHICS_BACKEND_SOFTWARE) {
            SetUseHardwareDrawing(0);
        } else if (r.kind == DX_GRAPHICS_BACKEND_D3D11) {
            UninstallD3D9Backend();
            InstallD3D11Backend();
        } else {
            UninstallD3D11Backend();
            InstallD3D9Backend();
        }
        ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, r.kind) << Log();
        if (r.kind == DX_GRAPHICS_BACKEND_D3D9 && !r.shaders) {
            // As on a device without shader model 2.0: every draw through the fixed stages.
            G_D3D9_ReleaseBuiltinShaders();
            GraphicsSystemState.ShadersUsable = 0;
            G_D3D9_ResendAllStates();
        }
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        f_ = Fixtures{};
        f_.graph = velk_device_test::GraphOf(32, 32, PatternPixel);
        f_.half = MakeMask("half.png", 64, 32, [](int x, int) { return x < 32 ? 0xFF : 0; });
        f_.zero = MakeMask("zero.png", 40, 20, [](int, int) { return 0; });
        f_.ramp =
            MakeMask("ramp.png", 60, 50, [](int x, int y) { return (x * 7 + y * 13) & 0xFF; });
        f_.stripes = MakeMask("stripes.png", kScreenW, kScreenH,
                              [](int x, int y) { return (x + y) % 5 < 2 ? 0xFF : 0; });
        f_.levels = MakeMask("levels.png", kScreenW, kScreenH,
                             [](int x, int) { return x * 256 / kScreenW; });
        ASSERT_TRUE(f_.graph > 0 && f_.half > 0 && f_.zero > 0 && f_.ramp > 0 && f_.stripes > 0 &&
                    f_.levels > 0)
            << Log();
    }

    void EndRenderer(const Renderer& r) {
        EndLibrary();
        if (r.kind == DX_GRAPHICS_BACKEND_D3D9) UninstallD3D9Backend();
        if (r.kind == DX_GRAPHICS_BACKEND_D3D11) UninstallD3D11Backend();
        velk_graph_test::ResetToFreshProgramSettings();
    }

    // The back screen as 0x00RRGGBB.
    Pixels ReadScreen() { return velk_device_test::ReadScreenRgb(kScreenW, kScreenH); }

    static Bytes LayerBytes() {
        Bytes bytes(static_cast<std::size_t>(kScreenW) * kScreenH, 0);
        for (int y = 0; y < kScreenH; ++y)
            std::memcpy(
                &bytes[static_cast<std::size_t>(y) * kScreenW],
                MaskLayerState.Bytes + static_cast<std::ptrdiff_t>(y) * MaskLayerState.Pitch,
                kScreenW);
        return bytes;
    }

    // Draws one scene: the background, then the scene's drawing unmasked and (from the same
    // background) masked. Checks the masked frame against the two others by the layer's bytes
    // when the scene is composed, and returns it.
    Pixels RenderScene(const MaskScene& s, const std::string& renderer, const Blocks& blocks) {
        SelectBlendMode(DX_BLEND_NONE, 255);
        SelectTextureFilter(DX_TEXFILTER_POINT);
        EXPECT_EQ(CreateMaskLayer(), 0);
        EXPECT_EQ(SetMaskLayerActive(0), 0);
        s.mask(f_);
        const Bytes layer = LayerBytes();
        ClearDrawTarget(nullptr);
        Background(f_);
        const Pixels before = ReadScreen();
        if (s.composed) s.draw(f_);
        const Pixels plain = ReadScreen();
        SelectBlendMode(DX_BLEND_NONE, 255);
        SelectTextureFilter(DX_TEXFILTER_POINT);
        ClearDrawTarget(nullptr);
        Background(f_);
        EXPECT_EQ(SetMaskLayerActive(1), 0);
        s.draw(f_);
        EXPECT_EQ(SetMaskLayerActive(0), 0);
        const Pixels masked = ReadScreen();
        EXPECT_EQ(DeleteMaskLayer(), 0);
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
        if (s.composed) {
            int wrong = 0, changed = 0;
            for (std::size_t i = 0; i < masked.size(); ++i) {
                const std::uint32_t want = blocks(layer[i]) ? before[i] : plain[i];
                if (masked[i] != want && ++wrong <= 4)
                    ADD_FAILURE() << s.what << " on " << renderer << ", pixel (" << i % kScreenW
                                  << ", " << i / kScreenW << "): " << std::hex << masked[i]
                                  << ", want " << want << " (byte " << int{layer[i]} << ")";
                changed += masked[i] != before[i];
            }
            EXPECT_EQ(wrong, 0) << s.what << " on " << renderer;
            std::printf("%s on %s: %d pixels changed by the masked draw\n", s.what.c_str(),
                        renderer.c_str(), changed);
        }
        return masked;
    }

    void Render(const Renderer& r, const std::vector<MaskScene>& scenes, std::vector<Pixels>* out) {
        StartRenderer(r);
        if (HasFatalFailure()) {
            ADD_FAILURE() << r.name << ": " << Log();
            EndRenderer(r);
            return;
        }
        out->clear();
        for (const MaskScene& s : scenes) out->push_back(RenderScene(s, r.name, kAnyNonZero));
        EndRenderer(r);
    }

    void CompareTable(const std::vector<MaskScene>& scenes) {
        std::vector<Pixels> soft;
        Render(kSoftware, scenes, &soft);
        if (HasFailure()) return;
        for (const Renderer& r : kDevices) {
            std::vector<Pixels> device;
            Render(r, scenes, &device);
            if (HasFailure()) return;
            for (std::size_t i = 0; i < scenes.size(); ++i) {
                if (scenes[i].againstSoftware < 0) continue;
                const int largest = velk_device_test::CompareImages(
                    soft[i], device[i], scenes[i].againstSoftware,
                    scenes[i].what + ", software against " + r.name, kScreenW);
                std::printf("%s, %s against software: largest difference %d (tolerance %d)\n",
                            scenes[i].what.c_str(), r.name, largest, scenes[i].againstSoftware);
            }
        }
    }

    Fixtures f_;
};

void DrawGraphsAndBoxes(const Fixtures& f) {
    PutGraph(10, 20, f.graph, 0);
    PutGraph(100, 70, f.graph, 0);
    PutGraph(-12, 100, f.graph, 0);
    PaintFilledBox(40, 10, 150, 60, kBoxColour);
}

// The mask's own operations, under graphs and boxes drawn unscaled and unblended: every renderer
// puts them on the same pixels, so the masked frames must be equal.
TEST_F(D3D9MaskTest, FillsAndMaskImagesMaskLikeTheSoftwareRenderer) {
    CompareTable({
        {"a filled layer", [](const Fixtures&) { FillMaskLayer(1); },
         [](const Fixtures&) { PaintFilledBox(0, 0, kScreenW, kScreenH, kBoxColour); }, true, 0},
        {"a layer filled and emptied",
         [](const Fixtures&) {
             FillMaskLayer(1);
             FillMaskLayer(0);
         },
         DrawGraphsAndBoxes, true, 0},
        {"OR of a half-opaque mask",
         [](const Fixtures& f) {
             FillMaskLayer(0);
             DrawMask(30, 20, f.half, DX_MASKDRAW_OR);
         },
         DrawGraphsAndBoxes, true, 0},
        {"AND of an empty mask over a filled layer",
         [](const Fixtures& f) {
             FillMaskLayer(1);
             DrawMask(20, 30, f.zero, DX_MASKDRAW_AND);
             DrawMask(110, 90, f.zero, DX_MASKDRAW_AND);
         },
         [](const Fixtures&) { PaintFilledBox(0, 0, kScreenW, kScreenH, kBoxColour); }, true, 0},
        {"a copied mask cut by the draw area",
         [](const Fixtures& f) {
             FillMaskLayer(0);
             SetDrawClipRect(RECT{40, 30, 120, 90});
             DrawMask(30, 20, f.ramp, DX_MASKDRAW_COPY);
             DrawMask(100, 70, f.ramp, DX_MASKDRAW_COPY);
             SetDrawClipRect(RECT{0, 0, kScreenW, kScreenH});
         },
         DrawGraphsAndBoxes, true, 0},
        {"stripes copied over the whole screen",
         [](const Fixtures& f) { DrawMask(0, 0, f.stripes, DX_MASKDRAW_COPY); }, DrawGraphsAndBoxes,
         true, 0},
        // The fill covers the rows of the draw target of the moment, on the device as in the
        // layer's bytes.
        {"a layer filled while a smaller graph is the target",
         [](const Fixtures&) {
             FillMaskLayer(0);
             const HandleValue small = CreateDrawableGraph(64, 48, 0);
             ASSERT_GT(small, 0);
             SetDrawTarget(small);
             FillMaskLayer(1);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             DestroyGraph(small);
         },
         [](const Fixtures&) { PaintFilledBox(0, 0, kScreenW, kScreenH, kBoxColour); }, true, 0},
        {"every byte value", [](const Fixtures& f) { DrawMask(0, 0, f.levels, DX_MASKDRAW_COPY); },
         [](const Fixtures&) { PaintFilledBox(0, 0, kScreenW, kScreenH, kBoxColour); }, true, 0},
    });
}

// Masking switched on and off between draws, as the game does per picture and per map layer;
// the screen cleared while masking is on (the clear is the target's own, not masked); and
// drawing into a graph larger than the screen, which grows the layer with its content kept.
TEST_F(D3D9MaskTest, MaskingSwitchedBetweenDrawsAndTargetsMatchesTheSoftwareRenderer) {
    CompareTable({
        {"masking switched per picture",
         [](const Fixtures& f) { DrawMask(0, 0, f.stripes, DX_MASKDRAW_COPY); },
         [](const Fixtures& f) {
             PutGraph(10, 20, f.graph, 0);
             SetMaskLayerActive(0);
             PutGraph(30, 30, f.graph, 0);
             // The target set again between two draws of one graph: the second draw must bind
             // the graph's texture again.
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraph(20, 80, f.graph, 0);
             SetMaskLayerActive(1);
             PaintFilledBox(60, 40, 150, 110, kBoxColour);
             SetMaskLayerActive(0);
             PutGraph(100, 10, f.graph, 0);
         },
         false, 0},
        {"the screen cleared while masking is on",
         [](const Fixtures& f) { DrawMask(0, 0, f.stripes, DX_MASKDRAW_COPY); },
         [](const Fixtures& f) {
             ClearDrawTarget(nullptr);
             PutGraph(50, 40, f.graph, 0);
         },
         false, 0},
        {"a graph larger than the screen as the target",
         [](const Fixtures& f) {
             FillMaskLayer(0);
             DrawMask(0, 0, f.stripes, DX_MASKDRAW_COPY);
         },
         [](const Fixtures& f) {
             const HandleValue big = CreateDrawableGraph(256, 192, 0);
             ASSERT_GT(big, 0);
             const bool masked = GetMaskLayerActive() != 0;
             SetMaskLayerActive(0);
             // The layer grows while a smaller draw area is set: its whole content still goes
             // with it.
             SetDrawClipRect(RECT{0, 0, 80, 60});
             SetDrawTarget(big);
             SetDrawClipRect(RECT{0, 0, 256, 192});
             ClearDrawTarget(nullptr);
             SetMaskLayerActive(masked ? 1 : 0);
             // The layer grew to the graph: the stripes top-left, open beyond.
             PaintFilledBox(0, 0, 256, 192, kBoxColour);
             SetMaskLayerActive(0);
             SetDrawTarget(DX_TARGET_BACK_SCREEN);
             PutGraph(-96, -72, big, 0);
             DestroyGraph(big);
         },
         false, 0},
    });
}

// A graph with an alpha channel (made only on a device) drawn into through the mask, then drawn
// by its alpha over the screen at (0, 0), so that its pixels lie under the layer's own bytes: what
// the mask let through shows as drawn, the rest stays clear and shows the background.
TEST_F(D3D9MaskTest, DrawingIntoAGraphWithAnAlphaChannelKeepsItsAlpha) {
    const MaskScene scene{"a graph with an alpha channel",
                          [](const Fixtures& f) { DrawMask(0, 0, f.stripes, DX_MASKDRAW_COPY); },
                          [](const Fixtures& f) {
                              const HandleValue clear = CreateDrawableGraph(96, 64, 1);
                              ASSERT_GT(clear, 0);
                              const bool masked = GetMaskLayerActive() != 0;
                              SetMaskLayerActive(0);
                              SetDrawTarget(clear);
                              ClearDrawTarget(nullptr);
                              SetMaskLayerActive(masked ? 1 : 0);
                              PaintFilledBox(0, 0, 64, 64, kBoxColour);
                              PutGraph(40, 20, f.graph, 0);
                              // Half of this box's alpha reaches the clear part of the graph.
                              SelectBlendMode(DX_BLEND_ALPHA, 128);
                              PaintFilledBox(48, 8, 96, 56, 0x0040C0E0);
                              SelectBlendMode(DX_BLEND_NONE, 255);
                              SetMaskLayerActive(0);
                              SetDrawTarget(DX_TARGET_BACK_SCREEN);
                              PutGraph(0, 0, clear, 1);
                              DestroyGraph(clear);
                              SetMaskLayerActive(masked ? 1 : 0);
                          },
                          true, -1};
    for (const Renderer& r : kDevices) {
        StartRenderer(r);
        if (HasFatalFailure()) {
            ADD_FAILURE() << r.name << ": " << Log();
        } else {
            RenderScene(scene, r.name, kAnyNonZero);
        }
        EndRenderer(r);
    }
}

// Every primitive through the bracket, blended and filtered draws among them. Each renderer must
// compose its own pixels exactly. Against the software renderer: the shapes' rasterising rules
// differ at their edges (see the shape tests), so they are checked on each renderer only; an
// alpha blend rounds otherwise on the device (2, as the graph tests state), and a bilinear stretch
// weighs its texels in the device's fixed point (3, likewise).
TEST_F(D3D9MaskTest, EveryPrimitiveIsMaskedOnTheDeviceAsInSoftware) {
    CompareTable({
        {"every primitive under stripes",
         [](const Fixtures& f) { DrawMask(0, 0, f.stripes, DX_MASKDRAW_COPY); },
         [](const Fixtures& f) {
             PutGraphStretched(4, 4, 68, 68, f.graph, 0);
             PutGraphRotatedF(110, 40, 1.5, 0.7, f.graph, 0, 0, 0);
             PaintLine(5, 5, 150, 110, kBoxColour, 1);
             PaintCircle(80, 80, 25, kBoxColour, 1, 1);
             PaintTriangle(100, 60, 150, 110, 70, 115, kBoxColour, 1);
         },
         true, -1},
        {"a half-transparent graph under stripes",
         [](const Fixtures& f) { DrawMask(0, 0, f.stripes, DX_MASKDRAW_COPY); },
         [](const Fixtures& f) {
             SelectBlendMode(DX_BLEND_ALPHA, 128);
             PutGraph(20, 20, f.graph, 0);
             PaintFilledBox(60, 30, 140, 100, kBoxColour);
         },
         true, 2},
        {"a bilinear stretch under stripes",
         [](const Fixtures& f) { DrawMask(0, 0, f.stripes, DX_MASKDRAW_COPY); },
         [](const Fixtures& f) {
             SelectTextureFilter(DX_TEXFILTER_LINEAR);
             PutGraphStretched(8, 8, 72, 72, f.graph, 0);
         },
         true, 3},
    });
}

// On the 16-bit mask formats the alpha test sees only the high bits of a byte: below 0x80
// (A1R5G5B5) or below 0x10 (A4R4G4B4) a byte lets drawing through. The device is made to choose
// the format; a rising ramp of every byte value shows where the boundary lies.
TEST_F(D3D9MaskTest, SixteenBitMaskFormatsTestTheBytesHighBits) {
    struct Format {
        const char* name;
        D3DFORMAT format;
        Blocks blocks;
    } formats[] = {
        {"A1R5G5B5", D3DFMT_A1R5G5B5, [](std::uint8_t b) { return b >= 0x80; }},
        {"A4R4G4B4", D3DFMT_A4R4G4B4, [](std::uint8_t b) { return b >= 0x10; }},
    };
    const Renderer& r = kDevices[0];
    StartRenderer(r);
    ASSERT_FALSE(HasFatalFailure()) << Log();
    const MaskScene scene{
        "every byte value", [](const Fixtures& f) { DrawMask(0, 0, f.levels, DX_MASKDRAW_COPY); },
        [](const Fixtures&) { PaintFilledBox(0, 0, kScreenW, kScreenH, kBoxColour); }, true, 0};
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        ASSERT_GE(G_D3D9_CheckDeviceFormat(0, D3DDEVTYPE_HAL, G_D3D9_GetDisplayFormat(),
                                           D3DUSAGE_DYNAMIC, D3DRTYPE_TEXTURE, format.format),
                  0);
        D3D9BackEnd.formats[kTexFmtScreenAlphaTestC] = format.format;
        RenderScene(scene, std::string(r.name) + " with " + format.name, format.blocks);
    }
    EndRenderer(r);
}

// The layer's device objects follow its life: made with the layer, at a power-of-two size, the
// draw target restored when masking ends, and all released with the layer.
TEST_F(D3D9MaskTest, TheDeviceObjectsFollowTheLayer) {
    const Renderer& r = kDevices[0];
    StartRenderer(r);
    ASSERT_FALSE(HasFatalFailure()) << Log();
    ASSERT_EQ(CreateMaskLayer(), 0);
    EXPECT_NE(D3D9MaskState.ImageTexture, nullptr);
    EXPECT_NE(D3D9MaskState.ScreenSurface, nullptr);
    EXPECT_EQ(D3D9MaskState.TextureWidth, 256);
    EXPECT_EQ(D3D9MaskState.TextureHeight, 128);
    EXPECT_EQ(D3D9StateCache.renderTargets[0], D3D9MaskState.ScreenSurface);
    ASSERT_EQ(SetMaskLayerActive(0), 0);
    EXPECT_EQ(D3D9StateCache.renderTargets[0], G_D3D9_DrawTargetSurface());
    ASSERT_EQ(SetMaskLayerActive(1), 0);
    ASSERT_EQ(DeleteMaskLayer(), 0);
    EXPECT_EQ(D3D9MaskState.ImageTexture, nullptr);
    EXPECT_EQ(D3D9MaskState.ScreenTexture, nullptr);
    EXPECT_EQ(D3D9MaskState.ScreenSurface, nullptr);
    EXPECT_EQ(D3D9StateCache.renderTargets[0], G_D3D9_DrawTargetSurface());
    EndRenderer(r);
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
