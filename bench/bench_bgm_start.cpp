// The frames while music starts (BgmStartRun.h: a 3-minute BGM of each listed format, started
// directly through the library as the player did before, and through the game's sound manager
// with the library's load threads, as it does now), on the Linux build; bgm_start.exe measures the
// same on the Windows build.
//
// Goal: no frame over 2 x the frame budget (33.3 ms at 60 frames a second). Counters: direct_ms
// (the direct start's frame), runtime_ms (the runtime's longest frame), ratio (runtime_ms /
// direct_ms), budgets (runtime_ms over 16.67 ms) and late_frames (frames from the request until
// the music played); wall times, the longest of the runs.
// The files are made by ffmpeg into VELK_BGM_FOLDER (kept, so that bgm_start.exe can take them
// after) or else a folder of the run's own (removed); a format ffmpeg cannot write here, or the
// player cannot load, is skipped with the reason.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchSoundModule.h"
#include "BgmStartRun.h"
#include "Main/DxASyncLoad.h"
#include "Main/DxThread.h"

namespace {

namespace fs = std::filesystem;
using namespace bgm_bench;

// Kept past the static destructors: the sound module's removes a folder of its own at the end.
fs::path Folder() {
    static const fs::path* folder = [] {
        const char* given = std::getenv("VELK_BGM_FOLDER");
        auto* f =
            new fs::path(given && *given ? fs::path(given)
                                         : fs::temp_directory_path() /
                                               ("velk_bench_bgm_" + std::to_string(getpid())));
        fs::create_directories(*f);
        return f;
    }();
    return *folder;
}

// The sound module with the load threads and the game's music list.
struct SoundModule : BenchSoundModule {
    SoundModule() {
        if (!started) return;
        ZiDaz::InitASyncLoad(ZiDaz::QueryCurrentThreadId());
        threads = ZiDaz::StartASyncLoadThreads(4) == 0;
        PrepareGame(Folder());
    }
    ~SoundModule() {
        TheSoundManager.Reset();
        if (threads) ZiDaz::StopASyncLoadThreads();
        ZiDaz::EndASyncLoad();
        const char* given = std::getenv("VELK_BGM_FOLDER");
        std::error_code ignored;
        if (!(given && *given)) fs::remove_all(Folder(), ignored);
    }
    bool threads = false;
};

void BM_BgmStart(benchmark::State& state) {
    static SoundModule module;
    if (!module.started || !module.threads) {
        state.SkipWithError("the sound output or the load threads did not start");
        return;
    }
    const Format& format = kFormats[state.range(0)];
    state.SetLabel(format.name);
    if (!MakeMusic(Folder(), format, 180) || !MakeMusic(Folder(), kFormats[0], 20)) {
        state.SkipWithError("ffmpeg could not write the file");
        return;
    }
    Figures f;
    for (auto _ : state) {
        const auto start = Clock::now();
        RunOnce(Folder(), format, f);
        state.SetIterationTime(Ms(start) / 1000.0);
        if (!f.error.empty()) {
            state.SkipWithError(f.error.c_str());
            return;
        }
    }
    state.counters["direct_ms"] = f.direct;
    state.counters["runtime_ms"] = f.runtime;
    state.counters["ratio"] = f.direct > 0 ? f.runtime / f.direct : 0;
    state.counters["budgets"] = f.runtime / (1000.0 / 60.0);
    state.counters["late_frames"] = f.late;
}
BENCHMARK(BM_BgmStart)
    ->DenseRange(0, kFormatCount - 1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
