// The player's entry point: the whole game runs in RunGame, and the shut-down ends the process.
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/shell/ShutDown.h"
#include "runtime/shell/StartUp.h"

namespace {

constexpr char kUsage[] =
    "Usage: Game [GAME_FOLDER] [-f DATA_FOLDER] [Test_Of_Main] [Use_Debug_Window]\n"
    "\n"
    "Plays the game in GAME_FOLDER (by default the folder this program lies in): its data in\n"
    "DATA_FOLDER (\"Data\" by default; a relative folder is found in GAME_FOLDER), its settings\n"
    "in GAME_FOLDER/Game.ini and its saves in GAME_FOLDER/Save/.\n"
    "\n"
    "  -f DATA_FOLDER     the game's data folder\n"
    "  Test_Of_Main       test play: the editor's extra reports, viewers and keys\n"
    "  Use_Debug_Window   open the debug window (test play, in a window)\n"
    "  --help             print this text and end\n";

}  // namespace

int main(int argc, char** argv) {
    // The arguments are kept as received; the player starts itself again with them.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (!arguments.empty() && arguments[0] == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const int result = RunGame(arguments);
    // An abandoned start has said why; it ends with a failure code.
    ShutDownGame(result < 0 ? 1 : 0);
}
