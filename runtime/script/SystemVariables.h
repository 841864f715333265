// System variables and system strings: the game's window onto the running system. A script reads
// and writes them like any variable, through ids 9,000,000 + n (system variable n, n up to 99,999)
// and 9,900,000 + n (system string n); the variable store hands those ids to the four operations
// below, each one switch over n.
//
// Settings of the running game live in the system state the store is bound to (the live one, or
// a save snapshot's own), so a script can read a save slot's settings; entries that only make
// sense for the running program (the clock base, the clipboard, the window, the sound manager's
// volumes) always act on the live game. Unlisted numbers ignore writes and read -1 or "".
//
// What the entries do to the world outside the game's records (window, mouse, clock, clipboard,
// message box, graphics reload, download) goes through SystemVariableServices, whose defaults
// call the game library and the platform; tests replace entries.
#pragma once

#include <cstdint>
#include <string>

class Game_Variables;

struct SystemVariableServices {
    // Seconds since the epoch (the C library's clock).
    std::int64_t (*currentTime)();
    // 1 while the library draws through a graphics device.
    std::int32_t (*isHardwareDrawing)();
    // 1 while the main window is the active window.
    std::int32_t (*isMainWindowActive)();

    // ---- Window ----
    // The window's X scale factor.
    double (*windowScaleFactor)();
    // Stores the scale factors (y of 0 or less: the same as x) and resizes the window.
    void (*setWindowScaleFactors)(double x, double y);
    void (*selectWindowStyle)(std::int32_t style);
    // 1 window, 0 full screen.
    void (*changeWindowMode)(std::int32_t windowed);
    // -2 the back screen.
    void (*setDrawTarget)(std::int32_t target);
    // Restore (false) or maximise (true) system command to the main window.
    void (*restoreOrMaximiseWindow)(bool maximise);
    bool (*isWindowMaximised)();
    // The client area a full-screen window would have (Windows' full-screen client size).
    void (*fullScreenClientSize)(std::int32_t* width, std::int32_t* height);
    // The main window's rectangle's top-left corner in screen coordinates, and a move of it.
    void (*windowTopLeft)(std::int32_t* x, std::int32_t* y);
    void (*moveWindow)(std::int32_t x, std::int32_t y);
    // Every graphic made again after a change of screen mode; the start-up fills it in with the
    // shell's graphics reload. Null: nothing is reloaded.
    void (*reloadGraphics)();

    // ---- Mouse ----
    void (*setMouseClientPosition)(std::int32_t x, std::int32_t y);
    void (*setMouseCursorVisible)(std::int32_t visible);

    // ---- Clipboard and the player's consent ----
    bool (*copyToClipboard)(const std::string& utf8);
    std::string (*readClipboard)();
    // A Yes/No message box over the main window; true for Yes.
    bool (*askYesNo)(const char16_t* title, const char16_t* text);

    // ---- Fonts ----
    void (*resetFontCache)();
    bool (*setFontSlot)(std::int32_t slot, const std::string& face);

    // ---- Download ----
    // Stops a running download. Null: nothing to stop.
    void (*abortDownload)();
    // System variables 43 to 48: received bytes, expected size (-1 unknown), speed, seconds
    // connected, seconds left, state (-1 failed or idle, 0 running, 1 done).
    std::int32_t (*downloadFigure)(std::int32_t n);

    // ---- Message and choice windows ----
    // 1 while a message is shown.
    std::int32_t (*messageShown)();
    // The choice cursor position, -1 while no choice is shown.
    std::int32_t (*choiceCursor)();
};

SystemVariableServices& GetSystemVariableServices();
// Puts back the defaults.
void ResetSystemVariableServices();

std::int32_t GetSystemVariable(Game_Variables& store, std::int32_t n);
void SetSystemVariable(Game_Variables& store, std::int32_t n, std::int32_t value);
std::string GetSystemString(Game_Variables& store, std::int32_t n);
void SetSystemString(Game_Variables& store, std::int32_t n, const std::string& text);

// Plugs the four operations into the variable store.
void InstallSystemVariables();

// Values that belong to the running program and outlive a return to the title.
struct SystemVariableRunState {
    // System variable 120: why the game last restarted (0 none, 1 the reset key, 2 the reset
    // command).
    std::int32_t resetHistory = 0;
    // System string 51, a free text of the game's own.
    std::string freeText;
    // System string 57 as the game last wrote it.
    std::string clipboardText;
    // The player was asked once whether the game may read the clipboard, and said No.
    bool clipboardAsked = false;
    bool clipboardDenied = false;
};
extern SystemVariableRunState SystemVariableRun;

// A chip image name as a script gives it: the internal backslash code becomes "/", and doubled
// slashes collapse.
std::string NormaliseChipImageName(std::string name);

// Texts system strings give in place of the real text.
inline constexpr char kFontSlotNotSetText[] = "<<NotFound>>";
inline constexpr char kClipboardUnchangedText[] = "<<StartClipBoard>>";
inline constexpr char kClipboardDeniedText[] = "<<AccessDenied>>";
