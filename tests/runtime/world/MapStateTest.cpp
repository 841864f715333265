#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/data/SaveStream.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/WorldTestSupport.h"

using world_test::kGround;
using world_test::kWall;
using world_test::WorldTest;

namespace {

class MapStateTest : public WorldTest {};

TEST_F(MapStateTest, TileIdsWrapIntoTheMapAndIndexAutotilesAndChips) {
    EXPECT_EQ(Game_MapState::TileIndexOf(100000), 0);
    EXPECT_EQ(Game_MapState::TileIndexOf(199999), 0);
    EXPECT_EQ(Game_MapState::TileIndexOf(300000), 2);
    EXPECT_EQ(Game_MapState::TileIndexOf(5), 37);
    TheMapState.mapData.Tile(0, 19, 0) = 7;
    EXPECT_EQ(TheMapState.GetTileId(-1, 0, 0), 39);  // half-tile column 39 is tile column 19
    EXPECT_EQ(TheMapState.GetTileId(39, 0, 0), 39);
    EXPECT_EQ(TheMapState.GetTileId(0, 0, 0), 32);
}

TEST_F(MapStateTest, ScrollRequestsMoveTheDisplayAlongTheLine) {
    Game_MapState& map = TheMapState;
    world_test::WorldTest::MakeMap(100, 100);
    map.StartScroll(0, 0, 4);
    EXPECT_EQ(map.scrollRemainX, 0);
    EXPECT_EQ(map.scrollStepX, 1);
    EXPECT_EQ(map.scrollStepY, 1);
    EXPECT_FALSE(map.IsScrolling());
    map.StartScroll(96, 0, 8);
    EXPECT_TRUE(map.IsScrolling());
    map.Update();
    EXPECT_EQ(map.displayX, 96);
    EXPECT_FALSE(map.IsScrolling());
    map.StartScroll(-40, 0, 0);  // 2 quarter pixels a frame
    map.Update();
    EXPECT_EQ(map.displayX, 94);
}

TEST_F(MapStateTest, ADisplaySmallerThanTheScreenStaysAtZeroAndLoopingWraps) {
    Game_MapState& map = TheMapState;
    map.ScrollRight(100);
    EXPECT_EQ(map.displayX, 0);  // 20 x 16 pixels is narrower than 640
    world_test::WorldTest::MakeMap(100, 100);
    map.ScrollRight(100000);
    EXPECT_EQ(map.displayX, (100 * 16 - 640) * 4);
    map.ScrollLeft(10);
    EXPECT_EQ(map.displayX, (100 * 16 - 640) * 4 - 10);
    map.displayX = 0;
    map.loopX = 1;
    map.ScrollLeft(4);
    EXPECT_EQ(map.displayX, 100 * 16 * 4 - 4);
}

TEST_F(MapStateTest, AnEndlessShakeRunsUntilStoppedThenComesToRest) {
    Game_MapState& map = TheMapState;
    map.StartShake(3, 2, 1, 100000);
    bool crossed = false;
    for (int i = 0; i < 500; ++i) {
        map.Update();
        crossed = crossed || map.shakeX.accumulator < 0;
    }
    EXPECT_TRUE(crossed);
    EXPECT_EQ(map.shakeX.frames, 100001);
    EXPECT_EQ(map.shakeY.frames, 0);
    map.StopShake();
    int frames = 0;
    while (map.shakeX.accumulator != 0 && frames < 1000) {
        map.Update();
        ++frames;
    }
    EXPECT_LT(frames, 1000);
    for (int i = 0; i < 10; ++i) map.Update();
    EXPECT_EQ(map.shakeX.accumulator, 0);
    EXPECT_EQ(map.shakeOffsetX, 0);
}

// Frames come from script variables: the most a variable holds shakes without end too.
TEST_F(MapStateTest, AShakeForTheMostFramesShakesWithoutEnd) {
    Game_MapState& map = TheMapState;
    map.StartShake(3, 2, 0, INT32_MAX);
    bool shaken = false;
    for (int i = 0; i < 500; ++i) {
        map.Update();
        shaken = shaken || map.shakeOffsetY != 0;
    }
    EXPECT_TRUE(shaken);
    EXPECT_NE(map.shakeY.accumulator, 0);
}

// A save carries the swing's squared strength, squared speed and direction as any 32-bit values:
// the swing goes the way its direction says, as far as the int range, then turns.
TEST_F(MapStateTest, ASavedSwingOfAnySizeTurnsAtTheIntRange) {
    Game_MapState& map = TheMapState;
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    map.shakeX = MapShakeAxis{kMost, kMost, 50, 0, kMost};
    map.shakeY = MapShakeAxis{kMost, 3, 50, -5, -7};
    map.Update();
    EXPECT_EQ(map.shakeX.accumulator, kMost);
    EXPECT_EQ(map.shakeY.accumulator, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(map.shakeOffsetX, static_cast<std::int32_t>(std::int64_t{TileSize} * kMost / 2048));
    EXPECT_EQ(map.shakeX.direction, -1);
    EXPECT_EQ(map.shakeY.direction, 1);
    map.Update();
    EXPECT_EQ(map.shakeX.accumulator, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(map.shakeX.direction, 1);
    // Stopped, it comes to rest as any shake does.
    map.StopShake();
    for (int i = 0; i < 3; ++i) map.Update();
    EXPECT_EQ(map.shakeX.accumulator, 0);
    EXPECT_EQ(map.shakeY.accumulator, 0);
    map.shakeX = map.shakeY = MapShakeAxis{};
}

TEST_F(MapStateTest, AZoomStartedDuringAZoomStartsFromWhatIsShown) {
    Game_MapState& map = TheMapState;
    map.StartZoom(100, 50, 200, 10);
    for (int i = 0; i < 5; ++i) map.Update();
    EXPECT_EQ(map.zoom.currentPercent, 150);
    map.StartZoom(300, 100, 100, 4);
    EXPECT_EQ(map.zoom.startPercent, 150);
    EXPECT_EQ(map.zoom.startX, 100);
    map.Update();
    EXPECT_EQ(map.zoom.currentPercent, 100 - (100 - 150) * 3 / 4);
    for (int i = 0; i < 3; ++i) map.Update();
    EXPECT_EQ(map.zoom.currentPercent, 100);
    EXPECT_EQ(map.zoom.currentX, 300);
}

// A zoom's frames are sixtieths of a second, as a wait's are: at 30 or 20 frames a second it ends
// with a wait of the same length, passing through the same steps.
TEST_F(MapStateTest, AZoomCountsItsFramesByTheFrameStep) {
    Game_MapState& map = TheMapState;
    for (std::int32_t step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        FrameMultiplier = step;
        map.zoom = MapZoom{};
        map.StartZoom(0, 0, 160, 12);
        std::vector<std::int32_t> shown;
        for (std::int32_t update = 0; update < 12 / step; ++update) {
            map.Update();
            shown.push_back(map.zoom.currentPercent);
        }
        EXPECT_EQ(map.zoom.remaining, 0);
        EXPECT_EQ(shown.back(), 160);
        EXPECT_EQ(shown.front(), 160 - 60 * (12 - step) / 12);
    }
    FrameMultiplier = 1;
}

// A scroll moves as far in a sixtieth of a second at every frame rate, as a character does: at
// 30 or 20 frames a second it passes through the same places and ends with a wait of the same
// length, so a script waiting for it waits as long.
TEST_F(MapStateTest, AScrollMovesByItsStepTimesTheFrameStep) {
    Game_MapState& map = TheMapState;
    world_test::WorldTest::MakeMap(100, 100);
    for (std::int32_t step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        FrameMultiplier = step;
        map.displayX = map.displayY = 0;
        map.StartScroll(48, 0, 2);  // 8 quarter pixels a sixtieth: 6 sixtieths
        std::vector<std::int32_t> shown;
        for (std::int32_t update = 0; update < 6 / step; ++update) {
            EXPECT_TRUE(map.IsScrolling());
            map.Update();
            shown.push_back(map.displayX);
        }
        EXPECT_FALSE(map.IsScrolling());
        EXPECT_EQ(shown.front(), 8 * step);
        EXPECT_EQ(shown.back(), 48);
        // The last frame goes no further than asked.
        map.StartScroll(0, 5, 0);  // 2 quarter pixels a sixtieth
        map.Update();
        EXPECT_EQ(map.displayY, std::min(5, 2 * step));
    }
    FrameMultiplier = 1;
}

// A shake swings as far in a sixtieth of a second and counts its frames as sixtieths, as a wait
// does: at 30 or 20 frames a second each frame shows where the shake is at 60 at that moment.
TEST_F(MapStateTest, AShakeSwingsAndCountsByTheFrameStep) {
    Game_MapState& map = TheMapState;
    // Strength 5, speed 1: 160 units a sixtieth, turning only past 3200, after the 12 frames.
    std::vector<std::int32_t> atSixty;
    for (std::int32_t step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        FrameMultiplier = step;
        map.shakeX = MapShakeAxis{};
        map.StartShake(5, 1, 1, 12);
        std::vector<std::int32_t> shown;
        for (std::int32_t update = 0; update < 12 / step; ++update) {
            map.Update();
            shown.push_back(map.shakeX.accumulator);
        }
        EXPECT_EQ(map.shakeX.frames, 1);
        if (step == 1) atSixty = shown;
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], atSixty[(i + 1) * step - 1]) << i;
        EXPECT_EQ(map.shakeOffsetX, 16 * 160 * 12 / 2048);
        map.Update();
        EXPECT_EQ(map.shakeX.frames, 0);
    }
    FrameMultiplier = 1;
    map.shakeX = MapShakeAxis{};
}

// The map's frame counter times the tiles' animation (a step every 20) in sixtieths of a second:
// at 30 or 20 frames a second the tiles change as often as at 60.
TEST_F(MapStateTest, TheTileAnimationCounterAdvancesByTheFrameStep) {
    Game_MapState& map = TheMapState;
    for (std::int32_t step : {1, 2, 3}) {
        SCOPED_TRACE(step);
        FrameMultiplier = step;
        map.frameCounter = 2400000 - 60;
        for (std::int32_t update = 0; update < 120 / step; ++update) map.Update();
        EXPECT_EQ(map.frameCounter, 60);
    }
    FrameMultiplier = 1;
}

struct TileCase {
    const char* what;
    std::int32_t flags;
    int x, y, dir, step;
    bool passes;
};

// The tile at tile (5, 5) carries the flags; a character at (x, y) stands on foot row y + 1.
TEST_F(MapStateTest, CanPassTilesFollowsEdgesQuartersAndLayers) {
    const TileCase cases[] = {
        {"plain ground", 0, 10, 9, 2, 1, true},
        {"all edges block", 0xF, 10, 9, 2, 1, false},
        {"bottom edge, half step from the upper half", 0x1, 10, 10, 2, 1, false},
        {"bottom edge, half step from the lower half... even row", 0x1, 10, 9, 2, 1, true},
        {"bottom edge, whole step", 0x1, 10, 9, 2, 2, false},
        {"right edge leaving right from an even column", 0x4, 10, 9, 6, 1, false},
        {"right edge at an odd column", 0x4, 9, 9, 6, 1, true},
        {"left edge entering from an odd column", 0x2, 9, 9, 4, 1, false},
        {"left edge at an even column", 0x2, 10, 9, 4, 1, false},
        {"quarter lower-right on the right cell", 0x20 | 0x1, 10, 10, 2, 1, false},
        {"quarter lower-right, left cell only", 0x20 | 0x1, 9, 10, 2, 1, true},
        {"quarter upper-left, lower row", 0x20 | 0x8, 10, 10, 2, 1, true},
        {"quarter blocks a whole step", 0x20 | 0x8, 10, 10, 2, 2, false},
    };
    for (const TileCase& c : cases) {
        world_test::WorldTest::MakeMap(20, 15);
        world_test::WorldTest::Paint(5, 5, kWall, c.flags);
        EXPECT_EQ(TheMapState.CanPassTiles(c.x, c.y, c.dir, c.step), c.passes) << c.what;
    }
}

TEST_F(MapStateTest, UpperLayersDecideUnlessTheyPassToBelow) {
    world_test::WorldTest::Paint(5, 5, kWall, 0xF, 0);
    world_test::WorldTest::Paint(5, 5, 2, 0, 1);
    EXPECT_TRUE(TheMapState.CanPassTiles(10, 9, 2, 1));
    EXPECT_TRUE(TheMapState.IsTilePassable(10, 10));
    TheMapState.tileFlags[34] = TileFlag::PassToBelow;
    EXPECT_FALSE(TheMapState.CanPassTiles(10, 9, 2, 1));
    EXPECT_FALSE(TheMapState.IsTilePassable(10, 10));
    // An overhead tile leaves standing to the layer below.
    TheMapState.tileFlags[34] = TileFlag::Overhead;
    EXPECT_FALSE(TheMapState.IsTilePassable(10, 10));
    TheMapState.tileFlags[33] = 0;
    EXPECT_TRUE(TheMapState.IsTilePassable(10, 10));
}

TEST_F(MapStateTest, OutsideCellsAreRefusedUnlessTheMapLoops) {
    Game_MapState& map = TheMapState;
    EXPECT_FALSE(map.CanPassTiles(39, 0, 6, 1));  // the footprint's right cell is off the map
    EXPECT_TRUE(map.CanPassTiles(38, 0, 6, 1));
    EXPECT_FALSE(map.CanPassTiles(0, 29, 2, 1));
    EXPECT_FALSE(map.IsTilePassable(-1, 0));
    EXPECT_FALSE(map.IsTilePassable(0, 30));
    map.loopX = 1;
    EXPECT_TRUE(map.CanPassTiles(39, 0, 6, 1));
    EXPECT_TRUE(map.IsTilePassable(-1, 0));
    EXPECT_FALSE(map.IsTilePassable(0, 30));
}

TEST_F(MapStateTest, CountersAndHalfHidingOnBothStepLengths) {
    Game_MapState& map = TheMapState;
    world_test::WorldTest::Paint(5, 5, kWall, TileFlag::Counter | TileFlag::HalfHide);
    EXPECT_TRUE(map.IsHalfHiddenAt(10, 9));   // both foot cells on the tile
    EXPECT_FALSE(map.IsHalfHiddenAt(11, 9));  // one foot cell beside it
    TheBasicData.settingBytes[8] = 1;         // whole-tile steps
    EXPECT_TRUE(map.IsCounterAt(10, 10));
    EXPECT_FALSE(map.IsCounterAt(12, 10));
    TheBasicData.settingBytes[8] = 0;  // half-tile steps look at six cells around
    EXPECT_TRUE(map.IsCounterAt(12, 10));
    EXPECT_FALSE(map.IsCounterAt(13, 10));
    map.mapId = -1;
    EXPECT_FALSE(map.IsCounterAt(10, 10));
    EXPECT_FALSE(map.IsHalfHiddenAt(10, 9));
}

std::vector<std::uint8_t> SaveMap() {
    return world_test::WrittenSaveBytes([] { TheMapState.WriteSave(); });
}

TEST_F(MapStateTest, ASavedMapLoadsBackEveryField) {
    Game_MapState& map = TheMapState;
    map.displayX = 40;
    map.displayY = 8;
    map.mapData.Tile(1, 3, 4) = 123456;
    map.imageNames[0] = "Base.png";
    map.imageNames[31] = "Last.png";
    map.tileFlags[40] = 0x2F;
    map.intList = {1, -2};
    Game_Event event;
    event.id = 3;
    event.PlaceAt(4, 5, 0);
    event.SetGraphic("Hero.png");
    event.SetOverlayGraphic("Hat.png", 2);
    event.direction = 6;
    event.pixelOffsetX = 3;
    map.events = {event, Game_Event{}};
    map.StartZoom(10, 20, 150, 8);
    map.Update();
    const Game_MapState before = map;
    const auto bytes = SaveMap();
    map = Game_MapState{};
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(map.ReadSave(false));
    EXPECT_EQ(map.mapId, before.mapId);
    EXPECT_EQ(map.displayX, 40);
    EXPECT_EQ(map.displayY, 8);
    EXPECT_EQ(map.mapData.layers[1], before.mapData.layers[1]);
    EXPECT_EQ(map.imageNames, before.imageNames);
    EXPECT_EQ(map.tileFlags, before.tileFlags);
    EXPECT_EQ(map.intList, before.intList);
    EXPECT_EQ(map.zoom, before.zoom);
    ASSERT_EQ(map.events.size(), 2u);
    EXPECT_EQ(map.events[0].id, 3);
    EXPECT_EQ(map.events[0].x, 8);
    EXPECT_EQ(map.events[0].graphicName, "Hero.png");
    EXPECT_EQ(map.events[0].overlays, before.events[0].overlays);
    EXPECT_EQ(map.events[0].direction, 6);
    EXPECT_EQ(map.events[0].fineX, 8 * 32 + 12);
    EXPECT_EQ(MapLayersMissing, 0);
    EXPECT_EQ(TheSaveStream.position, static_cast<std::int32_t>(bytes.size()));
}

// A damaged save may hold any number: positions at the ends of the 32-bit range load onto the
// map, and the frames after the load scroll and step without leaving it.
TEST_F(MapStateTest, ExtremePositionsInASaveLoadOntoTheMap) {
    Game_MapState& map = TheMapState;
    for (const std::int32_t extreme : {INT_MAX, INT_MIN}) {
        map = Game_MapState{};
        world_test::WorldTest::MakeMap(20, 15);
        Game_Event event;
        event.id = 1;
        event.PlaceAt(4, 5, 0);
        event.x = extreme;
        event.y = extreme == INT_MAX ? INT_MIN : INT_MAX;
        event.pixelOffsetX = extreme;
        map.events = {event};
        map.displayX = extreme;
        map.displayY = extreme;
        const auto bytes = SaveMap();
        map = Game_MapState{};
        TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
        ASSERT_TRUE(map.ReadSave(false));
        const std::int32_t span = 20 * 16 * 4;
        EXPECT_LE(std::abs(map.displayX), span) << extreme;
        EXPECT_LE(std::abs(map.displayY), span) << extreme;
        const Game_Event& loaded = map.events[0];
        for (const std::int32_t v : {loaded.x, loaded.y})
            EXPECT_LE(std::abs(v), 2 * kMaxMapCells) << extreme;
        EXPECT_GE(loaded.pixelOffsetX, 0);
        EXPECT_LE(loaded.pixelOffsetX, 16);
        EXPECT_EQ(loaded.fineX, RestPosition(loaded.x, loaded.pixelOffsetX, 16)) << extreme;
        for (const std::uint8_t loop : {0, 1}) {
            map.loopX = map.loopY = loop;
            for (int frame = 0; frame < 4; ++frame) {
                map.ScrollRight(1000);
                map.ScrollDown(1000);
                map.ScrollLeft(3000);
                map.ScrollUp(3000);
                map.Update();
            }
        }
        EXPECT_LE(std::abs(map.displayX), 2 * span) << extreme;
    }
}

// An event saved halfway through a step over the seam of a looping map holds a cell just outside
// the map; the load keeps it, and the event arrives on the far side as it would have unsaved.
TEST_F(MapStateTest, AnEventSavedMidStepOverALoopSeamArrivesOnTheFarSide) {
    struct Case {
        int dir;
        std::int32_t wantX, wantY;
    };
    for (const Case c : {Case{4, 39, 0}, Case{8, 0, 29}}) {
        Game_MapState& map = TheMapState;
        world_test::WorldTest::MakeMap(20, 15);
        map.loopX = map.loopY = 1;
        Game_Event event;
        event.id = 1;
        event.PlaceAt(0, 0, 0);
        event.MoveInDirection(c.dir, true);
        ASSERT_TRUE(event.CheckBetweenTiles()) << c.dir;
        map.events = {event};
        const auto bytes = SaveMap();
        map = Game_MapState{};
        TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
        ASSERT_TRUE(map.ReadSave(false));
        map.loopX = map.loopY = 1;
        for (int frame = 0; frame < 10; ++frame) map.Update();
        const Game_Event& loaded = map.events[0];
        EXPECT_EQ(loaded.x, c.wantX) << c.dir;
        EXPECT_EQ(loaded.y, c.wantY) << c.dir;
        EXPECT_EQ(loaded.fineX, RestPosition(c.wantX, 0, 16)) << c.dir;
        EXPECT_EQ(loaded.fineY, RestPosition(c.wantY, 0, 16)) << c.dir;
    }
}

// Scrolling right or down on a looping map carries the display past the map's span; a save keeps
// that view, and the characters stand where they stood on the screen.
TEST_F(MapStateTest, ALoopingViewScrolledPastTheMapsSpanLoadsAsSaved) {
    Game_MapState& map = TheMapState;
    map.loopX = map.loopY = 1;
    const std::int32_t spanX = 20 * 16 * 4, spanY = 15 * 16 * 4;
    map.ScrollRight(3 * spanX + 100);
    map.ScrollDown(2 * spanY + 36);
    ASSERT_EQ(map.displayX, 3 * spanX + 100);
    Game_Event event;
    event.id = 1;
    event.PlaceAt(5, 5, 0);
    map.events = {event};
    const std::int32_t drawX = map.events[0].GetDrawX(true), drawY = map.events[0].GetDrawY(true);
    const auto bytes = SaveMap();
    map = Game_MapState{};
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(map.ReadSave(false));
    map.loopX = map.loopY = 1;
    EXPECT_EQ(map.displayX, 3 * spanX + 100);
    EXPECT_EQ(map.displayY, 2 * spanY + 36);
    EXPECT_EQ(map.events[0].GetDrawX(true), drawX);
    EXPECT_EQ(map.events[0].GetDrawY(true), drawY);
}

TEST_F(MapStateTest, ASaveWithoutLayersStoresMinusOneAndAsksForTheFile) {
    TheSystemState.mapTilesOmitted = 1;
    const auto withoutLayers = SaveMap();
    TheSystemState.mapTilesOmitted = 0;
    const auto withLayers = SaveMap();
    EXPECT_EQ(withLayers.size() - withoutLayers.size(), 3u * 20 * 15 * 4 - 4);
    TheSaveStream.BeginRead(withoutLayers, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(TheMapState.ReadSave(false));
    EXPECT_EQ(MapLayersMissing, 1);
    MapLayersMissing = 0;
}

TEST_F(MapStateTest, OldSavesGainTheMissingAutotileFlags) {
    TheMapState.tileFlags.assign(48, 0);
    for (int i = 0; i < 48; ++i) TheMapState.tileFlags[static_cast<std::size_t>(i)] = i + 1;
    auto bytes = SaveMap();
    // Format 137 keeps 15 autotile names: drop the last 16 names (each an empty 4 + 1 bytes).
    const std::size_t namesStart = 4 * 5 + 3 * 20 * 15 * 4;
    std::size_t at = namesStart;
    for (int slot = 0; slot <= 15; ++slot) {
        std::int32_t len = 0;
        std::memcpy(&len, &bytes[at], 4);
        at += 4 + static_cast<std::size_t>(len);
    }
    std::size_t end = at;
    for (int slot = 16; slot < 32; ++slot) {
        std::int32_t len = 0;
        std::memcpy(&len, &bytes[end], 4);
        end += 4 + static_cast<std::size_t>(len);
    }
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(end));
    TheSaveStream.BeginRead(bytes, true, 137);
    TheMapState.events.clear();
    ASSERT_TRUE(TheMapState.ReadSave(false));
    ASSERT_EQ(TheMapState.tileFlags.size(), 64u);
    EXPECT_EQ(TheMapState.tileFlags[15], 16);
    EXPECT_EQ(TheMapState.tileFlags[16], 0);
    EXPECT_EQ(TheMapState.tileFlags[31], 0);
    EXPECT_EQ(TheMapState.tileFlags[32], 17);
    EXPECT_EQ(TheMapState.tileFlags[63], 48);
}

TEST_F(MapStateTest, CountsThatCannotFitFailThePartBeforeAllocating) {
    const auto good = SaveMap();
    // Width and height sit at bytes 12 and 16; the first flag count follows the names.
    auto huge = good;
    const std::int32_t big = 0x7FFF0000;
    std::memcpy(&huge[12], &big, 4);
    TheSaveStream.BeginRead(huge, true, SaveStream::kCurrentFormat);
    EXPECT_FALSE(TheMapState.ReadSave(false));
    EXPECT_TRUE(TheSaveStream.overrun);
    // No cells at all, but a side no map has: its doubled span would overflow every step after.
    const std::int32_t zero = 0;
    for (int side : {12, 16}) {
        auto flat = good;
        std::memcpy(&flat[12], &zero, 4);
        std::memcpy(&flat[16], &zero, 4);
        std::memcpy(&flat[side], &big, 4);
        TheSaveStream.BeginRead(flat, true, SaveStream::kCurrentFormat);
        EXPECT_FALSE(TheMapState.ReadSave(false)) << side;
        EXPECT_TRUE(TheSaveStream.overrun) << side;
    }
    for (std::size_t cut = 0; cut < good.size(); cut += 97) {
        TheSaveStream.BeginRead(std::vector<std::uint8_t>(good.begin(), good.begin() + cut), true,
                                SaveStream::kCurrentFormat);
        EXPECT_FALSE(TheMapState.ReadSave(false)) << cut;
    }
}

}  // namespace

namespace {

// A looping map scrolled on and on keeps its display a whole number of laps from where the
// scrolls took it, in either axis, even past the int range; scrolled back it comes onto the map.
TEST_F(MapStateTest, ALoopingDisplayScrolledPastTheIntRangeStaysOnItsLap) {
    Game_MapState& map = TheMapState;
    world_test::WorldTest::MakeMap(100, 80);
    map.loopX = map.loopY = 1;
    const std::int64_t lapX = 100 * 16 * 4, lapY = 80 * 16 * 4;
    const auto sameLap = [](std::int64_t got, std::int64_t want, std::int64_t lap) {
        return ((got - want) % lap + lap) % lap == 0;
    };
    for (const std::int32_t step : {10'000, 2'000'000'000}) {
        SCOPED_TRACE(step);
        map.displayX = 2'147'483'000;
        map.displayY = 2'147'480'000;
        std::int64_t wantX = map.displayX, wantY = map.displayY;
        for (int i = 0; i < 3; ++i) {
            map.ScrollRight(step);
            map.ScrollDown(step);
            wantX += step;
            wantY += step;
            EXPECT_TRUE(sameLap(map.displayX, wantX, lapX)) << map.displayX;
            EXPECT_TRUE(sameLap(map.displayY, wantY, lapY)) << map.displayY;
        }
        map.displayX = 2'147'483'000;
        map.displayY = 2'147'480'000;
        map.ScrollLeft(1000);
        map.ScrollUp(1000);
        EXPECT_EQ(map.displayX, (2'147'483'000 - 1000) % lapX);
        EXPECT_EQ(map.displayY, (2'147'480'000 - 1000) % lapY);
    }
}

}  // namespace
