// One frame of 100 mixed pictures drawn with Game_Picture::Draw through a running library
// (software screen of 640 x 480 at 32 bits over SDL's dummy video driver):
//
//   40 images of 96 x 96 with soft alpha      every fourth lightened (a second, additive pass),
//                                             every third at opacity 160, some zoomed
//   20 turned and zoomed images               angles 10..200 degrees, zoom 60..140 %
//   20 strings                                "Score 12345" and the like, the default font
//   20 figures                                boxes, ellipses, triangles and gradients of 80 x 60
//
// The goal: one such frame within a third of the 16.7 ms budget of a frame at 60 per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "BenchLibrary.h"
#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_Picture.h"

namespace {

using namespace ZiDaz;

constexpr int kW = 640, kH = 480, kImage = 96;

HandleValue SoftAlphaGraph(unsigned seed) {
    std::mt19937 rng(seed);
    BASEIMAGE image{};
    if (NewBaseImageArgb8(kImage, kImage, &image) != 0) return -1;
    for (int y = 0; y < kImage; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(image.Pixels) +
                                                     static_cast<std::ptrdiff_t>(y) * image.Pitch);
        for (int x = 0; x < kImage; ++x) {
            const int dx = 2 * x - kImage + 1, dy = 2 * y - kImage + 1;
            const int r2 = dx * dx + dy * dy;
            const std::uint32_t a = r2 < 80 * 80 ? 255u : r2 < 96 * 96 ? 128u : 0u;
            row[x] = a << 24 | ((rng() & 0xFFFFFF) | 0x010101);
        }
    }
    const HandleValue g = CreateGraphFromBaseImage(&image);
    DisposeBaseImage(&image);
    return g;
}

Game_Picture Shown(int id, double x, double y) {
    Game_Picture p;
    p.id = id;
    p.hidden = 0;
    p.x = p.xStart = x;
    p.y = p.yStart = y;
    p.opacity = p.opacityStart = 255;
    p.framesLeft = -1;
    p.framesTotal = 1;
    return p;
}

std::vector<Game_Picture>* gPictures = nullptr;

bool BuildPictures(std::vector<Game_Picture>& pictures) {
    std::mt19937 rng(11);
    const auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    HandleValue graphs[4];
    for (int i = 0; i < 4; ++i) {
        graphs[i] = SoftAlphaGraph(20 + i);
        if (graphs[i] < 0) return false;
    }
    int id = 1;
    for (int i = 0; i < 40; ++i) {
        Game_Picture p = Shown(id++, any(kW - kImage), any(kH - kImage));
        p.graphHandle = graphs[i % 4];
        p.cellHandles = {p.graphHandle};
        p.width = p.widthStart = p.height = p.heightStart = kImage;
        if (i % 4 == 0) p.colourR = p.colourRStart = 80;
        if (i % 3 == 0) p.opacity = p.opacityStart = 160;
        if (i % 5 == 0) p.zoomX = p.zoomXStart = p.zoomY = p.zoomYStart = 125;
        pictures.push_back(p);
    }
    for (int i = 0; i < 20; ++i) {
        Game_Picture p = Shown(id++, 60 + any(kW - 120), 60 + any(kH - 120));
        p.graphHandle = graphs[i % 4];
        p.cellHandles = {p.graphHandle};
        p.width = p.widthStart = p.height = p.heightStart = kImage;
        p.anchor = p.anchorStart = 1;
        p.angle = p.angleStart = 100 + 100 * i;
        p.zoomX = p.zoomXStart = 60 + 4 * i;
        p.zoomY = p.zoomYStart = 140 - 4 * i;
        pictures.push_back(p);
    }
    for (int i = 0; i < 20; ++i) {
        Game_Picture p = Shown(id++, any(kW - 160), any(kH - 32));
        p.isString = 1;
        p.text.sourceText = "Score " + std::to_string(10000 + 1234 * i);
        p.text.instantFlag = 1;
        p.text.Measure(&p.width, &p.height);
        p.widthStart = p.width;
        p.heightStart = p.height;
        p.text.Draw(false, 1.0, 1.0, 0.0);
        pictures.push_back(p);
    }
    const int gradients[2] = {900009, 990090};
    for (int i = 0; i < 20; ++i) {
        Game_Picture p = Shown(id++, any(kW - 80), any(kH - 60));
        p.isFigure = 1;
        p.divisionsX = 80;
        p.divisionsY = 60;
        p.figureKind = i % 6;
        p.figureParam = p.figureKind == 3 ? 1 + i % 4 : gradients[i % 2];
        p.opacity = p.opacityStart = 200;
        pictures.push_back(p);
    }
    return true;
}

void BM_HundredPictures(benchmark::State& state) {
    for (auto _ : state) {
        for (Game_Picture& p : *gPictures) p.Draw(true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HundredPictures)->Unit(benchmark::kMicrosecond);

// The CPU time of the calling thread in milliseconds.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// A thousand pictures: the hundred drawn ten times over. Goal: within 6 ms. The time is the
// process's CPU time, the library's own threads included; thread_cpu_ms is the drawing thread's
// alone, per thousand.
void BM_ThousandPictures(benchmark::State& state) {
    const double start = ThreadCpuMs();
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            for (Game_Picture& p : *gPictures) p.Draw(true);
        }
        benchmark::ClobberMemory();
    }
    if (state.iterations() > 0) {
        state.counters["thread_cpu_ms"] =
            (ThreadCpuMs() - start) / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_ThousandPictures)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One group alone (0 images, 1 turned images, 2 strings, 3 figures), to see where the time goes.
void BM_PictureGroup(benchmark::State& state) {
    const std::size_t first[5] = {0, 40, 60, 80, 100};
    const auto group = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        for (std::size_t i = first[group]; i < first[group + 1]; ++i) (*gPictures)[i].Draw(true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PictureGroup)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!StartBenchLibrary(kW, kH)) return 1;
    SetDrawTarget(DX_TARGET_BACK_SCREEN);
    ScreenWidth = kW;
    ScreenHeight = kH;
    WindowScale = 1;
    TheBasicData.SetDefaults();
    TheBasicData.settingNumbers[15] = 314;
    TheBasicData.settingBytes[17] = 1;
    TheSystemState.baseFontSize = 20;
    SelectDefaultFonts();
    static std::vector<Game_Picture> pictures;
    if (!BuildPictures(pictures)) {
        std::fprintf(stderr, "the pictures' graphs could not be made\n");
        return 1;
    }
    gPictures = &pictures;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    EndLibrary();
    return 0;
}
