// The Direct3D 11 back end's life and its seam with the front end. On Linux, where d3d11.dll is
// absent, a start fails cleanly and the front end goes on without it; the default states and the
// release of everything are checked over stand-ins of the device. On Windows (under Wine) the
// real device starts, ends, starts again, and is made again after it reports itself removed,
// with the graphs' pictures back in their new textures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowLayered.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"
#include "Source/Library/Main/Windows/ProgramWindows.h"
#include "Source/Library/Main/Windows/StandInSlotGraphs.h"

using namespace ZiDaz;
using velk_graph_test::GraphFixture;

namespace {

class D3D11LifeTest : public GraphFixture {
  protected:
    void TearDown() override {
        GraphFixture::TearDown();
        UninstallD3D11Backend();
    }
    // Starts the library with the Direct3D 11 back end installed.
    int StartWithDirect3D11() {
        InstallD3D11Backend();
        SetUseHardwareDrawing(1);
        SetAllowDirect3D11(1);
        if (SetScreenMode(640, 480, 32, 0) != 0) return -1;
        return StartLibrary();
    }
};

TEST(D3D11BackendTable, WiresTheLifeOfTheBackEndAndItsSettings) {
    const GraphicsBackendTable* t = GetD3D11BackendTable();
    for (const void* entry : {reinterpret_cast<const void*>(t->Start),
                              reinterpret_cast<const void*>(t->SetDefaultStates),
                              reinterpret_cast<const void*>(t->FinishSetup),
                              reinterpret_cast<const void*>(t->IsDeviceReady),
                              reinterpret_cast<const void*>(t->ReleaseDeviceResources),
                              reinterpret_cast<const void*>(t->RebuildDevice),
                              reinterpret_cast<const void*>(t->TerminateBackEnd),
                              reinterpret_cast<const void*>(t->PresentBackBuffer),
                              reinterpret_cast<const void*>(t->CheckDeviceLost),
                              reinterpret_cast<const void*>(t->ReapplyDeviceStates),
                              reinterpret_cast<const void*>(t->ApplyFogRange),
                              reinterpret_cast<const void*>(t->ApplyLightState),
                              reinterpret_cast<const void*>(t->ApplyTextureTransformNoStage)})
        EXPECT_NE(entry, nullptr);
    // Installing it makes it the table of kind 2; uninstalling removes only it.
    ASSERT_EQ(InstallD3D11Backend(), 0);
    EXPECT_EQ(GetGraphicsBackendTable(2), t);
    UninstallD3D11Backend();
    EXPECT_EQ(GetGraphicsBackendTable(2), nullptr);
}

TEST(D3D11VertexColor, IsBrightnessAndBlendParameterInDeviceByteOrder) {
    DrawSettingsData& d = GraphicsSystemState.DrawSettings;
    const DrawSettingsData kept = d;
    d.BrightRed = 0x10;
    d.BrightGreen = 0x20;
    d.BrightBlue = 0x30;
    d.BlendParam = 0x80;
    d.BlendMode = 1;
    EXPECT_EQ(G_D3D11_ComputeVertexColor(), 0x80102030u);
    d.BlendMode = 0;  // no blending: opaque whatever the parameter
    EXPECT_EQ(G_D3D11_ComputeVertexColor(), 0xFF102030u);
    d = kept;
}

// In exclusive full screen, Direct3D 11 keeps its device when the window loses the focus: its
// swap chain leaves full screen and enters it again on the next activation.
std::vector<std::string> gSwitches;
int RecordSwitch(int flag) {
    gSwitches.push_back("full screen " + std::to_string(flag));
    return 0;
}
void RecordRelease() {
    gSwitches.push_back("release");
}

TEST(D3D11WindowActivation, SwitchesFullScreenInsteadOfGivingTheDeviceUp) {
    const MainWindowState keptWindow = MainWindow;
    const ScreenModeSettingsData keptScreen = GraphicsSystemState.ScreenModeSettings;
    const int keptInitialised = LibrarySystem.initialised,
              keptPresent = GraphicsSystemState.DevicePresent;
    const int keptKind = GraphicsBackendKind;
    const GraphicsBackendTable* keptTable = GetGraphicsBackendTable(2);
    GraphicsBackendTable table{};
    table.SetFullscreenState = &RecordSwitch;
    table.ReleaseDeviceResources = &RecordRelease;
    SetGraphicsBackendTable(2, &table);
    GraphicsBackendKind = 2;
    MainWindow.windowMode = 0;
    MainWindow.mainWindow = nullptr;
    MainWindow.active = 1;
    MainWindow.creating = 0;
    MainWindow.stockSwitch = 0;
    GraphicsSystemState.ScreenModeSettings.FullScreenResolutionMode = 1;
    LibrarySystem.initialised = 1;
    GraphicsSystemState.DevicePresent = 1;
    gSwitches.clear();
    HandleWindowActivation(0, 0, 1, 1);
    HandleWindowActivation(1, 0, 1, 1);
    EXPECT_EQ(gSwitches, (std::vector<std::string>{"full screen 0", "full screen 1"}));
    GraphicsBackendKind = keptKind;
    SetGraphicsBackendTable(2, keptTable);
    LibrarySystem.initialised = keptInitialised;
    GraphicsSystemState.DevicePresent = keptPresent;
    GraphicsSystemState.ScreenModeSettings = keptScreen;
    MainWindow = keptWindow;
}

#ifndef _WIN32
// ---- Linux: d3d11.dll is absent ----

TEST_F(D3D11LifeTest, WithoutD3d11TheStartFailsCleanlyAndTheFrontEndGoesOn) {
    ASSERT_EQ(StartWithDirect3D11(), 0) << Log();
    EXPECT_NE(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11);
    EXPECT_EQ(G_D3D11_DeviceExists(), 0);
    EXPECT_EQ(D3D11Api.d3d11Module, nullptr);
    EXPECT_EQ(D3D11Api.dxgiModule, nullptr);
    EXPECT_NE(Log().find("d3d11.dll の読み込み.... 失敗"), std::string::npos) << Log();
    // The release that follows a failed start leaves no live object behind.
    EXPECT_NE(Log().find("Direct3D11 のオブジェクト合計数 : 0"), std::string::npos) << Log();
    for (int count : D3D11Api.counters.counts) EXPECT_EQ(count, 0);
}

TEST_F(D3D11LifeTest, TheOperationsWithoutADeviceDoNothingAndSaySo) {
    EXPECT_EQ(G_D3D11_DeviceExists(), 0);
    EXPECT_EQ(G_D3D11_ClearDrawTarget(nullptr), 0);
    EXPECT_EQ(G_D3D11_ApplyClipRect(), -1);
    EXPECT_EQ(G_D3D11_ApplyColorOffset(1, 2, 3), -1);
    EXPECT_EQ(G_D3D11_ApplyFogEnable(1), 0);
    EXPECT_EQ(G_D3D11_ReapplyDeviceStates(), -1);
    EXPECT_EQ(G_D3D11_ResendAllStates(), 0);
    EXPECT_EQ(G_D3D11_CheckDeviceLost(), 0);
    EXPECT_EQ(G_D3D11_ChangeZEnable(1), -1);
}
#endif  // !_WIN32

// ---- Over stand-ins of the device ----

class D3D11DefaultsTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        keptState_ = GraphicsSystemState.DrawSettings;
        keptScreen_ = GraphicsSystemState.ScreenModeSettings;
        keptKind_ = GraphicsBackendKind;
        GraphicsBackendKind = 2;
        D3D11Api.device = &device_;
        D3D11Api.context = &context_;
        D3D11Api.counters = {};
        D3D11StateCache = {};
        GraphicsSystemState.ScreenModeSettings.Width = 800;
        GraphicsSystemState.ScreenModeSettings.Height = 600;
        ASSERT_EQ(G_D3D11_CreateCommonConstantBuffers(), 0);
    }
    void TearDown() override {
        // Everything the back end made goes; the libraries were never loaded.
        G_D3D11_ReleaseBackEnd();
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        D3D11StateCache = {};
        GraphicsBackendKind = keptKind_;
        GraphicsSystemState.DrawSettings = keptState_;
        GraphicsSystemState.ScreenModeSettings = keptScreen_;
        LogCaptureTest::TearDown();
    }

    ZiDaz::testing::CountingD3D11Device device_;
    ZiDaz::testing::CountingD3D11Context context_;
    DrawSettingsData keptState_{};
    ScreenModeSettingsData keptScreen_{};
    int keptKind_ = 0;
};

TEST_F(D3D11DefaultsTest, LeaveSamplersPointClampedBlendingDepthAndCullingOff) {
    GraphicsSystemState.DrawSettings.TextureAddressU[4] = 0;
    GraphicsSystemState.DrawSettings.TextureAddressV[4] = D3D11_TEXTURE_ADDRESS_WRAP;
    ASSERT_EQ(G_D3D11_SetDefaultStates(), 0);
    const D3D11StateCacheData& c = D3D11StateCache;
    EXPECT_EQ(c.refreshAll, 0);
    for (const D3D11_SAMPLER_DESC& s : c.samplerDescs) {
        EXPECT_EQ(s.Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
        EXPECT_EQ(s.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
        EXPECT_EQ(s.MaxAnisotropy, 16u);
    }
    EXPECT_EQ(GraphicsSystemState.DrawSettings.TextureAddressU[4], D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.TextureAddressV[4], D3D11_TEXTURE_ADDRESS_WRAP);
    EXPECT_EQ(c.blendSetting.Mode, 0);
    EXPECT_EQ(c.depthStencilDesc.DepthEnable, FALSE);
    EXPECT_EQ(c.rasterizerDesc.CullMode, D3D11_CULL_NONE);
    EXPECT_EQ(c.lighting, 1);
    EXPECT_EQ(c.fogEnable, 0);
    EXPECT_EQ(c.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(c.viewport.Width, 800.0f);
    EXPECT_EQ(c.viewport.Height, 600.0f);
    // All of it reached the context: one object per kind, every sampler alike and cached, the
    // blend off.
    EXPECT_EQ(device_.Created("SamplerState"), 1);
    EXPECT_EQ(device_.Created("BlendState"), 1);
    EXPECT_EQ(device_.Created("RasterizerState"), 1);
    EXPECT_EQ(device_.Created("DepthStencilState"), 1);
    ASSERT_NE(context_.blendState, nullptr);
    EXPECT_FALSE(static_cast<ZiDaz::testing::FakeD3D11BlendState*>(context_.blendState)
                     ->desc.RenderTarget[0]
                     .BlendEnable);
    for (ID3D11SamplerState* s : context_.samplers) EXPECT_EQ(s, context_.samplers[0]);
    EXPECT_EQ(context_.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(context_.viewport.Width, 800.0f);
    // The material's constants: diffuse 0.8, power 20.
    const float* material = reinterpret_cast<const float*>(
        static_cast<std::uint8_t*>(D3D11CommonConstantImage(0)) + 672);
    EXPECT_FLOAT_EQ(material[0], 0.8f);
    EXPECT_FLOAT_EQ(material[12], 20.0f);
}

TEST_F(D3D11DefaultsTest, TheReleaseLeavesNoObjectAndForgetsEveryBinding) {
    ASSERT_EQ(G_D3D11_SetDefaultStates(), 0);
    ASSERT_EQ(G_D3D11_ChangeLightEnable(2, 1), 0);
    ASSERT_EQ(G_D3D11_ChangeBlendState(2, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    G_D3D11_CommitDirtyStates();
    ASSERT_EQ(G_D3D11_EnsureCommonVertexBuffer(64), 0);
    ASSERT_EQ(G_D3D11_ReleaseBackEnd(), 0);
    const D3D11StateCacheData& c = D3D11StateCache;
    EXPECT_EQ(c.blend, nullptr);
    EXPECT_EQ(c.rasterizer, nullptr);
    for (ID3D11SamplerState* s : c.samplers) EXPECT_EQ(s, nullptr);
    for (ID3D11SamplerState* s : c.samplerCache) EXPECT_EQ(s, nullptr);
    for (ID3D11BlendState* s : c.blendCache) EXPECT_EQ(s, nullptr);
    EXPECT_EQ(c.lightEnabled[2], 0);
    EXPECT_EQ(c.lighting, 0);
    EXPECT_EQ(D3D11CommonBuffers.vertexBuffer, nullptr);
    for (D3D11ConstantBuffer* b : D3D11CommonConstantBuffers.buffers) EXPECT_EQ(b, nullptr);
    // Every object made was released: the live-object counters are back at 0.
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveBlendState], 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveSamplerState], 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveBuffer], 0);
}

#ifdef _WIN32
// ---- Windows: the real device ----

// The pixels of a rectangle of a draw target (the screen, or a graph) as 0x00RRGGBB, read through
// the front end's lock.
std::vector<std::uint32_t> ReadTarget(HandleValue target, int width, int height) {
    std::vector<std::uint32_t> out;
    BASEIMAGE view{};
    if (LockDrawTargetRect(0, 0, width, height, &view, target, 0, 0, 1, 0) != 0) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(ReadBaseImagePixelArgb(&view, x, y) & 0xFFFFFF);
    UnlockDrawTarget();
    return out;
}

// A pattern whose every pixel differs from its neighbours.
void FillPattern(BASEIMAGE* image) {
    for (int y = 0; y < image->Height; ++y)
        for (int x = 0; x < image->Width; ++x)
            WriteBaseImagePixelRgba(image, x, y, (x * 7) & 0xFF, (y * 11) & 0xFF,
                                    (x * 3 + y * 5) & 0xFF, 255);
}

std::vector<std::uint32_t> PatternPixels(int width, int height) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(static_cast<std::uint32_t>(
                ((x * 7) & 0xFF) << 16 | ((y * 11) & 0xFF) << 8 | ((x * 3 + y * 5) & 0xFF)));
    return out;
}

// What the check is told about the device: removed while the flag is set.
bool gRemoved = false;
HRESULT ReportRemoval(ID3D11Device* device) {
    return gRemoved ? DXGI_ERROR_DEVICE_REMOVED : device->GetDeviceRemovedReason();
}

class D3D11RealDeviceLifeTest : public D3D11LifeTest {
  protected:
    void TearDown() override {
        D3D11DeviceRemovedReason = kept_;
        gRemoved = false;
        D3D11LifeTest::TearDown();
    }
    // A graph of the pattern, loaded from a BMP file so that the restore can read it again.
    HandleValue LoadPatternGraph(int width, int height) {
        BASEIMAGE image{};
        if (NewBaseImageXrgb8(width, height, &image) != 0) return -1;
        FillPattern(&image);
        std::u16string name = velk_graph_test::Wide(Path("pattern.bmp"));
        int written = WriteBaseImageBmpFile(name.c_str(), &image);
        DisposeBaseImage(&image);
        if (written != 0) return -1;
        return LoadGraphFromImageFile("pattern.bmp", 0);
    }
    int LiveObjectTotal() const {
        int total = 0;
        for (int count : D3D11Api.counters.counts) total += count;
        return total;
    }

    HRESULT (*kept_)(ID3D11Device*) = D3D11DeviceRemovedReason;
};

class D3D11WindowModeTest : public D3D11RealDeviceLifeTest,
                            public ::testing::WithParamInterface<int> {};

TEST_P(D3D11WindowModeTest, TheDeviceStartsEndsAndStartsAgain) {
    StoreWindowModeFlag(GetParam() < 0 ? 1 : 0);
    if (GetParam() >= 0) SelectFullScreenResolutionMode(GetParam());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("start " + std::to_string(round + 1));
        ASSERT_EQ(StartWithDirect3D11(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11) << Log();
        EXPECT_EQ(GraphicsSystemState.DevicePresent, 1);
        EXPECT_EQ(G_D3D11_DeviceExists(), 1);
        EXPECT_NE(Log().find("各種シェーダー用定数バッファの作成.... 成功"), std::string::npos)
            << Log();
        for (D3D11ConstantBuffer* b : D3D11CommonConstantBuffers.buffers) EXPECT_NE(b, nullptr);
        // The defaults are on the device: one blend, rasterizer and depth object, all samplers
        // alike, the screen's back buffer as the render target.
        EXPECT_NE(D3D11StateCache.blend, nullptr);
        EXPECT_NE(D3D11StateCache.renderTargetViews[0], nullptr);
        // The screen is drawn into the sub back buffer, which exclusive full screen makes at the
        // start and the other modes at the first present of the start's frames.
        ASSERT_NE(D3D11SubBackBuffer.texture, nullptr);
        EXPECT_EQ(D3D11StateCache.renderTargets[0], D3D11SubBackBuffer.texture);
        // The screen clears to the background colour and a frame presents.
        SetBackgroundColor(40, 80, 120, 0);
        EXPECT_EQ(ClearDrawTarget(nullptr), 0);
        EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 4, 4),
                  std::vector<std::uint32_t>(16, 0x285078u))
            << Log();
        EXPECT_EQ(PresentFrame(), 0);
        EndLibrary();
        // Nothing of the device is left behind.
        EXPECT_EQ(G_D3D11_DeviceExists(), 0);
        EXPECT_EQ(D3D11Api.d3d11Module, nullptr);
        EXPECT_EQ(D3D11Api.dxgiModule, nullptr);
        EXPECT_EQ(GraphicsSystemState.DevicePresent, 0);
        EXPECT_EQ(LiveObjectTotal(), 0) << Log();
        for (D3D11ConstantBuffer* b : D3D11CommonConstantBuffers.buffers) EXPECT_EQ(b, nullptr);
        EXPECT_EQ(D3D11ConstantBufferList.count, 0);
        // Full screen was left before the swap chain went.
        EXPECT_EQ(D3D11OutputWindows.fullScreenState, 0);
        EXPECT_EQ(D3D11OutputWindows.inUseCount, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, D3D11WindowModeTest, ::testing::Values(-1, 0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0    ? std::string("Windowed")
                                    : info.param == 0 ? std::string("FullScreenOnTheDesktop")
                                                      : std::string("FullScreenExclusive");
                         });

TEST_F(D3D11RealDeviceLifeTest, ARemovedDeviceIsMadeAgainWithEveryGraphsPicture) {
    ASSERT_EQ(StartWithDirect3D11(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11) << Log();
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60)) << Log();
    ASSERT_EQ(SetDrawClipRect(RECT{10, 20, 300, 200}), 0);
    ASSERT_EQ(SelectTextureFilter(DX_TEXFILTER_LINEAR), 0);
    const HandleValue target = GetDrawTarget();
    // The window comes back to the front and the device says it was removed.
    D3D11DeviceRemovedReason = &ReportRemoval;
    gRemoved = true;
    Backend_CheckDeviceLost();
    gRemoved = false;
    EXPECT_NE(Log().find("Direct3D 11 のデバイスが失われました( 0x887a0005 )"), std::string::npos)
        << Log();
    ASSERT_EQ(G_D3D11_DeviceExists(), 1) << Log();
    EXPECT_EQ(GraphicsSystemState.DevicePresent, 1);
    EXPECT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60)) << Log();
    EXPECT_EQ(GetDrawTarget(), target);
    RECT area{};
    GetDrawClipRect(&area);
    EXPECT_EQ(area.left, 10);
    EXPECT_EQ(area.bottom, 200);
    EXPECT_NE(D3D11StateCache.renderTargets[0], nullptr);
    // The program's texture filter is on the new device, though the defaults came first.
    EXPECT_EQ(D3D11StateCache.drawMode, 1);
    EXPECT_EQ(D3D11StateCache.samplerDescs[0].Filter, D3D11_FILTER_MIN_MAG_MIP_LINEAR);
    // The frame goes on: the screen clears and presents.
    SetDrawClipRect(RECT{0, 0, 640, 480});
    SetBackgroundColor(0, 0, 255, 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 2, 2), std::vector<std::uint32_t>(4, 0x0000FFu))
        << Log();
    EXPECT_EQ(PresentFrame(), 0);
    // A device that is fine is left alone.
    EXPECT_EQ(G_D3D11_CheckDeviceLost(), 0);
}

TEST_F(D3D11RealDeviceLifeTest, ARebuildForANewScreenSizeKeepsEveryGraph) {
    ASSERT_EQ(StartWithDirect3D11(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11) << Log();
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(RebuildGraphicsSystem(1, 800, 600, 32, 0), 0) << Log();
    ASSERT_EQ(G_D3D11_DeviceExists(), 1) << Log();
    int width = 0, height = 0;
    GetScreenSize(&width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(ReadTarget(graph, 100, 60), PatternPixels(100, 60)) << Log();
    EXPECT_EQ(D3D11StateCache.viewport.Width, 800.0f);
    SetBackgroundColor(1, 2, 3, 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(ReadTarget(DX_TARGET_BACK_SCREEN, 800, 600).back(), 0x010203u) << Log();
    EXPECT_EQ(PresentFrame(), 0);
}

// A rebuild makes every constant buffer anew from zero and sends the defaults; what the program set
// beside them reaches the new buffers too: its colour offset (the model programs add it) and its
// texture-coordinate transform (the 3D vertex programs apply it), for a new screen size and for a
// removed device alike.
TEST_F(D3D11RealDeviceLifeTest, TheColourOffsetAndTextureTransformOutliveARebuild) {
    ASSERT_EQ(StartWithDirect3D11(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11) << Log();
    Matrix4F transform{};
    for (int i = 0; i < 16; ++i) transform.m[i / 4][i % 4] = static_cast<float>(i + 1) / 8.0f;
    ASSERT_EQ(SetDrawColorOffset(51, 102, 153), 0);
    ASSERT_EQ(SetTextureCoordTransform(1, &transform, -1), 0);
    const float offset[4] = {51 / 255.0f, 102 / 255.0f, 153 / 255.0f, 0.0f};
    // The transform's first two columns, as the vertex programs read them.
    const float columns[8] = {transform.m[0][0], transform.m[1][0], transform.m[2][0],
                              transform.m[3][0], transform.m[0][1], transform.m[1][1],
                              transform.m[2][1], transform.m[3][1]};
    const auto sent = [&] {
        // A draw commits what is dirty: the images are what the device holds.
        PaintRectangle(0, 0, 8, 8, ComposeScreenColor(1, 2, 3), 1);
        FlushPendingDraws();
        EXPECT_EQ(D3D11CommonConstantBuffers.buffers[kD3D11ConstantsPixel2D]->dirty, 0);
        EXPECT_EQ(D3D11CommonConstantsEqual(kD3D11ConstantsPixel2D, 64, offset, 16), 1);
        EXPECT_EQ(D3D11CommonConstantsEqual(kD3D11ConstantsShadowTexture, 192, columns, 32), 1);
    };
    sent();
    ASSERT_EQ(RebuildGraphicsSystem(1, 800, 600, 32, 0), 0) << Log();
    {
        SCOPED_TRACE("after a new screen size");
        sent();
    }
    D3D11DeviceRemovedReason = &ReportRemoval;
    gRemoved = true;
    Backend_CheckDeviceLost();
    gRemoved = false;
    ASSERT_EQ(G_D3D11_DeviceExists(), 1) << Log();
    SCOPED_TRACE("after a removed device");
    sent();
}

// A graph cut from a drawable graph fills its own rectangle: the device's clear of a render
// target would reach the whole image both graphs show.
TEST_F(D3D11RealDeviceLifeTest, AFilledDerivedGraphLeavesTheRestOfItsImage) {
    ASSERT_EQ(StartWithDirect3D11(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11) << Log();
    const HandleValue graph = CreateDrawableGraph(32, 16, 0);
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(FillGraph(graph, 10, 20, 30, 255), 0);
    const HandleValue part = DeriveGraphFromRect(8, 4, 8, 8, graph);
    ASSERT_NE(part, -1);
    ASSERT_EQ(FillGraph(part, 200, 100, 50, 255), 0);
    std::vector<std::uint32_t> want;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            want.push_back(x >= 8 && x < 16 && y >= 4 && y < 12 ? 0xC86432u : 0x0A141Eu);
    EXPECT_EQ(ReadTarget(graph, 32, 16), want) << Log();
}

// A layered window on the Direct3D 11 device: the flip hands the screen (the sub back buffer,
// read back) to the window module in place of the swap chain's present; the screen's own alpha
// goes with it, as the per-pixel alpha window takes it.
TEST_F(D3D11RealDeviceLifeTest, ALayeredWindowIsHandedTheScreen) {
    ASSERT_EQ(SetLayeredWindowMode(0, 1), 0);
    ASSERT_EQ(StartWithDirect3D11(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11) << Log();
    const HandleValue graph = LoadPatternGraph(100, 60);
    ASSERT_NE(graph, -1) << Log();
    SetBackgroundColor(40, 80, 120, 128);
    ClearDrawTarget(nullptr);
    ASSERT_EQ(PutGraph(5, 5, graph, 0), 0);
    ASSERT_EQ(FlipScreen(), 0) << Log();
    ASSERT_EQ(LayeredWindowBitmap.Width, 640);
    ASSERT_EQ(LayeredWindowBitmap.Height, 480);
    const auto* bits = static_cast<const std::uint32_t*>(LayeredWindowBitmap.Bits);
    EXPECT_EQ(bits[0], 0x80285078u);
    EXPECT_EQ(bits[479 * 640 + 639], 0x80285078u);
    const std::vector<std::uint32_t> pattern = PatternPixels(100, 60);
    int differing = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            if (bits[(y + 5) * 640 + x + 5] != (0xFF000000u | pattern[y * 100 + x]) &&
                ++differing <= 4)
                ADD_FAILURE() << x << "," << y << ": " << std::hex << bits[(y + 5) * 640 + x + 5];
    EXPECT_EQ(differing, 0);
}

// In a window of the program's with a child set for the screen, the main output window, its swap
// chain, is made for the child and the frames are presented into it.
TEST_F(D3D11RealDeviceLifeTest, TheProgramsChildWindowHoldsTheSwapChain) {
    EnsureSystemApiTable();
    const ZiDaz::testing::ProgramWindows windows(u"ProgramsOwnWindow11");
    const HWND parent = windows.parent;
    const HWND child = windows.child;
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(SetProgramWindow(parent), 0);
    ASSERT_EQ(SetProgramChildWindow(child), 0);
    ASSERT_EQ(StartWithDirect3D11(), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11) << Log();
    EXPECT_EQ(QueryMainWindow(), parent);
    const D3D11OutputWindow& main = D3D11OutputWindows.entries[0];
    EXPECT_EQ(main.window, child);
    ASSERT_NE(main.swapChain, nullptr);
    DXGI_SWAP_CHAIN_DESC desc{};
    ASSERT_GE(main.swapChain->GetDesc(&desc), 0);
    EXPECT_EQ(desc.OutputWindow, child);
    SetBackgroundColor(40, 80, 120, 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(FlipScreen(), 0) << Log();
    EndLibrary();
    EnsureSystemApiTable();  // released by the library's end; the program's own calls
    EXPECT_TRUE(SystemApi.IsWindow(parent));
    SetProgramWindow(nullptr);
    SetProgramChildWindow(nullptr);
}
#endif  // _WIN32

// The draw area becomes the viewport, and the projection maps its pixels to clip space.
TEST_F(D3D11DefaultsTest, TheDrawAreaIsTheViewport) {
    DrawSettingsData& d = GraphicsSystemState.DrawSettings;
    d.DrawArea = RECT{10, 20, 300, 200};
    d.TwoDimModeInEffect = 1;
    Matrix4F& areaInverse = GraphicsSystemState.Matrices.AreaViewportInverseF;
    const Matrix4F kept = areaInverse;
    SetIdentityMatrix(&areaInverse);
    areaInverse.m[3][0] = 7.0f;
    ASSERT_EQ(G_D3D11_ApplyClipRect(), 0);
    EXPECT_EQ(context_.viewport.TopLeftX, 10.0f);
    EXPECT_EQ(context_.viewport.TopLeftY, 20.0f);
    EXPECT_EQ(context_.viewport.Width, 290.0f);
    EXPECT_EQ(context_.viewport.Height, 180.0f);
    // Both matrices hold the translation, transposed into the fourth float of the first row.
    const auto* matrices =
        static_cast<const float*>(D3D11CommonConstantImage(kD3D11ConstantsMatrices));
    EXPECT_EQ(matrices[3], 7.0f);
    EXPECT_EQ(matrices[16 + 3], 7.0f);
    // An empty draw area is refused.
    d.DrawArea = RECT{10, 20, 10, 200};
    EXPECT_EQ(G_D3D11_ApplyClipRect(), -1);
    areaInverse = kept;
}

#ifndef _WIN32
// A device that reports itself removed is made again through the front end's restore; when that
// fails (here d3d11.dll is absent) the front end is told there is no device, instead of drawing
// on into one that does not exist.
TEST_F(D3D11DefaultsTest, ARemovedDeviceIsRestoredOrReportedGone) {
    InstallD3D11Backend();
    GraphicsSystemState.DevicePresent = 1;
    EXPECT_EQ(G_D3D11_CheckDeviceLost(), 0);  // the device is fine
    device_.removedReason = DXGI_ERROR_DEVICE_REMOVED;
    EXPECT_EQ(G_D3D11_CheckDeviceLost(), 1);
    EXPECT_NE(LogBytes().find("Direct3D 11 のデバイスが失われました( 0x887a0005 )"),
              std::string::npos);
    EXPECT_NE(LogBytes().find("Direct3D 11 の再初期化に失敗しました"), std::string::npos);
    EXPECT_EQ(GraphicsSystemState.DevicePresent, 0);
    EXPECT_EQ(G_D3D11_DeviceExists(), 0);
    EXPECT_EQ(context_.Count("ClearState"), 1);  // the old device was let go
    UninstallD3D11Backend();
}
#endif  // !_WIN32

// Records the resolves it is asked for.
class ResolvingContext : public ZiDaz::testing::FakeD3D11DeviceContext {
  public:
    void ResolveSubresource(ID3D11Resource* to, UINT, ID3D11Resource* from, UINT,
                            DXGI_FORMAT) override {
        resolves.push_back({from, to});
    }
    std::vector<std::pair<ID3D11Resource*, ID3D11Resource*>> resolves;
};

// A drawable graph bound to a further render-target slot: what a program's shader drew into its
// multisample texture reaches its texture when the slot lets go of it (bound elsewhere or
// emptied), not when it is bound, when the texture may hold newer pixels than that one.
TEST_F(D3D11LifeTest, AMultisampledGraphInAFurtherSlotIsResolvedWhenTheSlotLetsGoOfIt) {
    StartSoftware(32);
    struct Graph : velk_slot_test::StandInSlotGraph<D3D11TextureData> {
        Graph() {
            data.Texture = &texture;
            data.MultisampleTexture = &multisample;
            data.RenderTargetViews = views;
            data.RenderTargetViewCount = 1;
        }
        ZiDaz::testing::FakeD3D11Texture2D texture, multisample;
        ZiDaz::testing::FakeD3D11RenderTargetView view;
        ID3D11RenderTargetView* views[1] = {&view};
    } graphs[2];
    ZiDaz::testing::FakeD3D11Device device;
    ResolvingContext context;
    const D3D11ApiRecord keptApi = D3D11Api;
    const D3D11StateCacheData keptCache = D3D11StateCache;
    D3D11Api.device = &device;
    D3D11Api.context = &context;
    InstallD3D11Backend();
    GraphicsBackendKind = DX_GRAPHICS_BACKEND_D3D11;
    velk_slot_test::ExpectResolvesWhenTheSlotLetsGo(
        context.resolves, graphs, [](Graph& g) -> ID3D11Resource* { return &g.multisample; },
        [](Graph& g) -> ID3D11Resource* { return &g.texture; });
    GraphicsBackendKind = 0;
    UninstallD3D11Backend();
    D3D11StateCache = keptCache;
    D3D11Api = keptApi;
}

}  // namespace
