// Reads a save file that a game run left behind back through the runtime's save manager, in the
// test's own process, and gives its variables by their script ids: what the end-to-end tests check
// after a run. The read borrows the runtime's globals (base folder, the game's "Game.dat" and
// databases, the manager) and puts them back as they were; it never shows or waits, and what the
// manager reported while reading is returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/save/Game_SaveManager.h"

namespace save_read_back {

class SavedGame {
  public:
    // True when the manager read the save whole; otherwise `error` says why.
    bool read = false;
    std::string error;
    // The reports the manager made while reading (first lines).
    std::vector<std::string> reports;

    // Any id a script reads (normal, spare, string and system variables, ...), answered from the
    // save as the manager's own single-value reads answer it.
    std::int32_t Number(std::int32_t id) const;
    std::string String(std::int32_t id) const;
    // Self variable `slot` (0..9) of map event `event` on map `map`.
    std::int32_t MapEventSelf(std::int32_t map, std::int32_t event, std::int32_t slot) const;
    // Self variable `slot` of common event `commonEvent`: numbers in slots 0..4 and 10..99, texts
    // in slots 5..9.
    std::int32_t CommonSelf(std::int32_t commonEvent, std::int32_t slot) const;
    std::string CommonSelfString(std::int32_t commonEvent, std::int32_t slot) const;

    // The whole snapshot (null when not read).
    std::shared_ptr<Game_SaveData> data;
};

// Reads slot `slot` of the save prefix `name` below `gameFolder` (the executable's folder, where
// "Save/" lies) as a save of the game whose data folder (holding "BasicData/") is `dataFolder`.
SavedGame ReadSave(const std::filesystem::path& gameFolder, const std::filesystem::path& dataFolder,
                   std::int32_t slot, const std::string& name = kDefaultSavePrefix);

// Writes slot `slot` through the save manager as the game in `dataFolder` would: a fresh snapshot
// whose variable database is the game's, changed by `fill`, saved below `gameFolder`. The
// fixture of the tests that need a real save of a game without playing up to its save point.
// False with `error` set when the game's data cannot be read or the file cannot be written.
bool WriteSave(const std::filesystem::path& gameFolder, const std::filesystem::path& dataFolder,
               std::int32_t slot, const std::function<void(Game_SaveData&)>& fill,
               std::string& error, const std::string& name = kDefaultSavePrefix);

}  // namespace save_read_back
