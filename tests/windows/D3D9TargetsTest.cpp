// The Direct3D 9 dispatcher targets on a real device (Wine drawing with Mesa), read back as
// pixels: the depth graph given with a draw target, a render target the program supplies, and
// the blend parameter carried as the alpha of DX_BLEND_NONE draws, against the software renderer
// drawing the same frame with the mode that has that effect there.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsShader.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxDeviceRecords.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

constexpr int kScreenW = 160;
constexpr int kScreenH = 120;
constexpr std::uint32_t kBoxColour = 0x00C08040;

using Pixels = std::vector<std::uint32_t>;

struct Renderer {
    const char* name;
    int kind;
    bool shaders;
};

constexpr Renderer kSoftware{"software", DX_GRAPHICS_BACKEND_SOFTWARE, false};
constexpr Renderer kDevices[] = {
    {"Direct3D 9 with shaders", DX_GRAPHICS_BACKEND_D3D9, true},
    {"Direct3D 9 fixed function", DX_GRAPHICS_BACKEND_D3D9, false},
};

class D3D9TargetsTest : public velk_graph_test::GraphFixture {
  protected:
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        UninstallD3D9Backend();
    }

    void Start(const Renderer& r) {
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
        ASSERT_EQ(GraphicsBackendKind, r.kind);
        if (r.kind == DX_GRAPHICS_BACKEND_D3D9 && !r.shaders) {
            G_D3D9_ReleaseBuiltinShaders();
            GraphicsSystemState.ShadersUsable = 0;
            G_D3D9_ResendAllStates();
        }
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        SelectTextureFilter(DX_TEXFILTER_POINT);
    }

    void End(const Renderer& r) {
        ShaderDrawState.DepthGraph = 0;
        EndLibrary();
        if (r.kind == DX_GRAPHICS_BACKEND_D3D9) UninstallD3D9Backend();
        if (r.kind == DX_GRAPHICS_BACKEND_D3D11) UninstallD3D11Backend();
        velk_graph_test::ResetToFreshProgramSettings();
    }

    // The back screen's rectangle (0, 0, w, h) as 0x00RRGGBB.
    static Pixels ReadScreen(int w = kScreenW, int h = kScreenH) {
        return velk_device_test::ReadScreenRgb(w, h);
    }

    // A graph's pixels: drawn whole at the screen's corner, then read back.
    static Pixels ReadGraph(HandleValue graph) {
        int w = 0, h = 0;
        GetGraphSize(graph, &w, &h);
        DepthTest(false);
        ShaderDrawState.DepthGraph = 0;
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        SelectBlendMode(DX_BLEND_NONE, 255);
        SetBackgroundColor(0, 0, 0, 0);
        ClearDrawTarget(nullptr);
        PutGraph(0, 0, graph, 0);
        return ReadScreen(w, h);
    }

    // Depth test and write for 2D draws, which are drawn at `z`.
    static void DepthTest(bool on, float z = 0.2f) {
        DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        FlushPendingDraws();
        d.DepthEnable[0] = d.DepthWrite[0] = on ? 1 : 0;
        d.DepthFunction[0] = D3DCMP_LESS;
        d.TwoDimDepth = z;
        d.DrawSettingsChanged = 1;
    }
};

// The depth graph of the draw settings is bound with the draw target when it is at least the
// target's size: a box drawn near into the depth graph's depth buffer through another target then
// hides the left part of a box drawn farther into the target. A depth graph smaller than the
// target leaves the target its own depth buffer (just cleared), and the whole box is drawn; so
// with the screen, whose own is the default depth buffer. A larger one serves too: Direct3D 9
// draws with a depth buffer larger than its target.
TEST_F(D3D9TargetsTest, ADepthGraphGivenWithTheTargetHidesWhatIsBehindItsDepths) {
    const Renderer& r = kDevices[0];
    Start(r);
    ASSERT_FALSE(HasFatalFailure());
    const HandleValue target = CreateDrawableGraph(64, 64, 0);
    const HandleValue same = CreateDrawableGraph(64, 64, 0);
    const HandleValue large = CreateDrawableGraph(128, 128, 0);
    const HandleValue small = CreateDrawableGraph(32, 32, 0);
    const HandleValue screenSized = CreateDrawableGraph(kScreenW, kScreenH, 0);
    const HandleValue belowScreen = CreateDrawableGraph(128, 96, 0);
    ASSERT_TRUE(target > 0 && same > 0 && large > 0 && small > 0 && screenSized > 0 &&
                belowScreen > 0);

    // Near depths (0.2) over the left quarter of the graph's size, in its own depth buffer.
    auto prime = [](HandleValue depthGraph) {
        int w = 0, h = 0;
        GetGraphSize(depthGraph, &w, &h);
        ShaderDrawState.DepthGraph = 0;
        DepthTest(false);
        SetDrawTarget(depthGraph);
        ClearDrawTarget(nullptr);
        DepthTest(true, 0.2f);
        PaintFilledBox(0, 0, w / 4, h, 0x00FFFFFF);
        DepthTest(false);
        FlushPendingDraws();
    };
    const struct {
        const char* what;
        HandleValue depthGraph, drawTarget;
        int hiddenBelowX;  // the box is hidden left of this column (0: drawn whole)
    } cases[] = {
        {"a depth graph of the target's size", same, target, 16},
        {"a larger depth graph", large, target, 32},
        {"a smaller depth graph", small, target, 0},
        {"a depth graph of the screen's size with the screen", screenSized, DX_TARGET_BACK_SCREEN,
         kScreenW / 4},
        {"a depth graph smaller than the screen with the screen", belowScreen,
         DX_TARGET_BACK_SCREEN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prime(c.depthGraph);
        // The target cleared with its own depth buffer, then set again with the depth graph.
        SetBackgroundColor(0, 0, 0, 0);
        SetDrawTarget(c.drawTarget);
        ClearDrawTarget(nullptr);
        ShaderDrawState.DepthGraph = c.depthGraph;
        ASSERT_EQ(SetDrawTarget(c.drawTarget), 0);
        DepthTest(true, 0.5f);
        PaintFilledBox(0, 0, kScreenW, kScreenH, kBoxColour);
        DepthTest(false);
        const bool screen = c.drawTarget == DX_TARGET_BACK_SCREEN;
        const Pixels pixels = screen ? ReadScreen() : ReadGraph(c.drawTarget);
        const int w = screen ? kScreenW : 64, h = screen ? kScreenH : 64;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t want = x < c.hiddenBelowX ? 0u : kBoxColour;
                const std::uint32_t got = pixels[static_cast<std::size_t>(y) * w + x];
                if (got != want && ++wrong <= 4)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got
                                  << ", want " << want;
            }
        EXPECT_EQ(wrong, 0);
    }
    End(r);
}

// A render target of the program's own takes all drawing, whatever the draw target is, with the
// default depth buffer; clearing still clears the draw target; without it drawing goes to the
// draw target again.
TEST_F(D3D9TargetsTest, AProgramSuppliedTargetTakesTheDrawingButNotTheClear) {
    const Renderer& r = kDevices[0];
    Start(r);
    ASSERT_FALSE(HasFatalFailure());
    const HandleValue program = CreateDrawableGraph(64, 64, 0);
    const HandleValue target = CreateDrawableGraph(64, 64, 0);
    ASSERT_TRUE(program > 0 && target > 0);
    for (HandleValue g : {program, target}) {
        SetDrawTarget(g);
        SetBackgroundColor(0, 0, 0, 0);
        ClearDrawTarget(nullptr);
    }
    const D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(LookUpGraphRecord(program, 0));
    ASSERT_NE(t, nullptr);
    IDirect3DSurface9* surface = t->FaceSurfaces[0];
    ASSERT_NE(surface, nullptr);

    SetDrawTarget(target);
    ASSERT_EQ(G_D3D9_SetProgramRenderTarget(surface), 0);
    EXPECT_EQ(D3D9StateCache.renderTargets[0], surface);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_GE(G_D3D9_GetDepthStencilSurface(&depth), 0);
    if (depth != nullptr) depth->Release();
    EXPECT_EQ(depth, D3D9TextureState.ZBuffer);
    PaintFilledBox(4, 4, 20, 20, kBoxColour);
    // Clearing clears the draw target (the graph), not the program's surface.
    SetBackgroundColor(0x10, 0x20, 0x30, 0xFF);
    const RECT cleared{40, 40, 60, 60};
    ClearDrawTarget(&cleared);
    // Another draw target: the drawing still goes to the program's surface.
    SetDrawTarget(DX_TARGET_BACK_SCREEN);
    EXPECT_EQ(D3D9StateCache.renderTargets[0], surface);
    PaintFilledBox(30, 4, 50, 20, 0x00204080);
    FlushPendingDraws();
    ASSERT_EQ(G_D3D9_SetProgramRenderTarget(nullptr), 0);
    // The screen again.
    PaintFilledBox(0, 0, 8, 8, 0x00FF0000);
    const Pixels screen = ReadScreen(8, 8);
    for (std::uint32_t p : screen) EXPECT_EQ(p, 0xFF0000u);

    const Pixels drawn = ReadGraph(program), own = ReadGraph(target);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * 64 + x;
            const bool first = x >= 4 && x < 20 && y >= 4 && y < 20;
            const bool second = x >= 30 && x < 50 && y >= 4 && y < 20;
            const std::uint32_t wantDrawn = first ? kBoxColour : second ? 0x204080u : 0u;
            const bool inClear = x >= 40 && x < 60 && y >= 40 && y < 60;
            const std::uint32_t wantOwn = inClear ? 0x102030u : 0u;
            if ((drawn[i] != wantDrawn || own[i] != wantOwn) && ++wrong <= 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): program's " << std::hex
                              << drawn[i] << " (want " << wantDrawn << "), target's " << own[i]
                              << " (want " << wantOwn << ")";
        }
    EXPECT_EQ(wrong, 0);
    End(r);
}

// The alpha-target flag (DX_BLEND_NONE drawn as a source copy while the draw target is a graph
// with an alpha channel) changed with nothing else: a render target of the program's own keeps
// the device's target while the draw target goes from such a graph to the screen, so only the
// flag tells the next shape that it no longer draws as a source copy. Three boxes go into the
// program's graph, each with the blend parameter 96 as its alpha: the first while the flag is
// set, the second right after it is cleared, the third after every device state is sent again.
// The device's blend state after each shows which blend row it drew with (the source copy
// blends one to zero, none does not blend), read back from the device itself; the two rows give
// the same pixels for an untextured box, so the graph drawn over white must show the second box
// as the third, exactly (same device, same arithmetic), and as the first.
TEST_F(D3D9TargetsTest, AChangeOfTheAlphaTargetFlagAloneReachesTheNextDraw) {
    for (const Renderer& r : kDevices) {
        SCOPED_TRACE(r.name);
        Start(r);
        ASSERT_FALSE(HasFatalFailure());
        // The graphs have the screen's size, so that the draw area and viewport stay as they are.
        const HandleValue program = CreateDrawableGraph(kScreenW, kScreenH, 1);
        const HandleValue layer = CreateDrawableGraph(kScreenW, kScreenH, 1);
        ASSERT_TRUE(program > 0 && layer > 0) << Log();
        for (HandleValue g : {program, layer}) {
            SetDrawTarget(g);
            SetBackgroundColor(0, 0, 0, 0);
            ClearDrawTarget(nullptr);
        }
        const D3D9TextureData* t =
            FirstPieceTexture<D3D9TextureData>(LookUpGraphRecord(program, 0));
        ASSERT_NE(t, nullptr);
        IDirect3DSurface9* surface = t->FaceSurfaces[0];
        ASSERT_NE(surface, nullptr);
        const auto blending = [] {
            FlushPendingDraws();
            DWORD value = 0xFFFFFFFFu;
            D3D9Api.device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
            return value;
        };

        SetDrawTarget(layer);
        ASSERT_EQ(G_D3D9_SetProgramRenderTarget(surface), 0);
        SetAlphaForModeZero(1);
        SelectBlendMode(DX_BLEND_NONE, 96);
        PaintFilledBox(8, 8, 40, 40, kBoxColour);
        EXPECT_EQ(blending(), 1u) << "with the flag set";
        // The screen has no alpha channel: the flag clears, the device's target stays.
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        ASSERT_EQ(D3D9StateCache.renderTargets[0], surface);
        PaintFilledBox(56, 8, 88, 40, kBoxColour);
        EXPECT_EQ(blending(), 0u) << "right after the flag cleared";
        G_D3D9_ReapplyDeviceStates();
        PaintFilledBox(104, 8, 136, 40, kBoxColour);
        EXPECT_EQ(blending(), 0u) << "after every state was sent again";
        ASSERT_EQ(G_D3D9_SetProgramRenderTarget(nullptr), 0);
        SetAlphaForModeZero(0);

        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        SelectBlendMode(DX_BLEND_NONE, 255);
        SetBackgroundColor(255, 255, 255, 255);
        ClearDrawTarget(nullptr);
        PutGraph(0, 0, program, 1);
        const Pixels shown = ReadScreen();
        const auto at = [&](int x, int y) {
            return shown[static_cast<std::size_t>(y) * kScreenW + x];
        };
        int differing = 0;
        for (int y = 8; y < 40; ++y)
            for (int x = 0; x < 32; ++x)
                if ((at(56 + x, y) != at(104 + x, y) || at(8 + x, y) != at(104 + x, y)) &&
                    ++differing <= 4)
                    ADD_FAILURE() << "box pixel (" << x << ", " << y << "): with the flag "
                                  << std::hex << at(8 + x, y) << ", after it cleared "
                                  << at(56 + x, y) << ", after a refresh " << at(104 + x, y);
        EXPECT_EQ(differing, 0);
        End(r);
    }
}

// DX_BLEND_NONE with the blend parameter as its alpha, on a device, against the software renderer
// drawing the same with DX_BLEND_ALPHA and that parameter (the software renderer draws
// DX_BLEND_NONE whole): a box drawn into a graph with an alpha channel, which keeps the alpha it is
// given, then drawn onto the screen blended by it. With the flag clear, DX_BLEND_NONE is drawn as
// in software. Direct3D 11 takes the flag too. An alpha blend rounds otherwise on the device: 2 per
// channel, as the graph tests state.
TEST_F(D3D9TargetsTest, TheAlphaForModeZeroFlagDrawsTheParameterAsAlpha) {
    struct Scene {
        std::string what;
        int flag;
        int tolerance;
    };
    auto background = [](HandleValue pattern) {
        for (int y = 0; y < kScreenH; y += 32)
            for (int x = 0; x < kScreenW; x += 32) PutGraph(x, y, pattern, 0);
    };
    const std::vector<Scene> scenes = {
        {"a box into a graph with alpha, flag set", 1, 2},
        {"a box into a graph with alpha, flag clear", 0, 0},
    };
    auto render = [&](const Renderer& r, std::vector<Pixels>* out) {
        Start(r);
        if (HasFatalFailure()) return;
        const bool device = r.kind != DX_GRAPHICS_BACKEND_SOFTWARE;
        const HandleValue pattern =
            velk_device_test::GraphOf(32, 32, velk_device_test::PatternPixel);
        const HandleValue layer = device ? CreateDrawableGraph(64, 64, 1) : -1;
        ASSERT_TRUE(pattern > 0 && (!device || layer > 0)) << Log();
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            SetDrawTarget(DX_TARGET_BACK_SCREEN);
            SelectBlendMode(DX_BLEND_NONE, 255);
            SetBrightnessColor(255, 255, 255);
            SetAlphaForModeZero(0);
            ClearDrawTarget(nullptr);
            background(pattern);
            if (device) {
                // The box's alpha goes into the layer, which is then blended by it.
                SetDrawTarget(layer);
                SetBackgroundColor(0, 0, 0, 0);
                ClearDrawTarget(nullptr);
                SetAlphaForModeZero(scenes[i].flag);
                SelectBlendMode(DX_BLEND_NONE, 96);
                PaintFilledBox(8, 8, 56, 56, kBoxColour);
                SetAlphaForModeZero(0);
                SelectBlendMode(DX_BLEND_NONE, 255);
                SetDrawTarget(DX_TARGET_BACK_SCREEN);
                PutGraph(40, 20, layer, 1);
            } else {
                SelectBlendMode(scenes[i].flag ? DX_BLEND_ALPHA : DX_BLEND_NONE, 96);
                PaintFilledBox(48, 28, 96, 76, kBoxColour);
            }
            out->push_back(ReadScreen());
        }
        SetAlphaForModeZero(0);
        End(r);
    };
    std::vector<Pixels> soft;
    render(kSoftware, &soft);
    ASSERT_FALSE(HasFailure());
    const Renderer renderers[] = {
        kDevices[0], kDevices[1], {"Direct3D 11", DX_GRAPHICS_BACKEND_D3D11, true}};
    for (const Renderer& r : renderers) {
        std::vector<Pixels> device;
        render(r, &device);
        ASSERT_FALSE(HasFailure());
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            const int largest = velk_device_test::CompareImages(
                soft[i], device[i], scenes[i].tolerance,
                scenes[i].what + ", software against " + r.name, kScreenW);
            std::printf("%s, %s against software: largest difference %d (tolerance %d)\n",
                        scenes[i].what.c_str(), r.name, largest, scenes[i].tolerance);
        }
        // The flag changes the frame: the set and clear scenes differ.
        EXPECT_NE(device[0], device[1]) << r.name;
    }
}

// A program draws into one mip level of a graph (render-target slot 0 at that level): the clear
// and the box reach that level at its size, and the other levels keep what they held. Exact: the
// clears and the unblended box are constant colours that every device stores unchanged.
TEST_F(D3D9TargetsTest, DrawingIntoAMipLevelReachesThatLevelAlone) {
    constexpr int kLevels = 3, kW = 64, kH = 32;
    auto background = [](int level) -> std::uint32_t {
        return 0x102030u + 0x400000u * static_cast<std::uint32_t>(level);
    };
    // The box, in the coordinates of level 1 (32 x 16), cut by the level's right edge.
    const RECT box{4, 2, 40, 12};
    // Only a device with programmable shaders binds a render target of its own choosing.
    const Renderer renderers[] = {kDevices[0], {"Direct3D 11", DX_GRAPHICS_BACKEND_D3D11, true}};
    for (const Renderer& r : renderers) {
        SCOPED_TRACE(r.name);
        Start(r);
        ASSERT_FALSE(HasFatalFailure());
        GraphCreateParams c;
        InitGraphCreateParamsFromSettings(&c);
        c.Drawable = 1;
        c.DrawableMipLevels = kLevels;
        const HandleValue graph = CreateBlankGraph(&c, kW, kH, 0, 0, 0, 0, nullptr);
        ASSERT_GT(graph, 0) << Log();
        for (int level = 0; level < kLevels; ++level) {
            ASSERT_EQ(BindRenderTargetSlot(0, graph, 0, level), 0) << level;
            const std::uint32_t bg = background(level);
            SetBackgroundColor(bg >> 16 & 0xFF, bg >> 8 & 0xFF, bg & 0xFF, 0);
            ClearDrawTarget(nullptr);
        }
        ASSERT_EQ(BindRenderTargetSlot(0, graph, 0, 1), 0);
        SelectBlendMode(DX_BLEND_NONE, 255);
        ASSERT_EQ(PaintRectangle(box.left, box.top, box.right, box.bottom,
                                 ComposeScreenColor(kBoxColour >> 16 & 0xFF, kBoxColour >> 8 & 0xFF,
                                                    kBoxColour & 0xFF),
                                 1),
                  0);
        ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
        for (int level = 0; level < kLevels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const int w = kW >> level, h = kH >> level;
            BASEIMAGE view{};
            ASSERT_EQ(LockDrawTargetRect(0, 0, w, h, &view, graph, 0, level, 1, 0), 0) << Log();
            BASEIMAGE copy{};
            ASSERT_EQ(NewBaseImageArgb8(w, h, &copy), 0);
            CopyWholeBaseImage(0, 0, &view, &copy);
            UnlockDrawTarget();
            int bad = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool inBox = level == 1 && x >= box.left && x < box.right &&
                                       y >= box.top && y < box.bottom;
                    const std::uint32_t want = inBox ? kBoxColour : background(level);
                    const auto* row = static_cast<const std::uint8_t*>(copy.Pixels) +
                                      static_cast<std::ptrdiff_t>(y) * copy.Pitch;
                    std::uint32_t got = 0;
                    std::memcpy(&got, row + 4 * x, 4);
                    if ((got & 0xFFFFFF) != want && ++bad <= 4)
                        ADD_FAILURE() << x << "," << y << ": " << std::hex << (got & 0xFFFFFF)
                                      << ", expected " << want;
                }
            EXPECT_EQ(bad, 0);
            DisposeBaseImage(&copy);
        }
        DestroyGraph(graph);
        End(r);
    }
}

// A bind of a mip level that the device refuses (no programmable shaders, or a graph that cannot
// be drawn into) reports -1 and leaves the draw target as it was: the program's next draws land on
// the screen, at the screen's size, where the device still draws. Exact: a constant colour box.
TEST_F(D3D9TargetsTest, ARefusedBindOfAMipLevelLeavesTheDrawTargetAsItWas) {
    struct Case {
        const char* name;
        Renderer renderer;
        bool drawable;
    };
    const Case cases[] = {
        {"no programmable shaders", kDevices[1], true},
        {"a graph that cannot be drawn into, Direct3D 9", kDevices[0], false},
        {"a graph that cannot be drawn into, Direct3D 11",
         {"Direct3D 11", DX_GRAPHICS_BACKEND_D3D11, true},
         false},
    };
    const RECT box{100, 10, 150, 60};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.renderer);
        ASSERT_FALSE(HasFatalFailure());
        GraphCreateParams p;
        InitGraphCreateParamsFromSettings(&p);
        p.Drawable = c.drawable ? 1 : 0;
        p.DrawableMipLevels = 2;
        const HandleValue graph = CreateBlankGraph(&p, 64, 32, 0, 0, 0, 0, nullptr);
        ASSERT_GT(graph, 0) << Log();
        SetBackgroundColor(0x10, 0x20, 0x30, 0);
        ClearDrawTarget(nullptr);
        EXPECT_EQ(BindRenderTargetSlot(0, graph, 0, 1), -1);
        EXPECT_EQ(GetDrawTarget(), DX_TARGET_BACK_SCREEN);
        EXPECT_EQ(GraphicsSystemState.DrawSettings.TargetMipLevel, 0);
        EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawTargetWidth, kScreenW);
        EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawTargetHeight, kScreenH);
        SelectBlendMode(DX_BLEND_NONE, 255);
        ASSERT_EQ(PaintRectangle(box.left, box.top, box.right, box.bottom,
                                 ComposeScreenColor(kBoxColour >> 16 & 0xFF, kBoxColour >> 8 & 0xFF,
                                                    kBoxColour & 0xFF),
                                 1),
                  0);
        const Pixels screen = ReadScreen();
        int bad = 0;
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) {
                const bool inBox = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
                const std::uint32_t want = inBox ? kBoxColour : 0x102030u;
                if (screen[static_cast<std::size_t>(y) * kScreenW + x] != want && ++bad <= 4)
                    ADD_FAILURE() << x << "," << y << ": " << std::hex
                                  << screen[static_cast<std::size_t>(y) * kScreenW + x]
                                  << ", expected " << want;
            }
        EXPECT_EQ(bad, 0);
        DestroyGraph(graph);
        End(c.renderer);
    }
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
