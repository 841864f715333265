// The picture list's reload of its images after the graphics device was restored (the graphs kept)
// or reset (every graph made anew), with the game library running in software mode.
#include <gtest/gtest.h>

#include "PictureTestSupport.h"
#include "runtime/presentation/Game_PictureList.h"

namespace {

class PictureListReloadTest : public picture_test::PictureFixture {
  protected:
    void SetUp() override {
        PictureFixture::SetUp();
        InstallPictureList();
        ThePictureList.Clear(true);
    }
    void TearDown() override {
        ThePictureList.Clear(true);
        PictureFixture::TearDown();
    }
    static PictureShowParameters Shown(std::int32_t across, std::int32_t down, std::int32_t kind) {
        PictureShowParameters p;
        p.divisionsX = across;
        p.divisionsY = down;
        p.pattern = 1;
        p.opacity = 255;
        p.kind = kind;
        return p;
    }
};

TEST_F(PictureListReloadTest, AResetMakesEveryImageAgainAndThePicturesTakeTheNewGraphs) {
    ThePictureList.ShowPictureRange(1, 2, Shown(4, 2, 0), "a.bmp");
    ThePictureList.ShowPictureRange(3, 3, Shown(1, 1, 0), "<CUT/X10-50/Y0-20>b.bmp");
    ThePictureList.ShowPictureRange(4, 4, Shown(80, 40, 4), "b.bmp");
    ASSERT_EQ(ThePictureList.Count(), 4);
    const Game_Picture& window = ThePictureList.At(3);
    ASSERT_EQ(window.divisionsX, 80);
    std::vector<std::int32_t> before;
    for (const auto& entry : PictureImageCache.entries) before.push_back(entry.wholeGraph);

    // Restored: the graphs stay.
    ThePictureList.ReloadPictureImages(0);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(PictureImageCache.entries[i].wholeGraph, before[i]);

    ThePictureList.ReloadPictureImages(1);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const PictureImageCacheEntry& entry = PictureImageCache.entries[i];
        EXPECT_NE(entry.wholeGraph, before[i]) << entry.fileName;
        EXPECT_NE(entry.wholeGraph, -1) << entry.fileName;
    }
    const PictureImageCacheEntry& a = PictureImageCache.entries[0];
    ASSERT_EQ(a.cells.size(), 8u);
    EXPECT_EQ(a.cellWidth, 16);
    EXPECT_EQ(a.cellHeight, 16);
    // Every picture shows the new graphs of its entry.
    struct Expect {
        std::int32_t position;
        const char* name;
        std::int32_t across, down;
    };
    for (const Expect e : {Expect{0, "a.bmp", 4, 2}, Expect{1, "a.bmp", 4, 2},
                           Expect{2, "b.bmp", 1, 1}, Expect{3, "b.bmp", 3, 3}}) {
        const Game_Picture& p = ThePictureList.At(e.position);
        const std::int32_t index = PictureImageCache.Find(e.name, e.across, e.down);
        ASSERT_GE(index, 0) << e.position;
        const PictureImageCacheEntry& entry =
            PictureImageCache.entries[static_cast<std::size_t>(index)];
        EXPECT_EQ(p.graphHandle, entry.wholeGraph) << e.position;
        EXPECT_EQ(p.cellHandles, entry.cells) << e.position;
    }
    // The window keeps its size; the cut-out its rectangle.
    EXPECT_EQ(window.divisionsX, 80);
    EXPECT_EQ(window.divisionsY, 40);
    EXPECT_EQ(ThePictureList.At(2).width, 40);
}

}  // namespace
