// Textures, surfaces and buffers of the Direct3D 9 back end.
#include "Main/Windows/DxD3D9Texture.h"

#include <algorithm>
#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxMovie.h"
#include "Main/DxUseCLibOgg.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Present.h"
#include "Main/Windows/DxD3D9SysMemCache.h"
#include "Main/Windows/DxDeviceBrightness.h"
#include "Main/Windows/DxDevicePixel.h"

namespace ZiDaz {

// Makes the Direct3D 9 objects behind graphs, shadow maps, the default depth buffer and the
// brightness volume, and moves pixels and buffer data into and out of them. Uploads go through
// G_D3D9_TransferImageToTexture, which clips the source to each texture piece and picks a route:
// converted system-memory surfaces for drawable images, a direct lock for managed textures, and
// cached system-memory copies for other textures. Read-back runs through G_D3D9_LockDrawTarget,
// whose open lock is remembered in D3D9TextureState until G_D3D9_UnlockDrawTarget. That state also
// holds the default depth buffer and the brightness volume. A multisampled graph has a second
// surface, which uploads and fills must keep in step with its texture.
D3D9TextureStateData D3D9TextureState = {nullptr, 0, 0, nullptr, nullptr, nullptr, -1};

// The code below reaches these records through untyped pointers in the front end's own records, so
// the compiler cannot check their size there. The asserts stop the build when a record outgrows
// the byte count set for it.
static_assert(sizeof(D3D9TextureData) <= kGraphBackendTextureRecordBytes);
static_assert(sizeof(D3D9VertexBufferData) <= kBackendRecordBytes);
static_assert(sizeof(D3D9IndexBufferData) <= kBackendRecordBytes);
static_assert(sizeof(D3D9ShadowMapData) <= kBackendRecordBytes);

namespace {

// Format-table rows this module reads.
constexpr int kRowDepth16 = 51;
// Valid rows are 0 to 53, so the three depth rows 51 to 53 that DepthFormat can ask for are the
// last ones.
constexpr int kTableRows = 54;

// The result is null when the piece has no back-end record; callers that loop over pieces test for
// that and skip the piece.
D3D9TextureData* DataOf(const GraphTexturePiece& piece) {
    return static_cast<D3D9TextureData*>(piece.Texture);
}

// A row outside the table gives D3DFMT_UNKNOWN instead of a read past its end, so callers need
// just one test for "no such format".
D3DFORMAT TableFormat(int row) {
    if (row < 0 || row >= kTableRows) return D3DFMT_UNKNOWN;
    return G_D3D9_GetTableFormat(row);
}

D3DMULTISAMPLE_TYPE ScreenMultisampleType() {
    D3DMULTISAMPLE_TYPE type = D3DMULTISAMPLE_NONE;
    DWORD quality = 0;
    G_D3D9_GetScreenMultisample(&type, &quality);
    return type;
}

DWORD ScreenMultisampleQuality() {
    D3DMULTISAMPLE_TYPE type = D3DMULTISAMPLE_NONE;
    DWORD quality = 0;
    G_D3D9_GetScreenMultisample(&type, &quality);
    return quality;
}

// Selectors outside 0 to 2 are clamped, not refused: 0 gives row 51, 2 gives row 53, and 7 gives
// row 53 as well.
D3DFORMAT DepthFormat(int selector) {
    return TableFormat(kRowDepth16 + std::clamp(selector, 0, 2));
}

int FaceCount(const GraphImage* image) {
    return image->Format.CubeMap ? 6 : 1;
}

// Zero levels count as one. Direct3D reads a level count of 0 at creation as a request for the
// full mip chain, so 0 must not reach the create calls.
int MipCount(const GraphImage* image) {
    return image->MipLevels > 0 ? image->MipLevels : 1;
}

// Releases through the queueable call, which is told whether a loader thread asks, and clears the
// caller's pointer. A second call on the same pointer does nothing, so clean-up code may run over
// slots that were never filled.
template <class T>
void ReleaseQueued(T*& object, int loader) {
    if (object != nullptr) G_D3D9_ReleaseResourceQueueable(object, loader);
    object = nullptr;
}

// Flushes pending draws and closes the scene before a surface is touched outside drawing.
void FlushAndCloseScene() {
    // The order matters: Direct3D 9 takes draws inside a scene, so the ones still pending are sent
    // before the scene is closed. They then also see the surface as it was before the access that
    // follows.
    FlushPendingDraws();
    G_D3D9_CloseScene();
}

// ---- Locks of one level of a texture ----

struct TextureTarget {
    // A borrowed pair of pointers, with no reference taken. Cube decides: when it is set the
    // helpers below use it and ignore Texture, and when it is null they use Texture.
    IDirect3DTexture9* Texture;
    IDirect3DCubeTexture9* Cube;
};

// The rectangle is in pixels of the chosen level, not of level 0. The face counts for cube
// textures alone. A successful lock must be closed by UnlockLevel with the same face and level.
HRESULT LockLevel(const TextureTarget& t, int face, int level, const RECT* rect,
                  D3DLOCKED_RECT* out, DWORD flags, int loader) {
    if (t.Cube != nullptr) {
        return G_D3D9_LockCubeRect(t.Cube, static_cast<D3DCUBEMAP_FACES>(face),
                                   static_cast<UINT>(level), out, rect, flags, loader);
    }
    return G_D3D9_LockTextureRect(t.Texture, static_cast<UINT>(level), out, rect, flags, loader);
}

void UnlockLevel(const TextureTarget& t, int face, int level, int loader) {
    if (t.Cube != nullptr) {
        G_D3D9_UnlockCubeRect(t.Cube, static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(level),
                              loader);
    } else {
        G_D3D9_UnlockTextureRect(t.Texture, static_cast<UINT>(level), loader);
    }
}

// The surface of one level of one face (a new reference), or null.
IDirect3DSurface9* LevelSurface(const TextureTarget& t, int face, int level, int loader) {
    IDirect3DSurface9* surface = nullptr;
    HRESULT hr =
        t.Cube != nullptr
            ? G_D3D9_GetCubeMapSurface(t.Cube, static_cast<D3DCUBEMAP_FACES>(face),
                                       static_cast<UINT>(level), &surface, loader)
            : G_D3D9_GetSurfaceLevel(t.Texture, static_cast<UINT>(level), &surface, loader);
    // Callers get either a surface they must release or null; the failure code itself is dropped.
    return hr == D3D_OK ? surface : nullptr;
}

// ---- The layout of a source image ----

bool IsBlockKind(int kind) {
    // Kinds 1 to 5 are the same numbers that D3D9DxtKind gives for DXT1 to DXT5, which is what
    // lets the upload code compare a source kind with a texture kind directly.
    return kind >= 1 && kind <= 7;
}

// A block covers 4 x 4 pixels: 8 bytes in kind 1, 16 bytes in the other block kinds.
int BlockBytes(int kind) {
    return kind == 1 ? 8 : 16;
}

// Bytes of one level of one face.
std::int64_t LevelBytes(const BASEIMAGE* image, int width, int height, int level) {
    const int kind = image->Format.FormatKind;
    if (IsBlockKind(kind)) {
        // Each level halves the true size, as the image readers and DDS files lay the chain out.
        const std::int64_t w = std::max(1, width >> level);
        const std::int64_t h = std::max(1, height >> level);
        // Partial blocks are rounded up to whole ones. For a 10 x 6 image of kind 1, level 0 has 3
        // x 2 blocks, or 48 bytes, and level 1 (5 x 3) has 2 x 1 blocks, or 16 bytes.
        return ((w + 3) / 4) * ((h + 3) / 4) * BlockBytes(kind);
    }
    // An image without a mip chain may have padded rows, so its pitch counts. In a chain the rows
    // are taken as tightly packed, level 0 included, and the pitch is not used.
    if (level == 0 && image->MipCount < 2) return std::int64_t{image->Pitch} * height;
    return std::int64_t{std::max(1, width >> level)} * image->Format.BytesPerPixel *
           std::max(1, height >> level);
}

// The distance from one face's pixels to the next one's. A MipCount of 0 and of 1 both mean a
// single level.
std::int64_t FaceBytes(const BASEIMAGE* image) {
    const int levels = image->MipCount >= 2 ? image->MipCount : 1;
    std::int64_t total = 0;
    for (int k = 0; k < levels; ++k) total += LevelBytes(image, image->Width, image->Height, k);
    return total;
}

// A header over one level of one face of the image (faces one after another, each with its mip
// chain, as the image readers store them).
BASEIMAGE LevelView(const BASEIMAGE* image, int face, int level) {
    // The view copies the header but points into the source's own pixels, so it must not outlive
    // them and must not be freed. Its two counts are cleared because it describes one level of one
    // face.
    BASEIMAGE view = *image;
    view.MipCount = 0;
    view.ImageCount = 0;
    if (image->Pixels == nullptr) return view;
    // Whole faces are skipped first, then the larger levels of the chosen face. With faces of 64
    // bytes whose level 0 takes 48, face 2 level 1 starts at 2 * 64 + 48 = 176.
    std::int64_t offset = face * FaceBytes(image);
    for (int k = 0; k < level; ++k) offset += LevelBytes(image, image->Width, image->Height, k);
    view.Pixels = static_cast<std::uint8_t*>(image->Pixels) + offset;
    // A single-level image keeps its own size and pitch, which may be padded. In a chain the pitch
    // is worked out from the width, matching the packed rows that LevelBytes counts.
    if (level > 0 || image->MipCount >= 2) {
        view.Width = std::max(1, image->Width >> level);
        view.Height = std::max(1, image->Height >> level);
        // This pitch describes plain pixels. The block-copy paths work out their own bytes per
        // block row and do not read it.
        view.Pitch = view.Width * image->Format.BytesPerPixel;
    }
    return view;
}

// ---- Writing one level of converted pixels ----

struct ConvertOptions {
    // A borrowed pointer: either the back end's format description or a local one in
    // G_D3D9_TransferImageToTexture, so the options must not outlive that call.
    const COLORFORMAT* Format;  // the texture's
    // Set when the colour equal to KeyColor is to become transparent through the alpha channel;
    // G_D3D9_TransferImageToTexture leaves it 0 when an alpha image supplies the alpha.
    int KeyToAlpha;
    std::uint32_t KeyColor;
    int AlphaFromRed;
};

// Converts sourceRect of the source (with its alpha image) into the locked pixels at (0, 0).
int ConvertInto(void* pixels, int pitch, const ConvertOptions& o, const BASEIMAGE& source,
                const BASEIMAGE* alpha, const RECT& sourceRect) {
    // An alpha image without pixels is treated as no alpha image, so that none of its fields are
    // passed on.
    const bool withAlpha = alpha != nullptr && alpha->Pixels != nullptr;
    return ConvertPixelRect(pixels, pitch, o.Format, source.Pixels, source.Pitch, &source.Format,
                            withAlpha ? alpha->Pixels : nullptr, withAlpha ? alpha->Pitch : 0,
                            withAlpha ? &alpha->Format : nullptr, 0, 0, &sourceRect, 0,
                            o.KeyToAlpha, o.KeyColor, 0, 0, o.AlphaFromRed, 0, 0);
}

const char16_t kDxtPlainLine[] =
    u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

struct UploadTarget {
    // The texture that gets locked: the graph's own, or a system-memory texture of the cache that
    // is copied to the graph's afterwards.
    TextureTarget Target;
    // Borrowed from the graph's texture record. They stay the graph's surfaces even when Target
    // points at a cache texture, and are read only when the upload goes through a cache surface.
    IDirect3DSurface9* const* FaceSurfaces;  // level 0 of each face, for the cache-surface path
    int Width, Height;                       // of level 0
    int MipLevels;
    D3DFORMAT Format;
    int Faces;
};

// One level of a texture piece: the destination rectangle in the texture and whether it goes
// through a system-memory surface of the cache (default-pool textures) or a direct lock.
int TransferToTexture(const UploadTarget& u, const RECT& sourceRect, RECT dest, int viaCache,
                      int areaRight, int areaBottom, const BASEIMAGE* source,
                      const BASEIMAGE* alpha, const ConvertOptions& o, int loader) {
    // The size is taken from the source rectangle and not from dest, because dest may grow by a
    // column or row just below while the converted pixels do not.
    const int sourceWidth = sourceRect.right - sourceRect.left;
    const int sourceHeight = sourceRect.bottom - sourceRect.top;
    const RECT grown = D3D9ExtendUploadRect(dest, u.Width, u.Height, areaRight, areaBottom);
    const bool extendColumn = grown.right != dest.right;
    const bool extendRow = grown.bottom != dest.bottom;
    dest = grown;
    const int textureKind = D3D9DxtKind(u.Format);
    // Tested on the grown rectangle, so a picture 127 wide in a 128-wide texture counts as
    // reaching the right edge.
    const bool wholeTexture =
        dest.left == 0 && dest.top == 0 && dest.right == u.Width && dest.bottom == u.Height;
    for (int face = 0; face < u.Faces; ++face) {
        // Faces beyond the source's images reuse its last image, and an ImageCount of 0 counts as
        // 1. A cube texture given one image therefore gets it on all six faces.
        const BASEIMAGE view =
            LevelView(source, std::min(face, std::max(source->ImageCount, 1) - 1), 0);
        const BASEIMAGE alphaView =
            alpha != nullptr
                ? LevelView(alpha, std::min(face, std::max(alpha->ImageCount, 1) - 1), 0)
                : BASEIMAGE{};
        int cacheIndex = -1;
        IDirect3DSurface9* cacheSurface = nullptr;
        D3DLOCKED_RECT locked{};
        HRESULT hr;
        if (viaCache) {
            // The cache surface has the size of the whole texture, so dest means the same place in
            // both. Each face takes its own use of an entry, which has to be given back on every
            // way out of this pass.
            cacheIndex = G_D3D9_WaitSysMemSurface(u.Width, u.Height, u.Format, loader);
            if (cacheIndex < 0) return -1;
            cacheSurface = D3D9SysMemCache.Surfaces[cacheIndex].Surface;
            // D3DLOCK_NOSYSLOCK keeps the lock from holding the system-wide critical section while
            // the pixels are being converted.
            hr = G_D3D9_LockSurfaceRect(cacheSurface, &locked, &dest, D3DLOCK_NOSYSLOCK, loader);
        } else {
            hr = LockLevel(u.Target, face, 0, &dest, &locked, 0, loader);
        }
        if (hr != D3D_OK) {
            if (cacheIndex >= 0) G_D3D9_ReleaseSysMemSurfaceUse(cacheIndex, loader);
            WriteLogTextUtf16(u"テクスチャのロックに失敗しました\n");
            return -1;
        }
        const int sourceKind = source->Format.FormatKind;
        // Blocks can be copied unchanged only into a texture of the same kind, and here only when
        // the whole of it is replaced, so that no block has to be split.
        if (wholeTexture && textureKind != 0 && sourceKind == textureKind) {
            const std::int64_t bytes = LevelBytes(source, u.Width, u.Height, 0);
            // Block rows: one row of blocks per four pixel rows.
            const int rows = (u.Height + 3) / 4;
            // For a 64 x 64 texture of kind 5, 4096 bytes in 16 block rows make 256 bytes a row.
            // The rows are copied one by one because the pitch of the locked texture may be larger
            // than that.
            const std::int64_t rowBytes = rows > 0 ? bytes / rows : 0;
            for (int y = 0; y < rows; ++y) {
                std::memcpy(
                    static_cast<std::uint8_t*>(locked.pBits) + std::int64_t{y} * locked.Pitch,
                    static_cast<const std::uint8_t*>(view.Pixels) + y * rowBytes,
                    static_cast<std::size_t>(rowBytes));
            }
        } else if (textureKind != 0) {
            WriteLogTextUtf16(kDxtPlainLine);
        } else {
            // The lock was made with dest, so its pointer already stands at the rectangle's upper
            // left corner and the conversion writes from (0, 0).
            ConvertInto(locked.pBits, locked.Pitch, o, view,
                        alpha != nullptr ? &alphaView : nullptr, sourceRect);
            // The conversion wrote the source's own size; the extra column and row that dest was
            // grown by lie inside the locked rectangle but are still unset, and are filled here
            // from their neighbours.
            D3D9FillUploadExtension(locked.pBits, locked.Pitch, o.Format->BytesPerPixel,
                                    sourceWidth, sourceHeight, extendColumn, extendRow);
        }
        if (viaCache) {
            G_D3D9_UnlockSurfaceRect(cacheSurface, loader);
            const POINT at{dest.left, dest.top};
            // UpdateSurface copies from system memory to a default-pool surface. The cache surface
            // must be unlocked before it, and its entry is given back after it, since the copy
            // still reads from it.
            G_D3D9_UpdateSurface(cacheSurface, &dest, u.FaceSurfaces[face], &at, loader);
            G_D3D9_ReleaseSysMemSurfaceUse(cacheIndex, loader);
        } else {
            UnlockLevel(u.Target, face, 0, loader);
        }
    }
    return 0;
}

// Writes the rows of one level (already in the texture's format) into level k of a face.
int WriteLevelRows(const UploadTarget& u, int face, int level, const RECT& dest, const void* rows,
                   std::int64_t rowPitch, std::int64_t rowBytes, int rowCount, int viaCache,
                   int loader) {
    // Rows are pixel rows for plain formats and block rows for DXT formats, while dest is in
    // pixels of the level in both cases. The caller has to pass a matching rowCount and rowBytes:
    // an 8 x 8 level has 8 pixel rows but just 2 block rows.
    int cacheIndex = -1;
    IDirect3DSurface9* cacheSurface = nullptr;
    D3DLOCKED_RECT locked{};
    HRESULT hr;
    // Sizes halve per level and stop at 1: a 16 x 4 texture has a level 3 of 2 x 1. The cache
    // surface is asked for in this size, so dest fits it as it fits the level.
    const int levelWidth = std::max(1, u.Width >> level);
    const int levelHeight = std::max(1, u.Height >> level);
    if (viaCache) {
        cacheIndex = G_D3D9_WaitSysMemSurface(levelWidth, levelHeight, u.Format, loader);
        if (cacheIndex < 0) {
            WriteLogTextUtf16(u"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n");
            return -1;
        }
        cacheSurface = D3D9SysMemCache.Surfaces[cacheIndex].Surface;
        hr = G_D3D9_LockSurfaceRect(cacheSurface, &locked, &dest, D3DLOCK_NOSYSLOCK, loader);
    } else {
        hr = LockLevel(u.Target, face, level, &dest, &locked, 0, loader);
    }
    if (hr != D3D_OK) {
        if (cacheIndex >= 0) G_D3D9_ReleaseSysMemSurfaceUse(cacheIndex, loader);
        WriteLogTextUtf16(u.Target.Cube != nullptr
                              ? u"キューブマップミップマップテクスチャのロックに失敗しました\n"
                              : u"ミップマップテクスチャのロックに失敗しました\n");
        return -1;
    }
    // The source rows lie rowPitch apart and the locked ones locked.Pitch apart, so one copy of
    // the whole rectangle would shift the rows against each other.
    for (int y = 0; y < rowCount; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + std::int64_t{y} * locked.Pitch,
                    static_cast<const std::uint8_t*>(rows) + y * rowPitch,
                    static_cast<std::size_t>(rowBytes));
    }
    if (viaCache) {
        G_D3D9_UnlockSurfaceRect(cacheSurface, loader);
        // The texture record keeps surfaces of level 0 alone, so the level's surface is fetched
        // for this copy and its reference released again right after.
        IDirect3DSurface9* target = LevelSurface(u.Target, face, level, loader);
        if (target != nullptr) {
            const POINT at{dest.left, dest.top};
            G_D3D9_UpdateSurface(cacheSurface, &dest, target, &at, loader);
            ReleaseQueued(target, loader);
        }
        G_D3D9_ReleaseSysMemSurfaceUse(cacheIndex, loader);
    } else {
        UnlockLevel(u.Target, face, level, loader);
    }
    return 0;
}

int TransferToTextureMip(const UploadTarget& u, const RECT& sourceRect, const RECT& dest,
                         int viaCache, const BASEIMAGE* source, const BASEIMAGE* alpha,
                         const ConvertOptions& o, int loader) {
    const bool wholeTexture =
        dest.left == 0 && dest.top == 0 && dest.right == u.Width && dest.bottom == u.Height;
    // A source without a chain counts as having one level, so it meets the tests below against
    // u.MipLevels only when the texture has one level too.
    const int sourceLevels = source->MipCount >= 2 ? source->MipCount : 1;
    const int textureKind = D3D9DxtKind(u.Format);
    const int sourceKind = source->Format.FormatKind;
    const int sourceImages = std::max(source->ImageCount, 1);
    // First way: a full chain of blocks of the texture's own kind is copied level by level without
    // conversion. A chain longer than the texture's is fine; the surplus levels are not read.
    if (wholeTexture && sourceLevels >= u.MipLevels && textureKind != 0 &&
        sourceKind == textureKind) {
        for (int face = 0; face < u.Faces; ++face) {
            for (int level = 0; level < u.MipLevels; ++level) {
                const BASEIMAGE view = LevelView(source, std::min(face, sourceImages - 1), level);
                const int w = std::max(1, u.Width >> level), h = std::max(1, u.Height >> level);
                const RECT r{0, 0, w, h};
                const int rows = (h + 3) / 4;
                // For a 10 x 6 texture of kind 1, level 1 is 5 x 3: one block row of 2 * 8 = 16
                // bytes. Levels smaller than a block still take one full block, so a 1 x 1 level
                // copies 8 bytes.
                const std::int64_t rowBytes = std::int64_t{(w + 3) / 4} * BlockBytes(sourceKind);
                if (WriteLevelRows(u, face, level, r, view.Pixels, rowBytes, rowBytes, rows,
                                   viaCache, loader) != 0)
                    return -1;
            }
        }
        return 0;
    }
    if (textureKind != 0) {
        WriteLogTextUtf16(kDxtPlainLine);
        return 0;
    }
    const int bpp = o.Format->BytesPerPixel;
    const int width = dest.right - dest.left, height = dest.bottom - dest.top;
    // Second way: the source brings enough levels and the rectangle keeps its size, so the levels
    // can be copied without making any.
    if (sourceLevels >= u.MipLevels && sourceRect.right - sourceRect.left == width &&
        sourceRect.bottom - sourceRect.top == height) {
        // Every level comes with the source, already in the texture's format.
        for (int face = 0; face < u.Faces; ++face) {
            for (int level = 0; level < u.MipLevels; ++level) {
                const BASEIMAGE view = LevelView(source, std::min(face, sourceImages - 1), level);
                const RECT r = D3D9MipLevelRect(dest, level);
                const int left = sourceRect.left >> level, top = sourceRect.top >> level;
                // The rectangle of a level is at least one pixel wide, which can reach past the
                // source's level, so it is cut to what the source has left.
                const int w = std::min<int>(r.right - r.left, view.Width - left);
                const int h = std::min<int>(r.bottom - r.top, view.Height - top);
                // Rounding can leave nothing to copy. In a source 5 pixels wide with the rectangle
                // starting at 4, level 1 is 2 wide and the start is 4 >> 1 = 2, already past its
                // end.
                if (w <= 0 || h <= 0) continue;
                const auto* rows = static_cast<const std::uint8_t*>(view.Pixels) +
                                   std::int64_t{top} * view.Pitch + std::int64_t{left} * bpp;
                if (WriteLevelRows(u, face, level, RECT{r.left, r.top, r.left + w, r.top + h}, rows,
                                   view.Pitch, std::int64_t{w} * bpp, h, viaCache, loader) != 0)
                    return -1;
            }
        }
        return 0;
    }
    // The levels are made here: level 0 converted, each next one the 2 x 2 average of the one
    // before (an odd edge first repeats its last column or row, so that it halves evenly).
    const int p2w = D3D9PowerOfTwoAtLeast(width), p2h = D3D9PowerOfTwoAtLeast(height);
    // Rounding the size up to powers of two leaves room for the column and row that
    // D3D9MakeNextMipLevel adds: an odd size above 1 is never a power of two. A 5 x 3 picture at 4
    // bytes a pixel gets 8 x 4, a pitch of 32 and 128 bytes.
    const std::int64_t pitch = std::int64_t{p2w} * bpp;
    const std::size_t bytes = static_cast<std::size_t>(pitch * p2h);
    // One block holds two buffers of equal size, the level being written and the one being made
    // from it. Both keep the pitch of level 0 for all levels.
    auto* buffers =
        static_cast<std::uint8_t*>(AllocateTrackedMemory(bytes * 2, __FILE__, __LINE__));
    if (buffers == nullptr) {
        WriteLogTextUtf16(
            u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    // Failures inside the loops set this and leave them, so that the buffers are freed on the one
    // way out below.
    int result = 0;
    for (int face = 0; face < u.Faces && result == 0; ++face) {
        std::uint8_t* current = buffers;
        std::uint8_t* next = buffers + bytes;
        const BASEIMAGE view = LevelView(source, std::min(face, sourceImages - 1), 0);
        const BASEIMAGE alphaView =
            alpha != nullptr
                ? LevelView(alpha, std::min(face, std::max(alpha->ImageCount, 1) - 1), 0)
                : BASEIMAGE{};
        ConvertInto(current, static_cast<int>(pitch), o, view,
                    alpha != nullptr ? &alphaView : nullptr, sourceRect);
        // The size of the level now held in current; D3D9MakeNextMipLevel updates it along with
        // the pixels.
        int w = width, h = height;
        for (int level = 0; level < u.MipLevels; ++level) {
            const RECT r = D3D9MipLevelRect(dest, level);
            // The made level is rounded up and the texture's level rounded down, so the smaller of
            // both is written. A picture 5 wide at 0 becomes 3 wide at level 1, while its
            // rectangle there is 5 >> 1 = 2 wide.
            const int cw = std::min<int>(r.right - r.left, w),
                      ch = std::min<int>(r.bottom - r.top, h);
            if (WriteLevelRows(u, face, level, RECT{r.left, r.top, r.left + cw, r.top + ch},
                               current, pitch, std::int64_t{cw} * bpp, ch, viaCache, loader) != 0) {
                result = -1;
                break;
            }
            // Stops before a level is made that the texture has no place for.
            if (level + 1 == u.MipLevels) break;
            if (D3D9MakeNextMipLevel(o.Format, current, next, static_cast<int>(pitch), &w, &h) !=
                0) {
                result = -1;
                break;
            }
            // The level just made becomes the source of the next one. The next face starts again
            // from the first buffer, whatever the number of swaps.
            std::swap(current, next);
        }
    }
    FreeTrackedMemory(buffers);
    return result;
}

}  // namespace

// ---- Formats ----

D3DFORMAT D3D9ExplicitFormat(int number) {
    // The position in this list is the meaning of the number (1 is the first entry), so entries
    // must not be reordered or removed.
    static const D3DFORMAT kFormats[22] = {
        D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8,     D3DFMT_X8R8G8B8,      D3DFMT_R5G6B5,
        D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,     D3DFMT_A4R4G4B4,      D3DFMT_R3G3B2,
        D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4,     D3DFMT_A2B10G10R10,   D3DFMT_G16R16,
        D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8,     D3DFMT_A2R10G10B10,   D3DFMT_A16B16G16R16,
        D3DFMT_R16F,     D3DFMT_G16R16F,      D3DFMT_A16B16G16R16F, D3DFMT_R32F,
        D3DFMT_G32R32F,  D3DFMT_A32B32G32R32F};
    // A number such as 2 gives entry 1, D3DFMT_A8R8G8B8. Anything outside 1 to 22, 0 included,
    // gives D3DFMT_UNKNOWN, which D3D9FormatOfImage takes as "nothing named".
    return number >= 1 && number <= 22 ? kFormats[number - 1] : D3DFMT_UNKNOWN;
}

// A format named by the image wins over its row in the format table. Creation, upload and
// read-back all ask here, so that they agree on the layout of the pixels.
D3DFORMAT D3D9FormatOfImage(const GraphImage* image) {
    const D3DFORMAT named = D3D9ExplicitFormat(image->Format.DeviceFormatOverride);
    return named != D3DFMT_UNKNOWN ? named : TableFormat(image->FormatIndex);
}

// Gives the same numbers as the block kinds of source images, with 0 for every format that is not
// DXT; callers use 0 as the test for plain pixels.
int D3D9DxtKind(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_DXT1:
            return 1;
        case D3DFMT_DXT2:
            return 2;
        case D3DFMT_DXT3:
            return 3;
        case D3DFMT_DXT4:
            return 4;
        case D3DFMT_DXT5:
            return 5;
        default:
            return 0;
    }
}

// ---- Pixel arithmetic ----

int D3D9PowerOfTwoAtLeast(int n) {
    // 640 gives 1024, 512 stays 512, and 0 or a negative number gives 1. The bound of 1 << 30
    // keeps the shift from overflowing an int, so larger requests get that bound.
    int p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

RECT D3D9ExtendUploadRect(RECT dest, int textureWidth, int textureHeight, int areaRight,
                          int areaBottom) {
    // Grows a rectangle that ends exactly at the edge of the used area, if the texture goes on
    // beyond it. With 100 of 128 columns used, a right edge of 100 becomes 101 and one of 99
    // stays. Repeating the edge there keeps linear filtering from blending in unused texels.
    if (areaRight < textureWidth && dest.right == areaRight) ++dest.right;
    if (areaBottom < textureHeight && dest.bottom == areaBottom) ++dest.bottom;
    return dest;
}

void D3D9FillUploadExtension(void* pixels, int pitch, int bytesPerPixel, int width, int height,
                             int extendColumn, int extendRow) {
    // The buffer must have room for the added column and row. Empty sizes are refused because the
    // code reads column width - 1 and row height - 1.
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return;
    auto* base = static_cast<std::uint8_t*>(pixels);
    if (extendColumn) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = base + std::int64_t{y} * pitch;
            std::memcpy(row + std::int64_t{width} * bytesPerPixel,
                        row + std::int64_t{width - 1} * bytesPerPixel,
                        static_cast<std::size_t>(bytesPerPixel));
        }
    }
    if (extendRow) {
        // The column is filled first and the row copied afterwards with the added column, so the
        // new corner gets a pixel as well. At 3 x 2 with 4 bytes a pixel and both set, the row
        // copy takes 16 bytes, not 12.
        const int columns = width + (extendColumn ? 1 : 0);
        std::memcpy(base + std::int64_t{height} * pitch, base + std::int64_t{height - 1} * pitch,
                    static_cast<std::size_t>(columns) * bytesPerPixel);
    }
}

// Edges are shifted on their own, which can make a small rectangle vanish; it is then widened to
// one pixel. Columns 4 to 5 at level 1 become 2 to 2 and are returned as 2 to 3.
RECT D3D9MipLevelRect(const RECT& level0, int level) {
    RECT r{level0.left >> level, level0.top >> level, level0.right >> level,
           level0.bottom >> level};
    if (r.right <= r.left) r.right = r.left + 1;
    if (r.bottom <= r.top) r.bottom = r.top + 1;
    return r;
}

int D3D9MakeNextMipLevel(const COLORFORMAT* format, void* level, void* next, int pitch, int* width,
                         int* height) {
    // Changes the level it reads: an odd size first gets a repeated column or row in place, so the
    // caller's buffer needs that room. From 5 x 3 it reads 6 x 4 and makes 3 x 2, then from 4 x 2
    // it makes 2 x 1, and then 1 x 1.
    int w = *width, h = *height;
    // A size of 1 is odd but is left as it is; the results are held at 1 or more, so that
    // direction simply stays at 1.
    const bool oddColumn = w > 1 && (w & 1) != 0, oddRow = h > 1 && (h & 1) != 0;
    D3D9FillUploadExtension(level, pitch, format->BytesPerPixel, w, h, oddColumn, oddRow);
    if (oddColumn) ++w;
    if (oddRow) ++h;
    // On failure the caller's width and height are left as they were.
    if (DownsampleHalfRect(format, next, pitch, level, pitch, 0, 0, 0, 0, w, h) != 0) return -1;
    *width = std::max(1, w / 2);
    *height = std::max(1, h / 2);
    return 0;
}

// ---- Image textures ----

int G_D3D9_GetSysMemTextureForImage(const GraphImage* image, const GraphTexturePiece* piece,
                                    int loaderThread) {
    // Asks with the same cube flag, size, level count and format that
    // G_D3D9_TransferImageToTexture uses when it waits for a cache texture, so both describe the
    // same kind of entry.
    return G_D3D9_GetSysMemTexture(image->Format.CubeMap, piece->TextureWidth, piece->TextureHeight,
                                   MipCount(image), D3D9FormatOfImage(image), loaderThread);
}

// Makes what is missing and keeps textures, multisample targets and face surfaces that already
// exist, so it can be called again. On failure the objects made so far stay in the piece records,
// where G_D3D9_ReleaseImageTextures finds them. An image without device textures needs nothing and
// gives 0.
int G_D3D9_CreateImageTextures(GraphImage* image, void* loadContext) {
    if (image == nullptr || !image->Format.DeviceImage) return 0;
    // Between the device's release and its re-creation the graph is made without its textures:
    // the re-creation makes them and the restore fills them.
    if (!G_D3D9_DeviceExists()) return G_D3D9_DeviceAway() ? 0 : -1;
    const int loader = loadContext != nullptr ? 1 : 0;
    if (TableFormat(image->FormatIndex) == D3DFMT_UNKNOWN) {
        WriteLogTextUtf16(
            u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const D3DFORMAT format = D3D9FormatOfImage(image);
    const bool drawable = image->Format.Drawable != 0;
    const bool cube = image->Format.CubeMap != 0;
    const UINT levels = static_cast<UINT>(MipCount(image));
    for (int i = 0; i < image->PieceCount; ++i) {
        GraphTexturePiece& piece = image->Pieces[i];
        D3D9TextureData* t = DataOf(piece);
        if (t == nullptr) continue;
        // The extended device has no managed pool.
        if (G_D3D9_Direct3DExExists()) image->Format.Managed = 0;
        // Direct3D 9 allows render targets in the default pool alone, so a drawable image goes
        // there whatever its managed flag says.
        const D3DPOOL pool = image->Format.Managed && !drawable ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
        const DWORD usage = drawable ? D3DUSAGE_RENDERTARGET : 0;
        const UINT width = static_cast<UINT>(piece.TextureWidth);
        const UINT height = static_cast<UINT>(piece.TextureHeight);
        // Multisample targets and separate depth surfaces are made for flat drawable images; a
        // cube image has neither, so the rest of the module can treat face 0 as the multisampled
        // one.
        if (drawable && !cube) {
            D3DMULTISAMPLE_TYPE type =
                static_cast<D3DMULTISAMPLE_TYPE>(image->Format.MultisampleCount);
            DWORD quality = image->Format.MultisampleQuality;
            if (type != D3DMULTISAMPLE_NONE) {
                G_D3D9_CheckMultiSampleParamQueueable(format, &type, &quality, 0, loader);
            }
            // The check above receives type and quality by address and may change them, so the
            // type is tested again: with none left, the graph is drawn into its texture directly.
            if (type != D3DMULTISAMPLE_NONE && t->MultisampleTarget == nullptr) {
                if (G_D3D9_CreateRenderTargetQueueable(width, height, format, type, quality, FALSE,
                                                       &t->MultisampleTarget, nullptr,
                                                       loader) != D3D_OK) {
                    t->MultisampleTarget = nullptr;
                    WriteLogTextUtf16(u"書き込み専用サーフェスの作成に失敗しました\n");
                    return -1;
                }
            }
            const bool screenMultisampled = ScreenMultisampleType() != D3DMULTISAMPLE_NONE;
            // Direct3D 9 needs the depth surface to have the same multisampling as the render
            // target, and the default depth buffer is made with the screen's. A 4-sample graph on
            // a plain screen, or a plain graph on a multisampled screen, therefore needs its own.
            const bool needDepth =
                image->DepthBuffer != 0 || screenMultisampled != (type != D3DMULTISAMPLE_NONE);
            // Unlike the other objects the depth surface is made anew each time. The old one is
            // released first, as the creation call would overwrite its pointer and lose the
            // reference.
            ReleaseQueued(t->DepthSurface, loader);
            if (needDepth) {
                if (G_D3D9_CreateDepthStencilSurfaceQueueable(
                        width, height, DepthFormat(image->DepthKind), type, quality, FALSE,
                        &t->DepthSurface, nullptr, loader) != D3D_OK) {
                    t->DepthSurface = nullptr;
                    WriteLogTextUtf16(
                        u"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
                    return -1;
                }
            }
        }
        if (cube && t->CubeTexture == nullptr) {
            if (G_D3D9_CreateCubeTextureQueueable(width, levels, usage, format, pool,
                                                  &t->CubeTexture, nullptr, loader) != D3D_OK) {
                t->CubeTexture = nullptr;
                WriteLogTextUtf16(u"キューブマップテクスチャの作成に失敗しました\n");
                return -1;
            }
        } else if (!cube && t->Texture == nullptr) {
            if (G_D3D9_CreateTextureQueueable(width, height, levels, usage, format, pool,
                                              &t->Texture, nullptr, loader) != D3D_OK) {
                t->Texture = nullptr;
                WriteLogTextUtf16(u"テクスチャの作成に失敗しました\n");
                return -1;
            }
        }
        const TextureTarget target{t->Texture, t->CubeTexture};
        for (int face = 0; face < FaceCount(image); ++face) {
            // Each filled slot holds a reference of its own, so fetching the surface again would
            // lose one.
            if (t->FaceSurfaces[face] != nullptr) continue;
            t->FaceSurfaces[face] = LevelSurface(target, face, 0, loader);
            if (t->FaceSurfaces[face] == nullptr) {
                WriteLogTextUtf16(
                    cube ? u"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                         : u"テクスチャのサーフェスアドレスの取得に失敗しました\n");
                return -1;
            }
        }
        if (drawable) {
            for (int face = 0; face < FaceCount(image); ++face) {
                // A new render target has undefined contents; it starts with all channels 0, alpha
                // included.
                G_D3D9_ColorFillQueueable(t->FaceSurfaces[face], nullptr, 0, loader);
            }
        }
    }
    return 0;
}

int G_D3D9_ReleaseImageTextures(GraphImage* image) {
    if (image == nullptr || !image->Format.DeviceImage) return 0;
    for (int i = 0; i < image->PieceCount; ++i) {
        D3D9TextureData* t = DataOf(image->Pieces[i]);
        if (t == nullptr) continue;
        // Surfaces keep their parent texture alive through its reference count, so the texture is
        // not freed while one of these references remains. The pointers are cleared so that
        // G_D3D9_CreateImageTextures makes them again.
        for (IDirect3DSurface9*& face : t->FaceSurfaces) ReleaseAndClear(face);
        ReleaseAndClear(t->MultisampleTarget);
        ReleaseAndClear(t->DepthSurface);
        ReleaseAndClear(t->Texture);
        ReleaseAndClear(t->CubeTexture);
    }
    return 0;
}

int G_D3D9_CheckTransferConversion(GraphImage* image, int sourceType, int* needsConversion,
                                   int alphaSourceType, int* alphaNeedsConversion) {
    // DXTn blocks go into a texture of the same DXTn unchanged; BC7 blocks, which Direct3D 9 has
    // no format for, and blocks for any other texture are decoded by the front end first.
    auto needs = [&](int type) {
        // Kinds outside 1 to 7 are not blocks and need no decoding. Without device textures there
        // is no DXT texture to copy into, so blocks are always decoded then.
        if (type < 1 || type > 7) return 0;
        if (image == nullptr || !image->Format.DeviceImage) return 1;
        // Kind 1 into a DXT1 texture gives 0; kind 3 into an A8R8G8B8 texture gives 1; kinds 6 and
        // 7 give 1 for any texture.
        return type <= 5 && D3D9DxtKind(D3D9FormatOfImage(image)) == type ? 0 : 1;
    };
    if (needsConversion != nullptr) *needsConversion = needs(sourceType);
    if (alphaNeedsConversion != nullptr) {
        *alphaNeedsConversion = alphaSourceType < 0 ? 0 : needs(alphaSourceType);
    }
    return 0;
}

namespace {

// A multisampled graph is drawn through its multisample target, which its next resolve copies over
// the texture: pixels put into the texture go there too, or they would be lost. A multisampled
// surface takes no system-memory copy, only one from the device.
void CopyIntoMultisampleTarget(D3D9TextureData* t, const RECT& rect, int loader) {
    // Both surfaces were made in the piece's texture size, so the same rectangle serves both and
    // nothing is scaled. Face 0 is enough because cube images get no multisample target.
    if (t->MultisampleTarget != nullptr && t->FaceSurfaces[0] != nullptr)
        G_D3D9_StretchRectQueueable(t->FaceSurfaces[0], &rect, t->MultisampleTarget, &rect,
                                    D3DTEXF_NONE, loader);
}

}  // namespace

int G_D3D9_TransferImageToTexture(const RECT* sourceRect, int destX, int destY, HandleValue graph,
                                  const BASEIMAGE* color, const BASEIMAGE* alpha, int blendImage,
                                  int useTransparency, int wholeImage, void* loadContext) {
    // The rectangle is cut against each texture piece and each part is uploaded by the route that
    // suits the texture. While the device is away the call reports success, since there is nothing
    // to fill until the restore; without a device for another reason it fails.
    if (!G_D3D9_DeviceExists()) return G_D3D9_DeviceAway() ? 0 : -1;
    const int loader = loadContext != nullptr ? 1 : 0;
    // Draws recorded earlier must still show the old pixels, so they are sent before the texture
    // changes. A loader thread leaves the pending draws alone.
    if (!loader) FlushPendingDraws();
    if (sourceRect == nullptr || color == nullptr || sourceRect->right <= sourceRect->left ||
        sourceRect->bottom <= sourceRect->top)
        return 0;
    GraphHandleRecord* r = LookUpGraphRecord(graph, loader);
    if (r == nullptr || r->Image == nullptr) return -1;
    GraphImage* image = r->Image;
    const D3DFORMAT format = D3D9FormatOfImage(image);
    const COLORFORMAT* textureFormat = G_D3D9_GetFormatColorData(format);
    const int textureKind = D3D9DxtKind(format);
    // DXT formats may have no colour description and are allowed without one. The empty
    // description set below keeps options.Format from being null, and its alpha mask of 0 switches
    // the colour key off.
    if (textureFormat == nullptr && textureKind == 0) return -1;
    COLORFORMAT dxtFormat{};
    if (textureFormat == nullptr) textureFormat = &dxtFormat;
    const bool alphaPixels = alpha != nullptr && alpha->Pixels != nullptr;
    // The colour key turns into alpha only when it is asked for, the texture has alpha bits and no
    // alpha image supplies them. The key is compared without its top byte: 0xFF00FF00 becomes
    // 0x00FF00.
    ConvertOptions options{textureFormat,
                           useTransparency && textureFormat->AlphaMask != 0 && !alphaPixels ? 1 : 0,
                           image->TransparentColor & 0xFFFFFF, blendImage ? 1 : 0};
    const RECT rect = *sourceRect;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // A flat graph takes one image even from a source with six, and a cube graph at most six.
    const int sourceImages = std::min(std::max(color->ImageCount, 1), FaceCount(image));
    const int block = IsBlockKind(color->Format.FormatKind) ? 1 : 0;

    // Drawable images: the rectangle is converted once per source image into system-memory
    // surfaces and copied from there into each piece.
    IDirect3DSurface9* converted[6] = {};
    // Run on the failure path and at the end; slots that were never filled are null and are passed
    // over.
    auto releaseConverted = [&] {
        for (IDirect3DSurface9*& s : converted) ReleaseQueued(s, loader);
    };
    if (image->Format.Drawable) {
        bool made = true;
        for (int k = 0; k < sourceImages && made; ++k) {
            // The surfaces have the size of the source rectangle, not of a texture, so that one
            // conversion serves all the pieces the rectangle falls on.
            if (G_D3D9_CreateOffscreenPlainSurfaceQueueable(width, height, format,
                                                            D3DPOOL_SYSTEMMEM, &converted[k],
                                                            nullptr, loader) != D3D_OK) {
                converted[k] = nullptr;
                made = false;
                break;
            }
            D3DLOCKED_RECT locked{};
            if (G_D3D9_LockSurfaceRect(converted[k], &locked, nullptr, D3DLOCK_NOSYSLOCK, loader) !=
                D3D_OK) {
                made = false;
                break;
            }
            const BASEIMAGE view = LevelView(color, k, 0);
            const BASEIMAGE alphaView =
                alpha != nullptr
                    ? LevelView(alpha, std::min(k, std::max(alpha->ImageCount, 1) - 1), 0)
                    : BASEIMAGE{};
            ConvertInto(locked.pBits, locked.Pitch, options, view,
                        alpha != nullptr ? &alphaView : nullptr, rect);
            G_D3D9_UnlockSurfaceRect(converted[k], loader);
        }
        if (!made) {
            releaseConverted();
            // The second attempt handles one image and one piece, since it goes through a single
            // system-memory texture; other cases fail here.
            if (sourceImages == 1 && image->PieceCount == 1) {
                // No surface of the rectangle's size: through a system-memory texture of the
                // whole target texture instead.
                const GraphTexturePiece& piece = image->Pieces[0];
                D3D9TextureData* t = DataOf(piece);
                IDirect3DTexture9* staging = nullptr;
                // UpdateTexture needs source and destination of matching size and format, so this
                // texture takes the piece's full size even for a small rectangle.
                if (G_D3D9_CreateTextureQueueable(piece.TextureWidth, piece.TextureHeight, 1, 0,
                                                  format, D3DPOOL_SYSTEMMEM, &staging, nullptr,
                                                  loader) != D3D_OK) {
                    WriteLogTextUtf16(
                        u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
                    return -1;
                }
                RECT textureRect{}, sourcePart{};
                int result = -1;
                // This clip works in coordinates of the whole image. A position given relative to
                // the graph is therefore moved by the graph's place in it: destX 5 in a graph at X
                // 100 becomes 105.
                if (ClipTransferToTexturePiece(
                        &piece, &rect, width, height, wholeImage ? destX : destX + r->X,
                        wholeImage ? destY : destY + r->Y, &textureRect, &sourcePart, block) == 0) {
                    D3DLOCKED_RECT locked{};
                    if (G_D3D9_LockTextureRect(staging, 0, &locked, &textureRect, 0, loader) ==
                        D3D_OK) {
                        ConvertInto(locked.pBits, locked.Pitch, options, LevelView(color, 0, 0),
                                    alpha, sourcePart);
                        G_D3D9_UnlockTextureRect(staging, 0, loader);
                        result =
                            G_D3D9_UpdateTextureQueueable(staging, t->Texture, loader) == D3D_OK
                                ? 0
                                : -1;
                        if (result == 0) CopyIntoMultisampleTarget(t, textureRect, loader);
                    }
                }
                ReleaseQueued(staging, loader);
                return result;
            }
            WriteLogTextUtf16(u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
            return -1;
        }
    }

    int result = 0;
    // A whole-image transfer walks the image's texture pieces with positions in the image;
    // otherwise the graph's draw pieces are walked, with positions relative to the graph.
    const int pieceCount = wholeImage ? image->PieceCount : r->DrawPieceCount;
    for (int i = 0; i < pieceCount && result == 0; ++i) {
        const GraphTexturePiece* piece = wholeImage ? &image->Pieces[i] : r->Pieces()[i].Piece;
        if (piece == nullptr) continue;
        RECT textureRect{}, sourcePart{};
        const int missed =
            wholeImage ? ClipTransferToTexturePiece(piece, &rect, width, height, destX, destY,
                                                    &textureRect, &sourcePart, block)
                       : ClipTransferToDrawPiece(&r->Pieces()[i], &rect, width, height, destX,
                                                 destY, &textureRect, &sourcePart, block);
        // A non-zero result means the rectangle does not touch this piece, which is normal for
        // images of several pieces and not an error.
        if (missed != 0) continue;
        D3D9TextureData* t = DataOf(*piece);
        if (t == nullptr) continue;
        if (image->Format.Drawable) {
            // sourcePart is measured in the source image, but the converted surfaces begin at the
            // rectangle's corner. With a rectangle starting at x 10, a part starting at x 40 is
            // read from x 30.
            const RECT from{sourcePart.left - rect.left, sourcePart.top - rect.top,
                            sourcePart.right - rect.left, sourcePart.bottom - rect.top};
            const POINT at{textureRect.left, textureRect.top};
            for (int k = 0; k < sourceImages; ++k) {
                const HRESULT hr =
                    G_D3D9_UpdateSurface(converted[k], &from, t->FaceSurfaces[k], &at, loader);
                if (hr != D3D_OK && !wholeImage) {
                    WriteLogTextUtf16(u"描画可能テクスチャへの画像の転送に失敗しました\n");
                    result = -1;
                    break;
                }
            }
            // Drawing goes on in the multisample target, so the new pixels are carried over there
            // too, once the texture itself has them.
            if (result == 0) CopyIntoMultisampleTarget(t, textureRect, loader);
            continue;
        }
        const bool managed = image->Format.Managed != 0;
        UploadTarget u{{t->Texture, t->CubeTexture},
                       t->FaceSurfaces,
                       piece->TextureWidth,
                       piece->TextureHeight,
                       MipCount(image),
                       format,
                       FaceCount(image)};
        const bool wholeTexture = textureRect.left == 0 && textureRect.top == 0 &&
                                  textureRect.right == piece->TextureWidth &&
                                  textureRect.bottom == piece->TextureHeight;
        int cacheIndex = -1;
        int viaCache = 0;
        // Textures of the default pool cannot be locked here. A full replacement is written into a
        // cached system-memory texture and sent in one copy; a partial one goes through cached
        // surfaces, which can copy a rectangle. Managed textures need neither and are locked
        // directly.
        if (wholeTexture && !managed) {
            cacheIndex =
                G_D3D9_WaitSysMemTexture(image->Format.CubeMap, piece->TextureWidth,
                                         piece->TextureHeight, MipCount(image), format, loader);
            if (cacheIndex < 0) {
                result = -1;
                break;
            }
            const D3D9SysMemTextureEntry& e = D3D9SysMemCache.Textures[cacheIndex];
            // From here the writers lock the system-memory texture instead of the graph's.
            // viaCache stays 0, so they do not touch the graph's face surfaces.
            u.Target = TextureTarget{e.Texture, e.CubeTexture};
        } else {
            viaCache = managed ? 0 : 1;
        }
        // With a single level the edge of the used area is extended as well, which is why that way
        // alone is given the used size.
        result = u.MipLevels < 2
                     ? TransferToTexture(u, sourcePart, textureRect, viaCache, piece->UsedWidth,
                                         piece->UsedHeight, color, alpha, options, loader)
                     : TransferToTextureMip(u, sourcePart, textureRect, viaCache, color, alpha,
                                            options, loader);
        if (cacheIndex >= 0) {
            IDirect3DBaseTexture9* from = u.Target.Cube != nullptr
                                              ? static_cast<IDirect3DBaseTexture9*>(u.Target.Cube)
                                              : u.Target.Texture;
            IDirect3DBaseTexture9* to = t->CubeTexture != nullptr
                                            ? static_cast<IDirect3DBaseTexture9*>(t->CubeTexture)
                                            : t->Texture;
            // A failed write is not sent to the graph's texture, but the cache entry is given back
            // either way.
            if (result == 0) G_D3D9_UpdateTextureQueueable(from, to, loader);
            G_D3D9_ReleaseSysMemTextureUse(cacheIndex, loader);
        }
    }
    // Reached after a break as well, so the converted surfaces are released on failure too.
    releaseConverted();
    return result;
}

// ---- The default depth buffer ----

int G_D3D9_ReleaseZBuffer() {
    // The stored size is reset with the surface, so it never describes a buffer that is gone.
    D3D9TextureStateData& s = D3D9TextureState;
    ReleaseAndClear(s.ZBuffer);
    s.ZBufferWidth = s.ZBufferHeight = 0;
    return 0;
}

// Replaces an existing depth buffer. If the creation fails, none is left and the stored size is 0.
int G_D3D9_CreateZBuffer() {
    G_D3D9_ReleaseZBuffer();
    WriteLogTextUtf16(u"Ｚバッファを作成します.... ");
    const ScreenModeSettingsData& screen = GraphicsSystemState.ScreenModeSettings;
    // Each side is rounded up on its own: a 1920 x 1080 screen gets 2048 x 2048, and a 640 x 480
    // one gets 1024 x 512.
    const int width = D3D9PowerOfTwoAtLeast(screen.Width);
    const int height = D3D9PowerOfTwoAtLeast(screen.Height);
    IDirect3DSurface9* surface = nullptr;
    // The multisampling must be the screen's, or the buffer could not be set together with the
    // screen's surface. TRUE lets Direct3D discard the contents when another depth surface is set.
    if (G_D3D9_CreateDepthStencilSurface(width, height, TableFormat(kRowDepth16),
                                         ScreenMultisampleType(), ScreenMultisampleQuality(), TRUE,
                                         &surface, nullptr) != D3D_OK ||
        surface == nullptr) {
        WriteLogTextUtf16(u"Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    D3D9TextureStateData& s = D3D9TextureState;
    s.ZBuffer = surface;
    s.ZBufferWidth = width;
    s.ZBufferHeight = height;
    // Clear works on the depth surface that is set at the time, so the new one is set first. It is
    // cleared to 1.0, the far end of the depth range.
    G_D3D9_SetDepthStencilSurface(surface);
    G_D3D9_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

// ---- Shadow maps ----

int G_D3D9_CreateShadowMapData(ShadowMapRecord* map, int loaderThread) {
    // Makes the depth surface, the texture and its surface, each only when missing, so a call
    // after a failure goes on where the last one stopped.
    if (map == nullptr || map->Backend == nullptr) return -1;
    if (!G_D3D9_DeviceExists()) return -1;
    auto* d = static_cast<D3D9ShadowMapData*>(map->Backend);
    // A float shadow map keeps its depth in one 16-bit float channel, another in 32-bit colour.
    const D3DFORMAT format = TableFormat(d->FloatFormat ? 43 : 37);
    if (format == D3DFMT_UNKNOWN) {
        WriteLogTextUtf16(
            u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありません"
            u"でした\n");
        return -1;
    }
    const UINT width = static_cast<UINT>(map->Width), height = static_cast<UINT>(map->Height);
    if (d->DepthSurface == nullptr &&
        G_D3D9_CreateDepthStencilSurfaceQueueable(width, height, DepthFormat(d->DepthSelector),
                                                  D3DMULTISAMPLE_NONE, 0, FALSE, &d->DepthSurface,
                                                  nullptr, loaderThread) != D3D_OK) {
        d->DepthSurface = nullptr;
        WriteLogTextUtf16(u"シャドウマップ用深度サーフェスの作成に失敗しました\n");
        return -1;
    }
    if (d->Texture == nullptr &&
        G_D3D9_CreateTextureQueueable(width, height, 1, D3DUSAGE_RENDERTARGET, format,
                                      D3DPOOL_DEFAULT, &d->Texture, nullptr,
                                      loaderThread) != D3D_OK) {
        d->Texture = nullptr;
        WriteLogTextUtf16(u"シャドウマップ用テクスチャの作成に失敗しました\n");
        return -1;
    }
    // The shadow map is drawn through this surface and read through the texture; the reference is
    // held until G_D3D9_ReleaseShadowMapData.
    if (d->Surface == nullptr) {
        if (G_D3D9_GetSurfaceLevel(d->Texture, 0, &d->Surface, loaderThread) != D3D_OK) {
            d->Surface = nullptr;
            WriteLogTextUtf16(
                u"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

// These objects lie in the default pool, which Direct3D 9 requires to be emptied before a device
// reset. The cleared pointers make G_D3D9_CreateShadowMapData build them again.
int G_D3D9_ReleaseShadowMapData(ShadowMapRecord* map) {
    if (map == nullptr || map->Backend == nullptr) return 0;
    auto* d = static_cast<D3D9ShadowMapData*>(map->Backend);
    ReleaseAndClear(d->DepthSurface);
    ReleaseAndClear(d->Surface);
    ReleaseAndClear(d->Texture);
    return 0;
}

// ---- Fills, copies, read-back ----

int G_D3D9_FillGraphColor(GraphHandleRecord* graph, int red, int green, int blue, int alpha,
                          int loaderThread) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (graph == nullptr || graph->Image == nullptr) return -1;
    // ColorFill on a texture needs a render target. The value 2 is apart from success (0) and
    // failure (-1), so the caller can tell that nothing was filled here.
    if (!graph->Image->Format.Drawable) return 2;
    if (!loaderThread) FlushAndCloseScene();
    // Each channel is cut to its low eight bits, not clamped: 256 becomes 0. Alpha 255, red 255,
    // green 128 and blue 0 give 0xFFFF8000.
    const D3DCOLOR color = static_cast<D3DCOLOR>((alpha & 0xFF) << 24 | (red & 0xFF) << 16 |
                                                 (green & 0xFF) << 8 | (blue & 0xFF));
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GraphDrawPiece& p = graph->Pieces()[i];
        if (p.Piece == nullptr) continue;
        D3D9TextureData* t = DataOf(*p.Piece);
        if (t == nullptr) continue;
        // The rectangle is the piece's part of its texture, so filling a graph cut from a larger
        // image leaves the rest of that image alone.
        const RECT rect{p.TexX, p.TexY, p.TexX + p.Width, p.TexY + p.Height};
        for (int face = 0; face < FaceCount(graph->Image); ++face) {
            if (t->FaceSurfaces[face] != nullptr)
                G_D3D9_ColorFillQueueable(t->FaceSurfaces[face], &rect, color, loaderThread);
        }
        // A multisampled image is drawn through its multisample target, which the next resolve
        // would copy over the filled texture.
        if (t->MultisampleTarget != nullptr)
            G_D3D9_ColorFillQueueable(t->MultisampleTarget, &rect, color, loaderThread);
    }
    return 0;
}

namespace {

IDirect3DSurface9* ScreenSurface() {
    return G_D3D9_ScreenSurface();
}

// The surface a graph's texture piece is drawn into and read from.
IDirect3DSurface9* GraphSurface(const GraphImage* image, int piece, int face) {
    // Gives a borrowed surface that the caller must not release. An index outside the image's
    // pieces gives null.
    if (image == nullptr || piece < 0 || piece >= image->PieceCount) return nullptr;
    D3D9TextureData* t = DataOf(image->Pieces[piece]);
    if (t == nullptr) return nullptr;
    // The multisample target comes first because the latest drawing is in it; the texture shows
    // that drawing only after a resolve.
    if (t->MultisampleTarget != nullptr) return t->MultisampleTarget;
    return t->FaceSurfaces[std::clamp(face, 0, 5)];
}

}  // namespace

int G_D3D9_CopyGraphRect(GraphHandleRecord* dest, GraphHandleRecord* source,
                         HandleValue sourceHandle, int face, int mip, int /*sourceWidth*/,
                         int /*sourceHeight*/, int x1, int y1, int x2, int y2, int destX,
                         int destY) {
    if (!G_D3D9_DeviceExists() || dest == nullptr || dest->Image == nullptr) return -1;
    FlushAndCloseScene();
    // A drawable destination is filled by a copy on the device; any other is read back into memory
    // and uploaded again.
    if (dest->Image->Format.Drawable) {
        IDirect3DSurface9* from = nullptr;
        int offsetX = 0, offsetY = 0;
        if (source != nullptr) {
            if (source->Image == nullptr) return -1;
            from = GraphSurface(source->Image, 0, face);
            offsetX = source->X;
            offsetY = source->Y;
        } else {
            from = ScreenSurface();
        }
        IDirect3DSurface9* to = GraphSurface(dest->Image, 0, 0);
        D3D9TextureData* t = DataOf(dest->Image->Pieces[0]);
        // The texture's own surface is preferred to the multisample target as the destination. The
        // copy below then brings the multisample target up to date, so that both hold the same
        // pixels.
        if (t != nullptr && t->FaceSurfaces[0] != nullptr) to = t->FaceSurfaces[0];
        if (from == nullptr || to == nullptr) return -1;
        // Rectangles of graphs cut from a larger image are placed by the graphs' positions.
        const RECT fromRect{x1 + offsetX, y1 + offsetY, x2 + offsetX, y2 + offsetY};
        // The destination takes the source's size, so nothing is stretched. Copying x 10 to 60 to
        // destX 5 in a graph at X 100 fills 105 to 155.
        const RECT toRect{destX + dest->X, destY + dest->Y, destX + dest->X + (x2 - x1),
                          destY + dest->Y + (y2 - y1)};
        if (G_D3D9_StretchRect(from, &fromRect, to, &toRect, D3DTEXF_NONE) != D3D_OK) return -1;
        if (t != nullptr) CopyIntoMultisampleTarget(t, toRect, 0);
        return 0;
    }
    BASEIMAGE view{};
    // A null source means the screen. The lock has to stay open until the upload is done, as the
    // view points at the locked pixels.
    if (LockDrawTargetRect(x1, y1, x2, y2, &view,
                           source != nullptr ? sourceHandle : DX_TARGET_BACK_SCREEN,
                           source != nullptr ? face : 0, source != nullptr ? mip : 0, 1, 0) != 0)
        return -1;
    // The view already begins at (x1, y1), so the upload reads it from 0.
    const RECT whole{0, 0, x2 - x1, y2 - y1};
    const HandleValue destHandle = dest->Header.handle;
    const int result = TransferBaseImageRectToGraph(&whole, destX, destY, destHandle, &view,
                                                    nullptr, 0, 0, 0, nullptr);
    // Unlocked before the result is looked at, so a failed upload does not leave the lock open.
    UnlockDrawTarget();
    return result < 0 ? -1 : 0;
}

int G_D3D9_ReadPixelColor(int x, int y) {
    if (!G_D3D9_DeviceExists()) return -1;
    FlushAndCloseScene();
    BASEIMAGE view{};
    // Locks a rectangle of one pixel for reading, so the format differences are settled by the
    // lock and by ReadDevicePixelXrgb.
    if (LockDrawTargetRect(x, y, x + 1, y + 1, &view, -1, -1, -1, 1, 0) != 0) return -1;
    const std::uint32_t color = ReadDevicePixelXrgb(view.Format, view.Pixels);
    UnlockDrawTarget();
    return static_cast<int>(color);
}

// Locks the surface itself where that is possible and wanted; otherwise it copies the rectangle to
// a render target, from there to system memory, and locks that. The shared state remembers one
// lock, so each successful call must be closed by G_D3D9_UnlockDrawTarget before the next.
int G_D3D9_LockDrawTarget(const RECT* rect, BASEIMAGE* out, HandleValue /*target*/,
                          GraphHandleRecord* graph, int face, int mip, int readOnly, int option) {
    if (!G_D3D9_DeviceExists() || rect == nullptr || out == nullptr) return -1;
    FlushAndCloseScene();
    D3D9TextureStateData& s = D3D9TextureState;
    IDirect3DSurface9* surface = nullptr;
    IDirect3DSurface9* level = nullptr;  // a surface of a lower mip level, released at the end
    D3DFORMAT format;
    RECT r = *rect;
    bool direct = false;
    if (graph != nullptr) {
        const GraphImage* image = graph->Image;
        // option picks the texture piece; a value outside the image's pieces falls back to piece
        // 0.
        const int piece =
            image != nullptr && option >= 0 && option < image->PieceCount ? option : 0;
        if (image == nullptr || image->PieceCount == 0) return -1;
        const GraphTexturePiece& p = image->Pieces[piece];
        D3D9TextureData* t = DataOf(p);
        if (t == nullptr) return -1;
        // A multisample target has no mip levels, so for such a graph the mip number does not
        // choose the surface.
        if (mip > 0 && t->MultisampleTarget == nullptr) {
            level = LevelSurface(TextureTarget{t->Texture, t->CubeTexture}, face, mip, 0);
            surface = level;
        } else {
            surface = GraphSurface(image, piece, face);
        }
        format = D3D9FormatOfImage(image);
        // A managed texture cannot be the source of a copy on the device, but it can be locked.
        direct = image->Format.Managed != 0 && !image->Format.Drawable;
        // The rectangle is the graph's; the piece's texture starts at the piece's place in the
        // image.
        const int dx = (graph->X - p.X) >> (mip > 0 ? mip : 0);
        // The offset shrinks with the level, as the rectangle is given in that level's pixels. A
        // graph at X 300 on a piece starting at 256 is 44 in at level 0 and 22 in at level 1.
        const int dy = (graph->Y - p.Y) >> (mip > 0 ? mip : 0);
        r = RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    } else {
        surface = ScreenSurface();
        format = G_D3D9_GetDisplayFormat();
        // For the screen a setting decides whether the back buffer is locked directly or copied.
        direct = G_D3D9_GetUseBackBufferLock() != 0;
    }
    if (surface == nullptr) return -1;
    const COLORFORMAT* colorFormat = G_D3D9_GetFormatColorData(format);
    if (colorFormat == nullptr) {
        ReleaseAndClear(level);
        return -1;
    }
    const int width = r.right - r.left, height = r.bottom - r.top;
    D3DLOCKED_RECT locked{};
    bool done = false;
    if (direct) {
        if (G_D3D9_LockSurfaceRectDirect(surface, &locked, &r, readOnly ? D3DLOCK_READONLY : 0) ==
            D3D_OK) {
            s.LockedSurface = surface;
            done = true;
        }
    }
    // Also reached when a direct lock was tried and refused.
    if (!done) {
        IDirect3DSurface9* target = nullptr;
        // The target between is needed because GetRenderTargetData reads from a render target
        // without multisampling and copies it whole. StretchRect resolves the samples and cuts out
        // the rectangle on the way.
        if (G_D3D9_CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                      nullptr) != D3D_OK) {
            // Formats such as A4R4G4B4 cannot be drawn into: the copy is made in A8R8G8B8, which
            // holds every channel of them, and read in that format.
            target = nullptr;
            if (format != D3DFMT_A8R8G8B8 &&
                G_D3D9_CreateRenderTarget(width, height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0,
                                          FALSE, &target, nullptr) == D3D_OK) {
                // Format and description change together: the system-memory surface must have the
                // render target's format for GetRenderTargetData, and the caller reads the pixels
                // by the description.
                format = D3DFMT_A8R8G8B8;
                colorFormat = G_D3D9_GetFormatColorData(format);
            } else {
                target = nullptr;
            }
        }
        if (target == nullptr) {
            ReleaseAndClear(level);
            WriteLogTextUtf16(u"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
            return -1;
        }
        // On success this entry stays in use beyond the function and is given back by
        // G_D3D9_UnlockDrawTarget, so the cached surface is not reused while the caller reads it.
        const int index = G_D3D9_WaitSysMemSurface(width, height, format, 0);
        if (index < 0) {
            ReleaseAndClear(target);
            ReleaseAndClear(level);
            WriteLogTextUtf16(
                u"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
            return -1;
        }
        IDirect3DSurface9* copy = D3D9SysMemCache.Surfaces[index].Surface;
        const RECT whole{0, 0, width, height};
        // The three steps depend on each other, and the first failure skips the rest.
        if (G_D3D9_StretchRect(surface, &r, target, &whole, D3DTEXF_NONE) != D3D_OK ||
            G_D3D9_GetRenderTargetData(target, copy) != D3D_OK ||
            G_D3D9_LockSurfaceRectDirect(copy, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
            ReleaseAndClear(target);
            ReleaseAndClear(level);
            G_D3D9_ReleaseSysMemSurfaceUse(index, 0);
            return -1;
        }
        ReleaseAndClear(target);
        // The caller gets a copy: what is written to these pixels does not reach the surface they
        // came from.
        s.LockCopySurface = copy;
        s.LockCopyIndex = index;
    }
    ReleaseAndClear(level);
    // Fields not set below are left zero. Pixels points at the rectangle's upper left corner, and
    // Pitch is the lock's, which may exceed the width in bytes.
    std::memset(out, 0, sizeof(*out));
    out->Format = *colorFormat;
    out->Width = width;
    out->Height = height;
    out->Pitch = locked.Pitch;
    out->Pixels = locked.pBits;
    out->MipCount = 0;
    out->ImageCount = 0;
    return 0;
}

// Closes whichever kind of lock is open and forgets it; with no open lock it does nothing and
// still gives 0.
int G_D3D9_UnlockDrawTarget() {
    D3D9TextureStateData& s = D3D9TextureState;
    if (s.LockCopySurface != nullptr) {
        // Unlocked before the entry is given back, since another user of the cache could otherwise
        // get a surface that is still locked.
        G_D3D9_UnlockSurfaceRectDirect(s.LockCopySurface);
        if (s.LockCopyIndex >= 0) G_D3D9_ReleaseSysMemSurfaceUse(s.LockCopyIndex, 0);
        s.LockCopySurface = nullptr;
        s.LockCopyIndex = -1;
    } else if (s.LockedSurface != nullptr) {
        G_D3D9_UnlockSurfaceRectDirect(s.LockedSurface);
        s.LockedSurface = nullptr;
    }
    return 0;
}

// Copies the whole multisample target over the texture's level 0, which makes the drawn picture
// readable as a texture. Pixels put into the texture alone would be overwritten here, so the
// uploads and fills above write both.
int G_D3D9_ResolveMultisample(D3D9TextureData* texture, int face) {
    if (texture == nullptr || texture->MultisampleTarget == nullptr) return 0;
    IDirect3DSurface9* to = texture->FaceSurfaces[std::clamp(face, 0, 5)];
    if (to != nullptr)
        G_D3D9_StretchRect(texture->MultisampleTarget, nullptr, to, nullptr, D3DTEXF_NONE);
    return 0;
}

// ---- Buffers ----

namespace {

// Copies count elements into a vertex or index buffer from element first on; the message is the
// log line of a refused lock.
template <typename Data>
int WriteBufferElements(BufferRecord* buffer, int first, const void* data, int count,
                        const char16_t* lockFailure) {
    if (buffer == nullptr || buffer->Backend == nullptr) return 0;
    auto* d = static_cast<Data*>(buffer->Backend);
    // A buffer without a device object counts as success, so the front end's calls go through with
    // nothing copied.
    if (d->Buffer == nullptr) return 0;
    void* pointer = nullptr;
    // Positions are in elements, Direct3D's in bytes: writing 4 elements of 32 bytes from element
    // 10 on locks 128 bytes at offset 320. The range is not checked against the buffer's size
    // here.
    const UINT offset = static_cast<UINT>(first) * static_cast<UINT>(buffer->ElementSize);
    const UINT size = static_cast<UINT>(count) * static_cast<UINT>(buffer->ElementSize);
    if (G_D3D9_LockBufferDirect(d->Buffer, offset, size, &pointer, 0) != D3D_OK ||
        pointer == nullptr) {
        WriteLogTextUtf16(lockFailure);
        return -1;
    }
    std::memcpy(pointer, data, size);
    G_D3D9_UnlockBuffer(d->Buffer);
    return 0;
}

}  // namespace

int G_D3D9_WriteVertexBufferData(BufferRecord* buffer, int first, const void* data, int count) {
    return WriteBufferElements<D3D9VertexBufferData>(buffer, first, data, count,
                                                     u"頂点バッファのロックに失敗しました\n");
}

int G_D3D9_WriteIndexBufferData(BufferRecord* buffer, int first, const void* data, int count) {
    return WriteBufferElements<D3D9IndexBufferData>(
        buffer, first, data, count, u"インデックスバッファのロックに失敗しました\n");
}

int G_D3D9_ReleaseBufferData(BufferRecord* buffer) {
    if (buffer == nullptr || buffer->Backend == nullptr) return 0;
    // Vertex and index buffer data both begin with their buffer pointer.
    auto* d = static_cast<D3D9VertexBufferData*>(buffer->Backend);
    // Release has the same place in every COM interface, so an index buffer can be released
    // through the vertex buffer's pointer type.
    ReleaseAndClear(d->Buffer);
    return 0;
}

// ---- Movies ----

int G_D3D9_UploadMovieFrame(void* movie, GraphHandleRecord* graph) {
    if (!G_D3D9_DeviceExists()) return -1;
    auto* m = static_cast<MovieHandleData*>(movie);
    if (m == nullptr || graph == nullptr || graph->Image == nullptr ||
        graph->Image->PieceCount == 0)
        return 0;
    auto* frame = static_cast<IDirect3DSurface9*>(GetTheoraFrameSurface(m->decoder));
    // No frame surface is not an error: the graph keeps the picture it has.
    if (frame == nullptr) return 0;
    const GraphTexturePiece& piece = graph->Image->Pieces[0];
    D3D9TextureData* t = DataOf(piece);
    if (t == nullptr || t->FaceSurfaces[0] == nullptr) return 0;
    const RECT rect{0, 0, piece.UsedWidth, piece.UsedHeight};
    // Copies the used part alone, at its own size, from the decoder's surface to level 0 of the
    // first piece; the pixels do not pass through system memory.
    G_D3D9_StretchRect(frame, &rect, t->FaceSurfaces[0], &rect, D3DTEXF_NONE);
    return 0;
}

// ---- The brightness volume ----

int G_D3D9_ReleaseBrightnessVolume() {
    ReleaseAndClear(D3D9TextureState.BrightnessVolume);
    return 0;
}

int G_D3D9_CreateBrightnessVolume() {
    // Without usable shaders the volume is not made, and that counts as success.
    if (!GraphicsSystemState.ShadersUsable) return 0;
    if (!G_D3D9_DeviceExists()) return -1;
    G_D3D9_ReleaseBrightnessVolume();
    constexpr UINT kEdge = kMaxBrightnessVolumeEdge;
    IDirect3DVolumeTexture9* volume = nullptr;
    IDirect3DVolumeTexture9* staging = nullptr;
    if (G_D3D9_CreateVolumeTexture(kEdge, kEdge, kEdge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                   &volume, nullptr) != D3D_OK) {
        WriteLogTextUtf16(
            u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しま"
            u"した\n");
        return -1;
    }
    // The volume in the default pool cannot be locked, so the texels are written into a
    // system-memory twin of the same size and format and copied over.
    if (G_D3D9_CreateVolumeTexture(kEdge, kEdge, kEdge, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                   &staging, nullptr) != D3D_OK) {
        ReleaseAndClear(volume);
        WriteLogTextUtf16(
            u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に"
            u"失敗しました\n");
        return -1;
    }
    D3DLOCKED_BOX box{};
    if (staging->LockBox(0, &box, nullptr, 0) != D3D_OK) {
        ReleaseAndClear(staging);
        ReleaseAndClear(volume);
        WriteLogTextUtf16(
            u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロック"
            u"に失敗しました\n");
        return -1;
    }
    for (UINT z = 0; z < kEdge; ++z) {
        for (UINT y = 0; y < kEdge; ++y) {
            // Slices lie SlicePitch bytes apart and rows RowPitch bytes apart; either may be
            // larger than the texels need, so each row's address is worked out from the start.
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(box.pBits) +
                                                         std::int64_t{z} * box.SlicePitch +
                                                         std::int64_t{y} * box.RowPitch);
            for (UINT x = 0; x < kEdge; ++x) {
                int r = 255, g = 255, b = 255;
                MaxBrightnessVolumeTexel(static_cast<int>(x), static_cast<int>(y),
                                         static_cast<int>(z), &r, &g, &b);
                // Packs the texel as X8R8G8B8 with the unused top byte set: 64, 255 and 16 give
                // 0xFF40FF10.
                row[x] = 0xFF000000u | static_cast<std::uint32_t>(r) << 16 |
                         static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
            }
        }
    }
    // The texture must be unlocked before UpdateTexture may read from it.
    staging->UnlockBox(0);
    const HRESULT hr = G_D3D9_UpdateTexture(staging, volume);
    // No longer needed whether the copy worked or not, so it is released before the result is
    // tested.
    ReleaseAndClear(staging);
    if (hr != D3D_OK) {
        ReleaseAndClear(volume);
        return -1;
    }
    // The state takes over the reference only after the copy succeeded, so it never holds a volume
    // with undefined texels.
    D3D9TextureState.BrightnessVolume = volume;
    return 0;
}

}  // namespace ZiDaz
