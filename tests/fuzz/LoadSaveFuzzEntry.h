// One fuzz input as a save file loaded into a small running game made at test time, shared by the
// libFuzzer target and the test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The input is a whole save file, put in the game's first slot and loaded into the live game by
// the save manager as the load command does; the game, whose automatic common event waits a frame
// at a time, then runs 30 frames. Aborts when a load that failed changed the live game (a variable
// and the map it had), or a load that succeeded left it without a map.
int RunLoadSaveFuzzInput(const std::uint8_t* data, std::size_t size);

// Saves of the fuzz game: after a short script (variables, strings, a picture, a move), written
// plain and scrambled.
std::vector<std::vector<std::uint8_t>> MakeLoadSaveFuzzSeeds();
