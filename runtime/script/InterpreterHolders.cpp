// The interpreter behind the lower floors' holders (runtime/data/InterpreterHolders.h).
#include "runtime/data/InterpreterHolders.h"

#include <utility>

#include "runtime/script/Game_Interpreter.h"

// Lets code that knows only the holder types own, copy and drive interpreters: the box keeps one
// on the heap, the list keeps them in a container, and the free functions forward to the
// interpreter or set its fields. Copying a holder goes through Game_Interpreter's own copy
// operations, which relink children to the copy.
InterpreterBox::InterpreterBox() : interpreter_(std::make_unique<Game_Interpreter>()) {}

InterpreterBox::InterpreterBox(const InterpreterBox& other)
    : interpreter_(std::make_unique<Game_Interpreter>(*other.interpreter_)) {}

// Assigns into the interpreter already owned instead of allocating another, so pointers and
// references to it stay valid.
InterpreterBox& InterpreterBox::operator=(const InterpreterBox& other) {
    *interpreter_ = *other.interpreter_;
    return *this;
}

// Defaulted here because unique_ptr can delete the interpreter only where its type is complete.
InterpreterBox::~InterpreterBox() = default;

InterpreterList::InterpreterList() = default;
InterpreterList::InterpreterList(const InterpreterList& other) = default;
InterpreterList::InterpreterList(InterpreterList&& other) noexcept = default;
InterpreterList& InterpreterList::operator=(const InterpreterList& other) = default;
InterpreterList& InterpreterList::operator=(InterpreterList&& other) noexcept = default;
InterpreterList::~InterpreterList() = default;

bool InterpreterList::empty() const {
    return interpreters_.empty();
}

std::size_t InterpreterList::size() const {
    return interpreters_.size();
}

// The list must not be empty; nothing here checks.
Game_Interpreter& InterpreterList::front() {
    return interpreters_.front();
}

const Game_Interpreter& InterpreterList::front() const {
    return interpreters_.front();
}

Game_Interpreter& InterpreterList::back() {
    return interpreters_.back();
}

Game_Interpreter& InterpreterList::operator[](std::size_t index) {
    return interpreters_[index];
}

const Game_Interpreter& InterpreterList::operator[](std::size_t index) const {
    return interpreters_[index];
}

Game_Interpreter& InterpreterList::emplace_back() {
    return interpreters_.emplace_back();
}

// Destroying an interpreter that still has a line input open ends that input as a cancel.
void InterpreterList::clear() {
    interpreters_.clear();
}

void SetupInterpreter(Game_Interpreter& interpreter, bool main) {
    interpreter.Setup(main);
}

void SetupParallelInterpreter(Game_Interpreter& interpreter) {
    interpreter.Setup(false);
    // Set after Setup, since Setup resets the interpreter.
    interpreter.parallelFlag = 1;
}

bool IsInterpreterRunning(const Game_Interpreter& interpreter) {
    return interpreter.IsRunning();
}

void StartInterpreter(Game_Interpreter& interpreter,
                      std::shared_ptr<const Game_CommandList> commands, std::int32_t mapEventId,
                      std::int32_t commonEventId) {
    interpreter.Start(std::move(commands), mapEventId, commonEventId);
}

void UpdateInterpreter(Game_Interpreter& interpreter) {
    interpreter.Update();
}

void DrawInterpreterStringInput(Game_Interpreter& interpreter) {
    interpreter.DrawStringInput();
}

void EndInterpreterWindowWait(Game_Interpreter& interpreter) {
    // Other waits, such as waitFrames or a route wait, stay in force.
    interpreter.waitingForWindow = 0;
}

void SetInterpreterBranch(Game_Interpreter& interpreter, std::int32_t indent, std::int32_t branch) {
    // With 50 levels, indents 0 to 49 are stored, while -1 or 50 is silently ignored. The test
    // precedes the cast, which would turn a negative indent into a huge index.
    if (indent >= 0 && indent < static_cast<std::int32_t>(interpreter.branchStates.size())) {
        interpreter.branchStates[static_cast<std::size_t>(indent)] = branch;
    }
}
