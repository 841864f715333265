/* The resource ids of Game.exe, read by the resource compiler and by the code that loads them
   (plain #defines, which the resource compiler understands). */
#pragma once

/* The main window's icon (SetWindowIconResource). */
#define VELK_ICON_GAME 100
/* The debug window's dialog and its controls. */
#define VELK_DIALOG_DEBUG_WINDOW 103
#define VELK_DEBUG_WINDOW_TEXT 1001
#define VELK_DEBUG_WINDOW_HINT 1003
#define VELK_DEBUG_WINDOW_SAVE_LOG 1005
