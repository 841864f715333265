#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/DataTestSupport.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/testplay/MapReload.h"
#include "runtime/world/Game_MapState.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

int fontHandleResets = 0;

class MapReloadTest : public DataFileTest {
  protected:
    void SetUp() override {
        DataFileTest::SetUp();
        savedDataPath_ = DataPath;
        DataPath = dir.string() + "/";
        std::filesystem::create_directories(dir / "BasicData");
    }
    void TearDown() override {
        DataPath = savedDataPath_;
        TheMapState = Game_MapState{};
        TheSystemState = Game_SystemState{};
        TheGameSystem = Game_System();
        TheCommonEvents = Game_CommonEventList();
        TheSystemDatabase = Game_Database();
        TheUserDatabase = Game_Database();
        TheVariableDatabase = Game_Database();
        DatabaseBaseline.clear();
        ResetFontCacheLibrary();
        TheFontCache = FontCache();
        DataFileTest::TearDown();
    }

  private:
    std::string savedDataPath_;
};

TEST_F(MapReloadTest, EditedDataIsReadAgainAndTheViewStays) {
    // The system database: map 1 is "a.mps"; the other two databases are samples.
    Game_Database system = gamedata::MakeSampleDatabase(kSystemDatabase, 4, 3);
    Game_DatabaseType& settings = system.types[0];
    settings.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                           kNumberFieldBase + 2};
    Game_DatabaseEntry entry;
    entry.strings = {"a.mps"};
    entry.numbers = {-2, -2, 0};
    settings.entries = {entry, entry};
    system.typeInfos[0].dataNames.assign(2, "");
    system.typeInfos[0].fieldNames.assign(4, "");
    ASSERT_TRUE(gamedata::SaveDatabaseFiles(PathOf("BasicData/SysDataBase"), system, {}));
    for (const char* base : {"DataBase", "CDataBase"}) {
        ASSERT_TRUE(gamedata::SaveDatabaseFiles(PathOf(std::string("BasicData/") + base),
                                                gamedata::MakeSampleDatabase(kUserDatabase, 3, 5),
                                                {}));
    }
    Game_CommonEventList commons;
    commons.Resize(3);
    commons.events[1].startByte = 2;  // parallel
    commons.events[2].name = "Named";
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/CommonEvent.dat"),
                                    gamedata::WriteCommonEventFile(commons, {}, {})));
    Game_TileSetList tiles;
    tiles.tileSets = {gamedata::MakeSampleTileSet(8, 2)};
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/TileSetData.dat"),
                                    gamedata::WriteTileSetData(tiles, 4, {})));
    Game_MapData map = gamedata::MakeSampleMap(40, 30, 0, 1);
    map.header.tileSetNumber = 0;
    ASSERT_TRUE(gamedata::SaveBytes(PathOf("a.mps"), gamedata::WriteMapFile(map, {})));

    TheMapState.mapId = 1;
    TheMapState.displayX = 96;
    TheMapState.displayY = 40;
    TheSystemState.panoramaNumber = 3;
    // The variable database holds what the game made of it; its file says otherwise.
    Game_Database played = gamedata::MakeSampleDatabase(kVariableDatabase, 2, 7);
    played.WriteNumber(1, 0, 0, 4321);
    TheVariableDatabase = played;
    DatabaseBaseline = {DatabaseBaselineType{5, {1}, {9}}};
    // The folder of text icons now holds an edited icon 2; a font handle was made before.
    fontHandleResets = 0;
    FontCacheLibrary& fonts = GetFontCacheLibrary();
    fonts = FontCacheLibrary{};
    fonts.resetFontHandles = [] { ++fontHandleResets; };
    fonts.listFolder = [](const std::string&) { return std::vector<std::string>{"Icon002.png"}; };
    fonts.loadIconGraph = [](const std::string&) { return 7; };
    TheFontCache.handleLists[0] = {0, 55};
    // The sound lists had two entries each before the edit.
    TheGameSystem.soundListCounts = {2, 2, 2};
    ReloadEditedGameData();
    // Sounds played by file name take the spare entries after the edited lists, never an entry
    // of a list that grew.
    for (std::int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(TheGameSystem.soundListCounts[static_cast<std::size_t>(k)],
                  std::max(system.DataCount(k + 1), 0));
    // The font handles are dropped and the text icons read again.
    EXPECT_GT(fontHandleResets, 0);
    EXPECT_EQ(TheFontCache.handleLists[0][1], 0);
    ASSERT_EQ(TheFontCache.IconCount(), 3);
    EXPECT_EQ(TheFontCache.iconGraphs[2], 7);
    // The edited user database is read again; the variable database and its baseline keep their
    // run-time contents, as the reload screen tells the game maker.
    EXPECT_EQ(TheUserDatabase.TypeCount(), 3);
    EXPECT_EQ(TheVariableDatabase, played);
    ASSERT_EQ(DatabaseBaseline.size(), 1u);
    EXPECT_EQ(DatabaseBaseline[0].dataCount, 5);
    EXPECT_EQ(TheMapState.mapId, 1);
    EXPECT_EQ(TheMapState.GetWidth(), 40);
    EXPECT_EQ(TheMapState.displayX, 96);
    EXPECT_EQ(TheMapState.displayY, 40);
    EXPECT_EQ(TheSystemState.panoramaNumber, -1);
    EXPECT_EQ(TheMapState.tileFlags, tiles.tileSets[0].chipFlags);
    ASSERT_EQ(TheMapState.runners.size(), 1u);
    EXPECT_EQ(TheMapState.runners[0].commonEventNumber, 1);
    EXPECT_EQ(TheCommonEvents.Count(), 3u);
    EXPECT_TRUE(DataRecorder::messageBoxes.empty());
}

}  // namespace
