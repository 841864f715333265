// The base-image module's Windows side: packed DIBs read into base images (directly when their
// pixels can be used as they are, else drawn through GDI into 24 bits), DIB sections built from
// DIBs and image files, and the Windows Imaging Component reader for the formats the built-in
// readers refuse, which stays without a factory where the component is absent and then refuses
// every image.
#include <algorithm>
#include <cstring>

#include "Main/DxBaseImage.h"
#include "Main/DxFile.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxWinAPI.h"
#include "platform/Wic.h"

namespace ZiDaz {

namespace {

// The largest byte count that still fits a signed 32-bit integer. The byte totals are held to it
// because Height and Pitch are stored as std::int32_t.
constexpr std::uint64_t kMaxDibBytes = 0x7FFFFFFF;

// The GDI entries this file calls; false when any is missing.
struct Gdi {
    // Each pointer takes its type from the system table's own member, so the signatures cannot
    // drift apart. The members hold nothing usable until Load has returned true.
    decltype(SystemApiTable::CreateCompatibleDC) CreateCompatibleDC;
    decltype(SystemApiTable::CreateDIBSection) CreateDIBSection;
    decltype(SystemApiTable::SelectObject) SelectObject;
    decltype(SystemApiTable::GetObjectA) GetObjectA;
    decltype(SystemApiTable::SetDIBitsToDevice) SetDIBitsToDevice;
    decltype(SystemApiTable::StretchDIBits) StretchDIBits;
    decltype(SystemApiTable::DeleteDC) DeleteDC;
    decltype(SystemApiTable::DeleteObject) DeleteObject;

    // The table must be filled before the pointers are copied, since they are copied once and not
    // looked up again. One missing entry fails the whole load, so callers can use the members
    // afterwards without testing them one by one.
    bool Load() {
        EnsureSystemApiTable();
        CreateCompatibleDC = SystemApi.CreateCompatibleDC;
        CreateDIBSection = SystemApi.CreateDIBSection;
        SelectObject = SystemApi.SelectObject;
        GetObjectA = SystemApi.GetObjectA;
        SetDIBitsToDevice = SystemApi.SetDIBitsToDevice;
        StretchDIBits = SystemApi.StretchDIBits;
        DeleteDC = SystemApi.DeleteDC;
        DeleteObject = SystemApi.DeleteObject;
        return CreateCompatibleDC && CreateDIBSection && SelectObject && GetObjectA &&
               SetDIBitsToDevice && StretchDIBits && DeleteDC && DeleteObject;
    }
};

// Copies the header out instead of reading through the pointer, so a record at an odd address
// inside a file buffer can be read. The caller must have ruled out null.
BITMAPINFOHEADER HeaderOf(const BITMAPINFO* info) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, info, sizeof(h));
    return h;
}

// Reads one of the 32-bit values that follow a 40-byte header. Index 0, 1 and 2 read bytes 40, 44
// and 48, where a BI_BITFIELDS record keeps its red, green and blue masks.
std::uint32_t MaskAfter(const BITMAPINFO* info, int index) {
    std::uint32_t m;
    std::memcpy(&m, reinterpret_cast<const std::uint8_t*>(info) + 40 + index * 4, 4);
    return m;
}

const char16_t* const kDibFailed3 = u"ＤＩＢの作成に失敗しました3\n";
const char16_t* const kDibFailed2 = u"ＤＩＢの作成に失敗しました2\n";
const char16_t* const kRgb24Memory =
    u"２４ビットカラー化したグラフィックを格納するメモリ領域の確保に失敗しました\n";

}  // namespace

// Lets GDI draw the DIB into a temporary top-down 24-bit section, then copies the rows into
// tracked memory that the image owns. A bitsSize of SIZE_MAX means the size is unknown. Returns 0,
// or -1 with the caller's image left as it was.
int ConvertDibToRgb24(const BITMAPINFO* info, const void* bits, std::size_t bitsSize,
                      BASEIMAGE* image) {
    Gdi gdi;
    if (info == nullptr || bits == nullptr || !gdi.Load()) return -1;
    const BITMAPINFOHEADER h = HeaderOf(info);
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return -1;
    // The height is widened before it is negated. INT32_MIN was refused above because its positive
    // counterpart does not fit the 32-bit Height field.
    const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    // Uncompressed rows must all be there; compressed data of a known size describes at most 256
    // pixels a byte (or 1M pixels), so that a damaged header makes no huge section.
    if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS) {
        // Source rows are padded to whole 32-bit words. A row of 5 pixels at 24 bits is 120 bits;
        // (120 + 31) / 32 gives 4 words, so 16 bytes.
        const std::uint64_t stride = (std::uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
        if (stride * height > bitsSize) return -1;
    } else if (bitsSize != SIZE_MAX &&
               std::uint64_t(h.biWidth) * height >
                   std::max<std::uint64_t>(std::uint64_t(bitsSize) * 256, 1u << 20)) {
        return -1;
    }
    // Rounds the 24-bit row up to a multiple of four, as a DIB section lays it out: 5 pixels give
    // 15 bytes, and (15 + 3) & ~3 gives 16.
    const std::uint64_t pitch = (std::uint64_t(h.biWidth) * 3 + 3) & ~3ull;
    if (pitch * height > kMaxDibBytes) return -1;

    HDC dc = gdi.CreateCompatibleDC(nullptr);
    if (dc == nullptr) return -1;
    BITMAPINFO section{};
    section.bmiHeader.biSize = 40;
    section.bmiHeader.biWidth = h.biWidth;
    // A negative height makes the section top-down, so its first row in memory is the top of the
    // picture and the rows can be copied in order, whichever way up the source was.
    section.bmiHeader.biHeight = static_cast<LONG>(-height);
    section.bmiHeader.biPlanes = 1;
    section.bmiHeader.biBitCount = 24;
    section.bmiHeader.biCompression = BI_RGB;
    void* sectionBits = nullptr;
    HBITMAP bitmap = gdi.CreateDIBSection(dc, &section, DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    // The section needs both a handle and an address for its pixels. The handle may exist without
    // the address, so it is deleted separately before the device context goes.
    if (bitmap == nullptr || sectionBits == nullptr) {
        if (bitmap) gdi.DeleteObject(bitmap);
        gdi.DeleteDC(dc);
        WriteLogTextUtf16(kDibFailed3);
        return -1;
    }
    // Drawing reaches the section only while it is selected. The earlier object is kept so that it
    // can be put back before the section is deleted.
    HGDIOBJ previous = gdi.SelectObject(dc, bitmap);
    // A DIB the system cannot draw copies no line; it is then not an image of this kind.
    const int lines =
        gdi.SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(h.biWidth), static_cast<DWORD>(height),
                              0, 0, 0, static_cast<UINT>(height), bits, info, DIB_RGB_COLORS);
    // Asks for the row length the section really has. The record starts zeroed, so if the call
    // fills in nothing, bmWidthBytes stays 0 and the computed pitch is used below.
    BITMAP bm{};
    gdi.GetObjectA(bitmap, sizeof(bm), &bm);
    void* pixels = nullptr;
    int result = -1;
    if (lines > 0) {
        pixels = AllocateTrackedMemory(static_cast<std::size_t>(pitch * height), "DxBaseImageWin",
                                       __LINE__);
        if (pixels == nullptr) {
            WriteLogTextUtf16(kRgb24Memory);
        } else {
            // Taking the smaller length keeps each row's copy within the pitch bytes set aside for
            // it in the new buffer.
            const std::uint64_t rowBytes = std::min<std::uint64_t>(
                pitch, bm.bmWidthBytes > 0 ? std::uint64_t(bm.bmWidthBytes) : pitch);
            for (std::int64_t y = 0; y < height; ++y) {
                std::memcpy(static_cast<std::uint8_t*>(pixels) + y * pitch,
                            static_cast<const std::uint8_t*>(sectionBits) + y * rowBytes, rowBytes);
            }
            result = 0;
        }
    }
    // Both outcomes pass through here. The section is deselected first because GDI does not delete
    // a bitmap that is still selected into a device context.
    gdi.SelectObject(dc, previous);
    gdi.DeleteObject(bitmap);
    gdi.DeleteDC(dc);
    if (result != 0) return -1;
    // The image is written only from here on, once nothing can fail any more. Clearing it first
    // leaves the fields not set below at zero.
    std::memset(image, 0, sizeof(*image));
    InitColorFormatRgb24(&image->Format);
    image->Width = h.biWidth;
    image->Height = static_cast<std::int32_t>(height);
    image->Pitch = static_cast<std::int32_t>(pitch);
    image->Pixels = pixels;
    return 0;
}

// Returns -1 on failure, otherwise who holds the pixels: 1 means the image has its own allocation,
// and another value is the copy argument handed back, with Pixels pointing into bits. A picture
// that had to be converted gives 1 whatever copy was, so the caller must go by the result and not
// by its own argument.
int ReadBitmapInfoImage(const BITMAPINFO* info, const void* bits, BASEIMAGE* image, int copy) {
    std::memset(image, 0, sizeof(*image));
    if (info == nullptr || bits == nullptr) return -1;
    const BITMAPINFOHEADER h = HeaderOf(info);
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return -1;
    const int bitCount = h.biBitCount;
    // Only a top-down picture of 16, 24 or 32 bits already has the row order and pixel layout of a
    // base image. Bottom-up, palette and compressed pictures go through GDI at the end, which
    // turns the rows over and expands the colours.
    if (h.biHeight < 0 && (bitCount == 16 || bitCount == 24 || bitCount == 32) &&
        (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS)) {
        COLORFORMAT& f = image->Format;
        if (h.biCompression == BI_BITFIELDS) {
            InitColorFormatFromMasks(&f, bitCount, MaskAfter(info, 0), MaskAfter(info, 1),
                                     MaskAfter(info, 2), 0, 0, 0, 0);
        } else if (bitCount == 16) {
            // Without masks, a 16-bit DIB is defined as five bits for each colour with the top bit
            // unused.
            InitColorFormatX1R5G5B5(&f);
        } else if (bitCount == 24) {
            InitColorFormatRgb24(&f);
        } else {
            // Top-down 32-bit BI_RGB: the fourth byte is not colour.
            InitColorFormatXrgb8(&f);
        }
        // The same four-byte rounding for the depths allowed here: 3 pixels at 16 bits are 6
        // bytes, and (6 + 3) & ~3 gives 8. At 32 bits the rounding changes nothing.
        const std::uint64_t pitch = (std::uint64_t(bitCount / 8) * h.biWidth + 3) & ~3ull;
        const std::int64_t height = -std::int64_t(h.biHeight);
        if (pitch * height > kMaxDibBytes) return -1;
        image->Width = h.biWidth;
        image->Height = static_cast<std::int32_t>(height);
        image->Pitch = static_cast<std::int32_t>(pitch);
        // An own copy lets the caller release bits straight away. The whole block is copied at
        // once because source and image share the same pitch.
        if (copy == 1) {
            void* pixels = AllocateTrackedMemory(static_cast<std::size_t>(pitch * height),
                                                 "DxBaseImageWin", __LINE__);
            if (pixels == nullptr) {
                // Size and format were already filled in, so they are cleared again and the caller
                // does not see a described picture without pixels.
                std::memset(image, 0, sizeof(*image));
                return -1;
            }
            std::memcpy(pixels, bits, static_cast<std::size_t>(pitch * height));
            image->Pixels = pixels;
            return 1;
        }
        // The image borrows the caller's memory: bits must outlive it, and Pixels must not be
        // freed through it.
        image->Pixels = const_cast<void*>(bits);
        return copy;
    }
    // The length of bits is not known here, so SIZE_MAX is passed and the checks against the
    // data's size have nothing to compare with. The caller must supply every row the header
    // describes.
    if (ConvertDibToRgb24(info, bits, SIZE_MAX, image) != 0) {
        std::memset(image, 0, sizeof(*image));
        return -1;
    }
    return 1;
}

// Creates a top-down section and draws the DIB into it, flipped left to right when mirror is set.
// Without a format the section is 8 bits for an 8-bit source and 24 bits otherwise; with one it
// follows the record, which may be rewritten to match. The caller owns the returned bitmap and
// must delete it; null means failure.
HBITMAP BuildDIBSection(const BITMAPINFO* info, const void* bits, int mirror, COLORFORMAT* format) {
    Gdi gdi;
    if (info == nullptr || bits == nullptr || !gdi.Load()) return nullptr;
    const BITMAPINFOHEADER source = HeaderOf(info);
    if (source.biWidth <= 0 || source.biHeight == 0 || source.biHeight == INT32_MIN) {
        return nullptr;
    }
    HDC dc = gdi.CreateCompatibleDC(nullptr);
    if (dc == nullptr) return nullptr;
    const int sourceBits = source.biBitCount;
    // A section of 8 bits or less needs a whole colour table: GDI reads 2^bits entries after the
    // header. A section of a palette record takes the source's table where the source has one,
    // else the record's palette, so the picture keeps its colours instead of turning black.
    const int sectionDepth = format == nullptr ? (sourceBits == 8 ? 8 : 24)
                             : format->BitsPerPixel == 32 && sourceBits == 24
                                 ? 24
                                 : format->BitsPerPixel;
    std::size_t extra = 0;
    if (format && (format->BitsPerPixel == 16 || (format->BitsPerPixel > 24 && sourceBits != 24))) {
        // Room for three 4-byte colour masks.
        extra = 12;
    } else if (sourceBits <= 8 || sectionDepth <= 8) {
        // Four bytes for each entry of the deeper of the two tables: 8 bits give 4 << 8, which is
        // 1024 bytes for 256 colours, and 1 bit gives 8 bytes for two. Using the larger depth
        // leaves room for the source's table as well as for the one GDI reads. The clamp keeps a
        // depth of 0 or above 8 from giving a wrong shift.
        extra = std::size_t(4) << std::clamp(std::max(sourceBits, sectionDepth), 1, 8);
    }
    // Zeroed memory matters here: table entries that are not filled in below are read by GDI as
    // black instead of stray bytes.
    auto* block = static_cast<std::uint8_t*>(
        AllocateTrackedMemoryZeroed(40 + extra, "DxBaseImageWin", __LINE__));
    if (block == nullptr) {
        WriteLogTextUtf16(u"メモリの確保に失敗しました in CreateDIBGraph \n");
        gdi.DeleteDC(dc);
        return nullptr;
    }
    // The negation cannot overflow, since INT32_MIN was refused at the start.
    const std::int32_t height = source.biHeight < 0 ? -source.biHeight : source.biHeight;
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = source.biWidth;
    h.biHeight = -height;
    h.biPlanes = 1;
    auto putMasks = [&](const COLORFORMAT* f) {
        std::memcpy(block + 40, &f->RedMask, 4);
        std::memcpy(block + 44, &f->GreenMask, 4);
        std::memcpy(block + 48, &f->BlueMask, 4);
    };
    // The colours of the source's table that it declares (the rest of a short table is no part
    // of the caller's record).
    auto putSourceTable = [&] {
        // A biClrUsed of 0 stands for a full table, and a count beyond the depth's limit is cut to
        // it. An 8-bit source declaring 16 colours has 16 * 4 = 64 bytes copied, and the other 240
        // entries stay black.
        const std::uint32_t entries = source.biClrUsed != 0 && source.biClrUsed < (1u << sourceBits)
                                          ? source.biClrUsed
                                          : 1u << sourceBits;
        std::memcpy(block + 40, reinterpret_cast<const std::uint8_t*>(info) + 40,
                    std::size_t(entries) * 4);
    };
    if (format == nullptr) {
        if (sourceBits == 8) {
            h.biBitCount = 8;
            h.biCompression = source.biCompression;
            putSourceTable();
        } else {
            h.biBitCount = 24;
            h.biCompression = BI_RGB;
        }
    } else if (format->BitsPerPixel == 16) {
        h.biBitCount = 16;
        h.biCompression = BI_BITFIELDS;
        putMasks(format);
    } else if (format->BitsPerPixel <= 24 || sourceBits == 24) {
        // A 24-bit source gets a 24-bit section even when 32 bits were asked for. The caller's
        // record is changed to say so, since it must describe the pixels actually made.
        if (format->BitsPerPixel == 32) InitColorFormatRgb24(format);
        h.biBitCount = format->BitsPerPixel;
        h.biCompression = BI_RGB;
        if (h.biBitCount <= 8) {
            if (sourceBits <= 8 && sourceBits >= 1) {
                putSourceTable();
            } else {
                // Used when the source has no table of its own. Three colour bytes go into each
                // 4-byte entry, and the fourth keeps the zero from the allocation.
                for (int i = 0; i < (1 << h.biBitCount) && i < 256; ++i) {
                    std::memcpy(block + 40 + i * 4, format->Palette[i], 3);
                }
            }
        }
    } else {
        h.biBitCount = 32;
        h.biCompression = BI_BITFIELDS;
        putMasks(format);
    }
    // The header goes in last, when depth and compression are settled. It fills bytes 0 to 39 and
    // leaves the masks or table behind it alone.
    std::memcpy(block, &h, sizeof(h));
    void* sectionBits = nullptr;
    HBITMAP bitmap = gdi.CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(block),
                                          DIB_RGB_COLORS, &sectionBits, nullptr, 0);
    // The description is needed only during the call, so it is freed before the results are tested
    // and no failure path has to do it.
    FreeTrackedMemory(block);
    if (bitmap == nullptr) {
        WriteLogTextUtf16(kDibFailed3);
        gdi.DeleteDC(dc);
        return nullptr;
    }
    if (sectionBits == nullptr) {
        WriteLogTextUtf16(kDibFailed2);
        gdi.DeleteObject(bitmap);
        gdi.DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ previous = gdi.SelectObject(dc, bitmap);
    // A negative source width starting at the last column reverses each row: at a width of 4,
    // source columns 3, 2, 1, 0 land in columns 0, 1, 2, 3.
    if (mirror) {
        gdi.StretchDIBits(dc, 0, 0, source.biWidth, height, source.biWidth - 1, 0, -source.biWidth,
                          height, bits, info, DIB_RGB_COLORS, SRCCOPY);
    } else {
        gdi.SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(source.biWidth),
                              static_cast<DWORD>(height), 0, 0, 0, static_cast<UINT>(height), bits,
                              info, DIB_RGB_COLORS);
    }
    // A bitmap can be selected into only one device context at a time, so it is released from this
    // one before the caller receives it.
    gdi.SelectObject(dc, previous);
    gdi.DeleteDC(dc);
    return bitmap;
}

// Reads the picture as a header and pixel block instead of a base image, draws them into a
// section, and frees both. That is possible because the section holds its own pixels. The caller
// owns the bitmap; null means that reading or building failed.
HBITMAP LoadImageAsDIBSection(const char16_t* fileName, const void* memory, std::size_t memorySize,
                              int fromMemory, int mirror, COLORFORMAT* format) {
    BITMAPINFO* info = nullptr;
    void* bits = nullptr;
    BASEIMAGE unused{};
    if (ReadImageToBaseImage(fileName, memory, memorySize, fromMemory, 1, 0, 0, &unused, &info,
                             &bits) != 0) {
        return nullptr;
    }
    HBITMAP bitmap = BuildDIBSection(info, bits, mirror, format);
    FreeTrackedMemory(info);
    FreeTrackedMemory(bits);
    return bitmap;
}

// The file-only form: no memory block is given and fromMemory is 0. Ownership and the possible
// change to format are as in LoadImageAsDIBSection.
HBITMAP CreateDIBGraph(const char16_t* fileName, int mirror, COLORFORMAT* format) {
    return LoadImageAsDIBSection(fileName, nullptr, 0, 0, mirror, format);
}

// --- The Windows Imaging Component ------------------------------------------------------------

namespace {

// Holds one reference, shared by the start, end and read functions below. Null is a normal state
// in which the reader refuses images.
IWICImagingFactory* ImagingFactory = nullptr;

// Releases each interface it holds when the read ends, however it ends.
template <typename T>
struct ComHold {
    // Creation calls write straight into this pointer through its address, so a holder should be
    // filled only once; a second fill would lose the first reference.
    T* p = nullptr;
    ComHold() = default;
    // A copied holder would release the same reference twice.
    ComHold(const ComHold&) = delete;
    ComHold& operator=(const ComHold&) = delete;
    ~ComHold() {
        if (p) p->Release();
    }
};

// The pixel formats that the image takes as they are, and the colour format for each.
struct WicFormat {
    const GUID* guid;
    int (*init)(COLORFORMAT*);
};

// Red sits in the lowest byte, so the bytes in memory run red, green, blue, unused. No alpha mask
// is given.
int InitColorFormatRgbx8(COLORFORMAT* format) {
    return InitColorFormatFromMasks(format, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
}

// WIC names the channels in memory order, while a name such as Argb8 reads from the highest byte
// down, so BGRA pairs with Argb8. A format not listed here is converted to 32-bit BGRA.
constexpr WicFormat kWicFormats[] = {
    {&GUID_WICPixelFormat32bppBGRA, InitColorFormatArgb8},
    {&GUID_WICPixelFormat32bppRGBA, InitColorFormatAbgr8},
    {&GUID_WICPixelFormat32bppBGR, InitColorFormatXrgb8},
    {&GUID_WICPixelFormat32bppRGB, InitColorFormatRgbx8},
    {&GUID_WICPixelFormat24bppBGR, InitColorFormatRgb24},
    {&GUID_WICPixelFormat24bppRGB, InitColorFormatBgr24},
};

// Decodes frame 0 of the file image into the cleared image; false on any failing call (the
// image's pixels are then freed by the caller). A header-only read fills in the size and format
// and stops before any pixel is allocated or decoded.
bool DecodeWicFrame(const void* data, std::uint32_t size, BASEIMAGE* image, bool headerOnly) {
    // Declared in the order they depend on one another. They are destroyed in reverse, so the
    // converter goes before the frame, and the decoder before the stream it reads.
    ComHold<IWICStream> stream;
    ComHold<IWICBitmapDecoder> decoder;
    ComHold<IWICBitmapFrameDecode> frame;
    ComHold<IWICFormatConverter> converter;
    if (FAILED(ImagingFactory->CreateStream(&stream.p)) || stream.p == nullptr) return false;
    // The stream reads the caller's memory in place without copying it, so data must stay valid
    // until this function returns. The cast only satisfies the parameter's type.
    if (FAILED(stream.p->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)), size))) {
        return false;
    }
    if (FAILED(ImagingFactory->CreateDecoderFromStream(
            stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder.p)) ||
        decoder.p == nullptr) {
        return false;
    }
    if (FAILED(decoder.p->GetFrame(0, &frame.p)) || frame.p == nullptr) return false;
    UINT width = 0, height = 0;
    WICPixelFormatGUID pixelFormat{};
    if (FAILED(frame.p->GetSize(&width, &height)) ||
        FAILED(frame.p->GetPixelFormat(&pixelFormat))) {
        return false;
    }
    bool convert = true;
    // The default describes the converter's 32-bit BGRA output and must stay in step with the
    // target format given to it further down. A match in the table replaces it and skips the
    // conversion.
    InitColorFormatArgb8(&image->Format);
    for (const WicFormat& f : kWicFormats) {
        if (*f.guid == pixelFormat) {
            f.init(&image->Format);
            convert = false;
            break;
        }
    }
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    // A GIF's LZW codes take at least two bits each and give at most 4,096 pixels: a claim the
    // file's size cannot hold is refused before the picture is allocated.
    const bool gif = size >= 6 && std::memcmp(data, "GIF8", 4) == 0;
    // For a 100-byte file the limit is 100 * 8 / 2 * 4096 = 1,638,400 pixels, so a claimed 2000 by
    // 1000 picture is refused. The 64-bit arithmetic keeps the product from wrapping.
    if (gif && std::uint64_t(width) * height > std::uint64_t(size) * 8 / 2 * 4096) return false;
    // Rows are packed without padding, unlike the DIB paths above: 5 pixels at 24 bits take 15
    // bytes, not 16.
    const std::uint64_t pitch = std::uint64_t(width) * image->Format.BytesPerPixel;
    const std::uint64_t bytes = pitch * height;
    if (pitch > 0xFFFFFFFF || bytes > std::uint64_t(kMaxBaseImageBytes)) return false;
    image->Width = static_cast<int>(width);
    image->Height = static_cast<int>(height);
    image->Pitch = static_cast<int>(pitch);
    image->MipCount = 0;
    image->ImageCount = 0;
    image->Pixels = nullptr;
    if (headerOnly) return true;
    image->Pixels = AllocateTrackedMemory(std::size_t(bytes), __FILE__, __LINE__);
    if (image->Pixels == nullptr) return false;
    // Points at whichever object delivers the final pixels. It takes no reference of its own, as
    // the holders keep both alive.
    IWICBitmapSource* source = frame.p;
    if (convert) {
        BOOL can = FALSE;
        // The conversion is asked about before it is set up, because not every pixel format has a
        // route to BGRA. Pixels may already be allocated when this fails; ReadWicImage frees them.
        if (FAILED(ImagingFactory->CreateFormatConverter(&converter.p)) || converter.p == nullptr ||
            FAILED(converter.p->CanConvert(pixelFormat, GUID_WICPixelFormat32bppBGRA, &can)) ||
            !can ||
            FAILED(converter.p->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA,
                                           WICBitmapDitherTypeErrorDiffusion, nullptr, 0.0,
                                           WICBitmapPaletteTypeMedianCut))) {
            return false;
        }
        source = converter.p;
    }
    const WICRect whole{0, 0, image->Width, image->Height};
    return SUCCEEDED(source->CopyPixels(&whole, static_cast<UINT>(pitch), static_cast<UINT>(bytes),
                                        static_cast<BYTE*>(image->Pixels)));
}

}  // namespace

// Creates the factory that later reads use. It returns 0 even when the component is absent, so a
// missing component does not stop the start; reads are then refused one by one.
int StartWicImageReader() {
    EnsureSystemApiTable();
    void* factory = nullptr;
    if (WinCoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IWICImagingFactory, &factory, 0) < 0) {
        factory = nullptr;
    }
    // The old factory goes even if the new one could not be made, so a failed second start leaves
    // the reader without a factory.
    if (ImagingFactory) ImagingFactory->Release();  // a second start replaces the first
    ImagingFactory = static_cast<IWICImagingFactory*>(factory);
    BaseImageLoadSettings.PlatformReadersLast = 1;
    return 0;
}

// Clearing the pointer makes a repeated call harmless and turns later reads into refusals instead
// of calls on a released object.
int EndWicImageReader() {
    if (ImagingFactory) ImagingFactory->Release();
    ImagingFactory = nullptr;
    return 0;
}

// Works only on a file image held in a memory stream, which every load path provides; without a
// factory every image is refused.
int ReadWicImage(ImageReaderAccess* access, BASEIMAGE* image, int headerOnly) {
    // Stream has no type of its own, so the kind of access is recognised by its Read function.
    // Only a match makes the cast below valid.
    if (ImagingFactory == nullptr || access == nullptr || access->Ops == nullptr ||
        access->Ops->Read != GetMemoryStreamAccess()->Read) {
        return -1;
    }
    const auto* memory = static_cast<const MemoryStream*>(access->Stream);
    // The decoder gets the whole block from its first byte, whatever the stream's current read
    // position.
    if (DecodeWicFrame(memory->data, memory->size, image, headerOnly != 0)) return 0;
    // Decoding can fail before it sets Pixels, so the image must arrive with that field null;
    // otherwise a foreign pointer would be freed here. It is set to null afterwards so that the
    // caller does not free it again.
    FreeTrackedMemory(image->Pixels);
    image->Pixels = nullptr;
    return -1;
}

}  // namespace ZiDaz
