// Graph handles and graph images: the creation settings, the storage format of an image and its
// cutting into texture pieces, blank, drawable and derived graphs, the draw pieces a graph shows,
// the lookup every graph operation goes through, deletion and the size queries.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxLog.h"
#include "Main/DxMemImgScreen.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

// These values are copied into a GraphCreateParams when a graph is requested, so changing them
// later leaves graphs already made, or still queued for loading, as they were.
GraphCreationSettingsData GraphCreationSettings;

namespace {

constexpr const char* kSourceFile = "DxGraphics";

// Image and restore-source reference counts are changed by load threads and the main thread.
std::mutex gShareLock;

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}

// A depth of zero, meaning none was set, counts as 16 bits.
int ScreenBits() {
    int bits = G().ScreenModeSettings.ColorBitDepth;
    return bits ? bits : 16;
}

// The record has room for kGraphRecordDrawPieces pieces of its own, so extra bytes are added just
// for the pieces beyond that number. With fewer pieces the size stays that of the plain record.
int RecordSizeFor(int pieces) {
    int extra = std::max(pieces - kGraphRecordDrawPieces, 0);
    return static_cast<int>(sizeof(GraphHandleRecord) + sizeof(GraphDrawPiece) * extra);
}

// Tests nothing but the sign and the type bits. A handle whose graph was deleted long ago still
// passes, so a lookup must follow.
bool IsGraphValue(HandleValue value) {
    return value >= 0 && ((value & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_GRAPH;
}

// Drops one reference of an image; frees it with its storage at zero.
void ReleaseGraphImage(GraphImage* image) {
    if (image == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(gShareLock);
        // The thread that takes the count to zero is the last holder, so it can free the image
        // below without the lock. The lock is therefore not held while handles and textures are
        // released.
        if (--image->RefCount > 0) return;
    }
    // SetUpGraphImage writes -1 for no movie. Zero is taken as none too, which is what freshly
    // zeroed memory holds.
    if (image->Movie >= 0 && image->Movie != 0) DeleteHandle(image->Movie);
    if (image->Format.SoftwareImage) {
        ReleaseMemImg(&image->Image);
    } else {
        Backend_ReleaseImageTextures(image);
    }
    // The texture pieces and their backend records lie in the same block behind the image, so this
    // one call frees them as well. It has to come after the textures were released through those
    // records.
    FreeTrackedMemory(image);
}

}  // namespace

// ---- Creation settings ----

int InitGraphCreateParamsFromSettings(GraphCreateParams* p) {
    // Zero is a working default for what is not set below: ColorBits 0 takes the screen's depth
    // (32 with alpha), MipLevels 0 gives one level, MaxTextureSize 0 takes the device's limit, and
    // FilledAtOnce 0 has new software storage cleared.
    std::memset(p, 0, sizeof(*p));
    const GraphCreationSettingsData& s = GraphCreationSettings;
    p->TransparentColor = s.TransparentColor;
    p->KeyAlpha = G().GraphCreateSetting;
    p->BlendImage = s.BlendImage;
    p->Managed = 1;
    p->DrawableDepthBuffer = 1;
    p->NoAlphaFile = G().NoAlphaCompanionImages;
    p->NoPaletteGraphs = G().NoPaletteGraphs;
    p->SurvivesDeleteAll = s.SurvivesDeleteAll;
    return 0;
}

// Builds a request from fixed defaults and does not read the program's creation settings, so the
// key colour is magenta whatever SetTransparentColor last chose, and the graph does not survive
// DeleteAllGraphs.
int InitGraphCreateParams(GraphCreateParams* p, int colorBits, int alpha, int keyAlpha) {
    std::memset(p, 0, sizeof(*p));
    p->TransparentColor = 0xFF00FF;
    p->ColorBits = colorBits;
    p->Alpha = alpha;
    p->KeyAlpha = keyAlpha;
    p->Managed = 1;
    p->MipLevels = 1;
    p->Reserved2 = 1;
    p->NoAlphaFile = 1;
    return 0;
}

// DrawableDepthBuffer stays zero here, unlike in the form that reads the settings, so the graph
// gets no depth buffer unless the caller sets the field afterwards.
int InitDrawableGraphCreateParams(GraphCreateParams* p, int colorBits, int alpha) {
    std::memset(p, 0, sizeof(*p));
    p->TransparentColor = 0xFF00FF;
    p->ColorBits = colorBits;
    p->Alpha = alpha;
    p->Drawable = 1;
    p->DrawableAlpha = alpha;
    p->MipLevels = 1;
    p->Reserved2 = 1;
    p->NoAlphaFile = 1;
    return 0;
}

int SetDeleteAllIncludesNewGraphs(int flag) {
    // The flag is stored inverted: 1 (new graphs are included in the deletion) becomes
    // SurvivesDeleteAll 0. The value goes into a graph's record at its set-up, so existing graphs
    // keep theirs.
    GraphCreationSettings.SurvivesDeleteAll = flag == 0 ? 1 : 0;
    return 0;
}

int GetDeleteAllIncludesNewGraphs() {
    return GraphCreationSettings.SurvivesDeleteAll ? 0 : 1;
}

int SetTransparentColor(int red, int green, int blue) {
    // Packed as 0xRRGGBB, so 255, 0, 255 becomes 0xFF00FF. The masks wrap a value out of range
    // instead of clamping it: 256 becomes 0.
    GraphCreationSettings.TransparentColor =
        static_cast<std::uint32_t>((red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF));
    return 0;
}

int SetUseTransparentColor(int flag) {
    GraphCreationSettings.NoTransparentColor = flag == 0 ? 1 : 0;
    return 0;
}

// ---- Texture sizes and formats ----

int ListTextureSizes(int n, int maxSize, int blockFlag, int* out, int outCount) {
    // Cuts a length of n pixels into texture edges that together cover it, writes them to out from
    // the largest down and returns how many there are, or -1 when out is too short. The sum may
    // exceed n; SetUpGraphImage records how much of the last texture is really used.
    const GraphicsSystemStateData& g = G();
    int M = maxSize > 0 ? maxSize : g.MaxTextureSize;
    if (M <= 0) M = 4096;
    if (outCount < 1) return -1;
    bool anySize = !g.PowerOfTwoTexturesOnly || g.NonPowerOfTwoConditional;
    // Where sizes need not be powers of two, one texture of exactly n does, rounded up to a
    // multiple of 4 for block formats (10 becomes 12). A length above M still goes on to the
    // cutting below.
    if (anySize && n <= M) {
        out[0] = blockFlag ? (n + 3) / 4 * 4 : n;
        return 1;
    }
    const int d = blockFlag ? 4 : 1;
    if (n <= d) {
        out[0] = d;
        return 1;
    }
    // M is halved until it no longer exceeds n, so e is the largest such step that n fills
    // completely.
    int e = M;
    while (e > d && e > n) e /= 2;
    // If the next step up is still allowed, a single texture covers n. With M = 1024 and n = 300,
    // e is 256 and the result is 512; n = 256 gives 256 itself.
    if (2 * static_cast<std::int64_t>(e) <= M) {
        out[0] = e < n ? 2 * e : e;
        return 1;
    }
    int count = 0;
    // Takes the largest step that fits, then goes on with the rest. With M = 256 and n = 700 and
    // no blocks, it takes 256, 256, 128 and 32, which leaves 28; the last piece is then doubled,
    // giving 256, 256, 128, 64 for a sum of 704.
    for (;;) {
        if (count >= outCount) return -1;
        out[count++] = e;
        n -= e;
        if (n <= 0) break;
        // A rest of more than three quarters of the last piece is covered by doubling that piece
        // rather than by adding several small ones. A piece of size M cannot be doubled, so there
        // the cutting goes on.
        if (n > e / 4 * 3 && e < M) break;
        while (e > n && e > d) e /= 2;
    }
    if (n > 0) out[count - 1] *= 2;
    // Doubling can make the last two pieces equal, and they are then joined if the limit allows.
    // With M = 256, n = 263 first gives 256, 4 and 2 doubled to 4, and ends as 256, 8.
    if (count >= 2 && out[count - 1] == out[count - 2] &&
        2 * static_cast<std::int64_t>(out[count - 1]) <= M) {
        out[count - 2] *= 2;
        --count;
    }
    return count;
}

int SetUpGraphFormatDesc(GraphFormatDesc* f, const GraphCreateParams* p, int width, int height,
                         int alpha, int palette, int paletteBits, int blockKind, int mipArgument) {
    std::memset(f, 0, sizeof(*f));
    const bool device = G().DevicePresent != 0;
    f->DeviceImage = device ? 1 : 0;
    f->Managed = static_cast<std::uint8_t>(p->Managed);
    f->CubeMap = static_cast<std::uint8_t>(p->CubeMap);
    f->Reserved = static_cast<std::uint8_t>(p->Reserved1);
    f->DeviceFormatOverride = static_cast<std::uint8_t>(p->DeviceFormatOverride);
    f->BlockKind = static_cast<std::uint8_t>(blockKind);
    int mips;
    // An argument of -1 leaves the choice to the request. There 0 means one level and -1 means the
    // full chain, counted below until both edges are 1: 8x2 goes through 4x1 and 2x1 to 1x1, which
    // is four levels.
    if (mipArgument != -1) {
        mips = mipArgument;
    } else if (p->MipLevels != -1) {
        mips = p->MipLevels == 0 ? 1 : p->MipLevels;
    } else {
        mips = 1;
        int w = std::max(width, 1), h = std::max(height, 1);
        while (w > 1 || h > 1) {
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
            ++mips;
        }
    }
    // The field is one byte wide, so the count is limited before the cast instead of being cut off
    // by it.
    f->MipLevels = static_cast<std::uint8_t>(std::clamp(mips, 0, 255));
    // A drawable graph takes its alpha from DrawableAlpha, not from the alpha argument, and gives
    // up colour key, blend use and management. The single mip level set here is replaced on a
    // device by DrawableMipLevels further down.
    if (p->Drawable) {
        f->Drawable = 1;
        f->Alpha = static_cast<std::uint8_t>(p->DrawableAlpha != 0);
        f->MipLevels = 1;
        f->KeyAlpha = 0;
        f->BlendImage = 0;
        f->Managed = 0;
    } else {
        f->Drawable = 0;
        f->Alpha = static_cast<std::uint8_t>(alpha != 0);
        f->KeyAlpha = static_cast<std::uint8_t>(p->KeyAlpha != 0);
        f->BlendImage = static_cast<std::uint8_t>(p->BlendImage != 0);
    }
    if (device) {
        // An explicit depth wins. Otherwise alpha asks for 32 bits, and a graph without it follows
        // the screen.
        int bits = p->ColorBits ? p->ColorBits : (alpha == 1 ? 32 : ScreenBits());
        f->ColorBits = static_cast<std::uint8_t>(std::min(bits, 255));
        f->ChannelCount = static_cast<std::uint8_t>(p->ChannelCount);
        if (p->ChannelCount > 0) {
            f->Float = static_cast<std::uint8_t>(p->Float != 0);
            f->BitsPerChannel = static_cast<std::uint8_t>(p->BitsPerChannel);
        }
        f->SoftwareImage = 0;
        // An image with an alpha channel does not also use the colour key.
        // ComputeTextureFormatIndex tests Alpha before KeyAlpha in the same spirit.
        if (f->Alpha) f->KeyAlpha = 0;
        // A blend image becomes a 32-bit alpha texture whatever depth was asked for. The palette
        // depth is considered only for a graph that is neither a blend image nor drawable.
        if (f->BlendImage) {
            f->ColorBits = 32;
            f->KeyAlpha = 0;
            f->Alpha = 1;
            f->Drawable = 0;
        } else if (f->Drawable) {
            f->MipLevels =
                static_cast<std::uint8_t>(p->DrawableMipLevels > 0 ? p->DrawableMipLevels : 1);
            f->ChannelCount = static_cast<std::uint8_t>(p->DrawableChannelCount);
            f->BitsPerChannel = static_cast<std::uint8_t>(p->BitsPerChannel);
            f->Float = static_cast<std::uint8_t>(p->DrawableFloat != 0);
            f->MultisampleCount = static_cast<std::uint8_t>(p->MultisampleCount);
            f->MultisampleQuality = static_cast<std::uint8_t>(p->MultisampleQuality);
        } else if (palette) {
            f->ColorBits = paletteBits == 4 ? 4 : 8;
        }
    } else {
        // Software images have no block formats, channel layouts, mip levels or multisampling, so
        // those fields are reset even when the request filled them. Alpha is kept, since it
        // chooses the memory image's colour format.
        f->BlockKind = 0;
        f->ColorBits = static_cast<std::uint8_t>(p->ColorBits ? p->ColorBits : ScreenBits());
        f->Palette = static_cast<std::uint8_t>(palette != 0);
        f->ChannelCount = 0;
        f->BitsPerChannel = 0;
        f->Float = 0;
        f->KeyAlpha = 0;
        f->SoftwareImage = 1;
        f->Managed = 0;
        f->CubeMap = 0;
        f->MipLevels = 0;
        f->MultisampleCount = 0;
        f->MultisampleQuality = 0;
        // In software, an image that is not a blend image can serve as a drawing target, whether
        // or not the request said drawable.
        f->Drawable = f->BlendImage ? 0 : 1;
    }
    return 0;
}

int ComputeTextureFormatIndex(const GraphFormatDesc* f) {
    const int bits = f->ColorBits;
    const int c = f->BitsPerChannel;
    // Block formats come first and ignore the remaining fields: kinds 1 to 11 map to indexes 12 to
    // 22.
    if (f->BlockKind >= 1 && f->BlockKind <= 11) return 11 + f->BlockKind;
    if (f->ChannelCount == 1) {
        // With no depth per channel given, the total depth stands in for it, as the two are the
        // same for a single channel.
        int cc = c ? c : bits;
        int index = f->Float ? (cc < 32 ? 29 : 30) : (cc < 16 ? 27 : 28);
        // The drawable one- and two-channel formats lie 14 above their texture counterparts, so 27
        // becomes 41. Adding or moving an index in one group has to keep that distance.
        return f->Drawable ? index + 14 : index;
    }
    if (f->ChannelCount == 2) {
        int index;
        if (c) {
            index = f->Float ? (c < 32 ? 33 : 34) : (c < 16 ? 31 : 32);
        } else {
            // Here the total depth covers two channels, so the limits are twice those used above:
            // 64 where the depth per channel is compared with 32, and 32 where it is compared with
            // 16.
            index = f->Float ? (bits < 64 ? 33 : 34) : (bits < 32 ? 31 : 32);
        }
        return f->Drawable ? index + 14 : index;
    }
    if (bits == 4) return f->Alpha ? 2 : (f->KeyAlpha ? 4 : 0);
    if (bits == 8) return f->Alpha ? 3 : (f->KeyAlpha ? 5 : 1);
    if (f->Drawable) {
        if (f->Float) return c ? (c < 32 ? 39 : 40) : (bits >= 128 ? 40 : 39);
        if (c > 8) return 38;
        if (f->Alpha || f->KeyAlpha) return 37;
        return bits == 16 ? 35 : 36;
    }
    if (f->Float) return c ? (c < 32 ? 25 : 26) : (bits >= 128 ? 26 : 25);
    if (c > 8) return 24;
    if (bits == 16) return f->Alpha ? 8 : (f->KeyAlpha ? 10 : 6);
    // Depths not picked out above, 24 as well as 32, share this group.
    return f->Alpha ? 9 : (f->KeyAlpha ? 11 : 7);
}

// An edge that halves down to 0 stays there and is raised to 1 at the end. Level 7 of 256x64 is
// 2x1. Either output pointer may be null.
int ComputeMipLevelSize(int width, int height, int level, int* outWidth, int* outHeight) {
    for (int i = 0; i < level; ++i) {
        width /= 2;
        height /= 2;
    }
    if (outWidth) *outWidth = std::max(width, 1);
    if (outHeight) *outHeight = std::max(height, 1);
    return 0;
}

// ---- Lookup ----

GraphHandleRecord* LookUpGraphRecord(HandleValue graph, int noWait) {
    // The record is cast to a graph record below, so a handle of another type has to be turned
    // away first.
    if (!IsGraphValue(graph)) return nullptr;
    // Callers that are themselves part of the load use this way: the graph they fill is still
    // pending, and waiting for it would mean waiting for themselves. The record returned may have
    // no image yet.
    if (noWait) return reinterpret_cast<GraphHandleRecord*>(LookupHandleRecord(graph));
    // A graph with no load pending, as nearly every graph a frame draws, needs no lock: the
    // pending count's acquire read shows every pixel its load wrote before it ended.
    HandleHeader* ready = LookupHandleRecord(graph);
    if (ready == nullptr) return nullptr;
    if (PendingLoadsOf(ready) == 0) return reinterpret_cast<GraphHandleRecord*>(ready);
    int job = -1;
    int state = GetHandleLoadState(graph, &job);
    if (state < 0) return nullptr;
    if (state == 0) return reinterpret_cast<GraphHandleRecord*>(LookupHandleRecord(graph));
    // Other threads simply wait for the load, while the main thread goes on to finish the job
    // itself. The state is read again after the wait, because the load may have failed or the
    // graph may have been deleted meanwhile.
    if (!IsMainThread()) {
        if (WaitHandleASyncLoad(graph) != 0) return nullptr;
        return GetHandleLoadState(graph, nullptr) == 0
                   ? reinterpret_cast<GraphHandleRecord*>(LookupHandleRecord(graph))
                   : nullptr;
    }
    // Finish the job that fills it; a job that is gone (cancelled with another cell of its grid)
    // can no longer fill it, and the graph goes with it.
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_GRAPH];
    // The state and job are read anew in each round, since waiting or finishing a job may have
    // changed both. After four rounds a graph that is still pending is answered with null instead
    // of holding the main thread in the loop.
    for (int round = 0; round < 4; ++round) {
        state = GetHandleLoadState(graph, &job);
        if (state < 0) return nullptr;
        if (state == 0) return reinterpret_cast<GraphHandleRecord*>(LookupHandleRecord(graph));
        // No job slot is known for the graph, for instance between BeginHandleASyncLoad with -1
        // and the moment QueueGraphJob writes the slot. There is nothing to run here, so it waits.
        if (job < 0) {
            if (WaitHandleASyncLoad(graph) != 0) return nullptr;
            continue;
        }
        if (FinishASyncLoadJobNow(job) != 0) {
            // Between the failed attempt and this point the load may have ended or passed to
            // another job. The record is therefore looked up and judged again under the lock, and
            // the graph is given up only if it still waits for this very job.
            AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
            HandleHeader* header = LookupHandleRecord(graph);
            const bool orphaned =
                header != nullptr && header->asyncPending != 0 && header->jobIndex == job;
            if (orphaned) {
                SetPendingLoads(header, 0);
                header->jobIndex = -1;
            }
            ReleaseTracedLock(&type.lock);
            if (header == nullptr) return nullptr;
            if (orphaned) {
                DeleteHandle(graph);
                return nullptr;
            }
        }
    }
    return GetHandleLoadState(graph, nullptr) == 0
               ? reinterpret_cast<GraphHandleRecord*>(LookupHandleRecord(graph))
               : nullptr;
}

// Asks with waiting allowed, so a call for a graph that is still loading completes or awaits its
// load first, and the answer is for the finished graph.
int IsGraphHandleValid(HandleValue value) {
    return LookUpGraphRecord(value, 0) != nullptr ? 1 : 0;
}

int GetGraphHandleCount() {
    const HandleTypeRecord& t = HandleTypeTable[DX_HANDLETYPE_GRAPH];
    return t.registered ? t.count : 0;
}

int QueueGraphJob(ASyncLoadJob* job, const HandleValue* handles, int count) {
    // The job ends each graph's load under the type's lock, so while this lock is held the job
    // cannot have finished (or been freed) after it was queued.
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_GRAPH];
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    if (QueueASyncLoadJob(job) != 0) {
        ReleaseTracedLock(&type.lock);
        return -1;
    }
    const int slot = job->slotIndex;
    for (int i = 0; i < count; ++i) {
        HandleHeader* h = LookupHandleRecord(handles[i]);
        // A handle that has gone or has no pending load is passed over, so no finished graph is
        // tied to a job slot.
        if (h != nullptr && h->asyncPending != 0) h->jobIndex = slot;
    }
    ReleaseTracedLock(&type.lock);
    return 0;
}

// Gives the view, which covers just this graph's rectangle of the image. The pointer leads into
// the graph's record, so it must not be kept beyond the graph's life. Device graphs yield null.
MEMIMG* GetGraphMemImg(HandleValue graph) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    if (r == nullptr || r->Image == nullptr || !r->Image->Format.SoftwareImage) return nullptr;
    return &r->View;
}

// The caller's integer has to stay alive as long as the graph does, because DestroyGraphRecord
// writes 1 into it. Passing null detaches an earlier flag.
int SetGraphDeleteFlag(HandleValue graph, int* flag) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    if (r == nullptr) return -1;
    r->DeleteFlag = flag;
    // The flag tells of this graph from now on, whatever an earlier graph left in it.
    if (flag != nullptr) *flag = 0;
    return 0;
}

// ---- Callbacks ----

void InitGraphRecord(HandleHeader*) {}

// Takes a graph apart in a fixed order: drawing is moved off it, its render target slots are let
// go, then the view, the image reference and the restore source follow. The image's storage goes
// only if no other graph shares it.
int DestroyGraphRecord(HandleHeader* header) {
    auto* r = reinterpret_cast<GraphHandleRecord*>(header);
    GraphicsSystemStateData& g = G();
    const HandleValue handle = header->handle;
    if (g.Initialised && g.DrawSettings.DrawTarget == handle) {
        if (g.Terminating) {
            // The screen images may already be gone: nothing is presented any more.
            g.DrawSettings.DrawTarget = DX_TARGET_FRONT_SCREEN;
            g.SoftwareDrawDestination = &g.ScreenImage;
        } else {
            SetDrawTarget(DX_TARGET_FRONT_SCREEN);
        }
    }
    if (g.Initialised) ReleaseRenderTargetSlotsOf(handle);
    // The view was made on the image's storage, so it is released before the image reference that
    // keeps that storage alive.
    if (r->Image != nullptr && r->Image->Format.SoftwareImage) ReleaseMemImg(&r->View);
    ReleaseGraphImage(r->Image);
    r->Image = nullptr;
    ReleaseGraphRestoreSource(r->Restore);
    r->Restore = nullptr;
    // Set at the very end, so whoever sees the flag at 1 finds the graph's resources already given
    // up.
    if (r->DeleteFlag) *r->DeleteFlag = 1;
    return 0;
}

void LogGraphHandle(HandleHeader* header) {
    auto* r = reinterpret_cast<GraphHandleRecord*>(header);
    const char16_t* name = r->Restore && r->Restore->FileName ? r->Restore->FileName : u"None";
    WriteLogFormatUtf16(u"Handle:0x%08x Size:%dx%d UsePos:%d,%d File:%s", header->handle, r->Width,
                        r->Height, r->X, r->Y, name);
}

// Used as the filter of DeleteAllHandlesOfType, where 1 means keep. SurvivesDeleteAll loses its
// effect while the library is terminating, but KeptAlways does not.
int IsGraphKeptByDeleteAll(HandleHeader* header) {
    auto* r = reinterpret_cast<GraphHandleRecord*>(header);
    if (r->KeptAlways) return 1;
    return r->SurvivesDeleteAll && !G().Terminating ? 1 : 0;
}

// ---- Image set-up ----

void ClearGraphSoftwareImage(GraphImage* image) {
    // Clears the whole shared storage and not one graph's rectangle, so every graph cut from the
    // image turns black with it. Blend images are left alone.
    if (!image->Format.SoftwareImage || image->Format.BlendImage) return;
    const MemImgShared* shared = image->Image.Shared;
    std::memset(shared->Pixels, 0,
                static_cast<std::size_t>(shared->Pitch) * static_cast<std::size_t>(shared->Height));
}

int SetUpGraphImage(const GraphCreateParams* params, HandleValue graph, int width, int height,
                    int alpha, int palette, int paletteBits, int blockKind, int mipLevels,
                    void* loadContext) {
    // When called from a load, the graph is pending because of this very call, so the lookup must
    // not wait.
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (r == nullptr || width <= 0 || height <= 0) return -1;
    GraphFormatDesc f;
    SetUpGraphFormatDesc(&f, params, width, height, alpha, palette, paletteBits, blockKind,
                         mipLevels);
    GraphicsSystemStateData& g = G();
    // The pieces of a device image.
    int columns[kMaxGraphTexturePieces + 1], rows[kMaxGraphTexturePieces + 1];
    int columnCount = 0, rowCount = 0;
    struct Piece {
        int x, y, w, h;
    };
    // Load threads and the main thread can set up graphs at the same time, so each thread has its
    // own array.
    static thread_local Piece pieces[kMaxGraphTexturePieces * 2];
    int pieceCount = 0;
    auto tooMany = [] {
        WriteLogTextUtf16(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return -1;
    };
    if (f.DeviceImage) {
        const bool block = f.BlockKind >= 1 && f.BlockKind <= 7;
        columnCount = ListTextureSizes(width, params->MaxTextureSize, block, columns,
                                       kMaxGraphTexturePieces + 1);
        rowCount = ListTextureSizes(height, params->MaxTextureSize, block, rows,
                                    kMaxGraphTexturePieces + 1);
        // The product is formed in 64 bits and compared before any piece is written, so the loops
        // below cannot run past the array.
        if (columnCount < 0 || rowCount < 0 ||
            static_cast<std::int64_t>(columnCount) * rowCount > kMaxGraphTexturePieces) {
            return tooMany();
        }
        // A drawable graph has to be one single texture, so a size that would be cut into several
        // is refused.
        if (f.Drawable && columnCount * rowCount > 1) return -1;
        int y = 0;
        for (int j = 0; j < rowCount; ++j) {
            int x = 0;
            for (int i = 0; i < columnCount; ++i) {
                pieces[pieceCount++] = Piece{x, y, columns[i], rows[j]};
                x += columns[i];
            }
            y += rows[j];
        }
        if (g.SquareTexturesOnly) {
            // The count is fixed before the loop because the pieces appended in it are square
            // already. A piece of 256x64 becomes four of 64x64: three are added at x 64, 128 and
            // 192, and the original shrinks to the one at 0.
            int listed = pieceCount;
            for (int k = 0; k < listed; ++k) {
                Piece& p = pieces[k];
                if (p.w == p.h) continue;
                int edge = std::min(p.w, p.h);
                int parts = std::max(p.w, p.h) / edge;
                for (int q = 1; q < parts; ++q) {
                    if (pieceCount >= kMaxGraphTexturePieces) return tooMany();
                    pieces[pieceCount++] = p.w > p.h ? Piece{p.x + q * edge, p.y, edge, edge}
                                                     : Piece{p.x, p.y + q * edge, edge, edge};
                }
                // The original may shrink only after its parts were added, since the loop above
                // still compares its old width and height.
                p.w = p.h = edge;
            }
        }
    }
    // One block holds the image, then its pieces, then one backend record for each piece. A
    // software image has no pieces, so its block is just the image.
    const std::size_t bytes =
        sizeof(GraphImage) + static_cast<std::size_t>(pieceCount) *
                                 (sizeof(GraphTexturePiece) + kGraphBackendTextureRecordBytes);
    auto* image =
        static_cast<GraphImage*>(AllocateTrackedMemoryZeroed(bytes, kSourceFile, __LINE__));
    if (image == nullptr) return tooMany();
    // A graph that had an image lets go of it first (a set-up is never a refill).
    if (r->Image != nullptr) {
        // The size checks and the allocation are done by now, so a failure up to here leaves the
        // graph with the image it had.
        if (r->Image->Format.SoftwareImage) ReleaseMemImg(&r->View);
        ReleaseGraphImage(r->Image);
    }
    // The record owns the image from this point. A failure further down returns without freeing
    // it, and deleting the handle cleans it up.
    r->Image = image;
    image->Movie = -1;
    image->Format = f;
    image->TransparentColor = params->TransparentColor;
    image->Width = width;
    image->Height = height;
    image->RefCount = 1;
    r->X = r->Y = 0;
    r->XF = r->YF = 0.0f;
    r->Width = width;
    r->Height = height;
    r->WidthF = static_cast<float>(width);
    r->HeightF = static_cast<float>(height);
    r->KeptAlways = params->KeptAlways;
    r->SurvivesDeleteAll = params->SurvivesDeleteAll;
    if (f.DeviceImage) {
        image->FormatIndex = ComputeTextureFormatIndex(&f);
        image->MipLevels = f.MipLevels;
        image->PieceCount = pieceCount;
        image->Pieces = reinterpret_cast<GraphTexturePiece*>(image + 1);
        auto* records = reinterpret_cast<std::uint8_t*>(image->Pieces + pieceCount);
        for (int k = 0; k < pieceCount; ++k) {
            GraphTexturePiece& t = image->Pieces[k];
            t.Texture = records + static_cast<std::size_t>(k) * kGraphBackendTextureRecordBytes;
            t.X = pieces[k].x;
            t.Y = pieces[k].y;
            t.TextureWidth = pieces[k].w;
            t.TextureHeight = pieces[k].h;
            // The texture may reach past the picture. In the 700-pixel example the last piece
            // starts at 640 and is 64 wide, but only 60 of its columns belong to the picture.
            t.UsedWidth = std::min(t.TextureWidth, width - t.X);
            t.UsedHeight = std::min(t.TextureHeight, height - t.Y);
        }
        if (f.Drawable && params->DrawableDepthBuffer) {
            image->DepthBuffer = 1;
            image->DepthKind = params->DepthBits == 24 ? 1 : (params->DepthBits == 32 ? 2 : 0);
        }
        if (Backend_CreateImageTextures(image, loadContext) == -1) return -1;
    } else {
        // Bits without a colour type of their own (8) take the screen's, so that the graph can
        // be drawn onto the screen and the screen onto it.
        const int type = f.ColorBits == 32   ? 1
                         : f.ColorBits == 16 ? 0
                                             : ScreenMemImgColorType(ScreenBits());
        if (f.BlendImage) {
            if (SetupMemImg(&image->Image, width, height, -1, 0, 2, 0, 0, 0, nullptr) != 0) {
                WriteLogTextUtf16(u"ブレンド画像用メモリイメージの作成に失敗しました\n");
                return -1;
            }
        } else {
            // The request holds the colour as 0xRRGGBB, while the memory image needs it in its own
            // pixel format. It is converted below except for a palette image, which has no such
            // direct colour.
            std::uint32_t trans = 0xFFFF;
            if (!f.Palette) {
                const COLORFORMAT* format = SelectMemImgColorFormat(type, f.Alpha, 0);
                // The colour of the request, not the live setting: a load thread sets the graph
                // up after the program may have moved on to another colour.
                std::uint32_t c = params->TransparentColor;
                trans = ComposeFormatColor(format, c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, 0);
            }
            // No run table: no drawing reads one, and encoding it at every whole-image fill
            // would cost as much as the fill's own conversion.
            if (SetupMemImg(&image->Image, width, height, -1, trans, type, f.Palette, f.Alpha, 0,
                            nullptr) != 0) {
                WriteLogTextUtf16(u"メモリイメージの作成に失敗しました\n");
                return -1;
            }
            // New storage shows black rather than what the allocator left.
            if (!params->FilledAtOnce) ClearGraphSoftwareImage(image);
        }
        // Software images use indexes 51 to 54: type 1 starts at 53, the others at 51, and alpha
        // adds 1, so a 32-bit image with alpha gets 54.
        image->FormatIndex = (type == 1 ? 53 : 51) + (f.Alpha ? 1 : 0);
    }
    return BuildGraphDrawPieces(graph);
}

// Works out which parts of the image's textures show this graph's rectangle and where. It runs
// after the position and size are in the record, and has to run again when they change. It looks
// the graph up without waiting, as its load may still be in progress.
int BuildGraphDrawPieces(HandleValue graph) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 1);
    if (r == nullptr || r->Image == nullptr) return -1;
    GraphImage* image = r->Image;
    if (image->Format.SoftwareImage) {
        // A view from an earlier build is given back first; overwriting it would lose what it
        // holds.
        if (IsMemImgValid(&r->View)) ReleaseMemImg(&r->View);
        std::memset(&r->View, 0, sizeof(r->View));
        MakeMemImgView(&r->View, &image->Image, r->X, r->Y, r->Width, r->Height);
        return IsMemImgValid(&r->View) ? 0 : -1;
    }
    const int gx = r->X, gy = r->Y, gw = r->Width, gh = r->Height;
    // Edges that merely touch do not overlap. The used size is compared rather than the texture
    // size, so the unused margin of a texture yields no piece.
    auto overlaps = [&](const GraphTexturePiece& t) {
        return t.X < gx + gw && gx < t.X + t.UsedWidth && t.Y < gy + gh && gy < t.Y + t.UsedHeight;
    };
    int count = 0;
    for (int k = 0; k < image->PieceCount; ++k)
        if (overlaps(image->Pieces[k])) ++count;
    if (count == 0) {
        WriteLogTextUtf16(u"テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    // The record only grows here and is never shrunk. Resizing may put it elsewhere, so it is
    // looked up again afterwards; the image is a separate block and its pointer stays good.
    if (count > kGraphRecordDrawPieces && r->Header.recordSize < RecordSizeFor(count)) {
        if (ResizeHandleRecord(graph, RecordSizeFor(count)) != 0) {
            WriteLogTextUtf16(u"画像描画情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        r = LookUpGraphRecord(graph, 1);
        if (r == nullptr) return -1;
    }
    r->DrawPieceCount = count;
    const float W = r->WidthF, H = r->HeightF;
    int n = 0;
    for (int k = 0; k < image->PieceCount; ++k) {
        GraphTexturePiece& t = image->Pieces[k];
        if (!overlaps(t)) continue;
        GraphDrawPiece& d = r->Pieces()[n++];
        std::memset(&d, 0, sizeof(d));
        // Cuts the graph and a piece against each other along one axis. For a graph at 200 with
        // length 100 over pieces starting at 0 and 256, the first gives position 0, texture offset
        // 200, length 56, and the second gives position 56, offset 0, length 44.
        auto axis = [](int g0, int gLen, int p0, int pUsed, int* pos, int* tex, int* len) {
            int gEnd = g0 + gLen, pEnd = p0 + pUsed;
            if (g0 < p0) {
                *pos = p0 - g0;
                *tex = 0;
                *len = std::min(pEnd, gEnd) - p0;
            } else {
                *pos = 0;
                *tex = g0 - p0;
                *len = std::min(gEnd, pEnd) - g0;
            }
        };
        axis(gx, gw, t.X, t.UsedWidth, &d.X, &d.TexX, &d.Width);
        axis(gy, gh, t.Y, t.UsedHeight, &d.Y, &d.TexY, &d.Height);
        d.XF = static_cast<float>(d.X);
        d.YF = static_cast<float>(d.Y);
        d.TexXF = static_cast<float>(d.TexX);
        d.TexYF = static_cast<float>(d.TexY);
        d.WidthF = static_cast<float>(d.Width);
        d.HeightF = static_cast<float>(d.Height);
        // Points into the image's own array, which lasts as long as the graph holds its reference
        // to the image.
        d.Piece = &t;
        // Texture coordinates are fractions of the full texture, not of its used part: column 300
        // of a 512-wide texture is about 0.586.
        const float tw = static_cast<float>(t.TextureWidth),
                    th = static_cast<float>(t.TextureHeight);
        const float xs[4] = {d.XF, d.XF + d.WidthF, d.XF, d.XF + d.WidthF};
        const float ys[4] = {d.YF, d.YF, d.YF + d.HeightF, d.YF + d.HeightF};
        const float us[4] = {d.TexXF, d.TexXF + d.WidthF, d.TexXF, d.TexXF + d.WidthF};
        const float vs[4] = {d.TexYF, d.TexYF, d.TexYF + d.HeightF, d.TexYF + d.HeightF};
        for (int c = 0; c < 4; ++c) {
            d.Corners[c][0] = xs[c];
            d.Corners[c][1] = ys[c];
            d.Corners[c][2] = us[c] / tw;
            d.Corners[c][3] = vs[c] / th;
            // The diagonal runs from the graph's bottom left to its top right, and a corner lying
            // on it counts as above. For a 100x50 graph in one piece, the corners top left, top
            // right, bottom left and bottom right give 1, 1, 1, 0.
            d.AboveDiagonal[c] = ys[c] <= H - xs[c] * H / W ? 1 : 0;
        }
    }
    return 0;
}

// ---- Blank and drawable graphs ----

namespace {

// Unpacks its arguments in exactly the order PackBlankGraphJob wrote them. The block carries no
// names or types, so a change on one side has to be made on the other.
void RunBlankGraphJob(ASyncLoadJob* job) {
    int offset = 0;
    GraphCreateParams params;
    std::memcpy(&params, UnpackJobBlock(job->parameters, &offset), sizeof(params));
    HandleValue handle = UnpackJobInt(job->parameters, &offset);
    int width = UnpackJobInt(job->parameters, &offset);
    int height = UnpackJobInt(job->parameters, &offset);
    // The flag is not used by the set-up, but it must still be read to move the offset on to the
    // palette value.
    UnpackJobInt(job->parameters, &offset);
    int palette = UnpackJobInt(job->parameters, &offset);
    int paletteBits = UnpackJobInt(job->parameters, &offset);
    int alpha = UnpackJobInt(job->parameters, &offset);
    int result =
        SetUpGraphImage(&params, handle, width, height, alpha, palette, paletteBits, 0, -1, job);
    if (HandleHeader* h = LookupHandleRecord(handle)) {
        h->asyncResult = result < 0 ? -1 : 0;
        // The creating call returned its handle long ago, so a failure can only be noted on the
        // graph itself, together with a request to delete it.
        if (result < 0) h->deleteRequested = 1;
    }
    // The load is ended after success and failure alike. Otherwise the graph would stay pending
    // and whoever waits for it would not get on.
    FinishHandleASyncLoad(handle);
}

// Serves two passes: with a null block it is called for the returned byte count alone, and then
// again to write into a block of that size. Both calls need the same arguments.
int PackBlankGraphJob(std::uint8_t* block, const GraphCreateParams* params, HandleValue handle,
                      int width, int height, int flag, int palette, int paletteBits) {
    int offset = 0;
    PackJobBlock(block, &offset, params, sizeof(*params));
    PackJobInt(block, &offset, handle);
    PackJobInt(block, &offset, width);
    PackJobInt(block, &offset, height);
    PackJobInt(block, &offset, flag);
    PackJobInt(block, &offset, palette);
    PackJobInt(block, &offset, paletteBits);
    PackJobInt(block, &offset, params->Alpha);
    return offset;
}

}  // namespace

HandleValue CreateBlankGraph(const GraphCreateParams* params, int width, int height, int flag,
                             int palette, int paletteBits, int async, void* loadContext) {
    // Work already running inside a load does not wait for the window.
    if (loadContext == nullptr) WaitWhileWindowInactive();
    HandleValue handle = AllocateHandle(DX_HANDLETYPE_GRAPH, loadContext != nullptr, -1);
    if (handle < 0) return -1;
    // A call from within a load is off the caller's path already, so it does the set-up directly
    // instead of queueing another job.
    if (async && loadContext == nullptr) {
        int bytes =
            PackBlankGraphJob(nullptr, params, handle, width, height, flag, palette, paletteBits);
        ASyncLoadJob* job = AllocateASyncLoadJob(bytes);
        if (job == nullptr) {
            DeleteHandle(handle);
            return -1;
        }
        PackBlankGraphJob(job->parameters, params, handle, width, height, flag, palette,
                          paletteBits);
        job->run = RunBlankGraphJob;
        // The graph is marked pending before the job is queued, so a job that starts at once finds
        // a load to end. The -1 stands for a slot not known yet, which QueueGraphJob fills in.
        BeginHandleASyncLoad(handle, -1);
        if (QueueGraphJob(job, &handle, 1) != 0) {
            FinishHandleASyncLoad(handle);
            DeleteHandle(handle);
            return -1;
        }
        // The handle is returned before the size has been checked. A width of 0 therefore gives -1
        // from a direct call, but a handle whose load then fails from an asynchronous one.
        return handle;
    }
    int result = SetUpGraphImage(params, handle, width, height, params->Alpha, palette, paletteBits,
                                 0, -1, loadContext);
    // Ends the load before a failed graph is deleted below, so the handle is no longer pending
    // when it goes.
    if (loadContext != nullptr) FinishHandleASyncLoad(handle);
    if (result < 0) {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

HandleValue CreateEmptyGraph(int width, int height, int flag) {
    GraphCreateParams params;
    InitGraphCreateParamsFromSettings(&params);
    return CreateBlankGraph(&params, width, height, flag, 0, 8, IsASyncLoadEnabled(), nullptr);
}

HandleValue CreateDrawableGraph(int width, int height, int alpha) {
    // Alpha in a drawable graph needs a device. Without one, only the form with no alpha is made,
    // as an ordinary software image.
    if (alpha && !G().DevicePresent) return -1;
    GraphCreateParams params;
    InitGraphCreateParamsFromSettings(&params);
    params.Drawable = 1;
    params.DrawableAlpha = alpha;
    return CreateBlankGraph(&params, width, height, 0, 0, 8, IsASyncLoadEnabled(), nullptr);
}

// ---- Derived graphs ----

int AttachGraphToImage(HandleValue graph, HandleValue source, int x, float xf, int y, float yf,
                       int width, float widthF, int height, float heightF, void* loadContext) {
    GraphHandleRecord* s = LookUpGraphRecord(source, loadContext != nullptr);
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (s == nullptr || r == nullptr || s->Image == nullptr) return -1;
    {
        // The count is raised before the image is stored in the new graph, so another graph
        // letting go of the image at the same moment cannot free it. The target graph must not
        // hold an image yet, as none is released here.
        std::lock_guard<std::mutex> lock(gShareLock);
        ++s->Image->RefCount;
    }
    r->Image = s->Image;
    LinkGraphRestoreSource(graph, nullptr, 0, 0, 0, source, loadContext);
    // Both records are fetched again after the restore source was linked, in place of the pointers
    // taken before that call.
    s = LookUpGraphRecord(source, 1);
    r = LookUpGraphRecord(graph, 1);
    r->SourceX = s->SourceX + x;
    r->SourceY = s->SourceY + y;
    r->SourceXF = s->SourceXF + xf;
    r->SourceYF = s->SourceYF + yf;
    // Positions add up, so a graph cut from a cut graph still refers to the image itself: x 10 in
    // a graph that lies at 100 gives 110.
    r->X = s->X + x;
    r->Y = s->Y + y;
    r->XF = s->XF + xf;
    r->YF = s->YF + yf;
    r->Width = width;
    r->Height = height;
    r->WidthF = widthF;
    r->HeightF = heightF;
    // A derived graph takes over both keep flags, so DeleteAllGraphs treats it like its source.
    r->KeptAlways = s->KeptAlways;
    r->SurvivesDeleteAll = s->SurvivesDeleteAll;
    return BuildGraphDrawPieces(graph);
}

int DeriveGraphFromGraph(HandleValue graph, int floatPosition, int x, float xf, int y, float yf,
                         int width, float widthF, int height, float heightF, HandleValue source,
                         void* loadContext) {
    (void)floatPosition;
    GraphHandleRecord* s = LookUpGraphRecord(source, loadContext != nullptr);
    GraphHandleRecord* r = LookUpGraphRecord(graph, loadContext != nullptr);
    if (s == nullptr || r == nullptr) return -1;
    // The corner has to lie inside the source and the size has to be positive. A rectangle that
    // runs over the far edge is accepted and cut below: x 80 with width 50 in a source 100 wide
    // leaves 20.
    if (x < 0 || y < 0 || x >= s->Width || y >= s->Height || xf < 0.0f || yf < 0.0f ||
        xf >= s->WidthF || yf >= s->HeightF || width <= 0 || height <= 0) {
        return -1;
    }
    width = std::min(width, s->Width - x);
    height = std::min(height, s->Height - y);
    widthF = std::min(widthF, s->WidthF - xf);
    heightF = std::min(heightF, s->HeightF - yf);
    return AttachGraphToImage(graph, source, x, xf, y, yf, width, widthF, height, heightF,
                              loadContext);
}

HandleValue CreateDerivedGraph(int floatPosition, int x, float xf, int y, float yf, int width,
                               float widthF, int height, float heightF, HandleValue source,
                               void* loadContext) {
    HandleValue handle = AllocateHandle(DX_HANDLETYPE_GRAPH, 0, -1);
    if (handle < 0) return -1;
    if (DeriveGraphFromGraph(handle, floatPosition, x, xf, y, yf, width, widthF, height, heightF,
                             source, loadContext) != 0) {
        // Deleting the handle also drops the image reference if the failure came after the graph
        // was attached.
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

HandleValue DeriveGraphFromRect(int x, int y, int width, int height, HandleValue source) {
    return CreateDerivedGraph(0, x, static_cast<float>(x), y, static_cast<float>(y), width,
                              static_cast<float>(width), height, static_cast<float>(height), source,
                              nullptr);
}

// ---- Deletion ----

int DestroyGraph(HandleValue graph) {
    // DeleteHandle works for other handle types too, so this check keeps a call meant for graphs
    // from deleting something else.
    if (!IsGraphValue(graph)) return -1;
    return DeleteHandle(graph);
}

namespace {

struct GraphsDeletedEntry {
    GraphsDeletedListener listener;
    void* data;
    // Two entries are the same only if both the function and the data match, so one function can
    // be registered for several objects.
    bool operator==(const GraphsDeletedEntry&) const = default;
};

// Never destroyed: holders made before the library or destroyed at the program's exit still add
// and remove themselves.
std::mutex& GraphsDeletedMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<GraphsDeletedEntry>& GraphsDeletedListeners() {
    static auto* listeners = new std::vector<GraphsDeletedEntry>;
    return *listeners;
}

}  // namespace

void AddGraphsDeletedListener(GraphsDeletedListener listener, void* data) {
    if (listener == nullptr) return;
    std::lock_guard lock(GraphsDeletedMutex());
    auto& listeners = GraphsDeletedListeners();
    const GraphsDeletedEntry entry{listener, data};
    // A second registration of the same pair is ignored, so one removal is enough and the listener
    // is not called twice.
    if (std::find(listeners.begin(), listeners.end(), entry) == listeners.end()) {
        listeners.push_back(entry);
    }
}

void RemoveGraphsDeletedListener(GraphsDeletedListener listener, void* data) {
    std::lock_guard lock(GraphsDeletedMutex());
    std::erase(GraphsDeletedListeners(), GraphsDeletedEntry{listener, data});
}

// Calls the listeners from a copy, without the lock, so a listener may add or remove entries
// without blocking on itself. An entry removed by another thread after the copy was taken can
// still be called once, so its data has to outlive that call.
static void NotifyGraphsDeleted() {
    std::vector<GraphsDeletedEntry> listeners;
    {
        std::lock_guard lock(GraphsDeletedMutex());
        listeners = GraphsDeletedListeners();
    }
    for (const GraphsDeletedEntry& entry : listeners) entry.listener(entry.data);
}

int DeleteAllGraphs() {
    if (!HandleTypeTable[DX_HANDLETYPE_GRAPH].registered) return 0;
    // Shadow maps go along with the graphs, though no filter spares any of them. The listeners
    // come last and find the graphs gone already, apart from those the filter kept.
    DeleteAllHandlesOfType(DX_HANDLETYPE_GRAPH, IsGraphKeptByDeleteAll);
    int result = HandleTypeTable[DX_HANDLETYPE_SHADOWMAP].registered
                     ? DeleteAllHandlesOfType(DX_HANDLETYPE_SHADOWMAP, nullptr)
                     : 0;
    Backend_ReleaseSysMemCaches();
    NotifyGraphsDeleted();
    return result;
}

// Looks the graph up without waiting, so it can be marked while its load is still running.
int FlagGraphInternal(HandleValue graph, int flag) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 1);
    if (r == nullptr) return -1;
    r->Internal = flag ? 1 : 0;
    return 0;
}

int DeleteInternalGraphs() {
    if (!HandleTypeTable[DX_HANDLETYPE_GRAPH].registered) return 0;
    DeleteAllHandlesOfType(DX_HANDLETYPE_GRAPH, [](HandleHeader* h) {
        auto* r = reinterpret_cast<GraphHandleRecord*>(h);
        // As in the other filter, 1 means keep. A graph without an image is kept even if it is
        // marked internal.
        return r->Image != nullptr && r->Internal ? 0 : 1;
    });
    return 0;
}

// ---- Queries ----

namespace {

// A shadow map handle is answered with the map's size like a graph: true when the handle is of
// that type (result then holds the answer, -1 for a dead map), false for any other handle.
bool AnswerShadowMapSize(HandleValue handle, int* width, int* height, int* result) {
    if (handle < 0 || ((handle & kHandleTypeMask) >> kHandleTypeShift) != DX_HANDLETYPE_SHADOWMAP)
        return false;
    const ShadowMapRecord* map = LookUpShadowMapRecord(handle, 0);
    *result = map != nullptr ? 0 : -1;
    // For a dead map the sizes are left untouched, so the caller has to look at result before
    // using them.
    if (map != nullptr) {
        if (width) *width = map->Width;
        if (height) *height = map->Height;
    }
    return true;
}

}  // namespace

int GetGraphSize(HandleValue handle, int* width, int* height) {
    if (handle == DX_TARGET_BACK_SCREEN || handle == DX_TARGET_FRONT_SCREEN) {
        const ScreenModeSettingsData& s = G().ScreenModeSettings;
        // Width and height are chosen separately: a requested size counts where it is not zero,
        // otherwise the screen's own.
        if (width) *width = s.RequestedWidth ? s.RequestedWidth : s.Width;
        if (height) *height = s.RequestedHeight ? s.RequestedHeight : s.Height;
        return 0;
    }
    int result = 0;
    // This must come before the graph lookup, which turns away handles of any other type.
    if (AnswerShadowMapSize(handle, width, height, &result)) return result;
    GraphHandleRecord* r = LookUpGraphRecord(handle, 0);
    if (r == nullptr) return -1;
    if (width) *width = r->Width;
    if (height) *height = r->Height;
    return 0;
}

int GetGraphTextureSize(HandleValue handle, int* width, int* height) {
    int result = 0;
    if (AnswerShadowMapSize(handle, width, height, &result)) return result;
    GraphHandleRecord* r = LookUpGraphRecord(handle, 0);
    if (r == nullptr || r->Image == nullptr) return -1;
    if (r->Image->Format.SoftwareImage || r->Image->PieceCount == 0) {
        if (width) *width = r->Width;
        if (height) *height = r->Height;
    } else {
        // Answers for the first texture of the whole image, even if the graph shows another part
        // of it. A 300x200 picture in power-of-two textures gives 512x256.
        if (width) *width = r->Image->Pieces[0].TextureWidth;
        if (height) *height = r->Image->Pieces[0].TextureHeight;
    }
    return 0;
}

int IsMultisampledDrawableGraph(HandleValue graph) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    if (r == nullptr || r->Image == nullptr) return 0;
    return r->Image->Format.DeviceImage && r->Image->Format.MultisampleCount ? 1 : 0;
}

int FillGraph(HandleValue graph, int red, int green, int blue, int alpha) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    if (r == nullptr || r->Image == nullptr) return -1;
    // A graph cut from a larger image fills only its own rectangle of it: the whole-image fills
    // below would reach what the other graphs on the image show.
    if (r->Width != r->Image->Width || r->Height != r->Image->Height)
        return FillGraphRect(graph, 0, 0, r->Width, r->Height, red, green, blue, alpha);
    red = std::clamp(red, 0, 255);
    green = std::clamp(green, 0, 255);
    blue = std::clamp(blue, 0, 255);
    alpha = std::clamp(alpha, 0, 255);
    // Both answer 2 for an image they cannot paint, which takes the colour as an image instead.
    int result =
        r->Image->Format.SoftwareImage
            ? FillSoftwareGraphBox(&r->View, RECT{0, 0, r->Width, r->Height}, red, green, blue)
            : Backend_FillGraphColor(r, red, green, blue, alpha, 0);
    if (result != 2) return result < 0 ? -1 : 0;
    BASEIMAGE image{};
    // The substitute picture is a plain 32-bit image of the graph's size, filled with the colour
    // and transferred like a loaded one. It is disposed of whether or not the transfer succeeds.
    if (NewBaseImageArgb8(r->Width, r->Height, &image) != 0) return -1;
    FillBaseImage(&image, red, green, blue, alpha);
    result = TransferImageToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, graph);
    DisposeBaseImage(&image);
    return result;
}

int CheckBlendGraphCovers(const GraphHandleRecord* graph) {
    // The sizes matter only to software drawing, so with a device the answer is 0 even if no blend
    // graph is set. Otherwise the blend graph has to be at least as large in both directions:
    // 100x50 does not cover 80x60.
    if (G().DevicePresent) return 0;
    GraphHandleRecord* blend = LookUpGraphRecord(G().DrawSettings.BlendGraph, 0);
    if (blend == nullptr || graph == nullptr) return -1;
    return blend->Width >= graph->Width && blend->Height >= graph->Height ? 0 : -1;
}

}  // namespace ZiDaz
