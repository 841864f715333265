// The debug window: a small modeless dialog beside the game window that shows the tail of the
// debug text and saves all of it to "DebugLog.txt". Its calls into the system are looked up by
// name in "user32.dll" and "shell32.dll", so the same code runs against Windows and against the
// platform layer's dialog.
#pragma once

// The dialog; kept after the dialog is destroyed.
extern void* DebugWindowHandle;

// Creates and shows the dialog next to the main window and empties the debug text.
void CreateDebugWindow(void* instance);
void DestroyDebugWindow();
// Copies the last 2,000 bytes of the debug text into the dialog; always clears the dirty flag.
void RefreshDebugWindow();
// Writes the whole text to "DebugLog.txt" in the current folder and opens it.
void SaveDebugLog();
// For the close box: DestroyDebugWindow, 0.
int CloseDebugWindow();
