// The start-up sequence: from the command line to the first arrival at the restart point. It
// settles the folders, checks the archives and their key, reads "Game.dat" and "Game.ini", sets
// the screen, starts the game library, shows the progress screen, adds the private fonts, preloads
// the archives, loads the databases and builds the scene; then the restart point and the main loop
// take over until the game quits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/dictionary/MessageDictionary.h"  // UiLanguage

class Game_Scene;

// --- The parts of the start-up that decide from plain values
// --------------------------------------

// What the command line asks for.
struct CommandLineOptions {
    bool testPlay = false;         // "Test_Of_Main"
    bool debugWindow = false;      // "Use_Debug_Window"
    bool dataFolderGiven = false;  // "-f": dataFolder holds the next token and "/"
    std::string dataFolder;
};
// Splits `commandLine` at white space into at most 50 tokens and looks at the first 40, stopping
// at the first empty one.
CommandLineOptions ParseCommandLine(const std::string& commandLine);
// The same over arguments already split (each one token, kept whole); empty ones are skipped.
CommandLineOptions ParseCommandLineArguments(const std::vector<std::string>& arguments);

// Whether the player is asked for its usage: "--help" or "-h" anywhere on the command line.
bool CommandLineAsksForHelp(const std::vector<std::string>& arguments);
// The usage, in the UI language: on standard output, or in a message box on Windows, where the
// player (a windows-subsystem program) has no console.
void ShowUsage();

// A game folder named as the first argument, before the tokens the player reads (a first
// argument that is one of those tokens or begins with "-" names none).
struct GameFolderArgument {
    bool given = false;
    bool exists = false;            // the folder is there
    bool tooLong = false;           // the system refused its path as too long
    std::string folder;             // its full path, ending in "/"
    std::vector<std::string> rest;  // the arguments after it (all of them when none is given)
};
GameFolderArgument TakeGameFolderArgument(const std::vector<std::string>& arguments);

// The screen as "Game.dat" asks for it.
struct ScreenGeometry {
    std::int32_t colorDepth = 32;
    std::int32_t tileSize = 32;
    std::int32_t windowScale = 1;  // never below 1
    std::int32_t width = 640;      // the library's screen: the game's size times windowScale
    std::int32_t height = 480;
    std::int32_t frameMultiplier = 1;  // 60 / frame rate, never below 1
};
class Game_BasicData;
// `currentTileSize` stays when the data names no valid tile size.
ScreenGeometry ComputeScreenGeometry(const Game_BasicData& data, std::int32_t desktopDepth,
                                     std::int32_t currentTileSize);

// The hook the main window's messages pass first: a maximise sets WindowMaximized, a restore
// clears it unless it brings back a minimised window (read by the system keys and a system
// variable). Never says a message was handled.
LRESULT TrackWindowMaximize(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// 0 (Japanese) when the system's language name is exactly "Japanese", else 1.
std::int32_t UiLanguageFromSystemName(const std::string& englishLanguageName);

// --- The run -----------------------------------------------------------------------------------

// What the start-up leaves for the restart point.
struct RestartPassState {
    // The first pass: the start-up has already faded the progress screen in.
    bool firstPass = true;
    // The start-up has loaded the databases (outside test play the first pass uses them).
    bool databasesLoaded = false;
};

// The restart point, then the main loop, which comes back to the restart point whenever the game
// returns to the title; returns when the game quits. Defined by the main-loop module.
int RunFromRestartPoint(Game_Scene& scene, RestartPassState& pass);

// Runs the whole game: the start-up, then RunFromRestartPoint. Returns -1 when the start was
// abandoned (a message has said why), else what the main loop returned; the caller then runs
// ShutDownGame. A first argument may name the game folder, which then stands for the
// executable's folder; a folder that is not there returns kGameFolderMissing before anything was
// started or written, and the caller ends without the shut-down (which would write "Game.ini"
// and the library's log where no game is).
inline constexpr int kGameFolderMissing = -2;
// A start that ends before it has read the game's settings, since the folder holds no game data
// or another player is playing the game there already, returns kStartEndedEarly: it has said
// why, and the caller ends without the shut-down too, which would write "Game.ini".
inline constexpr int kStartEndedEarly = -3;
// A command line that asks for the usage gets it (on standard output; Game.exe, which has no
// console, shows it in a message box) and nothing else happens: RunGame returns kUsageShown, and
// the caller ends with 0.
inline constexpr int kUsageShown = -4;
int RunGame(const std::vector<std::string>& arguments);

// The queries of the machine the start-up makes. The defaults ask the platform; tests replace
// them.
struct StartUpEnvironment {
    // The English name of the system's default language ("Japanese", "English", ...).
    std::string (*systemLanguageName)();
    // The desktop's colour depth in bits.
    std::int32_t (*desktopColorDepth)();
    // The executable's folder, ending in its separator.
    std::string (*exeFolder)();
    // What runs from the restart point on (RunFromRestartPoint by default).
    int (*runFromRestartPoint)(Game_Scene& scene, RestartPassState& pass);
};
StartUpEnvironment& GetStartUpEnvironment();
void ResetStartUpEnvironment();
