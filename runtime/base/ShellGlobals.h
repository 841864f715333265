// Settings of the running player that the start-up sequence decides once and the whole runtime
// reads: where the executable lies, the screen's size and scale, the tile size and how many
// sixtieths of a second one frame stands for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The executable's folder as a UTF-8 path ending in its separator; error reports cut it from
// their texts. Empty until the start-up sets it.
extern std::string ExeFolder;
// The screen in window pixels (the game's size times WindowScale).
extern std::int32_t ScreenWidth;
extern std::int32_t ScreenHeight;
// The enlargement of the game screen in the window: 1 or 2 (never below 1).
extern std::int32_t WindowScale;
// The map's tile size in pixels: 16, 32, 40 or 48.
extern std::int32_t TileSize;
// Sixtieths of a second one frame stands for (60 / the game's frame rate, at least 1).
extern std::int32_t FrameMultiplier;
// The frame step every per-frame counter advances by: FrameMultiplier, never below 1.
inline std::int32_t FrameStep() {
    return FrameMultiplier > 1 ? FrameMultiplier : 1;
}
// The game runs from the editor's test play: extra reports, viewers and keys.
extern bool TestPlay;
// The data folder's full path ending in its separator (files named by the game data are found
// below it). Empty until the start-up sets it.
extern std::string DataPath;
// Set when a save was loaded into the running game during this frame; the frame update clears it
// at the start of every frame. While it is set the interpreters and the map's event updates stop.
extern std::uint8_t SaveJustLoaded;

// Further settings the start-up decides.
// The command line as received, its arguments joined by blanks.
extern std::string CommandLineText;
// The arguments as received (without the program's name), passed on unchanged when the player
// starts itself again.
extern std::vector<std::string> StartupArguments;
// Bit 0: "Game_PosErrorStop.txt" stands beside the executable in test play.
extern std::int32_t TestPlayOptions;
// The data folder relative to the executable's folder, ending in "/" ("Data/" unless "-f" gives
// another). Defined with the sound manager, which keys its caches by it.
extern std::string DataFolder;
// The extension of the game's archives with its dot (".velk" unless the archive key file names
// another).
extern std::string ArchiveExtension;
// The desktop's colour depth in bits (16 gives a 16-bit screen, anything else 32).
extern std::int32_t DesktopColorDepth;
// 0 when the game asked for MIDI and the MIDI player could not be loaded. Defined with the sound
// manager.
extern std::int32_t MidiAvailable;
// Left, top, right, bottom of the monitor under the mouse cursor at start (all 0 when a display
// was chosen in "Game.ini").
extern std::array<std::int32_t, 4> StartMonitorRect;
// The library's main window once the library has started, else null.
extern void* MainWindowHandle;
// The font files added for this process, relative to the executable's folder; removed at
// shut-down.
extern std::vector<std::u16string> PrivateFontFiles;
// The clipboard's text at start-up (UTF-8).
extern std::string StartupClipboardText;
// 1 after the player maximised the main window, 0 after a restore.
extern std::int32_t WindowMaximized;
// The game's smooth scaling ("Game.dat", taken at every restart point): the texture filter the
// runtime draws with unless something asks for another, 1 smooth (linear), 0 nearest neighbour.
extern std::uint8_t SmoothScaling;
