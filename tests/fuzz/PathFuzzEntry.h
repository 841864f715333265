// One fuzz input through the library's path routines (full paths, narrow and wide, and the
// splits at the last separator and at the extension), shared by the libFuzzer target and the
// test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 0: bit 0 the narrow form (else wide), bit 1 Shift-JIS as the narrow code (else UTF-8);
// byte 1: the output size in code units (0 to 255); the rest: the path, a zero, the base (wide:
// two bytes a unit, little-endian). Aborts when a routine writes outside the size it was given,
// leaves its output without its terminating zero, or gives a split that is not a part of the
// path.
int RunPathFuzzInput(const std::uint8_t* data, std::size_t size);
