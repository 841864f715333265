// gdi32's font objects over FreeType: CreateFontW always gives a font (the face asked for, else
// fontconfig's substitute), with Windows' metrics derived from the face's tables; glyphs come
// from FreeType's hinted renderer in the row layouts of GetGlyphOutline; kerning pairs from the
// 'kern' table; text extents and text output into a context's surface.
#include <ft2build.h>
#include FT_BITMAP_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "Gdi32FontInternal.h"
#include "Gdi32Internal.h"
#include "platform/HostPath.h"
#include "platform/Kernel32.h"
#include "platform/Modules.h"

namespace platform::gdi {

namespace {
std::atomic<int> failingCreations{0};
}

void FailNextFontCreations(int count) {
    failingCreations = count;
}

namespace font {

namespace {

// The largest glyph box rendered, in pixels either way: sixteen ems and a little, at most this.
constexpr FT_Pos kMaxGlyphPixels = 4096;

int RoundDiv(long long value, long long divisor) {
    // Rounds half away from zero; divisor > 0.
    return static_cast<int>(value >= 0 ? (value + divisor / 2) / divisor
                                       : -((-value + divisor / 2) / divisor));
}

// Windows' metrics from the face's OS/2 and hhea tables. The face is scaled to a whole number of
// pixels per em: a negative height asks for that em; a positive one for the cell (winAscent +
// winDescent), and gets the em nearest to that cell's scale, less one when the cell that em makes
// would round above the height asked. Every metric is then that em's scale of its font units,
// each rounded on its own: the height is the rounded ascent plus the rounded descent, so that it
// may differ from the height asked by a pixel either way.
void SetUpMetrics(FontObject& f) {
    FT_Face face = f.face;
    const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    long em = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    long winAscent = os2 ? os2->usWinAscent : 0;
    long winDescent = os2 ? os2->usWinDescent : 0;
    long ascender = hhea ? hhea->Ascender : face->ascender;
    long descender = hhea ? -hhea->Descender : -face->descender;
    long lineGap = hhea ? hhea->Line_Gap : 0;
    if (winAscent + winDescent <= 0) {
        winAscent = ascender;
        winDescent = descender;
    }
    // The Windows ascent and descent are unsigned; hhea's are signed, and a damaged hhea may put
    // the ascent below the baseline or the descent above it. Either would give a negative ascent or
    // height that text layout trusts, so such a face gets the usual split of its em instead.
    if (winAscent < 0 || winDescent < 0 || winAscent + winDescent <= 0) {
        winAscent = em * 4 / 5;
        winDescent = em - winAscent;
    }
    long cell = winAscent + winDescent;
    long height = f.logFont.lfHeight;
    if (height == 0) height = 16;
    if (height > 0) {
        height = std::min<long>(height, 0x4000);
        long long ppem = RoundDiv(static_cast<long long>(height) * em, cell);
        if (ppem > 1 && RoundDiv(ppem * cell, em) > height) --ppem;
        f.ppem = static_cast<int>(std::max(1LL, ppem));
    } else {
        f.ppem = static_cast<int>(std::min<long>(-height, 0x4000));
    }
    const long long ppem = f.ppem;
    auto scaled = [&](long units) { return RoundDiv(units * ppem, em); };
    TEXTMETRICW& tm = f.metrics;
    tm = TEXTMETRICW{};
    tm.tmAscent = scaled(winAscent);
    tm.tmDescent = scaled(winDescent);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = scaled(cell - em);
    // The line gap, less what the Windows ascent and descent already add over hhea's.
    long extra = cell - (ascender + descender);
    tm.tmExternalLeading = std::max(0, scaled(std::max(0L, lineGap - extra)));
    tm.tmMaxCharWidth = scaled(face->bbox.xMax - face->bbox.xMin);
    long average = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : em / 2;
    tm.tmAveCharWidth = std::max(1, scaled(average));
    if (f.choice.emboldened) {
        tm.tmMaxCharWidth += 1;
        tm.tmAveCharWidth += 1;
    }
    const int tmHeight = tm.tmHeight;
    if (f.choice.sheared) tm.tmMaxCharWidth += (tmHeight + 2) / 3;
    // A face made bold is reported bold; any other reports its own weight.
    tm.tmWeight = f.choice.emboldened ? FW_BOLD : (os2 ? os2->usWeightClass : FW_NORMAL);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(f.ppem));
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = f.logFont.lfItalic ? 0xFF : 0;
    tm.tmUnderlined = f.logFont.lfUnderline;
    tm.tmStruckOut = f.logFont.lfStrikeOut;
    // TMPF_FIXED_PITCH set means a variable pitch; then vector and TrueType, and the family. A
    // face is fixed-pitch when its tables say so, or its PANOSE proportion (Latin text) is
    // monospaced, as in the Japanese gothic and mincho faces whose Latin letters are half cells.
    const bool latinText = os2 != nullptr && os2->panose[0] == 2;
    const bool fixedPitch = FT_IS_FIXED_WIDTH(face) || (latinText && os2->panose[3] == 9);
    BYTE family = 0;  // FF_DONTCARE
    if (fixedPitch) {
        family = 0x30;  // FF_MODERN
    } else if (latinText) {
        family = os2->panose[1] >= 11 && os2->panose[1] <= 15 ? 0x20 : 0x10;  // FF_SWISS, FF_ROMAN
    }
    tm.tmPitchAndFamily = static_cast<BYTE>((fixedPitch ? 0 : 1) | 2 | 4 | family);
    BYTE charSet = f.logFont.lfCharSet;
    if (charSet == DEFAULT_CHARSET) {
        charSet = CharSetLanguage(DEFAULT_CHARSET) == "ja" ? SHIFTJIS_CHARSET : ANSI_CHARSET;
    }
    tm.tmCharSet = charSet;
}

bool OpenChosenFace(FontObject& f) {
    auto opened = std::make_shared<OpenFace>();
    if (FT_New_Face(Library(), f.choice.file.c_str(), f.choice.index, &opened->face) != 0) {
        opened->face = nullptr;
        return false;
    }
    if (!FT_IS_SCALABLE(opened->face) || opened->face->units_per_EM == 0) return false;
    f.openFace = std::move(opened);
    f.face = f.openFace->face;
    // Unicode, the UCS-4 map where there is one, so that characters above U+FFFF are found.
    for (int i = 0; i < f.face->num_charmaps; ++i) {
        FT_CharMap map = f.face->charmaps[i];
        if (map->platform_id == 3 && map->encoding_id == 10) {
            FT_Set_Charmap(f.face, map);
            break;
        }
    }
    if (f.face->charmap == nullptr) FT_Select_Charmap(f.face, FT_ENCODING_UNICODE);
    // Weight 600 and more on a face without bold is emboldened; italic on an upright face sheared.
    const auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
    bool boldFace = (f.face->style_flags & FT_STYLE_FLAG_BOLD) ||
                    (os2 != nullptr && os2->usWeightClass >= FW_SEMIBOLD);
    f.choice.emboldened = f.logFont.lfWeight >= FW_SEMIBOLD && !boldFace;
    f.choice.sheared = f.logFont.lfItalic != 0 && !(f.face->style_flags & FT_STYLE_FLAG_ITALIC);
    SetUpMetrics(f);
    return true;
}

// The font table: the faces chosen and opened for recent font settings, most recent last. A font
// of settings seen before takes the open face and its metrics from here, with no fontconfig
// look-up and no opening of the file; and a face stays open while it is in the table, so that a
// program making and deleting the same font again and again does not map and unmap the file each
// time. Under the lock.
struct TableEntry {
    LOGFONTW logFont{};
    FaceChoice choice;
    std::shared_ptr<OpenFace> openFace;
    int ppem = 0;
    TEXTMETRICW metrics{};
    std::shared_ptr<GlyphCache> glyphs;
};
constexpr std::size_t kFontTableSize = 16;
// What the glyphs of one font's settings may keep: some 400 glyphs of a 16-pixel font rendered
// at eight times its size, far more at the sizes drawn directly.
constexpr std::size_t kGlyphCacheBytes = std::size_t{1} << 20;

std::vector<TableEntry>& FontTable() {
    static auto* table = new std::vector<TableEntry>();  // outlives the fonts of static objects
    return *table;
}

bool SameSettings(const LOGFONTW& a, const LOGFONTW& b) {
    return std::memcmp(&a, &b, sizeof(LOGFONTW)) == 0;
}

bool TakeFromTable(FontObject& f) {
    auto& table = FontTable();
    for (std::size_t i = table.size(); i-- > 0;) {
        if (!SameSettings(table[i].logFont, f.logFont)) continue;
        const TableEntry& e = table[i];
        f.choice = e.choice;
        f.openFace = e.openFace;
        f.face = e.openFace->face;
        f.ppem = e.ppem;
        f.metrics = e.metrics;
        f.glyphs = e.glyphs;
        std::rotate(table.begin() + static_cast<std::ptrdiff_t>(i),
                    table.begin() + static_cast<std::ptrdiff_t>(i) + 1, table.end());
        return true;
    }
    return false;
}

void AddToTable(const FontObject& f) {
    auto& table = FontTable();
    if (table.size() >= kFontTableSize) table.erase(table.begin());
    table.push_back({f.logFont, f.choice, f.openFace, f.ppem, f.metrics, f.glyphs});
}

std::shared_ptr<FontObject> MakeFont(const LOGFONTW& logFont) {
    auto f = std::make_shared<FontObject>();
    f->logFont = logFont;
    std::lock_guard guard(Lock());
    if (TakeFromTable(*f)) return f;
    bool made = ChooseFace(logFont, &f->choice) && OpenChosenFace(*f);
    if (!made) {
        // The face fontconfig named would not load: any face at all.
        LOGFONTW plain{};
        plain.lfHeight = logFont.lfHeight;
        plain.lfCharSet = DEFAULT_CHARSET;
        made = ChooseFace(plain, &f->choice) && OpenChosenFace(*f);
    }
    if (!made) return nullptr;
    f->glyphs = std::make_shared<GlyphCache>();
    AddToTable(*f);
    return f;
}

}  // namespace

FontObject* LinkedFont(FontObject& f, char32_t code) {
    // Blanks keep the face's own advance: they show nothing another face could add.
    const bool blank =
        code == 0x20 || code == 0xA0 || code == 0x3000 || (code >= 0x2000 && code <= 0x200B);
    if (!f.glyphs || code == 0 || blank || f.glyphs->unlinked.count(code) != 0) return nullptr;
    for (const auto& linked : f.glyphs->linked) {
        if (GlyphIndex(*linked, code) != 0) return linked.get();
    }
    auto linked = std::make_shared<FontObject>();
    linked->logFont = f.logFont;
    if (!ChooseFace(f.logFont, &linked->choice, code) || !OpenChosenFace(*linked) ||
        GlyphIndex(*linked, code) == 0) {
        f.glyphs->unlinked.insert(code);
        return nullptr;
    }
    linked->glyphs = std::make_shared<GlyphCache>();
    f.glyphs->linked.push_back(linked);
    return linked.get();
}

namespace {

std::shared_ptr<FontObject> DefaultFont() {
    static std::shared_ptr<FontObject> font = [] {
        LOGFONTW lf{};
        lf.lfHeight = 16;
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        return MakeFont(lf);
    }();
    return font;
}

// The 'kern' table's format 0 subtables, as (left glyph, right glyph) -> font units.
std::map<std::pair<UINT, UINT>, int> ReadKernTable(FT_Face face) {
    std::map<std::pair<UINT, UINT>, int> pairs;
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &length) != 0 || length < 4) return pairs;
    std::vector<BYTE> table(length);
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, table.data(), &length) != 0) return pairs;
    auto u16 = [&](std::size_t at) { return static_cast<UINT>(table[at] << 8 | table[at + 1]); };
    if (u16(0) != 0) return pairs;  // the Apple layout is not read
    UINT tables = u16(2);
    std::size_t at = 4;
    for (UINT t = 0; t < tables && at + 6 <= length; ++t) {
        UINT subLength = u16(at + 2), coverage = u16(at + 4);
        std::size_t end = std::min<std::size_t>(length, at + std::max<UINT>(subLength, 6));
        // Horizontal, not minimum values, not cross-stream, format 0.
        if ((coverage & 0xFF0F) == 0x0001 && at + 14 <= end) {
            UINT count = u16(at + 6);
            std::size_t p = at + 14;
            for (UINT i = 0; i < count && p + 6 <= length; ++i, p += 6) {
                pairs[{u16(p), u16(p + 2)}] = static_cast<std::int16_t>(u16(p + 4));
            }
        }
        if (subLength < 6) break;
        at += subLength;
    }
    return pairs;
}

void ReadKerning(FontObject& f) {
    f.kerningRead = true;
    auto pairs = ReadKernTable(f.face);
    if (pairs.empty()) return;
    // Glyphs back to characters: the lowest character of each glyph in the basic plane.
    std::map<UINT, WORD> characters;
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char(f.face, &glyph); glyph != 0 && c <= 0xFFFF;
         c = FT_Get_Next_Char(f.face, c, &glyph)) {
        characters.emplace(glyph, static_cast<WORD>(c));
    }
    FT_Fixed scale = f.face->size->metrics.x_scale;
    for (const auto& [key, value] : pairs) {
        auto left = characters.find(key.first), right = characters.find(key.second);
        if (left == characters.end() || right == characters.end()) continue;
        FT_Long scaled = FT_MulFix(value, scale);  // 26.6 pixels
        int amount = static_cast<int>(scaled >= 0 ? (scaled + 32) >> 6 : -((-scaled + 32) >> 6));
        if (amount == 0) continue;
        f.kerning.push_back({left->second, right->second, amount});
    }
}

}  // namespace

OpenFace::~OpenFace() {
    std::lock_guard guard(Lock());
    if (face) FT_Done_Face(face);
}

void ForgetChosenFaces() {
    std::lock_guard guard(Lock());
    FontTable().clear();
}

}  // namespace font

void ForgetFontTable() {
    font::ForgetChosenFaces();
}

namespace font {

FontObject::~FontObject() {
    // The face goes with the last font using it, under the lock.
    std::lock_guard guard(Lock());
    openFace.reset();
}

int FontObject::Describe(int size, void* out, bool wide) const {
    if (wide) {
        if (out == nullptr) return sizeof(LOGFONTW);
        int n = std::min<int>(size, sizeof(LOGFONTW));
        std::memcpy(out, &logFont, static_cast<std::size_t>(n));
        return n;
    }
    if (out == nullptr) return sizeof(LOGFONTA);
    LOGFONTA narrow{};
    std::memcpy(&narrow, &logFont, offsetof(LOGFONTA, lfFaceName));
    int units = 0;
    while (units < LF_FACESIZE && logFont.lfFaceName[units] != 0) ++units;
    kernel32::WideCharToMultiByte(0, 0, logFont.lfFaceName, units, narrow.lfFaceName,
                                  LF_FACESIZE - 1, nullptr, nullptr);
    int n = std::min<int>(size, sizeof(LOGFONTA));
    std::memcpy(out, &narrow, static_cast<std::size_t>(n));
    return n;
}

std::shared_ptr<FontObject> DcFont(HDC dc) {
    DeviceContext c;
    if (!FindDc(dc, &c)) return nullptr;
    auto selected = FindObjectAs<FontObject>(c.font);
    return selected ? selected : DefaultFont();
}

bool IsVariationSelector(char32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
           (c >= 0x180B && c <= 0x180D);
}

UINT GlyphIndex(FontObject& f, char32_t code) {
    return f.face ? FT_Get_Char_Index(f.face, code) : 0;
}

namespace {

// What a kept glyph counts against the cache's bytes (32: the map's node).
std::size_t KeptBytes(const Glyph& g) {
    return sizeof(Glyph) + g.bits.size() + 32;
}

void KeepGlyph(GlyphCache& cache, std::uint64_t key, const Glyph& g) {
    const std::size_t cost = KeptBytes(g);
    if (cost > kGlyphCacheBytes / 8) return;
    while (cache.bytes + cost > kGlyphCacheBytes && !cache.order.empty()) {
        auto oldest = cache.glyphs.find(cache.order.front());
        cache.bytes -= KeptBytes(oldest->second);
        cache.glyphs.erase(oldest);
        cache.order.pop_front();
    }
    cache.glyphs.emplace(key, g);
    cache.order.push_back(key);
    cache.bytes += cost;
}

}  // namespace

const Glyph* RenderGlyph(FontObject& f, UINT index, UINT format) {
    if (f.face == nullptr) return nullptr;
    if (index == f.lastIndex && format == f.lastFormat) return &f.last;
    const std::uint64_t key = (std::uint64_t{format} << 32) | index;
    if (f.glyphs) {
        auto kept = f.glyphs->glyphs.find(key);
        if (kept != f.glyphs->glyphs.end()) return &kept->second;
    }
    // The glyph is made in place of the last one: that one is gone whatever happens.
    f.lastFormat = 0xFFFFFFFF;
    bool mono = format == GGO_BITMAP || format == GGO_METRICS;
    FT_Int32 flags = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(f.face, index, flags) != 0) return nullptr;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
    int advance = static_cast<int>((slot->advance.x + 32) >> 6);
    // In a fixed-pitch face every glyph is one or two cells wide: a glyph wider than the average
    // character (the single cell) takes exactly two, whatever its own scaled advance.
    const int single = f.metrics.tmAveCharWidth - (f.choice.emboldened ? 1 : 0);
    if ((f.metrics.tmPitchAndFamily & 1) == 0 && advance > single) advance = 2 * single;
    if (f.choice.sheared) {
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees, as an oblique face
        FT_Outline_Transform(&slot->outline, &shear);
    }
    if (f.choice.emboldened) {
        // Thickened by a 24th of the em either way, the left and bottom edges kept; the advance
        // grows by a pixel only.
        const FT_Pos strength = FT_MulFix(f.face->units_per_EM, f.face->size->metrics.y_scale) / 24;
        FT_Outline_EmboldenXY(&slot->outline, strength, strength);
        advance += 1;
    }
    // A damaged or hostile face may describe glyphs far larger than any text: refused, so that
    // rendering never asks for a huge bitmap.
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    FT_Pos largest = std::min<FT_Pos>(kMaxGlyphPixels, 16 * static_cast<FT_Pos>(f.ppem) + 64) << 6;
    if ((box.xMax - box.xMin) > largest || (box.yMax - box.yMin) > largest) {
        return nullptr;
    }
    // The black box is the outline's control box rounded out to whole pixels, at least a pixel
    // either way, and the glyph is scan-converted into exactly that box (FreeType's own mono
    // bitmaps are cut tighter).
    const FT_Pos left = box.xMin & -64, bottom = box.yMin & -64;
    const FT_Pos right = (box.xMax + 63) & -64, top = (box.yMax + 63) & -64;
    Glyph& g = f.last;
    g.metrics = GLYPHMETRICS{};
    g.bits.clear();
    g.metrics.gmCellIncX = static_cast<SHORT>(advance);
    if (slot->outline.n_contours == 0) {
        // A glyph without ink: a 1 x 1 box at the origin and no bits, as Windows reports it.
        g.metrics.gmBlackBoxX = g.metrics.gmBlackBoxY = 1;
        g.metrics.gmptGlyphOrigin = {0, 0};
    } else {
        // A stroke thinner than a pixel may come out of the hinter flat, both its edges on one
        // pixel line (at 12 pixels the underscore of the common Japanese gothic face): the box
        // keeps a pixel's room beyond the line, and the mono rasteriser's drop-out control
        // draws the stroke there, so the glyph does not vanish.
        const bool flat = right <= left || top <= bottom;
        const unsigned width = static_cast<unsigned>(std::max<FT_Pos>(1, (right - left) >> 6));
        const unsigned rows = static_cast<unsigned>(std::max<FT_Pos>(1, (top - bottom) >> 6));
        g.metrics.gmBlackBoxX = width;
        g.metrics.gmBlackBoxY = rows;
        g.metrics.gmptGlyphOrigin = {static_cast<LONG>(left >> 6), static_cast<LONG>(top >> 6)};
        if (format != GGO_METRICS) {
            // Scan-converted straight into the rows of the format (bits in rows of whole 32-bit
            // words, or bytes in rows of whole words); the rasteriser writes only the glyph's
            // width of each row, so the padding stays zero. The grey rasteriser has no drop-out
            // control: a flat glyph is drawn by the mono one, its bits at full coverage.
            const bool monoRaster = mono || flat;
            const std::size_t pitch = mono ? (width + 31) / 32 * 4 : (width + 3) & ~3u;
            const std::size_t rasterPitch = monoRaster ? (width + 31) / 32 * 4 : pitch;
            std::vector<BYTE> raster;
            g.bits.assign(pitch * rows, 0);
            if (monoRaster && !mono) raster.assign(rasterPitch * rows, 0);
            FT_Bitmap b;
            FT_Bitmap_Init(&b);
            b.width = width;
            b.rows = rows;
            b.pitch = static_cast<int>(rasterPitch);
            b.pixel_mode = monoRaster ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY;
            b.num_grays = 256;
            b.buffer = raster.empty() ? g.bits.data() : raster.data();
            FT_Outline_Translate(&slot->outline, -left, -bottom);
            // Whatever the face's own scan control says, a flat glyph is only drop-outs.
            if (flat) slot->outline.flags &= ~FT_OUTLINE_IGNORE_DROPOUTS;
            if (FT_Outline_Get_Bitmap(Library(), &slot->outline, &b) != 0) return nullptr;
            if (!mono) {
                // Coverage 0..255 to the format's levels 0..n: the level is coverage * (n + 1)
                // / 256, so that full coverage alone reaches n.
                int levels = format == GGO_GRAY2_BITMAP ? 4 : format == GGO_GRAY4_BITMAP ? 16 : 64;
                for (unsigned y = 0; y < rows; ++y) {
                    BYTE* row = &g.bits[y * pitch];
                    for (unsigned x = 0; x < width; ++x) {
                        if (!raster.empty()) {
                            const bool on = (raster[y * rasterPitch + x / 8] >> (7 - x % 8)) & 1;
                            row[x] = static_cast<BYTE>(on ? levels : 0);
                        } else {
                            row[x] = static_cast<BYTE>(row[x] * (levels + 1) / 256);
                        }
                    }
                }
            }
        }
    }
    f.lastIndex = index;
    f.lastFormat = format;
    if (f.glyphs) KeepGlyph(*f.glyphs, key, g);
    return &g;
}

}  // namespace font

bool FontFileOf(HFONT handle, std::string* path, int* index) {
    auto f = FindObjectAs<font::FontObject>(handle);
    if (!f) return false;
    if (path) *path = f->choice.file;
    if (index) *index = f->choice.index;
    return true;
}

}  // namespace platform::gdi

namespace platform::gdi32 {

using gdi::font::FontObject;
using gdi::font::Lock;

namespace {

// Code points of UTF-16 text; an unpaired surrogate stands for itself.
std::u32string CodePoints(LPCWSTR text, int count) {
    std::u32string out;
    for (int i = 0; i < count; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

// Each character's glyph: a variation selector picks the variant of the character before it and
// takes no glyph of its own.
struct Placed {
    UINT index;
    int advance;
    FontObject* font;  // whose glyph index it is
};

// Glyph indices are the font's own; drawn text (link) takes a letter the face lacks from a face
// that has it.
std::vector<Placed> PlaceText(FontObject& f, const std::u32string& codes, bool link) {
    std::vector<Placed> out;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        UINT index = 0;
        if (i + 1 < codes.size() && gdi::font::IsVariationSelector(codes[i + 1])) {
            index = FT_Face_GetCharVariantIndex(f.face, codes[i], codes[i + 1]);
        }
        if (index == 0) index = gdi::font::GlyphIndex(f, codes[i]);
        FontObject* source = &f;
        if (index == 0 && link) {
            if (FontObject* linked = gdi::font::LinkedFont(f, codes[i])) {
                source = linked;
                index = gdi::font::GlyphIndex(*linked, codes[i]);
            }
        }
        const gdi::font::Glyph* g = gdi::font::RenderGlyph(*source, index, GGO_METRICS);
        int advance = g ? g->metrics.gmCellIncX : 0;
        out.push_back({index, advance, source});
        if (i + 1 < codes.size() && gdi::font::IsVariationSelector(codes[i + 1])) ++i;
    }
    return out;
}

}  // namespace

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCWSTR face) {
    if (gdi::failingCreations > 0) {
        --gdi::failingCreations;
        return nullptr;
    }
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    for (int i = 0; face != nullptr && i < LF_FACESIZE - 1 && face[i] != 0; ++i) {
        lf.lfFaceName[i] = face[i];
    }
    auto f = gdi::font::MakeFont(lf);
    return f ? gdi::AddObject(f) : nullptr;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                  DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, LPCSTR face) {
    WCHAR wide[LF_FACESIZE] = {};
    if (face != nullptr && *face != 0) {
        kernel32::MultiByteToWideChar(0, 0, face, -1, wide, LF_FACESIZE - 1);
    }
    return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                       charSet, outPrecision, clipPrecision, quality, pitchAndFamily, wide);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
    auto f = gdi::font::DcFont(dc);
    if (!f || metrics == nullptr) return FALSE;
    *metrics = f->metrics;
    return TRUE;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
    TEXTMETRICW wide;
    if (metrics == nullptr || !GetTextMetricsW(dc, &wide)) return FALSE;
    std::memcpy(metrics, &wide, offsetof(TEXTMETRICA, tmFirstChar));
    metrics->tmFirstChar = 0x20;
    metrics->tmLastChar = 0xFF;
    metrics->tmDefaultChar = 0x1F;
    metrics->tmBreakChar = 0x20;
    metrics->tmItalic = wide.tmItalic;
    metrics->tmUnderlined = wide.tmUnderlined;
    metrics->tmStruckOut = wide.tmStruckOut;
    metrics->tmPitchAndFamily = wide.tmPitchAndFamily;
    metrics->tmCharSet = wide.tmCharSet;
    return TRUE;
}

DWORD GetGlyphOutlineW(HDC dc, UINT code, UINT format, GLYPHMETRICS* metrics, DWORD size,
                       LPVOID buffer, const MAT2* matrix) {
    UINT kind = format & ~GGO_GLYPH_INDEX;
    if (matrix == nullptr || metrics == nullptr) return GDI_ERROR;
    // Only the identity transformation is offered.
    if (matrix->eM11.value != 1 || matrix->eM11.fract != 0 || matrix->eM22.value != 1 ||
        matrix->eM22.fract != 0 || matrix->eM12.value != 0 || matrix->eM12.fract != 0 ||
        matrix->eM21.value != 0 || matrix->eM21.fract != 0) {
        return GDI_ERROR;
    }
    if (kind != GGO_METRICS && kind != GGO_BITMAP && kind != GGO_GRAY2_BITMAP &&
        kind != GGO_GRAY4_BITMAP && kind != GGO_GRAY8_BITMAP) {
        return GDI_ERROR;
    }
    auto f = gdi::font::DcFont(dc);
    if (!f) return GDI_ERROR;
    std::lock_guard guard(Lock());
    UINT index = (format & GGO_GLYPH_INDEX) ? code : gdi::font::GlyphIndex(*f, code);
    gdi::font::FontObject* source = f.get();
    // A letter the face lacks comes from a face that has it.
    if (!(format & GGO_GLYPH_INDEX) && index == 0) {
        if (gdi::font::FontObject* linked = gdi::font::LinkedFont(*f, code)) {
            source = linked;
            index = gdi::font::GlyphIndex(*linked, code);
        }
    }
    if (source->face == nullptr || index >= static_cast<UINT>(source->face->num_glyphs)) {
        return GDI_ERROR;
    }
    const gdi::font::Glyph* g = gdi::font::RenderGlyph(*source, index, kind);
    if (g == nullptr) return GDI_ERROR;
    *metrics = g->metrics;
    if (kind == GGO_METRICS) return 0;
    DWORD needed = static_cast<DWORD>(g->bits.size());
    if (buffer == nullptr || size == 0) return needed;
    if (size < needed) return GDI_ERROR;
    if (needed != 0) std::memcpy(buffer, g->bits.data(), needed);
    return needed;
}

DWORD GetKerningPairsW(HDC dc, DWORD count, KERNINGPAIR* pairs) {
    auto f = gdi::font::DcFont(dc);
    if (!f) return 0;
    std::lock_guard guard(Lock());
    if (!f->kerningRead && f->face) gdi::font::ReadKerning(*f);
    DWORD total = static_cast<DWORD>(f->kerning.size());
    if (pairs == nullptr) return total;
    DWORD n = std::min(count, total);
    std::copy_n(f->kerning.begin(), n, pairs);
    return n;
}

DWORD GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int, GCP_RESULTSW* results, DWORD) {
    if (text == nullptr || count <= 0 || results == nullptr) return 0;
    auto f = gdi::font::DcFont(dc);
    if (!f || f->face == nullptr) return 0;
    std::lock_guard guard(Lock());
    auto placed = PlaceText(*f, CodePoints(text, count), false);
    int width = 0;
    UINT n = std::min<UINT>(results->nGlyphs, static_cast<UINT>(placed.size()));
    for (UINT i = 0; i < placed.size(); ++i) {
        if (i < n && results->lpGlyphs) results->lpGlyphs[i] = static_cast<WCHAR>(placed[i].index);
        if (i < n && results->lpDx) results->lpDx[i] = placed[i].advance;
        width += placed[i].advance;
    }
    if (results->lpOutString) {
        std::copy_n(text, std::min<int>(count, static_cast<int>(results->nGlyphs)),
                    results->lpOutString);
    }
    results->nGlyphs = n;
    results->nMaxFit = static_cast<int>(n);
    return static_cast<DWORD>((f->metrics.tmHeight & 0xFFFF) << 16 | (width & 0xFFFF));
}

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
    if (size == nullptr || count < 0 || (text == nullptr && count > 0)) return FALSE;
    auto f = gdi::font::DcFont(dc);
    if (!f || f->face == nullptr) return FALSE;
    std::lock_guard guard(Lock());
    int width = 0;
    for (const auto& p : PlaceText(*f, CodePoints(text, count), true)) width += p.advance;
    size->cx = width;
    size->cy = f->metrics.tmHeight;
    return TRUE;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
    if (count < 0 || (text == nullptr && count > 0)) return FALSE;
    gdi::DeviceContext c;
    if (!gdi::FindDc(dc, &c)) return FALSE;
    auto f = gdi::font::DcFont(dc);
    if (!f || f->face == nullptr) return FALSE;
    gdi::Surface surface;
    if (!gdi::DcSurface(dc, &surface)) return TRUE;  // nothing to draw into
    std::lock_guard guard(Lock());
    auto placed = PlaceText(*f, CodePoints(text, count), true);
    int width = 0;
    for (const auto& p : placed) width += p.advance;
    if (c.backgroundMode == OPAQUE) {
        gdi::detail::FillSurface(surface, RECT{x, y, x + width, y + f->metrics.tmHeight},
                                 c.backgroundColor);
    }
    int pen = x;
    for (const auto& p : placed) {
        const gdi::font::Glyph* g = gdi::font::RenderGlyph(*p.font, p.index, GGO_BITMAP);
        if (g != nullptr && !g->bits.empty()) {
            int pitch = static_cast<int>(g->bits.size() / g->metrics.gmBlackBoxY);
            int left = pen + g->metrics.gmptGlyphOrigin.x;
            int top = y + f->metrics.tmAscent - g->metrics.gmptGlyphOrigin.y;
            for (UINT row = 0; row < g->metrics.gmBlackBoxY; ++row) {
                for (UINT col = 0; col < g->metrics.gmBlackBoxX; ++col) {
                    if (g->bits[row * pitch + col / 8] & (0x80 >> (col & 7))) {
                        LONG px = left + static_cast<LONG>(col), py = top + static_cast<LONG>(row);
                        gdi::detail::FillSurface(surface, RECT{px, py, px + 1, py + 1},
                                                 c.textColor);
                    }
                }
            }
        }
        pen += p.advance;
    }
    return TRUE;
}

namespace {
const ModuleExports kExports("gdi32.dll",
                             {{"CreateFontW", Export(&CreateFontW)},
                              {"CreateFontA", Export(&CreateFontA)},
                              {"GetTextMetricsW", Export(&GetTextMetricsW)},
                              {"GetTextMetricsA", Export(&GetTextMetricsA)},
                              {"GetGlyphOutlineW", Export(&GetGlyphOutlineW)},
                              {"GetKerningPairsW", Export(&GetKerningPairsW)},
                              {"GetCharacterPlacementW", Export(&GetCharacterPlacementW)},
                              {"GetTextExtentPoint32W", Export(&GetTextExtentPoint32W)},
                              {"TextOutW", Export(&TextOutW)}});
}  // namespace

}  // namespace platform::gdi32
