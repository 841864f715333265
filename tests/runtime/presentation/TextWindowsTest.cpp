// The message window and the choice window frame by frame: opening, revealing, the key-wait
// cursor, closing and what each close hands to the waiting interpreter, over the recording
// stand-in for the library.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PresentationTestSupport.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/Game_ChoiceWindow.h"
#include "runtime/presentation/Game_MessageWindow.h"
#include "runtime/script/Game_Interpreter.h"

namespace {

using namespace presentation_test;

struct WindowCall {
    std::string kind;  // "blend", "sub", "stretched", "destroy"
    int a = 0, b = 0, c = 0, d = 0, graph = 0;
};

struct WindowFake {
    static WindowFake*& Current() {
        static WindowFake* current = nullptr;
        return current;
    }
    std::vector<WindowCall> calls;
    std::vector<std::string> loaded;
    // The divisions each load asked for, by name (they appear in the missing-file report).
    std::map<std::string, std::pair<int, int>> divisions;
    std::set<std::string> missing;
    std::map<int, std::pair<int, int>> sizes;
    std::vector<int> sounds;
    int nextGraph = 100;

    std::vector<WindowCall> Of(const std::string& kind) const {
        std::vector<WindowCall> out;
        for (const WindowCall& c : calls) {
            if (c.kind == kind) out.push_back(c);
        }
        return out;
    }
};

WindowFake& W() {
    return *WindowFake::Current();
}

// Image sizes by name: the key-wait cursor 16 x 32 (two cells), the skin 24 x 24 (8-pixel
// cells), the choice cursor 24 x 48 (two 3 x 3 blocks of 8-pixel cells).
std::pair<int, int> SizeOf(const std::string& name) {
    if (name == "keywait.png") return {16, 32};
    if (name == "skin.png") return {24, 24};
    if (name == "pointer.png") return {24, 48};
    if (name == "flat.png") return {24, 3};
    return {8, 8};
}

void InstallWindowFake() {
    TextWindowLibrary& l = GetTextWindowLibrary();
    l.selectBlendMode = [](int mode, int parameter) {
        W().calls.push_back({"blend", mode, parameter});
        return 0;
    };
    l.putGraphSubRect = [](int x, int y, int sx, int sy, int w, int h, int graph) {
        W().calls.push_back({"sub", x, y, sx, sy, graph});
        (void)w, (void)h;
        return 0;
    };
    l.putGraphStretched = [](int x1, int y1, int x2, int y2, int graph) {
        W().calls.push_back({"stretched", x1, y1, x2, y2, graph});
        return 0;
    };
    l.deriveGraph = [](int, int y, int, int, int) { return 9000 + y; };
    l.destroyGraph = [](int graph) { W().calls.push_back({"destroy", 0, 0, 0, 0, graph}); };
    l.getGraphSize = [](int graph, int* w, int* h) {
        const auto found = W().sizes.find(graph);
        *w = found == W().sizes.end() ? 0 : found->second.first;
        *h = found == W().sizes.end() ? 0 : found->second.second;
    };
    l.loadGraphic = [](std::int32_t dx, std::int32_t dy, std::vector<std::int32_t>* cells,
                       const std::string& name) -> std::int32_t {
        W().loaded.push_back(name);
        W().divisions[name] = {dx, dy};
        if (name.empty() || W().missing.count(name)) return -1;
        const int whole = W().nextGraph;
        W().nextGraph += 100;
        W().sizes[whole] = SizeOf(name);
        if (cells != nullptr && (dx > 1 || dy > 1)) {
            cells->assign(1, whole);
            for (int i = 0; i < dx * dy; ++i) cells->push_back(whole + 1 + i);
        }
        return whole;
    };
    l.playSystemSound = [](std::int32_t id) { W().sounds.push_back(id); };
}

class TextWindowsTest : public PresentationTest {
  protected:
    void SetUp() override {
        PresentationTest::SetUp();
        WindowFake::Current() = &windowFake_;
        savedSystem_ = TheGameSystem;
        savedInput_ = TheInput;
        TheGameSystem = Game_System();
        InstallWindowFake();
        // Type 10: the key-wait cursor, the skin and the choice cursor, two cells each cursor.
        TheSystemDatabase.SetTypeCount(13);
        Game_DatabaseType& t = TheSystemDatabase.types[10];
        t.fieldKinds = {kStringFieldBase, kNumberFieldBase};
        t.entries.assign(3, Game_DatabaseEntry{});
        const char* names[3] = {"keywait.png", "skin.png", "pointer.png"};
        for (std::size_t i = 0; i < 3; ++i) {
            t.entries[i].strings = {names[i]};
            t.entries[i].numbers = {2};
        }
        TheSystemState.messageSpeed = 1000000;
        TheSystemState.messageDisplayWait = 0;
        TheSystemState.pauseCursorX = 320;
        TheSystemState.choiceSounds = {11, 12, 13};
        interpreter_.branchStates.fill(0);
    }
    void TearDown() override {
        message_.reset();
        choice_.reset();
        ResetTextWindowLibrary();
        TheGameSystem = savedSystem_;
        TheInput = savedInput_;
        WindowFake::Current() = nullptr;
        PresentationTest::TearDown();
    }

    void MakeWindows() {
        choice_ = std::make_unique<Game_ChoiceWindow>();
        message_ = std::make_unique<Game_MessageWindow>();
    }

    // As the message command leaves it.
    void PostMessage(const std::string& text) {
        interpreter_.waitingForWindow = 1;
        TheGameSystem.SetMessageWaiter(1, &interpreter_);
        TheGameSystem.messageText = text;
    }
    // As the choice command leaves it: one line per choice.
    void PostChoices(const std::vector<std::string>& choices, int cancel = -1, int flags = 0) {
        std::string text;
        for (const std::string& c : choices) text += c + "\n";
        TheGameSystem.choiceText = text;
        TheGameSystem.choiceCount = static_cast<int>(choices.size());
        TheGameSystem.choiceCancelCase = cancel;
        TheGameSystem.choiceFlags = flags;
        interpreter_.waitingForWindow = 1;
        TheGameSystem.SetChoiceWaiter(kIndent, &interpreter_);
    }

    // One frame as the scene runs it; the input given holds for this frame only.
    void Frame(const TextWindowInput& in = {}) {
        Game_Input& input = TheInput;
        input.gameButtonPressed[Decide] = in.confirm;
        input.gameButtonPressed[Cancel] = in.cancel;
        input.leftPressed = in.left;
        input.rightPressed = in.right;
        input.verticalRepeat = in.direction;
        TheSystemState.mouseInMessages = in.mouseOn ? 1 : 0;
        input.mouseX = in.mouseX;
        input.mouseY = in.mouseY;
        input.mousePressed[0] = in.leftClick;
        input.mousePressed[1] = in.rightClick;
        fake_.calls.clear();
        windowFake_.calls.clear();
        choice_->Update();
        message_->Update();
        message_->Draw();
        choice_->Draw();
    }
    // Frames until the choices take input.
    void OpenChoices() {
        for (int i = 0; i < 8 && !(choice_->open && choice_->openingDelay <= 0); ++i) Frame();
        ASSERT_TRUE(choice_->open);
        ASSERT_LE(choice_->openingDelay, 0);
    }
    int Delivered() const { return interpreter_.branchStates[kIndent]; }

    static TextWindowInput Confirm() {
        TextWindowInput in;
        in.confirm = true;
        return in;
    }
    static TextWindowInput Direction(int d) {
        TextWindowInput in;
        in.direction = d;
        return in;
    }

    static constexpr int kIndent = 3;
    WindowFake windowFake_;
    std::unique_ptr<Game_ChoiceWindow> choice_;
    std::unique_ptr<Game_MessageWindow> message_;
    Game_Interpreter interpreter_;

  private:
    Game_System savedSystem_{Game_System::QuietConstruction{}};
    Game_Input savedInput_;
};

// ---- The message window ----

TEST_F(TextWindowsTest, OpeningDelayHoldsTheTextBackForItsFrames) {
    // Before version 315 the window reads the setting, from it the message command's copy.
    struct Case {
        int version, setting, captured, delay;
    } cases[] = {{314, 3, 7, 3}, {315, 3, 7, 7}, {315, 3, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version * 100 + c.captured);
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(c.version);
        TheSystemState.messageDisplayWait = c.setting;
        MakeWindows();
        PostMessage("Hello");
        TheGameSystem.messageOpeningDelay = c.captured;
        int firstDrawn = -1;
        for (int frame = 1; frame <= 12 && firstDrawn < 0; ++frame) {
            Frame();
            if (frame == 1) {
                EXPECT_EQ(message_->openingDelay, c.delay);
                EXPECT_EQ(TheGameSystem.windowShown, 1);
            }
            if (!fake_.Drawn().empty()) firstDrawn = frame;
        }
        // Opened in frame 1, placed in frame 1 + delay, revealed by the step of the next.
        EXPECT_EQ(firstDrawn, c.delay + 2);
        EXPECT_EQ(fake_.Drawn(), "Hello");
        EXPECT_EQ(message_->text.originX, 16.0f);
        EXPECT_EQ(message_->text.originY, 304.0f);
    }
}

// The opening delay and the key-wait cursor's cells count sixtieths of a second, as a wait does:
// at 30 or 20 frames a second the text shows after the same time as at 60.
TEST_F(TextWindowsTest, OpeningDelayAndCursorCountByTheFrameStep) {
    TheBasicData.settingNumbers[15] = 315;
    for (int step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        FrameMultiplier = step;
        MakeWindows();
        PostMessage("Hello");
        TheGameSystem.messageOpeningDelay = 6;
        int firstDrawn = -1;
        std::vector<int> phases;
        for (int frame = 1; frame <= 12 && firstDrawn < 0; ++frame) {
            Frame();
            phases.push_back(message_->cursorPhase);
            if (!fake_.Drawn().empty()) firstDrawn = frame;
        }
        // Opened in frame 1, placed when 6 sixtieths have gone, revealed by the next step.
        EXPECT_EQ(firstDrawn, 6 / step + 2);
        for (std::size_t i = 0; i < phases.size(); ++i)
            EXPECT_EQ(phases[i], static_cast<int>((i + 1) * step) % 10) << i;
    }
    FrameMultiplier = 1;
}

TEST_F(TextWindowsTest, AKeyPressedAsTheTextFinishesClosesInThatFrame) {
    TheSystemState.messageSpeed = 60;  // two units a frame
    MakeWindows();
    PostMessage("Hello");
    Frame();
    int closedAt = -1;
    for (int frame = 2; frame <= 8 && closedAt < 0; ++frame) {
        Frame(Confirm());
        if (!message_->open) closedAt = frame;
    }
    // 2, 4, then 6 of 5 units: the third step finishes the text.
    EXPECT_EQ(closedAt, 4);
    EXPECT_EQ(interpreter_.waitingForWindow, 0);
    EXPECT_TRUE(TheGameSystem.messageText.empty());
    EXPECT_EQ(TheGameSystem.messageWaitMode, -1);
    EXPECT_EQ(TheGameSystem.windowShown, 0);
}

TEST_F(TextWindowsTest, KeyWaitShowsTheCursorAndAKeyGoesOn) {
    MakeWindows();
    PostMessage("Ab" + RunOf(0x0F) + "Cd");
    Frame();
    Frame();
    EXPECT_EQ(fake_.Drawn(), "Ab");
    Frame();
    EXPECT_EQ(message_->showCursor, 1);
    EXPECT_EQ(windowFake_.Of("sub").size(), 1u);
    Frame(Confirm());  // lifts the hold
    EXPECT_TRUE(message_->open);
    Frame();
    EXPECT_EQ(fake_.Drawn(), "AbCd");
    Frame(Confirm());
    EXPECT_FALSE(message_->open);
    EXPECT_EQ(interpreter_.waitingForWindow, 0);
}

TEST_F(TextWindowsTest, CloseCodeClosesWithoutAKey) {
    MakeWindows();
    PostMessage("Bye" + RunOf(0x10));
    for (int frame = 0; frame < 4; ++frame) Frame();
    EXPECT_FALSE(message_->open);
    EXPECT_EQ(interpreter_.waitingForWindow, 0);
}

TEST_F(TextWindowsTest, CloseRequestClosesAtOnceUnlessChoicesGoWithTheMessage) {
    MakeWindows();
    PostMessage("Long text");
    Frame();
    TheGameSystem.closeMessageRequest = 1;
    Frame();
    EXPECT_FALSE(message_->open);
    EXPECT_EQ(TheGameSystem.closeMessageRequest, 0);
    EXPECT_EQ(interpreter_.waitingForWindow, 0);
}

TEST_F(TextWindowsTest, KeyWaitCursorPlaceAndAnimation) {
    // The choice window loads its two images first.
    constexpr int kCursor = 300;
    // At 480 device pixels the default cursor top is 454; at scale 2 the stretched cell keeps
    // its top and is twice its height high, whatever the tile size.
    struct Case {
        int scale, tile, windowY;
        WindowCall expected;
    } cases[] = {
        {1, 16, -1, {"sub", 312, 454, 0, 0, kCursor}},
        {2, 32, -1, {"stretched", 624, 454, 656, 486, 9000}},
        {1, 16, 100, {"sub", 312, 110, 0, 0, kCursor}},
        {2, 16, 100, {"stretched", 624, 220, 656, 252, 9000}},
        {1, 16, 1000, {"sub", 312, 464, 0, 0, kCursor}},
        // Held above the bottom of the game's screen (240 high at scale 2), as at scale 1.
        {2, 16, 1000, {"stretched", 624, 464, 656, 496, 9000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale * 10000 + c.windowY);
        WindowScale = c.scale;
        TileSize = c.tile;
        TheSystemState.messageWindowY = c.windowY;
        TheSystemState.pauseCursorY = 10;
        windowFake_.nextGraph = 100;
        MakeWindows();
        PostMessage("A");
        Frame();
        Frame();
        Frame();
        const std::vector<WindowCall> drawn = windowFake_.Of(c.expected.kind);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].a, c.expected.a);
        EXPECT_EQ(drawn[0].b, c.expected.b);
        EXPECT_EQ(drawn[0].c, c.expected.c);
        EXPECT_EQ(drawn[0].d, c.expected.d);
        EXPECT_EQ(drawn[0].graph, c.expected.graph);
        // The derived cell goes again.
        EXPECT_EQ(windowFake_.Of("destroy").size(), c.scale == 2 ? 1u : 0u);
    }
    // Two cells of 16 pixels, five frames each.
    WindowScale = 1;
    TheSystemState.messageWindowY = -1;
    MakeWindows();
    PostMessage("A");
    std::vector<int> sources;
    for (int frame = 0; frame < 14; ++frame) {
        Frame();
        const auto drawn = windowFake_.Of("sub");
        if (!drawn.empty()) sources.push_back(drawn[0].d);
    }
    // Shown from the second frame (phase 2) on.
    EXPECT_EQ(sources, (std::vector<int>{0, 0, 0, 16, 16, 16, 16, 16, 0, 0, 0, 0, 0}));
}

TEST_F(TextWindowsTest, MissingCursorImageIsReportedAndTheWindowStillCloses) {
    shell_test::ReportCapture capture;
    TheSystemDatabase.types[10].entries[0].strings = {"nothere.png"};
    windowFake_.missing.insert("nothere.png");
    MakeWindows();
    EXPECT_EQ(message_->cursorLoaded, 0);
    // The cursor image is loaded whole: its report names the file undivided, whatever number
    // of cells the database gives it.
    EXPECT_EQ(windowFake_.divisions["nothere.png"], std::make_pair(1, 1));
    PostMessage("Hi");
    Frame();
    Frame();
    EXPECT_TRUE(windowFake_.Of("sub").empty());
    Frame(Confirm());
    EXPECT_FALSE(message_->open);
}

// ---- The choice window ----

TEST_F(TextWindowsTest, InitialChoiceIsClampedAndConsumed) {
    struct Case {
        int setting, expected;
    } cases[] = {{7, 2}, {-4, 0}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        MakeWindows();
        TheSystemState.choiceCursorStart = c.setting;
        PostChoices({"One", "Two", "Three"});
        OpenChoices();
        EXPECT_EQ(choice_->index, c.expected);
        EXPECT_EQ(TheSystemState.choiceCursorStart, 0);
    }
}

TEST_F(TextWindowsTest, CursorWrapsSkipsEmptyChoicesAndAlwaysSounds) {
    struct Case {
        std::vector<std::string> choices;
        int start, direction, expected;
    } cases[] = {
        {{"A", "B", "C"}, 0, 8, 2}, {{"A", "B", "C"}, 2, 2, 0}, {{"A", "B", "C"}, 1, 2, 2},
        {{"A", "", "C"}, 0, 2, 2},  {{"A", "", "C"}, 2, 8, 0},  {{"A", ""}, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.direction);
        MakeWindows();
        TheSystemState.choiceCursorStart = c.start;
        PostChoices(c.choices);
        OpenChoices();
        windowFake_.sounds.clear();
        Frame(Direction(c.direction));
        EXPECT_EQ(choice_->index, c.expected);
        EXPECT_EQ(TheGameSystem.selectedChoice, c.expected);
        EXPECT_EQ(windowFake_.sounds, std::vector<int>{12});
    }
}

TEST_F(TextWindowsTest, EveryWayOfClosingDeliversItsResult) {
    TextWindowInput cancel, left, right, both;
    cancel.cancel = true;
    left.left = true;
    right.right = true;
    both.confirm = both.cancel = true;
    struct Case {
        const char* name;
        TextWindowInput input;
        bool forced;
        int flags, delivered, sound;
    } cases[] = {
        {"choice 1", Confirm(), false, 0, 3, 11},
        {"cancel", cancel, false, 0, 2, 13},
        {"left key", left, false, 1, 100, 13},
        {"right key", right, false, 2, 101, 13},
        {"forced close", {}, true, 4, 102, -1},
        {"forced close without its result", {}, true, 0, 3, -1},
        {"confirm beats cancel", both, false, 0, 3, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeWindows();
        TheSystemState.choiceCursorStart = 1;
        PostChoices({"Yes", "No", "Maybe"}, 0, c.flags);
        OpenChoices();
        windowFake_.sounds.clear();
        TheGameSystem.closeChoiceRequest = c.forced ? 1 : 0;
        Frame(c.input);
        EXPECT_FALSE(choice_->open);
        EXPECT_EQ(Delivered(), c.delivered);
        EXPECT_EQ(interpreter_.waitingForWindow, 0);
        EXPECT_EQ(TheGameSystem.choiceWaitIndent, -1);
        EXPECT_TRUE(TheGameSystem.choiceText.empty());
        // A script that reads the current choice in the closing frame finds none.
        if (!c.forced) {
            EXPECT_EQ(TheGameSystem.selectedChoice, -1);
        }
        if (c.sound >= 0) {
            ASSERT_FALSE(windowFake_.sounds.empty());
            EXPECT_EQ(windowFake_.sounds.front(), c.sound);
        }
    }
}

TEST_F(TextWindowsTest, WithoutCancelTheCancelKeyAndTheSideKeysDoNothing) {
    MakeWindows();
    PostChoices({"Yes", "No"});
    OpenChoices();
    TextWindowInput in;
    in.cancel = in.left = in.right = true;
    in.mouseOn = true;
    in.rightClick = true;
    Frame(in);
    EXPECT_TRUE(choice_->open);
    EXPECT_TRUE(windowFake_.sounds.empty());
}

TEST_F(TextWindowsTest, FrameFadesInAndTheCursorWaitsForIt) {
    TheSystemState.showChoiceWindow = 1;
    MakeWindows();
    PostChoices({"Yes", "No"});
    std::vector<int> alphas;
    std::vector<bool> cursors;
    for (int frame = 0; frame < 12; ++frame) {
        Frame();
        // The skin's cells are graphs 101..109, the cursor's 201...; the frame's alpha is the
        // last blend selected before its first cell.
        int alpha = -1;
        bool cursorDrawn = false;
        WindowCall blend;
        for (const WindowCall& call : windowFake_.calls) {
            if (call.kind == "blend") blend = call;
            if (call.kind != "stretched") continue;
            if (alpha < 0 && call.graph > 100 && call.graph < 110) {
                alpha = blend.a == kWindowBlendNone ? 255 : blend.b;
            }
            cursorDrawn |= call.graph > 200 && call.graph < 300;
        }
        if (alpha < 0) {
            EXPECT_FALSE(cursorDrawn);
            continue;
        }
        alphas.push_back(alpha);
        cursors.push_back(cursorDrawn);
    }
    ASSERT_GE(alphas.size(), 5u);
    EXPECT_EQ(std::vector<int>(alphas.begin(), alphas.begin() + 5),
              (std::vector<int>{64, 128, 192, 255, 255}));
    EXPECT_EQ(std::vector<bool>(cursors.begin(), cursors.begin() + 5),
              (std::vector<bool>{false, false, false, true, true}));
}

// The choices' opening delay and the frame's fade are in sixtieths of a second: at 30 or 20 frames
// a second the frame shows the fade's steps of the moments drawn and is whole as soon.
TEST_F(TextWindowsTest, ChoiceDelayAndFadeGoByTheFrameStep) {
    TheSystemState.showChoiceWindow = 1;
    struct Case {
        int step, firstShown;
        std::vector<int> alphas;
    } cases[] = {{1, 6, {64, 128, 192, 255}}, {2, 4, {128, 255}}, {3, 4, {192, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        FrameMultiplier = c.step;
        MakeWindows();
        PostChoices({"Yes", "No"});
        std::vector<int> alphas;
        int firstShown = -1;
        for (int frame = 1; frame <= 12 && (alphas.empty() || alphas.back() != 255); ++frame) {
            Frame();
            if (choice_->frameAlpha == 0) continue;
            if (firstShown < 0) firstShown = frame;
            alphas.push_back(choice_->frameAlpha);
        }
        // Opened in frame 1; the 4 sixtieths of delay run out before the fade's first step.
        EXPECT_EQ(firstShown, c.firstShown);
        EXPECT_EQ(alphas, c.alphas);
    }
    FrameMultiplier = 1;
}

TEST_F(TextWindowsTest, WithoutTheFrameSettingOnlyCursorAndChoicesAreDrawn) {
    TheSystemState.showChoiceWindow = 0;
    MakeWindows();
    PostChoices({"Yes", "No"});
    OpenChoices();
    Frame();
    ASSERT_FALSE(windowFake_.Of("stretched").empty());
    for (const WindowCall& call : windowFake_.Of("stretched")) EXPECT_GT(call.graph, 200);
    EXPECT_EQ(fake_.Drawn(), "YesNo");
}

TEST_F(TextWindowsTest, FrameAndCursorRectanglesFollowTheMargins) {
    TheSystemState.showChoiceWindow = 1;
    TheSystemState.choiceMarginX = 6;
    TheSystemState.choiceMarginY = 5;
    TheSystemState.choiceWindowX = 200;
    TheSystemState.choiceWindowY = 100;
    MakeWindows();
    PostChoices({"Yes", "Nope"});
    OpenChoices();
    // Four characters of ten pixels; two lines of 20.
    EXPECT_EQ(choice_->windowWidth, 40);
    EXPECT_EQ(choice_->windowX, 180);
    EXPECT_EQ(choice_->windowY, 100);
    const ChoiceRect frame = choice_->FrameRect();
    EXPECT_EQ(frame.left, 174);
    EXPECT_EQ(frame.right, 226);
    EXPECT_EQ(frame.bottom, 100 + 10 + choice_->windowHeight);
    const ChoiceRect second = choice_->CursorRect(1);
    EXPECT_EQ(second.left, 176);
    EXPECT_EQ(second.right, 224);
    EXPECT_EQ(second.top, 105 + choice_->text.lineTops[1] - 3);
    EXPECT_EQ(choice_->text.originX, 180.0f);
    EXPECT_EQ(choice_->text.originY, 105.0f);
}

// Games made before version 230 frame their choices by the tile size: the window is 26 pixels
// larger each way, the text sits inside it, and the frame and the cursor take the old offsets.
TEST_F(TextWindowsTest, OlderGamesPlaceFrameAndCursorByTheTileSize) {
    struct Case {
        int tile, version;
        int textInset;                           // of the text origin from the window's corner
        int frameLeft, frameRight, frameBottom;  // bottom from the window's top plus its height
        int cursorLeft, cursorRight, cursorTop;  // top from the window's top plus the line's top
    };
    // Two lines of 20 pixels, 40 wide: a window of 66 by 66 centred on 200, its left at 167.
    const Case cases[] = {
        {16, 220, 8, 166, 225, -10, 173, 218, 7},  {32, 220, 14, 167, 236, 2, 177, 224, 12},
        {40, 220, 18, 167, 246, 2, 183, 230, 16},  {40, 228, 18, 167, 246, 8, 183, 230, 16},
        {48, 220, 21, 167, 249, 12, 182, 235, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tile " << c.tile << " version " << c.version);
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(c.version);
        TileSize = c.tile;
        TheSystemState.showChoiceWindow = 1;
        TheSystemState.choiceWindowX = 200;
        TheSystemState.choiceWindowY = 100;
        MakeWindows();
        PostChoices({"Yes", "Nope"});
        OpenChoices();
        for (int i = 0; i < 4; ++i) Frame();
        ASSERT_EQ(choice_->windowWidth, 66);
        ASSERT_EQ(choice_->windowHeight, 66);
        ASSERT_EQ(choice_->windowX, 167);
        EXPECT_EQ(choice_->text.originX, 167.0f + c.textInset);
        EXPECT_EQ(choice_->text.originY, 100.0f + c.textInset);
        // The frame's cells, then the cursor's around the first choice: each first cell at its
        // rectangle's top-left corner, each seventh at its bottom-left; the cells are 8 square.
        const std::vector<WindowCall> cells = windowFake_.Of("stretched");
        ASSERT_EQ(cells.size(), 18u);
        const int bottom = 100 + 66 + c.frameBottom;
        EXPECT_EQ(cells[0].a, c.frameLeft);
        EXPECT_EQ(cells[0].b, 100);
        EXPECT_EQ(cells[2].c, c.frameRight - 8);
        EXPECT_EQ(cells[6].b, bottom - 8);
        EXPECT_EQ(cells[6].d, bottom);
        const int top = 100 + choice_->text.lineTops[0] + c.cursorTop;
        EXPECT_EQ(cells[9].a, c.cursorLeft);
        EXPECT_EQ(cells[9].b, top);
        EXPECT_EQ(cells[11].c, c.cursorRight - 8);
        // Three below the line, which the smallest tiles start one lower.
        EXPECT_EQ(cells[15].d, top + 20 + 3 - (c.tile == 16 ? 1 : 0));
    }
}

TEST_F(TextWindowsTest, MouseSelectsOnlyChoicesWithLines) {
    MakeWindows();
    TheSystemState.choiceWindowX = 200;
    TheSystemState.choiceWindowY = 100;
    PostChoices({"Yes", "", "No", "", ""}, 0);
    OpenChoices();
    ASSERT_EQ(choice_->text.lineTops.size(), 3u);
    TextWindowInput in;
    in.mouseOn = true;
    const ChoiceRect third = choice_->CursorRect(2);
    in.mouseX = (third.left + third.right) / 2;
    in.mouseY = (third.top + third.bottom) / 2;
    Frame(in);
    EXPECT_EQ(choice_->index, 2);
    // Below every line: the empty last choices are not there to be hit.
    in.mouseY = third.bottom + 2;
    Frame(in);
    EXPECT_EQ(choice_->index, 2);
    in.leftClick = true;
    Frame(in);
    EXPECT_EQ(Delivered(), 4);
}

TEST_F(TextWindowsTest, ChoicesWithoutAnyLineCloseAtOnceWithTheCancelValue) {
    // Without the frame the cursor is drawn as soon as the window shows: a closed window shows
    // nothing, neither in the closing frame nor in the frames after.
    TheSystemState.showChoiceWindow = 0;
    MakeWindows();
    PostChoices({RunOf(0x05)}, 0);
    Frame();
    EXPECT_FALSE(choice_->open);
    EXPECT_EQ(Delivered(), 2);
    EXPECT_EQ(TheGameSystem.selectedChoice, 0);
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(choice_->shown, 0);
        EXPECT_TRUE(windowFake_.Of("stretched").empty());
        Frame();
    }
}

TEST_F(TextWindowsTest, ChoicesWaitForTheirMessageWhichWaitsForThem) {
    TheSystemState.messageSpeed = 60;
    MakeWindows();
    PostMessage("Pick one");
    TheGameSystem.messageWithChoices = 1;
    PostChoices({"Yes", "No"});
    Frame();
    Frame();
    EXPECT_FALSE(choice_->open);
    EXPECT_EQ(TheGameSystem.selectedChoice, -1);
    for (int i = 0; i < 8 && !choice_->open; ++i) Frame(Confirm());
    ASSERT_TRUE(choice_->open);
    // The finished message stays without its cursor; keys do not close it.
    EXPECT_TRUE(message_->open);
    EXPECT_EQ(message_->showCursor, 0);
    OpenChoices();
    Frame(Direction(2));
    Frame(Confirm());
    // The choice closes first and the message follows in the same frame.
    EXPECT_EQ(Delivered(), 3);
    EXPECT_FALSE(message_->open);
    EXPECT_EQ(TheGameSystem.messageWithChoices, 0);
    EXPECT_EQ(TheGameSystem.closeMessageAfterChoice, 0);
}

TEST_F(TextWindowsTest, MissingSkinAndCursorAreReportedAndChoicesStillWork) {
    shell_test::ReportCapture capture;
    TheSystemDatabase.types[10].entries[1].strings = {"gone.png"};
    TheSystemDatabase.types[10].entries[2].strings = {"flat.png"};
    windowFake_.missing.insert("gone.png");
    MakeWindows();
    EXPECT_EQ(choice_->skinLoaded, 0);
    // A 3-pixel-high cursor cannot hold two blocks of three rows: the three-line warning.
    EXPECT_EQ(choice_->cursorCellHeight, 0);
    ASSERT_EQ(capture.reports().size(), 1u);
    TheSystemState.showChoiceWindow = 1;
    PostChoices({"Yes", "No"});
    OpenChoices();
    Frame(Confirm());
    EXPECT_EQ(Delivered(), 2);
}

TEST_F(TextWindowsTest, ReloadingReleasesEveryGraphOnceAndKeepsNoStaleHandle) {
    MakeWindows();
    const std::vector<std::int32_t> skin = choice_->skinGraphs;
    ASSERT_EQ(skin.size(), 10u);
    windowFake_.missing.insert("skin.png");
    windowFake_.missing.insert("pointer.png");
    windowFake_.calls.clear();
    choice_->LoadSkin();
    std::multiset<int> destroyed;
    for (const WindowCall& call : windowFake_.Of("destroy")) destroyed.insert(call.graph);
    for (const int graph : skin) EXPECT_EQ(destroyed.count(graph), 1u);
    EXPECT_TRUE(choice_->skinGraphs.empty());
    windowFake_.calls.clear();
    choice_->LoadSkin();
    EXPECT_TRUE(windowFake_.Of("destroy").empty());
}

}  // namespace
