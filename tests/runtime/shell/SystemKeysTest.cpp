// The player's own keys, pressed through the input record's devices: window size and full screen,
// frame skip, title information, cursor lock, reset, the Windows-key reload and screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ShellTestSupport.h"
#include "runtime/base/GameIni.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/StringUtil.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/shell/StartUp.h"
#include "runtime/shell/SystemKeys.h"
#include "runtime/testplay/PictureDetailList.h"
#include "runtime/testplay/ShownTextCopy.h"
#include "runtime/testplay/ViewerServices.h"
#include "tests/runtime/base/ReportCapture.h"
#include "tests/runtime/input/FakeInputDevices.h"

namespace {

using shell_test::FakeDevices;
using shell_test::FakeDeviceScope;

constexpr int kF4 = 0x3E, kF5 = 0x3F, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43;

// The window as the keys see it, and every call the keys made.
struct FakeWindow {
    double scale = 1.0;
    std::vector<std::string> calls;
    std::vector<std::string> savedFiles;
    bool saveWorks = true;
    int waitRounds = 0;
    // What happens in the notice's wait after this many rounds.
    int closeAfter = 2;
    int closeKey = dik::Escape;
    bool quitInWait = false;

    static FakeWindow& Get() {
        static FakeWindow w;
        return w;
    }
    static void Log(const std::string& call) { Get().calls.push_back(call); }
};

class SystemKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeWindow::Get() = FakeWindow{};
        // The system state takes its frame-skip level from "Game.ini".
        ini_ = GameIniSettings;
        GameIniSettings = GameIniValues{};
        savedState_ = TheSystemState;
        TheSystemState = Game_SystemState();
        TheInput = Game_Input();
        TheBasicData = Game_BasicData();
        TheVariables = Game_Variables();
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        TheGameSystem.gameState = GameState::Run;
        saved_ = {ScreenWidth, ScreenHeight, WindowScale, TileSize};
        ScreenWidth = 640;
        ScreenHeight = 480;
        WindowScale = 1;
        TileSize = 32;
        testPlay_ = TestPlay;
        TestPlay = false;
        WindowMaximized = 0;
        WindowsKeyState = 0;

        SystemKeyServices& s = GetSystemKeyServices();
        s = SystemKeyServices{};
        s.fullScreenClientSize = [](std::int32_t* w, std::int32_t* h) {
            *w = 1920;
            *h = 1040;
        };
        s.getWindowScale = [] { return FakeWindow::Get().scale; };
        s.setWindowScale = [](double x, double) {
            FakeWindow::Get().scale = x;
            FakeWindow::Log("scale " + std::to_string(x).substr(0, 5));
            return 0;
        };
        s.selectWindowStyle = [](int style) {
            FakeWindow::Log("style " + std::to_string(style));
            return 0;
        };
        // The main window's message hook keeps WindowMaximized.
        s.sendSystemCommand = [](std::uintptr_t command) {
            WindowMaximized = command == 0xF030 ? 1 : 0;
            FakeWindow::Log(command == 0xF030 ? "maximise" : "restore");
        };
        s.changeWindowMode = [](int flag) {
            FakeWindow::Log("window mode " + std::to_string(flag));
            return 0;
        };
        s.reloadGraphics = [] { FakeWindow::Log("reload graphics"); };
        s.isMainWindowActive = [] { return FakeDevices::Get().active ? 1 : 0; };
        s.setWindowCaption = [](const std::string&) {
            FakeWindow::Log("caption");
            return 0;
        };
        s.reloadEditedGameData = [] { FakeWindow::Log("reload edited data"); };
        s.clearGraphicCache = [] { FakeWindow::Log("clear cache"); };
        s.resetFontCache = [] { FakeWindow::Log("reset fonts"); };
        s.clearPictures = [](bool all) { FakeWindow::Log(all ? "clear pictures" : "?"); };
        s.loadTextIcons = [] { FakeWindow::Log("text icons"); };
        s.flipScreen = [] {
            FakeWindow::Log("flip");
            return 0;
        };
        s.localTime = [](int t[6]) {
            const int now[6] = {2026, 12, 11, 9, 5, 7};
            std::copy(now, now + 6, t);
        };
        s.saveScreenPng = [](std::int32_t w, std::int32_t h, const std::string& name) {
            FakeWindow::Log("save " + std::to_string(w) + "x" + std::to_string(h));
            FakeWindow::Get().savedFiles.push_back(name);
            return FakeWindow::Get().saveWorks;
        };
        s.pumpMessages = [] { return FakeWindow::Get().quitInWait ? 1 : 0; };
        s.updateInput = [] { TheInput.Update(); };
        s.waitPumpingMessages = [](int) {
            FakeWindow& w = FakeWindow::Get();
            if (++w.waitRounds == w.closeAfter) FakeDevices::Get().keys[w.closeKey] = 1;
        };
    }
    void TearDown() override {
        ResetSystemKeyServices();
        TheInput = Game_Input();
        TheBasicData = Game_BasicData();
        TheVariables = Game_Variables(Game_Variables::QuietConstruction{});
        TheGameSystem = Game_System(Game_System::QuietConstruction{});
        ScreenWidth = saved_[0];
        ScreenHeight = saved_[1];
        WindowScale = saved_[2];
        TileSize = saved_[3];
        TestPlay = testPlay_;
        TheSystemState = savedState_;
        GameIniSettings = ini_;
        ResetVariableStoreLinks();
        WindowMaximized = 0;
        WindowsKeyState = 0;
    }

    // One frame with the keys held: the input update, then the system keys.
    void Frame(std::initializer_list<int> keys) {
        for (int k : keys) scope_.devices().keys[k] = 1;
        TheInput.Update();
        HandleSystemKeys();
        for (int k : keys) scope_.devices().keys[k] = 0;
        TheInput.Update();
    }
    std::vector<std::string>& Calls() { return FakeWindow::Get().calls; }

    // A replay playing from here: a seed, then ten frames of the given input.
    static void PlayReplayOfTenFrames(std::int32_t input) {
        TheInputReplay = Game_InputReplay(Game_InputReplay::Quiet{});
        TheInputReplay.counts = {250, 10};
        TheInputReplay.values = {1234, input};
        ReplayPlaying = 1;
        ReplayStopRequested = 0;
    }

    FakeDeviceScope scope_;
    std::array<std::int32_t, 4> saved_{};
    bool testPlay_ = false;
    GameIniValues ini_;
    Game_SystemState savedState_;
};

TEST_F(SystemKeysTest, F4InAWindowGoesUpWhileTheNextScaleFitsThenMaximisesThenBackToOne) {
    Frame({kF4});
    EXPECT_EQ(FakeWindow::Get().scale, 2.0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"restore", "style 7", "scale 2.001", "style 7",
                                                 "scale 2.000"}));
    Calls().clear();
    Frame({kF4});  // 1920 < 640 x 3.01
    EXPECT_EQ(Calls(), (std::vector<std::string>{"style 2", "maximise"}));
    EXPECT_EQ(WindowMaximized, 1);
    Calls().clear();
    Frame({kF4});
    EXPECT_EQ(FakeWindow::Get().scale, 1.0);
    EXPECT_EQ(WindowMaximized, 0);
    EXPECT_EQ(Calls().front(), "restore");

    // Switched off by the game's data, or in full screen only the scale goes back to 1.
    TheBasicData.settingBytes[22] = 0;
    Calls().clear();
    Frame({kF4});
    EXPECT_TRUE(Calls().empty());
    TheBasicData.settingBytes[22] = 1;
    GameIniSettings.WindowModeFlag = 0;
    FakeWindow::Get().scale = 2.0;
    Frame({kF4});
    EXPECT_EQ(Calls(), std::vector<std::string>{"scale 1.000"});
}

TEST_F(SystemKeysTest, F11SwitchesOutsideTestPlayAndOnlyWithShiftInTestPlay) {
    struct Case {
        bool testPlay, shift;
        std::uint8_t allowed;
        bool switches, reloads;
    };
    const Case cases[] = {
        {false, false, 1, true, false},
        {false, false, 0, false, false},
        {true, false, 1, false, true},
        {true, true, 0, true, false},
    };
    for (const Case& c : cases) {
        TestPlay = c.testPlay;
        TheBasicData.settingBytes[25] = c.allowed;
        WindowMaximized = 0;
        TheGameSystem.sceneReloadRequested = 0;
        Calls().clear();
        if (c.shift)
            Frame({dik::F11, dik::LeftShift});
        else
            Frame({dik::F11});
        const bool maximised = !Calls().empty() && Calls().back() == "maximise";
        EXPECT_EQ(maximised, c.switches) << c.testPlay << c.shift;
        const bool reloaded =
            std::find(Calls().begin(), Calls().end(), "reload edited data") != Calls().end();
        EXPECT_EQ(reloaded, c.reloads);
        EXPECT_EQ(TheGameSystem.sceneReloadRequested, c.reloads ? 1 : 0);
        EXPECT_EQ(TheGameSystem.flipAfterReload, c.reloads ? 1 : 0);
        TheGameSystem.flipAfterReload = 0;
    }

    // From true full screen back to a unit window, with the graphics loaded again.
    TestPlay = false;
    TheBasicData.settingBytes[25] = 1;
    GameIniSettings.WindowModeFlag = 0;
    WindowMaximized = 0;
    Calls().clear();
    Frame({dik::F11});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"window mode 1", "reload graphics", "style 7",
                                                 "scale 1.001", "style 7", "scale 1.000"}));
    EXPECT_EQ(GameIniSettings.WindowModeFlag, 1);
    // A maximised window restores.
    Frame({dik::F11});
    Calls().clear();
    Frame({dik::F11});
    EXPECT_EQ(Calls().front(), "restore");
    EXPECT_EQ(WindowMaximized, 0);
}

// F11 in test play reads the edited files again; what it finds wrong there (a damaged file, a map
// that lost the event it ran) is reported while the player still holds F11. The report waits for
// the player as any other: the hold that started the reload does not close it, and neither
// reloads again; F11 pressed anew does.
TEST_F(SystemKeysTest, AReportMadeByF11sReloadWaitsForThePlayer) {
    shell_test::ScratchFolder folder;
    std::filesystem::current_path(folder.path());
    TestPlay = true;
    TheGameSystem.gameState = GameState::Run;
    static int reloads = 0, rounds = 0;
    static std::vector<int> script;  // per wait round: 0 none, 1 F11, 2 Decide
    reloads = rounds = 0;
    GetSystemKeyServices().reloadEditedGameData = [] {
        ++reloads;
        ReportRuntimeError(false, "damaged", "Data/BasicData/DataBase.dat", "");
    };
    RuntimeErrorServices& r = GetRuntimeErrorServices();
    r.setBlendMode = [](int, int) { return 0; };
    r.setDrawBrightness = [](int, int, int) { return 0; };
    r.composeScreenColor = [](int, int, int) { return 0u; };
    r.paintRectangle = [](int, int, int, int, unsigned, int) { return 0; };
    r.measureTextWidth = [](const char*, int) { return 0; };
    r.drawText = [](int, int, const char*, unsigned, unsigned) { return 0; };
    r.flipScreen = [] { return 0; };
    r.isWindowQuitRequested = [] { return 0; };
    r.pumpMessages = [] { return 0; };
    r.readWaitInput = GetRuntimeErrorGameLinks().readGameInput;
    r.handleSystemKeys = [] { HandleSystemKeys(); };
    r.waitPumpingMessages = [](int) {
        const int step = rounds < static_cast<int>(script.size()) ? script[rounds] : 2;
        ++rounds;
        FakeDevices::Get().keys[dik::F11] = step == 1 ? 1 : 0;
        FakeDevices::Get().keys[dik::Enter] = step == 2 ? 1 : 0;
    };
    struct Case {
        const char* name;
        std::vector<int> script;
        int rounds;
        int reloads;
    };
    const Case cases[] = {
        {"held, let go, then Decide", {1, 1, 1, 1, 0, 0, 2}, 7, 1},
        {"held, let go, then F11 again", {1, 1, 0, 1}, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        reloads = rounds = 0;
        EndRepeatedReports();
        // The frame that reads F11 down; it stays down into the report.
        scope_.devices().keys[dik::F11] = 1;
        TheInput.Update();
        HandleSystemKeys();
        EXPECT_EQ(rounds, c.rounds);
        EXPECT_EQ(reloads, c.reloads);
        scope_.devices().keys[dik::F11] = scope_.devices().keys[dik::Enter] = 0;
        TheInput.Update();
        TheGameSystem.sceneReloadRequested = 0;
    }
    ResetRuntimeErrorServices();
}

TEST_F(SystemKeysTest, F5CyclesTheFrameSkipAndF8TheTitleInformation) {
    std::vector<std::int32_t> levels;
    for (int i = 0; i < 4; ++i) {
        Frame({kF5});
        levels.push_back(TheSystemState.frameSkipLevel);
    }
    EXPECT_EQ(levels, (std::vector<std::int32_t>{1, 2, 0, 1}));
    Frame({kF8});
    EXPECT_EQ(TheGameSystem.titleInfoMode, 1);
    Frame({kF8});
    EXPECT_EQ(TheGameSystem.titleInfoMode, 0);
    TheBasicData.settingBytes[23] = 0;
    TheBasicData.settingBytes[24] = 0;
    Frame({kF5, kF8});
    EXPECT_EQ(TheSystemState.frameSkipLevel, 1);
    EXPECT_EQ(TheGameSystem.titleInfoMode, 0);
}

// A title waiting to be rebuilt on the next drawn frame (after a load, a restart or F9) counts as
// the one it will be: F8 then swaps it like any other, and never leaves a mode that shows nothing.
TEST_F(SystemKeysTest, F8SwapsATitleWaitingToBeRebuilt) {
    const struct { std::int32_t before, after; } cases[] = {{-10, 1}, {-11, 0}, {0, 1}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        TheGameSystem.titleInfoMode = c.before;
        Frame({kF8});
        EXPECT_EQ(TheGameSystem.titleInfoMode, c.after);
    }
}

TEST_F(SystemKeysTest, F9FlipsTheCursorLockAndRestoresTheNormalTitleWhenAllowed) {
    TheGameSystem.titleInfoMode = 1;
    TheGameSystem.mouseConfine = 1;
    Frame({kF9});
    EXPECT_EQ(TheGameSystem.mouseConfine, 1);
    EXPECT_EQ(TheGameSystem.titleInfoMode, 1);
    TheGameSystem.mouseConfineAllowed = 1;
    Frame({kF9});
    EXPECT_EQ(TheGameSystem.mouseConfine, 0);
    EXPECT_EQ(TheGameSystem.titleInfoMode, -10);
    Frame({kF9});
    EXPECT_EQ(TheGameSystem.mouseConfine, 1);
}

TEST_F(SystemKeysTest, F12ResetsToTheTitleWithResetHistoryOne) {
    static std::vector<std::pair<std::int32_t, std::int32_t>> writes;
    writes.clear();
    GetVariableStoreLinks().setSystemVariable =
        [](Game_Variables&, std::int32_t n, std::int32_t value) { writes.emplace_back(n, value); };
    GameIniSettings.F12ResetEnabled = 0;
    Frame({dik::F12});
    TheBasicData.settingBytes[26] = 0;
    GameIniSettings.F12ResetEnabled = 1;
    Frame({dik::F12});
    EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
    TheBasicData.settingBytes[26] = 1;
    Frame({dik::F12});
    EXPECT_EQ(TheGameSystem.gameState, GameState::Restart);
    EXPECT_EQ(TheGameSystem.sceneReloadRequested, 1);
    EXPECT_EQ(writes, (std::vector<std::pair<std::int32_t, std::int32_t>>{{120, 1}}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"flip", "clear cache", "reset fonts",
                                                 "clear pictures", "text icons"}));
}

// F12 during a replay gives the game back to the player: the reset ends the replay, and the keys
// of the next frames are the player's, not the rest of the replay's.
TEST_F(SystemKeysTest, F12DuringAReplayEndsItAndTheKeysAreThePlayers) {
    const Game_InputReplay savedReplay = TheInputReplay;
    // A seed, then ten frames of Right.
    PlayReplayOfTenFrames(8);
    FakeDevices& d = scope_.devices();
    d.keys[dik::F12] = 1;
    TheInput.Update();
    ASSERT_EQ(TheInput.right, 1);
    HandleSystemKeys();
    d.keys[dik::F12] = 0;
    EXPECT_EQ(TheGameSystem.gameState, GameState::Restart);

    // The player holds Up; the replay would have gone on to the Right.
    d.keys[dik::Up] = 1;
    TheInput.Update();
    EXPECT_EQ(TheInput.up, 1);
    EXPECT_EQ(TheInput.right, 0);
    EXPECT_EQ(TheInputReplay.framesPlayed, 1);
    d.keys[dik::Up] = 0;

    ReplayPlaying = 0;
    ReplayStopRequested = 0;
    TheInputReplay = savedReplay;
}

// The keys are the player's during a replay too: in test play Shift+F11 switches the window and
// does not reload the edited data, though the replayed game reads no Shift.
TEST_F(SystemKeysTest, ShiftF11DuringAReplayInTestPlaySwitchesTheWindow) {
    const Game_InputReplay savedReplay = TheInputReplay;
    PlayReplayOfTenFrames(0);
    TestPlay = true;
    TheBasicData.settingBytes[25] = 0;
    WindowMaximized = 0;
    Calls().clear();
    Frame({dik::F11, dik::LeftShift});
    EXPECT_EQ(TheInput.shiftHeld, 0);  // the game's own input plays back without it
    EXPECT_FALSE(Calls().empty());
    if (!Calls().empty()) {
        EXPECT_EQ(Calls().back(), "maximise");
    }
    EXPECT_EQ(std::count(Calls().begin(), Calls().end(), "reload edited data"), 0);
    EXPECT_EQ(TheGameSystem.sceneReloadRequested, 0);
    ReplayPlaying = 0;
    ReplayStopRequested = 0;
    TheInputReplay = savedReplay;
}

TEST_F(SystemKeysTest, TheWindowsKeyReloadsTheGraphicsOnceBackInAnActiveFullScreenGame) {
    GameIniSettings.WindowModeFlag = 0;
    Frame({dik::LeftWindows});
    EXPECT_EQ(WindowsKeyState, 1);
    EXPECT_TRUE(Calls().empty());
    scope_.devices().active = false;
    Frame({});
    EXPECT_EQ(WindowsKeyState, 1);
    scope_.devices().active = true;
    Frame({});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"scale 1.000", "reload graphics"}));
    EXPECT_EQ(WindowsKeyState, 0);
    Frame({});
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(SystemKeysTest, PrintScreenTakesOneScreenshotPerNoticeAndWaitsForAClose) {
    TheGameSystem.titleInfoMode = 0;
    FakeDevices& d = scope_.devices();
    d.keys[dik::PrintScreen] = 1;
    TheInput.Update();
    HandleSystemKeys();
    EXPECT_EQ(FakeWindow::Get().savedFiles,
              std::vector<std::string>{"ScreenShot_2026_1211_09_05_07.png"});
    EXPECT_EQ(Calls().front(), "caption");
    EXPECT_EQ(Calls()[1], "save 640x480");
    EXPECT_EQ(FakeWindow::Get().waitRounds, 2);  // closed by Escape
    EXPECT_EQ(TheGameSystem.titleInfoMode, -10);

    // Still holding the key takes another; a click closes this notice.
    d.keys[dik::Escape] = 0;
    FakeWindow::Get().waitRounds = 0;
    FakeWindow::Get().closeAfter = 3;
    FakeWindow::Get().closeKey = 0;
    d.mouseButtons = 0;
    GetSystemKeyServices().waitPumpingMessages = [](int) {
        if (++FakeWindow::Get().waitRounds == 3) FakeDevices::Get().mouseButtons = 1;
    };
    TheInput.Update();
    HandleSystemKeys();
    EXPECT_EQ(FakeWindow::Get().savedFiles.size(), 2u);
    EXPECT_EQ(FakeWindow::Get().waitRounds, 3);
    d.keys[dik::PrintScreen] = 0;
    d.mouseButtons = 0;

    // Switched off by "Game.ini", by the game's data, or in an inactive window: nothing.
    for (int which = 0; which < 3; ++which) {
        GameIniSettings.ScreenShotEnabled = which != 0;
        TheBasicData.settingBytes[27] = which != 1;
        d.active = which != 2;
        Frame({dik::PrintScreen});
    }
    EXPECT_EQ(FakeWindow::Get().savedFiles.size(), 2u);
}

TEST_F(SystemKeysTest, TheNoticesAndTheReloadScreenAreLaidOutOnTheGameScreen) {
    SystemKeyServices& s = GetSystemKeyServices();
    s.paintRectangle = [](int x1, int y1, int x2, int y2, unsigned, int) {
        FakeWindow::Log("rect " + std::to_string(x1) + "," + std::to_string(y1) + "," +
                        std::to_string(x2) + "," + std::to_string(y2));
        return 0;
    };
    s.drawText = [](int x, int y, const std::string&, unsigned, unsigned, std::int32_t font) {
        FakeWindow::Log("text " + std::to_string(x) + "," + std::to_string(y) + " font " +
                        std::to_string(font));
        return 0;
    };
    s.setDefaultFontSize = [](int size) { FakeWindow::Log("font size " + std::to_string(size)); };
    s.measureText = [](const std::string& text, std::int32_t) {
        return text.rfind("ScreenShot_", 0) == 0 ? 200 : 100;
    };
    s.createFont = [](int size) { return size * 10; };
    s.deleteFont = [](std::int32_t font) { FakeWindow::Log("delete " + std::to_string(font)); };

    // A 320 x 240 game shown at twice its size with 16-pixel tiles.
    WindowScale = 2;
    TileSize = 16;
    Frame({dik::PrintScreen});
    EXPECT_EQ(Calls(), (std::vector<std::string>{"caption", "save 640x480", "rect 0,192,640,288",
                                                 "text 270,208 font 120", "text 220,232 font 120",
                                                 "delete 120", "flip"}));

    // The reload screen of test play, with the font size put back afterwards.
    TheSystemState.baseFontSize = 22;
    TestPlay = true;
    Calls().clear();
    Frame({dik::F11});
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "font size 10", "rect 0,0,640,480", "text 50,150 font -1",
                           "text 50,168 font -1", "text 50,186 font -1", "text 50,204 font -1",
                           "text 50,222 font -1", "text 50,249 font -1", "text 50,294 font -1",
                           "flip", "reload edited data", "font size 22"}));
}

TEST_F(SystemKeysTest, AScreenshotThatCannotBeWrittenIsReportedAndTheGameGoesOn) {
    shell_test::ReportCapture capture;
    GetSystemKeyServices().drawText = [](int, int, const std::string& text, unsigned, unsigned,
                                         std::int32_t) {
        FakeWindow::Log("text " + text);
        return 0;
    };
    FakeWindow::Get().saveWorks = false;
    TheGameSystem.titleInfoMode = 0;
    Frame({dik::PrintScreen});
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].second, "ScreenShot_2026_1211_09_05_07.png");
    // The report is all the player is shown: no notice of a screenshot taken, no wait for it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"caption", "save 640x480"}));
    EXPECT_EQ(FakeWindow::Get().waitRounds, 0);
    EXPECT_EQ(TheGameSystem.titleInfoMode, -10);  // the caption is built again
    EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
    // The window closing during the notice quits.
    FakeWindow::Get().saveWorks = true;
    FakeWindow::Get().quitInWait = true;
    Frame({dik::PrintScreen});
    EXPECT_EQ(TheGameSystem.gameState, GameState::Quit);
}

// While a key-input replay plays, a system key's notice or viewer is the player's own: the player's
// keys close it, and the replay neither gives it frames nor loses any to it, so the game goes on
// with the replay's next frame (before, the wait played the replay's frames, which could never
// close it, until the replay ran out and the wait read nothing at all).
TEST_F(SystemKeysTest, ANoticeOrViewerDuringAReplayReadsThePlayersKeysAndLeavesTheReplayAlone) {
    struct Case {
        const char* name;
        bool testPlay;
        int openKey;   // held on the frame that opens it (0: Print Screen, read from the system)
        int closeKey;  // pressed in the wait's second round
    };
    const Case cases[] = {{"screenshot notice", false, 0, dik::Escape},
                          {"picture list", true, kF7, dik::Escape}};
    const Game_InputReplay savedReplay = TheInputReplay;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlay = c.testPlay;
        FakeWindow::Get() = FakeWindow{};
        FakeWindow::Get().closeKey = c.closeKey;
        // The wait gives up after 20 rounds, as a closed window would end it.
        GetSystemKeyServices().waitPumpingMessages = [](int) {
            FakeWindow& w = FakeWindow::Get();
            if (++w.waitRounds == w.closeAfter) FakeDevices::Get().keys[w.closeKey] = 1;
            if (w.waitRounds == 20) w.quitInWait = true;
        };
        if (c.openKey == 0) {
            GetSystemKeyServices().printScreenDown = [] { return true; };
        } else {
            GetSystemKeyServices().printScreenDown = [] { return false; };
        }
        GetSystemKeyServices().showPictureList = ShowPictureList;
        ViewerServices& viewer = GetViewerServices();
        viewer = ViewerServices{};
        viewer.pumpMessages = GetSystemKeyServices().pumpMessages;
        viewer.updateInput = GetSystemKeyServices().updateInput;
        viewer.waitPumpingMessages = GetSystemKeyServices().waitPumpingMessages;

        // A seed, a frame of nothing, four frames of Up, three of Right.
        TheInputReplay = Game_InputReplay(Game_InputReplay::Quiet{});
        TheInputReplay.counts = {250, 1, 4, 3};
        TheInputReplay.values = {1234, 0, 1, 8};
        ReplayPlaying = 1;
        ReplayStopRequested = 0;
        TheInput = Game_Input();
        FakeDevices& d = scope_.devices();
        d = FakeDevices{};
        if (c.openKey != 0) d.keys[c.openKey] = 1;
        TheInput.Update();  // the replay's first frame
        HandleSystemKeys();
        d.keys[c.openKey] = 0;
        d.keys[c.closeKey] = 0;

        EXPECT_EQ(FakeWindow::Get().waitRounds, 2);
        EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
        EXPECT_EQ(ReplayStopRequested, 0);
        EXPECT_EQ(TheInputReplay.framesPlayed, 1);
        // The frames after it are the replay's next ones, each newly pressed as recorded.
        TheInput.Update();
        EXPECT_EQ(TheInput.up, 1);
        EXPECT_EQ(TheInput.upPressed, 1);
        for (int i = 0; i < 3; ++i) TheInput.Update();
        TheInput.Update();
        EXPECT_EQ(TheInput.right, 1);
        EXPECT_EQ(TheInput.rightPressed, 1);
        EXPECT_EQ(TheInputReplay.framesPlayed, 6);
        TheGameSystem.gameState = GameState::Run;
    }
    ReplayPlaying = 0;
    ReplayStopRequested = 0;
    TheInputReplay = savedReplay;
    ResetViewerServices();
}

// Shift+F7 during a replay lists the pictures under the player's cursor: the replay's frames read
// no mouse, so the record still held wherever the cursor was before the replay began.
TEST_F(SystemKeysTest, ShiftF7DuringAReplayListsThePicturesUnderThePlayersCursor) {
    const Game_InputReplay savedReplay = TheInputReplay;
    TestPlay = true;
    ThePictureList.Clear(false);
    for (int id = 0; id < 4; ++id) {
        ThePictureList.pictures.push_back(std::make_unique<Game_Picture>());
        ThePictureList.pictures.back()->id = id;
    }
    // Odd ids lie under (10, 10).
    SetPictureMouseOverTest([](Game_Picture& p) {
        return p.id % 2 == 1 && TheInput.mouseX == 10 && TheInput.mouseY == 10;
    });
    static std::vector<std::string> listed;
    listed.clear();
    GetSystemKeyServices().showPictureList = ShowPictureList;
    GetSystemKeyServices().waitPumpingMessages = [](int) {
        if (++FakeWindow::Get().waitRounds == 2) FakeDevices::Get().keys[dik::Escape] = 1;
    };
    ViewerServices& viewer = GetViewerServices();
    viewer = ViewerServices{};
    viewer.pumpMessages = GetSystemKeyServices().pumpMessages;
    viewer.updateInput = GetSystemKeyServices().updateInput;
    viewer.waitPumpingMessages = GetSystemKeyServices().waitPumpingMessages;
    viewer.drawText = [](int, int, const std::string& text, unsigned) {
        // The first line of a picture: "■ID: n / ..." (the mark is the UI language's).
        const std::size_t at = text.find("ID: ");
        if (at != std::string::npos && at <= 3)
            listed.push_back(text.substr(at + 4, text.find(" /") - at - 4));
        return 0;
    };

    PlayReplayOfTenFrames(0);
    TheInput.mouseX = TheInput.mouseY = 300;  // left from before the replay
    FakeDevices& d = scope_.devices();
    d.mouseX = d.mouseY = 10;
    d.keys[dik::LeftShift] = 1;
    d.keys[kF7] = 1;
    TheInput.Update();  // a replay frame
    HandleSystemKeys();

    EXPECT_EQ(listed, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(TheInputReplay.framesPlayed, 1);
    ReplayPlaying = 0;
    TheInputReplay = savedReplay;
    ThePictureList.Clear(false);
    SetPictureMouseOverTest(nullptr);
    ResetViewerServices();
}

// F2 during a replay copies the string picture under the player's cursor, for the same reason.
TEST_F(SystemKeysTest, F2DuringAReplayCopiesTheTextUnderThePlayersCursor) {
    const Game_InputReplay savedReplay = TheInputReplay;
    GameIniSettings.SelectedTextToClipboardF2 = 1;
    GameIniSettings.ClipboardEnabled = 1;
    TheGameSystem.selectedChoice = -1;
    ThePictureList.Clear(false);
    for (const char* text : {"here", "there"}) {
        ThePictureList.pictures.push_back(std::make_unique<Game_Picture>());
        Game_Picture& p = *ThePictureList.pictures.back();
        p.id = text[0] == 'h' ? 1 : 2;
        p.isString = 1;
        p.text.sourceText = text;
        p.hidden = 0;
        p.opacity = p.opacityStart = p.drawnOpacity = 255;
    }
    // Picture 1 lies under (10, 10), picture 2 under (300, 300).
    SetPictureMouseOverTest([](Game_Picture& p) {
        const std::int32_t at = p.id == 1 ? 10 : 300;
        return TheInput.mouseX == at && TheInput.mouseY == at;
    });
    GetSystemKeyServices().copyShownText = CopyShownTextToClipboard;
    ViewerServices& viewer = GetViewerServices();
    viewer = ViewerServices{};
    viewer.updateInput = GetSystemKeyServices().updateInput;
    CopyTextToClipboard("before");

    PlayReplayOfTenFrames(0);
    TheInput.mouseX = TheInput.mouseY = 300;  // left from before the replay
    FakeDevices& d = scope_.devices();
    d.mouseX = d.mouseY = 10;
    d.keys[dik::F2] = 1;
    TheInput.Update();  // a replay frame
    HandleSystemKeys();

    EXPECT_EQ(ReadClipboardText(), u"here");
    EXPECT_EQ(TheInputReplay.framesPlayed, 1);
    EXPECT_EQ(TheInput.mouseX, 300);  // the game's record is put back
    ReplayPlaying = 0;
    TheInputReplay = savedReplay;
    ThePictureList.Clear(false);
    SetPictureMouseOverTest(nullptr);
    ResetViewerServices();
}

}  // namespace
