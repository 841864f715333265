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
// files of the game's "Save" folder are listed and copied into the output folder.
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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsSoftImage.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/data/SaveStream.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/ShutDown.h"
#include "runtime/shell/StartUp.h"
#include "runtime/shell/VirtualFrameClock.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"
#include "tools/common/ToolUsage.h"

namespace fs = std::filesystem;

namespace {

struct RunnerOptions {
    std::string gameFolder;
    std::string replayFile;
    long long lastFrame = -1;
    std::vector<long long> captures;
    std::string outFolder = ".";
    std::vector<std::int32_t> variables;
    long long traceEvery = 0;
    std::vector<std::string> gameArguments;
};

RunnerOptions Options;
long long FramesRun = 0;
// The variables asked for, as the last frame left them: the game's end empties the store before
// the summary is printed.
std::vector<std::int32_t> LastValues;
int CaptureFailures = 0;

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

// "1,2,3" into numbers; false on anything else.
template <typename T>
bool ParseList(const std::string& text, std::vector<T>& out) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        const long long value = std::strtoll(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0') return false;
        out.push_back(static_cast<T>(value));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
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
            long long& target = a == "--frames" ? o.lastFrame : o.traceEvery;
            target = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || target < 1) return false;
        } else if (a == "--capture") {
            if (!value(v) || !ParseList(v, o.captures)) return false;
        } else if (a == "--out") {
            if (!value(o.outFolder)) return false;
        } else if (a == "--variables") {
            if (!value(v) || !ParseList(v, o.variables)) return false;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) return false;
    o.gameFolder = positional[0];
    o.replayFile = positional[1];
    return true;
}

// The replay part read as a save's part is; false (with a message) when it is not one.
bool LoadReplay(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "velk-replay: cannot open the replay file %s\n", path.c_str());
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes[0] != 1) {
        std::fprintf(stderr, "velk-replay: %s holds no replay\n", path.c_str());
        return false;
    }
    TheSaveStream.BeginRead(std::move(bytes), true, SaveStream::kCurrentFormat);
    Game_InputReplay replay{Game_InputReplay::Quiet{}};
    const bool ok = replay.Load() && TheSaveStream.Remaining() == 0;
    TheSaveStream.Release();
    if (!ok) {
        std::fprintf(stderr, "velk-replay: the replay file %s is damaged\n", path.c_str());
        return false;
    }
    // Without --frames the run ends with the replay's last input: after it the game would restart.
    if (Options.lastFrame < 0) {
        long long frames = 0;
        for (std::uint8_t count : replay.counts)
            if (count < Game_InputReplay::kSeedTag) frames += count;
        Options.lastFrame = frames > 0 ? frames : 1;
    }
    TheInputReplay = replay;
    ReplayPlaying = 1;
    // The run is a scripted game: its saves are written, so that it can load them again.
    SavesDuringReplay = 1;
    return true;
}

// The game folder, absolute and ending in "/" (the game makes it the current folder).
std::string GameFolder;

void Capture(long long frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05lld.png", frame);
    const std::string path = (fs::path(Options.outFolder) / name).string();
    const ZiDaz::MEMIMG& screen = ZiDaz::GraphicsSystemState.ScreenImage;
    const int width = screen.Width, height = screen.Height;
    if (width <= 0 || height <= 0 ||
        ZiDaz::SaveDrawTargetRectToFile(0, 0, width, height, path.c_str(), ZiDaz::DX_IMAGESAVE_PNG,
                                        0, 0, 9) != 0) {
        std::fprintf(stderr, "velk-replay: frame %lld could not be written to %s\n", frame,
                     path.c_str());
        ++CaptureFailures;
        return;
    }
    std::printf("captured frame %lld: %s\n", frame, path.c_str());
}

// One line of the trace: positions in tiles (the map keeps half tiles).
void Trace(long long frame) {
    std::printf("frame %lld map %d", frame, TheMapState.mapId);
    if (MapPlayer != nullptr)
        std::printf(" player %d,%d dir %d", MapPlayer->x / 2, MapPlayer->y / 2,
                    MapPlayer->direction);
    for (const Game_Event& event : TheMapState.events)
        std::printf(" event%d %d,%d", event.id, event.x / 2, event.y / 2);
    if (MainInterpreterRunning()) std::printf(" (an event runs)");
    std::printf("\n");
}

// Every pump of the frame loop: a frame update that ran since the last pump is counted, captured
// when asked (the back screen still holds what it drew), and the run ends after the last frame
// asked for.
int OnPump() {
    if (ActiveScene == nullptr) return 0;
    const long long updated = static_cast<long long>(ActiveScene->framesUpdated);
    if (updated != FramesRun) {
        FramesRun = updated;
        for (long long frame : Options.captures) {
            if (frame == FramesRun) Capture(frame);
        }
        if (Options.traceEvery > 0 && FramesRun % Options.traceEvery == 0) Trace(FramesRun);
        LastValues.clear();
        for (std::int32_t id : Options.variables) LastValues.push_back(TheVariables.GetValue(id));
    }
    return Options.lastFrame > 0 && FramesRun >= Options.lastFrame ? 1 : 0;
}

// At the process's end, also when the event script ends the game: the summary, the variables
// and the save files.
void Summarise() {
    std::printf("frames run: %lld\n", FramesRun);
    for (std::size_t i = 0; i < Options.variables.size(); ++i) {
        std::printf("variable %d = %d\n", Options.variables[i],
                    i < LastValues.size() ? LastValues[i] : 0);
    }
    std::error_code error;
    const fs::path saves = fs::path(GameFolder) / "Save";
    if (fs::is_directory(saves, error)) {
        for (const auto& entry : fs::directory_iterator(saves, error)) {
            if (!entry.is_regular_file(error)) continue;
            const fs::path copy = fs::path(Options.outFolder) / entry.path().filename();
            fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing, error);
            std::printf("save %s: %llu bytes%s\n", entry.path().filename().string().c_str(),
                        static_cast<unsigned long long>(entry.file_size(error)),
                        error ? " (not copied)" : "");
        }
    }
    if (CaptureFailures != 0) std::printf("frames not captured: %d\n", CaptureFailures);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    if (!ParseArguments(argc, argv, Options)) return Usage("bad command line");
    std::error_code error;
    if (!fs::is_directory(Options.gameFolder, error)) return Usage("no such game folder");
    fs::create_directories(Options.outFolder, error);
    if (!fs::is_directory(Options.outFolder, error)) return Usage("cannot make the output folder");
    Options.outFolder = fs::absolute(Options.outFolder).lexically_normal().string();
    // Without a display: nothing may wait for a key or open a window.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!LoadReplay(Options.replayFile)) return 2;

    GameFolder = fs::absolute(Options.gameFolder).lexically_normal().string();
    if (GameFolder.back() != '/') GameFolder += '/';
    InstallVirtualFrameClock();
    TheVirtualFrameClock().onPump = OnPump;
    std::atexit(Summarise);

    // The game folder goes first on the game's command line: it then stands for the player's own
    // folder everywhere ("Game.ini", "Save/", the error log, the data folder), and the run writes
    // nothing beside this program.
    std::vector<std::string> arguments = {GameFolder};
    arguments.insert(arguments.end(), Options.gameArguments.begin(), Options.gameArguments.end());
    const int result = RunGame(arguments);
    ShutDownGame(result < 0 ? 1 : 0);
}
