#include <gtest/gtest.h>

#include "PresentationTestSupport.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/presentation/TextCodes.h"

namespace {

using namespace presentation_test;

class GameTextTest : public PresentationTest {};

TEST_F(GameTextTest, RevealSpeedAndTheSpeedRunLimit) {
    Game_Text text;
    text.sourceText = "abcdefghijklmnop";
    text.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
    text.Step();
    EXPECT_DOUBLE_EQ(text.revealPosition, 8.0);
    text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    EXPECT_EQ(fake_.Drawn(), "abcdefgh");
    EXPECT_FALSE(text.IsFinished());
    text.Step();
    EXPECT_TRUE(text.IsFinished());

    // A speed run at byte 0 keeps the first step from passing it: 30 / k, at least 1.
    struct Case {
        int frameStep;
        double speed;
    };
    for (const Case c : {Case{1, 30.0}, Case{2, 15.0}, Case{60, 1.0}}) {
        FrameMultiplier = c.frameStep;
        Game_Text limited;
        limited.sourceText = Speed(500) + "abc";
        limited.Start();
        EXPECT_DOUBLE_EQ(limited.revealSpeed, c.speed) << c.frameStep;
    }
    // Without one the speed stays; the position never passes its limit.
    Game_Text plain;
    plain.sourceText = "abc";
    plain.revealSpeed = 1e12;
    plain.Start();
    EXPECT_DOUBLE_EQ(plain.revealSpeed, 1e12);
    plain.Step();
    EXPECT_DOUBLE_EQ(plain.revealPosition, kRevealPositionLimit);
}

TEST_F(GameTextTest, InstantTextStopsAtAKeyWaitUntilTheOwnerClearsIt) {
    Game_Text text;
    ShowWhole(text, "ab" + RunOf(0x0F) + "cd");
    EXPECT_EQ(fake_.Drawn(), "ab");
    EXPECT_EQ(text.paused, 1);
    fake_.calls.clear();
    text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    EXPECT_EQ(fake_.Drawn(), "ab");
    text.paused = 0;
    fake_.calls.clear();
    text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    EXPECT_EQ(fake_.Drawn(), "abcd");
    EXPECT_EQ(text.paused, 0);
}

TEST_F(GameTextTest, TimedWaitHoldsSixteenSixtiethsOncePerStart) {
    FrameMultiplier = 2;
    Game_Text text;
    text.sourceText = "a" + RunOf(0x0E) + "b";
    text.revealSpeed = 1000.0;
    text.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
    int held = 0;
    for (int frame = 0; frame < 20; ++frame) {
        text.Step();
        fake_.calls.clear();
        text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
        if (fake_.Drawn() == "a") ++held;
    }
    EXPECT_EQ(held, 8);
    EXPECT_EQ(fake_.Drawn(), "ab");
}

TEST_F(GameTextTest, FontSizeClamp) {
    struct Case {
        int scale, version, platform, size, expected;
    };
    const Case cases[] = {
        {1, 314, 2, 1000, 128}, {2, 314, 2, 1000, 64}, {1, 220, 2, 0, 4},  {1, 219, 2, 0, 7},
        {2, 219, 2, 100, 64},   {2, 314, 2, 0, 2},     {1, 314, 1, 11, 9}, {1, 314, 1, 26, 25},
        {2, 314, 1, 13, 12},    {1, 314, 2, 11, 11},
    };
    for (const Case& c : cases) {
        WindowScale = c.scale;
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(c.version);
        TheTextEngineSettings.platformId = c.platform;
        EXPECT_EQ(Game_Text::ClampFontSize(c.size), c.expected)
            << c.scale << " " << c.version << " " << c.size;
    }
}

TEST_F(GameTextTest, ColoursComeFromTheTableAndAreBlackOutsideIt) {
    Game_Text text;
    ShowWhole(text, "a" + Colour(3) + "b" + Colour(400) + "c" + RunOf(0x21, Digits(6, 3)) +
                        RunOf(0x24, Digits(99, 3)) + RunOf(0x28) + "d");
    const auto texts = fake_.Texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0].colour, ColourOf(0));
    EXPECT_EQ(texts[1].colour, ColourOf(3));
    // Beyond the table: the last entry.
    EXPECT_EQ(texts[2].colour, ColourOf(15));
    EXPECT_EQ(texts[2].edge, 0u);
    // The shadow first, one pixel down and right, in black (entry 98 is missing).
    EXPECT_EQ(texts[3].colour, 0u);
    EXPECT_EQ(texts[3].x, texts[4].x + 1);
    EXPECT_EQ(texts[3].y, texts[4].y + 1);
    EXPECT_EQ(texts[4].edge, ColourOf(5));

    // Without any colour type every colour is black, and nothing is read out of range.
    SetColours(0);
    Game_Text bare;
    fake_.calls.clear();
    ShowWhole(bare, "x" + Colour(2) + "y");
    ASSERT_EQ(fake_.Texts().size(), 2u);
    EXPECT_EQ(fake_.Texts()[1].colour, 0u);
}

// Raw bytes in a string variable may hold a lead byte without its continuation bytes: the text
// engine measures each character as the expansion did, so the stray byte is one glyph and the code
// after it still takes effect.
TEST_F(GameTextTest, AStrayLeadByteIsOneGlyphAndTheCodeAfterItStillApplies) {
    struct Case {
        std::string source;
        std::vector<std::string> glyphs;
    };
    const Case cases[] = {
        {"\xE3\\c[2]ab", {"\xE3", "a", "b"}},
        {"\xF0\x9F\\c[2]ab", {"\xF0\x9F", "a", "b"}},
        {"\xC3\\c[2]ab", {"\xC3", "a", "b"}},
        {"\xE3\x81\x82\\c[2]ab", {"\xE3\x81\x82", "a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        fake_.calls.clear();
        Game_Text text;
        ShowWhole(text, ExpandTextCodes(c.source, 0, 0, 0, false, false, nullptr, nullptr, false));
        const auto texts = fake_.Texts();
        ASSERT_EQ(texts.size(), c.glyphs.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].text, c.glyphs[i]) << i;
            EXPECT_EQ(texts[i].colour, ColourOf(i == 0 ? 0 : 2)) << i;
        }
    }
}

TEST_F(GameTextTest, PenPlacementLinesAndAlignment) {
    Game_Text text;
    text.originX = 100;
    text.originY = 50;
    ShowWhole(text, "ab\n" + RunOf(0x15) + "c\n" + RunOf(0x14) + "d" + RunOf(0x50) + "\r");
    const auto t = fake_.Texts();
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[0].x, 100);
    EXPECT_EQ(t[0].y, 50);
    EXPECT_EQ(t[1].x, 110);
    // Right-aligned: the widest line (the last, 30) minus this one (10).
    EXPECT_EQ(t[2].x, 120);
    EXPECT_EQ(t[2].y, 70);
    // Centred on the widest line itself: no offset. An unknown run stands as a character of
    // its two bytes.
    EXPECT_EQ(t[3].x, 100);
    EXPECT_EQ(t[4].text, std::string("\x02\x50", 2));
    int w = 0, h = 0;
    text.Measure(&w, &h);
    EXPECT_EQ(w, 30);
    EXPECT_EQ(h, 60);
    Game_Text empty;
    empty.Measure(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(GameTextTest, LeadingLineBreaksMoveThePenOnlyFromVersion203) {
    for (const int version : {202, 203}) {
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(version);
        Game_Text text;
        fake_.calls.clear();
        ShowWhole(text, "\n\nA");
        ASSERT_EQ(fake_.Texts().size(), 1u);
        EXPECT_EQ(fake_.Texts()[0].y, version == 202 ? 0 : 40) << version;
    }
}

TEST_F(GameTextTest, ChoiceModeKeepsOneHeightPerChoiceAndSpacesOnlyFilledOnes) {
    TheBasicData.settingBytes[11] = 30;
    TheBasicData.settingBytes[12] = 8;
    TheGameSystem.choiceCount = 3;
    Game_Text text;
    text.choiceMode = 1;
    ShowWhole(text, "Yes\n\nNo" + RunOf(0x0F) + "!");
    const auto t = fake_.Texts();
    ASSERT_EQ(t.size(), 6u);
    // 20 for the first line and 8 of choice spacing; the empty choice adds nothing.
    EXPECT_EQ(t[3].y, 28);
    // No key waits in choices.
    EXPECT_EQ(text.paused, 0);
    EXPECT_EQ(text.lineHeights, (std::vector<std::int32_t>{20, 0, 20}));
}

// Glyphs measure 10 a byte up to 20; the pen moves by that less the letter spacing of the run,
// less the game's character spacing (twice for a character of two bytes or more), and two more
// after a space while the text is edged.
TEST_F(GameTextTest, ThePenAdvancesByTheSpacingsAndAnEdgedSpace) {
    struct Case {
        const char* name;
        int characterSpacing;
        std::string source;
        std::vector<int> xs;
    };
    const std::string wide = "\xE3\x81\x82";
    const Case cases[] = {
        {"plain", 0, "ab c", {0, 10, 20, 30}},
        {"letter spacing 7", 0, RunOf(0x07, "\x7F") + "abc", {0, 3, 6}},
        {"letter spacing -5", 0, RunOf(0x07, "\x73") + "abc", {0, 15, 30}},
        {"character spacing 4", 4, "ab" + wide + "c", {0, 8, 16, 32}},
        {"character spacing -4", -4, "ab" + wide + "c", {0, 12, 24, 48}},
        {"both", 2, RunOf(0x07, "\x7A") + "ab", {0, 7}},
        {"edged space", 0, RunOf(0x05) + "a b" + RunOf(0x06) + " c", {0, 10, 22, 32, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TheBasicData.settingBytes[10] = static_cast<std::uint8_t>(c.characterSpacing);
        fake_.calls.clear();
        Game_Text text;
        ShowWhole(text, c.source);
        const auto t = fake_.Texts();
        ASSERT_EQ(t.size(), c.xs.size());
        for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].x, c.xs[i]) << i;
    }
}

// A message's lines are 20 apart plus the game's line spacing or the text's own, both scaled by
// the line-spacing factor in 32nds (32 at most).
TEST_F(GameTextTest, LinesAreSpacedByTheGameOrTheTextScaledByTheFactor) {
    struct Case {
        const char* name;
        int factor, lineSpacing;
        std::string source;
        std::vector<int> ys;
    };
    const auto spacing = [](int n) { return RunOf(0x12, Digits(1000 + n, 2)); };
    const Case cases[] = {
        {"none", 32, 0, "a\nb", {0, 20}},
        {"game's", 32, 10, "a\nb", {0, 30}},
        {"game's at half", 16, 10, "a\nb", {0, 25}},
        {"factor held to 32", 40, 10, "a\nb", {0, 30}},
        {"game's negative", 32, -6, "a\nb", {0, 14}},
        {"an empty line spaced too", 32, 10, "a\n\nb", {0, 60}},
        {"text's own", 32, 10, spacing(6) + "a\nb", {0, 26}},
        {"text's own at half", 16, 10, spacing(6) + "a\nb", {0, 23}},
        {"text's own negative", 32, 10, spacing(-4) + "a\nb", {0, 16}},
        {"text's own from its line on", 32, 10, "a\n" + spacing(0) + "b\nc", {0, 30, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TheBasicData.settingBytes[0] = static_cast<std::uint8_t>(c.factor);
        TheBasicData.settingBytes[11] = static_cast<std::uint8_t>(c.lineSpacing);
        fake_.calls.clear();
        Game_Text text;
        ShowWhole(text, c.source);
        const auto t = fake_.Texts();
        ASSERT_EQ(t.size(), c.ys.size());
        for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].y, c.ys[i]) << i;
    }
}

// Glyphs off the screen are not sent to the library but still move the pen: the screen here is
// 640 x 480, glyphs 20 high and 10 wide, and a glyph counts as off when it lies a glyph and two
// tiles (16) beyond the top or left edge, times the screen scale. Turned text is always sent.
TEST_F(GameTextTest, GlyphsOffTheScreenAreSkippedButAdvance) {
    struct Case {
        const char* name;
        int scale;
        float x, y;
        double angle;
        std::string drawn;
    };
    const Case cases[] = {
        {"bottom row", 1, 0, 479, 0.0, "abc"},
        {"below", 1, 0, 480, 0.0, ""},
        {"above within reach", 1, 0, -51, 0.0, "abc"},
        {"above", 1, 0, -52, 0.0, ""},
        {"into the right edge", 1, 620, 0, 0.0, "ab"},
        {"out of the left edge", 1, -71, 0, 0.0, "c"},
        {"above at twice the scale", 2, 0, -103, 0.0, "abc"},
        {"further above at twice the scale", 2, 0, -104, 0.0, ""},
        {"turned below", 1, 0, 1000, 0.5, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowScale = c.scale;
        fake_.calls.clear();
        Game_Text text;
        text.originX = c.x;
        text.originY = c.y;
        text.sourceText = "abc";
        text.instantFlag = 1;
        text.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
        text.Draw(TextDrawingPass, 1.0, 1.0, c.angle);
        EXPECT_EQ(fake_.Drawn(), c.drawn);
    }
}

TEST_F(GameTextTest, SizesScalesAndTheDoubledTextMode) {
    Game_Text text;
    ShowWhole(text, FontSize(30) + "a" + RunOf(0x27, Digits(4990, 2) + "\x01") + "b");
    const int list = FontCache::ListIndex(0, 0, 1);
    EXPECT_GT(TheFontCache.handleLists[list][30], 0);
    EXPECT_GT(TheFontCache.handleLists[list][20], 0);
    EXPECT_EQ(fake_.Texts()[1].y, 10);  // the smaller glyph sits on the line of the larger

    fake_.calls.clear();
    Game_Text scaled;
    scaled.sourceText = "ab";
    scaled.instantFlag = 1;
    scaled.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
    scaled.Draw(TextDrawingPass, 2.0, 2.0, 0.0);
    ASSERT_EQ(fake_.Texts().size(), 2u);
    EXPECT_EQ(fake_.Texts()[1].kind, "scaled");
    EXPECT_EQ(fake_.Texts()[1].x, 20);

    TheFontCache.textScale = 200;
    fake_.calls.clear();
    Game_Text doubled;
    ShowWhole(doubled, RunOf(0x1D, Digits(5040, 2) + "\x01") + "c");
    ASSERT_EQ(fake_.Texts().size(), 1u);
    EXPECT_EQ(fake_.Texts()[0].kind, "scaled");
    EXPECT_EQ(fake_.Texts()[0].x, 40);  // 40 halved, then drawn at twice the size

    // Angles are honoured from version 230.
    TheFontCache.textScale = 100;
    fake_.calls.clear();
    Game_Text turned;
    turned.sourceText = "e";
    turned.instantFlag = 1;
    turned.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
    turned.Draw(TextDrawingPass, 1.0, 1.0, 0.5);
    EXPECT_EQ(fake_.Texts()[0].kind, "rotated");
}

TEST_F(GameTextTest, UnusableFontHandlesAreReportedAndSkipped) {
    shell_test::ReportCapture capture;
    GetTextDrawLibrary().lookUpFont = [](int) -> ZiDaz::FontHandleData* { return nullptr; };
    Game_Text text;
    ShowWhole(text, "ab");
    EXPECT_TRUE(fake_.Texts().empty());
    EXPECT_EQ(capture.reports().size(), 2u);
    // With the opacity cap the check is not made.
    TheTextEngineSettings.opacityCap = 1;
    text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    EXPECT_EQ(fake_.Drawn(), "ab");
    // A drawing call that fails is reported and the walk goes on.
    GetTextDrawLibrary().drawText = [](int, int, const std::string&, std::uint32_t, int,
                                       std::uint32_t, ZiDaz::FontHandleData*) { return -1; };
    capture.reports().clear();
    text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    ASSERT_EQ(capture.reports().size(), 2u);
    EXPECT_EQ(capture.reports()[0].first, "Can't Draw Message.");
    EXPECT_EQ(capture.reports()[1].third, "b");
}

TEST_F(GameTextTest, RubyCentredOrSpreadAndWithoutCommaOnlyItsBase) {
    TheSystemState.rubyFontSize = 10;
    Game_Text wide;
    ShowWhole(wide, Ruby("A", "abc") + "z");
    auto t = fake_.Texts();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].text, "A");
    EXPECT_EQ(t[1].text, "abc");
    EXPECT_EQ(t[1].x, -10);  // (10 + 0) / 2 - 30 / 2
    EXPECT_EQ(t[1].colour, ColourOf(13));
    EXPECT_EQ(t[1].y, 20 - 10 - 20);
    EXPECT_EQ(t[2].text, "z");
    EXPECT_EQ(t[2].x, 10);

    fake_.calls.clear();
    Game_Text narrow;
    ShowWhole(narrow, Ruby("ABCD", "xy"));
    t = fake_.Texts();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[4].text, "x");
    EXPECT_EQ(t[4].x, 5);
    EXPECT_EQ(t[5].x, 25);

    fake_.calls.clear();
    Game_Text bare;
    ShowWhole(bare, RunOf(0x09) + "AB");
    EXPECT_EQ(fake_.Drawn(), "AB");

    fake_.calls.clear();
    Game_Text empty;
    ShowWhole(empty, Ruby("AB", "") + "c");
    EXPECT_EQ(fake_.Drawn(), "ABc");
}

// How far a ruby lets the reveal go. From version 230 the whole ruby head counts for nothing but
// its first byte, its base is cut where the reveal ends (without its ruby text, and nothing after
// it is drawn), and the ruby text counts for nothing. Before, the base and its ruby text come out
// together and the reveal jumps past them, paid back by the base's bytes.
TEST_F(GameTextTest, ARubyRevealsByTheRulesOfItsVersion) {
    struct Case {
        int version;
        std::string source;
        int reveal;
        std::string drawn;
        double revealAfter;
    };
    const std::string plain = Ruby("AB", "xy") + "cd";
    const std::string kanji = "a" + Ruby("漢字", "かんじ") + "cd";
    const Case cases[] = {
        {220, plain, 0, "", 0},
        {220, plain, 1, "ABxy", 6},
        {220, plain, 9, "ABxy", 9},
        {220, plain, 10, "ABxyc", 10},
        {220, kanji, 2, "a漢字かんじ", 14},
        {314, plain, 0, "", 0},
        {314, plain, 1, "ABxyc", 1},
        {314, plain, 2, "ABxycd", 2},
        {314, kanji, 1, "a", 1},
        {314, kanji, 2, "a漢字", 2},
        {314, kanji, 4, "a漢字", 4},
        {314, kanji, 5, "a漢字かんじ", 5},
        {314, kanji, 6, "a漢字かんじc", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", reveal " << c.reveal
                                        << ", " << c.source.substr(0, 2));
        TheBasicData.settingNumbers[15] = c.version;
        fake_.calls.clear();
        Game_Text text;
        text.sourceText = c.source;
        text.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
        text.revealPosition = c.reveal;
        text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
        EXPECT_EQ(fake_.Drawn(), c.drawn);
        EXPECT_DOUBLE_EQ(text.revealPosition, c.revealAfter);
    }
}

TEST_F(GameTextTest, IconsAndImagesSitOnTheLineAndAdvanceThePen) {
    fake_.hasListFile = true;
    fake_.listFile = "icon0003.png\n";
    LoadTextIcons();
    Game_Text text;
    ShowWhole(text, "a" + Icon(3) + "b" + Icon(4) + Image("big.png") + "c");
    std::vector<DrawCall> graphs;
    for (const auto& c : fake_.calls) {
        if (c.kind == "graph") graphs.push_back(c);
    }
    ASSERT_EQ(graphs.size(), 2u);
    // The icon (16 by 16) stands on the 20-pixel line after "a".
    EXPECT_EQ(graphs[0].x, 10);
    EXPECT_EQ(graphs[0].y, 4);
    EXPECT_EQ(graphs[0].x2, 26);
    EXPECT_EQ(graphs[0].y2, 20);
    // A missing icon places nothing; the 64 by 32 image makes the line 32 high.
    EXPECT_EQ(graphs[1].x, 36);
    EXPECT_EQ(graphs[1].y, 0);
    EXPECT_EQ(graphs[1].y2, 32);
    EXPECT_EQ(fake_.Texts().back().x, 100);
}

// In the 200% text mode an image is drawn at its own width whatever the window scale, and the text
// after it starts where the image ends (within the pixel the integer steps lose), at every scale.
TEST_F(GameTextTest, TextAfterAnImageInTheDoubledTextModeClearsTheImage) {
    TheFontCache.textScale = 200;
    struct Case {
        int scale;
        double advance;  // on screen, from the image's left edge to the next character
    };
    // 64 wide: 64 x 2 / s in the text's units, times the scale factor s / 2, drawn at twice
    // the size.
    for (const Case c : {Case{1, 128}, Case{2, 128}, Case{3, 126}, Case{4, 128}}) {
        WindowScale = c.scale;
        fake_.calls.clear();
        Game_Text text;
        ShowWhole(text, Image("big.png") + "c");
        std::vector<DrawCall> graphs;
        for (const auto& call : fake_.calls) {
            if (call.kind == "graph") graphs.push_back(call);
        }
        ASSERT_EQ(graphs.size(), 1u) << c.scale;
        ASSERT_EQ(fake_.Texts().size(), 1u) << c.scale;
        EXPECT_EQ(fake_.Texts()[0].x - graphs[0].x, c.advance) << c.scale;
    }
}

// An inline image's name is loaded as the file name its escape text gave: a literal backslash
// run or a NUL byte is a backslash of a path, and a font-size run inside it is dropped.
TEST_F(GameTextTest, AnImageNameGetsItsBackslashesBackAndLosesItsSizeRuns) {
    const std::string names[][2] = {
        {"Pic" + RunOf(0x01) + "a.png", "Pic\\a.png"},
        {std::string("Pic\0b.png", 9), "Pic\\b.png"},
        {"c" + FontSize(30) + ".png", "c.png"},
        {"<CUT/X0-4/Y0-4>d" + RunOf(0x01) + "e.png", "d\\e.png"},
    };
    for (const auto& name : names) {
        Game_Text text;
        ShowWhole(text, Image(name[0]) + "z");
        ASSERT_FALSE(fake_.loadedImages.empty());
        EXPECT_EQ(fake_.loadedImages.back(), name[1]);
        EXPECT_EQ(fake_.Drawn(), "z");
        fake_.calls.clear();
    }
}

TEST_F(GameTextTest, CutAndAnimatedImagesAndNearestFiltering) {
    Game_Text text;
    // Too short for a prefix: a plain name.
    ShowWhole(text, Image("<CUT/X1-2>a"));
    EXPECT_EQ(fake_.loadedImages.back(), "<CUT/X1-2>a");

    fake_.calls.clear();
    fake_.destroyed.clear();
    Game_Text cut;
    ShowWhole(cut, Image("<CUT/X2-10/Y3-7>big.png"));
    EXPECT_EQ(fake_.loadedImages.back(), "big.png");
    // Made and deleted in each pass.
    ASSERT_EQ(fake_.destroyed.size(), 2u);
    EXPECT_EQ(fake_.destroyed[0], 5000 + 2 * 100 + 3);

    // A 2 by 2 grid of 32 by 16 cells, a cell every 3 frames, wrapping after the fourth.
    const std::pair<int, int> frames[] = {
        {0, 5000}, {3, 5000 + 3200}, {6, 5016}, {11, 5000 + 3216}, {12, 5000}};
    for (const auto& [frame, cell] : frames) {
        TheSystemState.frameCount = frame;
        fake_.destroyed.clear();
        Game_Text anime;
        ShowWhole(anime, Image("<ANIME/X2/Y2/3>big.png", true));
        ASSERT_EQ(fake_.destroyed.size(), 2u);
        EXPECT_EQ(fake_.destroyed[1], cell) << frame;
    }
    // Nearest-neighbour filtering around the image, then the game's own filter (its smooth
    // scaling), or the owner's.
    const std::uint8_t savedSmooth = SmoothScaling;
    for (const std::uint8_t smooth : {0, 1, 0}) {
        SmoothScaling = smooth;
        Game_Text again;
        ShowWhole(again, Image("big.png", true));
        EXPECT_EQ(fake_.lastFilter, smooth);
    }
    SmoothScaling = savedSmooth;
    fake_.calls.clear();
    Game_Text owner;
    owner.filterMode = 1;
    ShowWhole(owner, "a" + Image("big.png", true));
    ASSERT_GE(fake_.calls.size(), 4u);
    EXPECT_EQ(fake_.calls[1].kind, "filter");
    EXPECT_EQ(fake_.calls[1].x, 0);
    EXPECT_EQ(fake_.calls[2].kind, "graph");
    EXPECT_EQ(fake_.calls[3].kind, "filter");
    EXPECT_EQ(fake_.calls[3].x, 0);

    // A missing image places nothing and moves nothing.
    fake_.missingImages = {"gone.png"};
    fake_.calls.clear();
    Game_Text missing;
    ShowWhole(missing, Image("gone.png") + "z");
    ASSERT_EQ(fake_.Texts().size(), 1u);
    EXPECT_EQ(fake_.Texts()[0].x, 0);
}

}  // namespace

namespace {

int measureCount = 0;

std::string CallsOf(const std::vector<DrawCall>& calls) {
    std::string out;
    for (const DrawCall& c : calls) {
        out += c.kind + " " + std::to_string(c.x) + "," + std::to_string(c.y) + " " + c.text + " " +
               std::to_string(c.colour) + "/" + std::to_string(c.edge) + " f" +
               std::to_string(c.font) + "\n";
    }
    return out;
}

}  // namespace

TEST_F(GameTextTest, AWholeTextDrawsAgainFromItsPlacesUntilWhatTheyDependOnChanges) {
    GetTextDrawLibrary().measureTextWidth = [](const std::string& s, int font) {
        ++measureCount;
        return FakeMeasure(s, font);
    };
    struct Case {
        const char* change;
        void (*apply)(Game_Text&, double& scale, double& angle);
        bool laidOutAgain;
    };
    const Case cases[] = {
        {"nothing", [](Game_Text&, double&, double&) {}, false},
        {"origin", [](Game_Text& t, double&, double&) { t.originX += 7; }, false},
        {"scale", [](Game_Text&, double& scale, double&) { scale = 2.0; }, false},
        {"angle", [](Game_Text&, double&, double& angle) { angle = 0.5; }, false},
        {"text", [](Game_Text& t, double&, double&) { t.sourceText += "f"; }, true},
        {"size", [](Game_Text&, double&, double&) { TheSystemState.baseFontSize = 30; }, true},
        {"fonts", [](Game_Text&, double&, double&) { ResetFontCache(); }, true},
        {"spacing", [](Game_Text&, double&, double&) { TheBasicData.settingBytes[10] = 3; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        TheBasicData.settingNumbers[15] = 300;
        Game_Text text;
        text.originX = 40;
        text.originY = 30;
        ShowWhole(text, "ab" + Colour(3) + "c" + FontSize(30) + "d\n" + RunOf(0x15) + "e" +
                            RunOf(0x28) + "f");
        double scale = 1.0, angle = 0.0;
        c.apply(text, scale, angle);
        // What a text without kept places draws in the same state.
        Game_Text fresh;
        fresh.CopyFrom(text);
        fresh.drawRecord.reset();

        fake_.calls.clear();
        measureCount = 0;
        text.Draw(TextDrawingPass, scale, scale, angle);
        EXPECT_EQ(measureCount != 0, c.laidOutAgain);
        const std::string kept = CallsOf(fake_.calls);
        fake_.calls.clear();
        fresh.Draw(TextDrawingPass, scale, scale, angle);
        EXPECT_EQ(kept, CallsOf(fake_.calls));
        EXPECT_GE(fake_.Texts().size(), 6u);
        EXPECT_EQ(text.cursorX, fresh.cursorX);
        EXPECT_EQ(text.cursorY, fresh.cursorY);
        EXPECT_EQ(text.byteIndex, fresh.byteIndex);
        EXPECT_EQ(text.fontSize, fresh.fontSize);
        EXPECT_EQ(text.lineHeights, fresh.lineHeights);
    }
}

TEST_F(GameTextTest, ATextStillRevealingOrWaitingIsWalkedEveryTime) {
    GetTextDrawLibrary().measureTextWidth = [](const std::string& s, int font) {
        ++measureCount;
        return FakeMeasure(s, font);
    };
    Game_Text revealing;
    revealing.sourceText = "abcdefghijklmnop";
    revealing.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
    revealing.Step();
    revealing.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    EXPECT_EQ(revealing.drawRecord, nullptr);
    revealing.Step();
    fake_.calls.clear();
    revealing.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    EXPECT_EQ(fake_.Drawn(), "abcdefghijklmnop");
    EXPECT_NE(revealing.drawRecord, nullptr);

    // A key wait or an inline icon acts on more than places: never kept.
    for (const std::string& source : {"ab" + RunOf(0x0F) + "cd", "a" + Icon(1) + "b"}) {
        Game_Text text;
        ShowWhole(text, source);
        EXPECT_EQ(text.drawRecord, nullptr);
    }
}
