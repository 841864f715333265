// The frame loop and the work of one frame, with every outside step replaced by a recorder and
// the clocks by a virtual one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "FrameLoopTestSupport.h"
#include "ShellTestSupport.h"
#include "Source/Library/Main/Windows/DxWindow.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/Game_System.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/shell/FrameCounters.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/SceneServices.h"
#include "runtime/world/Game_Event.h"
#include "runtime/world/Game_MapState.h"
#include "tests/runtime/input/FakeInputDevices.h"
#include "tests/runtime/sound/SoundTestSupport.h"

namespace {

std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}
int& Draws() {
    static int n = 0;
    return n;
}
int& Flips() {
    static int n = 0;
    return n;
}
// Run by the common-event step: what a save loaded by an event command does.
bool& LoadSaveInCommonEvents() {
    static bool flag = false;
    return flag;
}

void InstallRecorders() {
    ClearSceneServices();
    SceneServices& s = GetSceneServices();
    s.updateMap = [] { Log().push_back(PostLoadUpdate ? "map(reload)" : "map"); };
    s.playerUpdateInput = [](bool move, bool input) {
        Log().push_back(std::string("player") + (move ? "M" : "") + (input ? "I" : ""));
    };
    s.updatePanoramaAndFog = [](Game_Scene&) { Log().push_back("panorama"); };
    s.pollDownload = [] { Log().push_back("download"); };
    s.runMainInterpreter = [] { Log().push_back("main"); };
    s.runCommonEvents = [] {
        Log().push_back("common");
        if (LoadSaveInCommonEvents()) {
            SaveJustLoaded = 1;
            TheGameSystem.sceneReloadRequested = 1;
            LoadSaveInCommonEvents() = false;
        }
    };
    s.updateChoiceWindow = [] { Log().push_back("choice"); };
    s.updateMessageWindow = [] { Log().push_back("message"); };
    s.updatePictures = [] { Log().push_back("pictures"); };
    s.updateSounds = [] { Log().push_back("sounds"); };
    s.updateTimers = [] { Log().push_back("timers"); };
    s.updateEffects = [] { Log().push_back("effects"); };
    s.flushDirtySaves = [] { Log().push_back("flush"); };
    s.closeChoiceWindow = [] { Log().push_back("closeChoice"); };
    s.closeMessageWindow = [] { Log().push_back("closeMessage"); };
    s.clearGraphicCache = [] { Log().push_back("clearCache"); };
    s.rebuildMapParts = [](Game_Scene&) { Log().push_back("rebuild"); };
    s.reloadWindowSkins = [] { Log().push_back("skins"); };
    s.drawMap = [](Game_Scene&) { ++Draws(); };
    s.flipScreen = [] {
        ++Flips();
        return 0;
    };
}

class SceneFrameTest : public sound_test::SoundTest {
  protected:
    void SetUp() override {
        sound_test::SoundTest::SetUp();
        savedGraphics_ = GetGameSystemGraphics();
        savedDrawing_ = GetSystemStateDrawing();
        GetGameSystemGraphics() = GameSystemGraphics{};
        GetSystemStateDrawing() = SystemStateDrawing{};
        GetGameInputDevices() = GameInputDevices{};
        InstallRecorders();
        Log().clear();
        Draws() = Flips() = 0;
        LoadSaveInCommonEvents() = false;
        savedMapId_ = TheMapState.mapId;
        TheMapState.mapId = 1;
        // The frame rate measured by earlier tests would choose the pacing.
        savedSystemState_ = TheSystemState;
        savedFrameMultiplier_ = FrameMultiplier;
        TheSystemState.framesRunLastSecond = 0;
        FrameMultiplier = 1;
        TheGameSystem.gameState = GameState::Run;
        TheSoundManager = Game_SoundManager();
        TheSoundManager.PrepareLists();
        scene_ = std::make_unique<Game_Scene>();
        Log().clear();
    }
    void TearDown() override {
        scene_.reset();
        TheSoundManager = Game_SoundManager();
        TheMapState.mapId = savedMapId_;
        SaveJustLoaded = 0;
        ReplayPlaying = ReplayStopRequested = 0;
        ResetSceneServices();
        ResetGameInputDevices();
        GetGameSystemGraphics() = savedGraphics_;
        GetSystemStateDrawing() = savedDrawing_;
        SetFrameSkipLevel(0);
        TheSystemState = savedSystemState_;
        FrameMultiplier = savedFrameMultiplier_;
        sound_test::SoundTest::TearDown();
    }

    // Runs the frame loop for `frames` frames.
    void RunFrames(std::int64_t frames) {
        // One pump at the loop's entry, then one at the start of every frame.
        frame_test::Clock().pumpCallsLeft = frames + 1;
        scene_->RunFrames();
    }

    frame_test::VirtualClockScope clock_;
    std::unique_ptr<Game_Scene> scene_;

  private:
    GameSystemGraphics savedGraphics_{};
    SystemStateDrawing savedDrawing_{};
    std::int32_t savedMapId_ = -1;
    Game_SystemState savedSystemState_;
    std::int32_t savedFrameMultiplier_ = 1;
};

TEST_F(SceneFrameTest, FrameSkipLevelsDrawAndFlipOnlyChosenFrames) {
    struct Case {
        int level;
        int draws;
        int flips;
    };
    // 16 frames: the last drawn frame is flipped by a 17th frame that never comes.
    for (const Case& c : std::vector<Case>{{0, 16, 15}, {1, 8, 7}, {2, 4, 3}}) {
        Draws() = Flips() = 0;
        scene_->flipPending = 0;
        SetFrameSkipLevel(c.level);
        RunFrames(16);
        EXPECT_EQ(Draws(), c.draws) << c.level;
        EXPECT_EQ(Flips(), c.flips) << c.level;
        EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
    }
}

TEST_F(SceneFrameTest, FramesLastTheGamesFrameLength) {
    for (std::int32_t k : {1, 2}) {
        FrameMultiplier = k;
        const std::int64_t start = frame_test::Clock().nowUs;
        RunFrames(30);
        const double msPerFrame = (frame_test::Clock().nowUs - start) / 1000.0 / 30;
        // 50 ms per three frames at k = 1, 100 ms at k = 2 (the first frame starts at once).
        EXPECT_NEAR(msPerFrame, 16.67 * k, 1.2) << k;
    }
}

TEST_F(SceneFrameTest, UpdateOrderFollowsTheGameDataVersion) {
    struct Case {
        std::int16_t version;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {231,
         {"map", "playerI", "panorama", "download", "main", "common", "playerM", "choice",
          "message", "pictures", "sounds", "timers", "effects", "flush"}},
        {230,
         {"map", "main", "common", "playerMI", "choice", "message", "pictures", "sounds", "timers",
          "effects", "panorama", "download", "flush"}},
    };
    for (const Case& c : cases) {
        SetGameDataVersion(c.version);
        Log().clear();
        scene_->drawThisFrame = 0;
        scene_->UpdateFrame();
        EXPECT_EQ(Log(), c.order) << c.version;
        EXPECT_EQ(scene_->flipPending, 0);
    }
}

// Memory that runs out anywhere in a frame (a picture's update here) ends that frame with one
// report; the game goes on, and the next frame runs whole.
TEST_F(SceneFrameTest, MemoryRunningOutEndsTheFrameWithAReportAndTheGameGoesOn) {
    shell_test::ReportCapture capture;
    SetGameDataVersion(231);
    static bool fail = true;
    fail = true;
    GetSceneServices().updatePictures = [] {
        Log().push_back("pictures");
        if (std::exchange(fail, false)) throw std::bad_alloc();
    };
    scene_->drawThisFrame = 0;
    scene_->UpdateFrame();
    EXPECT_EQ(Log().back(), "pictures");
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_NE(capture.reports()[0].first.find("メモリ"), std::string::npos);
    EXPECT_EQ(TheGameSystem.gameState, GameState::Run);
    Log().clear();
    scene_->UpdateFrame();
    EXPECT_EQ(Log().back(), "flush");
    EXPECT_EQ(capture.reports().size(), 1u);
}

TEST_F(SceneFrameTest, LoadedSaveEndsTheFrameAndTheNextFrameReloads) {
    shell_test::MessageBoxCapture boxes;
    SetGameDataVersion(231);
    LoadSaveInCommonEvents() = true;
    scene_->drawThisFrame = 1;
    scene_->UpdateFrame();
    EXPECT_EQ(Log(), (std::vector<std::string>{"map", "playerI", "panorama", "download", "main",
                                               "common"}));
    // Nothing was drawn on the cut frame.
    EXPECT_EQ(Draws(), 0);

    Log().clear();
    scene_->drawThisFrame = 0;
    scene_->UpdateFrame();
    EXPECT_EQ(SaveJustLoaded, 0);
    EXPECT_EQ(TheGameSystem.sceneReloadRequested, 0);
    const std::vector<std::string> head(Log().begin(), Log().begin() + 7);
    EXPECT_EQ(head, (std::vector<std::string>{"closeChoice", "clearCache", "rebuild", "skins",
                                              "closeMessage", "map(reload)", "map"}));
    EXPECT_EQ(Log().back(), "flush");
}

// A parallel map event placed the player in the frame whose main script loaded a save: its
// transfer, to the replaced game's position on the replaced game's map, was left pending by the
// cut frame. The loaded game's player stays where the save put it.
TEST_F(SceneFrameTest, ATransferLeftPendingByTheReplacedGameEndsWithItsLoad) {
    SceneServices& s = GetSceneServices();
    s.updateMap = [] {
        const bool loadFrame = !PostLoadUpdate && Log().empty();
        Log().push_back(PostLoadUpdate ? "map(reload)" : "map");
        if (!loadFrame) return;
        // What the transfer command of the parallel event leaves.
        TheGameSystem.transferPending = 1;
        TheGameSystem.transferMap = TheMapState.mapId;
        TheGameSystem.transferX = 8;
        TheGameSystem.transferY = 6;
    };
    s.playerTransferTo = [](std::int32_t, std::int32_t) { Log().push_back("transfer"); };
    SetGameDataVersion(231);
    scene_->drawThisFrame = 0;
    LoadSaveInCommonEvents() = true;
    scene_->UpdateFrame();
    ASSERT_EQ(SaveJustLoaded, 1);
    scene_->UpdateFrame();
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "transfer"), 0);
    EXPECT_EQ(TheGameSystem.transferPending, 0);
    // A transfer the loaded game asks for is carried out in the same frame.
    Log().clear();
    TheGameSystem.transferPending = 1;
    scene_->UpdateFrame();
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "transfer"), 1);
}

// A frame cut short by a loaded save still ends its update: the test-play title's frame load
// reads the update's length, not the clock reading at its start.
TEST_F(SceneFrameTest, AFrameCutShortKeepsItsUpdateLengthInTheHistory) {
    SetGameDataVersion(231);
    TheGameSystem.frameStartHistory.fill(0);
    LoadSaveInCommonEvents() = true;
    RunFrames(2);
    for (const std::int64_t v : TheGameSystem.frameStartHistory) {
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 16667);
    }
}

TEST_F(SceneFrameTest, HoldingF8InTestPlayEndsEveryDrawnFrameWithTheOverlay) {
    // The drawn frame's title step draws the overlay.
    SceneServices& s = GetSceneServices();
    s.updateWindowTitleInfo = UpdateWindowTitleInfo;
    s.drawDebugOverlay = [] { Log().push_back("overlay"); };
    struct Case {
        bool testPlay;
        bool held;
        std::uint8_t drawn;
        bool overlay;
    };
    const bool testPlay = TestPlay;
    for (const Case& c : {Case{true, true, 1, true}, Case{false, true, 1, false},
                          Case{true, false, 1, false}, Case{true, true, 0, false}}) {
        TestPlay = c.testPlay;
        TheInput = Game_Input();
        TheInput.functionKeyHeld[kF8] = c.held ? 1 : 0;
        Log().clear();
        scene_->drawThisFrame = c.drawn;
        scene_->UpdateFrame();
        const auto overlay = std::find(Log().begin(), Log().end(), "overlay");
        EXPECT_EQ(overlay != Log().end(), c.overlay) << c.testPlay << c.held << int(c.drawn);
    }
    TestPlay = testPlay;
    TheInput = Game_Input();
}

TEST_F(SceneFrameTest, FileBgmOfALoadedSaveComesBackAsTheFirstSpareEntry) {
    shell_test::MessageBoxCapture boxes;
    WriteSound("music/field.ogg");
    TheSystemState.currentBgm = kSoundPlayedByFileName;
    TheSystemState.bgmFileName = "music/field.ogg";
    TheSystemState.bgmValues = {80, 120, 7};
    TheGameSystem.sceneReloadRequested = 1;
    scene_->drawThisFrame = 0;
    scene_->UpdateFrame();
    EXPECT_EQ(TheSystemDatabase.ReadString(1, sound_test::kListCount, 0), "music/field.ogg");
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, sound_test::kListCount, 1), 80);
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, sound_test::kListCount, 2), 120);
    EXPECT_EQ(TheSystemDatabase.ReadNumber(1, sound_test::kListCount, 3), 7);
    EXPECT_EQ(TheGameSystem.addedSoundEntries[0], 1);
    EXPECT_NE(TheSoundManager.soundsById[0][sound_test::kListCount], 0);
    EXPECT_EQ(TheSystemState.currentBgm, sound_test::kListCount);
}

TEST_F(SceneFrameTest, ReplayStopAndQuitEndTheLoop) {
    ReplayPlaying = 1;
    ReplayStopRequested = 1;
    RunFrames(5);
    EXPECT_EQ(TheGameSystem.gameState, GameState::Restart);
    EXPECT_EQ(ReplayPlaying, 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"rebuild", "closeMessage", "closeChoice"}));

    // A state change inside a frame closes the windows and frees the sounds.
    TheGameSystem.gameState = GameState::Run;
    Log().clear();
    GetSceneServices().updateEffects = [] { TheGameSystem.gameState = GameState::Restart; };
    RunFrames(5);
    EXPECT_EQ(TheGameSystem.gameState, GameState::Restart);
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "main"), 1);
    EXPECT_EQ(Log().back(), "closeChoice");
}

// A game of 60 frames a second on a machine that keeps up: the first second is paced on the
// millisecond clock (no rate measured yet), 50 ms to every three frames; from then on the measured
// rate holds the frames 16,651 us apart on the microsecond clock. A game of 30 frames a second
// stays on the millisecond clock, 100 ms to every three frames.
TEST_F(SceneFrameTest, AGameThatKeepsUpHoldsItsFrameRate) {
    static std::vector<std::int64_t> starts;
    GetSceneServices().updateMap = [] { starts.push_back(frame_test::Clock().nowUs); };
    struct Case {
        std::int32_t k;
        std::int64_t frames;
        // Frame starts from this frame on (the second second) ...
        std::size_t steadyFrom;
        // ... are this far apart, per three frames.
        std::int64_t threeFramesUs;
        std::int64_t toleranceUs;
    };
    for (const Case& c : {Case{1, 240, 120, 3 * 16651, 3}, Case{2, 120, 60, 100000, 1000}}) {
        SCOPED_TRACE(c.k);
        FrameMultiplier = c.k;
        TheSystemState.framesRunLastSecond = 0;
        ResetFrameCounters();
        starts.clear();
        // The high-rate wait pumps all along: the loop ends after the frames asked for.
        static std::size_t wanted = 0;
        wanted = static_cast<std::size_t>(c.frames);
        frame_test::Clock().pumpCallsLeft = -1;
        frame_test::Clock().onPump = [] { return starts.size() >= wanted ? 1 : 0; };
        scene_->RunFrames();
        frame_test::Clock().onPump = nullptr;
        ASSERT_EQ(starts.size(), static_cast<std::size_t>(c.frames));
        for (std::size_t i = c.steadyFrom; i + 3 < starts.size(); ++i) {
            EXPECT_NEAR(starts[i + 3] - starts[i], c.threeFramesUs, c.toleranceUs) << i;
        }
        const std::int64_t perSecond = 60 / c.k;
        EXPECT_NEAR(TheSystemState.framesRunLastSecond, perSecond, 2);
    }
}

// Each frame on the millisecond clock lasts the game's frame length, not only each three together:
// from the first frame on, and again a few frames after one that took long (a map loading, say),
// whose time the frames after it make up once. Before, every third frame echoed the first ones or
// the long one for as long as the game ran (a game of 30 frames a second showed frames of 0, 67
// and 33 ms), which the player sees as a steady stutter.
TEST_F(SceneFrameTest, EveryFrameLastsTheFrameLengthAndALongOneIsMadeUpOnce) {
    static std::vector<std::int64_t> starts;
    static std::size_t slowFrame = 0;
    GetSceneServices().updateMap = [] {
        starts.push_back(frame_test::Clock().nowUs);
        if (starts.size() == slowFrame) frame_test::Clock().nowUs += 80'000;
    };
    struct Case {
        std::int32_t k;
        // Few enough frames at k = 1 for the rate measured to stay below the microsecond path's.
        std::int64_t frames;
        std::size_t slow;
        std::int64_t shortestUs, longestUs;
    };
    for (const Case& c : {Case{1, 40, 20, 16000, 18000}, Case{2, 60, 30, 33000, 34000},
                          Case{3, 60, 30, 49000, 51000}}) {
        SCOPED_TRACE(c.k);
        FrameMultiplier = c.k;
        TheSystemState.framesRunLastSecond = 0;
        ResetFrameCounters();
        starts.clear();
        slowFrame = c.slow;
        scene_->flipPending = 0;
        RunFrames(c.frames);
        ASSERT_EQ(starts.size(), static_cast<std::size_t>(c.frames));
        // The first frame starts at once, and the two after the long one make up its time.
        for (std::size_t i = 1; i + 1 < starts.size(); ++i) {
            if (i + 1 >= c.slow && i <= c.slow + 1) continue;
            const std::int64_t length = starts[i + 1] - starts[i];
            EXPECT_GE(length, c.shortestUs) << "frame " << i + 1;
            // The virtual clock moves a microsecond on some of its readings.
            EXPECT_LE(length, c.longestUs + 10) << "frame " << i + 1;
        }
        // The long frame and the two after it last no longer than the long one or three frames.
        EXPECT_LE(starts[c.slow + 2] - starts[c.slow - 1],
                  std::max<std::int64_t>(80'000, 3 * c.longestUs) + 30);
    }
    slowFrame = 0;
}

// A frame-skip level draws fewer frames, not more of them a second: the frames it leaves undrawn
// keep the game's frame length on the millisecond clock. Before, the frame after each undrawn one
// ran at once, and a game of 30 frames a second ran at 40 with every second frame drawn.
TEST_F(SceneFrameTest, AFrameSkipLevelKeepsTheGamesSpeed) {
    static std::vector<std::int64_t> starts;
    GetSceneServices().updateMap = [] { starts.push_back(frame_test::Clock().nowUs); };
    struct Case {
        std::int32_t k;
        int level;
        std::int64_t frames;
        std::int64_t shortestUs, longestUs;
    };
    for (const Case& c : {Case{1, 1, 40, 16000, 18000}, Case{1, 2, 40, 16000, 18000},
                          Case{2, 1, 60, 33000, 34000}, Case{2, 2, 60, 33000, 34000}}) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << ", level " << c.level);
        FrameMultiplier = c.k;
        SetFrameSkipLevel(c.level);
        TheSystemState.framesRunLastSecond = 0;
        ResetFrameCounters();
        starts.clear();
        scene_->flipPending = 0;
        RunFrames(c.frames);
        ASSERT_EQ(starts.size(), static_cast<std::size_t>(c.frames));
        // The first frame starts at once.
        for (std::size_t i = 1; i + 1 < starts.size(); ++i) {
            const std::int64_t length = starts[i + 1] - starts[i];
            EXPECT_GE(length, c.shortestUs) << "frame " << i + 1;
            EXPECT_LE(length, c.longestUs + 10) << "frame " << i + 1;
        }
    }
}

// A replay played fast: with Decide held the frames aim at 5 ms, with Sub held too at 1 ms, on a
// machine that keeps up (the rate measured at 60) as on one that does not; let go, the replay plays
// at the game's rate again.
TEST_F(SceneFrameTest, AReplayPlaysFastWhileDecideIsHeld) {
    static std::vector<std::int64_t> starts;
    GetSceneServices().updateMap = [] { starts.push_back(frame_test::Clock().nowUs); };
    shell_test::FakeDeviceScope devices;
    const Game_InputReplay saved = TheInputReplay;
    TheInputReplay = Game_InputReplay{Game_InputReplay::Quiet{}};
    TheInputReplay.counts.assign(20, 240);
    TheInputReplay.values.assign(20, 0);
    struct Case {
        std::vector<int> keys;
        std::int64_t frameUs;
        std::int64_t toleranceUs;
    };
    const Case cases[] = {
        {{dik::Enter}, 5000, 1000}, {{dik::Enter, dik::LeftShift}, 1000, 100}, {{}, 16651, 3}};
    // The rate measured while the game ran before the replay.
    TheSystemState.framesRunLastSecond = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameUs);
        devices.devices() = shell_test::FakeDevices{};
        for (int key : c.keys) devices.devices().keys[key] = 1;
        ReplayPlaying = 1;
        ReplayStopRequested = 0;
        starts.clear();
        static std::size_t wanted = 0;
        wanted = 60;
        frame_test::Clock().pumpCallsLeft = -1;
        frame_test::Clock().onPump = [] {
            // The rate stays measured as a machine that keeps up measures it.
            TheSystemState.framesRunLastSecond = std::max(TheSystemState.framesRunLastSecond, 60);
            return starts.size() >= wanted ? 1 : 0;
        };
        scene_->RunFrames();
        frame_test::Clock().onPump = nullptr;
        ASSERT_EQ(starts.size(), wanted);
        // From the third frame on (the first takes the pressed keys in).
        for (std::size_t i = 10; i + 3 < starts.size(); ++i) {
            EXPECT_NEAR((starts[i + 3] - starts[i]) / 3, c.frameUs, c.toleranceUs) << i;
        }
    }
    TheInputReplay = saved;
}

// What F8's title shows while the game runs at 60, 30 and 20 frames a second on each frame-skip
// level: the frames run a second, and a drawn rate of that over 1, 2 or 4; the caption is built
// from the counters the script reads as well.
TEST_F(SceneFrameTest, TheInformationTitleShowsTheFramesRunAndDrawnOnEveryLevel) {
    static std::size_t frames = 0, wanted = 0;
    GetSceneServices().updateMap = [] { ++frames; };
    GetSceneServices().updateWindowTitleInfo = UpdateWindowTitleInfo;
    const bool testPlay = TestPlay;
    TestPlay = 0;
    const std::int32_t mode = TheGameSystem.titleInfoMode;
    const std::int32_t language = UiLanguage;
    UiLanguage = 0;
    const char* const kLevelTexts[] = {"[高スペック用/なめらか", "[中スペック用/ノーマル",
                                       "[低スペック用/ガクガク"};
    for (std::int32_t k : {1, 2, 3}) {
        for (int level : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "k " << k << ", level " << level);
            FrameMultiplier = k;
            SetFrameSkipLevel(level);
            TheSystemState.framesRunLastSecond = 0;
            ResetFrameCounters();
            ResetWindowTitleInfo();
            TheGameSystem.titleInfoMode = 1;
            scene_->flipPending = 0;
            frames = 0;
            // Six seconds of the game's frames.
            wanted = static_cast<std::size_t>(6 * 60 / k);
            frame_test::Clock().pumpCallsLeft = -1;
            frame_test::Clock().onPump = [] { return frames >= wanted ? 1 : 0; };
            scene_->RunFrames();
            frame_test::Clock().onPump = nullptr;
            // The counters close a window on the first frame at or past its end and count that
            // frame in it: frames of 16.651 ms (the high-rate wait) or 149 ms a three (k = 3)
            // read one or two frames a second more than the game's rate.
            const int run = 60 / k, div = 1 << level;
            int shownDrawn = -1, shownRun = -1;
            const std::string caption = ConvertWideToUtf8(ZiDaz::MainWindow.title);
            ASSERT_EQ(std::sscanf(caption.c_str(), "[描画FPS%d/内部FPS%d]", &shownDrawn, &shownRun),
                      2)
                << caption;
            EXPECT_GE(shownRun, run) << caption;
            EXPECT_LE(shownRun, run + 2) << caption;
            EXPECT_GE(shownDrawn, run / div - 1) << caption;
            EXPECT_LE(shownDrawn, (run + 2) / div + 1) << caption;
            EXPECT_NE(caption.find(kLevelTexts[level]), std::string::npos) << caption;
            EXPECT_EQ(TheSystemState.framesDrawnLastSecond, shownDrawn);
            EXPECT_GE(TheSystemState.framesRunLastSecond, run);
            EXPECT_LE(TheSystemState.framesRunLastSecond, run + 2);
        }
    }
    TheGameSystem.titleInfoMode = mode;
    TestPlay = testPlay;
    UiLanguage = language;
    ResetWindowTitleInfo();
}

}  // namespace
