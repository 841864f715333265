// Pixels at the bounds of their channels: every source form's texel with each channel at 0, 1, one
// below its largest value and its largest value, over destination channels at the same bounds,
// with alpha and blend-image weights at their bounds, drawn by the triangle and the turned
// transfers in the modes whose rules are easiest to get wrong at a bound (the copy, the weighted
// product, the inverted source) and by the packed saturating add and subtract. The expected pixels
// come from a small model of their own, written from the rules channel by channel and sharing
// nothing with the other transfer tests' reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "Main/DxMemImg.h"
#include "Source/Library/Main/MemImgTestSupport.h"

using namespace ZiDaz;
using memimg_test::ReadRaw;
using memimg_test::WriteRaw;

namespace {

// ---- The model ----

std::int64_t Floor(std::int64_t a, std::int64_t b) {
    // C++ division truncates toward zero, so a negative quotient with a remainder has to step down
    // once more. Floor(-255, 256) starts with q = 0 and remainder -255, the signs differ, and the
    // result is -1. The callers pass a positive b, so this matches an arithmetic right shift of a
    // negative sum.
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return q;
}
std::int64_t Mul(std::int64_t b, std::int64_t s) {
    // As the first factor runs from 0 to 255, the result never exceeds s: 255 gives s back
    // exactly, and 127 on a full 5-bit channel gives 127 * 31 / 255 = 15.
    return b * s / 255;  // both non-negative: the floor
}
std::int64_t SignedMul(std::int64_t p, std::int64_t e) {
    // The difference from Floor shows on small negative steps: p = 128 and e = -1 give -128 / 255
    // = 0 here, where a floor would give -1. The 16-bit draws weighted by the parameter alone
    // follow this rule.
    return p * e / 255;  // C++ division truncates toward zero
}
std::int64_t Opacity(int position, int range, int v) {
    // Position 128 with range 255 gives q = 512, k = 0 and t = v, so each blend byte is its own
    // opacity. Position 64 with range 127 gives q = 768, k = 64 and t = 2v + 64: byte 0 already
    // weighs 64, and every byte from 96 up is held at 255.
    const int q = 65536 / (range + 1) + 256;
    const int k = 256 - position * q / 256;
    const int t = 256 * v / (range + 1) + k;
    // With k above 0 and v not negative, t cannot fall below 0, so only the upper limit needs a
    // test.
    if (k > 0) return t > 255 ? 255 : t;
    return t < 0 ? 0 : t > 255 ? 255 : t;
}

// The form decides how a raw texel is read: as a plain pixel, as a pixel carrying its own alpha,
// or as an index into the palette.
enum Form { kDirect, kAlpha, kPalette };
enum Op { kCopy, kWeightedProduct, kInvertedSource };

// One draw's full set of inputs, given both to the library and to the model so that the two cannot
// drift apart. It is filled by position in braces, so the order of the fields matters to every
// initializer below.
struct Setting {
    int colorType;
    Form form;
    Op op;
    int mode;
    int param;
    std::uint32_t bright;
    bool blend;
    bool key;
    // These two go to BuildMemImgBlendImageTable for the draw and to Opacity for the model.
    int borderPosition, borderRange;

    std::string Describe() const {
        std::ostringstream s;
        s << "type " << colorType << " form " << form << " mode " << mode << " param " << param
          << " bright 0x" << std::hex << bright << std::dec << " blend " << blend << " key " << key
          << " border (" << borderPosition << ", " << borderRange << ")";
        return s.str();
    }
};

// Channels are indexed 0 red, 1 green, 2 blue throughout, the same order in which the bright
// colour is split.
struct Fields {
    int shift[3];
    int width[3];
};
Fields FieldsOf(int colorType) {
    // Colour type 0 is 16-bit 5-6-5. Any other value is read as 32-bit with 8 bits a channel,
    // whose top byte belongs to no field and has to be handled apart.
    return colorType == 0 ? Fields{{11, 5, 0}, {5, 6, 5}} : Fields{{16, 8, 0}, {8, 8, 8}};
}

// The destination pixel d after the texel raw (palette index or pixel with its alpha) is drawn
// with blend byte q.
std::uint32_t Expected(const Setting& s, std::uint32_t raw, const std::vector<std::uint32_t>& pal,
                       std::uint32_t key, int q, std::uint32_t d) {
    const bool ct1 = s.colorType == 1;
    // The top byte of the bright colour is masked off, so it never decides whether a draw counts
    // as white.
    const bool white = (s.bright & 0xFFFFFF) == 0xFFFFFF;
    const std::int64_t p = s.param;
    // The key is compared with the raw texel, before any palette lookup: a palette index must
    // match as an index, and a 32-bit pixel must match in its top byte too. The alpha form has no
    // colour comparison; there the flag acts through the alpha value further down.
    if (s.form != kAlpha && s.key && raw == key) return d;
    std::uint32_t texel = raw;
    std::int64_t a = 255;
    bool alphaWeighs = false;
    if (s.form == kPalette) texel = pal[raw];
    if (s.form == kAlpha) {
        // A 16-bit texel with alpha is read as one value with the colour in bits 0 to 15 and the
        // alpha in bits 16 to 23, the layout the scene writes.
        a = ct1 ? raw >> 24 : (raw >> 16) & 0xFF;
        texel = ct1 ? raw : raw & 0xFFFF;
        // With the key flag set, a fully opaque texel skips alpha weighing. The difference is
        // visible: weighing 255 over 0 by alpha 255 gives 255 * 255 / 256 = 254, while the
        // unweighed path gives 255.
        alphaWeighs = !(s.key && a == 255);
        // The other two operations need no such exit, since alpha 0 makes their weighted term zero
        // and each channel comes out as dc.
        if (s.op == kCopy && s.key && a == 0) return d;
    }
    const std::int64_t o = s.blend ? Opacity(s.borderPosition, s.borderRange, q) : 255;
    const Fields f = FieldsOf(s.colorType);
    const std::uint32_t bright[3] = {(s.bright >> 16) & 0xFF, (s.bright >> 8) & 0xFF,
                                     s.bright & 0xFF};
    // The whole-pixel copies: bright white, no blend image, no alpha weighing.
    if (s.op == kCopy && white && !s.blend && !alphaWeighs) {
        // The 32-bit texel goes over whole, so its top byte replaces the destination's. This is
        // the only path that does so; the channel loop below keeps the destination's top byte.
        return ct1 ? texel : texel & 0xFFFF;
    }
    // A 16-bit pixel is filled entirely by its three fields, so it starts from 0.
    std::uint32_t out = ct1 ? (d & 0xFF000000u) : 0;
    for (int i = 0; i < 3; ++i) {
        const std::int64_t max = (1 << f.width[i]) - 1;
        const std::int64_t x = (texel >> f.shift[i]) & max;
        const std::int64_t dc = (d >> f.shift[i]) & max;
        std::int64_t c = dc;
        if (s.op == kCopy) {
            const std::int64_t sc = white ? x : Mul(bright[i], x);
            if (!s.blend && !alphaWeighs) c = sc;
            // The weight reaches only 255 while the divisor is 256, and the floor makes the two
            // directions differ: from 0 toward 255 at alpha 255 the channel stops at 254, but from
            // 255 toward 0 the step is floor(-65025 / 256) = -255 and the target is reached.
            if (!s.blend && alphaWeighs) c = dc + Floor((sc - dc) * a, 256);
            if (s.blend && !alphaWeighs) c = dc + Floor((sc - dc) * o, 256);
            // Both weights are multiplied before the single division, so there is one rounding,
            // not two. From 0 toward 255 with both at 255 the result is 255 * 65025 / 65536 = 253.
            if (s.blend && alphaWeighs) c = dc + Floor((sc - dc) * o * a, 65536);
        } else if (s.op == kWeightedProduct) {
            const std::int64_t sc = white ? x : Mul(bright[i], x);
            // The shift equals the channel's width, 8 bits, or 5, 6 and 5, so full times full
            // loses one step: 255 * 255 >> 8 = 254, 31 * 31 >> 5 = 30, 63 * 63 >> 6 = 62. The
            // product is therefore never above dc, and e is never positive.
            const std::int64_t m = ct1 ? (sc * dc) >> 8 : (sc * dc) >> (i == 1 ? 6 : 5);
            const std::int64_t e = m - dc;
            if (!s.blend && !alphaWeighs) {
                // The two pixel sizes round differently. With dc = 1, m = 0 and p = 128, the
                // 32-bit rule gives floor((256 - 128) / 256) = 0, while the 16-bit rule truncates
                // -128 / 255 to 0 and leaves the channel at 1.
                c = ct1 ? Floor(e * p + dc * 256, 256) : dc + SignedMul(p, e);
            } else if (s.blend && !alphaWeighs) {
                // From here on each further weight multiplies the divisor by 256, and dc is scaled
                // up by the same divisor so that the floor is taken over the whole sum, for both
                // pixel sizes.
                c = Floor(e * p * o + dc * 65536, 65536);
            } else if (!s.blend && !ct1 && i == 1 && white) {
                // White-bright 16-bit green keeps five more bits of the product than m does, so dc
                // is scaled by 32 and the divisor is 65536 * 32. It can change the result: sc = 1,
                // dc = 63 and p = a = 255 give floor(63 - 61.55) = 1, where the general rule with
                // m = 0 would give floor(63 - 62.51) = 0.
                const std::int64_t big = (sc * dc) >> 1;
                c = Floor((big - 32 * dc) * p * a + dc * 2097152, 2097152);
            } else if (!s.blend) {
                c = Floor(e * p * a + dc * 65536, 65536);
            } else {
                c = Floor(e * p * o * a + dc * 16777216, 16777216);
            }
        } else {
            const std::int64_t inverted = max - x;
            // The texel is inverted first and dimmed afterwards. A black 8-bit channel under
            // bright 127 becomes 255 and then 127; dimming before inverting would leave it at 255.
            const std::int64_t t = white ? inverted : Mul(bright[i], inverted);
            const std::int64_t delta = t - dc;
            if (!s.blend && !alphaWeighs) {
                // The same split as for the product: a floor over 256 for 32-bit pixels,
                // truncation over 255 for 16-bit ones. Here delta can also be positive, so at
                // parameter 255 a 32-bit channel going from 0 to 255 stops at 254, while a 16-bit
                // one reaches its target.
                c = ct1 ? Floor(dc * 256 + delta * p, 256) : dc + SignedMul(p, delta);
            } else if (s.blend && !alphaWeighs) {
                c = Floor(dc * 65536 + delta * o * p, 65536);
            } else if (!s.blend) {
                c = Floor(dc * 65536 + delta * a * p, 65536);
            } else {
                c = Floor(dc * 16777216 + delta * o * a * p, 16777216);
            }
        }
        // No mask is needed: every weight is below or equal to one, so c lies between dc and its
        // target, both inside the field. A value outside 0 to max would spill into the
        // neighbouring channel.
        out |= static_cast<std::uint32_t>(c) << f.shift[i];
    }
    return out;
}

// ---- The scene ----

// Channel values at and next to each bound, alpha and blend bytes likewise.
std::vector<std::uint32_t> ChannelBounds(int width) {
    const std::uint32_t max = (1u << width) - 1;
    // Combo picks from this list with two bits of its index, so it must hold exactly four values.
    // A 5-bit channel gives 0, 1, 30, 31.
    return {0, 1, max - 1, max};
}
constexpr std::uint32_t kWeightBounds[] = {0, 1, 128, 254, 255};
// Must equal the number of entries in kWeightBounds, since it is used as the modulus when indexing
// that array.
constexpr int kWeights = 5;
constexpr int kCombos = 64;  // 4 x 4 x 4 channel bounds
// The two top bytes differ so that a 32-bit result shows which of the pixels its top byte came
// from.
constexpr std::uint32_t kSourceTop = 0x5A000000u, kDestTop = 0xC3000000u;

std::uint32_t Combo(int colorType, int index) {
    const Fields f = FieldsOf(colorType);
    std::uint32_t v = 0;
    for (int i = 0; i < 3; ++i) {
        // The index is read as three base-4 digits, the lowest for red, then green, then blue.
        // Index 7 has digits 3, 1, 0: full red, green 1 and no blue, which is 0xFF0100 on 32-bit
        // pixels and 0xF820 on 16-bit ones. Index 0 is black.
        v |= ChannelBounds(f.width[i])[(index >> (2 * i)) & 3] << f.shift[i];
    }
    return v;
}

// A source whose columns run through every combination of channel bounds (and, with alpha, every
// alpha bound), a destination whose rows do, and a blend image whose bytes run through the weight
// bounds; each destination pixel (x, y) lies under texel (x, y).
struct BoundsScene {
    memimg_test::ImageSet images;
    MEMIMG* source;
    MEMIMG* dest;
    MEMIMG* blend;
    // start holds the destination as first written, row by row, so pixel (x, y) is start[y * width
    // + x]. The model needs it because drawing overwrites the destination itself.
    std::vector<std::uint32_t> start, palette;
    std::uint32_t key;
    int width, height;

    BoundsScene(int colorType, Form form) {
        // With alpha, each channel combination takes five neighbouring columns, one per alpha
        // value, so the scene is 64 * 5 = 320 wide. Column 13 holds combination 2 with alpha 254.
        width = form == kAlpha ? kCombos * kWeights : kCombos;
        height = kCombos;
        source = images.Make(width, height, colorType, form == kPalette, form == kAlpha);
        dest = images.Make(width, height, colorType);
        blend = images.Make(width, height, 2);
        if (form == kPalette) {
            for (int i = 0; i < 256; ++i) {
                // The 64 combinations fill the 256 entries four times over. For 16-bit palettes
                // the cast below drops the top byte.
                const std::uint32_t v = Combo(colorType, i % kCombos) | kSourceTop;
                if (colorType == 0) {
                    static_cast<std::uint16_t*>(source->Shared->PaletteTable)[i] =
                        static_cast<std::uint16_t>(v);
                } else {
                    static_cast<std::uint32_t*>(source->Shared->PaletteTable)[i] = v;
                }
            }
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint32_t v;
                const int combo = form == kAlpha ? x / kWeights : x;
                if (form == kPalette) {
                    // Successive rows use the four entries that hold the same colour: column 0
                    // uses indices 0, 64, 128 and 192. Only index 0 is the key, so the other three
                    // check that the index is compared and not the colour behind it.
                    v = static_cast<std::uint32_t>((combo + 64 * (y % 4)) & 0xFF);
                } else if (form == kAlpha) {
                    const std::uint32_t a = kWeightBounds[x % kWeights];
                    v = colorType == 1 ? Combo(1, combo) | a << 24 : Combo(0, combo) | a << 16;
                } else {
                    v = Combo(colorType, combo) | (colorType == 1 ? kSourceTop : 0);
                }
                WriteRaw(*source, x, y, v);
                WriteRaw(*dest, x, y, Combo(colorType, y) | (colorType == 1 ? kDestTop : 0));
                // Moving on by two entries a row, with five entries in all, lets each column meet
                // every blend weight within five rows, and so lets every alpha value meet every
                // weight.
                WriteRaw(*blend, x, y, kWeightBounds[(x + 2 * y) % kWeights]);
            }
        }
        // The transparent colour is a texel that occurs: black (palette index 0).
        key = ReadRaw(*source, 0, 0);
        // The key is read back from the written source, so on 32-bit plain pixels it includes the
        // top byte 0x5A. The flag on the image stays at 1, while each draw passes its own choice
        // of whether to use the key.
        source->Shared->TransColor = key;
        source->Shared->UseTransColor = 1;
        start = memimg_test::Snapshot(*dest);
        palette = memimg_test::PaletteOf(*source);
    }
    // Every operation here can depend on what lies underneath, so each draw must begin from the
    // same destination or the model's d would be wrong.
    void Reset() {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) WriteRaw(*dest, x, y, start[y * width + x]);
        }
    }
};

class MemImgChannelBoundsTest : public memimg_test::DrawingTest {
  protected:
    void SetUp() override {
        InitMemImgModule();
        DrawingTest::SetUp();
    }
    void TearDown() override {
        // The tests leave whatever table their last draw built. Position 128 with range 255 puts
        // back the one that maps each byte to itself, so a later test does not inherit the ramp.
        BuildMemImgBlendImageTable(128, 255);
        DrawingTest::TearDown();
    }

    // Draws every setting of one operation onto the scene and compares each pixel with the model;
    // the draw state and the blend-image table change between every two draws.
    static void ExpectEveryPixel(const std::vector<Setting>& settings,
                                 void (*draw)(BoundsScene&, const Setting&)) {
        for (int ct = 0; ct < 2; ++ct) {
            for (Form form : {kDirect, kAlpha, kPalette}) {
                BoundsScene scene(ct, form);
                // The setting is taken by value because its colour type and form are only filled
                // in here, once for each scene.
                for (Setting s : settings) {
                    s.colorType = ct;
                    s.form = form;
                    scene.Reset();
                    const RECT area{0, 0, scene.width, scene.height};
                    SetMemImgDrawArea(&area);
                    SetMemImgBlendMode(s.mode, s.param);
                    SetMemImgDrawBright(s.bright);
                    BuildMemImgBlendImageTable(s.borderPosition, s.borderRange);
                    draw(scene, s);
                    for (int y = 0; y < scene.height; ++y) {
                        for (int x = 0; x < scene.width; ++x) {
                            const std::uint32_t want =
                                Expected(s, ReadRaw(*scene.source, x, y), scene.palette, scene.key,
                                         static_cast<int>(ReadRaw(*scene.blend, x, y)),
                                         scene.start[y * scene.width + x]);
                            // A failed ASSERT returns from this function at the first wrong pixel,
                            // which is why the message carries the whole setting, the texel and
                            // the old destination value.
                            ASSERT_EQ(ReadRaw(*scene.dest, x, y), want)
                                << s.Describe() << " pixel (" << x << ", " << y << ") texel 0x"
                                << std::hex << ReadRaw(*scene.source, x, y) << " under 0x"
                                << scene.start[y * scene.width + x];
                        }
                    }
                }
            }
        }
    }

    static std::vector<Setting> Settings(Op op, std::initializer_list<int> modes,
                                         std::initializer_list<int> params) {
        std::vector<Setting> out;
        int turn = 0;
        for (int mode : modes) {
            for (int param : params) {
                // White takes the undimmed path. 0xFFFFFE differs from it in blue alone, yet sends
                // all three channels through the dimming rule; red and green come out unchanged
                // and full 8-bit blue becomes 254. 0x00FF00 removes two channels and 0 removes all
                // of them.
                for (std::uint32_t bright : {0xFFFFFFu, 0x7F7F7Fu, 0xFFFFFEu, 0x00FF00u, 0u}) {
                    for (int blend = 0; blend < 2; ++blend) {
                        for (int key = 0; key < 2; ++key) {
                            // Identity opacity and a ramp that saturates, one draw after the other.
                            const bool identity = ++turn % 2 == 0;
                            // Colour type 0 and kDirect only hold the place until ExpectEveryPixel
                            // sets them. As the key loop is innermost and has two steps, the ramp
                            // goes with the key off and the identity table with the key on. Each
                            // mode and parameter pair yields 5 * 2 * 2 = 20 settings.
                            out.push_back(Setting{0, kDirect, op, mode, param, bright, blend != 0,
                                                  key != 0, identity ? 128 : 64,
                                                  identity ? 255 : 127});
                        }
                    }
                }
            }
        }
        return out;
    }
};

void DrawCorners(BoundsScene& scene, const Setting& s) {
    // The corners run top left, top right, bottom left, bottom right. The right and bottom ones
    // lie one past the last pixel, so the square has the source's own size and texel (x, y) lands
    // on pixel (x, y).
    const MemImgPoint corners[4] = {
        {0, 0}, {scene.width, 0}, {0, scene.height}, {scene.width, scene.height}};
    DrawMemImgToCorners(scene.dest, scene.source, corners, s.key ? 1 : 0,
                        s.blend ? scene.blend : nullptr);
}

void DrawUnturned(BoundsScene& scene, const Setting& s) {
    // The source is placed by its centre with no turn and a scale of 1, which gives the same
    // one-to-one placing as DrawCorners and lets both share the comparison.
    DrawMemImgRotated(scene.dest, scene.source, scene.width / 2, scene.height / 2, 0.0f, 1.0f, 1.0f,
                      s.key ? 1 : 0, 0, 0, s.blend ? scene.blend : nullptr);
}

TEST_F(MemImgChannelBoundsTest, TrianglesCopyTexelsAtEveryChannelBound) {
    // No blending, and alpha blending at the full parameter, which draws the same.
    std::vector<Setting> settings = Settings(kCopy, {DX_BLEND_NONE}, {0, 128});
    // The model's copy rule never reads the parameter, so parameters 0 and 128 without blending,
    // and 255 with alpha blending, must all give identical pixels.
    for (const Setting& s : Settings(kCopy, {DX_BLEND_ALPHA}, {255})) settings.push_back(s);
    ExpectEveryPixel(settings, DrawCorners);
}

TEST_F(MemImgChannelBoundsTest, TrianglesMoveTowardTheProductAtEveryChannelBound) {
    // Parameter 0 must leave every channel as it was, and 255 must reach the product where no
    // other weight applies; the values between test the rounding.
    ExpectEveryPixel(Settings(kWeightedProduct, {DX_BLEND_MULTIPLY_ALPHA}, {0, 1, 128, 254, 255}),
                     DrawCorners);
}

TEST_F(MemImgChannelBoundsTest, TurnedDrawsMoveTowardTheInvertedSourceAtEveryChannelBound) {
    ExpectEveryPixel(Settings(kInvertedSource, {DX_BLEND_INVERT_SOURCE}, {0, 1, 128, 254, 255}),
                     DrawUnturned);
}

// ---- Packed saturating add and subtract ----

// Field values at and next to each bound and one in the middle.
std::vector<std::uint32_t> FieldBounds(int width) {
    const std::uint32_t max = (1u << width) - 1;
    // The middle value is the channel's top bit alone, 16, 32 or 128, so adding it to itself
    // passes the maximum by exactly one.
    return {0, 1, max / 2 + 1, max - 1, max};
}

// Every pixel whose three channels are field bounds, with the given top byte (32-bit only).
std::vector<std::uint32_t> BoundPixels(int colorType, std::uint32_t top) {
    const Fields f = FieldsOf(colorType);
    std::vector<std::uint32_t> out;
    for (std::uint32_t r : FieldBounds(f.width[0])) {
        for (std::uint32_t g : FieldBounds(f.width[1])) {
            for (std::uint32_t b : FieldBounds(f.width[2])) {
                // Five values in three channels make 125 pixels, red changing slowest.
                out.push_back(r << f.shift[0] | g << f.shift[1] | b << f.shift[2] |
                              (colorType == 1 ? top : 0));
            }
        }
    }
    return out;
}

// The add channel by channel: blue exact, green and red on their upper bits, each lowest bit
// taking the carry of the channel below, byte 3 the carry of red.
std::uint32_t AddByChannel(int colorType, std::uint32_t f, std::uint32_t d) {
    const Fields fl = FieldsOf(colorType);
    const std::uint32_t maxB = (1u << fl.width[2]) - 1, maxG = (1u << fl.width[1]) - 1,
                        maxR = (1u << fl.width[0]) - 1;
    const auto field = [&](std::uint32_t v, int i) {
        return (v >> fl.shift[i]) & ((1u << fl.width[i]) - 1);
    };
    const std::uint32_t b = field(f, 2) + field(d, 2);
    const std::uint32_t carryB = b > maxB ? 1 : 0;
    const std::uint32_t blue = b > maxB ? maxB : b;
    // Lowest bits are left out of the sum and merged by OR in the next line, so green 1 plus green
    // 1 gives 1 and not 2.
    const std::uint32_t g = (field(f, 1) & ~1u) + (field(d, 1) & ~1u);
    const std::uint32_t low = ((field(f, 1) | field(d, 1)) & 1) | carryB;
    std::uint32_t green;
    if (g > maxG) {
        // On 16-bit pixels the limit leaves the lowest bit to the usual merge: 32 + 32 = 64
        // exceeds 63 and gives 62, or 63 when either operand's lowest bit or blue's carry is set.
        // On 32-bit pixels it is always 255.
        green = colorType == 1 ? maxG : (maxG - 1) | low;
    } else {
        green = g | low;
    }
    const std::uint32_t carryG = g > maxG ? 1 : 0;
    const std::uint32_t r = (field(f, 0) & ~1u) + (field(d, 0) & ~1u);
    const std::uint32_t red = r > maxR ? maxR : r | ((field(f, 0) | field(d, 0)) & 1) | carryG;
    std::uint32_t out = red << fl.shift[0] | green << fl.shift[1] | blue << fl.shift[2];
    // Red's carry lands just above its field, in the lowest bit of byte 3. On 16-bit pixels there
    // is no room above red, so nothing is recorded.
    if (colorType == 1 && r > maxR) out |= 1u << 24;
    return out;
}

// The subtract channel by channel: blue exact, green and red on their upper bits; the lowest bit
// of green takes blue's no-borrow flag on 32-bit pixels only, that of red green's flag; byte 3
// becomes 0.
std::uint32_t SubtractByChannel(int colorType, std::uint32_t d, std::uint32_t f) {
    const Fields fl = FieldsOf(colorType);
    const auto field = [&](std::uint32_t v, int i) {
        return static_cast<std::int32_t>((v >> fl.shift[i]) & ((1u << fl.width[i]) - 1));
    };
    const bool flagB = field(d, 2) >= field(f, 2);
    const std::int32_t blue = flagB ? field(d, 2) - field(f, 2) : 0;
    // Halving before the subtraction drops the lowest bit of both operands, so 128 - 1 gives 64 -
    // 0 and then 128; on 32-bit pixels blue's flag makes it 129 when blue does not borrow.
    const std::int32_t g = (field(d, 1) >> 1) - (field(f, 1) >> 1);
    const bool flagG = g >= 0;
    const std::int32_t green = flagG ? (g << 1) | (colorType == 1 && flagB ? 1 : 0) : 0;
    const std::int32_t r = (field(d, 0) >> 1) - (field(f, 0) >> 1);
    // Red's lowest bit comes from green's flag for both pixel sizes, so even black minus black is
    // not black: it gives 0x010100 on 32-bit pixels and 0x0800 on 16-bit ones.
    const std::int32_t red = r >= 0 ? (r << 1) | (flagG ? 1 : 0) : 0;
    return static_cast<std::uint32_t>(red) << fl.shift[0] |
           static_cast<std::uint32_t>(green) << fl.shift[1] |
           static_cast<std::uint32_t>(blue) << fl.shift[2];
}

TEST(MemImgPackedSaturationTest, EveryChannelBoundAddsAndSubtractsAsChannelByChannel) {
    for (int ct = 0; ct < 2; ++ct) {
        // Byte 3 of either operand never enters the result.
        for (std::uint32_t fTop : {0u, 0xFF000000u}) {
            // All 125 by 125 pairs are tried. On 16-bit pixels BoundPixels ignores the top byte,
            // so both passes of the outer loop use the same operands there.
            for (std::uint32_t f : BoundPixels(ct, fTop)) {
                for (std::uint32_t d : BoundPixels(ct, 0xAB000000u)) {
                    if (ct == 1) {
                        ASSERT_EQ(MemImgAddSaturate32(f, d), AddByChannel(1, f, d))
                            << std::hex << "add 0x" << f << " to 0x" << d;
                        // The subtract takes the destination first, the add takes it second;
                        // swapping the two would matter only for the subtract.
                        ASSERT_EQ(MemImgSubSaturate32(d, f), SubtractByChannel(1, d, f))
                            << std::hex << "subtract 0x" << f << " from 0x" << d;
                    } else {
                        ASSERT_EQ(MemImgAddSaturate16(f, d), AddByChannel(0, f, d))
                            << std::hex << "add 0x" << f << " to 0x" << d;
                        ASSERT_EQ(MemImgSubSaturate16(d, f), SubtractByChannel(0, d, f))
                            << std::hex << "subtract 0x" << f << " from 0x" << d;
                    }
                }
            }
        }
    }
}

// The box in add and subtract modes: the colour tinted by the bright colour ((c x b) >> 8 on each
// field), scaled by the parameter (floor(p x c / 255)), then added or taken away packed, over rows
// long enough for the wide row loops and their remainder.
TEST_F(MemImgChannelBoundsTest, BoxesAddAndSubtractPackedAtEveryChannelBound) {
    // 37 leaves a remainder for steps of 2, 4, 8, 16 or 32 pixels.
    constexpr int kWidth = 37;
    for (int ct = 0; ct < 2; ++ct) {
        const Fields fl = FieldsOf(ct);
        const std::vector<std::uint32_t> dests = BoundPixels(ct, 0xAB000000u);
        memimg_test::ImageSet images;
        // Each of the 125 destination values gets a row of its own, so all pixels of a row must
        // end up equal and one expected value serves the row.
        MEMIMG* dest = images.Make(kWidth, static_cast<int>(dests.size()), ct);
        const RECT area{0, 0, kWidth, static_cast<int>(dests.size())};
        SetMemImgDrawArea(&area);
        for (int mode : {DX_BLEND_ADD, DX_BLEND_SUBTRACT}) {
            for (int param : {255, 254, 128, 1}) {
                for (std::uint32_t bright : {0xFFFFFFu, 0x80FF01u}) {
                    SetMemImgBlendMode(mode, param);
                    SetMemImgDrawBright(bright);
                    for (std::uint32_t colour : BoundPixels(ct, 0x5A000000u)) {
                        for (int y = 0; y < area.bottom; ++y) {
                            for (int x = 0; x < kWidth; ++x) WriteRaw(*dest, x, y, dests[y]);
                        }
                        FillMemImgBox(dest, nullptr, colour);
                        std::uint32_t operand = 0;
                        const std::uint32_t b[3] = {(bright >> 16) & 0xFF, (bright >> 8) & 0xFF,
                                                    bright & 0xFF};
                        for (int i = 0; i < 3; ++i) {
                            std::uint32_t c = (colour >> fl.shift[i]) & ((1u << fl.width[i]) - 1);
                            // This tint divides by 256 and not by 255, so a bright channel of 255
                            // is not neutral: 255 * 255 >> 8 = 254. White therefore has to skip
                            // the step altogether.
                            if ((bright & 0xFFFFFF) != 0xFFFFFF) c = c * b[i] >> 8;
                            // The operand is built from the three fields only, so the top byte of
                            // the colour never reaches it. At parameter 1 an 8-bit channel of 255
                            // scales to 1 and everything smaller to 0.
                            operand |= static_cast<std::uint32_t>(Mul(param, c)) << fl.shift[i];
                        }
                        for (int y = 0; y < area.bottom; ++y) {
                            const std::uint32_t want =
                                mode == DX_BLEND_ADD ? AddByChannel(ct, operand, dests[y])
                                                     : SubtractByChannel(ct, dests[y], operand);
                            for (int x = 0; x < kWidth; ++x) {
                                ASSERT_EQ(ReadRaw(*dest, x, y), want)
                                    << "type " << ct << " mode " << mode << " param " << param
                                    << std::hex << " bright 0x" << bright << " colour 0x" << colour
                                    << " over 0x" << dests[y] << " pixel " << std::dec << x;
                            }
                        }
                    }
                }
            }
        }
    }
}

// ---- Clipping ----

void FillSmallSource(MEMIMG& source, int colorType, Form form) {
    if (form == kPalette) {
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t v = Combo(colorType, i % kCombos) | kSourceTop;
            if (colorType == 0) {
                static_cast<std::uint16_t*>(source.Shared->PaletteTable)[i] =
                    static_cast<std::uint16_t>(v);
            } else {
                static_cast<std::uint32_t*>(source.Shared->PaletteTable)[i] = v;
            }
        }
    }
    for (int y = 0; y < source.Height; ++y) {
        for (int x = 0; x < source.Width; ++x) {
            const int k = x + y * source.Width;
            // 7 and 64 share no factor, so the pixels of these small sources all get different
            // combinations. The second pixel gets combination 7, the one the key is made from.
            const int combo = k * 7 % kCombos;
            std::uint32_t v = Combo(colorType, combo);
            if (form == kPalette) v = static_cast<std::uint32_t>(combo);
            if (form == kAlpha) v |= kWeightBounds[k % kWeights] << (colorType == 1 ? 24 : 16);
            if (form == kDirect && colorType == 1) v |= kSourceTop;
            WriteRaw(source, x, y, v);
        }
    }
    // The transparent colour is the second pixel's.
    source.Shared->TransColor = form == kPalette                    ? 7u
                                : form == kDirect && colorType == 1 ? Combo(1, 7) | kSourceTop
                                                                    : Combo(colorType, 7);
    // A source of one pixel has only combination 0, so the key never matches there; it does in the
    // larger ones.
    source.Shared->UseTransColor = 1;
}

// A source of one pixel and small ones of odd and even sizes placed inside the draw area, across
// each of its edges and corners and just beyond each edge: the pixels inside the area under the
// source take the rule of their texel, every other pixel keeps its value.
TEST_F(MemImgChannelBoundsTest, SourcesAcrossEachEdgeOfTheDrawAreaDrawOnlyInside) {
    constexpr int kDstW = 13, kDstH = 11;
    // Right and bottom are exclusive, so the area is columns 2 to 9 and rows 3 to 7. The 13 by 11
    // destination leaves a margin of at least two pixels on every side, where a stray write would
    // show.
    const RECT area{2, 3, 10, 8};
    // Each operation appears once with the key and no blend image, and once with a blend image and
    // no key.
    const Setting settings[] = {
        {0, kDirect, kCopy, DX_BLEND_NONE, 0, 0xFFFFFF, false, true, 128, 255},
        {0, kDirect, kCopy, DX_BLEND_ALPHA, 255, 0x7F7F7F, true, false, 64, 127},
        {0, kDirect, kWeightedProduct, DX_BLEND_MULTIPLY_ALPHA, 200, 0xFFFFFF, false, true, 128,
         255},
        {0, kDirect, kWeightedProduct, DX_BLEND_MULTIPLY_ALPHA, 255, 0x00FF80, true, false, 64,
         127},
        {0, kDirect, kInvertedSource, DX_BLEND_INVERT_SOURCE, 128, 0xFFFFFF, false, true, 128, 255},
        {0, kDirect, kInvertedSource, DX_BLEND_INVERT_SOURCE, 255, 0x7F7F7F, true, false, 64, 127},
    };
    const struct { int w, h; } sizes[] = {{1, 1}, {5, 3}, {6, 4}};
    for (int ct = 0; ct < 2; ++ct) {
        for (Form form : {kDirect, kAlpha, kPalette}) {
            for (const auto& size : sizes) {
                memimg_test::ImageSet images;
                MEMIMG* source = images.Make(size.w, size.h, ct, form == kPalette, form == kAlpha);
                MEMIMG* blend = images.Make(size.w, size.h, 2);
                MEMIMG* dest = images.Make(kDstW, kDstH, ct);
                FillSmallSource(*source, ct, form);
                const std::vector<std::uint32_t> palette = memimg_test::PaletteOf(*source);
                std::vector<std::uint32_t> start;
                for (int y = 0; y < kDstH; ++y) {
                    for (int x = 0; x < kDstW; ++x) {
                        start.push_back(Combo(ct, (x * 5 + y * 3) % kCombos) |
                                        (ct == 1 ? kDestTop : 0));
                        // Several destination positions write the same blend pixel and the last
                        // one stays. The destination is larger than every source, so no blend
                        // pixel is left unwritten, and the model reads the final bytes back.
                        WriteRaw(*blend, x % size.w, y % size.h, kWeightBounds[(x + y) % kWeights]);
                    }
                }
                // Left of, across and right of each side: positions of the source's top-left pixel.
                std::vector<int> xs{area.left - size.w, area.left - 1, 4, area.right - 1,
                                    area.right};
                std::vector<int> ys{area.top - size.h, area.top - 1, 5, area.bottom - 1,
                                    area.bottom};
                for (Setting s : settings) {
                    s.colorType = ct;
                    s.form = form;
                    for (int ox : xs) {
                        for (int oy : ys) {
                            for (int y = 0; y < kDstH; ++y) {
                                for (int x = 0; x < kDstW; ++x) {
                                    WriteRaw(*dest, x, y, start[y * kDstW + x]);
                                }
                            }
                            SetMemImgDrawArea(&area);
                            SetMemImgBlendMode(s.mode, s.param);
                            SetMemImgDrawBright(s.bright);
                            BuildMemImgBlendImageTable(s.borderPosition, s.borderRange);
                            const MEMIMG* b = s.blend ? blend : nullptr;
                            if (s.op == kInvertedSource) {
                                // Only the size is halved, with integer division, so a negative
                                // position causes no rounding trouble: ox = -3 and width 5 give
                                // centre -1 and cover columns -3 to 1.
                                DrawMemImgRotated(dest, source, ox + size.w / 2, oy + size.h / 2,
                                                  0.0f, 1.0f, 1.0f, s.key ? 1 : 0, 0, 0, b);
                            } else {
                                const MemImgPoint corners[4] = {{ox, oy},
                                                                {ox + size.w, oy},
                                                                {ox, oy + size.h},
                                                                {ox + size.w, oy + size.h}};
                                DrawMemImgToCorners(dest, source, corners, s.key ? 1 : 0, b);
                            }
                            for (int y = 0; y < kDstH; ++y) {
                                for (int x = 0; x < kDstW; ++x) {
                                    const std::uint32_t d = start[y * kDstW + x];
                                    const int sx = x - ox, sy = y - oy;
                                    // Both tests are needed, inside the area and inside the
                                    // source. They also guard the reads below, because Expected is
                                    // evaluated only when drawn is true and sx and sy are valid.
                                    const bool drawn = x >= area.left && x < area.right &&
                                                       y >= area.top && y < area.bottom &&
                                                       sx >= 0 && sx < size.w && sy >= 0 &&
                                                       sy < size.h;
                                    const std::uint32_t want =
                                        drawn
                                            ? Expected(s, ReadRaw(*source, sx, sy), palette,
                                                       source->Shared->TransColor,
                                                       static_cast<int>(ReadRaw(*blend, sx, sy)), d)
                                            : d;
                                    ASSERT_EQ(ReadRaw(*dest, x, y), want)
                                        << s.Describe() << " source " << size.w << " x " << size.h
                                        << " at (" << ox << ", " << oy << ") pixel (" << x << ", "
                                        << y << ")";
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// An empty draw area draws nothing, whatever the source and the rule.
TEST_F(MemImgChannelBoundsTest, AnEmptyDrawAreaDrawsNothing) {
    // An area without width, one without height, and one without either.
    for (const RECT& area : {RECT{4, 2, 4, 8}, RECT{1, 5, 9, 5}, RECT{0, 0, 0, 0}}) {
        for (int mode : {DX_BLEND_NONE, DX_BLEND_MULTIPLY_ALPHA, DX_BLEND_INVERT_SOURCE}) {
            memimg_test::ImageSet images;
            MEMIMG* source = images.Make(4, 4, 1);
            MEMIMG* dest = images.Make(10, 10, 1);
            FillSmallSource(*source, 1, kDirect);
            FillMemImgRect(dest, nullptr, 0x12345678);
            // Taken after the fill and before this pass's draws, so the comparison rests on what
            // the image really holds.
            const auto before = memimg_test::Snapshot(*dest);
            SetMemImgDrawArea(&area);
            SetMemImgBlendMode(mode, 200);
            // The 4 by 4 source is stretched over the whole destination, so an area that failed to
            // clip would change pixels.
            const MemImgPoint corners[4] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
            DrawMemImgToCorners(dest, source, corners, 0, nullptr);
            DrawMemImgRotated(dest, source, 5, 5, 0.0f, 2.0f, 2.0f, 0, 0, 0, nullptr);
            // The same draw with a turn, since a turned source is mapped differently from an
            // upright one and must be stopped by the empty area as well.
            DrawMemImgRotated(dest, source, 5, 5, 0.5f, 2.0f, 2.0f, 0, 0, 0, nullptr);
            EXPECT_EQ(memimg_test::Snapshot(*dest), before)
                << "mode " << mode << " area (" << area.left << ", " << area.top << ", "
                << area.right << ", " << area.bottom << ")";
        }
    }
}

}  // namespace
