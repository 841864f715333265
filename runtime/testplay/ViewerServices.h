// What the test-play viewers (the picture detail list, the variable viewer) and the debug data
// overlay call of the game library: the screen capture they draw over, shapes, texts in the debug
// font, the flip, and the wait for the player. The defaults use the game library; tests replace
// entries to record the drawing and to press keys. A null entry does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/base/StringUtil.h"

struct ViewerServices {
    // A drawable graph of the given size holding the draw target's rectangle from (0, 0); -1
    // when it cannot be made.
    std::int32_t (*captureScreen)(std::int32_t width, std::int32_t height);
    // Draws a graph at (0, 0), not transparent.
    void (*drawCapture)(std::int32_t graph);
    void (*deleteGraph)(std::int32_t graph);
    int (*setBlendMode)(int mode, int parameter);
    int (*setBrightness)(int red, int green, int blue);
    unsigned (*composeColor)(int red, int green, int blue);
    int (*paintRectangle)(int x1, int y1, int x2, int y2, unsigned colour, int fill);
    int (*paintLine)(int x1, int y1, int x2, int y2, unsigned colour);
    int (*paintTriangle)(int x1, int y1, int x2, int y2, int x3, int y3, unsigned colour, int fill);
    // UTF-8 text in the default font.
    int (*drawText)(int x, int y, const std::string& text, unsigned colour);
    void (*setDebugFont)();
    void (*setDefaultFontSize)(int size);
    int (*flipScreen)();
    int (*graphHandleCount)();
    // The wait: 0 to go on, non-zero when the program must quit; the input update; a wait of some
    // milliseconds that keeps the window answering.
    int (*pumpMessages)();
    void (*updateInput)();
    void (*waitPumpingMessages)(int milliseconds);
};
ViewerServices& GetViewerServices();
void ResetViewerServices();

// Whether a viewer may wait for the player: not without an input update, and not with the
// default one in a run without a display (SDL's dummy or offscreen video), where nobody could
// ever press a key. A viewer that may not wait shows its first page and leaves.
bool ViewerMayWait();

// The viewers' drawing through the services: a colour (0xRRGGBB without a composer) and a text.
unsigned ViewerColour(int red, int green, int blue);
void ViewerText(int x, int y, const std::string& text, unsigned colour);

// At most `bytes` bytes of a UTF-8 text, cut back to the start of the character the limit falls
// in, so that no torn character reaches the font.
std::string LeadingBytes(const std::string& text, std::size_t bytes);
// The same limit counted in the bytes the game keeps its text in: UTF-8, or for a game of a
// legacy code page that code page, where a kana takes two bytes and a half-width one one.
std::string LeadingGameBytes(const std::string& text, std::size_t bytes);
// A shown text on one row: each line break (CR LF, LF or CR) becomes a blank, since the font
// would start a new line at it and write over the rows below.
std::string OneRowText(const std::string& text);
