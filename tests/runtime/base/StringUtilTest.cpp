#include "platform/User32.h"
#include "runtime/base/StringUtil.h"

#include <gtest/gtest.h>

#include <thread>

#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/base/HostSystem.h"
#include "runtime/base/TextConversion.h"
#include "tests/runtime/shell/ShellTestSupport.h"
#include "tests/windows/Wine.h"

namespace {

using shell_test::ReadBytes;
using shell_test::ScratchFolder;

TEST(CodedText, FindSkipsCodeRunsForShortNeedles) {
    using namespace std::string_literals;
    struct {
        std::string text, needle;
        int start, expected;
    } cases[] = {
        {"x\x01\x02"
         "aa",
         "a", 0, 4},  // the 'a' inside the run is its code number
        {"x\x01\x02"
         "aa",
         "\x01", 0, 1},  // a needle that is a code run is found
        {"x\x01\x02"
         "aa",
         "\x01\x02", 0, 1},
        {"\x01\x05"
         "abcd"
         "abcd",
         "abcd", 0, 2},  // longer needles are plain substrings
        {"\x01\x05"
         "abc"
         "Xabc",
         "abc", 0, 6},
        {"abcabc", "bc", 2, 4},
        {"abc", "", 0, -1},
        {"abc", "abcd", 0, -1},
        {"abc", "c", 3, -1},
        {"abc", "c", -1, -1},
        {"abcdefg", "efgh", 9, -1},
        {"ab\x01\xFF", "z", 0, -1},  // a run running past the end
        {"ab\x01", "b", 0, 1},
        {"\x01\x00"
         "a"s,
         "a", 0, 2},  // a zero length byte still moves on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindInCodedText(c.text, c.needle, c.start), c.expected)
            << "needle " << c.needle << " from " << c.start;
    }
}

TEST(CodedText, StripDropsRunsAndHiddenArguments) {
    struct {
        std::string text, expected;
    } cases[] = {
        {"A\x01\x02\x01"
         "B",
         "A\\B"},
        {"x\x01\x02\x09"
         "name,hidden]y",
         "xnamey"},
        {"x\x01\x02\x09"
         "name only",
         "xname only"},
        {"x\x01\x02\x09"
         "name,no bracket",
         "xname"},
        {"a\x01\x02\x17"
         "arg]b",
         "ab"},
        {"a\x01\x02\x22"
         "arg]b",
         "ab"},
        {"a\x01\x02\x17"
         "arg",
         "a"},
        {"a\x01\x03\x05\x06"
         "b",
         "ab"},
        {"a\x01\x09", "a"},
        {"a\x01", "a"},
        {"a\x01\x0F\x05", "a"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripTextCodes(c.text), c.expected);
}

TEST(TextReplace, ReplacesLeftToRightWithoutRescanning) {
    EXPECT_EQ(ReplaceAllText("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAllText("abcabc", "bc", ""), "aa");
    EXPECT_EQ(ReplaceAllText("abab", "ab", "ba"), "baba");
    EXPECT_EQ(ReplaceAllText("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAllText("", "a", "b"), "");
    EXPECT_EQ(ReplaceAllTextWide(u"あいあ", u"あ", u"ああ"), u"ああいああ");
    EXPECT_EQ(ReplaceAllTextWide(u"abc", u"", u"x"), u"abc");
}

// The removal and replacement rules as they read: search from the start, erase, search from the
// start again; replace in place, the next search right after the inserted text.
std::string RemoveBySearchingAgain(std::string text, const std::string& needle) {
    if (needle.empty()) return text;
    for (int at = FindInCodedText(text, needle, 0); at >= 0; at = FindInCodedText(text, needle, 0))
        text.erase(static_cast<std::size_t>(at), needle.size());
    return text;
}

std::string ReplaceInPlace(std::string text, const std::string& needle, const std::string& with) {
    if (needle.empty()) return text;
    for (int at = FindInCodedText(text, needle, 0); at >= 0;
         at = FindInCodedText(text, needle, at + static_cast<int>(with.size())))
        text.replace(static_cast<std::size_t>(at), needle.size(), with);
    return text;
}

TEST(CodedText, RemovalAndReplacementKeepTheResultsOfSearchingAgain) {
    using namespace std::string_literals;
    struct Case {
        std::string text, needle, removed;
    };
    const Case cases[] = {
        {"aabb", "ab", ""},  // each removal makes the next occurrence
        {"abcabc", "bc", "aa"},
        {"xaaaabbbbx", "ab", "xx"},
        {"\x01\x03"
         "ab-ab"s,
         "ab",
         "\x01\x03"
         "ab-"s},  // never inside a code run
        {"a\x01\x02"
         "bab"s,
         "ab",
         "a\x01\x02"
         "b"s},
        {"abcdabcdxx", "abcd", "xx"},  // longer needles are plain text
        {"abab", "", "abab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RemoveEveryCodedOccurrence(c.text, c.needle), c.removed)
            << ::testing::PrintToString(c.text);
    }
    // Random texts over an alphabet of code bytes, length bytes and letters, so that removals
    // join and split code runs and needles start on, in and after them.
    std::mt19937 random(108);
    const char alphabet[] = {'\x01', '\x00', '\x02', 'a', 'b', '\x03'};
    const auto draw = [&](std::size_t size) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text += alphabet[random() % sizeof alphabet];
        return text;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = draw(random() % 24);
        const std::string needle = draw(1 + random() % 5);
        const std::string with = draw(random() % 4);
        ASSERT_EQ(RemoveEveryCodedOccurrence(text, needle), RemoveBySearchingAgain(text, needle))
            << ::testing::PrintToString(text) << " without " << ::testing::PrintToString(needle);
        ASSERT_EQ(ReplaceEveryCodedOccurrence(text, needle, with),
                  ReplaceInPlace(text, needle, with))
            << ::testing::PrintToString(text) << " / " << ::testing::PrintToString(needle);
        // Each occurrence replaced by itself and one byte more: the count is the growth.
        ASSERT_EQ(CountCodedOccurrences(text, needle),
                  ReplaceInPlace(text, needle, needle + "\x7F").size() - text.size())
            << ::testing::PrintToString(text) << " / " << ::testing::PrintToString(needle);
    }
}

TEST(CodedText, LongTextsAreRemovedAndReplacedExactly) {
    // "a...ab...b" without "ab" empties from the middle out, one pair per search from the start.
    const std::size_t n = 1 << 20;
    EXPECT_EQ(RemoveEveryCodedOccurrence(std::string(n, 'a') + std::string(n, 'b'), "ab"), "");
    EXPECT_EQ(RemoveEveryCodedOccurrence(std::string(n + 1, 'a') + std::string(n + 1, 'b'), "aabb"),
              "ab");
    std::string dashed, plain;
    for (std::size_t i = 0; i < n; ++i) {
        dashed += "a-";
        plain += "a";
    }
    EXPECT_EQ(ReplaceEveryCodedOccurrence(dashed, "-", ""), plain);
    EXPECT_EQ(ReplaceEveryCodedOccurrence(plain, "a", "a-"), dashed);
    EXPECT_EQ(ReplaceAllText(dashed, "-", ""), plain);
}

// The prepared search against the plain find it replaces: texts and needles over two or three
// letters, many of them periodic (a pattern repeated and cut), where a search that shifts too far
// misses an occurrence.
TEST(CodedText, PreparedSearchFindsWhatAPlainFindFinds) {
    std::mt19937 random(114);
    const auto draw = [&](std::size_t size, int letters) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) text += static_cast<char>('a' + random() % letters);
        return text;
    };
    const auto periodic = [&](std::size_t size, int letters) {
        const std::string unit = draw(1 + random() % 4, letters);
        std::string text;
        while (text.size() < size) text += unit;
        text.resize(size);
        if (size > 0 && random() % 2) text[random() % size] = static_cast<char>('a' + random() % 3);
        return text;
    };
    for (int round = 0; round < 40000; ++round) {
        const int letters = 2 + static_cast<int>(random() % 2);
        const bool repeat = random() % 2;
        const std::string text =
            repeat ? periodic(random() % 40, letters) : draw(random() % 40, letters);
        const std::string needle =
            repeat ? periodic(1 + random() % 12, letters) : draw(1 + random() % 12, letters);
        const std::size_t from = random() % (text.size() + 2);
        const CodedTextSearch search(needle);
        ASSERT_EQ(search.FindPlain(text, from), std::string_view(text).find(needle, from))
            << text << " / " << needle << " from " << from;
        if (needle.size() > 3) {
            const std::size_t plain = std::string_view(text).find(needle, from);
            ASSERT_EQ(FindInCodedText(text, needle, static_cast<int>(from)),
                      plain == std::string_view::npos ? -1 : static_cast<int>(plain));
        }
    }
}

TEST(CodedText, StartsWithAsTheSearchFindsAtTheStart) {
    using namespace std::string_literals;
    const std::string texts[] = {"abcdef", "\x01\x03xyab"s, "ab", "", "\x01\x02\x01rest"s};
    const std::string needles[] = {"a",          "ab",          "abcd",           "abcdefg", "\x01",
                                   "\x01\x03x"s, "\x01\x03xy"s, "\x01\x02\x01r"s, "xy"};
    for (const std::string& text : texts) {
        for (const std::string& needle : needles) {
            EXPECT_EQ(CodedTextStartsWith(text, needle), FindInCodedText(text, needle, 0) == 0)
                << ::testing::PrintToString(text) << " / " << ::testing::PrintToString(needle);
        }
    }
}

// A needle that matches almost everywhere it is tried: a search comparing the whole needle again
// at each position takes some 10^11 comparisons for these and never ends within the test's time.
TEST(CodedText, LongNeedlesAreFoundInOnePassOverTheText) {
    const std::size_t n = 1 << 20;
    const std::string as(n, 'a');
    const std::string half(n / 2, 'a');
    EXPECT_EQ(FindInCodedText(as, half + "b", 0), -1);
    EXPECT_EQ(FindInCodedText(as, "b" + half, 0), -1);
    EXPECT_EQ(FindInCodedText(as + "b", half + "b", 0), static_cast<int>(n - n / 2));
    EXPECT_EQ(FindInCodedText(as, half.substr(1) + "ba", 0), -1);
    std::string abs;
    for (std::size_t i = 0; i < n / 2; ++i) abs += "ab";
    EXPECT_EQ(FindInCodedText(abs, abs.substr(0, n / 2) + "b", 0), -1);
    EXPECT_EQ(CountCodedOccurrences(as, half), 2u);
    EXPECT_EQ(ReplaceEveryCodedOccurrence(as, half, "x"), "xx");
    EXPECT_EQ(ReplaceAllText(as + "b", half + "b", "x"), half + "x");
}

TEST(IntToTempString, FormatsIntoARingOfTen) {
    EXPECT_STREQ(IntToTempString(-42), "-42");
    EXPECT_STREQ(IntToTempString(0), "0");
    EXPECT_STREQ(IntToTempString(INT_MIN), "-2147483648");
    EXPECT_STREQ(IntToTempString(INT_MAX), "2147483647");
    std::vector<const char*> results;
    for (int i = 0; i < 10; ++i) results.push_back(IntToTempString(i));
    EXPECT_EQ(std::set<const char*>(results.begin(), results.end()).size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(std::string(results[i]), std::to_string(i));
    EXPECT_EQ(IntToTempString(10), results[0]);
}

// An independent encoder: the bytes as one bit string, six bits at a time.
std::string ReferenceBase64(const std::vector<unsigned char>& bytes) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<bool> bits;
    for (unsigned char b : bytes)
        for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
    while (bits.size() % 6 != 0) bits.push_back(false);
    std::string out;
    for (std::size_t i = 0; i < bits.size(); i += 6) {
        int v = 0;
        for (int k = 0; k < 6; ++k) v = v * 2 + bits[i + k];
        out += alphabet[v];
    }
    while (out.size() % 4 != 0) out += '=';
    return out;
}

TEST(Base64, AgreesWithAReferenceOnRandomBuffersOfEveryLength) {
    std::mt19937 random(20240611);
    for (std::size_t length = 1; length <= 400; ++length) {
        std::vector<unsigned char> bytes(length);
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
        ASSERT_EQ(EncodeBase64(bytes.data(), bytes.size()), ReferenceBase64(bytes))
            << "length " << length;
    }
    EXPECT_EQ(EncodeBase64("f", 1), "Zg==");
    EXPECT_EQ(EncodeBase64("fo", 2), "Zm8=");
    EXPECT_EQ(EncodeBase64("foobar", 6), "Zm9vYmFy");
    EXPECT_EQ(EncodeBase64("\xFF\xFF\xFE", 3), "///+");
    EXPECT_EQ(EncodeBase64("x", 0), "");
    EXPECT_EQ(EncodeBase64(nullptr, 5), "");
    // No line breaks, however long.
    std::vector<unsigned char> large(3000, 0xA5);
    EXPECT_EQ(EncodeBase64(large.data(), large.size()).find_first_of("\r\n"), std::string::npos);
}

TEST(UrlForm, KeepsQueryCharactersAndEncodesTheRest) {
    EXPECT_EQ(EncodeUrlForm("a b&c=d/\xC3\xA9"), "a+b&c=d%2F%C3%A9");
    EXPECT_EQ(EncodeUrlForm("AZaz09&*-.=_"), "AZaz09&*-.=_");
    EXPECT_EQ(EncodeUrlForm(std::string("~+%\n\x7F\xFF\0", 7)), "%7E%2B%25%0A%7F%FF%00");
    EXPECT_EQ(EncodeUrlForm(""), "");
}

TEST(ExeFolder, IsTheFolderOfThisProgram) {
    const std::string folder = GetExeFolderUtf8();
    ASSERT_FALSE(folder.empty());
#ifdef _WIN32
    // The system's own spelling of the program's path.
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(std::filesystem::exists(host::PathOf(folder + "runtime_tests.exe")));
#else
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(std::filesystem::exists(folder + "runtime_tests"));
#endif
    EXPECT_EQ(GetExeFolderWide(), std::u16string(ConvertUtf8ToWide(folder.c_str())));
}

namespace {

// What a module path query answers, as the system does: the units that fit, the buffer's size
// when the path was cut.
std::u16string g_modulePath;
std::uint32_t FakeModulePath(char16_t* buffer, std::uint32_t size) {
    const std::size_t copied = std::min<std::size_t>(g_modulePath.size(), size);
    std::copy_n(g_modulePath.data(), copied, buffer);
    return static_cast<std::uint32_t>(copied);
}

}  // namespace

TEST(ExeFolder, AModulePathIsTakenWholeOrNotAtAll) {
    // The lengths around each buffer size the query grows through, and the longest the system has.
    for (std::size_t length : {1u, 259u, 260u, 261u, 1023u, 1024u, 1025u, 5000u, 32767u}) {
        g_modulePath = u"C:\\" + std::u16string(length - 1, u'a');
        g_modulePath.resize(length);
        EXPECT_EQ(host::WholeModulePath(&FakeModulePath), g_modulePath) << length;
    }
    // A path the system cannot give whole, or none: nothing, never the folder of a cut path.
    g_modulePath.assign(40000, u'a');
    g_modulePath.replace(0, 3, u"C:\\");
    EXPECT_TRUE(host::WholeModulePath(&FakeModulePath).empty());
    g_modulePath.clear();
    EXPECT_TRUE(host::WholeModulePath(&FakeModulePath).empty());
}

TEST(FolderChain, CreatesTheFoldersOfAPathBelowTheBase) {
    ScratchFolder scratch;
    const std::string base = scratch.path().string() + "/";
    EXPECT_EQ(CreateFolderChain("save\\2\\file.sav", base), "file.sav");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "save" / "2"));
    EXPECT_EQ(std::filesystem::current_path(), scratch.path());

    EXPECT_EQ(CreateFolderChain("a/b/", base), "");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "a" / "b"));

    EXPECT_EQ(CreateFolderChain("x", base), "x");
    EXPECT_EQ(CreateFolderChain("", base), "");

    // Games are made on Windows: a folder spelt in another case is the folder that exists.
    EXPECT_EQ(CreateFolderChain("SAVE\\3\\f.sav", base), "f.sav");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "save" / "3"));
    std::vector<std::string> saveFolders;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
        std::string name = entry.path().filename().string();
        std::string folded = name;
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (folded == "save") saveFolders.push_back(name);
    }
    EXPECT_EQ(saveFolders, std::vector<std::string>{"save"});

    // ".." is removed, so a path cannot climb out of the base folder.
    std::filesystem::create_directory(scratch.path() / "inner");
    const std::string inner = (scratch.path() / "inner").string() + "/";
    EXPECT_EQ(CreateFolderChain("../escape/f.txt", inner), "f.txt");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "inner" / "escape"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "escape"));
}

TEST(SafeRelativePath, AcceptsOnlyPathsThatStayInTheGameFolder) {
    struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"a/b", true},
        {"BGM/a.ogg", true},
        {"Save/SaveData01.sav", true},
        {"a\\b.txt", true},
        {"a/b/", true},
        {"file.name.txt", true},
        {"", true},  // the game folder itself
        {"..", false},
        {"../x", false},
        {"..\\x", false},
        {"a/../../x", false},
        {"a/../b", false},
        {"a/..", false},
        {"a..b", false},
        {"..x", false},
        {"/etc/x", false},
        {"/", false},
        {"\\x", false},
        {"//server/share", false},
        {"\\\\server\\share", false},
        {"C:\\x", false},
        {"C:x", false},
        {"a:b", false},
        {"x%y", false},
        {"%APPDATA%/x", false},
        {"./a", false},
        {"a/./b", false},
        {"a\\.\\b", false},
        // No system opens a path this long.
        {std::string(kLongestPathBytes, 'a'), true},
        {std::string(kLongestPathBytes + 1, 'a'), false},
    };
    for (const auto& c : cases) {
        for (int flag : {0, 1}) {
            EXPECT_EQ(IsSafeRelativePath(c.path, flag), c.safe)
                << "\"" << c.path << "\" flag " << flag;
        }
    }
}

TEST(TextFile, WritesLineFeedsAsCrLfUpToTheFirstZero) {
    ScratchFolder scratch;
    const std::string path = scratch.File("out.txt");
    ASSERT_TRUE(WriteTextFile("a\nb\r\nc", path.c_str()));
    EXPECT_EQ(ReadBytes(path), "a\r\nb\r\r\nc");
    ASSERT_TRUE(WriteTextFile(std::string_view("short\0tail", 10), path.c_str()));
    EXPECT_EQ(ReadBytes(path), "short");  // truncated, and only up to the zero
    ASSERT_TRUE(WriteTextFile("", path.c_str()));
    EXPECT_EQ(ReadBytes(path), "");

    // A Windows-style path names the file in its folder.
    std::filesystem::create_directory(scratch.path() / "Sub");
    ASSERT_TRUE(WriteTextFile("x", (scratch.path().string() + "/sub\\f.txt").c_str()));
    EXPECT_EQ(ReadBytes(scratch.File("Sub/f.txt")), "x");
}

TEST(TextFile, AFileThatCannotBeOpenedIsReported) {
    ScratchFolder scratch;
    shell_test::MessageBoxCapture box;
    const std::string path = scratch.File("no/such/folder.txt");
    UiLanguage = 1;
    EXPECT_FALSE(WriteTextFile("x", path.c_str()));
    EXPECT_EQ(box.count(), 1);
    EXPECT_EQ(box.caption(), u"Writing Error");
    EXPECT_EQ(
        box.text(),
        std::u16string(ConvertUtf8ToWide(
            ("Unable to write to " + path + "\r\nPlease check access permissions.").c_str())));
    UiLanguage = 0;
    EXPECT_FALSE(WriteTextFile("x", path.c_str()));
    EXPECT_EQ(box.caption(), u"書き込みエラー");
    EXPECT_EQ(box.text(), std::u16string(ConvertUtf8ToWide(path.c_str())) +
                              u"に書き込めませんでした。\r\nアクセス権限などをご確認下さい。");
    // A long path reaches the box whole, its multi-byte names never cut inside a character.
    std::string folders;
    for (int i = 0; i < 40; ++i) folders += "フォルダ/";  // 40 names of 13 bytes each
    for (const std::string& tail : {std::string(600, 'x') + "/f.txt", folders + "f.txt"}) {
        const std::string longPath = scratch.File(tail);
        EXPECT_FALSE(WriteTextFile("x", longPath.c_str()));
        EXPECT_EQ(box.text(), std::u16string(ConvertUtf8ToWide(longPath.c_str())) +
                                  u"に書き込めませんでした。\r\nアクセス権限などをご確認下さい。")
            << tail.size() << " bytes";
    }
}

TEST(Clipboard, CopiesAndReadsUnicodeText) {
    EXPECT_TRUE(CopyTextToClipboard("コピー \xF0\x9F\x98\x80 text"));
    EXPECT_EQ(ReadClipboardText(), u"コピー \U0001F600 text");
    // An empty text leaves the clipboard as it was.
    EXPECT_FALSE(CopyTextToClipboard(""));
    EXPECT_EQ(ReadClipboardText(), u"コピー \U0001F600 text");
    // Opened elsewhere: copying fails and reading gives nothing.
    if (velk_test::RunningUnderWine()) {
        GTEST_SKIP() << "Wine lets a second thread open the clipboard another holds open";
    }
    ASSERT_TRUE(platform::user32::OpenClipboard(nullptr));
    bool copied = true;
    std::u16string read = u"x";
    std::thread([&] {
        copied = CopyTextToClipboard("other");
        read = ReadClipboardText();
    }).join();
    platform::user32::CloseClipboard();
    EXPECT_FALSE(copied);
    EXPECT_EQ(read, u"");
}

TEST(ShellMessageBox, WithoutADisplayTheBoxGoesToStandardErrorAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows always has a desktop to show a box on";
#endif
    testing::internal::CaptureStderr();
    ShowShellMessageBox(u"本文", u"見出し");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[見出し] 本文"), std::string::npos);
}

}  // namespace

// The data folder as a script names it from the game folder, whichever way "-f" gave it.
// A data folder given as a full path is used as it is; any other is put after the game folder.
// On Windows a full path also starts with a drive or a backslash.
TEST(PathFromFolder, AFullPathStaysAndOthersFollowTheBase) {
    const std::string base = "/games/quest/";
    EXPECT_EQ(PathFromFolder(base, "Data2"), "/games/quest/Data2");
    EXPECT_EQ(PathFromFolder(base, "/srv/data"), "/srv/data");
    EXPECT_EQ(PathFromFolder(base, ""), base);
#ifdef _WIN32
    EXPECT_EQ(PathFromFolder("C:/Games/quest/", "D:\\data"), "D:\\data");
    EXPECT_EQ(PathFromFolder("C:/Games/quest/", "c:/data"), "c:/data");
    EXPECT_EQ(PathFromFolder("C:/Games/quest/", "\\\\server\\data"), "\\\\server\\data");
    EXPECT_EQ(PathFromFolder("C:/Games/quest/", "Data2"), "C:/Games/quest/Data2");
#else
    EXPECT_EQ(PathFromFolder(base, "D:data"), "/games/quest/D:data");
#endif
}

// The two read a folder's start alike: a folder put after the game folder is named from it as
// given; a full one is kept, and named from the game folder when it lies there. A folder named
// from a drive's current folder ("C:Data2", Windows) is kept for the system to find, and lies in
// the game folder when that is on the drive, as the game folder is the current folder.
TEST(FolderSeenFrom, AgreesWithPathFromFolderOnWhatIsFull) {
    const struct {
        const char* folder;
        const char* path;
        const char* seen;
    } cases[] = {
#ifdef _WIN32
        {"Data2/", "C:/Games/quest/Data2/", "Data2/"},
        {"c:\\games\\QUEST\\Data2\\", "c:\\games\\QUEST\\Data2\\", "Data2/"},
        {"C:Data2/", "C:Data2/", "Data2/"},
        {"c:sub\\..\\Data2\\", "c:sub\\..\\Data2\\", "Data2/"},
        {"D:Data2/", "D:Data2/", "D:Data2/"},
        {"\\\\?\\C:\\Games\\quest\\Data2\\", "\\\\?\\C:\\Games\\quest\\Data2\\", "Data2/"},
        {"\\\\server\\share\\", "\\\\server\\share\\", "\\\\server\\share\\"},
        {"1:/Data2/", "C:/Games/quest/1:/Data2/", "1:/Data2/"},
#else
        {"Data2/", "/games/quest/Data2/", "Data2/"},
        {"/games/quest/Data2/", "/games/quest/Data2/", "Data2/"},
        {"/games/questx/", "/games/questx/", "/games/questx/"},
        {"C:/games/quest/", "/games/quest/C:/games/quest/", "C:/games/quest/"},
#endif
    };
#ifdef _WIN32
    const std::string base = "C:/Games/quest/";
#else
    const std::string base = "/games/quest/";
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(PathFromFolder(base, c.folder), c.path);
        EXPECT_EQ(FolderSeenFrom(base, c.folder), c.seen);
    }
}

TEST(FolderSeenFrom, AFullPathIntoTheBaseIsNamedFromIt) {
    const struct {
        const char* base;
        const char* folder;
        const char* seen;
    } cases[] = {
        {"/g/", "/g/Data2/", "Data2/"},
        {"/g/", "/g//sub/../D\xC3\xA4ta/./", "D\xC3\xA4ta/"},
        {"/g/", "\\g\\Data2\\", "Data2/"},
        // As the Windows start-up leaves the game folder, and with the drive in another case.
        {"C:\\G/x/", "c:\\g\\X\\Data2/", "Data2/"},
        // The game folder itself: every file of the game is data.
        {"/g/", "/g/", ""},
        {"/g/", "/gx/Data/", "/gx/Data/"},
        {"/g/", "/other/Data/", "/other/Data/"},
        {"/g/", "Data2/", "Data2/"},
        {"", "/g/Data2/", "/g/Data2/"},
#ifdef _WIN32
        // A network share, also past the name parser; ".." stops at its share name.
        {"\\\\srv\\share\\g\\", "\\\\?\\UNC\\SRV\\share\\g\\Data2", "Data2/"},
        {"\\\\srv\\share\\g\\", "//srv/share/../../g/Data2/", "Data2/"},
        {"\\\\srv\\share\\g\\", "\\\\srv\\other\\g\\Data2", "\\\\srv\\other\\g\\Data2"},
        {"\\\\?\\C:\\g\\", "c:/G/Data2", "Data2/"},
        {"C:/g/", "\\\\.\\C:\\g\\.\\Data2", "Data2/"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.folder);
        EXPECT_EQ(FolderSeenFrom(c.base, c.folder), c.seen);
    }
}
