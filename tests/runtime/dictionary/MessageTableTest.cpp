// The table's shape: every row present byte for byte, keys unique, and English texts that are safe
// to format with their keys' arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostPath.h"
#include "runtime/dictionary/MessageDictionary.h"

namespace {

// Row numbers (1-based positions) whose English text is ours rather than a fixed translation.
struct RowRange {
    int first, last;
};
constexpr RowRange kOurEnglishRows[] = {
    {7, 8},     {28, 28},   {39, 39},   {44, 45},   {90, 99},   {121, 123}, {125, 127}, {129, 133},
    {135, 135}, {139, 143}, {147, 154}, {156, 157}, {161, 161}, {163, 163}, {165, 165}, {167, 167},
    {172, 172}, {176, 177}, {180, 189}, {191, 192}, {194, 194}, {198, 202}, {205, 208}, {210, 212},
    {218, 218}, {220, 220}, {222, 234}, {236, 240}, {243, 245}, {248, 248}, {251, 251}, {253, 254},
    {256, 256}, {259, 260}, {265, 266}, {269, 269}, {271, 271}, {278, 278}, {284, 284}, {292, 294},
    {298, 299}, {302, 303}, {307, 309}, {311, 314}, {317, 326}, {328, 348}, {352, 352}, {369, 404}};

// Rows whose English text is the key itself.
constexpr int kSelfTranslatedRows[] = {33,  34,  35,  36,  349, 350, 351, 353,
                                       354, 355, 357, 358, 359, 360, 361, 363};

bool IsOurEnglish(int row) {
    for (const RowRange& r : kOurEnglishRows) {
        if (row >= r.first && row <= r.last) return true;
    }
    return false;
}

// FNV-1a over UTF-16 code units, with a NUL unit after each text so that a blank moved across a
// row boundary changes the value.
std::uint64_t Fingerprint(const std::vector<std::u16string_view>& texts) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::uint16_t unit) { h = (h ^ unit) * 0x100000001b3ull; };
    for (std::u16string_view text : texts) {
        for (char16_t unit : text) mix(static_cast<std::uint16_t>(unit));
        mix(0);
    }
    return h;
}

// The printf conversions of a text, each as its length modifier and conversion letter ("d",
// "s", "i", "I64d"); flags, width and precision do not change what argument is taken. A '%' that
// starts no valid conversion yields "?" so that it fails every comparison.
std::vector<std::string> Conversions(std::u16string_view text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        std::size_t j = i + 1;
        if (j < text.size() && text[j] == u'%') {
            i = j;
            continue;
        }
        while (j < text.size() && std::u16string_view(u"-+ #0").find(text[j]) != text.npos) ++j;
        while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') ++j;
        if (j < text.size() && text[j] == u'.') {
            ++j;
            while (j < text.size() && text[j] >= u'0' && text[j] <= u'9') ++j;
        }
        std::string kind;
        if (text.substr(j, 3) == u"I64") {
            kind = "I64";
            j += 3;
        } else if (j < text.size() && (text[j] == u'l' || text[j] == u'h')) {
            kind += static_cast<char>(text[j++]);
        }
        if (j < text.size() && std::u16string_view(u"diouxXcsfgeEp").find(text[j]) != text.npos) {
            kind += static_cast<char>(text[j]);
            i = j;
        } else {
            kind = "?";
        }
        out.push_back(kind);
    }
    return out;
}

std::string Utf8(std::u16string_view text) {
    std::string out;
    platform::Utf16ToUtf8(text, out);
    return out;
}

// The string literals of a C++ source, adjacent ones of one kind joined, as UTF-8 with their
// escapes resolved: the UTF-16 ones (u"...") with `wide` set, the narrow ones ("..." and
// u8"...") without; comments, character literals, raw strings and the other kinds are stepped
// over. A literal whose escape this reader does not know is returned with `bad` set.
struct SourceLiteral {
    std::string text;
    int line = 0;
    bool bad = false;
    bool wide = true;
};
std::vector<SourceLiteral> SourceLiterals(const std::string& source) {
    std::vector<SourceLiteral> out;
    const std::size_t n = source.size();
    int line = 1;
    // The last token was a literal of this kind (0 none, 1 narrow, 2 wide): the next one of the
    // same kind joins it.
    int joinNext = 0;
    const auto isIdentifier = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    // Reads a quoted text from just after its opening quote; returns its escaped body.
    const auto quoted = [&](std::size_t& i, char quote) {
        std::string body;
        while (i < n && source[i] != quote) {
            if (source[i] == '\\' && i + 1 < n) body += source[i++];
            if (source[i] == '\n') ++line;
            body += source[i++];
        }
        ++i;
        return body;
    };
    // Reads a string literal from just after its opening quote, given its prefix.
    const auto literalAt = [&](std::size_t& i, const std::string& prefix) {
        const int startLine = line;
        const std::string body = quoted(i, '"');
        const int kind = prefix.empty() || prefix == "u8" ? 1 : prefix == "u" ? 2 : 0;
        if (kind == 0) {
            joinNext = 0;
            return;
        }
        SourceLiteral literal;
        literal.line = startLine;
        literal.wide = kind == 2;
        for (std::size_t k = 0; k < body.size(); ++k) {
            if (body[k] != '\\') {
                literal.text += body[k];
                continue;
            }
            const char e = body[++k];
            if (e == 'u' || e == 'U') {
                const std::size_t digits = e == 'u' ? 4 : 8;
                const std::string hex = body.substr(k + 1, digits);
                k += digits;
                if (hex.size() != digits ||
                    hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    literal.bad = true;
                } else {
                    platform::AppendUtf8(static_cast<char32_t>(std::stoul(hex, nullptr, 16)),
                                         literal.text);
                }
                continue;
            }
            const std::string_view simple = "nrt\"\\?'0";
            const std::string_view meaning = "\n\r\t\"\\?'";
            const std::size_t at = simple.find(e);
            if (at == std::string_view::npos) {
                // Narrow literals also spell bytes ("\xEF"): what counts there is the text as
                // written, which such an escape leaves plain ASCII.
                literal.bad = literal.wide;
            } else {
                literal.text += at < meaning.size() ? meaning[at] : '\0';
            }
        }
        if (joinNext == kind && !out.empty()) {
            out.back().text += literal.text;
            out.back().bad = out.back().bad || literal.bad;
        } else {
            out.push_back(literal);
        }
        joinNext = kind;
    };
    for (std::size_t i = 0; i < n;) {
        const char c = source[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (source.compare(i, 2, "//") == 0) {
            while (i < n && source[i] != '\n') ++i;
        } else if (source.compare(i, 2, "/*") == 0) {
            const std::size_t end = source.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            line += static_cast<int>(std::count(source.begin() + i, source.begin() + stop, '\n'));
            i = stop;
        } else if (c == '\'') {
            ++i;
            quoted(i, c);
            joinNext = 0;
        } else if (c == '"') {
            ++i;
            literalAt(i, "");
        } else if (isIdentifier(c)) {
            std::size_t j = i;
            while (j < n && isIdentifier(source[j])) ++j;
            const std::string word = source.substr(i, j - i);
            i = j;
            if (i >= n || source[i] != '"') {
                joinNext = 0;
                continue;
            }
            ++i;
            if (word.back() == 'R') {  // a raw string: to its closing delimiter
                const std::size_t open = source.find('(', i);
                const std::string close = ")" + source.substr(i, open - i) + "\"";
                const std::size_t end = source.find(close, open);
                i = end == std::string::npos ? n : end + close.size();
                joinNext = 0;
                continue;
            }
            literalAt(i, word);
        } else {
            ++i;
            joinNext = 0;
        }
    }
    return out;
}

// The UTF-16 literals of a C++ source, as `SourceLiterals` reads them.
std::vector<SourceLiteral> WideLiterals(const std::string& source) {
    std::vector<SourceLiteral> wide;
    for (SourceLiteral& literal : SourceLiterals(source))
        if (literal.wide) wide.push_back(std::move(literal));
    return wide;
}

int RowNumber(std::size_t index) {
    return static_cast<int>(index) + 1;
}

TEST(MessageTableTest, HoldsEveryRowByteForByteWithUniqueKeys) {
    std::vector<std::u16string_view> keys, fixedEnglish;
    std::set<std::u16string_view> unique;
    for (std::size_t i = 0; i < MessageTable.size(); ++i) {
        const MessageTableRow& row = MessageTable[i];
        EXPECT_FALSE(row.key.empty()) << "row " << RowNumber(i);
        EXPECT_FALSE(row.english.empty()) << "row " << RowNumber(i);
        EXPECT_TRUE(unique.insert(row.key).second) << "duplicate key in row " << RowNumber(i);
        // The lookups hand out data() as a C string.
        EXPECT_EQ(row.key.data()[row.key.size()], u'\0');
        EXPECT_EQ(row.english.data()[row.english.size()], u'\0');
        keys.push_back(row.key);
        if (!IsOurEnglish(RowNumber(i))) fixedEnglish.push_back(row.english);
    }
    EXPECT_EQ(unique.size(), 404u);
    // Fingerprints of the exact keys and of the fixed English texts, in row order: any changed
    // blank, width, line break or row changes them.
    EXPECT_EQ(Fingerprint(keys), 0xa91f8d768f32b178ull);
    EXPECT_EQ(fixedEnglish.size(), 211u);
    EXPECT_EQ(Fingerprint(fixedEnglish), 0x5774e857207b4a39ull);
    for (int row : kSelfTranslatedRows) {
        EXPECT_EQ(MessageTable[row - 1].english, MessageTable[row - 1].key) << "row " << row;
    }
}

TEST(MessageTableTest, SpotRowsKeepTheirExactForm) {
    struct Case {
        int row;
        std::u16string_view key, english;
    };
    const Case cases[] = {
        {11, u"□ ", u"|"},
        {12, u"■ ", u"/"},
        {20, u"<TITLE><TITLE_PLUS>\u3000 <SOFT>\u3000 F4:画面変更 / F8:情報変更",
         u"<TITLE><TITLE_PLUS>   <SOFT>   F4:Change Display / F8:Change Info"},
        {61, u"Meiryo", u"MS Gothic"},
        {118, u"マップEv %d ", u"MapEv %d "},
        {295,
         u"データベースファイル読み込みに失敗、強制終了します。\n\r\n\r%"
         u"s\r\nのファイルがあるか確認してください",
         u"Failed to read database file. Shutting down.Check for file \n\r\n\r%s\r\n"},
        {318, u"エラー：\\v[の「]」が見つかりません", u"Error: no \"]\" found for \\v["},
        {349, u";", u";"},
        {356, u"コモンイベントファイル \"%s\"が破損しています。", u"Exception : \"%s\" is broken."},
        {362, u"Delay Reset", u"Reset Delay"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageTable[c.row - 1].key, c.key) << "row " << c.row;
        EXPECT_EQ(MessageTable[c.row - 1].english, c.english) << "row " << c.row;
    }
}

TEST(MessageTableTest, EnglishTakesTheKeysArgumentsInOrder) {
    int withArguments = 0;
    for (std::size_t i = 0; i < MessageTable.size(); ++i) {
        const int row = RowNumber(i);
        const std::vector<std::string> key = Conversions(MessageTable[i].key);
        const std::vector<std::string> english = Conversions(MessageTable[i].english);
        for (const std::string& kind : key) EXPECT_NE(kind, "?") << "row " << row;
        if (IsOurEnglish(row)) {
            // Ours use every argument, exactly as the key does.
            EXPECT_EQ(english, key) << "row " << row;
        } else {
            // Fixed texts may stop early, but never take an argument the key does not give.
            ASSERT_LE(english.size(), key.size()) << "row " << row;
            EXPECT_EQ(english, std::vector<std::string>(key.begin(), key.begin() + english.size()))
                << "row " << row;
        }
        if (!key.empty()) ++withArguments;
    }
    EXPECT_EQ(withArguments, 126);
    EXPECT_EQ(Conversions(u"%5d %.2i %I64d % s %% %s"),
              (std::vector<std::string>{"d", "i", "I64d", "s", "s"}));
}

TEST(MessageTableTest, OurEnglishIsPlainText) {
    for (std::size_t i = 0; i < MessageTable.size(); ++i) {
        if (!IsOurEnglish(RowNumber(i))) continue;
        for (char16_t unit : MessageTable[i].english) {
            ASSERT_LT(unit, 0x80) << "row " << RowNumber(i) << " is not translated";
        }
    }
}

// The narrow literals of the runtime that are not plain ASCII and rightly pass no lookup: font face
// names.
const std::set<std::string> kNarrowTextsNoMessage = {"微軟正黑體", "新細明體", "黑体",
                                                     "楷体",       "宋体",     "中易宋体"};

// Every text the runtime shows stands in it as a Japanese UTF-16 literal and is looked up by it: a
// literal the table lacks reaches the player as "<ERROR STRING>". So every UTF-16 literal of the
// runtime that is not plain ASCII must be a key. A Japanese narrow literal passes no lookup at all
// and would reach an English player in Japanese: none may stand in the runtime but the few above.
TEST(MessageTableTest, EveryJapaneseLiteralOfTheRuntimeIsAKey) {
    std::set<std::string> keys;
    for (const MessageTableRow& row : MessageTable) keys.insert(Utf8(row.key));
    namespace fs = std::filesystem;
    const fs::path root = fs::path(VELK_SOURCE_DIR) / "runtime";
    int literals = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp") ||
            path.filename() == "MessageTable.cpp") {
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string source{std::istreambuf_iterator<char>(in), {}};
        for (const SourceLiteral& literal : SourceLiterals(source)) {
            const std::string where =
                fs::relative(path, root).generic_string() + ":" + std::to_string(literal.line);
            EXPECT_FALSE(literal.bad) << where;
            const bool ascii = std::all_of(literal.text.begin(), literal.text.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x80;
            });
            if (ascii) continue;
            if (!literal.wide) {
                EXPECT_TRUE(kNarrowTextsNoMessage.count(literal.text))
                    << where << " shows \"" << literal.text << "\" without a lookup";
                continue;
            }
            ++literals;
            EXPECT_TRUE(keys.count(literal.text)) << where << " \"" << literal.text << "\"";
        }
    }
    // The reader found the runtime's messages at all.
    EXPECT_GT(literals, 200);
}

// Every row is a message some code of the runtime raises, but for these, which name cases this
// player has not: a seed line of the key replay, a child interpreter's database report, a refused
// folder listing for a game folder whose path starts with "/" (every path on Linux, a network
// share on Windows: the listing here works there), an unknown "this event" of the database
// commands, and a download hint.
const std::set<std::u16string_view> kKeysNeverRaised = {
    u"シード読込 %d",
    u"子インタプリタ\u3000Ev%d Common%d Line%d DBの存在しない部分を読みに行こうとしました",
    u"[文字列操作] ﾃｽﾄ専用ｴﾗｰ:フォルダのファイルリスト取得では",
    u"先頭に「/」を入れても機能しません。",
    u"「このイベント」のID番号のイベントが見つかりません。",
    u"アクセス制限などの設定をご確認ください",
};

TEST(MessageTableTest, EveryRowIsRaisedByTheRuntime) {
    namespace fs = std::filesystem;
    std::set<std::string> raised;
    const fs::path root = fs::path(VELK_SOURCE_DIR) / "runtime";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp") ||
            path.filename() == "MessageTable.cpp") {
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string source{std::istreambuf_iterator<char>(in), {}};
        for (const SourceLiteral& literal : WideLiterals(source)) raised.insert(literal.text);
    }
    for (std::size_t i = 0; i < MessageTable.size(); ++i) {
        const bool never = kKeysNeverRaised.count(MessageTable[i].key) != 0;
        EXPECT_NE(raised.count(Utf8(MessageTable[i].key)) != 0, never)
            << "row " << RowNumber(i) << " \"" << Utf8(MessageTable[i].key) << "\"";
    }
}

// The reader of the test above: comments and other strings are stepped over, adjacent literals
// joined, escapes resolved.
TEST(MessageTableTest, TheLiteralReaderJoinsAndUnescapes) {
    const std::string source =
        "// u\"コメント\"\n"
        "f(u\"前\\r\\n\" /* u\"x\" */ u\"後\\\"\", \"u\\\"狭い\", u8\"八\");\n"
        "g('\"', R\"(u\"生\")\", u\"A\\?\\uFF65\");\n";
    const std::vector<SourceLiteral> got = WideLiterals(source);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "前\r\n後\"");
    EXPECT_EQ(got[0].line, 2);
    EXPECT_EQ(got[1].text, "A?･");
    EXPECT_EQ(got[1].line, 3);
    std::vector<std::string> narrow;
    for (const SourceLiteral& literal : SourceLiterals(source))
        if (!literal.wide) narrow.push_back(literal.text);
    EXPECT_EQ(narrow, (std::vector<std::string>{"u\"狭い", "八"}));
}

}  // namespace
