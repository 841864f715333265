/*
 * Checks how font faces are chosen, how font handles are made and dropped, and how text icons are
 * loaded. The tests write settings into TheBasicData, call SelectDefaultFonts, SetFontSlot,
 * EnsureFont or LoadTextIcons, and read the outcome from TheFontCache and TheSystemState. The
 * fixture's fake_ stands in for the system: it says which faces and files exist and records
 * creations, resets and destroyed graphs. Tests of the fallback to the default face call
 * SelectDefaultFonts first, because that call settles the default.
 */
#include <gtest/gtest.h>

#include "PresentationTestSupport.h"
#include "runtime/base/ReportCapture.h"

namespace {

using namespace presentation_test;

class FontCacheTest : public PresentationTest {};

TEST_F(FontCacheTest, DefaultFaceFollowsTheCharacterSetAndWhatIsInstalled) {
    struct Case {
        int code;
        std::set<std::string> installed;
        const char* face;
    };
    // Installed faces steer the choice, and a last resort is named even when nothing is installed:
    // code 1 gives Meiryo if it is present and MS UI Gothic otherwise. With both SimHei and SimSun
    // present, code 104 takes SimHei.
    const Case cases[] = {
        {1, {"Meiryo"}, "Meiryo"},
        {1, {}, "MS UI Gothic"},
        {0, {"Meiryo"}, "Meiryo"},
        {104, {"SimHei", "SimSun"}, "SimHei"},
        {4, {}, "Microsoft YaHei"},
        {2, {"Gulim"}, "Gulim"},
        {5, {"Times New Roman"}, "Times New Roman"},
        {7, {}, "Arial"},
    };
    for (const Case& c : cases) {
        TheBasicData.settingBytes[17] = static_cast<std::uint8_t>(c.code);
        fake_.installedFaces = c.installed;
        SelectDefaultFonts();
        EXPECT_EQ(TheFontCache.defaultFace, c.face) << c.code;
        EXPECT_EQ(TheSystemState.fontSelectionName, c.face);
    }
    // A code with no row keeps the face chosen before.
    TheBasicData.settingBytes[17] = 50;
    SelectDefaultFonts();
    // Arial is left over from the table's last case, so this check depends on the order of the
    // cases.
    EXPECT_EQ(TheFontCache.defaultFace, "Arial");
}

TEST_F(FontCacheTest, EmptyGameFontNamesGiveTheDefaultFaceInEverySlot) {
    fake_.installedFaces = {"Meiryo"};
    // Setting text 4 names the face of slot 1; the slots without a name of their own take the
    // default.
    TheBasicData.settingTexts[4] = "Own Face";
    SelectDefaultFonts();
    EXPECT_EQ(TheFontCache.slotFaces[0], "Meiryo");
    EXPECT_EQ(TheFontCache.slotFaces[1], "Own Face");
    EXPECT_EQ(TheFontCache.slotFaces[2], "Meiryo");
    EXPECT_EQ(TheFontCache.slotFaces[3], "Meiryo");
    EXPECT_EQ(TheFontCache.textCodePage, 65001);
    for (int set : TheFontCache.slotCharSets) EXPECT_EQ(set, 7);
}

TEST_F(FontCacheTest, GlyphSmoothingChoosesTypesAndTheDoubledTextMode) {
    // Setting byte 14 decides both values: 0 gives flag 1 and scale 100, 1 gives flag 0 and scale
    // 100, 2 gives flag 0 and scale 200.
    TheBasicData.settingBytes[14] = 1;
    SelectDefaultFonts();
    EXPECT_EQ(TheFontCache.antiAliasFlag, 0);
    EXPECT_EQ(TheFontCache.textScale, 100);
    TheBasicData.settingBytes[14] = 2;
    SelectDefaultFonts();
    EXPECT_EQ(TheFontCache.textScale, 200);
    EXPECT_EQ(TheFontCache.antiAliasFlag, 0);
    TheBasicData.settingBytes[14] = 0;
    SelectDefaultFonts();
    EXPECT_EQ(TheFontCache.antiAliasFlag, 1);
    // Coming from mode 2, this also shows that the doubled scale is taken back.
    EXPECT_EQ(TheFontCache.textScale, 100);
}

TEST_F(FontCacheTest, SetFontSlotRecordsItsStatusAndFallsBack) {
    fake_.installedFaces = {"Meiryo", "Fancy"};
    SelectDefaultFonts();
    // Set after SelectDefaultFonts, so slot 2 still has the default face until SetFontSlot reads
    // this text. "Game Face" is not among the installed faces, yet the slot takes it as its
    // fallback.
    TheBasicData.settingTexts[5] = "Game Face";
    struct Case {
        int slot;
        const char* face;
        int status;
        const char* slotFace;
    };
    // The status is 1 for an installed face, 0 for an empty name and -1 for a face that is not
    // installed. The last two both fall back to the slot's own default.
    const Case cases[] = {
        {0, "Fancy", 1, "Fancy"},        {0, "", 0, "Meiryo"},
        {0, "Missing", -1, "Meiryo"},    {2, "", 0, "Game Face"},
        {2, "Missing", -1, "Game Face"},
    };
    for (const Case& c : cases) {
        const int resets = fake_.resets;
        EXPECT_TRUE(SetFontSlot(c.slot, c.face));
        EXPECT_EQ(TheSystemState.fontSelection[c.slot], c.status) << c.face;
        // The requested name is kept as given, even when the slot had to use another face.
        EXPECT_EQ(TheSystemState.fontNames[c.slot], c.face);
        EXPECT_EQ(TheFontCache.slotFaces[c.slot], c.slotFace) << c.face;
        EXPECT_EQ(fake_.resets, resets + 1);
    }
    // Index 4 changes the selected default name instead of a slot's face, with the same status
    // rule.
    EXPECT_TRUE(SetFontSlot(4, "Fancy"));
    EXPECT_EQ(TheSystemState.fontSelectionName, "Fancy");
    EXPECT_TRUE(SetFontSlot(4, "Missing"));
    EXPECT_EQ(TheSystemState.fontSelectionName, "Meiryo");
    EXPECT_EQ(TheSystemState.fontSelection[4], -1);
}

TEST_F(FontCacheTest, HandleListsGrowAndResetAfterTooManyCreations) {
    TheFontCache.EnsureFont(0, 250, 5, 0, 1);
    const int list = FontCache::ListIndex(0, 0, 1);
    // Lists are indexed by size, so size 250 needs 251 entries.
    EXPECT_EQ(TheFontCache.handleLists[list].size(), 251u);
    const int handle = TheFontCache.Handle(0, 250, 0, 1);
    EXPECT_GT(handle, 0);
    // An existing font is not made again.
    TheFontCache.EnsureFont(0, 250, 5, 0, 1);
    EXPECT_EQ(TheFontCache.Handle(0, 250, 0, 1), handle);
    EXPECT_EQ(TheFontCache.createdCount, 1);
    ResetFontCache();
    // A reset cuts the list back to 200 entries, and asking for size 250 beyond its end gives 0.
    EXPECT_EQ(TheFontCache.handleLists[list].size(), 200u);
    EXPECT_EQ(TheFontCache.Handle(0, 250, 0, 1), 0);

    // The count starts from 0 after the reset above. It reaches 101 without another reset, since
    // the limit is tested before a font is made and 100 still passes.
    for (int size = 1; size <= 101; ++size) TheFontCache.EnsureFont(1, size, 5, 2, 0);
    EXPECT_EQ(TheFontCache.createdCount, 101);
    const int resets = fake_.resets;
    // Size 1 already exists, but the count of 101 is tested first: the cache is reset and the font
    // made anew, which leaves a count of 1.
    TheFontCache.EnsureFont(1, 1, 5, 2, 0);
    EXPECT_EQ(fake_.resets, resets + 1);
    EXPECT_EQ(TheFontCache.createdCount, 1);
    EXPECT_EQ(TheFontCache.Handle(1, 2, 2, 0), 0);
}

TEST_F(FontCacheTest, AFontThatCannotBeMadeFallsBackToTheDefaultFaceWithOneReport) {
    shell_test::ReportCapture capture;
    fake_.installedFaces = {"Meiryo"};
    SelectDefaultFonts();
    TheFontCache.slotFaces[2] = "Broken";
    // Both tries with "Broken" fail and the third creation, with the default face, succeeds.
    fake_.failFonts = 2;
    fake_.createdFaces.clear();
    TheFontCache.EnsureFont(2, 24, 5, 0, 0);
    EXPECT_EQ(fake_.createdFaces, (std::vector<std::string>{"Broken", "Broken", "Meiryo"}));
    EXPECT_GT(TheFontCache.Handle(2, 24, 0, 0), 0);
    // The slot itself is switched to the default face, not just this one size.
    EXPECT_EQ(TheFontCache.slotFaces[2], "Meiryo");
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first, "Broken");
    EXPECT_EQ(capture.reports()[0].second, "This font was not generable.");
}

TEST_F(FontCacheTest, IconsComeFromTheListFileOrTheFolderScan) {
    fake_.hasListFile = true;
    // The line "ab" names no icon and is passed over, while the repeated icon 12 is loaded a
    // second time.
    fake_.listFile = std::string("icon0003.png\r\nicon0012.png\r\nab\r\nicon0012.png");
    LoadTextIcons();
    EXPECT_EQ(fake_.loadedIcons,
              (std::vector<std::string>{"BasicData\\icon0003.png", "BasicData\\icon0012.png",
                                        "BasicData\\icon0012.png"}));
    // The count is the highest icon number plus one; numbers without a file hold 0.
    ASSERT_EQ(TheFontCache.IconCount(), 13);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(TheFontCache.iconGraphs[i] > 0, i == 3 || i == 12) << i;
    EXPECT_EQ(TheFontCache.iconWidths[3], 16);
    // The replaced graph of icon 12 is not leaked.
    EXPECT_EQ(fake_.destroyed.size(), 1u);

    // Loading again drops the old graphs first.
    fake_.hasListFile = false;
    fake_.destroyed.clear();
    fake_.loadedIcons.clear();
    // The system's search finds names of fewer digits too ("?" before the dot takes up to one
    // character each): icon12.png is icon 12, icon7.png icon 7 (its four-digit search reads 7
    // and skips it), and names of more digits or another extension are not found.
    fake_.folder = {"icon005.png",   "ICON1234.PNG", "icon0007.png",    "icon12.png", "icon7.Png",
                    "icon12345.png", "icon1.5.png",  "icon005.png.bak", "other.png"};
    LoadTextIcons();
    // The two graphs still held from the first load, icons 3 and 12.
    EXPECT_EQ(fake_.destroyed.size(), 2u);
    // ICON1234.PNG comes last although it stands second in the folder, because four-digit names
    // are searched after the shorter ones. Files are opened under their own spelling, capitals
    // included.
    EXPECT_EQ(fake_.loadedIcons,
              (std::vector<std::string>{"BasicData\\icon005.png", "BasicData\\icon12.png",
                                        "BasicData\\icon7.Png", "BasicData\\ICON1234.PNG"}));
    ASSERT_EQ(TheFontCache.IconCount(), 1235);
    EXPECT_GT(TheFontCache.iconGraphs[5], 0);
    EXPECT_GT(TheFontCache.iconGraphs[12], 0);
    EXPECT_GT(TheFontCache.iconGraphs[7], 0);
    EXPECT_GT(TheFontCache.iconGraphs[1234], 0);
    // icon1.5.png is not taken for icon 1.
    EXPECT_EQ(TheFontCache.iconGraphs[1], 0);
    // The widths have a fixed table of 10000 entries, independent of how many icons were found.
    EXPECT_EQ(TheFontCache.iconWidths.size(), 10000u);
}

}  // namespace
