// Base-image records: the set-ups and their size limits, views, data sizes, pixel access, the
// screen colour, alpha file names and the module's tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"

using namespace ZiDaz;

namespace {

// The module's tables are built once for every test of this program.
class BaseImageModuleEnvironment : public ::testing::Environment {
  public:
    // Runs once before the first test. The result is dropped here; the last test of this file
    // checks that a second start returns -1.
    void SetUp() override { InitBaseImageModule(); }
};
// The constant exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment and deletes it, so nothing here may free
// it.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new BaseImageModuleEnvironment);

// An index holds red in bits 0 to 2, green in bits 3 to 5 and blue in bits 5 and 6. Bit 5
// therefore serves green and blue at once, and bit 7 changes nothing.
TEST(ColorFormatBuildTest, DefaultPaletteTakesBlueFromBitsFiveAndSix) {
    COLORFORMAT f{};
    InitDefaultPaletteFormat(&f, 0);
    EXPECT_EQ(f.BytesPerPixel, 1);
    EXPECT_EQ(f.HighestPaletteIndex, 255);
    EXPECT_EQ(f.UnusedMask, 0xFF000000u);
    // Index 7 sets the three red bits alone. Index 135 holds the same entry, so the lower of two
    // equal entries is the one expected.
    EXPECT_EQ(ComposeFormatColor(&f, 255, 0, 0, 0), 7u);
    EXPECT_EQ(ComposeFormatColor(&f, 0, 0, 255, 0), 64u);  // the entry (0, 0, 170)
    // White needs red 7, green 7 and blue 3. With bit 5 shared, that is bits 0 to 6 all set, 127.
    EXPECT_EQ(ComposeFormatColor(&f, 255, 255, 255, 0), 127u);
    const std::uint8_t greens[8] = {0, 36, 72, 109, 145, 182, 218, 255};
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.Palette[i][2], greens[i & 7]);
        EXPECT_EQ(f.Palette[i][1], greens[(i >> 3) & 7]);
        // Two bits give four blue steps, 0, 85, 170 and 255. Pure blue at full strength would be
        // index 96, but its bit 5 also gives green 145, so 64 with blue 170 lies nearer.
        EXPECT_EQ(f.Palette[i][0], ((i >> 5) & 3) * 85);
        EXPECT_EQ(f.Palette[i][3], 0);
        // Bit 7 is no part of any channel, so the upper 128 entries repeat the lower ones byte for
        // byte.
        EXPECT_EQ(std::memcmp(f.Palette[i], f.Palette[i & 127], 4), 0);
    }
    // The second argument turns alpha on: the top byte moves from the unused mask to the alpha
    // mask, and the entries carry 255 as their fourth byte instead of 0.
    COLORFORMAT a{};
    InitDefaultPaletteFormat(&a, 1);
    EXPECT_EQ(a.AlphaMask, 0xFF000000u);
    EXPECT_EQ(a.AlphaWidth, 8);
    EXPECT_EQ(a.UnusedMask, 0u);
    EXPECT_EQ(a.Palette[200][3], 255);
}

TEST(ColorFormatBuildTest, RecomputedUnusedMask) {
    struct Case {
        int bits;
        std::uint32_t r, g, b, a, unused;
    };
    // The unused bits are those within the pixel's width that no channel mask covers. For 16 bits,
    // 0x7C00, 0x3E0 and 0x1F join to 0x7FFF and leave 0x8000. For 24 bits the masks fill the
    // pixel, and the byte above it does not count, so the result is 0.
    const Case cases[] = {
        {16, 0x7C00, 0x3E0, 0x1F, 0, 0x8000},         {32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000u},
        {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0}, {16, 0xF800, 0x7E0, 0x1F, 0, 0},
        {24, 0xFF0000, 0xFF00, 0xFF, 0, 0},
    };
    for (const Case& c : cases) {
        COLORFORMAT f;
        InitColorFormatFromMasks(&f, c.bits, c.r, c.g, c.b, c.a, 0, 0, 0);
        // A wrong value is planted first, so that a mask left over from the set-up cannot pass for
        // a recomputed one.
        f.UnusedMask = 0x12345678;
        RecomputeColorFormatUnusedMask(&f);
        EXPECT_EQ(f.UnusedMask, c.unused) << std::hex << c.r;
    }
}

TEST(BaseImageSetupTest, FormatsAndPitches) {
    struct Case {
        const char* name;
        int (*make)(int, int, BASEIMAGE*);
        int width, pitch, bytes;
    };
    // Rows are padded to a multiple of four bytes: five RGB24 pixels take 15 bytes and get a pitch
    // of 16. The other widths already end on such a boundary.
    const Case cases[] = {
        {"argb8", NewBaseImageArgb8, 5, 20, 4},
        {"xrgb8", NewBaseImageXrgb8, 5, 20, 4},
        {"rgb24", NewBaseImageRgb24, 5, 16, 3},
        {"float", NewBaseImageRgbaFloat32, 3, 48, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BASEIMAGE image{};
        // A leftover mip count must be reset by the set-up, which makes a single level without a
        // chain.
        image.MipCount = 7;
        ASSERT_EQ(c.make(c.width, 3, &image), 0);
        EXPECT_NE(image.Pixels, nullptr);
        EXPECT_EQ(image.Pitch, c.pitch);
        EXPECT_EQ(image.Format.BytesPerPixel, c.bytes);
        EXPECT_EQ(image.MipCount, 0);
        // Writes each byte of all three rows, padding included, so the allocation has to hold
        // Pitch times Height bytes.
        std::memset(image.Pixels, 0xAB, static_cast<std::size_t>(image.Pitch) * 3);
        DisposeBaseImage(&image);
        const BASEIMAGE zero{};
        // The record is compared as raw bytes with a zeroed one, so disposal has to clear the
        // format and sizes too, not just the pixel pointer.
        EXPECT_EQ(std::memcmp(&image, &zero, sizeof(zero)), 0);
    }
    BASEIMAGE pal{};
    // The last argument asks for palette alpha, which is why entry 7 ends in 255. Five one-byte
    // pixels are padded to 8.
    ASSERT_EQ(NewBaseImagePal8(5, 2, &pal, 1), 0);
    EXPECT_EQ(pal.Pitch, 8);
    EXPECT_EQ(pal.Format.Palette[7][3], 255);
    DisposeBaseImage(&pal);
    COLORFORMAT r5{};
    InitColorFormatR5G6B5(&r5);
    BASEIMAGE in{};
    // Three 2-byte pixels take 6 bytes, padded to 8. The caller's format is carried over, as the
    // green mask shows.
    ASSERT_EQ(NewBaseImageInFormat(3, 2, &r5, &in), 0);
    EXPECT_EQ(in.Pitch, 8);
    EXPECT_EQ(in.Format.GreenMask, 0x7E0u);
    DisposeBaseImage(&in);
    // Disposing a cleared record is fine.
    EXPECT_EQ(DisposeBaseImage(&in), 0);
}

TEST(BaseImageSetupTest, SizesFromDamagedHeadersAreRefusedWithNothingAllocated) {
    struct Case {
        int width, height;
    };
    // Several sizes are chosen to go wrong in 32-bit arithmetic. At four bytes a pixel, 0x40000000
    // x 1 and 32768 x 32768 both come to 2^32 bytes, which would wrap to 0, and 0x20000001 x 4
    // passes 2^31 in pixels alone. The limit has to be checked on a wider product.
    const Case cases[] = {
        {-1, 10},       {10, -1},       {0x40000000, 1}, {0x7FFFFFFF, 0x7FFFFFFF},
        {65536, 65536}, {32768, 32768}, {0x20000001, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Taken afresh for each size, so that a block left allocated by a refused set-up is pinned
        // to the size that caused it.
        const int before = GetTrackedMemoryCount();
        BASEIMAGE image{};
        image.Pixels = &image;  // must be cleared
        EXPECT_EQ(NewBaseImageArgb8(c.width, c.height, &image), -1);
        EXPECT_EQ(image.Pixels, nullptr);
        EXPECT_EQ(NewBaseImageRgbaFloat32(c.width, c.height, &image), -1);
        // Palette images need one byte a pixel, so a size too large for ARGB8 may still fit.
        // Refusal is expected only where the pixel count alone passes the limit or a side is
        // negative; otherwise the palette set-up is not tried. The product is taken in 64 bits,
        // where even 0x7FFFFFFF squared fits.
        if (std::int64_t{c.width} * c.height > kMaxBaseImageBytes || c.width < 0 || c.height < 0) {
            EXPECT_EQ(NewBaseImagePal8(c.width, c.height, &image, 0), -1);
        }
        EXPECT_EQ(image.Pixels, nullptr);
        EXPECT_EQ(GetTrackedMemoryCount(), before);
        // Disposal after a refusal relies on the pointer having been cleared; otherwise the record
        // would still point at itself on the stack.
        DisposeBaseImage(&image);
    }
}

TEST(BaseImageViewTest, RectanglesInsideAndOutside) {
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageXrgb8(8, 6, &image), 0);
    BASEIMAGE view{};
    // Right and bottom are exclusive: columns 2 to 7 give width 6, rows 1 to 5 give height 5.
    ASSERT_EQ(MakeBaseImageView(&image, 2, 1, 8, 6, &view), 0);
    EXPECT_EQ(view.Width, 6);
    EXPECT_EQ(view.Height, 5);
    EXPECT_EQ(view.Pitch, image.Pitch);
    // The view owns no pixels: it points into the image, one row down and two 4-byte pixels in,
    // and keeps the image's pitch. It must not outlive the image, and only the image is disposed.
    EXPECT_EQ(static_cast<std::uint8_t*>(view.Pixels) - static_cast<std::uint8_t*>(image.Pixels),
              image.Pitch + 8);
    struct Rect {
        int l, t, r, b;
    };
    // The first four each cross one edge of the 8 x 6 image, the next two are empty, and the last
    // two have their sides reversed. None is clipped; each is refused.
    const Rect bad[] = {{-1, 0, 4, 4}, {0, -1, 4, 4}, {0, 0, 9, 4}, {0, 0, 4, 7},
                        {3, 0, 3, 4},  {0, 2, 4, 2},  {5, 0, 4, 4}, {0, 5, 4, 4}};
    for (const Rect& r : bad) {
        EXPECT_EQ(MakeBaseImageView(&image, r.l, r.t, r.r, r.b, &view), -1)
            << r.l << "," << r.t << "," << r.r << "," << r.b;
    }
    // These copies share the pixels of the first record, so they are never disposed themselves.
    // Neither a mip chain nor a block format can be viewed in part.
    BASEIMAGE mips = image;
    mips.MipCount = 2;
    EXPECT_EQ(MakeBaseImageView(&mips, 0, 0, 1, 1, &view), -1);
    BASEIMAGE block = image;
    block.Format.FormatKind = 1;
    EXPECT_EQ(MakeBaseImageView(&block, 0, 0, 1, 1, &view), -1);
    DisposeBaseImage(&image);
}

TEST(BaseImageQueryTest, DataSizeAndHighestIndex) {
    struct Case {
        int kind, width, height, pitch, mips, size;
    };
    // Without mips, block kinds count whole 4 x 4 blocks: 6 x 6 of kind 3 holds one block of 16
    // bytes, and 3 x 3 of kind 1 holds none. Kind 0 is pitch times height, 20 x 4 = 80. Kind 8
    // gives -1.
    const Case cases[] = {
        {1, 256, 256, 512, 9, 43704},  // 32768 + 8192 + ... + 8 + 8 + 8
        {1, 256, 256, 512, 0, 32768}, {5, 256, 256, 1024, 1, 65536}, {3, 6, 6, 32, 0, 16},
        {1, 3, 3, 8, 0, 0},           {0, 5, 4, 20, 0, 80},          {8, 4, 4, 16, 0, -1},
    };
    for (const Case& c : cases) {
        // Pixels stays null: the size comes from the header fields alone.
        BASEIMAGE image{};
        image.Format.FormatKind = static_cast<std::uint8_t>(c.kind);
        image.Width = c.width;
        image.Height = c.height;
        image.Pitch = c.pitch;
        image.MipCount = c.mips;
        EXPECT_EQ(BaseImageDataSize(&image), c.size) << c.kind << " " << c.width;
    }

    BASEIMAGE rgb{};
    ASSERT_EQ(NewBaseImageRgb24(2, 2, &rgb), 0);
    // Only palette images have indices, so other formats answer -1, which differs from 0, the
    // answer for an image that uses entry 0 alone.
    EXPECT_EQ(MaxUsedPaletteIndex(&rgb), -1);
    DisposeBaseImage(&rgb);
    BASEIMAGE pal{};
    ASSERT_EQ(NewBaseImagePal8(5, 3, &pal, 0), 0);
    std::memset(pal.Pixels, 0, 8 * 3);
    EXPECT_EQ(MaxUsedPaletteIndex(&pal), 0);
    // Bytes of the row padding do not count.
    static_cast<std::uint8_t*>(pal.Pixels)[6] = 250;
    // Row 2, column 4 is the last pixel of the 5 x 3 image, so the scan has to reach the final row
    // and column.
    static_cast<std::uint8_t*>(pal.Pixels)[8 * 2 + 4] = 201;
    EXPECT_EQ(MaxUsedPaletteIndex(&pal), 201);
    DisposeBaseImage(&pal);
}

TEST(BaseImagePixelTest, ReadAndWriteEveryKindOfFormat) {
    // R5G6B5: read as fields in the top bits, and as scaled channels.
    COLORFORMAT r5{};
    InitColorFormatR5G6B5(&r5);
    BASEIMAGE image{};
    ASSERT_EQ(NewBaseImageInFormat(2, 2, &r5, &image), 0);
    ASSERT_EQ(WriteBaseImagePixelRgba(&image, 1, 1, 255, 0, 255, 0), 0);
    // The 5-bit fields, both 31, are only shifted to the top of their bytes, giving 0xF8. The
    // reader below scales them instead: 31 x 255 / 31 = 255.
    EXPECT_EQ(ReadBaseImagePixelArgb(&image, 1, 1), 0x00F800F8u);
    int r = -1, g = -1, b = -1, a = -1;
    EXPECT_EQ(ReadBaseImagePixelRgba(&image, 1, 1, &r, &g, &b, &a), 0);
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{255, 0, 255, 0}));
    // Coordinates run from 0 to one below the size, so -1, row 2 and column 2 are all refused in
    // this 2 x 2 image.
    EXPECT_EQ(ReadBaseImagePixelRgba(&image, -1, 0, &r, &g, &b, &a), -1);
    EXPECT_EQ(ReadBaseImagePixelRgba(&image, 0, 2, &r, &g, &b, &a), -1);
    EXPECT_EQ(WriteBaseImagePixelRgba(&image, 2, 0, 1, 2, 3, 4), -1);
    DisposeBaseImage(&image);

    // ARGB8 and RGB24.
    BASEIMAGE argb{};
    ASSERT_EQ(NewBaseImageArgb8(1, 1, &argb), 0);
    WriteBaseImagePixelRgba(&argb, 0, 0, 1, 2, 3, 4);
    EXPECT_EQ(ReadBaseImagePixelArgb(&argb, 0, 0), 0x04010203u);
    DisposeBaseImage(&argb);
    BASEIMAGE rgb{};
    ASSERT_EQ(NewBaseImageRgb24(1, 1, &rgb), 0);
    WriteBaseImagePixelRgba(&rgb, 0, 0, 0x11, 0x22, 0x33, 0x44);
    const auto* p = static_cast<std::uint8_t*>(rgb.Pixels);
    // Memory holds blue, green, red in that order. The alpha written has no place in the pixel and
    // reads back as 0.
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0x33, 0x22, 0x11}));
    EXPECT_EQ(ReadBaseImagePixelArgb(&rgb, 0, 0), 0x00112233u);
    DisposeBaseImage(&rgb);

    // A palette image reads its entry, fourth byte included.
    BASEIMAGE pal{};
    ASSERT_EQ(NewBaseImagePal8(1, 1, &pal, 1), 0);
    WriteBaseImagePixelRgba(&pal, 0, 0, 255, 0, 0, 0);
    EXPECT_EQ(*static_cast<std::uint8_t*>(pal.Pixels), 7);
    ReadBaseImagePixelRgba(&pal, 0, 0, &r, &g, &b, &a);
    // Alpha 0 was written, but only the index is stored, so the 255 comes from the palette entry.
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{255, 0, 0, 255}));
    DisposeBaseImage(&pal);

    // Floats: times 255, truncated and not clamped; halves likewise.
    BASEIMAGE f4{};
    ASSERT_EQ(NewBaseImageRgbaFloat32(1, 1, &f4), 0);
    const float values[4] = {0.5f, 2.0f, -0.1f, 1.0f};
    std::memcpy(f4.Pixels, values, 16);
    ReadBaseImagePixelRgba(&f4, 0, 0, &r, &g, &b, &a);
    // Truncation goes toward zero: 0.5 gives 127.5 and reads as 127, and -0.1 gives -25.5 and
    // reads as -25.
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{127, 510, -25, 255}));
    WriteBaseImagePixelRgba(&f4, 0, 0, 51, 0, 255, 102);
    float back[4];
    std::memcpy(back, f4.Pixels, 16);
    EXPECT_EQ(back[0], 51.0f / 255.0f);
    EXPECT_EQ(back[2], 1.0f);
    DisposeBaseImage(&f4);
    COLORFORMAT h2{};
    // With all masks zero, the last three arguments describe the pixel: two channels of 16 bits,
    // floating point.
    InitColorFormatFromMasks(&h2, 0, 0, 0, 0, 0, 2, 16, 1);
    BASEIMAGE half{};
    ASSERT_EQ(NewBaseImageInFormat(1, 1, &h2, &half), 0);
    WriteBaseImagePixelRgba(&half, 0, 0, 255, 0, 9, 9);
    std::uint16_t hv[2];
    std::memcpy(hv, half.Pixels, 4);
    // 0x3C00 is 1.0 as a half float, so 255 maps to exactly one.
    EXPECT_EQ(hv[0], 0x3C00);
    EXPECT_EQ(hv[1], 0);
    // The -7 marks outputs the reader leaves alone: a format without blue and alpha does not set
    // them to 0.
    r = g = b = a = -7;
    ReadBaseImagePixelRgba(&half, 0, 0, &r, &g, &b, &a);
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{255, 0, -7, -7}));
    DisposeBaseImage(&half);

    // Integer channels: 8-bit ones channel by channel, wider ones refused.
    COLORFORMAT c2{};
    InitColorFormatFromMasks(&c2, 0, 0, 0, 0, 0, 2, 8, 0);
    BASEIMAGE two{};
    ASSERT_EQ(NewBaseImageInFormat(1, 1, &c2, &two), 0);
    EXPECT_EQ(WriteBaseImagePixelRgba(&two, 0, 0, 0x12, 0x34, 0x56, 0x78), 0);
    r = g = b = a = -7;
    EXPECT_EQ(ReadBaseImagePixelRgba(&two, 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ((std::vector<int>{r, g, b, a}), (std::vector<int>{0x12, 0x34, -7, -7}));
    DisposeBaseImage(&two);
    COLORFORMAT u16{};
    InitColorFormatFromMasks(&u16, 0, 0, 0, 0, 0, 4, 16, 0);
    BASEIMAGE wide{};
    ASSERT_EQ(NewBaseImageInFormat(1, 1, &u16, &wide), 0);
    // An image with 16-bit integer channels can be allocated, yet both pixel calls refuse it.
    EXPECT_EQ(ReadBaseImagePixelRgba(&wide, 0, 0, &r, &g, &b, &a), -1);
    EXPECT_EQ(WriteBaseImagePixelRgba(&wide, 0, 0, 1, 2, 3, 4), -1);
    DisposeBaseImage(&wide);

    // An empty record has no pixel at 0, 0. This reader returns the colour itself, so its answer
    // here, 0, looks the same as a pixel of value 0.
    BASEIMAGE none{};
    EXPECT_EQ(ReadBaseImagePixelArgb(&none, 0, 0), 0u);
}

// Every format a builder names, written a pixel at a time and read back: the bytes in memory are
// the format's own layout (unused bits set), and the channels come back as written, scaled from
// fewer bits where the format has them; a format without alpha reads alpha 0.
TEST(BaseImagePixelTest, EveryBuilderFormatRoundTripsItsPixelBytes) {
    using Builder = int (*)(COLORFORMAT*);
    struct Case {
        const char* name;
        Builder build;  // null: the mask-described channel format below
        int channels, bits, floats;
        std::vector<std::uint8_t> bytes;  // of (0x12, 0x34, 0x56, 0x78)
        std::vector<int> read;            // red, green, blue, alpha; -7 where left untouched
    };
    // X1R5G5B5 worked through: 0x12, 0x34 and 0x56 shifted right by 3 are 2, 6 and 10. Packed with
    // the unused top bit set they make 0x88CA, stored low byte first. Green reads back as 6 x 255
    // / 31 = 49.
    const Case cases[] = {
        {"ARGB8",
         InitColorFormatArgb8,
         0,
         0,
         0,
         {0x56, 0x34, 0x12, 0x78},
         {0x12, 0x34, 0x56, 0x78}},
        {"ABGR8",
         InitColorFormatAbgr8,
         0,
         0,
         0,
         {0x12, 0x34, 0x56, 0x78},
         {0x12, 0x34, 0x56, 0x78}},
        {"XRGB8", InitColorFormatXrgb8, 0, 0, 0, {0x56, 0x34, 0x12, 0xFF}, {0x12, 0x34, 0x56, 0}},
        {"RGB24", InitColorFormatRgb24, 0, 0, 0, {0x56, 0x34, 0x12}, {0x12, 0x34, 0x56, 0}},
        {"BGR24", InitColorFormatBgr24, 0, 0, 0, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56, 0}},
        // 2, 13, 10 in 5, 6, 5 bits; back as 2 x 255 / 31, 13 x 255 / 63, 10 x 255 / 31.
        {"R5G6B5", InitColorFormatR5G6B5, 0, 0, 0, {0xAA, 0x11}, {16, 52, 82, 0}},
        {"X1R5G5B5", InitColorFormatX1R5G5B5, 0, 0, 0, {0xCA, 0x88}, {16, 49, 82, 0}},
        {"1 x 8", nullptr, 1, 8, 0, {0x12}, {0x12, -7, -7, -7}},
        {"2 x 8", nullptr, 2, 8, 0, {0x12, 0x34}, {0x12, 0x34, -7, -7}},
        {"3 x 8", nullptr, 3, 8, 0, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56, -7}},
        {"4 x 8", nullptr, 4, 8, 0, {0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0x78}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        COLORFORMAT format{};
        if (c.build) {
            c.build(&format);
        } else {
            InitColorFormatFromMasks(&format, 0, 0, 0, 0, 0, c.channels, c.bits, c.floats);
        }
        BASEIMAGE image{};
        ASSERT_EQ(NewBaseImageInFormat(3, 2, &format, &image), 0);
        std::memset(image.Pixels, 0, static_cast<std::size_t>(image.Pitch) * 2);
        // The last column of the second row is used so that both the pitch and the pixel step must
        // be right for the bytes to land where they are looked for.
        ASSERT_EQ(WriteBaseImagePixelRgba(&image, 2, 1, 0x12, 0x34, 0x56, 0x78), 0);
        const auto* row = static_cast<const std::uint8_t*>(image.Pixels) + image.Pitch;
        const std::size_t size = c.bytes.size();
        ASSERT_EQ(static_cast<std::size_t>(format.BytesPerPixel), size);
        EXPECT_EQ(std::vector<std::uint8_t>(row + 2 * size, row + 3 * size), c.bytes);
        // Nothing around it is touched.
        EXPECT_EQ(std::vector<std::uint8_t>(row, row + 2 * size),
                  std::vector<std::uint8_t>(2 * size, 0));
        int r = -7, g = -7, b = -7, a = -7;
        EXPECT_EQ(ReadBaseImagePixelRgba(&image, 2, 1, &r, &g, &b, &a), 0);
        EXPECT_EQ((std::vector<int>{r, g, b, a}), c.read);
        DisposeBaseImage(&image);
    }
    // Palette images store the nearest entry's index and read its entry back.
    for (int withAlpha : {0, 1}) {
        BASEIMAGE pal{};
        ASSERT_EQ(NewBaseImagePal8(4, 1, &pal, withAlpha), 0);
        const struct {
            int r, g, b, index;
        } colours[] = {{255, 0, 0, 7}, {0, 0, 255, 64}, {255, 255, 255, 127}, {0, 0, 0, 0}};
        for (int x = 0; x < 4; ++x) {
            // The alpha of 9 is ignored, since an index has no room for it.
            WriteBaseImagePixelRgba(&pal, x, 0, colours[x].r, colours[x].g, colours[x].b, 9);
            EXPECT_EQ(static_cast<const std::uint8_t*>(pal.Pixels)[x], colours[x].index);
        }
        // Only pixel 0 is read back because red has an exact entry; pure blue would return as 170.
        int r = -7, g = -7, b = -7, a = -7;
        ReadBaseImagePixelRgba(&pal, 0, 0, &r, &g, &b, &a);
        EXPECT_EQ((std::vector<int>{r, g, b, a}),
                  (std::vector<int>{255, 0, 0, withAlpha ? 255 : 0}));
        DisposeBaseImage(&pal);
    }
    // Floats of 32 bits keep every 8-bit value through a write and a read.
    for (int channels = 1; channels <= 4; ++channels) {
        COLORFORMAT format{};
        InitColorFormatFromMasks(&format, 0, 0, 0, 0, 0, channels, 32, 1);
        BASEIMAGE image{};
        ASSERT_EQ(NewBaseImageInFormat(1, 1, &format, &image), 0);
        // Reading truncates, so a value whose v / 255 x 255 came out just under v would return as
        // v - 1. Losses are counted, giving one message for each channel count rather than one for
        // each value.
        int lost = 0;
        for (int v = 0; v < 256; ++v) {
            WriteBaseImagePixelRgba(&image, 0, 0, v, v, v, v);
            int out[4] = {-7, -7, -7, -7};
            ReadBaseImagePixelRgba(&image, 0, 0, &out[0], &out[1], &out[2], &out[3]);
            for (int k = 0; k < 4; ++k) lost += out[k] != (k < channels ? v : -7);
        }
        EXPECT_EQ(lost, 0) << channels << " channels";
        DisposeBaseImage(&image);
    }
}

TEST(BaseImagePixelTest, PackedColoursAndFloatRecords) {
    // Each channel keeps its low 8 bits, 0x112 becoming 0x12 and 0x178 becoming 0x78. Alpha is the
    // last argument but the top byte.
    EXPECT_EQ(PackArgbColor(0x112, 0x34, 0x56, 0x178), 0x78123456u);
    Float4 f{};
    EXPECT_EQ(SetFloat4(&f, 1, 2, 3, 4), &f);
    EXPECT_EQ((std::vector<float>{f.x, f.y, f.z, f.w}), (std::vector<float>{1, 2, 3, 4}));
}

TEST(ScreenColorTest, DeviceAndSoftwareScreens) {
    // The cases change global state, so it is saved here and put back at the end. The checks
    // between are EXPECTs, because a failing ASSERT would return before the restore.
    const GraphicsSystemStateData saved = GraphicsSystemState;
    struct Case {
        int device, depth;
        int r, g, b;
        std::uint32_t color;
        int dr, dg, db;
    };
    // With a device the colour is ARGB with alpha 255 whatever the depth. Without one, 16 bits
    // means 5-6-5: 0x10, 0x20 and 0x30 become 2, 8 and 6, packed as 0x1106, and scale back to 16,
    // 32 and 49.
    const Case cases[] = {
        {1, 32, 0x12, 0x34, 0x56, 0xFF123456u, 0x12, 0x34, 0x56},
        {1, 16, 0x112, 0x34, 0x56, 0xFF123456u, 0x12, 0x34, 0x56},
        {0, 0, 255, 0, 0, 0xF800u, 255, 0, 0},  // unset depth reads as 16
        {0, 16, 0x10, 0x20, 0x30, 0x1106u, 16, 32, 49},
        {0, 32, 0x10, 0x20, 0x30, 0xFF102030u, 0x10, 0x20, 0x30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device * 100 + c.depth);
        GraphicsSystemState.DevicePresent = c.device;
        GraphicsSystemState.ScreenModeSettings.ColorBitDepth = c.depth;
        EXPECT_EQ(ComposeScreenColor(c.r, c.g, c.b), c.color);
        int r = -1, g = -1, b = -1;
        EXPECT_EQ(DecomposeScreenColor(c.color, &r, &g, &b), 0);
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{c.dr, c.dg, c.db}));
    }
    GraphicsSystemState = saved;
}

TEST(AlphaFileNameTest, UnderscoreABeforeTheLastDot) {
    struct Case {
        std::u16string name, expected;
    };
    // The last dot of the whole string decides, even one in a folder's name, as in
    // data.dir/picture. Without a dot the suffix goes at the end, so an empty name becomes _a.
    const Case cases[] = {
        {u"picture.png", u"picture_a.png"},
        {u"a.b.bmp", u"a.b_a.bmp"},
        {u"noext", u"noext_a"},
        {u"data.dir/picture", u"data_a.dir/picture"},
        {u"画像.png", u"画像_a.png"},
        {u"\U0001F600.jpg", u"\U0001F600_a.jpg"},
        {u"", u"_a"},
    };
    for (const Case& c : cases) {
        char16_t out[64];
        // The filler makes a missing terminator show up as extra characters in the comparison.
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(MakeAlphaImageFileName(c.name.c_str(), out, sizeof(out)), 0);
        EXPECT_EQ(std::u16string(out), c.expected);
    }
    // A short buffer cuts the name and keeps it terminated.
    char16_t small[5];
    std::fill(std::begin(small), std::end(small), u'#');
    // The size is given in bytes: 10 bytes are five UTF-16 units, four characters and the
    // terminator.
    MakeAlphaImageFileName(u"picture.png", small, sizeof(small));
    EXPECT_EQ(std::u16string(small), u"pict");
}

// Passed by address to CopyUserImageReaders, so the order and sizes of the members matter: ten
// reader pointers, then the count, then the header flag.
struct TestLoadParams {
    void (*UserReaders[10])();
    std::int32_t UserReaderCount;
    std::int32_t HeaderOnly;
};

TEST(BaseImageModuleTest, TablesMatchTheirFormulasAndStartOnce) {
    const BaseImageModuleStateData& s = BaseImageModuleState;
    ASSERT_EQ(s.Initialised, 1);
    EXPECT_EQ(InitBaseImageModule(), -1);
    // The table is indexed by value plus 512, so sums from -512 to 767 clamp without a branch: -3
    // is entry 509 and gives 0, 40 is entry 552 and gives 40, 300 is entry 812 and gives 255.
    for (int k = 0; k < 1280; ++k) {
        const int expected = k < 512 ? 0 : k > 767 ? 255 : k - 512;
        ASSERT_EQ(s.ByteClampTable[k], expected) << k;
    }
    // The order must match the first index of the tables. These four are centred on 128, so entry
    // 128 is 0 and entry 0 of the first is -128 x 26148; the luma table below is centred on 16.
    const int coefficients[4] = {26148, -6406, -13320, 33062};
    for (int i = 0; i < 256; ++i) {
        for (int t = 0; t < 4; ++t)
            ASSERT_EQ(s.YuvCoefficientTables[t][i], (i - 128) * coefficients[t]);
        ASSERT_EQ(s.YuvCoefficientTables[kYuvLuma][i], (i - 16) * 19070);
    }
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(s.Multiply255Table[a][b], a * b / 255) << a << " " << b;
            // Dividing by 0 gives 0, and quotients are capped: 200 over 100 would be 510 and
            // becomes 255, while 64 over 128 truncates to 127.
            const int d = b == 0 ? 0 : std::min(a * 255 / b, 255);
            ASSERT_EQ(s.Divide255Table[a][b], d) << a << " " << b;
        }
    }
    TestLoadParams params{};
    // The 5 must be overwritten by the module's own reader count, which is 0 here; the second
    // argument lands in HeaderOnly.
    params.UserReaderCount = 5;
    EXPECT_EQ(CopyUserImageReaders(&params, 1), 0);
    EXPECT_EQ(params.UserReaderCount, 0);
    EXPECT_EQ(params.HeaderOnly, 1);

    // End and start again; a second end is refused.
    EXPECT_EQ(EndBaseImageModule(), 0);
    EXPECT_EQ(EndBaseImageModule(), -1);
    // The environment starts the module only once, so it has to be running again here for the
    // tests that follow.
    EXPECT_EQ(InitBaseImageModule(), 0);
}

}  // namespace
