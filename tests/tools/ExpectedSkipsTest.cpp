// The list of skips the Windows test programs may report (tests/windows/expected-skips.txt), read
// as those programs read it: every entry names its test and gives its reason, and a skip is
// explained only by an entry whose name and message both match.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/windows/RunSummary.h"

namespace {

TEST(ExpectedSkips, TheListReadsWithoutAnError) {
    std::ifstream in(VELK_SOURCE_DIR "/tests/windows/expected-skips.txt", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    const auto skips = velk_test::ParseExpectedSkips(text.str(), &error);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(skips.empty());
    for (const auto& skip : skips) EXPECT_GT(skip.reason.size(), 10u) << skip.test;
}

TEST(ExpectedSkips, AnEntryWithoutItsReasonIsAnError) {
    for (const char* line :
         {"Suite.Test | message", "Suite.Test | message |", " | message | why"}) {
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_TRUE(
            velk_test::ParseExpectedSkips(std::string("# note\n\n") + line, &error).empty());
        EXPECT_EQ(error.rfind("line 3: ", 0), 0u) << error;
    }
}

TEST(ExpectedSkips, NameAndMessageBothMustMatch) {
    std::string error;
    const auto skips = velk_test::ParseExpectedSkips(
        "Outputs.* | run by the parent | children\n"
        "*/Texture.*/1 | no managed pool | the Ex device\n"
        "Seeds.Write |  | only when asked\n",
        &error);
    ASSERT_EQ(skips.size(), 3u);
    const struct {
        const char* test;
        const char* message;
        bool explained;
    } cases[] = {
        {"Outputs.Wasapi", "run by the parent test", true},
        {"Outputs.Wasapi", "ffmpeg is not installed", false},
        {"OutputsX.Wasapi", "run by the parent", false},
        {"Kinds/Texture.Managed/1", "no managed pool here", true},
        {"Kinds/Texture.Managed/0", "no managed pool here", false},
        {"Seeds.Write", "", true},
        {"Seeds.Write", "anything at all", true},
        {"Seeds.WriteMore", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.test) + " " + c.message);
        EXPECT_EQ(velk_test::FindExpectedSkip(skips, c.test, c.message) != nullptr, c.explained);
    }
}

}  // namespace
