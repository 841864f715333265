// Drawing into base images: clearing and filling clipped rectangles, circles, flipping and
// mirroring.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"

using namespace ZiDaz;

namespace {

// An image over its own bytes, of one pixel format.
struct TestImage {
    BASEIMAGE image{};
    std::vector<std::uint8_t> bytes;
    TestImage(int width, int height, int (*init)(COLORFORMAT*), std::uint8_t fill = 0xEE) {
        init(&image.Format);
        image.Width = width;
        image.Height = height;
        image.Pitch = width * image.Format.BytesPerPixel + 4;  // rows padded beyond the width
        bytes.assign(static_cast<std::size_t>(image.Pitch) * height + 4, fill);
        image.Pixels = bytes.data();
    }
    std::uint8_t* At(int x, int y) {
        return bytes.data() + y * image.Pitch + x * image.Format.BytesPerPixel;
    }
    // One character per pixel: '#' where the first byte is `mark`, '.' otherwise.
    std::string Map(std::uint8_t mark) {
        std::string s;
        for (int y = 0; y < image.Height; ++y) {
            for (int x = 0; x < image.Width; ++x) s += *At(x, y) == mark ? '#' : '.';
            s += '\n';
        }
        return s;
    }
};

TEST(BaseImageDrawTest, ZeroAndFillClipToTheImage) {
    TestImage t(4, 2, InitColorFormatRgb24);
    EXPECT_EQ(ZeroBaseImageRect(&t.image, -5, 0, 10, 1), 0);  // columns 0 to 3 only
    EXPECT_EQ(t.Map(0), "####\n....\n");
    EXPECT_EQ(t.bytes[12], 0xEE);  // the row's padding stays
    EXPECT_EQ(ZeroBaseImageRect(&t.image, -20, 0, 10, 1), -1);
    for (auto r : {std::vector<int>{0, 0, 0, 1}, {4, 0, 1, 1}, {0, 2, 1, 1}, {0, -1, 1, 1}}) {
        EXPECT_EQ(FillBaseImageRect(&t.image, r[0], r[1], r[2], r[3], 1, 2, 3, 4), -1);
    }
    EXPECT_EQ(t.Map(0), "####\n....\n");

    EXPECT_EQ(FillBaseImageRect(&t.image, 2, 1, 5, 5, 0x11, 0x22, 0x33, 0xFF), 0);
    EXPECT_EQ(t.At(2, 1)[0], 0x33);
    EXPECT_EQ(t.At(3, 1)[2], 0x11);
    EXPECT_EQ(t.At(1, 1)[0], 0xEE);

    // Palette images take the red argument as the index; 2- and 4-byte pixels their value.
    TestImage pal(3, 1, InitColorFormatPal8);
    EXPECT_EQ(FillBaseImageRect(&pal.image, 1, 0, 1, 1, 7, 200, 200, 0), 0);
    EXPECT_EQ(pal.Map(7), ".#.\n");
    TestImage r565(3, 1, InitColorFormatR5G6B5);
    FillBaseImage(&r565.image, 255, 0, 0, 255);
    EXPECT_EQ(r565.At(2, 0)[1], 0xF8);
    TestImage argb(2, 2, InitColorFormatArgb8);
    FillBaseImage(&argb.image, 1, 2, 3, 4);
    EXPECT_EQ(argb.At(1, 1)[3], 4);
    EXPECT_EQ(argb.At(1, 1)[2], 1);
}

TEST(BaseImageDrawTest, CirclesDrawTheirSpansAndOutlines) {
    struct Case {
        const char* name;
        int w, h, cx, cy, r, fill;
        const char* map;
    };
    const Case cases[] = {
        {"filled radius 2", 5, 5, 2, 2, 2, 1, ".###.\n#####\n#####\n#####\n.###.\n"},
        {"filled radius 1", 3, 3, 1, 1, 1, 1, ".#.\n###\n.#.\n"},
        {"radius 0", 3, 3, 1, 1, 0, 1, "...\n.#.\n...\n"},
        {"outline radius 2", 5, 5, 2, 2, 2, 0, ".###.\n#...#\n#...#\n#...#\n.###.\n"},
        {"outline partly outside", 4, 3, 0, 1, 2, 0, "..#.\n..#.\n..#.\n"},
        {"filled partly outside", 3, 2, 2, 0, 2, 1, "###\n###\n"},
        // Far larger than the image: only the columns that reach it are walked, so these draw at
        // once where they walked over a billion steps.
        {"filled, two billion round the image", 5, 3, 2, 1, 2000000000, 1, "#####\n#####\n#####\n"},
        {"outline, two billion round the image", 5, 3, 2, 1, 2000000000, 0,
         ".....\n.....\n.....\n"},
        {"filled, two billion below, its top on row 1", 5, 3, 2, 2000000001, 2000000000, 1,
         ".....\n#####\n#####\n"},
        {"outline, two billion below, its top on row 1", 5, 3, 2, 2000000001, 2000000000, 0,
         ".....\n#####\n.....\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage t(c.w, c.h, InitColorFormatPal8, 0);
        const std::uint64_t before = BaseImageCircleStepsWalked();
        EXPECT_EQ(DrawCircleInBaseImage(&t.image, c.cx, c.cy, c.r, 9, 0, 0, 0, c.fill), 0);
        EXPECT_LT(BaseImageCircleStepsWalked() - before, 100u);
        EXPECT_EQ(t.Map(9), c.map);
        // Nothing is written outside the rows.
        EXPECT_EQ(t.bytes.back(), 0);
        for (int y = 0; y < c.h; ++y) EXPECT_EQ(t.bytes[y * t.image.Pitch + c.w], 0);
    }
}

// The circle as a plain walk over every column (the midpoint form, spans for the filled circle,
// each row at most once), against which the walk that jumps over columns is checked.
void ReferenceCircle(TestImage& t, int cx, int cy, int r, std::uint8_t mark, bool fill) {
    const std::int64_t w = t.image.Width, h = t.image.Height;
    std::vector<bool> drawn(static_cast<std::size_t>(h), false);
    auto plot = [&](std::int64_t x, std::int64_t y) {
        if (x >= 0 && y >= 0 && x < w && y < h) *t.At(int(x), int(y)) = mark;
    };
    auto span = [&](std::int64_t x0, std::int64_t x1, std::int64_t y) {
        if (y < 0 || y >= h || drawn[std::size_t(y)]) return;
        drawn[std::size_t(y)] = true;
        for (std::int64_t x = std::max<std::int64_t>(x0, 0); x <= std::min(x1, w - 1); ++x)
            plot(x, y);
    };
    std::int64_t y = r, d = 3 - 2 * std::int64_t(r);
    if (fill) {
        span(std::int64_t(cx) - r, std::int64_t(cx) + r, cy);
        if (d >= 0) plot(cx, std::int64_t(cy) + r), plot(cx, std::int64_t(cy) - r);
    } else {
        plot(std::int64_t(cx) - r, cy), plot(std::int64_t(cx) + r, cy);
        plot(cx, std::int64_t(cy) + r), plot(cx, std::int64_t(cy) - r);
    }
    if (d < 0) {
        d += 6;
    } else {
        d += 10 - 4 * std::int64_t(r);
        y = std::int64_t(r) - 1;
    }
    for (std::int64_t x = 1; y >= x; ++x) {
        if (fill) {
            span(cx - y, cx + y, cy + x), span(cx - y, cx + y, cy - x);
            if (d >= 0) span(cx - x, cx + x, cy + y), span(cx - x, cx + x, cy - y);
        } else {
            for (const std::int64_t sy : {-1, 1})
                for (const std::int64_t sx : {-1, 1})
                    plot(cx + sx * x, cy + sy * y), plot(cx + sx * y, cy + sy * x);
        }
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
    }
}

// Circles of every size round, across and far beyond the edges of small images of each pixel
// size: the walk that jumps to the columns reaching the image draws exactly the pixels of the
// plain walk, in the pixel value of the colour, and nothing in the rows' padding.
TEST(BaseImageDrawTest, CirclesEqualThePlainWalkWhereverTheyLie) {
    std::mt19937 random(11);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int (*const formats[])(COLORFORMAT*) = {InitColorFormatPal8, InitColorFormatR5G6B5,
                                            InitColorFormatRgb24, InitColorFormatArgb8};
    for (int i = 0; i < 3000; ++i) {
        const int w = pick(1, 13), h = pick(1, 13);
        // Small radii, and large ones whose edge passes through the image.
        const int r = i % 3 == 0 ? pick(300, 5000) : pick(-3, 24);
        int cx = pick(-30, w + 30), cy = pick(-30, h + 30);
        if (r >= 300) {
            const int side = pick(0, 3);
            const int along = pick(-r / 2, r / 2);
            cx = side < 2 ? w / 2 + along : side == 2 ? pick(-2, w + 1) - r : pick(-2, w + 1) + r;
            cy = side >= 2 ? h / 2 + along : side == 0 ? pick(-2, h + 1) - r : pick(-2, h + 1) + r;
        }
        const bool fill = (i & 1) != 0;
        auto* format = formats[i % 4];
        SCOPED_TRACE(::testing::Message()
                     << w << "x" << h << " centre " << cx << "," << cy << " radius " << r
                     << (fill ? " filled" : " outline") << " format " << i % 4);
        TestImage got(w, h, format, 0);
        TestImage want(w, h, format, 0);
        ASSERT_EQ(DrawCircleInBaseImage(&got.image, cx, cy, r, 0x40, 0x80, 0xC0, 0xFF, fill), 0);
        ReferenceCircle(want, cx, cy, r, 1, fill);
        // Where the reference marked a pixel, the drawn image holds the colour's value.
        std::uint32_t value = 0x40;
        if (format != InitColorFormatPal8)
            value = ComposeFormatColor(&got.image.Format, 0x40, 0x80, 0xC0, 0xFF);
        const int bytes = got.image.Format.BytesPerPixel;
        if (bytes < 4) value &= (1u << (8 * bytes)) - 1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                std::uint32_t pixel = 0;
                std::memcpy(&pixel, got.At(x, y), std::size_t(bytes));
                const bool marked = *want.At(x, y) == 1;
                ASSERT_EQ(pixel, marked ? value : 0u) << "pixel " << x << "," << y;
            }
            for (int b = 0; b < 4; ++b)
                ASSERT_EQ(got.bytes[std::size_t(y * got.image.Pitch + w * bytes + b)], 0);
        }
    }
}

TEST(BaseImageDrawTest, FlipAndMirror) {
    TestImage t(3, 3, InitColorFormatRgb24);
    for (int i = 0; i < 27; ++i) t.At(0, 0)[i + (i / 9) * 4] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(MirrorBaseImageHorizontally(&t.image), 0);
    EXPECT_EQ(t.At(0, 0)[0], 6);
    EXPECT_EQ(t.At(1, 0)[0], 3);  // the middle pixel stays
    EXPECT_EQ(t.At(2, 0)[2], 2);
    EXPECT_EQ(FlipBaseImageVertically(&t.image), 0);
    EXPECT_EQ(t.At(0, 0)[0], 24);
    EXPECT_EQ(t.At(0, 2)[0], 6);
    EXPECT_EQ(t.At(0, 1)[0], 15);

    TestImage row(4, 1, InitColorFormatArgb8);
    std::vector<std::uint8_t> before = row.bytes;
    EXPECT_EQ(FlipBaseImageVertically(&row.image), 0);
    EXPECT_EQ(row.bytes, before);
    row.image.Format.FormatKind = 1;
    EXPECT_EQ(FlipBaseImageVertically(&row.image), -1);
    // Blocks are no pixels to exchange either.
    EXPECT_EQ(MirrorBaseImageHorizontally(&row.image), -1);
    EXPECT_EQ(row.bytes, before);
    row.image.Width = 0;
    EXPECT_EQ(MirrorBaseImageHorizontally(&row.image), -1);
}

// The whole-image operations reach every level of a mip chain: a 2 x 4 ARGB8 top level, then
// 1 x 2, then 1 x 1, in unpadded rows, one pixel byte marking each pixel.
TEST(BaseImageDrawTest, FillAndFlipReachEveryMipLevel) {
    std::vector<std::uint32_t> words = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    BASEIMAGE image{};
    InitColorFormatArgb8(&image.Format);
    image.Width = 2;
    image.Height = 4;
    image.Pitch = 8;
    image.MipCount = 3;
    image.Pixels = words.data();
    EXPECT_EQ(FlipBaseImageVertically(&image), 0);
    EXPECT_EQ(words, (std::vector<std::uint32_t>{6, 7, 4, 5, 2, 3, 0, 1, 9, 8, 10}));
    EXPECT_EQ(FillBaseImage(&image, 1, 2, 3, 4), 0);
    EXPECT_EQ(words, std::vector<std::uint32_t>(11, 0x04010203u));
}

}  // namespace
