// The pixel arithmetic of the Direct3D 9 texture uploads: the default depth buffer's size rule,
// the edge repetition into a larger texture, the mip levels' rectangles and their 2 x 2 averages.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Texture.h"

namespace ZiDaz {
namespace {

// Exercises the Direct3D 9 upload helpers on plain memory, without creating a device. The size and
// rectangle rules run against tables of hand-worked results. The edge fill and the mip halving
// work on small buffers, whose contents are compared with values the tests compute themselves. The
// mip test feeds each result back in as the next source, so its steps depend on their order. Only
// the block format test changes shared state, the D3D9BackEnd format table, and it puts the table
// back at its end.
TEST(D3D9TextureUpload, DepthBufferEdgesArePowersOfTwoNotBelowTheScreen) {
    // An exact power stays as it is (1024 gives 1024), one more pixel doubles it (1025 gives
    // 2048), and 0 still gives 1.
    const int cases[][2] = {{800, 1024},  {600, 1024},  {640, 1024}, {480, 512},
                            {1024, 1024}, {1025, 2048}, {1, 1},      {0, 1}};
    for (const auto& c : cases) EXPECT_EQ(D3D9PowerOfTwoAtLeast(c[0]), c[1]) << c[0];
}

TEST(D3D9TextureUpload, TheUploadGrowsByOneWhereTheImageEndsInsideTheTexture) {
    struct Case {
        RECT dest;
        int textureWidth, textureHeight, areaRight, areaBottom;
        RECT expected;
    };
    const Case cases[] = {
        // 100 x 60 into 128 x 64: one more column and one more row.
        {{0, 0, 100, 60}, 128, 64, 100, 60, {0, 0, 101, 61}},
        // The image fills the texture: nothing to repeat.
        {{0, 0, 128, 64}, 128, 64, 128, 64, {0, 0, 128, 64}},
        // An upload that stops short of the image's edge leaves its neighbours alone.
        {{10, 0, 50, 60}, 128, 64, 100, 60, {10, 0, 50, 61}},
        {{50, 20, 100, 40}, 128, 64, 100, 60, {50, 20, 101, 40}},
    };
    for (const Case& c : cases) {
        // Each axis is decided by itself: in the third case right is 50, not 100, and stays, while
        // bottom is 60 of a 64 high texture and becomes 61.
        const RECT r = D3D9ExtendUploadRect(c.dest, c.textureWidth, c.textureHeight, c.areaRight,
                                            c.areaBottom);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

template <class Pixel>
void CheckEdgeRepetition() {
    // A 128 x 64 texture of which 100 x 60 were converted; the rest holds a marker.
    constexpr int kWidth = 128, kHeight = 64, kUsedWidth = 100, kUsedHeight = 60;
    // The marker is 43981 and the largest image value is 59 * 101 + 99 + 1 = 6059, so a marker
    // pixel can't be mistaken for a copied one, even at 16 bits.
    constexpr Pixel kMarker = static_cast<Pixel>(0xABCD);
    std::vector<Pixel> pixels(kWidth * kHeight, kMarker);
    auto at = [&](int x, int y) -> Pixel& { return pixels[y * kWidth + x]; };
    // The factor 101 exceeds the largest x, so every pixel has its own value and a copy from the
    // wrong row or column shows.
    for (int y = 0; y < kUsedHeight; ++y)
        for (int x = 0; x < kUsedWidth; ++x) at(x, y) = static_cast<Pixel>(y * 101 + x + 1);
    // The pitch is in bytes, 512 or 256 by pixel size; the closing 1, 1 ask for one extra column
    // and one extra row.
    D3D9FillUploadExtension(pixels.data(), kWidth * sizeof(Pixel), sizeof(Pixel), kUsedWidth,
                            kUsedHeight, 1, 1);
    for (int y = 0; y < kUsedHeight; ++y) ASSERT_EQ(at(100, y), at(99, y)) << y;
    for (int x = 0; x < kUsedWidth; ++x) ASSERT_EQ(at(x, 60), at(x, 59)) << x;
    // The corner lies outside both loops above and must hold the image's last pixel, 6059.
    EXPECT_EQ(at(100, 60), at(99, 59));
    // 101 x 61 written, nothing beyond.
    for (int y = 0; y < kHeight; ++y) EXPECT_EQ(at(101, y), kMarker);
    for (int x = 0; x < kWidth; ++x) EXPECT_EQ(at(x, 61), kMarker);
}

TEST(D3D9TextureUpload, TheExtraColumnAndRowRepeatTheImagesLastOnes) {
    CheckEdgeRepetition<std::uint32_t>();
    CheckEdgeRepetition<std::uint16_t>();
}

TEST(D3D9TextureUpload, MipLevelRectanglesAreShiftedAndNeverEmpty) {
    struct Case {
        RECT level0;
        int level;
        RECT expected;
    };
    // Level 7 gives 128 >> 7 = 1 but 64 >> 7 = 0, which is raised to 1. For {3, 5, 4, 6} at level
    // 2, top and bottom both shift to 1, so bottom moves to 2.
    const Case cases[] = {
        {{0, 0, 128, 64}, 1, {0, 0, 64, 32}}, {{0, 0, 128, 64}, 2, {0, 0, 32, 16}},
        {{0, 0, 128, 64}, 7, {0, 0, 1, 1}},   {{3, 5, 4, 6}, 2, {0, 1, 1, 2}},
        {{64, 32, 96, 40}, 3, {8, 4, 12, 5}},
    };
    for (const Case& c : cases) {
        const RECT r = D3D9MipLevelRect(c.level0, c.level);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

TEST(D3D9TextureUpload, EachMipLevelIsTheTwoByTwoAverageOfTheOneBefore) {
    COLORFORMAT argb{};
    InitColorFormatArgb8(&argb);
    // A 128 x 64 level 0 whose channels run with x and y; three levels: 64 x 32 and 32 x 16.
    constexpr int kWidth = 128, kHeight = 64, kPitch = kWidth * 4;
    // Both buffers keep level 0's size and pitch; a smaller level fills only the top left corner,
    // so rows stay kWidth apart at each step.
    std::vector<std::uint32_t> level(kWidth * kHeight), next(kWidth * kHeight);
    // The channels peak at 254, 252 and 190, so none wraps and neighbouring pixels differ
    // smoothly.
    auto pixel = [](int x, int y) {
        return 0xFF000000u | std::uint32_t(x * 2 % 256) << 16 | std::uint32_t(y * 4 % 256) << 8 |
               std::uint32_t((x + y) % 256);
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) level[y * kWidth + x] = pixel(x, y);
    // The reference chain is averaged separately from the library's output, so an error in step 1
    // can't carry into what step 2 expects.
    std::vector<std::uint32_t> expected = level;
    int width = kWidth, height = kHeight;
    for (int step = 1; step <= 2; ++step) {
        // Width and height go in as the source's size and come back halved, ready for the next
        // step.
        ASSERT_EQ(D3D9MakeNextMipLevel(&argb, level.data(), next.data(), kPitch, &width, &height),
                  0);
        EXPECT_EQ(width, kWidth >> step);
        EXPECT_EQ(height, kHeight >> step);
        std::vector<std::uint32_t> average(kWidth * kHeight);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint32_t out = 0;
                // Channels are summed apart so that no carry crosses between them, and the
                // division truncates. Pixel (0, 0) of level 1 has red (0 + 2 + 0 + 2) / 4 = 1,
                // green 8 / 4 = 2 and blue 4 / 4 = 1.
                for (int shift : {0, 8, 16, 24}) {
                    std::uint32_t sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            sum += expected[(2 * y + dy) * kWidth + 2 * x + dx] >> shift & 0xFF;
                    out |= (sum / 4) << shift;
                }
                average[y * kWidth + x] = out;
                ASSERT_EQ(next[y * kWidth + x], out) << step << " " << x << "," << y;
            }
        }
        expected = average;
        // The level just made becomes the next source; the old source is overwritten.
        level.swap(next);
    }
}

TEST(D3D9TextureUpload, AnOddEdgeRepeatsItsLastPixelsBeforeHalving) {
    COLORFORMAT argb{};
    InitColorFormatArgb8(&argb);
    // 3 x 1 grey levels 0, 100, 200 in an 8-wide row: (0 + 100) / 2 and (200 + 200) / 2.
    std::vector<std::uint32_t> level(8, 0), next(8, 0);
    // Multiplying by 0x010101 copies the grey into all three colour channels: 100 becomes
    // 0x646464.
    for (int x = 0; x < 3; ++x) level[x] = 0xFF000000u | std::uint32_t(x * 100) * 0x010101u;
    int width = 3, height = 1;
    // The width rounds up, 3 to 2, and the height stays at 1, the single row serving as both rows
    // of each square. The results are 50 (0x32) and 200 (0xC8).
    ASSERT_EQ(D3D9MakeNextMipLevel(&argb, level.data(), next.data(), 32, &width, &height), 0);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(next[0], 0xFF323232u);
    EXPECT_EQ(next[1], 0xFFC8C8C8u);
}

TEST(D3D9TextureUpload, BlocksGoUnchangedOnlyIntoATextureOfTheirOwnDxtKind) {
    // The table is global, so it is copied here and restored below. The checks in between are
    // EXPECTs, which don't leave the test early and skip the restore.
    const D3D9BackEndRecord saved = D3D9BackEnd;
    D3D9BackEnd.formats[kTexFmtDxt1] = D3DFMT_A1R5G5B5;  // an adapter without DXT1
    D3D9BackEnd.formats[kTexFmtDxt5] = D3DFMT_DXT5;
    GraphImage dxt5{};
    dxt5.Format.DeviceImage = 1;
    dxt5.FormatIndex = kTexFmtDxt5;
    GraphImage dxt1 = dxt5;
    dxt1.FormatIndex = kTexFmtDxt1;
    // DeviceImage stays 0 here, so any block kind needs converting, whatever the table holds.
    GraphImage software{};
    struct Case {
        GraphImage* image;
        int source, alpha;
        int expected, expectedAlpha;
    };
    // An expected 1 means the blocks must be converted, 0 that they need not be. Colour and alpha
    // sources are judged separately, and a source of 0 or -1 gives 0.
    const Case cases[] = {
        {&dxt5, 5, -1, 0, 0},    {&dxt5, 1, 5, 1, 0},  // DXT1 blocks are no DXT5 blocks
        {&dxt5, 0, 0, 0, 0},     {&dxt5, 6, 7, 1, 1},  // BC7 has no Direct3D 9 format
        {&dxt1, 1, -1, 1, 0},                          // the table fell back to plain pixels
        {&software, 5, 3, 1, 1}, {&software, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1, a value the table never expects, shows that both results are written
        // even when the answer is 0.
        int needs = -1, alphaNeeds = -1;
        G_D3D9_CheckTransferConversion(c.image, c.source, &needs, c.alpha, &alphaNeeds);
        EXPECT_EQ(needs, c.expected) << c.source;
        EXPECT_EQ(alphaNeeds, c.expectedAlpha) << c.alpha;
    }
    D3D9BackEnd = saved;
}

}  // namespace
}  // namespace ZiDaz
