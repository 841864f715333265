// Setting up a map's live events: the step of a map load that builds one live event from each
// event record of the map (selecting its page, taking the page's look, route and commands). The
// records come from the sample map generator (one to three pages of commands each) on a 100 x 100
// map; the counts run from 200 to 10,000 events. The map load hands the records over as one shared
// block, as here.
//
// Goal: the cost per event stays flat, within 1.5 times from 200 to 10,000 events. The counter
// us_per_event is the CPU time of one set-up divided by the event count, allocs_per_event the
// allocations it makes per event. The second benchmark builds each event from its own copy of the
// record, as the map load did before it shared them. The third builds as many events from the 200
// records of the smallest map over and over, so that the records stay in the cache: the same work
// per event without the memory of a large map's records, which tells what of the growth is that
// memory and what is the set-up's own.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "bench/BenchAllocationCount.h"
#include "runtime/data/BasicData.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"
#include "tools/gamedata/GameDataSamples.h"

namespace {

using Records = std::shared_ptr<const Game_MapEvents>;

// The sample map without its events, and its events as the map load hands them over.
struct SampleMap {
    Game_MapData map;
    Records records;
};

const SampleMap& Sample(int events) {
    static std::map<int, SampleMap> maps;
    auto found = maps.find(events);
    if (found == maps.end()) {
        SampleMap sample{gamedata::MakeSampleMap(100, 100, events, 4242), nullptr};
        // The page table is built here as the map file's reader builds it, outside the timing.
        sample.records = MakeMapEvents(std::move(sample.map.events));
        sample.map.events.clear();
        found = maps.emplace(events, std::move(sample)).first;
    }
    return found->second;
}

// Times `setUp` (count events of the sample map, from its shared records) after emptying the live
// events, as a map load does; the live map is left without events.
template <typename SetUp>
void TimeSetUp(benchmark::State& state, SetUp setUp) {
    const int count = static_cast<int>(state.range(0));
    TheBasicData.SetDefaults();
    Game_MapState& map = TheMapState;
    map.mapId = 1;
    const SampleMap& sample = Sample(count);
    map.mapData = sample.map;
    long long allocations = 0;
    for (auto _ : state) {
        map.events.clear();
        map.events.shrink_to_fit();
        const long long before = Allocations;
        setUp(map, sample.records);
        allocations += Allocations - before;
        benchmark::DoNotOptimize(map.events.data());
    }
    state.counters["us_per_event"] = benchmark::Counter(
        static_cast<double>(count) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocs_per_event"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations()) / count;
    map.SetUpLiveEvents(nullptr);
}

void BM_SetUpLiveEvents(benchmark::State& state) {
    TimeSetUp(state,
              [](Game_MapState& map, const Records& records) { map.SetUpLiveEvents(records); });
}
// The same events each built from its own copy of the record, as map loads built them before the
// records were shared: the comparison for the shared block.
void BM_SetUpLiveEventsCopyingRecords(benchmark::State& state) {
    TimeSetUp(state, [](Game_MapState& map, const Records& records) {
        map.events.reserve(records->records.size());
        for (const Game_EventData& data : records->records) map.events.emplace_back(1, data);
    });
}

// As many events as the map has, built from the smallest map's records in turn.
void BM_SetUpLiveEventsRecordsInCache(benchmark::State& state) {
    TimeSetUp(state, [](Game_MapState& map, const Records& records) {
        const Records& few = Sample(200).records;
        const std::size_t count = records->records.size();
        map.events.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            map.events.emplace_back(1, few, i % few->records.size());
    });
}

BENCHMARK(BM_SetUpLiveEvents)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_SetUpLiveEventsCopyingRecords)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_SetUpLiveEventsRecordsInCache)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
