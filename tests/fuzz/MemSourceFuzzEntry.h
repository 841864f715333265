// One fuzz input through the memory source of the DirectShow MP3 decode, shared by the libFuzzer
// target and the test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// The whole input is the byte stream the memory reader serves; its first bytes double as a script
// of reads (in 5-byte steps: the operation, a position and a length, each position allowed to
// fall before the start or past the end): synchronous reads, aligned reads into a sample, queued
// requests collected in order, and flushes with requests pending. Aborts when a read hands out
// other bytes than the stream's, a length other than what is left, a result that does not say
// so, or when an object outlives its last reference.
int RunMemSourceFuzzInput(const std::uint8_t* data, std::size_t size);
