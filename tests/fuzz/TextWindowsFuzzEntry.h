// One fuzz input through the message window and the choice window: a message and choices as the
// event commands leave them, with hostile counts, flags and settings, run for a number of frames
// of input; shared by the libFuzzer target and the test that replays the seed corpus and every
// input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 0: settings (bit 0 screen scale 2, bits 1-2 the game-data version 314 / 229 / 202 / 315,
// bits 3-4 the tile size 16 / 32 / 40 / 48, bit 5 frame setting, bit 6 mouse input, bit 7 the
// images are missing or too flat). Byte 1: the choice count (low 4 bits) and the cancel value
// + 2 (high 4 bits). Byte 2: the choice flags (low 4 bits) and the initial choice (high 4 bits,
// minus 4). Byte 3: the cursor divisions. The rest: the message text, a zero byte, the choice
// text (without the zero byte: choices only). Each frame reads its keys from the input's bytes
// in turn. The library is a stand-in that aborts on a graph that was never made.
int RunTextWindowsFuzzInput(const std::uint8_t* data, std::size_t size);
