/*
 * Decodes fuzz bytes as a save file against a fixed sample game and checks that an accepted save
 * can be encoded and decoded again. Game() builds the sample databases once per process, and
 * GameScope puts them into the globals for the length of one call. Each entry creates its
 * GameScope first, because the decoder and encoder work on those globals, and does no more when
 * the sample game could not be built. The seed maker encodes one small game in several forms.
 */
#include "fuzz/SaveFileFuzzEntry.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/data/SaveStream.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/world/Game_MapState.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

// The game the saves belong to: its databases, whose variable database's definitions the save
// reader reads again from their file.
struct FuzzGame {
    // Stays false when a database file could not be written; the entries then do nothing.
    bool ready = false;
    Game_Database user, variable, system;
    DatabaseProjectSource projectSource;
    std::vector<DatabaseBaselineType> baseline;
};

// The result is kept in a static, so a failed build is not tried again. LoadDatabases overwrites
// the global databases, so the first call has to come after GameScope has saved them.
const FuzzGame& Game() {
    static const FuzzGame game = [] {
        FuzzGame g;
        // The process id keeps fuzz processes that run side by side out of each other's files. The
        // folder is not removed here, as later reads still need the variable database's file.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("velk_savefuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "BasicData");
        const char* bases[] = {"CDataBase", "DataBase", "SysDataBase"};
        const std::int32_t kinds[] = {kVariableDatabase, 0, kSystemDatabase};
        for (int i = 0; i < 3; ++i) {
            const Game_Database db = gamedata::MakeSampleDatabase(kinds[i], 4, 7 + i);
            if (!gamedata::SaveDatabaseFiles((folder / "BasicData" / bases[i]).string(), db, {}))
                return g;
        }
        // The databases are loaded from the files just written, not taken from memory, so that the
        // project source and the baseline are filled in along with them.
        LoadDatabases(folder.string() + "/", false);
        g.user = TheUserDatabase;
        g.variable = TheVariableDatabase;
        g.system = TheSystemDatabase;
        g.projectSource = VariableDatabaseProjectSource;
        g.baseline = DatabaseBaseline;
        g.ready = true;
        return g;
    }();
    return game;
}

// Puts the fuzz game in place (messages and exits silenced) and the previous globals back
// afterwards, so that the entry leaves nothing behind in a test program.
class GameScope {
  public:
    // The order matters: the initialisers copy the old globals, then the services are silenced,
    // and only then is Game() called, which may load files and replace the databases.
    GameScope()
        : services_(GetDataFileServices()),
          basicData_(TheBasicData),
          user_(TheUserDatabase),
          variable_(TheVariableDatabase),
          system_(TheSystemDatabase),
          projectSource_(VariableDatabaseProjectSource),
          baseline_(DatabaseBaseline) {
        DataFileServices& s = GetDataFileServices();
        s.showMessageBox = [](const std::string&, const std::string&) {};
        s.reportRuntimeError = [](const std::string&, const std::string&, const std::string&) {};
        // Returns instead of ending the process, so the code that asked for the exit goes on
        // running.
        s.exitProgram = [](int) {};
        s.damagedFile = [](const std::string&) {};
        const FuzzGame& game = Game();
        ready_ = game.ready;
        TheUserDatabase = game.user;
        TheVariableDatabase = game.variable;
        TheSystemDatabase = game.system;
        VariableDatabaseProjectSource = game.projectSource;
        DatabaseBaseline = game.baseline;
        TheBasicData.settingTexts[0] = "Fuzz Game";
    }
    ~GameScope() {
        GetDataFileServices() = services_;
        TheBasicData = basicData_;
        TheUserDatabase = user_;
        TheVariableDatabase = variable_;
        TheSystemDatabase = system_;
        VariableDatabaseProjectSource = projectSource_;
        DatabaseBaseline = baseline_;
        // Not saved by the constructor: it is set to 0, whatever it was before.
        MapLayersMissing = 0;
        TheSaveStream.Release();
    }
    // A copy would put the saved globals back a second time when it is destroyed.
    GameScope(const GameScope&) = delete;
    GameScope& operator=(const GameScope&) = delete;
    bool ready() const { return ready_; }

  private:
    DataFileServices services_;
    Game_BasicData basicData_;
    Game_Database user_, variable_, system_;
    DatabaseProjectSource projectSource_;
    std::vector<DatabaseBaselineType> baseline_;
    bool ready_ = false;
};

}  // namespace

int RunSaveFileFuzzInput(const std::uint8_t* data, std::size_t size) {
    GameScope scope;
    if (!scope.ready()) return 0;
    auto snapshot = std::make_unique<Game_SaveData>();
    SaveFileInfo info;
    const bool ok = DecodeSaveFile(std::vector<std::uint8_t>(data, data + size), *snapshot, info);
    if (ok) {
        // A few bytes may be left unread, up to kSaveSlack; more means the reader accepted a file
        // it did not follow to its end.
        if (info.bytesLeft > kSaveSlack) std::abort();
        // What was accepted is a whole game: it writes and reads back, in the newest form and
        // in its own.
        SaveForm own;
        own.format = info.format;
        own.utf8 = info.utf8;
        // The default form is the newest one; the second repeats the format and text encoding the
        // input came in.
        for (const SaveForm& form : {SaveForm{}, own}) {
            const auto again = EncodeSaveFile(*snapshot, {1, 2, 3}, form);
            auto second = std::make_unique<Game_SaveData>();
            SaveFileInfo secondInfo;
            // Only acceptance is required; the second snapshot is not compared with the first.
            if (!DecodeSaveFile(again, *second, secondInfo)) std::abort();
        }
    }
    return 0;
}

// Tells whether the decoder takes the bytes, without the round trip of the fuzz entry. Also false
// when the sample game is not ready.
bool AcceptsSaveFile(const std::vector<std::uint8_t>& bytes) {
    GameScope scope;
    auto snapshot = std::make_unique<Game_SaveData>();
    SaveFileInfo info;
    return scope.ready() && DecodeSaveFile(bytes, *snapshot, info);
}

// Returns eight seeds, three in the default form or close to it and five in code-page forms, or an
// empty list when the sample game is not ready.
std::vector<std::vector<std::uint8_t>> MakeSaveFileFuzzSeeds() {
    std::vector<std::vector<std::uint8_t>> seeds;
    GameScope scope;
    if (!scope.ready()) return seeds;
    auto data = std::make_unique<Game_SaveData>();
    data->variables.SetValue(2000000, 5, &data->variableDatabase);
    data->variables.SetString(3000000, &data->variableDatabase, "text");
    data->variableDatabase = TheVariableDatabase;
    data->mapState.events.resize(2);
    data->playerPart.player.footsteps = {2, 8};
    seeds.push_back(EncodeSaveFile(*data, {0, 0, 0}));
    seeds.push_back(EncodeSaveFile(*data, {9, 4, 1}));
    auto codePage = seeds[0];
    codePage[6] = 0;
    seeds.push_back(codePage);
    // The older forms the readers take: code-page texts, and the layouts of older formats.
    data->variables.SetString(3000001, &data->variableDatabase, "テキスト");
    for (std::int16_t format : {SaveForm::kOldest, std::int16_t{110}, std::int16_t{124},
                                std::int16_t{137}, SaveForm::kNewest}) {
        SaveForm form;
        form.format = format;
        form.utf8 = false;
        // Only the seed in format 110 sets withReplay; the other four leave it off.
        form.withReplay = format == 110;
        seeds.push_back(EncodeSaveFile(*data, {0, 0, 0}, form));
    }
    return seeds;
}
