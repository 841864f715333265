// One map as read from its map file: header, three layers of tile ids and the map's events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/data/EventData.h"
#include "runtime/data/EventPageTable.h"

// A layer cell without a tile.
inline constexpr std::int32_t kNoTile = 100000;
inline constexpr std::size_t kMapNameLimit = 512;
// A map whose layers are stored may be as large as its file holds: the file pays for every cell
// it asks for. Layers that are not stored (the -1 form, or a save that leaves them to the map
// file) are built empty from a size the few bytes claim; such a size is held to this many cells
// (width x height), unless the map in memory already has it.
inline constexpr std::int64_t kMaxMapCells = 4 * 1024 * 1024;

struct Game_MapHeader {
    std::string name;  // default: "なし" in the UI language
    std::int32_t tileSetNumber = 0;
    std::int32_t width = 20;
    std::int32_t height = 15;
    std::int32_t eventCount = 0;

    Game_MapHeader();
    bool operator==(const Game_MapHeader&) const = default;
};

struct Game_MapData {
    Game_MapHeader header;
    // layers[layer][x * height + y]
    std::vector<std::int32_t> layers[3];
    // Sorted by id ascending; events with equal ids keep their file order.
    std::vector<Game_EventData> events;
    // The arena the lists and texts of events read from a file lie in (null when none was read).
    // Whoever takes the events out of the map takes this with them, or copies them.
    RecordStorage eventStorage;

    // Default header and three 20 x 15 layers without tiles.
    Game_MapData();
    Game_MapData(const Game_MapData&) = default;
    Game_MapData(Game_MapData&&) = default;
    // Members are assigned in order: the old events go before the arena they may lie in.
    Game_MapData& operator=(const Game_MapData&) = default;
    Game_MapData& operator=(Game_MapData&&) = default;
    // The events may lie in eventStorage's arena: they go first, while the map still holds it.
    ~Game_MapData() { events.clear(); }

    // Empty layers of the header's size, every cell kNoTile.
    void ResetLayers();
    std::int32_t Tile(int layer, std::int32_t x, std::int32_t y) const {
        return layers[layer][static_cast<std::size_t>(x) * header.height + y];
    }
    std::int32_t& Tile(int layer, std::int32_t x, std::int32_t y) {
        return layers[layer][static_cast<std::size_t>(x) * header.height + y];
    }
    // Index of the first event with this id, or -1.
    std::int32_t FindEventIndex(std::int32_t eventId) const;

    // The same header, layers and events (wherever their storage lies).
    bool operator==(const Game_MapData& other) const {
        return header == other.header && layers[0] == other.layers[0] &&
               layers[1] == other.layers[1] && layers[2] == other.layers[2] &&
               events == other.events;
    }
};

// What became of a map-file read.
enum class MapReadResult { Ok, Missing, NotAMap, Damaged };

// Reads the map file `fileName` (relative to the data folder, `dataFolder` being that folder's
// full path with its trailing separator). Missing, unnamed and non-map files show their message
// box; a damaged file is moved aside, reported and ends the program. With `pages`, the page
// table of the map's events (in map.events' order) is built into it while they are read.
bool ReadMapFile(Game_MapData& map, const std::string& fileName, const std::string& dataFolder,
                 Game_EventPageTable* pages = nullptr);

// Reads the map's header.eventCount event records from TheDataFileBuffer at its position into
// map.events (replacing what it held), sorted by id with equal ids in file order; `pages` as for
// ReadMapFile. False when the records do not fit the file (the buffer is then marked damaged).
bool ReadMapEvents(Game_MapData& map, Game_EventPageTable* pages = nullptr);

// Parses the map file already loaded into TheDataFileBuffer; `path` names it in reports and is
// the file moved aside when it is damaged (empty: nothing to move). `pages` as for ReadMapFile.
MapReadResult ParseMapFile(Game_MapData& map, const std::string& path, const std::string& fileName,
                           Game_EventPageTable* pages = nullptr);
