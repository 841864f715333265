#include "fuzz/LiveFuzzGame.h"

#include <unistd.h>

#include <array>
#include <string>
#include <utility>

#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/CommonEvent.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/data/MapData.h"
#include "runtime/data/SaveStream.h"
#include "runtime/data/TileSet.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/save/Game_SaveData.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/save/SaveCommands.h"
#include "runtime/script/CallCommands.h"
#include "runtime/script/CommandModules.h"
#include "runtime/script/CompilePass.h"
#include "runtime/script/FileCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/SoundCommands.h"
#include "runtime/script/SystemCommands.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace fuzz_game {

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kMapId = 1;
// The highest command code the dispatcher table is saved up to, besides the special system code.
constexpr std::int32_t kLastSavedCode = 1100;

// Commands left out: they reach the network, start other programs, restart the process, or copy
// and delete files by the names a script gives (the file commands have tests of their own that
// keep them inside the game folder; a fuzzer must not be let loose on the machine's files).
constexpr std::int32_t kLeftOut[] = {kDownloadCode, kFileOperationCode, kRestartProgramCode,
                                     kSpecialSystemCode, kSpeechSynthesisCommandCode};

Game_EventCommand Command(std::vector<std::int32_t> arguments, std::string text = {}) {
    Game_EventCommand c;
    c.arguments.assign(arguments.begin(), arguments.end());
    if (!text.empty()) c.strings.assign(1, RecordText(text));
    return c;
}

Game_DatabaseType NumberType(int fields, std::vector<Game_DatabaseEntry> entries) {
    Game_DatabaseType type;
    for (int f = 0; f < fields; ++f) type.fieldKinds.push_back(kNumberFieldBase + f);
    type.entries = std::move(entries);
    return type;
}

// Writes the game's folder; false when a file could not be written.
bool WriteGame(const fs::path& folder) {
    const std::string basic = (folder / "BasicData").string() + "/";
    std::error_code error;
    fs::create_directories(basic, error);
    fs::create_directories(folder / "Save", error);
    if (error) return false;
    // System database: map 1's settings (type 0), the start (type 7), a graphic list (type 8) and
    // 20 normal variables (type 14).
    Game_Database system = gamedata::MakeSampleDatabase(kSystemDatabase, 12, 3);
    if (system.TypeCount() < 24) system.SetTypeCount(24);
    Game_DatabaseType maps;
    maps.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                       kNumberFieldBase + 2, kNumberFieldBase + 3};
    maps.entries.assign(2, Game_DatabaseEntry{{-2, -2, 0, -1}, {"Map001.mps"}});
    system.types[0] = maps;
    system.types[7] = NumberType(3, {Game_DatabaseEntry{{kMapId, 2, 2}, {}}});
    Game_DatabaseType graphics;
    graphics.fieldKinds = {kStringFieldBase};
    graphics.entries = {Game_DatabaseEntry{{}, {""}}, Game_DatabaseEntry{{}, {"C.png"}}};
    system.types[8] = graphics;
    system.types[14] = NumberType(1, std::vector<Game_DatabaseEntry>(20, {{0}, {}}));
    if (!gamedata::SaveDatabaseFiles(basic + "SysDataBase", system, {}) ||
        !gamedata::SaveDatabaseFiles(basic + "DataBase",
                                     gamedata::MakeSampleDatabase(kUserDatabase, 3, 4), {}) ||
        !gamedata::SaveDatabaseFiles(basic + "CDataBase",
                                     gamedata::MakeSampleDatabase(kVariableDatabase, 3, 5), {}))
        return false;

    // Common events: 0 is replaced by each input's script; 1 sets normal variable 1 and waits a
    // frame; 2 calls 1, then 0.
    Game_CommonEventList commons;
    commons.events.resize(3);
    commons.events[0].name = "Script";
    commons.events[1].name = "Helper";
    commons.events[1].commands.List() = {Command({121, 2000001, 7, 0, 0}), Command({180, 1}),
                                         Command({kEndOfListCode})};
    commons.events[2].name = "Caller";
    commons.events[2].commands.List() = {Command({210, 500001}), Command({210, 500000}),
                                         Command({kEndOfListCode})};
    for (auto& common : commons.events) {
        if (common.commands.List().empty()) common.commands.List() = {Command({kEndOfListCode})};
    }
    if (!gamedata::SaveBytes(basic + "CommonEvent.dat",
                             gamedata::WriteCommonEventFile(commons, {}, {})))
        return false;

    // Map 1: 12 x 10 tiles of chip 0; event 0 shows "A.png" (page 1, while normal variable 5 is 1,
    // "B.png"), event 1 stands at (6, 6) with an empty page.
    Game_MapData map;
    map.header.name = "Fuzz";
    map.header.tileSetNumber = 0;
    map.header.width = 12;
    map.header.height = 10;
    map.ResetLayers();
    for (std::int32_t& v : map.layers[0]) v = 0;
    Game_EventPage first;
    first.graphicFile = "A.png";
    first.commands = {Command({kEndOfListCode})};
    first.commandCount = 1;
    Game_EventPage second = first;
    second.graphicFile = "B.png";
    second.condition.conditions[0] = 1 | 2 << 4;  // variable == value
    second.condition.variableIds[0] = 2000005;
    second.condition.values[0] = 1;
    Game_EventData guide;
    guide.id = 0;
    guide.name = "Guide";
    guide.x = 4;
    guide.y = 3;
    guide.pages = {first, second};
    guide.pageCount = 2;
    Game_EventData other;
    other.id = 1;
    other.name = "Other";
    other.x = 6;
    other.y = 6;
    other.pages = {first};
    other.pageCount = 1;
    map.events = {guide, other};
    map.header.eventCount = 2;
    return gamedata::SaveBytes((folder / "Map001.mps").string(), gamedata::WriteMapFile(map, {}));
}

// The game's folder, written on first use and removed with the process (scripts run in it may
// write files of hundreds of megabytes); empty when it could not be written.
struct OwnedGameFolder {
    fs::path path;
    OwnedGameFolder() {
        const fs::path f =
            fs::temp_directory_path() / ("velk_fuzzgame_" + std::to_string(::getpid()));
        if (WriteGame(f)) path = f;
    }
    ~OwnedGameFolder() {
        std::error_code error;
        if (!path.empty()) fs::remove_all(path, error);
    }
};

const fs::path& GameFolder() {
    static const OwnedGameFolder folder;
    return folder.path;
}

void Discard(const std::string&, const std::string&, const std::string&) {}

Game_Player& Player() {
    static Game_Player player;
    return player;
}

}  // namespace

struct LiveGameScope::Saved {
    std::array<CommandHandler, kLastSavedCode + 1> handlers{};
    CommandHandler specialSystem = nullptr;
    InterpreterLinks interpreterLinks = GetInterpreterLinks();
    VariableStoreLinks storeLinks = GetVariableStoreLinks();
    DataFileServices dataServices = GetDataFileServices();
    SceneServices sceneServices = GetSceneServices();
    RuntimeErrorCaptureHook hook = nullptr;
    fs::path cwd;
    std::string exeFolder = ExeFolder, dataPath = DataPath;
    std::array<std::int32_t, 3> screen{ScreenWidth, ScreenHeight, WindowScale};
    Game_Player* player = MapPlayer;
    std::string debugText = DebugWindowText;
    std::unique_ptr<Game_Scene> scene;
};

LiveGameScope::LiveGameScope(std::vector<Game_EventCommand> script, std::uint8_t scriptStartByte)
    : saved_(std::make_unique<Saved>()), folder_(GameFolder()) {
    Saved& s = *saved_;
    for (std::int32_t code = 0; code <= kLastSavedCode; ++code)
        s.handlers[static_cast<std::size_t>(code)] = GetCommandHandler(code);
    s.specialSystem = GetCommandHandler(kSpecialSystemCode);
    s.hook = SetRuntimeErrorCaptureHook(&Discard);
    std::error_code error;
    s.cwd = fs::current_path(error);
    if (folder_.empty()) return;

    DataFileServices& data = GetDataFileServices();
    data.showMessageBox = [](const std::string&, const std::string&) {};
    data.reportRuntimeError = &Discard;
    data.exitProgram = [](int) {};
    data.damagedFile = [](const std::string&) {};
    fs::current_path(folder_, error);
    if (error) return;
    ExeFolder = folder_.string() + "/";
    DataPath = ExeFolder;
    ScreenWidth = 320;
    ScreenHeight = 240;
    WindowScale = 1;

    TheBasicData = Game_BasicData();
    TheBasicData.settingTexts[0] = kTitle;
    TheGameSystem = Game_System(Game_System::QuietConstruction{});
    TheGameSystem.gameState = GameState::Run;
    TheMapState = Game_MapState();
    ThePictureList.Clear(true);
    TheSaveManager = Game_SaveManager();
    TheSaveStream = SaveStream();
    TheInput = Game_Input();
    TheCommonEvents = Game_CommonEventList();
    ResetSavePartTable();
    ResetSnapshotLiveServices();
    ResetSaveFileServices();
    SaveJustLoaded = 0;
    CommandStepCounter = 0;
    RunningInterpreter = nullptr;
    MainInterpreterResetRequest = 0;
    // Every report adds to the debug text: a long fuzz run would keep all of them.
    DebugWindowText.clear();

    LoadDatabases(DataPath, false);
    BuildDatabaseNameIndex();
    // The variable store takes its sizes from the databases just read.
    TheVariables = Game_Variables();
    TheSystemState = Game_SystemState();
    if (!LoadCommonEvents("BasicData/CommonEvent.dat")) return;
    script.push_back(Command({kEndOfListCode}));
    TheCommonEvents.events[kScriptCommonEvent].commands.List() = std::move(script);
    TheCommonEvents.events[kScriptCommonEvent].startByte = scriptStartByte;
    TheCommonEvents.events[kScriptCommonEvent].conditionVariable = 2000000;
    TheCommonEvents.events[kScriptCommonEvent].conditionValue = 0;
    InstallCommandModules();
    InstallSaveCommands();
    InstallMapLinks();
    for (std::int32_t code : kLeftOut) SetCommandHandler(code, nullptr);
    // The compile pass prepares commands by the handlers in place, as at the start.
    BuildCommonEventNameMap();
    CompileCommonEvents();

    Player() = Game_Player();
    MapPlayer = &Player();
    Game_TileSet tiles;
    tiles.chipFlags.assign(64, 0);
    tiles.chipTags.assign(64, 0);
    TheMapState.tileSetList.tileSets = {tiles};
    if (!TheMapState.LoadMap(kMapId)) return;
    Player().TransferTo(2, 2);
    TheSystemState.mainInterpreter->Setup(true);

    // The frame's own steps that need no graphics library: the map, the player, the main
    // interpreter, the parallel common events, the pictures, the timers and the screen effects.
    ResetSceneServices();
    const SceneServices defaults = GetSceneServices();
    ClearSceneServices();
    SceneServices& scene = GetSceneServices();
    scene.updateMap = defaults.updateMap;
    scene.playerUpdateInput = defaults.playerUpdateInput;
    scene.runMainInterpreter = defaults.runMainInterpreter;
    scene.runCommonEvents = defaults.runCommonEvents;
    scene.updatePictures = defaults.updatePictures;
    scene.updateTimers = defaults.updateTimers;
    scene.updateEffects = defaults.updateEffects;
    s.scene = std::make_unique<Game_Scene>();
    ready_ = true;
}

LiveGameScope::~LiveGameScope() {
    Saved& s = *saved_;
    s.scene.reset();
    TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
    TheVariables = Game_Variables(Game_Variables::QuietConstruction{});
    TheGameSystem = Game_System(Game_System::QuietConstruction{});
    TheMapState = Game_MapState();
    ThePictureList.Clear(true);
    TheSaveManager = Game_SaveManager();
    TheSaveStream = SaveStream();
    TheInput = Game_Input();
    TheCommonEvents = Game_CommonEventList();
    TheVariableDatabase = Game_Database();
    TheSystemDatabase = Game_Database();
    TheUserDatabase = Game_Database();
    DatabaseBaseline.clear();
    VariableDatabaseProjectSource = {};
    TheBasicData = Game_BasicData();
    ResetSavePartTable();
    ResetSnapshotLiveServices();
    ResetSaveFileServices();
    SaveJustLoaded = 0;
    CommandStepCounter = 0;
    RunningInterpreter = nullptr;
    MainInterpreterResetRequest = 0;
    MapPlayer = s.player;
    DebugWindowText = s.debugText;
    for (std::int32_t code = 0; code <= kLastSavedCode; ++code)
        SetCommandHandler(code, s.handlers[static_cast<std::size_t>(code)]);
    SetCommandHandler(kSpecialSystemCode, s.specialSystem);
    GetInterpreterLinks() = s.interpreterLinks;
    GetVariableStoreLinks() = s.storeLinks;
    GetDataFileServices() = s.dataServices;
    GetSceneServices() = s.sceneServices;
    SetRuntimeErrorCaptureHook(s.hook);
    ExeFolder = s.exeFolder;
    DataPath = s.dataPath;
    ScreenWidth = s.screen[0];
    ScreenHeight = s.screen[1];
    WindowScale = s.screen[2];
    std::error_code error;
    if (!s.cwd.empty()) fs::current_path(s.cwd, error);
}

void LiveGameScope::Frames(int count) {
    if (!ready_) return;
    for (int i = 0; i < count && TheGameSystem.gameState == GameState::Run; ++i)
        saved_->scene->UpdateFrame();
}

}  // namespace fuzz_game
