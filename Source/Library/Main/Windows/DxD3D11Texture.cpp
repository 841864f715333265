// Graph textures, uploads and the brightness volume of the Direct3D 11 back end.
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/DxModel.h"

#include <algorithm>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11ReadBack.h"
#include "Main/Windows/DxDeviceBrightness.h"

namespace ZiDaz {

// Creates, fills and releases the Direct3D 11 objects behind graph images, and builds a volume
// texture whose texels come from MaxBrightnessVolumeTexel. G_D3D11_CreateImageTextures makes
// textures and views for an image's pieces; G_D3D11_TransferImageToTexture later clips a source
// image against those pieces and hands the parts to an upload with or without mip levels, which
// ends in UpdateSubresource. Main-thread uploads share one growing transfer buffer in
// D3D11TextureState, while load threads allocate their own block. Textures must exist before an
// upload, and pending drawing is flushed before pixels change on the main thread.
D3D11TextureStateData D3D11TextureState = {nullptr, 0, nullptr, nullptr};
// Hooks into other parts of the back end, null until somebody sets them, so a caller has to test a
// hook before using it, as G_D3D11_ReleaseTextureView does.
D3D11TextureLinksRecord D3D11TextureLinks = {nullptr, nullptr, nullptr, nullptr};

// DataOf reads a piece's Texture pointer as a D3D11TextureData, so the struct must fit the fixed
// record size. A new field that makes it too large stops the build here instead of overrunning the
// record.
static_assert(sizeof(D3D11TextureData) <= kGraphBackendTextureRecordBytes);

namespace {

// Upper bound for GraphImage::FormatIndex: 0 to 50 are looked up, anything else gives
// DXGI_FORMAT_UNKNOWN.
constexpr int kImageFormatCount = 51;

// The result may be null for a piece without back-end data; the callers test it before use.
D3D11TextureData* DataOf(const GraphTexturePiece& piece) {
    return static_cast<D3D11TextureData*>(piece.Texture);
}

int FaceCount(const GraphImage* image) {
    return image->Format.CubeMap ? 6 : 1;
}

// Never returns 0, because a MipLevels of 0 in a Direct3D texture description asks for the full
// mip chain, and the view arrays here are sized by this number.
int MipCount(const GraphImage* image) {
    return image->MipLevels > 0 ? image->MipLevels : 1;
}

// The device format tables are indexed with 0 to 2, so a DepthKind outside that range is pulled to
// the nearest end: 5 becomes 2.
int DepthIndex(const GraphImage* image) {
    return std::clamp(image->DepthKind, 0, 2);
}

template <class T, class Release>
void ReleaseInto(T*& object, Release release) {
    // The pointer is taken by reference and nulled after the release, so releasing twice does
    // nothing and the creation code sees the slot as empty again.
    if (object != nullptr) release(object);
    object = nullptr;
}

const char16_t kDxtPlainLine[] =
    u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";
const char16_t kTransferMemoryLine[] =
    u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_"
    u"SetupCommonBuffer]\n";

// ---- The layout of a source image ----

bool IsBlockKind(int kind) {
    // Kinds 1 to 7 are block compressed and are measured in 4 x 4 blocks; any other kind is
    // measured in pixels. The numbers match the cases in G_D3D11_TakesBlocksUnchanged.
    return kind >= 1 && kind <= 7;
}

// Bytes of one 4 x 4 block: DXT1 8, the others 16.
int BlockBytesOfKind(int kind) {
    return kind == 1 ? 8 : 16;
}

// Bytes of level k of one face of an image whose level 0 is width x height.
std::int64_t LevelBytes(const BASEIMAGE* image, int level) {
    // Sizes shrink by shifting but never fall below 1. A DXT1 image of 10 x 10 takes 3 x 3 blocks
    // of 8 bytes, 72 in all; its level 2 is 2 x 2 texels and still takes one whole block of 8
    // bytes.
    const int kind = image->Format.FormatKind;
    const std::int64_t w = std::max(1, image->Width >> level);
    const std::int64_t h = std::max(1, image->Height >> level);
    if (IsBlockKind(kind)) return ((w + 3) / 4) * ((h + 3) / 4) * BlockBytesOfKind(kind);
    // A plain image with a single level may have padded rows, so its Pitch counts. With a mip
    // chain the rows are taken as tightly packed, level 0 included, and LevelView sets the pitch
    // to match.
    if (level == 0 && image->MipCount < 2) return std::int64_t{image->Pitch} * image->Height;
    return w * image->Format.BytesPerPixel * h;
}

std::int64_t FaceBytes(const BASEIMAGE* image) {
    // MipCount values of 0 and 1 both mean a single level. For an 8 x 8 DXT5 image with 4 levels
    // the sum is 64 + 16 + 16 + 16 = 112 bytes.
    const int levels = image->MipCount >= 2 ? image->MipCount : 1;
    std::int64_t total = 0;
    for (int k = 0; k < levels; ++k) total += LevelBytes(image, k);
    return total;
}

// A header over level k of one face of an image (faces one after another, each with its mip
// chain, as the image readers store them). A face beyond the image's count reads its last face.
BASEIMAGE LevelView(const BASEIMAGE* image, int face, int level) {
    // The view borrows the image's pixels and owns nothing, so it must not outlive the image or be
    // released. Its counts are cleared because it describes one single level of one face.
    BASEIMAGE view = *image;
    view.MipCount = 0;
    view.ImageCount = 0;
    if (image->Pixels == nullptr) return view;
    // A negative or zero ImageCount counts as one face. A one-face image uploaded to a cube
    // texture therefore fills all six faces with the same picture.
    face = std::min(face, std::max(image->ImageCount, 1) - 1);
    // Skips the whole faces before this one, then the larger levels of the face. With the 112-byte
    // DXT5 faces of an 8 x 8 image, face 1 level 2 starts at 112 + 64 + 16 = 192.
    std::int64_t offset = face * FaceBytes(image);
    for (int k = 0; k < level; ++k) offset += LevelBytes(image, k);
    view.Pixels = static_cast<std::uint8_t*>(image->Pixels) + offset;
    if (IsBlockKind(image->Format.FormatKind)) {
        view.Width = std::max(1, image->Width >> level);
        view.Height = std::max(1, image->Height >> level);
        // For blocks the pitch is the size of one row of blocks, not of one row of texels: a width
        // of 10 in DXT1 gives 3 blocks, 24 bytes. UploadBlocks relies on this.
        view.Pitch = (view.Width + 3) / 4 * BlockBytesOfKind(image->Format.FormatKind);
    } else if (level > 0 || image->MipCount >= 2) {
        view.Width = std::max(1, image->Width >> level);
        view.Height = std::max(1, image->Height >> level);
        // A single-level plain image does not come here and keeps its own width, height and Pitch,
        // so padded rows are still stepped over correctly.
        view.Pitch = view.Width * image->Format.BytesPerPixel;
    }
    return view;
}

bool SameLayout(const COLORFORMAT& a, const COLORFORMAT& b) {
    // Equal pixel sizes are not enough to copy bytes straight: two 32-bit formats with red and
    // blue exchanged differ in their masks and have to be converted.
    return a.FormatKind == b.FormatKind && a.BytesPerPixel == b.BytesPerPixel &&
           a.BitsPerPixel == b.BitsPerPixel && a.ChannelCount == b.ChannelCount &&
           a.BitsPerChannel == b.BitsPerChannel && a.FloatFlag == b.FloatFlag &&
           a.RedMask == b.RedMask && a.GreenMask == b.GreenMask && a.BlueMask == b.BlueMask &&
           a.AlphaMask == b.AlphaMask;
}

// ---- Conversion into staging memory ----

struct ConvertOptions {
    const COLORFORMAT* Format;  // the texture's
    // MakeUpload sets this to 0 when the texture has no alpha mask or when an alpha image is
    // given, so the colour key and an alpha image are not used together.
    int KeyToAlpha;
    std::uint32_t KeyColor;
    int AlphaFromRed;
};

int ConvertInto(void* pixels, std::int64_t pitch, const ConvertOptions& o, const BASEIMAGE& source,
                const BASEIMAGE* alpha, const RECT& sourceRect) {
    // An alpha image without pixels counts as no alpha image. Its pixels, pitch and format are
    // then passed as null, 0 and null together, so the conversion does not get a half-filled
    // description.
    const bool withAlpha = alpha != nullptr && alpha->Pixels != nullptr;
    // Converts sourceRect to the top-left corner of pixels. Nothing is clipped here, so the
    // callers check the rectangle and size the memory first. They treat a negative result as
    // failure.
    return ConvertPixelRect(pixels, static_cast<int>(pitch), o.Format, source.Pixels, source.Pitch,
                            &source.Format, withAlpha ? alpha->Pixels : nullptr,
                            withAlpha ? alpha->Pitch : 0, withAlpha ? &alpha->Format : nullptr, 0,
                            0, &sourceRect, 0, o.KeyToAlpha, o.KeyColor, 0, 0, o.AlphaFromRed, 0,
                            0);
}

// Staging memory of one upload: the shared transfer buffer on the main thread, a block of its
// own on a load thread (which must never touch the shared one).
struct Staging {
    std::uint8_t* Bytes = nullptr;
    bool Owned = false;
    // Frees the block on every way out of an upload, early error returns included. The shared
    // buffer stays, since D3D11TextureState owns it. A block may have one owning Staging, so pass
    // it by pointer as TakeStaging does.
    ~Staging() {
        if (Owned) FreeTrackedMemory(Bytes);
    }
};

int TakeStaging(Staging* s, std::int64_t bytes, int loader, const char16_t* ownFailure) {
    // An empty request still asks for one byte, so a null pointer afterwards can be read as a
    // failed allocation.
    if (bytes <= 0) bytes = 1;
    if (loader) {
        s->Bytes = static_cast<std::uint8_t*>(
            AllocateTrackedMemory(static_cast<std::size_t>(bytes), __FILE__, __LINE__));
        if (s->Bytes == nullptr) {
            // The text comes from the caller, so the log tells which kind of upload ran out of
            // memory. The shared path below logs its own text instead.
            WriteLogTextUtf16(ownFailure);
            return -1;
        }
        // Set after the allocation has succeeded; from here on the destructor frees the block.
        s->Owned = true;
        return 0;
    }
    // The pointer taken below holds until the next call that has to grow the buffer, because
    // growing frees the old block. An upload therefore takes its staging once, at the full size it
    // will need.
    if (Graphics_D3D11_Texture_SetupCommonBuffer(static_cast<std::size_t>(bytes)) != 0) return -1;
    s->Bytes = static_cast<std::uint8_t*>(D3D11TextureState.TransferBuffer);
    return 0;
}

// The destination of one piece's upload. Faces and MipLevels also number the subresources: a
// face's level lies at face * MipLevels + level, the order Direct3D uses for texture arrays.
struct UploadTarget {
    ID3D11Texture2D* Texture;
    int Width, Height;          // of level 0
    int UsedWidth, UsedHeight;  // the part of the texture the image covers
    int Faces, MipLevels;
    DXGI_FORMAT Format;
};

// Borrowed pointers for the length of one upload. Alpha is null when the alpha image has no
// pixels, so a non-null Alpha can be read.
struct UploadSource {
    const BASEIMAGE* Color;
    const BASEIMAGE* Alpha;
    ConvertOptions Options;
};

// Whole blocks of one level of one face, from the source rectangle's top-left block.
void UploadBlocks(const UploadTarget& u, int subresource, const BASEIMAGE& view, const RECT& src,
                  const D3D11_BOX* box, int loader) {
    // The block size comes from the source's kind, so the caller must have checked that the
    // texture takes those blocks unchanged.
    const int blockBytes = BlockBytesOfKind(view.Format.FormatKind);
    // Texel positions are divided by 4 to count blocks. For a DXT5 image 64 wide the pitch is 256,
    // so a corner at left 8, top 4 starts at 1 * 256 + 2 * 16 = 288 bytes.
    const auto* first = static_cast<const std::uint8_t*>(view.Pixels) +
                        std::int64_t{src.top / 4} * view.Pitch +
                        std::int64_t{src.left / 4} * blockBytes;
    // A null box writes the whole subresource, so the source has to hold enough blocks for the
    // full level from this position on.
    G_D3D11_UpdateSubresource(u.Texture, static_cast<UINT>(subresource), box, first,
                              static_cast<UINT>(view.Pitch), 0, loader);
}

}  // namespace

// Two separate queues can hold draws that sample a texture, the ordinary batch and the model draw.
// Both have to be sent before the pixels change, or they would show the new picture.
void G_D3D11_FlushPendingDrawing() {
    FlushPendingDraws();
    FlushPendingModelDraw();
}

// ---- Formats ----

DXGI_FORMAT G_D3D11_FormatOfImage(const GraphImage* image) {
    // The index is checked before the table lookup. Callers have to handle DXGI_FORMAT_UNKNOWN:
    // creation fails on it, and the block tests below simply find no match.
    if (image == nullptr || image->FormatIndex < 0 || image->FormatIndex >= kImageFormatCount)
        return DXGI_FORMAT_UNKNOWN;
    return static_cast<DXGI_FORMAT>(G_D3D11_GetImageFormat(image->FormatIndex));
}

// The three depth getters read parallel tables with the same index: one format for the texture,
// one for sampling it and one for the depth-stencil view. They must be called with the same
// depthIndex for one texture.
DXGI_FORMAT G_D3D11_GetDepthTextureFormat(int depthIndex) {
    return static_cast<DXGI_FORMAT>(
        D3D11DeviceFormats.depthTextureFormat[std::clamp(depthIndex, 0, 2)]);
}

DXGI_FORMAT G_D3D11_GetDepthViewFormat(int depthIndex) {
    return static_cast<DXGI_FORMAT>(
        D3D11DeviceFormats.depthViewFormat[std::clamp(depthIndex, 0, 2)]);
}

DXGI_FORMAT G_D3D11_GetDepthStencilViewFormat(int depthIndex) {
    return static_cast<DXGI_FORMAT>(
        D3D11DeviceFormats.depthStencilViewFormat[std::clamp(depthIndex, 0, 2)]);
}

// Tells whether blocks of a source can be written byte for byte. Kinds 2 and 4 fall to the default
// and give 0, and so does a right kind in the wrong texture, such as kind 5 into BC1.
int G_D3D11_TakesBlocksUnchanged(DXGI_FORMAT format, int blockKind) {
    switch (blockKind) {
        case 1:
            return format == DXGI_FORMAT_BC1_UNORM;
        case 3:
            return format == DXGI_FORMAT_BC2_UNORM;
        case 5:
            return format == DXGI_FORMAT_BC3_UNORM;
        case 6:
            return format == DXGI_FORMAT_BC7_UNORM;
        case 7:
            return format == DXGI_FORMAT_BC7_UNORM_SRGB;
        default:
            return 0;
    }
}

// Zero means that the format is not one of the block formats handled here.
// G_D3D11_TransferImageToTexture uses that to tell a block texture from a format it has no pixel
// layout for.
int G_D3D11_BlockBytesOfFormat(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_BC1_UNORM:
            return 8;
        case DXGI_FORMAT_BC2_UNORM:
        case DXGI_FORMAT_BC3_UNORM:
        case DXGI_FORMAT_BC7_UNORM:
        case DXGI_FORMAT_BC7_UNORM_SRGB:
            return 16;
        default:
            return 0;
    }
}

// ---- Pixel arithmetic ----

D3D11UploadLayout G_D3D11_ComputeUploadLayout(const RECT& dest, int textureWidth, int textureHeight,
                                              int usedWidth, int usedHeight, int bytesPerPixel) {
    D3D11UploadLayout l{};
    // One more column or row is wanted when the texture is larger than the used part and the
    // rectangle reaches that part's edge. The extra texels repeat the edge, so filtering there
    // does not blend in unrelated texels.
    l.ExtraColumn = usedWidth < textureWidth && dest.right == usedWidth ? 1 : 0;
    l.ExtraRow = usedHeight < textureHeight && dest.bottom == usedHeight ? 1 : 0;
    // The memory is sized for the whole used part, however small dest is. With 100 x 60 used of a
    // 128 x 64 texture, 4 bytes a pixel and dest reaching both edges, a row is 101 * 4 = 404 bytes
    // and the buffer 61 * 404 = 24644.
    l.RowPitch = std::int64_t{usedWidth + l.ExtraColumn} * bytesPerPixel;
    l.BufferBytes = std::int64_t{usedHeight + l.ExtraRow} * l.RowPitch;
    return l;
}

void G_D3D11_FillUploadExtension(void* pixels, std::int64_t pitch, int bytesPerPixel, int width,
                                 int height, int extraColumn, int extraRow) {
    // Without this test a width or height of 0 would copy from before the start of the memory.
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return;
    auto* base = static_cast<std::uint8_t*>(pixels);
    // Every pixel size repeats its edge: a float texture left with stale staging bytes there would
    // show them at its filtered edge.
    if (extraColumn) {
        // Copies the last pixel of each row one place to the right. At width 100 and 4 bytes a
        // pixel, bytes 396 to 399 go to 400 to 403, so the pitch must have room for width + 1
        // pixels.
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = base + y * pitch;
            std::memcpy(row + std::int64_t{width} * bytesPerPixel,
                        row + std::int64_t{width - 1} * bytesPerPixel,
                        static_cast<std::size_t>(bytesPerPixel));
        }
    }
    if (extraRow) {
        // The column is filled first and counted here, so the copied row also carries the corner
        // texel at the bottom right.
        const int columns = width + (extraColumn ? 1 : 0);
        std::memcpy(base + height * pitch, base + (height - 1) * pitch,
                    static_cast<std::size_t>(columns) * bytesPerPixel);
    }
}

D3D11_BOX G_D3D11_MipLevelBox(const RECT& level0, int level) {
    D3D11_BOX box{};
    // Shifting can shrink a narrow rectangle to nothing, so at least one texel is kept. For left 5
    // and right 6, level 2 gives 1 and 1, and right is raised to 2. That may lie past the level's
    // edge, which LevelBox cuts off.
    box.left = static_cast<UINT>(level0.left >> level);
    box.top = static_cast<UINT>(level0.top >> level);
    box.right = std::max(static_cast<UINT>(level0.right >> level), box.left + 1);
    box.bottom = std::max(static_cast<UINT>(level0.bottom >> level), box.top + 1);
    box.front = 0;
    box.back = 1;
    return box;
}

// ---- The transfer buffer ----

int Graphics_D3D11_Texture_SetupCommonBuffer(std::size_t bytes) {
    D3D11TextureStateData& s = D3D11TextureState;
    // The buffer only grows: a smaller request reuses it with whatever bytes the last upload left
    // there.
    if (s.TransferBuffer != nullptr && s.TransferBufferBytes >= bytes) return 0;
    // The old block goes first, so both are not held at once. Its contents are lost, which is fine
    // because an upload writes its pixels after taking the buffer.
    FreeTrackedMemory(s.TransferBuffer);
    s.TransferBuffer = AllocateTrackedMemory(bytes, __FILE__, __LINE__);
    if (s.TransferBuffer == nullptr) {
        // Pointer and size change together. With the size left at its old value, the state would
        // describe a buffer that is no longer there.
        s.TransferBufferBytes = 0;
        WriteLogTextUtf16(kTransferMemoryLine);
        return -1;
    }
    s.TransferBufferBytes = bytes;
    return 0;
}

// Leaves the state as at program start, so the next main-thread upload allocates a new buffer. No
// upload may still be using the old one.
int G_D3D11_ReleaseTransferBuffer() {
    D3D11TextureStateData& s = D3D11TextureState;
    FreeTrackedMemory(s.TransferBuffer);
    s.TransferBuffer = nullptr;
    s.TransferBufferBytes = 0;
    return 0;
}

// ---- Image textures ----

int G_D3D11_CreateImageTextures(GraphImage* image, void* loadContext) {
    // Can be called again for the same image: colour textures and views are made where the slot is
    // still null, while the depth buffer has its own rule below. On failure what was already made
    // stays in the pieces until G_D3D11_ReleaseImageTextures.
    if (!G_D3D11_DeviceExists()) return -1;
    // An image that does not live on the device needs no textures, so this counts as success.
    if (image == nullptr || !image->Format.DeviceImage) return 0;
    // A load context marks a call from a load thread. The flag is handed to the device calls and
    // also decides below whether an existing depth buffer is replaced.
    const int loader = loadContext != nullptr ? 1 : 0;
    const DXGI_FORMAT format = G_D3D11_FormatOfImage(image);
    if (format == DXGI_FORMAT_UNKNOWN) {
        WriteLogTextUtf16(
            u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    // Direct3D 11 has no managed pool: the request is answered here.
    image->Format.Managed = 0;
    const bool cube = image->Format.CubeMap != 0;
    const bool drawable = image->Format.Drawable != 0;
    UINT samples = 1, quality = 0;
    // Cube maps are kept at one sample, whatever the image asks for.
    if (image->Format.MultisampleCount != 0 && !cube) {
        samples = image->Format.MultisampleCount;
        quality = image->Format.MultisampleQuality;
        // Samples and quality are passed by pointer and may come back changed. The code below
        // therefore goes by samples, not by the count the image asked for.
        G_D3D11_AdjustMultiSampleSettings(format, &samples, &quality, 0, loader);
    }
    const int mips = MipCount(image);
    const int faces = FaceCount(image);
    const int depthIndex = DepthIndex(image);
    for (int i = 0; i < image->PieceCount; ++i) {
        GraphTexturePiece& piece = image->Pieces[i];
        D3D11TextureData* t = DataOf(piece);
        if (t == nullptr) continue;
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(piece.TextureWidth);
        desc.Height = static_cast<UINT>(piece.TextureHeight);
        desc.MipLevels = static_cast<UINT>(mips);
        desc.ArraySize = static_cast<UINT>(faces);
        desc.Format = format;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | (drawable ? D3D11_BIND_RENDER_TARGET : 0);
        desc.CPUAccessFlags = 0;
        desc.MiscFlags = cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
        // A multisampled piece has two textures: drawing goes to this one, while shaders sample
        // the plain one made next. Uploads write the plain one and copy the result over here.
        if (samples > 1 && t->MultisampleTexture == nullptr) {
            desc.SampleDesc.Count = samples;
            desc.SampleDesc.Quality = quality;
            if (G_D3D11_CreateTexture2D(&desc, nullptr, &t->MultisampleTexture, loader) != S_OK) {
                t->MultisampleTexture = nullptr;
                WriteLogTextUtf16(u"マルチサンプルテクスチャの作成に失敗しました\n");
                return -1;
            }
        }
        if (t->Texture == nullptr) {
            // The description is reused, so the sample settings of the multisample texture have to
            // be put back to one sample here.
            desc.SampleDesc.Count = 1;
            desc.SampleDesc.Quality = 0;
            if (G_D3D11_CreateTexture2D(&desc, nullptr, &t->Texture, loader) != S_OK) {
                t->Texture = nullptr;
                WriteLogTextUtf16(u"テクスチャの作成に失敗しました\n");
                return -1;
            }
        }
        if (drawable) {
            if (t->RenderTargetViews == nullptr) {
                // Zeroed memory matters: the loops below and the release code take a null entry as
                // a view not made yet. If creation stops halfway, the entries after that point
                // stay null.
                t->RenderTargetViews =
                    static_cast<ID3D11RenderTargetView**>(AllocateTrackedMemoryZeroed(
                        sizeof(ID3D11RenderTargetView*) * static_cast<std::size_t>(faces * mips),
                        __FILE__, __LINE__));
                if (t->RenderTargetViews == nullptr) {
                    WriteLogTextUtf16(
                        u"テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確"
                        u"保に"
                        u"失敗しました\n");
                    return -1;
                }
                t->RenderTargetViewCount = faces * mips;
            }
            // Views draw into the multisample texture when there is one, so the plain texture does
            // not receive drawing directly.
            ID3D11Texture2D* target =
                t->MultisampleTexture != nullptr ? t->MultisampleTexture : t->Texture;
            for (int face = 0; face < faces; ++face) {
                for (int mip = 0; mip < mips; ++mip) {
                    // Views are stored face by face with the levels inside. In a cube map with 5
                    // levels, face 2 level 1 is entry 2 * 5 + 1 = 11.
                    ID3D11RenderTargetView*& view = t->RenderTargetViews[face * mips + mip];
                    if (view != nullptr) continue;
                    D3D11_RENDER_TARGET_VIEW_DESC rtv{};
                    rtv.Format = format;
                    if (cube) {
                        // A cube map is an array of six slices to Direct3D. A view of one slice
                        // lets a single face be drawn to.
                        rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                        rtv.Texture2DArray.MipSlice = static_cast<UINT>(mip);
                        rtv.Texture2DArray.FirstArraySlice = static_cast<UINT>(face);
                        rtv.Texture2DArray.ArraySize = 1;
                    } else if (t->MultisampleTexture != nullptr) {
                        // Multisample views have no mip slice to set, so nothing else is filled
                        // in.
                        rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
                    } else {
                        rtv.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
                        rtv.Texture2D.MipSlice = static_cast<UINT>(mip);
                    }
                    if (G_D3D11_CreateRenderTargetView(target, &rtv, &view, loader) != S_OK) {
                        view = nullptr;
                        WriteLogFormatUtf16(
                            u"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  "
                            u"SizeX:%d  SizeY:%d \n",
                            static_cast<int>(format), piece.TextureWidth, piece.TextureHeight);
                        return -1;
                    }
                }
            }
            // A multisampled target gets a depth buffer even when the image did not ask for one.
            // Direct3D wants the same sample count on colour and depth, so another depth buffer
            // with one sample could not be bound with it.
            const bool needDepth = image->DepthBuffer != 0 || samples > 1;
            // The depth buffer is made anew each time on the main thread (its size and samples
            // follow the image); a load thread only makes it for a new image.
            const bool remake = !loader || t->DepthTexture == nullptr;
            // The old views and texture are dropped even when no depth is needed any more, so a
            // main-thread call can also take the depth buffer away.
            if (remake) {
                for (int k = 0; k < t->DepthStencilViewCount && t->DepthStencilViews != nullptr;
                     ++k)
                    ReleaseInto(t->DepthStencilViews[k], G_D3D11_ReleaseDepthStencilView);
                FreeTrackedMemory(t->DepthStencilViews);
                t->DepthStencilViews = nullptr;
                t->DepthStencilViewCount = 0;
                if (t->DepthView != nullptr) G_D3D11_ReleaseTextureView(t->DepthView);
                t->DepthView = nullptr;
                ReleaseInto(t->DepthTexture, G_D3D11_ReleaseTexture2D);
            }
            if (needDepth && remake) {
                const DXGI_FORMAT depthFormat = G_D3D11_GetDepthTextureFormat(depthIndex);
                D3D11_TEXTURE2D_DESC dd{};
                dd.Width = desc.Width;
                dd.Height = desc.Height;
                dd.MipLevels = static_cast<UINT>(mips);
                dd.ArraySize = 1;
                dd.Format = depthFormat;
                dd.SampleDesc.Count = samples;
                dd.SampleDesc.Quality = quality;
                dd.Usage = D3D11_USAGE_DEFAULT;
                // Depth is bound for shaders too, so that it can be sampled. D16_UNORM is left
                // out, and for the same reason no DepthView is made for it further down.
                dd.BindFlags =
                    D3D11_BIND_DEPTH_STENCIL |
                    (depthFormat != DXGI_FORMAT_D16_UNORM ? D3D11_BIND_SHADER_RESOURCE : 0);
                HRESULT hr = G_D3D11_CreateTexture2D(&dd, nullptr, &t->DepthTexture, loader);
                // Some devices refuse depth that is also bound for shaders, so a second try asks
                // for depth alone. Drawing with depth still works then; the flag test avoids
                // repeating the very same request.
                if (hr != S_OK && dd.BindFlags != D3D11_BIND_DEPTH_STENCIL) {
                    dd.BindFlags = D3D11_BIND_DEPTH_STENCIL;
                    hr = G_D3D11_CreateTexture2D(&dd, nullptr, &t->DepthTexture, loader);
                }
                if (hr != S_OK) {
                    t->DepthTexture = nullptr;
                    WriteLogTextUtf16(
                        u"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
                    return -1;
                }
                t->DepthStencilViews =
                    static_cast<ID3D11DepthStencilView**>(AllocateTrackedMemoryZeroed(
                        sizeof(ID3D11DepthStencilView*) * static_cast<std::size_t>(mips), __FILE__,
                        __LINE__));
                if (t->DepthStencilViews == nullptr) {
                    WriteLogTextUtf16(
                        u"深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保"
                        u"に"
                        u"失敗しました\n");
                    return -1;
                }
                // The count is set as soon as the zeroed array exists, so views made before a
                // later failure are still found and released.
                t->DepthStencilViewCount = mips;
                for (int mip = 0; mip < mips; ++mip) {
                    D3D11_DEPTH_STENCIL_VIEW_DESC dsv{};
                    // The texture format and the view format come from different tables, because a
                    // depth texture that shaders also read is usually created typeless and typed
                    // by its views.
                    dsv.Format = G_D3D11_GetDepthStencilViewFormat(depthIndex);
                    if (samples > 1) {
                        dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
                    } else {
                        dsv.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
                        dsv.Texture2D.MipSlice = static_cast<UINT>(mip);
                    }
                    if (G_D3D11_CreateDepthStencilView(
                            t->DepthTexture, &dsv, &t->DepthStencilViews[mip], loader) != S_OK) {
                        t->DepthStencilViews[mip] = nullptr;
                        WriteLogTextUtf16(
                            u"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
                        return -1;
                    }
                }
            }
        }
        // The shader view is made over the plain texture even when a multisample one exists, since
        // ordinary texture sampling cannot read a multisample texture.
        if (t->View == nullptr) {
            D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
            srv.Format = format;
            if (cube) {
                srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
                srv.TextureCube.MostDetailedMip = 0;
                srv.TextureCube.MipLevels = static_cast<UINT>(mips);
            } else {
                srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
                srv.Texture2D.MostDetailedMip = 0;
                srv.Texture2D.MipLevels = static_cast<UINT>(mips);
            }
            if (G_D3D11_CreateShaderResourceView(t->Texture, &srv, &t->View, loader) != S_OK) {
                t->View = nullptr;
                WriteLogFormatUtf16(
                    u"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  "
                    u"SizeX:%d  "
                    u"SizeY:%d \n",
                    static_cast<int>(format), piece.TextureWidth, piece.TextureHeight);
                return -1;
            }
        }
        if (t->DepthTexture != nullptr && t->DepthView == nullptr &&
            G_D3D11_GetDepthTextureFormat(depthIndex) != DXGI_FORMAT_D16_UNORM) {
            D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
            srv.Format = G_D3D11_GetDepthViewFormat(depthIndex);
            srv.ViewDimension =
                samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
            srv.Texture2D.MostDetailedMip = 0;
            srv.Texture2D.MipLevels = static_cast<UINT>(mips);
            // A depth texture made without the shader-resource binding has no view: drawing that
            // samples depth then goes without.
            if (G_D3D11_CreateShaderResourceView(t->DepthTexture, &srv, &t->DepthView, loader) !=
                S_OK)
                t->DepthView = nullptr;
        }
        // Runs on every call for a drawable image, also when no object was new, so calling again
        // wipes what was drawn. Colour becomes transparent black and depth 1.0, the far end.
        if (drawable) {
            const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int k = 0; k < t->RenderTargetViewCount; ++k) {
                if (t->RenderTargetViews[k] != nullptr)
                    G_D3D11_ClearRenderTargetView(t->RenderTargetViews[k], clear, loader);
            }
            for (int k = 0; k < t->DepthStencilViewCount; ++k) {
                if (t->DepthStencilViews[k] != nullptr)
                    G_D3D11_ClearDepthStencilView(t->DepthStencilViews[k], D3D11_CLEAR_DEPTH, 1.0f,
                                                  0, loader);
            }
        }
    }
    return 0;
}

// Empties the pieces but keeps the piece array and its records. Pointers and counts are reset, so
// a second call finds nothing to do and G_D3D11_CreateImageTextures can fill the same pieces
// again.
int G_D3D11_ReleaseImageTextures(GraphImage* image) {
    if (image == nullptr || !image->Format.DeviceImage || image->Pieces == nullptr) return 0;
    for (int i = 0; i < image->PieceCount; ++i) {
        D3D11TextureData* t = DataOf(image->Pieces[i]);
        if (t == nullptr) continue;
        // The pointer test guards against a count without an array. Each view is released before
        // the array that stores its address is freed.
        for (int k = 0; k < t->RenderTargetViewCount && t->RenderTargetViews != nullptr; ++k)
            ReleaseInto(t->RenderTargetViews[k], G_D3D11_ReleaseRenderTargetView);
        FreeTrackedMemory(t->RenderTargetViews);
        t->RenderTargetViews = nullptr;
        t->RenderTargetViewCount = 0;
        for (int k = 0; k < t->DepthStencilViewCount && t->DepthStencilViews != nullptr; ++k)
            ReleaseInto(t->DepthStencilViews[k], G_D3D11_ReleaseDepthStencilView);
        FreeTrackedMemory(t->DepthStencilViews);
        t->DepthStencilViews = nullptr;
        t->DepthStencilViewCount = 0;
        // Shader views take the route through G_D3D11_ReleaseTextureView, because they may still
        // be bound to a shader slot. Render target and depth-stencil views are released directly.
        if (t->View != nullptr) G_D3D11_ReleaseTextureView(t->View);
        t->View = nullptr;
        if (t->DepthView != nullptr) G_D3D11_ReleaseTextureView(t->DepthView);
        t->DepthView = nullptr;
        ReleaseInto(t->DepthTexture, G_D3D11_ReleaseTexture2D);
        ReleaseInto(t->MultisampleTexture, G_D3D11_ReleaseTexture2D);
        ReleaseInto(t->Texture, G_D3D11_ReleaseTexture2D);
    }
    return 0;
}

int G_D3D11_ReleaseTextureView(ID3D11ShaderResourceView* view) {
    if (view == nullptr) return 0;
    // A view still bound to a pixel-shader slot would be drawn with after its graph is gone.
    if (D3D11TextureLinks.unbindPixelView != nullptr) D3D11TextureLinks.unbindPixelView(view);
    G_D3D11_ReleaseShaderResourceView(view);
    return 0;
}

int G_D3D11_CheckTransferConversion(GraphImage* image, int sourceType, int* needsConversion,
                                    int alphaSourceType, int* alphaNeedsConversion) {
    // Gives 1 when blocks must be unpacked before the upload and 0 when they can go in as they
    // are. Plain pixels give 0 too, since the upload converts those itself.
    auto needs = [&](int type) {
        if (!IsBlockKind(type)) return 0;
        // DXT2 and DXT4 (premultiplied) have no Direct3D 11 format.
        if (type == 2 || type == 4) return 1;
        if (image == nullptr || !image->Format.DeviceImage) return 1;
        // DXT5 blocks, kind 5, give 0 for a BC3 graph but 1 for a BC1 graph or for one with plain
        // pixels.
        return G_D3D11_TakesBlocksUnchanged(G_D3D11_FormatOfImage(image), type) ? 0 : 1;
    };
    // Either output may be null when the caller does not want it. A negative alphaSourceType means
    // no alpha image, so its answer is 0.
    if (needsConversion != nullptr) *needsConversion = needs(sourceType);
    if (alphaNeedsConversion != nullptr)
        *alphaNeedsConversion = alphaSourceType < 0 ? 0 : needs(alphaSourceType);
    return 0;
}

namespace {

// A rectangle of the source that lies inside its image and has the destination's size, and a
// destination inside the texture: the conversions below do not clip.
bool RectsFit(const UploadTarget& u, const RECT& src, const RECT& dest, const BASEIMAGE* color) {
    const int width = src.right - src.left, height = src.bottom - src.top;
    // Blocks may reach past the image to the end of their last 4 x 4 block: an image 10 wide has
    // blocks up to (10 + 3) & ~3 = 12. Plain pixels must end at 10, because nothing is stored
    // after them.
    return width > 0 && height > 0 && src.left >= 0 && src.top >= 0 &&
           src.right <= ((color->Width + 3) & ~3) && src.bottom <= ((color->Height + 3) & ~3) &&
           (IsBlockKind(color->Format.FormatKind) ||
            (src.right <= color->Width && src.bottom <= color->Height)) &&
           dest.left >= 0 && dest.top >= 0 && dest.right - dest.left == width &&
           dest.bottom - dest.top == height && dest.right <= u.Width && dest.bottom <= u.Height;
}

// One texture piece without mip levels: the clipped rectangle converted into staging memory (or,
// for blocks covering the whole texture, taken as they are) and written with UpdateSubresource.
int UploadWithoutMips(const UploadTarget& u, const RECT& sourceRect, const RECT& dest,
                      const UploadSource& s, int loader) {
    // Plain pixels stay inside the part the staging layout covers; blocks cover whole blocks.
    if (!RectsFit(u, sourceRect, dest, s.Color) ||
        (!IsBlockKind(s.Color->Format.FormatKind) &&
         (dest.right > u.UsedWidth || dest.bottom > u.UsedHeight)))
        return -1;
    // For a block texture the format is an empty one, so bpp may be 0. That does no harm, as
    // blocks use neither the staging memory nor the layout.
    const int bpp = s.Options.Format->BytesPerPixel;
    const bool block = IsBlockKind(s.Color->Format.FormatKind);
    // Blocks are written with a null box, which covers the full subresource, so they are accepted
    // when dest is the whole texture and refused otherwise.
    const bool wholeTexture =
        dest.left == 0 && dest.top == 0 && dest.right == u.Width && dest.bottom == u.Height;
    const D3D11UploadLayout layout =
        G_D3D11_ComputeUploadLayout(dest, u.Width, u.Height, u.UsedWidth, u.UsedHeight, bpp);
    Staging staging;
    // Blocks are read straight from the source image and need no staging memory.
    if (!block) {
        if (TakeStaging(
                &staging, layout.BufferBytes, loader,
                u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_"
                u"BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n") != 0)
            return -1;
    }
    const int width = sourceRect.right - sourceRect.left;
    const int height = sourceRect.bottom - sourceRect.top;
    for (int face = 0; face < u.Faces; ++face) {
        const BASEIMAGE view = LevelView(s.Color, face, 0);
        if (block) {
            if (!wholeTexture || !G_D3D11_TakesBlocksUnchanged(u.Format, view.Format.FormatKind)) {
                // A refused block image is logged, the texture stays unchanged and the function
                // still returns 0. The caller cannot tell this from a finished upload.
                WriteLogTextUtf16(kDxtPlainLine);
                continue;
            }
            // The first level of a face lies at face * MipLevels, since the levels of one face are
            // numbered before the next face starts.
            UploadBlocks(u, face * u.MipLevels, view, sourceRect, nullptr, loader);
            continue;
        }
        const BASEIMAGE alphaView = s.Alpha != nullptr ? LevelView(s.Alpha, face, 0) : BASEIMAGE{};
        // The same staging bytes are filled again for the next face, which relies on the update
        // having taken them by the time it returns.
        if (ConvertInto(staging.Bytes, layout.RowPitch, s.Options, view,
                        s.Alpha != nullptr ? &alphaView : nullptr, sourceRect) < 0)
            return -1;
        G_D3D11_FillUploadExtension(staging.Bytes, layout.RowPitch, bpp, width, height,
                                    layout.ExtraColumn, layout.ExtraRow);
        D3D11_BOX box{};
        box.left = static_cast<UINT>(dest.left);
        box.top = static_cast<UINT>(dest.top);
        // The box grows by the repeated column and row, so it matches what
        // G_D3D11_FillUploadExtension has just written. The layout adds them only where the
        // texture has room beyond the used part.
        box.right = static_cast<UINT>(dest.left + width + layout.ExtraColumn);
        box.bottom = static_cast<UINT>(dest.top + height + layout.ExtraRow);
        box.front = 0;
        box.back = 1;
        G_D3D11_UpdateSubresource(u.Texture, static_cast<UINT>(face * u.MipLevels), &box,
                                  staging.Bytes, static_cast<UINT>(layout.RowPitch), 0, loader);
    }
    return 0;
}

// The box of mip level k, kept inside that level of the texture. False when nothing is left.
bool LevelBox(const UploadTarget& u, const RECT& dest, int level, D3D11_BOX* box) {
    *box = G_D3D11_MipLevelBox(dest, level);
    // Cuts off what G_D3D11_MipLevelBox may have raised past the edge. With a texture 5 wide and
    // dest 4 to 5, level 2 is 1 texel wide; the box starts at 1 and ends at 2, is cut to 1, and
    // the level is skipped.
    const UINT w = static_cast<UINT>(std::max(1, u.Width >> level));
    const UINT h = static_cast<UINT>(std::max(1, u.Height >> level));
    box->right = std::min(box->right, w);
    box->bottom = std::min(box->bottom, h);
    return box->left < box->right && box->top < box->bottom;
}

int UploadWithMips(const UploadTarget& u, const RECT& sourceRect, const RECT& dest,
                   const UploadSource& s, int loader) {
    // There are two ways from here. An image that brings all the levels for the whole texture has
    // them written one by one; otherwise level 0 is converted and the smaller levels are computed
    // from it.
    if (!RectsFit(u, sourceRect, dest, s.Color)) return -1;
    const int m = u.MipLevels;
    const BASEIMAGE* color = s.Color;
    const bool block = IsBlockKind(color->Format.FormatKind);
    const bool wholeTexture =
        dest.left == 0 && dest.top == 0 && dest.right == u.Width && dest.bottom == u.Height;
    const int sourceLevels = color->MipCount >= 2 ? color->MipCount : 1;
    const bool sameSize = sourceRect.right - sourceRect.left == dest.right - dest.left &&
                          sourceRect.bottom - sourceRect.top == dest.bottom - dest.top;
    const bool alphaImage = s.Alpha != nullptr && s.Alpha->Pixels != nullptr;
    // An image with more levels than the texture also qualifies, and its surplus levels are not
    // read. One with fewer has its level 0 used and the others made anew.
    if (wholeTexture && sourceLevels >= m && sameSize) {
        // The image brings every level: blocks of the texture's kind and pixels already in the
        // texture's layout go in as they are; other pixels are converted level by level.
        if (block && !G_D3D11_TakesBlocksUnchanged(u.Format, color->Format.FormatKind)) {
            WriteLogTextUtf16(kDxtPlainLine);
            return 0;
        }
        // Bytes go in untouched when nothing has to change: same layout, no alpha image, no colour
        // key and no alpha from red. Any one of these forces a conversion of each level.
        const bool straight =
            block || (SameLayout(color->Format, *s.Options.Format) && !alphaImage &&
                      !s.Options.KeyToAlpha && !s.Options.AlphaFromRed);
        Staging staging;
        if (!straight) {
            // Sized for level 0, the largest, so the same memory serves all the smaller levels and
            // all the faces.
            const std::int64_t bytes =
                std::int64_t{u.Width} * u.Height * s.Options.Format->BytesPerPixel;
            if (TakeStaging(
                    &staging, bytes, loader,
                    u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました"
                    u"\n") != 0)
                return -1;
        }
        for (int face = 0; face < u.Faces; ++face) {
            for (int level = 0; level < m; ++level) {
                const BASEIMAGE view = LevelView(color, face, level);
                const int subresource = face * m + level;
                D3D11_BOX box{};
                if (!LevelBox(u, dest, level, &box)) continue;
                // The piece's part of the level starts at the source rectangle's corner, shifted
                // to the level.
                const RECT at{sourceRect.left >> level, sourceRect.top >> level, 0, 0};
                if (block) {
                    // The whole level, in whole blocks (a level of 2 x 2 texels takes one).
                    UploadBlocks(u, subresource, view, at, nullptr, loader);
                    continue;
                }
                if (straight) {
                    const auto* first = static_cast<const std::uint8_t*>(view.Pixels) +
                                        std::int64_t{at.top} * view.Pitch +
                                        std::int64_t{at.left} * view.Format.BytesPerPixel;
                    // Here the pitch is that of the source image, so the rows of a narrower
                    // rectangle are stepped over in place without a copy.
                    G_D3D11_UpdateSubresource(u.Texture, static_cast<UINT>(subresource), &box,
                                              first, static_cast<UINT>(view.Pitch), 0, loader);
                    continue;
                }
                const BASEIMAGE alphaView =
                    alphaImage ? LevelView(s.Alpha, face, level) : BASEIMAGE{};
                // The size comes from the clipped box, so source and destination stay equal after
                // the shifts have rounded the edges.
                const RECT r{at.left, at.top, at.left + static_cast<LONG>(box.right - box.left),
                             at.top + static_cast<LONG>(box.bottom - box.top)};
                // Rounding can push the rectangle past a small level, and reading there would
                // leave the level's pixels. In an image 5 wide, a source from 4 to 5 starts at 2
                // on level 1 and ends at 3, but that level is 2 wide, so it is skipped.
                if (r.right > view.Width || r.bottom > view.Height) continue;
                const std::int64_t pitch =
                    std::int64_t{r.right - r.left} * s.Options.Format->BytesPerPixel;
                if (ConvertInto(
                        staging.Bytes, pitch, s.Options, view,
                        alphaImage && alphaView.Width >= r.right && alphaView.Height >= r.bottom
                            ? &alphaView
                            : nullptr,
                        r) < 0)
                    return -1;
                G_D3D11_UpdateSubresource(u.Texture, static_cast<UINT>(subresource), &box,
                                          staging.Bytes, static_cast<UINT>(pitch), 0, loader);
            }
        }
        return 0;
    }
    if (block) {
        WriteLogTextUtf16(kDxtPlainLine);
        return 0;
    }
    // The levels are made here: level 0 converted, each next one the 2 x 2 average of the one
    // before, in two buffers of the rectangle's size rounded up to powers of two.
    const int bpp = s.Options.Format->BytesPerPixel;
    // Powers of two keep every halving exact down to 1. A 100 x 60 rectangle gives 128 x 64; at 4
    // bytes a pixel the pitch is 512, one buffer 32768 bytes and both 65536. The limit of 1 << 30
    // keeps the shift from overflowing.
    int W = 1, H = 1;
    while (W < dest.right - dest.left && W < (1 << 30)) W <<= 1;
    while (H < dest.bottom - dest.top && H < (1 << 30)) H <<= 1;
    const std::int64_t pitch = std::int64_t{W} * bpp;
    const std::int64_t bufferBytes = pitch * H;
    Staging staging;
    if (TakeStaging(
            &staging, bufferBytes * 2, loader,
            u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n") != 0)
        return -1;
    for (int face = 0; face < u.Faces; ++face) {
        // The pointers are set anew for each face, because the swaps below may leave them
        // exchanged.
        std::uint8_t* current = staging.Bytes;
        std::uint8_t* next = staging.Bytes + bufferBytes;
        const BASEIMAGE view = LevelView(color, face, 0);
        const BASEIMAGE alphaView = alphaImage ? LevelView(s.Alpha, face, 0) : BASEIMAGE{};
        // Rows the conversion leaves short of the power-of-two size read as black, not as what
        // the buffer held before.
        std::memset(current, 0, static_cast<std::size_t>(bufferBytes));
        if (ConvertInto(current, pitch, s.Options, view, alphaImage ? &alphaView : nullptr,
                        sourceRect) < 0)
            return -1;
        int w = W, h = H;
        for (int level = 0; level < m; ++level) {
            if (level > 0) {
                // The pitch stays that of level 0 for all the levels, so smaller ones lie in the
                // left part of the rows. Source and target are different buffers, so no texel is
                // overwritten before it has been averaged.
                if (DownsampleHalfRect(s.Options.Format, next, static_cast<int>(pitch), current,
                                       static_cast<int>(pitch), 0, 0, 0, 0, w, h) != 0)
                    return -1;
                // After the swap, current holds the level about to be written, and w and h are its
                // size. They stop at 1, so 4 x 1 goes on as 2 x 1 and 1 x 1.
                std::swap(current, next);
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
            }
            D3D11_BOX box{};
            // Skipping the write does not break the chain: the averaging above has already run, so
            // the next level still has its source.
            if (!LevelBox(u, dest, level, &box)) continue;
            // Keeps the box within the texels this level really has in the buffer; a wider box
            // would read beyond them.
            box.right = std::min(box.right, box.left + static_cast<UINT>(w));
            box.bottom = std::min(box.bottom, box.top + static_cast<UINT>(h));
            G_D3D11_UpdateSubresource(u.Texture, static_cast<UINT>(face * m + level), &box, current,
                                      static_cast<UINT>(pitch), 0, loader);
        }
    }
    return 0;
}

}  // namespace

namespace {

// What every upload of one piece shares; destFormat null for a block texture.
bool MakeUpload(const GraphImage* image, ID3D11Texture2D* texture, int textureWidth,
                int textureHeight, int usedWidth, int usedHeight, const BASEIMAGE* color,
                const BASEIMAGE* alpha, const COLORFORMAT* destFormat, int conversionOption,
                int transparency, UploadTarget* u, UploadSource* s) {
    // Static, because the options keep a pointer to it after this function has returned. Its
    // fields are zero, so no alpha mask is found and no colour key is applied to a block texture.
    static const COLORFORMAT kNoFormat{};
    if (image == nullptr || texture == nullptr || color == nullptr || color->Pixels == nullptr)
        return false;
    const COLORFORMAT* f = destFormat != nullptr ? destFormat : &kNoFormat;
    const bool alphaPixels = alpha != nullptr && alpha->Pixels != nullptr;
    *u = UploadTarget{texture,    textureWidth,     textureHeight,   usedWidth,
                      usedHeight, FaceCount(image), MipCount(image), G_D3D11_FormatOfImage(image)};
    // The transparent colour turns into alpha 0 only where there is alpha to hold it and no
    // alpha image to take it from.
    *s = UploadSource{
        color, alphaPixels ? alpha : nullptr,
        ConvertOptions{
            f, transparency && f->AlphaMask != 0 && f->ChannelCount == 0 && !alphaPixels ? 1 : 0,
            image->TransparentColor & 0xFFFFFF, conversionOption ? 1 : 0}};
    return true;
}

}  // namespace

int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
    const GraphImage* image, const RECT* sourceRect, const RECT* destRect, ID3D11Texture2D* texture,
    int textureWidth, int textureHeight, int usedWidth, int usedHeight, const BASEIMAGE* color,
    const BASEIMAGE* alpha, const COLORFORMAT* destFormat, int conversionOption, int transparency,
    int loaderThread) {
    UploadTarget u;
    UploadSource s;
    // The rectangles are tested first because they are dereferenced further down; MakeUpload tests
    // the image, the texture and the colour pixels.
    if (sourceRect == nullptr || destRect == nullptr ||
        !MakeUpload(image, texture, textureWidth, textureHeight, usedWidth, usedHeight, color,
                    alpha, destFormat, conversionOption, transparency, &u, &s))
        return -1;
    if (destFormat == nullptr && !IsBlockKind(color->Format.FormatKind)) {
        // Plain pixels have no way into a block texture: logged, and the image stays as it was.
        WriteLogTextUtf16(kDxtPlainLine);
        return 0;
    }
    return UploadWithoutMips(u, *sourceRect, *destRect, s, loaderThread);
}

int G_D3D11_TransferImageMipLevels(const GraphImage* image, const RECT* sourceRect,
                                   const RECT* destRect, ID3D11Texture2D* texture, int textureWidth,
                                   int textureHeight, const BASEIMAGE* color,
                                   const BASEIMAGE* alpha, const COLORFORMAT* destFormat,
                                   int conversionOption, int transparency, int loaderThread) {
    UploadTarget u;
    UploadSource s;
    // The full texture size is also passed as the used size: this path repeats no edge texels and
    // fills the smaller levels from the rectangle itself.
    if (sourceRect == nullptr || destRect == nullptr ||
        !MakeUpload(image, texture, textureWidth, textureHeight, textureWidth, textureHeight, color,
                    alpha, destFormat, conversionOption, transparency, &u, &s))
        return -1;
    if (destFormat == nullptr && !IsBlockKind(color->Format.FormatKind)) {
        // Plain pixels have no way into a block texture: logged, and the image stays as it was.
        WriteLogTextUtf16(kDxtPlainLine);
        return 0;
    }
    return UploadWithMips(u, *sourceRect, *destRect, s, loaderThread);
}

int G_D3D11_TransferImageToTexture(const RECT* sourceRect, int destX, int destY, HandleValue graph,
                                   const BASEIMAGE* color, const BASEIMAGE* alpha, int blendImage,
                                   int useTransparency, int wholeImage, void* loadContext) {
    if (!G_D3D11_DeviceExists()) return -1;
    const int loader = loadContext != nullptr ? 1 : 0;
    // Uploads are outside the batch: what was gathered with the old pixels is drawn first.
    if (!loader) G_D3D11_FlushPendingDrawing();
    // An empty rectangle or an image without pixels leaves nothing to copy and counts as success,
    // while a graph that cannot be found gives -1 below.
    if (sourceRect == nullptr || color == nullptr || color->Pixels == nullptr ||
        sourceRect->right <= sourceRect->left || sourceRect->bottom <= sourceRect->top)
        return 0;
    const int block = IsBlockKind(color->Format.FormatKind) ? 1 : 0;
    // On the main thread a graph still loading is finished first; a load thread never waits.
    GraphHandleRecord* r = LookUpGraphRecord(graph, loader);
    if (r == nullptr || r->Image == nullptr) return -1;
    GraphImage* image = r->Image;
    if (!image->Format.DeviceImage || image->Pieces == nullptr) return -1;
    const DXGI_FORMAT format = G_D3D11_FormatOfImage(image);
    const COLORFORMAT* textureFormat = G_D3D11_GetDxgiColorFormat(format);
    // Only block textures have no pixel format: their uploads never convert.
    if (textureFormat == nullptr && G_D3D11_BlockBytesOfFormat(format) == 0) return -1;
    const int width = sourceRect->right - sourceRect->left;
    const int height = sourceRect->bottom - sourceRect->top;
    // Uploads one clipped part to one piece, choosing the mip version by the image's own level
    // count. A piece without a texture is an error, so G_D3D11_CreateImageTextures must have
    // succeeded before.
    auto upload = [&](const GraphTexturePiece& piece, const RECT& dest, const RECT& from) {
        D3D11TextureData* t = DataOf(piece);
        if (t == nullptr || t->Texture == nullptr) return -1;
        const int result =
            image->MipLevels >= 2
                ? G_D3D11_TransferImageMipLevels(
                      image, &from, &dest, t->Texture, piece.TextureWidth, piece.TextureHeight,
                      color, alpha, textureFormat, blendImage, useTransparency, loader)
                : Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                      image, &from, &dest, t->Texture, piece.TextureWidth, piece.TextureHeight,
                      piece.UsedWidth, piece.UsedHeight, color, alpha, textureFormat, blendImage,
                      useTransparency, loader);
        // Drawing goes to the multisample texture, so without this copy the new picture would be
        // missing there. It follows a successful upload, once the plain texture has the pixels.
        if (result == 0 && t->MultisampleTexture != nullptr) {
            // The edge texels the upload repeats past the graph's own go along.
            const D3D11UploadLayout layout =
                G_D3D11_ComputeUploadLayout(dest, piece.TextureWidth, piece.TextureHeight,
                                            piece.UsedWidth, piece.UsedHeight, 1);
            const RECT written{dest.left, dest.top, dest.right + layout.ExtraColumn,
                               dest.bottom + layout.ExtraRow};
            G_D3D11_CopyIntoMultisample(t, written, loader);
        }
        return result;
    };
    // With 1 the loop runs over the texture pieces of the whole image. Any other value goes over
    // the draw pieces of this handle, which may cover just a part of an image.
    if (wholeImage == 1) {
        for (int i = 0; i < image->PieceCount; ++i) {
            RECT dest{}, from{};
            // The clip also gives the matching source part. It is told about blocks, and a nonzero
            // result means this piece is skipped while the others go on.
            if (ClipTransferToTexturePiece(&image->Pieces[i], sourceRect, width, height, destX,
                                           destY, &dest, &from, block) != 0)
                continue;
            if (upload(image->Pieces[i], dest, from) != 0) return -1;
        }
    } else {
        for (int i = 0; i < r->DrawPieceCount; ++i) {
            const GraphDrawPiece& p = r->Pieces()[i];
            if (p.Piece == nullptr) continue;
            RECT dest{}, from{};
            if (ClipTransferToDrawPiece(&p, sourceRect, width, height, destX, destY, &dest, &from,
                                        block) != 0)
                continue;
            // The first failing piece ends the transfer; pieces written before it keep their new
            // pixels.
            if (upload(*p.Piece, dest, from) != 0) return -1;
        }
    }
    return 0;
}

// ---- The brightness volume ----

int G_D3D11_CreateMaxBrightnessVolume() {
    if (!G_D3D11_DeviceExists()) return -1;
    D3D11TextureStateData& s = D3D11TextureState;
    // An existing volume is dropped first, so calling this again rebuilds it and does not leak the
    // old one.
    G_D3D11_ReleaseMaxBrightnessVolume();
    constexpr int kEdge = kMaxBrightnessVolumeEdge;
    D3D11_TEXTURE3D_DESC desc{};
    desc.Width = desc.Height = desc.Depth = kEdge;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (G_D3D11_CreateTexture3D(&desc, nullptr, &s.MaxBrightnessVolume, 0) != S_OK) {
        s.MaxBrightnessVolume = nullptr;
        WriteLogTextUtf16(
            u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しま"
            u"した\n");
        return -1;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    srv.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    srv.Texture3D.MostDetailedMip = 0;
    srv.Texture3D.MipLevels = 1;
    if (G_D3D11_CreateShaderResourceView(s.MaxBrightnessVolume, &srv, &s.MaxBrightnessView, 0) !=
        S_OK) {
        s.MaxBrightnessView = nullptr;
        WriteLogTextUtf16(
            u"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソー"
            u"ス"
            u"ビューの作成に失敗しました\n");
        // A texture without its view is of no use, so a failure from here on takes down what was
        // already made and leaves both pointers null.
        G_D3D11_ReleaseMaxBrightnessVolume();
        return -1;
    }
    // Texels are 4 bytes, so the texel at x, y, z starts at z * kSlicePitch + y * kRowPitch + x *
    // 4. The update below needs both pitches to find the rows and the slices.
    constexpr std::size_t kRowPitch = kEdge * 4, kSlicePitch = kRowPitch * kEdge;
    auto* texels =
        static_cast<std::uint8_t*>(AllocateTrackedMemory(kSlicePitch * kEdge, __FILE__, __LINE__));
    if (texels == nullptr) {
        WriteLogTextUtf16(
            u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました"
            u"\n");
        G_D3D11_ReleaseMaxBrightnessVolume();
        return -1;
    }
    for (int z = 0; z < kEdge; ++z) {
        for (int y = 0; y < kEdge; ++y) {
            std::uint8_t* p = texels + z * kSlicePitch + y * kRowPitch;
            for (int x = 0; x < kEdge; ++x, p += 4) {
                // Preset to white, so an output that the texel function leaves untouched would
                // still have a defined value.
                int r = 255, g = 255, b = 255;
                MaxBrightnessVolumeTexel(x, y, z, &r, &g, &b);
                // The colours are stored in the order b, g, r. In this format the first byte is
                // the channel a shader reads as red, so the shader has to expect blue there.
                p[0] = static_cast<std::uint8_t>(b);
                p[1] = static_cast<std::uint8_t>(g);
                p[2] = static_cast<std::uint8_t>(r);
                p[3] = 255;
            }
        }
    }
    D3D11_BOX box{0, 0, 0, kEdge, kEdge, kEdge};
    G_D3D11_UpdateSubresourceDirect(s.MaxBrightnessVolume, 0, &box, texels, kRowPitch, kSlicePitch);
    // The memory is freed right after the call, which relies on the update having taken the texels
    // before it returns.
    FreeTrackedMemory(texels);
    return 0;
}

int G_D3D11_ReleaseMaxBrightnessVolume() {
    D3D11TextureStateData& s = D3D11TextureState;
    // The view goes before the texture it looks at, and through the function that unbinds it. Both
    // pointers end up null, so this can be called when no volume exists, as the creation does.
    if (s.MaxBrightnessView != nullptr) G_D3D11_ReleaseTextureView(s.MaxBrightnessView);
    s.MaxBrightnessView = nullptr;
    ReleaseInto(s.MaxBrightnessVolume, G_D3D11_ReleaseTexture3D);
    return 0;
}

}  // namespace ZiDaz
