#include "EventPageTableTest.h"

#include "tools/gamedata/GameDataSamples.h"

namespace {

// Sample events of one to three pages, and pages of the kinds a table must keep apart: no graphic
// name, no contact bytes, more contact bytes than a character holds inline, no route, a long name.
std::vector<Game_EventData> MixedRecords() {
    std::vector<Game_EventData> records;
    for (int i = 0; i < 6; ++i) records.push_back(gamedata::MakeSampleEvent(i, 1 + i % 3, 77 + i));
    Game_EventData odd = gamedata::MakeSampleEvent(40, 3, 5);
    odd.pages[0].graphicFile.clear();
    odd.pages[0].contactBytes.clear();
    odd.pages[1].contactBytes.assign(40, 9);
    odd.pages[1].movement.commands.clear();
    odd.pages[2].graphicFile = std::string(300, 'n') + "$.png";
    odd.pages[2].condition.trigger = 4;
    odd.pages[2].movement.options = 0xC0;
    records.push_back(odd);
    records.push_back(Game_EventData{});  // a record of defaults: one page of defaults
    return records;
}

Game_EventPageTable TableOf(const std::vector<Game_EventData>& records) {
    Game_EventPageTable table;
    for (const Game_EventData& record : records) table.Add(record);
    return table;
}

TEST(EventPageTableTest, EveryPageOfEveryRecordIsDescribed) {
    const std::vector<Game_EventData> records = MixedRecords();
    ExpectTableDescribes(TableOf(records), records, "built");
    ExpectTableDescribes(Game_EventPageTable{}, {}, "empty");
}

TEST(EventPageTableTest, AReorderedTableDescribesTheRecordsInTheNewOrder) {
    const std::vector<Game_EventData> records = MixedRecords();
    const Game_EventPageTable table = TableOf(records);
    const std::vector<std::vector<std::uint32_t>> orders = {
        {}, {6}, {7, 6, 5, 4, 3, 2, 1, 0}, {6, 0, 7, 2, 1, 3, 5, 4}, {2, 2, 6}};
    for (const auto& order : orders) {
        std::vector<Game_EventData> reordered;
        for (const std::uint32_t i : order) reordered.push_back(records[i]);
        const Game_EventPageTable moved = table.Reordered(order);
        ASSERT_EQ(moved.EventCount(), order.size());
        // Copied records share their route lists with the originals, so the same pointers hold.
        ExpectTableDescribes(moved, reordered, "order of " + std::to_string(order.size()));
    }
}

TEST(EventPageTableTest, ABlockBuildsItsTableWhenTheOneGivenDoesNotFit) {
    const std::vector<Game_EventData> records = MixedRecords();
    std::vector<Game_EventData> fewer(records.begin(), records.begin() + 3);
    std::vector<Game_EventData> samePagesElsewhere = records;
    samePagesElsewhere[6].pages.pop_back();
    struct Case {
        const char* what;
        Game_EventPageTable table;
    };
    for (const Case& c : {Case{"none", {}}, Case{"of fewer events", TableOf(fewer)},
                          Case{"of other page counts", TableOf(samePagesElsewhere)},
                          Case{"fitting", TableOf(records)}}) {
        const auto block = MakeMapEvents(records, c.table);
        ExpectTableDescribes(block->table, block->records, c.what);
    }
}

}  // namespace
