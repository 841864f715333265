#include <filesystem>
#include <fstream>

#include "runtime/data/SaveStream.h"
#include "runtime/world/WriterMapSupport.h"

using namespace world_test;

namespace {

class PlayerTest : public WriterMapTest {
  protected:
    void SetUp() override {
        WriterMapTest::SetUp();
        TheBasicData.settingBytes[2] = 8;  // eight movement directions
        Load(GroundMap(), 10, 10);
    }

    // Runs update phases until the player stands still again.
    void Settle() {
        for (int i = 0; i < 100 && Player().CheckBetweenTiles(); ++i)
            Player().UpdateInput(false, true);
    }

    static std::vector<std::uint8_t> Written(const Game_Player& p) {
        return world_test::WrittenSaveBytes([&p] { p.WriteSave(); });
    }

    // The player part of a seed of the world-save fuzz corpus (three selector bytes first).
    static std::vector<std::uint8_t> Seed(const std::string& name) {
        std::ifstream in(std::filesystem::path(VELK_WORLDSAVE_FUZZ_DIR) / "corpus" / name,
                         std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
        return {bytes.begin() + 3, bytes.end()};
    }
};

TEST_F(PlayerTest, EightWayInputTakesTheAcceptedPartOfADiagonal) {
    struct Case {
        int dir;
        bool down, left, right, up;
        std::int32_t dx, dy;
    };
    const Case cases[] = {
        {1, true, false, true, true, 0, 1},   // down-left, only down accepted: down
        {1, true, true, true, true, -1, 1},   // both accepted: the diagonal
        {1, false, true, true, true, -1, 0},  // only left
        {9, false, false, true, false, 1, 0},
        {2, false, true, true, true, 0, 0},  // a refused straight direction
        {6, true, true, true, true, 1, 0},
    };
    for (const Case& c : cases) {
        Player().TransferTo(10, 10);
        TheInput.playerDownEnabled = c.down;
        TheInput.playerLeftEnabled = c.left;
        TheInput.playerRightEnabled = c.right;
        TheInput.playerUpEnabled = c.up;
        TheInput.dir8 = c.dir;
        Player().UpdateInput(true, false);
        EXPECT_EQ(Player().x - 10, c.dx) << c.dir << " " << c.down << c.left;
        EXPECT_EQ(Player().y - 10, c.dy) << c.dir << " " << c.down << c.left;
        EXPECT_EQ(Player().movedThisFrame, c.dx != 0 || c.dy != 0);
        Player().movedThisFrame = 0;
    }
}

TEST_F(PlayerTest, FollowersRepeatTheStepsOfTheirPlaceInTheTrail) {
    const std::vector<std::int32_t> trail = {2, 4, 6, 8, 1, 3, 7, 9, 2, 4,
                                             6, 8, 1, 3, 7, 9, 2, 4, 6, 8};
    auto dx = [](int d) { return (d == 3 || d == 6 || d == 9) - (d == 1 || d == 4 || d == 7); };
    auto dy = [](int d) { return (d == 1 || d == 2 || d == 3) - (d == 7 || d == 8 || d == 9); };
    struct Case {
        std::int16_t spacing;
        std::vector<std::size_t> entries;  // trail entry each follower takes
    };
    for (const Case& c : {Case{0, {1, 2, 3, 4, 5}}, Case{3, {3, 6, 9, 12, 15}}}) {
        TheSystemState.partyDistance = c.spacing;
        Game_Player& p = Player();
        p.GatherFollowers();
        p.footsteps = trail;
        p.stepped = 1;
        p.UpdateFollowers();
        for (std::size_t i = 0; i < 5; ++i) {
            const int d = trail[c.entries[i]];
            EXPECT_EQ(p.followers[i].x - p.x, dx(d)) << c.spacing << " follower " << i;
            EXPECT_EQ(p.followers[i].y - p.y, dy(d)) << c.spacing << " follower " << i;
        }
        EXPECT_EQ(p.footsteps.size(), trail.size() - 1);  // the oldest entry dropped
        EXPECT_EQ(p.stepped, 0);
    }
}

// A player moving by pixels leaves a trail the followers replay: follower i repeats the move of
// (i + 1) x max(1, 3 x spacing) frames ago. A spacing of 0 keeps the trail as long as a spacing
// of 1 does, so that the followers still have moves to read.
TEST_F(PlayerTest, FollowersReplayThePlayersPixelMovesAtEverySpacing) {
    for (const std::int16_t spacing : {0, 1, 2}) {
        TheSystemState.partyDistance = spacing;
        Game_Player& p = Player();
        p.TransferTo(4, 10);
        p.GatherFollowers();
        const std::int32_t start = p.followers[0].fineX;
        const int lag = std::max(1, 3 * static_cast<int>(spacing));
        const int frames = 5 * lag + 10;
        for (int frame = 0; frame < frames; ++frame) {
            p.MoveByPixels(1, 0);
            p.UpdateInput(false, true);
        }
        // Every follower has moved, the nearer ones further.
        for (std::size_t i = 0; i < 5; ++i) {
            const std::int32_t moved = (p.followers[i].fineX - start) / 4;
            EXPECT_EQ(moved, frames - static_cast<int>(i + 1) * lag)
                << "spacing " << spacing << " follower " << i;
        }
        EXPECT_LE(p.pixelTrailX.size(), static_cast<std::size_t>(18 * std::max(1, int{spacing})));
    }
}

TEST_F(PlayerTest, AfterGatheringTheFirstStepsMoveNoFollower) {
    Game_Player& p = Player();
    p.GatherFollowers();
    ASSERT_EQ(p.footsteps.size(), 100u);
    for (int dir : {6, 2}) {
        TheInput.dir8 = dir;
        p.UpdateInput(true, false);
        Settle();
    }
    EXPECT_EQ(p.x, 11);
    EXPECT_EQ(p.y, 11);
    for (const Game_Character& f : p.followers) {
        EXPECT_EQ(f.x, 10);
        EXPECT_EQ(f.y, 10);
    }
    EXPECT_EQ(p.footsteps.size(), 100u);
    EXPECT_EQ(p.footsteps[0], 2);
    EXPECT_EQ(p.footsteps[1], 6);
}

TEST_F(PlayerTest, WalkingOffALoopingMapsRightEdgeKeepsThePlayersPlaceOnScreen) {
    TheMapState.loopX = 1;
    Game_Player& p = Player();
    p.TransferTo(38, 10);
    const std::int32_t onScreen = p.fineX - TheMapState.displayX;
    for (int step = 0; step < 2; ++step) {
        TheInput.dir8 = 6;
        p.UpdateInput(true, false);
        Settle();
    }
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.fineX, 0);
    EXPECT_EQ(p.fineX - TheMapState.displayX, onScreen);
}

// A looping map of 20 x 15 tiles repeats across the 640 x 480 screen. The player stays where the
// view centres it, whichever lap the display has wrapped to, and an event beside it stays beside
// it, each drawn over the tiles of its own cell.
TEST_F(PlayerTest, OnALoopingMapSmallerThanTheScreenThePlayerStaysWhereTheViewCentresIt) {
    struct Case {
        std::uint8_t loopX, loopY;
        std::int32_t centreX, centreY;  // camera offsets
    };
    const Case cases[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 100, -60}};
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 9, 6, {MakePage(TriggerKind::DecisionKey, "Guard.png", {})})};
    for (const Case& c : cases) {
        Load(map, 20, 14);
        TheMapState.loopX = c.loopX;
        TheMapState.loopY = c.loopY;
        TheSystemState.playerCentreX = c.centreX;
        TheSystemState.playerCentreY = c.centreY;
        Game_Player& p = Player();
        p.TransferTo(20, 14);            // tile (10, 7)
        const Game_Event& e = Event(0);  // tile (9, 6), up and left of the player
        const std::int32_t sx = 320 + c.centreX, sy = 248 + c.centreY;
        for (const int dir : {0, 4, 8, 6, 2, 4, 4, 8, 8}) {
            if (dir != 0) {
                TheInput.dir8 = dir;
                p.UpdateInput(true, false);
                TheInput.dir8 = 0;
                Settle();
            }
            const std::string where = std::to_string(c.loopX) + std::to_string(c.loopY) +
                                      " offset " + std::to_string(c.centreX) + " after " +
                                      std::to_string(dir) + " at " + std::to_string(p.x) + "," +
                                      std::to_string(p.y);
            // A map that does not loop on an axis stays put on it; the view does not centre there.
            const std::int32_t px = p.GetDrawX(c.loopX != 0), py = p.GetDrawBaseY(c.loopY != 0);
            if (c.loopX) {
                ASSERT_EQ(px, sx) << where;
            }
            if (c.loopY) {
                ASSERT_EQ(py, sy) << where;
            }
            ASSERT_EQ(p.GetDrawY(c.loopY != 0), py) << where;
            // The tiles drawn under the player are those of its cell.
            const std::int32_t w = 20 * TileSize, h = 15 * TileSize;
            const std::int32_t u = TheMapState.displayX / 4 + px - TileSize / 2;
            const std::int32_t v = TheMapState.displayY / 4 + py - TileSize;
            EXPECT_EQ(((u % w + w) % w) / TileSize, ((p.x / 2) % 20 + 20) % 20) << where;
            EXPECT_EQ(((v % h + h) % h) / TileSize, ((p.y / 2) % 15 + 15) % 15) << where;
            // The event is drawn as far from the player as the cells between them.
            const auto near = [](std::int32_t d, std::int32_t cells) {
                return ((d % cells) + cells + cells / 2) % cells - cells / 2;
            };
            EXPECT_EQ(e.GetDrawX(c.loopX != 0) - px, near(e.x - p.x, 40) * TileSize / 2) << where;
            EXPECT_EQ(e.GetDrawBaseY(c.loopY != 0) - py, near(e.y - p.y, 30) * TileSize / 2)
                << where;
        }
    }
}

TEST_F(PlayerTest, TheCameraLockStopsTheDisplayFollowing) {
    ScreenWidth = 160;  // narrower than the map, so the display can follow
    for (const bool locked : {false, true}) {
        TheSystemState.cameraLock = locked;
        Player().TransferTo(20, 14);
        const std::int32_t before = TheMapState.displayX;
        TheInput.dir8 = 6;
        Player().UpdateInput(true, false);
        Settle();
        EXPECT_EQ(Player().x, 21);
        EXPECT_EQ(TheMapState.displayX - before, locked ? 0 : 2 * TileSize) << locked;
    }
}

// The camera offsets shift where the player stands on the screen, after a transfer and while it
// walks, in every direction.
TEST_F(PlayerTest, TheCameraOffsetsKeepThePlayerAtItsShiftedPlaceWhileItWalks) {
    ScreenWidth = 160;
    ScreenHeight = 120;
    struct Case {
        std::int32_t cx, cy;
    };
    for (const Case& c : {Case{0, 0}, Case{24, -16}, Case{-32, 8}}) {
        SCOPED_TRACE(c.cx);
        TheSystemState.playerCentreX = c.cx;
        TheSystemState.playerCentreY = c.cy;
        Game_Player& p = Player();
        p.TransferTo(20, 14);
        const auto screenX = [&] { return p.fineX / 4 - TheMapState.displayX / 4; };
        const auto screenY = [&] { return p.fineY / 4 - TheMapState.displayY / 4; };
        EXPECT_EQ(screenX(), 160 / 2 + c.cx - TileSize / 2);
        EXPECT_EQ(screenY(), 120 / 2 + c.cy - TileSize / 2);
        for (const int dir : {6, 2, 4, 8}) {
            const std::int32_t x = p.x, y = p.y;
            TheInput.dir8 = dir;
            p.UpdateInput(true, false);
            Settle();
            EXPECT_EQ(p.x - x + 2 * (p.y - y), dir == 6 ? 1 : dir == 2 ? 2 : dir == 4 ? -1 : -2);
            EXPECT_EQ(screenX(), 160 / 2 + c.cx - TileSize / 2) << dir;
            EXPECT_EQ(screenY(), 120 / 2 + c.cy - TileSize / 2) << dir;
        }
    }
}

TEST_F(PlayerTest, TheSavePartRoundTripsAndOlderFormatsKeepThePixelTrail) {
    Game_Player& p = Player();
    p.footsteps = {6, 2};
    p.pixelTrailX = {3, -1};
    p.pixelTrailY = {0, 2};
    p.trailFrozen = 1;
    p.followers[2].x = 7;
    const std::vector<std::uint8_t> bytes = Written(p);
    Game_Player read;
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(read.ReadSave());
    EXPECT_EQ(TheSaveStream.position, static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(read.footsteps, p.footsteps);
    EXPECT_EQ(read.pixelTrailX, p.pixelTrailX);
    EXPECT_EQ(read.pixelTrailY, p.pixelTrailY);
    EXPECT_EQ(read.trailFrozen, 1);
    EXPECT_EQ(read.followers[2].x, 7);
    EXPECT_EQ(read.followers[4].id, -7);

    // Format 137 has no pixel trail: the one in memory stays.
    Game_Player old;
    old.pixelTrailX = {9};
    old.pixelTrailY = {8};
    TheSaveStream.BeginRead(Seed("player-137"), true, 137);
    ASSERT_TRUE(old.ReadSave());
    EXPECT_EQ(old.footsteps, (std::vector<std::int32_t>{2, 2, 6, 0, 0}));
    EXPECT_EQ(old.pixelTrailX, std::vector<std::int32_t>{9});
    EXPECT_EQ(old.pixelTrailY, std::vector<std::int32_t>{8});
    TheSaveStream.BeginRead(Seed("player-138"), true, 138);
    ASSERT_TRUE(old.ReadSave());
    EXPECT_EQ(old.pixelTrailX, (std::vector<std::int32_t>{3, 0}));
}

TEST_F(PlayerTest, AFollowerCountOtherThanFiveFailsThePart) {
    Game_Player& p = Player();
    TheSaveStream.BeginWrite(true);
    p.Game_Character::WriteSave();
    const std::size_t countAt = static_cast<std::size_t>(TheSaveStream.position);
    const std::vector<std::uint8_t> bytes = Written(p);
    for (const std::int32_t count : {0, 4, 6, -1}) {
        std::vector<std::uint8_t> changed = bytes;
        for (int b = 0; b < 4; ++b)
            changed[countAt + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * b));
        Game_Player read;
        TheSaveStream.BeginRead(changed, true, SaveStream::kCurrentFormat);
        EXPECT_FALSE(read.ReadSave()) << count;
        EXPECT_TRUE(TheSaveStream.overrun) << count;
        EXPECT_EQ(read.followers.size(), 5u);
    }
}

}  // namespace
