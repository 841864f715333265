// Game.exe shows a movie that only DirectShow plays under Wine (Motion JPEG in AVI with a PCM
// sound track, and H.264 in MP4 with AAC; Wine's Media Foundation decodes no video) through the
// picture command, in software and on the device, as the Linux player shows the Theora twin of
// the same movie. The game is the demo with its title event made to
// show the movie as picture 1 and wait: made at test time by the Linux build's game-data and asset
// tools, played by the demo's replay on the virtual clock, the Linux side by the replay tool.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Source/Library/Main/HostPrograms.h"
#include "TempFolder.h"
#include "tools/FrameCompare.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Quoted(const fs::path& path) {
    return "'" + velk_test::HostPath(path) + "'";
}

// Runs a host command line; true when it succeeded.
bool Host(const std::string& command) {
    return velk_test::HostSystem(command + " >/dev/null 2>&1") == 0;
}

std::string HostTool(const char* relative) {
    return Quoted(fs::absolute(fs::path(VELK_HOST_BUILD_DIR) / relative));
}

// The movie: a still picture (colour bars) for 30 seconds, so that whichever of its frames the
// two players show at the captured frame (DirectShow runs on the graph's own clock, not on the
// replay's) is the same picture; 320 x 240 in the middle of the 640 x 480 screen.
constexpr int kMovieX = 160, kMovieY = 120, kMovieWidth = 320, kMovieHeight = 240;
constexpr char kStill[] = "-f lavfi -i smptebars=size=320x240:rate=10:duration=30";

// The demo's data folder with the title showing `movie` as picture 1, made into `data`.
bool MakeGame(const fs::path& folder, const fs::path& data, const std::string& movie) {
    const fs::path document = folder / (data.parent_path().filename().string() + ".json");
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "p=d['maps']['MapData/Title.mps']['events'][0]['pages'][0]\n"
        "p['commands']=[{'do':'picture','id':1,'file':sys.argv[3],'x':" +
        std::to_string(kMovieX) + ",'y':" + std::to_string(kMovieY) +
        "},{'do':'wait','frames':100000}]\n"
        "json.dump(d,open(sys.argv[2],'w'))\n";
    // Made before their names go to the host: Wine names only files whose folder exists.
    std::error_code made;
    fs::create_directories(data, made);
    const fs::path scriptPath = folder / "title.py";
    std::ofstream(scriptPath, std::ios::binary) << script;
    return Host("python3 " + Quoted(scriptPath) + " " +
                Quoted(fs::absolute(fs::path(VELK_SOURCE_DIR) / "demo/Demo.json")) + " " +
                Quoted(document) + " " + movie) &&
           Host(HostTool("tools/gamedata/velk-gamedata") + " build " + Quoted(document) + " " +
                Quoted(data)) &&
           Host(HostTool("tools/demoassets/velk-demoassets") + " " + Quoted(data));
}

// Runs Game.exe in `folder` with the replay environment; its exit code, -1 when it had to be
// stopped.
int RunGame(const fs::path& folder, const fs::path& out, int frames) {
    const std::vector<std::pair<std::u16string, std::u16string>> environment = {
        {u"VELK_REPLAY_FILE", fs::absolute(VELK_DEMO_REPLAY).u16string()},
        {u"VELK_REPLAY_OUT", out.u16string()},
        {u"VELK_REPLAY_FRAMES", fs::path(std::to_string(frames)).u16string()},
        {u"VELK_REPLAY_CAPTURE", fs::path(std::to_string(frames)).u16string()}};
    for (const auto& [name, value] : environment)
        SetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(name.c_str()),
                                reinterpret_cast<LPCWSTR>(value.c_str()));
    const std::u16string program = (folder / "Game.exe").u16string();
    std::u16string line = u"\"" + program + u"\" -f Demo";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started =
        CreateProcessW(reinterpret_cast<LPCWSTR>(program.c_str()),
                       reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr, FALSE, 0, nullptr,
                       reinterpret_cast<LPCWSTR>(folder.u16string().c_str()), &startup, &process);
    for (const auto& entry : environment)
        SetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(entry.first.c_str()), nullptr);
    if (!started) return -2;
    int code = -1;
    if (WaitForSingleObject(process.hProcess, 300000) == WAIT_OBJECT_0) {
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

// The captured frame: outside the movie every pixel as on Linux; inside, the mean difference per
// channel from the Linux frame and the count of pixels off by more than 48 in a channel (the two
// players' decoders: Motion JPEG through Wine's decoder against Theora through the library's, both
// of the same still). Measured under Wine 8: a mean difference of 0.94, no pixel off by more than
// 48; allowed: 4, and 1 % of the movie's pixels. The frame is the 600th, 10 s on the replay's
// clock, which Game.exe under Wine takes some seconds of real time to reach, while DirectShow
// shows the first picture within a fraction of a second of the open.
TEST(WindowsMovieScene, GameExeShowsADirectShowMovieAsTheLinuxPlayerShowsItsTheoraTwin) {
    if (velk_test::HostSystem("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    velk::test::TempFolder temp("velk_winmovie");
    const fs::path folder = temp.path();
    constexpr int kFrame = 600;

    // Linux: the Theora twin, played by the replay tool.
    const fs::path linux = folder / "linux";
    ASSERT_TRUE(MakeGame(folder, linux / "Data", "Movie/Clip.ogv"));
    fs::create_directories(linux / "Data/Movie");
    ASSERT_TRUE(Host("ffmpeg -nostdin -v error " + std::string(kStill) +
                     " -c:v libtheora -q:v 10 " + Quoted(linux / "Data/Movie/Clip.ogv")));
    ASSERT_TRUE(Host("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                     HostTool("tools/replay/velk-replay") + " " + Quoted(linux) + " " +
                     Quoted(fs::absolute(VELK_DEMO_REPLAY)) + " --frames " +
                     std::to_string(kFrame) + " --capture " + std::to_string(kFrame) + " --out " +
                     Quoted(folder / "linux-out")));

    frame_compare::Frame want;
    std::string error;
    const std::string name = "frame-00" + std::to_string(kFrame) + ".png";
    ASSERT_TRUE(frame_compare::ReadFrame(folder / "linux-out" / name, want, error)) << error;

    // Windows, in software mode: Motion JPEG, whose pictures fill the byte, and H.264, whose
    // pictures are studio range (luma 16 black, 235 white); each shows the Linux colours.
    // On the device the same two, whose planes the device converts: the same colours.
    const struct {
        const char* file;
        const char* video;
        bool software;
    } movies[] = {
        {"Clip.avi", "-c:v mjpeg -q:v 2 -c:a pcm_s16le", true},
        {"Clip.mp4", "-c:v libx264 -pix_fmt yuv420p -crf 12 -c:a aac", true},
        {"Clip.avi", "-c:v mjpeg -q:v 2 -c:a pcm_s16le", false},
        {"Clip.mp4", "-c:v libx264 -pix_fmt yuv420p -crf 12 -c:a aac", false},
    };
    for (const auto& movie : movies) {
        SCOPED_TRACE(std::string(movie.file) +
                     (movie.software ? " in software" : " on the device"));
        const fs::path windows =
            folder / (std::string(movie.software ? "soft-" : "device-") + movie.file);
        ASSERT_TRUE(MakeGame(folder, windows / "Demo", std::string("Movie/") + movie.file));
        fs::create_directories(windows / "Demo/Movie");
        ASSERT_TRUE(Host("ffmpeg -nostdin -v error " + std::string(kStill) +
                         " -f lavfi -i sine=frequency=440:duration=30 " + movie.video + " " +
                         Quoted(windows / "Demo/Movie" / movie.file)));
        fs::copy_file(fs::absolute(VELK_GAME_EXE), windows / "Game.exe");
        std::ofstream(windows / "Game.ini", std::ios::binary)
            << "SoftModeFlag=" << (movie.software ? 1 : 0) << "\r\nWindowModeFlag=1\r\n";
        const int code = RunGame(windows, windows / "out", kFrame);
        const std::string report = ReadText(windows / "out" / "replay-run.txt");
        ASSERT_EQ(code, 0) << report << ReadText(windows / "Game_ErrorLog.txt");
        const std::string drawn = "picture of frame " + std::to_string(kFrame) + ", drawn " +
                                  (movie.software ? "in software: " : "with Direct3D");
        ASSERT_NE(report.find(drawn), std::string::npos) << report;

        frame_compare::Frame got;
        ASSERT_TRUE(frame_compare::ReadFrame(windows / "out" / name, got, error)) << error;
        ASSERT_EQ(want.width, got.width);
        ASSERT_EQ(want.height, got.height);
        std::size_t outsideDiffering = 0, insideFar = 0;
        long long insideTotal = 0;
        for (int y = 0; y < want.height; ++y) {
            for (int x = 0; x < want.width; ++x) {
                const std::uint32_t a = want.At(x, y), b = got.At(x, y);
                const bool inside = x >= kMovieX && x < kMovieX + kMovieWidth && y >= kMovieY &&
                                    y < kMovieY + kMovieHeight;
                if (!inside) {
                    if (a != b) ++outsideDiffering;
                    continue;
                }
                int worst = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const int d = std::abs(static_cast<int>(a >> shift & 0xFF) -
                                           static_cast<int>(b >> shift & 0xFF));
                    insideTotal += d;
                    worst = std::max(worst, d);
                }
                if (worst > 48) ++insideFar;
            }
        }
        const double mean = static_cast<double>(insideTotal) / (kMovieWidth * kMovieHeight * 3);
        std::printf(
            "%s: movie area mean difference %.2f per channel, %zu pixels off by more than 48\n",
            movie.file, mean, insideFar);
        // Outside the movie the device's own drawing of the demo's title is not compared here.
        if (movie.software) EXPECT_EQ(outsideDiffering, 0u);
        // The device converts the planes with its own filtering: measured 4.4 for either movie
        // (a full-range movie widened as studio range is 9.2, a studio one read as full 13.1).
        EXPECT_LE(mean, movie.software ? 4.0 : 6.0);
        EXPECT_LE(insideFar, static_cast<std::size_t>(kMovieWidth * kMovieHeight / 100));
    }
}

}  // namespace
