// The life of the Direct3D 11 back end: start-up, default states, release, restore and end.
#include "Main/Windows/DxD3D11Start.h"
#include "Main/DxModel.h"

#include <cfloat>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxHandle.h"
#include "Main/DxInput.h"
#include "Main/DxLog.h"
#include "Main/DxMask.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

namespace {

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}

ScreenModeSettingsData& Screen() {
    return GraphicsSystemState.ScreenModeSettings;
}

D3D11StateCacheData& C() {
    return D3D11StateCache;
}

bool FullScreenWithResolutionMode() {
    return !IsWindowedMode() && GetFullScreenResolutionModeInEffect() != 0;
}

int FailStart() {
    G_D3D11_ReleaseBackEnd();
    return -1;
}

// What the front end asked for, or the size in effect when a restore after a loss passes none.
void ScreenSize(int* width, int* height) {
    *width = Screen().Width > 0 ? Screen().Width : 640;
    *height = Screen().Height > 0 ? Screen().Height : 480;
}

D3D11_SAMPLER_DESC DefaultSampler() {
    D3D11_SAMPLER_DESC s{};
    s.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    s.MipLODBias = 0.0f;
    s.MaxAnisotropy = 16;
    s.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    s.MinLOD = -FLT_MAX;
    s.MaxLOD = FLT_MAX;
    return s;
}

void WriteDefaultDescriptions() {
    D3D11StateCacheData& c = C();
    D3D11_RASTERIZER_DESC& r = c.rasterizerDesc;
    r = D3D11_RASTERIZER_DESC{};
    r.FillMode = D3D11_FILL_SOLID;
    r.CullMode = D3D11_CULL_NONE;
    r.DepthClipEnable = TRUE;
    r.MultisampleEnable = TRUE;
    D3D11_DEPTH_STENCIL_DESC& d = c.depthStencilDesc;
    d = D3D11_DEPTH_STENCIL_DESC{};
    d.DepthEnable = FALSE;
    d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    d.StencilEnable = FALSE;
    d.StencilReadMask = 0xFF;
    d.StencilWriteMask = 0xFF;
    d.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                   D3D11_COMPARISON_ALWAYS};
    d.BackFace = d.FrontFace;
    D3D11_BLEND_DESC& b = c.blendDesc;
    b = D3D11_BLEND_DESC{};
    for (D3D11_RENDER_TARGET_BLEND_DESC& t : b.RenderTarget)
        t = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
             D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0xF};
    for (D3D11_SAMPLER_DESC& s : c.samplerDescs) s = DefaultSampler();
    c.rasterizerDirty = c.depthStencilDirty = c.blendDirty = 1;
    for (std::int32_t& dirty : c.samplerDirty) dirty = 1;
    c.anySamplerDirty = 1;
}

// The front end's sampler, fog, colour-offset and texture-transform settings, which the defaults
// of a new device and its constant buffers made from zero replaced; the front end sends them only
// when they change.
void ReapplyFrontEndSettings() {
    const DrawSettingsData& d = G().DrawSettings;
    G_D3D11_ApplyColorOffset(d.ColorOffsetRed, d.ColorOffsetGreen, d.ColorOffsetBlue);
    G_D3D11_ApplyTextureTransform(d.TextureTransformUse, &d.TextureTransform);
    G_D3D11_ApplyTextureFilter(d.TextureFilter);
    if (d.MaxAnisotropy > 0) G_D3D11_ApplyMaxAnisotropy(d.MaxAnisotropy);
    for (int i = 0; i < kD3D11Samplers; ++i)
        G_D3D11_ApplyTextureAddressUV(d.TextureAddressU[i], d.TextureAddressV[i], i);
    G_D3D11_ApplyFogEnable(d.FogEnable);
    G_D3D11_ApplyFogMode(d.FogMode);
    G_D3D11_ApplyFogColor(static_cast<int>(d.FogColor));
    G_D3D11_ApplyFogRange(d.FogStart, d.FogEnd);
}

}  // namespace

// ---- Start ----

void G_D3D11_LinkStateCache() {
    D3D11Links.changeRenderTarget = &G_D3D11_ChangeRenderTarget;
    D3D11Links.changeDepthStencil = &G_D3D11_ChangeDepthStencil;
    D3D11Links.renderTarget = [](int index) -> ID3D11Texture2D* {
        return index >= 0 && index < kD3D11RenderTargets ? D3D11StateCache.renderTargets[index]
                                                         : nullptr;
    };
    D3D11Links.setRefreshAll = [](int flag) { D3D11StateCache.refreshAll = flag; };
    D3D11Links.raiseStateChanged = [] { D3D11StateCache.stateChanged = 1; };
    D3D11TextureLinks.unbindPixelView = &G_D3D11_UnbindPixelView;
    D3D11TextureLinks.commonConstantImage = [](int index) -> const void* {
        return D3D11CommonConstantImage(index);
    };
    D3D11TextureLinks.writeCommonConstants = &D3D11WriteCommonConstants;
    D3D11TextureLinks.releaseConstantBuffer = [](void* buffer) {
        return G_D3D11_ReleaseConstantBuffer(static_cast<D3D11ConstantBuffer*>(buffer));
    };
}

int G_D3D11_TryStartUp() {
    if (G_D3D11_StartUpBackEnd() == 0) return 0;
    // The library goes on with Direct3D 9 or software drawing, whose end never reaches this back
    // end: the shader packs decoded for this start go now instead of staying for the whole run.
    G_D3D11_ReleaseBaseShaderPacks();
    G_D3D11_ReleaseOnDemandShaderPacks();
    return -1;
}

int G_D3D11_StartUpBackEnd() {
    G_D3D11_LinkStateCache();
    if (G_D3D11_LoadLibrary() != 0) return FailStart();
    if (G_DXGI_LoadLibrary(1) != 0) return FailStart();
    if (G_D3D11_SetupDevice() != 0) return FailStart();
    if (G_D3D11_CreateBatchVertexBuffer() != 0) return FailStart();
    if (G_D3D11_CreateBaseShaders() != 0) return FailStart();
    if (G_D3D11_CreateCommonConstantBuffers() != 0) return FailStart();
    if (G_D3D11_CreateBaseInputLayouts() != 0) return FailStart();
    // The volume only speeds up one kind of draw; its failure is logged where it happens.
    G_D3D11_CreateMaxBrightnessVolume();
    if (G_D3D11_InitStretchRect() != 0) return FailStart();
    if (G_D3D11_CreateDepthBuffer() != 0) return FailStart();
    if (FullScreenWithResolutionMode() && G_D3D11_SetupSubBackBuffer() != 0) return FailStart();
    G().DevicePresent = 1;
    return 0;
}

int G_D3D11_FinishSetup() {
    G_D3D11_ResendAllStates();
    G_D3D11_ClearDrawTarget(nullptr);
    return 0;
}

int G_D3D11_SetDefaultStates() {
    D3D11StateCacheData& c = C();
    c.refreshAll = 1;
    ResetFilterShaderCache();
    WriteDefaultDescriptions();
    DrawSettingsData& d = G().DrawSettings;
    for (int i = 0; i < 16; ++i) {
        if (d.TextureAddressU[i] == 0) d.TextureAddressU[i] = D3D11_TEXTURE_ADDRESS_CLAMP;
        if (d.TextureAddressV[i] == 0) d.TextureAddressV[i] = D3D11_TEXTURE_ADDRESS_CLAMP;
        if (d.TextureAddressW[i] == 0) d.TextureAddressW[i] = D3D11_TEXTURE_ADDRESS_CLAMP;
    }
    if (G_D3D11_DeviceExists()) {
        G_D3D11_ChangeDrawMode(0);
        G_D3D11_ChangeMaxAnisotropy(16, -1);
    }
    G_D3D11_ChangeTextureTransform(0, nullptr);
    G_D3D11_ChangeLighting(1);
    const D3D11Material material = {{0.8f, 0.8f, 0.8f, 1.0f},
                                    {0.0f, 0.0f, 0.0f, 0.0f},
                                    {0.8f, 0.8f, 0.8f, 0.0f},
                                    {0.0f, 0.0f, 0.0f, 0.0f},
                                    20.0f};
    G_D3D11_ChangeMaterial(&material);
    G_D3D11_ChangeUseVertexDiffuse(1);
    G_D3D11_ChangeUseVertexSpecular(1);
    G_D3D11_ChangeSpecularEnable(1);
    G_D3D11_ChangeFogEnable(0);
    G_D3D11_ChangeFogColor(0);
    c.fogMode = 0;
    c.fogStart = 0.0f;
    c.fogEnd = 1.0f;
    c.fogDensity = 1.0f;
    G_D3D11_UpdateFogConstants();
    for (float& ambient : c.globalAmbient) ambient = 0.0f;
    G_D3D11_UpdateLightColorConstants();
    int width, height;
    ScreenSize(&width, &height);
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                  0.0f, 1.0f};
    G_D3D11_ChangeViewport(&viewport);
    G_D3D11_ChangeShaderVariantFlag(0);
    G_D3D11_ChangePlainDrawFlag(0);
    G_D3D11_ChangePixelIntFlag(0);
    G_D3D11_ChangeKeepDestAlpha(0);
    // The screen's render target: the sub back buffer once there is one (exclusive full screen
    // makes it at the start), where the present takes the picture from; else the back buffer.
    const D3D11OutputWindow& main = D3D11OutputWindows.entries[D3D11OutputWindows.mainIndex];
    if (D3D11SubBackBuffer.texture != nullptr)
        G_D3D11_ChangeRenderTarget(D3D11SubBackBuffer.texture, D3D11SubBackBuffer.target, 0);
    else
        G_D3D11_ChangeRenderTarget(main.backBuffer, main.backBufferTarget, 0);
    G_D3D11_ChangeBlendState(0, 0, 0, 0, 0, 0, 0, 0, 0);
    G_D3D11_ChangePrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    G_D3D11_ResetDrawSettingCache();
    c.refreshAll = 0;
    G_D3D11_ResendAllStates();
    c.stateChanged = 1;
    D3D11TargetState.reselect = 1;
    D3D11TargetState.drawColor = 0xFFFFFFFFu;
    G_D3D11_ResetVertexBatch();
    return 0;
}

// ---- Release and restore ----

int G_D3D11_ReleaseDeviceResources() {
    ReleaseMaskLayerBuffers();
    G_D3D11_ReleaseHandleObjects();
    // The device's objects go with it; the next setter must bind again.
    G_D3D11_ForgetBoundObjects();
    G_D3D11_ReleaseBackEnd();
    return 0;
}

int G_D3D11_RestoreScreen(int kind, int width, int height, int colorBits, int refreshRate) {
    GraphicsSystemStateData& g = G();
    ScreenModeSettingsData& s = Screen();
    Backend_ReleaseDeviceResources();
    if (kind == 1) {
        StoreScreenSize(width, height);
        s.ColorBitDepth = colorBits;
        s.RefreshRate = refreshRate;
    } else {
        TerminateInputDevices();
        InitInputDevices();
    }
    s.FullScreenResolutionMode = s.RequestedFullScreenResolutionMode;
    // A back end that did not come back must not be reported as present: every later operation
    // would go to a device that does not exist and the screen would stay black without a word.
    if (G_D3D11_StartUpBackEnd() != 0) {
        g.DevicePresent = 0;
        WriteLogTextUtf16(u"Direct3D 11 の再初期化に失敗しました\n");
        return -1;
    }
    G_D3D11_RecreateHandleObjects();
    // The models' buffers were let go with the old device (their records keep the data).
    RecreateModelVertexBuffers(0);
    RecreateMaskLayer();
    int screenWidth, screenHeight;
    ScreenSize(&screenWidth, &screenHeight);
    if (!IsWindowedMode() || MainWindow.modeChanging)
        G_D3D11_RecreateOutputWindow(0);
    else
        G_D3D11_ResizeOutputWindow(0, screenWidth, screenHeight);
    // The device is new: the defaults are sent to it, then the front end's draw target is bound
    // again. Binding it resets the draw area, matrices and camera, which a restore after a loss
    // puts back as the program left them.
    const DrawSettingsData& d = g.DrawSettings;
    const RECT keptArea = d.RequestedDrawArea;
    const MatrixChainState keptMatrices = g.Matrices;
    const CameraSettingsData keptCamera = g.Camera;
    G_D3D11_SetDefaultStates();
    ReapplyFrontEndSettings();
    BindRenderTargetSlot(0, d.DrawTarget, d.TargetCubeFace, d.TargetMipLevel);
    // The graphs' pictures are read again into their new textures.
    DeleteInternalGraphs();
    RunGraphicsRestore();
    G_D3D11_ReapplyDeviceStates();
    g.Lights.FullResend = 1;
    if (kind == 1) {
        SetDrawClipRect(RECT{0, 0, screenWidth, screenHeight});
    } else {
        SetDrawClipRect(keptArea);
        ApplyWorldMatrix(&keptMatrices.World);
        ApplyViewMatrix(&keptMatrices.View);
        ApplyProjectionMatrix(&keptMatrices.Projection);
        ApplyViewportMatrix(&keptMatrices.Viewport);
        g.Camera = keptCamera;
    }
    RebindFurtherRenderTargetSlots();
    return 0;
}

int G_D3D11_ReleaseBackEnd() {
    DiscardModelVertexBuffers();
    G_D3D11_TerminateStretchRect();
    G_D3D11_ReleaseTransferBuffer();
    G_D3D11_ReleaseSamplerStates();
    G_D3D11_ReleaseRasterizerStates();
    G_D3D11_ReleaseDepthStencilStates();
    G_D3D11_ReleaseBlendStates();
    G_D3D11_ReleaseCommonVertexBuffer();
    G_D3D11_ReleaseCommonIndexBuffer();
    G_D3D11_ReleaseBatchVertexBuffer();
    G_D3D11_ReleaseBaseInputLayouts();
    G_D3D11_ReleaseModelInputLayouts();
    G_D3D11_ReleaseShaderObjects();
    G_D3D11_ReleaseCommonConstantBuffers();
    // The swap chain leaves exclusive full screen before it goes.
    G_D3D11_SetFullscreenState(0);
    G_D3D11_ReleaseDepthBuffer();
    G_D3D11_ReleaseSubBackBuffer();
    G_D3D11_ReleaseMaxBrightnessVolume();
    for (int i = 0; i < 256; ++i) G_D3D11_ReleaseOutputWindow(nullptr, i);
    G_D3D11_ReleaseDevice();
    G_DXGI_ReleaseFactory();
    G_D3D11_FreeLibrary();
    G_DXGI_FreeLibrary(1);
    G_D3D11_DumpObjectCounts();
    D3D11StateCacheData& c = C();
    for (int i = 0; i < kD3D11Samplers; ++i) {
        c.samplers[i] = nullptr;
        c.samplerOwned[i] = 0;
    }
    G_D3D11_ForgetBoundObjects();
    c.blend = nullptr;
    c.depthStencil = nullptr;
    c.rasterizer = nullptr;
    c.blendOwned = c.depthStencilOwned = c.rasterizerOwned = 0;
    for (std::int32_t& enabled : c.lightEnabled) enabled = 0;
    std::memset(c.lights, 0, sizeof(c.lights));
    c.highestLight = 0;
    for (float& ambient : c.globalAmbient) ambient = 0.0f;
    c.lighting = 0;
    return 0;
}

int G_D3D11_TerminateBackEnd() {
    G_D3D11_ReleaseBackEnd();
    G_D3D11_ReleaseBaseShaderPacks();
    G_D3D11_ReleaseOnDemandShaderPacks();
    return 0;
}

HRESULT(*D3D11DeviceRemovedReason)
(ID3D11Device* device) = [](ID3D11Device* device) { return device->GetDeviceRemovedReason(); };

int G_D3D11_CheckDeviceLost() {
    ID3D11Device* device = D3D11Api.device;
    if (device == nullptr) return 0;
    const HRESULT reason = D3D11DeviceRemovedReason(device);
    if (reason == S_OK) return 0;
    WriteLogFormatUtf16(u"Direct3D 11 のデバイスが失われました( 0x%08x )、作り直します",
                        static_cast<unsigned>(reason));
    RebuildAfterDeviceLoss();
    return 1;
}

int G_D3D11_PresentAndCheck() {
    const int result = G_D3D11_PresentBackBuffer();
    if (result < 0) G_D3D11_CheckDeviceLost();
    return result;
}

// ---- Built with the drawing back end ----

int G_D3D11_BatchVertexStride(int vertexType) {
    static const int kStrides[7] = {20, 28, 40, 16, 24, 48, 88};
    return vertexType >= 0 && vertexType < 7 ? kStrides[vertexType] : 0;
}

}  // namespace ZiDaz
