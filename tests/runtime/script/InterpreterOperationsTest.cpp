/*
 * Exercises KeyInput, command 123, and the helper functions behind choices, tile numbers,
 * autotiles and clamping. Most input tests set fields of the shared TheInput, run one command
 * through Read and compare the number left in kTarget. Tests of waiting instead load a script and
 * step it with Frame, watching waitingForInput until a value arrives. The remaining tests call the
 * helpers directly and check their results and the window requests they leave in TheGameSystem.
 */
#include "runtime/data/Game_SystemState.h"
#include "runtime/script/CommandTestSupport.h"
#include "runtime/script/SystemVariables.h"
#include "tests/runtime/input/FakeInputDevices.h"

using namespace script_test;

namespace {

constexpr std::int32_t kTarget = 2000002;

class InterpreterOperationsTest : public CommandTest {
  protected:
    // KeyInput without waiting: the reading of `kind` and `subKind` written at once.
    std::int32_t Read(std::int32_t kind, std::int32_t subKind, std::int32_t extraBits = 0,
                      std::int32_t argument3 = 0) {
        // The target is primed with a number that no reading here yields, so a command that writes
        // nothing shows up as 12345 and cannot be mistaken for a reading of 0.
        TheVariables.SetValue(kTarget, 12345);
        // The kind goes in the second byte and the sub-kind in the lowest, so Read(4, 3) sends
        // 0x403. Flags such as 0x1000 are or-ed in above or between them.
        Execute(Command({123, kTarget, kind << 8 | subKind | extraBits, argument3}));
        return Value(kTarget);
    }
};

TEST_F(InterpreterOperationsTest, StickDirectionsInTenthsOfADegree) {
    struct Case {
        std::int32_t x, y, direction, length;
    };
    // Angles start at the right and grow towards positive y, so (0, 1000) is 900 and (0, -1000) is
    // 2700. The length of (707, 707) is about 999.85 and is cut to 999. A centred stick gives 0
    // for both, so direction 0 alone does not tell it from one pushed right.
    for (const Case& c :
         {Case{1000, 0, 0, 1000}, Case{0, 1000, 900, 1000}, Case{-1000, 0, 1800, 1000},
          Case{0, -1000, 2700, 1000}, Case{707, 707, 450, 999}, Case{0, 0, 0, 0}}) {
        TheInput.stickX = c.x;
        TheInput.stickY = c.y;
        TheInput.stickRX = c.x;
        TheInput.stickRY = c.y;
        EXPECT_EQ(Read(4, 3), c.direction) << c.x << "," << c.y;
        EXPECT_EQ(Read(4, 7), c.direction) << c.x << "," << c.y;
        EXPECT_EQ(Read(4, 4), c.length) << c.x << "," << c.y;
    }
    // The trigger's full value of 255 is scaled to 1000.
    TheInput.leftTrigger = 255;
    EXPECT_EQ(Read(4, 9), 1000);
}

TEST_F(InterpreterOperationsTest, HatReadings) {
    struct Case {
        std::int32_t angle, subKind, value;
    };
    // Raw angles are hundredths of a degree clockwise from up, and results follow the numeric
    // keypad: 13500 is down-right, 3. Sub-kinds 3 to 8 split a diagonal into its parts, so 22500,
    // down-left, gives 4 for sub-kind 5 but 2 for sub-kind 7. An angle of 1000 fits no diagonal
    // and reads 0, as does the centred -1.
    for (const Case& c : {Case{13500, 2, 3}, Case{31500, 2, 7}, Case{1000, 2, 0}, Case{4500, 3, 8},
                          Case{13500, 4, 2}, Case{22500, 5, 4}, Case{4500, 6, 6}, Case{22500, 7, 2},
                          Case{13500, 8, 6}, Case{-1, 2, 0}}) {
        TheInput.povRaw = c.angle;
        EXPECT_EQ(Read(5, c.subKind), c.value) << c.angle << " " << c.subKind;
    }
    TheInput.povRaw = 4500;
    // The two fields disagree on purpose: sub-kind 1 must take 6 from povDirection, where the raw
    // 4500 would give 9.
    TheInput.povDirection = 9000;
    EXPECT_EQ(Read(5, 1), 6);
}

TEST_F(InterpreterOperationsTest, WaitingKeyInputKeepsWaitingUntilAValueComes) {
    // Bit 0x80 makes the command wait. A reading of 0 does not end the wait, and the target stays
    // untouched until a direction comes.
    Game_Interpreter& i = Load({Command({123, kTarget, 5 << 8 | 2 | 0x80}), Command({0})});
    TheInput.povRaw = -1;
    Frame();
    EXPECT_EQ(i.waitingForInput, 1);
    Frame();
    EXPECT_EQ(i.waitingForInput, 1);
    EXPECT_EQ(Value(kTarget), 0);
    TheInput.povRaw = 13500;
    Frame();
    EXPECT_EQ(i.waitingForInput, 0);
    EXPECT_EQ(Value(kTarget), 3);
}

// A waiting KeyInput for Decide or Cancel, the key held since before the command started: the
// key's auto-repeat (from its 16th held frame) releases the wait only when the key's system
// variable, 59 for Decide and 60 for Cancel, is 1.
TEST_F(InterpreterOperationsTest, AHeldDecideOrCancelRepeatsOnlyAsSystemVariables59And60Say) {
    struct Case {
        int key;  // Z is Decide, X is Cancel
        std::int32_t buttons, sv59, sv60;
        int releasedAt;  // held frame; 0 never
        std::int32_t value;
    };
    const Case cases[] = {
        {0x2C, 0x10, 0, 0, 0, 0}, {0x2C, 0x10, 1, 0, 16, 10}, {0x2C, 0x10, 0, 1, 0, 0},
        {0x2D, 0x20, 0, 0, 0, 0}, {0x2D, 0x20, 0, 1, 16, 11}, {0x2D, 0x20, 1, 0, 0, 0},
    };
    // Each case replaces TheSystemState, so the state is copied here and put back at the end for
    // the tests that follow.
    const Game_SystemState saved = TheSystemState;
    InstallSystemVariables();
    shell_test::FakeDeviceScope devices;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "key " << c.key << ", sv59 " << c.sv59 << ", sv60 " << c.sv60);
        // Fresh state and input for each case keep the held-frame count of one key from running on
        // into the next case.
        TheSystemState = Game_SystemState();
        TheInput = Game_Input();
        TheVariables.SetValue(9000059, c.sv59);
        TheVariables.SetValue(9000060, c.sv60);
        // Shows that the number really reaches the system variable; otherwise the cases expecting
        // no release could pass for the wrong reason.
        ASSERT_EQ(Value(9000059), c.sv59);
        TheVariables.SetValue(kTarget, 0);
        devices.devices().keys[c.key] = 1;
        int frame = 1;
        // Three frames pass before the script is loaded, so the initial press is already over when
        // the command starts. The same counter continues below, which makes releasedAt count from
        // the press and not from the command.
        for (; frame <= 3; ++frame) TheInput.Update();
        Game_Interpreter& i = Load({Command({123, kTarget, c.buttons | 0x80}), Command({0})});
        int releasedAt = 0;
        // Running to frame 40 goes well past the 16th, so a releasedAt still at 0 means the repeat
        // was not accepted.
        for (; frame <= 40 && releasedAt == 0; ++frame) {
            TheInput.Update();
            Frame();
            if (i.waitingForInput == 0) releasedAt = frame;
        }
        EXPECT_EQ(releasedAt, c.releasedAt);
        EXPECT_EQ(Value(kTarget), c.value);
        devices.devices().keys[c.key] = 0;
    }
    ResetVariableStoreLinks();
    TheSystemState = saved;
}

TEST_F(InterpreterOperationsTest, ButtonsAndMouseButtonsByPriority) {
    TheInput.gameButton[1] = 1;
    TheInput.gameButton[2] = 1;
    // Buttons answer 10 plus their index and the lowest allowed index wins: mask 0x70 admits both
    // held buttons and gives 11, while 0x40 admits only index 2 and gives 12.
    EXPECT_EQ(Read(0, 0, 0x70), 11);
    EXPECT_EQ(Read(0, 0, 0x40), 12);
    TheInput.gameButton[1] = TheInput.gameButton[2] = 0;
    TheInput.down = 1;
    TheInput.dir8 = 2;
    EXPECT_EQ(Read(0, 4, 0x70), 2);
    // Sub-kind 3 asks for a direction that is not held and gives 0, though dir8 is 2; sub-kind 2
    // returns dir8 itself.
    EXPECT_EQ(Read(0, 3), 0);
    EXPECT_EQ(Read(0, 2), 2);
    TheInput.mouseButton[2] = 1;
    EXPECT_EQ(Read(3, 0, 0x70), 22);
    TheInput.mouseX = 77;
    EXPECT_EQ(Read(3, 1), 77);
}

TEST_F(InterpreterOperationsTest, KeyboardReadsAnyKeyOrTheOneAsked) {
    TheInput.keys[0x1E] = 1;
    // A key answers 100 plus its index, so 0x1E, which is 30, gives 130.
    EXPECT_EQ(Read(1, 0), 130);
    TheVariables.SetValue(2000005, 131);
    // With 0x1000 the last argument names the one key wanted, either as a variable holding the
    // number, here 131, or as the plain number, as in the next check.
    EXPECT_EQ(Read(1, 0, 0x1000, 2000005), 0);
    EXPECT_EQ(Read(1, 0, 0x1000, 130), 130);
    // Waiting, only a key newly pressed counts.
    TheInput.prevKeys[0x1E] = 1;
    Game_Interpreter& i = Load({Command({123, kTarget, 1 << 8 | 0x80}), Command({0})});
    Frame();
    EXPECT_EQ(i.waitingForInput, 1);
    TheInput.prevKeys[0x1E] = 0;
    Frame();
    EXPECT_EQ(i.waitingForInput, 0);
    EXPECT_EQ(Value(kTarget), 130);
}

TEST_F(InterpreterOperationsTest, MissingTouchPointReadsMinusOne) {
    GetTouchInput().count = [] { return 1; };
    GetTouchInput().point = [](int, int* x, int* y, int* id, int*, int*) {
        *x = 50;
        *y = 9000;
        *id = -3;
        return 0;
    };
    ScreenWidth = 640;
    ScreenHeight = 480;
    WindowScale = 1;
    // Only index 0 exists when the count is 1, so index 3 gives -1 without asking for a point.
    EXPECT_EQ(Read(6, 1, 0x1000, 3), -1);
    EXPECT_EQ(Read(6, 1, 0x1000, 0), 50);
    // The y of 9000 is clamped to the screen height itself, 480 and not 479; the id of -3 comes
    // back below without its sign.
    EXPECT_EQ(Read(6, 2, 0x1000, 0), 480);
    EXPECT_EQ(Read(6, 3, 0x1000, 0), 3);
}

TEST_F(InterpreterOperationsTest, NothingIsReadWhileALineInputIsInUse) {
    TheInput.stickX = 1000;
    TheInput.stickY = 1000;
    LineInputInUse = 1;
    // The stick would read 1000 here, so the primed 12345 proves that the target was not written
    // at all.
    EXPECT_EQ(Read(4, 2), 12345);
    LineInputInUse = 0;
    SaveJustLoaded = 1;
    EXPECT_EQ(Read(4, 2), 12345);
    SaveJustLoaded = 0;
}

TEST_F(InterpreterOperationsTest, ChoicesThatExpandEmptyDeliverTheCancelCaseAtOnce) {
    Game_Interpreter& i = Load({});
    Game_EventCommand choices = Command({102, 3 | 3 << 4}, {"", "", ""});
    choices.indent = 2;
    // A pending request to close the message has to be withdrawn by StartChoices, even when no
    // choice is shown.
    TheGameSystem.closeMessageRequest = 1;
    EXPECT_FALSE(StartChoices(i, choices));
    EXPECT_EQ(i.waitingForWindow, 0);
    // The answer lands in the branch entry of the command's own indent, 2, and the false result
    // means that the script goes on without waiting.
    EXPECT_EQ(i.branchStates[2], 3);
    EXPECT_EQ(TheGameSystem.choiceCancelCase, 1);
    EXPECT_EQ(TheGameSystem.closeChoiceRequest, 1);
    EXPECT_EQ(TheGameSystem.closeMessageRequest, 0);
    EXPECT_TRUE(TheGameSystem.choiceText.empty());

    choices.strings = {"はい", "", "いいえ"};
    EXPECT_TRUE(StartChoices(i, choices));
    EXPECT_EQ(i.waitingForWindow, 1);
    // One text that is not empty is enough to open the window. The empty middle choice keeps its
    // line and its slot, so the third choice stays at index 2.
    EXPECT_EQ(TheGameSystem.choiceText, "はい\n\nいいえ\n");
    EXPECT_EQ(TheGameSystem.choiceSlotTexts[2], "いいえ");
    EXPECT_EQ(TheGameSystem.choiceCount, 3);
    EXPECT_EQ(TheGameSystem.choiceWaiter, &i);
    EXPECT_EQ(TheGameSystem.choiceWaitIndent, 2);
    // The choice window delivers later.
    EXPECT_EQ(TheGameSystem.DeliverChoice(1), &i);
    EXPECT_EQ(i.branchStates[2], 1);
    EXPECT_EQ(i.waitingForWindow, 0);
}

TEST_F(InterpreterOperationsTest, TileNumbersOfOlderData) {
    TheBasicData.utf8 = 0;
    TheBasicData.settingNumbers[15] = 229;
    // Older data shifts numbers by 16 in the direction of the second argument, leaving low ones
    // such as 10 alone. Going back, 40 becomes 24, but 20 would become 4 and gives -1 instead.
    EXPECT_EQ(ConvertTileNumber(20, 1), 36);
    EXPECT_EQ(ConvertTileNumber(20, -1), -1);
    EXPECT_EQ(ConvertTileNumber(40, -1), 24);
    EXPECT_EQ(ConvertTileNumber(10, 1), 10);
    // Adding 16 to the largest number wraps round: one step reaches INT32_MIN and the other 15
    // follow.
    EXPECT_EQ(ConvertTileNumber(INT32_MAX, 1), INT32_MIN + 15);
    TheBasicData.utf8 = 1;
    TheBasicData.settingNumbers[15] = 230;
    EXPECT_EQ(ConvertTileNumber(20, 1), 20);
    EXPECT_EQ(ConvertTileNumber(20, -1), 20);
}

TEST_F(InterpreterOperationsTest, AutotilePartCodes) {
    struct Case {
        std::uint8_t c[9];
        std::int32_t code;
    };
    const Case cases[] = {
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 4444}, {{0, 1, 0, 0, 0, 0, 0, 1, 0}, 1111},
        {{0, 0, 0, 1, 0, 1, 0, 0, 0}, 2222}, {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {{0, 1, 0, 1, 1, 1, 0, 1, 0}, 3333}, {{1, 1, 0, 1, 1, 0, 0, 0, 0}, 4120},
    };
    // Each digit describes one corner, in the order c[0], c[2], c[6], c[8]: 1 when only its
    // neighbour c[1] or c[7] is set, 2 for only c[3] or c[5], 3 for both, 4 when the corner cell
    // is set too. In the last case c[0] has all three, c[2] only c[1], c[6] only c[3] and c[8]
    // none, hence 4120.
    for (const Case& c : cases) EXPECT_EQ(ComputeAutotilePartCode(c.c), c.code);
}

TEST_F(InterpreterOperationsTest, Clamps) {
    EXPECT_EQ(ClampSixDigits(true, 1234567), 999999);
    EXPECT_EQ(ClampSixDigits(true, -1234567), -999999);
    EXPECT_EQ(ClampSixDigits(false, 1234567), 1234567);
    // The argument is wider than 32 bits, so the limit has to apply before the value is narrowed.
    EXPECT_EQ(ClampCalculation(-3000000000LL), -2000000000);
    EXPECT_EQ(ClampCalculation(3000000000LL), 2000000000);
    EXPECT_EQ(ClampCalculation(-5), -5);
}

// The sticks' other readings, the triggers, the mouse's y and wheel, the held-direction
// sub-kinds, and touch points on a window at display scale 2 (divided, then clamped).
TEST_F(InterpreterOperationsTest, SticksTriggersMouseDirectionsAndScaledTouch) {
    TheInput.stickX = 300;
    TheInput.stickY = -400;
    TheInput.stickRX = -6;
    TheInput.stickRY = 8;
    TheInput.rightTrigger = 128;
    TheInput.stickZ = -77;
    EXPECT_EQ(Read(4, 1), -400);
    EXPECT_EQ(Read(4, 2), 300);
    EXPECT_EQ(Read(4, 4), 500);
    EXPECT_EQ(Read(4, 5), 8);
    EXPECT_EQ(Read(4, 6), -6);
    EXPECT_EQ(Read(4, 8), 10);
    // 128 * 1000 / 255 is about 501.96, cut to 501. The direction below is rounded instead: 1268.7
    // becomes 1269.
    EXPECT_EQ(Read(4, 10), 501);
    EXPECT_EQ(Read(4, 11), -77);
    EXPECT_EQ(Read(4, 7), 1269);  // down and to the left, 126.9 degrees from the right
    TheInput.mouseY = 33;
    TheInput.wheel = -2;
    EXPECT_EQ(Read(3, 2), 33);
    EXPECT_EQ(Read(3, 3), -2);
    TheInput.left = 1;
    TheInput.horizontal = 4;
    TheInput.vertical = 0;
    EXPECT_EQ(Read(0, 5), 4);
    EXPECT_EQ(Read(0, 6), 0);
    EXPECT_EQ(Read(0, 8), 4);
    EXPECT_EQ(Read(0, 7), 0);
    GetTouchInput().count = [] { return 2; };
    GetTouchInput().point = [](int, int* x, int* y, int* id, int*, int*) {
        *x = 301;
        *y = -5;
        *id = 7;
        return 0;
    };
    ScreenWidth = 640;
    ScreenHeight = 480;
    WindowScale = 2;
    // 301 / 2 is cut to 150. The y of -5 is still negative after the division and is clamped to 0.
    EXPECT_EQ(Read(6, 1, 0x1000, 1), 150);
    EXPECT_EQ(Read(6, 2, 0x1000, 1), 0);
    EXPECT_EQ(Read(6, 3, 0x1000, 1), 7);
    EXPECT_EQ(Read(6, 1, 0x1000, 2), -1);
    WindowScale = 1;
    // A kind that is not known writes 0 and does not leave the primed 12345 in place.
    EXPECT_EQ(Read(9, 1), 0);
}

}  // namespace
