// The arithmetic of the Direct3D 11 textures and handles that needs no device: the staging layout
// of an upload with its repeated edge, mip-level boxes, which blocks go in unchanged, the
// shadow-map formats and constants, and the colour of a read-back pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11ReadBack.h"
#include "Main/Windows/DxD3D11Texture.h"

namespace ZiDaz {
namespace {

// An extra column is wanted when the upload's right edge is the image's right edge and the texture
// is wider than the image; rows work the same way with the bottom edge. The pitch always covers
// the whole used width, not just the uploaded rectangle: the third case uploads 40 columns, yet
// its rows are 100 * 4 = 400 bytes. The buffer likewise spans the full used height plus the extra
// row, so the fourth case needs 60 * (101 * 16) = 96960 bytes although it uploads only 20 rows.
TEST(D3D11TextureArithmetic, TheUploadGrowsByOneWhereTheImageEndsInsideTheTexture) {
    struct Case {
        RECT dest;
        int textureWidth, textureHeight, usedWidth, usedHeight, bytesPerPixel;
        int extraColumn, extraRow;
        std::int64_t rowPitch, bufferBytes;
    };
    const Case cases[] = {
        // 100 x 60 into 128 x 64: one more column and one more row.
        {{0, 0, 100, 60}, 128, 64, 100, 60, 4, 1, 1, 101 * 4, 61 * 101 * 4},
        // The image fills the texture: nothing to repeat.
        {{0, 0, 128, 64}, 128, 64, 128, 64, 2, 0, 0, 128 * 2, 64 * 128 * 2},
        // An upload that stops short of the image's edge leaves its neighbours alone.
        {{10, 0, 50, 60}, 128, 64, 100, 60, 4, 0, 1, 100 * 4, 61 * 100 * 4},
        {{50, 20, 100, 40}, 128, 64, 100, 60, 16, 1, 0, 101 * 16, 60 * 101 * 16},
    };
    for (const Case& c : cases) {
        const D3D11UploadLayout l = G_D3D11_ComputeUploadLayout(
            c.dest, c.textureWidth, c.textureHeight, c.usedWidth, c.usedHeight, c.bytesPerPixel);
        EXPECT_EQ(l.ExtraColumn, c.extraColumn) << c.dest.left;
        EXPECT_EQ(l.ExtraRow, c.extraRow) << c.dest.left;
        EXPECT_EQ(l.RowPitch, c.rowPitch) << c.dest.left;
        EXPECT_EQ(l.BufferBytes, c.bufferBytes) << c.dest.left;
    }
}

// Every pixel size repeats its edge, the 8- and 16-byte float pixels as well as 2 and 4 bytes.
TEST(D3D11TextureArithmetic, TheExtraColumnAndRowRepeatTheLastOnesForEveryPixelSize) {
    constexpr int kUsedWidth = 5, kUsedHeight = 3;
    for (int bpp : {1, 2, 4, 8, 16}) {
        SCOPED_TRACE(bpp);
        // Row pitch and buffer size already include the extra column and row, because the fill
        // writes inside this buffer and does not grow it.
        const std::int64_t pitch = std::int64_t{kUsedWidth + 1} * bpp;
        // 0xEE marks bytes not yet written. The pattern below peaks at 2 * 16 + 4 * 3 + 15 = 59,
        // so an extension pixel left untouched cannot pass for a copied one.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(pitch * (kUsedHeight + 1)), 0xEE);
        for (int y = 0; y < kUsedHeight; ++y)
            for (int x = 0; x < kUsedWidth; ++x)
                for (int b = 0; b < bpp; ++b)
                    pixels[y * pitch + x * bpp + b] = static_cast<std::uint8_t>(y * 16 + x * 3 + b);
        G_D3D11_FillUploadExtension(pixels.data(), pitch, bpp, kUsedWidth, kUsedHeight, 1, 1);
        auto at = [&](int x, int y) {
            return std::vector<std::uint8_t>(pixels.begin() + y * pitch + x * bpp,
                                             pixels.begin() + y * pitch + (x + 1) * bpp);
        };
        for (int y = 0; y < kUsedHeight; ++y) EXPECT_EQ(at(kUsedWidth, y), at(kUsedWidth - 1, y));
        for (int x = 0; x < kUsedWidth; ++x) EXPECT_EQ(at(x, kUsedHeight), at(x, kUsedHeight - 1));
        // The corner lies in both the extra column and the extra row, and neither loop above
        // reaches it. It has to repeat the last image pixel, here (4, 2) at (5, 3).
        EXPECT_EQ(at(kUsedWidth, kUsedHeight), at(kUsedWidth - 1, kUsedHeight - 1));
    }
}

// Each edge is shifted right by the level, then right and bottom are raised to at least one past
// left and top. For {3, 5, 4, 6} at level 2 the top is 5 >> 2 = 1 and the bottom 6 >> 2 = 1, which
// would be an empty box, so the bottom becomes 2. Direct3D treats a copy with an empty box as a
// no-op, so small levels would otherwise miss their update.
TEST(D3D11TextureArithmetic, MipLevelBoxesAreShiftedAndNeverEmpty) {
    struct Case {
        RECT level0;
        int level;
        D3D11_BOX expected;
    };
    // D3D11_BOX lists left, top, front, right, bottom, back, so the third and sixth numbers are
    // the depth range 0 to 1.
    const Case cases[] = {
        {{0, 0, 128, 64}, 1, {0, 0, 0, 64, 32, 1}},
        {{0, 0, 128, 64}, 7, {0, 0, 0, 1, 1, 1}},
        {{3, 5, 4, 6}, 2, {0, 1, 0, 1, 2, 1}},
        {{64, 32, 96, 40}, 3, {8, 4, 0, 12, 5, 1}},
    };
    for (const Case& c : cases) {
        const D3D11_BOX b = G_D3D11_MipLevelBox(c.level0, c.level);
        EXPECT_EQ(b.left, c.expected.left);
        EXPECT_EQ(b.top, c.expected.top);
        EXPECT_EQ(b.right, c.expected.right);
        EXPECT_EQ(b.bottom, c.expected.bottom);
        EXPECT_EQ(b.front, 0u);
        EXPECT_EQ(b.back, 1u);
    }
}

// Format and kind must match as a pair. Kinds 2 and 4 are refused for BC2 and BC3, which take 3
// and 5, and the two BC7 formats do not accept each other's kind, so an sRGB mismatch is not
// copied through either.
TEST(D3D11TextureArithmetic, OnlyBlocksOfTheTexturesOwnKindGoInUnchanged) {
    struct Case {
        DXGI_FORMAT format;
        int kind, unchanged;
    };
    const Case cases[] = {
        {DXGI_FORMAT_BC1_UNORM, 1, 1},      {DXGI_FORMAT_BC2_UNORM, 3, 1},
        {DXGI_FORMAT_BC3_UNORM, 5, 1},      {DXGI_FORMAT_BC7_UNORM, 6, 1},
        {DXGI_FORMAT_BC7_UNORM_SRGB, 7, 1}, {DXGI_FORMAT_BC3_UNORM, 1, 0},
        {DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0}, {DXGI_FORMAT_BC2_UNORM, 2, 0},
        {DXGI_FORMAT_BC3_UNORM, 4, 0},      {DXGI_FORMAT_BC1_UNORM, 0, 0},
        {DXGI_FORMAT_BC7_UNORM, 7, 0},      {DXGI_FORMAT_BC7_UNORM_SRGB, 6, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(G_D3D11_TakesBlocksUnchanged(c.format, c.kind), c.unchanged)
            << c.format << " " << c.kind;
}

TEST(D3D11TextureArithmetic, ShadowMapFormatsFollowDepthAndFloatFlag) {
    struct Case {
        int floatFlag, bits, image, depth;
    };
    // The float flag matters only at 16 bits, where it picks image index 43 or 42; at 32 bits both
    // settings give 44. The depth index follows the bit count alone.
    const Case cases[] = {{1, 16, 43, 0}, {0, 16, 42, 0}, {1, 32, 44, 2}, {0, 32, 44, 2}};
    for (const Case& c : cases) {
        // -1 is no expected index, so an output the function leaves unset shows up as a failure.
        int image = -1, depth = -1;
        G_D3D11_ShadowMapFormatIndices(c.floatFlag, c.bits, &image, &depth);
        EXPECT_EQ(image, c.image) << c.floatFlag << " " << c.bits;
        EXPECT_EQ(depth, c.depth) << c.floatFlag << " " << c.bits;
    }
}

class D3D11ShadowConstants : public ::testing::Test {
  protected:
    // Every matrix element gets a different value, row * 4 + column, so a transposed or shifted
    // copy can be told apart. Both biases are exact in binary, which lets the tests compare floats
    // for equality.
    void SetUp() override {
        std::memset(&map_, 0, sizeof(map_));
        map_.Bias = 0.25f;
        map_.SecondBias = 0.5f;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) map_.LightViewProjection.m[r][c] = float(r * 4 + c);
    }
    // Copies the bytes out instead of casting the pointer, which avoids alignment and aliasing
    // trouble. The caller must make sure that count floats are really there.
    static std::vector<float> Floats(const std::uint8_t* bytes, int count) {
        std::vector<float> out(static_cast<std::size_t>(count));
        std::memcpy(out.data(), bytes, sizeof(float) * out.size());
        return out;
    }
    ShadowMapRecord map_;
};

TEST_F(D3D11ShadowConstants, LightWeightsFollowTheLightsThatUseEachSlot) {
    std::uint8_t bytes[kD3D11LightConstantBytes];
    std::memset(bytes, 0x7F, sizeof(bytes));
    // Slot 1 holds a map that light 0 uses and light 1 does not; two device lights.
    const D3D11ShadowSlotInput slots[3] = {
        {nullptr, {1, 1, 1}}, {&map_, {1, 0, 0}}, {nullptr, {0, 0, 0}}};
    G_D3D11_FillLightConstants(bytes, slots, 2);
    // A slot without a map gets these values whatever its use flags say: slot 0 has all flags set,
    // slot 2 none, and both must match. In each block the two biases come first, then one weight
    // per light: 1.0 where the light uses the map, 0.0 where it does not.
    const float empty[5] = {1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    for (int k : {0, 2}) EXPECT_EQ(Floats(bytes + 32 * k, 5), std::vector<float>(empty, empty + 5));
    // The third weight stays 1.0: there is no third device light.
    EXPECT_EQ(Floats(bytes + 32, 5), (std::vector<float>{0.25f, 0.5f, 1.0f, 0.0f, 1.0f}));
    // Floats 5 to 7 of each block are not written.
    for (int k = 0; k < 3; ++k)
        for (int i = 20; i < 32; ++i) EXPECT_EQ(bytes[32 * k + i], 0x7F) << k << " " << i;
}

TEST_F(D3D11ShadowConstants, MatricesAreTransposedAndEmptySlotsProjectNothing) {
    std::uint8_t bytes[kD3D11ShadowMatrixConstantBytes] = {};
    // The use flags are all zero, yet slot 0 still gets its matrix: here the map pointer alone
    // decides. Each slot takes 64 bytes, one 4 x 4 float matrix.
    const D3D11ShadowSlotInput slots[3] = {{&map_, {}}, {nullptr, {}}, {nullptr, {}}};
    G_D3D11_FillShadowMatrixConstants(bytes, slots);
    const std::vector<float> m = Floats(bytes, 16);
    // Column by column: m[0], m[4], m[8], m[12], m[1], ...
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(m[column * 4 + row], float(row * 4 + column)) << row << "," << column;
    // In the transposed order floats 3, 7, 11 and 15 are the matrix's last row, so a row vector
    // with w = 1 comes out as -1 in all four components.
    const std::vector<float> empty = Floats(bytes + 64, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(empty[i], (i & 3) == 3 ? -1.0f : 0.0f) << i;
}

TEST(D3D11ReadBackColor, FloatChannelsAreClampedAndMissingOnesReadAsFull) {
    struct Case {
        const char* name;
        int channels, bits;
        float values[4];
        std::uint32_t expected;
    };
    // Scaling truncates: 0.5 * 255 = 127.5 gives 0x7F and 0.25 * 255 = 63.75 gives 0x3F.
    // Out-of-range values clamp first, so 1.5 becomes 0xFF and -0.25 becomes 0. Channels land in
    // the order red, green, blue below a top byte that is always 0xFF; the fourth channel's 0.0
    // does not reach the result.
    const Case cases[] = {
        {"one 32-bit channel", 1, 32, {0.5f}, 0xFF7FFFFFu},
        {"two 32-bit channels", 2, 32, {1.5f, -0.25f}, 0xFFFF00FFu},
        {"four 16-bit channels", 4, 16, {0.0f, 1.0f, 0.5f, 0.0f}, 0xFF00FF7Fu},
        {"one 16-bit channel", 1, 16, {0.25f}, 0xFF3FFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COLORFORMAT format{};
        // All masks are zero, so the channel count, the bits per channel and the final 1 for float
        // describe the pixel.
        InitColorFormatFromMasks(&format, c.channels * c.bits, 0, 0, 0, 0, c.channels, c.bits, 1);
        std::uint8_t pixel[16] = {};
        for (int i = 0; i < c.channels; ++i) {
            if (c.bits == 16) {
                const std::uint16_t half = FloatToHalf(c.values[i]);
                std::memcpy(pixel + 2 * i, &half, 2);
            } else {
                std::memcpy(pixel + 4 * i, &c.values[i], 4);
            }
        }
        BASEIMAGE view{};
        view.Format = format;
        view.Width = view.Height = 1;
        view.Pitch = 16;
        view.Pixels = pixel;
        EXPECT_EQ(static_cast<std::uint32_t>(G_D3D11_PixelColorOf(view)), c.expected);
    }
}

// The integer channel targets (R16G16B16A16, R16G16, R16, R8G8, R8): each channel scaled to
// 0..255 as a mask field is, a channel the format lacks full, as for floats.
TEST(D3D11ReadBackColor, IntegerChannelsAreScaledAndMissingOnesReadAsFull) {
    struct Case {
        const char* name;
        int channels, bits;
        std::uint16_t values[4];
        std::uint32_t expected;
    };
    // A 16-bit channel is scaled by 255 / 65535, that is divided by 257: 0x4040 = 64 * 257 gives
    // 0x40, and 0x7FFF gives 127.498, so 0x7F. 8-bit channels pass through as they are. The fourth
    // value, 0x1234, is dropped and alpha stays 0xFF.
    const Case cases[] = {
        {"four 16-bit channels", 4, 16, {0x4040, 0xFFFF, 0x2020, 0x1234}, 0xFF40FF20u},
        {"two 16-bit channels", 2, 16, {0x8080, 0x0101}, 0xFF8001FFu},
        {"one 16-bit channel", 1, 16, {0x7FFF}, 0xFF7FFFFFu},
        {"two 8-bit channels", 2, 8, {0x12, 0x34}, 0xFF1234FFu},
        {"one 8-bit channel", 1, 8, {0x56}, 0xFF56FFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COLORFORMAT format{};
        // Only the last argument, 0 here, separates these formats from float ones with the same
        // channel count and width.
        InitColorFormatFromMasks(&format, c.channels * c.bits, 0, 0, 0, 0, c.channels, c.bits, 0);
        std::uint8_t pixel[8] = {};
        for (int i = 0; i < c.channels; ++i) {
            if (c.bits == 16) {
                std::memcpy(pixel + 2 * i, &c.values[i], 2);
            } else {
                pixel[i] = static_cast<std::uint8_t>(c.values[i]);
            }
        }
        BASEIMAGE view{};
        view.Format = format;
        view.Width = view.Height = 1;
        view.Pitch = 8;
        view.Pixels = pixel;
        EXPECT_EQ(static_cast<std::uint32_t>(G_D3D11_PixelColorOf(view)), c.expected);
    }
}

TEST(D3D11ReadBackColor, PlainPixelsAreReadByTheirMasks) {
    struct Case {
        const char* name;
        int bits;
        std::uint32_t red, green, blue, alpha, value, expected;
    };
    // Mask fields are scaled by their own maximum and truncated. In 0x8410 red and blue are 16 of
    // 31, 131.6 giving 0x83, and green is 32 of 63, 129.5 giving 0x81. Repeating the high bits
    // instead would turn red into 0x84.
    const Case cases[] = {
        // R8G8B8A8 in memory: red in the lowest byte; alpha is not returned.
        {"R8G8B8A8", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0x80563412u, 0xFF123456u},
        {"B5G6R5", 16, 0xF800, 0x7E0, 0x1F, 0, 0x8410u, 0xFF838183u},
        // An 8-bit pixel is no size the read-back knows: black.
        {"8-bit", 8, 0xE0, 0x1C, 0x3, 0, 0xFFu, 0xFF000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BASEIMAGE view{};
        InitColorFormatFromMasks(&view.Format, c.bits, c.red, c.green, c.blue, c.alpha, 0, 0, 0);
        // Windows targets are little-endian, so the 16-bit and 8-bit values sit in the first bytes
        // of this 32-bit variable, where the view's pixel starts.
        std::uint32_t pixel = c.value;
        view.Width = view.Height = 1;
        view.Pitch = 4;
        view.Pixels = &pixel;
        EXPECT_EQ(static_cast<std::uint32_t>(G_D3D11_PixelColorOf(view)), c.expected);
    }
}

}  // namespace
}  // namespace ZiDaz
