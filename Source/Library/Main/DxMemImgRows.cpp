// Wide row loops that need more than the baseline instruction set, chosen at run time.
#include "Main/DxMemImgRows.h"

#include <algorithm>
#include <atomic>

#if defined(__SSE2__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ZiDaz::memimg {

#if defined(__SSE2__) && defined(__x86_64__)
namespace {

// Eight pixels of AlphaOverRow32 drawn over dv.
__attribute__((target("avx2"))) inline __m256i AlphaOverBlock(__m256i sv, __m256i dv) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i colour =
        _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    const __m256i opaque = _mm256_cmpeq_epi32(_mm256_and_si256(sv, top), top);
    const __m256i sLo = _mm256_unpacklo_epi8(sv, zero);
    const __m256i sHi = _mm256_unpackhi_epi8(sv, zero);
    const __m256i dLo = _mm256_unpacklo_epi8(dv, zero);
    const __m256i dHi = _mm256_unpackhi_epi8(dv, zero);
    // Alpha 0 mixes by nothing, so a clear pixel keeps the destination.
    const __m256i aLo = _mm256_and_si256(
        _mm256_slli_epi16(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sLo, 0xFF), 0xFF), 1),
        colour);
    const __m256i aHi = _mm256_and_si256(
        _mm256_slli_epi16(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sHi, 0xFF), 0xFF), 1),
        colour);
    const __m256i mLo = _mm256_add_epi16(
        dLo, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(sLo, dLo), 7), aLo));
    const __m256i mHi = _mm256_add_epi16(
        dHi, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(sHi, dHi), 7), aHi));
    return _mm256_blendv_epi8(_mm256_packus_epi16(mLo, mHi), sv, opaque);
}

// AlphaOverRow32 eight pixels at a time. A row of eight or more ends with a block that may
// overlap the one before it: it is drawn from the destination as it was before the row, which
// gives the overlapped pixels again the results they already have.
__attribute__((target("avx2"))) void AlphaOverRow32Avx2(std::uint32_t* d, const std::uint8_t* s,
                                                        int count) {
    if (count < 8) {
        AlphaOverRow32Sse2(d, s, count);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const int last = count - 8;
    const __m256i lastD = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + last));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
        const __m256i alpha = _mm256_and_si256(sv, top);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, top)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sv);
            continue;
        }
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, zero)) == -1) continue;
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), AlphaOverBlock(sv, dv));
    }
    if (i < count) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last), AlphaOverBlock(sv, lastD));
    }
}

inline std::uint32_t AlphaMixPixel(std::uint32_t dv, std::uint32_t sv, std::uint32_t p,
                                   bool opaqueWhole) {
    const std::uint32_t a = sv >> 24;
    const std::int32_t w = static_cast<std::int32_t>(opaqueWhole && a == 255 ? p << 8 : p * a);
    std::uint32_t out = dv & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::int32_t x = static_cast<std::int32_t>((sv >> shift) & 0xFFu);
        const std::int32_t c = static_cast<std::int32_t>((dv >> shift) & 0xFFu);
        // An arithmetic shift floors the negative steps as the exact formula does.
        out |= static_cast<std::uint32_t>(c + (((x - c) * w) >> 16)) << shift;
    }
    return out;
}

void AlphaMixRow32Scalar(std::uint32_t* d, const std::uint8_t* s, int count, std::uint32_t p,
                         bool opaqueWhole) {
    for (int i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, s + i * 4, 4);
        d[i] = AlphaMixPixel(d[i], v, p, opaqueWhole);
    }
}

// c + floor((x - c) * w / 65536) in each 32-bit lane.
__attribute__((target("avx2"))) inline __m256i MixLanes(__m256i x, __m256i c, __m256i w) {
    return _mm256_add_epi32(c,
                            _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(x, c), w), 16));
}

// Eight pixels of AlphaMixRow32 mixed into dv (pv: the parameter; opaqueWeight: the weight of an
// opaque pixel).
__attribute__((target("avx2"))) inline __m256i AlphaMixBlock(__m256i sv, __m256i dv, __m256i pv,
                                                             __m256i opaqueWeight) {
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i a = _mm256_srli_epi32(sv, 24);
    const __m256i w =
        _mm256_blendv_epi8(_mm256_mullo_epi32(a, pv), opaqueWeight, _mm256_cmpeq_epi32(a, full));
    const __m256i blue = _mm256_and_si256(sv, full), dBlue = _mm256_and_si256(dv, full);
    const __m256i green = _mm256_and_si256(_mm256_srli_epi32(sv, 8), full);
    const __m256i dGreen = _mm256_and_si256(_mm256_srli_epi32(dv, 8), full);
    const __m256i red = _mm256_and_si256(_mm256_srli_epi32(sv, 16), full);
    const __m256i dRed = _mm256_and_si256(_mm256_srli_epi32(dv, 16), full);
    return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(dv, top), MixLanes(blue, dBlue, w)),
                           _mm256_or_si256(_mm256_slli_epi32(MixLanes(green, dGreen, w), 8),
                                           _mm256_slli_epi32(MixLanes(red, dRed, w), 16)));
}

// AlphaMixRow32 eight pixels at a time, each channel in 32-bit lanes; a last block that overlaps
// the one before it is mixed from the destination as it was before the row (see
// AlphaOverRow32Avx2).
__attribute__((target("avx2"))) void AlphaMixRow32Avx2(std::uint32_t* d, const std::uint8_t* s,
                                                       int count, std::uint32_t p,
                                                       bool opaqueWhole) {
    if (count < 8) {
        AlphaMixRow32Scalar(d, s, count, p, opaqueWhole);
        return;
    }
    const __m256i pv = _mm256_set1_epi32(static_cast<int>(p));
    const __m256i opaqueWeight =
        _mm256_set1_epi32(static_cast<int>(opaqueWhole ? p << 8 : p * 255));
    const int last = count - 8;
    const __m256i lastD = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + last));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
        const __m256i a = _mm256_srli_epi32(sv, 24);
        if (_mm256_testz_si256(a, a)) continue;
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            AlphaMixBlock(sv, dv, pv, opaqueWeight));
    }
    if (i < count) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last),
                            AlphaMixBlock(sv, lastD, pv, opaqueWeight));
    }
}

// Eight pixels at a time, the open ones chosen by a byte blend (a masked store is slow on some
// processors).
__attribute__((target("avx2"))) void CopyWhereMaskZeroRow32Avx2(std::uint32_t* d,
                                                                const std::uint32_t* s,
                                                                const std::uint8_t* mask,
                                                                int count) {
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i open = _mm256_cmpeq_epi32(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask + i))),
            zero);
        const int bits = _mm256_movemask_epi8(open);
        if (bits == 0) continue;
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        if (bits == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sv);
            continue;
        }
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_blendv_epi8(dv, sv, open));
    }
    for (; i < count; ++i)
        if (mask[i] == 0) d[i] = s[i];
}

// KeyedCopyRow of 32-bit pixels eight at a time.
// A last block that overlaps the one before it is chosen against the destination as it was before
// the row (see AlphaOverRow32Avx2).
__attribute__((target("avx2"))) void KeyedCopyRow32Avx2(std::uint32_t* d, const std::uint8_t* s,
                                                        std::uint32_t key, int count) {
    if (count < 8) {
        KeyedCopyRow<std::uint32_t>(d, s, key, count);
        return;
    }
    const __m256i keys = _mm256_set1_epi32(static_cast<int>(key));
    const int last = count - 8;
    const __m256i lastD = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + last));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i skip = _mm256_cmpeq_epi32(sv, keys);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_blendv_epi8(sv, dv, skip));
    }
    if (i < count) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last * 4));
        const __m256i skip = _mm256_cmpeq_epi32(sv, keys);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last),
                            _mm256_blendv_epi8(sv, lastD, skip));
    }
}

// Eight pixels of ConstantMixRow32 mixed into dv.
template <bool Key>
__attribute__((target("avx2"))) inline __m256i ConstantMixBlock(__m256i sv, __m256i dv,
                                                                __m256i weight, __m256i keys) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i dLo = _mm256_unpacklo_epi8(dv, zero);
    const __m256i dHi = _mm256_unpackhi_epi8(dv, zero);
    const __m256i diffLo =
        _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpacklo_epi8(sv, zero), dLo), 7);
    const __m256i diffHi =
        _mm256_slli_epi16(_mm256_sub_epi16(_mm256_unpackhi_epi8(sv, zero), dHi), 7);
    __m256i r = _mm256_packus_epi16(_mm256_add_epi16(dLo, _mm256_mulhi_epi16(diffLo, weight)),
                                    _mm256_add_epi16(dHi, _mm256_mulhi_epi16(diffHi, weight)));
    if constexpr (Key) r = _mm256_blendv_epi8(r, dv, _mm256_cmpeq_epi32(sv, keys));
    return r;
}

// ConstantMixRow32 eight pixels at a time (the same lane arithmetic in both halves); a last block
// that overlaps the one before it is mixed from the destination as it was before the row (see
// AlphaOverRow32Avx2).
template <bool Key>
__attribute__((target("avx2"))) void ConstantMixRow32Avx2(std::uint32_t* d, const std::uint8_t* s,
                                                          int count, std::uint32_t p,
                                                          std::uint32_t key) {
    if (count < 8) {
        ConstantMixRow32Sse2<Key>(d, s, count, p, key);
        return;
    }
    const __m256i keys = _mm256_set1_epi32(static_cast<int>(key));
    const std::int16_t w = static_cast<std::int16_t>(2 * p);
    const __m256i weight = _mm256_set_epi16(0, w, w, w, 0, w, w, w, 0, w, w, w, 0, w, w, w);
    const int last = count - 8;
    const __m256i lastD = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + last));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            ConstantMixBlock<Key>(sv, dv, weight, keys));
    }
    if (i < count) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last),
                            ConstantMixBlock<Key>(sv, lastD, weight, keys));
    }
}

// AlphaAddAmountsSse2 in both halves of eight pixels.
__attribute__((target("avx2"))) inline __m256i AlphaAddAmounts(__m256i wide, __m256i factors,
                                                               __m256i weights) {
    const __m256i reciprocal = _mm256_set1_epi16(static_cast<std::int16_t>(0x8081));
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(wide, 0xFF), 0xFF);
    const __m256i tinted =
        _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_mullo_epi16(wide, factors), reciprocal), 7);
    const __m256i weighted = _mm256_mullo_epi16(tinted, weights);
    const __m256i whole = _mm256_srli_epi16(_mm256_mulhi_epu16(weighted, reciprocal), 7);
    return _mm256_blendv_epi8(_mm256_mulhi_epu16(weighted, a), whole,
                              _mm256_cmpeq_epi16(a, _mm256_set1_epi16(255)));
}

// Eight pixels of AlphaAddRow32Sse2 added to dv.
__attribute__((target("avx2"))) inline __m256i AlphaAddBlock(__m256i sv, __m256i dv,
                                                             __m256i factors, __m256i weights) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_set1_epi32(0xFEFEFF);
    const __m256i carries = _mm256_set1_epi32(0x1010100);
    const __m256i lowBits = _mm256_set1_epi32(0x10100);
    const __m256i clear = _mm256_cmpeq_epi32(
        _mm256_and_si256(sv, _mm256_set1_epi32(static_cast<int>(0xFF000000u))), zero);
    const __m256i t =
        _mm256_packus_epi16(AlphaAddAmounts(_mm256_unpacklo_epi8(sv, zero), factors, weights),
                            AlphaAddAmounts(_mm256_unpackhi_epi8(sv, zero), factors, weights));
    // PackedAdd32 in every lane.
    const __m256i l = _mm256_add_epi32(_mm256_and_si256(dv, low), _mm256_and_si256(t, low));
    const __m256i carry = _mm256_and_si256(l, carries);
    const __m256i sum =
        _mm256_or_si256(_mm256_or_si256(_mm256_sub_epi32(carry, _mm256_srli_epi32(carry, 8)), l),
                        _mm256_and_si256(_mm256_or_si256(dv, t), lowBits));
    return _mm256_blendv_epi8(sum, dv, clear);
}

// AlphaAddRow32Sse2 eight pixels at a time; a row of eight or more is done whole, its last block,
// which may overlap the one before it, added to the destination as it was before the row (see
// AlphaOverRow32Avx2).
__attribute__((target("avx2"))) int AlphaAddRow32Avx2(std::uint32_t* d, const std::uint8_t* s,
                                                      int count, std::int16_t r, std::int16_t g,
                                                      std::int16_t b, std::int16_t p) {
    if (count < 8) return 0;
    const __m256i factors = _mm256_set_epi16(0, r, g, b, 0, r, g, b, 0, r, g, b, 0, r, g, b);
    const __m256i weights = _mm256_set_epi16(0, p, p, p, 0, p, p, p, 0, p, p, p, 0, p, p, p);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const int last = count - 8;
    const __m256i lastD = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + last));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * 4));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(sv, top), zero)) == -1) {
            continue;
        }
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            AlphaAddBlock(sv, dv, factors, weights));
    }
    if (i < count) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + last * 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + last),
                            AlphaAddBlock(sv, lastD, factors, weights));
    }
    return count;
}

// ---- Sixteen pixels at a time (AVX-512 with its byte and word instructions) ----
//
// A row ends with a short block done under a lane mask: masked loads never touch memory past the
// row, and a masked store leaves the pixels outside its mask as they are, so a pixel that keeps
// the destination (a colour-keyed or clear one) is simply not written.

// The first count lanes (count < 16) or all of them.
inline __mmask16 LeadingLanes(int count) {
    return count >= 16 ? static_cast<__mmask16>(0xFFFF)
                       : static_cast<__mmask16>((1u << count) - 1u);
}

__attribute__((target("avx512f"))) inline void KeyedCopyRow32Avx512(std::uint32_t* d,
                                                                    const std::uint8_t* s,
                                                                    std::uint32_t key, int count) {
    const __m512i keys = _mm512_set1_epi32(static_cast<int>(key));
    for (int i = 0; i < count; i += 16) {
        const __mmask16 lanes = LeadingLanes(count - i);
        const __m512i sv = _mm512_maskz_loadu_epi32(lanes, s + i * 4);
        _mm512_mask_storeu_epi32(d + i, _mm512_mask_cmpneq_epi32_mask(lanes, sv, keys), sv);
    }
}

// ConstantMixRow32 sixteen pixels at a time: the lane arithmetic of ConstantMixBlock in every
// 128-bit quarter; with Key, the pixels equal to key are not written.
template <bool Key>
__attribute__((target("avx512f,avx512bw"))) inline void ConstantMixRow32Avx512(
    std::uint32_t* d, const std::uint8_t* s, int count, std::uint32_t p, std::uint32_t key) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i keys = _mm512_set1_epi32(static_cast<int>(key));
    const auto w = static_cast<std::uint64_t>(2 * p);
    const __m512i weight = _mm512_set1_epi64(static_cast<long long>(w | w << 16 | w << 32));
    for (int i = 0; i < count; i += 16) {
        __mmask16 lanes = LeadingLanes(count - i);
        const __m512i sv = _mm512_maskz_loadu_epi32(lanes, s + i * 4);
        if constexpr (Key) lanes = _mm512_mask_cmpneq_epi32_mask(lanes, sv, keys);
        const __m512i dv = _mm512_maskz_loadu_epi32(lanes, d + i);
        const __m512i dLo = _mm512_unpacklo_epi8(dv, zero);
        const __m512i dHi = _mm512_unpackhi_epi8(dv, zero);
        const __m512i diffLo =
            _mm512_slli_epi16(_mm512_sub_epi16(_mm512_unpacklo_epi8(sv, zero), dLo), 7);
        const __m512i diffHi =
            _mm512_slli_epi16(_mm512_sub_epi16(_mm512_unpackhi_epi8(sv, zero), dHi), 7);
        const __m512i r =
            _mm512_packus_epi16(_mm512_add_epi16(dLo, _mm512_mulhi_epi16(diffLo, weight)),
                                _mm512_add_epi16(dHi, _mm512_mulhi_epi16(diffHi, weight)));
        _mm512_mask_storeu_epi32(d + i, lanes, r);
    }
}

// Sixteen pixels sv (those of lanes) of AlphaOverRow32Avx512 laid over d: the arithmetic of
// AlphaOverBlock; clear pixels are not written and opaque ones are copied whole.
__attribute__((target("avx512f,avx512bw"))) inline void AlphaOverLanes(std::uint32_t* d, __m512i sv,
                                                                       __mmask16 lanes) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i top = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    // Twice the alpha in the colour words of a pixel, 0 in its top word.
    const __m512i colour = _mm512_set1_epi64(0x0000FFFFFFFFFFFFll);
    const __m512i alpha = _mm512_and_si512(sv, top);
    const __mmask16 drawn = _mm512_mask_cmpneq_epi32_mask(lanes, alpha, zero);
    if (drawn == 0) return;
    const __mmask16 opaque = _mm512_mask_cmpeq_epi32_mask(drawn, alpha, top);
    if (opaque == drawn) {
        _mm512_mask_storeu_epi32(d, drawn, sv);
        return;
    }
    const __m512i dv = _mm512_maskz_loadu_epi32(drawn, d);
    const __m512i sLo = _mm512_unpacklo_epi8(sv, zero);
    const __m512i sHi = _mm512_unpackhi_epi8(sv, zero);
    const __m512i dLo = _mm512_unpacklo_epi8(dv, zero);
    const __m512i dHi = _mm512_unpackhi_epi8(dv, zero);
    const __m512i aLo = _mm512_and_si512(
        _mm512_slli_epi16(_mm512_shufflehi_epi16(_mm512_shufflelo_epi16(sLo, 0xFF), 0xFF), 1),
        colour);
    const __m512i aHi = _mm512_and_si512(
        _mm512_slli_epi16(_mm512_shufflehi_epi16(_mm512_shufflelo_epi16(sHi, 0xFF), 0xFF), 1),
        colour);
    const __m512i mLo = _mm512_add_epi16(
        dLo, _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_sub_epi16(sLo, dLo), 7), aLo));
    const __m512i mHi = _mm512_add_epi16(
        dHi, _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_sub_epi16(sHi, dHi), 7), aHi));
    _mm512_mask_storeu_epi32(d, drawn,
                             _mm512_mask_blend_epi32(opaque, _mm512_packus_epi16(mLo, mHi), sv));
}

// AlphaOverRow32 sixteen pixels at a time.
__attribute__((target("avx512f,avx512bw"))) inline void AlphaOverRow32Avx512(std::uint32_t* d,
                                                                             const std::uint8_t* s,
                                                                             int count) {
    for (int i = 0; i < count; i += 16) {
        const __mmask16 lanes = LeadingLanes(count - i);
        AlphaOverLanes(d + i, _mm512_maskz_loadu_epi32(lanes, s + i * 4), lanes);
    }
}

// AlphaOverCells32 sixteen cells at a time: each cell's value looked up by a permutation of the
// table in one register, then laid over as AlphaOverRow32Avx512 lays its pixels.
__attribute__((target("avx512f,avx512bw"))) void AlphaOverCells32Avx512(
    std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* cells, std::ptrdiff_t cellPitch,
    const std::uint32_t* values, int count, int rows) {
    const __m512i table = _mm512_loadu_si512(values);
    const __m512i sixteen = _mm512_set1_epi32(16);
    const __mmask16 all = 0xFFFF;
    for (int y = 0; y < rows; ++y, d += dPitch, cells += cellPitch) {
        auto* out = reinterpret_cast<std::uint32_t*>(d);
        for (int i = 0; i < count; i += 16) {
            const __mmask16 lanes = LeadingLanes(count - i);
            // Cells past the row are not read: the row may be the last of its image.
            // The zero-masked forms: this compiler's plain cast and widening start from an
            // undefined register, which it then warns of.
            const __m512i c = _mm512_maskz_cvtepu8_epi32(
                all,
                _mm512_maskz_extracti32x4_epi32(0xF, _mm512_maskz_loadu_epi8(lanes, cells + i), 0));
            const __mmask16 known = _mm512_mask_cmplt_epu32_mask(lanes, c, sixteen);
            AlphaOverLanes(out + i, _mm512_maskz_permutexvar_epi32(known, c, table), lanes);
        }
    }
}

// MixWithColourRow32 sixteen pixels at a time, in the 16-bit lanes of MixWithColourSse2: weights
// 256 - p in the colour lanes and 256 in the top lanes, amounts s x p in the colour lanes and 0
// in the top lanes.
__attribute__((target("avx512f,avx512bw"))) void MixWithColourRow32Avx512(std::uint32_t* d,
                                                                          int count,
                                                                          std::uint32_t s,
                                                                          std::uint32_t p) {
    const __m512i zero = _mm512_setzero_si512();
    const auto q = static_cast<std::uint64_t>(256 - p);
    const std::uint64_t r = ((s >> 16) & 0xFFu) * p, g = ((s >> 8) & 0xFFu) * p,
                        b = (s & 0xFFu) * p;
    const __m512i weights =
        _mm512_set1_epi64(static_cast<long long>(q | q << 16 | q << 32 | std::uint64_t{256} << 48));
    const __m512i amounts = _mm512_set1_epi64(static_cast<long long>(b | g << 16 | r << 32));
    for (int i = 0; i < count; i += 16) {
        const __mmask16 lanes = LeadingLanes(count - i);
        const __m512i dv = _mm512_maskz_loadu_epi32(lanes, d + i);
        const __m512i lo = _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(dv, zero), weights), amounts),
            8);
        const __m512i hi = _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(dv, zero), weights), amounts),
            8);
        _mm512_mask_storeu_epi32(d + i, lanes, _mm512_packus_epi16(lo, hi));
    }
}

// The row loops above down the rows of a rectangle, in one call: a tile or a character is
// dozens of short rows, each of which would otherwise pay for its own calls and choice of loop.
__attribute__((target("avx512f"))) void KeyedCopyRect32Avx512(
    std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* s, std::ptrdiff_t sPitch,
    std::uint32_t key, int count, int rows) {
    for (int y = 0; y < rows; ++y, d += dPitch, s += sPitch) {
        KeyedCopyRow32Avx512(reinterpret_cast<std::uint32_t*>(d), s, key, count);
    }
}

template <bool Key>
__attribute__((target("avx512f,avx512bw"))) void ConstantMixRect32Avx512(
    std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* s, std::ptrdiff_t sPitch, int count,
    int rows, std::uint32_t p, std::uint32_t key) {
    for (int y = 0; y < rows; ++y, d += dPitch, s += sPitch) {
        ConstantMixRow32Avx512<Key>(reinterpret_cast<std::uint32_t*>(d), s, count, p, key);
    }
}

__attribute__((target("avx512f,avx512bw"))) void AlphaOverRect32Avx512(std::uint8_t* d,
                                                                       std::ptrdiff_t dPitch,
                                                                       const std::uint8_t* s,
                                                                       std::ptrdiff_t sPitch,
                                                                       int count, int rows) {
    for (int y = 0; y < rows; ++y, d += dPitch, s += sPitch) {
        AlphaOverRow32Avx512(reinterpret_cast<std::uint32_t*>(d), s, count);
    }
}

}  // namespace

namespace {
bool ProcessorHasAvx512() {
    // This runs while the program's globals are built, perhaps before the processor's features
    // are read for it.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
}  // namespace

std::atomic<bool> detail::avx512InUse{ProcessorHasAvx512()};

void AllowAvx512(bool allowed) {
    static const bool has = ProcessorHasAvx512();
    detail::avx512InUse.store(allowed && has, std::memory_order_relaxed);
}

__attribute__((target("avx512f"))) void GatherKeyedCopy32Avx512(
    std::uint32_t* d, const std::uint8_t* src, std::ptrdiff_t pitch, std::uint32_t u,
    std::uint32_t v, std::uint32_t du, std::uint32_t dv, int n, std::uint32_t key) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m512i us =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(u)),
                         _mm512_mullo_epi32(lanes, _mm512_set1_epi32(static_cast<int>(du))));
    __m512i vs =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(v)),
                         _mm512_mullo_epi32(lanes, _mm512_set1_epi32(static_cast<int>(dv))));
    const __m512i du16 = _mm512_set1_epi32(static_cast<int>(du * 16u));
    const __m512i dv16 = _mm512_set1_epi32(static_cast<int>(dv * 16u));
    const __m512i pitches = _mm512_set1_epi32(static_cast<int>(pitch));
    const __m512i keys = _mm512_set1_epi32(static_cast<int>(key));
    // The zero-masked shifts: this compiler's unmasked ones start from an undefined register,
    // which it then warns of.
    const __mmask16 all = 0xFFFF;
    for (int j = 0; j < n; j += 16) {
        const __mmask16 live = LeadingLanes(n - j);
        const __m512i offsets =
            _mm512_add_epi32(_mm512_mullo_epi32(_mm512_maskz_srli_epi32(all, vs, 18), pitches),
                             _mm512_maskz_slli_epi32(all, _mm512_maskz_srli_epi32(all, us, 18), 2));
        // Lanes past the run are not read: their positions may lie outside the source.
        const __m512i texels =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, offsets, src, 1);
        _mm512_mask_storeu_epi32(d + j, _mm512_mask_cmpneq_epi32_mask(live, texels, keys), texels);
        us = _mm512_add_epi32(us, du16);
        vs = _mm512_add_epi32(vs, dv16);
    }
}

// run[j] = the 4-byte texel at (u + j du, v + j dv) for j < n, eight gathered at a time. The
// caller guarantees every position lies in the source and that byte offsets fit in 31 bits.
__attribute__((target("avx2"))) void GatherTexels32Avx2(std::uint8_t* run, const std::uint8_t* src,
                                                        std::ptrdiff_t pitch, std::uint32_t u,
                                                        std::uint32_t v, std::uint32_t du,
                                                        std::uint32_t dv, int n) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i us =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u)),
                         _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(du))));
    __m256i vs =
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(v)),
                         _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(dv))));
    const __m256i du8 = _mm256_set1_epi32(static_cast<int>(du * 8u));
    const __m256i dv8 = _mm256_set1_epi32(static_cast<int>(dv * 8u));
    const __m256i pitches = _mm256_set1_epi32(static_cast<int>(pitch));
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i offsets =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(vs, 18), pitches),
                             _mm256_slli_epi32(_mm256_srli_epi32(us, 18), 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + 4 * j),
                            _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), offsets, 1));
        us = _mm256_add_epi32(us, du8);
        vs = _mm256_add_epi32(vs, dv8);
    }
    u += static_cast<std::uint32_t>(j) * du;
    v += static_cast<std::uint32_t>(j) * dv;
    for (; j < n; ++j, u += du, v += dv) {
        std::memcpy(run + 4 * j,
                    src + std::ptrdiff_t{v >> 18} * pitch + std::ptrdiff_t{u >> 18} * 4, 4);
    }
}

__attribute__((target("avx2"))) void GatherColumns32Avx2(std::uint8_t* run, const std::uint8_t* s,
                                                         const std::int32_t* cols, int n,
                                                         int width) {
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + j));
        // Columns that run one way: the first and the last of eight are the ends of their span.
        // A span of at most eight pixels inside the row is loaded whole and picked from, which
        // costs far less than a gather (a magnified row is all such spans).
        const std::int32_t first = std::min(cols[j], cols[j + 7]);
        const std::int32_t last = std::max(cols[j], cols[j + 7]);
        __m256i v;
        if (last - first < 8 && first + 8 <= width) {
            const __m256i span =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + std::ptrdiff_t{first} * 4));
            v = _mm256_permutevar8x32_epi32(span, _mm256_sub_epi32(c, _mm256_set1_epi32(first)));
        } else {
            v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), c, 4);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run + 4 * j), v);
    }
    for (; j < n; ++j) std::memcpy(run + 4 * j, s + std::ptrdiff_t{cols[j]} * 4, 4);
}

namespace {

// GatherColumns32Avx2 sixteen at a time: a span of at most sixteen pixels inside the row is loaded
// whole and picked from by one permutation (a magnified row is all such spans); a wider one is
// gathered. The last columns go eight at a time.
__attribute__((target("avx512f,avx2"))) void GatherColumns32Avx512(std::uint8_t* run,
                                                                   const std::uint8_t* s,
                                                                   const std::int32_t* cols, int n,
                                                                   int width) {
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m512i c = _mm512_loadu_si512(cols + j);
        const std::int32_t first = std::min(cols[j], cols[j + 15]);
        const std::int32_t last = std::max(cols[j], cols[j + 15]);
        __m512i v;
        if (last - first < 16 && first + 16 <= width) {
            // The zero-masked form: this compiler's plain one starts from an undefined register,
            // which it then warns of.
            v = _mm512_maskz_permutexvar_epi32(0xFFFF,
                                               _mm512_sub_epi32(c, _mm512_set1_epi32(first)),
                                               _mm512_loadu_si512(s + std::ptrdiff_t{first} * 4));
        } else {
            v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), 0xFFFF, c, s, 4);
        }
        _mm512_storeu_si512(run + 4 * j, v);
    }
    if (j < n) GatherColumns32Avx2(run + 4 * j, s, cols + j, n - j, width);
}

}  // namespace

void GatherColumns32(std::uint8_t* run, const std::uint8_t* s, const std::int32_t* cols, int n,
                     int width) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (HasAvx512()) {
        GatherColumns32Avx512(run, s, cols, n, width);
    } else if (avx2) {
        GatherColumns32Avx2(run, s, cols, n, width);
    } else {
        for (int j = 0; j < n; ++j) std::memcpy(run + 4 * j, s + std::ptrdiff_t{cols[j]} * 4, 4);
    }
}

void KeyedCopyRow32(std::uint32_t* d, const std::uint8_t* s, std::uint32_t key, int count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (HasAvx512()) {
        KeyedCopyRow32Avx512(d, s, key, count);
    } else if (avx2) {
        KeyedCopyRow32Avx2(d, s, key, count);
    } else {
        KeyedCopyRow<std::uint32_t>(d, s, key, count);
    }
}

template <bool Key>
void ConstantMixRow32(std::uint32_t* d, const std::uint8_t* s, int count, std::uint32_t p,
                      std::uint32_t key) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (HasAvx512()) {
        ConstantMixRow32Avx512<Key>(d, s, count, p, key);
    } else if (avx2) {
        ConstantMixRow32Avx2<Key>(d, s, count, p, key);
    } else {
        ConstantMixRow32Sse2<Key>(d, s, count, p, key);
    }
}
template void ConstantMixRow32<false>(std::uint32_t*, const std::uint8_t*, int, std::uint32_t,
                                      std::uint32_t);
template void ConstantMixRow32<true>(std::uint32_t*, const std::uint8_t*, int, std::uint32_t,
                                     std::uint32_t);

int MixWithColourRow32(std::uint32_t* d, int count, std::uint32_t s, std::uint32_t p) {
    if (!HasAvx512()) return 0;
    MixWithColourRow32Avx512(d, count, s, p);
    return count;
}

void CopyWhereMaskZeroRow32(std::uint32_t* d, const std::uint32_t* s, const std::uint8_t* mask,
                            int count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        CopyWhereMaskZeroRow32Avx2(d, s, mask, count);
    } else {
        CopyWhereMaskZeroRow(d, s, mask, count);
    }
}

void AlphaMixRow32(std::uint32_t* d, const std::uint8_t* s, int count, std::uint32_t p,
                   bool opaqueWhole) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        AlphaMixRow32Avx2(d, s, count, p, opaqueWhole);
    } else {
        AlphaMixRow32Scalar(d, s, count, p, opaqueWhole);
    }
}

int AlphaAddRow32(const PixelContext& c, std::uint32_t* d, const std::uint8_t* s, int count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Row v of the scale table holds v * x / 255, so its entry 255 is v itself.
    const auto r = static_cast<std::int16_t>(c.brightRow[0][255]);
    const auto g = static_cast<std::int16_t>(c.brightRow[1][255]);
    const auto b = static_cast<std::int16_t>(c.brightRow[2][255]);
    const auto p = static_cast<std::int16_t>(c.param);
    int done = 0;
    if (avx2) done = AlphaAddRow32Avx2(d, s, count, r, g, b, p);
    return done + AlphaAddRow32Sse2(d + done, s + done * 4, count - done,
                                    _mm_set_epi16(0, r, g, b, 0, r, g, b),
                                    _mm_set_epi16(0, p, p, p, 0, p, p, p));
}

void AlphaOverRow32(std::uint32_t* d, const std::uint8_t* s, int count) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (HasAvx512()) {
        AlphaOverRow32Avx512(d, s, count);
    } else if (avx2) {
        AlphaOverRow32Avx2(d, s, count);
    } else {
        AlphaOverRow32Sse2(d, s, count);
    }
}

void KeyedCopyRect32(std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* s,
                     std::ptrdiff_t sPitch, std::uint32_t key, int count, int rows) {
    if (HasAvx512()) {
        KeyedCopyRect32Avx512(d, dPitch, s, sPitch, key, count, rows);
        return;
    }
    for (int y = 0; y < rows; ++y, d += dPitch, s += sPitch) {
        KeyedCopyRow32(reinterpret_cast<std::uint32_t*>(d), s, key, count);
    }
}

template <bool Key>
void ConstantMixRect32(std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* s,
                       std::ptrdiff_t sPitch, int count, int rows, std::uint32_t p,
                       std::uint32_t key) {
    if (HasAvx512()) {
        ConstantMixRect32Avx512<Key>(d, dPitch, s, sPitch, count, rows, p, key);
        return;
    }
    for (int y = 0; y < rows; ++y, d += dPitch, s += sPitch) {
        ConstantMixRow32<Key>(reinterpret_cast<std::uint32_t*>(d), s, count, p, key);
    }
}
template void ConstantMixRect32<false>(std::uint8_t*, std::ptrdiff_t, const std::uint8_t*,
                                       std::ptrdiff_t, int, int, std::uint32_t, std::uint32_t);
template void ConstantMixRect32<true>(std::uint8_t*, std::ptrdiff_t, const std::uint8_t*,
                                      std::ptrdiff_t, int, int, std::uint32_t, std::uint32_t);

bool AlphaOverCells32(std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* cells,
                      std::ptrdiff_t cellPitch, const std::uint32_t* values, int count, int rows) {
    if (!HasAvx512()) return false;
    AlphaOverCells32Avx512(d, dPitch, cells, cellPitch, values, count, rows);
    return true;
}

void AlphaOverRect32(std::uint8_t* d, std::ptrdiff_t dPitch, const std::uint8_t* s,
                     std::ptrdiff_t sPitch, int count, int rows) {
    if (HasAvx512()) {
        AlphaOverRect32Avx512(d, dPitch, s, sPitch, count, rows);
        return;
    }
    for (int y = 0; y < rows; ++y, d += dPitch, s += sPitch) {
        AlphaOverRow32(reinterpret_cast<std::uint32_t*>(d), s, count);
    }
}
#endif

}  // namespace ZiDaz::memimg
