// The whole-game document: one readable JSON description of a game's data folder, and the named
// event commands that make its scripts readable. velk-gamedata "build" writes the folder.
//
//   {"kind": "game",
//    "form": "plain", "seeds": [0, 0, 0], "utf8": true,   the header of every data file; text
//                           that is not UTF-8 is in the code page of the game's character set
//                           (a "locale" names another); the maps of a "protected" game are
//                           scrambled, as maps have no protected form
//    "basic": {...},        "Game.dat": named settings (below) over the defaults, and the lists
//                           "settingBytes", "settingTexts", "settingNumbers" of a "basic" document
//    "tileSets": [...],     "TileSetData.dat", as the "data" of a "tileset" document
//    "databases": {"DataBase": {...}, "CDataBase": {...}, "SysDataBase": {...}},
//                           each the "data" of a "database" document
//    "commonEvents": [...], "CommonEvent.dat", as the "data" of a "commonevent" document
//    "maps": {"MapData/Map001.mps": {...}}}   map files by path in the folder, each the "data" of a
//                           "map" document; a map may give its layers as "rows" (below)
//
// Named settings of "basic": "title", "tileSize", "frameRate", "midi" (flag), "characterSet",
// "characterDirections", "movementDirections" (4 or 8), "stepLength" (1: a whole tile per step),
// "patterns", "screenWidth", "screenHeight", "playerGraphic", "dataVersion", "editorVersion",
// "smoothScaling" (the texture filter scaled pictures and text are drawn with: 0 nearest, 1
// bilinear).
//
// Map rows: "rows": [[row strings of layer 0], [layer 1], [layer 2]] with one character per cell
// (all rows of a layer as long as the map is wide), and "legend": {"c": tile} where a tile is a
// base chip number, or {"autotile": k} for autotile k (2 to 32) whose part codes are worked out
// from the neighbouring cells of the same autotile; a blank is no tile.
//
// Named commands stand in a command list beside numeric ones ({"arguments": [...]}): an object with
// "do" names the command, and its blocks ("then", "else", "cases", "body") are command lists of
// their own, nested one indent deeper:
//   {"do": "message", "text": T}
//   {"do": "choices", "options": [T...], "cancel": i, "cases": [[...]...]}   cancel: the option a
//                                            cancel picks (the last by default)
//   {"do": "if", "conditions": [{"left": id, "op": "==", "right": v, "rightVariable": false}...],
//    "cases": [[...]...] or "then": [...], "else": [...]}   ops ">", ">=", "==", "<=", "<", "!=",
//    "&"
//   {"do": "set", "var": id, "op": "=", "value": v, "valueVariable": false}  ops "=", "+=", "-=",
//                                            "*=", "/=", "%="
//   {"do": "loop", "body": [...], "count": n}   without "count" the loop runs until a "break"
//   {"do": "break"}, {"do": "exitEvent"}, {"do": "eraseEvent"}, {"do": "returnToTitle"},
//   {"do": "endGame"}
//   {"do": "wait", "frames": n}
//   {"do": "picture", "id": n, "file": F or "text": T, "x", "y", "origin", "opacity", "time",
//    "zoom", "angle", "blend"}
//   {"do": "movePicture", "id", "x", "y", "opacity", "time", "zoom", "angle", "pattern"}
//   {"do": "erasePicture", "id": n, "time": t}
//   {"do": "sound", "kind": "bgm" | "bgs" | "se", "file": F, "volume", "tempo", "fade", "start"}
//   {"do": "stopSound", "kind": "bgm" | "bgs" | "se", "fade": n}
//   {"do": "transfer", "map": m, "x": x, "y": y}
//   {"do": "moveRoute", "who": id, "route": {...}}   the route as in a page's "movement"
//   {"do": "callCommon", "number": n}
//   {"do": "partyMember", "member": m, "graphic": F}   m 1 the player, 2 to 6 the followers
//   {"do": "tone", "red", "green", "blue", "frames", "flash": false}   percent, 100 unchanged
//   {"do": "save", "slot": n}, {"do": "load", "slot": n}
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/gamedata/GameDataJson.h"

namespace gamedata {

// The named settings of "Game.dat": the name a document and the loaded view use, the list the
// setting lies in (a flag is a setting byte of 0 or 1) and its index there.
struct NamedSetting {
    const char* name;
    enum List { Byte, Flag, Number, Text } list;
    std::size_t index;
};
inline constexpr NamedSetting kNamedSettings[] = {
    {"title", NamedSetting::Text, 0},
    {"playerGraphic", NamedSetting::Text, 7},
    {"tileSize", NamedSetting::Byte, 0},
    {"characterDirections", NamedSetting::Byte, 1},
    {"movementDirections", NamedSetting::Byte, 2},
    {"midi", NamedSetting::Flag, 3},
    {"frameRate", NamedSetting::Byte, 4},
    {"patterns", NamedSetting::Byte, 7},
    {"stepLength", NamedSetting::Byte, 8},
    {"characterSet", NamedSetting::Byte, 17},
    {"smoothScaling", NamedSetting::Byte, 18},
    {"dataVersion", NamedSetting::Number, 15},
    {"screenWidth", NamedSetting::Number, 16},
    {"screenHeight", NamedSetting::Number, 17},
    {"editorVersion", NamedSetting::Number, 18},
};

// The named settings of a "Game.dat" record, by name (a flag as true or false).
Json NamedSettingsOf(const Game_BasicData& data);

// A command list with every named command expanded into its numeric form (indents from
// `indent`). Throws std::runtime_error naming the command it cannot expand.
Json ExpandCommands(const Json& list, int indent = 0);

// The single-file documents of a whole-game document, by path relative to the data folder
// ("BasicData/Game.dat", "BasicData/DataBase" for a database's two files, the maps' paths), with
// every named command and map row expanded.
std::vector<std::pair<std::string, Json>> GameFileDocuments(const Json& game);

// How a game is written beyond what its document says: the options of velk-gamedata build.
struct GameBuildOptions {
    // The text form, the header form and the seeds of every data file, in place of the
    // document's "utf8", "form" and "seeds".
    std::optional<bool> utf8;
    std::optional<std::string> form;
    std::optional<std::array<std::uint8_t, 3>> seeds;
    // Every file in the oldest form of its kind that still holds it (OldestForm).
    bool oldest = false;
};

// Every file of the game, by path relative to the data folder, in a fixed order.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> EncodeGame(
    const Json& game, const GameBuildOptions& options = {});

// Writes the game into `folder` (made when missing). Throws on a document it cannot use or a
// file it cannot write.
void WriteGameFolder(const Json& game, const std::string& folder,
                     const GameBuildOptions& options = {});

}  // namespace gamedata
