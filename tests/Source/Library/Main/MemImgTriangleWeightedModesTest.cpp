// Textured triangles under the inverted-source and the parameter-weighted multiplication modes,
// against a model of each channel written from the modes' own formulas: every colour depth, kind
// of source, bright colour, blend image and transparency setting, on rows long enough for the
// wide row loops and short enough for their tails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Main/DxMemImg.h"
#include "Source/Library/Main/MemImgTestSupport.h"

using namespace ZiDaz;
using memimg_test::ReadRaw;
using memimg_test::WriteRaw;

namespace {

// Both sizes must stay at or below 256, since TexelOfEachPixel packs a texel's x and y into one
// byte each.
constexpr int kW = 45, kH = 21;

// What a raw source pixel holds: a colour, an index into the palette, or a colour with its own
// alpha. That alpha sits in bits 24-31 of a 32-bit pixel and in bits 16-23 above an R5G6B5 colour.
enum Kind { kDirect, kPalette, kAlpha };

struct Setting {
    int colorType;  // 0: R5G6B5, 1: 32-bit
    Kind kind;
    int mode;
    int p;
    std::uint32_t bright;
    bool blend;
    bool key;  // transparency in effect (asked for, and the source has a transparent colour)
};

std::int64_t Mul(std::int64_t c, std::int64_t x) {
    return c * x / 255;
}
// Truncates toward zero, as C++ division does.
std::int64_t SMul(std::int64_t c, std::int64_t e) {
    // SMul(128, -3) is -384 / 255 = -1, where a floor would give -2. The 16-bit rows without alpha
    // or blend image depend on this rounding.
    return c * e / 255;
}
// Floor of v / 2^k for a negative v too.
std::int64_t FloorShift(std::int64_t v, int k) {
    // Negates, rounds up and negates back, so a negative value is never shifted: v = -5, k = 1
    // gives -((5 + 1) >> 1) = -3.
    return v >= 0 ? v >> k : -((-v + (std::int64_t{1} << k) - 1) >> k);
}

struct Channel {
    // max serves both as the mask that extracts the channel and as its largest value.
    int shift, max;
    int bright;  // the bright byte of this channel
};

// The channels of a pixel: blue, green, red.
std::vector<Channel> ChannelsOf(const Setting& s) {
    const int br = static_cast<int>((s.bright >> 16) & 0xFF);
    const int bg = static_cast<int>((s.bright >> 8) & 0xFF);
    const int bb = static_cast<int>(s.bright & 0xFF);
    // Bright bytes stay 0 to 255 even for narrow channels, because Mul divides by 255 and so keeps
    // the channel's own range: green 63 under 128 becomes 31. Byte 3 is no channel here; Expected
    // carries it over.
    if (s.colorType == 1) return {{0, 255, bb}, {8, 255, bg}, {16, 255, br}};
    return {{0, 31, bb}, {5, 63, bg}, {11, 31, br}};
}

// One channel under DX_BLEND_INVERT_SOURCE; alphaRow picks the alpha form's row.
std::int64_t Invert(const Setting& s, const Channel& ch, std::int64_t sc, std::int64_t d,
                    std::int64_t a, std::int64_t o, bool alphaRow) {
    const bool white = (s.bright & 0xFFFFFF) == 0xFFFFFF;
    const std::int64_t n = ch.max - sc;
    // A bright byte of 255 gives Mul(255, n) = n, so the white case yields the same number as the
    // general one.
    const std::int64_t t = white ? n : Mul(ch.bright, n);
    if (alphaRow) {
        // Each weight of up to 255 adds 8 to the shift. Four factors of 255 exceed 32 bits, hence
        // the 64-bit operands.
        return s.blend ? d + FloorShift((t - d) * s.p * o * a, 24)
                       : d + FloorShift((t - d) * s.p * a, 16);
    }
    if (s.blend) return d + FloorShift((t - d) * s.p * o, 16);
    // The depths round differently. With p = 255, the 16-bit form lands exactly on t. The 32-bit
    // form floors: rising from 0 to 255 it stops at 254, while falling from 255 to 0 it reaches 0.
    return s.colorType == 1 ? d + FloorShift((t - d) * s.p, 8) : d + SMul(s.p, t - d);
}

// One channel under DX_BLEND_MULTIPLY_ALPHA.
std::int64_t MultiplyWeighted(const Setting& s, const Channel& ch, std::int64_t sc, std::int64_t d,
                              std::int64_t a, std::int64_t o, bool alphaRow) {
    const bool white = (s.bright & 0xFFFFFF) == 0xFFFFFF;
    const std::int64_t sv = white ? sc : Mul(ch.bright, sc);
    const int scale = s.colorType == 1 ? 8 : ch.max == 63 ? 6 : 5;
    // The product is shifted by the channel's width, which divides by max + 1, so e is negative
    // for every d above 0. Even a full 5-bit source darkens: 31 * 31 >> 5 = 30, so e = -1.
    const std::int64_t e = ((sv * d) >> scale) - d;
    if (alphaRow) {
        // Adding d inside the shift as a whole multiple of 2^24 equals adding it afterwards,
        // because FloorShift floors.
        if (s.blend) return FloorShift(e * s.p * o * a + d * (std::int64_t{1} << 24), 24);
        // White 16-bit green keeps five more fraction bits: x - 32 * d is the difference in 1/32
        // steps, so the shift is 16 + 5 = 21 and d is scaled by 2^21. For sv = 1, d = 63, p = 128,
        // a = 255 this gives 32, while the general row below gives 31.
        if (s.colorType == 0 && ch.max == 63 && white) {
            const std::int64_t x = (sv * d) >> 1;
            return FloorShift((x - 32 * d) * s.p * a + d * 2097152, 21);
        }
        return FloorShift(e * s.p * a + d * 65536, 16);
    }
    if (s.blend) return FloorShift(e * s.p * o + d * 65536, 16);
    return s.colorType == 1 ? FloorShift(e * s.p + d * 256, 8) : d + SMul(s.p, e);
}

// The destination pixel after one texel; texel is the raw source pixel, colour its colour (the
// palette entry for a palette source).
std::uint32_t Expected(const Setting& s, std::uint32_t texel, std::uint32_t colour,
                       std::uint32_t transColor, int opacity, std::uint32_t d) {
    std::int64_t a = 255;
    bool alphaRow = false;
    if (s.kind == kAlpha) {
        a = s.colorType == 1 ? texel >> 24 : (texel >> 16) & 0xFF;
        if (s.mode == DX_BLEND_INVERT_SOURCE && s.key && s.colorType == 0 && a == 0) return d;
        // With transparency in effect, a fully opaque texel takes the row without alpha; otherwise
        // alpha 255 is still multiplied in. The results differ: 32-bit inversion with d = 0, t =
        // 255, p = 255 and no blend image gives 254 without the alpha factor and 253 with it.
        alphaRow = !(s.key && a == 255);
    } else if (s.key) {
        // A palette source is compared by index, so another index holding the same colour is still
        // drawn. Sources with alpha never reach this comparison.
        const std::uint32_t compared = s.kind == kPalette ? texel
                                       : s.colorType == 0 ? texel & 0xFFFF
                                                          : texel;
        if (compared == transColor) return d;
    }
    // A 32-bit destination keeps its byte 3. The three 16-bit channels cover the whole pixel, so
    // that case starts from zero.
    std::uint32_t out = s.colorType == 1 ? d & 0xFF000000u : 0;
    for (const Channel& ch : ChannelsOf(s)) {
        const std::int64_t sc = (colour >> ch.shift) & ch.max;
        const std::int64_t dc = (d >> ch.shift) & ch.max;
        const std::int64_t v = s.mode == DX_BLEND_INVERT_SOURCE
                                   ? Invert(s, ch, sc, dc, a, opacity, alphaRow)
                                   : MultiplyWeighted(s, ch, sc, dc, a, opacity, alphaRow);
        // A value outside the range would spill into the neighbouring channel in the OR below.
        // EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(v >= 0 && v <= ch.max) << v;
        out |= static_cast<std::uint32_t>(v) << ch.shift;
    }
    return out;
}

class MemImgTriangleWeightedModesTest : public memimg_test::DrawingTest {
  protected:
    static void SetUpTestSuite() {
        InitMemImgModule();
        BuildMemImgBlendImageTable(64, 127);
    }
};

// Which texel each pixel of the triangle takes, read from an unblended draw of a source whose
// pixels hold their own coordinates; -1 where the triangle draws nothing.
std::vector<int> TexelOfEachPixel(const MemImgTriangleVertex* t) {
    memimg_test::ImageSet images;
    MEMIMG* coords = images.Make(kW, kH, 1);
    MEMIMG* out = images.Make(kW, kH, 1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) WriteRaw(*coords, x, y, 0x10000u | (y << 8) | x);
    // No blending and white brightness let the stored coordinates through unchanged. Both settings
    // outlive this function, so the test sets its own before every draw.
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    SetMemImgDrawBright(0xFFFFFF);
    DrawMemImgTriangle(out, coords, t, 0, nullptr, 0);
    std::vector<int> map(kW * kH, -1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::uint32_t v = ReadRaw(*out, x, y);
            if (v != 0) map[y * kW + x] = static_cast<int>(((v >> 8) & 0xFF) * kW + (v & 0xFF));
        }
    return map;
}

TEST_F(MemImgTriangleWeightedModesTest, EveryVariantFollowsTheModesFormulas) {
    const RECT area{0, 0, kW, kH};
    SetMemImgDrawArea(&area);
    // Rows of every length from 1 to the width: the wide loops and their tails.
    const MemImgTriangleVertex t[3] = {{0, 0, 0, 0}, {kW, 0, kW, 0}, {0, kH, 0, kH}};
    // One map serves all variants, as the triangle never changes. A variant that sampled another
    // texel would show up as a wrong colour.
    const std::vector<int> texelOf = TexelOfEachPixel(t);
    int covered = 0;
    for (int i : texelOf) covered += i >= 0;
    // Without this check an empty map would reduce the test to checking that nothing was drawn.
    ASSERT_GT(covered, kW * kH / 3);

    // Each pair of depth and kind gets its own fixed seed, so a failure can be repeated.
    std::uint32_t seed = 9100;
    for (int colorType : {0, 1}) {
        for (Kind kind : {kDirect, kPalette, kAlpha}) {
            std::mt19937 rng(seed++);
            MEMIMG* source = Image(kW, kH, colorType, kind == kPalette, kind == kAlpha);
            MEMIMG* blend = Image(kW, kH, 2);
            MEMIMG* dest = Image(kW, kH, colorType);
            MEMIMG random{};
            memimg_test::MakeRandomImage(random, kW, kH, colorType, kind == kPalette,
                                         kind == kAlpha, rng);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) WriteRaw(*source, x, y, ReadRaw(random, x, y));
            if (kind == kPalette) {
                // 256 entries of two or four bytes.
                const std::size_t bytes = colorType == 0 ? 512 : 1024;
                std::memcpy(source->Shared->PaletteTable, random.Shared->PaletteTable, bytes);
            }
            // Released only now, because both the pixels and the palette are copied out of it
            // first.
            ReleaseMemImg(&random);
            // The transparent colour recurs; a 32-bit texel differing from it only in byte 3
            // is a colour of its own.
            const std::uint32_t key = ReadRaw(*source, 1, 1);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const std::uint32_t pick = rng() % 8;
                    if (pick == 0) WriteRaw(*source, x, y, key);
                    if (pick == 1 && colorType == 1) WriteRaw(*source, x, y, key ^ 0x01000000u);
                    WriteRaw(*blend, x, y, rng() & 0xFF);
                }
            source->Shared->TransColor = kind == kPalette ? key & 0xFF : key;
            // Every variant starts from these same pixels, so no result depends on the draw before
            // it.
            std::vector<std::uint32_t> start(kW * kH);
            for (auto& v : start) v = rng();
            const auto palette = memimg_test::PaletteOf(*source);
            for (int mode : {DX_BLEND_INVERT_SOURCE, DX_BLEND_MULTIPLY_ALPHA}) {
                for (int p : {0, 1, 128, 200, 254, 255}) {
                    // 0xFFFFFE is one step off white, enough to leave the white formulas; 0xFF0000
                    // reduces blue and green to zero.
                    for (std::uint32_t bright : {0xFFFFFFu, 0xFFFFFEu, 0xFF0000u, 0x4080C0u}) {
                        for (bool withBlend : {false, true}) {
                            // Asked for and in effect; asked for without a transparent colour;
                            // not asked for.
                            for (int trans : {0, 1, 2}) {
                                const Setting s{colorType, kind,      mode,      p,
                                                bright,    withBlend, trans == 0};
                                SCOPED_TRACE(testing::Message()
                                             << "type " << colorType << " kind " << kind << " mode "
                                             << mode << " p " << p << " bright " << std::hex
                                             << bright << std::dec << " blend " << withBlend
                                             << " trans " << trans);
                                source->Shared->UseTransColor = trans == 1 ? 0 : 1;
                                for (int i = 0; i < kW * kH; ++i)
                                    WriteRaw(*dest, i % kW, i / kW, start[i]);
                                // Taken from the image rather than from start, whose 32 random
                                // bits do not all fit a 16-bit pixel.
                                const auto before = memimg_test::Snapshot(*dest);
                                SetMemImgBlendMode(mode, p);
                                SetMemImgDrawBright(bright);
                                DrawMemImgTriangle(dest, source, t, trans != 2,
                                                   withBlend ? blend : nullptr, 0);
                                int wrong = 0;
                                for (int i = 0; i < kW * kH && wrong < 3; ++i) {
                                    // Pixels outside the triangle must keep their old value.
                                    std::uint32_t want = before[i];
                                    if (texelOf[i] >= 0) {
                                        const int sx = texelOf[i] % kW, sy = texelOf[i] / kW;
                                        const std::uint32_t texel = ReadRaw(*source, sx, sy);
                                        const std::uint32_t colour =
                                            kind == kPalette ? palette[texel & 0xFF] : texel;
                                        // The blend image is read at the source texel's
                                        // coordinates, not the destination's. The opacity is
                                        // looked up even without a blend image, since the formulas
                                        // then ignore it.
                                        want =
                                            Expected(s, texel, colour, source->Shared->TransColor,
                                                     MemImgDrawState
                                                         .BlendImageTable[ReadRaw(*blend, sx, sy)],
                                                     before[i]);
                                    }
                                    const std::uint32_t got = ReadRaw(*dest, i % kW, i / kW);
                                    if (got != want) {
                                        ++wrong;
                                        ADD_FAILURE() << "pixel (" << i % kW << ", " << i / kW
                                                      << ") " << std::hex << "got " << got
                                                      << " want " << want << " over " << before[i];
                                    }
                                }
                                // Ends the whole test at the first failing variant, after at most
                                // three reported pixels, to keep the output readable.
                                if (wrong != 0) return;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
