// The map part of a frame: a 100 x 100 map of 32-pixel tiles with all three layers (base chips,
// animated autotiles on a third of the cells, upper chips drawn with their rows and on top) drawn
// by the map renderer's base pass, one row pass per visible row and the top pass, into the
// library's software screen of 640 x 480 over SDL's dummy video driver.
//
// Goal: at most half of the 16.7 ms frame budget (8.35 ms) for the whole map part of a frame,
// which also holds the character sprites drawn between the rows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchMapScene.h"
#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapRenderer.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Panorama.h"
#include "runtime/world/MapDrawCalls.h"

namespace {

using bench_map::Scene;
using bench_map::WriteImage;

void DrawMapPart(Game_MapRenderer& renderer) {
    const Game_MapState& map = TheMapState;
    renderer.pixelX = map.displayX / 4;
    renderer.pixelY = map.displayY / 4;
    renderer.InvalidateVisibleRange();
    renderer.DrawLayers(MapDrawPass::Base, -1);
    const std::int32_t top = renderer.pixelY / TileSize;
    for (std::int32_t row = top + renderer.visibleRange.firstRow;
         row < top + renderer.visibleRange.endRow; ++row) {
        renderer.DrawLayers(MapDrawPass::Row, row);
    }
    renderer.DrawLayers(MapDrawPass::Top, -1);
}

void BM_MapPartOfAFrame(benchmark::State& state) {
    Scene scene;
    TheMapState.zoom.currentPercent = static_cast<std::int32_t>(state.range(0));
    TheMapState.zoom.currentX = 320;
    TheMapState.zoom.currentY = 240;
    Game_MapRenderer renderer(TheMapState);
    if (renderer.BaseChipCount() != 128 || renderer.AutotileFrameCount(0) != 3) {
        state.SkipWithError("the tileset images did not load");
        return;
    }
    for (auto _ : state) {
        DrawMapPart(renderer);
        TheMapState.frameCounter += 1;
    }
}
// Zoom 100 is the common case; zoom 50 visits four times the cells through stretched drawing.
BENCHMARK(BM_MapPartOfAFrame)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

// The whole map part as the scene draws it: panorama-less map, 200 event sprites of an
// eight-direction sheet (32 x 48 chips, a third of them with a shadow-free overlay-free sheet
// walking) all inside the 20 x 15 visible tiles, sorted into the draw order and drawn between
// the row passes, at 640 x 480 in software mode.
void BM_MapPartWithEventSprites(benchmark::State& state) {
    Scene scene;
    WriteImage(scene.dir / "chara.bmp", 6 * 32, 4 * 48, true);
    TheMapState.zoom.currentPercent = static_cast<std::int32_t>(state.range(0));
    TheMapState.zoom.currentX = 320;
    TheMapState.zoom.currentY = 240;
    TheMapState.events.assign(200, Game_Event{});
    for (int i = 0; i < 200; ++i) {
        Game_Character& e = TheMapState.events[static_cast<std::size_t>(i)];
        e.id = i;
        e.SetGraphic("chara.bmp");
        e.PlaceAt(30 + (i * 7) % 20, 40 + (i * 11) % 15, 0);
        e.direction = static_cast<std::int16_t>(1 + (i % 9 == 4 ? 0 : i % 9));
        e.pattern = static_cast<std::int16_t>(i % 3);
        if (i % 3 == 0) e.betweenTiles = 1;
    }
    std::int64_t drawn = 0;
    {
        Game_Scene game;
        for (auto _ : state) {
            game.SetDisplayOrigin(TheMapState.displayX / 4, TheMapState.displayY / 4);
            game.Draw();
            TheMapState.frameCounter += 1;
        }
        for (const auto& sprite : game.eventSprites) drawn += sprite->graphic >= 0 ? 1 : 0;
    }
    state.counters["sprites"] = static_cast<double>(drawn);
    TheMapState.events.clear();
}
BENCHMARK(BM_MapPartWithEventSprites)->Arg(100)->Arg(50)->Unit(benchmark::kMillisecond);

// The panorama's repeats drawn through the library, each frame: 0, an image of 6 x 6 pixels zoomed
// to 50 % about the screen's centre, 3 pixels a repeat, as many repeats as the bound lets through
// (about 80 thousand stretched pieces a frame); 1, a screen-sized image zoomed to 50 % about a
// centre far off the screen, its own place hundreds of repeats away.
// Goal: each frame's panorama well inside the 16.7 ms frame budget.
MapDrawCalls gLibraryCalls{};
std::int64_t gStretches = 0;
int CountedStretch(int x1, int y1, int x2, int y2, std::int32_t graph, int transparent) {
    ++gStretches;
    return gLibraryCalls.putGraphStretched(x1, y1, x2, y2, graph, transparent);
}

void BM_PanoramaRepeats(benchmark::State& state) {
    Scene scene;
    const bool tiny = state.range(0) == 0;
    WriteImage(scene.dir / "far.bmp", tiny ? 6 : 640, tiny ? 6 : 480, false);
    TheMapState.zoom.currentPercent = 50;
    TheMapState.zoom.currentX = tiny ? 320 : 100000;
    TheMapState.zoom.currentY = tiny ? 240 : 100000;
    TheSystemState.panoramaSettings = "far.bmp\n8\n8\n0";
    PanoramaReloadRequest = 1;
    ResetMapDrawCalls();
    gLibraryCalls = GetMapDrawCalls();
    GetMapDrawCalls().putGraphStretched = &CountedStretch;
    GetMapDrawCalls().softMode = 0;
    gStretches = 0;
    std::int64_t frames = 0;
    {
        Game_Panorama panorama;
        for (auto _ : state) {
            panorama.Update();
            panorama.Draw();
            ZiDaz::FlushPendingDraws();
            ++frames;
        }
    }
    state.counters["stretches"] = frames > 0 ? static_cast<double>(gStretches) / frames : 0;
    ResetMapDrawCalls();
    TheSystemState.panoramaSettings.clear();
    PanoramaReloadRequest = 0;
}
BENCHMARK(BM_PanoramaRepeats)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
