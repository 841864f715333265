// The mask screen over the library's software renderer: what a fill and an image draw leave in
// the mask layer, where draws land, what the record keeps, and that a replay builds the same
// layer again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GraphicsTestSupport.h"
#include "Main/DxMask.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "tests/runtime/base/ReportCapture.h"

namespace {

// The tests drive fill, draw, reset and replay on a mask screen and compare two things: the
// operations it records and the bytes those leave in the library's global mask layer. Most tests
// use a local Game_MaskScreen, while UseMaskScreen is tested through the shared TheMaskScreen. The
// layer, the window scale and TheMaskScreen are global, so SetUp and TearDown reset or restore
// them around each test. Byte and Layer read the layer directly, without going through the class
// under test.
class MaskScreenTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        savedScale_ = WindowScale;
        WindowScale = 1;
        // Whatever layer an earlier test left, this one starts without.
        TheMaskScreen = Game_MaskScreen();
        // Mask bytes come from the images' first channel: white sets, black clears.
        ASSERT_TRUE(
            graphics_test::WriteBmp(dir / "white.bmp", 16, 16, [](int, int) { return 0xFFFFFFu; }));
        ASSERT_TRUE(
            graphics_test::WriteBmp(dir / "black.bmp", 16, 16, [](int, int) { return 0u; }));
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "half.bmp", 16, 16,
                                            [](int x, int) { return x < 8 ? 0xFFFFFFu : 0u; }));
        ASSERT_TRUE(
            graphics_test::WriteBmp(dir / "odd.bmp", 31, 31, [](int, int) { return 0xFFFFFFu; }));
    }
    void TearDown() override {
        WindowScale = savedScale_;
        TheMaskScreen = Game_MaskScreen();
        LibraryTest::TearDown();
    }
    // Returns -1 when there is no layer, which no mask byte can equal, so a missing layer never
    // passes for a cleared pixel. The coordinates are not checked against the layer's size.
    static int Byte(int x, int y) {
        const ZiDaz::MaskLayerStateData& m = ZiDaz::MaskLayerState;
        if (m.Bytes == nullptr) return -1;
        return m.Bytes[y * m.Pitch + x];
    }
    // Copies the bytes, row padding included, so the result outlives DeleteMaskLayer and can be
    // compared with the rebuilt layer.
    static std::vector<std::uint8_t> Layer() {
        const ZiDaz::MaskLayerStateData& m = ZiDaz::MaskLayerState;
        if (m.Bytes == nullptr) return {};
        return std::vector<std::uint8_t>(m.Bytes, m.Bytes + m.Pitch * m.Height);
    }

    std::int32_t savedScale_ = 1;
};

TEST_F(MaskScreenTest, AFillDropsEarlierOperationsAndTheReplayBuildsTheSameLayer) {
    Game_MaskScreen m;
    m.Fill(1);
    m.DrawImage(0, 0, 0, 0, "black.bmp");
    m.DrawImage(20, 0, 1, 0, "white.bmp");
    m.Fill(0);
    m.DrawImage(40, 10, 1, 0, "half.bmp");
    // A fill is stored as the marker, -1 and its value. It discards what came before, so only the
    // last fill and the draw after it remain.
    const std::vector<MaskOperation> expected{{Game_MaskScreen::kFillMarker, -1, 0}, {40, 10, 1}};
    EXPECT_EQ(m.operations, expected);
    EXPECT_EQ(m.operationNames, (std::vector<std::string>{"", "half.bmp"}));
    EXPECT_EQ(Byte(40, 10), 0xFF);
    // The image is white for x below 8, so drawn at 40 it sets columns 40 to 47, and column 48 is
    // its first black one.
    EXPECT_EQ(Byte(48, 10), 0x00);
    EXPECT_EQ(Byte(20, 0), 0x00);
    const std::vector<std::uint8_t> before = Layer();
    ASSERT_FALSE(before.empty());

    // The reload loses the layer and the mask images.
    ZiDaz::DeleteMaskLayer();
    // The handle kept for half.bmp is now stale, so the replay has to load the image again rather
    // than reuse it.
    ZiDaz::DeleteAllMasks();
    m.Replay();
    EXPECT_EQ(m.created, 1);
    EXPECT_EQ(m.recording, 1);
    EXPECT_EQ(m.operations, expected);
    EXPECT_EQ(Layer(), before);
    ASSERT_EQ(m.maskImages.size(), 1u);
    EXPECT_NE(m.maskImages.at("half.bmp"), -1);
}

TEST_F(MaskScreenTest, DrawsLandScaledCentredAndHeldAtTheLeft) {
    struct Case {
        std::int32_t scale, x, y, centred;
        const char* name;
        std::int32_t expectX, expectY;
    };
    // The 31-pixel image has a half size of 15 after truncation. At scale 2, (10, 20) becomes (20,
    // 40), and centring then gives (5, 25); centring before scaling would give (-10, 10).
    const Case cases[] = {
        {1, 0, 0, 1, "odd.bmp", -15, -15},        // halves round toward zero
        {2, 10, 20, 0, "white.bmp", 20, 40},      // game pixels times the scale
        {2, 10, 20, 1, "odd.bmp", 5, 25},         // centred after scaling
        {1, -20000, 5, 0, "white.bmp", -9998, 5}  // only x is held
    };
    for (const Case& c : cases) {
        WindowScale = c.scale;
        Game_MaskScreen m;
        m.DrawImage(c.x, c.y, 1, c.centred, c.name);
        // A fresh screen records the fill that creates its layer first, so the draw under test is
        // operation 1.
        ASSERT_EQ(m.operations.size(), 2u) << c.name;
        EXPECT_EQ(m.operations[1], (MaskOperation{c.expectX, c.expectY, 1})) << c.x;
    }
}

TEST_F(MaskScreenTest, ModeTwoCreatesAndLoadsButNeitherDrawsNorRecords) {
    Game_MaskScreen m;
    m.DrawImage(0, 0, 2, 0, "white.bmp");
    EXPECT_EQ(m.created, 1);
    EXPECT_EQ(m.maskImages.count("white.bmp"), 1u);
    EXPECT_EQ(m.operations, (std::vector<MaskOperation>{{Game_MaskScreen::kFillMarker, -1, 0}}));
    // The image is white, so a zero here shows that nothing was drawn.
    EXPECT_EQ(Byte(0, 0), 0x00);
}

TEST_F(MaskScreenTest, AMissingImageIsReportedOnceAndTriedAgainByTheReplay) {
    shell_test::ReportCapture capture;
    Game_MaskScreen m;
    m.DrawImage(0, 0, 1, 0, "missing.bmp");
    m.DrawImage(5, 0, 1, 0, "missing.bmp");
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].second, "missing.bmp");
    // The failed load stays in the map as -1, which is why the second draw adds no report.
    EXPECT_EQ(m.maskImages.at("missing.bmp"), -1);
    EXPECT_EQ(m.operations.size(), 3u);  // still recorded
    m.Replay();
    // The replay covers two draws of the missing image but adds only one report, so it retries the
    // load once per name.
    EXPECT_EQ(capture.reports().size(), 2u);
}

TEST_F(MaskScreenTest, ResetKeepsTheLayerClearedWithOneFill) {
    Game_MaskScreen m;
    m.Reset();  // no layer yet: only the images go
    EXPECT_EQ(m.created, 0);
    EXPECT_TRUE(m.operations.empty());
    m.Fill(1);
    m.DrawImage(0, 0, 0, 0, "half.bmp");
    m.Reset();
    EXPECT_EQ(m.created, 1);
    EXPECT_TRUE(m.maskImages.empty());
    EXPECT_EQ(m.operations, (std::vector<MaskOperation>{{Game_MaskScreen::kFillMarker, -1, 0}}));
    EXPECT_EQ(Byte(0, 0), 0x00);
    // This pixel lies outside the 16 x 16 image, so only the earlier fill touched it; a zero here
    // means the reset cleared beyond the drawn area.
    EXPECT_EQ(Byte(100, 100), 0x00);
}

TEST_F(MaskScreenTest, AReplayOfNothingStillMakesTheLayer) {
    Game_MaskScreen m;
    m.Replay();
    EXPECT_EQ(m.created, 1);
    // Unlike a first draw, a replay that has to create the layer adds no fill to the record.
    EXPECT_TRUE(m.operations.empty());
    EXPECT_EQ(Byte(0, 0), 0x00);
}

TEST_F(MaskScreenTest, UseSwitchesMaskingOnlyOnceTheLayerExists) {
    const int before = ZiDaz::GetMaskLayerActive();
    for (std::int32_t setting : {0, 1}) {
        UseMaskScreen(setting);
        EXPECT_EQ(ZiDaz::GetMaskLayerActive(), before) << setting;
    }
    TheMaskScreen.Fill(0);
    // The expected values match a remainder by 2 equal to 1: 5 % 2 is 1 and 2 % 2 is 0, while -1 %
    // 2 is -1 in C++ and so gives 0. Testing the lowest bit would turn masking on for -1.
    const struct {
        std::int32_t setting, expect;
    } cases[] = {{0, 0}, {1, 1}, {5, 1}, {-1, 0}, {2, 0}};
    for (const auto& c : cases) {
        UseMaskScreen(c.setting);
        EXPECT_EQ(ZiDaz::GetMaskLayerActive(), c.expect) << c.setting;
    }
}

}  // namespace
