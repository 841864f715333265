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
// saves the run wrote are listed and copied into the output folder.
//
// The game plays on a copy of its folder made inside the output folder and removed at the end:
// the run writes saves (so that it can load them again), "Game.ini" and its error log, and none of
// these may replace the player's own. The game folder itself is never written. What the run wrote
// besides the saves and "Game.ini" (the error log, files its scripts wrote) is copied into the
// output folder too.
//
// --trace N prints, every N frames, the map, the player's and every map event's tile and
// direction: what one needs to write a replay that walks up to a character that wanders.
//
// Runtime reports are logged, never waited for: the runner always runs without a display.
// Exit code: the game's (0, or 1 after a failed start), 2 for a bad command line or replay file,
// or a game folder that cannot be copied.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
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
    "Plays the game in GAME_FOLDER (the player's folder: its data folder, \"Game.ini\" and\n"
    "\"Save/\" are there) from the replay file, headless on a virtual clock. The game plays on a\n"
    "copy of that folder made in the output folder (the current folder by default) and removed at\n"
    "the end, so that the player's own saves and settings stay as they are. The pictures of the\n"
    "frames asked for, the saves the run wrote and its error log are written into the output\n"
    "folder.\n";

int Usage(const char* message) {
    std::fprintf(stderr, "velk-replay: %s\n", message);
    return velk::tools::PrintUsage(kUsage, false);
}

// Reads the command line into `o`; on a fault `why` names the argument it cannot use.
bool ParseArguments(int argc, char** argv, RunnerOptions& o, std::string& why) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The value after an option; false (and `why` says so) when the line ends before it.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                why = a + " needs a value after it";
                return false;
            }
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
            if (v.empty() || *end != '\0' || target < 1) {
                why = a + " takes a number of frames from 1 up, not \"" + v + "\"";
                return false;
            }
        } else if (a == "--capture" || a == "--variables") {
            if (!value(v)) return false;
            std::vector<long long> numbers;
            if (!ParseNumberList(v, numbers)) {
                why = a + " takes numbers parted by commas (such as 100,380), not \"" + v + "\"";
                return false;
            }
            if (a == "--capture") {
                o.run.captures = numbers;
            } else {
                for (long long id : numbers)
                    o.run.variables.push_back(static_cast<std::int32_t>(id));
            }
        } else if (a == "--out") {
            if (!value(o.run.outFolder)) return false;
        } else if (!a.empty() && a[0] == '-') {
            why = "unknown option \"" + a + "\"";
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 2) {
        why = positional.empty()
                  ? "the game folder and the replay file are missing"
                  : "the replay file is missing (after the game folder " + positional[0] + ")";
        return false;
    }
    if (positional.size() > 2) {
        why = "one argument too many: \"" + positional[2] +
              "\" (after the game folder and the "
              "replay file)";
        return false;
    }
    o.gameFolder = positional[0];
    o.run.replayFile = positional[1];
    return true;
}

constexpr char kCopyPrefix[] = ".velk-replay-game-";

// A fresh folder of our own inside `out` for the game's copy.
bool MakeCopyFolder(const fs::path& out, fs::path& copy) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        copy = out / (kCopyPrefix + std::to_string(entropy() % 100000000));
        std::error_code error;
        if (fs::create_directory(copy, error)) return true;
        if (error) return false;
    }
    return false;
}

// Copies the game folder into `copy`: its folders and plain files, leaving out symbolic links
// (the player never reads through one), the output folder when it lies inside the game folder,
// copies of earlier runs, and the error log the player would delete at its start anyway.
bool CopyGameFolder(const fs::path& game, const fs::path& copy, const fs::path& out,
                    std::string& why) {
    std::error_code error;
    fs::recursive_directory_iterator it(game, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const fs::path relative = entry.path().lexically_relative(game);
        const std::string name = entry.path().filename().string();
        std::error_code kind;
        if (entry.is_symlink(kind)) continue;
        if (entry.is_directory(kind)) {
            if (name.rfind(kCopyPrefix, 0) == 0 ||
                (out != game && fs::equivalent(entry.path(), out, kind))) {
                it.disable_recursion_pending();
                continue;
            }
            fs::create_directory(copy / relative, error);
        } else if (entry.is_regular_file(kind)) {
            if (relative == "Game_ErrorLog.txt") continue;
            fs::copy_file(entry.path(), copy / relative, error);
        }
        if (error) {
            why = "cannot copy " + entry.path().string() + ": " + error.message();
            return false;
        }
    }
    if (error) why = "cannot read the game folder " + game.string() + ": " + error.message();
    return !error;
}

// The copy's files by path below it, with their size and time of the last write.
using FileStamps = std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>>;
FileStamps StampFiles(const fs::path& folder) {
    FileStamps stamps;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind;
        if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
        stamps[it->path().lexically_relative(folder)] = {it->file_size(kind),
                                                         it->last_write_time(kind)};
    }
    return stamps;
}

fs::path GameCopy, OutFolder;
FileStamps CopyStampsBefore;

// After the summary: what else the run wrote (the error log, files its scripts wrote; the saves
// are listed and copied by the summary, "Game.ini" is only the player's settings) is copied into
// the output folder, and the copy of the game is removed.
void FinishCopy() {
    if (GameCopy.empty()) return;
    int others = 0;
    for (const auto& [relative, stamp] : StampFiles(GameCopy)) {
        const auto before = CopyStampsBefore.find(relative);
        if (before != CopyStampsBefore.end() && before->second == stamp) continue;
        if (relative == "Game.ini" || *relative.begin() == "Save") continue;
        if (others++ == 0)
            std::printf("other files the game wrote, copied into %s:\n",
                        OutFolder.string().c_str());
        std::error_code error;
        fs::create_directories((OutFolder / relative).parent_path(), error);
        fs::copy_file(GameCopy / relative, OutFolder / relative,
                      fs::copy_options::overwrite_existing, error);
        std::printf("  %s%s\n", relative.string().c_str(),
                    relative == "Game_ErrorLog.txt" ? " (the game reported errors)" : "");
    }
    std::fflush(stdout);
    std::error_code error;
    fs::remove_all(GameCopy, error);
}

}  // namespace

int main(int argc, char** argv) {
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    RunnerOptions options;
    std::string bad;
    if (!ParseArguments(argc, argv, options, bad)) return Usage(bad.c_str());
    std::error_code error;
    if (!fs::is_directory(options.gameFolder, error)) {
        return Usage(("no such game folder: " + options.gameFolder).c_str());
    }
    ReplayRunOptions& run = options.run;
    fs::create_directories(run.outFolder, error);
    if (!fs::is_directory(run.outFolder, error)) {
        return Usage(("cannot make the output folder " + run.outFolder).c_str());
    }
    run.outFolder = fs::absolute(run.outFolder).lexically_normal().string();
    // Without a display: nothing may wait for a key or open a window.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string why;
    if (!LoadReplayRun(run, why)) {
        std::fprintf(stderr, "velk-replay: %s\n", why.c_str());
        return 2;
    }

    // The game plays on a copy of its folder: its saves, "Game.ini" and error log are the
    // player's, and a run must replace none of them.
    const fs::path game = fs::canonical(options.gameFolder, error);
    OutFolder = fs::canonical(run.outFolder, error);
    if (!MakeCopyFolder(OutFolder, GameCopy)) {
        std::fprintf(stderr, "velk-replay: cannot make a folder in %s for the game's copy\n",
                     OutFolder.string().c_str());
        return 2;
    }
    if (!CopyGameFolder(game, GameCopy, OutFolder, why)) {
        fs::remove_all(GameCopy, error);
        std::fprintf(stderr, "velk-replay: %s\n", why.c_str());
        return 2;
    }
    CopyStampsBefore = StampFiles(GameCopy);
    // Registered before the summary, so that it runs after it at the process's end.
    std::atexit(FinishCopy);
    std::printf(
        "playing the game in %s/ from the replay %s: %lld frames, without a window or "
        "sound, on a copy of the game folder (its own files and saves stay as they "
        "are)\n",
        game.string().c_str(), run.replayFile.c_str(), run.lastFrame);
    std::fflush(stdout);

    run.gameFolder = GameCopy.string() + "/";
    InstallReplayRun(run, stdout, stderr, "velk-replay: ");

    // The game folder goes first on the game's command line: it then stands for the player's own
    // folder everywhere ("Game.ini", "Save/", the error log, the data folder), and the run writes
    // nothing beside this program.
    std::vector<std::string> arguments = {run.gameFolder};
    arguments.insert(arguments.end(), options.gameArguments.begin(), options.gameArguments.end());
    const int result = RunGame(arguments);
    ShutDownGame(result < 0 ? 1 : 0);
}
