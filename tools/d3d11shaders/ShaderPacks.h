// The Direct3D 11 back end's shader packs as the build makes them: the slot lists, the decoded
// slot-pack layout (one little-endian uint16 size per slot, then the code of every non-empty slot
// back to back in slot order) and the stand-in programs of slots whose shader is not written yet.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tools/d3d11shaders/Sm4Assembler.h"

namespace velk::d3d11shaders {

// The packs' slot counts, fixed by the back end's tables.
constexpr std::size_t kBaseSlots = 290;
constexpr std::size_t kFilterSlots = 512;
constexpr std::size_t kNormal3DSlots = 2822;
constexpr std::size_t kModelSlots = 2476;

// One name per line ("-" for an absent slot); lines starting with ';' or '#' are comments. Throws
// "FILE:LINE: what" for a blank line, a name with spaces, a name listed twice, or (when
// `expected` is not 0) a count other than `expected`.
std::vector<std::string> ParseSlotList(const std::string& text, const std::string& fileName,
                                       std::size_t expected);

// Fills the slots from `shaders` by name. A name no shader has is an error when `strict`, else
// it gets the stand-in program of its kind (a name starting with "vs" is a vertex shader) and is
// added to `placeholders`. Throws for a code over 65,535 bytes.
Bytes BuildSlotPack(const std::vector<std::string>& slots,
                    const std::map<std::string, Bytes>& shaders, bool strict,
                    std::vector<std::string>* placeholders);

// The stand-ins: a vertex shader passing POSITION 0 (xyzw), COLOR 0 and TEXCOORD 0 (xy) through
// to SV_Position, COLOR 0 and TEXCOORD 0, and a pixel shader writing COLOR 0 of the vertex.
const Bytes& PlaceholderVertexShader();
const Bytes& PlaceholderPixelShader();

// Every variant of every template (*.asm) in a folder, assembled, by name; a file without
// #output is one program named as the file without ".asm". Throws for two programs of one name.
void AssembleFolder(const std::string& folder, std::map<std::string, Bytes>* shaders);

}  // namespace velk::d3d11shaders
