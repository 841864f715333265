/*
 * Runs the event commands that steer a script: conditions and their branches, loops, jumps to
 * labels, waits, the ways a script ends, and some switches for windows, screen and movement. A
 * condition leaves the number of the first test that held in the branch slot of its indent, and
 * the case, else and end commands at that indent read and reset it. Open loops lie in two stacks
 * of the interpreter, loopIndents and loopCounts, pushed and popped together. A handler that moves
 * the line and returns true aims one line before the next command to run, because the line steps
 * on afterwards.
 */
#include "runtime/script/FlowCommands.h"

#include <algorithm>
#include <climits>

#include "runtime/base/DebugWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/CompiledSteps.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/InterpreterOperations.h"

// Null until it is set. CommandEndGame calls it last, after the list is finished; without it only
// the game state announces the quit.
void (*ShutDownGameHook)() = nullptr;

namespace {

constexpr std::int32_t kLoopStartCode = 170;
constexpr std::int32_t kLoopCountCode = 179;
constexpr std::int32_t kCompiledLoopCountCode = 179000;
constexpr std::int32_t kLoopEndCode = 498;
constexpr std::int32_t kLabelCode = 212;
// Marks a branch slot as used up. Conditions store 0 to 15 there, so a case or else that asks for
// one of those numbers no longer matches.
constexpr std::int32_t kBranchDone = -100;
// System variable 120 tells the game why it restarted; 2 is the return-to-title command.
constexpr std::int32_t kResetHistoryVariable = 9000120;

const Game_EventCommand& Current(Game_Interpreter& i) {
    return *i.currentCommand;
}

std::int32_t Arg(Game_Interpreter& i, std::size_t n) {
    return CommandArgument(Current(i), n);
}

// One slot per indent keeps the result of a nested condition apart from the outer one. An indent
// past the end uses the last slot instead of reading outside the array.
std::int32_t& BranchState(Game_Interpreter& i) {
    return i.branchStates[std::min<std::size_t>(Current(i).indent, i.branchStates.size() - 1)];
}

std::int32_t ListSize(const Game_Interpreter& i) {
    return i.list ? static_cast<std::int32_t>(i.list->size()) : 0;
}

// The caller has checked that there is a list and keeps the line within 0 to ListSize - 1.
const Game_EventCommand& At(const Game_Interpreter& i, std::int32_t line) {
    return (*i.list)[static_cast<std::size_t>(line)];
}

// LeaveLoop accepts this whole range of codes, while SearchLabel goes by the narrower test below.
bool IsLoopEnd(std::int32_t code) {
    return code == kLoopEndCode || (code >= 498000 && code <= 498999);
}

bool IsLabelLoopEnd(std::int32_t code) {
    return code == kLoopEndCode || code == 498000 || code == 498001;
}

// Each stack is checked on its own, so closing a loop when none is open does nothing.
void DropLoop(Game_Interpreter& i) {
    if (!i.loopIndents.empty()) i.loopIndents.pop_back();
    if (!i.loopCounts.empty()) i.loopCounts.pop_back();
}

// The count is the number of passes still to come after the current one, so 0 means the last pass.
void PushLoop(Game_Interpreter& i, std::int32_t indent, std::int32_t count) {
    i.loopIndents.push_back(indent);
    i.loopCounts.push_back(count);
}

// Moves the line back to the nearest earlier command with this indent; false when there is none
// (a list that is not well formed), leaving the line as it was.
bool BackToIndent(Game_Interpreter& i, std::int32_t indent) {
    if (!i.list) return false;
    // The line may stand past the end of the list; the search then begins at the last command. The
    // current line itself is not looked at, since a loop end has the very indent it searches for.
    const std::int32_t from = std::min(i.line, ListSize(i));
    for (std::int32_t line = from - 1; line >= 0; --line) {
        if (At(i, line).indent == indent) {
            ChargeScannedLines(from - line);
            // The line steps on from here, so the command found does not run again. For a loop
            // start this matters: running it again would open the loop a second time.
            i.line = line;
            return true;
        }
    }
    ChargeScannedLines(from);
    return false;
}

std::string Expand(Game_Interpreter& i, const std::string& text) {
    return ExpandTextCodes(text, i.mapEventId, i.commonEventId, i.mapId, false, false, nullptr,
                           nullptr, false);
}

// SearchLabel takes a plain function with a context pointer; the context here is the interpreter
// whose event and map ids the text codes need.
std::string ExpandForLabel(const std::string& text, void* context) {
    return Expand(*static_cast<Game_Interpreter*>(context), text);
}

void Report(const char16_t* message) {
    ReportRuntimeError(true, TranslateMessageUtf8(message), GetScriptLocationText(), "");
}

// ---- Conditions and branches ----

bool CommandConditionNumber(Game_Interpreter& i) {
    const Game_EventCommand& c = Current(i);
    if (compiled_steps::IsCompiledCondition(c)) {
        // Compiled: the operands are cells (or the argument itself for a literal) and the case
        // lines are known.
        i.line = compiled_steps::ConditionStep(i, c, i.line);
        return true;
    }
    const std::int32_t n = Arg(i, 1) & 0xF;
    std::int32_t result = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        const std::int32_t left = i.ResolveNumber(Arg(i, 3 * k + 2));
        const std::int32_t settings = Arg(i, 3 * k + 4);
        const std::int32_t stored = Arg(i, 3 * k + 3);
        // Bit 0x10 takes the stored number as it stands; without it the number is resolved as the
        // left one is.
        const std::int32_t right = (settings & 0x10) ? stored : i.ResolveNumber(stored);
        if (EvaluateConditionOperator(settings & 0xF, left, right)) {
            result = k + 1;
            break;
        }
    }
    BranchState(i) = result;
    return true;
}

bool StringConditionHolds(std::int32_t op, const std::string& left, const std::string& right) {
    switch (op) {
        case 0:
            return left == right;
        case 1:
            return left != right;
        // Contains searches as every text search does, which never finds an empty text; every
        // text starts with the empty text.
        case 2:
            return FindInCodedText(left, right, 0) >= 0;
        case 3:
            return right.empty() || CodedTextStartsWith(left, right);
        default:
            return false;
    }
}

// Each test has one settings word: the left text's reference in the low 24 bits, the source of the
// right text in the next four, the operator in the top four. 0x21000005 compares the text of
// reference 5 by operator 2 (contains) with a text named by an argument. Only the right text has
// its codes expanded here.
bool CommandConditionString(Game_Interpreter& i) {
    const Game_EventCommand& c = Current(i);
    const std::int32_t n = Arg(i, 1) & 0xF;
    std::int32_t result = 0;
    for (std::int32_t k = 0; k < n; ++k) {
        // Unsigned, so that shifting the operator down gives 0 to 15 even when the top bit is set.
        const auto settings = static_cast<std::uint32_t>(Arg(i, 2 + k));
        const std::string left = i.ResolveString(static_cast<std::int32_t>(settings & 0xFFFFFF));
        std::string right;
        if ((settings >> 24) & 0xF) {
            // The references of the right texts follow all n settings words: with n = 3, test k =
            // 1 finds its own in argument 6.
            right = Expand(i, i.ResolveString(Arg(i, 2 + n + k)));
        } else if (static_cast<std::size_t>(k) < c.strings.size()) {
            right = Expand(i, c.strings[static_cast<std::size_t>(k)]);
        } else {
            right = Expand(i, "");
        }
        if (StringConditionHolds(static_cast<std::int32_t>(settings >> 28), left, right)) {
            result = k + 1;
            break;
        }
    }
    BranchState(i) = result;
    return true;
}

// Enters its body when the slot holds the number in argument 1, and marks the slot done so that
// the following cases of the same condition are passed over. A compiled case carries its jump and
// leaves the slot alone.
bool CommandBranchCase(Game_Interpreter& i) {
    const std::vector<std::int32_t>& j = Current(i).jumpLines;
    if (compiled_steps::IsBranchCaseJump(Current(i))) {
        i.line = compiled_steps::BranchCaseJumpStep(Current(i));
        return true;
    }
    std::int32_t& state = BranchState(i);
    if (state == Arg(i, 1)) {
        state = kBranchDone;
    } else if (j.size() >= 2 && j[0] == 1) {
        // The prepared target is the line to run next, so the line is set one before it.
        i.line = j[1] - 1;
    } else {
        i.SkipToSameIndent();
    }
    return true;
}

// Works as a case does, but has no prepared jump: a mismatch always searches for the next command
// at this indent.
bool CommandBranchElse(Game_Interpreter& i) {
    std::int32_t& state = BranchState(i);
    if (state == Arg(i, 1)) {
        state = kBranchDone;
    } else {
        i.SkipToSameIndent();
    }
    return true;
}

bool CommandBranchEnd(Game_Interpreter& i) {
    BranchState(i) = kBranchDone;
    return true;
}

// ---- Loops ----

bool CommandLoopStart(Game_Interpreter& i) {
    PushLoop(i, Current(i).indent, kEndlessLoopCount);
    return true;
}

bool CommandLoopCount(Game_Interpreter& i) {
    const std::int32_t n = i.ResolveNumber(Arg(i, 1));
    // The pass about to start is already taken off: 3 gives 2, the loop end goes back at 2 and at
    // 1 and closes the loop at 0, which makes three passes. INT_MIN is kept as it is because
    // subtracting from it would overflow.
    PushLoop(i, Current(i).indent, n == INT_MIN ? INT_MIN : n - 1);
    // The loop is pushed first even when no pass is due, because LeaveLoop takes the indent to
    // search for from the stack and pops that entry.
    if (n <= 0) LeaveLoop(i);
    return true;
}

bool CommandLoopEnd(Game_Interpreter& i) {
    // Without an open loop (a list that is not well formed) there is nothing to repeat: the line
    // after the loop end runs next.
    if (i.loopCounts.empty()) return true;
    std::int32_t& count = i.loopCounts.back();
    if (count <= 0) {
        DropLoop(i);
        return true;
    }
    --count;
    // A loop end has the indent of its loop start and the body lies deeper, so the nearest earlier
    // command at this indent is the start. If there is none, the loop is closed and the script
    // runs on.
    if (!BackToIndent(i, Current(i).indent)) DropLoop(i);
    return true;
}

bool CommandBreak(Game_Interpreter& i) {
    LeaveLoop(i);
    return true;
}

bool CommandContinue(Game_Interpreter& i) {
    // On the last pass there is nothing to go back for, so the loop is left instead. Going back
    // would run the body once too often.
    if (!i.loopCounts.empty() && i.loopCounts.back() <= 0) {
        LeaveLoop(i);
    } else {
        LoopBack(i);
    }
    return true;
}

// ---- Jumps ----

bool CommandJumpToLabel(Game_Interpreter& i) {
    const std::vector<std::int32_t>& j = Current(i).jumpLines;
    if (j.size() >= 3 && j[0] != 0) {
        const std::size_t pairs = static_cast<std::size_t>(std::max(j[2], 0));
        for (std::size_t k = 0; k < pairs && 4 + 2 * k < j.size(); ++k) {
            const std::int32_t indent = j[3 + 2 * k];
            const std::int32_t count = j[4 + 2 * k];
            if (indent == -1 && count == -1) {
                DropLoop(i);
            } else {
                PushLoop(i, indent, count);
            }
        }
        i.line = j[1];
        return true;
    }
    if (!i.list) return true;
    const auto& strings = Current(i).strings;
    const std::string name = Expand(i, strings.empty() ? std::string() : strings[0].str());
    const LabelSearchResult found = SearchLabel(*i.list, i.line, name, &ExpandForLabel, &i);
    // The search reads the list from its start: a jump to a missing label among a hundred thousand
    // lines is that many steps' work.
    ChargeSteps(static_cast<std::size_t>(found.linesRead));
    if (!found.found) return true;
    // The loop stacks must match the place of the label before the script goes on there, or the
    // next loop end would count down the wrong loop.
    ApplyLabelOperations(i, found.operations);
    i.line = found.line;
    return true;
}

// ---- Waits and the ends of a script ----

bool CommandWait(Game_Interpreter& i) {
    i.waitFrames = std::max(i.ResolveNumber(Arg(i, 1)), 0);
    return true;
}

bool CommandExitEvent(Game_Interpreter& i) {
    i.FinishList();
    return true;
}

// A negative argument 1 means the event that runs this script; otherwise it is resolved to an
// event id. Both ways return false, so a script that goes on must move the line itself.
bool CommandEraseEvent(Game_Interpreter& i) {
    InterpreterLinks& links = GetInterpreterLinks();
    const std::int32_t frames = std::max(i.ResolveNumber(Arg(i, 2)), 0);
    if (Arg(i, 1) < 0) {
        if (i.mapEventId == -1) {
            // Nothing to erase: a common event has no map event of its own. Reported, and the
            // script goes on in the next frame instead of trying again every frame.
            if (i.commonEventId >= 0) {
                Report(
                    u"【エラー】イベントの一時消去：コモンイベントを一時消去することはできません"
                    u"。");
            }
            ++i.line;
            return false;
        }
        const std::int32_t liveMap = links.mapId ? links.mapId() : -1;
        // The map has changed since the script began, so its event id could name a different event
        // of the new map. The script ends without erasing anything.
        if (i.mapId != liveMap) {
            i.FinishList();
            return false;
        }
        const std::int32_t eventId = i.mapEventId;
        if (links.startTimedErase) links.startTimedErase(eventId, frames);
        i.FinishList();
        if (i.mainFlag && i.callDepth == 0) i.StartNext();
        return false;
    }
    const std::int32_t eventId = i.ResolveNumber(Arg(i, 1));
    // An id without an event on the map is passed over and the script still goes on.
    if (links.event && links.event(eventId) && links.startTimedErase) {
        links.startTimedErase(eventId, frames);
    }
    ++i.line;
    return false;
}

bool CommandReturnToTitle(Game_Interpreter& i) {
    TheGameSystem.gameState = GameState::Restart;
    TheVariables.SetValue(kResetHistoryVariable, 2);
    i.FinishList();
    return true;
}

bool CommandEndGame(Game_Interpreter& i) {
    TheGameSystem.gameState = GameState::Quit;
    i.FinishList();
    if (ShutDownGameHook) ShutDownGameHook();
    return true;
}

// ---- Small switches ----

bool CommandCloseChoiceWindow(Game_Interpreter&) {
    TheGameSystem.closeChoiceRequest = 1;
    return true;
}

bool CommandCloseMessageWindow(Game_Interpreter&) {
    TheGameSystem.closeMessageRequest = 1;
    return true;
}

bool CommandClearDebugText(Game_Interpreter&) {
    // With the window closed, the text stays and no redraw is asked for.
    if (DebugWindowOpen == 1) {
        DebugWindowText.clear();
        DebugWindowDirty = 1;
    }
    return true;
}

// Stops live drawing and keeps a copy of the current screen in the stored graph. Without the copy
// function only the flag changes.
bool CommandFreezeScreen(Game_Interpreter&) {
    TheSystemState.liveDrawing = 0;
    GameSystemGraphics& graphics = GetGameSystemGraphics();
    if (graphics.copyDrawTargetToGraph) {
        graphics.copyDrawTargetToGraph(0, 0, ScreenWidth, ScreenHeight,
                                       TheGameSystem.storedScreenGraph);
    }
    return true;
}

bool CommandUnfreezeScreen(Game_Interpreter&) {
    TheSystemState.liveDrawing = 1;
    return true;
}

bool CommandWaitAllMoveRoutes(Game_Interpreter& i) {
    i.waitingForAllRoutes = 1;
    return true;
}

bool CommandAutoMoveOn(Game_Interpreter&) {
    TheSystemState.moveDuringEvents = 1;
    return true;
}

bool CommandAutoMoveOff(Game_Interpreter&) {
    TheSystemState.moveDuringEvents = 0;
    return true;
}

}  // namespace

// Searches by the indent on the stack, not that of the current command, which may be nested deeper
// in a branch. The count goes down here because the loop end, which otherwise does it, is skipped.
void LoopBack(Game_Interpreter& interpreter) {
    if (interpreter.loopIndents.empty()) return;
    if (!interpreter.loopCounts.empty()) --interpreter.loopCounts.back();
    if (!BackToIndent(interpreter, interpreter.loopIndents.back())) LeaveLoop(interpreter);
}

// Moves to the end of the innermost loop and closes it, so the line after the loop runs next.
// Comparing the indent passes over the ends of nested loops. If no end is found, the line and the
// stacks stay as they were.
void LeaveLoop(Game_Interpreter& interpreter) {
    if (interpreter.loopIndents.empty() || !interpreter.list) return;
    const std::int32_t indent = interpreter.loopIndents.back();
    const std::int32_t last = ListSize(interpreter) - 2;
    const std::int32_t from = std::max(interpreter.line + 1, 0);
    for (std::int32_t line = from; line <= last; ++line) {
        const Game_EventCommand& c = At(interpreter, line);
        if (IsLoopEnd(c.Code()) && c.indent == indent) {
            ChargeScannedLines(line - from);
            interpreter.line = line;
            DropLoop(interpreter);
            return;
        }
    }
    ChargeScannedLines(last - from);
}

// Reads the list once from the top, so a label before the current line wins over a later one of
// the same name. Besides the label's line it gathers the loop changes between the two places: -1
// closes a loop, another value opens one.
LabelSearchResult SearchLabel(const Game_CommandList& list, std::int32_t current,
                              const std::string& name,
                              std::string (*expand)(const std::string&, void*), void* context) {
    enum class State { Before, After, LabelFirst, Done } state = State::Before;
    LabelSearchResult result;
    std::vector<std::int32_t> open;  // tags of the loops open at the line
    const auto isLabel = [&](const Game_EventCommand& c) {
        if (c.Code() != kLabelCode) return false;
        const std::string stored = c.strings.empty() ? std::string() : c.strings[0].str();
        return (expand ? expand(stored, context) : stored) == name;
    };
    // The tag packs indent and kind into one number: at indent 2 an endless loop gives 21 and a
    // counted one 20. A command that starts no loop gives -1.
    const auto tagOf = [](const Game_EventCommand& c) -> std::int32_t {
        const std::int32_t code = c.Code();
        if (code == kLoopStartCode) return c.indent * 10 + 1;
        if (code == kLoopCountCode || code == kCompiledLoopCountCode) return c.indent * 10;
        return -1;
    };
    std::vector<std::int32_t>& ops = result.operations;
    for (std::int32_t line = 0;
         line < static_cast<std::int32_t>(list.size()) && state != State::Done; ++line) {
        ++result.linesRead;
        const Game_EventCommand& c = list[static_cast<std::size_t>(line)];
        const std::int32_t tag = tagOf(c);
        const bool loopEnd = IsLabelLoopEnd(c.Code());
        switch (state) {
            case State::Before:
                if (line == current) {
                    state = State::After;
                } else if (isLabel(c)) {
                    result.line = line;
                    state = State::LabelFirst;
                } else if (tag >= 0) {
                    open.push_back(tag);
                } else if (loopEnd && !open.empty()) {
                    open.pop_back();
                }
                break;
            case State::After:
                // Walking forward, the changes are those the script would meet itself: a loop
                // start opens, a loop end closes.
                if (isLabel(c)) {
                    result.line = line;
                    state = State::Done;
                } else if (tag >= 0) {
                    open.push_back(tag);
                    ops.push_back(tag);
                } else if (loopEnd) {
                    if (!open.empty()) open.pop_back();
                    ops.push_back(-1);
                }
                break;
            case State::LabelFirst:
                // The way back from the current line to the label undoes what lies between. A loop
                // started there must be closed, and one ended there must be opened again, with the
                // tag remembered from its start.
                if (line == current) {
                    state = State::Done;
                } else if (tag >= 0) {
                    // Each goes in front of the others: they are reversed at the end, where
                    // inserting each at the front moved all the others each time.
                    open.push_back(tag);
                    ops.push_back(-1);
                } else if (loopEnd && !open.empty()) {
                    ops.push_back(open.back());
                    open.pop_back();
                }
                break;
            case State::Done:
                break;
        }
    }
    // A label before the current line is found even when the current line lies past the end.
    const bool labelFirst = state == State::LabelFirst ||
                            (state == State::Done && result.line >= 0 && result.line < current);
    if (labelFirst) std::reverse(ops.begin(), ops.end());
    result.found = state == State::Done || state == State::LabelFirst;
    // A search that passed the current line may have gathered changes without reaching a label;
    // they must not be applied.
    if (!result.found) result.operations.clear();
    return result;
}

void ApplyLabelOperations(Game_Interpreter& interpreter,
                          const std::vector<std::int32_t>& operations) {
    for (std::int32_t op : operations) {
        if (op == -1) {
            DropLoop(interpreter);
        } else {
            // A counted loop entered by a jump gets count 0, so its body runs through once and the
            // loop end closes it.
            PushLoop(interpreter, op / 10, op % 10 == 1 ? kEndlessLoopCount : 0);
        }
    }
}

void InstallFlowCommands() {
    SetCommandHandler(104, &CommandCloseChoiceWindow);
    SetCommandHandler(105, &CommandCloseMessageWindow);
    SetCommandHandler(107, &CommandClearDebugText);
    // Conditions and cases are registered with a compiled step kind as well as a handler. Code 420
    // shares the case handler but is registered without one.
    SetCommandStep(111, &CommandConditionNumber, CompiledStep::Condition);
    SetCommandHandler(112, &CommandConditionString);
    SetCommandHandler(170, &CommandLoopStart);
    SetCommandHandler(171, &CommandBreak);
    SetCommandHandler(172, &CommandExitEvent);
    SetCommandHandler(173, &CommandEraseEvent);
    SetCommandHandler(174, &CommandReturnToTitle);
    SetCommandHandler(175, &CommandEndGame);
    SetCommandHandler(176, &CommandContinue);
    SetCommandHandler(177, &CommandFreezeScreen);
    SetCommandHandler(178, &CommandUnfreezeScreen);
    SetCommandHandler(179, &CommandLoopCount);
    SetCommandHandler(180, &CommandWait);
    SetCommandHandler(202, &CommandWaitAllMoveRoutes);
    SetCommandHandler(213, &CommandJumpToLabel);
    SetCommandHandler(230, &CommandAutoMoveOn);
    SetCommandHandler(231, &CommandAutoMoveOff);
    SetCommandStep(401, &CommandBranchCase, CompiledStep::BranchCaseJump);
    SetCommandHandler(420, &CommandBranchCase);
    SetCommandHandler(402, &CommandBranchElse);
    SetCommandHandler(421, &CommandBranchElse);
    SetCommandHandler(498, &CommandLoopEnd);
    SetCommandHandler(499, &CommandBranchEnd);
}
