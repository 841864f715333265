/*
 * Checks conversion between UTF-8, UTF-16 and code pages picked by a locale string, along with the
 * UTF-8 validity and display width helpers. The conversion tests feed one converter's output to
 * another or compare it with known bytes. The pointer-returning converters answer from a ring of
 * ten slots per thread, so a test that needs a result for longer copies it into a string first.
 * Converting also adds to the global CommandStepCounter, which the budget test zeroes before and
 * after itself.
 */
#include "runtime/base/TextConversion.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Kernel32.h"
#include "runtime/base/RunningScript.h"

namespace {

// Mixes full-width Japanese, half-width katakana and ASCII, so the round trip covers characters
// that take three bytes or one in UTF-8 and two bytes or one in code page 932.
const char* const kJapanese =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83"
    "\x88\xE3\x80\x82\xEF\xBD\xB6\xEF\xBE\x80\xEF\xBD\xB6\xEF\xBE\x85 ABC";  // 日本語のテキスト。ｶﾀｶﾅ
                                                                             // ABC
const char* const kJpn = "jpn_jpn.932";

TEST(TextConversion, JapaneseRoundTripsThroughUtf16AndCodePage932) {
    const std::u16string wide = ConvertUtf8ToWide(kJapanese);
    EXPECT_EQ(wide, u"日本語のテキスト。ｶﾀｶﾅ ABC");
    EXPECT_STREQ(ConvertWideToUtf8(wide.c_str()), kJapanese);

    const std::string sjis = ConvertUtf8ToCodePage(kJpn, kJapanese);
    EXPECT_EQ(sjis.substr(0, 4), "\x93\xFA\x96\x7B");  // 日本
    EXPECT_EQ(ConvertWideToCodePage(kJpn, wide.c_str()), sjis);
    EXPECT_EQ(ConvertCodePageToWide(kJpn, sjis.c_str()), wide);
    // Starts at -1, a value no conversion can report, so the check below proves the converter
    // wrote the length. The same holds for the empty text, which must report 0 and not leave the
    // variable alone.
    int length = -1;
    EXPECT_EQ(ConvertCodePageToUtf8(kJpn, sjis.c_str(), &length), kJapanese);
    EXPECT_EQ(length, static_cast<int>(std::string(kJapanese).size()));

    length = -1;
    EXPECT_EQ(ConvertCodePageToUtf8(kJpn, "", &length), "");
    EXPECT_EQ(length, 0);
    EXPECT_EQ(ConvertUtf8ToWide(""), std::u16string());
    // A null input yields a pointer to an empty string, not null: the comparison reads through the
    // result.
    EXPECT_EQ(ConvertUtf8ToWide(nullptr), std::u16string());
}

// The code page is the run of digits right after the first dot. "a.936x" stops at the x and gives
// 936, "a.9.1" stops at the second dot and gives 9, and a name with no dot or no digit there gives
// 0.
TEST(TextConversion, LocaleStringsNameTheirCodePage) {
    struct {
        const char* locale;
        unsigned codePage;
    } cases[] = {{"jpn_jpn.932", 932},
                 {"ENU_USA.1252", 1252},
                 {"KOR_KOR.949", 949},
                 {"jpn", 0},
                 {"a.", 0},
                 {"a.b", 0},
                 {"a.936x", 936},
                 {"a.9.1", 9},
                 {"", 0},
                 {nullptr, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CodePageOfLocale(c.locale), c.codePage) << (c.locale ? c.locale : "(null)");
    }
    EXPECT_STREQ(LocaleOfCharacterSet(0), "jpn_jpn.932");
    EXPECT_STREQ(LocaleOfCharacterSet(1), "jpn_jpn.932");
    EXPECT_STREQ(LocaleOfCharacterSet(3), "cht_hkg.950");
    EXPECT_STREQ(LocaleOfCharacterSet(6), "DEU_DEU.1252");
    // A number without a locale, negative ones included, gives an empty string and not null;
    // EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(LocaleOfCharacterSet(7), "");
    EXPECT_STREQ(LocaleOfCharacterSet(-1), "");
    EXPECT_STREQ(LocaleOfCharacterSet(10), "");

    // Without a code page the system's ANSI code page converts.
    const std::u16string viaAnsi = ConvertCodePageToWide("jpn", "\x82\xA0");
    // Spells out the system's own code page, so the comparison holds whatever ANSI code page the
    // machine uses.
    const std::string explicitAnsi = "x." + std::to_string(platform::kernel32::GetACP());
    EXPECT_EQ(viaAnsi, ConvertCodePageToWide(explicitAnsi.c_str(), "\x82\xA0"));
}

TEST(TextConversion, AByteOrderSignatureIsDroppedOnlyBeforeOtherText) {
    EXPECT_STREQ(ConvertWideToCodePage(kJpn, u"\uFEFFあ"), "\x82\xA0");
    EXPECT_STREQ(ConvertWideToCodePage("x.65001", u"\uFFFEa"), "a");
    EXPECT_STREQ(ConvertWideToCodePage("x.65001", u"\uFEFF"), "\xEF\xBB\xBF");
    EXPECT_STREQ(ConvertWideToCodePage("x.65001", u"a\uFEFF"), "a\xEF\xBB\xBF");
}

// Each pointer-returning converter hands out ten results that stay intact, then reuses the first
// slot; converters and threads do not share slots.
TEST(TextConversion, EachRingHandsOutTenResultsBeforeReusingTheFirst) {
    using Call = std::function<std::u16string(int, const void**)>;
    // Records the address of the narrow result, then widens its text for comparison. The widening
    // takes a slot from another converter's ring, so the ring under test advances by one per call.
    auto narrowResult = [](const char* p, const void** where) {
        *where = p;
        return std::u16string(ConvertUtf8ToWide(p));
    };
    const std::vector<std::pair<const char*, Call>> converters = {
        {"ConvertUtf8ToWide",
         [](int i, const void** where) {
             // The input string dies at the end of this statement, so the result must lie in the
             // converter's own storage.
             const char16_t* p = ConvertUtf8ToWide(std::to_string(100 + i).c_str());
             *where = p;
             return std::u16string(p);
         }},
        {"ConvertCodePageToWide",
         [](int i, const void** where) {
             const char16_t* p = ConvertCodePageToWide(kJpn, std::to_string(100 + i).c_str());
             *where = p;
             return std::u16string(p);
         }},
        {"ConvertWideToUtf8",
         [=](int i, const void** where) {
             // Counts "100" to "109"; for i = 10 the last character becomes ':'. That is harmless,
             // as only the address of the eleventh result is checked.
             std::u16string text = u"10" + std::u16string(1, u'0' + i);
             return narrowResult(ConvertWideToUtf8(text.c_str()), where);
         }},
        {"ConvertWideToCodePage",
         [=](int i, const void** where) {
             std::u16string text = u"10" + std::u16string(1, u'0' + i);
             return narrowResult(ConvertWideToCodePage(kJpn, text.c_str()), where);
         }},
        {"ConvertUtf8ToCodePage",
         [=](int i, const void** where) {
             return narrowResult(ConvertUtf8ToCodePage(kJpn, std::to_string(100 + i).c_str()),
                                 where);
         }},
    };
    for (const auto& [name, call] : converters) {
        SCOPED_TRACE(name);
        std::vector<const void*> pointers(11);
        std::vector<std::u16string> texts(11);
        for (int i = 0; i < 10; ++i) texts[i] = call(i, &pointers[i]);
        std::set<const void*> distinct(pointers.begin(), pointers.begin() + 10);
        EXPECT_EQ(distinct.size(), 10u);
        // All ten results are still readable; the eleventh call takes the first slot.
        for (int i = 0; i < 10; ++i) {
            // Wide results are read directly. Converting them here would advance the very ring
            // being tested, and the eleventh call would no longer land on the first slot.
            const bool wide = std::string(name).find("ToWide") != std::string::npos;
            std::u16string now =
                wide ? std::u16string(static_cast<const char16_t*>(pointers[i]))
                     : std::u16string(ConvertUtf8ToWide(static_cast<const char*>(pointers[i])));
            EXPECT_EQ(now, texts[i]) << "result " << i;
        }
        texts[10] = call(10, &pointers[10]);
        EXPECT_EQ(pointers[10], pointers[0]);
    }
}

TEST(TextConversion, AnotherThreadsConversionsLeaveThisThreadsResults) {
    const char16_t* mine = ConvertUtf8ToWide("main");
    std::thread worker([] {
        // 25 calls go round a ten-slot ring more than twice, so a ring shared between threads
        // would have overwritten "main".
        for (int i = 0; i < 25; ++i) ConvertUtf8ToWide("worker");
    });
    worker.join();
    EXPECT_EQ(std::u16string(mine), u"main");
}

// Converting counts toward the frame's budget by the text's length, on the thread that runs the
// scripts only (the download worker converts on its own).
TEST(TextConversion, ALongTextCountsTowardTheFramesBudgetOnTheScriptThread) {
    const std::string text(std::size_t{1} << 20, 'a');
    CommandStepCounter = 0;
    ConvertUtf8ToWide(text.c_str());
    const std::int32_t toWide = CommandStepCounter;
    // At least one step per four bytes: 1,048,576 bytes must add 262,144 or more. The direct UTF-8
    // to code page conversion below must add at least twice that, 524,288.
    EXPECT_GE(toWide, static_cast<std::int32_t>(text.size() / 4));
    ConvertUtf8ToCodePage(kJpn, text.c_str());
    EXPECT_GE(CommandStepCounter - toWide, static_cast<std::int32_t>(2 * text.size() / 4));
    const std::int32_t before = CommandStepCounter;
    std::thread worker([&] { ConvertUtf8ToCodePage(kJpn, text.c_str()); });
    worker.join();
    EXPECT_EQ(CommandStepCounter, before);
    // The counter is global, so the steps counted here must not carry over into later tests.
    CommandStepCounter = 0;
}

// A code run is 0x01, a length byte and the payload, copied through unconverted. The length byte
// counts itself, so 01 03 82 A0 is a whole run and the following 82 A2 is converted. A length of
// 15 still makes a run, while 16 does not.
TEST(TextConversion, OldSaveTextKeepsItsCodeRuns) {
    struct Case {
        const char* label;
        std::string text;
        std::string expected;
    } cases[] = {
        {"ASCII around a run",
         "AB\x01\x02\x05"
         "CD",
         "AB\x01\x02\x05"
         "CD"},
        {"Japanese around a run", "\x82\xA0\x01\x03\x82\xA0\x82\xA2",
         "\xE3\x81\x82\x01\x03\x82\xA0\xE3\x81\x84"},  // the run's bytes stay unconverted
        {"two runs in a row", "\x01\x02\x05\x01\x02\x06\x82\xA0",
         "\x01\x02\x05\x01\x02\x06\xE3\x81\x82"},
        {"a length byte of 16 converts the whole text", "\x01\x10\x82\xA0", "\x01\x10\xE3\x81\x82"},
        {"no run",
         "\x82\xA0"
         "a",
         "\xE3\x81\x82"
         "a"},
        {"0x01 as the last byte", "A\x01", "A\x01"},
        {"a run longer than the text",
         "A\x01\x0F"
         "B",
         "A\x01\x0F"
         "B"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertOldSaveText(c.text, kJpn), c.expected) << c.label;
    }
    // A run that claims more bytes than the text has is cut at the text's real end.
    const std::string buffer = std::string(
                                   "A\x01\x0F"
                                   "B") +
                               "ZZZZZZZZZZZZZZZZ";
    // The run claims 16 bytes from index 1, but the view ends after three of them. The buffer goes
    // on with Z's, so reading past the view would show up in the result.
    EXPECT_EQ(ConvertOldSaveText(std::string_view(buffer).substr(0, 4), kJpn),
              "A\x01\x0F"
              "B");
}

// Validity here means a known lead byte followed by the right number of continuation bytes. The
// five-byte lead F8 is refused, and null is invalid although the empty text is valid.
TEST(TextConversion, Utf8Validity) {
    struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"a\xE3\x81\x82", true},
        {"\xE3\x81", false},
        {"\xC3\x28", false},
        {"", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF0\x9F\x98", false},
        {"\x80", false},
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC0\xAF", true},      // overlong forms are not looked at
        {"\xED\xA0\x80", true},  // nor surrogates
        {"abc\xC3\xA9", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
    EXPECT_FALSE(IsValidUtf8(nullptr));
}

// Printable ASCII and U+FF66 to U+FFDF take one column, and other multi-byte characters two, so
// "é" with "x" makes 3. Control characters and bytes that cannot start a character take none.
TEST(TextConversion, DisplayColumns) {
    struct {
        std::string text;
        int columns;
    } cases[] = {
        {"abc", 3},
        {"\xE3\x81\x82", 2},  // あ
        {"\xEF\xBD\xB1", 1},  // ｱ U+FF71
        {"\xEF\xBD\xA1", 2},  // ｡ U+FF61 is outside the half-width range counted as 1
        {"\xEF\xBD\xA6", 1},  // U+FF66
        {"\xEF\xBE\x80", 1},  // U+FF80
        {"\xEF\xBF\x9F", 1},  // U+FFDF
        {"\xEF\xBF\xA0", 2},  // U+FFE0
        {"\n", 0},
        {"a\nb", 2},
        {"\xC3\xA9x", 3},  // é
        {"\xF0\x9F\x98\x80", 2},
        {"\x80\xC0\xC1\xF5\xFF\x7F", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CountTextColumns(c.text), c.columns) << c.text;
    // A character cut off by the end of the text counts, and nothing beyond the text is read.
    const std::string buffer =
        "a\xE3"
        "bbbbbbbb";
    EXPECT_EQ(CountTextColumns(std::string_view(buffer).substr(0, 2)), 3);
    const std::string halfWidth =
        "\xEF\xBD"
        "\xB1";
    // With its third byte this would be U+FF71, one column wide. A result of 2 shows that the byte
    // beyond the view was not used.
    EXPECT_EQ(CountTextColumns(std::string_view(halfWidth).substr(0, 2)), 2);
}

// A lead byte whose continuation bytes are missing is one character, as the text engine draws it:
// the characters after it are measured on their own, not swallowed into it.
TEST(TextConversion, AStrayLeadByteIsOneCharacterOfTwoColumns) {
    // A lead byte counts two columns together with whatever continuation bytes do follow it. E3
    // "ab" is 2 + 1 + 1 = 4, E3 81 "b" is 2 + 1 = 3, and in E3 E3 81 82 the second E3 starts a
    // character of its own, giving 2 + 2 = 4.
    struct {
        std::string text;
        int columns;
    } cases[] = {
        {"\xE3"
         "ab",
         4},
        {"\xE3\x81"
         "b",
         3},
        {"\xF0\x9F"
         "a",
         3},
        {"\xC3"
         "x",
         3},
        {"\xEF\xBD"
         "a",
         3},
        {"\xE3\xE3\x81\x82", 4},
    };
    for (const auto& c : cases) EXPECT_EQ(CountTextColumns(c.text), c.columns) << c.text;
}

}  // namespace
