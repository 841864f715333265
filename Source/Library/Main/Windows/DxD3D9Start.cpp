// The life of the Direct3D 9 device: start, end, release before a loss and re-creation.
#include "Main/Windows/DxD3D9Start.h"

#include "Main/DxGraphics.h"
#include "Main/DxHandle.h"
#include "Main/DxInput.h"
#include "Main/DxLog.h"
#include "Main/DxMask.h"
#include "Main/DxMemImgScreen.h"
#include "Main/DxModel.h"
#include "Main/DxMovie.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Present.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9SysMemCache.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxDeviceRecords.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

namespace {

// A re-creation that could not make the device leaves the back end without one; the next check
// tries again (the device may have been lost for a while yet, as while another program holds the
// display), or the last picture would stay for the rest of the run.
bool RebuildFailed = false;
// Making a device may send the window its activation again: that check must not start a second
// re-creation inside this one.
bool Rebuilding = false;

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}

// Undoes a start that did not reach its end.
int UndoStart() {
    G_D3D9_ReleaseZBuffer();
    G_D3D9_ReleaseDevice();
    D3D9Api.sceneOpen = 0;
    G_D3D9_ReleaseDirect3D();
    G_D3D9_FreeLibrary();
    ReleaseVBlankWaiter();
    return -1;
}

}  // namespace

// ---- Start and end ----

int G_D3D9_InitBackEnd() {
    G().DevicePresent = 0;
    if (G_D3D9_LoadLibrary() < 0) return UndoStart();
    if (CreateVBlankWaiter() < 0) return UndoStart();
    for (;;) {
        if (G_D3D9_CreateDirect3D() != 0) return UndoStart();
        int setup = G_D3D9_SetupDevice();
        // -2: the extended device failed; the Direct3D object is made again without it.
        if (setup == -2) continue;
        if (setup != 0) return UndoStart();
        break;
    }
    G_D3D9_ForgetDeviceObjects();
    if (G_D3D9_CreateZBuffer() != 0) return UndoStart();
    G_D3D9_InitBuiltinShaders();
    if (G().ShadersUsable) {
        G_D3D9_CreateVertexDeclarations();
        G_D3D9_CreateBrightnessVolume();
        if (IsExclusiveFullScreen()) G_D3D9_EnsureScalingBackBuffer();
    }
    G().DevicePresent = 1;
    return 0;
}

int G_D3D9_StartBackEnd() {
    if (G_D3D9_InitBackEnd() != 0) return -1;
    G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
    return 0;
}

int G_D3D9_TerminateDevice() {
    // Models outlive a screen-mode change: their buffers go with this device and are made again
    // on the next one.
    DiscardModelVertexBuffers();
    G_D3D9_ReleaseVertexDeclarations();
    G_D3D9_ReleaseBuiltinShaders();
    G_D3D9_ReleaseZBuffer();
    G_D3D9_ReleaseScalingBackBuffer();
    G_D3D9_ReleaseBackBufferSurface();
    G_D3D9_ReleaseBrightnessVolume();
    G_D3D9_ReleaseDevice();
    D3D9Api.sceneOpen = 0;
    G_D3D9_ReleaseDirect3D();
    ReleaseVBlankWaiter();
    G_D3D9_FreeLibrary();
    // The display table is read again for the next device: a mode change may have changed it.
    FreeDisplayTable();
    return 0;
}

int G_D3D9_TerminateBackEnd() {
    RebuildFailed = false;
    G_D3D9_TerminateDevice();
    G_D3D9_FreeShaderCode();
    return 0;
}

// ---- Release and re-creation ----

int G_D3D9_ReleaseHandleResources() {
    ForEachHandle<GraphHandleRecord>(DX_HANDLETYPE_GRAPH, [](GraphHandleRecord* graph) {
        GraphImage* image = graph->Image;
        if (image == nullptr) return;
        Backend_ReleaseImageTextures(image);
        // A movie's frame is uploaded again once its texture exists again.
        if (image->Movie > 0) InvalidateMovieSurface(image->Movie);
    });
    ForEachHandle<ShadowMapRecord>(DX_HANDLETYPE_SHADOWMAP,
                                   [](ShadowMapRecord* map) { G_D3D9_ReleaseShadowMapData(map); });
    for (int type : {DX_HANDLETYPE_VERTEX_BUFFER, DX_HANDLETYPE_INDEX_BUFFER})
        ForEachHandle<BufferRecord>(type,
                                    [](BufferRecord* buffer) { G_D3D9_ReleaseBufferData(buffer); });
    ForEachHandle<ShaderRecord>(DX_HANDLETYPE_SHADER, [](ShaderRecord* shader) {
        G_D3D9_ReleaseShaderHandleObject(shader);
    });
    // The cache entries stay with their sizes and formats; only their objects go.
    G_D3D9_ReleaseSysMemCacheObjects();
    return 0;
}

int G_D3D9_ReleaseDeviceResources() {
    ReleaseMaskLayerBuffers();
    G_D3D9_ReleaseHandleResources();
    G_D3D9_TerminateDevice();
    return 0;
}

int G_D3D9_RecreateHandleResources() {
    G_D3D9_RecreateSysMemCacheObjects();
    ForEachHandle<GraphHandleRecord>(DX_HANDLETYPE_GRAPH, [](GraphHandleRecord* graph) {
        // Graphs share images: an image whose first texture exists was made for an earlier
        // graph already.
        GraphImage* image = graph->Image;
        if (image == nullptr) return;
        if (image->Format.DeviceImage && image->PieceCount > 0 && image->Pieces != nullptr) {
            const auto* first = static_cast<const D3D9TextureData*>(image->Pieces[0].Texture);
            if (first != nullptr && (first->Texture != nullptr || first->CubeTexture != nullptr))
                return;
        }
        Backend_CreateImageTextures(image, nullptr);
    });
    ForEachHandle<ShadowMapRecord>(
        DX_HANDLETYPE_SHADOWMAP, [](ShadowMapRecord* map) { G_D3D9_CreateShadowMapData(map, 0); });
    if (D3D9BackEnd.mixedVertexProcessing || D3D9BackEnd.vertexShader20) {
        ForEachHandle<BufferRecord>(DX_HANDLETYPE_VERTEX_BUFFER, [](BufferRecord* buffer) {
            if (!HasMemoryCopy(buffer)) return;
            DWORD fvf;
            if (buffer->ElementType == 0)
                fvf = 0x2D2;  // position, normal, diffuse, specular, two texture sets
            else if (buffer->ElementType == 1)
                fvf = 0;
            else
                return;
            auto* data = static_cast<D3D9VertexBufferData*>(buffer->Backend);
            if (G_D3D9_CreateVertexBuffer(
                    static_cast<UINT>(buffer->ElementCount * buffer->ElementSize),
                    D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT, &data->Buffer, nullptr, 0) != 0) {
                WriteLogTextUtf16(u"頂点バッファの作成に失敗しました\n");
                return;
            }
            G_D3D9_WriteVertexBufferData(buffer, 0, buffer->Memory, buffer->ElementCount);
        });
        ForEachHandle<BufferRecord>(DX_HANDLETYPE_INDEX_BUFFER, [](BufferRecord* buffer) {
            if (!HasMemoryCopy(buffer)) return;
            auto* data = static_cast<D3D9IndexBufferData*>(buffer->Backend);
            D3DFORMAT format = buffer->ElementType == 1 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
            if (G_D3D9_CreateIndexBuffer(
                    static_cast<UINT>(buffer->ElementCount * buffer->ElementSize),
                    D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT, &data->Buffer, nullptr, 0) != 0) {
                WriteLogTextUtf16(u"インデックスバッファの作成に失敗しました\n");
                return;
            }
            G_D3D9_WriteIndexBufferData(buffer, 0, buffer->Memory, buffer->ElementCount);
        });
    }
    ForEachHandle<ShaderRecord>(DX_HANDLETYPE_SHADER, [](ShaderRecord* shader) {
        G_D3D9_RecreateShaderHandleObject(shader);
    });
    RecreateModelVertexBuffers(0);
    return 0;
}

void G_D3D9_CheckDeviceLost() {
    if (!G_D3D9_DeviceExists()) {
        if (RebuildFailed && !Rebuilding && GraphicsBackendKind == DX_GRAPHICS_BACKEND_D3D9)
            RebuildAfterDeviceLoss();
        return;
    }
    G_D3D9_CloseScene();
    if (G_D3D9_TestCooperativeLevel() != 0) RebuildAfterDeviceLoss();
}

int G_D3D9_RebuildDevice(int change, int width, int height, int colorBits, int refreshRate) {
    struct Guard {
        Guard() { Rebuilding = true; }
        ~Guard() { Rebuilding = false; }
    } rebuilding;
    GraphicsSystemStateData& g = G();
    ScreenModeSettingsData& s = g.ScreenModeSettings;
    const bool graphicsOff = LibrarySystem.noGraphics != 0;
    if (!graphicsOff) Backend_ReleaseDeviceResources();
    if (change == 1) {
        StoreScreenSize(width, height);
        s.RefreshRate = refreshRate;
        s.ColorBitDepth = colorBits;
        SetDefaultMemImgColorType(ScreenMemImgColorType(colorBits));
    } else {
        TerminateInputDevices();
        InitInputDevices();
    }
    if (graphicsOff) return 0;
    s.FullScreenResolutionMode = s.RequestedFullScreenResolutionMode;
    // Without a new device the rest would call into a device that does not exist: the front end
    // runs on without one (its device-present flag is clear) until the next check tries again.
    const int made = G_D3D9_InitBackEnd();
    RebuildFailed = made != 0;
    if (made != 0) return -1;
    G_D3D9_RecreateHandleResources();
    RecreateMaskLayer();
    // Making the draw target current again resets the draw area and the camera for it; after a
    // loss they are put back as the program left them.
    const DrawSettingsData& d = g.DrawSettings;
    const RECT keptArea = d.RequestedDrawArea;
    const MatrixChainState keptMatrices = g.Matrices;
    const CameraSettingsData keptCamera = g.Camera;
    BindRenderTargetSlot(0, d.DrawTarget, d.TargetCubeFace, d.TargetMipLevel);
    G_D3D9_ReapplyAllStates();
    DeleteInternalGraphs();
    RunGraphicsRestore();
    G_D3D9_ResendAllStates();
    g.Lights.FullResend = 1;
    if (change == 0) {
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

int G_D3D9_SetDialogBoxMode(int enable) {
    if (!G_D3D9_DeviceExists()) return 0;
    G_D3D9_CloseScene();
    G_D3D9_CallSetDialogBoxMode(enable ? TRUE : FALSE);
    return 0;
}

int G_D3D9_SetUseDirect3D9Ex(int allow) {
    if (LibrarySystem.initialised) return -1;
    GraphicsSystemState.HardwareForbidden = 0;
    Direct3D11Forbidden = 1;
    D3D9Api.noEx = allow == 0 ? 1 : 0;
    Direct3D9ExAllowed = allow != 0 ? 1 : 0;
    return 0;
}

}  // namespace ZiDaz
