// Unscrambling a data file and loading a big map. The one-pass unscrambling (with AVX2, and the
// routine of processors without it) is measured against the three generator passes one after
// another (the same eight-lane generator per pass that the player used before), on the bytes of a
// 1000 x 1000 map, in one run; and the whole load of that map is measured scrambled against
// plain, which shows what the unscrambling still costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "runtime/data/DataFileBuffer.h"
#include "runtime/data/MapData.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

// The earlier routine: one pass per seed, each generator split into eight lanes.
void XorPass(std::uint8_t* bytes, std::size_t start, std::size_t end, std::size_t stride,
             std::uint32_t seed) {
    constexpr int kLanes = 8;
    std::uint32_t multiplier = 1, increment = 0;
    for (int i = 0; i < kLanes; ++i) {
        increment = increment * 214013u + 2531011u;
        multiplier *= 214013u;
    }
    std::uint32_t lane[kLanes];
    std::uint32_t state = seed;
    for (int j = 0; j < kLanes; ++j) lane[j] = state = state * 214013u + 2531011u;
    std::size_t i = start;
    const std::size_t block = stride * kLanes;
    for (; end - i >= block; i += block) {
        for (int j = 0; j < kLanes; ++j) {
            bytes[i + j * stride] ^= static_cast<std::uint8_t>(((lane[j] >> 16) & 0x7FFFu) >> 12);
            lane[j] = lane[j] * multiplier + increment;
        }
    }
    for (int j = 0; i < end; ++j, i += stride) {
        bytes[i] ^= static_cast<std::uint8_t>(((lane[j] >> 16) & 0x7FFFu) >> 12);
    }
}

constexpr std::int32_t kSide = 1000;
const std::uint8_t kSeeds[3] = {31, 77, 201};

std::vector<std::uint8_t>& MapBytes() {
    static std::vector<std::uint8_t> bytes = [] {
        gamedata::MapFileOptions options;
        options.scrambled = true;
        options.seeds = {kSeeds[0], kSeeds[1], kSeeds[2]};
        return gamedata::WriteMapFile(gamedata::MakeSampleMap(kSide, kSide, 200, 7), options);
    }();
    return bytes;
}

void BM_UnscrambleThreePasses(benchmark::State& state) {
    std::vector<std::uint8_t> bytes = MapBytes();
    for (auto _ : state) {
        XorPass(bytes.data(), kMapHeaderSize, bytes.size(), 1, kSeeds[0]);
        XorPass(bytes.data(), kMapHeaderSize, bytes.size(), 2, kSeeds[1]);
        XorPass(bytes.data(), kMapHeaderSize, bytes.size(), 5, kSeeds[2]);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_UnscrambleThreePasses)->Unit(benchmark::kMillisecond);

void BM_UnscrambleOnePass(benchmark::State& state) {
    std::vector<std::uint8_t> bytes = MapBytes();
    std::uint8_t check = 0;
    for (auto _ : state) {
        UnscrambleDataFile(bytes.data(), kMapHeaderSize, bytes.size(), 3, kSeeds, kNoCheck, check,
                           {});
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_UnscrambleOnePass)->Unit(benchmark::kMillisecond);

// The one pass of processors without AVX2 (four lanes of SSE2 and a mask buffer).
void BM_UnscrambleOnePassWithoutAvx2(benchmark::State& state) {
    ForceScrambleRoutine(kScrambleRoutineWithoutAvx2);
    BM_UnscrambleOnePass(state);
    ForceScrambleRoutine(kScrambleRoutineBest);
}
BENCHMARK(BM_UnscrambleOnePassWithoutAvx2)->Unit(benchmark::kMillisecond);

class BigMapFolder {
  public:
    BigMapFolder() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("velk_bench_unscramble_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        gamedata::SaveBytes((folder_ / "Scrambled.mps").string(), MapBytes());
        gamedata::SaveBytes(
            (folder_ / "Plain.mps").string(),
            gamedata::WriteMapFile(gamedata::MakeSampleMap(kSide, kSide, 200, 7), {}));
    }
    ~BigMapFolder() { std::filesystem::remove_all(folder_); }
    std::string Folder() const { return folder_.string() + "/"; }

  private:
    std::filesystem::path folder_;
};

void LoadBigMap(benchmark::State& state, const char* name) {
    static BigMapFolder folder;
    Game_MapData map;
    for (auto _ : state) {
        if (!ReadMapFile(map, name, folder.Folder())) {
            state.SkipWithError("the big map did not load");
            return;
        }
        benchmark::DoNotOptimize(map.events.data());
    }
}
void BM_LoadBigMapPlain(benchmark::State& state) {
    LoadBigMap(state, "Plain.mps");
}
void BM_LoadBigMapScrambled(benchmark::State& state) {
    LoadBigMap(state, "Scrambled.mps");
}
void BM_LoadBigMapScrambledWithoutAvx2(benchmark::State& state) {
    ForceScrambleRoutine(kScrambleRoutineWithoutAvx2);
    LoadBigMap(state, "Scrambled.mps");
    ForceScrambleRoutine(kScrambleRoutineBest);
}
BENCHMARK(BM_LoadBigMapPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBigMapScrambled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBigMapScrambledWithoutAvx2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
