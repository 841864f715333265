// The glyph cache of a font: square cells in a texture (a graph) while a device is in use, else in
// a memory strip; the lookup of a character's glyph, the batch that renders missing glyphs, the
// levels of anti-aliased glyphs, the edges of edged fonts, the replacement of the oldest slot
// when the cache is full, and the upload of changed cells to the texture.
//
// Every glyph is clipped to its cell: whatever its size, nothing is written into a neighbouring
// cell or past the cache.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Main/DxFont.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxFontWin.h"

namespace ZiDaz {

namespace {

constexpr const char* kSourceFile = "DxFontCache";
// The top limit for slots in either kind of cache. ResetGlyphCache also writes one entry past the
// capacity, so the font's glyphs array must have room for this many entries plus one.
constexpr int kMaxCapacity = 2024;
// The list of glyphs that the 16-bit index cannot hold (codes above 0xFFFF or with a variation
// selector) stops at this length; Link then drops the entry that was linked first.
constexpr int kMaxLargeCodes = 1024;

// Division that rounds toward minus infinity for a positive b, where plain integer division rounds
// toward zero: -5 by 4 gives -((5 + 3) / 4) = -2, not -1. Glyph offsets left of or above the
// origin are negative, and rounding them toward zero would shift those glyphs by a pixel.
int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Needs both the type bit and a real size, so an edged type with edge size 0 takes the plain paths
// here: no second image half, no stamps and no widened cell.
bool IsEdged(const FontHandleData* font) {
    return (font->fontType & 1) != 0 && font->edgeSize > 0;
}

bool IsAntialiased(int fontType) {
    return (fontType & 2) != 0;
}

// The stamp of one ink pixel onto its edge: offsets from the ink pixel, in rows from the top.
struct Offset {
    int dx, dy;
};

// Turns a drawn pattern of 2 * size + 1 rows and columns into offsets from its centre, so that
// each offset lies within -size..size. CacheRenderedGlyph relies on that range when it indexes its
// edge buffer without a check.
void AddShape(std::vector<Offset>& out, const char* const* rows, int size) {
    for (int y = 0; y < 2 * size + 1; ++y) {
        for (int x = 0; x < 2 * size + 1; ++x) {
            if (rows[y][x] == 'X') out.push_back({x - size, y - size});
        }
    }
}

// The neighbours that an ink pixel turns into edge. Sizes 2 to 4 use the fixed rounded shapes,
// larger ones the nonzero bytes of the font's edgePattern; with no pattern the list is empty and
// the glyph gets no edge.
std::vector<Offset> StampOffsets(const FontHandleData* font, bool memory) {
    static const char* const kSize2[] = {".XXX.", "XXXXX", "XXXXX", "XXXXX", ".XXX."};
    static const char* const kSize3[] = {"...X...", ".XXXXX.", ".XXXXX.", "XXXXXXX",
                                         ".XXXXX.", ".XXXXX.", "...X..."};
    static const char* const kSize4[] = {"..XXXXX..", ".XXXXXXX.", "XXXXXXXXX",
                                         "XXXXXXXXX", "XXXXXXXXX", "XXXXXXXXX",
                                         "XXXXXXXXX", ".XXXXXXX.", "..XXXXX.."};
    std::vector<Offset> out;
    const int e = font->edgeSize;
    if (e == 1) {
        // With size 1 the two stores differ: the strip gets the four direct neighbours, the
        // texture the whole 3 x 3 block, so diagonal corners are edge only on a texture.
        if (memory) {
            out = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
        } else {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) out.push_back({dx, dy});
        }
    } else if (e == 2) {
        AddShape(out, kSize2, 2);
    } else if (e == 3) {
        AddShape(out, kSize3, 3);
    } else if (e == 4) {
        AddShape(out, kSize4, 4);
    } else if (e > 4 && font->edgePattern.Pixels != nullptr) {
        const auto* p = static_cast<const std::uint8_t*>(font->edgePattern.Pixels);
        for (int y = 0; y < 2 * e + 1; ++y)
            for (int x = 0; x < 2 * e + 1; ++x)
                if (p[y * font->edgePattern.Pitch + x] != 0) out.push_back({x - e, y - e});
    }
    return out;
}

// One pixel of the cache image: white, the glyph in alpha.
void PutCachePixel(BASEIMAGE& image, int x, int y, std::uint32_t value) {
    // The row offset is widened before the multiplication, so a large image cannot overflow an
    // int. The pixel is copied with memcpy because a row pointer need not be aligned for a 16 or
    // 32-bit store.
    auto* row =
        static_cast<std::uint8_t*>(image.Pixels) + static_cast<std::ptrdiff_t>(y) * image.Pitch;
    if (image.Format.BytesPerPixel == 4) {
        std::memcpy(row + x * 4, &value, 4);
    } else {
        auto v = static_cast<std::uint16_t>(value);
        std::memcpy(row + x * 2, &v, 2);
    }
}

// Colour is white whatever the alpha, so the alpha alone carries the glyph. The mask cuts off
// alpha bits that do not fit the format: with one alpha bit at position 15, alpha 1 gives 0x8000
// on top of 0x7FFF.
std::uint32_t WhiteWithAlpha(const COLORFORMAT& f, int alpha) {
    std::uint32_t white = f.RedMask | f.GreenMask | f.BlueMask;
    return white | ((static_cast<std::uint32_t>(alpha) << f.AlphaPosition) & f.AlphaMask);
}

// level << shift - 1 with a shift that may be negative.
int ShiftedMinusOne(int level, int shift) {
    if (level == 0) return 0;
    int v = shift >= 0 ? level << shift : level >> -shift;
    // Taking one off makes the full level fit: level 16 with shift 4 is 256, stored as 255, and
    // level 8 becomes 127. With shift 0 the lowest level, 1, becomes 0 and so vanishes.
    return v > 0 ? v - 1 : 0;
}

// Converts a level on the given scale (1, 16, 64 or 255) to an alpha of alphaBits bits. When the
// format has fewer bits than a 16 or 64 level scale needs, any ink at all becomes full alpha.
int AlphaOf(int level, int scale, int alphaBits) {
    const int full = (1 << alphaBits) - 1;
    switch (scale) {
        case 1:
            return level ? full : 0;
        case 16:
            return alphaBits < 4 ? (level ? full : 0) : ShiftedMinusOne(level, alphaBits - 4);
        case 64:
            // Full coverage is full alpha with or without an edge: the 16 levels of a 4 x 4
            // glyph (stored as 4 x count) then give the same alphas as in 16 levels, and as the
            // memory strip gives them.
            if (alphaBits < 6) return level ? full : 0;
            return ShiftedMinusOne(level, alphaBits - 6);
        default:
            // The 255 scale only loses low bits: with 4 alpha bits, level 255 becomes 15 and level
            // 15 becomes 0.
            return alphaBits >= 8 ? level : level >> (8 - alphaBits);
    }
}

// The scale of the levels that a source kind gives: 1 (one bit), 16, 64 or 255; 0 for a kind
// that does not exist.
int ScaleOfKind(int kind, bool texture, bool texture32) {
    switch (kind) {
        case 0:
        case 5:
            return 1;
        case 1:
        case 2:
            return texture32 ? 64 : 16;
        case 3:
            return texture32 ? 255 : 16;
        case 4:
        case 7:
            return texture ? 64 : 16;
        case 6:
            return 16;
        case 8:
            return texture ? 255 : 16;
        default:
            return 0;
    }
}

// A rendered glyph bitmap together with how to read it. For the supersampled kinds 1 to 3, w is
// the side of the source block behind one output pixel (4, 8 or 16), and r is the number of empty
// rows put above the bitmap so that its top falls on a block boundary. For the other kinds w is 1
// and r is 0.
struct Source {
    const std::uint8_t* bits;
    int width, height, pitch, kind, w, r;
    bool texture32, texture;
};

// The level of one output pixel of the glyph.
int LevelAt(const Source& s, int x, int y) {
    const FontSystemStateData& t = FontSystemState;
    // Anything outside the bitmap reads as empty. Supersampled pixels depend on this, as their
    // first block starts r rows above the bitmap and their last may run past its end.
    auto byteAt = [&](int row, int column) -> int {
        if (row < 0 || row >= s.height || column < 0 || column >= s.pitch) return 0;
        return s.bits[static_cast<std::ptrdiff_t>(row) * s.pitch + column];
    };
    switch (s.kind) {
        case 0:
            if (x >= s.width) return 0;
            // One bit per pixel with the leftmost pixel in the highest bit: x = 10 reads byte 1
            // and shifts it right by 5.
            return (byteAt(y, x >> 3) >> (7 - (x & 7))) & 1;
        case 5:
            if (x >= s.width) return 0;
            return byteAt(y, x) != 0 ? 1 : 0;
        case 1:
        case 2:
        case 3: {
            int count = 0;
            for (int k = 0; k < s.w; ++k) {
                // Output row y covers source rows y * w - r to y * w - r + w - 1. With w = 4 and r
                // = 3, row 0 covers -3..0 and so sees only source row 0, while row 1 covers 1..4.
                int row = y * s.w - s.r + k;
                if (s.w == 4) {
                    // A block four bits wide is half a byte, so even columns take the high half
                    // and odd ones the low half.
                    int b = byteAt(row, x >> 1);
                    count += t.popCount[(x & 1) ? (b & 0x0F) : (b >> 4)];
                } else if (s.w == 8) {
                    count += t.popCount[byteAt(row, x)];
                } else {
                    count += t.popCount[byteAt(row, 2 * x)] + t.popCount[byteAt(row, 2 * x + 1)];
                }
            }
            if (s.texture32) {
                // The at most 16 set bits of a 4 x 4 block are stretched to the 64 scale that
                // ScaleOfKind reports for this kind on a 32-bit texture.
                if (s.w == 4) return count * 4;
                if (s.w == 8) return count;
                // A full 16 x 16 block has 256 set bits, one more than the 255 scale and the
                // level8To16 table index allow.
                return std::min(count, 255);
            }
            if (s.w == 4) return count;
            if (s.w == 8) return count / 4;
            return t.level8To16[std::min(count, 255)];
        }
        case 4: {
            if (x >= s.width) return 0;
            int b = byteAt(y, x >> 1);
            int n = (x & 1) ? (b & 0x0F) : (b >> 4);
            return s.texture ? t.level4To64[n] : t.level4To16[n];
        }
        case 6:
            // The byte is capped at the top of its scale, as a larger value would turn into an
            // alpha or strip level beyond the range that the later steps assume.
            return x >= s.width ? 0 : std::min(byteAt(y, x), 16);
        case 7: {
            int v = x >= s.width ? 0 : std::min(byteAt(y, x), 64);
            return s.texture ? v : v / 4;
        }
        case 8: {
            int v = x >= s.width ? 0 : byteAt(y, x);
            return s.texture ? v : t.level8To16[v];
        }
        default:
            return 0;
    }
}

// Eight bytes of a source row from `at` on; the bytes past `end` read as 0.
std::uint64_t RowBytes(const std::uint8_t* row, int at, int end) {
    std::uint64_t v = 0;
    if (at + 8 <= end) {
        std::memcpy(&v, row + at, 8);
    } else {
        // Byte i goes to bits 8 * i, the order in which memcpy fills the value on a little-endian
        // machine, so both branches give the same layout. If `at` is at or past `end`, the loop
        // does not run and the result is 0.
        for (int i = 0; i < end - at; ++i) v |= static_cast<std::uint64_t>(row[at + i]) << (8 * i);
    }
    return v;
}

// The set bits of each byte of v, in that byte (0..8).
std::uint64_t BitsPerByte(std::uint64_t v) {
    // Adds neighbouring bits in ever larger groups: pairs, then fours, then whole bytes. For a
    // byte 0xFF the steps give 0xAA, 0x44 and finally 8.
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    return (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

// The set bits of each half of each byte of v: the high halves' counts (0..4) in the bytes of
// *high, the low halves' in those of *low.
void BitsPerNibble(std::uint64_t v, std::uint64_t* high, std::uint64_t* low) {
    // Stops one step before BitsPerByte does, while the counts are still held per four bits. A
    // byte 0xF1 becomes 0x41, so its high count is 4 and its low count is 1.
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    *high = (v >> 4) & 0x0F0F0F0F0F0F0F0Fu;
    *low = v & 0x0F0F0F0F0F0F0F0Fu;
}

// The levels of the glyph's first width x height output pixels into `levels` (row after row).
// A supersampled glyph counts the ink of its w x w blocks eight source bytes at a time, each
// byte's count in its own byte of a 64-bit sum (at most 8 x 16 = 128 bits, so no byte carries
// into the next); every other kind, and a glyph wider than the sums hold, goes pixel by pixel.
void FillLevels(const Source& s, int width, int height, int* levels) {
    constexpr int kChunks = 64;
    const int bytesPerPixel = s.w == 16 ? 2 : 1;
    // The source bytes that output pixels reach, eight to a sum (w = 4: two sums, one for the
    // high halves and one for the low).
    const int reachedBytes =
        std::max(0, std::min(s.pitch, s.w == 4 ? (width + 1) / 2 : width * bytesPerPixel));
    // Source bytes beyond the last wanted output pixel are not read, so a glyph much wider than
    // its cell costs no more than the visible part.
    const int chunks = (reachedBytes + 7) / 8;
    const int pixelBytes = s.w == 16 ? 2 * width : width;
    // Both limits are needed. The first keeps the sums inside their array; the second keeps
    // `count` large enough when the width asked for is greater than the row has bytes, in which
    // case chunks stays small but pixels still read further.
    if (s.kind < 1 || s.kind > 3 || chunks > kChunks || pixelBytes > 16 * kChunks) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                levels[static_cast<std::ptrdiff_t>(y) * width + x] = LevelAt(s, x, y);
        return;
    }
    // The counts in source order (w = 4: the high half's before the low half's), 0 past the
    // reached bytes and as far as any pixel reads.
    std::uint64_t sums[2 * kChunks];
    std::uint8_t count[16 * kChunks + 32];
    // With w = 4 each source byte yields two counts, so twice as many entries of `count` hold real
    // data.
    const int known = s.w == 4 ? 2 * reachedBytes : reachedBytes;
    const int read = std::max(known, pixelBytes);
    for (int y = 0; y < height; ++y) {
        std::fill(sums, sums + 2 * chunks, 0);
        // Rows of the block above or below the bitmap are left out rather than read as zero, which
        // gives the same sums as LevelAt without a check for each byte.
        const int first = std::max(0, y * s.w - s.r);
        const int last = std::min(s.height, y * s.w - s.r + s.w);
        for (int row = first; row < last; ++row) {
            const std::uint8_t* in = s.bits + static_cast<std::ptrdiff_t>(row) * s.pitch;
            if (s.w == 4) {
                for (int c = 0; c < chunks; ++c) {
                    std::uint64_t high, low;
                    BitsPerNibble(RowBytes(in, 8 * c, reachedBytes), &high, &low);
                    sums[2 * c] += high;
                    sums[2 * c + 1] += low;
                }
            } else {
                for (int c = 0; c < chunks; ++c)
                    sums[c] += BitsPerByte(RowBytes(in, 8 * c, reachedBytes));
            }
        }
        if (s.w == 4) {
            for (int c = 0; c < chunks; ++c) {
                std::uint8_t high[8], low[8];
                std::memcpy(high, &sums[2 * c], 8);
                std::memcpy(low, &sums[2 * c + 1], 8);
                for (int i = 0; i < 8; ++i) {
                    // The high half of a byte is the left pixel, so its count comes first. After
                    // this, count[x] is the ink of output pixel x, as with w = 8.
                    count[16 * c + 2 * i] = high[i];
                    count[16 * c + 2 * i + 1] = low[i];
                }
            }
        } else {
            std::memcpy(count, sums, static_cast<std::size_t>(chunks) * 8);
        }
        // Pixels to the right of the source row must read as empty; without the fill they would
        // pick up whatever the array on the stack held.
        if (read > known) std::fill(count + known, count + read, 0);
        int* out = levels + static_cast<std::ptrdiff_t>(y) * width;
        if (s.w == 16) {
            for (int x = 0; x < width; ++x) {
                // Two bytes side by side make one 16-pixel-wide block. Each gives at most 128, so
                // a full block is 256 and needs the cap.
                const int n = count[2 * x] + count[2 * x + 1];
                out[x] =
                    s.texture32 ? std::min(n, 255) : FontSystemState.level8To16[std::min(n, 255)];
            }
        } else if (s.w == 8) {
            for (int x = 0; x < width; ++x) out[x] = s.texture32 ? count[x] : count[x] / 4;
        } else {
            for (int x = 0; x < width; ++x) out[x] = s.texture32 ? count[x] * 4 : count[x];
        }
    }
}

// Takes a slot's old glyph out of the lookup before the slot is reused. Without it the old code
// would still lead to this entry and be drawn with the new glyph's pixels. An entry that is not
// valid is in neither table, so nothing is done for it.
void Unlink(FontHandleData* font, FontGlyphEntry* entry) {
    if (!entry->valid) return;
    NoteGlyphCacheChange();
    if (entry->indexEntry != nullptr) {
        entry->indexEntry->present = 0;
        entry->indexEntry->entry = nullptr;
        entry->indexEntry = nullptr;
    } else {
        for (int i = 0; i < font->extendedCount; ++i) {
            if (font->extended[i] == entry) {
                // Closing the gap keeps the list in the order of linking, which Link relies on to
                // drop the oldest entry first.
                std::memmove(&font->extended[i], &font->extended[i + 1],
                             sizeof(FontGlyphEntry*) *
                                 static_cast<std::size_t>(font->extendedCount - i - 1));
                --font->extendedCount;
                break;
            }
        }
    }
    entry->valid = 0;
}

// Makes a filled entry findable: codes up to 0xFFFF without a selector go straight into an index
// by code, the others into a list searched from the front. The null indexEntry of a listed entry
// is what tells Unlink where to look.
void Link(FontHandleData* font, FontGlyphEntry* entry) {
    NoteGlyphCacheChange();
    if (entry->code > 0xFFFF || entry->selector != 0) {
        if (font->extendedCount >= kMaxLargeCodes) {
            for (int i = 0; i < font->extendedCount; ++i) {
                if (font->extended[i] != entry) {
                    // The dropped glyph keeps its slot, but marked not valid, so Unlink has
                    // nothing to do when the slot's turn comes.
                    font->extended[i]->valid = 0;
                    std::memmove(&font->extended[i], &font->extended[i + 1],
                                 sizeof(FontGlyphEntry*) *
                                     static_cast<std::size_t>(font->extendedCount - i - 1));
                    --font->extendedCount;
                    break;
                }
            }
        }
        font->extended[font->extendedCount++] = entry;
        entry->indexEntry = nullptr;
    } else {
        FontCacheIndexEntry& pair = font->cacheIndex[entry->code];
        pair.present = 1;
        pair.entry = entry;
        entry->indexEntry = &pair;
    }
    entry->valid = 1;
}

// A cached glyph (not a glyph image) for the code and selector, without loading.
FontGlyphEntry* FindCached(FontHandleData* font, std::uint32_t code, std::uint32_t selector) {
    if (code > 0xFFFF || selector != 0) {
        for (int i = 0; i < font->extendedCount; ++i) {
            FontGlyphEntry* e = font->extended[i];
            if (e->code == code && e->selector == selector) return e;
        }
        return nullptr;
    }
    const FontCacheIndexEntry& pair = font->cacheIndex[code];
    // `present` alone is not enough: while PrepareTextGlyphs collects a batch it sets `present`
    // with no entry, to mark a code as already queued. Such a code is not cached yet.
    return pair.present && pair.entry != nullptr ? pair.entry : nullptr;
}

// Glyph images live in their own array, outside the slots, and are searched one by one; being
// outside the ring of slots, they are not replaced when the cache fills up.
FontGlyphEntry* FindImage(FontHandleData* font, std::uint32_t code, std::uint32_t selector) {
    for (int i = 0; i < font->imageCount; ++i) {
        FontGlyphEntry& e = font->images[i];
        if (e.valid && e.code == code && e.selector == selector) return &e;
    }
    return nullptr;
}

bool IsVariationSelector(std::uint32_t code) {
    // The supplementary variation selectors of Unicode. They lie above 0xFFFF, so in UTF-16 each
    // takes two units; PrepareTextGlyphs attaches one to the code before it rather than treating
    // it as a character.
    return code >= 0xE0100 && code <= 0xE01EF;
}

// One code of UTF-16 text; 0 units when the text ends inside a pair.
std::uint32_t ReadCode(const char16_t* text, int left, int* units) {
    std::uint32_t c = text[0];
    if (c >= 0xD800 && c < 0xDC00) {
        // A high surrogate without its low half comes back as it stands, using one unit, unless
        // the text ends there; the caller can then tell a broken pair from a cut one.
        if (left < 2 || text[1] < 0xDC00 || text[1] >= 0xE000) {
            *units = left < 2 ? 0 : 1;
            return c;
        }
        *units = 2;
        // Ten bits come from each half: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00u);
    }
    *units = 1;
    return c;
}

}  // namespace

// The first flag set decides, in the order 32-bit, alpha channel, alpha test. CreateGlyphCache
// asks for 32 bits for anti-aliased fonts and for one alpha bit for the others.
int GetGlyphTextureFormat(int alphaChannel, int alphaTest, int bits32, COLORFORMAT* format) {
    if (bits32) return InitColorFormatArgb8(format);
    if (alphaChannel)
        return InitColorFormatFromMasks(format, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
    if (alphaTest)
        return InitColorFormatFromMasks(format, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0);
    return InitColorFormatR5G6B5(format);
}

namespace {

// The cache as one strip of cells in memory, which the software path draws from.
int SetUpMemoryStrip(FontHandleData* font, int setting) {
    const int cell = font->metrics.cellSize;
    // Only the plain type packs eight pixels into a byte. The others need a byte each, for a
    // level, for the body and edge marks, or for two levels of four bits.
    const int bits = font->fontType == DX_FONTTYPE_NORMAL ? 1 : 8;
    int capacity = setting;
    // Without a setting the slots share a budget of 0x50000 pixels, but number at least 20: cell
    // size 32 gives 327680 / 1024 = 320 slots, size 128 gives exactly 20, and larger cells stay at
    // 20.
    if (capacity <= 0) capacity = std::max(0x50000 / (cell * cell), 20);
    capacity = std::min(capacity, kMaxCapacity);
    font->capacity = capacity;
    font->memImageBitsPerPixel = bits;
    font->memImagePitch = (bits * cell + 7) / 8;
    // As many columns as slots makes every slotRow 0. The cells lie one below another, so a cell
    // starts at row cacheIndex * cell of the strip.
    font->cache.columns = capacity;
    font->memImagePixels = AllocateTrackedMemoryZeroed(
        static_cast<std::size_t>(font->memImagePitch) * cell * capacity, kSourceFile, __LINE__);
    if (font->memImagePixels == nullptr) {
        WriteLogTextUtf16(
            u"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
        return -1;
    }
    return 0;
}

}  // namespace

// Makes the graph if the font still needs one, and must run before the graph is used. It returns 0
// when there is nothing to do, and also after a move to the memory strip, so a caller that needs
// the graph has to look at onTexture afterwards.
int EnsureGlyphCacheGraph(FontHandleData* font) {
    FontGlyphCacheState& c = font->cache;
    if (!c.onTexture || c.graphMissing != 1) return 0;
    // A device that is not ready (lost, being reset) makes no graph now but will later.
    if (!Backend_IsDeviceReady()) return -1;
    if (CreateGlyphCacheGraph(font, 0) == 0) return 0;
    // The device is there and still refuses the graph: the font goes on in memory, as one whose
    // graph could not be made at its creation, rather than drawing and measuring nothing.
    WriteLogTextUtf16(u"テクスチャ文字キャッシュの作成に失敗しました\n");
    if (SetUpMemoryStrip(font, FontSystemState.createParams.cacheCapacity) != 0) return -1;
    DisposeBaseImage(&c.image);
    c.graphMissing = 0;
    c.onTexture = 0;
    // The strip has its own capacity and number of columns, so the slot positions worked out for
    // the texture no longer hold, and no glyph has pixels in the new memory.
    ResetGlyphCache(font);
    return 0;
}

// Fixes the cell size, chooses texture or memory strip, and sets up the matching store. The font's
// metrics are enlarged in place by the edge, so a second call on the same metrics would add the
// edge again.
int CreateGlyphCache(const FontCreateParams* params, FontHandleData* font, int async) {
    FontGlyphCacheState& c = font->cache;
    const bool antialiased = IsAntialiased(font->fontType);
    const bool edged = IsEdged(font);
    int cell = font->metrics.cellSize;
    int height = font->metrics.height;
    if (edged) {
        cell += 2 * font->edgeSize;
        height += 2 * font->edgeSize;
    }
    // The cell is rounded up to a multiple of 8 and the height to an even number, then the cell is
    // raised to the height if it is smaller. Cell 21 and height 19 with edge 2 become 25 and 23,
    // then 32 and 24.
    cell = (cell + 7) / 8 * 8;
    height = (height + 1) / 2 * 2;
    if (cell < height) cell = height;
    if (cell <= 0) cell = 8;
    font->metrics.cellSize = static_cast<std::uint16_t>(cell);
    font->metrics.height = static_cast<std::uint16_t>(height);
    const GraphicsSystemStateData& g = GraphicsSystemState;
    c.onTexture = g.DevicePresent && !g.HardwareForbidden && !params->forceMemImageCache ? 1 : 0;
    c.textureColorDepth = antialiased ? 32 : 16;
    const int setting = params->cacheCapacity;
    if (c.onTexture) {
        int maxTexture = g.MaxTextureSize > 0 ? g.MaxTextureSize : 8192;
        int limitH = std::min(maxTexture, 8192);
        // An edged font's image is twice as wide as w, the body on the left and the edge on the
        // right, so each half may take only half of the largest texture width.
        int limitW = std::min(edged ? maxTexture / 2 : maxTexture, 8192);
        int w = 8, h = 8;
        int screenW = 0, screenH = 0;
        GetScreenSize(&screenW, &screenH);
        const long long area85 = static_cast<long long>(screenW) * screenH * 85 / 100;
        int capacity = (w / cell) * (h / cell);
        if (capacity >= kMaxCapacity) capacity = kMaxCapacity;
        // Doubles width and height in turn until the image holds enough cells, so the capacity can
        // exceed the setting. With cell 32 and setting 10, 128 x 64 gives 8 cells and 128 x 128
        // gives 16, where it stops. Without a setting it stops at 85% of the screen's area: 640 x
        // 480 asks for 261120 pixels, which 512 x 512 is the first to reach.
        while (capacity < kMaxCapacity) {
            if (setting > 0 && capacity >= setting) break;
            if (setting <= 0 && static_cast<long long>(w) * h >= area85 && capacity >= 10) break;
            if (w < limitW) {
                if (h < limitH && h < w)
                    h *= 2;
                else
                    w *= 2;
            } else if (h < limitH) {
                h *= 2;
            } else {
                break;
            }
            capacity = (w / cell) * (h / cell);
            if (capacity >= kMaxCapacity) capacity = kMaxCapacity;
        }
        // Not one cell fits into the largest texture allowed, so the font uses the memory strip
        // further down.
        if (capacity < 1) {
            c.onTexture = 0;
        } else {
            c.imageWidth = w;
            c.imageHeight = h;
            // The number of cells in the image's height, because slots are filled from top to
            // bottom and then move right. slotRow therefore gives the x position of a cell and
            // slotColumn its y position.
            c.columns = h / cell;
            font->capacity = capacity;
            COLORFORMAT format;
            GetGlyphTextureFormat(antialiased, !antialiased, c.textureColorDepth == 32, &format);
            if (NewBaseImageInFormat(edged ? 2 * w : w, h, &format, &c.image) != 0) {
                WriteLogTextUtf16(u"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
                return -1;
            }
            FillBaseImage(&c.image, 255, 255, 255, 0);
            c.graphMissing = 1;
            // On a load thread the graph is made by the first use on the main thread.
            if (!async && CreateGlyphCacheGraph(font, async) != 0) {
                WriteLogTextUtf16(u"テクスチャ文字キャッシュの作成に失敗しました\n");
                DisposeBaseImage(&c.image);
                c.graphMissing = 0;
                c.onTexture = 0;
            }
        }
    }
    if (!c.onTexture && SetUpMemoryStrip(font, setting) != 0) return -1;
    c.workBufferSize = (cell + 4) * (cell + 4);
    c.workBuffer =
        AllocateTrackedMemory(static_cast<std::size_t>(c.workBufferSize), kSourceFile, __LINE__);
    if (c.workBuffer == nullptr) {
        WriteLogTextUtf16(u"フォントの作業用バッファの作成に失敗しました\n");
        return -1;
    }
    if (CreateFontCacheDib(params, font, async) != 0) return -1;
    // The slot positions depend on the final capacity and columns, which a fall back to the strip
    // may have changed, so the reset comes last.
    ResetGlyphCache(font);
    return 0;
}

// Builds the graph from the size of the cache image. graphMissing is cleared before anything can
// fail, so a failure is not tried again by itself: the caller has to move the font to the memory
// strip, as both callers here do.
int CreateGlyphCacheGraph(FontHandleData* font, int) {
    FontGlyphCacheState& c = font->cache;
    if (c.graphMissing != 1) return 0;
    c.graphMissing = 0;
    // The view of the edge half cut from the graph that went still holds that graph's texture:
    // kept, it would never be freed, and once the device has ended its texture would be released
    // a second time.
    if (c.edgeHalf >= 0 && !c.edgeHalfGone) DestroyGraph(c.edgeHalf);
    c.edgeHalf = -1;
    const bool antialiased = IsAntialiased(font->fontType);
    GraphCreateParams params;
    InitGraphCreateParams(&params, antialiased ? c.textureColorDepth : 16, antialiased ? 1 : 0,
                          antialiased ? 0 : 1);
    params.KeptAlways = 1;
    params.Reserved1 = 1;
    c.graph = CreateBlankGraph(&params, c.image.Width, c.image.Height, 0, 0, 0, 0, nullptr);
    if (c.graph < 0) {
        c.graph = -1;
        return -1;
    }
    if (IsEdged(font)) {
        // The edge half is a view of the right half of the same graph, not a texture of its own,
        // so body and edge are uploaded to one graph and a cell has the same position in both
        // halves.
        c.edgeHalf = DeriveGraphFromRect(c.imageWidth, 0, c.imageWidth, c.imageHeight, c.graph);
        if (c.edgeHalf < 0) {
            DestroyGraph(c.graph);
            c.graph = c.edgeHalf = -1;
            return -1;
        }
        c.edgeHalfGone = 0;
        SetGraphDeleteFlag(c.edgeHalf, &c.edgeHalfGone);
    }
    // Registers the field that EnsureGlyphCacheGraph tests, so that the loss of the graph can show
    // there as a 1 and lead to a new one.
    SetGraphDeleteFlag(c.graph, &c.graphMissing);
    int tw = 0, th = 0;
    GetGraphTextureSize(c.graph, &tw, &th);
    // The texture behind a graph may be larger than the graph, so its real size is kept for
    // texture coordinates, with the image size in its place if none is reported.
    c.textureWidth = tw > 0 ? tw : c.image.Width;
    c.textureHeight = th > 0 ? th : c.image.Height;
    c.inverseTextureWidth = 1.0f / static_cast<float>(c.textureWidth);
    c.inverseTextureHeight = 1.0f / static_cast<float>(c.textureHeight);
    // The new graph has none of the glyphs that were cached before. Emptying the cache makes each
    // of them be rendered and uploaded again when it is next needed.
    ResetGlyphCache(font);
    return 0;
}

// Forgets all cached glyphs and numbers the slots anew from the capacity and columns, so it must
// run after either has changed. The pixels stay as they are, since CacheRenderedGlyph clears a
// cell before it draws ink into it. Glyph images are not touched.
int ResetGlyphCache(FontHandleData* font) {
    NoteGlyphCacheChange();
    std::memset(font->cacheIndex, 0, sizeof(font->cacheIndex));
    std::memset(font->glyphs, 0, sizeof(font->glyphs));
    std::memset(font->extended, 0, sizeof(font->extended));
    font->extendedCount = 0;
    const int columns = font->cache.columns > 0 ? font->cache.columns : 1;
    const int capacity = std::clamp(font->capacity, 0, kMaxCapacity);
    for (int i = 0; i < capacity; ++i) {
        font->glyphs[i].cacheIndex = i;
        font->glyphs[i].slotRow = i / columns;
        font->glyphs[i].slotColumn = i % columns;
    }
    // The entry after the last slot is marked with index -1, which no real slot has.
    font->glyphs[capacity].cacheIndex = -1;
    font->nextSlot = 0;
    return 0;
}

// Looks in the glyph images, then in the cache, and renders the glyph as a last step. The result
// points into the font's slots, so a later load may reuse it for another character. The font
// handed back is the one passed in, with offsets of 0.
FontGlyphEntry* FindGlyph(FontHandleData* font, std::uint32_t code, std::uint32_t selector,
                          FontHandleData** usedFont, int* offsetX, int* offsetY, int includeImages,
                          int log) {
    if (usedFont != nullptr) *usedFont = font;
    if (offsetX != nullptr) *offsetX = 0;
    if (offsetY != nullptr) *offsetY = 0;
    if (includeImages) {
        if (FontGlyphEntry* image = FindImage(font, code, selector)) return image;
    }
    if (FontGlyphEntry* cached = FindCached(font, code, selector)) return cached;
    std::uint32_t codes[1] = {code}, selectors[1] = {selector};
    if (FontGlyphEntry* loaded = LoadGlyphs(1, codes, selectors, font, 1)) return loaded;
    if (log) WriteLogTextUtf16(u"テキストキャッシュの追加に失敗しました\n");
    return nullptr;
}

// Splits the text into codes and selectors and loads the missing glyphs as one batch, so the
// renderer is started and the texture updated once rather than for each character. Arrays passed
// in need room for `length` entries; the count stored is smaller when there are pairs or
// selectors.
int PrepareTextGlyphs(FontHandleData* font, const char16_t* text, int length, std::uint32_t* codes,
                      std::uint32_t* selectors, int* count) {
    FontSystemStateData& s = FontSystemState;
    if (length < 0) {
        length = 0;
        while (text[length] != 0) ++length;
    }
    std::uint32_t* block = nullptr;
    std::uint32_t* arrays[6];
    // Short texts use the scratch arrays of the shared font state, so two calls must not run at
    // the same time with them; longer texts get one block cut into six arrays.
    if (length <= kFontScratchLength) {
        for (int i = 0; i < 6; ++i) arrays[i] = s.scratch[i];
    } else {
        block = static_cast<std::uint32_t*>(AllocateTrackedMemory(
            sizeof(std::uint32_t) * 6 * static_cast<std::size_t>(length), kSourceFile, __LINE__));
        if (block == nullptr) return -1;
        for (int i = 0; i < 6; ++i) arrays[i] = block + static_cast<std::size_t>(i) * length;
    }
    std::uint32_t* outCodes = codes ? codes : arrays[0];
    std::uint32_t* outSelectors = selectors ? selectors : arrays[1];
    std::uint32_t* batchCodes = arrays[2];
    std::uint32_t* batchSelectors = arrays[3];
    int batch = 0, n = 0, at = 0;
    while (at < length) {
        int units = 0;
        std::uint32_t code = ReadCode(text + at, length - at, &units);
        // The text ends in the middle of a pair, and the half left over is dropped.
        if (units == 0) break;
        at += units;
        std::uint32_t selector = 0;
        if (at < length) {
            int selectorUnits = 0;
            std::uint32_t next = ReadCode(text + at, length - at, &selectorUnits);
            if (selectorUnits != 0 && IsVariationSelector(next)) {
                selector = next;
                at += selectorUnits;
            }
        }
        outCodes[n] = code;
        outSelectors[n] = selector;
        ++n;
        // A batch longer than the cache would overwrite its own first glyphs. The rest of the text
        // is still decoded, as the caller needs all of its codes.
        if (batch >= font->capacity) continue;
        if (FindImage(font, code, selector) || FindCached(font, code, selector)) continue;
        bool small = code <= 0xFFFF && selector == 0;
        if (small) {
            if (font->cacheIndex[code].present) continue;  // already in this batch
            font->cacheIndex[code].present = 1;
        } else {
            bool seen = false;
            for (int i = 0; i < batch && !seen; ++i)
                seen = batchCodes[i] == code && batchSelectors[i] == selector;
            if (seen) continue;
        }
        batchCodes[batch] = code;
        batchSelectors[batch] = selector;
        ++batch;
    }
    // The marks must go before the load. If a glyph then failed to render, a mark left behind
    // would make later calls take its code for one already queued, and it would not be loaded by
    // them again.
    for (int i = 0; i < batch; ++i) {
        if (batchCodes[i] <= 0xFFFF && batchSelectors[i] == 0) {
            font->cacheIndex[batchCodes[i]].present = 0;
        }
    }
    if (batch > 0) LoadGlyphs(batch, batchCodes, batchSelectors, font, 1);
    if (count != nullptr) *count = n;
    FreeTrackedMemory(block);
    return 0;
}

// Renders the glyphs into the next slots in turn, wrapping round at the capacity, so the slot
// filled longest ago is replaced first. It returns the last glyph that succeeded, which for a
// single code is that glyph, or null if none did.
FontGlyphEntry* LoadGlyphs(int count, const std::uint32_t* codes, const std::uint32_t* selectors,
                           FontHandleData* font, int upload) {
    if (count <= 0 || font->capacity <= 0) return nullptr;
    if (WriteGlyphToCache == nullptr) WriteGlyphToCache = &CacheRenderedGlyph;
    if (font->cache.onTexture) {
        // While the device is not ready the load simply fails; the font stays on its texture and
        // can load again later.
        if (!Backend_IsDeviceReady()) return nullptr;
        if (EnsureGlyphCacheGraph(font) != 0) return nullptr;
    }
    if (!font->fromData && BeginGlyphRendering(font) != 0) return nullptr;
    FontGlyphEntry* last = nullptr;
    for (int i = 0; i < count; ++i) {
        FontGlyphEntry* entry = &font->glyphs[font->nextSlot];
        int result = font->fromData
                         ? RenderGlyphFromData(font, entry, codes[i], selectors[i], upload)
                         : RenderGlyphWithGdi(font, entry, codes[i], selectors[i], upload);
        // A failed glyph does not use up its slot: the next code tries the same one.
        if (result != 0) continue;
        last = entry;
        font->nextSlot = (font->nextSlot + 1) % font->capacity;
    }
    // After the whole batch one transfer covers all changed cells. Nothing in the loop returns
    // early, so the rendering begun above is also ended.
    UploadGlyphCache(font);
    if (!font->fromData) EndGlyphRendering(font);
    return last;
}

// Writes a rendered bitmap into its slot: turns source pixels into levels, adds the edge, stores
// both in the cell, then fills in the metrics and links the entry. The checks that can refuse a
// bitmap come before Unlink, so after a refusal the slot's old glyph is still usable.
int CacheRenderedGlyph(FontHandleData* font, FontGlyphEntry* entry, std::uint32_t code,
                       std::uint32_t selector, int blank, int kind, const void* bitmap, int width,
                       int height, int pitch, int originX, int top, int advance, int upload) {
    FontGlyphCacheState& c = font->cache;
    const bool texture = c.onTexture != 0;
    const bool texture32 = texture && c.textureColorDepth == 32;
    const bool edged = IsEdged(font);
    const int e = edged ? font->edgeSize : 0;
    const int cell = font->metrics.cellSize;
    const bool isBlank = blank != 0 || bitmap == nullptr || width <= 0 || height <= 0;
    const int scale = isBlank ? 1 : ScaleOfKind(kind, texture, texture32);
    if (scale == 0) return -1;
    // The memory strip holds only what its layout can: bits for the plain type, levels 0..16 for
    // the anti-aliased ones. A font drawn by text output dropped its anti-aliasing after its
    // byte-wide strip was laid out: it stores ink as 1, as the edged type's body.
    if (!texture && !isBlank) {
        if (font->memImageBitsPerPixel == 1 || !IsAntialiased(font->fontType)) {
            if (scale != 1) return -1;
        } else if (scale != 16) {
            return -1;
        }
    }
    Unlink(font, entry);
    const int w = kind == 1 ? 4 : kind == 2 ? 8 : kind == 3 ? 16 : 1;
    entry->code = code;
    entry->selector = selector;
    entry->isImage = 0;
    entry->kerning = nullptr;
    entry->kerningCount = 0;
    if (font->kerning != nullptr) {
        for (int i = 0; i < font->metrics.kerningCount; ++i) {
            if (font->kerning[i].first == code) {
                // The entry points at the run of pairs that start with this code, so pairs with
                // the same first code must stand next to each other in the font's kerning array.
                entry->kerning = &font->kerning[i];
                int n = 0;
                while (i + n < font->metrics.kerningCount && font->kerning[i + n].first == code)
                    ++n;
                entry->kerningCount = n;
                break;
            }
        }
    }
    // A blank such as a space still takes a slot and is linked, with size 0 and only an advance.
    // Otherwise it would be rendered again at each use.
    if (isBlank) {
        entry->drawX = entry->drawY = 0;
        entry->width = entry->height = 0;
        entry->advance = static_cast<std::int16_t>(FloorDiv(advance + w / 4, w) + 2 * e);
        Link(font, entry);
        return 0;
    }
    // Positions go from source to output pixels. Adding w / 4 before the division rounds up only
    // from three quarters of a block on: with w = 4, origin 6 gives 1 and origin 7 gives 2. With w
    // = 1 nothing changes.
    const int ox = FloorDiv(originX + w / 4, w);
    const int ow = (width + w - 1) / w;
    const int adv = FloorDiv(advance + w / 4, w);
    // The top is rounded down, and r keeps the rest so that no source row is lost or moved. For
    // top -5 and w = 4, oy is -2 and r is 3; a bitmap 10 rows high then needs (10 + 3 + 3) / 4 = 4
    // output rows.
    const int oy = FloorDiv(top, w);
    const int r = top - oy * w;
    const int oh = (height + r + w - 1) / w;

    // The cell and where the glyph starts in it.
    const int cellX = texture ? entry->slotRow * cell : 0;
    const int cellY = texture ? entry->slotColumn * cell : entry->cacheIndex * cell;
    // On the texture the first row and column of a cell stay empty, which keeps a glyph apart from
    // the one in the cell before it.
    const int inset = texture ? 1 : 0;
    const int base = inset + e;
    // Only glyph pixels that can reach the cell are looked at.
    const int winW = std::max(0, std::min(ow, cell - base + e));
    const int winH = std::max(0, std::min(oh, cell - base + e));

    // Clear the cell.
    if (texture) {
        const std::uint32_t clear = edged ? 0 : WhiteWithAlpha(c.image.Format, 0);
        for (int y = 0; y < cell; ++y) {
            for (int x = 0; x < cell; ++x) {
                PutCachePixel(c.image, cellX + x, cellY + y, clear);
                if (edged) PutCachePixel(c.image, cellX + c.imageWidth + x, cellY + y, 0);
            }
        }
    } else {
        std::memset(static_cast<std::uint8_t*>(font->memImagePixels) +
                        static_cast<std::ptrdiff_t>(cellY) * font->memImagePitch,
                    0, static_cast<std::size_t>(font->memImagePitch) * cell);
    }

    Source source{static_cast<const std::uint8_t*>(bitmap),
                  width,
                  height,
                  pitch,
                  kind,
                  w,
                  r,
                  texture32,
                  texture};
    // Kept between calls so that memory is allocated only when a larger glyph comes, and one pair
    // for each thread so that threads do not share them. Old contents remain in `body`, which is
    // harmless as FillLevels sets every element.
    thread_local std::vector<int> body, edge;
    body.resize(static_cast<std::size_t>(winW) * winH);
    FillLevels(source, winW, winH, body.data());

    const int alphaBits = c.image.Format.AlphaWidth;
    auto inCell = [&](int x, int y) { return x >= 0 && y >= 0 && x < cell && y < cell; };
    if (!edged) {
        for (int y = 0; y < winH; ++y) {
            for (int x = 0; x < winW; ++x) {
                const int cx = base + x, cy = base + y;
                if (!inCell(cx, cy)) continue;
                const int level = body[static_cast<std::size_t>(y) * winW + x];
                if (texture) {
                    PutCachePixel(c.image, cellX + cx, cellY + cy,
                                  WhiteWithAlpha(c.image.Format, AlphaOf(level, scale, alphaBits)));
                } else {
                    auto* row = static_cast<std::uint8_t*>(font->memImagePixels) +
                                static_cast<std::ptrdiff_t>(cellY + cy) * font->memImagePitch;
                    if (font->memImageBitsPerPixel == 1) {
                        if (level) row[cx >> 3] |= static_cast<std::uint8_t>(0x80 >> (cx & 7));
                    } else if (!IsAntialiased(font->fontType)) {
                        row[cx] = static_cast<std::uint8_t>(level ? 1 : 0);
                    } else {
                        // The strip stores levels 1..16 as 0..15, so that they fit four bits;
                        // level 1 is thus stored like empty.
                        row[cx] = static_cast<std::uint8_t>(level ? level - 1 : 0);
                    }
                }
            }
        }
    } else {
        const int ew = winW + 2 * e, eh = winH + 2 * e;
        // The buffer is e pixels larger on each side than the body, so a stamp at offset -e..e
        // from any body pixel stays inside it. It must be zeroed, as the stamps build on what is
        // already there.
        edge.assign(static_cast<std::size_t>(ew) * eh, 0);
        const std::vector<Offset> stamps = StampOffsets(font, !texture);
        const int top16 = scale == 255 ? 255 : scale;
        const int divisor = scale == 255 ? 256 : scale;
        for (int y = 0; y < winH; ++y) {
            for (int x = 0; x < winW; ++x) {
                const int a = body[static_cast<std::size_t>(y) * winW + x];
                if (a <= 0) continue;
                for (const Offset& o : stamps) {
                    int& t = edge[static_cast<std::size_t>(y + e + o.dy) * ew + (x + e + o.dx)];
                    if (scale == 1) {
                        t = 1;
                    } else if (!texture) {
                        t = std::max(t, a);  // the strip keeps the largest level stamped
                    } else {
                        // Each stamp covers a share of what is still uncovered, so overlapping
                        // stamps add up without passing the full level. On scale 16, two stamps of
                        // level 8 give 8 and then 8 + 8 * 8 / 16 = 12.
                        t = t + (top16 - t) * a / divisor;
                    }
                }
            }
        }
        for (int ey = 0; ey < eh; ++ey) {
            for (int ex = 0; ex < ew; ++ex) {
                const int cx = inset + ex, cy = inset + ey;
                if (!inCell(cx, cy)) continue;
                const int bx = ex - e, by = ey - e;
                const int b = bx >= 0 && by >= 0 && bx < winW && by < winH
                                  ? body[static_cast<std::size_t>(by) * winW + bx]
                                  : 0;
                const int t = edge[static_cast<std::size_t>(ey) * ew + ex];
                if (texture) {
                    int bodyAlpha, edgeAlpha;
                    if (scale == 1) {
                        // The edge is drawn first and the body over it: under the body the
                        // edge stays clear, or a blended text would show it through the body
                        // (as the memory strip, where the body takes the pixel, never does).
                        bodyAlpha = AlphaOf(b, 1, alphaBits);
                        edgeAlpha = b ? 0 : AlphaOf(t, 1, alphaBits);
                    } else if (scale != 255 && b == scale) {
                        bodyAlpha = (1 << alphaBits) - 1;
                        edgeAlpha = 0;
                    } else {
                        bodyAlpha = AlphaOf(b, scale, alphaBits);
                        edgeAlpha = AlphaOf(t, scale, alphaBits);
                    }
                    PutCachePixel(c.image, cellX + cx, cellY + cy,
                                  WhiteWithAlpha(c.image.Format, bodyAlpha));
                    PutCachePixel(c.image, cellX + c.imageWidth + cx, cellY + cy,
                                  WhiteWithAlpha(c.image.Format, edgeAlpha));
                } else {
                    auto* row = static_cast<std::uint8_t*>(font->memImagePixels) +
                                static_cast<std::ptrdiff_t>(cellY + cy) * font->memImagePitch;
                    if (scale == 1) {
                        // Without levels the byte is a mark: 1 for body, 2 for edge, 0 for
                        // neither. The body wins where both fall on one pixel.
                        row[cx] = static_cast<std::uint8_t>(b ? 1 : t ? 2 : 0);
                    } else {
                        const int low = b ? b - 1 : 0, high = t ? t - 1 : 0;
                        // Edge in the high four bits, body in the low four: edge level 10 and body
                        // level 16 give 0x9F.
                        row[cx] = static_cast<std::uint8_t>(high << 4 | low);
                    }
                }
            }
        }
    }
    entry->drawX = static_cast<std::int16_t>(ox);
    entry->drawY = static_cast<std::int16_t>(oy);
    entry->advance = static_cast<std::int16_t>(adv + 2 * e);
    // The size includes the edge on both sides and is cut to the part of the cell that holds
    // pixels, so drawing by it does not reach into the next cell.
    entry->width = static_cast<std::uint16_t>(std::max(0, std::min(ow + 2 * e, cell - inset)));
    entry->height = static_cast<std::uint16_t>(std::max(0, std::min(oh + 2 * e, cell - inset)));
    if (texture && upload) {
        RECT cellRect{cellX, cellY, cellX + cell, cellY + cell};
        // Collects one rectangle around all cells changed since the last upload. It covers the
        // body half only; UploadGlyphCache derives the edge half from it.
        if (!c.changed) {
            c.changedRect = cellRect;
            c.changed = 1;
        } else {
            c.changedRect.left = std::min(c.changedRect.left, cellRect.left);
            c.changedRect.top = std::min(c.changedRect.top, cellRect.top);
            c.changedRect.right = std::max(c.changedRect.right, cellRect.right);
            c.changedRect.bottom = std::max(c.changedRect.bottom, cellRect.bottom);
        }
    }
    // Linked last, once pixels and metrics are complete, since from here on lookups find the
    // entry.
    Link(font, entry);
    return 0;
}

// Sends the changed rectangle of the cache image to the same place in the graph. The change flag
// is cleared even if there is no graph, which loses nothing: a graph made later starts with an
// emptied cache.
int UploadGlyphCache(FontHandleData* font) {
    FontGlyphCacheState& c = font->cache;
    if (!c.changed) return 0;
    c.changed = 0;
    if (c.graph < 0) return 0;
    RECT rect = c.changedRect;
    TransferBaseImageRectToGraph(&rect, rect.left, rect.top, c.graph, &c.image, nullptr, 0, 0, 0,
                                 nullptr);
    if (IsEdged(font)) {
        // The edge of a cell lies imageWidth to the right of its body, so the same rectangle is
        // sent again, moved by that much.
        RECT moved{rect.left + c.imageWidth, rect.top, rect.right + c.imageWidth, rect.bottom};
        TransferBaseImageRectToGraph(&moved, moved.left, moved.top, c.graph, &c.image, nullptr, 0,
                                     0, 0, nullptr);
    }
    return 0;
}

}  // namespace ZiDaz
