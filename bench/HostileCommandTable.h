// The hostile-script table of bench_hostile_scripts: each event command that takes a text, a file
// name, a range or a count, given its costliest arguments and repeated in an endless loop on the
// game's main interpreter, frame after frame, as a hostile game would. Each row runs in a process
// of its own (forked, with the library started headless in software mode and a small live game
// around the script), so that one row's pictures, texts and files do not weigh on the next and a
// row that dies is a result rather than the end of the run. A row reports the longest frame (the
// scene's whole frame: its update, the scripts and the drawing), the peak of resident memory above
// what the game held before its first frame (its data, the row's texts and files included), the
// loop's passes in the longest frame, and the reports made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/data/EventData.h"

namespace hostile {

using Commands = std::vector<Game_EventCommand>;

struct Row {
    // The command, and what makes its arguments the costliest.
    std::string command, arguments;
    // Files the row needs, written into the game folder before the first frame (may be null).
    std::function<void(const std::filesystem::path& folder)> files;
    // The game runs in test play (the debug text and the test-play reports are made).
    bool testPlay = false;
    // Game state the row needs (string variables, pictures, ...), set before the first frame.
    std::function<void()> state;
    // The loop's body, at indent 1, and commands after the loop (may be null), which never run.
    std::function<Commands()> body;
    std::function<Commands()> after;
};

struct Result {
    // How the row's process ended: "ok", "timed out", "died" (a signal: an abort, the memory
    // ceiling), "no game" (its set-up failed).
    std::string outcome = "ok";
    double longestFrameMs = 0.0;
    double peakAboveDataMb = 0.0;
    std::int64_t passesInLongestFrame = 0;
    std::int64_t reports = 0;
    int frames = 0;
};

struct TableOptions {
    // Rows whose command or arguments contain this text (all when empty).
    std::string filter;
    int frames = 9;
    int timeoutSeconds = 300;
    // The address space a row's process may take beyond what it held at its start.
    std::uint64_t addressSpaceLimitBytes = std::uint64_t{6} << 30;
    // The rows' reports shown on standard error (--reports).
    bool keepStandardError = false;
};

// The rows, in table order.
std::vector<Row> HostileRows();
// Runs one row in a child process.
Result RunRow(const Row& row, const TableOptions& options);
// Runs every row the filter selects and prints the table (Markdown) to standard output; returns
// the number of rows over the goal (a frame over 1 s, more than 512 MB above the game's data, or a
// process that did not end well).
int RunHostileTable(const TableOptions& options);

}  // namespace hostile
