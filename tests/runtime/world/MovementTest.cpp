#include <gtest/gtest.h>
#include <cstdlib>
#include <limits>

#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_Player.h"
#include "runtime/world/WorldTestSupport.h"

using world_test::kWall;
using world_test::WorldTest;

namespace {

class MovementTest : public WorldTest {
  protected:
    void SetUp() override {
        WorldTest::SetUp();
        player.id = -2;
        player.isPlayer = 1;
        player.PlaceAt(10, 10, 1);
        MapPlayer = &player;
    }
    Game_Player player;

    static Game_Event MakeEvent(std::int32_t id, std::int32_t x, std::int32_t y,
                                const char* graphic) {
        Game_Event e;
        e.id = id;
        e.PlaceAt(x, y, 1);
        e.SetGraphic(graphic);
        return e;
    }
};

TEST_F(MovementTest, PassThroughStillCannotLeaveANonLoopingMap) {
    Game_Character c;
    c.id = 0;
    c.passThrough = 1;
    c.PlaceAt(0, 0, 1);
    EXPECT_FALSE(c.CanMove(0, 0, 4));
    EXPECT_FALSE(c.CanMove(0, 0, 8));
    world_test::WorldTest::Paint(0, 1, kWall, 0xF);
    EXPECT_TRUE(c.CanMove(0, 0, 2));  // walls do not stop it
    TheMapState.loopX = 1;
    EXPECT_TRUE(c.CanMove(0, 0, 4));
}

TEST_F(MovementTest, GraphiclessEventsLetThePartyThroughButBlockEachOther) {
    TheMapState.events = {MakeEvent(0, 12, 10, ""), MakeEvent(1, 14, 10, "")};
    EXPECT_TRUE(player.CanMove(10, 10, 6));  // the player walks through the hidden event
    Game_Character& hidden = TheMapState.events[0];
    EXPECT_TRUE(hidden.CanMove(12, 10, 4));   // and it walks through the player
    EXPECT_FALSE(hidden.CanMove(12, 10, 6));  // but not through the other hidden event
    TheMapState.events[1].SetGraphic("Guard.png");
    TheMapState.events[0].SetGraphic("Guard.png");
    EXPECT_FALSE(player.CanMove(10, 10, 6));
    EXPECT_FALSE(TheMapState.events[0].CanMove(12, 10, 4));
}

TEST_F(MovementTest, StraightStepsMoveTurnAndStopAtWalls) {
    EXPECT_EQ(player.MoveRight(true), 1);
    EXPECT_EQ(player.x, 11);
    EXPECT_EQ(player.direction, 6);
    world_test::WorldTest::Paint(5, 6, kWall, 0xF);  // below the foot row's cells
    EXPECT_EQ(player.MoveDown(true), 0);
    EXPECT_EQ(player.y, 10);
    EXPECT_EQ(player.direction, 2);  // a blocked step still turns
    EXPECT_EQ(player.MoveUp(false), 1);
    EXPECT_EQ(player.direction, 8);
}

TEST_F(MovementTest, BlockedDiagonalsTurnOrSlide) {
    world_test::WorldTest::Paint(5, 6, kWall, 0xF);
    world_test::WorldTest::Paint(4, 6, kWall, 0xF);
    TheBasicData.settingBytes[1] = 8;  // diagonal graphics
    player.ApplyGameSettings();
    player.PlaceAt(10, 10, 1);
    player.slide1 = 0;
    EXPECT_EQ(player.MoveDownLeft(true), 0);
    EXPECT_EQ(player.x, 10);
    EXPECT_EQ(player.y, 10);
    EXPECT_EQ(player.direction, 1);
    player.slide1 = 1;
    player.direction = 2;
    EXPECT_EQ(player.MoveDownLeft(true), 1);
    EXPECT_EQ(player.x, 9);
    EXPECT_EQ(player.y, 10);
    EXPECT_EQ(player.direction, 1);
    EXPECT_EQ(player.lastStepDirection, 4);
}

TEST_F(MovementTest, JumpsCheckTheirTargetAndLastByTheSpeed) {
    player.moveSpeed = 3;
    player.Jump(0, 0);
    EXPECT_EQ(player.jumpFrames, 2 * ((15 - 3) / 2));
    EXPECT_EQ(player.direction, 2);
    player.jumpFrames = 0;
    player.Jump(3, 0);
    EXPECT_EQ(player.x, 13);
    EXPECT_EQ(player.direction, 6);
    EXPECT_EQ(player.halfJump, (3 - 3 + 15) / 2);
    world_test::WorldTest::Paint(8, 5, kWall, 0xF);
    player.Jump(3, 0);  // lands on the wall's foot cells: refused, but turned
    EXPECT_EQ(player.x, 13);
    for (int i = 0; i < 40; ++i) player.Update();
    EXPECT_FALSE(player.IsJumping());
    EXPECT_EQ(player.fineX, 13 * 32);
}

// A route's jump takes its distances from variables: any 32-bit count of steps, on a looping map
// where every cell is a target.
TEST_F(MovementTest, HugeJumpsFaceTheirWayAndNeverWrap) {
    TheMapState.loopX = TheMapState.loopY = 1;
    player.stepLength = 2;
    player.moveSpeed = 3;
    // 2,400,000,000 half tiles to the right: no 32-bit position is there.
    player.Jump(1200000000, 0);
    EXPECT_EQ(player.direction, 6);
    EXPECT_EQ(player.x, 10);
    EXPECT_FALSE(player.IsJumping());
    player.Jump(-1073741830, 1);
    EXPECT_EQ(player.direction, 4);
    EXPECT_EQ(player.x, 10);
    EXPECT_EQ(player.y, 10);
    // A far target that is there: the jump is as long as it may be, and it lands.
    player.Jump(1000000000, 1000000000);
    EXPECT_EQ(player.direction, 2);
    EXPECT_EQ(player.x, 2000000010);
    EXPECT_EQ(player.y, 2000000010);
    ASSERT_TRUE(player.IsJumping());
    EXPECT_EQ(player.halfJump, std::numeric_limits<std::int32_t>::max() / 2);
    EXPECT_EQ(player.jumpFrames, 2 * player.halfJump);
}

// A script may move a character by any 32-bit count of pixels. On a looping map every lap is the
// same way round: the move ends where the part beyond its whole laps ends, with the fine
// position at the half tile's pixel offset (never carried past the int range), either way and
// on either axis.
TEST_F(MovementTest, APixelMoveOfManyLapsEndsWhereItsLastLapEnds) {
    TheMapState.loopX = TheMapState.loopY = 1;
    const std::int32_t h = TileSize / 2;
    const std::int64_t lapX = std::int64_t{2} * TheMapState.GetWidth() * h;
    const std::int64_t lapY = std::int64_t{2} * TheMapState.GetHeight() * h;
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    const struct {
        std::int32_t dx, dy;
        std::int64_t restX, restY;
    } cases[] = {
        {most, 0, most % lapX, 0},
        {-most, 0, -(most % lapX), 0},
        {0, most - 3, 0, (most - 3) % lapY},
        {0, -most, 0, -(most % lapY)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.dy);
        Game_Player far, near;
        for (Game_Player* p : {&far, &near}) {
            p->id = -2;
            p->isPlayer = 1;
            p->PlaceAt(10, 10, 1);
        }
        far.MoveByPixels(c.dx, c.dy);
        // The same place, one lap further at most.
        near.MoveByPixels(static_cast<std::int32_t>(c.restX + (c.dx > 0   ? lapX
                                                               : c.dx < 0 ? -lapX
                                                                          : 0)),
                          static_cast<std::int32_t>(c.restY + (c.dy > 0   ? lapY
                                                               : c.dy < 0 ? -lapY
                                                                          : 0)));
        const std::int32_t cellsX = 2 * TheMapState.GetWidth(),
                           cellsY = 2 * TheMapState.GetHeight();
        EXPECT_EQ(((far.x % cellsX) + cellsX) % cellsX, ((near.x % cellsX) + cellsX) % cellsX);
        EXPECT_EQ(((far.y % cellsY) + cellsY) % cellsY, ((near.y % cellsY) + cellsY) % cellsY);
        EXPECT_EQ(far.pixelOffsetX, near.pixelOffsetX);
        EXPECT_EQ(far.pixelOffsetY, near.pixelOffsetY);
        // Its whole laps are not walked one by one: the position a script reads stays within
        // a lap or two of the start.
        EXPECT_LE(std::abs(far.x - 10), 2 * cellsX);
        EXPECT_LE(std::abs(far.y - 10), 2 * cellsY);
        EXPECT_EQ(far.fineX, far.x * 2 * TileSize + 4 * far.pixelOffsetX);
        EXPECT_EQ(far.fineY, far.y * 2 * TileSize + 4 * far.pixelOffsetY);
    }
}

TEST_F(MovementTest, AFixedDirectionIgnoresEveryTurn) {
    player.direction = 4;
    player.fixedDirection = 1;
    player.TurnClockwise();
    player.TurnCounterClockwise();
    player.TurnDown();
    player.TurnUpRight();
    player.TurnRandom();
    player.TurnTowardAngle(1, 1);
    EXPECT_EQ(player.MoveRight(true), 1);
    EXPECT_EQ(player.direction, 4);
}

TEST_F(MovementTest, TurnsRotateWithAndWithoutDiagonalGraphics) {
    Game_Character c;
    c.diagonalGraphics = 0;
    c.direction = 2;
    c.TurnClockwise();
    EXPECT_EQ(c.direction, 4);
    c.TurnCounterClockwise();
    EXPECT_EQ(c.direction, 2);
    c.diagonalGraphics = 1;
    c.TurnClockwise();
    EXPECT_EQ(c.direction, 1);
    c.TurnTowardAngle(1, -1);
    EXPECT_EQ(c.direction, 9);
    c.TurnTowardAngle(0, 1);
    EXPECT_EQ(c.direction, 2);
}

TEST_F(MovementTest, TurningTowardThePlayerPicksDiagonalsInsideTheCone) {
    Game_Character c;
    c.diagonalGraphics = 1;
    c.PlaceAt(14, 10, 1);
    c.TurnTowardPlayer();
    EXPECT_EQ(c.direction, 4);
    c.PlaceAt(14, 14, 1);
    c.TurnTowardPlayer();
    EXPECT_EQ(c.direction, 7);
    c.PlaceAt(10, 20, 1);
    c.TurnAwayFromPlayer();
    EXPECT_EQ(c.direction, 2);
}

TEST_F(MovementTest, MovingTowardNothingStaysPut) {
    Game_Event c;
    c.id = 0;
    c.PlaceAt(4, 4, 1);
    TheMapState.events = {c};
    Game_Character& e = TheMapState.events[0];
    e.MoveToward(true, -1, 0);
    e.MoveToward(true, 57, 0);
    MapPlayer = nullptr;
    e.MoveToward(true, -5, 0);  // no player, no followers
    EXPECT_EQ(e.x, 4);
    EXPECT_EQ(e.y, 4);
    TheBasicData.settingBytes[2] = 4;
    MapPlayer = &player;
    e.MoveToward(true, -2, 0);  // the player at (10, 10)
    EXPECT_TRUE(e.x == 5 || e.y == 5);
}

TEST_F(MovementTest, PixelMovesCrossHalfTilesAndStopAtWalls) {
    player.MoveByPixels(3, 0);
    EXPECT_EQ(player.pixelOffsetX, 3);
    EXPECT_EQ(player.x, 10);
    EXPECT_EQ(player.fineX, 10 * 32 + 12);
    player.MoveByPixels(12, 0);  // 3 + 12 crosses the 8-pixel half tile once
    EXPECT_EQ(player.x, 11);
    EXPECT_EQ(player.pixelOffsetX, 7);
    EXPECT_EQ(player.fineX, 11 * 32 + 28);
    player.MoveByPixels(-9, 0);
    EXPECT_EQ(player.x, 10);
    EXPECT_EQ(player.pixelOffsetX, 6);
    world_test::WorldTest::Paint(6, 5, kWall, 0xF);  // cells 12 and 13 of the foot row
    player.MoveByPixels(40, 0);
    EXPECT_EQ(player.x, 10);  // (11, 10) would step onto the wall
    EXPECT_EQ(player.pixelOffsetX, 0);
    EXPECT_EQ(player.fineX, 10 * 32);
}

// Two huge moves left in one frame (any 32-bit count a script gives) stay a move left: the
// frame's total saturates instead of wrapping round to a move right.
TEST_F(MovementTest, HugePixelMovesAddUpWithoutWrapping) {
    player.MoveByPixels(-1094795586, 0);
    player.MoveByPixels(-1094795586, 0);
    EXPECT_EQ(player.pixelTotalX, std::numeric_limits<std::int32_t>::min());
    player.MoveByPixels(0, 2000000000);
    player.MoveByPixels(0, 2000000000);
    EXPECT_EQ(player.pixelTotalY, std::numeric_limits<std::int32_t>::max());
    // The most pixels from an offset inside the half tile end at the map's edge, as any count
    // that reaches it does; the offset stays inside the half tile.
    Game_Player near;
    near.id = -2;
    near.isPlayer = 1;
    for (Game_Player* p : {&player, &near}) {
        p->PlaceAt(10, 10, 1);
        p->MoveByPixels(5, 3);
    }
    player.MoveByPixels(std::numeric_limits<std::int32_t>::max(),
                        std::numeric_limits<std::int32_t>::max());
    near.MoveByPixels(100000, 100000);
    EXPECT_EQ(player.x, near.x);
    EXPECT_EQ(player.y, near.y);
    EXPECT_EQ(player.pixelOffsetX, near.pixelOffsetX);
    EXPECT_EQ(player.pixelOffsetY, near.pixelOffsetY);
    EXPECT_EQ(player.pixelOffsetX, 0);
}

TEST_F(MovementTest, TheDisplayFollowsThePlayersPixelMoves) {
    world_test::WorldTest::MakeMap(100, 100);
    player.PlaceAt(40, 20, 1);
    TheMapState.displayX = 0;
    player.MoveByPixels(4, 0);
    EXPECT_EQ(TheMapState.displayX, 16);
    TheSystemState.cameraLock = 1;
    player.MoveByPixels(2, 0);
    EXPECT_EQ(TheMapState.displayX, 16);
}

}  // namespace

namespace {

TEST_F(MovementTest, TallFiguresCollideWithTheirUpperHalf) {
    Game_Event tall;
    tall.id = 0;
    tall.PlaceAt(14, 10, 1);
    tall.SetGraphic("Guard.png");
    tall.extendedHitBox = 1;
    TheMapState.events = {tall};
    // A mover heading for the row above the tall event's foot meets its upper half.
    Game_Event walker;
    walker.id = 1;
    walker.SetGraphic("Guard.png");
    EXPECT_FALSE(walker.CanMove(13, 8, 2));
    EXPECT_FALSE(walker.CanMove(13, 10, 8));
    EXPECT_TRUE(walker.CanMove(13, 7, 2));  // two rows above: free
    // A tall mover checks the row above its own foot as well.
    EXPECT_TRUE(walker.CanMove(16, 11, 4));
    walker.extendedHitBox = 1;
    EXPECT_FALSE(walker.CanMove(16, 11, 4));  // its upper half would stand beside the event
    // The free-position test of the variable query counts the tall event's second row.
    EXPECT_FALSE(IsPositionFreeOfEvents(14, 10));
    EXPECT_FALSE(IsPositionFreeOfEvents(15, 11));
    EXPECT_TRUE(IsPositionFreeOfEvents(15, 9));
    EXPECT_TRUE(IsPositionFreeOfEvents(16, 10));
    TheMapState.events[0].extendedHitBox = 0;
    EXPECT_TRUE(IsPositionFreeOfEvents(15, 11));
}

TEST_F(MovementTest, FleeingThePlayerTakesTheDiagonalOnlyWithNewerData) {
    struct Case {
        std::int16_t version;
        std::int32_t x, y, wantX, wantY;
    };
    TheBasicData.settingBytes[2] = 8;
    for (const Case& c : {Case{220, 14, 12, 15, 13}, Case{220, 14, 10, 15, 10},
                          Case{220, 6, 6, 5, 5}, Case{219, 14, 12, 15, 12}}) {
        TheBasicData.settingNumbers[15] = c.version;
        Game_Event e;
        e.id = 0;
        e.PlaceAt(c.x, c.y, 1);
        TheMapState.events = {e};
        Game_Character& fleeing = TheMapState.events[0];
        fleeing.MoveAwayFromPlayer();
        EXPECT_EQ(fleeing.x, c.wantX) << c.version << " from " << c.x << "," << c.y;
        EXPECT_EQ(fleeing.y, c.wantY) << c.version << " from " << c.x << "," << c.y;
    }
}

TEST_F(MovementTest, StepsBackwardKeepTheFacing) {
    player.direction = 6;
    player.MoveBackward();
    EXPECT_EQ(player.x, 9);
    EXPECT_EQ(player.direction, 6);
    EXPECT_EQ(player.fixedDirection, 0);
}

}  // namespace
