// A frame that starts music: a 3-minute BGM loaded from its file image in memory and started
// looping, as the runtime starts every BGM (streamed from memory: load mode 2, loop information
// read, three buffers), for each listed format. The frame waits for both calls, so their wall
// time is the frame's stall.
//
// Goal: no frame over 2 x the frame budget (33.3 ms at 60 frames a second). Counters:
// stall_ms (the load and the start together, wall time) and budgets (stall_ms over 16.67 ms).
// The files are made once by ffmpeg (a 440 Hz stereo tone at 44,100 Hz): Ogg Vorbis, MP3, M4A
// (AAC) and WMA (WMA 2); a format ffmpeg cannot write here, or the player cannot load, is
// skipped with the reason.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSoundModule.h"
#include "Main/DxHandle.h"
#include "Main/DxLog.h"
#include "Main/DxSound.h"
#include "platform/Mmdevapi.h"

using namespace ZiDaz;

namespace {

namespace fs = std::filesystem;

struct Format {
    const char* name;
    const char* extension;
    const char* codec;  // ffmpeg's arguments for it
};

const Format kFormats[] = {
    {"ogg", "ogg", "-c:a libvorbis -q:a 4"},
    {"mp3", "mp3", "-c:a libmp3lame -b:a 192k"},
    {"m4a", "m4a", "-c:a aac -b:a 192k"},
    {"wma", "wma", "-c:a wmav2 -b:a 192k"},
};

// Kept past the static destructors: the sound module's removes the folder at the end.
fs::path Folder() {
    static const fs::path* folder = [] {
        auto* f = new fs::path(fs::temp_directory_path() /
                               ("velk_bench_bgm_" + std::to_string(getpid())));
        fs::create_directories(*f);
        return f;
    }();
    return *folder;
}

// The file image of a 3-minute tone in the format; empty when ffmpeg could not make it.
std::vector<char> Music(const Format& format) {
    const fs::path file = Folder() / (std::string("bgm.") + format.extension);
    if (!fs::exists(file)) {
        const std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
            "\"sine=frequency=440:sample_rate=44100:duration=180\" -ac 2 " +
            std::string(format.codec) + " \"" + file.string() + "\"";
        if (std::system(command.c_str()) != 0) return {};
    }
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The sound module, and the music's folder removed after it at the end.
struct SoundModule : BenchSoundModule {
    ~SoundModule() {
        std::error_code ignored;
        fs::remove_all(Folder(), ignored);
    }
};

void BM_BgmStart(benchmark::State& state) {
    static SoundModule module;
    if (!module.started) {
        state.SkipWithError("the sound output did not start");
        return;
    }
    const Format& format = kFormats[state.range(0)];
    state.SetLabel(format.name);
    const std::vector<char> image = Music(format);
    if (image.empty()) {
        state.SkipWithError("ffmpeg could not write the file");
        return;
    }
    double longest = 0, total = 0;
    int runs = 0;
    for (auto _ : state) {
        SetSoundLoadMode(2);
        SetSoundLoadIgnoreLoopInfo(0);
        const auto start = std::chrono::steady_clock::now();
        const HandleValue h = LoadSoundFromMemoryImage(image.data(), image.size(), 3, -1);
        if (h < 0) {
            state.SkipWithError("the player could not load it");
            return;
        }
        StartSoundPlayback(h, DX_PLAYTYPE_LOOP, 0);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.SetIterationTime(ms / 1000.0);
        longest = std::max(longest, ms);
        total += ms;
        ++runs;
        StopSoundPlayback(h, 0);
        DeleteHandle(h);
    }
    state.counters["stall_ms"] = runs ? total / runs : 0;
    state.counters["longest_ms"] = longest;
    state.counters["budgets"] = longest / (1000.0 / 60.0);
}
BENCHMARK(BM_BgmStart)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
