// gdi32's device-independent bitmaps: DIB sections (bitmaps whose pixels the caller reaches
// directly), and SetDIBitsToDevice and StretchDIBits, which draw a packed DIB into whatever
// surface a device context has through one copy routine. Images, fonts and the screen output all
// come through here.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Gdi32Internal.h"
#include "platform/Modules.h"

namespace platform::gdi {

namespace {

// Above this many bytes a DIB section or a decoded run-length picture is refused.
constexpr std::uint64_t kMaxDibBytes = 0x7FFFFFFF;

// One colour channel of a bit-field pixel.
struct Channel {
    DWORD mask = 0;
    int shift = 0;
    // Length of the unbroken run of set bits that starts at shift; Write scales an 8-bit value to
    // this many bits.
    int width = 0;
    DWORD max = 0;  // mask >> shift

    // Finds the channel's place from its mask: shift is the lowest set bit, width the run of set
    // bits above it. 0x3E0 gives shift 5, width 5 and max 31. A zero mask returns early, because
    // the search for a set bit would never end; max then stays 0 and Read and Write both give 0.
    explicit Channel(DWORD m = 0) : mask(m) {
        if (m == 0) return;
        while (!(m >> shift & 1)) ++shift;
        while (shift + width < 32 && (m >> (shift + width) & 1)) ++width;
        max = m >> shift;
    }
    // The channel of a pixel as 0..255; a channel's top value is 255 (v x 255 / top, truncated).
    DWORD Read(DWORD pixel) const {
        if (max == 0) return 0;
        // The product is taken in 64 bits because a wide mask times 255 overflows 32. With a
        // five-bit channel, 31 gives 255 and 16 gives 4080 / 31 = 131.
        return static_cast<DWORD>(static_cast<std::uint64_t>((pixel & mask) >> shift) * 255 / max);
    }
    // 0..255 placed into the channel's bits.
    DWORD Write(DWORD value) const {
        if (mask == 0) return 0;
        // Narrow channels drop the low bits and wide ones shift the value up, leaving zeros below.
        // For 0x7C00, 0xFF becomes 31 and lands as 0x7C00; the final mask keeps the result inside
        // the channel.
        DWORD v = width >= 8 ? value << (width - 8) : value >> (8 - width);
        return (v << shift) & mask;
    }
};

// A packed DIB as the copy routine reads it.
struct Dib {
    int width = 0;
    int height = 0;  // absolute
    // True when the first stored row is the lowest row of the picture, which a positive biHeight
    // says.
    bool bottomUp = true;
    int bitCount = 0;
    DWORD compression = BI_RGB;
    // Bytes from one stored row to the next, padding included.
    std::size_t stride = 0;
    Channel red, green, blue;
    bool masks = false;       // 16 or 32 bits read through red, green and blue
    // Entries beyond the colours the DIB supplies stay zero, which is black. The top byte is
    // always 0, so a palette colour is not mistaken for the gap marker that RowWriter skips.
    DWORD palette[256] = {};  // 0x00RRGGBB
};

// Copies the header out instead of reading it in place, so the caller's pointer need not be
// aligned. There is no null check here: callers test info first.
BITMAPINFOHEADER ReadHeader(const BITMAPINFO* info) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, info, sizeof(h));
    return h;
}

// Reads a BITMAPINFO; false for DIBs the copy routine does not draw.
bool ParseDib(const BITMAPINFO* info, Dib* dib) {
    if (info == nullptr) return false;
    BITMAPINFOHEADER h = ReadHeader(info);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096) return false;
    // INT_MIN is refused because it has no positive counterpart, so the negation two lines below
    // would overflow. Width, unlike height, may not be negative.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN) return false;
    dib->width = h.biWidth;
    dib->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    dib->bottomUp = h.biHeight > 0;
    dib->bitCount = h.biBitCount;
    dib->compression = h.biCompression;
    switch (h.biCompression) {
        case BI_RGB:
            if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 16 &&
                h.biBitCount != 24 && h.biBitCount != 32) {
                return false;
            }
            break;
        case BI_RLE8:
            // Run-length data is accepted bottom-up only, which lets DecodeRle treat its row 0 as
            // the bottom row.
            if (h.biBitCount != 8 || !dib->bottomUp) return false;
            break;
        case BI_RLE4:
            if (h.biBitCount != 4 || !dib->bottomUp) return false;
            break;
        case BI_BITFIELDS:
            if (h.biBitCount != 16 && h.biBitCount != 32) return false;
            break;
        default:
            return false;
    }
    // Rows are padded to a multiple of four bytes. Five pixels of 24 bits are 120 bits: (120 + 31)
    // / 32 = 4 words, so 16 bytes for 15 bytes of pixels.
    dib->stride = (static_cast<std::size_t>(dib->width) * dib->bitCount + 31) / 32 * 4;
    // The three masks sit right behind the 40-byte header. In the larger V4 and V5 headers the
    // same offset holds the header's own mask fields, so one read serves both forms. The colour
    // table, by contrast, starts after the full biSize.
    const BYTE* after = reinterpret_cast<const BYTE*>(info) + sizeof(BITMAPINFOHEADER);
    if (h.biCompression == BI_BITFIELDS) {
        DWORD m[3];
        std::memcpy(m, after, sizeof(m));
        dib->red = Channel(m[0]);
        dib->green = Channel(m[1]);
        dib->blue = Channel(m[2]);
        dib->masks = true;
    } else if (h.biBitCount == 16) {
        // A 16-bit DIB without masks of its own is 5-5-5, with the top bit unused. A plain 32-bit
        // DIB leaves masks false and takes the shorter path in DecodeRow.
        dib->red = Channel(0x7C00);
        dib->green = Channel(0x3E0);
        dib->blue = Channel(0x1F);
        dib->masks = true;
    }
    if (h.biBitCount <= 8) {
        DWORD count = 1u << h.biBitCount;
        // biClrUsed can only shorten the table. Zero or a value above the depth's maximum means
        // the full table, so the loop stays within the 256 entries of palette.
        if (h.biClrUsed != 0 && h.biClrUsed < count) count = h.biClrUsed;
        const BYTE* table = reinterpret_cast<const BYTE*>(info) + h.biSize;
        for (DWORD i = 0; i < count; ++i) {
            const BYTE* e = table + i * 4;
            // Table entries are stored blue, green, red, reserved. The reserved byte is dropped,
            // which keeps the top byte zero.
            dib->palette[i] = DWORD(e[2]) << 16 | DWORD(e[1]) << 8 | e[0];
        }
    }
    return true;
}

// Decodes run-length data into one palette index per pixel, stored rows (bottom row first);
// -1 marks the pixels the data skips.
bool DecodeRle(const Dib& dib, const BYTE* data, std::size_t size, std::vector<std::int16_t>* out) {
    std::uint64_t count = static_cast<std::uint64_t>(dib.width) * dib.height;
    // The limit applies to the decoded form, two bytes per pixel, and not to the compressed data.
    // The count is 64-bit so that width x height cannot wrap before the test.
    if (count * sizeof(std::int16_t) > kMaxDibBytes) return false;
    try {
        out->assign(static_cast<std::size_t>(count), -1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const bool four = dib.compression == BI_RLE4;
    std::int64_t x = 0, y = 0;
    // Stores one index at the cursor and moves it right. Pixels outside the picture are dropped
    // but still advance x, so a run that is too long is cut at the edge and does not spill into
    // the next row.
    auto put = [&](int index) {
        if (x >= 0 && x < dib.width && y >= 0 && y < dib.height) {
            (*out)[static_cast<std::size_t>(y) * dib.width + static_cast<std::size_t>(x)] =
                static_cast<std::int16_t>(index);
        }
        ++x;
    };
    std::size_t p = 0;
    // Data comes in byte pairs. Decoding ends at an end-of-bitmap code, when the pairs run out or
    // once y passes the last row; pixels not reached by then keep -1.
    while (p + 1 < size && y < dib.height) {
        BYTE n = data[p], v = data[p + 1];
        p += 2;
        if (n > 0) {
            // A run of n pixels. In the 4-bit form the two halves of v alternate, high half first:
            // count 5 with 0x12 gives 1, 2, 1, 2, 1.
            for (int i = 0; i < n; ++i) put(four ? ((i & 1) ? v & 0xF : v >> 4) : v);
        } else if (v == 0) {
            // End of line: the cursor returns to column 0 of the next row up. Pixels left over in
            // the old row stay marked as skipped.
            x = 0;
            ++y;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            // A delta: the next two bytes move the cursor right and up without drawing, so what it
            // passes over stays -1.
            if (p + 1 >= size) break;
            x += data[p];
            y += data[p + 1];
            p += 2;
        } else {
            // Literal pixels, v of them: one byte each, or two to a byte in the 4-bit form, where
            // five pixels take three bytes.
            std::size_t bytes = four ? (v + 1u) / 2 : v;
            for (int i = 0; i < v; ++i) {
                std::size_t at = p + (four ? i / 2 : i);
                // Data that ends inside a literal run keeps the pixels read so far; p then lies at
                // or past the end and the outer loop stops.
                if (at >= size) break;
                put(four ? ((i & 1) ? data[at] & 0xF : data[at] >> 4) : data[at]);
            }
            // Literal runs are padded to an even length, so three bytes of pixels move p by four.
            // Without the rounding the following pairs would be read one byte off.
            p += (bytes + 1) & ~std::size_t(1);
        }
    }
    return true;
}

// Reads source pixels `cols[0..n)` of one stored row as 0x00RRGGBB.
void DecodeRow(const Dib& dib, const BYTE* row, const int* cols, int n, DWORD* out) {
    // Each branch leaves the top byte of out zero, since RowWriter takes a non-zero top byte to
    // mean "leave the destination alone". The columns come from a list, so scaling and mirroring
    // are already settled by the time a row is decoded.
    switch (dib.bitCount) {
        case 1:
            for (int i = 0; i < n; ++i)
                out[i] = dib.palette[row[cols[i] >> 3] >> (7 - (cols[i] & 7)) & 1];
            break;
        case 4:
            for (int i = 0; i < n; ++i) {
                BYTE b = row[cols[i] >> 1];
                // The left pixel of a pair is in the high half of the byte, so even columns take b
                // >> 4.
                out[i] = dib.palette[(cols[i] & 1) ? b & 0xF : b >> 4];
            }
            break;
        case 8:
            for (int i = 0; i < n; ++i) out[i] = dib.palette[row[cols[i]]];
            break;
        case 16:
            for (int i = 0; i < n; ++i) {
                // Put together from single bytes, low byte first, so the row needs no 2-byte
                // alignment.
                DWORD p = DWORD(row[cols[i] * 2]) | DWORD(row[cols[i] * 2 + 1]) << 8;
                out[i] = dib.red.Read(p) << 16 | dib.green.Read(p) << 8 | dib.blue.Read(p);
            }
            break;
        case 24:
            for (int i = 0; i < n; ++i) {
                const BYTE* s = row + cols[i] * 3;
                out[i] = DWORD(s[2]) << 16 | DWORD(s[1]) << 8 | s[0];
            }
            break;
        case 32:
            if (!dib.masks) {
                for (int i = 0; i < n; ++i) {
                    DWORD p;
                    std::memcpy(&p, row + cols[i] * 4, 4);
                    // The fourth byte of a plain 32-bit pixel may hold anything. Kept, it would
                    // make RowWriter skip the pixel.
                    out[i] = p & 0xFFFFFF;
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    DWORD p;
                    std::memcpy(&p, row + cols[i] * 4, 4);
                    out[i] = dib.red.Read(p) << 16 | dib.green.Read(p) << 8 | dib.blue.Read(p);
                }
            }
            break;
    }
}

// Writes 0x00RRGGBB pixels into a surface row from column x; pixels with a non-zero top byte are
// left as they are (run-length gaps).
class RowWriter {
  public:
    // Keeps a reference to the surface, which must outlive the writer. If all three masks are zero
    // the usual layout of the depth is taken: 5-5-5 for 16 bits, XRGB otherwise. The channels
    // matter for 16 and 32 bits only; 24-bit rows have a fixed byte order and the lower depths go
    // through the palette.
    explicit RowWriter(const Surface& s) : s_(s) {
        bool m = s.redMask | s.greenMask | s.blueMask;
        if (s.bitCount == 16) {
            red_ = Channel(m ? s.redMask : 0x7C00);
            green_ = Channel(m ? s.greenMask : 0x3E0);
            blue_ = Channel(m ? s.blueMask : 0x1F);
        } else {
            red_ = Channel(m ? s.redMask : 0xFF0000);
            green_ = Channel(m ? s.greenMask : 0xFF00);
            blue_ = Channel(m ? s.blueMask : 0xFF);
        }
    }

    // The caller does the clipping: x to x + n - 1 must lie inside the row. Gaps are tested before
    // any conversion, so they neither touch the row nor reach the colour search.
    void Write(BYTE* row, int x, const DWORD* px, int n) {
        switch (s_.bitCount) {
            case 32:
                for (int i = 0; i < n; ++i) {
                    if (px[i] >> 24) continue;
                    DWORD v = Pack(px[i]);
                    std::memcpy(row + (x + i) * 4, &v, 4);
                }
                break;
            case 24:
                for (int i = 0; i < n; ++i) {
                    if (px[i] >> 24) continue;
                    BYTE* d = row + (x + i) * 3;
                    d[0] = static_cast<BYTE>(px[i]);
                    d[1] = static_cast<BYTE>(px[i] >> 8);
                    d[2] = static_cast<BYTE>(px[i] >> 16);
                }
                break;
            case 16:
                for (int i = 0; i < n; ++i) {
                    if (px[i] >> 24) continue;
                    auto v = static_cast<std::uint16_t>(Pack(px[i]));
                    std::memcpy(row + (x + i) * 2, &v, 2);
                }
                break;
            case 8:
            case 4:
            case 1:
                for (int i = 0; i < n; ++i) {
                    if (px[i] >> 24) continue;
                    int c = x + i;
                    DWORD index = Nearest(px[i]);
                    if (s_.bitCount == 8) {
                        row[c] = static_cast<BYTE>(index);
                    } else if (s_.bitCount == 4) {
                        BYTE& b = row[c / 2];
                        // Two pixels share the byte, so the other half is kept; odd columns are
                        // the low half.
                        b = (c & 1) ? static_cast<BYTE>((b & 0xF0) | (index & 0xF))
                                    : static_cast<BYTE>((b & 0x0F) | (index & 0xF) << 4);
                    } else {
                        // Column 0 is the highest bit of the byte. The seven neighbouring pixels
                        // are preserved by setting or clearing just this bit.
                        BYTE bit = static_cast<BYTE>(0x80 >> (c & 7));
                        row[c / 8] = (index & 1) ? (row[c / 8] | bit) : (row[c / 8] & ~bit);
                    }
                }
                break;
        }
    }

  private:
    DWORD Pack(DWORD rgb) const {
        return red_.Write(rgb >> 16 & 0xFF) | green_.Write(rgb >> 8 & 0xFF) |
               blue_.Write(rgb & 0xFF);
    }
    // Finds the palette entry with the smallest squared distance in red, green and blue. The
    // comparison is strict, so the lowest index wins among equal entries, and a surface without a
    // palette gives index 0. The last answer is remembered because neighbouring pixels often
    // repeat; that relies on the palette staying the same while the writer exists.
    DWORD Nearest(DWORD rgb) {
        if (rgb == lastColour_) return lastIndex_;
        long best = -1;
        DWORD found = 0;
        for (int i = 0; i < s_.paletteSize && s_.palette; ++i) {
            long dr = long(s_.palette[i].rgbRed) - long(rgb >> 16 & 0xFF),
                 dg = long(s_.palette[i].rgbGreen) - long(rgb >> 8 & 0xFF),
                 db = long(s_.palette[i].rgbBlue) - long(rgb & 0xFF);
            long d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best) {
                best = d;
                found = static_cast<DWORD>(i);
            }
        }
        lastColour_ = rgb;
        lastIndex_ = found;
        return found;
    }

    const Surface& s_;
    Channel red_, green_, blue_;
    // No real colour equals this start value: Write skips pixels with a non-zero top byte, so the
    // first lookup always searches.
    DWORD lastColour_ = 0xFFFFFFFF;
    DWORD lastIndex_ = 0;
};

// One axis of a copy: destination offsets [0, destSize) map to source offsets.
struct Axis {
    int destFirst = 0;  // first destination coordinate (lowest)
    int destSize = 0;
    bool destFlip = false;
    int srcFirst = 0;  // lowest source coordinate
    int srcSize = 0;
    bool srcFlip = false;

    // Turns signed sizes into a lowest coordinate, a positive size and a flip flag. A negative
    // size counts leftwards or upwards from the start and includes it: dx = 10 with dw = -4 covers
    // 7 to 10, so destFirst is 7 and destSize 4.
    Axis(int dx, int dw, int sx, int sw) {
        if (dw < 0) {
            destFirst = dx + dw + 1;
            destSize = -dw;
            destFlip = true;
        } else {
            destFirst = dx;
            destSize = dw;
        }
        if (sw < 0) {
            srcFirst = sx + sw + 1;
            srcSize = -sw;
            srcFlip = true;
        } else {
            srcFirst = sx;
            srcSize = sw;
        }
    }
    // The source offset (within the source rectangle) that destination index d shows, where d
    // counts from destFirst upwards: the source pixel under the destination pixel's centre,
    // floor((d + 0.5) x source size / destination size), as the library's presentations pick it
    // (a centre that falls on a source pixel's edge takes the pixel after it).
    int Source(int d) const {
        // A mirrored destination is walked from its far end. If both axes are flipped the two
        // reversals cancel: with 4 to 4 pixels, d = 0 gives i = 3, j = 3 and then 0.
        std::int64_t i = destFlip ? destSize - 1 - d : d;
        // Needs a non-zero destSize, which CopyDib makes sure of. Doubling the terms keeps the
        // half pixel in integers. Two pixels stretched to four give 2/8, 6/8, 10/8, 14/8, so 0, 0,
        // 1, 1; four shrunk to two give 4/4 and 12/4, so 1 and 3. The result stays below srcSize,
        // because the largest i is destSize - 1.
        auto j = static_cast<int>((2 * i + 1) * srcSize / (2 * std::int64_t{destSize}));
        return srcFlip ? srcSize - 1 - j : j;
    }
};

// Copies n XRGB pixels with the fourth byte cleared, four at a time where the vector unit can;
// true when any pixel written differs from the one it replaced.
bool CopyClearingTop(BYTE* to, const BYTE* from, int n) {
    int i = 0;
    std::uint32_t differ = 0;
#if defined(__SSE2__)
    const __m128i colour = _mm_set1_epi32(0xFFFFFF);
    __m128i diff = _mm_setzero_si128();
    // Unaligned loads and stores are used because a copy can start at any column. Differences are
    // gathered in diff across the whole row and tested once after the loop.
    for (; i + 4 <= n; i += 4) {
        const __m128i v =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 4)), colour);
        __m128i* out = reinterpret_cast<__m128i*>(to + i * 4);
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(out), v));
        _mm_storeu_si128(out, v);
    }
    // The mask is 0xFFFF only if all four lanes of diff are zero, that is, if no pixel in the
    // vector part changed.
    differ = _mm_movemask_epi8(_mm_cmpeq_epi32(diff, _mm_setzero_si128())) != 0xFFFF;
#endif
    // Takes the last pixels that do not fill a vector, or the whole row where SSE2 is not
    // available.
    for (; i < n; ++i) {
        std::uint32_t v, old;
        std::memcpy(&v, from + i * 4, 4);
        std::memcpy(&old, to + i * 4, 4);
        v &= 0xFFFFFF;
        differ |= old ^ v;
        std::memcpy(to + i * 4, &v, 4);
    }
    return differ != 0;
}

// Writes n destination XRGB pixels, each source pixel twice, with the fourth byte cleared: the
// nearest pixels of a stretch to exactly double width. True when any pixel written differs from
// the one it replaced.
bool CopyDoublingClearingTop(BYTE* to, const BYTE* from, int n) {
    int i = 0;
    std::uint32_t differ = 0;
#if defined(__SSE2__)
    const __m128i colour = _mm_set1_epi32(0xFFFFFF);
    __m128i diff = _mm_setzero_si128();
    // Eight destination pixels use four source pixels, so the source offset in bytes is i / 2 x 4
    // = i x 2. Interleaving v with itself turns s0 s1 s2 s3 into s0 s0 s1 s1 and s2 s2 s3 s3.
    for (; i + 8 <= n; i += 8) {
        const __m128i v =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * 2)), colour);
        __m128i* low = reinterpret_cast<__m128i*>(to + i * 4);
        __m128i* high = reinterpret_cast<__m128i*>(to + i * 4 + 16);
        const __m128i a = _mm_unpacklo_epi32(v, v), b = _mm_unpackhi_epi32(v, v);
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(low), a));
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(high), b));
        _mm_storeu_si128(low, a);
        _mm_storeu_si128(high, b);
    }
    differ = _mm_movemask_epi8(_mm_cmpeq_epi32(diff, _mm_setzero_si128())) != 0xFFFF;
#endif
    for (; i < n; ++i) {
        std::uint32_t v, old;
        std::memcpy(&v, from + (i / 2) * 4, 4);
        std::memcpy(&old, to + i * 4, 4);
        v &= 0xFFFFFF;
        differ |= old ^ v;
        std::memcpy(to + i * 4, &v, 4);
    }
    return differ != 0;
}

// Reports one surface row as the half-open range y to y + 1; surfaces without a change record are
// skipped.
void MarkRow(const Surface& dest, std::int64_t y) {
    if (dest.changes) dest.changes->Mark(static_cast<int>(y), static_cast<int>(y) + 1);
}

}  // namespace

namespace detail {

// Draws sourceRect of the DIB into destRect, scaling and mirroring as the signs and sizes ask. For
// uncompressed DIBs, bits points at stored row firstScan and holds scanCount rows. False means the
// DIB could not be read or decoded; having nothing to draw, through an empty rectangle or full
// clipping, is success. Destination pixels with no source pixel keep their value.
bool CopyDib(const Surface& dest, DibRect destRect, const BITMAPINFO* info, const void* bits,
             std::size_t bitsSize, DibRect sourceRect, int firstScan, int scanCount) {
    Dib dib;
    if (!ParseDib(info, &dib) || bits == nullptr) return false;
    if (dest.bits == nullptr || dest.width <= 0 || dest.height <= 0) return true;
    if (destRect.width == 0 || destRect.height == 0 || sourceRect.width == 0 ||
        sourceRect.height == 0) {
        return true;
    }
    const bool rle = dib.compression == BI_RLE8 || dib.compression == BI_RLE4;
    std::vector<std::int16_t> indices;
    // The run-length picture is decoded whole before any drawing, because its rows have no fixed
    // offsets and cannot be reached directly when scaling or mirroring.
    if (rle && !DecodeRle(dib, static_cast<const BYTE*>(bits), bitsSize, &indices)) return false;

    Axis ax(destRect.x, destRect.width, sourceRect.x, sourceRect.width);
    Axis ay(destRect.y, destRect.height, sourceRect.y, sourceRect.height);

    // The destination columns inside the surface whose source column lies inside the DIB.
    std::vector<int> cols;
    // Surface column of cols[0]. The accepted columns are adjacent, so this and the length of cols
    // describe the whole span to write.
    int firstCol = -1;
    // Gives the range of destination offsets that fall on the surface. With destFirst = -3,
    // destSize = 10 and a surface 5 wide, it runs from 3 up to 8, which is surface columns 0 to 4.
    // The range is empty when from is not below to.
    auto visible = [](const Axis& a, int size, int* from, int* to) {
        *from = static_cast<int>(std::max<std::int64_t>(0, -std::int64_t(a.destFirst)));
        *to =
            static_cast<int>(std::min<std::int64_t>(a.destSize, std::int64_t(size) - a.destFirst));
    };
    int dFrom, dTo;
    visible(ax, dest.width, &dFrom, &dTo);
    for (int d = dFrom; d < dTo; ++d) {
        std::int64_t x = std::int64_t(ax.destFirst) + d;
        std::int64_t c = std::int64_t(ax.srcFirst) + ax.Source(d);
        if (c < 0 || c >= dib.width) {
            // Source columns move in one direction as d grows, so once the DIB has been left after
            // being inside it, no later column can return. That also guarantees the span has no
            // holes.
            if (!cols.empty()) break;
            continue;
        }
        if (cols.empty()) firstCol = static_cast<int>(x);
        cols.push_back(static_cast<int>(c));
    }
    if (cols.empty()) return true;
    const int n = static_cast<int>(cols.size());
    // One row of 0x00RRGGBB pixels, reused for each row that has to be converted.
    std::vector<DWORD> pixels(cols.size());
    RowWriter writer(dest);
    const BYTE* base = static_cast<const BYTE*>(bits);
    // 64-bit because StretchDIBits passes INT_MAX as the count, and a sum in int could overflow.
    const std::int64_t bandEnd = std::int64_t(firstScan) + scanCount;

    // Rows and columns copied one to one between identical pixel layouts are plain copies.
    bool plain =
        !rle && !ax.destFlip && !ax.srcFlip && ax.srcSize == ax.destSize &&
        ((dib.bitCount == 24 && dest.bitCount == 24) ||
         (dib.bitCount == 32 && dest.bitCount == 32 &&
          (!dib.masks ||
           (dib.red.mask == 0xFF0000 && dib.green.mask == 0xFF00 && dib.blue.mask == 0xFF)) &&
          ((dest.redMask | dest.greenMask | dest.blueMask) == 0 ||
           (dest.redMask == 0xFF0000 && dest.greenMask == 0xFF00 && dest.blueMask == 0xFF))));

    // Stretched copies between the same 32-bit layout take each nearest pixel as it is; a
    // destination row whose source row is the one before it repeats that row.
    const bool sameXrgb =
        !rle && !plain && dib.bitCount == 32 && dest.bitCount == 32 &&
        (!dib.masks ||
         (dib.red.mask == 0xFF0000 && dib.green.mask == 0xFF00 && dib.blue.mask == 0xFF)) &&
        ((dest.redMask | dest.greenMask | dest.blueMask) == 0 ||
         (dest.redMask == 0xFF0000 && dest.greenMask == 0xFF00 && dest.blueMask == 0xFF));
    // A stretch to exactly double width whose first column starts a pair shows source column
    // cols[0] + i / 2 at column i.
    bool doubled = sameXrgb;
    // Columns 5, 5, 6, 6, 7 pass. A stretch clipped in the middle of a pair gives 5, 6, 6 and
    // fails, so it goes through the pixel-by-pixel loop instead.
    for (int i = 0; doubled && i < n; ++i) doubled = cols[i] == cols[0] + i / 2;
    // Source row last written and, below, the destination row it went to. Later rows copy from the
    // surface itself, where the fourth bytes are already cleared. The -1 never matches, since
    // stored rows are at least 0.
    std::int64_t lastStored = -1;
    const BYTE* lastOut = nullptr;

    visible(ay, dest.height, &dFrom, &dTo);
    for (int d = dFrom; d < dTo; ++d) {
        std::int64_t y = std::int64_t(ay.destFirst) + d;
        // Source rows count from the DIB's origin, which is also the order they are stored in: a
        // bottom-up DIB's origin is its bottom row, so the top of the rectangle is its last row.
        std::int64_t j = ay.Source(d);
        // For a bottom-up DIB with srcFirst = 20 and srcSize = 10, the top destination row (j = 0)
        // shows stored row 29 and the last one row 20. A top-down DIB runs from 20 to 29.
        std::int64_t stored = dib.bottomUp ? std::int64_t(ay.srcFirst) + ay.srcSize - 1 - j
                                           : std::int64_t(ay.srcFirst) + j;
        // Rows outside the DIB are passed over one by one, leaving their destination as it was.
        if (stored < 0 || stored >= dib.height) continue;
        // The offset is signed because the pitch is negative for surfaces stored bottom-up.
        BYTE* out = dest.bits + static_cast<std::ptrdiff_t>(y) * dest.pitch;
        if (rle) {
            const std::int16_t* row = indices.data() + stored * dib.width;
            for (int i = 0; i < n; ++i) {
                std::int16_t v = row[cols[i]];
                // Skipped pixels get a non-zero top byte, which makes RowWriter keep what is
                // underneath.
                pixels[static_cast<std::size_t>(i)] = v < 0 ? 0xFF000000 : dib.palette[v];
            }
        } else {
            // Rows the caller did not supply are not drawn. The row address below counts from
            // firstScan, since bits starts at that row and not at row 0.
            if (stored < firstScan || stored >= bandEnd) continue;
            const BYTE* row = base + static_cast<std::size_t>(stored - firstScan) * dib.stride;
            // With equal sizes and no flip, Source(d) is d, so cols holds consecutive columns and
            // one block starting at cols[0] covers the span.
            if (plain) {
                int bpp = dib.bitCount / 8;
                if (dib.bitCount == 32) {  // the fourth byte of an XRGB pixel is not colour
                    if (CopyClearingTop(out + static_cast<std::ptrdiff_t>(firstCol) * 4,
                                        row + static_cast<std::ptrdiff_t>(cols[0]) * 4, n)) {
                        MarkRow(dest, y);
                    }
                } else {
                    BYTE* to = out + static_cast<std::ptrdiff_t>(firstCol) * bpp;
                    const BYTE* from = row + static_cast<std::ptrdiff_t>(cols[0]) * bpp;
                    const std::size_t bytes = static_cast<std::size_t>(n) * bpp;
                    // With a change record the row is compared first, so an identical row is
                    // neither written nor marked. Without one the comparison would serve nothing
                    // and the row is just copied.
                    if (dest.changes == nullptr || std::memcmp(to, from, bytes) != 0) {
                        std::memcpy(to, from, bytes);
                        MarkRow(dest, y);
                    }
                }
                continue;
            }
            if (sameXrgb) {
                BYTE* to = out + static_cast<std::ptrdiff_t>(firstCol) * 4;
                bool changed = false;
                // When the picture is stretched vertically, neighbouring destination rows often
                // share a source row; copying the finished row avoids picking its pixels again.
                if (stored == lastStored && lastOut != nullptr) {
                    const std::size_t bytes = static_cast<std::size_t>(n) * 4;
                    changed = dest.changes == nullptr || std::memcmp(to, lastOut, bytes) != 0;
                    if (changed) std::memcpy(to, lastOut, bytes);
                } else if (doubled) {
                    changed = CopyDoublingClearingTop(
                        to, row + static_cast<std::ptrdiff_t>(cols[0]) * 4, n);
                } else {
                    // General scaling or mirroring: each column takes its source pixel through
                    // cols, with the same clearing and change test as the vector copies.
                    std::uint32_t differ = 0;
                    for (int i = 0; i < n; ++i) {
                        std::uint32_t v, old;
                        std::memcpy(&v, row + static_cast<std::ptrdiff_t>(cols[i]) * 4, 4);
                        std::memcpy(&old, to + i * 4, 4);
                        v &= 0xFFFFFF;
                        differ |= old ^ v;
                        std::memcpy(to + i * 4, &v, 4);
                    }
                    changed = differ != 0;
                }
                if (changed) MarkRow(dest, y);
                lastStored = stored;
                lastOut = to;
                continue;
            }
            DecodeRow(dib, row, cols.data(), n, pixels.data());
        }
        // Run-length rows and rows that need conversion end here. They are marked as changed
        // without being compared with the old contents.
        writer.Write(out, firstCol, pixels.data(), n);
        MarkRow(dest, y);
    }
    return true;
}

}  // namespace detail

namespace {

// A DIB section: its own zeroed pixels, selectable into memory contexts.
class DibSection : public BitmapObject {
  public:
    // A palette, if given, has at most 256 entries and is copied, so the caller's table may go
    // away. biSizeImage is overwritten with the real size, whatever the caller's header said,
    // because Allocate and Describe rely on it.
    DibSection(const BITMAPINFOHEADER& header, const DWORD masks[3], const RGBQUAD* palette,
               int paletteSize, std::size_t stride)
        : header_(header), stride_(stride), paletteSize_(paletteSize) {
        std::memcpy(masks_, masks, sizeof(masks_));
        if (palette) std::memcpy(palette_, palette, sizeof(RGBQUAD) * paletteSize);
        header_.biSizeImage = static_cast<DWORD>(stride * Height());
    }

    // Must succeed before Bits, GetSurface or Describe can give a pixel address. The trailing
    // parentheses zero the memory, and a failed allocation is reported as false instead of an
    // exception.
    bool Allocate() {
        pixels_.reset(new (std::nothrow) BYTE[header_.biSizeImage]());
        return pixels_ != nullptr;
    }
    BYTE* Bits() { return pixels_.get(); }
    int Height() const { return header_.biHeight < 0 ? -header_.biHeight : header_.biHeight; }

    // Describes the pixels with row 0 at the top, whichever way they are stored. With height 3 and
    // stride 8, a bottom-up section gives bits at offset 16 and pitch -8, so row 2 is at offset 0.
    // The surface points into this object's pixels and palette and must not outlive it.
    bool GetSurface(Surface* out) override {
        int h = Height();
        bool bottomUp = header_.biHeight > 0;
        out->bits = pixels_.get() + (bottomUp ? (h - 1) * stride_ : 0);
        out->width = header_.biWidth;
        out->height = h;
        out->pitch = bottomUp ? -static_cast<int>(stride_) : static_cast<int>(stride_);
        out->bitCount = header_.biBitCount;
        out->redMask = masks_[0];
        out->greenMask = masks_[1];
        out->blueMask = masks_[2];
        out->palette = paletteSize_ ? palette_ : nullptr;
        out->paletteSize = paletteSize_;
        return true;
    }

    // A null out asks for the size needed. Otherwise the buffer size picks the answer: the full
    // DIBSECTION, just its BITMAP part, or 0 when not even that fits. The return value is the
    // number of bytes written.
    int Describe(int size, void* out, bool) const override {
        if (out == nullptr) return sizeof(DIBSECTION);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        DIBSECTION ds{};
        ds.dsBm.bmType = 0;
        ds.dsBm.bmWidth = header_.biWidth;
        ds.dsBm.bmHeight = Height();
        ds.dsBm.bmWidthBytes = static_cast<LONG>(stride_);
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = header_.biBitCount;
        // The start of the memory, as CreateDIBSection hands it out, and not the top row that
        // GetSurface gives for a bottom-up section.
        ds.dsBm.bmBits = pixels_.get();
        if (size < static_cast<int>(sizeof(DIBSECTION))) {
            std::memcpy(out, &ds.dsBm, sizeof(BITMAP));
            return sizeof(BITMAP);
        }
        ds.dsBmih = header_;
        std::memcpy(ds.dsBitfields, masks_, sizeof(masks_));
        std::memcpy(out, &ds, sizeof(ds));
        return sizeof(DIBSECTION);
    }

  private:
    BITMAPINFOHEADER header_;
    std::size_t stride_;
    DWORD masks_[3] = {};
    RGBQUAD palette_[256] = {};
    int paletteSize_;
    std::unique_ptr<BYTE[]> pixels_;
};

}  // namespace

}  // namespace platform::gdi

namespace platform::gdi32 {

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD) {
    // Cleared before any check, so the caller sees null on each failure path; the real address is
    // stored only once there is a handle.
    if (bits) *bits = nullptr;
    // Only sections with RGB colour tables and their own memory are made; a file mapping passed in
    // section is refused.
    if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr) return nullptr;
    BITMAPINFOHEADER h = gdi::ReadHeader(info);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biSize > 4096) return nullptr;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT_MIN || h.biPlanes != 1) {
        return nullptr;
    }
    int bitCount = h.biBitCount;
    if (h.biCompression == BI_BITFIELDS) {
        if (bitCount != 16 && bitCount != 32) return nullptr;
    } else if (h.biCompression != BI_RGB || (bitCount != 1 && bitCount != 4 && bitCount != 8 &&
                                             bitCount != 16 && bitCount != 24 && bitCount != 32)) {
        return nullptr;
    }
    // Same padding to four bytes as in ParseDib, in 64 bits so that the size test below sees the
    // true product. That limit also lets the stride fit the signed pitch in GetSurface.
    std::uint64_t stride = (std::uint64_t(h.biWidth) * bitCount + 31) / 32 * 4;
    std::uint64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    if (stride * height > gdi::kMaxDibBytes) return nullptr;

    DWORD masks[3] = {};
    const BYTE* after = reinterpret_cast<const BYTE*>(info) + sizeof(BITMAPINFOHEADER);
    if (h.biCompression == BI_BITFIELDS) {
        std::memcpy(masks, after, sizeof(masks));
    } else if (bitCount == 16) {
        masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
    } else if (bitCount == 32) {
        // Plain 16- and 32-bit sections get their default masks written out, so GetSurface and
        // Describe report them. For 24 bits and below they stay zero.
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    RGBQUAD palette[256] = {};
    int paletteSize = 0;
    if (bitCount <= 8) {
        // The section always has the full palette for its depth. If biClrUsed is smaller, just
        // that many entries are copied and the rest stay black.
        paletteSize = 1 << bitCount;
        DWORD count = paletteSize;
        if (h.biClrUsed != 0 && h.biClrUsed < count) count = h.biClrUsed;
        std::memcpy(palette, reinterpret_cast<const BYTE*>(info) + h.biSize, count * 4);
    }
    auto dib = std::make_shared<gdi::DibSection>(h, masks, bitCount <= 8 ? palette : nullptr,
                                                 paletteSize, static_cast<std::size_t>(stride));
    // The memory is obtained before the object gets a handle, so a failure here leaves no handle
    // behind.
    if (!dib->Allocate()) return nullptr;
    void* pixels = dib->Bits();
    HBITMAP handle = gdi::AddObject(dib);
    if (handle && bits) *bits = pixels;
    return handle;
}

namespace {

// The run-length data of a DIB ends where its header says; other DIBs are bounded by their rows.
std::size_t DataSize(const BITMAPINFO* info) {
    BITMAPINFOHEADER h = gdi::ReadHeader(info);
    if ((h.biCompression == BI_RLE8 || h.biCompression == BI_RLE4) && h.biSizeImage != 0) {
        return h.biSizeImage;
    }
    return SIZE_MAX;
}

}  // namespace

// Draws without scaling a band of scanLines rows, of which the first is stored row startScan.
// Source and destination have the same size, so CopyDib maps pixels one to one.
int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                      UINT usage) {
    if (usage != DIB_RGB_COLORS || info == nullptr || bits == nullptr) return 0;
    // These arrive unsigned and are passed on as int. A value above INT_MAX would turn negative,
    // and a negative size means mirroring to CopyDib.
    if (width > INT_MAX || height > INT_MAX || startScan > INT_MAX || scanLines > INT_MAX) {
        return 0;
    }
    gdi::Surface surface;
    if (!gdi::DcSurface(dc, &surface)) return 0;
    BITMAPINFOHEADER h = gdi::ReadHeader(info);
    gdi::detail::DibRect dest{xDest, yDest, static_cast<int>(width), static_cast<int>(height)};
    gdi::detail::DibRect source{xSrc, ySrc, static_cast<int>(width), static_cast<int>(height)};
    if (!gdi::detail::CopyDib(surface, dest, info, bits, DataSize(info), source,
                              static_cast<int>(startScan), static_cast<int>(scanLines))) {
        return 0;
    }
    std::int64_t rows = h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight;
    // The result counts the supplied rows that exist in the DIB, regardless of clipping: 100 rows
    // with startScan 90 and 20 lines give 10, and a start past the end gives 0.
    std::int64_t lines = std::min<std::int64_t>(scanLines, rows - startScan);
    return lines > 0 ? static_cast<int>(lines) : 0;
}

// Draws with scaling; negative widths or heights mirror the picture. SRCCOPY is the one raster
// operation accepted, others return 0 without drawing.
int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                  int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                  DWORD rop) {
    if (usage != DIB_RGB_COLORS || rop != SRCCOPY || info == nullptr || bits == nullptr) {
        return 0;
    }
    gdi::Surface surface;
    if (!gdi::DcSurface(dc, &surface)) return 0;
    BITMAPINFOHEADER h = gdi::ReadHeader(info);
    gdi::detail::DibRect dest{xDest, yDest, destWidth, destHeight};
    gdi::detail::DibRect source{xSrc, ySrc, srcWidth, srcHeight};
    // The band from 0 to INT_MAX takes in all stored rows, since bits holds the whole DIB here.
    if (!gdi::detail::CopyDib(surface, dest, info, bits, DataSize(info), source, 0, INT_MAX)) {
        return 0;
    }
    // The result is the DIB's full height, not the number of rows drawn. The negation cannot
    // overflow, because CopyDib has already refused a height of INT_MIN.
    return h.biHeight < 0 ? -h.biHeight : h.biHeight;
}

namespace {
const ModuleExports kExports("gdi32.dll", {{"CreateDIBSection", Export(&CreateDIBSection)},
                                           {"SetDIBitsToDevice", Export(&SetDIBitsToDevice)},
                                           {"StretchDIBits", Export(&StretchDIBits)}});
}  // namespace

}  // namespace platform::gdi32
