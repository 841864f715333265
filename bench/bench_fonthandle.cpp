// A font handle's whole life: creating a 16-pixel IPAGothic DX_FONTTYPE_ANTIALIASING_8X8 handle,
// drawing 1,000 characters with it (25 lines of 40 characters drawn from 200 distinct kanji) into
// the 640 x 480 software screen, and deleting it; against FreeType opening the same face,
// rendering the same 200 glyphs at 8 x 8 supersampling (monochrome at 128 pixels) and closing the
// face. Both pairs measure the process's CPU time.
//
// Goal: the handle's life within 1.0 times FreeType's open, render and close. A handle of
// settings made before takes its face and its rendered glyphs from the platform's font table;
// the "FirstOfItsSettings" case empties that table before each handle, so that it shows what a
// handle of settings never seen costs.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "BenchLibrary.h"
#include "Main/DxBaseImage.h"
#include "Main/DxFont.h"
#include "Main/DxFontDraw.h"
#include "platform/Gdi32Font.h"

namespace {

constexpr const char* kIpaGothic = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
constexpr int kDistinct = 200;
constexpr int kLines = 25;
constexpr int kPerLine = 40;

std::vector<char32_t> Kanji() {
    std::vector<char32_t> codes;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&library);
    if (FT_New_Face(library, kIpaGothic, 0, &face) == 0) {
        for (char32_t c = 0x4E00; c < 0x9FA0 && codes.size() < kDistinct; ++c) {
            if (FT_Get_Char_Index(face, c) != 0) codes.push_back(c);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return codes;
}

void FontHandleLife(benchmark::State& state, bool firstOfItsSettings) {
    using namespace ZiDaz;
    const std::vector<char32_t> codes = Kanji();
    if (codes.size() < kDistinct) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    std::vector<std::u16string> lines(kLines);
    for (int i = 0; i < kLines * kPerLine; ++i) {
        lines[i / kPerLine].push_back(static_cast<char16_t>(codes[(i * 37) % kDistinct]));
    }
    if (!StartBenchLibrary(640, 480)) {
        state.SkipWithError("the library did not start");
        return;
    }
    SetKeepRunningWhenInactive(1);
    const std::uint32_t white = ComposeScreenColor(255, 255, 255);
    for (auto _ : state) {
        if (firstOfItsSettings) platform::gdi::ForgetFontTable();
        const HandleValue h =
            CreateFontToHandle("IPAGothic", 16, 6, DX_FONTTYPE_ANTIALIASING_8X8, 1, 0, 0, -1);
        if (h < 0) {
            state.SkipWithError("the font was not made");
            break;
        }
        for (int l = 0; l < kLines; ++l) {
            DrawTextWithFontWide(0, 16 * (l % 28), lines[l].c_str(), kPerLine, white, h, 0, 0);
        }
        DeleteHandle(h);
        benchmark::DoNotOptimize(GraphicsSystemState.ScreenImage.Pixels);
    }
    EndLibrary();
}

void BM_FontHandleCreateDrawDelete(benchmark::State& state) {
    FontHandleLife(state, false);
}
BENCHMARK(BM_FontHandleCreateDrawDelete)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FontHandleFirstOfItsSettings(benchmark::State& state) {
    FontHandleLife(state, true);
}
BENCHMARK(BM_FontHandleFirstOfItsSettings)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_FreeTypeOpenRenderClose(benchmark::State& state) {
    const std::vector<char32_t> codes = Kanji();
    if (codes.size() < kDistinct) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    for (auto _ : state) {
        FT_Face face = nullptr;
        if (FT_New_Face(library, kIpaGothic, 0, &face) != 0) {
            state.SkipWithError("IPAGothic did not open");
            break;
        }
        FT_Set_Pixel_Sizes(face, 0, 128);
        for (char32_t c : codes) {
            FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeOpenRenderClose)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
