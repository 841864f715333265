// One fuzz input through velk-gamedata's replay files: a file the player's replay reader accepts
// and the tool describes must encode back to a file that decodes to the same description and
// plays the same frames. Shared by the libFuzzer target and the test that replays the seed
// corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// The input is the replay file. Refused files are only refused.
int RunReplayFileFuzzInput(const std::uint8_t* data, std::size_t size);
