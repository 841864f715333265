/*
 * Holds the values that scripts address by a single integer id, and saves and loads them.
 * ClassifyVariableId turns an id into a kind by its range, and the getters and setters switch on
 * that kind to reach the store's own lists, a database cell or an installed link function.
 * ResolveVariableCell instead hands back a reference to one integer cell. Reset sizes the lists
 * from the common event count and the system database, so both must be ready before it runs. Save
 * and Load walk the lists in the same order over TheSaveStream, so a change to one needs the
 * matching change in the other.
 */
#include "runtime/data/Game_Variables.h"

#include "runtime/data/CommonEvent.h"

#include <algorithm>

#include "runtime/base/GameRandom.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/DatabaseReports.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"

// The quiet constructor skips Reset. Reset reads globals defined in other source files, and C++
// leaves the order in which those are constructed open, so the lists stay empty until Reset is
// called later.
Game_Variables TheVariables{Game_Variables::QuietConstruction{}};

namespace {

// Slots are the last two digits of an id, so 100 covers them all. Integer rows also have entries
// for the text slots 5 to 9, which lets a slot number index the row directly.
constexpr std::int32_t kCommonIntegerSlots = 100;
constexpr std::int32_t kCommonTextSlots = 5;
// Text slots are 5 to 9 and are stored at positions 0 to 4 of a text row, so this value is
// subtracted from the slot before indexing.
constexpr std::int32_t kFirstCommonTextSlot = 5;
constexpr std::int32_t kNumberListCount = 10;
// The two saved limits bound counts read from a save, not the live lists. The common event limit
// matches the ids: (id % 1000000) / 100 is at most 9999, so growth in SetString cannot make more
// than 10000 rows.
constexpr std::int32_t kMaxSavedNumberLists = 9999;
constexpr std::int32_t kMaxSavedCommonEvents = 10000;
// A map id beyond this names no map the store keeps self variables for: a damaged id must not
// make it allocate a list for every number below it.
constexpr std::int32_t kMaxSelfVariableMap = 1000000;
// The data count of this database type sizes number list 0, and list k takes its size from type 14
// + k, so list 9 uses type 23.
constexpr std::int32_t kFirstSoundDatabaseType = 14;

// Stands in until a real map source is linked. With -1, self variable writes of map events are
// dropped and reads give 0, unless mapOverride names a map.
std::int32_t NoMap() {
    return -1;
}

std::int32_t LiveCommonEventCount() {
    return static_cast<std::int32_t>(TheCommonEvents.Count());
}

// These two links are called without a null test, so whoever replaces them must install a
// callable. The other links are tested before each use and may stay empty.
VariableStoreLinks DefaultLinks() {
    VariableStoreLinks links{};
    links.liveMapId = NoMap;
    links.commonEventCount = LiveCommonEventCount;
    return links;
}

VariableStoreLinks& Links() {
    // A local static is built on first use, so the links are usable even from code that runs while
    // globals are still being constructed.
    static VariableStoreLinks links = DefaultLinks();
    return links;
}

template <typename List>
bool InRange(std::int32_t index, const List& list) {
    // The negative test has to come first: cast to size_t, -1 would become a huge number and not a
    // recognisable error.
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

// Does no bounds check, so callers test with InRange or resize beforehand. Returning auto& lets
// one template serve both const and writable lists.
template <typename List>
auto& At(List& list, std::int32_t index) {
    return list[static_cast<std::size_t>(index)];
}

std::string Location() {
    return GetScriptLocationText();
}

void Report(const std::string& a, const std::string& b, const std::string& c) {
    ReportRuntimeError(true, a, b, c);
}

std::string Decimal(std::int32_t value) {
    return std::to_string(value);
}

// The number list and index of a normal or spare variable id.
void NumberListPlace(std::int32_t id, std::int32_t& list, std::int32_t& n) {
    // For example 2300012 gives list 3 and index 12, and 2000005 gives list 0, the normal
    // variables, and index 5. Ids from 2000000 to 2999999 give lists 0 to 9, which is why
    // kNumberListCount is 10.
    list = (id - 2000000) / 100000;
    n = id % 100000;
}

// Database cell ids: type, data and field.
struct CellId {
    std::int32_t type, data, field;
};

CellId DecodeCell(std::int32_t id) {
    // The digits above the type only select the database and are stripped here. For example
    // 1103002507 lies in the variable database range and decodes to type 3, data 25, field 7. Type
    // and field are thus 0 to 99 and data 0 to 9999.
    return {(id % 1000000000 % 100000000) / 1000000, (id % 1000000) / 100, id % 100};
}

// Only the variable database can be swapped by the caller; a null argument means the live one. The
// result is null for kinds that are not database cells, which callers holding an unchecked id must
// test.
Game_Database* DatabaseOf(VariableIdKind kind, Game_Database* variableDatabase) {
    switch (kind) {
        case VariableIdKind::UserDatabaseCell:
            return &TheUserDatabase;
        case VariableIdKind::VariableDatabaseCell:
            return variableDatabase ? variableDatabase : &TheVariableDatabase;
        case VariableIdKind::SystemDatabaseCell:
            return &TheSystemDatabase;
        default:
            return nullptr;
    }
}

// Writes grow a type to hold the data index; reads grow only the live variable database.
void GrowForCell(Game_Database& db, const CellId& cell) {
    // Data indexes start at 0, so reaching data 25 needs a count of 26. A type that is already
    // large enough is left alone, and it is never shrunk here.
    if (db.DataCount(cell.type) <= cell.data) db.ResizeType(cell.type, cell.data + 1);
}

// The last digit of the id is the property and the digits before it the character. 9100123 is
// property 3 of map event 12, and 9180020 is property 0 of party member 2. Any kind other than
// MapEventProperty is taken as a party id, so call it for those two kinds only.
VariableCharacter CharacterOf(std::int32_t id, VariableIdKind kind) {
    if (kind == VariableIdKind::MapEventProperty) return {false, (id - 9100000) / 10};
    return {true, (id - 9180000) / 10};
}

const char16_t* NotNumericMessage(VariableIdKind kind) {
    switch (kind) {
        case VariableIdKind::UserDatabaseCell:
            return u"ユーザDBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました";
        case VariableIdKind::SystemDatabaseCell:
            return u"システムDBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました";
        // The default serves the variable database. Callers pass only database kinds, so no other
        // kind reaches it.
        default:
            return u"可変DBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました";
    }
}

const char16_t* NotTextMessage(VariableIdKind kind) {
    switch (kind) {
        case VariableIdKind::UserDatabaseCell:
            return u"ユーザDBの「変数」を格納すべき場所に「文字列」を代入しようとしました";
        case VariableIdKind::SystemDatabaseCell:
            return u"システムDBの「変数」を格納すべき場所に「文字列」を代入しようとしました";
        default:
            return u"可変DBの「変数」を格納すべき場所に「文字列」を代入しようとしました";
    }
}

void ReportOldCommonRead() {
    Report(
        TranslateMessageUtf8(u"読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"),
        Location(), "");
}

void ReportTextToNumberPlace(std::int32_t id, const std::string& text) {
    Report(PrintfText(TranslateMessageUtf8(
                          u"格納先 %d 代入値「%s」  文字列操作：「文字列」を格納すべき場所"
                          u"に「変数」を代入しようとしました"),
                      id, text.c_str()),
           Location(), "");
}

}  // namespace

// Returns the live links for changing in place; a change takes effect at the next variable access
// of any store, since all stores share them.
VariableStoreLinks& GetVariableStoreLinks() {
    return Links();
}

void ResetVariableStoreLinks() {
    Links() = DefaultLinks();
}

// The tests form a ladder of half-open ranges, so each one relies on the smaller ids having been
// taken already and the order must stay ascending. Gaps between ranges return Nothing. Negative
// ids pass the first test and count as literals, so GetValue returns them unchanged.
VariableIdKind ClassifyVariableId(std::int32_t id) {
    if (id < 1000000) return VariableIdKind::Literal;
    if (id < 1500000) return VariableIdKind::MapEventSelf;
    if (id < 1600000) return VariableIdKind::OldCommonSelf;
    if (id < 1700000) return VariableIdKind::ThisCommonSelf;
    if (id < 2000000) return VariableIdKind::Nothing;
    if (id < 2100000) return VariableIdKind::NormalVariable;
    if (id < 3000000) return VariableIdKind::SpareVariable;
    if (id < 4000000) return VariableIdKind::StringVariable;
    if (id < 8000000) return VariableIdKind::Nothing;
    if (id < 9000000) return VariableIdKind::RandomNumber;
    if (id < 9100000) return VariableIdKind::SystemVariable;
    if (id < 9180000) return VariableIdKind::MapEventProperty;
    if (id < 9190000) return VariableIdKind::PartyProperty;
    if (id < 9200000) return VariableIdKind::ThisEventProperty;
    if (id < 9900000) return VariableIdKind::Nothing;
    if (id < 10000000) return VariableIdKind::SystemString;
    if (id < 15000000) return VariableIdKind::Nothing;
    if (id < 16000000) return VariableIdKind::CommonSelf;
    if (id < 1000000000) return VariableIdKind::Nothing;
    if (id < 1100000000) return VariableIdKind::UserDatabaseCell;
    if (id < 1200000000) return VariableIdKind::VariableDatabaseCell;
    if (id < 1300000000) return VariableIdKind::Nothing;
    if (id < 1400000000) return VariableIdKind::SystemDatabaseCell;
    return VariableIdKind::Nothing;
}

std::int32_t NormalizeWrittenDirection(std::int32_t value, bool partyMember,
                                       bool hasDiagonalGraphics) {
    // Out-of-range input is pulled to the nearest end: 0 becomes 1 and 12 becomes 9, so the tests
    // below see only 1 to 9.
    std::int32_t d = std::clamp(value, 1, 9);
    // Odd values are the diagonals and the centre 5. Without diagonal graphics a map event falls
    // back to 2, while a party member keeps the vertical half: 7 and 9 become 8, and 1, 3 and 5
    // become 2. Even values pass through.
    if (!hasDiagonalGraphics && d % 2 == 1) {
        if (!partyMember) return 2;
        return d >= 7 ? 8 : 2;
    }
    // With diagonal graphics only 5, which is no direction, needs replacing.
    return d == 5 ? 2 : d;
}

// Member 0 is the player and members 1 to 5 are followers, stored at member - 1. Other numbers are
// ignored.
void RecordPartyShadow(std::int32_t member, std::int32_t value, Game_SystemState& state) {
    if (member == 0) {
        state.playerShadow = static_cast<std::int16_t>(value);
    } else if (member >= 1 && member <= 5) {
        if (state.followerShadows.size() < static_cast<std::size_t>(member)) {
            // Followers skipped by the growth get -1. Writing member 3 into an empty list makes
            // three entries, of which the first two stay -1.
            state.followerShadows.resize(static_cast<std::size_t>(member), -1);
        }
        At(state.followerShadows, member - 1) = value;
    }
}

// ---- Cell references ----

std::int32_t* VariableCellRef::GetOther() const {
    switch (area_) {
        case Area::NumberList:
            // Get must handle number lists by itself; if it passed them on to this method the two
            // would call each other without end.
            return Get();
        case Area::CommonSelf: {
            if (!InRange(a_, store_->commonSelfIntegers)) return nullptr;
            auto& list = At(store_->commonSelfIntegers, a_);
            return InRange(b_, list) ? &At(list, b_) : nullptr;
        }
        case Area::Database:
            return database_->FindNumberCell(a_, b_, c_);
        case Area::None:
            break;
    }
    return nullptr;
}

// Gives a reference only to an integer cell that exists now, and an empty reference otherwise.
// Unlike SetValue it grows nothing and reports nothing, and it uses the live variable database. A
// negative commonEventIndex means that no common event is running.
VariableCellRef ResolveVariableCell(Game_Variables& store, std::int32_t id,
                                    std::int32_t commonEventIndex) {
    VariableCellRef ref;
    ref.store_ = &store;
    const VariableIdKind kind = ClassifyVariableId(id);
    // Ids between 16000000 and the database ranges also enter here; DatabaseOf returns null for
    // them, which yields the empty reference.
    if (id > 16000000) {
        Game_Database* db = DatabaseOf(kind, nullptr);
        if (!db) return {};
        const CellId cell = DecodeCell(id);
        ref.area_ = VariableCellRef::Area::Database;
        ref.database_ = db;
        ref.a_ = cell.type;
        ref.b_ = cell.data;
        ref.c_ = cell.field;
    } else if (kind == VariableIdKind::NormalVariable || kind == VariableIdKind::SpareVariable) {
        ref.area_ = VariableCellRef::Area::NumberList;
        NumberListPlace(id, ref.a_, ref.b_);
    } else if (commonEventIndex < 0) {
        return {};
    } else if (id >= 1600000 && id <= 1600099) {
        if (id >= 1600005 && id <= 1600009) return {};
        ref.area_ = VariableCellRef::Area::CommonSelf;
        ref.a_ = commonEventIndex;
        ref.b_ = id % 100;
    } else if (kind == VariableIdKind::CommonSelf) {
        const std::int32_t slot = id % 100;
        if (slot >= 5 && slot <= 9) return {};
        ref.area_ = VariableCellRef::Area::CommonSelf;
        // Here the id carries the row itself: 15003012 is slot 12 of common event 30.
        ref.a_ = (id % 1000000) / 100;
        ref.b_ = slot;
    } else {
        return {};
    }
    // The branches above only record indexes. This lookup rejects those that point past the end of
    // a list or at no number cell.
    return ref.Get() ? ref : VariableCellRef{};
}

// Tells from the id alone whether it denotes a number; whether the cell exists is not tested. Only
// a database id needs a lookup, of the class of its field, and ids in no known range count as
// numbers.
bool IsIntegerVariableId(std::int32_t id) {
    if (id > 16000000) {
        const VariableIdKind kind = ClassifyVariableId(id);
        Game_Database* db = DatabaseOf(kind, nullptr);
        if (!db) return true;
        const CellId cell = DecodeCell(id);
        return db->FieldKind(cell.type, cell.field) == kFieldClassNumber;
    }
    // The narrow text slots must be excluded before the broad test below, which would otherwise
    // claim them as numbers.
    if (id >= 1600005 && id <= 1600009) return false;
    if (id < 3000000) return true;
    if (id >= 15000000 && id <= 15999999) {
        const std::int32_t slot = id % 100;
        return slot < 5 || slot > 9;
    }
    if (id <= 3999999) return false;
    // Last digit 9 is the character's graphic name, a text; the other nine properties are numbers.
    if (id >= 9100000 && id <= 9199999) return id % 10 != 9;
    if (id >= 9900000 && id <= 9999999) return false;
    return true;
}

// ---- The store ----

Game_Variables::Game_Variables() : systemState(&TheSystemState) {
    Reset();
}

Game_Variables::Game_Variables(QuietConstruction) : systemState(&TheSystemState) {}

// Empties the store and rebuilds it at the current sizes. Map self variables and string variables
// start with no entries and grow when written, while number lists and common event integers get a
// fixed size here and writes past it do not grow them.
void Game_Variables::Reset() {
    mapOverride = -1;
    mapEventSelf.clear();
    numberLists.clear();
    strings.clear();
    commonSelfIntegers.clear();
    commonSelfStrings.clear();
    const std::int32_t commons = std::max(Links().commonEventCount(), 0);
    commonSelfIntegers.assign(static_cast<std::size_t>(commons),
                              std::vector<std::int32_t>(kCommonIntegerSlots));
    commonSelfStrings.assign(static_cast<std::size_t>(commons),
                             std::vector<std::string>(kCommonTextSlots));
    // The ten lists are made even if the database is too small to size them; they then stay empty,
    // reads give 0 and writes report the missing space.
    numberLists.assign(kNumberListCount, {});
    if (TheSystemDatabase.TypeCount() >= 16) {
        for (std::int32_t k = 0; k < kNumberListCount; ++k) {
            const std::int32_t count = TheSystemDatabase.DataCount(kFirstSoundDatabaseType + k);
            // A negative count would turn into a huge size in the cast, so it is raised to 0
            // first.
            At(numberLists, k).assign(static_cast<std::size_t>(std::max(count, 0)), 0);
        }
    }
}

// The override serves one access: it is cleared even if the id turns out not to need a map, so
// that it cannot leak into a later one. SetValue and GetValue handle database ids before this
// call, and an override stays pending across those.
std::int32_t Game_Variables::TakeMap() {
    const std::int32_t map = mapOverride >= 0 ? mapOverride : Links().liveMapId();
    mapOverride = -1;
    return map;
}

void Game_Variables::SetValue(std::int32_t id, std::int32_t value,
                              Game_Database* variableDatabase) {
    const VariableIdKind kind = ClassifyVariableId(id);
    if (id >= 1000000000) {
        Game_Database* db = DatabaseOf(kind, variableDatabase);
        if (!db) {
            Report(PrintfText(TranslateMessageUtf8(
                                  u"格納先 %d 代入値 %d  変数処理:エラー、代入できません"),
                              id, value),
                   Location(), "");
            return;
        }
        const CellId cell = DecodeCell(id);
        // Growth comes before the write so that a data index past the end gets its entry first.
        // The write can still fail on the field, which is then reported.
        GrowForCell(*db, cell);
        if (!db->WriteNumber(cell.type, cell.data, cell.field, value)) {
            Report(TranslateMessageUtf8(NotNumericMessage(kind)), Location(),
                   PrintfText(TranslateMessageUtf8(u"格納先 %d"), id));
        }
        return;
    }
    const std::int32_t map = TakeMap();
    switch (kind) {
        case VariableIdKind::MapEventSelf: {
            // Tested before the resize below, since a negative map would cast to a huge size.
            if (map < 0 || map > kMaxSelfVariableMap) return;
            // 1000123 is slot 3 of event 12. The three levels map, event and slot each grow only
            // as far as needed, so reads must check each level.
            const std::int32_t event = (id % 100000) / 10;
            const std::int32_t slot = id % 10;
            if (!InRange(map, mapEventSelf)) mapEventSelf.resize(static_cast<std::size_t>(map) + 1);
            auto& events = At(mapEventSelf, map);
            if (!InRange(event, events)) events.resize(static_cast<std::size_t>(event) + 1);
            auto& slots = At(events, event);
            if (!InRange(slot, slots)) slots.resize(static_cast<std::size_t>(slot) + 1);
            At(slots, slot) = value;
            return;
        }
        case VariableIdKind::CommonSelf: {
            const std::int32_t common = (id % 1000000) / 100;
            const std::int32_t slot = id % 100;
            if (slot >= kFirstCommonTextSlot && slot < kFirstCommonTextSlot + kCommonTextSlots) {
                Report(TranslateMessageUtf8(u"整数をコモンセルフの文字列域に代入しようとしました"),
                       Location(), Decimal(id));
                return;
            }
            // An id naming a common event beyond the rows is dropped without a report. SetString
            // differs: it adds the row.
            if (InRange(common, commonSelfIntegers) &&
                InRange(slot, At(commonSelfIntegers, common))) {
                At(At(commonSelfIntegers, common), slot) = value;
            }
            return;
        }
        case VariableIdKind::NormalVariable:
        case VariableIdKind::SpareVariable: {
            std::int32_t list = 0, n = 0;
            NumberListPlace(id, list, n);
            if (InRange(list, numberLists) && InRange(n, At(numberLists, list))) {
                At(At(numberLists, list), n) = value;
                return;
            }
            // The message names the size that would be enough, which is the index plus one: index
            // 120 needs 121 entries.
            const std::string message =
                list == 0 ? PrintfText(TranslateMessageUtf8(
                                           u"エラー：以下の変数の保存領域が確保されていま"
                                           u"せん、通常変数のサイズを%d個に増やしてください"),
                                       n + 1)
                          : PrintfText(
                                TranslateMessageUtf8(u"エラー：以下の変数の保存領域が確保されていま"
                                                     u"せん、予備変数%dのサイズを%d個に増やしてくだ"
                                                     u"さい"),
                                list, n + 1);
            Report(Location(), message, Decimal(id));
            return;
        }
        case VariableIdKind::SystemVariable:
            // The link receives this store and the number within the range, so 9000004 arrives as
            // 4. Without a link the write is ignored.
            if (Links().setSystemVariable) Links().setSystemVariable(*this, id - 9000000, value);
            return;
        case VariableIdKind::MapEventProperty:
        case VariableIdKind::PartyProperty: {
            const std::int32_t property = id % 10;
            if (property != 9 && Links().writeCharacterProperty) {
                Links().writeCharacterProperty(CharacterOf(id, kind), property, value);
            }
            return;
        }
        // Literals, string variables and ids in no known range end here, and the write has no
        // effect.
        default:
            return;
    }
}

std::int32_t Game_Variables::GetValue(std::int32_t id, Game_Database* variableDatabase) {
    const VariableIdKind kind = ClassifyVariableId(id);
    if (id >= 1000000000) {
        Game_Database* db = DatabaseOf(kind, variableDatabase);
        if (!db) return 0;
        const CellId cell = DecodeCell(id);
        // The test compares addresses, so a database passed in by the caller is read as it is and
        // not enlarged.
        if (db == &TheVariableDatabase) GrowForCell(*db, cell);
        return db->ReadNumber(cell.type, cell.data, cell.field);
    }
    const std::int32_t map = TakeMap();
    switch (kind) {
        case VariableIdKind::OldCommonSelf:
            ReportOldCommonRead();
            return 0;
        case VariableIdKind::Literal:
            return id;
        case VariableIdKind::MapEventSelf: {
            const std::int32_t event = (id % 100000) / 10;
            const std::int32_t slot = id % 10;
            // A map of -1, meaning none, fails this range test as well, so it needs no check of
            // its own.
            if (!InRange(map, mapEventSelf)) return 0;
            const auto& events = At(mapEventSelf, map);
            if (!InRange(event, events)) return 0;
            const auto& slots = At(events, event);
            return InRange(slot, slots) ? At(slots, slot) : 0;
        }
        case VariableIdKind::CommonSelf: {
            const std::int32_t common = (id % 1000000) / 100;
            const std::int32_t slot = id % 100;
            if (slot >= kFirstCommonTextSlot && slot < kFirstCommonTextSlot + kCommonTextSlots) {
                return 0;
            }
            if (!InRange(common, commonSelfIntegers)) return 0;
            const auto& list = At(commonSelfIntegers, common);
            return InRange(slot, list) ? At(list, slot) : 0;
        }
        case VariableIdKind::NormalVariable:
        case VariableIdKind::SpareVariable: {
            std::int32_t list = 0, n = 0;
            NumberListPlace(id, list, n);
            if (!InRange(list, numberLists)) return 0;
            const auto& values = At(numberLists, list);
            return InRange(n, values) ? At(values, n) : 0;
        }
        case VariableIdKind::StringVariable:
            Report(PrintfText(
                       TranslateMessageUtf8(u"「変数」呼び出し時の呼び出しIDが不適切です => ID %d"),
                       id),
                   Location(), "");
            return -1;
        case VariableIdKind::RandomNumber: {
            // The id carries the largest result: 8000005 gives a range of 6 and thus values 0 to
            // 5. The + 1 also keeps the divisor from being 0 for id 8000000.
            const std::uint32_t range = static_cast<std::uint32_t>(id - 8000000) + 1;
            return static_cast<std::int32_t>(GameRandom(0, 0) % range);
        }
        case VariableIdKind::SystemVariable:
            return Links().getSystemVariable ? Links().getSystemVariable(*this, id - 9000000) : 0;
        case VariableIdKind::MapEventProperty:
        case VariableIdKind::PartyProperty: {
            const std::int32_t property = id % 10;
            std::int32_t value = 0;
            const bool found =
                Links().readCharacterProperty &&
                Links().readCharacterProperty(CharacterOf(id, kind), property, value);
            // A missing link and a character that cannot be read give the same result: -1 for a
            // party member, 0 for a map event.
            if (!found) return kind == VariableIdKind::PartyProperty ? -1 : 0;
            return property == 9 ? 0 : value;
        }
        default:
            return 0;
    }
}

void Game_Variables::SetString(std::int32_t id, Game_Database* variableDatabase,
                               const std::string& text) {
    // The map is not used for texts; the call only uses up a pending override.
    TakeMap();
    // Charged before the length test, so a refused text counts toward the budget too.
    ChargeTextWork(text.size());
    // The last guard of every text a script stores: the commands that build texts refuse longer
    // ones before they build them.
    if (text.size() > kMaxStringValueBytes) {
        Report(TranslateMessageUtf8(u"文字列が長すぎるため格納できません(上限 16 MB)"),
               std::to_string(text.size()) + " bytes", Location());
        return;
    }
    const VariableIdKind kind = ClassifyVariableId(id);
    switch (kind) {
        case VariableIdKind::OldCommonSelf:
            Report(TranslateMessageUtf8(u"格納先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数指定]です､"
                                        u"格納できません"),
                   Location(), "");
            return;
        case VariableIdKind::CommonSelf: {
            const std::int32_t common = (id % 1000000) / 100;
            const std::int32_t slot = id % 100;
            if (slot < kFirstCommonTextSlot || slot >= kFirstCommonTextSlot + kCommonTextSlots) {
                Report(TranslateMessageUtf8(u"文字列をコモンセルフの整数域に代入しようとしました"),
                       Location(), PrintfText(TranslateMessageUtf8(u"格納先 %d"), id));
                return;
            }
            if (!InRange(common, commonSelfStrings)) {
                // Rows and texts grow on demand here, so a valid text slot id is stored even for a
                // common event past the current count.
                commonSelfStrings.resize(static_cast<std::size_t>(common) + 1);
            }
            auto& texts = At(commonSelfStrings, common);
            const std::int32_t position = slot - kFirstCommonTextSlot;
            if (!InRange(position, texts)) texts.resize(static_cast<std::size_t>(position) + 1);
            At(texts, position) = text;
            return;
        }
        case VariableIdKind::StringVariable: {
            const std::int32_t n = id - 3000000;
            // Writing 3000999 to an empty list creates 1000 entries, and the ones before it are
            // empty texts.
            if (!InRange(n, strings)) strings.resize(static_cast<std::size_t>(n) + 1);
            At(strings, n) = text;
            return;
        }
        case VariableIdKind::SystemString:
            if (Links().setSystemString) {
                Links().setSystemString(*this, id - 9900000, text);
                return;
            }
            // With no link installed, a system string ends in the general report below, like an id
            // that takes no text.
            break;
        case VariableIdKind::UserDatabaseCell:
        case VariableIdKind::VariableDatabaseCell:
        case VariableIdKind::SystemDatabaseCell: {
            // The three case labels are exactly the kinds DatabaseOf knows, so the result is not
            // null here.
            Game_Database* db = DatabaseOf(kind, variableDatabase);
            const CellId cell = DecodeCell(id);
            GrowForCell(*db, cell);
            if (!db->WriteString(cell.type, cell.data, cell.field, text)) {
                Report(TranslateMessageUtf8(NotTextMessage(kind)), Location(),
                       PrintfText(TranslateMessageUtf8(u"格納先 %d"), id));
            }
            return;
        }
        case VariableIdKind::MapEventProperty:
        case VariableIdKind::PartyProperty:
            // Order matters: the changed flag is set only after the link exists and has accepted
            // the new graphic. Other property digits are ignored without a report.
            if (id % 10 == 9 && Links().writeCharacterGraphic &&
                Links().writeCharacterGraphic(CharacterOf(id, kind), text)) {
                TheGameSystem.characterGraphicsChanged = 1;
            }
            return;
        default:
            break;
    }
    ReportTextToNumberPlace(id, text);
}

std::string Game_Variables::GetString(std::int32_t id, Game_Database* variableDatabase) {
    // Wrapping the switch in a lambda brings its many returns to one place, so the charge below
    // covers each of them, error texts included.
    const auto read = [&]() -> std::string {
        const VariableIdKind kind = ClassifyVariableId(id);
        switch (kind) {
            case VariableIdKind::OldCommonSelf:
                ReportOldCommonRead();
                return kVariableErrorText;
            case VariableIdKind::CommonSelf: {
                const std::int32_t common = (id % 1000000) / 100;
                const std::int32_t position = id % 100 - kFirstCommonTextSlot;
                // An integer slot yields the error text, whereas a text slot with nothing stored
                // yields an empty text. 15003012 gives position 7 and so the error text; 15003007
                // gives position 2.
                if (position < 0 || position >= kCommonTextSlots) return kVariableErrorText;
                if (!InRange(common, commonSelfStrings)) return {};
                const auto& texts = At(commonSelfStrings, common);
                return InRange(position, texts) ? At(texts, position) : std::string();
            }
            case VariableIdKind::StringVariable: {
                const std::int32_t n = id - 3000000;
                return InRange(n, strings) ? At(strings, n) : std::string();
            }
            case VariableIdKind::SystemString:
                return Links().getSystemString ? Links().getSystemString(*this, id - 9900000)
                                               : std::string(kVariableErrorText);
            case VariableIdKind::UserDatabaseCell:
            case VariableIdKind::VariableDatabaseCell:
            case VariableIdKind::SystemDatabaseCell: {
                Game_Database* db = DatabaseOf(kind, variableDatabase);
                const CellId cell = DecodeCell(id);
                if (db == &TheVariableDatabase) GrowForCell(*db, cell);
                return db->ReadString(cell.type, cell.data, cell.field);
            }
            case VariableIdKind::MapEventProperty:
            case VariableIdKind::PartyProperty: {
                std::string name;
                if (id % 10 == 9 && Links().readCharacterGraphic &&
                    Links().readCharacterGraphic(CharacterOf(id, kind), name)) {
                    return name;
                }
                return kVariableErrorText;
            }
            default:
                return kVariableErrorText;
        }
    };
    // Every text a script reads is a copy: its length counts toward the frame's budget.
    std::string text = read();
    ChargeTextWork(text.size());
    return text;
}

// ---- The save part ----

namespace {

// Texts are int32-counted from format 111 on, int16-counted before; saves below format 125 carry
// the old internal codes.
constexpr std::int16_t kLongTextsFormat = 111;

// The same threshold is used by WriteSavedText and SmallestSavedText. All three must agree, or the
// reader loses its place in the stream.
bool ReadSavedText(SaveStream& s, std::string& text) {
    return s.formatNumber >= kLongTextsFormat ? s.ReadCodedLongString(text)
                                              : s.ReadCodedShortString(text);
}

void WriteSavedText(SaveStream& s, const std::string& text) {
    if (s.formatNumber >= kLongTextsFormat) {
        s.WriteCodedLongString(text);
    } else {
        s.WriteCodedShortString(text);
    }
}

std::size_t SmallestSavedText(const SaveStream& s) {
    // An empty text still occupies its length count, 4 or 2 bytes, so this is the least room one
    // text can take.
    return s.formatNumber >= kLongTextsFormat ? 4 : 2;
}

// A list count read from a save: false for a negative count or one above `maximum`, and false
// with the overrun flag set when `count` items of at least `itemBytes` each cannot fit in what is
// left, so that nothing is ever allocated for data that is not there.
bool ReadCount(SaveStream& s, std::int32_t& count, std::int32_t maximum, std::size_t itemBytes) {
    if (!s.ReadInt32(count)) return false;
    if (count < 0 || count > maximum) return false;
    // Multiplied in 64 bits, because a large count times 4 does not fit in 32. With 40 bytes left,
    // a count of 11 four-byte items needs 44 and is refused, while 10 passes.
    if (static_cast<std::uint64_t>(count) * itemBytes > static_cast<std::uint64_t>(s.Remaining())) {
        s.overrun = true;
        return false;
    }
    return true;
}

// The byte form of ReadCount. A byte cannot be negative and is at most 255, so only the remaining
// room has to be checked.
bool ReadSmallCount(SaveStream& s, std::uint8_t& count, std::size_t itemBytes) {
    if (!s.ReadByte(count)) return false;
    if (count * itemBytes > static_cast<std::size_t>(s.Remaining())) {
        s.overrun = true;
        return false;
    }
    return true;
}

}  // namespace

bool Game_Variables::Save() {
    SaveStream& s = TheSaveStream;
    // The random state goes first; Load hands this value back through GameRandom(2, ...).
    s.WriteInt32(static_cast<std::int32_t>(GameRandom(1, 0)));
    s.WriteInt32(static_cast<std::int32_t>(mapEventSelf.size()));
    for (const auto& events : mapEventSelf) {
        s.WriteInt32(static_cast<std::int32_t>(events.size()));
        for (const auto& slots : events) {
            // A list grows only to the slot written, so it never holds more than ten.
            const std::size_t count = std::min<std::size_t>(slots.size(), 255);
            s.WriteByte(static_cast<std::uint8_t>(count));
            for (std::size_t i = 0; i < count; ++i) s.WriteInt32(slots[i]);
        }
    }
    s.WriteInt32(static_cast<std::int32_t>(numberLists.size()));
    for (const auto& list : numberLists) {
        s.WriteInt32(static_cast<std::int32_t>(list.size()));
        for (std::int32_t v : list) s.WriteInt32(v);
    }
    s.WriteInt32(static_cast<std::int32_t>(strings.size()));
    for (const std::string& text : strings) WriteSavedText(s, text);
    s.WriteInt32(static_cast<std::int32_t>(commonSelfIntegers.size()));
    for (const auto& list : commonSelfIntegers) {
        // The count is written as one byte, so the loop must stop at the same capped number, or
        // Load would read the surplus values as the next row.
        const std::size_t count = std::min<std::size_t>(list.size(), 255);
        s.WriteByte(static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i) s.WriteInt32(list[i]);
    }
    s.WriteInt32(static_cast<std::int32_t>(commonSelfStrings.size()));
    for (const auto& texts : commonSelfStrings) {
        const std::size_t count = std::min<std::size_t>(texts.size(), 255);
        s.WriteByte(static_cast<std::uint8_t>(count));
        for (std::size_t i = 0; i < count; ++i) WriteSavedText(s, texts[i]);
    }
    return true;
}

// Reads straight into the live lists and stops at the first failure, so after a false return the
// store holds a mix of loaded and earlier values.
bool Game_Variables::Load(bool restoreRandom) {
    SaveStream& s = TheSaveStream;
    std::int32_t random = 0;
    // Read even if the random state is not to be restored, since the fields after it depend on the
    // stream position.
    if (!s.ReadInt32(random)) return false;
    if (restoreRandom) GameRandom(2, static_cast<std::uint32_t>(random));

    std::int32_t maps = 0;
    // The item size is the least that one entry takes in the stream: a map has at least its 4-byte
    // event count, and an event at least its 1-byte slot count.
    if (!ReadCount(s, maps, INT32_MAX, 4)) return false;
    mapEventSelf.resize(static_cast<std::size_t>(maps));
    for (auto& events : mapEventSelf) {
        std::int32_t eventCount = 0;
        if (!ReadCount(s, eventCount, INT32_MAX, 1)) return false;
        events.resize(static_cast<std::size_t>(eventCount));
        for (auto& slots : events) {
            std::uint8_t slotCount = 0;
            if (!ReadSmallCount(s, slotCount, 4)) return false;
            slots.resize(slotCount);
            for (std::int32_t& v : slots) {
                if (!s.ReadInt32(v)) return false;
            }
        }
    }

    std::int32_t listCount = 0;
    if (!ReadCount(s, listCount, kMaxSavedNumberLists, 4)) return false;
    numberLists.resize(static_cast<std::size_t>(listCount));
    for (auto& list : numberLists) {
        std::int32_t length = 0;
        if (!ReadCount(s, length, INT32_MAX, 4)) return false;
        // A list only grows here, so one sized by Reset for the current database keeps its length.
        // With 100 live entries and 60 saved, entries 60 to 99 are set to 0 below; with 150 saved,
        // the list becomes 150 long.
        if (list.size() < static_cast<std::size_t>(length)) list.resize(length);
        for (std::int32_t i = 0; i < length; ++i) {
            if (!s.ReadInt32(At(list, i))) return false;
        }
        std::fill(list.begin() + length, list.end(), 0);
    }

    std::int32_t textCount = 0;
    if (!ReadCount(s, textCount, INT32_MAX, SmallestSavedText(s))) return false;
    if (strings.size() < static_cast<std::size_t>(textCount)) strings.resize(textCount);
    for (std::int32_t i = 0; i < textCount; ++i) {
        if (!ReadSavedText(s, At(strings, i))) return false;
    }
    // Texts beyond the saved ones belong to the state before loading and must not survive it.
    for (std::size_t i = static_cast<std::size_t>(textCount); i < strings.size(); ++i) {
        strings[i].clear();
    }

    const auto liveCommons = static_cast<std::size_t>(std::max(Links().commonEventCount(), 0));
    std::int32_t commons = 0;
    if (!ReadCount(s, commons, kMaxSavedCommonEvents, 1)) return false;
    // A save may come from a time with fewer common events. The rows it lacks are made and blanked
    // here, so with 20 saved and 30 live, rows 20 to 29 hold zeros. A save with more rows keeps
    // them all.
    if (static_cast<std::size_t>(commons) < liveCommons) {
        commonSelfIntegers.resize(liveCommons);
        for (std::size_t i = static_cast<std::size_t>(commons); i < liveCommons; ++i) {
            commonSelfIntegers[i].assign(kCommonIntegerSlots, 0);
        }
    } else {
        commonSelfIntegers.resize(static_cast<std::size_t>(commons));
    }
    for (std::int32_t i = 0; i < commons; ++i) {
        std::uint8_t count = 0;
        if (!ReadSmallCount(s, count, 4)) return false;
        auto& list = At(commonSelfIntegers, i);
        // The row takes the saved length, which may differ from 100; the slot range tests in
        // GetValue and SetValue cover a shorter row.
        list.resize(count);
        for (std::int32_t& v : list) {
            if (!s.ReadInt32(v)) return false;
        }
    }

    // The count of text rows is stored separately and can differ from the integer rows, since
    // SetString adds rows to the texts alone. The variable is reused for it.
    if (!ReadCount(s, commons, kMaxSavedCommonEvents, 1)) return false;
    if (static_cast<std::size_t>(commons) < liveCommons) {
        commonSelfStrings.resize(liveCommons);
        for (std::size_t i = static_cast<std::size_t>(commons); i < liveCommons; ++i) {
            commonSelfStrings[i].assign(kCommonTextSlots, std::string());
        }
    } else {
        commonSelfStrings.resize(static_cast<std::size_t>(commons));
    }
    for (std::int32_t i = 0; i < commons; ++i) {
        std::uint8_t count = 0;
        if (!ReadSmallCount(s, count, SmallestSavedText(s))) return false;
        auto& texts = At(commonSelfStrings, i);
        // Up to 255 texts are accepted per row, though only the first five positions can be
        // reached by an id.
        texts.resize(count);
        for (std::string& text : texts) {
            if (!ReadSavedText(s, text)) return false;
        }
    }
    return true;
}
