// The Direct3D 9 back end's side of the model module: the buffer calls the module makes through
// its device table, and the device states set before a model is drawn.
#include "Main/DxGraphics.h"
#include "Main/DxMask.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ModelDraw.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"

namespace ZiDaz {

namespace {

// Vertex and pixel shader 2.0 must both be flagged by the back end; one without the other counts
// as not usable and gives 0.
int ShaderModel20Usable() {
    return D3D9BackEnd.vertexShader20 && D3D9BackEnd.pixelShader20 ? 1 : 0;
}

int HardwareVertexProcessing() {
    return D3D9BackEnd.mixedVertexProcessing ? 1 : 0;
}

// Hands the new buffer out as an untyped pointer. On failure *out becomes null and the result is
// -1, so the caller need not clear *out beforehand. Success means a result of exactly 0; the
// HRESULT itself is not passed on.
int CreateVertexBuffer(std::uint32_t length, std::uint32_t usage, std::uint32_t fvf, int pool,
                       void** out, int loaderThread) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    int result = G_D3D9_CreateVertexBuffer(length, usage, fvf, static_cast<D3DPOOL>(pool), &buffer,
                                           nullptr, loaderThread);
    *out = result == 0 ? buffer : nullptr;
    return result == 0 ? 0 : -1;
}

int CreateIndexBuffer(std::uint32_t length, std::uint32_t usage, int format, int pool, void** out,
                      int loaderThread) {
    IDirect3DIndexBuffer9* buffer = nullptr;
    int result =
        G_D3D9_CreateIndexBuffer(length, usage, static_cast<D3DFORMAT>(format),
                                 static_cast<D3DPOOL>(pool), &buffer, nullptr, loaderThread);
    *out = result == 0 ? buffer : nullptr;
    return result == 0 ? 0 : -1;
}

// The index flag tells what the untyped pointer really is, index buffer or vertex buffer. Nothing
// checks it: a flag that does not match the buffer makes the cast wrong.
int LockBuffer(void* buffer, int index, std::uint32_t offset, std::uint32_t size, void** out,
               std::uint32_t flags, int loaderThread) {
    HRESULT result = index ? G_D3D9_LockBuffer(static_cast<IDirect3DIndexBuffer9*>(buffer), offset,
                                               size, out, flags, loaderThread)
                           : G_D3D9_LockBuffer(static_cast<IDirect3DVertexBuffer9*>(buffer), offset,
                                               size, out, flags, loaderThread);
    return result == 0 ? 0 : -1;
}

// Unlike LockBuffer, which folds its result to 0 or -1, this passes the back end's own value
// through unchanged.
int UnlockBuffer(void* buffer, int index) {
    return index ? G_D3D9_UnlockBuffer(static_cast<IDirect3DIndexBuffer9*>(buffer))
                 : G_D3D9_UnlockBuffer(static_cast<IDirect3DVertexBuffer9*>(buffer));
}

int UnlockBufferQueueable(void* buffer, int index, int loaderThread) {
    return index ? G_D3D9_UnlockBufferQueueable(static_cast<IDirect3DIndexBuffer9*>(buffer),
                                                loaderThread)
                 : G_D3D9_UnlockBufferQueueable(static_cast<IDirect3DVertexBuffer9*>(buffer),
                                                loaderThread);
}

int ReleaseResourceQueueable(void* resource, int loaderThread) {
    // Buffers derive from IUnknown alone, so the pointer is the IUnknown one.
    return G_D3D9_ReleaseResourceQueueable(static_cast<IUnknown*>(resource), loaderThread);
}

// Prepares the device once for a model, before its meshes are drawn by MV1_D3D9_DrawMesh. The
// depth, fill, anisotropy and colour offset states set here are shared by the model's meshes,
// which set material, blending and textures themselves.
int BeginModelDrawD3D9(ModelHandleData* model) {
    GraphicsSystemStateData& g = GraphicsSystemState;
    DrawSettingsData& d = g.DrawSettings;
    G_D3D9_EnableShaderConstantAreas(D3D9ShaderConstants, 5);
    // The pending flag keeps a masked draw that is already open from being begun a second time.
    if (MaskLayerInUse() && !d.MaskedDrawPending) {
        BeginMaskedDraw(d.DrawArea);
        d.MaskedDrawPending = 1;
    }
    // Draws still waiting go out before the lights and depth states below change, since they were
    // queued under the earlier states.
    FlushPendingDraws();
    ApplyLightsToDevice();
    // The mesh drawing chooses its shaders by the use indices of the lights just sent, which the
    // light setters do not work out again themselves.
    G_D3D9_RefreshShaderSelection();
    // Forgets that the identity may be the world matrix, so the first skinned list on the
    // fixed-function path sends it again.
    ModelSystemState.DeviceWorldIsIdentity = 0;
    G_D3D9_OpenScene();
    G_D3D9_ChangeZEnable(model->ZEnable);
    G_D3D9_ChangeZWriteEnable(model->ZWriteEnable);
    G_D3D9_ChangeZFunc(model->ZFunc);
    G_D3D9_ChangeDepthBias(model->DepthBias);
    G_D3D9_ChangeShadeMode(2);
    ApplyFogEnableNow();
    for (int sampler = 0; sampler < 3; ++sampler) {
        G_D3D9_ChangeMaxAnisotropy(model->MaxAnisotropy, sampler);
    }
    // In Direct3D 9 fill mode 2 is wireframe and 3 is solid.
    G_D3D9_ChangeFillMode(model->Wireframe ? 2 : 3);
    if (!g.Matrices.ThreeDStateApplied && g.DevicePresent && IsHardwareDrawing()) {
        Leave2DDrawMode(0);
    }
    // Cleared after the test above, which reads ThreeDStateApplied: cleared earlier, that test
    // would no longer tell whether the 3D state was in place.
    g.Matrices.WorldApplied = 0;
    g.Matrices.ThreeDStateApplied = 0;
    D3D9StateCache.drawMode = 3;
    D3D9StateCache.lastDrawFlags = 0;
    D3D9StateCache.stateChanged = 1;
    // The first component is the premultiplied-alpha switch, the other three the colour offset
    // scaled from 255 to 1: an offset of 51 becomes 0.2.
    const float offset[4] = {model->PremultipliedAlpha ? 1.0f : 0.0f,
                             static_cast<float>(d.ColorOffsetRed) / 255.0f,
                             static_cast<float>(d.ColorOffsetGreen) / 255.0f,
                             static_cast<float>(d.ColorOffsetBlue) / 255.0f};
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, 3, 0, 22, offset, 1, 0);
    return 0;
}

// The table is filled once during static initialisation. The empty braces zero it first, so an
// entry not assigned here stays null.
const ModelDeviceTable kTable = [] {
    ModelDeviceTable t{};
    t.ShaderModel20Usable = &ShaderModel20Usable;
    t.HardwareVertexProcessing = &HardwareVertexProcessing;
    t.CreateVertexBuffer = &CreateVertexBuffer;
    t.CreateIndexBuffer = &CreateIndexBuffer;
    t.LockBuffer = &LockBuffer;
    t.UnlockBuffer = &UnlockBuffer;
    t.UnlockBufferQueueable = &UnlockBufferQueueable;
    t.ReleaseResourceQueueable = &ReleaseResourceQueueable;
    t.BeginModelDraw = &BeginModelDrawD3D9;
    t.DrawModelMesh = &MV1_D3D9_DrawMesh;
    return t;
}();

}  // namespace

int G_D3D9_InstallModelDeviceTable() {
    return SetModelDeviceTable(1, &kTable);
}

// Clears slot 1 only while it still holds this table, so a table put there by someone else
// survives the call. The result is 0 either way.
int G_D3D9_RemoveModelDeviceTable() {
    if (GetModelDeviceTable(1) == &kTable) SetModelDeviceTable(1, nullptr);
    return 0;
}

}  // namespace ZiDaz
