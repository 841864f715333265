// The library's LZ and Huffman coders, inverted: streams that DecodeArchiveLz and
// DecodeArchiveHuffman turn back into the input. Kept apart from the rest of the archive writer
// so that build-time tools can use them without the library.
#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

#include "tools/archive/ArchiveWriter.h"

namespace velk::archive {

namespace {

// Low byte first: 300 written as four bytes is 2C 01 00 00.
void PutLe(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites bytes already in the buffer and never grows it, so the range from `at` must have been
// pushed before.
void SetLe(Bytes& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// ============================================================================================
// LZ
// ============================================================================================

Bytes EncodeLz(const std::uint8_t* data, std::size_t size) {
    // Sizes go into 4-byte fields, so a larger input could not be described by the header. An
    // empty input passes and gives just the 9 header bytes.
    if (size > 0xFFFFFFF0u) throw std::runtime_error("file too large for an LZ stream");
    // The escape is the rarest byte: each of its literals costs two bytes.
    std::uint64_t counts[256] = {};
    for (std::size_t i = 0; i < size; ++i) ++counts[data[i]];
    int escape = 0;
    for (int b = 1; b < 256; ++b) {
        if (counts[b] < counts[escape]) escape = b;
    }
    const auto e = static_cast<std::uint8_t>(escape);

    Bytes out;
    out.reserve(size / 2 + 64);
    PutLe(out, size, 4);
    PutLe(out, 0, 4);  // the encoded size, set at the end
    out.push_back(e);

    constexpr int kHashBits = 16;
    constexpr std::size_t kWindow = std::size_t{1} << 20;  // distances fit the 3-byte field
    // A length is stored less 4, five bits in the code byte and eight in an extra byte, so 13 bits
    // in all: 8191 is the largest value that fits.
    constexpr std::size_t kMaxLength = 8191 + 4;
    // Bounds the search at each position, so repetitive data costs some compression instead of
    // quadratic time.
    constexpr int kChain = 24;
    std::vector<std::int64_t> head(std::size_t{1} << kHashBits, -1);
    // Positions index it modulo the window, so a file shorter than the window needs only its own
    // length: the fixtures are mostly small files, and filling a whole window for each is most of
    // their writing time where memset is slow (Wine's C library).
    std::vector<std::int64_t> previous(std::min(kWindow, std::max<std::size_t>(size, 1)), -1);
    auto hashAt = [&](std::size_t i) {
        std::uint32_t v;
        std::memcpy(&v, data + i, 4);
        return (v * 2654435761u) >> (32 - kHashBits);
    };
    // Puts position i at the front of its hash chain. The hash reads four bytes, so the last three
    // positions are never entered.
    auto insert = [&](std::size_t i) {
        if (i + 4 > size) return;
        std::uint32_t h = hashAt(i);
        previous[i & (kWindow - 1)] = head[h];
        head[h] = static_cast<std::int64_t>(i);
    };

    std::size_t i = 0;
    while (i < size) {
        std::size_t bestLength = 0, bestDistance = 0;
        if (i + 4 <= size) {
            std::int64_t candidate = head[hashAt(i)];
            std::size_t limit = std::min(kMaxLength, size - i);
            for (int step = 0; step < kChain && candidate >= 0; ++step) {
                std::size_t from = static_cast<std::size_t>(candidate);
                std::size_t distance = i - from;
                // Chains run from newest to oldest, so once one candidate is too far the rest are
                // too. Beyond the window the slots in `previous` have been reused by later
                // positions.
                if (distance > kWindow - 1 || distance == 0) break;
                // A candidate that differs at this offset cannot beat the current best, so the
                // full comparison is skipped. The index stays within the data because the search
                // stops as soon as a match reaches `limit`.
                if (data[from + bestLength] == data[i + bestLength]) {
                    std::size_t n = 0;
                    while (n < limit && data[from + n] == data[i + n]) ++n;
                    // A match may run past i into the bytes it is itself producing. Ten 'a' bytes
                    // become one literal and a match of length 9 at distance 1. Only a strictly
                    // longer match replaces the best, so the nearest of equals wins and keeps the
                    // distance field short.
                    if (n > bestLength) {
                        bestLength = n;
                        bestDistance = distance;
                        if (n == limit) break;
                    }
                }
                candidate = previous[from & (kWindow - 1)];
            }
        }
        std::size_t field = 0;
        if (bestLength >= 4) {
            std::size_t d = bestDistance - 1;
            field = d < 0x100 ? 0 : d < 0x10000 ? 1 : 2;
        }
        // Escape, code, optional length byte, then one to three distance bytes. For lengths under
        // 4 the subtraction wraps, but the test below rejects those before looking at the cost.
        // Length 4 at distance 10 costs 3 bytes and is taken; at distance 300 it costs 4 and is
        // written as literals.
        std::size_t cost = 2 + (bestLength - 4 >= 32 ? 1 : 0) + field + 1;
        if (bestLength >= 4 && cost < bestLength) {
            std::size_t l = bestLength - 4;
            std::size_t d = bestDistance - 1;
            unsigned int code = static_cast<unsigned int>((l & 31) << 3) | (l >= 32 ? 4u : 0u) |
                                static_cast<unsigned int>(field);
            out.push_back(e);
            // A doubled escape means a literal, so the code byte must never equal the escape;
            // codes from e upward move up by one. The largest code is 254 (31 << 3, plus 4, plus
            // 2), so the shift still fits a byte. With e = 0, length 9 gives code 40, stored as
            // 41.
            out.push_back(static_cast<std::uint8_t>(code >= e ? code + 1 : code));
            if (l >= 32) out.push_back(static_cast<std::uint8_t>(l >> 5));
            for (std::size_t k = 0; k <= field; ++k) {
                out.push_back(static_cast<std::uint8_t>(d >> (8 * k)));
            }
            // Every covered position is entered, not only the first, so later matches can start
            // inside this one. This comes after the search, so a position never finds itself.
            for (std::size_t k = 0; k < bestLength; ++k) insert(i + k);
            i += bestLength;
        } else {
            out.push_back(data[i]);
            if (data[i] == e) out.push_back(e);
            insert(i);
            ++i;
        }
    }
    if (out.size() > 0xFFFFFFFFu) throw std::runtime_error("LZ stream too large");
    SetLe(out, 4, out.size(), 4);
    return out;
}

// ============================================================================================
// Huffman
// ============================================================================================

namespace {

// Appends bit fields to the buffer, highest bit first, and leaves unused low bits of the last byte
// zero. It writes into the buffer's last byte, so nothing else may append until the fields are
// done.
class MsbWriter {
  public:
    explicit MsbWriter(Bytes& out) : out_(out) {}
    void Put(std::uint64_t value, unsigned int bits) {
        for (unsigned int i = bits; i-- > 0;) {
            if (used_ % 8 == 0) out_.push_back(0);
            if ((value >> i) & 1) out_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
            ++used_;
        }
    }

  private:
    Bytes& out_;
    std::size_t used_ = 0;
};

// Zero counts as one bit, so the result is 1 to 64 and, less one, fits the header's 6-bit field.
// The bound of 64 also avoids an undefined shift by the full width.
unsigned int BitLength(std::uint64_t value) {
    unsigned int bits = 1;
    while (bits < 64 && (value >> bits)) ++bits;
    return bits;
}

// Magnitudes 0 to 3 give 0, 4 to 15 give 1, and 300 gives 4, a 10-bit field. Weights stop at
// 65535, so k is at most 7 and fits three bits.
unsigned int FieldK(std::uint64_t magnitude) {  // the k of a (2k + 2)-bit field
    unsigned int k = 0;
    while (magnitude >> (2 * k + 2)) ++k;
    return k;
}

}  // namespace

// Writes a bit-packed header with both sizes and the 256 weights, then the codes. The tree is
// built from the 16-bit weights in the header, not the raw counts, so that it can be rebuilt from
// the stream alone. Empty input still yields the full header, 194 bytes, with no code bytes.
Bytes EncodeHuffman(const std::uint8_t* data, std::size_t size) {
    std::uint64_t counts[256] = {};
    for (std::size_t i = 0; i < size; ++i) ++counts[data[i]];
    std::uint64_t most = *std::max_element(counts, counts + 256);
    std::uint16_t weights[256];
    for (int v = 0; v < 256; ++v) {
        std::uint64_t w = counts[v];
        // Scales the largest count to 65535 and keeps any byte that occurs at 1 or more, apart
        // from those with no occurrence. With a maximum of 131070, a count of 1 would round to 0
        // and is raised to 1.
        if (most > 0xFFFF) w = counts[v] == 0 ? 0 : std::max<std::uint64_t>(1, w * 0xFFFF / most);
        weights[v] = static_cast<std::uint16_t>(w);
    }

    // The tree, built by the decoder's rules: the two lightest parentless nodes, lower index
    // first on ties; the first becomes child 0.
    struct TreeNode {
        std::uint64_t weight;
        int parent;
        int bit;
    } nodes[511];
    for (int v = 0; v < 256; ++v) nodes[v] = {weights[v], -1, 0};
    // All 256 values are leaves, even those with weight 0, so there are 255 joins and the root is
    // node 510.
    for (int made = 256; made < 511; ++made) {
        int pick[2] = {-1, -1};
        for (int which = 0; which < 2; ++which) {
            for (int n = 0; n < made; ++n) {
                if (nodes[n].parent != -1 || n == pick[0]) continue;
                // The strict comparison keeps the lower index on equal weights; a different
                // tie-break would give different codes.
                if (pick[which] == -1 || nodes[n].weight < nodes[pick[which]].weight) {
                    pick[which] = n;
                }
            }
        }
        nodes[made] = {nodes[pick[0]].weight + nodes[pick[1]].weight, -1, 0};
        nodes[pick[0]].parent = made;
        nodes[pick[0]].bit = 0;
        nodes[pick[1]].parent = made;
        nodes[pick[1]].bit = 1;
    }
    // Codes from the root down, as bit lists.
    std::vector<std::uint8_t> codes[256];
    std::uint64_t totalBits = 0;
    for (int v = 0; v < 256; ++v) {
        // Climbing from leaf to root yields the bits last first, hence the reversal.
        for (int n = v; n != 510; n = nodes[n].parent)
            codes[v].push_back(static_cast<std::uint8_t>(nodes[n].bit));
        std::reverse(codes[v].begin(), codes[v].end());
        // Uses the true counts, since one code is written per input byte whatever the scaled
        // weight.
        totalBits += counts[v] * codes[v].size();
    }
    const std::uint64_t codeBytes = (totalBits + 7) / 8;

    Bytes out;
    MsbWriter header(out);
    unsigned int sizeBits = BitLength(size);
    header.Put(sizeBits - 1, 6);
    header.Put(size, sizeBits);
    unsigned int skippedBits = BitLength(codeBytes);
    header.Put(skippedBits - 1, 6);
    header.Put(codeBytes, skippedBits);
    header.Put(FieldK(weights[0]), 3);
    // The first weight has the same layout as the differences after it, with a sign bit of 0.
    header.Put(0, 1);
    header.Put(weights[0], 2 * FieldK(weights[0]) + 2);
    for (int v = 1; v < 256; ++v) {
        // Neighbouring weights are stored as differences: 10 followed by 7 gives -3, written as k
        // 000, sign 1, magnitude 11.
        int diff = weights[v] - weights[v - 1];
        std::uint64_t magnitude = static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
        header.Put(FieldK(magnitude), 3);
        header.Put(diff < 0 ? 1 : 0, 1);
        header.Put(magnitude, 2 * FieldK(magnitude) + 2);
    }
    // The code stream, least significant bit first.
    std::size_t start = out.size();
    // The codes start on a fresh byte after the header's padding, and the zero fill lets the loop
    // only set bits.
    out.resize(start + codeBytes, 0);
    std::uint64_t bit = 0;
    for (std::size_t i = 0; i < size; ++i) {
        for (std::uint8_t b : codes[data[i]]) {
            if (b) out[start + (bit >> 3)] |= static_cast<std::uint8_t>(1u << (bit & 7));
            ++bit;
        }
    }
    return out;
}

// Emits the size as four little-endian bytes, then the data, without '=' padding. The size takes
// six characters of its own (groups of 3 and 1), so the data starts on a group boundary: the bytes
// of "Man" give AwAA, AA, TWFu.
std::string EncodeBase64WithSize(const Bytes& data) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Turns n bytes, 1 to 3, into n + 1 digits, with absent bytes taken as zero.
    auto group = [&](std::string& out, const std::uint8_t* p, int n) {
        std::uint32_t v = static_cast<std::uint32_t>(p[0]) << 16 |
                          (n > 1 ? static_cast<std::uint32_t>(p[1]) << 8 : 0) | (n > 2 ? p[2] : 0);
        for (int i = 0; i < n + 1; ++i) out += kDigits[(v >> (18 - 6 * i)) & 63];
    };
    std::string out;
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    std::uint8_t sizeBytes[4] = {
        static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
        static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
    group(out, sizeBytes, 3);
    group(out, sizeBytes + 3, 1);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) group(out, &data[i], 3);
    if (i < data.size()) group(out, &data[i], static_cast<int>(data.size() - i));
    return out;
}

}  // namespace velk::archive
