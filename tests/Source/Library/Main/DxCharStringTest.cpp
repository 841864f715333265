/*
 * Runs the string functions that take an encoding number and a raw pointer: counting, copying,
 * comparing, searching, case changes, and reading and writing integers. Tables of hand-picked
 * cases come first and pin exact results, limits and the answers for an unsupported encoding, 437.
 * Randomized tests follow: one measures the number functions against the C library, the other
 * checks rules that must hold over broken multi-byte texts. Both use fixed seeds, so a failing
 * round comes back on the next run. Buffers are mostly filled with a marker letter first, so a
 * write beyond the permitted range shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Main/DxChar.h"

using namespace ZiDaz;

namespace {

constexpr std::int32_t kUtf8 = CharEncoding::Utf8;
constexpr std::int32_t kUtf16 = CharEncoding::Utf16Le;

TEST(CodeStrings, CountAndCopyInEveryUnitSize) {
    const char32_t wide32[] = U"ab\U0001F600";
    // The count is in units, not characters: one byte for the letter plus three for the UTF-8
    // character make 4. In UTF-16 the emoji is a surrogate pair, hence 3 below, while in UTF-32 it
    // is a single unit.
    EXPECT_EQ(CountCodeStringUnits(kUtf8, "a\xE3\x81\x82"), 4);
    EXPECT_EQ(CountCodeStringUnits(kUtf16, u"a\U0001F600"), 3);
    EXPECT_EQ(CountCodeStringUnits(CharEncoding::Utf32Le, wide32), 3);
    // An unsupported encoding has no unit size to step by, and the count is 0.
    EXPECT_EQ(CountCodeStringUnits(437, "abc"), 0);

    char32_t copy32[8];
    CopyCodeString(CharEncoding::Utf32Le, copy32, wide32);
    EXPECT_EQ(std::u32string(copy32), wide32);
    char16_t copy16[8] = {};
    CopyWideString(copy16, u"xyz");
    AppendWideString(copy16, u"12");
    EXPECT_EQ(std::u16string(copy16), u"xyz12");
    // Holds a known text beforehand, so that the copy in an unsupported encoding can be seen to
    // write nothing, not even a terminator.
    char untouched[4] = "ok";
    CopyCodeString(437, untouched, "abc");
    EXPECT_STREQ(untouched, "ok");
}

TEST(CodeStrings, BoundedCopiesTerminateAndCutBetweenCharacters) {
    struct Case {
        std::int32_t encoding;
        std::string dst;  // what dst holds before (for appends), terminated
        // The size of the whole destination in bytes, counting the text it already holds and the
        // terminator. With "xy" and 4 bytes, an append has room for one more byte.
        int bytes;
        std::string src;
        bool append;
        // Built with explicit lengths, because a std::string made from a plain literal would stop
        // before the terminator that is to be compared.
        std::string expected;  // the dst bytes up to and including the terminator
    } cases[] = {
        {kUtf8, "", 1, "abc", false, std::string("\0", 1)},
        {kUtf8, "", 4, "abc", false, std::string("abc\0", 4)},
        {kUtf8, "", 3, "abc", false, std::string("ab\0", 3)},
        {kUtf8, "", 4, "a\xE3\x81\x82", false, std::string("a\0", 2)},  // never half a character
        {kUtf8, "", 5, "a\xE3\x81\x82", false, std::string("a\xE3\x81\x82\0", 5)},
        {932, "", 2, "\x82\xA0", false, std::string("\0", 1)},
        {932, "", 3, "a\x82\xA0", false, std::string("a\0", 2)},
        {kUtf8, "xy", 4, "abc", true, std::string("xya\0", 4)},
        {kUtf8, "xy", 3, "abc", true, std::string("xy\0", 3)},  // no room: nothing appended
        {kUtf8, "xy", 8, "abc", true, std::string("xyabc\0", 6)},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The marker makes a missing terminator as visible as a write past the bound; zeros would
        // hide the first.
        std::memset(buffer, 'Z', sizeof buffer);
        // One byte more than the text takes its terminator along, which an append needs to find
        // where to start.
        std::memcpy(buffer, c.dst.c_str(), c.dst.size() + 1);
        if (c.append) {
            AppendCodeStringBounded(c.encoding, buffer, c.bytes, c.src.c_str());
        } else {
            // With 4 bytes, "a" and a three-byte character, the terminator reserves one byte and
            // "a" takes another. The two left cannot hold the character, so the result is "a" and
            // its terminator, 2 bytes.
            CopyCodeStringBounded(c.encoding, buffer, c.bytes, c.src.c_str());
        }
        EXPECT_EQ(std::string(buffer, c.expected.size()), c.expected) << c.src << " " << c.bytes;
        EXPECT_EQ(buffer[c.bytes], 'Z');  // nothing written past the bound
    }
    // With a size of 0 not even the terminator fits, so the destination must stay as it was.
    char zero[2] = {'Z', 'Z'};
    CopyCodeStringBounded(kUtf8, zero, 0, "abc");
    EXPECT_EQ(zero[0], 'Z');

    char16_t wide[8];
    std::fill(wide, wide + 8, u'Z');
    // The bound is in bytes for wide strings as well: 8 bytes are 4 units, one of them the
    // terminator. After a and b a single unit is left, and half a surrogate pair must not be
    // written.
    CopyWideStringBounded(wide, 8, u"ab\U0001F600");  // 4 units of room: a, b, then no pair
    EXPECT_EQ(std::u16string(wide), u"ab");
    std::fill(wide, wide + 8, u'Z');
    // 10 bytes are 5 units: a, b, the two halves of the pair and the terminator. The c no longer
    // fits.
    CopyWideStringBounded(wide, 10, u"ab\U0001F600c");
    EXPECT_EQ(std::u16string(wide), u"ab\U0001F600");
    // 14 bytes are 7 units for the whole text. Four are in use and one goes to the terminator,
    // which leaves room for c and d only.
    AppendWideStringBounded(wide, 14, u"cdef");
    EXPECT_EQ(std::u16string(wide), u"ab\U0001F600cd");
}

TEST(CodeStrings, CopyNPadsWithZerosAndAddsNoTerminator) {
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    // The count is the exact number of units written: two letters and two zeros, with the fifth
    // byte left alone.
    CopyCodeStringN(kUtf8, buffer, "ab", 4);
    EXPECT_EQ(std::string(buffer, 5), std::string("ab\0\0Z", 5));
    std::memset(buffer, 'Z', sizeof buffer);
    // A source longer than the count fills it completely, so the result has no terminator and must
    // be read with an explicit length.
    CopyCodeStringN(kUtf8, buffer, "abcdef", 4);
    EXPECT_EQ(std::string(buffer, 5), "abcdZ");
    std::memset(buffer, 'Z', sizeof buffer);
    CopyCodeStringN(kUtf8, buffer, "abcdef", 0);
    EXPECT_EQ(buffer[0], 'Z');
    char16_t wide[6];
    std::fill(wide, wide + 6, u'Z');
    // Two limits apply, the destination size in bytes and the number of units wanted; the smaller
    // wins. Here 6 bytes allow 3 of the 5 units, and again no terminator follows.
    CopyWideStringPrefixBounded(wide, 6, u"abcdef", 5);  // 3 units of room
    EXPECT_EQ(std::u16string(wide, 4), u"abcZ");
    std::fill(wide, wide + 6, u'Z');
    // One byte cannot hold a two-byte unit, so nothing is written.
    CopyWideStringPrefixBounded(wide, 1, u"abcdef", 5);
    EXPECT_EQ(wide[0], u'Z');
}

TEST(CodeStrings, Comparisons) {
    struct Case {
        std::int32_t encoding;
        std::u16string a, b;  // as units (narrow cases use the low bytes)
        int n;                // -1: the unbounded compare
        int expected;
    } cases[] = {
        {kUtf16, u"abc", u"abc", -1, 0},  {kUtf16, u"abc", u"abd", -1, -1},
        {kUtf16, u"abd", u"abc", -1, 1},  {kUtf16, u"ab", u"abc", -1, -1},
        {kUtf16, u"\xFF00", u"A", -1, 1}, {kUtf16, u"abX", u"abY", 2, 0},
        {kUtf16, u"abX", u"abY", 3, -1},  {kUtf16, u"a", u"b", 0, 0},
    };
    for (const Case& c : cases) {
        int r = c.n < 0 ? CompareCodeStrings(c.encoding, c.a.c_str(), c.b.c_str())
                        : CompareCodeStringsN(c.encoding, c.a.c_str(), c.b.c_str(), c.n);
        // The results are exactly -1, 0 or 1, not just values of the right sign.
        EXPECT_EQ(r, c.expected);
    }
    EXPECT_EQ(CompareCodeStrings(kUtf8, "\xE9", "e"), 1);  // bytes compare unsigned
    EXPECT_EQ(CompareNarrowString("abc", "abc"), 0);
    EXPECT_EQ(CompareWideString(u"b", u"a"), 1);
    EXPECT_EQ(CompareCodeStringWithAscii(kUtf16, u"Log", "Log"), 0);
    // A text that is a prefix of the other sorts before it.
    EXPECT_EQ(CompareCodeStringWithAscii(kUtf16, u"Lo", "Log"), -1);
    EXPECT_EQ(CompareCodeStringWithAscii(CharEncoding::Utf32Le, U"\u3042", "a"), 1);
    // For an unsupported encoding the result is 0 even though the texts differ, so 0 alone does
    // not prove that two texts are equal.
    EXPECT_EQ(CompareCodeStrings(437, "a", "b"), 0);

    EXPECT_EQ(CompareCodeStringsNoCase(kUtf8, "abc", "ABD"), -1);
    EXPECT_EQ(CompareCodeStringsNoCase(kUtf8, "abc", "ABC"), 0);
    EXPECT_EQ(CompareCodeStringsNoCase(kUtf8, "abc", "AB"), 1);
    EXPECT_EQ(CompareWideStringNoCase(u"\U0001F600x", u"\U0001F600X"), 0);
    // A lenient reader would decode C1 81 as 0x41, the letter A, and call the two equal.
    EXPECT_EQ(CompareCodeStringsNoCase(kUtf8, "\xC1\x81", "A"), 1);  // overlong form sorts last
    EXPECT_EQ(CompareCodeStringsNoCase(932,
                                       "\x82\xA0"
                                       "a",
                                       "\x82\xA0"
                                       "A"),
              0);
    EXPECT_EQ(CompareCodeStringsNoCase(kUtf8, "a\x80", "a\x80"), 0);  // stray bytes compare too
    EXPECT_EQ(CompareCodeStringsNoCase(kUtf8, "a\x80", "a\x81"), -1);
}

TEST(CodeStrings, Searches) {
    const char* text =
        "ab\xE3\x81\x82"
        "c";
    EXPECT_EQ(FindCharInCodeString(kUtf8, text, 0x3042), text + 2);
    EXPECT_EQ(FindCharInCodeString(kUtf8, text, 'c'), text + 5);
    // Unlike strchr, a search for 0 does not return the terminator.
    EXPECT_EQ(FindCharInCodeString(kUtf8, text, 0), nullptr);
    // 0x81 occurs here only as the middle byte of a character, and the search matches whole
    // characters.
    EXPECT_EQ(FindCharInCodeString(kUtf8, text, 0x81), nullptr);
    // A stray byte is stepped over one unit at a time.
    const char* stray =
        "a\x80\x80"
        "b";
    EXPECT_EQ(FindCharInCodeString(kUtf8, stray, 'b'), stray + 3);
    // Shift-JIS: the trail byte 0x5C of 0x815C is no backslash.
    const char* sjis = "\x81\x5C\\";
    EXPECT_EQ(FindCharInCodeString(932, sjis, '\\'), sjis + 2);
    const char16_t* wide = u"path\\to";
    EXPECT_EQ(FindWideChar(wide, u'\\'), wide + 4);

    const char* hello = "hello";
    EXPECT_EQ(FindCodeSubstring(kUtf8, hello, "ll"), hello + 2);
    EXPECT_EQ(FindCodeSubstring(kUtf8, hello, "lo"), hello + 3);
    // The text ends in the middle of this match, which must fail at the terminator.
    EXPECT_EQ(FindCodeSubstring(kUtf8, hello, "lox"), nullptr);
    EXPECT_EQ(FindCodeSubstring(kUtf8, hello, ""), hello);
    // An empty pattern matches at the start of a text that has characters, but an empty text gives
    // null even for an empty pattern. strstr would return the text here.
    EXPECT_EQ(FindCodeSubstring(kUtf8, "", ""), nullptr);
    EXPECT_EQ(FindWideSubstring(wide, u"to"), wide + 5);
    EXPECT_EQ(FindCharInCodeString(437, hello, 'l'), nullptr);
}

TEST(CodeStrings, CaseConversionLeavesTrailBytesAlone) {
    char sjis[] = "a\x82\x61Z";  // 0x8261 is a double-byte character whose trail is 'a'
    // The lead byte 0x82 claims the byte after it, so the walk must go by characters. Changing
    // bytes one by one would turn 0x8261 into a different character.
    LowerCaseCodeString(932, sjis);
    EXPECT_STREQ(sjis, "a\x82\x61z");
    UpperCaseCodeString(932, sjis);
    EXPECT_STREQ(sjis, "A\x82\x61Z");
    char utf8[] = "Ab\xC3\xA9z";
    // The conversion works in place and returns the pointer it was given. Only ASCII letters
    // change: é keeps its case here and in the UTF-16 text below.
    EXPECT_EQ(UpperCaseCodeString(kUtf8, utf8), utf8);
    EXPECT_STREQ(utf8, "AB\xC3\xA9Z");
    char16_t wide[] = u"x\u00E9y";
    UpperCaseWideString(wide);
    EXPECT_EQ(std::u16string(wide), u"X\u00E9Y");
}

TEST(CodeStrings, ParseIntegers) {
    struct Case {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"  -42abc", -42},
        {"99999999999", 2147483647},
        {"-99999999999", INT32_MIN},
        {"2147483647", 2147483647},
        {"2147483646", 2147483646},
        {"-2147483648", INT32_MIN},
        {"-2147483647", -2147483647},
        {"abc", 0},
        {"", 0},
        {"+17", 17},
        {"\t\n 8", 8},
        {"- 5", 0},
        {"0000000000000000000000000012", 12},
    };
    // Reading stops at the first character that is no digit, and values beyond the 32-bit range
    // stay at the nearest limit. The cases next to the limits make sure that 2147483646 is not
    // rounded up to the maximum. A space after the sign leaves no digits, which gives 0.
    for (const Case& c : cases) EXPECT_EQ(ParseCodeStringInt(kUtf8, c.text), c.value) << c.text;
    EXPECT_EQ(ParseCodeStringInt(kUtf8, nullptr), 0);
    EXPECT_EQ(ParseCodeStringInt(kUtf16, u" -123x"), -123);
    EXPECT_EQ(ParseCodeStringInt(CharEncoding::Utf32Le, U"456"), 456);
    // Far more digits than a 64-bit total could hold, so the limit has to take effect while
    // reading, not at the end.
    std::string longNines(2000, '9');
    EXPECT_EQ(ParseCodeStringInt(kUtf8, longNines.c_str()), 2147483647);

    EXPECT_EQ(ParseCodeStringInt64(kUtf8, "-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ParseCodeStringInt64(kUtf8, "12345678901234"), 12345678901234);
    // The 64-bit reader wraps instead of stopping at a limit: 18446744073709551617 is 2^64 + 1,
    // which leaves 1.
    EXPECT_EQ(ParseCodeStringInt64(kUtf8, "18446744073709551617"), 1);  // modulo 2^64
    EXPECT_EQ(ParseCodeStringInt64(kUtf8, std::string(300, '1').c_str()), -1);
    EXPECT_EQ(ParseCodeStringInt64(kUtf8, std::string(255, '0').c_str()), 0);
    // The -1 comes from the length, not the value: 255 zeros read as 0, 256 zeros give -1. A
    // caller cannot tell this from the text "-1". The 32-bit reader above takes 2000 digits.
    EXPECT_EQ(ParseCodeStringInt64(kUtf8, std::string(256, '0').c_str()), -1);
}

TEST(CodeStrings, IntToText) {
    struct Case {
        std::int32_t value;
        // The cases reach from 2 to 36, where the digits run up to z. 1 and 37 lie outside and
        // yield an empty text, still returning the buffer.
        int radix;
        const char* text;
    } cases[] = {
        {255, 16, "ff"}, {-2147483648, 10, "-2147483648"}, {0, 10, "0"}, {35, 36, "z"},
        {-5, 2, "-101"}, {2147483647, 10, "2147483647"},   {7, 1, ""},   {7, 37, ""},
    };
    for (const Case& c : cases) {
        // The longest 32-bit result is in radix 2: a sign, 32 digits and the terminator, 34 bytes.
        char buffer[40];
        EXPECT_EQ(IntToCodeString(kUtf8, c.value, buffer, c.radix), buffer);
        EXPECT_STREQ(buffer, c.text) << c.value << " " << c.radix;
    }
    char16_t wide[16];
    // A negative number is a minus sign and its magnitude in other radixes too, not its two's
    // complement bits.
    EXPECT_EQ(IntToWideString(-255, wide, 16), wide);
    EXPECT_EQ(std::u16string(wide), u"-ff");
    char32_t wide32[16];
    IntToCodeString(CharEncoding::Utf32Be, 12, wide32, 10);
    // Compares three big-endian units of four bytes: "1", "2" and the terminator. The literal is
    // split because a digit right after \0 would be read as part of the octal escape.
    EXPECT_EQ(std::memcmp(wide32,
                          "\0\0\0"
                          "1"
                          "\0\0\0"
                          "2"
                          "\0\0\0\0",
                          12),
              0);
}

// An ASCII text in the units of an encoding, terminated.
std::vector<char> InUnitsOf(std::int32_t encoding, const std::string& ascii) {
    const int unit = UnitBytesOfCharCode(encoding);
    const bool bigEndian = encoding == CharEncoding::Utf16Be || encoding == CharEncoding::Utf32Be;
    std::vector<char> out;
    // Runs one step past the text, so that the terminator is written in full unit width like the
    // other characters.
    for (std::size_t i = 0; i <= ascii.size(); ++i) {
        const char c = i < ascii.size() ? ascii[i] : '\0';
        for (int k = 0; k < unit; ++k) {
            // The byte that carries the character comes last in a big-endian unit and first
            // otherwise. 'A' becomes 00 41 in UTF-16BE and 41 00 00 00 in UTF-32LE; with one-byte
            // units both rules pick the only byte.
            const bool low = bigEndian ? k == unit - 1 : k == 0;
            out.push_back(low ? c : '\0');
        }
    }
    return out;
}

constexpr std::int32_t kEveryEncoding[] = {932,
                                           936,
                                           949,
                                           950,
                                           CharEncoding::Western,
                                           CharEncoding::WesternEuro,
                                           CharEncoding::Ascii,
                                           kUtf8,
                                           kUtf16,
                                           CharEncoding::Utf16Be,
                                           CharEncoding::Utf32Le,
                                           CharEncoding::Utf32Be};

// The C library reads the same decimal texts: leading white space, one sign, the digits. Beyond
// the 32-bit range the library stays at the nearest limit; within the 64-bit range both agree.
TEST(CodeStrings, NumbersReadAndWrittenAsTheCLibraryDoesInEveryEncoding) {
    std::mt19937 random(20261218);
    const char* pieces[] = {" ", "\t", "\n", "\v", "\f",    "\r",         "+", "-",
                            "0", "1",  "5",  "9",  "99999", "2147483648", "x", "a"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Zero to eight pieces of at most ten characters give 80 characters at most, well below
        // the length at which the 64-bit reader answers -1. Zero pieces test the empty text.
        const int count = static_cast<int>(random() % 9);
        for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
        // strtoll sets errno on overflow but does not clear it on success, so an old value would
        // make a good number look out of range.
        errno = 0;
        const long long wide = std::strtoll(text.c_str(), nullptr, 10);
        const bool inRange = errno == 0;
        // When strtoll overflows it returns the 64-bit limit of the same sign, which this clamp
        // turns into the right 32-bit limit. The 32-bit check therefore needs no range condition.
        const std::int32_t expected32 = static_cast<std::int32_t>(
            wide > INT32_MAX ? INT32_MAX : (wide < INT32_MIN ? INT32_MIN : wide));
        for (std::int32_t encoding : kEveryEncoding) {
            const std::vector<char> units = InUnitsOf(encoding, text);
            EXPECT_EQ(ParseCodeStringInt(encoding, units.data()), expected32)
                << encoding << " [" << text << "]";
            // Beyond 64 bits the two differ by design: strtoll stays at the limit, while
            // ParseCodeStringInt64 wraps.
            if (inRange) {
                EXPECT_EQ(ParseCodeStringInt64(encoding, units.data()), wide)
                    << encoding << " [" << text << "]";
            }
        }
    }
    for (int round = 0; round < 2000; ++round) {
        std::int32_t value = static_cast<std::int32_t>(random());
        // The shift is on a signed value and keeps its sign. A shift by 30 leaves only -2 to 1, so
        // short negative numbers occur as well.
        if (round % 3 == 0) value >>= random() % 31;  // short numbers too
        if (round == 0) value = INT32_MIN;
        // Subtracting in unsigned arithmetic gives 2147483648 for INT32_MIN, whose magnitude does
        // not fit a signed 32-bit value.
        const std::uint32_t magnitude =
            value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        const char* sign = value < 0 ? "-" : "";
        struct Radix {
            int radix;
            const char* format;
        };
        // The octal and hexadecimal formats take unsigned values, so the sign is printed as a
        // separate string before the magnitude.
        for (const Radix& r :
             {Radix{8, "%s%" PRIo32}, Radix{10, "%s%" PRIu32}, Radix{16, "%s%" PRIx32}}) {
            char expected[40];
            std::snprintf(expected, sizeof expected, r.format, sign, magnitude);
            for (std::int32_t encoding : kEveryEncoding) {
                // The longest text is octal: a sign, 11 digits and the terminator, 13 units or 52
                // bytes in UTF-32. The rest stays as marker.
                char buffer[200];
                std::memset(buffer, 'Z', sizeof buffer);
                IntToCodeString(encoding, value, buffer, r.radix);
                const std::vector<char> want = InUnitsOf(encoding, expected);
                EXPECT_EQ(std::string(buffer, want.size()), std::string(want.begin(), want.end()))
                    << encoding << " " << value << " radix " << r.radix;
                // The wanted bytes include the terminator, so this is the first byte that must be
                // untouched.
                EXPECT_EQ(buffer[want.size()], 'Z');
            }
        }
    }
}

}  // namespace
// Big-endian units are compared and rewritten by their value, not by the host's byte order.
TEST(CodeStrings, BigEndianUnitsCompareAndChangeCaseByTheirValue) {
    const char a16[] = {0, 'A', 0, 0}, hi16[] = {1, 0, 0, 0}, lowA16[] = {0, 'a', 0, 0};
    // Read in little-endian order, these units would be 0x4100 and 0x0001 and the result would
    // turn around.
    EXPECT_EQ(CompareCodeStrings(CharEncoding::Utf16Be, a16, hi16), -1);  // 0x41 < 0x100
    EXPECT_EQ(CompareCodeStrings(CharEncoding::Utf16Be, hi16, a16), 1);
    EXPECT_EQ(CompareCodeStringWithAscii(CharEncoding::Utf16Be, a16, "A"), 0);
    EXPECT_EQ(CompareCodeStringsNoCase(CharEncoding::Utf16Be, lowA16, a16), 0);
    const char a32[] = {0, 0, 0, 'A', 0, 0, 0, 0}, hi32[] = {0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(CompareCodeStrings(CharEncoding::Utf32Be, a32, hi32), -1);
    EXPECT_EQ(CompareCodeStringWithAscii(CharEncoding::Utf32Be, a32, "A"), 0);

    char text16[] = {0, 'a', 0, 'B', 0, 0};
    UpperCaseCodeString(CharEncoding::Utf16Be, text16);
    // The length of 6 is needed because the text contains zero bytes. Only the low byte of each
    // unit may change, and the terminator must survive.
    EXPECT_EQ(std::memcmp(text16, std::string("\0A\0B\0\0", 6).data(), 6), 0);
    LowerCaseCodeString(CharEncoding::Utf16Be, text16);
    EXPECT_EQ(std::memcmp(text16, std::string("\0a\0b\0\0", 6).data(), 6), 0);
    char text32[] = {0, 0, 0, 'q', 0, 0, 0, 0};
    UpperCaseCodeString(CharEncoding::Utf32Be, text32);
    EXPECT_EQ(std::memcmp(text32, std::string("\0\0\0Q\0\0\0\0", 8).data(), 8), 0);
}

// Texts of whole characters, stray lead and trail bytes and characters cut short, in every byte
// code page: case-blind comparison is an order, case changes touch only letters, and a bounded
// copy never writes past its room, keeps a prefix and loses at most the character the room cuts.
TEST(CodeStrings, EveryByteCodePageKeepsItsRulesOverBrokenTexts) {
    struct CodePage {
        std::int32_t encoding;
        // Pieces join into new characters: in 932 a lone \x82 followed by "a" becomes the
        // double-byte 0x8261, whose second byte is then no letter.
        std::vector<std::string> pieces;
    };
    const CodePage codePages[] = {
        {932, {"a", "Z", "\x82\xA0", "\x81\x5C", "\xA1", "\x80", "\x82", "\xFD", "\\"}},
        {936, {"a", "Z", "\xC4\xE3", "\x81\x40", "\x80", "\xFF", "\x81", "\xA1\x5C"}},
        {949, {"a", "Z", "\xB0\xA1", "\x81\x41", "\xC9", "\xFE\xFE"}},
        {950, {"a", "Z", "\xA4\x40", "\xA4\x5C", "\xF9\xFE", "\x80"}},
        {kUtf8,
         {"a", "Z", "\xE3\x81\x82", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xE3\x81",
          "\xC0\xAF", "\xFF"}},
        {CharEncoding::Western, {"a", "Z", "\xE9", "\x80", "\xFF"}},
    };
    std::mt19937 random(7);
    auto text = [&random](const std::vector<std::string>& pieces) {
        std::string s;
        // The start value is drawn once, giving 0 to 7 pieces. The longest piece has 4 bytes, so a
        // text has at most 28 and the bounds below reach at most 30 of the 80 buffer bytes.
        for (int i = static_cast<int>(random() % 8); i > 0; --i)
            s += pieces[random() % pieces.size()];
        return s;
    };
    for (const CodePage& page : codePages) {
        const std::int32_t e = page.encoding;
        for (int round = 0; round < 2000; ++round) {
            const std::string s = text(page.pieces), t = text(page.pieces);
            // Swapping the operands must flip the sign, and equal texts must give 0 both ways.
            EXPECT_EQ(CompareCodeStringsNoCase(e, s.c_str(), t.c_str()),
                      -CompareCodeStringsNoCase(e, t.c_str(), s.c_str()))
                << e << " [" << s << "] [" << t << "]";
            std::string upper = s, lower = s;
            UpperCaseCodeString(e, upper.data());
            LowerCaseCodeString(e, lower.data());
            EXPECT_EQ(CompareCodeStringsNoCase(e, upper.c_str(), lower.c_str()), 0) << e << s;
            // Upper-casing the lower-cased text must arrive at the same bytes as upper-casing the
            // original, so neither direction may disturb the bytes of other characters.
            UpperCaseCodeString(e, lower.data());
            EXPECT_EQ(lower, upper) << e << " [" << s << "]";

            // From 1 byte, where only the terminator fits, to one byte more than text and
            // terminator need.
            for (int bytes = 1; bytes <= static_cast<int>(s.size()) + 2; ++bytes) {
                char buffer[80];
                std::memset(buffer, 'Q', sizeof buffer);
                CopyCodeStringBounded(e, buffer, bytes, s.c_str());
                ASSERT_EQ(std::string(buffer + bytes, 8), "QQQQQQQQ") << e << " [" << s << "]";
                const std::string copy(buffer);
                ASSERT_LT(copy.size(), static_cast<std::size_t>(bytes));
                EXPECT_EQ(s.compare(0, copy.size(), copy), 0) << e << " [" << s << "]";
                // Once text and terminator fit, the whole text is copied, even if it ends in an
                // incomplete character.
                if (s.size() < static_cast<std::size_t>(bytes)) {
                    EXPECT_EQ(copy, s);
                }
                // The cut falls where a character starts, and loses at most that character.
                if (copy.size() < s.size()) {
                    std::size_t at = 0;
                    while (at < copy.size()) {
                        const int n = MeasureCharAt(s.c_str() + at, e);
                        // A byte that starts no valid character counts as one, the same step the
                        // searches take. If the cut lay inside a character, the walk would
                        // overshoot the copy's length and the next check would fail.
                        at += n > 0 ? static_cast<std::size_t>(n) : 1;
                    }
                    EXPECT_EQ(at, copy.size()) << e << " " << bytes << " [" << s << "]";
                    const int next = MeasureCharAt(s.c_str() + at, e);
                    // The next character must not have fitted beside the terminator. For "a" and a
                    // three-byte character with 4 bytes, the copy has 1 byte and 1 + 3 exceeds the
                    // 3 available.
                    EXPECT_GT(copy.size() + std::max(next, 1), static_cast<std::size_t>(bytes) - 1)
                        << e << " " << bytes << " [" << s << "]";
                }
            }
        }
    }
}
