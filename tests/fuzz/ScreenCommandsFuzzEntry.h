// One fuzz input through the screen commands (tone, transitions, shake, scroll and every kind of
// the Effect command) with arguments as hostile game data may hold them, over a small live state:
// a 20 x 15 map with one event, a party of six and eight pictures. Shared by the libFuzzer target
// and the test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// The input is a run of commands: a byte choosing the command, a byte giving the argument count
// (0..8), then four little-endian bytes per argument. Aborts when a stored effect colour leaves
// 0..200 per channel, or a mask or stepping flag leaves 0..1.
int RunScreenCommandsFuzzInput(const std::uint8_t* data, std::size_t size);
