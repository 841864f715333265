// The Direct3D 11 back end's side of the model module: the buffer calls the module makes through
// its device table (kind 2), over the back end's call layer, and the world matrix put back after a
// model. The library's start installs it when it runs on Direct3D 11. Also the processor half of
// the Direct3D 11 mesh drawing: the frame and bone matrices in the constant buffers, and the
// free-bone lists skinned on the processor into their region of the vertex buffer.
#include "Main/Windows/DxModelD3D11.h"

#include <algorithm>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxMask.h"
#include "Main/DxMemory.h"
#include "Main/DxModel.h"
#include "Main/DxModelDraw.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxModelD3D11Draw.h"

namespace ZiDaz {

namespace {

int CreateBufferD3D11(std::uint32_t byteWidth, std::uint32_t bindFlags, void** out,
                      int loaderThread) {
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = byteWidth;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bindFlags;
    desc.CPUAccessFlags = 0;
    ID3D11Buffer* buffer = nullptr;
    const HRESULT result = G_D3D11_CreateBuffer(&desc, nullptr, &buffer, loaderThread);
    *out = SUCCEEDED(result) ? buffer : nullptr;
    return SUCCEEDED(result) && buffer != nullptr ? 0 : -1;
}

int UpdateSubresourceD3D11(void* buffer, std::uint32_t byteWidth, const void* data,
                           int loaderThread) {
    const D3D11_BOX box{0, 0, 0, byteWidth, 1, 1};
    return G_D3D11_UpdateSubresource(static_cast<ID3D11Buffer*>(buffer), 0, &box, data, 0, 0,
                                     loaderThread);
}

int ReleaseBufferQueueableD3D11(void* buffer, int loaderThread) {
    return G_D3D11_ReleaseBufferQueueable(static_cast<ID3D11Buffer*>(buffer), loaderThread);
}

int ReleaseBufferD3D11(void* buffer) {
    return G_D3D11_ReleaseBuffer(static_cast<ID3D11Buffer*>(buffer));
}

int BeginModelDrawD3D11(ModelHandleData* model) {
    GraphicsSystemStateData& g = GraphicsSystemState;
    DrawSettingsData& d = g.DrawSettings;
    // With the mask layer on, the model draws into the mask's work texture like every other
    // draw: the bracket is opened over the draw area and left open for the model's many meshes,
    // and the next draw, clear or flip closes it, copying the masked work back. Without it the
    // model would draw into the work texture alone and never reach the target.
    if (MaskLayerInUse() && !d.MaskedDrawPending) {
        BeginMaskedDraw(d.DrawArea);
        d.MaskedDrawPending = 1;
    }
    FlushPendingDraws();
    ApplyLightsToDevice();
    ModelSystemState.DeviceWorldIsIdentity = 0;
    G_D3D11_ChangeZEnable(model->ZEnable);
    G_D3D11_ChangeZWriteEnable(model->ZWriteEnable);
    G_D3D11_ChangeZFunc(model->ZFunc);
    G_D3D11_ChangeDepthBias(model->DepthBias);
    ApplyFogEnableNow();
    for (int sampler = 0; sampler < 3; ++sampler)
        G_D3D11_ChangeMaxAnisotropy(model->MaxAnisotropy, sampler);
    G_D3D11_ChangeFillMode(model->Wireframe ? 2 : 3);
    if (!g.Matrices.ThreeDStateApplied && g.DevicePresent && IsHardwareDrawing())
        Leave2DDrawMode(0);
    g.Matrices.WorldApplied = 0;
    g.Matrices.ThreeDStateApplied = 0;
    D3D11StateCache.drawMode = 3;
    D3D11StateCache.stateChanged = 1;
    // The next 2D draw sets its pipeline up again: the model draw replaces its shaders, layout
    // and textures.
    D3D11DrawSettingCache.lastFlags = 0;
    D3D11DrawSettingCache.reselect = 1;
    D3D11DrawSettingCache.rebind = 1;
    G_D3D11_ChangeMulAlphaColor(model->PremultipliedAlpha ? 1 : 0);
    return 0;
}

int EndModelDrawD3D11() {
    G_D3D11_ChangeWorldMatrix(&GraphicsSystemState.Matrices.WorldF);
    return 0;
}

const ModelDeviceTable kTable = [] {
    ModelDeviceTable t{};
    t.CreateBuffer = &CreateBufferD3D11;
    t.UpdateSubresource = &UpdateSubresourceD3D11;
    t.ReleaseBufferQueueable = &ReleaseBufferQueueableD3D11;
    t.ReleaseBuffer = &ReleaseBufferD3D11;
    t.BeginModelDraw = &BeginModelDrawD3D11;
    t.EndModelDraw = &EndModelDrawD3D11;
    t.DrawModelMesh = &MV1_D3D11_DrawMesh;
    return t;
}();

}  // namespace

// ---- Matrices and processor skinning ----

int MV1_D3D11_GetVertexStride(int normalMap, int vertexType) {
    const int family = vertexType == 1 ? 1 : vertexType == 2 ? 2 : 0;
    return ModelD3D11VertexStride(normalMap ? 1 : 0, family);
}

namespace {

// Writes bytes into a common constant buffer's image and marks it for upload.
void WriteConstants(int buffer, int offset, const void* values, int bytes) {
    D3D11ConstantBuffer* b = D3D11CommonConstantBuffers.buffers[buffer];
    if (b == nullptr || b->image == nullptr || offset + bytes > b->size) return;
    std::memcpy(static_cast<std::uint8_t*>(b->image) + offset, values,
                static_cast<std::size_t>(bytes));
    b->dirty = 1;
}

}  // namespace

void MV1_D3D11_SetLocalWorldMatrix(const Matrix4x3F* matrix, int) {
    WriteConstants(kD3D11ConstantsMatrices, 176, matrix, 48);
}

void MV1_D3D11_SetSkinMatrices(const ModelFrame* frame, const ModelBaseTriangleList* list, int) {
    D3D11ConstantBuffer* b = D3D11CommonConstantBuffers.buffers[kD3D11ConstantsModel];
    if (b == nullptr) return;
    const Matrix4x3F* bones[kModelMaxListMatrices];
    const int count = ModelListBoneMatrices(frame, list, bones);
    // An entry outside the frame's table moves its vertices by nothing, as on Direct3D 9: left
    // alone, its slot would keep the bone of whatever list was drawn before.
    static const Matrix4x3F kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    for (int i = 0; i < count; ++i)
        WriteConstants(kD3D11ConstantsModel, 48 * i, bones[i] != nullptr ? bones[i] : &kIdentity,
                       48);
    b->dirty = 1;
}

bool MV1_D3D11_SkinnedThisDraw(const ModelBaseTriangleList* list) {
    return list->SkinnedThisDraw != 0;
}

void MV1_D3D11_SetSkinnedThisDraw(ModelBaseTriangleList* list, bool skinned) {
    list->SkinnedThisDraw = skinned ? 1 : 0;
}

int MV1_D3D11_SkinVerticesOnCpu(const ModelBaseFrame* baseFrame, ModelBaseTriangleList* list,
                                const ModelFrame* frame, const ModelTriangleList* modelList) {
    if (MV1_D3D11_SkinnedThisDraw(list)) return 0;
    ModelVertexBuffer* record = list->VertexBuffer;
    if (record == nullptr || list->VertexType != 3) return 0;
    const int stride = record->VertexStride;
    if (list->SkinnedVertices == nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(std::max(list->VertexCount, 1)) *
                                  static_cast<std::size_t>(stride);
        auto* work = static_cast<std::uint8_t*>(DX_ALLOC(bytes));
        if (work == nullptr) return -1;
        std::memset(work, 0, bytes);
        for (int j = 0; j < list->VertexCount; ++j)
            ModelWriteD3D11RigidVertex(work + static_cast<std::size_t>(j) * stride, list, j);
        list->SkinnedVertices = work;
    }
    const float* shaped = modelList != nullptr && modelList->DeviceObjects != nullptr
                              ? static_cast<const float*>(modelList->DeviceObjects[0])
                              : nullptr;
    const int count = frame->SkinMatrixTable != nullptr ? baseFrame->SkinMatrixCount : 0;
    ModelSkinVertices(list, list->SourceVertices,
                      const_cast<const Matrix4x3F* const*>(frame->SkinMatrixTable), count,
                      list->SkinnedVertices, stride, shaped);
    MV1_D3D11_SetSkinnedThisDraw(list, true);
    if (record->Device[0] != nullptr) {
        const UINT first = static_cast<UINT>(list->BufferStartVertex * stride);
        const D3D11_BOX box{first, 0, 0, first + static_cast<UINT>(list->VertexCount * stride),
                            1,     1};
        G_D3D11_UpdateSubresource(
            static_cast<ID3D11Resource*>(static_cast<ID3D11Buffer*>(record->Device[0])), 0, &box,
            list->SkinnedVertices, 0, 0, 0);
    }
    return 0;
}

int G_D3D11_InstallModelDeviceTable() {
    return SetModelDeviceTable(2, &kTable);
}

int G_D3D11_RemoveModelDeviceTable() {
    if (GetModelDeviceTable(2) == &kTable) SetModelDeviceTable(2, nullptr);
    return 0;
}

}  // namespace ZiDaz
