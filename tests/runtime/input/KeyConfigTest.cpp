// Key configuration with its swaps, the read-back of pad bits, the key names and the queries for
// the key or pad button pressed now.
#include <gtest/gtest.h>

#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/input/Game_Input.h"
#include "tests/runtime/base/ReportCapture.h"

namespace {

using shell_test::ReportCapture;

// Starts each test from an empty TheInput and a default state_. The configuration functions accept
// either a state passed in or the live TheSystemState, so tests that touch the live one put it
// back themselves.
class KeyConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TheInput = Game_Input();
        // The tests compare key names and report texts with fixed Japanese strings, so the
        // language is pinned.
        UiLanguage = 0;
    }
    // TestPlay is a global that the range test leaves on after its last pass.
    void TearDown() override { TestPlay = false; }
    Game_SystemState state_{};
};

TEST_F(KeyConfigTest, AssigningAnotherButtonsCodeSwapsTheTwo) {
    struct Case {
        int code, button;
        bool keyboard;
        std::array<std::int32_t, 3> keys, pads;
    };
    // The defaults are keys 144, 145, 146 and pad bits 16, 32, 64. Giving 145 to button 0 hands
    // that button's old 144 to button 1, which held 145. Code 200 belongs to no button, so one
    // entry changes. Pad codes are stored as bits: 302 becomes 32, 318 becomes 0x400.
    const Case cases[] = {
        {145, 0, true, {145, 144, 146}, {16, 32, 64}},
        {146, 0, true, {146, 145, 144}, {16, 32, 64}},
        {144, 2, true, {146, 145, 144}, {16, 32, 64}},
        {200, 1, true, {144, 200, 146}, {16, 32, 64}},
        {302, 0, false, {144, 145, 146}, {32, 16, 64}},
        {303, 1, false, {144, 145, 146}, {16, 64, 32}},
        {318, 2, false, {144, 145, 146}, {16, 32, 0x400}},
        {317, 0, false, {144, 145, 146}, {1 << 20, 32, 64}},
        {320, 0, false, {144, 145, 146}, {1 << 22, 32, 64}},
    };
    for (const Case& c : cases) {
        // A fresh state per case keeps one swap from feeding into the next.
        Game_SystemState s;
        SetKeyConfig(c.code, c.button, c.keyboard, &s);
        EXPECT_EQ(s.keyCodes, c.keys) << c.code << " to " << c.button;
        EXPECT_EQ(s.padBits, c.pads) << c.code << " to " << c.button;
    }
}

TEST_F(KeyConfigTest, NullStateMeansTheLiveOne) {
    const auto saved = TheSystemState.keyCodes;
    SetKeyConfig(145, 0, true, nullptr);
    EXPECT_EQ(TheSystemState.keyCodes[0], 145);
    // Button 1 held 145 and got button 0's 144 in exchange, which shows that the swap and the
    // read-back both use the live state.
    EXPECT_EQ(GetConfiguredKeyCode(1, true, nullptr), 144);
    TheSystemState.keyCodes = saved;
}

TEST_F(KeyConfigTest, OutOfRangeCodesChangeNothingAndAreReportedInTestPlayOnly) {
    // 99 and 356 lie just outside the key codes 100 to 355. Likewise 300 and 321 lie just outside
    // 301 to 320, whose upper end the swap cases accept.
    const int badKeys[] = {0, 99, 356};
    const int badPads[] = {300, 321, 0};
    ReportCapture capture;
    for (bool testPlay : {false, true}) {
        TestPlay = testPlay;
        ReportCapture::reports().clear();
        for (int code : badKeys) SetKeyConfig(code, 0, true, &state_);
        for (int code : badPads) SetKeyConfig(code, 0, false, &state_);
        EXPECT_EQ(state_.keyCodes, (std::array<std::int32_t, 3>{144, 145, 146}));
        EXPECT_EQ(state_.padBits, (std::array<std::int32_t, 3>{16, 32, 64}));
        if (!testPlay) {
            EXPECT_TRUE(ReportCapture::reports().empty());
            continue;
        }
        // Three bad keys and then three bad pad codes, one report per call, so index 0 is a
        // keyboard report and index 5 a pad report.
        ASSERT_EQ(ReportCapture::reports().size(), 6u);
        EXPECT_EQ(ReportCapture::reports()[0].first,
                  "ERROR:キー設定(キーボード)で範囲外(100～355外)の値を与えました");
        EXPECT_EQ(ReportCapture::reports()[5].first,
                  "ERROR:キー設定(パッド)で範囲外(301～308外)の値を与えました");
    }
}

TEST_F(KeyConfigTest, ReadBackGivesPadCodesOnlyForTheFifteenButtonBits) {
    // Read-back works from the stored bit, not from the code that was given. 318 is stored as
    // 0x400, which is 16 shifted left by 6, the bit of button 7, so it reads back as 307. 317 and
    // 320 are stored as bits 20 and 22, above button 15's 0x40000, and give 0.
    const struct {
        int code, readBack;
    } cases[] = {{301, 301}, {315, 315}, {316, 0}, {317, 0}, {318, 307}, {319, 310}, {320, 0}};
    for (const auto& c : cases) {
        Game_SystemState s;
        SetKeyConfig(c.code, 1, false, &s);
        EXPECT_EQ(GetConfiguredKeyCode(1, false, &s), c.readBack) << c.code;
    }
    // The button index runs from 0 to 2; an index outside it gives 0 instead of reading past the
    // array.
    EXPECT_EQ(GetConfiguredKeyCode(3, true, &state_), 0);
    EXPECT_EQ(GetConfiguredKeyCode(-1, false, &state_), 0);
    EXPECT_EQ(GetConfiguredKeyCode(2, true, &state_), 146);
}

TEST_F(KeyConfigTest, KeyNames) {
    const struct {
        int code;
        const char* name;
    } cases[] = {{1, "ESC"},   {2, "1"},     {10, "9"},   {11, "0"},   {13, "???"}, {29, "左Ctrl"},
                 {44, "Z"},    {68, "F10"},  {84, "???"}, {125, "\\"}, {146, ":"},  {200, "↑"},
                 {211, "DEL"}, {212, "???"}, {0, "???"},  {-5, "???"}, {300, "???"}};
    for (const auto& c : cases) EXPECT_EQ(KeyCodeToName(c.code), c.name) << c.code;
}

TEST_F(KeyConfigTest, ConfiguredKeyNamesReadTheLiveState) {
    const Game_SystemState saved = TheSystemState;
    EXPECT_EQ(GetConfiguredKeyName(0, true), "Z");
    EXPECT_EQ(GetConfiguredKeyName(2, true), "C");
    // A configured code is the key's index plus 100: 246 stands for key 146, whose name is ":".
    TheSystemState.keyCodes[2] = 246;
    EXPECT_EQ(GetConfiguredKeyName(2, true), ":");
    TheSystemState.keyCodes = saved.keyCodes;
    EXPECT_EQ(GetConfiguredKeyName(0, false), "ボタン1");
    // 0x40000 is 16 shifted left by 14, the last bit that has a button name. The next bit,
    // 0x80000, gives an empty name.
    TheSystemState.padBits[1] = 0x40000;
    EXPECT_EQ(GetConfiguredKeyName(1, false), "ボタン15");
    TheSystemState.padBits[1] = 0x80000;
    EXPECT_EQ(GetConfiguredKeyName(1, false), "");
    EXPECT_EQ(GetConfiguredKeyName(3, true), "");
    TheSystemState.padBits = saved.padBits;
}

TEST_F(KeyConfigTest, PressedKeyCode) {
    int last = 77;
    EXPECT_EQ(GetPressedKeyCode(false, false, &last, 0), 0);
    EXPECT_EQ(last, 0);
    // A named code answers for itself only.
    TheInput.keys[0x2C] = 1;  // Z
    // Z is key 0x2C, which is 44, so its code is 144.
    EXPECT_EQ(GetPressedKeyCode(false, false, &last, 144), 144);
    EXPECT_EQ(GetPressedKeyCode(false, false, &last, 145), 0);
    // The scan skips the text-entry keys and takes the lowest other key.
    TheInput.keys[dik::Enter] = 1;
    // Enter lies below Z in the table, so a scan that did not skip it would stop there first.
    TheInput.keys[dik::Space] = 1;
    TheInput.keys[0x2D] = 1;  // X
    EXPECT_EQ(GetPressedKeyCode(false, false, &last, 0), 144);
    // Remember: the found key is kept and then passed over while held.
    last = 0;
    EXPECT_EQ(GetPressedKeyCode(true, false, &last, 0), 144);
    // The remembered value is the raw key index, not the code 144 that is returned.
    EXPECT_EQ(last, 0x2C);
    // "remember" clears the remembered key first, so the same key is found again.
    EXPECT_EQ(GetPressedKeyCode(true, false, &last, 0), 144);
    // newOnly: a key down last frame is passed over, a key equal to *lastCode too.
    TheInput.prevKeys[0x2C] = 1;
    last = 0;
    // Z was down last frame, so the scan goes on to X at 0x2D and returns 145. Without "remember"
    // the found key is not stored.
    EXPECT_EQ(GetPressedKeyCode(false, true, &last, 0), 145);
    EXPECT_EQ(last, 0);
    last = 0x2D;
    // Z is passed over as old and X as equal to last, so nothing is found and last is cleared.
    EXPECT_EQ(GetPressedKeyCode(false, true, &last, 0), 0);
    EXPECT_EQ(last, 0);
    // Keys above 146 are never scanned.
    TheInput = Game_Input();
    TheInput.keys[dik::Up] = 1;
    EXPECT_EQ(GetPressedKeyCode(false, false, &last, 0), 0);
}

TEST_F(KeyConfigTest, PressedPadCode) {
    int last = 5;
    TheInput.padMask = 0x20 | 0x80;  // buttons 2 and 4
    EXPECT_EQ(GetPressedPadCode(false, false, &last, 0), 302);
    // Button 4 is held too, so naming its code finds it although the scan stops at button 2.
    EXPECT_EQ(GetPressedPadCode(false, false, &last, 304), 304);
    EXPECT_EQ(GetPressedPadCode(false, false, &last, 303), 0);
    EXPECT_EQ(GetPressedPadCode(false, false, &last, 316), 0);
    // Remembered: the same button is not reported twice running.
    last = 0;
    EXPECT_EQ(GetPressedPadCode(true, false, &last, 0), 302);
    // Unlike the keyboard query, this one remembers the returned code itself.
    EXPECT_EQ(last, 302);
    // Button 4 is still held, yet the answer is 0: the scan does not move on from a remembered
    // button to the next one.
    EXPECT_EQ(GetPressedPadCode(true, false, &last, 0), 0);
    TheInput.padMask = 0;
    EXPECT_EQ(GetPressedPadCode(true, false, &last, 0), 0);
    // Letting go clears the remembered button, so its next press can be reported again.
    EXPECT_EQ(last, 0);
}

}  // namespace
