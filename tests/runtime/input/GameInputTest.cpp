// The per-frame input update over stepped devices: directions and their choice rules, POV,
// buttons with auto-repeat, the mouse, virtual input, enable flags, and the replay branch.
#include <gtest/gtest.h>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "tests/runtime/base/ReportCapture.h"
#include "tests/runtime/input/FakeInputDevices.h"
#include "tests/runtime/shell/ShellTestSupport.h"

namespace {

using shell_test::FakeDevices;
using shell_test::FakeDeviceScope;

// Checks the per-frame input update one frame at a time: a test sets the fake devices, calls Frame
// for one TheInput.Update, and compares the fields of TheInput. Keys, buttons and positions stay
// as set until the test changes them, while the wheel is emptied when read. TheInput, the replay
// record, the system state and the window's scale and size are globals, so SetUp gives them known
// values before each test. The device hooks belong to a member, so they are in place before SetUp
// runs and outlast TearDown.
class GameInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        savedState_ = TheSystemState;
        TheSystemState = Game_SystemState();
        TheInput = Game_Input();
        // The tests that look at recorded input put a default-built replay record in place of this
        // one.
        TheInputReplay = Game_InputReplay(Game_InputReplay::Quiet{});
        ReplayPlaying = 0;
        ReplayStopRequested = 0;
        FrameMultiplier = 1;
        // The mouse test changes the scale and the width, so both are set anew for each test.
        WindowScale = 1;
        ScreenWidth = 640;
        ScreenHeight = 480;
    }
    void TearDown() override {
        TheSystemState = savedState_;
        TheInput = Game_Input();
        ReplayPlaying = 0;
        ReplayStopRequested = 0;
        FrameMultiplier = 1;
    }
    FakeDevices& dev() { return scope_.devices(); }
    void Frame() { TheInput.Update(); }
    // The key stays down over later frames until a second call lets it go, so one call can stand
    // for a long hold.
    void Hold(int key, bool down) { dev().keys[key] = down ? 1 : 0; }

    FakeDeviceScope scope_;
    Game_SystemState savedState_;
};

// Directions are numbered as on the numeric keypad: 8 up, 2 down, 4 left, 6 right, with 7 for up
// and left together and 0 for none.
TEST_F(GameInputTest, TheLaterOfTwoOpposedDirectionsWinsUntilReleased) {
    Hold(dik::Up, true);
    Frame();
    EXPECT_EQ(TheInput.dir8, 8);
    EXPECT_EQ(TheInput.dir4, 8);
    EXPECT_EQ(TheInput.dirPressed, 8);
    Hold(dik::Down, true);
    Frame();
    EXPECT_EQ(TheInput.dir8, 2);
    EXPECT_EQ(TheInput.dir4, 2);
    EXPECT_EQ(TheInput.vertical, 2);
    EXPECT_EQ(TheInput.verticalPressed, 2);
    Hold(dik::Down, false);
    Frame();
    EXPECT_EQ(TheInput.dir8, 8);
    EXPECT_EQ(TheInput.dir4, 8);
    // Up was held all along, so falling back to it is a change of direction but not a new press:
    // dir8Changed is 8 while dirPressed is 0.
    EXPECT_EQ(TheInput.dir8Changed, 8);
    EXPECT_EQ(TheInput.dirPressed, 0);
    // Diagonals from both axes; the four-way choice stays with the first direction.
    Hold(dik::Numpad4, true);
    Frame();
    EXPECT_EQ(TheInput.dir8, 7);
    // Left joins an Up that is already held: the eight-way value becomes 7, while the four-way
    // value moves from 8 to 4 and returns to 8 once Left is let go.
    EXPECT_EQ(TheInput.dir4, 4);
    EXPECT_EQ(TheInput.horizontal, 4);
    Hold(dik::Numpad4, false);
    Frame();
    EXPECT_EQ(TheInput.dir4, 8);
}

// POV angles are hundredths of a degree, clockwise from up. A diagonal becomes the neighbouring
// cardinal that was not the last one read: after 0 (up), 4500 gives 9000 (right), and after 9000
// the same 4500 gives 0.
TEST_F(GameInputTest, PovDiagonalsTurnAwayFromTheLastCardinal) {
    dev().padPresent = true;
    const struct {
        int before, diagonal, expected;
    } cases[] = {{0, 4500, 9000},      {9000, 4500, 0},       {18000, 13500, 9000},
                 {9000, 13500, 18000}, {27000, 22500, 18000}, {18000, 22500, 27000},
                 {0, 31500, 27000},    {27000, 31500, 0}};
    for (const auto& c : cases) {
        // A fresh record forgets the last case's cardinal, so the choice below depends on c.before
        // alone.
        TheInput = Game_Input();
        dev().pad.pov[0] = c.before;
        Frame();
        EXPECT_EQ(TheInput.povDirection, c.before);
        dev().pad.pov[0] = c.diagonal;
        Frame();
        EXPECT_EQ(TheInput.povDirection, c.expected) << c.before << " then " << c.diagonal;
        // The raw value keeps the diagonal as the pad gave it, even though the direction was
        // turned to a cardinal.
        EXPECT_EQ(TheInput.povRaw, c.diagonal);
    }
    // A diagonal with no cardinal read before takes the fixed choice.
    TheInput = Game_Input();
    // 13500 lies between 9000 and 18000; with nothing to turn away from, the result is 18000.
    dev().pad.pov[0] = 13500;
    Frame();
    EXPECT_EQ(TheInput.povDirection, 18000);
    // Centred keeps the last values; an inactive window clears them.
    dev().pad.pov[0] = -1;
    Frame();
    EXPECT_EQ(TheInput.povDirection, 18000);
    // The POV is still centred here, so it is the inactive window that brings both fields to -1.
    dev().active = false;
    Frame();
    EXPECT_EQ(TheInput.povDirection, -1);
    EXPECT_EQ(TheInput.povLastCardinal, -1);
}

TEST_F(GameInputTest, APovNotCentredAtStartGivesNoDirectionsUntilCentred) {
    dev().padPresent = true;
    // The hat already points up when the game starts, as a pad that reports a false position
    // would; such a reading must not move anything.
    dev().pad.pov[0] = 0;
    TheInput.CheckPovAtStart();
    EXPECT_EQ(TheInput.povTrusted, 0);
    Frame();
    EXPECT_EQ(TheInput.up, 0);
    // One centred reading is enough to set povTrusted, and from then on the same value 0 counts as
    // up.
    dev().pad.pov[0] = -1;
    Frame();
    EXPECT_EQ(TheInput.povTrusted, 1);
    dev().pad.pov[0] = 0;
    Frame();
    EXPECT_EQ(TheInput.up, 1);
    // The POV-moves setting shuts it off.
    TheSystemState.padHatDirections = 0;
    Frame();
    EXPECT_EQ(TheInput.up, 0);
}

// The waits are divided by the frame multiplier in whole numbers: with multiplier 2, a first wait
// of 16 and a next wait of 5 become 8 and 2, so the button pulses in frames 8, 10 and 12.
// Direction pulses come one frame later than the button's. Waits of 0 give a pulse in every frame.
TEST_F(GameInputTest, AutoRepeatPulsesAfterTheFirstWaitThenEveryNextWait) {
    struct Case {
        int multiplier, firstWait, nextWait;
        std::vector<int> buttonFrames, directionFrames;
    };
    const Case cases[] = {
        {1, 16, 5, {16, 21, 26, 31}, {17, 22, 27}},
        {2, 16, 5, {8, 10, 12}, {9, 11, 13}},
        {1, 0, 0, {1, 2, 3}, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        TheInput = Game_Input();
        FrameMultiplier = c.multiplier;
        TheSystemState.keyRepeatFirstWait = c.firstWait;
        TheSystemState.keyRepeatWait = c.nextWait;
        dev() = FakeDevices{};
        // Assigning a new FakeDevices sets the POVs back to 0, which means up, so they have to be
        // centred again.
        for (std::int32_t& p : dev().pad.pov) p = -1;
        Hold(0x2C, true);  // Z, Decide
        Hold(dik::Left, true);
        std::vector<int> buttonFrames, directionFrames;
        for (int frame = 1; frame <= 32; ++frame) {
            Frame();
            if (TheInput.buttonRepeat[0]) buttonFrames.push_back(frame);
            // Frame 1 is the press itself and is left out, so the list holds just the pulses that
            // come from holding on.
            if (TheInput.dir4Repeat == 4 && frame > 1) directionFrames.push_back(frame);
        }
        // The loop can run past the expected pulses: in the first case the direction also pulses
        // in frame 32, after 17, 22 and 27. Cutting to the shorter length compares the leading
        // pulses, and a run with too few still fails because the sizes differ.
        buttonFrames.resize(std::min(buttonFrames.size(), c.buttonFrames.size()));
        directionFrames.resize(std::min(directionFrames.size(), c.directionFrames.size()));
        EXPECT_EQ(buttonFrames, c.buttonFrames) << c.multiplier;
        EXPECT_EQ(directionFrames, c.directionFrames) << c.multiplier;
    }
}

TEST_F(GameInputTest, ButtonsFromKeysPadAndConfiguration) {
    const struct {
        int key;
        int button;
    } keys[] = {{0x2C, Decide},           {dik::Enter, Decide},
                {dik::Space, Decide},     {dik::NumpadEnter, Decide},
                {0x2D, Cancel},           {dik::Escape, Cancel},
                {dik::Numpad0, Cancel},   {dik::Insert, Cancel},
                {dik::Backspace, Cancel}, {0x2E, Sub},
                {dik::LeftShift, Sub},    {dik::RightShift, Sub}};
    for (const auto& k : keys) {
        TheInput = Game_Input();
        // Hold never lets go of other keys, so the last case's key has to be cleared or two
        // buttons would be down.
        std::memset(dev().keys, 0, 256);
        Hold(k.key, true);
        Frame();
        // All four buttons are looked at, so a key that pressed a second button as well would
        // fail.
        for (int b = 0; b < 4; ++b) {
            EXPECT_EQ(TheInput.buttonHeld[b], b == k.button ? 1 : 0) << k.key << " " << b;
            EXPECT_EQ(TheInput.gameButtonPressed[b], b == k.button ? 1 : 0) << k.key;
        }
        // In the second frame of the same hold the press is over but the button is still down.
        Frame();
        EXPECT_EQ(TheInput.buttonPressed[k.button], 0);
        EXPECT_EQ(TheInput.gameButton[k.button], 1);
    }
    std::memset(dev().keys, 0, 256);
    TheInput = Game_Input();
    dev().padPresent = true;
    // Two bits in one mask press two buttons: 32 gives Cancel and 0x4000 gives Extra.
    dev().padMask = 32 | 0x4000;
    Frame();
    EXPECT_EQ(TheInput.buttonHeld[Cancel], 1);
    EXPECT_EQ(TheInput.buttonHeld[Extra], 1);
    // XInput triggers add their bits.
    dev().padMask = 0;
    dev().xinput = true;
    // The values sit on both sides of the limit: 10 adds a bit to the mask and 9 adds none, so the
    // mask is exactly 0x4000. Both trigger values are still passed on unchanged.
    dev().padX.leftTrigger = 10;
    dev().padX.rightTrigger = 9;
    Frame();
    EXPECT_EQ(TheInput.padMask, 0x4000u);
    EXPECT_EQ(TheInput.leftTrigger, 10);
    EXPECT_EQ(TheInput.rightTrigger, 9);
}

// A key or pad button the script assigns to a game button presses that button, and the button
// that gave it up takes the other's old one.
TEST_F(GameInputTest, AssignedKeysAndPadButtonsPressTheirGameButtons) {
    SetKeyConfig(146, Decide, true, nullptr);  // C to Decide; Sub takes Z
    SetKeyConfig(318, Sub, false, nullptr);    // pad bit 0x400 to Sub
    // The first two rows show the exchange: 0x2E (C) now presses Decide, and 0x2C (Z) presses Sub.
    // X was not part of it and still presses Cancel. The last row uses the pad alone, with no key
    // down.
    const struct {
        int key;
        std::uint32_t pad;
        int button;
    } cases[] = {{0x2E, 0, Decide}, {0x2C, 0, Sub}, {0x2D, 0, Cancel}, {0, 0x400, Sub}};
    for (const auto& c : cases) {
        TheInput = Game_Input();
        std::memset(dev().keys, 0, 256);
        if (c.key != 0) Hold(c.key, true);
        dev().padPresent = c.pad != 0;
        dev().padMask = c.pad;
        Frame();
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(TheInput.buttonHeld[b], b == c.button ? 1 : 0) << c.key << " " << b;
    }
}

TEST_F(GameInputTest, MouseButtonsPressedOutsideTheScreenAreNotHeld) {
    // The press lands at x 700 on a screen 640 wide. It is not held, and the position given to the
    // game stops at 640 while the raw one stays 700.
    dev().mouseX = 700;
    dev().mouseY = 100;
    dev().mouseButtons = 1;
    Frame();
    EXPECT_EQ(TheInput.mouseButton[0], 0);
    EXPECT_EQ(TheInput.mouseX, 640);
    EXPECT_EQ(TheInput.rawMouseX, 700);
    // Letting go first makes the next press a new one; a button carried in from outside would not
    // test a press on the screen.
    dev().mouseButtons = 0;
    Frame();
    dev().mouseX = 300;
    dev().mouseButtons = 1;
    Frame();
    EXPECT_EQ(TheInput.mouseButton[0], 1);
    EXPECT_EQ(TheInput.mousePressed[0], 1);
    // A press begun on the screen stays held when the pointer leaves it. The movement is taken
    // between clamped positions: 640 - 300 = 340, not 600.
    dev().mouseX = 900;
    Frame();
    EXPECT_EQ(TheInput.mouseButton[0], 1);
    EXPECT_EQ(TheInput.mousePressed[0], 0);
    EXPECT_EQ(TheInput.mouseDX, 340);
    // Scale 2 halves the clamped position.
    WindowScale = 2;
    // The width grows with the scale so that x 101 is inside the screen; 101 / 2 gives 50 in whole
    // numbers, and y -5 is clamped to 0.
    ScreenWidth = 1280;
    dev().mouseX = 101;
    dev().mouseY = -5;
    Frame();
    EXPECT_EQ(TheInput.mouseX, 50);
    EXPECT_EQ(TheInput.mouseY, 0);
}

// A new input record gives 0 for its first two frames even though the wheel turns in each, and the
// third frame is the first to pass its 3 notches on.
TEST_F(GameInputTest, WheelCountsOnlyAfterTwoActiveFrames) {
    dev().wheel = 3;
    Frame();
    EXPECT_EQ(TheInput.wheel, 0);
    dev().wheel = 3;
    Frame();
    EXPECT_EQ(TheInput.wheel, 0);
    dev().wheel = 3;
    Frame();
    EXPECT_EQ(TheInput.wheel, 3);
    // The device's notches were used up by the frame before, so the -2 comes wholly from the
    // forced value.
    TheInput.forceWheel = 1;
    TheInput.forceWheelValue = -2;
    Frame();
    EXPECT_EQ(TheInput.wheel, -2);
}

// The wheel gives the notches of its own frame: a frame that reads no wheel (the window in the
// background, the mouse shut off by the script) turns none, not the last frame's turn again, or a
// list that scrolls by the wheel would run on by itself for as long as it lasts.
TEST_F(GameInputTest, AFrameThatReadsNoWheelTurnsNone) {
    struct Case {
        const char* name;
        bool active;
        std::uint8_t mouseEnabled;
        bool forced;
    };
    for (const Case& c :
         {Case{"window in the background", false, 1, false}, Case{"mouse shut off", true, 0, false},
          Case{"a script's turn with the mouse shut off", true, 0, true}}) {
        SCOPED_TRACE(c.name);
        TheInput = Game_Input();
        // Three frames are needed because a new record gives no wheel in its first two; the third
        // leaves 2 in the field, which the next frame must not repeat.
        for (int i = 0; i < 3; ++i) {
            dev().wheel = 2;
            Frame();
        }
        ASSERT_EQ(TheInput.wheel, 2);
        if (c.forced) {
            TheInput.forceWheel = 1;
            TheInput.forceWheelValue = 2;
        }
        dev().active = c.active;
        TheInput.mouseEnabled = c.mouseEnabled;
        Frame();
        // A forced turn gets through with the mouse shut off; without one the frame gives 0.
        EXPECT_EQ(TheInput.wheel, c.forced ? 2 : 0);
        // The forced turn belongs to one update as well, so it must not come again in the frames
        // that follow.
        for (int i = 0; i < 3; ++i) {
            Frame();
            EXPECT_EQ(TheInput.wheel, 0);
        }
        // The fake devices outlive the case, so the window has to be active again before the next
        // one starts.
        dev().active = true;
    }
}

// Turns of the wheel made while the game reads none (the mouse shut off by the script, the
// window in the background) are gone when it reads again: a list that scrolls by the wheel does
// not jump by all of them at once when the script turns the mouse back on.
TEST_F(GameInputTest, WheelTurnsWhileNoneIsReadAreDropped) {
    struct Case {
        const char* name;
        bool active;
        std::uint8_t mouseEnabled;
    };
    for (const Case& c :
         {Case{"mouse shut off", true, 0}, Case{"window in the background", false, 1}}) {
        SCOPED_TRACE(c.name);
        TheInput = Game_Input();
        // These frames use up the two in which a new record ignores the wheel, so a 0 later on
        // cannot be put down to that start.
        for (int i = 0; i < 3; ++i) Frame();
        dev().active = c.active;
        TheInput.mouseEnabled = c.mouseEnabled;
        dev().wheel = 5;
        Frame();
        // Adding, not assigning, keeps whatever the last frame failed to take: 4 notches wait if
        // it took the 5, and 9 if it did not.
        dev().wheel += 4;
        Frame();
        dev().active = true;
        TheInput.mouseEnabled = 1;
        // Notches kept from the shut-off time would show up in one of these frames.
        for (int i = 0; i < 2; ++i) {
            Frame();
            EXPECT_EQ(TheInput.wheel, 0);
        }
        // The wheel works again and gives exactly the new notch, with none of the 9 turned before.
        dev().wheel = 1;
        Frame();
        EXPECT_EQ(TheInput.wheel, 1);
    }
}

// With the setting off, the pointer is hidden at y 10 on the screen and shown at y -2 above it,
// where the player needs to see it.
TEST_F(GameInputTest, HiddenCursorSettingShowsItAboveTheScreenAndHidesItOnIt) {
    TheSystemState.cursorVisible = 0;
    dev().mouseY = 10;
    Frame();
    EXPECT_EQ(dev().cursorShown, 0);
    dev().mouseY = -2;
    Frame();
    EXPECT_EQ(dev().cursorShown, 1);
    // The pointer is back on the screen, but an inactive window must not hide it, so it stays
    // shown.
    dev().mouseY = 10;
    dev().active = false;
    Frame();
    EXPECT_EQ(dev().cursorShown, 1);
}

TEST_F(GameInputTest, VirtualInputLastsOneUpdate) {
    TheInput.forceUp = 1;
    TheInput.forceButton[Cancel] = 1;
    // A forced key goes through the same key assignment as a real one: Enter presses Decide below,
    // though no forced button asks for Decide.
    TheInput.forceKeys[dik::Enter] = 1;
    // Forced mouse buttons are ordered differently from mouseButton: index 1 here is read back as
    // index 2.
    TheInput.forceMouse[1] = 1;  // middle
    TheInput.forceMouseX = 12;
    Frame();
    EXPECT_EQ(TheInput.up, 1);
    EXPECT_EQ(TheInput.buttonHeld[Cancel], 1);
    EXPECT_EQ(TheInput.buttonHeld[Decide], 1);
    EXPECT_EQ(TheInput.forcedEnterCopy, 1);
    EXPECT_EQ(TheInput.mouseButton[2], 1);
    EXPECT_EQ(TheInput.mouseX, 12);
    // The update puts -1000 back once it has used the position, the value that stands for no
    // forced position; 0 could not, being a place on the screen.
    EXPECT_EQ(TheInput.forceMouseX, -1000);
    Frame();
    EXPECT_EQ(TheInput.up, 0);
    EXPECT_EQ(TheInput.buttonHeld[Cancel], 0);
    EXPECT_EQ(TheInput.mouseButton[2], 0);
    EXPECT_EQ(TheInput.forcedEnterCopy, 0);
}

TEST_F(GameInputTest, AClearedEnableFlagShutsThatInputOffUntilChanged) {
    Hold(dik::Up, true);
    Hold(0x2C, true);
    Hold(dik::Escape, true);
    TheInput.upEnabled = 0;
    TheInput.buttonEnabled[Decide] = 0;
    TheInput.keyEnabled[dik::Escape] = 0;
    // Unlike forced input, an enable flag is not used up by an update: one clearing lasts over all
    // three frames.
    for (int i = 0; i < 3; ++i) {
        Frame();
        EXPECT_EQ(TheInput.up, 0);
        EXPECT_EQ(TheInput.buttonHeld[Decide], 0);
        EXPECT_EQ(TheInput.buttonHeld[Cancel], 0);
        // Shutting off a key stops it from pressing Cancel, while the raw table still shows it
        // held.
        EXPECT_EQ(TheInput.rawKeys[dik::Escape], 1);
    }
    // The keys were held all this time, so they count in the very next frame without being pressed
    // again. Escape is left shut off.
    TheInput.upEnabled = 1;
    TheInput.buttonEnabled[Decide] = 1;
    Frame();
    EXPECT_EQ(TheInput.up, 1);
    EXPECT_EQ(TheInput.buttonHeld[Decide], 1);
}

// The update fills two key tables: keys is emptied for an inactive window, while rawKeys still
// shows what the device reports.
TEST_F(GameInputTest, AnInactiveWindowReadsNoKeysButKeepsTheRawTable) {
    Hold(dik::Up, true);
    dev().active = false;
    Frame();
    EXPECT_EQ(TheInput.up, 0);
    EXPECT_EQ(TheInput.keys[dik::Up], 0);
    EXPECT_EQ(TheInput.rawKeys[dik::Up], 1);
}

TEST_F(GameInputTest, FunctionKeysAndModifiers) {
    Hold(dik::F2 + 6, true);  // F8
    Hold(dik::F10, true);
    Hold(dik::LeftCtrl, true);
    Frame();
    EXPECT_EQ(TheInput.functionKeyHeld[kF8], 1);
    EXPECT_EQ(TheInput.functionKeyPressed[kF8], 1);
    EXPECT_EQ(TheInput.functionKeyHeld[kF9], 0);
    EXPECT_EQ(TheInput.f10Pressed, 1);
    EXPECT_EQ(TheInput.ctrlPressed, 1);
    // F8 and Ctrl stay down while F10 is let go, so one frame shows both a release and the end of
    // a press that is still held.
    Hold(dik::F10, false);
    Frame();
    EXPECT_EQ(TheInput.f10Released, 1);
    EXPECT_EQ(TheInput.functionKeyPressed[kF8], 0);
    EXPECT_EQ(TheInput.ctrlPressed, 0);
    EXPECT_EQ(TheInput.ctrlHeld, 1);
}

// Frames with the same input are stored as one run: three of them give a count of 3 and the value
// 24, which is Right and Decide together. The run is at index 1, after a leading entry.
TEST_F(GameInputTest, NormalPlayRecordsEveryFrame) {
    TheInputReplay = Game_InputReplay();
    Hold(dik::Right, true);
    Hold(0x2C, true);
    for (int i = 0; i < 3; ++i) Frame();
    TheInputReplay.Flush();
    ASSERT_EQ(TheInputReplay.counts.size(), 2u);
    EXPECT_EQ(TheInputReplay.counts[1], 3);
    EXPECT_EQ(TheInputReplay.values[1], 8 | 16);
}

TEST_F(GameInputTest, ARecordedRunPlaysBackTheSameInputs) {
    shell_test::ReportCapture capture;
    TheInputReplay = Game_InputReplay();
    std::vector<std::array<std::uint8_t, 8>> recorded;
    // The last entry has no key, because the fourth button comes from the pad; the loop below
    // stops before it, so -1 is never used as an index.
    const int keyFor[8] = {dik::Up, dik::Down, dik::Left, dik::Right, 0x2C, 0x2D, 0x2E, -1};
    std::uint32_t bits = 12345;
    // A fixed seed gives the same input in every run of the test, so a failing frame can be found
    // again.
    for (int frame = 0; frame < 600; ++frame) {
        // The input changes every seventh frame at most, which gives 86 draws over 600 frames and
        // runs longer than one frame for the recording to join.
        if (frame % 7 == 0) bits = bits * 1103515245u + 12345u;
        // The keys use bits 8 to 14, since the lowest bits of a generator like this repeat after a
        // few steps.
        for (int k = 0; k < 7; ++k) dev().keys[keyFor[k]] = (bits >> (k + 8)) & 1;
        dev().padPresent = true;
        dev().padMask = (bits >> 20) & 1 ? 0x4000 : 0;
        Frame();
        recorded.push_back({TheInput.up, TheInput.down, TheInput.left, TheInput.right,
                            TheInput.gameButton[0], TheInput.gameButton[1], TheInput.gameButton[2],
                            TheInput.gameButton[3]});
    }
    TheInputReplay.Flush();
    // Playing from a copy assigned back also checks that copying the record loses nothing that
    // playback needs.
    Game_InputReplay copy = TheInputReplay;
    TheInputReplay = copy;
    TheInput = Game_Input();
    // With the keys and the pad mask cleared, a direction or button seen below can come from the
    // recording alone.
    std::memset(dev().keys, 0, 256);
    dev().padMask = 0;
    ReplayPlaying = 1;
    for (int frame = 0; frame < 600; ++frame) {
        Frame();
        const std::array<std::uint8_t, 8> got{TheInput.up,
                                              TheInput.down,
                                              TheInput.left,
                                              TheInput.right,
                                              TheInput.gameButton[0],
                                              TheInput.gameButton[1],
                                              TheInput.gameButton[2],
                                              TheInput.gameButton[3]};
        ASSERT_EQ(got, recorded[frame]) << "frame " << frame;
    }
    // All 600 frames are played without a report; the end is noticed by the first update that
    // finds no more data.
    EXPECT_EQ(TheInputReplay.framesPlayed, 600);
    EXPECT_TRUE(capture.reports().empty());
    // The end of the data is reported once and requests the stop; the next update does nothing.
    Frame();
    EXPECT_EQ(ReplayStopRequested, 1);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first, "リプレイデータが終了しました");
    Frame();
    EXPECT_EQ(capture.reports().size(), 1u);
}

TEST_F(GameInputTest, DuringReplayTheLiveButtonsSteerWithoutVirtualInput) {
    TheInputReplay.counts = {5};
    TheInputReplay.values = {0};
    ReplayPlaying = 1;
    // X is held live while the replay has no button down. The live key reaches buttonHeld, which
    // steers the replay, and stays out of gameButton, or it would change the recorded game. The
    // forced Decide reaches neither.
    Hold(0x2D, true);
    TheInput.forceButton[Decide] = 1;
    Frame();
    EXPECT_EQ(TheInput.buttonHeld[Cancel], 1);
    EXPECT_EQ(TheInput.buttonHeld[Decide], 0);
    EXPECT_EQ(TheInput.gameButton[Cancel], 0);
}

}  // namespace

namespace {

// A report box that waits for the player, read through the game's input record as the running
// game reads it; after kGiveUp rounds the wait is ended by the test itself (and counted as hung).
struct WaitingReports {
    // Without a limit, a box that never sees the key would keep the test running forever.
    static constexpr int kGiveUp = 100;
    static inline int rounds = 0;
    static inline bool gaveUp = false;
    // The constructor does not reset this one, so a test sets it for itself before a box can open.
    static inline int pressFromRound = 0;  // the player presses Decide (Z) from this round on

    WaitingReports() {
        rounds = 0;
        gaveUp = false;
        RuntimeErrorServices& s = GetRuntimeErrorServices();
        s = RuntimeErrorServices{};
        s.pumpMessages = [] { return 0; };
        // The wait returns at once, so the rounds follow each other without real time passing.
        s.waitPumpingMessages = [](int) {};
        s.readWaitInput = [](ReportWaitInput& input) {
            ++rounds;
            // The key is set on the fake device and then read by the game's own link, so an answer
            // has to travel the whole way from the key table through the input record.
            FakeDevices::Get().keys[0x2C] = rounds >= pressFromRound ? 1 : 0;
            GetRuntimeErrorGameLinks().readGameInput(input);
            if (rounds >= kGiveUp) {
                gaveUp = true;
                // Set after the link has read the input, so it overrides that answer and closes
                // the box even if the live keys never get through.
                input.decidePressed = true;
            }
        };
        previousState_ = TheGameSystem.gameState;
        TheGameSystem.gameState = GameState::Run;
        UiLanguage = 0;
        // The folder member is built before this body runs, so its path can be used here.
        std::filesystem::current_path(folder_.path());
        EndRepeatedReports();
    }
    ~WaitingReports() {
        ResetRuntimeErrorServices();
        TheGameSystem.gameState = previousState_;
        EndRepeatedReports();
    }
    shell_test::ScratchFolder folder_;  // the error log is written here
    GameState previousState_;
};

}  // namespace

// The replay's end is reported in a box that waits for the player; the replay is over by then, so
// the player's own Decide closes it (rather than nothing at all, which left the game hanging).
TEST_F(GameInputTest, TheReportThatAReplayEndedIsAnsweredWithTheLiveKeys) {
    WaitingReports reports;
    WaitingReports::pressFromRound = 3;
    TheInputReplay = Game_InputReplay{Game_InputReplay::Quiet{}};
    // The leading pair is not played as frames; the run of 2 with value 0 is. Two updates
    // therefore use up the data and the third finds the end.
    TheInputReplay.counts = {250, 2};
    TheInputReplay.values = {1234, 0};
    ReplayPlaying = 1;
    Frame();
    Frame();
    EXPECT_EQ(WaitingReports::rounds, 0);
    // This update does not return until the box is closed, so the rounds are counted inside it.
    Frame();  // the data runs out: the box waits
    // This tells the player's key from the test's own limit, which would also have closed the box.
    EXPECT_FALSE(WaitingReports::gaveUp);
    // The key goes down in round 3 and closes the box in that same round; rounds 1 and 2 had to
    // leave it open.
    EXPECT_EQ(WaitingReports::rounds, 3);
    EXPECT_EQ(ReplayStopRequested, 1);
    EXPECT_EQ(LastErrorText, "リプレイデータが終了しました\n\n");
}
