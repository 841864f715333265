// Game.exe, built for Windows, plays the demo's bundled replay (demo/Replay.json) in software mode
// on the virtual clock (the unattended replay run its environment asks for) and draws the frames
// the Linux run draws: the reviewed frames in tests/tools/demo-frames, compared the same way as
// the Linux end-to-end test compares them.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "tests/windows/Wine.h"
#include "tools/FrameCompare.h"
#include "windows/LinuxFaces.h"

// The player's choice of back end (Main/Windows/DxD3D9Targets.h, whose platform types clash with
// <windows.h> here).
namespace ZiDaz {
bool PlayerUsesDirect3D9();
}

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kFrames = {"frame-00100.png", "frame-00380.png", "frame-00700.png",
                                          "frame-01820.png", "frame-02410.png", "frame-03300.png"};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::u16string Wide(const fs::path& path) {
    return path.u16string();
}

// Runs Game.exe in `folder` with `arguments` and the environment variables `extra` added; its exit
// code, or -1 when it had to be stopped after `seconds`.
int RunGame(const fs::path& folder, const std::u16string& arguments,
            const std::vector<std::pair<std::u16string, std::u16string>>& extra, int seconds) {
    for (const auto& [name, value] : extra) {
        SetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(name.c_str()),
                                reinterpret_cast<LPCWSTR>(value.c_str()));
    }
    const std::u16string program = Wide(folder / "Game.exe");
    std::u16string line = u"\"" + program + u"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(reinterpret_cast<LPCWSTR>(program.c_str()),
                       reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                       reinterpret_cast<LPCWSTR>(Wide(folder).c_str()), &startup, &process);
    for (const auto& [name, value] : extra) {
        SetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(name.c_str()), nullptr);
    }
    if (!started) return -2;
    int code = -1;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(seconds) * 1000) ==
        WAIT_OBJECT_0) {
        DWORD exit = 0;
        GetExitCodeProcess(process.hProcess, &exit);
        code = static_cast<int>(exit);
    } else {
        TerminateProcess(process.hProcess, 99);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// One run of Game.exe on the demo for the whole suite, in a folder kept when a test failed: in
// software mode ("SoftModeFlag=1"), or with the device allowed, where Wine's d3d9.dll gives the
// Direct3D 9 back end.
template <bool Device>
class DemoRun : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sameFaces_ = velk_test::RunningUnderWine() && velk_test::UseTheLinuxFaces();
        if (Device && !ZiDaz::PlayerUsesDirect3D9()) return;
        folder_ = velk_test::MakeTempFolder(Device ? "velk_windemo_d3d9_" : "velk_windemo_");
        if (folder_.empty()) return;
        // The demo beside its own player, as a game is given out on Windows.
        // (The build's paths are the host's: absolute, they take the drive the test runs on.)
        fs::copy(fs::absolute(VELK_DEMO_DIR), folder_ / "Demo", fs::copy_options::recursive);
        fs::copy_file(fs::absolute(VELK_GAME_EXE), folder_ / "Game.exe");
        std::ofstream(folder_ / "Game.ini", std::ios::binary)
            << (Device ? "SoftModeFlag=0\r\nWindowModeFlag=1\r\nOld_DirectX_Use=1\r\n"
                       : "SoftModeFlag=1\r\nWindowModeFlag=1\r\n");
        exitCode_ = RunGame(folder_, u"-f Demo",
                            {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                             {u"VELK_REPLAY_OUT", Wide(folder_ / "out")},
                             {u"VELK_REPLAY_CAPTURE", u"100,380,700,1820,2410,3300"},
                             {u"VELK_REPLAY_VARIABLES",
                              u"2000000,2000001,2000002,2000003,2000004,9180000,9180001"}},
                            600);
        report_ = ReadText(folder_ / "out" / "replay-run.txt");
    }
    static void TearDownTestSuite() {
        if (folder_.empty()) return;
        if (failed_) {
            std::cout << "The run is kept in " << folder_.string() << "\n";
        } else {
            std::error_code error;
            fs::remove_all(folder_, error);
        }
    }
    void TearDown() override { failed_ = failed_ || HasFailure(); }

    // What every run must show: the whole game played as on Linux, the replay's last input, the
    // saved game back after Continue, the save written at the save point, every frame asked for
    // captured by the expected renderer.
    void ExpectTheWholeGamePlayed() {
        ASSERT_FALSE(folder_.empty());
        ASSERT_EQ(exitCode_, 0) << report_ << ReadText(folder_ / "Game_ErrorLog.txt");
        EXPECT_NE(report_.find("frames run: 3340\n"), std::string::npos) << report_;
        EXPECT_NE(report_.find("variable 2000000 = 10\n"
                               "variable 2000001 = 1\n"
                               "variable 2000002 = 1\n"
                               "variable 2000003 = 1\n"
                               "variable 2000004 = 3\n"
                               "variable 9180000 = 4\n"
                               "variable 9180001 = 5\n"),
                  std::string::npos)
            << report_;
        // The save is checked as the Linux test checks it: written, and its contents back
        // through Continue (above). Its length follows the demo and the player, so it is not
        // pinned here.
        EXPECT_NE(report_.find("save SaveData01.sav: "), std::string::npos) << report_;
        EXPECT_EQ(report_.find("not captured"), std::string::npos) << report_;
        for (const std::string& frame : kFrames) {
            EXPECT_TRUE(fs::exists(folder_ / "out" / frame));
            const std::string number = std::to_string(std::stoi(frame.substr(6, 5)));
            EXPECT_NE(report_.find("frame " + number + " drawn by back end " +
                                   (Device ? "1" : "0") + "\n"),
                      std::string::npos)
                << report_;
        }
    }

    static inline fs::path folder_;
    static inline bool sameFaces_ = false;
    static inline int exitCode_ = -1;
    static inline std::string report_;
    static inline bool failed_ = false;
};

using WindowsDemoReplay = DemoRun<false>;
using WindowsDemoReplayOnDirect3D9 = DemoRun<true>;

TEST_F(WindowsDemoReplay, GameExePlaysTheBundledReplayAsOnLinux) {
    ExpectTheWholeGamePlayed();
}

// The frames against the reviewed ones of the Linux run, by the Linux test's comparison: with the
// same free faces, Wine's GDI draws every pixel as the Linux platform layer does, text included.
TEST_F(WindowsDemoReplay, GameExeDrawsTheReviewedFramesOfTheLinuxRun) {
    ASSERT_EQ(exitCode_, 0) << report_;
    if (!sameFaces_)
        GTEST_SKIP() << "the system's own fonts draw the text: no Linux frames to match";
    const fs::path expected = fs::absolute(fs::path(VELK_SOURCE_DIR) / "tests/tools/demo-frames");
    for (const std::string& frame : kFrames) {
        const std::string name = frame.substr(0, frame.size() - 4);
        // A mismatch leaves actual-NAME.png and diff-NAME.png in the review folder.
        const auto result = frame_compare::CompareFrameFiles(
            expected / frame, folder_ / "out" / frame, "windows-" + name,
            fs::absolute(VELK_FRAME_REVIEW_DIR));
        EXPECT_TRUE(result.equal) << result.message;
    }
}

// Run only while the player uses the device: with the software renderer there is nothing new here.
#define SKIP_UNLESS_THE_PLAYER_USES_THE_DEVICE() \
    if (!ZiDaz::PlayerUsesDirect3D9())           \
    GTEST_SKIP() << "the player keeps the software renderer (kPlayerUsesDirect3D9)"

TEST_F(WindowsDemoReplayOnDirect3D9, GameExePlaysTheBundledReplayAsOnLinux) {
    SKIP_UNLESS_THE_PLAYER_USES_THE_DEVICE();
    ExpectTheWholeGamePlayed();
}

// The frames drawn through Direct3D 9 against the reviewed software frames. Every opaque part
// (sky, logo, houses, map tiles) must be the same to the pixel. Two differences are the renderers'
// own and are allowed, with the measured run in brackets:
// - blending rounds otherwise on the device (a x s + (1 - a) x d, rounded) than in the software
//   kernels (scaled by a / 256, truncated): the see-through panels, window frames and sprites
//   drawn with an opacity differ by 1 or 2 in a channel, which a tolerance of 3 covers;
// - the glyph cache keeps 64 alpha levels in a texture and 16 in a memory image, and takes its
//   levels from another outline there: text pixels differ by up to about 23 and a few glyph edge
//   pixels by far more. They are counted, not bounded: at most 4 % of the frame above 3 (up to 2.0
//   % measured), at most 64 pixels above 24 (9 measured).
TEST_F(WindowsDemoReplayOnDirect3D9, FramesMatchTheReviewedSoftwareFramesWithinTheDevicesRounding) {
    SKIP_UNLESS_THE_PLAYER_USES_THE_DEVICE();
    ASSERT_EQ(exitCode_, 0) << report_;
    if (!sameFaces_)
        GTEST_SKIP() << "the system's own fonts draw the text: no Linux frames to match";
    const fs::path expected = fs::absolute(fs::path(VELK_SOURCE_DIR) / "tests/tools/demo-frames");
    for (const std::string& frame : kFrames) {
        SCOPED_TRACE(frame);
        frame_compare::Frame want, got;
        std::string error;
        ASSERT_TRUE(frame_compare::ReadFrame(expected / frame, want, error)) << error;
        ASSERT_TRUE(frame_compare::ReadFrame(folder_ / "out" / frame, got, error)) << error;
        ASSERT_EQ(want.width, got.width);
        ASSERT_EQ(want.height, got.height);
        std::size_t aboveRounding = 0, aboveText = 0;
        for (std::size_t i = 0; i < want.pixels.size(); ++i) {
            int worst = 0;
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(static_cast<int>(want.pixels[i] >> shift & 0xFF) -
                                                 static_cast<int>(got.pixels[i] >> shift & 0xFF)));
            if (worst > 3) ++aboveRounding;
            if (worst > 24) ++aboveText;
        }
        EXPECT_LE(aboveRounding, want.pixels.size() * 4 / 100);
        EXPECT_LE(aboveText, 64u);
    }
}

// The end of Game.exe, playing through XAudio2, again and again: the first frames of the replay
// (the title's music plays, the menu's sounds), then the game's own end, each run a process of its
// own on a fresh copy of the game. A run that faults in its end (the system's audio engine, or a
// DLL's thread left running after its unload) ends with the fault's code instead of 0. The count
// catches a fault of one end in four, as the load of a whole test run made it, all but once in
// thirty; the reliable guard of the known cause, the XInput DLL kept loaded, is a test of its own
// (InputTest), so this one stays short enough for every run of the suite.
TEST(WindowsDemoEnds, GameExeEndsCleanlyRunAfterRun) {
    constexpr int kRuns = 12;
    constexpr int kFrames = 120;
    const fs::path folder = velk_test::MakeTempFolder("velk_windemo_end_");
    ASSERT_FALSE(folder.empty());
    fs::copy(fs::absolute(VELK_DEMO_DIR), folder / "Demo", fs::copy_options::recursive);
    fs::copy_file(fs::absolute(VELK_GAME_EXE), folder / "Game.exe");
    std::ofstream(folder / "Game.ini", std::ios::binary)
        << "SoftModeFlag=1\r\nWindowModeFlag=1\r\n";
    int clean = 0;
    for (int run = 0; run < kRuns; ++run) {
        const fs::path out = folder / ("out-" + std::to_string(run));
        const int code = RunGame(folder, u"-f Demo",
                                 {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                                  {u"VELK_REPLAY_OUT", Wide(out)},
                                  {u"VELK_REPLAY_FRAMES", Wide(std::to_string(kFrames))}},
                                 300);
        const std::string report = ReadText(out / "replay-run.txt");
        // The summary is written after the library's end, as the process exits.
        const bool ended = code == 0 && report.find("frames run: " + std::to_string(kFrames) +
                                                    "\n") != std::string::npos;
        EXPECT_TRUE(ended) << "run " << run << " ended with " << code << "\n"
                           << report << ReadText(folder / "Game_ErrorLog.txt");
        if (!ended) break;
        ++clean;
    }
    EXPECT_EQ(clean, kRuns);
    std::error_code error;
    if (clean == kRuns) fs::remove_all(folder, error);
}

}  // namespace
