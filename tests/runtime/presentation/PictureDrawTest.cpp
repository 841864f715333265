// Drawing one picture, checked at the library calls it makes: fades, both brightness passes, the
// screen tone of system pictures, the skip tests, the paths of every kind and the stored geometry.
#include <gtest/gtest.h>

#include <vector>

#include "PictureCallsSupport.h"
#include "runtime/world/Game_Character.h"

namespace {

using namespace picture_calls_test;

class PictureDrawTest : public PictureTest {
  protected:
    std::vector<std::vector<double>> Args(const std::string& kind) const {
        std::vector<std::vector<double>> out;
        for (const auto& c : recorder.Of(kind)) out.push_back(c.args);
        return out;
    }
};

TEST_F(PictureDrawTest, AFadeOutDrawsAtItsShareOfTheOpacity) {
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    p.framesTotal = 0;
    p.Draw(false);
    EXPECT_EQ(p.framesTotal, 1);

    p.opacity = p.opacityStart = 200;
    p.Erase(20, 0, kKeepColourBit);
    std::vector<int> drawn;
    while (!p.removed) {
        p.Draw(true);
        drawn.push_back(p.drawnOpacity);
        p.Update();
    }
    std::vector<int> expected;
    for (int n = 20; n >= 1; --n) expected.push_back(200 * n / 20);
    EXPECT_EQ(drawn, expected);
    EXPECT_EQ(drawn.back(), 10);
}

TEST_F(PictureDrawTest, ColoursDarkenInTheFirstPassAndLightenInAnAdditiveSecond) {
    struct Case {
        int colourWord;
        std::vector<std::vector<double>> bright;
        std::vector<std::vector<double>> blend;
    };
    const Case cases[] = {
        {150 << 16 | 100 << 8 | 100,
         {{255, 255, 255}, {127, 0, 0}, {255, 255, 255}},
         {{1, 255}, {2, 255}, {0, 255}}},
        {50 << 16 | 100 << 8 | 100, {{128, 255, 255}, {255, 255, 255}}, {{1, 255}, {0, 255}}},
        // 2.55 is a little below itself in doubles: 100 and 0 give 254 and -254.
        {100 << 16 | 200 << 8 | 0,
         {{255, 255, 1}, {0, 254, 0}, {255, 255, 255}},
         {{1, 255}, {2, 255}, {0, 255}}},
    };
    for (const Case& c : cases) {
        recorder.calls.clear();
        Game_Picture p = ImagePicture(10, 10, 20, 20);
        p.Move(10, 10, KeepValue, KeepValue, kKeepBlendKind, 0, KeepValue, KeepValue, KeepValue,
               c.colourWord, 0, false);
        p.Draw(true);
        EXPECT_EQ(Args("bright"), c.bright) << std::hex << c.colourWord;
        EXPECT_EQ(Args("blend"), c.blend) << std::hex << c.colourWord;
        EXPECT_EQ(recorder.Of("putStretched").size(), c.blend.size() - 1);
    }
}

TEST_F(PictureDrawTest, SystemPicturesTakeTheDarkPartOfTheScreenTone) {
    struct Case {
        int id, version, red;
    };
    TheSystemState.toneCurrent = {-100, 0, 0};
    for (const Case& c : {Case{-5, 306, 155}, Case{-5, 305, 255}, Case{5, 314, 255}}) {
        recorder.calls.clear();
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(c.version);
        Game_Picture p = ImagePicture(10, 10, 20, 20);
        p.id = c.id;
        p.Draw(true);
        ASSERT_FALSE(Args("bright").empty());
        EXPECT_EQ(Args("bright")[0], (std::vector<double>{double(c.red), 255, 255}))
            << c.id << " " << c.version;
    }
}

TEST_F(PictureDrawTest, PlainImagesOffTheScreenAreSkipped) {
    struct Case {
        double x, y;
        bool drawn;
    };
    // A 100 x 20 image on a 640 x 480 screen.
    const Case cases[] = {{0, -25, true}, {0, -31, false}, {-101, 0, false}, {-100, 0, true},
                          {640, 0, true}, {641, 0, false}, {0, 480, true},   {0, 481, false}};
    for (const Case& c : cases) {
        recorder.calls.clear();
        Game_Picture p = ImagePicture(c.x, c.y, 100, 20);
        p.Draw(true);
        EXPECT_EQ(recorder.Of("putStretched").size(), c.drawn ? 1u : 0u) << c.x << "," << c.y;
    }
    // Nothing is drawn without a pattern or an opacity, nor when only the geometry is asked for.
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    recorder.calls.clear();
    p.Draw(false);
    p.pattern = 0;
    p.Draw(true);
    p.pattern = 1;
    p.opacity = p.opacityStart = 0;
    p.Draw(true);
    EXPECT_TRUE(recorder.Draws().empty());
}

TEST_F(PictureDrawTest, PositionsRoundDownAndAreScaledOnlyAtTheCall) {
    // A centred picture of 5 x 3 at (0, 0): the half pixel goes to the left and up, not toward
    // zero.
    Game_Picture odd = ImagePicture(0, 0, 5, 3);
    odd.anchor = odd.anchorStart = 1;
    odd.Draw(true);
    EXPECT_EQ(odd.drawnLeft, -3.0);
    EXPECT_EQ(odd.drawnTop, -2.0);
    EXPECT_EQ(Args("putStretched").at(0), (std::vector<double>{-3, -2, 2, 1, 501}));

    // At screen scale 2 (a 640 x 480 window of a 320 x 240 game) game pixels double at the call.
    WindowScale = 2;
    struct Case {
        double x;
        bool drawn;
    };
    for (const Case& c : {Case{10, true}, Case{320, true}, Case{321, false}}) {
        recorder.calls.clear();
        Game_Picture p = ImagePicture(c.x, 5, 20, 10);
        p.Draw(true);
        ASSERT_EQ(recorder.Of("putStretched").size(), c.drawn ? 1u : 0u) << c.x;
        if (c.drawn) {
            EXPECT_EQ(Args("putStretched")[0],
                      (std::vector<double>{2 * c.x, 10, 2 * c.x + 40, 30, 501}));
        }
    }
}

TEST_F(PictureDrawTest, TurnedImagesTurnAboutTheirCentre) {
    struct Case {
        int angle, anchor, version;
        std::string call;
        double cx, cy;
        int zoom = 100;
    };
    // A 40 x 20 image at (100, 50). Game data before version 230 turns top- and bottom-centred
    // pictures about a point half the zoomed width to the right and half the zoomed height up.
    const Case cases[] = {
        {3600, 0, 314, "putStretched", 0, 0},       {1, 0, 314, "putRotatedScaled", 120, 60},
        {900, 1, 314, "putRotatedScaled", 100, 50}, {900, 5, 314, "putRotatedScaled", 100, 60},
        {900, 6, 314, "putRotatedScaled", 100, 40}, {900, 5, 230, "putRotatedScaled", 100, 60},
        {900, 0, 229, "putRotated", 120, 60},       {900, 1, 229, "putRotated", 100, 50},
        {900, 5, 229, "putRotated", 120, 50},       {900, 6, 229, "putRotated", 120, 30},
        {900, 6, 229, "putRotated", 140, 10, 200},
    };
    for (const Case& c : cases) {
        recorder.calls.clear();
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(c.version);
        Game_Picture p = ImagePicture(100, 50, 40, 20);
        p.zoomX = p.zoomXStart = p.zoomY = p.zoomYStart = c.zoom;
        p.angle = p.angleStart = c.angle;
        p.anchor = p.anchorStart = static_cast<std::int16_t>(c.anchor);
        p.Draw(true);
        ASSERT_EQ(recorder.Draws(), std::vector<std::string>{c.call}) << c.angle << " " << c.anchor;
        if (c.call == "putStretched") continue;
        const auto args = Args(c.call)[0];
        EXPECT_EQ(args[0], c.cx) << c.angle << " " << c.anchor;
        EXPECT_EQ(args[1], c.cy) << c.angle << " " << c.anchor;
        if (c.call == "putRotatedScaled") {
            EXPECT_EQ(args[2], 20);
            EXPECT_EQ(args[3], 10);
            EXPECT_NEAR(args[6], c.angle * 3.1415926535 / 1800, 1e-6);
        }
    }
}

TEST_F(PictureDrawTest, AGradientDrawsOneStripePerPixelAndAnEndPiece) {
    Game_Picture p = FigurePicture(10, 0, 10, 5, 4, 999000);
    p.Draw(true);
    const auto rects = Args("paintRectangle");
    ASSERT_EQ(rects.size(), 11u);
    for (int i = 0; i < 10; ++i) {
        const int grey = 255 - 255 * i / 10;
        EXPECT_EQ(rects[i], (std::vector<double>{double(10 + i), 0, double(11 + i), 5,
                                                 double(grey << 16 | grey << 8 | grey), 1}))
            << i;
    }
    EXPECT_EQ(rects[10], (std::vector<double>{20, 0, 20, 5, 0, 1}));

    recorder.calls.clear();
    Game_Picture down = FigurePicture(0, 0, 4, 2, 5, 9);  // black to (0, 0, 261 -> 255)
    down.Draw(true);
    const auto rows = Args("paintRectangle");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<double>{0, 0, 4, 1, 0, 1}));
    EXPECT_EQ(rows[2], (std::vector<double>{0, 2, 4, 2, 255, 1}));
}

TEST_F(PictureDrawTest, FiguresDrawTheirShapeAndKeepAFlip) {
    struct Case {
        int kind, param, fill;
        std::string call;
        std::vector<double> args;
    };
    // A 20 x 10 figure at (50, 0), white.
    const double white = 0xFFFFFF;
    const Case cases[] = {
        {0, -1, 1, "paintRectangle", {50, 0, 70, 10, white, 1}},
        {0, -1, 0, "paintRectangle", {50, 0, 70, 10, white, 0}},
        {1, -1, 3, "paintLine", {50, 0, 70, 10, white, 3}},
        {2, -1, 1, "paintEllipse", {60, 5, 10, 5, white, 1}},
        {3, 1, 1, "paintTriangle", {50, 0, 70, 0, 60, 10, white, 1}},
        {3, 2, 1, "paintTriangle", {70, 0, 70, 10, 50, 5, white, 1}},
        {3, 3, 1, "paintTriangle", {50, 0, 50, 10, 70, 5, white, 1}},
        {3, 4, 1, "paintTriangle", {50, 10, 70, 10, 60, 0, white, 1}},
        {3, 7, 1, "", {}},
        {9, -1, 1, "", {}},
    };
    for (const Case& c : cases) {
        recorder.calls.clear();
        Game_Picture p = FigurePicture(50, 0, 20, 10, c.kind, c.param);
        p.figureFill = c.fill;
        p.Draw(true);
        if (c.call.empty()) {
            EXPECT_TRUE(recorder.Draws().empty()) << c.kind << " " << c.param;
            continue;
        }
        ASSERT_EQ(recorder.Draws(), std::vector<std::string>{c.call}) << c.kind << " " << c.param;
        EXPECT_EQ(Args(c.call)[0], c.args) << c.kind << " " << c.param;
    }

    // Zoom -100: a box stays flipped, a window frame is put the right way round.
    recorder.calls.clear();
    Game_Picture box = FigurePicture(50, 0, 20, 10, 0);
    box.zoomX = box.zoomXStart = -100;
    box.Draw(true);
    EXPECT_EQ(Args("paintRectangle")[0], (std::vector<double>{50, 0, 30, 10, white, 1}));

    recorder.calls.clear();
    Game_Picture frame = FigurePicture(50, 0, 20, 10, -1);
    frame.width = frame.height = 4;
    for (int i = 0; i < 9; ++i) frame.cellHandles.push_back(600 + i);
    frame.zoomX = frame.zoomXStart = -100;
    frame.Draw(true);
    EXPECT_EQ(frame.drawnLeft, 30.0);
    EXPECT_EQ(frame.drawnRight, 50.0);
    const auto pieces = Args("putStretchedF");
    ASSERT_EQ(pieces.size(), 9u);
    EXPECT_EQ(pieces[0], (std::vector<double>{30, 0, 34, 4, 600}));
    EXPECT_EQ(pieces[3], (std::vector<double>{46, 6, 50, 10, 608}));
    EXPECT_EQ(pieces[7], (std::vector<double>{34, 4, 46, 6, 604}));
}

TEST_F(PictureDrawTest, ATiledWindowFrameRepeatsItsEdgesFromCentredOrigins) {
    Game_Picture frame = FigurePicture(0, 0, 20, 10, -1);
    frame.width = frame.height = 4;
    frame.tileFrame = 1;
    for (int i = 0; i < 9; ++i) frame.cellHandles.push_back(600 + i);
    frame.Draw(true);
    EXPECT_EQ(recorder.Of("putStretchedF").size(), 4u);
    const auto tiles = Args("putTiled");
    ASSERT_EQ(tiles.size(), 5u);
    // Cells 3, 5, 1, 4, 7: origins ((20 - 4) % 8) / 2 = 0 across and ((10 - 4) % 8) / 2 = 3 down.
    EXPECT_EQ(tiles[0], (std::vector<double>{0, 4, 4, 6, 0, 3, 1, 603}));
    EXPECT_EQ(tiles[2], (std::vector<double>{4, 0, 16, 4, 0, 0, 1, 601}));
    EXPECT_EQ(tiles[3], (std::vector<double>{4, 4, 16, 6, 0, 3, 1, 604}));
}

TEST_F(PictureDrawTest, BlendKindsOutsideTheTableDrawAsAlpha) {
    const int expected[15] = {1, 2, 3, 11, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int kind = 0; kind < 15; ++kind) {
        recorder.calls.clear();
        Game_Picture p = ImagePicture(0, 0, 10, 10);
        p.blendKind = kind;
        p.Draw(true);
        EXPECT_EQ(Args("blend").at(0)[0], expected[kind]) << kind;
    }
}

TEST_F(PictureDrawTest, CutOutsCornersFiltersAndMasks) {
    Game_Picture cut = ImagePicture(0, 0, 40, 20);
    cut.cutOut = 1;
    cut.cutX = 10;
    cut.cutWidth = 40;
    cut.cutHeight = 20;
    cut.Draw(true);
    EXPECT_EQ(Args("derive").at(0), (std::vector<double>{10, 0, 40, 20, 501, 7000}));
    EXPECT_EQ(Args("putStretched").at(0)[4], 7000);
    EXPECT_EQ(Args("destroy").at(0)[0], 7000);

    // Corners 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right reach the library around
    // the outline.
    recorder.calls.clear();
    Game_Picture quad = ImagePicture(0, 0, 10, 10);
    quad.freeTransform = 1;
    quad.cornerX = quad.cornerXStart = {0, 30, 5, 25};
    quad.cornerY = quad.cornerYStart = {0, 0, 20, 20};
    quad.pointFilter = 1;
    quad.maskUse = 1;
    quad.Draw(true);
    EXPECT_EQ(Args("putQuad").at(0), (std::vector<double>{0, 0, 30, 0, 25, 20, 5, 20, 501}));
    EXPECT_EQ(quad.drawnCorners, (std::array<double, 8>{0, 0, 30, 0, 5, 20, 25, 20}));
    EXPECT_EQ(recorder.calls.front().kind, "mask");
    // The point filter lasts for the picture: the game's own filter (its smooth scaling) is put
    // back after it, whichever it is.
    const std::uint8_t savedSmooth = SmoothScaling;
    for (const std::uint8_t smooth : {0, 1}) {
        SmoothScaling = smooth;
        recorder.calls.clear();
        quad.Draw(true);
        EXPECT_EQ(Args("filter"), (std::vector<std::vector<double>>{{0}, {double(smooth)}}));
    }
    SmoothScaling = savedSmooth;
}

TEST_F(PictureDrawTest, AStringIsPlacedByItsAnchorInDevicePixels) {
    struct Case {
        int scale, anchor;
        float ox, oy;
    };
    for (const Case& c :
         {Case{1, 1, 80, 40}, Case{2, 1, 160, 80}, Case{1, 4, 60, 30}, Case{1, 0, 100, 50}}) {
        WindowScale = c.scale;
        Game_Picture p = ImagePicture(100, 50, 40, 20, 0);
        p.graphHandle = 0;
        p.isString = 1;
        p.anchor = p.anchorStart = static_cast<std::int16_t>(c.anchor);
        p.Draw(false);
        EXPECT_EQ(p.text.originX, c.ox) << c.scale << " " << c.anchor;
        EXPECT_EQ(p.text.originY, c.oy) << c.scale << " " << c.anchor;
        EXPECT_EQ(p.drawnLeft, c.ox / c.scale);
        EXPECT_EQ(p.drawnRight, c.ox / c.scale + 40);
    }
}

TEST_F(PictureDrawTest, MapLinkedPicturesFollowTheDisplayAndWrapOnALoopingMap) {
    const auto savedWidth = TheMapState.mapData.header.width;
    TheMapState.mapData.header.width = 20;  // 320 pixels of 16
    TheMapState.loopX = 1;
    TheMapState.displayX = 4 * 200;
    Game_Picture p = ImagePicture(0, 0, 10, 10);
    p.mapLinked = 1;
    p.Draw(true);
    // The map repeats across the 640-pixel screen: the picture goes on the repeat about its
    // middle, two laps on.
    EXPECT_EQ(p.mapWrapX, 640);
    EXPECT_EQ(p.drawnLeft, 440.0);
    EXPECT_EQ(p.GetProperty(0), 440);
    EXPECT_EQ(Args("putStretched").at(0), (std::vector<double>{440, 0, 450, 10, 501}));
    TheMapState.loopX = 0;
    p.Draw(false);
    EXPECT_EQ(p.mapWrapX, 0);
    EXPECT_EQ(p.drawnLeft, -200.0);
    TheMapState.mapData.header.width = savedWidth;
}

// A looping map of 20 x 15 tiles repeats across the 640 x 480 screen. A map-linked picture goes
// on the repeat its map's characters are drawn on, whichever lap the display has wrapped to: one
// at a tile's corner sits at the corner of a character standing on that tile.
TEST_F(PictureDrawTest, MapLinkedPicturesOnALoopingMapSmallerThanTheScreenGoWithItsCharacters) {
    const auto savedWidth = TheMapState.mapData.header.width;
    const auto savedHeight = TheMapState.mapData.header.height;
    TheMapState.mapData.header.width = 20;
    TheMapState.mapData.header.height = 15;
    TheMapState.loopX = TheMapState.loopY = 1;
    Game_Character c;  // on tile (0, 0)
    // The same view, on different laps: the picture at map (0, 0) shows 400 and 300 in.
    for (const std::int32_t lap : {0, 1, -1}) {
        TheMapState.displayX = 4 * (-400 + 320 * lap);
        TheMapState.displayY = 4 * (-300 + 240 * lap);
        Game_Picture p = ImagePicture(0, 0, 10, 10);
        p.mapLinked = 1;
        p.Draw(true);
        EXPECT_EQ(p.drawnLeft, 400.0) << lap;
        EXPECT_EQ(p.drawnTop, 300.0) << lap;
        EXPECT_EQ(c.GetDrawX(true), 400 + TileSize / 2) << lap;
        EXPECT_EQ(c.GetDrawBaseY(true), 300 + TileSize) << lap;
    }
    // Wherever the display stands, and with camera offsets that move the repeat to the screen's
    // edge, the picture stays at the character's corner.
    for (const std::int32_t offset : {0, 250, -300}) {
        TheSystemState.playerCentreX = offset;
        TheSystemState.playerCentreY = -offset;
        for (std::int32_t d = 0; d < 320; d += 4) {
            TheMapState.displayX = 4 * d;
            TheMapState.displayY = 4 * (d * 3 / 4);
            Game_Picture p = ImagePicture(0, 0, 10, 10);
            p.mapLinked = 1;
            p.Draw(true);
            ASSERT_EQ(p.drawnLeft, c.GetDrawX(true) - TileSize / 2) << offset << " " << d;
            ASSERT_EQ(p.drawnTop, c.GetDrawBaseY(true) - TileSize) << offset << " " << d;
        }
    }
    TheSystemState.playerCentreX = TheSystemState.playerCentreY = 0;
    TheMapState.mapData.header.width = savedWidth;
    TheMapState.mapData.header.height = savedHeight;
}

// A game shown at twice its size wraps its map-linked pictures where it would at its own size:
// the screen they are tested against is the game's, not the window's twice as wide.
TEST_F(PictureDrawTest, MapLinkedPicturesWrapAlikeAtEveryScreenScale) {
    const auto savedWidth = TheMapState.mapData.header.width;
    const auto savedHeight = TheMapState.mapData.header.height;
    TheMapState.mapData.header.width = 20;   // 320 pixels of 16, as wide as the game's screen
    TheMapState.mapData.header.height = 15;  // 240, as high
    TheMapState.loopX = TheMapState.loopY = 1;
    TheMapState.displayX = 4 * 150;
    TheMapState.displayY = 4 * 150;
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        WindowScale = scale;
        ScreenWidth = 320 * scale;
        ScreenHeight = 240 * scale;
        // 50 pixels left of and above the screen: the map shows that spot 270 and 190 in.
        recorder.calls.clear();
        Game_Picture image = ImagePicture(100, 100, 10, 10);
        image.mapLinked = 1;
        image.Draw(true);
        EXPECT_EQ(image.mapWrapX, 320);
        EXPECT_EQ(image.mapWrapY, 240);
        EXPECT_EQ(image.drawnLeft, 270.0);
        EXPECT_EQ(image.drawnTop, 190.0);
        ASSERT_EQ(Args("putStretched").size(), 1u);
        EXPECT_EQ(
            Args("putStretched")[0],
            (std::vector<double>{270.0 * scale, 190.0 * scale, 280.0 * scale, 200.0 * scale, 501}));
        Game_Picture text = ImagePicture(100, 100, 40, 20, 0);
        text.graphHandle = 0;
        text.isString = 1;
        text.mapLinked = 1;
        text.Draw(false);
        EXPECT_EQ(text.mapWrapX, 320);
        EXPECT_EQ(text.text.originX, 270.0f * scale);
        EXPECT_EQ(text.text.originY, 190.0f * scale);
    }
    TheMapState.mapData.header.width = savedWidth;
    TheMapState.mapData.header.height = savedHeight;
}

TEST_F(PictureDrawTest, EffectsMoveTintAndZoomThePicture) {
    Game_Picture p = ImagePicture(100, 100, 20, 20);
    p.shiftX = 7;
    p.shiftY = -3;
    p.effectZoomScale = p.effectZoomScaleStart = 200;
    p.effectZoomCentreX = p.effectZoomCentreXStart = 100;
    p.effectZoomCentreY = p.effectZoomCentreYStart = 100;
    p.flashColour = 200 << 16 | 100 << 8 | 100;  // flash red at full strength
    p.flashLeft = p.flashTotal = 10;
    p.Draw(true);
    // About (100, 100) at twice the size, then the shift.
    EXPECT_EQ(Args("putStretched").at(0), (std::vector<double>{107, 97, 147, 137, 501}));
    // Twice 254.99... of flash: the first pass stays white, the second adds 509 of red (the
    // library holds it to 255).
    EXPECT_EQ(Args("bright"),
              (std::vector<std::vector<double>>{{255, 255, 255}, {509, 0, 0}, {255, 255, 255}}));
}

}  // namespace
