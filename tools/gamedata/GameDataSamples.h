// Generated sample records for tests, benchmarks and fuzz seeds: every field set to a value that
// differs from its default, so that a field lost on the way shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/data/Game_Database.h"
#include "tools/gamedata/GameDataWriter.h"

namespace gamedata {

// A command list of `count` commands (the last one the end-of-list command) with arguments,
// strings, indents and a move route on every third command.
Game_CommandList MakeSampleCommands(int count, std::uint32_t seed);
// An event with `pageCount` pages.
Game_EventData MakeSampleEvent(std::int32_t id, int pageCount, std::uint32_t seed);
// A map of the given size with tiles everywhere and `eventCount` events in shuffled id order
// (sorted as a reader sorts them).
Game_MapData MakeSampleMap(std::int32_t width, std::int32_t height, int eventCount,
                           std::uint32_t seed);
// A tileset whose chip lists hold 32 autotile entries and `baseChips` base chips.
Game_TileSet MakeSampleTileSet(int baseChips, std::uint32_t seed);

// A database of `typeCount` types with Japanese type, data and field names, number and string
// fields in mixed order (some kinds out of order), per-field settings, initial values, and a mix
// of lead values and name modes (0, 1 and 2). Every list is as long as its file form keeps it, so
// that the database reads back equal.
Game_Database MakeSampleDatabase(std::int32_t kind, int typeCount, std::uint32_t seed);

// The text a file holds in one of its text forms: UTF-8 (every script at once) or the code page of
// one of the game's character sets (the texts that code page holds: Japanese, Korean, Chinese or
// accented Latin).
struct SampleTextForm {
    const char* name;
    bool utf8;
    // The character set (setting byte 17 of "Game.dat") whose code page the text is in.
    std::int32_t charSet;
    std::vector<std::string> texts;

    // The locale string naming that code page.
    std::string Locale() const;
};
// Every text form: UTF-8, and one code page of each character set the player knows.
const std::vector<SampleTextForm>& SampleTextForms();

// Sets every text field of a record (its names, file names, texts, command strings and move
// texts, a database's names and per-field texts) to the texts in turn, each numbered so that two
// texts swapped on the way show. A common event's byte-list text is set only where the record
// stores it (after a byte list that is not empty).
class SampleTextFiller {
  public:
    explicit SampleTextFiller(const std::vector<std::string>& texts) : texts_(texts) {}
    void Fill(Game_BasicData& data);
    void Fill(Game_TileSetList& list);
    void Fill(Game_CommandList& commands);
    void Fill(Game_MoveRoute& route);
    void Fill(Game_EventData& event);
    void Fill(Game_MapData& map);
    void Fill(Game_Database& database);
    void Fill(Game_CommonEventList& list);

  private:
    std::string Next();
    const std::vector<std::string>& texts_;
    std::size_t count_ = 0;
};

}  // namespace gamedata
