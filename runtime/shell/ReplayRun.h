// An unattended run of a recorded key-input replay: the game plays the replay from its first
// frame on the virtual frame clock (no real time passes and no display is needed), writes the
// frames asked for as PNG files, and at the end reports the frames run, the variables asked for
// and the files of its "Save" folder. The replay runner tool drives it, and so does the player
// itself when its environment asks for one (ReplayRunFromEnvironment), so that the shipped
// program can be checked frame for frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct ReplayRunOptions {
    // The game folder whose "Save" folder the report lists (absolute, ending in a separator).
    std::string gameFolder;
    // The replay part of a save (present byte 1, entry count, entries).
    std::string replayFile;
    // The run stops after this frame; negative: after the replay's last input.
    long long lastFrame = -1;
    // Frames written as "frame-NNNNN.png" into outFolder (frame n is the n-th frame update).
    std::vector<long long> captures;
    std::string outFolder = ".";
    // The output folder already open (a folder descriptor of host::at, kept open by the caller
    // for the whole run); -1: outFolder is opened once when the run is installed. Every file of
    // the run goes into this folder under a name that was free: nothing there is replaced or
    // written through a link.
    int outFolderDescriptor = -1;
    // Variables (by script id) reported as the last frame left them.
    std::vector<std::int32_t> variables;
    // Every so many frames a line with the map and the characters' tiles (0: never).
    long long traceEvery = 0;
    // Keyboard keys (DirectInput codes) held during one frame update each, as a player presses
    // them: the system keys (Print Screen, the function keys) the recorded buttons cannot give.
    struct HeldKey {
        long long frame;
        int code;
    };
    std::vector<HeldKey> keys;
};

// Reads the replay file into the input replay and makes it play (its saves are written, so the
// run can load them again); sets lastFrame from the replay when it is negative. False with
// `error` set when the file cannot be read or holds no whole replay.
bool LoadReplayRun(ReplayRunOptions& options, std::string& error);

// Puts the virtual frame clock in the library's place with the run's frame hook, and the report
// at the process's end. Captures, traces and the summary are written to `report`; failures to
// `errors`, each line starting with `errorPrefix`.
void InstallReplayRun(const ReplayRunOptions& options, std::FILE* report, std::FILE* errors,
                      const std::string& errorPrefix);

// The pictures and save copies the run could not write into its output folder so far (a name
// taken there, a write that failed); each was said where it happened.
int ReplayRunWriteFailures();

// The run the environment asks for: "VELK_REPLAY_FILE" names the replay file,
// "VELK_REPLAY_OUT" the output folder (made when missing; "replay-run.txt" there receives the
// report, and the run is refused when that name is taken), "VELK_REPLAY_CAPTURE" and
// "VELK_REPLAY_VARIABLES" comma-separated frames and variable ids, "VELK_REPLAY_FRAMES" the last
// frame, "VELK_REPLAY_KEYS" keys held at frames (ParseHeldKeyList). `gameFolder` is the player's
// own folder. Returns 0 when the environment asks for no run, 1 when the run is installed, and -1
// (with `error` set) when what it asks for cannot be run. Whether this process is an unattended
// replay run (InstallReplayRun was called).
bool ReplayRunInstalled();

int ReplayRunFromEnvironment(const std::string& gameFolder, std::string& error);

// "1,2,3" into numbers; false on anything else.
bool ParseNumberList(const std::string& text, std::vector<long long>& out);

// "FRAME:KEY,..." into held keys, KEY one of "printscreen", "escape", "enter" and "f2" to "f12";
// false on anything else. A held "printscreen" is also the system's own Print Screen state, the
// one the screenshot key reads while a game replay plays.
bool ParseHeldKeyList(const std::string& text, std::vector<ReplayRunOptions::HeldKey>& out);
