/*
 * Runs script commands through the interpreter and checks what they leave in the global game,
 * input and debug window state, then follows the string input box from drawing to reading its
 * text. A test either loads a list of commands and steps it with Frame(), or runs one command at
 * once with Execute(). Library calls go through replaceable service tables, so most string input
 * tests install lambdas that record their arguments in statics, and the last one drives the
 * library's own line input. Because this state is global, tests reset or put back what they change
 * where a later step depends on it.
 */
#include <cstring>
#include <utility>

#include "Source/Library/Main/DxChar.h"
#include "Source/Library/Main/DxLineInput.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/Game_Text.h"
#include "runtime/script/CommandTestSupport.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_MapState.h"

using namespace script_test;

namespace {

// Holds each message box as "caption|text". It sits at namespace scope because the recording
// lambda captures nothing.
std::vector<std::u16string> Boxes;

// Swaps the shell's message box handler for a recording one, so a box raised by a script becomes a
// string to compare. The previous handler is kept and put back after each test.
class MessageCommandsTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        Boxes.clear();
        previousBox_ = SetShellMessageBoxHandler(
            [](const std::u16string& text, const std::u16string& caption) {
                Boxes.push_back(caption + u"|" + text);
            });
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the handler goes back before the base fixture is
        // torn down.
        SetShellMessageBoxHandler(previousBox_);
        CommandTest::TearDown();
    }
    ShellMessageBoxHandler previousBox_ = nullptr;
};

TEST_F(MessageCommandsTest, EmptyMessageOpensWithOneBlankAndTheNextOneWaits) {
    Game_Interpreter& i = Load({Command({101}, {""}), Command({101}, {"二つ目"})});
    // Leftovers of an earlier window. The first message has to wipe both, which the checks after
    // the frame confirm.
    TheGameSystem.closeMessageRequest = 1;
    TheGameSystem.secondMessageText = "x";
    Frame();
    // An empty messageText is what lets the next message in, so an empty message is stored as one
    // blank and still counts as showing.
    EXPECT_EQ(TheGameSystem.messageText, " ");
    EXPECT_EQ(TheGameSystem.lastMessageText, " ");
    EXPECT_EQ(TheGameSystem.secondMessageText, "");
    EXPECT_EQ(TheGameSystem.closeMessageRequest, 0);
    EXPECT_EQ(TheGameSystem.messageWaiter, &i);
    EXPECT_EQ(i.waitingForWindow, 1);
    EXPECT_EQ(i.line, 1);
    // The waiter is released while the window still shows the first message: the second one
    // runs again every frame until the window is empty.
    TheGameSystem.ReleaseMessageWaiter();
    EXPECT_EQ(i.waitingForWindow, 0);
    Frame();
    Frame();
    EXPECT_EQ(i.line, 1);
    EXPECT_EQ(TheGameSystem.messageText, " ");
    TheGameSystem.messageText.clear();
    TheGameSystem.choiceText = "a\n";
    Frame();
    EXPECT_EQ(i.line, 1);
    TheGameSystem.choiceText.clear();
    Frame();
    EXPECT_EQ(TheGameSystem.messageText, "二つ目");
    EXPECT_EQ(i.line, 2);
}

TEST_F(MessageCommandsTest, MessageTakesAFollowingChoiceAtOnce) {
    Game_EventCommand choices = Command({102, 2 | 1 << 4}, {"はい", "いいえ"});
    // The indent comes back twice: as choiceWaitIndent below, and as the index into branchStates
    // when the empty choices settle.
    choices.indent = 1;
    Game_Interpreter& i = Load({Command({101}, {"どうする？"}), choices});
    Frame();
    EXPECT_EQ(TheGameSystem.messageText, "どうする？");
    // Every choice ends in a newline, the last one included.
    EXPECT_EQ(TheGameSystem.choiceText, "はい\nいいえ\n");
    EXPECT_EQ(TheGameSystem.messageWithChoices, 1);
    EXPECT_EQ(TheGameSystem.choiceCancelCase, -1);
    EXPECT_EQ(TheGameSystem.choiceWaitIndent, 1);
    // Both commands were used up in a single frame, so the script stands behind the choices and
    // not on them.
    EXPECT_EQ(i.line, 2);

    // Choices that are all empty settle at once and leave a plain message.
    TheGameSystem = Game_System(Game_System::QuietConstruction{});
    // The fresh Game_System replaces the whole state, gameState included, so Run has to be set
    // again after the assignment and before the next frame.
    TheGameSystem.gameState = GameState::Run;
    choices.strings = {"", ""};
    Game_Interpreter& j = Load({Command({101}, {"本文"}), choices});
    Frame();
    EXPECT_EQ(TheGameSystem.messageWithChoices, 0);
    EXPECT_EQ(j.branchStates[1], 1);
    EXPECT_TRUE(TheGameSystem.choiceText.empty());
}

// A text window lays its whole text out when it opens: its layout counts toward the frame's
// budget, and a text no frame's budget could lay out is reported and opens no window (a message
// of 16 MiB held a frame for 1.5 s); the script goes on. Choices that long settle as cancelled.
TEST_F(MessageCommandsTest, TextsTooLongToLayOutOpenNoWindow) {
    // Switches the report language for this test and restores it on scope exit. std::exchange
    // stores the old value while setting 1, and the destructor puts it back however the test ends.
    struct English {
        std::int32_t before = std::exchange(UiLanguage, 1);
        ~English() { UiLanguage = before; }
    } english;
    // The number of bytes whose layout would use up a whole frame's steps. Half of it costs about
    // half the budget and opens; 64 bytes more than it costs more than the full budget and is
    // refused.
    const std::size_t fits = static_cast<std::size_t>(CommandStepBudget) / kLaidOutTextStepsPerByte;
    struct Case {
        const char* name;
        std::size_t bytes;
        bool opens;
    };
    for (const Case& c :
         {Case{"within the budget", fits / 2, true}, Case{"past it", fits + 64, false}}) {
        SCOPED_TRACE(c.name);
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheGameSystem.gameState = GameState::Run;
        Reports().clear();
        // The second command is a marker: it sets Normal(0) to 1 only if the script gets past the
        // message. An opened window holds the script, so the value stays 0; a refused one lets it
        // run on in the same frame. The opening case comes first and leaves the marker at 0 for
        // the other.
        Game_Interpreter& i =
            Load({Command({101}, {std::string(c.bytes, 'a')}), Command({121, Normal(0), 1, 0, 0})});
        Frame();
        EXPECT_EQ(TheGameSystem.messageText.size(), c.opens ? c.bytes : 0u);
        EXPECT_EQ(i.waitingForWindow, c.opens ? 1 : 0);
        EXPECT_EQ(Value(Normal(0)), c.opens ? 0 : 1);
        EXPECT_EQ(Reports().size(), c.opens ? 0u : 1u);
        if (c.opens) {
            // The layout has to be charged to the frame: at least the step cost of every byte must
            // be on the counter.
            EXPECT_GE(static_cast<std::size_t>(CommandStepCounter),
                      c.bytes * kLaidOutTextStepsPerByte);
        } else if (!Reports().empty()) {
            // In the player's language, as every report.
            EXPECT_EQ(Reports()[0].first,
                      "[Message] The text is too long: the window could not be shown");
        }

        // The two halves add up to about c.bytes, so it is the joined choice text that meets the
        // limit; each half alone would fit.
        Game_EventCommand choices = Command(
            {102, 2 | 1 << 4}, {std::string(c.bytes / 2, 'a'), std::string(c.bytes / 2, 'b')});
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheGameSystem.gameState = GameState::Run;
        Reports().clear();
        Game_Interpreter& j = Load({choices});
        Frame();
        EXPECT_EQ(TheGameSystem.choiceText.empty(), !c.opens);
        EXPECT_EQ(j.waitingForWindow, c.opens ? 1 : 0);
        EXPECT_EQ(Reports().size(), c.opens ? 0u : 1u);
    }
}

TEST_F(MessageCommandsTest, DebugTextWatchesAndMessageBox) {
    DebugWindowOpen = 1;
    Execute(Command({106}, {"PictureWatch:ON=5"}));
    EXPECT_EQ(DebugWatchedPictures.count(5), 1u);
    Execute(Command({106}, {"PictureWatch:OFF=5"}));
    EXPECT_TRUE(DebugWatchedPictures.empty());
    Execute(Command({106}, {"PictureWatch:ON=8"}));
    // Without ON or OFF, naming the already watched picture 8 takes it off the set again.
    Execute(Command({106}, {"PictureWatch:8"}));
    EXPECT_TRUE(DebugWatchedPictures.empty());
    // The debug window holds text in the game's code page, so the expected UTF-8 text is converted
    // before it is searched for.
    EXPECT_NE(
        DebugWindowText.find(ConvertUtf8ToCodePage(GameCodePageLocale(), "# 開始 ﾋﾟｸﾁｬ番号監視 5")),
        std::string::npos);

    // Relative ids are watched as the ids they stand for.
    Execute(Command({106}, {"ValWatch:ON=1600003"}), -1, 4);
    Execute(Command({106}, {"ValWatch:ON=1100002"}), 7, -1);
    // The extra arguments of Execute are the calling map event and common event, with -1 for none.
    // In common event 4, 1600003 becomes 15000000 + 4 * 100 + 3 = 15000403; in map event 7,
    // 1100002 becomes 1000000 + 7 * 10 + 2 = 1000072.
    EXPECT_EQ(DebugWatchedVariables, (std::set<std::int32_t>{15000403, 1000072}));
    DebugWindowDirty = 0;
    // The same id without a calling map event cannot be resolved: it is reported once, and neither
    // the watch set nor the dirty flag changes.
    Execute(Command({106}, {"ValWatch:ON=1100002"}), -1, 4);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first,
              "マップEvのセルフ変数に格納しようとしましたが、呼出元マップEvがありません"
              "でした => 1100002");
    EXPECT_EQ(DebugWindowDirty, 0);
    EXPECT_EQ(DebugWatchedVariables.size(), 2u);

    DebugWindowText.clear();
    Execute(Command({106}, {"MessageBox:こんにちは"}), 3, 2);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], u"Message|こんにちは");
    // The box gets only the text after the prefix, while the debug window logs the whole command
    // with the place it came from.
    EXPECT_EQ(DebugWindowText, ConvertUtf8ToCodePage(GameCodePageLocale(),
                                                     "MessageBox:こんにちは -->[MapEv3/ｺﾓﾝ2/0行]") +
                                   std::string("\r\n"));
}

TEST_F(MessageCommandsTest, DebugTextGoesToTheOpenWindowOnly) {
    Execute(Command({106}, {"a\nb"}));
    EXPECT_TRUE(DebugWindowText.empty());
    EXPECT_EQ(DebugWindowDirty, 0);
    DebugWindowOpen = 1;
    Execute(Command({106}, {"a\nb"}));
    // A script's "\n" becomes "\r\n" in the window. With no calling event, the place after the
    // arrow is just the line, and the entry ends in its own "\r\n".
    EXPECT_EQ(DebugWindowText,
              ConvertUtf8ToCodePage(GameCodePageLocale(), "a\r\nb -->[0行]") + std::string("\r\n"));
    EXPECT_EQ(DebugWindowDirty, 1);
}

// The debug window's text keeps its newest lines within its limit: a script writing a mebibyte
// of debug text twenty times holds at most eight mebibytes of it, cut at a line's start, with the
// last command's text at its end.
TEST_F(MessageCommandsTest, DebugTextKeepsItsNewestLinesWithinItsLimit) {
    DebugWindowOpen = 1;
    // With its newline a line is 100 bytes, so the loop below stops at 10,486 lines, or 1,048,600
    // bytes, the first multiple of 100 to reach 1,048,576.
    std::string line(99, 'x');
    std::string text;
    while (text.size() < (std::size_t{1} << 20)) text += line + "\n";
    for (int i = 0; i < 20; ++i) {
        Execute(Command({106}, {text + std::to_string(i)}));
        ASSERT_LE(DebugWindowText.size(), kDebugWindowTextLimit);
    }
    // Down to half the limit, from the start of a line.
    EXPECT_GE(DebugWindowText.size(), kDebugWindowTextLimit / 2 - line.size() - 2);
    // The last command's number must follow directly on a whole line, which shows that trimming
    // takes text from the front only.
    EXPECT_NE(DebugWindowText.find(line + "\r\n19 -->["), std::string::npos);
    // A cut inside a line would leave fewer than 99 characters before the first break. Moving on
    // to the next line start can drop up to 101 bytes more than half, the allowance made in the
    // size check above.
    EXPECT_EQ(DebugWindowText.compare(0, line.size(), line), 0);
    EXPECT_EQ(DebugWindowText.substr(DebugWindowText.size() - 2), "\r\n");
}

TEST_F(MessageCommandsTest, AutomaticInputPressesForOneUpdate) {
    TheVariables.SetValue(2000003, 400);
    Execute(Command({125, 1 << 28, 99}));
    // The key number is read from variable 2000003. Its value 400 ends on entry 255 instead of
    // indexing entry 400, and the 99 given directly above ends on entry 0.
    Execute(Command({125, 1 << 28, 2000003}));
    EXPECT_EQ(TheInput.forceKeys[0], 1);
    EXPECT_EQ(TheInput.forceKeys[255], 1);
    EXPECT_EQ(TheInput.virtualInputGiven, 1);
    // The bits from 28 up choose the device: 0 for buttons and directions, 1 for the keyboard, 2
    // for the mouse. Here 0x1 is the first button, 0x80 up and 0x40 right.
    Execute(Command({125, 0x1 | 0x80 | 0x40}));
    EXPECT_EQ(TheInput.forceButton[0], 1);
    EXPECT_EQ(TheInput.forceButton[1], 0);
    EXPECT_EQ(TheInput.forceUp, 1);
    EXPECT_EQ(TheInput.forceRight, 1);
    Execute(Command({125, 2 << 28 | 0x2 | 0x8 | 0x10, 30, 40}));
    EXPECT_EQ(TheInput.forceMouse[2], 1);
    EXPECT_EQ(TheInput.forceMouse[0], 0);
    EXPECT_EQ(TheInput.forceMouseX, 30);
    EXPECT_EQ(TheInput.forceMouseY, 40);
    EXPECT_EQ(TheInput.forceWheel, 1);
    // The first value does double duty: 30 is both the mouse X and the wheel amount.
    EXPECT_EQ(TheInput.forceWheelValue, 30);
}

TEST_F(MessageCommandsTest, InputEnableOfKeysAsStoredOrFromAVariable) {
    // A -1 stored in the command itself means every key: with 0x100 it shuts them all off, and
    // without it the next command turns them all on again.
    Execute(Command({126, 1 << 28 | 0x100, -1}));
    for (std::uint8_t flag : TheInput.keyEnabled) ASSERT_EQ(flag, 0);
    Execute(Command({126, 1 << 28, -1}));
    // A -1 that comes from a variable does not mean every key. It is taken as a key number and
    // ends on entry 0, so key 1 stays enabled.
    TheVariables.SetValue(2000004, -1);
    Execute(Command({126, 1 << 28 | 0x100, 2000004}));
    EXPECT_EQ(TheInput.keyEnabled[0], 0);
    EXPECT_EQ(TheInput.keyEnabled[1], 1);
    // With low bits 3 one command shuts off mouse, pad and keyboard together, and no key number is
    // needed.
    Execute(Command({126, 1 << 28 | 0x100 | 3}));
    EXPECT_EQ(TheInput.mouseEnabled, 0);
    EXPECT_EQ(TheInput.padEnabled, 0);
    EXPECT_EQ(TheInput.keyEnabled[200], 0);
    // Buttons: bit 9 shuts the button off, bit 8 only the player's use of it.
    Execute(Command({126, 0x1 | 0x100}));
    EXPECT_EQ(TheInput.buttonEnabled[0], 1);
    EXPECT_EQ(TheInput.playerButtonEnabled[0], 0);
    Execute(Command({126, 0x80 | 0x200}));
    EXPECT_EQ(TheInput.upEnabled, 0);
    EXPECT_EQ(TheInput.playerUpEnabled, 0);
    // Shutting off the up direction leaves the first button as the command before had set it.
    EXPECT_EQ(TheInput.buttonEnabled[0], 1);
}

// What the line input services were last called with. The -1 defaults mark a call that never came,
// which is how the test sees that nothing was drawn.
struct Drawn {
    int x = -1, y = -1, handle = -1, font = -1;
    std::int64_t colours[17] = {};
    int colourCalls = 0;
};
Drawn Draw;

TEST_F(MessageCommandsTest, StringInputBoxOfTheDeepestChild) {
    Draw = Drawn{};
    LineInputServices& s = GetLineInputServices();
    s.drawLineInput = [](int x, int y, int handle, int) {
        Draw.x = x;
        Draw.y = y;
        Draw.handle = handle;
        return 0;
    };
    s.setLineInputColors = [](const std::int64_t colours[17]) {
        // The parameter is really a pointer, so the size has to be taken from the destination
        // array to copy all 17 values.
        std::memcpy(Draw.colours, colours, sizeof Draw.colours);
        ++Draw.colourCalls;
        return 0;
    };
    s.setDefaultFontType = [](int type) {
        Draw.font = type;
        return 0;
    };
    // Packs the channels as 0xRRGGBB, so the expected colours below can be read straight from the
    // database numbers.
    s.composeScreenColor = [](int r, int g, int b) {
        return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
    };
    Game_DatabaseType colours;
    colours.fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1, kNumberFieldBase + 2};
    colours.entries.assign(13, Game_DatabaseEntry{{0, 0, 0}, {}});
    colours.entries[10].numbers = {1, 2, 3};
    // The negative red must be held at 0, giving 0x000506; shifted as it stands, it would spoil
    // the packed colour.
    colours.entries[11].numbers = {-4, 5, 6};
    colours.entries[12].numbers = {7, 8, 9};
    TheSystemDatabase.types[12] = colours;
    WindowScale = 2;

    Game_Interpreter& parent = Load({});
    Game_Interpreter& child = parent.AddChild();
    // A parent with a line input and a running child shows nothing.
    parent.lineInputHandle = 4;
    parent.DrawStringInput();
    EXPECT_EQ(Draw.handle, -1);
    parent.lineInputHandle = 0;
    child.lineInputHandle = 9;
    // The call is made on the parent, yet the handle drawn is the child's: drawing passes down to
    // the running child.
    parent.DrawStringInput();
    EXPECT_EQ(Draw.handle, 9);
    EXPECT_EQ(Draw.x, 0);
    // Entry 10 {1, 2, 3} gives 0x010203, entry 11 gives 0x000506 and entry 12 {7, 8, 9} gives
    // 0x070809. The slots after these seven are fixed at 0 or -1 and do not come from the
    // database.
    const std::int64_t expected[17] = {0x010203, 0x010203, 0x000506, 0x010203, 0x070809, 0x010203,
                                       0x070809, 0,        0,        0,        -1,       -1,
                                       -1,       -1,       -1,       -1,       -1};
    for (int k = 0; k < 17; ++k) EXPECT_EQ(Draw.colours[k], expected[k]) << k;
    EXPECT_EQ(DatabaseAccessFailed, 0);
    child.lineInputHandle = 0;
    WindowScale = 1;
}

// The box is drawn every frame while the input is open: colours its game lacks (a text colour type
// cut short, or without its blue field) are black, with no report, which would come again every
// frame and block the game behind its boxes.
TEST_F(MessageCommandsTest, StringInputBoxOfAShortColourTypeReportsNothing) {
    Draw = Drawn{};
    LineInputServices& s = GetLineInputServices();
    s.drawLineInput = [](int, int, int handle, int) {
        Draw.handle = handle;
        return 0;
    };
    s.setLineInputColors = [](const std::int64_t colours[17]) {
        std::memcpy(Draw.colours, colours, sizeof Draw.colours);
        return 0;
    };
    s.composeScreenColor = [](int r, int g, int b) {
        return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
    };
    // Reports of the database go to the runtime's report path, as in the game.
    InstallRuntimeErrorReporting();
    Game_DatabaseType colours;
    // Two fields leave out blue, and the 11 entries below end at index 10, so the colours of
    // entries 11 and 12 are missing altogether.
    colours.fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1};
    colours.entries.assign(11, Game_DatabaseEntry{{0, 0}, {}});
    colours.entries[10].numbers = {1, 2};
    TheSystemDatabase.types[12] = colours;

    Game_Interpreter& i = Load({});
    i.lineInputHandle = 6;
    // Three frames, since a report raised by drawing would come once per frame.
    for (int frame = 0; frame < 3; ++frame) i.DrawStringInput();
    i.lineInputHandle = 0;
    EXPECT_EQ(Draw.handle, 6);
    // The streamed front() is evaluated only when the check fails, and then there is a report to
    // show.
    EXPECT_TRUE(Reports().empty()) << Reports().front().first;
    EXPECT_EQ(DatabaseAccessFailed, 0);
    // Entry 10 {1, 2} with its missing blue read as 0 gives 0x010200; the slots fed by the missing
    // entries are 0.
    const std::int64_t expected[7] = {0x010200, 0x010200, 0, 0x010200, 0, 0x010200, 0};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(Draw.colours[k], expected[k]) << k;
}

// The frame draws the string input of every script that can hold one: the main interpreter, each
// parallel map event and each running common event.
TEST_F(MessageCommandsTest, TheFrameDrawsTheStringInputsOfEveryKindOfScript) {
    // Static so that the captureless lambda can reach it, and therefore cleared before use.
    static std::vector<int> drawn;
    drawn.clear();
    GetLineInputServices().drawLineInput = [](int, int, int handle, int) {
        drawn.push_back(handle);
        return 0;
    };
    const SceneServices saved = GetSceneServices();
    ResetSceneServices();
    auto events = std::move(TheMapState.events);
    auto runners = std::move(TheMapState.runners);
    // A moved-from container has no specified contents, so both are cleared before the test fills
    // them.
    TheMapState.events.clear();
    TheMapState.runners.clear();
    TheSystemState.mainInterpreter->lineInputHandle = 3;
    // Event 0 is left as created and only event 1 gets an interpreter, so the drawing has to walk
    // past an event that adds nothing.
    TheMapState.events.resize(2);
    TheMapState.events[1].interpreters.emplace_back().lineInputHandle = 5;
    TheMapState.runners.emplace_back(0);
    TheMapState.runners[0].interpreters.emplace_back().lineInputHandle = 7;
    GetSceneServices().drawStringInputs();
    // The order is checked as well: main interpreter, then map events, then common events.
    EXPECT_EQ(drawn, (std::vector<int>{3, 5, 7}));
    // The main interpreter is not swapped out by this test, so its made-up handle has to be zeroed
    // by hand.
    TheSystemState.mainInterpreter->lineInputHandle = 0;
    TheMapState.events[1].interpreters.front().lineInputHandle = 0;
    TheMapState.runners[0].interpreters.front().lineInputHandle = 0;
    TheMapState.events = std::move(events);
    TheMapState.runners = std::move(runners);
    GetSceneServices() = saved;
}

TEST_F(MessageCommandsTest, LineInputTextIsReadIntoABoundedBuffer) {
    EXPECT_EQ(ReadLineInputText(3), "");
    static std::size_t givenSize = 0;
    GetLineInputServices().getLineInputText = [](int, char* buffer, std::size_t size) {
        givenSize = size;
        // A line input that fills whatever room it is given.
        std::memset(buffer, 'x', size - 1);
        buffer[size - 1] = '\0';
        return 0;
    };
    const std::string text = ReadLineInputText(3);
    EXPECT_EQ(givenSize, kStringInputBufferSize);
    // The given size includes the terminator, so a full buffer yields one character less.
    EXPECT_EQ(text.size(), kStringInputBufferSize - 1);
    // The interpreter reads line inputs through this link, so the bounded read above is the one
    // scripts get.
    EXPECT_EQ(GetInterpreterLinks().getLineInputText, &ReadLineInputText);
}

TEST_F(MessageCommandsTest, StringInputReadsTheTextTypedIntoTheLibrarysLineInput) {
    // Drops any recording lambdas, so that the calls below reach the library's line input.
    ResetLineInputServices();
    ZiDaz::SetNarrowCharCode(ZiDaz::CharEncoding::Utf8);
    ZiDaz::InitTextInputSystem();
    const std::int32_t handle = ZiDaz::CreateLineInputHandle(16, 1, 0, 0, 0, 0);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ZiDaz::ActivateLineInput(handle), 0);
    InterpreterLinks& links = GetInterpreterLinks();
    ASSERT_NE(links.checkLineInputState, nullptr);
    EXPECT_EQ(links.checkLineInputState(handle), 0);
    // Characters are only queued here, one UTF-16 unit at a time. ProcessLineInputKeys then
    // applies them in order: the backspace removes the x, and Enter moves the state from 0 to 1,
    // leaving 名前.
    for (char16_t unit : std::u16string(u"名前x")) ZiDaz::QueueTypedCharacter(unit);
    ZiDaz::QueueTypedCharacter(8);   // Backspace
    ZiDaz::QueueTypedCharacter(13);  // Enter
    ZiDaz::ProcessLineInputKeys();
    EXPECT_EQ(links.checkLineInputState(handle), 1);
    EXPECT_EQ(links.getLineInputText(handle), "名前");
    links.deleteLineInputHandle(handle);
    // Once deleted, the handle reports -1 and reads as empty text, so a script still holding it
    // gets no stale input.
    EXPECT_EQ(links.checkLineInputState(handle), -1);
    EXPECT_EQ(ReadLineInputText(handle), "");
}

}  // namespace
