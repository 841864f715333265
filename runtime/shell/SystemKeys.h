// The keys that belong to the player program rather than to the game, looked at once per frame
// after the frame's update: window size (F4) and full screen (F11), frame skipping (F5), the
// title-bar information (F8), the mouse-cursor lock (F9), reset to the title (F12), screenshots
// (Print Screen), the return to a full-screen game after the Windows key, and in test play the
// debug window (F3), the viewers (F7, F9), the F2 text copy and the reload of edited game data
// (F11 without Shift). The game's data and "Game.ini" can switch several of them off.
#pragma once

#include <cstdint>
#include <string>

// Runs every step in its order, each on its own, in the same call. The frame loop calls it once
// per frame; the error report and the screenshot notice call it when F11 or F12 is held while
// they wait.
void HandleSystemKeys();

// The file name of a screenshot taken at the given local time.
std::string ScreenshotFileName(int year, int month, int day, int hour, int minute, int second);

// The Windows key was pressed and the graphics have not been reloaded after it yet.
extern std::int32_t WindowsKeyState;

// What the keys call outside the input record and the system object. The defaults use the game
// library and the platform layer; a null entry is a step whose module has not arrived (the debug
// window, the download worker) or an entry point the platform does not provide: it does nothing
// (a missing system Print Screen state reads as up).
struct SystemKeyServices {
    // ---- The window ----
    // The client size a maximised window gets (the screen without the task bar).
    void (*fullScreenClientSize)(std::int32_t* width, std::int32_t* height);
    double (*getWindowScale)();
    int (*setWindowScale)(double x, double y);
    int (*selectWindowStyle)(int style);
    // Sends the system command (restore or maximise) to the main window.
    void (*sendSystemCommand)(std::uintptr_t command);
    int (*getWindowTopLeft)(int* x, int* y);
    int (*setWindowClientPosition)(int x, int y);
    int (*setWindowIcon)(int resource);
    int (*changeWindowMode)(int windowed);
    int (*setDrawTarget)(int target);
    int (*setMouseCursorVisible)(int visible);
    int (*isMainWindowActive)();
    // Text in UTF-8.
    int (*setWindowCaption)(const std::string& text);
    // The system's own Print Screen state (the high bit of its asynchronous key state).
    bool (*printScreenDown)();
    // Rebuilds every graphic after the screen mode changed.
    void (*reloadGraphics)();

    // ---- Drawing (texts UTF-8; font -1 is the default font) ----
    int (*setBlendMode)(int mode, int parameter);
    void (*setDefaultFontSize)(int size);
    unsigned (*composeColor)(int red, int green, int blue);
    int (*paintRectangle)(int x1, int y1, int x2, int y2, unsigned colour, int fill);
    int (*drawText)(int x, int y, const std::string& text, unsigned colour, unsigned edgeColour,
                    std::int32_t font);
    int (*measureText)(const std::string& text, std::int32_t font);
    std::int32_t (*createFont)(int size);
    void (*deleteFont)(std::int32_t font);
    int (*flipScreen)();

    // ---- The screenshot ----
    void (*localTime)(int fields[6]);
    // Copies the draw target's rectangle (0, 0)-(width, height) into a graph of its own and saves
    // it as a PNG file (compression level 6); true when the file was written.
    bool (*saveScreenPng)(std::int32_t width, std::int32_t height, const std::string& fileName);
    // The notice's wait: 0 to go on, non-zero when the program must quit; the input update; a
    // wait of some milliseconds that keeps the window answering.
    int (*pumpMessages)();
    void (*updateInput)();
    void (*waitPumpingMessages)(int milliseconds);

    // ---- The game ----
    void (*reloadEditedGameData)();
    void (*abortDownload)();
    void (*clearGraphicCache)();
    void (*resetFontCache)();
    // Every picture and its image caches.
    void (*clearPictures)(bool emptyImageCache);
    void (*loadTextIcons)();

    // ---- Test-play tools ----
    void (*copyShownText)();
    void (*createDebugWindow)();
    void (*destroyDebugWindow)();
    void (*showPictureList)();
    void (*showVariableViewer)(bool resetScroll);
};
SystemKeyServices& GetSystemKeyServices();
void ResetSystemKeyServices();
