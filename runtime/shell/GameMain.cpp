// The player's entry point: the whole game runs in RunGame, and the shut-down ends the process.
#include <string>
#include <vector>

#include "runtime/shell/MainLoop.h"
#include "runtime/shell/ShutDown.h"
#include "runtime/shell/StartUp.h"

#ifdef _WIN32

#include "platform/WinTypes.h"
#include "runtime/base/StringUtil.h"
#include "runtime/base/TextConversion.h"
#include "runtime/base/WindowsCommandLine.h"
#include "runtime/shell/ReplayRun.h"

extern "C" __declspec(dllimport) const char16_t* __stdcall GetCommandLineW();

namespace {

// The command line after the program's own name, which may be quoted.
std::u16string CommandLineAfterProgram() {
    std::u16string_view line = GetCommandLineW();
    std::size_t at = 0;
    if (!line.empty() && line[0] == u'"') {
        const std::size_t close = line.find(u'"', 1);
        at = close == std::u16string_view::npos ? line.size() : close + 1;
    } else {
        while (at < line.size() && line[at] != u' ' && line[at] != u'\t') ++at;
    }
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) ++at;
    return std::u16string(line.substr(at));
}

}  // namespace

// Game.exe: a windows-subsystem program. The command line is taken in UTF-16 and split as every
// Windows program splits it, so a game folder given in quotes keeps its blanks, as the restart
// gives it (a line without quotes splits at blanks, as the player always read it); a first
// argument may name the game folder, as for the Linux player, else the game folder is the
// program's own.
extern "C" int __stdcall WinMain(HINSTANCE, HINSTANCE, char*, int) {
    const std::vector<std::string> arguments =
        SplitWindowsCommandLine(ConvertWideToUtf8(CommandLineAfterProgram().c_str()));
    // An unattended replay run, when the environment asks for one (the Windows build's tests).
    std::string error;
    if (ReplayRunFromEnvironment(GetExeFolderUtf8(), error) < 0) return 2;
    const int result = RunGame(arguments);
    if (result == kUsageShown) return 0;
    if (result == kGameFolderMissing || result == kStartEndedEarly) return 1;
    ShutDownGame(result < 0 ? 1 : 0);
}

#else

int main(int argc, char** argv) {
    // The arguments are kept as received; the player starts itself again with them.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    InstallStopSignals();
    const int result = RunGame(arguments);
    if (result == kUsageShown) return 0;
    if (result == kGameFolderMissing || result == kStartEndedEarly) return 1;
    // An abandoned start has said why; it ends with a failure code.
    ShutDownGame(result < 0 ? 1 : 0);
}

#endif
