// One fuzz input through the outside MIDI player, shared by the libFuzzer target and the test that
// replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// The input is a MIDI file image. It is added to the player's list (a damaged file must be
// refused); when accepted, its information is read and it is played, looping, from the start
// and from the middle, for a few thousand frames each, with a key shift and a tempo factor.
// Aborts when the player's position runs backwards without a loop or past the piece's length.
int RunMidiFuzzInput(const std::uint8_t* data, std::size_t size);
