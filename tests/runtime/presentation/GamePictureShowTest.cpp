// Showing pictures: images, divisions and their reports, cut-outs, figures and windows, movies,
// starts and targets of the move a show begins, the map link, strings and delayed shows.
#include <gtest/gtest.h>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/Windows/DxClock.h"
#include "runtime/presentation/PictureTestSupport.h"
#include "tests/Source/Library/Main/Windows/MediaFoundationFixtures.h"
#include "tools/movie/MovieWriter.h"

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <tuple>

#include "runtime/base/DebugWindow.h"
#include "runtime/base/GameFolderFiles.h"
#include "runtime/base/RunningScript.h"
#include "runtime/presentation/GraphicCache.h"

namespace {

using picture_test::BlockColour;
using picture_test::GraphHeight;
using picture_test::GraphWidth;
using picture_test::Show;
using picture_test::ShowArgs;
using shell_test::ReportCapture;

// The movies' clock stands still: a movie's position moves only when the test seeks it.
std::int64_t FrozenMicroseconds() {
    return 5'000'000;
}

class PictureShowTest : public picture_test::PictureFixture {
  protected:
    void SetUp() override {
        ZiDaz::SetMicrosecondClockOverride(&FrozenMicroseconds);
        PictureFixture::SetUp();
    }
    void TearDown() override {
        PictureFixture::TearDown();
        ZiDaz::SetMicrosecondClockOverride(nullptr);
    }
    void WriteMovie(const std::string& name, int frames) {
        velk::movie::MovieSpec spec;
        spec.width = 32;
        spec.height = 16;
        spec.frames = frames;
        const velk::movie::Bytes bytes = velk::movie::WriteTheoraMovie(spec);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(PictureShowTest, DivisionsGiveCellsRowByRowAndBadDivisionsAreReported) {
    ReportCapture capture;
    Game_Picture& p = Add(1);
    Show(p, "a.bmp", {.across = 4, .down = 2});
    EXPECT_TRUE(capture.reports().empty());
    EXPECT_EQ(p.hidden, 0);
    EXPECT_EQ(p.removed, 0);
    ASSERT_EQ(p.cellHandles.size(), 8u);
    EXPECT_EQ(p.width, 16);
    EXPECT_EQ(p.height, 16);
    EXPECT_EQ(p.imageWidth, 64);
    EXPECT_EQ(p.imageHeight, 32);
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GraphWidth(p.cellHandles[i]), 16);
        ClearScreen(0);
        ASSERT_EQ(ZiDaz::PutGraph(0, 0, p.cellHandles[i], 0), 0);
        EXPECT_EQ(ScreenPixel(8, 8),
                  BlockColour(static_cast<int>(i % 4) * 16, static_cast<int>(i / 4) * 16));
    }

    // More divisions than pixels: one cell, reported.
    Game_Picture& q = Add(2);
    Show(q, "a.bmp", {.across = 100, .down = 1});
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first,
              "分割数が画像サイズより大きすぎます！ 横100分割 縦1分割  サイズX=64 Y=32");
    EXPECT_EQ(q.removed, 0);
    EXPECT_EQ(q.cellHandles.size(), 1u);
    EXPECT_EQ(q.width, 64);
    EXPECT_EQ(q.divisionsX, 1);

    // 10000 cells or more: not shown.
    capture.reports().clear();
    Game_Picture& r = Add(3);
    Show(r, "a.bmp", {.across = 100, .down = 100});
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first,
              "【エラー】ﾋﾟｸﾁｬ 3 の分割数が10000個以上です！ > 横100 縦100");
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.graphHandle, 0);
}

TEST_F(PictureShowTest, DivisionsBelowOneShowTheWholeImageAndAreReportedInTestPlayOnly) {
    for (bool testPlay : {false, true}) {
        SCOPED_TRACE(testPlay);
        ReportCapture capture;
        TestPlay = testPlay;
        Game_Picture& p = Add(testPlay ? 2 : 1);
        Show(p, "a.bmp", {.across = 0, .down = 0});
        EXPECT_EQ(capture.reports().size(), testPlay ? 1u : 0u);
        if (testPlay) {
            EXPECT_EQ(capture.reports()[0].first,
                      "[ﾃｽﾄ時専用ｴﾗｰ] ﾋﾟｸﾁｬ 2 が分割数(ｻｲｽﾞ)0以下です！ > 横0 縦0");
        }
        EXPECT_EQ(p.removed, 0);
        EXPECT_EQ(p.cellHandles.size(), 1u);
        EXPECT_EQ(p.width, 64);
    }
}

// Showing an image opens its file once: the shows of it that follow take it from the picture
// cache and count nothing more toward the frame's budget of command steps.
TEST_F(PictureShowTest, OnlyTheShowThatOpensTheFileCountsTowardTheFramesSteps) {
    const std::int32_t saved = CommandStepCounter;
    CommandStepCounter = 0;
    Show(Add(1), "a.bmp");
    const std::int32_t opened = CommandStepCounter;
    EXPECT_GE(opened, static_cast<std::int32_t>(kFileOpenSteps));
    for (std::int32_t id = 2; id <= 100; ++id) Show(Add(id), "a.bmp");
    EXPECT_EQ(CommandStepCounter, opened);
    EXPECT_EQ(pictures.back().width, 64);
    CommandStepCounter = saved;
}

// A damaged image (a 1024 x 1024 PNG whose second row is refused, by each of the two PNG readers)
// counts its bytes read and its pixels decoded toward the frame's budget, and is decoded once:
// shown again and again it is reported each time, nothing more, until the picture cache is
// emptied or the game writes a file; test play decodes it at every show, as it reads every image
// afresh.
TEST_F(PictureShowTest, ADamagedImageCountsItsDecodingAndIsDecodedOnceAScene) {
    const std::size_t fileBytes = graphics_test::WriteRefusedPng(dir / "damaged.png", 1024);
    ASSERT_GT(fileBytes, 0u);
    constexpr std::uint64_t kDecoded = 2 * 1024 * 1024;
    const std::int32_t savedSteps = CommandStepCounter;
    ReportCapture capture;
    // The pixels decoded and the steps counted by a show.
    auto show = [&](std::int32_t id) {
        const std::uint64_t pixels = ZiDaz::CountDecodedImagePixels();
        CommandStepCounter = 0;
        Show(Add(id), "damaged.png");
        EXPECT_EQ(pictures.back().graphHandle, 0);
        return std::pair{ZiDaz::CountDecodedImagePixels() - pixels, CommandStepCounter};
    };
    const auto decodingSteps =
        static_cast<std::int32_t>(fileBytes / kFileBytesPerStep + kDecoded / kDecodedPixelsPerStep);
    const auto [pixels, steps] = show(1);
    EXPECT_EQ(pixels, kDecoded);
    EXPECT_GE(steps, static_cast<std::int32_t>(kFileOpenSteps) + decodingSteps);
    for (std::int32_t id = 2; id <= 50; ++id)
        EXPECT_EQ(show(id), (std::pair<std::uint64_t, std::int32_t>{0, 0}));
    ASSERT_EQ(capture.reports().size(), 50u);
    for (const auto& report : capture.reports()) EXPECT_EQ(report, capture.reports()[0]);

    ClearPictureImageCache();
    EXPECT_EQ(show(51).first, kDecoded);
    EXPECT_EQ(show(52).first, 0u);
    ASSERT_EQ(gamefolder::WriteFile(gamefolder::OpenRoot(dir.string()).Get(), "note.txt", "x"),
              gamefolder::Result::Done);
    EXPECT_EQ(show(53).first, kDecoded);
    TestPlay = true;
    EXPECT_EQ(show(54).first, kDecoded);
    EXPECT_EQ(show(55).first, kDecoded);
    CommandStepCounter = savedSteps;
}

TEST_F(PictureShowTest, NamesThatGiveNoImageRemoveThePictureAndOnlyMissingFilesAreReported) {
    struct Case {
        const char* name;
        const char* report;  // line 1, or null for none
    };
    ASSERT_TRUE(std::ofstream(dir / "junk.png") << "not an image");
    for (const Case& c : {Case{"", nullptr}, Case{"<<ERROR>>", nullptr},
                          Case{"none.bmp", "【ピクチャ表示】ファイル読み込みエラー"},
                          Case{"<UNKNOWN>", "【ピクチャ表示】ファイル読み込みエラー"},
                          Case{"junk.png", "【ピクチャ表示】ファイル読み込みエラー"}}) {
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        Game_Picture& p = Add(1);
        Show(p, c.name);
        EXPECT_EQ(p.removed, 1);
        ASSERT_EQ(capture.reports().size(), c.report ? 1u : 0u);
        if (c.report) {
            EXPECT_EQ(capture.reports()[0].first, c.report);
            EXPECT_NE(capture.reports()[0].second.find(DataPath + c.name), std::string::npos);
        }
    }
}

TEST_F(PictureShowTest, ACutOutShowsItsRectangleHeldInsideTheImage) {
    ReportCapture capture;
    struct Case {
        const char* source;
        std::int32_t cutX, cutY, cutWidth, cutHeight, width, height;
    };
    for (const Case& c : {Case{"<CUT/X10-50/Y0-20>a.bmp", 10, 0, 40, 20, 40, 20},
                          // Beyond the image: held to what is left of it.
                          Case{"<CUT/X40-100/Y30-90>a.bmp", 40, 30, 24, 2, 24, 2},
                          Case{"<CUT/X90-100/Y0-5>a.bmp", 63, 0, 1, 5, 1, 5}}) {
        SCOPED_TRACE(c.source);
        Game_Picture& p = Add(1);
        Show(p, c.source);
        EXPECT_EQ(p.removed, 0);
        EXPECT_EQ(p.cutOut, 1);
        EXPECT_EQ(p.cutX, c.cutX);
        EXPECT_EQ(p.cutY, c.cutY);
        EXPECT_EQ(p.cutWidth, c.cutWidth);
        EXPECT_EQ(p.cutHeight, c.cutHeight);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.fileName, c.source);
    }
    // The image is cached under its own name.
    EXPECT_GE(PictureImageCache.Find("a.bmp", 1, 1), 0);
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(PictureShowTest, FigureTextsGiveTheirKindParameterAndFill) {
    struct Case {
        const char* text;
        std::int32_t kind, param, fill;
        const char* report;  // line 1, or null
        bool removed;
    };
    const char* const kNoMode = "[ピクチャ表示]対応する図形モードがありません　＞　FileName";
    const char* const kBadTri =
        "[ピクチャ表示] <TRI-??"
        "?>で入力可能な???は DOWN,LEFT,RIGHT,UP のみです";
    for (const Case& c :
         {Case{"<SQUARE>", 0, -1, 1, nullptr, false},
          Case{"<SQUARE>FRAME", 0, -1, 0, nullptr, false},
          Case{"<LINE>FRAME", 1, -1, 1, nullptr, false},
          Case{"<CIRCLE>FRAME", 2, -1, 0, nullptr, false},
          Case{"<TRI-DOWN>", 3, 1, 1, nullptr, false}, Case{"<TRI-LEFT>", 3, 2, 1, nullptr, false},
          Case{"<TRI-RIGHT>FRAME", 3, 3, 0, nullptr, false},
          Case{"<TRI-UP>", 3, 4, 1, nullptr, false}, Case{"<TRI-UP>FRAME", 3, 4, 0, nullptr, false},
          Case{"<TRI-NORTH>", 3, -1, 1, kBadTri, false},
          Case{"<GRADX-999-000>", 4, 999000, 1, nullptr, false},
          Case{"<GRADY-911-119>FRAME", 4, -1, 1, kNoMode, true},
          Case{"<GRADY-911-119>", 5, 911119, 1, nullptr, false},
          Case{"<GRADX-99-000>", -1, -1, 1, kNoMode, true},
          Case{"<square>", -1, -1, 1, kNoMode, true}}) {
        SCOPED_TRACE(c.text);
        ReportCapture capture;
        Game_Picture& p = Add(1);
        Show(p, c.text, {.across = 120, .down = 40, .kind = 4});
        EXPECT_EQ(p.removed, c.removed ? 1 : 0);
        ASSERT_EQ(capture.reports().size(), c.report ? 1u : 0u);
        if (c.report) {
            EXPECT_EQ(capture.reports()[0].first, c.report);
        }
        if (c.removed) continue;
        EXPECT_EQ(p.isFigure, 1);
        EXPECT_EQ(p.figureKind, c.kind);
        EXPECT_EQ(p.figureParam, c.param);
        EXPECT_EQ(p.figureFill, c.fill);
        EXPECT_EQ(p.divisionsX, 120);
        EXPECT_EQ(p.divisionsY, 40);
        EXPECT_EQ(p.fileName, c.text);
    }
}

TEST_F(PictureShowTest, AWindowPictureTakesItsImageInNineCellsAndKeepsItsSize) {
    ASSERT_TRUE(graphics_test::WriteBmp(dir / "skin.bmp", 48, 48, BlockColour));
    Game_Picture& p = Add(1);
    Show(p, "skin.bmp", {.across = 200, .down = 80, .blendWord = kBlendWordTiledFrame, .kind = 4});
    EXPECT_EQ(p.removed, 0);
    EXPECT_EQ(p.cellHandles.size(), 9u);
    EXPECT_EQ(p.figureKind, -1);
    EXPECT_EQ(p.tileFrame, 1);
    EXPECT_EQ(p.divisionsX, 200);
    EXPECT_EQ(p.divisionsY, 80);
    EXPECT_GE(PictureImageCache.Find("skin.bmp", 3, 3), 0);
}

TEST_F(PictureShowTest, AMovieLoopsByItsNameAndEveryShowRestartsIt) {
    WriteMovie("intro_loop.ogv", 30);
    WriteMovie("intro.ogv", 30);
    for (const auto& [name, loop] : {std::pair{"intro_loop.ogv", 1}, std::pair{"intro.ogv", 0}}) {
        SCOPED_TRACE(name);
        ReportCapture capture;
        Game_Picture& p = Add(loop ? 1 : 2);
        Show(p, name);
        ASSERT_EQ(p.removed, 0);
        EXPECT_TRUE(capture.reports().empty());
        EXPECT_EQ(p.isMovie, 1);
        EXPECT_EQ(p.movieLoop, loop);
        EXPECT_EQ(p.moviePlaying, 1);
        EXPECT_EQ(ZiDaz::IsGraphMoviePlaying(p.graphHandle), 1);
        ASSERT_EQ(ZiDaz::SeekGraphMovie(p.graphHandle, 500), 0);
        EXPECT_GT(ZiDaz::GetGraphMoviePosition(p.graphHandle), 0);
        Show(p, name);
        EXPECT_EQ(ZiDaz::GetGraphMoviePosition(p.graphHandle), 0);
    }
    // Other movie formats are no images and fail as such.
    ReportCapture capture;
    ASSERT_TRUE(std::ofstream(dir / "clip.mp4") << "an mp4 file");
    Game_Picture& p = Add(3);
    Show(p, "clip.mp4");
    EXPECT_EQ(p.removed, 1);
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_NE(capture.reports()[0].second.find("画像データにできませんでした"), std::string::npos);
}

// A movie paused by the effect and started again by a show plays on at its speed when the picture
// takes its movie state back (from a save, or after the graphics device was restored), rather
// than standing still at the speed 0 the pause noted.
std::atomic<std::int64_t> gMovieNowUs{5'000'000};
std::int64_t MovieNow() {
    return gMovieNowUs.load();
}

TEST_F(PictureShowTest, AMovieShownAgainAfterAPausePlaysOnWhenItsStateIsRestored) {
    ZiDaz::SetMicrosecondClockOverride(&MovieNow);
    WriteMovie("intro.ogv", 30);
    Game_Picture& p = Add(1);
    Show(p, "intro.ogv");
    p.ApplyEffect(18, 50, 0, 0, 0);
    p.ApplyEffect(18, 0, 0, 0, 0);
    ASSERT_EQ(ZiDaz::IsGraphMoviePlaying(p.graphHandle), 0);
    Show(p, "intro.ogv");
    p.Update();
    ASSERT_EQ(p.moviePlaying, 1);
    // What a loaded save or a device restore asks of the picture.
    p.movieRestorePending = 1;
    p.Update();
    EXPECT_EQ(p.moviePlaying, 1);
    const std::int32_t before = ZiDaz::GetGraphMoviePosition(p.graphHandle);
    gMovieNowUs += 400'000;
    EXPECT_EQ(ZiDaz::GetGraphMoviePosition(p.graphHandle) - before, 200);
    // A save that noted speed 0 (as the pause once did), for a movie playing or paused, plays it
    // at its normal speed, the paused one from the show that starts it again.
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing);
        if (!playing) p.ApplyEffect(18, 0, 0, 0, 0);
        p.Update();
        p.movieRate = 0;
        p.movieRestorePending = 1;
        p.Update();
        if (!playing) Show(p, "intro.ogv");
        const std::int32_t from = ZiDaz::GetGraphMoviePosition(p.graphHandle);
        gMovieNowUs += 400'000;
        EXPECT_EQ(ZiDaz::GetGraphMoviePosition(p.graphHandle) - from, 400);
    }
}

// Test play takes a file for a movie by its name only: a movie under another name is read as an
// image, and the report says what the file is and which names test play opens as movies, where it
// once blamed memory; a file that is no movie keeps the memory report.
TEST_F(PictureShowTest, InTestPlayAMovieUnderAnotherNameIsReportedAsAMovie) {
    if (!ZiDaz::mftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(
        ZiDaz::mftest::Ffmpeg("-f lavfi -i testsrc=size=32x16:rate=10:duration=0.3 -c:v wmv2 " +
                              ZiDaz::mftest::Quoted(dir / "clip.wmv")));
    WriteMovie("clip.ogv", 10);
    ASSERT_TRUE(std::ofstream(dir / "broken.png") << "no image");
    TestPlay = true;
    const struct {
        const char* name;
        int removed;
        const char* reported;  // a part of the report's text, or null for none
    } cases[] = {{"clip.wmv", 1,
                  "は動画ファイルです。テストプレイで動画として読み込めるのは"
                  "拡張子が .mp4 .ogv .mpg .avi のファイルだけです。"},
                 {"clip.ogv", 0, nullptr},
                 {"broken.png", 1, "画像データにできませんでした。メモリ不足の疑いがあります。"}};
    int id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReportCapture capture;
        Game_Picture& p = Add(id++);
        Show(p, c.name);
        EXPECT_EQ(p.removed, c.removed);
        if (c.reported == nullptr) {
            EXPECT_TRUE(capture.reports().empty());
            EXPECT_EQ(p.isMovie, 1);
            continue;
        }
        ASSERT_EQ(capture.reports().size(), 1u);
        EXPECT_NE(capture.reports()[0].second.find(c.reported), std::string::npos)
            << capture.reports()[0].second;
    }
    TestPlay = false;
}

TEST_F(PictureShowTest, ANewPictureFadesInWhereItStandsAndAShownOneGoesOnFromItsState) {
    Game_Picture& p = Add(1);
    Show(p, "a.bmp",
         {.x = 30,
          .y = 40,
          .opacity = 255,
          .frames = 30,
          .zoomX = 150,
          .angle = 900,
          .colourWord = 0xC86400});
    EXPECT_EQ(p.opacityStart, 0);
    EXPECT_EQ(p.opacity, 255);
    EXPECT_EQ(p.framesLeft, 30);
    EXPECT_EQ(p.framesTotal, 30);
    EXPECT_EQ(p.xStart, 30);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(p.zoomXStart, 150);
    EXPECT_EQ(p.angleStart, 900);
    // (200 - 100) * 2.55 is just below 255 in doubles, and truncates.
    EXPECT_EQ(p.colourR, 254);
    EXPECT_EQ(p.colourG, 0);
    EXPECT_EQ(p.colourB, -254);
    EXPECT_EQ(p.colourRStart, 254);

    for (int i = 0; i < 30; ++i) p.AdvanceMove();
    // Shown again with another image: the starts are where the picture is, the colour is kept.
    Show(p, "b.bmp",
         {.x = 90, .y = 40, .opacity = 100, .frames = 10, .colourWord = kKeepColourBit});
    EXPECT_EQ(p.opacityStart, 255);
    EXPECT_EQ(p.opacity, 100);
    EXPECT_EQ(p.xStart, 30);
    EXPECT_EQ(p.x, 90);
    EXPECT_EQ(p.zoomXStart, 150);
    EXPECT_EQ(p.zoomX, 100);
    EXPECT_EQ(p.colourR, 254);
    EXPECT_EQ(p.fileName, "b.bmp");
    EXPECT_EQ(p.width, 100);

    // Half way through that move, a show takes the position reached (after its own count).
    for (int i = 0; i < 4; ++i) p.AdvanceMove();
    Show(p, "b.bmp", {.x = 0, .y = 40, .frames = 10});
    EXPECT_EQ(p.xStart, 60);  // 90 + (30 - 90) * 5 / 10
}

// A show in the middle of a fade goes on from the opacity the picture has then, whatever it shows
// next and however it is placed: it neither drops back to the start of the fade nor jumps to its
// end.
TEST_F(PictureShowTest, AShowDuringAFadeGoesOnFromTheOpacityReached) {
    const auto onCorners = [](Game_Picture& p, const char* source, std::int32_t opacity,
                              std::int32_t frames) {
        p.ShowOnCorners(1, 1, 0, 0, 64, 0, 0, 32, 64, 32, 1, opacity, 0, frames, KeepValue,
                        KeepValue, KeepValue, 0, kNeutralColourWord, 0, false, 5, source);
    };
    struct Case {
        const char* name;
        std::function<void(Game_Picture&)> fade;  // 255 -> 0 or 0 -> 255 over 60 frames
        std::function<void(Game_Picture&)> show;  // toward 255 over 30 frames
    };
    const Case cases[] = {
        {"fading in, another image",
         [](Game_Picture& p) { Show(p, "a.bmp", {.opacity = 255, .frames = 60}); },
         [](Game_Picture& p) { Show(p, "b.bmp", {.opacity = 255, .frames = 30}); }},
        {"fading out by a move, the same image",
         [](Game_Picture& p) {
             Show(p, "a.bmp");
             p.Move(0, 0, 1, 0, 0, 60, 100, 100, 0, kKeepColourBit, 0, false);
         },
         [](Game_Picture& p) { Show(p, "a.bmp", {.opacity = 255, .frames = 30}); }},
        {"fading out by an erase, the same image",
         [](Game_Picture& p) {
             Show(p, "a.bmp");
             p.Erase(60, 0, kKeepColourBit);
         },
         [](Game_Picture& p) { Show(p, "a.bmp", {.opacity = 255, .frames = 30}); }},
        {"on corners, shown again there", [&](Game_Picture& p) { onCorners(p, "a.bmp", 255, 60); },
         [](Game_Picture& p) { Show(p, "a.bmp", {.opacity = 255, .frames = 30}); }},
        {"put on corners",
         [](Game_Picture& p) { Show(p, "a.bmp", {.opacity = 255, .frames = 60}); },
         [&](Game_Picture& p) { onCorners(p, "b.bmp", 255, 30); }},
        {"on corners, moved", [&](Game_Picture& p) { onCorners(p, "a.bmp", 255, 60); },
         [](Game_Picture& p) {
             p.Move(10, 10, KeepValue, 255, kKeepBlendKind, 30, KeepValue, KeepValue, KeepValue,
                    kKeepColourBit, 0, false);
         }},
        {"on corners, corners moved", [&](Game_Picture& p) { onCorners(p, "a.bmp", 255, 60); },
         [](Game_Picture& p) {
             p.MoveCorners(0, 0, 80, 0, 0, 40, 80, 40, KeepValue, 255, kKeepBlendKind, 30,
                           KeepValue, KeepValue, KeepValue, kKeepColourBit, 0, false);
         }},
        {"fading out by a move, corners moved",
         [](Game_Picture& p) {
             Show(p, "a.bmp");
             p.Move(0, 0, 1, 0, 0, 60, 100, 100, 0, kKeepColourBit, 0, false);
         },
         [](Game_Picture& p) {
             p.MoveCorners(0, 0, 80, 0, 0, 40, 80, 40, KeepValue, 255, kKeepBlendKind, 30,
                           KeepValue, KeepValue, KeepValue, kKeepColourBit, 0, false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pictures.clear();
        Game_Picture& p = Add(1);
        c.fade(p);
        for (int i = 0; i < 20; ++i) p.Update();
        // The show counts its own frame first, as a frame of the fade would.
        Game_Picture next = p;
        next.Update();
        const std::int32_t reached = next.GetProperty(5);
        ASSERT_GT(reached, 40);
        ASSERT_LT(reached, 215);
        c.show(p);
        EXPECT_EQ(p.GetProperty(5), reached);
        p.Draw(true);
        EXPECT_EQ(p.drawnOpacity, reached);
        for (int i = 0; i < 30; ++i) p.Update();
        EXPECT_EQ(p.GetProperty(5), 255);
    }
}

TEST_F(PictureShowTest, ChangingTheAnchorMovesTheStartSoThePictureDoesNotJump) {
    Game_Picture& p = Add(1);
    Show(p, "b.bmp", {.x = 200, .y = 100});
    Show(p, "b.bmp", {.x = 200, .y = 100, .frames = 20, .anchor = 1});
    EXPECT_EQ(p.anchor, 1);
    EXPECT_EQ(p.xStart, 250);
    EXPECT_EQ(p.yStart, 125);
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 100);
}

TEST_F(PictureShowTest, AMapLinkedPictureTakesTheMapOffsetOnce) {
    TheMapState.displayX = 4 * 50 + 3;
    TheMapState.displayY = -4 * 20 - 3;
    Game_Picture& p = Add(1);
    Show(p, "a.bmp", {.x = 10, .y = 10, .blendWord = kBlendWordMapLink});
    EXPECT_EQ(p.mapLinked, 1);
    EXPECT_EQ(p.x, 60);
    EXPECT_EQ(p.y, -10);
    Show(p, "a.bmp", {.x = 5, .y = 5, .blendWord = kBlendWordMapLink, .relative = true});
    EXPECT_EQ(p.x, 65);
    EXPECT_EQ(p.y, -5);
    // Unlinked by a relative show: the offset comes off again.
    Show(p, "a.bmp", {.x = 0, .y = 0, .relative = true});
    EXPECT_EQ(p.mapLinked, 0);
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 15);
}

TEST_F(PictureShowTest, APatternBeyondTheCellsIsReportedAndStartsNoMove) {
    ReportCapture capture;
    Game_Picture& p = Add(4);
    Show(p, "a.bmp", {.across = 4, .down = 2, .pattern = 9, .frames = 20});
    ASSERT_EQ(capture.reports().size(), 1u);
    EXPECT_EQ(capture.reports()[0].first,
              "ｴﾗｰ【ピクチャ】パターン番号が大きすぎます！ >ID4 パターン9(Max8)");
    EXPECT_EQ(p.removed, 0);
    EXPECT_EQ(p.pattern, 9);
    EXPECT_NE(p.framesTotal, 20);
}

// A string picture draws its text every frame: an inline image whose file is missing gets one
// box for the showing, also after a map change emptied the graphic cache.
TEST_F(PictureShowTest, AStringPictureReportsAMissingInlineImageOncePerShowing) {
    ReportCapture capture;
    Game_Picture& p = Add(1);
    const std::string text = std::string("\x01\x02\x17") + "none.png]";
    auto frames = [&p] {
        for (int i = 0; i < 10; ++i) {
            p.Update();
            p.Draw(true);
        }
    };
    p.ShowString(0, 0, 1, 255, 0, 0, 100, 100, 0, 0, kNeutralColourWord, 0, false, text);
    frames();
    EXPECT_EQ(capture.reports().size(), 1u);
    ClearGraphicCache();
    frames();
    EXPECT_EQ(capture.reports().size(), 1u);
    p.ShowString(0, 0, 1, 255, 0, 0, 100, 100, 0, 0, kNeutralColourWord, 0, false, text);
    frames();
    EXPECT_EQ(capture.reports().size(), 2u);
}

TEST_F(PictureShowTest, AStringPictureAlwaysFadesInInPlace) {
    Game_Picture& p = Add(1);
    Show(p, "a.bmp", {.x = 10, .y = 10});
    const std::string name = p.fileName;
    p.ShowString(50, 60, 1, 255, 0, 20, 100, 100, 0, 0, kNeutralColourWord, 0, false, "Hello");
    EXPECT_EQ(p.isString, 1);
    EXPECT_EQ(p.graphHandle, 0);
    EXPECT_TRUE(p.fileName.empty());
    EXPECT_TRUE(p.previousFileName.empty());
    EXPECT_EQ(p.text.sourceText, "Hello");
    EXPECT_EQ(p.xStart, 50);
    EXPECT_EQ(p.yStart, 60);
    EXPECT_EQ(p.opacityStart, 0);
    EXPECT_EQ(p.framesLeft, 20);
    EXPECT_EQ(p.text.originX, 50.0f);
    // The image it showed is released.
    EXPECT_EQ(PictureImageCache.releaseCandidates.count(name), 1u);
}

TEST_F(PictureShowTest, AStringPictureShownAgainWithAnEmptyStringHasNoSize) {
    Game_Picture& p = Add(1);
    p.ShowString(0, 0, 1, 255, 0, 0, 100, 100, 0, 0, kNeutralColourWord, 0, false, "Hello");
    EXPECT_GT(p.GetProperty(2), 0);
    EXPECT_GT(p.GetProperty(3), 0);
    // A label cleared by an empty string keeps no size of the text it showed (its width, height
    // and the area under the mouse).
    p.ShowString(0, 0, 1, 255, 0, 0, 100, 100, 0, 0, kNeutralColourWord, 0, false, "");
    EXPECT_EQ(p.GetProperty(2), 0);
    EXPECT_EQ(p.GetProperty(3), 0);
    p.ShowString(0, 0, 1, 255, 0, 0, 100, 100, 0, 0, kNeutralColourWord, 0, false, "Hi");
    EXPECT_GT(p.GetProperty(2), 0);
}

// A string shown on a picture that stood on four corners is placed by its position: it reads its
// position back and a move takes it along, where the corners it no longer has held both.
TEST_F(PictureShowTest, AStringShownOverAPictureOnCornersIsPlacedByItsPosition) {
    Game_Picture& p = Add(1);
    Show(p, "a.bmp");
    p.ShowOnCorners(1, 1, 0, 0, 64, 0, 0, 32, 64, 32, 1, 255, 0, 0, KeepValue, KeepValue, KeepValue,
                    0, kNeutralColourWord, 0, false, 5, "a.bmp");
    ASSERT_EQ(p.freeTransform, 1);
    p.ShowString(100, 50, 1, 255, 0, 0, 100, 100, 0, 0, kNeutralColourWord, 0, false, "Hello");
    EXPECT_EQ(p.GetProperty(0), 100);
    EXPECT_EQ(p.GetProperty(1), 50);
    EXPECT_EQ(p.GetProperty(13), -1);
    p.Move(120, 70, 1, 255, 0, 0, 100, 100, 0, kKeepColourBit, 0, false);
    p.Draw(false);
    EXPECT_EQ(p.text.originX, 120.0f);
    EXPECT_EQ(p.text.originY, 70.0f);
    EXPECT_EQ(p.drawnLeft, 120);
    EXPECT_EQ(p.drawnTop, 70);
}

TEST_F(PictureShowTest, ADelayedShowIsQueuedWithEveryArgumentAndChangesNothingElse) {
    Game_Picture& p = Add(1);
    Show(p, "a.bmp",
         {.x = 1,
          .y = 2,
          .pattern = 3,
          .opacity = 4,
          .blendWord = 0x101,
          .frames = 5,
          .zoomX = 6,
          .zoomY = 7,
          .angle = 8,
          .anchor = 2,
          .colourWord = 9,
          .delay = 3,
          .relative = true});
    p.ShowString(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2, false, "text");
    p.ShowOnCorners(1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 1, true, 5,
                    "a.bmp");
    ASSERT_EQ(p.delayedOperations.size(), 3u);
    EXPECT_EQ(p.delayedOperations[0],
              (std::vector<std::int32_t>{3, 0, 1, 1, 1, 2, 3, 4, 0x101, 5, 6, 7, 8, 2, 9, 1}));
    EXPECT_EQ(p.delayedOperations[1],
              (std::vector<std::int32_t>{2, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
    EXPECT_EQ(p.delayedOperations[2],
              (std::vector<std::int32_t>{1, 5, 1,  1,  1,  2,  3,  4,  5,  6,  7,
                                         8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 1}));
    EXPECT_EQ(p.delayedStrings,
              (std::vector<std::vector<std::string>>{{"a.bmp"}, {"text"}, {"a.bmp"}}));
    EXPECT_EQ(p.hidden, 1);
    EXPECT_EQ(p.graphHandle, 0);
    EXPECT_TRUE(p.fileName.empty());

    // In test play with the debug window open each entry also keeps its watch line.
    const std::int32_t savedOpen = DebugWindowOpen;
    for (const auto& [testPlay, open, strings] :
         {std::tuple{true, 1, 2u}, std::tuple{true, 0, 1u}, std::tuple{false, 1, 1u}}) {
        TestPlay = testPlay;
        DebugWindowOpen = open;
        p.delayedStrings.clear();
        p.delayedOperations.clear();
        Show(p, "a.bmp", {.delay = 1});
        ASSERT_EQ(p.delayedStrings.size(), 1u);
        EXPECT_EQ(p.delayedStrings[0].size(), strings);
    }
    DebugWindowOpen = savedOpen;
}

TEST_F(PictureShowTest, AnUncachedLoadGivesThePictureItsOwnGraphAndAFailureKeepsTheOldOne) {
    ReportCapture capture;
    Game_Picture& p = Add(1);
    ASSERT_TRUE(p.LoadImageUncached(2, 2, "a.bmp"));
    EXPECT_TRUE(PictureImageCache.entries.empty());
    EXPECT_EQ(p.cellHandles.size(), 4u);
    EXPECT_EQ(p.width, 32);
    EXPECT_EQ(p.height, 16);
    EXPECT_EQ(p.imageWidth, 64);
    const std::int32_t graph = p.graphHandle;
    EXPECT_FALSE(p.LoadImageUncached(1, 1, "none.bmp"));
    EXPECT_EQ(p.graphHandle, graph);
    EXPECT_EQ(p.width, 32);
    EXPECT_EQ(capture.reports().size(), 1u);
    ZiDaz::DestroyGraph(graph);
}

TEST_F(PictureShowTest, AShowOnCornersStartsFromTheDrawnRectangleAndMovesItsCorners) {
    Game_Picture& p = Add(1);
    Show(p, "a.bmp", {.x = 10, .y = 10});
    p.drawnLeft = 10, p.drawnRight = 74, p.drawnTop = 10, p.drawnBottom = 42;
    p.ShowOnCorners(1, 1, 0, 0, 100, 0, 0, 100, 100, 100, 1, 255, 0, 10, KeepValue, KeepValue,
                    KeepValue, 0, kNeutralColourWord, 0, false, 5, "a.bmp");
    EXPECT_EQ(p.freeTransform, 1);
    EXPECT_EQ(p.cornerXStart, (std::array<double, 4>{10, 74, 10, 74}));
    EXPECT_EQ(p.cornerYStart, (std::array<double, 4>{10, 10, 42, 42}));
    EXPECT_EQ(p.cornerX, (std::array<double, 4>{0, 100, 0, 100}));
    EXPECT_EQ(p.cornerY, (std::array<double, 4>{0, 0, 100, 100}));
    EXPECT_EQ(p.framesLeft, 10);

    // A new picture on corners starts on its corners, from transparent.
    Game_Picture& q = Add(2);
    q.ShowOnCorners(1, 1, 5, 6, 7, 8, 9, 10, 11, 12, 1, 255, 0, 10, KeepValue, KeepValue, KeepValue,
                    0, kNeutralColourWord, 0, true, 5, "a.bmp");
    EXPECT_EQ(q.cornerXStart, (std::array<double, 4>{5, 7, 9, 11}));
    EXPECT_EQ(q.cornerX, q.cornerXStart);
    EXPECT_EQ(q.cornerYStart, (std::array<double, 4>{6, 8, 10, 12}));
    EXPECT_EQ(q.opacityStart, 0);
    EXPECT_EQ(q.angleStart, 0);
}

TEST_F(PictureShowTest, AShowOnAFreelyTransformedPictureMovesItsCornersUntilTheImageChanges) {
    Game_Picture& p = Add(1);
    Show(p, "a.bmp");
    p.MoveCorners(0, 0, 41, 0, 0, 21, 41, 21, KeepValue, KeepValue, kKeepBlendKind, 0, KeepValue,
                  KeepValue, KeepValue, kKeepColourBit, 0, false);
    ASSERT_EQ(p.freeTransform, 1);
    // The same image: the corners move together so that their truncated centre lands on (x, y).
    Show(p, "a.bmp", {.x = 100, .y = 50});
    EXPECT_EQ(p.freeTransform, 1);
    EXPECT_EQ(p.cornerX, (std::array<double, 4>{80, 121, 80, 121}));
    EXPECT_EQ(p.cornerY, (std::array<double, 4>{40, 40, 61, 61}));
    // Another image ends the free transform: the picture stands at the corners' centre, which a
    // relative show takes unrounded.
    Show(p, "b.bmp", {.x = 10, .y = 0, .relative = true});
    EXPECT_EQ(p.freeTransform, 0);
    EXPECT_EQ(p.x, 110.5);
    EXPECT_EQ(p.y, 50.5);
}

// A map-linked picture put on four corners glides from where it is drawn on the scrolled map: put
// on the corners it already covers, it stays where it is from the first frame of the move on.
TEST_F(PictureShowTest, AMapLinkedPictureOnCornersStartsWhereItIsDrawn) {
    Game_Picture& p = Add(1);
    Show(p, "a.bmp", {.x = 60, .y = 40, .blendWord = kBlendWordMapLink});
    TheMapState.displayX = 40 * 4;
    TheMapState.displayY = 8 * 4;
    // Drawn over (20, 32) to (84, 64).
    const auto drawnAtItsPlace = [&p](const char* when) {
        SCOPED_TRACE(when);
        ClearScreen(0);
        p.Draw(true);
        EXPECT_EQ(ScreenPixel(24, 36), BlockColour(0, 0));
        EXPECT_EQ(ScreenPixel(80, 60), BlockColour(63, 31));
        EXPECT_EQ(ScreenPixel(18, 36), 0u);
        EXPECT_EQ(ScreenPixel(86, 60), 0u);
    };
    drawnAtItsPlace("shown");
    p.ShowOnCorners(1, 1, 20, 32, 84, 32, 20, 64, 84, 64, 1, 255, kBlendWordMapLink, 10, KeepValue,
                    KeepValue, KeepValue, 0, kNeutralColourWord, 0, false, 5, "a.bmp");
    ASSERT_EQ(p.freeTransform, 1);
    drawnAtItsPlace("the move's first frame");
    for (int i = 0; i < 5; ++i) p.Update();
    drawnAtItsPlace("halfway");
    for (int i = 0; i < 6; ++i) p.Update();
    drawnAtItsPlace("at the end");

    // Shifted and zoomed by the effects as well, the picture starts the move where it was drawn.
    Game_Picture& q = Add(2);
    Show(q, "a.bmp", {.x = 20, .y = 32, .blendWord = kBlendWordMapLink});
    q.effectZoomScale = q.effectZoomScaleStart = 200;
    q.shiftX = q.shiftXStart = 6;
    ClearScreen(0);
    q.Draw(true);
    // (20, 32) to (84, 64) doubled about (0, 0) and shifted: (46, 64) to (174, 128).
    const std::array<double, 4> before = {q.drawnLeft, q.drawnRight, q.drawnTop, q.drawnBottom};
    EXPECT_EQ(before, (std::array<double, 4>{46, 174, 64, 128}));
    q.ShowOnCorners(1, 1, 0, 0, 10, 0, 0, 10, 10, 10, 1, 255, kBlendWordMapLink, 10, KeepValue,
                    KeepValue, KeepValue, 0, kNeutralColourWord, 0, false, 5, "a.bmp");
    ClearScreen(0);
    q.Draw(true);
    EXPECT_EQ((std::array<double, 4>{q.drawnLeft, q.drawnRight, q.drawnTop, q.drawnBottom}),
              before);
    EXPECT_EQ(ScreenPixel(50, 68), BlockColour(0, 0));
    EXPECT_EQ(ScreenPixel(44, 68), 0u);
}

}  // namespace
