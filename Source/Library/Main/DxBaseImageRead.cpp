// Image readers and writers of the base-image module: the reader driver with its load
// parameters, the BMP, TGA, DDS, "BGRA" and "DBIM" readers, and the BMP and DDS writers. Every
// reader works on a file image in memory and checks each size against what the data holds before
// it allocates, so that damaged files are refused and never read or write out of bounds.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "Main/DxBaseImage.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxFileWin.h"

namespace ZiDaz {

// Defaults for loads. InitImageLoadParams copies four of the values into a parameter block, so a
// later change does not reach blocks already set up. PlatformReadersLast is different:
// RunImageReaders reads it here at the time of the load.
ImageLoadSettings BaseImageLoadSettings = {0, 0, 0, 0, 0};

namespace {

// The readers make no buffer larger than the base images' own limit, so pitches and sizes fit
// in 32 bits.
constexpr std::uint64_t kMaxImageBytes = kMaxBaseImageBytes;

// The size arrives as 64 bits so that products such as pitch * height are compared with the limit
// before they are narrowed to size_t. Too large a request gives null, the same answer as a lack of
// memory, and callers handle both alike.
void* Allocate(std::uint64_t size) {
    if (size > kMaxImageBytes) return nullptr;
    return AllocateTrackedMemory(static_cast<std::size_t>(size), "DxBaseImage", __LINE__);
}

// Reading through a reader access.
struct In {
    // Borrowed from the caller. An In is a thin view made on the stack at the start of a reader,
    // and it closes nothing.
    ImageReaderAccess* a;
    // Origin counts as in fseek: 0 is from the start and 2 from the end, as Size uses them. The
    // stream function answers 0 for success, which is turned into true here.
    bool Seek(std::int64_t offset, int origin = 0) const {
        return a->Ops->Seek(a->Stream, offset, origin) == 0;
    }
    std::int64_t Tell() const { return a->Ops->Tell(a->Stream); }
    // The block is asked for as one element of size bytes, so the answer is 1 only when everything
    // arrived and a short read is a failure. Zero bytes must return early, because a read of
    // nothing could not be told from a failed one by its count.
    bool Read(void* buffer, std::uint64_t size) const {
        if (size == 0) return true;
        return a->Ops->Read(buffer, static_cast<std::size_t>(size), 1, a->Stream) == 1;
    }
    // Measuring also rewinds: the stream stands at 0 afterwards whatever its position was. The
    // readers call this first and then read their header from the start, so it must not be called
    // in the middle of reading. A negative position counts as size 0.
    std::int64_t Size() const {
        Seek(0, 2);
        std::int64_t size = Tell();
        Seek(0, 0);
        return size < 0 ? 0 : size;
    }
    // The next size bytes: in place when the stream is a memory stream (every load reads one),
    // else read into a new buffer handed out through owned. Null when the data is not there.
    const std::uint8_t* Block(std::uint64_t size, std::uint8_t** owned) const {
        *owned = nullptr;
        // The stream kind is recognised by comparing its read function with that of the memory
        // stream access; only then may Stream be cast to MemoryStream.
        if (a->Ops->Read == GetMemoryStreamAccess()->Read) {
            auto* m = static_cast<MemoryStream*>(a->Stream);
            // The size is compared with the bytes left instead of adding it to the position, since
            // that sum could wrap. On success the position moves on exactly as a read would move
            // it, so Tell stays right.
            if (size > std::uint64_t(m->size - m->position)) return nullptr;
            const auto* p = static_cast<const std::uint8_t*>(m->data) + m->position;
            m->position += static_cast<std::uint32_t>(size);
            return p;
        }
        *owned = static_cast<std::uint8_t*>(Allocate(std::max<std::uint64_t>(size, 1)));
        // On any failure the buffer is released and owned reset, so a caller has something to free
        // only when it also got a pointer. At least one byte is requested above, which keeps an
        // empty block distinct from the null that means failure.
        if (*owned == nullptr || !Read(*owned, size)) {
            FreeTrackedMemory(*owned);
            *owned = nullptr;
        }
        return *owned;
    }
    // Copies the next size bytes into a buffer.
    bool Copy(void* out, std::uint64_t size) const {
        // Goes through Block to share its bounds check. For a memory stream this is one copy out
        // of the stream's bytes; for other streams the data passes through a temporary buffer that
        // is freed before returning.
        std::uint8_t* owned;
        const std::uint8_t* p = Block(size, &owned);
        if (p == nullptr) return false;
        if (owned == nullptr)
            std::memcpy(out, p, size);
        else
            std::memcpy(out, owned, size);
        FreeTrackedMemory(owned);
        return true;
    }
};

// Little-endian, put together byte by byte, so it works at any alignment and on any host: the
// bytes 36 04 00 00 give 0x436, or 1078.
std::uint32_t U32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
// The same four bytes as a signed number: FF FF FF FF gives -1. BMP heights need this, since their
// sign carries the row order.
std::int32_t I32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(U32(p));
}
std::uint16_t U16(const std::uint8_t* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}
// The inverse of U32: the lowest byte goes first, so 54 is stored as 36 00 00 00. Put16 does the
// same and drops everything above 16 bits.
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Copies rows in reverse order into a new buffer; null when out of memory.
void* FlipRows(const std::uint8_t* source, std::uint64_t pitch, std::int64_t height) {
    // The source must hold pitch * height bytes, which callers check beforehand. Whole rows are
    // copied, padding included, so the pitch stays the same. With 3 rows, row 0 comes from row 2,
    // row 1 from itself and row 2 from row 0.
    auto* out = static_cast<std::uint8_t*>(Allocate(pitch * height));
    if (out == nullptr) return nullptr;
    for (std::int64_t y = 0; y < height; ++y) {
        std::memcpy(out + y * pitch, source + (height - 1 - y) * pitch, pitch);
    }
    return out;
}

}  // namespace

int InitColorFormatGray8(COLORFORMAT* f) {
    // No channels and 8 bits in one byte is how a palette format is told from the others;
    // WriteBaseImageBmpFile makes the same test. The masks and positions below describe a 24-bit
    // colour, not the stored byte. Fields that are not named here keep what the caller had in
    // them.
    f->FormatKind = 0;
    f->ChannelCount = 0;
    f->BitsPerChannel = 0;
    f->FloatFlag = 0;
    f->BytesPerPixel = 1;
    f->BitsPerPixel = 8;
    f->RedWidth = f->GreenWidth = f->BlueWidth = 8;
    f->AlphaWidth = 0;
    f->RedPosition = 16;
    f->GreenPosition = 8;
    f->BluePosition = 0;
    f->AlphaPosition = 0;
    f->RedMask = 0xFF0000;
    f->GreenMask = 0xFF00;
    f->BlueMask = 0xFF;
    f->AlphaMask = 0;
    f->UnusedMask = 0xFF000000u;
    f->HighestPaletteIndex = 255;
    for (int i = 0; i < 256; ++i) {
        // The palette is the identity, so a pixel byte is its own brightness: index 128 gives 128,
        // 128, 128.
        f->Palette[i][0] = f->Palette[i][1] = f->Palette[i][2] = static_cast<std::uint8_t>(i);
        f->Palette[i][3] = 0;
    }
    return 0;
}

// --- BMP ----------------------------------------------------------------------------------

int ReadBmpImage(ImageReaderAccess* access, BASEIMAGE* image, int headerOnly) {
    // Works in four steps: bring the header into one 40-byte layout, collect palette or masks in
    // kept, choose a Kind with its colour format, then decode by that Kind. The image's size and
    // format are filled in before any pixel is decoded, so they remain set when the decoding
    // fails.
    In in{access};
    const std::int64_t size = in.Size();
    // The info buffer is 4 bytes longer than the 40-byte header. Those bytes are the red mask when
    // masks follow the header, or the first palette entry, which is read again later by seeking
    // back to the table.
    std::uint8_t file[14], info[44] = {};
    if (!in.Read(file, 14) || file[0] != 'B' || file[1] != 'M') return -1;
    if (!in.Read(info, 4)) return -1;
    // Older paint programs write the OS/2 core header of 12 bytes: 16-bit unsigned sizes, rows
    // bottom first, no compression, 3-byte palette entries. It is read into the 40-byte layout
    // the rest of the reader and the system conversion work with.
    const bool core = U32(info) == 12;
    if (core) {
        std::uint8_t c[8];
        if (!in.Read(c, 8)) return -1;
        // The sizes are taken as unsigned, so a height of 0xFFFF is 65535 rows and never a
        // negative, top-first one. Fields with no counterpart in the short header, compression and
        // colours used among them, stay zero from the initialisation.
        Put32(info + 4, U16(c));
        Put32(info + 8, U16(c + 2));
        Put16(info + 12, 1);
        Put16(info + 14, U16(c + 6));
    } else if (!in.Read(info + 4, 40)) {
        return -1;
    }
    const std::uint32_t headerSize = U32(info);
    const std::int32_t width = I32(info + 4), signedHeight = I32(info + 8);
    const int bitCount = U16(info + 14);
    const std::uint32_t compression = U32(info + 16);
    const std::uint32_t colorsUsed = U32(info + 32);
    // Sizes must be positive and bounded.
    if ((!core && headerSize < 40) || width <= 0 || signedHeight == 0 || signedHeight == INT32_MIN)
        return -1;
    if (bitCount == 0 || bitCount > 32) return -1;
    // Widened to 64 bits before it is negated. The sign only gives the row order: -480 means 480
    // rows stored top first, 480 the same rows stored bottom first.
    const std::int64_t height = signedHeight < 0 ? -std::int64_t(signedHeight) : signedHeight;
    const bool bottomUp = signedHeight > 0;
    // Bits are rounded up to whole bytes and then to a multiple of 4, as BMP rows are stored. 5
    // pixels at 24 bits are 120 bits, 15 bytes, pitch 16; 10 pixels at 1 bit are 2 bytes, pitch 4.
    const std::uint64_t pitch = ((std::uint64_t(width) * bitCount + 7) / 8 + 3) & ~3ull;
    // The pixel count is bounded on its own because 1-bit and 4-bit pictures are unpacked to a
    // byte a pixel: a row of 1-bit pixels grows about eightfold, so a small pitch alone proves
    // nothing about the output.
    if (pitch * height > kMaxImageBytes || std::uint64_t(width) * height > kMaxImageBytes) {
        return -1;
    }

    // The header the system conversion draws with: 40 bytes, then the masks or the palette.
    std::uint8_t kept[1068] = {};
    std::memcpy(kept, info, 44);
    // The kept header is always the plain 40-byte form, whatever longer header the file had,
    // because palette or masks follow at offset 40. Colours used becomes 0, which stands for the
    // full table; kept has room for 256 entries and is zeroed where the file has fewer.
    Put32(kept, 40);
    Put32(kept + 32, 0);
    std::uint32_t masks[3] = {};
    if (bitCount <= 8) {
        // The palette lies behind the file's own header; a shorter table leaves the rest zero.
        std::uint32_t entries = 1u << bitCount;
        if (core) {
            // Entries of blue, green, red: as many as lie before the pixels, at most 2^bit count.
            const std::int64_t room = (std::int64_t(U32(file + 10)) - 26) / 3;
            // The room is what lies between the end of the headers at 26 and the pixel offset: an
            // offset of 74 leaves 48 bytes, so 16 entries even if 8-bit pixels would allow 256. An
            // offset below 26 gives a negative room of 1 entry or more and leaves the full count
            // in force.
            if (room >= 0 && room < entries) entries = static_cast<std::uint32_t>(room);
            std::uint8_t rgb[256 * 3];
            if (26 + std::int64_t(entries) * 3 > size) return -1;
            if (!in.Seek(26) || !in.Read(rgb, entries * 3)) return -1;
            // Three-byte entries are spread to four; the fourth byte of each stays zero from the
            // initialisation.
            for (std::uint32_t i = 0; i < entries; ++i)
                std::memcpy(kept + 40 + i * 4, rgb + i * 3, 3);
        } else {
            // A colour count of zero, or one above what the bit count can address, means the full
            // table, so entries never passes 256 and the read below stays inside kept.
            if (colorsUsed != 0 && colorsUsed < entries) entries = colorsUsed;
            if (14 + std::int64_t(headerSize) + entries * 4 > size) return -1;
            // The seek is needed: reading the header already took the first 4 bytes behind its
            // first 40, and a longer header moves the table. A 124-byte header puts it at offset
            // 138.
            if (!in.Seek(14 + std::int64_t(headerSize)) || !in.Read(kept + 40, entries * 4)) {
                return -1;
            }
        }
    } else if (compression == 3) {
        // The red mask came in with the header read, so the stream stands at 58 and the green and
        // blue masks follow directly. They are put back beside the red one in kept, where the
        // system conversion also looks for them.
        std::uint8_t m[8];
        if (!in.Read(m, 8)) return -1;
        std::memcpy(kept + 44, m, 8);
        masks[0] = U32(kept + 40);
        masks[1] = U32(kept + 44);
        masks[2] = U32(kept + 48);
    }
    // The pixel offset comes from the file header and need not follow the palette directly. Once
    // it is known not to pass the end, the subtraction below cannot go negative.
    const std::int64_t dataOffset = U32(file + 10);
    if (dataOffset > size || !in.Seek(dataOffset)) return -1;
    const std::uint64_t dataSize = static_cast<std::uint64_t>(size - dataOffset);

    // Plain and Bits8 rows are stored as they are, the Bits and Rle kinds become one palette index
    // a byte, and whatever matches none of the cases below stays System, to be turned into 24-bit
    // by ConvertDibToRgb24.
    enum class Kind { Rle8, Rle4, Bits1, Bits4, Bits8, Plain, System };
    Kind kind = Kind::System;
    COLORFORMAT& f = image->Format;
    std::memset(&f, 0, sizeof(f));
    if (compression == 1 && bitCount == 8) {
        kind = Kind::Rle8;
    } else if (compression == 2 && bitCount == 4) {
        kind = Kind::Rle4;
    } else if (compression == 0 && bitCount == 1) {
        kind = Kind::Bits1;
    } else if (compression == 0 && bitCount == 4) {
        kind = Kind::Bits4;
    } else if (compression == 0 && bitCount == 8) {
        kind = Kind::Bits8;
    } else if (compression == 0 && bitCount == 24) {
        kind = Kind::Plain;
        InitColorFormatRgb24(&f);
    } else if (compression == 0 && bitCount == 32) {
        // Uncompressed 32-bit pixels are taken with their fourth byte as alpha, whereas the same
        // layout given through explicit masks is set up further down as a format without alpha.
        kind = Kind::Plain;
        InitColorFormatArgb8(&f);
    } else if ((compression == 0 && bitCount == 16) ||
               (compression == 3 && bitCount == 16 && masks[0] == 0x7C00 && masks[1] == 0x3E0 &&
                masks[2] == 0x1F)) {
        kind = Kind::Plain;
        InitColorFormatXrgb8(&f);
        InitColorFormatX1R5G5B5(&f);
        // The three 5-bit masks add up to 0x7FFF, so bit 15 is the one bit left without a colour.
        // In the 5-6-5 case below the masks fill 0xFFFF and nothing is unused.
        f.UnusedPosition = 15;
        f.UnusedWidth = 1;
    } else if (compression == 3 && bitCount == 16 && masks[0] == 0xF800 && masks[1] == 0x7E0 &&
               masks[2] == 0x1F) {
        kind = Kind::Plain;
        InitColorFormatXrgb8(&f);
        InitColorFormatR5G6B5(&f);
        f.UnusedPosition = 0;
        f.UnusedWidth = 0;
    } else if (compression == 3 && bitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 &&
               masks[2] == 0xFF) {
        kind = Kind::Plain;
        InitColorFormatXrgb8(&f);
    } else if (compression == 3 && bitCount == 32 && masks[0] == 0xFF000000u &&
               masks[1] == 0xFF0000 && masks[2] == 0xFF00) {
        kind = Kind::Plain;
        // The colours lie one byte higher than usual and the lowest byte is left over, so the
        // format is built from its masks instead of a ready-made one.
        InitColorFormatFromMasks(&f, 32, 0xFF000000u, 0xFF0000, 0xFF00, 0, 0, 0, 0);
    }
    const bool palette = kind != Kind::Plain && kind != Kind::System;
    if (palette) {
        InitColorFormatPal8(&f);
        // All 256 entries are copied even for a short table; the ones the file lacks are black, so
        // an index beyond the table still finds a defined colour.
        for (int i = 0; i < 256; ++i) {
            f.Palette[i][0] = kept[40 + i * 4];
            f.Palette[i][1] = kept[41 + i * 4];
            f.Palette[i][2] = kept[42 + i * 4];
            f.Palette[i][3] = 0;
        }
        if (kind == Kind::Bits1 || kind == Kind::Bits4) f.HighestPaletteIndex = 15;
    } else if (kind == Kind::System) {
        InitColorFormatRgb24(&f);
    }
    std::uint64_t outPitch = pitch;
    if (kind == Kind::Rle4 || kind == Kind::Bits1 || kind == Kind::Bits4) {
        // These kinds are unpacked to a byte a pixel, so the row is the width rounded up to 4: 10
        // pixels take 12 bytes. Rle8 needs no case of its own, as the pitch computed for 8 bits is
        // already this value.
        outPitch = (std::uint64_t(width) + 3) & ~3ull;
    } else if (kind == Kind::System) {
        outPitch = (std::uint64_t(width) * 3 + 3) & ~3ull;
    }
    image->Width = width;
    image->Height = static_cast<std::int32_t>(height);
    image->Pitch = static_cast<std::int32_t>(outPitch);
    image->MipCount = 0;
    image->ImageCount = 0;
    image->Pixels = nullptr;
    if (headerOnly) {
        // The converter decides the pitch of its own result, so a header-only call reports 0 for
        // it. A full load replaces the provisional value with converted.Pitch.
        if (kind == Kind::System) image->Pitch = 0;
        return 0;
    }
    // Checked again because the output can be larger than the stored rows that were checked
    // before: 4-bit pixels double in size.
    if (outPitch * height > kMaxImageBytes) return -1;
    const bool rle = kind == Kind::Rle8 || kind == Kind::Rle4;
    // Uncompressed data must hold every row the header describes; run-length data a picture of
    // at most 256 pixels a byte (a run of 255 pixels takes 2 bytes), or 1M pixels.
    if (!rle && kind != Kind::System && dataSize < pitch * height) return -1;
    if (rle && std::uint64_t(width) * height > std::max<std::uint64_t>(dataSize * 256, 1u << 20)) {
        return -1;
    }
    std::uint8_t* owned = nullptr;
    const std::uint8_t* data = in.Block(dataSize, &owned);
    if (data == nullptr) return -1;
    void* pixels = nullptr;
    switch (kind) {
        case Kind::Plain:
        case Kind::Bits8:
            if (bottomUp) {
                pixels = FlipRows(data, pitch, height);
            } else if (owned) {
                // Rows stored top first in a buffer of our own need no copy; the buffer itself
                // becomes the image, and the release after the switch leaves it alone for that
                // reason.
                pixels = owned;
            } else if ((pixels = Allocate(pitch * height)) != nullptr) {
                // Here data points into the memory stream, which belongs to the caller and is
                // closed after the read, so the image needs a buffer of its own.
                std::memcpy(pixels, data, pitch * height);
            }
            break;
        case Kind::Bits1:
        case Kind::Bits4: {
            auto* out = static_cast<std::uint8_t*>(Allocate(outPitch * height));
            if (out == nullptr) break;
            for (std::int64_t y = 0; y < height; ++y) {
                const std::uint8_t* s = data + (bottomUp ? height - 1 - y : y) * pitch;
                std::uint8_t* d = out + y * outPitch;
                for (std::int32_t x = 0; x < width; ++x) {
                    // The leftmost pixel is in the highest bits. At 1 bit, x = 10 is byte 1, bit
                    // 5; at 4 bits, an even x takes the high half of its byte and an odd x the low
                    // half.
                    d[x] = kind == Kind::Bits1 ? (s[x >> 3] >> (7 - (x & 7))) & 1
                                               : ((x & 1) ? s[x >> 1] & 0xF : s[x >> 1] >> 4);
                }
            }
            pixels = out;
            break;
        }
        case Kind::Rle8:
        case Kind::Rle4: {
            auto* out = static_cast<std::uint8_t*>(Allocate(outPitch * height));
            if (out == nullptr) break;
            // Run-length data may jump over pixels or end early. What it never writes must hold a
            // defined index, which is 0.
            std::memset(out, 0, outPitch * height);
            const bool four = kind == Kind::Rle4;
            std::int64_t x = 0, y = 0;
            // Writes one pixel if the position is inside the picture, and moves on in either case.
            // A run that passes the right edge is therefore cut off there and does not wrap into
            // the next row; x is set back by an end-of-line code.
            auto put = [&](int v) {
                if (x >= 0 && x < width && y >= 0 && y < height) {
                    out[(bottomUp ? height - 1 - y : y) * outPitch + x] =
                        static_cast<std::uint8_t>(v);
                }
                ++x;
            };
            std::uint64_t p = 0;
            // Codes come in pairs of bytes, so a single byte left at the end is not read. A first
            // byte above 0 is a run length; 0 makes the second byte a command or the length of a
            // literal stretch.
            while (p + 1 < dataSize && y < height) {
                const std::uint8_t n = data[p], v = data[p + 1];
                p += 2;
                if (n > 0 && !four) {
                    // A run inside the row is one fill.
                    if (y < height && x >= 0 && x + n <= width) {
                        // Equivalent to calling put n times, allowed only because the condition
                        // has shown the whole run to lie inside the row.
                        std::memset(out + (bottomUp ? height - 1 - y : y) * outPitch + x, v, n);
                        x += n;
                    } else {
                        for (int i = 0; i < n; ++i) put(v);
                    }
                } else if (n > 0) {
                    // A 4-bit run alternates between the two halves of its byte, high half first:
                    // 5 pixels of 0x3A are 3, A, 3, A, 3.
                    for (int i = 0; i < n; ++i) put((i & 1) ? v & 0xF : v >> 4);
                } else if (v == 0) {
                    x = 0;
                    ++y;
                } else if (v == 1) {
                    // Ends the whole picture by leaving the loop; rows not reached keep index 0.
                    break;
                } else if (v == 2) {
                    // A jump: the next two bytes move the position right and on by rows. Both are
                    // unsigned, so it never goes back, and the pixels passed over stay 0.
                    if (p + 1 >= dataSize) break;
                    x += data[p];
                    y += data[p + 1];
                    p += 2;
                } else {
                    // The literal pixels are padded to an even number of bytes. At 4 bits, 5
                    // pixels take 3 bytes and p advances by 4; at 8 bits, 3 pixels also take 3
                    // bytes and advance by 4.
                    const std::uint64_t bytes = four ? (v + 1u) / 2 : v;
                    if (!four && p + v <= dataSize && y < height && x >= 0 && x + v <= width) {
                        std::memcpy(out + (bottomUp ? height - 1 - y : y) * outPitch + x, data + p,
                                    v);
                        x += v;
                        p += (bytes + 1) & ~1ull;
                        continue;
                    }
                    for (int i = 0; i < v; ++i) {
                        // Each literal byte is checked against the end of the data, so a stretch
                        // cut short yields the pixels that exist. p still moves by the full
                        // length, which then ends the outer loop.
                        const std::uint64_t at = p + (four ? i / 2 : i);
                        if (at >= dataSize) break;
                        put(four ? ((i & 1) ? data[at] & 0xF : data[at] >> 4) : data[at]);
                    }
                    p += (bytes + 1) & ~1ull;
                }
            }
            pixels = out;
            break;
        }
        case Kind::System: {
            // Run-length data of the system's own kinds ends at the data's end.
            if (compression == 1 || compression == 2) {
                // The header's image size field is overwritten with the number of bytes actually
                // at hand, so that the conversion does not rely on what the file claims.
                Put32(kept + 20, static_cast<std::uint32_t>(dataSize));
            }
            BASEIMAGE converted{};
            if (ConvertDibToRgb24(reinterpret_cast<const BITMAPINFO*>(kept), data, dataSize,
                                  &converted) == 0) {
                // The pixels the converter made pass to the image, and the pitch with them. If it
                // fails, pixels stays null and the common exit below reports the error.
                pixels = converted.Pixels;
                image->Pitch = converted.Pitch;
            }
            break;
        }
    }
    // The data buffer is released unless it became the image in the top-first case. A null in
    // pixels is how every branch above signals its failure.
    if (pixels != owned) FreeTrackedMemory(owned);
    if (pixels == nullptr) return -1;
    image->Pixels = pixels;
    return 0;
}

// --- TGA ----------------------------------------------------------------------------------

int ReadTgaImage(ImageReaderAccess* access, BASEIMAGE* image, int headerOnly) {
    // The format has no signature at its start, so the header fields decide. That also keeps out
    // the formats tried later: a DDS file has 'S', or 83, where the image type belongs and is
    // refused at once. Pixels are decoded in stored order first and turned at the end if needed.
    In in{access};
    const std::int64_t size = in.Size();
    bool footer = false;
    // The 18 bytes compared include the terminating zero of the text. The footer counts only if
    // its first 4 bytes are zero; the 26 bytes are then taken off the end of the pixel data below.
    if (size >= 26 && in.Seek(size - 26)) {
        std::uint8_t foot[26];
        if (in.Read(foot, 26) && std::memcmp(foot + 8, "TRUEVISION-XFILE.", 18) == 0 &&
            U32(foot) == 0) {
            footer = true;
        }
    }
    std::uint8_t h[18];
    // h[0] is the length of a free text behind the header, which is skipped to reach the colour
    // map or the pixels.
    if (!in.Seek(0) || !in.Read(h, 18) || !in.Seek(18 + h[0])) return -1;
    const int type = h[2];
    if (type != 1 && type != 2 && type != 9 && type != 10) return -1;
    const int mapFirst = U16(h + 3), mapLength = U16(h + 5), mapEntry = h[7];
    const int width = U16(h + 12), height = U16(h + 14);
    if (U16(h + 8) != 0 || U16(h + 10) != 0) return -1;
    if (width == 0 || height == 0 || width > 32768 || height > 32768) return -1;
    const bool mapped = type == 1 || type == 9;
    // For colour-mapped types the depth is that of a map entry, because indices are replaced by
    // their colours while loading. A picture with 24-bit entries comes out with 3 bytes a pixel.
    const int depth = mapped ? mapEntry : h[16];
    if (depth != 16 && depth != 24 && depth != 32) return -1;
    // Indices are read as single bytes, and the palette buffer below holds 256 entries. The map
    // need not start at index 0, so first and length are bounded together.
    if (mapped && mapFirst + mapLength > 256) return -1;
    const int bpp = depth / 8;
    const std::uint64_t pitch = std::uint64_t(width) * bpp;
    const std::uint64_t count = std::uint64_t(width) * height;
    COLORFORMAT& f = image->Format;
    std::memset(&f, 0, sizeof(f));
    if (depth == 16) {
        InitColorFormatX1R5G5B5(&f);
    } else {
        InitColorFormatFromMasks(&f, depth, 0xFF0000, 0xFF00, 0xFF, depth == 32 ? 0xFF000000u : 0,
                                 0, 0, 0);
        if (depth == 24) f.UnusedMask = 0;
    }
    image->Width = width;
    image->Height = height;
    image->Pitch = static_cast<std::int32_t>(pitch);
    image->MipCount = 0;
    image->ImageCount = 0;
    image->Pixels = nullptr;
    if (headerOnly) return 0;
    if (pitch * height > kMaxImageBytes) return -1;

    std::uint8_t palette[256 * 4] = {};
    if (mapped) {
        // The entries are stored from their first index on, so that index i always lies at i *
        // bpp. Indices outside the map find zeros. Even index 255 at 4 bytes ends at byte 1023,
        // inside the buffer.
        if (!in.Read(palette + mapFirst * bpp, std::uint64_t(mapLength) * bpp)) return -1;
    } else if (h[1] == 1 && mapLength != 0) {
        // A true-colour file may still carry a colour map; its pixels start behind it.
        const int skipEntry = (mapEntry + 7) / 8;
        // Entry sizes that are not whole bytes are rounded up: 15 bits take 2 bytes. The map
        // itself is of no use here, since the pixels hold colours directly.
        if (!in.Seek(in.Tell() + std::int64_t(mapLength) * skipEntry)) return -1;
    }
    const std::int64_t start = in.Tell();
    std::int64_t end = size - (footer ? 26 : 0);
    if (start < 0 || end < start) return -1;
    const std::uint64_t available = static_cast<std::uint64_t>(end - start);
    // For a mapped picture the stream stores one index byte a pixel, while out takes bpp bytes;
    // the two sizes must be kept apart in the size check and the packet loop.
    const int unit = mapped ? 1 : bpp;  // bytes of one stored pixel
    // Run-length packets give at most 128 pixels for 1 + unit bytes.
    if (type <= 2 ? available < count * unit : available * 128 < count) return -1;

    auto* out = static_cast<std::uint8_t*>(Allocate(pitch * height));
    if (out == nullptr) return -1;
    bool ok = true;
    if (type == 2) {
        ok = in.Copy(out, pitch * height);
    } else if (type == 1) {
        std::uint8_t* owned;
        const std::uint8_t* indices = in.Block(count, &owned);
        ok = indices != nullptr;
        for (std::uint64_t i = 0; ok && i < count; ++i) {
            std::memcpy(out + i * bpp, palette + indices[i] * bpp, bpp);
        }
        FreeTrackedMemory(owned);
    } else {
        // Run-length packets straight into the pixels, or into indices for a colour map.
        std::uint8_t* stored =
            mapped ? static_cast<std::uint8_t*>(Allocate(std::max<std::uint64_t>(count, 1))) : out;
        std::uint8_t* owned;
        const std::uint8_t* data = stored ? in.Block(available, &owned) : nullptr;
        ok = data != nullptr;
        std::uint64_t produced = 0, p = 0;
        while (ok && produced < count && p < available) {
            // The low 7 bits are the pixel count less one, the top bit tells a run from literal
            // pixels: 0x83 repeats one value 4 times. Packets may cross row ends, so pixels are
            // counted over the whole picture, and the last packet is cut to what is missing.
            const std::uint8_t head = data[p++];
            const std::uint64_t run = std::min<std::uint64_t>((head & 0x7F) + 1, count - produced);
            std::uint8_t* to = stored + produced * unit;
            if (head & 0x80) {
                // A run without a complete value ends the loop; the pixels not yet produced are
                // zeroed after it.
                if (p + unit > available) break;
                const std::uint8_t* from = data + p;
                switch (unit) {
                    case 1:
                        std::memset(to, *from, run);
                        break;
                    case 3:
                        for (std::uint64_t i = 0; i < run; ++i, to += 3) {
                            to[0] = from[0], to[1] = from[1], to[2] = from[2];
                        }
                        break;
                    default:
                        for (std::uint64_t i = 0; i < run; ++i)
                            std::memcpy(to + i * unit, from, unit);
                        break;
                }
                p += unit;
            } else {
                // Literal pixels are copied as far as the data goes and the rest of the packet is
                // zeroed, so truncated data leaves no undefined bytes.
                const std::uint64_t bytes = std::min<std::uint64_t>(run * unit, available - p);
                std::memcpy(to, data + p, bytes);
                if (bytes < run * unit) std::memset(to + bytes, 0, run * unit - bytes);
                // p advances by the length the packet states, not by the cut one: head 0x04 with
                // 3-byte pixels gives 4 * 3 + 3 = 15. It may pass the end, which the loop
                // condition catches.
                p += (head & 0x7F) * std::uint64_t(unit) + unit;
            }
            produced += run;
        }
        if (ok && produced < count) {
            std::memset(stored + produced * unit, 0, (count - produced) * unit);
        }
        FreeTrackedMemory(owned);
        if (ok && mapped) {
            // Indices become colours only now, after all packets are unpacked, because a run
            // repeats an index and not a colour.
            for (std::uint64_t i = 0; i < count; ++i) {
                std::memcpy(out + i * bpp, palette + stored[i] * bpp, bpp);
            }
        }
        if (mapped) FreeTrackedMemory(stored);
    }
    if (!ok) {
        FreeTrackedMemory(out);
        return -1;
    }
    // The two bits of the descriptor byte have opposite senses: 0x10 set means right to left, but
    // 0x20 clear means bottom row first. The image must leave here top row first and left to
    // right.
    const bool rightToLeft = h[17] & 0x10, bottomUp = !(h[17] & 0x20);
    if (rightToLeft || bottomUp) {
        auto* turned = static_cast<std::uint8_t*>(Allocate(pitch * height));
        if (turned == nullptr) {
            FreeTrackedMemory(out);
            return -1;
        }
        // Turning goes into a second buffer. Without mirroring a row moves as a whole; otherwise
        // its pixels are copied one by one from the far end, so that the bytes within a pixel keep
        // their order.
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = out + (bottomUp ? height - 1 - y : y) * pitch;
            std::uint8_t* d = turned + y * pitch;
            if (!rightToLeft) {
                std::memcpy(d, s, pitch);
                continue;
            }
            for (int x = 0; x < width; ++x)
                std::memcpy(d + x * bpp, s + (width - 1 - x) * bpp, bpp);
        }
        FreeTrackedMemory(out);
        out = turned;
    }
    image->Pixels = out;
    return 0;
}

// --- DDS ----------------------------------------------------------------------------------

namespace {

// One entry describes a format in one of two ways: with channels at 0 by its bits and masks, or
// with channels set by channel count, width and float flag, in which case bits and masks are
// unused.
struct D3dFormat {
    std::uint32_t code;
    int bits;
    std::uint32_t red, green, blue, alpha;
    int channels, channelBits, isFloat;
};

// Looked up by the number in the four-character code field. The codes WriteBaseImageDdsFile puts
// there, 34, 36, 81 and 111 to 116 among them, must stay in step with this table for written files
// to be read back.
constexpr D3dFormat kD3dFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {27, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
    {30, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 0, 0, 0},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, 0, 0},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {34, 0, 0, 0, 0, 0, 2, 16, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 0, 0, 0},
    {36, 0, 0, 0, 0, 0, 4, 16, 0},
    {81, 0, 0, 0, 0, 0, 1, 16, 0},
    {111, 0, 0, 0, 0, 0, 1, 16, 1},
    {112, 0, 0, 0, 0, 0, 2, 16, 1},
    {113, 0, 0, 0, 0, 0, 4, 16, 1},
    {114, 0, 0, 0, 0, 0, 1, 32, 1},
    {115, 0, 0, 0, 0, 0, 2, 32, 1},
    {116, 0, 0, 0, 0, 0, 4, 32, 1},
};

void ChannelFormat(COLORFORMAT* f, int channels, int bits, int isFloat) {
    // Everything else is cleared, so BitsPerPixel and the masks are 0 and a non-zero ChannelCount
    // marks the format as made of channels. Four channels of 16 bits give 8 bytes a pixel.
    std::memset(f, 0, sizeof(*f));
    f->ChannelCount = static_cast<std::uint8_t>(channels);
    f->BitsPerChannel = static_cast<std::uint8_t>(bits);
    f->FloatFlag = static_cast<std::uint8_t>(isFloat);
    f->BytesPerPixel = static_cast<std::uint8_t>(channels * bits / 8);
}

// An 8-bit mask format (R3G3B2) is a palette format to every reader of pixels: its palette
// holds each byte's colour, the fields widened to 8 bits, so that the pixels keep their colours.
void FillPaletteFromMasks(COLORFORMAT* f) {
    // The order is that of the bytes in a palette entry: blue, green, red, alpha.
    const std::uint32_t masks[4] = {f->BlueMask, f->GreenMask, f->RedMask, f->AlphaMask};
    for (std::uint32_t i = 0; i < 256; ++i) {
        for (int c = 0; c < 4; ++c) {
            const std::uint32_t mask = masks[c] & 0xFF;
            std::uint32_t value = 0;
            if (mask != 0) {
                const int shift = std::countr_zero(mask);
                // Scales a field so that its largest value becomes 255. For byte 0x25 in R3G3B2,
                // red is 1 of 7 and gives 36, green is 1 of 7 and gives 36, blue is 1 of 3 and
                // gives 85. A field without a mask stays 0.
                value = ((i & mask) >> shift) * 255 / (mask >> shift);
            }
            f->Palette[i][c] = static_cast<std::uint8_t>(value);
        }
    }
    f->HighestPaletteIndex = 255;
}

// Uses the byte order of U32, so the result can be compared with a field read from the file. The
// casts to unsigned keep a negative char from spreading ones into the upper bytes.
std::uint32_t FourCc(const char* s) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

}  // namespace

int ReadDdsImage(ImageReaderAccess* access, BASEIMAGE* image, int headerOnly) {
    // The pixel format is found in one of three ways: a numeric code from kD3dFormats, a block
    // compression name, or masks. From it the size of all levels and faces is computed and
    // compared with the data before anything is allocated.
    In in{access};
    const std::int64_t size = in.Size();
    std::uint8_t head[128] = {};
    if (!in.Read(head, 4) || head[0] != 'D' || head[1] != 'D' || head[2] != 'S') return -1;
    if (!in.Read(head + 4, 4)) return -1;
    // The header size counts its own 4 bytes, hence headerSize - 4 are still to be read: 124 gives
    // 120 and ends at offset 128. A shorter header leaves the tail of head at zero, and the stream
    // stands at its end in both cases.
    const std::uint32_t headerSize = U32(head + 4);
    // The fields run to caps2 at header offset 112; the header is never longer than 124 bytes.
    if (headerSize < 112 || headerSize > 124 || !in.Read(head + 8, headerSize - 4)) return -1;
    const std::uint32_t flags = U32(head + 8);
    const std::int32_t height = I32(head + 12), width = I32(head + 16);
    const std::uint32_t pitchField = U32(head + 20), mipField = U32(head + 28);
    const std::uint32_t pfFlags = U32(head + 80), fourCc = U32(head + 84),
                        bitCount = U32(head + 88);
    const std::uint32_t rMask = U32(head + 92), gMask = U32(head + 96), bMask = U32(head + 100),
                        aMask = U32(head + 104);
    const std::uint32_t caps = U32(head + 108), caps2 = U32(head + 112);
    // These limits, with at most 32 levels and 6 faces, keep the size sums below well inside 64
    // bits.
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536) return -1;

    COLORFORMAT& f = image->Format;
    std::memset(&f, 0, sizeof(f));
    bool found = false;
    if (pfFlags == 0x4) {
        for (const D3dFormat& d : kD3dFormats) {
            if (d.code != fourCc) continue;
            if (d.channels) {
                ChannelFormat(&f, d.channels, d.channelBits, d.isFloat);
            } else {
                InitColorFormatFromMasks(&f, d.bits, d.red, d.green, d.blue, d.alpha, 0, 0, 0);
            }
            found = true;
        }
    }
    int block = 0, blockSize = 0;
    if (!found) {
        std::memset(&f, 0, sizeof(f));
        if (pfFlags & 0x4) {
            // The extended header of 20 bytes comes before the pixel data and must be read off
            // even though only its first field is used. A code other than 98 or 99 leaves block at
            // 0, so the file must then qualify by its masks or is refused.
            if (fourCc == FourCc("DX10")) {
                std::uint8_t ext[20];
                if (!in.Read(ext, 20)) return -1;
                if (U32(ext) == 98) block = 6;
                if (U32(ext) == 99) block = 7;
                blockSize = 16;
            } else if (fourCc == FourCc("DXT1")) {
                block = 1;
                blockSize = 8;
            } else {
                // Tries DXT2 to DXT5 by building each name; the digit becomes the block kind.
                // These blocks take 16 bytes for 4 x 4 pixels, DXT1 takes 8.
                for (int i = 2; i <= 5; ++i) {
                    char name[5] = {'D', 'X', 'T', char('0' + i), 0};
                    if (fourCc == FourCc(name)) {
                        block = i;
                        blockSize = 16;
                    }
                }
            }
        }
        // Without block compression the masks must be declared valid by flag 0x40. A full-byte red
        // mask at 8 bits, and two full-byte masks at 16, become channel formats; the other masks
        // are kept as they are.
        if (block == 0) {
            if (!(pfFlags & 0x40)) return -1;
            if (bitCount == 8 && rMask == 0xFF) {
                ChannelFormat(&f, 1, 8, 0);
            } else if (bitCount == 16 && rMask == 0xFF00 && gMask == 0xFF) {
                ChannelFormat(&f, 2, 8, 0);
            } else {
                if (bitCount == 0 || bitCount > 32 || bitCount % 8 != 0) return -1;
                InitColorFormatFromMasks(&f, static_cast<int>(bitCount), rMask, gMask, bMask, aMask,
                                         0, 0, 0);
            }
        }
    }
    if (block == 0 && f.ChannelCount == 0 && f.BitsPerPixel == 8) FillPaletteFromMasks(&f);
    // The level count is believed only if the header flag and both caps bits are set; otherwise it
    // is 0. Both 0 and 1 mean a single level, which is why later tests ask for mips >= 2.
    int mips =
        (flags & 0x20000) && (caps & 0x8) && (caps & 0x400000) ? static_cast<int>(mipField) : 0;
    // A huge count in the file turns negative in the cast and is refused here with the rest.
    if (mips < 0 || mips > 32) return -1;
    // A cube counts only with all six face bits; with any of them absent the file is read as a
    // single picture.
    const int faces = (caps2 & 0x200) && (caps2 & 0xFC00) == 0xFC00 ? 6 : 1;
    const int levels = mips >= 2 ? mips : 1;
    const std::int64_t dataStart = in.Tell();
    const std::uint64_t available = size > dataStart ? std::uint64_t(size - dataStart) : 0;

    image->Width = width;
    image->Height = height;
    image->MipCount = mips;
    image->ImageCount = faces == 6 ? 6 : 0;
    image->Pixels = nullptr;
    std::uint64_t total = 0;
    std::uint64_t pitch = 0;
    if (block != 0) {
        // The format describes 32-bit ARGB pixels, while FormatKind marks the data as blocks of
        // the given kind. BitsPerPixel states the stored density: 8 bytes for 16 pixels are 4
        // bits, 16 bytes are 8.
        InitColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0);
        f.FormatKind = static_cast<std::uint8_t>(block);
        f.BitsPerPixel = block == 1 ? 4 : 8;
        if (mips >= 2) {
            // Each level halves the true size, as DDS writers lay the chain out and as the block
            // decoder finds its faces; halving a size first rounded up to 4 would ask a 9-wide
            // chain for blocks it never has, and refuse the file.
            std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
            // A 9 x 9 DXT1 chain of 4 levels has sizes 9, 4, 2 and 1, so 9 + 1 + 1 + 1 blocks of 8
            // bytes, 96 in all. A level never has less than one block.
            for (int i = 0; i < levels; ++i) {
                total += ((w + 3) / 4) * ((h + 3) / 4) * blockSize;
                w = std::max<std::uint64_t>(1, w / 2);
                h = std::max<std::uint64_t>(1, h / 2);
            }
        } else {
            total =
                ((std::uint64_t(width) + 3) / 4) * ((std::uint64_t(height) + 3) / 4) * blockSize;
        }
        total *= faces;
    } else {
        const std::uint64_t bpp = f.BytesPerPixel;
        if (bpp == 0) return -1;
        // The pitch in the file is used only when flag 0x8 vouches for it, and it must hold at
        // least a row. Otherwise rows are taken as unpadded.
        pitch = (flags & 0x8) ? pitchField : bpp * width;
        if (pitch < bpp * width) return -1;
        // The levels of a chain are read without row padding, so their rows are a row apart.
        if (mips >= 2) pitch = bpp * width;
        if (mips >= 2) {
            for (int i = 0; i < levels; ++i) {
                total += std::max<std::uint64_t>(1, std::uint64_t(width) >> i) * bpp *
                         std::max<std::uint64_t>(1, std::uint64_t(height) >> i) * faces;
            }
        } else {
            total = pitch * height * faces;
        }
    }
    // The value is limited because the image keeps it in 32 signed bits. It is 0 for block
    // formats, and a header-only call sets it to 0 for the others as well.
    image->Pitch = static_cast<std::int32_t>(std::min<std::uint64_t>(pitch, INT32_MAX));
    if (headerOnly) {
        image->Pitch = 0;
        return 0;
    }
    if (total > kMaxImageBytes) return -1;
    // Block data and single-level pictures are copied in one piece and must be complete; only
    // plain mip chains may be shortened, further down.
    if (block != 0 || mips < 2) {
        if (available < total) return -1;
        void* pixels = Allocate(total);
        if (pixels == nullptr || !in.Copy(pixels, total)) {
            FreeTrackedMemory(pixels);
            return -1;
        }
        image->Pixels = pixels;
        return 0;
    }
    // A plain mip chain: level by level, each for every face; a short file keeps what it holds.
    const std::uint64_t bpp = f.BytesPerPixel;
    // The top level must be there for every face before the large allocation is made; only smaller
    // levels may be absent.
    if (available < std::uint64_t(width) * bpp * height * faces) return -1;
    auto* pixels = static_cast<std::uint8_t*>(Allocate(total));
    if (pixels == nullptr) return -1;
    std::uint64_t at = 0;
    for (int i = 0; i < levels; ++i) {
        const std::uint64_t bytes = std::max<std::uint64_t>(1, std::uint64_t(width) >> i) * bpp *
                                    std::max<std::uint64_t>(1, std::uint64_t(height) >> i) * faces;
        if (!in.Copy(pixels + at, bytes)) {
            // Without the first level there is no picture. Later on, MipCount is cut to the number
            // of levels copied whole: failing at i = 3 leaves 3, so nothing past the filled part
            // is counted.
            if (i == 0) {
                FreeTrackedMemory(pixels);
                return -1;
            }
            image->MipCount = i;
            break;
        }
        at += bytes;
    }
    image->Pixels = pixels;
    return 0;
}

// --- Raw formats --------------------------------------------------------------------------

int ReadBgraImage(ImageReaderAccess* access, BASEIMAGE* image, int headerOnly) {
    // The file is a 16-byte header of tag, code, width and height, followed by unpadded rows of
    // four channels. The code tells 8 from 16 bits a channel; both come out as 8 bits.
    In in{access};
    const std::int64_t size = in.Size();
    std::uint8_t h[16];
    if (!in.Read(h, 16) || std::memcmp(h, "BGRA", 4) != 0) return -1;
    const std::uint32_t code = U32(h + 4);
    if (code != 0x08080808 && code != 0x10101010) return -1;
    const std::int32_t width = I32(h + 8), height = I32(h + 12);
    if (width <= 0 || height <= 0) return -1;
    const bool wide = code == 0x10101010;
    const std::uint64_t pitch = std::uint64_t(width) * 4;
    // Starts from the 24-bit format, whose colours lie at the same places, and adds the fourth
    // byte as alpha in bits 24 to 31.
    InitColorFormatRgb24(&image->Format);
    image->Format.BytesPerPixel = 4;
    image->Format.BitsPerPixel = 32;
    image->Format.AlphaWidth = 8;
    image->Format.AlphaPosition = 24;
    image->Format.AlphaMask = 0xFF000000u;
    image->Width = width;
    image->Height = height;
    image->Pitch = static_cast<std::int32_t>(std::min<std::uint64_t>(pitch, INT32_MAX));
    image->MipCount = 0;
    image->ImageCount = 0;
    image->Pixels = nullptr;
    if (headerOnly) return 0;
    // The header was read, so size is at least 16 and the subtraction cannot go below zero. Wide
    // pixels need twice the bytes they leave in the image.
    if (std::uint64_t(size - 16) < pitch * height * (wide ? 2 : 1)) return -1;
    auto* pixels = static_cast<std::uint8_t*>(Allocate(pitch * height));
    if (pixels == nullptr) return -1;
    bool ok = true;
    if (!wide) {
        ok = in.Read(pixels, pitch * height);
    } else {
        // Wide data is converted through a buffer of one row, which avoids holding the whole
        // picture at double size.
        auto* row = static_cast<std::uint8_t*>(Allocate(pitch * 2));
        ok = row != nullptr;
        for (std::int32_t y = 0; ok && y < height; ++y) {
            ok = in.Read(row, pitch * 2);
            // The samples are little-endian, so the second byte of each is the high one and is
            // kept: 0x80FF becomes 0x80.
            for (std::uint64_t i = 0; ok && i < pitch; ++i) pixels[y * pitch + i] = row[i * 2 + 1];
        }
        FreeTrackedMemory(row);
    }
    if (!ok) {
        FreeTrackedMemory(pixels);
        return -1;
    }
    image->Pixels = pixels;
    return 0;
}

namespace {

// Every converter reads a pixel by its format: a channel format as count x bits / 8 bytes, a mask
// format as bits per pixel / 8 bytes with its fields at their positions. A record whose format
// asks for more than the bytes a pixel it stores, or for fields beyond 32 bits, would have them
// read past the pixel data.
bool DbimFormatFitsItsPixels(const COLORFORMAT& f) {
    if (f.ChannelCount != 0 && f.BitsPerChannel != 0) {
        const int bits = f.BitsPerChannel;
        if (f.ChannelCount > 4 || (bits != 8 && bits != 16 && bits != 32)) return false;
        if (f.FloatFlag != 0 && bits == 8) return false;
        // The pixel size must match exactly, not just suffice: 4 channels of 16 bits need
        // BytesPerPixel 8.
        return f.BytesPerPixel == f.ChannelCount * bits / 8;
    }
    // A mask format has neither channels nor floats: the converters read those as channels.
    if (f.ChannelCount != 0 || f.FloatFlag != 0) return false;
    // The declared bits may leave part of the pixel unused but not exceed it: 24 bits in 4 bytes
    // pass, 32 bits in 3 bytes do not.
    if (f.BytesPerPixel < 1 || f.BytesPerPixel > 4 || f.BitsPerPixel > f.BytesPerPixel * 8) {
        return false;
    }
    const int fields[5][2] = {{f.RedPosition, f.RedWidth},
                              {f.GreenPosition, f.GreenWidth},
                              {f.BluePosition, f.BlueWidth},
                              {f.AlphaPosition, f.AlphaWidth},
                              {f.UnusedPosition, f.UnusedWidth}};
    for (const auto& field : fields) {
        // A field may end at bit 32 but not beyond: position 24 with width 8 passes, position 25
        // with width 8 does not.
        if (field[0] + field[1] > 32) return false;
    }
    return true;
}

}  // namespace

int ReadDbimImage(ImageReaderAccess* access, BASEIMAGE* image, int headerOnly) {
    In in{access};
    const std::int64_t size = in.Size();
    std::uint8_t h[41];
    if (!in.Read(h, 4) || std::memcmp(h, "DBIM", 4) != 0) return -1;
    // The image is cleared only once the tag has matched, and before any field is set, so that
    // whatever the record leaves out is zero.
    std::memset(image, 0, sizeof(*image));
    if (!in.Read(h + 4, 37)) return -1;
    image->Width = I32(h + 4);
    image->Height = I32(h + 8);
    image->Pitch = I32(h + 12);
    image->MipCount = I32(h + 16);
    image->ImageCount = I32(h + 20);
    // Counted from the start of the file. The pixels are found by this offset and not by where the
    // header reading stops, since the length of the header depends on the format.
    const std::uint64_t offset = U32(h + 24);
    const std::uint64_t dataSize = U32(h + 28);
    COLORFORMAT& f = image->Format;
    f.FormatKind = h[36];
    f.ChannelCount = h[37];
    f.BitsPerChannel = h[38];
    f.FloatFlag = h[39];
    f.BytesPerPixel = h[40];
    // Only plain formats without channels carry a mask description. These 31 bytes are absent for
    // channel and block formats, and reading them there would take in foreign data.
    if (f.FormatKind == 0 && (f.ChannelCount == 0 || f.BitsPerChannel == 0)) {
        std::uint8_t b[31];
        if (!in.Read(b, 31)) return -1;
        f.BitsPerPixel = b[0];
        f.UnusedPosition = b[1];
        f.UnusedWidth = b[2];
        f.RedWidth = b[3], f.GreenWidth = b[4], f.BlueWidth = b[5], f.AlphaWidth = b[6];
        f.RedPosition = b[7], f.GreenPosition = b[8], f.BluePosition = b[9],
        f.AlphaPosition = b[10];
        f.RedMask = U32(b + 11), f.GreenMask = U32(b + 15), f.BlueMask = U32(b + 19),
        f.AlphaMask = U32(b + 23), f.UnusedMask = U32(b + 27);
        // Palette formats add the highest index and 2^bits entries of 4 bytes: 16 entries at 4
        // bits, 256 at 8. The limit of 8 bits keeps the read within the palette.
        if (f.BitsPerPixel <= 8) {
            std::uint8_t highest[4];
            if (!in.Read(highest, 4)) return -1;
            f.HighestPaletteIndex = I32(highest);
            if (!in.Read(f.Palette, (std::uint64_t(1) << f.BitsPerPixel) * 4)) return -1;
        }
    }
    // The record must describe an image its data holds: positive sizes, a pitch that holds a row,
    // and data inside the file that covers every level and face.
    if (image->Width <= 0 || image->Height <= 0 || image->MipCount < 0 || image->MipCount > 32 ||
        (image->ImageCount != 0 && image->ImageCount != 6) || f.FormatKind > 7) {
        return -1;
    }
    // Runs before any size is computed from BytesPerPixel. Block formats skip it, because their
    // size follows from the block count alone.
    if (f.FormatKind == 0 && !DbimFormatFitsItsPixels(f)) return -1;
    const int faces = image->ImageCount == 6 ? 6 : 1;
    const int levels = image->MipCount >= 2 ? image->MipCount : 1;
    std::uint64_t needed = 0;
    if (f.FormatKind != 0) {
        const std::uint64_t blockSize = f.FormatKind == 1 ? 8 : 16;
        std::uint64_t w = image->Width, hh = image->Height;
        for (int i = 0; i < levels; ++i) {
            needed += ((w + 3) / 4) * ((hh + 3) / 4) * blockSize;
            w = std::max<std::uint64_t>(1, w / 2);
            hh = std::max<std::uint64_t>(1, hh / 2);
        }
        needed *= faces;
    } else {
        const std::uint64_t bpp = f.BytesPerPixel;
        if (bpp == 0 || image->Pitch <= 0 || std::uint64_t(image->Pitch) < bpp * image->Width) {
            return -1;
        }
        // A single level is rows at the pitch; a chain's levels follow one another unpadded, as
        // every reader of levels (mirroring, premultiplying, the texture uploads) walks them,
        // while the copies of the image itself still read its top level at the pitch.
        const std::uint64_t topBytes = std::uint64_t(image->Pitch) * image->Height;
        needed = topBytes * faces;
        if (levels >= 2) {
            std::uint64_t faceBytes = 0;
            for (int i = 0; i < levels; ++i) {
                faceBytes += std::max<std::uint64_t>(1, std::uint64_t(image->Width) >> i) * bpp *
                             std::max<std::uint64_t>(1, std::uint64_t(image->Height) >> i);
            }
            // The larger of the two readings is demanded. For 5 x 4 pixels of 3 bytes at pitch 16
            // with 2 levels, the chain is 60 + 12 = 72 bytes and the padded top level 64, so 72
            // are needed.
            needed = std::max(faceBytes * faces, topBytes);
        }
    }
    if (headerOnly) return 0;
    // Offset and data size were 32-bit fields, so their 64-bit sum cannot wrap. The data may be
    // longer than needed, and all of it is loaded.
    if (dataSize < needed || dataSize == 0 || offset + dataSize > std::uint64_t(size) ||
        !in.Seek(static_cast<std::int64_t>(offset))) {
        return -1;
    }
    void* pixels = Allocate(dataSize);
    if (pixels == nullptr || !in.Read(pixels, dataSize)) {
        FreeTrackedMemory(pixels);
        return -1;
    }
    image->Pixels = pixels;
    return 0;
}

// --- Writers ------------------------------------------------------------------------------

namespace {

// A pixel's channels as 0..255, from any plain or channel format; false when it has none.
bool PixelRgba(const BASEIMAGE* image, int x, int y, int* r, int* g, int* b, int* a) {
    const COLORFORMAT& f = image->Format;
    const auto* p = static_cast<const std::uint8_t*>(image->Pixels) +
                    std::int64_t(y) * image->Pitch + std::int64_t(x) * f.BytesPerPixel;
    *r = *g = *b = 0;
    *a = 255;
    if (f.ChannelCount != 0 && f.BitsPerChannel != 0) {
        int* out[4] = {r, g, b, a};
        // Channel order is red, green, blue, alpha. Channels the format lacks keep the defaults
        // above, so a single-channel image gives red with green and blue 0 and alpha 255. Floats
        // map 1.0 to 255, and 16-bit integers keep their high byte, 0xABCD becoming 0xAB.
        for (int c = 0; c < f.ChannelCount && c < 4; ++c) {
            float v = 0;
            if (f.FloatFlag && f.BitsPerChannel == 16) {
                v = HalfToFloat(U16(p + c * 2)) * 255.0f;
            } else if (f.FloatFlag && f.BitsPerChannel == 32) {
                std::memcpy(&v, p + c * 4, 4);
                v *= 255.0f;
            } else if (f.BitsPerChannel == 8) {
                v = p[c];
            } else if (f.BitsPerChannel == 16) {
                v = U16(p + c * 2) >> 8;
            } else {
                return false;
            }
            *out[c] = static_cast<int>(std::clamp(v, 0.0f, 255.0f));
        }
        return true;
    }
    // Palette and mask formats read as the base images read them.
    return ReadBaseImagePixelRgba(const_cast<BASEIMAGE*>(image), x, y, r, g, b, a) == 0;
}

// Log texts for the BMP writer. They say in turn that memory for the BITMAPINFO structure could
// not be allocated, that memory for the picture to be saved could not be allocated, and that the
// file could not be opened for saving.
const char16_t* const kBmpInfoMemory = u"BITMAPINFO構造体用メモリの確保に失敗しました\n";
const char16_t* const kBmpPixelMemory = u"グラフィック保存用メモリの確保に失敗しました\n";
const char16_t* const kBmpOpen = u"ＢＭＰセーブ用ファイルのオープンに失敗しました\n";

// Success is judged by the byte count alone. It starts at 0, so a write that reports nothing
// counts as failed, and so does a partial one.
bool WriteAll(void* file, const void* data, std::size_t size) {
    std::size_t written = 0;
    WriteFileBytes(file, data, size, &written);
    return written == size;
}

}  // namespace

int WriteBaseImageBmpFile(const char16_t* path, const BASEIMAGE* image) {
    // Header and rows are built completely in memory before the file is touched. A format that
    // cannot be converted, or a lack of memory, therefore leaves an existing file at path as it
    // was.
    const COLORFORMAT& f = image->Format;
    if (image->Pixels == nullptr || image->Width <= 0 || image->Height <= 0) return -1;
    if (f.FormatKind != 0) {
        // Block images are written from a decoded ARGB8 copy; the caller's image is untouched.
        BASEIMAGE decoded = *image;
        if (DecodeBlockCompressedBaseImage(&decoded, 0) != 0) return -1;
        // The call repeats itself on the decoded copy, whose pixels belong to this function and
        // are freed afterwards whether the writing succeeded or not.
        const int written = WriteBaseImageBmpFile(path, &decoded);
        FreeTrackedMemory(decoded.Pixels);
        return written;
    }
    // Channel formats and any other pixel size of 2 to 4 bytes are written as 24-bit through
    // their channels.
    const bool palette = f.BitsPerPixel == 8 && f.ChannelCount == 0 && f.BytesPerPixel == 1;
    const bool channels = f.ChannelCount != 0 && f.BitsPerChannel != 0;
    if (!palette && !channels && (f.BytesPerPixel < 2 || f.BytesPerPixel > 4)) return -1;
    const std::uint64_t w = image->Width, h = image->Height;
    // Rows are rounded up to 4 bytes as BMP requires: 5 pixels take 8 bytes as indices and 16 as
    // 24-bit colours. The buffers are allocated zeroed, which makes the padding zero.
    const std::uint64_t pitch = palette ? (w + 3) & ~3ull : (w * 3 + 3) & ~3ull;
    const std::uint64_t headerBytes = palette ? 14 + 40 + 1024 : 14 + 40;
    if (pitch * h + headerBytes > kMaxImageBytes) return -1;
    auto* header = static_cast<std::uint8_t*>(
        AllocateTrackedMemoryZeroed(headerBytes, "DxBaseImage", __LINE__));
    if (header == nullptr) {
        WriteLogTextUtf16(kBmpInfoMemory);
        return -1;
    }
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<std::uint32_t>(headerBytes + pitch * h));
    Put32(header + 10, static_cast<std::uint32_t>(headerBytes));
    std::uint8_t* info = header + 14;
    Put32(info, 40);
    Put32(info + 4, static_cast<std::uint32_t>(w));
    // A positive height declares the rows bottom first. The row loop below stores them in that
    // order, so the two must be changed together.
    Put32(info + 8, static_cast<std::uint32_t>(h));
    Put16(info + 12, 1);
    Put16(info + 14, palette ? 8 : 24);
    if (palette) {
        // Three bytes of each entry are copied; the fourth stays zero, since palette alpha has no
        // place in the file.
        for (int i = 0; i < 256; ++i) std::memcpy(info + 40 + i * 4, f.Palette[i], 3);
    }
    auto* rows =
        static_cast<std::uint8_t*>(AllocateTrackedMemoryZeroed(pitch * h, "DxBaseImage", __LINE__));
    if (rows == nullptr) {
        FreeTrackedMemory(header);
        WriteLogTextUtf16(kBmpPixelMemory);
        return -1;
    }
    const auto* src = static_cast<const std::uint8_t*>(image->Pixels);
    for (std::uint64_t y = 0; y < h; ++y) {
        const std::uint8_t* s = src + y * image->Pitch;
        std::uint8_t* d = rows + (h - 1 - y) * pitch;
        if (palette) {
            std::memcpy(d, s, w);
            continue;
        }
        for (std::uint64_t x = 0; x < w; ++x) {
            int r, g, b, a;
            // The common 8-bit layouts are read straight from the bytes, told apart by their
            // masks. Only what fits none of the direct cases takes the slower call to PixelRgba.
            if (!channels && f.BytesPerPixel == 4 && f.RedMask == 0xFF && f.GreenMask == 0xFF00 &&
                f.BlueMask == 0xFF0000) {
                b = s[x * 4 + 2], g = s[x * 4 + 1], r = s[x * 4];
            } else if (!channels && f.BytesPerPixel >= 3 && f.RedMask == 0xFF0000 &&
                       f.GreenMask == 0xFF00 && f.BlueMask == 0xFF) {
                const std::uint8_t* p = s + x * f.BytesPerPixel;
                b = p[0], g = p[1], r = p[2];
            } else if (!channels && f.BytesPerPixel == 2 && f.FloatFlag == 0) {
                const std::uint32_t v = U16(s + x * 2);
                // Brings a field of any width to 8 bits by shifting: a 5-bit 31 becomes 248, not
                // 255, and a 10-bit value loses its lowest 2 bits. A field of width 0 gives 0.
                auto top = [&](std::uint32_t mask, int width, int position) {
                    if (width == 0) return 0;
                    std::uint32_t c = (v & mask) >> position;
                    return static_cast<int>(width >= 8 ? c >> (width - 8) : c << (8 - width));
                };
                r = top(f.RedMask, f.RedWidth, f.RedPosition);
                g = top(f.GreenMask, f.GreenWidth, f.GreenPosition);
                b = top(f.BlueMask, f.BlueWidth, f.BluePosition);
            } else if (!PixelRgba(image, static_cast<int>(x), static_cast<int>(y), &r, &g, &b,
                                  &a)) {
                FreeTrackedMemory(rows);
                FreeTrackedMemory(header);
                return -1;
            }
            d[x * 3] = static_cast<std::uint8_t>(b);
            d[x * 3 + 1] = static_cast<std::uint8_t>(g);
            d[x * 3 + 2] = static_cast<std::uint8_t>(r);
        }
    }
    // The old file is deleted first and a new one created; from here on a failure no longer leaves
    // the earlier contents.
    RemoveFileByPath(path);
    void* file = CreateWriteFile(path);
    if (file == nullptr) {
        FreeTrackedMemory(rows);
        FreeTrackedMemory(header);
        WriteLogTextUtf16(kBmpOpen);
        return -1;
    }
    const bool ok = WriteAll(file, header, headerBytes) && WriteAll(file, rows, pitch * h);
    CloseWriteFile(file);
    FreeTrackedMemory(rows);
    FreeTrackedMemory(header);
    return ok ? 0 : -1;
}

int WriteBaseImageDdsFile(const char16_t* path, const BASEIMAGE* images, int cube, int mipCount) {
    // The first image supplies size and format for the header. The array must hold the images in
    // writing order, all levels of a face before the next face, levels entries for each of the 1
    // or 6 faces.
    const BASEIMAGE& first = images[0];
    const COLORFORMAT& f = first.Format;
    if (f.FormatKind != 0 || f.BytesPerPixel == 0) return -1;
    const int levels = mipCount >= 2 ? mipCount : 1;
    std::uint8_t h[128] = {};
    std::memcpy(h, "DDS ", 4);
    Put32(h + 4, 124);
    // With levels, flag 0x20000 is added, and caps below gains 0x400008. ReadDdsImage believes the
    // level count only if it finds all of these bits.
    Put32(h + 8, mipCount >= 2 ? 0x2100F : 0x100F);
    Put32(h + 12, first.Height);
    Put32(h + 16, first.Width);
    // The pitch stated is that of an unpadded row, matching the rows written below, whatever pitch
    // the image has in memory.
    Put32(h + 20, static_cast<std::uint32_t>(f.BytesPerPixel) * first.Width);
    Put32(h + 28, mipCount >= 2 ? mipCount : 0);
    Put32(h + 76, 32);
    std::uint32_t caps = mipCount >= 2 ? 0x401008 : 0x1000;
    if (f.ChannelCount != 0 && f.FloatFlag) {
        // Indexed by channel count; a zero marks a count the format has no code for. Two channels
        // of 16-bit float give 112, three are refused.
        static const std::uint32_t k16[5] = {0, 111, 112, 0, 113}, k32[5] = {0, 114, 115, 0, 116};
        if (f.BitsPerChannel != 16 && f.BitsPerChannel != 32) {
            WriteLogTextUtf16(u"ＤＤＳセーブエラー：非対応のfloat型ビット数です\n");
            return -1;
        }
        const std::uint32_t code =
            f.ChannelCount <= 4 ? (f.BitsPerChannel == 16 ? k16 : k32)[f.ChannelCount] : 0;
        if (code == 0) {
            WriteLogTextUtf16(u"ＤＤＳセーブエラー：非対応のfloat型チャンネル数です\n");
            return -1;
        }
        Put32(h + 80, 0x4);
        Put32(h + 84, code);
    } else if (f.ChannelCount != 0 && f.BitsPerChannel == 16) {
        static const std::uint32_t k[5] = {0, 81, 34, 0, 36};
        const std::uint32_t code = f.ChannelCount <= 4 ? k[f.ChannelCount] : 0;
        if (code == 0) {
            WriteLogTextUtf16(
                u"ＤＤＳセーブエラー：非対応の整数型1チャンネル16ビットの型チャンネル数です\n");
            return -1;
        }
        Put32(h + 80, 0x4);
        Put32(h + 84, code);
    } else if (f.ChannelCount != 0) {
        // One row for each channel count. The masks for one and two channels are the ones
        // ReadDdsImage turns back into channel formats; with three or four the picture comes back
        // as a mask format.
        static const std::uint32_t masks[4][4] = {{0xFF, 0, 0, 0},
                                                  {0xFF00, 0xFF, 0, 0},
                                                  {0xFF0000, 0xFF00, 0xFF, 0},
                                                  {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}};
        if (f.BitsPerChannel != 8 || f.ChannelCount > 4) return -1;
        Put32(h + 80, 0x40);
        Put32(h + 88, f.ChannelCount * 8u);
        for (int i = 0; i < 4; ++i) Put32(h + 92 + i * 4, masks[f.ChannelCount - 1][i]);
    } else {
        // Flag 0x40 declares the colour masks valid, and 0x1 is added when there is alpha.
        Put32(h + 80, f.AlphaWidth != 0 ? 0x41 : 0x40);
        Put32(h + 88, f.BitsPerPixel);
        Put32(h + 92, f.RedMask);
        Put32(h + 96, f.GreenMask);
        Put32(h + 100, f.BlueMask);
        Put32(h + 104, f.AlphaMask);
        if (f.AlphaWidth != 0) caps |= 0x2;
    }
    Put32(h + 108, caps);
    // 0xFE00 is the cube bit 0x200 together with the six face bits 0xFC00, the full set
    // ReadDdsImage asks for.
    Put32(h + 112, cube ? 0xFE00 : 0);
    RemoveFileByPath(path);
    void* file = CreateWriteFile(path);
    if (file == nullptr) {
        WriteLogTextUtf16(u"ＤＤＳセーブ用ファイルのオープンに失敗しました\n");
        return -1;
    }
    bool ok = WriteAll(file, h, 128);
    // Levels are written unpadded, face after face, as the reader reads them.
    const BASEIMAGE* next = images;
    for (int face = 0; ok && face < (cube ? 6 : 1); ++face) {
        // next runs on through both loops and is never reset, so the images are consumed one after
        // another. Each is written with its own width, height and pitch.
        for (int level = 0; ok && level < levels; ++level, ++next) {
            const std::size_t row = std::size_t(next->Width) * next->Format.BytesPerPixel;
            const auto* p = static_cast<const std::uint8_t*>(next->Pixels);
            for (int y = 0; ok && y < next->Height; ++y) {
                ok = WriteAll(file, p + std::int64_t(y) * next->Pitch, row);
            }
        }
    }
    CloseWriteFile(file);
    return ok ? 0 : -1;
}

}  // namespace ZiDaz

// --- The reader driver ---------------------------------------------------------------------

namespace ZiDaz {

// Tried in this order until one succeeds; the null entry ends the walk and must stay last. Formats
// with a signature and TGA, which has none, share the table because every reader refuses foreign
// data by itself.
ImageReader ImageLoaderTable[10] = {ReadBmpImage,  ReadJpegImage, ReadPngImage,  ReadPngImageLibpng,
                                    ReadTgaImage,  ReadDdsImage,  ReadTiffImage, ReadBgraImage,
                                    ReadDbimImage, nullptr};
ImageReader PlatformImageReaderTable[2] = {ReadWicImage, nullptr};

void InitImageLoadParams(ImageLoadParams* params, int headerOnly) {
    // The clearing has to come first, since the user readers are copied into the same structure
    // right after. The access tables are copied by value, so a block can be altered for one load
    // without touching the shared tables.
    std::memset(params, 0, sizeof(*params));
    CopyUserImageReaders(params, headerOnly);
    params->StreamFunctions = *GetStreamFunctionTable();
    params->FileAccess = *GetFileStreamAccess();
    params->MemoryAccess = *GetMemoryStreamAccess();
    params->ConvertToPremultipliedAlpha = BaseImageLoadSettings.ConvertToPremultipliedAlpha;
    params->DecodeBlockFormats = BaseImageLoadSettings.DecodeBlockFormats;
    params->UseTransparentColor = BaseImageLoadSettings.UseTransparentColor;
    params->TransparentColor = BaseImageLoadSettings.TransparentColor;
}

namespace {

// One total per thread, so loads running side by side do not mix their counts.
thread_local std::uint64_t tDecodedPixels = 0;

// A reader that took the header has filled the size before it decodes, and leaves it there when
// the data then turns out damaged: its pixels count whether the decode ended or not.
void CountDecoded(const ImageLoadParams* params, const BASEIMAGE* image) {
    // The image is zeroed before each attempt, so a reader that refused the file before setting a
    // size adds nothing. Header-only loads decode no pixels and are left out.
    if (params->HeaderOnly || image->Width <= 0 || image->Height <= 0) return;
    tDecodedPixels +=
        static_cast<std::uint64_t>(image->Width) * static_cast<std::uint64_t>(image->Height);
}

}  // namespace

std::uint64_t CountDecodedImagePixels() {
    // The total only grows and is never reset. To measure one load, take the difference of two
    // calls made on the thread that does the loading.
    return tDecodedPixels;
}

int RunImageReaders(const ImageLoadParams* params, ImageReaderAccess* access, BASEIMAGE* image) {
    // Each attempt starts with the stream at 0 and a zeroed image, because the reader before it
    // may have moved the one and half filled the other. If one reader fails after setting 100 x
    // 100 and the next succeeds, 20000 pixels are counted.
    auto attempt = [&](ImageReader reader) {
        access->Ops->Seek(access->Stream, 0, 0);
        std::memset(image, 0, sizeof(*image));
        const bool read = reader(access, image, params->HeaderOnly) == 0;
        CountDecoded(params, image);
        return read;
    };
    std::memset(image, 0, sizeof(*image));
    // User readers go first and so can take over any format. There are at most 10 slots, and an
    // empty one is skipped without ending the walk. Unlike the built-in readers they are not
    // passed the header-only flag.
    for (int i = 0; i < params->UserReaderCount && i < 10; ++i) {
        access->Ops->Seek(access->Stream, 0, 0);
        std::memset(image, 0, sizeof(*image));
        if (params->UserReaders[i] == nullptr) continue;
        const bool read = params->UserReaders[i](access, image) == 0;
        CountDecoded(params, image);
        if (read) return 0;
    }
    // Only the value 1 moves the platform readers behind the built-in ones; any other value lets
    // them try first.
    const bool platformLast = BaseImageLoadSettings.PlatformReadersLast == 1;
    if (!platformLast) {
        for (ImageReader* r = PlatformImageReaderTable; *r; ++r) {
            if (attempt(*r)) return 0;
        }
    }
    for (ImageReader* r = ImageLoaderTable; *r; ++r) {
        // The table entry stays unchanged; for this load alone the JPEG reader is exchanged for
        // the variant that the parameters prefer.
        const ImageReader reader =
            *r == ReadJpegImage && params->PreferXrgb8 == 1 ? ReadJpegImageXrgb8 : *r;
        if (attempt(reader)) return 0;
    }
    if (platformLast) {
        for (ImageReader* r = PlatformImageReaderTable; *r; ++r) {
            if (attempt(*r)) return 0;
        }
    }
    // Clears what the last failed reader left, so the caller never sees a size without a picture.
    std::memset(image, 0, sizeof(*image));
    return -1;
}

int ReadImageWithParams(const ImageLoadParams* params, const char16_t* path, const void* memory,
                        std::size_t memorySize, int fromMemory, int makeDib, int mirror,
                        int separateAlpha, BASEIMAGE* result, BITMAPINFO** bitmapInfo,
                        void** pixelBits) {
    // Runs in fixed order: bring the file into memory, let the readers decode it, then mirror,
    // decode blocks, premultiply or key, and finally hand out either a DIB or the image. On every
    // exit the file copy is freed.
    void* copy = nullptr;
    const void* bytes = memory;
    std::size_t size = memorySize;
    if (!fromMemory) {
        const StreamFunctionTable& t = params->StreamFunctions;
        StreamValue stream = t.Open(path, 0, 1, 0);
        if (stream == 0) return -1;
        t.Seek(stream, 0, 2);
        std::int64_t length = t.Tell(stream);
        t.Seek(stream, 0, 0);
        size = static_cast<std::uint32_t>(length);
        // One byte is allocated even for an empty file, so that null means failure alone. The
        // readers then refuse the empty data.
        copy = Allocate(std::max<std::size_t>(size, 1));
        if (copy == nullptr || (size != 0 && t.Read(copy, size, 1, stream) != 1)) {
            FreeTrackedMemory(copy);
            t.Close(stream);
            return -1;
        }
        t.Close(stream);
        bytes = copy;
    } else if (memory == nullptr) {
        return -1;
    }
    MemoryStream* stream = CreateMemoryStream(bytes, size);
    if (stream == nullptr) {
        FreeTrackedMemory(copy);
        return -1;
    }
    // InitImageLoadParams took MemoryAccess from the memory stream's own table, so In::Block
    // recognises the stream and hands out data in place instead of copying it.
    ImageReaderAccess access{&params->MemoryAccess, stream};
    BASEIMAGE image{};
    const int found = RunImageReaders(params, &access, &image);
    params->MemoryAccess.Close(stream);
    if (found != 0) {
        FreeTrackedMemory(copy);
        return -1;
    }
    if (!params->HeaderOnly) {
        // Mirroring, keying and the DIB all need plain pixels, so block images decode first.
        auto fail = [&]() {
            // Frees whatever image holds at the moment of the call. Once keying has replaced the
            // image with an ARGB8 one, that is the new buffer, as the old one was disposed of
            // already.
            FreeTrackedMemory(image.Pixels);
            FreeTrackedMemory(copy);
            return -1;
        };
        // Mirroring moves single pixels, which compressed blocks do not offer, so the decoding
        // must come first even when DecodeBlockFormats is off.
        if (mirror == 1) {
            if (DecodeBlockCompressedBaseImage(&image, 1) != 0) return fail();
            MirrorBaseImageHorizontally(&image);
        }
        if (params->DecodeBlockFormats && DecodeBlockCompressedBaseImage(&image, 1) != 0) {
            return fail();
        }
        if (params->ConvertToPremultipliedAlpha) {
            // Keying applies only to pictures without alpha of their own and only if no separate
            // alpha is announced; in all other cases the pixels go through the premultiplying
            // branch.
            if (image.Format.AlphaWidth == 0 && params->UseTransparentColor == 1 &&
                !separateAlpha) {
                // Colour keying: the transparent colour becomes transparent black in ARGB8;
                // every other pixel has alpha 255, which is already premultiplied.
                if (DecodeBlockCompressedBaseImage(&image, 1) != 0) return fail();
                const COLORFORMAT& f = image.Format;
                // The loop below compares whole 32-bit words, so the layout must be exactly this
                // one. Anything else is first copied into a new ARGB8 image.
                const bool argb8 = f.ChannelCount == 0 && f.BytesPerPixel == 4 &&
                                   f.BitsPerPixel == 32 && f.FloatFlag == 0 && f.UnusedMask == 0 &&
                                   f.AlphaMask == 0xFF000000u && f.RedMask == 0xFF0000 &&
                                   f.GreenMask == 0xFF00 && f.BlueMask == 0xFF;
                if (!argb8) {
                    BASEIMAGE argbImage{};
                    if (NewBaseImageArgb8(image.Width, image.Height, &argbImage) != 0) {
                        return fail();
                    }
                    if (CopyWholeBaseImage(0, 0, &image, &argbImage) != 0) {
                        DisposeBaseImage(&argbImage);
                        return fail();
                    }
                    DisposeBaseImage(&image);
                    // The struct copy hands the new pixels over to image; argbImage must not be
                    // disposed of after this.
                    image = argbImage;
                }
                // The top byte of the caller's colour is forced to 255, because pixels without
                // transparency carry that alpha: 0x00FF00FF matches 0xFFFF00FF. The match is
                // exact, so a colour that is off by one stays opaque.
                const std::uint32_t key = params->TransparentColor | 0xFF000000u;
                for (int y = 0; y < image.Height; ++y) {
                    auto* row = reinterpret_cast<std::uint32_t*>(
                        static_cast<std::uint8_t*>(image.Pixels) +
                        static_cast<std::ptrdiff_t>(y) * image.Pitch);
                    for (int x = 0; x < image.Width; ++x) {
                        if (row[x] == key) row[x] = 0;
                    }
                }
            } else if (PremultiplyBaseImageAlpha(&image) != 0) {
                return fail();
            }
        }
        // In this mode the outcome goes out through bitmapInfo and pixelBits, and result is not
        // written. The caller then owns both the header block and the pixels.
        if (makeDib) {
            if (DecodeBlockCompressedBaseImage(&image, 1) != 0) return fail();
            auto* info = static_cast<BITMAPINFO*>(
                AllocateTrackedMemoryZeroed(1068, "DxBaseImage", __LINE__));
            if (info == nullptr) return fail();
            void* bits = nullptr;
            const int made = BaseImageToBitmapInfo(&image, info, &bits, 0, 0);
            if (made == -1) {
                FreeTrackedMemory(info);
                return fail();
            }
            // 1: the DIB has its own copy; 0: the image's pixels now belong to the DIB.
            if (made == 1) FreeTrackedMemory(image.Pixels);
            FreeTrackedMemory(copy);
            *bitmapInfo = info;
            *pixelBits = bits;
            return 0;
        }
    }
    *result = image;
    // The pixels have passed to result with the struct copy above, so only the file copy is left
    // to free. It is null when the data came from the caller's memory, which is never freed here.
    FreeTrackedMemory(copy);
    return 0;
}

int ReadImageToBaseImage(const char16_t* path, const void* memory, std::size_t memorySize,
                         int fromMemory, int makeDib, int mirror, int separateAlpha,
                         BASEIMAGE* result, BITMAPINFO** bitmapInfo, void** pixelBits) {
    // The parameters are built anew for each call, so the settings in force at that moment apply.
    ImageLoadParams params;
    InitImageLoadParams(&params, 0);
    return ReadImageWithParams(&params, path, memory, memorySize, fromMemory, makeDib, mirror,
                               separateAlpha, result, bitmapInfo, pixelBits);
}

int LoadBaseImageWithAlphaFile(const ImageLoadParams* params, const char16_t* path,
                               const void* memory, std::size_t memorySize, int fromMemory,
                               const void* alphaMemory, std::size_t alphaMemorySize, int alphaMode,
                               BASEIMAGE* result, BASEIMAGE* alphaResult, int mirror,
                               int separateAlpha) {
    // Answers -1 when the picture itself cannot be read, 0 when picture and alpha picture were
    // both read, and 1 when there is only the picture. The last is no error: the caller can go on
    // without alpha.
    if (ReadImageWithParams(params, path, memory, memorySize, fromMemory, 0, mirror, separateAlpha,
                            result, nullptr, nullptr) != 0) {
        return -1;
    }
    if (alphaResult == nullptr) return 1;
    int read;
    if (alphaMode == 0) {
        char16_t name[3072 / sizeof(char16_t)];
        // The size passed is in bytes: 3072, which is 1536 characters. The name is derived from
        // path, so this mode needs one even if the picture itself came from memory.
        MakeAlphaImageFileName(path, name, static_cast<int>(sizeof(name)));
        read = ReadImageWithParams(params, name, nullptr, 0, 0, 0, mirror, 0, alphaResult, nullptr,
                                   nullptr);
    } else if (alphaMode == 1) {
        read = ReadImageWithParams(params, nullptr, alphaMemory, alphaMemorySize, 1, 0, mirror, 0,
                                   alphaResult, nullptr, nullptr);
    } else {
        // Any other mode looks for no alpha picture and leaves alphaResult unwritten.
        return 1;
    }
    return read == 0 ? 0 : 1;
}

}  // namespace ZiDaz
