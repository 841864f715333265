#include "runtime/script/Game_Interpreter.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/base/DebugWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/script/CompiledSteps.h"
#include "runtime/script/FileCommands.h"

Game_Interpreter* RunningInterpreter = nullptr;
std::int32_t MainInterpreterResetRequest = 0;
std::uint8_t StringInputActive = 0;
std::int32_t LineInputInUse = 0;

namespace {

// ---- The code table ----

struct TableEntry {
    CommandResultKind kind = CommandResultKind::Unknown;
    // The step the dispatcher runs in place of `handler`; None while another handler is plugged in
    // than the one the step belongs to.
    CompiledStep step = CompiledStep::None;
    CommandHandler handler = nullptr;
    CommandHandler stepHandler = nullptr;
    CompiledStep handlerStep = CompiledStep::None;

    void Plug(CommandHandler h) {
        handler = h;
        step = h && h == stepHandler ? handlerStep : CompiledStep::None;
    }
};

// Codes -1..kDirectCodes-2 sit in an array, and so do the compiled codes (thousands 100..499,
// remainders 0..127), which run in tight loops; the few others in a map.
constexpr std::int32_t kDirectCodes = 1004;
constexpr std::int32_t kCompiledFirst = 100000;
constexpr std::int32_t kCompiledEnd = 500000;
constexpr std::int32_t kCompiledRemainders = 128;

struct CodeTable {
    std::array<TableEntry, kDirectCodes> direct{};
    std::vector<TableEntry> compiled = std::vector<TableEntry>(
        static_cast<std::size_t>((kCompiledEnd - kCompiledFirst) / 1000 * kCompiledRemainders));
    std::unordered_map<std::int32_t, TableEntry> others;

    TableEntry* Find(std::int32_t code) {
        if (code >= -1 && code < kDirectCodes - 1)
            return &direct[static_cast<std::size_t>(code + 1)];
        if (TableEntry* entry = CompiledSlot(code)) return entry;
        const auto it = others.find(code);
        return it == others.end() ? nullptr : &it->second;
    }
    void List(std::int32_t code, CommandResultKind kind) {
        if (code >= -1 && code < kDirectCodes - 1) {
            direct[static_cast<std::size_t>(code + 1)].kind = kind;
        } else if (TableEntry* entry = CompiledSlot(code)) {
            entry->kind = kind;
        } else {
            others[code].kind = kind;
        }
    }

  private:
    TableEntry* CompiledSlot(std::int32_t code) {
        if (code < kCompiledFirst || code >= kCompiledEnd || code % 1000 >= kCompiledRemainders)
            return nullptr;
        const std::int32_t slot =
            (code / 1000 - kCompiledFirst / 1000) * kCompiledRemainders + code % 1000;
        return &compiled[static_cast<std::size_t>(slot)];
    }
};

CodeTable MakeCodeTable() {
    CodeTable table;
    using K = CommandResultKind;
    table.List(-1, K::EndOfList);
    table.List(1002, K::ResetMain);
    for (std::int32_t code : {101, 102, 104, 105, 122, 123, 130, 151, 160, 161, 162,  172, 173,
                              174, 175, 177, 178, 180, 201, 202, 210, 211, 220, 221,  222, 230,
                              231, 240, 241, 242, 260, 270, 280, 281, 290, 300, 10001}) {
        table.List(code, K::Result);
    }
    for (std::int32_t code : {106, 107, 111, 112, 121, 124, 125, 126, 140, 141, 150, 170,  171, 176,
                              179, 213, 250, 251, 252, 401, 402, 420, 421, 498, 499, 1000, 1001}) {
        table.List(code, K::Next);
    }
    // The compiled codes.
    for (std::int32_t code :
         {103000, 171000, 176000, 179000, 250100, 250101, 420000, 498000, 498001}) {
        table.List(code, K::Next);
    }
    for (std::int32_t code = 111000; code <= 111006; ++code) table.List(code, K::Next);
    for (std::int32_t code = 210000; code <= 210041; ++code) table.List(code, K::Next);
    return table;
}

CodeTable& Table() {
    static CodeTable table = MakeCodeTable();
    return table;
}

// ---- Links ----

InterpreterLinks DefaultLinks() {
    return InterpreterLinks{};
}

InterpreterLinks& Links() {
    static InterpreterLinks links = DefaultLinks();
    return links;
}

std::int32_t LiveMapId() {
    return Links().mapId ? Links().mapId() : -1;
}

// ---- Texts ----

// Replaces the %d and %s of a message format in order with the given texts.
std::string FormatMessage(std::string format, std::initializer_list<std::string> values) {
    std::size_t from = 0;
    for (const std::string& value : values) {
        std::size_t at = from;
        while ((at = format.find('%', at)) != std::string::npos && at + 1 < format.size() &&
               format[at + 1] != 'd' && format[at + 1] != 's') {
            ++at;
        }
        if (at == std::string::npos || at + 1 >= format.size()) break;
        format.replace(at, 2, value);
        from = at + value.size();
    }
    return format;
}

std::string Number(std::int32_t n) {
    return std::to_string(n);
}

// Destroys a chain of children from the deepest upwards, without recursion that grows with the
// depth of the chain.
void DestroyChildren(std::vector<Game_Interpreter>& children) {
    if (children.empty()) return;
    std::vector<std::vector<Game_Interpreter>> levels;
    levels.push_back(std::move(children));
    children.clear();
    for (std::size_t i = 0; i < levels.size(); ++i) {
        std::vector<std::vector<Game_Interpreter>> below;
        for (Game_Interpreter& child : levels[i]) {
            if (!child.children.empty()) below.push_back(std::move(child.children));
            child.children.clear();
        }
        for (auto& level : below) levels.push_back(std::move(level));
    }
    while (!levels.empty()) levels.pop_back();
}

// The id an interpreter-relative id stands for; `numberRange` says whether the range of "this
// event"'s self variables counts (it names no text).
std::int32_t RewriteId(std::int32_t id, std::int32_t mapEventId, std::int32_t commonEventId,
                       bool numberRange) {
    if (numberRange && id >= 1100000 && id <= 1199999) {
        return 1000000 + mapEventId * 10 + id % 10;
    }
    if (id >= 1600000 && id <= 1699999) return 15000000 + commonEventId * 100 + id % 100;
    if (id >= 9190000 && id <= 9199999) return 9100000 + mapEventId * 10 + id % 10;
    return id;
}

// Call chains taken out of the live game while one of their commands still ran (a load from a
// called common event replaces the main script and its callees), kept until no Update is in
// progress: the running handler, the step after it and the callers' Updates still read them.
// Never destroyed at exit, since a destroyed interpreter reads the system object.
std::vector<std::vector<Game_Interpreter>>& RetiredChains() {
    static auto* chains = new std::vector<std::vector<Game_Interpreter>>;
    return *chains;
}
int UpdatesInProgress = 0;

// Counts an Update in progress; the last one to end destroys the retired chains and leaves no
// script named as running: a report made between the scripts' runs (a page condition's read, a
// text drawn in a window) comes from none of them, and naming the last one that ran sent the
// game's maker to a line that had nothing to do with it.
struct UpdateInProgress {
    UpdateInProgress() { ++UpdatesInProgress; }
    ~UpdateInProgress() {
        if (UpdatesInProgress == 1) {
            RunningInterpreter = nullptr;
            CurrentMapEventId = -1;
            CurrentCommonEventId = -1;
            CurrentScriptLine = 0;
        }
        if (--UpdatesInProgress == 0 && !RetiredChains().empty()) {
            std::vector<std::vector<Game_Interpreter>> chains = std::move(RetiredChains());
            RetiredChains().clear();
            for (auto& chain : chains) DestroyChildren(chain);
        }
    }
    UpdateInProgress(const UpdateInProgress&) = delete;
    UpdateInProgress& operator=(const UpdateInProgress&) = delete;
};

// The text windows answer the script that waits for them when they close: a script that moved
// is answered where it is now, and one that is gone (a parallel event stopped by its condition, the
// events of a map left behind, a reset main script's callee) is answered nowhere.
void MoveWindowWaits(const Game_Interpreter* from, Game_Interpreter* to) {
    if (TheGameSystem.messageWaiter == from) TheGameSystem.messageWaiter = to;
    if (TheGameSystem.choiceWaiter == from) TheGameSystem.choiceWaiter = to;
}

}  // namespace

InterpreterLinks& GetInterpreterLinks() {
    return Links();
}

void ResetInterpreterLinks() {
    Links() = DefaultLinks();
}

CommandResultKind CommandKindOf(std::int32_t code) {
    const TableEntry* entry = Table().Find(code);
    return entry ? entry->kind : CommandResultKind::Unknown;
}

CommandHandler SetCommandHandler(std::int32_t code, CommandHandler handler) {
    TableEntry* entry = Table().Find(code);
    if (!entry) return nullptr;
    const CommandHandler previous = entry->handler;
    entry->Plug(handler);
    return previous;
}

void SetCommandStep(std::int32_t code, CommandHandler handler, CompiledStep step) {
    TableEntry* entry = Table().Find(code);
    if (!entry) return;
    // Only a handler whose result the dispatcher ignores can be replaced by a step.
    const bool next = entry->kind == CommandResultKind::Next;
    entry->stepHandler = next ? handler : nullptr;
    entry->handlerStep = next ? step : CompiledStep::None;
    entry->Plug(handler);
}

CommandHandler GetCommandHandler(std::int32_t code) {
    const TableEntry* entry = Table().Find(code);
    return entry ? entry->handler : nullptr;
}

// ---- Construction ----

Game_Interpreter::Game_Interpreter(const Game_Interpreter& other) : Game_InterpreterRecord(other) {
    lineInputHandle = 0;
    RelinkChildren();
}

Game_Interpreter::Game_Interpreter(Game_Interpreter&& other) noexcept
    : Game_InterpreterRecord(std::move(other)) {
    other.lineInputHandle = 0;
    if (RunningInterpreter == &other) RunningInterpreter = this;
    MoveWindowWaits(&other, this);
    RelinkChildren();
}

Game_Interpreter& Game_Interpreter::operator=(const Game_Interpreter& other) {
    if (this != &other) {
        if (lineInputHandle != 0) CancelLineInput();
        DestroyChildren(children);
        Game_InterpreterRecord::operator=(other);
        lineInputHandle = 0;
        MoveWindowWaits(this, nullptr);
        RelinkChildren();
    }
    return *this;
}

Game_Interpreter& Game_Interpreter::operator=(Game_Interpreter&& other) noexcept {
    if (this != &other) {
        if (lineInputHandle != 0) CancelLineInput();
        DestroyChildren(children);
        Game_InterpreterRecord::operator=(std::move(other));
        other.lineInputHandle = 0;
        MoveWindowWaits(this, nullptr);
        MoveWindowWaits(&other, this);
        RelinkChildren();
    }
    return *this;
}

Game_Interpreter::~Game_Interpreter() {
    if (lineInputHandle != 0) CancelLineInput();
    DestroyChildren(children);
    // Reports made after this interpreter is gone must not read it.
    if (RunningInterpreter == this) RunningInterpreter = nullptr;
    MoveWindowWaits(this, nullptr);
}

void Game_Interpreter::RetireChildren() {
    if (children.empty()) return;
    if (UpdatesInProgress == 0) {
        DestroyChildren(children);
        return;
    }
    // A string input open in the chain ends now, with the game it belongs to: cancelled when the
    // chain is destroyed, it would write the text from before the input into the game that
    // replaced this one.
    const auto cancelInputs = [](auto& self, std::vector<Game_Interpreter>& chain) -> void {
        for (Game_Interpreter& child : chain) {
            if (child.lineInputHandle != 0) child.CancelLineInput();
            self(self, child.children);
        }
    };
    cancelInputs(cancelInputs, children);
    // The vector's move keeps every child where it is in memory, and their parent (this one)
    // stays alive as the owner of the replaced game's main script does.
    RetiredChains().push_back(std::move(children));
    children.clear();
}

Game_Interpreter& Game_Interpreter::AddChild() {
    // A child made, started, run through once a frame and destroyed costs about ten steps: a
    // chain of ten thousand calls counts a hundred thousand.
    ChargeSteps(kChildSteps);
    children.emplace_back();
    RelinkChildren();
    children.back().nestDepth = nestDepth + 1;
    return children.back();
}

// A child's parent pointer names the object that holds it, which changes when the child list is
// copied or moves in memory.
void Game_Interpreter::RelinkChildren() {
    for (Game_Interpreter& child : children) child.parent = this;
}

void Game_Interpreter::Setup(bool main) {
    lineInputHandle = 0;
    callDepth = 0;
    nestDepth = 0;
    mainFlag = main ? 1 : 0;
    if (main) {
        autoRunCommonEvents.clear();
        for (const Game_CommonEvent& event : TheCommonEvents.events) {
            if (event.TriggerKind() == kCommonTriggerAutomatic)
                autoRunCommonEvents.push_back(event);
        }
    }
    Clear();
}

void Game_Interpreter::Clear() {
    mapId = 0;
    mapEventId = -1;
    commonEventId = -1;
    waitingForWindow = 0;
    waitingForAllRoutes = 0;
    waitingForInput = 0;
    waitFrames = 0;
    list.reset();
    currentCommand = nullptr;
    DestroyChildren(children);
    branchStates.fill(0);
    loopIndents.clear();
    loopCounts.clear();
    keySnapshot = 0;
    padSnapshot = 0;
    returnTarget = 0;
    returnSource = 0;
}

void Game_Interpreter::Start(std::shared_ptr<const Game_CommandList> commands, std::int32_t eventId,
                             std::int32_t commonId) {
    Clear();
    mapId = LiveMapId();
    mapEventId = eventId;
    commonEventId = commonId;
    list = std::move(commands);
    line = 0;
    branchStates.fill(0);
}

void Game_Interpreter::StartCopy(const Game_CommandList& commands, std::int32_t eventId,
                                 std::int32_t commonId) {
    // A copy costs about a step per command: an event that ends at once and starts again copies
    // its list at every start.
    ChargeSteps(commands.size());
    Start(std::make_shared<const Game_CommandList>(commands), eventId, commonId);
}

// ---- Running ----

void Game_Interpreter::Update() {
    // The chain of interpreters whose Update is in progress: a parent updates its first child
    // before going on itself, which is kept here instead of on the call stack.
    const UpdateInProgress inProgress;
    std::vector<Game_Interpreter*> callers;
    Game_Interpreter* it = this;
    enum class Stage { Enter, LoopTop, AfterChild } stage = Stage::Enter;
    for (;;) {
        bool leave = false;
        if (stage == Stage::Enter) {
            if (SaveJustLoaded) {
                leave = true;
            } else {
                CurrentMapEventId = it->mapEventId;
                CurrentCommonEventId = it->commonEventId;
                CurrentScriptLine = it->line;
                stage = Stage::LoopTop;
            }
        }
        if (!leave && stage == Stage::LoopTop) {
            const bool budgetSpent = it->StepGuard();
            // The common events the main script called carry its flag, but the reset is the main
            // interpreter's own: a callee that asked for it runs nothing more and hands back to
            // its callers, up to the main interpreter, which stops the whole chain.
            const bool resetAsked = MainInterpreterResetRequest == 1 && it->mainFlag;
            if (resetAsked && it->callDepth == 0) it->ResetMain();
            if (resetAsked && it->callDepth != 0) {
                // Left to the callers.
            } else if (!it->children.empty()) {
                // The budget's end ends the frame of the whole chain below too: the steps start
                // again from 0 after the report, and a chain of calls would otherwise go on
                // below the interpreter that spent them, with a new budget at every report.
                if (!budgetSpent) {
                    callers.push_back(it);
                    it = &it->children.front();
                    stage = Stage::Enter;
                    continue;
                }
            } else if (it->RunAfterChildren()) {
                continue;
            }
            leave = true;
        } else if (!leave && stage == Stage::AfterChild) {
            if (SaveJustLoaded || TheGameSystem.gameState != GameState::Run) {
                leave = true;
            } else if (MainInterpreterResetRequest == 1 && it->mainFlag) {
                // A callee asked for the main interpreter's reset: this caller runs nothing more
                // either, and its next round resets or hands back in turn.
                stage = Stage::LoopTop;
                continue;
            } else {
                Game_Interpreter& child = it->children.front();
                if (!child.IsRunning()) {
                    if (it->returnTarget != 0) {
                        const std::int32_t slot = it->returnSource % 100;
                        if (slot >= 5 && slot <= 9) {
                            it->WriteString(it->returnTarget, it->ResolveString(it->returnSource));
                        } else {
                            it->WriteNumber(it->returnTarget, it->ResolveNumber(it->returnSource));
                        }
                        it->returnTarget = 0;
                        it->returnSource = 0;
                    }
                    std::vector<Game_Interpreter> done;
                    done.push_back(std::move(it->children.front()));
                    it->children.erase(it->children.begin());
                    it->RelinkChildren();
                    DestroyChildren(done);
                }
                if (!it->children.empty()) {
                    leave = true;
                } else if (it->RunAfterChildren()) {
                    stage = Stage::LoopTop;
                    continue;
                } else {
                    leave = true;
                }
            }
        }
        // This interpreter's Update ends; its parent goes on after its child.
        if (callers.empty()) return;
        it = callers.back();
        callers.pop_back();
        stage = Stage::AfterChild;
    }
}

bool Game_Interpreter::StepGuard() {
    if (++CommandStepCounter <= CommandStepBudget) return false;
    // Without the frame clock the frame's time is not known, and no time is named.
    const auto clock = Links().microsecondClock;
    const std::int64_t ms = clock ? (clock() - TheGameSystem.frameStartHistory[0]) / 1000 : 0;
    std::string detail;
    if (clock && ms >= 17 * FrameMultiplier) {
        detail = FormatMessage(
            TranslateMessageUtf8(u"1フレームの処理時間が %d msになっています、1フレームの処理はなる"
                                 u"べく%dms以下にしてください"),
            {std::to_string(ms), Number(16 * FrameMultiplier)});
    }
    ReportRuntimeError(
        true,
        TranslateMessageUtf8(
            u"1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります"),
        detail, GetScriptLocationText());
    waitFrames = kRunawayPauseFrames;
    CommandStepCounter = 0;
    return true;
}

bool Game_Interpreter::RunAfterChildren() {
    InterpreterLinks& links = Links();
    // 4 to 14: the waits, by priority.
    if (lineInputHandle != 0 && !CompleteStringInput()) return false;
    if (waitingForDownload) {
        if (DownloadWaitFlag != 0) return false;
        waitingForDownload = 0;
    }
    if (waitingForWindow) return false;
    if (TheGameSystem.TransitionRunning()) return false;
    if (routeWaitTarget != -1000) {
        const bool hasArgument = currentCommand && currentCommand->arguments.size() > 1;
        Game_Character* character =
            hasArgument ? FindCharacter(currentCommand->arguments[1]) : nullptr;
        if (character && links.routeRunning && links.routeRunning(character)) return false;
        routeWaitTarget = -1000;
    }
    if (waitingForAllRoutes) {
        if (links.anyRouteRunning && links.anyRouteRunning()) return false;
        waitingForAllRoutes = 0;
    }
    if (waitingForScroll) {
        if (links.isScrolling && links.isScrolling()) return false;
        waitingForScroll = 0;
    }
    if (waitingForInput) {
        if (links.evaluateInput) links.evaluateInput(*this);
        return false;
    }
    if (waitFrames > 0) {
        waitFrames -= FrameMultiplier;
        return false;
    }
    if (TheGameSystem.transferPending && TheGameSystem.transferMap != LiveMapId()) return false;
    if (TheGameSystem.gameState == GameState::Restart) return false;
    // 15: a main interpreter picks its next list itself.
    if (!list) {
        if (mainFlag && callDepth == 0) StartNext();
        if (!list) return false;
    }
    // 16: run commands.
    CurrentMapEventId = mapEventId;
    CurrentCommonEventId = commonEventId;
    CurrentScriptLine = line;
    if (links.requestRefresh) links.requestRefresh();
    RunningInterpreter = this;
    if (!RunCommands()) return false;
    // 17.
    if (TheGameSystem.gameState != GameState::Run) return false;
    // A failed read that no command of the run claimed (one made outside a handler).
    ReportFailedDatabaseRead(line);
    // 18.
    if (SaveJustLoaded) return false;
    ++line;
    return true;
}

// The report names the command that read outside a database, on the line it stands on: the line
// the run ended on (a wait, a message, the end of the list at -1) sent the game's maker to another
// command. A run reports once however many of its commands read outside, so a loop over missing
// entries does not bury the player in reports.
void Game_Interpreter::ReportFailedDatabaseRead(std::int32_t commandLine) {
    if (DatabaseAccessFailed < 1 || TheGameSystem.gameState != GameState::Run) return;
    DatabaseAccessFailed = 0;
    if (databaseFailureReported) return;
    databaseFailureReported = true;
    ReportRuntimeError(
        true,
        FormatMessage(TranslateMessageUtf8(
                          u"Ev%d Common%d Line%d DBの存在しない部分を読みに行こうとしました"),
                      {Number(mapEventId), Number(commonEventId), Number(commandLine)}),
        "", "");
}

// The compiled steps run in place keep the line, the step count and the list in locals: a step
// changes none of the interpreter's other state that the loop reads (the list, the scene reload
// request), so only a handler call makes the loop write them back and read them again.
#define VELK_STEP_CASE(family, offset, ...)                   \
    case static_cast<int>(CompiledStep::family) + (offset):   \
        at = compiled_steps::__VA_ARGS__(*this, command, at); \
        goto stepped;

namespace {

// A command whose work asks for more memory than there is (a size taken from game data, a text
// grown without end) ends its script with a report; the player goes on.
bool RunHandler(CommandHandler handler, Game_Interpreter& interpreter) {
    try {
        return handler(interpreter);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    ReportRuntimeError(
        true,
        TranslateMessageUtf8(u"【エラー】メモリが足りないため、このイベントの処理を中断しました"),
        GetScriptLocationText(), "");
    if (interpreter.IsRunning()) interpreter.FinishList();
    return true;
}

}  // namespace

bool Game_Interpreter::RunCommands() {
    databaseFailureReported = false;
    // A read that failed before this run (a page condition, a text code drawn in a window, another
    // script's wait) was made by none of these commands: the database has said it with the cell,
    // and the line this run starts on must not take the blame for it.
    DatabaseAccessFailed = 0;
    --line;
    const std::int32_t budget = CommandStepBudget;
    if (CommandStepCounter >= budget) return true;
    CodeTable& table = Table();
    std::int32_t at = line;
    std::int32_t steps = CommandStepCounter;
    for (;;) {
        if (TheGameSystem.sceneReloadRequested) {
            line = at;
            CommandStepCounter = steps;
            return true;
        }
        const Game_CommandList* commands = list.get();
        const Game_EventCommand* const first = commands ? commands->data() : nullptr;
        const std::size_t count = commands ? commands->size() : 0;
        const TableEntry* entry;
        for (;;) {
            ++at;
            CurrentScriptLine = at;
            // A line outside the list (a damaged jump) ends the list as its end would.
            if (static_cast<std::size_t>(at) >= count) {
                line = at;
                CommandStepCounter = steps;
                FinishList();
                return true;
            }
            const Game_EventCommand& command = first[static_cast<std::size_t>(at)];
            currentCommand = &command;
            const std::int32_t code = command.Code();
            Game_EventCommand::DispatchNote& note = command.dispatch;
            if (note.entry && note.code == code) {
                entry = static_cast<const TableEntry*>(note.entry);
            } else {
                entry = table.Find(code);
                note.code = code;
                note.entry = entry;
            }
            if (!entry) goto stepped;
            // Most source commands have no step: one test keeps them off the step table.
            if (entry->step != CompiledStep::None) {
                switch (static_cast<int>(entry->step)) {
                    VELK_STEP_CASE(Compare0, 0, CompareStep<0>)
                    VELK_STEP_CASE(Compare0, 1, CompareStep<1>)
                    VELK_STEP_CASE(Compare0, 2, CompareStep<2>)
                    VELK_STEP_CASE(Compare0, 3, CompareStep<3>)
                    VELK_STEP_CASE(Compare0, 4, CompareStep<4>)
                    VELK_STEP_CASE(Compare0, 5, CompareStep<5>)
                    VELK_STEP_CASE(Compare0, 6, CompareStep<6>)
                    VELK_STEP_CASE(Calc3, 0, Calc3Step<0, 0>)
                    VELK_STEP_CASE(Calc3, 1, Calc3Step<0, 1>)
                    VELK_STEP_CASE(Calc3, 2, Calc3Step<0, 2>)
                    VELK_STEP_CASE(Calc3, 3, Calc3Step<1, 0>)
                    VELK_STEP_CASE(Calc3, 4, Calc3Step<1, 1>)
                    VELK_STEP_CASE(Calc3, 5, Calc3Step<1, 2>)
                    VELK_STEP_CASE(Calc3, 6, Calc3Step<2, 0>)
                    VELK_STEP_CASE(Calc3, 7, Calc3Step<2, 1>)
                    VELK_STEP_CASE(Calc3, 8, Calc3Step<2, 2>)
                    VELK_STEP_CASE(Calc3, 9, Calc3Step<3, 0>)
                    VELK_STEP_CASE(Calc3, 10, Calc3Step<3, 1>)
                    VELK_STEP_CASE(Calc3, 11, Calc3Step<3, 2>)
                    VELK_STEP_CASE(Calc3, 12, Calc3Step<4, 0>)
                    VELK_STEP_CASE(Calc3, 13, Calc3Step<4, 1>)
                    VELK_STEP_CASE(EndlessLoopEnd, 0, EndlessLoopEndStep)
                    VELK_STEP_CASE(CountedLoopEnd, 0, CountedLoopEndStep)
                    case static_cast<int>(CompiledStep::Condition):
                        if (compiled_steps::IsCompiledCondition(command)) {
                            at = compiled_steps::ConditionStep(*this, command, at);
                            goto stepped;
                        }
                        break;
                    case static_cast<int>(CompiledStep::BranchCaseJump):
                        if (compiled_steps::IsBranchCaseJump(command)) {
                            at = compiled_steps::BranchCaseJumpStep(command);
                            goto stepped;
                        }
                        break;
                    default:
                        break;
                }
            }
            // The handler is called.
            break;
        stepped:
            if (++steps >= budget) {
                line = at;
                CommandStepCounter = steps;
                return true;
            }
        }
        line = at;
        CommandStepCounter = steps;
        switch (entry->kind) {
            case CommandResultKind::Result:
                if (entry->handler) {
                    const bool done = RunHandler(entry->handler, *this);
                    ReportFailedDatabaseRead(at);
                    return done;
                }
                break;
            case CommandResultKind::EndOfList:
                FinishList();
                return true;
            case CommandResultKind::ResetMain:
                // Any script may reset the main one (a parallel event included), but only while
                // the main interpreter has a list to stop.
                if (TheSystemState.mainInterpreter->IsRunning()) MainInterpreterResetRequest = 1;
                return true;
            case CommandResultKind::Next:
                if (entry->handler) {
                    RunHandler(entry->handler, *this);
                    ReportFailedDatabaseRead(at);
                }
                break;
            case CommandResultKind::Unknown:
                break;
        }
        at = line;
        steps = CommandStepCounter;
        if (++steps >= budget) {
            CommandStepCounter = steps;
            return true;
        }
    }
}

#undef VELK_STEP_CASE

void Game_Interpreter::FinishList() {
    list.reset();
    currentCommand = nullptr;
    line = -1;
    loopIndents.clear();
    loopCounts.clear();
    if (TheGameSystem.sceneReloadRequested) return;
    InterpreterLinks& links = Links();
    if (mainFlag && callDepth == 0 && mapEventId >= 0 && links.event && links.event(mapEventId)) {
        if (links.unlockFacing) links.unlockFacing(mapEventId);
        mapEventId = -1;
    }
}

void Game_Interpreter::SkipToSameIndent() {
    if (!list || !currentCommand) return;
    const std::uint8_t indent = currentCommand->indent;
    const auto size = static_cast<std::int32_t>(list->size());
    std::int32_t next = line + 1;
    while (next < size && (*list)[static_cast<std::size_t>(next)].indent != indent) ++next;
    ChargeScannedLines(next - line);
    line = next - 1;
}

void Game_Interpreter::DrawStringInput() {
    if (Links().drawStringInput) Links().drawStringInput(*this);
}

void Game_Interpreter::StartNext() {
    // Looking for the next list (a refresh, the starting map event, every automatic common
    // event's condition) costs about ten steps: an automatic event that ends at once starts again
    // at most half a million times in a frame.
    constexpr std::size_t kStartNextSteps = 10;
    ChargeSteps(kStartNextSteps);
    InterpreterLinks& links = Links();
    if (links.refreshRequested && links.refreshRequested() && links.refreshEvents) {
        links.refreshEvents();
    }
    const std::int32_t requested = TheGameSystem.requestedCommonEvent;
    if (requested >= 0) {
        TheGameSystem.requestedCommonEvent = -1;
        if (const Game_CommonEvent* event = TheCommonEvents.Find(requested)) {
            Start(event->commands.Shared(), mapEventId, event->number);
            return;
        }
    }
    const std::int32_t eventId = links.firstStartingEvent ? links.firstStartingEvent() : -1;
    if (eventId >= 0) {
        if (!links.eventTrigger || links.eventTrigger(eventId) != 1) {
            if (links.clearStartFlag) links.clearStartFlag(eventId);
            if (links.lockFacingForEvent) links.lockFacingForEvent(eventId);
        }
        // The page's list is shared with the map's record: an automatic page that ends at once
        // and starts again every frame copies nothing.
        static const auto kNoPage = std::make_shared<const Game_CommandList>(1);
        std::shared_ptr<const Game_CommandList> commands =
            links.eventCommands ? links.eventCommands(eventId) : nullptr;
        Start(commands ? std::move(commands) : kNoPage, eventId, -1);
        return;
    }
    for (const Game_CommonEvent& event : autoRunCommonEvents) {
        if (event.CheckCondition()) {
            Start(event.commands.Shared(), -1, event.number);
            return;
        }
    }
}

void Game_Interpreter::ResetMain() {
    InterpreterLinks& links = Links();
    MainInterpreterResetRequest = 0;
    // A common event the script called may be the one that waits for a message or a choice, or
    // for the move routes: what it waited for ends with the chain, as the main script's own would.
    bool windowWaited = waitingForWindow != 0;
    bool routesWaited = waitingForAllRoutes != 0;
    for (const Game_Interpreter* c = children.empty() ? nullptr : &children.front(); c;
         c = c->children.empty() ? nullptr : &c->children.front()) {
        if (c->waitingForWindow) windowWaited = true;
        if (c->waitingForAllRoutes) routesWaited = true;
    }
    DestroyChildren(children);
    if (lineInputHandle != 0) CancelLineInput();
    waitingForDownload = 0;
    if (windowWaited) {
        if (links.closeMessageWindow) links.closeMessageWindow();
        if (links.closeChoiceWindow) links.closeChoiceWindow();
        const int indent = currentCommand ? currentCommand->indent : 0;
        for (int level = 0; level < indent && level < 50; ++level) {
            branchStates[static_cast<std::size_t>(level)] = -100;
        }
        // The windows are closed, so nothing is left to wait for.
        waitingForWindow = 0;
    }
    if (TheGameSystem.TransitionRunning()) TheGameSystem.EndTransition();
    routeWaitTarget = -1000;
    if (routesWaited) {
        if (links.stopAllRoutes) links.stopAllRoutes();
        waitingForAllRoutes = 0;
    }
    waitingForScroll = 0;
    waitingForInput = 0;
    waitFrames = 0;
    FinishList();
}

void Game_Interpreter::CancelLineInput() {
    StringInputActive = 0;
    if (Links().deleteLineInputHandle) Links().deleteLineInputHandle(lineInputHandle);
    LineInputInUse = -1;
    lineInputHandle = 0;
    cancelNotAllowed = 0;
    WriteString(inputTarget, inputPrefix);
}

bool Game_Interpreter::CompleteStringInput() {
    InterpreterLinks& links = Links();
    const bool finishSignal = TheInput.forcedEnterCopy != 0;
    const bool escape = TheInput.escapePressed != 0;
    // Without a line-input module an open input cannot go on being edited.
    const auto state = [&] {
        return links.checkLineInputState ? links.checkLineInputState(lineInputHandle) : 2;
    };
    std::int32_t current = -1;
    if (!finishSignal &&
        (!escape || (TheBasicData.GameDataVersion() > 202 && cancelNotAllowed != 0))) {
        current = state();
        if (current == 0) return false;
    }
    StringInputActive = 0;
    if (current < 0 && !escape) current = state();
    // System variable 39 tells the script how the input ended: 0 by Enter, -1 cancelled.
    if (escape || current == 2) {
        TheSystemState.keyboardTextEntryState = -1;
        CancelLineInput();
        return true;
    }
    TheSystemState.keyboardTextEntryState = 0;
    LineInputInUse = 0;
    std::string text = links.getLineInputText ? links.getLineInputText(lineInputHandle) : "";
    if (links.deleteLineInputHandle) links.deleteLineInputHandle(lineInputHandle);
    std::string clean;
    for (char c : text) {
        if (c == '\x01') continue;
        if (c == '\\') {
            clean += kLiteralBackslashCode;
        } else {
            clean += c;
        }
    }
    inputPrefix += clean;
    WriteString(inputTarget, inputPrefix);
    lineInputHandle = 0;
    return true;
}

// ---- Arguments and variables ----

std::int32_t Game_Interpreter::ResolveNumber(std::int32_t value) {
    if (value < 1000000) return value;
    const std::int32_t id = RewriteId(value, mapEventId, commonEventId, true);
    TheVariables.mapOverride = mapId;
    return TheVariables.GetValue(id);
}

std::string Game_Interpreter::ResolveString(std::int32_t value) {
    const std::int32_t id = RewriteId(value, mapEventId, commonEventId, false);
    TheVariables.mapOverride = mapId;
    return TheVariables.GetString(id);
}

void Game_Interpreter::WriteNumber(std::int32_t value, std::int32_t number) {
    if (value >= 1100000 && value <= 1199999 && mapEventId == -1) {
        ReportRuntimeError(true,
                           FormatMessage(TranslateMessageUtf8(
                                             u"マップEvのセルフ変数に格納しようとしましたが、呼出元"
                                             u"マップEvがありませんでした => %d"),
                                         {Number(value)}),
                           GetScriptLocationText(), "");
        return;
    }
    const std::int32_t id = RewriteId(value, mapEventId, commonEventId, true);
    WatchVariable(id, Number(number));
    TheVariables.mapOverride = mapId;
    TheVariables.SetValue(id, number);
}

void Game_Interpreter::WriteString(std::int32_t value, const std::string& text) {
    const std::int32_t id = RewriteId(value, mapEventId, commonEventId, false);
    WatchVariable(id, text);
    TheVariables.mapOverride = mapId;
    TheVariables.SetString(id, nullptr, text);
}

void Game_Interpreter::WatchVariable(std::int32_t id, const std::string& value) {
    if (DebugWindowOpen < 1 || DebugWatchedVariables.count(id) == 0) return;
    std::string text =
        FormatMessage(TranslateMessageUtf8(u"# ValWatch=>  %d = %s"), {Number(id), value});
    text += "\r\n    ";
    text += " -->[";
    if (CurrentMapEventId != -1) text += "MapEv" + Number(CurrentMapEventId) + "/";
    if (CurrentCommonEventId != -1) {
        text += FormatMessage(TranslateMessageUtf8(u"ｺﾓﾝ%d/"), {Number(CurrentCommonEventId)});
    }
    text += FormatMessage(TranslateMessageUtf8(u"%d行]"), {Number(CurrentScriptLine)});
    AddDebugWindowText(ConvertUtf8ToCodePage(GameCodePageLocale(), text.c_str()));
    AddDebugWindowText("\r\n");
    DebugWindowDirty = 1;
}

Game_Character* Game_Interpreter::FindCharacter(std::int32_t value) {
    InterpreterLinks& links = Links();
    const std::int32_t who = ResolveNumber(value);
    if (who <= -3) return links.follower ? links.follower(-3 - who) : nullptr;
    if (who == -2) return links.player ? links.player() : nullptr;
    if (who == -1) {
        return mapEventId != -1 && links.event ? links.event(mapEventId) : nullptr;
    }
    return links.event ? links.event(who) : nullptr;
}

Game_MoveRoute Game_Interpreter::ResolveRouteVariables(const Game_MoveRoute& route) {
    const std::int32_t saved = mapEventId;
    const bool hasArgument = currentCommand && currentCommand->arguments.size() > 1;
    Game_Character* character = hasArgument ? FindCharacter(currentCommand->arguments[1]) : nullptr;
    mapEventId = character && Links().characterId ? Links().characterId(character) : -1;
    Game_MoveRoute resolved = route;
    for (std::size_t c = 0; c < resolved.commands.size(); ++c) {
        Game_MoveCommand& command = resolved.commands[c];
        for (std::size_t i = 0; i < command.arguments.size(); ++i) {
            // The target variable of the two route commands that store a value stays an id.
            if (i == 0 && (command.code == 28 || command.code == 55)) continue;
            command.arguments[i] = ResolveNumber(command.arguments[i]);
        }
    }
    mapEventId = saved;
    return resolved;
}

namespace {

// One interpreter of a call stack text: "Ev7 Common3 line12".
std::string CallStackEntry(const Game_Interpreter& i) {
    const bool map = i.mapEventId != -1;
    const bool common = i.commonEventId != -1;
    const int line = i.line - (i.children.empty() ? 0 : 1);
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%s%s%s%s%s line%d", map ? "Ev" : "",
                  map ? std::to_string(i.mapEventId).c_str() : "", map ? " " : "",
                  common ? "Common" : "", common ? std::to_string(i.commonEventId).c_str() : "",
                  line);
    return std::string(buffer);
}

}  // namespace

std::string BuildCallStackText(const Game_Interpreter* interpreter, bool upward) {
    std::string result;
    if (!interpreter) return result;
    const auto entry = &CallStackEntry;
    if (upward) {
        result += entry(*interpreter);
        for (const Game_Interpreter* i = interpreter->parent; i; i = i->parent) {
            result += " <- \r\n";
            result += entry(*i);
        }
        return result;
    }
    const Game_Interpreter* top = interpreter;
    while (top->parent) top = top->parent;
    result += entry(*top);
    for (const Game_Interpreter* i = top; !i->children.empty();) {
        i = &i->children.front();
        result += " -> \r\n";
        result += entry(*i);
    }
    return result;
}

namespace {

// The callers a report names, upward from the nearest: a chain longer than both ends together
// shows its ends with "..." between, so that a report at depth 10,000 stays one short line, the
// same at every depth.
constexpr std::size_t kChainEndCallers = 8;

std::string BuildCallerChainText(const Game_Interpreter* caller) {
    std::vector<const Game_Interpreter*> chain;
    for (const Game_Interpreter* i = caller; i; i = i->parent) chain.push_back(i);
    if (chain.size() <= 2 * kChainEndCallers) return BuildCallStackText(caller, true);
    std::string text;
    const auto add = [&](std::size_t k) {
        if (!text.empty()) text += " <- \r\n";
        text += CallStackEntry(*chain[k]);
    };
    for (std::size_t k = 0; k < kChainEndCallers; ++k) add(k);
    text += " <- \r\n...";
    for (std::size_t k = chain.size() - kChainEndCallers; k < chain.size(); ++k) add(k);
    return text;
}

// Error reports name the running interpreter and its callers; the link is made where the running
// interpreter is kept, so that it is there whenever an interpreter can run.
bool ReadRunningScript(RunningScriptPlace& place) {
    const Game_Interpreter* running = RunningInterpreter;
    if (!running) return false;
    place.mapEventId = running->mapEventId;
    place.commonEventId = running->commonEventId;
    place.line = running->line;
    place.callers = BuildCallerChainText(running->parent);
    return true;
}

[[maybe_unused]] const bool kRunningScriptLinked =
    (GetRuntimeErrorGameLinks().runningScript = &ReadRunningScript, true);

}  // namespace
