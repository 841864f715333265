/*
 * Decodes a replay file to JSON, encodes that and decodes it again, and aborts unless both
 * descriptions are equal and the frame count agrees.
 */
#include "fuzz/ReplayFileFuzzEntry.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tools/gamedata/ReplayFile.h"

int RunReplayFileFuzzInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> file(data, data + size);
    gamedata::Json description;
    try {
        // Only std::runtime_error counts as a refusal here; another exception type is not caught
        // and ends the program.
        description = gamedata::DecodeReplayFile(file);
    } catch (const std::runtime_error&) {
        return 0;
    }
    try {
        const std::vector<std::uint8_t> again = gamedata::WriteReplayFile(description);
        if (gamedata::DecodeReplayFile(again) != description) std::abort();
        // The frames of a description stop short of no run: (its input byte per frame).
        std::size_t frames = 0;
        for (const auto& run : description.at("runs")) {
            if (run.contains("frames")) frames += run.at("frames").get<std::size_t>();
        }
        // A run without "frames" adds nothing: runs of 3 and 5 frames and one without must give 8.
        if (gamedata::ReplayFrames(description).size() != frames) std::abort();
    } catch (const std::exception&) {
        std::abort();
    }
    return 0;
}
