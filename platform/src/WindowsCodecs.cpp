// windowscodecs: the imaging factory for the formats the library's own readers leave to the
// platform. GIF (the first frame, through giflib) and ICO (the first image of the directory, PNG
// or DIB, read here) decode at once into 32bppBGRA, so a frame never needs a format converter; any
// other container is "no decoder found". Transparent pixels come out as 0 (transparent black).
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ComObject.h"
#include "platform/Modules.h"
#include "platform/Wic.h"

namespace platform::wic {

namespace {

// A file image larger than this is not read into memory, and a picture with more pixels than
// this is refused before anything is allocated for it (a few bytes of GIF can claim 65535 x 65535).
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;
// 2^26 is 67,108,864 pixels, which is 8192 x 8192, so the largest picture takes 256 MiB at four
// bytes a pixel.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;

// The interfaces of the stream, the decoder and its frame.
constexpr IID IID_IWICStream = {
    0x135FF860, 0x22B7, 0x4DDF, {0xB0, 0xF6, 0x21, 0x8F, 0x4F, 0x29, 0x9A, 0x43}};
constexpr IID IID_IStream = {
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IWICBitmapDecoder = {
    0x9EDDE9E7, 0x8DEE, 0x47EA, {0x99, 0xDF, 0xE6, 0xFA, 0xF2, 0xED, 0x44, 0xBF}};
constexpr IID IID_IWICBitmapFrameDecode = {
    0x3B16811B, 0x6A43, 0x4EC9, {0xA8, 0x13, 0x3D, 0x93, 0x0C, 0x13, 0xB9, 0x40}};

// A decoder fills this once; afterwards the decoder object and its frames share it as const, so
// pixels can be read without copying or locking.
struct Picture {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> bgra;  // width x 4 bytes a row, top row first

    // Both factors come from fields of at most 32 bits, so the 64-bit product cannot wrap before
    // it is compared. The zero fill matters: the GIF reader skips transparent pixels and relies on
    // them being 0 already. After a false return the picture must be dropped, since width and
    // height may be set without pixels behind them.
    bool Allocate(std::uint64_t w, std::uint64_t h) {
        if (w == 0 || h == 0 || w * h > kMaxPixels) return false;
        width = static_cast<UINT>(w);
        height = static_cast<UINT>(h);
        try {
            bgra.assign(std::size_t(w * h * 4), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // The row number is not checked; callers stay below height. Widening y first keeps the
    // multiplication out of 32 bits.
    BYTE* Row(UINT y) { return bgra.data() + std::size_t(y) * width * 4; }
};

// Reads byte by byte, so p needs no alignment and the host's byte order does not matter. The
// caller must have checked that the bytes exist.
std::uint16_t Le16(const BYTE* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
std::uint32_t Le32(const BYTE* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// --- GIF -----------------------------------------------------------------------------------------

struct GifSource {
    const BYTE* data;
    std::size_t size;
    // Stays at or below size, because ReadGifBytes advances it by no more than what is left; the
    // subtractions from size rely on that.
    std::size_t position;
};

// giflib calls this for its input. Near the end it hands over what is left and returns the shorter
// count, which giflib treats as a read error, so a truncated file fails in the decoding call that
// needed the bytes.
int ReadGifBytes(GifFileType* gif, GifByteType* out, int count) {
    auto* s = static_cast<GifSource*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(count < 0 ? 0 : count, s->size - s->position);
    std::memcpy(out, s->data + s->position, n);
    s->position += n;
    return static_cast<int>(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Whether `bytes` of LZW data can hold a picture of width x height: a code takes at least two
// bits (the smallest code size plus one) and gives at most 4,096 pixels (the longest string the
// 12-bit table holds), so a few bytes that claim 8192 x 8192 are refused before the picture is
// allocated; a complete file of any real picture holds far more.
bool GifClaimHeldByData(std::uint64_t width, std::uint64_t height, std::uint64_t bytes) {
    // Each byte gives at most four 2-bit codes. For 8192 x 8192 the test passes from 4,096 bytes
    // up: 4,096 x 4 x 4,096 is 67,108,864.
    return width * height <= bytes * 8 / 2 * 4096;
}

// The first image of the file, with the transparent index of the graphic control block before it.
bool DecodeGif(const BYTE* data, std::size_t size, Picture* out) {
    // Declared before the giflib handle, so it is destroyed after it; the handle keeps a pointer
    // to it as UserData.
    GifSource source{data, size, 0};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, &ReadGifBytes, &error));
    if (!gif) return false;
    // This value is -1, which equals no colour index, so without a control block no pixel is
    // skipped.
    int transparent = NO_TRANSPARENT_COLOR;
    // Walks the records in file order. Extensions lead to another round, and the first image ends
    // the loop, so later frames are not read.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return false;
        if (type == TERMINATE_RECORD_TYPE) return false;  // no image at all
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return false;
            // giflib puts the length of a sub-block in its first byte and the data after it. A
            // graphic control block has four data bytes, so shorter ones are passed over.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                    // A later control block replaces the value of an earlier one. giflib reports
                    // NO_TRANSPARENT_COLOR when the block's transparency flag is clear.
                    transparent = control.TransparentColor;
                }
            }
            // The remaining sub-blocks have to be consumed up to the terminator, which giflib
            // reports as a null block; otherwise the next record type would be read from the
            // middle of the extension.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return false;
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return false;
        if (DGifGetImageDesc(gif.get()) != GIF_OK) return false;
        const GifImageDesc& desc = gif->Image;
        // An image's own colour table takes precedence over the file's global one. With neither,
        // the indices have no meaning and the image is refused.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (map == nullptr || desc.Width <= 0 || desc.Height <= 0) return false;
        // The descriptor has been read by now, so the bytes left in the source are an upper bound
        // for the image's LZW data. This has to stand before Allocate to be of use.
        if (!GifClaimHeldByData(std::uint64_t(desc.Width), std::uint64_t(desc.Height),
                                source.size - source.position)) {
            return false;
        }
        // The picture has the size of the image itself, not of the logical screen, and the image's
        // offset within that screen is not applied.
        if (!out->Allocate(std::uint64_t(desc.Width), std::uint64_t(desc.Height))) return false;
        std::vector<GifPixelType> line(std::size_t(desc.Width));
        // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th
        // from 2, every 2nd from 1.
        static constexpr int kStart[4] = {0, 4, 2, 1};
        // For a height of 10 the passes give rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
        // and 9: each row exactly once.
        static constexpr int kStep[4] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = desc.Interlace ? kStart[pass] : 0;
            const int step = desc.Interlace ? kStep[pass] : 1;
            for (int y = start; y < desc.Height; y += step) {
                // giflib decodes lines strictly in file order. The loops therefore decide only
                // where a line is stored, and no call may be left out or reordered.
                if (DGifGetLine(gif.get(), line.data(), desc.Width) != GIF_OK) return false;
                BYTE* row = out->Row(static_cast<UINT>(y));
                for (int x = 0; x < desc.Width; ++x, row += 4) {
                    const int index = line[std::size_t(x)];
                    // An index past the colour table, like the transparent one, stays 0.
                    if (index == transparent || index >= map->ColorCount) continue;
                    const GifColorType& c = map->Colors[index];
                    // The colour table is in red, green, blue order, while the picture stores blue
                    // first.
                    row[0] = c.Blue;
                    row[1] = c.Green;
                    row[2] = c.Red;
                    row[3] = 0xFF;
                }
            }
        }
        return true;
    }
}

// --- ICO and CUR ---------------------------------------------------------------------------------

bool DecodePng(const BYTE* data, std::size_t size, Picture* out) {
    // Uses libpng's simplified interface: the first call parses the header and gives the size, the
    // second writes the pixels. Storage can so be checked and allocated between the two.
    png_image image;
    std::memset(&image, 0, sizeof(image));
    // libpng rejects the structure unless this is set, and the other fields must be zero
    // beforehand.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    // Has to follow the first call, which stores the file's own format here. Setting it makes
    // libpng convert grey, palette and 16-bit images to four bytes a pixel.
    image.format = PNG_FORMAT_BGRA;
    if (!out->Allocate(image.width, image.height)) {
        // The first call left libpng's read state attached to the image; as the second call will
        // not run, it must be released here.
        png_image_free(&image);
        return false;
    }
    // A row stride of 0 means tightly packed rows, top row first, which is the layout of Picture.
    // No background colour is needed because the format keeps alpha.
    if (!png_image_finish_read(&image, nullptr, out->bgra.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

// A DIB as icons keep it: a BITMAPINFOHEADER whose height counts the colour rows and the AND
// mask rows, a colour table for up to 8 bits, the colour rows bottom-up, then the 1-bit mask
// (1 = transparent). 32-bit colour carries its own alpha; when every alpha byte is 0 the icon was
// made for the mask, which then decides.
bool DecodeIconDib(const BYTE* data, std::size_t size, Picture* out) {
    // The fixed header fields read below end at byte 36, within these 40 bytes.
    if (size < 40) return false;
    const std::uint32_t headerSize = Le32(data);
    const std::int32_t width = static_cast<std::int32_t>(Le32(data + 4));
    // A 32 x 32 icon says 64 here. A negative height, which marks a top-down DIB, is refused below
    // together with 0 and 1.
    const std::int32_t doubleHeight = static_cast<std::int32_t>(Le32(data + 8));
    const unsigned bits = Le16(data + 14);
    const std::uint32_t compression = Le32(data + 16);
    std::uint32_t colours = Le32(data + 32);
    if (headerSize < 40 || headerSize > size || width <= 0 || doubleHeight < 2) return false;
    if (compression != 0) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
    const std::uint64_t w = std::uint64_t(width);
    const std::uint64_t h = std::uint64_t(doubleHeight / 2);
    if (bits <= 8) {
        // Zero stands for a full table, so 4 bits give 16 entries. A count beyond what the bits
        // can address is cut to the same number.
        if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    } else {
        colours = 0;
    }
    // The table begins after the header's stated size rather than after 40 bytes, so longer
    // headers are stepped over.
    const std::uint64_t paletteAt = headerSize;
    const std::uint64_t colourAt = paletteAt + std::uint64_t(colours) * 4;
    // Rows are padded to four bytes. At 17 pixels and 24 bits, 408 bits round up to 13 words, or
    // 52 bytes; the mask row of the same picture takes 4 bytes.
    const std::uint64_t colourStride = (w * bits + 31) / 32 * 4;
    const std::uint64_t maskStride = (w + 31) / 32 * 4;
    const std::uint64_t maskAt = colourAt + colourStride * h;
    // Sizes and offsets are computed in 64 bits, so large header values fail these comparisons
    // instead of wrapping. Passing means that the colour table and all colour rows lie inside the
    // data.
    if (w * h > kMaxPixels || maskAt > size) return false;
    // Some writers leave out the mask of a 32-bit icon; without it every pixel counts as shown.
    const bool hasMask = maskAt + maskStride * h <= size;
    // Below 32 bits the mask is the sole source of transparency, so a file cut off within it is
    // refused.
    if (!hasMask && bits != 32) return false;
    if (!out->Allocate(w, h)) return false;
    bool anyAlpha = false;
    for (std::uint64_t y = 0; y < h; ++y) {
        // Stored rows run bottom-up: with 32 rows, output row 0 comes from stored row 31.
        const BYTE* src = data + colourAt + (h - 1 - y) * colourStride;
        BYTE* dst = out->Row(static_cast<UINT>(y));
        for (std::uint64_t x = 0; x < w; ++x, dst += 4) {
            if (bits == 32) {
                // The stored order is already blue, green, red, alpha. The alpha bytes are watched
                // across the whole picture, and the pass below depends on the result.
                std::memcpy(dst, src + x * 4, 4);
                anyAlpha = anyAlpha || dst[3] != 0;
            } else if (bits == 24) {
                std::memcpy(dst, src + x * 3, 3);
                dst[3] = 0xFF;
            } else {
                const std::uint64_t bit = x * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, pixel 4 starts at bit 16
                // and is shifted by 4, the upper half of byte 2; pixel 5 starts at bit 20 with
                // shift 0, the lower half.
                const unsigned shift = 8 - bits - unsigned(bit % 8);
                std::uint32_t index = (src[bit / 8] >> shift) & ((1u << bits) - 1);
                // A shortened table can have fewer entries than the bits can express; falling back
                // to entry 0 keeps the read within it.
                if (index >= colours) index = 0;
                // Table entries are four bytes, blue first; the fourth is not alpha and is left
                // behind.
                std::memcpy(dst, data + paletteAt + index * 4, 3);
                dst[3] = 0xFF;
            }
        }
    }
    // Known only once all pixels have been read, which is why the mask is applied in a second
    // pass. A 32-bit icon with any non-zero alpha ignores its mask.
    const bool maskDecides = bits != 32 || !anyAlpha;
    for (std::uint64_t y = 0; y < h; ++y) {
        BYTE* dst = out->Row(static_cast<UINT>(y));
        const BYTE* mask = hasMask ? data + maskAt + (h - 1 - y) * maskStride : nullptr;
        for (std::uint64_t x = 0; x < w; ++x, dst += 4) {
            // Mask bits also run from the highest down, so pixel 0 is bit 7 of the first byte.
            // With no mask the pixel becomes opaque.
            if (maskDecides) dst[3] = mask && (mask[x / 8] >> (7 - x % 8) & 1) ? 0 : 0xFF;
            // Colour left under a fully transparent pixel is cleared, so such pixels are uniformly
            // 0 whichever source made them transparent.
            if (dst[3] == 0) std::memset(dst, 0, 4);
        }
    }
    return true;
}

// Frame 0 of an icon: the directory's first entry, whatever the sizes of the others, as the
// system's icon decoder numbers its frames. Only icons (type 1): the system has no decoder for
// cursors (type 2), whose directory looks the same.
bool DecodeIco(const BYTE* data, std::size_t size, Picture* out) {
    if (size < 6 || Le16(data) != 0) return false;
    const unsigned kind = Le16(data + 2);
    const unsigned count = Le16(data + 4);
    // The six header bytes are followed by 16 bytes an entry, and the whole directory must fit:
    // three entries need 54 bytes, even though just the first is used.
    if (kind != 1 || count == 0 || 6 + std::size_t(count) * 16 > size) return false;
    const BYTE* e = data + 6;
    // Length and offset of the image data. The size stated in the entry is not consulted; the
    // picture takes its size from the image itself.
    const std::uint64_t bytes = Le32(e + 8);
    const std::uint64_t offset = Le32(e + 12);
    // Both values are 32-bit numbers held in 64 bits, so their sum cannot wrap past the
    // comparison.
    if (bytes == 0 || offset + bytes > size) return false;
    static constexpr BYTE kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The directory does not say how an image is stored, so the PNG signature decides; anything
    // else is treated as a DIB.
    if (bytes >= 8 && std::memcmp(data + offset, kPngSignature, 8) == 0) {
        return DecodePng(data + offset, std::size_t(bytes), out);
    }
    return DecodeIconDib(data + offset, std::size_t(bytes), out);
}

bool IsGif(const BYTE* data, std::size_t size) {
    return size >= 6 &&
           (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0);
}
// This signature is weak, mostly zero bytes, so a non-zero image count is required as well. It
// cannot overlap with a GIF, which starts with a letter.
bool IsIco(const BYTE* data, std::size_t size) {
    return size >= 6 && Le16(data) == 0 && Le16(data + 2) == 1 && Le16(data + 4) != 0;
}

// --- The COM objects -----------------------------------------------------------------------------

class MemoryWicStream final : public ComObject<IWICStream> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        // QueryFor is given just the IWICStream identifier, so the base stream interface is
        // answered here, with its own AddRef.
        if (object != nullptr && (iid == IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        return QueryFor(iid, IID_IWICStream, object);
    }
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        if (buffer == nullptr && size != 0) return E_POINTER;
        // A seek may have gone past the end; the inner minimum then makes the remainder 0 instead
        // of wrapping. With 10 bytes and position 8, a request for 4 copies 2 and returns S_FALSE.
        const std::size_t n = std::min<std::size_t>(size, size_ - std::min(size_, position_));
        if (n) std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        if (read) *read = static_cast<ULONG>(n);
        return n == size ? S_OK : S_FALSE;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_ACCESSDENIED; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        std::int64_t base = 0;
        if (origin == STREAM_SEEK_CUR) {
            base = std::int64_t(position_);
        } else if (origin == STREAM_SEEK_END) {
            base = std::int64_t(size_);
        } else if (origin != STREAM_SEEK_SET) {
            return STG_E_INVALIDFUNCTION;
        }
        const std::int64_t target = base + move.QuadPart;
        // A target before the start is refused and the position stays as it was; one past the end
        // is accepted, and reads there give 0 bytes.
        if (target < 0) return STG_E_INVALIDFUNCTION;
        position_ = std::size_t(target);
        if (newPosition) newPosition->QuadPart = ULONGLONG(target);
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(void*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    HRESULT InitializeFromIStream(IStream*) override { return E_NOTIMPL; }
    HRESULT InitializeFromFilename(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT InitializeFromMemory(BYTE* buffer, DWORD size) override {
        // A null buffer of size 0 is accepted as an empty stream. Calling this again replaces the
        // buffer and rewinds.
        if (buffer == nullptr && size != 0) return E_INVALIDARG;
        data_ = buffer;
        size_ = size;
        position_ = 0;
        return S_OK;
    }
    HRESULT InitializeFromIStreamRegion(IStream*, ULARGE_INTEGER, ULARGE_INTEGER) override {
        return E_NOTIMPL;
    }

  private:
    const BYTE* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
};

// Holds its own share of the picture, so a frame stays valid after the decoder and the source
// stream are released.
class Frame final : public ComObject<IWICBitmapFrameDecode> {
  public:
    explicit Frame(std::shared_ptr<const Picture> picture) : picture_(std::move(picture)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor(iid, IID_IWICBitmapFrameDecode, object);
    }
    HRESULT GetSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) return E_INVALIDARG;
        *width = picture_->width;
        *height = picture_->height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) return E_INVALIDARG;
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT GetResolution(double* dpiX, double* dpiY) override {
        if (dpiX == nullptr || dpiY == nullptr) return E_INVALIDARG;
        *dpiX = *dpiY = 96.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        const Picture& p = *picture_;
        WICRect r{0, 0, INT(p.width), INT(p.height)};
        if (rect != nullptr) r = *rect;
        if (buffer == nullptr) return E_INVALIDARG;
        // The sums are made in 64 bits: an X and a Width near the INT limit would overflow in 32.
        if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
            std::int64_t(r.X) + r.Width > std::int64_t(p.width) ||
            std::int64_t(r.Y) + r.Height > std::int64_t(p.height)) {
            return E_INVALIDARG;
        }
        // Must precede the size test below, which subtracts 1 from the height.
        if (r.Width == 0 || r.Height == 0) return S_OK;
        const std::uint64_t rowBytes = std::uint64_t(r.Width) * 4;
        // The last row needs no padding behind it. A 10 x 3 rectangle with stride 48 needs 48 x 2
        // + 40 = 136 bytes, not 144.
        if (stride < rowBytes || std::uint64_t(stride) * (r.Height - 1) + rowBytes > bufferSize) {
            return E_INVALIDARG;
        }
        for (INT y = 0; y < r.Height; ++y) {
            const BYTE* src = p.bgra.data() + (std::size_t(r.Y + y) * p.width + r.X) * 4;
            std::memcpy(buffer + std::size_t(y) * stride, src, std::size_t(rowBytes));
        }
        return S_OK;
    }
    HRESULT GetMetadataQueryReader(void**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT GetColorContexts(UINT, void**, UINT*) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }

  private:
    std::shared_ptr<const Picture> picture_;
};

// Constructed with a finished picture, so Initialize has no work to do and GetFrame cannot fail on
// bad image data.
class Decoder final : public ComObject<IWICBitmapDecoder> {
  public:
    explicit Decoder(std::shared_ptr<const Picture> picture) : picture_(std::move(picture)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor(iid, IID_IWICBitmapDecoder, object);
    }
    HRESULT QueryCapability(IStream*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Initialize(IStream*, WICDecodeOptions) override { return E_NOTIMPL; }
    HRESULT GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetDecoderInfo(IWICBitmapDecoderInfo**) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT GetMetadataQueryReader(void**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT GetPreview(IWICBitmapSource**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT GetColorContexts(UINT, void**, UINT*) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
    HRESULT GetFrameCount(UINT* count) override {
        if (count == nullptr) return E_INVALIDARG;
        *count = 1;
        return S_OK;
    }
    HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
        if (frame == nullptr) return E_INVALIDARG;
        *frame = nullptr;
        if (index != 0) return E_INVALIDARG;
        *frame = new Frame(picture_);
        return S_OK;
    }

  private:
    std::shared_ptr<const Picture> picture_;
};

// The whole stream, read from its start.
bool ReadWholeStream(IStream* stream, std::vector<BYTE>* out) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER end;
    // Seeking to the end yields the length. The limit of 2^30 also lets the length fit the ULONG
    // that Read takes.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_END, &end)) || end.QuadPart > kMaxFileBytes) {
        return false;
    }
    // Rewinds, so the position at which the caller left the stream has no influence on what is
    // decoded.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr))) return false;
    try {
        out->resize(std::size_t(end.QuadPart));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ULONG read = 0;
    if (FAILED(stream->Read(out->data(), ULONG(out->size()), &read))) return false;
    // A short read returns S_FALSE, which FAILED does not catch. Cutting the vector to the count
    // keeps the zero filler of resize from being decoded as file content.
    out->resize(read);
    return true;
}

class ImagingFactory final : public ComObject<IWICImagingFactory> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return QueryFor(iid, IID_IWICImagingFactory, object);
    }
    HRESULT CreateDecoderFromFilename(LPCWSTR, const GUID*, DWORD, WICDecodeOptions,
                                      IWICBitmapDecoder**) override {
        return E_NOTIMPL;
    }
    // Reads and decodes everything before returning, so the stream is not needed afterwards and
    // damaged data is reported here rather than by GetFrame. The vendor and the options have no
    // effect.
    HRESULT CreateDecoderFromStream(IStream* stream, const GUID*, WICDecodeOptions,
                                    IWICBitmapDecoder** decoder) override {
        if (decoder == nullptr) return E_INVALIDARG;
        *decoder = nullptr;
        if (stream == nullptr) return E_INVALIDARG;
        std::vector<BYTE> file;
        if (!ReadWholeStream(stream, &file)) return E_OUTOFMEMORY;
        const bool gif = IsGif(file.data(), file.size());
        // An unknown signature and a recognised file that fails to decode give different codes, so
        // a caller can tell an unsupported format from a broken picture.
        if (!gif && !IsIco(file.data(), file.size())) return WINCODEC_ERR_COMPONENTNOTFOUND;
        auto picture = std::make_shared<Picture>();
        const bool decoded = gif ? DecodeGif(file.data(), file.size(), picture.get())
                                 : DecodeIco(file.data(), file.size(), picture.get());
        if (!decoded) return WINCODEC_ERR_BADIMAGE;
        *decoder = new Decoder(std::move(picture));
        return S_OK;
    }
    HRESULT CreateDecoderFromFileHandle(ULONG_PTR, const GUID*, WICDecodeOptions,
                                        IWICBitmapDecoder**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateComponentInfo(REFCLSID, IWICComponentInfo**) override { return E_NOTIMPL; }
    HRESULT CreateDecoder(REFGUID, const GUID*, IWICBitmapDecoder**) override { return E_NOTIMPL; }
    HRESULT CreateEncoder(REFGUID, const GUID*, void**) override { return E_NOTIMPL; }
    HRESULT CreatePalette(IWICPalette**) override { return E_NOTIMPL; }
    // Every frame here is already 32bppBGRA: there is nothing to convert.
    HRESULT CreateFormatConverter(IWICFormatConverter** converter) override {
        if (converter) *converter = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapScaler(void**) override { return E_NOTIMPL; }
    HRESULT CreateBitmapClipper(void**) override { return E_NOTIMPL; }
    HRESULT CreateBitmapFlipRotator(void**) override { return E_NOTIMPL; }
    HRESULT CreateStream(IWICStream** stream) override {
        if (stream == nullptr) return E_INVALIDARG;
        *stream = new MemoryWicStream();
        return S_OK;
    }
};

HRESULT CreateFactory(REFIID iid, void** object) {
    auto* factory = new ImagingFactory();
    const HRESULT hr = factory->QueryInterface(iid, object);
    // Drops the reference from construction. On success the caller's reference from QueryInterface
    // keeps the factory alive; on failure this call destroys it.
    factory->Release();
    return hr;
}

const ComClassExport kFactoryClass("windowscodecs.dll", CLSID_WICImagingFactory, &CreateFactory);
const ModuleExports kModule("windowscodecs.dll", {});

}  // namespace

}  // namespace platform::wic
