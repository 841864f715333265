// Drawing one constant colour with the transfers' pixel kernels: the shapes and the flat triangle
// fill treat their colour as a plain source that has that colour at every pixel, drawn without
// blend image, transparency or tint (each primitive tints its colour itself, once, beforehand).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Main/DxMemImg.h"
#include "Main/DxMemImgBlend.h"
#include "Main/DxMemImgRows.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace ZiDaz::memimg {

template <int CT, Op M>
using ColorKernel = Kernel<CT, Kind::kPlain, M, false, true, false, kPlainTransferRules>;

// Calls f.template operator()<K>() with the colour kernel of colorType (0 or 1) and op.
template <class F>
inline void WithColorKernel(int colorType, Op op, F&& f) {
    auto forType = [&]<int CT>() {
        switch (op) {
            case Op::kNone:
                f.template operator()<ColorKernel<CT, Op::kNone>>();
                break;
            case Op::kAlpha:
                f.template operator()<ColorKernel<CT, Op::kAlpha>>();
                break;
            case Op::kAdd:
                f.template operator()<ColorKernel<CT, Op::kAdd>>();
                break;
            case Op::kSubtract:
                f.template operator()<ColorKernel<CT, Op::kSubtract>>();
                break;
            case Op::kMultiply:
                f.template operator()<ColorKernel<CT, Op::kMultiply>>();
                break;
            case Op::kInvertSource:
                f.template operator()<ColorKernel<CT, Op::kInvertSource>>();
                break;
            case Op::kMultiplyAlpha:
                f.template operator()<ColorKernel<CT, Op::kMultiplyAlpha>>();
                break;
        }
    };
    if (colorType == 0) {
        forType.template operator()<0>();
    } else {
        forType.template operator()<1>();
    }
}

#if defined(__SSE2__) && defined(__x86_64__)
// Four pixels mixed with one colour by a constant parameter p: each colour byte becomes
// floor((d x (256 - p) + s x p) / 256), the top byte stays (weights: 256 - p in the colour lanes
// and 256 in the top lanes; amounts: s x p in the colour lanes and 0 in the top lanes). Every sum
// stays below 2^16.
inline __m128i MixWithColourSse2(__m128i dv, __m128i weights, __m128i amounts) {
    const __m128i zero = _mm_setzero_si128();
    auto half = [&](__m128i wide) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(wide, weights), amounts), 8);
    };
    return _mm_packus_epi16(half(_mm_unpacklo_epi8(dv, zero)), half(_mm_unpackhi_epi8(dv, zero)));
}

// The lanes of MixWithColourSse2 for colour s and parameter p.
inline void MixWithColourLanes(std::uint32_t s, std::uint32_t p, __m128i* weights,
                               __m128i* amounts) {
    const auto q = static_cast<std::int16_t>(256 - p);
    const auto r = static_cast<std::int16_t>(((s >> 16) & 0xFFu) * p);
    const auto g = static_cast<std::int16_t>(((s >> 8) & 0xFFu) * p);
    const auto b = static_cast<std::int16_t>((s & 0xFFu) * p);
    *weights = _mm_set_epi16(256, q, q, q, 256, q, q, q);
    *amounts = _mm_set_epi16(0, r, g, b, 0, r, g, b);
}
#endif

// count pixels from d, each drawn with colour s.
template <class K>
inline void FillColorRun(const PixelContext& c, typename K::Dst* d, typename K::Dst s, int count) {
    if constexpr (K::kOp == Op::kNone) {
        std::fill_n(d, count, s);
    } else if constexpr (K::kOp == Op::kAlpha && K::kColorType == 1) {
        // floor((d * (256 - p) + s * p) / 256) per colour byte, red and blue in one product: each
        // byte's sum stays below 2^16 and cannot reach its neighbour.
        const std::uint32_t p = c.param;
        const std::uint32_t q = 256 - p;
        const std::uint32_t rb = (s & 0xFF00FFu) * p;
        const std::uint32_t g = (s & 0xFF00u) * p;
        int i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
        // A long run (a triangle's or a box's row) goes sixteen pixels at a time where the
        // processor can.
        if (count >= 16) i = MixWithColourRow32(d, count, s, p);
        __m128i weights, amounts;
        MixWithColourLanes(s, p, &weights, &amounts);
        for (; i + 4 <= count; i += 4) {
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                             MixWithColourSse2(dv, weights, amounts));
        }
#endif
        for (; i < count; ++i) {
            const std::uint32_t v = d[i];
            d[i] = (v & 0xFF000000u) | ((((v & 0xFF00FFu) * q + rb) >> 8) & 0xFF00FFu) |
                   ((((v & 0xFF00u) * q + g) >> 8) & 0xFF00u);
        }
    } else if constexpr (K::kOp == Op::kAdd && K::kColorType == 1) {
        // The amount added is the same at every pixel: what the kernel makes of a black pixel
        // (the packed addition leaves an amount added to 0 as it is).
        typename K::Dst t = 0;
        K::template Apply<false>(c, s, 0, 0, &t);
        int i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
        // PackedAdd32 four pixels at a time.
        const __m128i low = _mm_set1_epi32(0xFEFEFF);
        const __m128i carries = _mm_set1_epi32(0x1010100);
        const __m128i lowBits = _mm_set1_epi32(0x10100);
        const __m128i tv = _mm_set1_epi32(static_cast<int>(t));
        const __m128i tLow = _mm_and_si128(tv, low);
        for (; i + 4 <= count; i += 4) {
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i l = _mm_add_epi32(_mm_and_si128(dv, low), tLow);
            const __m128i carry = _mm_and_si128(l, carries);
            const __m128i r =
                _mm_or_si128(_mm_or_si128(_mm_sub_epi32(carry, _mm_srli_epi32(carry, 8)), l),
                             _mm_and_si128(_mm_or_si128(dv, tv), lowBits));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
        }
#endif
        for (; i < count; ++i) d[i] = PackedAdd32(d[i], t);
    } else {
        for (int i = 0; i < count; ++i) K::template Apply<false>(c, s, 0, 0, d + i);
    }
}

// A box of width x height pixels from d (rows pitch bytes apart), each drawn with colour s. A
// narrow box mixed by a constant, such as one stripe of a gradient, is mixed four rows at a time.
template <class K>
inline void FillColorBox(const PixelContext& c, typename K::Dst* d, std::ptrdiff_t pitch,
                         typename K::Dst s, int width, int height) {
    auto row = [&](int y) {
        return reinterpret_cast<typename K::Dst*>(reinterpret_cast<std::uint8_t*>(d) + y * pitch);
    };
    int y = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    if constexpr (K::kOp == Op::kAlpha && K::kColorType == 1) {
        if (width < 4) {
            // A narrow box (a gradient's stripe) mixes each pixel on its own in the low lanes:
            // gathering pixels of several rows into one register costs more than it saves.
            __m128i weights, amounts;
            MixWithColourLanes(s, c.param, &weights, &amounts);
            const __m128i zero = _mm_setzero_si128();
            for (; y < height; ++y) {
                std::uint32_t* r = row(y);
                for (int x = 0; x < width; ++x) {
                    const __m128i dv =
                        _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(r[x])), zero);
                    const __m128i mixed =
                        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(dv, weights), amounts), 8);
                    r[x] = static_cast<std::uint32_t>(
                        _mm_cvtsi128_si32(_mm_packus_epi16(mixed, zero)));
                }
            }
            return;
        }
    }
#endif
    for (; y < height; ++y) FillColorRun<K>(c, row(y), s, width);
}

// DrawArea narrowed to the destination's own size, so that no primitive writes outside it even
// when a caller leaves the draw area larger than the image.
inline RECT MemImgDrawBounds(const MEMIMG* dest) {
    const RECT& a = MemImgDrawState.DrawArea;
    RECT r{std::max<LONG>(a.left, 0), std::max<LONG>(a.top, 0),
           std::min<LONG>(a.right, dest->Width), std::min<LONG>(a.bottom, dest->Height)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Truncation toward zero of a double into a signed 32-bit integer; a value outside that range, or
// not a number, gives INT32_MIN (as the processor's own conversion does).
inline std::int32_t TruncateToInt32(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(x);
}

}  // namespace ZiDaz::memimg
