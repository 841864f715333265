/*
 * Patches the usage words of input declarations in assembled shader model 3 pixel programs, using
 * the program's own assembly text as the reference. DeclaredInputs first turns the text into a map
 * from register number to finished usage token; WithPixelInputUsages then walks the byte code
 * instruction by instruction and looks up each declared input register there. Words are
 * overwritten in place, so the code keeps its size and layout.
 */
#include "tools/d3d9shaders/ShaderCode.h"

#include <cctype>
#include <cstddef>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace velk::d3d9shaders {

namespace {

constexpr std::uint32_t kDclOpcode = 0x1F;
constexpr std::uint32_t kEndToken = 0x0000FFFF;
constexpr std::uint32_t kInputRegister = 1;

// The declaration usages by their names in the assembly, with their numbers in the byte code.
const std::map<std::string, std::uint32_t>& Usages() {
    static const std::map<std::string, std::uint32_t> usages = {
        {"position", 0},   {"blendweight", 1}, {"blendindices", 2}, {"normal", 3},
        {"psize", 4},      {"texcoord", 5},    {"tangent", 6},      {"binormal", 7},
        {"tessfactor", 8}, {"positiont", 9},   {"color", 10},       {"fog", 11},
        {"depth", 12},     {"sample", 13}};
    return usages;
}

std::string Lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The usage token of every input register the source declares with a usage ("dcl_color1 v1":
// register 1, COLOR 1), by register number.
std::map<std::uint32_t, std::uint32_t> DeclaredInputs(const std::string& source) {
    std::map<std::uint32_t, std::uint32_t> inputs;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string op, reg;
        if (!(words >> op >> reg)) continue;
        op = Lower(op);
        reg = Lower(reg);
        // Sampler declarations such as "dcl_2d s0" stop here, before their suffix could be
        // rejected as an unknown usage.
        if (op.compare(0, 4, "dcl_") != 0 || reg.size() < 2 || reg[0] != 'v') continue;
        // The usage, its index and any modifiers after it ("_centroid", "_pp").
        std::string usage = op.substr(4);
        const std::size_t modifier = usage.find('_');
        if (modifier != std::string::npos) usage.erase(modifier);
        // Splits the trailing digits off the name: "texcoord6" gives index 6 and "texcoord", while
        // plain "color" gets index 0.
        std::size_t digits = usage.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(usage[digits - 1]))) --digits;
        const std::uint32_t index =
            digits < usage.size() ? static_cast<std::uint32_t>(std::stoul(usage.substr(digits)))
                                  : 0;
        usage.erase(digits);
        const auto found = Usages().find(usage);
        // The index has four bits in the token, so anything above 15 would spill into the bits
        // beyond.
        if (found == Usages().end() || index > 15)
            throw std::runtime_error("\"" + line + "\" names no declaration usage");
        // Reads only the digits after the "v", so a write mask is ignored: "v1.xy" is register 1.
        std::size_t end = 1;
        while (end < reg.size() && std::isdigit(static_cast<unsigned char>(reg[end]))) ++end;
        if (end == 1) continue;
        // "dcl_texcoord6 v7" stores 0x80060005 under 7. A later line for the same register
        // replaces the earlier one.
        inputs[static_cast<std::uint32_t>(std::stoul(reg.substr(1, end - 1)))] =
            0x80000000u | found->second | index << 16;
    }
    return inputs;
}

// Reads little-endian; the caller must make sure that four bytes exist at the offset.
std::uint32_t Word(const std::vector<std::uint8_t>& code, std::size_t at) {
    return static_cast<std::uint32_t>(code[at]) | static_cast<std::uint32_t>(code[at + 1]) << 8 |
           static_cast<std::uint32_t>(code[at + 2]) << 16 |
           static_cast<std::uint32_t>(code[at + 3]) << 24;
}

void SetWord(std::vector<std::uint8_t>& code, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) code[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> WithPixelInputUsages(const std::string& source,
                                               std::vector<std::uint8_t> code) {
    // The mask drops the minor version byte; vertex programs start with 0xFFFE and so fail the
    // test.
    if (code.size() < 4 || (Word(code, 0) & 0xFFFFFF00u) != 0xFFFF0300u) return code;
    const std::map<std::uint32_t, std::uint32_t> inputs = DeclaredInputs(source);
    const std::size_t words = code.size() / 4;
    for (std::size_t i = 1; i < words;) {
        const std::uint32_t token = Word(code, 4 * i);
        if (token == kEndToken) break;
        // Must come before the length is read below, since a comment keeps its length in the upper
        // 16 bits, not in bits 24 to 27.
        if ((token & 0xFFFF) == 0xFFFE) {  // a comment: its length in words above
            i += 1 + (token >> 16);
            continue;
        }
        const std::size_t length = token >> 24 & 0xF;
        if ((token & 0xFFFF) == kDclOpcode && length == 2 && i + 2 < words) {
            const std::uint32_t reg = Word(code, 4 * (i + 2));
            // The register type is split: its low three bits sit at 28 to 30, its high two at 11
            // and 12. 0x900F0007 gives type 1, number 7; a sampler's 0xA00F0800 gives 2 | 8 = 10
            // and is left alone.
            const std::uint32_t type = (reg >> 28 & 7) | (reg >> 8 & 0x18);
            if (type == kInputRegister) {
                const std::uint32_t number = reg & 0x7FF;
                const auto found = inputs.find(number);
                if (found == inputs.end())
                    throw std::runtime_error("input register v" + std::to_string(number) +
                                             " is declared without a usage");
                SetWord(code, 4 * (i + 1), found->second);
            }
        }
        // The length excludes the instruction token itself, hence the extra one.
        i += 1 + length;
    }
    return code;
}

}  // namespace velk::d3d9shaders
