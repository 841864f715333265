// One fuzz input through the picture record's save reader, shared by the libFuzzer target and the
// test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 0 picks the save format number from a table of the formats whose layout differs, byte 1
// bit 0 marks the text UTF-8; the rest is one picture. Aborts when the reader claims success after
// running past the bytes, or when a picture it read does not write and read back to itself.
int RunPictureSaveFuzzInput(const std::uint8_t* data, std::size_t size);
