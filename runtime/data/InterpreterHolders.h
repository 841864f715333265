// The event-script interpreter as the floors below it hold it. The system state owns the main
// interpreter, and the runner of a parallel common event and a map event with a parallel page own
// one each; but the interpreter runs commands that move characters and show messages and
// pictures, so it stands on a higher floor than all of them. Here it is only declared: the two
// holders keep it behind a pointer, and the calls below are all that the lower floors make on it.
// The interpreter's own floor defines the type, the holders' operations and these calls
// (runtime/script/InterpreterHolders.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/data/EventData.h"

class Game_Interpreter;

// Exactly one interpreter, held as a member would be: a fresh holder has an idle interpreter, a
// copy copies it, and an assignment assigns to the one already held, which keeps its address (the
// running interpreter and the text windows' waiters point at it).
class InterpreterBox {
  public:
    InterpreterBox();
    InterpreterBox(const InterpreterBox& other);
    InterpreterBox& operator=(const InterpreterBox& other);
    ~InterpreterBox();

    Game_Interpreter& operator*() { return *interpreter_; }
    const Game_Interpreter& operator*() const { return *interpreter_; }
    Game_Interpreter* operator->() { return interpreter_.get(); }
    const Game_Interpreter* operator->() const { return interpreter_.get(); }
    Game_Interpreter* get() { return interpreter_.get(); }
    const Game_Interpreter* get() const { return interpreter_.get(); }

  private:
    std::unique_ptr<Game_Interpreter> interpreter_;
};

// Interpreters held in a list, as a vector of them would be: copies copy every interpreter, and a
// move keeps them where they are. The owners keep at most one.
class InterpreterList {
  public:
    InterpreterList();
    InterpreterList(const InterpreterList& other);
    InterpreterList(InterpreterList&& other) noexcept;
    InterpreterList& operator=(const InterpreterList& other);
    InterpreterList& operator=(InterpreterList&& other) noexcept;
    ~InterpreterList();

    bool empty() const;
    std::size_t size() const;
    Game_Interpreter& front();
    const Game_Interpreter& front() const;
    Game_Interpreter& back();
    Game_Interpreter& operator[](std::size_t index);
    const Game_Interpreter& operator[](std::size_t index) const;
    // Adds an idle interpreter at the end and returns it.
    Game_Interpreter& emplace_back();
    void clear();

  private:
    std::vector<Game_Interpreter> interpreters_;
};

// Resets as the main interpreter (main) or another top-level one.
void SetupInterpreter(Game_Interpreter& interpreter, bool main);
// Resets as the interpreter of a parallel map event page or a parallel common event.
void SetupParallelInterpreter(Game_Interpreter& interpreter);
bool IsInterpreterRunning(const Game_Interpreter& interpreter);
// Starts running `commands` (shared, not copied) for the map event and common event (-1 none).
void StartInterpreter(Game_Interpreter& interpreter,
                      std::shared_ptr<const Game_CommandList> commands, std::int32_t mapEventId,
                      std::int32_t commonEventId);
// Runs the interpreter (and through it its children) for one frame.
void UpdateInterpreter(Game_Interpreter& interpreter);
void DrawInterpreterStringInput(Game_Interpreter& interpreter);
// The text windows' answers to an interpreter that waits for them: the window closed, and the
// branch to enter at `indent` (an indent outside the branch table sets nothing).
void EndInterpreterWindowWait(Game_Interpreter& interpreter);
void SetInterpreterBranch(Game_Interpreter& interpreter, std::int32_t indent, std::int32_t branch);
