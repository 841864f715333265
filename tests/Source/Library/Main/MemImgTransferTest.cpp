// Plain and stretched transfers against the reference pixel function, over every blend mode,
// colour depth, kind of source, blend image, bright colour, transparency setting and the blend
// parameters that matter, on seeded random images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Main/DxMemImg.h"
#include "Source/Library/Main/MemImgCases.h"
#include "Source/Library/Main/MemImgReference.h"
#include "Source/Library/Main/MemImgTestSupport.h"

using namespace ZiDaz;
using namespace memimg_cases;

namespace {

class MemImgTransferTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        InitMemImgModule();
        BuildMemImgBlendImageTable(kBorderPosition, kBorderRange);
    }
    // Every case starts from the plain draw state, whichever case ran before it in this process
    // (under CTest each runs alone, with the module's state as it starts).
    void SetUp() override { TearDown(); }
    void TearDown() override {
        SetMemImgBlendMode(DX_BLEND_NONE, 255);
        SetMemImgDrawBright(0xFFFFFF);
    }
    static constexpr RECT kArea{1, 1, kDstW - 1, kDstH - 1};
};

TEST_F(MemImgTransferTest, PlainTransferEqualsReferenceInEveryVariant) {
    const struct { int x, y; } positions[] = {{3, 2}, {-2, -1}, {kDstW - kSrcW + 1, 7}, {0, 0}};
    std::uint32_t seed = 1;
    for (const Case& c : AllCases()) {
        Scene scene(c, seed++);
        UseDrawState(c, kArea);
        const memimg_ref::Draw draw = DrawOf(c, scene, true);
        for (const auto& pos : positions) {
            scene.ResetDest();
            DrawMemImg(&scene.dest, &scene.source, pos.x, pos.y, c.trans != kTransOff ? 1 : 0,
                       c.blend ? &scene.blend : nullptr);
            ASSERT_TRUE(MatchesReference(scene, draw, kArea,
                                         [&](int x, int y, int* sx, int* sy) {
                                             *sx = x - pos.x;
                                             *sy = y - pos.y;
                                             return *sx >= 0 && *sx < kSrcW && *sy >= 0 &&
                                                    *sy < kSrcH;
                                         }))
                << c.Describe() << " at (" << pos.x << ", " << pos.y << ")";
        }
    }
}

TEST_F(MemImgTransferTest, StretchedTransferEqualsReferenceInEveryVariant) {
    // Magnified, mirrored both ways and clipped, shrunk, the source's own size (handed to the
    // plain transfer) and the source's own size mirrored.
    const RECT rects[] = {{1, 2, kDstW - 1, 9},
                          {kDstW + 1, kDstH - 1, -1, 0},
                          {0, 0, kSrcW / 2, 3},
                          {3, 2, 3 + kSrcW, 2 + kSrcH},
                          {3 + kSrcW, 2, 3, 2 + kSrcH}};
    std::uint32_t seed = 100000;
    for (const Case& c : AllCases()) {
        Scene scene(c, seed++);
        UseDrawState(c, kArea);
        for (const RECT& r : rects) {
            scene.ResetDest();
            DrawMemImgStretched(&scene.dest, &scene.source, &r, c.trans != kTransOff ? 1 : 0,
                                c.blend ? &scene.blend : nullptr);
            const bool xMirror = r.left > r.right;
            const bool yMirror = r.top > r.bottom;
            const int x0 = xMirror ? r.right : r.left;
            const int y0 = yMirror ? r.bottom : r.top;
            const int w = xMirror ? r.left - r.right : r.right - r.left;
            const int h = yMirror ? r.top - r.bottom : r.bottom - r.top;
            const bool handOff = w == kSrcW && h == kSrcH && !xMirror && !yMirror;
            const std::uint32_t xScale = static_cast<std::uint32_t>(w) * 65536 / kSrcW;
            const std::uint32_t yScale = static_cast<std::uint32_t>(h) * 65536 / kSrcH;
            ASSERT_TRUE(MatchesReference(
                scene, DrawOf(c, scene, handOff), kArea,
                [&](int x, int y, int* sx, int* sy) {
                    if (x < x0 || x >= x0 + w || y < y0 || y >= y0 + h) return false;
                    const int col = static_cast<int>(std::int64_t{x - x0} * 65536 / xScale);
                    const int row = static_cast<int>(std::int64_t{y - y0} * 65536 / yScale);
                    *sx = xMirror ? kSrcW - 1 - col : col;
                    *sy = yMirror ? kSrcH - 1 - row : row;
                    return true;
                }))
                << c.Describe() << " into (" << r.left << ", " << r.top << ", " << r.right << ", "
                << r.bottom << ")";
        }
    }
}

TEST_F(MemImgTransferTest, StretchedRowsLongerThanOneGatheredRunEqualReference) {
    // A row of more than a thousand pixels is gathered and drawn in pieces; the rows repeat their
    // source rows, and the draw area cuts the row's start and end.
    constexpr int kWide = 1100;
    const RECT area{3, 0, kWide - 2, 8};
    const RECT r{-5, 0, kWide + 4, 8};
    std::uint32_t seed = 300000;
    for (const Case& c : AllCases()) {
        if (c.blend || (c.mode != 0 && c.mode != 1 && c.mode != 2) || c.param == 1) continue;
        if (c.bright != 0xFFFFFF && c.bright != 0x00FE80C0) continue;
        Scene scene(c, seed++, kWide, 8);
        UseDrawState(c, area);
        DrawMemImgStretched(&scene.dest, &scene.source, &r, c.trans != kTransOff ? 1 : 0, nullptr);
        const std::uint32_t xScale = static_cast<std::uint32_t>(r.right - r.left) * 65536 / kSrcW;
        const std::uint32_t yScale = static_cast<std::uint32_t>(r.bottom - r.top) * 65536 / kSrcH;
        ASSERT_TRUE(MatchesReference(scene, DrawOf(c, scene, false), area,
                                     [&](int x, int y, int* sx, int* sy) {
                                         *sx = static_cast<int>(std::int64_t{x - r.left} * 65536 /
                                                                xScale);
                                         *sy = static_cast<int>(std::int64_t{y} * 65536 / yScale);
                                         return true;
                                     }))
            << c.Describe();
    }
}

TEST_F(MemImgTransferTest, RectanglesFarWiderThanTheScreenShowTheirVisiblePart) {
    // A picture zoomed a hundredfold: its rectangle spans tens of thousands of pixels, of which
    // the screen shows a few; each visible pixel takes the source pixel the closed form names.
    memimg_test::ImageSet images;
    MEMIMG* src = images.Make(7, 5, 1);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) memimg_test::WriteRaw(*src, x, y, 0x10000u * (y + 1) + x + 1);
    }
    const RECT area{0, 0, 16, 12};
    const RECT rects[] = {{-40000, -30000, 40000, 30000},
                          {40000, 30000, -40000, -30000},
                          {-3, -100000, 70000, 9},
                          {-2000000000, 1, 2000000000, 11}};
    for (const RECT& r : rects) {
        MEMIMG* dst = images.Make(16, 12, 1);
        SetMemImgDrawArea(&area);
        DrawMemImgStretched(dst, src, &r, 0, nullptr);
        const bool xMirror = r.left > r.right, yMirror = r.top > r.bottom;
        const std::int64_t x0 = std::min(r.left, r.right), y0 = std::min(r.top, r.bottom);
        const std::int64_t xScale = (std::int64_t{std::max(r.left, r.right)} - x0) * 65536 / 7;
        const std::int64_t yScale = (std::int64_t{std::max(r.top, r.bottom)} - y0) * 65536 / 5;
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 16; ++x) {
                std::uint32_t want = 0;
                if (y >= y0 && y < std::max(r.top, r.bottom)) {
                    const auto col = static_cast<int>((x - x0) * 65536 / xScale);
                    const auto row = static_cast<int>((y - y0) * 65536 / yScale);
                    want =
                        0x10000u * ((yMirror ? 4 - row : row) + 1) + (xMirror ? 6 - col : col) + 1;
                }
                ASSERT_EQ(memimg_test::ReadRaw(*dst, x, y), want)
                    << "(" << x << ", " << y << ") of (" << r.left << ", " << r.top << ", "
                    << r.right << ", " << r.bottom << ")";
            }
        }
    }
}

// Unblended, untinted and without transparency the plain transfer copies an alpha source's
// pixels whole, while the stretched one weighs every pixel by its alpha, 0 and 255 included, and
// keeps the destination's top byte (32 bits) or mixes each field at its own width (16 bits).
TEST_F(MemImgTransferTest, StretchedAlphaSourcesAreMixedByTheirAlphaEvenWhenOpaque) {
    struct Row {
        int colorType;
        std::uint32_t src, dst, plain, stretched;
    };
    const Row rows[] = {
        {1, 0xFFFFFFFF, 0x5A000000, 0xFFFFFFFF, 0x5AFEFEFE},
        {1, 0xFF000000, 0x5AFFFFFF, 0xFF000000, 0x5A000000},
        {1, 0x00123456, 0x5A654321, 0x00123456, 0x5A654321},
        {1, 0x80FF0040, 0x5A00FF40, 0x80FF0040, 0x5A7F7F40},
        // R5G6B5 in the low half, the alpha in bits 16-23.
        {0, 0x00FFFFFF, 0x0000, 0xFFFF, (30u << 11) | (62u << 5) | 30u},
        {0, 0x00FF0000, 0xFFFF, 0x0000, 0x0000},
        {0, 0x0000FFFF, 0x1234, 0xFFFF, 0x1234},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "src " << r.src << " dst " << r.dst);
        memimg_test::ImageSet images;
        MEMIMG* src = images.Make(1, 1, r.colorType, 0, 1);
        MEMIMG* dst = images.Make(3, 1, r.colorType);
        memimg_test::WriteRaw(*src, 0, 0, r.src);
        for (int x = 0; x < 3; ++x) memimg_test::WriteRaw(*dst, x, 0, r.dst);
        const RECT area{0, 0, 3, 1};
        SetMemImgDrawArea(&area);
        DrawMemImg(dst, src, 0, 0, 0, nullptr);
        const RECT two{1, 0, 3, 1};
        DrawMemImgStretched(dst, src, &two, 0, nullptr);
        EXPECT_EQ(memimg_test::ReadRaw(*dst, 0, 0), r.plain);
        EXPECT_EQ(memimg_test::ReadRaw(*dst, 1, 0), r.stretched);
        EXPECT_EQ(memimg_test::ReadRaw(*dst, 2, 0), r.stretched);
    }
}

TEST_F(MemImgTransferTest, ModesWithoutRulesAndRefusedImagesDrawNothing) {
    std::mt19937 rng(7);
    MEMIMG src32{}, src16{}, dst32{}, dstPal{}, dstAlpha{}, gray{}, gray2{};
    memimg_test::MakeRandomImage(src32, 4, 3, 1, 0, 0, rng);
    memimg_test::MakeRandomImage(src16, 4, 3, 0, 0, 0, rng);
    memimg_test::MakeRandomImage(dst32, 8, 8, 1, 0, 0, rng);
    memimg_test::MakeRandomImage(dstPal, 8, 8, 1, 1, 0, rng);
    memimg_test::MakeRandomImage(dstAlpha, 8, 8, 1, 0, 1, rng);
    memimg_test::MakeRandomImage(gray, 4, 3, 2, 0, 0, rng);
    memimg_test::MakeRandomImage(gray2, 8, 8, 2, 0, 0, rng);
    const RECT area{0, 0, 8, 8};
    SetMemImgDrawArea(&area);
    const RECT stretch{0, 0, 8, 7};
    auto unchanged = [&](MEMIMG& dst, const MEMIMG& src) {
        const auto before = memimg_test::Snapshot(dst);
        DrawMemImg(&dst, &src, 1, 1, 0, nullptr);
        DrawMemImgStretched(&dst, &src, &stretch, 0, nullptr);
        return memimg_test::Snapshot(dst) == before;
    };
    for (int mode : {5, 9, 12, -1}) {
        SetMemImgBlendMode(mode, 128);
        EXPECT_TRUE(unchanged(dst32, src32)) << "mode " << mode;
    }
    for (int mode : {1, 2, 3}) {
        SetMemImgBlendMode(mode, 0);
        EXPECT_TRUE(unchanged(dst32, src32)) << "mode " << mode << " at 0";
    }
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    EXPECT_TRUE(unchanged(dst32, src16));
    EXPECT_TRUE(unchanged(dstPal, src32));
    EXPECT_TRUE(unchanged(dstAlpha, src32));
    EXPECT_TRUE(unchanged(gray2, gray));
    // A blend image smaller than the source would be read past its end: refused.
    MEMIMG smallBlend{};
    memimg_test::MakeRandomImage(smallBlend, 3, 3, 2, 0, 0, rng);
    const auto before = memimg_test::Snapshot(dst32);
    DrawMemImg(&dst32, &src32, 0, 0, 0, &smallBlend);
    DrawMemImgStretched(&dst32, &src32, &stretch, 0, &smallBlend);
    EXPECT_EQ(memimg_test::Snapshot(dst32), before);
    for (MEMIMG* m : {&src32, &src16, &dst32, &dstPal, &dstAlpha, &gray, &gray2, &smallBlend}) {
        ReleaseMemImg(m);
    }
}

}  // namespace

namespace {

TEST_F(MemImgTransferTest, ImageDrawnOntoItselfReadsPixelsAlreadyDrawn) {
    // Source and destination share their pixels (the whole image, or a view of it): rows run top
    // to bottom and pixels left to right, and each pixel reads the image as the draw left it.
    constexpr int kW = 37, kH = 23;
    const struct {
        int mode, param;
        std::uint32_t bright;
        int colorType;
        int x, y;
        bool view;
    } draws[] = {
        {DX_BLEND_NONE, 255, 0xFFFFFF, 1, 1, 0, false},
        {DX_BLEND_NONE, 255, 0xFFFFFF, 0, 0, 1, false},
        {DX_BLEND_NONE, 255, 0xFFFFFF, 1, 3, 2, true},
        {DX_BLEND_ALPHA, 128, 0xFFFFFF, 1, 2, 1, false},
        {DX_BLEND_ADD, 200, 0x80C0FF, 0, 1, 1, true},
        // The view moved one pixel right along its own rows: each pixel reads the one just drawn.
        {DX_BLEND_NONE, 255, 0xFFFFFF, 1, 3, 1, true},
        {DX_BLEND_ALPHA, 128, 0xFFFFFF, 1, 3, 1, true},
        {DX_BLEND_NONE, 255, 0xFFFFFF, 0, 3, 1, true},
    };
    const RECT area{0, 0, kW, kH};
    std::mt19937 rng(41);
    for (const auto& d : draws) {
        SCOPED_TRACE(::testing::Message() << "mode " << d.mode << " type " << d.colorType << " at "
                                          << d.x << "," << d.y << (d.view ? " view" : ""));
        SetMemImgDrawArea(&area);
        SetMemImgBlendMode(d.mode, d.param);
        SetMemImgDrawBright(d.bright);
        MEMIMG image{};
        memimg_test::MakeRandomImage(image, kW, kH, d.colorType, 0, 0, rng);
        MEMIMG view{};
        const int vx = d.view ? 2 : 0, vy = d.view ? 1 : 0;
        const int vw = d.view ? kW - 6 : kW, vh = d.view ? kH - 5 : kH;
        MakeMemImgView(&view, &image, vx, vy, vw, vh);
        std::vector<std::uint32_t> expected = memimg_test::Snapshot(image);
        const memimg_ref::Draw ref{
            d.colorType, memimg_ref::kPlain, d.mode, d.param, d.bright, false, false, 0, true};
        for (int y = 0; y < vh; ++y)
            for (int x = 0; x < vw; ++x) {
                const int tx = d.x + x, ty = d.y + y;
                if (tx >= kW || ty >= kH) continue;
                const std::uint32_t s = expected[(vy + y) * kW + vx + x];
                expected[ty * kW + tx] =
                    memimg_ref::BlendPixel(ref, s, nullptr, 0, expected[ty * kW + tx]);
            }
        DrawMemImg(&image, &view, d.x, d.y, 0, nullptr);
        EXPECT_EQ(memimg_test::Snapshot(image), expected);
        ReleaseMemImg(&view);
        ReleaseMemImg(&image);
    }
}

}  // namespace

namespace {

// The stretched transfer onto its own image through a view that starts elsewhere in it: rows run
// top to bottom and pixels left to right in destination order, each pixel reading the image as
// the draw left it, also where a source row serves several destination rows (a row repeated or
// gathered once would show the pixels from before the draw).
TEST_F(MemImgTransferTest, ImageStretchedOntoItselfReadsPixelsAlreadyDrawn) {
    constexpr int kW = 37, kH = 29;
    const struct {
        int mode, param;
        std::uint32_t bright;
        int colorType;
        int vx, vy, vw, vh;  // the view, the source
        RECT rect;           // where it is drawn, edges reversed to mirror
    } draws[] = {
        {DX_BLEND_NONE, 255, 0xFFFFFF, 1, 1, 0, 6, 5, {0, 0, 6, 15}},
        {DX_BLEND_NONE, 255, 0xFFFFFF, 0, 2, 1, 9, 7, {0, 3, 20, 20}},
        {DX_BLEND_ALPHA, 128, 0xFFFFFF, 1, 3, 0, 10, 6, {1, 2, 31, 26}},
        {DX_BLEND_ADD, 200, 0x80C0FF, 1, 0, 1, 12, 9, {25, 1, 0, 28}},
        {DX_BLEND_MULTIPLY, 255, 0xFFFFFF, 0, 1, 2, 8, 6, {3, 0, 30, 17}},
    };
    const RECT area{0, 0, kW, kH};
    std::mt19937 rng(43);
    for (const auto& d : draws) {
        SCOPED_TRACE(::testing::Message() << "mode " << d.mode << " type " << d.colorType
                                          << " view at " << d.vx << "," << d.vy);
        SetMemImgDrawArea(&area);
        SetMemImgBlendMode(d.mode, d.param);
        SetMemImgDrawBright(d.bright);
        MEMIMG image{};
        memimg_test::MakeRandomImage(image, kW, kH, d.colorType, 0, 0, rng);
        MEMIMG view{};
        MakeMemImgView(&view, &image, d.vx, d.vy, d.vw, d.vh);
        std::vector<std::uint32_t> expected = memimg_test::Snapshot(image);
        const memimg_ref::Draw ref{
            d.colorType, memimg_ref::kPlain, d.mode, d.param, d.bright, false, false, 0, false};
        const LONG x0 = std::min(d.rect.left, d.rect.right),
                   x1 = std::max(d.rect.left, d.rect.right);
        const LONG y0 = std::min(d.rect.top, d.rect.bottom),
                   y1 = std::max(d.rect.top, d.rect.bottom);
        const std::int64_t xs = std::int64_t{x1 - x0} * 65536 / d.vw;
        const std::int64_t ys = std::int64_t{y1 - y0} * 65536 / d.vh;
        for (LONG y = y0; y < y1; ++y)
            for (LONG x = x0; x < x1; ++x) {
                int u = static_cast<int>((x - x0) * std::int64_t{65536} / xs);
                int v = static_cast<int>((y - y0) * std::int64_t{65536} / ys);
                if (d.rect.left > d.rect.right) u = d.vw - 1 - u;
                if (d.rect.top > d.rect.bottom) v = d.vh - 1 - v;
                const std::uint32_t s = expected[(d.vy + v) * kW + d.vx + u];
                expected[y * kW + x] =
                    memimg_ref::BlendPixel(ref, s, nullptr, 0, expected[y * kW + x]);
            }
        DrawMemImgStretched(&image, &view, &d.rect, 0, nullptr);
        EXPECT_EQ(memimg_test::Snapshot(image), expected);
        ReleaseMemImg(&view);
        ReleaseMemImg(&image);
    }
}

}  // namespace
