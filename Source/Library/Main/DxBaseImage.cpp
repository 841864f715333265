// Images in memory: pixel-format records, colour composition and the pixel-rectangle converter.
#include "Main/DxBaseImage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "Main/DxChar.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemImg.h"
#include "Main/DxMemory.h"
#include "platform/Gdi32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ZiDaz {

namespace {

// Width is the run of set bits from the lowest one; a zero mask gives width and position 0.
void DescribeMask(std::uint32_t mask, std::uint8_t* width, std::uint8_t* position) {
    // Without a set bit countr_zero gives 32, and shifting a 32-bit value by 32 is undefined, so
    // an absent channel must leave here. Width 0 is what the code below tests to recognise such a
    // channel.
    if (mask == 0) {
        *width = 0;
        *position = 0;
        return;
    }
    // For 0x7E0 the lowest set bit is 5 and 0x7E0 >> 5 is 0x3F, six ones: position 5, width 6. A
    // mask with a gap is described by its lowest run alone, so 0x505 gives position 0 and width 1.
    const int low = std::countr_zero(mask);
    *position = static_cast<std::uint8_t>(low);
    *width = static_cast<std::uint8_t>(std::countr_one(mask >> low));
}

// The layout part of the fixed-format builders: everything but the palette and (unless asked)
// the unused position and width.
int SetMaskLayout(COLORFORMAT* f, int bytes, std::uint32_t red, std::uint32_t green,
                  std::uint32_t blue, std::uint32_t alpha, std::uint32_t unused,
                  bool describeUnused) {
    // Zero here marks a mask format: Classify, IsWide and the converters test ChannelCount first
    // and read the masks only when it is 0. The palette is left as it was, so a caller that needs
    // one fills it after this call.
    f->FormatKind = 0;
    f->ChannelCount = 0;
    f->BitsPerChannel = 0;
    f->FloatFlag = 0;
    f->HighestPaletteIndex = 0;
    f->BytesPerPixel = static_cast<std::uint8_t>(bytes);
    f->BitsPerPixel = static_cast<std::uint8_t>(bytes * 8);
    f->RedMask = red;
    f->GreenMask = green;
    f->BlueMask = blue;
    f->AlphaMask = alpha;
    f->UnusedMask = unused;
    DescribeMask(red, &f->RedWidth, &f->RedPosition);
    DescribeMask(green, &f->GreenWidth, &f->GreenPosition);
    DescribeMask(blue, &f->BlueWidth, &f->BluePosition);
    DescribeMask(alpha, &f->AlphaWidth, &f->AlphaPosition);
    // When not asked for, these two fields keep what the record held before. The pixel code in
    // this file works from UnusedMask and does not read them.
    if (describeUnused) DescribeMask(unused, &f->UnusedWidth, &f->UnusedPosition);
    return 0;
}

}  // namespace

// Builds one of two kinds of format. If both the channel count and the bits per channel are given,
// the result is a channel format and the masks are ignored; otherwise it is a mask format. Unlike
// the fixed builders it clears the whole record first, the palette included, so palette colours
// have to be set afterwards.
int InitColorFormatFromMasks(COLORFORMAT* format, int bitsPerPixel, std::uint32_t redMask,
                             std::uint32_t greenMask, std::uint32_t blueMask,
                             std::uint32_t alphaMask, int channelCount, int bitsPerChannel,
                             int floatFlag) {
    std::memset(format, 0, sizeof(*format));
    if (channelCount != 0 && bitsPerChannel != 0) {
        format->ChannelCount = static_cast<std::uint8_t>(channelCount);
        format->BitsPerChannel = static_cast<std::uint8_t>(bitsPerChannel);
        format->FloatFlag = static_cast<std::uint8_t>(floatFlag);
        // Four channels of 32 bits give 16 bytes. BitsPerPixel stays 0 for channel formats, so
        // code that needs the pixel step has to use BytesPerPixel.
        format->BytesPerPixel = static_cast<std::uint8_t>(channelCount * bitsPerChannel / 8);
        return 0;
    }
    format->BitsPerPixel = static_cast<std::uint8_t>(bitsPerPixel);
    // The division drops a remainder: a format of four bits a pixel gets 0 bytes, which is why
    // ConvertPixelRect recognises it by BitsPerPixel.
    format->BytesPerPixel = static_cast<std::uint8_t>(bitsPerPixel / 8);
    format->RedMask = redMask;
    format->GreenMask = greenMask;
    format->BlueMask = blueMask;
    format->AlphaMask = alphaMask;
    DescribeMask(redMask, &format->RedWidth, &format->RedPosition);
    DescribeMask(greenMask, &format->GreenWidth, &format->GreenPosition);
    DescribeMask(blueMask, &format->BlueWidth, &format->BluePosition);
    DescribeMask(alphaMask, &format->AlphaWidth, &format->AlphaPosition);
    // A shift by 32 would be undefined, hence the separate case. With 16 bits and the masks
    // 0x7C00, 0x3E0 and 0x1F, all is 0xFFFF and the unused mask below becomes 0x8000.
    const std::uint32_t all = bitsPerPixel >= 32 ? 0xFFFFFFFFu : ((1u << bitsPerPixel) - 1u);
    format->UnusedMask = all & ~(redMask | greenMask | blueMask | alphaMask);
    DescribeMask(format->UnusedMask, &format->UnusedWidth, &format->UnusedPosition);
    return 0;
}

// Mask values are those of the pixel read as a little-endian number, so the bytes lie in memory as
// blue, green, red, alpha. Decoded block images, premultiplied images and the YUV output use this
// layout.
int InitColorFormatArgb8(COLORFORMAT* f) {
    return SetMaskLayout(f, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, true);
}
// In memory the bytes run red, green, blue, alpha: the ARGB8 layout with red and blue exchanged.
int InitColorFormatAbgr8(COLORFORMAT* f) {
    return SetMaskLayout(f, 4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, true);
}
// Same colour places as ARGB8, but the top byte belongs to no channel. It is listed as unused, and
// ComposeFormatColor therefore sets it to ones.
int InitColorFormatXrgb8(COLORFORMAT* f) {
    return SetMaskLayout(f, 4, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000u, true);
}
int InitColorFormatRgb24(COLORFORMAT* f) {
    return SetMaskLayout(f, 3, 0xFF0000, 0xFF00, 0xFF, 0, 0, false);
}
int InitColorFormatBgr24(COLORFORMAT* f) {
    return SetMaskLayout(f, 3, 0xFF, 0xFF00, 0xFF0000, 0, 0, true);
}
int InitColorFormatR5G6B5(COLORFORMAT* f) {
    return SetMaskLayout(f, 2, 0xF800, 0x7E0, 0x1F, 0, 0, false);
}
int InitColorFormatX1R5G5B5(COLORFORMAT* f) {
    return SetMaskLayout(f, 2, 0x7C00, 0x3E0, 0x1F, 0, 0x8000, false);
}
// The masks describe the four-byte palette entries, not the one-byte pixels; that is what lets
// MakeLayout be used on a looked-up entry. The fourth byte is declared unused here, so such a
// palette carries no alpha.
int InitColorFormatPal8(COLORFORMAT* f) {
    SetMaskLayout(f, 1, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000u, false);
    // Has to follow the layout call, which resets the field to 0.
    f->HighestPaletteIndex = 255;
    return 0;
}

// Turns four components into a pixel value in one of three ways: bytes side by side for channel
// formats, the index of the closest colour for one-byte formats, or shifted fields for masks.
// Components are cut to their low byte, not limited, so 256 counts as 0.
std::uint32_t ComposeFormatColor(const COLORFORMAT* f, int red, int green, int blue, int alpha) {
    const auto r = static_cast<std::uint32_t>(red) & 0xFF;
    const auto g = static_cast<std::uint32_t>(green) & 0xFF;
    const auto b = static_cast<std::uint32_t>(blue) & 0xFF;
    const auto a = static_cast<std::uint32_t>(alpha) & 0xFF;
    if (f->ChannelCount != 0) {
        // Wide channels do not fit the 32-bit result. For a format built by
        // InitColorFormatFromMasks the returned mask is 0.
        if (f->BitsPerChannel != 8 || f->FloatFlag != 0) return f->UnusedMask;
        switch (f->ChannelCount) {
            case 1:
                return r;
            case 2:
                return r | g << 8;
            case 3:
                return r | g << 8 | b << 16;
            default:
                return r | g << 8 | b << 16 | a << 24;
        }
    }
    if (f->BytesPerPixel == 1) {
        // Nearest palette entry by the sum of squared differences; the first one wins a tie.
        std::uint32_t best = 0xFFFFFF;
        // The start value above exceeds the largest possible distance, 3 * 255 * 255 = 195075, so
        // entry 0 is taken at once and a valid index comes out for any palette. Alpha plays no
        // part in the choice.
        std::uint32_t index = 0;
        for (std::uint32_t i = 0; i < 256; ++i) {
            const int db = static_cast<int>(f->Palette[i][0]) - static_cast<int>(b);
            const int dg = static_cast<int>(f->Palette[i][1]) - static_cast<int>(g);
            const int dr = static_cast<int>(f->Palette[i][2]) - static_cast<int>(r);
            const auto d = static_cast<std::uint32_t>(dg * dg + db * db + dr * dr);
            if (d < best) {
                best = d;
                index = i;
            }
        }
        return index;
    }
    // Narrow channels keep the top bits, channels wider than eight bits are filled up with zeros.
    // Red 200 in a field of five bits at position 11 becomes 200 >> 3 = 25, then 25 << 11 =
    // 0xC800.
    auto place = [](std::uint32_t c, int width, int position) -> std::uint32_t {
        if (width == 0) return 0;
        const std::uint32_t v = width <= 8 ? c >> (8 - width) : c << (width - 8);
        return v << position;
    };
    // The fields do not overlap in a well-formed format, so adding equals combining. Unused bits
    // come out as ones: white in X1R5G5B5 gives 0x7FFF + 0x8000 = 0xFFFF. Code comparing pixels
    // with a composed value has to allow for that.
    std::uint32_t value = place(r, f->RedWidth, f->RedPosition) +
                          place(g, f->GreenWidth, f->GreenPosition) +
                          place(b, f->BlueWidth, f->BluePosition) + f->UnusedMask;
    if (f->AlphaWidth != 0) value += place(a, f->AlphaWidth, f->AlphaPosition);
    return value;
}

int DecomposeFormatColor(const COLORFORMAT* f, std::uint32_t value, int* red, int* green, int* blue,
                         int* alpha) {
    // Splits a pixel value by the masks and brings the fields to 0..255. The value must already be
    // a colour: for a palette image the caller looks the entry up first, as ReadBaseImagePixelRgba
    // does.
    const bool bytes = f->RedWidth == 8 && f->GreenWidth == 8 && f->BlueWidth == 8;
    auto channel = [&](std::uint32_t mask, int position, int width) -> int {
        // An absent channel reports 0. A format without alpha thus reads as alpha 0, not 255.
        if (width == 0) return 0;
        const std::uint32_t field = (value & mask) >> position;
        // A shortcut with the same result, since scaling an eight-bit field by 255 / 255 changes
        // nothing.
        if (width == 8 && bytes) return static_cast<int>(field);
        // Computed in 64 bits so that a width of 32 neither shifts out of range nor overflows the
        // product. The result is rounded down: a five-bit 25 gives 25 * 255 / 31 = 205, so
        // composing 200 and reading it back yields 205.
        const std::uint64_t max = (std::uint64_t{1} << width) - 1;
        return static_cast<int>(std::uint64_t{field} * 255 / max);
    };
    // The caller passes null for a component it does not want.
    if (red != nullptr) *red = channel(f->RedMask, f->RedPosition, f->RedWidth);
    if (green != nullptr) *green = channel(f->GreenMask, f->GreenPosition, f->GreenWidth);
    if (blue != nullptr) *blue = channel(f->BlueMask, f->BluePosition, f->BlueWidth);
    if (alpha != nullptr) *alpha = channel(f->AlphaMask, f->AlphaPosition, f->AlphaWidth);
    return 0;
}

float HalfToFloat(std::uint16_t half) {
    // Zero needs its own case: the general formula would give it the exponent 112 and so a small
    // nonzero number.
    if (half == 0) return 0.0f;
    const std::uint32_t sign = (half >> 15) & 1u;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    const std::uint32_t mantissa = half & 0x3FFu;
    // The exponent bias is 15 in a half and 127 in a float, hence the 112. For 0x3C00 the exponent
    // 15 becomes 127 with an empty mantissa, which is 1.0. The ten mantissa bits move to the top
    // of the 23.
    return std::bit_cast<float>(sign << 31 | (exponent + 112) << 23 | mantissa << 13);
}

std::uint16_t FloatToHalf(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    if (bits == 0) return 0;
    // Changes the bias from 127 to 15. For 1.0 this is 127 - 112 = 15, and the result is 0x3C00.
    int exponent = static_cast<int>((bits >> 23) & 0xFF) - 112;
    // Values too small for the half's exponent become plain zero, without their sign.
    if (exponent < 0) return 0;
    // Keeps a large exponent inside its five bits; more would spill into the sign bit.
    exponent = std::min(exponent, 31);
    return static_cast<std::uint16_t>(((bits >> 31) << 15) |
                                      static_cast<std::uint32_t>(exponent) << 10 |
                                      ((bits >> 13) & 0x3FFu));
}

namespace {

// Reads one to four bytes as a little-endian number, which is the form the masks are written for.
// Other sizes give 0: wide pixels are read by ReadWideChannels instead.
std::uint32_t LoadPixel(const std::uint8_t* p, int bytes) {
    switch (bytes) {
        case 1:
            return p[0];
        case 2:
            return static_cast<std::uint32_t>(p[0] | p[1] << 8);
        case 3:
            return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        case 4: {
            // Copied rather than dereferenced because a pixel's address need not be a multiple of
            // four, for example in a rectangle of a caller's buffer.
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        default:
            return 0;
    }
}

// The counterpart of LoadPixel. The smaller sizes fall through from the highest byte to the
// lowest, so a three-byte pixel leaves the byte after it untouched; an unsupported size writes
// nothing.
void StorePixel(std::uint8_t* p, int bytes, std::uint32_t v) {
    switch (bytes) {
        case 4:
            std::memcpy(p, &v, 4);
            break;
        case 3:
            p[2] = static_cast<std::uint8_t>(v >> 16);
            [[fallthrough]];
        case 2:
            p[1] = static_cast<std::uint8_t>(v >> 8);
            [[fallthrough]];
        case 1:
            p[0] = static_cast<std::uint8_t>(v);
            break;
        default:
            break;
    }
}

// Float or 16-bit (or wider) integer channels: converted through their own paths.
bool IsWide(const COLORFORMAT& f) {
    return f.ChannelCount != 0 && (f.FloatFlag != 0 || f.BitsPerChannel > 8);
}

// The channel count has to be tested too: a single eight-bit channel also takes one byte, but its
// value is a grey level and no index.
bool IsPaletteFormat(const COLORFORMAT& f) {
    return f.ChannelCount == 0 && f.BytesPerPixel == 1;
}

// A format as masks: 8-bit channel formats get the masks of their bytes (red first; a single
// channel is read as all three colours), wide formats the ARGB8 layout they are converted into.
struct Layout {
    // A channel the format lacks has mask 0 and width 0. FieldOf then gives 0 for it, and the
    // width tells the converters to supply a default.
    std::uint32_t mask[4];  // red, green, blue, alpha
    int position[4];
    int width[4];
    // Bits that belong to no channel. Filled in for mask formats only; for wide and byte-channel
    // formats it stays 0.
    std::uint32_t unused;
    // Size of the value these masks apply to. For wide formats that is the 4 of the intermediate
    // ARGB8 value, so the step from pixel to pixel must come from the format's BytesPerPixel.
    int bytes;
};

Layout MakeLayout(const COLORFORMAT& f) {
    // Starting from zeros is what marks the channels that no branch below fills as absent.
    Layout l{};
    // Wide sources reach the masks through WideToArgb8, which fills missing channels with full
    // values. That is why all four channels exist here, whatever the format's own count.
    if (IsWide(f)) {
        const std::uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000u};
        for (int c = 0; c < 4; ++c) {
            l.mask[c] = masks[c];
            l.position[c] = std::countr_zero(masks[c]);
            l.width[c] = 8;
        }
        l.bytes = 4;
        return l;
    }
    if (f.ChannelCount == 1) {
        // One channel is grey: red, green and blue all read it.
        for (int c = 0; c < 3; ++c) {
            // The positions stay 0, so the three colours read the same byte. Alpha keeps width 0
            // and counts as missing, which makes such pixels opaque in the general pipeline.
            l.mask[c] = 0xFF;
            l.width[c] = 8;
        }
        l.bytes = 1;
        return l;
    }
    if (f.ChannelCount != 0) {
        // The limit of four protects the arrays against a larger count in a damaged record. Two
        // channels fill red and green, leaving blue and alpha absent.
        for (int c = 0; c < f.ChannelCount && c < 4; ++c) {
            l.mask[c] = 0xFFu << (8 * c);
            l.position[c] = 8 * c;
            l.width[c] = 8;
        }
        l.bytes = f.BytesPerPixel;
        return l;
    }
    // Mask formats, palettes included. For a palette the result describes a looked-up entry
    // although the byte count is that of an index.
    const std::uint32_t masks[4] = {f.RedMask, f.GreenMask, f.BlueMask, f.AlphaMask};
    const int positions[4] = {f.RedPosition, f.GreenPosition, f.BluePosition, f.AlphaPosition};
    const int widths[4] = {f.RedWidth, f.GreenWidth, f.BlueWidth, f.AlphaWidth};
    for (int c = 0; c < 4; ++c) {
        // A mask whose bits are no single run (a damaged file's) reads as the run its width and
        // position describe: the converters index their tables by a field's value, which must
        // stay within its width.
        const std::uint32_t field =
            positions[c] >= 32 || widths[c] == 0
                ? 0u
                : static_cast<std::uint32_t>(((std::uint64_t{1} << widths[c]) - 1) << positions[c]);
        // A mask 0x505 has width 1 and position 0, so field is 1 and the mask used is 0x001. With
        // the other bits kept, a field could reach 0x505 and index past a 256-entry table.
        l.mask[c] = masks[c] & field;
        l.position[c] = positions[c];
        l.width[c] = widths[c];
    }
    l.unused = f.UnusedMask;
    l.bytes = f.BytesPerPixel;
    return l;
}

// Entries lie in memory as blue, green, red and a fourth byte, so the value has the ARGB8 layout.
// The index is cut to eight bits and stays inside the palette.
std::uint32_t PaletteEntry(const COLORFORMAT& f, std::uint32_t index) {
    const std::uint8_t* e = f.Palette[index & 0xFF];
    return static_cast<std::uint32_t>(e[0] | e[1] << 8 | e[2] << 16) |
           static_cast<std::uint32_t>(e[3]) << 24;
}

// Width conversion of a channel value: narrowing keeps the top bits; widening scales exactly,
// v * (2^d - 1) / (2^s - 1) + (v << d), so that the top value stays the top value.
std::uint32_t ScaleWidth(std::uint32_t v, int from, int to) {
    // An absent source channel gives 0 and must leave before the division below, whose divisor
    // would be 0.
    if (from == 0) return 0;
    // Also covers an absent destination channel: to is 0 and shifting by the full width leaves 0.
    if (from >= to) return v >> (from - to);
    const int d = to - from;
    // From five to eight bits d is 3: 31 gives 31 * 7 / 31 + 248 = 255, and 16 gives 112 / 31 +
    // 128 = 131. The dedicated loops use a plain shift instead, where 31 becomes 248.
    const std::uint64_t wide =
        std::uint64_t{v} * ((std::uint64_t{1} << d) - 1) / ((std::uint64_t{1} << from) - 1) +
        (std::uint64_t{v} << d);
    return static_cast<std::uint32_t>(wide);
}

std::uint32_t FieldOf(std::uint32_t v, const Layout& l, int c) {
    // The raw value in the channel's own width, 0 to FullOf(width).
    return (v & l.mask[c]) >> l.position[c];
}

std::uint32_t FullOf(int width) {
    // The shift is made in 64 bits because a width of 32 is possible.
    return width == 0 ? 0u : static_cast<std::uint32_t>((std::uint64_t{1} << width) - 1);
}

// ---- Dedicated loops ------------------------------------------------------------------------

enum class Kind : std::uint8_t {
    // Formats without a row in Classify's tables. kDedicatedPairs does not list this kind, so such
    // formats go on to the copies or the general pipeline.
    kOther,
    kChannel1,  // one 8-bit channel
    kChannel2,  // two 8-bit channels
    kPalette,
    kX1R5G5B5,
    kA1R5G5B5,
    kR5G6B5,
    kR5G5B5A1,
    kR5G5B5X1,  // R5G5B5A1's colour layout without alpha
    kA4R4G4B4,
    kRgb24,
    kBgr24,
    kXrgb8,
    kArgb8,
    kXbgr8,
    kAbgr8,
};

// Reduces a format to a kind by comparing bits per pixel and all four masks exactly. The unused
// mask is not compared. Two formats that differ only in alpha, such as XRGB8 and ARGB8, are
// different kinds.
Kind Classify(const COLORFORMAT& f) {
    if (f.FormatKind != 0) return Kind::kOther;
    if (f.ChannelCount != 0) {
        if (f.FloatFlag != 0 || f.BitsPerChannel != 8) return Kind::kOther;
        return f.ChannelCount == 1   ? Kind::kChannel1
               : f.ChannelCount == 2 ? Kind::kChannel2
                                     : Kind::kOther;
    }
    // Channel formats have been dealt with above, so eight bits here mean an index.
    if (f.BitsPerPixel == 8) return Kind::kPalette;
    struct Shape {
        int bits;
        std::uint32_t r, g, b, a;
        Kind kind;
    };
    static constexpr Shape kShapes[] = {
        {16, 0x7C00, 0x3E0, 0x1F, 0, Kind::kX1R5G5B5},
        {16, 0x7C00, 0x3E0, 0x1F, 0x8000, Kind::kA1R5G5B5},
        {16, 0xF800, 0x7E0, 0x1F, 0, Kind::kR5G6B5},
        {16, 0xF800, 0x7C0, 0x3E, 1, Kind::kR5G5B5A1},
        {16, 0xF800, 0x7C0, 0x3E, 0, Kind::kR5G5B5X1},
        {16, 0xF00, 0xF0, 0xF, 0xF000, Kind::kA4R4G4B4},
        {24, 0xFF0000, 0xFF00, 0xFF, 0, Kind::kRgb24},
        {24, 0xFF, 0xFF00, 0xFF0000, 0, Kind::kBgr24},
        {32, 0xFF0000, 0xFF00, 0xFF, 0, Kind::kXrgb8},
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, Kind::kArgb8},
        {32, 0xFF, 0xFF00, 0xFF0000, 0, Kind::kXbgr8},
        {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, Kind::kAbgr8},
    };
    for (const Shape& s : kShapes) {
        if (f.BitsPerPixel == s.bits && f.RedMask == s.r && f.GreenMask == s.g &&
            f.BlueMask == s.b && f.AlphaMask == s.a) {
            return s.kind;
        }
    }
    return Kind::kOther;
}

// One dedicated pair. fillUnused sets the destination's unused bits (otherwise they are 0).
struct DedicatedPair {
    // The kinds are compared for equality; there is no fallback from one kind to a similar one.
    Kind source;
    Kind dest;
    // A keyed pair makes pixels of the key colour transparent and the others opaque. Plain and
    // keyed conversions of the same formats are separate rows, because their loops differ.
    bool keyed;
    bool fillUnused;
};

// The row number is shared with kFixedLoops, which is generated from this table, so a new row
// between mask kinds gets its compiled loop without further work. A new kind also needs a shape in
// Classify and a layout in LayoutOfKind.
constexpr DedicatedPair kDedicatedPairs[] = {
    {Kind::kChannel1, Kind::kChannel1, false, false},
    {Kind::kChannel1, Kind::kChannel2, false, false},
    {Kind::kChannel1, Kind::kArgb8, false, false},
    {Kind::kChannel1, Kind::kAbgr8, false, false},
    {Kind::kChannel2, Kind::kChannel2, false, false},
    {Kind::kChannel2, Kind::kArgb8, false, false},
    {Kind::kChannel2, Kind::kAbgr8, false, false},
    {Kind::kPalette, Kind::kR5G6B5, false, false},
    {Kind::kPalette, Kind::kX1R5G5B5, false, false},
    {Kind::kPalette, Kind::kArgb8, false, false},
    {Kind::kPalette, Kind::kAbgr8, false, false},
    {Kind::kPalette, Kind::kXrgb8, false, true},
    {Kind::kRgb24, Kind::kR5G6B5, false, false},
    {Kind::kRgb24, Kind::kX1R5G5B5, false, false},
    {Kind::kRgb24, Kind::kArgb8, false, false},
    {Kind::kRgb24, Kind::kXrgb8, false, true},
    {Kind::kRgb24, Kind::kAbgr8, false, false},
    {Kind::kBgr24, Kind::kR5G6B5, false, false},
    {Kind::kBgr24, Kind::kX1R5G5B5, false, true},
    {Kind::kBgr24, Kind::kArgb8, false, false},
    {Kind::kBgr24, Kind::kXrgb8, false, true},
    {Kind::kBgr24, Kind::kAbgr8, false, false},
    {Kind::kArgb8, Kind::kAbgr8, false, false},
    {Kind::kArgb8, Kind::kXrgb8, false, false},
    {Kind::kXbgr8, Kind::kArgb8, false, false},
    {Kind::kXbgr8, Kind::kXrgb8, false, true},
    {Kind::kXbgr8, Kind::kR5G6B5, false, false},
    {Kind::kXbgr8, Kind::kX1R5G5B5, false, false},
    {Kind::kXrgb8, Kind::kR5G6B5, false, false},
    {Kind::kXrgb8, Kind::kX1R5G5B5, false, false},
    {Kind::kXrgb8, Kind::kAbgr8, false, false},
    {Kind::kA1R5G5B5, Kind::kAbgr8, false, false},
    {Kind::kX1R5G5B5, Kind::kA1R5G5B5, false, false},
    {Kind::kX1R5G5B5, Kind::kA4R4G4B4, false, false},
    {Kind::kX1R5G5B5, Kind::kR5G6B5, false, false},
    {Kind::kX1R5G5B5, Kind::kArgb8, false, false},
    {Kind::kX1R5G5B5, Kind::kAbgr8, false, false},
    {Kind::kR5G6B5, Kind::kRgb24, false, false},
    {Kind::kR5G6B5, Kind::kAbgr8, false, false},
    {Kind::kR5G6B5, Kind::kXrgb8, false, false},
    {Kind::kR5G6B5, Kind::kA1R5G5B5, false, false},
    {Kind::kR5G6B5, Kind::kX1R5G5B5, false, false},
    {Kind::kR5G5B5X1, Kind::kR5G6B5, false, false},
    {Kind::kR5G5B5X1, Kind::kX1R5G5B5, false, true},
    {Kind::kR5G5B5X1, Kind::kA1R5G5B5, false, false},
    {Kind::kR5G5B5X1, Kind::kA4R4G4B4, false, false},
    {Kind::kR5G5B5X1, Kind::kArgb8, false, false},
    {Kind::kR5G5B5X1, Kind::kAbgr8, false, false},
    {Kind::kPalette, Kind::kA1R5G5B5, true, false},
    {Kind::kPalette, Kind::kArgb8, true, false},
    {Kind::kPalette, Kind::kAbgr8, true, false},
    {Kind::kRgb24, Kind::kA1R5G5B5, true, false},
    {Kind::kRgb24, Kind::kArgb8, true, false},
    {Kind::kRgb24, Kind::kAbgr8, true, false},
    {Kind::kBgr24, Kind::kA1R5G5B5, true, false},
    {Kind::kBgr24, Kind::kArgb8, true, false},
    {Kind::kBgr24, Kind::kAbgr8, true, false},
    {Kind::kR5G6B5, Kind::kR5G5B5A1, true, false},
    {Kind::kR5G6B5, Kind::kA1R5G5B5, true, false},
    {Kind::kR5G6B5, Kind::kArgb8, true, false},
    {Kind::kR5G6B5, Kind::kAbgr8, true, false},
    {Kind::kX1R5G5B5, Kind::kR5G5B5A1, true, false},
    {Kind::kX1R5G5B5, Kind::kA1R5G5B5, true, false},
    {Kind::kX1R5G5B5, Kind::kArgb8, true, false},
    {Kind::kX1R5G5B5, Kind::kAbgr8, true, false},
    {Kind::kXrgb8, Kind::kAbgr8, true, false},
};

// Returns a pointer into the table, not a copy: ConvertPixelRect subtracts the table's start from
// it to find the compiled loop. Null means that no dedicated loop covers the pair with this key
// setting.
const DedicatedPair* FindDedicatedPair(Kind source, Kind dest, bool keyed) {
    for (const DedicatedPair& p : kDedicatedPairs) {
        if (p.source == source && p.dest == dest && p.keyed == keyed) return &p;
    }
    return nullptr;
}

// The rectangle walk shared by every loop: fn(destination pixel, source pixel, row, column).
template <class Fn>
void ForEachPixel(std::uint8_t* dest, int destPitch, int destBytes, const std::uint8_t* source,
                  int sourcePitch, int sourceBytes, int width, int height, Fn&& fn) {
    // Rows are reached through their pitch, pixels through the byte counts passed in, so padding
    // at the end of a row is skipped and not written.
    for (int y = 0; y < height; ++y) {
        // The widening to ptrdiff_t comes before the multiplication; for a large image row times
        // pitch may not fit an int.
        std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(y) * destPitch;
        const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * sourcePitch;
        for (int x = 0; x < width; ++x, d += destBytes, s += sourceBytes) fn(d, s, y, x);
    }
}

// The dedicated loops: the general pipeline's pixels, except that channels are widened by a plain
// left shift, a one-bit alpha becomes 0 or the full alpha and the unused bits follow the pair.
void RunDedicatedLoop(const DedicatedPair& pair, std::uint8_t* dest, int destPitch,
                      const COLORFORMAT& df, const std::uint8_t* source, int sourcePitch,
                      const COLORFORMAT& sf, int width, int height, std::uint32_t keyColor) {
    // Steps use the formats' real pixel sizes, whereas the layouts made below may describe a
    // looked-up palette entry.
    const int db = df.BytesPerPixel;
    const int sb = sf.BytesPerPixel;
    // Channel sources need no masks. The first byte goes to destination bytes 0 and 2, the second
    // to bytes 1 and 3, as far as the destination has them. Bytes 0 and 2 being equal, the same
    // loop serves ARGB8 and ABGR8, which differ in exchanging those two.
    if (pair.source == Kind::kChannel1 || pair.source == Kind::kChannel2) {
        const bool one = pair.source == Kind::kChannel1;
        ForEachPixel(dest, destPitch, db, source, sourcePitch, sb, width, height,
                     [&](std::uint8_t* d, const std::uint8_t* s, int, int) {
                         const std::uint8_t c0 = s[0];
                         // With a single channel the byte stands in for the missing second one:
                         // 0x40 becomes 40 40 40 40 in a four-byte pixel, while the pair 40 80
                         // becomes 40 80 40 80.
                         const std::uint8_t c1 = one ? s[0] : s[1];
                         d[0] = c0;
                         if (db >= 2) d[1] = c1;
                         if (db == 4) {
                             d[2] = c0;
                             d[3] = c1;
                         }
                     });
        return;
    }
    // The colour places agree and the alpha merely lands in the destination's unused byte, so
    // whole rows can be copied.
    if (pair.source == Kind::kArgb8 && pair.dest == Kind::kXrgb8) {
        for (int y = 0; y < height; ++y) {
            std::memcpy(dest + static_cast<std::ptrdiff_t>(y) * destPitch,
                        source + static_cast<std::ptrdiff_t>(y) * sourcePitch,
                        static_cast<std::size_t>(width) * 4);
        }
        return;
    }
    const bool palette = pair.source == Kind::kPalette;
    // The layout of the index format is only a start for palettes; it is replaced by that of the
    // entry below.
    Layout sl = MakeLayout(sf);
    if (palette) {
        // The pixel is the palette entry: blue, green, red, fourth byte.
        sl.mask[0] = 0xFF0000;
        sl.mask[1] = 0xFF00;
        sl.mask[2] = 0xFF;
        // The fourth byte counts as alpha only if the format declares an alpha mask. Otherwise its
        // content is ignored and the pixel becomes opaque.
        sl.mask[3] = sf.AlphaMask != 0 ? 0xFF000000u : 0u;
        // The formula gives 16, 8 and 0 for the colours. For alpha it gives -8, which the two
        // assignments after the loop replace, so they must stay behind it.
        for (int c = 0; c < 4; ++c) {
            sl.position[c] = 16 - 8 * c;
            sl.width[c] = 8;
        }
        sl.position[3] = 24;
        sl.width[3] = sl.mask[3] != 0 ? 8 : 0;
    }
    const Layout dl = MakeLayout(df);
    int shift[3];  // positive: left
    // Difference of the widths, not of the positions: the field is first brought down to bit 0,
    // resized by this shift, and then moved to its destination place.
    for (int c = 0; c < 3; ++c) shift[c] = dl.width[c] - sl.width[c];
    const std::uint32_t fullAlpha = FullOf(dl.width[3]);
    // Taken from the pair's row, so two pairs with the same destination can treat its unused bits
    // differently.
    const std::uint32_t fill = pair.fillUnused ? dl.unused : 0u;
    // The key in the source's own layout, each channel keeping its top bits.
    std::uint32_t key = 0;
    std::uint32_t keyMask = sl.mask[0] | sl.mask[1] | sl.mask[2];
    if (pair.keyed) {
        // The key arrives as 0xRRGGBB, whatever the source layout is.
        const std::uint32_t k[3] = {(keyColor >> 16) & 0xFF, (keyColor >> 8) & 0xFF,
                                    keyColor & 0xFF};
        // For R5G6B5 and the key 0x00FF00, green becomes 255 >> 2 = 63, shifted by 5 to 0x7E0.
        // Colours that differ only in the dropped low bits therefore give the same key. The shift
        // needs source widths of at most eight, which the listed pairs have.
        for (int c = 0; c < 3; ++c) key |= (k[c] >> (8 - sl.width[c])) << sl.position[c];
        if (sb == 2) keyMask = 0xFFFF;  // 16-bit sources compare the whole pixel
    }
    // Green grows from five to six bits. The plain shift leaves the new lowest bit empty, and the
    // source's lowest green bit is repeated there, so green 31 becomes 63 and green 1 becomes 3.
    const bool repeatGreen = pair.source == Kind::kX1R5G5B5 && pair.dest == Kind::kR5G6B5;
    const bool greenLowBit = pair.source == Kind::kX1R5G5B5 && pair.dest == Kind::kA4R4G4B4;
    ForEachPixel(dest, destPitch, db, source, sourcePitch, sb, width, height,
                 [&](std::uint8_t* d, const std::uint8_t* s, int, int) {
                     // From here on a palette source behaves like a four-byte pixel, since the
                     // entry has taken the place of its index.
                     const std::uint32_t v = palette ? PaletteEntry(sf, *s) : LoadPixel(s, sb);
                     std::uint32_t out = fill;
                     for (int c = 0; c < 3; ++c) {
                         if (dl.width[c] == 0) continue;
                         const std::uint32_t f = FieldOf(v, sl, c);
                         // A negative shift count would be undefined, hence the two directions.
                         // Five-bit red 31 going to eight bits becomes 31 << 3 = 248.
                         const std::uint32_t w = shift[c] >= 0 ? f << shift[c] : f >> -shift[c];
                         out |= w << dl.position[c];
                     }
                     if (repeatGreen) out |= ((v >> 5) & 1u) << 5;
                     if (greenLowBit) out |= (v >> 5) & 1u;
                     if (dl.width[3] != 0) {
                         // Opaque is the default and stays when the pair is not keyed and the
                         // source has no alpha of its own.
                         std::uint32_t a = fullAlpha;
                         if (pair.keyed) {
                             a = (v & keyMask) == key ? 0u : fullAlpha;
                         } else if (sl.width[3] == 1) {
                             // A single bit is spread to the whole alpha field. A shift like the
                             // one below would turn 1 into 128 of 255.
                             a = FieldOf(v, sl, 3) != 0 ? fullAlpha : 0u;
                         } else if (sl.width[3] != 0) {
                             const int ds = dl.width[3] - sl.width[3];
                             const std::uint32_t f = FieldOf(v, sl, 3);
                             a = ds >= 0 ? f << ds : f >> -ds;
                         }
                         out |= a << dl.position[3];
                     }
                     StorePixel(d, db, out);
                 });
}

// ---- Dedicated loops with their layouts fixed at compile time ----------------------------------

struct KindLayout {
    // Zero marks a kind that has no fixed mask layout; FixedLoopAt gives such pairs no compiled
    // loop.
    int bytes;
    std::uint32_t mask[4];
    int position[4];
    int width[4];
    std::uint32_t unused;
};

// Repeats at compile time what MakeLayout derives from a format record, so that the loops below
// can use constants. The values have to agree with the shapes in Classify: a difference would send
// pixels through masks that do not belong to them.
constexpr KindLayout LayoutOfKind(Kind k) {
    switch (k) {
        case Kind::kX1R5G5B5:
            return {2, {0x7C00, 0x3E0, 0x1F, 0}, {10, 5, 0, 0}, {5, 5, 5, 0}, 0x8000};
        case Kind::kA1R5G5B5:
            return {2, {0x7C00, 0x3E0, 0x1F, 0x8000}, {10, 5, 0, 15}, {5, 5, 5, 1}, 0};
        case Kind::kR5G6B5:
            return {2, {0xF800, 0x7E0, 0x1F, 0}, {11, 5, 0, 0}, {5, 6, 5, 0}, 0};
        case Kind::kR5G5B5A1:
            return {2, {0xF800, 0x7C0, 0x3E, 1}, {11, 6, 1, 0}, {5, 5, 5, 1}, 0};
        case Kind::kR5G5B5X1:
            return {2, {0xF800, 0x7C0, 0x3E, 0}, {11, 6, 1, 0}, {5, 5, 5, 0}, 1};
        case Kind::kA4R4G4B4:
            return {2, {0xF00, 0xF0, 0xF, 0xF000}, {8, 4, 0, 12}, {4, 4, 4, 4}, 0};
        case Kind::kRgb24:
            return {3, {0xFF0000, 0xFF00, 0xFF, 0}, {16, 8, 0, 0}, {8, 8, 8, 0}, 0};
        case Kind::kBgr24:
            return {3, {0xFF, 0xFF00, 0xFF0000, 0}, {0, 8, 16, 0}, {8, 8, 8, 0}, 0};
        case Kind::kXrgb8:
            return {4, {0xFF0000, 0xFF00, 0xFF, 0}, {16, 8, 0, 0}, {8, 8, 8, 0}, 0xFF000000u};
        case Kind::kArgb8:
            return {4, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, {16, 8, 0, 24}, {8, 8, 8, 8}, 0};
        case Kind::kXbgr8:
            return {4, {0xFF, 0xFF00, 0xFF0000, 0}, {0, 8, 16, 0}, {8, 8, 8, 0}, 0xFF000000u};
        case Kind::kAbgr8:
            return {4, {0xFF, 0xFF00, 0xFF0000, 0xFF000000u}, {0, 8, 16, 24}, {8, 8, 8, 8}, 0};
        default:
            // Reached for palette, channel and unknown kinds. The zero size is the sign
            // FixedLoopAt looks for.
            return {0, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0};
    }
}

template <int Bytes>
inline std::uint32_t LoadFixed(const std::uint8_t* p) {
    // The constant size lets the copy become a single load without demanding alignment. The value
    // is taken in the machine's byte order, which matches the masks on a little-endian machine.
    if constexpr (Bytes == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else if constexpr (Bytes == 3) {
        // Three separate bytes, because a four-byte load could reach past the last pixel of the
        // buffer.
        return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    } else {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
}

template <int Bytes>
inline void StoreFixed(std::uint8_t* p, std::uint32_t v) {
    if constexpr (Bytes == 2) {
        const auto w = static_cast<std::uint16_t>(v);
        std::memcpy(p, &w, 2);
    } else if constexpr (Bytes == 3) {
        // Written byte by byte so that the first byte of the next pixel survives.
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
    } else {
        std::memcpy(p, &v, 4);
    }
}

// Channel I of a source pixel moved to its destination place, widened by a plain shift.
template <Kind S, Kind D, int I>
inline std::uint32_t FixedChannel(std::uint32_t v) {
    // Does for one channel what the inner loop of RunDedicatedLoop does, with all masks and shifts
    // known to the compiler. A channel missing in the destination contributes nothing.
    constexpr KindLayout sl = LayoutOfKind(S);
    constexpr KindLayout dl = LayoutOfKind(D);
    if constexpr (dl.width[I] == 0) {
        return 0;
    } else {
        // The branches on this constant are chosen at compile time, so the shift with a negative
        // count is not even generated.
        constexpr int shift = dl.width[I] - sl.width[I];
        const std::uint32_t f = (v & sl.mask[I]) >> sl.position[I];
        if constexpr (shift >= 0) {
            return (f << shift) << dl.position[I];
        } else {
            return (f >> -shift) << dl.position[I];
        }
    }
}

// The alpha bits of a dedicated pair's pixel: full, the key's 0, a one-bit alpha as 0 or full,
// or a wider alpha shifted.
template <Kind S, Kind D, bool Keyed>
inline std::uint32_t FixedAlpha(std::uint32_t v, std::uint32_t key) {
    constexpr KindLayout sl = LayoutOfKind(S);
    constexpr KindLayout dl = LayoutOfKind(D);
    // The cases and their order follow RunDedicatedLoop: the key decides first, then the source's
    // own alpha, and without either the pixel is opaque.
    if constexpr (dl.width[3] == 0) {
        return 0;
    } else {
        constexpr std::uint32_t full = (1u << dl.width[3]) - 1u;
        // Two-byte sources compare all 16 bits, larger ones just the colour bits. An unused top
        // byte in a 32-bit source thus cannot prevent a match.
        constexpr std::uint32_t keyMask =
            sl.bytes == 2 ? 0xFFFFu : sl.mask[0] | sl.mask[1] | sl.mask[2];
        std::uint32_t a = full;
        if constexpr (Keyed) {
            a = (v & keyMask) == key ? 0u : full;
        } else if constexpr (sl.width[3] == 1) {
            a = (v & sl.mask[3]) != 0 ? full : 0u;
        } else if constexpr (sl.width[3] != 0) {
            constexpr int ds = dl.width[3] - sl.width[3];
            const std::uint32_t f = (v & sl.mask[3]) >> sl.position[3];
            if constexpr (ds >= 0) {
                a = f << ds;
            } else {
                a = f >> -ds;
            }
        }
        return a << dl.position[3];
    }
}

// The pixel loops below are written for the vectoriser; GCC's default at -O2 only vectorises
// loops whose count it knows.
#if defined(__GNUC__) && !defined(__clang__)
#define DX_VECTOR_LOOP __attribute__((optimize("-fvect-cost-model=dynamic")))
#else
#define DX_VECTOR_LOOP
#endif

#if defined(__SSE2__) && defined(__x86_64__)
// Four pixels at once, held as 32-bit lanes: the same steps as the scalar pixel below.
template <int Shift>
inline __m128i ShiftLanes(__m128i v) {
    // The sign is resolved at compile time because a shift instruction exists for each direction,
    // and a shift by 0 needs no instruction.
    if constexpr (Shift > 0) {
        return _mm_slli_epi32(v, Shift);
    } else if constexpr (Shift < 0) {
        return _mm_srli_epi32(v, -Shift);
    } else {
        return v;
    }
}

// Moves a mask in the same way as ShiftLanes moves the pixels, so the two stay aligned.
constexpr std::uint32_t ShiftedMask(std::uint32_t mask, int shift) {
    return shift >= 0 ? mask << shift : mask >> -shift;
}

// Channel I moved by one shift and kept by one mask: the source channel's bits where they land,
// less what narrowing drops below the destination channel.
template <Kind S, Kind D, int I>
inline __m128i FixedChannelLanes(__m128i v) {
    constexpr KindLayout sl = LayoutOfKind(S);
    constexpr KindLayout dl = LayoutOfKind(D);
    if constexpr (dl.width[I] == 0) {
        return _mm_setzero_si128();
    } else {
        // Aligns the top bit of the source field with the top bit of the destination field. Red
        // from X1R5G5B5 to ARGB8 moves by 16 + 8 - 5 - 10 = 9, and the moved mask 0x7C00 << 9 is
        // 0xF80000.
        constexpr int shift = dl.position[I] + dl.width[I] - sl.width[I] - sl.position[I];
        // Cutting with the destination mask matters when a channel narrows. Green from XRGB8 to
        // R5G6B5 moves right by 5, the mask becomes 0x7F8, and the cut to 0x7E0 removes the bits
        // that would land in blue.
        constexpr std::uint32_t keep = ShiftedMask(sl.mask[I], shift) & dl.mask[I];
        return _mm_and_si128(ShiftLanes<shift>(v), _mm_set1_epi32(static_cast<int>(keep)));
    }
}

template <Kind S, Kind D, bool Keyed, bool Fill>
inline __m128i FixedPixelLanes(__m128i v, __m128i key) {
    constexpr KindLayout sl = LayoutOfKind(S);
    constexpr KindLayout dl = LayoutOfKind(D);
    // Combines the three colours first, then adds the constant bits and the alpha. The steps
    // mirror the scalar pixel of FixedDedicatedLoop, which finishes the row, so a change in one
    // has to be made in the other or the right edge will differ.
    __m128i out =
        _mm_or_si128(_mm_or_si128(FixedChannelLanes<S, D, 0>(v), FixedChannelLanes<S, D, 1>(v)),
                     FixedChannelLanes<S, D, 2>(v));
    if constexpr (Fill) out = _mm_or_si128(out, _mm_set1_epi32(static_cast<int>(dl.unused)));
    if constexpr (S == Kind::kX1R5G5B5 && D == Kind::kR5G6B5) {
        // The lowest green bit sits at bit 5 in both layouts, so masking is enough and no shift is
        // needed.
        out = _mm_or_si128(out, _mm_and_si128(v, _mm_set1_epi32(1 << 5)));
    }
    if constexpr (S == Kind::kX1R5G5B5 && D == Kind::kA4R4G4B4) {
        out = _mm_or_si128(out, _mm_and_si128(_mm_srli_epi32(v, 5), _mm_set1_epi32(1)));
    }
    if constexpr (dl.width[3] != 0) {
        // Unlike in the scalar code the value is already shifted to its place, because the
        // comparisons below select or clear whole lanes.
        const __m128i full =
            _mm_set1_epi32(static_cast<int>(((1u << dl.width[3]) - 1u) << dl.position[3]));
        __m128i a = full;
        if constexpr (Keyed) {
            constexpr std::uint32_t keyMask =
                sl.bytes == 2 ? 0xFFFFu : sl.mask[0] | sl.mask[1] | sl.mask[2];
            // Lanes that equal the key become all ones, and the and-not then removes the alpha
            // there. The key must be in the source layout, as the caller has prepared it.
            const __m128i same =
                _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(static_cast<int>(keyMask))), key);
            a = _mm_andnot_si128(same, full);
        } else if constexpr (sl.width[3] == 1) {
            // Here the comparison finds the pixels whose alpha bit is 0; those lose the full
            // alpha, the others keep it.
            const __m128i clear =
                _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(static_cast<int>(sl.mask[3]))),
                                _mm_setzero_si128());
            a = _mm_andnot_si128(clear, full);
        } else if constexpr (sl.width[3] != 0) {
            // A wider alpha is an ordinary field and goes through the same shift and mask as a
            // colour.
            a = FixedChannelLanes<S, D, 3>(v);
        }
        out = _mm_or_si128(out, a);
    }
    return out;
}

template <int Bytes>
inline __m128i LoadLanes(const std::uint8_t* p) {
    if constexpr (Bytes == 4) {
        // Sixteen bytes are four whole pixels, loaded without an alignment requirement.
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        // Loads exactly eight bytes, four two-byte pixels, and puts a zero above each to make
        // 32-bit lanes. Three-byte pixels must not come here; the callers exclude them.
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                  _mm_setzero_si128());
    }
}

template <int Bytes>
inline void StoreLanes(std::uint8_t* p, __m128i v) {
    if constexpr (Bytes == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        // Sign-extend the low halves so that the saturating pack keeps them as they are.
        const __m128i low = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
        // Without the extension 0xFFFF would count as 65535 and be limited to 0x7FFF. Extended it
        // is -1 and packs to 0xFFFF. Only the low eight bytes, the four pixels, are stored.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(low, low));
    }
}
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The target attribute and the processor test used here belong to GCC and Clang. Defining the name
// in one place keeps the function and its use in FixedDedicatedLoop under the same condition.
#define DX_EXPAND_SSSE3 1
// 24-bit pixels widened to 32 bits where every channel is a whole byte: one byte shuffle per four
// pixels (shuffle names the source byte of each destination byte, 0x80 a zero byte) and the
// constant bits ORed in. Sixteen pixels a step from three 16-byte loads, so nothing past the
// row's last pixel is read. Returns the pixels done (a multiple of 16).
__attribute__((target("ssse3"))) int ExpandRow24To32Ssse3(const std::uint8_t* s, std::uint8_t* d,
                                                          int width, __m128i shuffle,
                                                          __m128i fill) {
    // The caller has to check HasSsse3 first, since the function's instructions exist only on such
    // processors.
    int x = 0;
    // A step reads 48 bytes and writes 64. A width below 16 returns 0 and leaves the whole row to
    // the caller's other loops.
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* p = s + x * 3;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        auto* out = reinterpret_cast<__m128i*>(d + x * 4);
        // Pixels 0 to 3 are the first 12 bytes of a; the shuffle ignores the last four.
        _mm_storeu_si128(out, _mm_or_si128(_mm_shuffle_epi8(a, shuffle), fill));
        // Joins the last 4 bytes of a with the first 12 of b, which gives source bytes 12 to 27
        // and so pixels 4 to 7 at the front.
        _mm_storeu_si128(out + 1,
                         _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), shuffle), fill));
        // Source bytes 24 to 39: the upper half of b followed by the start of c, holding pixels 8
        // to 11.
        _mm_storeu_si128(out + 2,
                         _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), shuffle), fill));
        // Pixels 12 to 15 are the last 12 bytes of c. Shifting them down avoids a fourth load that
        // would read beyond the 48 bytes.
        _mm_storeu_si128(out + 3,
                         _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), shuffle), fill));
    }
    return x;
}

bool HasSsse3() {
    // The processor is asked once, at the first call; later calls read the stored answer. The
    // initialisation call precedes the query in the same expression.
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3") != 0);
    return has;
}
#endif

// Whether a pair is a plain byte move from 24 to 32 bits: no key, whole-byte channels.
template <Kind S, Kind D, bool Keyed>
constexpr bool IsByteExpansion() {
    constexpr KindLayout sl = LayoutOfKind(S);
    constexpr KindLayout dl = LayoutOfKind(D);
    // A key needs a comparison for every pixel, which a byte shuffle cannot do.
    if (Keyed || sl.bytes != 3 || dl.bytes != 4) return false;
    for (int c = 0; c < 3; ++c) {
        if (sl.width[c] != 8 || dl.width[c] != 8 || sl.position[c] % 8 != 0 ||
            dl.position[c] % 8 != 0) {
            return false;
        }
    }
    // The source may not have alpha, because the alpha of the result comes from a constant. The
    // destination's must be absent or a whole byte so that this constant fits it.
    return sl.width[3] == 0 && (dl.width[3] == 0 || dl.width[3] == 8);
}

// The byte shuffle of four pixels of such a pair.
template <Kind S, Kind D>
constexpr std::array<std::uint8_t, 16> ByteExpansionShuffle() {
    constexpr KindLayout sl = LayoutOfKind(S);
    constexpr KindLayout dl = LayoutOfKind(D);
    std::array<std::uint8_t, 16> shuffle{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // 0x80 makes the shuffle write a zero, used for a destination byte that no colour
            // falls on. That byte is then free for the constant ORed in afterwards.
            std::uint8_t from = 0x80;
            for (int c = 0; c < 3; ++c) {
                // Finds the colour that belongs in byte j and takes its byte from source pixel i.
                // RGB24 to ARGB8 gives 0, 1, 2, 0x80, 3, 4, 5, 0x80 and so on; BGR24 to ARGB8
                // starts with 2, 1, 0, 0x80.
                if (dl.position[c] == 8 * j)
                    from = static_cast<std::uint8_t>(3 * i + sl.position[c] / 8);
            }
            shuffle[static_cast<std::size_t>(4 * i + j)] = from;
        }
    }
    return shuffle;
}

// One pair's loop: the same pixels as RunDedicatedLoop, with every shift a constant.
template <Kind S, Kind D, bool Keyed, bool Fill>
DX_VECTOR_LOOP void FixedDedicatedLoop(std::uint8_t* dest, int destPitch,
                                       const std::uint8_t* source, int sourcePitch, int width,
                                       int height, std::uint32_t keyColor) {
    // A row passes through up to four stages that share x: byte shuffle, SSE2 lanes, groups of
    // eight, single pixels. A stage starts where the one before it stopped, and the last one
    // finishes the row, so the stages must agree on the pixels they produce.
    constexpr KindLayout sl = LayoutOfKind(S);
    constexpr KindLayout dl = LayoutOfKind(D);
    constexpr bool repeatGreen = S == Kind::kX1R5G5B5 && D == Kind::kR5G6B5;
    constexpr bool greenLowBit = S == Kind::kX1R5G5B5 && D == Kind::kA4R4G4B4;
    // Stays 0 for pairs without a key, where neither FixedAlpha nor FixedPixelLanes looks at it.
    std::uint32_t key = 0;
    if constexpr (Keyed) {
        const std::uint32_t k[3] = {(keyColor >> 16) & 0xFF, (keyColor >> 8) & 0xFF,
                                    keyColor & 0xFF};
        // The key is reduced to the source's channel widths exactly as in RunDedicatedLoop, once
        // for the whole rectangle.
        for (int c = 0; c < 3; ++c) key |= (k[c] >> (8 - sl.width[c])) << sl.position[c];
    }
    // The scalar pixel and the reference for the vector stages. It captures the key by value, so
    // stores to the destination cannot be taken to change it.
    auto pixel = [key](const std::uint8_t* s, std::uint8_t* d) {
        const std::uint32_t v = LoadFixed<LayoutOfKind(S).bytes>(s);
        std::uint32_t out = (Fill ? LayoutOfKind(D).unused : 0u) | FixedChannel<S, D, 0>(v) |
                            FixedChannel<S, D, 1>(v) | FixedChannel<S, D, 2>(v);
        if constexpr (repeatGreen) out |= ((v >> 5) & 1u) << 5;
        if constexpr (greenLowBit) out |= (v >> 5) & 1u;
        out |= FixedAlpha<S, D, Keyed>(v, key);
        StoreFixed<LayoutOfKind(D).bytes>(d, out);
    };
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * sourcePitch;
        std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(y) * destPitch;
        // Restarts at 0 for each row; pitches may leave gaps between rows, so rows are not joined.
        int x = 0;
#if defined(DX_EXPAND_SSSE3)
        // Decided at compile time for the pair and then once more at run time for the processor.
        // Without SSSE3 the row goes on to the scalar stages, because the SSE2 stage below
        // excludes three-byte pixels.
        if constexpr (IsByteExpansion<S, D, Keyed>()) {
            if (HasSsse3()) {
                // The constant bits: the unused bits the pair fills and a full alpha (the
                // source has none).
                constexpr std::uint32_t constant =
                    (Fill ? dl.unused : 0u) |
                    (dl.width[3] != 0 ? ((1u << dl.width[3]) - 1u) << dl.position[3] : 0u);
                // Built by the compiler and kept as a constant, so the loop only has to load it.
                static constexpr std::array<std::uint8_t, 16> kShuffle =
                    ByteExpansionShuffle<S, D>();
                x = ExpandRow24To32Ssse3(
                    s, d, width, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kShuffle.data())),
                    _mm_set1_epi32(static_cast<int>(constant)));
            }
        }
#endif
#if defined(__SSE2__) && defined(__x86_64__)
        // Lanes are loaded two or four bytes a pixel, so pairs with a 24-bit side are left out.
        if constexpr (sl.bytes != 3 && dl.bytes != 3) {
            const __m128i keyLanes = _mm_set1_epi32(static_cast<int>(key));
            if constexpr (S == Kind::kXrgb8 && D == Kind::kR5G6B5 && !Keyed) {
                // Red and blue land in place through one multiply-add of the 16-bit halves
                // (blue times 4, red times 0x2000), green through a mask; shifting the pixel to
                // the top half and back sign-extends it for the saturating pack.
                const __m128i redBlue = _mm_set1_epi32(0x00F800F8);
                // The green bits already have the right distance to the others once red and blue
                // are moved; the common shift by 5 then brings all three to their places.
                const __m128i green = _mm_set1_epi32(0x0000FC00);
                const __m128i multiplier = _mm_set1_epi32(0x20000004);
                auto lanes = [&](const std::uint8_t* p) {
                    // For 0xFF8040 red gives 0xF8 * 0x2000 = 0x1F0000, blue 0x40 * 4 = 0x100 and
                    // green 0x8000, together 0x1F8100. Shifted right by 5 that is 0xFC08: red 31,
                    // green 32, blue 8.
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                    const __m128i packed =
                        _mm_or_si128(_mm_madd_epi16(_mm_and_si128(v, redBlue), multiplier),
                                     _mm_and_si128(v, green));
                    return _mm_srai_epi32(_mm_slli_epi32(packed, 11), 16);
                };
                // Reads 32 bytes and writes 16. What remains is fewer than eight pixels, so the
                // general eight-pixel loop after it finds nothing to do.
                for (; x + 8 <= width; x += 8) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 2),
                                     _mm_packs_epi32(lanes(s + x * 4), lanes(s + x * 4 + 16)));
                }
            }
            if constexpr (dl.bytes == 2) {
                // Eight pixels a step into one 16-byte store; the low halves are sign-extended
                // so that the saturating pack keeps them as they are.
                for (; x + 8 <= width; x += 8) {
                    // Two groups of four pixels are converted separately, then packed in order:
                    // the pack puts the lanes of a before those of b.
                    const __m128i a = FixedPixelLanes<S, D, Keyed, Fill>(
                        LoadLanes<sl.bytes>(s + x * sl.bytes), keyLanes);
                    const __m128i b = FixedPixelLanes<S, D, Keyed, Fill>(
                        LoadLanes<sl.bytes>(s + (x + 4) * sl.bytes), keyLanes);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x * 2),
                                     _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                                     _mm_srai_epi32(_mm_slli_epi32(b, 16), 16)));
                }
            }
            // Handles one group of four left over by an eight-pixel loop, or the whole row for
            // four-byte destinations.
            for (; x + 4 <= width; x += 4) {
                StoreLanes<dl.bytes>(d + x * dl.bytes,
                                     FixedPixelLanes<S, D, Keyed, Fill>(
                                         LoadLanes<sl.bytes>(s + x * sl.bytes), keyLanes));
            }
        }
#endif
        // Eight pixels a step, a count the compiler can turn into vector code.
        for (; x + 8 <= width; x += 8) {
            // Reached with eight pixels left only where the SSE2 stage does not apply, that is for
            // 24-bit pairs or on other processors. After that stage fewer than four pixels remain.
            for (int i = 0; i < 8; ++i) pixel(s + (x + i) * sl.bytes, d + (x + i) * dl.bytes);
        }
        // Finishes the row one pixel at a time, so no load or store crosses the end of the
        // rectangle.
        for (; x < width; ++x) pixel(s + x * sl.bytes, d + x * dl.bytes);
    }
}

using FixedLoop = void (*)(std::uint8_t*, int, const std::uint8_t*, int, int, int, std::uint32_t);

template <std::size_t I>
constexpr FixedLoop FixedLoopAt() {
    constexpr DedicatedPair p = kDedicatedPairs[I];
    constexpr KindLayout sl = LayoutOfKind(p.source);
    constexpr KindLayout dl = LayoutOfKind(p.dest);
    // Palette, channel and plain-copy pairs run their own loops.
    if constexpr (sl.bytes == 0 || dl.bytes == 0 ||
                  (p.source == Kind::kArgb8 && p.dest == Kind::kXrgb8)) {
        return nullptr;
    } else {
        return &FixedDedicatedLoop<p.source, p.dest, p.keyed, p.fillUnused>;
    }
}

template <std::size_t... I>
constexpr std::array<FixedLoop, sizeof...(I)> MakeFixedLoops(std::index_sequence<I...>) {
    return {FixedLoopAt<I>()...};
}

// One entry per row of kDedicatedPairs, sized from that table, so the two cannot get out of step.
constexpr auto kFixedLoops = MakeFixedLoops(std::make_index_sequence<std::size(kDedicatedPairs)>{});

// Palette sources: the destination pixel of each of the 256 indices is made once by the
// dedicated loop, then every pixel is a table read.
void RunPaletteLoop(const DedicatedPair& pair, std::uint8_t* dest, int destPitch,
                    const COLORFORMAT& df, const std::uint8_t* source, int sourcePitch,
                    const COLORFORMAT& sf, int width, int height, std::uint32_t keyColor) {
    // The 256 possible indices are laid out as an image of one row. Converting it yields the
    // destination pixel for each index.
    std::uint8_t indices[256];
    for (int i = 0; i < 256; ++i) indices[i] = static_cast<std::uint8_t>(i);
    std::uint32_t table[256];
    // The pitches are irrelevant with a single row. The table has room for 256 pixels of four
    // bytes, so narrower destination pixels fit as well. The key is applied here too, once per
    // index instead of once per pixel.
    RunDedicatedLoop(pair, reinterpret_cast<std::uint8_t*>(table), 256 * 4, df, indices, 256, sf,
                     256, 1, keyColor);
    const int db = df.BytesPerPixel;
    if (db == 4) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * sourcePitch;
            std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(y) * destPitch;
            // The pixel byte is the table index itself; a byte cannot exceed the 256 entries.
            for (int x = 0; x < width; ++x) std::memcpy(d + 4 * x, &table[s[x]], 4);
        }
        return;
    }
    // Narrower destinations: the table's entries are packed at db bytes each.
    const auto* packed = reinterpret_cast<const std::uint8_t*>(table);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * sourcePitch;
        std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(y) * destPitch;
        // The table is addressed in bytes: with two-byte pixels index 3 is found at bytes 6 and 7.
        for (int x = 0; x < width; ++x) std::memcpy(d + db * x, packed + db * s[x], db);
    }
}

// The general pipeline's pixels as the sum of one table entry per source channel.
struct ChannelTables {
    // Indexed by channel, then by the raw field value. An entry is that channel's finished share
    // of the destination pixel, already scaled and shifted. Since a field selects the entry, no
    // channel may be wider than eight bits.
    std::uint32_t tables[4][256];
    // Bits that do not depend on the pixel: unused bits, and the full alpha if the source has
    // none.
    std::uint32_t constant;
    std::uint32_t mask[4];
    int position[4];
};

// SB and DB are the source and destination pixel sizes in bytes. A separate function for each
// combination turns the loads and stores into fixed-size ones.
template <int SB, int DB>
void ChannelTableLoop(const ChannelTables& t, std::uint8_t* dest, int destPitch,
                      const std::uint8_t* source, int sourcePitch, int width, int height) {
    // Locals, so that the stores cannot be taken to change them.
    const std::uint32_t m0 = t.mask[0], m1 = t.mask[1], m2 = t.mask[2], m3 = t.mask[3];
    const int p0 = t.position[0], p1 = t.position[1], p2 = t.position[2], p3 = t.position[3];
    const std::uint32_t constant = t.constant;
    const std::uint32_t* t0 = t.tables[0];
    const std::uint32_t* t1 = t.tables[1];
    const std::uint32_t* t2 = t.tables[2];
    const std::uint32_t* t3 = t.tables[3];
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(y) * sourcePitch;
        std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(y) * destPitch;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = LoadFixed<SB>(s + x * SB);
            // An absent channel has mask 0 and reads its entry 0, which the caller has to leave at
            // 0. The shares occupy separate bits, so combining them with OR gives the pixel.
            StoreFixed<DB>(d + x * DB, constant | t0[(v & m0) >> p0] | t1[(v & m1) >> p1] |
                                           t2[(v & m2) >> p2] | t3[(v & m3) >> p3]);
        }
    }
}

// Chooses the loop for the two pixel sizes. Both must be 2, 3 or 4, which ConvertPixelRect tests
// before it builds the tables; other values would index outside kLoops.
void RunChannelTables(const ChannelTables& t, std::uint8_t* dest, int destPitch, int db,
                      const std::uint8_t* source, int sourcePitch, int sb, int width, int height) {
    using Loop =
        void (*)(const ChannelTables&, std::uint8_t*, int, const std::uint8_t*, int, int, int);
    static constexpr Loop kLoops[3][3] = {
        {ChannelTableLoop<2, 2>, ChannelTableLoop<2, 3>, ChannelTableLoop<2, 4>},
        {ChannelTableLoop<3, 2>, ChannelTableLoop<3, 3>, ChannelTableLoop<3, 4>},
        {ChannelTableLoop<4, 2>, ChannelTableLoop<4, 3>, ChannelTableLoop<4, 4>},
    };
    // Rows are source sizes, columns destination sizes: three bytes to four is kLoops[1][2].
    kLoops[sb - 2][db - 2](t, dest, destPitch, source, sourcePitch, width, height);
}

// ---- General pipeline -----------------------------------------------------------------------

// A source pixel read as up to four floats or four 16-bit values (wide formats).
void ReadWideChannels(const COLORFORMAT& f, const std::uint8_t* p, float* out) {
    // Values come out in source units: floats as stored, integers as 0 to 65535. The callers
    // compare the channel number with ChannelCount and put a full value in place of a missing
    // channel.
    for (int c = 0; c < 4; ++c) {
        if (c >= f.ChannelCount) {
            out[c] = -1.0f;  // marks a missing channel
            continue;
        }
        if (f.FloatFlag != 0) {
            if (f.BitsPerChannel == 16) {
                std::uint16_t h;
                // Copied out because a channel's address need not be aligned.
                std::memcpy(&h, p + 2 * c, 2);
                out[c] = HalfToFloat(h);
            } else {
                std::memcpy(&out[c], p + 4 * c, 4);
            }
        } else {
            std::uint16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            // A float holds every 16-bit integer exactly, so nothing is lost on the way.
            out[c] = static_cast<float>(v);
        }
    }
}

// What is the same for all pixels of one call, settled once by ConvertPixelRect so that the
// per-pixel functions decide little. The format and pixel pointers are borrowed from the caller
// and valid during that call only.
struct GeneralPlan {
    const COLORFORMAT* df;
    const COLORFORMAT* sf;
    Layout dl;
    Layout sl;  // the source as read (ARGB8 for wide sources)
    bool sourceWide;
    // Selects the per-pixel function: GeneralToWide for a wide destination, GeneralToInteger for
    // the others.
    bool destWide;
    bool sourcePalette;
    // The alpha choices are tried in a fixed order: alphaFromRed, keyToAlpha, this one, the
    // source's own alpha, and opaque last. The caller does not set the key together with either of
    // the other two.
    bool useAlphaImage;
    bool keyToAlpha;
    // Clears red, green and blue of the result. The alpha is worked out as usual.
    bool colorToZero;
    bool alphaFromRed;
    std::uint32_t key[3];  // raw red, green and blue of the key in the source layout
    // Read at the source rectangle's coordinates, not the destination's, so the alpha image has to
    // cover that rectangle.
    const std::uint8_t* alphaPixels;
    int alphaPitch;
    // Null if no format was given. An alpha image then reads as 0.
    const COLORFORMAT* af;
    Layout al;
};

// A wide source pixel as an ARGB8 value for an integer destination.
std::uint32_t WideToArgb8(const COLORFORMAT& f, const std::uint8_t* p) {
    // Brings a wide pixel to eight bits a channel, the form that plan.sl describes for wide
    // sources.
    float ch[4];
    ReadWideChannels(f, p, ch);
    std::uint32_t out = 0;
    static constexpr int kPos[4] = {16, 8, 0, 24};
    for (int c = 0; c < 4; ++c) {
        std::uint32_t v;
        if (f.FloatFlag != 0) {
            // A missing channel counts as 1.0, so three-channel pixels come out opaque.
            const float x = c < f.ChannelCount ? ch[c] : 1.0f;
            // Limits before converting, as a float outside the range must not reach the integer
            // cast. NaN fails both comparisons and gives 0. A value of 0.5 gives 127, because the
            // fraction is dropped.
            v = x > 1.0f ? 255u : x > 0.0f ? static_cast<std::uint32_t>(x * 255.0f) : 0u;
        } else {
            // Keeps the high byte: 0x8000 becomes 0x80 and 0xFFFF becomes 255.
            v = c < f.ChannelCount ? static_cast<std::uint32_t>(ch[c]) >> 8 : 255u;
        }
        out |= v << kPos[c];
    }
    return out;
}

// Whatever the source is, the returned value fits the masks in plan.sl: an ARGB8 value for wide
// pixels, the looked-up entry for a palette, the plain pixel otherwise.
std::uint32_t ReadIntegerSource(const GeneralPlan& plan, const std::uint8_t* p) {
    if (plan.sourceWide) return WideToArgb8(*plan.sf, p);
    if (plan.sourcePalette) return PaletteEntry(*plan.sf, *p);
    return LoadPixel(p, plan.sl.bytes);
}

// Produces one destination pixel: alpha first, by the plan's order of precedence, then the colours
// scaled to their new widths, then the unused bits. Row and column are needed for nothing but the
// alpha image.
void GeneralToInteger(const GeneralPlan& plan, std::uint8_t* d, const std::uint8_t* s, int row,
                      int column, int left, int top) {
    const Layout& sl = plan.sl;
    const Layout& dl = plan.dl;
    const std::uint32_t v = ReadIntegerSource(plan, s);
    std::uint32_t alpha;
    if (plan.alphaFromRed) {
        // The red field goes in as it is, without scaling; the destination's alpha mask further
        // down cuts it.
        alpha = FieldOf(v, sl, 0);
    } else if (plan.keyToAlpha) {
        // Compares raw fields of the source layout, so no rounding is involved. Unused bits and a
        // palette entry's fourth byte do not disturb the match.
        const bool match = FieldOf(v, sl, 0) == plan.key[0] && FieldOf(v, sl, 1) == plan.key[1] &&
                           FieldOf(v, sl, 2) == plan.key[2];
        alpha = match ? 0u : FullOf(dl.width[3]);
    } else if (plan.useAlphaImage) {
        std::uint32_t av = 0;
        if (plan.af != nullptr) {
            // Adds the rectangle's origin because row and column count from its corner.
            const std::uint8_t* ap = plan.alphaPixels +
                                     static_cast<std::ptrdiff_t>(top + row) * plan.alphaPitch +
                                     static_cast<std::ptrdiff_t>(left + column) * plan.al.bytes;
            av = IsPaletteFormat(*plan.af) ? PaletteEntry(*plan.af, *ap)
                                           : LoadPixel(ap, plan.al.bytes);
        }
        // The alpha image's red field supplies the value, scaled to the destination's alpha width.
        // Without a format the width is 0 and the result is 0, fully transparent.
        alpha = ScaleWidth(FieldOf(av, plan.al, 0), plan.al.width[0], dl.width[3]);
    } else if (sl.width[3] != 0) {
        // The source's own alpha is scaled with the top value kept: a one-bit 1 becomes 255 in
        // eight bits.
        alpha = ScaleWidth(FieldOf(v, sl, 3), sl.width[3], dl.width[3]);
    } else {
        alpha = FullOf(dl.width[3]);
    }
    // For a destination without alpha both the full value and the mask are 0, so nothing is added.
    std::uint32_t out = (alpha << dl.position[3]) & dl.mask[3];
    if (!plan.colorToZero) {
        for (int c = 0; c < 3; ++c) {
            // Channels missing in the source give 0, channels missing in the destination are
            // shifted away by ScaleWidth.
            out |= ScaleWidth(FieldOf(v, sl, c), sl.width[c], dl.width[c]) << dl.position[c];
        }
    }
    // Sets the unused bits to ones for two- and four-byte pixels, as ComposeFormatColor does, so
    // that converted and composed pixels of one format can be compared.
    if (dl.bytes == 2 || dl.bytes == 4) out |= dl.unused;
    StorePixel(d, dl.bytes, out);
}

// Writes one pixel with float or 16-bit channels. The four channels are first brought to
// destination units in ch; the two options that change them follow, and the store comes last.
void GeneralToWide(const GeneralPlan& plan, std::uint8_t* d, const std::uint8_t* s) {
    const COLORFORMAT& df = *plan.df;
    const COLORFORMAT& sf = *plan.sf;
    const bool toFloat = df.FloatFlag != 0;
    // Channels in destination units: floats, or 16-bit values held in floats.
    float ch[4];
    if (plan.sourceWide) {
        ReadWideChannels(sf, s, ch);
        for (int c = 0; c < 4; ++c) {
            const bool missing = c >= sf.ChannelCount;
            if (sf.FloatFlag != 0) {
                const float x = missing ? 1.0f : ch[c];
                // A float source is limited only when the destination is an integer, so values
                // above 1.0 survive between float formats. For integers 0.5 becomes 32767.
                ch[c] = toFloat    ? x
                        : x > 1.0f ? 65535.0f
                        : x > 0.0f ? static_cast<float>(static_cast<std::uint32_t>(x * 65535.0f))
                                   : 0.0f;
            } else {
                // Missing channels take the full value, which makes a pixel without alpha opaque.
                const float x = missing ? 65535.0f : ch[c];
                ch[c] = toFloat ? x / 65535.0f : x;
            }
        }
    } else {
        // The same reading step as for integer destinations, so palettes and channel formats need
        // no code of their own here.
        const std::uint32_t v = ReadIntegerSource(plan, s);
        for (int c = 0; c < 4; ++c) {
            const Layout& sl = plan.sl;
            if (sl.width[c] == 0) {
                // Applies to any missing channel, colours as well as alpha.
                ch[c] = toFloat ? 1.0f : 65535.0f;
                continue;
            }
            const std::uint32_t field = FieldOf(v, sl, c);
            const std::uint32_t max = FullOf(sl.width[c]);
            // Divides by the field's top value so that it maps to exactly 1.0 or 65535. A five-bit
            // 16 gives 16 * 65535 / 31 = 33824. The product is formed in 64 bits, since a wide
            // field times 65535 may not fit 32.
            ch[c] = toFloat ? static_cast<float>(field) / static_cast<float>(max)
                            : static_cast<float>(std::uint64_t{field} * 65535 / max);
        }
    }
    // Has to come before the colours are cleared, otherwise the alpha would be taken from a zero.
    if (plan.alphaFromRed) ch[3] = ch[0];
    if (plan.colorToZero) ch[0] = ch[1] = ch[2] = 0.0f;
    // Writes just the channels the destination has; a fourth value computed for a three-channel
    // format is dropped.
    for (int c = 0; c < df.ChannelCount && c < 4; ++c) {
        if (toFloat && df.BitsPerChannel == 32) {
            std::memcpy(d + 4 * c, &ch[c], 4);
        } else if (toFloat) {
            const std::uint16_t h = FloatToHalf(ch[c]);
            std::memcpy(d + 2 * c, &h, 2);
        } else {
            const auto v = static_cast<std::uint16_t>(ch[c]);
            std::memcpy(d + 2 * c, &v, 2);
        }
    }
}

}  // namespace

int ConvertPixelRect(void* destPixels, int destPitch, const COLORFORMAT* destFormat,
                     const void* sourcePixels, int sourcePitch, const COLORFORMAT* sourceFormat,
                     const void* alphaPixels, int alphaPitch, const COLORFORMAT* alphaFormat,
                     int destX, int destY, const RECT* sourceRect, int /*reserved1*/,
                     int keyToAlpha, std::uint32_t keyColor, int /*reserved2*/, int colorToZero,
                     int alphaFromRed, int /*reserved3*/, int paletteRemap) {
    // Tries the special cases from the cheapest to the most general; the first that applies
    // finishes the call. The result is -1 when the conversion is refused and 0 or more otherwise.
    // Nothing is checked against the images' sizes, because they are not passed in, so the caller
    // has to clip first, as CopyBaseImageRect does.
    const COLORFORMAT& df = *destFormat;
    const COLORFORMAT& sf = *sourceFormat;
    // The right and bottom edges lie outside the rectangle: left 2 and right 5 are three columns.
    const int width = sourceRect->right - sourceRect->left;
    const int height = sourceRect->bottom - sourceRect->top;
    // Block-compressed images are decoded before they are converted.
    if (df.FormatKind != 0 || sf.FormatKind != 0) return -1;

    const bool wide = IsWide(df) || IsWide(sf);
    const bool destAlpha = ColorFormatHasAlpha(df);
    const bool sourceAlpha = ColorFormatHasAlpha(sf);
    // A separate alpha image is used only where it can matter: the destination must have alpha and
    // the source none of its own.
    const bool useAlphaImage = !wide && destAlpha && alphaPixels != nullptr && !sourceAlpha;
    // The key gives way to a source alpha, an alpha image and alpha taken from red. For wide
    // formats it has no effect.
    const bool key = !wide && keyToAlpha != 0 && destAlpha && !sourceAlpha && !useAlphaImage &&
                     alphaFromRed == 0;
    const bool toZero = colorToZero != 0;
    const bool fromRed = alphaFromRed != 0;
    // An empty or reversed rectangle is refused here. Callers for whom empty is valid, such as
    // CopyBaseImageRect and BaseImageToBitmapInfo, test for it beforehand.
    if (width <= 0 || height <= 0) return -1;

    const int db = df.BytesPerPixel;
    const int sb = sf.BytesPerPixel;
    // Only the row is added here. The column is added in each case, because its size in bytes
    // differs and for four-bit pixels is half a byte.
    auto* dest =
        static_cast<std::uint8_t*>(destPixels) + static_cast<std::ptrdiff_t>(destY) * destPitch;
    const auto* source = static_cast<const std::uint8_t*>(sourcePixels) +
                         static_cast<std::ptrdiff_t>(sourceRect->top) * sourcePitch;
    // True if nothing but the pixel layout changes, which is what allows straight copies and the
    // channel tables.
    const bool noFlags = !useAlphaImage && !key && !toZero && !fromRed;
    // Copies row by row rather than in one block: the pitches may differ, and bytes beside the
    // rectangle must stay as they are.
    auto copyRows = [&](int bytes) {
        for (int y = 0; y < height; ++y) {
            std::memcpy(dest + static_cast<std::ptrdiff_t>(y) * destPitch +
                            static_cast<std::ptrdiff_t>(destX) * bytes,
                        source + static_cast<std::ptrdiff_t>(y) * sourcePitch +
                            static_cast<std::ptrdiff_t>(sourceRect->left) * bytes,
                        static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes));
        }
    };
    const bool destPalette = df.ChannelCount == 0 && df.BitsPerPixel == 8;
    const bool sourcePalette = sf.ChannelCount == 0 && sf.BitsPerPixel == 8;

    // 1. Identical wide formats are copied.
    if (wide && noFlags && df.FloatFlag == sf.FloatFlag && df.BitsPerChannel == sf.BitsPerChannel &&
        df.ChannelCount == sf.ChannelCount && db == sb) {
        // Missing channels, float range and precision need no thought here because both sides
        // store the same thing.
        copyRows(db);
        return 0;
    }
    if (!wide) {
        // 2. Four bits a pixel: two indices a byte.
        if (df.ChannelCount == 0 && df.BitsPerPixel == 4) {
            // The source must have eight bits a pixel. An odd start column would fall in the
            // middle of a byte, which the loop below cannot write, so it is refused.
            if (sf.BitsPerPixel != 8 || (destX & 1) != 0) return -1;
            for (int y = 0; y < height; ++y) {
                std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(y) * destPitch + destX / 2;
                const std::uint8_t* s =
                    source + static_cast<std::ptrdiff_t>(y) * sourcePitch + sourceRect->left;
                int x = 0;
                // The left pixel goes to the low half of the byte and its neighbour to the high
                // half: indices 3 and 5 give 0x53.
                for (; x + 1 < width; x += 2) {
                    *d++ = static_cast<std::uint8_t>((s[x] & 0x0F) | (s[x + 1] << 4));
                }
                // With an odd width the last index has no partner and is written as a whole byte.
                if (x < width) *d = s[x];
            }
            return 0;
        }
        // 3. Indices mapped between differing palettes.
        if (paletteRemap != 0 && destPalette && sourcePalette &&
            std::memcmp(df.Palette, sf.Palette, sizeof(df.Palette)) != 0) {
            // The nearest destination entry is searched once for each source index. A search per
            // pixel would compare 256 entries every time.
            std::uint8_t map[256];
            for (int i = 0; i < 256; ++i) {
                map[i] = static_cast<std::uint8_t>(ComposeFormatColor(
                    &df, sf.Palette[i][2], sf.Palette[i][1], sf.Palette[i][0], sf.Palette[i][3]));
            }
            ForEachPixel(dest + destX, destPitch, 1, source + sourceRect->left, sourcePitch, 1,
                         width, height,
                         [&](std::uint8_t* d, const std::uint8_t* s, int, int) { *d = map[*s]; });
            return 0;
        }
        // 4. Colours into a palette: the nearest entry. The channels are brought to eight bits
        // first so that narrower channels match the palette's colours.
        if (destPalette && !sourcePalette && !fromRed) {
            if (sb < 2 || sb > 4 || sf.ChannelCount != 0) return 0;
            const Layout sl = MakeLayout(sf);
            ForEachPixel(
                dest + destX, destPitch, 1,
                source + static_cast<std::ptrdiff_t>(sourceRect->left) * sb, sourcePitch, sb, width,
                height, [&](std::uint8_t* d, const std::uint8_t* s, int, int) {
                    const std::uint32_t v = LoadPixel(s, sb);
                    // In the order red, green, blue, alpha that ComposeFormatColor takes. A
                    // five-bit 31 becomes 255 here and so matches a palette's pure white, which a
                    // plain shift to 248 might miss.
                    int c8[4];
                    for (int c = 0; c < 4; ++c) {
                        c8[c] = static_cast<int>(ScaleWidth(FieldOf(v, sl, c), sl.width[c], 8));
                    }
                    *d = static_cast<std::uint8_t>(
                        ComposeFormatColor(&df, c8[0], c8[1], c8[2], c8[3]));
                });
            return 0;
        }
        // 5. Plain copy of 8-bit pixels: the result is the highest value copied.
        if (destPalette && sourcePalette && !toZero && !fromRed) {
            // Gives callers the range of indices in use. The value is positive for most images, so
            // a caller may not treat a nonzero result as failure; only -1 is one.
            std::uint8_t highest = 0;
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* s =
                    source + static_cast<std::ptrdiff_t>(y) * sourcePitch + sourceRect->left;
                // Safe to search without a test, because the width is known to be at least 1 here.
                highest = std::max(highest, *std::max_element(s, s + width));
                std::memcpy(dest + static_cast<std::ptrdiff_t>(y) * destPitch + destX, s,
                            static_cast<std::size_t>(width));
            }
            return highest;
        }
        // Compares bits per pixel as well as the masks: XRGB8 and RGB24 have the same colour masks
        // but different pixel sizes.
        const bool masks =
            df.ChannelCount == 0 && sf.ChannelCount == 0 && df.BitsPerPixel == sf.BitsPerPixel;
        const bool sameColor = masks && df.RedMask == sf.RedMask && df.GreenMask == sf.GreenMask &&
                               df.BlueMask == sf.BlueMask;
        // 6. Same layout: rows copied.
        if (sameColor && df.AlphaMask == sf.AlphaMask && noFlags) {
            // The alpha places agree too, so alpha travels with the row.
            copyRows(db);
            return 0;
        }
        // 7. Same colour layout with the key turned into alpha.
        if (sameColor && key) {
            // Composed in the destination format with alpha 255, hence with the alpha bits set to
            // ones.
            const std::uint32_t keyValue = ComposeFormatColor(
                &df, (keyColor >> 16) & 0xFF, (keyColor >> 8) & 0xFF, keyColor & 0xFF, 255);
            // The bits of a pixel that carry no colour. In 32-bit pixels they are set before the
            // comparison because their content is arbitrary. For ARGB8 and the key 0x00FF00, pixel
            // 0x0000FF00 becomes 0xFF00FF00, equals the key value and is stored with alpha 0.
            const std::uint32_t outside = ~(sf.RedMask | sf.GreenMask | sf.BlueMask);
            ForEachPixel(
                dest + static_cast<std::ptrdiff_t>(destX) * db, destPitch, db,
                source + static_cast<std::ptrdiff_t>(sourceRect->left) * sb, sourcePitch, sb, width,
                height, [&](std::uint8_t* d, const std::uint8_t* s, int, int) {
                    const std::uint32_t v = LoadPixel(s, sb);
                    const std::uint32_t compared = sb == 4 ? v | outside : v;
                    // The decision changes the alpha bits alone; the colour of a transparent pixel
                    // is kept.
                    StorePixel(d, db, compared == keyValue ? v & ~df.AlphaMask : v | df.AlphaMask);
                });
            return 0;
        }
        // 8. Dedicated loops for the common pairs.
        if (!useAlphaImage && !toZero && !fromRed) {
            // The key flag is part of the lookup, so a keyed conversion without its own row goes
            // to the general pipeline and does not lose the key.
            if (const DedicatedPair* pair = FindDedicatedPair(Classify(sf), Classify(df), key)) {
                std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(destX) * db;
                const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(sourceRect->left) * sb;
                // The pointer difference is the row number, which is also the index of the
                // compiled loop.
                const FixedLoop fixed =
                    kFixedLoops[static_cast<std::size_t>(pair - kDedicatedPairs)];
                if (fixed != nullptr) {
                    // Preferred because its shifts are constants. Rows without a compiled loop are
                    // palettes, which use a table of 256 pixels, or channel and plain-copy pairs,
                    // left to RunDedicatedLoop.
                    fixed(d, destPitch, s, sourcePitch, width, height, keyColor);
                } else if (pair->source == Kind::kPalette) {
                    RunPaletteLoop(*pair, d, destPitch, df, s, sourcePitch, sf, width, height,
                                   keyColor);
                } else {
                    RunDedicatedLoop(*pair, d, destPitch, df, s, sourcePitch, sf, width, height,
                                     keyColor);
                }
                return 0;
            }
        }
    }

    // The general pipeline without flags between mask formats of narrow channels: every
    // channel's contribution to the destination pixel depends on that channel alone, so it
    // is looked up in a table built once per call.
    if (noFlags && sf.ChannelCount == 0 && df.ChannelCount == 0 && !sourcePalette && !destPalette &&
        sb >= 2 && sb <= 4 && db >= 2 && db <= 4) {
        const Layout sl = MakeLayout(sf);
        const Layout dl = MakeLayout(df);
        // A field has to be a valid index into 256 entries. Wider channels, such as ten-bit ones,
        // fall through to the general pipeline.
        if (std::max({sl.width[0], sl.width[1], sl.width[2], sl.width[3]}) <= 8) {
            std::uint32_t tables[4][256];
            // The same rule for unused bits as in GeneralToInteger, so both ways yield equal
            // pixels.
            std::uint32_t constant = db == 2 || db == 4 ? dl.unused : 0u;
            for (int c = 0; c < 4; ++c) {
                // Only the values a field can take are filled in: 32 entries for five bits, and a
                // single one for an absent channel, whose scaled value is 0.
                const int n = 1 << sl.width[c];
                for (int f = 0; f < n; ++f) {
                    const auto v = static_cast<std::uint32_t>(f);
                    tables[c][f] =
                        c < 3 ? ScaleWidth(v, sl.width[c], dl.width[c]) << dl.position[c]
                              : (ScaleWidth(v, sl.width[3], dl.width[3]) << dl.position[3]) &
                                    dl.mask[3];
                }
            }
            // Without a source alpha the pixel is opaque. The bits are the same for all pixels, so
            // they belong in the constant and the alpha table contributes nothing.
            if (sl.width[3] == 0) {
                constant |= (FullOf(dl.width[3]) << dl.position[3]) & dl.mask[3];
                tables[3][0] = 0;
            }
            ChannelTables t{};
            std::memcpy(t.tables, tables, sizeof(tables));
            t.constant = constant;
            for (int c = 0; c < 4; ++c) {
                t.mask[c] = sl.mask[c];
                // The source positions; those of the destination are already worked into the table
                // entries.
                t.position[c] = sl.position[c];
            }
            RunChannelTables(t, dest + static_cast<std::ptrdiff_t>(destX) * db, destPitch, db,
                             source + static_cast<std::ptrdiff_t>(sourceRect->left) * sb,
                             sourcePitch, sb, width, height);
            return 0;
        }
    }

    // 9. The general pipeline. It reads one 8-bit channel as grey; two 8-bit channels have no
    // colour layout it could read, and one or two 8-bit channels none it could write, so only
    // the dedicated loops convert them.
    if (sf.ChannelCount == 2 && sf.FloatFlag == 0 && sf.BitsPerChannel == 8) return -1;
    if (df.ChannelCount != 0 && df.ChannelCount <= 2 && df.FloatFlag == 0 &&
        df.BitsPerChannel == 8) {
        return -1;
    }
    GeneralPlan plan{};
    plan.df = &df;
    plan.sf = &sf;
    // The alpha image's layout, further down, is made only if a format came with it; otherwise it
    // stays zero and reads as transparent.
    plan.dl = MakeLayout(df);
    plan.sl = MakeLayout(sf);
    plan.sourceWide = IsWide(sf);
    plan.destWide = IsWide(df);
    plan.sourcePalette = IsPaletteFormat(sf);
    plan.useAlphaImage = useAlphaImage;
    plan.keyToAlpha = key;
    plan.colorToZero = toZero;
    plan.alphaFromRed = fromRed;
    plan.alphaPixels = static_cast<const std::uint8_t*>(alphaPixels);
    plan.alphaPitch = alphaPitch;
    plan.af = alphaFormat;
    if (alphaFormat != nullptr) plan.al = MakeLayout(*alphaFormat);
    // Wide integer channels are written as 16-bit values, so a destination with another width is
    // refused before a pixel is touched.
    if (plan.destWide && df.BitsPerChannel != 16 && df.FloatFlag == 0) return -1;
    if (key) {
        // For a palette source the composed value is the index of the nearest entry, not a colour.
        // The next line turns it back into the entry's colour.
        const std::uint32_t k = ComposeFormatColor(&sf, (keyColor >> 16) & 0xFF,
                                                   (keyColor >> 8) & 0xFF, keyColor & 0xFF, 255);
        const std::uint32_t raw = plan.sourcePalette ? PaletteEntry(sf, k) : k;
        // Comparing colours instead of indices means that all palette entries with the key's
        // colour become transparent, not just the first of them.
        for (int c = 0; c < 3; ++c) plan.key[c] = FieldOf(raw, plan.sl, c);
    }
    // Passed on so that the alpha image is read at the same coordinates as the source.
    const int left = sourceRect->left;
    const int top = sourceRect->top;
    ForEachPixel(dest + static_cast<std::ptrdiff_t>(destX) * db, destPitch, db,
                 source + static_cast<std::ptrdiff_t>(left) * sb, sourcePitch, sb, width, height,
                 [&](std::uint8_t* d, const std::uint8_t* s, int row, int column) {
                     if (plan.destWide) {
                         GeneralToWide(plan, d, s);
                     } else {
                         GeneralToInteger(plan, d, s, row, column, left, top);
                     }
                 });
    return 0;
}

// ---- Formats and base images -------------------------------------------------------------------

BaseImageModuleStateData BaseImageModuleState{};

namespace {

// Handed to the allocator with the line number, so an allocation can be traced to its place in
// this file.
constexpr const char* kAllocTag = "DxBaseImage";

// The pixel bytes of a set-up, or -1 when the size is negative, its pitch does not fit 32 bits or
// the image is larger than the library handles.
std::int64_t CheckedImageBytes(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel,
                               std::int64_t* pitch) {
    // Works in 64 bits throughout, so the products of two int sizes cannot overflow before they
    // are checked.
    if (width < 0 || height < 0) return -1;
    // Rows are padded to a multiple of four bytes: five RGB24 pixels take 15 bytes and get a pitch
    // of 16. Windows bitmaps demand the same, which lets BaseImageToBitmapInfo share the pixels.
    const std::int64_t p = (width * bytesPerPixel + 3) & ~std::int64_t{3};
    if (p > INT32_MAX) return -1;
    const std::int64_t total = p * height;
    // The pitch is reported only on success; on the failure paths the caller's variable keeps its
    // value.
    if (total > kMaxBaseImageBytes) return -1;
    *pitch = p;
    return total;
}

// Sets size, pitch and pixels, but not the format, which the caller fills in beforehand. An old
// pixel pointer is overwritten and not freed, so the image must not own pixels when it gets here.
int AllocateBaseImage(BASEIMAGE* image, int width, int height, int bytesPerPixel, int line) {
    std::int64_t pitch = 0;
    const std::int64_t bytes = CheckedImageBytes(width, height, bytesPerPixel, &pitch);
    image->Width = width;
    image->Height = height;
    // Cleared before anything can fail. After an error DisposeBaseImage finds null and has nothing
    // to free.
    image->Pixels = nullptr;
    if (bytes < 0) {
        image->Pitch = 0;
        return -1;
    }
    image->Pitch = static_cast<std::int32_t>(pitch);
    image->Pixels = AllocateTrackedMemory(static_cast<std::size_t>(bytes), kAllocTag, line);
    if (image->Pixels == nullptr) return -1;
    image->MipCount = 0;
    image->ImageCount = 0;
    return 0;
}

std::uint32_t AllOnes(int bits) {
    // Both ends are special: a shift by 32 or by a negative count would be undefined.
    return bits >= 32 ? 0xFFFFFFFFu : bits <= 0 ? 0u : (1u << bits) - 1u;
}

// An 8-bit integer channel format (read and written channel by channel).
bool IsByteChannelFormat(const COLORFORMAT& f) {
    // StorePixel can write these formats directly, because ComposeFormatColor builds their bytes
    // in memory order.
    return f.ChannelCount != 0 && f.FloatFlag == 0 && f.BitsPerChannel == 8;
}

}  // namespace

int InitDefaultPaletteFormat(COLORFORMAT* f, int withAlpha) {
    // The fourth byte of an entry is either alpha or unused, never both: the flag moves the same
    // mask from one field to the other.
    SetMaskLayout(f, 1, 0xFF0000, 0xFF00, 0xFF, withAlpha != 0 ? 0xFF000000u : 0u,
                  withAlpha != 0 ? 0u : 0xFF000000u, false);
    f->HighestPaletteIndex = 255;
    for (int i = 0; i < 256; ++i) {
        f->Palette[i][0] = static_cast<std::uint8_t>(((i >> 5) & 3) * 85);
        f->Palette[i][1] = static_cast<std::uint8_t>(((i >> 3) & 7) * 255 / 7);
        f->Palette[i][2] = static_cast<std::uint8_t>((i & 7) * 255 / 7);
        // Follows the flag: entries are opaque with alpha, and the byte is plain 0 without.
        f->Palette[i][3] = withAlpha != 0 ? 255 : 0;
    }
    return 0;
}

int RecomputeColorFormatUnusedMask(COLORFORMAT* f) {
    // For code that has changed the masks by hand. If the widths add up to the pixel there is
    // nothing left over; otherwise the free bits are computed. With 16 bits and three five-bit
    // masks 0x7FFF is in use, leaving 0x8000. Width and position of the unused part are not
    // updated.
    const int used = f->RedWidth + f->GreenWidth + f->BlueWidth + f->AlphaWidth;
    if (used == f->BitsPerPixel) {
        f->UnusedMask = 0;
    } else {
        f->UnusedMask =
            AllOnes(f->BitsPerPixel) & ~(f->RedMask | f->GreenMask | f->BlueMask | f->AlphaMask);
    }
    return 0;
}

// The NewBaseImage functions share one pattern: format first, then size and pixels. On success the
// image owns its pixels until DisposeBaseImage; on failure Pixels is null and -1 comes back.
int NewBaseImageArgb8(int width, int height, BASEIMAGE* image) {
    InitColorFormatArgb8(&image->Format);
    return AllocateBaseImage(image, width, height, 4, __LINE__);
}

int NewBaseImageXrgb8(int width, int height, BASEIMAGE* image) {
    InitColorFormatXrgb8(&image->Format);
    return AllocateBaseImage(image, width, height, 4, __LINE__);
}

int NewBaseImageRgb24(int width, int height, BASEIMAGE* image) {
    InitColorFormatRgb24(&image->Format);
    return AllocateBaseImage(image, width, height, 3, __LINE__);
}

int NewBaseImagePal8(int width, int height, BASEIMAGE* image, int withAlpha) {
    InitDefaultPaletteFormat(&image->Format, withAlpha);
    return AllocateBaseImage(image, width, height, 1, __LINE__);
}

int NewBaseImageRgbaFloat32(int width, int height, BASEIMAGE* image) {
    // A channel format, so masks and bits per pixel stay 0. Four channels of 32 bits make the 16
    // bytes passed to the allocation.
    InitColorFormatFromMasks(&image->Format, 0, 0, 0, 0, 0, 4, 32, 1);
    return AllocateBaseImage(image, width, height, 16, __LINE__);
}

int NewBaseImageInFormat(int width, int height, const COLORFORMAT* format, BASEIMAGE* image) {
    // The format may be the image's own, for example to allocate pixels for a record already
    // filled in; the copy is then skipped.
    if (&image->Format != format) image->Format = *format;
    return AllocateBaseImage(image, width, height, format->BytesPerPixel, __LINE__);
}

int DisposeBaseImage(BASEIMAGE* image) {
    // The pixels must belong to the image. A view from MakeBaseImageView or BaseImageLevelView
    // points into another image's block and must not be passed here.
    if (image->Pixels != nullptr) FreeTrackedMemory(image->Pixels);
    // Clearing the record makes a second call harmless, because it finds no pixels to free.
    std::memset(image, 0, sizeof(*image));
    return 0;
}

int MakeBaseImageView(const BASEIMAGE* source, int left, int top, int right, int bottom,
                      BASEIMAGE* view) {
    // The rectangle has to lie wholly inside the source and contain at least one pixel; nothing is
    // clipped. Right and bottom are one past the last column and row.
    if (left < 0 || left >= right || right > source->Width) return -1;
    if (top < 0 || top >= bottom || bottom > source->Height) return -1;
    // Compressed blocks cannot be addressed pixel by pixel, and the offsets used here are valid
    // for the top level only.
    if (source->Format.FormatKind != 0 || source->MipCount > 1) return -1;
    *view = *source;
    // The view keeps the source's pitch, so its rows are still the source's rows and writes
    // through it change the source. It does not own the pixels and becomes invalid with them.
    view->Width = right - left;
    view->Height = bottom - top;
    view->Pixels = static_cast<std::uint8_t*>(source->Pixels) +
                   static_cast<std::ptrdiff_t>(top) * source->Pitch +
                   static_cast<std::ptrdiff_t>(left) * source->Format.BytesPerPixel;
    return 0;
}

int BaseImageFaceCount(const BASEIMAGE* image) {
    // Exactly six images are taken as the faces of a cube; other counts are treated as one.
    return image->ImageCount == 6 ? 6 : 1;
}

int BaseImageLevelCount(const BASEIMAGE* image) {
    // Counts of 0 and 1 both mean that there is just the top level.
    return image->MipCount >= 2 ? image->MipCount : 1;
}

namespace {

std::int64_t PlainLevelBytes(const BASEIMAGE* image, int level) {
    // A single-level image has padded rows, so its pitch counts. In a chain of levels the rows
    // follow each other without padding: an RGB24 image three pixels square takes 36 bytes alone,
    // but 27 as the first of several levels.
    if (level == 0 && image->MipCount < 2) return std::int64_t{image->Pitch} * image->Height;
    // Halved sizes do not fall below one pixel, so narrow images keep valid levels down to the
    // end.
    return std::int64_t{std::max(1, image->Width >> level)} * image->Format.BytesPerPixel *
           std::max(1, image->Height >> level);
}

}  // namespace

int BaseImageLevelView(const BASEIMAGE* image, int face, int level, BASEIMAGE* view) {
    // The limit of 30 keeps the shifts of the sizes within an int's width, even if the record
    // claims more levels.
    if (image->Format.FormatKind != 0 || face < 0 || face >= BaseImageFaceCount(image) ||
        level < 0 || level >= BaseImageLevelCount(image) || level > 30) {
        return -1;
    }
    std::int64_t faceBytes = 0;
    // The bytes of one face with its levels. Faces follow one another as complete chains. For
    // ARGB8, four pixels square with three levels, that is 64 + 16 + 4 = 84.
    for (int k = 0; k < BaseImageLevelCount(image); ++k) faceBytes += PlainLevelBytes(image, k);
    std::int64_t offset = face * faceBytes;
    // Skips the larger levels of the same face. In that example level 1 of face 1 starts at 84 +
    // 64 = 148.
    for (int k = 0; k < level; ++k) offset += PlainLevelBytes(image, k);
    *view = *image;
    // The view stands for one plain image. Leaving the counts would make later calls look for
    // further levels behind its pixels.
    view->MipCount = 0;
    view->ImageCount = 0;
    // In a chain the rows have no padding, so the pitch is recomputed even for level 0. A
    // single-level image keeps its own.
    if (level > 0 || image->MipCount >= 2) {
        view->Width = std::max(1, image->Width >> level);
        view->Height = std::max(1, image->Height >> level);
        view->Pitch = view->Width * image->Format.BytesPerPixel;
    }
    // Without pixels the view still reports the right size, and its pointer stays null rather than
    // becoming a bare offset.
    if (image->Pixels != nullptr) {
        view->Pixels = static_cast<std::uint8_t*>(image->Pixels) + offset;
    }
    return 0;
}

int BaseImageDataSize(const BASEIMAGE* image) {
    const int kind = image->Format.FormatKind;
    std::int64_t size;
    if (kind == 0) {
        size = std::int64_t{image->Pitch} * image->Height;
    } else if (kind >= 1 && kind <= 7) {
        // Compressed formats are counted in blocks of four by four pixels, 8 bytes for kind 1 and
        // 16 for the others.
        size = std::int64_t{image->Height / 4} * (image->Width / 4) * (kind == 1 ? 8 : 16);
    } else {
        return -1;
    }
    if (image->MipCount >= 2) {
        std::int64_t total = 0;
        std::int64_t level = size;
        for (int i = 0; i < image->MipCount; ++i) {
            total += level;
            // A level has about a quarter of the bytes of the one above it, but at least 8, the
            // smallest block. The sum is therefore worked out from the top level's size and not
            // from the sizes of the single levels.
            level = std::max<std::int64_t>(level / 4, 8);
        }
        size = total;
    }
    // The sum is kept in 64 bits, and one that does not fit the int result is reported as -1.
    return size < 0 || size > INT32_MAX ? -1 : static_cast<int>(size);
}

int MaxUsedPaletteIndex(const BASEIMAGE* image) {
    // Indices exist only in uncompressed one-byte images; other images are refused.
    if (image->Format.FormatKind != 0 || image->Format.BytesPerPixel != 1) return -1;
    int highest = 0;
    for (int y = 0; y < image->Height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(image->Pixels) +
                          static_cast<std::ptrdiff_t>(y) * image->Pitch;
        for (int x = 0; x < image->Width; ++x) {
            if (row[x] > highest) {
                highest = row[x];
                // No byte can be higher, so the rest of the image need not be read.
                if (highest == 255) return 255;
            }
        }
    }
    return highest;
}

namespace {

const COLORFORMAT* ScreenColorFormat() {
    const int depth = GraphicsSystemState.ScreenModeSettings.ColorBitDepth;
    // A depth of 0 is treated like 16 when the format is chosen.
    return SelectMemImgColorFormat(depth == 0 || depth == 16 ? 0 : 1, 0, 0);
}

}  // namespace

std::uint32_t ComposeScreenColor(int red, int green, int blue) {
    // With a device present, screen colours are fixed as 0xFFRRGGBB, whatever the screen format
    // is. DecomposeScreenColor makes the same distinction, so a colour must be taken apart in the
    // state in which it was made. Green and blue are expected within 0 to 255.
    if (GraphicsSystemState.DevicePresent != 0) {
        return 0xFF000000u | (static_cast<std::uint32_t>(red) & 0xFF) << 16 |
               static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(blue);
    }
    // Without a device the colour takes the screen's own pixel format.
    const COLORFORMAT& f = *ScreenColorFormat();
    auto place = [](int c, int width, int position) -> std::uint32_t {
        if (width == 0) return 0;
        // Keeps the top bits of the byte, as ComposeFormatColor does for channels of up to eight
        // bits.
        return ((static_cast<std::uint32_t>(c) & 0xFF) >> (8 - width)) << position;
    };
    return place(red, f.RedWidth, f.RedPosition) + place(green, f.GreenWidth, f.GreenPosition) +
           place(blue, f.BlueWidth, f.BluePosition) + f.UnusedMask;
}

int DecomposeScreenColor(std::uint32_t color, int* red, int* green, int* blue) {
    if (GraphicsSystemState.DevicePresent != 0) {
        // Null pointers are allowed, for callers that want only some of the components.
        if (red != nullptr) *red = static_cast<int>((color >> 16) & 0xFF);
        if (green != nullptr) *green = static_cast<int>((color >> 8) & 0xFF);
        if (blue != nullptr) *blue = static_cast<int>(color & 0xFF);
        return 0;
    }
    const COLORFORMAT& f = *ScreenColorFormat();
    auto channel = [&](std::uint32_t mask, int position, int width) -> int {
        if (width == 0) return 0;
        // Scales so that the field's top value becomes 255. A value that went through five bits
        // may come back slightly changed.
        return static_cast<int>(((color & mask) >> position) * 255u / AllOnes(width));
    };
    if (red != nullptr) *red = channel(f.RedMask, f.RedPosition, f.RedWidth);
    if (green != nullptr) *green = channel(f.GreenMask, f.GreenPosition, f.GreenWidth);
    if (blue != nullptr) *blue = channel(f.BlueMask, f.BluePosition, f.BlueWidth);
    return 0;
}

std::uint32_t ReadBaseImagePixelArgb(const BASEIMAGE* image, int x, int y) {
    // Missing pixels read as 0, but the coordinates are not checked: x and y must lie inside the
    // image.
    if (image->Pixels == nullptr) return 0;
    const COLORFORMAT& f = image->Format;
    const int bytes = f.BytesPerPixel;
    // Covers two- to four-byte pixels. Palette images and wide formats give 0, and
    // ReadBaseImagePixelRgba handles those.
    if (bytes < 2 || bytes > 4) return 0;
    const auto* p = static_cast<const std::uint8_t*>(image->Pixels) +
                    static_cast<std::ptrdiff_t>(y) * image->Pitch +
                    static_cast<std::ptrdiff_t>(x) * bytes;
    const std::uint32_t v = LoadPixel(p, bytes);
    // Places the field at the top of its result byte, with zeros below. byteTop is the bit just
    // above that byte: a five-bit red moves to 24 - 5 = 19, and the value 31 reads as 248, not
    // 255.
    auto top = [&](std::uint32_t mask, int position, int width, int byteTop) -> std::uint32_t {
        if (width == 0 || width > byteTop) return 0;
        return ((v & mask) >> position) << (byteTop - width);
    };
    std::uint32_t out = top(f.BlueMask, f.BluePosition, f.BlueWidth, 8) |
                        top(f.GreenMask, f.GreenPosition, f.GreenWidth, 16) |
                        top(f.RedMask, f.RedPosition, f.RedWidth, 24);
    // Formats without alpha leave the top byte 0.
    if (f.AlphaWidth != 0) out |= top(f.AlphaMask, f.AlphaPosition, f.AlphaWidth, 32);
    return out;
}

int ReadBaseImagePixelRgba(BASEIMAGE* image, int x, int y, int* red, int* green, int* blue,
                           int* alpha) {
    // Decoding replaces the image's pixels and format for good, which is why the image is not
    // const. A compressed image is decoded at the first read, and later reads find plain pixels.
    if (image->Format.FormatKind != 0 && DecodeBlockCompressedBaseImage(image, 1) != 0) return -1;
    // The conversion to unsigned turns negative coordinates into huge ones, so one comparison
    // rejects both sides.
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->Width) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(image->Height) ||
        image->Pixels == nullptr) {
        return -1;
    }
    const COLORFORMAT& f = image->Format;
    const auto* p = static_cast<const std::uint8_t*>(image->Pixels) +
                    static_cast<std::ptrdiff_t>(y) * image->Pitch +
                    static_cast<std::ptrdiff_t>(x) * f.BytesPerPixel;
    // The order of the channels in memory, red first, for the loop below.
    int* outs[4] = {red, green, blue, alpha};
    if (f.ChannelCount != 0) {
        if (f.FloatFlag != 0 && f.BitsPerChannel != 16 && f.BitsPerChannel != 32) return -1;
        if (f.FloatFlag == 0 && f.BitsPerChannel != 8) return -1;
        // Outputs of channels that the format lacks are not written, so the caller should preset
        // them.
        for (int c = 0; c < f.ChannelCount && c < 4; ++c) {
            int value;
            if (f.FloatFlag == 0) {
                value = p[c];
            } else if (f.BitsPerChannel == 16) {
                std::uint16_t h;
                std::memcpy(&h, p + 2 * c, 2);
                // The float is scaled without limiting; a channel above 1.0 gives a value above
                // 255.
                value = static_cast<int>(HalfToFloat(h) * 255.0f);
            } else {
                float v;
                std::memcpy(&v, p + 4 * c, 4);
                value = static_cast<int>(v * 255.0f);
            }
            if (outs[c] != nullptr) *outs[c] = value;
        }
        return 0;
    }
    switch (f.BytesPerPixel) {
        case 1: {
            // The pixel is an index, and the entry holds its colour with blue first.
            const std::uint8_t* e = f.Palette[*p];
            if (red != nullptr) *red = e[2];
            if (green != nullptr) *green = e[1];
            if (blue != nullptr) *blue = e[0];
            if (alpha != nullptr) *alpha = e[3];
            return 0;
        }
        case 2:
        case 3:
        case 4:
            return DecomposeFormatColor(&f, LoadPixel(p, f.BytesPerPixel), red, green, blue, alpha);
        default:
            return -1;
    }
}

int WriteBaseImagePixelRgba(BASEIMAGE* image, int x, int y, int red, int green, int blue,
                            int alpha) {
    // The image is decoded first because a single pixel cannot be set inside a compressed block.
    if (image->Format.FormatKind != 0 && DecodeBlockCompressedBaseImage(image, 1) != 0) return -1;
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->Width) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(image->Height) ||
        image->Pixels == nullptr) {
        return -1;
    }
    const COLORFORMAT& f = image->Format;
    auto* p = static_cast<std::uint8_t*>(image->Pixels) +
              static_cast<std::ptrdiff_t>(y) * image->Pitch +
              static_cast<std::ptrdiff_t>(x) * f.BytesPerPixel;
    if (f.ChannelCount != 0 && f.FloatFlag != 0) {
        if (f.BitsPerChannel != 16 && f.BitsPerChannel != 32) return -1;
        const int values[4] = {red, green, blue, alpha};
        for (int c = 0; c < f.ChannelCount && c < 4; ++c) {
            // 255 becomes 1.0, the counterpart of the scaling in ReadBaseImagePixelRgba.
            const float v = static_cast<float>(values[c]) / 255.0f;
            if (f.BitsPerChannel == 32) {
                std::memcpy(p + 4 * c, &v, 4);
            } else {
                const std::uint16_t h = FloatToHalf(v);
                std::memcpy(p + 2 * c, &h, 2);
            }
        }
        return 0;
    }
    // 16-bit integer channels are refused, as ComposeFormatColor could not deliver a value for
    // them.
    if (f.ChannelCount != 0 && !IsByteChannelFormat(f)) return -1;
    if (f.BytesPerPixel < 1 || f.BytesPerPixel > 4) return -1;
    // For a palette image this stores the index of the entry nearest to the colour; the palette
    // itself does not change.
    StorePixel(p, f.BytesPerPixel, ComposeFormatColor(&f, red, green, blue, alpha));
    return 0;
}

Float4* SetFloat4(Float4* record, float red, float green, float blue, float alpha) {
    record->x = red;
    record->y = green;
    record->z = blue;
    record->w = alpha;
    return record;
}

std::uint32_t PackArgbColor(int red, int green, int blue, int alpha) {
    // Components are cut to their low byte, so one outside 0 to 255 cannot spill into its
    // neighbour.
    return (static_cast<std::uint32_t>(blue) & 0xFF) |
           (static_cast<std::uint32_t>(green) & 0xFF) << 8 |
           (static_cast<std::uint32_t>(red) & 0xFF) << 16 |
           (static_cast<std::uint32_t>(alpha) & 0xFF) << 24;
}

int MakeAlphaImageFileName(const char16_t* name, char16_t* output, int bufferBytes) {
    // Makes the name of an accompanying alpha image by inserting _a before the last dot: tree.bmp
    // becomes tree_a.bmp, and tree becomes tree_a. The output must not be the name's own buffer,
    // since the inserted characters would overwrite text not yet read.
    EnsureDefaultCharCodes();
    const std::int32_t wide = CharEncoding::Utf16Le;
    // There is no room even for the terminator, so nothing is written.
    if (bufferBytes < 2) return 0;
    // The offset of the last dot, in bytes (-1 without one).
    int lastDot = -1;
    int end = 0;
    for (;;) {
        int length = 0;
        // Reads whole character codes, so a character made of two UTF-16 units is later copied or
        // dropped as one.
        const std::uint32_t code =
            ReadCharCodeAt(reinterpret_cast<const std::uint8_t*>(name) + end, wide, &length);
        // A length of 0 would keep the loop on the same spot for ever, so it ends the scan as
        // well.
        if (code == 0 || length <= 0) break;
        if (code == '.') lastDot = end;
        end += length;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(output);
    int written = 0;
    const int room = bufferBytes - 2;  // the terminator always fits
    bool full = false;
    auto put = [&](std::uint32_t code) {
        if (full) return;
        // The remaining room is passed along, which keeps the encoder inside the buffer.
        const int n = EncodeCharCode(code, wide, out + written, room - written);
        if (n <= 0) {
            // Stays set for the rest of the call. Otherwise a shorter character could still fit
            // after a dropped one, and the result would have a hole instead of being cut off.
            full = true;
            return;
        }
        written += n;
    };
    // Without a dot the split is the end: the suffix is appended and the second range is empty.
    const int split = lastDot < 0 ? end : lastDot;
    auto copyRange = [&](int from, int to) {
        for (int at = from; at < to && !full;) {
            int length = 0;
            const std::uint32_t code =
                ReadCharCodeAt(reinterpret_cast<const std::uint8_t*>(name) + at, wide, &length);
            if (length <= 0) break;
            put(code);
            at += length;
        }
    };
    copyRange(0, split);
    put('_');
    put('a');
    copyRange(split, end);
    // Two zero bytes are one UTF-16 terminator. The space for it was set aside before anything was
    // copied.
    out[written] = 0;
    out[written + 1] = 0;
    return 0;
}

int InitBaseImageModule() {
    BaseImageModuleStateData& s = BaseImageModuleState;
    // The module starts once; a second call fails and changes nothing. It can start again after
    // EndBaseImageModule.
    if (s.Initialised != 0) return -1;
    // Comes first because it can fail. The tables are filled and the flag set only if it succeeds.
    if (StartWicImageReader() != 0) return -1;
    // The index is the value plus 512, so sums from -512 to 767 can be limited to a byte by a
    // table read, without comparisons.
    for (int k = 0; k < 1280; ++k) {
        s.ByteClampTable[k] = static_cast<std::uint8_t>(std::clamp(k - 512, 0, 255));
    }
    for (int i = 0; i < 256; ++i) {
        // The tables hold products ready to be added up. Chroma counts from 128 and luma from 16,
        // so those samples contribute 0.
        s.YuvCoefficientTables[kYuvVToRed][i] = (i - 128) * 26148;
        s.YuvCoefficientTables[kYuvUToGreen][i] = (i - 128) * -6406;
        s.YuvCoefficientTables[kYuvVToGreen][i] = (i - 128) * -13320;
        s.YuvCoefficientTables[kYuvUToBlue][i] = (i - 128) * 33062;
        s.YuvCoefficientTables[kYuvLuma][i] = (i - 16) * 19070;
    }
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Rounded down: 200 * 128 / 255 gives 100. PremultiplyBaseImageAlpha falls back to the
            // same formula when the module is not started, so both ways give equal pixels.
            s.Multiply255Table[a][b] = static_cast<std::uint8_t>(a * b / 255);
            s.Divide255Table[a][b] =
                b == 0 ? 0 : static_cast<std::uint8_t>(std::min(a * 255 / b, 255));
        }
    }
    // Set last, when the tables are complete, because PremultiplyBaseImageAlpha relies on it to
    // use them.
    s.Initialised = 1;
    return 0;
}

int EndBaseImageModule() {
    BaseImageModuleStateData& s = BaseImageModuleState;
    // Refused if the module is not running, which keeps starts and ends of the WIC reader in
    // pairs.
    if (s.Initialised == 0) return -1;
    EndWicImageReader();
    s.Initialised = 0;
    return 0;
}

// ---- Rectangle copies, Windows bitmaps and half-size images -------------------------------------

int CopyBaseImageRect(int sourceX, int sourceY, int width, int height, int destX, int destY,
                      BASEIMAGE* source, BASEIMAGE* dest) {
    // Clips the rectangle to both images, then lets ConvertPixelRect copy it between any two
    // formats that function accepts. Compressed images on either side are decoded in place first,
    // so both images may change their format.
    if (source->Format.FormatKind != 0 && DecodeBlockCompressedBaseImage(source, 1) != 0) {
        return -1;
    }
    if (dest->Format.FormatKind != 0 && DecodeBlockCompressedBaseImage(dest, 1) != 0) return -1;
    // Clip in 64 bits: the caller's sizes may be anything.
    std::int64_t sx = sourceX, sy = sourceY, dx = destX, dy = destY, w = width, h = height;
    // A start left of the source removes the missing columns and moves the destination by as much.
    // With sourceX -3, width 10 and destX 0 the result is width 7, destX 3, sourceX 0.
    if (sx < 0) {
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    // The mirror case: what lies outside the destination is skipped in the source. It must come
    // after the source step, which may already have raised dx. Since sx can only grow here, it
    // stays at 0 or more.
    if (dx < 0) {
        w += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        h += dy;
        sy -= dy;
        dy = 0;
    }
    // Limits the right side to the smaller remainder of the two images. A start beyond an edge
    // makes the width negative.
    w = std::min({w, std::int64_t{dest->Width} - dx, std::int64_t{source->Width} - sx});
    h = std::min({h, std::int64_t{dest->Height} - dy, std::int64_t{source->Height} - sy});
    // Nothing visible is a success, and ConvertPixelRect must not see it, since it refuses empty
    // rectangles.
    if (w <= 0 || h <= 0) return 0;
    const RECT rect{static_cast<LONG>(sx), static_cast<LONG>(sy), static_cast<LONG>(sx + w),
                    static_cast<LONG>(sy + h)};
    // No key and no alpha image are used. The last argument asks for a palette remap, so indices
    // copied between images with different palettes keep their colours as nearly as possible.
    const int result =
        ConvertPixelRect(dest->Pixels, dest->Pitch, &dest->Format, source->Pixels, source->Pitch,
                         &source->Format, nullptr, 0, nullptr, static_cast<int>(dx),
                         static_cast<int>(dy), &rect, 0, 0, 0, 0, 0, 0, 0, 1);
    // A palette copy may return its highest index; only -1 means failure, and the other results
    // become 0.
    return result == -1 ? -1 : 0;
}

int CopyWholeBaseImage(int destX, int destY, BASEIMAGE* source, BASEIMAGE* dest) {
    return CopyBaseImageRect(0, 0, source->Width, source->Height, destX, destY, source, dest);
}

int BaseImageToBitmapInfo(BASEIMAGE* image, BITMAPINFO* info, void** bits, int copy,
                          int force24Bit) {
    // Describes the image as a Windows bitmap of 8 or 24 bits. The result tells who owns the bits:
    // 1 for a new buffer that the caller has to free, the value of copy if the image's own pixels
    // are used, and -1 for an error. Shared bits are valid only as long as the image.
    if (image->Format.FormatKind != 0 && DecodeBlockCompressedBaseImage(image, 1) != 0) return -1;
    std::memset(&info->bmiHeader, 0, sizeof(info->bmiHeader));
    std::memset(&info->bmiColors[0], 0, sizeof(info->bmiColors[0]));
    // Reversed sizes are refused before they are used in products or allocations.
    if (image->Width < 0 || image->Height < 0) return -1;
    const COLORFORMAT& f = image->Format;
    const std::int64_t width = image->Width;
    const std::int64_t height = image->Height;
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = image->Width;
    // A negative height tells Windows that the first row is the top one, which is how the images
    // are stored.
    info->bmiHeader.biHeight = -image->Height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biCompression = BI_RGB;
    auto* pixels = static_cast<std::uint8_t*>(image->Pixels);
    // Copies each row's used bytes into a new buffer of padded rows.
    auto copyRows = [&](std::int64_t rowBytes, std::int64_t used) -> int {
        if (rowBytes * height > kMaxBaseImageBytes) return -1;
        // At least one byte is requested, so an empty image still receives a buffer.
        auto* buffer = static_cast<std::uint8_t*>(AllocateTrackedMemory(
            static_cast<std::size_t>(std::max<std::int64_t>(rowBytes * height, 1)), kAllocTag,
            __LINE__));
        if (buffer == nullptr) return -1;
        for (std::int64_t y = 0; y < height; ++y) {
            std::memcpy(buffer + y * rowBytes, pixels + y * image->Pitch,
                        static_cast<std::size_t>(used));
            // Clears the padding, so no leftover memory ends up in a saved or shared bitmap.
            std::memset(buffer + y * rowBytes + used, 0, static_cast<std::size_t>(rowBytes - used));
        }
        *bits = buffer;
        return 1;
    };
    // Palettes stay palettes unless 24 bits are demanded. The caller's BITMAPINFO must then have
    // room for 256 colours, far more than the one in its declaration.
    if (f.BitsPerPixel == 8 && f.ChannelCount == 0 && force24Bit == 0) {
        info->bmiHeader.biBitCount = 8;
        for (int i = 0; i < 256; ++i) {
            RGBQUAD& q = info->bmiColors[i];
            q.rgbBlue = f.Palette[i][0];
            q.rgbGreen = f.Palette[i][1];
            q.rgbRed = f.Palette[i][2];
            q.rgbReserved = f.Palette[i][3];
        }
        // Windows expects rows padded to a multiple of four bytes. Five pixels of one byte take 8.
        const std::int64_t rowBytes = (width + 3) & ~std::int64_t{3};
        // An image with another pitch, such as a view into a larger one, cannot be shared and is
        // copied even if no copy was asked for.
        if (copy == 1 || image->Pitch != rowBytes) return copyRows(rowBytes, width);
        *bits = image->Pixels;
        return copy;
    }
    info->bmiHeader.biBitCount = 24;
    const std::int64_t rowBytes = (width * 3 + 3) & ~std::int64_t{3};
    // A 24-bit bitmap stores blue, green, red, exactly the RGB24 layout. BGR24 has the same size
    // but needs converting.
    const bool rgb24 = f.ChannelCount == 0 && f.BitsPerPixel == 24 && f.RedMask == 0xFF0000 &&
                       f.GreenMask == 0xFF00 && f.BlueMask == 0xFF;
    if (!rgb24 || copy == 1) {
        if (rowBytes * height > kMaxBaseImageBytes) return -1;
        auto* buffer = static_cast<std::uint8_t*>(AllocateTrackedMemory(
            static_cast<std::size_t>(std::max<std::int64_t>(rowBytes * height, 1)), kAllocTag,
            __LINE__));
        if (buffer == nullptr) return -1;
        // ConvertPixelRect refuses an empty rectangle, so an empty image skips it and still
        // succeeds.
        if (width > 0 && height > 0) {
            COLORFORMAT rgb{};
            InitColorFormatRgb24(&rgb);
            for (std::int64_t y = 0; y < height; ++y) {
                // The conversion writes pixels only; the padding has to be cleared separately.
                std::memset(buffer + y * rowBytes + width * 3, 0,
                            static_cast<std::size_t>(rowBytes - width * 3));
            }
            const RECT rect{0, 0, image->Width, image->Height};
            if (ConvertPixelRect(buffer, static_cast<int>(rowBytes), &rgb, image->Pixels,
                                 image->Pitch, &f, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0,
                                 0, 0, 0) == -1) {
                // The buffer has not been handed over yet, so it is freed here. Formats that the
                // converter refuses lead to this path.
                FreeTrackedMemory(buffer);
                return -1;
            }
        }
        *bits = buffer;
        return 1;
    }
    // RGB24 without a requested copy: shared if the pitch is right, otherwise rebuilt row by row.
    if (image->Pitch != rowBytes) return copyRows(rowBytes, width * 3);
    *bits = image->Pixels;
    return copy;
}

int DownsampleHalfRect(const COLORFORMAT* format, void* destPixels, int destPitch,
                       const void* sourcePixels, int sourcePitch, int destX, int destY, int sourceX,
                       int sourceY, int width, int height) {
    // Both sizes must be even or exactly 1. An odd size would leave a column or row without a
    // partner.
    if ((width != 1 && (width & 1) != 0) || (height != 1 && (height & 1) != 0)) return -1;
    if (width < 0 || height < 0) return -1;
    const int bits = format->BitsPerPixel;
    // Averaging needs masks to separate the channels; palette indices cannot be averaged, and
    // channel or 24-bit formats are not covered.
    const bool handled = format->ChannelCount == 0 && (bits == 16 || bits == 32);
    if (width == 1 && height == 1 && !handled) return 0;
    if (!handled) return -1;
    const int bytes = bits / 8;
    auto* dest = static_cast<std::uint8_t*>(destPixels) +
                 static_cast<std::ptrdiff_t>(destY) * destPitch +
                 static_cast<std::ptrdiff_t>(destX) * bytes;
    const auto* source = static_cast<const std::uint8_t*>(sourcePixels) +
                         static_cast<std::ptrdiff_t>(sourceY) * sourcePitch +
                         static_cast<std::ptrdiff_t>(sourceX) * bytes;
    const std::uint32_t masks[4] = {format->RedMask, format->GreenMask, format->BlueMask,
                                    format->AlphaMask};
    const int positions[4] = {format->RedPosition, format->GreenPosition, format->BluePosition,
                              format->AlphaPosition};
    auto at = [&](int x, int y) {
        return LoadPixel(source + static_cast<std::ptrdiff_t>(y) * sourcePitch +
                             static_cast<std::ptrdiff_t>(x) * bytes,
                         bytes);
    };
    auto put = [&](int x, int y, std::uint32_t v) {
        StorePixel(dest + static_cast<std::ptrdiff_t>(y) * destPitch +
                       static_cast<std::ptrdiff_t>(x) * bytes,
                   bytes, v);
    };
    // The mean of n (1, 2 or 4) pixels, channel by channel; unused bits end up 0.
    auto mean = [&](const std::uint32_t* p, int n, int shift) {
        std::uint32_t out = 0;
        for (int c = 0; c < 4; ++c) {
            // Skips missing channels, for which there is nothing to add up.
            if (masks[c] == 0) continue;
            std::uint32_t sum = 0;
            // Fields are brought down to bit 0 before adding, so a sum can grow past the channel's
            // width without running into the next channel.
            for (int i = 0; i < n; ++i) sum += (p[i] & masks[c]) >> positions[c];
            // The mean is rounded down: 10, 11, 12 and 14 add up to 47, and 47 >> 2 is 11. shift
            // must match n, 1 for two pixels and 2 for four.
            out |= ((sum >> shift) << positions[c]) & masks[c];
        }
        return out;
    };
    if (width == 1 && height == 1) {
        // A single pixel cannot be halved and is copied.
        put(0, 0, at(0, 0));
    } else if (width == 1) {
        // One column: pairs are formed vertically, and the width stays 1. The case below does the
        // same for one row.
        for (int y = 0; y < height / 2; ++y) {
            const std::uint32_t p[2] = {at(0, 2 * y), at(0, 2 * y + 1)};
            put(0, y, mean(p, 2, 1));
        }
    } else if (height == 1) {
        for (int x = 0; x < width / 2; ++x) {
            const std::uint32_t p[2] = {at(2 * x, 0), at(2 * x + 1, 0)};
            put(x, 0, mean(p, 2, 1));
        }
    } else {
        for (int y = 0; y < height / 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                // The usual case: a destination pixel is the mean of a square of two by two source
                // pixels.
                const std::uint32_t p[4] = {at(2 * x, 2 * y), at(2 * x + 1, 2 * y),
                                            at(2 * x, 2 * y + 1), at(2 * x + 1, 2 * y + 1)};
                put(x, y, mean(p, 4, 2));
            }
        }
    }
    return 0;
}

// ---- Block-compressed images
// ---------------------------------------------------------------------

namespace {

// The four colours of a colour block as ARGB8 values.
void BuildColorTable(const std::uint8_t* block, bool dxt1, std::uint32_t* table) {
    // The end colours are two little-endian R5G6B5 values. The comparison below needs them as
    // whole words, so they are kept before being split.
    const std::uint32_t w0 = static_cast<std::uint32_t>(block[0] | block[1] << 8);
    const std::uint32_t w1 = static_cast<std::uint32_t>(block[2] | block[3] << 8);
    std::uint32_t c[2][3];  // red, green, blue
    const std::uint32_t words[2] = {w0, w1};
    for (int i = 0; i < 2; ++i) {
        // Scaled so that the largest field becomes 255: green 63 gives 255 and green 32 gives 129.
        c[i][0] = (words[i] >> 11) * 255 / 31;
        c[i][1] = ((words[i] >> 5) & 0x3F) * 255 / 63;
        c[i][2] = (words[i] & 0x1F) * 255 / 31;
    }
    auto pack = [](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        return a << 24 | r << 16 | g << 8 | b;
    };
    table[0] = pack(c[0][0], c[0][1], c[0][2], 255);
    table[1] = pack(c[1][0], c[1][1], c[1][2], 255);
    // In a DXT1 block the order of the two words selects the mode. First above second means four
    // opaque colours; otherwise there are three colours and a transparent fourth entry. The other
    // kinds carry alpha separately and use four colours in either order.
    if (!dxt1 || w0 > w1) {
        // Entry 2 lies a third of the way from the first colour to the second, entry 3 two thirds.
        table[2] = pack((2 * c[0][0] + c[1][0]) / 3, (2 * c[0][1] + c[1][1]) / 3,
                        (2 * c[0][2] + c[1][2]) / 3, 255);
        table[3] = pack((c[0][0] + 2 * c[1][0]) / 3, (c[0][1] + 2 * c[1][1]) / 3,
                        (c[0][2] + 2 * c[1][2]) / 3, 255);
    } else {
        const std::uint32_t r = (c[0][0] + c[1][0]) / 2;
        const std::uint32_t g = (c[0][1] + c[1][1]) / 2;
        const std::uint32_t b = (c[0][2] + c[1][2]) / 2;
        table[2] = pack(r, g, b, 255);
        table[3] = pack(r, g, b, 0);
    }
}

// The eight alphas of a DXT4/DXT5 alpha block.
void BuildAlphaTable(const std::uint8_t* block, std::uint32_t* table) {
    const std::uint32_t a0 = block[0];
    const std::uint32_t a1 = block[1];
    table[0] = a0;
    table[1] = a1;
    // Here too the order selects the mode. With a first alpha of 255 and a second of 0 the six
    // steps between run from 6 * 255 / 7 = 218 down to 36. In the other order there are four
    // steps, and the last two entries are fixed at 0 and 255.
    if (a0 > a1) {
        for (std::uint32_t i = 1; i <= 6; ++i) table[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (std::uint32_t i = 1; i <= 4; ++i) table[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        table[6] = 0;
        table[7] = 255;
    }
}

// Straight colour from premultiplied colour; a colour above its alpha (invalid data) is limited
// to 255, and alpha 0 gives black.
inline std::uint32_t Unpremultiply(std::uint32_t p) {
    const std::uint32_t a = p >> 24;
    // Also avoids a division by 0.
    if (a == 0) return 0;
    // A colour of 64 at alpha 128 becomes 64 * 255 / 128 = 127.
    auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(c * 255 / a, 255); };
    return a << 24 | un((p >> 16) & 0xFF) << 16 | un((p >> 8) & 0xFF) << 8 | un(p & 0xFF);
}

// Decodes one block into 4 rows of 4 ARGB8 pixels at dest.
template <int Kind>
inline void DecodeBlock(const std::uint8_t* block, std::uint8_t* dest, std::ptrdiff_t pitch) {
    std::uint32_t colors[4];
    // Kind 1 blocks consist of the 8 colour bytes alone. In the other kinds 8 bytes of alpha come
    // first.
    const std::uint8_t* colorBlock = Kind == 1 ? block : block + 8;
    BuildColorTable(colorBlock, Kind == 1, colors);
    std::uint32_t indices;  // sixteen 2-bit colour indices, pixel 0 lowest
    std::memcpy(&indices, colorBlock + 4, 4);
    if constexpr (Kind == 1) {
        for (int row = 0; row < 4; ++row) {
            std::uint32_t out[4];
            for (int column = 0; column < 4; ++column) {
                // Two bits per pixel, so the pixel in row 1, column 2 uses bits 12 and 13.
                out[column] = colors[(indices >> (2 * (4 * row + column))) & 3];
            }
            std::memcpy(dest + row * pitch, out, 16);
        }
    } else if constexpr (Kind == 4 || Kind == 5) {
        // The block's alphas replace the colour table's, so the colours are kept without them
        // and each pixel is one OR of two table entries.
        std::uint32_t alphas[8];
        // Kept shifted to the top byte by the next line, so that the inner loop only has to
        // combine two table entries.
        BuildAlphaTable(block, alphas);
        for (std::uint32_t& a : alphas) a <<= 24;
        for (std::uint32_t& c : colors) c &= 0xFFFFFFu;
        std::uint64_t alphaBits;  // sixteen 3-bit alpha indices after the two alphas
        std::memcpy(&alphaBits, block, 8);
        // Drops the two end alphas; 48 bits remain, sixteen indices of three bits.
        alphaBits >>= 16;
        for (int row = 0; row < 4; ++row) {
            std::uint32_t out[4];
            for (int column = 0; column < 4; ++column) {
                const int i = 4 * row + column;
                std::uint32_t p =
                    colors[(indices >> (2 * i)) & 3] | alphas[(alphaBits >> (3 * i)) & 7];
                // Kinds 2 and 4 store colours already multiplied by alpha. They are divided back
                // here, so the result holds straight colours whatever the kind.
                if constexpr (Kind == 4) p = Unpremultiply(p);
                out[column] = p;
            }
            std::memcpy(dest + row * pitch, out, 16);
        }
    } else {
        std::uint64_t alphaBits;  // sixteen nibbles, pixel 0 lowest
        std::memcpy(&alphaBits, block, 8);
        for (int row = 0; row < 4; ++row) {
            std::uint32_t out[4];
            for (int column = 0; column < 4; ++column) {
                const int i = 4 * row + column;
                // The alpha from the colour table is removed and replaced by the pixel's own four
                // bits. Multiplying by 17 spreads these over 0 to 255: 15 gives 255 and 8 gives
                // 136.
                std::uint32_t p = (colors[(indices >> (2 * i)) & 3] & 0xFFFFFFu) |
                                  static_cast<std::uint32_t>((alphaBits >> (4 * i)) & 0xF) * 17
                                      << 24;
                if constexpr (Kind == 2) p = Unpremultiply(p);
                out[column] = p;
            }
            std::memcpy(dest + row * pitch, out, 16);
        }
    }
}

template <int Kind>
void DecodeBlockRows(const std::uint8_t* blocks, std::uint8_t* out, std::int64_t blocksWide,
                     std::int64_t blocksHigh, std::ptrdiff_t pitch) {
    // Blocks follow each other row by row without gaps. A block covers four pixel rows and 16
    // bytes of each, so the output must have room for whole blocks, even where the image ends
    // inside one.
    constexpr int kBlockBytes = Kind == 1 ? 8 : 16;
    for (std::int64_t by = 0; by < blocksHigh; ++by) {
        const std::uint8_t* b = blocks + by * blocksWide * kBlockBytes;
        std::uint8_t* d = out + by * 4 * pitch;
        for (std::int64_t bx = 0; bx < blocksWide; ++bx) {
            DecodeBlock<Kind>(b + bx * kBlockBytes, d + bx * 16, pitch);
        }
    }
}

}  // namespace

int DecodeBlockCompressedBaseImage(BASEIMAGE* image, int freeOld) {
    const int kind = image->Format.FormatKind;
    // Nothing to do for plain images, so callers may call it without testing first.
    if (kind == 0) return 0;
    // Kinds above 5 are known to BaseImageDataSize but have no decoder here.
    if (kind < 1 || kind > 5) return -1;
    if (image->Width < 0 || image->Height < 0) return -1;
    const int faces = image->ImageCount != 0 ? 6 : 1;
    // Rounded up: an image five pixels wide has two blocks a row.
    const std::int64_t blocksWide = (std::int64_t{image->Width} + 3) / 4;
    const std::int64_t blocksHigh = (std::int64_t{image->Height} + 3) / 4;
    // Four pixels of four bytes per block. For a width of five the pitch is 32 although the pixels
    // need 20; Width stays 5 and the surplus is padding.
    const std::int64_t pitch = blocksWide * 16;
    const std::int64_t faceBytes = blocksHigh * 4 * pitch;
    // Checked before the allocation, since the pitch is stored in 32 bits and sizes may come from
    // a damaged file.
    if (pitch > INT32_MAX || faceBytes * faces > kMaxBaseImageBytes) return -1;
    auto* buffer = static_cast<std::uint8_t*>(AllocateTrackedMemory(
        static_cast<std::size_t>(std::max<std::int64_t>(faceBytes * faces, 1)), kAllocTag,
        __LINE__));
    if (buffer == nullptr) return -1;
    const int blockBytes = kind == 1 ? 8 : 16;
    // The compressed bytes of one face: all its levels.
    std::int64_t faceSource = 0;
    const int levels = std::max(image->MipCount, 1);
    // The smaller levels are not decoded, but their bytes have to be skipped to reach the next
    // face. An image of eight pixels square in kind 1 with four levels takes 32 + 8 + 8 + 8 = 56
    // bytes.
    for (int l = 0; l < levels; ++l) {
        const std::int64_t w = std::max<std::int64_t>(std::int64_t{image->Width} >> l, 1);
        const std::int64_t h = std::max<std::int64_t>(std::int64_t{image->Height} >> l, 1);
        faceSource += ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
    }
    const auto* source = static_cast<const std::uint8_t*>(image->Pixels);
    for (int face = 0; face < faces; ++face) {
        // The source advances by whole level chains, the output by top levels alone.
        const std::uint8_t* blocks = source + face * faceSource;
        std::uint8_t* out = buffer + face * faceBytes;
        using Rows = void (*)(const std::uint8_t*, std::uint8_t*, std::int64_t, std::int64_t,
                              std::ptrdiff_t);
        // The kind is turned into a compiled decoder once per face instead of being tested for
        // each block.
        static constexpr Rows kRows[5] = {DecodeBlockRows<1>, DecodeBlockRows<2>,
                                          DecodeBlockRows<3>, DecodeBlockRows<4>,
                                          DecodeBlockRows<5>};
        kRows[kind - 1](blocks, out, blocksWide, blocksHigh, static_cast<std::ptrdiff_t>(pitch));
    }
    // The old pixels are released only now that decoding has succeeded; on the failures above the
    // image is unchanged. With freeOld 0 they remain the caller's.
    if (freeOld != 0 && image->Pixels != nullptr) FreeTrackedMemory(image->Pixels);
    image->Pixels = buffer;
    // Also resets FormatKind to 0, so a further call finds a plain image and returns at once.
    InitColorFormatArgb8(&image->Format);
    image->Pitch = static_cast<std::int32_t>(pitch);
    // Only the top level of each face is decoded: an image that still claimed its levels would
    // send the texture uploads past its pixels for them, where they make the levels themselves
    // from the top one.
    image->MipCount = 0;
    return 0;
}

bool ColorFormatHasAlpha(const COLORFORMAT& format) {
    // For channel formats alpha is the fourth channel. The second channel of a two-channel format
    // does not count as one here.
    if (format.ChannelCount != 0) return format.ChannelCount >= 4;
    return format.AlphaWidth != 0;
}

namespace {

// The image turned into ARGB8 with every face and level; -1 (image unchanged) when out of memory.
int ConvertAllLevelsToArgb8(BASEIMAGE* image) {
    // Remembers the original, pixel pointer included. It is needed as the source of the copy, to
    // restore the image after a failure, and to free the old pixels at the end.
    BASEIMAGE old = *image;
    const int faces = BaseImageFaceCount(&old), levels = BaseImageLevelCount(&old);
    if (faces == 1 && levels == 1) {
        if (NewBaseImageArgb8(old.Width, old.Height, image) != 0 ||
            CopyBaseImageRect(0, 0, old.Width, old.Height, 0, 0, &old, image) != 0) {
            // The new pixels are released before the record is restored; the allocation leaves
            // null there if it was the part that failed.
            if (image->Pixels != nullptr) FreeTrackedMemory(image->Pixels);
            *image = old;
            return -1;
        }
    } else {
        BASEIMAGE converted = old;
        InitColorFormatArgb8(&converted.Format);
        // In a chain the levels lie without padding, so the pitch is exactly the row's bytes.
        converted.Pitch = old.Width * 4;
        converted.Pixels = nullptr;
        std::int64_t faceBytes = 0;
        for (int level = 0; level < levels && level <= 30; ++level) {
            faceBytes += std::int64_t{std::max(1, old.Width >> level)} *
                         std::max(1, old.Height >> level) * 4;
        }
        // Nothing has been allocated or changed at this point, so returning is enough.
        if (old.Width <= 0 || old.Height <= 0 || faceBytes * faces > INT32_MAX) return -1;
        converted.Pixels =
            AllocateTrackedMemory(static_cast<std::size_t>(faceBytes * faces), kAllocTag, __LINE__);
        if (converted.Pixels == nullptr) return -1;
        for (int face = 0; face < faces; ++face) {
            for (int level = 0; level < levels; ++level) {
                BASEIMAGE from{}, to{};
                // Both views use the same face and level numbers but different pixel sizes, so
                // their offsets differ while width and height agree.
                if (BaseImageLevelView(&old, face, level, &from) != 0 ||
                    BaseImageLevelView(&converted, face, level, &to) != 0 ||
                    CopyBaseImageRect(0, 0, from.Width, from.Height, 0, 0, &from, &to) != 0) {
                    // Only the new block is freed. The image still holds its old pixels, as it has
                    // not been assigned yet.
                    FreeTrackedMemory(converted.Pixels);
                    return -1;
                }
            }
        }
        *image = converted;
    }
    // Reached after the new pixels are in place, so the image owns a valid block at any moment.
    if (old.Pixels != nullptr) FreeTrackedMemory(old.Pixels);
    return 0;
}

}  // namespace

int PremultiplyBaseImageAlpha(BASEIMAGE* image) {
    // A reference and not a copy: after decoding or conversion it describes the new ARGB8 pixels.
    const COLORFORMAT& f = image->Format;
    // Without alpha there is nothing to multiply, and the image keeps its format. The call does
    // not record that it was made, so a second one would multiply again.
    if (!ColorFormatHasAlpha(f)) return 0;
    if (f.FormatKind != 0 && DecodeBlockCompressedBaseImage(image, 1) != 0) return -1;
    // The loop below relies on byte places: blue, green, red, then alpha at offset 3. Other
    // layouts are converted first.
    const bool argb8 = f.ChannelCount == 0 && f.BitsPerPixel == 32 && f.BytesPerPixel == 4 &&
                       f.FloatFlag == 0 && f.UnusedMask == 0 && f.AlphaMask == 0xFF000000u &&
                       f.RedMask == 0xFF0000 && f.GreenMask == 0xFF00 && f.BlueMask == 0xFF;
    if (!argb8 && ConvertAllLevelsToArgb8(image) != 0) return -1;
    // Every face and level: a texture made from the image takes its mip chain and its cube faces
    // from these pixels too.
    const BaseImageModuleStateData& s = BaseImageModuleState;
    for (int face = 0; face < BaseImageFaceCount(image); ++face) {
        for (int level = 0; level < BaseImageLevelCount(image); ++level) {
            BASEIMAGE view{};
            if (BaseImageLevelView(image, face, level, &view) != 0) return -1;
            for (int y = 0; y < view.Height; ++y) {
                auto* p = static_cast<std::uint8_t*>(view.Pixels) +
                          static_cast<std::ptrdiff_t>(y) * view.Pitch;
                for (int x = 0; x < view.Width; ++x, p += 4) {
                    // Read before the colours are changed; the alpha itself stays as it is.
                    const std::uint8_t a = p[3];
                    for (int c = 0; c < 3; ++c) {
                        p[c] = s.Initialised != 0 ? s.Multiply255Table[p[c]][a]
                                                  : static_cast<std::uint8_t>(p[c] * a / 255);
                    }
                }
            }
        }
    }
    return 0;
}

// ---- YUV frames
// -----------------------------------------------------------------------------------

namespace {

// Full-range YUV with 15 fraction bits: clamp((Y << 15) + T) >> 15 for a chroma term T. As
// Y << 15 is a multiple of 2^15 this equals Y + (T >> 15) limited to 0..255, so each chroma
// sample gives three small terms once, and each pixel adds its luma to them.
struct ChromaTerms {
    std::int16_t blue, green, red;
};

inline ChromaTerms MakeChromaTerms(int u, int v) {
    // The shift rounds toward minus infinity. For u 228 and v 128 the terms are blue 177, green
    // -35 and red 0. They fit 16 bits easily, since a chroma offset is at most 128 in size.
    return {static_cast<std::int16_t>(((u - 128) * 58064) >> 15),
            static_cast<std::int16_t>((-(u - 128) * 11272 - (v - 128) * 23396) >> 15),
            static_cast<std::int16_t>(((v - 128) * 45940) >> 15)};
}

inline void PutYuvPixel(std::uint8_t* d, int luma, const ChromaTerms& t) {
    // Bytes in the order blue, green, red, alpha, so the destination has to be a four-byte ARGB8
    // image. The sum may leave the byte range on either side and is limited; alpha is opaque.
    d[0] = static_cast<std::uint8_t>(std::clamp(luma + t.blue, 0, 255));
    d[1] = static_cast<std::uint8_t>(std::clamp(luma + t.green, 0, 255));
    d[2] = static_cast<std::uint8_t>(std::clamp(luma + t.red, 0, 255));
    d[3] = 255;
}

inline std::uint8_t* DestRow(BASEIMAGE* dest, int y) {
    return static_cast<std::uint8_t*>(dest->Pixels) + static_cast<std::ptrdiff_t>(y) * dest->Pitch;
}

#if defined(__SSE2__) && defined(__x86_64__)
// The terms of four chroma samples, as 16-bit lanes 0 to 3, from four (first, second) pairs of
// 16-bit chroma values: U first unless vFirst. The multipliers are halved where they exceed 16
// bits, with one bit less shifted off: the same quotients.
struct TermLanes {
    __m128i blue, green, red;
};

inline __m128i PairLanes(int first, int second) {
    // Builds a pair of 16-bit multipliers for the multiply-add, the first in the low half. The
    // mask keeps the sign bits of a negative first value out of the second.
    return _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(second) << 16 |
                                           (static_cast<std::uint32_t>(first) & 0xFFFF)));
}

template <bool VFirst>
inline TermLanes TermsOfPairs(__m128i pairs) {
    // Centres both values of a pair. The multiply-add then yields first * a + second * b in a
    // 32-bit lane, the same sum as in MakeChromaTerms.
    const __m128i c = _mm_sub_epi16(pairs, _mm_set1_epi16(128));
    // 29032 is half of 58064 and so needs a shift by 14 instead of 15. The green multipliers fit
    // 16 bits as they are and keep the 15.
    const __m128i blue = VFirst ? PairLanes(0, 29032) : PairLanes(29032, 0);
    const __m128i green = VFirst ? PairLanes(-23396, -11272) : PairLanes(-11272, -23396);
    const __m128i red = VFirst ? PairLanes(22970, 0) : PairLanes(0, 22970);
    return {_mm_srai_epi32(_mm_madd_epi16(c, blue), 14),
            _mm_srai_epi32(_mm_madd_epi16(c, green), 15),
            _mm_srai_epi32(_mm_madd_epi16(c, red), 14)};
}

// The terms of eight samples as 16-bit lanes, from two registers of four pairs each.
template <bool VFirst>
inline TermLanes TermsOfEightPairs(__m128i first, __m128i second) {
    const TermLanes a = TermsOfPairs<VFirst>(first);
    const TermLanes b = TermsOfPairs<VFirst>(second);
    // The terms are small, so packing them to 16 bits does not saturate.
    return {_mm_packs_epi32(a.blue, b.blue), _mm_packs_epi32(a.green, b.green),
            _mm_packs_epi32(a.red, b.red)};
}

// Each term of samples 0-3 (Low) or 4-7 for two neighbouring pixels: t0 t0 t1 t1 ...
template <bool Low>
inline TermLanes Doubled(const TermLanes& t) {
    if constexpr (Low) {
        // Horizontally two pixels share one chroma sample; doubling the terms lines them up with
        // eight luma lanes.
        return {_mm_unpacklo_epi16(t.blue, t.blue), _mm_unpacklo_epi16(t.green, t.green),
                _mm_unpacklo_epi16(t.red, t.red)};
    } else {
        return {_mm_unpackhi_epi16(t.blue, t.blue), _mm_unpackhi_epi16(t.green, t.green),
                _mm_unpackhi_epi16(t.red, t.red)};
    }
}

// Sixteen pixels: two groups of eight luma lanes with their terms, packed together.
inline void StoreYuvLanes16(std::uint8_t* d, __m128i lumaLow, __m128i lumaHigh,
                            const TermLanes& low, const TermLanes& high) {
    // The sums stay within 16 bits, and the unsigned pack replaces the clamp of the scalar
    // version.
    auto channel = [&](__m128i termsLow, __m128i termsHigh) {
        return _mm_packus_epi16(_mm_add_epi16(lumaLow, termsLow),
                                _mm_add_epi16(lumaHigh, termsHigh));  // limits to 0..255
    };
    const __m128i b = channel(low.blue, high.blue);
    const __m128i g = channel(low.green, high.green);
    const __m128i r = channel(low.red, high.red);
    const __m128i opaque = _mm_set1_epi8(-1);
    // Interleaves blue with green and red with alpha. Joining those as 16-bit units gives blue,
    // green, red, alpha for each pixel, in order.
    const __m128i bgLow = _mm_unpacklo_epi8(b, g), bgHigh = _mm_unpackhi_epi8(b, g);
    const __m128i raLow = _mm_unpacklo_epi8(r, opaque), raHigh = _mm_unpackhi_epi8(r, opaque);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi16(bgLow, raLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_unpackhi_epi16(bgLow, raLow));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_unpacklo_epi16(bgHigh, raHigh));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 48), _mm_unpackhi_epi16(bgHigh, raHigh));
}

inline __m128i LumaLanes(const std::uint8_t* p) {
    // Loads eight bytes and no more, then widens them with zeros to 16-bit lanes.
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}
#endif

// 4:2:0 with interleaved (U, V) pairs (NV12, chromaStep 2) or separate planes (YV12, 1).
void Unpack420(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
               int chromaStep, std::ptrdiff_t chromaPitch, int width, int height, BASEIMAGE* dest) {
    // Chroma is shared by squares of two by two pixels. An odd last column or row has no complete
    // square and is left unwritten.
    const int pixels = width / 2 * 2;
    for (int y = 0; y < height / 2; ++y) {
        // Luma rows have no padding: the pitch equals the width.
        const std::uint8_t* l0 = luma + static_cast<std::ptrdiff_t>(2 * y) * width;
        const std::uint8_t* l1 = l0 + width;
        const std::uint8_t* ur = u + y * chromaPitch;
        const std::uint8_t* vr = v + y * chromaPitch;
        std::uint8_t* d0 = DestRow(dest, 2 * y);
        std::uint8_t* d1 = DestRow(dest, 2 * y + 1);
        int x = 0;
#if defined(__SSE2__) && defined(__x86_64__)
        for (; x + 16 <= pixels; x += 16) {
            __m128i bytes;  // eight U, V pairs
            if (chromaStep == 2) {
                // Eight pairs of two bytes serve sixteen pixels, so the byte offset equals x. The
                // pointer v is not needed in this case, because V lies between the U bytes.
                bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ur + x));
            } else {
                // Separate planes have one byte for two pixels, hence x / 2. Interleaving makes
                // them look like NV12, so the rest is common.
                bytes = _mm_unpacklo_epi8(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ur + x / 2)),
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr + x / 2)));
            }
            const __m128i zero = _mm_setzero_si128();
            const TermLanes t = TermsOfEightPairs<false>(_mm_unpacklo_epi8(bytes, zero),
                                                         _mm_unpackhi_epi8(bytes, zero));
            const TermLanes low = Doubled<true>(t);
            const TermLanes high = Doubled<false>(t);
            // The same terms are used for both rows, with different luma. They are computed once
            // for 32 pixels.
            StoreYuvLanes16(d0 + 4 * x, LumaLanes(l0 + x), LumaLanes(l0 + x + 8), low, high);
            StoreYuvLanes16(d1 + 4 * x, LumaLanes(l1 + x), LumaLanes(l1 + x + 8), low, high);
        }
#endif
        for (; x < pixels; x += 2) {
            // With interleaved chroma the index advances by two bytes a sample, with separate
            // planes by one.
            const int c = x / 2 * chromaStep;
            const ChromaTerms t = MakeChromaTerms(ur[c], vr[c]);
            PutYuvPixel(d0 + 4 * x, l0[x], t);
            PutYuvPixel(d0 + 4 * x + 4, l0[x + 1], t);
            PutYuvPixel(d1 + 4 * x, l1[x], t);
            PutYuvPixel(d1 + 4 * x + 4, l1[x + 1], t);
        }
    }
}

// 4:2:2 packed: 4 bytes per 2 pixels with Y0, U, Y1, V at the given offsets (luma either at the
// even bytes, YUY2 and YVYU, or at the odd ones, UYVY; chroma at the others).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DX_YUV_AVX2 1
// The 4:2:2 step with 256-bit registers where the processor has AVX2: each 128-bit half does
// what the SSE2 step does for its own pixels, and the halves are put in order when stored.
// Returns the pixels done (a multiple of 32).
template <bool LumaEven, bool VFirst>
__attribute__((target("avx2"))) int Unpack422RowAvx2(const std::uint8_t* row, std::uint8_t* d,
                                                     int pixels) {
    // The caller has to know that the processor supports AVX2.
    const __m256i mask = _mm256_set1_epi16(0xFF);
    const __m256i centre = _mm256_set1_epi16(128);
    // One pair of multipliers per 32-bit lane. The first value of a pair sits in the low half, so
    // with V first the factor for U moves to the upper 16 bits.
    const __m256i blue = _mm256_set1_epi32(VFirst ? 29032 << 16 : 29032);
    const __m256i green = _mm256_set1_epi32(
        VFirst ? static_cast<int>(static_cast<std::uint32_t>(-11272) << 16 | (-23396 & 0xFFFF))
               : static_cast<int>(static_cast<std::uint32_t>(-23396) << 16 | (-11272 & 0xFFFF)));
    const __m256i red = _mm256_set1_epi32(VFirst ? 22970 : 22970 << 16);
    const __m256i opaque = _mm256_set1_epi8(-1);
    int x = 0;
    for (; x + 32 <= pixels; x += 32) {
        // The two loads are 64 bytes, 32 pixels of two bytes.
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x + 32));
        // Splits the bytes at even and odd places into 16-bit lanes; LumaEven tells which of them
        // are luma.
        const __m256i evenA = _mm256_and_si256(a, mask), oddA = _mm256_srli_epi16(a, 8);
        const __m256i evenB = _mm256_and_si256(b, mask), oddB = _mm256_srli_epi16(b, 8);
        const __m256i lumaA = LumaEven ? evenA : oddA, lumaB = LumaEven ? evenB : oddB;
        const __m256i cA = _mm256_sub_epi16(LumaEven ? oddA : evenA, centre);
        const __m256i cB = _mm256_sub_epi16(LumaEven ? oddB : evenB, centre);
        // Packing works inside each 128-bit half, as does the unpacking below. The two steps fit
        // together, so the doubled terms meet the luma of the same pixels.
        const __m256i tb = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(cA, blue), 14),
                                              _mm256_srai_epi32(_mm256_madd_epi16(cB, blue), 14));
        const __m256i tg = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(cA, green), 15),
                                              _mm256_srai_epi32(_mm256_madd_epi16(cB, green), 15));
        const __m256i tr = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(cA, red), 14),
                                              _mm256_srai_epi32(_mm256_madd_epi16(cB, red), 14));
        const __m256i bv =
            _mm256_packus_epi16(_mm256_add_epi16(lumaA, _mm256_unpacklo_epi16(tb, tb)),
                                _mm256_add_epi16(lumaB, _mm256_unpackhi_epi16(tb, tb)));
        const __m256i gv =
            _mm256_packus_epi16(_mm256_add_epi16(lumaA, _mm256_unpacklo_epi16(tg, tg)),
                                _mm256_add_epi16(lumaB, _mm256_unpackhi_epi16(tg, tg)));
        const __m256i rv =
            _mm256_packus_epi16(_mm256_add_epi16(lumaA, _mm256_unpacklo_epi16(tr, tr)),
                                _mm256_add_epi16(lumaB, _mm256_unpackhi_epi16(tr, tr)));
        const __m256i bgLow = _mm256_unpacklo_epi8(bv, gv), bgHigh = _mm256_unpackhi_epi8(bv, gv);
        const __m256i raLow = _mm256_unpacklo_epi8(rv, opaque);
        const __m256i raHigh = _mm256_unpackhi_epi8(rv, opaque);
        // Because of the split into halves p0 holds pixels 0 to 3 and 8 to 11, and p1 holds 4 to 7
        // and 12 to 15. p2 and p3 do the same for pixels 16 to 31.
        const __m256i p0 = _mm256_unpacklo_epi16(bgLow, raLow);
        const __m256i p1 = _mm256_unpackhi_epi16(bgLow, raLow);
        const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, raHigh);
        const __m256i p3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
        auto* out = reinterpret_cast<__m256i*>(d + 4 * x);
        // 0x20 joins the lower halves, pixels 0 to 7, and 0x31 the upper ones, pixels 8 to 15.
        // Storing p0 and p1 directly would put the groups of four in the wrong order.
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}
#endif

template <int Y0At, int UAt, int Y1At, int VAt>
void Unpack422(const std::uint8_t* frame, int width, int height, BASEIMAGE* dest) {
#if defined(DX_YUV_AVX2)
    // Asked once per frame and not once per row.
    const bool avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
    // Two pixels share a chroma pair, so an odd last column is not converted.
    const int pixels = width / 2 * 2;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = frame + static_cast<std::ptrdiff_t>(y) * 2 * width;
        std::uint8_t* d = DestRow(dest, y);
        int x = 0;
#if defined(DX_YUV_AVX2)
        // The byte order is reduced to two facts: whether luma lies at the even bytes, and whether
        // V comes before U. The returned count is where the next loop goes on.
        if (avx2) x = Unpack422RowAvx2<Y0At == 0, (VAt < UAt)>(row, d, pixels);
#endif
#if defined(__SSE2__) && defined(__x86_64__)
        const __m128i mask = _mm_set1_epi16(0xFF);
        // Takes up to one group of sixteen left by the AVX2 step, or the whole row without it.
        for (; x + 16 <= pixels; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x + 16));
            const __m128i evenA = _mm_and_si128(a, mask), oddA = _mm_srli_epi16(a, 8);
            const __m128i evenB = _mm_and_si128(b, mask), oddB = _mm_srli_epi16(b, 8);
            constexpr bool lumaEven = Y0At == 0;
            const TermLanes t =
                TermsOfEightPairs<(VAt < UAt)>(lumaEven ? oddA : evenA, lumaEven ? oddB : evenB);
            StoreYuvLanes16(d + 4 * x, lumaEven ? evenA : oddA, lumaEven ? evenB : oddB,
                            Doubled<true>(t), Doubled<false>(t));
        }
#endif
        // The pixels that remain, a pair at a time, with the byte places given as constants.
        for (; x < pixels; x += 2) {
            const std::uint8_t* s = row + 2 * x;
            const ChromaTerms t = MakeChromaTerms(s[UAt], s[VAt]);
            PutYuvPixel(d + 4 * x, s[Y0At], t);
            PutYuvPixel(d + 4 * x + 4, s[Y1At], t);
        }
    }
}

void Split422(const std::uint8_t* frame, int y0At, int uAt, int y1At, int vAt, int width,
              int height, std::uint8_t* luma, std::uint8_t* chroma) {
    // Separates a packed frame into a luma plane and a plane of U, V pairs. Both have width bytes
    // a row and the full height, since 4:2:2 halves chroma only horizontally. The frame's colours
    // are not converted.
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = frame + static_cast<std::ptrdiff_t>(y) * 2 * width;
        std::uint8_t* l = luma + static_cast<std::ptrdiff_t>(y) * width;
        std::uint8_t* c = chroma + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width / 2; ++x, s += 4) {
            // Four bytes hold two luma values and one chroma pair; the offsets say where each of
            // them lies.
            l[2 * x] = s[y0At];
            l[2 * x + 1] = s[y1At];
            c[2 * x] = s[uAt];
            c[2 * x + 1] = s[vAt];
        }
    }
}

const std::uint8_t* Bytes(const void* p) {
    return static_cast<const std::uint8_t*>(p);
}

std::size_t LumaBytes(int width, int height) {
    // Multiplied as size_t, because the product of two ints could overflow for a large frame.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

int UnpackNv11Frame(const void* frame, int width, int height, BASEIMAGE* dest) {
    // The luma plane is followed by rows of U, V pairs, one pair for four pixels next to each
    // other.
    const std::uint8_t* luma = Bytes(frame);
    const std::uint8_t* chroma = luma + LumaBytes(width, height);
    // Rounded down to whole groups of four; up to three columns at the right edge stay unwritten.
    const int pixels = width / 4 * 4;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* l = luma + static_cast<std::ptrdiff_t>(y) * width;
        // One pair per four pixels takes width / 2 bytes a row.
        const std::uint8_t* c = chroma + static_cast<std::ptrdiff_t>(y) * (width / 2);
        std::uint8_t* d = DestRow(dest, y);
        int x = 0;
#if defined(__SSE2__) && defined(__x86_64__)
        for (; x + 16 <= pixels; x += 16) {
            // Four pairs serve sixteen pixels, four each.
            const TermLanes t = TermsOfEightPairs<false>(LumaLanes(c + x / 2), _mm_setzero_si128());
            // Doubles the terms once, and the steps below double them again as 32-bit units: t0 t0
            // t1 t1 becomes t0 t0 t0 t0 and t1 t1 t1 t1.
            const TermLanes two = Doubled<true>(t);
            const TermLanes first = {_mm_unpacklo_epi32(two.blue, two.blue),
                                     _mm_unpacklo_epi32(two.green, two.green),
                                     _mm_unpacklo_epi32(two.red, two.red)};
            const TermLanes second = {_mm_unpackhi_epi32(two.blue, two.blue),
                                      _mm_unpackhi_epi32(two.green, two.green),
                                      _mm_unpackhi_epi32(two.red, two.red)};
            StoreYuvLanes16(d + 4 * x, LumaLanes(l + x), LumaLanes(l + x + 8), first, second);
        }
#endif
        for (; x < pixels; x += 4) {
            // For x = 4 the pair lies at bytes 2 and 3.
            const ChromaTerms t = MakeChromaTerms(c[x / 2], c[x / 2 + 1]);
            for (int i = 0; i < 4; ++i) PutYuvPixel(d + 4 * (x + i), l[x + i], t);
        }
    }
    return 0;
}

int UnpackNv12Frame(const void* frame, int width, int height, BASEIMAGE* dest) {
    const std::uint8_t* luma = Bytes(frame);
    const std::uint8_t* chroma = luma + LumaBytes(width, height);
    // V starts one byte after U. A chroma row has half as many pairs as pixels, so its pitch is
    // again the width.
    Unpack420(luma, chroma, chroma + 1, 2, width, width, height, dest);
    return 0;
}

int UnpackYv12Frame(const void* frame, int width, int height, BASEIMAGE* dest) {
    const std::uint8_t* luma = Bytes(frame);
    // In this layout the V plane comes directly after the luma and the U plane last.
    const std::uint8_t* v = luma + LumaBytes(width, height);
    // Both chroma planes have half the width and half the height, rounded down.
    const std::uint8_t* u = v + LumaBytes(width / 2, height / 2);
    Unpack420(luma, u, v, 1, width / 2, width, height, dest);
    return 0;
}

int UnpackUyvyFrame(const void* frame, int width, int height, BASEIMAGE* dest) {
    // The template arguments are the places of Y0, U, Y1 and V within four bytes. Here the chroma
    // bytes come first, U Y0 V Y1.
    Unpack422<1, 0, 3, 2>(Bytes(frame), width, height, dest);
    return 0;
}

int UnpackYuy2Frame(const void* frame, int width, int height, BASEIMAGE* dest) {
    Unpack422<0, 1, 2, 3>(Bytes(frame), width, height, dest);
    return 0;
}

int UnpackYvyuFrame(const void* frame, int width, int height, BASEIMAGE* dest) {
    // Like YUY2 with U and V exchanged, which Unpack422 recognises by V's smaller offset.
    Unpack422<0, 3, 2, 1>(Bytes(frame), width, height, dest);
    return 0;
}

int SplitNv11FrameYuv(const void* frame, int width, int height, void* luma, void* chroma) {
    std::memcpy(luma, frame, LumaBytes(width, height));
    // The chroma part is already a plane of U, V pairs, half as wide as the frame and of full
    // height, so copying is enough.
    std::memcpy(chroma, Bytes(frame) + LumaBytes(width, height), LumaBytes(width / 2, height));
    return 0;
}

int SplitNv12FrameYuv(const void* frame, int width, int height, void* luma, void* chroma) {
    std::memcpy(luma, frame, LumaBytes(width, height));
    // The pairs are copied as they lie: rows of width bytes, half the frame's height.
    std::memcpy(chroma, Bytes(frame) + LumaBytes(width, height), LumaBytes(width, height / 2));
    return 0;
}

int SplitYv12FrameYuv(const void* frame, int width, int height, void* luma, void* chroma) {
    std::memcpy(luma, frame, LumaBytes(width, height));
    // Brings the two planes into the form that SplitNv12FrameYuv delivers, so both formats can be
    // drawn from the same kind of planes.
    const std::uint8_t* v = Bytes(frame) + LumaBytes(width, height);
    const std::uint8_t* u = v + LumaBytes(width / 2, height / 2);
    auto* c = static_cast<std::uint8_t*>(chroma);
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* row = c + static_cast<std::ptrdiff_t>(y) * width;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * (width / 2);
        for (int x = 0; x < width / 2; ++x) {
            // U goes before V in the output although V comes first in the frame. Output rows are
            // width bytes apart, input rows width / 2.
            row[2 * x] = u[at + x];
            row[2 * x + 1] = v[at + x];
        }
    }
    return 0;
}

int SplitUyvyFrameYuv(const void* frame, int width, int height, void* luma, void* chroma) {
    // The numbers are the byte places of Y0, U, Y1 and V, the same as in UnpackUyvyFrame.
    Split422(Bytes(frame), 1, 0, 3, 2, width, height, static_cast<std::uint8_t*>(luma),
             static_cast<std::uint8_t*>(chroma));
    return 0;
}

int SplitYuy2FrameYuv(const void* frame, int width, int height, void* luma, void* chroma) {
    Split422(Bytes(frame), 0, 1, 2, 3, width, height, static_cast<std::uint8_t*>(luma),
             static_cast<std::uint8_t*>(chroma));
    return 0;
}

int SplitYvyuFrameYuv(const void* frame, int width, int height, void* luma, void* chroma) {
    // With the U and V places exchanged the chroma plane still comes out with U first, as for the
    // other packed formats.
    Split422(Bytes(frame), 0, 3, 2, 1, width, height, static_cast<std::uint8_t*>(luma),
             static_cast<std::uint8_t*>(chroma));
    return 0;
}

}  // namespace ZiDaz
