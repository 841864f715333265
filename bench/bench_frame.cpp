// A whole frame of a running game: the scene's frame update (map, events, interpreters, sounds,
// effects) and its drawing into the back screen, then the presentation, in software mode over
// SDL's dummy video driver, on the scenes of BenchFrameScene.h (the 100 x 100 map of the map
// benchmarks, 200 walking events and pictures over them):
//
//   BM_HeavyFrame        640 x 480, 100 pictures        goal: at most 20 screen copies
//   BM_ThousandPictures  640 x 480, 1,000 pictures      goal: at most 120 screen copies
//   BM_FullHdFrame       1920 x 1080, 100 pictures      goal: at most 10 screen copies
//
// Absolute frame times move by tens of percent between runs on a shared machine, so a frame is
// measured against one memcpy of its screen (width x height x 4 bytes, the floor of touching every
// pixel once) timed in the same run: every tenth frame is followed by five copies, and
// screen_copies is the median CPU time of a frame over the median CPU time of a copy (the CPU time
// of the drawing thread, so that other programs' turns on the processor count for neither).
// copies_p25 and copies_p75 are the frame's quartiles over the same copy: the spread. The Windows
// build measures the heavy frame on its devices (frame_devices.cpp).
//
// The wall time is reported too: mean and 99th percentile in milliseconds and the 99th percentile's
// ratio to the 16.7 ms of a frame at 60 frames a second, and the frame's CPU mean and 99th
// percentile. VELK_FRAME_PNG=FILE writes the hundredth frame of the heavy frame, to see what is
// measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
constexpr int kWarmUpFrames = 30;
constexpr int kFramesPerCopyRound = 10;
constexpr int kCopiesPerRound = 5;

// The CPU time of the calling thread: the frame's own work, whatever else the machine runs.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// The value below which the given fraction of the values lies.
double Quantile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size()));
    return values[std::min(values.size() - 1, at)];
}

double Mean(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// One memcpy of a screen of the given size, again and again, each timed on its own.
class ScreenCopy {
  public:
    ScreenCopy(int width, int height)
        : from_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xff204080u),
          to_(from_.size()) {}

    void Round(std::vector<double>& cpuMs) {
        for (int i = 0; i < kCopiesPerRound; ++i) {
            const double start = ThreadCpuMs();
            std::memcpy(to_.data(), from_.data(), from_.size() * sizeof(std::uint32_t));
            benchmark::DoNotOptimize(to_.data());
            benchmark::ClobberMemory();
            cpuMs.push_back(ThreadCpuMs() - start);
        }
    }

  private:
    std::vector<std::uint32_t> from_;
    std::vector<std::uint32_t> to_;
};

void RunFrames(benchmark::State& state, int width, int height, int pictures, double goal) {
    bench_frame::FrameScene scene(StartBenchLibrary, width, height, pictures);
    ScreenCopy copy(width, height);
    std::vector<double> frameMs;
    std::vector<double> cpuMs;
    std::vector<double> copyCpuMs;
    const bool writePng = std::getenv("VELK_FRAME_PNG") && width == 640 && pictures == 100;
    {
        Game_Scene game;
        game.drawThisFrame = 1;
        std::int64_t frame = 0;
        // The first frames load the pictures' images and the fonts' glyphs.
        for (; frame < kWarmUpFrames; ++frame) {
            bench_frame::StepEvents(frame);
            bench_frame::DrawFrame(game);
        }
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
            if (frame % kFramesPerCopyRound == 0) {
                state.PauseTiming();
                copy.Round(copyCpuMs);
                state.ResumeTiming();
            }
            if (frame == 100 && writePng)
                ZiDaz::SaveDrawTargetRectToFile(0, 0, 640, 480, std::getenv("VELK_FRAME_PNG"), 2, 0,
                                                0, 9);
        }
    }
    state.counters["pictures"] = ThePictureList.Count();
    if (frameMs.empty() || copyCpuMs.empty()) return;
    state.counters["mean_ms"] = Mean(frameMs);
    state.counters["p99_ms"] = Quantile(frameMs, 0.99);
    state.counters["p99_of_budget"] = Quantile(frameMs, 0.99) / kBudgetMs;
    state.counters["cpu_mean_ms"] = Mean(cpuMs);
    state.counters["cpu_p99_ms"] = Quantile(cpuMs, 0.99);
    const double copyMs = Quantile(copyCpuMs, 0.5);
    state.counters["copy_us"] = copyMs * 1e3;
    state.counters["screen_copies"] = Quantile(cpuMs, 0.5) / copyMs;
    state.counters["copies_p25"] = Quantile(cpuMs, 0.25) / copyMs;
    state.counters["copies_p75"] = Quantile(cpuMs, 0.75) / copyMs;
    state.counters["goal"] = goal;
}

void BM_HeavyFrame(benchmark::State& state) {
    RunFrames(state, 640, 480, 100, 20.0);
}
void BM_ThousandPictures(benchmark::State& state) {
    RunFrames(state, 640, 480, 1000, 120.0);
}
void BM_FullHdFrame(benchmark::State& state) {
    RunFrames(state, 1920, 1080, 100, 10.0);
}

BENCHMARK(BM_HeavyFrame)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandPictures)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullHdFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
