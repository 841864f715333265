// The save-file side of velk-gamedata: describes a ".sav" read through the player's own save
// readers, without moving or changing the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/data/SaveStream.h"
#include "tools/gamedata/GameDataJson.h"

namespace gamedata {

// The data folder a save belongs to when none is given: the folder above the save's own folder
// (saves lie in GAME/Save/), or "Data/" in it when only that holds "BasicData/".
std::string GuessGameFolder(const std::string& savePath);

// Reads the save at `path` as a save of the game in `gameFolder` (whose "BasicData" databases the
// save's variable database part needs) and describes its header and its seven parts. A save the
// readers refuse throws std::runtime_error whose message begins with the path.
Json DecodeSave(const std::string& path, const std::string& gameFolder);

// The save at `path`, of the game in `gameFolder`, written again in `form` (the layout of an
// older format, texts in the game's code page as "Game.dat" names it, the replay part kept) with
// the given seeds (all 0: a plain body). The save keeps its title and everything the form holds.
// Throws std::runtime_error, beginning with the path, when the save cannot be read, the game's
// "Game.dat" cannot, or a text of the save has no form in the code page.
std::vector<std::uint8_t> ConvertSave(const std::string& path, const std::string& gameFolder,
                                      const SaveForm& form,
                                      const std::array<std::uint8_t, 3>& seeds);

}  // namespace gamedata
