// The window's close button ends the game whatever it waits for: a message, a long wait, a key,
// the start-up before the main loop, and a game that runs on default settings because its
// "Game.dat" is missing. The whole game runs in a child process on SDL's dummy driver; the close
// request goes into the platform layer's event queue as the system's would, and travels the
// library's own pump to the main loop.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Main/Windows/DxSystemWin.h"
#include "Main/Windows/DxWindow.h"
#include "TempFolder.h"
#include "platform/User32.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/ShutDown.h"
#include "runtime/shell/StartUp.h"
#include "runtime/shell/WriterGame.h"

namespace {

namespace fs = std::filesystem;

// The frame after which the close request comes (0: before the main loop's first pump).
std::uint64_t gCloseAfterFrame = 0;
bool gClosePosted = false;

void PostCloseRequest() {
    if (gClosePosted) return;
    gClosePosted = true;
    platform::user32test::InjectWindowEvent(ZiDaz::MainWindow.mainWindow, SDL_WINDOWEVENT_CLOSE);
}

int PumpClosingAfterFrames() {
    if (ActiveScene != nullptr && ActiveScene->framesUpdated >= gCloseAfterFrame) {
        PostCloseRequest();
    }
    return ZiDaz::PumpMessages();
}

int RunClosingAfterFrames(Game_Scene& scene, RestartPassState& pass) {
    if (gCloseAfterFrame == 0) PostCloseRequest();
    GetFrameClock().pumpMessages = PumpClosingAfterFrames;
    return RunFromRestartPoint(scene, pass);
}

// The name under which the test hands its folder to the child process.
constexpr const char* kFolderVariable = "VELK_CLOSE_REQUEST_TEST_FOLDER";

class CloseRequestTest : public testing::Test {
  protected:
    // The child is a fresh run of this program, not a fork of it: a fork inherits the locks and
    // thread pools of whatever earlier tests left running (the sound font loader's OpenMP pool,
    // the MIDI player's lock) without the threads that would release them, and the game then
    // waits for ever. The child runs this test again up to its own case, in the parent's folder.
    void SetUp() override {
        savedStyle_ = GTEST_FLAG_GET(death_test_style);
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char* parent = std::getenv(kFolderVariable)) {
            folder_ = parent;
            child_ = true;
        } else {
            folder_ = velk_test::MakeTempFolder("velk_close_");
            setenv(kFolderVariable, folder_.c_str(), 1);
        }
    }
    void TearDown() override {
        if (!child_) {
            unsetenv(kFolderVariable);
            fs::remove_all(folder_);
        }
        GTEST_FLAG_SET(death_test_style, savedStyle_);
    }

    // Plays the game in folder_ in a child process, with the close request after `frames`;
    // the child ends as the player does, through the shut-down.
    void PlayAndClose(std::uint64_t frames) {
        const std::string folder = folder_.string();
        EXPECT_EXIT(
            {
                // Only a game that ignored the request could still run by then: the suite's own
                // limit, since a loaded machine (or a sanitizer) can make an honest run take
                // minutes.
                alarm(600);
                setenv("SDL_VIDEODRIVER", "dummy", 1);
                setenv("SDL_AUDIODRIVER", "dummy", 1);
                gCloseAfterFrame = frames;
                GetStartUpEnvironment().runFromRestartPoint = RunClosingAfterFrames;
                const int result = RunGame({folder});
                ShutDownGame(result < 0 ? 1 : 0);
            },
            testing::ExitedWithCode(0), "");
    }

    fs::path folder_;
    bool child_ = false;
    std::string savedStyle_;
};

TEST_F(CloseRequestTest, EveryWaitEndsOnTheCloseButton) {
    Game_EventCommand message;
    message.arguments = {101};
    message.strings = {"Waiting for a key that never comes"};
    Game_EventCommand wait;
    // The largest number that is a number of frames (from 1,000,000 on, a number names a
    // variable, which would make the wait 0 and the event a runaway loop).
    wait.arguments = {180, 999999};
    Game_EventCommand key;
    key.arguments = {123, 1600000, 0x80};  // wait for a key of the keyboard
    struct Case {
        const char* what;
        Game_EventCommand command;
        std::uint64_t frames;
        bool gameDataMissing;
    };
    for (const Case& c :
         {Case{"a message", message, 20, false}, Case{"a long wait", wait, 20, false},
          Case{"a key input", key, 20, false}, Case{"the start-up", wait, 0, false},
          Case{"default settings, a message", message, 20, true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_ / "Data");
        // The event never ends the game itself: it waits, and runs again when it has waited.
        shell_test::WriteSmallGame(folder_ / "Data", {c.command});
        if (c.gameDataMissing) fs::remove(folder_ / "Data/BasicData/Game.dat");
        PlayAndClose(c.frames);
    }
}

}  // namespace
