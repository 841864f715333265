/*
 * Checks that maps written to files by the tests come back whole through LoadMap, ReloadLayers and
 * ReadSave, with their events, settings, tileset and panorama. A typical test writes a.mps into
 * the test folder, points entry 1 of system database type 0 at it, loads map 1 and reads the
 * result from TheMapState. The code under test works on globals, so the fixture saves, replaces
 * and restores the database, the data path and the map state, while tests that change other
 * globals put those back themselves. Database, tileset list and file must be in place before the
 * load. Save tests pass the live state through TheSaveStream and clear it before reading, so
 * nothing left in memory can pass for loaded data.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MapDrawRecorder.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/DataTestSupport.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/data/SaveStream.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Panorama.h"
#include "runtime/world/Game_Player.h"
#include "runtime/world/WorldTestSupport.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

// Map settings of system database type 0: the file name, BGM, BGS, looping and panorama.
Game_DatabaseType MapSettings(const std::string& file, std::int32_t looping) {
    Game_DatabaseType type;
    // One string field and four number fields, in the order in which the entry below fills them.
    type.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                       kNumberFieldBase + 2, kNumberFieldBase + 3};
    Game_DatabaseEntry entry;
    entry.strings = {file};
    // The third number sets looping: 3 loops both axes, as the first test checks. The last is the
    // panorama number, 4 here.
    entry.numbers = {-2, -2, looping, 4};
    // A map's number is its entry's index, so map 1 reads the second entry; entry 0 only fills the
    // place before it.
    type.entries = {entry, entry};
    return type;
}

// A 100 x 100 map (sample events lie anywhere on it) with tileset 0.
Game_MapData SampleMap(int events) {
    Game_MapData map = gamedata::MakeSampleMap(100, 100, events, 2);
    // LoadFirstOfTwoMaps supplies a list of one tileset, so 0 is the only number it can answer.
    map.header.tileSetNumber = 0;
    return map;
}

// Gives each test a fresh map state and a system database whose type 0 it can fill, with the data
// path on the test's own folder. The globals replaced here are put back afterwards.
class MapLoadTest : public DataFileTest {
  protected:
    void SetUp() override {
        DataFileTest::SetUp();
        savedDatabase_ = TheSystemDatabase;
        savedDataPath_ = DataPath;
        // The map settings hold bare names such as a.mps, so the data path must lead to the folder
        // the tests write in, closing slash included.
        DataPath = dir.string() + "/";
        // Tests assign types[0] directly, so it must exist before they run.
        TheSystemDatabase.SetTypeCount(1);
        TheMapState = Game_MapState{};
    }
    // Undoes SetUp and also clears what a test may have set on its way: a panorama reload request
    // and the links that InstallMapLinks makes. The base's part runs last, mirroring SetUp.
    void TearDown() override {
        TheSystemDatabase = savedDatabase_;
        DataPath = savedDataPath_;
        TheMapState = Game_MapState{};
        PanoramaReloadRequest = 0;
        ResetInterpreterLinks();
        ResetVariableStoreLinks();
        DataFileTest::TearDown();
    }

    // Writes `first` as map 1 and `second` as map 2 of a sample tileset and loads map 1.
    void LoadFirstOfTwoMaps(const Game_MapData& first, const Game_MapData& second) {
        // An ASSERT that fails in here leaves only this helper, not the test that called it;
        // callers therefore check HasFatalFailure before they use the map.
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.mps"), gamedata::WriteMapFile(first, {})));
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("b.mps"), gamedata::WriteMapFile(second, {})));
        Game_DatabaseType settings = MapSettings("a.mps", 0);
        // The copy becomes entry 2, which is map 2; only its file name then differs from map 1's
        // settings.
        settings.entries.push_back(settings.entries[1]);
        settings.entries[2].strings = {"b.mps"};
        TheSystemDatabase.types[0] = settings;
        TheMapState.tileSetList.tileSets = {gamedata::MakeSampleTileSet(10, 3)};
        ASSERT_TRUE(TheMapState.LoadMap(1));
    }

  private:
    Game_Database savedDatabase_;
    std::string savedDataPath_;
};

TEST_F(MapLoadTest, AMapLoadsItsEventsSettingsAndTileset) {
    // Event 1 is given a single page without conditions, so the page chosen at load does not
    // depend on the sample data.
    Game_MapData map = gamedata::MakeSampleMap(100, 100, 3, 7);
    map.header.tileSetNumber = 1;
    map.events[1].name = "Door";
    map.events[1].pages.resize(1);
    // The stored count is kept in step with the page list just shortened.
    map.events[1].pageCount = 1;
    map.events[1].pages[0].condition = Game_PageCondition{};  // always holds
    map.events[1].pages[0].movement.options &= 0x3F;          // on whole tiles
    map.events[1].pages[0].graphicFile = "DoorT.png";
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.mps"), gamedata::WriteMapFile(map, {})));
    TheSystemDatabase.types[0] = MapSettings("a.mps", 3);
    // Index 0 stays an empty tileset, so a load that picked the wrong index would fail the
    // comparisons below.
    TheMapState.tileSetList.tileSets.resize(2);
    TheMapState.tileSetList.tileSets[1] = gamedata::MakeSampleTileSet(10, 3);
    // A leftover scroll position, which the load must take back to 0.
    TheMapState.displayX = 99;
    ASSERT_TRUE(TheMapState.LoadMap(1));
    EXPECT_EQ(TheMapState.mapId, 1);
    EXPECT_EQ(TheMapState.GetWidth(), 100);
    EXPECT_EQ(TheMapState.displayX, 0);
    EXPECT_EQ(TheMapState.tileFlags, TheMapState.tileSetList.tileSets[1].chipFlags);
    EXPECT_EQ(TheMapState.loadedTileFlags, TheMapState.tileFlags);
    EXPECT_EQ(TheMapState.imageNames[0], TheMapState.tileSetList.tileSets[1].imageFiles[0]);
    EXPECT_TRUE(TheMapState.loopX);
    EXPECT_TRUE(TheMapState.loopY);
    EXPECT_EQ(TheSystemState.panoramaNumber, 4);
    ASSERT_EQ(TheMapState.events.size(), 3u);
    EXPECT_EQ(TheMapState.events[1].id, map.events[1].id);
    EXPECT_EQ(TheMapState.events[1].x, 2 * map.events[1].x);  // tiles to half tiles
    EXPECT_EQ(TheMapState.events[1].layout, 1);
    // The index leads from an event's name to its id, not to its place in the list.
    EXPECT_EQ(TheMapState.eventNameIndex.at("Door"), map.events[1].id);
}

// The records of a map that was left stay whole for whatever still holds them: a snapshot of the
// live map taken before the change (as a save takes it), the command list an event runs and a
// route handed on to a character.
TEST_F(MapLoadTest, WhatHoldsTheEventsOfAMapLeftKeepsTheirRecordsWhole) {
    const Game_MapData first = SampleMap(20);
    const Game_MapData second = SampleMap(30);
    LoadFirstOfTwoMaps(first, second);
    // A fatal failure in the helper does not stop this test by itself, and the indexes below need
    // the loaded events.
    if (HasFatalFailure()) return;
    ASSERT_EQ(TheMapState.events.size(), 20u);
    // Held by pointer so that it can be destroyed in the middle of the test, before the running
    // list is compared.
    auto snapshot = std::make_unique<Game_MapState>(TheMapState);
    const std::shared_ptr<const Game_CommandList> running = TheMapState.events[4].commands;
    // Negative when no page of the event applies; the running list is then expected to be empty.
    const std::int32_t runningPage = TheMapState.events[4].pageIndex;
    Game_MoveRoute handedOn = TheMapState.events[5].Data().pages[0].movement;
    ASSERT_TRUE(TheMapState.LoadMap(2));
    ASSERT_EQ(TheMapState.events.size(), 30u);
    // Memory freed since is taken again and overwritten.
    std::vector<std::string> filler(5000, std::string(100, 'y'));
    ASSERT_EQ(snapshot->events.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(snapshot->events[i].Data(), first.events[i]);
    // With the snapshot gone as well, the shared pointer alone must keep the command list alive.
    snapshot.reset();
    EXPECT_EQ(*running, runningPage >= 0
                            ? first.events[4].pages[static_cast<std::size_t>(runningPage)].commands
                            : Game_CommandList{});
    EXPECT_EQ(handedOn, first.events[5].pages[0].movement);
    // The route handed on must also be able to grow by itself after its map is gone; the expected
    // size is the original's plus one.
    handedOn.commands.push_back(Game_MoveCommand{});
    EXPECT_EQ(handedOn.commands.size(), first.events[5].pages[0].movement.commands.size() + 1);
}

// The records of a map hold no count on the arena they lie in: leaving the map frees it at once,
// unless a route the route command handed on from them still shares it.
TEST_F(MapLoadTest, AMapLeftFreesItsRecordsArenaUnlessARouteHandedOnSharesIt) {
    const Game_MapData first = SampleMap(20);
    const Game_MapData second = SampleMap(30);
    LoadFirstOfTwoMaps(first, second);
    if (HasFatalFailure()) return;
    // A weak pointer watches the arena without keeping it alive, so expired() tells whether
    // anything else still does.
    std::weak_ptr<const RecordArena> firstArena = TheMapState.eventRecords->storage;
    ASSERT_FALSE(firstArena.expired());
    // The route of the first route command with steps, handed on as the route command hands it
    // to the character it moves.
    std::unique_ptr<Game_MoveRoute> handedOn;
    // Will point into the test's own copy of the map, which stays valid when the loaded records
    // are freed.
    const Game_MoveRoute* expected = nullptr;
    // All three loops stop as soon as a route is found. Loaded records and source data share the
    // same indexes, so e, p and c name the same command in both.
    for (std::size_t e = 0; e < first.events.size() && !handedOn; ++e) {
        for (std::size_t p = 0; p < first.events[e].pages.size() && !handedOn; ++p) {
            const Game_CommandList& commands = TheMapState.EventRecords()[e].pages[p].commands;
            for (std::size_t c = 0; c < commands.size() && !handedOn; ++c) {
                // Commands without a route are passed over, and so are routes without steps, which
                // would leave nothing to compare later.
                if (!commands[c].moveRoute || commands[c].moveRoute->commands.empty()) continue;
                handedOn = std::make_unique<Game_MoveRoute>(*commands[c].moveRoute);
                expected = &*first.events[e].pages[p].commands[c].moveRoute;
            }
        }
    }
    // Sample data without any such route would make the checks below meaningless and the
    // dereference invalid.
    ASSERT_TRUE(handedOn);

    ASSERT_TRUE(TheMapState.LoadMap(2));
    // The copied route alone holds the first map's arena now, since the map that owned the records
    // has been replaced.
    EXPECT_FALSE(firstArena.expired());
    // Memory freed since is taken again and overwritten.
    std::vector<std::string> filler(5000, std::string(100, 'y'));
    EXPECT_EQ(*handedOn, *expected);
    // Dropping the last holder must free the arena at once.
    handedOn.reset();
    EXPECT_TRUE(firstArena.expired());

    // Nothing is handed on from the second map, so the next load alone must free its arena.
    const std::weak_ptr<const RecordArena> secondArena = TheMapState.eventRecords->storage;
    ASSERT_TRUE(TheMapState.LoadMap(1));
    EXPECT_TRUE(secondArena.expired());
    ASSERT_EQ(TheMapState.events.size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(TheMapState.events[i].Data(), first.events[i]);
}

// Runners are made for the common events that are parallel at the first load. Later loads leave
// the set as it is, even when another event has turned parallel, until Reset lets the next load
// build it anew.
TEST_F(MapLoadTest, ParallelCommonEventsGetRunnersOnceUntilAReset) {
    const Game_CommonEventList saved = TheCommonEvents;
    TheCommonEvents.Resize(4);
    TheCommonEvents.events[1].startByte = 2;
    // 0x13 is 0x10 plus 3: the kind is read from the low bits, and 3 counts as parallel just as 2
    // does, while 1 does not.
    TheCommonEvents.events[2].startByte = 0x13;  // operator bits above a parallel kind
    TheCommonEvents.events[3].startByte = 1;
    ASSERT_TRUE(gamedata::SaveBytes(
        PathOf("a.mps"), gamedata::WriteMapFile(gamedata::MakeSampleMap(2, 2, 0, 1), {})));
    TheSystemDatabase.types[0] = MapSettings("a.mps", 0);
    ASSERT_TRUE(TheMapState.LoadMap(1));
    ASSERT_EQ(TheMapState.runners.size(), 2u);
    EXPECT_EQ(TheMapState.runners[0].commonEventNumber, 1);
    EXPECT_EQ(TheMapState.runners[1].commonEventNumber, 2);
    // Event 3 becomes parallel too late for this load, so the count stays at 2; after the Reset
    // below it is 3.
    TheCommonEvents.events[3].startByte = 2;
    ASSERT_TRUE(TheMapState.LoadMap(1));
    EXPECT_EQ(TheMapState.runners.size(), 2u);
    TheMapState.Reset();
    ASSERT_TRUE(TheMapState.LoadMap(1));
    EXPECT_EQ(TheMapState.runners.size(), 3u);
    // The runners made for the test's events go before the former event list returns.
    TheMapState = Game_MapState{};
    TheCommonEvents = saved;
}

// The tileset list is empty after SetUp, so number 12 has no entry. The load still succeeds, with
// one report that carries the number.
TEST_F(MapLoadTest, ATilesetTheListLacksIsReportedAndLeftEmpty) {
    Game_MapData map = gamedata::MakeSampleMap(4, 4, 0, 1);
    map.header.tileSetNumber = 12;
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.mps"), gamedata::WriteMapFile(map, {})));
    TheSystemDatabase.types[0] = MapSettings("a.mps", 0);
    shell_test::ReportCapture capture;
    ASSERT_TRUE(TheMapState.LoadMap(1));
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first, "エラー：マップのタイルセット番号が存在しません");
    EXPECT_EQ(capture.reports()[0].second, "12");
    EXPECT_TRUE(TheMapState.tileFlags.empty());
    // Tile questions on it answer "blocked" without reading past the empty lists.
    EXPECT_FALSE(TheMapState.CanPassTiles(0, 0, 2, 1));
    EXPECT_EQ(TheMapState.GetTileTag(0, 0), 0);
    EXPECT_FALSE(TheMapState.IsHalfHiddenAt(0, 0));
}

// No file is written under this name. The load returns false, shows one message box and sets the
// game state to Quit, which is put back so that it does not reach later tests.
TEST_F(MapLoadTest, AMissingMapFileQuitsAfterTheReadersMessage) {
    TheSystemDatabase.types[0] = MapSettings("none.mps", 0);
    const GameState before = TheGameSystem.gameState;
    EXPECT_FALSE(TheMapState.LoadMap(1));
    EXPECT_EQ(TheGameSystem.gameState, GameState::Quit);
    EXPECT_EQ(DataRecorder::messageBoxes.size(), 1u);
    TheGameSystem.gameState = before;
}

TEST_F(MapLoadTest, LayersReloadFromTheFileAfterASaveWithoutThem) {
    Game_MapData map = gamedata::MakeSampleMap(4, 3, 0, 5);
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.mps"), gamedata::WriteMapFile(map, {})));
    TheSystemDatabase.types[0] = MapSettings("a.mps", 0);
    ASSERT_TRUE(TheMapState.LoadMap(1));
    // Wiped first, so that matching layers can only have come from the file.
    for (auto& layer : TheMapState.mapData.layers) std::fill(layer.begin(), layer.end(), 0);
    ASSERT_TRUE(TheMapState.ReloadLayers(1));
    for (int l = 0; l < 3; ++l) EXPECT_EQ(TheMapState.mapData.layers[l], map.layers[l]);
}

// The save is taken with three events, then the map file is replaced by one with a single event.
// Reading the save warns once and keeps the three saved events.
TEST_F(MapLoadTest, ASaveWithMoreEventsThanTheMapWarnsAndKeepsThem) {
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.mps"), gamedata::WriteMapFile(SampleMap(3), {})));
    TheSystemDatabase.types[0] = MapSettings("a.mps", 0);
    ASSERT_TRUE(TheMapState.LoadMap(1));
    // Changed after the load, so finding it again at the end shows that the event came from the
    // save.
    TheMapState.events[2].direction = 8;
    const std::vector<std::uint8_t> bytes =
        world_test::WrittenSaveBytes([&] { TheMapState.WriteSave(); });
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.mps"), gamedata::WriteMapFile(SampleMap(1), {})));
    TheMapState = Game_MapState{};
    // Capturing starts here, so the single report expected below belongs to ReadSave.
    shell_test::ReportCapture capture;
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(TheMapState.ReadSave(true));
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(
        capture.reports()[0].second,
        "安全のため、この後、マップを再移動するなどして、マップの再読み込みを行ってください。");
    ASSERT_EQ(TheMapState.events.size(), 3u);
    EXPECT_EQ(TheMapState.events[2].direction, 8);
}

// A map is as large as its file holds: 2,049 x 2,048 tiles, more than four million cells, load,
// answer for their far corner, and come back from a save that holds their layers and from one
// that leaves them to the map file.
TEST_F(MapLoadTest, AMapOfMoreThanFourMillionCellsLoadsAndComesBackFromASave) {
    // 2,049 x 2,048 is 4,196,352 cells, just 2,048 more than 2 to the 22nd.
    Game_MapData big;
    big.header.width = 2049;
    big.header.height = 2048;
    // The layers take their size from the header, so width and height must be set first.
    big.ResetLayers();
    big.Tile(0, 0, 0) = 3;
    big.Tile(0, 2048, 2047) = 7;
    big.Tile(2, 2048, 2047) = 200000;
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.mps"), gamedata::WriteMapFile(big, {})));
    // Releases the test's own copy of the cells; from here on the file is what holds them.
    big = Game_MapData{};
    TheSystemDatabase.types[0] = MapSettings("a.mps", 0);
    TheMapState.tileSetList.tileSets = {gamedata::MakeSampleTileSet(10, 3)};
    shell_test::ReportCapture capture;
    ASSERT_TRUE(TheMapState.LoadMap(1));
    auto expectCorners = [](const char* when) {
        EXPECT_EQ(TheMapState.GetWidth(), 2049) << when;
        // A base chip's id is its stored number plus 32, so 3 gives 35 and the 7 below gives 39.
        // The stored 200000 gives id 1, and a cell never set gives 0.
        EXPECT_EQ(TheMapState.GetTileId(0, 0, 0), 3 + 32) << when;
        // Half tiles: the far corner's tile is at (4096, 4094).
        EXPECT_EQ(TheMapState.GetTileId(4097, 4095, 0), 7 + 32) << when;
        EXPECT_EQ(TheMapState.GetTileId(4097, 4095, 2), 1) << when;
        EXPECT_EQ(TheMapState.GetTileId(4097, 4095, 1), 0) << when;  // no tile
    };
    expectCorners("loaded");

    for (const std::uint8_t omitted : {0, 1}) {
        // Set before both writing passes, because leaving the layers out changes the length of the
        // save.
        TheSystemState.mapTilesOmitted = omitted;
        // The save is written twice: the position the first pass ends on is the size given to the
        // second, which fills the buffer.
        TheSaveStream.BeginWrite(true);
        TheMapState.WriteSave();
        TheSaveStream.BeginWrite(false, static_cast<std::size_t>(TheSaveStream.position));
        TheMapState.WriteSave();
        const std::vector<std::uint8_t> bytes(
            TheSaveStream.buffer.begin(), TheSaveStream.buffer.begin() + TheSaveStream.position);
        // The stream's buffer is released once copied, and the map state cleared, so the bytes are
        // all that is left to read from.
        TheSaveStream.buffer = {};
        TheMapState = Game_MapState{};
        TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
        ASSERT_TRUE(TheMapState.ReadSave(true)) << int(omitted);
        // Reading reports through this flag whether the save lacked its layers.
        EXPECT_EQ(MapLayersMissing, omitted);
        // The scene's load takes layers a save left out from the map file.
        if (MapLayersMissing) {
            // The map number has itself just come back from the save, and it selects the file to
            // read.
            ASSERT_TRUE(TheMapState.ReloadLayers(TheMapState.mapId));
        }
        // Cleared so that the next round's check sees only what its own read sets.
        MapLayersMissing = 0;
        expectCorners(omitted ? "loaded from a save without layers" : "loaded from a save");
    }
    TheSystemState.mapTilesOmitted = 0;
    EXPECT_TRUE(capture.reports().empty());
}

// Character properties are reached through variable numbers: 9100000 + 10 x event id + property,
// so event 2 starts at 9100020. Properties 0 and 1 are the tile position, 2 and 3 the same in half
// tiles, 7 and 8 the pixel offsets. The player starts at 9180000 and the first follower ten
// further on.
TEST_F(MapLoadTest, CharacterPropertiesReachTheMapsCharacters) {
    // Connects the variable store and the interpreter to the map; the fixture's TearDown takes the
    // links away again.
    InstallMapLinks();
    Game_Event event;
    event.id = 2;
    event.PlaceAt(3, 4, 0);
    TheMapState.mapData.header.width = 20;
    TheMapState.mapData.header.height = 15;
    TheMapState.mapId = 1;
    TheMapState.tileFlags.assign(64, 0);
    TheMapState.events = {event};
    Game_Player player;
    player.PlaceAt(1, 1, 0);
    MapPlayer = &player;
    EXPECT_EQ(TheVariables.GetValue(9100000 + 20 + 0), 3);
    // Tile y 4 read in half tiles: 2 x 4 = 8.
    EXPECT_EQ(TheVariables.GetValue(9100000 + 20 + 3), 8);
    // A tile position beyond what half tiles hold stays on its side.
    TheVariables.SetValue(9100000 + 20 + 0, 1500000000);
    // Twice 1,500,000,000 is 3,000,000,000, above the 32-bit limit of 2,147,483,647, so the
    // position stops at the limit instead of wrapping to the other side.
    EXPECT_EQ(TheMapState.events[0].x, INT32_MAX);
    TheVariables.SetValue(9100000 + 20 + 1, -1500000000);
    EXPECT_EQ(TheMapState.events[0].y, INT32_MIN);
    // Brings the event back onto the map on both axes, since the offset checks below start from a
    // position inside it.
    TheVariables.SetValue(9100000 + 20 + 1, 4);
    TheVariables.SetValue(9100000 + 20 + 2, 11);
    EXPECT_EQ(TheMapState.events[0].x, 11);
    TheVariables.SetValue(9100000 + 20 + 7, 5);
    EXPECT_EQ(TheMapState.events[0].pixelOffsetX, 5);
    // The least offset a variable holds lies far to the left, whatever offset the event has:
    // it goes left as far as the map lets it.
    TheVariables.SetValue(9100000 + 20 + 7, INT32_MIN);
    EXPECT_EQ(TheMapState.events[0].x, 0);
    EXPECT_EQ(TheMapState.events[0].pixelOffsetX, 0);
    // With an offset of 3 in place, the step to INT32_MIN is larger than 32 bits hold; the event
    // must still end at the top edge with no offset left.
    TheVariables.SetValue(9100000 + 20 + 8, 3);
    TheVariables.SetValue(9100000 + 20 + 8, INT32_MIN);
    EXPECT_EQ(TheMapState.events[0].y, 0);
    EXPECT_EQ(TheMapState.events[0].pixelOffsetY, 0);
    EXPECT_EQ(TheVariables.GetValue(9180000 + 1), 1);       // the player's tile y
    // The followers were never placed, so the first one still stands at 0 while the player is at
    // 1.
    EXPECT_EQ(TheVariables.GetValue(9180000 + 10 + 1), 0);  // the first follower's tile y
    EXPECT_EQ(GetInterpreterLinks().mapId(), 1);
    // The link looks events up by id: id 2 finds the event at index 0.
    EXPECT_EQ(GetInterpreterLinks().event(2), &TheMapState.events[0]);
    // The player is a local of this test, so the global pointer must not outlive it.
    MapPlayer = nullptr;
}

}  // namespace

namespace {

// A panorama number of -3 makes the load take the panorama from a text setting: file name, x
// speed, y speed and divisor, one a line. Missing lines count as 0, and an empty name leaves no
// panorama.
TEST_F(MapLoadTest, APanoramaGivenInTextIsDrawnAndMusicTakesItsVolumeAtOnce) {
    ASSERT_TRUE(gamedata::SaveBytes(
        PathOf("a.mps"), gamedata::WriteMapFile(gamedata::MakeSampleMap(2, 2, 0, 1), {})));
    // Its constructor empties the graphic cache, so the images are added after it. It swaps the
    // drawing calls for recording ones until the test ends.
    world_test::MapDrawRecorder recorder;
    const int far = world_test::MapDrawRecorder::AddImage("Far.png", 2000, 2000);
    const int near = world_test::MapDrawRecorder::AddImage("Near.png", 2000, 2000);
    // Its handle is not kept, because no case may draw the former map's image.
    world_test::MapDrawRecorder::AddImage("Old.png", 2000, 2000);
    // The map before showed panorama 6, a numbered one.
    TheSystemDatabase.SetTypeCount(kBackdropDatabaseType + 1);
    Game_DatabaseType backdrops;
    backdrops.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1};
    // Seven entries, so that index 6, the former panorama, exists.
    backdrops.entries.assign(7, Game_DatabaseEntry{{0, 0}, {""}});
    backdrops.entries[6].strings = {"Old.png"};
    TheSystemDatabase.types[kBackdropDatabaseType] = backdrops;
    // The number column is what panoramaNumber holds right after the load: still the former 6 when
    // the text names an image, turning to -2 once the panorama has been made and drawn, but -1 at
    // once when it names none.
    const struct {
        const char* text;
        const char* name;
        std::int32_t speedX, speedY, divisor;
        std::int32_t number;
        int drawn;  // the graph drawn, -1 none
    } cases[] = {
        {"Far.png\r\n8\r\n-3\r\n2", "Far.png", 8, -3, 2, 6, far},
        {"Near.png\n5", "Near.png", 5, 0, 0, 6, near},
        {"\r", "", 0, 0, 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Game_DatabaseType type = MapSettings("a.mps", 0);
        // Three more string fields put the panorama text at index 3 of the entry's strings.
        type.fieldKinds.insert(type.fieldKinds.end(),
                               {kStringFieldBase + 1, kStringFieldBase + 2, kStringFieldBase + 3});
        for (Game_DatabaseEntry& entry : type.entries) {
            entry.numbers[3] = -3;
            entry.strings = {"a.mps", "", "", c.text};
        }
        TheSystemDatabase.types[0] = type;
        TheSystemState = Game_SystemState{};
        TheSystemState.panoramaNumber = 6;
        // A leftover speed, which each case must replace, with 0 too.
        TheSystemState.panoramaSpeedX = 99;
        ASSERT_TRUE(TheMapState.LoadMap(1));
        EXPECT_EQ(TheSystemState.panoramaSettings, c.name);
        EXPECT_EQ(TheSystemState.panoramaSpeedX, c.speedX);
        EXPECT_EQ(TheSystemState.panoramaSpeedY, c.speedY);
        EXPECT_EQ(TheSystemState.panoramaParallax, c.divisor);
        EXPECT_EQ(TheSystemState.panoramaNumber, c.number);
        // The panorama the scene makes for the new map draws the map's image.
        Game_Panorama panorama;
        // Only what this panorama draws is to be counted.
        world_test::MapDrawRecorder::Calls().clear();
        panorama.Draw();
        const auto pieces = world_test::MapDrawRecorder::Only("sub");
        if (c.drawn < 0) {
            EXPECT_TRUE(pieces.empty());
            continue;
        }
        ASSERT_FALSE(pieces.empty());
        // Argument 6 of a recorded "sub" call is the graph handle, after the target position, the
        // source corner and the size.
        for (const auto& piece : pieces) EXPECT_EQ(piece.args[6], c.drawn);
        EXPECT_EQ(TheSystemState.panoramaNumber, -2);
        EXPECT_EQ(TheSystemState.panoramaSpeedX, c.speedX);
    }

    // The map's music (none here) is set to the master volume times its own volume at once.
    const std::int32_t savedVolume = TheSoundManager.bgmVolume,
                       savedOwn = TheGameSystem.bgmDatabaseVolume;
    TheGameSystem.bgmDatabaseVolume = 50;
    TheSystemState.bgmVolumeCorrection = 80;
    TheMapState.StartMapMusic();
    // Own volume 50 at a correction of 80 percent: 50 x 80 / 100 = 40.
    EXPECT_EQ(TheSoundManager.bgmVolume, 40);
    TheSoundManager.bgmVolume = savedVolume;
    TheGameSystem.bgmDatabaseVolume = savedOwn;
    TheSystemState = Game_SystemState{};
}

}  // namespace
