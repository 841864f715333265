#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DataTestSupport.h"
#include "runtime/data/EventData.h"
#include "runtime/data/SaveStream.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

std::map<std::int32_t, std::int32_t> g_variables;
std::int32_t ReadVariable(std::int32_t id) {
    if (id < 1000000) return id;
    auto it = g_variables.find(id);
    return it == g_variables.end() ? 0 : it->second;
}

void LoadBytes(const std::vector<std::uint8_t>& bytes) {
    TheDataFileBuffer.Load(bytes);
    TheDataFileBuffer.utf8 = true;
}

}  // namespace

TEST(ConditionOperatorTest, Table) {
    struct Case {
        int op;
        std::int32_t left, right;
        bool holds;
    };
    const Case cases[] = {
        {0, 5, 4, true},   {0, 4, 4, false}, {1, 4, 4, true},   {2, 4, 4, true}, {2, 4, 5, false},
        {3, 4, 4, true},   {4, 3, 4, true},  {4, 4, 4, false},  {5, 3, 4, true}, {6, 13, 5, true},
        {6, 13, 6, false}, {7, 1, 1, false}, {15, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EvaluateConditionOperator(c.op, c.left, c.right), c.holds) << c.op;
    }
}

TEST(PageConditionTest, CheckStopsAtTheFirstUnusedConditionAndRemapsThisEvent) {
    g_variables = {{1000123, 7}, {2000005, 3}, {9100124, 50}};
    Game_PageCondition c;
    // Condition 0 unused: passes although condition 1 would fail.
    c.conditions[0] = 0x20;
    c.conditions[1] = 0x21;
    c.variableIds[1] = 2000005;
    c.values[1] = 99;
    EXPECT_TRUE(c.Check(12, ReadVariable));
    // Self variable 3 of this event, tested for event 12, is variable 1,000,123.
    c.conditions[0] = 0x21;  // ==
    c.variableIds[0] = 1100003;
    c.values[0] = 7;
    c.conditions[1] = 0x00;
    EXPECT_TRUE(c.Check(12, ReadVariable));
    EXPECT_FALSE(c.Check(13, ReadVariable));
    // The right side may name a variable too; property 4 of this event.
    c.values[0] = 9190004;
    g_variables[1000123] = 50;
    EXPECT_TRUE(c.Check(12, ReadVariable));
    // Operator nibble 7 makes a used condition fail.
    c.conditions[0] = 0x71;
    EXPECT_FALSE(c.Check(12, ReadVariable));
}

TEST(MoveRouteTest, OptionsAndDefaults) {
    Game_MoveRoute r;
    EXPECT_TRUE(r.AnimatesWhenStopped());
    EXPECT_TRUE(r.AnimatesWhenMoving());
    EXPECT_FALSE(r.HasFixedDirection() || r.PassesThrough() || r.HasTopPriority() ||
                 r.HasExtendedContact() || r.IsShiftedHalfUp() || r.IsShiftedHalfLeft());
    r.options = 0xFC;
    EXPECT_TRUE(r.HasFixedDirection() && r.PassesThrough() && r.HasTopPriority() &&
                r.HasExtendedContact() && r.IsShiftedHalfUp() && r.IsShiftedHalfLeft());
    EXPECT_EQ(r.routeOptions, 2);
    EXPECT_EQ(r.setting2, 3);
}

TEST(EventRecordTest, EventRoundTripAndLastCodeForcedToEnd) {
    Game_EventData event = gamedata::MakeSampleEvent(4, 3, 77);
    event.pages[1].commands.back().arguments[0] = 0;  // stored without the end code
    gamedata::ByteWriter out;
    gamedata::WriteEventData(out, event);
    LoadBytes(out.bytes);
    Game_EventData read;
    ASSERT_TRUE(read.Read());
    EXPECT_EQ(TheDataFileBuffer.Remaining(), 0u);
    event.pages[1].commands.back().arguments[0] = kEndOfListCode;
    EXPECT_EQ(read, event);
    TheDataFileBuffer.Release();
}

// Commands keep a few arguments and a string in themselves and routes a couple of steps in their
// shared block; longer lists go to the heap. Lists on either side of that room read back whole, and
// a route read from the file changes only in a copy of its own.
namespace {

// An event whose lists and texts reach past what its records hold in themselves: command n has
// 9n arguments, n long strings and a route of 2n steps of m arguments each.
Game_EventData EventWithLongLists() {
    Game_EventData event = gamedata::MakeSampleEvent(7, 1, 9);
    Game_CommandList& commands = event.pages[0].commands;
    commands.resize(4);
    for (std::size_t n = 0; n < commands.size(); ++n) {
        Game_EventCommand& c = commands[n];
        c.arguments.clear();
        c.strings.clear();
        for (std::int32_t a = 0; a < static_cast<std::int32_t>(n * 9); ++a)
            c.arguments.push_back(1000 + a);
        if (c.arguments.empty()) c.arguments.push_back(0);
        for (std::size_t k = 0; k < n; ++k)
            c.strings.push_back("string " + std::to_string(k) +
                                " of a command, past any short form");
        Game_MoveRoute route;
        for (std::size_t m = 0; m < 2 * n; ++m)
            route.commands.push_back(Game_MoveCommand{static_cast<std::uint8_t>(m),
                                                      std::vector<std::int32_t>(m, 7), "step"});
        c.moveRoute = route;
    }
    commands.back().arguments[0] = kEndOfListCode;
    event.pages[0].commandCount = static_cast<std::int32_t>(commands.size());
    event.name = "an event name longer than any text kept without a block";
    return event;
}

}  // namespace

TEST(EventRecordTest, ListsBeyondTheRoomHeldInTheRecordReadBackWhole) {
    const Game_EventData event = EventWithLongLists();
    gamedata::ByteWriter out;
    gamedata::WriteEventData(out, event);
    LoadBytes(out.bytes);
    Game_EventData read(ToBeRead{});
    ASSERT_TRUE(read.Read());
    TheDataFileBuffer.Release();
    EXPECT_EQ(read, event);
    ASSERT_EQ(read.pages[0].commands.size(), 4u);
    const Game_EventCommand& longest = read.pages[0].commands[3];
    EXPECT_EQ(longest.arguments.size(), 27u);
    EXPECT_EQ(longest.arguments[26], 1026);
    EXPECT_EQ(longest.strings.size(), 3u);
    ASSERT_TRUE(longest.moveRoute.has_value());
    EXPECT_EQ(longest.moveRoute->commands.size(), 6u);
    // A copy of a route read from the file changes on a list of its own.
    Game_MoveRoute copy = *longest.moveRoute;
    copy.commands[5].arguments.push_back(99);
    EXPECT_EQ(*read.pages[0].commands[3].moveRoute, *event.pages[0].commands[3].moveRoute);
    EXPECT_EQ(copy.commands[5].arguments.size(), 6u);
    const Game_EventData copied = read;
    read = Game_EventData{};
    EXPECT_EQ(copied, event);
}

// Records read into an arena keep their lists and texts there; what is copied out of them owns
// its storage and outlives the arena, and a route handed on keeps the arena it shares alive.
TEST(EventRecordTest, RecordsReadIntoAnArenaAreCopiedOutWhole) {
    const Game_EventData event = EventWithLongLists();
    gamedata::ByteWriter out;
    gamedata::WriteEventData(out, event);
    LoadBytes(out.bytes);
    RecordStorage arena = std::make_shared<RecordArena>();
    auto read = std::make_unique<Game_EventData>(ToBeRead{});
    ASSERT_TRUE(read->Read(arena));
    TheDataFileBuffer.Release();
    ASSERT_EQ(*read, event);
    const Game_EventPage& page = read->pages[0];
    const Game_EventCommand& longest = page.commands[3];
    EXPECT_TRUE(read->name.Borrowed());
    EXPECT_TRUE(read->pages.Borrowed());
    EXPECT_TRUE(page.commands.Borrowed());
    EXPECT_TRUE(page.graphicFile.Borrowed());
    EXPECT_TRUE(longest.arguments.Borrowed());
    EXPECT_TRUE(longest.strings.Borrowed());
    EXPECT_TRUE(longest.strings[2].Borrowed());

    // A save's copy of the event, an interpreter's own command list and a route handed to
    // another character.
    std::optional<Game_EventData> copied = *read;
    Game_CommandList commands = page.commands;
    std::optional<Game_MoveRoute> route = *longest.moveRoute;
    EXPECT_FALSE(copied->name.Borrowed());
    EXPECT_FALSE(copied->pages.Borrowed());
    EXPECT_FALSE(commands.Borrowed());
    EXPECT_FALSE(commands[3].arguments.Borrowed());
    EXPECT_FALSE(commands[3].strings.Borrowed());
    EXPECT_FALSE(commands[3].strings[2].Borrowed());
    // A change to the list read from the arena gives it a block of its own.
    commands.push_back(Game_EventCommand{});
    commands.pop_back();

    const std::weak_ptr<RecordArena> watched = arena;
    read.reset();
    arena.reset();
    // The route shares its read list, and with it the arena.
    EXPECT_FALSE(watched.expired());
    // Memory freed since is taken again and overwritten.
    std::vector<std::string> filler(2000, std::string(200, 'x'));
    EXPECT_EQ(*copied, event);
    EXPECT_EQ(commands, event.pages[0].commands);
    EXPECT_EQ(*route, *event.pages[0].commands[3].moveRoute);
    // The routes of the copied commands share their lists too; the last of them frees the arena.
    route.reset();
    commands.clear();
    EXPECT_FALSE(watched.expired());
    copied.reset();
    EXPECT_TRUE(watched.expired());
}

// Records read into an arena hold no count on it: dropping them frees the arena at once (without
// visiting the records), while a route copied out of them shares the arena and keeps it alive,
// and one copied from an arena no shared pointer holds takes a list of its own. Records changed
// after the read (a heap text, a grown list, a compiled jump list, a route of their own, a page
// read again without an arena) give back what the change took when they are dropped.
TEST(EventRecordTest, RecordsInAnArenaHoldNoCountOnItAndFreeWhatAChangeGaveThem) {
    const Game_EventData event = EventWithLongLists();
    gamedata::ByteWriter out;
    gamedata::WriteEventData(out, event);
    const auto readInto = [&](const RecordStorage& arena) {
        LoadBytes(out.bytes);
        auto read = std::make_unique<Game_EventData>(ToBeRead{});
        EXPECT_TRUE(read->Read(arena));
        TheDataFileBuffer.Release();
        return read;
    };

    RecordStorage arena = std::make_shared<RecordArena>();
    std::weak_ptr<RecordArena> watched = arena;
    auto read = readInto(arena);
    const Game_EventData& records = *read;
    ASSERT_EQ(records, event);
    EXPECT_TRUE(records.pages[0].commands[3].moveRoute->commands.InArena());
    auto route = std::make_unique<Game_MoveRoute>(*records.pages[0].commands[3].moveRoute);
    EXPECT_FALSE(route->commands.InArena());
    read.reset();
    arena.reset();
    EXPECT_FALSE(watched.expired()) << "the copied route shares the arena";
    std::vector<std::string> filler(2000, std::string(200, 'x'));
    EXPECT_EQ(*route, *event.pages[0].commands[3].moveRoute);
    route.reset();
    EXPECT_TRUE(watched.expired());

    arena = std::make_shared<RecordArena>();
    watched = arena;
    read = readInto(arena);
    read.reset();
    EXPECT_FALSE(watched.expired()) << "the caller still holds it";
    arena.reset();
    EXPECT_TRUE(watched.expired()) << "nothing in the records counts on it";

    // Changed after the read: each change's storage is freed with the records (the sanitizers'
    // leak check sees what is not).
    arena = std::make_shared<RecordArena>();
    read = readInto(arena);
    Game_EventCommand& changed = read->pages[0].commands[2];
    changed.strings[0] = std::string(300, 'c');
    for (int i = 0; i < 40; ++i) changed.arguments.push_back(i);
    changed.jumpLines = {1, 2, 3};
    changed.moveRoute->commands.push_back(Game_MoveCommand{3, {1, 2, 3, 4, 5, 6}, "own step"});
    read->pages[0].contactBytes.assign(30, 7);
    LoadBytes(out.bytes);
    TheDataFileBuffer.Skip(1 + 4 + 4);
    TheDataFileBuffer.ReadText(0, nullptr);
    TheDataFileBuffer.Skip(4 + 4 + 4);
    TheDataFileBuffer.Skip(static_cast<std::size_t>(TheDataFileBuffer.ReadInt32()));
    EXPECT_TRUE(read->pages[0].Read());  // into the heap this time
    TheDataFileBuffer.Release();
    // The contact list only grows: the stored bytes lead the 30.
    EXPECT_EQ(read->pages[0].commands, event.pages[0].commands);
    EXPECT_EQ(read->pages[0].movement, event.pages[0].movement);
    EXPECT_EQ(read->pages[0].graphicFile, event.pages[0].graphicFile);
    EXPECT_FALSE(read->pages[0].graphicFile.Borrowed());
    ASSERT_EQ(read->pages[0].contactBytes.size(), 30u);
    EXPECT_TRUE(std::equal(event.pages[0].contactBytes.begin(), event.pages[0].contactBytes.end(),
                           read->pages[0].contactBytes.begin()));
    read.reset();

    // Read into an arena that no shared pointer holds: copies take lists of their own.
    RecordArena local;
    Game_MoveRoute routeRead;
    {
        Game_EventData onStack(ToBeRead{});
        LoadBytes(out.bytes);
        ASSERT_TRUE(onStack.Read(RecordStorage(RecordStorage(), &local)));
        TheDataFileBuffer.Release();
        routeRead = *onStack.pages[0].commands[3].moveRoute;
    }
    EXPECT_FALSE(routeRead.commands.InArena());
    EXPECT_EQ(routeRead, *event.pages[0].commands[3].moveRoute);
}

TEST(EventRecordTest, GrowOnlyListsKeepTheirDefaults) {
    // A page storing one contact byte keeps three; a command with no arguments keeps its code
    // slot.
    Game_EventData event = gamedata::MakeSampleEvent(1, 1, 5);
    event.pages[0].contactBytes = {9};
    event.pages[0].commands[0].arguments.clear();
    gamedata::ByteWriter out;
    gamedata::WriteEventData(out, event);
    LoadBytes(out.bytes);
    Game_EventData read;
    ASSERT_TRUE(read.Read());
    EXPECT_EQ(read.pages[0].contactBytes, (std::vector<std::uint8_t>{9, 0, 0}));
    EXPECT_EQ(read.pages[0].commands[0].arguments, std::vector<std::int32_t>{0});
    // No pages stored: the default first page stays.
    event.pages.clear();
    out = {};
    gamedata::WriteEventData(out, event);
    LoadBytes(out.bytes);
    Game_EventData noPages;
    ASSERT_TRUE(noPages.Read());
    EXPECT_EQ(noPages.pages.size(), 1u);
    EXPECT_EQ(noPages.pages[0], Game_EventPage{});
    TheDataFileBuffer.Release();
}

TEST(EventRecordTest, CountsOutsideTheirRangesAreDamage) {
    auto commandBytes = [](std::int8_t argumentCount, std::int8_t stringCount) {
        gamedata::ByteWriter out;
        out.U8(static_cast<std::uint8_t>(argumentCount));
        for (int i = 0; i < (argumentCount > 0 ? argumentCount : 0); ++i) out.I32(i);
        out.U8(0);
        out.U8(static_cast<std::uint8_t>(stringCount));
        out.U8(0);
        return out.bytes;
    };
    LoadBytes(commandBytes(2, 0));
    Game_EventCommand good;
    EXPECT_TRUE(good.Read());
    for (const auto& bytes : {commandBytes(-1, 0), commandBytes(1, -128)}) {
        LoadBytes(bytes);
        Game_EventCommand c;
        EXPECT_FALSE(c.Read());
        EXPECT_TRUE(TheDataFileBuffer.damaged);
    }
    // A command list of 0 commands and a route of 65,537 commands.
    gamedata::ByteWriter empty;
    empty.I32(0);
    LoadBytes(empty.bytes);
    Game_CommandList list;
    EXPECT_FALSE(ReadCommandList(list));
    gamedata::ByteWriter route;
    for (int i = 0; i < 6; ++i) route.U8(1);
    route.I32(65537);
    route.bytes.resize(route.bytes.size() + 65537 * 3, 0);
    LoadBytes(route.bytes);
    Game_MoveRoute r;
    EXPECT_FALSE(r.Read(false));
    TheDataFileBuffer.Release();
}

// Copies of a route share its command list until one of them changes: a change through any of
// the ways a route is changed must reach that copy alone.
TEST(MoveRouteCopyTest, ChangingACopyLeavesTheOtherCopiesAsTheyWere) {
    Game_MoveRoute page;
    page.commands = {Game_MoveCommand{1, {5}, "a"}, Game_MoveCommand{2, {}, ""}};
    const Game_MoveRoute before = page;
    const std::vector<void (*)(Game_MoveRoute&)> changes = {
        [](Game_MoveRoute& r) { r.commands[0].arguments[0] = 6; },
        [](Game_MoveRoute& r) {
            r.commands.push_back(Game_MoveCommand{3, {}, ""});
        },
        [](Game_MoveRoute& r) { r.commands.resize(1); },
        [](Game_MoveRoute& r) { r.commands.clear(); },
        [](Game_MoveRoute& r) {
            r.commands = {Game_MoveCommand{9, {}, ""}};
        },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Game_MoveRoute copy = page;
        Game_MoveRoute second = copy;
        changes[i](copy);
        EXPECT_NE(copy, page) << i;
        EXPECT_EQ(page, before) << i;
        EXPECT_EQ(second, before) << i;
        // The changed copy's own list takes later changes without reaching the others either.
        changes[0](second);
        EXPECT_EQ(page, before) << i;
        // A route taken from a record holds the list through the record, and a change leaves the
        // record as it was.
        auto record = std::make_shared<const Game_MoveRoute>(before);
        Game_MoveRoute taken, alone;
        taken.TakeShared(*record, record);
        alone.TakeShared(*record, record);
        EXPECT_EQ(taken, before) << i;
        changes[i](taken);
        EXPECT_NE(taken, before) << i;
        EXPECT_EQ(*record, before) << i;
        // Once the route alone keeps the record alive, a change still works on a list of its own
        // (the record goes with the route's last hold on it).
        record.reset();
        changes[i](alone);
        EXPECT_NE(alone, before) << i;
    }
}

TEST(MoveRouteSaveTest, SaveFormRoundTripsAndCutsWhatItCannotCarry) {
    Game_MoveRoute route;
    route.setting0 = 9, route.options = 0x85, route.routeOptions = 4;
    route.commands.push_back(Game_MoveCommand{3, {1, -2}, std::string(254, 'a')});
    route.commands.push_back(Game_MoveCommand{4, {}, ""});
    SaveStream& s = TheSaveStream;
    s.BeginWrite(true);
    route.WriteSave();
    const std::int32_t measured = s.position;
    s.BeginWrite(false, static_cast<std::size_t>(measured));
    route.WriteSave();
    ASSERT_EQ(s.position, measured);
    // The 254-byte text is stored with the length byte 255; an empty text as 1 and one zero.
    const std::size_t textLengthAt = 6 + 4 + 2 + 8;
    EXPECT_EQ(s.buffer[textLengthAt], 255);
    EXPECT_EQ(s.buffer[measured - 2], 1);
    EXPECT_EQ(s.buffer[measured - 1], 0);
    s.BeginRead(s.buffer, true, SaveStream::kCurrentFormat);
    Game_MoveRoute read;
    read.commands.resize(9);  // a route read from a save replaces the whole list
    ASSERT_TRUE(read.Read(true));
    EXPECT_EQ(read, route);
    // Every cut of the record is an overrun, never a read past the end.
    const auto full = s.buffer;
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        s.BeginRead(std::vector<std::uint8_t>(full.begin(), full.begin() + cut), true, 140);
        Game_MoveRoute partial;
        EXPECT_FALSE(partial.Read(true)) << cut;
        EXPECT_TRUE(s.overrun) << cut;
    }
    // Too many arguments or text for the record: cut so that the record stays readable.
    Game_MoveRoute big;
    big.commands.push_back(
        Game_MoveCommand{1, std::vector<std::int32_t>(300, 7), std::string(400, 'b')});
    s.BeginWrite(false, 0);
    big.WriteSave();
    s.BeginRead(s.buffer, true, 140);
    ASSERT_TRUE(read.Read(true));
    EXPECT_EQ(read.commands[0].arguments.size(), 255u);
    EXPECT_EQ(read.commands[0].text, std::string(254, 'b'));
    s.Release();
}
