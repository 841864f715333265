// Game.exe, built for Windows, plays the demo's bundled replay (demo/Replay.json) in software, as
// the Linux player does (no device, "SoftModeFlag=0"), on the virtual clock (the unattended replay
// run its environment asks for) and draws the frames the Linux run draws: the reviewed frames in
// tests/tools/demo-frames, compared the same way as the Linux end-to-end test compares them. With
// the device allowed it plays it again through Direct3D 11 (and through Direct3D 9 with
// "Old_DirectX_Use=1"), whose frames must match the software frames within the devices' own
// rounding. The demo's screen-effects tour (the title's fourth choice, demo/TourReplay.json) is
// played the same way once per back end, its frames compared at the tour's captured points with the
// reviewed ones of tests/tools/tour-frames. The demo written in its older forms plays both replays
// the same in software without a device.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Source/Library/Main/HostPrograms.h"
#include "TempFolder.h"
#include "tests/windows/Wine.h"
#include "tools/DemoRunFacts.h"
#include "tools/FrameCompare.h"
#include "tools/TourFrames.h"
#include "windows/LinuxFaces.h"

// The player's choice of back end (Main/Windows/DxD3D9Targets.h and DxD3D11Targets.h, whose
// platform types clash with <windows.h> here).
namespace ZiDaz {
bool PlayerUsesDirect3D9();
bool PlayerUsesDirect3D11();
}  // namespace ZiDaz

namespace {

namespace fs = std::filesystem;

using demo_run::kFrames;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The run report's line for a captured frame, up to its file's path: which renderer drew it (0
// software, 1 Direct3D 9, 2 Direct3D 11).
std::string CapturedBy(long long frame, int kind) {
    static const char* const kDrawn[] = {"in software", "with Direct3D 9", "with Direct3D 11"};
    return "picture of frame " + std::to_string(frame) + ", drawn " + kDrawn[kind] + ": ";
}

// The run report's line of the frames played.
std::string Played(long long frames) {
    return "played " + std::to_string(frames) + " frames (";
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

// Runs Game.exe in `folder` as RunGame does, with Direct3D 11 and Direct3D 9 missing (Wine's
// loader told not to load them) and the device allowed: the player draws in software with
// "SoftModeFlag=0", as the Linux player does without a device, so that its frames are the Linux
// run's (with "SoftModeFlag=1" characters, fog and panorama are capped at opacity 254, as that
// setting asks). A process of its own started through the host's shell, for Wine's loader to
// take the setting. Its exit code, or -1 when it had to be stopped after `seconds`.
int RunGameWithoutDevices(const fs::path& folder, const std::string& arguments,
                          const std::vector<std::pair<std::u16string, std::u16string>>& extra,
                          int seconds) {
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    std::string dlls = overrides ? overrides : "";
    dlls += std::string(dlls.empty() ? "" : ";") + "d3d11=d;d3d9=d";
    std::string command =
        "cd '" + velk_test::HostPath(folder) + "' && env WINEDLLOVERRIDES='" + dlls + "'";
    for (const auto& [name, value] : extra)
        command += " " + std::string(name.begin(), name.end()) + "='" +
                   std::string(value.begin(), value.end()) + "'";
    command += " timeout " + std::to_string(seconds) + " wine Game.exe " + arguments +
               " >/dev/null 2>&1; echo \"exit $?\"";
    const std::vector<std::uint8_t> out = velk_test::HostOutput(command);
    const std::string text(out.begin(), out.end());
    const std::size_t at = text.rfind("exit ");
    if (at == std::string::npos) return -2;
    const int code = std::atoi(text.c_str() + at + 5);
    return code == 124 ? -1 : code;
}

// The "Game.ini" that makes the player draw with back end `kind`: software mode
// ("SoftModeFlag=1"); the device allowed with Direct3D 11 forbidden ("Old_DirectX_Use=1"), where
// Wine's d3d9.dll gives Direct3D 9; the device allowed, where Wine's d3d11.dll gives Direct3D 11.
const char* GameIniFor(int kind) {
    switch (kind) {
        case 1:
            return "SoftModeFlag=0\r\nWindowModeFlag=1\r\nOld_DirectX_Use=1\r\n";
        case 2:
            return "SoftModeFlag=0\r\nWindowModeFlag=1\r\n";
        default:
            return "SoftModeFlag=1\r\nWindowModeFlag=1\r\n";
    }
}

// Whether the player draws with back end `kind` where the system offers it.
bool PlayerUses(int kind) {
    return kind == 0 || (kind == 1 && ZiDaz::PlayerUsesDirect3D9()) ||
           (kind == 2 && ZiDaz::PlayerUsesDirect3D11());
}

// A fresh copy of the demo beside its own player, as a game is given out on Windows, with the
// "Game.ini" of back end `kind`; empty when the folder could not be made.
fs::path CopyTheDemo(const std::string& prefix, int kind) {
    const fs::path folder = velk_test::MakeTempFolder(prefix);
    if (folder.empty()) return folder;
    // (The build's paths are the host's: absolute, they take the drive the test runs on.)
    fs::copy(fs::absolute(VELK_DEMO_DIR), folder / "Demo", fs::copy_options::recursive);
    fs::copy_file(fs::absolute(VELK_GAME_EXE), folder / "Game.exe");
    std::ofstream(folder / "Game.ini", std::ios::binary) << GameIniFor(kind);
    return folder;
}

// A suite's run folder at its end: kept when a test failed, or when VELK_KEEP_GAME_RUNS asks to
// keep a passing run too (for its frames to be looked at); removed otherwise.
void KeepOrRemoveTheRun(const fs::path& folder, bool failed) {
    if (folder.empty()) return;
    if (failed || std::getenv("VELK_KEEP_GAME_RUNS") != nullptr) {
        std::cout << "The run is kept in " << folder.string() << "\n";
    } else {
        std::error_code error;
        fs::remove_all(folder, error);
    }
}

// How far a device's frame is from the software frame: the pixels whose worst channel differs by
// more than `rounding`, and those beyond `text`.
struct FrameDifference {
    std::size_t aboveRounding = 0;
    std::size_t aboveText = 0;
};

FrameDifference Compare(const frame_compare::Frame& want, const frame_compare::Frame& got,
                        int rounding, int text) {
    FrameDifference d;
    for (std::size_t i = 0; i < want.pixels.size() && i < got.pixels.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(static_cast<int>(want.pixels[i] >> shift & 0xFF) -
                                             static_cast<int>(got.pixels[i] >> shift & 0xFF)));
        if (worst > rounding) ++d.aboveRounding;
        if (worst > text) ++d.aboveText;
    }
    return d;
}

// The captured `frames` in `out` against the reviewed software frames in tests/tools/`reviewed`:
// at most 4 % of a frame's pixels more than 3 off in a channel and at most 64 more than 24 off
// (the device's rounding and the glyph cache's texture, as each device test states with its
// measured run).
void ExpectFramesWithinRounding(const fs::path& out, const std::vector<std::string>& frames,
                                const char* reviewed) {
    const fs::path expected = fs::absolute(fs::path(VELK_SOURCE_DIR) / "tests/tools" / reviewed);
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame);
        frame_compare::Frame want, got;
        std::string error;
        ASSERT_TRUE(frame_compare::ReadFrame(expected / frame, want, error)) << error;
        ASSERT_TRUE(frame_compare::ReadFrame(out / frame, got, error)) << error;
        ASSERT_EQ(want.width, got.width);
        ASSERT_EQ(want.height, got.height);
        const FrameDifference d = Compare(want, got, 3, 24);
        EXPECT_LE(d.aboveRounding, want.pixels.size() * 4 / 100)
            << d.aboveRounding << " pixels above 3";
        EXPECT_LE(d.aboveText, 64u) << d.aboveText << " pixels above 24";
    }
}

// One run of Game.exe on the demo for the whole suite, in a folder kept when a test failed, drawn
// by back end `Kind` (0 software, 1 Direct3D 9, 2 Direct3D 11).
template <int Kind>
class DemoRun : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sameFaces_ = velk_test::RunningUnderWine() && velk_test::UseTheLinuxFaces();
        if (!PlayerUses(Kind)) return;
        // Under Wine the software run is the Linux player's: no device, "SoftModeFlag=0".
        const bool noDevice = Kind == 0 && velk_test::RunningUnderWine();
        folder_ = CopyTheDemo(Kind == 0   ? "velk_windemo_"
                              : Kind == 1 ? "velk_windemo_d3d9_"
                                          : "velk_windemo_d3d11_",
                              noDevice ? 2 : Kind);
        if (folder_.empty()) return;
        const std::vector<std::pair<std::u16string, std::u16string>> run = {
            {u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
            {u"VELK_REPLAY_OUT", Wide(folder_ / "out")},
            {u"VELK_REPLAY_CAPTURE", Wide(demo_run::kCaptureList)},
            {u"VELK_REPLAY_VARIABLES", Wide(demo_run::kVariables)}};
        exitCode_ = noDevice ? RunGameWithoutDevices(folder_, "-f Demo", run, 600)
                             : RunGame(folder_, u"-f Demo", run, 600);
        report_ = ReadText(folder_ / "out" / "replay-run.txt");
    }
    static void TearDownTestSuite() { KeepOrRemoveTheRun(folder_, failed_); }
    void TearDown() override { failed_ = failed_ || HasFailure(); }

    // What every run must show: the whole game played as on Linux, the replay's last input, the
    // saved game back after Continue, the save written at the save point, every frame asked for
    // captured by the expected renderer.
    void ExpectTheWholeGamePlayed() {
        ASSERT_FALSE(folder_.empty());
        ASSERT_EQ(exitCode_, 0) << report_ << ReadText(folder_ / "Game_ErrorLog.txt");
        EXPECT_NE(report_.find(Played(demo_run::kFramesRun)), std::string::npos) << report_;
        EXPECT_NE(report_.find(demo_run::kVariablesAfterContinue), std::string::npos) << report_;
        // The save is checked as the Linux test checks it: written, and its contents back
        // through Continue (above). Its length follows the demo and the player, so it is not
        // pinned here.
        EXPECT_NE(report_.find("\n  SaveData01.sav, "), std::string::npos) << report_;
        EXPECT_EQ(report_.find("could not be written"), std::string::npos) << report_;
        for (const std::string& frame : kFrames) {
            EXPECT_TRUE(fs::exists(folder_ / "out" / frame));
            const std::string number = std::to_string(std::stoi(frame.substr(6, 5)));
            EXPECT_NE(report_.find(CapturedBy(std::stoll(number), Kind)), std::string::npos)
                << report_;
        }
    }

    // Every captured frame against the reviewed software frame: at most 4 % of its pixels more than
    // 3 off in a channel and at most 64 more than 24 off (the device's rounding and the glyph
    // cache's texture, as each device test states with its measured run).
    void ExpectFramesWithinTheDevicesRounding() {
        ASSERT_EQ(exitCode_, 0) << report_;
        if (!sameFaces_)
            GTEST_SKIP() << "the system's own fonts draw the text: no Linux frames to match";
        ExpectFramesWithinRounding(folder_ / "out", kFrames, "demo-frames");
    }

    static inline fs::path folder_;
    static inline bool sameFaces_ = false;
    static inline int exitCode_ = -1;
    static inline std::string report_;
    static inline bool failed_ = false;
};

using WindowsDemoReplay = DemoRun<0>;
using WindowsDemoReplayOnDirect3D9 = DemoRun<1>;
using WindowsDemoReplayOnDirect3D11 = DemoRun<2>;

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

// The demo as a Japanese game (title テストゲーム, the hero's chip and the base tileset image under
// Japanese names) with the save the Linux player wrote at its save point, turned by velk-gamedata
// saveform into code-page texts in the newest format and in the oldest, all made by
// tests/windows/make-saveform-game.py with the Linux build's tools. Game.exe's Continue loads each
// as this game's save (not renamed, nothing reported) and plays on as the Linux player did with
// it: the same variables and, with the same faces, the same frames, hero and tiles drawn.
TEST(WindowsSaveForms, GameExeContinuesACodePageSaveAsOnLinux) {
    const bool sameFaces = velk_test::RunningUnderWine() && velk_test::UseTheLinuxFaces();
    const fs::path made = fs::absolute(VELK_SAVEFORM_GAME);
    for (const std::string name : {"codepage", "oldest-codepage"}) {
        SCOPED_TRACE(name);
        const auto failures = [] {
            return testing::UnitTest::GetInstance()
                ->current_test_info()
                ->result()
                ->total_part_count();
        };
        const int failuresBefore = failures();
        const fs::path folder = velk_test::MakeTempFolder("velk_winsaveform_" + name + "_");
        ASSERT_FALSE(folder.empty());
        fs::copy(made / "game", folder, fs::copy_options::recursive);
        fs::copy_file(fs::absolute(VELK_GAME_EXE), folder / "Game.exe");
        // Under Wine the software run is the Linux player's: no device, "SoftModeFlag=0".
        const bool noDevice = velk_test::RunningUnderWine();
        std::ofstream(folder / "Game.ini", std::ios::binary) << GameIniFor(noDevice ? 2 : 0);
        const fs::path save = folder / "Save" / "SaveData01.sav";
        fs::create_directories(save.parent_path());
        fs::copy_file(made / (name + ".sav"), save);
        const std::vector<std::pair<std::u16string, std::u16string>> run = {
            {u"VELK_REPLAY_FILE", Wide(made / "continue.replay")},
            {u"VELK_REPLAY_OUT", Wide(folder / "out")},
            {u"VELK_REPLAY_CAPTURE", u"360,470"},
            {u"VELK_REPLAY_VARIABLES", Wide(demo_run::kVariables)}};
        const int code = noDevice ? RunGameWithoutDevices(folder, "-f Demo", run, 600)
                                  : RunGame(folder, u"-f Demo", run, 600);
        const std::string report = ReadText(folder / "out" / "replay-run.txt");
        ASSERT_EQ(code, 0) << report << ReadText(folder / "Game_ErrorLog.txt");
        const fs::path onLinux = made / ("linux-" + name);
        const std::string linuxReport = ReadText(onLinux / "output.txt");
        const std::size_t from = linuxReport.find("variable 2000000 = ");
        const std::size_t to = linuxReport.find('\n', linuxReport.find("variable 9180001 = "));
        ASSERT_NE(from, std::string::npos) << linuxReport;
        // Ten coins, the answers, the chest and the elder's counts of the saved game, and where
        // the hero stands after its steps.
        EXPECT_NE(report.find(linuxReport.substr(from, to + 1 - from)), std::string::npos)
            << report << "\nthe Linux run:\n"
            << linuxReport;
        EXPECT_NE(report.find("variable 2000000 = 10\n"), std::string::npos) << report;
        EXPECT_FALSE(fs::exists(folder / "Game_ErrorLog.txt"))
            << ReadText(folder / "Game_ErrorLog.txt");
        EXPECT_TRUE(fs::exists(save));
        EXPECT_FALSE(fs::exists(save.string() + ".anotherGame"));
        if (sameFaces) {
            for (const std::string frame : {"frame-00360.png", "frame-00470.png"}) {
                const auto result = frame_compare::CompareFrameFiles(
                    onLinux / frame, folder / "out" / frame,
                    "windows-saveform-" + name + "-" + frame.substr(6, 5),
                    fs::absolute(VELK_FRAME_REVIEW_DIR));
                EXPECT_TRUE(result.equal) << result.message;
            }
        }
        if (failures() != failuresBefore) {
            std::cout << "The run is kept in " << folder.string() << "\n";
        } else {
            std::error_code error;
            fs::remove_all(folder, error);
        }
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
    ExpectFramesWithinTheDevicesRounding();
}

TEST_F(WindowsDemoReplayOnDirect3D11, GameExePlaysTheBundledReplayAsOnLinux) {
    if (!PlayerUses(2)) GTEST_SKIP() << "the player does not use Direct3D 11";
    ExpectTheWholeGamePlayed();
}

// The frames drawn through Direct3D 11 against the reviewed software frames, with the allowances
// the Direct3D 9 frames get and for the same reasons: blending rounded otherwise on the device
// (see-through panels, window frames, sprites with an opacity: 1 or 2 in a channel), and text
// drawn from the glyph cache's texture with its 64 alpha levels. Measured under Wine 8 over
// llvmpipe, frame by frame: 0.3 % to 2.0 % of the frame above 3 (the most on the first map with
// its message window), at most 9 pixels above 24 (glyph edges; the worst channel 153). Allowed:
// 4 % above 3, 64 pixels above 24.
TEST_F(WindowsDemoReplayOnDirect3D11,
       FramesMatchTheReviewedSoftwareFramesWithinTheDevicesRounding) {
    if (!PlayerUses(2)) GTEST_SKIP() << "the player does not use Direct3D 11";
    ExpectFramesWithinTheDevicesRounding();
}

// What a device's frame of the tour may differ from the reviewed software frame: pixels more
// than 3 off in a channel and pixels more than 24 off. Frames not listed get the demo's allowance
// above 3 (4 % of the frame) and 96 pixels above 24: the tour's captions are long, and each faint
// rim pixel of an anti-aliased glyph at 7 of 64 levels shows at 27 on the devices where software's
// 16 levels drop it (measured: up to 82 on captioned frames). The wider ones, with the run measured
// under Wine 8 over llvmpipe (Direct3D 9 / Direct3D 11) and why:
struct TourAllowance {
    int frame;
    std::size_t aboveRounding[2];  // Direct3D 9, Direct3D 11
    std::size_t aboveText[2];
};
const TourAllowance kTourAllowances[] = {
    // The fog blended over the whole map: every fogged pixel carries the device's blend rounding
    // (13,455 / 13,455 above 3).
    {330, {16000, 16000}, {64, 64}},
    // Pictures drawn at another size than their own (the title at 50 %, the boards at 60 % and
    // 90 %, the zoomed and turned boards, the screenshot at 30 %): the device takes the texel
    // under each pixel's centre where the software stretch steps from the edge, so a row or
    // column in a few takes the neighbouring texel and letter strokes and edges differ by whole
    // colours (above 24: 177 / 135 at 390, 2,913 / 2,974 at 640, 12,545 / 12,504
    // at 580). At 450 and 510 the five boards, shrunk to 60 %, take other texels on their dark
    // borders the same way (6,560 / 6,554 above 24 at 450, 6,313 / 6,297 at 510); where both
    // renderers take the same texel the blends differ by their rounding only (the devices round
    // s x d / 255 to the nearest step, the software kernel down: 3 at most), and at 510 the
    // filtered boards by the filters' rounding in the shaders (up to 19 for the blur).
    {390, {12288, 12288}, {256, 256}},
    {450, {16000, 16000}, {8200, 8200}},
    {510, {17000, 17000}, {6800, 6800}},
    {580, {22000, 22000}, {15000, 15000}},
    {640, {14500, 14500}, {3700, 3700}},
    // The map zoomed with smoothing on (system variable 122): the devices draw it through the
    // anisotropic filter (linear when enlarging), the software renderer ignores the texture filter
    // and takes the nearest texel, so every tile's texture is softened on the devices only, and
    // the tiles' edges take a little of their neighbours in the chip image: faint seams between
    // the tiles (27,871 / 27,871 above 3, 4,581 / 4,581 above 24, since the software renderer
    // puts the zoomed tiles on the pixels whose centres they hold; 31,769 and 5,904 before).
    {1868, {40000, 40000}, {7400, 7400}},
    // The picture scaled with the game's own filter (the demo's "smoothScaling" setting, bilinear):
    // smoothed on the devices, the nearest texel in software, which ignores the filter; the one
    // beside it, scaled with the point filter, differs by the texel choice only (29,748 / 29,748
    // above 3, 17,682 / 17,682 above 24). Every other picture of the tour is shown with the point
    // filter (system variable 123 at the tour's start), so its frames hold the devices' other
    // differences without the smoothing on top.
    {2180, {36000, 36000}, {21500, 21500}},
    // The movie's YUV frame converted on the device: both devices round the conversion otherwise
    // than the software path (2,288 / 2,288 above 3, 17 / 17 above 24).
    {672, {3500, 3500}, {64, 64}},
    // Whole-screen fades (the default transition, the unfreeze) and whole-screen filters (hue,
    // then the Gauss blur of the screen effect) computed in the device's shaders: rounding over
    // most of the screen (916: 23,962; 1366: 11,090; 1796: 77,414 / 77,384; 1828: 124,270 /
    // 124,600 above 3; none above 24 on either device at 1828: the blur repeats the image's last
    // row below it on both, as the software blur does).
    {916, {30000, 30000}, {64, 64}},
    {1366, {14000, 14000}, {64, 64}},
    {1796, {97000, 97000}, {64, 64}},
    {1828, {160000, 160000}, {64, 64}},
    // The transition through an image, wiped by the image's brightness: both devices round the
    // wipe's blend otherwise over the screen (17,439 at 1089, 7,737 and 8,887 on the transfers'
    // transitions at 1486 and 1588 above 3, on both; 37 to 40 above 24).
    {1089, {22000, 22000}, {96, 96}},
    {1486, {9700, 9700}, {64, 64}},
    {1588, {11100, 11100}, {64, 64}},
};

// The allowances of a frame on back end `kind` (1 or 2): above 3, above 24.
std::pair<std::size_t, std::size_t> TourAllowanceFor(int frame, int kind) {
    for (const TourAllowance& a : kTourAllowances) {
        if (a.frame == frame) return {a.aboveRounding[kind - 1], a.aboveText[kind - 1]};
    }
    return {640 * 480 * 4 / 100, 96};
}

// The screen-effects tour played once by back end `Kind` for the whole suite, in a folder kept
// when a test failed.
template <int Kind>
class TourRun : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sameFaces_ = velk_test::RunningUnderWine() && velk_test::UseTheLinuxFaces();
        if (!PlayerUses(Kind)) return;
        // Under Wine the software run is the Linux player's: no device, "SoftModeFlag=0".
        const bool noDevice = Kind == 0 && velk_test::RunningUnderWine();
        folder_ = CopyTheDemo("velk_wintour_" + std::to_string(Kind) + "_", noDevice ? 2 : Kind);
        if (folder_.empty()) return;
        const std::string captures = tour_frames::CaptureList();
        const std::vector<std::pair<std::u16string, std::u16string>> run = {
            {u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_TOUR_REPLAY))},
            {u"VELK_REPLAY_OUT", Wide(folder_ / "out")},
            {u"VELK_REPLAY_CAPTURE", std::u16string(captures.begin(), captures.end())}};
        exitCode_ = noDevice ? RunGameWithoutDevices(folder_, "-f Demo", run, 600)
                             : RunGame(folder_, u"-f Demo", run, 600);
        report_ = ReadText(folder_ / "out" / "replay-run.txt");
    }
    static void TearDownTestSuite() { KeepOrRemoveTheRun(folder_, failed_); }
    void SetUp() override {
        if (!PlayerUses(Kind)) GTEST_SKIP() << "the player does not use back end " << Kind;
    }
    void TearDown() override { failed_ = failed_ || HasFailure(); }

    // The whole tour played as on Linux: to the replay's end, every frame captured by the
    // expected back end, no runtime error on the way.
    void ExpectTheWholeTourPlayed() {
        ASSERT_FALSE(folder_.empty());
        ASSERT_EQ(exitCode_, 0) << report_ << ReadText(folder_ / "Game_ErrorLog.txt");
        EXPECT_NE(report_.find(Played(tour_frames::kFramesRun)), std::string::npos) << report_;
        EXPECT_EQ(report_.find("could not be written"), std::string::npos) << report_;
        EXPECT_FALSE(fs::exists(folder_ / "Game_ErrorLog.txt"))
            << ReadText(folder_ / "Game_ErrorLog.txt");
        for (const tour_frames::TourFrame& f : tour_frames::kFrames) {
            EXPECT_NE(report_.find(CapturedBy(f.frame, Kind)), std::string::npos) << f.shows << "\n"
                                                                                  << report_;
        }
    }

    static inline fs::path folder_;
    static inline bool sameFaces_ = false;
    static inline int exitCode_ = -1;
    static inline std::string report_;
    static inline bool failed_ = false;
};

using WindowsTour = TourRun<0>;
using WindowsTourOnDirect3D9 = TourRun<1>;
using WindowsTourOnDirect3D11 = TourRun<2>;

// In software, as on Linux, the tour's frames are the reviewed ones of the Linux run, pixel for
// pixel.
TEST_F(WindowsTour, GameExeDrawsTheReviewedFramesOfTheLinuxRun) {
    ExpectTheWholeTourPlayed();
    if (!sameFaces_)
        GTEST_SKIP() << "the system's own fonts draw the text: no Linux frames to match";
    const fs::path expected = fs::absolute(fs::path(VELK_SOURCE_DIR) / "tests/tools/tour-frames");
    for (const tour_frames::TourFrame& f : tour_frames::kFrames) {
        const std::string frame = tour_frames::FrameNames()[&f - tour_frames::kFrames.data()];
        const std::string name = frame.substr(0, frame.size() - 4);
        const auto result = frame_compare::CompareFrameFiles(
            expected / frame, folder_ / "out" / frame, "windows-tour-" + name,
            fs::absolute(VELK_FRAME_REVIEW_DIR));
        EXPECT_TRUE(result.equal) << f.shows << ": " << result.message;
    }
}

// Every device frame of the tour against the reviewed software frame, within the demo's
// allowances or the wider ones of kTourAllowances.
void ExpectTheTourWithinItsAllowances(const fs::path& out, int kind) {
    const fs::path expected = fs::absolute(fs::path(VELK_SOURCE_DIR) / "tests/tools/tour-frames");
    const std::vector<std::string> names = tour_frames::FrameNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const tour_frames::TourFrame& f = tour_frames::kFrames[i];
        SCOPED_TRACE(names[i] + ": " + f.shows);
        frame_compare::Frame want, got;
        std::string error;
        ASSERT_TRUE(frame_compare::ReadFrame(expected / names[i], want, error)) << error;
        ASSERT_TRUE(frame_compare::ReadFrame(out / names[i], got, error)) << error;
        ASSERT_EQ(want.width, got.width);
        ASSERT_EQ(want.height, got.height);
        const FrameDifference d = Compare(want, got, 3, 24);
        const auto [rounding, text] = TourAllowanceFor(f.frame, kind);
        // The measures the allowances are set from, in the log of every run.
        std::printf(
            "tour frame %d on back end %d: %zu pixels above 3 (allowed %zu), %zu above 24 "
            "(allowed %zu)\n",
            f.frame, kind, d.aboveRounding, rounding, d.aboveText, text);
        EXPECT_LE(d.aboveRounding, rounding) << d.aboveRounding << " pixels above 3";
        EXPECT_LE(d.aboveText, text) << d.aboveText << " pixels above 24";
    }
}

// Through Direct3D 9, every effect of the tour.
TEST_F(WindowsTourOnDirect3D9, FramesMatchTheReviewedSoftwareFramesWithinTheDevicesRounding) {
    ExpectTheWholeTourPlayed();
    if (!sameFaces_)
        GTEST_SKIP() << "the system's own fonts draw the text: no Linux frames to match";
    ExpectTheTourWithinItsAllowances(folder_ / "out", 1);
}

// Through Direct3D 11, the same.
TEST_F(WindowsTourOnDirect3D11, FramesMatchTheReviewedSoftwareFramesWithinTheDevicesRounding) {
    ExpectTheWholeTourPlayed();
    if (!sameFaces_)
        GTEST_SKIP() << "the system's own fonts draw the text: no Linux frames to match";
    ExpectTheTourWithinItsAllowances(folder_ / "out", 2);
}

// The library starts device back end `kind` for the player and draws the demo's title through it:
// the title frame read back from the device's screen is the frame the software renderer draws in
// the same system, within the device's rounding and the allowances of the replay's frames. It
// needs no Linux faces and only the first 100 frames, so it holds wherever Game.exe runs.
void ExpectTheTitleFrameOfTheSoftwareRenderer(int kind) {
    frame_compare::Frame frames[3];
    std::vector<fs::path> folders;
    for (int run : {0, kind}) {
        SCOPED_TRACE(run);
        const fs::path folder = CopyTheDemo("velk_windemo_title_", run);
        ASSERT_FALSE(folder.empty());
        folders.push_back(folder);
        const int code = RunGame(folder, u"-f Demo",
                                 {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                                  {u"VELK_REPLAY_OUT", Wide(folder / "out")},
                                  {u"VELK_REPLAY_FRAMES", u"100"},
                                  {u"VELK_REPLAY_CAPTURE", u"100"}},
                                 300);
        const std::string report = ReadText(folder / "out" / "replay-run.txt");
        ASSERT_EQ(code, 0) << report << ReadText(folder / "Game_ErrorLog.txt");
        ASSERT_NE(report.find(CapturedBy(100, run)), std::string::npos) << report;
        std::string error;
        ASSERT_TRUE(
            frame_compare::ReadFrame(folder / "out" / "frame-00100.png", frames[run], error))
            << error;
    }
    const frame_compare::Frame& want = frames[0];
    const frame_compare::Frame& got = frames[kind];
    ASSERT_EQ(want.width, got.width);
    ASSERT_EQ(want.height, got.height);
    const FrameDifference d = Compare(want, got, 3, 24);
    EXPECT_LE(d.aboveRounding, want.pixels.size() * 4 / 100);
    EXPECT_LE(d.aboveText, 64u);
    if (!testing::Test::HasFailure()) {
        std::error_code error;
        for (const fs::path& folder : folders) fs::remove_all(folder, error);
    }
}

// Measured on Direct3D 11: 1.1 % of the frame above 3, 9 glyph-edge pixels above 24.
TEST(WindowsDemoTitleOnDirect3D11, TheDeviceDrawsTheTitleFrameOfTheSoftwareRenderer) {
    if (!PlayerUses(2)) GTEST_SKIP() << "the player does not use Direct3D 11";
    ExpectTheTitleFrameOfTheSoftwareRenderer(2);
}

// Direct3D 9 ("Old_DirectX_Use=1"). Measured: 1.1 % of the frame above 3, 9 glyph-edge pixels
// above 24.
TEST(WindowsDemoTitleOnDirect3D9, TheDeviceDrawsTheTitleFrameOfTheSoftwareRenderer) {
    if (!PlayerUses(1)) GTEST_SKIP() << "the player does not use Direct3D 9";
    ExpectTheTitleFrameOfTheSoftwareRenderer(1);
}

// The back end the player draws with follows "Game.ini": the device forbidden ("SoftModeFlag=1"),
// Direct3D 11 forbidden ("Old_DirectX_Use=1": Direct3D 9 where the player uses it, else
// software), or everything allowed (Direct3D 11, which Wine offers). One frame each, on a fresh
// copy of the game.
TEST(WindowsDemoBackEnd, GameIniChoosesTheBackEnd) {
    struct Case {
        int ini;  // the kind whose "Game.ini" is written
        int kind;
    };
    const Case cases[] = {{0, 0},
                          {1, ZiDaz::PlayerUsesDirect3D9() ? 1 : 0},
                          {2, ZiDaz::PlayerUsesDirect3D11() ? 2 : 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(GameIniFor(c.ini));
        const fs::path folder = CopyTheDemo("velk_windemo_kind_", c.ini);
        ASSERT_FALSE(folder.empty());
        const int code = RunGame(folder, u"-f Demo",
                                 {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                                  {u"VELK_REPLAY_OUT", Wide(folder / "out")},
                                  {u"VELK_REPLAY_FRAMES", u"1"},
                                  {u"VELK_REPLAY_CAPTURE", u"1"}},
                                 300);
        const std::string report = ReadText(folder / "out" / "replay-run.txt");
        EXPECT_EQ(code, 0) << report << ReadText(folder / "Game_ErrorLog.txt");
        EXPECT_NE(report.find(CapturedBy(1, c.kind)), std::string::npos) << report;
        if (!HasFailure()) {
            std::error_code error;
            fs::remove_all(folder, error);
        }
    }
}

// Where Direct3D 11 cannot start, the player goes on with the next kind and ends cleanly:
// Direct3D 9 where the player uses it, software where d3d9.dll is missing too (Wine's loader told
// not to load them). Each case is a process of its own started through the host's shell, so that
// Wine's loader takes the case's settings. (A device refused for its feature level is a case of
// the call layer's tests: Wine's device cannot be made to refuse.)
TEST(WindowsDemoBackEnd, WithoutADirect3D11DeviceThePlayerGoesOnWithTheNextKind) {
    if (!PlayerUses(2)) GTEST_SKIP() << "the player does not use Direct3D 11";
    if (!velk_test::RunningUnderWine()) GTEST_SKIP() << "the cases are made by Wine's settings";
    struct Case {
        const char* name;
        const char* absentDlls;
        int kind;
    };
    const int next = PlayerUses(1) ? 1 : 0;
    const Case cases[] = {{"d3d11.dll missing", "d3d11=d", next},
                          {"dxgi.dll missing", "dxgi=d", next},
                          {"d3d11.dll and d3d9.dll missing", "d3d11=d;d3d9=d", 0}};
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = CopyTheDemo("velk_windemo_nod3d11_", 2);
        ASSERT_FALSE(folder.empty());
        std::string dlls = overrides ? overrides : "";
        dlls += std::string(dlls.empty() ? "" : ";") + c.absentDlls;
        const std::string command = "cd '" + velk_test::HostPath(folder) +
                                    "' && env WINEDLLOVERRIDES='" + dlls + "' VELK_REPLAY_FILE='" +
                                    velk_test::HostPath(fs::absolute(VELK_DEMO_REPLAY)) +
                                    "' VELK_REPLAY_OUT=out VELK_REPLAY_FRAMES=1 "
                                    "VELK_REPLAY_CAPTURE=1 wine Game.exe -f Demo "
                                    "2>&1; echo \"exit $?\"";
        const std::vector<std::uint8_t> out = velk_test::HostOutput(command);
        const std::string text(out.begin(), out.end());
        const std::string report = ReadText(folder / "out" / "replay-run.txt");
        EXPECT_NE(text.find("exit 0"), std::string::npos) << text;
        EXPECT_NE(report.find(CapturedBy(1, c.kind)), std::string::npos) << report << text;
        if (!HasFailure()) {
            std::error_code error;
            fs::remove_all(folder, error);
        }
    }
}

// The player's system keys on every back end, pressed on the title (the replay run holds each
// key for one frame, as a player's press): F2 copies the selected choice's text to the
// clipboard, and Print Screen saves the screen as "ScreenShot_<date>_<time>.png" beside the
// game, shows its notice and plays on. The screenshot is the frame on the screen, within the
// device's rounding (the title's text drawn from the glyph texture: the demo's allowances); the
// game then plays its frames to the end and ends cleanly. The shot is taken while frame 150 is
// updated, and the title's colours move by a step or so a frame: in software it is within 3 of
// frame 149 (measured under Wine: 6,348 pixels differ, none by more than 3).
void ExpectTheSystemKeysWork(int kind) {
    if (!PlayerUses(kind)) return;
    SCOPED_TRACE(GameIniFor(kind));
    const fs::path folder = CopyTheDemo("velk_windemo_keys_", kind);
    ASSERT_FALSE(folder.empty());
    std::ofstream(folder / "Game.ini", std::ios::binary | std::ios::app)
        << "SelectedText_to_ClipBoard_F2=1\r\n";
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    const int code = RunGame(folder, u"-f Demo",
                             {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                              {u"VELK_REPLAY_OUT", Wide(folder / "out")},
                              {u"VELK_REPLAY_FRAMES", u"180"},
                              {u"VELK_REPLAY_CAPTURE", u"149,180"},
                              {u"VELK_REPLAY_KEYS", u"120:f2,150:printscreen"}},
                             300);
    const std::string report = ReadText(folder / "out" / "replay-run.txt");
    EXPECT_EQ(code, 0) << report << ReadText(folder / "Game_ErrorLog.txt");
    EXPECT_NE(report.find(Played(180)), std::string::npos) << report;
    EXPECT_NE(report.find(CapturedBy(180, kind)), std::string::npos) << report;
    EXPECT_FALSE(fs::exists(folder / "Game_ErrorLog.txt"))
        << ReadText(folder / "Game_ErrorLog.txt");

    std::u16string copied;
    if (OpenClipboard(nullptr)) {
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* text = static_cast<const char16_t*>(GlobalLock(data))) {
                copied = text;
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
    }
    EXPECT_EQ(copied, u"はじめから New game");

    std::vector<fs::path> shots;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ScreenShot_", 0) == 0) shots.push_back(entry.path());
    }
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].parent_path(), folder);
    frame_compare::Frame want, got;
    std::string error;
    ASSERT_TRUE(frame_compare::ReadFrame(folder / "out" / "frame-00149.png", want, error)) << error;
    ASSERT_TRUE(frame_compare::ReadFrame(shots[0], got, error)) << error;
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const FrameDifference d = Compare(want, got, 3, 24);
    if (kind == 0) {
        EXPECT_EQ(d.aboveRounding, 0u);
    } else {
        EXPECT_LE(d.aboveRounding, want.pixels.size() * 4 / 100);
        EXPECT_LE(d.aboveText, 64u);
    }
    if (!::testing::Test::HasFailure()) {
        std::error_code removed;
        fs::remove_all(folder, removed);
    }
}

// The demo written in the older forms the player reads (tests/tools/make-demo-forms.sh, made by
// the Linux build's tools): its text in the code page, scrambled ("codepage"); and every file in
// its oldest version, protected, packed into an archive of key generation 10 with Shift-JIS names
// under the extension ".pak" that an archive key file names ("oldest"). Game.exe plays each in
// software (under Wine without a device, as the Linux player draws) with the demo's bundled replay
// and with the tour's, as it plays the demo as built: the same variables, frames and save contents.
const char* const kOlderForms[] = {"codepage", "oldest"};

// A fresh copy of the game folder of form `form` beside its own player, drawing in software
// ("SoftModeFlag=1", or with `noDevice` "SoftModeFlag=0" for a run without devices).
fs::path CopyTheDemoForm(const char* form, bool noDevice) {
    const fs::path folder = velk_test::MakeTempFolder(std::string("velk_winform_") + form + "_");
    if (folder.empty()) return folder;
    fs::copy(fs::absolute(fs::path(VELK_DEMO_FORMS) / form), folder, fs::copy_options::recursive);
    fs::copy_file(fs::absolute(VELK_GAME_EXE), folder / "Game.exe");
    std::ofstream(folder / "Game.ini", std::ios::binary) << GameIniFor(noDevice ? 2 : 0);
    return folder;
}

// A save's contents as the Linux build's velk-gamedata reads it with the demo's databases,
// without the seeds every save draws anew.
std::string SavedContents(const fs::path& save) {
    const std::vector<std::uint8_t> out = velk_test::HostOutput(
        "'" + std::string(VELK_HOST_BUILD_DIR) + "/tools/gamedata/velk-gamedata' decode --game '" +
        velk_test::HostPath(fs::absolute(VELK_DEMO_DIR)) + "' '" + velk_test::HostPath(save) + "'");
    std::string text(out.begin(), out.end());
    const std::size_t seeds = text.find("\"seeds\": [");
    if (seeds != std::string::npos) text.erase(seeds, text.find(']', seeds) + 1 - seeds);
    return text;
}

std::string SaveOfTheDemoAsBuilt();

// One run of Game.exe on older form `Form` for the whole suite, with the demo's replay or, for
// `Tour`, the tour's; its folder is kept when a test failed.
template <int Form, bool Tour>
class DemoFormRun : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        sameFaces_ = velk_test::RunningUnderWine() && velk_test::UseTheLinuxFaces();
        // Under Wine the software run is the Linux player's: no device, "SoftModeFlag=0".
        const bool noDevice = velk_test::RunningUnderWine();
        folder_ = CopyTheDemoForm(kOlderForms[Form], noDevice);
        if (folder_.empty()) return;
        const std::string captures =
            Tour ? tour_frames::CaptureList() : std::string(demo_run::kCaptureList);
        std::vector<std::pair<std::u16string, std::u16string>> environment = {
            {u"VELK_REPLAY_FILE", Wide(fs::absolute(Tour ? VELK_TOUR_REPLAY : VELK_DEMO_REPLAY))},
            {u"VELK_REPLAY_OUT", Wide(folder_ / "out")},
            {u"VELK_REPLAY_CAPTURE", std::u16string(captures.begin(), captures.end())}};
        if (!Tour) environment.emplace_back(u"VELK_REPLAY_VARIABLES", Wide(demo_run::kVariables));
        exitCode_ = noDevice ? RunGameWithoutDevices(folder_, "-f Demo", environment, 600)
                             : RunGame(folder_, u"-f Demo", environment, 600);
        report_ = ReadText(folder_ / "out" / "replay-run.txt");
    }
    static void TearDownTestSuite() { KeepOrRemoveTheRun(folder_, failed_); }
    void TearDown() override { failed_ = failed_ || HasFailure(); }

    // The run played to the replay's end without a runtime error, every frame drawn in software
    // and equal to the reviewed one of the Linux run.
    void ExpectPlayedWithTheReviewedFrames() {
        ASSERT_FALSE(folder_.empty());
        ASSERT_EQ(exitCode_, 0) << report_ << ReadText(folder_ / "Game_ErrorLog.txt");
        EXPECT_NE(report_.find(Played(Tour ? tour_frames::kFramesRun : demo_run::kFramesRun)),
                  std::string::npos)
            << report_;
        EXPECT_FALSE(fs::exists(folder_ / "Game_ErrorLog.txt"))
            << ReadText(folder_ / "Game_ErrorLog.txt");
        const std::vector<std::string> frames = Tour ? tour_frames::FrameNames() : kFrames;
        const char* reviewed = Tour ? "tour-frames" : "demo-frames";
        for (const std::string& frame : frames) {
            EXPECT_NE(report_.find(CapturedBy(std::stoll(frame.substr(6, 5)), 0)),
                      std::string::npos)
                << report_;
        }
        if (!sameFaces_)
            GTEST_SKIP() << "the system's own fonts draw the text: no Linux frames to match";
        const fs::path expected =
            fs::absolute(fs::path(VELK_SOURCE_DIR) / "tests/tools" / reviewed);
        for (const std::string& frame : frames) {
            const std::string name = std::string("windows-") + kOlderForms[Form] + "-" +
                                     (Tour ? "tour-" : "") + frame.substr(0, frame.size() - 4);
            const auto result =
                frame_compare::CompareFrameFiles(expected / frame, folder_ / "out" / frame, name,
                                                 fs::absolute(VELK_FRAME_REVIEW_DIR));
            EXPECT_TRUE(result.equal) << result.message;
        }
    }

    // The demo's variables after Continue, and the save written at the save point with the
    // contents of the save the demo as built writes.
    void ExpectTheVariablesAndTheSave() {
        ASSERT_EQ(exitCode_, 0) << report_;
        EXPECT_NE(report_.find(demo_run::kVariablesAfterContinue), std::string::npos) << report_;
        const std::string reference = SaveOfTheDemoAsBuilt();
        ASSERT_NE(reference.find("\"kind\": \"save\""), std::string::npos) << reference;
        EXPECT_EQ(SavedContents(folder_ / "out" / "SaveData01.sav"), reference);
    }

    static inline fs::path folder_;
    static inline bool sameFaces_ = false;
    static inline int exitCode_ = -1;
    static inline std::string report_;
    static inline bool failed_ = false;
};

using WindowsDemoInOlderFormsCodePage = DemoFormRun<0, false>;
using WindowsDemoInOlderFormsOldest = DemoFormRun<1, false>;
using WindowsDemoInOlderFormsCodePageTour = DemoFormRun<0, true>;
using WindowsDemoInOlderFormsOldestTour = DemoFormRun<1, true>;

// The save the demo as built writes at the save point, played by the Linux build's replay runner
// on a copy of it, as SavedContents reads it.
std::string SaveOfTheDemoAsBuilt() {
    static const std::string contents = [] {
        const fs::path folder = velk_test::MakeTempFolder("velk_winform_newest_");
        const std::vector<std::uint8_t> out = velk_test::HostOutput(
            "cd '" + velk_test::HostPath(folder) + "' && '" + VELK_HOST_BUILD_DIR +
            "/tools/replay/velk-replay' '" +
            velk_test::HostPath(fs::absolute(fs::path(VELK_DEMO_FORMS) / "newest")) + "' '" +
            velk_test::HostPath(fs::absolute(VELK_DEMO_REPLAY)) + "' --out out -- -f Demo");
        const std::string saved = SavedContents(folder / "out" / "SaveData01.sav");
        std::error_code error;
        fs::remove_all(folder, error);
        return saved;
    }();
    return contents;
}

// The demo's variables after Continue as on Linux, its frames, and the save it wrote at the save
// point with the contents of the demo as built.
TEST_F(WindowsDemoInOlderFormsCodePage, GameExePlaysItAsTheDemoAsBuilt) {
    ExpectPlayedWithTheReviewedFrames();
    ExpectTheVariablesAndTheSave();
}

TEST_F(WindowsDemoInOlderFormsOldest, GameExePlaysItAsTheDemoAsBuilt) {
    ExpectPlayedWithTheReviewedFrames();
    ExpectTheVariablesAndTheSave();
}

TEST_F(WindowsDemoInOlderFormsCodePageTour, GameExeDrawsTheReviewedFramesOfTheLinuxRun) {
    ExpectPlayedWithTheReviewedFrames();
}

TEST_F(WindowsDemoInOlderFormsOldestTour, GameExeDrawsTheReviewedFramesOfTheLinuxRun) {
    ExpectPlayedWithTheReviewedFrames();
}

TEST(WindowsDemoSystemKeys, PrintScreenAndF2WorkOnEveryBackEnd) {
    for (int kind : {0, 1, 2}) ExpectTheSystemKeysWork(kind);
}

// Game.exe switches the sound output to XAudio2 before the library starts, and the library then
// plays through XAudio2 2.8, which Wine provides: in test play ("Test_Of_Main") the library's log,
// "Log.txt" in the folder the player runs in, says which output started. Neither WASAPI (the
// library's default without the switch) nor DirectSound (the fallback) is tried.
TEST(WindowsDemoSoundOutput, GameExePlaysThroughXAudio2) {
    const fs::path folder = CopyTheDemo("velk_windemo_sound_", 0);
    ASSERT_FALSE(folder.empty());
    const int code = RunGame(folder, u"-f Demo Test_Of_Main",
                             {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                              {u"VELK_REPLAY_OUT", Wide(folder / "out")},
                              {u"VELK_REPLAY_FRAMES", u"1"}},
                             300);
    const std::string log = ReadText(folder / "Log.txt");
    EXPECT_EQ(code, 0) << ReadText(folder / "out" / "replay-run.txt")
                       << ReadText(folder / "Game_ErrorLog.txt");
    // UTF-8 with its byte-order mark.
    ASSERT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u) << log;
    const auto has = [&](const char* line) { return log.find(line) != std::string::npos; };
    EXPECT_TRUE(has("XAudio2 の初期化を行います")) << log;
    EXPECT_TRUE(has("XAudio2_8.dll を使用します")) << log;
    EXPECT_TRUE(has("XAudio2 の初期化は正常に終了しました")) << log;
    EXPECT_FALSE(has("WASAPI の初期化を行います")) << log;
    EXPECT_FALSE(has("DirectSound の初期化を行います")) << log;
    if (!HasFailure()) {
        std::error_code error;
        fs::remove_all(folder, error);
    }
}

// On a machine without a sound device (ALSA's own configuration alone: no default device) the
// player, XAudio2 switched on, still starts and plays the replay to its end, silent: its log shows
// the mastering voice failing and DirectSound finding no device either, and the sound system down;
// the BGM that cannot load then raise no error box.
TEST(WindowsDemoSoundOutput, GameExePlaysSilentlyWithoutASoundDevice) {
    const fs::path folder = CopyTheDemo("velk_windemo_nosound_", 0);
    ASSERT_FALSE(folder.empty());
    const int code =
        RunGameWithoutDevices(folder, "-f Demo Test_Of_Main",
                              {{u"ALSA_CONFIG_PATH", u"/usr/share/alsa/alsa.conf"},
                               {u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                               {u"VELK_REPLAY_OUT", Wide(folder / "out")},
                               {u"VELK_REPLAY_FRAMES", u"120"}},
                              300);
    const std::string report = ReadText(folder / "out" / "replay-run.txt");
    EXPECT_EQ(code, 0) << report << ReadText(folder / "Game_ErrorLog.txt");
    EXPECT_NE(report.find(Played(120)), std::string::npos) << report;
    const std::string log = ReadText(folder / "Log.txt");
    const auto has = [&](const char* line) { return log.find(line) != std::string::npos; };
    EXPECT_TRUE(has("成功 Ver2.8")) << log;
    EXPECT_TRUE(has("XAudio2MasteringVoiceの作成に失敗しました")) << log;
    EXPECT_TRUE(has("DirectSound の初期化を行います")) << log;
    EXPECT_FALSE(has("XAudio2 の初期化は正常に終了しました")) << log;
    EXPECT_FALSE(has("DirectSound の初期化は正常に終了しました")) << log;
    // The title's and the village's BGM load nothing, and no box stops the game for them.
    EXPECT_EQ(ReadText(folder / "Game_ErrorLog.txt").find("サウンドデータ"), std::string::npos)
        << ReadText(folder / "Game_ErrorLog.txt");
    // The player is told once, by the box an unattended run writes into its report.
    const std::string notice =
        "message box: 音声なし: 音を出す装置が見つかりませんでした。ゲームは音なしで進みます。";
    const std::size_t told = report.find(notice);
    EXPECT_NE(told, std::string::npos) << report;
    if (told != std::string::npos)
        EXPECT_EQ(report.find(notice, told + 1), std::string::npos) << report;
    if (!HasFailure()) {
        std::error_code error;
        fs::remove_all(folder, error);
    }
}

// A game folder named as the first argument is the game's folder, as for the Linux player: its
// data, its "Game.ini" and its saves are there, and nothing is written beside the program.
TEST(WindowsGameFolder, AFolderNamedFirstIsPlayedAndNothingIsWrittenBesideTheProgram) {
    const fs::path game = CopyTheDemo("velk_wingame_", 0);
    const fs::path program = velk_test::MakeTempFolder("velk_winprogram_");
    ASSERT_FALSE(game.empty());
    ASSERT_FALSE(program.empty());
    fs::copy_file(fs::absolute(VELK_GAME_EXE), program / "Game.exe");
    const int code = RunGame(program, Wide(game) + u" -f Demo",
                             {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                              {u"VELK_REPLAY_OUT", Wide(game / "out")},
                              {u"VELK_REPLAY_FRAMES", u"30"}},
                             300);
    EXPECT_EQ(code, 0) << ReadText(game / "out" / "replay-run.txt")
                       << ReadText(game / "Game_ErrorLog.txt");
    EXPECT_NE(ReadText(game / "Game.ini").find("Start=0"), std::string::npos);
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(program))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"Game.exe"});
    if (!HasFailure()) {
        std::error_code error;
        fs::remove_all(game, error);
        fs::remove_all(program, error);
    }
}

// A game folder whose path holds blanks, named in quotes as a user types it and as the restart
// command names it to the player it starts again (made absolute at the start, the folder of a game
// named from "C:\My Games" holds the blank): the game is played from that folder.
TEST(WindowsGameFolder, AFolderWithBlanksNamedInQuotesIsPlayed) {
    const fs::path parent = velk_test::MakeTempFolder("velk win game ");
    const fs::path program = velk_test::MakeTempFolder("velk_winprogram_");
    ASSERT_FALSE(parent.empty());
    ASSERT_FALSE(program.empty());
    const fs::path game = parent / "My Quest";
    fs::create_directories(game);
    fs::copy(fs::absolute(VELK_DEMO_DIR), game / "Demo", fs::copy_options::recursive);
    std::ofstream(game / "Game.ini", std::ios::binary) << GameIniFor(0);
    fs::copy_file(fs::absolute(VELK_GAME_EXE), program / "Game.exe");
    // The restart's line: the folder made absolute at the start, with its separator at the end.
    const std::u16string folder = game.generic_u16string() + u"/";
    const int code = RunGame(program, u"\"" + folder + u"\" -f Demo",
                             {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                              {u"VELK_REPLAY_OUT", Wide(game / "out")},
                              {u"VELK_REPLAY_FRAMES", u"30"}},
                             300);
    EXPECT_EQ(code, 0) << ReadText(game / "out" / "replay-run.txt")
                       << ReadText(game / "Game_ErrorLog.txt");
    EXPECT_NE(ReadText(game / "out" / "replay-run.txt").find(Played(30)), std::string::npos)
        << ReadText(game / "out" / "replay-run.txt");
    if (!HasFailure()) {
        std::error_code error;
        fs::remove_all(parent, error);
        fs::remove_all(program, error);
    }
}

// A second Game.exe on a game folder where the game already plays, once while the first is in
// the middle of its start ("Start=1" on disk, as it is until the start completes) and once after
// it: the second shows the one box that says the game may already be running, never the hint of
// a failed previous start, and leaves the first one's "Game.ini" as it was, byte for byte; the
// first plays on.
TEST(WindowsGameFolder, ASecondStartShowsOnlyTheAlreadyRunningBoxAndWritesNothing) {
    const fs::path folder = CopyTheDemo("velk_windouble_", 0);
    ASSERT_FALSE(folder.empty());
    const std::u16string program = Wide(folder / "Game.exe");
    std::u16string line = u"\"" + program + u"\" -f Demo";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The first one is ended however the test ends: left running, its window would refuse the
    // next start of the demo in this place.
    struct Running {
        PROCESS_INFORMATION process{};
        void End() {
            if (process.hProcess == nullptr) return;
            TerminateProcess(process.hProcess, 99);
            WaitForSingleObject(process.hProcess, INFINITE);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            process = {};
        }
        ~Running() { End(); }
    } running;
    PROCESS_INFORMATION& first = running.process;
    ASSERT_TRUE(CreateProcessW(reinterpret_cast<LPCWSTR>(program.c_str()),
                               reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr, FALSE, 0,
                               nullptr, reinterpret_cast<LPCWSTR>(Wide(folder).c_str()), &startup,
                               &first));
    // The first one's start is over once it has written "Start=0"; the bound only ends a run
    // whose first copy never gets there. The file is read sharing every access, so that the
    // game's own replacement of it is never refused for the reading.
    const auto iniNow = [&folder] {
        std::string text;
        const HANDLE file =
            CreateFileW(reinterpret_cast<LPCWSTR>(Wide(folder / "Game.ini").c_str()), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return text;
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        CloseHandle(file);
        return text;
    };
    const ULONGLONG deadline = GetTickCount64() + 240 * 1000;
    while (iniNow().find("Start=0") == std::string::npos &&
           WaitForSingleObject(first.hProcess, 50) == WAIT_TIMEOUT && GetTickCount64() < deadline) {
    }
    const std::string started = iniNow();
    const struct {
        const char* when;
        std::string ini;
    } cases[] = {
        {"in the first one's start", "SoftModeFlag=1\r\nWindowModeFlag=0\r\nStart=1\r\n"},
        {"after the first one's start", started},
    };
    ASSERT_NE(started.find("Start=0"), std::string::npos) << started;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        std::ofstream(folder / "Game.ini", std::ios::binary | std::ios::trunc) << c.ini;
        const fs::path out = folder / (c.ini == started ? "out-after" : "out-during");
        const int code = RunGame(folder, u"-f Demo",
                                 {{u"VELK_REPLAY_FILE", Wide(fs::absolute(VELK_DEMO_REPLAY))},
                                  {u"VELK_REPLAY_OUT", Wide(out)},
                                  {u"VELK_REPLAY_FRAMES", u"30"}},
                                 120);
        const std::string report = ReadText(out / "replay-run.txt");
        EXPECT_NE(code, -1) << "the second start waited for something: " << report;
        EXPECT_NE(code, 0) << report;
        // Its only box, in the game's language.
        const std::size_t box = report.find("message box: ");
        ASSERT_NE(box, std::string::npos) << report;
        EXPECT_EQ(report.find("message box: ", box + 1), std::string::npos) << report;
        EXPECT_NE(report.find("Game.exe", box), std::string::npos) << report;
        EXPECT_EQ(report.find("SoftModeFlag"), std::string::npos) << report;
        EXPECT_EQ(ReadText(folder / "Game.ini"), c.ini);
        EXPECT_EQ(WaitForSingleObject(first.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    running.End();  // before its folder goes
    KeepOrRemoveTheRun(folder, HasFailure());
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
        const bool ended = code == 0 && report.find(Played(kFrames)) != std::string::npos;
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
