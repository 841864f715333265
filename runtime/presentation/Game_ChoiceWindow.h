// The choice window: the choices of the event script's choice command as the lines of one
// Game_Text in choice mode, inside a frame drawn from a nine-cell skin, with an animated, pulsing
// nine-cell cursor around the selected choice. Keys and the mouse move the cursor (with the
// system sounds); a decision, a cancel, a side key or a forced close hands the result to the
// waiting interpreter. While a message that goes with the choices is still being revealed the
// window waits; the message stays until this window closes.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/presentation/Game_MessageWindow.h"
#include "runtime/presentation/Game_Text.h"

// A rectangle in logical pixels.
struct ChoiceRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class Game_ChoiceWindow {
  public:
    // Results beyond the choices: the left key, the right key and a forced close.
    static constexpr std::int32_t kLeftKeyResult = 98;
    static constexpr std::int32_t kRightKeyResult = 99;
    static constexpr std::int32_t kForcedCloseResult = 100;

    Game_Text text;
    // 1: the frame fades in; 0: no frame is drawn.
    std::int32_t fadeMode = 0;
    std::uint8_t open = 0;
    // The whole graph, then its 3 x 3 cells row by row.
    std::vector<std::int32_t> skinGraphs;
    // The whole graph, then its cells: 3 across, 3 x divisions down.
    std::vector<std::int32_t> cursorGraphs;
    std::int32_t skinCellWidth = 0, cursorCellWidth = 0, skinCellHeight = 0, cursorCellHeight = 0;
    std::int32_t cursorDivisions = 1;
    std::int32_t cursorPhase = 0;
    std::int32_t cursorGraph = -1;
    std::int32_t frameAlpha = 0;
    // 0..139 in steps of 3; the cursor's alpha pulses between 185 and 255 with it.
    std::int32_t pulsePhase = 0;
    std::int32_t cursorAlpha = 0;
    // The selected choice, or the result being delivered.
    std::int32_t index = 0;
    std::int32_t shown = 0;
    std::int32_t windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
    std::int32_t openingDelay = 0;
    std::int32_t fadeOutCountdown = 0;
    std::uint8_t skinLoaded = 0;
    std::uint8_t cursorLoaded = 0;

    Game_ChoiceWindow();
    ~Game_ChoiceWindow();
    Game_ChoiceWindow(const Game_ChoiceWindow&) = delete;
    Game_ChoiceWindow& operator=(const Game_ChoiceWindow&) = delete;

    // (Re)loads the skin and the cursor; after a graphics reset and at restarts.
    void LoadSkin();
    void ReleaseGraphs();
    void Update();
    void Open();
    void Place();
    void Close();
    void Draw();

    // The cursor's rectangle around choice i (logical pixels).
    ChoiceRect CursorRect(std::int32_t i) const;
    // The frame's rectangle (logical pixels).
    ChoiceRect FrameRect() const;

  private:
    // The height of choice i's line, 0 for a choice without one.
    std::int32_t LineHeight(std::int32_t i) const;
    // Moves the index by `step` (-1 or 1) past empty choices.
    void MoveCursor(std::int32_t step);
    // The open window's input; true when the frame's update ends with it (the choices are still
    // being revealed, or a forced close).
    bool HandleInput();
};
