// Loading maps with many events. Four maps are written at start to a temporary folder (100 x 100
// tiles with 200, 2,000 and 10,000 sample events, and 1000 x 1000 with 200). Each iteration
// replaces what the one before made, as a game does going from map to map, and measures in the
// thread's CPU time:
//   - the event records: the map's bytes already loaded, parsing its event records alone (the
//     records of the earlier parse are dropped in the timing, as a map read drops them);
//   - read and parse: the runtime's map reader on the file (the reference);
//   - the load: the live map loads the map as a map transfer does (read, parse, tileset, live
//     events with page selection and parallel interpreters, the event name index, and dropping
//     the earlier map's live events).
//
// Counters (per repetition; the aggregates give median, spread and extremes):
//   events_MB_per_s     the event records' bytes over their parse time; goal >= 500.
//   file_MB_per_s       the whole file over its read-and-parse time.
//   load_per_parse      the load's time over the read-and-parse time; goal <= 2.
//   setup_us_per_event  (load - read and parse) per event.
//   parse_allocs_per_event, load_allocs_per_event  allocations per event of the parse and of
//                       the load.
//   parse_faults, read_faults, load_faults  minor page faults of each measure (memory the
//                       kernel hands over page by page, slow on a virtual machine).
// The machine's load (/proc/loadavg) is printed before and after the run: these are CPU times,
// but a busy machine still slows memory-bound work.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "bench/BenchAllocationCount.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/DataFileBuffer.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/MapData.h"
#include "runtime/world/Game_MapState.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

struct MapCase {
    std::int32_t width;
    std::int32_t height;
    int events;
};

constexpr MapCase kCases[] = {
    {100, 100, 200}, {100, 100, 2000}, {100, 100, 10000}, {1000, 1000, 200}};
constexpr int kCaseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);

std::string MapName(int c) {
    return "Map" + std::to_string(c) + ".mps";
}

// The maps on disk and the game settings that let the live map load them: map id c + 1 names
// case c's file; the sample maps use tilesets 0 to 3.
class GeneratedMaps {
  public:
    GeneratedMaps() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("velk_bench_mapload_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        Game_DatabaseType settings;
        settings.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                               kNumberFieldBase + 2, kNumberFieldBase + 3};
        settings.entries.resize(kCaseCount + 1);
        for (int c = 0; c < kCaseCount; ++c) {
            const MapCase& mc = kCases[c];
            Game_MapData map = gamedata::MakeSampleMap(mc.width, mc.height, mc.events, 4242 + c);
            const auto bytes = gamedata::WriteMapFile(map, {});
            map.events.clear();
            map.header.eventCount = 0;
            // The same map without events ends with its closing byte where the records begin.
            const std::size_t eventsAt = gamedata::WriteMapFile(map, {}).size() - 1;
            gamedata::SaveBytes((folder_ / MapName(c)).string(), bytes);
            fileBytes_[c] = bytes;
            eventsAt_[c] = eventsAt;
            eventBytes_[c] = bytes.size() - 1 - eventsAt;
            Game_DatabaseEntry& entry = settings.entries[static_cast<std::size_t>(c + 1)];
            entry.strings = {MapName(c)};
            entry.numbers = {-2, -2, 0, -2};
        }
        TheBasicData.SetDefaults();
        TheCommonEvents = Game_CommonEventList();
        TheSystemDatabase.SetTypeCount(1);
        TheSystemDatabase.types[0] = settings;
        DataPath = Folder();
        TheMapState.tileSetList.tileSets.clear();
        for (std::uint32_t t = 0; t < 4; ++t)
            TheMapState.tileSetList.tileSets.push_back(gamedata::MakeSampleTileSet(2000, t));
    }
    ~GeneratedMaps() { std::filesystem::remove_all(folder_); }

    std::string Folder() const { return folder_.string() + "/"; }
    const std::vector<std::uint8_t>& FileBytes(int c) const { return fileBytes_[c]; }
    // Where the event records begin in the file, and how many bytes they take.
    std::size_t EventsAt(int c) const { return eventsAt_[c]; }
    std::size_t EventBytes(int c) const { return eventBytes_[c]; }

  private:
    std::filesystem::path folder_;
    std::vector<std::uint8_t> fileBytes_[kCaseCount];
    std::size_t eventsAt_[kCaseCount] = {};
    std::size_t eventBytes_[kCaseCount] = {};
};

GeneratedMaps& Maps() {
    static GeneratedMaps maps;
    return maps;
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The thread's minor page faults so far: memory the kernel hands over page by page.
long PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

void BM_MapLoad(benchmark::State& state) {
    const int c = static_cast<int>(state.range(0));
    GeneratedMaps& maps = Maps();
    const std::string folder = maps.Folder();
    const int events = kCases[c].events;
    Game_MapData parsed, read;
    parsed.header.eventCount = events;
    double parseTime = 0, readTime = 0, loadTime = 0;
    long long parseAllocations = 0, loadAllocations = 0;
    long parseFaults = 0, readFaults = 0, loadFaults = 0;
    for (auto _ : state) {
        TheDataFileBuffer.Load(maps.FileBytes(c));
        TheDataFileBuffer.position = static_cast<std::int32_t>(maps.EventsAt(c));
        const long f0 = PageFaults();
        const long long a0 = Allocations.load(std::memory_order_relaxed);
        const double t0 = ThreadSeconds();
        const bool eventsParsed = ReadMapEvents(parsed);
        const double t1 = ThreadSeconds();
        const long long a1 = Allocations.load(std::memory_order_relaxed);
        const long f1 = PageFaults();
        TheDataFileBuffer.Release();
        const long f2 = PageFaults();
        const double t2 = ThreadSeconds();
        const bool mapRead = ReadMapFile(read, MapName(c), folder);
        const double t3 = ThreadSeconds();
        const long long a2 = Allocations.load(std::memory_order_relaxed);
        const long f3 = PageFaults();
        const bool loaded = TheMapState.LoadMap(c + 1);
        const double t4 = ThreadSeconds();
        const long long a3 = Allocations.load(std::memory_order_relaxed);
        const long f4 = PageFaults();
        if (!eventsParsed || !mapRead || !loaded) {
            state.SkipWithError("a generated map did not load");
            return;
        }
        benchmark::DoNotOptimize(parsed.events.data());
        benchmark::DoNotOptimize(read.events.data());
        benchmark::DoNotOptimize(TheMapState.events.data());
        parseTime += t1 - t0;
        readTime += t3 - t2;
        loadTime += t4 - t3;
        parseAllocations += a1 - a0;
        loadAllocations += a3 - a2;
        parseFaults += f1 - f0;
        readFaults += f3 - f2;
        loadFaults += f4 - f3;
        state.SetIterationTime(t4 - t3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["events_MB_per_s"] =
        static_cast<double>(maps.EventBytes(c)) * n / 1e6 / parseTime;
    state.counters["file_MB_per_s"] =
        static_cast<double>(maps.FileBytes(c).size()) * n / 1e6 / readTime;
    state.counters["load_per_parse"] = loadTime / readTime;
    state.counters["setup_us_per_event"] = (loadTime - readTime) / n / events * 1e6;
    state.counters["read_ms"] = readTime / n * 1e3;
    state.counters["load_ms"] = loadTime / n * 1e3;
    state.counters["parse_allocs_per_event"] = static_cast<double>(parseAllocations) / n / events;
    state.counters["load_allocs_per_event"] = static_cast<double>(loadAllocations) / n / events;
    state.counters["parse_faults"] = static_cast<double>(parseFaults) / n;
    state.counters["read_faults"] = static_cast<double>(readFaults) / n;
    state.counters["load_faults"] = static_cast<double>(loadFaults) / n;
    state.SetLabel(std::to_string(kCases[c].width) + "x" + std::to_string(kCases[c].height) + ", " +
                   std::to_string(events) + " events, " +
                   std::to_string(maps.EventBytes(c) / 1000) + " kB of event records");
}

double Least(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double Most(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

BENCHMARK(BM_MapLoad)
    ->DenseRange(0, kCaseCount - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ComputeStatistics("min", Least)
    ->ComputeStatistics("max", Most)
    ->ReportAggregatesOnly(true);

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line.empty() ? "unknown" : line;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("loadavg_before", LoadAverage());
    Maps();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("loadavg after: %s\n", LoadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
