// Screen transitions and the frozen screen as the player sees them: a script runs in the scene's
// frame work, and each frame is read back from the library's software screen. The map is a
// plain colour chosen by where the player stands, so that the old and the new screen of a
// transfer can be told apart in every pixel.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "FrameLoopTestSupport.h"
#include "Main/DxBaseImage.h"
#include "Main/DxGraphicsDraw.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/script/CharacterCommands.h"
#include "runtime/script/FlowCommands.h"
#include "runtime/script/Game_Interpreter.h"
#include "runtime/script/ScreenCommands.h"
#include "runtime/script/VariableCommands.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_Character.h"
#include "runtime/world/Game_MapState.h"

namespace {

constexpr std::uint32_t kRed = 0xC80000;     // the player at x 0 (half tiles)
constexpr std::uint32_t kBlue = 0x0000C8;    // at x 2
constexpr std::uint32_t kGreen = 0x00C800;   // anywhere else
constexpr std::int32_t kProgress = 2000001;  // normal variable 1: how far the script got

std::int32_t gPlayerX = 0;
int gMapDraws = 0;
std::unique_ptr<Game_Interpreter> gScript;
// Made in the fixture: a character reads the game data when it is built.
std::unique_ptr<Game_Character> gPlayer;

std::uint32_t MapColour() {
    return gPlayerX == 0 ? kRed : gPlayerX == 2 ? kBlue : kGreen;
}

Game_EventCommand Command(std::vector<std::int32_t> arguments) {
    Game_EventCommand c;
    c.arguments = std::move(arguments);
    return c;
}

// Transfers the player to tile (x, 0) of this map with the transfer's transition option.
Game_EventCommand Transfer(std::int32_t x, std::int32_t option) {
    return Command({130, -1, x, 0, -1, option << 4});
}

// Progress := n.
Game_EventCommand Mark(std::int32_t n) {
    return Command({121, kProgress, n, 0, 0xC});
}

// A cross-fade of `frames` frames with no image (image -1, mode 0).
Game_EventCommand CrossFadeSettings(std::int32_t frames) {
    return Command({160, -1, frames});
}

class TransitionFramesTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        for (std::int32_t code = 0; code < 1000; ++code) handlers_[code] = GetCommandHandler(code);
        InstallCharacterCommands();
        InstallScreenCommands();
        InstallFlowCommands();
        InstallVariableCommands();
        savedScale_ = WindowScale;
        savedMultiplier_ = FrameMultiplier;
        WindowScale = 1;
        FrameMultiplier = 1;
        savedDatabase_ = TheSystemDatabase;
        TheSystemDatabase = Game_Database();
        TheSystemDatabase.kind = kSystemDatabase;
        TheSystemDatabase.SetTypeCount(24);
        TheSystemDatabase.types[14].fieldKinds = {kNumberFieldBase};
        TheSystemDatabase.types[14].entries.assign(20, Game_DatabaseEntry{{0}, {}});
        TheVariables = Game_Variables();
        TheBasicData = Game_BasicData();
        TheSystemState = Game_SystemState{};
        TheMapState = Game_MapState{};
        TheMapState.mapId = 1;
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheGameSystem.gameState = GameState::Run;
        TheGameSystem.CreateScreenGraphs();
        gPlayerX = 0;
        gMapDraws = 0;
        gPlayer = std::make_unique<Game_Character>();
        gScript.reset();

        InterpreterLinks& links = GetInterpreterLinks();
        links.mapId = [] { return TheMapState.mapId; };
        links.player = [] { return gPlayer.get(); };

        // The scene's own frame work with the library's drawing; the map is one colour, and the
        // script under test is the one interpreter that runs.
        ResetSceneServices();
        SceneServices& s = GetSceneServices();
        const SceneServices library = s;
        s = SceneServices{};
        s.clearDrawTarget = library.clearDrawTarget;
        s.selectTextureFilter = library.selectTextureFilter;
        s.setBlendMode = library.setBlendMode;
        s.setBrightness = library.setBrightness;
        s.updateTimers = library.updateTimers;
        s.updateMap = [] { CommandStepCounter = 0; };
        s.runMainInterpreter = [] {
            if (gScript) gScript->Update();
        };
        s.playerTransferTo = [](std::int32_t x, std::int32_t) { gPlayerX = x; };
        s.drawMap = [](Game_Scene&) {
            ++gMapDraws;
            ZiDaz::SelectBlendMode(0, 255);
            const std::uint32_t c = MapColour();
            const std::uint32_t colour = ZiDaz::ComposeScreenColor(static_cast<int>(c >> 16),
                                                                   static_cast<int>(c >> 8 & 0xFF),
                                                                   static_cast<int>(c & 0xFF));
            ZiDaz::PaintRectangle(0, 0, ScreenWidth, ScreenHeight, colour, 1);
        };
        scene_ = std::make_unique<Game_Scene>();
        // The map as it stands before any script runs.
        Frame();
    }
    void TearDown() override {
        scene_.reset();
        gScript.reset();
        gPlayer.reset();
        ResetSceneServices();
        ResetInterpreterLinks();
        for (std::int32_t code = 0; code < 1000; ++code) SetCommandHandler(code, handlers_[code]);
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheSystemState = Game_SystemState{};
        TheMapState = Game_MapState{};
        TheVariables = Game_Variables(Game_Variables::QuietConstruction{});
        TheBasicData = Game_BasicData();
        TheSystemDatabase = savedDatabase_;
        WindowScale = savedScale_;
        FrameMultiplier = savedMultiplier_;
        CommandStepCounter = 0;
        LibraryTest::TearDown();
    }

    static void Script(std::vector<Game_EventCommand> commands) {
        commands.push_back(Command({kEndOfListCode}));
        gScript = std::make_unique<Game_Interpreter>();
        gScript->Setup(false);
        gScript->Start(std::make_shared<const Game_CommandList>(std::move(commands)), -1, -1);
    }

    // One drawn frame; the pixel the player sees in the middle of the screen.
    std::uint32_t Frame() {
        scene_->drawThisFrame = 1;
        scene_->UpdateFrame();
        return ScreenPixel(ScreenWidth / 2, ScreenHeight / 2);
    }

    static std::int32_t Progress() { return TheVariables.GetValue(kProgress); }

    frame_test::VirtualClockScope clock_;
    std::unique_ptr<Game_Scene> scene_;

  private:
    std::array<CommandHandler, 1000> handlers_{};
    Game_Database savedDatabase_;
    std::int32_t savedScale_ = 1;
    std::int32_t savedMultiplier_ = 1;
};

int Red(std::uint32_t pixel) {
    return static_cast<int>(pixel >> 16 & 0xFF);
}
int Blue(std::uint32_t pixel) {
    return static_cast<int>(pixel & 0xFF);
}

TEST_F(TransitionFramesTest, ACrossFadeWeighsTheOldScreenLessEveryFrame) {
    ASSERT_EQ(Frame(), kRed);
    Script({CrossFadeSettings(10), Transfer(1, 1)});
    // The transition's first drawn frame comes after the frame's timers have counted it down
    // twice: the old screen's weight is 8/10 of 255, then one tenth less each frame.
    for (int remaining = 8; remaining >= 0; --remaining) {
        const std::uint32_t pixel = Frame();
        const int weight = remaining * 255 / 10;
        EXPECT_NEAR(Red(pixel), 200 * weight / 255, 2) << remaining;
        EXPECT_NEAR(Blue(pixel), 200 * (255 - weight) / 255, 2) << remaining;
        EXPECT_TRUE(TheGameSystem.TransitionRunning()) << remaining;
    }
    EXPECT_EQ(Frame(), kBlue);
    EXPECT_FALSE(TheGameSystem.TransitionRunning());
}

TEST_F(TransitionFramesTest, EveryTransferOptionEndsAndTheNextTransferFollows) {
    for (std::int32_t option : {0, 1, 2}) {
        SCOPED_TRACE(option);
        gPlayerX = 0;
        TheVariables.SetValue(kProgress, 0);
        ASSERT_EQ(Frame(), kRed);
        gMapDraws = 0;
        Script({CrossFadeSettings(10), Transfer(1, option), Transfer(2, option), Mark(1)});
        bool blended = false;
        int frames = 0;
        for (; frames < 60 && Progress() == 0; ++frames) {
            const std::uint32_t pixel = Frame();
            blended = blended || (Red(pixel) > 0 && Blue(pixel) > 0);
        }
        // Every frame was drawn, and the script went past both transfers.
        EXPECT_EQ(gMapDraws, frames);
        EXPECT_EQ(Progress(), 1);
        EXPECT_EQ(blended, option != 0);
        for (int i = 0; i < 12; ++i) Frame();
        EXPECT_EQ(Frame(), kGreen);
        EXPECT_FALSE(TheGameSystem.TransitionRunning());
        EXPECT_EQ(TheGameSystem.drawingSuspended, 0);
    }
}

TEST_F(TransitionFramesTest, APreparedScreenStaysUntilTheTransitionRuns) {
    ASSERT_EQ(Frame(), kRed);
    // Prepared, then the player moves on while the old screen stays; executed, it fades out.
    Script({Command({161}), Transfer(1, 0), Command({180, 3}), Command({162})});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Frame(), kRed) << i;
    EXPECT_EQ(TheGameSystem.transitionPrepared, 1);
    std::uint32_t pixel = Frame();
    EXPECT_EQ(TheGameSystem.transitionPrepared, 0);
    EXPECT_GT(Red(pixel), 150);
    EXPECT_GT(Blue(pixel), 0);
    for (int i = 0; i < 20; ++i) pixel = Frame();
    EXPECT_EQ(pixel, kBlue);
}

TEST_F(TransitionFramesTest, AFrozenScreenShowsWhatWasOnScreenUntilUnfrozen) {
    ASSERT_EQ(Frame(), kRed);
    Script({Command({177}), Transfer(1, 0), Command({180, 3}), Command({178})});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Frame(), kRed) << i;
    EXPECT_EQ(TheSystemState.liveDrawing, 0);
    EXPECT_EQ(Frame(), kBlue);
}

TEST_F(TransitionFramesTest, ScriptsWaitWhileATransitionRuns) {
    ASSERT_EQ(Frame(), kRed);
    Script({CrossFadeSettings(10), Command({162}), Mark(1)});
    // Nine frames of the fade and the frame that ends it.
    for (int i = 0; i < 10; ++i) {
        Frame();
        EXPECT_EQ(Progress(), 0) << i;
    }
    EXPECT_FALSE(TheGameSystem.TransitionRunning());
    Frame();
    EXPECT_EQ(Progress(), 1);
}

}  // namespace
