// The draw-target lock and everything built on it: copies of the draw target, single pixels and
// saved screenshots; SoftImage handles; the texture pixel-format table.
#include <cstring>

#include "Main/DxChar.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/DxWideText.h"

namespace ZiDaz {

namespace {

// Passed with __LINE__ to the tracked allocator, so an allocation made here is recorded under this
// name.
constexpr const char* kSourceFile = "DxGraphics";

// Guards the pair InitSoftImageModule and EndSoftImageModule: a second start or a stop without a
// start returns -1, and DeleteAllSoftImages refuses to run while it is 0.
int SoftImageModuleStarted = 0;

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}
DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}
// Chooses between the two storage paths: with a device present, pixels are reached through the
// Backend_ calls, otherwise directly in a MEMIMG.
bool DeviceInUse() {
    return GraphicsSystemState.DevicePresent != 0;
}
// Tests only the sign and the type bits, so a true result does not mean the graph still exists.
// Callers follow it with LookUpGraphRecord. The sign test comes first so that -1, whose bits are
// all set, is never read as a type.
bool IsGraphValue(HandleValue v) {
    return v >= 0 && ((v & kHandleTypeMask) >> kHandleTypeShift) == DX_HANDLETYPE_GRAPH;
}
// A stored depth of 0 counts as 16 bits.
int ScreenBits() {
    const int bits = G().ScreenModeSettings.ColorBitDepth;
    return bits != 0 ? bits : 16;
}

// The memory image a software draw target or graph shows: the graph's, else the screen's.
MEMIMG* SoftwareImageOf(HandleValue target) {
    if (IsGraphValue(target)) {
        if (MEMIMG* graph = GetGraphMemImg(target)) return graph;
        // A live graph without a memory image gives null instead of falling through to the screen,
        // which would hand back pixels of the wrong target.
        if (LookUpGraphRecord(target, 0) != nullptr) return nullptr;
    }
    return &G().ScreenImage;
}

// The right and bottom edges are exclusive and empty rectangles fail. For a 640x480 target, (0, 0,
// 640, 480) passes, while (10, 10, 10, 20) fails because x1 is not less than x2.
bool RectInside(int x1, int y1, int x2, int y2, int width, int height) {
    return 0 <= x1 && x1 < x2 && x2 <= width && 0 <= y1 && y1 < y2 && y2 <= height;
}

// Callers check this before they lock anything, so a bad type costs no lock and creates no file.
bool SaveTypeKnown(int type) {
    return type >= DX_IMAGESAVE_BMP && type <= DX_IMAGESAVE_DDS;
}

// Writes a locked view as a file of the type; the writer's result.
int WriteView(const char16_t* name, BASEIMAGE* view, int type, int quality, int samplingFlag,
              int pngLevel) {
    // Only the JPEG case uses quality and samplingFlag, and only the PNG case uses pngLevel;
    // callers may pass any value for the ones their type ignores.
    switch (type) {
        case DX_IMAGESAVE_BMP:
            return WriteBaseImageBmpFile(name, view);
        case DX_IMAGESAVE_JPEG:
            return WriteBaseImageJpegFile(name, view, quality, samplingFlag);
        case DX_IMAGESAVE_PNG:
            return WriteBaseImagePngFile(name, view, pngLevel);
        case DX_IMAGESAVE_DDS:
            // The last two arguments mean not a cube map and one mip level, matching how
            // SaveWholeDeviceGraphAsDds fills them.
            return WriteBaseImageDdsFile(name, view, 0, 1);
        default:
            return -1;
    }
}

// Saves every face and mip level of a device graph as one DDS file.
int SaveWholeDeviceGraphAsDds(HandleValue graph, GraphHandleRecord* r, const char16_t* name) {
    // One image is needed for each face and level pair: a cube map with 3 levels takes 6 * 3 = 18.
    // A level count of 0 or less is treated as 1.
    const int faces = r->Image->Format.CubeMap ? 6 : 1;
    const int levels = r->Image->MipLevels > 0 ? r->Image->MipLevels : 1;
    const std::size_t count = static_cast<std::size_t>(faces) * levels;
    auto* images = static_cast<BASEIMAGE*>(
        AllocateTrackedMemoryZeroed(count * sizeof(BASEIMAGE), kSourceFile, __LINE__));
    if (images == nullptr) {
        WriteLogTextUtf16(
            u"描画対象にできるグラフィックハンドル保存処理で使用する BASEIMAGE "
            u"構造体配列を保存するためのメモリの確保に失敗しました\n");
        return -1;
    }
    // Counts the images that really own pixels, so the cleanup at the end disposes of exactly
    // those, even after a failure halfway.
    std::size_t made = 0;
    int result = 0;
    // The break statements below leave only the level loop; the test of result here is what stops
    // the remaining faces.
    for (int face = 0; face < faces && result == 0; ++face) {
        // Levels run inside faces, so the array holds all levels of face 0, then all of face 1,
        // and so on. With 3 levels, face 1 level 2 lands at index 1 * 3 + 2 = 5.
        for (int level = 0; level < levels; ++level) {
            int w = 0, h = 0;
            ComputeMipLevelSize(r->Width, r->Height, level, &w, &h);
            BASEIMAGE view{};
            if (LockDrawTargetRect(0, 0, w, h, &view, graph, face, level, 1, 0) != 0) {
                result = -1;
                break;
            }
            // The pixels are copied because each view is unlocked before the next one is locked,
            // while the writer needs all the images together at the end.
            BASEIMAGE& copy = images[made];
            if (NewBaseImageInFormat(view.Width, view.Height, &view.Format, &copy) != 0) {
                WriteLogTextUtf16(
                    u"描画対象にできるグラフィックハンドル保存処理で使用するメモリの確保に失敗しま"
                    u"した\n");
                // The view is still locked at this point, so this exit has to release it before
                // leaving the loop.
                UnlockDrawTarget();
                result = -1;
                break;
            }
            // Raised as soon as the image exists, so that the cleanup covers it.
            ++made;
            CopyWholeBaseImage(0, 0, &view, &copy);
            UnlockDrawTarget();
        }
    }
    // Runs only when every face and level was copied, so a failed lock or allocation writes no
    // file.
    if (result == 0) result = WriteBaseImageDdsFile(name, images, faces == 6 ? 1 : 0, levels);
    for (std::size_t i = 0; i < made; ++i) DisposeBaseImage(&images[i]);
    FreeTrackedMemory(images);
    return result < 0 ? -1 : 0;
}

}  // namespace

// ---- Capture and copies ----

int LockDrawTargetRect(int x1, int y1, int x2, int y2, BASEIMAGE* image, HandleValue target,
                       int face, int mip, int readOnly, int option) {
    GraphicsSystemStateData& g = G();
    const DrawSettingsData& d = Draw();
    if (image == nullptr) return -1;
    // A target of -1 means the current draw target, and then the face and mip arguments are
    // replaced by the current settings. For an explicit target, -1 for face or mip means 0.
    if (target == -1) {
        target = d.DrawTarget;
        face = d.TargetCubeFace;
        mip = d.TargetMipLevel;
    } else {
        if (face == -1) face = 0;
        if (mip == -1) mip = 0;
    }
    GraphHandleRecord* graph = IsGraphValue(target) ? LookUpGraphRecord(target, 0) : nullptr;
    int width = 0, height = 0;
    if (graph != nullptr) {
        // The rectangle is checked against the size of the chosen mip level, not the full graph,
        // so coordinates must be given in that level's pixels.
        ComputeMipLevelSize(graph->Width, graph->Height, mip, &width, &height);
    } else {
        width = d.DrawTargetWidth;
        height = d.DrawTargetHeight;
    }
    if (!RectInside(x1, y1, x2, y2, width, height)) return -1;
    if (DeviceInUse()) {
        const RECT rect{x1, y1, x2, y2};
        if (Backend_LockDrawTarget(&rect, image, target, graph, face, mip, readOnly, option) < 0)
            return -1;
    } else {
        MEMIMG* source = graph != nullptr ? GetGraphMemImg(target) : &g.ScreenImage;
        // The size checked above comes from the graph record or the draw settings; the memory
        // image is checked again with its own size because the address computed below must stay
        // inside its pixels.
        if (source == nullptr || !IsMemImgValid(source) || x2 > source->Width ||
            y2 > source->Height)
            return -1;
        const int bpp = MemImgBytesPerPixel(source->Shared);
        std::memset(image, 0, sizeof(*image));
        // The format is copied by value, so the change made for blend images below affects this
        // view alone and not the format shared by other images.
        image->Format = *source->Shared->Format;
        if (source->Shared->ColorType == 2) {
            // A blend image holds one grey value a pixel, which the converter would take for an
            // index into an empty palette: it is described as a ramp of greys whose alpha is the
            // grey too, as a device's blend texture holds it.
            InitColorFormatFromMasks(&image->Format, 8, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0,
                                     0);
            for (int i = 0; i < 256; ++i)
                for (std::uint8_t& c : image->Format.Palette[i]) c = static_cast<std::uint8_t>(i);
            image->Format.HighestPaletteIndex = 255;
        }
        // The pitch stays that of the whole image although the view may be narrower, so stepping
        // by it moves down one row of the source.
        image->Pitch = source->Shared->Pitch;
        // The view points into the image's own memory and copies nothing. With x1 = 10, y1 = 2, a
        // pitch of 256 and 2 bytes a pixel, it starts 2 * 256 + 10 * 2 = 532 bytes in.
        image->Pixels = source->Pixels + static_cast<std::ptrdiff_t>(y1) * source->Shared->Pitch +
                        static_cast<std::ptrdiff_t>(x1) * bpp;
        image->Width = x2 - x1;
        image->Height = y2 - y1;
    }
    // Set only on success, so a caller that got -1 has nothing to unlock. After a 0, the caller
    // must finish with UnlockDrawTarget.
    g.DrawTargetLocked = 1;
    return 0;
}

// Calling this with no lock held does nothing and returns 0. In software mode only the flag is
// cleared, since the view was a plain pointer into memory.
int UnlockDrawTarget() {
    GraphicsSystemStateData& g = G();
    if (!g.DrawTargetLocked) return 0;
    if (DeviceInUse()) Backend_UnlockDrawTarget();
    g.DrawTargetLocked = 0;
    return 0;
}

// Copies a rectangle of the current draw target into dest at (destX, destY). It checks that dest
// can hold the result and leaves the check against the target's own size to LockDrawTargetRect.
int GetDrawTargetBaseImageAt(int x1, int y1, int x2, int y2, BASEIMAGE* dest, int destX,
                             int destY) {
    if (dest == nullptr || x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || destX < 0 || destY < 0)
        return -1;
    // Computed in 64 bits because the int sum could overflow: x2 = 2147483647 with x1 = 0 and
    // destX = 1 would wrap and might pass the test.
    if (dest->Width < std::int64_t{x2} - x1 + destX || dest->Height < std::int64_t{y2} - y1 + destY)
        return -1;
    BASEIMAGE view{};
    if (LockDrawTargetRect(x1, y1, x2, y2, &view, -1, -1, -1, 1, 0) != 0) return -1;
    CopyWholeBaseImage(destX, destY, &view, dest);
    UnlockDrawTarget();
    return 0;
}

int CopyDrawTargetToBaseImage(int x1, int y1, int x2, int y2, BASEIMAGE* dest) {
    return GetDrawTargetBaseImageAt(x1, y1, x2, y2, dest, 0, 0);
}

// Copies between graphs, or from the draw target when source is not a live graph handle.
// Rectangles that do not fit whole in both source and destination are refused, not clipped.
int CopyGraphRectToGraph(HandleValue source, int face, int mip, int x1, int y1, int x2, int y2,
                         int destX, int destY, HandleValue dest) {
    GraphHandleRecord* d = LookUpGraphRecord(dest, 0);
    if (d == nullptr || d->Image == nullptr) return -1;
    GraphHandleRecord* s = IsGraphValue(source) ? LookUpGraphRecord(source, 0) : nullptr;
    const int sourceWidth = s != nullptr ? s->Width : Draw().DrawTargetWidth;
    const int sourceHeight = s != nullptr ? s->Height : Draw().DrawTargetHeight;
    if (!RectInside(x1, y1, x2, y2, sourceWidth, sourceHeight) || destX < 0 || destY < 0 ||
        d->Width < std::int64_t{x2} - x1 + destX || d->Height < std::int64_t{y2} - y1 + destY)
        return -1;
    // The destination's own format decides the path, not DeviceInUse: a graph that is not a device
    // image is filled by a memory copy, which needs a valid memory image on both sides.
    if (!d->Image->Format.DeviceImage) {
        MEMIMG* from = s != nullptr ? GetGraphMemImg(source) : &G().ScreenImage;
        MEMIMG* to = GetGraphMemImg(dest);
        if (from == nullptr || to == nullptr || !IsMemImgValid(from) || !IsMemImgValid(to))
            return -1;
        const RECT rect{x1, y1, x2, y2};
        CopyMemImgRect(to, from, &rect, destX, destY);
        return 0;
    }
    // Any negative backend result is reduced to -1 and anything else to 0.
    return Backend_CopyGraphRect(d, s, source, face, mip, sourceWidth, sourceHeight, x1, y1, x2, y2,
                                 destX, destY) < 0
               ? -1
               : 0;
}

int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, HandleValue graph) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    // The graph must match the rectangle exactly, not merely be large enough: a 100x50 rectangle
    // needs a 100x50 graph.
    if (r == nullptr || r->Width != std::int64_t{x2} - x1 || r->Height != std::int64_t{y2} - y1)
        return -1;
    const DrawSettingsData& d = Draw();
    // Passes the current target's face and mip explicitly, since CopyGraphRectToGraph does not
    // fill them in from the draw settings.
    return CopyGraphRectToGraph(d.DrawTarget, d.TargetCubeFace, d.TargetMipLevel, x1, y1, x2, y2, 0,
                                0, graph);
}

// In software mode the result is the raw stored pixel, not split into channels, and it is read
// without taking the draw-target lock.
int GetDrawTargetPixel(int x, int y) {
    const DrawSettingsData& d = Draw();
    if (x < 0 || y < 0 || x >= d.DrawTargetWidth || y >= d.DrawTargetHeight) return -1;
    if (DeviceInUse()) return Backend_ReadPixelColor(x, y);
    MEMIMG* image = SoftwareImageOf(d.DrawTarget);
    if (image == nullptr || !IsMemImgValid(image) || x >= image->Width || y >= image->Height)
        return -1;
    const int bits = ScreenBits();
    const int bpp = MemImgBytesPerPixel(image->Shared);
    const std::uint8_t* p = image->Pixels + static_cast<std::ptrdiff_t>(y) * image->Shared->Pitch +
                            static_cast<std::ptrdiff_t>(x) * bpp;
    // The screen depth and the image's real pixel size must agree. Other combinations, such as an
    // 8-bit screen, end at the final -1.
    if (bits == 16 && bpp == 2) {
        std::uint16_t v;
        // memcpy reads the pixel without assuming that the byte pointer is aligned for a wider
        // type.
        std::memcpy(&v, p, 2);
        return v;
    }
    if (bits == 32 && bpp == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<int>(v);
    }
    return -1;
}

// ---- Saving ----

int SaveDrawTargetRectToFileWide(int x1, int y1, int x2, int y2, const char16_t* fileName, int type,
                                 int quality, int samplingFlag, int pngLevel) {
    const DrawSettingsData& d = Draw();
    // An unknown type would write nothing; that is no saved screenshot.
    if (!SaveTypeKnown(type) || fileName == nullptr) return -1;
    if (!RectInside(x1, y1, x2, y2, d.DrawTargetWidth, d.DrawTargetHeight)) return -1;
    BASEIMAGE view{};
    // The view is locked read-only and stays locked while the file is written, because the writer
    // reads straight from it. The unlock follows whether or not the write succeeded.
    if (LockDrawTargetRect(x1, y1, x2, y2, &view, -1, -1, -1, 1, 0) != 0) return -1;
    const int result = WriteView(fileName, &view, type, quality, samplingFlag, pngLevel);
    UnlockDrawTarget();
    return result < 0 ? -1 : 0;
}

int SaveDrawTargetRectToFile(int x1, int y1, int x2, int y2, const char* fileName, int type,
                             int quality, int samplingFlag, int pngLevel) {
    // Converts the narrow path with the library's current encoding. The text lives in this object,
    // so it must stay in scope until the wide version returns.
    WideText name(fileName, NarrowEncoding, WideText::Kind::Path);
    if (name.Failed() || name.Get() == nullptr) return -1;
    return SaveDrawTargetRectToFileWide(x1, y1, x2, y2, name.Get(), type, quality, samplingFlag,
                                        pngLevel);
}

int SaveDrawTargetRectAsJpeg(int x1, int y1, int x2, int y2, const char* fileName, int quality,
                             int samplingFlag) {
    // The PNG level of -1 is a filler that the JPEG writer never receives.
    return SaveDrawTargetRectToFile(x1, y1, x2, y2, fileName, DX_IMAGESAVE_JPEG, quality,
                                    samplingFlag, -1);
}

int SaveGraphRectToFileWide(HandleValue graph, int x1, int y1, int x2, int y2,
                            const char16_t* fileName, int type, int quality, int samplingFlag,
                            int pngLevel) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    if (r == nullptr || r->Image == nullptr || fileName == nullptr || !SaveTypeKnown(type))
        return -1;
    // Only a full-size DDS save of a device image stores all faces and mip levels. A partial
    // rectangle, another file type or a memory graph goes on below and saves face 0, level 0
    // alone.
    if (x1 == 0 && y1 == 0 && x2 == r->Width && y2 == r->Height && type == DX_IMAGESAVE_DDS &&
        r->Image->Format.DeviceImage)
        return SaveWholeDeviceGraphAsDds(graph, r, fileName);
    if (!RectInside(x1, y1, x2, y2, r->Width, r->Height)) return -1;
    BASEIMAGE view{};
    if (LockDrawTargetRect(x1, y1, x2, y2, &view, graph, 0, 0, 1, 0) != 0) return -1;
    const int result = WriteView(fileName, &view, type, quality, samplingFlag, pngLevel);
    UnlockDrawTarget();
    return result < 0 ? -1 : 0;
}

int SaveGraphRectToFile(HandleValue graph, int x1, int y1, int x2, int y2, const char* fileName,
                        int type, int quality, int samplingFlag, int pngLevel) {
    WideText name(fileName, NarrowEncoding, WideText::Kind::Path);
    if (name.Failed() || name.Get() == nullptr) return -1;
    return SaveGraphRectToFileWide(graph, x1, y1, x2, y2, name.Get(), type, quality, samplingFlag,
                                   pngLevel);
}

int SaveGraphRectAsPng(HandleValue graph, int x1, int y1, int x2, int y2, const char* fileName,
                       int level) {
    // The values 80 and 1 fill the JPEG quality and sampling parameters, which a PNG save ignores.
    return SaveGraphRectToFile(graph, x1, y1, x2, y2, fileName, DX_IMAGESAVE_PNG, 80, 1, level);
}

// ---- Soft images ----

int InitSoftImageModule() {
    if (SoftImageModuleStarted) return -1;
    // Registers ReleaseSoftImageRecord with the handle system as the routine that frees a record's
    // pixels, so the delete functions below never dispose of the image themselves.
    RegisterHandleType(DX_HANDLETYPE_SOFTIMAGE, static_cast<int>(sizeof(SoftImageRecord)),
                       kMaxSoftImageHandles, nullptr, ReleaseSoftImageRecord, nullptr,
                       u"SoftImage");
    SoftImageModuleStarted = 1;
    return 0;
}

int EndSoftImageModule() {
    if (!SoftImageModuleStarted) return -1;
    SoftImageModuleStarted = 0;
    UnregisterHandleType(DX_HANDLETYPE_SOFTIMAGE);
    return 0;
}

// The cast treats the header pointer as the whole record, so HandleHeader must stay at the start
// of SoftImageRecord.
int ReleaseSoftImageRecord(HandleHeader* header) {
    DisposeBaseImage(&reinterpret_cast<SoftImageRecord*>(header)->Image);
    return 0;
}

// Returns null when the handle does not resolve to a soft image; the public functions here turn
// that into -1.
SoftImageRecord* LookUpSoftImageRecord(HandleValue softImage) {
    return reinterpret_cast<SoftImageRecord*>(
        LookUpLoadedHandle(softImage, DX_HANDLETYPE_SOFTIMAGE, 0));
}

HandleValue MakeXrgb8SoftImage(int width, int height) {
    const HandleValue handle = AllocateHandle(DX_HANDLETYPE_SOFTIMAGE, 0, -1);
    if (handle < 0) return -1;
    auto* r = reinterpret_cast<SoftImageRecord*>(LookupHandleRecord(handle));
    if (r == nullptr || NewBaseImageXrgb8(width, height, &r->Image) != 0) {
        // The handle already exists when the pixel allocation fails, so it is deleted here to
        // avoid leaving a soft image without pixels.
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

// The soft image must already be at least as large as the rectangle; the copy goes to its top left
// corner and the rest of it is not written.
int GetDrawScreenSoftImage(int x1, int y1, int x2, int y2, HandleValue softImage) {
    SoftImageRecord* r = LookUpSoftImageRecord(softImage);
    if (r == nullptr) return -1;
    return GetDrawTargetBaseImageAt(x1, y1, x2, y2, &r->Image, 0, 0);
}

int DeleteSoftImage(HandleValue softImage) {
    // DeleteHandle takes no type, so this lookup keeps a graph or other handle passed by mistake
    // from being deleted here.
    if (LookUpSoftImageRecord(softImage) == nullptr) return -1;
    return DeleteHandle(softImage);
}

int DeleteAllSoftImages() {
    if (!SoftImageModuleStarted) return -1;
    return DeleteAllHandlesOfType(DX_HANDLETYPE_SOFTIMAGE, nullptr);
}

HandleValue CreateGraphFromSoftImage(HandleValue softImage) {
    SoftImageRecord* r = LookUpSoftImageRecord(softImage);
    if (r == nullptr) return -1;
    return CreateGraphFromBaseImage(&r->Image);
}

// ---- Queries ----

int GetDisplayRefreshRate() {
    return QueryDisplayRefreshRate();
}

int GetTransparentColor(int* red, int* green, int* blue) {
    // An 8-bit screen has no answer here, and the outputs are then left untouched.
    if (ScreenBits() == 8) return -1;
    const std::uint32_t c = GraphCreationSettings.TransparentColor;
    // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x123456 gives 18, 52 and
    // 86. Null outputs are skipped, so a caller can ask for a single channel.
    if (red) *red = static_cast<int>(c >> 16 & 0xFF);
    if (green) *green = static_cast<int>(c >> 8 & 0xFF);
    if (blue) *blue = static_cast<int>(c & 0xFF);
    return 0;
}

// Builds the table on the first valid request and then returns pointers into it. The entries are
// static, so the caller must not free them, and repeated calls with one index give the same
// address.
const COLORFORMAT* GetTextureColorFormatByIndex(int index) {
    static COLORFORMAT table[kTextureFormatCount];
    static bool built = false;
    if (index < 0 || index >= kTextureFormatCount) return nullptr;
    if (!built) {
        // Entries that no line below fills, such as 0 to 5 and 23, stay all zero, yet the function
        // still returns a non-null pointer for them.
        std::memset(table, 0, sizeof(table));
        auto masks = [](int i, int bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                        std::uint32_t a) {
            InitColorFormatFromMasks(&table[i], bits, r, g, b, a, 0, 0, 0);
        };
        // Describes a format by channel count, bits per channel and a float flag, with the depth
        // and masks left at 0. For example, (4, 16, 1) is four 16-bit float channels.
        auto channels = [](int i, int count, int bits, int isFloat) {
            InitColorFormatFromMasks(&table[i], 0, 0, 0, 0, 0, count, bits, isFloat);
        };
        // The masks give the bit layout: 0xF800, 0x7E0 and 0x1F are 5, 6 and 5 bits, and the final
        // 0 means no alpha.
        masks(6, 16, 0xF800, 0x7E0, 0x1F, 0);
        masks(7, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        masks(8, 16, 0xF00, 0xF0, 0xF, 0xF000);
        masks(9, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        masks(10, 16, 0x7C00, 0x3E0, 0x1F, 0x8000);
        masks(11, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        for (int i = 12; i <= 22; ++i) {
            masks(i, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
            // These entries start as 32-bit colour with alpha, then get their own kind and depth,
            // so both assignments must follow the masks call. Index 12 becomes kind 1 with 4 bits
            // a pixel, and index 22 becomes kind 11 with 8.
            table[i].FormatKind = static_cast<std::uint8_t>(i - 11);
            table[i].BitsPerPixel = i == 12 ? 4 : 8;
        }
        channels(24, 4, 16, 0);
        channels(25, 4, 16, 1);
        channels(26, 4, 32, 1);
        channels(27, 1, 8, 0);
        channels(28, 1, 16, 0);
        channels(29, 1, 16, 1);
        channels(30, 1, 32, 1);
        channels(31, 2, 8, 0);
        channels(32, 2, 16, 0);
        channels(33, 2, 16, 1);
        channels(34, 2, 32, 1);
        masks(35, 16, 0xF800, 0x7E0, 0x1F, 0);
        masks(36, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        masks(37, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
        channels(38, 4, 16, 0);
        channels(39, 4, 16, 1);
        channels(40, 4, 32, 1);
        channels(41, 1, 8, 0);
        channels(42, 1, 16, 0);
        channels(43, 1, 16, 1);
        channels(44, 1, 32, 1);
        channels(45, 2, 8, 0);
        channels(46, 2, 16, 0);
        channels(47, 2, 16, 1);
        channels(48, 2, 32, 1);
        built = true;
    }
    return &table[index];
}

const COLORFORMAT* GetTextureColorFormat(int alphaChannel, int alphaTest, int bit32, int drawable) {
    GraphFormatDesc desc{};
    // Comparing with 0 before the narrowing cast matters: a flag of 256 cast directly to 8 bits
    // would become 0 and read as off.
    desc.Alpha = static_cast<std::uint8_t>(alphaChannel != 0);
    desc.KeyAlpha = static_cast<std::uint8_t>(alphaTest != 0);
    desc.ColorBits = static_cast<std::uint8_t>(bit32 ? 32 : 16);
    desc.Drawable = static_cast<std::uint8_t>(drawable != 0);
    // The result is null if the computed index falls outside the table.
    return GetTextureColorFormatByIndex(ComputeTextureFormatIndex(&desc));
}

}  // namespace ZiDaz
