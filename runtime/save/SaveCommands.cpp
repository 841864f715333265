/*
 * Turns the arguments of an event command into a slot, a file name and a variable id, and hands
 * them to TheSaveManager. Each handler needs a current command and resolves the slot before it
 * acts; a refused name ends it before the manager is asked for that file. The kind of variable id
 * in the command picks the manager's number or string call. Single-value writes wait in the
 * manager, so the save and load command flushes them before doing anything else.
 */
#include "runtime/save/SaveCommands.h"

#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/sound/Game_SoundManager.h"

namespace {

// The screen-transition command that a successful load runs.
constexpr std::int32_t kTransitionCommandCode = 162;

// An argument the command does not carry reads as 0, so short commands never index past the
// vector.
std::int32_t Argument(const Game_EventCommand& command, std::size_t n) {
    return n < command.arguments.size() ? command.arguments[n] : 0;
}

// The slot and the name (or the default prefix) a command names; false (reported) when the name
// would leave the game folder.
bool ResolveSlot(Game_Interpreter& interpreter, bool byString, std::int32_t& slot,
                 std::string& name) {
    const Game_EventCommand& command = *interpreter.currentCommand;
    const std::int32_t argument = Argument(command, 2);
    // A named file keeps slot 0, for which the manager takes the name as it stands; a numbered
    // slot keeps the default prefix, so 3 becomes Save/SaveData03.sav.
    slot = 0;
    name = kDefaultSavePrefix;
    std::string given;
    bool named = false;
    if (byString) {
        given = interpreter.ResolveString(argument);
        // The error text marks an argument that gave no string; it is then resolved again as a
        // slot number.
        named = given != kVariableErrorText;
        if (!named) slot = interpreter.ResolveNumber(argument);
    } else if (IsIntegerVariableId(argument)) {
        slot = interpreter.ResolveNumber(argument);
    } else {
        given = interpreter.ResolveString(argument);
        named = true;
    }
    if (!named) return true;
    name = UnescapeSaveName(given);
    // The check must follow the unescaping, so that it judges the same path the manager will get.
    if (!gamefolder::ScriptPathStaysInside(name, platform::NameLookup::Single)) {
        ReportRuntimeError(
            true,
            TranslateMessageUtf8(u"エラー：ゲームフォルダ外部にはファイル出力/読込はで"
                                 u"きません([./]も使えません)"),
            name, GetScriptLocationText());
        return false;
    }
    return true;
}

// The variable id a 221 or 222 reads or writes in the save.
std::int32_t SaveVariableId(Game_Interpreter& interpreter) {
    const Game_EventCommand& command = *interpreter.currentCommand;
    const std::int32_t id = Argument(command, 3);
    // Only bit 0 of the fifth argument counts: 1 or 3 makes the id itself a value to resolve,
    // while 2, or a command with four arguments, uses it as written.
    const bool indirect = command.arguments.size() >= 5 && (Argument(command, 4) & 1) != 0;
    return indirect ? interpreter.ResolveNumber(id) : id;
}

}  // namespace

std::string UnescapeSaveName(const std::string& name) {
    // The order matters: codes become backslashes first, so two codes in a row also collapse into
    // one backslash.
    return ReplaceAllText(ReplaceAllText(name, kLiteralBackslashCode, "\\"), "\\\\", "\\");
}

bool CommandSaveLoad(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand == nullptr) return true;
    // Runs before the name is resolved, so even a refused name or an unknown operation writes the
    // pending values.
    FlushDirtySaves();
    std::int32_t slot = 0;
    std::string name;
    if (!ResolveSlot(interpreter, true, slot, name)) return true;
    // A missing operation argument reads as 0 and therefore saves.
    switch (Argument(*interpreter.currentCommand, 1)) {
        case 0:
            TheSaveManager.Save(slot, 0, name);
            break;
        case 1:
            if (interpreter.parallelFlag) {
                ReportRuntimeError(
                    true,
                    TranslateMessageUtf8(u"【エラー】クラッシュの危険があるため、並列"
                                         u"実行イベント内でのロードはできません！"),
                    GetScriptLocationText(), "");
                break;
            }
            if (TheSaveManager.Load(slot, true, false, name)) {
                // Without a handler for the transition the load still completes, only with no
                // transition run.
                if (CommandHandler transition = GetCommandHandler(kTransitionCommandCode))
                    transition(interpreter);
                SaveJustLoaded = 1;
                // The main interpreter's list is ended even when the command ran in a child
                // interpreter.
                TheSystemState.mainInterpreter->FinishList();
            }
            break;
        case 2:
            if (TheSaveManager.Load(slot, false, true, name)) SaveJustLoaded = 1;
            break;
        default:
            break;
    }
    return true;
}

bool CommandReadSaveData(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand == nullptr) return true;
    std::int32_t slot = 0;
    std::string name;
    if (!ResolveSlot(interpreter, false, slot, name)) return true;
    const std::int32_t id = SaveVariableId(interpreter);
    const std::int32_t target = Argument(*interpreter.currentCommand, 1);
    // The id that receives the value decides how the saved variable is read, not the id inside the
    // save.
    if (IsIntegerVariableId(target)) {
        interpreter.WriteNumber(target, TheSaveManager.ReadSavedNumber(slot, id, name));
    } else {
        interpreter.WriteString(target, TheSaveManager.ReadSavedString(slot, id, name));
    }
    return true;
}

bool CommandWriteSaveData(Game_Interpreter& interpreter) {
    if (interpreter.currentCommand == nullptr) return true;
    std::int32_t slot = 0;
    std::string name;
    if (!ResolveSlot(interpreter, false, slot, name)) return true;
    const std::int32_t id = SaveVariableId(interpreter);
    const std::int32_t source = Argument(*interpreter.currentCommand, 1);
    if (IsIntegerVariableId(source)) {
        // The source is resolved in the running game; only the resulting value goes to the save's
        // snapshot.
        TheSaveManager.WriteSavedNumber(slot, id, interpreter.ResolveNumber(source), name);
    } else {
        TheSaveManager.WriteSavedString(slot, id, interpreter.ResolveString(source), name);
    }
    return true;
}

void InstallSaveCommands() {
    SetCommandHandler(kSaveLoadCommandCode, &CommandSaveLoad);
    SetCommandHandler(kReadSaveDataCommandCode, &CommandReadSaveData);
    SetCommandHandler(kWriteSaveDataCommandCode, &CommandWriteSaveData);
    // Values written by 222 wait in the cache: a report that asks for it writes them first.
    InstallSaveFlushing();
}
