// One fuzz input through the extraction of a downloaded ZIP archive, shared by the libFuzzer
// target and the test that replays the seed corpus and every input that once failed.
#pragma once

#include <cstddef>
#include <cstdint>

// The input is the archive file. It is extracted into a scratch folder, which must then hold only
// the archive and what was extracted below the destination: regular files and folders, no link.
// Aborts otherwise.
int RunZipFuzzInput(const std::uint8_t* data, std::size_t size);
