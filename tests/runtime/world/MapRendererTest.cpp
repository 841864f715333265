// The map renderer drawing into the library's software screen. Frames of maps written by our map
// writer are compared with expected frames kept under frames/ (made once by this renderer and
// looked at); run with VELK_WRITE_MAP_FRAMES=1 to write them anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base/GameIni.h"
#include "runtime/base/ReportCapture.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/world/Game_CharacterSprite.h"
#include "runtime/world/Game_MapRenderer.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/MapDrawCalls.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

using graphics_test::kClear;
using graphics_test::WriteBmp;
using graphics_test::WritePng;
using shell_test::ReportCapture;

constexpr std::uint32_t kBackground = 0x202020;

// Base chip c: a colour of its own with a light marker in its top-left corner; chip 3 is
// transparent in its right half.
std::uint32_t ChipColour(int c) {
    static constexpr std::uint32_t kColours[8] = {0x3A7A3A, 0x806040, 0x4060A0, 0xC0C040,
                                                  0xA03030, 0x30A0A0, 0x909090, 0x603080};
    return kColours[c % 8] + static_cast<std::uint32_t>(c / 8) * 0x080808;
}
std::uint32_t BasePixel(int x, int y) {
    const int c = (y / 16) * 8 + x / 16;
    const int u = x % 16, v = y % 16;
    if (c == 3 && u >= 8) return kClear;
    if (u < 4 && v < 4) return 0xF0F0F0;
    return ChipColour(c);
}
// Autotile images: frame f (one tile wide), row d and quarter q each change one channel.
std::uint32_t AutotilePixel(int x, int y, int seed) {
    const int f = x / 16, d = y / 16;
    const int q = (x % 16) / 8 + 2 * ((y % 16) / 8);
    return static_cast<std::uint32_t>(f * 70 + 40 + seed) << 16 |
           static_cast<std::uint32_t>(d * 45 + 20) << 8 | static_cast<std::uint32_t>(q * 60 + 30);
}

Game_DatabaseType MapSettings(const std::string& file, std::int32_t looping) {
    Game_DatabaseType type;
    type.fieldKinds = {kStringFieldBase, kNumberFieldBase, kNumberFieldBase + 1,
                       kNumberFieldBase + 2, kNumberFieldBase + 3};
    Game_DatabaseEntry entry;
    entry.strings = {file};
    entry.numbers = {-2, -2, looping, 0};
    type.entries = {entry, entry};
    return type;
}

class MapRendererTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        savedTileSize_ = TileSize;
        savedScale_ = WindowScale;
        savedDatabase_ = TheSystemDatabase;
        TileSize = 16;
        WindowScale = screenScale_;
        TheSystemState = Game_SystemState{};
        TheMapState = Game_MapState{};
        ASSERT_TRUE(WritePng(dir / "base.png", 128, 64, BasePixel));
        ASSERT_TRUE(WriteBmp(dir / "auto3.bmp", 48, 80,
                             [](int x, int y) { return AutotilePixel(x, y, 0); }));
        ASSERT_TRUE(WriteBmp(dir / "auto1.bmp", 16, 80,
                             [](int x, int y) { return AutotilePixel(x, y, 100); }));
    }
    void TearDown() override {
        renderer_.reset();
        TheMapState = Game_MapState{};
        TheSystemState = Game_SystemState{};
        TheSystemDatabase = savedDatabase_;
        TileSize = savedTileSize_;
        WindowScale = savedScale_;
        LibraryTest::TearDown();
    }

    // A map in memory: every cell of layer 0 base chip 0, the upper layers empty.
    void MakeMap(std::int32_t w, std::int32_t h) {
        Game_MapState& map = TheMapState;
        map.mapId = 1;
        map.mapData.header.width = w;
        map.mapData.header.height = h;
        map.mapData.ResetLayers();
        for (std::int32_t& v : map.mapData.layers[0]) v = 0;
        map.imageNames[0] = "base.png";
        map.imageNames[1] = "auto3.bmp";
        map.imageNames[2] = "auto1.bmp";
        map.tileFlags.assign(64, 0);
    }

    // The writer's map of 12 x 10 tiles with three layers, loaded as the game loads it.
    void LoadWrittenMap(bool looping) {
        Game_MapData data;
        data.header.width = 12;
        data.header.height = 10;
        data.header.tileSetNumber = 0;
        data.ResetLayers();
        for (int x = 0; x < 12; ++x) {
            for (int y = 0; y < 10; ++y) {
                data.Tile(0, x, y) = (x + 2 * y) % 6;
                if (x >= 2 && x <= 6 && y >= 2 && y <= 4) {
                    static constexpr std::int32_t kCodes[5] = {0, 1234, 4321, 3030, 2200};
                    data.Tile(1, x, y) = 200000 + kCodes[(x + y) % 5];
                }
                if (x == 8 && y >= 5) data.Tile(1, x, y) = 300000 + 1111 * (y - 5);
                if ((x + y) % 4 == 1 && y >= 6) data.Tile(2, x, y) = 3;
                if (x == 10 && y == 1) data.Tile(2, x, y) = 12;
            }
        }
        ASSERT_TRUE(
            gamedata::SaveBytes((dir / "m.mps").string(), gamedata::WriteMapFile(data, {})));
        TheSystemDatabase.SetTypeCount(1);
        TheSystemDatabase.types[0] = MapSettings("m.mps", looping ? 3 : 0);
        Game_TileSet tileSet;
        tileSet.imageFiles[0] = "base.png";
        tileSet.imageFiles[1] = "auto3.bmp";
        tileSet.imageFiles[2] = "auto1.bmp";
        tileSet.chipFlags.assign(64, 0);
        tileSet.chipTags.assign(64, 0);
        tileSet.chipFlags[32 + 12] = TileFlag::Overhead;
        TheMapState.tileSetList.tileSets = {tileSet};
        ASSERT_TRUE(TheMapState.LoadMap(1));
    }

    Game_MapRenderer& Renderer() {
        if (!renderer_) renderer_ = std::make_unique<Game_MapRenderer>(TheMapState);
        return *renderer_;
    }

    // Draws the map part of one frame: base pass, one row pass per visible row, top pass.
    void DrawFrame() {
        Game_MapRenderer& r = Renderer();
        ClearScreen(kBackground);
        r.pixelX = TheMapState.displayX / 4;
        r.pixelY = TheMapState.displayY / 4;
        r.InvalidateVisibleRange();
        r.DrawLayers(MapDrawPass::Base, -1);
        const std::int32_t top = r.pixelY / TileSize;
        for (std::int32_t row = top + r.visibleRange.firstRow; row < top + r.visibleRange.endRow;
             ++row) {
            r.DrawLayers(MapDrawPass::Row, row);
        }
        r.DrawLayers(MapDrawPass::Top, -1);
    }

    void ExpectFrame(const std::string& name) {
        const std::filesystem::path path =
            std::filesystem::path(VELK_MAP_FRAMES_DIR) / (name + ".png");
        if (const char* w = std::getenv("VELK_WRITE_MAP_FRAMES"); w != nullptr && *w == '1') {
            ASSERT_TRUE(SaveScreenPng(path));
            return;
        }
        EXPECT_EQ(DifferingPixels(path), 0) << name;
    }

    // Draws frames of random maps and compares each screen pixel with a model of the format; the
    // map zoomed by a whole factor about the screen's top-left corner.
    void ExpectRandomFramesMatchTheModel(std::int32_t zoomFactor = 1);

    int screenScale_ = 1;
    std::unique_ptr<Game_MapRenderer> renderer_;

  private:
    std::int32_t savedTileSize_ = 16, savedScale_ = 1;
    Game_Database savedDatabase_;
};

TEST_F(MapRendererTest, FramesOfAWrittenMapMatchTheExpectedFrames) {
    ReportCapture capture;
    LoadWrittenMap(false);
    struct Case {
        const char* name;
        std::int32_t frameCounter;
    };
    // Three layers with both autotiles at animation steps 0, 1, 2 and 3 (the 3-frame autotile
    // wraps; the one-frame autotile never changes).
    for (const Case& c : {Case{"layers_step0", 0}, Case{"layers_step1", 20},
                          Case{"layers_step2", 59}, Case{"layers_step3", 60}}) {
        TheMapState.frameCounter = c.frameCounter;
        DrawFrame();
        ExpectFrame(c.name);
    }
    TheMapState.frameCounter = 0;
    TheMapState.displayX = 20 * 4;
    TheMapState.displayY = 24 * 4;
    TheMapState.shakeOffsetX = 5;
    TheMapState.shakeOffsetY = -3;
    DrawFrame();
    ExpectFrame("shake");
    TheMapState.shakeOffsetX = TheMapState.shakeOffsetY = 0;
    TheMapState.displayX = TheMapState.displayY = 0;
    TheSystemState.showMoreWhenZoomedOut = 1;
    for (const std::int32_t zoom : {50, 150}) {
        TheMapState.zoom.currentPercent = zoom;
        TheMapState.zoom.currentX = 60;
        TheMapState.zoom.currentY = 50;
        DrawFrame();
        ExpectFrame("zoom" + std::to_string(zoom));
    }
    EXPECT_TRUE(capture.reports().empty());
}

TEST_F(MapRendererTest, ALoopingMapShowsTheOppositeSideBeyondItsEdgesAndAPlainMapNothing) {
    // The shake moves the map's top-left corner into the screen.
    for (const bool looping : {true, false}) {
        LoadWrittenMap(looping);
        renderer_.reset();
        TheMapState.shakeOffsetX = 12;
        TheMapState.shakeOffsetY = 10;
        DrawFrame();
        ExpectFrame(looping ? "loop" : "noloop");
        EXPECT_EQ(ScreenPixel(4, 4) == kBackground, !looping);
        EXPECT_EQ(ScreenPixel(4, 60) == kBackground, !looping);
        EXPECT_EQ(ScreenPixel(12 + 6, 10 + 6), ChipColour(0));
    }
}

class MapRendererScale2Test : public MapRendererTest {
  protected:
    MapRendererScale2Test() {
        screenWidth = 320;
        screenHeight = 240;
        screenScale_ = 2;
    }
};

TEST_F(MapRendererScale2Test, AScaleTwoFrameMatchesTheExpectedFrame) {
    LoadWrittenMap(false);
    TheMapState.frameCounter = 20;
    DrawFrame();
    ExpectFrame("scale2");
    // Each game pixel covers two by two screen pixels.
    EXPECT_EQ(ScreenPixel(0, 0), ScreenPixel(1, 1));
    EXPECT_EQ(ScreenPixel(0, 0), 0xF0F0F0u);
}

class MapRendererWideTest : public MapRendererTest {
  protected:
    // Wider and higher than the written map's 192 x 160 pixels: the unscrolled frame shows all
    // of it.
    MapRendererWideTest() {
        screenWidth = 320;
        screenHeight = 240;
    }
};

// Every scrolled frame, one after another, shows the map's pixels moved by the scroll: tiles cut
// at all four screen edges, columns and rows wrapped on a looping map, the cells beyond a plain
// map's edges left empty, and each frame drawing every cell again whatever the frame before drew.
TEST_F(MapRendererWideTest, AScrolledFrameShowsTheMapMovedByTheScroll) {
    constexpr int kMapWidth = 12 * 16, kMapHeight = 10 * 16;
    struct Scroll {
        std::int32_t x, y;
    };
    for (const bool looping : {true, false}) {
        LoadWrittenMap(looping);
        renderer_.reset();
        TheMapState.frameCounter = 20;
        TheMapState.displayX = TheMapState.displayY = 0;
        DrawFrame();
        std::vector<std::uint32_t> map(static_cast<std::size_t>(kMapWidth) * kMapHeight);
        for (int v = 0; v < kMapHeight; ++v)
            for (int u = 0; u < kMapWidth; ++u) map[v * kMapWidth + u] = ScreenPixel(u, v);
        std::vector<Scroll> scrolls = {{1, 0},  {15, 17},   {100, 37}, {191, 159}, {176, 144},
                                       {-5, 3}, {-40, 150}, {-17, 0},  {0, 0}};
        if (looping) scrolls.insert(scrolls.end(), {{-5, -9}, {33, -1}, {-200, -170}, {400, 333}});
        for (const Scroll s : scrolls) {
            TheMapState.displayX = s.x * 4;
            TheMapState.displayY = s.y * 4;
            DrawFrame();
            int wrong = 0;
            for (int j = 0; j < screenHeight; ++j) {
                for (int i = 0; i < screenWidth; ++i) {
                    int u = s.x + i, v = s.y + j;
                    std::uint32_t expected = kBackground;
                    if (looping) {
                        u = (u % kMapWidth + kMapWidth) % kMapWidth;
                        v = (v % kMapHeight + kMapHeight) % kMapHeight;
                    }
                    if (u >= 0 && u < kMapWidth && v >= 0 && v < kMapHeight)
                        expected = map[v * kMapWidth + u];
                    if (ScreenPixel(i, j) != expected) ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0) << (looping ? "looping" : "plain") << " map scrolled to (" << s.x
                                << ", " << s.y << ")";
        }
    }
}

TEST_F(MapRendererTest, AnOverheadChipOnLayerZeroHoldsItsCellBackUntilTheTopPass) {
    MakeMap(12, 10);
    TheMapState.mapData.Tile(0, 1, 1) = 5;
    TheMapState.tileFlags[32 + 5] = TileFlag::Overhead;
    TheMapState.mapData.Tile(1, 1, 1) = 3;  // half transparent, draw-layer byte 0
    TheMapState.mapData.Tile(2, 1, 1) = 200000;
    Game_MapRenderer& r = Renderer();
    ClearScreen(kBackground);
    r.pixelX = r.pixelY = 0;
    r.InvalidateVisibleRange();
    r.DrawLayers(MapDrawPass::Base, -1);
    EXPECT_EQ(ScreenPixel(16 + 6, 16 + 6), kBackground);
    EXPECT_EQ(ScreenPixel(6, 6), ChipColour(0));
    r.DrawLayers(MapDrawPass::Row, 1);
    EXPECT_EQ(ScreenPixel(16 + 6, 16 + 6), kBackground);
    r.DrawLayers(MapDrawPass::Top, -1);
    // Layer 0's chip, then layer 1's half over it, then the autotile of layer 2 over both.
    EXPECT_EQ(ScreenPixel(16 + 4, 16 + 4), AutotilePixel(0, 0, 0));
    TheMapState.mapData.Tile(2, 1, 1) = 100000;
    ClearScreen(kBackground);
    r.InvalidateVisibleRange();
    r.DrawLayers(MapDrawPass::Base, -1);
    r.DrawLayers(MapDrawPass::Top, -1);
    EXPECT_EQ(ScreenPixel(16 + 6, 16 + 6), ChipColour(3));
    EXPECT_EQ(ScreenPixel(16 + 12, 16 + 6), ChipColour(5));
}

// A fully opaque character is drawn whole, its pixels exactly the chip's, in software as with a
// device; only "SoftModeFlag=1" in "Game.ini" caps it at opacity 254, which lets the ground show
// through by a step or two.
TEST_F(MapRendererTest, AnOpaqueCharacterIsCappedOnlyWhenTheIniAsksForSoftwareMode) {
    constexpr std::uint32_t kChip = 0x102030, kGround = 0xF0E0D0;
    ASSERT_TRUE(WritePng(dir / "hero.png", 3 * 16, 4 * 16, [](int, int) { return kChip; }));
    MakeMap(12, 10);
    const GameIniValues savedIni = GameIniSettings;
    ASSERT_EQ(GetMapDrawCalls().softMode, -1);  // the setting decides, as in the player
    ASSERT_EQ(ZiDaz::IsHardwareDrawing(), 0);   // drawn in software, as on Linux
    for (const int flag : {0, 1}) {
        SCOPED_TRACE("SoftModeFlag=" + std::to_string(flag));
        GameIniSettings.SoftModeFlag = flag;
        Game_Character hero;
        hero.PlaceAt(3, 3, 0);
        hero.diagonalGraphics = 0;
        hero.SetGraphic("hero.png");
        Game_CharacterSprite sprite(&hero);
        ClearScreen(kGround);
        sprite.Draw();
        int exact = 0, near = 0;
        for (int y = 0; y < screenHeight; ++y)
            for (int x = 0; x < screenWidth; ++x) {
                const std::uint32_t p = ScreenPixel(x, y);
                exact += p == kChip;
                near += p != kChip && p != kGround && (p & 0xFCFCFC) == (kChip & 0xFCFCFC);
            }
        EXPECT_EQ(exact, flag == 0 ? 16 * 16 : 0);
        EXPECT_EQ(near, flag == 0 ? 0 : 16 * 16);
    }
    GameIniSettings = savedIni;
}

// A figure standing on half-hiding tiles shows its lower half tile at a third of its opacity over
// the ground and the rest whole; lifted off the ground (a jump), or on other tiles, it shows whole.
TEST_F(MapRendererTest, AFigureOnHalfHidingTilesShowsItsLowerHalfTileFaint) {
    constexpr std::uint32_t kChip = 0x903060, kGround = 0x000000;
    ASSERT_TRUE(WritePng(dir / "hero.png", 3 * 16, 4 * 16, [](int, int) { return kChip; }));
    MakeMap(12, 10);
    const GameIniValues savedIni = GameIniSettings;
    GameIniSettings.SoftModeFlag = 0;
    // Each channel at a third (85 / 255), as the alpha blend leaves it over black.
    const auto faint = [](std::uint32_t c) {
        std::uint32_t out = 0;
        for (int shift : {16, 8, 0}) out |= (((c >> shift) & 0xFF) * 85 / 255) << shift;
        return out;
    };
    const auto near = [](std::uint32_t a, std::uint32_t b) {
        for (int shift : {16, 8, 0}) {
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) -
                         static_cast<int>((b >> shift) & 0xFF)) > 2)
                return false;
        }
        return true;
    };
    struct Case {
        bool halfHiding;
        std::int32_t lift;
        int whole, faint;
    };
    for (const Case& c :
         {Case{true, 0, 16 * 8, 16 * 8}, Case{true, 6, 16 * 16, 0}, Case{false, 0, 16 * 16, 0}}) {
        SCOPED_TRACE(std::to_string(c.halfHiding) + " " + std::to_string(c.lift));
        TheMapState.tileFlags.assign(64, c.halfHiding ? TileFlag::HalfHide : 0);
        Game_Character hero;
        hero.PlaceAt(3, 3, 0);
        hero.diagonalGraphics = 0;
        hero.drawYOffset = c.lift;
        hero.SetGraphic("hero.png");
        Game_CharacterSprite sprite(&hero);
        ClearScreen(kGround);
        sprite.Draw();
        int whole = 0, faintRows = 0, other = 0;
        for (int y = 0; y < screenHeight; ++y)
            for (int x = 0; x < screenWidth; ++x) {
                const std::uint32_t p = ScreenPixel(x, y);
                if (p == kGround) continue;
                if (p == kChip)
                    ++whole;
                else if (near(p, faint(kChip)))
                    ++faintRows;
                else
                    ++other;
            }
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(faintRows, c.faint);
        EXPECT_EQ(other, 0);
    }
    GameIniSettings = savedIni;
}

TEST_F(MapRendererTest, TheVisibleRangeFollowsTileSizeScreenAndZoom) {
    MakeMap(20, 20);
    ScreenWidth = 320;
    ScreenHeight = 240;
    TheSystemState.showMoreWhenZoomedOut = 0;
    struct Fixed {
        std::int32_t tile, endColumn, endRow;
    };
    // Only 16-pixel tiles gain a column and a row from the 32-pixel margin.
    for (const Fixed& f : {Fixed{16, 22, 17}, Fixed{32, 11, 9}, Fixed{40, 9, 7}, Fixed{48, 8, 6}}) {
        TileSize = f.tile;
        Game_MapRenderer& r = Renderer();
        r.InvalidateVisibleRange();
        r.DrawLayers(MapDrawPass::Base, -1);
        EXPECT_EQ(r.visibleRange.firstColumn, -1);
        EXPECT_EQ(r.visibleRange.endColumn, f.endColumn) << f.tile;
        EXPECT_EQ(r.visibleRange.endRow, f.endRow) << f.tile;
    }

    // Zoom-aware: zoom 50 on a 640 x 480 screen around its centre widens the range (a = 2,
    // b = 6); a tiny zoom never spans more than 150 cells.
    ScreenWidth = 640;
    ScreenHeight = 480;
    TileSize = 32;
    TheSystemState.showMoreWhenZoomedOut = 1;
    TheMapState.zoom.currentX = 320;
    TheMapState.zoom.currentY = 240;
    TheMapState.zoom.currentPercent = 50;
    Game_MapRenderer& r = Renderer();
    r.InvalidateVisibleRange();
    r.DrawLayers(MapDrawPass::Base, -1);
    const VisibleCellRange& v = r.visibleRange;
    EXPECT_EQ(v.firstColumn, -12);
    EXPECT_EQ(v.endColumn, 39);
    EXPECT_EQ(v.columnBias, 12);
    EXPECT_EQ(v.firstRow, -9);
    EXPECT_EQ(v.endRow, 31);
    EXPECT_EQ(v.rowBias, 9);
    TheMapState.zoom.currentPercent = 1;
    r.InvalidateVisibleRange();
    r.DrawLayers(MapDrawPass::Base, -1);
    EXPECT_LE(v.endColumn - v.firstColumn, 150);
    EXPECT_LE(v.endRow - v.firstRow, 150);

    // A negative setting keeps the fixed range.
    TheSystemState.showMoreWhenZoomedOut = -1;
    r.InvalidateVisibleRange();
    r.DrawLayers(MapDrawPass::Base, -1);
    EXPECT_EQ(v.endColumn, 21);
    EXPECT_EQ(v.endRow, 16);
}

TEST_F(MapRendererTest, TileQueriesAnswerForTheAutotileUnderAHalfTile) {
    MakeMap(4, 4);
    TheMapState.mapData.Tile(1, 1, 1) = 201234;
    TheMapState.mapData.Tile(1, 2, 1) = 301234;
    TheMapState.mapData.Tile(1, 3, 1) = 401234;  // slot without an image
    TheMapState.mapData.Tile(1, 0, 0) = 7;
    TheMapState.frameCounter = 45;  // animation step 2
    Game_MapRenderer& r = Renderer();
    r.DrawLayers(MapDrawPass::Base, -1);
    struct Case {
        std::int32_t kind, x, y;
        bool quarter;
        std::int32_t want;
    };
    for (const Case& c : {
             Case{0, 2, 2, false, 2345}, Case{0, 3, 3, true, 5},  // bottom-right quarter: digit 4
             Case{1, 2, 2, false, 3},                             // step 2 of 3 frames
             Case{1, 4, 2, false, 1},                             // one frame
             Case{2, 2, 2, false, 3}, Case{3, 2, 2, false, -1},
             Case{3, 3, 2, true, 2 * (2 + 2 * 3 * 2) + 2},  // top-right, digit 2
             Case{3, 6, 2, true, -1},                       // no frames
             Case{4, 2, 2, false, 60}, Case{4, 6, 2, false, 0}, Case{5, 2, 2, false, 77},
             Case{9, 2, 2, false, 9}, Case{0, 0, 0, false, -1},  // a base chip
             Case{2, 99, 0, false, -1},                          // outside the map
         }) {
        EXPECT_EQ(r.GetTileChipInfo(c.kind, 77, c.x, c.y, 1, c.quarter), c.want)
            << c.kind << " at " << c.x << "," << c.y;
    }
}

TEST_F(MapRendererTest, ImagesOfTheWrongSizeAreReportedOnceAndStillDrawn) {
    ASSERT_TRUE(WriteBmp(dir / "base7.bmp", 112, 32, BasePixel));
    ASSERT_TRUE(WriteBmp(dir / "small.bmp", 16, 32, [](int, int) { return 0x123456u; }));
    MakeMap(4, 4);
    TheMapState.imageNames[0] = "base7.bmp";
    TheMapState.imageNames[1] = "small.bmp";
    TheMapState.mapData.Tile(0, 1, 0) = 1;
    // Part-code digits beyond the image's rows leave their quarters empty.
    TheMapState.mapData.Tile(1, 2, 0) = 200000 + 1055;
    ReportCapture capture;
    DrawFrame();
    ASSERT_EQ(capture.reports().size(), 2u);
    EXPECT_EQ(capture.reports()[0].first,
              "基本タイルセットの横サイズが128ピクセルになっていません！ => 横112ピクセル");
    EXPECT_NE(capture.reports()[1].first.find("small.bmp"), std::string::npos);
    EXPECT_EQ(Renderer().BaseChipCount(), 14);
    EXPECT_EQ(ScreenPixel(16 + 8, 8), ChipColour(1));
    EXPECT_EQ(ScreenPixel(32 + 4, 4), 0x123456u);       // digit 1: the second of two rows
    EXPECT_EQ(ScreenPixel(32 + 12, 4), 0x123456u);      // digit 0: the first row
    EXPECT_EQ(ScreenPixel(32 + 4, 12), ChipColour(0));  // digit 5: nothing drawn over chip 0
    DrawFrame();
    EXPECT_EQ(capture.reports().size(), 2u);
    EXPECT_EQ(TheMapState.tileFlags.size(), 64u);
}

TEST_F(MapRendererTest, ANegativeStoredTileIsReportedAndEndsTheProgram) {
    MakeMap(4, 4);
    TheMapState.mapData.Tile(1, 2, 3) = -5;
    // A fresh run of this program, not a fork: a fork inherits the locks that threads of earlier
    // tests held, without the threads that would release them.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ReportCapture capture;
            DrawFrame();
        },
        ::testing::ExitedWithCode(1), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(MapRendererTest, ImageListEntriesFollowTheirOwnFlagAndWrapOnALoopingMap) {
    ASSERT_TRUE(WriteBmp(dir / "tall.bmp", 16, 48,
                         [](int, int y) { return y < 24 ? 0xE04040u : 0x40E040u; }));
    MakeMap(8, 8);
    TheMapState.loopX = TheMapState.loopY = 1;
    TheSystemState.mapDrawingMode = 1;
    // Chip number 32 + 0 (base chip 0) has entry 33; autotile 2 (chip number 1) entry 2.
    TheSystemState.tileImageList.resize(40);
    TheSystemState.tileImageList[33] = {"tall.bmp", 0, -8, 2, 30, 0};
    TheSystemState.tileImageList[2] = {"auto1.bmp", 0, 0, 1, 1, 0};
    for (std::int32_t& v : TheMapState.mapData.layers[0]) v = 100000;
    TheMapState.mapData.Tile(0, 0, 0) = 0;
    TheMapState.mapData.Tile(1, 0, 0) = 200000;
    // The chip-flag command writes index chip + 1 in this mode: entry 2's byte is at index 2.
    TheMapState.tileFlags[2] = TileFlag::Overhead;
    Game_MapRenderer& r = Renderer();
    EXPECT_EQ(TheSystemState.tileImageList[33].frameSize, 16 * 10000 + 24);
    // The map is 128 pixels wide: the display at x = 64 shows map column 0 again at 64.
    TheMapState.displayX = 64 * 4;
    ClearScreen(kBackground);
    r.pixelX = 64;
    r.pixelY = 0;
    r.InvalidateVisibleRange();
    r.DrawLayers(MapDrawPass::Base, -1);
    EXPECT_EQ(ScreenPixel(64 + 4, 2), 0xE04040u);  // frame 0, raised by 8
    EXPECT_EQ(ScreenPixel(64 + 4, 14), 0xE04040u);
    EXPECT_EQ(ScreenPixel(64 + 4, 18), kBackground);
    r.DrawLayers(MapDrawPass::Top, -1);
    EXPECT_EQ(ScreenPixel(64 + 4, 4), AutotilePixel(0, 0, 100));
}

// An image-list entry of three frames shown 7 frames each steps through them by the frame counter,
// and starts again after the last.
TEST_F(MapRendererTest, AnImageListEntryStepsThroughItsFramesByItsWait) {
    ASSERT_TRUE(WriteBmp(dir / "tall.bmp", 16, 48, [](int, int y) {
        return y < 16 ? 0xE04040u : y < 32 ? 0x40E040u : 0x4040E0u;
    }));
    MakeMap(8, 8);
    TheSystemState.mapDrawingMode = 1;
    TheSystemState.tileImageList.resize(40);
    TheSystemState.tileImageList[33] = {"tall.bmp", 0, 0, 3, 7, 0};
    for (std::int32_t& v : TheMapState.mapData.layers[0]) v = 100000;
    TheMapState.mapData.Tile(0, 0, 0) = 0;
    Game_MapRenderer& r = Renderer();
    for (const auto& [counter, colour] :
         std::vector<std::pair<int, std::uint32_t>>{{0, 0xE04040u},
                                                    {6, 0xE04040u},
                                                    {7, 0x40E040u},
                                                    {14, 0x4040E0u},
                                                    {21, 0xE04040u},
                                                    {7 * 3000 + 8, 0x40E040u}}) {
        TheMapState.frameCounter = counter;
        ClearScreen(kBackground);
        r.pixelX = r.pixelY = 0;
        r.InvalidateVisibleRange();
        r.DrawLayers(MapDrawPass::Base, -1);
        EXPECT_EQ(ScreenPixel(4, 4), colour) << counter;
    }
}

// A game fills the tile image list while the map draws its tileset and turns the image-list mode
// on in a later frame: the frames after the switch show the list's images, and switching back
// shows the tileset again, with no tile command in between to ask for a reload. A tile placed
// while the tileset drew is drawn from the list once the list's mode is back.
TEST_F(MapRendererTest, SwitchingTheImageListModeDrawsTheOtherModesImagesAtOnce) {
    ASSERT_TRUE(WriteBmp(dir / "tall.bmp", 16, 16, [](int, int) { return 0xE04040u; }));
    MakeMap(8, 8);
    TheMapState.mapData.Tile(0, 1, 0) = 100000;
    TheSystemState.tileImageList.resize(40);
    TheSystemState.tileImageList[33] = {"tall.bmp", 0, 0, 1, 1, 0};
    Renderer();
    struct Step {
        std::int32_t mode;
        std::uint32_t first, second;  // the pixels of cells (0, 0) and (1, 0)
    };
    for (const Step& step : {Step{1, 0xE04040u, kBackground}, Step{0, ChipColour(0), ChipColour(0)},
                             Step{1, 0xE04040u, 0xE04040u}}) {
        TheSystemState.mapDrawingMode = step.mode;
        if (step.mode == 0) TheMapState.mapData.Tile(0, 1, 0) = 0;
        DrawFrame();
        EXPECT_EQ(ScreenPixel(8, 8), step.first) << step.mode;
        EXPECT_EQ(ScreenPixel(16 + 8, 8), step.second) << step.mode;
    }
}

// A chip drawn with its row (flag 0x100) waits for its own row's pass, wherever the shake has
// moved the map, and stays drawn through the top pass.
TEST_F(MapRendererTest, AMiddleChipIsDrawnInItsOwnRowPassUnderAShake) {
    MakeMap(12, 10);
    TheMapState.loopX = TheMapState.loopY = true;
    TheMapState.mapData.Tile(1, 2, 3) = 1;
    TheMapState.tileFlags[32 + 1] = TileFlag::DrawMiddle;
    for (const int shakeY : {0, 7, 20, -5}) {
        Game_MapRenderer& r = Renderer();
        ClearScreen(kBackground);
        r.pixelX = r.pixelY = 0;
        TheMapState.shakeOffsetY = shakeY;
        r.InvalidateVisibleRange();
        r.DrawLayers(MapDrawPass::Base, -1);
        const int sx = 2 * 16 + 6, sy = 3 * 16 + 6 + shakeY;
        EXPECT_EQ(ScreenPixel(sx, sy), ChipColour(0)) << shakeY;
        r.DrawLayers(MapDrawPass::Row, 2);
        EXPECT_EQ(ScreenPixel(sx, sy), ChipColour(0)) << shakeY;
        r.DrawLayers(MapDrawPass::Row, 3);
        EXPECT_EQ(ScreenPixel(sx, sy), ChipColour(1)) << shakeY;
        r.DrawLayers(MapDrawPass::Top, -1);
        EXPECT_EQ(ScreenPixel(sx, sy), ChipColour(1)) << shakeY;
    }
    TheMapState.shakeOffsetY = 0;
}

// At the 320 x 240 display scale an image-list entry's corner is the cell's corner times the
// scale plus its offsets, and its frame keeps its own size in screen pixels: a 16 x 24 frame
// raised by 8 covers 16 x 24 screen pixels from 8 above the doubled cell's corner.
TEST_F(MapRendererScale2Test, AnImageListFrameKeepsItsSizeAtTheDisplayScale) {
    ASSERT_TRUE(WriteBmp(dir / "tall.bmp", 16, 48,
                         [](int, int y) { return y < 24 ? 0xE04040u : 0x40E040u; }));
    MakeMap(8, 8);
    TheSystemState.mapDrawingMode = 1;
    TheSystemState.tileImageList.resize(40);
    TheSystemState.tileImageList[33] = {"tall.bmp", 0, -8, 2, 30, 0};
    for (std::int32_t& v : TheMapState.mapData.layers[0]) v = 100000;
    TheMapState.mapData.Tile(0, 1, 2) = 0;
    Game_MapRenderer& r = Renderer();
    ClearScreen(kBackground);
    r.pixelX = r.pixelY = 0;
    r.InvalidateVisibleRange();
    r.DrawLayers(MapDrawPass::Base, -1);
    r.DrawLayers(MapDrawPass::Top, -1);
    int left = screenWidth, right = -1, top = screenHeight, bottom = -1;
    for (int y = 0; y < screenHeight; ++y) {
        for (int x = 0; x < screenWidth; ++x) {
            if (ScreenPixel(x, y) == kBackground) continue;
            EXPECT_EQ(ScreenPixel(x, y), 0xE04040u) << x << "," << y;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_EQ(left, 32);
    EXPECT_EQ(right, 47);
    EXPECT_EQ(top, 56);
    EXPECT_EQ(bottom, 79);
}

}  // namespace

namespace {

std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// What one stored id puts at pixel (u, v) of its cell, worked out from the tile format alone: a
// chip of the 8 x 4 base image (none beyond it), or a quarter of an autotile image cut into
// half-tile pieces numbered from 1 row by row, 2F pieces a row. kClear: nothing drawn there.
std::uint32_t ModelLayerPixel(std::int32_t id, int u, int v, std::int32_t frameCounter) {
    if (id >= 0 && id < 100000) {
        if (id >= 32) return kClear;
        return BasePixel((id % 8) * 16 + u, (id / 8) * 16 + v);
    }
    const std::int32_t k = id / 100000;
    if (k != 2 && k != 3) return kClear;  // the empty tile, or a slot without an image
    const int frames = k == 2 ? 3 : 1;
    const int quarter = (u >= 8 ? 1 : 0) + (v >= 8 ? 2 : 0);
    static constexpr int kPlace[4] = {1000, 100, 10, 1};
    const int digit = id % 10000 / kPlace[quarter] % 10;
    if (digit > 4) return kClear;
    const int t = frameCounter / 20 % frames;
    const int upper = 2 * (t + 2 * frames * digit), lower = 2 * (t + (2 * digit + 1) * frames);
    const int piece = (quarter < 2 ? upper : lower) + 1 + (quarter & 1);
    const int column = (piece - 1) % (2 * frames), row = (piece - 1) / (2 * frames);
    return AutotilePixel(column * 8 + u % 8, row * 8 + v % 8, k == 2 ? 0 : 100);
}

void MapRendererTest::ExpectRandomFramesMatchTheModel(std::int32_t zoomFactor) {
    std::uint32_t rng = 12345;
    auto next = [&rng](std::uint32_t n) {
        rng = rng * 1103515245u + 12345u;
        return static_cast<std::int32_t>((rng >> 8) % n);
    };
    int bad = 0;
    for (int round = 0; round < 200 && bad < 5; ++round) {
        const std::int32_t w = 1 + next(14), h = 1 + next(12);
        MakeMap(w, h);
        Game_MapState& map = TheMapState;
        map.loopX = static_cast<std::uint8_t>(next(2));
        map.loopY = static_cast<std::uint8_t>(next(2));
        for (int layer = 0; layer < 3; ++layer) {
            for (std::int32_t& id : map.mapData.layers[layer]) {
                const std::int32_t pick = next(layer == 0 ? 3 : 5);
                const std::int32_t code = next(5) * 1000 + next(5) * 100 + next(5) * 10 + next(6);
                id = pick == 0   ? next(36)
                     : pick == 1 ? 100000 + next(2) * 4444
                     : pick == 2 ? (2 + next(3)) * 100000 + code
                                 : 100000;
            }
        }
        for (std::int32_t& f : map.tileFlags) {
            const std::int32_t pick = next(4);
            f = pick == 0 ? TileFlag::Overhead : pick == 1 ? TileFlag::DrawMiddle : 0;
        }
        map.frameCounter = next(200);
        map.displayX = next(w * 64 + 1);
        map.displayY = next(h * 64 + 1);
        map.shakeOffsetX = next(81) - 40;
        map.shakeOffsetY = next(81) - 40;
        map.zoom.currentPercent = 100 * zoomFactor;
        map.zoom.currentX = map.zoom.currentY = 0;
        renderer_.reset();
        DrawFrame();
        // The display: y taken into the map, then the shake subtracted.
        const std::int32_t x = map.displayX / 4 - map.shakeOffsetX;
        const std::int32_t y = map.displayY / 4 % (h * 16) - map.shakeOffsetY;
        for (int py = 0; py < screenHeight && bad < 5; ++py) {
            for (int px = 0; px < screenWidth && bad < 5; ++px) {
                const std::int32_t scale = screenScale_ * zoomFactor;
                const std::int32_t mx = x + px / scale, my = y + py / scale;
                const std::int32_t cx = FloorDiv(mx, 16), cy = FloorDiv(my, 16);
                std::uint32_t want = kBackground;
                if ((map.loopX || (cx >= 0 && cx < w)) && (map.loopY || (cy >= 0 && cy < h))) {
                    for (int layer = 0; layer < 3; ++layer) {
                        const std::int32_t id =
                            map.mapData.Tile(layer, (cx % w + w) % w, (cy % h + h) % h);
                        const std::uint32_t p =
                            ModelLayerPixel(id, mx - cx * 16, my - cy * 16, map.frameCounter);
                        if (p != kClear) want = p;
                    }
                }
                if (ScreenPixel(px, py) != want) {
                    ++bad;
                    ADD_FAILURE() << "round " << round << ": map " << w << " x " << h
                                  << ", looping " << int{map.loopX} << int{map.loopY}
                                  << ", display " << x << "," << y << ", pixel " << px << "," << py
                                  << std::hex << ": 0x" << ScreenPixel(px, py) << " drawn, 0x"
                                  << want << " expected";
                }
            }
        }
    }
}

}  // namespace

// Whole frames of random maps (both autotiles at every step, chips beyond the image, digits
// beyond the image's rows, every draw-layer byte, looping or not) against a model that puts every
// screen pixel over the map pixel under it: the passes together draw each cell's layers in order
// whatever their bytes hold back, and nothing beyond a plain map's edge. The shakes reach past the
// height of the shorter maps: the row and top passes once took the display's y back into a plain
// map there, and drew its middle and upper tiles over the void below it, or rows away from their
// ground.
TEST_F(MapRendererTest, WholeFramesShowEachMapPixelUnderTheScreenPixel) {
    ExpectRandomFramesMatchTheModel();
}

// At the display scale each game pixel fills two by two screen pixels, and zoomed to 200 about
// the corner two by two game pixels.
TEST_F(MapRendererScale2Test, WholeFramesShowEachMapPixelUnderTheScreenPixel) {
    ExpectRandomFramesMatchTheModel();
    ExpectRandomFramesMatchTheModel(2);
}
