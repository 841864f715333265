#include "tools/gamedata/GameDataSave.h"

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "runtime/base/GameRandom.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/world/Game_MapState.h"

namespace gamedata {

namespace {

// While a save is decoded nothing is shown or ended: every refusal of the database readers
// becomes an exception.
class QuietSaveServices {
  public:
    QuietSaveServices() {
        DataFileServices& s = GetDataFileServices();
        s.showMessageBox = [](const std::string& text, const std::string&) {
            throw std::runtime_error(text);
        };
        s.reportRuntimeError = [](const std::string& line1, const std::string&,
                                  const std::string&) { throw std::runtime_error(line1); };
        s.exitProgram = [](int) {
            throw std::runtime_error("the game's databases cannot be used");
        };
        s.damagedFile = [](const std::string& path) {
            throw std::runtime_error(path + " is damaged; the file was left unchanged");
        };
    }
    ~QuietSaveServices() {
        GetDataFileServices() = saved_;
        MapLayersMissing = 0;
    }
    QuietSaveServices(const QuietSaveServices&) = delete;
    QuietSaveServices& operator=(const QuietSaveServices&) = delete;

  private:
    DataFileServices saved_ = GetDataFileServices();
};

Json CharacterJson(const Game_Character& c) {
    return Json{{"id", c.id},
                {"x", c.x},
                {"y", c.y},
                {"direction", c.direction},
                {"graphic", c.graphicName},
                {"moveSpeed", c.moveSpeed},
                {"erased", c.erased}};
}

Json PartsJson(Game_SaveData& data) {
    const Game_MapState& map = data.mapState;
    Json events = Json::array();
    for (const Game_Character& event : map.events) events.push_back(CharacterJson(event));
    Json followers = Json::array();
    for (const Game_Character& f : data.playerPart.player.followers)
        followers.push_back(CharacterJson(f));
    Json pictures = Json::array();
    for (const auto& picture : data.pictures.pictures) {
        const Game_Picture& p = *picture;
        pictures.push_back({{"id", p.id},
                            {"source", p.isString != 0 ? p.text.sourceText.str() : p.fileName},
                            {"isString", p.isString},
                            {"isFigure", p.isFigure},
                            {"x", p.x},
                            {"y", p.y},
                            {"divisions", {p.divisionsX, p.divisionsY}},
                            {"pattern", p.pattern},
                            {"opacity", p.opacity},
                            {"blendKind", p.blendKind},
                            {"zoom", {p.zoomX, p.zoomY}},
                            {"angle", p.angle},
                            {"anchor", p.anchor},
                            {"mapLinked", p.mapLinked},
                            {"erasing", p.erasing},
                            {"filters", p.filters}});
    }
    const Game_SystemState& s = data.systemState;
    const Game_Variables& v = data.variables;
    return Json{
        {"map",
         {{"id", map.mapId},
          {"displayX", map.displayX},
          {"displayY", map.displayY},
          {"width", map.GetWidth()},
          {"height", map.GetHeight()},
          {"layersSaved", MapLayersMissing == 0},
          {"images", map.imageNames},
          {"events", events},
          {"intList", map.intList}}},
        {"system",
         {{"playTimeSeconds", s.playTimeSeconds},
          {"currentBgm", s.currentBgm},
          {"currentBgs", s.currentBgs},
          {"bgmFile", s.bgmFileName},
          {"bgsFile", s.bgsFileName},
          {"messageSpeed", s.messageSpeed},
          {"transition", {s.transitionImage, s.transitionTime, s.transitionMode}},
          {"fontNames", s.fontNames},
          {"keyCodes", s.keyCodes}}},
        {"variables",
         {{"numbers", v.numberLists},
          {"strings", v.strings},
          {"mapEventSelf", v.mapEventSelf},
          {"commonSelfIntegers", v.commonSelfIntegers},
          {"commonSelfStrings", v.commonSelfStrings}}},
        {"player",
         {{"player", CharacterJson(data.playerPart.player)},
          {"followers", followers},
          {"trailFrozen", data.playerPart.player.trailFrozen},
          {"footsteps", data.playerPart.player.footsteps}}},
        {"pictures", pictures},
        {"variableDatabase", ToJson(data.variableDatabase)},
        {"replay", {{"entries", data.inputReplay.counts.size()}}},
    };
}

}  // namespace

std::string GuessGameFolder(const std::string& savePath) {
    const std::filesystem::path folder = std::filesystem::path(savePath).parent_path();
    std::filesystem::path game = folder.parent_path();
    if (game.empty()) game = ".";
    // The player's default data folder, "Data/" beside "Save/".
    std::error_code error;
    if (!std::filesystem::is_directory(game / "BasicData", error) &&
        std::filesystem::is_directory(game / "Data" / "BasicData", error)) {
        game /= "Data";
    }
    return game.string();
}

namespace {

std::string WithSlash(const std::string& folder) {
    return !folder.empty() && folder.back() != '/' ? folder + '/' : folder;
}

// The character set of the game in `folder` (ending in "/"), which names the code page of its
// old saves, taken from its "Game.dat" while the object lives; false when it has none.
class GameCharacterSet {
  public:
    explicit GameCharacterSet(const std::string& folder) {
        Game_BasicData basic;
        std::error_code error;
        const std::string path = folder + "BasicData/Game.dat";
        found_ =
            std::filesystem::is_regular_file(path, error) && ReadBasicData(path, false, basic) == 1;
        if (!found_) GameCharSetIndex = kept_;
        UiLanguage = keptLanguage_;
    }
    ~GameCharacterSet() { GameCharSetIndex = kept_; }
    GameCharacterSet(const GameCharacterSet&) = delete;
    GameCharacterSet& operator=(const GameCharacterSet&) = delete;
    bool found() const { return found_; }

  private:
    const std::int32_t kept_ = GameCharSetIndex;
    const std::int32_t keptLanguage_ = UiLanguage;
    bool found_ = false;
};

// The state of the game's random generator that the variables part of a save begins with: a save
// written again keeps its own, where the part's writer takes the generator's. While the object
// lives, the variables part's reader notes the state of each save read, and UseSavedState puts it
// into the generator, whose own state comes back at the end.
class SavedRandomState {
  public:
    SavedRandomState() {
        for (SavePart& part : SavePartTable()) {
            if (std::string(part.name) != "variables") continue;
            reader_ = part.read;
            part.read = ReadNotingState;
        }
    }
    ~SavedRandomState() {
        for (SavePart& part : SavePartTable())
            if (std::string(part.name) == "variables") part.read = reader_;
        GameRandom(2, generator_);
    }
    SavedRandomState(const SavedRandomState&) = delete;
    SavedRandomState& operator=(const SavedRandomState&) = delete;

    void UseSavedState() const { GameRandom(2, static_cast<std::uint32_t>(noted_)); }

  private:
    static bool ReadNotingState(Game_SaveData& data) {
        SaveStream& s = TheSaveStream;
        const std::int32_t at = s.position;
        if (s.ReadInt32(noted_)) s.position = at;
        return reader_(data);
    }
    static inline bool (*reader_)(Game_SaveData&) = nullptr;
    static inline std::int32_t noted_ = 0;
    const std::uint32_t generator_ = GameRandom(1, 0);
};

// Reads the save at `path` with the databases of the game in `folder` (ending in "/"); throws
// when the save is not readable.
void ReadToolSave(const std::string& path, const std::string& folder, Game_SaveData& data,
                  SaveFileInfo& info) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeDataFile(path, bytes)) throw std::runtime_error(path + ": cannot read the file");
    try {
        LoadDatabases(folder, false);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": the game's databases in " + folder +
                                 " cannot be read (name the data folder holding BasicData/ "
                                 "with --game): " +
                                 e.what());
    }
    bool ok = false;
    try {
        ok = DecodeSaveFile(bytes, data, info);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    if (!ok)
        throw std::runtime_error(path +
                                 ": not a readable save (cut short, damaged, newer than "
                                 "format 140, or its check byte differs)");
}

// The body of a snapshot in `form` with UTF-8 texts: what the form holds, without its header's
// random filler.
std::vector<std::uint8_t> Utf8Body(Game_SaveData& data, SaveForm form) {
    form.utf8 = true;
    std::vector<std::uint8_t> bytes = EncodeSaveFile(data, {0, 0, 0}, form);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kSaveHeaderSize));
    return bytes;
}

}  // namespace

Json DecodeSave(const std::string& path, const std::string& gameFolder) {
    QuietSaveServices quiet;
    // A save of a game without "Game.dat" is read as one of a Japanese game.
    const GameCharacterSet charSet(WithSlash(gameFolder));
    auto data = std::make_unique<Game_SaveData>();
    SaveFileInfo info;
    ReadToolSave(path, WithSlash(gameFolder), *data, info);
    Json doc{{"kind", "save"},
             {"seeds", info.seeds},
             {"check", info.check},
             {"utf8", info.utf8},
             {"title", info.title},
             {"format", info.format},
             {"bytesLeft", info.bytesLeft}};
    doc.update(PartsJson(*data));
    return doc;
}

std::vector<std::uint8_t> ConvertSave(const std::string& path, const std::string& gameFolder,
                                      const SaveForm& form,
                                      const std::array<std::uint8_t, 3>& seeds) {
    QuietSaveServices quiet;
    const std::string folder = WithSlash(gameFolder);
    // The game's character set names the code page of its old saves, both the one read and the
    // one written.
    const GameCharacterSet charSet(folder);
    if (!charSet.found())
        throw std::runtime_error(path + ": the game's " + folder +
                                 "BasicData/Game.dat cannot be read (name the data folder "
                                 "holding BasicData/ with --game)");
    const Game_BasicData keptBasic = TheBasicData;
    struct RestoreTitle {
        const Game_BasicData& basic;
        ~RestoreTitle() { TheBasicData = basic; }
    } restore{keptBasic};
    const SavedRandomState random;
    auto data = std::make_unique<Game_SaveData>();
    SaveFileInfo info;
    ReadToolSave(path, folder, *data, info);
    // The save keeps its own title, which the body prefix takes from the game's record, and its
    // own random state, which the variables part takes from the generator.
    TheBasicData.settingTexts[0] = info.title;
    random.UseSavedState();
    std::vector<std::uint8_t> bytes = EncodeSaveFile(*data, seeds, form);
    if (!form.utf8) {
        // Every text must come back as it was: a character the code page does not have would be
        // lost in the converted save. The same form in UTF-8, read back, is what it must match
        // (an older form gives back less than the save held, in either text form).
        SaveForm inUtf8 = form;
        inUtf8.utf8 = true;
        auto back = std::make_unique<Game_SaveData>();
        auto backUtf8 = std::make_unique<Game_SaveData>();
        SaveFileInfo backInfo, backUtf8Info;
        const bool read = DecodeSaveFile(bytes, *back, backInfo);
        const bool readUtf8 =
            DecodeSaveFile(EncodeSaveFile(*data, {0, 0, 0}, inUtf8), *backUtf8, backUtf8Info);
        if (!read || !readUtf8 || backInfo.title != info.title ||
            Utf8Body(*back, form) != Utf8Body(*backUtf8, form))
            throw std::runtime_error(path +
                                     ": a text of the save has no form in the game's code "
                                     "page (" +
                                     std::string(GameCodePageLocale()) +
                                     "); the save stays in UTF-8");
    }
    return bytes;
}

}  // namespace gamedata
