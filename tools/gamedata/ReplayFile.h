// Replay files: the key input of a run, as the key-input replay plays it back (the replay part of
// a save on its own: the present byte 1, an int32 entry count, and the entries). velk-gamedata
// writes them from a readable list of input runs and a seed, and prints them in that form:
//
//   {"seed": 12345,                      the random generator's seed the run starts from
//    "runs": [{"frames": 60},            frames without input
//             {"frames": 8, "keys": ["down"]},
//             {"frames": 1, "keys": ["decide"]},
//             {"seedCheck": 6789},      the seed play-back must find there (rarely needed)
//             {"segmentSeed": 42}]}     where a recorded segment began
//
// Keys: "up", "down", "left", "right", "decide", "cancel", "sub", "extra". A run may carry a
// "note" (what it is for); the file does not keep it.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/gamedata/GameDataJson.h"

namespace gamedata {

// The file of a description; runs longer than the recorder's longest run are split as the
// recorder splits them. Throws std::runtime_error naming what it cannot use.
std::vector<std::uint8_t> WriteReplayFile(const Json& description);

// Reads a replay file through the player's replay reader and describes it, run by run as the
// file holds them (the entries of a run the writer split at the recorder's longest run joined
// again), so that the description writes back to the same bytes. Throws std::runtime_error on a
// file the reader refuses or that holds bytes after its entries.
Json DecodeReplayFile(const std::vector<std::uint8_t>& bytes);

// The input byte of every frame a description plays (bit 0 up ... bit 7 extra).
std::vector<std::uint8_t> ReplayFrames(const Json& description);

}  // namespace gamedata
