// The demo's asset generator: every image reads back through the library's readers pixel for
// pixel at the size the player cuts it by, the sound effects are plain WAVE files, and the music
// is Ogg Vorbis whose loop tags the player finds and whose loop ends where the music ends.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "Main/DxBaseImage.h"
#include "runtime/sound/Game_SoundManager.h"
#include "tools/demoassets/DemoAssets.h"
#include "tools/movie/MovieWriter.h"

namespace {

using demoassets::Asset;

const std::vector<Asset>& Assets() {
    static const std::vector<Asset> assets = demoassets::MakeDemoAssets();
    return assets;
}

std::vector<std::uint8_t> PngBytes(const demoassets::Canvas& canvas) {
    // Through the library's writer, into a file, as the generator writes it.
    char pattern[] = "/tmp/velk_demoasset_XXXXXX";
    const int fd = mkstemp(pattern);
    close(fd);
    ZiDaz::BASEIMAGE image{};
    EXPECT_EQ(ZiDaz::NewBaseImageArgb8(canvas.width, canvas.height, &image), 0);
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            const std::uint32_t p = canvas.At(x, y);
            std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + 4 * x, &p, 4);
        }
    }
    EXPECT_EQ(ZiDaz::EncodePngFile(nullptr, pattern, &image, 9), 0);
    ZiDaz::DisposeBaseImage(&image);
    FILE* f = std::fopen(pattern, "rb");
    std::vector<std::uint8_t> bytes;
    for (int c; f && (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    if (f) std::fclose(f);
    std::remove(pattern);
    return bytes;
}

TEST(DemoAssetsTest, ImagesReadBackPixelForPixelAtTheirCutSizes) {
    // Width and height of each image: tiles 32 pixels (8 base chips a row; the water's frames
    // across and its five part rows down), sheets of 3 patterns by 4 directions, nine-part skins.
    const std::map<std::string, std::pair<int, int>> sizes = {
        {"MapChip/BaseChips.png", {256, 64}},
        {"MapChip/Water.png", {128, 160}},
        {"CharaChip/Hero.png", {96, 192}},
        {"CharaChip/村人.png", {96, 192}},
        {"CharaChip/Follower.png", {96, 192}},
        {"CharaChip/Chest.png", {96, 192}},
        {"CharaChip/SavePoint.png", {96, 192}},
        {"CharaChip/Shadow.png", {96, 192}},
        {"SystemFile/WindowSkin.png", {48, 48}},
        {"SystemFile/ChoiceCursor.png", {18, 18}},
        {"SystemFile/KeyWait.png", {16, 64}},
        {"Picture/Title.png", {640, 480}},
        {"Picture/看板.png", {208, 128}},
        {"BasicData/icon001.png", {24, 24}},
        {"BasicData/icon002.png", {24, 24}},
        // The tour's: the panorama and fog a screen in size, the mask images, the divided
        // picture's 4 x 2 cells, the small gem it enlarges, the transition image a screen in size,
        // and the night tileset of the base chips' size.
        {"Picture/Panorama.png", {640, 480}},
        {"Picture/Fog.png", {640, 480}},
        {"Picture/MaskCircle.png", {240, 240}},
        {"Picture/MaskStripes.png", {320, 120}},
        {"Picture/Blocks.png", {256, 128}},
        {"Picture/Gem.png", {16, 16}},
        {"SystemFile/Transition.png", {640, 480}},
        {"MapChip/NightChips.png", {256, 64}},
    };
    std::size_t images = 0;
    for (const Asset& asset : Assets()) {
        if (asset.image.empty()) continue;
        SCOPED_TRACE(asset.path);
        ++images;
        const demoassets::Canvas& canvas = asset.image[0];
        ASSERT_TRUE(sizes.count(asset.path));
        EXPECT_EQ(std::make_pair(canvas.width, canvas.height), sizes.at(asset.path));
        const std::vector<std::uint8_t> file = PngBytes(canvas);
        ZiDaz::BASEIMAGE read{};
        ASSERT_EQ(ZiDaz::ReadImageToBaseImage(nullptr, file.data(), file.size(), 1, 0, 0, 0, &read,
                                              nullptr, nullptr),
                  0);
        ASSERT_EQ(read.Width, canvas.width);
        ASSERT_EQ(read.Height, canvas.height);
        int differing = 0;
        for (int y = 0; y < canvas.height; ++y) {
            for (int x = 0; x < canvas.width; ++x) {
                differing += ZiDaz::ReadBaseImagePixelArgb(&read, x, y) != canvas.At(x, y);
            }
        }
        EXPECT_EQ(differing, 0);
        ZiDaz::DisposeBaseImage(&read);
    }
    EXPECT_EQ(images, sizes.size());
    // Characters stand on a transparent ground, so that the map shows around them.
    for (const Asset& asset : Assets()) {
        if (asset.path.rfind("CharaChip/", 0) == 0) {
            EXPECT_EQ(asset.image[0].At(0, 0) >> 24, 0u) << asset.path;
        }
    }
}

const demoassets::Canvas& Image(const std::string& path) {
    for (const Asset& asset : Assets()) {
        if (asset.path == path && !asset.image.empty()) return asset.image[0];
    }
    throw std::runtime_error("no image " + path);
}

TEST(DemoAssetsTest, NothingOfAChipReachesIntoTheChipBelowIt) {
    // The player draws each cell of a sheet (and stretches each cell of the shadow sheet) over
    // the whole chip, foot at the bottom: whatever a cell holds in its top rows floats just
    // above the character's head. The chips leave their top rows empty.
    for (const char* path :
         {"CharaChip/Hero.png", "CharaChip/村人.png", "CharaChip/Follower.png",
          "CharaChip/Chest.png", "CharaChip/SavePoint.png", "CharaChip/Shadow.png"}) {
        SCOPED_TRACE(path);
        const demoassets::Canvas& sheet = Image(path);
        const int cellHeight = sheet.height / 4;
        int covered = 0;
        for (int row = 0; row < 4; ++row) {
            for (int y = row * cellHeight; y < row * cellHeight + 2; ++y) {
                for (int x = 0; x < sheet.width; ++x) covered += (sheet.At(x, y) >> 24) != 0;
            }
        }
        EXPECT_EQ(covered, 0);
    }
}

TEST(DemoAssetsTest, TheChoiceCursorsCornersDoNotOverlapAroundOneLine) {
    // The cursor around one choice is a line of the 24-pixel font (22 pixels high) with three
    // pixels above and below. Its top and bottom corners keep the cell height; where they
    // overlap, the translucent fill is drawn twice and strikes the choice through.
    const demoassets::Canvas& cursor = Image("SystemFile/ChoiceCursor.png");
    EXPECT_EQ(cursor.width % 3, 0);
    EXPECT_EQ(cursor.height % 3, 0);
    EXPECT_LE(2 * (cursor.height / 3), 22 + 3 + 3);
    EXPECT_LE(2 * (cursor.width / 3), 22 + 3 + 3);
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

struct Memory {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
};

std::size_t ReadMemory(void* out, std::size_t size, std::size_t count, void* source) {
    auto* m = static_cast<Memory*>(source);
    const std::size_t n = std::min(size * count, m->bytes->size() - m->at);
    std::memcpy(out, m->bytes->data() + m->at, n);
    m->at += n;
    return size ? n / size : 0;
}

TEST(DemoAssetsTest, SoundsAreWaveAndMusicLoopsToItsEnd) {
    std::size_t waves = 0, music = 0;
    for (const Asset& asset : Assets()) {
        SCOPED_TRACE(asset.path);
        const auto& b = asset.bytes;
        if (asset.path.rfind("SE/", 0) == 0) {
            ++waves;
            ASSERT_GE(b.size(), 46u);
            EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
            EXPECT_EQ(U32(b, 4), b.size() - 8);
            EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
            EXPECT_EQ(U32(b, 20), 0x00010001u);  // PCM, mono
            EXPECT_EQ(U32(b, 24), std::uint32_t(demoassets::kSampleRate));
            EXPECT_EQ(U32(b, 40), b.size() - 44);
        }
        if (asset.path.rfind("BGM/", 0) == 0) {
            ++music;
            const SoundLoopTags tags = ScanLoopTags(b.data(), b.size());
            EXPECT_EQ(tags.loopStart, 2 * demoassets::kSampleRate);  // after the one-bar intro
            Memory memory{&b};
            OggVorbis_File file;
            ASSERT_EQ(ov_open_callbacks(&memory, &file, nullptr, 0,
                                        {&ReadMemory, nullptr, nullptr, nullptr}),
                      0);
            EXPECT_EQ(ov_info(&file, -1)->rate, demoassets::kSampleRate);
            // Not seekable through these callbacks: count the samples by decoding.
            std::int64_t samples = 0;
            char buffer[8192];
            int section = 0;
            for (long n; (n = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section)) > 0;) {
                samples += n / 2;
            }
            ov_clear(&file);
            EXPECT_EQ(tags.loopStart + tags.loopLength, samples);
        }
    }
    EXPECT_EQ(waves, 6u);
    EXPECT_EQ(music, 2u);
}

// The tour's movie is an Ogg file whose first page opens a Theora stream, with the pages of its
// frames after it.
TEST(DemoAssetsTest, TheToursMovieIsOggTheora) {
    for (const Asset& asset : Assets()) {
        if (asset.path != "Movie/Tour.ogv") continue;
        const std::vector<velk::movie::OggPageInfo> pages = velk::movie::ListOggPages(asset.bytes);
        ASSERT_GT(pages.size(), 2u);
        EXPECT_TRUE(pages[0].beginning);
        const std::size_t body = pages[0].offset + 27 + asset.bytes[pages[0].offset + 26];
        EXPECT_EQ(std::string(asset.bytes.begin() + body + 1, asset.bytes.begin() + body + 7),
                  "theora");
        EXPECT_EQ(pages.back().offset + pages.back().size, asset.bytes.size());
        return;
    }
    FAIL() << "no Movie/Tour.ogv among the assets";
}

}  // namespace
