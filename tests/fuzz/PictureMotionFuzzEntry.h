// One fuzz input through a picture read back from a save and then moved, updated, laid out and
// asked every property, shared by the libFuzzer target and the test that replays the seed corpus
// and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 0 picks the save format number, byte 1 the frame step (1..4), the data version (229, 305 or
// 314) and the screen scale (1 or 2); then one picture in its save form. The bytes after the
// picture give the words of a move, a corner move and an erase (missing words are 0), the mouse
// position and the map display. The library is replaced by calls that do nothing: the picture's
// own arithmetic is under test. Aborts when a drawn rectangle is not a number or a draw leaves a
// move counter total below 1.
int RunPictureMotionFuzzInput(const std::uint8_t* data, std::size_t size);
