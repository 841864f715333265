// The start-up progress screen as the screen shows it: the background stretched by the window
// scale, the bar filled to the percentage (added onto what is under it when named with
// "<LIGHT>"), the fades to and from black, every drawn value flipped, and a missing picture said
// on the screen.
#include <gtest/gtest.h>

#include <string>

#include "Main/DxGraphics.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/shell/TitleScreen.h"

namespace {

using graphics_test::WriteBmp;

class ProgressScreenTest : public graphics_test::LibraryTest {
  protected:
    ProgressScreenTest() { screenHeight = 160; }
    void SetUp() override {
        LibraryTest::SetUp();
        savedData_ = TheBasicData;
        savedFolder_ = DataFolder;
        savedScale_ = WindowScale;
        DataFolder = DataPath;
        WindowScale = 1;
        TheBasicData.settingTexts.resize(16);
        TheBasicData.settingNumbers.resize(32);
        TheBasicData.settingBytes.resize(64);
    }
    void TearDown() override {
        ShowStartupProgress(-999);
        ProgressBarAdditive = 0;
        TheBasicData = savedData_;
        DataFolder = savedFolder_;
        WindowScale = savedScale_;
        LibraryTest::TearDown();
    }
    // Draws `value` and returns the frames it flipped.
    static std::uint32_t Show(std::int32_t value) {
        const std::uint32_t before = ZiDaz::GraphicsSystemState.FramesFlipped;
        ShowStartupProgress(value);
        return ZiDaz::GraphicsSystemState.FramesFlipped - before;
    }
    Game_BasicData savedData_;
    std::string savedFolder_;
    std::int32_t savedScale_ = 1;
};

TEST_F(ProgressScreenTest, PicturesBarAndFadesAtTheWindowScale) {
    // A game of 80 x 80 shown twice its size: the background 40 x 30, the bar 40 x 10 at (10, 10)
    // drawn additively over the background, both fades on.
    ASSERT_TRUE(WriteBmp(dir / "back.bmp", 40, 30, [](int, int) { return 0x400000u; }));
    ASSERT_TRUE(WriteBmp(dir / "bar.bmp", 40, 10, [](int, int) { return 0x004000u; }));
    TheBasicData.settingTexts[9] = "back.bmp";
    TheBasicData.settingTexts[10] = "<LIGHT>bar.bmp";
    TheBasicData.settingNumbers[19] = 10;
    TheBasicData.settingNumbers[20] = 10;
    TheBasicData.settingBytes[33] = 3;
    WindowScale = 2;
    EXPECT_EQ(Show(-1000), 0u);
    EXPECT_EQ(ProgressBarAdditive, 1);
    struct Case {
        std::int32_t value;
        std::uint32_t background, barStart, barMiddle, barEnd;
    } cases[] = {
        // Black over everything, then half black, then none; no bar below 0.
        {-100, 0x000000, 0x000000, 0x000000, 0x000000},
        {-50, 0x200000, 0x200000, 0x200000, 0x000000},
        {0, 0x400000, 0x400000, 0x400000, 0x000000},
        // Half the bar: screen x 20 to 60 of 20 to 100 (its end beyond the background).
        {50, 0x400000, 0x404000, 0x400000, 0x000000},
        {100, 0x400000, 0x404000, 0x404000, 0x004000},
        // The fade-out keeps the whole bar under the black.
        {150, 0x200000, 0x202000, 0x202000, 0x002000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Show(c.value), 1u);
        EXPECT_EQ(ScreenPixel(5, 5), c.background);
        EXPECT_EQ(ScreenPixel(79, 59), c.background);
        EXPECT_EQ(ScreenPixel(81, 61), 0u);
        EXPECT_EQ(ScreenPixel(21, 21), c.barStart);
        EXPECT_EQ(ScreenPixel(61, 39), c.barMiddle);
        EXPECT_EQ(ScreenPixel(99, 21), c.barEnd);
        EXPECT_EQ(ScreenPixel(101, 21), 0u);
    }
    // Values outside the screen's do nothing.
    for (std::int32_t v : {-101, 200, -998}) EXPECT_EQ(Show(v), 0u) << v;
    ShowStartupProgress(-999);
    EXPECT_EQ(ProgressBackground, -1);
    EXPECT_EQ(ProgressBar, -1);
    // Without pictures and fades each value only clears the screen and flips it.
    TheBasicData.settingBytes[33] = 0;
    ClearScreen(0xFFFFFF);
    EXPECT_EQ(Show(-50), 1u);
    EXPECT_EQ(ScreenPixel(5, 5), 0u);
}

TEST_F(ProgressScreenTest, AMissingPictureIsSaidOnTheScreen) {
    // At the first start the front screen shows the lines as drawn; after a return to the title
    // the back screen, still holding the last frame of play, is cleared for them and flipped.
    TheBasicData.settingTexts[9] = "gone.png";
    struct Case {
        std::int32_t target;
        std::uint32_t flips;
    } cases[] = {{ZiDaz::DX_TARGET_FRONT_SCREEN, 0}, {ZiDaz::DX_TARGET_BACK_SCREEN, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ASSERT_EQ(ZiDaz::SetDrawTarget(c.target), 0);
        ClearScreen(c.target == ZiDaz::DX_TARGET_BACK_SCREEN ? 0x336699 : 0);
        EXPECT_EQ(Show(-1000), c.flips);
        EXPECT_EQ(ProgressBackground, -1);
        // White text from (10, 120) on black; nothing above it.
        int lit = 0;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) {
                const std::uint32_t pixel = ScreenPixel(x, y);
                if (y < 120 || x < 10) {
                    ASSERT_EQ(pixel, 0u) << x << "," << y;
                } else if (pixel != 0) {
                    ++lit;
                }
            }
        }
        EXPECT_GT(lit, 20);
    }
}

}  // namespace
