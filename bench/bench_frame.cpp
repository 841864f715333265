// A whole frame of a running game: the scene's frame update (map, events, interpreters, sounds,
// effects) and its drawing into the back screen, then the presentation, at 640 x 480 in software
// mode over SDL's dummy video driver, on the 100 x 100 map of the map benchmarks with 200 events
// walking at random among the visible tiles.
//
// Goal: the 99th percentile of update, draw and present within the 16.7 ms of a frame at 60
// frames a second. Each iteration is one frame; the counters report the mean and the 99th
// percentile in milliseconds and their ratio to the budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "BenchMapScene.h"
#include "Main/DxGraphics.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/Game_System.h"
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

void BM_WholeFrame(benchmark::State& state) {
    bench_map::Scene scene;
    PlaceWalkingEvents(scene);
    ResetSceneServices();
    TheGameSystem.gameState = GameState::Run;
    std::vector<double> frameMs;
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
            game.UpdateFrame();
            ZiDaz::FlipScreen();
            const std::chrono::duration<double, std::milli> took =
                std::chrono::steady_clock::now() - start;
            frameMs.push_back(took.count());
            state.SetIterationTime(took.count() / 1000.0);
            ++frame;
        }
    }
    TheMapState.events.clear();
    if (frameMs.empty()) return;
    std::vector<double> sorted = frameMs;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (double ms : frameMs) sum += ms;
    const double mean = sum / static_cast<double>(frameMs.size());
    const double p99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    state.counters["mean_ms"] = mean;
    state.counters["p99_ms"] = p99;
    state.counters["p99_of_budget"] = p99 / kBudgetMs;
}
BENCHMARK(BM_WholeFrame)->UseManualTime()->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
