// The Direct3D 11 back end's side of the model module: the buffer calls the module makes through
// its device table (kind 2), over the back end's call layer, and the world matrix put back after a
// model. The library's start installs it when it runs on Direct3D 11.
#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11StateCache.h"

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
    t.EndModelDraw = &EndModelDrawD3D11;
    return t;
}();

}  // namespace

int G_D3D11_InstallModelDeviceTable() {
    return SetModelDeviceTable(2, &kTable);
}

int G_D3D11_RemoveModelDeviceTable() {
    if (GetModelDeviceTable(2) == &kTable) SetModelDeviceTable(2, nullptr);
    return 0;
}

}  // namespace ZiDaz
