// The Direct3D 9 filter passes over a device that records what reaches it: a filter's start and
// finish steps put back every draw setting and device binding they replaced (second render
// targets, depth-stencil surface and its reference, blend, alpha test, fog, lighting, filter,
// second depth set), a pass leaves the caller's user shaders and stage textures as they were and
// takes its constants out of the shader registers again, and the pure arithmetic of the passes
// (rectangle vertices, RGBA-mix program choice) gives what the programs expect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Filter.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"
#ifdef _WIN32
#include "Main/Windows/DxD3D11Filter.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/GraphTestSupport.h"
#endif

using namespace ZiDaz;

namespace {

#ifndef _WIN32

// Records target, depth-stencil and pixel-register traffic and keeps the registers.
class FilterDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    HRESULT SetRenderTarget(DWORD i, IDirect3DSurface9* s) override {
        targets[i] = s;
        log.push_back("RenderTarget " + std::to_string(i) + (s ? " set" : " none"));
        return D3D_OK;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* s) override {
        depth = s;
        log.push_back(s ? "Depth set" : "Depth none");
        return D3D_OK;
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** s) override {
        *s = depth;
        if (depth) depth->AddRef();
        return depth ? D3D_OK : D3DERR_NOTFOUND;
    }
    HRESULT SetViewport(const D3DVIEWPORT9* v) override {
        viewport = *v;
        return D3D_OK;
    }
    HRESULT SetPixelShaderConstantF(UINT first, const float* v, UINT n) override {
        std::memcpy(pixelF[first], v, n * 16);
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }

    IDirect3DSurface9* targets[8] = {};
    IDirect3DSurface9* depth = nullptr;
    D3DVIEWPORT9 viewport{};
    float pixelF[224][4] = {};
    std::vector<std::string> log;
};

int DeviceReady() {
    return 1;
}
int NoFlush(int) {
    return 0;
}

class D3D9FilterTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        keptKind_ = GraphicsBackendKind;
        keptTable_ = GetGraphicsBackendTable(1);
        keptSystem_ = GraphicsSystemState.ShadersUsable;
        keptTargets_ = GraphicsSystemState.RenderTargetCount;
        keptDraw_ = GraphicsSystemState.DrawSettings;
        keptLighting_ = GraphicsSystemState.Lights.LightingDisabled;
        D3D9StateCache = {};
        G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
        table_.IsDeviceReady = &DeviceReady;
        table_.FlushVertexBatch = &NoFlush;
        SetGraphicsBackendTable(1, &table_);
        GraphicsBackendKind = 1;
        GraphicsSystemState.ShadersUsable = 1;
        GraphicsSystemState.RenderTargetCount = 4;
        D3D9Api.device = &device_;
    }
    void TearDown() override {
        D3D9Api.device = nullptr;
        D3D9StateCache = {};
        G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(1, keptTable_);
        GraphicsSystemState.ShadersUsable = keptSystem_;
        GraphicsSystemState.RenderTargetCount = keptTargets_;
        GraphicsSystemState.DrawSettings = keptDraw_;
        GraphicsSystemState.Lights.LightingDisabled = keptLighting_;
        for (int& e : FilterShaderCache) e = -1;
        LogCaptureTest::TearDown();
    }

    FilterDevice device_;
    GraphicsBackendTable table_{};
    int keptKind_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
    int keptSystem_ = 0;
    int keptTargets_ = 0;
    DrawSettingsData keptDraw_{};
    int keptLighting_ = 0;
};

// The caller's settings as a filter finds them: a blend mode, an alpha test, fog, the second depth
// set, bilinear filtering, lighting on, two extra render targets and a depth-stencil surface.
TEST_F(D3D9FilterTest, FinishStepPutsBackEveryStateTheStartStepReplaced) {
    ZiDaz::testing::FakeSurface9 target0, target1, target3, depth;
    D3D9StateCache.renderTargets[0] = &target0;
    D3D9StateCache.renderTargets[1] = &target1;
    D3D9StateCache.renderTargets[3] = &target3;
    device_.depth = &depth;
    DrawSettingsData& d = GraphicsSystemState.DrawSettings;
    d.BlendMode = DX_BLEND_ALPHA;
    d.BlendParam = 128;
    d.AlphaTestMode = 3;
    d.AlphaTestRef = 77;
    d.FogEnable = 1;
    d.DepthEnable[1] = 1;
    d.TextureFilter = DX_TEXFILTER_LINEAR;
    d.DrawArea = RECT{10, 20, 300, 200};
    GraphicsSystemState.Lights.LightingDisabled = 0;

    D3D9FilterSavedState saved{};
    ASSERT_EQ(G_D3D9_PushFilterDrawState(&saved, 0), 0);
    // What the passes draw with.
    EXPECT_EQ(d.BlendMode, DX_BLEND_SOURCE_COPY);
    EXPECT_EQ(d.BlendParam, 255);
    EXPECT_EQ(d.AlphaTestMode, 8);
    EXPECT_EQ(d.FogEnable, 0);
    EXPECT_EQ(d.DepthEnable[1], 0);
    EXPECT_EQ(GraphicsSystemState.Lights.LightingDisabled, 1);
    EXPECT_EQ(device_.depth, nullptr);
    EXPECT_EQ(D3D9StateCache.renderTargets[1], nullptr);
    EXPECT_EQ(D3D9StateCache.renderTargets[3], nullptr);
    EXPECT_EQ(D3D9StateCache.renderTargets[0], &target0);  // the pass binds its own
    EXPECT_EQ(depth.references, 2u);                       // the saved reference

    D3D9StateCache.renderTargets[0] = nullptr;  // as a pass leaves it: its destination bound
    d.TextureFilter = DX_TEXFILTER_POINT;       // as a point-filtered pass leaves it
    ASSERT_EQ(G_D3D9_PopFilterDrawState(&saved), 0);
    EXPECT_EQ(d.BlendMode, DX_BLEND_ALPHA);
    EXPECT_EQ(d.BlendParam, 128);
    EXPECT_EQ(d.AlphaTestMode, 3);
    EXPECT_EQ(d.AlphaTestRef, 77);
    EXPECT_EQ(d.FogEnable, 1);
    EXPECT_EQ(d.DepthEnable[1], 1);
    EXPECT_EQ(d.TextureFilter, DX_TEXFILTER_LINEAR);
    EXPECT_EQ(GraphicsSystemState.Lights.LightingDisabled, 0);
    EXPECT_EQ(device_.depth, &depth);
    EXPECT_EQ(depth.references, 1u);  // the saved reference given back
    EXPECT_EQ(saved.depthStencil, nullptr);
    EXPECT_EQ(D3D9StateCache.renderTargets[0], &target0);
    EXPECT_EQ(D3D9StateCache.renderTargets[1], &target1);
    EXPECT_EQ(D3D9StateCache.renderTargets[3], &target3);
    // Binding target 0 reset the device's viewport; the draw area's is sent again.
    EXPECT_EQ(device_.viewport.X, 10u);
    EXPECT_EQ(device_.viewport.Y, 20u);
    EXPECT_EQ(device_.viewport.Width, 290u);
    EXPECT_EQ(device_.viewport.Height, 180u);
    EXPECT_EQ(D3D9StateCache.refreshAll, 0);
}

// An output blend mode replaces the source copy; no depth-stencil surface is nothing to restore.
TEST_F(D3D9FilterTest, OutputBlendModeIsUsedAndAMissingDepthSurfaceStaysMissing) {
    D3D9FilterSavedState saved{};
    GraphicsSystemState.DrawSettings.BlendMode = DX_BLEND_NONE;
    ASSERT_EQ(G_D3D9_PushFilterDrawState(&saved, DX_BLEND_ADD), 0);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.BlendMode, DX_BLEND_ADD);
    EXPECT_EQ(saved.depthStencil, nullptr);
    ASSERT_EQ(G_D3D9_PopFilterDrawState(&saved), 0);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.BlendMode, DX_BLEND_NONE);
    EXPECT_EQ(device_.depth, nullptr);
}

// A pass whose rectangle cannot be drawn (its source is no graph) still puts the caller's shaders
// and stage textures back and takes its constants out of area 1, so the registers fall back to
// what the back end's own area holds.
TEST_F(D3D9FilterTest, PassRestoresBindingsAndClearsItsConstants) {
    DrawSettingsData& d = GraphicsSystemState.DrawSettings;
    d.UserPixelShader = 0;
    d.UserVertexShader = 0;
    d.StageTextures[0] = 0;
    d.StageTextures[1] = 0;
    // The back end's own value in c1 (area 0) that the pass's c1 hides while it draws.
    const float own[4] = {9.0f, 8.0f, 7.0f, 6.0f};
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 0, 1, own, 1, 1);
    FilterShaderCache[22] = 0x7000;  // Mono's program, made earlier

    FilterRunInfo info{};
    info.Source = -1;
    info.Destination = -1;
    info.X2 = info.Y2 = 4;
    ASSERT_EQ(G_D3D9_Filter_Mono(&info, 0.5f, 0.0f), 0);

    EXPECT_EQ(d.UserPixelShader, 0);
    EXPECT_EQ(d.UserVertexShader, 0);
    EXPECT_EQ(d.StageTextures[0], 0);
    EXPECT_EQ(d.StageTextures[1], 0);
    // c1 falls back to the back end's value and the range is sent again from its owners: c0,
    // which nobody else holds, as zeros.
    EXPECT_FLOAT_EQ(device_.pixelF[0][0], 0.0f);
    EXPECT_FLOAT_EQ(device_.pixelF[1][0], 9.0f);
    EXPECT_FLOAT_EQ(device_.pixelF[1][3], 6.0f);
    EXPECT_EQ(D3D9ShaderConstants.areas[kD3D9PixelFloat][1].rangeCount, 0);
    EXPECT_EQ(D3D9ShaderConstants.owner[kD3D9PixelFloat][0], kD3D9NoConstantOwner);
    EXPECT_EQ(D3D9ShaderConstants.owner[kD3D9PixelFloat][1], 0);
}

// While the pass draws, its registers hold its values (Mono with cb 0.5 and cr 0).
TEST_F(D3D9FilterTest, MonoSendsLuminanceWeightsAndColourOffsets) {
    // The rectangle pass fails on the missing source after the constants are written: look at
    // them through a device that keeps every write.
    struct Writes : FilterDevice {
        HRESULT SetPixelShaderConstantF(UINT first, const float* v, UINT n) override {
            for (UINT i = 0; i < n; ++i) {
                std::vector<float> r(v + 4 * i, v + 4 * i + 4);
                sent.push_back({static_cast<int>(first + i), r});
            }
            return FilterDevice::SetPixelShaderConstantF(first, v, n);
        }
        std::vector<std::pair<int, std::vector<float>>> sent;
    } device;
    D3D9Api.device = &device;
    FilterShaderCache[22] = 0x7000;
    FilterRunInfo info{};
    info.Source = -1;
    ASSERT_EQ(G_D3D9_Filter_Mono(&info, 0.5f, 0.0f), 0);
    ASSERT_GE(device.sent.size(), 2u);
    EXPECT_EQ(device.sent[0].first, 0);
    EXPECT_FLOAT_EQ(device.sent[0].second[1], 0.587f);
    EXPECT_EQ(device.sent[1].first, 1);
    EXPECT_FLOAT_EQ(device.sent[1].second[0], 0.0f);
    EXPECT_NEAR(device.sent[1].second[1], 0.17207f, 1e-6f);
    EXPECT_NEAR(device.sent[1].second[2], 0.886f, 1e-6f);
    D3D9Api.device = &device_;
}

// Without a device a pass draws nothing and fails; without its program likewise, logging the name.
TEST_F(D3D9FilterTest, PassFailsWithoutDeviceOrProgram) {
    FilterRunInfo info{};
    table_.IsDeviceReady = nullptr;
    EXPECT_EQ(G_D3D9_Filter_Invert(&info, 0), -1);
    table_.IsDeviceReady = &DeviceReady;
    EXPECT_EQ(G_D3D9_Filter_Invert(&info, 0), -1);  // no filter-program archive is open
    EXPECT_EQ(FilterShaderCache[23], -1);
    CloseLogFile();
    EXPECT_NE(LogBytes().find("Invert.pso"), std::string::npos);
}

// Without its program the Lanczos3 resampler fails and says so, rather than leaving the
// destination as it was and reporting it drawn; a size of nothing fails before any look-up.
TEST_F(D3D9FilterTest, Lanczos3FailsWithoutItsProgramOrASize) {
    FilterRunInfo info{};
    EXPECT_EQ(G_D3D9_Filter_Lanczos3(&info, 0, 8), -1);
    EXPECT_EQ(FilterShaderCache[44], -1);
    EXPECT_EQ(G_D3D9_Filter_Lanczos3(&info, 8, 8), -1);  // no filter-program archive is open
    CloseLogFile();
    EXPECT_NE(LogBytes().find("Lanczos3 resampling is not available on Direct3D 9"),
              std::string::npos);
}

#endif  // !_WIN32

TEST(D3D9FilterRect, VerticesCoverTheDividedRectangleAndSampleTheSourceRectangle) {
    FilterRunInfo info{};
    info.X1 = 8;
    info.Y1 = 4;
    info.X2 = 24;  // 16 wide
    info.Y2 = 12;  // 8 high
    info.DestX = 2;
    info.DestY = 3;
    D3D9FilterVertex v[4];
    G_D3D9_BuildFilterRectVertices(&info, 4, 32, 16, v);
    // left-top, right-top, left-bottom, right-bottom; a quarter as wide and high
    const float xs[4] = {1.5f, 5.5f, 1.5f, 5.5f}, ys[4] = {2.5f, 2.5f, 4.5f, 4.5f};
    const float us[4] = {0.25f, 0.75f, 0.25f, 0.75f}, vs[4] = {0.25f, 0.25f, 0.75f, 0.75f};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(v[i].x, xs[i]);
        EXPECT_FLOAT_EQ(v[i].y, ys[i]);
        EXPECT_FLOAT_EQ(v[i].u, us[i]);
        EXPECT_FLOAT_EQ(v[i].v, vs[i]);
        EXPECT_FLOAT_EQ(v[i].rhw, 1.0f);
    }
}

TEST(D3D9FilterRgbaMix, SelectorsChooseTheProgramAndTheGraphOrder) {
    struct Case {
        int r, g, b, a, p;
        int kind, entry, swap;
        const char* name;  // named and general programs
        int selectors[4];
    };
    const Case cases[] = {
        // Red, green, blue from the source, alpha from the blend graph's alpha.
        {0, 1, 2, 7, 0, 2, 92, 0, "RGBAMix_SRSGSBBA.pso", {0, 1, 2, 7}},
        {0, 1, 2, 7, 1, 2, 93, 0, "RGBAMix_SRSGSBBA_PMA.pso", {0, 1, 2, 7}},
        // The blend graph's colours with the source's alpha: the graphs change places.
        {4, 5, 6, 3, 0, 2, 92, 1, "RGBAMix_SRSGSBBA.pso", {0, 1, 2, 7}},
        // Blue three times with the blend graph's red.
        {2, 2, 2, 4, 0, 2, 86 + 2 * (4 + 8), 0, "RGBAMix_SBSBSBBR.pso", {2, 2, 2, 4}},
        // The blend graph's green three times with the source's red: swapped.
        {5, 5, 5, 0, 1, 2, 86 + 1 + 2 * (4 + 4), 1, "RGBAMix_SGSGSGBR_PMA.pso", {1, 1, 1, 4}},
        // Alpha is no colour channel: mixed graphs go to the general program.
        {3, 3, 3, 4, 0, 0, 84, 0, "RGBAMix_Base.pso", {3, 3, 3, 4}},
        {0, 5, 2, 3, 1, 0, 85, 0, "RGBAMix_Base_PMA.pso", {0, 5, 2, 3}},
        {9, 1, 2, 3, 0, 0, 84, 0, "RGBAMix_Base.pso", {9, 1, 2, 3}},
        // All from one graph: the precompiled table.
        {0, 1, 2, 3, 0, 1, 126 + 54, 0, nullptr, {0, 1, 2, 3}},
        {4, 5, 6, 7, 1, 1, 126 + 55, 1, nullptr, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + std::to_string(c.g) + std::to_string(c.b) +
                     std::to_string(c.a) + " p" + std::to_string(c.p));
        const D3D9RgbaMixChoice got = G_D3D9_ChooseRgbaMixProgram(c.r, c.g, c.b, c.a, c.p);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.cacheEntry, c.entry);
        EXPECT_EQ(got.swap, c.swap);
        if (c.name != nullptr) {
            EXPECT_STREQ(got.name, c.name);
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got.selectors[i], c.selectors[i]) << i;
    }
}

#ifdef _WIN32

// ---- Windows: the real device against the software bodies on the same input ----

using velk_graph_test::GraphFixture;

// A w x h drawable graph holding the pattern: every channel varies with the position, alpha too
// when asked (straight colours under it).
HandleValue MakeFilterPattern(int w, int h, bool alpha, int seed) {
    BASEIMAGE image{};
    if (NewBaseImageArgb8(w, h, &image) != 0) return -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            WriteBaseImagePixelRgba(
                &image, x, y, (x * 37 + y * 11 + seed * 5) & 0xFF, (x * 7 + y * 29 + seed) & 0xFF,
                (x * 3 + y * 53 + seed * 13) & 0xFF, alpha ? (x * 40 + y * 17 + 8) & 0xFF : 255);
    const HandleValue g = CreateDrawableGraph(w, h, 1);
    if (g >= 0 && FillGraphFromImageAt(&image, nullptr, 0, 0, g, 0, nullptr) != 0) return -1;
    DisposeBaseImage(&image);
    return g;
}

std::vector<std::uint32_t> ReadArgb(HandleValue graph) {
    std::vector<std::uint32_t> out;
    BASEIMAGE image{};
    if (ReadGraphRectToBaseImage(graph, &image, nullptr) != 0) return out;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) out.push_back(ReadBaseImagePixelArgb(&image, x, y));
    DisposeBaseImage(&image);
    return out;
}

int BlendGraphs(HandleValue source, HandleValue blend, HandleValue dest, int param, int type, int w,
                int h, ...) {
    va_list args;
    va_start(args, h);
    const int noInts[4] = {0, 0, 0, 0};
    const int result = RunImageFilterBase(1, source, blend, dest, param, type, 0, 0, w, h, 0, 0,
                                          noInts, 0, 0, args);
    va_end(args);
    return result;
}

class D3D9FilterDeviceTest : public GraphFixture {
  protected:
    void TearDown() override {
        GraphFixture::TearDown();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }
    int StartDirect3D9() {
        InstallD3D9Backend();
        SetUseHardwareDrawing(1);
        SelectDirect3D9(0);
        if (SetScreenMode(640, 480, 32, 0) != 0) return -1;
        return StartLibrary();
    }
    int StartDirect3D11() {
        InstallD3D11Backend();
        SetUseHardwareDrawing(1);
        SetAllowDirect3D11(1);
        if (SetScreenMode(640, 480, 32, 0) != 0) return -1;
        return StartLibrary();
    }
    // Ends the library and its device and leaves the settings of a fresh program for the next
    // start, as the fixture's own start does.
    void EndDevice() {
        EndLibrary();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
        velk_graph_test::ResetToFreshProgramSettings();
    }
};

// The same comparison on each device kind: Direct3D 9 (1) and Direct3D 11 (2).
class DeviceFilterTest : public D3D9FilterDeviceTest, public ::testing::WithParamInterface<int> {
  protected:
    int StartDevice() { return GetParam() == 1 ? StartDirect3D9() : StartDirect3D11(); }
};

struct DeviceCase {
    const char* what;
    int tolerance;  // per channel, against the software body; -1: there is none
    int devices;    // per channel, between the two devices
    bool alpha;     // a source with alpha below 255
    std::function<int(HandleValue source, HandleValue dest)> run;
    // Pixels the comparison skips (a threshold's edge, a blur's border); null: none.
    std::function<bool(int x, int y, std::uint32_t source)> skip;
};

// Luminance on the 0..255 scale as the software bodies weigh it.
float Luma(std::uint32_t w) {
    return (2404.0f * ((w >> 8) & 0xFF) + 1224.0f * ((w >> 16) & 0xFF) + 466.0f * (w & 0xFF)) /
           4096.0f;
}

constexpr int kFilterW = 32, kFilterH = 32;

using PixelSkip = std::function<bool(int x, int y, std::uint32_t source)>;

// The pixels whose lightness lies within 2 of a threshold: either side may put them on either
// side of it.
PixelSkip NearThreshold(float t) {
    return [t](int, int, std::uint32_t s) { return std::fabs(Luma(s) - t) < 2.0f; };
}

// The premultiplied forms compare the lightness of the colour divided by its alpha (a channel
// above the alpha stops at 255).
PixelSkip NearThresholdPremultiplied(float t) {
    return [t](int, int, std::uint32_t s) {
        const std::uint32_t a = s >> 24;
        std::uint32_t straight = 0;
        for (int shift = 0; shift < 24 && a != 0; shift += 8)
            straight |= std::min<std::uint32_t>(255, ((s >> shift) & 0xFF) * 255 / a) << shift;
        return std::fabs(Luma(straight) - t) < 2.0f;
    };
}

PixelSkip Border(int edge) {
    return [edge](int x, int y, std::uint32_t) {
        return x < edge || y < edge || x >= kFilterW - edge || y >= kFilterH - edge;
    };
}

// A smooth gradient: neighbouring columns differ by a step or two.
HandleValue MakeGradient() {
    BASEIMAGE image{};
    if (NewBaseImageArgb8(256, 1, &image) != 0) return -1;
    for (int x = 0; x < 256; ++x) WriteBaseImagePixelRgba(&image, x, 0, x, 255 - x, x / 2, 255);
    HandleValue gradient = CreateDrawableGraph(256, 1, 1);
    if (gradient >= 0 && FillGraphFromImageAt(&image, nullptr, 0, 0, gradient, 0, nullptr) != 0)
        gradient = -1;
    DisposeBaseImage(&image);
    return gradient;
}

// Every filter type on a 32 x 32 pattern into a 32 x 32 graph. The shaders work in floats rounded
// once on writing; the software bodies in integers that round down and weigh luminance in 12-bit
// fixed point, so a channel may differ by a step or two: each case says how much and why. The
// two devices run the same programs in floats and may part by a step where a value falls on a
// rounding edge (1), more where each has a program of its own (said in the case). The bicubic
// resamplers have no software body (tolerance -1): the devices alone are compared. Lanczos3 runs
// in one pass on Direct3D 11 and in two on Direct3D 9 (across, then down) through an 8-bit work
// graph that holds the kernel's overshoot in a range 1.6 times as wide: a step and a half of
// rounding more, 1 measured, 2 allowed.
std::vector<DeviceCase> FilterCases(HandleValue gradient, HandleValue uv) {
    return {
        // One subtraction, exact in floats.
        {"invert", 1, 1, false, [](auto s, auto d) { return RunImageFilterToGraph(s, d, 6); }},
        // Un-premultiplying and premultiplying again round down twice in software.
        {"invert premultiplied", 2, 1, true,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 24); }},
        // Luminance weights 0.299/0.587/0.114 against 1224/2404/466 in 4096ths.
        {"mono", 2, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 0, 40, -30); }},
        {"bright clip less, filled", 1, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 3, 2, 120, 1, 0x204080, 200); },
         NearThreshold(120.0f)},
        {"bright clip greater, filled, premultiplied", 2, 1, true,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 21, 5, 90, 1, 0x804020, 255); },
         NearThresholdPremultiplied(90.0f)},
        // Hue, saturation and lightness in floats against 256ths and 1536ths of a turn and the
        // integer form's shifts by 8 where it divides by 255 (3 at most over random colours).
        {"brightness scale", 3, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 4, 40, 200); }},
        {"brightness scale premultiplied", 3, 1, true,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 22, 40, 200); }},
        // Two passes through an 8-bit work graph: the hue keeps 255 steps of a turn (7 at most
        // over random colours); in one pass 4 at most. Direct3D 11 does it in one pass with its
        // own program (6 at most over random colours, by the program test); between the devices
        // 3 measured, 4 allowed.
        {"hsb", 8, 4, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 5, 0, 60, 80, 40); }},
        {"hsb hue lock", 5, 4, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 5, 1, 200, -60, 0); }},
        {"hsb premultiplied", 8, 4, true,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 23, 0, 60, 80, 40); }},
        // The same gamma table; the output range multiplied in floats.
        {"level", 2, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 7, 30, 220, 150, 10, 240); }},
        // An empty input range: the software body's hard step, every channel at or above the
        // minimum at the top of the output range.
        {"level, empty input range", 2, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 7, 128, 128, 100, 0, 255); }},
        // Un-premultiplying before the gamma table and premultiplying after it truncate once
        // more each in software: one step beyond the straight form.
        {"level premultiplied", 3, 1, true,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 25, 30, 220, 150, 10, 240); }},
        {"two colour", 0, 0, false,
         [](auto s, auto d) {
             return RunImageFilterToGraph(s, d, 8, 128, 0x102030, 255, 0xF0E0D0, 128);
         },
         NearThreshold(128.0f)},
        {"two colour premultiplied", 1, 1, true,
         [](auto s, auto d) {
             return RunImageFilterToGraph(s, d, 26, 128, 0x102030, 255, 0xF0E0D0, 128);
         },
         NearThresholdPremultiplied(128.0f)},
        // The table index of a luminance near a step may fall on the neighbouring column.
        {"gradient map", 2, 2, false,
         [gradient](auto s, auto d) { return RunImageFilterToGraph(s, d, 9, gradient, 0); }},
        {"gradient map reversed, premultiplied", 2, 2, true,
         [gradient](auto s, auto d) { return RunImageFilterToGraph(s, d, 27, gradient, 1); }},
        {"replacement", 0, 0, false,
         [](auto s, auto d) {
             // (x, y) = (1, 1) of the pattern: red 53, green 37, blue 69.
             return RunImageFilterToGraph(s, d, 10, 53, 37, 69, 255, 1, 2, 3, 4);
         }},
        {"replacement premultiplied", 1, 1, true,
         [](auto s, auto d) {
             return RunImageFilterToGraph(s, d, 28, 53, 37, 69, 255, 1, 2, 3, 4);
         }},
        // (c x a) >> 8 against a float product rounded half a step down.
        {"premultiply alpha", 1, 1, true,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 11); }},
        {"interpolate alpha", 1, 1, true,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 12); }},
        // Linear filtering averages the 2 x 2 block in the sampler's fixed point.
        {"down scale by 2", 1, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 2, 2); },
         [](int x, int y, std::uint32_t) { return x >= 16 || y >= 16; }},
        {"down scale by 4", 1, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 2, 4); },
         [](int x, int y, std::uint32_t) { return x >= 8 || y >= 8; }},
        {"down scale by 8", 1, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 2, 8); },
         [](int x, int y, std::uint32_t) { return x >= 4 || y >= 4; }},
        // Paired taps through linear filtering; the border depends on how each edge repeats.
        {"gauss 8", 2, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 1, 8, 100); }, Border(7)},
        {"gauss 16", 2, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 1, 16, 250); }, Border(9)},
        {"gauss 32", 2, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 1, 32, 400); }, Border(13)},
        // The YUV conversion's weights in floats against the software body's fixed point.
        {"yuv to rgb with a uv graph", 2, 1, false,
         [uv](auto s, auto d) { return RunImageFilterToGraph(s, d, 14, uv); }},
        {"bicubic, halved", -1, 1, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 17, 16, 16); }},
        {"bicubic, enlarged", -1, 1, false,
         [](auto s, auto d) { return RunImageFilterOnRect(s, d, 4, 4, 20, 20, 0, 0, 17, 32, 32); }},
        {"lanczos3, halved", -1, 2, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 18, 16, 16); }},
        {"lanczos3, enlarged", -1, 2, true,
         [](auto s, auto d) { return RunImageFilterOnRect(s, d, 4, 4, 20, 20, 0, 0, 18, 32, 32); }},
        {"lanczos3, stretched", -1, 2, false,
         [](auto s, auto d) { return RunImageFilterToGraph(s, d, 18, 32, 12); }},
    };
}

// The graph blend's tolerance against the software body for each type: every basic type and
// the RGBA select mix, straight and premultiplied. The ratio weight is 8-bit fixed point in
// software and a float on the device, and the software rounds each product down: 3 steps at most
// over random colours, 4 in the premultiplied forms (which divide by the alphas and multiply
// again), 6 where a quotient amplifies the difference (dodge, burn, the alpha compositions); one
// step of margin each. The mix copies bytes: exact.
int BlendTolerance(int type) {
    const int t = type % 17;
    return t == 1 ? 0 : (t == 7 || t == 8 || t == 14 || t == 15) ? 7 : type >= 17 ? 5 : 4;
}

// Runs graph-blend type `type` of the blend graph into the source's copy in dest.
int RunBlendType(int type, HandleValue source, HandleValue blend, HandleValue dest) {
    return type % 17 == 1
               ? BlendGraphs(source, blend, dest, 200, type, kFilterW, kFilterH, 4, 1, 6, 3)
               : BlendGraphs(source, blend, dest, 200, type, kFilterW, kFilterH);
}

// A pixel whose combined alpha is 0 has no defined colour.
bool UndefinedBlendPixel(int type, std::uint32_t result) {
    const int t = type % 17;
    return (t == 14 || t == 15) && (result >> 24) == 0;
}

// Compares two read-backs channel by channel; reports the first pixel beyond the tolerance and
// returns the largest difference.
int CompareFilterResults(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                         const std::vector<std::uint32_t>& input, int tolerance,
                         const PixelSkip& skip, const char* against, int* compared = nullptr) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0, count = 0;
    bool reported = false;
    for (int i = 0; i < static_cast<int>(std::min(a.size(), b.size())); ++i) {
        if (skip && skip(i % kFilterW, i / kFilterW, input[i])) continue;
        ++count;
        int d = 0;
        for (int shift = 0; shift < 32; shift += 8)
            d = std::max(d, std::abs(static_cast<int>((a[i] >> shift) & 0xFF) -
                                     static_cast<int>((b[i] >> shift) & 0xFF)));
        worst = std::max(worst, d);
        // One pixel tells the case's fault; the cases after it are still compared whole.
        if (d > tolerance && !reported) {
            ADD_FAILURE() << "pixel " << i % kFilterW << "," << i / kFilterW << ": device "
                          << std::hex << a[i] << ", " << against << " " << b[i] << std::dec
                          << " (tolerance " << tolerance << ")";
            reported = true;
        }
    }
    if (compared != nullptr) *compared = count;
    return worst;
}

// Every filter type and graph-blend type, with shaders and with the software bodies (shaders
// switched off on the same device), read back and compared channel by channel within each case's
// tolerance (FilterCases, BlendTolerance).
TEST_P(DeviceFilterTest, EveryFilterAndBlendDrawsWhatTheSoftwareBodyComputes) {
    ASSERT_EQ(StartDevice(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, GetParam());
    if (GraphicsSystemState.ShadersUsable != 1 || LoadFilterProgram("Invert.pso", 1) < 0)
        GTEST_SKIP() << "no filter programs on this device";
    if (GetParam() == 2 && D3D11FilterStretchRect == nullptr)
        GTEST_SKIP() << "the Direct3D 11 stretch copy is not installed";
    const int w = kFilterW, h = kFilterH;
    const HandleValue gradient = MakeGradient();
    const HandleValue uv = MakeFilterPattern(w, h, false, 3);
    ASSERT_GE(gradient, 0);
    ASSERT_GE(uv, 0);
    for (const DeviceCase& c : FilterCases(gradient, uv)) {
        if (c.tolerance < 0) continue;  // no software body
        SCOPED_TRACE(c.what);
        const HandleValue source = MakeFilterPattern(w, h, c.alpha, 1);
        const HandleValue shaded = CreateDrawableGraph(w, h, 1);
        const HandleValue soft = CreateDrawableGraph(w, h, 1);
        ASSERT_GE(source, 0);
        ASSERT_GE(shaded, 0);
        ASSERT_GE(soft, 0);
        FillGraph(shaded, 0, 0, 0, 0);
        FillGraph(soft, 0, 0, 0, 0);
        const std::vector<std::uint32_t> input = ReadArgb(source);
        ASSERT_EQ(c.run(source, shaded), 0) << Log();
        GraphicsSystemState.ShadersUsable = 0;
        const int softResult = c.run(source, soft);
        GraphicsSystemState.ShadersUsable = 1;
        ASSERT_EQ(softResult, 0);
        const std::vector<std::uint32_t> a = ReadArgb(shaded), b = ReadArgb(soft);
        ASSERT_EQ(a.size(), input.size());
        int compared = 0;
        const int worst =
            CompareFilterResults(a, b, input, c.tolerance, c.skip, "software", &compared);
        std::printf("%s: largest difference from the software body %d (tolerance %d)\n", c.what,
                    worst, c.tolerance);
        // At least the 4 x 4 result of the smallest case (down scale by 8).
        EXPECT_GE(compared, 16);
        DeleteHandle(source);
        DeleteHandle(shaded);
        DeleteHandle(soft);
    }

    for (int type = 0; type < 34; ++type) {
        SCOPED_TRACE("blend type " + std::to_string(type));
        const bool premultiplied = type >= 17;
        const HandleValue source = MakeFilterPattern(w, h, premultiplied, 1);
        const HandleValue blend = MakeFilterPattern(w, h, true, 7);
        const HandleValue shaded = CreateDrawableGraph(w, h, 1);
        const HandleValue soft = CreateDrawableGraph(w, h, 1);
        ASSERT_EQ(RunBlendType(type, source, blend, shaded), 0) << Log();
        GraphicsSystemState.ShadersUsable = 0;
        const int softResult = RunBlendType(type, source, blend, soft);
        GraphicsSystemState.ShadersUsable = 1;
        ASSERT_EQ(softResult, 0);
        const std::vector<std::uint32_t> a = ReadArgb(shaded), b = ReadArgb(soft);
        CompareFilterResults(
            a, b, b, BlendTolerance(type),
            [type, &b](int x, int y, std::uint32_t) {
                return UndefinedBlendPixel(type, b[y * kFilterW + x]);
            },
            "software");
        DeleteHandle(source);
        DeleteHandle(blend);
        DeleteHandle(shaded);
        DeleteHandle(soft);
    }
}

// Selector codes beyond the eight channels reach the devices' general mix program; the software
// body gives the same bytes for them, straight and premultiplied.
TEST_P(DeviceFilterTest, SelectMixCodesBeyondTheChannelsGiveWhatTheSoftwareBodyGives) {
    ASSERT_EQ(StartDevice(), 0) << Log();
    if (GraphicsSystemState.ShadersUsable != 1 || LoadFilterProgram("Invert.pso", 1) < 0)
        GTEST_SKIP() << "no filter programs on this device";
    const int selections[][4] = {{8, 1, 2, 3},   {12, 5, 11, 15}, {9, 13, 6, 0},
                                 {-1, 2, 16, 7}, {0, 1, 2, 14},   {-7, 40, 4, 12}};
    for (int type : {1, 18}) {
        for (const auto& s : selections) {
            SCOPED_TRACE("type " + std::to_string(type) + " selectors " + std::to_string(s[0]) +
                         "," + std::to_string(s[1]) + "," + std::to_string(s[2]) + "," +
                         std::to_string(s[3]));
            const HandleValue source = MakeFilterPattern(kFilterW, kFilterH, true, 1);
            const HandleValue blend = MakeFilterPattern(kFilterW, kFilterH, true, 7);
            const HandleValue shaded = CreateDrawableGraph(kFilterW, kFilterH, 1);
            const HandleValue soft = CreateDrawableGraph(kFilterW, kFilterH, 1);
            ASSERT_EQ(BlendGraphs(source, blend, shaded, 200, type, kFilterW, kFilterH, s[0], s[1],
                                  s[2], s[3]),
                      0)
                << Log();
            GraphicsSystemState.ShadersUsable = 0;
            const int softResult = BlendGraphs(source, blend, soft, 200, type, kFilterW, kFilterH,
                                               s[0], s[1], s[2], s[3]);
            GraphicsSystemState.ShadersUsable = 1;
            ASSERT_EQ(softResult, 0);
            const std::vector<std::uint32_t> a = ReadArgb(shaded), b = ReadArgb(soft);
            CompareFilterResults(a, b, b, 0, nullptr, "software");
            DeleteHandle(source);
            DeleteHandle(blend);
            DeleteHandle(shaded);
            DeleteHandle(soft);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceFilterTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("Direct3D9")
                                                    : std::string("Direct3D11");
                         });

// Every filter type and graph-blend type on Direct3D 9 and on Direct3D 11, the resamplers too
// (which have no software body), read back and compared with each other within each case's
// tolerance between the devices; the blend types within 1 (the same float arithmetic, rounded
// once by each), the select mix exactly.
TEST_F(D3D9FilterDeviceTest, BothDevicesFilterAndBlendAlike) {
    const std::vector<DeviceCase> table = FilterCases(-1, -1);
    std::vector<std::vector<std::uint32_t>> results[2], input;
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind == 1 ? "Direct3D 9" : "Direct3D 11");
        ASSERT_EQ(kind == 1 ? StartDirect3D9() : StartDirect3D11(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, kind);
        if (GraphicsSystemState.ShadersUsable != 1 || LoadFilterProgram("Invert.pso", 1) < 0)
            GTEST_SKIP() << "no filter programs on this device";
        if (kind == 2 && D3D11FilterStretchRect == nullptr)
            GTEST_SKIP() << "the Direct3D 11 stretch copy is not installed";
        const HandleValue gradient = MakeGradient();
        const HandleValue uv = MakeFilterPattern(kFilterW, kFilterH, false, 3);
        ASSERT_GE(gradient, 0);
        ASSERT_GE(uv, 0);
        std::vector<std::vector<std::uint32_t>>& out = results[kind - 1];
        for (const DeviceCase& c : FilterCases(gradient, uv)) {
            SCOPED_TRACE(c.what);
            const HandleValue source = MakeFilterPattern(kFilterW, kFilterH, c.alpha, 1);
            const HandleValue dest = CreateDrawableGraph(kFilterW, kFilterH, 1);
            ASSERT_GE(source, 0);
            ASSERT_GE(dest, 0);
            FillGraph(dest, 0, 0, 0, 0);
            ASSERT_EQ(c.run(source, dest), 0) << Log();
            out.push_back(ReadArgb(dest));
            if (kind == 1) input.push_back(ReadArgb(source));
            DeleteHandle(source);
            DeleteHandle(dest);
        }
        for (int type = 0; type < 34; ++type) {
            const HandleValue source = MakeFilterPattern(kFilterW, kFilterH, type >= 17, 1);
            const HandleValue blend = MakeFilterPattern(kFilterW, kFilterH, true, 7);
            const HandleValue dest = CreateDrawableGraph(kFilterW, kFilterH, 1);
            ASSERT_EQ(RunBlendType(type, source, blend, dest), 0) << "blend type " << type;
            out.push_back(ReadArgb(dest));
            DeleteHandle(source);
            DeleteHandle(blend);
            DeleteHandle(dest);
        }
        EndDevice();
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].what);
        const int worst = CompareFilterResults(results[0][i], results[1][i], input[i],
                                               table[i].devices, table[i].skip, "Direct3D 11");
        std::printf("%s: largest difference between the devices %d (tolerance %d)\n", table[i].what,
                    worst, table[i].devices);
    }
    for (int type = 0; type < 34; ++type) {
        SCOPED_TRACE("blend type " + std::to_string(type));
        const std::vector<std::uint32_t>& d3d9 = results[0][table.size() + type];
        const int worst = CompareFilterResults(
            d3d9, results[1][table.size() + type], d3d9, type % 17 == 1 ? 0 : 1,
            [type, &d3d9](int x, int y, std::uint32_t) {
                return UndefinedBlendPixel(type, d3d9[y * kFilterW + x]);
            },
            "Direct3D 11");
        std::printf("blend type %d: largest difference between the devices %d\n", type, worst);
    }
}

// A filter leaves the caller's draw settings as they were: blend mode, alpha test, fog, filter,
// user shaders and stage textures.
TEST_F(D3D9FilterDeviceTest, AFilterLeavesTheCallersDrawSettingsAsTheyWere) {
    ASSERT_EQ(StartDirect3D9(), 0) << Log();
    const HandleValue source = MakeFilterPattern(16, 16, false, 2);
    const HandleValue dest = CreateDrawableGraph(16, 16, 1);
    const HandleValue stage = CreateDrawableGraph(8, 8, 1);
    ASSERT_GE(source, 0);
    ASSERT_GE(dest, 0);
    SelectBlendMode(DX_BLEND_ADD, 100);
    SetAlphaTestMode(3, 50);
    SwitchFog(1);
    SelectTextureFilter(DX_TEXFILTER_LINEAR);
    BindStageTexture(1, stage);
    const DrawSettingsData before = GraphicsSystemState.DrawSettings;
    EXPECT_EQ(RunImageFilterToGraph(source, dest, 7, 30, 220, 150, 10, 240), 0);
    const DrawSettingsData& after = GraphicsSystemState.DrawSettings;
    EXPECT_EQ(after.BlendMode, before.BlendMode);
    EXPECT_EQ(after.BlendParam, before.BlendParam);
    EXPECT_EQ(after.AlphaTestMode, before.AlphaTestMode);
    EXPECT_EQ(after.AlphaTestRef, before.AlphaTestRef);
    EXPECT_EQ(after.FogEnable, before.FogEnable);
    EXPECT_EQ(after.TextureFilter, before.TextureFilter);
    EXPECT_EQ(after.DepthEnable[1], before.DepthEnable[1]);
    EXPECT_EQ(after.UserPixelShader, before.UserPixelShader);
    EXPECT_EQ(after.UserVertexShader, before.UserVertexShader);
    EXPECT_EQ(after.StageTextures[0], before.StageTextures[0]);
    EXPECT_EQ(after.StageTextures[1], before.StageTextures[1]);
    EXPECT_EQ(after.DrawTarget, before.DrawTarget);
}

// A blur's top and bottom edges on each device: under a picture whose columns are each one
// colour (a red half beside a blue half), every row of the blurred picture is the same, the
// first and last rows too, and lies within the software body's rounding of it; in place, into
// another graph, and into another graph lower down. (Direct3D 11 used to repeat the unblurred
// last row below the picture, which left its bottom rows sharp across the seam, and neither
// device filled the rows above a picture drawn lower down, which the blur then read.)
TEST_P(DeviceFilterTest, ABlursBottomRowsAreBlurredLikeTheRest) {
    ASSERT_EQ(StartDevice(), 0) << Log();
    if (GraphicsSystemState.ShadersUsable != 1 || LoadFilterProgram("Invert.pso", 1) < 0)
        GTEST_SKIP() << "no filter programs on this device";
    for (const int w : {32, 40}) {
        const int h = w * 3 / 4;
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        BASEIMAGE image{};
        ASSERT_EQ(NewBaseImageArgb8(w, h, &image), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                WriteBaseImagePixelRgba(&image, x, y, x < w / 2 ? 250 : 10, 120,
                                        x < w / 2 ? 10 : 250, 255);
        // In place, into another graph, and into another graph 5 rows lower.
        for (const int variant : {0, 1, 2}) {
            const bool inPlace = variant == 0;
            SCOPED_TRACE(variant == 0 ? "in place" : variant == 1 ? "into another graph" : "lower");
            std::vector<std::uint32_t> results[2];
            for (const int shaders : {1, 0}) {
                if (variant == 2) {
                    // The work graphs keep what an earlier blur left in them: a green one.
                    BASEIMAGE green{};
                    ASSERT_EQ(NewBaseImageArgb8(w, h, &green), 0);
                    FillBaseImage(&green, 0, 255, 0, 255);
                    const HandleValue other = CreateGraphFromBaseImage(&green);
                    const HandleValue scratch = CreateDrawableGraph(w, h, 1);
                    GraphicsSystemState.ShadersUsable = shaders;
                    EXPECT_EQ(RunImageFilterToGraph(other, scratch, 1, 8, 400), 0);
                    GraphicsSystemState.ShadersUsable = 1;
                    DeleteHandle(other);
                    DeleteHandle(scratch);
                    DisposeBaseImage(&green);
                }
                const HandleValue source = CreateGraphFromBaseImage(&image);
                ASSERT_GE(source, 0);
                const HandleValue dest = inPlace ? source : CreateDrawableGraph(w, h + 5, 1);
                GraphicsSystemState.ShadersUsable = shaders;
                const int result = inPlace ? RunImageFilter(source, 1, 8, 400)
                                           : RunImageFilterOnRect(source, dest, 0, 0, w, h, 0,
                                                                  variant == 2 ? 5 : 0, 1, 8, 400);
                GraphicsSystemState.ShadersUsable = 1;
                ASSERT_EQ(result, 0) << Log();
                // The result's own rows.
                const std::vector<std::uint32_t> all = ReadArgb(dest);
                const std::size_t first = std::size_t(variant == 2 ? 5 : 0) * w;
                ASSERT_GE(all.size(), first + std::size_t(w * h));
                results[shaders].assign(all.begin() + first, all.begin() + first + w * h);
                DeleteHandle(source);
                if (!inPlace) DeleteHandle(dest);
            }
            const std::vector<std::uint32_t>& device = results[1];
            for (int x = 0; x < w; ++x) {
                for (int y : {0, h - 3, h - 1})
                    EXPECT_EQ(device[y * w + x], device[(h / 2) * w + x]) << x << "," << y;
            }
            EXPECT_LE(CompareFilterResults(device, results[0], device, 2, nullptr, "software"), 2);
        }
        DisposeBaseImage(&image);
    }
}

// The rectangle (3, 2) - (35, 27) of a 40 x 30 picture filtered to (5, 4) of a 50 x 40 graph, or
// in place, on the device and by the software body: the device's result lies within `tolerance`
// of the software body's everywhere but within `border` pixels inside the rectangle's edges (a
// device reads the source beyond the rectangle where the software body repeats its edge).
constexpr int kRectX1 = 3, kRectY1 = 2, kRectX2 = 35, kRectY2 = 27, kRectDX = 5, kRectDY = 4;

void ExpectRectangleFilteredAsInSoftware(
    const char* what, int tolerance, int border,
    const std::function<int(HandleValue source, HandleValue dest)>& run) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(what) + (inPlace ? ", in place" : ", into another graph"));
        const int W = inPlace ? 40 : 50;
        std::vector<std::uint32_t> results[2];
        for (const int shaders : {1, 0}) {
            const HandleValue source = MakeFilterPattern(40, 30, false, 4);
            const HandleValue dest = inPlace ? source : CreateDrawableGraph(W, 40, 1);
            ASSERT_GE(dest, 0);
            if (!inPlace) FillGraph(dest, 10, 20, 30, 255);
            GraphicsSystemState.ShadersUsable = shaders;
            const int result = run(source, dest);
            GraphicsSystemState.ShadersUsable = 1;
            ASSERT_EQ(result, 0);
            results[shaders] = ReadArgb(dest);
            DeleteHandle(source);
            if (!inPlace) DeleteHandle(dest);
        }
        ASSERT_EQ(results[1].size(), results[0].size());
        const int w = kRectX2 - kRectX1, h = kRectY2 - kRectY1, b = border;
        int worst = 0;
        for (std::size_t i = 0; i < results[0].size(); ++i) {
            const int x = int(i % W), y = int(i / W);
            const bool inside = x >= kRectDX && x < kRectDX + w && y >= kRectDY && y < kRectDY + h;
            const bool core =
                x >= kRectDX + b && x < kRectDX + w - b && y >= kRectDY + b && y < kRectDY + h - b;
            if (inside && !core) continue;
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = std::abs(int((results[1][i] >> shift) & 0xFF) -
                                       int((results[0][i] >> shift) & 0xFF));
                if (d > tolerance && d > worst)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": device " << std::hex
                                  << results[1][i] << ", software " << results[0][i];
                worst = std::max(worst, d);
            }
        }
        EXPECT_LE(worst, tolerance);
    }
}

// A filter of several passes on a rectangle whose destination position differs from its own
// place: each later pass reads what the pass before it drew, at the destination position, so
// the result lands whole where the software body puts it. Hue, saturation and brightness take
// two passes on Direct3D 9, the blur two on both devices.
TEST_P(DeviceFilterTest, LaterPassesReadWhereTheFirstPassDrew) {
    ASSERT_EQ(StartDevice(), 0) << Log();
    if (GraphicsSystemState.ShadersUsable != 1 || LoadFilterProgram("Invert.pso", 1) < 0)
        GTEST_SKIP() << "no filter programs on this device";
    ExpectRectangleFilteredAsInSoftware("hsb", 8, 0, [](auto s, auto d) {
        return RunImageFilterOnRect(s, d, kRectX1, kRectY1, kRectX2, kRectY2, kRectDX, kRectDY, 5,
                                    0, 40, 30, 10);
    });
    ExpectRectangleFilteredAsInSoftware("gauss", 2, 7, [](auto s, auto d) {
        return RunImageFilterOnRect(s, d, kRectX1, kRectY1, kRectX2, kRectY2, kRectDX, kRectDY, 1,
                                    8, 200);
    });
}

// A reduction of a rectangle whose size is no multiple of the divisor (32 x 25 by 2 and by 4)
// takes each result pixel from its own block and drops the rows left over, as the software body
// does, rather than stretching the whole rectangle over the smaller result.
TEST_P(DeviceFilterTest, AReductionTakesWholeBlocksOfAnOddRectangle) {
    ASSERT_EQ(StartDevice(), 0) << Log();
    if (GraphicsSystemState.ShadersUsable != 1 || LoadFilterProgram("Invert.pso", 1) < 0)
        GTEST_SKIP() << "no filter programs on this device";
    for (const int divisor : {2, 4}) {
        ExpectRectangleFilteredAsInSoftware(
            divisor == 2 ? "down scale by 2" : "down scale by 4", 1, 0, [divisor](auto s, auto d) {
                return RunImageFilterOnRect(s, d, kRectX1, kRectY1, kRectX2, kRectY2, kRectDX,
                                            kRectDY, 2, divisor);
            });
    }
}

// A filter whose result goes into a cell cut from a larger graph, in place or from another
// graph, or lands far from the destination's origin, changes on the device exactly the pixels
// the software body changes (within the case's rounding) and no pixel beside them: the passes
// draw at the destination position of their target's texture, so a cell takes its result
// through a work graph, and every work graph reaches past the result's far corner.
TEST_P(DeviceFilterTest, AResultLandsInItsOwnPlaceWhateverTheDestination) {
    ASSERT_EQ(StartDevice(), 0) << Log();
    if (GraphicsSystemState.ShadersUsable != 1 || LoadFilterProgram("Invert.pso", 1) < 0)
        GTEST_SKIP() << "no filter programs on this device";
    struct Case {
        const char* what;
        bool inPlace;  // the cell filters itself
        int dx, dy;    // else: a 40 x 30 picture filtered to (dx, dy) of the cell or the sheet
        bool cell;
        int tolerance;
        std::function<int(HandleValue, HandleValue, int, int, int, int)> run;
        // A blurred cell is read from a copy in a larger work graph, whose columns right of the
        // cell the device's horizontal taps reach where the software body repeats the cell's
        // last column: its last 7 columns are not compared.
        bool rightEdgeApart = false;
    };
    const auto invert = [](HandleValue s, HandleValue d, int w, int h, int dx, int dy) {
        return RunImageFilterOnRect(s, d, 0, 0, w, h, dx, dy, 6);
    };
    const auto gauss = [](HandleValue s, HandleValue d, int w, int h, int dx, int dy) {
        return RunImageFilterOnRect(s, d, 0, 0, w, h, dx, dy, 1, 8, 300);
    };
    const auto hsb = [](HandleValue s, HandleValue d, int w, int h, int dx, int dy) {
        return RunImageFilterOnRect(s, d, 0, 0, w, h, dx, dy, 5, 0, 40, 30, 10);
    };
    const Case cases[] = {
        {"a cell blurred in place", true, 0, 0, true, 2, gauss, true},
        {"a cell's hue turned in place", true, 0, 0, true, 8, hsb},
        {"inverted into a cell", false, 2, 3, true, 1, invert},
        {"blurred into a cell", false, 2, 3, true, 2, gauss},
        {"blurred far into a graph", false, 60, 50, false, 2, gauss},
        {"hue turned far into a graph", false, 60, 50, false, 8, hsb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> results[2];
        for (const int shaders : {1, 0}) {
            const HandleValue sheet = MakeFilterPattern(120, 100, false, 2);
            const HandleValue cell = DeriveGraphFromRect(50, 40, 60, 50, sheet);
            const HandleValue picture = MakeFilterPattern(40, 30, false, 4);
            ASSERT_GE(cell, 0);
            GraphicsSystemState.ShadersUsable = shaders;
            const int result = c.inPlace
                                   ? c.run(cell, cell, 60, 50, 0, 0)
                                   : c.run(picture, c.cell ? cell : sheet, 40, 30, c.dx, c.dy);
            GraphicsSystemState.ShadersUsable = 1;
            ASSERT_EQ(result, 0) << Log();
            results[shaders] = ReadArgb(sheet);
            DeleteHandle(picture);
            DeleteHandle(cell);
            DeleteHandle(sheet);
        }
        ASSERT_EQ(results[1].size(), results[0].size());
        int worst = 0, x = -1, y = -1;
        for (std::size_t i = 0; i < results[0].size(); ++i) {
            const int px = int(i % 120), py = int(i / 120);
            if (c.rightEdgeApart && px >= 103 && px < 110 && py >= 40 && py < 90) continue;
            for (int shift = 0; shift < 32; shift += 8) {
                const int d = std::abs(int((results[1][i] >> shift) & 0xFF) -
                                       int((results[0][i] >> shift) & 0xFF));
                if (d > worst) {
                    worst = d;
                    x = px;
                    y = py;
                }
            }
        }
        EXPECT_LE(worst, c.tolerance) << "at " << x << "," << y;
    }
}

#endif  // _WIN32

}  // namespace
