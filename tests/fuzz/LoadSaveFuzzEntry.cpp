#include "fuzz/LoadSaveFuzzEntry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz/LiveFuzzGame.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

namespace {

constexpr std::int32_t kSlot = 1;
constexpr std::int32_t kWitness = 2000002;
constexpr std::int32_t kWitnessValue = 4321;
constexpr int kFrames = 30;

std::filesystem::path SlotFile() {
    return Game_SaveManager::SlotPath(kSlot, kDefaultSavePrefix);
}

Game_EventCommand Command(std::vector<std::int32_t> arguments) {
    Game_EventCommand c;
    c.arguments.assign(arguments.begin(), arguments.end());
    return c;
}

}  // namespace

int RunLoadSaveFuzzInput(const std::uint8_t* data, std::size_t size) {
    // The game's automatic event waits a frame at a time: one that ended at once would start again
    // until the step budget in every frame, and the frames after a load would run nothing else.
    fuzz_game::LiveGameScope game({Command({180, 1})});
    if (!game.ready()) return 0;
    {
        std::ofstream out(SlotFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) return 0;
    }
    TheVariables.SetValue(kWitness, kWitnessValue);
    const std::int32_t mapBefore = TheMapState.mapId;
    if (!TheSaveManager.Load(kSlot, true, false, kDefaultSavePrefix)) {
        // A damaged save is refused whole: the game goes on as it was.
        if (TheVariables.GetValue(kWitness) != kWitnessValue || TheMapState.mapId != mapBefore)
            std::abort();
    }
    game.Frames(kFrames);
    return 0;
}

std::vector<std::vector<std::uint8_t>> MakeLoadSaveFuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    fuzz_game::LiveGameScope game({Command({121, 2000003, 77, 0, 0x0}), Command({180, 2})});
    if (!game.ready()) return seeds;
    game.Frames(3);
    MapPlayer->TransferTo(5, 4);
    auto figure = std::make_unique<Game_Picture>();
    figure->id = 3;
    figure->fileName = "<CIRCLE>FRAME";
    figure->isFigure = 1;
    figure->figureKind = 2;
    figure->x = 10.5;
    figure->y = 20.0;
    figure->opacity = 200;
    ThePictureList.pictures.push_back(std::move(figure));
    ThePictureList.RebuildIndex();
    if (!TheSaveManager.Save(kSlot, 0, kDefaultSavePrefix)) return seeds;
    std::ifstream in(SlotFile(), std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    Game_SaveData snapshot;
    SaveFileInfo info;
    if (!DecodeSaveFile(bytes, snapshot, info)) return seeds;
    seeds.push_back(EncodeSaveFile(snapshot, {0, 0, 0}));
    seeds.push_back(EncodeSaveFile(snapshot, {17, 99, 201}));
    // An entry a script inserted moves the names after it, so this save carries the type's names
    // behind the database part's first text, and the entry removed after it the list of names
    // that no longer name an entry.
    if (!InsertDatabaseEntries(0, 1, 1)) return seeds;
    // As the remove command does: the names index marks the removed entry's name.
    BuildDatabaseNameIndex();
    if (!RemoveDatabaseEntries(0, 0, 1)) return seeds;
    ShiftDatabaseNameIndex(kNameIndexVariable, 0, 0, -1);
    if (!TheSaveManager.Save(kSlot, 0, kDefaultSavePrefix)) return seeds;
    std::ifstream in2(SlotFile(), std::ios::binary);
    Game_SaveData named;
    if (!DecodeSaveFile({std::istreambuf_iterator<char>(in2), std::istreambuf_iterator<char>()},
                        named, info))
        return seeds;
    // A plain body, so the fuzzer meets the names' mark and counts in the clear.
    seeds.push_back(EncodeSaveFile(named, {0, 0, 0}));
    return seeds;
}
