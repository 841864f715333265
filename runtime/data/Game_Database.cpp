/*
 * Finds cells of the game's tables from a type, entry and field number, resizes those tables, and
 * maps names back to numbers. A field's kind gives both its class and its slot in the entry, so
 * the kind is consulted before a value is touched. Reads share one check that reports a bad number
 * and raises DatabaseAccessFailed, while writes answer a bad number with false and no report.
 * Values and definitions lie in two parallel lists that may differ in length, so each is
 * bounds-checked on its own. Entry names may come from another type or database through links that
 * BuildDatabaseNameIndex sets, so it must run before linked names resolve.
 */
#include "runtime/data/Game_Database.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "runtime/base/StringUtil.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/DatabaseReports.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"

// Static objects of different source files have no fixed order of construction, and the default
// constructor writes to TheSaveStream, which might not be built yet. The quiet form avoids that.
Game_Database TheUserDatabase{Game_Database::QuietConstruction{}};
Game_Database TheVariableDatabase{Game_Database::QuietConstruction{}};
Game_Database TheSystemDatabase{Game_Database::QuietConstruction{}};

std::array<DatabaseNameSlot, 3> DatabaseNameIndex;
std::int32_t DatabaseAccessFailed = 0;
std::int32_t DatabaseFileVersion = 0xC1;

void ReportDatabaseError(const std::string& line1, const std::string& line2,
                         const std::string& line3) {
    GetDataFileServices().reportRuntimeError(line1, line2, line3);
}

std::string DatabaseScriptLocation() {
    return GetDataFileServices().scriptLocation();
}

namespace {

// Integer division drops the slot: 1003 gives 1 and 2000 gives 2. A kind of 0 gives 0, which is
// neither numbers nor strings.
std::int32_t FieldClass(std::int32_t kind) {
    return kind / 1000;
}

std::string NoData() {
    return TranslateMessageUtf8(u"×NoData");
}

template <typename List>
bool InRange(std::int32_t index, const List& list) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

}  // namespace

// Kinds of neither class are left out of both counts, so the two counts together can be smaller
// than the number of fields.
std::int32_t Game_DatabaseType::NumberFieldCount() const {
    std::int32_t n = 0;
    for (std::int32_t k : fieldKinds) n += FieldClass(k) == kFieldClassNumber;
    return n;
}

std::int32_t Game_DatabaseType::StringFieldCount() const {
    std::int32_t n = 0;
    for (std::int32_t k : fieldKinds) n += FieldClass(k) == kFieldClassString;
    return n;
}

std::int32_t Game_DatabaseTypeInfo::InitialValue(std::int32_t field) const {
    return InRange(field, initialValues) ? initialValues[static_cast<std::size_t>(field)] : 0;
}

Game_Database::Game_Database() {
    DatabaseFileVersion = 0xC1;
    TheSaveStream.readFromSave = false;
}

std::int32_t Game_Database::DataCount(std::int32_t type) const {
    if (!InRange(type, types)) return -1;
    const auto& entries = types[static_cast<std::size_t>(type)].entries;
    // An empty type gives -1 rather than 0. A loop counting down from DataCount - 1 then starts at
    // -2 and does not run.
    return entries.empty() ? -1 : static_cast<std::int32_t>(entries.size());
}

std::int32_t Game_Database::FieldCount(std::int32_t type) const {
    if (!InRange(type, types)) return 0;
    return static_cast<std::int32_t>(types[static_cast<std::size_t>(type)].fieldKinds.size());
}

std::int32_t Game_Database::FieldKind(std::int32_t type, std::int32_t field) const {
    if (!InRange(type, types)) return -1;
    const auto& kinds = types[static_cast<std::size_t>(type)].fieldKinds;
    if (!InRange(field, kinds)) return -1;
    // A field whose kind is 0, as MigrateTypeFields leaves for an added field of neither class,
    // gives 0 here, distinct from the -1 of a missing field.
    return FieldClass(kinds[static_cast<std::size_t>(field)]);
}

// The pointer leads into typeInfos and is valid only until that list is resized.
const Game_DatabaseTypeInfo* Game_Database::Info(std::int32_t type) const {
    return InRange(type, typeInfos) ? &typeInfos[static_cast<std::size_t>(type)] : nullptr;
}

namespace {

// The slot of a number or string field's value in its entry, or -1 when the kind is of the other
// class or names a slot the entry does not have.
std::int32_t ValueSlot(const Game_DatabaseType& t, const Game_DatabaseEntry& e, std::int32_t field,
                       std::int32_t wantedClass) {
    // The field number is not checked here; callers must have tested it against fieldKinds.
    const std::int32_t kind = t.fieldKinds[static_cast<std::size_t>(field)];
    if (FieldClass(kind) != wantedClass) return -1;
    // Kind 2003 read as a string gives 2003 - 2 * 1000 = slot 3. The class test above guarantees
    // that the slot is not negative, so the cast below is sound.
    const std::int32_t slot = kind - wantedClass * 1000;
    const std::size_t size = wantedClass == kFieldClassNumber ? e.numbers.size() : e.strings.size();
    return static_cast<std::size_t>(slot) < size ? slot : -1;
}

}  // namespace

// Fails silently, unlike ReadNumber, so a caller can probe a cell without raising
// DatabaseAccessFailed. The pointer leads into the entry's own vector and dies when the entries or
// their numbers are resized.
std::int32_t* Game_Database::FindNumberCell(std::int32_t type, std::int32_t data,
                                            std::int32_t field) {
    if (!InRange(type, types)) return nullptr;
    auto& t = types[static_cast<std::size_t>(type)];
    if (!InRange(data, t.entries) || !InRange(field, t.fieldKinds)) return nullptr;
    auto& e = t.entries[static_cast<std::size_t>(data)];
    const std::int32_t slot = ValueSlot(t, e, field, kFieldClassNumber);
    return slot < 0 ? nullptr : &e.numbers[static_cast<std::size_t>(slot)];
}

std::string Game_Database::KindName() const {
    switch (kind) {
        case kUserDatabase:
            return TranslateMessageUtf8(u"ユーザDB");
        case kVariableDatabase:
            return TranslateMessageUtf8(u"可変DB");
        case kSystemDatabase:
            return TranslateMessageUtf8(u"システムDB");
        default:
            return "Error DB";
    }
}

// True means that the fault has been reported and the flag set, so the caller must stop there
// instead of going on to a second report.
bool Game_Database::ReportMissingVariableDatabase() const {
    // A user or system database without types is not caught here; reading it ends in the
    // missing-type report of CheckCellRead.
    if (kind != kVariableDatabase || !types.empty()) return false;
    ReportDatabaseError(
        TranslateMessageUtf8(u"【DBアクセスエラー】 対象のセーブデータ内に可変DBが存在しません！"),
        TranslateMessageUtf8(u"※Tips:"
                             u"「セーブデータへの書き込み」機能で無から作成したセーブデータには可変"
                             u"DBが保存されません"),
        DatabaseScriptLocation());
    DatabaseAccessFailed = 1;
    return true;
}

namespace {

// The checks every cell read makes, in their order. Returns true when the cell exists; otherwise
// the fault has been reported and `missingEntry` tells whether only the entry was missing.
bool CheckCellRead(const Game_Database& db, std::int32_t type, std::int32_t data,
                   std::int32_t field, bool& missingEntry) {
    // The order matters: the type must exist before its entries can be counted, and an entry fault
    // takes precedence over a field fault.
    missingEntry = false;
    if (!InRange(type, db.types)) {
        ReportDatabaseError(
            PrintfText(
                TranslateMessageUtf8(u"【%s】エラー：存在しないタイプ番号 %d を読みに行っています"),
                db.KindName().c_str(), type),
            DatabaseScriptLocation(), "");
        DatabaseAccessFailed = 1;
        return false;
    }
    const auto& t = db.types[static_cast<std::size_t>(type)];
    if (!InRange(data, t.entries)) {
        ReportDatabaseError(
            PrintfText(
                TranslateMessageUtf8(
                    u"【%s】エラー：タイプ %d に存在しないデータ番号 %d を読みに行っています"),
                db.KindName().c_str(), type, data),
            DatabaseScriptLocation(), "");
        DatabaseAccessFailed = 1;
        // Lets ReadNumber fall back to the definition, which can still know the field although the
        // entry is absent.
        missingEntry = true;
        return false;
    }
    if (!InRange(field, t.fieldKinds)) {
        ReportDatabaseError(
            TranslateMessageUtf8(u"エラー：存在しない内容番号を読みに行っています"),
            PrintfText(TranslateMessageUtf8(u"【%s】タイプ %d データ番号%d 項目%d(Max%d種)"),
                       db.KindName().c_str(), type, data, field,
                       static_cast<int>(t.fieldKinds.size())),
            DatabaseScriptLocation());
        DatabaseAccessFailed = 1;
        return false;
    }
    return true;
}

}  // namespace

std::int32_t Game_Database::ReadNumber(std::int32_t type, std::int32_t data,
                                       std::int32_t field) const {
    if (ReportMissingVariableDatabase()) return 0;
    bool missingEntry = false;
    if (!CheckCellRead(*this, type, data, field, missingEntry)) {
        // With 5 entries, reading entry 7 is reported but still gives the field's initial value,
        // the one a new entry would hold. A missing type or field gives 0.
        const Game_DatabaseTypeInfo* info = missingEntry ? Info(type) : nullptr;
        return info ? info->InitialValue(field) : 0;
    }
    const auto& t = types[static_cast<std::size_t>(type)];
    const auto& e = t.entries[static_cast<std::size_t>(data)];
    const std::int32_t slot = ValueSlot(t, e, field, kFieldClassNumber);
    // Asking for a number from a string field gives 0 without a report and without touching
    // DatabaseAccessFailed.
    return slot < 0 ? 0 : e.numbers[static_cast<std::size_t>(slot)];
}

std::string Game_Database::ReadString(std::int32_t type, std::int32_t data, std::int32_t field,
                                      std::string* alsoInto) const {
    // Starts as the error text, so each way of failing below, including a field that holds a
    // number, leaves it in place.
    std::string result = kDatabaseErrorText;
    bool missingEntry = false;
    if (!ReportMissingVariableDatabase() && CheckCellRead(*this, type, data, field, missingEntry)) {
        const auto& t = types[static_cast<std::size_t>(type)];
        const auto& e = t.entries[static_cast<std::size_t>(data)];
        const std::int32_t slot = ValueSlot(t, e, field, kFieldClassString);
        if (slot >= 0) result = e.strings[static_cast<std::size_t>(slot)];
    }
    // Assigned on failure too, so the target string then receives the error text.
    if (alsoInto) *alsoInto = result;
    return result;
}

bool Game_Database::WriteNumber(std::int32_t type, std::int32_t data, std::int32_t field,
                                std::int32_t value) {
    // True here means that the fault was already reported, not that a value was stored.
    if (ReportMissingVariableDatabase()) return true;
    std::int32_t* cell = FindNumberCell(type, data, field);
    if (!cell) return false;
    *cell = value;
    return true;
}

bool Game_Database::WriteString(std::int32_t type, std::int32_t data, std::int32_t field,
                                const std::string& text) {
    if (ReportMissingVariableDatabase()) return true;
    // Bad numbers give a plain false; reporting them is left to the caller.
    if (!InRange(type, types)) return false;
    auto& t = types[static_cast<std::size_t>(type)];
    if (!InRange(data, t.entries) || !InRange(field, t.fieldKinds)) return false;
    auto& e = t.entries[static_cast<std::size_t>(data)];
    const std::int32_t slot = ValueSlot(t, e, field, kFieldClassString);
    if (slot < 0) return false;
    e.strings[static_cast<std::size_t>(slot)] = text;
    return true;
}

std::string Game_Database::TypeName(std::int32_t type) const {
    const Game_DatabaseTypeInfo* info = Info(type);
    return info ? info->typeName : NoData();
}

std::string Game_Database::FieldName(std::int32_t type, std::int32_t field) const {
    const Game_DatabaseTypeInfo* info = Info(type);
    if (!info || !InRange(field, info->fieldNames)) return NoData();
    return info->fieldNames[static_cast<std::size_t>(field)];
}

std::string Game_Database::DataName(std::int32_t type, std::int32_t data,
                                    std::int32_t depth) const {
    // Each link followed adds one to the depth, so types that name each other in a ring end here
    // instead of recursing without limit. Depth 50 is still resolved, 51 is not.
    if (depth > 50) return TranslateMessageUtf8(u"×LoopError");
    const Game_DatabaseTypeInfo* info = Info(type);
    // The entry number is tested against the definition's names, whatever the name mode, so an
    // entry without a slot in that list has no name even when its values exist.
    if (!info || !InRange(data, info->dataNames)) return NoData();
    // The values list may hold fewer types or entries than the definitions.
    if (!InRange(type, types)) return NoData();
    const auto& t = types[static_cast<std::size_t>(type)];
    const std::int32_t mode = t.nameMode;
    if (mode == 0) return info->dataNames[static_cast<std::size_t>(data)];
    // The entry's first string is its name, so this name changes as soon as a script writes that
    // string.
    if (mode == 1) {
        if (!InRange(data, t.entries)) return NoData();
        const auto& e = t.entries[static_cast<std::size_t>(data)];
        return e.strings.empty() ? std::string() : e.strings[0];
    }
    if (mode == 2) {
        // Takes the names of the nearest earlier type that has another mode. With modes 0, 2, 2
        // for types 4, 5, 6, type 6 skips 5 and uses 4. If there is none, the search ends at -1,
        // for which Info gives null.
        std::int32_t earlier = type - 1;
        while (earlier >= 0 && types[static_cast<std::size_t>(earlier)].nameMode == 2) --earlier;
        const Game_DatabaseTypeInfo* earlierInfo = Info(earlier);
        if (!earlierInfo || !InRange(data, earlierInfo->dataNames)) return NoData();
        return DataName(earlier, data, depth + 1);
    }
    const Game_Database* linked = nullptr;
    // The ten-thousands digit picks the database and the rest the type: 20003 means type 3 of the
    // user database.
    if (mode >= 10000 && mode <= 19999 && systemDatabase) {
        linked = systemDatabase;
    } else if (mode >= 20000 && mode <= 29999 && userDatabase) {
        linked = userDatabase;
    } else if (mode >= 30000 && mode <= 39999 && variableDatabase) {
        linked = variableDatabase;
    }
    // An unknown mode or a link not yet set gives an empty name, not the no-data text.
    if (!linked) return {};
    const std::int32_t target = mode % 10000;
    const Game_DatabaseTypeInfo* targetInfo = linked->Info(target);
    // A target with this same mode would point at itself, so it is refused at once. Longer rings
    // are left to the depth limit.
    if (!targetInfo || !InRange(data, targetInfo->dataNames) || !InRange(target, linked->types) ||
        linked->types[static_cast<std::size_t>(target)].nameMode == mode) {
        return NoData();
    }
    return linked->DataName(target, data, depth + 1);
}

void Game_Database::ResizeType(std::int32_t type, std::int32_t count) {
    if (!InRange(type, types)) {
        ReportDatabaseError(
            PrintfText(TranslateMessageUtf8(
                           u"このDBにタイプ%dは存在しません、対象DBを間違えていないかご確認下さい"),
                       type),
            DatabaseScriptLocation(), "");
        return;
    }
    if (count < 0) count = 0;
    auto& t = types[static_cast<std::size_t>(type)];
    Game_DatabaseTypeInfo* info =
        InRange(type, typeInfos) ? &typeInfos[static_cast<std::size_t>(type)] : nullptr;
    // Taken before the resize, as it marks where the new entries begin.
    const std::int32_t old = static_cast<std::int32_t>(t.entries.size());
    const auto size = static_cast<std::size_t>(count);
    t.entries.resize(size);
    if (info) {
        if (old < count) {
            // Grows by the difference, not to the new size, because the list may differ in length
            // from the entries: 3 entries with 5 names, resized to 4, give 6 names.
            info->dataNames.resize(info->dataNames.size() + static_cast<std::size_t>(count - old));
            info->dataNamesMoved = true;
        } else if (info->dataNames.size() > size) {
            info->dataNames.resize(size);
            info->dataNamesMoved = true;
        }
    }
    const std::int32_t n = t.NumberFieldCount();
    const std::int32_t s = t.StringFieldCount();
    // A new entry starts with one string and no numbers, so its cells must be brought to the
    // type's layout before WriteNumber can find them. Existing entries are fitted to the same
    // counts.
    for (auto& e : t.entries) {
        e.numbers.resize(static_cast<std::size_t>(n));
        e.strings.resize(static_cast<std::size_t>(s));
    }
    const std::int32_t fields = std::min<std::int32_t>(n + s, FieldCount(type));
    // Only added entries are filled; after shrinking, old is not below count and the loop does not
    // run. Added strings stay empty.
    for (std::int32_t k = old; k < count; ++k) {
        for (std::int32_t i = 0; i < fields; ++i) {
            if (FieldClass(t.fieldKinds[static_cast<std::size_t>(i)]) != kFieldClassNumber) {
                continue;
            }
            WriteNumber(type, k, i, info ? info->InitialValue(i) : 0);
        }
    }
}

void Game_Database::SetTypeCount(std::int32_t count) {
    if (count < 0) count = 0;
    const auto size = static_cast<std::size_t>(count);
    if (types.size() < size) {
        while (types.size() < size) {
            types.emplace_back();
            if (typeInfos.size() < types.size()) typeInfos.emplace_back();
            // The type and its definition must already be appended, since ResizeType looks both up
            // by number.
            ResizeType(TypeCount() - 1, 1);
        }
    } else {
        types.resize(size);
        // Definitions are only ever cut here; a list already shorter than the new count keeps its
        // length.
        if (typeInfos.size() > size) typeInfos.resize(size);
    }
}

void Game_Database::MigrateTypeFields(std::int32_t type, const std::vector<std::int32_t>& classes,
                                      std::int32_t fieldCount,
                                      const std::vector<std::int32_t>& initialValues) {
    if (!InRange(type, types) || fieldCount < 0) return;
    auto& t = types[static_cast<std::size_t>(type)];
    const auto count = static_cast<std::size_t>(fieldCount);
    // Fields from this number on are the added ones; it must be read before fieldKinds is resized.
    const std::size_t old = t.fieldKinds.size();
    t.fieldKinds.resize(count, 0);
    if (InRange(type, typeInfos)) {
        auto& info = typeInfos[static_cast<std::size_t>(type)];
        info.fieldNames.resize(count);
        info.fieldStringLists.resize(count);
        info.fieldNumberLists.resize(count);
        info.fieldTexts.resize(count);
        info.initialValues.resize(count);
    }
    // A field beyond the given classes counts as class 0: it gets no new kind and no cell.
    auto classOf = [&](std::size_t i) { return i < classes.size() ? classes[i] : 0; };
    // Each class is numbered separately in field order: classes 1, 2, 1 give kinds 1000, 2000,
    // 1001.
    std::int32_t nextNumber = kNumberFieldBase, nextString = kStringFieldBase;
    for (std::size_t i = 0; i < count; ++i) {
        if (classOf(i) == kFieldClassNumber) t.fieldKinds[i] = nextNumber++;
        if (classOf(i) == kFieldClassString) t.fieldKinds[i] = nextString++;
    }
    for (auto& e : t.entries) {
        // Only added fields get cells, appended in the same order as the kinds were numbered. An
        // entry with one number and no string, migrated to classes 1, 2, 1, gains string 0 and
        // number 1. This relies on the old fields keeping their classes, as their values are not
        // moved.
        for (std::size_t i = old; i < count; ++i) {
            if (classOf(i) == kFieldClassNumber) {
                e.numbers.push_back(i < initialValues.size() ? initialValues[i] : 0);
            } else if (classOf(i) == kFieldClassString) {
                e.strings.emplace_back();
            }
        }
    }
}

namespace {

// Slots are not DatabaseKind values: the user database is slot 2 here but kind 0.
Game_Database& DatabaseOfSlot(int slot) {
    switch (slot) {
        case kNameIndexVariable:
            return TheVariableDatabase;
        case kNameIndexSystem:
            return TheSystemDatabase;
        default:
            return TheUserDatabase;
    }
}

}  // namespace

void BuildDatabaseNameIndex() {
    // The links come first because DataName follows them while the maps below are filled.
    for (Game_Database* db : {&TheSystemDatabase, &TheUserDatabase, &TheVariableDatabase}) {
        db->systemDatabase = &TheSystemDatabase;
        db->userDatabase = &TheUserDatabase;
        db->variableDatabase = &TheVariableDatabase;
    }
    for (int slot = 0; slot < 3; ++slot) {
        const Game_Database& db = DatabaseOfSlot(slot);
        DatabaseNameSlot& index = DatabaseNameIndex[static_cast<std::size_t>(slot)];
        const std::int32_t typeCount = db.TypeCount();
        index.typeNames.clear();
        index.dataNames.assign(static_cast<std::size_t>(typeCount), {});
        index.fieldNames.assign(static_cast<std::size_t>(typeCount), {});
        // Counting down lets the lowest number win: a name shared by types 3 and 7 is stored as 7,
        // then overwritten with 3. The entry and field loops rely on the same order.
        for (std::int32_t t = typeCount - 1; t >= 0; --t) {
            index.typeNames[db.TypeName(t)] = t;
            auto& dataNames = index.dataNames[static_cast<std::size_t>(t)];
            for (std::int32_t d = db.DataCount(t) - 1; d >= 0; --d)
                dataNames[db.DataName(t, d)] = d;
            // Removed names are written after the live ones, so a name in this list maps to -1
            // even if a present entry bears it.
            if (static_cast<std::size_t>(t) < db.typeInfos.size()) {
                for (const std::string& name :
                     db.typeInfos[static_cast<std::size_t>(t)].removedDataNames)
                    dataNames[name] = -1;
            }
            auto& fieldNames = index.fieldNames[static_cast<std::size_t>(t)];
            for (std::int32_t f = db.FieldCount(t) - 1; f >= 0; --f) {
                fieldNames[db.FieldName(t, f)] = f;
            }
        }
    }
}

// Expects a name-index slot, not a DatabaseKind, and changes only the map and the list of removed
// names; the entries themselves are untouched.
void ShiftDatabaseNameIndex(int index, std::int32_t type, std::int32_t position,
                            std::int32_t count) {
    if (index < 0 || index > 2 || count == 0) return;
    auto& maps = DatabaseNameIndex[static_cast<std::size_t>(index)].dataNames;
    if (!InRange(type, maps)) return;
    // First number after the removed range: position 5 and count -2 give 7, so 5 and 6 are removed
    // and 7 becomes 5. The 64-bit type keeps the subtraction from overflowing.
    const std::int64_t end = static_cast<std::int64_t>(position) - count;  // count < 0 only
    Game_Database& db = DatabaseOfSlot(index);
    std::vector<std::string>* removed =
        static_cast<std::size_t>(type) < db.typeInfos.size()
            ? &db.typeInfos[static_cast<std::size_t>(type)].removedDataNames
            : nullptr;
    for (auto& [name, number] : maps[static_cast<std::size_t>(type)]) {
        // With a position of 0 or more, this also passes over names already at -1, so they are
        // neither shifted nor recorded twice.
        if (number < position) continue;
        if (count > 0) {
            number += count;
        } else if (number < end) {
            number = -1;
            // Recorded in the definition so that BuildDatabaseNameIndex can restore the -1 after
            // it has cleared the maps.
            if (removed) removed->push_back(name);
        } else {
            number += count;
        }
    }
}
