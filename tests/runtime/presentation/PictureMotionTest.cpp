// Moves, corner moves, erases, the delayed operations, the per-frame counters and the properties
// of one picture.
#include <gtest/gtest.h>

#include <vector>

#include "PictureCallsSupport.h"
#include "runtime/base/DebugWindow.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/base/RuntimeError.h"
#include "runtime/base/ShellGlobals.h"

namespace {

using namespace picture_calls_test;

class PictureMotionTest : public PictureTest {};

TEST_F(PictureMotionTest, MoveGlidesFromWhereThePictureIsAndCountsByTheFrameStep) {
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    MoveTo(p, 100, 0, 10);
    for (int i = 0; i < 5; ++i) p.Update();
    EXPECT_EQ(p.GetProperty(0), 50);
    EXPECT_EQ(p.framesLeft, 5);
    for (int i = 0; i < 6; ++i) p.Update();
    EXPECT_EQ(p.GetProperty(0), 100);
    EXPECT_EQ(p.framesLeft, -1);

    // A second move four frames into the first starts from where five counts had taken it: the
    // move counts once itself before it takes the current value.
    Game_Picture q = ImagePicture(0, 0, 10, 10);
    MoveTo(q, 100, 0, 10);
    for (int i = 0; i < 4; ++i) q.Update();
    MoveTo(q, 0, 0, 10);
    EXPECT_EQ(q.xStart, 50.0);
    EXPECT_EQ(q.x, 0.0);
    EXPECT_EQ(q.framesLeft, 10);

    // At 30 frames per second a 10-frame move ends after 5 updates.
    FrameMultiplier = 2;
    Game_Picture r = ImagePicture(0, 0, 10, 10);
    MoveTo(r, 100, 0, 10);
    for (int i = 0; i < 4; ++i) r.Update();
    EXPECT_EQ(r.GetProperty(0), 80);
    r.Update();
    EXPECT_EQ(r.GetProperty(0), 100);
}

TEST_F(PictureMotionTest, MoveKeepsWhatItIsToldToKeepAndMovesRelatively) {
    Game_Picture p = ImagePicture(40, 30, 10, 10);
    p.zoomX = p.zoomXStart = 120;
    p.Move(40, 30, 3, 128, 2, 0, 200, KeepValue, 900, 0x969696, 0, false);
    // A zoom pair with one kept value changes neither zoom.
    EXPECT_EQ(p.zoomX, 120.0);
    EXPECT_EQ(p.zoomY, 100.0);
    EXPECT_EQ(p.pattern, 3);  // beyond the one cell: reported, but the target stands
    EXPECT_EQ(p.opacity, 128);
    EXPECT_EQ(p.blendKind, 2);
    EXPECT_EQ(p.angle, 900);
    EXPECT_EQ(p.colourR, 127);

    Game_Picture q = ImagePicture(40, 30, 10, 10);
    MoveTo(q, 10, -5, 0, true);
    EXPECT_EQ(q.x, 50.0);
    EXPECT_EQ(q.y, 25.0);

    // With free corners every corner moves by the relative amount; an absolute move puts the
    // corners' average on the point.
    Game_Picture c = ImagePicture(0, 0, 10, 10);
    c.freeTransform = 1;
    c.cornerX = {0, 20, 0, 20};
    c.cornerY = {0, 0, 10, 10};
    MoveTo(c, 10, 10, 0, true);
    EXPECT_EQ(c.cornerX, (std::array<double, 4>{10, 30, 10, 30}));
    EXPECT_EQ(c.cornerY, (std::array<double, 4>{10, 10, 20, 20}));
    MoveTo(c, 100, 100, 0);
    EXPECT_EQ(c.cornerX, (std::array<double, 4>{90, 110, 90, 110}));
    EXPECT_EQ(c.cornerY, (std::array<double, 4>{95, 95, 105, 105}));
}

TEST_F(PictureMotionTest, PatternBeyondTheCellsIsReportedAndStartsNoMove) {
    shell_test::ReportCapture capture;
    Game_Picture p = ImagePicture(0, 0, 16, 16, 4);
    p.Move(50, 0, 6, KeepValue, kKeepBlendKind, 10, KeepValue, KeepValue, KeepValue, kKeepColourBit,
           0, false);
    ASSERT_EQ(shell_test::ReportCapture::reports().size(), 1u);
    EXPECT_NE(shell_test::ReportCapture::reports()[0].first.find("ID1"), std::string::npos);
    EXPECT_NE(shell_test::ReportCapture::reports()[0].first.find("Max4"), std::string::npos);
    EXPECT_EQ(p.pattern, 6);
    EXPECT_EQ(p.x, 50.0);
    EXPECT_EQ(p.framesLeft, -1);
    // Drawing shows the last cell instead of reading past the list.
    p.Draw(true);
    const auto puts = recorder.Of("putStretched");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].args[4], 504);
}

TEST_F(PictureMotionTest, CornerMoveStartsFromTheDrawnRectangle) {
    Game_Picture p = ImagePicture(100, 50, 40, 20);
    p.anchor = p.anchorStart = 5;  // top centre
    p.MoveCorners(0, 0, 0, 0, 0, 0, 0, 0, KeepValue, KeepValue, kKeepBlendKind, 10, KeepValue,
                  KeepValue, KeepValue, kKeepColourBit, 0, true);
    EXPECT_EQ(p.cornerXStart, (std::array<double, 4>{80, 120, 80, 120}));
    EXPECT_EQ(p.cornerYStart, (std::array<double, 4>{50, 50, 70, 70}));
    EXPECT_EQ(p.cornerX, p.cornerXStart);
    EXPECT_EQ(p.drawnLeft, 80.0);
    EXPECT_EQ(p.drawnRight, 120.0);
    EXPECT_EQ(p.freeTransform, 1);
    EXPECT_EQ(p.framesLeft, 10);

    // The next corner moves glide on from the current corners.
    p.MoveCorners(0, 0, 40, 0, 0, 20, 40, 20, KeepValue, KeepValue, kKeepBlendKind, 10, KeepValue,
                  KeepValue, KeepValue, kKeepColourBit, 0, false);
    EXPECT_EQ(p.cornerXStart, (std::array<double, 4>{80, 120, 80, 120}));
    for (int i = 0; i < 5; ++i) p.Update();
    p.MoveCorners(0, 0, 10, 0, 0, 10, 10, 10, KeepValue, KeepValue, kKeepBlendKind, 10, KeepValue,
                  KeepValue, KeepValue, kKeepColourBit, 0, false);
    EXPECT_EQ(p.cornerXStart, (std::array<double, 4>{32, 72, 32, 72}));
    EXPECT_EQ(p.cornerYStart, (std::array<double, 4>{20, 20, 40, 40}));
    EXPECT_EQ(p.cornerX, (std::array<double, 4>{0, 10, 0, 10}));
}

// A script that asks for the opacity of a fading picture reads the opacity it is drawn with: the
// erase runs the picture's one move counter, and the opacity pair read on that counter rose from
// the show's start (0 for a new picture) while the picture faded out.
TEST_F(PictureMotionTest, TheOpacityAskedForDuringAnEraseIsTheFadingOne) {
    struct Case {
        std::int32_t start, target, frames, updates, asked;
    };
    const Case cases[] = {
        {0, 200, 20, 0, 200}, {0, 200, 20, 5, 150},  {0, 200, 20, 19, 10},
        {85, 85, 60, 30, 42}, {255, 255, 4, 1, 191},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.frames << " " << c.updates);
        Game_Picture p = ImagePicture(0, 0, 10, 10);
        p.opacity = c.target;
        p.opacityStart = c.start;
        p.Erase(c.frames, 0, kKeepColourBit);
        for (int i = 0; i < c.updates; ++i) p.Update();
        EXPECT_EQ(p.GetProperty(5), c.asked);
    }
}

// A move of any form in the middle of a fade goes on from the opacity reached (one count further,
// as every move counts once before it takes the current values) instead of dropping back to the
// fade's start: a picture on corners fading in does not blink out when a script moves it.
TEST_F(PictureMotionTest, AMoveInTheMiddleOfAFadeGoesOnFromTheOpacityReached) {
    struct Case {
        const char* what;
        bool onCorners;
        bool cornerMove;
    };
    const Case cases[] = {
        {"move", false, false},
        {"move of a picture on corners", true, false},
        {"first corner move", false, true},
        {"corner move of a picture on corners", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Game_Picture p = ImagePicture(20, 20, 10, 10);
        if (c.onCorners) {
            p.freeTransform = 1;
            p.cornerX = p.cornerXStart = {20, 30, 20, 30};
            p.cornerY = p.cornerYStart = {20, 20, 30, 30};
        }
        p.opacity = 200;
        p.opacityStart = 0;
        p.framesLeft = p.framesTotal = 10;
        for (int i = 0; i < 5; ++i) p.Update();
        ASSERT_EQ(p.GetProperty(5), 100);
        if (c.cornerMove) {
            p.MoveCorners(40, 20, 50, 20, 40, 30, 50, 30, KeepValue, KeepValue, kKeepBlendKind, 10,
                          KeepValue, KeepValue, KeepValue, kKeepColourBit, 0, false);
        } else {
            MoveTo(p, 60, 20, 10);
        }
        EXPECT_EQ(p.GetProperty(5), 120);
        for (int i = 0; i < 5; ++i) p.Update();
        EXPECT_EQ(p.GetProperty(5), 160);
    }
}

TEST_F(PictureMotionTest, ErasesFadeOrEndAtOnceAndGiveUpTheirImage) {
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    p.Erase(20, 0, kKeepColourBit);
    for (int i = 0; i < 19; ++i) {
        p.Update();
        ASSERT_EQ(p.GetProperty(9), 1) << i;
    }
    p.Erase(5, 0, kKeepColourBit);  // a second erase during the fade does nothing
    EXPECT_EQ(p.framesLeft, 1);
    p.Update();
    EXPECT_EQ(p.GetProperty(9), 0);
    EXPECT_EQ(p.removed, 1);
    EXPECT_EQ(p.hidden, 1);
    EXPECT_EQ(PictureImageCache.releasingPicture.at("pic.png"), 1);

    // An erase below one frame ends the picture at once and notes its image as released too.
    PictureImageCache.releaseCandidates.clear();
    Game_Picture q = ImagePicture(0, 0, 10, 10);
    q.fileName = "other.png";
    q.Erase(0, 0, kKeepColourBit);
    EXPECT_EQ(q.removed, 1);
    EXPECT_EQ(q.graphHandle, 0);
    EXPECT_EQ(PictureImageCache.releaseCandidates.count("other.png"), 1u);
}

TEST_F(PictureMotionTest, DelayedOperationsRunInOrderWhenTheirWaitIsOver) {
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    p.Move(30, 0, KeepValue, KeepValue, kKeepBlendKind, 0, KeepValue, KeepValue, KeepValue,
           kKeepColourBit, 3, false);
    p.Erase(0, 5, kKeepColourBit);
    ASSERT_EQ(p.delayedOperations.size(), 2u);
    EXPECT_EQ(p.x, 0.0);
    // Queued during frame F, counted down by the updates of F, F + 1 and F + 2, run in F + 3.
    for (int i = 0; i < 3; ++i) p.Update();
    EXPECT_EQ(p.x, 0.0);
    p.Update();
    EXPECT_EQ(p.x, 30.0);
    ASSERT_EQ(p.delayedOperations.size(), 1u);
    p.Update();
    EXPECT_EQ(p.removed, 0);
    p.Update();
    EXPECT_EQ(p.removed, 1);
    EXPECT_TRUE(p.delayedOperations.empty());
    EXPECT_TRUE(p.delayedStrings.empty());
}

TEST_F(PictureMotionTest, ARunningDelayedOperationWritesItsWatchLine) {
    const bool savedTestPlay = TestPlay;
    const std::int32_t savedOpen = DebugWindowOpen, savedDirty = DebugWindowDirty;
    const std::string savedText = DebugWindowText;
    TestPlay = true;
    DebugWindowOpen = 1;
    DebugWindowDirty = 0;
    DebugWindowText.clear();
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    p.delayedOperations = {{0, 3, 0, kKeepColourBit, 0},
                           {0, 2, 5, 6, KeepValue, KeepValue, 15, 0, KeepValue, KeepValue,
                            KeepValue, kKeepColourBit, 0}};
    p.delayedStrings = {{"", "erase 1"}, {"", ""}};
    p.Update();
    EXPECT_EQ(DebugWindowText, "erase 1\r\n");
    EXPECT_EQ(DebugWindowDirty, 1);
    EXPECT_EQ(p.removed, 1);
    EXPECT_EQ(p.x, 5.0);
    EXPECT_TRUE(p.delayedOperations.empty());
    TestPlay = savedTestPlay;
    DebugWindowOpen = savedOpen;
    DebugWindowDirty = savedDirty;
    DebugWindowText = savedText;
}

TEST_F(PictureMotionTest, PatternAnimationSteps) {
    struct Case {
        int mode;
        std::vector<int> shown;
    };
    const Case cases[] = {{0, {2, 3, 4}}, {1, {2, 3, 4, 1, 2, 3}}, {2, {2, 3, 4, 3, 2, 1, 2}}};
    for (const Case& c : cases) {
        Game_Picture p = ImagePicture(0, 0, 10, 10, 4);
        p.animFirst = 1;
        p.animLast = 4;
        p.animInterval = p.animCountdown = 5;
        p.animMode = c.mode;
        p.animPattern = 1;
        std::vector<int> seen;
        for (int frame = 1; frame <= 5 * static_cast<int>(c.shown.size()) + 10; ++frame) {
            const int before = p.animPattern;
            p.Update();
            if (p.animPattern != before) {
                EXPECT_EQ(frame % 5, 0) << c.mode;
                seen.push_back(p.animPattern);
            }
            if (seen.size() == c.shown.size()) break;
        }
        EXPECT_EQ(seen, c.shown) << c.mode;
        if (c.mode == 0) {
            // Once runs to its last pattern, writes it as the target and stops.
            for (int i = 0; i < 10; ++i) p.Update();
            EXPECT_EQ(p.pattern, 4);
            EXPECT_EQ(p.animInterval, 0);
        } else {
            EXPECT_EQ(p.pattern, 1);
        }
    }
}

TEST_F(PictureMotionTest, EffectCountersRunDownAndTheEndlessShakeSwings) {
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    p.shakeCount = 100000;
    p.shakePeriod = 2;
    p.shakeCounter = 4;
    p.flashLeft = 2;
    p.angleEffect = 90;
    p.angleEffectCounter = 3;
    p.angleEffectTotal = 3;
    for (int i = 0; i < 1000; ++i) {
        p.Update();
        ASSERT_GE(p.shakeCount, 100000);
        ASSERT_LE(p.shakeCount, 100001);
    }
    EXPECT_EQ(p.flashLeft, 0);
    EXPECT_EQ(p.angleEffectStart, 90);
    EXPECT_EQ(p.angleOpacityEffectOn, 1);
    p.angleEffect = 0;
    p.Update();
    EXPECT_EQ(p.angleOpacityEffectOn, 0);

    Game_Picture q = ImagePicture(0, 0, 10, 10);
    q.shakeCount = 2;
    q.shakePeriod = 1;
    q.shakeCounter = 2;
    for (int i = 0; i < 10; ++i) q.Update();
    EXPECT_EQ(q.shakeCount, 0);
}

TEST_F(PictureMotionTest, MoviesLoopOrStopAndComeBackFromASave) {
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    p.isMovie = 1;
    p.movieLoop = 1;
    p.moviePlaying = 1;
    recorder.moviePlaying = 0;  // it has reached its end
    recorder.moviePosition = 5000;
    p.Update();
    EXPECT_EQ(p.moviePosition, 0);
    EXPECT_EQ(p.moviePlaying, 1);
    EXPECT_EQ(recorder.Of("movieSeek").size(), 1u);

    Game_Picture q = ImagePicture(0, 0, 10, 10);
    q.isMovie = 1;
    q.moviePlaying = 1;
    recorder.moviePlaying = 0;
    recorder.moviePosition = 5000;
    q.Update();
    EXPECT_EQ(q.moviePlaying, 0);
    EXPECT_EQ(q.moviePosition, 5000);

    recorder.calls.clear();
    Game_Picture r = ImagePicture(0, 0, 10, 10);
    r.movieRestorePending = 1;
    r.moviePosition = 1234;
    r.movieRate = 150;
    r.movieVolume = 50;
    r.moviePlaying = 0;
    MovieVolumeSetting = 80;
    r.Update();
    MovieVolumeSetting = 100;
    EXPECT_EQ(r.movieRestorePending, 0);
    EXPECT_EQ(recorder.Of("movieSeek").at(0).args[1], 1234);
    EXPECT_DOUBLE_EQ(recorder.Of("movieRate").at(0).args[1], 1.5);
    // 10000 - (100 - 50 x 80 / 100)^3 / 100
    EXPECT_EQ(recorder.Of("movieVolume").at(0).args[0], 7840);
    EXPECT_EQ(recorder.Of("moviePause").size(), 1u);
}

TEST_F(PictureMotionTest, PositionSizeZoomAndShownProperties) {
    Game_Picture linked = ImagePicture(100, 40, 10, 10);
    linked.mapLinked = 1;
    TheMapState.displayX = 128;  // quarter pixels: the map scrolled by 32
    EXPECT_EQ(linked.GetProperty(0), 68);
    EXPECT_EQ(linked.GetProperty(1), 40);

    Game_Picture figure = FigurePicture(0, 0, 100, 50, 0);
    figure.zoomX = figure.zoomY = 200;
    EXPECT_EQ(figure.GetProperty(2), 200);
    EXPECT_EQ(figure.GetProperty(3), 100);
    Game_Picture cells = ImagePicture(0, 0, 16, 16, 8);
    cells.zoomX = cells.zoomY = 300;
    EXPECT_EQ(cells.GetProperty(2), 16);
    EXPECT_EQ(cells.GetProperty(3), 16);

    struct ZoomCase {
        double zx, zy;
        int row7;
    };
    for (const ZoomCase& c :
         {ZoomCase{100, 150, 150}, ZoomCase{120, 150, 120}, ZoomCase{100, 100, 100}}) {
        Game_Picture p = ImagePicture(0, 0, 10, 10);
        p.zoomX = p.zoomXStart = c.zx;
        p.zoomY = p.zoomYStart = c.zy;
        EXPECT_EQ(p.GetProperty(7), c.row7) << c.zx << " " << c.zy;
    }

    Game_Picture plain = ImagePicture(0, 0, 10, 10);
    for (int row = 13; row <= 20; ++row) EXPECT_EQ(plain.GetProperty(row), -1) << row;
    EXPECT_EQ(plain.GetProperty(23), -1);
    EXPECT_EQ(plain.GetProperty(-1), -1);
    EXPECT_EQ(plain.GetProperty(10), -1);
    plain.freeTransform = 1;
    plain.cornerX = plain.cornerXStart = {1, 21, 3, 23};
    plain.cornerY = plain.cornerYStart = {2, 4, 32, 34};
    EXPECT_EQ(plain.GetProperty(0), 12);
    EXPECT_EQ(plain.GetProperty(1), 18);
    EXPECT_EQ(plain.GetProperty(19), 23);
    EXPECT_EQ(plain.GetProperty(20), 34);
}

TEST_F(PictureMotionTest, MoviePositionReadsTheLengthNearTheEndOfAStoppedMovie) {
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    recorder.movieFrames = 30;
    recorder.movieFrameTime = 33334;  // 30 frames of 33.334 ms: 1000 ms
    struct Case {
        int position, playing, expected;
    };
    for (const Case& c : {Case{980, 0, 1000}, Case{970, 0, 970}, Case{980, 1, 980}}) {
        recorder.moviePosition = c.position;
        p.moviePlaying = c.playing;
        EXPECT_EQ(p.GetProperty(21), c.expected) << c.position << " " << c.playing;
    }
    EXPECT_EQ(p.GetProperty(22), 1000);
    recorder.movieFrameTime = -1;  // not a movie
    recorder.movieFrames = -1;
    EXPECT_EQ(p.GetProperty(22), 0);
}

TEST_F(PictureMotionTest, MouseOverATurnedPictureFollowsItsTurnedOutline) {
    struct Case {
        int version, mx, my, over;
    };
    // A 100 x 100 picture at (100, 100) turned by 45 degrees.
    const Case cases[] = {
        {314, 150, 150, 1},  // centre
        {314, 103, 103, 0},  // a corner of the unturned box, outside the turned square
        {314, 150, 215, 1},  // below the box, inside the turned square
        {314, 150, 79, 1},   // within a pixel of a turned corner
        {314, 260, 150, 0}, {229, 103, 103, 1},  // older games test the unturned box
        {229, 150, 215, 0},
    };
    for (const Case& c : cases) {
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(c.version);
        Game_Picture p = ImagePicture(100, 100, 100, 100);
        p.angle = p.angleStart = 450;
        TheInput.mouseX = c.mx;
        TheInput.mouseY = c.my;
        EXPECT_EQ(p.GetProperty(8), c.over) << c.version << " " << c.mx << "," << c.my;
    }
    TheBasicData.settingNumbers[15] = 314;
    Game_Picture removed = ImagePicture(100, 100, 100, 100);
    removed.removed = 1;
    TheInput.mouseX = TheInput.mouseY = 150;
    EXPECT_EQ(removed.GetProperty(8), 0);

    // Free corners: inside the quadrilateral only.
    Game_Picture quad = ImagePicture(0, 0, 10, 10);
    quad.freeTransform = 1;
    quad.cornerX = quad.cornerXStart = {100, 200, 50, 250};
    quad.cornerY = quad.cornerYStart = {100, 100, 200, 200};
    TheInput.mouseX = 60;
    TheInput.mouseY = 110;
    EXPECT_EQ(quad.GetProperty(8), 0);
    TheInput.mouseX = 150;
    TheInput.mouseY = 150;
    EXPECT_EQ(quad.GetProperty(8), 1);
}

// A string turns about its anchor point, where its text is drawn from: the mouse is over it where
// the text turned about that point lies, not where its box would lie turned about its centre.
TEST_F(PictureMotionTest, MouseOverATurnedStringFollowsItsTurnAboutItsAnchor) {
    TheBasicData.settingNumbers[15] = 314;
    struct Case {
        int anchor, mx, my, over;
    };
    // A 100 x 40 string at (100, 100) turned a quarter turn.
    const Case cases[] = {
        {0, 80, 150, 1},   // anchored top-left: turned about (100, 100) over 60..100, 100..200
        {0, 150, 120, 0},  // the centre of the unturned box, off the turned text
        {1, 100, 100, 1},  // centred: turned about its centre, over 80..120, 50..150
        {1, 100, 60, 1},  {1, 140, 100, 0},
        {4, 120, 20, 1},  // anchored bottom-right: about (100, 100), over 100..140, 0..100
        {4, 50, 80, 0},
    };
    for (const Case& c : cases) {
        Game_Picture p = ImagePicture(100, 100, 100, 40);
        p.isString = 1;
        p.anchor = p.anchorStart = static_cast<std::int16_t>(c.anchor);
        p.angle = p.angleStart = 900;
        TheInput.mouseX = c.mx;
        TheInput.mouseY = c.my;
        EXPECT_EQ(p.GetProperty(8), c.over) << c.anchor << " " << c.mx << "," << c.my;
    }
}

// A plain image's drawn box is where it is seen; a turned image and a string keep theirs unturned,
// without the map's scroll and without the effect zoom, and the mouse-over test moves it there.
struct MouseOverKind {
    const char* what;
    int angle, isString;
};
constexpr MouseOverKind kMouseOverKinds[] = {{"plain", 0, 0}, {"turned", 450, 0}, {"string", 0, 1}};

// A map-linked picture is tested where it is drawn, scrolled with the map, whether it is plain,
// turned or a string (whose drawn box is kept unturned and unscrolled).
TEST_F(PictureMotionTest, MouseOverAMapLinkedPictureFollowsTheScrolledMap) {
    TheBasicData.settingNumbers[15] = 314;
    for (const auto& k : kMouseOverKinds) {
        // A 100 x 100 picture at (100, 100), on a map scrolled 128 pixels to the right.
        Game_Picture p = ImagePicture(100, 100, 100, 100);
        p.mapLinked = 1;
        p.isString = static_cast<std::uint8_t>(k.isString);
        p.angle = p.angleStart = k.angle;
        TheMapState.displayX = 128 * 4;
        TheInput.mouseY = 150;
        TheInput.mouseX = 150 - 128;  // the centre as drawn
        EXPECT_EQ(p.GetProperty(8), 1) << k.what;
        TheInput.mouseX = 150 + 20;  // where it would stand unscrolled, off it as drawn
        EXPECT_EQ(p.GetProperty(8), 0) << k.what;
    }
    TheMapState.displayX = 0;
}

// The effect zoom moves and scales a picture about the effect's centre; the mouse-over property
// holds the mouse against the zoomed picture, whether it is plain, turned or a string (whose
// drawn box is kept without the effect zoom).
TEST_F(PictureMotionTest, MouseOverAPictureZoomedByTheEffectFollowsTheZoom) {
    TheBasicData.settingNumbers[15] = 314;
    for (const auto& k : kMouseOverKinds) {
        // A 100 x 100 picture at (100, 100), doubled about (0, 0) with a shift of 10 to the
        // right: drawn over 210..410 across and 200..400 down.
        Game_Picture p = ImagePicture(100, 100, 100, 100);
        p.isString = static_cast<std::uint8_t>(k.isString);
        p.angle = p.angleStart = k.angle;
        p.effectZoomScale = p.effectZoomScaleStart = 200;
        p.shiftX = p.shiftXStart = 10;
        TheInput.mouseX = 310;  // the centre as drawn
        TheInput.mouseY = 300;
        EXPECT_EQ(p.GetProperty(8), 1) << k.what;
        TheInput.mouseX = 160;  // the centre of the unzoomed box, off the picture as drawn
        TheInput.mouseY = 150;
        EXPECT_EQ(p.GetProperty(8), 0) << k.what;
        if (k.angle != 0) {
            // The turned image is drawn about the centre the property tests.
            recorder.calls.clear();
            p.Draw(true);
            const auto puts = recorder.Of("putRotatedScaled");
            ASSERT_EQ(puts.size(), 1u);
            EXPECT_EQ(puts[0].args[0], 310.0);
            EXPECT_EQ(puts[0].args[1], 300.0);
            EXPECT_EQ(puts[0].args[4], 2.0);
            EXPECT_EQ(puts[0].args[5], 2.0);
        }
    }
}

}  // namespace
