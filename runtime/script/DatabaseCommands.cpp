/*
 * Carries out three script commands: reading and writing database cells and names, moving entries
 * to and from CSV files, and inserting, removing or copying entries. Each handler builds a
 * DatabaseCommandRun around the interpreter's current command, which unpacks the settings word,
 * resolves the stored arguments to numbers and, where names are honoured, replaces those numbers
 * by name lookups before acting. Cells are reached through one 32-bit id passed to the
 * interpreter's own variable calls, and IsIntegerVariableId on that id decides whether number or
 * text rules apply. The handlers return true even after a reported error.
 */
#include "runtime/script/DatabaseCommands.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/DatabaseReports.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"

namespace {

using namespace database_command;

// These values are compared with the settings' mode field. A mode outside a command's own list
// matches no branch, so no cell, file or entry is touched.
enum Mode250 : std::int32_t { kWrite = 0, kRead = 1 };
enum Mode251 : std::int32_t { kImport = 0, kExport = 1 };
enum Mode252 : std::int32_t { kInsert = 0, kRemove = 1, kCopy = 2 };

// Stored arguments 2 and 3 of command 250 that ask for something other than a cell.
constexpr std::int32_t kCountWanted = -1;
// Write tests this on the stored argument, then uses the resolved number to pick between resetting
// a whole type and a single entry.
constexpr std::int32_t kResetWanted = -2;
constexpr std::int32_t kNameWanted = -3;

void Report(const std::string& first, const std::string& second, const std::string& third) {
    ReportRuntimeError(true, first, second, third);
}

std::string Location() {
    return GetScriptLocationText();
}

std::string Decimal(std::int64_t value) {
    return std::to_string(value);
}

// Returns a reference, so the fallback has to be a static object that outlives the call. A string
// the command does not carry reads as an empty one.
const RecordText& StringArgument(const Game_EventCommand& command, std::size_t n) {
    static const RecordText empty;
    return n < command.strings.size() ? command.strings[n] : empty;
}

// A command's settings word, split into its fields.
struct Settings {
    // For a write: 0 takes the value from argument 5 directly, 1 follows one more step of
    // indirection, 2 takes the command's first string. For a read only 1 matters: it makes
    // argument 5 resolve to the destination's id.
    std::int32_t source;
    std::int32_t op;
    // Four bits wide, so it can be 0 to 15, while only 0 to 2 name a database. The run methods
    // have to refuse the rest before using it as a slot.
    std::int32_t database;
    std::int32_t mode;
    // The whole word, unshifted, so that the name flag masks can be tested on it directly.
    std::int32_t flags;
    // The name flags are honoured only with a name flag set and all four strings present.
    bool namesHonoured;

    // Members are initialised in the order they are declared, and namesHonoured reads flags, so
    // flags has to stay declared before it. The 0xF mask after each shift also removes the copies
    // of the sign bit that a negative word would bring in.
    Settings(const Game_EventCommand& command)
        : source(CommandArgument(command, 4) & kSourceMask),
          op((CommandArgument(command, 4) >> kOperatorShift) & 0xF),
          database((CommandArgument(command, 4) >> kDatabaseShift) & 0xF),
          mode((CommandArgument(command, 4) >> kModeShift) & 0xF),
          flags(CommandArgument(command, 4)),
          namesHonoured((flags & kAnyNameFlag) != 0 && command.strings.size() >= 4) {}
};

// The default branch also takes slots above 2, so callers check the range first.
Game_Database& DatabaseOfSlot(std::int32_t slot) {
    switch (slot) {
        case kNameIndexSystem:
            return TheSystemDatabase;
        case kNameIndexUser:
            return TheUserDatabase;
        default:
            return TheVariableDatabase;
    }
}

std::int64_t CellBaseOfSlot(std::int32_t slot) {
    switch (slot) {
        case kNameIndexSystem:
            return kSystemDatabaseCellBase;
        case kNameIndexUser:
            return kUserDatabaseCellBase;
        default:
            return kVariableDatabaseCellBase;
    }
}

// The id of a cell. Numbers beyond a cell's range fall into the ids of other cells, as they
// always have; the id wraps at 32 bits.
std::int32_t CellId(std::int64_t base, std::int32_t type, std::int32_t data, std::int32_t field) {
    // Type 2, data 15, field 3 gives base + 2,001,503. Field 100 of data 0 lands on the same id as
    // field 0 of data 1. The sum is made in 64 bits because a type above 2147 would already
    // overflow a 32-bit product.
    const std::int64_t id = base + static_cast<std::int64_t>(type) * 1000000 +
                            static_cast<std::int64_t>(data) * 100 + field;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(id)));
}

// Keeps the low 32 bits of a 64-bit result: 2147483647 + 1 becomes -2147483648. Callers must
// compute in 64 bits first, since signed overflow in 32 bits is undefined.
std::int32_t Wrap(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// cur op value for numbers; nothing for an operator that does not exist. A zero divisor counts
// as 1, and the one quotient that does not fit (the smallest number by -1) keeps the target.
std::optional<std::int32_t> ApplyNumberOperator(std::int32_t op, std::int32_t cur,
                                                std::int32_t value) {
    // Operators 0 to 7 set, add, subtract, multiply, divide, take the remainder, keep the larger
    // and keep the smaller.
    switch (op) {
        case 0:
            return value;
        case 1:
            return Wrap(static_cast<std::int64_t>(cur) + value);
        case 2:
            return Wrap(static_cast<std::int64_t>(cur) - value);
        case 3:
            return Wrap(static_cast<std::int64_t>(cur) * value);
        case 4:
        case 5: {
            // With a zero value, division therefore leaves cur as it was and the remainder is 0.
            const std::int32_t divisor = value == 0 ? 1 : value;
            // Covers the remainder as well as the quotient: C++ leaves both undefined for this
            // pair, and on common processors either one stops the program.
            if (cur == INT32_MIN && divisor == -1) return cur;
            // Both truncate toward zero, so -7 and 2 give a quotient of -3 and a remainder of -1.
            return op == 4 ? cur / divisor : cur % divisor;
        }
        case 6:
            return std::max(cur, value);
        case 7:
            return std::min(cur, value);
        default:
            return std::nullopt;
    }
}

// One execution of one command. It holds references to the interpreter and its current command, so
// it must not outlive either, and the handlers use it as a temporary.
class DatabaseCommandRun {
  public:
    // Dereferences currentCommand at once, which is why each handler tests it for null before
    // constructing a run.
    DatabaseCommandRun(Game_Interpreter& interpreter)
        : interpreter_(interpreter), command_(*interpreter.currentCommand), settings_(command_) {}

    std::int32_t Resolve(std::int32_t value) { return interpreter_.ResolveNumber(value); }
    // The argument as written in the command. The special requests (-1, -2, -3) are recognised on
    // this form, so that a variable that merely holds such a value is not taken for a request.
    std::int32_t Stored(std::size_t n) const { return CommandArgument(command_, n); }

    // The plain form is used for the CSV file name alone; names and texts going into variables are
    // expanded with plain false.
    std::string Expand(const std::string& text, bool plain) {
        return ExpandTextCodes(text, interpreter_.mapEventId, interpreter_.commonEventId,
                               interpreter_.mapId, plain, false, nullptr, nullptr, false);
    }

    // The name lookup of type, data and (withField) field in the slot's maps. False after a
    // report: the command ends.
    bool LookUpNames(std::int32_t slot, bool withField, std::int32_t& type, std::int32_t& data,
                     std::int32_t* field) {
        // Returning true with nothing changed means the numbers resolved by the caller stand. The
        // slot test also guards the array index below.
        if (!settings_.namesHonoured || slot < 0 || slot > 2) return true;
        const DatabaseNameSlot& names = DatabaseNameIndex[static_cast<std::size_t>(slot)];
        // The type has to be settled first, because data and field names are looked up in the maps
        // of that type, whether it came from a name or a number.
        if (settings_.flags & kTypeByName) {
            const std::string& name = StringArgument(command_, 1);
            const auto found = names.typeNames.find(name);
            if (found == names.typeNames.end()) {
                Report(TranslateMessageUtf8(u"【DB操作】 以下のタイプ名は存在しません"), name,
                       Location());
                return false;
            }
            type = found->second;
        }
        if (settings_.flags & kDataByName) {
            const std::string& name = StringArgument(command_, 2);
            // The type may still be a plain number from the script, so it is checked against the
            // number of maps before it is used as an index.
            const bool known = type >= 0 && static_cast<std::size_t>(type) < names.dataNames.size();
            const auto* map = known ? &names.dataNames[static_cast<std::size_t>(type)] : nullptr;
            // Both branches need one iterator type, so without a map a default iterator stands in.
            // It must not be compared, and the test of map that comes first in the condition below
            // prevents that.
            const auto found = map ? map->find(name) : decltype(map->find(name)){};
            if (!map || found == map->end()) {
                Report(PrintfText(TranslateMessageUtf8(
                                      u"【DB操作】 タイプ%d  には以下のデータ名は存在しません"),
                                  type),
                       name, Location());
                return false;
            }
            data = found->second;
        }
        // The CSV and insert/remove commands pass false and a null pointer, since they work on
        // whole entries; a field name flag has no effect there.
        if (withField && field && (settings_.flags & kFieldByName)) {
            const std::string& name = StringArgument(command_, 3);
            const bool known =
                type >= 0 && static_cast<std::size_t>(type) < names.fieldNames.size();
            const auto* map = known ? &names.fieldNames[static_cast<std::size_t>(type)] : nullptr;
            const auto found = map ? map->find(name) : decltype(map->find(name)){};
            if (!map || found == map->end()) {
                Report(
                    PrintfText(TranslateMessageUtf8(
                                   u"【DB操作】 タイプ%d データ%d には以下の項目名は存在しません"),
                               type, data),
                    name, Location());
                return false;
            }
            *field = found->second;
        }
        return true;
    }

    // Sets or appends a text to a text variable; other operators do nothing.
    void PutText(std::int32_t id, const std::string& text, const std::string* current = nullptr) {
        // A caller that has already read the target passes its text as current, which spares a
        // second read when appending. Appending "+1" to "Sword" writes "Sword+1".
        if (settings_.op == 0) {
            interpreter_.WriteString(id, text);
        } else if (settings_.op == 1) {
            interpreter_.WriteString(id,
                                     (current ? *current : interpreter_.ResolveString(id)) + text);
        }
    }

    void PutNumber(std::int32_t id, std::int32_t cur, std::int32_t value) {
        // An operator without a result skips the write altogether, which leaves the target
        // untouched instead of writing its old value back.
        if (const auto result = ApplyNumberOperator(settings_.op, cur, value)) {
            interpreter_.WriteNumber(id, *result);
        }
    }

    // The database number is checked before anything else because it selects the name maps and the
    // database. Arguments are resolved to numbers even where a name then replaces them.
    void RunDatabase() {
        if (settings_.database > 2) {
            ReportUnsupportedDatabase();
            return;
        }
        std::int32_t type = Resolve(Stored(1));
        std::int32_t data = Resolve(Stored(2));
        std::int32_t field = Resolve(Stored(3));
        if (!LookUpNames(settings_.database, true, type, data, &field)) return;
        if (settings_.mode == kWrite) {
            Write(type, data, field);
        } else if (settings_.mode == kRead) {
            Read(type, data, field);
        }
    }

    void ReportUnsupportedDatabase() {
        Report(TranslateMessageUtf8(u"DB操作：CSV読み書き　データベース指定がおかしいです"),
               Location(), "");
    }

    void ReportNegativeData(std::int32_t data) {
        Report(PrintfText(TranslateMessageUtf8(u"DB操作：データ番号がマイナスです！ => データ %d"),
                          data),
               Location(), "");
    }

    void ResetType(std::int32_t type) {
        // A type the loaded database did not record, or recorded without entries, is emptied.
        std::int32_t count = 0;
        // The type comes straight from the script, so it is checked before indexing the baseline;
        // outside it the count stays 0.
        if (type >= 0 && static_cast<std::size_t>(type) < DatabaseBaseline.size()) {
            count = std::max(0, DatabaseBaseline[static_cast<std::size_t>(type)].dataCount);
        }
        // Resizing comes first so that each entry from 0 to count - 1 exists when it is reset. A
        // type recorded with 12 entries goes back to 12, whether it had grown or shrunk.
        TheVariableDatabase.ResizeType(type, count);
        if (type < 0 || type >= TheVariableDatabase.TypeCount()) return;
        for (std::int32_t d = 0; d < count; ++d) ResetDatabaseEntry(type, d);
    }

    // The general form writes the variable database whatever the settings' database says.
    void Write(std::int32_t type, std::int32_t data, std::int32_t field) {
        // Once a reset is asked for, the command ends here without writing a cell. The type reset
        // wins if both arguments ask. If a name lookup replaced the stored -2, the number no
        // longer matches and that reset is not done.
        if (Stored(2) == kResetWanted || Stored(3) == kResetWanted) {
            if (data == kResetWanted) {
                ResetType(type);
            } else if (field == kResetWanted) {
                ResetDatabaseEntry(type, data);
            }
            return;
        }
        // Negative numbers have to be stopped before the id is built, since they would reach
        // another cell: type 2, data -1, field 0 gives base + 1,999,900, which is data 9999 of
        // type 1.
        if (type < 0) {
            Report(TranslateMessageUtf8(u"DB操作：タイプ番号がマイナスです！"), Decimal(type),
                   Location());
            return;
        }
        if (data < 0) {
            ReportNegativeData(data);
            return;
        }
        if (field < 0) {
            Report(TranslateMessageUtf8(u"DB操作：内容番号がマイナスです！"), Decimal(field),
                   Location());
            return;
        }
        const std::int32_t cell = CellId(kVariableDatabaseCellBase, type, data, field);
        // The cell's kind is read from its id and fixes what each source below must supply. On a
        // mismatch the command reports and leaves the cell alone.
        const bool numberCell = IsIntegerVariableId(cell);
        std::int32_t cur = 0;
        std::string currentText;
        if (numberCell) {
            // The old value is read before the source is, and serves as the left operand of the
            // operator or the text to append to.
            cur = Resolve(cell);
        } else {
            currentText = interpreter_.ResolveString(cell);
        }
        const std::int32_t argument = Stored(5);
        switch (settings_.source) {
            case 0:
                if (numberCell) {
                    if (!IsIntegerVariableId(argument)) {
                        Report(TranslateMessageUtf8(u"DB書込 ERROR1：変数を格納すべき場所に文字列を"
                                                    u"代入しようとしました"),
                               Location(), "");
                        return;
                    }
                    PutNumber(cell, cur, Resolve(argument));
                } else {
                    if (IsIntegerVariableId(argument)) {
                        Report(TranslateMessageUtf8(u"DB書込 ERROR2：文字列を格納すべき場所に変数を"
                                                    u"代入しようとしました"),
                               Location(), Decimal(cell));
                        return;
                    }
                    PutText(cell, interpreter_.ResolveString(argument), &currentText);
                }
                break;
            case 1: {
                // Two resolutions in a row: the first turns the argument into an id, and the
                // second, below, fetches what that id holds. The kind check applies to the id
                // found, not to the argument.
                const std::int32_t source = Resolve(argument);
                if (numberCell) {
                    if (!IsIntegerVariableId(source)) {
                        Report(TranslateMessageUtf8(u"DB書込 ERROR3.5：変数を格納すべき場所に文字列"
                                                    u"を代入しようとしました"),
                               PrintfText(TranslateMessageUtf8(u"代入先 %d"), cell), Location());
                        return;
                    }
                    PutNumber(cell, cur, Resolve(source));
                } else {
                    if (IsIntegerVariableId(source)) {
                        Report(TranslateMessageUtf8(u"DB書込 ERROR4：文字列を格納すべき場所に変数を"
                                                    u"代入しようとしました"),
                               Location(), "");
                        return;
                    }
                    PutText(cell, interpreter_.ResolveString(source), &currentText);
                }
                break;
            }
            case 2:
                // The command's own string can only go into a text cell; it is not parsed as a
                // number.
                if (numberCell) {
                    Report(TranslateMessageUtf8(u"DB書込 ERROR5：変数を格納すべき場所に文字列を"
                                                u"代入しようとしました"),
                           Location(), "");
                    return;
                }
                PutText(cell, Expand(StringArgument(command_, 0), false), &currentText);
                break;
            default:
                break;
        }
    }

    // A number (with the flag) or a name (without it) into the destination.
    void ReadNumberOrName(std::int32_t destination, bool numberWanted, std::int32_t number,
                          const std::string& name, const char16_t* nameError) {
        // The name flag decides the direction. A script that gave a name wants its number back,
        // and one that gave a number wants the name.
        if (numberWanted) {
            if (!IsIntegerVariableId(destination)) {
                Report(TranslateMessageUtf8(
                           u"DB書込 ERROR3.5：変数を格納すべき場所に文字列を代入しようとしました"),
                       Location(), "");
                return;
            }
            PutNumber(destination, Resolve(destination), number);
            return;
        }
        if (IsIntegerVariableId(destination)) {
            // The caller's message has a place for the destination id, so each kind of name can
            // have its own wording.
            Report(PrintfText(TranslateMessageUtf8(nameError), destination), Location(), "");
            return;
        }
        PutText(destination, Expand(name, false));
    }

    void Read(std::int32_t type, std::int32_t data, std::int32_t field) {
        const std::int32_t slot = settings_.database;
        Game_Database& db = DatabaseOfSlot(slot);
        // With source 1 the argument is a pointer: its value is the id to write to. Otherwise the
        // stored argument is itself that id.
        const std::int32_t destination = settings_.source == 1 ? Resolve(Stored(5)) : Stored(5);
        const std::int32_t storedData = Stored(2);
        const std::int32_t storedField = Stored(3);
        // The order of these tests matters. -3 in both places asks for the type, and either single
        // test below would match that case too.
        if (storedData == kNameWanted && storedField == kNameWanted) {
            ReadNumberOrName(destination, settings_.flags & kTypeByName, type, db.TypeName(type),
                             u"DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました "
                             u"(タイプ名を%dに)");
            return;
        }
        if (storedField == kNameWanted) {
            ReadNumberOrName(destination, settings_.flags & kDataByName, data,
                             db.DataName(type, data, 0),
                             u"DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました "
                             u"(データ名を%dに)");
            return;
        }
        // Only the data argument is -3 here, so the field's name is wanted. Its number codes are
        // worked out relative to the field: "\d[1]" in the name of field 4 reads as 5.
        if (storedData == kNameWanted) {
            ReadNumberOrName(destination, settings_.flags & kFieldByName, field,
                             ExpandFieldNumberCodes(db.FieldName(type, field), field),
                             u"DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました "
                             u"(項目名を%dに)");
            return;
        }
        // Reached only when neither argument is -3, so a name request wins over a count. If both
        // arguments are -1, the fields are counted, not the entries.
        if (storedData == kCountWanted || storedField == kCountWanted) {
            ReadCount(db, slot, type, destination, storedField == kCountWanted);
            return;
        }
        if (type < 0) {
            Report(TranslateMessageUtf8(u"DB操作：タイプ番号がマイナスです！"), Location(), "");
            return;
        }
        if (data < 0) {
            ReportNegativeData(data);
            return;
        }
        if (field < 0) {
            Report(TranslateMessageUtf8(u"DB操作：内容番号がマイナスです！"), Location(), "");
            return;
        }
        // Unlike a write, a read uses the cell base of the database chosen in the settings.
        const std::int32_t cell = CellId(CellBaseOfSlot(slot), type, data, field);
        if (!IsIntegerVariableId(cell)) {
            if (IsIntegerVariableId(destination)) {
                Report(PrintfText(
                           TranslateMessageUtf8(u"DB読込 ERROR7：変数を格納すべき場所に文字列を代入"
                                                u"しようとしました (%dを%dに)"),
                           cell, destination),
                       Location(), "");
                return;
            }
            // Text codes inside the stored text are expanded on the way out, so the destination
            // can receive a different text from the one in the cell.
            PutText(destination, Expand(interpreter_.ResolveString(cell), false));
            return;
        }
        if (!IsIntegerVariableId(destination)) {
            Report(TranslateMessageUtf8(
                       u"DB読込 ERROR6：文字列を格納すべき場所に変数を代入しようとしました"),
                   PrintfText(TranslateMessageUtf8(u"代入先 %d 代入元 %d"), destination, cell),
                   Location());
            return;
        }
        // The destination's old value is needed because a read goes through the operator too:
        // operator 1 adds the cell to what is already there.
        const std::int32_t cur = Resolve(destination);
        PutNumber(destination, cur, Resolve(cell));
    }

    void ReadCount(const Game_Database& db, std::int32_t slot, std::int32_t type,
                   std::int32_t destination, bool fields) {
        // A type is checked before its entries or fields are counted.
        std::int32_t count = -1;
        // If the type is out of range, count stays at -1, which leads to the report below.
        if (type >= 0 && type < db.TypeCount()) {
            if (fields) {
                count = db.FieldCount(type);
            } else {
                count = db.DataCount(type);
                // The sound lists carry spare entries that are not the game's own.
                if (slot == kNameIndexSystem && type >= 1 && type <= 3 && count >= 0) {
                    count = std::max(0, count - kSpareSoundEntries);
                }
            }
        }
        if (count == -1) {
            const char16_t* which = slot == kNameIndexSystem ? u"ｼｽﾃﾑDB タイプ%d"
                                    : slot == kNameIndexUser ? u"ユーザDB タイプ%d"
                                                             : u"可変DB タイプ%d";
            Report(TranslateMessageUtf8(u"DB読込 ERROR：読み込もうとしたタイプ番号が存在しません "),
                   PrintfText(TranslateMessageUtf8(which), type), Location());
            return;
        }
        PutNumber(destination, Resolve(destination), count);
    }

    void RunCsv() {
        std::int32_t type = Resolve(Stored(1));
        std::int32_t first = Resolve(Stored(2));
        if (settings_.database > 2) {
            ReportUnsupportedDatabase();
            return;
        }
        if (!LookUpNames(settings_.database, false, type, first, nullptr)) return;
        if (type < 0) {
            Report(TranslateMessageUtf8(u"DB操作：タイプ番号がマイナスです！"), Location(), "");
            return;
        }
        if (first < 0) {
            ReportNegativeData(first);
            return;
        }
        // A count below 1 ends the command quietly, before the file name is looked at.
        std::int32_t count = Resolve(Stored(5));
        if (count < 1) return;
        // The name is expanded before it is checked, so the check sees the path that will be used,
        // including text brought in by codes. It covers import and export alike.
        const std::string name = RestoreEscapeCodes(Expand(StringArgument(command_, 0), true));
        if (!gamefolder::ScriptPathStaysInside(name, platform::NameLookup::Single)) {
            Report(TranslateMessageUtf8(u"エラー：ゲームフォルダ外部にはファイル出力/読込は"
                                        u"できません([./]も使えません)"),
                   name, Location());
            return;
        }
        Game_Database& db = DatabaseOfSlot(settings_.database);
        if (settings_.mode == kImport) {
            // The first pass, with false, supplies the row count for sizing the type; the later
            // pass, with true, follows in either case. With 10 entries, first 8 and count 5, the
            // range reaches the end; 4 rows then make 12 entries. The sum is 64-bit because count
            // can be close to the 32-bit maximum.
            if (static_cast<std::int64_t>(first) + count >= db.DataCount(type)) {
                const std::int32_t rows = ImportDatabaseCsv(db, name, type, first, count, false);
                std::int64_t wanted = static_cast<std::int64_t>(rows) + first;
                // No import grows a type past the entry limit (nor past what it holds already,
                // when it was loaded larger): rows beyond it are dropped, with a report, instead
                // of asking for billions of entries at once.
                const std::int64_t limit = std::max(kMaxDatabaseEntries, db.DataCount(type));
                if (rows > 0 && wanted > limit) {
                    Report(
                        PrintfText(TranslateMessageUtf8(u"DB操作：CSV読み込みでデータ数が上限 %d "
                                                        u"を超えるため、超えた行は読み込みません"),
                                   kMaxDatabaseEntries),
                        name, Location());
                    // Starting at limit - 3 with 10 rows, wanted is limit + 7 and is cut to limit,
                    // so three rows fit. A start at or past the limit keeps the present size.
                    wanted = first < limit ? limit : db.DataCount(type);
                }
                // A file that gave no rows (or was missing) leaves the type as it was.
                if (rows > 0 && wanted >= db.DataCount(type)) {
                    db.ResizeType(type, static_cast<std::int32_t>(wanted));
                }
            }
            ImportDatabaseCsv(db, name, type, first, count, true);
        } else if (settings_.mode == kExport) {
            // A type the database does not have has no entries to write: it is reported as the
            // database reports a missing type, and no file is made (one without even a row of
            // field names read back as an export that succeeded).
            if (type >= db.TypeCount()) {
                Report(PrintfText(
                           TranslateMessageUtf8(u"このDBにタイプ%dは存在しません、対象DBを間違えて"
                                                u"いないかご確認下さい"),
                           type),
                       Location(), "");
                return;
            }
            // Cuts the range to the entries that exist. With 10 entries and first 7, a count of 5
            // becomes 3; with first 12, available is -2 and the count becomes 0.
            const std::int64_t available = static_cast<std::int64_t>(db.DataCount(type)) - first;
            if (count >= available)
                count = static_cast<std::int32_t>(std::max<std::int64_t>(0, available));
            // Each entry written, each of its fields quoted and joined, is work of its own: a
            // loop exporting 10,000 entries counted the file's open alone.
            ChargeSteps(static_cast<std::size_t>(count) *
                        static_cast<std::size_t>(2 * (2 + std::max(db.FieldCount(type), 0))));
            // The folders are made below the game folder, the current folder.
            const std::string folder = host::CurrentFolder();
            // An empty current folder becomes "./", so the chain is still made relative to it and
            // not from the root.
            const std::string base = (folder.empty() ? std::string(".") : folder) + "/";
            // The folders are made before the export opens its file below them.
            CreateFolderChain(name, base);
            // A range past the last entry still writes the file, with its row of field names.
            ExportDatabaseCsv(db, name, type, first, count);
        }
    }

    void RunInsertRemove() {
        std::int32_t type = Resolve(Stored(1));
        std::int32_t data = Resolve(Stored(2));
        // Inserting, removing and copying exist for the variable database alone, so any other
        // number is refused before names are looked up in that database's maps.
        if (settings_.database != 0) {
            Report(TranslateMessageUtf8(u"DB操作：データの挿入/抜き取り　CDB以外のデータベース"
                                        u"操作はできません"),
                   Location(), "");
            return;
        }
        if (!LookUpNames(kNameIndexVariable, false, type, data, nullptr)) return;
        // Reported, but the operations below refuse the negative numbers themselves.
        if (type < 0) {
            Report(TranslateMessageUtf8(u"DB操作：タイプ番号がマイナスです！"), Location(), "");
        }
        if (data < 0) ReportNegativeData(data);
        // For insert and remove this is how many entries; for copy it is the number of the entry
        // copied from.
        std::int32_t n = Resolve(Stored(5));
        Game_Database& db = TheVariableDatabase;
        // A negative type gets -1 without asking the database, and the charge below treats that as
        // no entries.
        const std::int64_t entries = type < 0 ? -1 : db.DataCount(type);
        // Inserting or removing moves every entry after the place and makes or drops the ones
        // given, each with its fields: work by the size of the type, counted toward the frame's
        // budget (a loop inserting and removing 10,000 entries counted a step each time).
        const auto touched = [&](std::int64_t made) {
            const std::int64_t fields = type < 0 ? 0 : std::max(db.FieldCount(type), 0);
            // A type of 100 entries with 8 fields that gains 5 is charged (100 + 5) * (2 + 8) =
            // 1050 steps. Removal passes 0 because nothing new is made.
            ChargeSteps(static_cast<std::size_t>(std::max<std::int64_t>(entries, 0) + made) *
                        static_cast<std::size_t>(2 + fields));
        };
        switch (settings_.mode) {
            case kInsert: {
                if (n < 1) return;
                // With entries at the limit less 3, a request for 10 inserts 3. A type already
                // over the limit gives a negative room, raised to 0.
                const std::int64_t room = kMaxDatabaseEntries - entries;
                if (n >= room) n = static_cast<std::int32_t>(std::max<std::int64_t>(0, room));
                // Charged after the cut, so that the cost reflects the entries really made and not
                // the number asked for.
                touched(n);
                // The name index moves only if the entries did. LookUpNames takes its numbers from
                // that index, so they have to follow: after inserting 2 at 5, former entry 7 is
                // number 9.
                if (InsertDatabaseEntries(type, data, n)) {
                    ShiftDatabaseNameIndex(kNameIndexVariable, type, data, n);
                }
                break;
            }
            case kRemove: {
                if (n < 1) return;
                // With 10 entries and data 8, a request to remove 5 is cut to 2. The same cut n
                // goes to the index as a negative shift, so both move by the same amount.
                const std::int64_t left = entries - data;
                if (n >= left) n = static_cast<std::int32_t>(std::max<std::int64_t>(0, left));
                touched(0);
                if (RemoveDatabaseEntries(type, data, n)) {
                    ShiftDatabaseNameIndex(kNameIndexVariable, type, data, -n);
                }
                break;
            }
            case kCopy:
                // A negative source is read as entry 0 and not reported.
                if (n < 0) n = 0;
                // The target comes before the source in this call, while the report prints them as
                // source, then target.
                if (!CopyDatabaseEntry(type, data, n)) {
                    Report(PrintfText(TranslateMessageUtf8(u"DB操作：データのコピーに失敗しました "
                                                           u"(タイプ%d データ%d → データ%d)"),
                                      type, n, data),
                           Location(), "");
                }
                break;
            default:
                break;
        }
    }

  private:
    Game_Interpreter& interpreter_;
    const Game_EventCommand& command_;
    // Has to be declared after command_, because it is built from that reference and members are
    // initialised in declaration order.
    Settings settings_;
};

}  // namespace

// Replaces each "\d[n]" by n + offset, so "Item\d[1]" with offset 4 becomes "Item5". Text without
// such a code comes back unchanged.
std::string ExpandFieldNumberCodes(std::string name, std::int32_t offset) {
    // In one pass: each replacement uses up one backslash and puts none back, so the text after it
    // is searched on from there (searching again from the start made a name of many codes take
    // time by the square of its length). A "\d[" without a "]" after it leaves only such codes
    // behind it, which are removed as searches from the start would remove them.
    static constexpr std::string_view code = "\\d[";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = name.find(code); at != std::string::npos; at = name.find(code, from)) {
        const std::size_t close = name.find(']', at + code.size());
        if (close == std::string::npos) {
            out.append(name, from, std::string::npos);
            return RemoveEveryPlainOccurrence(out, code);
        }
        out.append(name, from, at - from);
        const std::string digits = name.substr(at + code.size(), close - at - code.size());
        std::int64_t n = 0;
        bool negative = false;
        std::size_t i = 0;
        // One leading sign is accepted: "\d[-2]" with offset 5 gives 3.
        if (i < digits.size() && (digits[i] == '-' || digits[i] == '+')) {
            negative = digits[i] == '-';
            ++i;
        }
        // Parsing stops at the first character that is not a digit, and the rest up to the bracket
        // is dropped: "12x" counts as 12, and empty brackets as 0.
        for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
            // Capping at every digit keeps n * 10 within 64 bits however long the digit run is.
            n = std::min<std::int64_t>(n * 10 + (digits[i] - '0'), INT32_MAX);
        }
        if (negative) n = -n;
        // The capped number plus the offset can still pass the 32-bit range and then wraps:
        // 2147483647 with offset 1 prints -2147483648.
        out += Decimal(Wrap(n + offset));
        from = close + 1;
    }
    out.append(name, from, std::string::npos);
    return out;
}

// Without a current command there is nothing to read arguments from, so the handler returns the
// same true as after a finished run.
bool CommandDatabase(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand == nullptr) return true;
    DatabaseCommandRun(interpreter).RunDatabase();
    return true;
}

bool CommandDatabaseCsv(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand == nullptr) return true;
    DatabaseCommandRun(interpreter).RunCsv();
    return true;
}

bool CommandDatabaseInsertRemove(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand == nullptr) return true;
    DatabaseCommandRun(interpreter).RunInsertRemove();
    return true;
}

// Ties each command code to its handler. DatabaseCommandRun is local to this source file, so these
// three functions are the only way into it.
void InstallDatabaseCommands() {
    SetCommandHandler(kDatabaseCommandCode, &CommandDatabase);
    SetCommandHandler(kDatabaseCsvCommandCode, &CommandDatabaseCsv);
    SetCommandHandler(kDatabaseInsertRemoveCommandCode, &CommandDatabaseInsertRemove);
}
