// The UTF-8 and UTF-16 conversions of file names and their case-blind comparison: the same on
// every system; only the case folding of one character (FoldNameChar) is the system's own.
#include <string>
#include <string_view>

#include "platform/HostPath.h"

namespace platform {

namespace {

// A byte that starts no valid UTF-8 sequence stands for itself as a lone low surrogate
// (U+DC80-U+DCFF), which valid UTF-8 never gives: names that differ only in such bytes stay
// distinct, and the way back restores the byte.
constexpr char32_t kRawByteBase = 0xDC00;

bool IsRawByte(char32_t c) {
    return c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF;
}

// Decodes one UTF-8 sequence at text[i]; an invalid byte gives its raw-byte character and
// advances by one.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    const char32_t raw = kRawByteBase + b0;
    int length = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return raw;
    }
    char32_t c = b0 & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return raw;
        }
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return raw;
    }
    i += length;
    return c;
}

// The three bytes at text[i] as a surrogate unit in the three-byte form a lone surrogate of a
// UTF-16 name is written in, or 0 when they are not one.
char32_t EncodedSurrogateAt(std::string_view text, std::size_t i) {
    if (i + 3 > text.size()) return 0;
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
    return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

// As DecodeUtf8, but a lone surrogate's three-byte form gives that surrogate back, so a UTF-16
// name holding one names the same file both ways. Forms that would read back as something else
// stay raw bytes: a low surrogate that stands for a raw byte, and a high one that a low unit
// would follow, since the two would pair. A run of high ones shares the fate of its last, as each
// one left raw becomes a low unit itself.
char32_t DecodeNameUnit(std::string_view text, std::size_t& i) {
    const char32_t unit = EncodedSurrogateAt(text, i);
    if (unit >= 0xDC00) {
        if (!IsRawByte(unit)) {
            i += 3;
            return unit;
        }
    } else if (unit != 0) {
        std::size_t next = i + 3;
        while (EncodedSurrogateAt(text, next) >= 0xD800 && EncodedSurrogateAt(text, next) < 0xDC00)
            next += 3;
        const char32_t encoded = EncodedSurrogateAt(text, next);
        const char32_t following = next < text.size() ? DecodeUtf8(text, next) : 0;
        if (encoded == 0 && (following < 0xDC00 || following > 0xDFFF)) {
            i += 3;
            return unit;
        }
    }
    return DecodeUtf8(text, i);
}

}  // namespace

void AppendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool Utf16ToUtf8(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A surrogate that pairs with nothing is kept in its three-byte form.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (IsRawByte(c)) {
            out += static_cast<char>(c - kRawByteBase);
            continue;
        }
        AppendUtf8(c, out);
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = DecodeNameUnit(text, i);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::u32string NameCodePoints(std::string_view name) {
    std::u32string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) out += DecodeUtf8(name, i);
    return out;
}

std::u32string FoldedName(std::string_view name) {
    std::u32string key = NameCodePoints(name);
    for (char32_t& c : key) c = FoldNameChar(c);
    return key;
}

// The same comparison as of two FoldedName keys, without making them.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (FoldNameChar(DecodeUtf8(a, i)) != FoldNameChar(DecodeUtf8(b, j))) return false;
    }
    return i == a.size() && j == b.size();
}

}  // namespace platform
