// The code pages as the system at hand gives them to the library (glibc's tables through the
// platform layer on Linux, the system's own on Windows): known characters, how many characters
// each holds, every one of them there and back again, and the codes a code page refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Main/DxChar.h"

using namespace ZiDaz;

namespace {

constexpr std::int32_t kTableEncodings[] = {932, 936, 949, 950, 1252, 32764};

// The bytes of one character code of a code page.
std::string CodeBytes(std::uint32_t code) {
    std::string bytes;
    if (code > 0xFF) bytes += static_cast<char>(code >> 8);
    bytes += static_cast<char>(code & 0xFF);
    return bytes;
}

// A whole text converted between two encodings of one-byte units (code pages and UTF-8), bytes
// past the terminator included so that a read past it would show.
std::string Convert(const std::string& bytes, std::int32_t from, std::int32_t to) {
    const std::string text = bytes + std::string(1, '\0') + "ZZ";
    const int size = TranscodeString(text.data(), -1, from, nullptr, 0, to);
    if (size <= 0) return "<refused>";
    std::string out(static_cast<std::size_t>(size), '\x7F');
    if (TranscodeString(text.data(), -1, from, out.data(), size, to) != size) return "<other size>";
    out.resize(static_cast<std::size_t>(size) - 1);
    return out;
}

std::string Utf8Of(char32_t c) {
    std::string out(8, '\0');
    const int n = EncodeCharCode(c, CharEncoding::Utf8, out.data(), 8);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(CodePages, KnownCharactersReadAndWriteOnEveryRoute) {
    struct Case {
        std::int32_t encoding;
        std::uint32_t code;
        char32_t unicode;
    };
    const Case cases[] = {
        {932, 0x41, U'A'},    {932, 0x82A0, U'あ'},     {932, 0xB1, U'ｱ'},    {932, 0x8ABF, U'漢'},
        {932, 0x88EA, U'一'}, {936, 0xB0A1, U'啊'},     {936, 0x9D68, U'漢'}, {936, 0xD2BB, U'一'},
        {949, 0xB0A1, U'가'}, {949, 0x8141, U'\uAC02'}, {949, 0xF9D3, U'漢'}, {949, 0xECE9, U'一'},
        {950, 0xA440, U'一'}, {950, 0xBA7E, U'漢'},     {1252, 0x80, U'€'},   {1252, 0xE9, U'é'},
        {1252, 0xA4, U'¤'},   {32764, 0xA4, U'€'},      {32764, 0xBE, U'Ÿ'},  {32764, 0xE9, U'é'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoding << " " << std::hex << c.code);
        EXPECT_EQ(TranscodeChar(c.code, c.encoding, CharEncoding::Utf8), c.unicode);
        EXPECT_EQ(TranscodeChar(c.unicode, CharEncoding::Utf16Le, c.encoding), c.code);
        const std::string utf8 = Utf8Of(c.unicode);
        EXPECT_EQ(Convert(CodeBytes(c.code), c.encoding, CharEncoding::Utf8), utf8);
        EXPECT_EQ(Convert(utf8, CharEncoding::Utf8, c.encoding), CodeBytes(c.code));
        // From every other code page that holds the character, straight to this one.
        for (const Case& other : cases) {
            if (other.unicode != c.unicode || other.encoding == c.encoding) continue;
            EXPECT_EQ(TranscodeChar(other.code, other.encoding, c.encoding), c.code)
                << other.encoding;
            EXPECT_EQ(Convert(CodeBytes(other.code), other.encoding, c.encoding), CodeBytes(c.code))
                << other.encoding;
        }
    }
}

// Every code a code page reads as a character is written back from that character as a code that
// reads as it again (the highest of its codes, where it has several), through the one-character
// mapping and through whole texts alike; no code page is missing its characters.
TEST(CodePages, EveryCharacterGoesThereAndBackAgain) {
    struct Case {
        std::int32_t encoding;
        int fewestCharacters;
    };
    const Case cases[] = {{932, 7000},  {936, 21000}, {949, 17000},
                          {950, 13000}, {1252, 251},  {32764, 251}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::uint32_t last = c.encoding == 1252 || c.encoding == 32764 ? 0xFF : 0xFFFF;
        int characters = 0;
        int wrong = 0;
        std::string text;
        std::string back;
        for (std::uint32_t code = 1; code <= last; ++code) {
            const std::uint32_t u = TranscodeChar(code, c.encoding, CharEncoding::Utf16Le);
            if (u == 0) continue;
            ++characters;
            const std::uint32_t written = TranscodeChar(u, CharEncoding::Utf8, c.encoding);
            if (written < code || TranscodeChar(written, c.encoding, CharEncoding::Utf16Le) != u) {
                if (++wrong <= 5) {
                    ADD_FAILURE() << std::hex << code << " reads as U+" << u
                                  << " which is written as " << written;
                }
            }
            text += CodeBytes(code);
            back += CodeBytes(written);
        }
        EXPECT_GE(characters, c.fewestCharacters);
        EXPECT_EQ(wrong, 0);
        // The whole code page as one text, through UTF-8 and UTF-16 and back.
        const std::string utf8 = Convert(text, c.encoding, CharEncoding::Utf8);
        EXPECT_EQ(Convert(utf8, CharEncoding::Utf8, c.encoding), back);
        const int wideBytes = TranscodeString((text + '\0').data(), -1, c.encoding, nullptr, 0,
                                              CharEncoding::Utf16Le);
        std::u16string wide(static_cast<std::size_t>(wideBytes) / 2, u'\0');
        TranscodeString((text + '\0').data(), -1, c.encoding, wide.data(), wideBytes,
                        CharEncoding::Utf16Le);
        const int narrowBytes =
            TranscodeString(wide.data(), -1, CharEncoding::Utf16Le, nullptr, 0, c.encoding);
        std::string narrow(static_cast<std::size_t>(narrowBytes), '\0');
        TranscodeString(wide.data(), -1, CharEncoding::Utf16Le, narrow.data(), narrowBytes,
                        c.encoding);
        narrow.pop_back();
        EXPECT_EQ(narrow, back);
    }
}

// A lead byte with a trail byte its code page refuses is no character: it is dropped, and the
// characters around it are kept.
TEST(CodePages, RefusedCodesAreDroppedAndTheirNeighboursKept) {
    struct Case {
        std::int32_t encoding;
        std::uint32_t refused;
    };
    const Case cases[] = {{932, 0x817F}, {936, 0x817F}, {949, 0x8130}, {950, 0xA130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(TranscodeChar(c.refused, c.encoding, CharEncoding::Utf8), 0u);
        EXPECT_EQ(Convert("a" + CodeBytes(c.refused) + "b", c.encoding, CharEncoding::Utf8), "ab");
    }
}

}  // namespace
