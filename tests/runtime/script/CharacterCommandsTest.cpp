#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "CommandTestSupport.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/MapData.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/script/CharacterCommands.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

using script_test::Command;
using script_test::CommandTest;
using script_test::Normal;

namespace {

std::array<Game_Character, 6>* gParty = nullptr;

class CharacterCommandsTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        for (std::int32_t code : {130, 201, 240, 241, 242, 270})
            saved_[code] = GetCommandHandler(code);
        InstallCharacterCommands();
        TheMapState = Game_MapState{};
        Game_MapState& map = TheMapState;
        map.mapId = 4;
        map.mapData.header.width = 3;
        map.mapData.header.height = 3;
        map.mapData.ResetLayers();
        for (auto& layer : map.mapData.layers) layer.assign(9, 0);
        map.tileFlags.assign(40, 0);
        map.loadedTileFlags = map.tileFlags;
        TheSystemState = Game_SystemState{};
        for (std::size_t k = 0; k < party.size(); ++k)
            party[k].id = -2 - static_cast<std::int32_t>(k);
        party[0].direction = 6;
        gParty = &party;
        InterpreterLinks& links = GetInterpreterLinks();
        links.mapId = [] { return TheMapState.mapId; };
        links.player = [] { return &(*gParty)[0]; };
        links.follower = [](std::int32_t i) -> Game_Character* {
            return i >= 0 && i < 5 ? &(*gParty)[static_cast<std::size_t>(i + 1)] : nullptr;
        };
        links.event = [](std::int32_t id) -> Game_Character* { return TheMapState.FindEvent(id); };
    }
    void TearDown() override {
        gParty = nullptr;
        ResetPartyLinks();
        TheMapState = Game_MapState{};
        TheSystemState = Game_SystemState{};
        CommandTest::TearDown();
    }
    std::vector<std::string> Graphics() const {
        std::vector<std::string> names;
        for (const Game_Character& c : party) names.push_back(c.graphicName);
        return names;
    }
    void SetGraphics(std::vector<std::string> names) {
        for (std::size_t k = 0; k < party.size(); ++k) party[k].SetGraphic(names[k]);
    }
    std::int32_t& Cell(std::int32_t x, std::int32_t y) { return TheMapState.mapData.Tile(0, x, y); }

    std::array<Game_Character, 6> party;
};

TEST_F(CharacterCommandsTest, TransferWaitsForAPendingOneAndFillsTheRequest) {
    TheGameSystem.transferPending = 1;
    Game_Interpreter& i = Load({Command({130, -1, 3, 5, 9, 0})});
    i.line = 0;
    i.currentCommand = &(*i.list)[0];
    EXPECT_FALSE(GetCommandHandler(130)(i));  // runs again next frame
    TheGameSystem.transferPending = 0;
    EXPECT_TRUE(GetCommandHandler(130)(i));
    EXPECT_EQ(TheGameSystem.transferPending, 1);
    EXPECT_EQ(TheGameSystem.transferMap, 9);
    EXPECT_EQ(TheGameSystem.transferX, 6);
    EXPECT_EQ(TheGameSystem.transferY, 10);
    EXPECT_EQ(TheGameSystem.transferDirection, 6);
    EXPECT_EQ(i.waitFrames, 1);

    // Half-tile coordinates with the option bit.
    TheGameSystem.transferPending = 0;
    EXPECT_TRUE(Execute(Command({130, -1, 3, 5, -1, 1})));
    EXPECT_EQ(TheGameSystem.transferMap, 4);
    EXPECT_EQ(TheGameSystem.transferX, 3);
}

// Positions from variables at the ends of the 32-bit range stay numbers at those ends (the
// placement then reports them and keeps the player on the map), never an overflow.
TEST_F(CharacterCommandsTest, TransfersToExtremePositionsAreHeldToTheRange) {
    TheVariables.SetValue(Normal(1), INT_MIN);
    TheVariables.SetValue(Normal(2), INT_MAX);
    EXPECT_TRUE(Execute(Command({130, -1, Normal(2), Normal(1), 9, 0})));
    EXPECT_EQ(TheGameSystem.transferX, INT_MAX);
    EXPECT_EQ(TheGameSystem.transferY, INT_MIN);
    TheGameSystem.transferPending = 0;
    EXPECT_TRUE(Execute(Command({130, -1, Normal(1), Normal(2), 9, 1})));
    EXPECT_EQ(TheGameSystem.transferX, INT_MIN);
    EXPECT_EQ(TheGameSystem.transferY, INT_MAX);
}

TEST_F(CharacterCommandsTest, AVariableHoldingMinusTwoTransfersWithinTheCurrentMap) {
    TheVariables.SetValue(Normal(1), -2);
    EXPECT_TRUE(Execute(Command({130, Normal(1), 1, 2, 77})));
    EXPECT_EQ(TheGameSystem.transferMap, 4);
    EXPECT_EQ(TheGameSystem.transferX, 2);
    EXPECT_EQ(TheGameSystem.transferY, 4);

    // A resolved value of -1000 or less does nothing; a follower is placed, not transferred.
    TheGameSystem.transferPending = 0;
    TheVariables.SetValue(Normal(1), -1000);
    EXPECT_TRUE(Execute(Command({130, Normal(1), 1, 2, 77})));
    EXPECT_EQ(TheGameSystem.transferPending, 0);
    EXPECT_TRUE(Execute(Command({130, -4, 2, 1, 0})));
    EXPECT_EQ(party[2].x, 4);
    EXPECT_EQ(party[2].y, 2);
    EXPECT_EQ(TheGameSystem.transferPending, 0);
}

// A named location is a row of the system database's type 7: map, x and y in tiles, each cell
// possibly a variable's id.
TEST_F(CharacterCommandsTest, ALocationTransfersToItsRowsMapAndTile) {
    TheSystemDatabase = Game_Database();
    TheSystemDatabase.kind = kSystemDatabase;
    TheSystemDatabase.SetTypeCount(8);
    Game_DatabaseType& locations = TheSystemDatabase.types[7];
    locations.fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1, kNumberFieldBase + 2};
    locations.entries.assign(3, Game_DatabaseEntry{{0, 0, 0}, {}});
    locations.entries[2] = Game_DatabaseEntry{{12, Normal(3), 7}, {}};
    TheVariables.SetValue(Normal(3), 5);
    TheVariables.SetValue(Normal(1), 2);
    EXPECT_TRUE(Execute(Command({130, -10001, Normal(1), 0, 0, 1})));
    EXPECT_EQ(TheGameSystem.transferPending, 1);
    EXPECT_EQ(TheGameSystem.transferMap, 12);
    EXPECT_EQ(TheGameSystem.transferX, 10);
    EXPECT_EQ(TheGameSystem.transferY, 14);
    TheSystemDatabase = Game_Database();
}

// The target is found as every command finds a character: a variable that holds the id of the
// variable holding the character's id names that character too.
TEST_F(CharacterCommandsTest, ATargetNamedThroughTwoVariablesIsPlaced) {
    TheVariables.SetValue(Normal(1), Normal(2));
    TheVariables.SetValue(Normal(2), -4);
    EXPECT_TRUE(Execute(Command({130, Normal(1), 2, 1, 0})));
    EXPECT_EQ(party[2].x, 4);
    EXPECT_EQ(party[2].y, 2);
    EXPECT_EQ(TheGameSystem.transferPending, 0);
}

TEST_F(CharacterCommandsTest, FillingACellBesideTheSameAutotileJoinsBothAndTheMapEdge) {
    Cell(1, 1) = 300000;  // autotile 3 standing alone
    // Literal chip 2 is autotile 3.
    EXPECT_TRUE(Execute(Command({242, 1, 2, 1, 1, 1, 2})));
    // Joined left (the autotile) and right (beyond the edge) only.
    EXPECT_EQ(Cell(2, 1), 302222);
    // The neighbour now joins to the right.
    EXPECT_EQ(Cell(1, 1), 300202);
    EXPECT_EQ(Cell(0, 1), 0);

    // Out of range layers, positions and chips change nothing.
    EXPECT_TRUE(Execute(Command({242, 4, 0, 0, 1, 1, 2})));
    EXPECT_TRUE(Execute(Command({242, 1, 3, 0, 1, 1, 2})));
    EXPECT_EQ(Cell(0, 0), 0);
    // A base chip is stored as its tile number; width and height are cut to the map.
    EXPECT_TRUE(Execute(Command({242, 1, 0, 0, 9, 1, 8})));
    EXPECT_EQ(Cell(0, 0), 0);
    EXPECT_EQ(Cell(2, 0), 0);
    EXPECT_TRUE(Execute(Command({242, 1, 0, 2, 9, 9, 9})));
    EXPECT_EQ(Cell(0, 2), 1);
    EXPECT_EQ(Cell(2, 2), 1);

    // Filling a map of a million cells counts its size toward the frame's budget.
    Game_MapState& map = TheMapState;
    map.mapData.header.width = map.mapData.header.height = 1000;
    map.mapData.ResetLayers();
    for (auto& layer : map.mapData.layers) layer.assign(1000000, 0);
    CommandStepCounter = 0;
    EXPECT_TRUE(Execute(Command({242, 1, 0, 0, 5000, 5000, 9})));
    EXPECT_EQ(Cell(999, 999), 1);
    EXPECT_GE(CommandStepCounter, 1000000 / 16);
    CommandStepCounter = 0;
}

TEST_F(CharacterCommandsTest, ChipFlagChangesAreUndoneAndTheTilesetSwitchTakesTheTileset) {
    Game_MapState& map = TheMapState;
    EXPECT_TRUE(Execute(Command({240, 2, 0xF})));
    EXPECT_TRUE(Execute(Command({240, 8, 0x80})));  // base chip 0: chip number 32
    EXPECT_EQ(map.tileFlags[2], 0xF);
    EXPECT_EQ(map.tileFlags[32], 0x80);
    EXPECT_TRUE(Execute(Command({240, -1000000, 0})));
    EXPECT_EQ(map.tileFlags, map.loadedTileFlags);

    Game_TileSet other;
    other.imageFiles[0] = "Other.png";
    other.chipFlags.assign(40, 0x4);
    other.chipTags.assign(40, 7);
    map.tileSetList.tileSets.push_back(other);
    EXPECT_TRUE(Execute(Command({241, 5})));  // no such tileset
    EXPECT_EQ(map.imageNames[0], "");
    EXPECT_TRUE(Execute(Command({241, 1})));
    EXPECT_EQ(map.imageNames[0], "Other.png");
    EXPECT_EQ(map.tileFlags[3], 0x4);
    EXPECT_EQ(map.loadedTileFlags[3], 0x4);
    EXPECT_EQ(map.tileTags[3], 7);
    EXPECT_EQ(TheGameSystem.characterGraphicsChanged, 1);
}

TEST_F(CharacterCommandsTest, PartyOperations) {
    SetGraphics({"A.png", "", "B.png", "", "", ""});
    EXPECT_TRUE(Execute(Command({270, 4})));  // close the gaps
    EXPECT_EQ(Graphics(), (std::vector<std::string>{"A.png", "B.png", "", "", "", ""}));

    EXPECT_TRUE(Execute(Command({270, 1, 1}, {"C.png"})));  // insert at the front
    EXPECT_EQ(Graphics(), (std::vector<std::string>{"C.png", "A.png", "B.png", "", "", ""}));
    SetGraphics({"1", "2", "3", "4", "5", "6"});
    EXPECT_TRUE(Execute(Command({270, 1, 6}, {"X"})));  // at member 6 only member 6 changes
    EXPECT_EQ(Graphics(), (std::vector<std::string>{"1", "2", "3", "4", "5", "X"}));

    EXPECT_TRUE(Execute(Command({270, 0x70 | 4})));  // remember, clear, bring back
    EXPECT_TRUE(Execute(Command({270, 0x10 | 4})));
    EXPECT_EQ(Graphics(), std::vector<std::string>(6));
    EXPECT_TRUE(Execute(Command({270, 0x80 | 4})));
    EXPECT_EQ(Graphics(), (std::vector<std::string>{"1", "2", "3", "4", "5", "X"}));

    // The name from a string variable, with its backslashes made single.
    TheVariables.SetString(script_test::Text(0), nullptr,
                           std::string("a\\\\b") + kLiteralBackslashCode);
    EXPECT_TRUE(Execute(Command({270, 0x100 | 2, 2, script_test::Text(0)})));
    EXPECT_EQ(party[1].graphicName, "a\\b\\");
    EXPECT_TRUE(Execute(Command({270, 3}, {"X"})));
    EXPECT_EQ(party[5].graphicName, "");
}

TEST_F(CharacterCommandsTest, MemberNumbersOutsideTheParty) {
    SetGraphics({"1", "2", "3", "4", "5", "6"});
    const struct {
        std::int32_t member;
        const char* first;
        const char* second;
    } cases[] = {
        {0, "キャラ操作エラー：「0」人目以下の値が指定されました",
         "この指定は「1」人目以上でなければなりません"},
        {7, "キャラ操作エラー：「7」人目以上の値が指定されました",
         "この指定は「6」人目以下でなければなりません"},
    };
    for (const auto& c : cases) {
        Reports().clear();
        EXPECT_TRUE(Execute(Command({270, 2, c.member}, {"Z"})));
        ASSERT_EQ(Reports().size(), 1u);
        EXPECT_EQ(Reports()[0].first, c.first);
        EXPECT_EQ(Reports()[0].second, c.second);
    }
    EXPECT_EQ(Graphics(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

TEST_F(CharacterCommandsTest, MoveRouteAssignsTheRouteAndMayMakeTheScriptWait) {
    Game_EventCommand command = Command({201, -2});
    Game_MoveRoute route;
    route.routeOptions = 4;
    route.commands.resize(1);
    route.commands[0].code = 45;
    route.commands[0].arguments = {Normal(2)};
    command.moveRoute = route;
    TheVariables.SetValue(Normal(2), 40);
    TheBasicData.settingNumbers.assign(40, 0);
    TheBasicData.settingNumbers[15] = 230;
    EXPECT_TRUE(Execute(command));
    EXPECT_EQ(party[0].opacity, 40);
    EXPECT_EQ(interpreter_->routeWaitTarget, -2);

    // Each command of a long route counts toward the frame's budget.
    route.commands = std::vector<Game_MoveCommand>(60000, route.commands[0]);
    command.moveRoute = route;
    CommandStepCounter = 0;
    EXPECT_TRUE(Execute(command));
    EXPECT_GE(CommandStepCounter, 2 * 60000);
    CommandStepCounter = 0;
}

TEST_F(CharacterCommandsTest, FollowerStepModesReachTheLivePlayer) {
    Game_Player live;
    Game_Player* saved = MapPlayer;
    MapPlayer = &live;
    live.lastStepWhileFrozen = 6;
    EXPECT_TRUE(Execute(Command({270, 0x30 | 4})));
    EXPECT_EQ(live.trailFrozen, 1);
    EXPECT_EQ(live.lastStepWhileFrozen, 0);
    EXPECT_TRUE(Execute(Command({270, 0x40 | 4})));
    EXPECT_EQ(live.trailFrozen, 0);
    EXPECT_TRUE(Execute(Command({270, 0x90 | 4})));
    EXPECT_EQ(TheSystemState.partyFollowing, 1);
    EXPECT_TRUE(Execute(Command({270, 0xA0 | 4})));
    EXPECT_EQ(TheSystemState.partyFollowing, 0);
    MapPlayer = saved;
}

}  // namespace

// What the chip-flag and tileset commands change on the screen: the scene sets the map renderer up
// again on the frame after the command, in tile mode and in the tile image-list mode.
namespace {

using graphics_test::WriteBmp;

constexpr std::uint32_t kGroundColour = 0x3A7A3A;
constexpr std::uint32_t kCoverColour = 0xC04040;
constexpr std::uint32_t kHeroColour = 0x4050C0;
constexpr std::uint32_t kFirstAutotileColour = 0xD0B020;
constexpr std::uint32_t kSecondAutotileColour = 0x20B0D0;
// Base chip 1 (chip number 33; literal 9 in the commands) lies on layer 1 where the player stands.
constexpr std::int32_t kCoverChip = 1;
constexpr std::int32_t kCoverLiteral = 8 + kCoverChip;
// Its entry in the image list: chip number + 1.
constexpr std::size_t kCoverListEntry = 32 + kCoverChip + 1;

class TileCommandFramesTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        savedTileSize_ = TileSize;
        savedScale_ = WindowScale;
        TileSize = 16;
        WindowScale = 1;
        TheBasicData.SetDefaults();
        TheSystemState = Game_SystemState{};
        TheMapState = Game_MapState{};
        for (std::int32_t code : {240, 241, 242, 270}) saved_[code] = GetCommandHandler(code);
        InstallCharacterCommands();
        // Only the renderer's set-up of the frame's own steps runs; the map is drawn by the test.
        const SceneServices defaults = GetSceneServices();
        ClearSceneServices();
        GetSceneServices().setupMapRenderer = defaults.setupMapRenderer;

        ASSERT_TRUE(WriteBmp(dir / "base.bmp", 128, 16, [](int x, int) {
            return x / 16 == kCoverChip ? kCoverColour : kGroundColour;
        }));
        ASSERT_TRUE(WriteBmp(dir / "cover.bmp", 16, 16, [](int, int) { return kCoverColour; }));
        ASSERT_TRUE(
            WriteBmp(dir / "autoA.bmp", 16, 80, [](int, int) { return kFirstAutotileColour; }));
        ASSERT_TRUE(
            WriteBmp(dir / "autoB.bmp", 16, 80, [](int, int) { return kSecondAutotileColour; }));
        ASSERT_TRUE(
            WriteBmp(dir / "hero.bmp", 6 * 16, 4 * 24, [](int, int) { return kHeroColour; }));
    }
    void TearDown() override {
        scene_.reset();
        MapPlayer = nullptr;
        for (auto [code, handler] : saved_) SetCommandHandler(code, handler);
        ResetSceneServices();
        TheMapState = Game_MapState{};
        TheSystemState = Game_SystemState{};
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheBasicData.SetDefaults();
        TileSize = savedTileSize_;
        WindowScale = savedScale_;
        LibraryTest::TearDown();
    }

    // A 10 x 8 map of ground with the cover chip on layer 1 at (3, 3), where the player stands,
    // and autotile 2 at (6, 3). Tilesets 0 and 1 share the base image and differ in their first
    // autotile image; in tileset 1 the cover's image-list entry is drawn over the characters.
    void StartScene(bool imageList) {
        scene_.reset();
        TheMapState = Game_MapState{};
        TheSystemState = Game_SystemState{};
        Game_TileSet first;
        first.imageFiles[0] = "base.bmp";
        first.imageFiles[1] = "autoA.bmp";
        first.chipFlags.assign(64, 0);
        first.chipTags.assign(64, 0);
        Game_TileSet second = first;
        second.imageFiles[1] = "autoB.bmp";
        second.chipFlags[kCoverListEntry] = TileFlag::Overhead;
        Game_MapState& map = TheMapState;
        map.tileSetList.tileSets = {first, second};
        map.mapId = 1;
        map.mapData.header.width = 10;
        map.mapData.header.height = 8;
        map.mapData.ResetLayers();
        for (std::int32_t& v : map.mapData.layers[0]) v = 0;
        map.mapData.Tile(0, 6, 3) = 2 * kNoTile;
        map.mapData.Tile(1, 3, 3) = kCoverChip;
        map.imageNames[0] = first.imageFiles[0];
        map.imageNames[1] = first.imageFiles[1];
        map.tileFlags = first.chipFlags;
        map.loadedTileFlags = map.tileFlags;
        if (imageList) {
            TheSystemState.mapDrawingMode = 1;
            TheSystemState.tileImageList.assign(40, TileImageEntry{});
            TheSystemState.tileImageList[kCoverListEntry] = {"cover.bmp", 0, 0, 1, 1, 0};
        }
        player_.SetGraphic("hero.bmp");
        player_.PlaceAt(3, 3, 0);
        player_.followers.clear();
        MapPlayer = &player_;
        scene_ = std::make_unique<Game_Scene>();
    }

    // Runs one tile command through its handler.
    static bool Run(std::vector<std::int32_t> arguments) {
        auto list = std::make_shared<Game_CommandList>();
        list->push_back(script_test::Command(std::move(arguments)));
        Game_Interpreter i;
        i.Start(list, -1, -1);
        i.currentCommand = &(*i.list)[0];
        return GetCommandHandler(i.currentCommand->Code())(i);
    }

    // The scene's frame work (not drawn by it), then the map as the frame draws it.
    void Frame() {
        scene_->drawThisFrame = 0;
        scene_->UpdateFrame();
        ClearScreen(0x202020);
        scene_->SetDisplayOrigin(0, 0);
        scene_->Draw();
    }
    // Inside the player's figure, on the cell of the cover chip.
    static std::uint32_t PlayerCellPixel() { return ScreenPixel(3 * 16 + 8, 3 * 16 + 12); }
    // The player is drawn through the characters' brightness, which may move a channel by one.
    static bool ShowsHero(std::uint32_t pixel) {
        for (int shift : {0, 8, 16}) {
            const int got = static_cast<int>(pixel >> shift & 0xFF);
            const int hero = static_cast<int>(kHeroColour >> shift & 0xFF);
            if (got < hero - 2 || got > hero + 2) return false;
        }
        return true;
    }
    static std::uint32_t AutotilePixel() { return ScreenPixel(6 * 16 + 8, 3 * 16 + 8); }

    std::unique_ptr<Game_Scene> scene_;
    Game_Player player_;

  private:
    std::map<std::int32_t, CommandHandler> saved_;
    std::int32_t savedTileSize_ = 16, savedScale_ = 1;
};

TEST_F(TileCommandFramesTest, AChipFlagChangeIsDrawnOnTheNextFrameAndTheRestoreUndoesIt) {
    for (const bool imageList : {false, true}) {
        SCOPED_TRACE(imageList ? "image list" : "tiles");
        StartScene(imageList);
        Frame();
        EXPECT_TRUE(ShowsHero(PlayerCellPixel()));
        // The cover chip now lies over the characters.
        EXPECT_TRUE(Run({240, kCoverLiteral, TileFlag::Overhead}));
        Frame();
        EXPECT_EQ(PlayerCellPixel(), kCoverColour);
        EXPECT_TRUE(Run({240, -1000000, 0}));
        Frame();
        EXPECT_TRUE(ShowsHero(PlayerCellPixel()));
    }
}

TEST_F(TileCommandFramesTest, ATilesetSwitchThatKeepsTheBaseImageTakesItsAutotilesAndFlags) {
    StartScene(false);
    Frame();
    EXPECT_EQ(AutotilePixel(), kFirstAutotileColour);
    EXPECT_TRUE(ShowsHero(PlayerCellPixel()));
    EXPECT_TRUE(Run({241, 1}));
    Frame();
    EXPECT_EQ(AutotilePixel(), kSecondAutotileColour);

    // In the image-list mode the list is set up again with the new tileset's flags.
    StartScene(true);
    Frame();
    EXPECT_TRUE(ShowsHero(PlayerCellPixel()));
    EXPECT_TRUE(Run({241, 1}));
    Frame();
    EXPECT_EQ(PlayerCellPixel(), kCoverColour);
}

TEST_F(TileCommandFramesTest, FilledTilesAreDrawnOnTheNextFrame) {
    for (const bool imageList : {false, true}) {
        SCOPED_TRACE(imageList ? "image list" : "tiles");
        StartScene(imageList);
        Frame();
        const auto cellPixel = [] { return ScreenPixel(5 * 16 + 8, 5 * 16 + 8); };
        EXPECT_NE(cellPixel(), kCoverColour);
        // The cover chip fills two cells of the empty second layer.
        EXPECT_TRUE(Run({242, 2, 5, 5, 2, 1, kCoverLiteral}));
        Frame();
        EXPECT_EQ(cellPixel(), kCoverColour);
        EXPECT_EQ(ScreenPixel(6 * 16 + 8, 5 * 16 + 8), kCoverColour);
    }
}

// The party command loads the followers' shadows anew, so a shadow row of the system database
// given another file shows it under the followers from the next frame on.
TEST_F(TileCommandFramesTest, APartyChangeShowsTheFollowersTheirShadowFileAnew) {
    constexpr std::uint32_t kFirstShadow = 0x102030, kSecondShadow = 0xC03020;
    for (const auto& [name, colour] :
         {std::pair{"shadowA.bmp", kFirstShadow}, std::pair{"shadowB.bmp", kSecondShadow}})
        ASSERT_TRUE(WriteBmp(dir / name, 6 * 16, 4 * 8, [colour](int, int) { return colour; }));
    // A figure whose lower half is clear, so the shadow at its feet shows.
    ASSERT_TRUE(graphics_test::WritePng(dir / "walker.png", 6 * 16, 4 * 24, [](int, int y) {
        return y % 24 < 12 ? kHeroColour : graphics_test::kClear;
    }));
    const Game_Database savedDatabase = TheSystemDatabase;
    const InterpreterLinks savedLinks = GetInterpreterLinks();
    StartScene(false);
    TheSystemDatabase.SetTypeCount(10);
    TheSystemDatabase.types[9].entries[0].strings = {"shadowA.bmp"};
    player_.followers.resize(1);
    Game_Character& follower = player_.followers[0];
    follower.SetGraphic("walker.png");
    follower.settingBytes = {0};
    follower.PlaceAt(5, 5, 0);
    scene_ = std::make_unique<Game_Scene>();
    GetInterpreterLinks().player = []() -> Game_Character* { return MapPlayer; };
    GetInterpreterLinks().follower = [](std::int32_t n) { return MapPlayer->Follower(n); };
    const auto shadowPixel = [] { return ScreenPixel(5 * 16 + 8, 6 * 16 - 3); };

    Frame();
    EXPECT_EQ(shadowPixel(), kFirstShadow);
    TheSystemDatabase.types[9].entries[0].strings = {"shadowB.bmp"};
    Frame();
    EXPECT_EQ(shadowPixel(), kFirstShadow);  // nothing asked for the shadow again yet
    EXPECT_TRUE(Run({270, 0x90 | 4}));
    Frame();
    EXPECT_EQ(shadowPixel(), kSecondShadow);

    GetInterpreterLinks() = savedLinks;
    TheSystemDatabase = savedDatabase;
}

}  // namespace

// A transfer's options start the transition at once: t = 1 alone, t = 2 with the hold that keeps
// the map from being drawn, other values none.
TEST_F(CharacterCommandsTest, ATransferStartsItsTransitionAndMayHoldTheMap) {
    Game_System& system = TheGameSystem;
    struct Case {
        std::int32_t options;
        std::uint8_t hold, active;
    };
    for (const Case& c : {Case{0x20, 1, 1}, Case{0x10, 0, 1}, Case{0x30, 0, 0}}) {
        system.transferPending = system.transitionActive = system.transitionStarting = 0;
        system.drawingSuspended = 0;
        EXPECT_TRUE(Execute(Command({130, -1, 3, 5, 9, c.options})));
        EXPECT_EQ(system.transferPending, 1);
        EXPECT_EQ(system.drawingSuspended, c.hold) << c.options;
        EXPECT_EQ(system.transitionActive, c.active) << c.options;
    }
}

TEST_F(CharacterCommandsTest, PartyWideSettingsAndNamesFromVariables) {
    SetGraphics({"1", "2", "3", "4", "5", "6"});
    EXPECT_TRUE(Execute(Command({270, 0x50 | 4})));
    for (const Game_Character& c : party) EXPECT_EQ(c.opacity, 0);
    EXPECT_TRUE(Execute(Command({270, 0x60 | 4})));
    for (const Game_Character& c : party) EXPECT_EQ(c.opacity, 255);
    EXPECT_TRUE(Execute(Command({270, 0x90 | 4})));
    EXPECT_EQ(TheSystemState.partyFollowing, 1);
    EXPECT_TRUE(Execute(Command({270, 0xA0 | 4})));
    EXPECT_EQ(TheSystemState.partyFollowing, 0);
    // Every party command gives the followers the party's shadow.
    TheSystemState.playerShadow = 7;
    EXPECT_TRUE(Execute(Command({270, 0x20 | 4})));
    for (std::size_t k = 1; k < party.size(); ++k) EXPECT_EQ(party[k].settingBytes[0], 7);
    // Argument 3 names no string: its number names the string variable that holds the name.
    TheVariables.SetString(script_test::Text(3), nullptr, "via.png");
    TheVariables.SetValue(Normal(5), script_test::Text(3));
    EXPECT_TRUE(Execute(Command({270, 0x100 | 2, 3, Normal(5)})));
    EXPECT_EQ(party[2].graphicName, "via.png");
}

// In the tile image-list mode the entry of chip number n is at n + 1, and so is the flag the
// chip-flag command writes.
TEST_F(CharacterCommandsTest, ChipFlagsOfTheImageListModeAreOneFurtherOn) {
    TheSystemState.mapDrawingMode = 1;
    EXPECT_TRUE(Execute(Command({240, 2, 0x10})));
    EXPECT_EQ(TheMapState.tileFlags[3], 0x10);
    EXPECT_EQ(TheMapState.tileFlags[2], 0);
}
