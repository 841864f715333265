// One fuzz input through the picture list's save part (the count and every picture's save form),
// shared by the libFuzzer target and the test that replays the seed corpus and every input that
// once failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Byte 0 picks the save format number from a table of the formats whose picture layout differs,
// byte 1 bit 0 UTF-8 text; the rest is the list part. A part that reads is written again and must
// read back to the same pictures; the entry aborts when it does not, or when the reader claims
// success after running past the bytes.
int RunPictureListSaveFuzzInput(const std::uint8_t* data, std::size_t size);

// Seeds: lists of image, figure, string and effect-laden pictures in the current format, and an
// empty list, each with its two selector bytes.
std::vector<std::vector<std::uint8_t>> MakePictureListSaveFuzzSeeds();
