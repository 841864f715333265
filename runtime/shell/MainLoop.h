// The main loop: after the restart point, the scene runs the operation of the current game state
// until the game quits; returning to the title goes back to the restart point without ending the
// process.
#pragma once

#include "runtime/shell/StartUp.h"

class Game_Scene;

// Why the main loop ended.
enum class MainLoopEnd {
    // The game state became Quit.
    Quit,
    // The message pump reported the end (the window was closed).
    MessagePumpEnded,
    // The common events could not be read at a restart point.
    RestartFailed,
};

// Runs the restart point, then the loop; goes back to the restart point on Restart.
MainLoopEnd RunMainLoop(Game_Scene& scene, RestartPassState& pass);

// Writes the save files still pending when the loop has ended.
void FinishMainLoop();

// Ctrl+C in a terminal and SIGTERM (a logout, `kill`) end the game as closing its window does: at
// the next frame's start, through the normal shut-down, so that values waiting for a save file and
// "Game.ini" are written. The handler only notes the signal; a second one ends the program at once,
// for a game that no longer reaches a frame's start.
void InstallStopSignals();
// Whether such a signal has come.
bool StopSignalled();
