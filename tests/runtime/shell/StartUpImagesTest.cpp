// The images of a game as the player's start-up leaves the library to load them, seen in a frame
// the player draws (the replay runner, which starts the game as the Game executable does): black
// pixels of images without an alpha channel (a 24-bit BMP and a JPEG, as pictures and as map tiles)
// are drawn black, a file named like a picture with "_a" beside it is not taken as its alpha, and
// an 8-bit paletted PNG keeps every colour of its palette.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Source/Library/Main/PngFileBuilder.h"
#include "TempFolder.h"
#include "runtime/data/MapData.h"
#include "runtime/data/TileSet.h"
#include "runtime/shell/WriterGame.h"
#include "tools/ProgramRun.h"
#include "tools/gamedata/GameDataSamples.h"
#include "tools/gamedata/GameDataWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kGreen = 0x00C000;
constexpr std::uint32_t kRed = 0xE02020;
constexpr std::uint32_t kBlue = 0x2040E0;
constexpr int kTile = 32;

// The replay runner, built beside the player: tools/replay in the same build folder.
fs::path ReplayTool() {
    return fs::path(VELK_GAME_EXECUTABLE).parent_path().parent_path() / "tools" / "replay" /
           "velk-replay";
}

// Palette entry i of the paletted picture: no entry is black.
std::uint32_t PaletteColour(int i) {
    return static_cast<std::uint32_t>(i) << 16 | static_cast<std::uint32_t>(255 - i) << 8 | 0x80;
}

std::u16string Wide(const fs::path& path) {
    const std::string s = path.string();
    return std::u16string(s.begin(), s.end());
}

// Writes the image of colour(x, y) (0xRRGGBB) as a 24-bit BMP, or as a JPEG of the best quality.
bool WriteImage(const fs::path& path, int w, int h,
                const std::function<std::uint32_t(int, int)>& colour, bool jpeg) {
    ZiDaz::BASEIMAGE image{};
    if (ZiDaz::NewBaseImageRgb24(w, h, &image) != 0) return false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = colour(x, y);
            ZiDaz::WriteBaseImagePixelRgba(&image, x, y, c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF,
                                           255);
        }
    }
    const bool ok = jpeg ? ZiDaz::WriteBaseImageJpegFile(Wide(path).c_str(), &image, 100, 0) == 0
                         : ZiDaz::WriteBaseImageBmpFile(Wide(path).c_str(), &image) == 0;
    ZiDaz::DisposeBaseImage(&image);
    return ok;
}

// Left half black, right half `right`: the halves are whole 16-pixel blocks, so a JPEG keeps its
// black exactly black.
std::function<std::uint32_t(int, int)> HalfBlack(std::uint32_t right, int w) {
    return [right, w](int x, int) { return x < w / 2 ? 0x000000u : right; };
}

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::uint32_t At(int x, int y) const {
        const std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 |
               p[2];
    }
};

bool ReadFrame(const fs::path& path, Frame& frame) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.string().c_str()) == 0) return false;
    image.format = PNG_FORMAT_RGB;
    frame.width = static_cast<int>(image.width);
    frame.height = static_cast<int>(image.height);
    frame.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, frame.rgb.data(), 0, nullptr) != 0;
}

// Every channel at most 8: black, after a JPEG's rounding.
bool Dark(std::uint32_t c) {
    return (c >> 16 & 0xFF) <= 8 && (c >> 8 & 0xFF) <= 8 && (c & 0xFF) <= 8;
}

std::string Hex(std::uint32_t c) {
    char text[16];
    std::snprintf(text, sizeof(text), "%06X", c);
    return text;
}

// The command that shows image file `name` as picture `id` at (x, y), whole, fully opaque.
Game_EventCommand ShowPicture(int id, const std::string& name, int x, int y) {
    Game_EventCommand show;
    show.arguments = {150, 0, id, 0, 1, 1, 1, 255, x, y, 100, 0};
    show.strings = {name};
    return show;
}

class StartUpImagesTest : public testing::Test {
  protected:
    // Writes the game: pictures over a map of green tiles, one tile of the BMP sheet and one of
    // the JPEG autotile on the upper layer.
    void WriteGame() {
        const fs::path data = folder_.path() / "game" / "Data";
        Game_EventCommand wait;
        wait.arguments = {180, 100000};
        shell_test::WriteSmallGame(
            data, {ShowPicture(1, "pic.bmp", 0, 0), ShowPicture(2, "photo.jpg", 64, 0),
                   ShowPicture(3, "hero.bmp", 128, 0), ShowPicture(4, "pal.png", 192, 0), wait});
        // Base chip 0 black and white, the others green; the autotile all black.
        ASSERT_TRUE(WriteImage(
            data / "tiles.bmp", 8 * kTile, kTile,
            [](int x, int) { return x < kTile ? (x < kTile / 2 ? 0x000000u : 0xFFFFFFu) : kGreen; },
            false));
        ASSERT_TRUE(WriteImage(
            data / "auto.jpg", kTile, 5 * kTile, [](int, int) { return 0x000000u; }, true));
        ASSERT_TRUE(WriteImage(data / "pic.bmp", 32, 32, HalfBlack(kRed, 32), false));
        ASSERT_TRUE(WriteImage(data / "photo.jpg", 32, 32, HalfBlack(0xFFFFFF, 32), true));
        // A blue picture and, beside it, what would make its left half transparent as its alpha.
        ASSERT_TRUE(WriteImage(
            data / "hero.bmp", 32, 32, [](int, int) { return kBlue; }, false));
        ASSERT_TRUE(WriteImage(data / "hero_a.bmp", 32, 32, HalfBlack(0xFFFFFF, 32), false));
        // 16 x 16 pixels, pixel (x, y) of palette entry 16 y + x.
        velk_test::PngSpec png;
        png.width = png.height = 16;
        png.colorType = 3;
        for (int i = 0; i < 256; ++i) {
            const std::uint32_t c = PaletteColour(i);
            png.palette.insert(png.palette.end(),
                               {static_cast<std::uint8_t>(c >> 16),
                                static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
            png.rows.push_back(static_cast<std::uint8_t>(i));
        }
        program_run::WriteBytes(data / "pal.png", velk_test::MakePng(png));

        const std::string basic = (data / "BasicData").string() + "/";
        Game_TileSetList tileSets;
        tileSets.tileSets = {gamedata::MakeSampleTileSet(8, 1)};
        Game_TileSet& set = tileSets.tileSets[0];
        for (auto& flags : set.chipFlags) flags = 0;
        for (std::string& name : set.imageFiles) name.clear();
        set.imageFiles[0] = "tiles.bmp";
        set.imageFiles[1] = "auto.jpg";
        ASSERT_TRUE(gamedata::SaveBytes(basic + "TileSetData.dat",
                                        gamedata::WriteTileSetData(tileSets, 4, {})));
        Game_MapData map = shell_test::StartMap();
        for (std::int32_t& id : map.layers[0]) id = 1;
        map.Tile(1, 0, 10) = 0;
        map.Tile(1, 2, 10) = 200000;
        ASSERT_TRUE(
            gamedata::SaveBytes((data / "Map000.mps").string(), gamedata::WriteMapFile(map, {})));
    }

    // Runs the game headless on the virtual clock and reads frame 30.
    void RunToFrame(Frame& frame) {
        // The replay part: present, two entries (the seed, then 40 frames of nothing pressed).
        std::vector<std::uint8_t> replay{1, 2, 0, 0, 0, 250, 1, 0, 0, 0, 40, 0};
        program_run::WriteBytes(folder_.path() / "run.replay", replay);
        // The output folder beside the game folder: one inside it is refused.
        const program_run::Result run =
            program_run::Run(folder_.path(), ReplayTool().string(),
                             "game run.replay --frames 30 --capture 30 --out out", 120);
        ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
        ASSERT_TRUE(ReadFrame(folder_.path() / "out" / "frame-00030.png", frame)) << run.errors;
        ASSERT_EQ(frame.width, 640);
    }

    velk::test::TempFolder folder_{"velk_startup_images_"};
};

TEST_F(StartUpImagesTest, BlackIsDrawnAndEveryColourKept) {
    WriteGame();
    Frame frame;
    RunToFrame(frame);
    // Under everything the green tiles.
    EXPECT_EQ(frame.At(300, 200), kGreen);
    // The BMP picture and the JPEG picture: black where they are black.
    EXPECT_EQ(frame.At(4, 16), 0x000000u) << Hex(frame.At(4, 16));
    EXPECT_EQ(frame.At(24, 16), kRed);
    EXPECT_TRUE(Dark(frame.At(68, 16))) << Hex(frame.At(68, 16));
    // No "_a" alpha: the whole picture is blue.
    EXPECT_EQ(frame.At(132, 16), kBlue);
    EXPECT_EQ(frame.At(156, 16), kBlue);
    // The paletted picture keeps its first entry and every other.
    for (int i : {0, 1, 17, 128, 255}) {
        EXPECT_EQ(frame.At(192 + i % 16, i / 16), PaletteColour(i)) << i;
    }
    // The BMP tile and the JPEG autotile over the green layer: black.
    EXPECT_EQ(frame.At(4, 10 * kTile + 16), 0x000000u) << Hex(frame.At(4, 10 * kTile + 16));
    EXPECT_EQ(frame.At(24, 10 * kTile + 16), 0xFFFFFFu);
    EXPECT_TRUE(Dark(frame.At(2 * kTile + 8, 10 * kTile + 8)))
        << Hex(frame.At(2 * kTile + 8, 10 * kTile + 8));
}

}  // namespace
