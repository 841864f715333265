// The keys an unattended replay run holds at given frames ("VELK_REPLAY_KEYS"): the list is read
// into DirectInput codes and frames, and anything else in it is refused, so that a mistyped run
// fails at its start instead of playing without its keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/input/Game_Input.h"
#include "runtime/shell/ReplayRun.h"

namespace {

TEST(ReplayRunKeys, AListOfFramesAndKeyNamesIsRead) {
    std::vector<ReplayRunOptions::HeldKey> keys;
    ASSERT_TRUE(ParseHeldKeyList("120:f2,150:printscreen,7:f12,9:escape", keys));
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].frame, 120);
    EXPECT_EQ(keys[0].code, dik::F2);
    EXPECT_EQ(keys[1].frame, 150);
    EXPECT_EQ(keys[1].code, dik::PrintScreen);
    EXPECT_EQ(keys[2].code, dik::F12);
    EXPECT_EQ(keys[3].code, dik::Escape);
}

TEST(ReplayRunKeys, AnythingElseIsRefused) {
    for (const char* text : {"", "150", "150:", ":f2", "0:f2", "-3:f2", "150:F2", "150:f1",
                             "150:printscreen,", "150:printscreen,,7:f2", "1x:f2"}) {
        std::vector<ReplayRunOptions::HeldKey> keys;
        EXPECT_FALSE(ParseHeldKeyList(text, keys)) << text;
    }
}

}  // namespace
