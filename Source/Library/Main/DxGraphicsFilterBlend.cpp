// Graph blend bodies: the 34 blend types (sixteen channel formulas, the RGBA select mix and the
// premultiplied-alpha form of each) mixing a blend image into a source image.
//
// Each type has its own loop, chosen once per request; the premultiplied form is a compile-time
// switch of the same loop. The straight formulas mix in 16-bit fixed point: k = blend alpha x
// ratio weight, and one multiply and one shift move a channel towards the formula's value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELK_BLEND_AVX2 1
#endif

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsFilterPixels.h"

namespace ZiDaz {

namespace {

enum BlendType : int {
    kNormal = 0,
    kRgbaMix = 1,
    kMultiple = 2,
    kDifference = 3,
    kAdd = 4,
    kScreen = 5,
    kOverlay = 6,
    kDodge = 7,
    kBurn = 8,
    kDarken = 9,
    kLighten = 10,
    kSoftLight = 11,
    kHardLight = 12,
    kExclusion = 13,
    kNormalAlphaCh = 14,
    kAddAlphaCh = 15,
    kMultipleAOnly = 16,
    kPremultipliedBase = 17,
};

inline const std::uint32_t* ConstRow(const FilterPixelView& view, int y) {
    return reinterpret_cast<const std::uint32_t*>(view.Pixels +
                                                  static_cast<std::ptrdiff_t>(y) * view.Pitch);
}
inline std::uint32_t* Row(const FilterPixelView& view, int y) {
    return reinterpret_cast<std::uint32_t*>(view.Pixels +
                                            static_cast<std::ptrdiff_t>(y) * view.Pitch);
}

inline int Channel(std::uint32_t w, int shift) {
    return static_cast<int>((w >> shift) & 0xFFu);
}

inline const std::uint8_t* MulRow(int c) {
    return BaseImageModuleState.Multiply255Table[c];
}
inline const std::uint8_t* DivRow(int c) {
    return BaseImageModuleState.Divide255Table[c];
}

// The formulas that divide, raise to a power or choose between halves, tabulated once by (x, y).
struct FormulaTables {
    std::uint8_t Dodge[256][256];
    std::uint8_t Burn[256][256];
    std::uint8_t SoftLight[256][256];
    std::uint8_t Overlay[256][256];
    std::uint8_t HardLight[256][256];
};

const FormulaTables& Tables() {
    static const FormulaTables* tables = [] {
        auto* t = new FormulaTables;
        for (int x = 0; x < 256; ++x) {
            for (int y = 0; y < 256; ++y) {
                int dodge = 255;
                if (y < 255) {
                    dodge = (x * 256) / (255 - y);
                    if (dodge > 255) dodge = 255;
                }
                t->Dodge[x][y] = static_cast<std::uint8_t>(dodge);
                const int low = (2 * x * y) >> 8;
                const int high = std::min(255, ((2 * ((256 - y) * x + 256 * y)) >> 8) - 255);
                t->Overlay[x][y] = static_cast<std::uint8_t>(x < 128 ? low : high);
                t->HardLight[x][y] = static_cast<std::uint8_t>(y < 128 ? low : high);
                int burn = 255 + ((x - 255) * 256) / (y + 1);
                t->Burn[x][y] = static_cast<std::uint8_t>(burn < 0 ? 0 : burn);
                const float v = static_cast<float>(y) / 255.0f;
                const float u = static_cast<float>(x) / 255.0f;
                const float e = y < 128 ? 2.0f * (1.0f - v) : 0.5f / v;
                const float soft = 255.0f * std::pow(u, e);
                t->SoftLight[x][y] =
                    static_cast<std::uint8_t>(soft >= 255.0f ? 255
                                              : soft > 0.0f  ? static_cast<int>(soft)
                                                             : 0);
            }
        }
        return t;
    }();
    return *tables;
}

// f(x, y) of the straight formulas of types 0 and 2..13.
template <int T>
inline int Formula(int x, int y, const FormulaTables& t) {
    if constexpr (T == kNormal) {
        return y;
    } else if constexpr (T == kMultiple) {
        return (x * y) >> 8;
    } else if constexpr (T == kDifference) {
        return x > y ? x - y : 0;
    } else if constexpr (T == kAdd) {
        return x + y > 255 ? 255 : x + y;
    } else if constexpr (T == kScreen) {
        return 255 - (((255 - y) * (255 - x)) >> 8);
    } else if constexpr (T == kOverlay) {
        return t.Overlay[x][y];
    } else if constexpr (T == kHardLight) {
        return t.HardLight[x][y];
    } else if constexpr (T == kDodge) {
        return t.Dodge[x][y];
    } else if constexpr (T == kBurn) {
        return t.Burn[x][y];
    } else if constexpr (T == kDarken) {
        return x < y ? x : y;
    } else if constexpr (T == kLighten) {
        return x > y ? x : y;
    } else if constexpr (T == kSoftLight) {
        return t.SoftLight[x][y];
    } else {
        static_assert(T == kExclusion);
        const int v = (2 * ((128 - y) * x + 128 * y)) >> 8;
        return v > 255 ? 255 : v;
    }
}

template <int T>
inline int MixChannel(int x, int y, int k, const FormulaTables& t) {
    return (x * 65536 + (Formula<T>(x, y, t) - x) * k) >> 16;
}

// Types 0 and 2..13 and their premultiplied forms.
template <int T, bool P>
void FormulaLoop(int r, const FilterPixelView& src, const FilterPixelView& blend,
                 const FilterPixelView& dst, int width, int height) {
    const FormulaTables& t = Tables();
    for (int row = 0; row < height; ++row) {
        const std::uint32_t* s = ConstRow(src, row);
        const std::uint32_t* b = ConstRow(blend, row);
        std::uint32_t* d = Row(dst, row);
        for (int i = 0; i < width; ++i) {
            const std::uint32_t sw = s[i], bw = b[i];
            const int sA = static_cast<int>(sw >> 24);
            const int bA = static_cast<int>(bw >> 24);
            const int k = bA * r;
            std::uint32_t out = sw & 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                int x = Channel(sw, shift), y = Channel(bw, shift);
                if constexpr (P) {
                    x = DivRow(x)[sA];
                    y = DivRow(y)[bA];
                }
                int m = MixChannel<T>(x, y, k, t);
                if constexpr (P) m = MulRow(m & 0xFF)[sA];
                out |= static_cast<std::uint32_t>(m & 0xFF) << shift;
            }
            d[i] = out;
        }
    }
}

// Straight Add, many pixels at a time. f = x + y saturated is never below x, so the mix is
// x + ((f - x) x k) >> 16 exactly: one unsigned high multiply per channel. Each pixel's channels
// are multiplied in 16-bit lanes, in two groups (blue and red, then green), so that no byte
// needs unpacking; the alpha gets weight 0 so that adding the weighted difference keeps the
// source alpha.
//
// Two kinds of run are common in real graphs and need no multiply at all, so each group of pixels
// is checked first:
// - every blend alpha 0 (k = 0): the mix leaves the source pixel as it is;
// - every blend alpha 255 at the full ratio (k = 65280): with d = f - x (0..255) the weighted
//   difference is (d x 65280) >> 16 = d - 1 for d > 0 and 0 for d = 0, so the result is the
//   saturating add less one wherever it moved, and the source where it did not:
//   max(sat(x + y) - 1 saturated at 0, x). The blend alpha is cleared first so that the source
//   alpha passes through unchanged.
//
// The wide loops store to aligned destination addresses: a load or store that straddles two cache
// lines costs a second access, and at these widths nearly every one would.

void AddRowScalar(const std::uint32_t* s, const std::uint32_t* b, std::uint32_t* d,
                  std::ptrdiff_t width, int r) {
    if (width <= 0) return;
    const FormulaTables& t = Tables();
    for (std::ptrdiff_t i = 0; i < width; ++i) {
        const std::uint32_t sw = s[i], bw = b[i];
        const int k = static_cast<int>(bw >> 24) * r;
        std::uint32_t out = sw & 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8) {
            const int m = MixChannel<kAdd>(Channel(sw, shift), Channel(bw, shift), k, t);
            out |= static_cast<std::uint32_t>(m & 0xFF) << shift;
        }
        d[i] = out;
    }
}

// Pixels before the first address of d aligned to the given power of two (none when d is not
// even pixel-aligned), at most width.
std::ptrdiff_t PixelsToAlignment(const std::uint32_t* d, std::ptrdiff_t width, unsigned bytes) {
    const auto address = reinterpret_cast<std::uintptr_t>(d);
    if (address % 4 != 0) return 0;
    const auto head = static_cast<std::ptrdiff_t>(((bytes - address % bytes) % bytes) / 4);
    return std::min(head, width);
}

#if defined(VELK_BLEND_AVX2)
// The byte shuffle that puts each pixel's blend alpha (its byte 3) into both 16-bit halves of the
// pixel, as the high bytes or as the low bytes, the other bytes zero. The shuffle indexes bytes
// within each 16-byte lane, so the pattern repeats every 16 bytes.
struct AlphaPickBytes {
    alignas(64) std::uint8_t bytes[64];
    explicit AlphaPickBytes(bool high) {
        for (int i = 0; i < 64; ++i) {
            const int pixel = (i % 16) / 4;
            const bool take = (i % 2 == 1) == high;
            bytes[i] = take ? static_cast<std::uint8_t>(pixel * 4 + 3) : 0x80;
        }
    }
};

struct Add512 {
    __m512i alphaPick, ratio, greenBytes, one, opaque, visible;
    bool fullRatio;

    __attribute__((target("avx512bw"))) explicit Add512(int r)
        // The blend alpha (byte 3 of each pixel) into both 16-bit halves: as the high byte (x 256)
        // at the full ratio, where that already is k; as the low byte otherwise, times r.
        : alphaPick(_mm512_load_si512(AlphaPickBytes(r == 256).bytes)),
          ratio(_mm512_set1_epi16(static_cast<short>(r))),
          greenBytes(_mm512_set1_epi32(0x0000FF00)),
          one(_mm512_set1_epi8(1)),
          // A blend pixel at or above this word is opaque; below the next one it is transparent.
          opaque(_mm512_set1_epi32(static_cast<int>(0xFF000000u))),
          visible(_mm512_set1_epi32(0x01000000)),
          fullRatio(r == 256) {}

    // Any blend alphas, any ratio. k = bA x r sits in both 16-bit halves of each pixel. Blue and
    // red are multiplied as the low bytes of their halves; green as the high byte of its half,
    // which gives (d x k) >> 8, whose high byte is (d x k) >> 16. The alpha byte is dropped from
    // the difference, so the source alpha passes through.
    __attribute__((target("avx512bw"))) __m512i Mix(__m512i sv, __m512i bv) const {
        // d = min(y, 255 - x), kept only in the bytes each multiply takes.
        const __m512i room = _mm512_ternarylogic_epi32(sv, sv, sv, 0x55);
        __m512i k = _mm512_shuffle_epi8(bv, alphaPick);
        if (!fullRatio) k = _mm512_mullo_epi16(k, ratio);
        const __m512i mEven =
            _mm512_mulhi_epu16(_mm512_maskz_min_epu8(0x5555555555555555ull, bv, room), k);
        const __m512i mGreen =
            _mm512_mulhi_epu16(_mm512_maskz_min_epu8(0x2222222222222222ull, bv, room), k);
        // mEven | (mGreen & greenBytes)
        return _mm512_add_epi8(sv, _mm512_ternarylogic_epi32(mEven, mGreen, greenBytes, 0xF8));
    }

    __attribute__((target("avx512bw"))) __m512i Block(__m512i sv, __m512i bv) const {
        if (fullRatio && _mm512_cmpge_epu32_mask(bv, opaque) == 0xFFFF) {
            const __m512i sat = _mm512_mask_adds_epu8(sv, 0x7777777777777777ull, sv, bv);
            return _mm512_max_epu8(_mm512_subs_epu8(sat, one), sv);
        }
        if (_mm512_cmplt_epu32_mask(bv, visible) == 0xFFFF) return sv;
        return Mix(sv, bv);
    }

    // Fewer than 16 pixels, through masked loads and stores (masked-off pixels are not touched).
    __attribute__((target("avx512bw"))) void Part(const std::uint32_t* s, const std::uint32_t* b,
                                                  std::uint32_t* d, std::ptrdiff_t count) const {
        if (count <= 0) return;
        const auto lanes = static_cast<__mmask16>((1u << count) - 1u);
        const __m512i sv = _mm512_maskz_loadu_epi32(lanes, s);
        const __m512i bv = _mm512_maskz_loadu_epi32(lanes, b);
        _mm512_mask_storeu_epi32(d, lanes, Mix(sv, bv));
    }
};

__attribute__((target("avx512bw"))) void AddRowAvx512(const std::uint32_t* s,
                                                      const std::uint32_t* b, std::uint32_t* d,
                                                      std::ptrdiff_t width, int r) {
    const Add512 add(r);
    std::ptrdiff_t i = PixelsToAlignment(d, width, 64);
    add.Part(s, b, d, i);
    for (; i + 16 <= width; i += 16) {
        const __m512i sv = _mm512_loadu_si512(s + i);
        const __m512i bv = _mm512_loadu_si512(b + i);
        _mm512_storeu_si512(d + i, add.Block(sv, bv));
    }
    add.Part(s + i, b + i, d + i, width - i);
}

__attribute__((target("avx2"))) std::ptrdiff_t AddRowAvx2(const std::uint32_t* s,
                                                          const std::uint32_t* b, std::uint32_t* d,
                                                          std::ptrdiff_t width, int r) {
    const bool fullRatio = r == 256;
    // The same steps as the widest loop's, with the two masks of the last one taken apart.
    const __m256i alphaPick =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(AlphaPickBytes(fullRatio).bytes));
    const __m256i ratio = _mm256_set1_epi16(static_cast<short>(r));
    const __m256i evenBytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i greenBytes = _mm256_set1_epi32(0x0000FF00);
    const __m256i colours = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i alphas = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i one = _mm256_set1_epi8(1);
    std::ptrdiff_t i = 0;
    for (; i + 8 <= width; i += 8) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        // testc: every alpha bit set; testz: none set.
        if (fullRatio && _mm256_testc_si256(bv, alphas)) {
            const __m256i sat = _mm256_adds_epu8(sv, _mm256_and_si256(bv, colours));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                                _mm256_max_epu8(_mm256_subs_epu8(sat, one), sv));
            continue;
        }
        if (_mm256_testz_si256(bv, alphas)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), sv);
            continue;
        }
        const __m256i diff = _mm256_sub_epi8(_mm256_adds_epu8(sv, bv), sv);
        __m256i k = _mm256_shuffle_epi8(bv, alphaPick);
        if (!fullRatio) k = _mm256_mullo_epi16(k, ratio);
        const __m256i mEven = _mm256_mulhi_epu16(_mm256_and_si256(diff, evenBytes), k);
        const __m256i mGreen = _mm256_mulhi_epu16(_mm256_and_si256(diff, greenBytes), k);
        const __m256i m = _mm256_or_si256(mEven, _mm256_and_si256(mGreen, greenBytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_add_epi8(sv, m));
    }
    return i;
}

bool HasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512bw") != 0;
    return has;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

#if defined(__SSE2__)
// Four vectors share one check: the narrow registers leave little room for a test per vector.
std::ptrdiff_t AddRowSse2(const std::uint32_t* s, const std::uint32_t* b, std::uint32_t* d,
                          std::ptrdiff_t width, int r) {
    const __m128i ratio = _mm_set1_epi32(r);
    const __m128i evenBytes = _mm_set1_epi16(0x00FF);
    const __m128i colours = _mm_set1_epi32(0x00FFFFFF);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    const bool fullRatio = r == 256;
    // One bit per byte; the alpha bytes are bits 3, 7, 11 and 15.
    const int alphaBits = 0x8888;
    auto load = [](const std::uint32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    auto store = [](std::uint32_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    };
    auto mix = [&](__m128i sv, __m128i bv) {
        const __m128i diff = _mm_sub_epi8(_mm_adds_epu8(sv, bv), sv);
        const __m128i kOdd = _mm_mullo_epi16(_mm_srli_epi32(bv, 24), ratio);
        const __m128i kEven = _mm_or_si128(kOdd, _mm_slli_epi32(kOdd, 16));
        const __m128i mEven = _mm_mulhi_epu16(_mm_and_si128(diff, evenBytes), kEven);
        const __m128i mOdd = _mm_mulhi_epu16(_mm_srli_epi16(diff, 8), kOdd);
        return _mm_add_epi8(sv, _mm_or_si128(mEven, _mm_slli_epi16(mOdd, 8)));
    };
    std::ptrdiff_t i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m128i b0 = load(b + i), b1 = load(b + i + 4), b2 = load(b + i + 8),
                      b3 = load(b + i + 12);
        const __m128i all = _mm_and_si128(_mm_and_si128(b0, b1), _mm_and_si128(b2, b3));
        const __m128i any = _mm_or_si128(_mm_or_si128(b0, b1), _mm_or_si128(b2, b3));
        const __m128i bs[4] = {b0, b1, b2, b3};
        if (fullRatio && (_mm_movemask_epi8(_mm_cmpeq_epi8(all, ones)) & alphaBits) == alphaBits) {
            for (int j = 0; j < 4; ++j) {
                const __m128i sv = load(s + i + 4 * j);
                const __m128i sat = _mm_adds_epu8(sv, _mm_and_si128(bs[j], colours));
                store(d + i + 4 * j, _mm_max_epu8(_mm_subs_epu8(sat, one), sv));
            }
        } else if ((_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) & alphaBits) == alphaBits) {
            for (int j = 0; j < 4; ++j) store(d + i + 4 * j, load(s + i + 4 * j));
        } else {
            for (int j = 0; j < 4; ++j) store(d + i + 4 * j, mix(load(s + i + 4 * j), bs[j]));
        }
    }
    for (; i + 4 <= width; i += 4) store(d + i, mix(load(s + i), load(b + i)));
    return i;
}
#endif

int gVectorLimit = 512;

void AddRow(const std::uint32_t* s, const std::uint32_t* b, std::uint32_t* d, std::ptrdiff_t width,
            int r) {
    std::ptrdiff_t i = 0;
    const int limit = gVectorLimit;
#if defined(VELK_BLEND_AVX2)
    if (limit >= 512 && HasAvx512()) {
        AddRowAvx512(s, b, d, width, r);
        return;
    }
    if (limit >= 256 && HasAvx2()) {
        i = PixelsToAlignment(d, width, 32);
        AddRowScalar(s, b, d, i, r);
        i += AddRowAvx2(s + i, b + i, d + i, width - i, r);
        AddRowScalar(s + i, b + i, d + i, width - i, r);
        return;
    }
#endif
#if defined(__SSE2__)
    if (limit >= 128) {
        i = PixelsToAlignment(d, width, 16);
        AddRowScalar(s, b, d, i, r);
        i += AddRowSse2(s + i, b + i, d + i, width - i, r);
    }
#endif
    AddRowScalar(s + i, b + i, d + i, width - i, r);
}

void AddLoop(int r, const FilterPixelView& src, const FilterPixelView& blend,
             const FilterPixelView& dst, int width, int height) {
    if (width <= 0 || height <= 0) return;
    // Rows that follow each other without padding in all three images are one long row: the
    // per-row set-up then costs nothing on a whole graph.
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(width) * 4;
    if (src.Pitch == rowBytes && blend.Pitch == rowBytes && dst.Pitch == rowBytes) {
        AddRow(ConstRow(src, 0), ConstRow(blend, 0), Row(dst, 0),
               rowBytes / 4 * static_cast<std::ptrdiff_t>(height), r);
        return;
    }
    for (int row = 0; row < height; ++row) {
        AddRow(ConstRow(src, row), ConstRow(blend, row), Row(dst, row), width, r);
    }
}

// Types 14 (Normal_AlphaCh), 15 (Add_AlphaCh) and their forms 31 and 32: the blend pixel laid
// over the source with both alphas; the output alpha is the combined one.
template <bool P, bool AddForm>
void AlphaComposeLoop(int r, const FilterPixelView& src, const FilterPixelView& blend,
                      const FilterPixelView& dst, int width, int height) {
    for (int row = 0; row < height; ++row) {
        const std::uint32_t* s = ConstRow(src, row);
        const std::uint32_t* b = ConstRow(blend, row);
        std::uint32_t* d = Row(dst, row);
        for (int i = 0; i < width; ++i) {
            const std::uint32_t sw = s[i], bw = b[i];
            const unsigned sA = sw >> 24;
            const unsigned bA = bw >> 24;
            const unsigned a = (bA * static_cast<unsigned>(r)) >> 8;
            const unsigned sWeight = sA * (256 - a);
            const unsigned bWeight = a * 256;
            const unsigned combined = sWeight + bWeight;
            const unsigned outA = combined >> 8;
            if ((AddForm ? outA : combined) == 0) {
                // Nothing to mix: the pixel is transparent black rather than undefined.
                d[i] = 0;
                continue;
            }
            std::uint32_t out = outA << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                unsigned x = static_cast<unsigned>(Channel(sw, shift));
                unsigned y = static_cast<unsigned>(Channel(bw, shift));
                if constexpr (P) {
                    x = DivRow(static_cast<int>(x))[sA];
                    y = DivRow(static_cast<int>(y))[bA];
                }
                unsigned q;
                if constexpr (AddForm) {
                    q = (y * a + x * sA) / outA;
                    if (q > 255) q = 255;
                } else {
                    q = ((x * sWeight + y * bWeight) / combined) & 0xFF;
                }
                if constexpr (P) q = MulRow(static_cast<int>(q))[outA];
                out |= q << shift;
            }
            d[i] = out;
        }
    }
}

// Types 16 (Multiple_AOnly) and 33: only the alpha is multiplied.
template <bool P>
void AlphaOnlyLoop(int r, const FilterPixelView& src, const FilterPixelView& blend,
                   const FilterPixelView& dst, int width, int height) {
    const int weight = r * 255;
    for (int row = 0; row < height; ++row) {
        const std::uint32_t* s = ConstRow(src, row);
        const std::uint32_t* b = ConstRow(blend, row);
        std::uint32_t* d = Row(dst, row);
        for (int i = 0; i < width; ++i) {
            const std::uint32_t sw = s[i];
            const int sA = static_cast<int>(sw >> 24);
            const int bA = static_cast<int>(b[i] >> 24);
            const int outA = (sA * 65536 + (((bA * sA) >> 8) - sA) * weight) >> 16;
            if constexpr (P) {
                d[i] = static_cast<std::uint32_t>(MulRow(DivRow(Channel(sw, 0))[sA])[outA]) |
                       static_cast<std::uint32_t>(MulRow(DivRow(Channel(sw, 8))[sA])[outA]) << 8 |
                       static_cast<std::uint32_t>(MulRow(DivRow(Channel(sw, 16))[sA])[outA]) << 16 |
                       static_cast<std::uint32_t>(outA) << 24;
            } else {
                d[i] = (sw & 0x00FFFFFFu) | static_cast<std::uint32_t>(outA) << 24;
            }
        }
    }
}

template <bool P>
int RunBasicType(int base, int r, const FilterPixelView& src, const FilterPixelView& blend,
                 const FilterPixelView& dst, int width, int height) {
    switch (base) {
        case kNormal:
            FormulaLoop<kNormal, P>(r, src, blend, dst, width, height);
            break;
        case kMultiple:
            FormulaLoop<kMultiple, P>(r, src, blend, dst, width, height);
            break;
        case kDifference:
            FormulaLoop<kDifference, P>(r, src, blend, dst, width, height);
            break;
        case kAdd:
            if constexpr (P) {
                FormulaLoop<kAdd, P>(r, src, blend, dst, width, height);
            } else {
                AddLoop(r, src, blend, dst, width, height);
            }
            break;
        case kScreen:
            FormulaLoop<kScreen, P>(r, src, blend, dst, width, height);
            break;
        case kOverlay:
            FormulaLoop<kOverlay, P>(r, src, blend, dst, width, height);
            break;
        case kDodge:
            FormulaLoop<kDodge, P>(r, src, blend, dst, width, height);
            break;
        case kBurn:
            FormulaLoop<kBurn, P>(r, src, blend, dst, width, height);
            break;
        case kDarken:
            FormulaLoop<kDarken, P>(r, src, blend, dst, width, height);
            break;
        case kLighten:
            FormulaLoop<kLighten, P>(r, src, blend, dst, width, height);
            break;
        case kSoftLight:
            FormulaLoop<kSoftLight, P>(r, src, blend, dst, width, height);
            break;
        case kHardLight:
            FormulaLoop<kHardLight, P>(r, src, blend, dst, width, height);
            break;
        case kExclusion:
            FormulaLoop<kExclusion, P>(r, src, blend, dst, width, height);
            break;
        case kNormalAlphaCh:
            AlphaComposeLoop<P, false>(r, src, blend, dst, width, height);
            break;
        case kAddAlphaCh:
            AlphaComposeLoop<P, true>(r, src, blend, dst, width, height);
            break;
        case kMultipleAOnly:
            AlphaOnlyLoop<P>(r, src, blend, dst, width, height);
            break;
        default:
            return -1;
    }
    return 0;
}

// What a select-mix code gives, as the devices' general mix program gives it: the channel of the
// largest code not above it among the eight channels (0..3 the source's red, green, blue, alpha;
// 4..7 the blend graph's), 8 (nothing) and 12 (full); a code below 0 counts as 0. Both renderers
// then draw the same bytes for every code.
struct SelectorPick {
    int word;   // 0 source, 1 blend graph, -1 a constant
    int shift;  // byte position within the word
    std::uint32_t constant;
};

inline SelectorPick PickOfSelector(int selector) {
    static const int shifts[4] = {16, 8, 0, 24};
    if (selector >= 12) return {-1, 0, 0xFFu};
    if (selector >= 8) return {-1, 0, 0u};
    const int code = selector < 0 ? 0 : selector;
    return {code >= 4 ? 1 : 0, shifts[code & 3], 0u};
}

bool TakeBlendImages(FilterRunInfo* info) {
    return LockFilterImages(info, 1, -1, -1, nullptr) == 0;
}

int WorkSize(int work, int a, int b, int c) {
    int v = work;
    if (v > a) v = a;
    if (v > b) v = b;
    if (v > c) v = c;
    return v < 0 ? 0 : v;
}

}  // namespace

int BlendRatioWeight(float ratio) {
    if (!(ratio > 0.0f)) return 0;
    if (ratio >= 1.0f) return 256;
    return static_cast<int>(ratio * 256.0f);
}

void SetBlendVectorLimit(int bits) {
    gVectorLimit = bits;
}

int SoftBlendBasic(int type, float ratio, const FilterPixelView& src, const FilterPixelView& blend,
                   const FilterPixelView& dst, int width, int height) {
    if (type < 0 || type >= kGraphBlendTypeCount || type == kRgbaMix ||
        type == kRgbaMix + kPremultipliedBase) {
        return -1;
    }
    const int r = BlendRatioWeight(ratio);
    if (type >= kPremultipliedBase) {
        return RunBasicType<true>(type - kPremultipliedBase, r, src, blend, dst, width, height);
    }
    return RunBasicType<false>(type, r, src, blend, dst, width, height);
}

void SoftBlendRgbaMix(const int selectors[4], const FilterPixelView& src,
                      const FilterPixelView& blend, const FilterPixelView& dst, int width,
                      int height) {
    // Output channel order red, green, blue, alpha; byte shifts 16, 8, 0, 24.
    static const int outShifts[4] = {16, 8, 0, 24};
    SelectorPick picks[4];
    for (int c = 0; c < 4; ++c) picks[c] = PickOfSelector(selectors[c]);
    for (int row = 0; row < height; ++row) {
        const std::uint32_t* s = ConstRow(src, row);
        const std::uint32_t* b = ConstRow(blend, row);
        std::uint32_t* d = Row(dst, row);
        for (int i = 0; i < width; ++i) {
            const std::uint32_t words[2] = {s[i], b[i]};
            std::uint32_t out = 0;
            for (int c = 0; c < 4; ++c) {
                const SelectorPick& p = picks[c];
                const std::uint32_t v =
                    p.word < 0 ? p.constant : (words[p.word] >> p.shift) & 0xFFu;
                out |= v << outShifts[c];
            }
            d[i] = out;
        }
    }
}

int BlendGraphBasic(FilterRunInfo* info, int p) {
    if (GraphicsSystemState.ShadersUsable == 1) {
        Backend_Blend_Basic(info, p);
        return 0;
    }
    const int type = info->Mode;
    if (type < 0 || type >= kGraphBlendTypeCount || type == kRgbaMix ||
        type == kRgbaMix + kPremultipliedBase) {
        return -1;
    }
    if (!TakeBlendImages(info)) return -1;
    const int width = WorkSize(info->WorkWidth, info->SourceImage.Width, info->BlendImage.Width,
                               info->DestImage.Width);
    const int height = WorkSize(info->WorkHeight, info->SourceImage.Height, info->BlendImage.Height,
                                info->DestImage.Height);
    SoftBlendBasic(type, info->BlendRatio, FilterViewOf(info->SourceImage),
                   FilterViewOf(info->BlendImage), FilterViewOf(info->DestImage), width, height);
    return UnlockFilterImages(info);
}

int BlendGraphRgbaMix(FilterRunInfo* info, int red, int green, int blue, int alpha, int p) {
    if (GraphicsSystemState.ShadersUsable == 1) {
        Backend_Blend_RgbaMix(info, red, green, blue, alpha, p);
        return 0;
    }
    if (!TakeBlendImages(info)) return -1;
    const int width = WorkSize(info->WorkWidth, info->SourceImage.Width, info->BlendImage.Width,
                               info->DestImage.Width);
    const int height = WorkSize(info->WorkHeight, info->SourceImage.Height, info->BlendImage.Height,
                                info->DestImage.Height);
    const int selectors[4] = {red, green, blue, alpha};
    SoftBlendRgbaMix(selectors, FilterViewOf(info->SourceImage), FilterViewOf(info->BlendImage),
                     FilterViewOf(info->DestImage), width, height);
    return UnlockFilterImages(info);
}

}  // namespace ZiDaz
