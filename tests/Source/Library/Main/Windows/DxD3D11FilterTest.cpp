// The Direct3D 11 filter passes' choices apart from the device: which program (cache entry and
// name) each pass takes, the values it writes into the graph-filter constant buffer and in which
// registers, the resamplers' corners, the RGBA-mix program choice and the ambient-occlusion
// kernel. The programs read exactly these registers (the program test runs them), so a value in
// the wrong place shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxGraphicsFilter.h"
#include "Main/Windows/DxD3D11Filter.h"

using namespace ZiDaz;

namespace {

// Copies exactly constantFloats values, so a comparison on the vector's size also catches a pass
// that writes too many or too few constants.
std::vector<float> Floats(const D3D11FilterPassSpec& s) {
    return std::vector<float>(s.constants, s.constants + s.constantFloats);
}

// An index outside the table gives a readable string instead of reading past the array, so a pass
// with no table program fails the string comparison cleanly.
const char* Name(int index) {
    return index >= 0 && index < kD3D11FilterProgramCount ? D3D11FilterProgramNames[index]
                                                          : "(none)";
}

TEST(D3D11FilterSpec, EachPassTakesItsProgramAndCacheEntry) {
    const float fill[4] = {1, 0, 0, 1};
    const float none[4] = {0, 0, 0, 0};
    struct Case {
        const char* what;
        D3D11FilterPassSpec spec;
        int entry;
        const char* program;
        int linear;
    };
    // Both resampler cases write into this one array. That is harmless here, since only the
    // program choice and the linear flag are compared and never the corners.
    D3D11FilterCorner corners[4];
    // In the pairs that differ only by premultiplication the premultiplied program sits one entry
    // after the plain one, as with 16 and 17 for hsb. The scales and widths without a program of
    // their own, 3 and 12, fall to a smaller one. The Gauss rows pass null weights, so the builder
    // has to accept null and still choose a program.
    const Case cases[] = {
        {"mono", D3D11FilterSpecMono(0, 0), 22, "Mono.pso", 0},
        {"bright clip less", D3D11FilterSpecBrightClip(2, 0.5f, 0, nullptr, 0), 3,
         "BrightClipLess.pso", 0},
        {"bright clip greater filled premultiplied", D3D11FilterSpecBrightClip(5, 0.5f, 1, fill, 1),
         10, "BrightClipFillGreater_PMA.pso", 0},
        {"brightness scale premultiplied", D3D11FilterSpecBrightnessScale(10, 20, 1), 12,
         "BrightnessScale_PMA.pso", 0},
        // One pass with the base program in every hue mode but 1.
        {"hsb hue mode 0", D3D11FilterSpecHsb(0, 1, 0, 0, 0), 16, "Hsb_HSB_BASE.pso", 0},
        {"hsb hue mode 2", D3D11FilterSpecHsb(2, 1, 0, 0, 1), 17, "Hsb_HSB_BASE_PMA.pso", 0},
        {"hsb hue lock", D3D11FilterSpecHsb(1, 1, 0, 0, 0), 18, "Hsb_HSB_HLOCK.pso", 0},
        {"level", D3D11FilterSpecLevel(0, 1, 0, 1, 1), 26, "Level_PMA.pso", 1},
        {"down scale by 4", D3D11FilterSpecDownScale(4, 64, 64), 14, "DownScaleX4.pso", 1},
        {"down scale by 3 takes the first of its group", D3D11FilterSpecDownScale(3, 64, 64), 13,
         "DownScaleX2.pso", 1},
        {"gauss 32", D3D11FilterSpecGauss(32, nullptr, 0, 64, 64), 2, "Gauss_32Pixel_PS.pso", 1},
        {"gauss 12 takes width 8", D3D11FilterSpecGauss(12, nullptr, 0, 64, 64), 0,
         "Gauss_08Pixel_PS.pso", 1},
        {"bicubic", D3D11FilterSpecResample(1, 8, 8, 4, 4, corners), 43, "Bicubic.pso", 0},
        {"lanczos3", D3D11FilterSpecResample(0, 8, 8, 4, 4, corners), 44, "Lanczos3.pso", 0},
        {"float colour scale", D3D11FilterSpecFloatColorScale(none, none), 49,
         "FloatColorScale.pso", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.spec.cacheEntry, c.entry);
        EXPECT_STREQ(Name(c.spec.programIndex), c.program);
        EXPECT_EQ(c.spec.linear, c.linear);
    }
}

TEST(D3D11FilterSpec, ValuesGoIntoTheRegistersTheProgramsRead) {
    const float a[4] = {1, 1, 1, 1}, zero[4] = {0, 0, 0, 0};
    const float fill[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    struct Case {
        const char* what;
        D3D11FilterPassSpec spec;
        std::vector<float> expected;
    };
    // Worked values: mono's offsets are 0.5 * 0.34414 = 0.17207 and 0.5 * 1.772 = 0.886;
    // brightness scale gives 51 / 255 = 0.2 and 255 / (102 - 51) = 5. The two hsb rows differ in
    // hue mode as well as in the sign of the third argument, so a change to either choice can move
    // their second value. Down scale by 4 places its four taps one texel diagonally from the
    // centre.
    const Case cases[] = {
        // The green offset adds the Cb term, as the software body does.
        {"mono cb 0.5",
         D3D11FilterSpecMono(0.5f, 0.0f),
         {0.299f, 0.587f, 0.114f, 0, 0, 0.17207f, 0.886f, 0}},
        // Without a fill colour c2 is left as an earlier pass wrote it.
        {"bright clip",
         D3D11FilterSpecBrightClip(2, 0.25f, 0, nullptr, 0),
         {0.25f, 0.25f, 0.25f, 0.25f, 0.299f, 0.587f, 0.114f, 0}},
        {"bright clip filled",
         D3D11FilterSpecBrightClip(5, 0.25f, 1, fill, 0),
         {0.25f, 0.25f, 0.25f, 0.25f, 0.299f, 0.587f, 0.114f, 0, 0.25f, 0.5f, 0.75f, 1.0f}},
        {"brightness scale", D3D11FilterSpecBrightnessScale(51, 102, 0), {0.2f, 5.0f, 0, 0}},
        {"hsb",
         D3D11FilterSpecHsb(0, 1.5f, 0.2f, -0.3f, 0),
         {1.5f, 1.0f, -0.3f, 0, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1}},
        {"hsb desaturating",
         D3D11FilterSpecHsb(1, 1.5f, -0.2f, 0, 0),
         {1.5f, -0.2f, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1}},
        // An empty input range is a steep finite step half a step below the minimum.
        {"level, empty range",
         D3D11FilterSpecLevel(0.5f, 0.5f, 0.1f, 0.9f, 0),
         {0.5f - 0.5f / 255.0f, 65536.0f, 0.1f, 0.9f}},
        {"float colour scale", D3D11FilterSpecFloatColorScale(a, zero), {1, 1, 1, 1, 0, 0, 0, 0}},
        {"down scale by 2", D3D11FilterSpecDownScale(2, 64, 32), {0, 0}},
        {"down scale by 4",
         D3D11FilterSpecDownScale(4, 64, 32),
         {-1 / 64.f, -1 / 32.f, 1 / 64.f, -1 / 32.f, -1 / 64.f, 1 / 32.f, 1 / 64.f, 1 / 32.f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> got = Floats(c.spec);
        // The sizes must match before the loop, which indexes the expected values by the actual
        // count. A mismatch ends the whole test, so the later cases do not run.
        ASSERT_EQ(got.size(), c.expected.size());
        // The tolerance is relative with a small absolute floor: the floor lets an expected 0 be
        // compared at all, while 65536 may be off by about 0.66.
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.expected[i], 1e-5f * std::fabs(c.expected[i]) + 1e-7f) << i;
    }
}

TEST(D3D11FilterSpec, DownScaleByEightPacksSixteenPairsIntoEightRegisters) {
    const D3D11FilterPassSpec s = D3D11FilterSpecDownScale(8, 128, 64);
    EXPECT_EQ(s.divisor, 8);
    ASSERT_EQ(s.constantFloats, 32);
    int k = 0;
    // Rows are the outer loop and columns the inner one, so k counts pairs in row order. For
    // example x = -1, y = -1 is pair 5, stored in constants 10 and 11 as -1/128 and -1/64. The
    // unequal width and height make a swapped divisor show.
    for (int y = -3; y <= 3; y += 2) {
        for (int x = -3; x <= 3; x += 2, ++k) {
            EXPECT_FLOAT_EQ(s.constants[2 * k], x / 128.0f) << k;
            EXPECT_FLOAT_EQ(s.constants[2 * k + 1], y / 64.0f) << k;
        }
    }
}

TEST(D3D11FilterSpec, GaussSendsItsWeightsThenOneOffsetPairPerTap) {
    float weights[16];
    // The weights are all different, so a reordered or shifted copy fails. They need not sum to
    // one, because nothing is drawn.
    for (int i = 0; i < 16; ++i) weights[i] = static_cast<float>(i) / 100.0f;
    // The first tap is on the centre and tap i after it lies at 2i - 0.5, midway between two
    // texels, where one linear fetch blends both.
    static const float kTaps[16] = {0.0f,  1.5f,  3.5f,  5.5f,  7.5f,  9.5f,  11.5f, 13.5f,
                                    15.5f, 17.5f, 19.5f, 21.5f, 23.5f, 25.5f, 27.5f, 29.5f};
    // Pass 0 steps along x by the width and pass 1 along y by the height; the other coordinate
    // stays 0.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const D3D11FilterPassSpec s = D3D11FilterSpecGauss(16, weights, pass, 64, 128);
        // 16 weights and 16 offset pairs make 16 + 32 = 48 floats. The pairs start at index 16, so
        // tap 1 of pass 0 has 1.5 / 64 in constant 18 and 0 in constant 19.
        ASSERT_EQ(s.constantFloats, 48);
        EXPECT_EQ(0, std::memcmp(s.constants, weights, sizeof weights));
        for (int i = 0; i < 16; ++i) {
            EXPECT_FLOAT_EQ(s.constants[16 + 2 * i], pass == 0 ? kTaps[i] / 64.0f : 0.0f) << i;
            EXPECT_FLOAT_EQ(s.constants[17 + 2 * i], pass == 0 ? 0.0f : kTaps[i] / 128.0f) << i;
        }
    }
}

TEST(D3D11FilterSpec, ResamplersDrawFourCornersOverTheDestinationSize) {
    for (int bicubic = 0; bicubic < 2; ++bicubic) {
        SCOPED_TRACE(bicubic ? "bicubic" : "lanczos3");
        D3D11FilterCorner c[4];
        const D3D11FilterPassSpec s = D3D11FilterSpecResample(bicubic, 40, 30, 16, 8, c);
        // This compares addresses: the spec points at the caller's array and holds no copy, so the
        // array must outlive the spec.
        EXPECT_EQ(s.corners, c);
        ASSERT_EQ(s.constantFloats, 4);
        // The constants come from the second size, 16 by 8, while the corner positions below use
        // the first, 40 by 30. The third value is a texel step in x, two texels for bicubic
        // (0.125) and one for lanczos3 (0.0625).
        EXPECT_FLOAT_EQ(s.constants[0], 16.0f);
        EXPECT_FLOAT_EQ(s.constants[1], 8.0f);
        EXPECT_FLOAT_EQ(s.constants[2], (bicubic ? 2.0f : 1.0f) / 16.0f);
        // The corners run top left, top right, bottom left, bottom right, which is triangle strip
        // order; another order would break the quad.
        const float xs[4] = {0, 40, 0, 40}, ys[4] = {0, 0, 30, 30};
        const float us[4] = {0, 1, 0, 1}, vs[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c[i].x, xs[i]);
            EXPECT_EQ(c[i].y, ys[i]);
            EXPECT_EQ(c[i].z, bicubic ? 0.2f : 0.0f);
            EXPECT_EQ(c[i].w, 1.0f);
            if (bicubic) {
                // The offsets are in texels of the 16 by 8 size and apply equally at each corner:
                // for pair 0, u is -0.09375 on the left edge and 0.90625 on the right.
                EXPECT_FLOAT_EQ(c[i].uv[0][0], us[i] - 1.5f / 16);
                EXPECT_FLOAT_EQ(c[i].uv[0][1], vs[i] - 1.5f / 8);
                EXPECT_FLOAT_EQ(c[i].uv[5][0], us[i] - 0.5f / 16);
                EXPECT_FLOAT_EQ(c[i].uv[5][1], vs[i] - 0.5f / 8);
            } else {
                EXPECT_FLOAT_EQ(c[i].uv[2][0], us[i] - 0.5f / 16);
                EXPECT_FLOAT_EQ(c[i].uv[2][1], vs[i] - 0.5f / 8);
                EXPECT_EQ(c[i].uv[6][0], 0.0f);  // the last two pairs are not set
                EXPECT_EQ(c[i].uv[7][1], 0.0f);
            }
        }
    }
}

// Both back ends choose the same program; the general one has its own name index here.
TEST(D3D11FilterRgbaMix, SelectorsChooseTheProgramAndTheGraphOrder) {
    struct Case {
        int selectors[4];
        int premultiplied;
        int kind, entry, swap;
        const char* name;
        int adjusted[4];
    };
    // Selectors 0 to 3 name one graph's channels and 4 to 7 the other's. Where swap is 1 the
    // graphs trade places and each selector moves by 4, so {5, 4, 7, 6} becomes {1, 0, 3, 2}. Kind
    // 1 rows read a single graph, and their entry is 126 plus twice a base 4 number with red as
    // the highest digit and alpha as the lowest, plus 1 if premultiplied: {0, 1, 2, 3} gives 27,
    // hence 126 + 54. Combinations without a program of their own, including the out of range 9,
    // take the general entries 84 and 85.
    const Case cases[] = {
        {{0, 1, 2, 7}, 0, 2, 92, 0, "RGBAMix_SRSGSBBA.pso", {0, 1, 2, 7}},
        {{4, 5, 6, 3}, 1, 2, 93, 1, "RGBAMix_SRSGSBBA_PMA.pso", {0, 1, 2, 7}},
        {{2, 2, 2, 4}, 0, 2, 86 + 2 * (4 + 8), 0, "RGBAMix_SBSBSBBR.pso", {2, 2, 2, 4}},
        {{3, 3, 3, 4}, 0, 0, 84, 0, "", {3, 3, 3, 4}},
        {{0, 1, 2, 3}, 0, 1, 126 + 54, 0, "", {0, 1, 2, 3}},
        {{5, 4, 7, 6}, 1, 1, 126 + 1 + 2 * (2 + 4 * (3 + 4 * (0 + 4 * 1))), 1, "", {1, 0, 3, 2}},
        {{9, 1, 2, 3}, 1, 0, 85, 0, "", {9, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.selectors[0]) + std::to_string(c.selectors[1]) +
                     std::to_string(c.selectors[2]) + std::to_string(c.selectors[3]));
        const D3D11RgbaMixChoice got = G_D3D11_ChooseRgbaMixProgram(
            c.selectors[0], c.selectors[1], c.selectors[2], c.selectors[3], c.premultiplied);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.cacheEntry, c.entry);
        EXPECT_EQ(got.swap, c.swap);
        // Only kind 2 is checked by the name in the result; the general program is checked through
        // its table index below.
        if (c.kind == 2) {
            EXPECT_STREQ(got.name, c.name);
        }
        if (c.kind == 0) {
            EXPECT_STREQ(Name(got.programIndex),
                         c.premultiplied ? "RGBAMix_Base_PMA.pso" : "RGBAMix_Base.pso");
        }
        // These are the selectors after any swap, so they must be used together with the swapped
        // graph order.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got.selectors[k], c.adjusted[k]) << k;
    }
}

TEST(D3D11FilterSsao, KernelSamplesLieInTheUpperHalfSpaceAtTheirLengths) {
    const float(*k)[4] = SsaoSampleKernel();
    const float given[4][3] = {{-0.079099f, 0.057714f, 0.020306f},
                               {-0.026312f, 0.096703f, 0.000505f},
                               {0.071966f, -0.070681f, 0.001288f},
                               {-0.230385f, 0.924516f, 0.19277f}};
    // The first three samples and the last pin the directions and their order, which the length
    // check below cannot see.
    const int givenIndex[4] = {0, 1, 2, 63};
    for (int g = 0; g < 4; ++g)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(k[givenIndex[g]][c], given[g][c], 2e-6f) << g << " " << c;
    // Lengths grow with the square of the index, from 0.1 at i = 0 through 0.325 at i = 32 to
    // about 0.972 at i = 63, so the samples crowd towards the origin.
    for (int i = 0; i < 64; ++i) {
        const double t = i / 64.0;
        // Each product is widened to double first, so the check adds no float rounding of its own
        // to the small tolerance.
        const double length = std::sqrt(double{k[i][0]} * k[i][0] + double{k[i][1]} * k[i][1] +
                                        double{k[i][2]} * k[i][2]);
        EXPECT_NEAR(length, 0.1 + 0.9 * t * t, 2e-5) << i;
        EXPECT_GE(k[i][2], 0.0f) << i;
        EXPECT_EQ(k[i][3], 1.0f) << i;
    }
}

TEST(D3D11FilterPass, PassesRefuseToDrawWithoutADevice) {
    // Value initialisation leaves the remaining members zero; the three graph handles are then set
    // to -1, so no call names a real graph. The test relies on no device having been created in
    // the process.
    FilterRunInfo info{};
    info.Source = -1;
    info.Destination = -1;
    info.BlendGraph = -1;
    const float c[4] = {0, 0, 0, 0};
    EXPECT_EQ(G_D3D11_Filter_Mono(&info, 0, 0), -1);
    EXPECT_EQ(G_D3D11_Filter_Invert(&info, 0), -1);
    EXPECT_EQ(G_D3D11_Filter_Gauss(&info, 8, 1.0f, nullptr), -1);
    EXPECT_EQ(G_D3D11_Filter_DownScale(&info, 2), -1);
    EXPECT_EQ(G_D3D11_Filter_TwoColor(&info, 128, c, c, 0), -1);
    EXPECT_EQ(G_D3D11_Filter_Ssao(&info, -1, 0, 0, 0, 0, 0, 0, -1), -1);
    EXPECT_EQ(G_D3D11_Blend_Basic(&info, 0), -1);
    EXPECT_EQ(G_D3D11_Blend_RgbaMix(&info, 0, 1, 2, 3, 0), -1);
    // The rectangle pass without the stretch copy or a valid source draws nothing.
    EXPECT_EQ(G_D3D11_DrawFilterRect(-1, &info, 0, 1, -1, 0, nullptr, -1, 0), -1);
}

}  // namespace
