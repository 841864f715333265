// Shader, buffer and shadow-map handles of the Direct3D 11 back end.
#include "Main/Windows/DxD3D11Handles.h"

#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxMovie.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxDeviceRecords.h"

namespace ZiDaz {

// Creates, fills, releases and rebuilds the Direct3D 11 objects behind vertex and index buffers,
// shaders and shadow maps, and packs shadow-map biases and light matrices into shader constants.
// The device objects hang on a record's Backend data, while the means to make them again (the
// buffer's Memory, the shader's Code, the shadow map's sizes and format flags) stay in the record.
// So after a device change the release pass drops only device objects, and the recreate pass runs
// the create functions again, which skip whatever already exists. The constant updates take their
// maps from the shared ShaderDrawState and write through the D3D11TextureLinks hooks.
static_assert(sizeof(D3D11VertexBufferData) <= kBackendRecordBytes);
// Backend is cast straight to these structs, so a struct that grows past kBackendRecordBytes has
// to stop the build here rather than run over its neighbours at run time.
static_assert(sizeof(D3D11IndexBufferData) <= kBackendRecordBytes);
static_assert(sizeof(D3D11ShaderData) <= kBackendRecordBytes);
static_assert(sizeof(D3D11ShadowMapData) <= kBackendRecordBytes);

namespace {

// Takes the pointer by reference and nulls it after the release, so a second release does nothing
// and the create functions, which test for null, make the object again.
template <class T, class Release>
void ReleaseInto(T*& object, Release release) {
    if (object != nullptr) release(object);
    object = nullptr;
}

// A null map and a map without Backend both come out as null, so callers need a single test.
D3D11ShadowMapData* ShadowData(const ShadowMapRecord* map) {
    return map != nullptr ? static_cast<D3D11ShadowMapData*>(map->Backend) : nullptr;
}

// Vertex and index buffer data both begin with their buffer pointer.
ID3D11Buffer*& BufferOf(BufferRecord* buffer) {
    // The reference lets callers store or clear the pointer in place. It relies on Buffer staying
    // the first member of the index buffer data too, since both kinds pass through the vertex
    // type.
    return static_cast<D3D11VertexBufferData*>(buffer->Backend)->Buffer;
}

// The kind must be the one the object was made with, because it decides the downcast. For another
// kind the pointer is left as it is; MakeShader makes no object for such a kind, so there is
// normally nothing to release.
void ReleaseShaderOfKind(int kind, ID3D11DeviceChild*& shader) {
    if (shader == nullptr) return;
    switch (kind) {
        case DX_SHADER_VERTEX:
            G_D3D11_ReleaseVertexShader(static_cast<ID3D11VertexShader*>(shader));
            break;
        case DX_SHADER_PIXEL:
            G_D3D11_ReleasePixelShader(static_cast<ID3D11PixelShader*>(shader));
            break;
        case DX_SHADER_GEOMETRY:
            G_D3D11_ReleaseGeometryShader(static_cast<ID3D11GeometryShader*>(shader));
            break;
        default:
            return;
    }
    shader = nullptr;
}

// The shader of a kind from code; S_OK, another result, or S_FALSE for a kind without device
// object.
HRESULT MakeShader(int kind, const void* code, int size, ID3D11DeviceChild** out, int loader) {
    *out = nullptr;
    // The output is nulled first and set only on S_OK, so after a failure or S_FALSE the caller
    // holds null and can pass it on to the release functions.
    const SIZE_T bytes = static_cast<SIZE_T>(size);
    switch (kind) {
        case DX_SHADER_VERTEX: {
            // A typed local is needed because the create call wants an ID3D11VertexShader**, which
            // does not convert to ID3D11DeviceChild**; the single pointer does.
            ID3D11VertexShader* s = nullptr;
            const HRESULT hr = G_D3D11_CreateVertexShader(code, bytes, nullptr, &s, loader);
            if (hr == S_OK) *out = s;
            return hr;
        }
        case DX_SHADER_PIXEL: {
            ID3D11PixelShader* s = nullptr;
            const HRESULT hr = G_D3D11_CreatePixelShader(code, bytes, nullptr, &s, loader);
            if (hr == S_OK) *out = s;
            return hr;
        }
        case DX_SHADER_GEOMETRY: {
            ID3D11GeometryShader* s = nullptr;
            const HRESULT hr = G_D3D11_CreateGeometryShader(code, bytes, nullptr, &s, loader);
            if (hr == S_OK) *out = s;
            return hr;
        }
        default:
            return S_FALSE;
    }
}

// A shader made on a load thread is released on the main thread too.
void ReleaseMadeShader(int kind, ID3D11DeviceChild* shader, int loader) {
    // Null arrives here for a kind without a device object, where MakeShader gave S_FALSE.
    if (shader == nullptr) return;
    switch (kind) {
        case DX_SHADER_VERTEX:
            G_D3D11_ReleaseVertexShaderQueueable(static_cast<ID3D11VertexShader*>(shader), loader);
            break;
        case DX_SHADER_PIXEL:
            G_D3D11_ReleasePixelShaderQueueable(static_cast<ID3D11PixelShader*>(shader), loader);
            break;
        default:
            // Geometry shaders are made on the main thread only (no hand-over of their release).
            G_D3D11_ReleaseGeometryShader(static_cast<ID3D11GeometryShader*>(shader));
            break;
    }
}

}  // namespace

// ---- Buffers ----

int G_D3D11_WriteBufferData(BufferRecord* buffer, int first, const void* data, int count) {
    if (buffer == nullptr || buffer->Backend == nullptr || data == nullptr) return -1;
    // An empty write counts as success and is answered before the buffer and device are looked at,
    // so it gives 0 even without a device.
    if (count <= 0) return 0;
    ID3D11Buffer* b = BufferOf(buffer);
    if (b == nullptr || !G_D3D11_DeviceExists()) return -1;
    D3D11_BOX box{};
    // For a buffer the box counts bytes, not elements, and right is exclusive. With first 10,
    // count 4 and ElementSize 24 it spans left 240 to right 336, which is 96 bytes read from the
    // start of data.
    box.left = static_cast<UINT>(first) * static_cast<UINT>(buffer->ElementSize);
    box.right = static_cast<UINT>(first + count) * static_cast<UINT>(buffer->ElementSize);
    box.top = 0;
    // Bottom and back must be 1: Direct3D treats a box with equal top and bottom, or front and
    // back, as empty and would copy nothing. The pitches of 0 in the call are fine, since a buffer
    // has no rows or slices.
    box.bottom = 1;
    box.front = 0;
    box.back = 1;
    G_D3D11_UpdateSubresourceDirect(b, 0, &box, data, 0, 0);
    return 0;
}

int G_D3D11_ReleaseBufferData(BufferRecord* buffer) {
    if (buffer == nullptr || buffer->Backend == nullptr) return 0;
    // Only the device buffer goes. The Memory copy stays, and G_D3D11_CreateBufferData fills the
    // next buffer from it.
    ReleaseInto(BufferOf(buffer), G_D3D11_ReleaseBuffer);
    return 0;
}

int G_D3D11_CreateBufferData(BufferRecord* buffer, int indexBuffer) {
    // Without a memory copy there would be nothing to fill the new buffer with, so the call fails
    // before making one.
    if (buffer == nullptr || !HasMemoryCopy(buffer)) return -1;
    if (!G_D3D11_DeviceExists()) return -1;
    ID3D11Buffer*& b = BufferOf(buffer);
    // An existing buffer is kept and its contents are not written again; changed data has to go
    // through G_D3D11_WriteBufferData.
    if (b != nullptr) return 0;
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth =
        static_cast<UINT>(buffer->ElementCount) * static_cast<UINT>(buffer->ElementSize);
    // Default usage is what lets the buffer be filled by UpdateSubresource, both just below and in
    // later partial writes; a dynamic or immutable buffer would refuse that.
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = indexBuffer ? D3D11_BIND_INDEX_BUFFER : D3D11_BIND_VERTEX_BUFFER;
    if (G_D3D11_CreateBufferDirect(&desc, nullptr, &b) != S_OK) {
        b = nullptr;
        WriteLogTextUtf16(
            indexBuffer
                ? u"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n"
                : u"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n");
        return -1;
    }
    // The buffer is made without initial data and filled whole here. If this write fails, the -1
    // is passed on but the buffer stays in the record.
    return G_D3D11_WriteBufferData(buffer, 0, buffer->Memory, buffer->ElementCount);
}

// ---- Shaders ----

int G_D3D11_CreateShaderObject(HandleValue shader, int kind, const void* code, int size,
                               int handOver, void* loadContext) {
    // A load context marks a call from a load thread. The flag goes into the lookup, the creation
    // and the release of an unused shader, so all three must see the same value.
    const int loader = loadContext != nullptr ? 1 : 0;
    int result = -1;
    ID3D11DeviceChild* made = nullptr;
    // A load thread never waits for another load: only the main thread finishes a pending one.
    ShaderRecord* r = LookUpShaderRecord(shader, loader);
    if (r != nullptr && r->Backend != nullptr && code != nullptr && size > 0 &&
        G_D3D11_DeviceExists()) {
        const HRESULT hr = MakeShader(kind, code, size, &made, loader);
        // S_FALSE passes as success: a kind without a device object still gets its code and kind
        // stored, with a null Shader, and the call returns 0.
        if (hr != S_OK && hr != S_FALSE) {
            made = nullptr;
            WriteLogTextUtf16(kind == DX_SHADER_VERTEX ? u"頂点シェーダーの作成に失敗しました\n"
                              : kind == DX_SHADER_PIXEL
                                  ? u"ピクセルシェーダーの作成に失敗しました\n"
                                  : u"ジオメトリシェーダーの作成に失敗しました\n");
        } else {
            void* copy =
                AllocateTrackedMemoryZeroed(static_cast<std::size_t>(size), __FILE__, __LINE__);
            if (copy == nullptr) {
                WriteLogTextUtf16(u"メモリの確保に失敗しました");
                ReleaseMadeShader(kind, made, loader);
                made = nullptr;
            } else {
                // The new copy is complete before the old code is freed, and the record changes
                // only after both creation and allocation have succeeded. A failure therefore
                // leaves the previous kind, code and shader untouched.
                std::memcpy(copy, code, static_cast<std::size_t>(size));
                FreeTrackedMemory(r->Code);
                r->Kind = kind;
                r->Code = copy;
                r->CodeSize = size;
                static_cast<D3D11ShaderData*>(r->Backend)->Shader = made;
                result = 0;
            }
        }
    }
    // With handOver set, the code block belongs to this function from the call on and is freed on
    // failure as well as success, so the caller must not use or free it afterwards.
    if (handOver) FreeTrackedMemory(const_cast<void*>(code));
    return result;
}

int G_D3D11_ReleaseShaderObject(ShaderRecord* shader) {
    if (shader == nullptr || shader->Backend == nullptr) return 0;
    // Code, CodeSize and Kind stay in the record, because G_D3D11_RecreateShaderObject builds the
    // shader from them.
    ReleaseShaderOfKind(shader->Kind, static_cast<D3D11ShaderData*>(shader->Backend)->Shader);
    return 0;
}

int G_D3D11_RecreateShaderObject(ShaderRecord* shader) {
    if (shader == nullptr || shader->Backend == nullptr || shader->Code == nullptr) return -1;
    auto* d = static_cast<D3D11ShaderData*>(shader->Backend);
    if (d->Shader != nullptr) return 0;
    ID3D11DeviceChild* made = nullptr;
    const HRESULT hr = MakeShader(shader->Kind, shader->Code, shader->CodeSize, &made, 0);
    // A kind without a device object has nothing to rebuild, which is not a failure.
    if (hr == S_FALSE) return 0;
    if (hr != S_OK) return -1;
    d->Shader = made;
    return 0;
}

int G_D3D11_GetShaderModelVersion() {
    const int level = D3D11Api.featureLevel;
    return level == D3D_FEATURE_LEVEL_11_0 || level == D3D_FEATURE_LEVEL_11_1 ? 500 : 0;
}

// ---- Shadow maps ----

void G_D3D11_ShadowMapFormatIndices(int floatFlag, int bitDepth, int* imageFormatIndex,
                                    int* depthFormatIndex) {
    // The float flag matters at 16 bits only: 16 with the flag gives 43 and 0, 16 without it 42
    // and 0. Another depth, such as 32, gives 44 and 2 whatever the flag.
    if (bitDepth == 16) {
        *imageFormatIndex = floatFlag ? 43 : 42;
        *depthFormatIndex = 0;
    } else {
        *imageFormatIndex = 44;
        *depthFormatIndex = 2;
    }
}

int G_D3D11_CreateShadowMapData(ShadowMapRecord* map, int loaderThread) {
    D3D11ShadowMapData* d = ShadowData(map);
    if (d == nullptr || !G_D3D11_DeviceExists()) return -1;
    // The indices are worked out anew on each call and kept in the map's data; the colour format
    // and both depth formats below are looked up from them.
    G_D3D11_ShadowMapFormatIndices(d->FloatFlag, d->BitDepth, &d->ImageFormatIndex,
                                   &d->DepthFormatIndex);
    const auto format = static_cast<DXGI_FORMAT>(G_D3D11_GetImageFormat(d->ImageFormatIndex));
    if (format == DXGI_FORMAT_UNKNOWN) {
        WriteLogTextUtf16(
            u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありません"
            u"でした\n");
        return -1;
    }
    // One description serves both textures, so they share size, a single mip level and one sample,
    // as Direct3D requires of a colour and a depth target bound together. Only Format and
    // BindFlags are set again before each creation.
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(map->Width);
    desc.Height = static_cast<UINT>(map->Height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    // Each object is made only when missing, and a failure returns without undoing the earlier
    // ones. If the depth view fails, say, the next call keeps the depth texture and goes on from
    // the view.
    if (d->DepthTexture == nullptr) {
        desc.Format = G_D3D11_GetDepthTextureFormat(d->DepthFormatIndex);
        desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        if (G_D3D11_CreateTexture2D(&desc, nullptr, &d->DepthTexture, loaderThread) != S_OK) {
            d->DepthTexture = nullptr;
            WriteLogTextUtf16(u"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
            return -1;
        }
    }
    if (d->DepthStencilView == nullptr) {
        D3D11_DEPTH_STENCIL_VIEW_DESC dsv{};
        // The view's format is looked up apart from the texture's but with the same index; the two
        // lookups must give formats Direct3D accepts together, or the view cannot be made.
        dsv.Format = G_D3D11_GetDepthStencilViewFormat(d->DepthFormatIndex);
        dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
        dsv.Texture2D.MipSlice = 0;
        if (G_D3D11_CreateDepthStencilView(d->DepthTexture, &dsv, &d->DepthStencilView,
                                           loaderThread) != S_OK) {
            d->DepthStencilView = nullptr;
            WriteLogTextUtf16(u"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
            return -1;
        }
    }
    if (d->Texture == nullptr) {
        desc.Format = format;
        // The map is drawn into as a render target and later read by shaders, so the texture needs
        // both flags; the two views below depend on one each.
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        if (G_D3D11_CreateTexture2D(&desc, nullptr, &d->Texture, loaderThread) != S_OK) {
            d->Texture = nullptr;
            WriteLogTextUtf16(u"シャドウマップ用テクスチャの作成に失敗しました\n");
            return -1;
        }
    }
    // The views are made whenever missing, so that a failure of one is mended by the next call.
    if (d->RenderTargetView == nullptr) {
        D3D11_RENDER_TARGET_VIEW_DESC rtv{};
        rtv.Format = format;
        rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        rtv.Texture2D.MipSlice = 0;
        if (G_D3D11_CreateRenderTargetView(d->Texture, &rtv, &d->RenderTargetView, loaderThread) !=
            S_OK) {
            d->RenderTargetView = nullptr;
            WriteLogFormatUtf16(
                u"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  "
                u"SizeX:%d  SizeY:%d \n",
                static_cast<int>(format), map->Width, map->Height);
            return -1;
        }
    }
    if (d->View == nullptr) {
        D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
        srv.Format = format;
        srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        srv.Texture2D.MostDetailedMip = 0;
        srv.Texture2D.MipLevels = 1;
        if (G_D3D11_CreateShaderResourceView(d->Texture, &srv, &d->View, loaderThread) != S_OK) {
            d->View = nullptr;
            WriteLogFormatUtf16(
                u"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  "
                u"SizeX:%d  SizeY:%d \n",
                static_cast<int>(format), map->Width, map->Height);
            return -1;
        }
    }
    return 0;
}

int G_D3D11_ReleaseShadowMapData(ShadowMapRecord* map) {
    D3D11ShadowMapData* d = ShadowData(map);
    if (d == nullptr) return 0;
    // Releasing the texture before its views is allowed, because a Direct3D view holds its own
    // reference to the resource.
    ReleaseInto(d->Texture, G_D3D11_ReleaseTexture2D);
    if (d->View != nullptr) G_D3D11_ReleaseTextureView(d->View);
    d->View = nullptr;
    ReleaseInto(d->RenderTargetView, G_D3D11_ReleaseRenderTargetView);
    ReleaseInto(d->DepthTexture, G_D3D11_ReleaseTexture2D);
    ReleaseInto(d->DepthStencilView, G_D3D11_ReleaseDepthStencilView);
    return 0;
}

// ---- Light and shadow-map constants ----

void G_D3D11_FillLightConstants(std::uint8_t* bytes, const D3D11ShadowSlotInput slots[3],
                                int deviceLightCount) {
    // Clamped to 0 to 3 because values has room for three light entries after the two biases. With
    // a count of 2, the last entry keeps its default of 1.
    const int lights = deviceLightCount < 0 ? 0 : deviceLightCount > 3 ? 3 : deviceLightCount;
    for (int k = 0; k < kD3D11ShadowMapSlots; ++k) {
        // These defaults are what an empty slot writes: 1 and 0 in place of the biases, then 1 for
        // the three lights.
        float values[5] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
        if (const ShadowMapRecord* map = slots[k].Map) {
            values[0] = map->Bias;
            values[1] = map->SecondBias;
            for (int j = 0; j < lights; ++j) values[2 + j] = slots[k].LightUses[j] ? 1.0f : 0.0f;
        }
        // Slots lie 32 bytes apart but only 20 bytes are written, so slot 1 covers bytes 32 to 51
        // and bytes 52 to 63 keep what the caller had there.
        std::memcpy(bytes + 32 * k, values, sizeof(values));
    }
}

void G_D3D11_FillShadowMatrixConstants(std::uint8_t* bytes, const D3D11ShadowSlotInput slots[3]) {
    for (int k = 0; k < kD3D11ShadowMapSlots; ++k) {
        float values[16];
        if (const ShadowMapRecord* map = slots[k].Map) {
            const Matrix4F& m = map->LightViewProjection;
            // The matrix is written transposed, column by column: m[3][0] lands in values[3] and
            // m[0][1] in values[4]. Each group of four floats is thus one column, ready for a dot
            // product with a row vector.
            for (int column = 0; column < 4; ++column)
                for (int row = 0; row < 4; ++row) values[column * 4 + row] = m.m[row][column];
        } else {
            // In an empty slot the fourth float of each group (indices 3, 7, 11 and 15) is -1 and
            // the rest are 0, so a position with w 1 gives -1 in all four components, whatever its
            // x, y and z.
            for (int i = 0; i < 16; ++i) values[i] = (i & 3) == 3 ? -1.0f : 0.0f;
        }
        std::memcpy(bytes + 64 * k, values, sizeof(values));
    }
}

int G_D3D11_ReleaseConstantBufferData(ConstantBufferRecord* buffer) {
    if (buffer == nullptr || buffer->Backend == nullptr) return 0;
    // Backend begins with a pointer to the constant buffer's record. It is taken by reference so
    // that clearing it below changes the Backend itself and a second call finds nothing to
    // release.
    void*& record = *static_cast<void**>(buffer->Backend);
    if (record != nullptr && D3D11TextureLinks.releaseConstantBuffer != nullptr)
        D3D11TextureLinks.releaseConstantBuffer(record);
    record = nullptr;
    return 0;
}

namespace {

// The shadow maps of the three use slots; a slot without a live map (a load that failed counts
// as none) is empty. The front end keeps no per-light choice of shadow maps: every light handed to
// the device reads every map in use.
void ShadowSlots(D3D11ShadowSlotInput slots[3]) {
    for (int k = 0; k < kD3D11ShadowMapSlots; ++k) {
        const HandleValue h = ShaderDrawState.ShadowMapUse[k];
        // An unused slot, with a handle of 0 or below, is not looked up. Its null Map makes the
        // fill functions write their empty-slot values.
        slots[k].Map = h > 0 ? LookUpShadowMapRecord(h, 0) : nullptr;
        for (std::int32_t& use : slots[k].LightUses) use = 1;
    }
}

}  // namespace

void G_D3D11_UpdateLightConstants() {
    const D3D11TextureLinksRecord& l = D3D11TextureLinks;
    if (!G_D3D11_DeviceExists() || l.commonConstantImage == nullptr ||
        l.writeCommonConstants == nullptr)
        return;
    const void* image = l.commonConstantImage(kD3D11ShadowParamConstantBuffer);
    if (image == nullptr) return;
    std::uint8_t bytes[kD3D11LightConstantBytes];
    // The current contents are copied first because G_D3D11_FillLightConstants leaves gaps between
    // the slots; without this, writing the whole block back would put uninitialised bytes into
    // them.
    std::memcpy(bytes, image, sizeof(bytes));
    D3D11ShadowSlotInput slots[3];
    ShadowSlots(slots);
    G_D3D11_FillLightConstants(bytes, slots, 3);
    l.writeCommonConstants(kD3D11ShadowParamConstantBuffer, 0, bytes, sizeof(bytes));
}

void G_D3D11_UpdateShadowMapConstants() {
    const D3D11TextureLinksRecord& l = D3D11TextureLinks;
    if (!G_D3D11_DeviceExists() || l.writeCommonConstants == nullptr) return;
    std::uint8_t bytes[kD3D11ShadowMatrixConstantBytes] = {};
    D3D11ShadowSlotInput slots[3];
    ShadowSlots(slots);
    G_D3D11_FillShadowMatrixConstants(bytes, slots);
    // Only the three matrices: the texture transform shares the buffer from byte 192 on.
    l.writeCommonConstants(kD3D11ShadowMatrixConstantBuffer, 0, bytes, 64 * kD3D11ShadowMapSlots);
}

int G_D3D11_SetShadowMapSlot(int /*slot*/, ShadowMapRecord* /*map*/) {
    // The next draw selects its shaders again and binds the maps of the slots then: the state
    // change alone brings the draw settings in line, but binds no texture the choice binds.
    D3D11DrawSettingCache.reselect = 1;
    D3D11StateCache.stateChanged = 1;
    return 0;
}

// ---- After a device change ----

int G_D3D11_RecreateHandleObjects() {
    // The results of the single creations are not looked at: one object that fails does not stop
    // the others, and 0 comes back even then. Buffers without a memory copy are passed over by
    // their create function.
    ForEachHandle<GraphHandleRecord>(DX_HANDLETYPE_GRAPH, [](GraphHandleRecord* graph) {
        // Graphs share images; making an image's objects again only adds what is missing.
        if (graph->Image != nullptr) Backend_CreateImageTextures(graph->Image, nullptr);
    });
    ForEachHandle<ShadowMapRecord>(
        DX_HANDLETYPE_SHADOWMAP, [](ShadowMapRecord* map) { G_D3D11_CreateShadowMapData(map, 0); });
    ForEachHandle<BufferRecord>(DX_HANDLETYPE_VERTEX_BUFFER,
                                [](BufferRecord* buffer) { G_D3D11_CreateBufferData(buffer, 0); });
    ForEachHandle<BufferRecord>(DX_HANDLETYPE_INDEX_BUFFER,
                                [](BufferRecord* buffer) { G_D3D11_CreateBufferData(buffer, 1); });
    ForEachHandle<ShaderRecord>(DX_HANDLETYPE_SHADER,
                                [](ShaderRecord* shader) { G_D3D11_RecreateShaderObject(shader); });
    return 0;
}

int G_D3D11_ReleaseHandleObjects() {
    // The handles themselves stay valid; only their device objects go, so
    // G_D3D11_RecreateHandleObjects can walk the same handles afterwards.
    ForEachHandle<GraphHandleRecord>(DX_HANDLETYPE_GRAPH, [](GraphHandleRecord* graph) {
        GraphImage* image = graph->Image;
        if (image == nullptr) return;
        Backend_ReleaseImageTextures(image);
        // A movie's frame is uploaded again once its texture exists again.
        if (image->Movie > 0) InvalidateMovieSurface(image->Movie);
    });
    ForEachHandle<ShadowMapRecord>(DX_HANDLETYPE_SHADOWMAP,
                                   [](ShadowMapRecord* map) { G_D3D11_ReleaseShadowMapData(map); });
    for (int type : {DX_HANDLETYPE_VERTEX_BUFFER, DX_HANDLETYPE_INDEX_BUFFER})
        ForEachHandle<BufferRecord>(
            type, [](BufferRecord* buffer) { G_D3D11_ReleaseBufferData(buffer); });
    ForEachHandle<ShaderRecord>(DX_HANDLETYPE_SHADER,
                                [](ShaderRecord* shader) { G_D3D11_ReleaseShaderObject(shader); });
    return 0;
}

}  // namespace ZiDaz
