// The map part of a frame as the scene draws it into the library's software screen: panorama,
// tile layers, characters (shadows, overlays, flashes, half-submerged) between the upper tile
// rows, and the fog. Frames are compared with expected frames kept under the map frames folder
// (made once by this scene and looked at); run with VELK_WRITE_MAP_FRAMES=1 to write them anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "runtime/base/ReportCapture.h"
#include "runtime/base/ShellGlobals.h"
#include "runtime/data/BasicData.h"
#include "runtime/data/Game_Database.h"
#include "runtime/data/Game_SystemState.h"
#include "runtime/presentation/GraphicsTestSupport.h"
#include "runtime/shell/Game_Scene.h"
#include "runtime/world/Game_MapState.h"
#include "runtime/world/Game_Player.h"

namespace {

using graphics_test::kClear;
using graphics_test::WriteBmp;
using graphics_test::WritePng;

// Chip sheet cell (column c, row r) of 16 x 24: a body colour of its own with a pale head.
std::uint32_t HeroPixel(int x, int y) {
    const int c = x / 16, r = y / 24, u = x % 16, v = y % 24;
    if (u < 3 || u > 12) return kClear;
    if (v < 8) return 0xF0D0B0;
    return static_cast<std::uint32_t>(0x30 + c * 0x25) << 16 |
           static_cast<std::uint32_t>(0x40 + r * 0x30) << 8 | 0x60;
}

class SceneDrawTest : public graphics_test::LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        savedTileSize_ = TileSize;
        savedScale_ = WindowScale;
        savedDatabase_ = TheSystemDatabase;
        TileSize = 16;
        WindowScale = 1;
        TheBasicData.SetDefaults();
        TheSystemState = Game_SystemState{};
        TheMapState = Game_MapState{};
        ASSERT_TRUE(WritePng(dir / "base.png", 128, 16, [](int x, int y) -> std::uint32_t {
            const int c = x / 16;
            if (c == 2) return (y < 6 || (x + y) % 5 == 0) ? 0x208020 : kClear;         // a hedge
            if (c == 3) return 0x3070C0 + static_cast<std::uint32_t>((x + y) % 4) * 8;  // water
            return c == 1 ? 0x806040 : 0x5A9A4A + static_cast<std::uint32_t>((x ^ y) & 7);
        }));
        ASSERT_TRUE(WritePng(dir / "hero.png", 6 * 16, 4 * 24, HeroPixel));
        ASSERT_TRUE(WritePng(dir / "hat.png", 6 * 16, 4 * 24, [](int x, int y) -> std::uint32_t {
            return y % 24 < 3 && x % 16 >= 4 && x % 16 < 12 ? 0xE02020 : kClear;
        }));
        ASSERT_TRUE(WritePng(dir / "shadow.png", 6 * 16, 4 * 8, [](int x, int y) -> std::uint32_t {
            const int u = x % 16 - 8, v = y % 8 - 4;
            return u * u + 4 * v * v < 56 ? 0x101010 : kClear;
        }));
        ASSERT_TRUE(WriteBmp(dir / "far.bmp", 160, 120, [](int x, int y) -> std::uint32_t {
            return static_cast<std::uint32_t>(40 + y) << 16 | static_cast<std::uint32_t>(x) << 8 |
                   0x90;
        }));
        ASSERT_TRUE(WritePng(dir / "fog.png", 160, 120, [](int x, int y) -> std::uint32_t {
            return (x / 8 + y / 8) % 3 == 0 ? 0xC0C0D0 : kClear;
        }));

        TheSystemDatabase.SetTypeCount(10);
        TheSystemDatabase.types[9].entries[0].strings = {"shadow.png"};
        Game_MapState& map = TheMapState;
        map.mapId = 1;
        map.mapData.header.width = 12;
        map.mapData.header.height = 9;
        map.mapData.ResetLayers();
        for (int x = 0; x < 12; ++x) {
            for (int y = 0; y < 9; ++y) {
                map.mapData.Tile(0, x, y) = (x == 0 || y == 8) ? 1 : 0;
                if (x >= 6 && x <= 8 && y >= 2 && y <= 4) map.mapData.Tile(0, x, y) = 3;
                if (y == 5 && x >= 1 && x <= 5) map.mapData.Tile(1, x, y) = 2;
            }
        }
        // Empty autotile 1 marks "no tile" on the upper layers.
        for (int layer = 1; layer <= 2; ++layer)
            for (std::int32_t& v : map.mapData.layers[layer])
                if (v == 0) v = 100000;
        map.imageNames[0] = "base.png";
        map.tileFlags.assign(64, 0);
        map.tileFlags[32 + 2] = TileFlag::DrawMiddle;
        map.tileFlags[32 + 3] = TileFlag::HalfHide;

        // The player hides behind the hedge (standing on the row above it); the others show
        // a shadow with a jump, an overlay, a flash, a half-submerged figure in the water.
        map.events.resize(4);
        player_.SetGraphic("hero.png");
        player_.PlaceAt(3, 5, 0);
        player_.direction = 8;
        player_.followers.clear();  // no followers in these frames
        MapPlayer = &player_;
        Game_Character& jumper = map.events[0];
        jumper.SetGraphic("hero.png");
        jumper.settingBytes = {0};
        jumper.PlaceAt(2, 2, 0);
        jumper.drawYOffset = 10;
        Game_Character& hatted = map.events[1];
        hatted.SetGraphic("hero.png");
        hatted.SetOverlayGraphic("hat.png", 1);
        hatted.PlaceAt(4, 2, 0);
        hatted.direction = 7;
        Game_Character& flashing = map.events[2];
        flashing.SetGraphic("hero.png");
        flashing.PlaceAt(8, 6, 0);
        flashing.direction = 6;
        flashing.StartFlash((200 << 16) | (100 << 8) | 100, 10);
        flashing.flashRemaining = 5;
        Game_Character& wading = map.events[3];
        wading.SetGraphic("hero.png");
        wading.PlaceAt(7, 3, 0);
        wading.opacity = 200;

        TheSystemState.panoramaSettings = "far.bmp\n8\n0\n2";
        TheSystemState.fogSettings = "fog.png\n0\n8";
        TheSystemState.fogOpacity = 100;
        PanoramaReloadRequest = FogReloadRequest = 1;
    }
    void TearDown() override {
        MapPlayer = nullptr;
        TheMapState = Game_MapState{};
        TheSystemState = Game_SystemState{};
        TheSystemDatabase = savedDatabase_;
        TheBasicData.SetDefaults();
        TileSize = savedTileSize_;
        WindowScale = savedScale_;
        PanoramaReloadRequest = FogReloadRequest = 0;
        LibraryTest::TearDown();
    }

    void DrawFrame(Game_Scene& scene) {
        ClearScreen(0x202020);
        scene.SetDisplayOrigin(TheMapState.displayX / 4, TheMapState.displayY / 4);
        scene.Draw();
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

    // A map of 6 x 4 plain tiles that loops both ways, smaller than the 160 x 120 screen, with no
    // panorama or fog.
    Game_MapState& UseSmallLoopingMap() { return UseLoopingMap(6, 4); }
    Game_MapState& UseLoopingMap(int width, int height) {
        Game_MapState& map = TheMapState;
        map.loopX = map.loopY = 1;
        map.mapData.header.width = width;
        map.mapData.header.height = height;
        map.mapData.ResetLayers();
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < height; ++y) {
                map.mapData.Tile(0, x, y) = 0;
                map.mapData.Tile(1, x, y) = map.mapData.Tile(2, x, y) = 100000;
            }
        }
        TheSystemState.panoramaSettings.clear();
        TheSystemState.fogSettings.clear();
        return map;
    }

    Game_Player player_;

  private:
    std::int32_t savedTileSize_ = 16, savedScale_ = 1;
    Game_Database savedDatabase_;
};

TEST_F(SceneDrawTest, FramesOfTheMapWithItsCharactersMatchTheExpectedFrames) {
    shell_test::ReportCapture capture;
    Game_Scene scene;
    ASSERT_EQ(scene.eventSprites.size(), 4u);
    DrawFrame(scene);
    ExpectFrame("scene_plain");
    // The hedge's row, drawn after the player standing in it, covers the player's legs; the
    // head above the hedge stays visible. (The fog's squares lighten both.)
    const int px = player_.GetDrawX(true), base = player_.GetDrawBaseY(true);
    EXPECT_EQ(ScreenPixel(px + 1, base - 14), 0x208020u);
    EXPECT_GT(ScreenPixel(px + 1, base - 20) >> 16, 0xE0u);  // the pale head

    // A frame later with the display moved (panorama and fog scrolled), then zoomed in.
    scene.UpdatePanoramaAndFog();
    TheMapState.displayX = 8 * 4;
    DrawFrame(scene);
    ExpectFrame("scene_scrolled");
    TheMapState.zoom.currentPercent = 150;
    TheMapState.zoom.currentX = 80;
    TheMapState.zoom.currentY = 60;
    DrawFrame(scene);
    ExpectFrame("scene_zoom150");
    EXPECT_TRUE(capture.reports().empty());
}

// Which of two overlapping figures the frame shows on top: the lower base comes later; in one
// row the map events come before the player; a figure with top priority comes after every
// other and after the middle tile rows, so the hedge in front of it no longer covers it.
TEST_F(SceneDrawTest, OverlappingFiguresShowInTheirDrawOrder) {
    shell_test::ReportCapture capture;
    TheSystemState.panoramaSettings.clear();
    TheSystemState.fogSettings.clear();
    // Sheet rows by direction give the body its green: 8 (row 3) the player's, 2 (row 0) the
    // event's.
    constexpr std::uint32_t kPlayerGreen = 0x40 + 3 * 0x30, kEventGreen = 0x40;
    constexpr std::uint32_t kHedge = 0x208020;
    struct Case {
        const char* what;
        // Half tiles; the player stands on (16, 12), the hedge row is tile row 5.
        std::int32_t eventX, eventY;
        bool eventOnTop, playerOnTop;
        // The pixel read, from the event's draw x and base: the colour expected there.
        std::int32_t dy;
        std::uint32_t green;
    };
    const Case cases[] = {
        {"same place, same level: the player after the event", 16, 12, false, false, -12,
         kPlayerGreen},
        {"same place, the event on top", 16, 12, true, false, -12, kEventGreen},
        {"the event half a tile lower comes later", 16, 13, false, false, -12, kEventGreen},
        {"lower, but the player on top", 16, 13, false, true, -12, kPlayerGreen},
        {"half a tile higher: the player later", 16, 11, false, false, -4, kPlayerGreen},
        {"behind the hedge the row covers the event", 6, 10, false, false, -14, kHedge},
        {"on top, the event shows over the hedge", 6, 10, true, false, -14, kEventGreen},
    };
    TheMapState.events.resize(1);
    Game_Character& event = TheMapState.events[0];
    Game_Scene scene;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player_.PlaceAt(16, 12, 1);
        player_.topPriority = c.playerOnTop ? 1 : 0;
        event.PlaceAt(c.eventX, c.eventY, 1);
        event.direction = 2;
        event.drawYOffset = 0;
        event.topPriority = c.eventOnTop ? 1 : 0;
        DrawFrame(scene);
        const std::uint32_t pixel =
            ScreenPixel(event.GetDrawX(true) + 1, event.GetDrawBaseY(true) + c.dy);
        if (c.green == kHedge)
            EXPECT_EQ(pixel, kHedge) << std::hex << pixel;
        else
            EXPECT_EQ(pixel >> 8 & 0xFF, c.green) << std::hex << pixel;
    }
    EXPECT_TRUE(capture.reports().empty());
}

// On a vertically looping map a hedge's row covers the player standing behind it wherever the
// display stands: in the lower part of the map, whose screen runs on into the map's top, with the
// hedge in the map's last rows, and zoomed out so far that the map shows more than once.
TEST_F(SceneDrawTest, OnALoopingMapTheRowInFrontCoversTheCharacterAtEveryScroll) {
    shell_test::ReportCapture capture;
    Game_MapState& map = TheMapState;
    map.loopY = 1;
    map.zoom.currentX = screenWidth / 2;
    map.zoom.currentY = screenHeight / 2;
    int checked = 0;
    for (const int zoom : {100, 50}) {
        for (const int hedgeRow : {1, 5, 7, 8}) {
            for (int x = 1; x <= 5; ++x)
                for (int y = 0; y < 9; ++y) map.mapData.Tile(1, x, y) = y == hedgeRow ? 2 : 100000;
            player_.PlaceAt(3, hedgeRow, 0);
            map.zoom.currentPercent = zoom;
            Game_Scene scene;
            for (int displayY = 0; displayY < 9 * 16; displayY += 4) {
                SCOPED_TRACE(testing::Message()
                             << zoom << "% hedge row " << hedgeRow << " at " << displayY);
                map.displayY = displayY * 4;
                DrawFrame(scene);
                const int base = player_.GetDrawBaseY(true);
                if (base - 20 < 0 || base - 14 >= screenHeight) continue;
                // The screen point of a point of the unzoomed map picture.
                const auto at = [&](int v, int centre) {
                    return centre + (v - centre) * zoom / 100;
                };
                const int x = at(player_.GetDrawX(true) + 1, map.zoom.currentX);
                // The hedge (lightened where the fog's squares lie over it), and the pale head
                // above it.
                const std::uint32_t legs = ScreenPixel(x, at(base - 14, map.zoom.currentY));
                EXPECT_TRUE(legs == 0x208020u || legs == 0x5E9964u) << std::hex << legs;
                EXPECT_GT(ScreenPixel(x, at(base - 20, map.zoom.currentY)) >> 16, 0xD0u);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 150);
    EXPECT_TRUE(capture.reports().empty());
}

// A vertically looping map is shown from wherever its display stands: above its top (the player
// near the top, the view centred on it) or, on a map shorter than the screen, from more than its
// height above, and shaken either way. In both drawing modes, and whether the map is taller or
// shorter than the screen, the hedge's row covers the legs of the player standing behind it, and
// the head shows above.
TEST_F(SceneDrawTest, OnALoopingMapTheRowInFrontCoversTheCharacterWhereverTheDisplayStands) {
    shell_test::ReportCapture capture;
    Game_MapState& map = TheMapState;
    map.loopY = 1;
    TheSystemState.fogSettings.clear();
    // The list mode draws the same tiles from one image each (entry = chip number + 1).
    const auto solid = [](std::uint32_t colour) {
        return [colour](int, int) -> std::uint32_t { return colour; };
    };
    ASSERT_TRUE(WritePng(dir / "grass.png", 16, 16, solid(0x5A9A4A)));
    ASSERT_TRUE(WritePng(dir / "path.png", 16, 16, solid(0x806040)));
    ASSERT_TRUE(WritePng(dir / "hedge.png", 16, 16, solid(0x208020)));
    TheSystemState.tileImageList.resize(36);
    TheSystemState.tileImageList[33] = {"grass.png", 0, 0, 1, 1, 0};
    TheSystemState.tileImageList[34] = {"path.png", 0, 0, 1, 1, 0};
    TheSystemState.tileImageList[35] = {"hedge.png", 0, 0, 1, 1, 0};
    map.tileFlags[35] = TileFlag::DrawMiddle;
    struct Case {
        int mode;
        int width, height;
    };
    // 12 x 9 tiles is taller than the 160 x 120 screen, 6 x 4 shorter.
    for (const Case c : {Case{0, 12, 9}, Case{0, 6, 4}, Case{1, 12, 9}, Case{1, 6, 4}}) {
        TheSystemState.mapDrawingMode = c.mode;
        map.mapData.header.width = c.width;
        map.mapData.header.height = c.height;
        map.mapData.ResetLayers();
        for (const int hedgeRow : {0, 2, c.height - 1}) {
            for (int x = 0; x < c.width; ++x) {
                for (int y = 0; y < c.height; ++y) {
                    map.mapData.Tile(0, x, y) = x == 0 ? 1 : 0;
                    map.mapData.Tile(1, x, y) = y == hedgeRow && x >= 1 ? 2 : 100000;
                    map.mapData.Tile(2, x, y) = 100000;
                }
            }
            player_.PlaceAt(3, hedgeRow, 0);
            Game_Scene scene;
            // The shake moves the tiles and the characters alike. A camera offset moves the
            // repeat of a short map that the characters are drawn on.
            for (const auto [shake, offset] :
                 {std::pair{0, 0}, std::pair{-20, 0}, std::pair{20, 0}, std::pair{0, 45}}) {
                map.shakeOffsetY = shake;
                TheSystemState.playerCentreY = offset;
                int checked = 0;
                for (int displayY = -200; displayY < 200; displayY += 3) {
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << c.mode << ", " << c.width << " x " << c.height
                                 << ", hedge row " << hedgeRow << ", shake " << shake << ", offset "
                                 << offset << ", display y " << displayY);
                    map.displayY = displayY * 4;
                    DrawFrame(scene);
                    const int x = player_.GetDrawX(true) + 1;
                    const int base = player_.GetDrawBaseY(true) + shake;
                    if (base - 20 < 0 || base - 14 >= screenHeight) continue;
                    EXPECT_EQ(ScreenPixel(x, base - 14), 0x208020u);
                    EXPECT_GT(ScreenPixel(x, base - 20) >> 16, 0xD0u);  // the pale head
                    ++checked;
                }
                EXPECT_GT(checked, 50);
            }
        }
    }
    EXPECT_TRUE(capture.reports().empty());
}

// A looping map of 6 x 4 tiles repeats across the 160 x 120 screen. With a camera offset that
// moves the place the view keeps the player towards or past the screen's edge, the player and an
// event still show, each whole on a repeat of its own tile that the screen shows.
TEST_F(SceneDrawTest, OnALoopingMapSmallerThanTheScreenCharactersShowWhateverTheCameraOffset) {
    shell_test::ReportCapture capture;
    Game_MapState& map = UseSmallLoopingMap();
    map.events.resize(1);
    Game_Character& event = map.events[0];
    event.drawYOffset = 0;
    // Where a character stands on one of its tile's repeats the screen holds whole: its body's
    // blue, which no tile has, shows in the middle of the tile.
    const auto shows = [&](const Game_Character& c) {
        for (int left = c.x / 2 * 16 - map.displayX / 4 % 96 - 192; left < 160; left += 96) {
            for (int top = c.y / 2 * 16 - map.displayY / 4 % 64 - 128; top < 120; top += 64) {
                if (left < 0 || top < 0 || left + 16 > 160 || top + 16 > 120) continue;
                if ((ScreenPixel(left + 8, top + 12) & 0xFF) == 0x60) return true;
            }
        }
        return false;
    };
    struct Offset {
        int x, y;
    };
    for (const Offset offset : {Offset{0, 0}, Offset{50, 30}, Offset{100, 70}, Offset{-60, -40},
                                Offset{-100, -70}, Offset{300, -300}}) {
        TheSystemState.playerCentreX = offset.x;
        TheSystemState.playerCentreY = offset.y;
        Game_Scene scene;
        for (int cell = 0; cell < 24; ++cell) {
            player_.PlaceAt(cell % 6, cell / 6, 0);
            event.PlaceAt((cell + 3) % 6, (cell / 6 + 2) % 4, 0);
            player_.CentreDisplayOn(player_.x, player_.y);
            SCOPED_TRACE(testing::Message() << "offset " << offset.x << ", " << offset.y
                                            << ", player on tile " << cell % 6 << ", " << cell / 6);
            DrawFrame(scene);
            EXPECT_TRUE(shows(player_));
            EXPECT_TRUE(shows(event));
        }
    }
    EXPECT_TRUE(capture.reports().empty());
}

// Zoomed out with more of the map shown, a looping map of 6 x 4 tiles repeats across the screen
// more often still. The player shows where the zoom puts the point it is drawn at unzoomed: on the
// repeat about the view's centre, in both directions, with or without a camera offset.
TEST_F(SceneDrawTest, ZoomedOutOnALoopingMapSmallerThanTheScreenThePlayerStaysOnTheCentralRepeat) {
    shell_test::ReportCapture capture;
    Game_MapState& map = UseSmallLoopingMap();
    TheSystemState.showMoreWhenZoomedOut = 1;
    map.events.clear();
    map.zoom.currentX = screenWidth / 2;
    map.zoom.currentY = screenHeight / 2;
    const int zoom = 50;
    const auto at = [&](int v, int centre) { return centre + (v - centre) * zoom / 100; };
    for (const int offset : {0, 20, -30}) {
        TheSystemState.playerCentreX = offset;
        TheSystemState.playerCentreY = offset;
        for (int cell = 0; cell < 24; ++cell) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", player on tile "
                                            << cell % 6 << ", " << cell / 6);
            player_.PlaceAt(cell % 6, cell / 6, 0);
            player_.CentreDisplayOn(player_.x, player_.y);
            map.zoom.currentPercent = 100;
            Game_Scene scene;
            DrawFrame(scene);
            const int x = player_.GetDrawX(true);
            const int base = player_.GetDrawBaseY(true);
            map.zoom.currentPercent = zoom;
            DrawFrame(scene);
            DrawFrame(scene);
            // The body's blue, which no tile has, a few pixels above the feet.
            EXPECT_EQ(
                ScreenPixel(at(x + 1, map.zoom.currentX), at(base - 4, map.zoom.currentY)) & 0xFF,
                0x60u);
        }
    }
    EXPECT_TRUE(capture.reports().empty());
}

// Zoomed out with more of the map shown, a looping map of 12 x 9 tiles, as large as the 160 x 120
// screen or larger, repeats across it as its tiles do: every character shows on every repeat the
// screen shows whole, so one walking across a repeat's edge goes on without a jump.
TEST_F(SceneDrawTest, ZoomedOutOnALoopingMapAsLargeAsTheScreenCharactersShowOnEveryRepeat) {
    shell_test::ReportCapture capture;
    Game_MapState& map = UseLoopingMap(12, 9);
    TheSystemState.showMoreWhenZoomedOut = 1;
    map.events.resize(1);
    Game_Character& event = map.events[0];
    event.SetGraphic("hero.png");
    event.drawYOffset = 0;
    map.zoom.currentX = screenWidth / 2;
    map.zoom.currentY = screenHeight / 2;
    const int zoom = 50;
    const auto at = [&](int v, int centre) { return centre + (v - centre) * zoom / 100; };
    const int spanX = 12 * 16, spanY = 9 * 16;
    // The body's blue, which no tile has, a few pixels above the feet of each repeat whose figure
    // the screen holds whole.
    const auto repeatsShown = [&](const Game_Character& c) {
        const int x = c.GetDrawX(true), base = c.GetDrawBaseY(true);
        int checked = 0;
        for (int k = -4; k <= 4; ++k) {
            for (int j = -4; j <= 4; ++j) {
                const int sx = at(x + 1 + k * spanX, map.zoom.currentX);
                const int sy = at(base - 4 + j * spanY, map.zoom.currentY);
                if (sx < 6 || sx > screenWidth - 6 || sy < 12 || sy > screenHeight - 4) continue;
                EXPECT_EQ(ScreenPixel(sx, sy) & 0xFF, 0x60u) << "repeat " << k << ", " << j;
                ++checked;
            }
        }
        return checked;
    };
    Game_Scene scene;
    for (int cell = 0; cell < 12 * 9; cell += 5) {
        SCOPED_TRACE(testing::Message() << "player on tile " << cell % 12 << ", " << cell / 12);
        player_.PlaceAt(cell % 12, cell / 12, 0);
        event.PlaceAt((cell + 7) % 12, (cell / 12 + 4) % 9, 0);
        player_.CentreDisplayOn(player_.x, player_.y);
        map.zoom.currentPercent = zoom;
        DrawFrame(scene);
        DrawFrame(scene);
        // The zoomed-out screen spans 320 x 240 of the map: the player, in the middle, shows
        // whole once; the event, off the middle, twice each way.
        EXPECT_EQ(repeatsShown(player_), 1);
        EXPECT_EQ(repeatsShown(event), 4);
    }
    EXPECT_TRUE(capture.reports().empty());
}

}  // namespace

namespace {

// Zoomed out with more of the map shown, a vertically looping map repeats down the screen and a
// character shows on each repeat. On every repeat the hedge's row covers the legs of the figure
// standing behind it and leaves its head above; each copy sorts by its own row, not by the row of
// the repeat the character stands on.
TEST_F(SceneDrawTest, ZoomedOutOnALoopingMapTheRowInFrontCoversTheCharacterOnEveryRepeat) {
    shell_test::ReportCapture capture;
    struct Size {
        int width, height;
    };
    // 12 x 9 tiles is taller than the 160 x 120 screen, 6 x 4 shorter.
    for (const Size size : {Size{12, 9}, Size{6, 4}}) {
        Game_MapState& map = UseLoopingMap(size.width, size.height);
        TheSystemState.showMoreWhenZoomedOut = 1;
        map.tileFlags[34] = TileFlag::DrawMiddle;
        map.events.resize(1);
        Game_Character& walker = map.events[0];
        walker.SetGraphic("hero.png");
        walker.drawYOffset = 0;
        MapPlayer = nullptr;
        const int zoom = 50;
        map.zoom.currentPercent = zoom;
        map.zoom.currentX = screenWidth / 2;
        map.zoom.currentY = screenHeight / 2;
        const auto at = [&](int v, int centre) { return centre + (v - centre) * zoom / 100; };
        const int spanY = size.height * 16;
        int checked = 0, otherRepeats = 0;
        for (int hedgeRow = 0; hedgeRow < size.height; hedgeRow += 2) {
            for (int x = 0; x < size.width; ++x)
                for (int y = 0; y < size.height; ++y)
                    map.mapData.Tile(1, x, y) = y == hedgeRow ? 2 : 100000;
            walker.PlaceAt(3, hedgeRow, 0);
            Game_Scene scene;
            for (int displayY = 0; displayY < spanY; displayY += 6) {
                map.displayY = displayY * 4;
                DrawFrame(scene);
                const int x = at(walker.GetDrawX(true) + 1, map.zoom.currentX);
                const int base = walker.GetDrawBaseY(true);
                for (int k = -4; k <= 4; ++k) {
                    const int legs = at(base - 14 + k * spanY, map.zoom.currentY);
                    const int head = at(base - 20 + k * spanY, map.zoom.currentY);
                    if (head < 0 || legs >= screenHeight) continue;
                    SCOPED_TRACE(testing::Message()
                                 << size.width << " x " << size.height << ", hedge row " << hedgeRow
                                 << ", display y " << displayY << ", repeat " << k);
                    EXPECT_EQ(ScreenPixel(x, legs), 0x208020u);
                    EXPECT_GT(ScreenPixel(x, head) >> 16, 0xD0u);  // the pale head
                    ++checked;
                    if (k != 0) ++otherRepeats;
                }
            }
        }
        EXPECT_GT(otherRepeats, 20);
        EXPECT_GT(checked - otherRepeats, 20);
    }
    EXPECT_TRUE(capture.reports().empty());
}

}  // namespace

namespace {

// Zoomed out with more of the map shown, the screen shows rows above its unzoomed top. A player or
// follower standing there (the view scrolled away from it down the map) sorts by its own row
// among them: the hedge's row covers its legs and leaves its head above, on a map that loops
// vertically and on one that does not.
TEST_F(SceneDrawTest, ZoomedOutThePlayerAboveTheScreenTopIsCoveredByTheRowInFront) {
    shell_test::ReportCapture capture;
    struct Case {
        bool loop;
        int follower;  // -1: the player
    };
    for (const Case c : {Case{false, -1}, Case{false, 0}, Case{true, -1}, Case{true, 0}}) {
        Game_MapState& map = UseLoopingMap(12, 20);
        map.loopX = map.loopY = c.loop ? 1 : 0;
        TheSystemState.showMoreWhenZoomedOut = 1;
        map.tileFlags[34] = TileFlag::DrawMiddle;
        map.events.clear();
        player_.followers.assign(c.follower < 0 ? 0 : 1, Game_Character{});
        Game_Character& walker =
            c.follower < 0 ? static_cast<Game_Character&>(player_) : player_.followers[0];
        walker.SetGraphic("hero.png");
        if (c.follower >= 0) player_.PlaceAt(9, 19, 0);  // the player far off, out of the way
        const int zoom = 50;
        map.zoom.currentPercent = zoom;
        map.zoom.currentX = screenWidth / 2;
        map.zoom.currentY = screenHeight / 2;
        const auto at = [&](int v, int centre) { return centre + (v - centre) * zoom / 100; };
        int checked = 0;
        for (const int hedgeRow : {1, 2, 3}) {
            for (int x = 0; x < 12; ++x)
                for (int y = 0; y < 20; ++y) map.mapData.Tile(1, x, y) = y == hedgeRow ? 2 : 100000;
            walker.PlaceAt(3, hedgeRow, 0);
            Game_Scene scene;
            for (int displayY = 0; displayY <= 5 * 16 + 8; displayY += 2) {
                map.displayY = displayY * 4;
                DrawFrame(scene);
                const int x = at(walker.GetDrawX(true) + 1, map.zoom.currentX);
                const int base = walker.GetDrawBaseY(true);
                const int legs = at(base - 14, map.zoom.currentY);
                const int head = at(base - 20, map.zoom.currentY);
                if (base >= 0 || head < 0) continue;
                SCOPED_TRACE(testing::Message()
                             << (c.loop ? "looping" : "plain") << ", follower " << c.follower
                             << ", hedge row " << hedgeRow << ", display y " << displayY);
                EXPECT_EQ(ScreenPixel(x, legs), 0x208020u);
                EXPECT_GT(ScreenPixel(x, head) >> 16, 0xD0u);  // the pale head
                ++checked;
            }
        }
        EXPECT_GT(checked, 20);
    }
    EXPECT_TRUE(capture.reports().empty());
}

}  // namespace

namespace {

// A screen shake may be larger than the screen, either way. Whatever it is, every character the
// screen shows stands between the middle tiles of its own row, which cover its legs, and those
// of the row above it, which its head covers: on a plain map and a looping one, in both drawing
// modes. Where a character shows is worked out from its tile alone.
TEST_F(SceneDrawTest, UnderAShakeOfAnySizeCharactersStandBetweenTheirRowsMiddleTiles) {
    shell_test::ReportCapture capture;
    TheSystemState.panoramaSettings.clear();
    TheSystemState.fogSettings.clear();
    // Grass, path and a hedge that fills its whole tile, in both drawing modes.
    ASSERT_TRUE(WritePng(dir / "base.png", 128, 16, [](int x, int) -> std::uint32_t {
        const int c = x / 16;
        return c == 2 ? 0x208020 : c == 1 ? 0x806040 : 0x5A9A4A;
    }));
    const auto solid = [](std::uint32_t colour) {
        return [colour](int, int) -> std::uint32_t { return colour; };
    };
    ASSERT_TRUE(WritePng(dir / "grass.png", 16, 16, solid(0x5A9A4A)));
    ASSERT_TRUE(WritePng(dir / "hedge.png", 16, 16, solid(0x208020)));
    TheSystemState.tileImageList.resize(36);
    TheSystemState.tileImageList[33] = {"grass.png", 0, 0, 1, 1, 0};
    TheSystemState.tileImageList[35] = {"hedge.png", 0, 0, 1, 1, 0};
    Game_MapState& map = TheMapState;
    map.tileFlags.assign(64, 0);
    map.tileFlags[34] = map.tileFlags[35] = TileFlag::DrawMiddle;
    const int width = 12, height = 30;
    map.mapData.header.width = width;
    map.mapData.header.height = height;
    map.mapData.ResetLayers();
    for (int layer = 1; layer <= 2; ++layer)
        for (std::int32_t& v : map.mapData.layers[layer]) v = 100000;
    // The player and five events down the map, each with a hedge on its own tile and the one
    // above.
    struct Spot {
        int x, y;
    };
    const Spot spots[] = {{1, 1}, {3, 6}, {5, 11}, {7, 17}, {9, 23}, {10, 29}};
    map.events.clear();
    map.events.resize(5);
    for (std::size_t i = 0; i < std::size(spots); ++i) {
        Game_Character& c =
            i == 2 ? static_cast<Game_Character&>(player_) : map.events[i < 2 ? i : i - 1];
        c.SetGraphic("hero.png");
        c.drawYOffset = 0;
        c.PlaceAt(spots[i].x, spots[i].y, 0);
        map.mapData.Tile(1, spots[i].x, spots[i].y) = 2;
        map.mapData.Tile(1, spots[i].x, spots[i].y - 1) = 2;
    }
    struct Case {
        int mode;
        bool loop;
    };
    for (const Case c : {Case{0, false}, Case{0, true}, Case{1, false}, Case{1, true}}) {
        TheSystemState.mapDrawingMode = c.mode;
        map.loopX = map.loopY = c.loop ? 1 : 0;
        Game_Scene scene;
        int checked = 0;
        for (int shake = -700; shake <= 700; shake += 23) {
            // Sideways too, by another amount; on a plain map only while the spots show.
            const int shakeX = c.loop ? shake * 3 / 5 : shake / 20;
            map.shakeOffsetY = shake;
            map.shakeOffsetX = shakeX;
            for (int displayY = c.loop ? -100 : 0; displayY <= (c.loop ? 600 : 360);
                 displayY += 20) {
                map.displayY = displayY * 4;
                DrawFrame(scene);
                // Each map pixel shows once at most: the screen is smaller than the map.
                const auto shown = [&](int v, int span, int size) {
                    if (c.loop) v = ((v % span) + span) % span;
                    return v < size ? v : -1;
                };
                for (const Spot spot : spots) {
                    const int x = shown(spot.x * 16 + 9 + shakeX, width * 16, screenWidth);
                    const int base = shown((spot.y + 1) * 16 - displayY + shake + 20, height * 16,
                                           screenHeight + 20) -
                                     20;
                    if (x < 0 || base - 20 < 0 || base - 14 >= screenHeight) continue;
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << c.mode << (c.loop ? ", looping" : ", plain")
                                 << ", shake " << shakeX << ", " << shake << ", display y "
                                 << displayY << ", character on " << spot.x << ", " << spot.y);
                    EXPECT_EQ(ScreenPixel(x, base - 14), 0x208020u);
                    EXPECT_GT(ScreenPixel(x, base - 20) >> 16, 0xD0u);  // the pale head
                    ++checked;
                }
            }
        }
        EXPECT_GT(checked, 300);
    }
    EXPECT_TRUE(capture.reports().empty());
}

}  // namespace
