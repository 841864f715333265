// The restart point over a game written by our own data writer, with the progress screen, the
// window title and the shut-down recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../data/DataTestSupport.h"
#include "FrameLoopTestSupport.h"
#include "Main/Windows/DxWindow.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/GameRandom.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/download/DownloadWorker.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/script/CallCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/SystemVariables.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/MainLoop.h"
#include "runtime/shell/RestartPoint.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/sound/Game_SoundManager.h"
#include "runtime/world/Game_MapState.h"
#include "tests/runtime/base/ReportCapture.h"
#include "tests/runtime/input/FakeInputDevices.h"
#include "tests/runtime/save/SaveTestSupport.h"
#include "tests/runtime/sound/SoundTestSupport.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"
#ifndef _WIN32
// Its server speaks over POSIX sockets.
#include "runtime/download/HeldAnswerServer.h"
#endif

namespace {

std::vector<std::int32_t>& Progress() {
    static std::vector<std::int32_t> values;
    return values;
}
int& ShutDowns() {
    static int n = 0;
    return n;
}

class RestartPointTest : public DataFileTest {
  protected:
    void SetUp() override {
        DataFileTest::SetUp();
        saved_.Take();
        DataPath = dir.string() + "/";
        DataFolder = DataPath;
        ClearSceneServices();
        GetSceneServices().showStartupProgress = [](std::int32_t v) { Progress().push_back(v); };
        GetSceneServices().shutDownGame = [] { ++ShutDowns(); };
        Progress().clear();
        ShutDowns() = 0;
        sound_test::FakeLibrary::Install();
        GetGameInputDevices() = GameInputDevices{};
        GetSystemStateDrawing() = SystemStateDrawing{};
        GetGameSystemGraphics() = GameSystemGraphics{};
    }
    void TearDown() override {
        scene_.reset();
        ResetSceneServices();
        ResetSoundLibraryCalls();
        ResetGameInputDevices();
        GetSystemStateDrawing() = savedDrawing_;
        GetGameSystemGraphics() = savedGraphics_;
        ReplayPlaying = 0;
        saved_.Restore();
        DataFileTest::TearDown();
    }

    // A small game: common events (two named alike), the three databases and the tilesets.
    void WriteGame() {
        std::filesystem::create_directories(dir / "BasicData");
        Game_CommonEventList events;
        events.Resize(3);
        events.events[0].name = "Twin";
        events.events[2].name = "Twin";
        gamedata::DataFileOptions options;
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/CommonEvent.dat"),
                                        gamedata::WriteCommonEventFile(events, {}, options)));
        system_ = gamedata::MakeSampleDatabase(kSystemDatabase, 12, 3);
        ASSERT_TRUE(gamedata::SaveDatabaseFiles(PathOf("BasicData/SysDataBase"), system_, options));
        ASSERT_TRUE(gamedata::SaveDatabaseFiles(PathOf("BasicData/DataBase"),
                                                gamedata::MakeSampleDatabase(kUserDatabase, 4, 4),
                                                options));
        ASSERT_TRUE(gamedata::SaveDatabaseFiles(
            PathOf("BasicData/CDataBase"), gamedata::MakeSampleDatabase(kVariableDatabase, 3, 5),
            options));
        Game_TileSetList tiles;
        tiles.tileSets = {gamedata::MakeSampleTileSet(8, 1), gamedata::MakeSampleTileSet(8, 2)};
        ASSERT_TRUE(gamedata::SaveBytes(PathOf("BasicData/TileSetData.dat"),
                                        gamedata::WriteTileSetData(tiles, 4, options)));
    }

    // The game with a system database of its own: map 0 in "Map000.mps", starting at tile (2, 3).
    void WriteGameWithMap() {
        WriteGame();
        Game_Database db;
        db.kind = kSystemDatabase;
        db.SetTypeCount(24);
        // The map keeps the music that plays (BGM and BGS -2).
        db.types[0].fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1};
        db.types[0].entries = {Game_DatabaseEntry{{-2, -2}, {"Map000.mps"}}};
        db.types[7].fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1, kNumberFieldBase + 2};
        db.types[7].entries = {Game_DatabaseEntry{{0, 2, 3}, {}}};
        db.types[14].fieldKinds = {kNumberFieldBase};
        db.types[14].entries.assign(20, Game_DatabaseEntry{{0}, {}});
        gamedata::DataFileOptions options;
        ASSERT_TRUE(gamedata::SaveDatabaseFiles(PathOf("BasicData/SysDataBase"), db, options));
        ASSERT_TRUE(
            gamedata::SaveBytes(PathOf("Map000.mps"),
                                gamedata::WriteMapFile(gamedata::MakeSampleMap(10, 10, 0, 1), {})));
    }

    frame_test::VirtualClockScope clock_;
    std::unique_ptr<Game_Scene> scene_ = std::make_unique<Game_Scene>();
    Game_Database system_;

  private:
    struct Saved {
        Game_BasicData basic;
        Game_CommonEventList events;
        Game_System system{Game_System::QuietConstruction{}};
        Game_SystemState state{Game_SystemState::QuietConstruction{}};
        Game_Variables variables{Game_Variables::QuietConstruction{}};
        Game_Database user, variable, systemDb;
        GameIniValues ini;
        std::string dataPath, dataFolder;
        void Take() {
            basic = TheBasicData;
            events = TheCommonEvents;
            system = TheGameSystem;
            state = TheSystemState;
            variables = TheVariables;
            user = TheUserDatabase;
            variable = TheVariableDatabase;
            systemDb = TheSystemDatabase;
            ini = GameIniSettings;
            dataPath = DataPath;
            dataFolder = DataFolder;
        }
        void Restore() {
            TheBasicData = basic;
            TheCommonEvents = events;
            TheGameSystem = system;
            TheSystemState = state;
            TheVariables = variables;
            TheUserDatabase = user;
            TheVariableDatabase = variable;
            TheSystemDatabase = systemDb;
            GameIniSettings = ini;
            DataPath = dataPath;
            DataFolder = dataFolder;
            TheMapState = Game_MapState();
            TheSoundManager = Game_SoundManager();
            CommonEventNameMap.clear();
        }
    } saved_;
    SystemStateDrawing savedDrawing_ = GetSystemStateDrawing();
    GameSystemGraphics savedGraphics_ = GetGameSystemGraphics();
};

TEST_F(RestartPointTest, OnlyLaterPassesFadeTheProgressScreenIn) {
    // Without common events the pass stops at their reading, after the fade-in.
    RestartPassState pass;
    EXPECT_FALSE(RunRestartPoint(*scene_, pass));
    EXPECT_FALSE(pass.firstPass);
    EXPECT_EQ(Progress(), (std::vector<std::int32_t>{-999, -1000, 20, 30, 33}));
    EXPECT_EQ(ShutDowns(), 1);

    Progress().clear();
    EXPECT_FALSE(RunRestartPoint(*scene_, pass));
    EXPECT_EQ(Progress(), (std::vector<std::int32_t>{-999, -1000, -100, -67, -34, -1, 20, 30, 33}));
    EXPECT_EQ(ShutDowns(), 2);
    // The fade waits 16 ms per step.
    EXPECT_EQ(frame_test::Clock().waits, (std::vector<std::int32_t>{16, 16, 16, 16}));

    // The main loop gives up with it.
    EXPECT_EQ(RunMainLoop(*scene_, pass), MainLoopEnd::RestartFailed);
}

TEST_F(RestartPointTest, BuildsTheGameAnewAndLeavesTheStartTransferPending) {
    WriteGame();
    GameIniSettings.FrameSkip = 5;
    TheGameSystem.gameState = GameState::Restart;
    TheGameSystem.ExtraWaitMs = 77;
    TheMapState.mapId = 12;
    RestartPassState pass;
    pass.firstPass = false;
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    EXPECT_EQ(ShutDowns(), 0);

    EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
    EXPECT_EQ(TheGameSystem.ExtraWaitMs, 0);
    EXPECT_EQ(TheMapState.mapId, -1);
    EXPECT_EQ(TheGameSystem.transferPending, 0);
    EXPECT_EQ(TheGameSystem.transferMap, TheSystemDatabase.ReadNumber(7, 0, 0));
    EXPECT_EQ(TheGameSystem.transferX, 2 * TheSystemDatabase.ReadNumber(7, 0, 1));
    EXPECT_EQ(TheGameSystem.transferY, 2 * TheSystemDatabase.ReadNumber(7, 0, 2));
    // "FrameSkip=5" is applied as level 2.
    EXPECT_EQ(TheSystemState.frameSkipLevel, 2);
    EXPECT_FLOAT_EQ(TheSystemState.GetFrameSkipFactor(), 0.25f);
    // Of two common events named alike the later one is found.
    ASSERT_EQ(CommonEventNameMap.count("Twin"), 1u);
    EXPECT_EQ(CommonEventNameMap["Twin"], 2);
    EXPECT_EQ(TheCommonEvents.Count(), 3u);
    EXPECT_EQ(TheVariableDatabase.systemDatabase, &TheSystemDatabase);
    EXPECT_EQ(TheUserDatabase.variableDatabase, &TheVariableDatabase);
    EXPECT_EQ(TheVariables.systemState, &TheSystemState);
    EXPECT_EQ(Progress().back(), -999);
    EXPECT_EQ(Progress()[Progress().size() - 5], 100);
}

// Entries the ended game inserted into the variable database moved its names to other numbers; a
// new game reads the database from its files again, and its names name the file's entries.
TEST_F(RestartPointTest, ANewGameFindsTheVariableDatabaseNamesWhereItsFilesHaveThem) {
    WriteGame();
    Game_Database variable;
    variable.kind = kVariableDatabase;
    variable.SetTypeCount(1);
    variable.types[0].fieldKinds = {kNumberFieldBase};
    variable.types[0].entries.assign(3, Game_DatabaseEntry{{0}, {}});
    variable.typeInfos[0].typeName = "Party";
    variable.typeInfos[0].fieldNames = {"Level"};
    variable.typeInfos[0].dataNames = {"A", "B", "C"};
    ASSERT_TRUE(gamedata::SaveDatabaseFiles(PathOf("BasicData/CDataBase"), variable,
                                            gamedata::DataFileOptions{}));
    ASSERT_EQ(TestPlay, 0);
    RestartPassState pass;
    pass.firstPass = false;
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    BuildDatabaseNameIndex();  // as the start-up does
    // The ended game inserts two entries before B, as the database command does.
    ASSERT_TRUE(InsertDatabaseEntries(0, 1, 2, TheVariableDatabase));
    ShiftDatabaseNameIndex(kNameIndexVariable, 0, 1, 2);
    ASSERT_EQ(DatabaseNameIndex[kNameIndexVariable].dataNames[0].at("B"), 3);

    TheGameSystem.gameState = GameState::Restart;
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    ASSERT_EQ(TheVariableDatabase.DataCount(0), 3);
    const auto& names = DatabaseNameIndex[kNameIndexVariable].dataNames[0];
    EXPECT_EQ(names.at("A"), 0);
    EXPECT_EQ(names.at("B"), 1);
    EXPECT_EQ(names.at("C"), 2);
}

TEST_F(RestartPointTest, ReplayKeepsPlayingAndReseedsTheGenerator) {
    WriteGame();
    RestartPassState pass;
    pass.firstPass = false;

    // Without a replay a new recording starts.
    TheInputReplay.counts = {7, 7};
    TheInputReplay.values = {1, 2};
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    EXPECT_EQ(TheInputReplay.counts, (std::vector<std::uint8_t>{Game_InputReplay::kSeedTag}));

    // A playing replay stays and its first seed seeds the generator.
    ReplayPlaying = 1;
    TheInputReplay.counts = {Game_InputReplay::kSeedTag, 3};
    TheInputReplay.values = {12345, 0};
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    EXPECT_EQ(TheInputReplay.values.front(), 12345);
    EXPECT_EQ(GameRandom(1, 0), 12345u);
}

// A game that hid the mouse cursor and returns to the title: the new game's cursor setting (shown)
// is the one the window applies, as the script's system variable reads it.
TEST_F(RestartPointTest, TheNewGamesCursorSettingIsApplied) {
    WriteGame();
    GetSceneServices().setMouseCursorVisible = ZiDaz::SetMouseCursorVisible;
    TheSystemState.cursorVisible = 0;
    ZiDaz::SetMouseCursorVisible(0);
    RestartPassState pass;
    pass.firstPass = false;
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    EXPECT_EQ(TheSystemState.cursorVisible, 1);
    EXPECT_EQ(ZiDaz::GetMouseCursorVisibleSetting(), 1);
}

// A new game's message and choices windows stand where a script that writes -1 into their
// positions puts them: the restart writes -1 through the system variables, which turn it into
// the tile size's and the display scale's places, whatever the ended game had set.
TEST_F(RestartPointTest, ANewGameReadsTheWindowPlacesThatMinusOneWrites) {
    struct Case {
        std::int32_t tileSize, scale;
        std::int32_t messageX, messageY, choiceX, choiceY;
    };
    const Case cases[] = {
        {32, 1, 16, 304, 320, 170},
        {16, 2, 8, 152, 160, 85},
        {48, 1, 24, 456, 480, 170},
    };
    WriteGame();
    InstallSystemVariables();
    struct Keep {
        std::int32_t tileSize = TileSize, scale = WindowScale;
        ~Keep() {
            TileSize = tileSize;
            WindowScale = scale;
        }
    } keep;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tileSize * 10 + c.scale);
        TileSize = c.tileSize;
        WindowScale = c.scale;
        for (std::int32_t n = 1; n <= 4; ++n) TheVariables.SetValue(9000000 + n, 7);
        RestartPassState pass;
        pass.firstPass = false;
        ASSERT_TRUE(RunRestartPoint(*scene_, pass));
        EXPECT_EQ(TheVariables.GetValue(9000001), c.messageX);
        EXPECT_EQ(TheVariables.GetValue(9000002), c.messageY);
        EXPECT_EQ(TheVariables.GetValue(9000003), c.choiceX);
        EXPECT_EQ(TheVariables.GetValue(9000004), c.choiceY);
        EXPECT_EQ(TheSystemState.choiceWindowY, c.choiceY);
    }
}

// A key held through a return to the title (F12 that reset the game) is not pressed anew on the
// new game's first frame, where F12 would reset it again, and again while held; a key let go and
// pressed again is. The game buttons start afresh, as a key-input replay plays them back from
// there: Decide held through is a press, as it is in the replay of that stretch.
TEST_F(RestartPointTest, KeysHeldThroughTheRestartAreNotPressedAgain) {
    WriteGame();
    shell_test::FakeDeviceScope devices;
    TheInput = Game_Input();
    const int decideKey = TheSystemState.keyCodes[0] - 100;
    devices.devices().keys[dik::F12] = 1;
    devices.devices().keys[decideKey] = 1;
    TheInput.Update();
    ASSERT_EQ(TheInput.functionKeyPressed[kF12], 1);
    RestartPassState pass;
    pass.firstPass = false;
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    TheInput.Update();
    EXPECT_EQ(TheInput.functionKeyHeld[kF12], 1);
    EXPECT_EQ(TheInput.functionKeyPressed[kF12], 0);
    EXPECT_EQ(TheInput.gameButtonPressed[Decide], 1);
    devices.devices().keys[dik::F12] = 0;
    TheInput.Update();
    devices.devices().keys[dik::F12] = 1;
    TheInput.Update();
    EXPECT_EQ(TheInput.functionKeyPressed[kF12], 1);
}

int& FramesRun() {
    static int n = 0;
    return n;
}

TEST_F(RestartPointTest, ReturningToTheTitleRebuildsEverythingEachTime) {
    WriteGameWithMap();
    shell_test::ReportCapture reports;
    FramesRun() = 0;
    // Frames 2 and 4 return to the title, frame 6 ends the game.
    GetSceneServices().updateEffects = [] {
        const int n = ++FramesRun();
        if (n == 2 || n == 4) TheGameSystem.gameState = GameState::Restart;
        if (n == 6) TheGameSystem.gameState = GameState::Quit;
        // What a running game changes, and a restart must undo.
        TheVariables.SetValue(2000000 + 3, 77);
    };
    RestartPassState pass;
    pass.firstPass = false;
    EXPECT_EQ(RunMainLoop(*scene_, pass), MainLoopEnd::Quit);
    EXPECT_EQ(FramesRun(), 6);
    EXPECT_EQ(std::count(Progress().begin(), Progress().end(), -1000), 3);
    EXPECT_EQ(TheMapState.mapId, 0);
    EXPECT_EQ(TheGameSystem.transferX, 4);
    EXPECT_EQ(TheGameSystem.transferY, 6);
    EXPECT_EQ(ActiveScene, scene_.get());
    for (const auto& r : reports.reports())
        ADD_FAILURE() << r.first << " / " << r.second << " / " << r.third;

    // One more pass leaves the variable as the data files say.
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    EXPECT_EQ(TheVariables.GetValue(2000000 + 3), 0);
}

#ifndef _WIN32
download_test::HeldAnswerServer*& HeldServer() {
    static download_test::HeldAnswerServer* server = nullptr;
    return server;
}
std::string& TextSeen() {
    static std::string text;
    return text;
}

// A download the ended game started is still asking when its script returns to the title (the
// reset key and the end of a replay go through the same restart): its answer, come in the new
// game, never reaches the string variable a script of the new game reads.
TEST_F(RestartPointTest, ADownloadOfTheEndedGameDeliversNothingIntoTheNewGame) {
    WriteGameWithMap();
    shell_test::ReportCapture reports;
    const std::string exeFolder = ExeFolder;
    const std::filesystem::path folder = std::filesystem::current_path();
    ExeFolder = DataPath;
    GameIniSettings.ProxyHost = "NO";
    download_test::HeldAnswerServer server("from the ended game");
    HeldServer() = &server;
    TextSeen() = "(not read)";
    GetSceneServices().pollDownload = PollDownload;
    FramesRun() = 0;
    // Frame 1: the script asks for a text into string variable 4, and the request is under way.
    // Frame 2: it returns to the title. Frame 3, in the new game: the answer comes and the worker
    // ends. Frame 4: after the frame's poll, the script reads the variable and ends the game.
    GetSceneServices().runCommonEvents = [] {
        constexpr std::int32_t kText = 3000004;
        const int n = ++FramesRun();
        if (n == 1) {
            download_test::StartTextDownload(HeldServer()->Url("/news.txt"), kText);
            ASSERT_TRUE(HeldServer()->WaitForRequest());
        }
        if (n == 2) TheGameSystem.gameState = GameState::Restart;
        if (n == 3) {
            HeldServer()->Release();
            ASSERT_TRUE(download_test::WaitForTheWorkersEnd());
        }
        if (n == 4) {
            TextSeen() = TheVariables.GetString(kText);
            TheGameSystem.gameState = GameState::Quit;
        }
    };
    RestartPassState pass;
    pass.firstPass = false;
    EXPECT_EQ(RunMainLoop(*scene_, pass), MainLoopEnd::Quit);
    HeldServer() = nullptr;
    ExeFolder = exeFolder;
    std::filesystem::current_path(folder);
    EXPECT_EQ(FramesRun(), 4);
    EXPECT_EQ(TextSeen(), "");
    EXPECT_FALSE(DownloadState.busy);
    for (const auto& r : reports.reports())
        ADD_FAILURE() << r.first << " / " << r.second << " / " << r.third;
}
#endif

// A value written into a save in the frame of a restart is written before the save manager is
// replaced; one whose save cannot be written (its name taken by a folder) is told to the player
// once the title runs again, and still waits with its value for a later flush.
TEST_F(RestartPointTest, AValueWrittenIntoASaveInTheFrameOfARestartIsWritten) {
    WriteGameWithMap();
    const std::string cannotSave =
        "エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください";
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "the save's name taken by a folder" : "a save that can be written");
        std::filesystem::remove_all(dir / "Save");
        if (blocked) std::filesystem::create_directories(dir / "Save/SaveData04.sav");
        TheSaveManager = Game_SaveManager();
        shell_test::ReportCapture reports;
        // Saves go into the game folder, which a save makes the current folder.
        const std::string exeFolder = ExeFolder;
        const std::filesystem::path folder = std::filesystem::current_path();
        ExeFolder = DataPath;
        // The player's own saving, as the game has it.
        ResetSceneServices();
        const SceneServices real = GetSceneServices();
        ClearSceneServices();
        GetSceneServices().flushDirtySaves = real.flushDirtySaves;
        GetSceneServices().resetSaveManager = real.resetSaveManager;
        FramesRun() = 0;
        // Frame 2: the script writes a value (the first common event's first own number) into
        // slot 4 and loads a save, which ends the frame before its flush; F12 is pressed in that
        // frame. Frame 3 ends the game.
        GetSceneServices().runCommonEvents = [] {
            const int n = ++FramesRun();
            if (n == 2) {
                TheSaveManager.WriteSavedNumber(4, 15000000, 1234, kDefaultSavePrefix);
                SaveJustLoaded = 1;
            }
            if (n == 3) TheGameSystem.gameState = GameState::Quit;
        };
        GetSceneServices().handleSystemKeys = [](std::int32_t) {
            if (FramesRun() == 2) TheGameSystem.gameState = GameState::Restart;
        };
        RestartPassState pass;
        EXPECT_EQ(RunMainLoop(*scene_, pass), MainLoopEnd::Quit);
        // What the new game's manager holds for the slot, read while the saves are the game's.
        // The manager keys a save by its whole path, which on Windows is the folder's full one.
        std::int32_t waiting = 0;
        for (const auto& [path, flag] : TheSaveManager.dirty)
            if (path.ends_with("Save/SaveData04.sav")) waiting = flag;
        const std::int32_t readBack =
            TheSaveManager.ReadSavedNumber(4, 15000000, kDefaultSavePrefix);
        ExeFolder = exeFolder;
        std::filesystem::current_path(folder);
        if (blocked) {
            // Told when the value was written, and again when the title ran after F12.
            ASSERT_EQ(reports.reports().size(), 2u);
            for (const auto& r : reports.reports()) {
                EXPECT_EQ(r.first, cannotSave);
                EXPECT_TRUE(r.second.ends_with("Save/SaveData04.sav")) << r.second;
            }
            EXPECT_EQ(waiting, 1);
            EXPECT_EQ(readBack, 1234);
            EXPECT_TRUE(std::filesystem::is_empty(dir / "Save/SaveData04.sav"));
            continue;
        }
        for (const auto& r : reports.reports())
            ADD_FAILURE() << r.first << " / " << r.second << " / " << r.third;

        Game_SaveData saved;
        SaveFileInfo info;
        ASSERT_TRUE(DecodeSaveFile(save_test::ReadBytes(dir / "Save/SaveData04.sav"), saved, info));
        EXPECT_EQ(saved.variables.GetValue(15000000, &saved.variableDatabase), 1234);
    }
    TheSaveManager = Game_SaveManager();
}

}  // namespace

// A return to the title forgets the ended game's transition: the next one is the plain
// cross-fade a new game starts with, an image "chosen again" (-2) stays none, and what a save then
// keeps names none, as is in use.
TEST_F(RestartPointTest, ReturningToTheTitleForgetsTheTransitionImage) {
    WriteGame();
    TheGameSystem.transitionImagePath = DataPath + "Fade.png";
    TheGameSystem.transitionWithoutImage = 0;
    TheGameSystem.transitionTime = 45;
    TheGameSystem.transitionMode = 1;
    TheSystemState.transitionImage = 3;
    TheSystemState.transitionTime = 45;
    TheSystemState.transitionMode = 1;
    TheGameSystem.gameState = GameState::Restart;
    RestartPassState pass;
    pass.firstPass = false;
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    TheGameSystem.SetTransition(-2, 0, 0);
    EXPECT_TRUE(TheGameSystem.transitionImagePath.empty());
    EXPECT_EQ(TheGameSystem.transitionWithoutImage, 1);
    EXPECT_EQ(TheGameSystem.transitionTime, 20);
    EXPECT_EQ(TheGameSystem.transitionMode, 0);
    EXPECT_EQ(TheSystemState.transitionImage, -1);
    EXPECT_EQ(TheSystemState.transitionTime, 20);
    EXPECT_EQ(TheSystemState.transitionMode, 0);
}

// The graphs the game holds: made by the graphics, given back one by one or all at once.
std::vector<std::int32_t>& LiveGraphs() {
    static std::vector<std::int32_t> graphs;
    return graphs;
}

TEST_F(RestartPointTest, EachRestartLeavesTheGameHoldingOnlyItsTwoScreenGraphs) {
    WriteGame();
    LiveGraphs().clear();
    static std::int32_t next = 0;
    next = 100;
    GetGameSystemGraphics().makeGraph = [](std::int32_t, std::int32_t, std::int32_t) {
        LiveGraphs().push_back(next);
        return next++;
    };
    GetGameSystemGraphics().destroyGraph = [](std::int32_t graph) {
        auto& live = LiveGraphs();
        live.erase(std::remove(live.begin(), live.end(), graph), live.end());
        return 0;
    };
    GetSceneServices().deleteAllGraphs = [] {
        LiveGraphs().clear();
        return 0;
    };
    RestartPassState pass;
    pass.firstPass = false;
    for (int restart = 0; restart < 3; ++restart) {
        ASSERT_TRUE(RunRestartPoint(*scene_, pass));
        // Only the screen capture and the stored screen: no stray screen-sized graph is held
        // until the next restart frees everything.
        std::vector<std::int32_t> held = {TheGameSystem.captureGraph,
                                          TheGameSystem.storedScreenGraph};
        std::sort(held.begin(), held.end());
        std::vector<std::int32_t> live = LiveGraphs();
        std::sort(live.begin(), live.end());
        EXPECT_EQ(live, held) << "restart " << restart;
    }
}

// A string input still open when the game returns to the title (F12 during a name entry) is
// cancelled with the ended game: what its cancel writes back (the text before the input) goes to
// the ended game, and the new game's databases and variables are as their files say, wherever
// the input ran.
TEST_F(RestartPointTest, AStringInputOpenAtTheReturnToTheTitleLeavesTheNewGameAlone) {
    WriteGame();
    Game_Database user;
    user.kind = kUserDatabase;
    user.SetTypeCount(1);
    user.types[0].fieldKinds = {kStringFieldBase};
    user.types[0].entries = {Game_DatabaseEntry{{}, {"Alex"}}};
    ASSERT_TRUE(gamedata::SaveDatabaseFiles(PathOf("BasicData/DataBase"), user,
                                            gamedata::DataFileOptions{}));
    constexpr std::int32_t kHeroName = 1000000000;  // user database type 0, entry 0, field 0
    constexpr std::int32_t kTitle = 3000002;
    RestartPassState pass;
    pass.firstPass = false;
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    ASSERT_EQ(TheVariables.GetString(kHeroName), "Alex");
    ASSERT_EQ(TheVariables.GetString(kTitle), "");

    enum class Where { Main, MainsCallee, MapEvent, CommonEvent };
    struct Case {
        Where where;
        std::int32_t target;
        const char* prefix;
    };
    // A name entered into the database, and a title appended to a string variable.
    for (const Case& c :
         {Case{Where::Main, kHeroName, ""}, Case{Where::MainsCallee, kTitle, "Sir "},
          Case{Where::MapEvent, kTitle, "Sir "}, Case{Where::CommonEvent, kHeroName, ""}}) {
        SCOPED_TRACE(static_cast<int>(c.where));
        Game_Interpreter* input = TheSystemState.mainInterpreter.get();
        if (c.where == Where::MainsCallee) {
            input = &input->children.emplace_back();
        } else if (c.where == Where::MapEvent) {
            TheMapState.events.emplace_back();
            input = &TheMapState.events.back().interpreters.emplace_back();
        } else if (c.where == Where::CommonEvent) {
            TheMapState.runners.emplace_back(0);
            input = &TheMapState.runners.back().interpreters.emplace_back();
        }
        input->lineInputHandle = 5;
        input->inputTarget = c.target;
        input->inputPrefix = c.prefix;
        StringInputActive = 1;
        LineInputInUse = 1;

        TheGameSystem.gameState = GameState::Restart;
        ASSERT_TRUE(RunRestartPoint(*scene_, pass));
        EXPECT_EQ(TheVariables.GetString(kHeroName), "Alex");
        EXPECT_EQ(TheVariables.GetString(kTitle), "");
        EXPECT_EQ(StringInputActive, 0);
        EXPECT_NE(LineInputInUse, 1);
    }
}

// A script of the ended game asked for the main script's reset in the frame that returned to the
// title (a parallel event before F12): the request went with the ended game, and the new game's
// first main script runs.
TEST_F(RestartPointTest, AResetTheEndedGameAskedForLeavesTheNewGamesMainScriptRunning) {
    WriteGame();
    RestartPassState pass;
    pass.firstPass = false;
    MainInterpreterResetRequest = 1;
    ASSERT_TRUE(RunRestartPoint(*scene_, pass));
    // The new game's first script waits five frames.
    constexpr std::int32_t kWaitCode = 180;
    const CommandHandler wait = SetCommandHandler(kWaitCode, [](Game_Interpreter& i) {
        i.waitFrames = 5;
        return true;
    });
    Game_CommandList list(2);
    list[0].arguments = {kWaitCode};
    list[1].arguments = {kEndOfListCode};
    Game_Interpreter& main = *TheSystemState.mainInterpreter;
    main.Start(std::make_shared<const Game_CommandList>(list), -1, 0);
    main.Update();
    EXPECT_TRUE(main.IsRunning());
    SetCommandHandler(kWaitCode, wait);
    MainInterpreterResetRequest = 0;
}
