// Pictures that combine features (a cut-out, a filter, a window frame, a divided image) met with
// what the list does to a shown picture: a save and load, a copy or a move, a copy onto itself, a
// show again and an erase. Each must draw what it drew before, report nothing and leave no graph
// behind once the pictures are gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "PictureTestSupport.h"
#include "runtime/data/SaveStream.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/Game_PictureList.h"

namespace {

struct Source {
    const char* label;
    const char* name;
    std::int32_t across, down, kind;
    bool filtered;
};

const Source kSources[] = {
    {"divided", "a.bmp", 4, 2, 0, false},
    {"filtered divided", "a.bmp", 4, 2, 0, true},
    {"cut-out", "<CUT/X16-40/Y0-8>a.bmp", 1, 1, 0, false},
    {"filtered cut-out", "<CUT/X16-40/Y0-8>a.bmp", 1, 1, 0, true},
    {"window", "a.bmp", 80, 40, 4, false},
    {"filtered window", "a.bmp", 80, 40, 4, true},
};

class PictureListPairsTest : public picture_test::PictureListFixture {
  protected:
    static void ShowAt(std::int32_t id, const Source& s) {
        PictureShowParameters p;
        p.divisionsX = s.across;
        p.divisionsY = s.down;
        p.pattern = 1;
        p.opacity = 255;
        p.kind = s.kind;
        ThePictureList.ShowPictureRange(id, id, p, s.name);
        if (s.filtered) {
            std::int32_t from = id, to = id, invert = 24, zero = 0;
            ApplyPictureEffect(from, to, invert, zero, zero, zero, zero);
        }
    }

    // The screen's top-left 100 x 50 pixels with the pictures drawn on black.
    static std::vector<std::uint32_t> Drawn() {
        ClearScreen(0);
        ThePictureList.DrawPictureLayer(0);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < 50; y += 2)
            for (int x = 0; x < 100; x += 2) out.push_back(ScreenPixel(x, y));
        return out;
    }

    static void SaveAndLoad() {
        TheSaveStream = SaveStream();
        TheSaveStream.BeginWrite(false);
        ThePictureList.Save();
        const std::vector<std::uint8_t> bytes(
            TheSaveStream.buffer.begin(), TheSaveStream.buffer.begin() + TheSaveStream.position);
        ThePictureList.Clear(true);
        TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
        EXPECT_TRUE(ThePictureList.Load(true));
        TheSaveStream = SaveStream();
    }
};

struct Operation {
    const char* label;
    std::function<void(const Source&)> run;
    std::vector<std::int32_t> idsAfter;
};

// Every operation leaves pictures that draw as picture 1 drew, and once they are all cleared every
// graph they made is gone.
TEST_F(PictureListPairsTest, CombinedPicturesSurviveSavesCopiesMovesAndShowsAgain) {
    const Operation operations[] = {
        {"save and load", [](const Source&) { SaveAndLoad(); }, {1}},
        {"copy onto itself",
         [](const Source&) { ThePictureList.CopyPictureRange(1, 1, 1, false); },
         {1}},
        {"move onto itself",
         [](const Source&) { ThePictureList.CopyPictureRange(1, 1, 1, true); },
         {1}},
        // A range given high to low copies as many pictures, from its first id up.
        {"copy to a range high to low",
         [](const Source&) { ThePictureList.CopyPictureRange(3, 2, 1, false); },
         {1, 3, 4}},
        {"move onto an id showing the same file",
         [](const Source& s) {
             ShowAt(2, s);
             ThePictureList.CopyPictureRange(2, 2, 1, true);
         },
         {2}},
        {"show again", [](const Source& s) { ShowAt(1, s); }, {1}},
        {"copy then save and load",
         [](const Source&) {
             ThePictureList.CopyPictureRange(2, 2, 1, false);
             ThePictureList.UpdatePictures();
             SaveAndLoad();
         },
         {1, 2}},
    };
    for (const Source& source : kSources) {
        for (const Operation& op : operations) {
            SCOPED_TRACE(std::string(source.label) + " / " + op.label);
            shell_test::ReportCapture capture;
            const std::int32_t handles = ZiDaz::GetGraphHandleCount();
            ShowAt(1, source);
            ASSERT_EQ(ThePictureList.Count(), 1);
            ASSERT_EQ(ThePictureList.At(0).removed, 0);
            const std::vector<std::uint32_t> before = Drawn();
            ASSERT_NE(before, std::vector<std::uint32_t>(before.size(), 0u));
            op.run(source);
            ThePictureList.UpdatePictures();
            std::vector<std::int32_t> ids;
            for (std::int32_t i = 0; i < ThePictureList.Count(); ++i)
                ids.push_back(ThePictureList.At(i).id);
            EXPECT_EQ(ids, op.idsAfter);
            for (std::int32_t i = 0; i < ThePictureList.Count(); ++i) {
                const Game_Picture& p = ThePictureList.At(i);
                EXPECT_EQ(p.filterCopyGraph != -1, source.filtered) << p.id;
                EXPECT_EQ(p.filters.size(), source.filtered ? 1u : 0u) << p.id;
            }
            EXPECT_EQ(Drawn(), before);
            for (const auto& report : capture.reports())
                ADD_FAILURE() << report.first << " " << report.second;
            ThePictureList.Clear(true);
            EXPECT_EQ(ZiDaz::GetGraphHandleCount(), handles);
        }
    }
}

// A map screenshot names no file: filtering it (whole or cut out) filters a copy of the capture
// and never looks for a file of that name, and copies and moves of it keep the filter.
TEST_F(PictureListPairsTest, FilteredMapScreenshotsFilterTheCapture) {
    const Game_SystemState savedState = TheSystemState;
    const ZiDaz::MEMIMG& screen = ZiDaz::GraphicsSystemState.ScreenImage;
    for (int y = 0; y < screen.Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(screen.Pixels + y * screen.Shared->Pitch);
        for (int x = 0; x < screen.Width; ++x) row[x] = picture_test::BlockColour(x, y);
    }
    TheSystemState.CaptureScreen(1);
    const std::int32_t handles = ZiDaz::GetGraphHandleCount();
    struct Case {
        const char* name;
        std::int32_t left, top;  // of the capture's rectangle shown
    };
    for (const Case c :
         {Case{kMapScreenshotName, 0, 0}, Case{"<CUT/X8-40/Y4-20><MAP_SCREENSHOT>", 8, 4}}) {
        SCOPED_TRACE(c.name);
        shell_test::ReportCapture capture;
        ShowAt(1, {"map screenshot", c.name, 1, 1, 0, true});
        ThePictureList.CopyPictureRange(2, 2, 1, true);
        ThePictureList.UpdatePictures();
        ASSERT_EQ(ThePictureList.Count(), 1);
        EXPECT_NE(ThePictureList.At(0).filterCopyGraph, -1);
        ClearScreen(0);
        ThePictureList.DrawPictureLayer(0);
        EXPECT_EQ(ScreenPixel(3, 3), 0xFFFFFFu - picture_test::BlockColour(c.left + 3, c.top + 3));
        EXPECT_EQ(ScreenPixel(20, 10),
                  0xFFFFFFu - picture_test::BlockColour(c.left + 20, c.top + 10));
        for (const auto& report : capture.reports())
            ADD_FAILURE() << report.first << " " << report.second;
        ThePictureList.Clear(true);
        EXPECT_EQ(ZiDaz::GetGraphHandleCount(), handles);
    }
    for (const std::int32_t graph : TheSystemState.captureGraphs) {
        if (graph != -1) ZiDaz::DestroyGraph(graph);
    }
    TheSystemState = savedState;
}

}  // namespace
