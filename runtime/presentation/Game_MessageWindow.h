// The message window: takes the message text the event script leaves in the system object,
// reveals it with a Game_Text, shows the animated key-wait cursor while the text is held at a
// key wait or finished, and closes on a key press, releasing the interpreter that waits for it.
// The window has no frame of its own: it is the text and the key-wait cursor.
//
// The two text windows live as long as the program (the scene's services reach them through
// ActiveMessageWindow and ActiveChoiceWindow); every frame the choice window updates first, then
// the message window, and the message window draws before the choice window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/presentation/Game_Text.h"

// The library and runtime calls of the two text windows. The defaults use the game library, the
// uncached graphic loader and the sound manager; tests replace entries to record what is drawn.
struct TextWindowLibrary {
    int (*selectBlendMode)(int mode, int parameter);
    int (*putGraphSubRect)(int x, int y, int sourceX, int sourceY, int width, int height,
                           int graph);
    int (*putGraphStretched)(int x1, int y1, int x2, int y2, int graph);
    int (*deriveGraph)(int x, int y, int width, int height, int graph);
    void (*destroyGraph)(int graph);
    void (*getGraphSize)(int graph, int* width, int* height);
    // LoadGraphicUncached: the whole graph or -1 (a missing file is reported).
    std::int32_t (*loadGraphic)(std::int32_t divisionX, std::int32_t divisionY,
                                std::vector<std::int32_t>* cells, const std::string& name);
    void (*playSystemSound)(std::int32_t id);
};
TextWindowLibrary& GetTextWindowLibrary();
void ResetTextWindowLibrary();

// The most animation cells a cursor image is divided into: more would overflow the frame counter
// and, for the choice cursor, have the loader make millions of empty cells.
inline constexpr std::int32_t kMaxCursorDivisions = 1024;

// Blend modes the windows select.
inline constexpr int kWindowBlendNone = 0;
inline constexpr int kWindowBlendAlpha = 1;

// The input of the frame as the windows read it.
struct TextWindowInput {
    bool confirm = false;
    bool cancel = false;
    bool left = false;
    bool right = false;
    // 8 up, 2 down (with the key repeat), else 0.
    std::int32_t direction = 0;
    bool mouseOn = false;
    std::int32_t mouseX = 0, mouseY = 0;
    bool leftClick = false;
    bool rightClick = false;
};
// Read from the game's input record and the mouse setting of the system state.
TextWindowInput ReadTextWindowInput();

class Game_MessageWindow {
  public:
    Game_Text text;
    std::uint8_t open = 0;
    std::uint8_t showCursor = 0;
    std::int32_t cursorGraph = -1;
    std::int32_t placed = 0;
    std::int32_t textTop = 0;
    std::int32_t openingDelay = 0;
    // 0 <= phase < 5 * divisions: each cell shows for five frames.
    std::int32_t cursorPhase = 0;
    std::int32_t cursorDivisions = 1;
    std::int32_t cursorWidth = 0;
    std::int32_t cursorHeight = 0;
    std::uint8_t cursorLoaded = 0;

    Game_MessageWindow();
    ~Game_MessageWindow();
    Game_MessageWindow(const Game_MessageWindow&) = delete;
    Game_MessageWindow& operator=(const Game_MessageWindow&) = delete;

    // (Re)loads the key-wait cursor; after a graphics reset and at restarts.
    void LoadSkin();
    void Update();
    void Refresh();
    void PlaceText();
    void Close();
    void Draw();
};

class Game_ChoiceWindow;
// The program's two text windows, made on first use (never null afterwards).
Game_MessageWindow& ActiveMessageWindowRef();
Game_ChoiceWindow& ActiveChoiceWindowRef();
// Null until first use.
extern Game_MessageWindow* ActiveMessageWindow;
extern Game_ChoiceWindow* ActiveChoiceWindow;
