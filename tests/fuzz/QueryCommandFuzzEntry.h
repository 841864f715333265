// One fuzz input through the variable query command: a small live map with events, tile flags and
// tags made from the input, then commands whose settings and operands come from the input, shared
// by the libFuzzer target and the test that replays the seed corpus and every input that once
// failed.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes 0..1: map width and height (0..15); byte 2: event count (0..7); byte 3: tile-flag count;
// then per event x and y (signed bytes); then per command 16 bytes (settings, two operands and the
// destination's start value, little-endian). Aborts when a six-digit result leaves its range or a
// command that must write nothing changed the destination.
int RunQueryCommandFuzzInput(const std::uint8_t* data, std::size_t size);
