/*
 * Holds the single definition of the process-wide settings, with the values read until the
 * start-up sequence replaces them.
 */
#include "runtime/base/ShellGlobals.h"

std::string ExeFolder;
std::int32_t ScreenWidth = 640;
std::int32_t ScreenHeight = 480;
std::int32_t WindowScale = 1;
std::int32_t TileSize = 16;
// FrameStep() turns 0 or a negative value into 1, while 60 / 30 = 2 passes unchanged.
std::int32_t FrameMultiplier = 1;
bool TestPlay = false;
std::string DataPath;
std::uint8_t SaveJustLoaded = 0;
std::string CommandLineText;
std::vector<std::string> StartupArguments;
std::int32_t TestPlayOptions = 0;
std::string ArchiveExtension = ".velk";
std::int32_t DesktopColorDepth = 32;
std::array<std::int32_t, 4> StartMonitorRect{};
void* MainWindowHandle = nullptr;
std::vector<std::u16string> PrivateFontFiles;
std::string StartupClipboardText;
std::int32_t WindowMaximized = 0;
std::uint8_t SmoothScaling = 0;
