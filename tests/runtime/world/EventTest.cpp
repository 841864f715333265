#include <cstdint>
#include <vector>

#include "runtime/data/SaveStream.h"
#include "runtime/world/WriterMapSupport.h"

using namespace world_test;

namespace {

class EventTest : public WriterMapTest {
  protected:
    void SetUp() override {
        WriterMapTest::SetUp();
        TheBasicData.settingBytes[2] = 4;  // four movement directions
    }
};

TEST_F(EventTest, AnEventWhosePagesAllFailShowsNothingPassesAndNeverStarts) {
    Game_EventPage page = MakePage(TriggerKind::DecisionKey, "Guard.png", {AddToVariable(1, 1)});
    page.condition.conditions[0] = 1 | 2 << 4;  // variable 1 == 5
    page.condition.variableIds[0] = NormalVariable(1);
    page.condition.values[0] = 5;
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 6, 4, {page})};
    Load(map, 12, 10);
    Game_Event& e = Event(0);
    EXPECT_EQ(e.pageIndex, -1);
    EXPECT_FALSE(e.IsVisible());
    EXPECT_TRUE(e.passThrough);
    EXPECT_EQ(e.RequestStart(), 0);
    Player().direction = 8;
    PressDecide();
    Frames(3);
    EXPECT_EQ(e.startFlag, 0);
    EXPECT_EQ(Variable(1), 0);
    // Once the condition holds the page is taken at the next refresh.
    TheVariables.SetValue(NormalVariable(1), 5);
    TheMapState.RefreshEvents();
    EXPECT_EQ(e.pageIndex, 0);
    EXPECT_TRUE(e.IsVisible());
    EXPECT_FALSE(e.passThrough);
}

// A string read leaves the store's map choice as its caller set it; a common event started on
// another map (its reads name that map) must not make the live map's pages test the other map's
// self variables.
TEST_F(EventTest, APageConditionOnASelfVariableReadsTheLiveMapWhateverAnEarlierReadLeft) {
    Game_EventPage plain = MakePage(TriggerKind::DecisionKey, "A.png");
    Game_EventPage marked = MakePage(TriggerKind::DecisionKey, "B.png");
    marked.condition.conditions[0] = 1 | 2 << 4;  // own self variable 0 == 1
    marked.condition.variableIds[0] = 1100000;
    marked.condition.values[0] = 1;
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 6, 4, {plain, marked})};
    Load(map, 12, 10);
    Game_Event& e = Event(0);
    ASSERT_EQ(e.pageIndex, 0);
    TheVariables.SetValue(1000000, 1);  // map 1, event 0, slot 0
    TheVariables.mapOverride = 2;       // as an interpreter started on map 2 leaves it
    (void)TheVariables.GetString(3000000);
    TheMapState.RefreshEvents();
    EXPECT_EQ(e.pageIndex, 1);
    EXPECT_EQ(e.graphicName, "B.png");
}

TEST_F(EventTest, TouchEventsStartOnArrivalWhenInvisibleAndOnABumpWhenSolid) {
    Game_MapData map = GroundMap();
    map.events = {
        MakeEventData(0, 7, 5, {MakePage(TriggerKind::PlayerTouch, "", {AddToVariable(1, 1)})}),
        MakeEventData(1, 7, 3,
                      {MakePage(TriggerKind::PlayerTouch, "Guard.png", {AddToVariable(2, 1)})})};
    Load(map, 10, 10);
    Game_Event& hidden = Event(0);  // at half tile (14, 10)
    Game_Event& solid = Event(1);   // at (14, 6)
    ASSERT_TRUE(hidden.IsWalkable());
    ASSERT_FALSE(solid.IsWalkable());
    Hold(6);
    int frames = 0;
    while (Player().x < 14 && frames < 200) {
        // Walking toward the hidden event does not start it.
        EXPECT_EQ(hidden.startFlag, 0) << "x " << Player().x;
        Frame();
        ++frames;
    }
    Hold(0);
    EXPECT_EQ(hidden.startFlag, 0);  // the step onto it did not start it; the arrival will
    EXPECT_EQ(Variable(1), 0);
    Frames(20);
    ASSERT_EQ(Player().x, 14);
    EXPECT_EQ(Variable(1), 1);  // started once the player stopped on it, and run
    EXPECT_EQ(hidden.startFlag, 0);

    // Below the solid one, a step up bumps into it.
    Player().TransferTo(14, 7);
    Hold(8);
    Player().UpdateInput(true, false);
    EXPECT_EQ(Player().y, 7);  // blocked
    EXPECT_EQ(solid.startFlag, 1);
    Hold(0);
    Frames(3);
    EXPECT_EQ(Variable(2), 1);
}

TEST_F(EventTest, ADecisionKeyEventBehindACounterStartsWhenThePlayerFacesTheCounter) {
    TheBasicData.settingBytes[8] = 1;  // whole-tile steps
    struct Case {
        std::int32_t chip;
        bool starts;
    };
    for (const Case c : {Case{kCounterChip, true}, Case{kWallChip, false}}) {
        Game_MapData map = GroundMap();
        map.Tile(0, 5, 4) = c.chip;
        map.events = {MakeEventData(0, 5, 3, {MakePage(TriggerKind::DecisionKey, "Clerk.png")})};
        Load(map, 10, 10);
        Player().ApplyGameSettings();
        Player().direction = 8;
        EXPECT_EQ(Player().StartEventsAhead(TriggerMask(TriggerKind::DecisionKey)), c.starts)
            << c.chip;
        EXPECT_EQ(Event(0).startFlag, c.starts ? 1 : 0);
    }
}

// A page's horizontal contact range lets the decision key reach the event from further away.
TEST_F(EventTest, AContactRangeWidensTheReachOfTheDecisionKey) {
    for (const std::uint8_t range : {0, 2}) {
        Game_EventPage page = MakePage(TriggerKind::DecisionKey, "Clerk.png");
        page.contactBytes = {255, range, 0};
        Game_MapData map = GroundMap();
        map.events = {MakeEventData(0, 5, 3, {page})};  // at half tile (10, 6)
        Load(map, 6, 6);                                // four half tiles to its left
        Player().direction = 6;
        EXPECT_EQ(Player().StartEventsAhead(TriggerMask(TriggerKind::DecisionKey)), range == 2)
            << int{range};
    }
}

TEST_F(EventTest, TimedEraseFadesThenLeavesNoPageAndBlocksStarts) {
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 5, 4, {MakePage(TriggerKind::DecisionKey, "Guard.png", {})})};
    Load(map, 10, 9);  // facing the event's foot row
    Game_Event& e = Event(0);
    Player().direction = 8;
    ASSERT_TRUE(Player().StartEventsAhead(TriggerMask(TriggerKind::DecisionKey)));
    ASSERT_EQ(e.startFlag, 1);
    e.ClearStartFlag();
    e.StartTimedErase(30);
    for (int frame = 1; frame <= 30; ++frame) {
        e.Update();
        EXPECT_EQ(e.opacity, 255 * (30 - frame) / 30) << frame;
        EXPECT_EQ(e.pageIndex, 0);
        Player().StartEventsAhead(TriggerMask(TriggerKind::DecisionKey));
        EXPECT_EQ(e.startFlag, 0) << frame;
    }
    e.Update();
    EXPECT_EQ(e.pageIndex, -1);
    EXPECT_TRUE(e.erased);
    EXPECT_EQ(e.opacity, 0);
    EXPECT_FALSE(e.IsVisible());
    EXPECT_EQ(e.RequestStart(), 0);
    TheMapState.RefreshEvents();
    EXPECT_EQ(e.pageIndex, -1);  // an erased event keeps no page
}

// The save holds no erase timer: a game saved mid-fade loads with the event gone, as the fade
// would have left it, not half transparent and still startable for good.
TEST_F(EventTest, AGameSavedDuringATimedEraseLoadsWithTheEventErased) {
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 5, 4, {MakePage(TriggerKind::DecisionKey, "Guard.png", {})}),
                  MakeEventData(1, 7, 4, {MakePage(TriggerKind::DecisionKey, "Clerk.png", {})})};
    Load(map, 10, 9);
    Event(0).StartTimedErase(30);
    for (int frame = 0; frame < 10; ++frame) Event(0).Update();
    ASSERT_FALSE(Event(0).erased);
    ASSERT_GT(Event(0).opacity, 0);
    const std::vector<std::uint8_t> bytes =
        world_test::WrittenSaveBytes([&] { TheMapState.WriteSave(); });
    TheMapState = Game_MapState{};
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    ASSERT_TRUE(TheMapState.ReadSave(true));
    PostLoadUpdate = 1;
    TheMapState.RefreshEvents();
    PostLoadUpdate = 0;
    Game_Event& faded = Event(0);
    EXPECT_TRUE(faded.erased);
    EXPECT_EQ(faded.opacity, 0);
    EXPECT_EQ(faded.pageIndex, -1);
    EXPECT_FALSE(faded.IsVisible());
    EXPECT_EQ(faded.RequestStart(), 0);
    // The event beside it is saved as it was.
    EXPECT_FALSE(Event(1).erased);
    EXPECT_EQ(Event(1).opacity, 255);
    EXPECT_EQ(Event(1).graphicName, "Clerk.png");
}

TEST_F(EventTest, AnAutomaticEventIsFlaggedEveryFrameWhileItsPageHolds) {
    Game_EventPage page = MakePage(TriggerKind::Automatic, "");
    page.condition.conditions[0] = 1 | 2 << 4;  // variable 2 == 0
    page.condition.variableIds[0] = NormalVariable(2);
    page.condition.values[0] = 0;
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 2, 2, {page})};
    Load(map, 10, 10);
    Game_Event& e = Event(0);
    for (int frame = 0; frame < 3; ++frame) {
        e.ClearStartFlag();
        e.Update();
        EXPECT_EQ(e.startFlag, 1) << frame;
    }
    TheVariables.SetValue(NormalVariable(2), 1);
    TheMapState.RefreshEvents();
    EXPECT_EQ(e.pageIndex, -1);
    e.Update();
    EXPECT_EQ(e.startFlag, 0);
}

TEST_F(EventTest, OnlyTheFirstPageDecidesAHalfTileStart) {
    Game_EventPage plain = MakePage(TriggerKind::DecisionKey, "A.png");
    Game_EventPage shifted = MakePage(TriggerKind::DecisionKey, "B.png");
    shifted.movement.options |= 0x40 | 0x80;
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 4, 3, {plain, shifted}),
                  MakeEventData(1, 6, 5, {shifted, plain})};
    Load(map, 10, 10);
    Game_Event& wholeTiles = Event(0);
    EXPECT_EQ(wholeTiles.pageIndex, 1);  // the last page that holds
    EXPECT_EQ(wholeTiles.graphicName, "B.png");
    EXPECT_EQ(wholeTiles.x, 8);
    EXPECT_EQ(wholeTiles.y, 6);
    EXPECT_EQ(wholeTiles.fineY, 6 * 2 * TileSize);
    Game_Event& halfTiles = Event(1);
    EXPECT_EQ(halfTiles.x, 11);
    EXPECT_EQ(halfTiles.y, 9);
    EXPECT_EQ(halfTiles.fineX, 11 * 2 * TileSize);
}

TEST_F(EventTest, ThePostLoadUpdateKeepsTheRestoredLookAndMovement) {
    Game_EventPage first = MakePage(TriggerKind::DecisionKey, "A.png");
    Game_EventPage second = MakePage(TriggerKind::Parallel, "B.png");
    second.condition.conditions[0] = 1 | 2 << 4;  // variable 5 == 1
    second.condition.variableIds[0] = NormalVariable(5);
    second.condition.values[0] = 1;
    second.movement.setting2 = 6;
    second.graphicTile = 7;
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 4, 3, {first, second})};
    Load(map, 10, 10);
    Game_Event& e = Event(0);
    e.SetGraphic("Restored.png");
    e.moveSpeed = 2;
    TheVariables.SetValue(NormalVariable(5), 1);
    PostLoadUpdate = 1;
    TheMapState.RefreshEvents();
    PostLoadUpdate = 0;
    EXPECT_EQ(e.pageIndex, 1);
    EXPECT_EQ(e.graphicName, "Restored.png");
    EXPECT_EQ(e.moveSpeed, 2);
    EXPECT_EQ(e.tileGraphic, 7);  // the rest of the page is taken
    EXPECT_EQ(e.triggerKind, TriggerKind::Parallel);
    EXPECT_NE(e.ParallelInterpreter(), nullptr);
}

TEST_F(EventTest, AnEventWhoseRecordWasReplacedSelectsFromTheNewRecord) {
    Game_EventPage plain = MakePage(TriggerKind::DecisionKey, "A.png");
    plain.contactBytes = {255, 1, 2};
    Game_EventPage other = MakePage(TriggerKind::PlayerTouch, "Other.png", {AddToVariable(1, 1)});
    other.contactBytes = {0, 3, 4, 5};
    other.graphicTile = 5;
    other.movement.setting2 = 6;
    other.movement.commands = {Game_MoveCommand{2, {}, ""}};
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 4, 3, {plain}), MakeEventData(1, 6, 3, {plain, other})};
    Load(map, 10, 10);
    Game_Event& e = Event(0);
    ASSERT_EQ(e.GetContactRange(false), 1);
    e.record = Event(1).record;
    TheMapState.RefreshEvents();
    EXPECT_EQ(e.pageIndex, 1);
    EXPECT_EQ(e.graphicName, "Other.png");
    EXPECT_EQ(e.tileGraphic, 5);
    EXPECT_EQ(e.moveSpeed, 6);
    EXPECT_EQ(e.triggerKind, TriggerKind::PlayerTouch);
    EXPECT_EQ(e.GetContactRange(false), 3);
    EXPECT_EQ(e.GetContactRange(true), 4);
    EXPECT_EQ(e.settingBytes.size(), 4u);
    EXPECT_EQ(e.commands.get(), &e.record->pages[1].commands);
    EXPECT_EQ(e.currentRoute.commands, other.movement.commands);
}

TEST_F(EventTest, APageChangeWhileAnAssignedRouteRunsOnlyReplacesTheParkedRoute) {
    Game_EventPage first = MakePage(TriggerKind::DecisionKey, "A.png");
    first.movement.commands = {Game_MoveCommand{1, {}, ""}};
    Game_EventPage second = first;
    second.condition.conditions[0] = 1 | 2 << 4;  // variable 3 == 1
    second.condition.variableIds[0] = NormalVariable(3);
    second.condition.values[0] = 1;
    second.movement.commands = {Game_MoveCommand{2, {}, ""}, Game_MoveCommand{3, {}, ""}};
    Game_MapData map = GroundMap();
    map.events = {MakeEventData(0, 4, 3, {first, second})};
    Load(map, 10, 10);
    Game_Event& e = Event(0);
    Game_MoveRoute assigned;
    assigned.commands = {Game_MoveCommand{0, {}, ""}};
    e.AssignMoveRoute(assigned);
    TheVariables.SetValue(NormalVariable(3), 1);
    TheMapState.RefreshEvents();
    EXPECT_EQ(e.pageIndex, 1);
    EXPECT_TRUE(e.routeRunning);
    EXPECT_EQ(e.currentRoute.commands, assigned.commands);
    EXPECT_EQ(e.savedRoute.commands, second.movement.commands);
}

TEST_F(EventTest, AParallelPageRunsInItsOwnInterpreterEveryFrame) {
    Game_MapData map = GroundMap();
    map.events = {
        MakeEventData(0, 2, 2, {MakePage(TriggerKind::Parallel, "", {AddToVariable(4, 1)})})};
    Load(map, 10, 10);
    ASSERT_NE(Event(0).ParallelInterpreter(), nullptr);
    Frames(5);
    EXPECT_EQ(Variable(4), 5);
    EXPECT_FALSE(TheSystemState.mainInterpreter->IsRunning());
}

TEST_F(EventTest, AScriptedWalkRunsTheTouchedAndTalkedToEventsFrameByFrame) {
    Game_MapData map = GroundMap();
    map.events = {
        MakeEventData(0, 4, 5, {MakePage(TriggerKind::PlayerTouch, "", {AddToVariable(1, 1)})}),
        MakeEventData(1, 4, 3,
                      {MakePage(TriggerKind::DecisionKey, "Clerk.png", {AddToVariable(2, 10)})}),
        MakeEventData(2, 0, 0, {MakePage(TriggerKind::Parallel, "", {AddToVariable(3, 1)})})};
    Load(map, 4, 10);
    int frames = 0;
    auto run = [&](int dir, auto until) {
        Hold(dir);
        for (int i = 0; i < 300 && !until(); ++i, ++frames) Frame();
        Hold(0);
        for (int i = 0; i < 20; ++i, ++frames) Frame();
    };
    run(6, [&] { return Player().x == 8; });  // onto the hidden event
    EXPECT_EQ(Player().x, 8);
    EXPECT_EQ(Variable(1), 1);
    run(8, [&] { return Player().y == 7; });  // up to the clerk, who blocks the way
    EXPECT_EQ(Player().y, 7);
    EXPECT_EQ(Variable(2), 0);
    PressDecide();
    run(0, [] { return true; });
    EXPECT_EQ(Variable(1), 1);  // walking off did not start it again
    EXPECT_EQ(Variable(2), 10);
    EXPECT_EQ(Variable(3), frames);  // the parallel page ran every frame
}

// A map's events are built while the player still stands where it stood before the load (at the
// game's start, nowhere yet: half tile (0, 0)); an invisible event-touch event there is not
// started by that place, only by the player's own after the placement.
// On a looping map the events just across the seam answer the decision key and touches as the
// ones beside the player do anywhere else, and one a tile further on does not.
TEST_F(EventTest, EventsAcrossALoopingMapsSeamStartAsEventsBesideThePlayerDo) {
    enum class Act { Talk, PlayerBumps, EventBumps };
    struct Case {
        const char* what;
        bool wholeTiles, loopsX;
        std::int32_t eventTileX, eventTileY, trigger;
        std::int32_t playerX, playerY, direction;
        Act act;
        bool starts;
    };
    const Case cases[] = {
        {"facing down onto the top row, half steps", false, false, 5, 0, TriggerKind::DecisionKey,
         10, 29, 2, Act::Talk, true},
        {"facing down onto the top row, whole tiles", true, false, 5, 0, TriggerKind::DecisionKey,
         10, 28, 2, Act::Talk, true},
        {"facing right onto the first column, whole tiles", true, true, 0, 5,
         TriggerKind::DecisionKey, 38, 10, 6, Act::Talk, true},
        {"facing right, a tile beyond the first column", true, true, 1, 5, TriggerKind::DecisionKey,
         38, 10, 6, Act::Talk, false},
        {"the player bumps into it over the seam", false, true, 0, 5, TriggerKind::PlayerTouch, 38,
         10, 6, Act::PlayerBumps, true},
        {"it bumps into the player over the seam", false, true, 0, 5, TriggerKind::EventTouch, 38,
         10, 6, Act::EventBumps, true},
    };
    for (const Case& c : cases) {
        TheBasicData.settingBytes[8] = c.wholeTiles ? 1 : 0;
        Game_MapData map = GroundMap();
        map.events = {MakeEventData(0, c.eventTileX, c.eventTileY,
                                    {MakePage(c.trigger, "Guard.png", {AddToVariable(1, 1)})})};
        Load(map, c.playerX, c.playerY);
        Player().ApplyGameSettings();
        (c.loopsX ? TheMapState.loopX : TheMapState.loopY) = 1;
        Player().direction = static_cast<std::int16_t>(c.direction);
        switch (c.act) {
            case Act::Talk:
                Player().StartEventsAhead(TriggerMask(TriggerKind::DecisionKey));
                break;
            case Act::PlayerBumps:
                EXPECT_EQ(Player().StepRight(true), 0) << c.what;
                break;
            case Act::EventBumps:
                EXPECT_EQ(Event(0).StepLeft(true), 0) << c.what;
                break;
        }
        EXPECT_EQ(Event(0).startFlag, c.starts ? 1 : 0) << c.what;
    }
}

TEST_F(EventTest, ATouchEventWhereThePlayerStoodBeforeTheLoadDoesNotStart) {
    Game_MapData map = GroundMap();
    map.events = {
        MakeEventData(0, 0, 0, {MakePage(TriggerKind::EventTouch, "", {AddToVariable(1, 1)})}),
        MakeEventData(1, 3, 3, {MakePage(TriggerKind::EventTouch, "", {AddToVariable(2, 1)})})};
    Load(map, 10, 10);
    Frames(5);
    EXPECT_EQ(Variable(1), 0);
    // One the player is placed on starts (again on every frame the player stays on it).
    Player().TransferTo(6, 6);
    Frames(5);
    EXPECT_GT(Variable(2), 0);
}

}  // namespace
