// One fuzz input through the system variables and strings as a script drives them, shared by the
// libFuzzer target and the test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// The input is a run of operations: a kind byte (bit 0 string or number, bit 1 write or read), a
// 16-bit little-endian entry number, then a 32-bit value or a one-byte length and that many text
// bytes. The outside world (window, mouse, clipboard, message box, fonts) is cut off. Aborts when
// a clamped entry reads outside its range or a chip image name keeps a doubled slash.
int RunSystemVariablesFuzzInput(const std::uint8_t* data, std::size_t size);
