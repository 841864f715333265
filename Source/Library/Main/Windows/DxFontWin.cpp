/*
 * Makes the GDI font behind a font handle, measures it, and turns characters into bitmaps that go
 * to the glyph cache through a function pointer. Creation probes whether GetGlyphOutlineW can
 * render the font; if not, the handle switches to text output, which draws into a DIB the size of
 * one cell. That DIB has to be made after the font, because the mode and the cell size come from
 * font creation. Rendering is bracketed: begin opens a DC in the shared batch, each glyph call
 * uses it, and end restores and deletes it. The GDI objects and buffers are kept in the handle's
 * platform area.
 */
#include "Main/Windows/DxFontWin.h"

#include <cstring>

#include "Main/DxChar.h"
#include "Main/DxLog.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

// Stays null until code elsewhere sets it; RenderGlyphWithGdi returns -1 while it is null.
GlyphCacheWriter WriteGlyphToCache = nullptr;

namespace {

constexpr const char* kSourceFile = "DxFontWin";
constexpr int kNameEntryUnits = 64;  // 128-byte entries of face names

// The rendering batch: one at a time, on the thread that draws.
struct GlyphBatch {
    HDC dc;
    // What the DC held before the batch selected its own objects. They are selected back before
    // the DC is deleted, and previousBitmap stays null outside text-output mode.
    HGDIOBJ previousFont;
    HGDIOBJ previousBitmap;
    // The ascent in here turns a glyph's origin, measured up from the baseline, into an offset
    // from the top of the cell.
    TEXTMETRICW metrics;
};
GlyphBatch Batch;

// Each FIXED pair is fraction first, then whole part, so {0, 1} is 1.0 and outlines come back
// unscaled and unrotated.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Points the handle at its embedded area on first use, so whichever entry point runs first finds a
// valid pointer.
FontPlatformArea* Area(FontHandleData* font) {
    if (font->platform == nullptr) font->platform = &font->platformArea;
    return font->platform;
}

// Exact comparison, case included. The loop stops at the end of a or at the first difference, so
// the final test is true only when both texts end together.
bool SameText(const char16_t* a, const char16_t* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

int TextUnits(const char16_t* text) {
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// Code point and selector as UTF-16; the number of units.
int EncodeUtf16(std::uint32_t code, std::uint32_t selector, char16_t* out) {
    // The output needs room for five units: two surrogate pairs and the terminator. A zero value
    // is skipped, so a selector of 0 adds nothing.
    int n = 0;
    for (std::uint32_t c : {code, selector}) {
        if (c == 0) continue;
        if (c > 0xFFFF) {
            // For U+20BB7 the offset is 0x10BB7: its upper part 0x42 gives 0xD842 and its low ten
            // bits 0x3B7 give 0xDFB7.
            out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = static_cast<char16_t>(c);
        }
    }
    out[n] = 0;
    return n;
}

// Carries the listing state through the LPARAM of the enumeration. Listing mode uses count, search
// mode uses found.
struct EnumContext {
    char16_t* names;  // null: search mode
    int maxCount;
    int count;
    int found;
};

// Returning 1 asks GDI for the next face and 0 ends the enumeration. The LOGFONTW passed in is the
// start of a larger ENUMLOGFONTEXW, which is where the full name is read from.
int EnumFaceCallback(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) {
    auto* context = reinterpret_cast<EnumContext*>(data);
    const auto* info = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
    // One unit longer than the source field, so the text is terminated even if the name fills the
    // field completely.
    char16_t full[LF_FULLFACESIZE + 1];
    std::memcpy(full, info->elfFullName, sizeof(info->elfFullName));
    full[LF_FULLFACESIZE] = 0;
    if (full[0] == u'@') return 1;
    if (context->names == nullptr) {
        context->found = 1;
        return 1;
    }
    // GDI can report one face several times, for instance once per script, so names already listed
    // are skipped.
    for (int i = 0; i < context->count; ++i) {
        if (SameText(context->names + i * kNameEntryUnits, full)) return 1;
    }
    char16_t* entry = context->names + context->count * kNameEntryUnits;
    std::memcpy(entry, full, (kNameEntryUnits - 1) * 2);
    entry[kNameEntryUnits - 1] = 0;
    ++context->count;
    // The limit is tested after the write, so with maxCount 16 the sixteenth entry is stored and
    // then the enumeration stops. With 0 nothing stops it, and the caller's buffer must hold every
    // face.
    return context->maxCount != 0 && context->count >= context->maxCount ? 0 : 1;
}

// Counts the faces enumerated for a face and CharSetId, '@' faces left out.
int CountFaces(const char16_t* face, int charSetId) {
    // Counts each callback without removing duplicates, so the result is an upper limit for the
    // number of distinct names.
    struct Counter {
        static int Callback(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) {
            if (reinterpret_cast<const ENUMLOGFONTEXW*>(font)->elfFullName[0] != u'@') {
                ++*reinterpret_cast<int*>(data);
            }
            return 1;
        }
    };
    EnsureSystemApiTable();
    if (SystemApi.GetDC == nullptr) return 0;
    HDC dc = SystemApi.GetDC(nullptr);
    LOGFONTW query{};
    query.lfCharSet = static_cast<BYTE>(charSetId < 0 ? DEFAULT_CHARSET : GdiCharSetOf(charSetId));
    // Copies at most LF_FACESIZE - 1 units, so the zeroed structure keeps its terminator. A null
    // or empty face leaves the name empty, which makes GDI enumerate all families.
    for (int i = 0; face != nullptr && i < LF_FACESIZE - 1 && face[i] != 0; ++i) {
        query.lfFaceName[i] = face[i];
    }
    int count = 0;
    WinEnumFontFamiliesExW(dc, &query, &Counter::Callback, reinterpret_cast<LPARAM>(&count), 0);
    if (SystemApi.ReleaseDC) SystemApi.ReleaseDC(nullptr, dc);
    return count;
}

// The face check: is there a face of this name for the font's character set?
bool FaceOfferedForCharSet(const char16_t* face, int charSetId) {
    // The listing leaves out '@' faces, so "@Name" is looked up as "Name".
    if (face[0] == u'@') ++face;
    char16_t small[16 * kNameEntryUnits];
    char16_t* names = small;
    int count = EnumFontFacesOfCharSet(small, 16, face, charSetId);
    // A full list of 16 may have been cut short, so the faces are counted and listed again in a
    // block large enough for all of them.
    if (count >= 16) {
        int total = CountFaces(face, charSetId);
        // The extra entry also keeps the limit above zero when the count is 0, since a limit of 0
        // means unlimited. A total of 20 gives 21 entries of 128 bytes, 2688 bytes.
        names = static_cast<char16_t*>(AllocateTrackedMemory(
            static_cast<std::size_t>(total + 1) * kNameEntryUnits * 2, kSourceFile, __LINE__));
        if (names == nullptr) return false;
        count = EnumFontFacesOfCharSet(names, total + 1, face, charSetId);
    }
    bool equal = false;
    for (int i = 0; i < count && !equal; ++i) {
        equal = SameText(names + i * kNameEntryUnits, face);
    }
    if (names != small) FreeTrackedMemory(names);
    return equal;
}

// Thickness is in hundreds of GDI weight, so 4 asks for 400, the normal weight. A positive height
// asks for the cell height, leading included, and a null face leaves the choice to GDI.
HFONT CreateGdiFont(FontHandleData* font, int height, int italic, int charSet,
                    const char16_t* face) {
    return WinCreateFontW(height, 0, 0, 0, font->metrics.thickness * 100, italic ? 1 : 0, 0, 0,
                          static_cast<DWORD>(charSet), 0, 0, NONANTIALIASED_QUALITY, FIXED_PITCH,
                          face);
}

// Reads the face GDI chose into the font's wide and narrow face names.
void ReadChosenFace(FontHandleData* font, HFONT gdiFont) {
    char16_t face[LF_FACESIZE + 1] = {};
    // Without wide calls the name is read as narrow text and converted. If neither call delivers a
    // name, both stored names end up empty.
    if (SystemApi.wideCalls && SystemApi.GetObjectW) {
        LOGFONTW logFont{};
        if (SystemApi.GetObjectW(gdiFont, sizeof(LOGFONTW), &logFont) != 0) {
            std::memcpy(face, logFont.lfFaceName, sizeof(logFont.lfFaceName));
        }
    } else if (SystemApi.GetObjectA) {
        LOGFONTA logFont{};
        if (SystemApi.GetObjectA(gdiFont, sizeof(LOGFONTA), &logFont) != 0) {
            logFont.lfFaceName[LF_FACESIZE - 1] = 0;
            TranscodeString(logFont.lfFaceName, -1, NarrowEncoding, face, sizeof(face),
                            WideEncoding);
        }
    }
    face[LF_FACESIZE] = 0;
    // Clearing the whole field first removes the tail of a longer earlier name.
    std::memset(font->faceNameWide, 0, sizeof(font->faceNameWide));
    std::memcpy(font->faceNameWide, face, static_cast<std::size_t>(TextUnits(face)) * 2);
    std::memset(font->faceName, 0, sizeof(font->faceName));
    TranscodeString(font->faceNameWide, -1, WideEncoding, font->faceName,
                    sizeof(font->faceName) - 1, NarrowEncoding);
}

// Uniscribe's cache of the font goes with the font. Without ScriptFreeCache nothing can free it;
// it is only forgotten.
void FreeScriptCache(FontPlatformArea* area) {
    if (area->scriptCache && SystemApi.ScriptFreeCache)
        SystemApi.ScriptFreeCache(&area->scriptCache);
    area->scriptCache = nullptr;
}

// Used on the failure paths of creation. Each pointer is cleared after its release, so a later
// release call finds nothing left to delete.
void ReleaseAll(FontHandleData* font) {
    FontPlatformArea* area = Area(font);
    FreeScriptCache(area);
    FreeTrackedMemory(font->kerning);
    font->kerning = nullptr;
    font->metrics.kerningCount = 0;
    if (area->gdiFont && SystemApi.DeleteObject) SystemApi.DeleteObject(area->gdiFont);
    area->gdiFont = nullptr;
    if (area->cacheDib && SystemApi.DeleteObject) SystemApi.DeleteObject(area->cacheDib);
    area->cacheDib = nullptr;
    area->dibPixels = nullptr;
    area->dibPitch = 0;
    FreeTrackedMemory(area->glyphBuffer);
    area->glyphBuffer = nullptr;
    area->glyphBufferSize = 0;
    FreeTrackedMemory(area->unicodeRanges);
    area->unicodeRanges = nullptr;
}

void CloseDc(HDC dc, HGDIOBJ previousFont) {
    if (dc == nullptr) return;
    // A GDI object must not be deleted while it is selected into a DC, so the previous font goes
    // back in before anyone deletes the handle's font.
    if (previousFont && SystemApi.SelectObject) SystemApi.SelectObject(dc, previousFont);
    if (SystemApi.DeleteDC) SystemApi.DeleteDC(dc);
}

// Reads the kerning pairs into the font's table, sorted by (first << 16 | second), amounts in
// output pixels. False after a failure (logged).
bool ReadKerningPairs(FontHandleData* font, HDC dc, int f) {
    // Having no such call, or no pairs in the font, counts as success and leaves the kerning table
    // as it was.
    if (SystemApi.GetKerningPairsW == nullptr) return true;
    // With a null buffer the call only returns the number of pairs, which sizes both allocations.
    DWORD n = SystemApi.GetKerningPairsW(dc, 0, nullptr);
    if (n == 0 || n == GDI_ERROR) return true;
    auto* pairs = static_cast<KERNINGPAIR*>(
        AllocateTrackedMemory(sizeof(KERNINGPAIR) * n, kSourceFile, __LINE__));
    if (pairs == nullptr) {
        WriteLogFormatUtf16(
            u"カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont");
        return false;
    }
    font->kerning = static_cast<FontKerningPair*>(
        AllocateTrackedMemoryZeroed(sizeof(FontKerningPair) * n, kSourceFile, __LINE__));
    if (font->kerning == nullptr) {
        FreeTrackedMemory(pairs);
        WriteLogFormatUtf16(u"カーニングペア情報を格納するメモリの確保に失敗しました in CFont");
        return false;
    }
    n = SystemApi.GetKerningPairsW(dc, n, pairs);
    if (n == GDI_ERROR) n = 0;
    int count = 0;
    for (DWORD i = 0; i < n; ++i) {
        // First character in the high half, second in the low half: 'A' (0x41) followed by 'V'
        // (0x56) gives 0x00410056.
        std::uint32_t key = static_cast<std::uint32_t>(pairs[i].wFirst) << 16 | pairs[i].wSecond;
        int at = 0;
        // Insertion sort: finds the first entry whose key is not smaller, and the tail then moves
        // up by one. The table has room for all n pairs, so the shift stays inside it.
        while (at < count && (font->kerning[at].first << 16 | font->kerning[at].second) < key) {
            ++at;
        }
        std::memmove(&font->kerning[at + 1], &font->kerning[at],
                     sizeof(FontKerningPair) * static_cast<std::size_t>(count - at));
        // Scales from supersampled to output pixels with a slight upward bias, then truncates
        // toward zero. At f = 4 an amount of 7 becomes 8 / 4 = 2 and -6 becomes -5 / 4 = -1; at f
        // = 1 amounts are unchanged.
        font->kerning[at] = {pairs[i].wFirst, pairs[i].wSecond, (pairs[i].iKernAmount + f / 4) / f,
                             0};
        ++count;
    }
    font->metrics.kerningCount = count;
    FreeTrackedMemory(pairs);
    return true;
}

}  // namespace

int GdiCharSetOf(int charSetId) {
    // Ids 0 and 7 give DEFAULT_CHARSET, the same as an id outside the table, so setting a font's
    // charSet to 0 lifts the restriction to one character set.
    static const int kCharSets[8] = {DEFAULT_CHARSET,     SHIFTJIS_CHARSET, HANGUL_CHARSET,
                                     CHINESEBIG5_CHARSET, GB2312_CHARSET,   ANSI_CHARSET,
                                     ANSI_CHARSET,        DEFAULT_CHARSET};
    return charSetId >= 0 && charSetId < 8 ? kCharSets[charSetId] : DEFAULT_CHARSET;
}

int FontSupersampling(int fontType) {
    switch (fontType) {
        case DX_FONTTYPE_ANTIALIASING_4X4:
        case DX_FONTTYPE_ANTIALIASING_EDGE_4X4:
            return 4;
        case DX_FONTTYPE_ANTIALIASING_8X8:
        case DX_FONTTYPE_ANTIALIASING_EDGE_8X8:
            return 8;
        case DX_FONTTYPE_ANTIALIASING_16X16:
        case DX_FONTTYPE_ANTIALIASING_EDGE_16X16:
            return 16;
        default:
            return 1;
    }
}

// The outer loop runs a second time only to remake a supersampled font at f = 1. The inner loop
// runs a second time only to enlarge a font whose leading takes up part of the requested height.
// The DC of the last round stays open for the ranges and kerning queries.
int CreateFontGdiSide(const FontCreateParams* params, FontHandleData* font, int faceCheck) {
    // A font made from data needs no GDI font, so this counts as success.
    if (font->fromData) return 0;
    if (MainWindow.destroyed) return -1;
    EnsureSystemApiTable();
    FontPlatformArea* area = Area(font);
    int f = FontSupersampling(font->fontType);
    bool retried = false;  // made again at f = 1 for text-output mode
    // An empty face lets GDI choose; the name read back afterwards does not change that.
    const bool faceGiven = font->faceNameWide[0] != 0;
    HDC dc = nullptr;
    HGDIOBJ previousFont = nullptr;
    // Closes the DC before ReleaseAll, so the font is no longer selected when it is deleted. This
    // is why dc is set to null after each early close: a failure in the next round must not close
    // it twice.
    auto fail = [&]() {
        CloseDc(dc, previousFont);
        ReleaseAll(font);
        return -1;
    };
    for (;;) {
        // The wanted height in supersampled pixels: size 16 at a factor of 4 asks for 64.
        int c = f * font->metrics.size;
        int adjustment = 0;
        int h1 = 0;
        bool secondPass = false;
        TEXTMETRICW tm{};
        for (int pass = 0; pass < 2; ++pass) {
            // Removes the font of the previous pass or round, whose DC has been closed by then.
            if (area->gdiFont && SystemApi.DeleteObject) SystemApi.DeleteObject(area->gdiFont);
            area->gdiFont = nullptr;
            int italic = font->metrics.italic;
            if (faceGiven) {
                // When the face is not listed for the character set, the reset is stored in the
                // metrics, so the second pass uses it as well.
                if (faceCheck && pass == 0 &&
                    !FaceOfferedForCharSet(font->faceNameWide, font->metrics.charSet)) {
                    font->metrics.charSet = 0;
                }
                int charSet = GdiCharSetOf(font->metrics.charSet);
                // Stops at the first character set that yields a font. The stored charSet keeps
                // its value even when a fallback is used.
                for (int gdiCharSet : {charSet, int(DEFAULT_CHARSET), int(SHIFTJIS_CHARSET)}) {
                    area->gdiFont =
                        CreateGdiFont(font, c + adjustment, italic, gdiCharSet, font->faceNameWide);
                    if (area->gdiFont) break;
                }
                if (area->gdiFont == nullptr) {
                    WriteLogTextUtf16(u"指定のフォントの作成に失敗しました\n");
                    return fail();
                }
            } else {
                int charSet = GdiCharSetOf(font->metrics.charSet);
                area->gdiFont =
                    CreateGdiFont(font, c + adjustment, italic, charSet, u"ＭＳ ゴシック");
                // The fallbacks loosen one step at a time: first italic and the character set are
                // dropped, then the face name too.
                if (area->gdiFont == nullptr) {
                    area->gdiFont =
                        CreateGdiFont(font, c + adjustment, 0, DEFAULT_CHARSET, u"ＭＳ ゴシック");
                }
                if (area->gdiFont == nullptr) {
                    area->gdiFont =
                        CreateGdiFont(font, c + adjustment, 0, DEFAULT_CHARSET, nullptr);
                }
                if (area->gdiFont == nullptr) {
                    WriteLogTextUtf16(u"フォントの作成に失敗しました\n");
                    return fail();
                }
            }
            // This overwrites faceNameWide, so with a given face the second pass asks for the name
            // read back here.
            ReadChosenFace(font, area->gdiFont);
            dc = SystemApi.CreateCompatibleDC ? SystemApi.CreateCompatibleDC(nullptr) : nullptr;
            if (dc == nullptr) {
                WriteLogTextUtf16(u"デバイスコンテキストの取得に失敗しました\n");
                return fail();
            }
            previousFont = SystemApi.SelectObject(dc, area->gdiFont);
            WinGetTextMetricsW(dc, &tm);
            int leading = tm.tmInternalLeading + tm.tmExternalLeading;
            // All leading (r = 1) would ask for an endless height: such a font keeps its own.
            if (pass == 0 && !params->noLeadingAdjustment && leading > 0 && leading < tm.tmHeight) {
                h1 = tm.tmHeight;
                float r = static_cast<float>(leading) / static_cast<float>(tm.tmHeight);
                // Solves for the height at which the part without leading is about c. With c = 32,
                // tmHeight = 32 and leading = 8, r is 0.25 and 32 / -0.75 truncates to -42, so the
                // adjustment is 10 and the second pass asks for 42.
                adjustment = -(static_cast<int>(static_cast<float>(c) / (r - 1.0f)) + c);
                CloseDc(dc, previousFont);
                dc = nullptr;
                previousFont = nullptr;
                secondPass = true;
                continue;
            }
            break;
        }
        // The height gained by the second pass, in output pixels: 42 against 32 at f = 1 gives 10.
        // It is 0 when one pass was enough.
        font->metrics.leadingAdjustment =
            static_cast<std::uint16_t>(secondPass ? (tm.tmHeight - h1) / f : 0);
        // Italic cells get 1.35 times the width plus a margin because slanted glyphs lean out of
        // their box. With a maximum width of 64 at f = 4, an upright cell is 16 + 4 = 20 and an
        // italic one (2160 + 540) / 100 = 27.
        font->metrics.cellSize = static_cast<std::uint16_t>(
            font->metrics.italic ? (tm.tmMaxCharWidth * 135 / f + 540) / 100
                                 : tm.tmMaxCharWidth / f + 4);
        font->metrics.height = static_cast<std::uint16_t>(tm.tmHeight / f + 1);
        // Rounds to the nearest pixel: 54 at f = 4 is 13 with remainder 2, so 14. The f > 1 test
        // is needed because at f = 1 the remainder 0 also satisfies 0 >= 0 and would add a pixel.
        font->metrics.ascent =
            static_cast<std::uint16_t>(tm.tmAscent / f + (tm.tmAscent % f >= f / 2 && f > 1));
        // The remade font is already in text-output mode, so it is not probed again.
        if (retried) break;
        GLYPHMETRICS gm{};
        // Asks only for the size of a space. A result of 0 is normal for a blank glyph; -1 alone
        // means that outlines are unavailable.
        if (WinGetGlyphOutlineW(dc, u' ', GGO_BITMAP, &gm, 0, nullptr, &kIdentity) == -1) {
            area->textOutputMode = 1;
            // Text output draws at the font's own size into a cell-sized DIB: a supersampled
            // font is made again at its output size.
            if (f != 1) {
                CloseDc(dc, previousFont);
                dc = nullptr;
                previousFont = nullptr;
                f = 1;
                retried = true;
                continue;
            }
        }
        break;
    }
    if (SystemApi.GetFontUnicodeRanges) {
        // The first call returns the size in bytes, the second fills the block.
        DWORD size = SystemApi.GetFontUnicodeRanges(dc, nullptr);
        if (size != 0) {
            area->unicodeRanges = AllocateTrackedMemory(size, kSourceFile, __LINE__);
            if (area->unicodeRanges == nullptr) {
                WriteLogFormatUtf16(
                    u"フォントが持つ文字の情報を格納するメモリの確保に失敗しました");
                return fail();
            }
            SystemApi.GetFontUnicodeRanges(dc, area->unicodeRanges);
        }
    }
    // Here f is the factor the final font was made with, 1 after a remake, so the pair amounts are
    // scaled to match it.
    if (!ReadKerningPairs(font, dc, f)) return fail();
    CloseDc(dc, previousFont);
    return 0;
}

// The Uniscribe cache belongs to this font and goes with it; the DIB, glyph buffer, ranges and
// kerning table stay.
int ReleaseFontGdiHandle(FontHandleData* font) {
    FontPlatformArea* area = Area(font);
    FreeScriptCache(area);
    if (area->gdiFont && SystemApi.DeleteObject) SystemApi.DeleteObject(area->gdiFont);
    area->gdiFont = nullptr;
    return 0;
}

// Unlike ReleaseAll, this leaves the kerning table and its count alone.
int ReleaseFontGdiSide(FontHandleData* font) {
    FontPlatformArea* area = Area(font);
    FreeScriptCache(area);
    FreeTrackedMemory(area->glyphBuffer);
    area->glyphBuffer = nullptr;
    area->glyphBufferSize = 0;
    if (area->gdiFont && SystemApi.DeleteObject) SystemApi.DeleteObject(area->gdiFont);
    area->gdiFont = nullptr;
    if (area->cacheDib && SystemApi.DeleteObject) SystemApi.DeleteObject(area->cacheDib);
    area->cacheDib = nullptr;
    // The pixels are memory of the DIB section and vanish with it, so the pointer is only cleared.
    area->dibPixels = nullptr;
    FreeTrackedMemory(area->unicodeRanges);
    area->unicodeRanges = nullptr;
    return 0;
}

int CreateFontCacheDib(const FontCreateParams*, FontHandleData* font, int) {
    FontPlatformArea* area = Area(font);
    // Clears the fields without deleting anything, so the handle must not hold a DIB when this is
    // called.
    area->cacheDib = nullptr;
    area->dibPixels = nullptr;
    area->dibPitch = 0;
    // Fonts rendered through GetGlyphOutlineW need no DIB; for them this is a success with nothing
    // made.
    if (!area->textOutputMode) return 0;
    EnsureSystemApiTable();
    HDC dc = SystemApi.CreateCompatibleDC ? SystemApi.CreateCompatibleDC(nullptr) : nullptr;
    if (dc == nullptr) {
        WriteLogTextUtf16(u"デバイスコンテキストの取得に失敗しました\n");
        // A failure here gives up the whole GDI side, including the font that was already made.
        ReleaseAll(font);
        return -1;
    }
    HGDIOBJ previousFont = SystemApi.SelectObject(dc, area->gdiFont);
    // Text output draws without anti-aliasing.
    switch (font->fontType) {
        // The change is stored in the handle, so from here on FontSupersampling returns 1 for it,
        // in line with the font made at f = 1.
        case 2:
        case 18:
        case 34:
        case 50:
            font->fontType = DX_FONTTYPE_NORMAL;
            break;
        case 3:
        case 19:
        case 35:
        case 51:
            font->fontType = DX_FONTTYPE_EDGE;
            break;
        default:
            break;
    }
    int cell = font->metrics.cellSize;
    // The 40-byte header and 256 palette entries of 4 bytes take 1064 bytes, which fit in the
    // block.
    auto* info = static_cast<BITMAPINFO*>(AllocateTrackedMemoryZeroed(1068, kSourceFile, __LINE__));
    if (info == nullptr) {
        WriteLogFormatUtf16(u"メモリの確保に失敗しました in CFont");
        CloseDc(dc, previousFont);
        ReleaseAll(font);
        return -1;
    }
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biWidth = cell;
    // A negative height makes the DIB top-down, so the first row in memory is the top of the
    // glyph.
    info->bmiHeader.biHeight = -cell;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 8;
    info->bmiHeader.biCompression = BI_RGB;
    info->bmiHeader.biSizeImage = static_cast<DWORD>(cell * cell);
    auto* palette = reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(info) + 40);
    // RGBQUAD is ordered blue, green, red, so entry i has blue and red at i and green at 0. The
    // white text and black background set for the batch land on the two ends, 255 and 0.
    for (int i = 0; i < 256; ++i) palette[i] = {static_cast<BYTE>(i), 0, static_cast<BYTE>(i), 0};
    void* bits = nullptr;
    area->cacheDib = SystemApi.CreateDIBSection
                         ? SystemApi.CreateDIBSection(dc, info, DIB_RGB_COLORS, &bits, nullptr, 0)
                         : nullptr;
    FreeTrackedMemory(info);
    if (area->cacheDib == nullptr) {
        WriteLogFormatUtf16(u"フォントキャッシュ用の DIB の作成に失敗しました in CFont");
        CloseDc(dc, previousFont);
        ReleaseAll(font);
        return -1;
    }
    BITMAP bitmap{};
    // Rows are padded to four bytes, so the real row length is read back: a cell of 21 has a pitch
    // of 24.
    if (SystemApi.GetObjectW) SystemApi.GetObjectW(area->cacheDib, sizeof(BITMAP), &bitmap);
    area->dibPixels = bits;
    area->dibPitch = bitmap.bmWidthBytes;
    CloseDc(dc, previousFont);
    return 0;
}

// Opens the DC that the glyph calls share. The old batch is overwritten without being closed, so
// EndGlyphRendering must have run before the next begin.
int BeginGlyphRendering(FontHandleData* font) {
    FontPlatformArea* area = Area(font);
    EnsureSystemApiTable();
    Batch = GlyphBatch{};
    Batch.dc = SystemApi.CreateCompatibleDC ? SystemApi.CreateCompatibleDC(nullptr) : nullptr;
    if (Batch.dc == nullptr) {
        WriteLogFormatUtf16(
            u"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
        return -1;
    }
    Batch.previousFont = SystemApi.SelectObject(Batch.dc, area->gdiFont);
    WinGetTextMetricsW(Batch.dc, &Batch.metrics);
    if (area->textOutputMode) {
        Batch.previousBitmap = SystemApi.SelectObject(Batch.dc, area->cacheDib);
        if (SystemApi.SetTextColor) SystemApi.SetTextColor(Batch.dc, 0xFFFFFF);
        if (SystemApi.SetBkColor) SystemApi.SetBkColor(Batch.dc, 0);
        // Opaque mode fills the text's background while drawing, which wipes what the previous
        // glyph left in that area of the DIB.
        if (SystemApi.SetBkMode) SystemApi.SetBkMode(Batch.dc, OPAQUE);
    }
    return 0;
}

int EndGlyphRendering(FontHandleData*) {
    // Without an open batch there is nothing to do, and because the batch is reset at the end, a
    // second call also returns here.
    if (Batch.dc == nullptr) return 0;
    // A bitmap can be selected into only one DC at a time and must be deselected before deletion,
    // so the DIB is released from this one first.
    if (Batch.previousBitmap) SystemApi.SelectObject(Batch.dc, Batch.previousBitmap);
    CloseDc(Batch.dc, Batch.previousFont);
    Batch = GlyphBatch{};
    return 0;
}

// Takes one of two routes to WriteGlyphToCache: text drawn into the DIB, or an outline bitmap read
// into the glyph buffer. BeginGlyphRendering must have been called for the same font.
int RenderGlyphWithGdi(FontHandleData* font, FontGlyphEntry* entry, std::uint32_t code,
                       std::uint32_t selector, int upload) {
    FontPlatformArea* area = Area(font);
    if (WriteGlyphToCache == nullptr) return -1;
    // Marks the space as 1 and the ideographic space U+3000 as 2, which take up width but have no
    // pixels.
    int blank = code == 32 ? 1 : code == 0x3000 ? 2 : 0;
    char16_t text[5];
    if (area->textOutputMode) {
        int units = EncodeUtf16(code, selector, text);
        SIZE extent{};
        WinGetTextExtentPoint32W(Batch.dc, text, units, &extent);
        WinTextOutW(Batch.dc, 0, 0, text, units);
        // The DIB holds one cell: a wider or taller extent is cut to it.
        int cell = font->metrics.cellSize;
        int width = extent.cx < cell ? static_cast<int>(extent.cx) : cell;
        int height = extent.cy < cell ? static_cast<int>(extent.cy) : cell;
        if (width < 0) width = 0;
        if (height < 0) height = 0;
        // The advance passed on is the full extent, even when the copied width was cut to the
        // cell.
        return WriteGlyphToCache(font, entry, code, selector, blank, 5, area->dibPixels, width,
                                 height, area->dibPitch, 0, 0, static_cast<int>(extent.cx), upload);
    }
    UINT format = GGO_BITMAP;
    // The kind tells the cache how to read the bitmap. Types that are not anti-aliased by GDI
    // itself stay with one bit per pixel.
    int kind = 0;
    switch (font->fontType) {
        case 18:
        case 19:
            kind = 1;
            break;
        case 34:
        case 35:
            kind = 2;
            break;
        case 50:
        case 51:
            kind = 3;
            break;
        case 2:
        case 3:
            // GRAY8 delivers 65 levels and GRAY4 17, so the finer format is used only for a 32-bit
            // texture.
            if (font->cache.onTexture && font->cache.textureColorDepth == 32) {
                format = GGO_GRAY8_BITMAP;
                kind = 7;
            } else {
                format = GGO_GRAY4_BITMAP;
                kind = 6;
            }
            break;
        default:
            break;
    }
    UINT glyph = code;
    if (code > 0xFFFF || selector != 0) {
        // GetGlyphOutlineW takes a single UTF-16 unit, so a surrogate pair or a character with a
        // selector has to be passed as a glyph index instead.
        format |= GGO_GLYPH_INDEX;
        int units = EncodeUtf16(code, selector, text);
        if (selector != 0) {
            if (SystemApi.ScriptItemize == nullptr || SystemApi.ScriptShape == nullptr) {
                WriteLogTextUtf16(
                    u"Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n");
                return -1;
            }
            // A character and its selector make at most two items, but Wine's itemizer also
            // counts the closing item against the limit it is given, so it gets room for more:
            // with a limit of two it refuses a text that splits in two, and no glyph was drawn.
            SCRIPT_ITEM items[5] = {};
            int itemCount = 0;
            WORD glyphs[22] = {};
            WORD clusters[5] = {};
            SCRIPT_VISATTR attributes[22] = {};
            int glyphCount = 0;
            // The limit of 4 is one below the array size because Uniscribe writes a closing item
            // after the last real one.
            HRESULT hr =
                SystemApi.ScriptItemize(text, units, 4, nullptr, nullptr, items, &itemCount);
            if (hr == S_OK) {
                // ScriptShape keeps its data for this font in scriptCache across calls;
                // FreeScriptCache gives it back.
                hr = SystemApi.ScriptShape(Batch.dc, &area->scriptCache, text, units, 22,
                                           &items[0].a, glyphs, clusters, attributes, &glyphCount);
            }
            if (hr != S_OK || glyphCount <= 0) {
                WriteLogTextUtf16(
                    u"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
                return -1;
            }
            glyph = glyphs[0];
        } else {
            char16_t glyphs[2] = {};
            GCP_RESULTSW results{};
            results.lStructSize = sizeof(results);
            results.lpGlyphs = glyphs;
            // Room for two, since a surrogate pair is two units; the first index is the one used.
            results.nGlyphs = 2;
            if (WinGetCharacterPlacementW(Batch.dc, text, units, 0, &results, GCP_GLYPHSHAPE) ==
                0) {
                WriteLogTextUtf16(u"Win32API GetCharacterPlacement が失敗しました\n");
                return -1;
            }
            glyph = glyphs[0];
        }
    }
    GLYPHMETRICS gm{};
    // With no buffer this returns the bitmap's size and fills gm, which is enough for blanks and
    // for the layout below.
    int size = WinGetGlyphOutlineW(Batch.dc, glyph, format, &gm, 0, nullptr, &kIdentity);
    if (size == -1) {
        WriteLogTextUtf16(u"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // Blank glyphs carry the source kind too: a supersampled font's advance is in supersampled
    // pixels, and the cache divides it by the kind's factor.
    if (blank != 0) {
        return WriteGlyphToCache(font, entry, code, selector, blank, kind, nullptr, 0, 0, 0, 0, 0,
                                 gm.gmCellIncX, upload);
    }
    // Gray formats use one byte per pixel, the others one bit. A box 13 wide takes 13 bytes or 2
    // bytes, and rounding rows to four bytes gives a pitch of 16 or 4.
    int bytesPerRow = (font->fontType == 2 || font->fontType == 3)
                          ? static_cast<int>(gm.gmBlackBoxX)
                          : static_cast<int>((gm.gmBlackBoxX + 7) / 8);
    int pitch = (bytesPerRow + 3) / 4 * 4;
    // A glyph without rows of its own (or a box of no width) is drawn as nothing.
    if (size == 0 || pitch == 0) {
        return WriteGlyphToCache(font, entry, code, selector, 0, kind, nullptr, 0, 0, 0, 0, 0,
                                 gm.gmCellIncX, upload);
    }
    int rows = size / pitch;
    // Space for rows + 1 rows before the bitmap and one after it. With a pitch of 4 and 10 rows,
    // size is 40 and needed is 88: the bitmap starts at 44, ends at 84 and leaves one zeroed row.
    int needed = size + (rows + 2) * pitch;
    if (area->glyphBufferSize < needed) {
        FreeTrackedMemory(area->glyphBuffer);
        // Set to 0 before the allocation, so after a failure the next glyph tries again instead of
        // using a null buffer. The buffer only grows and is reused between glyphs.
        area->glyphBufferSize = 0;
        area->glyphBuffer = static_cast<std::uint8_t*>(
            AllocateTrackedMemory(static_cast<std::size_t>(needed), kSourceFile, __LINE__));
        if (area->glyphBuffer == nullptr) {
            WriteLogFormatUtf16(u"アンチエイリアス文字取得用バッファの確保に失敗しました");
            return -1;
        }
        area->glyphBufferSize = needed;
    }
    std::memset(area->glyphBuffer, 0, static_cast<std::size_t>(needed));
    std::uint8_t* bitmap = area->glyphBuffer + (rows + 1) * pitch;
    if (WinGetGlyphOutlineW(Batch.dc, glyph, format, &gm, static_cast<DWORD>(size), bitmap,
                            &kIdentity) == -1) {
        WriteLogTextUtf16(u"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    // The top offset is the font's ascent minus the glyph's height above the baseline: 54 - 50
    // puts it 4 rows down. Offsets and advance are still in supersampled pixels.
    return WriteGlyphToCache(font, entry, code, selector, 0, kind, bitmap,
                             static_cast<int>(gm.gmBlackBoxX), rows, pitch, gm.gmptGlyphOrigin.x,
                             Batch.metrics.tmAscent - gm.gmptGlyphOrigin.y, gm.gmCellIncX, upload);
}

int EnumFontFacesOfCharSet(char16_t* names, int maxCount, const char16_t* face, int charSetId) {
    EnsureSystemApiTable();
    // With no GetDC the answer is 0, the same as when no face is found.
    if (SystemApi.GetDC == nullptr) return 0;
    HDC dc = SystemApi.GetDC(nullptr);
    LOGFONTW query{};
    query.lfCharSet = static_cast<BYTE>(charSetId < 0 ? DEFAULT_CHARSET : GdiCharSetOf(charSetId));
    for (int i = 0; face != nullptr && i < LF_FACESIZE - 1 && face[i] != 0; ++i) {
        query.lfFaceName[i] = face[i];
    }
    EnumContext context{names, maxCount, 0, 0};
    WinEnumFontFamiliesExW(dc, &query, &EnumFaceCallback, reinterpret_cast<LPARAM>(&context), 0);
    if (SystemApi.ReleaseDC) SystemApi.ReleaseDC(nullptr, dc);
    // The enumeration runs synchronously, so the context on the stack is complete by now.
    return names ? context.count : context.found;
}

int IsFontFaceInstalledWide(const char16_t* face, int charSetId) {
    // A null or empty face matches all families, so the answer is then whether the character set
    // has a face at all.
    return EnumFontFacesOfCharSet(nullptr, 0, face, charSetId) ? 1 : 0;
}

int IsFontFaceInstalled(const char* face, int charSetId) {
    if (face == nullptr) return 0;
    char16_t wide[512];
    TranscodeString(face, -1, NarrowEncoding, wide, sizeof(wide), WideEncoding);
    // Guarantees a terminator even when the converted name fills the buffer.
    wide[511] = 0;
    return IsFontFaceInstalledWide(wide, charSetId);
}

}  // namespace ZiDaz
