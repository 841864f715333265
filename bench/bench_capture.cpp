// The mask layer and screenshots in a running library (software screen of 640 x 480 at 32 bits
// over SDL's dummy video driver): a frame of 200 64 x 64 sprites drawn with masking on (each
// sprite bracketed as the drawing frame does) against the same frame unmasked, and a 640 x 480
// screenshot saved as PNG at level 6 against libpng writing the same pixels directly. Compare the
// times of each pair.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchLibrary.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"

namespace {

using namespace ZiDaz;

// Runs sprite drawing and screenshot saving inside a started library and times each against a
// counterpart. main makes a temporary folder, starts the library and builds the scene, and only
// then runs the benchmarks, because they rely on the sprite, the mask layer and the positions held
// in these globals. The mask layer is switched by each sprite benchmark, and the two PNG
// benchmarks are fed from the same generated picture. The library is ended before the folder is
// removed.
std::filesystem::path gFolder;
HandleValue gSprite = -1;
HandleValue gMask = -1;
std::vector<POINT> gPositions;

// Gradients with noisy patches, as RGB rows.
std::vector<std::uint8_t> Picture(int w, int h) {
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red and green run from 0 to 254 across 640 x 480. Blue keeps only its low 8 bits, so
            // it wraps: the last pixel gives (639 + 479) / 3 = 372, stored as 116. Noise replaces
            // blue in 25 of the 100 tiles of 64 x 48.
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / w);
            p[1] = static_cast<std::uint8_t>(y * 255 / h);
            p[2] = static_cast<std::uint8_t>((x + y) / 3);
            if ((x / 64 + y / 48) % 4 == 0) p[2] = static_cast<std::uint8_t>(random());
        }
    return rgb;
}

// The picture must have the screen's width and at least its height, since its rows are found with
// the screen's own size. The screen's rows are found through its pitch, which need not equal the
// width times 4.
void PaintScreen(const std::vector<std::uint8_t>& rgb) {
    MEMIMG& s = GraphicsSystemState.ScreenImage;
    for (int y = 0; y < s.Height; ++y)
        for (int x = 0; x < s.Width; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * s.Width + x) * 3];
            std::uint32_t v = 0xFF000000u | p[0] << 16 | p[1] << 8 | p[2];
            std::memcpy(s.Pixels + y * s.Shared->Pitch + x * 4, &v, 4);
        }
}

void DrawFrame() {
    GraphHandleRecord* sprite = LookUpGraphRecord(gSprite, 1);
    // Asked once per frame, so each Begin is matched by an End even though the drawing runs in
    // between.
    const bool masked = MaskLayerInUse();
    for (const POINT& p : gPositions) {
        const RECT r{p.x, p.y, p.x + 64, p.y + 64};
        if (masked) BeginMaskedDraw(r);
        DrawMemImg(GraphicsSystemState.SoftwareDrawDestination, &sprite->View, p.x, p.y, 1,
                   nullptr);
        if (masked) EndMaskedDraw(r);
    }
}

void BM_SpritesUnmasked(benchmark::State& state) {
    // DrawFrame follows the layer's state and not an argument, so this has to come before the
    // loop.
    SetMaskLayerActive(0);
    for (auto _ : state) DrawFrame();
}
void BM_SpritesMasked(benchmark::State& state) {
    SetMaskLayerActive(1);
    // After SkipWithError the timed loop below runs no passes, so an unmasked frame is not
    // reported as a masked one.
    if (!MaskLayerInUse()) state.SkipWithError("no mask layer");
    for (auto _ : state) DrawFrame();
    SetMaskLayerActive(0);
}
BENCHMARK(BM_SpritesUnmasked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpritesMasked)->Unit(benchmark::kMicrosecond);

void BM_ScreenshotPng(benchmark::State& state) {
    PaintScreen(Picture(640, 480));
    const std::string path = (gFolder / "ours.png").string();
    for (auto _ : state) {
        if (SaveDrawTargetRectToFile(0, 0, 640, 480, path.c_str(), DX_IMAGESAVE_PNG, 80, 1, 6) != 0)
            state.SkipWithError("failed");
    }
}
void BM_LibpngSamePixels(benchmark::State& state) {
    std::vector<std::uint8_t> rgb = Picture(640, 480);
    const std::string path = (gFolder / "libpng.png").string();
    std::vector<png_bytep> rows(480);
    // libpng takes an array of row pointers; rows are 640 x 3 = 1920 bytes apart. They are built
    // once, outside the timing.
    for (int y = 0; y < 480; ++y) rows[y] = &rgb[static_cast<std::size_t>(y) * 640 * 3];
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        // A write struct serves a single image, so each pass makes and destroys its own.
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng reports errors by jumping back here, so the jump point is set before the calls
        // that write.
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("failed");
            break;
        }
        png_init_io(png, file);
        png_set_compression_level(png, 6);
        png_set_IHDR(png, info, 640, 480, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
    }
}
BENCHMARK(BM_ScreenshotPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibpngSamePixels)->Unit(benchmark::kMillisecond);

bool SetUpScene() {
    BASEIMAGE sprite{};
    if (NewBaseImageArgb8(64, 64, &sprite) != 0) return false;
    // Colour ramps from 0 to 252, with alpha 0 on every ninth diagonal and 255 elsewhere, so each
    // sprite mixes drawn and skipped pixels.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            WriteBaseImagePixelRgba(&sprite, x, y, x * 4, y * 4, 128, (x + y) % 9 ? 255 : 0);
    gSprite = CreateGraphFromBaseImage(&sprite);
    DisposeBaseImage(&sprite);
    if (gSprite < 0) return false;
    // A mask with a stripe of blocked and open regions.
    BASEIMAGE mask{};
    if (NewBaseImageXrgb8(640, 480, &mask) != 0) return false;
    // Cells of 40 x 30 pixels form diagonal stripes: along the top row, cells 0, 3 and 6 get blue
    // 255 and those between them 0.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            WriteBaseImagePixelRgba(&mask, x, y, 0, 0, ((x / 40 + y / 30) % 3) ? 0 : 255, 255);
    const std::u16string name = u"mask.png";
    // The mask is written and loaded by a bare file name, so the working directory has to be the
    // temporary folder first.
    std::filesystem::current_path(gFolder);
    const bool written = WriteBaseImagePngFile(name.c_str(), &mask, 1) == 0;
    DisposeBaseImage(&mask);
    if (!written) return false;
    gMask = LoadMaskWide(name.c_str(), 0);
    // The order matters: the layer must exist before it is filled and drawn on, and the first
    // failure stops the rest.
    if (gMask < 0 || CreateMaskLayer() != 0 || FillMaskLayer(0) != 0 ||
        DrawMask(0, 0, gMask, DX_MASKDRAW_COPY) != 0)
        return false;
    SetMaskLayerActive(0);
    std::mt19937 random(11);
    // Positions run from -20 to 579 across and -20 to 419 down, so 64-pixel sprites can cross
    // every edge of the screen, by up to 3 pixels at the right and bottom. The cast to a signed
    // type comes before the subtraction so that negative values survive.
    for (int i = 0; i < 200; ++i)
        gPositions.push_back(
            POINT{static_cast<LONG>(random() % 600) - 20, static_cast<LONG>(random() % 440) - 20});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    gFolder =
        std::filesystem::temp_directory_path() / ("velk_bench_capture_" + std::to_string(getpid()));
    std::filesystem::create_directories(gFolder);
    if (!StartBenchLibrary(640, 480)) return 1;
    if (!SetUpScene()) {
        std::fprintf(stderr, "the scene could not be set up\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EndLibrary();
    // SetUpScene moved the process into the folder, so it steps out before the folder is deleted.
    std::filesystem::current_path(gFolder.parent_path());
    std::filesystem::remove_all(gFolder);
    return 0;
}
