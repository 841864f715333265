// The picture list's reload of its images after the graphics device was restored (the graphs kept)
// or reset (every graph made anew), with the game library running in software mode.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "PictureTestSupport.h"
#include "runtime/data/SaveStream.h"
#include "runtime/presentation/Game_MaskScreen.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/Game_PictureList.h"

namespace {

class PictureListReloadTest : public picture_test::PictureListFixture {
  protected:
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

// A filtered picture draws a copy of its own that no file is behind. A restore keeps it as it is
// (a device that came back fills it again in place: the device tests see that after a real
// loss), and a reset makes it again and runs the picture's filters on it.
TEST_F(PictureListReloadTest, ARestoreOrAResetFiltersAFilteredPictureAgain) {
    ThePictureList.ShowPictureRange(1, 1, Shown(4, 2, 0), "a.bmp");
    Game_Picture& p = ThePictureList.At(0);
    std::int32_t from = 1, to = 1, invert = 24, zero = 0;
    ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
    ASSERT_NE(p.filterCopyGraph, -1);
    const auto cellPixel = [&](std::size_t cell) {
        ClearScreen(0x123456);
        ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
        ZiDaz::SetBrightnessColor(255, 255, 255);
        ZiDaz::PutGraph(0, 0, p.cellHandles.at(cell), 0);
        return ScreenPixel(4, 4);
    };
    const std::uint32_t inverted = 0xFFFFFFu - picture_test::BlockColour(16 + 4, 16 + 4);
    ASSERT_EQ(cellPixel(5), inverted);
    const std::int32_t copy = p.filterCopyGraph;
    ThePictureList.ReloadPictureImages(0);
    ASSERT_EQ(p.filterCopyGraph, copy);
    ASSERT_EQ(p.cellHandles.size(), 8u);
    EXPECT_EQ(cellPixel(5), inverted);
    EXPECT_EQ(p.filters.size(), 1u);

    // A reset (a switch between window and full screen) makes the copy again too, and lets the
    // one before it go: graphs of the copy that outlived the reset are not left behind.
    const std::int32_t handles = ZiDaz::GetGraphHandleCount();
    const std::int32_t before = p.filterCopyGraph;
    for (int i = 0; i < 3; ++i) ThePictureList.ReloadPictureImages(1);
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(before), 0);
    EXPECT_EQ(ZiDaz::GetGraphHandleCount(), handles);
    EXPECT_EQ(cellPixel(5), inverted);
    // Removing the filter still shows the image as it is.
    ApplyPictureEffect(from, to, invert = 27, zero, zero, zero, zero);
    EXPECT_EQ(cellPixel(5), picture_test::BlockColour(16 + 4, 16 + 4));
}

// Pictures of a screen capture across resets, made by the reload alone (the library kept every
// graph: a return to full screen it was already in) or after a real switch between window and
// full screen (the library deleted every graph first). Each reset makes the capture graph again
// from its kept image; what was made from the capture before it goes, what is made again serves
// every picture of the capture, and ending the pictures leaves none of their graphs behind.
struct CaptureResetCase {
    const char* what;
    const char* capture;
    std::int32_t pictures;
    bool filtered;
    bool switchMode;
};

// Pictures of screen captures: the captures' graphs end with the test.
class CapturePicturesTest : public PictureListReloadTest {
  protected:
    void TearDown() override {
        ThePictureList.Clear(true);
        for (const std::int32_t graph : TheSystemState.captureGraphs) {
            if (graph != -1) ZiDaz::DestroyGraph(graph);
        }
        TheSystemState = Game_SystemState();
        PictureListReloadTest::TearDown();
    }
};

class CaptureResetTest : public CapturePicturesTest,
                         public ::testing::WithParamInterface<CaptureResetCase> {
  protected:
    // Every graph a picture of the capture or the image cache's capture entry draws, but the
    // capture graph itself, which the system state keeps.
    static std::set<std::int32_t> PictureGraphs() {
        std::set<std::int32_t> out;
        const auto add = [&](std::int32_t graph) {
            if (graph != -1 && graph != 0 && graph != TheSystemState.captureGraphs[0] &&
                graph != TheSystemState.captureGraphs[1]) {
                out.insert(graph);
            }
        };
        for (std::int32_t i = 0; i < ThePictureList.Count(); ++i) {
            const Game_Picture& p = ThePictureList.At(i);
            add(p.graphHandle);
            add(p.filterCopyGraph);
            for (const std::int32_t cell : p.cellHandles) add(cell);
        }
        for (const PictureImageCacheEntry& entry : PictureImageCache.entries) {
            add(entry.wholeGraph);
            for (const std::int32_t cell : entry.cells) add(cell);
        }
        return out;
    }
};

TEST_P(CaptureResetTest, AResetLeavesNoGraphOfTheCaptureBehind) {
    const CaptureResetCase& c = GetParam();
    // A screen whose every pixel differs from its neighbours.
    const auto screen = [](int x, int y) {
        return static_cast<std::uint32_t>(x * 3 % 256 << 16 | y * 2 % 256 << 8 | 0x40);
    };
    const ZiDaz::MEMIMG& s = ZiDaz::GraphicsSystemState.ScreenImage;
    for (int y = 0; y < s.Height; ++y) {
        for (int x = 0; x < s.Width; ++x) {
            const std::uint32_t colour = screen(x, y);
            std::memcpy(s.Pixels + y * s.Shared->Pitch + x * 4, &colour, 4);
        }
    }
    // The map screenshot is taken by the frame, before the pictures are drawn.
    const bool map = std::string(c.capture) == kMapScreenshotName;
    if (map) {
        ASSERT_EQ(TheSystemState.CaptureScreen(1), 1);
    }
    ThePictureList.ShowPictureRange(1, c.pictures, Shown(1, 1, 0), c.capture);
    ASSERT_EQ(ThePictureList.Count(), c.pictures);
    if (c.filtered) {
        std::int32_t from = 1, to = c.pictures, invert = 24, zero = 0;
        ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
        ASSERT_NE(ThePictureList.At(0).filterCopyGraph, -1);
    }
    const auto expected = [&](int x, int y) {
        return c.filtered ? 0xFFFFFFu - screen(x, y) : screen(x, y);
    };
    std::set<std::int32_t> everHeld = PictureGraphs();
    // A real switch deletes every graph and the reset makes what it needs anew: the count
    // settles from the first reset on.
    std::int32_t handles = c.switchMode ? -1 : ZiDaz::GetGraphHandleCount();
    for (int reset = 0; reset < 3; ++reset) {
        SCOPED_TRACE(reset);
        if (c.switchMode) {
            ASSERT_EQ(ZiDaz::ChangeWindowMode(reset % 2 == 0 ? 0 : 1), 0);
        }
        ThePictureList.ReloadPictureImages(1);
        if (handles == -1) handles = ZiDaz::GetGraphHandleCount();
        EXPECT_EQ(ZiDaz::GetGraphHandleCount(), handles);
        const std::set<std::int32_t> held = PictureGraphs();
        everHeld.insert(held.begin(), held.end());
        ClearScreen(0);
        ThePictureList.DrawPictureLayer(0);
        for (const auto& [x, y] : {std::pair{5, 5}, std::pair{40, 70}, std::pair{150, 110}})
            EXPECT_EQ(ScreenPixel(x, y), expected(x, y)) << x << "," << y;
    }

    const std::set<std::int32_t> held = PictureGraphs();
    const std::int32_t before = ZiDaz::GetGraphHandleCount();
    ThePictureList.ErasePictureRange(1, c.pictures, 0, 0, 0);
    ThePictureList.UpdatePictures();
    EXPECT_EQ(ThePictureList.Count(), 0);
    EXPECT_TRUE(PictureImageCache.entries.empty());
    EXPECT_EQ(ZiDaz::GetGraphHandleCount(), before - static_cast<std::int32_t>(held.size()));
    for (const std::int32_t graph : everHeld)
        EXPECT_EQ(ZiDaz::IsGraphHandleValid(graph), 0) << graph;
    EXPECT_EQ(ZiDaz::IsGraphHandleValid(TheSystemState.captureGraphs[map ? 0 : 1]), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureResetTest,
    ::testing::Values(
        CaptureResetCase{"OnePicture", kScreenshotName, 1, false, false},
        CaptureResetCase{"TwoPicturesOfOneCapture", kScreenshotName, 2, false, false},
        CaptureResetCase{"FilteredPictures", kScreenshotName, 2, true, false},
        CaptureResetCase{"OnePictureAcrossRealSwitches", kScreenshotName, 1, false, true},
        CaptureResetCase{"FilteredPicturesAcrossRealSwitches", kScreenshotName, 2, true, true},
        CaptureResetCase{"MapScreenshotPictures", kMapScreenshotName, 2, false, false},
        CaptureResetCase{"MapScreenshotPicturesAcrossRealSwitches", kMapScreenshotName, 2, false,
                         true}),
    [](const ::testing::TestParamInfo<CaptureResetCase>& info) { return info.param.what; });

// Filtered pictures in a save: a cut-out comes back filtered with its rectangle; a picture of a
// screen capture is dropped, as any capture picture is, without a word about a file.
// A masked picture between unmasked ones shows only where the mask screen is clear; the pictures
// under and over it, and what is drawn after the layer, are drawn whole. After a restore or a
// reset the replayed mask cuts it the same way.
TEST_F(PictureListReloadTest, AMaskedPictureIsCutByTheMaskScreenBeforeAndAfterAReload) {
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "window.bmp", 20, 20, [](int, int) { return 0u; }));
    const auto show = [](std::int32_t id, std::int32_t x, std::int32_t y, const char* name) {
        PictureShowParameters p = Shown(1, 1, 0);
        p.x = x;
        p.y = y;
        ThePictureList.ShowPictureRange(id, id, p, name);
    };
    show(1, 0, 0, "a.bmp");    // 64 x 32, under
    show(2, 20, 5, "b.bmp");   // 100 x 50, masked
    show(3, 90, 40, "a.bmp");  // over
    ThePictureList.Find(2)->maskUse = 1;
    // Hidden everywhere but a window of 20 x 20 at (30, 10).
    TheMaskScreen.Fill(1);
    TheMaskScreen.DrawImage(30, 10, 0, 0, "window.bmp");
    constexpr std::uint32_t kBackground = 0x102030;
    const auto frame = [&] {
        ClearScreen(kBackground);
        ThePictureList.DrawPictureLayer(0);
        // Drawn after the layer: masking is off again.
        ZiDaz::PutGraph(0, 90, ThePictureList.Find(1)->graphHandle, 0);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) pixels.push_back(ScreenPixel(x, y));
        }
        return pixels;
    };
    const std::vector<std::uint32_t> first = frame();
    using picture_test::BlockColour;
    EXPECT_EQ(ScreenPixel(35, 15), BlockColour(15, 10));   // the masked picture in the window
    EXPECT_EQ(ScreenPixel(55, 15), BlockColour(55, 15));   // beside it, the picture under it
    EXPECT_EQ(ScreenPixel(70, 40), kBackground);           // nor below it
    EXPECT_EQ(ScreenPixel(100, 50), BlockColour(10, 10));  // the picture over it, whole
    EXPECT_EQ(ScreenPixel(10, 100), BlockColour(10, 10));
    for (const std::int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        ThePictureList.ReloadPictureImages(mode);
        EXPECT_TRUE(first == frame());
    }
}

TEST_F(PictureListReloadTest, FilteredPicturesLoadFromASave) {
    shell_test::ReportCapture capture;
    const Game_SystemState saved = TheSystemState;
    ThePictureList.ShowPictureRange(1, 1, Shown(1, 1, 0), kScreenshotName);
    ThePictureList.ShowPictureRange(2, 2, Shown(1, 1, 0), "<CUT/X16-40/Y0-8>a.bmp");
    ASSERT_EQ(ThePictureList.Count(), 2);
    ASSERT_EQ(ThePictureList.At(0).captureSource, 2);
    std::int32_t from = 1, to = 2, invert = 24, zero = 0;
    ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
    ASSERT_EQ(ThePictureList.At(0).filters.size(), 1u);
    TheSaveStream = SaveStream();
    TheSaveStream.BeginWrite(false);
    ThePictureList.Save();
    const std::vector<std::uint8_t> bytes(TheSaveStream.buffer.begin(),
                                          TheSaveStream.buffer.begin() + TheSaveStream.position);
    ThePictureList.Clear(false);
    TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
    EXPECT_TRUE(ThePictureList.Load(true));
    ASSERT_EQ(ThePictureList.Count(), 1);
    Game_Picture& cut = ThePictureList.At(0);
    EXPECT_EQ(cut.id, 2);
    EXPECT_NE(cut.filterCopyGraph, -1);
    EXPECT_EQ(cut.width, 24);
    EXPECT_EQ(cut.height, 8);
    ClearScreen(0);
    ThePictureList.DrawPictureLayer(0);
    EXPECT_EQ(ScreenPixel(2, 2), 0xFFFFFFu - picture_test::BlockColour(18, 2));
    EXPECT_EQ(ScreenPixel(30, 2), 0u);
    for (const auto& report : capture.reports())
        ADD_FAILURE() << report.first << " " << report.second;
    TheSaveStream = SaveStream();
    ThePictureList.Clear(true);
    for (const std::int32_t graph : TheSystemState.captureGraphs) {
        if (graph != -1) ZiDaz::DestroyGraph(graph);
    }
    TheSystemState = saved;
}

// Clearing the live list (a load, a return to the title) lets the filtered copies of its pictures
// go with them, whether the image cache goes too or stays; clearing a save's copy of the list,
// which shares those graphs, leaves the live pictures drawing them.
TEST_F(PictureListReloadTest, ClearingTheLiveListLeavesNoFilteredCopyBehind) {
    const std::int32_t empty = ZiDaz::GetGraphHandleCount();
    for (const bool emptyImageCache : {false, true}) {
        SCOPED_TRACE(emptyImageCache);
        ThePictureList.ShowPictureRange(1, 1, Shown(4, 2, 0), "a.bmp");
        ThePictureList.ShowPictureRange(2, 2, Shown(1, 1, 0), "<CUT/X2-12/Y1-9>b.bmp");
        std::int32_t from = 1, to = 2, invert = 24, zero = 0;
        ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
        ThePictureList.UpdatePictures();
        std::vector<std::int32_t> copies;
        for (std::int32_t i = 0; i < ThePictureList.Count(); ++i) {
            const Game_Picture& p = ThePictureList.At(i);
            ASSERT_NE(p.filterCopyGraph, -1);
            copies.push_back(p.filterCopyGraph);
            copies.insert(copies.end(), p.cellHandles.begin(), p.cellHandles.end());
        }
        {
            Game_PictureList snapshot = ThePictureList;
            snapshot.Clear(false);
        }
        for (const std::int32_t graph : copies) EXPECT_EQ(ZiDaz::IsGraphHandleValid(graph), 1);
        ClearScreen(0);
        ThePictureList.DrawPictureLayer(0);
        EXPECT_EQ(ScreenPixel(1, 1), 0xFFFFFFu - picture_test::BlockColour(2 + 1, 1 + 1));

        ThePictureList.Clear(emptyImageCache);
        for (const std::int32_t graph : copies) EXPECT_EQ(ZiDaz::IsGraphHandleValid(graph), 0);
        ThePictureList.Clear(true);
        EXPECT_EQ(ZiDaz::GetGraphHandleCount(), empty);
    }
}

// A filtered picture of the map screenshot, whole and divided or cut out, across a restore, a reset
// (alone or after a real switch between window and full screen) and a new capture that the cache
// lets go: a capture has no file to read again, so its filtered copy is drawn from the capture.
// After each the picture draws the capture filtered, keeps its sizes, reports nothing, and every
// graph it draws is valid.
enum class CaptureOperation { Restore, Reset, SwitchAndReset, Recapture };
struct FilteredCaptureCase {
    const char* what;
    const char* source;
    std::int32_t across, down;
    CaptureOperation operation;
};

class FilteredMapScreenshotTest : public CapturePicturesTest,
                                  public ::testing::WithParamInterface<FilteredCaptureCase> {
  protected:
    // A screen whose every pixel differs from its neighbours (and is never black).
    static void FillScreen(std::uint32_t mask) {
        const ZiDaz::MEMIMG& s = ZiDaz::GraphicsSystemState.ScreenImage;
        for (int y = 0; y < s.Height; ++y) {
            for (int x = 0; x < s.Width; ++x) {
                const std::uint32_t colour =
                    static_cast<std::uint32_t>(x * 3 % 256 << 16 | y * 2 % 256 << 8 | 0x40) ^ mask;
                std::memcpy(s.Pixels + y * s.Shared->Pitch + x * 4, &colour, 4);
            }
        }
    }
};

TEST_P(FilteredMapScreenshotTest, ThePictureDrawsTheCaptureFilteredAfterTheOperation) {
    const FilteredCaptureCase& c = GetParam();
    shell_test::ReportCapture reports;
    FillScreen(0);
    ASSERT_EQ(TheSystemState.CaptureScreen(1), 1);
    PictureShowParameters shown = Shown(c.across, c.down, 0);
    shown.pattern = c.across * c.down > 1 ? 2 : 1;
    ThePictureList.ShowPictureRange(1, 1, shown, c.source);
    std::int32_t from = 1, to = 1, invert = 24, zero = 0;
    ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
    ThePictureList.UpdatePictures();
    const Game_Picture& p = ThePictureList.At(0);
    ASSERT_NE(p.filterCopyGraph, -1);
    const std::array<std::int32_t, 4> sizes{p.width, p.height, p.imageWidth, p.imageHeight};
    const std::pair<int, int> points[] = {{1, 1}, {5, 3}, {12, 9}, {20, 14}, {30, 20}};
    const auto draw = [&] {
        ClearScreen(0);
        ThePictureList.DrawPictureLayer(0);
        std::vector<std::uint32_t> out;
        for (const auto& [x, y] : points) out.push_back(ScreenPixel(x, y));
        return out;
    };
    std::vector<std::uint32_t> expected = draw();
    // Inverted: the capture's pixel under (1, 1) of the second cell, or of the cut rectangle.
    const int shownX =
        1 + (c.across > 1 ? ZiDaz::GraphicsSystemState.ScreenImage.Width / c.across : 10);
    EXPECT_EQ(expected[0],
              0xFFFFFFu - static_cast<std::uint32_t>(shownX * 3 % 256 << 16 | 2 << 8 | 0x40));
    std::int32_t held = ZiDaz::GetGraphHandleCount();
    switch (c.operation) {
        case CaptureOperation::Restore:
            ThePictureList.ReloadPictureImages(0);
            break;
        case CaptureOperation::Reset:
            ThePictureList.ReloadPictureImages(1);
            break;
        case CaptureOperation::SwitchAndReset:
            // The count settles once the switch has deleted every graph of before.
            for (const int mode : {0, 1}) {
                ASSERT_EQ(ZiDaz::ChangeWindowMode(mode), 0);
                ThePictureList.ReloadPictureImages(1);
                if (mode == 0) held = ZiDaz::GetGraphHandleCount();
            }
            break;
        case CaptureOperation::Recapture:
            // The frame takes the map screenshot of another screen and the cache lets the old
            // one go.
            FillScreen(0x0F0F0Fu);
            TheSystemState.captureRequests[0] = 1;
            TheSystemState.capturedThisFrame[0] = 0;
            ASSERT_EQ(TheSystemState.CaptureScreen(1), 1);
            EXPECT_TRUE(DropCachedPictureImage(kMapScreenshotName));
            for (std::uint32_t& pixel : expected) {
                if (pixel != 0) pixel ^= 0x0F0F0Fu;
            }
            break;
    }
    ThePictureList.UpdatePictures();
    ASSERT_EQ(ThePictureList.Count(), 1);
    const Game_Picture& after = ThePictureList.At(0);
    EXPECT_EQ((std::array<std::int32_t, 4>{after.width, after.height, after.imageWidth,
                                           after.imageHeight}),
              sizes);
    ASSERT_NE(after.filterCopyGraph, -1);
    std::vector<std::int32_t> drawn{after.graphHandle, after.filterCopyGraph};
    drawn.insert(drawn.end(), after.cellHandles.begin(), after.cellHandles.end());
    for (const std::int32_t graph : drawn) EXPECT_EQ(ZiDaz::IsGraphHandleValid(graph), 1) << graph;
    EXPECT_EQ(draw(), expected);
    EXPECT_EQ(ZiDaz::GetGraphHandleCount(), held);
    for (const auto& report : reports.reports())
        ADD_FAILURE() << report.first << " " << report.second;
}

std::vector<FilteredCaptureCase> FilteredCaptureCases() {
    const std::pair<const char*, CaptureOperation> operations[] = {
        {"SwitchAndReset", CaptureOperation::SwitchAndReset},
        {"Recapture", CaptureOperation::Recapture},
    };
    static std::vector<std::string> names;
    std::vector<FilteredCaptureCase> out;
    for (const auto& [name, operation] : operations) {
        names.push_back(std::string("Divided") + name);
        names.push_back(std::string("CutOut") + name);
    }
    std::size_t n = 0;
    for (const auto& [name, operation] : operations) {
        out.push_back({names[n++].c_str(), kMapScreenshotName, 4, 2, operation});
        out.push_back({names[n++].c_str(), "<CUT/X10-50/Y0-20><MAP_SCREENSHOT>", 1, 1, operation});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, FilteredMapScreenshotTest,
                         ::testing::ValuesIn(FilteredCaptureCases()),
                         [](const ::testing::TestParamInfo<FilteredCaptureCase>& info) {
                             return info.param.what;
                         });

}  // namespace
