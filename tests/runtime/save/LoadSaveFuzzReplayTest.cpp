// The fuzz entry of saves loaded into a running game, over its seeds and past failures, and a
// check that its seeds are saves the game really loads.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/FuzzReplay.h"
#include "fuzz/LiveFuzzGame.h"
#include "fuzz/LoadSaveFuzzEntry.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

namespace {

const std::filesystem::path kFolder = VELK_LOADSAVE_FUZZ_DIR;

TEST(LoadSaveFuzzCorpusTest, SeedsAndPastFailuresReplay) {
    // VELK_WRITE_LOADSAVE_SEEDS=1 writes the corpus again from the seeds' maker.
    const auto seeds = MakeLoadSaveFuzzSeeds();
    ASSERT_EQ(seeds.size(), 3u);
    // The last seed carries both lists of data names: the moved and the removed.
    for (const std::string mark : {"VDBN", "VDBR"})
        EXPECT_NE(std::search(seeds[2].begin(), seeds[2].end(), mark.begin(), mark.end()),
                  seeds[2].end())
            << mark;
    if (std::getenv("VELK_WRITE_LOADSAVE_SEEDS")) {
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream out(kFolder / "corpus" / ("save-" + std::to_string(i)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[i].data()),
                      static_cast<std::streamsize>(seeds[i].size()));
        }
    }
    ReplayFuzzCorpus(kFolder, &RunLoadSaveFuzzInput, 2);
}

TEST(LoadSaveFuzzCorpusTest, SeedsLoadIntoTheRunningGame) {
    for (const auto& seed : MakeLoadSaveFuzzSeeds()) {
        fuzz_game::LiveGameScope game;
        ASSERT_TRUE(game.ready());
        {
            std::ofstream out(Game_SaveManager::SlotPath(1, kDefaultSavePrefix), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()),
                      static_cast<std::streamsize>(seed.size()));
        }
        // Where the seeds' player stands, then back to the start.
        MapPlayer->TransferTo(5, 4);
        const std::int32_t savedX = MapPlayer->x, savedY = MapPlayer->y;
        MapPlayer->TransferTo(2, 2);
        ASSERT_NE(MapPlayer->x, savedX);
        ASSERT_EQ(TheVariables.GetValue(2000003), 0);
        ASSERT_TRUE(TheSaveManager.Load(1, true, false, kDefaultSavePrefix));
        game.Frames(2);
        EXPECT_EQ(TheVariables.GetValue(2000003), 77);
        EXPECT_EQ(TheMapState.mapId, 1);
        EXPECT_EQ(MapPlayer->x, savedX);
        EXPECT_EQ(MapPlayer->y, savedY);
    }
}

}  // namespace
