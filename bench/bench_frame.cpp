// A whole frame of a running game: the scene's frame update (map, events, interpreters, sounds,
// effects) and its drawing into the back screen, then the presentation, at 640 x 480 in software
// mode over SDL's dummy video driver, on the 100 x 100 map of the map benchmarks with 200 events
// walking at random among the visible tiles and 100 pictures over them: 40 images with
// transparent parts (every third half opaque), 20 turned and zoomed, 20 strings and 20 figures.
//
// Goal: the 99th percentile of update, draw and present within the 16.7 ms of a frame at 60
// frames a second. Each iteration is one frame; the counters report the mean and the 99th
// percentile in milliseconds and their ratio to the budget, and the same of the frame's CPU time
// (cpu_mean_ms, cpu_p99_ms; goal: a mean within 1.0 ms and a 99th percentile within 1.5 ms).
// VELK_FRAME_PNG=FILE writes the hundredth frame, to see what is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "BenchMapScene.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsSoftImage.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"

namespace {

constexpr double kBudgetMs = 1000.0 / 60.0;

void PlaceWalkingEvents(const bench_map::Scene& scene) {
    bench_map::WriteImage(scene.dir / "chara.bmp", 6 * 32, 4 * 48, true);
    TheMapState.events.assign(200, Game_Event{});
    for (int i = 0; i < 200; ++i) {
        Game_Character& e = TheMapState.events[static_cast<std::size_t>(i)];
        e.id = i;
        e.SetGraphic("chara.bmp");
        e.PlaceAt(30 + (i * 7) % 20, 40 + (i * 11) % 15, 0);
        e.direction = 2;
    }
}

void ShowPictures(const bench_map::Scene& scene) {
    bench_map::WriteImage(scene.dir / "picture.bmp", 96, 96, true);
    TheBasicData.SetDefaults();
    TheBasicData.settingNumbers[15] = 314;
    TheBasicData.settingBytes[17] = 1;
    TheSystemState.baseFontSize = 20;
    SelectDefaultFonts();
    InstallPictureList();
    Game_PictureList& list = ThePictureList;
    for (int i = 0; i < 40; ++i) {
        PictureShowParameters p;
        p.pattern = 1;
        p.x = (i * 97) % 560;
        p.y = (i * 61) % 400;
        p.opacity = i % 3 == 0 ? 160 : 255;
        p.zoomX = p.zoomY = i % 5 == 0 ? 125 : 100;
        list.ShowPictureRange(1 + i, 1 + i, p, "picture.bmp");
    }
    for (int i = 0; i < 20; ++i) {
        PictureShowParameters p;
        p.pattern = 1;
        p.x = 60 + (i * 131) % 500;
        p.y = 60 + (i * 71) % 340;
        p.opacity = 255;
        p.anchor = 1;
        p.angle = 100 + 100 * i;
        p.zoomX = 60 + 4 * i;
        p.zoomY = 140 - 4 * i;
        list.ShowPictureRange(41 + i, 41 + i, p, "picture.bmp");
    }
    for (int i = 0; i < 20; ++i) {
        PictureShowParameters p;
        p.pattern = 1;
        p.x = (i * 89) % 480;
        p.y = (i * 43) % 440;
        p.opacity = 255;
        list.ShowStringPictureRange(61 + i, 61 + i, p, "Score " + std::to_string(10000 + 1234 * i));
    }
    for (int i = 0; i < 20; ++i) {
        PictureShowParameters p;
        p.pattern = 1;
        p.divisionsX = 80;
        p.divisionsY = 60;
        p.x = (i * 53) % 560;
        p.y = (i * 37) % 420;
        p.opacity = 200;
        p.kind = 4;
        list.ShowPictureRange(81 + i, 81 + i, p, i % 2 == 0 ? "<TRI-UP>" : "<GRADX-999-000>");
    }
}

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
    bench_map::Scene scene;
    PlaceWalkingEvents(scene);
    ShowPictures(scene);
    ResetSceneServices();
    TheGameSystem.gameState = GameState::Run;
    std::vector<double> frameMs;
    std::vector<double> cpuMs;
    {
        Game_Scene game;
        game.drawThisFrame = 1;
        std::int64_t frame = 0;
        for (auto _ : state) {
            // A sixteenth of the events start a random step every frame.
            for (std::size_t i = static_cast<std::size_t>(frame % 16);
                 i < TheMapState.events.size(); i += 16) {
                TheMapState.events[i].MoveRandom();
            }
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = ThreadCpuMs();
            game.UpdateFrame();
            ZiDaz::FlipScreen();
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
    ThePictureList.Clear(true);
    TheMapState.events.clear();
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
