#include "runtime/base/InlineList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Strings long enough to own heap memory, so that a lost, doubled or stale element shows as a
// wrong text (and as a leak or double free under the sanitizers).
std::string Text(int i) {
    return "element " + std::to_string(i) + " with a text longer than the inline room";
}

template <typename List>
std::vector<typename List::value_type> Items(const List& list) {
    return {list.begin(), list.end()};
}

// Every change on both sides of the inline room, with a vector doing the same, for numbers and
// for elements that own memory; with `borrowed` the list starts on a block of an arena.
template <typename T, std::size_t N, typename Make>
void ChangesAgreeWithAVector(Make make, bool borrowed = false) {
    RecordArena arena;
    InlineList<T, N> list;
    if (borrowed) list.ReserveIn(arena, N + 3);
    EXPECT_EQ(list.Borrowed(), borrowed);
    std::vector<T> model;
    const auto check = [&](const char* step) {
        ASSERT_EQ(list.size(), model.size()) << step;
        ASSERT_EQ(list.empty(), model.empty()) << step;
        ASSERT_GE(list.capacity(), list.size()) << step;
        EXPECT_EQ(Items(list), model) << step;
        EXPECT_TRUE(list == model) << step;
    };
    check("fresh");
    list.push_back(make(1)), model.push_back(make(1));
    check("one inline");
    for (int i = 2; i < 9; ++i) list.emplace_back(make(i)), model.emplace_back(make(i));
    check("pushed past the inline room");
    list.push_back(list[0]), model.push_back(model[0]);
    check("pushed a copy of its own element while growing");
    list.resize(20), model.resize(20);
    check("resized up: new elements value-initialised");
    list.resize(3), model.resize(3);
    check("resized down");
    list.erase(list.begin() + 1), model.erase(model.begin() + 1);
    check("erased one");
    list.insert(list.begin() + 1, make(40)), model.insert(model.begin() + 1, make(40));
    check("inserted one");
    list.assign(list.begin() + 1, list.end());
    model = std::vector<T>(model.begin() + 1, model.end());
    check("assigned from its own elements");
    list.resize(5, make(7)), model.resize(5, make(7));
    check("resized up with a value");
    list.pop_back(), model.pop_back();
    check("popped");
    const std::vector<T> some = {make(11), make(12), make(13)};
    list = some, model = some;
    check("assigned from a vector");
    list.assign(4, make(5)), model.assign(4, make(5));
    check("assigned a count of one value");
    list.clear(), model.clear();
    check("cleared");
    list.push_back(make(3)), model.push_back(make(3));
    check("pushed after clearing");
}

TEST(InlineList, ChangesAgreeWithAVectorInlineAndOnTheHeap) {
    const auto number = [](int i) { return i * 3 - 7; };
    for (const bool borrowed : {false, true}) {
        SCOPED_TRACE(borrowed ? "on a borrowed block" : "on its own");
        ChangesAgreeWithAVector<int, 2>(number, borrowed);
        ChangesAgreeWithAVector<std::string, 2>(Text, borrowed);
        // Without inline room: a plain vector.
        ChangesAgreeWithAVector<int, 0>(number, borrowed);
        ChangesAgreeWithAVector<std::string, 0>(Text, borrowed);
    }
}

// A block borrowed from an arena is kept while the list fits in it, taken along by a move, and
// left (never freed) for a block of the list's own when the list grows; copies own theirs.
TEST(InlineList, ABorrowedBlockIsKeptUntilTheListOutgrowsIt) {
    RecordArena arena;
    InlineList<std::string, 1> list;
    list.ReserveIn(arena, 4);
    const std::string* block = list.data();
    for (int i = 0; i < 4; ++i) list.push_back(Text(i));
    EXPECT_TRUE(list.Borrowed());
    EXPECT_EQ(list.data(), block);
    const InlineList<std::string, 1> copied = list;
    EXPECT_FALSE(copied.Borrowed());
    {
        // A copy assigned over a list with a borrowed block owns its elements too, so they
        // outlive that arena.
        auto other = std::make_unique<RecordArena>();
        InlineList<std::string, 1> assigned;
        assigned.ReserveIn(*other, 8);
        assigned.push_back("dropped");
        assigned = list;
        EXPECT_FALSE(assigned.Borrowed());
        other.reset();
        EXPECT_EQ(Items(assigned), Items(list));
    }
    InlineList<std::string, 1> moved = std::move(list);
    EXPECT_TRUE(moved.Borrowed());
    EXPECT_EQ(moved.data(), block);
    moved.push_back(Text(4));
    EXPECT_FALSE(moved.Borrowed());
    ASSERT_EQ(moved.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(moved[static_cast<std::size_t>(i)], Text(i));
    EXPECT_EQ(Items(copied), std::vector<std::string>(moved.begin(), moved.end() - 1));
    // Room the list already has is not taken again.
    moved.ReserveIn(arena, 3);
    EXPECT_FALSE(moved.Borrowed());
}

// A list that vouches for its elements lying whole in an arena drops them without destroying
// them; a move takes the mark along, a copy owns its elements, and any non-const access takes the
// mark off, so that elements that may have changed are destroyed as usual.
TEST(InlineList, AListHeldInAnArenaDropsItsElementsUnvisitedUntilReachedForChange) {
    struct Counted {
        int* destroyed;
        ~Counted() { ++*destroyed; }
    };
    RecordArena arena;
    int destroyed = 0;
    const auto held = [&] {
        auto list = std::make_unique<InlineList<Counted, 0>>();
        list->ReserveIn(arena, 4);
        for (int i = 0; i < 4; ++i) list->push_back(Counted{&destroyed});
        destroyed = 0;
        list->MarkHeldInArena();
        return list;
    };

    auto list = held();
    EXPECT_TRUE(list->HeldInArena());
    const InlineList<Counted, 0>& reader = *list;
    EXPECT_EQ(reader[3].destroyed, &destroyed);
    EXPECT_EQ(reader.size(), 4u);
    list.reset();
    EXPECT_EQ(destroyed, 0) << "read only: dropped unvisited";

    list = held();
    auto moved = std::make_unique<InlineList<Counted, 0>>(std::move(*list));
    EXPECT_TRUE(moved->HeldInArena());
    list.reset();
    moved->clear();
    EXPECT_EQ(destroyed, 0) << "moved, then cleared";

    list = held();
    {
        const InlineList<Counted, 0> copied = *list;
        EXPECT_FALSE(copied.HeldInArena());
    }
    EXPECT_EQ(destroyed, 4) << "a copy destroys its own elements";
    destroyed = 0;
    (*list)[0].destroyed = &destroyed;  // reached for change
    EXPECT_FALSE(list->HeldInArena());
    list.reset();
    EXPECT_EQ(destroyed, 4);

    destroyed = 0;
    list = held();
    for (Counted& c : *list) (void)c;
    list->pop_back();
    EXPECT_EQ(destroyed, 1);
    list.reset();
    EXPECT_EQ(destroyed, 4);
}

// Copies and moves of lists held inline and on the heap each own their elements: changing or
// dropping one never shows in the other.
TEST(InlineList, CopiesAndMovesOwnTheirElements) {
    for (const int count : {0, 1, 2, 3, 10}) {
        SCOPED_TRACE(count);
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i) texts.push_back(Text(i));
        auto original = std::make_unique<InlineList<std::string, 2>>(texts);

        InlineList<std::string, 2> copied(*original);
        InlineList<std::string, 2> assigned;
        assigned.push_back("dropped");
        assigned = *original;
        InlineList<std::string, 2> moved(std::move(*original));
        EXPECT_TRUE(original->empty());
        original->push_back("reused after the move");
        InlineList<std::string, 2> moveAssigned = {Text(90), Text(91), Text(92)};
        moveAssigned = std::move(moved);
        original.reset();

        for (auto* list : {&copied, &assigned, &moveAssigned}) EXPECT_EQ(Items(*list), texts);
        if (count > 0) {
            copied[0] = "changed";
            EXPECT_EQ(assigned[0], texts[0]);
            EXPECT_EQ(moveAssigned[0], texts[0]);
        }
    }
}

// Lists in a vector that grows are moved element by element: those held inline must come along.
TEST(InlineList, ListsInAGrowingVectorKeepTheirElements) {
    std::vector<InlineList<std::string, 2>> lists;
    for (int i = 0; i < 50; ++i) {
        InlineList<std::string, 2>& list = lists.emplace_back();
        for (int k = 0; k < i % 4; ++k) list.push_back(Text(i * 10 + k));
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(lists[static_cast<std::size_t>(i)].size(), static_cast<std::size_t>(i % 4));
        for (int k = 0; k < i % 4; ++k)
            EXPECT_EQ(lists[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)],
                      Text(i * 10 + k));
    }
}

}  // namespace
