// Colour and alpha filter bodies: Mono, BrightClip, BrightnessScale, Hsb, Invert, Level,
// TwoColor, GradientMap, Replacement, PremultipliedAlpha and InterpolatedAlpha, with the
// premultiplied forms of the ones that have them.
//
// Each kernel is one loop per mode, chosen once per call; the premultiplied form is a compile-time
// switch of the same loop: it un-premultiplies what it reads (Divide255Table) and premultiplies
// what it writes (Multiply255Table).
#include <cmath>
#include <cstring>

#include "Main/DxBaseFunc.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsFilterPixels.h"

namespace ZiDaz {

namespace {

// The row offset is added to the byte pointer before the cast because Pitch counts bytes, not
// pixels. Widening y first keeps the product from overflowing int on large images. The memory must
// hold 32-bit pixels.
inline std::uint32_t* RowOf(const FilterPixelView& view, int y) {
    return reinterpret_cast<std::uint32_t*>(view.Pixels +
                                            static_cast<std::ptrdiff_t>(y) * view.Pitch);
}

// Limits v to lo..hi; a NaN gives lo.
inline float ClampFloat(float v, float lo, float hi) {
    // Written as a negated comparison so that a NaN is caught here: comparisons with NaN are
    // false, so a plain v < lo would let it through to the last return.
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return v;
}

// trunc(v), limited to lo..hi first so that no conversion overflows; a NaN gives 0.
inline int TruncLimited(float v, int lo, int hi) {
    // A NaN is the one value that differs from itself. It has to go before the limits, since it
    // would fail both of them and reach the cast.
    if (v != v) return 0;
    // The limits are compared as floats, so the cast below sees just the values strictly between
    // lo and hi.
    if (v <= static_cast<float>(lo)) return lo;
    if (v >= static_cast<float>(hi)) return hi;
    return static_cast<int>(v);
}

inline int ClampByte(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

inline int Blue(std::uint32_t w) {
    return static_cast<int>(w & 0xFFu);
}
inline int Green(std::uint32_t w) {
    return static_cast<int>((w >> 8) & 0xFFu);
}
inline int Red(std::uint32_t w) {
    return static_cast<int>((w >> 16) & 0xFFu);
}
inline int Alpha(std::uint32_t w) {
    return static_cast<int>(w >> 24);
}
// Each colour is masked to its low 8 bits, so an out-of-range value wraps instead of saturating:
// 300 would be stored as 44. Callers clamp first where that can happen. alphaBits must already sit
// in the top byte, as w & 0xFF000000u gives it.
inline std::uint32_t Word(int b, int g, int r, std::uint32_t alphaBits) {
    return (static_cast<std::uint32_t>(b) & 0xFFu) |
           ((static_cast<std::uint32_t>(g) & 0xFFu) << 8) |
           ((static_cast<std::uint32_t>(r) & 0xFFu) << 16) | alphaBits;
}

// Both tables are indexed by colour first and alpha second, so a caller picks the row with the
// colour and then subscripts with the alpha. c must be 0..255.
inline const std::uint8_t* MulRow(int c) {
    return BaseImageModuleState.Multiply255Table[c];
}
inline const std::uint8_t* DivRow(int c) {
    return BaseImageModuleState.Divide255Table[c];
}

// The colour channels of a source pixel as the body sees them: stored, or un-premultiplied.
template <bool P>
inline void ReadColor(std::uint32_t w, int& b, int& g, int& r) {
    b = Blue(w);
    g = Green(w);
    r = Red(w);
    if constexpr (P) {
        // The stored alpha selects the column for all three channels; alpha itself is not
        // returned, so callers take it from the word again when they write.
        const int a = Alpha(w);
        b = DivRow(b)[a];
        g = DivRow(g)[a];
        r = DivRow(r)[a];
    }
}

// A computed colour byte as stored: kept, or premultiplied with alpha a.
template <bool P>
inline int WriteChannel(int c, int a) {
    // The mask keeps the row index inside the table; it does not saturate.
    if constexpr (P) return MulRow(c & 0xFF)[a];
    return c & 0xFF;
}

// Luminance in 12-bit fixed point; white gives 1,043,970.
inline int Luminance(int b, int g, int r) {
    // The weights add up to 4094, just under the 4096 of the fixed-point scale, so a luminance
    // shifted right by 12 is at most 254. Thresholds compared with this value must be scaled by
    // 4096 as well.
    return 2404 * g + 1224 * r + 466 * b;
}

// Applies f to each pixel on its own. The source word is read before the destination word is
// written, which is why both views may be the same memory; f must therefore depend on nothing but
// the word it is given.
template <class F>
inline void MapPixels(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                      F f) {
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* s = RowOf(src, y);
        std::uint32_t* d = RowOf(dst, y);
        for (int x = 0; x < width; ++x) d[x] = f(s[x]);
    }
}

// Premultiplies a whole word with its own alpha, for colours that are written as they stand, such
// as fills, replacements and gradient entries. The alpha byte is kept.
std::uint32_t PremultiplyWord(std::uint32_t w) {
    const int a = Alpha(w);
    return Word(MulRow(Blue(w))[a], MulRow(Green(w))[a], MulRow(Red(w))[a], w & 0xFF000000u);
}

// ---- Hsb and BrightnessScale share the colour model ----

struct Lightness {
    int L;  // (max + min) >> 1
    int S;  // saturation, 256 = full
};

// Splits a colour into lightness and saturation from its largest and smallest channel. For 200 and
// 100, L is 150, the divisor is 512 - 300 = 212 and S is 25600 / 212 = 120. With bytes as input S
// stays within 0..256.
inline Lightness LightnessOf(int mx, int mn) {
    Lightness out;
    out.L = (mx + mn) >> 1;
    // Greys are handled apart because black would make the divisor 0.
    if (mx == mn) {
        out.S = 0;
    } else {
        // Out-of-range brightness can make this divisor 0 or negative: no saturation then.
        const int divisor = out.L <= 128 ? mx + mn : 512 - mx - mn;
        out.S = divisor > 0 ? ((mx - mn) * 256) / divisor : 0;
    }
    return out;
}

// The lightness step: a pure, desaturated colour channel c brought to lightness L.
inline int ApplyLightness(int c, int L) {
    if (L <= 128) return ((2 * L) * c) >> 8;
    return c + ((((255 - c) * (L - 128)) * 2) >> 8);
}

// Each pixel goes through brightness, then a split into hue, saturation and lightness, then a
// rebuild: a pure colour of the new hue is pulled towards mid grey by the saturation and brought
// to the lightness. The order matters, since hue and saturation are measured on the brightened
// colour. Absolute replaces the hue; otherwise it is rotated.
template <bool P, bool Absolute>
void HsbLoop(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
             const HsbSetup& setup) {
    const int H = setup.H;
    const int K = setup.K;
    const int SPlus = setup.SPlus;
    MapPixels(src, dst, width, height, [&](std::uint32_t w) {
        int b, g, r;
        ReadColor<P>(w, b, g, r);
        // A positive K moves each channel towards 255 and the other branch scales it towards 0. A
        // channel of 100 becomes 177 for K = 128 and 50 for K = -128; K = 256 gives 255 and K =
        // -256 gives 0. Beyond that range the channels leave 0..255, which the steps below have to
        // tolerate.
        if (K > 0) {
            b += ((255 - b) * K) >> 8;
            g += ((255 - g) * K) >> 8;
            r += ((255 - r) * K) >> 8;
        } else {
            b = (b * (K + 256)) >> 8;
            g = (g * (K + 256)) >> 8;
            r = (r * (K + 256)) >> 8;
        }
        const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
        const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
        const Lightness l = LightnessOf(mx, mn);
        int hue;
        if constexpr (Absolute) {
            // H indexes the colour circle directly here, so it must lie in 0..1535; PrepareHsb
            // sees to that for hue mode 1.
            hue = H;
        } else {
            // A grey has no hue and would divide by 0 below. The 0 chosen here doesn't show,
            // because its saturation is 0 too and the pure colour is pulled fully to grey.
            if (mx == mn) {
                hue = 0;
            } else {
                // Each channel's distance from the largest one, scaled so that the smallest
                // channel gets 256 and the largest 0.
                const int d = mx - mn;
                const int bc = ((mx - b) * 256) / d;
                const int gc = ((mx - g) * 256) / d;
                const int rc = ((mx - r) * 256) / d;
                // Red sits at 0, green at 512 and blue at 1024 of 1536. For r = 200, g = 100, b =
                // 0 the distances are rc 0, gc 128, bc 256, so the hue is 128, halfway from red to
                // yellow.
                hue = r == mx ? bc - gc : g == mx ? rc - bc + 512 : gc - rc + 1024;
                // Reds that lean towards blue come out negative: r = 200, g = 0, b = 100 gives 128
                // - 256 = -128, which wraps to 1408.
                if (hue < 0) hue += 1536;
            }
            // The source hue is within 0..1535 and H moves it by at most one full turn, so a
            // single correction in either direction brings it back into range.
            hue += H;
            if (hue < 0) {
                hue += 1536;
            } else if (hue >= 1536) {
                hue -= 1536;
            }
        }
        // The low 8 bits are the position inside a sixth of the circle and hue >> 8 picks the
        // sixth. Hue 128 gives 255, 128, 0 for red, green and blue; hue 1408 gives 255, 0, 127.
        const int f = hue & 0xFF;
        int pr, pg, pb;
        switch (hue >> 8) {
            case 0:
                pr = 255, pg = f, pb = 0;
                break;
            case 1:
                pr = 255 - f, pg = 255, pb = 0;
                break;
            case 2:
                pr = 0, pg = 255, pb = f;
                break;
            case 3:
                pr = 0, pg = 255 - f, pb = 255;
                break;
            case 4:
                pr = f, pg = 0, pb = 255;
                break;
            default:
                pr = 255, pg = 0, pb = 255 - f;
                break;
        }
        // S above 65536 saturates q for any gain of 1 or more; the limit keeps the product in
        // range.
        const int s = l.S > 65536 ? 65536 : l.S;
        // The gain works on the pixel's own saturation: S = 120 with SPlus = 512 gives 240. The
        // cap at 256 matters because the mix below would otherwise push the channels away from
        // grey past the pure colour.
        int q = (SPlus * s) >> 8;
        if (q > 256) q = 256;
        // q = 256 leaves the pure colour and q = 0 makes all three channels 128. In between, 255
        // at q = 128 becomes 191, as the shift rounds the negative step down.
        pr += ((128 - pr) * (256 - q)) >> 8;
        pg += ((128 - pg) * (256 - q)) >> 8;
        pb += ((128 - pb) * (256 - q)) >> 8;
        const int a = Alpha(w);
        // The lightness comes from the brightened source colour, and the source's alpha is both
        // kept and used for premultiplying.
        return Word(WriteChannel<P>(ApplyLightness(pb, l.L), a),
                    WriteChannel<P>(ApplyLightness(pg, l.L), a),
                    WriteChannel<P>(ApplyLightness(pr, l.L), a), w & 0xFF000000u);
    });
}

// Keeps a pixel's hue and saturation and stretches its lightness so that lo goes to 0 and the
// upper end to about 255. Unlike HsbLoop it builds the pure colour straight from the channel
// distances, since no hue number has to be rotated.
template <bool P>
void BrightnessScaleLoop(const FilterPixelView& src, const FilterPixelView& dst, int width,
                         int height, int lo, int F) {
    MapPixels(src, dst, width, height, [&](std::uint32_t w) {
        int b, g, r;
        ReadColor<P>(w, b, g, r);
        const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
        const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
        const Lightness l = LightnessOf(mx, mn);
        int pr, pg, pb;
        if (mx == mn) {
            // Any pure colour would do for a grey: its saturation is 0, so the mix below turns all
            // three channels into 128.
            pr = 255, pg = 0, pb = 0;
        } else {
            const int d = mx - mn;
            const int bc = ((mx - b) * 256) / d;
            const int gc = ((mx - g) * 256) / d;
            const int rc = ((mx - r) * 256) / d;
            // The largest channel becomes 255, the smallest 0 and the middle one the difference of
            // the two distances. For r = 200, g = 100, b = 0, bc is 256 and gc is 128, so green
            // becomes 128.
            if (r == mx) {
                pr = 255;
                if (bc > gc) {
                    pg = bc - gc, pb = 0;
                } else {
                    pg = 0, pb = gc - bc;
                }
            } else if (g == mx) {
                pg = 255;
                if (rc <= bc) {
                    pr = bc - rc, pb = 0;
                } else {
                    pr = 0, pb = rc - bc;
                }
            } else {
                pb = 255;
                if (gc > rc) {
                    pr = gc - rc, pg = 0;
                } else {
                    pr = 0, pg = rc - gc;
                }
            }
        }
        // F carries 12 fractional bits. With lo = 50 and F = 10444 (a range of 100), a lightness
        // of 100 becomes (50 * 10444) >> 12 = 127. Lightnesses outside the range land below 0 or
        // above 255, hence the clamp.
        const int L = ClampByte(((l.L - lo) * F) >> 12);
        // The channels are plain bytes here, so S is within 0..256 and needs no limit of the kind
        // HsbLoop applies.
        pr += ((128 - pr) * (256 - l.S)) >> 8;
        pg += ((128 - pg) * (256 - l.S)) >> 8;
        pb += ((128 - pb) * (256 - l.S)) >> 8;
        const int a = Alpha(w);
        return Word(WriteChannel<P>(ApplyLightness(pb, L), a),
                    WriteChannel<P>(ApplyLightness(pg, L), a),
                    WriteChannel<P>(ApplyLightness(pr, L), a), w & 0xFF000000u);
    });
}

// ---- Level's software gamma table, kept with the gamma it was built for ----

std::uint8_t LevelGammaTable[256];
// Far from any gamma PrepareLevel passes on (at least 0.001), so the first request builds the
// table.
float LevelGammaTableGamma = -10000000.0f;

// Returns the shared table itself, not a copy: a later call with another gamma overwrites it.
// PrepareLevel therefore works its values into the setup's own Map. gamma must not be 0, because
// its reciprocal is the exponent.
const std::uint8_t* LevelTableFor(float gamma) {
    if (std::fabs(gamma - LevelGammaTableGamma) > 0.0001f) {
        const float exponent = 1.0f / gamma;
        for (int i = 0; i < 256; ++i) {
            const float v = PowerFloat(static_cast<float>(i) / 255.0f, exponent) * 255.0f;
            // Rounding in the power could lift the top entry above 255, which would not fit the
            // byte; the rest is truncated.
            LevelGammaTable[i] = static_cast<std::uint8_t>(v > 255.0f ? 255 : static_cast<int>(v));
        }
        LevelGammaTableGamma = gamma;
    }
    return LevelGammaTable;
}

// The shader path's copy of the table as a 256 x 1 graph, with its own gamma.
HandleValue LevelGammaGraph = -1;
// Kept apart from the software table's gamma, because the graph may lag behind the table or have
// to be made again while the table is still valid.
float LevelGammaGraphGamma = -10000000.0f;

// Makes the graph on first need and uploads the table when the gamma has moved by more than
// 0.0001. A failure returns silently and leaves the recorded gamma as it was, so the next call
// with that gamma tries again.
void RefreshLevelGammaGraph(float gamma) {
    bool fresh = false;
    if (LevelGammaGraph < 0) {
        GraphCreateParams params;
        InitGraphCreateParams(&params, 32, 0, 0);
        LevelGammaGraph = CreateBlankGraph(&params, 256, 1, 0, 0, 0, 0, nullptr);
        if (LevelGammaGraph < 0) return;
        // The variable that holds the handle is itself registered as the lost flag. A negative
        // value in it makes the next call create a new graph.
        SetHandleLostFlag(LevelGammaGraph, &LevelGammaGraph);
        // A new graph holds no table yet. Without this reset, a failed image allocation below
        // would leave the old gamma on record and a later call could take the empty graph for a
        // filled one.
        LevelGammaGraphGamma = -10000000.0f;
        fresh = true;
    }
    if (!fresh && std::fabs(gamma - LevelGammaGraphGamma) <= 0.0001f) return;
    BASEIMAGE image;
    if (NewBaseImageXrgb8(256, 1, &image) != 0) return;
    const std::uint8_t* table = LevelTableFor(gamma);
    std::uint32_t* row = static_cast<std::uint32_t*>(image.Pixels);
    // The multiplication copies the entry into all four bytes, so 0x7F becomes 0x7F7F7F7F and the
    // value can be read from any channel.
    for (int i = 0; i < 256; ++i) row[i] = table[i] * 0x01010101u;
    TransferImageToGraph(nullptr, nullptr, nullptr, 0, &image, nullptr, 0, 0, LevelGammaGraph);
    DisposeBaseImage(&image);
    // Recorded last, after the upload, so that an early return does not mark the graph as current.
    LevelGammaGraphGamma = gamma;
}

bool ShadersUsable() {
    return GraphicsSystemState.ShadersUsable == 1;
}

// Takes the images (fresh destination or not); false when they cannot be taken.
bool TakeImages(FilterRunInfo* info, int fresh) {
    // fresh is 0 just for BrightClip, which can leave destination pixels unwritten; the other
    // bodies write each pixel of the area and pass 1.
    return LockFilterImages(info, fresh, -1, -1, nullptr) == 0;
}

// Both images of a run with the one size that fits them both. The views point into the taken
// images and end with them.
struct TakenViews {
    FilterPixelView Src, Dst;
    int Width, Height;
};

TakenViews ViewsOf(const FilterRunInfo& info) {
    TakenViews v;
    v.Src = FilterViewOf(info.SourceImage);
    v.Dst = FilterViewOf(info.DestImage);
    // Starts from the work size and shrinks it to the smaller image: a work width of 640 with a
    // destination 600 wide gives 600.
    v.Width = info.WorkWidth;
    v.Height = info.WorkHeight;
    // Never walk past either image, whatever the work size says.
    if (v.Width > info.SourceImage.Width) v.Width = info.SourceImage.Width;
    if (v.Width > info.DestImage.Width) v.Width = info.DestImage.Width;
    if (v.Height > info.SourceImage.Height) v.Height = info.SourceImage.Height;
    if (v.Height > info.DestImage.Height) v.Height = info.DestImage.Height;
    // With a negative size raised to 0 the row and pixel loops simply do not run.
    if (v.Width < 0) v.Width = 0;
    if (v.Height < 0) v.Height = 0;
    return v;
}

// Takes the images, runs the kernel over them and writes the destination back.
template <class K>
int RunSoftware(FilterRunInfo* info, int fresh, K kernel) {
    // When the images cannot be taken there is nothing to give back, so this returns without the
    // unlock. Once they are taken, the result is that of UnlockFilterImages.
    if (!TakeImages(info, fresh)) return -1;
    const TakenViews v = ViewsOf(*info);
    // The kernel runs before this function returns, so the bodies' lambdas may capture their
    // locals by reference. It has no way to report an error, so parameters have to be checked
    // before the images are taken.
    kernel(v);
    return UnlockFilterImages(info);
}

}  // namespace

// The view borrows the image's memory and is valid as long as the image is. It records no format
// or size, so the image must be 32 bits per pixel and the caller must keep to its bounds.
FilterPixelView FilterViewOf(const BASEIMAGE& image) {
    return FilterPixelView{static_cast<std::uint8_t*>(image.Pixels), image.Pitch};
}

// ---- Parameter conversion ----

MonoSetup PrepareMono(float cb, float cr) {
    // Inputs of -100..100 become -0.5..0.5. The offsets are scaled by 255 * 4096 so that they can
    // be added directly to a Luminance value. A cr of 100 gives a red offset of 732180, which
    // lifts red by 178.
    MonoSetup s;
    s.Cb = ClampFloat(cb / 200.0f, -0.5f, 0.5f);
    s.Cr = ClampFloat(cr / 200.0f, -0.5f, 0.5f);
    s.RedOffset = static_cast<std::int32_t>(s.Cr * 1.402f * 255.0f * 4096.0f);
    s.GreenOffset =
        static_cast<std::int32_t>((s.Cb * 0.34414f - s.Cr * 0.71414f) * 255.0f * 4096.0f);
    s.BlueOffset = static_cast<std::int32_t>(s.Cb * 1.772f * 255.0f * 4096.0f);
    return s;
}

HsbSetup PrepareHsb(int hueMode, float hue, float saturation, float brightness) {
    HsbSetup s;
    float h = hue / 360.0f;
    // In mode 0 the hue is a rotation, limited to half a turn either way; otherwise it is a
    // position on the circle from 0 to 360 degrees.
    h = hueMode == 0 ? ClampFloat(h, -0.5f, 0.5f) : ClampFloat(h, 0.0f, 1.0f);
    s.Hue = h * 6.0f;
    s.Saturation = ClampFloat(saturation / 100.0f, -1.0f, 1.0f);
    s.Brightness = brightness / 100.0f;
    // Six sixths of 256 steps each: 90 degrees is 1.5 sixths, so H is 384.
    s.H = static_cast<std::int32_t>(s.Hue * 256.0f);
    // Raising the saturation is five times as steep as lowering it. +100 gives SPlus = 1280 + 256
    // = 1536, six times the saturation, while -100 gives 0, which is grey.
    const float gain = s.Saturation > 0.0f ? s.Saturation * 5.0f : s.Saturation;
    s.SPlus = static_cast<std::int32_t>(gain * 256.0f) + 256;
    // Far beyond the designed range the brightness only has to keep the arithmetic in range.
    s.K = TruncLimited(s.Brightness * 256.0f, -(1 << 20), 1 << 20);
    // 360 degrees is the same as 0. Left at 1536, hue >> 8 would be 6 and fall into the default
    // case of HsbLoop, giving magenta instead of red.
    if (hueMode == 1 && s.H >= 1536) s.H -= 1536;
    return s;
}

LevelSetup PrepareLevel(float minimum, float maximum, float gamma, float outMin, float outMax) {
    LevelSetup s;
    s.Min = ClampFloat(minimum / 255.0f, 0.0f, 1.0f);
    s.Max = ClampFloat(maximum / 255.0f, 0.0f, 1.0f);
    s.Gamma = gamma > 0.001f ? gamma : 0.001f;
    s.OutMin = ClampFloat(outMin / 255.0f, 0.0f, 1.0f);
    s.OutMax = ClampFloat(outMax / 255.0f, 0.0f, 1.0f);
    // Crossed limits collapse onto the maximum, so neither range below can be negative.
    if (s.Min > s.Max) s.Min = s.Max;
    if (s.OutMin > s.OutMax) s.OutMin = s.OutMax;
    const std::uint8_t* table = LevelTableFor(s.Gamma);
    // Back to whole bytes, since the software path maps bytes to bytes; the floats stay in the
    // setup for the shader path.
    const int lo8 = static_cast<int>(s.Min * 255.0f);
    const int hi8 = static_cast<int>(s.Max * 255.0f);
    const int range = hi8 - lo8;
    const int olo8 = static_cast<int>(s.OutMin * 255.0f);
    const int orange = static_cast<int>(s.OutMax * 255.0f) - olo8;
    for (int c = 0; c < 256; ++c) {
        int v;
        // Also keeps the division below from dividing by 0.
        if (range == 0) {
            // An empty input range is a hard threshold at the minimum.
            v = c >= lo8 ? table[255] : table[0];
        } else {
            // Stretches the input range over the table. With lo8 = 50 and a range of 100, c = 100
            // gives k = 128. The upper limit itself gives 256, one past the table, so the next
            // line sends it to entry 255.
            const int k = ((c - lo8) * 256) / range;
            v = k < 0 ? table[0] : k > 255 ? table[255] : table[k];
        }
        // Scales the table value into the output range, with the lower limit raised to the same 8
        // fractional bits: v = 128, orange = 219, olo8 = 16 gives (28032 + 4096) >> 8 = 125.
        s.Map[c] = static_cast<std::uint8_t>((v * orange + olo8 * 256) >> 8);
    }
    return s;
}

// Gives an offset and a scale for stretching 0..1 values, meant as (value - offset) * scale. A
// range too small to divide by becomes a steep step half a byte below the minimum: a value at the
// minimum gives about 128.5 and the next lower byte about -128.5, so limiting to 0..1 yields a
// hard threshold.
LevelRegisters DeviceLevelRegisters(float minimum, float maximum) {
    const float range = maximum - minimum;
    if (range > 1.0f / 65536.0f) return LevelRegisters{minimum, 1.0f / range};
    return LevelRegisters{minimum - 0.5f / 255.0f, 65536.0f};
}

// The input order is red, green, blue, alpha, while Word takes blue first, hence the reversed
// indices. Values are truncated, so 0.5 becomes 127; values outside 0..1 are limited.
std::uint32_t FilterColorWord(const float color[4], int premultiplied) {
    const std::uint32_t w =
        Word(TruncLimited(color[2] * 255.0f, 0, 255), TruncLimited(color[1] * 255.0f, 0, 255),
             TruncLimited(color[0] * 255.0f, 0, 255),
             static_cast<std::uint32_t>(TruncLimited(color[3] * 255.0f, 0, 255)) << 24);
    return premultiplied ? PremultiplyWord(w) : w;
}

// ---- Kernels ----

void SoftMono(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
              const MonoSetup& setup) {
    // Luminance and offsets share the 12-bit scale and are added before the shift. The sum can
    // leave the byte range either way, and ClampByte must run before Word, which would wrap it.
    const int ro = setup.RedOffset, go = setup.GreenOffset, bo = setup.BlueOffset;
    MapPixels(src, dst, width, height, [&](std::uint32_t w) {
        const int y = Luminance(Blue(w), Green(w), Red(w));
        return Word(ClampByte((y + bo) >> 12), ClampByte((y + go) >> 12), ClampByte((y + ro) >> 12),
                    w & 0xFF000000u);
    });
}

namespace {

// Does not use MapPixels, because that writes each pixel, while without Fill the passing pixels
// must stay untouched.
template <bool P, bool Fill, bool Greater>
void BrightClipLoop(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                    int T, std::uint32_t fillWord) {
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* s = RowOf(src, y);
        std::uint32_t* d = RowOf(dst, y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t w = s[x];
            int b, g, r;
            ReadColor<P>(w, b, g, r);
            const int lum = Luminance(b, g, r);
            // Both comparisons are strict, so a pixel exactly at the threshold does not pass and
            // is copied.
            const bool passes = Greater ? lum > T : lum < T;
            if (passes) {
                if constexpr (Fill) d[x] = fillWord;
            } else {
                // Copies the stored word: the un-premultiplied channels serve just to measure the
                // luminance.
                d[x] = w;
            }
        }
    }
}

// Turns the run-time comparison into a template argument, so the pixel loop does not have to test
// it.
template <bool P, bool Fill>
void BrightClipCompare(bool greater, const FilterPixelView& src, const FilterPixelView& dst,
                       int width, int height, int T, std::uint32_t fillWord) {
    if (greater) {
        BrightClipLoop<P, Fill, true>(src, dst, width, height, T, fillWord);
    } else {
        BrightClipLoop<P, Fill, false>(src, dst, width, height, T, fillWord);
    }
}

int BrightClipThreshold(float threshold) {
    const float t = ClampFloat(threshold / 255.0f, 0.0f, 1.0f);
    // Brings the threshold to the scale of Luminance. 255 gives 1,044,480, above the 1,043,970 of
    // white, so nothing is greater than it and all pixels are less.
    return static_cast<int>(t * 255.0f * 4096.0f);
}

}  // namespace

int SoftBrightClip(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                   int compare, float threshold, int fill, std::uint32_t fillWord,
                   int premultiplied) {
    // Refuses other comparisons before anything is written.
    if (compare != 2 && compare != 5) return -1;
    const int T = BrightClipThreshold(threshold);
    const bool greater = compare == 5;
    if (premultiplied) {
        if (fill) {
            BrightClipCompare<true, true>(greater, src, dst, width, height, T, fillWord);
        } else {
            BrightClipCompare<true, false>(greater, src, dst, width, height, T, fillWord);
        }
    } else if (fill) {
        BrightClipCompare<false, true>(greater, src, dst, width, height, T, fillWord);
    } else {
        BrightClipCompare<false, false>(greater, src, dst, width, height, T, fillWord);
    }
    return 0;
}

void SoftBrightnessScale(const FilterPixelView& src, const FilterPixelView& dst, int width,
                         int height, int minimum, int maximum, int premultiplied) {
    // Stopping lo at 254 leaves room for hi = lo + 1 within a byte, and that step keeps the
    // division below from dividing by 0.
    const int lo = minimum < 0 ? 0 : minimum > 254 ? 254 : minimum;
    int hi = maximum < 1 ? 1 : maximum > 255 ? 255 : maximum;
    if (hi == lo) hi = lo + 1;
    // 1044480 is 255 * 4096. A maximum below the minimum makes F negative and turns the scale
    // round: with 200 and 100, F is -10444, so lightness 200 becomes 0 and 100 becomes 254.
    const int F = 1044480 / (hi - lo);
    if (premultiplied) {
        BrightnessScaleLoop<true>(src, dst, width, height, lo, F);
    } else {
        BrightnessScaleLoop<false>(src, dst, width, height, lo, F);
    }
}

// setup must come from PrepareHsb with the same hueMode, because the range and wrapping of H
// depend on it: the absolute loop does not correct H.
void SoftHsb(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
             int hueMode, const HsbSetup& setup, int premultiplied) {
    const bool absolute = hueMode == 1;
    if (premultiplied) {
        if (absolute) {
            HsbLoop<true, true>(src, dst, width, height, setup);
        } else {
            HsbLoop<true, false>(src, dst, width, height, setup);
        }
    } else if (absolute) {
        HsbLoop<false, true>(src, dst, width, height, setup);
    } else {
        HsbLoop<false, false>(src, dst, width, height, setup);
    }
}

void SoftInvert(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                int premultiplied) {
    if (!premultiplied) {
        // Flipping the 24 colour bits equals 255 - c in each channel and leaves alpha alone.
        MapPixels(src, dst, width, height, [](std::uint32_t w) { return w ^ 0x00FFFFFFu; });
        return;
    }
    MapPixels(src, dst, width, height, [](std::uint32_t w) {
        const int a = Alpha(w);
        // The colour has to be un-premultiplied before it is inverted. Inverting the stored byte
        // would turn a 0 at alpha 64 into 255, far above what that alpha allows.
        return Word(MulRow(255 - DivRow(Blue(w))[a])[a], MulRow(255 - DivRow(Green(w))[a])[a],
                    MulRow(255 - DivRow(Red(w))[a])[a], w & 0xFF000000u);
    });
}

// All arithmetic is already in setup.Map, so a pixel costs three lookups, plus the table steps
// around them for premultiplied pixels. Alpha is not mapped.
void SoftLevel(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
               const LevelSetup& setup, int premultiplied) {
    const std::uint8_t* map = setup.Map;
    if (!premultiplied) {
        MapPixels(src, dst, width, height, [map](std::uint32_t w) {
            return Word(map[Blue(w)], map[Green(w)], map[Red(w)], w & 0xFF000000u);
        });
        return;
    }
    MapPixels(src, dst, width, height, [map](std::uint32_t w) {
        const int a = Alpha(w);
        return Word(MulRow(map[DivRow(Blue(w))[a]])[a], MulRow(map[DivRow(Green(w))[a]])[a],
                    MulRow(map[DivRow(Red(w))[a]])[a], w & 0xFF000000u);
    });
}

namespace {

template <bool P>
void TwoColorLoop(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                  int T, std::uint32_t lowWord, std::uint32_t highWord) {
    MapPixels(src, dst, width, height, [=](std::uint32_t w) {
        int b, g, r;
        ReadColor<P>(w, b, g, r);
        // A pixel exactly at the threshold gets highWord. The result is the whole word, so its
        // alpha comes from the chosen colour and not from the source.
        return Luminance(b, g, r) < T ? lowWord : highWord;
    });
}

template <bool P>
void GradientLoop(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                  const std::uint32_t* table) {
    MapPixels(src, dst, width, height, [=](std::uint32_t w) {
        int b, g, r;
        ReadColor<P>(w, b, g, r);
        // Luminance is not negative and reaches 254 at most after the shift, so the index stays
        // inside the 256 entries. The table supplies the alpha as well.
        return table[static_cast<unsigned>(Luminance(b, g, r)) >> 12];
    });
}

}  // namespace

void SoftTwoColor(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                  float threshold, std::uint32_t lowWord, std::uint32_t highWord,
                  int premultiplied) {
    // The threshold is on the 0..255 scale and not limited; beyond the luminance range it simply
    // sends every pixel to one colour.
    const int T = TruncLimited(threshold * 4096.0f, -(1 << 30), 1 << 30);
    if (premultiplied) {
        TwoColorLoop<true>(src, dst, width, height, T, lowWord, highWord);
    } else {
        TwoColorLoop<false>(src, dst, width, height, T, lowWord, highWord);
    }
}

void BuildGradientTable(const std::uint32_t* row, int gradientWidth, int reverse, int premultiplied,
                        std::uint32_t table[256]) {
    for (int i = 0; i < 256; ++i) {
        // Spreads the 256 entries evenly over the row: a width of 512 takes every second pixel,
        // and a width of 2 gives pixel 0 up to entry 127 and pixel 1 from there on. The index
        // stays below gradientWidth, which must be at least 1.
        std::uint32_t w = row[(i * gradientWidth) >> 8];
        if (premultiplied) w = PremultiplyWord(w);
        // Reversing changes the slot and not the sample, so entry 255 then holds the row's first
        // pixel.
        table[reverse ? 255 - i : i] = w;
    }
}

// premultiplied affects just how the source is read here; the table has to be built with the same
// flag for its words to match the destination.
void SoftGradientMap(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                     const std::uint32_t table[256], int premultiplied) {
    if (premultiplied) {
        GradientLoop<true>(src, dst, width, height, table);
    } else {
        GradientLoop<false>(src, dst, width, height, table);
    }
}

void SoftReplacement(const FilterPixelView& src, const FilterPixelView& dst, int width, int height,
                     std::uint32_t target, std::uint32_t replacement, int premultiplied) {
    if (!premultiplied) {
        // Compares the whole word, so the alpha must match as well as the colour.
        MapPixels(src, dst, width, height,
                  [=](std::uint32_t w) { return w == target ? replacement : w; });
        return;
    }
    // target and replacement are both given un-premultiplied. The replacement is converted once
    // here, while the target stays as it is and is compared with un-premultiplied pixels.
    const std::uint32_t newWord = PremultiplyWord(replacement);
    MapPixels(src, dst, width, height, [=](std::uint32_t w) {
        // Comparing alpha first spares the table lookups for pixels that cannot match.
        if (Alpha(w) != Alpha(target)) return w;
        int b, g, r;
        ReadColor<true>(w, b, g, r);
        return b == Blue(target) && g == Green(target) && r == Red(target) ? newWord : w;
    });
}

void SoftPremultiplyAlpha(const FilterPixelView& src, const FilterPixelView& dst, int width,
                          int height) {
    // A shift by 8, not a division by 255: what the shader path does too.
    MapPixels(src, dst, width, height, [](std::uint32_t w) {
        // A colour of 200 at alpha 128 becomes 100. At alpha 255 the shift still lowers the byte a
        // little: 255 becomes 254.
        const int a = Alpha(w);
        return Word((Blue(w) * a) >> 8, (Green(w) * a) >> 8, (Red(w) * a) >> 8, w & 0xFF000000u);
    });
}

void SoftInterpolateAlpha(const FilterPixelView& src, const FilterPixelView& dst, int width,
                          int height) {
    // The return type is spelled out because the plain 0 below is an int and Word is unsigned; the
    // compiler could not deduce one type from both.
    MapPixels(src, dst, width, height, [](std::uint32_t w) -> std::uint32_t {
        const int a = Alpha(w);
        // Alpha 0 would divide by 0; such a pixel becomes 0 in all four bytes, whatever colour it
        // stored.
        if (a == 0) return 0;
        auto un = [a](int c) {
            // 64 at alpha 128 becomes 127. A colour above its alpha overshoots, such as 200 at
            // alpha 100 giving 510, and needs the cap because Word would store 254.
            const int v = (c * 255) / a;
            return v > 255 ? 255 : v;
        };
        return Word(un(Blue(w)), un(Green(w)), un(Red(w)), w & 0xFF000000u);
    });
}

// Negative until the Level body has run on the shader path, and again after ResetLevelGammaGraph
// or a failed creation.
HandleValue GetLevelGammaGraph() {
    return LevelGammaGraph;
}

// ---- The bodies ----

int FilterBodyMono(FilterRunInfo* info, float cb, float cr) {
    const MonoSetup setup = PrepareMono(cb, cr);
    if (ShadersUsable()) {
        // The return value is dropped here and in the other bodies, so on the shader path they
        // return 0 once their parameters are accepted. The dispatchers keep the pass result in
        // FilterLastPassResult.
        Backend_Filter_Mono(info, setup.Cb, setup.Cr);
        return 0;
    }
    return RunSoftware(
        info, 1, [&](const TakenViews& v) { SoftMono(v.Src, v.Dst, v.Width, v.Height, setup); });
}

int FilterBodyBrightClip(FilterRunInfo* info, int compare, float threshold, int fill,
                         const float fillColor[4], int premultiplied) {
    // Checked ahead of both paths, so they refuse the same parameters; the software kernel's own
    // -1 would be lost in RunSoftware.
    if (compare != 2 && compare != 5) return -1;
    if (fill != 0 && fillColor == nullptr) return -1;
    if (ShadersUsable()) {
        // The shader path gets the threshold limited to 0..1. The software path passes it on raw,
        // because BrightClipThreshold does the same conversion.
        Backend_Filter_BrightClip(info, compare, ClampFloat(threshold / 255.0f, 0.0f, 1.0f), fill,
                                  fillColor, premultiplied);
        return 0;
    }
    // Converted once per call. Without fill the word is not used, and fillColor may then be null.
    const std::uint32_t fillWord = fill != 0 ? FilterColorWord(fillColor, premultiplied) : 0;
    // Pixels the filter clips keep the destination's content: the destination is read first.
    return RunSoftware(info, 0, [&](const TakenViews& v) {
        SoftBrightClip(v.Src, v.Dst, v.Width, v.Height, compare, threshold, fill, fillWord,
                       premultiplied);
    });
}

int FilterBodyBrightnessScale(FilterRunInfo* info, int minimum, int maximum, int premultiplied) {
    if (ShadersUsable()) {
        // The same limits as in SoftBrightnessScale, which receives the raw values; a change to
        // one has to be made in the other to keep both paths alike.
        const int lo = minimum < 0 ? 0 : minimum > 254 ? 254 : minimum;
        int hi = maximum < 1 ? 1 : maximum > 255 ? 255 : maximum;
        if (hi == lo) hi = lo + 1;
        Backend_Filter_BrightnessScale(info, lo, hi, premultiplied);
        return 0;
    }
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        SoftBrightnessScale(v.Src, v.Dst, v.Width, v.Height, minimum, maximum, premultiplied);
    });
}

int FilterBodyHsb(FilterRunInfo* info, int hueMode, float hue, float saturation, float brightness,
                  int premultiplied) {
    const HsbSetup setup = PrepareHsb(hueMode, hue, saturation, brightness);
    if (ShadersUsable()) {
        // Passes the floats, not the fixed-point fields. Brightness is not limited in them; the
        // limit is in K alone.
        Backend_Filter_Hsb(info, hueMode, setup.Hue, setup.Saturation, setup.Brightness,
                           premultiplied);
        return 0;
    }
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        SoftHsb(v.Src, v.Dst, v.Width, v.Height, hueMode, setup, premultiplied);
    });
}

int FilterBodyInvert(FilterRunInfo* info, int premultiplied) {
    if (ShadersUsable()) {
        Backend_Filter_Invert(info, premultiplied);
        return 0;
    }
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        SoftInvert(v.Src, v.Dst, v.Width, v.Height, premultiplied);
    });
}

int FilterBodyLevel(FilterRunInfo* info, float minimum, float maximum, float gamma, float outMin,
                    float outMax, int premultiplied) {
    // Runs for both paths. It also brings the gamma table up to date, so the graph refresh below
    // finds it built.
    const LevelSetup setup = PrepareLevel(minimum, maximum, gamma, outMin, outMax);
    if (ShadersUsable()) {
        // Must come before the hand-over, since GetLevelGammaGraph gives the back end whatever
        // graph exists at that moment.
        RefreshLevelGammaGraph(setup.Gamma);
        Backend_Filter_Level(info, setup.Min, setup.Max, setup.Gamma, setup.OutMin, setup.OutMax,
                             premultiplied);
        return 0;
    }
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        SoftLevel(v.Src, v.Dst, v.Width, v.Height, setup, premultiplied);
    });
}

int FilterBodyTwoColor(FilterRunInfo* info, float threshold, const float low[4],
                       const float high[4], int premultiplied) {
    if (low == nullptr || high == nullptr) return -1;
    if (ShadersUsable()) {
        // The threshold goes over unconverted, on the 0..255 scale, unlike the one BrightClip
        // passes.
        Backend_Filter_TwoColor(info, threshold, low, high, premultiplied);
        return 0;
    }
    const std::uint32_t lowWord = FilterColorWord(low, premultiplied);
    const std::uint32_t highWord = FilterColorWord(high, premultiplied);
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        SoftTwoColor(v.Src, v.Dst, v.Width, v.Height, threshold, lowWord, highWord, premultiplied);
    });
}

int FilterBodyGradientMap(FilterRunInfo* info, HandleValue gradient, int reverse,
                          int premultiplied) {
    if (ShadersUsable()) {
        Backend_Filter_GradientMap(info, gradient, reverse, premultiplied);
        return 0;
    }
    int gradientWidth = 0, gradientHeight = 0;
    // The size is checked before anything is read, so an unusable gradient fails without touching
    // the filter's images.
    if (GetGraphSize(gradient, &gradientWidth, &gradientHeight) != 0 || gradientWidth <= 0 ||
        gradientHeight <= 0) {
        return -1;
    }
    BASEIMAGE image;
    std::memset(&image, 0, sizeof image);
    if (ReadGraphRectToBaseImage(gradient, &image, nullptr) != 0) return -1;
    std::uint32_t table[256];
    // The image is what was read; never sample past it.
    const int sampleWidth = image.Width < gradientWidth ? image.Width : gradientWidth;
    if (sampleWidth <= 0 || image.Height <= 0) {
        DisposeBaseImage(&image);
        return -1;
    }
    // Reads the top row alone, so the gradient's height matters just in being at least 1.
    BuildGradientTable(static_cast<const std::uint32_t*>(image.Pixels), sampleWidth, reverse,
                       premultiplied, table);
    // The table now holds everything the kernel needs, so the image is released before the
    // filter's own images are taken.
    DisposeBaseImage(&image);
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        SoftGradientMap(v.Src, v.Dst, v.Width, v.Height, table, premultiplied);
    });
}

int FilterBodyReplacement(FilterRunInfo* info, std::uint32_t target, std::uint32_t replacement,
                          int premultiplied) {
    if (ShadersUsable()) {
        Backend_Filter_Replacement(info, target, replacement, premultiplied);
        return 0;
    }
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        // Both colours are passed un-premultiplied; SoftReplacement does the conversion.
        SoftReplacement(v.Src, v.Dst, v.Width, v.Height, target, replacement, premultiplied);
    });
}

int FilterBodyPremultipliedAlpha(FilterRunInfo* info) {
    if (ShadersUsable()) {
        Backend_Filter_PremultipliedAlpha(info);
        return 0;
    }
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        SoftPremultiplyAlpha(v.Src, v.Dst, v.Width, v.Height);
    });
}

int FilterBodyInterpolatedAlpha(FilterRunInfo* info) {
    if (ShadersUsable()) {
        Backend_Filter_InterpolatedAlpha(info);
        return 0;
    }
    return RunSoftware(info, 1, [&](const TakenViews& v) {
        SoftInterpolateAlpha(v.Src, v.Dst, v.Width, v.Height);
    });
}

// Puts both variables back to their starting state, so the next Level call on the shader path
// creates and fills a new graph. The software table is ordinary memory and stays valid, so it is
// left alone.
void ResetLevelGammaGraph() {
    if (LevelGammaGraph >= 0) DeleteHandle(LevelGammaGraph);
    LevelGammaGraph = -1;
    LevelGammaGraphGamma = -10000000.0f;
}

}  // namespace ZiDaz
