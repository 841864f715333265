// Checks that a page table describes a list of event records, page by page.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/data/EventPageTable.h"

// Walks table and records in step: the event count, then each event's page count, then the fields
// of each page. A wrong count ends the check, because the indexing after it relies on equal
// counts, while a wrong field is reported and the walk goes on. The caller's text in what leads
// each failure message.
inline void ExpectTableDescribes(const Game_EventPageTable& table,
                                 const std::vector<Game_EventData>& records,
                                 const std::string& what) {
    ASSERT_EQ(table.EventCount(), records.size()) << what;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::vector<Game_EventPage>& pages = records[i].pages;
        ASSERT_EQ(table.PageCountOf(i), pages.size()) << what << " event " << i;
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const Game_PageSetUp& s = table.PagesOf(i)[k];
            const Game_EventPage& p = pages[k];
            const std::string at =
                what + " event " + std::to_string(i) + " page " + std::to_string(k);
            EXPECT_EQ(s.condition, p.condition) << at;
            EXPECT_EQ(s.graphicTile, p.graphicTile) << at;
            EXPECT_EQ(table.GraphicName(s), p.graphicFile) << at;
            // The table gives a start pointer and the set-up the length, so the range is copied
            // into a vector to compare size and contents at once; a count of 0 gives an empty
            // vector.
            EXPECT_EQ(std::vector<std::uint8_t>(table.ContactBytes(s),
                                                table.ContactBytes(s) + s.contactCount),
                      p.contactBytes)
                << at;
            EXPECT_EQ(s.direction, p.direction) << at;
            EXPECT_EQ(s.pattern, p.pattern) << at;
            EXPECT_EQ(s.opacity, p.opacity) << at;
            EXPECT_EQ(s.blendMode, p.blendMode) << at;
            const Game_MoveRoute& m = p.movement;
            // Compared as one list of ints, so a mismatch prints all six values of both sides;
            // both lists must keep the same order.
            EXPECT_EQ((std::vector<int>{s.setting0, s.setting1, s.setting2, s.setting3, s.options,
                                        s.routeOptions}),
                      (std::vector<int>{m.setting0, m.setting1, m.setting2, m.setting3, m.options,
                                        m.routeOptions}))
                << at;
            // The route's own list, not a copy of it.
            EXPECT_EQ(s.routeCommands, m.commands.Shared()) << at;
        }
    }
}
