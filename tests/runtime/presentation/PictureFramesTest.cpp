// Pictures of every kind drawn through the running library (software screen over SDL's dummy video
// driver) compared with reviewed frames kept as small PNG fixtures. VELK_UPDATE_PICTURE_FRAMES=1
// writes the fixtures anew from what is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GraphicsTestSupport.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/data/SaveStream.h"
#include "runtime/input/Game_Input.h"
#include "runtime/presentation/FontCache.h"
#include "runtime/presentation/Game_Picture.h"
#include "runtime/presentation/PictureLibrary.h"
#include "runtime/world/Game_MapState.h"
#include "tests/windows/Wine.h"

namespace {

using graphics_test::LibraryTest;

// The text frames' folder holds the picture frames too.
const std::filesystem::path kFrames = VELK_TEXT_FRAMES_DIR;

class PictureFramesTest : public LibraryTest {
  protected:
    PictureFramesTest() {
        screenWidth = 320;
        screenHeight = 160;
    }
    void SetUp() override {
        savedBasic_ = TheBasicData;
        savedScale_ = WindowScale;
        savedTone_ = TheSystemState.toneCurrent;
        savedFrame_ = FrameMultiplier;
        savedDatabase_ = TheSystemDatabase;
        savedFontSize_ = TheSystemState.baseFontSize;
        TheBasicData.SetDefaults();
        TheBasicData.settingNumbers[15] = 314;
        WindowScale = 1;
        FrameMultiplier = 1;
        TheSystemState.toneCurrent = {0, 0, 0};
        ResetPictureLibrary();
        LibraryTest::SetUp();
        ClearScreen(0x203040);
    }
    void TearDown() override {
        for (int g : graphs_) ZiDaz::DestroyGraph(g);
        LibraryTest::TearDown();
        TheBasicData = savedBasic_;
        WindowScale = savedScale_;
        TheSystemState.toneCurrent = savedTone_;
        FrameMultiplier = savedFrame_;
        TheSystemDatabase = savedDatabase_;
        TheSystemState.baseFontSize = savedFontSize_;
    }

    // A graph of an image file written for the test, and its cells across x down.
    int LoadImage(const std::string& name, int w, int h,
                  const std::function<std::uint32_t(int, int)>& colour) {
        EXPECT_TRUE(graphics_test::WriteBmp(dir / name, w, h, colour));
        const int graph = ZiDaz::LoadGraphFromImageFile((dir / name).string().c_str(), 0);
        EXPECT_GT(graph, 0);
        graphs_.push_back(graph);
        return graph;
    }
    std::vector<std::int32_t> Cells(int graph, int w, int h, int across, int down) {
        std::vector<std::int32_t> cells;
        for (int r = 0; r < down; ++r) {
            for (int c = 0; c < across; ++c) {
                const int cell = ZiDaz::DeriveGraphFromRect(c * w / across, r * h / down,
                                                            w / across, h / down, graph);
                graphs_.push_back(cell);
                cells.push_back(cell);
            }
        }
        return cells;
    }
    static Game_Picture Shown(double x, double y) {
        Game_Picture p;
        p.id = 1;
        p.hidden = 0;
        p.x = p.xStart = x;
        p.y = p.yStart = y;
        p.opacity = p.opacityStart = 255;
        p.framesLeft = -1;
        p.framesTotal = 1;
        return p;
    }
    Game_Picture Image(double x, double y, int graph, const std::vector<std::int32_t>& cells,
                       int cellW, int cellH) {
        Game_Picture p = Shown(x, y);
        p.graphHandle = graph;
        p.cellHandles = cells;
        p.width = p.widthStart = cellW;
        p.height = p.heightStart = cellH;
        return p;
    }
    static Game_Picture Figure(double x, double y, int w, int h, int kind, int param = -1) {
        Game_Picture p = Shown(x, y);
        p.isFigure = 1;
        p.divisionsX = w;
        p.divisionsY = h;
        p.figureKind = kind;
        p.figureParam = param;
        return p;
    }

    // Strings in white, in the default Western face of size 20.
    static void UseWhiteWesternText() {
        TheSystemDatabase.types.clear();
        TheSystemDatabase.typeInfos.clear();
        TheSystemDatabase.SetTypeCount(13);
        Game_DatabaseType& colours = TheSystemDatabase.types[12];
        colours.fieldKinds = {kNumberFieldBase, kNumberFieldBase + 1, kNumberFieldBase + 2};
        colours.entries.assign(1, Game_DatabaseEntry{});
        colours.entries[0].numbers = {255, 255, 255};
        TheBasicData.settingBytes[17] = 5;
        TheSystemState.baseFontSize = 20;
    }

    // Glyph edges may shift by a shade between rasteriser releases: `tolerance` is the share of
    // pixels (in thousandths) that may differ; shapes and images must match exactly.
    void ExpectFrame(const std::string& name, int tolerance = 0) {
        const std::filesystem::path path = kFrames / name;
        const char* update = std::getenv("VELK_UPDATE_PICTURE_FRAMES");
        if (update && std::string(update) == "1") {
            ASSERT_TRUE(SaveScreenPng(path));
        }
        if (tolerance > 0 && !velk_test::kReviewedGlyphs) GTEST_SKIP() << velk_test::kOtherGlyphs;
        const int differing = DifferingPixels(path);
        EXPECT_GE(differing, 0) << name;
        EXPECT_LE(differing, screenWidth * screenHeight * tolerance / 1000) << name;
    }

  private:
    Game_BasicData savedBasic_;
    std::int32_t savedScale_ = 1, savedFrame_ = 1;
    std::array<std::int16_t, 3> savedTone_{};
    Game_Database savedDatabase_;
    std::int32_t savedFontSize_ = 0;
    std::vector<int> graphs_;
};

// Quarters in four colours with a white border and a black diagonal (black is drawn as black).
std::uint32_t Quarters(int x, int y, int w, int h) {
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return 0xFFFFFF;
    if (x == y) return 0x000000;
    const bool right = x >= w / 2, bottom = y >= h / 2;
    return bottom ? (right ? 0x3060F0 : 0xF0D020) : (right ? 0x30C040 : 0xE03030);
}

TEST_F(PictureFramesTest, Images) {
    const int g = LoadImage("q.bmp", 32, 32, [](int x, int y) { return Quarters(x, y, 32, 32); });
    const std::vector<std::int32_t> whole = {g};
    const std::vector<std::int32_t> cells = Cells(g, 32, 32, 2, 2);

    Game_Picture plain = Image(4, 4, g, whole, 32, 32);
    plain.Draw(true);
    Game_Picture zoomed = Image(40, 4, g, whole, 32, 32);
    zoomed.zoomX = zoomed.zoomXStart = 150;
    zoomed.zoomY = zoomed.zoomYStart = 75;
    zoomed.Draw(true);
    Game_Picture cell = Image(92, 4, g, cells, 16, 16);
    cell.pattern = 4;
    cell.zoomX = cell.zoomXStart = cell.zoomY = cell.zoomYStart = 200;
    cell.Draw(true);
    Game_Picture cut = Image(132, 4, g, whole, 24, 16);
    cut.cutOut = 1;
    cut.cutX = 8;
    cut.cutWidth = 24;
    cut.cutHeight = 16;
    cut.Draw(true);
    Game_Picture turned = Image(190, 24, g, whole, 32, 32);
    turned.anchor = turned.anchorStart = 1;
    turned.angle = turned.angleStart = 300;
    turned.Draw(true);
    Game_Picture corners = Image(0, 0, g, whole, 32, 32);
    corners.freeTransform = 1;
    corners.cornerX = corners.cornerXStart = {230, 300, 240, 290};
    corners.cornerY = corners.cornerYStart = {4, 10, 44, 36};
    corners.Draw(true);

    // Colours: red lightened in a second pass, darkened, tinted blue; an additive half-opaque
    // picture over another; a fade at a quarter of its frames.
    Game_Picture red = Image(4, 60, g, whole, 32, 32);
    red.colourR = red.colourRStart = 127;
    red.Draw(true);
    Game_Picture dark = Image(40, 60, g, whole, 32, 32);
    dark.colourR = dark.colourRStart = dark.colourG = dark.colourGStart = -127;
    dark.Draw(true);
    Game_Picture tinted = Image(76, 60, g, whole, 32, 32);
    tinted.tintColour = tinted.tintColourStart = 100 << 16 | 100 << 8 | 180;
    tinted.Draw(true);
    Game_Picture under = Image(112, 60, g, whole, 32, 32);
    under.Draw(true);
    Game_Picture add = Image(128, 76, g, whole, 32, 32);
    add.blendKind = 1;
    add.opacity = add.opacityStart = 128;
    add.Draw(true);
    Game_Picture fading = Image(170, 60, g, whole, 32, 32);
    fading.Erase(20, 0, kKeepColourBit);
    for (int i = 0; i < 15; ++i) fading.Update();
    fading.Draw(true);
    Game_Picture flipped = Image(240, 60, g, whole, 32, 32);
    flipped.zoomX = flipped.zoomXStart = -100;
    flipped.Draw(true);
    ExpectFrame("pictures_images.png");
}

// A 40 x 20 picture turned a quarter turn covers 20 x 40 pixels about the point it turns about.
// Older game data turns top- and bottom-centred pictures about a point half a width right of the
// anchor point, level with a top-centred one's and a whole height above a bottom-centred one's;
// newer game data about the picture's own centre. The corners are worked out by hand.
TEST_F(PictureFramesTest, TurnedTopAndBottomCentredPicturesCoverTheirOwnCorners) {
    constexpr std::uint32_t kRed = 0xE03030;
    const int g = LoadImage("r.bmp", 40, 20, [](int, int) { return kRed; });
    struct Case {
        int version, anchor;
        double x, y;
        int left, top;  // of the turned 20 x 40 box
    };
    const Case cases[] = {
        {229, 5, 60, 60, 70, 40},     // turns about (80, 60)
        {229, 6, 150, 100, 160, 60},  // about (170, 80)
        {314, 5, 290, 40, 280, 30},   // about its centre (290, 50)
        {314, 6, 250, 100, 240, 70},  // about (250, 90)
    };
    for (const Case& c : cases) {
        TheBasicData.settingNumbers[15] = static_cast<std::int16_t>(c.version);
        ClearScreen(0x203040);
        Game_Picture p = Image(c.x, c.y, g, {g}, 40, 20);
        p.anchor = p.anchorStart = static_cast<std::int16_t>(c.anchor);
        p.angle = p.angleStart = 900;
        p.Draw(true);
        int left = screenWidth, top = screenHeight, right = -1, bottom = -1;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) {
                if (ScreenPixel(x, y) == 0x203040) continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", anchor " << c.anchor);
        // The turned edge may land a pixel over: the image is sampled under each pixel's centre.
        EXPECT_NEAR(left, c.left, 1);
        EXPECT_NEAR(top, c.top, 1);
        EXPECT_NEAR(right, c.left + 19, 1);
        EXPECT_NEAR(bottom, c.top + 39, 1);
        EXPECT_EQ(ScreenPixel(c.left + 10, c.top + 20), kRed);
    }
}

// A point-filtered picture leaves the library's filter at the game's smooth scaling: what a
// device samples everything drawn after it with.
// A picture zoomed so far that its edges lie billions of pixels off the screen still shows the
// columns (rows) of its image where its zoom puts them: each source pixel is wide, but the image
// keeps its size and place, however far its edges are.
TEST_F(PictureFramesTest, AHugelyZoomedPictureShowsTheSourcePixelsItsZoomPutsOnTheScreen) {
    // 640 source pixels in a row (or a column), each of its own colour.
    const auto colourOf = [](int i) -> std::uint32_t {
        return static_cast<std::uint32_t>((i & 0xFF) << 16 | (i >> 8) << 8 | 0x40);
    };
    const int across = LoadImage("across.bmp", 640, 1, [&](int x, int) { return colourOf(x); });
    const int down = LoadImage("down.bmp", 1, 640, [&](int, int y) { return colourOf(y); });
    struct Case {
        bool vertical;
        double zoom;  // percent
        int anchor;
        double position;    // of the anchor point on the zoomed axis
        int before, after;  // the source pixels met just before and after screen pixel 80
    };
    // Where each zoom puts the edge between two source pixels on screen pixel 80.
    const auto at = [](double zoom, double edge, double fraction) {
        return 80 - edge * zoom / 100 + fraction * 640 * zoom / 100;
    };
    const Case cases[] = {
        {false, 3.4e8, 0, at(3.4e8, 5, 0), 4, 5},        // the right edge past the int range
        {false, 3.4e8, 3, at(3.4e8, 600, 1), 599, 600},  // the left edge past it
        {false, 8e8, 1, 80, 319, 320},                   // both edges, centred
        {false, -8e8, 1, 80, 320, 319},                  // flipped
        {false, 2e9, 1, 80, 319, 320},
        {false, 2e7, 0, at(2e7, 3, 0), 2, 3},  // edges within the int range draw as ever
        {true, 8e8, 1, 80, 319, 320},
        {true, -3.4e8, 4, at(-3.4e8, 600, 1), 600, 599},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vertical ? "down" : "across") << ", zoom " << c.zoom
                                        << ", anchor " << c.anchor);
        ClearScreen(0x203040);
        const int graph = c.vertical ? down : across;
        Game_Picture p = c.vertical ? Image(100, c.position, graph, {graph}, 1, 640)
                                    : Image(c.position, 100, graph, {graph}, 640, 1);
        p.anchor = p.anchorStart = static_cast<std::int16_t>(c.anchor);
        // Only the zoomed axis counts; the other keeps its one pixel where the anchor puts it.
        if (c.vertical) {
            p.zoomY = p.zoomYStart = c.zoom;
            p.x = p.xStart = 100;
        } else {
            p.zoomX = p.zoomXStart = c.zoom;
            p.y = p.yStart = 100;
        }
        p.Draw(true);
        const auto pixel = [&](int along) {
            const AnchorFractions a = PictureAnchorFractions(c.anchor);
            // The one pixel across the zoomed axis lies where the anchor puts its box.
            const int other = static_cast<int>(100 - (c.vertical ? a.fx : a.fy));
            return c.vertical ? ScreenPixel(other, along) : ScreenPixel(along, other);
        };
        EXPECT_EQ(pixel(0), colourOf(c.before));
        EXPECT_EQ(pixel(77), colourOf(c.before));
        EXPECT_EQ(pixel(83), colourOf(c.after));
        EXPECT_EQ(pixel(159), colourOf(c.after));
    }
}

// A string picture zoomed as far as a script's zoom goes shows the pixel of its text that its zoom
// puts under the screen, over the whole screen, as an image does: a lit pixel of a glyph fills the
// screen with the text's colour, a pixel beside the glyph leaves the screen as it was.
TEST_F(PictureFramesTest, AHugelyZoomedStringShowsThePixelOfItsTextUnderTheScreen) {
    UseWhiteWesternText();
    SelectDefaultFonts();
    const auto string = [](double x, double y, double zoom) {
        Game_Picture p = Shown(x, y);
        p.isString = 1;
        p.pointFilter = 1;
        p.text.sourceText = "H";
        p.text.instantFlag = 1;
        p.text.Measure(&p.width, &p.height);
        p.widthStart = p.width;
        p.heightStart = p.height;
        p.zoomX = p.zoomXStart = p.zoomY = p.zoomYStart = zoom;
        return p;
    };
    // At its own size: a lit pixel in the middle of the glyph's left stem, and an unlit one in the
    // middle of the box between the stems above the bar.
    constexpr std::uint32_t kBack = 0x203040;
    Game_Picture plain = string(0, 0, 100);
    plain.Draw(true);
    int lit[2] = {-1, -1}, unlit[2] = {-1, -1};
    for (int y = 0; y < plain.height && lit[0] < 0; ++y) {
        for (int x = 0; x < plain.width; ++x) {
            if (ScreenPixel(x, y) == 0xFFFFFF && ScreenPixel(x, y + 1) == 0xFFFFFF &&
                ScreenPixel(x, y + 2) == 0xFFFFFF) {
                lit[0] = x;
                lit[1] = y + 1;
                // Right of the stem, in the open space of the H.
                for (int u = x + 1; u < plain.width; ++u) {
                    if (ScreenPixel(u, y + 1) == kBack && ScreenPixel(u + 1, y + 1) == kBack) {
                        unlit[0] = u;
                        unlit[1] = y + 1;
                        break;
                    }
                }
                break;
            }
        }
    }
    ASSERT_GE(lit[0], 0);
    ASSERT_GE(unlit[0], 0);
    struct Expect {
        const int* pixel;
        std::uint32_t colour;
    };
    for (const double zoom : {1e4, 1e6, 2e7, 4e8, 2e9, 2147483600.0}) {
        for (const Expect e : {Expect{lit, 0xFFFFFF}, Expect{unlit, kBack}}) {
            SCOPED_TRACE(testing::Message() << "zoom " << zoom << ", text pixel (" << e.pixel[0]
                                            << ", " << e.pixel[1] << ")");
            ClearScreen(kBack);
            // The middle of that text pixel on the middle of the screen.
            const double x = std::floor(160 - (e.pixel[0] + 0.5) * zoom / 100);
            const double y = std::floor(80 - (e.pixel[1] + 0.5) * zoom / 100);
            Game_Picture p = string(x, y, zoom);
            p.Draw(true);
            // Around the middle: a text pixel at 100 times covers 100 screen pixels.
            for (const auto& [dx, dy] : {std::pair{0, 0}, {-40, -30}, {40, 30}, {-40, 30}}) {
                EXPECT_EQ(ScreenPixel(160 + dx, 80 + dy), e.colour) << dx << ", " << dy;
            }
            if (zoom >= 1e6) {
                EXPECT_EQ(ScreenPixel(0, 0), e.colour);
                EXPECT_EQ(ScreenPixel(319, 159), e.colour);
            }
        }
    }
}

TEST_F(PictureFramesTest, APointFilteredPictureLeavesTheGamesOwnFilter) {
    const int g = LoadImage("q.bmp", 32, 32, [](int x, int y) { return Quarters(x, y, 32, 32); });
    const std::uint8_t savedSmooth = SmoothScaling;
    for (const std::uint8_t smooth : {0, 1, 0}) {
        SmoothScaling = smooth;
        ZiDaz::SelectTextureFilter(smooth);
        Game_Picture p = Image(4, 4, g, {g}, 32, 32);
        p.pointFilter = 1;
        p.Draw(true);
        EXPECT_EQ(ZiDaz::GraphicsSystemState.DrawSettings.TextureFilter, smooth);
    }
    SmoothScaling = savedSmooth;
}

TEST_F(PictureFramesTest, FiguresAndWindowFrames) {
    std::vector<Game_Picture> figures;
    figures.push_back(Figure(4, 4, 30, 20, 0));
    Game_Picture outline = Figure(40, 4, 30, 20, 0);
    outline.figureFill = 0;
    figures.push_back(outline);
    Game_Picture line = Figure(76, 4, 30, 20, 1);
    line.figureFill = 3;
    figures.push_back(line);
    figures.push_back(Figure(112, 4, 30, 20, 2));
    Game_Picture ring = Figure(148, 4, 30, 20, 2);
    ring.figureFill = 0;
    figures.push_back(ring);
    for (int d = 1; d <= 4; ++d) figures.push_back(Figure(184 + 34 * (d - 1), 4, 30, 20, 3, d));
    figures.push_back(Figure(4, 30, 60, 20, 4, 900009));
    figures.push_back(Figure(70, 30, 30, 40, 5, 990090));
    Game_Picture tintedBox = Figure(106, 30, 30, 20, 0);
    tintedBox.colourR = tintedBox.colourRStart = -127;
    tintedBox.opacity = tintedBox.opacityStart = 160;
    figures.push_back(tintedBox);
    for (Game_Picture& p : figures) p.Draw(true);

    // A window skin of 3 x 3 cells of 8 pixels: corners, edges and the centre each coloured.
    const int skin = LoadImage("w.bmp", 24, 24, [](int x, int y) -> std::uint32_t {
        const int cx = x / 8, cy = y / 8;
        if (cx == 1 && cy == 1) return (x + y) % 4 == 0 ? 0x4060A0 : 0x203060;
        if (cx != 1 && cy != 1) return 0xE0E0E0;
        return (cx == 1 ? x : y) % 4 < 2 ? 0xC08020 : 0x806010;
    });
    const std::vector<std::int32_t> cells = Cells(skin, 24, 24, 3, 3);
    for (int tiled = 0; tiled < 2; ++tiled) {
        Game_Picture frame = Figure(150 + tiled * 84, 40, 76, 50, -1);
        frame.cellHandles = cells;
        frame.graphHandle = skin;
        frame.width = frame.widthStart = 8;
        frame.height = frame.heightStart = 8;
        frame.tileFrame = static_cast<std::uint8_t>(tiled);
        frame.Draw(true);
    }
    Game_Picture flippedFrame = Figure(100, 100, 60, 40, -1);
    flippedFrame.cellHandles = cells;
    flippedFrame.width = flippedFrame.widthStart = 8;
    flippedFrame.height = flippedFrame.heightStart = 8;
    flippedFrame.zoomX = flippedFrame.zoomXStart = -100;
    flippedFrame.Draw(true);
    ExpectFrame("pictures_figures.png");
}

TEST_F(PictureFramesTest, Strings) {
    UseWhiteWesternText();
    SelectDefaultFonts();
    const auto string = [](double x, double y, const std::string& text) {
        Game_Picture p = Shown(x, y);
        p.isString = 1;
        p.text.sourceText = text;
        p.text.instantFlag = 1;
        p.text.Measure(&p.width, &p.height);
        p.widthStart = p.width;
        p.heightStart = p.height;
        return p;
    };
    Game_Picture plain = string(4, 4, "Picture");
    plain.Draw(true);
    Game_Picture centred = string(160, 40, "Centred");
    centred.anchor = centred.anchorStart = 1;
    centred.Draw(true);
    Game_Picture turned = string(80, 110, "Turned");
    turned.anchor = turned.anchorStart = 1;
    turned.angle = turned.angleStart = 300;
    turned.Draw(true);
    Game_Picture zoomed = string(180, 90, "Big");
    zoomed.zoomX = zoomed.zoomXStart = zoomed.zoomY = zoomed.zoomYStart = 200;
    zoomed.colourG = zoomed.colourGStart = zoomed.colourB = zoomed.colourBStart = -127;
    zoomed.Draw(true);
    ExpectFrame("pictures_strings.png", 5);
}

// A string picture is as big, to the game's eye, at every screen scale: a 320 x 240 game shown
// at twice its size shows its strings twice as big in window pixels, within the box the picture
// keeps for the mouse, as its messages and image pictures; its zoom and turn still apply.
TEST_F(PictureFramesTest, StringsKeepTheirSizeAtEveryScreenScale) {
    UseWhiteWesternText();
    // The lit pixels' extent on the screen (window pixels).
    struct Extent {
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
        int Width() const { return right - left + 1; }
        int Height() const { return bottom - top + 1; }
    };
    const auto lit = [&] {
        Extent e;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) {
                if (((ScreenPixel(x, y) >> 8) & 0xFF) < 0x80) continue;
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
            }
        }
        return e;
    };
    struct Case {
        int zoom, angle;
    };
    for (const Case c : {Case{100, 0}, Case{200, 0}, Case{100, 900}}) {
        SCOPED_TRACE(::testing::Message() << "zoom " << c.zoom << ", angle " << c.angle);
        Extent seen[2];
        for (const int scale : {1, 2}) {
            WindowScale = scale;
            SelectDefaultFonts();
            ClearScreen(0x203040);
            Game_Picture p = Shown(10, 10);
            p.isString = 1;
            p.text.sourceText = "HH";
            p.text.instantFlag = 1;
            p.text.Measure(&p.width, &p.height);
            p.widthStart = p.width;
            p.heightStart = p.height;
            p.zoomX = p.zoomXStart = p.zoomY = p.zoomYStart = c.zoom;
            p.angle = p.angleStart = c.angle;
            p.Draw(true);
            const Extent e = lit();
            ASSERT_GE(e.right, 0);
            seen[scale - 1] = e;
            // Inside the box kept for the mouse, in window pixels.
            if (c.zoom == 100 && c.angle == 0) {
                EXPECT_GE(e.left, p.drawnLeft * scale);
                EXPECT_LE(e.right, p.drawnRight * scale);
                EXPECT_GE(e.top, p.drawnTop * scale);
                EXPECT_LE(e.bottom, p.drawnBottom * scale);
            }
        }
        // Twice as far, wide and high in window pixels at scale 2, give or take the font's own
        // rendering at twice its size and the smoothed edges of a zoomed glyph (a tenth).
        const auto twice = [](int two, int one) { EXPECT_NEAR(two, 2 * one, 2 * one / 10 + 3); };
        twice(seen[1].left, seen[0].left);
        twice(seen[1].top, seen[0].top);
        twice(seen[1].Width(), seen[0].Width());
        twice(seen[1].Height(), seen[0].Height());
    }
    WindowScale = 1;
}

// A turned string is drawn turned about its anchor point, and the mouse finds it where it is drawn.
TEST_F(PictureFramesTest, TheMouseFindsATurnedStringWhereItIsDrawn) {
    UseWhiteWesternText();
    SelectDefaultFonts();
    const std::int32_t savedMouse[2] = {TheInput.mouseX, TheInput.mouseY};
    for (const int anchor : {0, 1, 4}) {
        SCOPED_TRACE(anchor);
        ClearScreen(0x203040);
        Game_Picture p = Shown(160, 80);
        p.isString = 1;
        p.text.sourceText = "HHHH";
        p.text.instantFlag = 1;
        p.text.Measure(&p.width, &p.height);
        p.widthStart = p.width;
        p.heightStart = p.height;
        p.anchor = p.anchorStart = static_cast<std::int16_t>(anchor);
        p.angle = p.angleStart = 900;
        p.Draw(true);
        // The lit pixels' box: the text laid down the screen, its lines to the left.
        int left = screenWidth, right = -1, top = screenHeight, bottom = -1;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) {
                if (((ScreenPixel(x, y) >> 8) & 0xFF) < 0x80) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        ASSERT_GE(right, 0);
        EXPECT_GT(bottom - top, right - left);
        TheInput.mouseX = (left + right) / 2;
        TheInput.mouseY = (top + bottom) / 2;
        EXPECT_EQ(p.GetProperty(8), 1);
        // Well beside the text, on the side away from its lines.
        TheInput.mouseX = right + p.height;
        EXPECT_EQ(p.GetProperty(8), 0);
    }
    TheInput.mouseX = savedMouse[0];
    TheInput.mouseY = savedMouse[1];
}

// A string picture whose text is too long for its save's length field loads back as the
// beginning of its text, cut after a whole code run, and draws as that beginning does: no piece of
// a run is left to stand as a character (its length byte) or as a colour without its digits.
TEST_F(PictureFramesTest, ALongStringPictureLoadsBackDrawnAsItsBeginning) {
    UseWhiteWesternText();
    SelectDefaultFonts();
    const std::string antiAlias("\x01\x02\x1A", 3);
    const std::string colour("\x01\x06\x02\x0E\x0E\x10\x01", 7);  // colour 2
    // Through a save and back, its image made again as a load makes it.
    const auto loaded = [](const Game_Picture& saved) {
        TheSaveStream.BeginWrite(false, 64);
        saved.WriteSave();
        const std::vector<std::uint8_t> bytes(
            TheSaveStream.buffer.begin(), TheSaveStream.buffer.begin() + TheSaveStream.position);
        TheSaveStream.BeginRead(bytes, true, SaveStream::kCurrentFormat);
        Game_Picture read;
        // All of it at once, as it shows once its reveal has run.
        read.text.instantFlag = 1;
        EXPECT_TRUE(read.ReadSave(true));
        TheSaveStream.Release();
        return read;
    };
    const auto drawn = [&](Game_Picture p) {
        ClearScreen(0x203040);
        p.Draw(true);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) pixels.push_back(ScreenPixel(x, y));
        }
        return pixels;
    };
    // The colour run begins 1 to 6 bytes before the limit of 32766 bytes, so that the limit falls
    // after each of its bytes in turn; the text before it is "Hi!" and runs that draw nothing.
    for (std::size_t before = 1; before <= 6; ++before) {
        SCOPED_TRACE(before);
        const std::size_t runAt = 32766 - before;
        std::string kept = "Hi!";
        while (kept.size() + antiAlias.size() <= runAt) kept += antiAlias;
        kept.append(runAt - kept.size(), '!');
        // Centred, so that a text measured wider is drawn further left too.
        Game_Picture p = Shown(160, 40);
        p.isString = 1;
        p.anchor = p.anchorStart = 1;
        p.text.sourceText = kept + colour + "tail";
        const Game_Picture read = loaded(p);
        EXPECT_EQ(read.text.sourceText.size(), kept.size());
        EXPECT_TRUE(read.text.sourceText == kept);
        p.text.sourceText = kept;
        const std::vector<std::uint32_t> expected = drawn(loaded(p));
        EXPECT_NE(std::count(expected.begin(), expected.end(), 0x203040u), expected.size());
        EXPECT_TRUE(drawn(read) == expected);
    }
}

}  // namespace

namespace {

// A long picture turned slightly and zoomed large reaches above the screen: the screen shows the
// source pixels its turn and zoom put there, on both sides of the diagonal its two triangles share
// (within one source pixel at its edges), in data of every version.
TEST_F(PictureFramesTest, ALongPictureTurnedAndZoomedShowsTheSourcePixelsItCovers) {
    struct Case {
        int height;
        int angle;  // tenths of a degree
        double zoom;
    };
    const Case cases[] = {{16, -1, 1000}, {16, 1, 1000}, {2, 2, 30000},
                          {2, -2, 30000}, {2, 5, 1e5},   {480, 1, 30000}};
    for (const Case& k : cases) {
        const int h = k.height;
        // Each source pixel's colour holds its column and row.
        const int g = LoadImage("long" + std::to_string(h) + ".bmp", 640, h, [](int x, int y) {
            return static_cast<std::uint32_t>(0x800000 | y << 10 | x);
        });
        for (const int version : {314, 229}) {
            SCOPED_TRACE(testing::Message() << "height " << h << ", angle " << k.angle << ", zoom "
                                            << k.zoom << ", version " << version);
            TheBasicData.settingNumbers[15] = version;
            ClearScreen(0);
            Game_Picture p = Image(160, 80, g, {g}, 640, h);
            p.anchor = p.anchorStart = 1;
            p.zoomX = p.zoomXStart = p.zoomY = p.zoomYStart = k.zoom;
            p.angle = p.angleStart = k.angle;
            p.pointFilter = 1;
            p.Draw(true);
            // The source position of each screen pixel's centre, turned back about the picture's
            // centre (160, 80).
            const double z = k.zoom / 100, r = k.angle * 3.1415926535 / 1800;
            const double c = std::cos(r), sn = std::sin(r);
            const double margin = 1;  // source pixels at the edges
            int shown = 0;
            for (int y = 0; y < 160; ++y) {
                for (int x = 0; x < 320; ++x) {
                    const double dx = x + 0.5 - 160, dy = y + 0.5 - 80;
                    const double u = (c * dx + sn * dy) / z + 320;
                    const double v = (-sn * dx + c * dy) / z + h / 2.0;
                    const bool inside =
                        u > margin && u < 640 - margin && v > margin && v < h - margin;
                    const bool outside =
                        u < -margin || u > 640 + margin || v < -margin || v > h + margin;
                    const std::uint32_t colour = ScreenPixel(x, y) & 0xFFFFFF;
                    if (colour == 0) {
                        ASSERT_FALSE(inside) << "pixel (" << x << ", " << y << ") empty, source ("
                                             << u << ", " << v << ")";
                        continue;
                    }
                    ++shown;
                    const int su = static_cast<int>(colour & 1023);
                    const int sv = static_cast<int>(colour >> 10 & 1023);
                    ASSERT_FALSE(outside) << "pixel (" << x << ", " << y << ")";
                    ASSERT_LE(std::abs(su + 0.5 - u), 0.5 + margin)
                        << "pixel (" << x << ", " << y << ") shows column " << su;
                    ASSERT_LE(std::abs(sv + 0.5 - v), 0.5 + margin)
                        << "pixel (" << x << ", " << y << ") shows row " << sv;
                }
            }
            EXPECT_GT(shown, 0);
        }
    }
}

}  // namespace

namespace {

// A picture turned a quarter and zoomed shows the source pixels the unturned one shows, turned:
// each screen pixel within one source pixel of the one its centre covers, in data of every
// version. Partly above the screen, the half of it drawn as the triangle whose leftmost corner
// lay above row 0 showed its source a step behind the other half, a whole source pixel and a
// half off at a zoom of 150 %.
TEST_F(PictureFramesTest, APictureTurnedAQuarterAndZoomedShowsTheSourcePixelsTurned) {
    const int w = 640, h = 16;
    const int g = LoadImage("quarter.bmp", w, h, [](int x, int y) {
        return static_cast<std::uint32_t>(0x800000 | y << 10 | x);
    });
    for (const double zoom : {150.0, 250.0}) {
        for (const int angle : {0, 900, 2700, -900}) {
            for (const int version : {314, 229}) {
                SCOPED_TRACE(testing::Message()
                             << "zoom " << zoom << ", angle " << angle << ", version " << version);
                TheBasicData.settingNumbers[15] = version;
                ClearScreen(0);
                Game_Picture p = Image(160, 80, g, {g}, w, h);
                p.anchor = p.anchorStart = 1;
                p.zoomX = p.zoomXStart = p.zoomY = p.zoomYStart = zoom;
                p.angle = p.angleStart = angle;
                p.pointFilter = 1;
                p.Draw(true);
                const double z = zoom / 100, r = angle * 3.1415926535 / 1800;
                const double c = std::cos(r), sn = std::sin(r);
                int shown = 0;
                for (int y = 0; y < 160; ++y) {
                    for (int x = 0; x < 320; ++x) {
                        const std::uint32_t colour = ScreenPixel(x, y) & 0xFFFFFF;
                        if (colour == 0) continue;
                        ++shown;
                        const double dx = x + 0.5 - 160, dy = y + 0.5 - 80;
                        const double u = (c * dx + sn * dy) / z + w / 2.0;
                        const double v = (-sn * dx + c * dy) / z + h / 2.0;
                        ASSERT_LE(std::abs(static_cast<double>(colour & 1023) + 0.5 - u), 1.0)
                            << "pixel (" << x << ", " << y << ")";
                        ASSERT_LE(std::abs(static_cast<double>(colour >> 10 & 1023) + 0.5 - v), 1.0)
                            << "pixel (" << x << ", " << y << ")";
                    }
                }
                EXPECT_GT(shown, 1000);
            }
        }
    }
}

}  // namespace
