// What the work a script's command asks for costs against what it counts toward the frame's
// budget of five million command steps. The budget is to hold a frame to about a second of work,
// so each kind of work must count at least a step per 200 ns of it: the counter ns_per_step (the
// work's time divided by the steps it counts) stays at or below 200 for every case.
//
// - ReadFile: a 16 MiB file read whole through the library's file layer (from the page cache),
//   counted a step per kFileBytesPerStep bytes.
// - DecodeImage: a 4000 x 4000 PNG decoded whole, and one refused at its second row by both PNG
//   readers after inflating all its data, counted a step per kDecodedPixelsPerStep pixels.
// - MusicStart: loaded music started again at a position through the game's sound manager (its
//   stream stopped, moved, decoded ahead and started), counted MusicStartSteps(position): Ogg
//   Vorbis and MP3 held in memory, MP3 and WAVE over 16 MiB played from their files; positions of
//   1 s and 100 s (an MP3's seek decodes every second before the position).
// The music is made by ffmpeg in a folder of the run's own; a case it cannot make is skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSoundModule.h"
#include "BgmStartRun.h"
#include "Main/DxBaseImage.h"
#include "Main/DxMemory.h"
#include "runtime/base/LibraryFile.h"
#include "runtime/base/RunningScript.h"
#include "tests/Source/Library/Main/PngFileBuilder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kNsPerStepGoal = 200.0;

// Kept past the static destructors, removed by the sound module's destructor.
const fs::path& Folder() {
    static const fs::path* folder = [] {
        auto* f = new fs::path(fs::temp_directory_path() /
                               ("velk_bench_charges_" + std::to_string(getpid())));
        fs::create_directories(*f);
        return f;
    }();
    return *folder;
}

void Report(benchmark::State& state, double seconds, double steps) {
    const double ns = seconds * 1e9 / static_cast<double>(state.iterations());
    state.counters["ns_per_step"] = ns / steps;
    state.counters["goal"] = kNsPerStepGoal;
}

void BM_ReadFile(benchmark::State& state) {
    const fs::path path = Folder() / "text.bin";
    std::ofstream(path, std::ios::binary) << std::string(std::size_t{16} << 20, 't');
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ReadLibraryFileWithin(path.string(), bytes, std::size_t{16} << 20, size);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(bytes.data());
    }
    Report(state, seconds, static_cast<double>(size / kFileBytesPerStep));
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

// A 4000 x 4000 RGB image of a gradient; damaged, its second row's filter type is 5.
std::vector<std::uint8_t> Png(bool damaged) {
    velk_test::PngSpec spec;
    spec.width = spec.height = 4000;
    spec.rows.resize(velk_test::PngRowBytes(spec) * spec.height);
    for (std::size_t i = 0; i < spec.rows.size(); ++i) spec.rows[i] = static_cast<std::uint8_t>(i);
    spec.filters = damaged ? std::vector<std::uint8_t>{0, 5} : std::vector<std::uint8_t>{1};
    return velk_test::MakePng(spec);
}

void BM_DecodeImage(benchmark::State& state) {
    const bool damaged = state.range(0) == 1;
    state.SetLabel(damaged ? "damaged" : "whole");
    const std::vector<std::uint8_t> file = Png(damaged);
    double seconds = 0;
    std::uint64_t pixels = 0;
    for (auto _ : state) {
        ZiDaz::BASEIMAGE image{};
        const std::uint64_t before = ZiDaz::CountDecodedImagePixels();
        const auto start = Clock::now();
        ZiDaz::ReadImageToBaseImage(nullptr, file.data(), file.size(), 1, 0, 0, 0, &image, nullptr,
                                    nullptr);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        pixels = ZiDaz::CountDecodedImagePixels() - before;
        ZiDaz::FreeTrackedMemory(image.Pixels);
    }
    Report(state, seconds, static_cast<double>(pixels / kDecodedPixelsPerStep));
}
BENCHMARK(BM_DecodeImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The sound module with the game's music list in the folder.
struct SoundModule : BenchSoundModule {
    SoundModule() {
        if (started) bgm_bench::PrepareGame(Folder());
    }
    ~SoundModule() {
        TheSoundManager.Reset();
        std::error_code ignored;
        fs::remove_all(Folder(), ignored);
    }
};

struct MusicCase {
    const char* name;
    bgm_bench::Format format;
    int seconds;
};
const MusicCase kMusic[] = {
    {"ogg in memory", {"ogg", "ogg", "-c:a libvorbis -q:a 4"}, 180},
    {"mp3 in memory", {"mp3", "mp3", "-c:a libmp3lame -b:a 192k"}, 180},
    {"mp3 from its file", {"mp3", "mp3", "-c:a libmp3lame -b:a 192k"}, 900},
    {"wav from its file", {"wav", "wav", "-c:a pcm_s16le"}, 120},
};

void BM_MusicStart(benchmark::State& state) {
    static SoundModule module;
    const MusicCase& c = kMusic[state.range(0)];
    const std::int32_t position = static_cast<std::int32_t>(state.range(1));
    state.SetLabel(std::string(c.name) + " at " + std::to_string(position / 1000) + " s");
    if (!module.started) {
        state.SkipWithError("the sound output did not start");
        return;
    }
    if (!bgm_bench::MakeMusic(Folder(), c.format, c.seconds)) {
        state.SkipWithError("ffmpeg could not write the file");
        return;
    }
    TheSystemDatabase.WriteString(1, 0, 0, bgm_bench::MusicName(c.format, c.seconds));
    TheSystemState.currentBgm = -1;
    TheSoundManager.Play(SoundKind::Bgm, 0, 0, 0, 0);
    // Loaded at once: no load threads run here.
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        TheSoundManager.Play(SoundKind::Bgm, 0, 0, position, 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    CommandStepCounter = 0;
    TheSoundManager.Play(SoundKind::Bgm, -1, 0, 0, 0);
    TheSoundManager.Update();
    Report(state, seconds, static_cast<double>(MusicStartSteps(position)));
}
BENCHMARK(BM_MusicStart)
    ->ArgsProduct({{0, 1, 2, 3}, {1000, 100000}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
