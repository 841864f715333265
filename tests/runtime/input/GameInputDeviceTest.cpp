// The input record over the library's real input module: keyboard and mouse events injected as SDL
// events through the platform layer reach the game's directions and buttons.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "Source/Library/Main/DxInput.h"
#include "Source/Library/Main/Windows/DxInputWin.h"
#include "Source/Library/Main/Windows/DxWinAPI.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "platform/Input.h"
#include "platform/Kernel32.h"
#include "platform/Modules.h"
#include "platform/User32.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"

using namespace ZiDaz;
namespace user32 = platform::user32;

namespace {

// The library's millisecond clock: it stands still unless a test moves it.
std::atomic<DWORD> gNow{0};
DWORD TestTimer() {
    return gNow.load();
}

void Pump() {
    MSG msg;
    while (user32::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        user32::TranslateMessage(&msg);
        user32::DispatchMessageW(&msg);
    }
}

void Key(SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    platform::user32test::InjectEvent(e);
    Pump();
    // The keyboard is read at most once per millisecond clock value.
    ++gNow;
}

void Click(std::uint8_t button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    platform::user32test::InjectEvent(e);
    Pump();
}

// Hands key-down and button-down messages to the input module as the library's window procedure
// does.
LRESULT TestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) NoteKeyDownMessage(wParam, lParam);
    NoteMouseDownMessage(message, wParam);
    return user32::DefWindowProcW(window, message, wParam, lParam);
}

class GameInputDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ResetHiddenModules();
        // The clock is put in before the module starts and put back at the end, with everything
        // else the test changes: the module's record keeps its switches over an end and restart.
        EnsureSystemApiTable();
        savedTimer_ = SystemApi.timeGetTime;
        gNow = 100000;
        SystemApi.timeGetTime = &TestTimer;
        savedInput_ = InputSystem;
        savedWindow_ = MainWindow;
        savedVersionCode_ = SystemReport.windowsVersionCode;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &TestProc;
        wc.lpszClassName = u"GameInputTestWindow";
        user32::RegisterClassExW(&wc);
        window_ = user32::CreateWindowExW(0, u"GameInputTestWindow", u"input", WS_OVERLAPPEDWINDOW,
                                          0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // Key messages go to the window that has the focus.
        user32::SetFocus(window_);
        Pump();
        platform::inputtest::ResetKeyboardAndMouse();
        std::memset(&InputSystem, 0, sizeof(InputSystem));
        MainWindow.active = 1;
        MainWindow.mainThreadId = platform::kernel32::GetCurrentThreadId();
        SystemReport.windowsVersionCode = WINDOWS_VERSION_10;
        EnableDirectInputDevices(1);
        ASSERT_EQ(InitInputDevices(), 0);
        ResetGameInputDevices();
        TheInput = Game_Input();
        ReplayPlaying = 0;
    }
    void TearDown() override {
        TerminateInputDevices();
        Pump();
        user32::DestroyWindow(window_);
        user32::UnregisterClassW(u"GameInputTestWindow", nullptr);
        platform::ResetHiddenModules();
        platform::inputtest::ResetKeyboardAndMouse();
        TheInput = Game_Input();
        InputSystem = savedInput_;
        MainWindow = savedWindow_;
        SystemReport.windowsVersionCode = savedVersionCode_;
        SystemApi.timeGetTime = savedTimer_;
    }
    HWND window_ = nullptr;

  private:
    DWORD (*savedTimer_)() = nullptr;
    InputSystemState savedInput_{};
    MainWindowState savedWindow_{};
    int savedVersionCode_ = 0;
};

TEST_F(GameInputDeviceTest, InjectedKeysBecomeDirectionsAndButtons) {
    Key(SDL_SCANCODE_UP, true);
    TheInput.Update();
    EXPECT_EQ(TheInput.rawKeys[dik::Up], 1);
    EXPECT_EQ(TheInput.dir8, 8);
    Key(SDL_SCANCODE_DOWN, true);
    TheInput.Update();
    EXPECT_EQ(TheInput.dir8, 2);
    Key(SDL_SCANCODE_DOWN, false);
    TheInput.Update();
    EXPECT_EQ(TheInput.dir8, 8);
    Key(SDL_SCANCODE_UP, false);
    Key(SDL_SCANCODE_Z, true);
    TheInput.Update();
    EXPECT_EQ(TheInput.dir8, 0);
    EXPECT_EQ(TheInput.gameButton[Decide], 1);
    EXPECT_EQ(TheInput.gameButtonPressed[Decide], 1);
    Key(SDL_SCANCODE_Z, false);
    // An inactive window reads no keys.
    Key(SDL_SCANCODE_X, true);
    MainWindow.active = 0;
    TheInput.Update();
    EXPECT_EQ(TheInput.gameButton[Cancel], 0);
    MainWindow.active = 1;
    TheInput.Update();
    EXPECT_EQ(TheInput.gameButton[Cancel], 1);
    Key(SDL_SCANCODE_X, false);
}

// A press moves a menu cursor once, however it falls between the frames, until it is held past
// the configured first wait: frames 60 a second on the library's clock, the keys arriving in
// between, each frame one update of the game's input as the main loop makes it.
TEST_F(GameInputDeviceTest, APressShorterThanTheFirstWaitMovesTheCursorOnce) {
    TheSystemState.keyRepeatFirstWait = 16;
    TheSystemState.keyRepeatWait = 5;
    const struct {
        int heldMs;
        int moves;
    } cases[] = {{8, 1}, {120, 1}, {250, 1}, {400, 3}};
    const DWORD start = gNow;
    const auto frameTime = [start](int frame) { return start + frame * 1000 / 60; };
    for (const auto& c : cases) {
        for (int phase = 0; phase < 17; phase += 2) {
            SCOPED_TRACE(::testing::Message() << c.heldMs << " ms from " << phase << " ms");
            TheInput = Game_Input();
            gNow = start;
            const DWORD down = frameTime(2) + phase;
            struct Arrival {
                DWORD at;
                bool down;
                bool done;
            } keys[] = {{down, true, false}, {down + c.heldMs, false, false}};
            int moves = 0;
            for (int frame = 1; frame < 60; ++frame) {
                // The keys that came since the last frame, read by the pump of the frame's wait.
                for (Arrival& k : keys) {
                    if (k.done || k.at >= frameTime(frame)) continue;
                    gNow = k.at;
                    Key(SDL_SCANCODE_DOWN, k.down);
                    k.done = true;
                }
                gNow = frameTime(frame);
                TheInput.Update();
                if (TheInput.verticalRepeat == 2) ++moves;
            }
            EXPECT_EQ(moves, c.moves);
        }
    }
}

// A click whose press and release both come between two frames (a touchpad's tap, a click sent by
// a program) is a click of the next frame, once; a click held over frames is pressed in its first.
// A click the game did not take (its mouse input off) is not taken later either.
TEST_F(GameInputDeviceTest, AClickBetweenTwoFramesCountsForTheNextFrame) {
    struct Event {
        std::uint8_t button;
        bool down;
    };
    const struct {
        const char* what;
        std::vector<Event> before;  // between frames 1 and 2
        int index;                  // left 0, right 1, middle 2
        bool mouseOn;
        std::vector<int> pressed, held;  // frames 2, 3 and 4
    } cases[] = {
        {"a left click",
         {{SDL_BUTTON_LEFT, true}, {SDL_BUTTON_LEFT, false}},
         0,
         true,
         {1, 0, 0},
         {1, 0, 0}},
        {"a right click",
         {{SDL_BUTTON_RIGHT, true}, {SDL_BUTTON_RIGHT, false}},
         1,
         true,
         {1, 0, 0},
         {1, 0, 0}},
        {"a middle click",
         {{SDL_BUTTON_MIDDLE, true}, {SDL_BUTTON_MIDDLE, false}},
         2,
         true,
         {1, 0, 0},
         {1, 0, 0}},
        {"a double click",
         {{SDL_BUTTON_LEFT, true},
          {SDL_BUTTON_LEFT, false},
          {SDL_BUTTON_LEFT, true},
          {SDL_BUTTON_LEFT, false}},
         0,
         true,
         {1, 0, 0},
         {1, 0, 0}},
        {"a press held on", {{SDL_BUTTON_LEFT, true}}, 0, true, {1, 0, 0}, {1, 1, 1}},
        {"a click while the game takes no mouse input",
         {{SDL_BUTTON_LEFT, true}, {SDL_BUTTON_LEFT, false}},
         0,
         false,
         {0, 0, 0},
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TheInput = Game_Input();
        TheInput.Update();
        for (const Event& e : c.before) Click(e.button, e.down);
        std::vector<int> pressed, held;
        for (int frame = 2; frame <= 4; ++frame) {
            // The game's mouse input is back on from the frame after the click.
            TheInput.mouseEnabled = c.mouseOn || frame > 2;
            ++gNow;
            TheInput.Update();
            pressed.push_back(TheInput.mousePressed[c.index]);
            held.push_back(TheInput.mouseButton[c.index]);
        }
        EXPECT_EQ(pressed, c.pressed);
        EXPECT_EQ(held, c.held);
        for (const Event& e : c.before) {
            if (e.down) Click(e.button, false);
        }
    }
}

}  // namespace
