// Mends to the shader byte code MojoShader's assembler writes, applied before a program goes into
// the pack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velk::d3d9shaders {

// MojoShader's assembler writes the declaration of every input register of a pixel shader as
// POSITION 0, whatever usage the source names ("dcl_color0 v0", "dcl_texcoord6 v7"): below shader
// model 3.0 the usage plays no part, but a 3.0 pixel shader meets its vertex shader's outputs by
// usage, and a device refuses a 3.0 pixel shader that reads POSITION 0 (Wine's among them). For a
// ps_3_0 program this sets each input declaration's usage and index from the source's line for
// that register; any other program is returned as it is. Throws std::runtime_error("what") when
// the source names a usage that does not exist, or the code declares an input register that the
// source does not name.
std::vector<std::uint8_t> WithPixelInputUsages(const std::string& source,
                                               std::vector<std::uint8_t> code);

}  // namespace velk::d3d9shaders
