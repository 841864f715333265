// The picture image cache: entries by name and division, release notes and the per-frame purge,
// dropping a rewritten file, capture images and the source text by picture id.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <iostream>

#include "Links.h"
#include "Main/DxGraphicsGraph.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/Game_PictureList.h"
#include "runtime/presentation/PictureTestSupport.h"
#include "runtime/presentation/TextCodes.h"

namespace {

using picture_test::GraphWidth;
using picture_test::Show;
using picture_test::ShowArgs;
using shell_test::ReportCapture;

class PictureImageCacheTest : public picture_test::PictureFixture {
  protected:
    static std::size_t EntriesNamed(const std::string& name) {
        std::size_t count = 0;
        for (const PictureImageCacheEntry& e : PictureImageCache.entries) {
            count += e.fileName == name ? 1 : 0;
        }
        return count;
    }
};

TEST_F(PictureImageCacheTest,
       OneFileAtTwoDivisionsIsTwoEntriesSharedByItsPicturesAndPurgedTogether) {
    Game_Picture& whole = Add(1);
    Game_Picture& divided = Add(2);
    Game_Picture& again = Add(3);
    Show(whole, "a.bmp");
    Show(divided, "a.bmp", {.across = 4, .down = 2});
    Show(again, "a.bmp", {.across = 4, .down = 2});
    ASSERT_EQ(PictureImageCache.entries.size(), 2u);
    const PictureImageCacheEntry& cells = PictureImageCache.entries[1];
    EXPECT_EQ(cells.divisionX, 4);
    EXPECT_EQ(cells.cells.size(), 8u);
    EXPECT_EQ(cells.cellWidth, 16);
    EXPECT_EQ(again.graphHandle, divided.graphHandle);
    EXPECT_EQ(again.cellHandles, divided.cellHandles);
    const std::int32_t wholeGraph = whole.graphHandle;
    const std::int32_t cell = cells.cells[3];

    // Every picture moves to another image; the purge deletes both entries and their graphs.
    for (Game_Picture* p : {&whole, &divided, &again}) Show(*p, "b.bmp");
    PurgeUnusedPictureImages();
    EXPECT_EQ(EntriesNamed("a.bmp"), 0u);
    EXPECT_EQ(EntriesNamed("b.bmp"), 1u);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(wholeGraph), 0);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(cell), 0);
    EXPECT_TRUE(PictureImageCache.releaseCandidates.empty());
    EXPECT_TRUE(PictureImageCache.releasingPicture.empty());
}

TEST_F(PictureImageCacheTest, ThePurgeKeepsNamesThatAPictureStillShows) {
    struct Case {
        const char* what;
        std::int32_t mode;
        std::int32_t releaser;              // the id given with the release
        std::vector<std::int32_t> showing;  // ids of the pictures whose fileName is the name
        bool reused;                        // noted as in use again before the purge
        bool releaserErased;  // the releaser is still listed, erased (a delayed operation waits)
        bool kept;
    };
    for (const Case& c : {
             Case{"released by 5, shown by 5 alone, erased", 0, 5, {5}, false, true, false},
             Case{"released by 5, shown by 7 too", 0, 5, {5, 7}, false, true, true},
             // A copy or a move put a live picture in place of the erased 5.
             Case{"released by 5, shown by a live 5", 0, 5, {5}, false, false, true},
             Case{"released and used again in the frame", 0, 5, {}, true, true, true},
             Case{"released without an id, shown by 5", 1, -1, {5}, false, false, true},
             Case{"released without an id, shown by none", 1, -1, {}, false, false, false},
         }) {
        SCOPED_TRACE(c.what);
        pictures.clear();
        ClearPictureImageCache();
        Game_Picture& loader = Add(99);
        ASSERT_TRUE(loader.LoadImage("a.bmp", 1, 1));
        loader.fileName.clear();
        for (std::int32_t id : c.showing) {
            Game_Picture& p = Add(id);
            p.fileName = "a.bmp";
            p.removed = c.releaserErased && id == c.releaser ? 1 : 0;
        }
        NotePictureImageRelease("a.bmp", c.mode, c.releaser);
        if (c.reused) NotePictureImageRelease("a.bmp", -1, 8);
        PurgeUnusedPictureImages();
        EXPECT_EQ(EntriesNamed("a.bmp"), c.kept ? 1u : 0u);
    }
    // An empty name is never noted.
    NotePictureImageRelease("", 0, 1);
    EXPECT_TRUE(PictureImageCache.releaseCandidates.empty());
}

TEST_F(PictureImageCacheTest, NamesDifferingInCaseAreTwoEntriesAndOneDropRemovesBothAndReloads) {
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "A.bmp", 64, 32, picture_test::BlockColour));
    Game_Picture& lower = Add(1);
    Game_Picture& upper = Add(2);
    Show(lower, "a.bmp", {.across = 2, .down = 1});
    Show(upper, "A.bmp");
    ASSERT_EQ(PictureImageCache.entries.size(), 2u);
    const std::int32_t oldLower = lower.graphHandle;
    const std::int32_t oldUpper = upper.graphHandle;

    // The purge tells them apart: releasing one keeps the other.
    NotePictureImageRelease("A.bmp", 1, -1);
    upper.fileName.clear();
    PurgeUnusedPictureImages();
    EXPECT_EQ(EntriesNamed("a.bmp"), 1u);
    EXPECT_EQ(EntriesNamed("A.bmp"), 0u);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(oldUpper), 0);

    // The drop does not: every entry of the name goes and the pictures showing it load it anew.
    upper.fileName = "A.bmp";
    ASSERT_TRUE(upper.LoadImage("A.bmp", 1, 1));
    EXPECT_TRUE(DropCachedPictureImage("A.BMP"));
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(oldLower), 0);
    EXPECT_NE(lower.graphHandle, oldLower);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(lower.graphHandle), 1);
    EXPECT_EQ(lower.cellHandles.size(), 2u);
    EXPECT_EQ(PictureImageCache.entries.size(), 2u);
    EXPECT_GE(PictureImageCache.Find("a.bmp", 2, 1), 0);
    EXPECT_GE(PictureImageCache.Find("A.bmp", 1, 1), 0);
}

// A game names its files with either slash, as Windows opens them: a file written by one name
// renews the pictures that show it by the other.
TEST_F(PictureImageCacheTest, ADropFindsTheNameWhicheverSlashItIsWrittenWith) {
    ReportCapture capture;
    std::filesystem::create_directories(dir / "sub");
    const auto write = [&](std::uint32_t colour) {
        return graphics_test::WriteBmp(dir / "sub" / "c.bmp", 64, 32,
                                       [colour](int, int) { return colour; });
    };
    ASSERT_TRUE(write(0xFF0000));
    Game_Picture& back = Add(1);
    Show(back, "sub\\c.bmp");
    Game_Picture& forward = Add(2);
    Show(forward, "sub/c.bmp", {.across = 2, .down = 1, .y = 40});
    for (const auto& [written, colour] :
         {std::pair{"sub/c.bmp", 0x00FF00u}, std::pair{"SUB\\C.BMP", 0x0000FFu}}) {
        SCOPED_TRACE(written);
        ASSERT_TRUE(write(colour));
        EXPECT_TRUE(DropCachedPictureImage(written));
        ClearScreen(0);
        back.Draw(true);
        forward.Draw(true);
        EXPECT_EQ(ScreenPixel(5, 5), colour);
        EXPECT_EQ(ScreenPixel(5, 45), colour);
        EXPECT_EQ(forward.cellHandles.size(), 2u);
    }
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(PictureImageCacheTest, DroppingANameNoEntryHoldsStillReloadsThePicturesShowingIt) {
    ReportCapture capture;
    Game_Picture& window = Add(1);
    Show(window, "a.bmp", {.across = 300, .down = 90, .kind = 4});
    Game_Picture& image = Add(2);
    Show(image, "a.bmp", {.across = 2, .down = 2});
    ClearPictureImageCache();
    EXPECT_TRUE(DropCachedPictureImage("a.bmp"));
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(window.graphHandle), 1);
    EXPECT_EQ(window.cellHandles.size(), 9u);
    EXPECT_EQ(window.divisionsX, 300);
    EXPECT_EQ(window.divisionsY, 90);
    EXPECT_EQ(image.cellHandles.size(), 4u);
    EXPECT_EQ(PictureImageCache.entries.size(), 2u);
    // Nothing showing the name: nothing happens, and the answer is still true.
    EXPECT_TRUE(DropCachedPictureImage("none.bmp"));
    EXPECT_TRUE(capture.reports().empty());
}

// A file changed or removed behind the game's back (not by a script's write, which drops it) is
// still shown as it was loaded while a picture shows it: a new picture of that name takes the
// cached image without reading the file. Once no picture shows it, the frame's purge lets it go,
// and the next show reads the file as it is now.
TEST_F(PictureImageCacheTest, AFileChangedOnDiskIsShownAsCachedUntilThePurgeLetsItGo) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        bool removed;  // else written anew as a 100 x 50 image
    } cases[] = {{"changed", false}, {"removed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pictures.clear();
        ClearPictureImageCache();
        ASSERT_TRUE(graphics_test::WriteBmp(dir / "a.bmp", 64, 32, picture_test::BlockColour));
        ReportCapture capture;
        Game_Picture& first = Add(1);
        Show(first, "a.bmp");
        ASSERT_EQ(GraphWidth(first.graphHandle), 64);
        if (c.removed) {
            ASSERT_TRUE(fs::remove(dir / "a.bmp"));
        } else {
            ASSERT_TRUE(graphics_test::WriteBmp(dir / "a.bmp", 100, 50, picture_test::BlockColour));
        }
        Game_Picture& second = Add(2);
        Show(second, "a.bmp");
        EXPECT_EQ(second.graphHandle, first.graphHandle);
        EXPECT_EQ(GraphWidth(second.graphHandle), 64);
        EXPECT_TRUE(capture.reports().empty());

        // A purge while a picture still shows it keeps it.
        Show(first, "b.bmp");
        PurgeUnusedPictureImages();
        ASSERT_EQ(EntriesNamed("a.bmp"), 1u);
        Show(second, "b.bmp");
        PurgeUnusedPictureImages();
        ASSERT_EQ(EntriesNamed("a.bmp"), 0u);

        Game_Picture& third = Add(3);
        Show(third, "a.bmp");
        if (c.removed) {
            EXPECT_EQ(ZiDaz::IsGraphHandleValid(third.graphHandle), 0);
            ASSERT_EQ(capture.reports().size(), 1u);
            EXPECT_NE(capture.reports()[0].second.find("a.bmp"), std::string::npos);
        } else {
            EXPECT_EQ(GraphWidth(third.graphHandle), 100);
            EXPECT_TRUE(capture.reports().empty());
        }
    }
}

// Picture names come from the game's data, its scripts and its saves, which a downloaded game
// controls: a name that leads out of the data folder (a climb, a link on the way or in its
// place) is reported and never opened, so no image of the machine can be shown or measured; a
// named pipe where an image is expected is refused at once instead of blocking the player.
TEST_F(PictureImageCacheTest, NamesLeadingOutOfTheDataFolderAreReportedAndNeverOpened) {
    namespace fs = std::filesystem;
    const fs::path outside = dir.string() + "-outside";
    fs::create_directories(outside);
    ASSERT_TRUE(graphics_test::WriteBmp(outside / "x.bmp", 64, 32, picture_test::BlockColour));
    const std::string climb = "../" + outside.filename().string() + "/x.bmp";
    velk_test::LinksRemoved removed;
    const bool links = velk_test::MakeHostLink(outside, removed(dir / "Linked"), true) &&
                       velk_test::MakeHostLink(outside / "x.bmp", removed(dir / "l.bmp"), false);
    if (!links) std::cout << "[   NOTE   ] links skipped: " << velk_test::kNoLinks << "\n";
#ifndef _WIN32
    ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    constexpr bool kPipes = true;
#else
    constexpr bool kPipes = false;  // no named pipe lives in a folder there
#endif
    const char* const outsideMessage =
        "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)";
    const struct {
        std::string name;
        bool needsLinks;
        const char* message;  // the first text of the one report; null for none
    } cases[] = {
        {"a.bmp", false, nullptr},
        {climb, false, outsideMessage},
        {"./a.bmp", false, outsideMessage},
        {"Linked/x.bmp", true, outsideMessage},
        {"l.bmp", true, outsideMessage},
        {"pipe.bmp", false, "【ピクチャ表示】ファイル読み込みエラー"},
    };
    std::int32_t id = 1;
    for (const auto& c : cases) {
        if ((c.needsLinks && !links) || (c.name == "pipe.bmp" && !kPipes)) continue;
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        Game_Picture& p = Add(id++);
        Show(p, c.name);
        EXPECT_EQ(ZiDaz::IsGraphHandleValid(p.graphHandle), c.message ? 0 : 1);
        ASSERT_EQ(capture.reports().size(), c.message ? 1u : 0u);
        if (c.message) {
            EXPECT_EQ(capture.reports()[0].first, c.message);
        }
    }
    fs::remove_all(outside);
}

TEST_F(PictureImageCacheTest, CaptureEntriesNeverDeleteTheCaptureGraph) {
    const auto saved = TheSystemState.captureGraphs;
    const std::int32_t capture = MapCaptureOfA();
    Game_Picture& p = Add(1);
    Show(p, kMapScreenshotName, {.across = 2, .down = 1});
    EXPECT_EQ(p.removed, 0);
    EXPECT_EQ(p.graphHandle, capture);
    EXPECT_EQ(p.cellHandles.size(), 2u);
    const std::int32_t cell = p.cellHandles[0];
    p.fileName.clear();
    NotePictureImageRelease(kMapScreenshotName, 0, 1);
    PurgeUnusedPictureImages();
    EXPECT_EQ(EntriesNamed(kMapScreenshotName), 0u);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(cell), 0);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(capture), 1);
    TheSystemState.captureGraphs = saved;
    ZiDaz::DestroyGraph(capture);
}

TEST_F(PictureImageCacheTest, AScreenshotPictureTakesAFreshCaptureEachShow) {
    const Game_SystemState saved = TheSystemState;
    Game_Picture& p = Add(1);
    Show(p, kScreenshotName);
    EXPECT_EQ(p.removed, 0);
    EXPECT_EQ(p.captureSource, 2);
    ASSERT_NE(TheSystemState.captureGraphs[1], -1);
    EXPECT_EQ(p.graphHandle, TheSystemState.captureGraphs[1]);
    EXPECT_EQ(p.width, ScreenWidth);
    const std::int32_t first = p.graphHandle;
    const std::int32_t firstCell = p.cellHandles[0];

    // The next show captures again; the old image leaves the cache and the picture takes the new.
    TheSystemState.capturedThisFrame[1] = 0;
    Show(p, kScreenshotName);
    EXPECT_EQ(p.graphHandle, TheSystemState.captureGraphs[1]);
    EXPECT_NE(p.graphHandle, first);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(firstCell), 0);
    EXPECT_EQ(EntriesNamed(kScreenshotName), 1u);
    // Any other show leaves the capture source at -1.
    Show(p, "a.bmp");
    EXPECT_EQ(p.captureSource, -1);

    pictures.clear();
    ClearPictureImageCache();
    for (const std::int32_t graph : TheSystemState.captureGraphs) {
        if (graph != -1) ZiDaz::DestroyGraph(graph);
    }
    TheSystemState = saved;
}

// A cut-out picture shows a rectangle of the file it names after its rectangle: the cache holds
// the file under its own name, so the purge and the drop look through the cut-out name to it.
TEST_F(PictureImageCacheTest, CutOutPicturesKeepTheirFileCachedAndLetItGoWhenTheyEnd) {
    const std::string cut = "<CUT/X0-16/Y0-16>a.bmp";
    Game_Picture& piece = Add(1);
    Show(piece, cut);
    Game_Picture& whole = Add(2);
    Show(whole, "a.bmp");
    ASSERT_EQ(piece.removed, 0);
    ASSERT_EQ(piece.graphHandle, whole.graphHandle);
    ASSERT_EQ(EntriesNamed("a.bmp"), 1u);

    // The whole picture ends; the cut-out still draws from the file's graphs.
    whole.Erase(0, 0, 0);
    pictures.pop_back();
    PurgeUnusedPictureImages();
    EXPECT_EQ(EntriesNamed("a.bmp"), 1u);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(piece.graphHandle), 1);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(piece.cellHandles[0]), 1);

    // The file is written anew: the cut-out loads it again and keeps its rectangle.
    const std::int32_t before = piece.graphHandle;
    EXPECT_TRUE(DropCachedPictureImage("a.bmp"));
    EXPECT_NE(piece.graphHandle, before);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(piece.graphHandle), 1);
    EXPECT_EQ(piece.fileName, cut);
    EXPECT_EQ(piece.width, 16);
    EXPECT_EQ(piece.height, 16);

    // The cut-out ends too: nothing shows the file any more and it leaves the cache.
    const std::int32_t last = piece.graphHandle;
    piece.Erase(0, 0, 0);
    pictures.clear();
    PurgeUnusedPictureImages();
    EXPECT_EQ(EntriesNamed("a.bmp"), 0u);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(last), 0);
}

// A picture moved (or copied) onto an id that showed the same file: the picture it replaced was
// erased under that id, and the new picture of the id still shows the file.
TEST_F(PictureImageCacheTest, APictureMovedOntoAPictureOfTheSameFileKeepsItsImage) {
    InstallPictureList();
    Game_PictureList& list = ThePictureList;
    list.Clear(true);
    PictureShowParameters show;
    show.pattern = 1;
    show.opacity = 255;
    list.ShowPictureRange(2, 2, show, "a.bmp");
    list.ShowPictureRange(5, 5, show, "a.bmp");
    std::int32_t from = 5, to = 5, kind = 16, source = 2, none = 0;
    ApplyPictureEffect(from, to, kind, source, none, none, none);
    list.UpdatePictures();
    ASSERT_EQ(list.Count(), 1);
    const Game_Picture& moved = list.At(0);
    EXPECT_EQ(moved.id, 5);
    EXPECT_EQ(moved.fileName, "a.bmp");
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(moved.graphHandle), 1);
    EXPECT_EQ(EntriesNamed("a.bmp"), 1u);
    // Once it is erased in turn, the file goes.
    list.ErasePictureRange(5, 5, 0, 0, 0);
    list.UpdatePictures();
    EXPECT_EQ(EntriesNamed("a.bmp"), 0u);
    list.Clear(true);
}

TEST_F(PictureImageCacheTest, TheSourceTextOfAPictureById) {
    Game_Picture& image = Add(3);
    image.fileName = "pictures/a.png";
    Game_Picture& text = Add(4);
    text.isString = 1;
    text.fileName = "stale";
    text.text.sourceText = "Hello";
    EXPECT_EQ(GetPictureSourceText(3), "pictures/a.png");
    EXPECT_EQ(GetPictureSourceText(4), "Hello");
    EXPECT_EQ(GetPictureSourceText(5), kPictureNotFoundText);
    LivePicturesHook = nullptr;
    EXPECT_EQ(GetPictureSourceText(3), kPictureNotFoundText);
}

}  // namespace
