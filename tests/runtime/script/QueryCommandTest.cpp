#include <gtest/gtest.h>

#include <climits>

#include "CommandTestSupport.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/script/QueryCommand.h"
#include "runtime/shell/StartUp.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapRenderer.h"
#include "runtime/world/Game_MapState.h"

using script_test::Command;
using script_test::CommandTest;
using script_test::Normal;

namespace {

using namespace set_variable_ex;

Game_Character* gPlayer = nullptr;
int gRefreshes = 0;

std::int32_t Settings(QuerySource source, std::int32_t op = 0, std::int32_t query = 0,
                      std::int32_t flags = 0) {
    return static_cast<std::int32_t>(source) << kSourceShift | op << kAssignmentShift |
           query << kQueryShift | flags;
}

class QueryCommandTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        saved_[kSetVariableExCode] = GetCommandHandler(kSetVariableExCode);
        InstallQueryCommand();
        ResetQueryServices();
        ArmPositionWarning();
        testPlay_ = TestPlay;
        options_ = TestPlayOptions;
        TestPlay = false;
        TestPlayOptions = 0;
        TheMapState = Game_MapState{};
        Game_MapState& map = TheMapState;
        map.mapId = 4;
        map.mapData.header.width = 10;
        map.mapData.header.height = 8;
        map.mapData.ResetLayers();
        // Every layer holds the empty tile (autotile 1, tile index 0).
        for (auto& layer : map.mapData.layers) layer.assign(80, 100000);
        map.tileFlags.assign(40, 0);
        map.tileTags.assign(40, 0);
        TheSystemState = Game_SystemState{};
        player_.id = -2;
        player_.isPlayer = 1;
        gPlayer = &player_;
        gRefreshes = 0;
        InterpreterLinks& links = GetInterpreterLinks();
        links.player = [] { return gPlayer; };
        links.event = [](std::int32_t id) -> Game_Character* { return TheMapState.FindEvent(id); };
        links.requestRefresh = [] { ++gRefreshes; };
    }
    void TearDown() override {
        TestPlay = testPlay_;
        TestPlayOptions = options_;
        gPlayer = nullptr;
        ActiveMapRenderer = nullptr;
        ResetQueryServices();
        ArmPositionWarning();
        TheMapState = Game_MapState{};
        TheSystemState = Game_SystemState{};
        CommandTest::TearDown();
    }

    Game_Event& AddEvent(std::int32_t id, std::int32_t x, std::int32_t y) {
        Game_Event event;
        event.id = id;
        event.x = x;
        event.y = y;
        event.pageIndex = 0;
        TheMapState.events.push_back(event);
        return TheMapState.events.back();
    }

    // Runs the command into normal variable 1 (holding `start`) and returns what it holds then.
    std::int32_t Query(std::int32_t settings, std::int32_t a3, std::int32_t a4,
                       std::int32_t start = 0) {
        TheVariables.SetValue(Normal(1), start);
        EXPECT_TRUE(Execute(Command({kSetVariableExCode, Normal(1), settings, a3, a4})));
        return Value(Normal(1));
    }
    std::int32_t Figure(std::int32_t figure) {
        return Query(Settings(QuerySource::Figure), figure, 0);
    }

    Game_Character player_;
    bool testPlay_ = false;
    std::int32_t options_ = 0;
};

TEST_F(QueryCommandTest, AMissingCharacterGivesMinusOneCombinedByTheOperator) {
    EXPECT_EQ(Query(Settings(QuerySource::Character), 77, 10), -1);
    EXPECT_EQ(Query(Settings(QuerySource::Character, 1), 77, 10, 10), 9);
    EXPECT_EQ(gRefreshes, 2);
    // The character id may come from a variable.
    TheVariables.SetValue(Normal(2), -2);
    EXPECT_EQ(Query(Settings(QuerySource::Character), Normal(2), 10), -2);
}

TEST_F(QueryCommandTest, UnknownSourcesWriteNothingAndOperatorsAboveEightOnlyRefresh) {
    for (std::int32_t kind : {0, 5, 15}) {
        EXPECT_EQ(Query(kind << kSourceShift, 0, 0, 33), 33) << kind;
    }
    EXPECT_EQ(gRefreshes, 0);
    EXPECT_EQ(Query(Settings(QuerySource::Figure, 9), 15, 0, 33), 33);
    EXPECT_EQ(gRefreshes, 1);
}

TEST_F(QueryCommandTest, AnIndirectDestinationNamesANormalVariable) {
    TheVariables.SetValue(Normal(7), 5);
    TheVariables.SetValue(Normal(3), 7);
    EXPECT_TRUE(Execute(Command({kSetVariableExCode, Normal(3),
                                 Settings(QuerySource::Figure, 1, 0, kIndirectDestination), 15})));
    EXPECT_EQ(Value(Normal(7)), 15);  // 5 + the map width
    EXPECT_EQ(Value(Normal(3)), 7);
}

TEST_F(QueryCommandTest, AssignmentOperatorsNeverTrapAndClampWhenAsked) {
    // A picture number that names no shown picture gives -1.
    struct Case {
        std::int32_t op, start, expected, flags;
    };
    const Case cases[] = {
        {4, INT32_MIN, INT32_MIN, 0},      // INT_MIN / -1
        {5, INT32_MIN, 0, 0},              // INT_MIN mod -1
        {3, INT32_MIN, 2000000000, 0},     // x -1, clamped
        {2, 2000000000, 2000000000, 0},    // - -1, clamped
        {6, -5, -1, 0},                    // larger
        {7, -5, -5, 0},                    // smaller
        {8, 42, 1, 0},                     // absolute value
        {0, 42, -1, 0},                    // =
        {1, 1500000, 999999, kSixDigits},  // + -1, six digits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Query(Settings(QuerySource::Picture, c.op, 0, c.flags), 3, 0, c.start),
                  c.expected)
            << c.op;
    }
    EXPECT_EQ(Query(Settings(QuerySource::Picture), 3, 9, 5), 0);
    // A value of 0 divides as 1.
    GetQueryServices().pictureProperty = [](std::int32_t, std::int32_t) { return 0; };
    EXPECT_EQ(Query(Settings(QuerySource::Picture, 4), 3, 0, 17), 17);
    EXPECT_EQ(Query(Settings(QuerySource::Picture, 5), 3, 0, 17), 0);
}

TEST_F(QueryCommandTest, TheAbsoluteValueOfTheLeastIntegerIsTheVariableOperations) {
    // A script may set a draw offset of -2,147,483,648; its absolute value has no 32-bit form,
    // and the query must give what the variable operation's absolute value gives.
    player_.drawYOffset = INT32_MIN;
    TheVariables.SetValue(Normal(2), INT32_MIN);
    EXPECT_TRUE(
        Execute(Command({121, Normal(2), Normal(2), 1, 3 << 12 | 8 << 8 | 0x8})));  // |V / 1|
    const std::int32_t operation = Value(Normal(2));
    EXPECT_EQ(Query(Settings(QuerySource::Character, 8), -2, 4, 7), operation);
    EXPECT_EQ(operation, INT32_MIN);  // both forms of the operation compute it in 32 bits
}

TEST_F(QueryCommandTest, PositionQueryOneFindsTheEventByWholeOrHalfTiles) {
    AddEvent(1, 9, 9).StartTimedErase(10);  // erased events never count
    AddEvent(6, 5, 7);
    AddEvent(3, 4, 6);
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 1), 2, 3), 6);
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 1, kHalfTiles), 5, 7), 6);
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 1, kHalfTiles), 4, 6), 3);
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 1), 4, 4), -1);
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 1, kHalfTiles), 9, 9), -1);
}

TEST_F(QueryCommandTest, TileQueriesReadTheLayersTagsAndFlags) {
    Game_MapState& map = TheMapState;
    map.mapData.Tile(0, 2, 3) = 5;       // base chip 5: index 37
    map.mapData.Tile(1, 2, 3) = 300000;  // autotile 3: index 2
    map.mapData.Tile(2, 4, 4) = 999;     // index 1031: beyond the flag list
    map.tileFlags[37] = TileFlag::Overhead | TileFlag::Counter | TileFlag::EdgeDown;
    map.tileFlags[2] = TileFlag::HalfHide | TileFlag::PassToBelow | TileFlag::DrawMiddle;
    map.tileTags[37] = 4;
    map.tileTags[2] = 9;
    struct Case {
        std::int32_t query, x, y, expected;
    };
    const Case cases[] = {
        {17, 2, 3, 17},                 // overhead and counter; the edge bits are not shown
        {18, 2, 3, 14}, {19, 2, 3, 0},  // no flag of the five
        {19, 4, 4, -1},                 // tile index beyond the flag list
        {4, 2, 3, 2},                   // topmost: layer 1
        {5, 2, 3, 37},  {6, 2, 3, 2},  {8, 2, 3, 4},
        {9, 2, 3, 9},   {10, 2, 3, 0}, {11, 2, 3, -1},  // no renderer has drawn yet
        {99, 2, 3, 0},
    };
    TheBasicData.utf8 = 1;
    TheBasicData.settingNumbers[15] = 230;  // current numbering: tile numbers unconverted
    for (const Case& c : cases) {
        EXPECT_EQ(Query(Settings(QuerySource::Position, 0, c.query), c.x, c.y), c.expected)
            << c.query;
    }
    // In half tiles the same cell is (4, 6) or (5, 7).
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 17, kHalfTiles), 5, 7), 17);
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 9, kHalfTiles), 4, 6), 9);
}

TEST_F(QueryCommandTest, AutotileFactsComeFromTheRendererOnceItHasDrawn) {
    TheMapState.mapData.Tile(1, 2, 3) = 301234;  // autotile 3 (tile index 2), part code 1234
    TheMapState.mapData.Tile(0, 2, 3) = 400000;  // below it: autotile 4
    const std::int32_t whole = Settings(QuerySource::Position, 0, 11);
    EXPECT_EQ(Query(whole, 2, 3), -1);  // nothing drawn yet
    Game_MapRenderer renderer(TheMapState);
    ActiveMapRenderer = &renderer;
    EXPECT_EQ(Query(whole, 2, 3), 1234 + 1111);  // layer 1 wins over layer 0
    // In half tiles (5, 7) is the bottom-right quarter: its digit + 1.
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 11, kHalfTiles), 5, 7), 5);
    EXPECT_EQ(Query(Settings(QuerySource::Position, 0, 16), 2, 3), 2);
    EXPECT_EQ(Query(whole, 0, 0), -1);  // the empty tile is no autotile fact
}

TEST_F(QueryCommandTest, FigureTwentyFourMapsTheCharacterSet) {
    struct Case {
        std::uint8_t set;
        std::int32_t expected;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 6}, Case{3, 5}, Case{4, 4}, Case{5, 2},
                          Case{6, 3}, Case{7, 0}, Case{9, 0}, Case{105, 2}, Case{150, 0}}) {
        TheBasicData.settingBytes[17] = c.set;
        EXPECT_EQ(Figure(24), c.expected) << int(c.set);
    }
}

TEST_F(QueryCommandTest, ScriptFiguresFollowTheMainInterpretersCallChain) {
    EXPECT_EQ(Figure(18), -1);
    EXPECT_EQ(Figure(19), -1);
    Game_Interpreter& main = *TheSystemState.mainInterpreter;
    main.Setup(true);
    main.StartCopy({Command({0})}, 3, -1);
    main.line = 2;
    EXPECT_EQ(Figure(18), 3);
    EXPECT_EQ(Figure(19), 2);
    Game_Interpreter& child = main.AddChild();
    child.StartCopy({Command({0})}, 3, 12);
    child.line = 6;
    EXPECT_EQ(Figure(18), 500012);
    EXPECT_EQ(Figure(19), 6);
    // The running interpreter's own ids are figures 14 and 17.
    TheVariables.SetValue(Normal(1), 0);
    EXPECT_TRUE(Execute(Command({kSetVariableExCode, Normal(1), Settings(QuerySource::Figure), 17}),
                        8, 21));
    EXPECT_EQ(Value(Normal(1)), 21);
}

TEST_F(QueryCommandTest, GameFiguresReadTheMapTheTransferAndTheMouse) {
    AddEvent(5, 0, 0).fineX = 0;
    AddEvent(2, 2, 0).fineX = 2 * 2 * TileSize;  // one tile to the right
    EXPECT_EQ(Figure(0), 4);
    TheGameSystem.transferPending = 1;
    TheGameSystem.transferMap = 12;
    EXPECT_EQ(Figure(0), 12);
    EXPECT_EQ(Figure(15), 10);
    EXPECT_EQ(Figure(16), 8);
    EXPECT_EQ(Figure(26), 2);
    TheInput.mouseButton[1] = 1;
    TheInput.mousePressed[1] = 1;
    TheInput.mouseButton[2] = 1;
    EXPECT_EQ(Figure(7), 0);
    EXPECT_EQ(Figure(8), 2);
    EXPECT_EQ(Figure(9), 1);
    // The mouse over the second event's chip, then over nothing, then with both under it.
    TheInput.mouseX = TileSize + 3;
    TheInput.mouseY = TileSize - 1;
    EXPECT_EQ(Figure(13), 2);
    TheInput.mouseY = TileSize / 2 - 1;
    EXPECT_EQ(Figure(13), -1);
    TheMapState.events[1].extendedHitBox = 1;
    EXPECT_EQ(Figure(13), 2);
    TheMapState.events[1].fineX = 0;
    TheInput.mouseX = 3;
    TheInput.mouseY = TileSize - 1;
    EXPECT_EQ(Figure(13), 2);
}

TEST_F(QueryCommandTest, CharacterPropertiesOfEventsAndThePlayer) {
    Game_Event& event = AddEvent(6, -3, 21);
    event.triggerKind = 3;
    auto record = std::make_shared<Game_EventData>();
    record->pages[0].contactBytes = {0, 7, 8};
    event.record = record;
    event.direction = 4;
    struct Case {
        std::int32_t property, expected;
    };
    for (const Case& c : {Case{0, 9}, Case{1, 2}, Case{2, 17}, Case{3, 5}, Case{5, 4}, Case{8, 255},
                          Case{10, 6}, Case{12, 1}, Case{13, 3}, Case{14, 7}, Case{15, 8},
                          Case{16, 1}, Case{18, 0}, Case{40, 0}}) {
        EXPECT_EQ(Query(Settings(QuerySource::Character), 6, c.property), c.expected) << c.property;
    }
    // Without an active page.
    TheMapState.events.back().pageIndex = -1;
    TheBasicData.settingNumbers[15] = 229;
    EXPECT_EQ(Query(Settings(QuerySource::Character), 6, 13), 3);
    TheBasicData.settingNumbers[15] = 230;
    EXPECT_EQ(Query(Settings(QuerySource::Character), 6, 13), -1);
    EXPECT_EQ(Query(Settings(QuerySource::Character), 6, 14), 0);
    EXPECT_EQ(Query(Settings(QuerySource::Character), 6, 12), 0);

    // The player moves while any pixel-move total of the last two frames is not 0.
    EXPECT_EQ(Query(Settings(QuerySource::Character), -2, 17), 0);
    player_.fineMoveY2 = 1;
    EXPECT_EQ(Query(Settings(QuerySource::Character), -2, 17), 1);
    EXPECT_EQ(Query(Settings(QuerySource::Character), -2, 13), 0);
}

TEST_F(QueryCommandTest, TheOutOfMapWarningShowsOncePerRunInTestPlay) {
    const std::int32_t query = Settings(QuerySource::Position, 0, 5);
    TheBasicData.settingNumbers[15] = 230;
    Query(query, 10, 0);  // outside, but not in test play
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(PositionWarningArmed());

    TestPlay = true;
    Query(query, 9, 7);  // the last tile is inside
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(Query(query, 10, 0, 5), 0);  // answered all the same
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].first.find("1度だけ"), std::string::npos);
    EXPECT_EQ(Reports()[0].second, "指定した位置 X 10 Y 0  （マップ限界 X 10  Y 8）");
    Query(query, -1, 0);
    EXPECT_EQ(Reports().size(), 1u);

    // Half tiles double the limits; older data only disarms; the stop file never arms.
    ArmPositionWarning();
    Query(Settings(QuerySource::Position, 0, 5, kHalfTiles), 19, 16);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[1].second, "指定した位置 X 19 Y 16  （マップ限界 X 20  Y 16）");
    ArmPositionWarning();
    TheBasicData.settingNumbers[15] = 229;
    Query(query, 10, 0);
    EXPECT_EQ(Reports().size(), 2u);
    EXPECT_FALSE(PositionWarningArmed());
    ArmPositionWarning();
    TheBasicData.settingNumbers[15] = 230;
    TestPlayOptions = 1;
    Query(query, 10, 0);
    EXPECT_EQ(Reports().size(), 2u);
    EXPECT_TRUE(PositionWarningArmed());
}

}  // namespace

// The memory figures ask the system itself: the program's own working set and the machine's
// available memory, in megabytes.
TEST_F(QueryCommandTest, MemoryFiguresComeFromTheSystem) {
    EXPECT_GT(Figure(22), 0);
    EXPECT_LT(Figure(22), 1 << 20);
    EXPECT_GT(Figure(23), 0);
}
