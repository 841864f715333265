// The frame pacing at 60 frames a second in real time: 600 frames of the high-rate path (the
// pumped wait, then the wait to 16,651 us) on the library's clocks, with the library started on
// the virtual display so that every pump is a real one. The frame itself does no work, so the CPU
// time is what the waiting costs.
//
// Goal: the waiting thread uses at most 10 % of one core, with the period's mean and p99 no worse
// than the old split's. The old split (the pumped wait spinning all of its last 4 ms, the frame's
// end reached by spinning alone) runs first, the new one (sleeping to a margin before each end)
// second, in the same process. Counters: period_mean_us, period_p99_us (the time from one frame's
// end of pacing to the next), cpu_percent (the thread's CPU time over the wall time of the run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "Source/Library/Main/Windows/DxClock.h"
#include "bench/BenchLibrary.h"
#include "runtime/shell/Game_Scene.h"

namespace {

constexpr int kFrames = 600;

double ThreadCpuUs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

bool LibraryStarted() {
    static const bool started = StartBenchLibrary(640, 480);
    return started;
}

void RunPacing(benchmark::State& state, bool sleepBeforeSpinning) {
    if (!LibraryStarted()) {
        state.SkipWithError("the library did not start");
        return;
    }
    ResetFrameClock();
    if (!sleepBeforeSpinning) GetFrameClock().sleepMicroseconds = nullptr;
    ZiDaz::SetWaitSleepsBeforeSpinning(sleepBeforeSpinning);

    std::vector<double> periods;
    double cpuUs = 0.0;
    double wallUs = 0.0;
    for (auto _ : state) {
        periods.clear();
        periods.reserve(kFrames);
        FramePacer pacer;
        pacer.Start(1);
        pacer.EndPacing();
        std::int64_t previous = pacer.lastFrameUs;
        const double cpuStart = ThreadCpuUs();
        for (int frame = 0; frame < kFrames; ++frame) {
            std::int32_t extra = 0;
            benchmark::DoNotOptimize(pacer.Pace(1.0f, 60, true, extra));
            pacer.EndPacing();
            periods.push_back(static_cast<double>(pacer.lastFrameUs - previous));
            previous = pacer.lastFrameUs;
        }
        cpuUs += ThreadCpuUs() - cpuStart;
        for (double p : periods) wallUs += p;
    }

    std::vector<double> sorted = periods;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (double p : periods) sum += p;
    state.counters["period_mean_us"] = sum / static_cast<double>(periods.size());
    state.counters["period_p99_us"] = sorted[sorted.size() * 99 / 100];
    state.counters["period_max_us"] = sorted.back();
    state.counters["cpu_percent"] = wallUs > 0.0 ? 100.0 * cpuUs / wallUs : 0.0;

    ResetFrameClock();
    ZiDaz::SetWaitSleepsBeforeSpinning(true);
}

void BM_PacingOldSpin(benchmark::State& state) {
    RunPacing(state, false);
}
void BM_PacingSleepThenSpin(benchmark::State& state) {
    RunPacing(state, true);
}

BENCHMARK(BM_PacingOldSpin)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacingSleepThenSpin)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
