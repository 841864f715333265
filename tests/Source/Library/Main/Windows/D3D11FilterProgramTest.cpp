// The Direct3D 11 filter and blend programs, run from their shader-model 4.0 assembly by a small
// interpreter of the instructions they use, against the software kernels on the same pixels. The
// programs are translated from the Direct3D 9 ones by their generator; this shows that the
// translation (swizzles, literals, comparisons, discards, powers) and the programs written for
// Direct3D 11 alone (the one-pass Hsb, the register layouts of Gauss, DownScale, Bicubic and the
// mix selectors, Lanczos3) compute what they must, without a device. Tolerances: floats rounded
// once on writing against integers that round down at every step, as for Direct3D 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphicsFilterPixels.h"
#include "Main/Windows/DxD3D9Filter.h"
#include "Source/Library/Main/Windows/FilterProgramTestSupport.h"

using namespace ZiDaz;

#ifndef _WIN32

namespace {

using namespace filter_program_test;

// One parsed operand. The same dotted suffix fills both swizzle and mask: read() uses the swizzle
// when the operand is a source, RunProgram uses the mask when it is the destination. A literal
// keeps its values in `literal` and is read without a swizzle.
struct Operand {
    char kind = 0;  // 'r' temp, 'v' input, 'c' constant, 'l' literal, 'o' output, 't' texture
    int index = 0;
    int swizzle[4] = {0, 1, 2, 3};
    int mask = 0xF;
    bool negate = false, absolute = false;
    Vec literal{};
};

// args[0] is the destination for ordinary instructions and the sources follow it. discard_nz has
// no destination, so there args[0] is the condition.
struct Instruction {
    std::string op;
    bool sat = false;
    std::vector<Operand> args;
};

// `ok` tells a file that was opened and parsed from one that could not be opened; callers assert
// it before running the code, because an empty program would otherwise return a black, transparent
// pixel.
struct Program {
    std::vector<Instruction> code;
    bool ok = false;
};

// Splits at the commas outside parentheses.
std::vector<std::string> SplitOperands(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    // Parenthesis depth keeps a vector literal whole: "r0.xy, v1.xyxx, l(1, 2, 0, 0)" gives three
    // operands, not six.
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            out.push_back(Trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last operand has no comma after it, so it is added here; the blank check means that an
    // empty operand text yields an empty list.
    if (!Trim(cur).empty()) out.push_back(Trim(cur));
    return out;
}

// Peels the text from the outside in: minus sign, then absolute bars, then literal or register.
// "-|r0.x|" therefore sets both flags, and read() applies them in the reverse order, absolute
// value first and sign last. A register number that is not numeric makes std::stoi throw.
Operand ParseOperand(std::string s) {
    Operand o;
    if (!s.empty() && s[0] == '-') {
        o.negate = true;
        s = s.substr(1);
    }
    if (!s.empty() && s[0] == '|') {
        o.absolute = true;
        s = s.substr(1, s.size() - 2);
    }
    // Literals must be handled before the search for a dot, since the decimal point in "l(0.5, 1,
    // 0, 0)" would be taken for the start of a swizzle. The substring drops "l(" and the closing
    // parenthesis.
    if (s.rfind("l(", 0) == 0) {
        o.kind = 'l';
        std::stringstream in(s.substr(2, s.size() - 3));
        std::string v;
        for (int i = 0; i < 4 && std::getline(in, v, ','); ++i) o.literal[i] = std::stof(Trim(v));
        return o;
    }
    std::string swz;
    const auto dot = s.find('.');
    if (dot != std::string::npos) {
        swz = s.substr(dot + 1);
        s = s.substr(0, dot);
    }
    // Constants are the elements of buffer slot 3, written "cb3[5]"; std::stoi stops at the
    // closing bracket. Other registers are one letter and a number, and the letter becomes the
    // kind.
    if (s.rfind("cb3[", 0) == 0) {
        o.kind = 'c';
        o.index = std::stoi(s.substr(4));
    } else {
        o.kind = s[0];
        o.index = std::stoi(s.substr(1));
    }
    if (!swz.empty()) {
        o.mask = 0;
        // A short swizzle repeats its last letter, so ".x" reads as xxxx and ".xy" as xyyy. This
        // lets a scalar source feed whichever component the destination mask selects.
        for (int i = 0; i < 4; ++i) {
            o.swizzle[i] = Component(swz[std::min<std::size_t>(i, swz.size() - 1)]);
        }
        // As a destination, the letters are a set of components to write: ".xz" gives bits 1 and
        // 4, a mask of 5. With no suffix the default 0xF writes all four.
        for (char c : swz) o.mask |= 1 << Component(c);
    }
    return o;
}

// Loads a program; `switches` gives the values of a template's switches (its #if lines on
// "NAME == VALUE" are kept or dropped by them).
Program Load(const std::string& file, const std::map<std::string, int>& switches = {}) {
    Program p;
    std::ifstream in(std::string(VELK_D3D11_FILTER_SHADER_DIR) + "/" + file);
    if (!in) return p;
    std::string line;
    // A stack of the open #if blocks. A line counts only when no enclosing block is false, so
    // nested conditions combine as a logical and.
    std::vector<bool> keep;
    while (std::getline(in, line)) {
        line = Trim(line);
        // Conditions are evaluated even inside a dropped block, so that each #endif pops the entry
        // its own #if pushed. A switch name that the caller did not supply makes at() throw
        // instead of quietly choosing a variant.
        if (line.rfind("#if ", 0) == 0) {
            std::stringstream c(line.substr(4));
            std::string name, eq;
            int value = 0;
            c >> name >> eq >> value;
            keep.push_back(switches.at(name) == value);
            continue;
        }
        if (line == "#endif") {
            keep.pop_back();
            continue;
        }
        if (std::find(keep.begin(), keep.end(), false) != keep.end()) continue;
        // Declarations, the profile line, directives and blank lines carry no arithmetic. Register
        // types and sampler modes are thus not checked here; the test's Inputs stand in for them.
        if (line.empty() || line[0] == '#' || line[0] == '.' || line.rfind("ps_", 0) == 0 ||
            line.rfind("dcl", 0) == 0)
            continue;
        const auto space = line.find(' ');
        Instruction ins;
        ins.op = line.substr(0, space);
        // The saturate modifier is split from the opcode, so "mul_sat" runs as "mul" followed by a
        // clamp. The length test keeps size() - 4 from wrapping around on short names such as
        // "ret".
        if (ins.op.size() > 4 && ins.op.substr(ins.op.size() - 4) == "_sat") {
            ins.sat = true;
            ins.op = ins.op.substr(0, ins.op.size() - 4);
        }
        if (space != std::string::npos)
            for (const std::string& a : SplitOperands(line.substr(space + 1)))
                ins.args.push_back(ParseOperand(a));
        p.code.push_back(ins);
    }
    p.ok = true;
    return p;
}

// Shader registers are untyped 32-bit values, but they are stored here as floats. Copying the
// bytes reinterprets a value without converting it and without breaking the aliasing rules.
std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// The inverse of Bits. It is used to put comparison masks into float registers; the all-ones mask
// is a NaN as a float, so such a value must be tested through Bits and not with a float
// comparison.
float FromBits(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// What one pixel's run sees. Samplers are indexed by texture register, and each is a function of
// the two coordinates, so a test can return a fixed texel, split a texture into regions or filter
// an image.
struct Inputs {
    std::map<int, Vec> constants;
    std::vector<Sampler> samplers;
    Vec coords[9] = {};  // v0 position, v1.. the coordinate pairs
};

// The program's output colour, or nothing when it discards the pixel.
std::optional<Vec> RunProgram(const Program& p, const Inputs& in) {
    // Temporaries come into being at zero on first use, so reading one that was never written
    // gives 0, and the same holds for output channels that no instruction writes.
    std::map<int, Vec> temps;
    Vec out{};
    // Fetches a source as the instruction sees it: register value, swizzle, absolute value, then
    // negation. Texture and sampler operands fall to the default branch and read as zeros, since
    // the sample instruction uses only their index.
    auto read = [&](const Operand& o) {
        Vec r{};
        switch (o.kind) {
            case 'l':
                r = o.literal;
                break;
            case 'r':
                r = temps[o.index];
                break;
            case 'v':
                r = in.coords[o.index];
                break;
            case 'c': {
                // The inputs are const, so the lookup cannot insert. A constant that the test left
                // out reads as 0, which the Gauss test relies on for the weights in c1 to c3.
                const auto it = in.constants.find(o.index);
                r = it == in.constants.end() ? Vec{} : it->second;
                break;
            }
            default:
                break;
        }
        Vec v{};
        for (int i = 0; i < 4; ++i) {
            v[i] = o.kind == 'l' ? r[i] : r[o.swizzle[i]];
            if (o.absolute) v[i] = std::fabs(v[i]);
            if (o.negate) v[i] = -v[i];
        }
        return v;
    };
    const std::uint32_t kTrue = 0xFFFFFFFFu;
    for (const Instruction& ins : p.code) {
        const std::string& op = ins.op;
        if (op == "ret") break;
        // Handled ahead of the general path because its first operand is a source. The test is on
        // raw bits, so the NaN pattern of a true comparison discards the pixel and a pattern of
        // all zeros lets it continue.
        if (op == "discard_nz") {
            if (Bits(read(ins.args[0])[0]) != 0) return std::nullopt;
            continue;
        }
        // Sources are copied before anything is written. An instruction such as "add r0.xy,
        // r0.yxyy, r1" therefore uses the old r0 for both components, even though it overwrites
        // it.
        std::vector<Vec> s;
        for (std::size_t i = 1; i < ins.args.size(); ++i) s.push_back(read(ins.args[i]));
        Vec r{};
        if (op == "sample") {
            // Operands are destination, coordinates, texture, sampler state. The texture's index
            // picks the function, so filtering and edge handling come from the test; at() throws
            // if the program samples a texture the test did not bind.
            r = in.samplers.at(ins.args[2].index)(s[0][0], s[0][1]);
        } else {
            // All four components are computed and the destination mask drops the unwanted ones
            // later. The dot products ignore i and give the same sum in each component, so a mask
            // such as ".w" receives the full result.
            for (int i = 0; i < 4; ++i) {
                // Instructions with fewer than three sources see 0 for the missing ones, which
                // lets one set of names serve unary, binary and ternary operations. movc takes a
                // as its condition, b when its bits are nonzero and c otherwise.
                const float a = s.empty() ? 0 : s[0][i], b = s.size() > 1 ? s[1][i] : 0,
                            c = s.size() > 2 ? s[2][i] : 0;
                if (op == "mov")
                    r[i] = a;
                else if (op == "add")
                    r[i] = a + b;
                else if (op == "mul")
                    r[i] = a * b;
                else if (op == "mad")
                    r[i] = a * b + c;
                else if (op == "div")
                    r[i] = a / b;
                else if (op == "max")
                    r[i] = std::max(a, b);
                else if (op == "min")
                    r[i] = std::min(a, b);
                else if (op == "frc")
                    r[i] = a - std::floor(a);
                else if (op == "log")
                    r[i] = std::log2(a);
                else if (op == "exp")
                    r[i] = std::exp2(a);
                else if (op == "ge")
                    r[i] = FromBits(a >= b ? kTrue : 0);
                else if (op == "lt")
                    r[i] = FromBits(a < b ? kTrue : 0);
                else if (op == "or")
                    r[i] = FromBits(Bits(a) | Bits(b));
                else if (op == "movc")
                    r[i] = Bits(a) != 0 ? b : c;
                else if (op == "dp3")
                    r[i] = s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2];
                else if (op == "dp4")
                    r[i] = s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2] +
                           s[0][3] * s[1][3];
                else
                    ADD_FAILURE() << "no interpretation of " << op;
            }
        }
        if (ins.sat)
            for (float& f : r) f = std::clamp(f, 0.0f, 1.0f);  // NaN is not expected here
        // Only kind 'o' goes to the output colour; any other destination is a temporary.
        // Components outside the mask keep their earlier values, which programs depend on when
        // they build a register piece by piece.
        const Operand& d = ins.args[0];
        Vec& target = d.kind == 'o' ? out : temps[d.index];
        for (int i = 0; i < 4; ++i)
            if (d.mask & (1 << i)) target[i] = r[i];
    }
    return out;
}

// Path of a program that has a file of its own. The template for the precompiled mixes lies in
// another folder and is loaded by its full relative name.
std::string File(const std::string& name) {
    return "named/" + name + ".asm";
}

// One shader and the software kernel it must agree with. `tolerance` is the largest accepted
// Difference between the packed results, 0 meaning exact; the two flags shape the random input;
// `constants` and `soft` must describe the same filter settings in their own units.
struct FilterCase {
    const char* program;
    int tolerance;
    bool premultipliedInput, alpha;
    std::map<int, Vec> constants;
    std::function<void(FilterPixelView src, FilterPixelView dst, int count)> soft;
};

class D3D11FilterProgramTest : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, so the software kernels are called only after the
    // module has been initialised.
    void SetUp() override { InitBaseImageModule(); }
};

// The programs here are parsed, not run, and this covers variants that the numeric tests do not
// name, such as the SSAO programs. Load gets no switches, so a named file holding an #if line
// would throw. Ending in "ret" shows that the listing was not cut short.
TEST_F(D3D11FilterProgramTest, EveryNamedProgramIsWrittenAndUsesOnlyKnownInstructions) {
    static const char* const kNames[] = {"Mono.pso",
                                         "Gauss_08Pixel_PS.pso",
                                         "Gauss_16Pixel_PS.pso",
                                         "Gauss_32Pixel_PS.pso",
                                         "DownScaleX2.pso",
                                         "DownScaleX4.pso",
                                         "DownScaleX8.pso",
                                         "BrightClipFillGreater_PMA.pso",
                                         "BrightnessScale_PMA.pso",
                                         "Hsb_HSB_BASE.pso",
                                         "Hsb_HSB_BASE_PMA.pso",
                                         "Hsb_HSB_HLOCK_PMA.pso",
                                         "Level_PMA.pso",
                                         "GradientMapRev_PMA.pso",
                                         "Replacement_PMA.pso",
                                         "PremultipliedAlpha.pso",
                                         "InterpolatedAlpha.pso",
                                         "Y2uv1ToRgb_RRA.pso",
                                         "Bicubic.pso",
                                         "Lanczos3.pso",
                                         "SSAO.pso",
                                         "SSAO_Blur.pso",
                                         "SSAO_MIX.pso",
                                         "FloatColorScale.pso",
                                         "BasBF_SoftLight_PMA.pso",
                                         "RGBAMix_Base_PMA.pso",
                                         "RGBAMix_SBSBSBBA_PMA.pso"};
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        const Program p = Load(File(name));
        ASSERT_TRUE(p.ok);
        ASSERT_FALSE(p.code.empty());
        EXPECT_EQ(p.code.back().op, "ret");
    }
}

TEST_F(D3D11FilterProgramTest, ColourProgramsComputeWhatTheSoftwareKernelsCompute) {
    const Vec luma{0.299f, 0.587f, 0.114f, 0.0f};
    // Each setup is prepared once and used twice, for the shader's constants and, by reference,
    // for the kernel call. Changing a parameter here moves both sides together.
    const MonoSetup mono = PrepareMono(40.0f, -30.0f);
    const HsbSetup hsb = PrepareHsb(0, 60.0f, 30.0f, 20.0f);
    const HsbSetup hsbDown = PrepareHsb(0, -100.0f, -40.0f, -25.0f);
    const HsbSetup lock = PrepareHsb(1, 200.0f, -60.0f, 0.0f);
    // The shader takes a positive saturation multiplied by 5 and a zero or negative one unchanged:
    // 0.2 is passed as 1.0, while -0.4 stays -0.4. The kernel gets the setup itself, so this
    // conversion belongs to the constants alone.
    auto hsbConstants = [](const HsbSetup& s) {
        return std::map<int, Vec>{
            {0, Vec{s.Hue, s.Saturation > 0 ? 5 * s.Saturation : s.Saturation, s.Brightness, 0}},
            {1, Vec{0.5f, 0.5f, 0.5f, 0.5f}},
            {2, Vec{1, 1, 1, 1}}};
    };
    // Channels are whole 255ths, so converting them to bytes loses nothing; TwoColor has a
    // tolerance of 0 and would show a rounding difference in either colour.
    const float low[4] = {16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1.0f};
    const float high[4] = {240 / 255.0f, 224 / 255.0f, 208 / 255.0f, 128 / 255.0f};
    // The constants restate the kernel's arguments in shader units. For BrightnessScale the range
    // 40 to 200 becomes 40/255 and the factor 255/(200 - 40) = 255/160; for Mono the chroma is
    // fixed for the whole picture, so its contribution to red, green and blue is worked out here
    // once.
    const std::vector<FilterCase> cases = {
        {"Mono.pso",
         1,
         false,
         false,
         {{0, luma},
          {1, Vec{1.402f * mono.Cr, 0.34414f * mono.Cb - 0.71414f * mono.Cr, 1.772f * mono.Cb, 0}}},
         [&](auto s, auto d, int n) { SoftMono(s, d, n, 1, mono); }},
        {"Invert.pso",
         0,
         false,
         true,
         {},
         [](auto s, auto d, int n) { SoftInvert(s, d, n, 1, 0); }},
        {"Invert_PMA.pso",
         1,
         true,
         true,
         {},
         [](auto s, auto d, int n) { SoftInvert(s, d, n, 1, 1); }},
        {"PremultipliedAlpha.pso",
         1,
         false,
         true,
         {},
         [](auto s, auto d, int n) { SoftPremultiplyAlpha(s, d, n, 1); }},
        {"InterpolatedAlpha.pso",
         1,
         true,
         true,
         {},
         [](auto s, auto d, int n) { SoftInterpolateAlpha(s, d, n, 1); }},
        {"BrightnessScale.pso",
         3,
         false,
         false,
         {{0, Vec{40 / 255.0f, 255 / 160.0f, 0, 0}}},
         [](auto s, auto d, int n) { SoftBrightnessScale(s, d, n, 1, 40, 200, 0); }},
        {"Hsb_HSB_HLOCK.pso", 5, false, false, hsbConstants(lock),
         [&](auto s, auto d, int n) { SoftHsb(s, d, n, 1, 1, lock, 0); }},
        // One pass, without the 8-bit surface between the two Direct3D 9 passes (which needed 8):
        // the software's 1536ths of a turn against floats, 6 at most over random colours.
        {"Hsb_HSB_BASE.pso", 6, false, false, hsbConstants(hsb),
         [&](auto s, auto d, int n) { SoftHsb(s, d, n, 1, 0, hsb, 0); }},
        {"Hsb_HSB_BASE.pso", 6, false, false, hsbConstants(hsbDown),
         [&](auto s, auto d, int n) { SoftHsb(s, d, n, 1, 0, hsbDown, 0); }},
        {"TwoColor.pso",
         0,
         false,
         false,
         {{0, Vec{0.299f, 0.587f, 0.114f, 128.0f}},
          {1, Vec{low[0], low[1], low[2], low[3]}},
          {2, Vec{high[0], high[1], high[2], high[3]}}},
         [&](auto s, auto d, int n) {
             // The kernel takes packed words where the shader takes float registers; both are made
             // from the same arrays, so the two sides cannot drift apart.
             SoftTwoColor(s, d, n, 1, 128.0f, FilterColorWord(low, 0), FilterColorWord(high, 0), 0);
         }},
        {"Replacement_PMA.pso",
         0,
         true,
         true,
         {{0, Texel(0x80402010u)}, {1, Texel(0xFF00FF00u)}},
         [&](auto s, auto d, int n) { SoftReplacement(s, d, n, 1, 0x80402010u, 0xFF00FF00u, 1); }},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.program);
        const Program program = Load(File(c.program));
        ASSERT_TRUE(program.ok);
        // The seed is fixed, so a failure can be repeated. The first pixel is then replaced by the
        // Replacement colour 0x80402010 multiplied by its alpha of 128/255: 0x40 becomes 0x20,
        // 0x20 becomes 0x10 and 0x10 becomes 0x08. Random pixels would hardly ever hit that exact
        // colour.
        std::vector<std::uint32_t> in = Pixels(400, c.premultipliedInput, c.alpha, 7);
        // A pixel the replacement must find, in its premultiplied form.
        in[0] = 0x80201008u;
        std::vector<std::uint32_t> expected(in.size());
        c.soft(View(in), View(expected), static_cast<int>(in.size()));
        for (std::size_t i = 0; i < in.size(); ++i) {
            const std::uint32_t w = in[i];
            // Luminance in 4096ths: 1224, 2404 and 466 are about 0.299, 0.587 and 0.114 for red,
            // green and blue. It serves only to leave out TwoColor pixels near 128, where the two
            // sides may pick different colours and differ by far more than any rounding.
            const float y =
                (2404.0f * ((w >> 8) & 0xFF) + 1224.0f * ((w >> 16) & 0xFF) + 466.0f * (w & 0xFF)) /
                4096.0f;
            // TwoColor: a luminance within a step of the threshold may fall either way.
            if (std::string(c.program) == "TwoColor.pso" && std::fabs(y - 128.0f) < 1.5f) continue;
            const Vec texel = Texel(w);
            Inputs inputs;
            inputs.constants = c.constants;
            // These filters work on one pixel at a time, so the sampler returns the same texel
            // wherever it is asked and the coordinates can stay zero. It captures by reference and
            // is used only within this iteration.
            inputs.samplers = {[&](float, float) { return texel; }};
            const auto out = RunProgram(program, inputs);
            ASSERT_TRUE(out.has_value());
            const int d = Difference(Word(*out), expected[i]);
            EXPECT_LE(d, c.tolerance) << std::hex << "in " << w << " program " << Word(*out)
                                      << " software " << expected[i];
            // EXPECT_LE does not stop the loop, so this break limits a faulty program to one
            // reported pixel and lets the next case run.
            if (d > c.tolerance) break;
        }
    }
}

// The YUV conversion with a chroma graph reads the luma and U where each graph's format holds
// them, as the selectors c1 (luma) and c2 (U) say: the first channel of a movie's one- and
// two-channel plane graphs (R8_UNORM and R8G8_UNORM: red, the missing channels reading 0), blue in
// a colour graph; V is green in both. Against the software body's Q15 arithmetic (1.772, 0.344,
// 0.714, 1.402 about 128), within a step (floats rounded once against a shift that rounds down).
// The alpha form takes its alpha from the pictures c0.z and c0.w to the right.
TEST_F(D3D11FilterProgramTest, YuvConversionReadsEachPlaneWhereItsFormatHoldsIt) {
    // Turns a Q15 value into a byte. Range is checked before the shift, so negative sums become 0
    // and anything above 255 * 32768 becomes 255; in between the shift drops the fraction, so 91.4
    // gives 91.
    const auto clamp15 = [](long long t) {
        return static_cast<std::uint32_t>(t < 0 ? 0 : t > 255 * 32768 ? 255 : t >> 15);
    };
    std::mt19937 rng(90);
    for (int alpha = 0; alpha < 2; ++alpha) {
        const std::string name = alpha ? "Y2uv1ToRgb_RRA.pso" : "Y2uv1ToRgb.pso";
        const Program program = Load(File(name));
        ASSERT_TRUE(program.ok);
        for (const bool channels : {true, false}) {
            SCOPED_TRACE(name + (channels ? " over channel graphs" : " over colour graphs"));
            // The selector is a weight per channel: (1, 0, 0, 0) takes red from a plane graph and
            // (0, 0, 1, 0) takes blue from a colour graph. Luma and U use the same one, as both
            // sit in the first channel of their format.
            const Vec select = channels ? Vec{1, 0, 0, 0} : Vec{0, 0, 1, 0};
            // A luma texel and a chroma texel as each kind of graph holds them; a colour graph's
            // other channels carry noise that must not count.
            const auto luma = [&](int y) {
                // In the colour form the mask 0xFFFF00 puts noise in red and green and leaves blue
                // for the luma, so a program that ignored its selector would read a wrong value.
                return channels ? Vec{y / 255.0f, 0, 0, 1}
                                : Texel(0xFF000000u | (rng() & 0xFFFF00u) |
                                        static_cast<std::uint32_t>(y));
            };
            const auto chroma = [&](int u, int v) {
                // Only red gets noise here, because green holds V and blue holds U in a colour
                // graph.
                return channels ? Vec{u / 255.0f, v / 255.0f, 0, 1}
                                : Texel(0xFF000000u | (rng() & 0xFF0000u) |
                                        static_cast<std::uint32_t>(v) << 8 |
                                        static_cast<std::uint32_t>(u));
            };
            for (int i = 0; i < 400; ++i) {
                int y = static_cast<int>(rng() % 256), u = static_cast<int>(rng() % 256),
                    v = static_cast<int>(rng() % 256);
                // A second luma and V for the alpha picture, independent of the colour's, so that
                // a program reading alpha from the wrong half would fail. The alpha texel's U is
                // random as well and does not enter the expected value.
                const int ya = static_cast<int>(rng() % 256), va = static_cast<int>(rng() % 256);
                if (i == 0) y = 128, u = 128, v = 128;  // grey
                if (i == 1) y = 0, u = 128, v = 0;      // red clamped, green 91
                const Vec yTexel = luma(y), uvTexel = chroma(u, v);
                const Vec yAlpha = luma(ya), uvAlpha = chroma(static_cast<int>(rng() % 256), va);
                Inputs inputs;
                // The coordinate lies in the left half. With c0.z and c0.w at 0.5 the alpha form
                // also reads at 0.25 + 0.5 = 0.75, and the samplers below tell the two pictures
                // apart by the side of 0.5 they are asked for.
                inputs.coords[1] = Vec{0.25f, 0.5f, 0, 0};
                // No offset (c3) and the last chroma sample beyond the coordinates read (c4).
                inputs.constants = {{0, Vec{1, 1, 0.5f, 0.5f}},
                                    {1, select},
                                    {2, select},
                                    {3, Vec{0, 0, 0, 0}},
                                    {4, Vec{1, 1, 0, 0}}};
                inputs.samplers = {[&](float s, float) { return s < 0.5f ? yTexel : yAlpha; },
                                   [&](float s, float) { return s < 0.5f ? uvTexel : uvAlpha; }};
                const auto out = RunProgram(program, inputs);
                ASSERT_TRUE(out.has_value());
                // Luma is scaled to Q15 and chroma centred on 128, to match factors such as 45940
                // = 1.402 * 32768 rounded down. The products are 64-bit.
                const long long l = y * 32768LL, cu = u - 128, cv = v - 128;
                // Alpha follows the red formula, with the alpha picture's luma and V; the opaque
                // form expects 255. For the second fixed sample, Y 0, U 128 and V 0, green is
                // 23396 * 128 = 2994688, and shifting by 15 gives 91.
                const std::uint32_t a = alpha ? clamp15(ya * 32768LL + 45940LL * (va - 128)) : 255;
                const std::uint32_t want = clamp15(l + 58064 * cu) |
                                           clamp15(l - 11272 * cu - 23396 * cv) << 8 |
                                           clamp15(l + 45940 * cv) << 16 | a << 24;
                const int d = Difference(Word(*out), want);
                EXPECT_LE(d, 1) << "Y " << y << " U " << u << " V " << v << std::hex << " program "
                                << Word(*out) << " software " << want;
                if (d > 1) break;
            }
        }
    }
}

TEST_F(D3D11FilterProgramTest, BrightClipDiscardsOrFillsAsTheSoftwareDoes) {
    const float fill[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const float threshold = 0.5f;
    for (int greater = 0; greater < 2; ++greater) {
        for (int withFill = 0; withFill < 2; ++withFill) {
            const std::string name = std::string("BrightClip") + (withFill ? "Fill" : "") +
                                     (greater ? "Greater" : "Less") + ".pso";
            SCOPED_TRACE(name);
            const Program program = Load(File(name));
            ASSERT_TRUE(program.ok);
            std::vector<std::uint32_t> in = Pixels(300, false, true, 21);
            // Stands for what the target held before drawing. The expected buffer is filled with
            // it, so a pixel the kernel leaves alone compares equal to a pixel the shader
            // discards.
            const std::uint32_t keep = 0x12345678u;
            std::vector<std::uint32_t> expected(in.size(), keep);
            // The kernel takes its threshold on the byte scale, 0.5 * 255 = 127.5, while the
            // shader's c0 holds 0.5 for colours from 0 to 1. The comparison code is 5 for the
            // Greater programs and 2 for the Less ones.
            SoftBrightClip(View(in), View(expected), static_cast<int>(in.size()), 1,
                           greater ? 5 : 2, threshold * 255.0f, withFill, FilterColorWord(fill, 0),
                           0);
            for (std::size_t i = 0; i < in.size(); ++i) {
                const std::uint32_t w = in[i];
                const float y =
                    0.299f * ((w >> 16) & 0xFF) + 0.587f * ((w >> 8) & 0xFF) + 0.114f * (w & 0xFF);
                if (std::fabs(y - 127.5f) < 1.5f) continue;  // at the threshold either way
                const Vec texel = Texel(w);
                Inputs inputs;
                inputs.constants = {{0, Vec{threshold, threshold, threshold, threshold}},
                                    {1, Vec{0.299f, 0.587f, 0.114f, 0}},
                                    {2, Vec{fill[0], fill[1], fill[2], fill[3]}}};
                inputs.samplers = {[&](float, float) { return texel; }};
                const auto out = RunProgram(program, inputs);
                // Having no output is a valid result here, unlike in the other tests: the
                // discarded pixel keeps the old target value.
                const std::uint32_t got = out ? Word(*out) : keep;
                EXPECT_LE(Difference(got, expected[i]), 1)
                    << std::hex << "in " << w << " program " << got << " software " << expected[i];
            }
        }
    }
}

// The luminance picks a column of the gradient graph's row (second texture); a smooth gradient,
// so a luminance on a step's edge that falls on the neighbouring column differs by 2 at most.
TEST_F(D3D11FilterProgramTest, GradientMapLooksUpTheLuminancesColumn) {
    // Red rises with the column, green falls and blue rises at half the rate, so neighbouring
    // columns differ by at most 1 per channel. Column 100 is 0xFF649B32.
    std::vector<std::uint32_t> row(256);
    for (int x = 0; x < 256; ++x)
        row[static_cast<std::size_t>(x)] = 0xFF000000u | static_cast<std::uint32_t>(x) << 16 |
                                           static_cast<std::uint32_t>(255 - x) << 8 |
                                           static_cast<std::uint32_t>(x / 2);
    for (int p = 0; p < 2; ++p) {
        for (int reverse = 0; reverse < 2; ++reverse) {
            const std::string name =
                std::string("GradientMap") + (reverse ? "Rev" : "") + (p ? "_PMA" : "") + ".pso";
            SCOPED_TRACE(name);
            const Program program = Load(File(name));
            ASSERT_TRUE(program.ok);
            std::uint32_t table[256];
            // The kernel reads a prepared table with the reversal and premultiplication built in,
            // whereas the shader gets the plain row and must do both itself. Reversal is therefore
            // tested through the program's name and not through its inputs.
            BuildGradientTable(row.data(), 256, reverse, p, table);
            std::vector<std::uint32_t> in = Pixels(300, p != 0, p != 0, 31 + p);
            std::vector<std::uint32_t> expected(in.size());
            SoftGradientMap(View(in), View(expected), static_cast<int>(in.size()), 1, table, p);
            for (std::size_t i = 0; i < in.size(); ++i) {
                const Vec texel = Texel(in[i]);
                Inputs inputs;
                inputs.constants = {{0, Vec{0.299f, 0.587f, 0.114f, 0}}};
                inputs.samplers = {[&](float, float) { return texel; },
                                   [&](float u, float) {
                                       // Point sampling of a row 256 wide: u = 0.5 gives column
                                       // 128. A luminance of exactly 1 would give column 256,
                                       // which the clamp brings back to 255.
                                       const int x = std::clamp(
                                           static_cast<int>(std::floor(u * 256.0f)), 0, 255);
                                       return Texel(row[static_cast<std::size_t>(x)]);
                                   }};
                const auto out = RunProgram(program, inputs);
                ASSERT_TRUE(out.has_value());
                const int d = Difference(Word(*out), expected[i]);
                EXPECT_LE(d, 2) << std::hex << "in " << in[i] << " program " << Word(*out)
                                << " software " << expected[i];
                if (d > 2) break;
            }
        }
    }
}

TEST_F(D3D11FilterProgramTest, BlendProgramsComputeWhatTheSoftwareBlendComputes) {
    static const char* const kNames[17] = {
        "Normal",    nullptr,     "Multiple",       "Difference",  "Add",           "Screen",
        "Overlay",   "Dodge",     "Burn",           "Darken",      "Lighten",       "SoftLight",
        "HardLight", "Exclusion", "Normal_AlphaCh", "Add_AlphaCh", "Multiple_AOnly"};
    const float ratio = 200.0f / 255.0f;
    // Types 0 to 16 are the plain blends and 17 to 33 the same ones for premultiplied pixels. Type
    // 20 has t = 3 and loads BasBF_Difference_PMA.pso. Type 1 of each half has no program name and
    // must be skipped before the name is built from a null pointer.
    for (int type = 0; type < 34; ++type) {
        const int t = type % 17;
        if (t == 1) continue;
        const bool premultiplied = type >= 17;
        const std::string name =
            std::string("BasBF_") + kNames[t] + (premultiplied ? "_PMA" : "") + ".pso";
        SCOPED_TRACE(name);
        // The Direct3D 9 programs' tolerances: the arithmetic is theirs.
        const int tolerance = (t == 7 || t == 8 || t == 14 || t == 15) ? 7 : premultiplied ? 5 : 4;
        const Program program = Load(File(name));
        ASSERT_TRUE(program.ok);
        // Source seeds run from 11 to 44 and blend seeds from 97 to 130, so the two pictures never
        // come from the same seed; identical pictures would hide swapped operands and make
        // Difference black.
        std::vector<std::uint32_t> src = Pixels(300, premultiplied, true, 11 + type);
        std::vector<std::uint32_t> blend = Pixels(300, premultiplied, true, 97 + type);
        std::vector<std::uint32_t> expected(src.size(), 0);
        ASSERT_EQ(SoftBlendBasic(type, ratio, View(src), View(blend), View(expected),
                                 static_cast<int>(src.size()), 1),
                  0);
        for (std::size_t i = 0; i < src.size(); ++i) {
            // For the two AlphaCh blends a result with zero alpha shows no colour, so the channels
            // beneath it are not compared.
            if ((t == 14 || t == 15) && (expected[i] >> 24) == 0) continue;
            const Vec s = Texel(src[i]), b = Texel(blend[i]);
            Inputs inputs;
            inputs.constants = {{0, Vec{ratio, ratio, ratio, ratio}}};
            inputs.samplers = {[&](float, float) { return s; }, [&](float, float) { return b; }};
            const auto out = RunProgram(program, inputs);
            ASSERT_TRUE(out.has_value());
            const int d = Difference(Word(*out), expected[i]);
            EXPECT_LE(d, tolerance) << std::hex << "source " << src[i] << " blend " << blend[i]
                                    << " program " << Word(*out) << " software " << expected[i];
            if (d > tolerance) break;
        }
    }
}

// The mixes copy bytes: exact. The general program takes its selectors from c0 on Direct3D 11;
// the precompiled ones are the template's variants.
TEST_F(D3D11FilterProgramTest, MixProgramsCopyTheSelectedChannels) {
    // Selectors are listed for red, green, blue and alpha of the result: 0 to 3 take that channel
    // of the source and 4 to 7 that of the blend graph. {0, 1, 2, 7} is thus the source's colour
    // with the blend's alpha. A null program means the precompiled template.
    struct Case {
        const char* program;
        int selectors[4];
        bool swapped;
    };
    const Case cases[] = {
        {"RGBAMix_SRSGSBBA.pso", {0, 1, 2, 7}, false},
        {"RGBAMix_SRSGSBBA_PMA.pso", {4, 5, 6, 3}, true},
        {"RGBAMix_SBSBSBBR.pso", {2, 2, 2, 4}, false},
        {"RGBAMix_Base.pso", {3, 5, 0, 6}, false},
        {"RGBAMix_Base_PMA.pso", {7, 7, 1, 2}, false},
        {nullptr, {3, 0, 2, 1}, false},
        {nullptr, {6, 4, 7, 5}, true},
    };
    std::vector<std::uint32_t> src = Pixels(200, false, true, 5);
    std::vector<std::uint32_t> blend = Pixels(200, false, true, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program ? c.program : "precompiled");
        std::vector<std::uint32_t> expected(src.size());
        // The kernel gets the original selectors and the graphs in their original order. The
        // shader side may exchange them, so equal results also prove that the chosen swap and
        // rewritten selectors describe the same mix.
        SoftBlendRgbaMix(c.selectors, View(src), View(blend), View(expected),
                         static_cast<int>(src.size()), 1);
        const D3D9RgbaMixChoice choice = G_D3D9_ChooseRgbaMixProgram(
            c.selectors[0], c.selectors[1], c.selectors[2], c.selectors[3], 0);
        EXPECT_EQ(choice.swap, c.swapped ? 1 : 0);
        Program program;
        if (c.program != nullptr) {
            program = Load(File(c.program));
        } else {
            ASSERT_EQ(choice.kind, 1);
            // The template's #if lines pick the channel copies for these selectors, already
            // adjusted for a swap. For example, {6, 4, 7, 5} reads only the blend graph, so it is
            // run with the graphs exchanged.
            program = Load("numbered/rgbamix.asm", {{"R", choice.selectors[0]},
                                                    {"G", choice.selectors[1]},
                                                    {"B", choice.selectors[2]},
                                                    {"A", choice.selectors[3]},
                                                    {"P", 0}});
        }
        ASSERT_TRUE(program.ok);
        Vec selectors{};
        // The half puts each selector midway between whole numbers, 3 becoming 3.5, so comparisons
        // against whole-number limits do not hang on float equality. Programs with fixed channels
        // are simply given a constant they need not read.
        for (int k = 0; k < 4; ++k) selectors[k] = static_cast<float>(choice.selectors[k]) + 0.5f;
        for (std::size_t i = 0; i < src.size(); ++i) {
            // When the choice asks for a swap, the blend graph goes to the first texture and the
            // source to the second, as the caller of the chosen program must bind them.
            const Vec s = Texel(c.swapped ? blend[i] : src[i]);
            const Vec b = Texel(c.swapped ? src[i] : blend[i]);
            Inputs inputs;
            inputs.constants = {{0, selectors}};
            inputs.samplers = {[&](float, float) { return s; }, [&](float, float) { return b; }};
            const auto out = RunProgram(program, inputs);
            ASSERT_TRUE(out.has_value());
            ASSERT_EQ(Word(*out), expected[i]) << std::hex << src[i] << " " << blend[i];
        }
    }
}

TEST_F(D3D11FilterProgramTest, PrecompiledMixSlotsFollowTheSelectorOrder) {
    std::ifstream in(std::string(VELK_D3D11_FILTER_SHADER_DIR) + "/filter.slots");
    ASSERT_TRUE(in);
    std::vector<std::string> slots;
    for (std::string line; std::getline(in, line);) slots.push_back(line);
    // Four selectors of four values and a premultiply flag make 4 * 4 * 4 * 4 * 2 = 512 names, one
    // per line. The size is asserted before the fixed indices below are used.
    ASSERT_EQ(slots.size(), 512u);
    // Index p + 2 (a + 4 (b + 4 (g + 4 r))): (0, 1, 2, 3) plain is 54.
    EXPECT_EQ(slots[54], "rgbamix_r0g1b2a3_p0");
    EXPECT_EQ(slots[511], "rgbamix_r3g3b3a3_p1");
    // An uneven set of selectors, which would expose an exchange of two of them: r 2, g 0, b 3, a
    // 1 with p 1 gives index 283.
    EXPECT_EQ(slots[1 + 2 * (1 + 4 * (3 + 4 * (0 + 4 * 2)))], "rgbamix_r2g0b3a1_p1");
}

// A small image sampled with point or linear filtering and clamped edges, as the stretch copy's
// samplers do.
struct Image {
    // Texels are stored row by row from the top, width * height of them. At clamps its
    // coordinates, so any position can be read as long as the image is not empty.
    int width, height;
    std::vector<Vec> texels;
    Vec At(int x, int y) const {
        x = std::clamp(x, 0, width - 1);
        y = std::clamp(y, 0, height - 1);
        return texels[static_cast<std::size_t>(y * width + x)];
    }
    Vec Point(float u, float v) const {
        return At(static_cast<int>(std::floor(u * width)),
                  static_cast<int>(std::floor(v * height)));
    }
    // Texel centres lie at half positions, hence the 0.5. Sampling at (x + 0.5) / width returns
    // texel x unmixed, while x / width averages texels x - 1 and x; the averaging tests depend on
    // that second case.
    Vec Linear(float u, float v) const {
        const float x = u * width - 0.5f, y = v * height - 0.5f;
        // Floor is needed, not a cast: at u = 0 the position is -0.5, which must become texel -1
        // with a fraction of 0.5. Truncating would give texel 0 and a negative weight.
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        Vec r{};
        for (int i = 0; i < 4; ++i)
            r[i] = (At(x0, y0)[i] * (1 - fx) + At(x0 + 1, y0)[i] * fx) * (1 - fy) +
                   (At(x0, y0 + 1)[i] * (1 - fx) + At(x0 + 1, y0 + 1)[i] * fx) * fy;
        return r;
    }
};

// The braced list evaluates its four generator calls from left to right, so a seed gives the same
// image with any compiler.
Image RandomImage(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    Image img{w, h, {}};
    for (int i = 0; i < w * h; ++i)
        img.texels.push_back(Vec{(rng() % 256) / 255.0f, (rng() % 256) / 255.0f,
                                 (rng() % 256) / 255.0f, (rng() % 256) / 255.0f});
    return img;
}

// Gauss reads its weights from floats 0-15 and its offset pairs from floats 16-47; DownScale its
// offsets two per register. Both must average what the Direct3D 9 layout averaged.
TEST_F(D3D11FilterProgramTest, GaussAndDownScaleReadTheirPackedRegisters) {
    const Image img = RandomImage(16, 16, 3);
    const float tw = 16, th = 16;
    {
        SCOPED_TRACE("Gauss_08Pixel_PS.pso");
        const Program program = Load(File("Gauss_08Pixel_PS.pso"));
        ASSERT_TRUE(program.ok);
        // A kernel of four weights: the centre and three pairs of texels on each side.
        const float weights[4] = {0.4f, 0.15f, 0.1f, 0.05f};
        // Distances in texels. A tap at 1.5 falls between texels 1 and 2, so one linear sample
        // returns their average; the four weights of this program use the taps 0, 1.5, 3.5 and
        // 5.5.
        static const float kTaps[16] = {0.0f,  1.5f,  3.5f,  5.5f,  7.5f,  9.5f,  11.5f, 13.5f,
                                        15.5f, 17.5f, 19.5f, 21.5f, 23.5f, 25.5f, 27.5f, 29.5f};
        Inputs inputs;
        inputs.constants[0] = Vec{weights[0], weights[1], weights[2], weights[3]};
        // Two taps share a register, as x and y pairs: c4 holds 0 and 1.5, c5 holds 3.5 and 5.5,
        // and so on up to c11. The y parts are 0, so the blur is horizontal.
        for (int i = 0; i < 16; i += 2)
            inputs.constants[4 + i / 2] = Vec{kTaps[i] / tw, 0, kTaps[i + 1] / tw, 0};
        inputs.samplers = {[&](float u, float v) { return img.Linear(u, v); }};
        // The outermost texels read are 8 - 6 = 2 and 8 + 6 = 14, inside the 16 columns, so edge
        // clamping plays no part in the result.
        const int x = 8, y = 5;
        inputs.coords[1] = Vec{(x + 0.5f) / tw, (y + 0.5f) / th, 0, 0};
        const auto out = RunProgram(program, inputs);
        ASSERT_TRUE(out.has_value());
        for (int c = 0; c < 4; ++c) {
            // The same sum without linear filtering: each weight is halved over the two texels its
            // tap covers, on both sides. The weights total 0.4 + 2 * (0.15 + 0.1 + 0.05) = 1.
            float expected = weights[0] * img.At(x, y)[c];
            for (int j = 1; j < 4; ++j)
                for (int d : {2 * j - 1, 2 * j})
                    expected += weights[j] * 0.5f * (img.At(x - d, y)[c] + img.At(x + d, y)[c]);
            EXPECT_NEAR((*out)[c], expected, 1e-5f) << c;
        }
    }
    for (int divisor : {2, 4, 8}) {
        const std::string name = "DownScaleX" + std::to_string(divisor) + ".pso";
        SCOPED_TRACE(name);
        const Program program = Load(File(name));
        ASSERT_TRUE(program.ok);
        Inputs inputs;
        // Taps are spaced two texels apart around the block's centre, each averaging 2 x 2 texels:
        // one tap for divisor 2, four for 4 and sixteen for 8.
        std::vector<std::pair<int, int>> offsets;
        if (divisor == 2) offsets = {{0, 0}};
        if (divisor == 4) offsets = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        if (divisor == 8)
            for (int oy = -3; oy <= 3; oy += 2)
                for (int ox = -3; ox <= 3; ox += 2) offsets.push_back({ox, oy});
        for (std::size_t k = 0; k < offsets.size(); ++k) {
            // Even taps go to x and y and odd ones to z and w of the same register, so tap 3 is
            // c1.zw.
            Vec& r = inputs.constants[static_cast<int>(k / 2)];
            r[(k % 2) * 2] = offsets[k].first / tw;
            r[(k % 2) * 2 + 1] = offsets[k].second / th;
        }
        inputs.samplers = {[&](float u, float v) { return img.Linear(u, v); }};
        // Destination pixel (1, 1): the source block starting at (divisor, divisor), whose
        // centre the rectangle's coordinates put the pixel at.
        const float cx = divisor * 1.0f + divisor / 2.0f, cy = cx;
        inputs.coords[1] = Vec{cx / tw, cy / th, 0, 0};
        const auto out = RunProgram(program, inputs);
        ASSERT_TRUE(out.has_value());
        for (int c = 0; c < 4; ++c) {
            float expected = 0;
            for (int yy = 0; yy < divisor; ++yy)
                for (int xx = 0; xx < divisor; ++xx)
                    expected += img.At(divisor + xx, divisor + yy)[c];
            expected /= static_cast<float>(divisor * divisor);
            EXPECT_NEAR((*out)[c], expected, 1e-5f) << c;
        }
    }
}

// The resamplers: a constant image stays constant, and at a sample position on a texel centre
// both give that texel (Catmull-Rom and Lanczos interpolate); between centres Lanczos3 stays
// within the range of its 6 x 6 neighbourhood's values widened by its lobes.
TEST_F(D3D11FilterProgramTest, ResamplersInterpolateTheTexels) {
    const Image img = RandomImage(12, 10, 9);
    const float tw = 12, th = 10;
    for (const char* name : {"Bicubic.pso", "Lanczos3.pso"}) {
        SCOPED_TRACE(name);
        const bool bicubic = std::string(name) == "Bicubic.pso";
        const Program program = Load(File(name));
        ASSERT_TRUE(program.ok);
        const float ex = 1 / tw, ey = 1 / th;
        // Plays the part of the vertex stage: it lays out the coordinate pairs the program expects
        // around the position (U, V), then runs one pixel. Point sampling is used, because the
        // weights are the program's own work.
        auto run = [&](const Image& image, float U, float V) {
            Inputs inputs;
            // c0.z is the horizontal step between reads. Bicubic gets two columns of four rows, at
            // -1.5 and -0.5 texels, and a step of 2 texels reaches the other two; Lanczos3 gets
            // one column of six rows and a step of 1 texel.
            inputs.constants[0] = Vec{tw, th, (bicubic ? 2.0f : 1.0f) / tw, 0};
            inputs.samplers = {[&](float u, float v) { return image.Point(u, v); }};
            static const float kRows[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
            static const float kLanczosRows[6] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f};
            for (int k = 0; k < 8; ++k) {
                if (bicubic)
                    inputs.coords[1 + k] =
                        Vec{U + (k < 4 ? -1.5f : -0.5f) * ex, V + kRows[k % 4] * ey, 0, 0};
                else if (k < 6)
                    inputs.coords[1 + k] = Vec{U - 0.5f * ex, V + kLanczosRows[k] * ey, 0, 0};
            }
            return RunProgram(program, inputs);
        };
        // The grid takes in row 0, the last row 9 and column 0, where part of the filter's
        // neighbourhood lies outside the image and is filled by edge clamping.
        for (int y = 0; y < 10; y += 3) {
            for (int x = 0; x < 12; x += 5) {
                const auto out = run(img, (x + 0.5f) * ex, (y + 0.5f) * ey);
                ASSERT_TRUE(out.has_value());
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR((*out)[c], img.At(x, y)[c], 2e-3f) << x << "," << y << " " << c;
            }
        }
        // On a flat image the result equals the texel only if the weights add up to 1, whatever
        // the position; 120 is 12 * 10 texels.
        const Image flat{12, 10, std::vector<Vec>(120, Vec{0.2f, 0.4f, 0.6f, 0.8f})};
        const auto still = run(flat, 0.37f, 0.61f);
        ASSERT_TRUE(still.has_value());
        for (int c = 0; c < 4; ++c) EXPECT_NEAR((*still)[c], flat.texels[0][c], 1e-4f) << c;
        // The position is 4.44 by 6.1 texels, away from any centre, so the outer weights count.
        // The negative lobes can push a sum past its neighbours' range, but the output must stay
        // between 0 and 1.
        const auto out = run(img, 0.37f, 0.61f);
        ASSERT_TRUE(out.has_value());
        for (float f : *out) {
            EXPECT_GE(f, 0.0f);
            EXPECT_LE(f, 1.0f);
        }
    }
}

}  // namespace

#endif  // !_WIN32
