// The Direct3D 11 shader assembler and pack writer (tools/d3d11shaders): token words checked by
// hand against the shader model 4.0 encoding, the container's checksum against MD5's own test
// vectors and against Debian's vkd3d-compiler (which refuses a container whose checksum is wrong),
// what vkd3d makes of our programs, errors with FILE:LINE for malformed assembly (never a crash),
// the slot packs, and the built-in templates themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TempFolder.h"
#include "tools/d3d11shaders/ShaderPacks.h"
#include "tools/d3d11shaders/Sm4Assembler.h"

namespace {

using velk::d3d11shaders::AssembleSm4;
using velk::d3d11shaders::AssembleSm4Tokens;
using velk::d3d11shaders::Bytes;

const std::string kShaderFolder =
    std::string(VELK_SOURCE_DIR) + "/Source/Library/Main/Windows/Shaders/D3D11";

// The instruction tokens of one line (after the version and length words).
std::vector<std::uint32_t> Tokens(const std::string& line, const char* version = "ps_4_0") {
    std::vector<std::uint32_t> all = AssembleSm4Tokens(std::string(version) + "\n" + line, "t");
    return std::vector<std::uint32_t>(all.begin() + 2, all.end());
}

// Reads a little-endian word: the bytes 40 00 01 00 give 0x00010040. The top byte is cast before
// its shift because it would otherwise be promoted to a signed int, and a value of 0x80 or more
// would be shifted into the sign bit. The caller makes sure that four bytes follow.
std::uint32_t Word(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A chunk of a container by its name: its data, or empty.
Bytes Chunk(const Bytes& container, const char* name) {
    const std::uint32_t count = Word(container, 28);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The table of chunk offsets starts at byte 32, one word per chunk, counted from the start
        // of the container. At each offset stand a four-character name and a word with the data's
        // length, then the data itself, hence the 8 that is added to reach it.
        const std::uint32_t at = Word(container, 32 + 4 * i);
        if (std::memcmp(container.data() + at, name, 4) == 0)
            return Bytes(container.begin() + at + 8,
                         container.begin() + at + 8 + Word(container, at + 4));
    }
    return {};
}

// One row of a signature chunk, reduced to what the tests compare. The word at byte 12 of a stored
// element is not read, so a difference there goes unnoticed by the comparison.
struct SignatureElement {
    std::string semantic;
    std::uint32_t index, systemValue, reg, mask;
    bool operator==(const SignatureElement& o) const {
        return semantic == o.semantic && index == o.index && systemValue == o.systemValue &&
               reg == o.reg && mask == o.mask;
    }
};

std::vector<SignatureElement> Signature(const Bytes& chunk) {
    std::vector<SignatureElement> out;
    const std::uint32_t count = Word(chunk, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Elements are 24 bytes each and begin after two header words, so element 1 starts at byte
        // 32. The first word of an element is the offset of its name within the chunk's data,
        // where the name ends with a zero byte; the mask is a single byte at offset 20.
        const std::size_t e = 8 + 24 * i;
        out.push_back({reinterpret_cast<const char*>(chunk.data() + Word(chunk, e)),
                       Word(chunk, e + 4), Word(chunk, e + 8), Word(chunk, e + 16), chunk[e + 20]});
    }
    return out;
}

// ---- Encoding ----

struct EncodingCase {
    const char* line;
    std::vector<std::uint32_t> tokens;
};

TEST(D3D11ShaderAssembler, EncodesInstructionsAndDeclarationsAsTheTokenFormatSays) {
    // The first word of an instruction carries its opcode in the low bits and its length in words
    // in the top byte. For "mov o0.xyzw, v0.xyzw", 0x05000036 is opcode 0x36 with five words:
    // itself, then a token and a register index for each operand. In 0x001020f2 the f is the write
    // mask xyzw and the 2 before it the output file; in 0x00101e46 the e4 is the swizzle xyzw, two
    // bits per letter from x upwards, and the 1 the input file.
    const EncodingCase cases[] = {
        {"mov o0.xyzw, v0.xyzw", {0x05000036, 0x001020f2, 0, 0x00101e46, 0}},
        {"dcl_globalFlags refactoringAllowed", {0x0100086a}},
        {"dcl_constantbuffer cb0[4], immediateIndexed", {0x04000059, 0x00208e46, 0, 4}},
        {"dcl_constantbuffer cb3[80], dynamicIndexed", {0x04000859, 0x00208e46, 3, 80}},
        {"dcl_resource_texture2d (float,float,float,float) t0",
         {0x04001858, 0x00107000, 0, 0x5555}},
        {"dcl_sampler s1, mode_default", {0x0300005a, 0x00106000, 1}},
        {"dcl_input v2.xy", {0x0300005f, 0x00101032, 2}},
        {"dcl_input_ps linear v1.xyzw", {0x03001062, 0x001010f2, 1}},
        {"dcl_input_ps_siv linear noperspective v0.xy, position", {0x04002064, 0x00101032, 0, 1}},
        {"dcl_output o0.xyzw", {0x03000065, 0x001020f2, 0}},
        {"dcl_output_siv o0.xyzw, position", {0x04000067, 0x001020f2, 0, 1}},
        {"dcl_temps 3", {0x02000068, 3}},
        {"ret", {0x0100003e}},
        {"loop", {0x01000030}},
        {"endloop", {0x01000016}},
        {"break", {0x01000002}},
        {"else", {0x01000012}},
        {"endif", {0x01000015}},
        // A source swizzle of two letters repeats the last; the sampler has no components.
        {"sample o0.xyzw, v1.xyxx, t0.xyzw, s0",
         {0x09000045, 0x001020f2, 0, 0x00101046, 1, 0x00107e46, 0, 0x00106000, 0}},
        {"sample o0.xyzw, v1.xy, t0.xyzw, s0",
         {0x09000045, 0x001020f2, 0, 0x00101546, 1, 0x00107e46, 0, 0x00106000, 0}},
        // _sat is bit 13; a constant buffer operand has two indices.
        {"mul_sat r0.xyz, r1.xyzx, cb0[2].xyzx",
         {0x08002038, 0x00100072, 0, 0x00100246, 1, 0x00208246, 0, 2}},
        // Modifiers go in an extended operand token; a relative index is an immediate plus a
        // one-component operand.
        {"add r0.x, -r1.y, |cb0[r2.x + 3].w|",
         {0x0c000000, 0x00100012, 0, 0x80100556, 0x41, 1, 0x86208ff6, 0x81, 0, 3, 0x0010000a, 2}},
        {"mov r0.x, -|r1.x|", {0x06000036, 0x00100012, 0, 0x80100006, 0xc1, 1}},
        // The conditional instructions carry the test in bit 18 and read one component.
        {"if_nz r0.x", {0x0304001f, 0x0010000a, 0}},
        {"if_z r0.y", {0x0300001f, 0x0010001a, 0}},
        {"discard_z v1.w", {0x0300000d, 0x0010103a, 1}},
        {"breakc_nz r3.z", {0x03040003, 0x0010002a, 3}},
        // Immediates: floats, integers (negative ones in two's complement) and raw bits.
        {"mov r0.xyzw, l(1.0, 0.5, 0, -2)",
         {0x08000036, 0x001000f2, 0, 0x00004002, 0x3f800000, 0x3f000000, 0, 0xfffffffe}},
        {"mov r0.x, l(0x3f800000)", {0x05000036, 0x00100012, 0, 0x00004001, 0x3f800000}},
        {"mov r0.x, l(-1.5e1)", {0x05000036, 0x00100012, 0, 0x00004001, 0xc1700000}},
        // Two destinations, the first of them null.
        {"imul null, r0.x, r1.x, r2.x",
         {0x08000026, 0x0000d000, 0x00100012, 0, 0x00100006, 1, 0x00100006, 2}},
        {"movc r0.xyzw, r1.xxxx, r2.xyzw, -r3.wzyx",
         {0x0a000037, 0x001000f2, 0, 0x00100006, 1, 0x00100e46, 2, 0x801001b6, 0x41, 3}},
        {"sample_l r0.xyzw, v1.xyxx, t2.xyzw, s2, l(0.0)",
         {0x0b000048, 0x001000f2, 0, 0x00101046, 1, 0x00107e46, 2, 0x00106000, 2, 0x00004001, 0}},
        {"ld r0.xyzw, r1.xyzw, t0.xyzw", {0x0700002d, 0x001000f2, 0, 0x00100e46, 1, 0x00107e46, 0}},
        // rgba letters name the same components.
        {"mov o0.rgba, v1.abgr", {0x05000036, 0x001020f2, 0, 0x001011b6, 1}},
    };
    for (const EncodingCase& c : cases) {
        std::vector<std::uint32_t> got;
        // An exception is turned into a failure for its own line, so one instruction that the
        // assembler refuses does not keep the rest of the table from being checked.
        try {
            got = Tokens(c.line);
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.line << ": " << e.what();
            continue;
        }
        EXPECT_EQ(got, c.tokens) << c.line;
    }
}

TEST(D3D11ShaderAssembler, WritesTheVersionAndLengthWordsAndIgnoresComments) {
    const std::vector<std::uint32_t> vs =
        AssembleSm4Tokens("; a comment\n\nvs_4_0 // another\nret ; the end\n", "t");
    // The high half of the version word tells a vertex shader (1) from a pixel shader (0), and the
    // low half 0x40 is model 4.0. The length counts itself and the version word, so a lone ret
    // makes 3.
    EXPECT_EQ(vs, (std::vector<std::uint32_t>{0x00010040, 3, 0x0100003e}));
    const std::vector<std::uint32_t> ps = AssembleSm4Tokens("ps_4_0\nret\n", "t");
    EXPECT_EQ(ps, (std::vector<std::uint32_t>{0x00000040, 3, 0x0100003e}));
}

// ---- Container ----

TEST(D3D11ShaderAssembler, ItsMd5RoundsMatchTheStandardVectors) {
    // The lengths matter as much as the texts: the empty message is hashed from padding alone,
    // while the 80 digits fill one block of 64 bytes and leave 16 for a second, which exercises
    // the carrying of state from block to block.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : cases) {
        std::uint8_t digest[16];
        velk::d3d11shaders::Md5(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text),
                                digest);
        // Room for 32 hex digits and a closing zero. Each snprintf writes two digits and a zero,
        // and the next one overwrites that zero; the last one ends the string.
        char out[33];
        for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(out, hex) << '"' << text << '"';
    }
}

TEST(D3D11ShaderAssembler, WritesAContainerWithSignaturesProgramAndItsOwnChecksum) {
    const Bytes& code = velk::d3d11shaders::PlaceholderPixelShader();
    // The fixed header is 32 bytes: the name (4), the checksum (16), then version, size and chunk
    // count (4 each). Without that much there would be nothing to read at the offsets below, so
    // the test stops here.
    ASSERT_GE(code.size(), 32u);
    EXPECT_EQ(std::memcmp(code.data(), "DXBC", 4), 0);
    EXPECT_EQ(Word(code, 20), 1u);           // container version
    EXPECT_EQ(Word(code, 24), code.size());  // its size
    EXPECT_EQ(Word(code, 28), 3u);           // ISGN, OSGN, SHDR
    // Sealing a finished container again has to reproduce it exactly, which shows that the stored
    // checksum, bytes 4 to 19, does not feed into its own calculation.
    Bytes resealed = code;
    ASSERT_TRUE(velk::d3d11shaders::SealDxbc(&resealed));
    EXPECT_EQ(resealed, code);
    resealed[code.size() - 1] ^= 1;  // any byte after the checksum changes it
    velk::d3d11shaders::SealDxbc(&resealed);
    EXPECT_NE(std::memcmp(resealed.data() + 4, code.data() + 4, 16), 0);

    const std::vector<SignatureElement> inputs = Signature(Chunk(code, "ISGN"));
    // The fields are semantic, index, system value, register and mask. The position carries system
    // value 1, while an ordinary semantic such as COLOR carries 0; the mask 0xF stands for all
    // four components.
    const std::vector<SignatureElement> expectedInputs = {{"SV_Position", 0, 1, 0, 0xF},
                                                          {"COLOR", 0, 0, 1, 0xF}};
    EXPECT_EQ(inputs, expectedInputs);
    const std::vector<SignatureElement> outputs = Signature(Chunk(code, "OSGN"));
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].semantic, "SV_Target");
    const Bytes shdr = Chunk(code, "SHDR");
    ASSERT_GE(shdr.size(), 8u);
    EXPECT_EQ(Word(shdr, 0), 0x40u);
    // The program's length word counts 32-bit words and includes the two header words, so four
    // times its value must be the whole size of the chunk's data.
    EXPECT_EQ(Word(shdr, 4) * 4, shdr.size());
}

// ---- Oracle: Debian's vkd3d-compiler ----

bool HaveVkd3d() {
    // Being static, the result is worked out once per process and the shell is not started again
    // for each test. Both programs are needed, one to translate and one to make the result
    // readable as text.
    static const int found = std::system(
        "command -v vkd3d-compiler >/dev/null 2>&1 && "
        "command -v spirv-dis >/dev/null 2>&1");
    return found == 0;
}

// vkd3d's translation of a container to SPIR-V, disassembled; "" with the reason in `errors`
// when it refuses the container.
std::string Vkd3dTranslation(const velk::test::TempFolder& folder, const Bytes& code,
                             std::string* errors) {
    program_run::WriteBytes(folder.path() / "in.dxbc", code);
    // One folder serves many calls, so the output of the call before is deleted; otherwise a
    // translation that wrote nothing could be mistaken for a success with stale content.
    std::filesystem::remove(folder.path() / "out.spv");
    const program_run::Result r =
        program_run::Run(folder.path(), "vkd3d-compiler", "-o out.spv in.dxbc", 60, "");
    *errors = r.errors;
    // An empty string stands for a refusal. The text in `errors` was filled before this check, so
    // it is there to be shown or searched whichever way the call ends.
    if (r.exitCode != 0) return "";
    return program_run::Run(folder.path(), "spirv-dis", "out.spv", 60, "").output;
}

TEST(D3D11ShaderAssembler, Vkd3dAcceptsOurChecksumAtEveryLengthAndRefusesAWrongOne) {
    if (!HaveVkd3d()) GTEST_SKIP() << "vkd3d-compiler or spirv-dis is not installed";
    velk::test::TempFolder folder("d3d11asm");
    // Sixteen lengths, one word apart: the checksum's last block takes every form (with the
    // message's tail before its padding, and the tail alone in a block of its own).
    std::string program =
        "ps_4_0\n.isgn SV_Position 0 v0 xyzw\n.isgn COLOR 0 v1 xyzw\n"
        ".osgn SV_Target 0 o0 xyzw\ndcl_input_ps linear v1.xyzw\ndcl_output o0.xyzw\n"
        "mov o0.xyzw, v1.xyzw\n";
    std::vector<std::size_t> residues;
    for (int nops = 0; nops < 16; ++nops) {
        // The ret is added for each assembly and not kept in `program`, since the nops have to go
        // before it and a program must end with ret.
        const Bytes code = AssembleSm4(program + "ret\n", "t");
        // The checksum covers what follows byte 20, in blocks of 64 bytes. Each nop adds one word
        // of 4 bytes, so sixteen successive lengths give sixteen different remainders before they
        // repeat; the count of unique values after the loop proves that none was missed.
        residues.push_back((code.size() - 20) % 64);
        std::string errors;
        EXPECT_NE(Vkd3dTranslation(folder, code, &errors), "") << nops << " nops: " << errors;
        program += "nop\n";
    }
    std::sort(residues.begin(), residues.end());
    EXPECT_EQ(std::unique(residues.begin(), residues.end()) - residues.begin(), 16);
    Bytes wrong = AssembleSm4(program + "ret\n", "t");
    // Byte 10 lies inside the checksum (bytes 4 to 19), so the program itself is intact and only
    // the checksum is wrong. The search for "checksum" in the message then makes sure that this
    // was the reason for the refusal.
    wrong[10] ^= 0x40;
    std::string errors;
    EXPECT_EQ(Vkd3dTranslation(folder, wrong, &errors), "");
    EXPECT_NE(errors.find("checksum"), std::string::npos) << errors;
}

struct OracleCase {
    const char* what;
    const char* body;                       // after the shared declarations
    std::vector<const char*> instructions;  // what the SPIR-V must hold
};

TEST(D3D11ShaderAssembler, Vkd3dReadsTheSameInstructionsAndOperands) {
    if (!HaveVkd3d()) GTEST_SKIP() << "vkd3d-compiler or spirv-dis is not installed";
    velk::test::TempFolder folder("d3d11asm");
    // Declares what the bodies below use between them: registers r0 to r2, a constant buffer of
    // five elements, so that cb1[4] is its last, and dynamic indexing for the case that reads
    // cb1[r0.x + 1]. The bodies carry no ret of their own; it is added when they are assembled.
    const std::string head =
        "ps_4_0\n.isgn SV_Position 0 v0 xyzw\n.isgn COLOR 0 v1 xyzw\n.isgn TEXCOORD 0 v2 xy\n"
        ".osgn SV_Target 0 o0 xyzw\ndcl_constantbuffer cb1[5], dynamicIndexed\n"
        "dcl_sampler s0, mode_default\ndcl_resource_texture2d (float,float,float,float) t0\n"
        "dcl_input_ps linear v1.xyzw\ndcl_input_ps linear v2.xy\ndcl_output o0.xyzw\n"
        "dcl_temps 3\n";
    const OracleCase cases[] = {
        {"sample and multiply",
         "sample r0.xyzw, v2.xyxx, t0.xyzw, s0\nmul o0.xyzw, r0.xyzw, v1.xyzw\n",
         {"OpImageSampleImplicitLod", "OpFMul"}},
        {"saturate", "mul_sat o0.xyzw, v1.xyzw, cb1[0].xyzw\n", {"Clamp", "OpFMul"}},
        {"multiply-add and dot products",
         "mad r0.xyzw, v1.xyzw, cb1[0].xyzw, cb1[4].xyzw\ndp3 r1.x, r0.xyzx, r0.xyzx\n"
         "dp4 o0.x, r0.xyzw, r1.xxxx\nmov o0.yzw, r0.yyzw\n",
         {"Fma", "OpDot"}},
        {"alpha test with discard",
         "lt r0.x, v1.w, cb1[1].y\ndiscard_nz r0.x\nmov o0.xyzw, v1.xyzw\n",
         {"OpFOrdLessThan", "OpKill"}},
        {"branches and modifiers",
         "ge r0.x, v1.x, l(0.5)\nif_nz r0.x\nmov o0.xyzw, -v1.xyzw\nelse\n"
         "mov o0.xyzw, |v1.xyzw|\nendif\n",
         {"OpFOrdGreaterThanEqual", "OpSelectionMerge", "OpFNegate", "FAbs"}},
        {"integer arithmetic and a select",
         "ftoi r0.x, v1.x\niadd r0.x, r0.x, l(3)\nishl r0.x, r0.x, l(1)\nitof r1.x, r0.x\n"
         "movc o0.xyzw, r0.xxxx, v1.xyzw, r1.xxxx\n",
         {"OpConvertFToS", "OpIAdd", "OpShiftLeftLogical", "OpConvertSToF", "OpSelect"}},
        {"relative constant index",
         "ftou r0.x, v1.x\nmov o0.xyzw, cb1[r0.x + 1].xyzw\n",
         {"OpConvertFToU", "OpAccessChain"}},
        {"a loop",
         "mov r0.x, l(0)\nloop\nige r0.y, r0.x, l(4)\nbreakc_nz r0.y\niadd r0.x, r0.x, l(1)\n"
         "endloop\nitof o0.xyzw, r0.xxxx\n",
         {"OpLoopMerge", "OpSGreaterThanEqual", "OpBranchConditional"}},
        {"rounding, roots and exponents",
         "round_ni r0.xyzw, v1.xyzw\nsqrt r1.xyzw, r0.xyzw\nrsq r2.xyzw, r1.xyzw\n"
         "exp r0.xyzw, r2.xyzw\nlog o0.xyzw, r0.xyzw\n",
         {"Floor", "Sqrt", "InverseSqrt", "Exp2", "Log2"}},
    };
    for (const OracleCase& c : cases) {
        std::string errors;
        const std::string spirv =
            Vkd3dTranslation(folder, AssembleSm4(head + c.body + "ret\n", c.what), &errors);
        ASSERT_NE(spirv, "") << c.what << ": " << errors;
        // This is a plain search for a part of the text, so "Clamp" matches whichever clamp
        // instruction the translator picks. Neither the order nor the number of the instructions
        // is checked.
        for (const char* instruction : c.instructions)
            EXPECT_NE(spirv.find(instruction), std::string::npos) << c.what << ": " << instruction;
    }
}

TEST(D3D11ShaderAssembler, Vkd3dAcceptsEveryBuiltInProgram) {
    if (!HaveVkd3d()) GTEST_SKIP() << "vkd3d-compiler or spirv-dis is not installed";
    velk::test::TempFolder folder("d3d11asm");
    std::map<std::string, Bytes> shaders;
    velk::d3d11shaders::AssembleFolder(kShaderFolder, &shaders);
    // The Live2D renderer's programs, a pack of their own.
    velk::d3d11shaders::AssembleFolder(kShaderFolder + "/live2d", &shaders);
    // AssembleFolder adds to the same map on both calls, so a Live2D folder that yielded nothing
    // would otherwise go unnoticed among the programs of the first folder.
    EXPECT_EQ(shaders.count("live2d_ps_masked.pso"), 1u);
    shaders["placeholder vs"] = velk::d3d11shaders::PlaceholderVertexShader();
    shaders["placeholder ps"] = velk::d3d11shaders::PlaceholderPixelShader();
    // The packs hold thousands of programs, many of them the same code under several names: each
    // distinct one is translated once, all of them by one run of parallel translators, so that
    // the check costs seconds rather than a process pair per name.
    std::map<Bytes, std::vector<std::string>> distinct;
    for (const auto& [name, code] : shaders) distinct[code].push_back(name);
    // Leads from a file name back to the shader names that share its code. The pointers stay valid
    // because they point into the nodes of `distinct`, which is not changed after this.
    std::map<std::string, const std::vector<std::string>*> namesOfFile;
    int index = 0;
    for (const auto& [code, names] : distinct) {
        const std::string file = "p" + std::to_string(index++) + ".dxbc";
        program_run::WriteBytes(folder.path() / file, code);
        namesOfFile[file] = &names;
    }
    // Each translator gets its file as $0. A refused p3.dxbc prints "p3.dxbc" to standard output
    // and leaves its reason in p3.dxbc.err, while an accepted one prints nothing. The inner
    // command ends with rm -f, so a refusal does not make the exit code fail; that code reports
    // trouble with running the script itself. The stream is a temporary and is closed at the end
    // of the statement, before the script is run.
    std::ofstream(folder.path() / "translate.sh")
        << "ls *.dxbc | xargs -P \"$(nproc)\" -n 1 sh -c "
           "'vkd3d-compiler -o \"$0.spv\" \"$0\" 2>\"$0.err\" || echo \"$0\"; rm -f \"$0.spv\"'\n";
    const program_run::Result run = program_run::Run(folder.path(), "sh", "translate.sh", 1200, "");
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::istringstream refused(run.output);
    for (std::string file; std::getline(refused, file);) {
        const auto found = namesOfFile.find(file);
        // Every line printed has to be one of the files written above; anything else means that
        // the script's output is not the list of refusals this loop takes it for.
        ASSERT_NE(found, namesOfFile.end()) << file;
        ADD_FAILURE() << found->second->front() << " (and " << found->second->size() - 1
                      << " more of the same code): "
                      << program_run::ReadText(folder.path() / (file + ".err"));
    }
    // The two placeholders alone would make two distinct programs, so more than two shows that the
    // template folders contributed something to the check.
    EXPECT_GT(distinct.size(), 2u);
}

// ---- Errors ----

struct ErrorCase {
    const char* source;
    const char* message;  // the whole error, or its start
};

TEST(D3D11ShaderAssembler, RefusesMalformedAssemblyNamingFileAndLine) {
    const ErrorCase cases[] = {
        {"mov r0.x, r1.x\n", "f.asm:1: the program must begin with vs_4_0 or ps_4_0"},
        {"", "f.asm:0: no vs_4_0 or ps_4_0 line"},
        {"ps_4_0\nps_4_0\n", "f.asm:2: a second ps_4_0"},
        {"ps_4_0\nfoo r0.x, r1.x\n", "f.asm:2: unknown instruction \"foo\""},
        {"ps_4_0\n\nmov r0.x\n", "f.asm:3: mov takes 2 operands, not 1"},
        {"ps_4_0\nmov r0.xx, r1.x\n", "f.asm:2: bad mask \".xx\""},
        {"ps_4_0\nmov r0.yx, r1.x\n", "f.asm:2: bad mask \".yx\""},
        {"ps_4_0\nmov r0.x, r1.q\n", "f.asm:2: bad components \".q\""},
        {"ps_4_0\nmov r0.x, r1.xyzwx\n", "f.asm:2: bad components \".xyzwx\""},
        {"ps_4_0\nmov v0.x, r1.x\n", "f.asm:2: an input cannot be written"},
        {"ps_4_0\nmov r0.x, o0.x\n", "f.asm:2: an output cannot be read"},
        {"ps_4_0\nmov l(1.0), r0.x\n", "f.asm:2: an immediate cannot be written"},
        {"ps_4_0\nmov r0, l(1.0, 2.0)\n", "f.asm:2: an immediate takes 1 or 4 values, not 2"},
        {"ps_4_0\nmov r0.x, l(1.0.0)\n", "f.asm:2: bad value \"1.0.0\""},
        {"ps_4_0\nmov r0.x, l(99999999999)\n", "f.asm:2: bad value \"99999999999\""},
        {"ps_4_0\nmov r0.x, l(0xZZ)\n", "f.asm:2: bad value \"0xZZ\""},
        {"ps_4_0\nmov r0.x, cb0.x\n", "f.asm:2: \"cb0.x\" needs [element]"},
        {"ps_4_0\nmov r0.x, cb0[r1.xy].x\n", "f.asm:2: an index register takes one component"},
        {"ps_4_0\nmov r0.x, cb0[2.x\n", "f.asm:2: unbalanced brackets"},
        {"ps_4_0\nmov r0.x, q7.x\n", "f.asm:2: unknown register \"q7.x\""},
        {"ps_4_0\nmov r0.x, r.x\n", "f.asm:2: bad register number \"\""},
        {"ps_4_0\nmov r0.x, r99999.x\n", "f.asm:2: register number 99999 is over 4095"},
        {"ps_4_0\nmov r0.x, |r1.x\n", "f.asm:2: \"|\" without its closing \"|\""},
        {"ps_4_0\nmov r0.x, s0\n", "f.asm:2: a sampler is not a value"},
        {"ps_4_0\nsample r0, v1, t0, r1\n", "f.asm:2: a sampler sN is needed, not \"r1\""},
        {"ps_4_0\nsample r0, v1, r2, s0\n", "f.asm:2: a resource tN is needed, not \"r2\""},
        {"ps_4_0\nif r0.x\n", "f.asm:2: if needs _z or _nz"},
        {"ps_4_0\nret_sat\n", "f.asm:2: ret takes no _sat"},
        {"ps_4_0\nmov r0.x, r1.x,\n", "f.asm:2: an empty operand"},
        {"ps_4_0\ndcl_temps x\n", "f.asm:2: bad temp count \"x\""},
        {"ps_4_0\ndcl_globalFlags everything\n", "f.asm:2: unknown global flag \"everything\""},
        {"ps_4_0\ndcl_constantbuffer cb0[0], immediateIndexed\n", "f.asm:2: bad constant buffer"},
        {"ps_4_0\ndcl_constantbuffer cb14[4], immediateIndexed\n",
         "f.asm:2: constant buffer slots are cb0 to cb13"},
        {"ps_4_0\ndcl_constantbuffer cb0[4], sometimesIndexed\n", "f.asm:2: unknown access"},
        {"ps_4_0\ndcl_sampler s0, mode_odd\n", "f.asm:2: unknown sampler mode"},
        {"ps_4_0\ndcl_resource_texture9d (float,float,float,float) t0\n",
         "f.asm:2: unknown resource"},
        {"ps_4_0\ndcl_resource_texture2d (float,float,float) t0\n",
         "f.asm:2: dcl_resource_texture2d needs four return types"},
        {"ps_4_0\ndcl_resource_texture2d (float,float,float,half) t0\n",
         "f.asm:2: unknown return type \"half\""},
        {"ps_4_0\ndcl_input_ps smooth v1.xyzw\n", "f.asm:2: unknown interpolation \"smooth\""},
        {"vs_4_0\ndcl_input_ps linear v1.xyzw\n", "f.asm:2: dcl_input_ps is for pixel shaders"},
        {"ps_4_0\ndcl_output_siv o0.xyzw, elsewhere\n", "f.asm:2: unknown system value"},
        {"ps_4_0\ndcl_bogus r0\n", "f.asm:2: unknown declaration"},
        {"ps_4_0\n.isgn COLOR 0 v1\n", "f.asm:2: .isgn needs SEMANTIC INDEX REG MASK"},
        {"ps_4_0\n.isgn COLOR 0 o1 xyzw\n", "f.asm:2: vN is needed"},
        {"ps_4_0\n.isgn COLOR 0 v1.x xyzw\n", "f.asm:2: write the register and its mask apart"},
        {"ps_4_0\n.isgn SV_Wrong 0 v1 xyzw\n", "f.asm:2: unknown system value \"SV_Wrong\""},
        {"ps_4_0\n.isgn COLOR 0 v1 xyzw\n.isgn COLOR 0 v2 xyzw\n", "f.asm:3: a second COLOR 0"},
        {"ps_4_0\n.isgn COLOR 0 v1 xyzw\n.isgn COLOR 1 v1 x\n",
         "f.asm:3: two signature entries share v1"},
        {"ps_4_0\n.osgn SV_VertexID 0 o0 x\n", "f.asm:2: SV_VertexID is not an output"},
        {"ps_4_0\nmov r0.x, r1.x\n", "f.asm: the program must end with ret"},
    };
    for (const ErrorCase& c : cases) {
        try {
            AssembleSm4(c.source, "f.asm");
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const std::runtime_error& e) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix: the message may go on after the expected text but must begin with
            // it. An exception of another type is not caught here and fails the test.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
                << c.source << "\n  gave: " << e.what() << "\n  want: " << c.message;
        }
    }
}

TEST(D3D11ShaderAssembler, NamesTheTemplateLineOfAVariantsFault) {
    std::map<std::string, Bytes> shaders;
    velk::test::TempFolder folder("d3d11asm");
    std::ofstream(folder.path() / "t.asm")
        << "#switch A 0 1\n#output t{A}\nps_4_0\n#if A\nmov r0.x, r9\n#endif\nbogus\nret\n";
    try {
        velk::d3d11shaders::AssembleFolder(folder.Text(), &shaders);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        // Variant A=0 reaches "bogus" on line 7 of the template first.
        EXPECT_EQ(std::string(e.what()),
                  (folder.path() / "t.asm").string() + ":7: unknown instruction \"bogus\"");
    }
}

// Random damage to a good program: every result is either a program or an error naming the
// file and a line, never a crash or another kind of exception.
TEST(D3D11ShaderAssembler, DamagedProgramsGiveErrorsNeverACrash) {
    const std::string good =
        "ps_4_0\n.isgn SV_Position 0 v0 xyzw\n.isgn COLOR 0 v1 xyzw\n.isgn TEXCOORD 0 v2 xy\n"
        ".osgn SV_Target 0 o0 xyzw\ndcl_constantbuffer cb1[5], immediateIndexed\n"
        "dcl_sampler s0, mode_default\ndcl_resource_texture2d (float,float,float,float) t0\n"
        "dcl_input_ps linear v1.xyzw\ndcl_input_ps linear v2.xy\ndcl_output o0.xyzw\n"
        "dcl_temps 2\nsample r0.xyzw, v2.xyxx, t0.xyzw, s0\nmul_sat r0.xyzw, r0.xyzw, v1.xyzw\n"
        "add r1.x, -|r0.w|, cb1[r0.x + 1].y\ndiscard_nz r1.x\nmov o0.xyzw, l(1.0, 0.5, 0, -2)\n"
        "ret\n";
    // The undamaged program must assemble; if it did not, the refusals counted below would say
    // nothing about the damage.
    ASSERT_NO_THROW(AssembleSm4(good, "g.asm"));
    // These are characters that assembly is made of, including the newline, the comment sign and
    // brackets, so that many edits give text that is nearly right and gets past the first checks.
    const std::string alphabet = "rvoclt0123456789.,[]()|-+ xyzw_;\n#abs";
    // The seed is fixed and the standard defines this generator's output exactly, so each run
    // makes the same damage and a failing round can be repeated.
    std::mt19937 random(20261213);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The text cannot become empty here: at most four edits are made and each removes at
            // most three characters, twelve in all, from a program of several hundred.
            const std::size_t at = random() % text.size();
            switch (random() % 3) {
                case 0:
                    // Near the end of the text fewer characters than asked for may be left; erase
                    // then removes just those.
                    text.erase(at, 1 + random() % 3);
                    break;
                case 1:
                    text.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
                default:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
            }
        }
        try {
            // Only runtime_error is caught, so an exception of any other type ends the test as a
            // failure, which is part of what it checks.
            AssembleSm4(text, "g.asm");
        } catch (const std::runtime_error& e) {
            ++refused;
            ASSERT_EQ(std::string(e.what()).rfind("g.asm:", 0), 0u) << e.what();
        }
    }
    // Guards the test itself: if fewer than about a third of the 3000 rounds were refused, the
    // edits would hardly be reaching the error paths.
    EXPECT_GT(refused, 1000);
}

// ---- Slot packs ----

TEST(D3D11ShaderPacks, SlotListsRefuseWhatWouldShiftOrRepeatASlot) {
    using velk::d3d11shaders::ParseSlotList;
    // A "-" marks a slot without a shader and may appear as often as needed, whereas a name may
    // appear once. The comment line takes no slot, so the list has the four that the last argument
    // demands.
    EXPECT_EQ(ParseSlotList("; comment\na\n-\nb\n-\n", "s", 4),
              (std::vector<std::string>{"a", "-", "b", "-"}));
    const ErrorCase cases[] = {
        {"a\n\nb\n", "s:2: a blank line"},
        {"a\nb c\n", "s:2: a slot name with spaces"},
        {"a\nb\na\n", "s:3: a second slot named a"},
        {"a\nb\n", "s:2: 2 slots listed, not 4"},
    };
    for (const ErrorCase& c : cases) {
        try {
            ParseSlotList(c.source, "s", 4);
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST(D3D11ShaderPacks, APackIsTheSizesThenTheCodesInSlotOrder) {
    const std::map<std::string, Bytes> shaders = {{"a", {1, 2, 3}}, {"b", {4, 5}}};
    std::vector<std::string> placeholders;
    // With the third argument false, a slot whose shader does not exist gets a placeholder, a
    // vertex or a pixel shader as the name's beginning says, and its name is reported in slot
    // order. "-" is not reported, since that slot is meant to be empty.
    const Bytes pack = velk::d3d11shaders::BuildSlotPack(
        {"b", "-", "a", "vs_missing", "ps_missing"}, shaders, false, &placeholders);
    EXPECT_EQ(placeholders, (std::vector<std::string>{"vs_missing", "ps_missing"}));
    const Bytes& vs = velk::d3d11shaders::PlaceholderVertexShader();
    const Bytes& ps = velk::d3d11shaders::PlaceholderPixelShader();
    // Five slots give five sizes of 16 bits, low byte first, which take 10 bytes; "-" has size 0.
    // The codes follow without gaps, so a slot's code is found by adding up the sizes before it:
    // "a" starts at 10 + 2 + 0 = 12, after the two bytes of "b" and the empty slot.
    Bytes expected = {2,
                      0,
                      0,
                      0,
                      3,
                      0,
                      static_cast<std::uint8_t>(vs.size()),
                      static_cast<std::uint8_t>(vs.size() >> 8),
                      static_cast<std::uint8_t>(ps.size()),
                      static_cast<std::uint8_t>(ps.size() >> 8),
                      4,
                      5,
                      1,
                      2,
                      3};
    expected.insert(expected.end(), vs.begin(), vs.end());
    expected.insert(expected.end(), ps.begin(), ps.end());
    EXPECT_EQ(pack, expected);
    // The stand-ins are real programs of their kind.
    EXPECT_EQ(Word(Chunk(vs, "SHDR"), 0), 0x00010040u);
    EXPECT_EQ(Word(Chunk(ps, "SHDR"), 0), 0x00000040u);
    // The same kind of gap is an error when the third argument is true; no placeholder is put in,
    // so a null list of placeholders is fine here.
    EXPECT_THROW(velk::d3d11shaders::BuildSlotPack({"missing"}, shaders, true, nullptr),
                 std::runtime_error);
    // A size field of 16 bits holds at most 65535, so a code of 65536 bytes is one too many and
    // must be refused instead of being stored as 0.
    EXPECT_THROW(velk::d3d11shaders::BuildSlotPack({"big"}, {{"big", Bytes(65536)}}, true, nullptr),
                 std::runtime_error);
}

// ---- The built-in templates ----

TEST(D3D11BuiltinShaderTemplates, BaseSlotListNamesTheTablesInOrder) {
    std::ifstream in(kShaderFolder + "/base.slots");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> slots =
        velk::d3d11shaders::ParseSlotList(text, "base.slots", velk::d3d11shaders::kBaseSlots);
    // Each landmark is the first or last slot of a group or one inside it, so a line added or lost
    // in the list moves the landmarks after it. The textured group starts at 21 and its index is
    // 21 + 56b + 8f + 4v + 2p + n: b1_f3_v1_p1_n1 is 21 + 56 + 24 + 4 + 2 + 1 = 108, and the last,
    // b3_f6_v1_p1_n1, is 21 + 168 + 48 + 7 = 244.
    const std::pair<int, const char*> landmarks[] = {
        {0, "vs_base_t0"},
        {6, "vs_base_t6"},
        {7, "ps2d_notex_f0_n0"},
        {20, "ps2d_notex_f6_n1"},
        {21, "ps2d_tex_b0_f0_v0_p0_n0"},
        {21 + 1 * 56 + 3 * 8 + 4 + 2 + 1, "ps2d_tex_b1_f3_v1_p1_n1"},
        {244, "ps2d_tex_b3_f6_v1_p1_n1"},
        {245, "ps_mask"},
        {246, "ps_mask_rev"},
        {247, "ps_maskgraph_c0"},
        {251, "ps_maskgraph_rev_c0"},
        {255, "vs_simple"},
        {256, "vs_simple8"},
        {257, "ps_simple"},
    };
    for (const auto& [index, name] : landmarks) EXPECT_EQ(slots[index], name) << index;
}

// The input signature of each base vertex shader is what the type's input layout gives: the same
// semantics, indices and component counts.
TEST(D3D11BuiltinShaderTemplates, BaseVertexShadersTakeTheirTypesLayouts) {
    std::map<std::string, Bytes> shaders;
    velk::d3d11shaders::AssembleFolder(kShaderFolder, &shaders);
    using E = SignatureElement;
    // Indexed by the type number in vs_base_tN. The mask gives the component count: 0xF is four,
    // 0x7 three, 0x3 two. Types 0 to 2 take a position of four components, types 3 to 6 one of
    // three. Registers run from 0 without gaps in the order of the elements.
    const std::vector<std::vector<E>> layouts = {
        {{"POSITION", 0, 0, 0, 0xF}, {"COLOR", 0, 0, 1, 0xF}},
        {{"POSITION", 0, 0, 0, 0xF}, {"COLOR", 0, 0, 1, 0xF}, {"TEXCOORD", 0, 0, 2, 0x3}},
        {{"POSITION", 0, 0, 0, 0xF},
         {"COLOR", 0, 0, 1, 0xF},
         {"COLOR", 1, 0, 2, 0xF},
         {"TEXCOORD", 0, 0, 3, 0x3},
         {"TEXCOORD", 1, 0, 4, 0x3}},
        {{"POSITION", 0, 0, 0, 0x7}, {"COLOR", 0, 0, 1, 0xF}},
        {{"POSITION", 0, 0, 0, 0x7}, {"COLOR", 0, 0, 1, 0xF}, {"TEXCOORD", 0, 0, 2, 0x3}},
        {{"POSITION", 0, 0, 0, 0x7},
         {"NORMAL", 0, 0, 1, 0x7},
         {"COLOR", 0, 0, 2, 0xF},
         {"COLOR", 1, 0, 3, 0xF},
         {"TEXCOORD", 0, 0, 4, 0x3},
         {"TEXCOORD", 1, 0, 5, 0x3}},
        {{"POSITION", 0, 0, 0, 0x7},
         {"POSITION", 1, 0, 1, 0xF},
         {"NORMAL", 0, 0, 2, 0x7},
         {"TANGENT", 0, 0, 3, 0x7},
         {"BINORMAL", 0, 0, 4, 0x7},
         {"COLOR", 0, 0, 5, 0xF},
         {"COLOR", 1, 0, 6, 0xF},
         {"TEXCOORD", 0, 0, 7, 0x3},
         {"TEXCOORD", 1, 0, 8, 0x3}},
    };
    // What the pixel shaders read: position, then the colours and coordinates in this order.
    const std::vector<std::vector<E>> outputs = {
        {{"SV_Position", 0, 1, 0, 0xF}, {"COLOR", 0, 0, 1, 0xF}},
        {{"SV_Position", 0, 1, 0, 0xF}, {"COLOR", 0, 0, 1, 0xF}, {"TEXCOORD", 0, 0, 2, 0x3}},
        {{"SV_Position", 0, 1, 0, 0xF},
         {"COLOR", 0, 0, 1, 0xF},
         {"COLOR", 1, 0, 2, 0xF},
         {"TEXCOORD", 0, 0, 3, 0x3},
         {"TEXCOORD", 1, 0, 4, 0x3}},
    };
    // Seven input layouts lead to three sets of outputs. Types 5 and 6, for example, both use set
    // 2 like type 2: their normals, and type 6's further position, tangent and binormal, are
    // inputs that the outputs do not repeat.
    const int outputOf[7] = {0, 1, 2, 0, 1, 2, 2};
    for (int t = 0; t < 7; ++t) {
        const std::string name = "vs_base_t" + std::to_string(t);
        // Stops the test when the shader is missing, because the indexing below would quietly add
        // an empty program under that name and there would be no signature to read.
        ASSERT_EQ(shaders.count(name), 1u) << name;
        EXPECT_EQ(Signature(Chunk(shaders[name], "ISGN")), layouts[t]) << name;
        EXPECT_EQ(Signature(Chunk(shaders[name], "OSGN")), outputs[outputOf[t]]) << name;
    }
    // The position comes in with two components and goes out with four. The eight coordinates
    // follow in registers 1 to 8, with the same register on both sides.
    std::vector<E> simple = {{"POSITION", 0, 0, 0, 0x3}};
    std::vector<E> simpleOut = {{"SV_Position", 0, 1, 0, 0xF}};
    for (std::uint32_t i = 0; i < 8; ++i) {
        simple.push_back({"TEXCOORD", i, 0, i + 1, 0x3});
        simpleOut.push_back({"TEXCOORD", i, 0, i + 1, 0x3});
    }
    EXPECT_EQ(Signature(Chunk(shaders["vs_simple8"], "ISGN")), simple);
    EXPECT_EQ(Signature(Chunk(shaders["vs_simple8"], "OSGN")), simpleOut);
    // Three elements are kept, the position and TEXCOORD 0 and 1, which makes vs_simple the same
    // shader interface as vs_simple8 cut down to two coordinates.
    simple.resize(3);
    simpleOut.resize(3);
    EXPECT_EQ(Signature(Chunk(shaders["vs_simple"], "ISGN")), simple);
    EXPECT_EQ(Signature(Chunk(shaders["vs_simple"], "OSGN")), simpleOut);
}

}  // namespace
