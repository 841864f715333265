#include "runtime/shell/ReplayRun.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsSoftImage.h"
#include "runtime/base/HostSystem.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/base/ShellMessages.h"
#include "runtime/base/TextConversion.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/data/SaveStream.h"
#include "runtime/input/Game_Input.h"
#include "runtime/input/Game_InputReplay.h"
#include "runtime/save/Game_SaveManager.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/shell/SystemKeys.h"
#include "runtime/shell/VirtualFrameClock.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

namespace fs = std::filesystem;

namespace {

ReplayRunOptions RunOptions;
std::FILE* Report = stdout;
std::FILE* Errors = stderr;
std::string ErrorPrefix;
long long FramesRun = 0;
// The variables asked for, as the last frame left them: the game's end empties the store before
// the summary is written.
std::vector<std::int32_t> LastValues;
int CaptureFailures = 0;
int SaveCopyFailures = 0;
// The output folder, opened once: every file of the run is made in it by name, fresh.
int OutFolder = -1;

// The save folder's files as the run found them (size and time of the last write), so that the
// summary names only the saves the run itself wrote.
using SaveFileStamps = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;
SaveFileStamps SavesBefore;
bool Installed = false;

SaveFileStamps StampSaveFolder() {
    SaveFileStamps stamps;
    std::error_code error;
    const fs::path saves = host::PathOf(RunOptions.gameFolder) / "Save";
    if (!fs::is_directory(saves, error)) return stamps;
    for (const auto& entry : fs::directory_iterator(saves, error)) {
        // A link is none of the run's saves: a save the player writes is a file of its own.
        if (entry.is_symlink(error) || !entry.is_regular_file(error)) continue;
        stamps[host::Utf8Of(entry.path().filename())] = {entry.file_size(error),
                                                         entry.last_write_time(error)};
    }
    return stamps;
}

const char* DrawnWith(int backendKind) {
    switch (backendKind) {
        case ZiDaz::DX_GRAPHICS_BACKEND_D3D9:
            return "with Direct3D 9";
        case ZiDaz::DX_GRAPHICS_BACKEND_D3D11:
            return "with Direct3D 11";
        default:
            return "in software";
    }
}

// Makes the file `name` in the output folder, only when the name is free (nothing there is
// replaced, and a link there is never followed): its descriptor, or -1 with `why` set.
int MakeFreshOutputFile(const std::string& name, std::string& why) {
    host::at::Opened how = host::at::Opened::Failed;
    const int fd = OutFolder < 0
                       ? -1
                       : host::at::OpenFile(OutFolder, name, host::at::FileMode::CreateNew, how);
    if (fd < 0) {
        why = how == host::at::Opened::Exists || how == host::at::Opened::Link
                  ? "a file or link named " + name + " is already in " + RunOptions.outFolder +
                        " (not replaced)"
                  : "it cannot be made in " + RunOptions.outFolder;
    }
    return fd;
}

void Capture(long long frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05lld.png", frame);
    const std::string path = host::Utf8Of(host::PathOf(RunOptions.outFolder) / name);
    // The picture's name is made fresh first, so that the library's write by path goes into a
    // file of our own.
    std::string why;
    const int fd = MakeFreshOutputFile(name, why);
    if (fd < 0) {
        std::fprintf(Errors, "%sframe %lld not written: %s\n", ErrorPrefix.c_str(), frame,
                     why.c_str());
        ++CaptureFailures;
        return;
    }
    host::at::Close(fd);
    // The screen's size, not the software screen image's: a device back end has no such image.
    int width = 0, height = 0;
    ZiDaz::GetScreenSize(&width, &height);
    if (width <= 0 || height <= 0 ||
        ZiDaz::SaveDrawTargetRectToFile(0, 0, width, height, path.c_str(), ZiDaz::DX_IMAGESAVE_PNG,
                                        0, 0, 9) != 0) {
        host::at::RemoveAt(OutFolder, name, false);
        std::fprintf(Errors, "%sframe %lld could not be written to %s\n", ErrorPrefix.c_str(),
                     frame, path.c_str());
        ++CaptureFailures;
        return;
    }
    // Which renderer drew it: the device's frames are compared otherwise than the software's.
    std::fprintf(Report, "picture of frame %lld, drawn %s: %s\n", frame,
                 DrawnWith(ZiDaz::GraphicsBackendKind), path.c_str());
}

// One line of the trace: positions in tiles (the map keeps half tiles).
void Trace(long long frame) {
    std::fprintf(Report, "frame %lld map %d", frame, TheMapState.mapId);
    if (MapPlayer != nullptr)
        std::fprintf(Report, " player %d,%d dir %d", MapPlayer->x / 2, MapPlayer->y / 2,
                     MapPlayer->direction);
    for (const Game_Event& event : TheMapState.events)
        std::fprintf(Report, " event%d %d,%d", event.id, event.x / 2, event.y / 2);
    if (MainInterpreterRunning()) std::fprintf(Report, " (an event runs)");
    std::fprintf(Report, "\n");
}

// The library's key read, and the keys of the run added on the frame they are held in: the frame
// being updated is the one after the last counted.
int (*LibraryKeyStates)(std::uint8_t* keys) = nullptr;

int KeyStatesWithHeldKeys(std::uint8_t* keys) {
    const int result = LibraryKeyStates != nullptr ? LibraryKeyStates(keys) : 0;
    for (const ReplayRunOptions::HeldKey& key : RunOptions.keys) {
        if (key.frame == FramesRun + 1) keys[key.code] = 1;
    }
    return result;
}

// Print Screen as the system key reads it: a game replay being played reads no keyboard keys
// into the game's input (only the system's own Print Screen state takes a screenshot then), so
// a held Print Screen of the run is that state too.
bool (*LibraryPrintScreenDown)() = nullptr;

bool PrintScreenDownWithHeldKeys() {
    for (const ReplayRunOptions::HeldKey& key : RunOptions.keys) {
        if (key.code == dik::PrintScreen && key.frame == FramesRun + 1) return true;
    }
    return LibraryPrintScreenDown != nullptr && LibraryPrintScreenDown();
}

// Every pump of the frame loop: a frame update that ran since the last pump is counted, captured
// when asked (the back screen still holds what it drew), and the run ends after the last frame
// asked for.
int OnPump() {
    if (ActiveScene == nullptr) return 0;
    const long long updated = static_cast<long long>(ActiveScene->framesUpdated);
    if (updated != FramesRun) {
        FramesRun = updated;
        for (long long frame : RunOptions.captures) {
            if (frame == FramesRun) Capture(frame);
        }
        if (RunOptions.traceEvery > 0 && FramesRun % RunOptions.traceEvery == 0) Trace(FramesRun);
        LastValues.clear();
        for (std::int32_t id : RunOptions.variables)
            LastValues.push_back(TheVariables.GetValue(id));
    }
    return RunOptions.lastFrame > 0 && FramesRun >= RunOptions.lastFrame ? 1 : 0;
}

// Copies the save `name` of the game's "Save" folder (`saves`) into the output folder under the
// same name, which must be free: true, or false with `why` set.
bool CopySave(int saves, const std::string& name, std::string& why) {
    host::at::Opened how = host::at::Opened::Failed;
    const int from = host::at::OpenFile(saves, name, host::at::FileMode::Read, how);
    if (from < 0) {
        why = "it cannot be read";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t piece[65536];
    long got = 0;
    while ((got = host::at::Read(from, piece, sizeof piece)) > 0)
        bytes.insert(bytes.end(), piece, piece + got);
    host::at::Close(from);
    if (got < 0) {
        why = "it cannot be read";
        return false;
    }
    const int to = MakeFreshOutputFile(name, why);
    if (to < 0) return false;
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const long put = host::at::Write(to, bytes.data() + done, bytes.size() - done);
        written = put > 0;
        if (written) done += static_cast<std::size_t>(put);
    }
    if (!host::at::Close(to) || !written) {
        host::at::RemoveAt(OutFolder, name, false);
        why = "it cannot be written into " + RunOptions.outFolder;
        return false;
    }
    return true;
}

// At the process's end, also when the event script ends the game: how long the game played, the
// variables asked for and the saves it wrote, in words a game's maker reads.
void Summarise() {
    // A frame update stands for FrameMultiplier sixtieths of a second (2 in a 30-frame game).
    const double seconds = static_cast<double>(FramesRun) * FrameStep() / 60.0;
    std::fprintf(Report, "played %lld frames (%.1f seconds of play)\n", FramesRun, seconds);
    if (!RunOptions.variables.empty())
        std::fprintf(Report, "the variables asked for, as the last frame left them:\n");
    for (std::size_t i = 0; i < RunOptions.variables.size(); ++i) {
        std::fprintf(Report, "variable %d = %d\n", RunOptions.variables[i],
                     i < LastValues.size() ? LastValues[i] : 0);
    }
    const int game = host::at::OpenFolderPath(RunOptions.gameFolder, false);
    host::at::Opened how = host::at::Opened::Failed;
    const int saves = game < 0 ? -1 : host::at::OpenChildFolder(game, "Save", how);
    int written = 0;
    for (const auto& [name, stamp] : StampSaveFolder()) {
        const auto before = SavesBefore.find(name);
        if (before != SavesBefore.end() && before->second == stamp) continue;
        if (written++ == 0) {
            std::fprintf(Report, "saves the game wrote, copied into %s:\n",
                         RunOptions.outFolder.c_str());
        }
        std::string why;
        const bool copied = CopySave(saves, name, why);
        if (!copied) ++SaveCopyFailures;
        std::fprintf(Report, "  %s, %llu bytes%s%s%s\n", name.c_str(),
                     static_cast<unsigned long long>(stamp.first),
                     copied ? "" : " (not copied: ", copied ? "" : why.c_str(), copied ? "" : ")");
    }
    if (saves >= 0) host::at::Close(saves);
    if (game >= 0) host::at::Close(game);
    if (written == 0) std::fprintf(Report, "the game wrote no save\n");
    if (CaptureFailures != 0) {
        std::fprintf(Report, "pictures that could not be written: %d (said above)\n",
                     CaptureFailures);
    }
    std::fflush(Report);
    std::fflush(Errors);
}

// Nobody answers a message box in an unattended run: its text goes to the report.
void ReportMessageBox(const std::u16string& text, const std::u16string& caption) {
    const std::string line = ConvertWideToUtf8(caption.c_str());
    std::fprintf(Report, "message box: %s: %s\n", line.c_str(), ConvertWideToUtf8(text.c_str()));
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool ParseNumberList(const std::string& text, std::vector<long long>& out) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        const long long value = std::strtoll(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0') return false;
        out.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool ParseHeldKeyList(const std::string& text, std::vector<ReplayRunOptions::HeldKey>& out) {
    static const std::pair<const char*, int> kNames[] = {{"printscreen", dik::PrintScreen},
                                                         {"escape", dik::Escape},
                                                         {"enter", dik::Enter},
                                                         {"f2", dik::F2},
                                                         {"f3", dik::F2 + 1},
                                                         {"f4", dik::F2 + 2},
                                                         {"f5", dik::F2 + 3},
                                                         {"f6", dik::F2 + 4},
                                                         {"f7", dik::F2 + 5},
                                                         {"f8", dik::F2 + 6},
                                                         {"f9", dik::F2 + 7},
                                                         {"f10", dik::F10},
                                                         {"f11", dik::F11},
                                                         {"f12", dik::F12}};
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t colon = item.find(':');
        if (colon == std::string::npos) return false;
        std::vector<long long> frame;
        if (!ParseNumberList(item.substr(0, colon), frame) || frame[0] < 1) return false;
        const std::string name = item.substr(colon + 1);
        int code = -1;
        for (const auto& [known, value] : kNames) {
            if (name == known) code = value;
        }
        if (code < 0) return false;
        out.push_back({frame[0], code});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool LoadReplayRun(ReplayRunOptions& options, std::string& error) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = host::OpenFile(options.replayFile, "rb")) {
        std::uint8_t piece[65536];
        for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
            bytes.insert(bytes.end(), piece, piece + got);
        std::fclose(file);
    } else {
        error = "cannot open the replay file " + options.replayFile;
        return false;
    }
    if (bytes.empty() || bytes[0] != 1) {
        error = options.replayFile + " holds no replay";
        return false;
    }
    TheSaveStream.BeginRead(std::move(bytes), true, SaveStream::kCurrentFormat);
    Game_InputReplay replay{Game_InputReplay::Quiet{}};
    const bool ok = replay.Load() && TheSaveStream.Remaining() == 0;
    TheSaveStream.Release();
    if (!ok) {
        error = "the replay file " + options.replayFile + " is damaged";
        return false;
    }
    // Without a last frame the run ends with the replay's last input: after it the game would
    // restart.
    if (options.lastFrame < 0) {
        long long frames = 0;
        for (std::uint8_t count : replay.counts)
            if (count < Game_InputReplay::kSeedTag) frames += count;
        options.lastFrame = frames > 0 ? frames : 1;
    }
    TheInputReplay = replay;
    ReplayPlaying = 1;
    // The run is a scripted game: its saves are written, so that it can load them again.
    SavesDuringReplay = 1;
    return true;
}

void InstallReplayRun(const ReplayRunOptions& options, std::FILE* report, std::FILE* errors,
                      const std::string& errorPrefix) {
    RunOptions = options;
    Installed = true;
    OutFolder = options.outFolderDescriptor >= 0
                    ? options.outFolderDescriptor
                    : host::at::OpenFolderPath(options.outFolder, false);
    SavesBefore = StampSaveFolder();
    Report = report;
    Errors = errors;
    ErrorPrefix = errorPrefix;
    InstallVirtualFrameClock();
    TheVirtualFrameClock().onPump = OnPump;
    if (!options.keys.empty()) {
        GameInputDevices& devices = GetGameInputDevices();
        LibraryKeyStates = devices.copyAllKeyStates;
        devices.copyAllKeyStates = KeyStatesWithHeldKeys;
        SystemKeyServices& systemKeys = GetSystemKeyServices();
        LibraryPrintScreenDown = systemKeys.printScreenDown;
        systemKeys.printScreenDown = PrintScreenDownWithHeldKeys;
    }
    // Frames run on the virtual clock: a flip paced to the display's vertical blank would only
    // wait real time (with a device, its presentation interval too), never change a frame.
    ZiDaz::SetFlipWaitVSync(0);
    std::atexit(Summarise);
}

bool ReplayRunInstalled() {
    return Installed;
}

int ReplayRunWriteFailures() {
    return CaptureFailures + SaveCopyFailures;
}

int ReplayRunFromEnvironment(const std::string& gameFolder, std::string& error) {
    ReplayRunOptions options;
    options.replayFile = Environment("VELK_REPLAY_FILE");
    if (options.replayFile.empty()) return 0;
    options.gameFolder = gameFolder;
    options.outFolder = Environment("VELK_REPLAY_OUT");
    if (options.outFolder.empty()) options.outFolder = ".";
    std::vector<long long> variables, frames;
    const std::string lastFrame = Environment("VELK_REPLAY_FRAMES");
    if (!ParseNumberList(Environment("VELK_REPLAY_CAPTURE"), options.captures) &&
        !Environment("VELK_REPLAY_CAPTURE").empty()) {
        error = "VELK_REPLAY_CAPTURE is no list of frames";
        return -1;
    }
    if (!ParseNumberList(Environment("VELK_REPLAY_VARIABLES"), variables) &&
        !Environment("VELK_REPLAY_VARIABLES").empty()) {
        error = "VELK_REPLAY_VARIABLES is no list of variable ids";
        return -1;
    }
    if (!lastFrame.empty() &&
        (!ParseNumberList(lastFrame, frames) || frames.size() != 1 || frames[0] < 1)) {
        error = "VELK_REPLAY_FRAMES is no frame number";
        return -1;
    }
    const std::string keys = Environment("VELK_REPLAY_KEYS");
    if (!keys.empty() && !ParseHeldKeyList(keys, options.keys)) {
        error = "VELK_REPLAY_KEYS is no list of FRAME:KEY";
        return -1;
    }
    if (!frames.empty()) options.lastFrame = frames[0];
    for (long long id : variables) options.variables.push_back(static_cast<std::int32_t>(id));
    std::error_code made;
    fs::create_directories(host::PathOf(options.outFolder), made);
    // The report's name is made fresh in the output folder (opened once, and kept for the run's
    // other files), so that the report replaces nothing and goes through no link.
    options.outFolderDescriptor = host::at::OpenFolderPath(options.outFolder, false);
    host::at::Opened how = host::at::Opened::Failed;
    const int reserved = options.outFolderDescriptor < 0
                             ? -1
                             : host::at::OpenFile(options.outFolderDescriptor, "replay-run.txt",
                                                  host::at::FileMode::CreateNew, how);
    std::FILE* report = nullptr;
    if (reserved >= 0) {
        host::at::Close(reserved);
        report =
            host::OpenFile(host::Utf8Of(host::PathOf(options.outFolder) / "replay-run.txt"), "wb");
    }
    if (report == nullptr) {
        error = how == host::at::Opened::Exists || how == host::at::Opened::Link
                    ? "a file or link named replay-run.txt is already in " + options.outFolder +
                          ": the report replaces nothing, so name an empty output folder"
                    : "cannot write the report into " + options.outFolder;
        return -1;
    }
    if (!LoadReplayRun(options, error)) {
        std::fprintf(report, "%s\n", error.c_str());
        std::fclose(report);
        return -1;
    }
    InstallReplayRun(options, report, report, "replay: ");
    SetShellMessageBoxHandler(ReportMessageBox);
    SetRunUnattended(true);
    return 1;
}
