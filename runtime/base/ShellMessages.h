// The message box of the shell services.
#pragma once

#include <string>

// Shows a message box with an OK button and no owner (MessageBoxW; without a display its text goes
// to standard error at once). A handler installed here receives it instead (for tests).
using ShellMessageBoxHandler = void (*)(const std::u16string& text, const std::u16string& caption);
void ShowShellMessageBox(const std::u16string& text, const std::u16string& caption);
ShellMessageBoxHandler SetShellMessageBoxHandler(ShellMessageBoxHandler handler);

// Whether a window can show the player a report or a notice and someone can answer it: the
// platform's answer (false without a display, and under SDL's dummy or offscreen video). Without
// one, reports go to standard error and nothing waits for a key. An unattended run (nobody
// watches, though a window shows) answers false as well.
bool WindowCanShowReports();
void SetRunUnattended(bool unattended);
