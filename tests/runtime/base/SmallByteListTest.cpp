/*
 * Checks SmallByteList by running it beside plain vectors of bytes. The first test sends one list
 * through a chain of changes and compares it with a vector after each step, so every step starts
 * from what the previous ones left in storage. The second takes lists of several sizes through
 * copies and moves, comparing each result with freshly built bytes.
 */
#include "runtime/base/SmallByteList.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

std::vector<std::uint8_t> Bytes(const SmallByteList& list) {
    return std::vector<std::uint8_t>(list.begin(), list.end());
}

std::vector<std::uint8_t> Counting(std::size_t count, std::uint8_t from) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(from + i);
    return bytes;
}

// Every change on both sides of the 16 bytes held inline, with a vector doing the same.
TEST(SmallByteList, ChangesAgreeWithAVectorInlineAndOnTheHeap) {
    SmallByteList list;
    std::vector<std::uint8_t> model;
    // A failed ASSERT returns from this lambda only, so later steps still run.
    const auto check = [&](const char* step) {
        ASSERT_EQ(list.size(), model.size()) << step;
        ASSERT_EQ(list.empty(), model.empty()) << step;
        EXPECT_EQ(Bytes(list), model) << step;
    };
    check("fresh");
    list.assign(3, 255), model.assign(3, 255);
    check("assign 3");
    // Starting from 3 bytes, the push of 13 makes the seventeenth byte and leaves the inline
    // storage.
    for (std::uint8_t v = 0; v < 20; ++v) list.push_back(v), model.push_back(v);
    check("push past the inline bytes");
    list.resize(40), model.resize(40);
    check("resize up on the heap");
    list.resize(5), model.resize(5);
    check("resize down");
    // Positions 5 to 11 held 2 to 8 before the shrink, so stale bytes would show here.
    list.resize(12), model.resize(12);
    check("resize up again: the new bytes are 0");
    list = Counting(33, 7), model = Counting(33, 7);
    check("assign from a vector");
    list.assign(list.begin() + 3, list.begin() + 30);
    model.assign(model.begin() + 3, model.begin() + 30);
    check("assign from its own bytes");
    list = {1, 2}, model = {1, 2};
    check("assign a short list on the heap");
    list.clear(), model.clear();
    check("clear");
    SmallByteList small(2, 9);
    // Growing from 2 to 17 crosses the inline limit in one step; index 16 is the first byte past
    // it.
    small.resize(17);
    small[16] = 4;
    EXPECT_EQ(Bytes(small),
              (std::vector<std::uint8_t>{9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4}));
}

TEST(SmallByteList, CopiesAndMovesKeepTheirOwnBytes) {
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{4}, std::size_t{16}, std::size_t{17}, std::size_t{100}}) {
        SCOPED_TRACE(count);
        SmallByteList original;
        original = Counting(count, 1);
        SmallByteList copy(original);
        // Writing through the copy would alter the original if they shared storage.
        if (count > 0) copy[0] = 200;
        EXPECT_EQ(Bytes(original), Counting(count, 1));
        SmallByteList assigned{5};
        assigned = original;
        EXPECT_TRUE(assigned == original);
        const SmallByteList& same = assigned;
        assigned = same;
        EXPECT_EQ(Bytes(assigned), Counting(count, 1));

        SmallByteList moved(std::move(assigned));
        EXPECT_EQ(Bytes(moved), Counting(count, 1));
        EXPECT_TRUE(assigned.empty());
        // The target already holds 30 bytes, which the move must replace even when the source is
        // empty or short.
        SmallByteList target(30, 3);
        target = std::move(moved);
        EXPECT_EQ(Bytes(target), Counting(count, 1));
        EXPECT_TRUE(moved.empty());
        moved.push_back(8);  // a list moved from is usable again
        EXPECT_EQ(Bytes(moved), std::vector<std::uint8_t>{8});
    }
}

}  // namespace
