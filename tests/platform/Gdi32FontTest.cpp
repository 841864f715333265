// gdi32's fonts over FreeType and fontconfig: metrics, glyph bitmaps, kerning, glyph indices,
// faces and their Windows names, private fonts.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FontFixtures.h"
#include "platform/LeakCheck.h"
#ifdef VELK_LEAK_CHECKED
#include <cstdlib>
#endif
#include "platform/Gdi32Font.h"
#include "platform/Usp10.h"

namespace {

using namespace platform::gdi32;
using velk::test::FontFixtureFolder;
using velk::test::MakeTestFont;

const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// 1,000 units per em; at 20 pixels one pixel is 50 units, so these boxes fill whole pixels.
const char* kSquareJson = R"({"family": "VelkSquare", "upm": 1000, "winAscent": 800,
  "winDescent": 200, "ascender": 800, "descender": -200,
  "glyphs": [
    {"char": 65, "name": "A", "advance": 600, "boxes": [[50, 0, 550, 500]]},
    {"char": 66, "name": "B", "advance": 600, "boxes": [[0, 0, 50, 750]]},
    {"char": 67, "name": "C", "advance": 400, "boxes": [[0, 0, 100, 100], [200, 200, 300, 300]]},
    {"char": 8364, "name": "Bvariant", "advance": 300, "boxes": [[0, 0, 150, 150]]},
    {"char": 128512, "name": "smile", "advance": 500, "boxes": [[0, 0, 200, 100]]}],
  "kern": [["A", "B", -100], ["B", "A", 150]],
  "variants": [[66, 65024, "Bvariant"]]})";

// Windows ascent and descent 1,000 + 250 over a 1,000-unit em: a quarter of every height is
// internal leading; hhea adds a line gap of 300 units, 250 more than the Windows box adds.
const char* kLeadingJson = R"({"family": "VelkLeading", "upm": 1000, "winAscent": 1000,
  "winDescent": 250, "ascender": 800, "descender": -200, "lineGap": 500,
  "glyphs": [{"char": 65, "name": "A", "advance": 500, "boxes": [[0, 0, 900, 500]]}]})";

class Gdi32FontTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        square_ = FontFixtureFolder() + "/square.ttf";
        leading_ = FontFixtureFolder() + "/leading.ttf";
        ASSERT_TRUE(MakeTestFont(square_, kSquareJson));
        ASSERT_TRUE(MakeTestFont(leading_, kLeadingJson));
        std::u16string a(square_.begin(), square_.end()), b(leading_.begin(), leading_.end());
        ASSERT_EQ(AddFontResourceExW(a.c_str(), FR_PRIVATE, nullptr), 1);
        ASSERT_EQ(AddFontResourceExW(b.c_str(), FR_PRIVATE, nullptr), 1);
    }
    static void TearDownTestSuite() {
        std::u16string a(square_.begin(), square_.end()), b(leading_.begin(), leading_.end());
        RemoveFontResourceExW(a.c_str(), FR_PRIVATE, nullptr);
        RemoveFontResourceExW(b.c_str(), FR_PRIVATE, nullptr);
    }
    void TearDown() override {
        for (HGDIOBJ f : fonts_) DeleteObject(f);
        for (HDC dc : dcs_) DeleteDC(dc);
    }
    // A memory context with a new font selected.
    HDC Select(int height, const char16_t* face, int weight = 400, int italic = 0,
               int charSet = DEFAULT_CHARSET) {
        HFONT font = CreateFontW(height, 0, 0, 0, weight, italic, 0, 0, charSet, 0, 0,
                                 NONANTIALIASED_QUALITY, FIXED_PITCH, face);
        EXPECT_NE(font, nullptr);
        fonts_.push_back(font);
        HDC dc = CreateCompatibleDC(nullptr);
        dcs_.push_back(dc);
        SelectObject(dc, font);
        return dc;
    }
    std::string FileOf(HDC dc) {
        platform::gdi::DeviceContext c;
        platform::gdi::FindDc(dc, &c);
        std::string path;
        platform::gdi::FontFileOf(c.font, &path, nullptr);
        // Debian names the default Japanese faces through links.
        std::error_code error;
        auto real = std::filesystem::canonical(path, error);
        return error ? path : real.string();
    }
    static std::string square_, leading_;
    std::vector<HGDIOBJ> fonts_;
    std::vector<HDC> dcs_;
};
std::string Gdi32FontTest::square_, Gdi32FontTest::leading_;

TEST_F(Gdi32FontTest, HeightsMapTheWindowsBoxOntoTheCellOrTheEm) {
    struct Case {
        const char16_t* face;
        int height;
        int tmHeight, ascent, internal, external;
    } cases[] = {
        {u"VelkSquare", 20, 20, 16, 0, 0},
        {u"VelkSquare", -20, 20, 16, 0, 0},
        {u"VelkLeading", 20, 20, 16, 4, 4},   // em 16; gap 250 units at 16 / 1,000
        {u"VelkLeading", -16, 20, 16, 4, 4},  // the same font asked by its em
        {u"VelkLeading", 40, 40, 32, 8, 8},
        // IPA Gothic: cell 2,203 units over a 2,048-unit em. A cell of 20 gets the em of 19
        // (18.59 rounded); ascent (16.72) and descent (3.72) round on their own to a height of
        // 21, and the leading is the 155 units over the em at that em (1.44).
        {u"IPAGothic", 20, 21, 17, 1, 0},
        // A cell of 21 makes 19.52: the em of 20 would make a cell of 21.51, which rounds above
        // the height asked, so the em is 19 again.
        {u"IPAGothic", 21, 21, 17, 1, 0},
        {u"IPAGothic", -20, 22, 18, 2, 0},
        {u"IPAGothic", 8, 7, 6, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        HDC dc = Select(c.height, c.face);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(dc, &tm));
        EXPECT_EQ(tm.tmHeight, c.tmHeight);
        EXPECT_EQ(tm.tmAscent, c.ascent);
        EXPECT_EQ(tm.tmDescent, c.tmHeight - c.ascent);
        EXPECT_EQ(tm.tmInternalLeading, c.internal);
        EXPECT_EQ(tm.tmExternalLeading, c.external);
    }
    // The face's box width at the em's scale, rounded: 900 units at 16 / 1,000 is 14.4 pixels.
    TEXTMETRICW tm{};
    GetTextMetricsW(Select(20, u"VelkLeading"), &tm);
    EXPECT_EQ(tm.tmMaxCharWidth, 14);
}

TEST_F(Gdi32FontTest, GetObjectGivesTheFontAsCreated) {
    HFONT font = CreateFontW(-13, 0, 0, 0, 700, 1, 0, 0, SHIFTJIS_CHARSET, 0, 0, 3, FIXED_PITCH,
                             u"No Such Face Anywhere");
    ASSERT_NE(font, nullptr);
    fonts_.push_back(font);
    EXPECT_EQ(GetObjectW(font, 0, nullptr), 92);
    LOGFONTW lf{};
    ASSERT_EQ(GetObjectW(font, sizeof(lf), &lf), 92);
    EXPECT_EQ(lf.lfHeight, -13);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfItalic, 1);
    EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"No Such Face Anywhere");
    EXPECT_EQ(GetObjectType(font), OBJ_FONT);
    LOGFONTA narrow{};
    EXPECT_EQ(GetObjectA(font, sizeof(narrow), &narrow), 60);
    EXPECT_STREQ(narrow.lfFaceName, "No Such Face Anywhere");
}

TEST_F(Gdi32FontTest, SquareGlyphsGiveExactBitmapsAndLevels) {
    HDC dc = Select(20, u"VelkSquare");
    GLYPHMETRICS gm{};
    // 10 x 10 pixels one pixel right of the origin, on the baseline 16 pixels down.
    DWORD size = GetGlyphOutlineW(dc, 'A', GGO_BITMAP, &gm, 0, nullptr, &kIdentity);
    ASSERT_EQ(size, 40u);  // rows of 4 bytes
    EXPECT_EQ(gm.gmBlackBoxX, 10u);
    EXPECT_EQ(gm.gmBlackBoxY, 10u);
    EXPECT_EQ(gm.gmptGlyphOrigin.x, 1);
    EXPECT_EQ(gm.gmptGlyphOrigin.y, 10);
    EXPECT_EQ(gm.gmCellIncX, 12);
    std::vector<BYTE> bits(size);
    ASSERT_EQ(GetGlyphOutlineW(dc, 'A', GGO_BITMAP, &gm, size, bits.data(), &kIdentity), size);
    for (int row = 0; row < 10; ++row) {
        EXPECT_EQ(bits[row * 4], 0xFF);
        EXPECT_EQ(bits[row * 4 + 1], 0xC0);
        EXPECT_EQ(bits[row * 4 + 2], 0);
    }
    struct Gray {
        UINT format;
        BYTE full;
    } grays[] = {{GGO_GRAY2_BITMAP, 4}, {GGO_GRAY4_BITMAP, 16}, {GGO_GRAY8_BITMAP, 64}};
    for (const Gray& g : grays) {
        size = GetGlyphOutlineW(dc, 'A', g.format, &gm, 0, nullptr, &kIdentity);
        ASSERT_EQ(size, 120u);  // 10 bytes padded to 12
        bits.assign(size, 0xEE);
        GetGlyphOutlineW(dc, 'A', g.format, &gm, size, bits.data(), &kIdentity);
        for (int row = 0; row < 10; ++row) {
            for (int x = 0; x < 12; ++x) EXPECT_EQ(bits[row * 12 + x], x < 10 ? g.full : 0);
        }
    }
    // Two separate squares: the box spans both, the gap stays empty.
    size = GetGlyphOutlineW(dc, 'C', GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
    ASSERT_EQ(gm.gmBlackBoxX, 6u);
    ASSERT_EQ(gm.gmBlackBoxY, 6u);
    bits.assign(size, 0);
    GetGlyphOutlineW(dc, 'C', GGO_GRAY8_BITMAP, &gm, size, bits.data(), &kIdentity);
    EXPECT_EQ(bits[0 * 8 + 4], 64);  // top right square
    EXPECT_EQ(bits[0 * 8 + 0], 0);
    EXPECT_EQ(bits[5 * 8 + 0], 64);  // bottom left square
    EXPECT_EQ(bits[5 * 8 + 5], 0);
    // The space has no ink: no bytes and a 1 x 1 box, but its advance.
    EXPECT_EQ(GetGlyphOutlineW(dc, ' ', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), 0u);
    EXPECT_EQ(gm.gmBlackBoxX, 1u);
    EXPECT_EQ(gm.gmCellIncX, 10);
}

// Strokes of no height or no width (as the hinter leaves a thin underscore or bar at small sizes)
// are drawn a pixel thick in a box of one pixel beyond their line, in every format: a glyph with
// an outline never comes out blank.
TEST_F(Gdi32FontTest, StrokesOfNoThicknessAreDrawnAPixelThick) {
    // At 20 pixels one pixel is 50 units: a flat underscore on the line 2 pixels under the
    // baseline, a bar of no width 2 pixels right of the origin, and a thin stroke between lines.
    const std::string file = FontFixtureFolder() + "/thin.ttf";
    ASSERT_TRUE(MakeTestFont(file, R"({"family": "VelkThin", "upm": 1000, "winAscent": 800,
      "winDescent": 200, "ascender": 800, "descender": -200,
      "glyphs": [
        {"char": 95, "name": "underscore", "advance": 600, "boxes": [[50, -100, 550, -100]]},
        {"char": 124, "name": "bar", "advance": 300, "boxes": [[100, -150, 100, 700]]},
        {"char": 45, "name": "hyphen", "advance": 600, "boxes": [[50, 310, 550, 330]]}]})"));
    const std::u16string wide(file.begin(), file.end());
    ASSERT_EQ(AddFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr), 1);
    HDC dc = Select(20, u"VelkThin");
    struct Case {
        char16_t c;
        UINT width, rows;
        LONG left, top;
        bool flat;
    } cases[] = {
        {u'_', 10, 1, 1, -2, true}, {u'|', 1, 17, 2, 14, true}, {u'-', 10, 1, 1, 7, false}};
    for (const Case& c : cases) {
        for (UINT format : {UINT(GGO_BITMAP), UINT(GGO_GRAY4_BITMAP), UINT(GGO_GRAY8_BITMAP)}) {
            SCOPED_TRACE(testing::Message() << char(c.c) << " format " << format);
            GLYPHMETRICS gm{};
            const DWORD size = GetGlyphOutlineW(dc, c.c, format, &gm, 0, nullptr, &kIdentity);
            EXPECT_EQ(gm.gmBlackBoxX, c.width);
            EXPECT_EQ(gm.gmBlackBoxY, c.rows);
            EXPECT_EQ(gm.gmptGlyphOrigin.x, c.left);
            EXPECT_EQ(gm.gmptGlyphOrigin.y, c.top);
            const unsigned pitch =
                format == GGO_BITMAP ? (c.width + 31) / 32 * 4 : (c.width + 3) & ~3u;
            ASSERT_EQ(size, pitch * c.rows);
            std::vector<BYTE> bits(size);
            ASSERT_EQ(GetGlyphOutlineW(dc, c.c, format, &gm, size, bits.data(), &kIdentity), size);
            int ink = 0, full = 0;
            const int top = format == GGO_GRAY4_BITMAP ? 16 : 64;
            for (UINT y = 0; y < c.rows; ++y)
                for (UINT x = 0; x < c.width; ++x) {
                    const BYTE* row = &bits[y * pitch];
                    const int v = format == GGO_BITMAP ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
                    ink += v != 0;
                    full += format == GGO_BITMAP ? v : v == top;
                }
            // Most of the stroke's length is inked; a flat one at full strength.
            EXPECT_GE(ink, static_cast<int>(std::max(c.width, c.rows)) - 2);
            if (c.flat) {
                EXPECT_EQ(full, ink);
            }
        }
    }
    RemoveFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr);
}

TEST_F(Gdi32FontTest, GlyphOutlineRefusesWhatItDoesNotOffer) {
    HDC dc = Select(20, u"VelkSquare");
    GLYPHMETRICS gm{};
    BYTE small[8];
    const MAT2 doubled = {{0, 2}, {0, 0}, {0, 0}, {0, 2}};
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_BITMAP, &gm, 0, nullptr, nullptr), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_BITMAP, &gm, 0, nullptr, &doubled), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_NATIVE, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_BITMAP, &gm, sizeof(small), small, &kIdentity),
              GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(dc, 9999, GGO_BITMAP | GGO_GLYPH_INDEX, &gm, 0, nullptr, &kIdentity),
              GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineW(reinterpret_cast<HDC>(0x1234), 'A', GGO_BITMAP, &gm, 0, nullptr,
                               &kIdentity),
              GDI_ERROR);
}

TEST_F(Gdi32FontTest, KerningPairsComeFromTheKernTableInPixels) {
    HDC dc = Select(20, u"VelkSquare");
    ASSERT_EQ(GetKerningPairsW(dc, 0, nullptr), 2u);
    KERNINGPAIR pairs[2] = {};
    ASSERT_EQ(GetKerningPairsW(dc, 2, pairs), 2u);
    std::vector<std::tuple<int, int, int>> got;
    for (const auto& p : pairs) got.emplace_back(p.wFirst, p.wSecond, p.iKernAmount);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{'A', 'B', -2}, {'B', 'A', 3}}));
    // A font without the table has none.
    EXPECT_EQ(GetKerningPairsW(Select(20, u"VelkLeading"), 0, nullptr), 0u);
}

TEST_F(Gdi32FontTest, GlyphIndicesAboveTheBasicPlaneAndOfVariationSelectors) {
    HDC dc = Select(20, u"VelkSquare");
    // U+1F600 through the UCS-4 map; glyph order: .notdef, space, A, B, C, Bvariant, smile.
    WCHAR glyphs[2] = {};
    GCP_RESULTSW results{};
    results.lStructSize = sizeof(results);
    results.lpGlyphs = glyphs;
    results.nGlyphs = 2;
    const char16_t smile[] = u"\U0001F600";
    DWORD extent = GetCharacterPlacementW(dc, smile, 2, 0, &results, GCP_GLYPHSHAPE);
    EXPECT_NE(extent, 0u);
    EXPECT_EQ(results.nGlyphs, 1u);
    EXPECT_EQ(glyphs[0], 6);
    EXPECT_EQ(extent & 0xFFFF, 10u);  // 500 units
    // B with VS1 is the variant glyph; shaping makes one glyph of the pair.
    const char16_t text[] = u"B\uFE00";
    SCRIPT_ITEM items[3] = {};
    int itemCount = 0;
    ASSERT_EQ(platform::usp10::ScriptItemize(text, 2, 2, nullptr, nullptr, items, &itemCount),
              S_OK);
    EXPECT_EQ(itemCount, 1);
    EXPECT_EQ(items[1].iCharPos, 2);
    WORD shaped[22] = {}, clusters[2] = {};
    SCRIPT_VISATTR attributes[22] = {};
    SCRIPT_CACHE cache = nullptr;
    const int liveCaches = platform::usp10::LiveScriptCaches();
    int count = 0;
    ASSERT_EQ(platform::usp10::ScriptShape(dc, &cache, text, 2, 22, &items[0].a, shaped, clusters,
                                           attributes, &count),
              S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(shaped[0], 5);
    EXPECT_EQ(clusters[1], 0);
    // Without a variant for the pair the plain glyph comes back.
    const char16_t plain[] = u"A\uFE00";
    platform::usp10::ScriptShape(dc, &cache, plain, 2, 22, &items[0].a, shaped, clusters,
                                 attributes, &count);
    EXPECT_EQ(shaped[0], 2);
    // The cache made by the first call serves the later ones until it is freed.
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(platform::usp10::LiveScriptCaches(), liveCaches + 1);
    EXPECT_EQ(platform::usp10::ScriptFreeCache(&cache), S_OK);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(platform::usp10::LiveScriptCaches(), liveCaches);
    EXPECT_EQ(platform::usp10::ScriptShape(dc, &cache, text, 2, 0, &items[0].a, shaped, clusters,
                                           attributes, &count),
              E_INVALIDARG);
    EXPECT_EQ(platform::usp10::ScriptItemize(text, 2, 1, nullptr, nullptr, items, &itemCount),
              E_INVALIDARG);
    // Text extents skip the selector.
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, text, 2, &size));
    EXPECT_EQ(size.cx, 6);
    EXPECT_EQ(size.cy, 20);
}

// Every glyph is FreeType's own hinted rendering at the same size, in the black box the system's
// GDI gives: the outline's control box rounded out to whole pixels (FreeType cuts its monochrome
// bitmaps tighter), gray coverage 0..255 as levels 0..64 (coverage * 65 / 256). In a fixed-pitch
// face (IPA Gothic, monospaced by its PANOSE) a glyph wider than the average character advances
// exactly two of them.
TEST_F(Gdi32FontTest, InstalledFontsRenderAsFreeTypeDoes) {
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    struct Font {
        const char* file;
        const char16_t* face;
        const char16_t* text;
        bool fixedPitch;
    } fonts[] = {
        {velk::test::kIpaGothicFile, u"IPAGothic", u"あ漢字ゴシックAgW@輝鬱", true},
        {velk::test::kLiberationSansFile, u"Liberation Sans", u"AgW@&Qjy%fi", false},
    };
    for (const Font& font : fonts) {
        FT_Face face;
        ASSERT_EQ(FT_New_Face(library, font.file, 0, &face), 0) << font.file;
        for (int height = 12; height <= 48; ++height) {
            HDC dc = Select(-height, font.face);
            ASSERT_NE(FileOf(dc).find(std::filesystem::path(font.file).filename().string()),
                      std::string::npos);
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            EXPECT_EQ((tm.tmPitchAndFamily & 1) == 0, font.fixedPitch);
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(height));
            for (const char16_t* c = font.text; *c; ++c) {
                SCOPED_TRACE(testing::Message() << height << " " << int(*c));
                FT_UInt index = FT_Get_Char_Index(face, *c);
                for (bool mono : {true, false}) {
                    ASSERT_EQ(FT_Load_Glyph(face, index,
                                            FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO
                                                                      : FT_LOAD_TARGET_NORMAL)),
                              0);
                    FT_BBox box;
                    FT_Outline_Get_CBox(&face->glyph->outline, &box);
                    const int left = static_cast<int>(box.xMin >> 6);
                    const int top = static_cast<int>((box.yMax + 63) >> 6);
                    const int width = static_cast<int>(((box.xMax + 63) >> 6) - left);
                    const int rows = static_cast<int>(top - (box.yMin >> 6));
                    int advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
                    if (font.fixedPitch && advance > tm.tmAveCharWidth) {
                        advance = 2 * tm.tmAveCharWidth;
                    }
                    ASSERT_EQ(FT_Render_Glyph(face->glyph,
                                              mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL),
                              0);
                    const FT_Bitmap& b = face->glyph->bitmap;
                    // FreeType's pixel at (x, y) of the box, 0 outside its own bitmap.
                    auto want = [&](int x, int y) {
                        const int bx = left + x - face->glyph->bitmap_left;
                        const int by = face->glyph->bitmap_top - (top - y);
                        if (bx < 0 || by < 0 || bx >= static_cast<int>(b.width) ||
                            by >= static_cast<int>(b.rows)) {
                            return 0;
                        }
                        const BYTE* row = b.buffer + by * b.pitch;
                        return mono ? (row[bx / 8] >> (7 - bx % 8)) & 1 : row[bx] * 65 / 256;
                    };
                    GLYPHMETRICS gm{};
                    UINT format = mono ? GGO_BITMAP : GGO_GRAY8_BITMAP;
                    DWORD size = GetGlyphOutlineW(dc, *c, format, &gm, 0, nullptr, &kIdentity);
                    std::vector<BYTE> bits(size);
                    ASSERT_EQ(GetGlyphOutlineW(dc, *c, format, &gm, size, bits.data(), &kIdentity),
                              size);
                    ASSERT_EQ(gm.gmBlackBoxX, static_cast<UINT>(width));
                    ASSERT_EQ(gm.gmBlackBoxY, static_cast<UINT>(rows));
                    EXPECT_EQ(gm.gmptGlyphOrigin.x, left);
                    EXPECT_EQ(gm.gmptGlyphOrigin.y, top);
                    EXPECT_EQ(gm.gmCellIncX, advance);
                    unsigned pitch = mono ? (width + 31) / 32 * 4 : (width + 3) & ~3u;
                    ASSERT_EQ(size, pitch * rows);
                    for (int y = 0; y < rows; ++y) {
                        for (int x = 0; x < width; ++x) {
                            const BYTE* row = &bits[y * pitch];
                            int got = mono ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
                            ASSERT_EQ(got, want(x, y)) << x << "," << y;
                        }
                    }
                }
            }
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

TEST_F(Gdi32FontTest, WindowsNamesAndSubstitutesChooseInstalledFaces) {
    struct Case {
        const char16_t* face;
        int charSet;
        int weight;
        const char* file;
    } cases[] = {
        {u"ＭＳ ゴシック", SHIFTJIS_CHARSET, 400, "ipag.ttf"},
        {u"MS UI Gothic", DEFAULT_CHARSET, 400, "ipag.ttf"},
        {u"ＭＳ Ｐゴシック", SHIFTJIS_CHARSET, 400, "ipagp.ttf"},
        {u"Meiryo", SHIFTJIS_CHARSET, 400, "ipagp.ttf"},
        {u"ＭＳ 明朝", SHIFTJIS_CHARSET, 400, "ipam.ttf"},
        {u"Arial", ANSI_CHARSET, 400, "LiberationSans-Regular.ttf"},
        {u"Arial", ANSI_CHARSET, 700, "LiberationSans-Bold.ttf"},
        {u"Times New Roman", ANSI_CHARSET, 400, "LiberationSerif-Regular.ttf"},
        {u"IPAゴシック", SHIFTJIS_CHARSET, 400, "ipag.ttf"},
        {u"VelkSquare", ANSI_CHARSET, 400, "square.ttf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file));
        HDC dc = Select(16, c.face, c.weight, 0, c.charSet);
        std::string file = FileOf(dc);
        EXPECT_EQ(std::filesystem::path(file).filename().string(), c.file);
    }
    // An unknown face is substituted by a face of the character set's language.
    std::string file = FileOf(Select(16, u"No Such Face", 400, 0, SHIFTJIS_CHARSET));
    EXPECT_NE(file.find("ipa"), std::string::npos) << file;
    // The next creations fail when a test asks so.
    platform::gdi::FailNextFontCreations(2);
    EXPECT_EQ(CreateFontW(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 3, 1, u"Arial"), nullptr);
    EXPECT_EQ(CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 3, 1, "Arial"), nullptr);
    HFONT font = CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 3, 1, "Arial");
    EXPECT_NE(font, nullptr);
    DeleteObject(font);
}

// A Korean or Chinese game names a Windows face that is not installed here; fontconfig's pick for
// the name is a Latin face. Its letters are drawn from a face that holds them, not as the missing
// glyph, whether the font names the character set or leaves it to the system. A private face holds
// Hangul so that the Korean case needs no particular installed font.
TEST_F(Gdi32FontTest, CjkLettersOfAFaceNotInstalledComeFromAFaceThatHasThem) {
    const std::string hangul = FontFixtureFolder() + "/hangul.ttf";
    ASSERT_TRUE(MakeTestFont(hangul, R"({"family": "VelkHangul", "upm": 1000, "winAscent": 800,
      "winDescent": 200, "ascender": 800, "descender": -200,
      "glyphs": [{"char": 44032, "name": "ga", "advance": 1000, "boxes": [[100, 0, 900, 700]]},
                 {"char": 54620, "name": "han", "advance": 1000, "boxes": [[100, 0, 900, 700]]}]})"));
    const std::u16string wide(hangul.begin(), hangul.end());
    ASSERT_EQ(AddFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr), 1);
    struct Case {
        const char16_t* face;
        int charSet;
        char16_t letter;
    } cases[] = {
        {u"Malgun Gothic", HANGUL_CHARSET, u'\uAC00'},
        {u"\uAD74\uB9BC", HANGUL_CHARSET, u'\uD55C'},  // Gulim
        {u"Microsoft YaHei", GB2312_CHARSET, u'\u4E2D'},
        {u"SimSun", GB2312_CHARSET, u'\u56FD'},
        {u"Microsoft JhengHei", CHINESEBIG5_CHARSET, u'\u9AD4'},
        {u"PMingLiU", CHINESEBIG5_CHARSET, u'\u570B'},
        {u"No Such Face", SHIFTJIS_CHARSET, u'\u3042'},
        // The player's fonts leave the character set to the system: each letter the face lacks
        // comes from a face that has it.
        {u"Malgun Gothic", DEFAULT_CHARSET, u'\uAC00'},
        {u"Microsoft YaHei", DEFAULT_CHARSET, u'\u56FD'},
        {u"Arial", DEFAULT_CHARSET, u'\u9AD4'},
        {u"VelkSquare", DEFAULT_CHARSET, u'\uD55C'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.letter));
        HDC dc = Select(20, c.face, 400, 0, c.charSet);
        WCHAR glyph = 0;
        GCP_RESULTSW results{};
        results.lStructSize = sizeof(results);
        results.lpGlyphs = &glyph;
        results.nGlyphs = 1;
        const char16_t text[] = {c.letter, 0};
        EXPECT_NE(GetCharacterPlacementW(dc, text, 1, 0, &results, GCP_GLYPHSHAPE), 0u);
        if (c.charSet != DEFAULT_CHARSET) {
            EXPECT_NE(glyph, 0);
        }
        // The letter's pixels are not the missing glyph's.
        auto bits = [&](UINT code, UINT format) {
            GLYPHMETRICS gm{};
            DWORD size = GetGlyphOutlineW(dc, code, format, &gm, 0, nullptr, &kIdentity);
            std::vector<BYTE> out(size == GDI_ERROR ? 0 : size);
            if (!out.empty()) GetGlyphOutlineW(dc, code, format, &gm, size, out.data(), &kIdentity);
            return out;
        };
        std::vector<BYTE> letter = bits(c.letter, GGO_BITMAP);
        EXPECT_TRUE(std::any_of(letter.begin(), letter.end(), [](BYTE b) { return b != 0; }));
        EXPECT_NE(letter, bits(0, GGO_BITMAP | GGO_GLYPH_INDEX));
    }
    // Letters the face has are its own.
    HDC square = Select(20, u"VelkSquare", 400, 0, DEFAULT_CHARSET);
    GLYPHMETRICS gm{};
    EXPECT_EQ(GetGlyphOutlineW(square, 'A', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), 40u);
    EXPECT_EQ(gm.gmBlackBoxX, 10u);
    // A face that has the script stays the choice.
    EXPECT_EQ(std::filesystem::path(FileOf(Select(16, u"MS Gothic", 400, 0, SHIFTJIS_CHARSET)))
                  .filename()
                  .string(),
              "ipag.ttf");
    EXPECT_TRUE(RemoveFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr));
}

TEST_F(Gdi32FontTest, BoldAndItalicAreMadeUpForFacesWithoutThem) {
    TEXTMETRICW normal{}, bold{}, italic{};
    HDC n = Select(20, u"VelkSquare");
    HDC b = Select(20, u"VelkSquare", 700);
    HDC i = Select(20, u"VelkSquare", 400, 1);
    GetTextMetricsW(n, &normal);
    GetTextMetricsW(b, &bold);
    GetTextMetricsW(i, &italic);
    EXPECT_EQ(bold.tmMaxCharWidth, normal.tmMaxCharWidth + 1);
    EXPECT_GT(italic.tmMaxCharWidth, normal.tmMaxCharWidth);
    GLYPHMETRICS gn{}, gb{}, gi{};
    GetGlyphOutlineW(n, 'A', GGO_BITMAP, &gn, 0, nullptr, &kIdentity);
    GetGlyphOutlineW(b, 'A', GGO_BITMAP, &gb, 0, nullptr, &kIdentity);
    GetGlyphOutlineW(i, 'A', GGO_BITMAP, &gi, 0, nullptr, &kIdentity);
    EXPECT_EQ(gb.gmCellIncX, gn.gmCellIncX + 1);
    EXPECT_GT(gb.gmBlackBoxX, gn.gmBlackBoxX);
    EXPECT_GT(gi.gmBlackBoxX, gn.gmBlackBoxX);  // sheared
    EXPECT_EQ(gi.gmBlackBoxY, gn.gmBlackBoxY);
}

struct Enumerated {
    std::vector<std::u16string> names;
    std::vector<int> charSets;
};

int Collect(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM data) {
    auto* out = reinterpret_cast<Enumerated*>(data);
    const auto* info = reinterpret_cast<const ENUMLOGFONTEXW*>(font);
    out->names.emplace_back(info->elfFullName);
    out->charSets.push_back(font->lfCharSet);
    EXPECT_EQ(type, TRUETYPE_FONTTYPE);
    return 1;
}

Enumerated Enumerate(const char16_t* face, int charSet) {
    LOGFONTW query{};
    query.lfCharSet = static_cast<BYTE>(charSet);
    std::u16string name(face);
    std::copy(name.begin(), name.end(), query.lfFaceName);
    Enumerated out;
    EnumFontFamiliesExW(nullptr, &query, &Collect, reinterpret_cast<LPARAM>(&out), 0);
    return out;
}

TEST_F(Gdi32FontTest, EnumerationByFamilyNameInAnyLanguage) {
    using Names = std::vector<std::u16string>;
    EXPECT_EQ(Enumerate(u"IPAGothic", SHIFTJIS_CHARSET).names, Names{u"IPAGothic"});
    EXPECT_EQ(Enumerate(u"ipagothic", SHIFTJIS_CHARSET).names, Names{u"IPAGothic"});
    EXPECT_EQ(Enumerate(u"IPAゴシック", SHIFTJIS_CHARSET).names, Names{u"IPAゴシック"});
    EXPECT_EQ(Enumerate(u"@IPAGothic", SHIFTJIS_CHARSET).names, Names{u"@IPAGothic"});
    EXPECT_EQ(Enumerate(u"IPAGothic", SHIFTJIS_CHARSET).charSets, std::vector<int>{128});
    // Windows names of installed faces enumerate under their own name.
    EXPECT_EQ(Enumerate(u"ＭＳ ゴシック", SHIFTJIS_CHARSET).names, Names{u"ＭＳ ゴシック"});
    EXPECT_EQ(Enumerate(u"Meiryo", SHIFTJIS_CHARSET).names, Names{u"Meiryo"});
    EXPECT_EQ(Enumerate(u"Arial", ANSI_CHARSET).names, Names{u"Arial"});
    // A Latin face offers no Japanese; an unknown face nothing.
    EXPECT_TRUE(Enumerate(u"Liberation Sans", SHIFTJIS_CHARSET).names.empty());
    EXPECT_TRUE(Enumerate(u"Arial", SHIFTJIS_CHARSET).names.empty());
    EXPECT_TRUE(Enumerate(u"No Such Face", DEFAULT_CHARSET).names.empty());
    // Every face: the Japanese faces with their vertical forms, named in Japanese.
    Names all = Enumerate(u"", SHIFTJIS_CHARSET).names;
    auto has = [&](const char16_t* n) { return std::find(all.begin(), all.end(), n) != all.end(); };
    EXPECT_TRUE(has(u"IPAゴシック"));
    EXPECT_TRUE(has(u"@IPAゴシック"));
    EXPECT_TRUE(has(u"ＭＳ ゴシック"));
    EXPECT_FALSE(has(u"Liberation Sans"));
    // A callback that answers 0 stops the enumeration.
    LOGFONTW query{};
    query.lfCharSet = SHIFTJIS_CHARSET;
    int calls = 0;
    EnumFontFamiliesExW(
        nullptr, &query,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM data) {
            ++*reinterpret_cast<int*>(data);
            return 0;
        },
        reinterpret_cast<LPARAM>(&calls), 0);
    EXPECT_EQ(calls, 1);
}

std::vector<char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(Gdi32FontTest, PrivateFontsComeAndGo) {
    std::string path = FontFixtureFolder() + "/Private Game Font.ttf";
    ASSERT_TRUE(MakeTestFont(path, R"({"family": "VelkPrivate", "glyphs": [
        {"char": 65, "name": "A", "advance": 500, "boxes": [[0, 0, 500, 500]]}]})"));
    std::vector<char> bytes = ReadBytes(path);
    EXPECT_TRUE(Enumerate(u"VelkPrivate", DEFAULT_CHARSET).names.empty());
    // From memory.
    DWORD count = 0;
    HANDLE memory =
        AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &count);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(Enumerate(u"VelkPrivate", DEFAULT_CHARSET).names.size(), 1u);
    EXPECT_TRUE(RemoveFontMemResourceEx(memory));
    EXPECT_FALSE(RemoveFontMemResourceEx(memory));
    EXPECT_TRUE(Enumerate(u"VelkPrivate", DEFAULT_CHARSET).names.empty());
    // From a game folder, spelt the Windows way.
    std::u16string windowsPath;
    for (char c : path) windowsPath.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
    ASSERT_EQ(AddFontResourceExW(windowsPath.c_str(), FR_PRIVATE, nullptr), 1);
    EXPECT_EQ(Enumerate(u"VelkPrivate", DEFAULT_CHARSET).names.size(), 1u);
    HDC dc = Select(20, u"VelkPrivate");
    EXPECT_EQ(FileOf(dc), std::filesystem::canonical(path).string());
    GLYPHMETRICS gm{};
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), 40u);
    EXPECT_TRUE(RemoveFontResourceExW(windowsPath.c_str(), FR_PRIVATE, nullptr));
    EXPECT_FALSE(RemoveFontResourceExW(windowsPath.c_str(), FR_PRIVATE, nullptr));
    EXPECT_TRUE(Enumerate(u"VelkPrivate", DEFAULT_CHARSET).names.empty());
    EXPECT_NE(FileOf(Select(20, u"VelkPrivate")), path);
    // The font made while it was there keeps drawing.
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity), 120u);
}

// The player adds the fonts of a game's data folder by their bare names while that folder is the
// current one, then goes back to its own folder: a name is taken from the folder current at the
// call, and the font draws from its own file ever after; it is removed by a name relative to
// another folder that leads to the same file.
TEST_F(Gdi32FontTest, APrivateFontNamedRelativeToTheCurrentFolderKeepsItsFile) {
    const std::filesystem::path data = std::filesystem::path(FontFixtureFolder()) / "Data";
    std::filesystem::create_directories(data);
    const std::string path = (data / "Relative.ttf").string();
    ASSERT_TRUE(MakeTestFont(path, R"({"family": "VelkRelative", "glyphs": [
        {"char": 65, "name": "A", "advance": 500, "boxes": [[0, 0, 500, 500]]}]})"));
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(data);
    const int added = AddFontResourceExW(u"Relative.ttf", FR_PRIVATE, nullptr);
    std::filesystem::current_path(data.parent_path());
    ASSERT_EQ(added, 1);
    HDC dc = Select(20, u"VelkRelative");
    EXPECT_EQ(FileOf(dc), std::filesystem::canonical(path).string());
    GLYPHMETRICS gm{};
    EXPECT_EQ(GetGlyphOutlineW(dc, 'A', GGO_BITMAP, &gm, 0, nullptr, &kIdentity), 40u);
    EXPECT_TRUE(RemoveFontResourceExW(u"Data\\Relative.ttf", FR_PRIVATE, nullptr));
    EXPECT_TRUE(Enumerate(u"VelkRelative", DEFAULT_CHARSET).names.empty());
    std::filesystem::current_path(before);
}

// A registered font is described from what FreeType reads of it: it is known by the family name
// of each language its file gives, with its weight and slant.
TEST_F(Gdi32FontTest, APrivateFontIsKnownByTheNamesOfEachLanguage) {
    std::string path = FontFixtureFolder() + "/named.ttf";
    ASSERT_TRUE(MakeTestFont(path, R"({"family": {"en": "VelkNamed", "ja": "ヴェルク書体"},
        "style": "Bold", "glyphs": [
        {"char": 65, "name": "A", "advance": 500, "boxes": [[0, 0, 500, 500]]}]})"));
    std::vector<char> bytes = ReadBytes(path);
    DWORD count = 0;
    HANDLE memory =
        AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &count);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(count, 1u);
    using Names = std::vector<std::u16string>;
    EXPECT_EQ(Enumerate(u"VelkNamed", DEFAULT_CHARSET).names, Names{u"VelkNamed"});
    EXPECT_EQ(Enumerate(u"ヴェルク書体", DEFAULT_CHARSET).names, Names{u"ヴェルク書体"});
    const std::string file = FileOf(Select(20, u"VelkNamed", 700));
    EXPECT_NE(file.find("velk-fonts-"), std::string::npos) << file;
    EXPECT_EQ(FileOf(Select(20, u"ヴェルク書体", 700)), file);
    EXPECT_TRUE(RemoveFontMemResourceEx(memory));
    EXPECT_TRUE(Enumerate(u"ヴェルク書体", DEFAULT_CHARSET).names.empty());
}

// Fonts of the same settings share one open face: deleting one leaves the others drawing, and a
// font added afterwards is chosen for settings that were made before it was there.
TEST_F(Gdi32FontTest, FontsOfTheSameSettingsShareTheirFaceUntilTheFontsChange) {
    HDC first = Select(20, u"VelkSquare");
    HDC second = Select(20, u"VelkSquare");
    EXPECT_EQ(FileOf(first), FileOf(second));
    GLYPHMETRICS gm{};
    const DWORD size = GetGlyphOutlineW(first, 'A', GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
    ASSERT_GT(size, 0u);
    DeleteDC(first);
    DeleteObject(fonts_.front());
    dcs_.erase(dcs_.begin());
    fonts_.erase(fonts_.begin());
    for (int i = 0; i < 40; ++i) {  // more fonts than the table keeps
        DeleteObject(CreateFontW(10 + i, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                 u"VelkLeading"));
    }
    std::vector<BYTE> bits(size);
    EXPECT_EQ(GetGlyphOutlineW(second, 'A', GGO_GRAY8_BITMAP, &gm, size, bits.data(), &kIdentity),
              size);

    const std::string path = FontFixtureFolder() + "/Later Font.ttf";
    ASSERT_TRUE(MakeTestFont(path, R"({"family": "VelkLater", "glyphs": [
        {"char": 65, "name": "A", "advance": 500, "boxes": [[0, 0, 500, 500]]}]})"));
    EXPECT_NE(FileOf(Select(20, u"VelkLater")), std::filesystem::canonical(path).string());
    const std::u16string wide(path.begin(), path.end());
    ASSERT_EQ(AddFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr), 1);
    EXPECT_EQ(FileOf(Select(20, u"VelkLater")), std::filesystem::canonical(path).string());
    EXPECT_TRUE(RemoveFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr));
}

TEST_F(Gdi32FontTest, GlyphsKeptForOneFontServeTheNextFontOfTheSameSettingsOnly) {
    // What GetGlyphOutline hands out for each of a few kanji in every format.
    using Outlines = std::vector<std::pair<GLYPHMETRICS, std::vector<BYTE>>>;
    const std::u16string text = u"漢字輝鬱森林";
    const UINT formats[] = {GGO_METRICS, GGO_BITMAP, GGO_GRAY2_BITMAP, GGO_GRAY4_BITMAP,
                            GGO_GRAY8_BITMAP};
    auto outlines = [&](HDC dc) {
        Outlines out;
        for (char16_t c : text) {
            for (UINT format : formats) {
                GLYPHMETRICS gm{};
                const DWORD size = GetGlyphOutlineW(dc, c, format, &gm, 0, nullptr, &kIdentity);
                std::vector<BYTE> bits(format == GGO_METRICS ? 0 : size);
                if (!bits.empty()) {
                    EXPECT_EQ(GetGlyphOutlineW(dc, c, format, &gm, size, bits.data(), &kIdentity),
                              size);
                }
                out.emplace_back(gm, bits);
            }
        }
        return out;
    };
    auto same = [](const Outlines& a, const Outlines& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::memcmp(&a[i].first, &b[i].first, sizeof(GLYPHMETRICS)) != 0 ||
                a[i].second != b[i].second) {
                return false;
            }
        }
        return true;
    };
    // Each in its own format: rows padded as the format asks, and a kanji at 64 pixels covers
    // some pixels wholly, so that the format's top level (or a set bit) is reached.
    auto wellFormed = [&](const Outlines& o) {
        for (std::size_t i = 0; i < o.size(); ++i) {
            const UINT format = formats[i % std::size(formats)];
            const GLYPHMETRICS& gm = o[i].first;
            const std::vector<BYTE>& bits = o[i].second;
            if (format == GGO_METRICS) continue;
            const bool mono = format == GGO_BITMAP;
            const UINT pitch = mono ? (gm.gmBlackBoxX + 31) / 32 * 4 : (gm.gmBlackBoxX + 3) & ~3u;
            if (bits.size() != pitch * gm.gmBlackBoxY) return false;
            const int top = format == GGO_GRAY2_BITMAP   ? 4
                            : format == GGO_GRAY4_BITMAP ? 16
                            : format == GGO_GRAY8_BITMAP ? 64
                                                         : 0;
            const int highest = *std::max_element(bits.begin(), bits.end());
            if (mono ? highest == 0 : highest != top) return false;
        }
        return true;
    };
    const Outlines first = outlines(Select(-64, u"IPAGothic"));
    EXPECT_TRUE(wellFormed(first));
    // A font of the same settings made after the first is gone.
    DeleteDC(dcs_.back());
    DeleteObject(fonts_.back());
    dcs_.pop_back();
    fonts_.pop_back();
    EXPECT_TRUE(same(outlines(Select(-64, u"IPAGothic")), first));
    // Bold of the same face and size keeps its own glyphs: wider, each a pixel further on.
    const Outlines bold = outlines(Select(-64, u"IPAGothic", 700));
    EXPECT_TRUE(wellFormed(bold));
    ASSERT_EQ(bold.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(bold[i].first.gmCellIncX, first[i].first.gmCellIncX + 1) << i;
        EXPECT_GT(bold[i].first.gmBlackBoxX, first[i].first.gmBlackBoxX) << i;
    }
    // Far more glyphs than are kept, so that the first ones are rendered again.
    HDC flood = Select(-64, u"IPAGothic");
    for (char16_t c = 0x5000; c < 0x5000 + 600; ++c) {
        GLYPHMETRICS gm{};
        std::vector<BYTE> bits(
            GetGlyphOutlineW(flood, c, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity));
        GetGlyphOutlineW(flood, c, GGO_GRAY8_BITMAP, &gm, static_cast<DWORD>(bits.size()),
                         bits.data(), &kIdentity);
    }
    EXPECT_TRUE(same(outlines(Select(-64, u"IPAGothic")), first));
    EXPECT_TRUE(same(outlines(Select(-64, u"IPAGothic", 700)), bold));
}

// Without a Windows box the metrics come from hhea, whose signed ascent and descent a damaged
// face may give the wrong way round; such a face gets the usual split of its em, never a negative
// ascent or height that text layout would trust.
TEST_F(Gdi32FontTest, AnHheaBoxTheWrongWayRoundGivesTheEmSplit) {
    struct Case {
        const char* family;
        int ascender, descender;
    } cases[] = {
        {"VelkAscentBelow", -200, -900},  // the ascent under the baseline, the cell still positive
        {"VelkDescentAbove", 1200, 300},  // the descent over it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        std::string path = FontFixtureFolder() + "/" + c.family + ".ttf";
        std::string json = std::string(R"({"family": ")") + c.family +
                           R"(", "upm": 1000, "winAscent": 0, "winDescent": 0, "ascender": )" +
                           std::to_string(c.ascender) +
                           ", \"descender\": " + std::to_string(c.descender) +
                           R"(, "glyphs": [{"char": 65, "name": "A", "advance": 500,
                              "boxes": [[0, 0, 500, 500]]}]})";
        ASSERT_TRUE(MakeTestFont(path, json.c_str()));
        std::u16string wide(path.begin(), path.end());
        ASSERT_EQ(AddFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr), 1);
        std::u16string face(c.family, c.family + std::strlen(c.family));
        for (int height : {20, -20}) {
            HDC dc = Select(height, face.c_str());
            ASSERT_NE(FileOf(dc).find(c.family), std::string::npos);
            TEXTMETRICW tm{};
            ASSERT_TRUE(GetTextMetricsW(dc, &tm));
            EXPECT_EQ(tm.tmHeight, 20);
            EXPECT_EQ(tm.tmAscent, 16);
            EXPECT_EQ(tm.tmDescent, 4);
        }
        RemoveFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr);
    }
}

TEST_F(Gdi32FontTest, DamagedFontsAreRefusedAndChangeNothing) {
    std::vector<char> bytes = ReadBytes(square_);
    std::vector<std::vector<char>> damaged = {
        std::vector<char>(bytes.begin(), bytes.begin() + 12),  // the table directory cut off
        std::vector<char>(100, 'x'),
        std::vector<char>(bytes.size(), 0),
    };
    for (auto& d : damaged) {
        DWORD count = 77;
        EXPECT_EQ(AddFontMemResourceEx(d.data(), static_cast<DWORD>(d.size()), nullptr, &count),
                  nullptr);
        EXPECT_EQ(count, 77u);
    }
    DWORD count = 0;
    EXPECT_EQ(AddFontMemResourceEx(nullptr, 10, nullptr, &count), nullptr);
    EXPECT_EQ(
        AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, nullptr),
        nullptr);
    std::string path = FontFixtureFolder() + "/damaged.ttf";
    std::ofstream(path, std::ios::binary).write(bytes.data(), 40);
    std::u16string wide(path.begin(), path.end());
    EXPECT_EQ(AddFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr), 0);
    EXPECT_EQ(AddFontResourceExW(u"/no/such/font.ttf", FR_PRIVATE, nullptr), 0);
    EXPECT_FALSE(RemoveFontResourceExW(wide.c_str(), FR_PRIVATE, nullptr));
    // What was registered is still there.
    EXPECT_EQ(Enumerate(u"VelkSquare", DEFAULT_CHARSET).names.size(), 1u);
}

#ifdef VELK_LEAK_CHECKED
// Under the leak checker: a check made while fontconfig's configuration lives (libFuzzer makes one
// after an input) finds no leak in it, and a block of ours lost at the same time is still found.
TEST(FontLeakCheckTest, FontconfigsConfigurationIsNoLeakWhileALeakOfOursStillIs) {
    HFONT font = CreateFontW(16, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 3, 0, u"");
    ASSERT_NE(font, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    TEXTMETRICW tm{};
    EXPECT_TRUE(GetTextMetricsW(dc, &tm));
    DeleteDC(dc);
    DeleteObject(font);
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    EXPECT_EXIT(
        {
            char* block = new char[4096];
            block[0] = 1;
            asm volatile("" : : "r"(block) : "memory");
            block = nullptr;
            std::_Exit(__lsan_do_recoverable_leak_check() != 0 ? 3 : 0);
        },
        ::testing::ExitedWithCode(3), "Direct leak of 4096 byte");
}
#endif

}  // namespace
