// Setting up a map's live events: the step of a map load that builds one live event from each
// event record of the map (selecting its page, taking the page's look, route and commands). The
// records come from the sample map generator (one to three pages of commands each) on a 100 x 100
// map; the counts run from 200 to 10,000 events.
//
// Goal: the cost per event stays flat, within 1.5 times from 200 to 10,000 events. The counter
// us_per_event is the CPU time of one set-up divided by the event count.
#include <benchmark/benchmark.h>

#include <map>

#include "runtime/data/BasicData.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"
#include "tools/gamedata/GameDataSamples.h"

namespace {

const Game_MapData& SampleMap(int events) {
    static std::map<int, Game_MapData> maps;
    auto found = maps.find(events);
    if (found == maps.end()) {
        found = maps.emplace(events, gamedata::MakeSampleMap(100, 100, events, 4242)).first;
    }
    return found->second;
}

void BM_SetUpLiveEvents(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    TheBasicData.SetDefaults();
    Game_MapState& map = TheMapState;
    map.mapId = 1;
    map.mapData = SampleMap(count);
    for (auto _ : state) {
        map.events.clear();
        map.events.shrink_to_fit();
        map.events.reserve(map.mapData.events.size());
        for (const Game_EventData& data : map.mapData.events) map.events.emplace_back(1, data);
        benchmark::DoNotOptimize(map.events.data());
    }
    state.counters["us_per_event"] = benchmark::Counter(
        static_cast<double>(count) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    map.events.clear();
}
BENCHMARK(BM_SetUpLiveEvents)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
