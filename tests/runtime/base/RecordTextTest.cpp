/*
 * Checks RecordText, a text whose bytes lie either in a RecordArena block it borrows or in memory
 * of its own. Reading must not depend on which, while copying, moving and assigning decide who
 * holds the bytes afterwards. Borrowed() and the data() address tell the cases apart.
 */
#include "runtime/base/RecordText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

namespace {

const std::string kLong = "a text longer than any text kept without a block of its own";

// Texts made from every source, in an arena and on the heap, read alike; copies own their bytes.
TEST(RecordText, ReadsLikeAStringWhereverItsBytesLie) {
    // Declared before the texts so that it is destroyed after them: a borrowed text points into
    // its blocks.
    RecordArena arena;
    const RecordText inArena = RecordText::In(arena, kLong);
    const RecordText onHeap = kLong;
    EXPECT_TRUE(inArena.Borrowed());
    EXPECT_FALSE(onHeap.Borrowed());
    for (const RecordText* t : {&inArena, &onHeap}) {
        EXPECT_EQ(*t, kLong);
        EXPECT_EQ(*t, kLong.c_str());
        EXPECT_EQ(kLong, *t);
        EXPECT_EQ(t->size(), kLong.size());
        EXPECT_EQ(t->c_str()[kLong.size()], '\0');
        EXPECT_EQ(t->str(), kLong);
        const std::string converted = *t;
        EXPECT_EQ(converted, kLong);
        std::ostringstream out;
        out << *t;
        EXPECT_EQ(out.str(), kLong);
    }
    EXPECT_EQ(inArena, onHeap);
    EXPECT_FALSE(inArena == "another text");
    const RecordText copied = inArena;
    EXPECT_FALSE(copied.Borrowed());
    EXPECT_NE(copied.data(), inArena.data());

    // The empty text, from the arena or not, holds nothing and reads as "".
    for (const RecordText& empty : {RecordText(), RecordText::In(arena, ""), RecordText("")}) {
        EXPECT_TRUE(empty.empty());
        EXPECT_STREQ(empty.c_str(), "");
        EXPECT_FALSE(empty.Borrowed());
    }
}

TEST(RecordText, MovesTakeTheBytesAndAssignmentsCopyThem) {
    RecordArena arena;
    RecordText from = RecordText::In(arena, kLong);
    // Kept before the move, to show that the bytes change hands without being copied.
    const char* bytes = from.data();
    RecordText moved = std::move(from);
    EXPECT_EQ(moved.data(), bytes);
    EXPECT_TRUE(moved.Borrowed());
    EXPECT_TRUE(from.empty());
    RecordText assigned = "short";
    assigned = moved;
    EXPECT_EQ(assigned, kLong);
    // The source is borrowed, yet the assigned text must not depend on the arena.
    EXPECT_FALSE(assigned.Borrowed());
    // A text assigned a part of itself.
    assigned = assigned.view().substr(2, 4);
    // Four characters from index 2 of "a text longer..." are "text". The view points into the text
    // being assigned, so its bytes must be read before they are overwritten or released.
    EXPECT_EQ(assigned, "text");
    assigned.clear();
    EXPECT_TRUE(assigned.empty());
    moved = std::string("from a string");
    EXPECT_EQ(moved, "from a string");
    EXPECT_FALSE(moved.Borrowed());
}

}  // namespace
