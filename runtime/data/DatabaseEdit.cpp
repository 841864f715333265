// Editing the variable database on behalf of the event commands, the CSV files of any database,
// and the variable database's part of a save.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <string_view>

#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/DatabaseReports.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/SaveStream.h"
#include "runtime/dictionary/MessageDictionary.h"

namespace {

constexpr std::uint8_t kDatabaseSaveTag = 111;

bool TypeExists(const Game_Database& db, std::int32_t type) {
    return type >= 0 && type < db.TypeCount();
}

Game_DatabaseTypeInfo* InfoOf(Game_Database& db, std::int32_t type) {
    return type >= 0 && static_cast<std::size_t>(type) < db.typeInfos.size()
               ? &db.typeInfos[static_cast<std::size_t>(type)]
               : nullptr;
}

// Gives every number field of entry `data` its initial value (0 without a definition).
void ApplyInitialValues(Game_Database& db, std::int32_t type, std::int32_t data,
                        std::int32_t fieldLimit) {
    const auto& t = db.types[static_cast<std::size_t>(type)];
    const Game_DatabaseTypeInfo* info = InfoOf(db, type);
    const std::int32_t fields = std::min(fieldLimit, db.FieldCount(type));
    for (std::int32_t i = 0; i < fields; ++i) {
        if (t.fieldKinds[static_cast<std::size_t>(i)] / 1000 != kFieldClassNumber) continue;
        db.WriteNumber(type, data, i, info ? info->InitialValue(i) : 0);
    }
}

}  // namespace

void ResetDatabaseEntry(std::int32_t type, std::int32_t data, Game_Database& db) {
    if (TypeExists(db, type) && data >= 0 &&
        data < static_cast<std::int32_t>(db.types[static_cast<std::size_t>(type)].entries.size())) {
        auto& entry =
            db.types[static_cast<std::size_t>(type)].entries[static_cast<std::size_t>(data)];
        std::fill(entry.numbers.begin(), entry.numbers.end(), 0);
        for (auto& s : entry.strings) s.clear();
        const auto fields = static_cast<std::int32_t>(entry.numbers.size() + entry.strings.size());
        const Game_DatabaseTypeInfo* info = InfoOf(db, type);
        const std::int32_t withInitial =
            info ? static_cast<std::int32_t>(info->initialValues.size()) : 0;
        ApplyInitialValues(db, type, data, std::min(fields, withInitial));
        return;
    }
    if (type >= db.TypeCount()) {
        ReportDatabaseError(
            PrintfText(TranslateMessageUtf8(u"DB初期化:初期化しようとしたタイプ番号%dがありません"),
                       type),
            DatabaseScriptLocation(), "");
    }
    if (data < 0) {
        ReportDatabaseError(
            PrintfText(
                TranslateMessageUtf8(u"DB初期化:初期化しようとしたデータ番号 %d はマイナスです"),
                data),
            DatabaseScriptLocation(), "");
    }
}

bool InsertDatabaseEntries(std::int32_t type, std::int32_t position, std::int32_t count,
                           Game_Database& db) {
    if (type < 0 || position < 0 || count < 0 || !TypeExists(db, type)) return false;
    auto& t = db.types[static_cast<std::size_t>(type)];
    // The type stays within the limit even when the insertion first grows it up to `position`.
    const std::int64_t before = std::max<std::int64_t>(t.entries.size(), position);
    if (before + count > kMaxDatabaseEntries) return false;
    if (db.DataCount(type) <= position) db.ResizeType(type, position);
    const auto at = static_cast<std::size_t>(position);
    t.entries.insert(t.entries.begin() + static_cast<std::ptrdiff_t>(at),
                     static_cast<std::size_t>(count), Game_DatabaseEntry{});
    if (Game_DatabaseTypeInfo* info = InfoOf(db, type)) {
        const std::size_t nameAt = std::min(at, info->dataNames.size());
        info->dataNames.insert(info->dataNames.begin() + static_cast<std::ptrdiff_t>(nameAt),
                               static_cast<std::size_t>(count), std::string());
        info->dataNamesMoved = true;
    }
    const std::int32_t numbers = t.NumberFieldCount();
    const std::int32_t strings = t.StringFieldCount();
    for (std::int32_t k = position; k < position + count; ++k) {
        auto& entry = t.entries[static_cast<std::size_t>(k)];
        entry.numbers.assign(static_cast<std::size_t>(numbers), 0);
        entry.strings.assign(static_cast<std::size_t>(strings), std::string());
        ApplyInitialValues(db, type, k, numbers + strings);
    }
    return true;
}

bool RemoveDatabaseEntries(std::int32_t type, std::int32_t position, std::int32_t count,
                           Game_Database& db) {
    if (type < 0 || position < 0 || count < 0 || !TypeExists(db, type)) return false;
    if (position >= db.DataCount(type)) return false;
    auto& entries = db.types[static_cast<std::size_t>(type)].entries;
    const auto from = static_cast<std::size_t>(position);
    const std::size_t to = std::min(entries.size(), from + static_cast<std::size_t>(count));
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(from),
                  entries.begin() + static_cast<std::ptrdiff_t>(to));
    if (Game_DatabaseTypeInfo* info = InfoOf(db, type)) {
        auto& names = info->dataNames;
        const std::size_t nameFrom = std::min(from, names.size());
        const std::size_t nameTo = std::min(to, names.size());
        names.erase(names.begin() + static_cast<std::ptrdiff_t>(nameFrom),
                    names.begin() + static_cast<std::ptrdiff_t>(nameTo));
        info->dataNamesMoved = true;
    }
    return true;
}

bool CopyDatabaseEntry(std::int32_t type, std::int32_t destination, std::int32_t source,
                       Game_Database& db) {
    if (!TypeExists(db, type)) return false;
    if (destination < 0 || destination >= kMaxDatabaseEntries) return false;
    auto& entries = db.types[static_cast<std::size_t>(type)].entries;
    if (source < 0 || source >= static_cast<std::int32_t>(entries.size())) return false;
    if (db.DataCount(type) <= destination) db.ResizeType(type, destination + 1);
    if (destination != source) {
        entries[static_cast<std::size_t>(destination)] = entries[static_cast<std::size_t>(source)];
    }
    return true;
}

// ---- CSV ----

namespace {

// The bytes of the internal code run at `at` (a 0x01) as the CSV reader takes it: the 0x01, its
// length byte L and L + 1 bytes in all; 0 for a run it does not take (a length above 127, or a
// run cut off by the text's end).
std::size_t CsvCodeRunBytes(std::string_view text, std::size_t at) {
    const std::size_t length = at + 1 < text.size() ? static_cast<std::uint8_t>(text[at + 1]) : 0;
    if (length > 127 || at + length + 1 > text.size()) return 0;
    return length + 1;
}

// Appends a text for a quoted field. Its double quotes are doubled, so that the file reads back
// the same, but not inside an internal code run: the reader takes a run whole (0x01, its length
// byte L, L + 1 bytes in all), so a quote byte there must stay single. A run the reader would not
// take (too long, cut off) ends its walk, and the rest is written as it is.
void AppendCsvText(std::string& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\x01') {
            const std::size_t run = CsvCodeRunBytes(text, i);
            if (run == 0) {
                out.append(text, i, std::string::npos);
                return;
            }
            out.append(text, i, run);
            i += run;
            continue;
        }
        if (text[i] == '"') out += '"';
        out += text[i++];
    }
}

}  // namespace

std::string FormatDatabaseCsv(const Game_Database& db, std::int32_t type, std::int32_t first,
                              std::int32_t count) {
    std::string out = "\xEF\xBB\xBF";
    if (!TypeExists(db, type)) return out + "\r\n";
    const auto& kinds = db.types[static_cast<std::size_t>(type)].fieldKinds;
    const Game_DatabaseTypeInfo* info = static_cast<std::size_t>(type) < db.typeInfos.size()
                                            ? &db.typeInfos[static_cast<std::size_t>(type)]
                                            : nullptr;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        // A definition with fewer field names than fields gets empty names.
        const bool named = info && i < info->fieldNames.size();
        out += '"';
        if (named) out += info->fieldNames[i];
        out += "\",";
    }
    out += "\r\n";
    for (std::int32_t d = first; d < first + count; ++d) {
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const auto field = static_cast<std::int32_t>(i);
            switch (kinds[i] / 1000) {
                case kFieldClassNumber:
                    out += IntToTempString(db.ReadNumber(type, d, field));
                    out += ',';
                    break;
                case kFieldClassString:
                    out += '"';
                    AppendCsvText(out, db.ReadString(type, d, field));
                    out += "\",";
                    break;
                default:
                    break;
            }
        }
        out += "\r\n";
    }
    return out;
}

bool ExportDatabaseCsv(const Game_Database& db, const std::string& path, std::int32_t type,
                       std::int32_t first, std::int32_t count) {
    // Through the one writer: a new file renamed over the name, never written into another name
    // of a file, nor through a link.
    return gamefolder::WritePlayerFile(path, FormatDatabaseCsv(db, type, first, count)) ==
           gamefolder::Result::Done;
}

namespace {

// The C library's atoi, kept within int32.
std::int32_t ParseCsvNumber(const std::string& text) {
    return ReadLeadingInt32(text);
}

}  // namespace

std::int32_t ParseDatabaseCsv(Game_Database& db, const std::string& text, std::int32_t type,
                              std::int32_t first, std::int32_t count, bool writeValues) {
    if (count <= 0) return 0;
    std::vector<std::int32_t> classes;
    if (TypeExists(db, type)) {
        for (std::int32_t kind : db.types[static_cast<std::size_t>(type)].fieldKinds) {
            classes.push_back(kind / 1000);
        }
    }
    std::size_t i = 0;
    bool utf8 = true;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        i = 3;
    } else {
        utf8 = IsValidUtf8(text.c_str());
    }
    // The first line names the fields.
    const std::size_t firstLineEnd = text.find('\n', i);
    if (firstLineEnd == std::string::npos) return 0;
    i = firstLineEnd + 1;

    enum State { kFieldStart, kQuoted, kUnquoted, kAfterQuote };
    State state = kFieldStart;
    // The entry is counted wide: rows after an entry number near the 32-bit limit are counted,
    // never stored, and must not wrap to small numbers.
    std::int32_t field = 0, rows = 0;
    std::int64_t entry = first;
    std::string buffer;
    // Rows past the entries the type has are counted but never stored.
    auto store = [&] {
        if (!writeValues || !TypeExists(db, type) || field < 0 ||
            static_cast<std::size_t>(field) >= classes.size() || entry < 0 ||
            entry >= static_cast<std::int64_t>(
                         db.types[static_cast<std::size_t>(type)].entries.size())) {
            return;
        }
        const auto row = static_cast<std::int32_t>(entry);
        const std::int32_t cls = classes[static_cast<std::size_t>(field)];
        if (cls == kFieldClassNumber) {
            db.WriteNumber(type, row, field, ParseCsvNumber(buffer));
        } else if (cls == kFieldClassString) {
            db.WriteString(type, row, field, utf8 ? buffer : ConvertGameTextToUtf8(buffer));
        }
    };
    // Ends a row; true when the rows asked for are all taken.
    auto endRow = [&] {
        ++entry;
        ++rows;
        buffer.clear();
        field = 0;
        state = kFieldStart;
        return rows >= count;
    };
    // Both passes walk the text alike; only the storing differs, so that they agree on the rows.
    while (i < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte == 0) break;
        if (byte == 0x01) {
            // An internal code run is taken whole; a run that is too long or cut off ends the walk.
            // The text's end stands for its terminating zero: a last 0x01 is a one-byte run.
            const std::size_t run = CsvCodeRunBytes(text, i);
            if (run == 0) break;
            if (state == kFieldStart) state = kUnquoted;
            if (state != kAfterQuote) buffer.append(text, i, run);
            i += run;
            continue;
        }
        ++i;
        switch (byte) {
            case '"':
                if (state == kFieldStart) {
                    state = kQuoted;
                } else if (state == kQuoted) {
                    if (i < text.size() && text[i] == '"') {
                        buffer += '"';
                        ++i;
                    } else {
                        store();
                        buffer.clear();
                        state = kAfterQuote;
                    }
                }
                break;
            case ',':
                if (state == kQuoted) {
                    buffer += ',';
                    break;
                }
                if (state != kAfterQuote) store();
                buffer.clear();
                ++field;
                state = kFieldStart;
                break;
            case '\n':
                if (state == kQuoted) {
                    buffer += "\r\n";
                    break;
                }
                if (state == kUnquoted) store();
                if (endRow()) return rows;
                break;
            case '\r':
                break;
            default:
                if (state == kFieldStart) state = kUnquoted;
                if (state != kAfterQuote) buffer += static_cast<char>(byte);
                break;
        }
    }
    if (state == kUnquoted) store();
    return rows + (state == kFieldStart && field == 0 ? 0 : 1);
}

std::int32_t ImportDatabaseCsv(Game_Database& db, const std::string& path, std::int32_t type,
                               std::int32_t first, std::int32_t count, bool writeValues) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    // A file longer than a text the game can hold is refused without being read.
    if (!ReadWholeDataFile(path, bytes, kMaxStringValueBytes, size)) {
        ReportDatabaseError(
            TranslateMessageUtf8(u"読み込みエラー"),
            PrintfText(TranslateMessageUtf8(u"データファイル %s がありません"), path.c_str()),
            DatabaseScriptLocation());
        return 0;
    }
    if (size > kMaxStringValueBytes) {
        ReportDatabaseError(
            TranslateMessageUtf8(u"読み込みエラー"),
            PrintfText(TranslateMessageUtf8(
                           u"データファイル %s が大きすぎるため読み込めません(上限 %d MB)"),
                       path.c_str(), static_cast<int>(kMaxStringValueBytes >> 20)),
            DatabaseScriptLocation());
        return 0;
    }
    // Its bytes read and walked (twice for an import that may grow the type) count toward the
    // frame's budget.
    ChargeFileBytes(bytes.size());
    ChargeTextWork(bytes.size());
    // The text is parsed with the one extra zero byte that ends it.
    std::string text(bytes.begin(), bytes.end());
    text += '\0';
    return ParseDatabaseCsv(db, text, type, first, count, writeValues);
}

// ---- Save part ----

namespace {

// The data names of the types whose entries were inserted or removed ride after the zero of the
// part's first text (SaveStream::nextTextTail), which every save reader passes over. A load
// takes them back, so names still find their entries; a save without them (or a part without
// any text) leaves the names of the ".project" file, as before.
constexpr char kMovedNamesMark[] = "VDBN";
// After them, the names of entries a script removed, by type: a name of the game's that now
// names no entry reads as data number -1 after a load as it did before it (the names rebuilt
// from the saved entries alone no longer know it). Players that read only the first list stop
// before this one.
constexpr char kRemovedNamesMark[] = "VDBR";
constexpr std::size_t kNamesMarkSize = sizeof(kMovedNamesMark) - 1;

void AppendInt32(std::string& out, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
}

using TypeNames = std::vector<std::pair<std::int32_t, std::vector<std::string>>>;

void AppendNameList(std::string& out, const char* mark, const TypeNames& list) {
    out.append(mark, kNamesMarkSize);
    AppendInt32(out, static_cast<std::int32_t>(list.size()));
    for (const auto& [type, names] : list) {
        AppendInt32(out, type);
        AppendInt32(out, static_cast<std::int32_t>(names.size()));
        for (const std::string& name : names) {
            AppendInt32(out, static_cast<std::int32_t>(name.size()));
            out += name;
        }
    }
}

std::string EncodeMovedDataNames(const Game_Database& db) {
    TypeNames moved;
    TypeNames removed;
    for (std::size_t k = 0; k < db.typeInfos.size(); ++k) {
        const Game_DatabaseTypeInfo& info = db.typeInfos[k];
        if (info.dataNamesMoved) moved.emplace_back(static_cast<std::int32_t>(k), info.dataNames);
        if (!info.removedDataNames.empty())
            removed.emplace_back(static_cast<std::int32_t>(k), info.removedDataNames);
    }
    if (moved.empty()) return {};
    std::string out;
    AppendNameList(out, kMovedNamesMark, moved);
    if (!removed.empty()) AppendNameList(out, kRemovedNamesMark, removed);
    return out;
}

struct TailReader {
    std::string_view bytes;
    std::size_t at = 0;
    bool Int32(std::int32_t& value) {
        if (bytes.size() - at < 4) return false;
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i)
            u |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        at += 4;
        value = static_cast<std::int32_t>(u);
        return true;
    }
};

// One list of types and their names from `in.at` on, or nothing when the bytes there are not a
// whole, well-formed list with that mark (`in.at` is then left anywhere).
TypeNames DecodeNameList(TailReader& in, const char* mark) {
    TypeNames result;
    const std::string_view bytes = in.bytes;
    if (bytes.size() - in.at < kNamesMarkSize ||
        bytes.substr(in.at, kNamesMarkSize) != std::string_view(mark, kNamesMarkSize))
        return {};
    in.at += kNamesMarkSize;
    std::int32_t types = 0;
    if (!in.Int32(types) || types < 0 || static_cast<std::size_t>(types) > bytes.size() / 8)
        return {};
    for (std::int32_t i = 0; i < types; ++i) {
        std::int32_t type = 0;
        std::int32_t count = 0;
        if (!in.Int32(type) || !in.Int32(count) || type < 0 || count < 0 ||
            static_cast<std::size_t>(count) > (bytes.size() - in.at) / 4)
            return {};
        std::vector<std::string> names(static_cast<std::size_t>(count));
        for (auto& name : names) {
            std::int32_t length = 0;
            if (!in.Int32(length) || length < 0 ||
                static_cast<std::size_t>(length) > bytes.size() - in.at)
                return {};
            name.assign(bytes.substr(in.at, static_cast<std::size_t>(length)));
            in.at += static_cast<std::size_t>(length);
        }
        result.emplace_back(type, std::move(names));
    }
    return result;
}

struct SavedDataNames {
    TypeNames moved, removed;
};

SavedDataNames DecodeMovedDataNames(std::string_view bytes) {
    SavedDataNames result;
    TailReader in{bytes, 0};
    result.moved = DecodeNameList(in, kMovedNamesMark);
    if (!result.moved.empty()) result.removed = DecodeNameList(in, kRemovedNamesMark);
    return result;
}

}  // namespace

std::string Game_Database::DataNamesForAnEarlierText() const {
    for (const Game_DatabaseType& type : types)
        if (type.StringFieldCount() > 0 && !type.entries.empty()) return {};
    return EncodeMovedDataNames(*this);
}

void Game_Database::WriteSave() {
    SaveStream& out = TheSaveStream;
    out.readFromSave = true;
    out.WriteByte(kDatabaseSaveTag);
    out.WriteInt32(TypeCount());
    out.nextTextTail = EncodeMovedDataNames(*this);
    for (auto& type : types) WriteDatabaseType(type);
    out.nextTextTail.clear();
    out.readFromSave = false;
}

bool Game_Database::ReadSave() {
    SaveStream& in = TheSaveStream;
    in.readFromSave = true;
    ResetDatabaseEntryBudget();
    std::uint8_t tag = 0;
    std::int32_t typeCount = 0;
    // Every type record takes at least 8 bytes: the records are read as in the ".dat" file, whose
    // shortest form is the field count and the entry count alone.
    if (!in.ReadByte(tag) || !in.ReadInt32(typeCount) || typeCount < 0 ||
        typeCount > in.Remaining() / 8) {
        in.overrun = true;
        in.readFromSave = false;
        return false;
    }
    types.assign(static_cast<std::size_t>(typeCount), Game_DatabaseType{});
    // A part without texts had its names carried by the body's first text, read before it.
    const std::string earlier = std::move(in.firstTextTail);
    in.firstTextTail.clear();
    for (auto& type : types) {
        if (!ReadDatabaseType(type)) break;
    }
    const std::string& carried = in.firstTextTail.empty() ? earlier : in.firstTextTail;
    const SavedDataNames savedNames = in.utf8 ? DecodeMovedDataNames(carried) : SavedDataNames{};
    in.firstTextTail.clear();
    in.readFromSave = false;

    if (!ReadDatabaseProjectAgain(*this)) return false;
    const auto definitions = static_cast<std::int32_t>(typeInfos.size());
    if (!types.empty()) {
        if (typeCount < definitions) {
            SetTypeCount(definitions);
            // A type the save does not hold takes the game's layout whole: it starts without
            // fields, and the upgrade below adds every field with its initial value.
            for (std::int32_t k = typeCount; k < TypeCount(); ++k) {
                if (static_cast<std::size_t>(k) >= DatabaseBaseline.size()) break;
                auto& type = types[static_cast<std::size_t>(k)];
                type.fieldKinds.clear();
                for (auto& entry : type.entries) {
                    entry.numbers.clear();
                    entry.strings.clear();
                }
            }
        }
        for (std::int32_t k = 0; k < definitions && k < TypeCount(); ++k) {
            if (static_cast<std::size_t>(k) >= DatabaseBaseline.size()) break;
            const DatabaseBaselineType& baseline = DatabaseBaseline[static_cast<std::size_t>(k)];
            const auto fields = static_cast<std::int32_t>(baseline.fieldClasses.size());
            if (FieldCount(k) < fields) {
                MigrateTypeFields(k, baseline.fieldClasses, fields, baseline.initialValues);
            }
        }
    }
    for (const auto& [type, names] : savedNames.moved) {
        if (static_cast<std::size_t>(type) >= typeInfos.size()) continue;
        auto& info = typeInfos[static_cast<std::size_t>(type)];
        info.dataNames = names;
        info.dataNamesMoved = true;
    }
    for (const auto& [type, names] : savedNames.removed) {
        if (static_cast<std::size_t>(type) >= typeInfos.size()) continue;
        typeInfos[static_cast<std::size_t>(type)].removedDataNames = names;
    }
    return true;
}
