// The mask layer and the Mask handles. While masking is on every primitive is bracketed: the
// opening half saves what the target holds under the primitive (software: into the work image,
// which the renderer then draws on; device: through the back end), the closing half lets the
// result through only where the layer's byte is 0.
#include "Main/DxMask.h"

#include <algorithm>
#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxBaseImage.h"
#include "Main/DxChar.h"
#include "Main/DxFile.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemImgRows.h"
#include "Main/DxMemory.h"
#include "Main/DxWideText.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

// There is one layer for the whole library. Bytes holds one byte per pixel, with rows Pitch bytes
// apart. WorkImage serves software drawing only; with a device, the back end keeps textures
// instead.
MaskLayerStateData MaskLayerState;

namespace {

constexpr const char* kSourceFile = "DxMask";
constexpr int kFullPathBytes = 2048;

MaskLayerStateData& M() {
    return MaskLayerState;
}
DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}
bool DeviceInUse() {
    return GraphicsSystemState.DevicePresent != 0;
}

// Negative values are error results, so they are turned away before the type bits are looked at.
bool IsGraphValue(HandleValue v) {
    return v >= 0 && ((v & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_GRAPH;
}

// The memory image the current draw target draws into without masking.
MEMIMG* TargetImage() {
    GraphicsSystemStateData& g = GraphicsSystemState;
    if (IsGraphValue(g.DrawSettings.DrawTarget)) {
        // A graph target without a memory image falls through to the screen image, so the result
        // is never null.
        if (MEMIMG* graph = GetGraphMemImg(g.DrawSettings.DrawTarget)) return graph;
    }
    return &g.ScreenImage;
}

bool Empty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// Clips the rectangle further into an image of the given size.
void ClipToSize(RECT* r, int width, int height) {
    RECT bound{0, 0, width, height};
    ClipRectangle(r, &bound);
}

// The draw destination is moved off the work image before that image is released; otherwise the
// renderer would go on drawing into an image with no pixels.
void ReleaseWorkImage() {
    MaskLayerStateData& m = M();
    if (GraphicsSystemState.SoftwareDrawDestination == &m.WorkImage)
        GraphicsSystemState.SoftwareDrawDestination = TargetImage();
    if (m.WorkImageValid || IsMemImgValid(&m.WorkImage)) ReleaseMemImg(&m.WorkImage);
    std::memset(&m.WorkImage, 0, sizeof(m.WorkImage));
    m.WorkImageValid = 0;
}

// Copies the rectangle of one image into the same place of another of the same pixel layout row
// by row; other layouts go through the converting copy.
void CopySamePlace(MEMIMG* dest, const MEMIMG* source, const RECT& r) {
    // The direct path needs equal pixel size, depth and channel masks, and does no clipping, so
    // the rectangle must already lie inside both images.
    const int bpp = MemImgBytesPerPixel(source->Shared);
    const COLORFORMAT* a = source->Shared->Format;
    const COLORFORMAT* b = dest->Shared->Format;
    if (bpp != MemImgBytesPerPixel(dest->Shared) || a->BitsPerPixel != b->BitsPerPixel ||
        a->RedMask != b->RedMask || a->GreenMask != b->GreenMask || a->BlueMask != b->BlueMask ||
        a->AlphaMask != b->AlphaMask) {
        CopyMemImgRect(dest, source, &r, r.left, r.top);
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(r.right - r.left) * bpp;
    for (LONG y = r.top; y < r.bottom; ++y) {
        std::memcpy(dest->Pixels + static_cast<std::ptrdiff_t>(y) * dest->Shared->Pitch +
                        static_cast<std::ptrdiff_t>(r.left) * bpp,
                    source->Pixels + static_cast<std::ptrdiff_t>(y) * source->Shared->Pitch +
                        static_cast<std::ptrdiff_t>(r.left) * bpp,
                    bytes);
    }
}

// Copies the pixels of the rectangle that the layer leaves open (byte 0) from one image into the
// same place of another of the same layout. Only those pixels of the work image are ever shown,
// so both ends of the bracket move just them.
template <class T>
void CopyOpenPixels(MEMIMG* dest, const MEMIMG* source, const RECT& r) {
    // Rows are addressed without bounds checks, so the rectangle must have been through
    // ClipToBracket.
    const MaskLayerStateData& m = M();
    const int width = r.right - r.left;
    for (LONG y = r.top; y < r.bottom; ++y) {
        const std::uint8_t* mask = m.Bytes + static_cast<std::ptrdiff_t>(y) * m.Pitch + r.left;
        T* t = reinterpret_cast<T*>(dest->Pixels +
                                    static_cast<std::ptrdiff_t>(y) * dest->Shared->Pitch) +
               r.left;
        const T* s = reinterpret_cast<const T*>(source->Pixels + static_cast<std::ptrdiff_t>(y) *
                                                                     source->Shared->Pitch) +
                     r.left;
        // The three rows lie far apart in large images: fetch the rows a few ahead early.
        if (y + 4 < r.bottom) {
            // The step of 64 covers 64 mask bytes, which is 64 pixels. The pixel rows advance by
            // 16 pixels at 4 bytes each or 32 at 2 bytes, again 64 bytes. The destination is
            // fetched for writing, and the test above keeps the look-ahead inside the rectangle.
            const std::ptrdiff_t ahead = 4;
            for (int x = 0; x < width; x += 64) {
                __builtin_prefetch(mask + ahead * m.Pitch + x);
            }
            for (int x = 0; x < width; x += 64 / static_cast<int>(sizeof(T))) {
                __builtin_prefetch(reinterpret_cast<const std::uint8_t*>(s + x) +
                                   ahead * source->Shared->Pitch);
                __builtin_prefetch(
                    reinterpret_cast<const std::uint8_t*>(t + x) + ahead * dest->Shared->Pitch, 1);
            }
        }
        if constexpr (sizeof(T) == 4) {
            memimg::CopyWhereMaskZeroRow32(t, s, mask, width);
        } else {
            memimg::CopyWhereMaskZeroRow(t, s, mask, width);
        }
    }
}

// False when the two images differ in pixel size; the bracket then leaves the target alone.
bool CopyOpenPixelsOfSize(MEMIMG* dest, const MEMIMG* source, const RECT& r) {
    const int bpp = MemImgBytesPerPixel(dest->Shared);
    if (bpp != MemImgBytesPerPixel(source->Shared)) return false;
    // Pixel sizes other than 2 and 4 bytes have no masked copy and also give false.
    if (bpp == 2)
        CopyOpenPixels<std::uint16_t>(dest, source, r);
    else if (bpp == 4)
        CopyOpenPixels<std::uint32_t>(dest, source, r);
    else
        return false;
    return true;
}

// The part of a rectangle that the target, the work image and the layer all cover.
void ClipToBracket(RECT* rect, const MEMIMG* target) {
    // With a 640 x 480 target and an 800 x 600 layer and work image, the rectangle is held to 640
    // x 480. The masked copies rely on this to stay inside the three buffers.
    const MaskLayerStateData& m = M();
    ClipToSize(rect, std::min({target->Width, m.WorkImage.Width, static_cast<int>(m.Width)}),
               std::min({target->Height, m.WorkImage.Height, static_cast<int>(m.Height)}));
}

// The order, handle then name, must match the order in which RunLoadMaskJob unpacks them.
int PackMaskJob(std::uint8_t* block, HandleValue mask, const char16_t* name) {
    int offset = 0;
    PackJobInt(block, &offset, mask);
    PackJobString(block, &offset, name);
    return offset;
}

}  // namespace

HandleHeader* LookUpLoadedHandle(HandleValue handle, int type, int noWait) {
    if (handle < 0 || ((handle & kHandleTypeMask) >> kHandleTypeShift) != type) return nullptr;
    // The noWait path is for code running inside the load itself, such as ReadMaskImage, which
    // would otherwise wait for its own end.
    if (noWait) return LookupHandleRecord(handle);
    // The pending count is read under the type's lock, which the load thread holds when it ends
    // the load: a handle found ready is seen with everything the load wrote.
    int job = -1;
    const int state = GetHandleLoadState(handle, &job);
    if (state < 0) return nullptr;
    if (state == 0) return LookupHandleRecord(handle);
    // Other threads simply wait. The main thread finishes the job itself when the handle names
    // one, and waits only when no job slot is known.
    if (!IsMainThread()) {
        if (WaitHandleASyncLoad(handle) != 0) return nullptr;
    } else if (job >= 0) {
        FinishASyncLoadJobNow(job);
    } else if (WaitHandleASyncLoad(handle) != 0) {
        return nullptr;
    }
    // The state is read again because the load may have failed, or the handle may have gone,
    // during the wait.
    return GetHandleLoadState(handle, nullptr) == 0 ? LookupHandleRecord(handle) : nullptr;
}

// The type test in LookUpLoadedHandle is what makes the cast valid: a handle of another kind gives
// null instead of a wrongly read record.
MaskHandleRecord* LookUpMaskRecord(HandleValue mask, int noWait) {
    return reinterpret_cast<MaskHandleRecord*>(
        LookUpLoadedHandle(mask, DX_HANDLETYPE_GMASK, noWait));
}

// Both tests are needed, since ReleaseMaskLayerBuffers drops the bytes while leaving the flag as
// it was.
bool MaskLayerInUse() {
    return M().Bytes != nullptr && Draw().MaskLayerInUse != 0;
}

// ---- Module ----

int InitMaskModule() {
    MaskLayerStateData& m = M();
    if (m.Initialised) return -1;
    // ReleaseMaskRecord is registered with the type so that a mask's bytes are freed along with
    // its handle.
    RegisterHandleType(DX_HANDLETYPE_GMASK, static_cast<int>(sizeof(MaskHandleRecord)),
                       kMaxMaskHandles, nullptr, ReleaseMaskRecord, nullptr, u"Mask");
    m.Nesting = 0;
    m.Initialised = 1;
    return 0;
}

int EndMaskModule() {
    MaskLayerStateData& m = M();
    if (!m.Initialised) return -1;
    // The order matters: DeleteMaskLayer refuses to work once Initialised is 0, and the handles
    // must be deleted while their type is still registered.
    DeleteMaskLayer();
    DeleteAllHandlesOfType(DX_HANDLETYPE_GMASK, nullptr);
    m.Initialised = 0;
    UnregisterHandleType(DX_HANDLETYPE_GMASK);
    m.Nesting = 0;
    return 0;
}

int ReleaseMaskRecord(HandleHeader* header) {
    auto* r = reinterpret_cast<MaskHandleRecord*>(header);
    FreeTrackedMemory(r->Bytes);
    r->Bytes = nullptr;
    r->BytesPresent = 0;
    return 0;
}

int AllocateMaskBytes(std::uint8_t** bytes, std::int32_t* pitch, int width, int height,
                      std::int32_t* flag) {
    if (width < 0 || height < 0) return -1;
    // Rows are rounded up to a multiple of 4 bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8, and a
    // height of 3 then needs 24 bytes. The 64-bit arithmetic keeps the size from overflowing
    // before it is checked against the limit.
    const std::int64_t p = (std::int64_t{width} + 3) / 4 * 4;
    const std::int64_t size = p * height;
    if (size > kMaxBaseImageBytes) return -1;
    // An empty mask still gets one byte, so a non-null pointer always means success. The outputs
    // are written only after the allocation has worked.
    auto* block = static_cast<std::uint8_t*>(AllocateTrackedMemoryZeroed(
        size > 0 ? static_cast<std::size_t>(size) : 1, kSourceFile, __LINE__));
    if (block == nullptr) return -1;
    *bytes = block;
    *pitch = static_cast<std::int32_t>(p);
    if (flag) *flag = 1;
    return 0;
}

// ---- The layer ----

int EnsureMaskLayerStorage(int create, int width, int height) {
    MaskLayerStateData& m = M();
    GraphicsSystemStateData& g = GraphicsSystemState;
    // With create at 0 nothing is touched. Otherwise the layer is made or enlarged with its
    // contents kept. A result of -1 can still leave usable mask bytes when only the work image or
    // the textures failed, so CreateMaskLayer tests Bytes rather than this result.
    if (!create) return 0;
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    bool grew = false;
    std::uint8_t* oldBytes = nullptr;
    int oldPitch = 0, oldWidth = 0, oldHeight = 0;
    MEMIMG oldWork{};
    bool oldWorkValid = false;
    if (m.Bytes != nullptr) {
        // The layer never shrinks here: 640 x 480 asked to become 800 x 400 ends as 800 x 480.
        width = std::max(width, static_cast<int>(m.Width));
        height = std::max(height, static_cast<int>(m.Height));
        if (width > m.Width || height > m.Height) {
            grew = true;
            // The old bytes and work image are set aside, not freed, because their contents are
            // copied into the larger ones below.
            oldBytes = m.Bytes;
            oldPitch = m.Pitch;
            oldWidth = m.Width;
            oldHeight = m.Height;
            m.Bytes = nullptr;
            oldWork = m.WorkImage;
            oldWorkValid = m.WorkImageValid != 0;
            std::memset(&m.WorkImage, 0, sizeof(m.WorkImage));
            m.WorkImageValid = 0;
            Backend_Mask_DetachTextures();
        }
    }
    m.Width = width;
    m.Height = height;
    if (m.Bytes == nullptr) {
        if (AllocateMaskBytes(&m.Bytes, &m.Pitch, width, height, nullptr) != 0) {
            // No layer is left: what was set aside goes too.
            m.Bytes = nullptr;
            m.Width = m.Height = 0;
            FreeTrackedMemory(oldBytes);
            if (oldWorkValid) {
                // The destination is compared with the address of m.WorkImage, which stays the
                // same although the image's contents were moved to oldWork.
                if (g.SoftwareDrawDestination == &m.WorkImage)
                    g.SoftwareDrawDestination = TargetImage();
                ReleaseMemImg(&oldWork);
            }
            if (grew) Backend_Mask_ReleaseTextures();
            return -1;
        }
    }
    if (grew) {
        // The old and new pitches differ, so the rows are copied one at a time. The added columns
        // and rows keep the zeros of the new block and are therefore open.
        for (int y = 0; y < oldHeight; ++y)
            std::memcpy(m.Bytes + static_cast<std::ptrdiff_t>(y) * m.Pitch,
                        oldBytes + static_cast<std::ptrdiff_t>(y) * oldPitch,
                        static_cast<std::size_t>(oldWidth));
        FreeTrackedMemory(oldBytes);
    }
    int result = 0;
    // With a device the textures take the place of the work image, so none is made on this path.
    if (DeviceInUse()) {
        if (Backend_Mask_CreateTextures(width, height) < 0) result = -1;
        if (grew) Backend_Mask_FinishCreate(oldWidth, oldHeight);
        return result;
    }
    // A work image that is still valid is kept; a new one is made on first use or after growth has
    // set the old one aside.
    if (!IsMemImgValid(&m.WorkImage)) {
        if (SetupMemImgDefault(&m.WorkImage, width, height, -1) != 0) {
            WriteLogTextUtf16(u"マスク用 MEMIMG の作成に失敗しました");
            std::memset(&m.WorkImage, 0, sizeof(m.WorkImage));
            result = -1;
        } else {
            m.WorkImageValid = 1;
        }
    }
    if (oldWorkValid) {
        // What was already drawn in the old work image is carried over to the new one before the
        // old is released.
        if (m.WorkImageValid) CopyMemImgRect(&m.WorkImage, &oldWork, nullptr, 0, 0);
        ReleaseMemImg(&oldWork);
    }
    // Without a work image, software drawing falls back to the real target and goes on unmasked.
    if (!m.WorkImageValid && g.SoftwareDrawDestination == &m.WorkImage)
        g.SoftwareDrawDestination = TargetImage();
    return result;
}

int CreateMaskLayer() {
    MaskLayerStateData& m = M();
    if (!m.Initialised) return -1;
    WaitWhileWindowInactive();
    int width = 0, height = 0;
    GetScreenSize(&width, &height);
    EnsureMaskLayerStorage(1, width, height);
    // Without its bytes there is no layer to draw through: say so instead of claiming success.
    if (m.Bytes == nullptr) return -1;
    // Created must be set before SetMaskLayerActive, which switches the layer into use only when
    // it finds this flag.
    m.Created = 1;
    Draw().MaskLayerInUse = Draw().MaskLayerRequested != 0 ? 1 : 0;
    SetMaskLayerActive(1);
    return 0;
}

int DeleteMaskLayer() {
    MaskLayerStateData& m = M();
    if (!m.Initialised) return -1;
    // This has to happen while the bytes still exist, because SetMaskLayerActive refuses without
    // them. It also closes a pending masked draw while there is still a layer to apply.
    if (Draw().MaskLayerRequested && m.Bytes != nullptr) SetMaskLayerActive(0);
    FreeTrackedMemory(m.Bytes);
    m.Bytes = nullptr;
    m.Width = m.Height = 0;
    ReleaseWorkImage();
    Backend_Mask_ReleaseTextures();
    m.Created = 0;
    Draw().MaskLayerInUse = 0;
    return 0;
}

int FillMaskLayer(int flag) {
    MaskLayerStateData& m = M();
    if (!m.Initialised || m.Bytes == nullptr) return -1;
    WaitWhileWindowInactive();
    // Only the rows of the current target are filled: a target 480 high on a layer 600 high leaves
    // the last 120 rows alone. The clamp keeps a taller target from writing past the layer.
    const int rows =
        std::clamp(static_cast<int>(Draw().DrawTargetHeight), 0, static_cast<int>(m.Height));
    // Flag 0 opens the rows and any other value closes them. The fill runs over the whole pitch,
    // padding included.
    std::memset(m.Bytes, flag == 0 ? 0x00 : 0xFF, static_cast<std::size_t>(rows) * m.Pitch);
    if (DeviceInUse()) Backend_Mask_Fill(flag);
    return 0;
}

int SetMaskLayerActive(int flag) {
    MaskLayerStateData& m = M();
    GraphicsSystemStateData& g = GraphicsSystemState;
    if (!m.Initialised || m.Bytes == nullptr) return -1;
    // A pending draw has to be finished under the old setting, since CloseDeferredMaskedDraw
    // applies the mask only while MaskLayerInUse still holds.
    CloseDeferredMaskedDraw();
    // MaskLayerRequested keeps what the caller asked for, while MaskLayerInUse says whether it
    // takes effect, which also needs a created layer.
    Draw().MaskLayerRequested = flag;
    Draw().MaskLayerInUse = flag != 0 && m.Created ? 1 : 0;
    if (DeviceInUse()) {
        Backend_Mask_ApplyUse();
    } else {
        // Software drawing goes to the work image only while the layer is in use and that image
        // exists; otherwise it goes straight to the target.
        g.SoftwareDrawDestination =
            Draw().MaskLayerInUse && m.WorkImageValid ? &m.WorkImage : TargetImage();
    }
    return 0;
}

int GetMaskLayerActive() {
    // Returns the request as it was last accepted, not whether drawing is really being masked.
    return Draw().MaskLayerRequested;
}

int RecreateMaskLayer() {
    MaskLayerStateData& m = M();
    if (!m.Initialised) return -1;
    // Passing Created as the first argument means a layer that was never created is not made here.
    // The call to SetMaskLayerActive then chooses the draw destination again for the new storage.
    EnsureMaskLayerStorage(m.Created, Draw().DrawTargetWidth, Draw().DrawTargetHeight);
    if (Draw().MaskLayerRequested) SetMaskLayerActive(1);
    return 0;
}

// Unlike DeleteMaskLayer, this keeps Created and the request flag, so RecreateMaskLayer can build
// the layer again. The mask contents are lost, and the new layer starts open.
int ReleaseMaskLayerBuffers() {
    MaskLayerStateData& m = M();
    FreeTrackedMemory(m.Bytes);
    m.Bytes = nullptr;
    m.Width = m.Height = 0;
    ReleaseWorkImage();
    Backend_Mask_ReleaseTextures();
    return 0;
}

// ---- The bracket ----

int CloseDeferredMaskedDraw() {
    DrawSettingsData& d = Draw();
    if (!d.MaskedDrawPending) return 0;
    // The flag is cleared before the bracket is closed, so the pending draw is finished once. The
    // whole draw area is used as the rectangle.
    d.MaskedDrawPending = 0;
    if (MaskLayerInUse()) EndMaskedDraw(d.DrawArea);
    return 0;
}

int BeginMaskedDraw(RECT rect) {
    MaskLayerStateData& m = M();
    CloseDeferredMaskedDraw();
    // Only the outermost call copies; inner ones just raise the count. The count goes up even when
    // a later test returns early, so each BeginMaskedDraw needs its EndMaskedDraw.
    if (m.Nesting++ != 0) return 0;
    ClipRectangle(&rect, &Draw().DrawArea);
    if (DeviceInUse()) {
        Backend_Mask_BeginMaskedDraw(rect);
        return 0;
    }
    if (!MaskLayerInUse() || !m.WorkImageValid) return 0;
    MEMIMG* target = TargetImage();
    if (!IsMemImgValid(target)) return 0;
    ClipToBracket(&rect, target);
    if (Empty(rect)) return 0;
    // Normally only the open pixels are fetched. If the pixel sizes do not allow that, the whole
    // rectangle goes through CopySamePlace, which converts the layout.
    if (!CopyOpenPixelsOfSize(&m.WorkImage, target, rect))
        CopySamePlace(&m.WorkImage, target, rect);
    return 0;
}

int EndMaskedDraw(RECT rect) {
    MaskLayerStateData& m = M();
    // The test keeps an unmatched call from taking the count below zero, which would upset the
    // brackets that follow.
    if (m.Nesting > 0) --m.Nesting;
    if (m.Nesting != 0) return 0;
    ClipRectangle(&rect, &Draw().DrawArea);
    if (Empty(rect)) return 0;
    if (DeviceInUse()) {
        Backend_Mask_EndMaskedDraw(rect);
        return 0;
    }
    if (!MaskLayerInUse() || !m.WorkImageValid) return 0;
    MEMIMG* target = TargetImage();
    if (!IsMemImgValid(target)) return 0;
    ClipToBracket(&rect, target);
    if (Empty(rect)) return 0;
    // A pixel with mask byte 0 was copied in, drawn on and is now copied back. One with byte 255
    // may have been drawn on in the work image, but it is not copied, so the target keeps its old
    // value.
    CopyOpenPixelsOfSize(target, &m.WorkImage, rect);
    return 0;
}

// ---- Mask handles ----

HandleValue LoadMask(const char* fileName) {
    WideText name(fileName, NarrowEncoding, WideText::Kind::Path);
    if (name.Failed() || name.Get() == nullptr) return -1;
    return LoadMaskWide(name.Get(), IsASyncLoadEnabled());
}

HandleValue LoadMaskWide(const char16_t* fileName, int async) {
    if (!M().Initialised || fileName == nullptr) return -1;
    WaitWhileWindowInactive();
    // The handle exists before the file is read, so the asynchronous path can return it at once.
    // The failure paths below delete it again.
    HandleValue mask = AllocateHandle(DX_HANDLETYPE_GMASK, 0, -1);
    if (mask < 0) return -1;
    if (!async) {
        if (ReadMaskImage(mask, fileName) < 0) {
            DeleteHandle(mask);
            return -1;
        }
        return mask;
    }
    static char16_t full[kFullPathBytes / 2];
    // The path is completed now, on the calling thread, so the job does not depend on the current
    // directory at the time it runs.
    MakeFullPath(fileName, full, sizeof(full), nullptr);
    ASyncLoadJob* job = MakeASyncLoadJob(
        RunLoadMaskJob, [&](std::uint8_t* block) { return PackMaskJob(block, mask, full); });
    if (job == nullptr) {
        DeleteHandle(mask);
        return -1;
    }
    // The load is marked as begun before the job is queued; otherwise a quick job could end a load
    // that had not started.
    BeginHandleASyncLoad(mask, -1);
    // The job ends the handle's load under the type's lock, so while it is held the job cannot
    // have finished before its slot is recorded on the handle.
    HandleTypeRecord& type = HandleTypeTable[DX_HANDLETYPE_GMASK];
    AcquireTracedLock(&type.lock, kSourceFile, __LINE__);
    if (QueueASyncLoadJob(job) != 0) {
        // The lock is let go before FinishHandleASyncLoad, which ends the load under that same
        // lock. The load is ended before the handle is deleted, so that it is no longer pending.
        ReleaseTracedLock(&type.lock);
        FinishHandleASyncLoad(mask);
        DeleteHandle(mask);
        return -1;
    }
    // The slot is recorded only while the load is pending. LookUpLoadedHandle uses it on the main
    // thread to finish this job directly.
    if (HandleHeader* h = LookupHandleRecord(mask); h != nullptr && h->asyncPending != 0)
        h->jobIndex = job->slotIndex;
    ReleaseTracedLock(&type.lock);
    return mask;
}

void RunLoadMaskJob(ASyncLoadJob* job) {
    int offset = 0;
    const HandleValue mask = UnpackJobInt(job->parameters, &offset);
    const char16_t* packed = UnpackJobString(job->parameters, &offset);
    // The packed text may stand unaligned.
    static thread_local char16_t name[kFullPathBytes / 2];
    name[0] = 0;
    // At most 1023 of the 1024 units are copied, and a terminator is written after each one, so a
    // name that is too long is cut but still ends properly.
    for (std::size_t i = 0; packed != nullptr && i + 1 < kFullPathBytes / 2; ++i) {
        std::memcpy(&name[i], reinterpret_cast<const unsigned char*>(packed) + 2 * i, 2);
        name[i + 1] = 0;
        if (name[i] == 0) break;
    }
    const int result = ReadMaskImage(mask, name) < 0 ? -1 : 0;
    // Result and delete request are stored before the load is ended, so a thread waiting for the
    // load finds them set. If the handle is gone, the result is dropped.
    if (HandleHeader* h = LookupHandleRecord(mask)) {
        h->asyncResult = result;
        if (result < 0) h->deleteRequested = 1;
    }
    FinishHandleASyncLoad(mask);
}

HandleValue ReadMaskImage(HandleValue mask, const char16_t* fileName) {
    // This runs inside the asynchronous load too, so it must not wait for the handle to become
    // ready.
    MaskHandleRecord* r = LookUpMaskRecord(mask, 1);
    if (r == nullptr) return -1;
    BASEIMAGE image{};
    if (ReadImageToBaseImage(fileName, nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr) != 0)
        return -1;
    // Block-compressed pixels cannot be read one by one, so they are decoded before the copy.
    if (image.Format.FormatKind != 0 && DecodeBlockCompressedBaseImage(&image, 1) != 0) {
        DisposeBaseImage(&image);
        return -1;
    }
    // The old bytes go before the new size is known to fit. If the allocation then fails, the
    // record has null bytes, a state that DrawMask and CopyBaseImageToMask both test for.
    FreeTrackedMemory(r->Bytes);
    r->Bytes = nullptr;
    r->BytesPresent = 0;
    if (AllocateMaskBytes(&r->Bytes, &r->Pitch, image.Width, image.Height, &r->BytesPresent) != 0) {
        DisposeBaseImage(&image);
        return -1;
    }
    r->Width = image.Width;
    r->Height = image.Height;
    const int result = CopyBaseImageToMask(&image, 0, 0, mask);
    DisposeBaseImage(&image);
    return result < 0 ? -1 : mask;
}

int CopyBaseImageToMask(BASEIMAGE* image, int x, int y, HandleValue mask) {
    MaskHandleRecord* r = LookUpMaskRecord(mask, 1);
    if (r == nullptr || r->Bytes == nullptr || image == nullptr || image->Pixels == nullptr)
        return -1;
    const COLORFORMAT& f = image->Format;
    // The plain layouts have blue in the lowest byte, so the first byte of a pixel can be used
    // directly. Other layouts are first converted to a 24-bit image.
    const bool plain = f.FormatKind == 0 && f.ChannelCount == 0 && f.FloatFlag == 0 &&
                       (f.BitsPerPixel == 24 || f.BitsPerPixel == 32) && f.RedMask == 0xFF0000 &&
                       f.GreenMask == 0xFF00 && f.BlueMask == 0xFF;
    BASEIMAGE converted{};
    const BASEIMAGE* source = image;
    if (!plain) {
        if (NewBaseImageRgb24(image->Width, image->Height, &converted) != 0) return -1;
        if (CopyWholeBaseImage(0, 0, image, &converted) != 0) {
            DisposeBaseImage(&converted);
            return -1;
        }
        source = &converted;
    }
    const int bpp = source->Format.BitsPerPixel / 8;
    // Only the part of the mask that the image covers is taken.
    const int columns = std::max(0, std::min(r->Width, source->Width - x));
    // With a mask 100 rows high, an image of 80 and y = 10, min(100, 70) gives 70 rows. A y beyond
    // the image gives a negative number, which becomes 0.
    const int rows = std::max(0, std::min(r->Height, source->Height - y));
    // A negative offset copies nothing yet still returns 0.
    if (x >= 0 && y >= 0) {
        for (int row = 0; row < rows; ++row) {
            const auto* in = static_cast<const std::uint8_t*>(source->Pixels) +
                             static_cast<std::ptrdiff_t>(y + row) * source->Pitch +
                             static_cast<std::ptrdiff_t>(x) * bpp;
            std::uint8_t* out = r->Bytes + static_cast<std::ptrdiff_t>(row) * r->Pitch;
            // The mask byte is the pixel's blue value: black gives 0 and is open, white gives 255,
            // and pure red also gives 0.
            for (int column = 0; column < columns; ++column) out[column] = in[column * bpp];
        }
    }
    if (!plain) DisposeBaseImage(&converted);
    return 0;
}

int GetMaskSize(int* width, int* height, HandleValue mask) {
    if (!M().Initialised) return -1;
    // The size is known only once the file has been read, so this waits for a load that is still
    // running.
    MaskHandleRecord* r = LookUpMaskRecord(mask, 0);
    if (r == nullptr) return -1;
    if (width) *width = r->Width;
    if (height) *height = r->Height;
    return 0;
}

int DrawMask(int x, int y, HandleValue mask, int mode) {
    MaskLayerStateData& m = M();
    if (!m.Initialised) return -1;
    MaskHandleRecord* r = LookUpMaskRecord(mask, 0);
    if (r == nullptr) return -1;
    if (m.Bytes == nullptr) return 0;
    // The far edges are added up in 64 bits and then limited, so a large x or y cannot overflow
    // the rectangle.
    auto clampLong = [](std::int64_t v) -> LONG {
        return static_cast<LONG>(std::clamp<std::int64_t>(v, -0x40000000, 0x40000000));
    };
    RECT rect{x, y, clampLong(std::int64_t{x} + r->Width), clampLong(std::int64_t{y} + r->Height)};
    ClipRectangle(&rect, &Draw().DrawArea);
    ClipToSize(&rect, m.Width, m.Height);
    if (Empty(rect) || r->Bytes == nullptr) return 0;
    // The part clipped off at the left or top is skipped in the mask as well: with x = -10 and a
    // clipped left edge of 0, reading starts at column 10.
    const int sx = rect.left - x, sy = rect.top - y;
    const int width = rect.right - rect.left;
    for (LONG row = 0; row < rect.bottom - rect.top; ++row) {
        const std::uint8_t* in = r->Bytes + static_cast<std::ptrdiff_t>(sy + row) * r->Pitch + sx;
        std::uint8_t* out =
            m.Bytes + static_cast<std::ptrdiff_t>(rect.top + row) * m.Pitch + rect.left;
        int i = 0;
        // AND lets a 0 in the mask open a pixel, OR lets a set byte close one, and COPY replaces
        // the layer's bytes. Another mode leaves the layer unchanged.
        switch (mode) {
            case DX_MASKDRAW_AND:
                // Four bytes are combined at a time, going through memcpy because the clipped
                // start may be unaligned. A width of 10 takes two such steps, and the loop after
                // it handles the last two bytes.
                for (; i + 4 <= width; i += 4) {
                    std::uint32_t a, b;
                    std::memcpy(&a, out + i, 4);
                    std::memcpy(&b, in + i, 4);
                    a &= b;
                    std::memcpy(out + i, &a, 4);
                }
                for (; i < width; ++i) out[i] &= in[i];
                break;
            case DX_MASKDRAW_OR:
                for (; i + 4 <= width; i += 4) {
                    std::uint32_t a, b;
                    std::memcpy(&a, out + i, 4);
                    std::memcpy(&b, in + i, 4);
                    a |= b;
                    std::memcpy(out + i, &a, 4);
                }
                for (; i < width; ++i) out[i] |= in[i];
                break;
            case DX_MASKDRAW_COPY:
                std::memcpy(out, in, static_cast<std::size_t>(width));
                break;
            default:
                break;
        }
    }
    // The back end holds its own copy of the layer, so the changed rectangle is sent on to it.
    if (DeviceInUse()) Backend_Mask_UploadMaskBytes(rect);
    return 0;
}

int DeleteLibraryHandle(HandleValue handle) {
    return DeleteHandle(handle);
}

int DeleteAllMasks() {
    // The layer itself is untouched, because DrawMask copied the masks' bytes into it.
    return DeleteAllHandlesOfType(DX_HANDLETYPE_GMASK, nullptr);
}

}  // namespace ZiDaz
