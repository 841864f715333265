/*
 * Reads a save slot of a game folder with the runtime's own save manager, or writes one that the
 * caller fills in, and hands failures back as text. ReadSave and WriteSave both first set the
 * runtime's globals aside in a BorrowedRuntime, then load the game through EnterGame and let
 * TheSaveManager do the file work; the destructor puts the globals back. A SavedGame keeps its own
 * copy of the data, so its lookups work after that. The globals belong to the whole process, so
 * two calls must not run at once.
 */
#include "SaveReadBack.h"

#include <stdexcept>
#include <utility>

#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/world/Game_MapState.h"

namespace save_read_back {

namespace fs = std::filesystem;

namespace {

// Self variables are addressed by one number: the base, plus the event times a step, plus the
// slot. The step is 10 for map events and 100 for common events.
constexpr std::int32_t kMapEventSelfBase = 1000000;
constexpr std::int32_t kCommonSelfBase = 15000000;

// Points to the list of the current borrow, and is null outside one. The hook is a plain function
// without state, so it finds its list here.
std::vector<std::string>* Reports = nullptr;

void Record(const std::string& first, const std::string&, const std::string&) {
    if (Reports != nullptr) Reports->push_back(first);
}

// Callers append names such as "BasicData/Game.dat" directly, so the result must end in a slash.
// From the current folder /a, "b/../c" becomes "/a/c/".
std::string Folder(const fs::path& path) {
    std::string text = fs::absolute(path).lexically_normal().string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

// The runtime globals a read uses, taken while it runs and put back after it. The game's data
// readers refuse by throwing instead of showing a box or ending the process.
class BorrowedRuntime {
  public:
    // The list passed in is kept by pointer, so it must outlive this object; both callers declare
    // it first. Members are initialised in the order they are declared, which the list here
    // follows. The hook goes in while Reports is still null, so a report made before the body sets
    // it is dropped.
    explicit BorrowedRuntime(std::vector<std::string>& reports)
        : exeFolder_(std::move(ExeFolder)),
          dataPath_(std::move(DataPath)),
          basicData_(TheBasicData),
          charSet_(GameCharSetIndex),
          language_(UiLanguage),
          userDatabase_(std::move(TheUserDatabase)),
          variableDatabase_(std::move(TheVariableDatabase)),
          systemDatabase_(std::move(TheSystemDatabase)),
          baseline_(std::move(DatabaseBaseline)),
          projectSource_(std::move(VariableDatabaseProjectSource)),
          manager_(std::move(TheSaveManager)),
          gameState_(TheGameSystem.gameState),
          layersMissing_(MapLayersMissing),
          services_(GetDataFileServices()),
          hook_(SetRuntimeErrorCaptureHook(&Record)) {
        // The runtime's file calls may make the game's folder the current one.
        std::error_code error;
        // With the error code a failure gives an empty path instead of a throw, and the destructor
        // then leaves the current folder alone.
        currentFolder_ = fs::current_path(error);
        Reports = &reports;
        // The old manager was moved from, so a new one is needed; it also starts without the
        // caller's entries.
        TheSaveManager = Game_SaveManager();
        // Reports are made only while the game runs.
        TheGameSystem.gameState = GameState::Run;
        // A reference, so the assignments below change the live services; services_ already holds
        // the copy to restore.
        DataFileServices& s = GetDataFileServices();
        // The text of the box becomes the exception's message, which ReadSave and WriteSave catch
        // and return as the error.
        s.showMessageBox = [](const std::string& text, const std::string&) {
            throw std::runtime_error(text);
        };
        s.exitProgram = [](int) { throw std::runtime_error("the game's data cannot be used"); };
        s.damagedFile = [](const std::string& path) {
            throw std::runtime_error(path + " is damaged");
        };
    }
    // Runs on every way out of ReadSave and WriteSave, early returns and caught exceptions
    // included. Reports is cleared first, so nothing more is added to the caller's list while the
    // rest is put back.
    ~BorrowedRuntime() {
        std::error_code error;
        if (!currentFolder_.empty()) fs::current_path(currentFolder_, error);
        Reports = nullptr;
        SetRuntimeErrorCaptureHook(hook_);
        GetDataFileServices() = services_;
        MapLayersMissing = layersMissing_;
        TheGameSystem.gameState = gameState_;
        TheSaveManager = std::move(manager_);
        VariableDatabaseProjectSource = std::move(projectSource_);
        DatabaseBaseline = std::move(baseline_);
        TheSystemDatabase = std::move(systemDatabase_);
        TheVariableDatabase = std::move(variableDatabase_);
        TheUserDatabase = std::move(userDatabase_);
        UiLanguage = language_;
        GameCharSetIndex = charSet_;
        TheBasicData = basicData_;
        DataPath = std::move(dataPath_);
        ExeFolder = std::move(exeFolder_);
    }
    // A copy would put the saved globals back a second time, from members already moved out.
    BorrowedRuntime(const BorrowedRuntime&) = delete;
    BorrowedRuntime& operator=(const BorrowedRuntime&) = delete;

  private:
    std::string exeFolder_, dataPath_;
    Game_BasicData basicData_;
    std::int32_t charSet_, language_;
    Game_Database userDatabase_, variableDatabase_, systemDatabase_;
    std::vector<DatabaseBaselineType> baseline_;
    DatabaseProjectSource projectSource_;
    Game_SaveManager manager_;
    GameState gameState_;
    std::uint8_t layersMissing_;
    DataFileServices services_;
    RuntimeErrorCaptureHook hook_;
    fs::path currentFolder_;
};

}  // namespace

namespace {

// Makes the borrowed runtime the game's: its base folder, data folder, "Game.dat" and databases.
// False with `error` set when the game's data cannot be read.
bool EnterGame(const fs::path& gameFolder, const fs::path& dataFolder, std::string& error) {
    // Must run inside a BorrowedRuntime, as it overwrites the globals without saving them. Besides
    // returning false it can throw, through the replaced services, so callers keep it in their try
    // block.
    ExeFolder = Folder(gameFolder);
    DataPath = Folder(dataFolder);
    // The save names its game by the title, and its variable database part needs the game's
    // databases. A "Game.dat" of a version byte the player does not know is told and played on,
    // with what was read of it: its saves are read back the same way.
    const std::string basic = DataPath + "BasicData/Game.dat";
    std::error_code missing;
    if (!fs::is_regular_file(basic, missing)) {
        error = "cannot read " + basic;
        return false;
    }
    ReadBasicData(basic, false);
    LoadDatabases(DataPath, false);
    return true;
}

}  // namespace

SavedGame ReadSave(const fs::path& gameFolder, const fs::path& dataFolder, std::int32_t slot,
                   const std::string& name) {
    SavedGame result;
    BorrowedRuntime borrowed(result.reports);
    try {
        if (!EnterGame(gameFolder, dataFolder, result.error)) return result;
        const std::string path = Game_SaveManager::SlotPath(slot, name);
        // Load works on the same slot and name that gave path, so path also finds the loaded entry
        // below.
        if (!TheSaveManager.Load(slot, false, false, name)) {
            result.error = "the save manager could not read " + path;
            for (const std::string& report : result.reports) result.error += "; " + report;
            return result;
        }
        // Copies the entry out of the manager, because the destructor of borrowed replaces that
        // manager when this function returns.
        result.data = std::make_shared<Game_SaveData>(TheSaveManager.Entry(path));
        result.data->Relink();
        // Set last, so a throw or refusal at any earlier step leaves read as it was and error
        // filled.
        result.read = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

bool WriteSave(const fs::path& gameFolder, const fs::path& dataFolder, std::int32_t slot,
               const std::function<void(Game_SaveData&)>& fill, std::string& error,
               const std::string& name) {
    std::vector<std::string> reports;
    BorrowedRuntime borrowed(reports);
    try {
        if (!EnterGame(gameFolder, dataFolder, error)) return false;
        const std::string path = Game_SaveManager::SlotPath(slot, name);
        Game_SaveData& entry = TheSaveManager.Entry(path);
        // Gives the entry the game's own variable database before fill runs, so the caller changes
        // only the values it cares about.
        entry.variableDatabase = TheVariableDatabase;
        entry.Relink();
        fill(entry);
        // Relinked once more because fill may have replaced parts of the entry, and the file is
        // written from it next.
        entry.Relink();
        if (!TheSaveManager.WriteSaveFile(true, path)) {
            error = "the save manager could not write " + path;
            for (const std::string& report : reports) error += "; " + report;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Returns 0 without data, which looks the same as a variable that holds 0; check read to tell them
// apart.
std::int32_t SavedGame::Number(std::int32_t id) const {
    if (!data) return 0;
    data->Relink();
    return data->variables.GetValue(id, &data->variableDatabase);
}

std::string SavedGame::String(std::int32_t id) const {
    if (!data) return {};
    data->Relink();
    return data->variables.GetString(id, &data->variableDatabase);
}

std::int32_t SavedGame::MapEventSelf(std::int32_t map, std::int32_t event,
                                     std::int32_t slot) const {
    if (!data) return 0;
    data->Relink();
    // The id holds only the event and the slot, so the map is passed separately. Event 3, slot 2
    // gives 1000000 + 30 + 2 = 1000032. A slot must stay within 0 to 9: slot 12 of event 3 would
    // give 1000042, which is slot 2 of event 4.
    data->variables.mapOverride = map;
    return data->variables.GetValue(kMapEventSelfBase + event * 10 + slot, &data->variableDatabase);
}

std::int32_t SavedGame::CommonSelf(std::int32_t commonEvent, std::int32_t slot) const {
    // Common event 7, slot 4 gives 15000000 + 700 + 4 = 15000704. Slots run from 0 to 99 before
    // they reach the next event's numbers.
    return Number(kCommonSelfBase + commonEvent * 100 + slot);
}

std::string SavedGame::CommonSelfString(std::int32_t commonEvent, std::int32_t slot) const {
    // Uses the same numbering as CommonSelf but looks the id up as a string, giving an empty one
    // without data.
    return String(kCommonSelfBase + commonEvent * 100 + slot);
}

}  // namespace save_read_back
