/*
 * Turns the packed settings of input, message and choice commands into values, window texts and
 * waiting states. EvaluateInput finds the command in question, picks a device reader from its
 * settings, and either writes the reading to the command's variable or keeps the interpreter
 * waiting. Readings come from the shared TheInput record, except touch points, which go through a
 * replaceable pair of functions. StartMessage and StartChoices hand texts to TheGameSystem and
 * register the interpreter as the one that waits. The remaining functions are small calculations
 * without state, for clamping and for tile numbers.
 */
#include "runtime/script/InterpreterOperations.h"

#include <algorithm>
#include <cmath>

#include "Source/Library/Main/DxInput.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_Text.h"
#include "runtime/presentation/TextCodes.h"
#include "runtime/script/Game_Interpreter.h"

namespace {

int LibraryTouchCount() {
    return ZiDaz::GetTouchPointCount();
}

int LibraryTouchPoint(int index, int* x, int* y, int* id, int* device, int* time) {
    return ZiDaz::GetTouchPoint(index, x, y, id, device, time);
}

// This pair is the only way TouchValue reaches the library. GetTouchInput hands it out for
// changing, and either pointer may be null: TouchValue then answers -1.
TouchInput gTouch{&LibraryTouchCount, &LibraryTouchPoint};

// Slightly less than pi, so quotients at right angles come out a hair above the whole number and
// truncate to it: a quarter turn gives 900.00000003, hence 900, never 899.
constexpr double kPi = 3.1415926535;

// Tenths of a degree clockwise from the right (0 right, 900 down); 0 for a centred stick.
std::int32_t StickDirection(std::int32_t x, std::int32_t y) {
    if (x == 0 && y == 0) return 0;
    // With the arguments as (x, -y) the angle is measured from straight up, and the negative
    // divisor turns its sign. A stick pushed right gives t = -900, down -1800, left 900 and up 0.
    const auto t = static_cast<std::int32_t>(
        std::atan2(static_cast<double>(x), -static_cast<double>(y)) * 1800.0 / -kPi);
    // Turns the zero point from up to right and wraps into 0..3599. Down: 2700 + 1800 = 4500,
    // which wraps to 900. Up: 2700 - 0 = 2700.
    return ((2700 - t) % 3600 + 3600) % 3600;
}

// The squares are taken as doubles, so large stick values cannot overflow. The root is cut to a
// whole number: (600, 800) gives 1000, and (1000, 1000) gives 1414, so a diagonal can exceed the
// reach of one axis.
std::int32_t StickLength(std::int32_t x, std::int32_t y) {
    const double dx = x;
    const double dy = y;
    return static_cast<std::int32_t>(std::sqrt(dx * dx + dy * dy));
}

// Rescales so that 255 becomes 1000; 128 gives 501, as the fraction is dropped. The product is
// formed in 64 bits so that it cannot overflow.
std::int32_t TriggerValue(std::int32_t value) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(value) * 1000 / 255);
}

// The hat's reading for a sub-kind; 0 when centred.
std::int32_t HatValue(std::int32_t subKind) {
    const std::int32_t a = TheInput.povRaw;
    // Anything outside one full turn of 36000 counts as centred, and this also holds for sub-kind
    // 1, which afterwards reads povDirection.
    if (a < 0 || a >= 36000) return 0;
    // Each sector spans 4500 to either side of its axis with both edges included, so an exact
    // diagonal belongs to two sectors. At 13500, sub-kind 4 gives 2 and sub-kind 6 gives 6. The
    // upward sector crosses zero and therefore needs "or" where the others use "and".
    const bool upward = a <= 4500 || a >= 31500;
    const bool downward = a >= 13500 && a <= 22500;
    const bool leftward = a >= 22500 && a <= 31500;
    const bool rightward = a >= 4500 && a <= 13500;
    switch (subKind) {
        case 1:
            switch (TheInput.povDirection) {
                case 0:
                    return 8;
                case 9000:
                    return 6;
                case 18000:
                    return 2;
                case 27000:
                    return 4;
                default:
                    return 0;
            }
        case 2:
            // The eight directions are matched exactly and numbered as on a numeric keypad: 4500
            // gives 9, while 4600 gives 0. The sector tests above are the tolerant form.
            switch (a) {
                case 0:
                    return 8;
                case 4500:
                    return 9;
                case 9000:
                    return 6;
                case 13500:
                    return 3;
                case 18000:
                    return 2;
                case 22500:
                    return 1;
                case 27000:
                    return 4;
                case 31500:
                    return 7;
                default:
                    return 0;
            }
        case 3:
            return upward ? 8 : 0;
        case 4:
            return downward ? 2 : 0;
        case 5:
            return leftward ? 4 : 0;
        case 6:
            return rightward ? 6 : 0;
        case 7:
            // The two opposite sectors have no angle in common, so the order of these tests does
            // not affect the result.
            return downward ? 2 : upward ? 8 : 0;
        case 8:
            return leftward ? 4 : rightward ? 6 : 0;
        default:
            return 0;
    }
}

// Buttons go before directions: the first requested button that is on decides the result, as 10,
// 11 or 12. With settings 0x32, buttons 0 and 1 and the eight-way direction are asked for; button
// 1 held gives 11, and with neither button on the result is dir8.
std::int32_t ButtonValue(std::int32_t settings, bool waiting) {
    const Game_Input& in = TheInput;
    // A held direction counts while waiting only when the direction repeat fires this frame: the
    // repeat forms then carry the held direction although it did not change.
    const bool repeatFired = in.dir8Changed == 0 && in.dir8Repeat != 0;
    // A held Decide or Cancel repeats while waiting only where the game asks for it (system
    // variables 59 and 60).
    const std::int32_t repeatSetting[2] = {TheSystemState.confirmKeyRepeat,
                                           TheSystemState.cancelKeyRepeat};
    for (std::int32_t b = 0; b < 3; ++b) {
        if ((settings & (0x10 << b)) == 0) continue;
        bool on = in.gameButton[b] != 0;
        if (waiting) {
            // While waiting, holding a button is not enough, or the press that led to this command
            // would answer it at once. The test b < 2 also keeps the third button from indexing
            // the two-entry repeatSetting.
            on = in.gameButtonPressed[b] != 0 ||
                 (b < 2 && in.buttonRepeat[b] == 1 && repeatSetting[b] == 1);
        }
        if (on) return 10 + b;
    }
    // One direction of its own: held is enough when not waiting, while waiting needs a new press
    // or a repeat that fires in this frame.
    const auto direction = [&](std::uint8_t held, std::uint8_t pressed, std::int32_t value) {
        if (waiting) return pressed || (held && repeatFired) ? value : 0;
        return held ? value : 0;
    };
    switch (settings & 0xF) {
        case 1:
            return waiting ? in.dir4Repeat : in.dir4;
        case 2:
            return waiting ? in.dir8Repeat : in.dir8;
        case 3:
            return direction(in.up, in.upPressed, 8);
        case 4:
            return direction(in.down, in.downPressed, 2);
        case 5:
            return direction(in.left, in.leftPressed, 4);
        case 6:
            return direction(in.right, in.rightPressed, 6);
        case 7:
            return waiting ? in.verticalRepeat : in.vertical;
        case 8:
            return waiting ? in.horizontalRepeat : in.horizontal;
        default:
            return 0;
    }
}

// The low four bits choose between buttons and a measured value. Settings 0x350 ask for bits 4 and
// 6, so the left button gives 20, else the middle one 22. Position and wheel ignore the waiting
// flag; EvaluateInput goes on waiting while they read 0.
std::int32_t MouseValue(std::int32_t settings, bool waiting) {
    const Game_Input& in = TheInput;
    switch (settings & 0xF) {
        case 0:
            // Bits 4, 5, 6 select left, right, middle; the records keep them in that order.
            for (std::int32_t b = 0; b < 3; ++b) {
                if ((settings & (0x10 << b)) == 0) continue;
                if ((waiting ? in.mousePressed[b] : in.mouseButton[b]) != 0) return 20 + b;
            }
            return 0;
        case 1:
            return in.mouseX;
        case 2:
            return in.mouseY;
        case 3:
            return in.wheel;
        default:
            return 0;
    }
}

// Sub-kinds 1 to 4 read the first stick and 5 to 8 the second in the same order, the vertical axis
// before the horizontal. There is no waiting form, so a wait ends with the first reading that is
// not 0.
std::int32_t StickValue(std::int32_t subKind) {
    const Game_Input& in = TheInput;
    switch (subKind) {
        case 1:
            return in.stickY;
        case 2:
            return in.stickX;
        case 3:
            return StickDirection(in.stickX, in.stickY);
        case 4:
            return StickLength(in.stickX, in.stickY);
        case 5:
            return in.stickRY;
        case 6:
            return in.stickRX;
        case 7:
            return StickDirection(in.stickRX, in.stickRY);
        case 8:
            return StickLength(in.stickRX, in.stickRY);
        case 9:
            return TriggerValue(in.leftTrigger);
        case 10:
            return TriggerValue(in.rightTrigger);
        case 11:
            return in.stickZ;
        default:
            return 0;
    }
}

// Answers -1 when the requested touch point does not exist or cannot be read. EvaluateInput treats
// that as a value like any other that is not 0, so it is written even while waiting.
std::int32_t TouchValue(Game_Interpreter& interpreter, const Game_EventCommand& command,
                        std::int32_t subKind) {
    const std::int32_t index = interpreter.ResolveNumber(CommandArgument(command, 3));
    const int count = gTouch.count ? gTouch.count() : 0;
    if (index < 0 || index >= count || !gTouch.point) return -1;
    int x = 0, y = 0, id = 0;
    if (gTouch.point(index, &x, &y, &id, nullptr, nullptr) == -1) return -1;
    // The scale serves as a divisor below, so it is held to at least 1.
    const std::int32_t scale = std::max<std::int32_t>(1, WindowScale);
    switch (subKind) {
        case 1:
            // Window pixels become game pixels, with the far edge included: at scale 2 and a
            // screen width of 640, x = 500 gives 250 and x = 700 is held to 320.
            return std::clamp(x / scale, 0, ScreenWidth / scale);
        case 2:
            return std::clamp(y / scale, 0, ScreenHeight / scale);
        case 3:
            // The id is made non-negative. INT32_MIN has no positive counterpart in 32 bits, so it
            // becomes INT32_MAX instead of overflowing.
            return id < 0 ? (id == INT32_MIN ? INT32_MAX : -id) : id;
        default:
            return 0;
    }
}

}  // namespace

std::int32_t CommandArgument(const Game_EventCommand& command, std::size_t n) {
    return command.arguments.size() > n ? command.arguments[n] : 0;
}

// A plain text replacement, not a printf call: other percent signs in a translated message stay as
// they are, and a message without "%d" comes back unchanged.
std::string FormatNumberMessage(const char* format, std::int32_t value) {
    std::string text = format;
    const std::size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
    return text;
}

TouchInput& GetTouchInput() {
    return gTouch;
}

void ResetTouchInput() {
    gTouch = TouchInput{&LibraryTouchCount, &LibraryTouchPoint};
}

bool TextWindowTextFits(std::size_t bytes) {
    // Counted in 64 bits and compared before the cast back to size_t. Only a text that fits is
    // charged; a refused one costs nothing of the budget.
    const std::uint64_t steps = std::uint64_t{bytes} * kLaidOutTextStepsPerByte;
    if (steps <= static_cast<std::uint64_t>(CommandStepBudget)) {
        ChargeSteps(static_cast<std::size_t>(steps));
        return true;
    }
    ReportRuntimeError(true,
                       TranslateMessageUtf8(
                           u"【メッセージ】文字列が長すぎるため、ウィンドウを表示できませんでした"),
                       std::to_string(bytes) + " bytes", GetScriptLocationText());
    return false;
}

// The text must not be empty: MessageCommands takes an empty messageText to mean that no message
// is up, and the interpreter set waiting here would wait for a window without content.
void StartMessage(Game_Interpreter& interpreter, const std::string& text) {
    interpreter.waitingForWindow = 1;
    TheGameSystem.SetMessageWaiter(1, &interpreter);
    TheGameSystem.messageText = text;
}

// The settings pack the count in bits 0..3, the cancel case plus 2 in bits 4..7 and the flags in
// bits 8..11. 0x123 means 3 choices, cancel case 0 and flags 1.
bool StartChoices(Game_Interpreter& interpreter, const Game_EventCommand& command) {
    Game_System& s = TheGameSystem;
    const std::int32_t settings = CommandArgument(command, 1);
    s.closeChoiceRequest = 0;
    s.choiceCount = settings & 0xF;
    // Cleared first, because the loop below fills only as many slots as the command has strings;
    // texts of an earlier, longer choice would remain in the rest.
    for (std::string& slot : s.choiceSlotTexts) slot.clear();
    s.choiceText.clear();
    bool allEmpty = true;
    for (std::size_t i = 0; i < command.strings.size(); ++i) {
        std::string text =
            ExpandTextCodes(command.strings[i], interpreter.mapEventId, interpreter.commonEventId,
                            interpreter.mapId, false, false, nullptr, nullptr, false);
        if (!text.empty()) allEmpty = false;
        // The joined text takes in every string, while the slots stop at their fixed number. The
        // text is appended before it is moved into its slot, as it may be empty afterwards.
        s.choiceText += text;
        s.choiceText += '\n';
        if (i < s.choiceSlotTexts.size()) s.choiceSlotTexts[i] = std::move(text);
    }
    interpreter.waitingForWindow = 1;
    // A stored 0 becomes -2, 1 becomes -1 and 2 becomes case 0. The early exit below adds the 2
    // again before it delivers the result.
    s.choiceCancelCase = ((settings >> 4) & 0xF) - 2;
    s.choiceFlags = (settings >> 8) & 0xF;
    s.SetChoiceWaiter(command.indent, &interpreter);
    // The separate flag is needed because choiceText holds a line break for each string even when
    // all of them are empty. It is tested first, so that empty choices are neither charged nor
    // reported as too long.
    if (allEmpty || !TextWindowTextFits(s.choiceText.size())) {
        // Nothing to choose from: the choice is settled as cancelled without a window.
        s.closeChoiceRequest = 1;
        s.closeMessageRequest = 0;
        // Any remaining text, even bare line breaks, would make the window look busy and hold back
        // the next message or choice command.
        s.choiceText.clear();
        s.DeliverChoice(s.choiceCancelCase + 2);
        return false;
    }
    return true;
}

void EvaluateInput(Game_Interpreter& interpreter) {
    if (SaveJustLoaded || LineInputInUse == 1) return;
    const bool waiting = interpreter.waitingForInput != 0;
    const Game_EventCommand* command = interpreter.currentCommand;
    // While waiting, line already points past the KeyInput command, so the command is read from
    // line - 1. With line in 1..size that index is valid; otherwise the current command is used.
    if (waiting && interpreter.list && interpreter.line >= 1 &&
        static_cast<std::size_t>(interpreter.line) <= interpreter.list->size()) {
        command = &(*interpreter.list)[static_cast<std::size_t>(interpreter.line - 1)];
    }
    if (!command) return;
    const std::int32_t settings = CommandArgument(*command, 2);
    const std::int32_t subKind = settings & 0xF;
    std::int32_t value = 0;
    // Settings 0x413 select kind 4, the sticks, with sub-kind 3, the direction of the first stick.
    switch (static_cast<KeyInputKind>((settings >> 8) & 0xF)) {
        case KeyInputKind::Buttons:
            value = ButtonValue(settings, waiting);
            break;
        case KeyInputKind::Keyboard:
            // The snapshot and the code belong to the interpreter, so scripts that wait at the
            // same time do not share them.
            value =
                GetPressedKeyCode(false, waiting, &interpreter.keySnapshot, interpreter.inputCode);
            break;
        case KeyInputKind::Pad:
            value =
                GetPressedPadCode(false, waiting, &interpreter.padSnapshot, interpreter.inputCode);
            break;
        case KeyInputKind::Mouse:
            value = MouseValue(settings, waiting);
            break;
        case KeyInputKind::Sticks:
            value = StickValue(subKind);
            break;
        case KeyInputKind::Hat:
            value = HatValue(subKind);
            break;
        case KeyInputKind::Touch:
            value = TouchValue(interpreter, *command, subKind);
            break;
        default:
            break;
    }
    if (waiting) {
        // Returns before the write, so the target variable keeps its old value until an input
        // arrives.
        if (value == 0) return;
        interpreter.waitingForInput = 0;
    }
    interpreter.WriteNumber(CommandArgument(*command, 1), value);
}

std::int32_t ClampSixDigits(bool on, std::int32_t value) {
    return on ? std::clamp(value, -999999, 999999) : value;
}

std::int32_t ConvertTileNumber(std::int32_t number, std::int32_t direction) {
    // Both conditions are needed to leave the number alone: data of version 230 that is not UTF-8
    // is still converted.
    if (TheBasicData.GameDataVersion() >= 230 && TheBasicData.IsUtf8() == 1) return number;
    // Wraps like the stored 32-bit numbers instead of overflowing.
    if (direction == 1) {
        // The old numbering leaves 16..31 free: 15 stays 15, 16 becomes 32 and 20 becomes 36.
        return number >= 16 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 16u)
                            : number;
    }
    if (direction == -1) {
        // These are the numbers direction 1 does not produce, so there is no tile to go back to.
        // From 32 on the shift is undone: 36 gives 20 again.
        if (number >= 16 && number <= 31) return -1;
        return number >= 32 ? number - 16 : number;
    }
    return number;
}

// Each digit describes one quarter of the cell: top left, top right, bottom left, bottom right. It
// is 0 without joins, 1 for the vertical neighbour, 2 for the horizontal, 3 for both and 4 when
// the diagonal joins too. With only the upper and left neighbours joined the digits are 3, 1, 2
// and 0, so 3120; with all eight it is 4444. The cell itself is not read.
std::int32_t ComputeAutotilePartCode(const std::uint8_t c[9]) {
    const auto f = [](bool vertical, bool horizontal, bool diagonal) {
        if (vertical && horizontal) return diagonal ? 4 : 3;
        if (vertical) return 1;
        if (horizontal) return 2;
        return 0;
    };
    return f(c[1], c[3], c[0]) * 1000 + f(c[1], c[5], c[2]) * 100 + f(c[7], c[3], c[6]) * 10 +
           f(c[7], c[5], c[8]);
}
