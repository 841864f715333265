// Thin ovals far longer than the screen, as a zoomed picture figure draws them: the software
// renderer's filled and outlined ovals on a 640x480 image, and the span table of a thick oval
// ring that every renderer draws from. Centred on the screen, so the flat middle crosses it.
// One draw per iteration; the walk's cost, not the pixels, is what such ovals measure.
#include <benchmark/benchmark.h>

#include <vector>

#include "Main/DxGraphicsDraw.h"
#include "Main/DxMemImg.h"

using namespace ZiDaz;

namespace {

constexpr int kScreenW = 640, kScreenH = 480;

struct Screen {
    MEMIMG image{};
    Screen() {
        InitMemImgModule();
        SetupMemImg(&image, kScreenW, kScreenH, -1, 0, 1, 0, 0, 0, nullptr);
        const RECT area{0, 0, kScreenW, kScreenH};
        SetMemImgDrawArea(&area);
        SetMemImgDrawBright(0xFFFFFF);
        FillMemImgRect(&image, nullptr, 0);
    }
    ~Screen() { ReleaseMemImg(&image); }
};

// Arguments: long radius across, short radius down (or the reverse), fill flag.
void BM_ThinOval(benchmark::State& state) {
    Screen s;
    const int rx = static_cast<int>(state.range(0)), ry = static_cast<int>(state.range(1));
    const int fill = static_cast<int>(state.range(2));
    for (auto _ : state) {
        DrawMemImgOval(&s.image, kScreenW / 2, kScreenH / 2, rx, ry, 0xFFFFFF, fill, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ThinOval)
    ->Args({300000, 12, 1})
    ->Args({250000, 20, 0})
    ->Args({40, 150000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Arguments: long radius across, short radius down, thickness.
void BM_ThickThinOvalSpans(benchmark::State& state) {
    std::vector<ThickSpanRow> table(kScreenH);
    const int rx = static_cast<int>(state.range(0)), ry = static_cast<int>(state.range(1));
    const int thickness = static_cast<int>(state.range(2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ComputeThickOvalSpans(kScreenW / 2, kScreenH / 2, rx, ry, thickness, table.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ThickThinOvalSpans)
    ->Args({200000, 30, 6})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
