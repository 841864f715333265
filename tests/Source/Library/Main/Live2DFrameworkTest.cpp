// The Live2D framework adaptation: the string class with its hash, inline and heap forms and
// conversions, and the JSON values with their shared instances.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "Main/DxChar.h"
#include "Main/DxLive2D.h"

namespace ZiDaz {
namespace {

// Checks the framework's string class and JSON values against a framework that is started before
// each test and torn down after it. The strings are built on the spot, while the JSON tests work
// on process-wide shared pointers that are non-null once the start has run and null again after
// the release. Because those objects are shared, a message stored in the error value stays visible
// to later calls in the same test, so the order of the checks matters.
class Live2DFrameworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetNarrowCharCode(CharEncoding::Utf8);
        StartLive2DFramework();
    }
    void TearDown() override {
        ReleaseJsonStatics();
        EndLive2DFramework();
    }
};

TEST_F(Live2DFrameworkTest, TheHashRunsFromTheTerminatorBackwards) {
    // The terminator is hashed first and adds 0, then each earlier byte is added to 31 times the
    // sum so far. For "AB" that gives 0, then 66, then 31 * 66 + 65 = 2111.
    const struct {
        const char* text;
        std::int32_t hash;
    } cases[] = {{"", 0}, {"A", 65}, {"AB", 65 + 31 * 66}};
    for (const auto& c : cases) EXPECT_EQ(D_csmString(c.text).Hash(), c.hash) << c.text;
    // Signed bytes and 32-bit wrap-around, as the rule gives.
    const char* text = "\xE3\x81\x82 long enough to wrap around";
    // Unsigned, because overflow of a signed integer would be undefined while this wraps modulo
    // 2^32.
    std::uint32_t h = 0;
    for (int i = static_cast<int>(std::strlen(text)); i >= 0; --i) {
        // The byte is sign-extended before it is added: 0xE3 counts as -29, not 227.
        h = 31u * h + static_cast<std::uint32_t>(
                          static_cast<std::int32_t>(static_cast<signed char>(text[i])));
    }
    EXPECT_EQ(D_csmString(text).Hash(), static_cast<std::int32_t>(h));
}

TEST_F(Live2DFrameworkTest, ShortTextsStayInlineAndLongOnesGoToTheHeap) {
    // The two lengths straddle the limit: 62 characters still fit inline, 63 need a heap block.
    std::string t62(62, 'x'), t63(63, 'x');
    EXPECT_FALSE(D_csmString(t62.c_str()).TextOnHeap());
    D_csmString long63(t63.c_str());
    EXPECT_TRUE(long63.TextOnHeap());
    EXPECT_EQ(long63.Length(), 63);
    EXPECT_TRUE(long63.Equals(t63.c_str()));
    // Wide forms: 126 units inline, 127 on the heap, each with its terminator.
    std::string w126(126, 'w'), w127(127, 'w');
    D_csmString a(w126.c_str()), b(w127.c_str());
    ASSERT_NE(a.WideText(), nullptr);
    EXPECT_FALSE(a.WideOnHeap());
    const char16_t* wide = b.WideText();
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(b.WideOnHeap());
    EXPECT_EQ(wide[126], u'w');
    EXPECT_EQ(wide[127], 0);
    std::string n63(63, 'n');
    D_csmString narrow(n63.c_str());
    EXPECT_STREQ(narrow.NarrowText(), n63.c_str());
    EXPECT_TRUE(narrow.NarrowOnHeap());
}

TEST_F(Live2DFrameworkTest, CopiesOwnTheirBlocksAndEqualityNeedsLengthHashAndBytes) {
    std::string longText(100, 'q');
    D_csmString original(longText.c_str());
    // Called only for its effect, so that the copies below start from a string whose wide form has
    // already been requested.
    original.WideText();
    D_csmString copy(original);
    D_csmString assigned;
    assigned = original;
    // At 100 characters the text is past the inline limit, so equal pointers here would mean one
    // heap block with two owners.
    EXPECT_NE(copy.Text(), original.Text());
    EXPECT_TRUE(copy.Equals(original));
    EXPECT_TRUE(assigned.Equals(original));
    // Same length and same letters, but the order changes the hash: 97 + 31 * 98 = 3135 against 98
    // + 31 * 97 = 3105.
    EXPECT_FALSE(D_csmString("ab").Equals(D_csmString("ba")));
    EXPECT_FALSE(D_csmString("ab").Equals(D_csmString("abc")));
    EXPECT_TRUE(D_csmString("").Equals(D_csmString()));
}

TEST_F(Live2DFrameworkTest, TheSharedValuesAnswerAsTheirKinds) {
    ASSERT_NE(JsonSharedTrue, nullptr);
    ASSERT_NE(JsonSharedError, nullptr);
    EXPECT_STREQ(JsonSharedTrue->RawTextOf(0, 0), "true");
    EXPECT_STREQ(JsonSharedFalse->RawTextOf(0, 0), "false");
    EXPECT_TRUE(JsonSharedTrue->AsBoolean(false));
    EXPECT_TRUE(JsonSharedFalse->EqualsBoolean(false));
    // Has to come before the lookups and SetErrorMessage calls below, which replace this initial
    // text.
    EXPECT_STREQ(JsonSharedError->RawTextOf(0, 0), "ERROR");
    EXPECT_STREQ(JsonSharedNull->RawTextOf(0, 0), "D_JsonNullValue");
    for (D_JsonValue* v : std::initializer_list<D_JsonValue*>{JsonSharedTrue, JsonSharedFalse,
                                                              JsonSharedNull, JsonSharedError}) {
        EXPECT_TRUE(v->IsSharedValue());
        EXPECT_EQ(v->ElementCount(), 0);
        // A value that is no number hands back the caller's default, here 7.
        EXPECT_EQ(v->AsValueA(7), 7);
        EXPECT_EQ(v->AsFloat(2.5f), 2.5f);
        EXPECT_EQ(v->KeysOf(), JsonSharedEmptyKeys);
    }
    EXPECT_TRUE(JsonSharedError->IsString());
    EXPECT_TRUE(JsonSharedError->IsError());
    EXPECT_TRUE(JsonSharedNull->IsNull());
    EXPECT_FALSE(JsonSharedNull->IsString());
    // A lookup by name on any value names the mismatch in the shared error, which later lookups
    // by index return unchanged.
    EXPECT_EQ(JsonSharedTrue->ElementByName(0), JsonSharedError);
    // The index lookup returns the error itself, still carrying the text from the lookup by name
    // just before.
    EXPECT_STREQ(JsonSharedError->ElementAtA(3)->RawTextOf(0, 0), "D_JsonError:type mismatch");
    EXPECT_EQ(JsonSharedNull->SetErrorMessage("x"), JsonSharedError);
    // On the error value itself the call replaces the stored text, as the next check shows.
    EXPECT_EQ(JsonSharedError->SetErrorMessage("own"), JsonSharedError);
    EXPECT_TRUE(JsonSharedError->EqualsText("own"));
    D_JsonString s("text");
    EXPECT_FALSE(s.IsSharedValue());
    EXPECT_TRUE(s.EqualsString(D_csmString("text")));
}

TEST_F(Live2DFrameworkTest, TheIdManagerAndTheStaticsAreReleasedWhateverWasMade) {
    Live2DIdManager* manager = CreateLive2DIdManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->IdCount, 0);
    DeleteLive2DIdManager(manager);
    DeleteLive2DIdManager(nullptr);
    ReleaseJsonStatics();
    EXPECT_EQ(JsonSharedTrue, nullptr);
    EXPECT_EQ(JsonSharedEmptyKeys, nullptr);
    // Repeated on pointers that are already null; TearDown then releases and ends once more.
    ReleaseJsonStatics();
    EndLive2DFramework();
    EndLive2DFramework();
}

}  // namespace
}  // namespace ZiDaz
