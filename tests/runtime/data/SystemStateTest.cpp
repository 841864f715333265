/*
 * Tests how the system state of a game advances and draws its screen effects, and how its part of
 * a save is written and read in the formats from 95 to 140. Drawing passes through a table of
 * hooks, which the fixture fills with recorders, so a test compares lists of call texts and needs
 * no window. The save tests set WriteSave and ReadSave against a separate, ordered list of the
 * items in the layout. State, stream, database and screen settings are globals: the fixture sets
 * the screen values before it builds a state, because the constructor reads them, and replaces the
 * state before it takes the recorders away.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/base/GameIni.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/SaveStream.h"

namespace {

// Every drawing call, as text.
std::vector<std::string> Calls;
// One counter serves graphs and soft images alike, so the number in an expected text depends on
// the order of creation: a first capture takes 100 for its soft image and 101 for its graph.
std::int32_t NextHandle = 100;

// Joins a name and its numbers into one comparable string, as in "PutGraph(0,0,100,0)". The
// arguments widen to long long, so a bool prints as 0 or 1 and an unsigned colour keeps its
// positive value.
std::string Text(const char* name, std::initializer_list<long long> args) {
    std::string s = name;
    s += "(";
    bool first = true;
    for (long long a : args) {
        if (!first) s += ",";
        s += std::to_string(a);
        first = false;
    }
    return s + ")";
}

// Builds the hook table whose entries log their arguments and return fixed or counted values. The
// lambdas capture nothing and share their results through Calls and NextHandle, which is why both
// live outside the fixture.
SystemStateDrawing RecordingDrawing() {
    SystemStateDrawing d{};
    d.createDrawableGraph = [](std::int32_t w, std::int32_t h, bool alpha) {
        Calls.push_back(Text("CreateDrawableGraph", {w, h, alpha}));
        return NextHandle++;
    };
    d.destroyGraph = [](std::int32_t g) {
        Calls.push_back(Text("DestroyGraph", {g}));
        return 0;
    };
    d.putGraph = [](std::int32_t x, std::int32_t y, std::int32_t g, bool t) {
        Calls.push_back(Text("PutGraph", {x, y, g, t}));
        return 0;
    };
    d.setDrawTarget = [](std::int32_t g) {
        Calls.push_back(Text("SetDrawTarget", {g}));
        return 0;
    };
    d.setBlendMode = [](std::int32_t m, std::int32_t p) {
        Calls.push_back(Text("SetBlendMode", {m, p}));
        return 0;
    };
    d.setDrawBrightness = [](std::int32_t r, std::int32_t g, std::int32_t b) {
        Calls.push_back(Text("SetDrawBrightness", {r, g, b}));
        return 0;
    };
    // This hook leaves no entry in the log; its result shows up as the colour of PaintRectangle
    // instead. Red sits in the top byte, so white is 16777215 and full blue alone is 255.
    d.composeScreenColor = [](std::int32_t r, std::int32_t g, std::int32_t b) {
        return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
    };
    d.paintRectangle = [](std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                          std::uint32_t c, bool fill) {
        Calls.push_back(Text("PaintRectangle", {x1, y1, x2, y2, c, fill}));
        // A value the other hooks do not use as their fixed result, so that a test can tell that
        // DrawFlash hands back the result of the rectangle call.
        return 7;
    };
    d.runHsbFilter = [](std::int32_t g, std::int32_t m, std::int32_t h, std::int32_t s,
                        std::int32_t b) {
        Calls.push_back(Text("Hsb", {g, m, h, s, b}));
        return 0;
    };
    d.runGaussFilter = [](std::int32_t g, std::int32_t w, std::int32_t s) {
        Calls.push_back(Text("Gauss", {g, w, s}));
        return 0;
    };
    d.newScreenSoftImage = [](std::int32_t w, std::int32_t h) {
        Calls.push_back(Text("NewScreenSoftImage", {w, h}));
        return NextHandle++;
    };
    d.copyScreenToSoftImage = [](std::int32_t s) {
        Calls.push_back(Text("CopyScreenToSoftImage", {s}));
        return 0;
    };
    d.graphFromSoftImage = [](std::int32_t s) {
        Calls.push_back(Text("GraphFromSoftImage", {s}));
        return NextHandle++;
    };
    d.releaseSoftImage = [](std::int32_t s) {
        Calls.push_back(Text("ReleaseSoftImage", {s}));
        return 0;
    };
    d.setMouseCursorVisible = [](std::int32_t v) {
        Calls.push_back(Text("SetMouseCursorVisible", {v}));
        return 0;
    };
    return d;
}

class SystemStateTest : public ::testing::Test {
  protected:
    // The recorders go in first, so that whatever replacing the previous state calls reaches them.
    // The screen size, scale and tile size must also be in place before the state is built, since
    // its constructor derives positions and font sizes from them.
    void SetUp() override {
        GetSystemStateDrawing() = RecordingDrawing();
        Calls.clear();
        NextHandle = 100;
        ScreenWidth = 640;
        ScreenHeight = 480;
        WindowScale = 1;
        TileSize = 16;
        FrameMultiplier = 1;
        TheSystemState = Game_SystemState();
        // Cleared a second time because replacing the state may itself have drawn or released
        // something, which is not part of the test.
        Calls.clear();
    }
    void TearDown() override {
        // The state is replaced while the recorders are still installed, because letting go of its
        // soft images goes through the hooks. Resetting the hooks first would send the test's
        // invented handles elsewhere.
        TheSystemState = Game_SystemState(Game_SystemState::QuietConstruction{});
        ResetSystemStateDrawing();
        TheSaveStream.Release();
        TheSystemDatabase = Game_Database();
        GameIniSettings = GameIniValues{};
        ScreenWidth = 640;
        ScreenHeight = 480;
        WindowScale = 1;
        TileSize = 16;
    }

    // Calls made by one action.
    std::vector<std::string> During(const std::function<void()>& action) {
        // Anything logged before the action is dropped, so set-up calls need no clearing by the
        // caller. The result is a copy, which a later call of During does not change.
        Calls.clear();
        action();
        return Calls;
    }
};

}  // namespace

TEST_F(SystemStateTest, ResetForScreenFollowsScreenTileSizeAndSettings) {
    // The first five fields are what goes in, the others what a newly built state must hold.
    struct Case {
        std::int32_t width, scale, tile, iniLevel, version;
        std::int32_t font, ruby, pauseX, pauseY, entryX, entryY, margin;
        float factor;
    };
    // The positions follow the tile size and drop the fraction: tile 32 gives a pause cursor at
    // 320 and 137, where 32 * 4.3 is 137.6. The rows with versions 229 and 0 expect a choice
    // margin of -999, those with 250 a real margin.
    for (const Case& c : std::vector<Case>{
             {800, 1, 16, 0, 250, 28, 10, 160, 68, 75, 200, 14, 1.0f},
             {1280, 2, 32, 1, 250, 22, 10, 320, 137, 150, 400, 7, 0.5f},
             {640, 2, 40, 2, 229, 12, 5, 400, 172, 188, 500, -999, 0.25f},
             {639, 1, 48, 7, 0, 12, 5, 480, 206, 225, 600, -999, 0.25f},
         }) {
        SCOPED_TRACE(c.width);
        ScreenWidth = c.width;
        WindowScale = c.scale;
        TileSize = c.tile;
        GameIniSettings.FrameSkip = c.iniLevel;
        TheBasicData.SetDefaults();
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(c.version);
        // Everything the constructor reads has to be set by now. The object is a local one, yet
        // building it also changes the frame-skip level of TheSystemState and the ini values,
        // which the checks below look at.
        Game_SystemState s;
        EXPECT_EQ(s.baseFontSize, c.font);
        EXPECT_EQ(s.rubyFontSize, c.ruby);
        EXPECT_EQ(s.pauseCursorX, c.pauseX);
        EXPECT_EQ(s.pauseCursorY, c.pauseY);
        EXPECT_EQ(s.keyboardEntryX, c.entryX);
        EXPECT_EQ(s.keyboardEntryY, c.entryY);
        EXPECT_EQ(s.choiceMarginX, c.margin);
        EXPECT_EQ(s.choiceMarginY, c.margin);
        // The level goes to the live system state and "Game.ini", held to 0..2.
        EXPECT_EQ(TheSystemState.GetFrameSkipFactor(), c.factor);
        // In the last row the ini asks for level 7: min(7, 2) stores 2, whose factor is 0.25. The
        // same value must stand in the ini settings afterwards, so state and settings agree.
        EXPECT_EQ(TheSystemState.frameSkipLevel, std::min(c.iniLevel, 2));
        EXPECT_EQ(GameIniSettings.FrameSkip, std::min(c.iniLevel, 2));
        EXPECT_EQ(s.fontNames, std::vector<std::string>(5));
        EXPECT_EQ(s.effectsActive, 0);
    }
    // TearDown does not touch TheBasicData, so the version number written into it has to be undone
    // here, or later tests would build their states with it.
    TheBasicData.SetDefaults();
}

TEST_F(SystemStateTest, AToneChangeShowsTheStartFirstAndEndsOnTheTarget) {
    for (std::int32_t n : {0, 1, 4, 30}) {
        SCOPED_TRACE(n);
        Game_SystemState& s = TheSystemState;
        // Set before the change begins, because a tone change starts from the tone shown at that
        // moment. The components mix signs and directions: one rises from -100 to 200, one falls
        // from 40 to -255.
        s.toneCurrent = {-100, 40, 0};
        StartToneChange(200, -255, 10, n);
        s.UpdateEffects();
        EXPECT_EQ(s.toneCurrent, (std::array<std::int16_t, 3>{-100, 40, 0}));
        // A length of n takes n + 2 updates to reach the target. For n = 4 the first update shows
        // the start, updates 2 to 5 lie in between and the sixth lands on 200; for n = 0 the loop
        // does not run and the second update lands.
        for (std::int32_t update = 2; update <= n + 1; ++update) {
            s.UpdateEffects();
            EXPECT_NE(s.toneCurrent[0], 200) << update;
        }
        s.UpdateEffects();
        EXPECT_EQ(s.toneCurrent, (std::array<std::int16_t, 3>{200, -255, 10}));
        // -1 marks a finished change. 0 still means that the target has to be shown, so the two
        // values must be kept apart; a further update at -1 leaves the tone alone.
        EXPECT_EQ(s.toneFramesLeft, -1);
        s.UpdateEffects();
        EXPECT_EQ(s.toneCurrent, (std::array<std::int16_t, 3>{200, -255, 10}));
    }
}

// Frame counts are sixtieths of a second: at a lower frame rate each update stands for more of
// them, and a tone change, a flash and a screen effect of the same length end on the same update.
TEST_F(SystemStateTest, EveryCountdownTakesTheFrameStep) {
    Game_SystemState& s = TheSystemState;
    for (std::int32_t step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        FrameMultiplier = step;
        // A fresh state drops the effect screen of the previous step. With the counter back at 100
        // the new screen gets the handle that the expected texts below name.
        s = Game_SystemState();
        NextHandle = 100;
        StartToneChange(100, 100, 100, 12);
        StartFlash(0, 0, 0, 12);
        // The effects ask for 13 frames where tone and flash ask for 12, because those two store
        // one frame more than they are given. Types 1 and 3 fill the first effect set, 6 and 8 the
        // second.
        s.SetScreenEffect(1, 90, 0, 0, 13);
        s.SetScreenEffect(3, 8, 0, 0, 13);
        s.SetScreenEffect(6, 90, 0, 0, 13);
        s.SetScreenEffect(8, 8, 0, 0, 13);
        // Rounded up, since a last partial step still needs an update: 13 frames take 13 updates
        // at step 1, 7 at step 2 and 5 at step 3.
        const std::int32_t updates = (13 + step - 1) / step;
        for (std::int32_t update = 1; update <= updates; ++update) {
            s.UpdateEffects();
            // At the last update the count must no longer be above 0, even when the step goes past
            // the end: with step 2, six updates leave 1 frame and the seventh uses it up.
            const bool running = update < updates;
            EXPECT_EQ(s.toneFramesLeft > 0, running) << update;
            EXPECT_EQ(s.flashFramesLeft > 0, running) << update;
            for (const auto& set : s.effectSets) {
                EXPECT_EQ(set.colourFramesLeft > 0, running) << update;
                EXPECT_EQ(set.blurFramesLeft > 0, running) << update;
            }
        }
        // The effects now show their targets, as the tone does one update later.
        EXPECT_EQ(During([&] { s.ProcessScreenEffect(1); }),
                  (std::vector<std::string>{"Hsb(100,0,90,0,0)", "Gauss(100,8,800)"}));
        s.UpdateEffects();
        EXPECT_EQ(s.toneCurrent, (std::array<std::int16_t, 3>{100, 100, 100}));
    }
    FrameMultiplier = 1;
}

TEST_F(SystemStateTest, FrameCountsThatCannotBeHeldAreClampedAndNeverDivideByZero) {
    Game_SystemState& s = TheSystemState;
    // One frame is added to the length before it is stored, so -1 lands on 0 and must be raised to
    // 1, while 32767 and 65535 pass the top of an int16 and must be held there.
    for (std::int32_t n : {-1, 65535, 32767, -100000}) {
        SCOPED_TRACE(n);
        StartToneChange(50, 50, 50, n);
        EXPECT_GE(s.toneFramesTotal, 1);
        // Both counts must start equal: this is how the first update of a change is known to show
        // its start, with the whole distance still to go.
        EXPECT_EQ(s.toneFramesLeft, s.toneFramesTotal);
        StartFlash(0, 0, 0, n);
        EXPECT_GE(s.flashFramesTotal, 1);
    }
    StartToneChange(50, 50, 50, 65535);
    EXPECT_EQ(s.toneFramesTotal, 32767);
    // A saved total of 0 counts as 1.
    s.toneFramesLeft = 3;
    s.toneFramesTotal = 0;
    s.toneStart = {10, 10, 10};
    s.toneTarget = {0, 0, 0};
    s.UpdateEffects();
    // The tone is target + (start - target) * left / total. With a total of 0 taken as 1 this is 0
    // + 10 * 3 / 1 = 30, and no division by zero takes place.
    EXPECT_EQ(s.toneCurrent[0], 30);
    s.flashFramesLeft = 5;
    s.flashFramesTotal = 0;
    // The flash strength is 255 * left / total, here 255 * 5 / 1 = 1275. The result is passed on
    // as it is, not held to 255.
    EXPECT_EQ(During([&] { s.DrawFlash(); })[0], "SetBlendMode(1,1275)");
}

TEST_F(SystemStateTest, FlashAndTonePasses) {
    Game_SystemState& s = TheSystemState;
    StartFlash(0, 0, 0, 9);
    // Flash colours are offsets from white: 0, 0, 0 paints 255, 255, 255, which packs to 16777215.
    // Nothing has been counted down yet, so the blend strength is the full 255.
    EXPECT_EQ(During([&] { EXPECT_EQ(s.DrawFlash(), 7); }),
              (std::vector<std::string>{"SetBlendMode(1,255)", "SetDrawBrightness(255,255,255)",
                                        "PaintRectangle(0,0,640,480,16777215,1)"}));
    StartFlash(-255, -255, -255, 9);
    // A flash of 9 frames stores 10; after this one update 9 are left, and 255 * 9 / 10 = 229.5 is
    // cut to 229. The offsets of -255 turn the rectangle black.
    s.UpdateEffects();
    EXPECT_EQ(During([&] { s.DrawFlash(); }),
              (std::vector<std::string>{"SetBlendMode(1,229)", "SetDrawBrightness(255,255,255)",
                                        "PaintRectangle(0,0,640,480,0,1)"}));
    s.flashFramesLeft = 0;
    // With no frames left DrawFlash returns 0 and leaves the blend mode and brightness as they
    // were.
    EXPECT_TRUE(During([&] { EXPECT_EQ(s.DrawFlash(), 0); }).empty());

    // One negative, one neutral and one oversized component. The darkening pass adds only the
    // negative part to 255, giving 200, 255, 255; the 300 is left for the brightening pass.
    s.toneCurrent = {-55, 0, 300};
    std::array<std::int32_t, 3> out{};
    EXPECT_EQ(During([&] { s.ApplyTone(false, false, &out); }),
              (std::vector<std::string>{"SetDrawBrightness(200,255,255)"}));
    EXPECT_EQ(out, (std::array<std::int32_t, 3>{200, 255, 255}));
    // Brightening is a second, additive pass: the positive parts are painted as a rectangle over
    // the screen. Here red and green give 0 and blue is held to 255, so the packed colour is 255.
    EXPECT_EQ(During([&] { s.ApplyTone(true, false); }),
              (std::vector<std::string>{"SetBlendMode(2,255)", "SetDrawBrightness(255,255,255)",
                                        "PaintRectangle(0,0,640,480,255,1)"}));
    // With the second argument set, the call puts the brightness back to full whatever the tone
    // is, so that later drawing is not darkened.
    EXPECT_EQ(During([&] { s.ApplyTone(false, true); }),
              (std::vector<std::string>{"SetDrawBrightness(255,255,255)"}));
    s.toneCurrent = {1, 2, 3};
    // No component is negative, so there is nothing to darken and the brightness is not even set.
    EXPECT_TRUE(During([&] { s.ApplyTone(false, false); }).empty());
    s.toneCurrent = {0, -3, 0};
    // The blend mode and brightness are still set for the additive pass, but without a positive
    // component no rectangle follows.
    EXPECT_EQ(During([&] { s.ApplyTone(true, false); }),
              (std::vector<std::string>{"SetBlendMode(2,255)", "SetDrawBrightness(255,255,255)"}));
}

TEST_F(SystemStateTest, BlurStrengthSetAtOnceOrReachedOverFrames) {
    Game_SystemState& s = TheSystemState;
    // A length of 0 applies the strength at once. The filter gets the strength times 100, so 20
    // becomes 2000, with the wide width of 16.
    s.SetScreenEffect(3, 20, 0, 0, 0);
    EXPECT_EQ(During([&] { s.ProcessScreenEffect(1); }),
              (std::vector<std::string>{"Gauss(100,16,2000)"}));
    // Type -1 clears both effect sets, so the timed blur that follows starts from no blur and not
    // from 20.
    s.SetScreenEffect(-1, 0, 0, 0, 0);
    s.SetScreenEffect(3, 20, 0, 0, 10);
    // Nothing on the first frame (frames left equals total, still above 0).
    EXPECT_TRUE(During([&] { s.ProcessScreenEffect(1); }).empty());
    std::vector<std::string> strengths;
    // Runs two updates past the 10 frames asked for, so the last entries show what remains once
    // the countdown is over.
    for (int frame = 0; frame < 12; ++frame) {
        s.UpdateEffects();
        for (const std::string& call : During([&] { s.ProcessScreenEffect(1); })) {
            strengths.push_back(call);
        }
    }
    EXPECT_EQ(strengths.front(), "Gauss(100,8,200)");
    // The fourth update: 20 * 4 / 10 = 8, sent as 800 with width 8. One update later the strength
    // is 10, sent as 1000, and the width has changed to 16.
    EXPECT_EQ(strengths[3], "Gauss(100,8,800)");
    EXPECT_EQ(strengths[4], "Gauss(100,16,1000)");
    // A strength reached over frames stops at 1600 and stays there after the countdown ends,
    // although the same 20 set at once gave 2000.
    EXPECT_EQ(strengths.back(), "Gauss(100,16,1600)");
    for (const std::string& call : strengths) EXPECT_LE(std::stoi(call.substr(13)), 1600) << call;
    // A small target set at once uses the narrow width.
    s.SetScreenEffect(8, 8, 0, 0, 0);
    // Stage 2 applies the second effect set only: the blur of 20 still held by the first set does
    // not appear. It then goes back to the back screen, resets blending and brightness, and copies
    // the effect screen over with no transparency.
    EXPECT_EQ(
        During([&] { s.ProcessScreenEffect(2); }),
        (std::vector<std::string>{"Gauss(100,8,800)", "SetDrawTarget(-2)", "SetBlendMode(0,255)",
                                  "SetDrawBrightness(255,255,255)", "PutGraph(0,0,100,0)"}));
}

TEST_F(SystemStateTest, ColourEffectsContinueFromTheValueShownAndNormaliseTheHue) {
    Game_SystemState& s = TheSystemState;
    s.SetScreenEffect(1, 100, 40, -20, 10);
    // An empty action must give an empty log. This shows that During drops the calls left by the
    // setter above, such as the creation of the effect screen.
    EXPECT_EQ(During([] {}).size(), 0u);
    // Half of the 10 frames, so that the next line sees half of each target: 100, 40, -20 become
    // 50, 20, -10.
    for (int i = 0; i < 5; ++i) s.UpdateEffects();
    EXPECT_EQ(During([&] { s.ProcessScreenEffect(1); }),
              (std::vector<std::string>{"Hsb(100,0,50,20,-10)"}));
    // A new target starts from what is shown now.
    s.SetScreenEffect(1, 0, 0, 0, 4);
    // The start is the value now on screen, not the old target of 100, 40, -20. Taking the old
    // target would make the picture jump when an effect is replaced halfway.
    EXPECT_EQ(s.effectSets[0].colourStart, (std::array<std::int32_t, 3>{50, 20, -10}));
    s.UpdateEffects();
    // One of 4 frames towards 0 leaves three quarters: 37.5, 15 and -7.5. The fractions are cut
    // towards zero, so the last is -7 and not -8.
    EXPECT_EQ(During([&] { s.ProcessScreenEffect(1); }),
              (std::vector<std::string>{"Hsb(100,0,37,15,-7)"}));
    // Absolute hue (type 2) is applied even while frames left equals total; hues wrap.
    s.SetScreenEffect(2, -30, 0, 0, 5);
    // The second number handed to the filter is 1 for an absolute hue and 0 for a relative one. An
    // absolute -30 wraps to 330, that is -30 + 360.
    EXPECT_EQ(During([&] { s.ProcessScreenEffect(1); }),
              (std::vector<std::string>{"Hsb(100,1,330,0,0)"}));
    // A relative hue wraps differently from an absolute one: 200 turns into -160, the same turn
    // taken the shorter way round.
    s.SetScreenEffect(6, 200, 0, 0, 0);
    EXPECT_EQ(
        During([&] { s.ProcessScreenEffect(2); }),
        (std::vector<std::string>{"Hsb(100,0,-160,0,0)", "SetDrawTarget(-2)", "SetBlendMode(0,255)",
                                  "SetDrawBrightness(255,255,255)", "PutGraph(0,0,100,0)"}));
    // Stage 0 draws into the effect screen while effects are active.
    EXPECT_EQ(During([&] { s.ProcessScreenEffect(0); }),
              (std::vector<std::string>{"SetDrawTarget(100)"}));
    // Clearing also switches the effects off, so stage 0 aims at the back screen again and stage 1
    // does nothing, though the effect screen itself is kept.
    s.SetScreenEffect(-1, 0, 0, 0, 0);
    EXPECT_EQ(s.effectsActive, 0);
    EXPECT_EQ(s.effectSets, (std::array<ScreenEffectSet, 2>{}));
    EXPECT_EQ(During([&] { s.ProcessScreenEffect(0); }),
              (std::vector<std::string>{"SetDrawTarget(-2)"}));
    EXPECT_TRUE(During([&] { s.ProcessScreenEffect(1); }).empty());
}

TEST_F(SystemStateTest, OtherTypesOnlySwitchTheEffectScreenOn) {
    Game_SystemState& s = TheSystemState;
    for (std::int32_t type : {4, 5, 9, 0}) {
        SCOPED_TRACE(type);
        s.SetScreenEffect(-1, 0, 0, 0, 0);
        // Pretends that no effect screen exists. The clearing type does not drop it, so without
        // this line only the first type in the list would log a creation.
        s.effectScreen = -1;
        EXPECT_EQ(During([&] { s.SetScreenEffect(type, 9, 9, 9, 9); }),
                  (std::vector<std::string>{"CreateDrawableGraph(640,480,0)"}));
        EXPECT_EQ(s.effectsActive, 1);
        // The parameters of 9 given with these types must not end up in either effect set.
        EXPECT_EQ(s.effectSets, (std::array<ScreenEffectSet, 2>{}));
    }
    // Without graphs the effects are not applied and drawing stays on the back screen.
    GetSystemStateDrawing().createDrawableGraph = nullptr;
    // The screen made in the loop has to be forgotten as well, or the blur would go on using it
    // and the missing hook would not matter.
    s.effectScreen = -1;
    s.SetScreenEffect(3, 20, 0, 0, 0);
    EXPECT_EQ(During([&] { s.ProcessScreenEffect(0); }),
              (std::vector<std::string>{"SetDrawTarget(-2)"}));
    EXPECT_TRUE(During([&] { s.ProcessScreenEffect(1); }).empty());
}

TEST_F(SystemStateTest, CapturesAreTakenWhenMissingOrAskedForOncePerFrame) {
    Game_SystemState& s = TheSystemState;
    EXPECT_EQ(During([&] { EXPECT_EQ(s.CaptureScreen(1), 1); }),
              (std::vector<std::string>{"NewScreenSoftImage(640,480)", "CopyScreenToSoftImage(100)",
                                        "GraphFromSoftImage(100)"}));
    // The soft image took handle 100 and the graph made from it 101. The soft image is kept,
    // because later captures and resets make new graphs from it.
    EXPECT_EQ(s.captureGraphs[0], 101);
    EXPECT_EQ(s.CaptureScreen(1), 0);
    s.captureRequests[0] = 1;
    EXPECT_EQ(s.CaptureScreen(1), 0);  // already captured this frame
    // Opens a new frame: the update lifts the once-per-frame limit, and the request set above,
    // still waiting, can be served.
    s.UpdateEffects();
    // The second capture reuses soft image 100 and only replaces the graph: 101 is destroyed
    // before its successor, 102, is made.
    EXPECT_EQ(During([&] { EXPECT_EQ(s.CaptureScreen(1), 1); }),
              (std::vector<std::string>{"CopyScreenToSoftImage(100)", "DestroyGraph(101)",
                                        "GraphFromSoftImage(100)"}));
    // Serving the request takes it back; otherwise the screen would be captured again on the next
    // frame.
    EXPECT_EQ(s.captureRequests[0], 0);
    // The second slot has its own images, soft image 103 and graph 104, and is not held back by
    // the first slot having captured in this frame. Number 3 belongs to no slot and gives 0.
    EXPECT_EQ(s.CaptureScreen(2), 1);
    EXPECT_EQ(s.CaptureScreen(3), 0);
    // A reset makes each capture graph again from its image, letting the one it replaces go.
    EXPECT_EQ(During([&] { EXPECT_EQ(s.CaptureScreen(99), 0); }),
              (std::vector<std::string>{"DestroyGraph(102)", "GraphFromSoftImage(100)",
                                        "DestroyGraph(104)", "GraphFromSoftImage(103)"}));
    // A copy does not share the soft images; the original releases its own once.
    {
        Game_SystemState copy = s;
        // The handle of a copy is -1, which means it owns nothing. If both objects held 100, each
        // would release it, and the second release would hit an image already gone.
        EXPECT_EQ(copy.captureSoftImages[0].handle, -1);
    }
    // Replacing the state releases its two soft images, 100 and 103, once each. The short-lived
    // copy above left no release in this list, and no graph is destroyed here.
    EXPECT_EQ(During([&] { s = Game_SystemState(Game_SystemState::QuietConstruction{}); }),
              (std::vector<std::string>{"ReleaseSoftImage(100)", "ReleaseSoftImage(103)"}));
}

// ---- The save part ----

namespace {

// Writes the save part twice, as the game does: a first pass only counts the bytes, a second fills
// a buffer of that size, and both must end at the same position. It uses the global TheSaveStream,
// so any read in progress there is lost; callers check position and overrun before calling it.
std::vector<std::uint8_t> WriteBody(Game_SystemState& s, const SaveForm& form = {}) {
    TheSaveStream.BeginWrite(true, 0, form);
    s.WriteSave();
    const std::int32_t measured = TheSaveStream.position;
    TheSaveStream.BeginWrite(false, static_cast<std::size_t>(measured), form);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void and this one hands
    // back the bytes.
    EXPECT_TRUE(s.WriteSave());
    EXPECT_EQ(TheSaveStream.position, measured);
    return {TheSaveStream.buffer.begin(), TheSaveStream.buffer.begin() + measured};
}

// Every saved member set to a value unlike its default.
Game_SystemState Varied() {
    Game_SystemState s;
    s.firstFlag = 1;
    s.secondFlag = 1;
    s.playTimeSeconds = 3601;
    s.spareValue = -9;
    s.currentBgm = 3;
    s.currentBgs = 2;
    s.messageFace = 5;
    // Neighbouring fields count up here and in other groups below, so two fields written or read
    // in swapped order give different bytes.
    s.messageWindowX = 11;
    s.messageWindowY = 12;
    s.choiceWindowX = 13;
    s.choiceWindowY = 14;
    s.choiceSounds = {7, 8, 9};
    s.choiceCursorStart = 2;
    s.toneCurrent = {1, 2, 3};
    s.toneTarget = {-4, -5, -6};
    s.toneStart = {7, 8, 9};
    s.toneFramesLeft = 10;
    s.toneFramesTotal = 20;
    s.flashColour = {100, 200, 300};
    s.flashFramesLeft = 4;
    s.flashFramesTotal = 8;
    s.baseFontSize = 19;
    s.panoramaNumber = 4;
    s.panoramaSpeedX = -2;
    s.panoramaSpeedY = 3;
    s.fogNumber = 6;
    s.fogSpeedX = 1;
    s.fogSpeedY = -1;
    s.fogBlend = 2;
    s.fogOpacity = 99;
    s.moveDuringEvents = 1;
    s.playerShadow = 3;
    s.keyRepeatFirstWait = 20;
    s.keyRepeatWait = 6;
    s.pauseCursorX = 301;
    s.pauseCursorY = 302;
    s.keyboardEntryX = 303;
    s.keyboardEntryY = 304;
    s.messageSpeed = 60;
    s.pictureTextSpeed = 500;
    s.messageDisplayWait = 3;
    s.showChoiceWindow = 0;
    s.cameraLock = 1;
    s.textShadow = 1;
    s.mouseInMessages = 1;
    s.transitionImage = 4;
    s.transitionTime = 40;
    s.transitionMode = 2;
    // The list mixes a plain name, a multi-byte one and an empty one, so that text lengths are
    // counted in bytes and an empty entry still keeps its place.
    s.partyGraphics = {"a.png", "仲間.png", "", "b", "c", "d"};
    s.followerShadows = {1, 2, 3, 4, 5};
    s.choiceCursorDrawing = 1;
    s.panoramaParallax = 2;
    s.fogParallax = 3;
    s.confirmKeyRepeat = 4;
    s.cancelKeyRepeat = 5;
    s.keyCodes = {150, 151, 152};
    s.padBits = {128, 256, 512};
    s.partyDistance = 4;
    s.messagePrefix = "前";
    s.messageSuffix = "後";
    s.frameCount = 777;
    s.bgmVolumeCorrection = 50;
    s.bgsVolumeCorrection = 60;
    s.seVolumeCorrection = 70;
    s.bgmFileName = "BGM/曲.ogg";
    s.bgmValues = {80, 90, 100};
    s.bgsFileName = "BGS/rain.ogg";
    s.bgsValues = {81, 91, 101};
    s.panoramaSettings = "pano";
    s.fogSettings = "fog\nlines";
    s.cursorVisible = 0;
    s.partyFollowing = 0;
    s.furtherStrings = {"one", "two", "three"};
    s.spriteYOffset = -4;
    s.keyboardEntryAntialias = 0;
    s.runMoveRoutesAtOnce = 1;
    s.rubyFontSize = 7;
    s.mapDrawingMode = 2;
    s.nextPictureUnsmoothed = 1;
    s.fontThickness = 9;
    s.smoothMapZoom = 1;
    s.mapTilesOmitted = 1;
    s.diagonalSpeedX = 70;
    s.diagonalSpeedY = 71;
    s.playerCentreX = -8;
    s.playerCentreY = 8;
    s.padHatDirections = 0;
    s.padStickDirections = 0;
    s.showMoreWhenZoomedOut = 0;
    s.effectsActive = 1;
    s.colourModes = {1, 0};
    s.effectSets[0] = {{1, 2, 3}, {4, 5, 6}, 7, 8, 9, 10, 11, 12};
    s.effectSets[1] = {{13, 14, 15}, {16, 17, 18}, 19, 20, 21, 22, 23, 24};
    s.mapMaskScreen = 1;
    s.choiceMarginX = 3;
    s.choiceMarginY = 4;
    s.rememberedUiLanguage = 1;
    s.windowTitleOverride = "タイトル";
    s.fontNames = {"f1", "f2", "", "f4", "f5"};
    return s;
}

// One item of the save part: the first format that holds it (and the last, for the item older
// saves have and newer ones dropped), how it is written and which members it carries.
struct SavedItem {
    // Both ends count as inside: an item with until 96 is present in format 96 and gone in 97. 999
    // stands above the formats tested, so such items stay in to the end.
    std::int16_t since;
    std::int16_t until;
    // Appends the bytes of the item directly, without going through WriteSave, so the expected
    // layout does not depend on the code under test.
    std::function<void(SaveStream&, const Game_SystemState&)> write;
    // Carries over the members that reading this item sets. Members of items a format lacks are
    // not copied and keep their defaults, as they must after a read.
    std::function<void(Game_SystemState&, const Game_SystemState&)> copy;
};

// The order of this list is the order of the bytes in the save, so a new item belongs at its place
// in the layout. The two big save tests filter it by format, one to get the bytes WriteSave must
// produce, the other to get input for ReadSave.
std::vector<SavedItem> SavedItems() {
    using S = SaveStream;
    using G = Game_SystemState;
    // Short forms for items of a single member: i32 makes a writer and same a copier from a
    // pointer to that member. The item that newer formats dropped uses none, as no member keeps
    // its value.
    auto i32 = [](auto member) { return [member](S& s, const G& g) { s.WriteInt32(g.*member); }; };
    auto same = [](auto member) { return [member](G& d, const G& g) { d.*member = g.*member; }; };
    auto none = [](G&, const G&) {};
    std::vector<SavedItem> items = {
        {0, 999,
         [](S& s, const G& g) {
             s.WriteByte(g.firstFlag);
             s.WriteByte(g.secondFlag);
             s.WriteInt32(g.playTimeSeconds);
             s.WriteInt32(g.spareValue);
             s.WriteInt32(g.currentBgm);
             s.WriteInt32(g.currentBgs);
             s.WriteFloat(0.25f);  // the frame-skip factor and level are never applied
             // Like the factor above, a made-up value: a reader that took it over would change the
             // level, which the round-trip test compares.
             s.WriteInt32(2);
             for (auto v : {g.messageFace, g.messageWindowX, g.messageWindowY, g.choiceWindowX,
                            g.choiceWindowY, g.choiceSounds[0], g.choiceSounds[1],
                            g.choiceSounds[2], g.choiceCursorStart}) {
                 s.WriteInt32(v);
             }
             // Nine int16 values in the order current, target, start. The start comes last,
             // although a change runs from start to target.
             for (const auto* t : {&g.toneCurrent, &g.toneTarget, &g.toneStart}) {
                 for (auto v : *t) s.WriteInt16(v);
             }
             s.WriteInt16(g.toneFramesLeft);
             s.WriteInt16(g.toneFramesTotal);
             for (auto v : g.flashColour) s.WriteInt16(v);
             s.WriteInt16(g.flashFramesLeft);
             s.WriteInt16(g.flashFramesTotal);
             for (auto v : {g.baseFontSize, g.panoramaNumber, g.panoramaSpeedX, g.panoramaSpeedY,
                            g.fogNumber, g.fogSpeedX, g.fogSpeedY, g.fogBlend, g.fogOpacity}) {
                 s.WriteInt32(v);
             }
             s.WriteByte(g.moveDuringEvents);
             s.WriteInt16(g.playerShadow);
             s.WriteInt32(g.keyRepeatFirstWait);
             s.WriteInt32(g.keyRepeatWait);
             for (auto v : {g.pauseCursorX, g.pauseCursorY, g.keyboardEntryX, g.keyboardEntryY}) {
                 s.WriteInt16(v);
             }
             for (auto v : {g.messageSpeed, g.pictureTextSpeed, g.messageDisplayWait}) {
                 s.WriteInt32(v);
             }
             s.WriteByte(g.showChoiceWindow);
         },
         [](G& d, const G& g) {
             d.firstFlag = g.firstFlag;
             d.secondFlag = g.secondFlag;
             d.moveDuringEvents = g.moveDuringEvents;
             d.showChoiceWindow = g.showChoiceWindow;
             for (auto m :
                  {&G::playTimeSeconds,   &G::spareValue,         &G::currentBgm,
                   &G::currentBgs,        &G::messageFace,        &G::messageWindowX,
                   &G::messageWindowY,    &G::choiceWindowX,      &G::choiceWindowY,
                   &G::choiceCursorStart, &G::baseFontSize,       &G::panoramaNumber,
                   &G::panoramaSpeedX,    &G::panoramaSpeedY,     &G::fogNumber,
                   &G::fogSpeedX,         &G::fogSpeedY,          &G::fogBlend,
                   &G::fogOpacity,        &G::keyRepeatFirstWait, &G::keyRepeatWait,
                   &G::messageSpeed,      &G::pictureTextSpeed,   &G::messageDisplayWait}) {
                 d.*m = g.*m;
             }
             for (auto m : {&G::toneFramesLeft, &G::toneFramesTotal, &G::flashFramesLeft,
                            &G::flashFramesTotal, &G::playerShadow, &G::pauseCursorX,
                            &G::pauseCursorY, &G::keyboardEntryX, &G::keyboardEntryY}) {
                 d.*m = g.*m;
             }
             d.choiceSounds = g.choiceSounds;
             d.toneCurrent = g.toneCurrent;
             d.toneTarget = g.toneTarget;
             d.toneStart = g.toneStart;
             d.flashColour = g.flashColour;
         }},
        {0, 96, [](S& s, const G&) { s.WriteInt32(12345); }, none},
        {0, 999, i32(&G::cameraLock), same(&G::cameraLock)},
        {98, 999,
         [](S& s, const G& g) {
             s.WriteInt32(g.textShadow);
             s.WriteInt32(g.mouseInMessages);
         },
         [](G& d, const G& g) {
             d.textShadow = g.textShadow;
             d.mouseInMessages = g.mouseInMessages;
         }},
        {100, 999,
         [](S& s, const G& g) {
             s.WriteInt32(g.transitionImage);
             s.WriteInt32(g.transitionTime);
             s.WriteByte(g.transitionMode);
             // Lists are stored as an int32 count followed by their entries, so a reader has to
             // check the count against the bytes left before it makes room.
             s.WriteInt32(static_cast<std::int32_t>(g.partyGraphics.size()));
             for (const auto& t : g.partyGraphics) s.WriteLongString(t);
             s.WriteInt32(static_cast<std::int32_t>(g.followerShadows.size()));
             for (auto v : g.followerShadows) s.WriteInt32(v);
             for (auto v : {g.choiceCursorDrawing, g.panoramaParallax, g.fogParallax,
                            g.confirmKeyRepeat, g.cancelKeyRepeat}) {
                 s.WriteInt32(v);
             }
         },
         [](G& d, const G& g) {
             d.transitionImage = g.transitionImage;
             d.transitionTime = g.transitionTime;
             d.transitionMode = g.transitionMode;
             d.partyGraphics = g.partyGraphics;
             d.followerShadows = g.followerShadows;
             d.choiceCursorDrawing = g.choiceCursorDrawing;
             d.panoramaParallax = g.panoramaParallax;
             d.fogParallax = g.fogParallax;
             d.confirmKeyRepeat = g.confirmKeyRepeat;
             d.cancelKeyRepeat = g.cancelKeyRepeat;
         }},
        {101, 999,
         [](S& s, const G& g) {
             // Key code and pad bits alternate, one pair per key; they are not two arrays one
             // after the other.
             for (int i = 0; i < 3; ++i) {
                 s.WriteInt32(g.keyCodes[i]);
                 s.WriteInt32(g.padBits[i]);
             }
         },
         [](G& d, const G& g) {
             d.keyCodes = g.keyCodes;
             d.padBits = g.padBits;
         }},
        {102, 999, [](S& s, const G& g) { s.WriteInt16(g.partyDistance); },
         same(&G::partyDistance)},
        {103, 999,
         [](S& s, const G& g) {
             s.WriteShortString(g.messagePrefix);
             s.WriteShortString(g.messageSuffix);
         },
         [](G& d, const G& g) {
             d.messagePrefix = g.messagePrefix;
             d.messageSuffix = g.messageSuffix;
         }},
        {104, 999, i32(&G::frameCount), same(&G::frameCount)},
        {106, 999,
         [](S& s, const G& g) {
             for (auto v : {g.bgmVolumeCorrection, g.bgsVolumeCorrection, g.seVolumeCorrection}) {
                 s.WriteInt32(v);
             }
         },
         [](G& d, const G& g) {
             d.bgmVolumeCorrection = g.bgmVolumeCorrection;
             d.bgsVolumeCorrection = g.bgsVolumeCorrection;
             d.seVolumeCorrection = g.seVolumeCorrection;
         }},
        {108, 999,
         [](S& s, const G& g) {
             s.WriteShortString(g.bgmFileName);
             for (auto v : g.bgmValues) s.WriteInt32(v);
             s.WriteShortString(g.bgsFileName);
             for (auto v : g.bgsValues) s.WriteInt32(v);
         },
         [](G& d, const G& g) {
             d.bgmFileName = g.bgmFileName;
             d.bgmValues = g.bgmValues;
             d.bgsFileName = g.bgsFileName;
             d.bgsValues = g.bgsValues;
         }},
        {109, 999,
         [](S& s, const G& g) {
             s.WriteShortString(g.panoramaSettings);
             s.WriteShortString(g.fogSettings);
             s.WriteByte(g.cursorVisible);
         },
         [](G& d, const G& g) {
             d.panoramaSettings = g.panoramaSettings;
             d.fogSettings = g.fogSettings;
             d.cursorVisible = g.cursorVisible;
         }},
        {110, 999, [](S& s, const G& g) { s.WriteByte(g.partyFollowing); },
         same(&G::partyFollowing)},
        {119, 999,
         [](S& s, const G& g) {
             s.WriteShortString(g.furtherStrings[0]);
             // The third string is stored before the second. Reader and writer must both keep this
             // order, or the two texts change places on loading.
             s.WriteShortString(g.furtherStrings[2]);
             s.WriteShortString(g.furtherStrings[1]);
         },
         same(&G::furtherStrings)},
        {121, 999, i32(&G::spriteYOffset), same(&G::spriteYOffset)},
        {122, 999, i32(&G::keyboardEntryAntialias), same(&G::keyboardEntryAntialias)},
        {124, 999, i32(&G::runMoveRoutesAtOnce), same(&G::runMoveRoutesAtOnce)},
        {126, 999, i32(&G::rubyFontSize), same(&G::rubyFontSize)},
        {128, 999, i32(&G::mapDrawingMode), same(&G::mapDrawingMode)},
        {129, 999,
         [](S& s, const G& g) {
             s.WriteInt32(g.nextPictureUnsmoothed);
             s.WriteInt32(g.fontThickness);
         },
         [](G& d, const G& g) {
             d.nextPictureUnsmoothed = g.nextPictureUnsmoothed;
             d.fontThickness = g.fontThickness;
         }},
        {130, 999, i32(&G::smoothMapZoom), same(&G::smoothMapZoom)},
        {131, 999, i32(&G::mapTilesOmitted), same(&G::mapTilesOmitted)},
        {132, 999,
         [](S& s, const G& g) {
             for (auto v : {g.diagonalSpeedX, g.diagonalSpeedY, g.playerCentreX, g.playerCentreY}) {
                 s.WriteInt32(v);
             }
         },
         [](G& d, const G& g) {
             d.diagonalSpeedX = g.diagonalSpeedX;
             d.diagonalSpeedY = g.diagonalSpeedY;
             d.playerCentreX = g.playerCentreX;
             d.playerCentreY = g.playerCentreY;
         }},
        {134, 999, [](S& s, const G& g) { s.WriteByte(g.padHatDirections); },
         same(&G::padHatDirections)},
        {136, 999, [](S& s, const G& g) { s.WriteByte(g.padStickDirections); },
         same(&G::padStickDirections)},
        {137, 999,
         [](S& s, const G& g) {
             for (auto v :
                  {g.showMoreWhenZoomedOut, g.effectsActive, g.colourModes[0], g.colourModes[1]}) {
                 s.WriteInt32(v);
             }
             // The effect sets are split over two passes: targets and frames left of both sets
             // come first, starts and totals of both sets after them. Writing each set whole would
             // have the same length but put values in the wrong fields.
             for (const auto& e : g.effectSets) {
                 for (auto v : e.colourTarget) s.WriteInt32(v);
                 for (auto v : {e.blurTarget, e.colourFramesLeft, e.blurFramesLeft})
                     s.WriteInt32(v);
             }
             for (const auto& e : g.effectSets) {
                 for (auto v : e.colourStart) s.WriteInt32(v);
                 for (auto v : {e.blurStart, e.colourFramesTotal, e.blurFramesTotal}) {
                     s.WriteInt32(v);
                 }
             }
         },
         [](G& d, const G& g) {
             d.showMoreWhenZoomedOut = g.showMoreWhenZoomedOut;
             d.effectsActive = g.effectsActive;
             d.colourModes = g.colourModes;
             d.effectSets = g.effectSets;
         }},
        {138, 999,
         [](S& s, const G& g) {
             for (auto v :
                  {g.mapMaskScreen, g.choiceMarginX, g.choiceMarginY, g.rememberedUiLanguage}) {
                 s.WriteInt32(v);
             }
             s.WriteLongString(g.windowTitleOverride);
             s.WriteInt32(static_cast<std::int32_t>(g.fontNames.size()));
             for (const auto& t : g.fontNames) s.WriteLongString(t);
         },
         [](G& d, const G& g) {
             d.mapMaskScreen = g.mapMaskScreen;
             d.choiceMarginX = g.choiceMarginX;
             d.choiceMarginY = g.choiceMarginY;
             d.rememberedUiLanguage = g.rememberedUiLanguage;
             d.windowTitleOverride = g.windowTitleOverride;
             d.fontNames = g.fontNames;
         }},
    };
    return items;
}

}  // namespace

TEST_F(SystemStateTest, WriteSaveWritesEveryItemInLayoutOrder) {
    // BGM 3 and BGS 2 come from the database's own entries.
    TheSystemDatabase.SetTypeCount(3);
    // The last 10 entries of a type count as spare, so 25 leaves 15 of its own and the numbers 3
    // and 2 are saved as they are, not as -3.
    TheSystemDatabase.ResizeType(1, 25);
    TheSystemDatabase.ResizeType(2, 25);
    Game_SystemState varied = Varied();
    // The game writes the newest form; the older ones (for tests and the save-form tool) hold the
    // items of their format, as the reader takes them.
    for (std::int16_t format = 95; format <= 140; ++format) {
        SCOPED_TRACE(format);
        SaveForm form;
        form.format = format;
        std::vector<std::uint8_t> body = WriteBody(varied, form);
        const std::vector<SavedItem> items = SavedItems();
        SaveStream expected;
        expected.BeginWrite(false);
        for (const SavedItem& item : items) {
            if (item.since <= format && item.until >= format) item.write(expected, varied);
        }
        // Only the bytes up to position belong to the text written, so the buffer is cut there
        // before comparing.
        std::vector<std::uint8_t> want(expected.buffer.begin(),
                                       expected.buffer.begin() + expected.position);
        // The frame-skip factor and level are the object's own.
        body[18] = 0, body[19] = 0, body[20] = 0x80, body[21] = 0x3E;  // 0.25f
        // Two bytes and four int32 values come first, so the factor fills bytes 18 to 21 and the
        // level 22 to 25. Both are overwritten in the result with the made-up values of the item
        // list, which takes them out of the comparison.
        body[22] = 2, body[23] = 0, body[24] = 0, body[25] = 0;
        // What the field after the first items meant is lost (the reader passes over it): it is
        // written as 0.
        if (format <= 96) {
            SaveStream first;
            first.BeginWrite(false);
            items.front().write(first, varied);
            // The first item is 162 bytes long, so this clears bytes 162 to 165, where the list
            // put 12345. The reading test keeps the 12345, to show that the reader passes over it.
            std::fill_n(want.begin() + first.position, 4, 0);
        }
        EXPECT_EQ(body, want);
    }
}

TEST_F(SystemStateTest, EveryMemberRoundTripsThroughEveryFormatGate) {
    const Game_SystemState varied = Varied();
    const std::vector<SavedItem> items = SavedItems();
    for (std::int16_t format = 95; format <= 140; ++format) {
        SCOPED_TRACE(format);
        SaveStream source;
        source.BeginWrite(false);
        // Starts from the defaults and receives only the items this format holds, so it also
        // checks that ReadSave leaves the other members alone.
        Game_SystemState expected;
        for (const SavedItem& item : items) {
            if (item.since > format || item.until < format) continue;
            item.write(source, varied);
            item.copy(expected, varied);
        }
        const std::vector<std::uint8_t> body(source.buffer.begin(),
                                             source.buffer.begin() + source.position);
        TheSaveStream.BeginRead(body, true, format);
        Game_SystemState read;
        ASSERT_TRUE(read.ReadSave());
        // Every byte must be used up. An item read under the wrong format limit would leave bytes
        // over or shift what follows. This has to be checked before WriteBody uses the same stream
        // again.
        EXPECT_EQ(TheSaveStream.position, TheSaveStream.size);
        EXPECT_EQ(read.frameSkipLevel, expected.frameSkipLevel);
        // Compares the two states through their newest form, which holds all the saved members, so
        // a difference in any of them shows without a list of comparisons here.
        EXPECT_EQ(WriteBody(read), WriteBody(expected));
        // Only the running game draws through an effect screen: a save read elsewhere makes none.
        EXPECT_EQ(read.effectScreen, -1);
        TheSaveStream.BeginRead(body, true, format);
        TheSystemState = Game_SystemState();
        ASSERT_TRUE(TheSystemState.ReadSave());
        EXPECT_EQ(WriteBody(TheSystemState), WriteBody(expected));
        // From format 137 on the save carries effectsActive, which is 1 here, so reading into the
        // running game's state has to create the screen. Older formats leave the effects off.
        EXPECT_EQ(TheSystemState.effectScreen != -1, format >= 137);
    }
}

TEST_F(SystemStateTest, AFormat100SaveKeepsTheDefaultKeys) {
    Game_SystemState varied = Varied();
    SaveStream source;
    source.BeginWrite(false);
    for (const SavedItem& item : SavedItems()) {
        if (item.since <= 100 && item.until >= 100) item.write(source, varied);
    }
    TheSaveStream.BeginRead({source.buffer.begin(), source.buffer.begin() + source.position}, true,
                            100);
    Game_SystemState read;
    ASSERT_TRUE(read.ReadSave());
    // Keys and pad bits joined the save with format 101, so the values 150 to 152 of the varied
    // state are not in this one. The transition time below came with format 100 and is read.
    EXPECT_EQ(read.keyCodes, (std::array<std::int32_t, 3>{144, 145, 146}));
    EXPECT_EQ(read.padBits, (std::array<std::int32_t, 3>{16, 32, 64}));
    EXPECT_EQ(read.transitionTime, 40);
}

TEST_F(SystemStateTest, SoundsPlayedByFileNameSaveAsMinusThree) {
    TheSystemDatabase = Game_Database();
    TheSystemDatabase.SetTypeCount(4);
    // Type 1 is looked up for BGM and type 2 for BGS. With 12 entries type 2 has only two of its
    // own, numbers 0 and 1.
    TheSystemDatabase.ResizeType(1, 25);  // 15 entries and the 10 spare ones
    TheSystemDatabase.ResizeType(2, 12);
    struct Case {
        std::int32_t bgm, bgs, savedBgm, savedBgs;
    };
    // The rows stand on both sides of the limits: 14 is the last BGM of its own and 15 the first
    // spare one, 1 and 2 are the same for BGS. 24 and 11 are the last spare entries, and -1 and 0
    // come back unchanged.
    for (const Case& c : std::vector<Case>{
             {14, 1, 14, 1}, {15, 2, -3, -3}, {24, 11, -3, -3}, {-1, -1, -1, -1}, {0, 0, 0, 0}}) {
        Game_SystemState s;
        s.currentBgm = c.bgm;
        s.currentBgs = c.bgs;
        // The entry counts must be set before this, as the change to -3 happens while writing; the
        // state itself is not what the checks below look at.
        const std::vector<std::uint8_t> body = WriteBody(s);
        TheSaveStream.BeginRead(body, true, 140);
        Game_SystemState read;
        ASSERT_TRUE(read.ReadSave());
        EXPECT_EQ(read.currentBgm, c.savedBgm) << c.bgm;
        EXPECT_EQ(read.currentBgs, c.savedBgs) << c.bgs;
    }
}

TEST_F(SystemStateTest, ShortOrDamagedPartsStopWithTheOverrunFlag) {
    Game_SystemState varied = Varied();
    const std::vector<std::uint8_t> body = WriteBody(varied);
    // The cuts fall on different places: no data, after the first flag, inside the first item,
    // exactly at its end (162), inside the list of party graphics (200) and one byte short of the
    // whole.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{162},
                            std::size_t{200}, body.size() - 1}) {
        SCOPED_TRACE(cut);
        TheSaveStream.BeginRead({body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut)},
                                true, 140);
        Game_SystemState read;
        EXPECT_FALSE(read.ReadSave());
        EXPECT_TRUE(TheSaveStream.overrun);
    }
    // A list count the data cannot hold is refused before anything is allocated.
    std::vector<std::uint8_t> damaged = body;
    // The count of the party graphics lies at 183: 162 bytes of the first item, 4 for the camera
    // lock, 8 for the next two values, then 4 + 4 + 1 for the transition. The bytes written make
    // it 2147483647.
    damaged[183] = 0xFF, damaged[184] = 0xFF, damaged[185] = 0xFF, damaged[186] = 0x7F;
    TheSaveStream.BeginRead(damaged, true, 140);
    Game_SystemState read;
    EXPECT_FALSE(read.ReadSave());
    EXPECT_TRUE(TheSaveStream.overrun);
    EXPECT_TRUE(read.partyGraphics.empty());
}

TEST_F(SystemStateTest, OldTextsAreUpgradedBelowFormat125AndOnlyTheRunningGamesCursorIsApplied) {
    const OldTextCodeRewriter kept = UpgradeOldTextCodesHook;
    // Wraps each text it is given in angle brackets, so the checks can see which texts were passed
    // through the upgrade and that it happened once.
    UpgradeOldTextCodesHook = [](const std::string& t) { return "<" + t + ">"; };
    for (std::int16_t format : {124, 125}) {
        SCOPED_TRACE(format);
        Game_SystemState varied = Varied();
        SaveStream source;
        source.BeginWrite(false);
        for (const SavedItem& item : SavedItems()) {
            if (item.since <= format && item.until >= format) item.write(source, varied);
        }
        TheSaveStream.BeginRead({source.buffer.begin(), source.buffer.begin() + source.position},
                                true, format);
        const std::vector<std::uint8_t> body(source.buffer.begin(),
                                             source.buffer.begin() + source.position);
        // A save read outside the running game leaves the game's cursor alone.
        Game_SystemState read;
        Calls.clear();
        ASSERT_TRUE(read.ReadSave());
        EXPECT_TRUE(Calls.empty());
        TheSaveStream.BeginRead(body, true, format);
        TheSystemState = Game_SystemState();
        Calls.clear();
        ASSERT_TRUE(TheSystemState.ReadSave());
        // The saved cursor flag is 0, so exactly one call follows. Formats 124 and 125 hold no
        // effects, so no effect screen is created that would add a second call.
        EXPECT_EQ(Calls, (std::vector<std::string>{"SetMouseCursorVisible(0)"}));
        const bool old = format < 125;
        EXPECT_EQ(read.fogSettings, old ? "<fog\nlines>" : "fog\nlines");
        // This text is stored last of its three, so the check covers both the upgrade and the
        // changed order.
        EXPECT_EQ(read.furtherStrings[1], old ? "<two>" : "two");
        // Prefix and file names come back without brackets in both formats: only some texts go
        // through the upgrade, and a file name changed by it would no longer name the same file.
        EXPECT_EQ(read.messagePrefix, "前");
        EXPECT_EQ(read.bgmFileName, "BGM/曲.ogg");
    }
    UpgradeOldTextCodesHook = kept;
}
