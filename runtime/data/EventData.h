// The records of map events and of event scripts: commands, move routes, page conditions, pages
// and events, as stored in map files (and, for commands and routes, in common-event files and
// saves). Each record reads itself from TheDataFileBuffer at its current position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/base/InlineList.h"
#include "runtime/base/RecordArena.h"
#include "runtime/base/RecordText.h"
#include "runtime/data/Game_Variables.h"

// Makes a record that is read at once: its lists start empty instead of holding their defaults,
// so that reading does not build the defaults only to throw them away. The readers that make such
// records give them afterwards what the defaults would have left (ReadCommandList,
// Game_EventData::Read, ReadMapEvents).
struct ToBeRead {};

// Where the readers put the lists and texts of the records they read: null for the heap, or an
// arena that whoever keeps the records keeps alive with them (a map's records and their block).
using RecordStorage = std::shared_ptr<RecordArena>;

// The code every command list read from a file ends with.
inline constexpr std::int32_t kEndOfListCode = -1;

// The most commands a move route may hold.
inline constexpr std::int32_t kMaxMoveRouteCommands = 65536;

// One step of a move route.
struct Game_MoveCommand {
    std::uint8_t code = 0;
    InlineList<std::int32_t, 4> arguments;
    // At most 254 bytes; stored without code-page conversion.
    RecordText text;

    // Reads one move command from the data file, or from TheSaveStream when `fromSave` is set;
    // its lists and text go to `arena` when one is given. False when the record does not fit (in
    // the save form the stream's overrun flag is set).
    bool Read(bool fromSave, RecordArena* arena = nullptr);
    // Writes the save form into TheSaveStream.
    void WriteSave() const;

    bool operator==(const Game_MoveCommand&) const = default;
};

// The stored commands of a route; most routes hold one or two, which then need no block of their
// own beside the one that shares them.
using MoveCommands = InlineList<Game_MoveCommand, 2>;

// The commands of a move route, held like a vector of them. Routes are copied far more often than
// they are changed: every page a map event selects hands its route to the event, and a route
// command hands its route to the character it moves. Copies therefore share one list, and a change
// first gives the changed route a list of its own, so a copy costs neither an allocation nor a
// visit to the commands.
//
// A route read into an arena holds its list there without a count (so that records dropped with
// their arena leave nothing counted behind); a copy of it counts on the arena, which the copy
// then keeps alive, or copies the list when no shared pointer holds the arena.
class MoveCommandList {
  public:
    using value_type = Game_MoveCommand;
    using const_iterator = MoveCommands::const_iterator;
    using iterator = const_iterator;

    MoveCommandList() = default;
    MoveCommandList(std::vector<Game_MoveCommand> commands) { Replace(std::move(commands)); }
    MoveCommandList(std::initializer_list<Game_MoveCommand> commands)
        : MoveCommandList(std::vector<Game_MoveCommand>(commands)) {}
    MoveCommandList(const MoveCommandList& other) : list_(other.list_), hold_(other.hold_) {
        if (hold_ == Hold::InArena) CountOnArena();
    }
    MoveCommandList(MoveCommandList&& other) noexcept
        : list_(std::move(other.list_)), hold_(std::exchange(other.hold_, Hold::Shared)) {}
    MoveCommandList& operator=(const MoveCommandList& other) {
        if (this != &other) {
            list_ = other.list_;
            hold_ = other.hold_;
            if (hold_ == Hold::InArena) CountOnArena();
        }
        return *this;
    }
    MoveCommandList& operator=(MoveCommandList&& other) noexcept {
        if (this != &other) {
            list_ = std::move(other.list_);
            hold_ = std::exchange(other.hold_, Hold::Shared);
        }
        return *this;
    }

    const MoveCommands& Get() const { return list_ ? *list_ : Empty(); }
    const_iterator begin() const { return Get().begin(); }
    const_iterator end() const { return Get().end(); }
    std::size_t size() const { return list_ ? list_->size() : 0; }
    bool empty() const { return size() == 0; }
    const Game_MoveCommand* data() const { return list_ ? list_->data() : nullptr; }
    const Game_MoveCommand& operator[](std::size_t i) const { return (*list_)[i]; }
    const Game_MoveCommand& front() const { return list_->front(); }
    const Game_MoveCommand& back() const { return list_->back(); }

    // The changes; each first makes the list this route's own.
    Game_MoveCommand& operator[](std::size_t i) { return Own()[i]; }
    void push_back(Game_MoveCommand command) { Own().push_back(std::move(command)); }
    void resize(std::size_t count) { Own().resize(count); }
    void clear() {
        list_.reset();
        hold_ = Hold::Shared;
    }
    void Replace(std::vector<Game_MoveCommand> commands);
    // Takes `commands` (null for none) as this route's own list.
    void Adopt(std::shared_ptr<MoveCommands> commands);
    // Gives this route a list of `count` default commands placed in `arena` and held without a
    // count, for a reader to fill before the route is copied. Whoever holds the route keeps the
    // arena alive with it.
    MoveCommands& PlaceIn(RecordArena& arena, std::size_t count);
    // Whether the list lies in an arena and is held without a count.
    bool InArena() const { return hold_ == Hold::InArena; }
    // The list of `list` held through `owner`, which keeps it alive and unchanged (the block of
    // records it lies in): taking it touches only the owner's count, not the list's.
    static MoveCommandList Within(const std::shared_ptr<const void>& owner,
                                  const MoveCommandList& list) {
        return Within(owner, list.Shared());
    }
    // The same for a list taken earlier with Shared() from a list that `owner` keeps (null: none).
    static MoveCommandList Within(const std::shared_ptr<const void>& owner,
                                  const MoveCommands* list);
    // The list itself while this route holds it; null for no commands.
    const MoveCommands* Shared() const { return list_.get(); }

    bool operator==(const MoveCommandList& other) const { return Get() == other.Get(); }

  private:
    // Shared: taken from another holder (records, a copy); Own: made here, so it may change once
    // it is not shared; InArena: placed in an arena by PlaceIn, without a count.
    enum class Hold : std::uint8_t { Shared, Own, InArena };

    static const MoveCommands& Empty();
    MoveCommands& Own();
    // A copy of a list held InArena: a count on the arena, or a list of its own.
    void CountOnArena();

    // Null for no commands; never changed while another route shares it.
    std::shared_ptr<const MoveCommands> list_;
    Hold hold_ = Hold::Shared;
};

// The movement settings of a page or a character.
struct Game_MoveRoute {
    std::uint8_t setting0 = 0;
    std::uint8_t setting1 = 3;
    std::uint8_t setting2 = 3;  // the move speed, 0..6
    std::uint8_t setting3 = 3;
    std::uint8_t options = 3;       // PageOptionFlags
    std::uint8_t routeOptions = 2;  // bit 0 repeat, bit 1 skip blocked steps, bit 2 wait
    MoveCommandList commands;

    bool AnimatesWhenStopped() const { return options & 0x01; }
    bool AnimatesWhenMoving() const { return options & 0x02; }
    bool HasFixedDirection() const { return options & 0x04; }
    bool PassesThrough() const { return options & 0x08; }
    bool HasTopPriority() const { return options & 0x10; }
    bool HasExtendedContact() const { return options & 0x20; }
    bool IsShiftedHalfUp() const { return options & 0x40; }
    bool IsShiftedHalfLeft() const { return options & 0x80; }

    // Reads a move-route record from the data file or (fromSave) from TheSaveStream. The command
    // list becomes exactly as long as the stored count. False when the count is negative or above
    // kMaxMoveRouteCommands (nothing more is read) or a field does not fit. With `storage`, the
    // command list is placed in its arena and holds it alive.
    bool Read(bool fromSave, const RecordStorage& storage = nullptr);
    // This route becomes `page`'s route, its command list held through `owner`, which keeps the
    // page alive and unchanged.
    void TakeShared(const Game_MoveRoute& page, const std::shared_ptr<const void>& owner);
    // Writes the record into TheSaveStream (in its measuring pass only the position moves).
    void WriteSave() const;

    bool operator==(const Game_MoveRoute&) const = default;
};

// A variable cell resolved by the compile pass; the variable store owns the cells. An empty
// reference stands for an operand that is a literal (the command's argument itself).
using ResolvedVariableCell = VariableCellRef;

// One event command.
struct Game_EventCommand {
    // Argument 0 is the command code. Most commands carry a handful of arguments and at most one
    // string, held in the command itself.
    InlineList<std::int32_t, 8> arguments{0};
    std::uint8_t indent = 0;
    InlineList<RecordText, 1> strings;
    std::optional<Game_MoveRoute> moveRoute;
    // Filled by the compile pass; empty on load.
    std::vector<std::int32_t> jumpLines;
    std::vector<ResolvedVariableCell> resolvedVariables;

    // Where the interpreter found the handler of `code` the last time it ran this command, so a
    // command run again in a loop skips the lookup. Not part of the command's value.
    struct DispatchNote {
        std::int32_t code = 0;
        const void* entry = nullptr;
    };
    mutable DispatchNote dispatch;

    Game_EventCommand() = default;
    explicit Game_EventCommand(ToBeRead) : arguments() {}

    std::int32_t Code() const { return arguments.empty() ? 0 : arguments[0]; }
    // Reads one command record; its lists and texts go to `storage` when one is given.
    bool Read(const RecordStorage& storage = nullptr);

    bool operator==(const Game_EventCommand& other) const {
        return arguments == other.arguments && indent == other.indent && strings == other.strings &&
               moveRoute == other.moveRoute && jumpLines == other.jumpLines &&
               resolvedVariables == other.resolvedVariables;
    }
};

// A command list: a vector of commands whose block may be borrowed from an arena.
using Game_CommandList = InlineList<Game_EventCommand, 0>;

// Reads an int32 count c and c commands into `list` (emptied first) and makes the last code
// kEndOfListCode. A count of 0 or less marks the file damaged. The list, the commands' lists and
// texts go to `storage` when one is given.
bool ReadCommandList(Game_CommandList& list, const RecordStorage& storage = nullptr);

// Compares by a ConditionOperator (the high four bits of a condition byte, shifted down):
// 0 >, 1 >=, 2 ==, 3 <=, 4 <, 5 !=, 6 all bits of right set in left; 7 to 15 never hold.
bool EvaluateConditionOperator(int op, std::int32_t left, std::int32_t right);

// What a page condition reads variables through (the variable store's GetValue).
using VariableValueReader = std::int32_t (*)(std::int32_t id);

// The start conditions of a page.
struct Game_PageCondition {
    std::uint8_t trigger = 0;
    std::uint8_t conditions[4] = {32, 32, 32, 32};
    std::int32_t variableIds[4] = {0, 0, 0, 0};
    std::int32_t values[4] = {0, 0, 0, 0};

    bool Read();
    // True when the page's conditions hold for the map event `eventId`; variables are read
    // through `getValue`.
    bool Check(std::int32_t eventId, VariableValueReader getValue) const;

    bool operator==(const Game_PageCondition&) const = default;
};

struct Game_EventPage {
    std::int32_t graphicTile = -1;
    RecordText graphicFile;
    std::uint8_t direction = 2;
    std::uint8_t pattern = 1;
    std::uint8_t opacity = 255;
    std::uint8_t blendMode = 0;
    Game_PageCondition condition;
    Game_MoveRoute movement;
    std::int32_t commandCount = 0;
    Game_CommandList commands{Game_EventCommand{}};
    InlineList<std::uint8_t, 8> contactBytes{0, 0, 0};

    Game_EventPage() = default;
    explicit Game_EventPage(ToBeRead) : commands(), contactBytes() {}

    bool Read(const RecordStorage& storage = nullptr);

    bool operator==(const Game_EventPage&) const = default;
};

// One map event as stored.
struct Game_EventData {
    std::int32_t id = -1;
    RecordText name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t pageCount = 1;
    InlineList<std::uint8_t, 8> extraBytes;
    InlineList<Game_EventPage, 0> pages{Game_EventPage{}};

    Game_EventData() = default;
    // Without the default first page; ReadMapEvents gives it one when the record has no pages.
    explicit Game_EventData(ToBeRead) : pages() {}

    // Reads into the pages held and appends the others (a page read into a record's list is
    // read as a fresh default page would be). The pages' lists and texts go to `storage` when one
    // is given.
    bool Read(const RecordStorage& storage = nullptr);

    bool operator==(const Game_EventData&) const = default;
};

// Field limits in bytes, terminating zero included.
inline constexpr std::size_t kEventNameLimit = 512;
inline constexpr std::size_t kGraphicFileLimit = 512;
