// A whole frame of a running game: the scene's frame update (map, events, interpreters, sounds,
// effects) and its drawing into the back screen, then the presentation, at 640 x 480 in software
// mode over SDL's dummy video driver, on the heavy frame of BenchFrameScene.h (the 100 x 100 map of
// the map benchmarks, 200 walking events and 100 pictures). The Windows build measures the same
// frame on its devices (frame_devices.cpp).
//
// Goal: the 99th percentile of update, draw and present within the 16.7 ms of a frame at 60
// frames a second. Each iteration is one frame; the counters report the mean and the 99th
// percentile in milliseconds and their ratio to the budget, and the same of the frame's CPU time
// (cpu_mean_ms, cpu_p99_ms; goal: a mean within 1.0 ms and a 99th percentile within 1.5 ms).
// VELK_FRAME_PNG=FILE writes the hundredth frame, to see what is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "BenchFrameScene.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsSoftImage.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/shell/Game_Scene.h"

namespace {

constexpr double kBudgetMs = 1000.0 / 60.0;

// The CPU time of the calling thread: the frame's own work, whatever else the machine runs.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

std::pair<double, double> MeanAndP99(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (double v : values) sum += v;
    return {sum / static_cast<double>(values.size()),
            sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)]};
}

void BM_WholeFrame(benchmark::State& state) {
    bench_frame::FrameScene scene;
    std::vector<double> frameMs;
    std::vector<double> cpuMs;
    {
        Game_Scene game;
        game.drawThisFrame = 1;
        std::int64_t frame = 0;
        for (auto _ : state) {
            bench_frame::StepEvents(frame);
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = ThreadCpuMs();
            bench_frame::DrawFrame(game);
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            cpuMs.push_back(ThreadCpuMs() - cpuStart);
            frameMs.push_back(took.count());
            state.SetIterationTime(took.count() / 1000.0);
            ++frame;
            if (frame == 100 && std::getenv("VELK_FRAME_PNG"))
                ZiDaz::SaveDrawTargetRectToFile(0, 0, 640, 480, std::getenv("VELK_FRAME_PNG"), 2, 0,
                                                0, 9);
        }
    }
    state.counters["pictures"] = ThePictureList.Count();
    if (frameMs.empty()) return;
    const auto [mean, p99] = MeanAndP99(frameMs);
    state.counters["mean_ms"] = mean;
    state.counters["p99_ms"] = p99;
    state.counters["p99_of_budget"] = p99 / kBudgetMs;
    const auto [cpuMean, cpuP99] = MeanAndP99(cpuMs);
    state.counters["cpu_mean_ms"] = cpuMean;
    state.counters["cpu_p99_ms"] = cpuP99;
}
BENCHMARK(BM_WholeFrame)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
