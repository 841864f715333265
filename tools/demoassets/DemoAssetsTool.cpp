// velk-demoassets FOLDER: draws and synthesises the demo game's images, sounds and music into
// FOLDER (the game's data folder).
#include <iostream>
#include <string>

#include "Main/DxChar.h"
#include "Main/DxLog.h"
#include "tools/common/ToolUsage.h"
#include "tools/demoassets/DemoAssets.h"

namespace {

constexpr const char* kUsage =
    "usage: velk-demoassets FOLDER   (draws the demo's images, sounds and music into FOLDER)\n"
    "       velk-demoassets --help\n";

}  // namespace

int main(int argc, char** argv) {
    if (velk::tools::AsksForHelp(argc, argv)) return velk::tools::PrintUsage(kUsage, true);
    if (argc != 2 || argv[1][0] == '-') return velk::tools::PrintUsage(kUsage, false);
    // Paths are UTF-8, as in the player; a tool leaves no library log behind.
    ZiDaz::EnableLogOutput(0);
    ZiDaz::SetNarrowCharCode(ZiDaz::CharEncoding::Utf8);
    std::string error;
    try {
        if (!demoassets::WriteDemoAssets(argv[1], &error)) {
            std::cerr << "velk-demoassets: " << error << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "velk-demoassets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
