/*
 * Checks how text codes such as \v[3] are expanded, tokenized, upgraded from an older run form and
 * turned back into escape text. The fixture fills the global variable stores and databases with
 * known values before each of its tests; a test then expands a text and compares both the
 * resulting bytes and the captured reports. A display code becomes a run: byte 1, a length byte
 * that counts itself and the bytes after it, a code byte, then parameters. A value code is
 * replaced by the plain text of the value it names. The conversion tests that need no stores use
 * hand-built runs without the fixture.
 */
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/base/ReportCapture.h"
#include "runtime/base/RunningScript.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/DataFileIo.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_Variables.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/TextCodes.h"

using shell_test::CapturedReport;
using shell_test::ReportCapture;

namespace {

// Takes ints because a value above 127, such as 0xDC, could not be listed as a char without a
// narrowing error; the cast keeps the byte's bits.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// Kept at namespace scope so that the lambdas in SetUp reach both arrays without capturing
// anything. SetUp refills them, so a value written by one test does not reach the next.
std::array<std::int32_t, 8> SystemVariables{};
std::array<std::string, 4> SystemStrings{};

// The three ids differ, so arguments passed in the wrong order would miss the cells SetUp fills
// for them.
constexpr std::int32_t kMapEvent = 7;
constexpr std::int32_t kCommonEvent = 2;
constexpr std::int32_t kMap = 5;

// A type with a number field (0) and a string field (1).
Game_DatabaseType MixedType(std::int32_t entries) {
    Game_DatabaseType t;
    t.fieldKinds = {kNumberFieldBase, kStringFieldBase};
    // Each entry has one number column and one string column, so field 0 is numbers[0] and field 1
    // is strings[0], not strings[1].
    t.entries.assign(static_cast<std::size_t>(entries), Game_DatabaseEntry{{0}, {""}});
    return t;
}

// The tests share process-wide stores, so SetUp builds them from scratch and TearDown puts back
// empty ones. A test that changes a global not listed in TearDown has to restore it itself.
class TextCodesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemVariables.fill(0);
        SystemStrings = {"zero", "one", "", ""};
        VariableStoreLinks& links = GetVariableStoreLinks();
        // An index outside 0 to 7 reads as 0, and the setter below ignores it, so a wrong number
        // shows as a wrong value instead of an access past the array.
        links.getSystemVariable = [](Game_Variables&, std::int32_t n) {
            return n >= 0 && n < 8 ? SystemVariables[static_cast<std::size_t>(n)] : 0;
        };
        links.setSystemVariable = [](Game_Variables&, std::int32_t n, std::int32_t value) {
            if (n >= 0 && n < 8) SystemVariables[static_cast<std::size_t>(n)] = value;
        };
        links.getSystemString = [](Game_Variables&, std::int32_t n) {
            return n >= 0 && n < 4 ? SystemStrings[static_cast<std::size_t>(n)] : std::string();
        };
        GetDataFileServices().reportRuntimeError = [](const std::string&, const std::string&,
                                                      const std::string&) {};

        Game_Variables& v = TheVariables;
        // Assigning a new object first drops whatever an earlier test left; the cells below must
        // be filled after this.
        v = Game_Variables(Game_Variables::QuietConstruction{});
        v.numberLists.assign(10, std::vector<std::int32_t>(10, 0));
        // Cell 1 holds 3, the index of the cell with 42, so \v[\v[1]] gives 42. List 2 is what
        // \v2[...] reads: \v2[4] is 240, while \v[4] is -17.
        v.numberLists[0][1] = 3;
        v.numberLists[0][2] = 5;
        v.numberLists[0][3] = 42;
        v.numberLists[0][4] = -17;
        v.numberLists[2][4] = 240;
        // String 0 is itself a code. Whether it comes out as "\v[3]" or as "42" shows if a second
        // pass ran.
        v.strings = {"\\v[3]", "plain"};
        // The size is one more than the highest id, so kMap and, in the next line, kMapEvent are
        // the last valid indexes.
        v.mapEventSelf.resize(kMap + 1);
        v.mapEventSelf[kMap].resize(kMapEvent + 1);
        v.mapEventSelf[kMap][kMapEvent] = {0, 0, 77, 0, 0, 0, 0, 0, 0, 0};
        v.commonSelfIntegers.assign(3, std::vector<std::int32_t>(100, 0));
        // \cself numbers 5 to 9 mean strings and the others tested mean integers. The string index
        // is the number less 5: \cself[5] reads string 0, "five", and \cself[9] reads string 4,
        // "nine", while 3 and 12 index the integers directly.
        v.commonSelfIntegers[kCommonEvent][3] = 33;
        v.commonSelfIntegers[kCommonEvent][12] = 1212;
        v.commonSelfStrings.assign(3, std::vector<std::string>(5));
        v.commonSelfStrings[kCommonEvent][0] = "five";
        v.commonSelfStrings[kCommonEvent][4] = "nine";

        // User database type 0 "Items": data 1 "Sword" with 250 and "sharp \v[3]".
        TheUserDatabase = Game_Database();
        TheUserDatabase.kind = kUserDatabase;
        TheUserDatabase.SetTypeCount(1);
        TheUserDatabase.types[0] = MixedType(3);
        TheUserDatabase.types[0].entries[1] = Game_DatabaseEntry{{250}, {"sharp \\v[3]"}};
        TheUserDatabase.typeInfos[0].typeName = "Items";
        TheUserDatabase.typeInfos[0].dataNames = {"None", "Sword \\v[4]", "Shield"};
        // The variable and system databases, told apart by their type names and a cell each.
        TheVariableDatabase = Game_Database();
        TheVariableDatabase.SetTypeCount(1);
        TheVariableDatabase.types[0] = MixedType(2);
        TheVariableDatabase.types[0].entries[1] = Game_DatabaseEntry{{-9}, {"var"}};
        TheVariableDatabase.typeInfos[0].typeName = "VarType";
        TheSystemDatabase = Game_Database();
        TheSystemDatabase.kind = kSystemDatabase;
        // The named type sits at index 1 here and at index 0 in the other two databases, so a
        // lookup in the wrong database gives a different text.
        TheSystemDatabase.SetTypeCount(2);
        TheSystemDatabase.types[1] = MixedType(2);
        TheSystemDatabase.types[1].entries[1] = Game_DatabaseEntry{{8}, {"sys"}};
        TheSystemDatabase.typeInfos[1].typeName = "SysType";
        TestPlay = false;
    }
    void TearDown() override {
        ResetVariableStoreLinks();
        ResetDataFileServices();
        TheVariables = Game_Variables(Game_Variables::QuietConstruction{});
        TheUserDatabase = Game_Database();
        TheVariableDatabase = Game_Database();
        TheSystemDatabase = Game_Database();
        TestPlay = false;
        // The saved value was read when the fixture object was made, before the test body could
        // replace the hook.
        PictureSourceTextHook = previousPictureHook;
    }

    // Expands with the fixture's ids, without affixes and without header handling; tests of those
    // two call ExpandTextCodes directly.
    static std::string Expand(const std::string& text, bool valuesOnly = false) {
        return ExpandTextCodes(text, kMapEvent, kCommonEvent, kMap, valuesOnly, false, nullptr,
                               nullptr, false);
    }
    // Returns the list by reference so that a test can clear it between cases.
    std::vector<CapturedReport>& Reports() { return ReportCapture::reports(); }

    ReportCapture capture;
    PictureSourceTextReader previousPictureHook = PictureSourceTextHook;
};

struct ExpansionCase {
    const char* text;
    std::string expected;
};

// A number is written in base 64 with 14 added to each digit, so no digit byte falls to 0 or 1.
// \ay[60] is stored as 60 + 5000 = 5060 = 79 * 64 + 4, giving bytes 93, which is "]", and 18. The
// leading digit may pass 63: \my[9000] is limited to 5000, stored as 10000 = 156 * 64 + 16, giving
// 0xAA and 0x1E.
TEST_F(TextCodesTest, DisplayCodesBecomeRunsWithTheirNumbersClamped) {
    // Codes differ in offset and limits. \-[150] is limited to 100 and stored as 100 + 120 = 0xDC;
    // \space[5] is stored as 1005; \cS[9999] as 10000 and \cE[-1] as 0, one more than the number
    // given. \sp[0] and \sp[-5] both give 65535, while \sp[70000] is limited to 60000. \c[\v[2]]
    // gets its 5 from the variable before the colour run is built.
    const ExpansionCase cases[] = {
        {"\\c[-4]", Bytes({1, 6, 2, 0x0E, 0x0E, 0x0E, 1})},
        {"\\c[\\v[2]]", Bytes({1, 6, 2, 0x0E, 0x0E, 0x13, 1})},
        {"\\sp[0]", Bytes({1, 6, 0x0C, 0x1D, 0x4D, 0x4D, 1})},
        {"\\sp[-5]", Bytes({1, 6, 0x0C, 0x1D, 0x4D, 0x4D, 1})},
        {"\\sp[70000]", Bytes({1, 6, 0x0C, 0x1C, 0x37, 0x2E, 1})},
        {"\\sp[30]", Bytes({1, 6, 0x0C, 0x0E, 0x0E, 0x2C, 1})},
        {"\\-[150]", Bytes({1, 3, 7, 0xDC})},
        {"\\-[-7]", Bytes({1, 3, 7, 113})},
        {"\\f[1]", Bytes({1, 5, 3, 0x0E, 0x10, 1})},
        {"\\f[5000]", Bytes({1, 5, 3, 0x1D, 0x35, 1})},
        {"\\m[9999]", Bytes({1, 5, 4, 0x18, 0x0E, 1})},
        {"\\m[0]", Bytes({1, 5, 4, 0x0E, 0x0F, 1})},
        {"\\font[2]", Bytes({1, 4, 0x11, 0x10, 1})},
        {"\\space[-2000]", Bytes({1, 4, 0x12, 0x0E, 0x0E})},
        {"\\space[5]", Bytes({1, 4, 0x12, 0x1D, 0x3B})},
        {"\\i[12]", Bytes({1, 5, 0x16, 0x0E, 0x0E, 0x1A})},
        {"\\iS[-3]", Bytes({1, 5, 0x1F, 0x0E, 0x0E, 0x0E})},
        {"\\isize[5000]", Bytes({1, 5, 0x25, 0x0E, 0x1D, 0x35})},
        {"\\mx[-9000]", Bytes({1, 5, 0x18, 0x0E, 0x0E, 1})},
        {"\\my[9000]", Bytes({1, 5, 0x19, 0xAA, 0x1E, 1})},
        // 5,060 and 5,001 have the digit bytes "]" and "\": the runs still read as runs.
        {"\\ay[60]", Bytes({1, 5, 0x1E, ']', 0x12, 1})},
        {"\\ax[60]", Bytes({1, 5, 0x1D, ']', 0x12, 1})},
        {"\\bx[1]", Bytes({1, 5, 0x26, '\\', 0x17, 1})},
        {"\\f+[-2]", Bytes({1, 5, 0x27, '\\', 0x14, 1})},
        {"\\wE[9]", Bytes({1, 5, 0x23, 0x0E, 0x13, 1})},
        {"\\wE[0]", Bytes({1, 5, 0x23, 0x0E, 0x0F, 1})},
        {"\\cE[-1]", Bytes({1, 5, 0x21, 0x0E, 0x0E, 0x0E})},
        {"\\cS[9999]", Bytes({1, 5, 0x24, 0x10, 0x2A, 0x1E})},
        {"\\E\\N\\<\\>\\.\\!\\^",
         Bytes({1, 2, 5, 1, 2, 6, 1, 2, 0x0B, 1, 2, 0x20, 1, 2, 0x0E, 1, 2, 0x0F, 1, 2, 0x10})},
        {"\\A+\\A-\\sh+\\sh-", Bytes({1, 2, 0x1A, 1, 2, 0x1B, 1, 2, 0x28, 1, 2, 0x29})},
        {"\\r[a,b]", Bytes({1, 2, 9}) + "a,b]"},
        {"\\img[x.png]\\imgS[y]", Bytes({1, 2, 0x17}) + "x.png]" + Bytes({1, 2, 0x22}) + "y]"},
        {"<L><C><R>", Bytes({1, 2, 0x13, 1, 2, 0x14, 1, 2, 0x15})},
        {"<X> < L>", "<X> < L>"},
        // Two backslashes: a literal backslash, and "v[3]" stays plain text.
        {"\\\\v[3]", Bytes({1, 2, 1}) + "v[3]"},
        {"\\q", Bytes({1, 2, 1}) + "q"},
        {"a\\", "a" + Bytes({1, 2, 1})},
        {"\\va \\c \\sp \\v0[1]", "\\va \\c \\sp \\v0[1]"},
        {"a\r\nb", "a\nb"},
        {"\xE3\x81\x82\\E", "\xE3\x81\x82" + Bytes({1, 2, 5})},
    };
    for (const ExpansionCase& c : cases) {
        EXPECT_EQ(Expand(c.text), c.expected) << c.text;
    }
    // The numbers limited above raise no report; \-[150] would raise one if TestPlay were set.
    EXPECT_TRUE(Reports().empty());
}

TEST_F(TextCodesTest, ValueCodesReadTheVariablesTheyName) {
    // Only id 4 has a picture, so the case with id 3 checks that the not-found text is inserted
    // like an ordinary value.
    PictureSourceTextHook = [](std::int32_t id) {
        return id == 4 ? std::string("pic4.png") : std::string(kPictureNotFoundText);
    };
    const ExpansionCase cases[] = {
        {"[\\v[3]]", "[42]"},
        {"\\v[4]", "-17"},
        {"\\v[\\v[1]]", "42"},
        {"\\v2[4]", "240"},
        {"\\s[1]!", "plain!"},
        {"\\self[2]", "77"},
        {"\\cself[5]|\\cself[9]|\\cself[3]|\\cself[12]", "five|nine|33|1212"},
        {"\\sys[0]\\sysS[1]", "0one"},
        {"\\pic[4] \\pic[3]", "pic4.png <<NotFound>>"},
        {"\\udb[0]", "Items"},
        {"\\udb[0:2]", "Shield"},
        {"\\udb[0:1:0]", "250"},
        {"\\cdb[0] \\cdb[0:1:0] \\cdb[0:1:1]", "VarType -9 var"},
        {"\\sdb[1] \\sdb[1:1:0] \\sdb[1:1:1]", "SysType 8 sys"},
        // The colon search stops at the code's own bracket.
        {"\\udb[0]:2:0", "Items:2:0"},
    };
    for (const ExpansionCase& c : cases) {
        EXPECT_EQ(Expand(c.text), c.expected) << c.text;
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(TextCodesTest, SecondPassOnlyAfterADatabaseTextCameIn) {
    // A string variable holding a code stays unexpanded...
    EXPECT_EQ(Expand("\\s[0]"), "\\v[3]");
    // ...unless the same call brought in a database string or data name.
    EXPECT_EQ(Expand("\\udb[0:1:1]"), "sharp 42");
    // The second pass covers the whole text, not just the part from the database: the data name's
    // \v[4] becomes -17, and the code that \s[0] brought in becomes 42 as well.
    EXPECT_EQ(Expand("\\udb[0:1]/\\s[0]"), "Sword -17/42");
    // A type name does not.
    EXPECT_EQ(Expand("\\udb[0]\\s[0]"), "Items\\v[3]");
    EXPECT_TRUE(Reports().empty());
}

TEST_F(TextCodesTest, ValuesOnlyLeavesDisplayCodesAlone) {
    // The doubled backslash is left unconverted but still counts as a pair, so "v[3]" after it is
    // not taken for a code.
    EXPECT_EQ(Expand("\\\\v[3]", true), "\\\\v[3]");
    EXPECT_EQ(Expand("\\c[3]\\v[3]<L>\\q\r\n", true), "\\c[3]42<L>\\q\r\n");
    // The second pass also runs in this mode: the data name "Shield" brings it on, and the text
    // from \s[0] ends as 42.
    EXPECT_EQ(Expand("\\udb[0:2]\\s[0]", true), "Shield42");
}

TEST_F(TextCodesTest, ProblemsAreReportedAndExpansionGoesOn) {
    // Script location text is expected in different fields of the reports: third for the colour
    // limit, second for a missing bracket, and not at all for \font.
    const std::string location = GetScriptLocationText();
    struct ReportCase {
        const char* text;
        std::string expected;
        std::vector<CapturedReport> reports;
    };
    // With the bracket missing, the number is still read, but only the backslash and one letter
    // are replaced. "\v2[4" gives 240 followed by the leftover "2[4", hence "2402[4". The colour
    // 12345 is limited to 9999 = 2 * 4096 + 28 * 64 + 15, giving bytes 0x10, 0x2A and 0x1D.
    const ReportCase cases[] = {
        {"\\c[12345]",
         Bytes({1, 6, 2, 0x10, 0x2A, 0x1D, 1}),
         {{"エラー：\\cの[]内は9999以下までしか受け付けません", "指定色 > 12345", location}}},
        // Clamped after the report: a slot byte of 0x00 or 0x01 would break the text.
        {"\\font[-14]",
         Bytes({1, 4, 0x11, 0x0E, 1}),
         {{"エラー：\\fontの[ ]内の値が0～3の範囲を超えています", "", ""}}},
        {"\\font[243]",
         Bytes({1, 4, 0x11, 0x11, 1}),
         {{"エラー：\\fontの[ ]内の値が0～3の範囲を超えています", "", ""}}},
        // A missing "]": the code is closed right after its backslash's first letter.
        {"\\v[3 ok", "42[3 ok", {{"エラー：\\v[の「]」が見つかりません", location, ""}}},
        {"\\v2[4", "2402[4", {{"エラー：\\v?の「]」が見つかりません", location, ""}}},
        {"\\c[3",
         Bytes({1, 6, 2, 0x0E, 0x0E, 0x11, 1}) + "[3",
         {{"エラー：\\cの「]」が見つかりません", location, ""}}},
        {"\\pic[1", "<<NotFound>>ic[1", {{"エラー：\\pic[の「]」が見つかりません", location, ""}}},
        // A database reference without "]" stays as it is.
        {"\\udb[0:1", "\\udb[0:1", {{"エラー：\\?dbの「]」が見つかりません", location, ""}}},
        // The "]" inside an earlier run is not the code's bracket.
        {"\\ay[60]\\v[3",
         Bytes({1, 5, 0x1E, ']', 0x12, 1}) + "42[3",
         {{"エラー：\\v[の「]」が見つかりません", location, ""}}},
    };
    for (const ReportCase& c : cases) {
        // Reports pile up over the cases of one test, so each case starts from an empty list.
        Reports().clear();
        EXPECT_EQ(Expand(c.text), c.expected) << c.text;
        EXPECT_EQ(Reports(), c.reports) << c.text;
    }
}

TEST_F(TextCodesTest, LetterSpacingIsReportedInTestPlayOnly) {
    EXPECT_EQ(Expand("\\-[150]"), Bytes({1, 3, 7, 0xDC}));
    EXPECT_TRUE(Reports().empty());
    TestPlay = true;
    // The limit applies with or without TestPlay; only the report depends on it. -150 becomes
    // -100, stored as -100 + 120 = 20.
    EXPECT_EQ(Expand("\\-[-150]"), Bytes({1, 3, 7, 20}));
    const std::vector<CapturedReport> expected = {
        {"エラー：\\-の数値が-100～100の範囲を超えています", "-150", GetScriptLocationText()}};
    EXPECT_EQ(Reports(), expected);
}

TEST_F(TextCodesTest, HeaderLineSetsSystemVariableZero) {
    const auto expand = [](const std::string& text, bool header) {
        return ExpandTextCodes(text, kMapEvent, kCommonEvent, kMap, false, false, nullptr, nullptr,
                               header);
    };
    // The header line is removed together with its newline. Without a newline the whole text is
    // the header and nothing remains; an "@" that is not the first character is ordinary text.
    EXPECT_EQ(expand("@12\nabc\\v[3]", true), "abc42");
    EXPECT_EQ(SystemVariables[0], 12);
    EXPECT_EQ(expand("@12", true), "");
    EXPECT_EQ(expand("@12\nabc", false), "@12\nabc");
    EXPECT_EQ(expand("x@12\nabc", true), "x@12\nabc");
    EXPECT_TRUE(Reports().empty());

    // Starts from 5 so that the 0 expected below proves the variable was written and not merely
    // left alone. The header line is dropped even though its number is not taken.
    SystemVariables[0] = 5;
    EXPECT_EQ(expand("@1234567890\nrest", true), "rest");
    EXPECT_EQ(SystemVariables[0], 0);
    const std::vector<CapturedReport> expected = {
        {"＠後に数字だけでなく、文字が入っている可能性があります", "", ""}};
    EXPECT_EQ(Reports(), expected);
}

TEST_F(TextCodesTest, AffixesComeAfterTheHeaderAndAreExpanded) {
    const std::string prefix = "<C>";
    const std::string suffix = "\\v[3]";
    // The header must be read before the prefix is added, since "@" would otherwise no longer
    // stand first. The suffix goes through expansion with the text, so its \v[3] becomes 42.
    EXPECT_EQ(ExpandTextCodes("@7\nmid", kMapEvent, kCommonEvent, kMap, false, true, &prefix,
                              &suffix, true),
              Bytes({1, 2, 0x14}) + "mid42");
    EXPECT_EQ(SystemVariables[0], 7);
    // A null prefix adds nothing while the suffix still applies. In the next call the switch
    // before the two pointers is off, so both are ignored although they are given.
    EXPECT_EQ(ExpandTextCodes("mid", 0, 0, 0, false, true, nullptr, &suffix, false), "mid42");
    EXPECT_EQ(ExpandTextCodes("mid", 0, 0, 0, false, false, &prefix, &suffix, false), "mid");
}

// Several runs here hold the bytes of "\" or "]" as digits, for example \ax[60] and \bx[1]. A
// second expansion leaves them intact only if it steps over each run by its length byte instead of
// searching inside it.
TEST_F(TextCodesTest, ExpandedTextsSurviveASecondExpansion) {
    const std::string text =
        "\\c[5]\\f[20]\\m[30]\\E\\N\\-[3]\\r[a,b]\\<\\sp[9]\\.\\!\\^\\font[1]\\space[4]<L><C><R>"
        "\\i[7]\\img[p]\\mx[60]\\my[-1]\\A+\\A-\\ax[60]\\ay[1]\\iS[8]\\>\\cE[3]\\imgS[q]\\wE[2]"
        "\\cS[4]\\isize[50]\\bx[1]\\f+[-2]\\sh+\\sh-\\\\ \\q \xE6\x97\xA5\r\n";
    const std::string once = Expand(text);
    EXPECT_EQ(Expand(once), once);
    // Values-only mode has to step over the runs too.
    EXPECT_EQ(Expand(once, true), once);
    EXPECT_TRUE(Reports().empty());
}

// A text of megabytes made only of codes would cost the square of its length to expand: the
// expansion stops after a bounded amount of work with one report, the codes it reached (the last
// ones) replaced and the others left as they stand.
TEST_F(TextCodesTest, ExpandingAHugeTextOfCodesStopsWithOneReport) {
    std::string text;
    // About one million codes of five bytes, 5 MiB in total. Each one replaced shrinks from five
    // bytes to two, which would move the rest of the text again and again.
    for (int i = 0; i < (1 << 20); ++i) text += "\\v[3]";
    const std::string result = Expand(text);
    // Stops the test here on another count, because the next check reads the first report.
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].first,
              TranslateMessageUtf8(
                  u"文字列が長すぎるため、\\s[]などの値を展開できませんでした(上限 16 MB)"));
    // The front still holds a code and the end holds values, which shows that the work runs from
    // the end of the text toward its start.
    EXPECT_EQ(result.substr(0, 5), "\\v[3]");
    EXPECT_EQ(result.substr(result.size() - 6), "424242");
    EXPECT_LT(result.size(), text.size());
}

// Positions are byte offsets. The first character takes bytes 0 to 2, \v[1] starts at 3, and the
// run fills 8 to 13, so the "\E" inside it gives no token. The doubled backslash is at 14 and uses
// up the backslash before "c[2]", which therefore gives none either. <R> follows at 20, the
// carriage return at 23, \sdb at 24 and the unknown \x at 31; the unfinished \s at the end gives
// nothing.
TEST_F(TextCodesTest, TokenizerReportsCodesAndPositionsInTextOrder) {
    const std::string text =
        "\xE3\x81\x82\\v[1]" + Bytes({1, 5, 0x1E, '\\', 'E', 1}) + "\\\\c[2]<R>\r\\sdb[1]\\x\\s";
    std::vector<std::int32_t> tokens, positions;
    TokenizeTextCodes(text, tokens, positions, false);
    EXPECT_EQ(tokens, (std::vector<std::int32_t>{10, 1, 125, 100, 52, 2}));
    EXPECT_EQ(positions, (std::vector<std::int32_t>{3, 14, 20, 23, 24, 31}));
    tokens.clear();
    positions.clear();
    // With values only, just \v and \sdb remain, at the same offsets as before.
    TokenizeTextCodes(text, tokens, positions, true);
    EXPECT_EQ(tokens, (std::vector<std::int32_t>{10, 52}));
    EXPECT_EQ(positions, (std::vector<std::int32_t>{3, 24}));
    // "\v[" needs a byte after its bracket.
    tokens.clear();
    TokenizeTextCodes("\\v[", tokens, positions, false);
    EXPECT_TRUE(tokens.empty());
}

// ---- The conversions ----

TEST(TextCodeConversions, TextsWithoutRunsComeBackUnchanged) {
    // A lone backslash is ordinary text to these functions. The log variant differs by writing a
    // newline as a backslash and "n", which keeps an entry on one line.
    const std::string text = "plain \\ text\nline";
    EXPECT_EQ(UpgradeOldTextCodes(text), text);
    EXPECT_EQ(RestoreEscapeCodes(text), text);
    EXPECT_EQ(RestoreLiteralBackslashes(text), text);
    EXPECT_EQ(RestoreEscapeCodesForLog(text), "plain \\ text\\nline");
    // Restoring a long text counts its copy toward the frame's budget.
    CommandStepCounter = 0;
    RestoreEscapeCodes(std::string(std::size_t{1} << 20, 'a'));
    EXPECT_GE(static_cast<std::size_t>(CommandStepCounter),
              (std::size_t{1} << 20) / kTextBytesPerStep);
    CommandStepCounter = 0;
}

// An old run is byte 1, a code and its parameters, with no length byte, so its extent comes from a
// table row for the code. Some codes change as well: old 0x0E with three digits becomes code 2,
// while old 7 stays 7.
TEST(TextCodeConversions, OldRunsGetTheirLengthByte) {
    struct UpgradeCase {
        std::string old, current;
    };
    // In the letter spacing case, 120 is skipped as a parameter, and the following byte 1 starts a
    // new run. A run cut short at the end still gets its full length: code 0x0C receives 6
    // although just one digit byte is left.
    const UpgradeCase cases[] = {
        // Font size with two digits and a pad becomes a well-formed six-byte run.
        {Bytes({1, 3, 0x0E, 0x20, 1}), Bytes({1, 5, 3, 0x0E, 0x20, 1})},
        {Bytes({1, 2, 0x0E, 0x0E, 0x11, 1}), Bytes({1, 6, 2, 0x0E, 0x0E, 0x11, 1})},
        {Bytes({1, 1}) + "x", Bytes({1, 2, 1}) + "x"},
        // The parameter bytes are stepped over with the run.
        {Bytes({1, 7, 120, 1, 0x13}), Bytes({1, 3, 7, 120, 1, 2, 0x13})},
        {Bytes({1, 0x11, 0x0F, 1}), Bytes({1, 4, 0x11, 0x0F, 1})},
        // The open 28th row: old code 0x1F was a literal backslash.
        {Bytes({1, 0x1F}) + "ab", Bytes({1, 2, 1}) + "ab"},
        // No row: left alone, and the walk goes on at the next byte.
        {Bytes({1, 8, 1, 0x0E}), Bytes({1, 8, 1, 2, 0x0E})},
        // A run cut short at the end.
        {Bytes({'a', 1}), Bytes({'a', 1})},
        {Bytes({1, 0x0C, 0x0E}), Bytes({1, 6, 0x0C, 0x0E})},
    };
    for (const UpgradeCase& c : cases) {
        EXPECT_EQ(UpgradeOldTextCodes(c.old), c.current);
    }
}

// The conversion drops the six-byte font size run but keeps the seven-byte colour run and the
// four-byte spacing run. Size alone does not decide: the line height run also has six bytes and
// stays, because it has no row.
TEST(TextCodeConversions, RestoreGivesEscapeTextAndDropsSixByteRuns) {
    // The digits after the 14 offset are colour 3, and 0x20 in the two runs below is 18; the
    // spacing byte 0xDC is 100 + 120.
    const std::string colour = Bytes({1, 6, 2, 0x0E, 0x0E, 0x11, 1});
    const std::string spacing = Bytes({1, 3, 7, 0xDC});
    const std::string fontSize = Bytes({1, 5, 3, 0x0E, 0x20, 1});
    const std::string lineHeight = Bytes({1, 5, 4, 0x0E, 0x20, 1});
    EXPECT_EQ(RestoreEscapeCodes("a" + colour + spacing + "b" + fontSize + Bytes({1, 2, 1}) + "c"),
              "a" + colour + spacing + "b\\c");
    // Close after reveal has its escape text; runs without a row stay and the walk goes on.
    EXPECT_EQ(RestoreEscapeCodes(Bytes({1, 2, 0x10}) + lineHeight + Bytes({1, 2, 0x07, 1, 2, 5})),
              "\\^" + lineHeight + Bytes({1, 2, 0x07}) + "\\E");
    // A truncated or stray run byte is passed on as it is.
    EXPECT_EQ(RestoreEscapeCodes(Bytes({1, 5, 3, 0x0E})), Bytes({1, 5, 3, 0x0E}));
    EXPECT_EQ(RestoreEscapeCodes(Bytes({'x', 1})), Bytes({'x', 1}));
    EXPECT_EQ(RestoreEscapeCodesForLog("one" + Bytes({1, 2, 0x13}) + "\ntwo"), "one<L>\\ntwo");
    // Here just the literal backslash run is turned back. The backslash already in the text stays,
    // so two stand side by side, and the colour run is untouched.
    EXPECT_EQ(RestoreLiteralBackslashes("\\" + Bytes({1, 2, 1}) + colour), "\\\\" + colour);
}

TEST_F(TextCodesTest, ExpansionThenRestoreGivesBackTheEscapeText) {
    // These codes carry no encoded number. For \r, \img and \imgS the bracket's content stays as
    // plain text behind a three-byte run, so putting back the opening part is enough to restore
    // the whole code.
    const std::string restorable =
        "\\E\\N\\r[a]\\<\\.\\!\\^<L><C><R>\\img[p]\\A+\\A-\\>\\imgS[q]\\sh+\\sh-";
    EXPECT_EQ(RestoreEscapeCodes(Expand(restorable)), restorable);
    // Dropped codes vanish; a literal backslash comes back as a single one.
    EXPECT_EQ(RestoreEscapeCodes(Expand("a\\f[20]\\i[3]\\mx[1]\\my[1]\\ax[1]\\ay[1]\\iS[1]\\cE[1]"
                                        "\\wE[2]\\cS[1]b\\\\v")),
              "ab\\v");
}

}  // namespace
