// The system's Uniscribe makes a shaping cache the first time a font's variant glyph is shaped;
// the font back end keeps it with the font and gives it back to ScriptFreeCache when the font
// goes. Counted here by standing in front of the system's two entries in the library's table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "Main/DxFont.h"
#include "Main/Windows/DxFontWin.h"
#include "Main/Windows/DxWinAPI.h"

namespace {

using namespace ZiDaz;

ScriptShapeProc systemShape = nullptr;
ScriptFreeCacheProc systemFreeCache = nullptr;
int cachesMade = 0;
int cachesFreed = 0;

HRESULT CountingShape(HDC dc, SCRIPT_CACHE* cache, const WCHAR* text, int count, int maxGlyphs,
                      SCRIPT_ANALYSIS* analysis, WORD* glyphs, WORD* clusters,
                      SCRIPT_VISATTR* attributes, int* glyphCount) {
    const bool empty = cache != nullptr && *cache == nullptr;
    HRESULT hr = systemShape(dc, cache, text, count, maxGlyphs, analysis, glyphs, clusters,
                             attributes, glyphCount);
    if (empty && *cache != nullptr) ++cachesMade;
    return hr;
}

HRESULT CountingFreeCache(SCRIPT_CACHE* cache) {
    if (cache != nullptr && *cache != nullptr) ++cachesFreed;
    return systemFreeCache(cache);
}

int IgnoreGlyph(FontHandleData*, FontGlyphEntry*, std::uint32_t, std::uint32_t, int, int,
                const void*, int, int, int, int, int, int, int) {
    return 0;
}

struct FreeFont {
    void operator()(FontHandleData* f) const { std::free(f); }
};

TEST(UniscribeCache, AFontsShapingCacheIsFreedWithTheFont) {
    EnsureSystemApiTable();
    ASSERT_NE(SystemApi.ScriptShape, nullptr);
    ASSERT_NE(SystemApi.ScriptFreeCache, nullptr);
    systemShape = SystemApi.ScriptShape;
    systemFreeCache = SystemApi.ScriptFreeCache;
    SystemApi.ScriptShape = &CountingShape;
    SystemApi.ScriptFreeCache = &CountingFreeCache;
    const GlyphCacheWriter writer = WriteGlyphToCache;
    WriteGlyphToCache = &IgnoreGlyph;
    cachesMade = cachesFreed = 0;
    std::unique_ptr<FontHandleData, FreeFont> font(
        static_cast<FontHandleData*>(std::calloc(1, sizeof(FontHandleData))));
    FontHandleData* f = font.get();
    f->metrics.size = 20;
    f->metrics.thickness = 4;
    f->metrics.charSet = 1;
    FontCreateParams params{};
    ASSERT_EQ(CreateFontGdiSide(&params, f, 0), 0);
    for (int batch = 0; batch < 2; ++batch) {
        ASSERT_EQ(BeginGlyphRendering(f), 0);
        RenderGlyphWithGdi(f, &f->glyphs[batch], 'B', 0xFE00, 0);
        RenderGlyphWithGdi(f, &f->glyphs[2], 'A', 0xFE01, 0);
        EndGlyphRendering(f);
    }
    EXPECT_EQ(cachesMade, 1);  // one for the font, not one per glyph
    EXPECT_EQ(cachesFreed, 0);
    ReleaseFontGdiSide(f);
    EXPECT_EQ(cachesFreed, 1);
    SystemApi.ScriptShape = systemShape;
    SystemApi.ScriptFreeCache = systemFreeCache;
    WriteGlyphToCache = writer;
}

}  // namespace
