/*
 * Rewrites database commands that read or write one number field into a short form, and runs that
 * form. At load time a command's names are first turned into numbers and its settings checked; if
 * nothing rules it out, it gets jump lines, cell references and a new code. At run time the
 * handlers take type and field from the arguments and the data number from a cell or an argument,
 * then look the database cell up again on each run. A command that fails a check stays in its
 * general form, which CommandDatabase runs. The handlers have to be installed before a compiled
 * list runs, because the new codes get their handlers only there.
 */
#include "runtime/script/CompiledDatabase.h"

#include <algorithm>
#include <climits>

#include "runtime/base/RuntimeError.h"
#include "runtime/data/DatabaseReports.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/script/DatabaseCommands.h"
#include "runtime/script/Game_Interpreter.h"

namespace {

using namespace database_command;

// Arguments below this limit are plain numbers; a data number or variable operand from 1000000 up
// is resolved to a variable cell instead.
constexpr std::int32_t kLiteralLimit = 1000000;
// While the data or field argument holds this value, name flags stay set even though the number
// was found, so the command is left to the general form.
constexpr std::int32_t kNameWanted = -3;

// Jump lines of a compiled database command.
enum : std::size_t { kCompiledFlag, kNumberIndex, kOperator, kMode, kEntryKnown, kJumpCount };

std::int32_t Arg(const Game_EventCommand& c, std::size_t n) {
    return n < c.arguments.size() ? c.arguments[n] : 0;
}

std::int32_t Selector(const Game_EventCommand& c) {
    return (Arg(c, 4) >> kDatabaseShift) & 0xF;
}

Game_Database* DatabaseOfSelector(std::int32_t selector) {
    switch (selector) {
        case kNameIndexVariable:
            return &TheVariableDatabase;
        case kNameIndexSystem:
            return &TheSystemDatabase;
        case kNameIndexUser:
            return &TheUserDatabase;
        default:
            return nullptr;
    }
}

const RecordText* StringArgument(const Game_EventCommand& c, std::size_t n) {
    return n < c.strings.size() ? &c.strings[n] : nullptr;
}

// Names become numbers once, at load time; a name that is not found keeps its flag, so the
// general form still reports it. As in the general form, the names count only in a command that
// carries all four texts: in one with fewer the stored numbers stand.
void LookUpNames(Game_EventCommand& c) {
    if (c.arguments.size() < 5) return;
    std::int32_t& flags = c.arguments[4];
    if ((flags & kAnyNameFlag) == 0 || c.strings.size() < 4) return;
    const std::int32_t selector = Selector(c);
    // The selector indexes the name table directly, and only 0 to 2 have a slot, although four
    // bits could give up to 15.
    if (selector > 2) return;
    const DatabaseNameSlot& names = DatabaseNameIndex[static_cast<std::size_t>(selector)];
    const bool nameRead = Arg(c, 2) == kNameWanted || Arg(c, 3) == kNameWanted;
    // The type comes first because the data and field names below are searched in the tables of
    // that type.
    if (flags & kTypeByName) {
        const auto found = names.typeNames.find(c.strings[1]);
        if (found != names.typeNames.end()) {
            c.arguments[1] = found->second;
            if (!nameRead) flags &= ~kTypeByName;
        }
    }
    const std::int32_t type = Arg(c, 1);
    // A type held in a variable is not known at load time, so there is no table to search its data
    // and field names in.
    if (type < 0 || type >= kLiteralLimit) return;
    const auto t = static_cast<std::size_t>(type);
    if ((flags & kDataByName) && selector != 0 && t < names.dataNames.size()) {
        if (const RecordText* name = StringArgument(c, 2)) {
            const auto found = names.dataNames[t].find(*name);
            if (found != names.dataNames[t].end()) {
                c.arguments[2] = found->second;
                if (Arg(c, 3) != kNameWanted) flags &= ~kDataByName;
            }
        }
    }
    if ((flags & kFieldByName) && t < names.fieldNames.size()) {
        if (const RecordText* name = StringArgument(c, 3)) {
            const auto found = names.fieldNames[t].find(*name);
            if (found != names.fieldNames[t].end()) {
                c.arguments[3] = found->second;
                if (Arg(c, 2) != kNameWanted) flags &= ~kFieldByName;
            }
        }
    }
}

// cur op value, as the general form computes it (the least integer by -1 keeps the target, for
// the quotient and the remainder alike), except that a divisor 0 leaves the target as it is and a
// remainder by 0 gives 1. Nothing for an operator that does not exist.
bool ApplyOperator(std::int32_t op, std::int32_t& target, std::int32_t value) {
    // Sums, differences and products are done unsigned so that they wrap: 2147483647 + 1 gives
    // -2147483648, where signed overflow would be undefined.
    const auto ut = static_cast<std::uint32_t>(target);
    const auto uv = static_cast<std::uint32_t>(value);
    switch (op) {
        case 0:
            target = value;
            return true;
        case 1:
            target = static_cast<std::int32_t>(ut + uv);
            return true;
        case 2:
            target = static_cast<std::int32_t>(ut - uv);
            return true;
        case 3:
            target = static_cast<std::int32_t>(ut * uv);
            return true;
        case 4:
            // Both cases are undefined for the C++ division, so they have to be caught before it.
            if (value == 0 || (target == INT_MIN && value == -1)) return true;
            target /= value;
            return true;
        case 5:
            if (value == 0) {
                target = 1;
            } else if (value == -1) {
                // As the general form: the least integer by -1 keeps the target.
                if (target != INT_MIN) target = 0;
            } else {
                target %= value;
            }
            return true;
        case 6:
            target = std::max(target, value);
            return true;
        case 7:
            target = std::min(target, value);
            return true;
        default:
            return false;
    }
}

// What one run of a compiled command works on. It is filled anew by Operands each time, so a data
// number held in a variable is always current.
struct CompiledOperands {
    Game_Database* database;
    std::int32_t type;
    std::int32_t data;
    std::int32_t field;
    bool entryKnown;
    std::int32_t op;
};

// The operands of a compiled command; false (after the report of a negative data number) when
// the command ends.
bool Operands(const Game_EventCommand& c, CompiledOperands& out) {
    const std::vector<std::int32_t>& j = c.jumpLines;
    out.database = DatabaseOfSelector(Selector(c));
    if (!out.database || j.size() < kJumpCount) return false;
    const ResolvedVariableCell* dataCell =
        c.resolvedVariables.size() > 1 ? &c.resolvedVariables[1] : nullptr;
    out.type = Arg(c, 1);
    out.data = dataCell && *dataCell ? dataCell->Read() : Arg(c, 2);
    out.field = Arg(c, 3);
    out.entryKnown = j[kEntryKnown] != 0;
    out.op = j[kOperator];
    // Only a number read from a variable can be negative here, since CompileDatabaseCommand turns
    // down a negative literal.
    if (out.data < 0) {
        ReportRuntimeError(
            true,
            PrintfText(TranslateMessageUtf8(u"DB操作：データ番号がマイナスです！ => データ %d"),
                       out.data),
            GetScriptLocationText(), "");
        return false;
    }
    return true;
}

// The operand of a write: the variable's present value if a cell was resolved, otherwise the
// literal in argument 5.
std::int32_t VariableSide(const Game_EventCommand& c) {
    if (c.resolvedVariables.size() > 2 && c.resolvedVariables[2]) {
        return c.resolvedVariables[2].Read();
    }
    return Arg(c, 5);
}

bool RunCompiledWrite(Game_Interpreter& interpreter) {
    const Game_EventCommand& c = *interpreter.currentCommand;
    CompiledOperands o{};
    if (!Operands(c, o)) return true;
    Game_Database& db = *o.database;
    // Growth has to come before the cell lookup, since the entry may not exist yet. With 10
    // entries and data number 12 the type is resized to 13.
    if (!o.entryKnown && o.type < db.TypeCount()) {
        const auto have =
            static_cast<std::int32_t>(db.types[static_cast<std::size_t>(o.type)].entries.size());
        // A type never grows past the variable database's limit, whatever the data number.
        if (have <= o.data && o.data < kMaxDatabaseEntries) db.ResizeType(o.type, o.data + 1);
    }
    std::int32_t* cell = db.FindNumberCell(o.type, o.data, o.field);
    if (!cell) return true;
    std::int32_t value = *cell;
    // The operator works on a copy, so an operator number from 8 to 15 leaves the cell untouched.
    if (ApplyOperator(o.op, value, VariableSide(c))) *cell = value;
    return true;
}

bool RunCompiledRead(Game_Interpreter& interpreter) {
    const Game_EventCommand& c = *interpreter.currentCommand;
    CompiledOperands o{};
    if (!Operands(c, o)) return true;
    Game_Database& db = *o.database;
    const std::int32_t* cell = db.FindNumberCell(o.type, o.data, o.field);
    std::int32_t value = 0;
    if (cell) {
        value = *cell;
    } else if (o.type >= 0 && static_cast<std::size_t>(o.type) < db.typeInfos.size()) {
        value = db.typeInfos[static_cast<std::size_t>(o.type)].InitialValue(o.field);
    }
    // A read needs a variable to store into; with a literal in argument 5 there is no cell and
    // nothing happens.
    if (c.resolvedVariables.size() < 3 || !c.resolvedVariables[2]) return true;
    std::int32_t* target = c.resolvedVariables[2].Get();
    if (!target) return true;
    std::int32_t result = *target;
    if (ApplyOperator(o.op, result, value)) *target = result;
    return true;
}

// A general-form command that carries compiled data runs the compiled behaviour.
bool RunDatabase(Game_Interpreter& interpreter) {
    const Game_EventCommand& c = *interpreter.currentCommand;
    // The flag and the mode in the jump lines decide here, not the code, so a command that has its
    // source code but still carries compiled data runs the compiled way.
    if (c.jumpLines.size() >= kJumpCount && c.jumpLines[kCompiledFlag] == 1) {
        return c.jumpLines[kMode] == 1 ? RunCompiledRead(interpreter)
                                       : RunCompiledWrite(interpreter);
    }
    return CommandDatabase(interpreter);
}

}  // namespace

// Each early return leaves the command in its general form, though names may already have become
// numbers. Compiled data is written only after the last check. Arguments 1 to 5 must stay in
// place, because the handlers still read type, field and literals from them.
void CompileDatabaseCommand(Game_EventCommand& c, std::int32_t commonEventIndex) {
    LookUpNames(c);
    const std::int32_t settings = Arg(c, 4);
    const std::int32_t selector = Selector(c);
    const std::int32_t mode = (settings >> kModeShift) & 0xF;
    Game_Database* db = DatabaseOfSelector(selector);
    if (!db || c.arguments.size() < 6 || (mode != 0 && mode != 1)) return;
    const std::int32_t type = Arg(c, 1);
    const std::int32_t data = Arg(c, 2);
    const std::int32_t field = Arg(c, 3);
    const std::int32_t variable = Arg(c, 5);
    if (!IsIntegerVariableId(variable) || type >= kLiteralLimit || field >= kLiteralLimit) return;
    if ((settings & kSourceMask) != 0 || type < 0 || data < 0 || field < 0) return;
    if (variable >= 1000000000 || (settings & kDataByName)) return;
    // A name still waiting for its lookup would be reported by the general form.
    if ((settings & (kTypeByName | kFieldByName)) && c.strings.size() >= 4) return;
    if (type >= db->TypeCount() || field >= db->FieldCount(type)) return;
    const std::int32_t kind =
        db->types[static_cast<std::size_t>(type)].fieldKinds[static_cast<std::size_t>(field)];
    // Only kinds 1000 to 1999 are compiled; kind 1003, for example, is stored as number index 3.
    if (kind < 1000 || kind > 1999) return;
    // Slot 1 is for the data number and slot 2 for the variable operand. A slot left empty tells
    // the handlers to use the literal argument; slot 0 stays empty.
    std::vector<ResolvedVariableCell> refs(3);
    if (data >= kLiteralLimit) {
        refs[1] = ResolveVariableCell(TheVariables, data, commonEventIndex);
        if (!refs[1]) return;
    }
    if (variable >= kLiteralLimit) {
        refs[2] = ResolveVariableCell(TheVariables, variable, commonEventIndex);
        if (!refs[2]) return;
    }
    const auto entries =
        static_cast<std::int32_t>(db->types[static_cast<std::size_t>(type)].entries.size());
    // The order must match the jump line enum. The last value lets a write skip the size check:
    // data 5 of 8 entries gives 1 for selector 1 or 2, while data 8 gives 0. Selector 0 always
    // gets 0, so its size is checked on every write.
    c.jumpLines = {1, kind - 1000, (settings >> kOperatorShift) & 0xF, mode,
                   data < entries && selector != 0 ? 1 : 0};
    c.resolvedVariables = std::move(refs);
    // Mode 0 gives the write code 250100 and mode 1 the read code 250101, so the two constants
    // must stay adjacent.
    c.arguments[0] = kCompiledDatabaseWrite + mode;
}

void InstallCompiledDatabaseCommands() {
    SetCommandHandler(kCompiledDatabaseWrite, &RunCompiledWrite);
    SetCommandHandler(kCompiledDatabaseRead, &RunCompiledRead);
    // The source code's handler is replaced too; RunDatabase passes commands without compiled data
    // on to CommandDatabase.
    SetCommandHandler(kDatabaseCommandCode, &RunDatabase);
}
