/*
 * Builds one input record per frame from pad, keys and mouse: what is held, what was just pressed,
 * which direction leads and when a held one repeats. Update works in a fixed order: it reads the
 * devices, applies enable flags and virtual input, takes directions and buttons from them or from
 * the replay, and finds presses by comparing with `previous` before overwriting it. The devices
 * are reached through a table of function pointers that callers can replace. A player's wait
 * during replay play reads live devices into the same record, which is saved first and put back
 * when the wait ends.
 */
#include "runtime/input/Game_Input.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Source/Library/Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_InputReplay.h"

// The game's own record. Update compares `this` with its address, so that another Game_Input
// object never counts as being in a player's wait.
Game_Input TheInput;

namespace {

// How many PlayersOwnWait objects are alive. Waits may nest, so this is a count and not a flag.
int PlayersWaits = 0;
// The input record as the game's last frame left it, kept by the first update inside a player's
// wait during replay play.
std::unique_ptr<Game_Input> GameFrameInput;

}  // namespace

PlayersOwnWait::PlayersOwnWait() {
    ++PlayersWaits;
}

// Only the end of the outermost wait restores the record: with two nested waits the count goes 2
// to 1 and returns, then 1 to 0 and copies. Nothing is copied when no update ran during the wait,
// as there is no saved record then.
PlayersOwnWait::~PlayersOwnWait() {
    if (--PlayersWaits > 0 || !GameFrameInput) return;
    TheInput = *GameFrameInput;
    GameFrameInput.reset();
}

namespace {

// A report that waits for the player reads the game's own input record, so that replayed and
// configured keys close it exactly as they would answer a message.
void ReadInputForReport(ReportWaitInput& input) {
    if (ReplayPlaying && ReplayStopRequested) {
        // The replay is over and its updates read nothing until the frame loop leaves it, which
        // it does once this report is answered: the player answers with the live devices.
        ReplayPlaying = 0;
        // With ReplayPlaying at 0, Update passes its early return for a stopped replay and takes
        // the branch that reads live buttons. The flag must be 1 again afterwards, because the
        // frame loop has still to leave the replay.
        TheInput.Update();
        ReplayPlaying = 1;
    } else {
        TheInput.Update();
    }
    input.f11Held = TheInput.functionKeyHeld[kF11] != 0;
    input.f12Held = TheInput.functionKeyHeld[kF12] != 0;
    // The game buttons are read here and not `buttonHeld`: during a replay they carry the recorded
    // presses, while `buttonHeld` follows the live devices.
    input.decidePressed = TheInput.gameButtonPressed[Decide] != 0;
    input.decideHeld = TheInput.gameButton[Decide] != 0;
    input.leftMousePressed = TheInput.mousePressed[0] != 0;
    input.leftMouseHeld = TheInput.mouseButton[0] != 0;
}

// The comma expression stores the hook while the program's globals are initialised. The bool is
// always true and exists to give that assignment a place to run.
[[maybe_unused]] const bool kReportInputLinked =
    (GetRuntimeErrorGameLinks().readGameInput = &ReadInputForReport, true);

}  // namespace

namespace {

GameInputDevices LibraryDevices() {
    // Value-initialised, so an entry not filled in below is null, which the readers test for
    // before they call it.
    GameInputDevices d{};
    d.isMainWindowActive = &ZiDaz::IsMainWindowActive;
    d.getJoypadButtonMask = &ZiDaz::GetJoypadButtonMask;
    d.copyJoypadDInput = &ZiDaz::CopyJoypadDInputRecord;
    d.copyJoypadXInput = &ZiDaz::CopyJoypadXInputRecord;
    d.copyAllKeyStates = &ZiDaz::CopyAllKeyStates;
    d.getMouseButtonState = &ZiDaz::GetMouseButtonState;
    d.getMouseClientPosition = &ZiDaz::GetMouseClientPosition;
    d.getMouseWheelNotches = &ZiDaz::GetMouseWheelNotches;
    d.setMouseCursorVisible = &ZiDaz::SetMouseCursorVisible;
    d.getMouseCursorVisibleSetting = &ZiDaz::GetMouseCursorVisibleSetting;
    d.pumpMessages = &ZiDaz::PumpMessages;
    return d;
}

GameInputDevices gDevices = LibraryDevices();

// Without a pad, or when the read fails, the result is a neutral record. The hats must be set to
// -1 after the clearing, since angle 0 means up.
void ReadPad(ZiDaz::JoypadDInputState& out) {
    if (gDevices.copyJoypadDInput == nullptr || gDevices.copyJoypadDInput(1, &out) != 0) {
        std::memset(&out, 0, sizeof out);
        for (std::int32_t& p : out.pov) p = -1;
    }
}

// Returns false with a zeroed record when no XInput pad answers, so the caller can tell a missing
// trigger from one at rest.
bool ReadPadX(ZiDaz::JoypadXInputState& out) {
    if (gDevices.copyJoypadXInput != nullptr && gDevices.copyJoypadXInput(1, &out) == 0) {
        return true;
    }
    std::memset(&out, 0, sizeof out);
    return false;
}

// The auto-repeat pulse of a counter that counts held frames from 1.
bool Fires(std::int32_t c, std::int32_t delay, std::int32_t interval) {
    // With a delay of 20 and an interval of 5 this is true at 20, 25, 30 and so on. The interval
    // must not be 0, and a delay of at least 1 keeps a released button (count 0) from firing;
    // Update clamps both.
    return c == delay || (c > delay && (c - delay) % interval == 0);
}

// The cardinal angle of a POV diagonal that is not the last cardinal read.
std::int32_t DiagonalToCardinal(std::int32_t p, std::int32_t lastCardinal) {
    const std::int32_t a = p - 4500;  // the pair is a and a + 9000 (36000 = 0)
    const std::int32_t b = (p + 4500) % 36000;
    // The direction added last wins. For 4500 the pair is 0 and 9000: a hat that was at 0 now
    // gives 9000, and one that was at 9000 gives 0. For 31500 the pair is 27000 and 0.
    if (lastCardinal == a) return b;
    if (lastCardinal == b) return a;
    // Neither neighbour was read last, so the vertical one is taken: up for 4500 and 31500 (the
    // default case), down for 13500 and 22500.
    switch (p) {
        case 4500:
            return 0;
        case 13500:
            return 18000;
        case 22500:
            return 18000;
        default:
            return 0;
    }
}

}  // namespace

// Hands out the table itself, so a caller may replace single entries. They stay in force until
// ResetGameInputDevices.
GameInputDevices& GetGameInputDevices() {
    return gDevices;
}

void ResetGameInputDevices() {
    gDevices = LibraryDevices();
}

Game_Input::Game_Input() {
    // Clears the whole object as bytes, which is valid only while its members are plain data: a
    // string or vector member would be destroyed by it. The defaults that are not 0 have to
    // follow.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    std::memset(keyEnabled, 1, sizeof keyEnabled);
    std::memset(buttonEnabled, 1, sizeof buttonEnabled);
    upEnabled = downEnabled = leftEnabled = rightEnabled = 1;
    std::memset(playerButtonEnabled, 1, sizeof playerButtonEnabled);
    playerUpEnabled = playerDownEnabled = playerLeftEnabled = playerRightEnabled = 1;
    mouseEnabled = 1;
    padEnabled = 1;
    povTrusted = 1;
    // -1 is a centred hat; the 0 left by the clearing would mean up.
    povRaw = povLastCardinal = povDirection = -1;
    ClearVirtualInput();
}

// Update calls this at its end, so a forced value lasts for one completed update. -1000 marks a
// coordinate as not forced, which leaves 0 free as a real position.
void Game_Input::ClearVirtualInput() {
    std::memset(forceButton, 0, sizeof forceButton);
    forceUp = forceDown = forceLeft = forceRight = 0;
    std::memset(forceKeys, 0, sizeof forceKeys);
    std::memset(forceMouse, 0, sizeof forceMouse);
    forceWheel = 0;
    forceMouseX = forceMouseY = -1000;
    forceWheelValue = -1000;
    virtualInputGiven = 0;
}

void Game_Input::KeepHeldKeys(const Game_Input& other) {
    // The directions and game buttons start afresh: a key-input replay plays them back from the
    // recording's start, where the held ones were pressed, whatever the devices hold then.
    const Previous replayed = previous;
    // Everything is taken over first and the replayed parts are put back after it, so a member
    // added to Previous is carried over by default. A Ctrl key held across the change then stays
    // held and gives no new press.
    previous = other.previous;
    std::memcpy(previous.gameButton, replayed.gameButton, sizeof previous.gameButton);
    previous.up = replayed.up;
    previous.down = replayed.down;
    previous.left = replayed.left;
    previous.right = replayed.right;
    previous.dir8 = replayed.dir8;
    previous.dirHoldFrames = replayed.dirHoldFrames;
    // The next update takes these as the keys down before it.
    std::memcpy(keys, other.keys, sizeof keys);
    std::memcpy(mouseHeld, other.mouseHeld, sizeof mouseHeld);
}

// Update zeroes `shiftHeld` each time and sets it again only when it reads live input. During a
// replay the answer therefore comes from `keys`, which is filled in both cases.
bool Game_Input::PlayerHoldsShift() const {
    if (shiftHeld != 0) return true;
    return ReplayPlaying != 0 && (keys[dik::LeftShift] != 0 || keys[dik::RightShift] != 0);
}

// A hat that already reports a direction at the start is not trusted, so it cannot steer the game
// by itself. Update trusts it again at the first centred reading.
void Game_Input::CheckPovAtStart() {
    povTrusted = 1;
    if (gDevices.pumpMessages) gDevices.pumpMessages();
    ZiDaz::JoypadDInputState s;
    ReadPad(s);
    if (s.pov[0] != -1) povTrusted = 0;
}

void Game_Input::Update() {
    // A player's wait during replay play reads the devices and leaves the replay alone.
    const bool playersWait = PlayersWaits > 0 && ReplayPlaying && this == &TheInput;
    // Taken before this update changes any member, and once per wait: later updates find the copy
    // present and leave it alone.
    if (playersWait && !GameFrameInput) GameFrameInput = std::make_unique<Game_Input>(*this);
    const bool replaying = ReplayPlaying && !playersWait;
    // 1.
    if (replaying && ReplayStopRequested) return;
    const Game_SystemState& state = TheSystemState;
    // 2.
    up = down = left = right = 0;
    // Cleared here because the replay branch does not set them; they would otherwise keep their
    // last live values throughout the replay.
    ctrlHeld = shiftHeld = 0;
    escapeHeld = 0;
    const bool active = gDevices.isMainWindowActive && gDevices.isMainWindowActive() != 0;
    const bool padOn = active && padEnabled;

    // 3. Pad.
    padMask = 0;
    bool xinputPad = false;
    if (padOn) {
        padMask = gDevices.getJoypadButtonMask
                      ? static_cast<std::uint32_t>(gDevices.getJoypadButtonMask(1))
                      : 0;
        ReadPad(padState);
        xinputPad = ReadPadX(padXState);
        if (xinputPad) {
            // The triggers become ordinary mask bits, so the button settings can name them like
            // other pad buttons. A reading of 10 counts as pressed, 9 does not. Bit 0x4000 also
            // drives the Extra button below.
            if (padXState.leftTrigger >= 10) padMask |= 0x4000;
            if (padXState.rightTrigger >= 10) padMask |= 0x8000;
        }
        ReadPad(padState);
        // ReadPad also reports -1 when no pad answers, so a missing pad restores the trust too.
        if (padState.pov[0] == -1) povTrusted = 1;
    } else {
        std::memset(&padState, 0, sizeof padState);
        padState.pov[0] = -1;
    }

    // 4. Keys.
    std::memcpy(prevKeys, keys, sizeof keys);
    std::memset(keys, 0, sizeof keys);
    std::memset(rawKeys, 0, sizeof rawKeys);
    if (gDevices.copyAllKeyStates) gDevices.copyAllKeyStates(rawKeys);
    // In the background `keys` stays all zero, so held keys count as released, while `rawKeys`
    // still shows the real state for the Windows keys.
    if (active) std::memcpy(keys, rawKeys, sizeof keys);

    // 5. Sticks.
    if (padOn) {
        ZiDaz::JoypadDInputState s;
        ReadPad(s);
        stickX = s.x;
        stickY = s.y;
        stickZ = s.z;
        stickRX = s.rx;
        stickRY = s.ry;
        leftTrigger = xinputPad ? padXState.leftTrigger : -1;
        rightTrigger = xinputPad ? padXState.rightTrigger : -1;
    } else {
        stickX = stickY = stickZ = stickRX = stickRY = 0;
        leftTrigger = rightTrigger = -1;
    }

    // 6. POV.
    if (padOn) {
        const std::int32_t p = padState.pov[0];
        povRaw = p;
        // Cardinal angles are kept as the reference for the next diagonal: 0 followed by 4500
        // gives 9000. A centred hat changes neither value here; `povRaw` is what shows it.
        if (p >= 0 && p % 9000 == 0) {
            povLastCardinal = povDirection = p;
        } else if (p >= 0 && p % 9000 == 4500) {
            povDirection = DiagonalToCardinal(p, povLastCardinal);
        }
    } else {
        padState.pov[0] = -1;
        povRaw = povLastCardinal = povDirection = -1;
    }

    // 7. Enable flags and virtual keys.
    for (int i = 0; i < 256; ++i) keys[i] = ((keys[i] && keyEnabled[i]) || forceKeys[i]) ? 1 : 0;
    // Kept apart because ClearVirtualInput wipes `forceKeys` at the end of this update.
    forcedEnterCopy = forceKeys[dik::Enter];

    const auto key = [this](int code) { return keys[code] != 0; };
    // Configured codes are stored 100 above the key index, so 128 means key 28. Codes below 100 or
    // above 355 match no key instead of reading outside the array.
    const auto configuredKey = [this](std::int32_t code) {
        const std::int32_t k = code - 100;
        return k >= 0 && k < 256 && keys[k] != 0;
    };
    const std::uint32_t b0 = static_cast<std::uint32_t>(state.padBits[0]);
    const std::uint32_t b1 = static_cast<std::uint32_t>(state.padBits[1]);
    const std::uint32_t b2 = static_cast<std::uint32_t>(state.padBits[2]);

    // The mouse buttons are read every frame, also while the game takes no mouse input, so that
    // a click pressed and released meanwhile counts for the frame it came in and no later one.
    const int mouseButtonsRead = gDevices.getMouseButtonState ? gDevices.getMouseButtonState() : 0;

    if (!replaying) {
        // 9. Directions.
        const bool stickOn = state.padStickDirections != 0;
        const bool povOn = state.padHatDirections != 0;
        // The cast turns a centred -1 into 4294967295, which fails every range test below. The
        // ranges share their end points, so 4500 sets both up and right.
        const std::uint32_t p = static_cast<std::uint32_t>(padState.pov[0]);
        const bool pov = povTrusted && povOn;
        up = forceUp ||
             (active && upEnabled &&
              ((stickOn && stickY <= -50) || key(dik::Up) || key(dik::Numpad8))) ||
             (pov && (p <= 4500 || (p >= 31500 && p <= 36000)));
        down = forceDown ||
               (active && downEnabled &&
                ((stickOn && stickY >= 50) || key(dik::Down) || key(dik::Numpad2))) ||
               (pov && p >= 13500 && p <= 22500);
        left = forceLeft ||
               (active && leftEnabled &&
                ((stickOn && stickX <= -50) || key(dik::Left) || key(dik::Numpad4))) ||
               (pov && p >= 22500 && p <= 31500);
        right = forceRight ||
                (active && rightEnabled &&
                 ((stickOn && stickX >= 50) || key(dik::Right) || key(dik::Numpad6))) ||
                (pov && p >= 4500 && p <= 13500);

        // 10. Mouse.
        std::memset(mouseButton, 0, sizeof mouseButton);
        std::memset(mousePressed, 0, sizeof mousePressed);
        int x = mouseX;
        int y = mouseY;
        bool readX = false;
        bool readY = false;
        const bool mouseOn = active && mouseEnabled;
        // When the position is neither read nor forced, x and y keep last frame's values and the
        // flags keep them from being clamped and scaled a second time.
        if (mouseOn && gDevices.getMouseClientPosition) {
            gDevices.getMouseClientPosition(&x, &y);
            readX = readY = true;
        }
        if (forceMouseX != -1000) {
            x = forceMouseX;
            readX = true;
        }
        if (forceMouseY != -1000) {
            y = forceMouseY;
            readY = true;
        }
        const int w = ScreenWidth;
        const int h = ScreenHeight;
        const bool inside = x >= 0 && x <= w && y >= 0 && y <= h;
        const int buttons = mouseOn ? mouseButtonsRead : 0;
        // Bits 1, 2, 4 are left, right, middle; the virtual flags are left, middle, right.
        const int bits[3] = {1, 2, 4};
        const std::uint8_t forced[3] = {forceMouse[0], forceMouse[2], forceMouse[1]};
        for (int i = 0; i < 3; ++i) {
            const bool down = (buttons & bits[i]) != 0;
            // `mouseHeld` is still last frame's state here. A press has to begin inside the
            // window, but a drag that leaves it stays held: at x = -5 a held button goes on, while
            // a new press is ignored.
            const bool held = forced[i] || (mouseOn && down && (inside || mouseHeld[i]));
            mouseButton[i] = held ? 1 : 0;
            mousePressed[i] = (held && !mouseHeld[i]) ? 1 : 0;
        }
        std::memcpy(mouseHeld, mouseButton, sizeof mouseHeld);
        if (forceWheel) {
            wheel = forceWheelValue;
        } else if (mouseOn) {
            // The turns are fetched even if the result is then dropped, which empties the count of
            // those made in the background.
            const int notches =
                gDevices.getMouseWheelNotches ? gDevices.getMouseWheelNotches(true) : 0;
            wheel = (previous.activeLast && previous.activeBeforeLast) ? notches : 0;
        } else {
            // A frame that reads no wheel turned none: the last turn kept would scroll on by
            // itself while the window is in the background or the mouse is shut off.
            wheel = 0;
        }
        // Turns made while the script has the mouse shut off are dropped as they come: kept in
        // the library's count, they would all arrive in the first frame that reads the wheel
        // again, and a list would jump by them when the script turns the mouse back on. (Turns
        // made in the background are dropped by the two active frames the wheel waits for.)
        if (active && !mouseEnabled && gDevices.getMouseWheelNotches) {
            gDevices.getMouseWheelNotches(true);
        }
        rawMouseX = x;
        rawMouseY = y;
        // While the game hides its cursor, it reappears in the background and above the client
        // area. At y = -1 nothing changes, so the cursor does not flicker on the border.
        if (state.cursorVisible == 0 && gDevices.setMouseCursorVisible) {
            const int shown =
                gDevices.getMouseCursorVisibleSetting ? gDevices.getMouseCursorVisibleSetting() : 1;
            if (!active) {
                gDevices.setMouseCursorVisible(1);
            } else if (y < -1 && shown == 0) {
                gDevices.setMouseCursorVisible(1);
            } else if (y >= 0 && shown != 0) {
                gDevices.setMouseCursorVisible(0);
            }
        }
        const int scale = WindowScale;
        if (readX) {
            // Clamped before the division, while the limits are still in the same units: with a
            // width of 640 and scale 2, 700 becomes 640 and then 320. The inner max keeps the
            // upper limit from falling below the lower one, which std::clamp does not allow.
            x = std::clamp(x, 0, std::max(w, 0));
            if (scale >= 2) x /= scale;
            mouseX = x;
        }
        if (readY) {
            y = std::clamp(y, 0, std::max(h, 0));
            if (scale >= 2) y /= scale;
            mouseY = y;
        }
        mouseDX = mouseX - prevMouseX;
        mouseDY = mouseY - prevMouseY;
        prevMouseX = mouseX;
        prevMouseY = mouseY;

        // 11. Modifier keys.
        const bool ctrl = active && (key(dik::LeftCtrl) || key(dik::RightCtrl));
        const bool shift = active && (key(dik::LeftShift) || key(dik::RightShift));
        const bool print =
            active && (key(dik::PrintScreen) || key(dik::ScrollLock) || key(dik::Pause));
        ctrlHeld = ctrl;
        shiftHeld = shift;
        printKeyHeld = print;
        ctrlPressed = ctrl && !previous.ctrl;
        shiftPressed = shift && !previous.shift;
        printKeyPressed = print && !previous.printKey;
        previous.ctrl = ctrl;
        previous.shift = shift;
        previous.printKey = print;
        altHeld = active && (key(dik::LeftAlt) || key(dik::RightAlt));
        // `active` is not tested: in the background only a forced Enter can be left in `keys`, and
        // that one counts.
        enterHeld = key(dik::Enter);
        enterPressed = enterHeld && !previous.enter;
        previous.enter = enterHeld;
        // Read from `rawKeys`, so neither the background nor the enable flags hide the Windows
        // keys.
        windowsKeyHeld = rawKeys[dik::LeftWindows] || rawKeys[dik::RightWindows];
        windowsKeyPressed = windowsKeyHeld && !previous.windowsKey;
        previous.windowsKey = windowsKeyHeld;

        // 12. Buttons.
        buttonHeld[Decide] =
            forceButton[0] ||
            (buttonEnabled[0] && ((padMask & b0) || configuredKey(state.keyCodes[0]) ||
                                  key(dik::Enter) || key(dik::Space) || key(dik::NumpadEnter)));
        buttonHeld[Cancel] =
            forceButton[1] ||
            (buttonEnabled[1] &&
             ((padMask & b1) || configuredKey(state.keyCodes[1]) || key(dik::Numpad0) ||
              key(dik::Insert) || key(dik::Escape) || key(dik::Backspace)));
        buttonHeld[Sub] =
            forceButton[2] ||
            (buttonEnabled[2] && ((padMask & b2) || key(dik::LeftShift) || key(dik::RightShift) ||
                                  configuredKey(state.keyCodes[2])));
        buttonHeld[Extra] = active && (padMask & 0x4000);
        for (int i = 0; i < 4; ++i) {
            buttonPressed[i] = buttonHeld[i] && !previous.buttonHeld[i];
        }
        escapeHeld = key(dik::Escape);
        escapePressed = escapeHeld && !previous.escapeHeld;

        // 13.
        std::memcpy(previous.buttonHeld, buttonHeld, sizeof buttonHeld);
        previous.escapeHeld = escapeHeld;
        std::memcpy(gameButton, buttonHeld, sizeof gameButton);
        // Shifted after the wheel has used both values, and in this order; the other way round
        // both would hold the current frame.
        previous.activeBeforeLast = previous.activeLast;
        previous.activeLast = active;

        // 14 (a player's wait during replay play records nothing into the replay).
        if (!playersWait)
            TheInputReplay.RecordFrame(up, down, left, right, gameButton[0], gameButton[1],
                                       gameButton[2], gameButton[3]);
    } else {
        // 15. Live buttons steer the replay; virtual input and enable flags take no part.
        std::memset(buttonHeld, 0, sizeof buttonHeld);
        std::memset(buttonPressed, 0, sizeof buttonPressed);
        buttonHeld[Decide] = (padMask & b0) || configuredKey(state.keyCodes[0]) ||
                             key(dik::Enter) || key(dik::Space);
        buttonHeld[Cancel] = (padMask & b1) || configuredKey(state.keyCodes[1]) ||
                             key(dik::Numpad0) || key(dik::Insert) || key(dik::Kanji) ||
                             key(dik::Escape) || key(dik::Backspace);
        buttonHeld[Sub] = (padMask & b2) || key(dik::LeftShift) || key(dik::RightShift) ||
                          configuredKey(state.keyCodes[2]);
        for (int i = 0; i < 4; ++i) {
            buttonPressed[i] = buttonHeld[i] && !previous.buttonHeld[i];
        }
        // 16.
        std::uint8_t played[8];
        // Eight values in the order RecordFrame is given them: up, down, left, right, then the
        // four game buttons.
        TheInputReplay.PlayFrame(played);
        up = played[0];
        down = played[1];
        left = played[2];
        right = played[3];
        for (int i = 0; i < 4; ++i) gameButton[i] = played[4 + i];
    }

    // 17.
    for (int i = 0; i < 4; ++i) {
        gameButtonPressed[i] = gameButton[i] && !previous.gameButton[i];
    }
    // Must follow the press test above, or no press would ever be seen.
    std::memcpy(previous.gameButton, gameButton, sizeof gameButton);
    for (int j = 0; j < 2; ++j) {
        buttonHoldFrames[j] = gameButton[j] ? buttonHoldFrames[j] + 1 : 0;
    }

    // 18.
    upPressed = up && !previous.up;
    downPressed = down && !previous.down;
    leftPressed = left && !previous.left;
    rightPressed = right && !previous.right;

    // 19. Per-axis choice.
    if (upPressed) {
        // The newest press leads its axis, and its release hands back to the opposite if that is
        // still held. Up held, down pressed: down leads; down released: up leads again.
        upActive = 1;
        downActive = 0;
    } else if (!up) {
        upActive = 0;
        if (down) downActive = 1;
    }
    // Runs after the block for up, so down wins when both are pressed in the same frame; right
    // wins over left likewise.
    if (downPressed) {
        upActive = 0;
        downActive = 1;
    } else if (!down) {
        downActive = 0;
        if (up) upActive = 1;
    }
    if (leftPressed) {
        leftActive = 1;
        rightActive = 0;
    } else if (!left) {
        leftActive = 0;
        if (right) rightActive = 1;
    }
    if (rightPressed) {
        leftActive = 0;
        rightActive = 1;
    } else if (!right) {
        rightActive = 0;
        if (left) leftActive = 1;
    }

    // 20. dir8 and its hold counter.
    if (upActive) {
        // Directions are numbered as on a numeric keypad: 8 up, 2 down, 4 left, 6 right, the
        // corners between them, 0 for none.
        dir8 = leftActive ? 7 : rightActive ? 9 : 8;
    } else if (downActive) {
        dir8 = leftActive ? 1 : rightActive ? 3 : 2;
    } else {
        dir8 = leftActive ? 4 : rightActive ? 6 : 0;
    }
    // Any change restarts the count, also from 8 to 9. The first frame of a direction counts 0 and
    // the second 1, so a delay of 20 first repeats in its 21st frame.
    if (dir8 == 0 || dir8 != previous.dir8) {
        previous.dirHoldFrames = 0;
    } else {
        ++previous.dirHoldFrames;
    }

    // 21. Four-way choice.
    const auto noneSet = [this] { return !dir4Up && !dir4Down && !dir4Left && !dir4Right; };
    const auto only = [this](std::uint8_t* flag) {
        dir4Up = dir4Down = dir4Left = dir4Right = 0;
        *flag = 1;
    };
    const auto handOver = [&](bool a, std::uint8_t* fa, bool b, std::uint8_t* fb, bool c,
                              std::uint8_t* fc) {
        // Acts only when the release left no direction leading; the first of the three still held
        // takes over, the opposite one first. With left held and up pressed, up leads; releasing
        // up gives left, while releasing left changes nothing.
        if (!noneSet()) return;
        if (a) {
            *fa = 1;
        } else if (b) {
            *fb = 1;
        } else if (c) {
            *fc = 1;
        }
    };
    if (upPressed) {
        only(&dir4Up);
    } else if (!up) {
        dir4Up = 0;
        handOver(down, &dir4Down, left, &dir4Left, right, &dir4Right);
    }
    if (downPressed) {
        only(&dir4Down);
    } else if (!down) {
        dir4Down = 0;
        handOver(up, &dir4Up, left, &dir4Left, right, &dir4Right);
    }
    if (leftPressed) {
        only(&dir4Left);
    } else if (!left) {
        dir4Left = 0;
        handOver(right, &dir4Right, up, &dir4Up, down, &dir4Down);
    }
    // The last of the four blocks, so right wins among presses of the same frame. `dirPressed`
    // below is set in the same order and agrees with it.
    if (rightPressed) {
        only(&dir4Right);
    } else if (!right) {
        dir4Right = 0;
        handOver(left, &dir4Left, up, &dir4Up, down, &dir4Down);
    }
    dir4 = dir4Up ? 8 : dir4Down ? 2 : dir4Left ? 4 : dir4Right ? 6 : 0;

    // 22.
    vertical = upActive ? 8 : downActive ? 2 : 0;
    horizontal = leftActive ? 4 : rightActive ? 6 : 0;
    dirPressed = 0;
    if (upPressed) dirPressed = 8;
    if (downPressed) dirPressed = 2;
    if (leftPressed) dirPressed = 4;
    if (rightPressed) dirPressed = 6;
    // Releasing one key of a diagonal counts as a change too: 9 to 8 gives 8. A full release gives
    // 0.
    dir8Changed = dir8 != previous.dir8 ? dir8 : 0;
    // Nonzero only if the leading direction itself was pressed in this frame; one that leads again
    // after a release is not a new press.
    verticalPressed =
        ((vertical == 8 && upPressed) || (vertical == 2 && downPressed)) ? vertical : 0;
    horizontalPressed =
        ((horizontal == 4 && leftPressed) || (horizontal == 6 && rightPressed)) ? horizontal : 0;
    // The repeat values start as the press of this frame, and the auto-repeat below replaces them
    // with the held direction when it fires.
    dir4Repeat = dirPressed;
    dir8Repeat = dir8Changed;
    verticalRepeat = verticalPressed;
    horizontalRepeat = horizontalPressed;

    // 23. Auto-repeat.
    const std::int32_t multiplier = FrameStep();
    // The waits shrink with the frame step: a wait of 20 at step 2 becomes 10 updates. The minimum
    // of 1 matters when the division gives 0, as 1 / 2 does, since Fires divides by the interval.
    const std::int32_t delay = std::max<std::int32_t>(1, state.keyRepeatFirstWait / multiplier);
    const std::int32_t interval = std::max<std::int32_t>(1, state.keyRepeatWait / multiplier);
    for (int j = 0; j < 2; ++j) {
        buttonRepeat[j] = Fires(buttonHoldFrames[j], delay, interval) ? 1 : 0;
    }
    if (Fires(previous.dirHoldFrames, delay, interval)) {
        dir4Repeat = dir4;
        dir8Repeat = dir8;
        verticalRepeat = vertical;
        horizontalRepeat = horizontal;
    }
    // Stored this late because the steps above compare with last frame's directions.
    previous.dir8 = dir8;
    previous.up = up;
    previous.down = down;
    previous.left = left;
    previous.right = right;

    // 24. Function keys.
    static constexpr int kFunctionCodes[kFunctionKeyCount] = {
        dik::F2,     dik::F2 + 1, dik::F2 + 2, dik::F2 + 3, dik::F2 + 4,
        dik::F2 + 5, dik::F2 + 7, dik::F2 + 6, dik::F11,    dik::F12};
    // The table's order is the index order of `functionKeyHeld`, so moving an entry would change
    // which key an index such as kF11 reads.
    for (int i = 0; i < kFunctionKeyCount; ++i) {
        const std::uint8_t held = active && keys[kFunctionCodes[i]] == 1;
        functionKeyHeld[i] = held;
        functionKeyPressed[i] = held && !previous.functionKey[i];
        previous.functionKey[i] = held;
    }
    const std::uint8_t f10 = active && keys[dik::F10] == 1;
    f10Held = f10;
    f10Pressed = f10 && !previous.f10;
    // F10 is kept out of the table because its release is reported as well.
    f10Released = previous.f10 && !f10;
    previous.f10 = f10;

    // 25.
    ClearVirtualInput();
}
