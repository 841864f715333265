// The two lookups: language following, misses, the UTF-8 result ring and use from two threads.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostPath.h"
#include "runtime/dictionary/MessageDictionary.h"

namespace {

// The narrow results checked against the host path layer's encoder, not the code-page service
// that the lookup itself uses.
std::string Utf8(std::u16string_view text) {
    std::string out;
    // A failed conversion marks the running test as failed but still returns whatever was written
    // to `out`, because EXPECT does not leave the function.
    EXPECT_TRUE(platform::Utf16ToUtf8(text, out));
    return out;
}

// `row` counts from 1, as the row numbers of the table do: Key(1) is MessageTable[0]. Passing 0
// would wrap the unsigned index and read outside the table.
std::u16string Key(std::size_t row) {
    return std::u16string(MessageTable[row - 1].key);
}

// Every test leaves the language as it found it.
class MessageDictionaryTest : public testing::Test {
  protected:
    // `UiLanguage` is one global that the lookups read, so a value left behind would change the
    // answers in later tests. TearDown also runs after a failed ASSERT has ended the test body
    // early.
    void SetUp() override { saved_ = UiLanguage; }
    void TearDown() override { UiLanguage = saved_; }

  private:
    std::int32_t saved_ = 0;
};

TEST_F(MessageDictionaryTest, StartsInEnglish) {
    // Before start-up decides, lookups answer in English, whatever the system.
    EXPECT_EQ(UiLanguage, 1);
    EXPECT_STREQ(TranslateMessageUtf8(u"新規ゲーム名"), "New Game Name");
    EXPECT_STREQ(TranslateMessageUtf8(u"なし"), "No");
    EXPECT_EQ(std::u16string(TranslateMessageWide(u"エラー")), u"Error");
}

TEST_F(MessageDictionaryTest, BothLookupsAnswerEveryRowInTheCurrentLanguage) {
    // The second 0 checks that switching back takes effect, so no answer from language 1 may
    // linger.
    for (std::int32_t language : {0, 1, 0}) {
        UiLanguage = language;
        for (const MessageTableRow& row : MessageTable) {
            const std::u16string_view expected = language == 0 ? row.key : row.english;
            ASSERT_EQ(std::u16string(TranslateMessageWide(std::u16string(row.key))), expected);
            ASSERT_EQ(std::string(TranslateMessageUtf8(std::u16string(row.key))), Utf8(expected));
        }
    }
}

TEST_F(MessageDictionaryTest, LanguageDependentValues) {
    struct Case {
        std::u16string_view key;
        const char* japanese;
        const char* english;
    };
    // Plain ASCII keys are translated too ("Delay Reset" gives "Reset Delay"), while "←" and the
    // URL message read the same in both languages. Neither the script of a key nor a changed text
    // tells whether a lookup hit.
    const Case cases[] = {
        {u"Meiryo", "Meiryo", "MS Gothic"},
        {u"□ ", "□ ", "|"},
        {u"■ ", "■ ", "/"},
        {u"←", "←", "←"},
        {u"左Shift", "左Shift", "Left Shift"},
        {u"公式サイトのURLには接続できません", "公式サイトのURLには接続できません",
         "公式サイトのURLには接続できません"},
        {u"Delay Reset", "Delay Reset", "Reset Delay"},
    };
    for (const Case& c : cases) {
        UiLanguage = 0;
        EXPECT_STREQ(TranslateMessageUtf8(std::u16string(c.key)), c.japanese);
        UiLanguage = 1;
        EXPECT_STREQ(TranslateMessageUtf8(std::u16string(c.key)), c.english);
    }
}

TEST_F(MessageDictionaryTest, KeysMatchOnlyExactly) {
    // The last entry is built with an explicit length of 4: three characters and a NUL that
    // belongs to the key. A comparison that stopped at the terminator would take it for "エラー" and
    // hit.
    const std::u16string misses[] = {
        u"",
        u"；",             // full-width form of the ";" key
        u"マップEv %d",    // without its trailing blank
        u"マップEv %d  ",  // with one blank too many
        u"meiryo",         // no case folding
        u"ｴﾗｰ",            // no width folding
        u"エラー\n",
        std::u16string(u"エラー\0", 4),
    };
    for (std::int32_t language : {0, 1}) {
        UiLanguage = language;
        // These two keys do exist, which shows that the near misses below fail only because of
        // their small differences.
        EXPECT_STRNE(TranslateMessageUtf8(u";"), kMessageErrorString);
        EXPECT_STRNE(TranslateMessageUtf8(u"マップEv %d "), kMessageErrorString);
        for (const std::u16string& key : misses) {
            // This compares addresses, not text: a miss must return the constant itself, and the
            // other tests recognise a miss the same way.
            EXPECT_EQ(TranslateMessageUtf8(key), kMessageErrorString);
            EXPECT_EQ(TranslateMessageWide(key), kMessageErrorStringWide);
        }
    }
    EXPECT_EQ(std::u16string(kMessageErrorStringWide), u"<ERROR STRING>");
    EXPECT_STREQ(kMessageErrorString, "<ERROR STRING>");
}

TEST_F(MessageDictionaryTest, OtherLanguageValuesMissEveryKeyUntilChangedBack) {
    for (std::int32_t language : {2, -1, 127, -128}) {
        UiLanguage = language;
        for (const MessageTableRow& row : MessageTable) {
            ASSERT_EQ(TranslateMessageUtf8(std::u16string(row.key)), kMessageErrorString);
            ASSERT_EQ(TranslateMessageWide(std::u16string(row.key)), kMessageErrorStringWide);
        }
        // Returning to English after each odd value shows that a run of misses leaves nothing
        // behind that spoils later hits.
        UiLanguage = 1;
        EXPECT_STREQ(TranslateMessageUtf8(u"エラー"), "Error");
        EXPECT_EQ(std::u16string(TranslateMessageWide(u"エラー")), u"Error");
    }
}

TEST_F(MessageDictionaryTest, RingHoldsThirtyResultsAndAMissDoesNotAdvanceIt) {
    UiLanguage = 1;
    std::vector<const char*> results;
    std::vector<std::string> texts;
    for (std::size_t row = 1; row <= kMessageResultRingSize; ++row) {
        // `results` keeps the pointers into the ring and `texts` a copy of what each held at once,
        // so a later overwrite shows up as a difference between the two.
        results.push_back(TranslateMessageUtf8(Key(row)));
        texts.emplace_back(results.back());
        // Misses in between take no slot.
        EXPECT_EQ(TranslateMessageUtf8(u"no such key"), kMessageErrorString);
    }
    // The set holds addresses, so its size equals the ring size only if no slot was handed out
    // twice. The test does not depend on which slot the ring starts at.
    EXPECT_EQ(std::set<const char*>(results.begin(), results.end()).size(), kMessageResultRingSize);
    for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], texts[i]);

    // The 31st hit reuses the slot of the first and leaves the other 29 alone.
    const char* thirtyFirst = TranslateMessageUtf8(Key(100));
    EXPECT_EQ(thirtyFirst, results[0]);
    // Read through the first pointer, the text is now that of row 100: a caller that keeps a
    // narrow result sees it replaced after a full round of hits.
    EXPECT_STREQ(results[0], "*");
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], texts[i]);
}

TEST_F(MessageDictionaryTest, NarrowResultsSurviveALanguageChange) {
    // The Japanese text is encoded at the time of its lookup, and only one narrow hit follows, so
    // its slot is not yet reused.
    UiLanguage = 0;
    const char* japanese = TranslateMessageUtf8(u"エラー");
    const char16_t* japaneseWide = TranslateMessageWide(u"エラー");
    UiLanguage = 1;
    EXPECT_STREQ(TranslateMessageUtf8(u"エラー"), "Error");
    EXPECT_EQ(std::u16string(TranslateMessageWide(u"エラー")), u"Error");
    EXPECT_STREQ(japanese, "エラー");
    // Wide results point into the constant table and stay readable too.
    EXPECT_EQ(std::u16string(japaneseWide), u"エラー");
}

TEST_F(MessageDictionaryTest, LookupsFromSeveralThreadsAgree) {
    // The language is set before the threads start and restored after they are joined, so they
    // only ever read it.
    UiLanguage = 1;
    constexpr int kThreads = 4;
    // Each thread counts in its own element, which needs no lock, and the totals are read only
    // after the joins.
    std::array<int, kThreads> wrong{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int pass = 0; pass < 20; ++pass) {
                for (const MessageTableRow& row : MessageTable) {
                    const std::u16string key(row.key);
                    if (std::u16string_view(TranslateMessageWide(key)) != row.english) ++wrong[t];
                    // Only the address is compared, since another thread may reuse the slot before
                    // its text could be read.
                    if (TranslateMessageUtf8(key) == kMessageErrorString) ++wrong[t];
                    // A copy is whole whatever the other threads look up meanwhile.
                    if (TranslateMessageCopy(key) != Utf8(row.english)) ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
