// The Direct3D 11 vertex batch: the 64 KB dynamic buffer, the room contract the drawing routines
// follow and the flush that draws what was gathered.
#include "Main/Windows/DxD3D11Batch.h"

#include "Main/DxASyncLoad.h"
#include "Main/DxLog.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxSystemWin.h"

namespace ZiDaz {

D3D11VertexBatchData D3D11VertexBatch = {};

namespace {

D3D11VertexBatchData& B() {
    return D3D11VertexBatch;
}

// [kind][variant]; the 3D kind's third variant is the untextured 2D record.
constexpr int kTypeOfKindVariant[2][3] = {{0, 1, 2}, {3, 4, 0}};

// Raised while a flush binds and draws: the setters it calls flush first, and that nested flush
// must neither draw again nor map the buffer that is about to be drawn from.
bool gFlushing = false;

struct FlushCall {
    MainThreadCallRequest request;  // first: the queue hands back this pointer
    int nextKind;
};

int FlushRequested(MainThreadCallRequest* request) {
    return G_D3D11_FlushVertexBatch(reinterpret_cast<FlushCall*>(request)->nextKind, 0);
}

void FlushModelIfPending() {
    if (ModelSystemState.PendingModel != nullptr) FlushPendingModelDraw();
}

// Binds what the batch's type draws with, each only when the cache holds something else, and
// commits the state objects.
void BindBatchPipeline(int type) {
    D3D11StateCacheData& c = D3D11StateCache;
    const D3D11VertexBatchData& b = B();
    if (c.topology != b.topology) G_D3D11_ChangePrimitiveTopology(b.topology);
    ID3D11InputLayout* layout = G_D3D11_BaseInputLayout(type);
    if (c.inputLayout != layout) G_D3D11_ChangeInputLayout(layout);
    ID3D11VertexShader* shader = G_D3D11_BaseVertexShader(type);
    if (c.vertexShader != shader) G_D3D11_ChangeVertexShader(shader, 1);
    if (c.geometryShader != nullptr) G_D3D11_ClearGeometryShader();
    const int stride = G_D3D11_BatchVertexStride(type);
    if (c.vertexBuffer != b.buffer || c.vertexStride != stride)
        G_D3D11_ChangeVertexBuffer(b.buffer, stride);
    G_D3D11_CommitDirtyStates();
}

}  // namespace

int G_D3D11_BatchVertexCapacity(int vertexType) {
    const int stride = G_D3D11_BatchVertexStride(vertexType);
    return stride > 0 ? kD3D11BatchBufferBytes / stride : 0;
}

int G_D3D11_BatchVertexTypeOf(int kind, int variant) {
    if (kind < 0 || kind > 1 || variant < 0 || variant > 2) return -1;
    return kTypeOfKindVariant[kind][variant];
}

int G_D3D11_CreateBatchVertexBuffer() {
    WriteLogTextUtf16(u"標準描画用の頂点バッファの作成.... ");
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = kD3D11BatchBufferBytes;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ID3D11Buffer* buffer = nullptr;
    if (FAILED(G_D3D11_CreateBufferDirect(&desc, nullptr, &buffer)) || buffer == nullptr) {
        WriteLogTextUtf16(u"失敗\n");
        return -1;
    }
    B().buffer = buffer;
    B().mapped = nullptr;
    B().write = nullptr;
    B().count = 0;
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

int G_D3D11_ReleaseBatchVertexBuffer() {
    D3D11VertexBatchData& b = B();
    if (b.buffer != nullptr) {
        if (b.mapped != nullptr) G_D3D11_Unmap(b.buffer, 0, 0);
        G_D3D11_ReleaseBuffer(b.buffer);
    }
    b.buffer = nullptr;
    b.mapped = nullptr;
    b.write = nullptr;
    b.count = 0;
    return 0;
}

int G_D3D11_ResetVertexBatch() {
    D3D11VertexBatchData& b = B();
    b.count = 0;
    b.kind = 0;
    b.skip = 0;
    return G_D3D11_MapBatchBuffer();
}

int G_D3D11_MapBatchBuffer() {
    D3D11VertexBatchData& b = B();
    if (b.buffer == nullptr) return -1;
    if (b.mapped == nullptr) {
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        if (FAILED(G_D3D11_Map(b.buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0)) ||
            mapped.pData == nullptr)
            return -1;
        b.mapped = static_cast<unsigned char*>(mapped.pData);
        // A fresh mapping holds nothing of what was gathered before.
        b.count = 0;
    }
    if (b.count == 0) b.write = b.mapped;
    return 0;
}

int G_D3D11_FlushVertexBatch(int nextKind, int loaderThread) {
    if (loaderThread != 0) {
        FlushCall call{};
        call.request.function = &FlushRequested;
        call.nextKind = nextKind;
        return RequestMainThreadCall(&call.request);
    }
    if (!G_D3D11_DeviceExists()) return -1;
    if (gFlushing) return 0;
    D3D11VertexBatchData& b = B();
    if (b.count > 0 && !IsLibraryEndRequested() && b.skip == 0) {
        const int type = G_D3D11_BatchVertexTypeOf(b.kind, b.variant);
        if (b.mapped != nullptr) {
            G_D3D11_Unmap(b.buffer, 0, 0);
            b.mapped = nullptr;
        }
        gFlushing = true;
        BindBatchPipeline(type);
        G_D3D11_Draw(static_cast<UINT>(b.count), 0);
        gFlushing = false;
    }
    if (nextKind >= 0) b.kind = nextKind;
    b.count = 0;
    if (b.mapped == nullptr) G_D3D11_MapBatchBuffer();
    b.write = b.mapped;
    return 0;
}

int G_D3D11_FlushVertexBatchOfType(int nextKind, int loaderThread) {
    return G_D3D11_FlushVertexBatch(nextKind, loaderThread);
}

void* G_D3D11_ReserveBatchVertices(int count, int topology) {
    FlushModelIfPending();
    D3D11VertexBatchData& b = B();
    const int capacity = G_D3D11_BatchVertexCapacity(G_D3D11_BatchVertexTypeOf(0, b.variant));
    // A request the buffer can never hold is refused rather than written past its end.
    if (count <= 0 || count >= capacity) return nullptr;
    if (b.kind != 0 || b.topology != topology || b.count + count >= capacity) {
        G_D3D11_FlushVertexBatch(0, 0);
        b.topology = topology;
    }
    if (b.mapped == nullptr && G_D3D11_MapBatchBuffer() != 0) return nullptr;
    return b.write;
}

void G_D3D11_CommitBatchVertices(int count) {
    D3D11VertexBatchData& b = B();
    if (count <= 0 || b.write == nullptr) return;
    b.write += static_cast<std::size_t>(count) *
               G_D3D11_BatchVertexStride(G_D3D11_BatchVertexTypeOf(b.kind, b.variant));
    b.count += count;
}

}  // namespace ZiDaz
