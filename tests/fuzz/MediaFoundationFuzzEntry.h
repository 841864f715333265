// One fuzz input through Media Foundation's source reader, shared by the libFuzzer target and the
// test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// The first byte picks the path, the rest is a file image. Bit 0 clear: the library's sound
// converter with only its Media Foundation converter, through its own byte stream; read, seek
// forward and back, read again. Bit 0 set: the source reader itself over a byte stream in memory,
// asked for PCM sound and IYUV (bit 1 clear) or 32-bit RGB (bit 1 set) pictures; a few samples of
// each, a seek into the middle, a few more. Aborts when a sample's size does not match the type
// the reader settled on, or a time stamp runs backwards.
int RunMediaFoundationFuzzInput(const std::uint8_t* data, std::size_t size);
