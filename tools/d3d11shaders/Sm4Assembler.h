// A shader model 4.0 assembler for the Direct3D 11 back end's built-in shaders: the assembly
// syntax of README.md in, a DXBC container (input and output signatures, the program, and the
// container's checksum) out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk::d3d11shaders {

using Bytes = std::vector<std::uint8_t>;

// Assembles one program. `lines` gives the file's line number of each line of `source` (empty:
// the lines count from 1). Throws std::runtime_error("FILE:LINE: what") for anything it does not
// understand; never accepts a program it cannot encode.
Bytes AssembleSm4(const std::string& source, const std::string& fileName,
                  const std::vector<int>& lines = {});

// The program tokens alone (the SHDR chunk's contents), for tests of the encoding.
std::vector<std::uint32_t> AssembleSm4Tokens(const std::string& source,
                                             const std::string& fileName);

// The container's checksum over `size` bytes (the container from byte 20 on): MD5's rounds with
// the container's own padding of the last block.
void DxbcChecksum(const std::uint8_t* data, std::size_t size, std::uint32_t out[4]);

// Standard MD5, to test the rounds the checksum shares with it.
void Md5(const std::uint8_t* data, std::size_t size, std::uint8_t out[16]);

// Writes the checksum into a whole container (bytes 4..19); false when it is no container.
bool SealDxbc(Bytes* container);

}  // namespace velk::d3d11shaders
