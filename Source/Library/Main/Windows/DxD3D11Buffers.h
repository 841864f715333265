// The Direct3D 11 constant buffers and common buffers. Every shader constant of the built-in
// shaders lives in a system-memory image beside its ID3D11Buffer and reaches the GPU only when it
// changed: writers touch the image and raise the dirty flag, and the commit before a draw uploads
// what is dirty. All records are kept in one list under a lock of its own, since a loader thread
// may create one. The two growable dynamic buffers draw a caller's vertex array in one call.
#pragma once

#include <cstdint>

#include "Main/DxThread.h"
#include "platform/D3D11.h"

namespace ZiDaz {

// One allocation holds the fields and, right behind them, the image.
struct D3D11ConstantBuffer {
    std::int32_t size;  // bytes of the image and of the GPU buffer; a multiple of 16
    ID3D11Buffer* buffer;
    void* image;
    std::int32_t dirty;  // 1 when the image differs from the GPU copy
    D3D11ConstantBuffer* next;
    D3D11ConstantBuffer* prev;
};

struct D3D11ConstantBufferListData {
    D3D11ConstantBuffer* head;  // new records go to the head
    std::int32_t count;
    TracedLock lock;
    std::int32_t lockReady;
};
extern D3D11ConstantBufferListData D3D11ConstantBufferList;

// The seven buffers every built-in shader reads, in creation order.
inline constexpr int kD3D11CommonConstantBufferCount = 7;
inline constexpr int kD3D11CommonConstantBufferSizes[kD3D11CommonConstantBufferCount] = {
    768, 256, 288, 2592, 80, 96, 1280};
enum D3D11CommonConstantBufferIndex {
    kD3D11ConstantsLightMaterialFog = 0,  // vertex slot 0 and pixel slot 0
    kD3D11ConstantsMatrices = 1,          // vertex slot 1
    kD3D11ConstantsShadowTexture = 2,     // vertex slot 2
    kD3D11ConstantsModel = 3,             // vertex slot 3
    kD3D11ConstantsPixel2D = 4,           // pixel slot 1
    kD3D11ConstantsShadowParams = 5,      // pixel slot 2
    kD3D11ConstantsFilter = 6,            // pixel slot 3
};
struct D3D11CommonConstantBuffersData {
    D3D11ConstantBuffer* buffers[kD3D11CommonConstantBufferCount];
};
extern D3D11CommonConstantBuffersData D3D11CommonConstantBuffers;

// The common vertex and index buffers: dynamic, CPU-writable, grown on demand, always written
// from offset 0 with a discarding map.
struct D3D11CommonBuffersData {
    ID3D11Buffer* vertexBuffer;
    std::int32_t vertexBufferSize;
    ID3D11Buffer* indexBuffer;
    std::int32_t indexBufferSize;
};
extern D3D11CommonBuffersData D3D11CommonBuffers;

// A record with its zeroed image, or null (logged); the flag hands the device call to the main
// thread.
D3D11ConstantBuffer* G_D3D11_CreateConstantBuffer(int size, int loaderThread);
int G_D3D11_ReleaseConstantBuffer(D3D11ConstantBuffer* buffer);
// Copies a dirty image to the GPU and clears the flag; 0.
int G_D3D11_UploadConstantBuffer(D3D11ConstantBuffer* buffer);
// Binds the records' buffers to pixel slots first..; -1 when first + count exceeds 14.
int G_D3D11_SetPixelConstantBuffers(int first, int count, D3D11ConstantBuffer* const* buffers);

int G_D3D11_CreateCommonConstantBuffers();
int G_D3D11_ReleaseCommonConstantBuffers();

// The image of a common constant buffer, or null before they exist.
void* D3D11CommonConstantImage(int index);
// Writes bytes into a common buffer's image at a byte offset and raises its dirty flag; -1 when
// the buffer does not exist or the range does not fit.
int D3D11WriteCommonConstants(int index, int offset, const void* data, int bytes);
// 1 when the bytes at the offset equal the data (0 when the buffer does not exist).
int D3D11CommonConstantsEqual(int index, int offset, const void* data, int bytes);

int G_D3D11_EnsureCommonVertexBuffer(int bytes);
int G_D3D11_EnsureCommonIndexBuffer(int bytes);
int G_D3D11_ReleaseCommonVertexBuffer();
int G_D3D11_ReleaseCommonIndexBuffer();
// The byte width a common buffer gets for a request: the request plus 16384, rounded up to 16.
int D3D11CommonBufferWidth(int bytes);
// Bytes per index of an index format: 4 for R32_UINT, 2 for R16_UINT, 0 otherwise.
int D3D11IndexBytes(int format);

int G_D3D11_DrawVertexArray(int vertexType, int topology, const void* vertices, int vertexCount,
                            int bindVertexShader);
int G_D3D11_DrawIndexedVertexArray(int vertexType, int topology, const void* vertices,
                                   int vertexCount, const void* indices, int indexCount,
                                   int indexFormat, int bindVertexShader);

}  // namespace ZiDaz
