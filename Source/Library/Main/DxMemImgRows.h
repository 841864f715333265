// Row loops of the transfers: one kernel applied along a destination row, with wide loops for the
// settings that dominate real drawing (opaque copies, colour-keyed copies, alpha sprites). Every
// wide loop gives exactly the kernel's result.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Main/DxMemImgBlend.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace ZiDaz::memimg {

// The kernel applied pixel by pixel in destination order; safe when source and destination
// overlap.
template <class K>
inline void RunRowInOrder(const PixelContext& c, typename K::Dst* d, const std::uint8_t* s,
                          const std::uint8_t* b, int count) {
    for (int i = 0; i < count; ++i) {
        K::Pixel(c, s + i * K::kSrcBytes, K::kBlend ? b + i : nullptr, d + i);
    }
}

template <class T>
inline void KeyedCopyRow(T* d, const std::uint8_t* s, T key, int count) {
    typedef T Vec __attribute__((vector_size(16)));
    constexpr int kLanes = 16 / sizeof(T);
    Vec keys;
    for (int j = 0; j < kLanes; ++j) keys[j] = key;
    int i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Vec sv, dv;
        std::memcpy(&sv, s + i * sizeof(T), 16);
        std::memcpy(&dv, d + i, 16);
        const Vec skip = reinterpret_cast<Vec>(sv == keys);
        const Vec r = (dv & skip) | (sv & ~skip);
        std::memcpy(d + i, &r, 16);
    }
    for (; i < count; ++i) {
        T v;
        std::memcpy(&v, s + i * sizeof(T), sizeof(T));
        if (v != key) d[i] = v;
    }
}

// Copies the source pixels whose mask byte is 0 and keeps the others (T of 2 or 4 bytes);
// branch-free sixteen pixels at a time, so that a mask of small patches costs about a plain copy.
template <class T>
inline void CopyWhereMaskZeroRow(T* d, const T* s, const std::uint8_t* mask, int count) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    int i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    auto select = [](T* dp, const T* sp, __m128i open) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp),
                         _mm_or_si128(_mm_and_si128(open, sv), _mm_andnot_si128(open, dv)));
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i open =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i)), zero);
        const int bits = _mm_movemask_epi8(open);
        if (bits == 0) continue;
        const __m128i lo = _mm_unpacklo_epi8(open, open);
        const __m128i hi = _mm_unpackhi_epi8(open, open);
        if constexpr (sizeof(T) == 2) {
            if (bits == 0xFFFF) {
                std::memcpy(d + i, s + i, 32);
                continue;
            }
            select(d + i, s + i, lo);
            select(d + i + 8, s + i + 8, hi);
        } else {
            if (bits == 0xFFFF) {
                std::memcpy(d + i, s + i, 64);
                continue;
            }
            select(d + i, s + i, _mm_unpacklo_epi16(lo, lo));
            select(d + i + 4, s + i + 4, _mm_unpackhi_epi16(lo, lo));
            select(d + i + 8, s + i + 8, _mm_unpacklo_epi16(hi, hi));
            select(d + i + 12, s + i + 12, _mm_unpackhi_epi16(hi, hi));
        }
    }
#endif
    for (; i < count; ++i)
        if (mask[i] == 0) d[i] = s[i];
}

#if defined(__SSE2__) && defined(__x86_64__)
// Four destination pixels moved towards colours x (16-bit lanes, low and high two pixels) by
// their source pixels' alpha: each colour byte becomes d + floor((x - d) * a / 256); the top
// byte stays.
inline __m128i MixByAlphaSse2(__m128i dv, __m128i sv, __m128i xLo, __m128i xHi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i sLo = _mm_unpacklo_epi8(sv, zero);
    const __m128i sHi = _mm_unpackhi_epi8(sv, zero);
    const __m128i dLo = _mm_unpacklo_epi8(dv, zero);
    const __m128i dHi = _mm_unpackhi_epi8(dv, zero);
    // Twice the pixel's alpha in its colour lanes and 0 in its top lane, which so keeps the
    // destination's top byte.
    const __m128i aLo = _mm_and_si128(
        _mm_slli_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(sLo, 0xFF), 0xFF), 1), colour);
    const __m128i aHi = _mm_and_si128(
        _mm_slli_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(sHi, 0xFF), 0xFF), 1), colour);
    // d + floor((x - d) * a / 256), as ((x - d) * 128) * (a * 2) / 65536 rounded down.
    const __m128i mLo =
        _mm_add_epi16(dLo, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(xLo, dLo), 7), aLo));
    const __m128i mHi =
        _mm_add_epi16(dHi, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(xHi, dHi), 7), aHi));
    return _mm_packus_epi16(mLo, mHi);
}

// 32-bit alpha source with transparency, no tint, no weights: alpha 0 keeps the destination,
// 255 copies the whole source pixel, anything else mixes each colour byte by a / 256 and keeps
// the destination's top byte.
inline void AlphaOverRow32Sse2(std::uint32_t* d, const std::uint8_t* s, int count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    auto one = [&](int i) {
        std::uint32_t v;
        std::memcpy(&v, s + i * 4, 4);
        const std::uint32_t a = v >> 24;
        if (a == 0) return;
        if (a == 255) {
            d[i] = v;
            return;
        }
        const std::uint32_t dv = d[i];
        const std::uint32_t rb =
            (((dv & 0xFF00FFu) * (256 - a) + (v & 0xFF00FFu) * a) >> 8) & 0xFF00FFu;
        const std::uint32_t g = (((dv & 0xFF00u) * (256 - a) + (v & 0xFF00u) * a) >> 8) & 0xFF00u;
        d[i] = (dv & 0xFF000000u) | rb | g;
    };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        const __m128i alpha = _mm_and_si128(sv, top);
        const __m128i opaque = _mm_cmpeq_epi32(alpha, top);
        if (_mm_movemask_epi8(opaque) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), sv);
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero)) == 0xFFFF) continue;
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i mixed =
            MixByAlphaSse2(dv, sv, _mm_unpacklo_epi8(sv, zero), _mm_unpackhi_epi8(sv, zero));
        const __m128i r = _mm_or_si128(_mm_and_si128(opaque, sv), _mm_andnot_si128(opaque, mixed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
    }
    for (; i < count; ++i) one(i);
}

// 32-bit plain source under DX_BLEND_ALPHA with parameter p (1..254), no tint, no blend image:
// each colour byte becomes floor((d * 256 + (s - d) * p) / 256), the top byte is kept; with
// Key, source pixels equal to key leave the destination as it is.
template <bool Key>
inline void ConstantMixRow32Sse2(std::uint32_t* d, const std::uint8_t* s, int count,
                                 std::uint32_t p, std::uint32_t key) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i keys = _mm_set1_epi32(static_cast<int>(key));
    const std::int16_t w = static_cast<std::int16_t>(2 * p);
    const __m128i weight = _mm_set_epi16(0, w, w, w, 0, w, w, w);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i dLo = _mm_unpacklo_epi8(dv, zero);
        const __m128i dHi = _mm_unpackhi_epi8(dv, zero);
        const __m128i diffLo = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(sv, zero), dLo), 7);
        const __m128i diffHi = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(sv, zero), dHi), 7);
        __m128i r = _mm_packus_epi16(_mm_add_epi16(dLo, _mm_mulhi_epi16(diffLo, weight)),
                                     _mm_add_epi16(dHi, _mm_mulhi_epi16(diffHi, weight)));
        if constexpr (Key) {
            const __m128i skip = _mm_cmpeq_epi32(sv, keys);
            r = _mm_or_si128(_mm_and_si128(skip, dv), _mm_andnot_si128(skip, r));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
    }
    for (; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, s + i * 4, 4);
        if (Key && v == key) continue;
        const std::uint32_t dv = d[i];
        const std::uint32_t rb =
            (((dv & 0xFF00FFu) * (256 - p) + (v & 0xFF00FFu) * p) >> 8) & 0xFF00FFu;
        const std::uint32_t g = (((dv & 0xFF00u) * (256 - p) + (v & 0xFF00u) * p) >> 8) & 0xFF00u;
        d[i] = (dv & 0xFF000000u) | rb | g;
    }
}

// The draw brightness of 32-bit pixels, four at a time: each colour byte v of the source becomes
// bright * v / 255 (rounded down, as the scale table has it) for its channel's brightness, in
// 16-bit lanes (the low and high two pixels); the top lanes become 0. The division by 255 is
// (x * 0x8081) >> 23, exact for every product below 2^16.
struct TintLanes {
    __m128i factors;

    explicit TintLanes(const PixelContext& c) {
        // Row v of the scale table holds v * x / 255, so its entry 255 is v itself.
        const auto r = static_cast<std::int16_t>(c.brightRow[0][255]);
        const auto g = static_cast<std::int16_t>(c.brightRow[1][255]);
        const auto b = static_cast<std::int16_t>(c.brightRow[2][255]);
        factors = _mm_set_epi16(0, r, g, b, 0, r, g, b);
    }
    __m128i Tint(__m128i wide) const {
        const __m128i reciprocal = _mm_set1_epi16(static_cast<std::int16_t>(0x8081));
        return _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(wide, factors), reciprocal), 7);
    }
    void Apply(__m128i sv, __m128i& lo, __m128i& hi) const {
        const __m128i zero = _mm_setzero_si128();
        lo = Tint(_mm_unpacklo_epi8(sv, zero));
        hi = Tint(_mm_unpackhi_epi8(sv, zero));
    }
};

// 32-bit plain source drawn whole under a draw brightness (no blend, no blend image): each colour
// byte is the tinted source byte, the destination's top byte stays; with K::kKey, source pixels
// equal to the key leave the destination as it is.
template <class K>
inline void TintedCopyRow32(const PixelContext& c, std::uint32_t* d, const std::uint8_t* s,
                            int count) {
    const TintLanes tint(c);
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i keys = _mm_set1_epi32(static_cast<int>(c.key));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i lo, hi;
        tint.Apply(sv, lo, hi);
        __m128i r = _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_and_si128(dv, top));
        if constexpr (K::kKey) {
            const __m128i skip = _mm_cmpeq_epi32(sv, keys);
            r = _mm_or_si128(_mm_and_si128(skip, dv), _mm_andnot_si128(skip, r));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
    }
    for (; i < count; ++i) K::Pixel(c, s + i * 4, nullptr, d + i);
}

// 32-bit alpha source with transparency under a draw brightness (no blend, no blend image):
// alpha 0 keeps the destination; 255 gives the tinted source with the destination's top byte;
// anything else moves each colour byte from the destination towards the tinted source by
// a / 256, rounded down, and keeps the top byte.
template <class K>
inline void TintedAlphaOverRow32(const PixelContext& c, std::uint32_t* d, const std::uint8_t* s,
                                 int count) {
    const TintLanes tint(c);
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        const __m128i alpha = _mm_and_si128(sv, top);
        const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
        if (_mm_movemask_epi8(clear) == 0xFFFF) continue;
        const __m128i opaque = _mm_cmpeq_epi32(alpha, top);
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        __m128i tLo, tHi;
        tint.Apply(sv, tLo, tHi);
        const __m128i kept = _mm_and_si128(dv, top);
        const __m128i whole = _mm_or_si128(_mm_packus_epi16(tLo, tHi), kept);
        __m128i r = whole;
        if (_mm_movemask_epi8(opaque) != 0xFFFF) {
            const __m128i mixed = MixByAlphaSse2(dv, sv, tLo, tHi);
            r = _mm_or_si128(_mm_and_si128(opaque, whole), _mm_andnot_si128(opaque, mixed));
        }
        r = _mm_or_si128(_mm_and_si128(clear, dv), _mm_andnot_si128(clear, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), r);
    }
    for (; i < count; ++i) K::Pixel(c, s + i * 4, nullptr, d + i);
}

// PackedAdd32 on four pixels.
inline __m128i PackedAdd32Sse2(__m128i d, __m128i t) {
    const __m128i low = _mm_set1_epi32(0xFEFEFF);
    const __m128i carries = _mm_set1_epi32(0x1010100);
    const __m128i lowBits = _mm_set1_epi32(0x10100);
    const __m128i l = _mm_add_epi32(_mm_and_si128(d, low), _mm_and_si128(t, low));
    const __m128i carry = _mm_and_si128(l, carries);
    return _mm_or_si128(_mm_or_si128(_mm_sub_epi32(carry, _mm_srli_epi32(carry, 8)), l),
                        _mm_and_si128(_mm_or_si128(d, t), lowBits));
}

// The amounts that an additive draw of alpha pixels adds, in 16-bit lanes of two pixels (their
// top lanes 0): each colour byte v is tinted to floor(v x bright / 255) (factors: the bright
// channels, 0 in the top lanes), weighed by the blend parameter (weights: p in the colour lanes)
// and then divided as the kernel does: by 255 for an opaque pixel, by 65536 after the alpha for
// any other. Every product stays below 2^16, where (x * 0x8081) >> 23 is x / 255 exactly.
inline __m128i AlphaAddAmountsSse2(__m128i wide, __m128i factors, __m128i weights) {
    const __m128i reciprocal = _mm_set1_epi16(static_cast<std::int16_t>(0x8081));
    const __m128i full = _mm_set1_epi16(255);
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(wide, 0xFF), 0xFF);
    const __m128i tinted =
        _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(wide, factors), reciprocal), 7);
    const __m128i weighted = _mm_mullo_epi16(tinted, weights);
    const __m128i whole = _mm_srli_epi16(_mm_mulhi_epu16(weighted, reciprocal), 7);
    const __m128i part = _mm_mulhi_epu16(weighted, a);
    const __m128i opaque = _mm_cmpeq_epi16(a, full);
    return _mm_or_si128(_mm_and_si128(opaque, whole), _mm_andnot_si128(opaque, part));
}

// 32-bit alpha source with transparency added under DX_BLEND_ADD (no blend image, any draw
// brightness), four pixels at a time: alpha 0 keeps the destination, any other pixel adds its
// amounts with PackedAdd32. Returns the pixels done, a multiple of four; the caller draws the
// rest with the kernel.
inline int AlphaAddRow32Sse2(std::uint32_t* d, const std::uint8_t* s, int count, __m128i factors,
                             __m128i weights) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * 4));
        const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(sv, top), zero);
        if (_mm_movemask_epi8(clear) == 0xFFFF) continue;
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i t =
            _mm_packus_epi16(AlphaAddAmountsSse2(_mm_unpacklo_epi8(sv, zero), factors, weights),
                             AlphaAddAmountsSse2(_mm_unpackhi_epi8(sv, zero), factors, weights));
        const __m128i r = PackedAdd32Sse2(dv, t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                         _mm_or_si128(_mm_and_si128(clear, dv), _mm_andnot_si128(clear, r)));
    }
    return i;
}

// AlphaAddRow32Sse2 with the widest instructions the processor has, for the blend parameter and
// draw brightness of c. Returns the pixels done; the caller draws the rest with the kernel.
int AlphaAddRow32(const PixelContext& c, std::uint32_t* d, const std::uint8_t* s, int count);

// run[j] = the 4-byte texel at 14.18 position (u + j du, v + j dv) of the source whose rows are
// pitch bytes apart, for j < n, eight gathered at a time. Only for processors with AVX2; the
// caller guarantees every position lies in the source and that byte offsets fit in 31 bits.
__attribute__((target("avx2"))) void GatherTexels32Avx2(std::uint8_t* run, const std::uint8_t* src,
                                                        std::ptrdiff_t pitch, std::uint32_t u,
                                                        std::uint32_t v, std::uint32_t du,
                                                        std::uint32_t dv, int n);

// run[j] = the 4-byte pixel cols[j] of the row s of width pixels, for j < n, eight at a time.
// Only for processors with AVX2; the columns lie in the row and run one way (never rising after a
// fall nor falling after a rise).
__attribute__((target("avx2"))) void GatherColumns32Avx2(std::uint8_t* run, const std::uint8_t* s,
                                                         const std::int32_t* cols, int n,
                                                         int width);
// GatherColumns32Avx2 with the widest instructions the processor has (sixteen at a time with
// AVX-512), and one by one without AVX2.
void GatherColumns32(std::uint8_t* run, const std::uint8_t* s, const std::int32_t* cols, int n,
                     int width);

namespace detail {
// Whether the AVX-512 loops run: read at every transfer, so kept where a load finds it.
extern std::atomic<bool> avx512InUse;
}  // namespace detail

// Whether the processor (and the system, which must save its registers) has AVX-512 with its
// byte and word instructions, and it is not set aside.
inline bool HasAvx512() {
    return detail::avx512InUse.load(std::memory_order_relaxed);
}
// Sets AVX-512 aside (false) or takes it again where there is one (true): the tests run the AVX2
// loops with it, which a processor with AVX-512 would otherwise never reach.
void AllowAvx512(bool allowed);

// The colour-keyed copy of the texels GatherTexels32Avx2 would gather: d[j] = the texel at
// (u + j du, v + j dv) unless it equals key, for j < n, sixteen at a time and with no run in
// between. Only where HasAvx512(); the caller guarantees what GatherTexels32Avx2 needs.
__attribute__((target("avx512f"))) void GatherKeyedCopy32Avx512(
    std::uint32_t* d, const std::uint8_t* src, std::ptrdiff_t pitch, std::uint32_t u,
    std::uint32_t v, std::uint32_t du, std::uint32_t dv, int n, std::uint32_t key);

// The same with the widest instructions the processor has.
void AlphaOverRow32(std::uint32_t* d, const std::uint8_t* s, int count);
template <bool Key>
void ConstantMixRow32(std::uint32_t* d, const std::uint8_t* s, int count, std::uint32_t p,
                      std::uint32_t key);
// KeyedCopyRow of 32-bit pixels with the widest instructions the processor has.
void KeyedCopyRow32(std::uint32_t* d, const std::uint8_t* s, std::uint32_t key, int count);

// KeyedCopyRow32, ConstantMixRow32 and AlphaOverRow32 down the rows of a rectangle, whose rows
// lie dPitch bytes apart in the destination and sPitch bytes apart in the source; the loop is
// chosen once for all of them.
void KeyedCopyRect32(std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* s,
                     std::ptrdiff_t sPitch, std::uint32_t key, int count, int rows);
template <bool Key>
void ConstantMixRect32(std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* s,
                       std::ptrdiff_t sPitch, int count, int rows, std::uint32_t p,
                       std::uint32_t key);
void AlphaOverRect32(std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* s,
                     std::ptrdiff_t sPitch, int count, int rows);
// AlphaOverRect32 of the pixels values[cell] for the 8-bit cells of a rectangle (rows cellPitch
// bytes apart) whose values are 0 from cell 16 on: the cells of an antialiased font without an
// edge laid over an image with no row of values in between. Only where HasAvx512(); false, with
// nothing drawn, without it.
bool AlphaOverCells32(std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* cells,
                      std::ptrdiff_t cellPitch, const std::uint32_t* values, int count, int rows);

// count 32-bit pixels from d mixed with colour s by a constant parameter p (1..255): each colour
// byte becomes floor((d x (256 - p) + s x p) / 256), the top byte stays. Sixteen at a time where
// HasAvx512(); returns the pixels done, 0 without it (the caller mixes the rest).
int MixWithColourRow32(std::uint32_t* d, int count, std::uint32_t s, std::uint32_t p);

// CopyWhereMaskZeroRow for 32-bit pixels with the widest instructions the processor has.
void CopyWhereMaskZeroRow32(std::uint32_t* d, const std::uint32_t* s, const std::uint8_t* mask,
                            int count);

// 32-bit alpha source drawn with a blend parameter p (0..255), no tint, no weights: each colour
// byte moves from the destination towards the source by w / 65536, w being p x alpha, or p x 256
// for an opaque pixel when `opaqueWhole` (the transparency rule: an opaque pixel mixes by the
// parameter alone); the destination's top byte stays.
void AlphaMixRow32(std::uint32_t* d, const std::uint8_t* s, int count, std::uint32_t p,
                   bool opaqueWhole);
#endif

// Which loop RunRow runs for a kernel.
enum class RowLoop {
    kInOrder,
    kCopy,
    kKeyedCopy,
    kAlphaOver,
    kConstantMix,
    kAlphaMix,
    kTintedCopy,
    kTintedAlphaOver,
    kAlphaAdd
};

template <class K>
constexpr RowLoop RowLoopOf() {
    if (K::kCopiesSource && sizeof(typename K::Src) == sizeof(typename K::Dst) &&
        K::kKind != Kind::kPalette) {
        return RowLoop::kCopy;
    }
    if (K::kKind == Kind::kPlain && K::kOp == Op::kNone && K::kWhite && !K::kBlend && K::kKey) {
        return RowLoop::kKeyedCopy;
    }
#if defined(__SSE2__) && defined(__x86_64__)
    if (K::kColorType == 1 && K::kKind == Kind::kAlpha && K::kOp == Op::kNone && K::kWhite &&
        !K::kBlend && K::kKey) {
        return RowLoop::kAlphaOver;
    }
    if (K::kColorType == 1 && K::kKind == Kind::kPlain && K::kOp == Op::kAlpha && K::kWhite &&
        !K::kBlend) {
        return RowLoop::kConstantMix;
    }
    if (K::kColorType == 1 && K::kKind == Kind::kAlpha && K::kOp == Op::kAlpha && K::kWhite &&
        !K::kBlend) {
        return RowLoop::kAlphaMix;
    }
    // A screen tone or a tinted picture gives every pixel a brightness.
    if (K::kColorType == 1 && K::kKind == Kind::kPlain && K::kOp == Op::kNone && !K::kWhite &&
        !K::kBlend) {
        return RowLoop::kTintedCopy;
    }
    if (K::kColorType == 1 && K::kKind == Kind::kAlpha && K::kOp == Op::kNone && !K::kWhite &&
        !K::kBlend && K::kKey) {
        return RowLoop::kTintedAlphaOver;
    }
    // The additive second pass of a lightened picture, tinted by its light.
    if (K::kColorType == 1 && K::kKind == Kind::kAlpha && K::kOp == Op::kAdd && !K::kBlend &&
        K::kKey) {
        return RowLoop::kAlphaAdd;
    }
#endif
    return RowLoop::kInOrder;
}

// Whether a walker that picks its source pixels one by one gathers them into runs for the
// kernel's wide row loop: every wide loop but the plain and the colour-keyed copy, which cost no
// more picked one by one. Blend images are not gathered.
template <class K>
constexpr bool GathersSourceRuns() {
    constexpr RowLoop kLoop = RowLoopOf<K>();
    return !K::kBlend && kLoop != RowLoop::kInOrder && kLoop != RowLoop::kCopy &&
           kLoop != RowLoop::kKeyedCopy;
}

// The kernel along a row whose source pixels are consecutive; the destination does not overlap
// the source. Kernels without a wide loop run RunRowInOrder, so a walker that has to keep pixel
// order for overlapping images needs no second loop for them.
template <class K>
inline void RunRow(const PixelContext& c, typename K::Dst* d, const std::uint8_t* s,
                   const std::uint8_t* b, int count) {
    using Dst = typename K::Dst;
    constexpr RowLoop kLoop = RowLoopOf<K>();
    if constexpr (kLoop == RowLoop::kCopy) {
        std::memcpy(d, s, static_cast<std::size_t>(count) * sizeof(Dst));
    } else if constexpr (kLoop == RowLoop::kKeyedCopy) {
        if (c.key > static_cast<Dst>(~Dst{0})) {
            std::memcpy(d, s, static_cast<std::size_t>(count) * sizeof(Dst));
        } else {
#if defined(__SSE2__) && defined(__x86_64__)
            if constexpr (sizeof(Dst) == 4) {
                KeyedCopyRow32(d, s, c.key, count);
            } else {
                KeyedCopyRow<Dst>(d, s, static_cast<Dst>(c.key), count);
            }
#else
            KeyedCopyRow<Dst>(d, s, static_cast<Dst>(c.key), count);
#endif
        }
#if defined(__SSE2__) && defined(__x86_64__)
    } else if constexpr (kLoop == RowLoop::kAlphaOver) {
        AlphaOverRow32(d, s, count);
    } else if constexpr (kLoop == RowLoop::kConstantMix) {
        ConstantMixRow32<K::kKey>(d, s, count, c.param, c.key);
    } else if constexpr (kLoop == RowLoop::kAlphaMix) {
        AlphaMixRow32(d, s, count, c.param, K::kKey);
    } else if constexpr (kLoop == RowLoop::kTintedCopy) {
        TintedCopyRow32<K>(c, d, s, count);
    } else if constexpr (kLoop == RowLoop::kTintedAlphaOver) {
        TintedAlphaOverRow32<K>(c, d, s, count);
    } else if constexpr (kLoop == RowLoop::kAlphaAdd) {
        for (int i = AlphaAddRow32(c, d, s, count); i < count; ++i) {
            K::Pixel(c, s + i * 4, nullptr, d + i);
        }
#endif
    } else {
        RunRowInOrder<K>(c, d, s, b, count);
    }
}

// RunRow down the rows of a rectangle (rows of destination, source and blend image dPitch,
// sPitch and bPitch bytes apart); the 32-bit loops that tiles, characters and pictures spend
// their time in are chosen once for the whole rectangle.
template <class K>
inline void RunRect(const PixelContext& c, std::uint8_t* d, std::ptrdiff_t dPitch,
                    const std::uint8_t* s, std::ptrdiff_t sPitch, const std::uint8_t* b,
                    std::ptrdiff_t bPitch, int count, int rows) {
    using Dst = typename K::Dst;
#if defined(__SSE2__) && defined(__x86_64__)
    constexpr RowLoop kLoop = RowLoopOf<K>();
    if constexpr (sizeof(Dst) == 4 && kLoop == RowLoop::kKeyedCopy) {
        KeyedCopyRect32(d, dPitch, s, sPitch, c.key, count, rows);
        return;
    } else if constexpr (kLoop == RowLoop::kAlphaOver) {
        AlphaOverRect32(d, dPitch, s, sPitch, count, rows);
        return;
    } else if constexpr (kLoop == RowLoop::kConstantMix) {
        ConstantMixRect32<K::kKey>(d, dPitch, s, sPitch, count, rows, c.param, c.key);
        return;
    }
#endif
    for (int y = 0; y < rows; ++y) {
        RunRow<K>(c, reinterpret_cast<Dst*>(d), s, b, count);
        d += dPitch;
        s += sPitch;
        if constexpr (K::kBlend) b += bPitch;
    }
}

// The kernel along a row whose source pixels are picked by column: destination pixel i takes
// source pixel cols[i] of the row. Pixel by pixel in destination order, so it is also right when
// source and destination overlap.
template <class K>
inline void RunRowIndexed(const PixelContext& c, typename K::Dst* d, const std::uint8_t* s,
                          const std::uint8_t* b, const std::int32_t* cols, int count) {
    using Dst = typename K::Dst;
    using Src = typename K::Src;
    if constexpr (K::kCopiesSource && sizeof(Src) == sizeof(Dst) && K::kKind != Kind::kPalette) {
        for (int i = 0; i < count; ++i) d[i] = LoadPixel<Dst>(s + cols[i] * sizeof(Dst));
    } else {
        for (int i = 0; i < count; ++i) {
            K::Pixel(c, s + cols[i] * K::kSrcBytes, K::kBlend ? b + cols[i] : nullptr, d + i);
        }
    }
}

}  // namespace ZiDaz::memimg
