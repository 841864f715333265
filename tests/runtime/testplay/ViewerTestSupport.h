// A recording stand-in for the viewers' library calls, with scripted input: each wait round of a
// viewer takes the next scripted input; when the script runs out the window is closed, so that a
// viewer that waits longer than a test expects ends instead of hanging.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/testplay/ViewerServices.h"

namespace viewer_test {

struct DrawnText {
    int x, y;
    std::string text;
    unsigned colour;
    // The number of flips before it was drawn: its page.
    int page;
};

struct Shape {
    char kind;  // 'r' rectangle, 'l' line, 't' triangle
    int x1, y1, x2, y2;
    unsigned colour;
    int fill;
    int page;
};

inline unsigned Rgb(int r, int g, int b) {
    return static_cast<unsigned>(r << 16 | g << 8 | b);
}

struct Recorder {
    std::vector<DrawnText> texts;
    std::vector<Shape> shapes;
    int flips = 0;
    int captures = 0;
    int capturesDrawn = 0;
    int graphsDeleted = 0;
    int lastFontSize = -1;
    int rounds = 0;
    // Input of each wait round, applied to a cleared input record.
    std::vector<std::function<void(Game_Input&)>> script;
    bool windowClosed = false;

    static Recorder& Get() {
        static Recorder r;
        return r;
    }

    // The texts of one page (by flips before them).
    std::vector<DrawnText> Page(int page) const {
        std::vector<DrawnText> out;
        for (const DrawnText& t : texts)
            if (t.page == page) out.push_back(t);
        return out;
    }
};

inline void ClearInput(Game_Input& in) {
    in.gameButton[Decide] = in.gameButtonPressed[Decide] = 0;
    in.gameButton[Cancel] = in.gameButtonPressed[Cancel] = 0;
    for (int i = 0; i < 3; ++i) in.mouseButton[i] = in.mousePressed[i] = 0;
    in.dirPressed = in.dir4 = in.wheel = 0;
    in.ctrlPressed = in.ctrlHeld = 0;
}

// Installs the recorder as the viewers' services.
inline void InstallRecorder() {
    Recorder::Get() = Recorder{};
    ViewerServices& s = GetViewerServices();
    s = ViewerServices{};
    s.captureScreen = [](std::int32_t, std::int32_t) -> std::int32_t {
        ++Recorder::Get().captures;
        return 77;
    };
    s.drawCapture = [](std::int32_t) { ++Recorder::Get().capturesDrawn; };
    s.deleteGraph = [](std::int32_t) { ++Recorder::Get().graphsDeleted; };
    s.composeColor = Rgb;
    s.paintRectangle = [](int x1, int y1, int x2, int y2, unsigned c, int fill) {
        Recorder& r = Recorder::Get();
        r.shapes.push_back({'r', x1, y1, x2, y2, c, fill, r.flips});
        return 0;
    };
    s.paintLine = [](int x1, int y1, int x2, int y2, unsigned c) {
        Recorder& r = Recorder::Get();
        r.shapes.push_back({'l', x1, y1, x2, y2, c, 0, r.flips});
        return 0;
    };
    s.paintTriangle = [](int x1, int y1, int x2, int y2, int, int, unsigned c, int fill) {
        Recorder& r = Recorder::Get();
        r.shapes.push_back({'t', x1, y1, x2, y2, c, fill, r.flips});
        return 0;
    };
    s.drawText = [](int x, int y, const std::string& text, unsigned c) {
        Recorder& r = Recorder::Get();
        r.texts.push_back({x, y, text, c, r.flips});
        return 0;
    };
    s.setDefaultFontSize = [](int size) { Recorder::Get().lastFontSize = size; };
    s.flipScreen = [] {
        ++Recorder::Get().flips;
        return 0;
    };
    s.graphHandleCount = [] { return 42; };
    s.pumpMessages = [] {
        Recorder& r = Recorder::Get();
        if (static_cast<std::size_t>(r.rounds) >= r.script.size()) {
            r.windowClosed = true;
            return 1;
        }
        return 0;
    };
    s.updateInput = [] {
        Recorder& r = Recorder::Get();
        ClearInput(TheInput);
        r.script[static_cast<std::size_t>(r.rounds++)](TheInput);
    };
}

// Script steps.
inline std::function<void(Game_Input&)> PressDecide() {
    return [](Game_Input& in) { in.gameButton[Decide] = in.gameButtonPressed[Decide] = 1; };
}
inline std::function<void(Game_Input&)> HoldDecide() {
    return [](Game_Input& in) { in.gameButton[Decide] = 1; };
}
inline std::function<void(Game_Input&)> Nothing() {
    return [](Game_Input&) {};
}

// The screen, test play, language, input and game state as the viewers read them, put back
// afterwards: the scripted input's last round (a decide key pressed) would otherwise be what the
// next test's windows read.
class ViewerEnvironment {
  public:
    ViewerEnvironment()
        : width_(ScreenWidth),
          height_(ScreenHeight),
          scale_(WindowScale),
          tile_(TileSize),
          testPlay_(TestPlay),
          language_(UiLanguage),
          input_(TheInput),
          gameState_(TheGameSystem.gameState) {
        ScreenWidth = 640;
        ScreenHeight = 480;
        WindowScale = 1;
        TileSize = 32;
        TestPlay = true;
        UiLanguage = 0;
        TheInput = Game_Input();
        TheGameSystem.gameState = GameState::Run;
        InstallRecorder();
    }
    ~ViewerEnvironment() {
        ScreenWidth = width_;
        ScreenHeight = height_;
        WindowScale = scale_;
        TileSize = tile_;
        TestPlay = testPlay_;
        UiLanguage = language_;
        TheInput = input_;
        TheGameSystem.gameState = gameState_;
        ResetViewerServices();
    }
    ViewerEnvironment(const ViewerEnvironment&) = delete;
    ViewerEnvironment& operator=(const ViewerEnvironment&) = delete;

  private:
    std::int32_t width_, height_, scale_, tile_;
    bool testPlay_;
    std::int32_t language_;
    Game_Input input_;
    GameState gameState_;
};

}  // namespace viewer_test
