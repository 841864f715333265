#include "runtime/data/DataFileBuffer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "runtime/base/LibraryFile.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/dictionary/MessageDictionary.h"

DataFileBuffer TheDataFileBuffer;

void DataFileBuffer::Load(std::vector<std::uint8_t> fileBytes) {
    bytes = std::move(fileBytes);
    position = 0;
    damaged = false;
}

void DataFileBuffer::Release() {
    bytes.clear();
    bytes.shrink_to_fit();
    position = 0;
}

std::int16_t DataFileBuffer::ReadInt16() {
    if (!Has(2)) {
        damaged = true;
        return 0;
    }
    const std::uint8_t* p = bytes.data() + position;
    position += 2;
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

void DataFileBuffer::ReadInt32s(std::int32_t* out, std::size_t count) {
    if (count == 0) return;
    if (count > Remaining() / 4 || !Has(count * 4)) {
        damaged = true;
        std::fill(out, out + count, 0);
        return;
    }
    const std::uint8_t* p = bytes.data() + position;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, p, count * 4);
    } else {
        for (std::size_t i = 0; i < count; ++i, p += 4) {
            out[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                               (static_cast<std::uint32_t>(p[1]) << 8) |
                                               (static_cast<std::uint32_t>(p[2]) << 16) |
                                               (static_cast<std::uint32_t>(p[3]) << 24));
        }
    }
    position += static_cast<std::int32_t>(count * 4);
}

std::vector<std::uint8_t> DataFileBuffer::ReadBytes(std::size_t count) {
    if (!Has(count)) {
        damaged = true;
        return {};
    }
    std::vector<std::uint8_t> out(bytes.begin() + position, bytes.begin() + position + count);
    position += static_cast<std::int32_t>(count);
    return out;
}

bool DataFileBuffer::TakeStoredText(std::size_t limit, std::string_view* stored) {
    const std::int32_t length = ReadInt32();
    if (damaged) return false;
    if (length < 0 || !Has(static_cast<std::size_t>(length)) ||
        (limit != 0 && static_cast<std::size_t>(length) > limit)) {
        damaged = true;
        return false;
    }
    const char* text = reinterpret_cast<const char*>(bytes.data() + position);
    *stored = std::string_view(text, strnlen(text, static_cast<std::size_t>(length)));
    position += length;
    return true;
}

std::string DataFileBuffer::ReadString(std::size_t limit) {
    std::string_view stored;
    if (!TakeStoredText(limit, &stored)) return {};
    std::string text = utf8 ? std::string(stored) : ConvertGameTextToUtf8(stored);
    // The field holds the text and its terminating zero, stored or not.
    if (limit != 0 && text.size() + 1 > limit) {
        damaged = true;
        return {};
    }
    return text;
}

RecordText DataFileBuffer::ReadText(std::size_t limit, RecordArena* arena) {
    const auto make = [arena](std::string_view text) {
        return arena ? RecordText::In(*arena, text) : RecordText(text);
    };
    if (!utf8) return make(ReadString(limit));
    std::string_view stored;
    if (!TakeStoredText(limit, &stored)) return {};
    // The field holds the text and its terminating zero, stored or not.
    if (limit != 0 && stored.size() + 1 > limit) {
        damaged = true;
        return {};
    }
    return make(stored);
}

std::int32_t DataFileBuffer::ReadCount(std::size_t minItemBytes, bool negativeIsDamage) {
    const std::int32_t count = ReadInt32();
    if (damaged) return 0;
    if (count < 0) {
        if (negativeIsDamage) damaged = true;
        return 0;
    }
    if (minItemBytes != 0 && static_cast<std::size_t>(count) > Remaining() / minItemBytes) {
        damaged = true;
        return 0;
    }
    return count;
}

std::uint8_t DataFileBuffer::Sum(std::size_t start, std::size_t end) const {
    std::uint32_t sum = 0;
    if (end > bytes.size()) end = bytes.size();
    for (std::size_t i = start; i < end; ++i) sum += bytes[i];
    return static_cast<std::uint8_t>(sum);
}

ScrambledHeaderForm ClassifyShortHeader(const std::uint8_t* header, std::uint8_t kindLetter) {
    if (header[1] == 'V' && header[4] == 'E' && header[5] == 'L' && header[7] == 'K' &&
        header[8] == kindLetter) {
        return ScrambledHeaderForm::Plain;
    }
    if (header[1] == 'P' && header[5] == 'T' && header[7] == 'K') {
        return ScrambledHeaderForm::Protected;
    }
    return ScrambledHeaderForm::Scrambled;
}

namespace {

// The jump of `steps` generator steps at once: state -> state * multiplier + increment.
struct GeneratorJump {
    std::uint32_t multiplier = 1;
    std::uint32_t increment = 0;

    explicit GeneratorJump(int steps) {
        for (int i = 0; i < steps; ++i) {
            increment = increment * 214013u + 2531011u;
            multiplier *= 214013u;
        }
    }
    std::uint32_t operator()(std::uint32_t state) const { return state * multiplier + increment; }
};

// The bits a generator state gives the scrambling: ((state >> 16) & 0x7FFF) >> 12.
inline std::uint8_t ScrambleBits(std::uint32_t state) {
    return static_cast<std::uint8_t>((state >> 28) & 7u);
}

// One generator split into `lanes` lanes: lane j holds the state of draw j, j + lanes, ... so
// that the next `lanes` draws are independent of one another.
template <int kLanes>
struct GeneratorLanes {
    std::uint32_t state[kLanes];
    GeneratorJump jump{kLanes};

    explicit GeneratorLanes(std::uint32_t seed) {
        const GeneratorJump step(1);
        for (std::uint32_t& lane : state) lane = seed = step(seed);
    }
};

// The scrambling bits of a block of bytes, made in a buffer before they touch the file: the first
// seed's draws for every byte, the second's for every other byte from the first, the third's for
// every fifth. The block's length is a multiple of 80 (five rows of sixteen), so that every
// generator's pattern starts afresh at each block.
constexpr std::size_t kMaskBlock = 4000;

#if defined(__SSE2__) && defined(__x86_64__)
// The low 32 bits of lane-wise products (SSE2 has only the 64-bit products of even lanes).
inline __m128i MulLo32(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Four lanes of a generator: their bits now (in 32-bit lanes), then one jump.
struct Lanes4 {
    __m128i state, multiplier, increment;
    __m128i Draw() {
        const __m128i bits = _mm_srli_epi32(state, 28);
        state = _mm_add_epi32(MulLo32(state, multiplier), increment);
        return _mm_and_si128(bits, _mm_set1_epi32(7));
    }
};

template <int kLanes>
void LoadLanes(const GeneratorLanes<kLanes>& g, Lanes4* out) {
    for (int v = 0; v < kLanes / 4; ++v) {
        out[v].state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.state + 4 * v));
        out[v].multiplier = _mm_set1_epi32(static_cast<int>(g.jump.multiplier));
        out[v].increment = _mm_set1_epi32(static_cast<int>(g.jump.increment));
    }
}
template <int kLanes>
void StoreLanes(GeneratorLanes<kLanes>& g, const Lanes4* in) {
    for (int v = 0; v < kLanes / 4; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g.state + 4 * v), in[v].state);
    }
}
#endif

// Fills mask[0, length) (length a multiple of 80) with the bits of the seeds taking part.
void MakeMask(std::uint8_t* mask, std::size_t length, int seedCount, GeneratorLanes<16>& first,
              GeneratorLanes<8>& second, GeneratorLanes<16>& third) {
#if defined(__SSE2__) && defined(__x86_64__)
    Lanes4 a[4], b[2]{};  // b is drawn from only with a second seed
    LoadLanes(first, a);
    if (seedCount >= 2) LoadLanes(second, b);
    for (std::size_t i = 0; i < length; i += 16) {
        const __m128i low = _mm_packs_epi32(a[0].Draw(), a[1].Draw());
        const __m128i high = _mm_packs_epi32(a[2].Draw(), a[3].Draw());
        __m128i bits = _mm_packus_epi16(low, high);
        if (seedCount >= 2) {
            // Eight draws in 16-bit lanes: as bytes, each lands on an even offset.
            bits = _mm_xor_si128(bits, _mm_packs_epi32(b[0].Draw(), b[1].Draw()));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + i), bits);
    }
    StoreLanes(first, a);
    if (seedCount >= 2) StoreLanes(second, b);
#else
    for (std::size_t i = 0; i < length; i += 16) {
        for (int j = 0; j < 16; ++j) {
            mask[i + j] = ScrambleBits(first.state[j]);
            first.state[j] = first.jump(first.state[j]);
        }
        if (seedCount >= 2) {
            for (int j = 0; j < 8; ++j) {
                mask[i + 2 * j] ^= ScrambleBits(second.state[j]);
                second.state[j] = second.jump(second.state[j]);
            }
        }
    }
#endif
    if (seedCount >= 3) {
        for (std::size_t i = 0; i < length; i += 80) {
            for (int j = 0; j < 16; ++j) {
                mask[i + 5 * static_cast<std::size_t>(j)] ^= ScrambleBits(third.state[j]);
                third.state[j] = third.jump(third.state[j]);
            }
        }
    }
}

// bytes ^= mask over length bytes; the sum (modulo 2^32) of the bytes before or after.
std::uint32_t ApplyMask(std::uint8_t* bytes, const std::uint8_t* mask, std::size_t length,
                        bool sumBefore) {
    std::size_t i = 0;
    std::uint32_t sum = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    __m128i sums = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i after =
            _mm_xor_si128(before, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), after);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(sumBefore ? before : after, zero));
    }
    sum = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
          static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
    for (; i < length; ++i) {
        const std::uint8_t before = bytes[i];
        bytes[i] = before ^ mask[i];
        sum += sumBefore ? before : bytes[i];
    }
    return sum;
}

// The sum of bytes[start, end) modulo 2^32.
std::uint32_t ByteSum(const std::uint8_t* bytes, std::size_t start, std::size_t end) {
    std::uint32_t s = 0;
    std::size_t i = start;
#if defined(__SSE2__) && defined(__x86_64__)
    __m128i sums = _mm_setzero_si128();
    for (; end - i >= 16; i += 16) {
        sums = _mm_add_epi64(
            sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)),
                               _mm_setzero_si128()));
    }
    s = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
#endif
    for (; i < end; ++i) s += bytes[i];
    return s;
}

#if defined(__x86_64__)
// The same pass eight lanes at a time, in blocks of 160 bytes (five vectors of 32): the first
// seed's draws fill every byte, the second's every other byte, the third's every fifth, and 160
// is where the fifth bytes line up with the vectors again. Each generator is split into lanes
// placed so that packing the lanes' bits down to bytes puts them in the order of the bytes, and
// the bits are XOR-ed straight into the file, which is summed on the way.
struct Avx2Generators {
    // First seed: four vectors, draw order {0-3, 16-19}, {4-7, 20-23}, {8-11, 24-27},
    // {12-15, 28-31} of each 32 bytes. Second seed: two vectors, draws {0-3, 8-11}, {4-7, 12-15}
    // of each 32 bytes (byte = 2 x draw). Third seed: four vectors like the first, 32 draws per
    // block.
    alignas(32) std::uint32_t first[4][8];
    alignas(32) std::uint32_t second[2][8];
    alignas(32) std::uint32_t third[4][8];

    Avx2Generators(int seedCount, const std::uint8_t* seeds) {
        const auto fill = [](std::uint32_t seed, std::uint32_t(*out)[8], int vectors, int span) {
            const GeneratorJump step(1);
            std::uint32_t draws[32];
            std::uint32_t state = seed;
            for (std::uint32_t& d : draws) d = state = step(state);
            for (int v = 0; v < vectors; ++v) {
                for (int l = 0; l < 8; ++l) {
                    out[v][l] = draws[(l < 4 ? 0 : span / 2) + 4 * v + (l & 3)];
                }
            }
        };
        fill(seeds[0], first, 4, 32);
        fill(seedCount >= 2 ? seeds[1] : 0, second, 2, 16);
        fill(seedCount >= 3 ? seeds[2] : 0, third, 4, 32);
    }
};

// For each 32-byte vector of a block, where the third seed's draws go: byte p of vector k takes
// draw (32k + p) / 5 when 32k + p is a multiple of five (its place within the 16 draws its half
// of the source holds), else nothing (0x80).
struct ThirdSeedPlaces {
    alignas(32) std::uint8_t control[5][32];
    ThirdSeedPlaces() {
        for (int k = 0; k < 5; ++k) {
            for (int p = 0; p < 32; ++p) {
                const int at = 32 * k + p;
                control[k][p] = at % 5 == 0 ? static_cast<std::uint8_t>((at / 5) & 15) : 0x80;
            }
        }
    }
};

#define VELK_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

VELK_AVX2_INLINE __m256i DrawBits8(__m256i& state, __m256i multiplier, __m256i increment) {
    // Bits 28-31 now; bit 31 is cleared once the draws are packed.
    const __m256i bits = _mm256_srli_epi32(state, 28);
    state = _mm256_add_epi32(_mm256_mullo_epi32(state, multiplier), increment);
    return bits;
}

// The generators' lanes in registers, and what a block needs besides.
struct Avx2Block {
    __m256i a0, a1, a2, a3, b0, b1, c0, c1, c2, c3;
    __m256i m16, c16, m32, c32;
    __m256i controls[5];
    bool useSecond, useThird;
};

VELK_AVX2_INLINE __m256i LoadLanes8(const std::uint32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

// The five mask vectors of the next block.
VELK_AVX2_INLINE void MakeAvx2Block(Avx2Block& r, __m256i* mask) {
    __m256i thirdLow = _mm256_setzero_si256(), thirdBoth = thirdLow, thirdHigh = thirdLow;
    if (r.useThird) {
        const __m256i d01 =
            _mm256_packs_epi32(DrawBits8(r.c0, r.m32, r.c32), DrawBits8(r.c1, r.m32, r.c32));
        const __m256i d23 =
            _mm256_packs_epi32(DrawBits8(r.c2, r.m32, r.c32), DrawBits8(r.c3, r.m32, r.c32));
        thirdBoth = _mm256_packus_epi16(d01, d23);
        thirdLow = _mm256_permute2x128_si256(thirdBoth, thirdBoth, 0x00);
        thirdHigh = _mm256_permute2x128_si256(thirdBoth, thirdBoth, 0x11);
    }
    const __m256i low3 = _mm256_set1_epi8(7);
    for (int k = 0; k < 5; ++k) {
        const __m256i p01 =
            _mm256_packs_epi32(DrawBits8(r.a0, r.m32, r.c32), DrawBits8(r.a1, r.m32, r.c32));
        const __m256i p23 =
            _mm256_packs_epi32(DrawBits8(r.a2, r.m32, r.c32), DrawBits8(r.a3, r.m32, r.c32));
        __m256i bits = _mm256_packus_epi16(p01, p23);
        if (r.useSecond) {
            bits = _mm256_xor_si256(bits, _mm256_packs_epi32(DrawBits8(r.b0, r.m16, r.c16),
                                                             DrawBits8(r.b1, r.m16, r.c16)));
        }
        if (r.useThird) {
            const __m256i source = k < 2 ? thirdLow : k == 2 ? thirdBoth : thirdHigh;
            bits = _mm256_xor_si256(bits, _mm256_shuffle_epi8(source, r.controls[k]));
        }
        mask[k] = _mm256_and_si256(bits, low3);
    }
}

__attribute__((target("avx2"))) std::uint32_t ScrambleAvx2(std::uint8_t* bytes, std::size_t length,
                                                           int seedCount, const std::uint8_t* seeds,
                                                           bool sumBefore) {
    static const ThirdSeedPlaces places;
    const Avx2Generators g(seedCount, seeds);
    const GeneratorJump jump16(16), jump32(32);
    Avx2Block r;
    r.m16 = _mm256_set1_epi32(static_cast<int>(jump16.multiplier));
    r.c16 = _mm256_set1_epi32(static_cast<int>(jump16.increment));
    r.m32 = _mm256_set1_epi32(static_cast<int>(jump32.multiplier));
    r.c32 = _mm256_set1_epi32(static_cast<int>(jump32.increment));
    r.a0 = LoadLanes8(g.first[0]);
    r.a1 = LoadLanes8(g.first[1]);
    r.a2 = LoadLanes8(g.first[2]);
    r.a3 = LoadLanes8(g.first[3]);
    r.b0 = LoadLanes8(g.second[0]);
    r.b1 = LoadLanes8(g.second[1]);
    r.c0 = LoadLanes8(g.third[0]);
    r.c1 = LoadLanes8(g.third[1]);
    r.c2 = LoadLanes8(g.third[2]);
    r.c3 = LoadLanes8(g.third[3]);
    for (int k = 0; k < 5; ++k) {
        r.controls[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(places.control[k]));
    }
    r.useSecond = seedCount >= 2;
    r.useThird = seedCount >= 3;

    __m256i sums = _mm256_setzero_si256();
    const __m256i zero = _mm256_setzero_si256();
    std::size_t at = 0;
    for (; length - at >= 160; at += 160) {
        __m256i mask[5];
        MakeAvx2Block(r, mask);
        for (int k = 0; k < 5; ++k) {
            __m256i* p = reinterpret_cast<__m256i*>(bytes + at + 32 * k);
            const __m256i before = _mm256_loadu_si256(p);
            const __m256i after = _mm256_xor_si256(before, mask[k]);
            _mm256_storeu_si256(p, after);
            sums = _mm256_add_epi64(sums, _mm256_sad_epu8(sumBefore ? before : after, zero));
        }
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
    std::uint32_t sum = static_cast<std::uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    if (at < length) {
        __m256i mask[5];
        MakeAvx2Block(r, mask);
        alignas(32) std::uint8_t tail[160];
        for (int k = 0; k < 5; ++k) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(tail + 32 * k), mask[k]);
        }
        for (std::size_t i = 0; at + i < length; ++i) {
            const std::uint8_t before = bytes[at + i];
            bytes[at + i] = before ^ tail[i];
            sum += sumBefore ? before : bytes[at + i];
        }
    }
    return sum;
}
#endif

int ForcedScrambleRoutine = kScrambleRoutineBest;

// The whole scrambling in one pass over the bytes: block by block, the bits of every seed are
// made in a small buffer (each generator split into lanes, so its draws are independent and go
// four at a time) and the buffer is XOR-ed into the bytes while they are summed.
std::uint32_t ScrambleOnePass(std::uint8_t* bytes, std::size_t start, std::size_t end,
                              int seedCount, const std::uint8_t* seeds, bool sumBefore) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && ForcedScrambleRoutine != kScrambleRoutineWithoutAvx2) {
        return ScrambleAvx2(bytes + start, end - start, seedCount, seeds, sumBefore);
    }
#endif
    GeneratorLanes<16> first(seeds[0]);
    GeneratorLanes<8> second(seedCount >= 2 ? seeds[1] : 0);
    GeneratorLanes<16> third(seedCount >= 3 ? seeds[2] : 0);
    alignas(16) std::uint8_t mask[kMaskBlock];
    std::uint32_t sum = 0;
    for (std::size_t at = start; at < end; at += kMaskBlock) {
        const std::size_t length = std::min(kMaskBlock, end - at);
        MakeMask(mask, (length + 79) / 80 * 80, seedCount, first, second, third);
        sum += ApplyMask(bytes + at, mask, length, sumBefore);
    }
    return sum;
}

}  // namespace

void ForceScrambleRoutine(int routine) {
    ForcedScrambleRoutine = routine;
}

bool UnscrambleDataFile(std::uint8_t* bytes, std::size_t start, std::size_t end, int seedCount,
                        const std::uint8_t* seeds, int checkMode, std::uint8_t& check,
                        const std::string& path) {
    if (seedCount >= 1) {
        bool anySeed = false;
        for (int k = 0; k < seedCount; ++k) anySeed = anySeed || seeds[k] != 0;
        if (!anySeed) return true;
    }
    if (end < start) end = start;
    // The check byte is computed from the bytes before the pass and verified after it; the one
    // pass sums whichever it is asked for.
    const bool sumBefore = checkMode < 0;
    std::uint32_t sum = 0;
    if (seedCount >= 1) {
        sum = ScrambleOnePass(bytes, start, end, std::min(seedCount, 3), seeds, sumBefore);
    } else if (checkMode != 0) {
        sum = ByteSum(bytes, start, end);
    }
    if (checkMode < 0) check = static_cast<std::uint8_t>(sum);
    if (checkMode > 0 && static_cast<std::uint8_t>(sum) != check) {
        HandleDamagedDataFile(path);
        return false;
    }
    return true;
}

void HandleDamagedDataFile(const std::string& path) {
    GetDataFileServices().damagedFile(path);
}

void MoveAsideAndReportDamagedFile(const std::string& path) {
    // Only what was read is moved aside. A file served from an archive has no file of its own on
    // disk: a loose file of the same path is another file, which the read never saw, and the
    // archive holds the game's other files. Neither is renamed, and the report says no rename;
    // nor does it when the move failed (a read-only medium, every ".broken" name taken).
    const bool archived = LibraryFileCameFromArchive(path);
    const bool moved = !archived && !MoveDamagedFile(path).empty();
    DataFileServices& services = GetDataFileServices();
    const std::string format =
        !moved ? TranslateMessageUtf8(u"ファイル %s が改竄されたか、破損している可能性があります。")
               : TranslateMessageUtf8(
                     u"ファイル %s "
                     u"が改竄されたか、破損している可能性があります。\nファイル名を変更しました。");
    // The message holds one %s; the path is put in its place.
    std::string message;
    const std::size_t at = format.find("%s");
    if (at == std::string::npos) {
        message = format;
    } else {
        message = format.substr(0, at) + path + format.substr(at + 2);
    }
    (services.reportBeforeExit ? services.reportBeforeExit : services.reportRuntimeError)(message,
                                                                                          "", "");
    services.exitProgram(1);
}

bool ReadShortHeader(DataFileBuffer& buffer, const ScrambledHeaderLayout& layout,
                     ScrambledHeader& header) {
    if (buffer.Size() < kShortHeaderSize) {
        buffer.MarkDamaged();
        return false;
    }
    const std::uint8_t* raw = buffer.bytes.data();
    header.form = ClassifyShortHeader(raw, layout.kindLetter);
    for (int k = 0; k < 3; ++k) header.seeds[k] = raw[layout.seedOffsets[k]];
    header.check = layout.checkOffset >= 0 ? raw[layout.checkOffset] : 0;
    header.utf8 = raw[layout.utf8Offset] == 'U';
    buffer.position = static_cast<std::int32_t>(kShortHeaderSize);
    if (header.form != ScrambledHeaderForm::Plain) {
        std::uint8_t unused = 0;
        UnscrambleDataFile(buffer.bytes.data(), kShortHeaderSize, buffer.Size(), 3,
                           header.seeds.data(), kNoCheck, unused, {});
    }
    buffer.utf8 = header.utf8;
    if (header.form == ScrambledHeaderForm::Protected) {
        buffer.Skip(5);
        const std::int32_t length = buffer.ReadInt32();
        if (length < 0) buffer.MarkDamaged();
        if (length > 0 && buffer.Has(1)) header.protectionSeed = buffer.bytes[buffer.position];
        if (!buffer.damaged) buffer.Skip(static_cast<std::size_t>(length));
    }
    return !buffer.damaged;
}

bool FinalDataFileCheck(DataFileBuffer& buffer, std::size_t bodyStart,
                        const ScrambledHeader& header, const std::string& path) {
    if (!header.AnySeed()) return true;
    std::uint8_t check = header.check;
    const std::size_t end = static_cast<std::size_t>(buffer.position);
    if (end < bodyStart || end > buffer.Size()) return false;
    return UnscrambleDataFile(buffer.bytes.data(), bodyStart, end, 0, nullptr, kVerifyCheck, check,
                              path);
}
