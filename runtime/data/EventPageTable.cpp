/*
 * Flattens the pages of event records into one array, with their names and contact bytes in a byte
 * pool, and bundles the result with the records. Pages refer to the pool by offset, so its growth
 * does not disturb them, and an index array marks where each event's pages start. MakeMapEvents
 * checks a given table against the records and refills it through Add when the counts differ.
 */
#include "runtime/data/EventPageTable.h"

namespace {

// Leaves bytesAt at 0; the caller sets it once it knows where the page's bytes will go.
Game_PageSetUp SetUpOf(const Game_EventPage& page) {
    Game_PageSetUp s;
    s.condition = page.condition;
    s.graphicTile = page.graphicTile;
    s.contactCount = static_cast<std::uint32_t>(page.contactBytes.size());
    s.nameLength = static_cast<std::uint32_t>(page.graphicFile.size());
    s.commandListSize = static_cast<std::uint32_t>(page.commands.size());
    s.direction = page.direction;
    s.pattern = page.pattern;
    s.opacity = page.opacity;
    s.blendMode = page.blendMode;
    const Game_MoveRoute& move = page.movement;
    s.setting0 = move.setting0;
    s.setting1 = move.setting1;
    s.setting2 = move.setting2;
    s.setting3 = move.setting3;
    s.options = move.options;
    s.routeOptions = move.routeOptions;
    // Borrowed without a count, so the record must keep its route unchanged while the table is
    // used.
    s.routeCommands = move.commands.Shared();
    return s;
}

}  // namespace

void Game_EventPageTable::Add(const Game_EventData& event) {
    // The leading 0 lets every event end where the next begins: events of 2, 0 and 3 pages give 0,
    // 2, 2, 5.
    if (firstPage_.empty()) firstPage_.push_back(0);
    for (const Game_EventPage& page : event.pages) {
        Game_PageSetUp s = SetUpOf(page);
        s.bytesAt = static_cast<std::uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), page.graphicFile.begin(),
                      page.graphicFile.begin() + s.nameLength);
        bytes_.insert(bytes_.end(), page.contactBytes.begin(), page.contactBytes.end());
        pages_.push_back(s);
    }
    firstPage_.push_back(static_cast<std::uint32_t>(pages_.size()));
}

// `source` must be another table, since growing the pool could move the bytes being copied. The
// event's closing index is left to the caller.
void Game_EventPageTable::AddPage(const Game_PageSetUp& from, const Game_EventPageTable& source) {
    Game_PageSetUp s = from;
    s.bytesAt = static_cast<std::uint32_t>(bytes_.size());
    const char* at = source.bytes_.data() + from.bytesAt;
    bytes_.insert(bytes_.end(), at, at + from.nameLength + from.contactCount);
    pages_.push_back(s);
}

// Each index in `order` must be below EventCount(), as PagesOf does not check it.
Game_EventPageTable Game_EventPageTable::Reordered(const std::vector<std::uint32_t>& order) const {
    Game_EventPageTable out;
    out.pages_.reserve(pages_.size());
    out.firstPage_.reserve(order.size() + 1);
    out.firstPage_.push_back(0);
    out.bytes_.reserve(bytes_.size());
    for (const std::uint32_t event : order) {
        const Game_PageSetUp* pages = PagesOf(event);
        for (std::uint32_t i = 0; i < PageCountOf(event); ++i) out.AddPage(pages[i], *this);
        out.firstPage_.push_back(static_cast<std::uint32_t>(out.pages_.size()));
    }
    return out;
}

std::shared_ptr<const Game_MapEvents> MakeMapEvents(std::vector<Game_EventData> records,
                                                    Game_EventPageTable table,
                                                    RecordStorage storage) {
    // The event counts are compared first, so PageCountOf never reads past the index array.
    bool fits = table.EventCount() == records.size();
    for (std::size_t i = 0; fits && i < records.size(); ++i)
        fits = table.PageCountOf(i) == records[i].pages.size();
    if (!fits) {
        // Emptied first because Add appends.
        table = Game_EventPageTable{};
        for (const Game_EventData& record : records) table.Add(record);
    }
    auto block = std::make_shared<Game_MapEvents>();
    block->storage = std::move(storage);
    // Moving the vector leaves the route lists where they are, so the table's routeCommands stay
    // valid.
    block->records = std::move(records);
    block->table = std::move(table);
    return block;
}
