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
// these may replace the player's own. The game folder itself is never written, and an output
// folder that is the game folder or lies inside it is refused. The copy leaves out what the
// player reads no file through: symbolic links and hard links (a game unpacked from an archive
// may hold a second name of any file of the user's). What the run wrote besides the saves and
// "Game.ini" (the error log, files its scripts wrote, under the names the game gave them) is
// copied into the output folder too.
//
// Everything goes into the output folder under a name that was free there: nothing in it is
// replaced, nothing is written through a link, and nothing lands outside it. A file whose name is
// taken is not written, and said.
//
// --trace N prints, every N frames, the map, the player's and every map event's tile and
// direction: what one needs to write a replay that walks up to a character that wanders.
//
// Runtime reports are logged, never waited for: the runner always runs without a display.
// Exit code: the game's (0, or 1 after a failed start), 2 for a bad command line or replay file,
// an output folder inside the game folder or a game folder that cannot be copied, and 3 when a
// picture, save or other file of the run could not be put into the output folder.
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
#include "tools/common/ToolFiles.h"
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
    "folder, which must lie outside the game folder, under names that are free there: nothing\n"
    "is replaced or written through a link, and a file whose name is taken is left out, said,\n"
    "and makes the exit code 3.\n";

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

namespace tools = velk::tools;
using tools::Folder;
using tools::FolderEntry;

// The game folder, the output folder and the game's copy inside it, each opened once.
Folder Game(-1, ""), Out(-1, ""), Copy(-1, "");
std::string CopyName;
// Files the run could not write into the output folder (each said where it happened).
int OutputFailures = 0;

// A fresh folder of our own inside the output folder for the game's copy.
bool MakeCopyFolder() {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && Copy.fd() < 0; ++attempt) {
        CopyName = kCopyPrefix + std::to_string(entropy() % 100000000);
        Copy = Out.NewSubfolder(CopyName, nullptr);
    }
    return Copy.fd() >= 0;
}

// Copies the folder `from` of the game into `to`: its folders and plain files. What the player
// reads no file through (a symbolic link, a hard link, which may be a second name of any file on
// the disk, anything but a file or a folder) is left out and said; so are copies of earlier runs
// and the error log the player would delete at its start anyway.
bool CopyGameFolder(const Folder& from, const Folder& to, const std::string& relative,
                    std::string& why) {
    std::vector<FolderEntry> entries;
    if (!tools::ListFolder(from, entries, &why)) return false;
    for (const FolderEntry& entry : entries) {
        const std::string shown = relative + entry.name;
        if (entry.kind == FolderEntry::Kind::Folder) {
            if (entry.name.rfind(kCopyPrefix, 0) == 0) continue;
            const Folder inner = from.Subfolder(entry.name, false, &why);
            const Folder copy = to.Subfolder(entry.name, true, &why);
            if (inner.fd() < 0 || copy.fd() < 0 || !CopyGameFolder(inner, copy, shown + "/", why))
                return false;
            continue;
        }
        if (shown == "Game_ErrorLog.txt") continue;
        std::vector<std::uint8_t> bytes;
        std::string refused;
        if (entry.kind != FolderEntry::Kind::File) {
            refused = entry.kind == FolderEntry::Kind::Link ? "a symbolic link" : "no regular file";
        } else if (entry.links > 1) {
            refused = "a hard link (a second name of a file that may lie anywhere)";
        } else if (!tools::ReadFileInFolder(from, entry.name, bytes, &why)) {
            return false;
        }
        if (!refused.empty()) {
            std::fprintf(stderr,
                         "velk-replay: left out of the game's copy, as the player reads no file "
                         "through a link: %s is %s\n",
                         shown.c_str(), refused.c_str());
            continue;
        }
        if (!tools::WriteFileInFolder(to, entry.name, bytes, tools::OnClash::Refuse, &why))
            return false;
    }
    return true;
}

// The copy's files by path below it, with their size and time of the last write.
using FileStamps = std::map<std::string, std::pair<std::uint64_t, std::int64_t>>;
void StampFiles(const Folder& folder, const std::string& relative, FileStamps& stamps) {
    std::vector<FolderEntry> entries;
    if (!tools::ListFolder(folder, entries, nullptr)) return;
    for (const FolderEntry& entry : entries) {
        if (entry.kind == FolderEntry::Kind::File) {
            stamps[relative + entry.name] = {entry.size, entry.modified};
        } else if (entry.kind == FolderEntry::Kind::Folder) {
            StampFiles(folder.Subfolder(entry.name, false, nullptr), relative + entry.name + "/",
                       stamps);
        }
    }
}

FileStamps CopyStampsBefore;

// Copies the file `relative` ("/"-separated) of the game's copy into the output folder under the
// same path: its folders made there when missing (never through a link, and never the game
// folder or the copy itself, should the game have named them), the file itself only under a
// free name. True, or false with `why` set.
bool CopyOut(const std::string& relative, std::string& why) {
    const Folder* from = &Copy;
    const Folder* to = &Out;
    Folder fromInner(-1, ""), toInner(-1, "");
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', start)) {
        const std::string name = relative.substr(start, slash - start);
        fromInner = from->Subfolder(name, false, &why);
        toInner = to->Subfolder(name, true, &why);
        from = &fromInner;
        to = &toInner;
        if (from->fd() < 0 || to->fd() < 0) return false;
        if (tools::IsSameFolder(*to, Game) || tools::IsSameFolder(*to, Copy)) {
            why = to->path() + " is the game folder or its copy, which the run writes nothing into";
            return false;
        }
        start = slash + 1;
    }
    const std::string name = relative.substr(start);
    std::vector<std::uint8_t> bytes;
    return tools::ReadFileInFolder(*from, name, bytes, &why) &&
           tools::WriteFileInFolder(*to, name, bytes, tools::OnClash::Refuse, &why);
}

// After the summary: what else the run wrote (the error log, files its scripts wrote; the saves
// are listed and copied by the summary, "Game.ini" is only the player's settings) is copied into
// the output folder, and the copy of the game is removed. A file that could not be written
// there (a name already taken) makes the exit code 3.
void FinishCopy() {
    if (Copy.fd() < 0) return;
    FileStamps after;
    StampFiles(Copy, "", after);
    int others = 0;
    for (const auto& [relative, stamp] : after) {
        const auto before = CopyStampsBefore.find(relative);
        if (before != CopyStampsBefore.end() && before->second == stamp) continue;
        if (relative == "Game.ini" || relative.rfind("Save/", 0) == 0) continue;
        if (others++ == 0)
            std::printf("other files the game wrote, copied into %s:\n", Out.path().c_str());
        std::string why;
        const bool copied = CopyOut(relative, why);
        if (!copied) ++OutputFailures;
        std::printf("  %s%s%s%s%s\n", relative.c_str(),
                    relative == "Game_ErrorLog.txt" ? " (the game reported errors)" : "",
                    copied ? "" : " (not copied: ", copied ? "" : why.c_str(), copied ? "" : ")");
    }
    Copy = Folder(-1, "");
    tools::RemoveFolderTree(Out, CopyName);
    const int failures = OutputFailures + ReplayRunWriteFailures();
    if (failures > 0) {
        std::fprintf(stderr,
                     "velk-replay: %d of the files the run wrote could not be put into the "
                     "output folder %s (said above): it replaces nothing there\n",
                     failures, Out.path().c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // The game's own exit code is already on its way; a file missing from the output folder
    // must not read as success all the same.
    if (failures > 0) std::_Exit(3);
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
    // The folders as the user names them (a link on the way is the user's choice), each opened
    // once: the run reads the game and writes its files through these. The output folder is
    // looked at before it is made: nothing is made inside the game folder.
    std::string why;
    Game = Folder::Open(options.gameFolder, false, &why);
    if (Game.fd() < 0) return Usage(("no such game folder: " + options.gameFolder).c_str());
    const auto refuseInsideTheGame = [&] {
        std::fprintf(stderr,
                     "velk-replay: the output folder %s is the game folder or a folder inside it, "
                     "and the run writes nothing into the game folder: name an output folder "
                     "outside it with --out\n",
                     run.outFolder.c_str());
        return 2;
    };
    if (tools::PlaceIsSameOrInside(run.outFolder, Game)) return refuseInsideTheGame();
    fs::create_directories(run.outFolder, error);
    const fs::path game = fs::canonical(options.gameFolder, error);
    const fs::path out = fs::canonical(run.outFolder, error);
    if (error || !fs::is_directory(out, error))
        return Usage(("cannot make the output folder " + run.outFolder).c_str());
    run.outFolder = out.string();
    Out = Folder::Open(run.outFolder, false, &why);
    if (Out.fd() < 0) return Usage(("cannot make the output folder " + run.outFolder).c_str());
    if (tools::IsSameOrInside(Out, Game)) return refuseInsideTheGame();
    // Without a display: nothing may wait for a key or open a window.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!LoadReplayRun(run, why)) {
        std::fprintf(stderr, "velk-replay: %s\n", why.c_str());
        return 2;
    }

    // The game plays on a copy of its folder: its saves, "Game.ini" and error log are the
    // player's, and a run must replace none of them.
    if (!MakeCopyFolder()) {
        std::fprintf(stderr, "velk-replay: cannot make a folder in %s for the game's copy\n",
                     out.string().c_str());
        return 2;
    }
    if (!CopyGameFolder(Game, Copy, "", why)) {
        Copy = Folder(-1, "");
        tools::RemoveFolderTree(Out, CopyName);
        std::fprintf(stderr, "velk-replay: cannot copy the game folder: %s\n", why.c_str());
        return 2;
    }
    StampFiles(Copy, "", CopyStampsBefore);
    // Registered before the summary, so that it runs after it at the process's end.
    std::atexit(FinishCopy);
    std::printf(
        "playing the game in %s/ from the replay %s: %lld frames, without a window or "
        "sound, on a copy of the game folder (its own files and saves stay as they "
        "are)\n",
        game.string().c_str(), run.replayFile.c_str(), run.lastFrame);
    std::fflush(stdout);

    run.gameFolder = Copy.path() + "/";
    run.outFolderDescriptor = Out.fd();
    InstallReplayRun(run, stdout, stderr, "velk-replay: ");

    // The game folder goes first on the game's command line: it then stands for the player's own
    // folder everywhere ("Game.ini", "Save/", the error log, the data folder), and the run writes
    // nothing beside this program.
    std::vector<std::string> arguments = {run.gameFolder};
    arguments.insert(arguments.end(), options.gameArguments.begin(), options.gameArguments.end());
    const int result = RunGame(arguments);
    ShutDownGame(result < 0 ? 1 : 0);
}
