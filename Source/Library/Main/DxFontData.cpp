// Fonts made from font data images ("FNTF": pre-rendered glyph bitmaps with their metrics, no
// system font needed), the glyph loading from such an image, and the built-in fallback font that
// takes the default font's place when no system font can be made.
//
// A data image is outside data: every count, offset and size in it is checked against the image
// before anything is allocated or read, and a damaged image is refused with -1.
#include <cstring>

#include "Main/DxASyncLoad.h"
#include "Main/DxArchive_.h"
#include "Main/DxChar.h"
#include "Main/DxFont.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

namespace {

// Turns a packed font image into a usable font handle, at once or on a load job, and later hands
// single glyph bitmaps from it to the font's cache. Both routes from CreateFontFromData end in
// SetUpFontFromData, which copies the image, unpacks its header and indexes the glyph records by
// character code, all inside one memory block held by the font. RenderGlyphFromData leans on that
// index and on the bounds proved during setup, so it repeats few of those checks.
// CreateBuiltinFont sends a small embedded image through the same route, then attaches 128 graphs
// cut from an embedded sheet as the glyphs.
constexpr const char* kSourceFile = "DxFontData";
// Bounds that no real font comes near; they keep a damaged image from asking for huge blocks.
constexpr std::uint64_t kMaxBodyBytes = 1u << 24;
constexpr std::uint64_t kMaxDecodeBytes = 1u << 24;
// Applies to both the cell size and the height in the metrics: 512 passes, 513 is refused, and so
// is a cell size of 0.
constexpr int kMaxCellSize = 512;
// The division drops its fraction (2731.67 becomes 2731), so the added 1 keeps the bound above the
// true ratio. A 9-byte stream may therefore claim at most 9 x 2732 = 24588 decoded bytes.
constexpr std::uint64_t kLzMaxRatio = 8195 / 3 + 1;  // the most one LZ token can produce per byte

// Puts the value together byte by byte, so neither the alignment of p nor the machine's byte order
// matters. The caller must have made sure that four bytes are there.
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The result is unsigned; callers cast it to int16_t where a field can be negative, so that 0xFFFE
// reads as -2.
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// The decoded size of an LZ stream that lies within size bytes, or -1.
std::int64_t CheckedLzSize(const std::uint8_t* stream, std::uint64_t size, std::uint64_t limit) {
    // The two length fields take eight bytes, so anything shorter than nine could not hold them
    // and any data; this test has to precede the reads below.
    if (size < 9) return -1;
    std::uint64_t decoded = Le32(stream), encoded = Le32(stream + 4);
    if (encoded < 9 || encoded > size) return -1;
    // The product is formed in 64 bits and cannot overflow. A decoded size of 0 passes, so callers
    // that need data must test for it themselves.
    if (decoded > limit || decoded > encoded * kLzMaxRatio) return -1;
    return static_cast<std::int64_t>(decoded);
}

// Rounds up to a multiple of 8: 13 gives 20 & ~7 = 16, while 16 stays 16.
std::uint64_t Align8(std::uint64_t n) {
    return (n + 7) & ~std::uint64_t{7};
}

// Body of the load job. It must unpack in exactly the order in which the lambda in
// CreateFontFromData packs: parameters, handle, image address, size, edge size.
void RunFontDataJob(ASyncLoadJob* job) {
    int at = 0;
    const std::uint8_t* block = job->parameters;
    FontCreateParams params;
    std::memcpy(&params, UnpackJobBlock(block, &at), sizeof(params));
    HandleValue handle = UnpackJobInt(block, &at);
    auto image =
        reinterpret_cast<const void*>(static_cast<std::intptr_t>(UnpackJobInt64(block, &at)));
    int size = UnpackJobInt(block, &at);
    int edgeSize = UnpackJobInt(block, &at);
    int result = SetUpFontFromData(&params, handle, image, size, edgeSize, 1);
    HandleHeader* record = LookupHandleRecord(handle);
    // The outcome is stored before the load is marked finished, so whoever sees the load finished
    // finds the result already there.
    if (record != nullptr) record->asyncResult = result;
    FinishHandleASyncLoad(handle);
    // A font that could not be set up loses its handle here, just as on the synchronous route.
    if (result < 0) DeleteHandle(handle);
}

// The record of a glyph of a data font, or null.
const std::uint8_t* FindDataGlyph(const FontHandleData* font, std::uint32_t code) {
    // The per-code table has 65536 entries, so each code up to 0xFFFF is a direct index; an
    // unfilled entry is null because the block was allocated zeroed.
    if (code <= 0xFFFF) return static_cast<const std::uint8_t*>(font->dataGlyphByCode[code]);
    const auto* header = static_cast<const std::uint8_t*>(font->dataHeader);
    std::uint32_t above = Le32(header + 20);
    for (std::uint32_t i = 0; i < above; ++i) {
        const auto* record = static_cast<const std::uint8_t*>(font->dataGlyphsAbove[i]);
        // The header's count is only an upper limit for this list. When fewer records above 0xFFFF
        // were found, the remaining entries are null and must be skipped.
        if (record != nullptr && Le32(record) == code) return record;
    }
    return nullptr;
}

// Decodes the Base64 text of a built-in block into a new block; null when it cannot.
std::uint8_t* DecodeBuiltin(const char* text, int* size) {
    std::size_t length = std::strlen(text);
    // The first call has no output buffer and only yields the decoded size; the second one must
    // produce exactly that many bytes, or the block is given back.
    std::int64_t n = DecodeBase64WithSize(text, length, nullptr, 0);
    if (n <= 0) return nullptr;
    auto* out = static_cast<std::uint8_t*>(
        AllocateTrackedMemory(static_cast<std::size_t>(n), kSourceFile, __LINE__));
    if (out == nullptr) return nullptr;
    if (DecodeBase64WithSize(text, length, out, static_cast<std::size_t>(n)) != n) {
        FreeTrackedMemory(out);
        return nullptr;
    }
    *size = static_cast<int>(n);
    // The block now belongs to the caller, who releases it with FreeTrackedMemory. The size is
    // written on success only.
    return out;
}

}  // namespace

// With async set, a returned handle does not yet mean a good image: the image is examined by the
// job, and its result arrives in the record's asyncResult.
HandleValue CreateFontFromData(const FontCreateParams* params, const void* image, int size,
                               int edgeSize, HandleValue reuse, int async) {
    WaitWhileWindowInactive();
    HandleValue h = AllocateHandle(DX_HANDLETYPE_FONT, async, reuse);
    if (h < 0) return -1;
    if (!async) {
        if (SetUpFontFromData(params, h, image, size, edgeSize, 0) < 0) {
            DeleteHandle(h);
            return -1;
        }
        return h;
    }
    auto pack = [&](std::uint8_t* block) {
        int at = 0;
        PackJobBlock(block, &at, params, static_cast<int>(sizeof(*params)));
        PackJobInt(block, &at, h);
        // Only the address travels with the job, not the bytes, so the image must stay in place
        // and unchanged until the job has run.
        PackJobInt64(block, &at, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(image)));
        PackJobInt(block, &at, size);
        PackJobInt(block, &at, edgeSize);
        return at;
    };
    return QueueFontJob(h, MakeASyncLoadJob(&RunFontDataJob, pack));
}

// Checks, copies and unpacks the image, then fills the font record and makes its glyph cache.
// Returns 0 or -1. After success the caller's image is no longer needed, since the stored pointers
// lead into the copy.
int SetUpFontFromData(const FontCreateParams* params, HandleValue handle, const void* image,
                      int size, int edgeSize, int async) {
    auto* font = reinterpret_cast<FontHandleData*>(LookupHandleRecord(handle));
    const auto* src = static_cast<const std::uint8_t*>(image);
    if (font == nullptr || src == nullptr || size < kFontDataPrefixBytes) return -1;
    if (std::memcmp(src, "FNTF", 4) != 0 || src[4] > 1) return -1;
    const int version = src[4];
    const std::uint64_t imageSize = static_cast<std::uint64_t>(size);
    const std::uint64_t bitmapOffset = Le32(src + 8);
    const std::uint64_t decodeSize = Le32(src + 12);
    const std::uint64_t glyphCount = Le32(src + 16);
    const std::uint64_t aboveCount = Le32(src + 20);
    const std::int64_t body =
        CheckedLzSize(src + kFontDataPrefixBytes, imageSize - kFontDataPrefixBytes, kMaxBodyBytes);
    if (body < 0) return -1;
    // The decoded body of a version 0 image lacks a stretch of the header; its size is added here
    // so that both versions end up with one layout.
    const std::uint64_t headerSize = kFontDataPrefixBytes + static_cast<std::uint64_t>(body) +
                                     (version == 0 ? kFontDataVersion0Gap : 0);
    // Must come before the next test, whose subtraction would otherwise wrap round to a huge
    // number.
    if (headerSize < static_cast<std::uint64_t>(kFontDataGlyphsOffset)) return -1;
    if (glyphCount > (headerSize - kFontDataGlyphsOffset) / kFontDataGlyphRecordBytes) return -1;
    // These limits are what later steps rest on: bitmapOffset keeps areaSize from wrapping, and
    // aboveCount, held to the glyph count, bounds the list allocated below.
    if (aboveCount > glyphCount || bitmapOffset > imageSize || decodeSize > kMaxDecodeBytes) {
        return -1;
    }
    // One block: the image, the header, the per-code table, the list above 0xFFFF, the decode
    // buffer.
    const std::uint64_t headerAt = Align8(imageSize);
    // Each part starts on a multiple of 8, which the pointer arrays need. With an image of 1001
    // bytes and a header of 300, the header starts at 1008 and the table at 1008 + 304 = 1312.
    const std::uint64_t tableAt = headerAt + Align8(headerSize);
    const std::uint64_t aboveAt = tableAt + 65536 * sizeof(void*);
    const std::uint64_t decodeAt = aboveAt + aboveCount * sizeof(void*);
    const std::uint64_t total = decodeAt + decodeSize + 8;
    auto* blockBytes = static_cast<std::uint8_t*>(
        AllocateTrackedMemoryZeroed(static_cast<std::size_t>(total), kSourceFile, __LINE__));
    if (blockBytes == nullptr) return -1;
    // Common exit for every failure once the block exists. Clearing dataGlyphByCode matters most:
    // RenderGlyphFromData tests it and then answers -1 instead of reading freed memory.
    auto fail = [&]() {
        FreeTrackedMemory(blockBytes);
        if (font->dataImage == blockBytes) font->dataImage = nullptr;
        font->fromData = 0;
        font->kerning = nullptr;
        font->dataGlyphByCode = nullptr;
        font->dataGlyphsAbove = nullptr;
        return -1;
    };
    std::memcpy(blockBytes, src, imageSize);
    std::uint8_t* header = blockBytes + headerAt;
    std::memcpy(header, src, kFontDataPrefixBytes);
    if (DecodeArchiveLz(src + kFontDataPrefixBytes, imageSize - kFontDataPrefixBytes,
                        header + kFontDataPrefixBytes, static_cast<std::size_t>(body)) != body) {
        return fail();
    }
    if (version == 0) {
        const std::uint64_t moved =
            kFontDataPrefixBytes + static_cast<std::uint64_t>(body) - kFontDataKerningCountOffset;
        // Shifts the tail of a version 0 header up to open the gap. Source and target can overlap,
        // hence memmove; the opened bytes are zeroed afterwards, since they still hold old data.
        std::memmove(header + kFontDataKerningCountOffset + kFontDataVersion0Gap,
                     header + kFontDataKerningCountOffset, moved);
        std::memset(header + kFontDataKerningCountOffset, 0, kFontDataVersion0Gap);
    }
    const auto kerningCount = static_cast<std::int32_t>(Le32(header + kFontDataKerningCountOffset));
    // The glyph records and the 16-byte kerning pairs behind them must fit in the header together.
    // The sign is tested first, as a negative count would become enormous when cast.
    if (kerningCount < 0 || kFontDataGlyphsOffset + glyphCount * kFontDataGlyphRecordBytes +
                                    static_cast<std::uint64_t>(kerningCount) * 16 >
                                headerSize) {
        return fail();
    }
    const int depthKind = header[kFontDataDepthOffset];
    if (depthKind > 2) return fail();
    // Kinds 0, 1 and 2 stand for 1, 4 and 8 bits per pixel.
    const int bits = depthKind == 0 ? 1 : depthKind == 1 ? 4 : 8;
    FontMetricsBlock metrics;
    std::memcpy(&metrics, header + kFontDataMetricsOffset, sizeof(metrics));
    if (metrics.cellSize == 0 || metrics.cellSize > kMaxCellSize || metrics.height > kMaxCellSize) {
        return fail();
    }
    // Every glyph's bitmap must lie inside the image (or decode into the decode buffer).
    auto** table = reinterpret_cast<void**>(blockBytes + tableAt);
    auto** above = reinterpret_cast<void**>(blockBytes + aboveAt);
    const std::uint8_t* area = blockBytes + bitmapOffset;
    const std::uint64_t areaSize = imageSize - bitmapOffset;
    std::uint64_t aboveFilled = 0;
    for (std::uint64_t i = 0; i < glyphCount; ++i) {
        const std::uint8_t* record = header + kFontDataGlyphsOffset + i * kFontDataGlyphRecordBytes;
        const std::uint32_t code = Le32(record);
        const std::uint64_t width = Le16(record + 12), height = Le16(record + 14);
        const std::uint64_t offset = Le32(record + 16), rowBytes = Le32(record + 20);
        // A glyph without area, such as a space, has no bitmap to check but is still indexed
        // below, so its advance remains available.
        if (width > 0 && height > 0) {
            // A row must hold all its pixels, rounded up to whole bytes: 10 pixels at 4 bits need
            // (40 + 7) / 8 = 5 bytes.
            if (rowBytes < (width * bits + 7) / 8) return fail();
            const std::uint64_t needed = rowBytes * height;
            // Tested before areaSize - offset is used, which would wrap for an offset beyond the
            // area.
            if (offset > areaSize) return fail();
            if (record[4] != 0) {
                const std::int64_t decoded =
                    CheckedLzSize(area + offset, areaSize - offset, decodeSize);
                if (decoded < 0 || static_cast<std::uint64_t>(decoded) < needed) return fail();
            } else if (needed > areaSize - offset) {
                return fail();
            }
        }
        if (code <= 0xFFFF) {
            // When two records share a code, the later one replaces the earlier. In the list above
            // 0xFFFF both are kept, and the lookup returns the first.
            table[code] = const_cast<std::uint8_t*>(record);
        } else {
            // The list was sized from the header's count, so one record more than declared would
            // be written past its end.
            if (aboveFilled >= aboveCount) return fail();
            above[aboveFilled++] = const_cast<std::uint8_t*>(record);
        }
    }
    font->fromData = 1;
    font->dataImage = blockBytes;
    font->dataImageSize = size;
    font->dataHeader = header;
    font->dataGlyphTable = header + kFontDataGlyphsOffset;
    font->dataBitmaps = const_cast<std::uint8_t*>(area);
    // One-bit fonts are stored as 0 here, not 1; RenderGlyphFromData relies on that when it picks
    // the pixel kind.
    font->dataBitsPerPixel = bits == 1 ? 0 : bits;
    font->dataGlyphByCode = table;
    font->dataGlyphsAbove = above;
    font->dataDecodeBuffer = blockBytes + decodeAt;
    font->kerning = kerningCount > 0
                        ? reinterpret_cast<FontKerningPair*>(header + kFontDataGlyphsOffset +
                                                             glyphCount * kFontDataGlyphRecordBytes)
                        : nullptr;
    const int e = edgeSize < 0 ? 0 : edgeSize;
    font->fontType =
        bits == 1   ? (e > 0 ? DX_FONTTYPE_EDGE : DX_FONTTYPE_NORMAL)
        : bits == 4 ? (e > 0 ? DX_FONTTYPE_ANTIALIASING_EDGE_4X4 : DX_FONTTYPE_ANTIALIASING_4X4)
                    : (e > 0 ? DX_FONTTYPE_ANTIALIASING_EDGE_8X8 : DX_FONTTYPE_ANTIALIASING_8X8);
    font->metrics = metrics;
    font->edgeSize = e;
    font->spacing = 0;
    font->lineSpacingSet = 0;
    font->lineSpacing = 0;
    font->encodingOverride = -1;
    font->lostFlag = nullptr;
    std::memset(font->faceNameWide, 0, sizeof(font->faceNameWide));
    char16_t face[128] = {};
    // Copies 127 units at most, leaving the last element zero as the terminator.
    for (int i = 0; i < 127; ++i)
        face[i] = static_cast<char16_t>(Le16(header + kFontDataFaceOffset + 2 * i));
    TranscodeString(face, -1, CharEncoding::Utf16Le, font->faceNameWide,
                    sizeof(font->faceNameWide) - 2, WideEncoding);
    std::memset(font->faceName, 0, sizeof(font->faceName));
    // Converts from the wide name just written, so it has to follow that conversion. The size
    // passed is one byte short, which keeps a terminating zero in the cleared buffer.
    TranscodeString(font->faceNameWide, -1, WideEncoding, font->faceName,
                    sizeof(font->faceName) - 1, NarrowEncoding);
    if (e > 4) {
        // The same circle as the GDI fonts stamp.
        int side = 2 * e + 1;
        // The pattern is a square with the centre at (e, e). For e = 5 it is 11 x 11: pixel (0, 5)
        // gives 25 <= 25 and is set, pixel (1, 1) gives 32 and stays clear.
        if (NewBaseImagePal8(side, side, &font->edgePattern, 0) != 0) return fail();
        auto* p = static_cast<std::uint8_t*>(font->edgePattern.Pixels);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                p[y * font->edgePattern.Pitch + x] =
                    (x - e) * (x - e) + (y - e) * (y - e) <= e * e ? 1 : 0;
    }
    // Comes last, when type, metrics and edge are already in the font record it is given. If it
    // fails, the edge pattern needs its own release, because it does not lie in the block that
    // fail() frees.
    if (CreateGlyphCache(params, font, async) != 0) {
        if (font->edgePattern.Pixels != nullptr) DisposeBaseImage(&font->edgePattern);
        return fail();
    }
    return 0;
}

// Finds the record for the code, gets its pixels ready and passes them to WriteGlyphToCache.
// Returns -1 for a glyph the image lacks and for any nonzero selector, which data fonts do not
// support.
int RenderGlyphFromData(FontHandleData* font, FontGlyphEntry* entry, std::uint32_t code,
                        std::uint32_t selector, int upload) {
    if (selector != 0 || font->dataGlyphByCode == nullptr) return -1;
    const std::uint8_t* record = FindDataGlyph(font, code);
    if (record == nullptr) return -1;
    const int width = Le16(record + 12), height = Le16(record + 14);
    const std::uint32_t offset = Le32(record + 16), rowBytes = Le32(record + 20);
    const auto originX = static_cast<std::int16_t>(Le16(record + 6));
    const auto top = static_cast<std::int16_t>(Le16(record + 8));
    const auto advance = static_cast<std::int16_t>(Le16(record + 10));
    const int kind = font->dataBitsPerPixel == 0 ? 0 : font->dataBitsPerPixel == 4 ? 4 : 8;
    // Stays null for a glyph without area, which is still written to the cache with its metrics.
    const void* bits = nullptr;
    if (width > 0 && height > 0) {
        const auto* area = static_cast<const std::uint8_t*>(font->dataBitmaps);
        // Recovers the size of the bitmap area from the stored pointers: an image of 5000 bytes
        // with its bitmaps at 1200 leaves 3800.
        const std::uint64_t areaSize =
            static_cast<std::uint64_t>(font->dataImageSize) -
            static_cast<std::uint64_t>(area - static_cast<const std::uint8_t*>(font->dataImage));
        if (record[4] != 0) {
            const auto* header = static_cast<const std::uint8_t*>(font->dataHeader);
            const std::uint32_t decodeSize = Le32(header + 12);
            // All packed glyphs of a font share this one buffer, so the pixels last only until the
            // next such glyph is decoded; they must be consumed before that.
            if (DecodeArchiveLz(area + offset, areaSize - offset, font->dataDecodeBuffer,
                                decodeSize) < static_cast<std::int64_t>(rowBytes) * height) {
                return -1;
            }
            bits = font->dataDecodeBuffer;
        } else {
            bits = area + offset;
        }
    }
    return WriteGlyphToCache(font, entry, code, 0, 0, kind, bits, width, height,
                             static_cast<int>(rowBytes), originX, top, advance, upload);
}

int CreateBuiltinFont() {
    FontSystemStateData& s = FontSystemState;
    // The data image is decoded once and kept: the font is made from it again after resets.
    static std::uint8_t imageBytes[256];
    static int imageSize = 0;
    // A size of 0 means not decoded yet. It is set only after the copy succeeded, so a failed
    // attempt is repeated by the next call.
    if (imageSize == 0) {
        int n = 0;
        std::uint8_t* decoded = DecodeBuiltin(kBuiltinFontImageText, &n);
        if (decoded == nullptr || n > static_cast<int>(sizeof(imageBytes))) {
            FreeTrackedMemory(decoded);
            return -1;
        }
        std::memcpy(imageBytes, decoded, static_cast<std::size_t>(n));
        FreeTrackedMemory(decoded);
        imageSize = n;
    }
    FontCreateParams params;
    InitFontCreateParams(&params);
    // The static buffer outlives this call, as a queued job needs, because the job receives
    // nothing but the address.
    HandleValue h = CreateFontFromData(&params, imageBytes, imageSize, 0, -1, IsASyncLoadEnabled());
    if (h < 0) return -1;
    s.defaultFont = h;
    if (s.builtinSheet == nullptr) {
        int packedSize = 0;
        std::uint8_t* packed = DecodeBuiltin(kBuiltinGlyphSheetText, &packedSize);
        if (packed == nullptr) return -1;
        std::int64_t n = CheckedLzSize(packed, static_cast<std::uint64_t>(packedSize), 1u << 20);
        if (n > 0) {
            s.builtinSheet =
                AllocateTrackedMemory(static_cast<std::size_t>(n), kSourceFile, __LINE__);
        }
        // The null test comes first so that nothing is decoded into a missing block. On failure
        // the pointer is reset to null, and a later call starts the sheet afresh.
        if (s.builtinSheet == nullptr ||
            DecodeArchiveLz(packed, static_cast<std::size_t>(packedSize), s.builtinSheet,
                            static_cast<std::size_t>(n)) != n) {
            FreeTrackedMemory(s.builtinSheet);
            s.builtinSheet = nullptr;
            FreeTrackedMemory(packed);
            return -1;
        }
        FreeTrackedMemory(packed);
        s.builtinSheetSize = static_cast<int>(n);
    }
    // The first slot speaks for the whole set: while its graph is valid all 128 are kept,
    // otherwise the sheet is cut again.
    if (!IsGraphHandleValid(s.builtinGlyphs[0])) {
        const int deleteAll = GetDeleteAllIncludesNewGraphs();
        const std::uint32_t transparent = GraphCreationSettings.TransparentColor;
        // The transparent colour and the delete-all setting are shared with the rest of the
        // program. Both are changed for this load only and put back whether or not it succeeds.
        SetTransparentColor(255, 0, 255);
        SetDeleteAllIncludesNewGraphs(0);
        HandleValue glyphs[128];
        // The cells' magenta ground is their transparency, whether or not the program keys the
        // graphs it loads itself (the player loads its own with no transparent colour).
        LoadGraphParams params;
        InitLoadGraphParams(&params);
        params.NoTransparency = 0;
        // Cuts the sheet into 16 columns by 8 rows, which makes the 128 graphs.
        int result = LoadDivGraphFromMemoryWithParams(
            &params, 0, s.builtinSheet, s.builtinSheetSize, 128, 16, 8, 0, 8, 8.0f, 8, 8.0f, glyphs,
            1, 0, nullptr, 0, IsASyncLoadEnabled(), nullptr);
        GraphCreationSettings.TransparentColor = transparent;
        if (result == 0) {
            for (int i = 0; i < 128; ++i) {
                s.builtinGlyphs[i] = glyphs[i];
                // The slot itself becomes -1 when its graph is deleted.
                SetHandleLostFlag(glyphs[i], &s.builtinGlyphs[i]);
            }
        }
        SetDeleteAllIncludesNewGraphs(deleteAll);
    }
    char16_t text[2] = {0, 0};
    for (int code = 0; code < 128; ++code) {
        text[0] = static_cast<char16_t>(code);
        // Cell number and character code are the same: code 65 takes the graph in slot 65. The
        // second element of text stays 0 and ends the string.
        AddFontGlyphImageWide(h, text, s.builtinGlyphs[code], 0, 0, 8);
    }
    s.builtinInUse = 1;
    SetHandleLostFlag(h, &s.defaultFont);
    return 0;
}

}  // namespace ZiDaz
