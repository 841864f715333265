#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "runtime/base/ReportCapture.h"
#include "runtime/data/SaveStream.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/WorldTestSupport.h"

using world_test::WorldTest;

namespace {

class CharacterTest : public WorldTest {};

TEST_F(CharacterTest, PlacingBeyondTheMapReportsAndClamps) {
    shell_test::ReportCapture capture;
    Game_Character c;
    c.id = 4;
    c.PlaceAt(20, 3, 0);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first,
              "エラー：キャラクター4をマップ外[X20 Y3](Map1)に場所移動させようとしました");
    EXPECT_EQ(capture.reports()[0].second,
              "強制的にマップ内におさめます、このマップ最大位置は[19,14]です");
    EXPECT_EQ(c.x, 38);
    EXPECT_EQ(c.y, 6);
    EXPECT_EQ(c.fineX, 38 * 32);
    // Negative positions are reported the same way and clamp to 0.
    c.PlaceAt(-3, 2, 0);
    ASSERT_EQ(capture.reports().size(), 2u);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 4);
    // Half tiles beyond the map clamp to the last cell a figure can stand on.
    c.PlaceAt(45, 31, 1);
    EXPECT_EQ(capture.reports().size(), 3u);
    EXPECT_EQ(c.x, 38);
    EXPECT_EQ(c.y, 29);
    c.PlaceAt(7, 9, 1);
    EXPECT_EQ(capture.reports().size(), 3u);
    EXPECT_EQ(c.x, 7);
    EXPECT_EQ(c.y, 9);
}

// On a looping axis a place before the map's start is no error: a script that places a character
// one tile left of the first column puts it on the last one, once it is updated.
TEST_F(CharacterTest, OnALoopingMapAPlaceBeforeTheStartIsTheFarSide) {
    shell_test::ReportCapture capture;
    TheMapState.loopX = TheMapState.loopY = 1;
    struct Case {
        std::int32_t x, y, unit, wantX, wantY;
    };
    for (const Case c : {Case{-1, 3, 0, 38, 6}, Case{4, -2, 0, 8, 26}, Case{-1, -1, 1, 39, 29}}) {
        Game_Event e;
        e.id = 1;
        e.PlaceAt(c.x, c.y, c.unit);
        TheMapState.events = {e};
        TheMapState.Update();
        const Game_Event& placed = TheMapState.events[0];
        EXPECT_EQ(placed.x, c.wantX) << c.x << "," << c.y;
        EXPECT_EQ(placed.y, c.wantY) << c.x << "," << c.y;
        EXPECT_EQ(placed.fineX, RestPosition(c.wantX, 0, 16)) << c.x << "," << c.y;
        EXPECT_EQ(placed.fineY, RestPosition(c.wantY, 0, 16)) << c.x << "," << c.y;
    }
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(CharacterTest, ChipLayoutsComeFromTheFileName) {
    const struct {
        const char* name;
        std::int16_t layout;
    } cases[] = {{"Hero.png", 0},
                 {"DoorT.png", 1},
                 {"DOORT.PNG", 1},
                 {"BigTX.png", 2},
                 {"BIGTX.PNG", 2},
                 {"One$.png", -1},
                 {"ONE$.PNG", -1},
                 {"", 0},
                 {".png", 0},
                 {"T.Png", 0},
                 {"Tx.png", 0},
                 {"X.png", 0},
                 {"DoorT.png.bak", 1},
                 {"A.T.b/DoorT.PNG", 1},
                 {"T.png/BigTX.png", 2},
                 {"One$.PNG/TX.png", -1},
                 {"BigTX.pngT.png", 2},
                 {"Hero.pn", 0}};
    Game_Character c;
    for (const auto& t : cases) {
        c.SetGraphic(t.name);
        EXPECT_EQ(c.layout, t.layout) << t.name;
    }
}

TEST_F(CharacterTest, OverlayLayersClampAndTrailingEmptiesGo) {
    Game_Character c;
    c.SetOverlayGraphic("Hat.png", 9);
    ASSERT_EQ(c.overlays.size(), 5u);
    EXPECT_EQ(c.overlays[4], "Hat.png");
    c.SetOverlayGraphic("", 5);
    EXPECT_TRUE(c.overlays.empty());
    c.SetOverlayGraphic("Cape.png", 0);
    EXPECT_EQ(c.overlays, std::vector<std::string>{"Cape.png"});
}

TEST_F(CharacterTest, ShakesSwingForeverOrTheirCount) {
    Game_Character endless;
    endless.StartShake(4, 0, 100000, 2);
    for (int i = 0; i < 1000; ++i) endless.Update();
    EXPECT_GE(endless.shakeCount, 100000);
    Game_Character counted;
    counted.StartShake(4, 0, 3, 2);
    int frames = 0;
    std::vector<int> signs;
    while (counted.shakeCount > 0 && frames < 100) {
        counted.Update();
        ++frames;
        if (counted.shakeOffsetX != 0) {
            const int sign = counted.shakeOffsetX > 0 ? 1 : -1;
            if (signs.empty() || signs.back() != sign) signs.push_back(sign);
        }
    }
    EXPECT_EQ(frames, 3 * 4);
    EXPECT_EQ(signs, (std::vector<int>{1, -1, 1}));
    counted.Update();
    EXPECT_EQ(counted.shakeOffsetX, 0);
}

// Amplitudes, periods and counts come from script variables, which saves carry: a swing of any
// size keeps its shape (rising to the amplitude and back), and the figure is drawn that far off
// to the side it swings to, never wrapped around to the other.
TEST_F(CharacterTest, AShakeOfAnySizeKeepsItsSwing) {
    struct Case {
        std::int32_t amplitude, count, period;
        std::vector<std::int32_t> offsets;  // of the first frames
        std::int32_t countAfter;
    };
    const std::int32_t big = 1500000000;
    for (const Case& c : std::vector<Case>{
             {big, 1, 2, {0, big / 2, big, big / 2, 0}, 0},
             {big, 2, 2, {0, -big / 2, -big, -big / 2, 0}, 1},
             {INT32_MIN, 2, 1, {0, INT32_MAX, 0}, 1},
             // A period too long to count out in frames: the first swing goes on.
             {1000, 3, INT32_MAX, {0, 1}, 3},
         }) {
        SCOPED_TRACE(testing::Message() << c.amplitude << " x " << c.count << " / " << c.period);
        Game_Character ch;
        ch.PlaceAt(5, 5, 0);
        ch.StartShake(c.amplitude, c.amplitude, c.count, c.period);
        std::vector<std::int32_t> offsets;
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            ch.Update();
            offsets.push_back(ch.shakeOffsetX);
            EXPECT_EQ(ch.shakeOffsetY, ch.shakeOffsetX);
        }
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(ch.shakeCount, c.countAfter);
        // Drawn as far off as the offset says, on its side.
        ch.shakeOffsetX = ch.shakeOffsetY = INT32_MAX;
        EXPECT_GT(ch.GetDrawX(true), INT32_MAX / 2);
        EXPECT_GT(ch.GetDrawY(true), INT32_MAX / 2);
        ch.shakeOffsetX = ch.shakeOffsetY = INT32_MIN;
        EXPECT_LT(ch.GetDrawX(true), INT32_MIN / 2);
        EXPECT_LT(ch.GetDrawBaseY(true), INT32_MIN / 2);
    }
    // An endless shake whose count lies at the top of the range swings on.
    Game_Character endless;
    endless.StartShake(4, 4, INT32_MAX - 1, 1);
    for (int i = 0; i < 10; ++i) endless.Update();
    EXPECT_GE(endless.shakeCount, INT32_MAX - 1);
}

TEST_F(CharacterTest, AThreePatternWalkCyclesAroundTheBase) {
    Game_Character c;
    c.animationSpeed = 0;
    c.PlaceAt(2, 2, 0);
    std::vector<int> shown;
    for (int i = 0; i < 5; ++i) {
        c.x += 2;  // keep it between tiles
        c.Update();
        shown.push_back(c.pattern);
    }
    EXPECT_EQ(shown, (std::vector<int>{2, 1, 0, 1, 2}));
}

// The slide toward a new cell goes by the speed set of the character's kind (the player's set
// for the player and its followers, the other set for everyone else), times the frame step, and
// a diagonal slide by the diagonal speed percents.
TEST_F(CharacterTest, SlidesTakeTheSpeedSetOfTheirKindAndTheDiagonalPercents) {
    TheBasicData.settingNumbers[7] = 8;  // speed 3, the player's set
    TheBasicData.settingNumbers[8] = 4;  // speed 3, the other set
    auto framesToRest = [](Game_Character& c) {
        int n = 0;
        for (; c.CheckBetweenTiles() && n < 1000; ++n) c.Update();
        return n;
    };
    struct Case {
        bool follower;
        std::int32_t frameStep, frames;
    };
    for (const Case k : {Case{false, 1, 8}, Case{true, 1, 4}, Case{false, 2, 4}}) {
        FrameMultiplier = k.frameStep;
        Game_Character c;
        c.id = k.follower ? -3 : 0;
        c.isFollower = k.follower ? 1 : 0;
        c.moveSpeed = 3;
        c.PlaceAt(4, 4, 1);
        ASSERT_EQ(c.MoveRight(true), 1);
        EXPECT_EQ(framesToRest(c), k.frames) << k.follower << k.frameStep;  // 32 quarter pixels
    }
    FrameMultiplier = 1;
    TheSystemState.diagonalSpeedX = 50;
    TheSystemState.diagonalSpeedY = 25;
    Game_Character c;
    c.id = 0;
    c.moveSpeed = 3;
    c.PlaceAt(4, 4, 1);
    ASSERT_EQ(c.MoveDownRight(true), 1);
    const std::int32_t fineX = c.fineX, fineY = c.fineY;
    c.Update();
    EXPECT_EQ(c.fineX - fineX, 2);  // 50 % of 4
    EXPECT_EQ(c.fineY - fineY, 1);  // 25 % of 4
}

TEST_F(CharacterTest, WaitsAdvanceByTheFrameStep) {
    FrameMultiplier = 2;
    Game_Character c;
    c.waitFrames = 10;
    int updates = 0;
    while (c.waitFrames > 0) {
        c.Update();
        ++updates;
    }
    EXPECT_EQ(updates, 5);
}

// Effect lengths are sixtieths of a second like every other count: at 30 or 20 frames a second a
// flash, a fade, a shake and a blink take as long as at 60, and end with a wait of the same length.
TEST_F(CharacterTest, EffectsCountDownByTheFrameStep) {
    for (std::int32_t step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        FrameMultiplier = step;
        Game_Character c;
        c.PlaceAt(5, 5, 0);
        c.StartFlash(0, 12);
        c.StartOpacityChange(-120, 12);
        c.StartShake(4, 4, 3, 2);
        c.StartBlink(0, 1, 12);
        c.waitFrames = 12;
        const std::int32_t updates = 12 / step;
        for (std::int32_t update = 1; update <= updates; ++update) {
            c.Update();
            const bool running = update < updates;
            EXPECT_EQ(c.waitFrames > 0, running) << update;
            EXPECT_EQ(c.flashRemaining > 0, running) << update;
            EXPECT_EQ(c.opacityRemaining > 0, running) << update;
            EXPECT_EQ(c.shakeCount > 0, running) << update;
            EXPECT_EQ(c.blinkPhase != 0, running) << update;
        }
        EXPECT_EQ(c.OpacityOffset(), -120);
    }
    FrameMultiplier = 1;
}

TEST_F(CharacterTest, FivePatternChipsShortenTheWaitTableOnce) {
    TheBasicData.settingBytes[7] = 5;
    Game_Character c;
    c.Update();
    c.Update();
    const std::vector<int> expected{0, 3, 5, 8, 12, 40, 63};
    for (int s = 0; s < 7; ++s) EXPECT_EQ(AnimationWait(s), expected[static_cast<std::size_t>(s)]);
    EXPECT_EQ(AnimationWait(99), 63);  // an unchecked route value reads the last entry
    EXPECT_EQ(AnimationWait(-4), 0);
}

TEST_F(CharacterTest, DrawPositionsFollowTheDisplayAndTheJumpArc) {
    Game_Character c;
    c.PlaceAt(3, 2, 0);
    TheMapState.displayX = 2;
    EXPECT_EQ(c.GetDrawX(true), 3 * 16 + 8);  // (192 - 2) / 4 rounded up, plus the centre
    EXPECT_EQ(c.GetDrawY(true), 2 * 16 + 16);
    c.drawYOffset = 5;
    EXPECT_EQ(c.GetDrawY(true), 2 * 16 + 16 - 5);
    EXPECT_EQ(c.GetDrawBaseY(true), 2 * 16 + 16);
    c.halfJump = 4;
    c.jumpFrames = 4;  // the top of the arc
    EXPECT_EQ(c.GetDrawY(true), 2 * 16 + 16 - 5 - 16 * 3 / 10);
    EXPECT_EQ(c.GetDrawPriority(), 0);
    c.topPriority = 1;
    EXPECT_EQ(c.GetDrawPriority(), 999);
}

TEST_F(CharacterTest, ASavedCharacterReadsBackAndOldFormatsKeepNewerFields) {
    Game_Character c;
    c.id = 7;
    c.PlaceAt(5, 6, 0);
    c.SetGraphic("Hero.png");
    c.direction = 4;
    c.moveSpeed = 5;
    c.intList = {9};
    c.StartBlink(0x123456, 1, 8);
    c.SetOverlayGraphic(std::string(400, 'a') + ".png", 1);  // longer than any fixed buffer
    c.pixelOffsetX = 2;
    c.steppingMode = 1;
    c.standingPattern = 2;
    c.currentRoute.commands.resize(2);
    const std::vector<std::uint8_t> bytes = world_test::WrittenSaveBytes([&] { c.WriteSave(); });
    Game_Character read;
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(read.ReadSave());
    EXPECT_EQ(read.id, 7);
    EXPECT_EQ(read.x, 10);
    EXPECT_EQ(read.fineX, 10 * 32 + 8);
    EXPECT_EQ(read.graphicName, "Hero.png");
    EXPECT_EQ(read.direction, 4);
    EXPECT_EQ(read.moveSpeed, 5);
    EXPECT_EQ(read.intList, c.intList);
    EXPECT_EQ(read.blinkColour, 0x123456);
    EXPECT_EQ(read.overlays, c.overlays);
    EXPECT_EQ(read.currentRoute, c.currentRoute);
    EXPECT_EQ(read.steppingMode, 1);
    EXPECT_EQ(read.standingPattern, 2);
    EXPECT_EQ(TheSaveStream.position, static_cast<std::int32_t>(bytes.size()));
    for (std::size_t cut = 0; cut < bytes.size(); cut += 13) {
        Game_Character partial;
        TheSaveStream.BeginRead(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut), true,
                                SaveStream::kCurrentFormat);
        EXPECT_FALSE(partial.ReadSave()) << cut;
    }
}

// The save holds an opacity change's target and frames but not where it began: a character read
// back starts from its own opacity, so a fade out of it (the usual change) carries on across the
// load as it would have without one.
TEST_F(CharacterTest, AFadeFromTheCharactersOwnOpacityCarriesOnAcrossALoad) {
    Game_Character c;
    c.PlaceAt(5, 6, 0);
    c.StartOpacityChange(-200, 20);
    for (int i = 0; i < 7; ++i) c.Update();
    TheSaveStream.BeginWrite(false);
    c.WriteSave();
    const std::vector<std::uint8_t> bytes(TheSaveStream.buffer.begin(),
                                          TheSaveStream.buffer.begin() + TheSaveStream.position);
    Game_Character read;
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(read.ReadSave());
    ASSERT_LT(c.OpacityOffset(), 0);
    ASSERT_GT(c.OpacityOffset(), -200);
    for (int frame = 0; frame < 16; ++frame) {
        EXPECT_EQ(read.OpacityOffset(), c.OpacityOffset()) << frame;
        c.Update();
        read.Update();
    }
    EXPECT_EQ(read.OpacityOffset(), -200);
}

}  // namespace

namespace {

// On a looping map at least as large as the screen, a display scrolled many laps away draws a
// character where the display folded back onto the map draws it.
TEST_F(CharacterTest, AFarDisplayOnALoopingMapDrawsWhereItsFoldedDisplayDraws) {
    MakeMap(50, 40);
    TheMapState.loopX = TheMapState.loopY = 1;
    const std::int32_t lapX = 50 * 16 * 4, lapY = 40 * 16 * 4;
    Game_Character c;
    c.PlaceAt(7, 5, 0);
    struct Case {
        std::int32_t nearX, nearY, laps;
    };
    for (const Case k : {Case{0, 0, 1}, Case{100, 300, 1000}, Case{3000, 2000, 600'000},
                         Case{-500, -700, -600'000}, Case{lapX - 4, lapY - 4, 650'000}}) {
        SCOPED_TRACE(::testing::Message() << k.nearX << ", " << k.nearY << " by " << k.laps);
        TheMapState.displayX = k.nearX;
        TheMapState.displayY = k.nearY;
        const std::int32_t x = c.GetDrawX(true), y = c.GetDrawY(true), base = c.GetDrawBaseY(true);
        TheMapState.displayX = k.nearX + k.laps * lapX;
        TheMapState.displayY = k.nearY + k.laps * lapY;
        EXPECT_EQ(c.GetDrawX(true), x);
        EXPECT_EQ(c.GetDrawY(true), y);
        EXPECT_EQ(c.GetDrawBaseY(true), base);
    }
}

}  // namespace

namespace {

// Scrolling right or down on a looping map lets the display run up to the top of the int range;
// a character then stepping across the map's left or top seam, its fine position still below
// zero, is drawn where the same display folded back onto the map draws it.
TEST_F(CharacterTest, ACharacterCrossingTheSeamUnderADisplayNearTheIntLimitDrawsOnItsLap) {
    MakeMap(50, 40);
    TheMapState.loopX = TheMapState.loopY = 1;
    const std::int32_t lapX = 50 * 16 * 4, lapY = 40 * 16 * 4;
    Game_Character c;
    c.PlaceAt(0, 0, 1);
    for (const std::int32_t fine : {-1, -30, -60}) {
        SCOPED_TRACE(fine);
        c.fineX = c.fineY = fine;
        const std::int32_t nearX = INT32_MAX % lapX - 3, nearY = INT32_MAX % lapY - 3;
        TheMapState.displayX = nearX;
        TheMapState.displayY = nearY;
        const std::int32_t x = c.GetDrawX(true), y = c.GetDrawY(true), base = c.GetDrawBaseY(true);
        TheMapState.displayX = INT32_MAX - 3;
        TheMapState.displayY = INT32_MAX - 3;
        EXPECT_EQ(c.GetDrawX(true), x);
        EXPECT_EQ(c.GetDrawY(true), y);
        EXPECT_EQ(c.GetDrawBaseY(true), base);
    }
}

}  // namespace

namespace {

// Where a vertically looping map of `span` pixels draws a figure whose foot lies at `y` pixels
// (no display, no shake): raised back onto the map while above its top, then taken back by whole
// laps while below its bottom.
std::int64_t FoldedOntoTheMap(std::int64_t y, std::int64_t span) {
    if (y < 0) y = (y % span + span) % span;
    if (y > span) y = (y - 1) % span + 1;
    return y;
}

// A draw offset and a jump arc are script values (a route's jump of any length on a looping map,
// an offset of any size): the figure is drawn where the whole sum puts it, on a looping map at
// that place folded onto the map, not where a sum run past the int range would.
TEST_F(CharacterTest, AnyDrawOffsetAndJumpArcPutTheFigureWhereTheirWholeSumDoes) {
    struct Case {
        std::int32_t offset, halfJump, jumpFrames;
    };
    const Case cases[] = {
        {INT32_MIN, 0, 0},          // lowered past the int range
        {INT32_MIN + 5, 4, 4},      // the same at the top of a small jump
        {0, 30000, 30000},          // the top of a jump 60,000 half tiles long
        {0, 50000, 20000},          // part way up a longer one
        {INT32_MAX, 50000, 50000},  // raised, at the top of that jump
        {-1000000000, 40000, 1},    // lowered, at the end of a long jump
    };
    MakeMap(50, 40);
    const std::int64_t span = 40 * 16;
    for (const bool loops : {true, false}) {
        TheMapState.loopY = loops ? 1 : 0;
        for (const Case& k : cases) {
            SCOPED_TRACE(::testing::Message() << (loops ? "looping, " : "") << k.offset << ", "
                                              << k.halfJump << ", " << k.jumpFrames);
            Game_Character c;
            c.PlaceAt(7, 5, 0);
            c.drawYOffset = k.offset;
            c.halfJump = k.halfJump;
            c.jumpFrames = k.jumpFrames;
            const std::int64_t h = k.halfJump, j = std::llabs(k.jumpFrames - h);
            const std::int64_t arc = (j * j - h * h) * 3 / (160 / 16);
            const std::int64_t y = arc + 5 * 16 + 16 - k.offset;
            const std::int64_t want = loops ? FoldedOntoTheMap(y, span)
                                            : std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX);
            EXPECT_EQ(c.GetDrawY(true), want);
            EXPECT_EQ(c.GetDrawBaseY(true), 5 * 16 + 16);
        }
    }
}

}  // namespace
