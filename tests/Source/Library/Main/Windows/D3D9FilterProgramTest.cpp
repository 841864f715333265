// The Direct3D 9 filter and blend programs, run by a small interpreter of the shader-model 2.0
// instructions they use, against the software kernels on the same pixels. The device draws the
// programs the same way (a pass samples one texel per pixel and writes the program's colour), so
// a fault in a program's arithmetic shows here without a device. The tolerances are the same as
// the device comparison's under Wine: floats rounded once on writing against integers that round
// down at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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

// Shader listings are read as text and executed one pixel at a time, and the resulting colours are
// compared with those of the software kernels. Load turns a listing into constants and a list of
// instructions, and RunProgram executes that list over a map of named registers, with the samplers
// given as functions. Each test makes its pixels, lets the software kernel fill the expected row
// in one call, then runs the program per pixel and compares the packed words. Filters and blends
// are allowed a tolerance, while the channel mixes must match exactly.
struct Instruction {
    std::string op;
    std::vector<std::string> args;
};

// Constants from def lines are kept by register name, apart from the code, so they are in place
// before the first instruction runs. The ok flag tells a listing that could not be opened from one
// that is merely empty.
struct Program {
    std::map<std::string, Vec> defs;
    std::vector<Instruction> code;
    bool ok = false;
};

// Splits each line at its first space into the op and its operands, and the operands at commas:
// "mad r0.xyz, r1, c0, c1" becomes op "mad" with four arguments, the destination first.
Program Load(const std::string& name) {
    Program p;
    std::ifstream in(std::string(VELK_D3D9_FILTER_SHADER_DIR) + "/" + name + ".asm");
    if (!in) return p;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        // The version line and the declarations carry nothing the interpreter needs: registers are
        // found by name, and texld names its own sampler. Every other line that is not empty is
        // taken as a definition or an instruction.
        if (line.empty() || line.rfind("ps_", 0) == 0 || line.rfind("dcl", 0) == 0) continue;
        const auto space = line.find(' ');
        Instruction ins{line.substr(0, space), {}};
        // An op without operands gets an empty stream and so an empty argument list.
        std::stringstream rest(space == std::string::npos ? "" : line.substr(space + 1));
        std::string arg;
        while (std::getline(rest, arg, ',')) ins.args.push_back(Trim(arg));
        if (ins.op == "def") {
            Vec v{};
            // Argument 0 is the register's name, so the four numbers start at argument 1.
            for (int i = 0; i < 4; ++i) v[i] = std::stof(ins.args[1 + i]);
            p.defs[ins.args[0]] = v;
        } else {
            p.code.push_back(ins);
        }
    }
    p.ok = true;
    return p;
}

// The program's output colour, or nothing when it kills the pixel.
std::optional<Vec> RunProgram(const Program& p, const std::map<std::string, Vec>& constants,
                              const std::vector<Sampler>& samplers) {
    // The registers are a fresh copy for each run, so nothing a pixel writes reaches the next one.
    std::map<std::string, Vec> regs = constants;
    // A constant defined in the program wins over one of the same name from the caller, as on a
    // Direct3D 9 device.
    for (const auto& [k, v] : p.defs) regs[k] = v;
    // The tests' samplers return one fixed texel whatever the coordinates, so both coordinate sets
    // can stay at zero.
    regs["t0"] = regs["t1"] = Vec{0, 0, 0, 0};
    // Fetches a source operand: strips a leading minus, picks the components named after the dot,
    // then negates. A short swizzle repeats its last letter, so "c0.x" reads x, x, x, x and
    // "r0.xy" reads x, y, y, y. A register not written before reads as zeros, because the map
    // creates it on first use.
    auto read = [&](std::string s) {
        const bool negate = !s.empty() && s[0] == '-';
        if (negate) s = s.substr(1);
        const auto dot = s.find('.');
        const Vec& r = regs[s.substr(0, dot)];
        Vec v = r;
        if (dot != std::string::npos) {
            const std::string sw = s.substr(dot + 1);
            for (int i = 0; i < 4; ++i)
                v[i] = r[Component(sw[std::min<std::size_t>(i, sw.size() - 1)])];
        }
        if (negate)
            for (float& f : v) f = -f;
        return v;
    };
    Vec out{};
    for (const Instruction& ins : p.code) {
        // The suffix is taken off before the op is matched, so "mad_sat" computes as "mad" and is
        // clamped afterwards.
        const bool sat = ins.op.size() > 4 && ins.op.substr(ins.op.size() - 4) == "_sat";
        const std::string op = sat ? ins.op.substr(0, ins.op.size() - 4) : ins.op;
        if (op == "texkill") {
            const Vec k = read(ins.args[0]);
            // Only x, y and z decide, and only below zero: a component of exactly 0 keeps the
            // pixel, and w is ignored.
            if (k[0] < 0 || k[1] < 0 || k[2] < 0) return std::nullopt;
            continue;
        }
        std::vector<Vec> s;
        for (std::size_t i = 1; i < ins.args.size(); ++i) {
            // The operand after the coordinates names a sampler, not a register, so it is not read
            // as a value.
            if (op == "texld" && i == 2) break;
            s.push_back(read(ins.args[i]));
        }
        Vec r{};
        for (int i = 0; i < 4; ++i) {
            // Operands the instruction does not have count as 0, which lets one loop serve ops
            // with one, two or three sources.
            const float a = s.empty() ? 0 : s[0][i], b = s.size() > 1 ? s[1][i] : 0,
                        c = s.size() > 2 ? s[2][i] : 0;
            // Most ops work per component; dp3, rcp and pow take fixed components and so give the
            // same value in all four. cmp chooses its second source at exactly 0 as well. rcp of 0
            // gives infinity, and pow uses the size of its base and gives 0 for a base of 0. A
            // program with a further op needs a branch here, since r otherwise stays zero.
            if (op == "mov")
                r[i] = a;
            else if (op == "add")
                r[i] = a + b;
            else if (op == "mul")
                r[i] = a * b;
            else if (op == "mad")
                r[i] = a * b + c;
            else if (op == "max")
                r[i] = std::max(a, b);
            else if (op == "min")
                r[i] = std::min(a, b);
            else if (op == "abs")
                r[i] = std::fabs(a);
            else if (op == "frc")
                r[i] = a - std::floor(a);
            else if (op == "cmp")
                r[i] = a >= 0 ? b : c;
            else if (op == "dp3")
                r[i] = s[0][0] * s[1][0] + s[0][1] * s[1][1] + s[0][2] * s[1][2];
            else if (op == "rcp")
                r[i] = s[0][0] == 0 ? INFINITY : 1.0f / s[0][0];
            else if (op == "pow")
                r[i] = s[0][0] == 0 ? 0.0f : std::pow(std::fabs(s[0][0]), s[1][0]);
        }
        if (op == "texld") {
            // The unit is the single digit after the letter, so "s1" gives 1; at() throws if the
            // caller passed no sampler for it.
            const int unit = ins.args[2][1] - '0';
            r = samplers.at(unit)(s[0][0], s[0][1]);
        }
        if (sat)
            for (float& f : r) f = std::clamp(f, 0.0f, 1.0f);
        const std::string& dst = ins.args[0];
        const auto dot = dst.find('.');
        const std::string name = dst.substr(0, dot);
        // The output colour is kept outside the registers and taken with all four components.
        if (name == "oC0") {
            out = r;
            continue;
        }
        // Only the components in the mask change, so "r0.xw" leaves y and z as they were. The
        // whole result is computed before this point, which lets a register be both source and
        // destination.
        Vec& d = regs[name];
        const std::string mask = dot == std::string::npos ? "xyzw" : dst.substr(dot + 1);
        for (char m : mask) d[Component(m)] = r[Component(m)];
    }
    return out;
}

// One filter setting, with the program and the software kernel given equivalent parameters. The
// tolerance is the largest difference accepted for a pixel, and the two flags choose the kind of
// test pixels.
struct FilterCase {
    const char* program;
    int tolerance;
    bool premultipliedInput, alpha;
    std::map<std::string, Vec> constants;
    // The software kernel over one row of pixels.
    std::function<void(FilterPixelView src, FilterPixelView dst, int count)> soft;
    // The pass after this one when the filter takes two (its program, reading this one's output).
    const char* secondProgram = nullptr;
};

class D3D9FilterProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { InitBaseImageModule(); }
};

TEST_F(D3D9FilterProgramTest, ColourProgramsComputeWhatTheSoftwareKernelsCompute) {
    const Vec luma{0.299f, 0.587f, 0.114f, 0.0f};
    const MonoSetup mono = PrepareMono(40.0f, -30.0f);
    const HsbSetup hsb = PrepareHsb(0, 60.0f, 30.0f, 20.0f);
    const HsbSetup lock = PrepareHsb(1, 200.0f, -60.0f, 0.0f);
    // Builds the constants for the HSB programs; a positive saturation is sent five times as
    // large, while zero or a negative one goes unchanged. Both passes of a two-pass case receive
    // the same set.
    auto hsbConstants = [](const HsbSetup& s) {
        return std::map<std::string, Vec>{
            {"c0", Vec{s.Hue, s.Saturation > 0 ? 5 * s.Saturation : s.Saturation, s.Brightness, 0}},
            {"c1", Vec{0.5f, 0.5f, 0.5f, 0.5f}},
            {"c2", Vec{1, 1, 1, 1}}};
    };
    // Whole bytes over 255, used both for the program's constants and for the kernel's colour
    // words, so the two sides start from the same colours.
    const float low[4] = {16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1.0f};
    const float high[4] = {240 / 255.0f, 224 / 255.0f, 208 / 255.0f, 128 / 255.0f};
    // For BrightnessScale, c0 holds the low end and the stretch of the range given to the kernel:
    // 40 to 200 becomes 40/255 and 255/160, and 100 to 120 becomes 100/255 and 255/20. The lambdas
    // hold references to the setups above, which must outlive this list.
    const std::vector<FilterCase> cases = {
        // Luminance weights against 4096ths, truncated.
        {"Mono.pso",
         1,
         false,
         false,
         {{"c0", luma},
          {"c1",
           Vec{1.402f * mono.Cr, 0.34414f * mono.Cb - 0.71414f * mono.Cr, 1.772f * mono.Cb, 0}}},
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
        // The lightness kept in whole steps; saturation and hue in floats against 256ths.
        {"BrightnessScale.pso",
         3,
         false,
         false,
         {{"c0", Vec{40 / 255.0f, 255 / 160.0f, 0, 0}}},
         [](auto s, auto d, int n) { SoftBrightnessScale(s, d, n, 1, 40, 200, 0); }},
        {"BrightnessScale.pso",
         3,
         false,
         false,
         {{"c0", Vec{100 / 255.0f, 255 / 20.0f, 0, 0}}},
         [](auto s, auto d, int n) { SoftBrightnessScale(s, d, n, 1, 100, 120, 0); }},
        // One pass: floats against 1536ths of a turn and shifts by 8 for divisions by 255.
        {"Hsb_HSB_HLOCK.pso", 5, false, false, hsbConstants(lock),
         [&](auto s, auto d, int n) { SoftHsb(s, d, n, 1, 1, lock, 0); }},
        // Two passes through an 8-bit work surface: the hue keeps 255 steps of a turn.
        {"Hsb_RGB_TO_HSB.pso", 8, false, false, hsbConstants(hsb),
         [&](auto s, auto d, int n) { SoftHsb(s, d, n, 1, 0, hsb, 0); }, "Hsb_HSB_TO_RGB.pso"},
        {"TwoColor.pso",
         0,
         false,
         false,
         {{"c0", Vec{0.299f, 0.587f, 0.114f, 128.0f}},
          {"c1", Vec{low[0], low[1], low[2], low[3]}},
          {"c2", Vec{high[0], high[1], high[2], high[3]}}},
         [&](auto s, auto d, int n) {
             // The threshold 128 also stands in c0's last component and in the skip test in the
             // loop below; the three must change together.
             SoftTwoColor(s, d, n, 1, 128.0f, FilterColorWord(low, 0), FilterColorWord(high, 0), 0);
         }},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.program);
        const Program first = Load(c.program);
        ASSERT_TRUE(first.ok);
        Program second;
        if (c.secondProgram) {
            second = Load(c.secondProgram);
            ASSERT_TRUE(second.ok);
        }
        std::vector<std::uint32_t> in = Pixels(400, c.premultipliedInput, c.alpha, 7);
        std::vector<std::uint32_t> expected(in.size());
        c.soft(View(in), View(expected), static_cast<int>(in.size()));
        int worst = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            // TwoColor: a luminance within a step of the threshold may fall either way.
            const std::uint32_t w = in[i];
            // The weights are 4096ths for green, red and blue, in the order of the shifts:
            // 2404/4096 is about 0.587. They add up to 4094, so white gives 254.875.
            const float y =
                (2404.0f * ((w >> 8) & 0xFF) + 1224.0f * ((w >> 16) & 0xFF) + 466.0f * (w & 0xFF)) /
                4096.0f;
            // This case has tolerance 0, and a pixel on the other side of the threshold would
            // differ by the whole distance between the two colours. At 127 or 129 the pixel is
            // skipped; at 126 or 130 it is compared.
            if (std::string(c.program) == "TwoColor.pso" && std::fabs(y - 128.0f) < 1.5f) continue;
            const Vec texel = Texel(w);
            auto out = RunProgram(first, c.constants, {[&](float, float) { return texel; }});
            ASSERT_TRUE(out.has_value());
            if (c.secondProgram) {
                const Vec mid = Texel(Word(*out));  // stored in 8 bits between the passes
                out = RunProgram(second, c.constants, {[&](float, float) { return mid; }});
                ASSERT_TRUE(out.has_value());
            }
            const int d = Difference(Word(*out), expected[i]);
            worst = std::max(worst, d);
            EXPECT_LE(d, c.tolerance) << std::hex << "in " << w << " program " << Word(*out)
                                      << " software " << expected[i];
            // One bad pixel ends this case only; the remaining cases still run.
            if (d > c.tolerance) break;
        }
        // A repeated key replaces the earlier value, so BrightnessScale.pso reports the worst
        // difference of its second case.
        RecordProperty(c.program, worst);
    }
}

TEST_F(D3D9FilterProgramTest, BlendProgramsComputeWhatTheSoftwareBlendComputes) {
    static const char* const kNames[17] = {
        "Normal",    nullptr,     "Multiple",       "Difference",  "Add",           "Screen",
        "Overlay",   "Dodge",     "Burn",           "Darken",      "Lighten",       "SoftLight",
        "HardLight", "Exclusion", "Normal_AlphaCh", "Add_AlphaCh", "Multiple_AOnly"};
    const float ratio = 200.0f / 255.0f;
    // Types 17 to 33 repeat 0 to 16 with premultiplied colours: type 20 gives t = 3 and the name
    // BasBF_Difference_PMA.pso.
    for (int type = 0; type < 34; ++type) {
        const int t = type % 17;
        // This entry has no name, and appending its null pointer to a string would be undefined.
        if (t == 1) continue;
        const bool premultiplied = type >= 17;
        const std::string name =
            std::string("BasBF_") + kNames[t] + (premultiplied ? "_PMA" : "") + ".pso";
        SCOPED_TRACE(name);
        // As the device comparison: 3 at most over random colours (4 premultiplied), 6 where a
        // quotient magnifies a step (dodge, burn, the alpha compositions); one step of margin.
        const int tolerance = (t == 7 || t == 8 || t == 14 || t == 15) ? 7 : premultiplied ? 5 : 4;
        const Program program = Load(name);
        ASSERT_TRUE(program.ok);
        // The last arguments run from 11 to 44 for the source and from 97 to 130 for the blend
        // graph, so the two never share one.
        std::vector<std::uint32_t> src = Pixels(300, premultiplied, true, 11 + type);
        std::vector<std::uint32_t> blend = Pixels(300, premultiplied, true, 97 + type);
        std::vector<std::uint32_t> expected(src.size(), 0);
        ASSERT_EQ(SoftBlendBasic(type, ratio, View(src), View(blend), View(expected),
                                 static_cast<int>(src.size()), 1),
                  0);
        const std::map<std::string, Vec> constants = {{"c0", Vec{ratio, ratio, ratio, ratio}},
                                                      {"c1", Vec{1, 1, 1, 1}}};
        for (std::size_t i = 0; i < src.size(); ++i) {
            // A pixel whose combined alpha is 0 has no defined colour.
            if ((t == 14 || t == 15) && (expected[i] >> 24) == 0) continue;
            // Sampler 0 gives the source and sampler 1 the blend graph, in the order of the list
            // passed below.
            const Vec s = Texel(src[i]), b = Texel(blend[i]);
            const auto out =
                RunProgram(program, constants,
                           {[&](float, float) { return s; }, [&](float, float) { return b; }});
            ASSERT_TRUE(out.has_value());
            const int d = Difference(Word(*out), expected[i]);
            EXPECT_LE(d, tolerance) << std::hex << "source " << src[i] << " blend " << blend[i]
                                    << " program " << Word(*out) << " software " << expected[i];
            if (d > tolerance) break;
        }
    }
}

// The RGBA select mix copies bytes: the named programs and the general one give exactly what the
// software mix gives, the graphs in the order the pass puts them.
TEST_F(D3D9FilterProgramTest, MixProgramsCopyTheSelectedChannels) {
    struct Case {
        const char* program;
        int selectors[4];  // as the software mix takes them (source 0-3, blend graph 4-7)
        bool swapped;      // the pass gives the program the blend graph as its source
    };
    const Case cases[] = {
        {"RGBAMix_SRSGSBBA.pso", {0, 1, 2, 7}, false},
        {"RGBAMix_SRSGSBBA_PMA.pso", {4, 5, 6, 3}, true},
        {"RGBAMix_SBSBSBBR.pso", {2, 2, 2, 4}, false},
        {"RGBAMix_Base.pso", {3, 5, 0, 6}, false},
        {"RGBAMix_Base_PMA.pso", {7, 7, 1, 2}, false},
    };
    std::vector<std::uint32_t> src = Pixels(200, false, true, 5);
    std::vector<std::uint32_t> blend = Pixels(200, false, true, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Program program = Load(c.program);
        ASSERT_TRUE(program.ok);
        std::vector<std::uint32_t> expected(src.size());
        SoftBlendRgbaMix(c.selectors, View(src), View(blend), View(expected),
                         static_cast<int>(src.size()), 1);
        // The choice is made from the software selectors. For {4, 5, 6, 3} the colour comes from
        // the blend graph and the alpha from the source; with the graphs exchanged, that is the
        // pattern {0, 1, 2, 7}, hence the expected swap.
        const D3D9RgbaMixChoice choice = G_D3D9_ChooseRgbaMixProgram(
            c.selectors[0], c.selectors[1], c.selectors[2], c.selectors[3], 0);
        EXPECT_EQ(choice.swap, c.swapped ? 1 : 0);
        Vec selectors{};
        // The program gets the selectors of the choice, not those of the case, because a swap
        // changes which graph is the source. The added half puts each between whole numbers, so 3
        // becomes 3.5.
        for (int k = 0; k < 4; ++k) selectors[k] = static_cast<float>(choice.selectors[k]) + 0.5f;
        for (std::size_t i = 0; i < src.size(); ++i) {
            // Only the program's inputs are exchanged; the expected row was made with the graphs
            // in their own order.
            const Vec s = Texel(c.swapped ? blend[i] : src[i]);
            const Vec b = Texel(c.swapped ? src[i] : blend[i]);
            const auto out =
                RunProgram(program, {{"c0", Vec{1, 1, 1, 1}}, {"c1", selectors}},
                           {[&](float, float) { return s; }, [&](float, float) { return b; }});
            ASSERT_TRUE(out.has_value());
            // Copied bytes must survive the conversion to floats and back unchanged, so no
            // tolerance applies. The first mismatch ends the whole test, not just this case.
            ASSERT_EQ(Word(*out), expected[i]) << std::hex << src[i] << " " << blend[i];
        }
    }
}

}  // namespace

#endif  // !_WIN32
