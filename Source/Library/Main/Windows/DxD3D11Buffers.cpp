// The Direct3D 11 constant buffers (system-memory images uploaded when dirty) and the common
// vertex and index buffers through which a caller's vertex array is drawn.
#include "Main/Windows/DxD3D11Buffers.h"

#include <cstring>

#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"

namespace ZiDaz {

// Holds the head of a doubly linked list of constant buffer records, newest first, together with
// its count and the lock. Creating and releasing a record both change the links under that lock.
D3D11ConstantBufferListData D3D11ConstantBufferList = {};
D3D11CommonConstantBuffersData D3D11CommonConstantBuffers = {};
// The size kept beside each buffer is the width it was allocated with, not the bytes last asked
// for, so a later and slightly larger array can often reuse the buffer.
D3D11CommonBuffersData D3D11CommonBuffers = {};

namespace {

constexpr const char* kLockSite = "Windows\\DxGraphicsD3D11";

D3D11ConstantBufferListData& L() {
    return D3D11ConstantBufferList;
}

// The lock is made on the first creation, which start-up makes on the main thread before any
// loader thread can ask for one.
void Lock(int line) {
    if (!L().lockReady) {
        InitTracedLock(&L().lock);
        L().lockReady = 1;
    }
    AcquireTracedLock(&L().lock, kLockSite, line);
}

void Unlock() {
    ReleaseTracedLock(&L().lock);
}

}  // namespace

// ---- Constant buffers ----

D3D11ConstantBuffer* G_D3D11_CreateConstantBuffer(int size, int loaderThread) {
    Lock(__LINE__);
    // Every way out below leaves the lock, so that a loader thread waiting for it goes on.
    if (size <= 0 || size % 16 != 0) {
        WriteLogTextUtf16(u"定数バッファのサイズは１６の倍数である必要があります\n");
        Unlock();
        return nullptr;
    }
    const std::size_t bytes = sizeof(D3D11ConstantBuffer) + static_cast<std::size_t>(size);
    auto* record =
        static_cast<D3D11ConstantBuffer*>(AllocateTrackedMemory(bytes, __FILE__, __LINE__));
    if (record == nullptr) {
        WriteLogTextUtf16(u"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
        Unlock();
        return nullptr;
    }
    // Clears the image along with the record, so constants that were never written read as zero.
    std::memset(record, 0, bytes);
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = static_cast<UINT>(size);
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = 0;
    ID3D11Buffer* buffer = nullptr;
    if (G_D3D11_CreateBuffer(&desc, nullptr, &buffer, loaderThread) != S_OK || buffer == nullptr) {
        WriteLogTextUtf16(u"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
        if (buffer) G_D3D11_ReleaseBuffer(buffer);
        FreeTrackedMemory(record);
        Unlock();
        return nullptr;
    }
    record->size = size;
    record->buffer = buffer;
    // The image starts directly behind the record in the same allocation. It is therefore never
    // freed on its own, and a pointer to it dies with the record.
    record->image = record + 1;
    // The buffer was created without initial data and the record starts clean, so nothing is sent
    // to it until a write raises the flag.
    record->dirty = 0;
    record->prev = nullptr;
    record->next = L().head;
    if (L().head) L().head->prev = record;
    L().head = record;
    ++L().count;
    Unlock();
    return record;
}

int G_D3D11_ReleaseConstantBuffer(D3D11ConstantBuffer* record) {
    if (record == nullptr) return 0;
    Lock(__LINE__);
    // A slot that still names the buffer would keep the next bind of another one from being sent.
    D3D11StateCacheData& c = D3D11StateCache;
    for (int i = 0; i < kD3D11ConstantBufferSlots; ++i) {
        if (c.vertexConstantBuffers[i] == record->buffer) c.vertexConstantBuffers[i] = nullptr;
        if (c.pixelConstantBuffers[i] == record->buffer) c.pixelConstantBuffers[i] = nullptr;
    }
    if (record->buffer) G_D3D11_ReleaseBuffer(record->buffer);
    record->buffer = nullptr;
    // A record without a predecessor is unlinked by moving the head, but only when the head really
    // is this record.
    if (record->prev)
        record->prev->next = record->next;
    else if (L().head == record)
        L().head = record->next;
    if (record->next) record->next->prev = record->prev;
    --L().count;
    FreeTrackedMemory(record);
    Unlock();
    return 0;
}

// Sends the whole image, not just the bytes that changed, because a null box means the entire
// resource. A clean record costs nothing, so this can be called before each draw.
int G_D3D11_UploadConstantBuffer(D3D11ConstantBuffer* record) {
    if (record == nullptr || !record->dirty) return 0;
    if (record->buffer)
        G_D3D11_UpdateSubresourceDirect(record->buffer, 0, nullptr, record->image, 0, 0);
    record->dirty = 0;
    return 0;
}

// Collects the Direct3D buffers of the records and binds them from slot `first` on. The local
// array is filled from 0, not from `first`. A null array or a null entry leaves its slot empty.
// Only bindings change here: dirty images still need G_D3D11_UploadConstantBuffer.
int G_D3D11_SetPixelConstantBuffers(int first, int count, D3D11ConstantBuffer* const* records) {
    if (first < 0 || count < 0 || first + count > kD3D11ConstantBufferSlots) return -1;
    ID3D11Buffer* buffers[kD3D11ConstantBufferSlots] = {};
    for (int i = 0; i < count; ++i)
        buffers[i] = records && records[i] ? records[i]->buffer : nullptr;
    return G_D3D11_ChangePixelConstantBuffers(first, count, buffers);
}

// Creates the whole set or nothing. When one creation fails, the ones before it are released
// again, and entries still null pass through the release without effect.
int G_D3D11_CreateCommonConstantBuffers() {
    WriteLogTextUtf16(u"各種シェーダー用定数バッファの作成.... ");
    D3D11CommonConstantBuffersData& b = D3D11CommonConstantBuffers;
    for (int i = 0; i < kD3D11CommonConstantBufferCount; ++i) {
        b.buffers[i] = G_D3D11_CreateConstantBuffer(kD3D11CommonConstantBufferSizes[i], 0);
        if (b.buffers[i] == nullptr) {
            WriteLogTextUtf16(u"失敗\n");
            G_D3D11_ReleaseCommonConstantBuffers();
            return -1;
        }
    }
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

int G_D3D11_ReleaseCommonConstantBuffers() {
    // Taken by reference so that each entry is nulled after its release, which makes a second call
    // harmless.
    for (D3D11ConstantBuffer*& buffer : D3D11CommonConstantBuffers.buffers) {
        G_D3D11_ReleaseConstantBuffer(buffer);
        buffer = nullptr;
    }
    return 0;
}

// Gives direct access to the image and leaves the dirty flag alone. A caller that writes through
// the pointer must raise the flag itself, otherwise the upload skips the record.
void* D3D11CommonConstantImage(int index) {
    if (index < 0 || index >= kD3D11CommonConstantBufferCount) return nullptr;
    D3D11ConstantBuffer* b = D3D11CommonConstantBuffers.buffers[index];
    return b ? b->image : nullptr;
}

// Copies into the image and marks it dirty; the device sees nothing until the upload. The range
// must end within the buffer: with a size of 64, offset 48 takes 16 bytes but not 17.
int D3D11WriteCommonConstants(int index, int offset, const void* data, int bytes) {
    if (index < 0 || index >= kD3D11CommonConstantBufferCount) return -1;
    D3D11ConstantBuffer* b = D3D11CommonConstantBuffers.buffers[index];
    if (b == nullptr || offset < 0 || bytes < 0 || offset + bytes > b->size) return -1;
    std::memcpy(static_cast<std::uint8_t*>(b->image) + offset, data,
                static_cast<std::size_t>(bytes));
    b->dirty = 1;
    return 0;
}

// Compares bytes, not numbers, so 0.0 and -0.0 count as different. The answer 0 also covers a bad
// index, a missing buffer or a range outside it, so it does not prove that the contents differ.
int D3D11CommonConstantsEqual(int index, int offset, const void* data, int bytes) {
    if (index < 0 || index >= kD3D11CommonConstantBufferCount) return 0;
    D3D11ConstantBuffer* b = D3D11CommonConstantBuffers.buffers[index];
    if (b == nullptr || offset < 0 || bytes < 0 || offset + bytes > b->size) return 0;
    return std::memcmp(static_cast<std::uint8_t*>(b->image) + offset, data,
                       static_cast<std::size_t>(bytes)) == 0;
}

// ---- Common buffers ----

int D3D11CommonBufferWidth(int bytes) {
    return static_cast<int>((static_cast<std::int64_t>(bytes) + 16399) / 16 * 16);
}

// The 0 for any other format is what makes DrawArray refuse an indexed draw.
int D3D11IndexBytes(int format) {
    if (format == DXGI_FORMAT_R32_UINT) return 4;
    if (format == DXGI_FORMAT_R16_UINT) return 2;
    return 0;
}

int G_D3D11_ReleaseCommonVertexBuffer() {
    D3D11CommonBuffersData& b = D3D11CommonBuffers;
    if (b.vertexBuffer == nullptr) return 0;
    if (D3D11StateCache.vertexBuffer == b.vertexBuffer) G_D3D11_ChangeVertexBuffer(nullptr, 0);
    // Without a device the setter cannot unbind; the cache must not keep the dead buffer either.
    if (D3D11StateCache.vertexBuffer == b.vertexBuffer) D3D11StateCache.vertexBuffer = nullptr;
    G_D3D11_ReleaseBuffer(b.vertexBuffer);
    b.vertexBuffer = nullptr;
    b.vertexBufferSize = 0;
    return 0;
}

int G_D3D11_ReleaseCommonIndexBuffer() {
    D3D11CommonBuffersData& b = D3D11CommonBuffers;
    if (b.indexBuffer == nullptr) return 0;
    // Forgetting the buffer makes the next indexed draw bind its replacement, even if that one is
    // created at the same address.
    if (D3D11StateCache.indexBuffer == b.indexBuffer) {
        D3D11StateCache.indexBuffer = nullptr;
        D3D11StateCache.indexFormat = DXGI_FORMAT_R16_UINT;
    }
    G_D3D11_ReleaseBuffer(b.indexBuffer);
    b.indexBuffer = nullptr;
    b.indexBufferSize = 0;
    return 0;
}

namespace {

// Ensures room for `bytes` and never shrinks. The old buffer is released before the new one is
// created and its contents are not carried over, so callers fill it afterwards. If creation fails,
// the pointer stays null and the size 0, and the next call tries again.
int GrowCommonBuffer(int bytes, bool vertex) {
    D3D11CommonBuffersData& b = D3D11CommonBuffers;
    if ((vertex ? b.vertexBufferSize : b.indexBufferSize) >= bytes) return 0;
    if (vertex)
        G_D3D11_ReleaseCommonVertexBuffer();
    else
        G_D3D11_ReleaseCommonIndexBuffer();
    const int width = D3D11CommonBufferWidth(bytes);
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = static_cast<UINT>(width);
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = vertex ? D3D11_BIND_VERTEX_BUFFER : D3D11_BIND_INDEX_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ID3D11Buffer* buffer = nullptr;
    if (G_D3D11_CreateBufferDirect(&desc, nullptr, &buffer) != S_OK || buffer == nullptr) {
        if (buffer) G_D3D11_ReleaseBuffer(buffer);
        WriteLogFormatUtf16(
            vertex ? u"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )\n"
                   : u"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )\n",
            width);
        return -1;
    }
    (vertex ? b.vertexBuffer : b.indexBuffer) = buffer;
    (vertex ? b.vertexBufferSize : b.indexBufferSize) = width;
    return 0;
}

// The discarding map drops the previous contents and lets draws already issued keep theirs, so one
// buffer can serve successive draws. The buffer must already hold at least `bytes`, which
// DrawArray ensures by growing it first.
int FillCommonBuffer(ID3D11Buffer* buffer, const void* data, int bytes) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (G_D3D11_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) < 0 ||
        mapped.pData == nullptr)
        return -1;
    std::memcpy(mapped.pData, data, static_cast<std::size_t>(bytes));
    G_D3D11_Unmap(buffer, 0, 0);
    return 0;
}

int DrawArray(int vertexType, int topology, const void* vertices, int vertexCount,
              const void* indices, int indexCount, int indexFormat, int bindVertexShader,
              bool indexed) {
    if (!G_D3D11_DeviceExists()) return -1;
    const int stride = G_D3D11_BatchVertexStride(vertexType);
    if (stride <= 0 || vertexCount <= 0 || vertices == nullptr) return -1;
    const int indexBytes = indexed ? D3D11IndexBytes(indexFormat) : 0;
    // An index format of another size would draw from whatever the buffer held before.
    if (indexed && (indexBytes == 0 || indexCount <= 0 || indices == nullptr)) return -1;
    const std::int64_t vertexTotal = static_cast<std::int64_t>(stride) * vertexCount;
    const std::int64_t indexTotal =
        static_cast<std::int64_t>(indexBytes) * (indexed ? indexCount : 0);
    // The totals are formed in 64 bits and checked before they are narrowed to int. 50,000,000
    // vertices of 48 bytes make 2,400,000,000, which is over the limit of 2,147,418,112. The limit
    // also leaves room for what D3D11CommonBufferWidth adds.
    if (vertexTotal > 0x7FFF0000 || indexTotal > 0x7FFF0000) return -1;
    if (G_D3D11_EnsureCommonVertexBuffer(static_cast<int>(vertexTotal)) != 0) return -1;
    if (indexed && G_D3D11_EnsureCommonIndexBuffer(static_cast<int>(indexTotal)) != 0) return -1;
    D3D11CommonBuffersData& b = D3D11CommonBuffers;
    if (FillCommonBuffer(b.vertexBuffer, vertices, static_cast<int>(vertexTotal)) != 0) return -1;
    if (indexed && FillCommonBuffer(b.indexBuffer, indices, static_cast<int>(indexTotal)) != 0)
        return -1;

    D3D11StateCacheData& c = D3D11StateCache;
    // With refreshAll set the cache is not relied on, and the state is sent even when it appears
    // unchanged. The same test guards the layout, shader and index buffer below.
    if (c.topology != topology || c.refreshAll) {
        c.topology = topology;
        G_D3D11_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
    }
    ID3D11InputLayout* layout = G_D3D11_BaseInputLayout(vertexType);
    if (c.inputLayout != layout || c.refreshAll) {
        if (layout) G_D3D11_IASetInputLayout(layout);
        c.inputLayout = layout;
        c.stateChanged = 1;
    }
    if (bindVertexShader) {
        if (vertexType == 5) {
            // This setup reports failure with 0, unlike the functions here that give 0 for
            // success. By this point the arrays are uploaded and topology and layout are set, but
            // nothing has been drawn.
            if (Graphics_D3D11_Shader_Normal3DDraw_Setup() == 0) return -1;
        } else {
            ID3D11VertexShader* shader = G_D3D11_BaseVertexShader(vertexType);
            if (c.vertexShader != shader || c.refreshAll) {
                G_D3D11_VSSetShader(shader, nullptr, 0);
                c.vertexShader = shader;
                c.vertexShaderBuiltin = 1;
            }
            if (indexed) G_D3D11_ClearGeometryShader();
        }
    }
    // Read only after the growth above, which may have replaced the buffer. The stride goes along
    // because vertex types of different sizes share this one buffer.
    G_D3D11_ChangeVertexBuffer(b.vertexBuffer, stride);
    if (indexed &&
        (c.indexBuffer != b.indexBuffer || c.indexFormat != indexFormat || c.refreshAll)) {
        G_D3D11_IASetIndexBuffer(b.indexBuffer, static_cast<DXGI_FORMAT>(indexFormat), 0);
        c.indexBuffer = b.indexBuffer;
        c.indexFormat = indexFormat;
    }
    // Must come after the bindings and before the draw, since changed state objects reach the
    // device only here.
    G_D3D11_CommitDirtyStates();
    if (indexed)
        G_D3D11_DrawIndexed(static_cast<UINT>(indexCount), 0, 0);
    else
        G_D3D11_Draw(static_cast<UINT>(vertexCount), 0);
    return 0;
}

}  // namespace

int G_D3D11_EnsureCommonVertexBuffer(int bytes) {
    return GrowCommonBuffer(bytes, true);
}

int G_D3D11_EnsureCommonIndexBuffer(int bytes) {
    return GrowCommonBuffer(bytes, false);
}

// The null indices and zero format are never examined, because DrawArray checks them only for an
// indexed draw.
int G_D3D11_DrawVertexArray(int vertexType, int topology, const void* vertices, int vertexCount,
                            int bindVertexShader) {
    return DrawArray(vertexType, topology, vertices, vertexCount, nullptr, 0, 0, bindVertexShader,
                     false);
}

int G_D3D11_DrawIndexedVertexArray(int vertexType, int topology, const void* vertices,
                                   int vertexCount, const void* indices, int indexCount,
                                   int indexFormat, int bindVertexShader) {
    return DrawArray(vertexType, topology, vertices, vertexCount, indices, indexCount, indexFormat,
                     bindVertexShader, true);
}

}  // namespace ZiDaz
