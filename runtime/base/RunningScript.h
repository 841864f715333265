// Where the running event script stands, as every part of the runtime reads it: error reports and
// the picture log name the map event, common event and line, and the map update, the main loop and
// the quit path steer the frame's command budget. The interpreter keeps these values up to date;
// it stands on a higher floor, so they live here, below everything that reads them.
#pragma once

#include <cstddef>
#include <cstdint>

// The map event id, common event id (-1 none) and line of the interpreter last updated.
extern std::int32_t CurrentMapEventId;
extern std::int32_t CurrentCommonEventId;
extern std::int32_t CurrentScriptLine;
// Commands run in the current frame by all interpreters together; they stop running commands
// once it reaches CommandStepBudget. The map update resets it every frame.
extern std::int32_t CommandStepCounter;
inline constexpr std::int32_t kCommandStepLimit = 5000000;
// The frame's budget of steps in force: kCommandStepLimit in the game. Only the fuzz targets lower
// it, so that a script stalling every frame (an automatic event ending at once, an endless loop)
// ends its frames after thousands of steps rather than millions under the sanitizers; everything
// a script meets at the budget stays the same.
extern std::int32_t CommandStepBudget;

// Work that costs more than a command step counts as several toward the frame's budget, so that
// a script repeating such work yields the frame as one repeating millions of commands does, and
// the player ends its frames promptly whatever a script does.
// Counts `steps` toward the frame's budget (never past CommandStepBudget); work on threads other
// than the main one counts nothing.
void ChargeSteps(std::size_t steps);
// Bytes of text that cost a step: copying, joining or expanding 16 bytes (their memory included)
// takes about as long as one step.
inline constexpr std::size_t kTextBytesPerStep = 16;
inline void ChargeTextWork(std::size_t bytes) {
    ChargeSteps(bytes / kTextBytesPerStep);
}
// Listing a folder to find a name whatever its case (its entries read and compared) costs about
// as much as a thousand steps.
inline constexpr std::size_t kFolderListingSteps = 1000;
// Opening a game file for a script's command (its name checked folder by folder without following
// links, then the file layer looking for archives on the way, the file opened, read and decoded)
// takes half a millisecond and more even for a small picture or text: several thousand steps. It
// counts as a thousand, so that a scene's start loading a few hundred files stays far below the
// budget and five thousand files still fit in one frame, while a script opening files in a loop
// ends its frame after at most five thousand of them instead of millions.
inline constexpr std::size_t kFileOpenSteps = 1000;
// Looking a name up ignoring case reads every entry of its folder (on hosts whose file system
// tells case apart), some 100 to 250 ns each with the name compared: the file layer meets such
// names at every open, probing for an archive at each folder of the full path, so an open costs
// as much as the folders on the way hold. Each entry read counts three steps, so that a script
// opening files that sit below large folders ends its frame after some 1.7 million entries.
inline constexpr std::size_t kFolderEntrySteps = 3;
inline void ChargeFolderEntries(std::uint64_t entries) {
    ChargeSteps(static_cast<std::size_t>(entries) * kFolderEntrySteps);
}
// Reading a file's bytes and taking them in costs about a step per 16 bytes, as text work does
// (an archive's unpacking and unscrambling on the way take up to several nanoseconds a byte): a
// command reading a long file counts its length besides the open, so that a script reading one
// in a loop ends its frame after some 80 MB read.
inline constexpr std::size_t kFileBytesPerStep = 16;
inline void ChargeFileBytes(std::uint64_t bytes) {
    ChargeSteps(static_cast<std::size_t>(bytes / kFileBytesPerStep));
}
// Decoding an image into a graph (the decoder's rows, the conversion to the graph's pixels) takes
// some 5 to 10 ns a pixel: it counts a step per 16 pixels, so that a script showing large or
// damaged images ends its frame after some 80 million pixels decoded (one 8000 x 8000 image
// takes most of a frame's budget).
inline constexpr std::uint64_t kDecodedPixelsPerStep = 16;
inline void ChargeDecodedPixels(std::uint64_t pixels) {
    ChargeSteps(static_cast<std::size_t>(pixels / kDecodedPixelsPerStep));
}
// A runtime error report (its texts converted, logged and kept for the debug window) costs about
// as much as a thousand steps. The first ten thousand reports of a budget (fewer in proportion
// where the budget is lowered) are free, so that a script reporting at every level of a deep call
// chain still reports each level; past them, a script failing at every step reports at most five
// thousand times more before its frame ends.
inline constexpr std::size_t kReportSteps = 1000;
inline constexpr std::uint32_t kFreeReportsPerBudget = 10000;
// Counts one report toward the frame's budget.
void ChargeReport();
