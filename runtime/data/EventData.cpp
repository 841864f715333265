#include "runtime/data/EventData.h"

#include <cstring>
#include <type_traits>

#include "runtime/data/DataFileBuffer.h"
#include "runtime/data/SaveStream.h"

namespace {

// Smallest stored sizes, used to refuse counts that the remaining bytes cannot hold.
constexpr std::size_t kMinMoveCommandBytes = 3;  // code, argument count, length byte
constexpr std::size_t kMinCommandBytes = 4;      // argument count, indent, string count, route
constexpr std::size_t kMinPageBytes = 1 + 4 + 4 + 4 + 37 + 6 + 4 + 4 + kMinCommandBytes + 4 + 1;
constexpr std::size_t kMaxMoveTextBytes = 254;

// Grows `list` to `count` entries when it holds fewer; never shrinks it. With `arena`, the list
// keeps its entries in itself or in the arena (a block of its own is left for one of the arena).
template <typename List>
void GrowTo(List& list, std::int32_t count, RecordArena* arena = nullptr) {
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (arena) list.PlaceIn(*arena, wanted);
    if (list.size() < wanted) list.resize(wanted);
}

// The text of a move command: the bytes before the first zero of its `length` stored bytes.
// A text without its zero that fills all 255 bytes cannot be held.
bool MoveTextFromBytes(const std::uint8_t* p, std::size_t length, RecordText& text,
                       RecordArena* arena) {
    if (length == 0) {
        text = RecordText();
        return true;
    }
    const char* c = reinterpret_cast<const char*>(p);
    const std::size_t stored = strnlen(c, length);
    if (stored > kMaxMoveTextBytes) return false;
    const std::string_view view(c, stored);
    text = arena ? RecordText::In(*arena, view) : RecordText(view);
    return true;
}

}  // namespace

bool Game_MoveCommand::Read(bool fromSave, RecordArena* arena) {
    if (fromSave) {
        SaveStream& s = TheSaveStream;
        std::uint8_t count = 0;
        if (!s.ReadByte(code) || !s.ReadByte(count)) return false;
        arguments.resize(count);
        for (auto& a : arguments) {
            if (!s.ReadInt32(a)) return false;
        }
        std::uint8_t length = 0;
        if (!s.ReadByte(length)) return false;
        std::vector<std::uint8_t> raw(length);
        if (!s.ReadBlock(raw.data(), length)) return false;
        if (!MoveTextFromBytes(raw.data(), length, text, arena)) {
            s.overrun = true;
            return false;
        }
        return true;
    }
    DataFileBuffer& b = TheDataFileBuffer;
    code = b.ReadByte();
    const std::uint8_t count = b.ReadByte();
    if (!b.Has(static_cast<std::size_t>(count) * 4)) {
        b.MarkDamaged();
        return false;
    }
    if (arena) arguments.ReserveIn(*arena, count);
    arguments.resize(count);
    b.ReadInt32s(arguments.data(), count);
    const std::uint8_t length = b.ReadByte();
    if (!b.Has(length)) {
        b.MarkDamaged();
        return false;
    }
    if (!MoveTextFromBytes(b.bytes.data() + b.position, length, text, arena)) {
        b.MarkDamaged();
        return false;
    }
    b.Skip(length);
    return !b.damaged;
}

void Game_MoveCommand::WriteSave() const {
    SaveStream& s = TheSaveStream;
    // The count byte and the stored arguments must agree, and the length byte must cover the
    // text with its zero: longer lists and texts are cut to what the record can carry.
    const std::size_t count = arguments.size() < 255 ? arguments.size() : 255;
    s.WriteByte(code);
    s.WriteByte(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) s.WriteInt32(arguments[i]);
    const std::size_t length = text.size() < kMaxMoveTextBytes ? text.size() : kMaxMoveTextBytes;
    s.WriteByte(static_cast<std::uint8_t>(length + 1));
    s.WriteBlock(text.data(), length);
    s.WriteByte(0);
}

void MoveCommandList::Replace(std::vector<Game_MoveCommand> commands) {
    Adopt(commands.empty()
              ? nullptr
              : std::make_shared<MoveCommands>(std::make_move_iterator(commands.begin()),
                                               std::make_move_iterator(commands.end())));
}

void MoveCommandList::Adopt(std::shared_ptr<MoveCommands> commands) {
    if (commands && commands->empty()) commands.reset();
    hold_ = commands != nullptr ? Hold::Own : Hold::Shared;
    list_ = std::move(commands);
}

namespace {

// A route's list placed in an arena, with the arena it lies in (for the copies to count on).
struct ArenaMoveCommands {
    MoveCommands list;
    RecordArena* arena;
};
static_assert(std::is_standard_layout_v<ArenaMoveCommands>,
              "the list is found from its placed block by its address");

}  // namespace

MoveCommands& MoveCommandList::PlaceIn(RecordArena& arena, std::size_t count) {
    // The list and its commands lie in the arena and keep their lists and texts there, so the
    // arena need not destroy them.
    auto* placed = ::new (arena.Allocate(sizeof(ArenaMoveCommands), alignof(ArenaMoveCommands)))
        ArenaMoveCommands{MoveCommands(), &arena};
    placed->list.ReserveIn(arena, count);
    placed->list.resize(count);
    // A pointer without a control block: it counts nothing and frees nothing.
    list_ =
        std::shared_ptr<const MoveCommands>(std::shared_ptr<const MoveCommands>(), &placed->list);
    hold_ = Hold::InArena;
    return placed->list;
}

void MoveCommandList::CountOnArena() {
    // The list is the first member of its placed block.
    const auto* placed = reinterpret_cast<const ArenaMoveCommands*>(list_.get());
    if (std::shared_ptr<RecordArena> arena = placed->arena->weak_from_this().lock()) {
        list_ = std::shared_ptr<const MoveCommands>(std::move(arena), list_.get());
        hold_ = Hold::Shared;
    } else {
        Adopt(std::make_shared<MoveCommands>(*list_));
    }
}

MoveCommandList MoveCommandList::Within(const std::shared_ptr<const void>& owner,
                                        const MoveCommands* list) {
    MoveCommandList within;
    if (list) within.list_ = std::shared_ptr<const MoveCommands>(owner, list);
    return within;
}

const MoveCommands& MoveCommandList::Empty() {
    static const MoveCommands kNone;
    return kNone;
}

MoveCommands& MoveCommandList::Own() {
    if (list_ && hold_ == Hold::Own && list_.use_count() == 1) {
        // Made non-const here and held by this route alone.
        return const_cast<MoveCommands&>(*list_);
    }
    auto fresh = list_ ? std::make_shared<MoveCommands>(*list_) : std::make_shared<MoveCommands>();
    list_ = fresh;
    hold_ = Hold::Own;
    return *fresh;
}

void Game_MoveRoute::TakeShared(const Game_MoveRoute& page,
                                const std::shared_ptr<const void>& owner) {
    setting0 = page.setting0;
    setting1 = page.setting1;
    setting2 = page.setting2;
    setting3 = page.setting3;
    options = page.options;
    routeOptions = page.routeOptions;
    commands = MoveCommandList::Within(owner, page.commands);
}

bool Game_MoveRoute::Read(bool fromSave, const RecordStorage& storage) {
    std::int32_t count = 0;
    if (fromSave) {
        SaveStream& s = TheSaveStream;
        if (!s.ReadByte(setting1) || !s.ReadByte(setting2) || !s.ReadByte(setting3) ||
            !s.ReadByte(setting0) || !s.ReadByte(options) || !s.ReadByte(routeOptions) ||
            !s.ReadInt32(count)) {
            return false;
        }
        if (count < 0 || count > kMaxMoveRouteCommands) return false;
        if (static_cast<std::size_t>(count) >
            static_cast<std::size_t>(s.Remaining()) / kMinMoveCommandBytes) {
            s.overrun = true;
            return false;
        }
    } else {
        DataFileBuffer& b = TheDataFileBuffer;
        setting1 = b.ReadByte();
        setting2 = b.ReadByte();
        setting3 = b.ReadByte();
        setting0 = b.ReadByte();
        options = b.ReadByte();
        routeOptions = b.ReadByte();
        count = b.ReadInt32();
        if (b.damaged) return false;
        if (count < 0 || count > kMaxMoveRouteCommands ||
            static_cast<std::size_t>(count) > b.Remaining() / kMinMoveCommandBytes) {
            b.MarkDamaged();
            return false;
        }
    }
    if (storage && count > 0) {
        RecordArena& arena = *storage;
        for (auto& command : commands.PlaceIn(arena, static_cast<std::size_t>(count))) {
            if (!command.Read(fromSave, &arena)) return false;
        }
        return true;
    }
    // The commands are read straight into the block that will hold and share them.
    std::shared_ptr<MoveCommands> read;
    if (count > 0) read = std::make_shared<MoveCommands>(static_cast<std::size_t>(count));
    bool whole = true;
    for (std::int32_t i = 0; i < count; ++i) {
        if (!(*read)[static_cast<std::size_t>(i)].Read(fromSave)) {
            whole = false;
            break;
        }
    }
    commands.Adopt(std::move(read));
    return whole;
}

void Game_MoveRoute::WriteSave() const {
    SaveStream& s = TheSaveStream;
    s.WriteByte(setting1);
    s.WriteByte(setting2);
    s.WriteByte(setting3);
    s.WriteByte(setting0);
    s.WriteByte(options);
    s.WriteByte(routeOptions);
    s.WriteInt32(static_cast<std::int32_t>(commands.size()));
    for (const auto& command : commands) command.WriteSave();
}

bool Game_EventCommand::Read(const RecordStorage& storage) {
    DataFileBuffer& b = TheDataFileBuffer;
    RecordArena* arena = storage.get();
    const std::int8_t argumentCount = b.ReadSignedByte();
    if (argumentCount < 0 || !b.Has(static_cast<std::size_t>(argumentCount) * 4)) {
        b.MarkDamaged();
        return false;
    }
    GrowTo(arguments, argumentCount, arena);
    b.ReadInt32s(arguments.data(), static_cast<std::size_t>(argumentCount));
    indent = b.ReadByte();
    const std::int8_t stringCount = b.ReadSignedByte();
    if (stringCount < 0 || !b.Has(static_cast<std::size_t>(stringCount) * 4)) {
        b.MarkDamaged();
        return false;
    }
    GrowTo(strings, stringCount, arena);
    for (std::int32_t i = 0; i < stringCount && !b.damaged; ++i) strings[i] = b.ReadText(0, arena);
    const std::int8_t routeFlag = b.ReadSignedByte();
    if (b.damaged) return false;
    if (routeFlag >= 1) {
        moveRoute.emplace();
        if (!moveRoute->Read(false, storage)) {
            b.MarkDamaged();
            return false;
        }
    } else {
        moveRoute.reset();
    }
    return !b.damaged;
}

bool ReadCommandList(Game_CommandList& list, const RecordStorage& storage) {
    DataFileBuffer& b = TheDataFileBuffer;
    const std::int32_t count = b.ReadCount(kMinCommandBytes);
    list.clear();
    if (b.damaged || count <= 0) {
        b.MarkDamaged();
        return false;
    }
    if (storage) {
        list.PlaceIn(*storage, static_cast<std::size_t>(count));
    } else {
        list.reserve(static_cast<std::size_t>(count));
    }
    for (std::int32_t i = 0; i < count; ++i) {
        Game_EventCommand& command = list.emplace_back(ToBeRead{});
        if (!command.Read(storage)) return false;
        // A fresh command holds the one argument 0, which a record without arguments keeps.
        if (command.arguments.empty()) command.arguments.push_back(0);
    }
    list.back().arguments[0] = kEndOfListCode;
    // Fresh commands read into the arena keep all they hold there (or in themselves).
    if (storage) list.MarkHeldInArena();
    return true;
}

bool EvaluateConditionOperator(int op, std::int32_t left, std::int32_t right) {
    switch (op) {
        case 0:
            return left > right;
        case 1:
            return left >= right;
        case 2:
            return left == right;
        case 3:
            return left <= right;
        case 4:
            return left < right;
        case 5:
            return left != right;
        case 6:
            return (left & right) == right;
        default:
            return false;
    }
}

bool Game_PageCondition::Read() {
    DataFileBuffer& b = TheDataFileBuffer;
    trigger = b.ReadByte();
    for (auto& c : conditions) c = b.ReadByte();
    for (auto& id : variableIds) id = b.ReadInt32();
    for (auto& v : values) v = b.ReadInt32();
    return !b.damaged;
}

namespace {

// Self variables and properties of "this event" become those of the event being tested.
std::int32_t RemapForEvent(std::int32_t number, std::int32_t eventId) {
    if (number >= 1000000 && number <= 1199999) return 1000000 + 10 * eventId + number % 10;
    if (number >= 9190000 && number <= 9199999) return 9100000 + 10 * eventId + number % 10;
    return number;
}

}  // namespace

bool Game_PageCondition::Check(std::int32_t eventId, VariableValueReader getValue) const {
    for (int i = 0; i < 4; ++i) {
        if (!(conditions[i] & 1)) return true;
        const std::int32_t left = getValue(RemapForEvent(variableIds[i], eventId));
        const std::int32_t right = getValue(RemapForEvent(values[i], eventId));
        if (!EvaluateConditionOperator(conditions[i] >> 4, left, right)) return false;
    }
    return true;
}

bool Game_EventPage::Read(const RecordStorage& storage) {
    DataFileBuffer& b = TheDataFileBuffer;
    b.Skip(1);
    graphicTile = b.ReadInt32();
    graphicFile = b.ReadText(kGraphicFileLimit, storage.get());
    direction = b.ReadByte();
    pattern = b.ReadByte();
    opacity = b.ReadByte();
    blendMode = b.ReadByte();
    if (b.damaged || !condition.Read()) return false;
    if (!movement.Read(false, storage)) {
        b.MarkDamaged();
        return false;
    }
    if (!ReadCommandList(commands, storage)) return false;
    commandCount = static_cast<std::int32_t>(commands.size());
    const std::int32_t contactCount = b.ReadCount(1);
    GrowTo(contactBytes, contactCount, storage.get());
    for (std::int32_t i = 0; i < contactCount; ++i) contactBytes[i] = b.ReadByte();
    b.Skip(1);
    return !b.damaged;
}

bool Game_EventData::Read(const RecordStorage& storage) {
    DataFileBuffer& b = TheDataFileBuffer;
    b.Skip(1);
    b.Skip(4);
    id = b.ReadInt32();
    name = b.ReadText(kEventNameLimit, storage.get());
    x = b.ReadInt32();
    y = b.ReadInt32();
    pageCount = b.ReadInt32();
    const std::int32_t byteCount = b.ReadCount(1);
    GrowTo(extraBytes, byteCount, storage.get());
    for (std::int32_t i = 0; i < byteCount; ++i) extraBytes[i] = b.ReadByte();
    if (b.damaged) return false;
    if (pageCount > 0 && static_cast<std::size_t>(pageCount) > b.Remaining() / kMinPageBytes) {
        b.MarkDamaged();
        return false;
    }
    if (pageCount > 0 && storage) {
        pages.PlaceIn(*storage, static_cast<std::size_t>(pageCount));
    } else if (pageCount > 0) {
        pages.reserve(static_cast<std::size_t>(pageCount));
    }
    for (std::int32_t i = 0; i < pageCount; ++i) {
        if (static_cast<std::size_t>(i) >= pages.size()) pages.emplace_back(ToBeRead{});
        Game_EventPage& page = pages[static_cast<std::size_t>(i)];
        if (!page.Read(storage)) return false;
        // A fresh page holds three contact bytes, which a record with fewer keeps.
        if (page.contactBytes.size() < 3) page.contactBytes.resize(3);
    }
    // A record without pages keeps the default first page.
    if (pages.empty()) pages.emplace_back();
    // Every page held was read into the arena, which then holds all the pages hold: dropping the
    // record need not visit them.
    if (storage && pageCount > 0 && pages.size() == static_cast<std::size_t>(pageCount))
        pages.MarkHeldInArena();
    b.Skip(1);
    return !b.damaged;
}
