// What building a live event reads of a map's event records, laid out together: for every page,
// its start conditions, look, movement settings, trigger and contact bytes in one array, and the
// graphic names and contact bytes in one byte pool, both in the records' order. A record keeps its
// pages, names and contact bytes in small heap pieces of its own; on a large map those lie spread
// over tens of megabytes, and setting up the live events (which reads them all, once per event and
// again on every refresh) waited for memory at each of them. Built when the map file is read, while
// each record is still in the cache. The command lists stay in the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/data/EventData.h"

// One page as setting up a live event reads it.
struct Game_PageSetUp {
    Game_PageCondition condition;
    std::int32_t graphicTile = -1;
    // The graphic name (nameLength bytes), then the contact bytes (contactCount), in the byte
    // pool of the table.
    std::uint32_t bytesAt = 0;
    std::uint32_t contactCount = 0;
    std::uint32_t nameLength = 0;
    // The number of the page's commands (its list stays in the record).
    std::uint32_t commandListSize = 0;
    std::uint8_t direction = 2;
    std::uint8_t pattern = 1;
    std::uint8_t opacity = 255;
    std::uint8_t blendMode = 0;
    // Game_MoveRoute's settings, options and route options.
    std::uint8_t setting0 = 0, setting1 = 3, setting2 = 3, setting3 = 3;
    std::uint8_t options = 3;
    std::uint8_t routeOptions = 2;
    // The page route's command list as the record holds it (null for none); it lives as long as
    // the record it was taken from.
    const MoveCommands* routeCommands = nullptr;
};

class Game_EventPageTable {
  public:
    // Appends the pages of `event` as its next event.
    void Add(const Game_EventData& event);
    // The table of the same events in the order `order` gives (indexes of this table's events).
    Game_EventPageTable Reordered(const std::vector<std::uint32_t>& order) const;

    std::size_t EventCount() const { return firstPage_.empty() ? 0 : firstPage_.size() - 1; }
    std::size_t PageCount() const { return pages_.size(); }
    // The pages of event `event`: PagesOf(event)[0 .. PageCountOf(event)).
    const Game_PageSetUp* PagesOf(std::size_t event) const {
        return pages_.data() + firstPage_[event];
    }
    std::uint32_t PageCountOf(std::size_t event) const {
        return firstPage_[event + 1] - firstPage_[event];
    }
    std::string_view GraphicName(const Game_PageSetUp& page) const {
        return {bytes_.data() + page.bytesAt, page.nameLength};
    }
    const std::uint8_t* ContactBytes(const Game_PageSetUp& page) const {
        return reinterpret_cast<const std::uint8_t*>(bytes_.data()) + page.bytesAt +
               page.nameLength;
    }

  private:
    void AddPage(const Game_PageSetUp& from, const Game_EventPageTable& source);

    std::vector<Game_PageSetUp> pages_;
    // Per event, the index of its first page in pages_; one more entry closes the last event.
    // Empty without events, so that an empty table (made on every refresh) allocates nothing.
    std::vector<std::uint32_t> firstPage_;
    std::vector<char> bytes_;
};

// A map's event records with their page table: the one block a loaded map's live events share.
// Never changed once made, so the table always describes the records beside it.
struct Game_MapEvents {
    // The arena the records' lists and texts lie in (null for none); it goes after them.
    RecordStorage storage;
    std::vector<Game_EventData> records;
    Game_EventPageTable table;
};

// The block of `records` with `table`, which the caller built from exactly these records in this
// order (the map file's reader does); a table that does not fit them (by its event and page
// counts; an empty one, say) is built anew here. `storage`: the arena the records were read into.
std::shared_ptr<const Game_MapEvents> MakeMapEvents(std::vector<Game_EventData> records,
                                                    Game_EventPageTable table = {},
                                                    RecordStorage storage = nullptr);
