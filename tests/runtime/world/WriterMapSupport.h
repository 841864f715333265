// A live map loaded from a map file that the game-data writer made, with map events built from
// their records, a live player, 20 normal variables and the variable command, so that events can
// select pages, start and run their commands through the main interpreter frame by frame.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/ReportCapture.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/input/Game_Input.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/VariableCommands.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"
#include "runtime/world/WorldTestSupport.h"
#include "tools/gamedata/GameDataWriter.h"

namespace world_test {

// Builds event records, saves them with a map into a temporary folder and loads that file into the
// global map state, so tests run on data that went through the writer and the loader. A test makes
// commands, pages and events, adds them to a GroundMap, passes it to Load and then advances with
// Frame. The fixture replaces global databases, variables, input and interpreter state before each
// test and puts them back or clears them afterwards, so Load must come before anything that uses
// the player or an event.
inline constexpr std::int32_t kCounterChip = 2;
inline constexpr std::int32_t kWallChip = 1;

// Turns a short number into the full variable number, so 1 becomes 2000001. The fixture creates 20
// entries, so n runs from 0 to 19.
inline std::int32_t NormalVariable(std::int32_t n) {
    return 2000000 + n;
}

inline Game_EventCommand MakeCommand(std::vector<std::int32_t> arguments) {
    Game_EventCommand c;
    c.arguments = std::move(arguments);
    return c;
}

// Normal variable n += v.
inline Game_EventCommand AddToVariable(std::int32_t n, std::int32_t v) {
    // The shift binds tighter than the bitwise or, so the last argument is 12 + 256 = 268. Code
    // 121 is the command whose handler SetUp installs.
    return MakeCommand({121, NormalVariable(n), v, 0, 0xC | 1 << 8});
}

// A page that always holds, with the trigger, look and commands given.
inline Game_EventPage MakePage(std::int32_t trigger, const std::string& graphic,
                               std::vector<Game_EventCommand> commands = {}) {
    Game_EventPage page;
    page.graphicFile = graphic;
    page.condition.trigger = static_cast<std::uint8_t>(trigger);
    // The end marker is added here, so callers pass only their own commands. It is counted too:
    // one command gives a commandCount of 2, and none gives 1.
    commands.push_back(MakeCommand({kEndOfListCode}));
    page.commands = std::move(commands);
    page.commandCount = static_cast<std::int32_t>(page.commands.size());
    return page;
}

// Takes whole tiles, while Load places the player in half tiles: an event made at tile 6 stands at
// x 12 once loaded. pageCount is taken from the list so that the two agree in the written file.
inline Game_EventData MakeEventData(std::int32_t id, std::int32_t tx, std::int32_t ty,
                                    std::vector<Game_EventPage> pages) {
    Game_EventData e;
    e.id = id;
    e.name = "Ev" + std::to_string(id);
    e.x = tx;
    e.y = ty;
    e.pages = std::move(pages);
    e.pageCount = static_cast<std::int32_t>(e.pages.size());
    return e;
}

class WriterMapTest : public WorldTest {
  protected:
    void SetUp() override {
        // Runs first because it resets TheSystemState, whose main interpreter is set up further
        // down.
        WorldTest::SetUp();
        // The database and data path are copied before they are overwritten, so that TearDown can
        // restore them.
        savedDatabase_ = TheSystemDatabase;
        savedDataPath_ = DataPath;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite name, test name and process id together keep tests running in parallel from
        // sharing one m.mps.
        dir_ = std::filesystem::temp_directory_path() /
               ("velk_world_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        DataPath = dir_.string() + "/";
        TheSystemDatabase = Game_Database();
        TheSystemDatabase.kind = kSystemDatabase;
        TheSystemDatabase.SetTypeCount(24);
        Game_DatabaseType settings;
        settings.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                               kNumberFieldBase + 2, kNumberFieldBase + 3};
        Game_DatabaseEntry entry;
        // The same file name that Load writes into the temporary folder.
        entry.strings = {"m.mps"};
        entry.numbers = {-2, -2, 0, -1};
        // Load asks for map 1, so the list needs an entry at index 1 as well as at 0.
        settings.entries = {entry, entry};
        TheSystemDatabase.types[0] = settings;
        Game_DatabaseType normal;
        normal.fieldKinds = {kNumberFieldBase};
        normal.entries.assign(20, Game_DatabaseEntry{{0}, {}});
        TheSystemDatabase.types[14] = normal;
        TheCommonEvents = Game_CommonEventList();
        TheVariables = Game_Variables();
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheGameSystem.gameState = GameState::Run;
        TheInput = Game_Input();
        // The old handler has to be read before InstallVariableCommands replaces it.
        savedHandler_ = GetCommandHandler(121);
        InstallVariableCommands();
        InstallMapLinks();
        TheSystemState.mainInterpreter->Setup(true);
        SaveJustLoaded = 0;
        CommandStepCounter = 0;
        RunningInterpreter = nullptr;
    }
    void TearDown() override {
        SetCommandHandler(121, savedHandler_);
        ResetInterpreterLinks();
        ResetVariableStoreLinks();
        TheSystemState = Game_SystemState{};
        TheSystemDatabase = savedDatabase_;
        DataPath = savedDataPath_;
        TheCommonEvents = Game_CommonEventList();
        TheVariables = Game_Variables(Game_Variables::QuietConstruction{});
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheInput = Game_Input();
        RunningInterpreter = nullptr;
        std::error_code ignored;
        // The error_code form does not throw, so a folder that cannot be removed does not break
        // off the cleanup.
        std::filesystem::remove_all(dir_, ignored);
        // The base class goes last, undoing the setup in reverse order.
        WorldTest::TearDown();
    }

    // A 20 x 15 map of open ground (chip 0); chip 1 is a wall, chip 2 a blocking counter.
    static Game_MapData GroundMap(std::int32_t w = 20, std::int32_t h = 15) {
        Game_MapData map;
        map.header.name = "Test";
        map.header.tileSetNumber = 0;
        map.header.width = w;
        map.header.height = h;
        // Width and height are set before this call, and only then is the bottom layer filled with
        // ground.
        map.ResetLayers();
        for (std::int32_t& v : map.layers[0]) v = kGround;
        return map;
    }

    // Writes the map with the game-data writer, loads it as map 1 and puts the player at half
    // tile (px, py).
    void Load(Game_MapData map, std::int32_t px = 10, std::int32_t py = 10) {
        // The count follows the event list, so a test only has to push its events. The map is a
        // copy, and the caller's own stays unchanged.
        map.header.eventCount = static_cast<std::int32_t>(map.events.size());
        // A failed ASSERT_TRUE here returns from Load alone; the calling test goes on.
        ASSERT_TRUE(
            gamedata::SaveBytes((dir_ / "m.mps").string(), gamedata::WriteMapFile(map, {})));
        Game_TileSet tiles;
        tiles.chipFlags.assign(64, 0);
        tiles.chipTags.assign(64, 0);
        // Flags of base chips start at index 32, so the wall is entry 33 and the counter entry 34.
        tiles.chipFlags[32 + kWallChip] = 0xF;
        tiles.chipFlags[32 + kCounterChip] = 0xF | TileFlag::Counter;
        // The single tile set sits at index 0, the tileSetNumber GroundMap writes, and is in place
        // before the map is loaded.
        TheMapState.tileSetList.tileSets = {tiles};
        Game_Player& player = RebuildPlayer();
        ASSERT_TRUE(TheMapState.LoadMap(1));
        // Half tiles: the default 10, 10 is tile 5, 5.
        player.TransferTo(px, py);
        player.GatherFollowers();
    }

    // Needs a Load first, because the base SetUp leaves MapPlayer null.
    Game_Player& Player() { return *MapPlayer; }
    // The id must belong to an event of the loaded map, since the result is dereferenced
    // unchecked.
    Game_Event& Event(std::int32_t id) { return *TheMapState.FindEvent(id); }
    std::int32_t Variable(std::int32_t n) { return TheVariables.GetValue(NormalVariable(n)); }

    // One frame in the scene's order: the map, the player's update phase, the main interpreter,
    // the player's input phase.
    void Frame() {
        TheMapState.Update();
        Player().UpdateInput(false, true);
        TheSystemState.mainInterpreter->Update();
        Player().UpdateInput(true, false);
        // Clearing the button here makes one PressDecide last for a single frame.
        TheInput.gameButtonPressed[Decide] = 0;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    // Holds a direction (0 none) for the next frames.
    static void Hold(int dir) {
        // Both direction values are set alike and Frame does not clear them, so the direction
        // stays held until Hold(0).
        TheInput.dir8 = dir;
        TheInput.dir4 = dir;
    }
    static void PressDecide() { TheInput.gameButtonPressed[Decide] = 1; }

    shell_test::ReportCapture capture_;

  private:
    std::filesystem::path dir_;
    Game_Database savedDatabase_;
    std::string savedDataPath_;
    CommandHandler savedHandler_ = nullptr;
};

}  // namespace world_test
