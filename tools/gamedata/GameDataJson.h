// JSON descriptions of the game's data files, for the velk-gamedata tool: a document names the
// kind of file, its header form and seeds, and holds the records.
//
//   {"kind": "basic" | "map" | "tileset" | "archivekey" | "database" | "commonevent" | "common",
//    "form": "plain" | "protected" | "scrambled", "seeds": [s1, s2, s3], "utf8": true,
//    "locale": "jpn_jpn.932",              code page of code-page text (utf8 false)
//    "generation": 4,                      tileset files only (1..4)
//    "formatLetter": "f", "storeLayers": true,   map files only
//    "protectionBlock": [bytes],           protected form only (a database's ".project" seed first)
//    "version": 194,                       database files: 192 (0xC0), 193 or 194;
//                                          "CommonEvent.dat": 143 (0x8F), 144 or 201 (0xC9);
//                                          "Game.dat": 194 (0xC2) or 195 (0xC3)
//    "closingByte": 144,                   a closing byte other than the writer's
//
// "commonevent" is "CommonEvent.dat", "common" a ".common" file (its "utf8" picks the magic; it
// has no header). Their "data" is a list of records {"name", "startByte", "conditionVariable",
// "conditionValue", "settingBytes", "commands", "byteList", "byteListText", "argumentTexts",
// "argumentBytes", "argumentTextLists", "argumentNumberLists", "argumentNumbers", "extraNumber",
// "extraTexts", "noteText", "noteText2", "returnVariable", "sections"}, each optional.
//
// A database's "data" is {"databaseKind": 0, "types": [...]}, each type {"name", "note",
// "leadValue", "nameMode", "fieldKinds", "fieldNames", "fieldFlags", "fieldTexts",
// "fieldStringLists", "fieldNumberLists", "initialValues", "dataNames",
// "entries": [{"numbers", "strings"}]}; encoding writes both files of the database.
//    "data": {...},                        the records; a text that is not UTF-8 is written
//                                          {"textBytes": "hex digits"}
//    "stored": {...}, "projectStored": {...}}   what the file holds beyond its records, when it
//                                          is not what the writer puts there (StoredForm):
//                                          decoding a file written by another program keeps it,
//                                          so that the file encodes back to the same bytes
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/gamedata/GameDataWriter.h"

namespace gamedata {

using Json = nlohmann::ordered_json;

Json ToJson(const Game_MoveRoute& route);
Json ToJson(const Game_EventCommand& command);
Json ToJson(const Game_EventPage& page);
Json ToJson(const Game_EventData& event);
Json ToJson(const Game_MapData& map);
Json ToJson(const Game_BasicData& data);
Json ToJson(const Game_TileSetList& list);
Json ToJson(const Game_Database& database);
// Common events: one object per record, with "sections" (1 to 5) when the record stops early.
Json ToJson(const Game_CommonEventList& list, const std::vector<int>& sections);

void FromJson(const Json& j, Game_MoveRoute& route);
void FromJson(const Json& j, Game_EventCommand& command);
void FromJson(const Json& j, Game_EventPage& page);
void FromJson(const Json& j, Game_EventData& event);
void FromJson(const Json& j, Game_MapData& map);
void FromJson(const Json& j, Game_BasicData& data);
void FromJson(const Json& j, Game_TileSetList& list);
void FromJson(const Json& j, Game_Database& database);
void FromJson(const Json& j, Game_CommonEventList& list, std::vector<int>& sections);
// What a file holds beyond its records ("stored" in a document; only what differs from what the
// writer would put there).
Json ToJson(const StoredForm& stored);
void FromJson(const Json& j, StoredForm& stored);

// A text that is not UTF-8 (a move text is stored as it is, and a file may hold any bytes) cannot
// be a JSON string: the decoder writes it as {"textBytes": "hex digits"}, which the encoder reads
// back as those bytes. Both walk the whole document.
void EscapeBinaryTexts(Json& j);
void UnescapeBinaryTexts(Json& j);

// Writes the file a document describes. Throws std::exception (with a message) on a document it
// cannot use.
std::vector<std::uint8_t> EncodeDocument(const Json& document);

// The files a document describes, by path: `output` itself, or for a database its two files
// (`output` with ".dat" or ".project" or neither taken as the base path).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> EncodeDocumentFiles(
    const Json& document, const std::string& output);
// A database file's path without its ".dat" or ".project" extension.
std::string DatabaseBasePath(const std::string& path);
// Reads the database whose ".dat" or ".project" file is at `path` (both files must exist) and
// describes it. Refusals throw as DecodeFile does; neither file is ever moved or changed.
Json DecodeDatabase(const std::string& path, std::vector<std::string>* warnings = nullptr);

// The kinds of file velk-gamedata decodes, for messages.
inline constexpr const char* kDecodeKinds =
    "basic, map, tileset, archivekey, database, commonevent, common, replay, save";

// The kind of a data file as its name tells it ("Game.dat" "basic", "TileSetData.dat" "tileset",
// "CommonEvent.dat" "commonevent", ".common", the database files, ".mps" "map", ".replay",
// ".sav"), or as the size of an archive key file tells it; empty when neither does.
std::string GuessKind(const std::string& fileName, const std::vector<std::uint8_t>& bytes);

// Reads a file through the runtime's own readers and describes it. A file the readers refuse
// throws std::runtime_error whose message begins with `name`; no file is ever moved or changed.
// What the player would show and read on after (a tileset record's separator that is not 0xFF,
// a common event of another version) goes into `warnings`, one line each beginning with `name`.
Json DecodeFile(const std::vector<std::uint8_t>& bytes, const std::string& kind,
                const std::string& name = "the file", std::vector<std::string>* warnings = nullptr);

// The loaded view of a "Game.dat" ("basic") or a map file: not what the file stores but what the
// player holds after reading it. For "Game.dat", the settings with the defaults of what the file
// does not reach and the reader's corrections (move steps of at least 1, the screen size limited
// and derived from the tile size, the data version of code-page data), the named ones by name,
// the character set and UI language reading settles; for a map, its cells as rows (layer, then y,
// then x; 100000 is no tile, as every cell of a map that stores no layers) and its events in the
// order the reader sorts them. Refusals as DecodeFile; other kinds throw std::runtime_error.
Json DecodeLoaded(const std::vector<std::uint8_t>& bytes, const std::string& kind,
                  const std::string& name = "the file",
                  std::vector<std::string>* warnings = nullptr);

// The document in the oldest form of its kind that still holds its records as the player reads
// them: "Game.dat" of version 0xC2, the oldest tileset generation, the map format letter 'e',
// database version 0xC0 (when no per-field setting is used) with bare field counts, common-event
// version 0x8F with each record ending after the fewest sections that carry it. Text form,
// header form and seeds stay as the document has them. Throws as EncodeDocument does.
Json OldestForm(const Json& document);

// Decodes a file whose name does not tell its kind, by its bytes: the first of a replay, a map, a
// tileset file, "CommonEvent.dat", a ".common" file and "Game.dat" whose reader accepts it;
// `kind` is set to the kind taken. Throws std::runtime_error naming the kinds when none does.
Json DecodeByContent(const std::vector<std::uint8_t>& bytes, const std::string& name,
                     std::string& kind, std::vector<std::string>* warnings = nullptr);

}  // namespace gamedata
