// Picture effects: what an effect stores (colours, frame counts, glides from the current value),
// the range walks of the Effect command, the image filters on a copy of the picture's own (drawn
// through the library's software renderer), and the debug window's watch line.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "GraphicsTestSupport.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxMemImg.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/dictionary/MessageDictionary.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/Game_PictureEffects.h"
#include "runtime/presentation/PictureTestSupport.h"
#include "runtime/script/Game_Interpreter.h"

namespace {

// ---- What effects store ----

class PictureEffectStateTest : public ::testing::Test {
  protected:
    void SetUp() override { savedStep_ = FrameMultiplier; }
    void TearDown() override { FrameMultiplier = savedStep_; }
    std::int32_t savedStep_ = 1;
};

TEST_F(PictureEffectStateTest, ColoursAreHalvedAroundOneHundredAndClamped) {
    Game_Picture p;
    p.ApplyEffect(0, 200, -200, 0, 10);
    EXPECT_EQ(p.flashColour, 200 << 16 | 0 << 8 | 100);
    // Truncation toward zero, then the clamp to 0..200.
    EXPECT_EQ(EffectColourWord(-3, 3, 999), 99 << 16 | 101 << 8 | 200);
    p.ApplyEffect(17, -500, 1, -1, 6);
    EXPECT_EQ(p.blinkColour, 0 << 16 | 100 << 8 | 100);
    EXPECT_EQ(p.blinkPeriod, 6);
    EXPECT_EQ(p.blinkCounter, 6);
}

TEST_F(PictureEffectStateTest, FrameCountsOfTwoAndMoreAreDividedByTheFrameStep) {
    FrameMultiplier = 2;
    const std::pair<int, int> cases[] = {{30, 15}, {3, 1}, {2, 1}, {1, 1}, {0, 0}, {-4, -4}};
    for (auto [frames, kept] : cases) {
        Game_Picture p;
        p.ApplyEffect(0, 0, 0, 0, frames);
        EXPECT_EQ(p.flashTotal, kept) << frames;
        EXPECT_EQ(p.flashLeft, kept) << frames;
    }
}

TEST_F(PictureEffectStateTest, NewEffectsGlideFromWhereTheRunningOneStands) {
    Game_Picture p;
    p.ApplyEffect(2, 100, -40, 0, 10);  // shift to (100, -40) over 10 frames
    p.shiftCounter = 5;                 // half way
    p.ApplyEffect(2, 0, 0, 0, 4);
    EXPECT_EQ(p.shiftXStart, 50);
    EXPECT_EQ(p.shiftYStart, -20);
    EXPECT_EQ(p.shiftCounter, 4);

    // A tint glides per channel.
    p.ApplyEffect(1, 200, -200, 0, 10);  // target (200, 0, 100) from neutral
    p.tintLeft = 5;
    p.ApplyEffect(1, 0, 0, 0, 10);
    EXPECT_EQ(p.tintColourStart, 150 << 16 | 50 << 8 | 100);
    EXPECT_EQ(p.tintColour, kNeutralColourWord);
}

TEST_F(PictureEffectStateTest, AnEffectZoomTakesItsCentreAtOnceOnlyWhenNoZoomIsInForce) {
    Game_Picture p;
    p.ApplyEffect(4, 40, 60, 200, 10);
    EXPECT_EQ(p.effectZoomCentreXStart, 40);
    EXPECT_EQ(p.effectZoomCentreYStart, 60);
    EXPECT_EQ(p.effectZoomScaleStart, 100);
    p.effectZoomCounter = 5;  // scale now 150, centre (40, 60)
    p.ApplyEffect(4, 140, 0, 100, 10);
    EXPECT_EQ(p.effectZoomScaleStart, 150);
    EXPECT_EQ(p.effectZoomCentreXStart, 40);  // glides from the current centre
    EXPECT_EQ(p.effectZoomCentreYStart, 60);
    EXPECT_EQ(p.effectZoomCentreX, 140);
}

TEST_F(PictureEffectStateTest, ShakeZoomPulseAndPatternStartTheirCounters) {
    Game_Picture p;
    p.ApplyEffect(3, 4, 5, 6, 0);
    EXPECT_EQ(p.shakePeriod, 1);  // at least one frame
    EXPECT_EQ(p.shakeCounter, 2);
    p.ApplyEffect(7, 10, 20, 3, 8);
    EXPECT_EQ(p.zoomPulseCounter, 16);
    EXPECT_EQ(p.zoomPulseRest, 3);
    p.ApplyEffect(10, 2, 5, 0, 4);
    EXPECT_EQ(p.animMode, 2);
    EXPECT_EQ(p.animPattern, 2);
    EXPECT_EQ(p.animCountdown, 4);
}

TEST_F(PictureEffectStateTest, MovieControlsKeepWhatTheSaveRestores) {
    // Without a movie graph the library refuses the calls; the picture still keeps the state.
    Game_Picture p;
    p.ApplyEffect(18, 150, 0, 0, 0);
    EXPECT_EQ(p.movieRate, 150);
    EXPECT_EQ(p.moviePlaying, 1);
    // A pause keeps the speed the movie plays at when a show starts it again.
    p.ApplyEffect(18, -1, 0, 0, 0);
    EXPECT_EQ(p.movieRate, 150);
    EXPECT_EQ(p.moviePlaying, 0);
    p.ApplyEffect(19, 2500, 0, 0, 0);
    EXPECT_EQ(p.moviePosition, 2500);
    p.ApplyEffect(20, 40, 0, 0, 0);
    EXPECT_EQ(p.movieVolume, 40);
}

TEST_F(PictureEffectStateTest, ClearingEffectsKeepsTheFilters) {
    Game_Picture p;
    for (int kind : {0, 1, 2, 3, 4, 5, 7, 8, 11, 12, 13, 14, 17}) p.ApplyEffect(kind, 9, 9, 9, 9);
    p.zoomEffectOn = p.angleOpacityEffectOn = p.revolveEffectOn = 1;
    p.filters.push_back({3, 0, 0, 0, 0});
    p.ApplyEffect(25, 0, 0, 0, 0);
    Game_Picture neutral;
    neutral.filters = p.filters;
    // Every effect word is back at its neutral value.
    EXPECT_EQ(std::memcmp(&p.flashColour, &neutral.flashColour,
                          reinterpret_cast<const char*>(&neutral.opacityEffectCounter + 1) -
                              reinterpret_cast<const char*>(&neutral.flashColour)),
              0);
    EXPECT_EQ(p.zoomEffectOn + p.angleOpacityEffectOn + p.revolveEffectOn, 0);
    EXPECT_EQ(p.filters.size(), 1u);
}

// ---- The range walks ----

class PictureRangeTest : public ::testing::Test {
  protected:
    static std::vector<std::unique_ptr<Game_Picture>>& List() {
        static std::vector<std::unique_ptr<Game_Picture>> list;
        return list;
    }
    void SetUp() override {
        List().clear();
        saved_ = GetPictureListAccess();
        PictureListAccess& a = GetPictureListAccess();
        a.count = [] { return List().size(); };
        a.at = [](std::size_t i) { return List()[i].get(); };
        a.findIndex = [](std::int32_t id) {
            std::size_t i = 0;
            while (i < List().size() && List()[i]->id < id) ++i;
            return i;
        };
        a.copyRange = [](std::int32_t from, std::int32_t to, std::int32_t source, bool erase) {
            copies().push_back({from, to, source, erase ? 1 : 0});
        };
        copies().clear();
    }
    void TearDown() override {
        GetPictureListAccess() = saved_;
        List().clear();
    }
    PictureListAccess saved_{};
    static std::vector<std::array<std::int32_t, 4>>& copies() {
        static std::vector<std::array<std::int32_t, 4>> value;
        return value;
    }
    static void Add(std::int32_t id) {
        List().push_back(std::make_unique<Game_Picture>());
        List().back()->id = id;
    }
    static void Apply(std::int32_t from, std::int32_t to, std::int32_t kind, std::int32_t p1 = 0) {
        std::int32_t p2 = 0, p3 = 0, frames = 0;
        ApplyPictureEffect(from, to, kind, p1, p2, p3, frames);
    }
};

TEST_F(PictureRangeTest, MaskUseReachesTheRangeAcrossTheWholeRestOfTheList) {
    for (int id = 1; id <= 100; ++id) Add(id);
    // A picture out of order behind the range (as a copy leaves one for a frame).
    Add(6);
    Apply(5, 7, 1001);
    std::vector<std::int32_t> masked;
    for (const auto& p : List())
        if (p->maskUse) masked.push_back(p->id);
    EXPECT_EQ(masked, (std::vector<std::int32_t>{5, 6, 7, 6}));
    // Other effects end the walk at the first id above the range.
    Apply(5, 7, 0, 200);
    EXPECT_EQ(List()[5]->flashColour, 200 << 16 | 100 << 8 | 100);
    EXPECT_EQ(List()[100]->flashColour, 0);
    Apply(1, 100, 1002);
    for (const auto& p : List()) EXPECT_EQ(p->maskUse, 0);
}

TEST_F(PictureRangeTest, CopyAndMoveGoToThePictureList) {
    Apply(3, 4, 15, 9);
    Apply(3, 4, 16, 9);
    EXPECT_EQ(copies(), (std::vector<std::array<std::int32_t, 4>>{{3, 4, 9, 0}, {3, 4, 9, 1}}));
}

// ---- The debug window's watch line ----

TEST(PictureWatchTest, OnlyAWatchedPictureWithTheWindowOpenGetsALine) {
    const std::int32_t saved[] = {CurrentMapEventId, CurrentCommonEventId, CurrentScriptLine};
    CurrentMapEventId = 3;
    CurrentCommonEventId = -1;
    CurrentScriptLine = 12;
    const std::int32_t savedLanguage = UiLanguage;
    UiLanguage = 0;
    Game_Picture p;
    p.id = 5;
    DebugWatchedPictures = {5};
    DebugWindowOpen = 0;
    EXPECT_EQ(p.WatchLogText(0), "");
    DebugWindowOpen = 1;
    EXPECT_EQ(p.WatchLogText(2), "# PictureWatch=> 5 <Delete/D>\r\n     -->[MapEv3/12行]");
    p.id = 6;
    EXPECT_EQ(p.WatchLogText(1), "");
    DebugWindowOpen = 0;
    DebugWatchedPictures.clear();
    UiLanguage = savedLanguage;
    CurrentMapEventId = saved[0];
    CurrentCommonEventId = saved[1];
    CurrentScriptLine = saved[2];
}

// ---- Image filters through the library ----

class PictureFilterTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // Two colour bands, 8 x 4 each, as two cells across.
        ASSERT_TRUE(graphics_test::WriteBmp(
            dir / "bands.bmp", 16, 4, [](int x, int) { return x < 8 ? 0xC04020u : 0x20A040u; }));
    }
    // A picture of the image as the picture image cache would hand it over.
    Game_Picture Picture() {
        Game_Picture p;
        p.id = 1;
        p.fileName = "bands.bmp";
        p.divisionsX = 2;
        p.divisionsY = 1;
        p.width = 8;
        p.height = 4;
        p.imageWidth = 16;
        p.imageHeight = 4;
        p.captureSource = -1;
        p.graphHandle = Shared();
        for (int c = 0; c < 2; ++c)
            p.cellHandles.push_back(ZiDaz::DeriveGraphFromRect(c * 8, 0, 8, 4, Shared()));
        return p;
    }
    std::int32_t Shared() {
        if (shared_ == -1) shared_ = LoadGraphicUncached(1, 1, nullptr, true, "bands.bmp");
        return shared_;
    }
    // The graph's pixels as drawn on a cleared screen.
    static std::vector<std::uint32_t> Pixels(std::int32_t graph, int w = 16, int h = 4) {
        ClearScreen(0x000000);
        ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
        ZiDaz::SetBrightnessColor(255, 255, 255);
        ZiDaz::PutGraph(0, 0, graph, 0);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) out.push_back(ScreenPixel(x, y));
        return out;
    }

    std::int32_t shared_ = -1;
};

TEST_F(PictureFilterTest, FiltersWorkOnACopyAndRemovingThemRestoresTheSharedImage) {
    const std::vector<std::uint32_t> original = Pixels(Shared());
    Game_Picture p = Picture();
    const std::vector<std::int32_t> sharedCells = p.cellHandles;
    p.ApplyEffect(23, 4, 0, 0, 0);
    ASSERT_NE(p.filterCopyGraph, -1);
    EXPECT_EQ(p.graphHandle, p.filterCopyGraph);
    EXPECT_EQ(p.ownGraphHandle, Shared());
    EXPECT_EQ(p.cellHandles.size(), 2u);
    const std::int32_t copy = p.filterCopyGraph;
    const std::vector<std::uint32_t> once = Pixels(p.graphHandle);
    EXPECT_NE(once, original);
    p.ApplyEffect(23, 4, 0, 0, 0);
    EXPECT_EQ(p.filterCopyGraph, copy);  // the same copy, blurred again
    EXPECT_NE(Pixels(p.graphHandle), once);
    EXPECT_EQ(p.filters.size(), 2u);
    EXPECT_EQ(Pixels(Shared()), original);  // the shared image is never touched

    p.ApplyEffect(27, 0, 0, 0, 0);
    EXPECT_EQ(p.filterCopyGraph, -1);
    EXPECT_EQ(p.graphHandle, Shared());
    EXPECT_EQ(p.cellHandles, sharedCells);
    EXPECT_TRUE(p.filters.empty());
    EXPECT_EQ(Pixels(p.graphHandle), original);
}

TEST_F(PictureFilterTest, HuesAreFoldedIntoMinus180To179) {
    auto hue = [&](std::int32_t degrees) {
        Game_Picture p = Picture();
        p.ApplyEffect(21, degrees, 0, 0, 0);
        std::vector<std::uint32_t> pixels = Pixels(p.graphHandle);
        p.DropFilterCopy();
        return pixels;
    };
    EXPECT_EQ(hue(270), hue(-90));
    EXPECT_NE(hue(-90), hue(90));
    const std::pair<int, int> cases[] = {{-90, -90},  {270, -90}, {-270, -270}, {180, -180},
                                         {540, -180}, {0, 0},     {359, -1}};
    for (auto [given, used] : cases) EXPECT_EQ(RelativeFilterHue(given), used) << given;
}

// The Level filter's output maximum comes in the command's frame-count field, but it is a colour
// bound, not a duration: a game at 30 or 20 frames a second gets the same colours as at 60.
TEST_F(PictureFilterTest, LevelOutputMaximumIsTheSameAtEveryFrameRate) {
    const std::int32_t savedStep = FrameMultiplier;
    auto level = [&](std::int32_t step, std::int32_t outputMaximum) {
        FrameMultiplier = step;
        Game_Picture p = Picture();
        p.ApplyEffect(26, 0, 255, 0, outputMaximum);
        EXPECT_EQ(p.filters.at(0).at(4), outputMaximum) << step;
        std::vector<std::uint32_t> pixels = Pixels(p.graphHandle);
        p.DropFilterCopy();
        return pixels;
    };
    for (const std::int32_t outputMaximum : {255, 128}) {
        const std::vector<std::uint32_t> atSixty = level(1, outputMaximum);
        EXPECT_EQ(level(2, outputMaximum), atSixty) << outputMaximum;
        EXPECT_EQ(level(3, outputMaximum), atSixty) << outputMaximum;
    }
    // The frame step still divides the durations of the timed effects.
    Game_Picture timed = Picture();
    timed.ApplyEffect(0, 0, 0, 0, 30);
    EXPECT_EQ(timed.flashTotal, 10);
    FrameMultiplier = savedStep;
}

TEST_F(PictureFilterTest, StringsFiguresAndMoviesTakeNoFilter) {
    struct Case {
        const char* what;
        void (*make)(Game_Picture&);
    };
    const Case cases[] = {
        {"string", [](Game_Picture& p) { p.isString = 1; }},
        {"figure", [](Game_Picture& p) { p.figureKind = 0; }},
        {"movie", [](Game_Picture& p) { p.isMovie = 1; }},
    };
    for (const Case& c : cases) {
        Game_Picture p = Picture();
        c.make(p);
        p.ApplyEffect(24, 0, 0, 0, 0);
        EXPECT_EQ(p.filterCopyGraph, -1) << c.what;
        EXPECT_TRUE(p.filters.empty()) << c.what;
    }
}

TEST_F(PictureFilterTest, ACapturePictureCopiesItsGraphAndDerivesItsCellsFromTheCopy) {
    Game_Picture p = Picture();
    p.captureSource = 2;
    const std::vector<std::int32_t> sharedCells = p.cellHandles;
    p.ApplyEffect(24, 0, 0, 0, 0);
    ASSERT_NE(p.filterCopyGraph, -1);
    EXPECT_NE(p.filterCopyGraph, Shared());
    EXPECT_EQ(p.ownCellHandles, sharedCells);
    ASSERT_EQ(p.cellHandles.size(), 2u);
    // Inverted: the first band's colour becomes its complement.
    EXPECT_EQ(Pixels(p.cellHandles[0], 8, 4)[0], 0xFFFFFFu - 0xC04020u);
    p.ApplyEffect(27, 0, 0, 0, 0);
    EXPECT_EQ(p.cellHandles, sharedCells);  // the shared graph's cells again
    EXPECT_EQ(Pixels(p.cellHandles[1], 8, 4)[0], 0x20A040u);
}

// Filters on shown pictures. In software drawing a filter loads the picture's file again as graphs
// of the picture's own; the picture keeps the size it shows.
class ShownPictureFilterTest : public picture_test::PictureFixture {};

// A cut-out shows its rectangle of the image: the filter filters that rectangle and never widens
// the picture to the whole image (it would be drawn stretched to the image's size).
TEST_F(ShownPictureFilterTest, AFilteredCutOutKeepsItsRectangle) {
    Game_Picture& p = Add(1);
    picture_test::Show(p, "<CUT/X16-40/Y0-8>a.bmp");
    ASSERT_EQ(p.removed, 0);
    ASSERT_EQ(p.width, 24);
    ASSERT_EQ(p.height, 8);
    p.ApplyEffect(24, 0, 0, 0, 0);
    ASSERT_NE(p.filterCopyGraph, -1);
    EXPECT_EQ(p.width, 24);
    EXPECT_EQ(p.height, 8);
    // The filter reached the pixels the cut-out shows.
    ClearScreen(0);
    ZiDaz::SelectBlendMode(ZiDaz::DX_BLEND_NONE, 255);
    ZiDaz::SetBrightnessColor(255, 255, 255);
    ZiDaz::PutGraph(0, 0, p.cellHandles[0], 0);
    EXPECT_EQ(ScreenPixel(20, 4), 0xFFFFFFu - picture_test::BlockColour(20, 4));
    // Drawn, it covers its 24 x 8 pixels and no more.
    ClearScreen(0);
    p.Draw(true);
    EXPECT_EQ(ScreenPixel(2, 2), 0xFFFFFFu - picture_test::BlockColour(18, 2));
    EXPECT_EQ(ScreenPixel(30, 2), 0u);
    EXPECT_EQ(ScreenPixel(2, 12), 0u);
    p.ApplyEffect(27, 0, 0, 0, 0);
    EXPECT_EQ(p.filterCopyGraph, -1);
    EXPECT_EQ(p.width, 24);
    EXPECT_EQ(p.height, 8);
}

// A cut-out of a capture filters a copy of the capture; removing the filters shows the
// capture's own rectangle again, the one the cut-out names, not the image's top-left corner.
TEST_F(ShownPictureFilterTest, AFilteredCutOutOfACaptureShowsItsRectangleAgainWhenFiltersGo) {
    const auto saved = TheSystemState.captureGraphs;
    const std::int32_t capture = MapCaptureOfA();
    Game_Picture& p = Add(1);
    picture_test::Show(p, std::string("<CUT/X16-40/Y16-24>") + kMapScreenshotName);
    ASSERT_EQ(p.removed, 0);
    auto shown = [&] {
        ClearScreen(0);
        p.Draw(true);
        return std::vector<std::uint32_t>{ScreenPixel(2, 2), ScreenPixel(20, 4)};
    };
    const std::vector<std::uint32_t> expected{picture_test::BlockColour(18, 18),
                                              picture_test::BlockColour(36, 20)};
    ASSERT_EQ(shown(), expected);
    const int graphs = ZiDaz::GetGraphHandleCount();
    // Filters put on and taken off again and again (an effect loop) leave no graph behind.
    for (int round = 0; round < 3; ++round) {
        p.ApplyEffect(24, 0, 0, 0, 0);
        ASSERT_NE(p.filterCopyGraph, -1);
        EXPECT_EQ(shown()[0], 0xFFFFFFu - expected[0]) << round;
        p.ApplyEffect(27, 0, 0, 0, 0);
        EXPECT_EQ(p.filterCopyGraph, -1);
        EXPECT_EQ(shown(), expected) << round;
        EXPECT_EQ(ZiDaz::GetGraphHandleCount(), graphs) << round;
    }
    pictures.clear();
    ClearPictureImageCache();
    TheSystemState.captureGraphs = saved;
    ZiDaz::DestroyGraph(capture);
}

// A window picture is its frame image cut in 3 x 3 cells and drawn at the size its show gave.
TEST_F(ShownPictureFilterTest, AFilteredWindowKeepsItsSize) {
    Game_Picture& p = Add(1);
    picture_test::Show(p, "a.bmp", {.across = 80, .down = 40, .kind = 4});
    ASSERT_EQ(p.removed, 0);
    ASSERT_EQ(p.divisionsX, 80);
    p.ApplyEffect(24, 0, 0, 0, 0);
    ASSERT_NE(p.filterCopyGraph, -1);
    EXPECT_EQ(p.divisionsX, 80);
    EXPECT_EQ(p.divisionsY, 40);
    EXPECT_EQ(p.cellHandles.size(), 9u);
    ClearScreen(0);
    p.Draw(true);
    // The inverted frame covers its 80 x 40 pixels, its far corner too, and no more.
    EXPECT_EQ(ScreenPixel(2, 2), 0xFFFFFFu - picture_test::BlockColour(2, 2));
    EXPECT_NE(ScreenPixel(78, 38), 0u);
    EXPECT_EQ(ScreenPixel(82, 20), 0u);
    EXPECT_EQ(ScreenPixel(20, 42), 0u);
    p.ApplyEffect(27, 0, 0, 0, 0);
    EXPECT_EQ(p.divisionsX, 80);
    EXPECT_EQ(p.divisionsY, 40);
}

}  // namespace
