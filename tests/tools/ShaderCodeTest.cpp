// The mend of MojoShader's pixel shader input declarations, over code as the assembler writes it:
// every input of a pixel shader declared POSITION 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/d3d9shaders/ShaderCode.h"

namespace {

using velk::d3d9shaders::WithPixelInputUsages;

std::vector<std::uint8_t> Bytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return out;
}

constexpr std::uint32_t kDcl = 0x0200001F, kAsWritten = 0x80000000;
constexpr std::uint32_t kInput0 = 0x900F0000;  // v0, all four components
constexpr std::uint32_t kSampler0 = 0xA00F0800;

// The code of "ps_3_0 / dcl_color1 v0 / dcl_texcoord6_centroid v1 / dcl_2d s0 /
// texld r0, v1, s0 / mov oC0, r0" as the assembler writes it, behind a comment of its own.
std::vector<std::uint32_t> AsAssembled(std::uint32_t version) {
    return {version,
            0x0001FFFE, 0x12345678,  // a comment of one word
            kDcl, kAsWritten, kInput0,
            kDcl, kAsWritten, kInput0 + 1,
            kDcl, 0x90000000, kSampler0,  // the sampler's declaration: its texture type
            0x03000042, 0x800F0000, 0x90E40001, 0xA0E40800,
            0x02000001, 0x800F0800, 0x80E40000,
            0x0000FFFF};
}

const char* const kSource =
    "ps_3_0\n"
    "// inputs\n"
    "dcl_color1 v0\n"
    "  DCL_TEXCOORD6_centroid v1\n"
    "dcl_2d s0\n"
    "texld r0, v1, s0\n"
    "mov oC0, r0\n";

TEST(ShaderCode, AShaderModel3PixelShaderTakesItsInputUsagesFromTheSource) {
    std::vector<std::uint32_t> expected = AsAssembled(0xFFFF0300);
    expected[4] = 0x80000000 | 10 | 1 << 16;  // COLOR 1
    expected[7] = 0x80000000 | 5 | 6 << 16;   // TEXCOORD 6
    EXPECT_EQ(WithPixelInputUsages(kSource, Bytes(AsAssembled(0xFFFF0300))), Bytes(expected));
}

TEST(ShaderCode, OtherProgramsAreLeftAsTheyAre) {
    // Below 3.0 a pixel shader's usages play no part; vertex shaders' are written right.
    for (std::uint32_t version : {0xFFFF0200u, 0xFFFE0300u, 0xFFFE0200u}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(WithPixelInputUsages(kSource, Bytes(AsAssembled(version))),
                  Bytes(AsAssembled(version)));
    }
    EXPECT_TRUE(WithPixelInputUsages(kSource, {}).empty());
}

TEST(ShaderCode, RefusesAUsageItDoesNotKnowAndAnInputTheSourceLeavesUnnamed) {
    const struct {
        const char* source;
        const char* what;
    } cases[] = {
        {"ps_3_0\ndcl_colour0 v0\ndcl_texcoord0 v1\n", "dcl_colour0 v0"},
        {"ps_3_0\ndcl_color16 v0\ndcl_texcoord0 v1\n", "dcl_color16 v0"},
        {"ps_3_0\ndcl_color0 v0\n", "v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        try {
            WithPixelInputUsages(c.source, Bytes(AsAssembled(0xFFFF0300)));
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

}  // namespace
