#include <gtest/gtest.h>

#include <fstream>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphicsGraph.h"
#include "platform/HostPath.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/base/RunningScript.h"
#include "runtime/presentation/Game_Text.h"
#include "runtime/presentation/GraphicCache.h"
#include "runtime/presentation/GraphicsTestSupport.h"

namespace {

using graphics_test::WriteBmp;
using shell_test::ReportCapture;

// Each 32 x 32 block of the image has its own colour.
std::uint32_t BlockColour(int x, int y) {
    return static_cast<std::uint32_t>((x / 32) * 60 + 10) << 16 |
           static_cast<std::uint32_t>((y / 32) * 50 + 20) << 8 | 0x40;
}

class GraphicCacheTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(WriteBmp(dir / "a.bmp", 96, 128, BlockColour));
        ASSERT_TRUE(WriteBmp(dir / "b.bmp", 64, 64, BlockColour));
    }
    void WriteJunk(const std::string& name) {
        std::ofstream(dir / name, std::ios::binary) << "not an image at all";
    }
    static int GraphWidth(std::int32_t graph) {
        int w = 0, h = 0;
        ZiDaz::GetGraphSize(graph, &w, &h);
        return w;
    }
};

TEST_F(GraphicCacheTest, TheFirstLoadFixesTheDivisionAndCellsAreViewsRowByRow) {
    ReportCapture capture;
    EXPECT_TRUE(LoadGraphicCached(4, 2, GraphicSizeKind::ByCount, "b.bmp"));
    EXPECT_TRUE(LoadGraphicCached(3, 4, GraphicSizeKind::ByCount, "b.bmp"));
    ASSERT_EQ(GraphicCache.entries.size(), 1u);
    const GraphicCacheEntry& b = GraphicCache.entries[0];
    EXPECT_EQ(b.divisionX, 4);
    EXPECT_EQ(b.divisionY, 2);
    EXPECT_EQ(b.handles.size(), 9u);

    // By cell size: 96 x 128 cut by 32 x 32 is 3 x 4 cells; cell (1, 2) is at position 8.
    ASSERT_TRUE(LoadGraphicCached(32, 32, GraphicSizeKind::ByCellSize, "a.bmp"));
    const GraphicCacheEntry* a = GraphicCache.Find("a.bmp");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GraphicCache.nameMap.at("a.bmp"), 1);
    EXPECT_EQ(a->divisionX, 3);
    EXPECT_EQ(a->divisionY, 4);
    ASSERT_EQ(a->handles.size(), 13u);
    const std::int32_t cell = a->handles[5];
    ClearScreen(0);
    ASSERT_EQ(ZiDaz::PutGraph(0, 0, a->handles[1 + 2 * 3 + 1], 0), 0);
    EXPECT_EQ(ScreenPixel(5, 5), BlockColour(32, 64));
    EXPECT_EQ(ScreenPixel(31, 31), BlockColour(32, 64));
    EXPECT_EQ(ScreenPixel(32, 32), 0u);

    // An empty name needs nothing; a division of 0 keeps only the whole graph.
    EXPECT_TRUE(LoadGraphicCached(1, 1, GraphicSizeKind::ByCount, ""));
    EXPECT_EQ(LoadGraphicUncached(1, 1, nullptr, false, ""), -1);
    std::filesystem::copy(dir / "b.bmp", dir / "c.bmp");
    EXPECT_TRUE(LoadGraphicCached(0, 3, GraphicSizeKind::ByCount, "c.bmp"));
    EXPECT_EQ(GraphicCache.Find("c.bmp")->handles.size(), 1u);
    EXPECT_EQ(GraphicCache.entries.size(), 3u);
    EXPECT_TRUE(capture.reports().empty());

    EXPECT_TRUE(ClearGraphicCache());
    EXPECT_TRUE(GraphicCache.entries.empty());
    EXPECT_TRUE(GraphicCache.nameMap.empty());
    EXPECT_FALSE(ZiDaz::IsGraphHandleValid(cell));
}

// Only a load that opens its file counts toward the frame's budget of command steps: the map
// and the texts asking the cache every frame for images it holds leave the scripts their budget.
TEST_F(GraphicCacheTest, OnlyTheLoadThatOpensItsFileCountsTowardTheFramesSteps) {
    const std::int32_t saved = CommandStepCounter;
    CommandStepCounter = 0;
    ASSERT_TRUE(LoadGraphicCached(1, 1, GraphicSizeKind::ByCount, "b.bmp"));
    const std::int32_t opened = CommandStepCounter;
    EXPECT_GE(opened, static_cast<std::int32_t>(kFileOpenSteps));
    for (int frame = 0; frame < 100; ++frame) {
        ASSERT_TRUE(LoadGraphicCached(1, 1, GraphicSizeKind::ByCount, "b.bmp"));
    }
    EXPECT_EQ(CommandStepCounter, opened);
    CommandStepCounter = saved;
}

TEST_F(GraphicCacheTest, FilesThatAreMissingOrDoNotDecodeAreReportedWithoutAnEntry) {
    ReportCapture capture;
    EXPECT_FALSE(LoadGraphicCached(1, 1, GraphicSizeKind::ByCount, "none.bmp"));
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first, "■LoadGraphic error:以下のファイルが見つかりません");
    EXPECT_NE(capture.reports()[0].second.find("none.bmp"), std::string::npos);

    struct Case {
        const char* name;
        bool movie;
    };
    for (const Case& c : {Case{"m.mp4", true}, Case{"m.OgV", true}, Case{"m.MPG", true},
                          Case{"m.avi", true}, Case{"m.png", false}, Case{"mp4", false}}) {
        SCOPED_TRACE(c.name);
        capture.reports().clear();
        WriteJunk(c.name);
        EXPECT_FALSE(LoadGraphicCached(1, 1, GraphicSizeKind::ByCount, c.name));
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_EQ(capture.reports()[0].first,
                  c.movie ? "■LoadGraphic error:動画ファイルは読み込めません"
                          : "【アクセスエラー】ファイルにアクセスできませんでした。 ");
        const shell_test::CapturedReport& r = capture.reports()[0];
        EXPECT_EQ(c.movie ? r.second : r.third, c.name);
    }
    EXPECT_TRUE(GraphicCache.entries.empty());
}

// A graphic whose file does not decode (a PNG refused at its second row) counts its bytes and
// pixels toward the frame's budget and is decoded once, cached or not: asked for again it is
// reported again, nothing more, until the cache is emptied.
TEST_F(GraphicCacheTest, AGraphicThatDoesNotDecodeIsDecodedOnceAndCounted) {
    const std::size_t fileBytes = graphics_test::WriteRefusedPng(dir / "damaged.png", 64);
    ASSERT_GT(fileBytes, 0u);
    constexpr std::uint64_t kDecoded = 2 * 64 * 64;  // by each of the two PNG readers
    const std::int32_t saved = CommandStepCounter;
    ReportCapture capture;
    auto decoded = [](auto load) {
        const std::uint64_t before = ZiDaz::CountDecodedImagePixels();
        load();
        return ZiDaz::CountDecodedImagePixels() - before;
    };
    auto cached = [] {
        EXPECT_FALSE(LoadGraphicCached(1, 1, GraphicSizeKind::ByCount, "damaged.png"));
    };
    auto uncached = [] { EXPECT_EQ(LoadGraphicUncached(1, 1, nullptr, false, "damaged.png"), -1); };
    CommandStepCounter = 0;
    // The folders the file layer read looking names up count too (none where the layer looks
    // for no archive, or the system looks names up itself).
    const std::uint64_t entriesBefore = platform::FolderEntriesReadForNames();
    EXPECT_EQ(decoded(cached), kDecoded);
    const std::uint64_t entries = platform::FolderEntriesReadForNames() - entriesBefore;
    EXPECT_EQ(
        CommandStepCounter,
        static_cast<std::int32_t>(kFileOpenSteps + fileBytes / kFileBytesPerStep +
                                  kDecoded / kDecodedPixelsPerStep + entries * kFolderEntrySteps));
    CommandStepCounter = 0;
    EXPECT_EQ(decoded(cached), 0u);
    EXPECT_EQ(decoded(uncached), 0u);
    EXPECT_EQ(CommandStepCounter, 0);
    EXPECT_EQ(capture.reports().size(), 3u);
    EXPECT_TRUE(GraphicCache.entries.empty());
    ClearGraphicCache();
    EXPECT_EQ(decoded(uncached), kDecoded);
    EXPECT_EQ(decoded(cached), 0u);
    CommandStepCounter = saved;
}

// A text showing an inline image whose file is missing or does not decode is drawn every frame
// (a string picture, a message): the player gets one box per image for the showing, not one per
// frame once a map change emptied the cache, and the place stays empty until the file is mended.
TEST_F(GraphicCacheTest, AnInlineImageThatFailsIsReportedOncePerShowingWhateverEmptiesTheCache) {
    WriteJunk("junk.png");
    ReportCapture capture;
    auto image = [](const std::string& name) { return std::string("\x01\x02\x17") + name + "]"; };
    Game_Text text;
    text.instantFlag = 1;
    text.sourceText = image("none.png") + image("junk.png");
    auto frame = [&text] {
        text.Draw(TextLayoutPass, 1.0, 1.0, 0.0);
        text.Draw(TextDrawingPass, 1.0, 1.0, 0.0);
    };
    frame();
    ASSERT_EQ(capture.reports().size(), 2u);
    EXPECT_EQ(capture.reports()[0].first, "■LoadGraphic error:以下のファイルが見つかりません");
    EXPECT_EQ(capture.reports()[1].first,
              "【アクセスエラー】ファイルにアクセスできませんでした。 ");
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "after a cache clear" : "cache kept");
        if (clear) ClearGraphicCache();
        for (int i = 0; i < 10; ++i) frame();
        EXPECT_EQ(capture.reports().size(), 2u);
    }
    EXPECT_TRUE(GraphicCache.entries.empty());

    // The file mended, the next frame draws it; another showing reports a failure afresh.
    std::filesystem::copy(dir / "b.bmp", dir / "none.png");
    ClearScreen(0);
    frame();
    EXPECT_EQ(ScreenPixel(5, 5), BlockColour(0, 0));
    text.sourceText = image("junk.png");
    frame();
    EXPECT_EQ(capture.reports().size(), 3u);
}

TEST_F(GraphicCacheTest, ReloadKeepsOrRenewsHandlesAndGoesOnPastFilesThatFail) {
    ASSERT_TRUE(LoadGraphicCached(32, 32, GraphicSizeKind::ByCellSize, "a.bmp"));
    ASSERT_TRUE(LoadGraphicCached(2, 2, GraphicSizeKind::ByCount, "b.bmp"));
    const auto before = GraphicCache.entries;
    ReportCapture capture;
    EXPECT_TRUE(ReloadCachedGraphics(0));
    EXPECT_EQ(GraphicCache.entries[0].handles, before[0].handles);
    EXPECT_EQ(GraphicCache.entries[1].handles, before[1].handles);

    EXPECT_TRUE(ReloadCachedGraphics(1));
    for (std::size_t i = 0; i < 2; ++i) {
        const GraphicCacheEntry& e = GraphicCache.entries[i];
        EXPECT_EQ(e.divisionX, before[i].divisionX);
        EXPECT_EQ(e.handles.size(), before[i].handles.size());
        EXPECT_FALSE(ZiDaz::IsGraphHandleValid(before[i].handles[0]));
        EXPECT_EQ(GraphWidth(e.handles[1]), GraphWidth(e.handles[0]) / e.divisionX);
    }
    EXPECT_TRUE(capture.reports().empty());

    // "a.bmp" goes missing and "b.bmp" no longer decodes: both are reported, and a later entry
    // is still reloaded after the first failure.
    std::filesystem::copy(dir / "b.bmp", dir / "c.bmp");
    ASSERT_TRUE(LoadGraphicCached(1, 1, GraphicSizeKind::ByCount, "c.bmp"));
    std::filesystem::remove(dir / "a.bmp");
    WriteJunk("b.bmp");
    const std::int32_t oldC = GraphicCache.Find("c.bmp")->handles[0];
    EXPECT_FALSE(ReloadCachedGraphics(1));
    ASSERT_EQ(capture.reports().size(), 2u);
    EXPECT_NE(capture.reports()[0].first.find("■ReLoadGraphic error"), std::string::npos);
    EXPECT_NE(capture.reports()[1].first.find("b.bmp"), std::string::npos);
    const GraphicCacheEntry* b = GraphicCache.Find("b.bmp");
    EXPECT_EQ(b->handles, std::vector<std::int32_t>(5, -1));
    const GraphicCacheEntry* c = GraphicCache.Find("c.bmp");
    EXPECT_NE(c->handles[0], oldC);
    EXPECT_TRUE(ZiDaz::IsGraphHandleValid(c->handles[0]));
}

TEST_F(GraphicCacheTest, TheUncachedLoaderFillsTheCallersListOnlyForARealDivision) {
    for (const bool testPlay : {false, true}) {
        TestPlay = testPlay;
        ReportCapture capture;
        std::vector<std::int32_t> list{7};
        const std::int32_t whole = LoadGraphicUncached(1, 1, &list, false, "b.bmp");
        EXPECT_NE(whole, -1);
        EXPECT_EQ(list, std::vector<std::int32_t>{7});
        const std::int32_t divided = LoadGraphicUncached(2, 2, &list, false, "b.bmp");
        EXPECT_EQ(divided, list[0]);
        EXPECT_EQ(list.size(), 5u);
        EXPECT_EQ(GraphWidth(list[4]), 32);
        EXPECT_TRUE(GraphicCache.entries.empty());
        EXPECT_TRUE(capture.reports().empty());

        // Quiet keeps a missing file unreported, never a file that does not decode.
        EXPECT_EQ(LoadGraphicUncached(1, 1, nullptr, true, "none.bmp"), -1);
        EXPECT_TRUE(capture.reports().empty());
        EXPECT_EQ(LoadGraphicUncached(1, 1, nullptr, false, "none.bmp"), -1);
        EXPECT_EQ(capture.reports().size(), 1u);
        WriteJunk("j.png");
        EXPECT_EQ(LoadGraphicUncached(2, 2, &list, true, "j.png"), -1);
        ASSERT_EQ(capture.reports().size(), 2u);
        EXPECT_EQ(capture.reports()[1].first,
                  "【ERROR】 ファイル[ j.png ]が正常に読み込めませんでした。");
        EXPECT_EQ(list.size(), 5u);
    }
}

TEST(MovieFileNameTest, FourMovieExtensionsInAnyCaseAfterMoreThanThreeBytes) {
    EXPECT_TRUE(IsMovieFileName("a.mp4"));
    EXPECT_TRUE(IsMovieFileName(".Avi"));
    EXPECT_TRUE(IsMovieFileName("x/y.oGv"));
    EXPECT_TRUE(IsMovieFileName("clip.MPG"));
    EXPECT_FALSE(IsMovieFileName("mp4"));
    EXPECT_FALSE(IsMovieFileName("a.mp3"));
    EXPECT_FALSE(IsMovieFileName("amp4"));
    EXPECT_FALSE(IsMovieFileName("a.mp4 "));
}

}  // namespace
