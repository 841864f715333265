// velk-replay: plays a game from a recorded key-input replay, headless and on a virtual clock, so
// that a run repeats itself frame for frame and takes no real time.
//
//   velk-replay GAME_FOLDER REPLAY_FILE [--frames N] [--capture N[,N...]] [--out FOLDER]
//               [--variables ID[,ID...]] [--trace N] [-- GAME ARGUMENTS...]
//
// The replay file holds the replay part of a save (present byte 1, entry count, entries); it
// plays from the first frame, as after a load for replay. Frame n is the n-th run of the frame
// update (from 1); the frames named by --capture are written as "frame-NNNNN.png" into the output
// folder as the game drew them. The run stops after --frames frames (by default the replay's
// length: when its inputs run out the game restarts), or when the game ends. At
// the end the variables named by their script ids are printed ("variable ID = VALUE"), and the
// files of the game's "Save" folder that the run wrote (new, or changed since it started) are
// listed and copied into the output folder.
//
// --trace N prints, every N frames, the map, the player's and every map event's tile and
// direction: what one needs to write a replay that walks up to a character that wanders.
//
// Unlike a replay the game plays, the run writes the saves the game makes (and so can load them).
// Runtime reports are logged, never waited for: the runner always runs without a display.
// Exit code: the game's (0, or 1 after a failed start), 2 for a bad command line or replay file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/shell/ReplayRun.h"
#include "runtime/shell/ShutDown.h"
#include "runtime/shell/StartUp.h"
#include "tools/common/ToolUsage.h"

namespace fs = std::filesystem;

namespace {

struct RunnerOptions {
    std::string gameFolder;
    ReplayRunOptions run;
    std::vector<std::string> gameArguments;
};

constexpr const char* kUsage =
    "usage: velk-replay GAME_FOLDER REPLAY_FILE [--frames N] [--capture N,...] [--out FOLDER]\n"
    "                   [--variables ID,...] [--trace N] [-- GAME ARGUMENTS]\n"
    "       velk-replay --help\n"
    "Plays the game in GAME_FOLDER (the folder that stands for the player's own: its data folder,\n"
    "\"Game.ini\" and \"Save/\" are there) from the replay file, headless on a virtual clock.\n";

int Usage(const char* message) {
    std::fprintf(stderr, "velk-replay: %s\n", message);
    return velk::tools::PrintUsage(kUsage, false);
}

bool ParseArguments(int argc, char** argv, RunnerOptions& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--") {
            for (++i; i < argc; ++i) o.gameArguments.emplace_back(argv[i]);
        } else if (a == "--frames" || a == "--trace") {
            if (!value(v)) return false;
            char* end = nullptr;
            long long& target = a == "--frames" ? o.run.lastFrame : o.run.traceEvery;
            target = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || target < 1) return false;
        } else if (a == "--capture") {
            if (!value(v) || !ParseNumberList(v, o.run.captures)) return false;
        } else if (a == "--out") {
            if (!value(o.run.outFolder)) return false;
        } else if (a == "--variables") {
            std::vector<long long> ids;
            if (!value(v) || !ParseNumberList(v, ids)) return false;
            for (long long id : ids) o.run.variables.push_back(static_cast<std::int32_t>(id));
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return false;
    o.gameFolder = positional[0];
    o.run.replayFile = positional[1];
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    RunnerOptions options;
    if (!ParseArguments(argc, argv, options)) return Usage("bad command line");
    std::error_code error;
    if (!fs::is_directory(options.gameFolder, error)) return Usage("no such game folder");
    ReplayRunOptions& run = options.run;
    fs::create_directories(run.outFolder, error);
    if (!fs::is_directory(run.outFolder, error)) return Usage("cannot make the output folder");
    run.outFolder = fs::absolute(run.outFolder).lexically_normal().string();
    // Without a display: nothing may wait for a key or open a window.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string why;
    if (!LoadReplayRun(run, why)) {
        std::fprintf(stderr, "velk-replay: %s\n", why.c_str());
        return 2;
    }

    run.gameFolder = fs::absolute(options.gameFolder).lexically_normal().string();
    if (run.gameFolder.back() != '/') run.gameFolder += '/';
    InstallReplayRun(run, stdout, stderr, "velk-replay: ");

    // The game folder goes first on the game's command line: it then stands for the player's own
    // folder everywhere ("Game.ini", "Save/", the error log, the data folder), and the run writes
    // nothing beside this program.
    std::vector<std::string> arguments = {run.gameFolder};
    arguments.insert(arguments.end(), options.gameArguments.begin(), options.gameArguments.end());
    const int result = RunGame(arguments);
    ShutDownGame(result < 0 ? 1 : 0);
}
