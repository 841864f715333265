// The screen commands: the colour conversions and argument layouts of tone and flash, the
// transition commands' waits, shake, scroll and the Effect command's character, screen and mask
// kinds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>

#include "CommandTestSupport.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/RunningScript.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/script/ScreenCommands.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"

using script_test::Command;
using script_test::CommandTest;
using script_test::Normal;
namespace fs = std::filesystem;

namespace {

// The stubs put in place by SetUp capture nothing, so they reach the fixture's party through this
// pointer. It is set only between SetUp and TearDown, and the links must not be called outside
// that span.
std::array<Game_Character, 6>* gParty = nullptr;
// One entry for each call of the stubbed draw target copy: left, top, right, bottom and the graph
// copied into.
std::vector<std::array<std::int32_t, 5>> gCaptures;

// The picture list that the stubbed access serves. It must stay in ascending id order, because
// findIndex stops at the first id that is not lower.
std::vector<std::unique_ptr<Game_Picture>>& Pictures() {
    static std::vector<std::unique_ptr<Game_Picture>> pictures;
    return pictures;
}

// Runs the installed commands against a small map, a party owned by the fixture and stubbed
// graphics and picture access. State shared across the process is set anew before each test, and
// the graphics, the picture access and the tile size are put back afterwards.
class ScreenCommandsTest : public CommandTest {
  protected:
    void SetUp() override {
        CommandTest::SetUp();
        // Recorded before the install below replaces them; afterwards the earlier handlers could
        // no longer be looked up.
        for (std::int32_t code : {151, 160, 161, 162, 280, 281, 290})
            saved_[code] = GetCommandHandler(code);
        InstallScreenCommands();
        TheMapState = Game_MapState{};
        TheMapState.mapId = 1;
        // With 16-pixel tiles and a 320 x 240 screen, 20 x 15 of these 30 x 20 tiles are visible,
        // which leaves 10 columns and 5 rows to scroll.
        TheMapState.mapData.header.width = 30;
        TheMapState.mapData.header.height = 20;
        TheSystemState = Game_SystemState{};
        savedTileSize_ = TileSize;
        TileSize = 16;
        ScreenWidth = 320;
        ScreenHeight = 240;
        WindowScale = 1;
        // The player gets id -2 and the five followers -3 to -7, the numbers by which the Effect
        // command addresses them.
        for (std::size_t k = 0; k < party.size(); ++k)
            party[k].id = -2 - static_cast<std::int32_t>(k);
        gParty = &party;
        InterpreterLinks& links = GetInterpreterLinks();
        links.player = [] { return &(*gParty)[0]; };
        // Follower 0 is the second party entry, since the player holds the first. An index outside
        // 0..4 gives null instead of reading past the array.
        links.follower = [](std::int32_t i) -> Game_Character* {
            return i >= 0 && i < 5 ? &(*gParty)[static_cast<std::size_t>(i + 1)] : nullptr;
        };
        links.event = [](std::int32_t id) -> Game_Character* { return TheMapState.FindEvent(id); };
        // Copied before the capture stub goes in, so that TearDown can put back the whole table,
        // including what a single test replaces in it.
        savedGraphics_ = GetGameSystemGraphics();
        gCaptures.clear();
        GetGameSystemGraphics().copyDrawTargetToGraph =
            [](std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, std::int32_t g) {
                gCaptures.push_back({l, t, r, b, g});
                return 0;
            };
        savedAccess_ = GetPictureListAccess();
        PictureListAccess& access = GetPictureListAccess();
        access.count = [] { return Pictures().size(); };
        access.at = [](std::size_t i) { return Pictures()[i].get(); };
        // A lower bound: the index of the first picture whose id is not below the one asked for,
        // or the list's size if there is none. Id 0 gives index 1, id 9 gives index 5.
        access.findIndex = [](std::int32_t id) {
            std::size_t i = 0;
            while (i < Pictures().size() && Pictures()[i]->id < id) ++i;
            return i;
        };
        // The picture with id -5 takes index 0, so for ids 1 to 4 the index equals the id, which
        // the picture tests rely on.
        for (std::int32_t id : {-5, 1, 2, 3, 4}) {
            Pictures().push_back(std::make_unique<Game_Picture>());
            Pictures().back()->id = id;
        }
    }
    void TearDown() override {
        GetGameSystemGraphics() = savedGraphics_;
        GetPictureListAccess() = savedAccess_;
        Pictures().clear();
        gParty = nullptr;
        TileSize = savedTileSize_;
        TheMapState = Game_MapState{};
        TheSystemState = Game_SystemState{};
        TheMaskScreen = Game_MaskScreen();
        CommandTest::TearDown();
    }
    Game_Event& AddEvent(std::int32_t id) {
        Game_Event& e = TheMapState.events.emplace_back();
        e.id = id;
        return e;
    }

    std::array<Game_Character, 6> party;
    std::int32_t savedTileSize_ = 16;
    GameSystemGraphics savedGraphics_{};
    PictureListAccess savedAccess_{};
};

// The expected values follow (percent - 100) * 255 / 100 with the fraction dropped at the end: 99
// gives -2.55 and so -2. Dropping it before 255 is subtracted would give 252 - 255 = -3.
TEST_F(ScreenCommandsTest, TonePercentagesTruncateTowardZero) {
    const std::array<std::pair<int, int>, 6> cases{
        {{0, -255}, {1, -252}, {100, 0}, {150, 127}, {200, 255}, {99, -2}}};
    for (auto [percent, offset] : cases) EXPECT_EQ(TonePercentToOffset(percent), offset) << percent;
}

TEST_F(ScreenCommandsTest, ToneTakesItsColourFromNumericsOrFromThePackedWord) {
    // Four numerics and more, the code counted: red, green, blue are numerics 3, 4, 5 (here
    // through a variable).
    TheVariables.SetValue(Normal(3), 150);
    // The packed word is white here, so an offset of -255 for red shows that the separate numerics
    // won over it. The percentages 0, 1 and 150 become -255, -252 and 127.
    Execute(Command({151, 0x00FFFFFF, 30, 0, 1, Normal(3)}));
    EXPECT_EQ(TheSystemState.toneTarget, (std::array<std::int16_t, 3>{-255, -252, 127}));
    // Fewer: the packed bytes of numeric 1 (bit 24 picks the flash).
    Execute(Command({151, 1 << 24 | 0 << 16 | 100 << 8 | 200, 10}));
    // Red comes from the lowest byte. A flash channel is the tone offset raised by 255: 200
    // percent gives 255 + 255, 100 percent gives 0 + 255, and 0 percent gives -255 + 255.
    EXPECT_EQ(TheSystemState.flashColour, (std::array<std::int16_t, 3>{255 + 255, 255, 0}));
    EXPECT_EQ(TheSystemState.toneTarget, (std::array<std::int16_t, 3>{-255, -252, 127}));
}

TEST_F(ScreenCommandsTest, TransitionSettingsReadTheTimeByArgumentCount) {
    // With two numerics the second one packs both settings: the time 45 in its low bits and the
    // mode from bit 16 up.
    Execute(Command({160, -1, 1 << 16 | 45}));
    EXPECT_EQ(TheSystemState.transitionTime, 45);
    EXPECT_EQ(TheSystemState.transitionMode, 1);
    EXPECT_EQ(TheGameSystem.transitionTime, 45);
    EXPECT_EQ(TheGameSystem.transitionWithoutImage, 1);
    // A third numeric supplies the time instead, while the mode is still read from the second.
    Execute(Command({160, -1, 0, 12}));
    EXPECT_EQ(TheSystemState.transitionTime, 12);
    EXPECT_EQ(TheSystemState.transitionMode, 0);
    EXPECT_EQ(TheSystemState.transitionImage, -1);
}

// A script setting a transition image loads its file each time: a loop doing so ends its frame
// with the runaway report after a few thousand loads, each counted as the work it is (the name
// checked folder by folder, the file opened and decoded), not after more than a million.
TEST_F(ScreenCommandsTest, TransitionImagesLoadedInALoopEndTheFrameAfterAFewThousand) {
    static int loads;
    // A static keeps its value when the test is repeated in one process, so it is cleared here.
    loads = 0;
    GameSystemGraphics& g = GetGameSystemGraphics();
    g.loadBlendGraph = [](const std::string&) {
        ++loads;
        return 77;
    };
    g.destroyGraph = [](std::int32_t) { return 0; };
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path data =
        fs::temp_directory_path() / ("velk-transitions-" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data / "Picture");
    // The content need not be a real bitmap, because the stubbed loader never looks at it. The
    // unnamed stream closes at the end of the statement, so the file is complete before the script
    // runs.
    std::ofstream(data / "Picture" / "Wipe.bmp") << "image";
    const std::string savedDataPath = DataPath;
    DataPath = data.string() + "/";
    // A type with a single string field and one entry. The command's first numeric, 0, picks that
    // entry, and its string names the file.
    Game_DatabaseType transitions;
    transitions.fieldKinds = {kStringFieldBase};
    transitions.entries = {Game_DatabaseEntry{{}, {"Picture/Wipe.bmp"}}};
    TheSystemDatabase.types[11] = transitions;
    // Setting a handler returns the one it replaces, which is kept beside those recorded in SetUp.
    // The line is -1 and not 0 because the interpreter steps forward after the handler returns.
    saved_[213] = SetCommandHandler(213, [](Game_Interpreter& i) {
        i.line = -1;  // back to the first line
        return true;
    });

    Load({Command({160, 0, 30}), Command({213})});
    Frame();
    // Undone before the checks, since a failing ASSERT leaves the test at once and would skip it.
    DataPath = savedDataPath;
    fs::remove_all(data);
    // Without this lower bound, an image that was never found would also pass the limit below.
    EXPECT_GE(loads, 1);
    EXPECT_LE(loads, kCommandStepLimit / static_cast<std::int32_t>(kFileOpenSteps));
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first,
              "1フレームあたりの処理が500万回を越えました！ 無限ループに入った疑いがあります");
}

TEST_F(ScreenCommandsTest, ExecuteWithoutPrepareCapturesFirstAndWaitsWhileOneRuns) {
    TheGameSystem.transitionTime = 25;
    TheGameSystem.transitionMode = 1;
    TheGameSystem.captureGraph = 7;
    EXPECT_TRUE(Execute(Command({162})));
    ASSERT_EQ(gCaptures.size(), 1u);
    EXPECT_EQ(gCaptures[0], (std::array<std::int32_t, 5>{0, 0, 320, 240, 7}));
    // Executing uses up the prepared screen, so the next transition has to capture again.
    EXPECT_EQ(TheGameSystem.transitionPrepared, 0);
    EXPECT_EQ(TheGameSystem.transitionActive, 1);
    EXPECT_EQ(TheGameSystem.transitionRemaining, 25);
    EXPECT_EQ(TheGameSystem.transitionTotal, 25);
    EXPECT_EQ(TheGameSystem.transitionKind, 1);
    // While it runs both commands wait, and the prepared screen is not taken again.
    EXPECT_TRUE(TheGameSystem.TransitionRunning());
    // False means that the command has not finished: it changes nothing now and has to be run
    // again later.
    EXPECT_FALSE(Execute(Command({161})));
    EXPECT_FALSE(Execute(Command({162})));
    EXPECT_EQ(gCaptures.size(), 1u);
    TheGameSystem.EndTransition();
    // An open message window holds the prepare back, not the execute.
    TheGameSystem.messageText = "hello";
    EXPECT_FALSE(Execute(Command({161})));
    EXPECT_EQ(TheGameSystem.transitionPrepared, 0);
    TheGameSystem.messageText.clear();
    EXPECT_TRUE(Execute(Command({161})));
    EXPECT_EQ(TheGameSystem.transitionPrepared, 1);
    EXPECT_EQ(gCaptures.size(), 2u);
    EXPECT_TRUE(Execute(Command({162})));
    EXPECT_EQ(gCaptures.size(), 2u);  // prepared already: no second capture
}

TEST_F(ScreenCommandsTest, ShakeAxisTwoStopsAndHigherAxesDoNothing) {
    // The numeric packs the strength 3 in its lowest four bits, the speed 5 in the next four and
    // the axis from bit 8 up. They are stored as 3 * 3 = 9 and 5 * 5 = 25, and the 40 frames as
    // 41.
    Execute(Command({280, 1 << 8 | 5 << 4 | 3, 40}));
    EXPECT_EQ(TheMapState.shakeX.frames, 41);
    EXPECT_EQ(TheMapState.shakeX.strength2, 9);
    EXPECT_EQ(TheMapState.shakeX.speed2, 25);
    Execute(Command({280, 3 << 8 | 5 << 4 | 3, 40}));
    EXPECT_EQ(TheMapState.shakeX.frames, 41);
    Execute(Command({280, 2 << 8, 0}));
    EXPECT_EQ(TheMapState.shakeX.frames, 0);
    EXPECT_EQ(TheMapState.shakeY.frames, 0);
}

TEST_F(ScreenCommandsTest, ScrollByTilesOrPixelsAndTheWaitFlag) {
    // The handler is called on a loaded interpreter, because the wait flag is left on the
    // interpreter and the test has to read it there. The line and the current command are
    // therefore set by hand.
    Game_Interpreter& i = Load({Command({281, 1 << 8 | 4 << 4, -2, 3})});
    i.line = 0;
    i.currentCommand = &(*i.list)[0];
    EXPECT_TRUE(GetCommandHandler(281)(i));
    // The sign goes into the direction and the remainder stays positive: -2 tiles become direction
    // 4 and 2 * 16 * 4 = 128 quarter pixels.
    EXPECT_EQ(TheMapState.scrollDirX, 4);
    EXPECT_EQ(TheMapState.scrollRemainX, 2 * 16 * 4);
    EXPECT_EQ(TheMapState.scrollRemainY, 3 * 16 * 4);
    EXPECT_EQ(i.waitingForScroll, 1);
    Execute(Command({281, 1 << 9, 5, 0}));
    // With bit 9 set the distance is in pixels, so 5 becomes 5 * 4 = 20. It replaces the 128 left
    // from the first scroll instead of adding to it.
    EXPECT_EQ(TheMapState.scrollRemainX, 20);
}

TEST_F(ScreenCommandsTest, ScrollBackToThePlayerClampsUnlessTheAxisLoops) {
    // Player positions count half tiles. At 58 the player's centre lies at 59 * 8 = 472 pixels;
    // less half the screen, 160, that is 312 pixels or 1248 quarter pixels, the value of the
    // looping case. Without looping the limit is 10 tiles, or 640.
    struct Case {
        std::uint8_t loopX;
        std::int32_t playerX, centreOffsetX, expectX, expectY;
    };
    // Map 30 x 20 tiles at 16 pixels: the clamp keeps 20 x 15 tiles on screen whatever its size.
    const Case cases[] = {
        {0, 58, 0, (30 - 20) * 16 * 4, 0},        // far right: clamped
        {1, 58, 0, 2 * (59 * 16 - 320), 0},       // looping: not clamped
        {0, 2, 0, 0, 0},                          // far left: negative becomes 0
        {0, 30, 10, 2 * (31 * 16 - 320 - 20), 0}  // camera offset of system variable 131
    };
    for (const Case& c : cases) {
        TheMapState.loopX = c.loopX;
        // From a display position of 0 the remaining distance equals the target position itself,
        // so each case can compare it directly.
        TheMapState.displayX = 0;
        TheSystemState.playerCentreX = c.centreOffsetX;
        party[0].x = c.playerX;
        party[0].y = 2;
        Execute(Command({281, 1}));
        EXPECT_EQ(TheMapState.scrollRemainX, c.expectX) << c.playerX << " loop " << +c.loopX;
        EXPECT_EQ(TheMapState.scrollRemainY, c.expectY);
    }
    // Vertically: 15 rows, clamped against the map's 20.
    TheMapState.displayY = 4;
    // The player's centre at 39 * 8 = 312 pixels asks for a display position of 192 pixels, beyond
    // the limit of 5 rows or 80 pixels. The target is thus 320 quarter pixels, and 4 of them are
    // already covered.
    party[0].y = 38;
    Execute(Command({281, 1}));
    EXPECT_EQ(TheMapState.scrollDirY, 2);
    EXPECT_EQ(TheMapState.scrollRemainY, (20 - 15) * 16 * 4 - 4);
}

TEST_F(ScreenCommandsTest, CameraLockAndUnlock) {
    // The lowest bits select the operation: 0 scrolls by a distance, 1 returns to the player, 2
    // locks the camera and 3 unlocks it.
    Execute(Command({281, 2}));
    EXPECT_EQ(TheSystemState.cameraLock, 1);
    Execute(Command({281, 3}));
    EXPECT_EQ(TheSystemState.cameraLock, 0);
}

TEST_F(ScreenCommandsTest, PictureEffectsTakeTheRangeInEitherOrderAndLogWatchedIds) {
    const std::int32_t savedLanguage = UiLanguage;
    UiLanguage = 0;
    DebugWindowOpen = 1;
    DebugWatchedPictures = {2, 9};
    // Flash (effect 0) on 3..2 given backwards: colour numerics 5..7, frames numeric 2.
    Execute(Command({290, 0 | 0 << 4, 8, 3, 2, 200, -200, 0}), 7);
    // Pictures 1 and 4 border the range and must stay untouched. Inside it each channel is clamped
    // to -100..100 and raised by 100, so 200, -200 and 0 are packed as 200, 0 and 100.
    EXPECT_EQ(Pictures()[1]->flashColour, 0);
    EXPECT_EQ(Pictures()[2]->flashColour, 200 << 16 | 0 << 8 | 100);
    EXPECT_EQ(Pictures()[3]->flashColour, 200 << 16 | 0 << 8 | 100);
    EXPECT_EQ(Pictures()[3]->flashLeft, 8);
    EXPECT_EQ(Pictures()[4]->flashColour, 0);
    // One line for the watched id inside the range, none for 9.
    EXPECT_NE(DebugWindowText.find("# PictureWatch=> 2 <Effect>\r\n     -->["), std::string::npos);
    EXPECT_EQ(DebugWindowText.find("=> 9"), std::string::npos);
    EXPECT_EQ(DebugWindowDirty, 1);
    UiLanguage = savedLanguage;
}

TEST_F(ScreenCommandsTest, MaskOffEverywhereResetsTheMaskScreen) {
    Execute(Command({290, 3 | 1 << 4, 0, 4, -5}));  // mask use on for -5..4
    for (const auto& p : Pictures()) EXPECT_EQ(p->maskUse, 1) << p->id;
    Execute(Command({290, 3 | 3 << 4}));  // fill 0 makes the layer
    // Without ids the command reaches the whole list, including the picture with the negative id.
    Execute(Command({290, 3 | 0 << 4}));
    for (const auto& p : Pictures()) EXPECT_EQ(p->maskUse, 0) << p->id;
    // The layer stays created and holds exactly one fill with 0; a reset that only appended its
    // fill would leave two.
    EXPECT_EQ(TheMaskScreen.created, 1);
    EXPECT_EQ(TheMaskScreen.operations,
              (std::vector<MaskOperation>{{Game_MaskScreen::kFillMarker, -1, 0}}));
}

TEST_F(ScreenCommandsTest, CharacterEffectsReachTheNamedCharacter) {
    Game_Event& e = AddEvent(4);
    // Flash colour channels are clamped to -100..100 and packed from 0.
    Execute(Command({290, 1 | 0 << 4, 12, 4, 0, 300, -50, 0}));
    // 300 is clamped to 100 and packed as 200, -50 as 50 and 0 as 100.
    EXPECT_EQ(e.flashColour, 200 * 65536 + 50 * 256 + 100);
    Execute(Command({290, 1 | 5 << 4, 0, -2, 0, 7}));
    EXPECT_EQ(party[0].cellOverride, 7);
    // Id -4 is the second follower, at index 2 of the party. The value 5 is stored as 1, so the
    // mode acts as a switch.
    Execute(Command({290, 1 | 8 << 4, 0, -4, 0, 5}));
    EXPECT_EQ(party[2].steppingMode, 1);
    Execute(Command({290, 1 | 6 << 4, 0, 4, 0, 9}));
    EXPECT_EQ(e.drawYOffset, 9);
    // A missing character: nothing happens, the command still ends.
    EXPECT_TRUE(Execute(Command({290, 1 | 5 << 4, 0, 99, 0, 7})));
}

TEST_F(ScreenCommandsTest, MapZoomPercentBelowOneBecomesOne) {
    for (std::int32_t percent : {0, -50}) {
        // The percentage is the seventh numeric, after the two for the position.
        Execute(Command({290, 2 | 0 << 4, 10, 0, 0, 100, 80, percent}));
        EXPECT_EQ(TheMapState.zoom.targetPercent, 1) << percent;
    }
}

TEST_F(ScreenCommandsTest, ScreenEffectNumbersPickTheirSet) {
    // Effect number 16 needs more than four bits, so unlike the kind below it the field is not
    // limited to 0..15.
    Execute(Command({290, 2 | 16 << 4, 20, 0, 0, 90, 10, 20}));
    EXPECT_EQ(TheSystemState.effectSets[1].colourTarget, (std::array<std::int32_t, 3>{90, 10, 20}));
    // Effect 10 addresses the same set as effect 16, and the colour numerics missing here are read
    // as 0.
    Execute(Command({290, 2 | 10 << 4}));
    EXPECT_EQ(TheSystemState.effectSets[1].colourTarget, (std::array<std::int32_t, 3>{0, 0, 0}));
}

TEST_F(ScreenCommandsTest, MaskFlagsForMinusTwoSetOnlyThePlayer) {
    Game_Event& e = AddEvent(0);
    // The 0 given to Load makes event 0 the running one, which id -1 stands for. The range -2..-2
    // must leave it alone.
    Game_Interpreter& i = Load({Command({290, 3 | 7 << 4, 0, -2, -2})}, 0);
    i.line = 0;
    i.currentCommand = &(*i.list)[0];
    GetCommandHandler(290)(i);
    EXPECT_EQ(party[0].masked, 1);
    for (std::size_t k = 1; k < party.size(); ++k) EXPECT_EQ(party[k].masked, 0) << k;
    EXPECT_EQ(e.masked, 0);
    // -7..-1 in either order: the followers, the player and the running map event; 8 clears.
    Game_Interpreter& j = Load({Command({290, 3 | 7 << 4, 0, -1, -7})}, 0);
    j.line = 0;
    j.currentCommand = &(*j.list)[0];
    GetCommandHandler(290)(j);
    for (const Game_Character& c : party) EXPECT_EQ(c.masked, 1);
    EXPECT_EQ(e.masked, 1);
    // The range 0..5 covers map events only, so event 0 is cleared while the player, whose id is
    // -2, keeps its mask.
    Execute(Command({290, 3 | 8 << 4, 0, 0, 5}));
    EXPECT_EQ(e.masked, 0);
    EXPECT_EQ(party[0].masked, 1);
}

TEST_F(ScreenCommandsTest, MapMaskSettingAndMaskScreenFills) {
    Execute(Command({290, 3 | 9 << 4}));
    EXPECT_EQ(TheSystemState.mapMaskScreen, 1);
    Execute(Command({290, 3 | 10 << 4}));
    EXPECT_EQ(TheSystemState.mapMaskScreen, 0);
    // Effect 4 fills with 1 where effect 3 fills with 0, and either one creates the layer if there
    // is none yet.
    Execute(Command({290, 3 | 4 << 4}));
    EXPECT_EQ(TheMaskScreen.created, 1);
    ASSERT_EQ(TheMaskScreen.operations.size(), 1u);
    EXPECT_EQ(TheMaskScreen.operations[0], (MaskOperation{Game_MaskScreen::kFillMarker, -1, 1}));
}

}  // namespace
