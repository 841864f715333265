// Boxes, lines, circles and ellipses: the pixel sets of the worked examples, how often each pixel
// is written, clipping, and the pixel rules of every blend mode against the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Main/DxMemImg.h"
#include "Source/Library/Main/MemImgReference.h"
#include "Source/Library/Main/MemImgTestSupport.h"

using namespace ZiDaz;
using memimg_test::ReadRaw;
using memimg_test::WriteRaw;

namespace {

using Pixels = std::set<std::pair<int, int>>;  // (x, y)

class MemImgShapeTest : public memimg_test::DrawingTest {
  protected:
    static constexpr int kW = 40, kH = 40;

    static void SetUpTestSuite() { InitMemImgModule(); }
    void SetUp() override {
        DrawingTest::SetUp();
        dest_ = Image(kW, kH, 1);
        const RECT all{0, 0, kW, kH};
        SetMemImgDrawArea(&all);
    }

    // Runs draw on a black 32-bit image in add mode with colour 1: the blue byte of each pixel
    // then counts how often the pixel was written.
    std::vector<int> Counts(const std::function<void(MEMIMG*)>& draw) {
        FillMemImgRect(dest_, nullptr, 0);
        SetMemImgBlendMode(DX_BLEND_ADD, 255);
        draw(dest_);
        SetMemImgBlendMode(DX_BLEND_NONE, 255);
        std::vector<int> out;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) out.push_back(static_cast<int>(ReadRaw(*dest_, x, y)));
        }
        return out;
    }
    Pixels Written(const std::function<void(MEMIMG*)>& draw) {
        const auto c = Counts(draw);
        Pixels out;
        for (int i = 0; i < kW * kH; ++i) {
            if (c[i] != 0) out.insert({i % kW, i / kW});
        }
        return out;
    }
    // Each written row as "y:first..last" (the row's extent, gaps not shown).
    static std::string Rows(const Pixels& p) {
        std::map<int, std::pair<int, int>> rows;
        for (const auto& [x, y] : p) {
            auto [it, fresh] = rows.try_emplace(y, x, x);
            it->second.first = std::min(it->second.first, x);
            it->second.second = std::max(it->second.second, x);
        }
        std::ostringstream s;
        for (const auto& [y, span] : rows)
            s << y << ":" << span.first << ".." << span.second << " ";
        return s.str();
    }

    MEMIMG* dest_ = nullptr;
};

// Pixels relative to a centre (cx, cy).
Pixels Around(int cx, int cy, std::initializer_list<std::pair<int, int>> offsets) {
    Pixels p;
    for (const auto& [dx, dy] : offsets) p.insert({cx + dx, cy + dy});
    return p;
}

// The colour tinted as the primitives do: each channel times its bright channel over 256.
std::uint32_t Tint(int ct, std::uint32_t c, std::uint32_t b) {
    if ((b & 0xFFFFFF) == 0xFFFFFF) return c;
    const std::uint32_t br = (b >> 16) & 0xFF, bg = (b >> 8) & 0xFF, bb = b & 0xFF;
    if (ct == 1) {
        return (c & 0xFF000000u) | ((((c >> 16) & 0xFF) * br >> 8) << 16) |
               ((((c >> 8) & 0xFF) * bg >> 8) << 8) | ((c & 0xFF) * bb >> 8);
    }
    return ((((c >> 11) & 31) * br >> 8) << 11) | ((((c >> 5) & 63) * bg >> 8) << 5) |
           ((c & 31) * bb >> 8);
}

TEST_F(MemImgShapeTest, BoxesInEveryModeEqualReference) {
    std::mt19937 rng(11);
    const RECT area{2, 3, 17, 12};
    const RECT box{15, 20, 5, 1};  // corners in reverse order, partly outside the area
    for (int ct = 0; ct < 2; ++ct) {
        MEMIMG* d = Image(20, 15, ct);
        for (int mode : {0, 1, 2, 3, 4, 10, 11, 5, 12, -1}) {
            for (int param : {0, 1, 128, 254, 255}) {
                for (std::uint32_t bright : {0xFFFFFFu, 0x12FFFFFFu, 0x80FE40u, 0u}) {
                    for (int y = 0; y < 15; ++y) {
                        for (int x = 0; x < 20; ++x) WriteRaw(*d, x, y, rng());
                    }
                    const auto start = memimg_test::Snapshot(*d);
                    const std::uint32_t color = ct == 0 ? rng() & 0xFFFF : rng();
                    SetMemImgDrawArea(&area);
                    SetMemImgBlendMode(mode, param);
                    SetMemImgDrawBright(bright);
                    FillMemImgBox(d, &box, color);
                    const memimg_ref::Draw draw{
                        ct, memimg_ref::kPlain, mode, param, 0xFFFFFF, false, false, 0, false};
                    const std::uint32_t tinted = Tint(ct, color, bright);
                    for (int y = 0; y < 15; ++y) {
                        for (int x = 0; x < 20; ++x) {
                            const bool inside = x >= 5 && x < 15 && y >= 3 && y < 12;
                            const std::uint32_t before = start[y * 20 + x];
                            const std::uint32_t expected =
                                inside ? memimg_ref::BlendPixel(draw, tinted, nullptr, 0, before)
                                       : before;
                            ASSERT_EQ(ReadRaw(*d, x, y), expected)
                                << "(" << x << ", " << y << ") type " << ct << " mode " << mode
                                << " param " << param << " bright " << std::hex << bright;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(MemImgShapeTest, BoxesInOneCallEqualTheBoxesOneByOne) {
    // Layouts of boxes: rows of side-by-side stripes (the row-at-a-time path) and boxes it must
    // leave to one-by-one drawing, each partly clipped by the draw area.
    auto stripes = [](int from, int to, int width, int top, int bottom, bool reversed) {
        std::vector<RECT> r;
        for (int x = from; x < to; x += width) {
            r.push_back(reversed ? RECT{x + width, bottom, x, top}
                                 : RECT{x, top, x + width, bottom});
        }
        return r;
    };
    struct Layout {
        const char* what;
        std::vector<RECT> rects;
    };
    std::vector<Layout> layouts = {
        {"one-pixel stripes", stripes(0, 20, 1, 1, 14, false)},
        {"two-pixel stripes, corners reversed", stripes(1, 19, 2, 4, 9, true)},
        {"stripes right to left", {}},
        {"a gap and an empty end piece",
         {{3, 2, 5, 8}, {5, 2, 6, 8}, {9, 2, 12, 8}, {12, 2, 12, 8}}},
        {"overlapping boxes", {{3, 4, 9, 10}, {6, 4, 14, 10}, {4, 4, 5, 10}}},
        {"boxes of other rows", {{3, 4, 9, 10}, {9, 5, 14, 10}}},
        {"stripes all outside", stripes(0, 20, 1, 12, 15, false)},
    };
    layouts[2].rects = stripes(0, 20, 1, 0, 15, false);
    std::reverse(layouts[2].rects.begin(), layouts[2].rects.end());
    const RECT area{2, 3, 17, 12};
    std::mt19937 rng(5);
    for (int ct = 0; ct < 2; ++ct) {
        MEMIMG* d = Image(20, 15, ct);
        for (const Layout& layout : layouts) {
            std::vector<std::uint32_t> colors;
            for (std::size_t i = 0; i < layout.rects.size(); ++i) {
                colors.push_back(ct == 0 ? rng() & 0xFFFF : rng());
            }
            const int count = static_cast<int>(layout.rects.size());
            for (int mode : {0, 1, 2, 4, 10, 5}) {
                for (int param : {0, 1, 128, 200, 255}) {
                    for (std::uint32_t bright : {0xFFFFFFu, 0x80FE40u}) {
                        SetMemImgDrawArea(&area);
                        SetMemImgBlendMode(mode, param);
                        SetMemImgDrawBright(bright);
                        const std::uint32_t seed = rng();
                        auto scramble = [&] {
                            std::mt19937 fill(seed);
                            for (int y = 0; y < 15; ++y) {
                                for (int x = 0; x < 20; ++x) WriteRaw(*d, x, y, fill());
                            }
                        };
                        scramble();
                        for (int i = 0; i < count; ++i)
                            FillMemImgBox(d, &layout.rects[i], colors[i]);
                        const auto oneByOne = memimg_test::Snapshot(*d);
                        scramble();
                        FillMemImgBoxes(d, layout.rects.data(), colors.data(), count);
                        ASSERT_EQ(memimg_test::Snapshot(*d), oneByOne)
                            << layout.what << ", type " << ct << " mode " << mode << " param "
                            << param << " bright " << std::hex << bright;
                    }
                }
            }
        }
    }
}

TEST_F(MemImgShapeTest, WorkedExamplesOfTheColourRules) {
    MEMIMG* d = Image(1, 1, 1);
    const RECT one{0, 0, 1, 1};
    SetMemImgDrawArea(&one);
    // Tinted by 128: 255 becomes 127, the top byte is written as given.
    SetMemImgDrawBright(0x808080);
    FillMemImgBox(d, nullptr, 0x12FFFFFF);
    EXPECT_EQ(ReadRaw(*d, 0, 0), 0x127F7F7Fu);
    // Inverted source: the tint comes first, 127 inverts to 128, and 128 x 255 / 256 over 0.
    WriteRaw(*d, 0, 0, 0);
    SetMemImgBlendMode(DX_BLEND_INVERT_SOURCE, 255);
    FillMemImgBox(d, nullptr, 0xFFFFFF);
    EXPECT_EQ(ReadRaw(*d, 0, 0), 0x007F7F7Fu);
    // Add with saturation and the red carry in the top byte.
    SetMemImgDrawBright(0xFFFFFF);
    WriteRaw(*d, 0, 0, 0xF0F0F0);
    SetMemImgBlendMode(DX_BLEND_ADD, 255);
    FillMemImgBox(d, nullptr, 0x202020);
    EXPECT_EQ(ReadRaw(*d, 0, 0), 0x01FFFFFFu);
}

TEST_F(MemImgShapeTest, BoxCornersAndEmptyBoxes) {
    const RECT ordered{3, 4, 9, 7}, reversed{9, 7, 3, 4}, flat{5, 2, 5, 9};
    const Pixels a = Written([&](MEMIMG* d) { FillMemImgBox(d, &ordered, 1); });
    EXPECT_EQ(a.size(), 18u);
    EXPECT_EQ(Written([&](MEMIMG* d) { FillMemImgBox(d, &reversed, 1); }), a);
    EXPECT_TRUE(Written([&](MEMIMG* d) { FillMemImgBox(d, &flat, 1); }).empty());
    EXPECT_EQ(Written([&](MEMIMG* d) { FillMemImgBox(d, nullptr, 1); }).size(),
              static_cast<std::size_t>(kW * kH));
}

TEST_F(MemImgShapeTest, LineStepping) {
    EXPECT_EQ(Rows(Written([](MEMIMG* d) { DrawMemImgLine(d, 0, 0, 10, 0, 1); })), "0:0..9 ");
    EXPECT_TRUE(Written([](MEMIMG* d) { DrawMemImgLine(d, 5, 5, 5, 5, 1); }).empty());
    const Pixels steep = Written([](MEMIMG* d) { DrawMemImgLine(d, 0, 0, 3, 10, 1); });
    EXPECT_EQ(
        steep,
        (Pixels{{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}, {3, 9}}));
    // Drawn backwards: from the other end, that end included and the start excluded.
    const Pixels back = Written([](MEMIMG* d) { DrawMemImgLine(d, 3, 10, 0, 0, 1); });
    EXPECT_EQ(back.size(), 10u);
    EXPECT_TRUE(back.count({3, 10}) == 1 && back.count({0, 0}) == 0);
    // Every pixel once.
    for (int v : Counts([](MEMIMG* d) { DrawMemImgLine(d, 1, 30, 37, 2, 1); })) EXPECT_LE(v, 1);
}

TEST_F(MemImgShapeTest, LineClipping) {
    MEMIMG* screen = Image(640, 480, 1);
    const RECT area{0, 0, 640, 480};
    SetMemImgDrawArea(&area);
    auto written = [&](int x1, int y1, int x2, int y2) {
        FillMemImgRect(screen, nullptr, 0);
        DrawMemImgLine(screen, x1, y1, x2, y2, 1);
        Pixels p;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                if (ReadRaw(*screen, x, y) != 0) p.insert({x, y});
            }
        }
        return p;
    };
    Pixels p = written(-10, 5, 700, 5);
    EXPECT_EQ(p.size(), 640u);
    EXPECT_TRUE(p.count({0, 5}) == 1 && p.count({639, 5}) == 1);
    // Cut at the bottom at (320, 480); the stepping reaches row 480 before that and is skipped.
    p = written(0, 470, 640, 490);
    EXPECT_EQ(p.size(), 304u);
    EXPECT_EQ(p.begin()->first, 0);
    EXPECT_EQ(p.rbegin()->first, 303);
    EXPECT_TRUE(p.count({0, 470}) == 1 && p.count({303, 479}) == 1);
    // Lines wholly outside, and lines of extreme slope, draw nothing or stay in the area.
    EXPECT_TRUE(written(-5, -5, -1, 400).empty());
    EXPECT_TRUE(written(700, 0, 800, 10).empty());
    p = written(0, -2000000000, 1, 2000000000);
    for (const auto& [x, y] : p) EXPECT_TRUE(x >= 0 && x < 640 && y >= 0 && y < 480);
}

// A line that a draw area cuts shows, inside the area, exactly the pixels the whole line has
// there: the stepping goes on from the line's own start, not afresh from where it enters the
// area. The devices draw it so; started afresh at the area's edge, a slanted line shifted by a
// pixel along much of its length (a picture's figure line reaching past the screen's edge, or
// moving across it, jumped).
TEST_F(MemImgShapeTest, ALineCutByTheDrawAreaKeepsThePixelsOfTheWholeLine) {
    MEMIMG* screen = Image(400, 400, 1);
    const RECT all{0, 0, 400, 400}, cut{100, 80, 300, 260};
    auto written = [&](const RECT& area, int x1, int y1, int x2, int y2) {
        SetMemImgDrawArea(&area);
        FillMemImgRect(screen, nullptr, 0);
        DrawMemImgLine(screen, x1, y1, x2, y2, 1);
        Pixels p;
        for (int y = cut.top; y < cut.bottom; ++y)
            for (int x = cut.left; x < cut.right; ++x)
                if (ReadRaw(*screen, x, y) != 0) p.insert({x, y});
        return p;
    };
    // Across each edge and corner, both ways, shallow and steep, and through the whole area.
    const int lines[][4] = {
        {0, 90, 399, 170},   {399, 170, 0, 90},   {20, 20, 380, 390},  {380, 390, 20, 20},
        {150, 0, 210, 399},  {210, 399, 150, 0},  {0, 300, 330, 10},   {330, 10, 0, 300},
        {90, 100, 200, 93},  {120, 270, 290, 40}, {310, 120, 95, 250}, {260, 75, 40, 265},
        {101, 81, 299, 259}, {0, 0, 399, 399},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(std::to_string(l[0]) + "," + std::to_string(l[1]) + " to " +
                     std::to_string(l[2]) + "," + std::to_string(l[3]));
        const Pixels whole = written(all, l[0], l[1], l[2], l[3]);
        EXPECT_FALSE(whole.empty());
        EXPECT_EQ(written(cut, l[0], l[1], l[2], l[3]), whole);
    }
    SetMemImgDrawArea(&all);
}

// The pixels a line plots inside the area when stepped one pixel at a time from its own start,
// the end left out: the error starts at half the longer side and moves the other coordinate each
// time it reaches that side.
Pixels SteppedLine(std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2,
                   const RECT& area) {
    std::int64_t dx = x2 - x1, dy = y2 - y1;
    const std::int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    const bool flat = dx >= dy;
    const std::int64_t length = flat ? dx : dy, rise = flat ? dy : dx;
    std::int64_t x = x1, y = y1, e = length / 2;
    Pixels out;
    for (std::int64_t i = 0; i < length; ++i) {
        if (x >= area.left && x < area.right && y >= area.top && y < area.bottom)
            out.insert({static_cast<int>(x), static_cast<int>(y)});
        e += rise;
        (flat ? x : y) += flat ? sx : sy;
        if (e >= length) {
            (flat ? y : x) += flat ? sy : sx;
            e -= length;
        }
    }
    return out;
}

// A line whose ends lie far outside the area, up to millions of pixels away and on any side,
// shows the pixels its own stepping from its start puts there, though the drawing jumps to where
// the line enters the area rather than stepping there.
TEST_F(MemImgShapeTest, LinesFromFarOutsideShowThePixelsOfTheirOwnStepping) {
    const RECT area{3, 2, 37, 35};
    const int lines[][4] = {
        {-3000000, 17, 3000000, 21},
        {3000000, 21, -3000000, 17},
        {-1999999, -1000000, 2000001, 1000003},
        {2000001, 1000003, -1999999, -1000000},
        {25, -4000000, 11, 4000000},
        {11, 4000000, 25, -4000000},
        {-700000, 700003, 700009, -699999},
        {-2500000, 19, 38, 19},
        {20, 20, 20, -3500000},
        {-1234567, -1234555, 1234567, 1234570},
        {5, 1000000, 6, -1000000},
        {1000000, 5, -1000000, 6},
    };
    for (const auto& l : lines) {
        SCOPED_TRACE(std::to_string(l[0]) + "," + std::to_string(l[1]) + " to " +
                     std::to_string(l[2]) + "," + std::to_string(l[3]));
        SetMemImgDrawArea(&area);
        const Pixels want = SteppedLine(l[0], l[1], l[2], l[3], area);
        EXPECT_FALSE(want.empty());
        const auto counts =
            Counts([&](MEMIMG* d) { DrawMemImgLine(d, l[0], l[1], l[2], l[3], 1); });
        Pixels got;
        for (int i = 0; i < kW * kH; ++i) {
            EXPECT_LE(counts[i], 1);
            if (counts[i] != 0) got.insert({i % kW, i / kW});
        }
        EXPECT_EQ(got, want);
    }
}

TEST_F(MemImgShapeTest, LineLists) {
    const MemImgLineRecord lines[2] = {{0, 5, 10, 5, 0x111111, 255}, {5, 0, 5, 10, 0x222222, 0}};
    DrawMemImgLines(dest_, lines, 0);
    DrawMemImgLines(dest_, lines, -1);
    EXPECT_EQ(ReadRaw(*dest_, 0, 5), 0u);
    DrawMemImgLines(dest_, lines, 2);
    EXPECT_EQ(ReadRaw(*dest_, 0, 5), 0x111111u);
    EXPECT_EQ(ReadRaw(*dest_, 5, 5), 0x222222u);  // the second line, drawn after the first
    EXPECT_EQ(ReadRaw(*dest_, 5, 0), 0x222222u);
}

TEST_F(MemImgShapeTest, CirclePixelSets) {
    const int x = 20, y = 20;
    auto circle = [&](int r, int fill, int ew = 0, int eh = 0) {
        return Counts([=](MEMIMG* d) { DrawMemImgCircle(d, x, y, r, 1, fill, ew, eh); });
    };
    auto at = [&](const std::vector<int>& c, int dx, int dy) { return c[(y + dy) * kW + x + dx]; };
    auto set = [&](const std::vector<int>& c) {
        Pixels p;
        for (int i = 0; i < kW * kH; ++i) {
            if (c[i] != 0) p.insert({i % kW, i / kW});
        }
        return p;
    };
    EXPECT_EQ(set(circle(0, 1)), Around(x, y, {{0, 0}}));
    EXPECT_EQ(at(circle(0, 1), 0, 0), 1);
    EXPECT_EQ(set(circle(0, 0)), Around(x, y, {{0, 0}}));
    EXPECT_EQ(at(circle(0, 0), 0, 0), 4);
    EXPECT_EQ(set(circle(1, 1)), Around(x, y, {{-1, 0}, {0, 0}, {1, 0}, {0, -1}, {0, 1}}));
    EXPECT_EQ(set(circle(1, 0)), Around(x, y, {{-1, 0}, {1, 0}, {0, -1}, {0, 1}}));
    auto c2 = circle(2, 0);
    EXPECT_EQ(set(c2), Around(x, y,
                              {{-2, 0},
                               {2, 0},
                               {0, -2},
                               {0, 2},
                               {-2, -1},
                               {-2, 1},
                               {2, -1},
                               {2, 1},
                               {-1, -2},
                               {1, -2},
                               {-1, 2},
                               {1, 2}}));
    for (int v : c2) EXPECT_LE(v, 1);
    auto c3 = circle(3, 0);
    EXPECT_EQ(set(c3).size(), 16u);
    for (int dx : {-2, 2}) {
        for (int dy : {-2, 2}) EXPECT_EQ(at(c3, dx, dy), 2);
    }
    EXPECT_EQ(Rows(set(circle(5, 1))),
              "15:18..22 16:17..23 17:16..24 18:15..25 19:15..25 20:15..25 21:15..25 22:15..25 "
              "23:16..24 24:17..23 25:18..22 ");
    EXPECT_EQ(Rows(set(circle(2, 1, 1, 0))), "18:19..20 19:18..21 20:18..21 21:18..21 22:19..20 ");
    EXPECT_EQ(Rows(set(circle(2, 1, 0, 1))), "18:19..21 19:18..22 20:18..22 21:19..21 ");
}

TEST_F(MemImgShapeTest, CircleClipping) {
    const RECT area{2, 1, 10, 9};
    SetMemImgDrawArea(&area);
    const Pixels outline = Written([](MEMIMG* d) { DrawMemImgCircle(d, 5, 5, 4, 1, 0, 0, 0); });
    const Pixels disc = Written([](MEMIMG* d) { DrawMemImgCircle(d, 5, 5, 4, 1, 1, 0, 0); });
    bool col9 = false, row8 = false;
    for (const auto& [x, y] : outline) {
        EXPECT_TRUE(x >= 2 && x <= 9 && y >= 1 && y <= 8) << x << ", " << y;
        col9 |= x == 9;
        row8 |= y == 8;
    }
    EXPECT_TRUE(col9 && row8);
    EXPECT_EQ(Rows(disc), "1:4..6 2:2..8 3:2..8 4:2..9 5:2..9 6:2..9 7:2..8 8:2..8 ");
    const std::string edge = "3:9..9 4:9..9 5:9..9 ";
    EXPECT_EQ(Rows(Written([](MEMIMG* d) { DrawMemImgCircle(d, 12, 4, 3, 1, 0, 0, 0); })), edge);
    EXPECT_EQ(Rows(Written([](MEMIMG* d) { DrawMemImgCircle(d, 12, 4, 3, 1, 1, 0, 0); })), edge);
    EXPECT_TRUE(Written([](MEMIMG* d) { DrawMemImgCircle(d, 30, 30, 5, 1, 1, 0, 0); }).empty());
    EXPECT_EQ(Written([](MEMIMG* d) { DrawMemImgCircle(d, 5, 5, 30, 1, 1, 0, 0); }).size(), 64u);
    // Under the even flags a dot of radius 0 reaches one column left and one row up of its
    // centre, into the area from just outside it.
    EXPECT_EQ(Written([](MEMIMG* d) { DrawMemImgCircle(d, 10, 5, 0, 1, 0, 1, 0); }),
              Pixels({{9, 5}}));
    EXPECT_EQ(Written([](MEMIMG* d) { DrawMemImgCircle(d, 5, 9, 0, 1, 0, 0, 1); }),
              Pixels({{5, 8}}));
}

TEST_F(MemImgShapeTest, RefusedShapesDrawNothing) {
    std::mt19937 rng(5);
    MEMIMG pal{}, alpha{}, gray{}, d{};
    memimg_test::MakeRandomImage(pal, 12, 12, 1, 1, 0, rng);
    memimg_test::MakeRandomImage(alpha, 12, 12, 0, 0, 1, rng);
    memimg_test::MakeRandomImage(gray, 12, 12, 2, 0, 0, rng);
    memimg_test::MakeRandomImage(d, 12, 12, 1, 0, 0, rng);
    const RECT area{0, 0, 12, 12};
    SetMemImgDrawArea(&area);
    auto unchanged = [](MEMIMG& m) {
        const auto before = memimg_test::Snapshot(m);
        const RECT box{1, 1, 11, 11};
        FillMemImgBox(&m, &box, 0x12345);
        DrawMemImgLine(&m, 0, 0, 11, 7, 0x12345);
        DrawMemImgCircle(&m, 6, 6, 4, 0x12345, 0, 0, 0);
        DrawMemImgCircle(&m, 6, 6, 4, 0x12345, 1, 0, 0);
        DrawMemImgOval(&m, 6, 6, 5, 3, 0x12345, 0, 0, 0);
        DrawMemImgOval(&m, 6, 6, 5, 3, 0x12345, 1, 0, 0);
        return memimg_test::Snapshot(m) == before;
    };
    // Palette and alpha images have pixels of another size than their colour type.
    EXPECT_TRUE(unchanged(pal));
    EXPECT_TRUE(unchanged(alpha));
    EXPECT_TRUE(unchanged(gray));
    for (auto [mode, param] : {std::pair{1, 0}, {2, 0}, {3, 0}, {6, 128}, {12, 128}, {-1, 128}}) {
        SetMemImgBlendMode(mode, param);
        EXPECT_TRUE(unchanged(d)) << mode << " " << param;
    }
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    const auto before = memimg_test::Snapshot(d);
    DrawMemImgCircle(&d, 6, 6, -1, 0x12345, 1, 0, 0);
    DrawMemImgOval(&d, 6, 6, 0, 5, 0x12345, 1, 0, 0);
    DrawMemImgOval(&d, 6, 6, 5, 0, 0x12345, 0, 0, 0);
    EXPECT_EQ(memimg_test::Snapshot(d), before);
    for (MEMIMG* m : {&pal, &alpha, &gray, &d}) ReleaseMemImg(m);
}

TEST_F(MemImgShapeTest, EllipsePixelSets) {
    const int x = 20, y = 20;
    auto oval = [&](int a, int b, int fill) {
        return Counts([=](MEMIMG* d) { DrawMemImgOval(d, x, y, a, b, 1, fill, 0, 0); });
    };
    // Each written pixel with the number of writes, relative to the centre, row by row.
    auto list = [&](const std::vector<int>& c) {
        std::ostringstream s;
        for (int i = 0; i < kW * kH; ++i) {
            if (c[i] != 0) s << "(" << i % kW - x << "," << i / kW - y << ")x" << c[i] << " ";
        }
        return s.str();
    };
    auto rows = [&](const std::vector<int>& c) {
        Pixels p;
        for (int i = 0; i < kW * kH; ++i) {
            if (c[i] != 0) p.insert({i % kW - x, i / kW - y});
        }
        return Rows(p);
    };
    EXPECT_EQ(list(oval(1, 1, 1)), "(0,-1)x1 (-1,0)x1 (0,0)x1 (1,0)x1 (0,1)x1 ");
    EXPECT_EQ(list(oval(1, 1, 0)), "(0,-1)x1 (-1,0)x1 (1,0)x1 (0,1)x1 ");
    EXPECT_EQ(oval(-6, 3, 1), oval(6, 3, 1));
    EXPECT_EQ(oval(6, -3, 0), oval(6, 3, 0));
    EXPECT_EQ(rows(oval(6, 3, 1)), "-3:-1..1 -2:-4..4 -1:-6..6 0:-6..6 1:-6..6 2:-4..4 3:-1..1 ");
    EXPECT_EQ(list(oval(6, 3, 0)),
              "(-1,-3)x1 (0,-3)x1 (1,-3)x1 (-4,-2)x1 (-3,-2)x1 (-2,-2)x1 (2,-2)x1 (3,-2)x1 "
              "(4,-2)x1 (-6,-1)x1 (-5,-1)x1 (5,-1)x1 (6,-1)x1 (-6,0)x1 (6,0)x1 (-6,1)x1 "
              "(-5,1)x1 (5,1)x1 (6,1)x1 (-4,2)x1 (-3,2)x1 (-2,2)x1 (2,2)x1 (3,2)x1 (4,2)x1 "
              "(-1,3)x1 (0,3)x1 (1,3)x1 ");
    EXPECT_EQ(rows(oval(3, 6, 1)),
              "-6:-1..1 -5:-1..1 -4:-2..2 -3:-2..2 -2:-2..2 -1:-3..3 0:-3..3 1:-3..3 2:-2..2 "
              "3:-2..2 4:-2..2 5:-1..1 6:-1..1 ");
    EXPECT_EQ(list(oval(8, 2, 0)),
              "(-1,-2)x1 (0,-2)x1 (1,-2)x1 (-7,-1)x1 (-6,-1)x1 (-5,-1)x1 (-4,-1)x1 (-3,-1)x1 "
              "(-2,-1)x1 (2,-1)x1 (3,-1)x1 (4,-1)x1 (5,-1)x1 (6,-1)x1 (7,-1)x1 (-8,0)x1 "
              "(-7,0)x2 (7,0)x2 (8,0)x1 (-7,1)x1 (-6,1)x1 (-5,1)x1 (-4,1)x1 (-3,1)x1 (-2,1)x1 "
              "(2,1)x1 (3,1)x1 (4,1)x1 (5,1)x1 (6,1)x1 (7,1)x1 (-1,2)x1 (0,2)x1 (1,2)x1 ");
    EXPECT_EQ(list(oval(2, 1, 0)), "(0,-1)x1 (-2,0)x1 (-1,0)x2 (1,0)x2 (2,0)x1 (0,1)x1 ");
    EXPECT_EQ(list(oval(1, 2, 0)), "(0,-2)x1 (0,-1)x2 (-1,0)x1 (1,0)x1 (0,1)x2 (0,2)x1 ");
}

TEST_F(MemImgShapeTest, EqualRadiiDrawTheCircleAndLargeRadiiStayExact) {
    // The same pixels; the circle outline writes its diagonal points twice, the ellipse its
    // points on the centre row.
    for (int r = 1; r <= 19; ++r) {
        for (int fill = 0; fill < 2; ++fill) {
            EXPECT_EQ(Written([=](MEMIMG* d) { DrawMemImgOval(d, 20, 20, r, r, 1, fill, 0, 0); }),
                      Written([=](MEMIMG* d) { DrawMemImgCircle(d, 20, 20, r, 1, fill, 0, 0); }))
                << "radius " << r << " fill " << fill;
        }
    }
    // Radii from 46341 up: the walk's threshold (the squared radius) needs 64 bits.
    for (int fill = 0; fill < 2; ++fill) {
        const int r = 60000;
        const Pixels oval =
            Written([=](MEMIMG* d) { DrawMemImgOval(d, r + 5, 20, r, r, 1, fill, 0, 0); });
        EXPECT_FALSE(oval.empty());
        EXPECT_EQ(oval,
                  Written([=](MEMIMG* d) { DrawMemImgCircle(d, r + 5, 20, r, 1, fill, 0, 0); }));
    }
    // A wide and a tall ellipse of such radii reach exactly their minor radius.
    std::string rows;
    for (int y = 5; y < kH; ++y) rows += std::to_string(y) + ":0..39 ";
    EXPECT_EQ(
        Rows(Written([](MEMIMG* d) { DrawMemImgOval(d, 20, 30005, 60000, 30000, 1, 1, 0, 0); })),
        rows);
    const Pixels tall =
        Written([](MEMIMG* d) { DrawMemImgOval(d, 30005, 20, 30000, 60000, 1, 1, 0, 0); });
    EXPECT_EQ(tall.size(), 35u * kH);
    EXPECT_EQ(tall.begin()->first, 5);
}

TEST_F(MemImgShapeTest, FilledShapesWriteEachRowOnceAcrossTheOutline) {
    // Every row of a filled shape is written once, from the outline's leftmost to its rightmost
    // pixel in that row.
    auto check = [&](const std::function<void(MEMIMG*, int)>& draw, const std::string& what) {
        const auto fill = Counts([&](MEMIMG* d) { draw(d, 1); });
        const auto line = Counts([&](MEMIMG* d) { draw(d, 0); });
        for (int y = 0; y < kH; ++y) {
            int lf = kW, ll = -1, ff = kW, fl = -1, filled = 0;
            for (int x = 0; x < kW; ++x) {
                ASSERT_LE(fill[y * kW + x], 1) << what;
                if (line[y * kW + x] != 0) {
                    lf = std::min(lf, x);
                    ll = std::max(ll, x);
                }
                if (fill[y * kW + x] != 0) {
                    ff = std::min(ff, x);
                    fl = std::max(fl, x);
                    ++filled;
                }
            }
            ASSERT_EQ(ff, lf) << what << " row " << y;
            ASSERT_EQ(fl, ll) << what << " row " << y;
            if (fl >= 0) {
                ASSERT_EQ(filled, fl - ff + 1) << what << " row " << y;
            }
        }
    };
    for (int r = 0; r <= 19; ++r) {
        check([=](MEMIMG* d, int f) { DrawMemImgCircle(d, 20, 20, r, 1, f, 0, 0); },
              "circle " + std::to_string(r));
    }
    for (int a = 1; a <= 19; ++a) {
        for (int b = 1; b <= 19; ++b) {
            check([=](MEMIMG* d, int f) { DrawMemImgOval(d, 20, 20, a, b, 1, f, 0, 0); },
                  "ellipse " + std::to_string(a) + "x" + std::to_string(b));
        }
    }
}

// The ellipse walk taken one unit at a time, as it stood before quiet steps were jumped over:
// the reference for the pixel counts of thin ovals, kept to sizes where it is still quick.
// Counts the writes of a draw with colour 1 in add mode into a kW x kH window whose top left
// is (left, top) in oval coordinates; filled rows are written once, by their first span.
std::vector<int> SteppedOvalCounts(std::int64_t x, std::int64_t y, std::int64_t a, std::int64_t b,
                                   bool fill, int w, int h) {
    std::vector<int> c(static_cast<std::size_t>(w * h), 0);
    std::vector<bool> rowDone(static_cast<std::size_t>(h), false);
    auto plot = [&](std::int64_t px, std::int64_t py) {
        if (px >= 0 && px < w && py >= 0 && py < h) ++c[static_cast<std::size_t>(py * w + px)];
    };
    auto span = [&](std::int64_t py, std::int64_t l, std::int64_t r) {
        if (py < 0 || py >= h || r < 0 || l >= w || rowDone[static_cast<std::size_t>(py)]) return;
        rowDone[static_cast<std::size_t>(py)] = true;
        for (std::int64_t px = std::max<std::int64_t>(l, 0); px <= std::min<std::int64_t>(r, w - 1);
             ++px)
            plot(px, py);
    };
    const bool wide = a >= b;
    const std::int64_t R = wide ? a : b, r = wide ? b : a, k = R * R / r;
    std::int64_t M = R, m = 0, acc = 0, d = 3 - 2 * R, e = 3 - 4 * R;
    bool advanced = false;
    auto step = [&] {
        advanced = false;
        auto accumulate = [&] {
            acc += r;
            if (acc >= k) {
                acc -= k;
                ++m;
                advanced = true;
            }
        };
        if (d < 0) {
            accumulate();
            d += 4 * m + 2;
            e += 4 * m;
            return;
        }
        --M;
        if (e >= 0) {
            d -= 4 * M;
            e += 2 - 4 * M;
        } else {
            accumulate();
            d += 4 * (m - M) + 2;
            e += 4 * (m - M) + 2;
        }
    };
    // (major, minor) offsets to pixels.
    auto at = [&](std::int64_t major, std::int64_t minor, auto&& f) {
        if (wide)
            f(x - major, x + major, y - minor, y + minor);
        else
            f(x - minor, x + minor, y - major, y + major);
    };
    auto four = [&](std::int64_t l, std::int64_t rr, std::int64_t t, std::int64_t bt) {
        plot(l, t);
        plot(rr, t);
        plot(l, bt);
        plot(rr, bt);
    };
    if (!fill) {
        if (wide) {
            plot(x - a, y);
            plot(x + a, y);
        } else {
            plot(x, y - b);
            plot(x, y + b);
        }
        for (;;) {
            const std::int64_t M0 = M, m0 = m;
            step();
            if (M <= 0) break;
            if (M != M0 || m != m0) at(M, m, four);
        }
        if (wide) {
            plot(x, y - b);
            plot(x, y + b);
        } else {
            plot(x - a, y);
            plot(x + a, y);
        }
        return c;
    }
    if (wide) {
        span(y, x - R, x + R);
        for (;;) {
            step();
            if (M < 0) break;
            if (advanced) {
                span(y + m, x - M, x + M);
                span(y - m, x - M, x + M);
            }
        }
    } else {
        while (M >= 0) {
            if (d >= 0) {
                span(y - M, x - m, x + m);
                span(y + M, x - m, x + m);
            }
            step();
        }
    }
    return c;
}

TEST_F(MemImgShapeTest, ThinOvalsDrawTheirOneUnitWalkPixelForPixel) {
    // Thin ovals, wide and tall, seen through the window at their tip, where the curve turns, on
    // their flat part and beside it; every written pixel and its write count match the walk
    // taken one unit at a time.
    struct Case {
        int a, b, x, y;
    };
    const Case cases[] = {
        {3000, 4, 20, 20},     {3000, 4, -2975, 20},  {3000, 4, -2990, 22}, {3000, 4, -2000, 21},
        {3000, 4, 3019, 18},   {2000, 9, -1980, 15},  {2000, 9, -1500, 30}, {2000, 9, 20, -5},
        {1500, 17, -1470, 20}, {1500, 17, -700, 35},  {5000, 2, -4985, 20}, {5000, 1, -4995, 20},
        {4, 3000, 20, 20},     {4, 3000, 20, -2975},  {4, 3000, 22, -2990}, {9, 2000, 15, -1980},
        {9, 2000, 30, -1500},  {17, 1500, 20, -1470}, {2, 5000, 20, -4985}, {1, 5000, 20, -4995},
        {3000, 4, 200, 20},    {4, 3000, 20, 3100},
    };
    for (const Case& t : cases) {
        for (int fill = 0; fill < 2; ++fill) {
            const auto drawn =
                Counts([&](MEMIMG* d) { DrawMemImgOval(d, t.x, t.y, t.a, t.b, 1, fill, 0, 0); });
            EXPECT_EQ(drawn, SteppedOvalCounts(t.x, t.y, t.a, t.b, fill != 0, kW, kH))
                << t.a << " x " << t.b << " at " << t.x << "," << t.y << " fill " << fill;
        }
    }
}

// An ellipse far larger than the draw area, centred on it, stops walking once its minor offset
// has carried the rest of it out of the area: the pixels seen are those of the whole walk (drawn
// on an image long enough to hold every line it draws), and one of radius 2e9 takes a few
// hundred steps instead of billions.
TEST_F(MemImgShapeTest, AnEllipseFarLargerThanTheAreaWalksOnlyWhereItCanBeSeen) {
    struct Case {
        int a, b, w, h;
    };
    const Case cases[] = {{1500, 1500, 0, 0}, {1500, 1500, 1, 1}, {2500, 1200, 0, 1},
                          {1200, 2500, 1, 0}, {1500, 1490, 0, 0}, {1490, 1500, 0, 0}};
    const auto counts = [&](int w, int h, int ox, int oy,
                            const std::function<void(MEMIMG*)>& draw) {
        MEMIMG* d = Image(w, h, 1);
        const RECT all{0, 0, w, h};
        SetMemImgDrawArea(&all);
        FillMemImgRect(d, nullptr, 0);
        SetMemImgBlendMode(DX_BLEND_ADD, 255);
        draw(d);
        SetMemImgBlendMode(DX_BLEND_NONE, 255);
        std::vector<int> out;
        for (int y = oy; y < oy + kH; ++y) {
            for (int x = ox; x < ox + kW; ++x) out.push_back(static_cast<int>(ReadRaw(*d, x, y)));
        }
        return out;
    };
    for (const Case& c : cases) {
        for (int fill = 0; fill < 2; ++fill) {
            SCOPED_TRACE(testing::Message()
                         << c.a << "x" << c.b << " even " << c.w << c.h << " fill " << fill);
            // The tall and the filled ones walk their minor offset along the rows; the image
            // holding the whole walk is long that way.
            const bool rows = c.a >= c.b;
            const int len = 2 * std::min(c.a, c.b) + 3 * kW;
            const int off = len / 2 - 20;
            const auto whole = counts(
                rows ? kW : len, rows ? len : kH, rows ? 0 : off, rows ? off : 0, [&](MEMIMG* d) {
                    DrawMemImgOval(d, rows ? 20 : len / 2, rows ? len / 2 : 20, c.a, c.b, 1, fill,
                                   c.w, c.h);
                });
            const std::uint64_t before = MemImgOvalStepsWalked();
            const auto seen = counts(kW, kH, 0, 0, [&](MEMIMG* d) {
                DrawMemImgOval(d, 20, 20, c.a, c.b, 1, fill, c.w, c.h);
            });
            EXPECT_EQ(seen, whole);
            EXPECT_LT(MemImgOvalStepsWalked() - before, 200u);
        }
    }
    for (int fill = 0; fill < 2; ++fill) {
        const std::uint64_t before = MemImgOvalStepsWalked();
        const Pixels p = Written(
            [=](MEMIMG* d) { DrawMemImgOval(d, 20, 20, 2000000000, 2000000000, 1, fill, 0, 0); });
        EXPECT_LT(MemImgOvalStepsWalked() - before, 200u);
        EXPECT_EQ(p.size(), fill ? std::size_t{kW * kH} : 0u);
    }
}

// Ellipses of every shape, outlined and filled, with and without the even flags, seen through
// the window anywhere across them: at their tips, along their flat sides, inside and just beside
// them. The window shows exactly what the whole walk draws there, on an image that holds the
// whole ellipse (where nothing is jumped over).
TEST_F(MemImgShapeTest, AnEllipseCutByTheAreaDrawsThePixelsOfItsWholeWalk) {
    std::mt19937 random(41);
    const auto pick = [&](int lo, int hi) {
        return lo + static_cast<int>(random() % (hi - lo + 1));
    };
    MEMIMG* big = Image(2 * 280 + 3, 2 * 280 + 3, 1);
    for (int i = 0; i < 300; ++i) {
        const int a = i % 5 == 0 ? pick(1, 4) : pick(1, 280);
        const int b = i % 5 == 1 ? pick(1, 4) : pick(1, 280);
        const int fill = i % 2, ew = pick(0, 1), eh = pick(0, 1);
        const int W = 2 * a + 3, H = 2 * b + 3;
        const RECT all{0, 0, W, H};
        SetMemImgDrawArea(&all);
        FillMemImgRect(big, nullptr, 0);
        SetMemImgBlendMode(DX_BLEND_ADD, 255);
        DrawMemImgOval(big, a + 1, b + 1, a, b, 1, fill, ew, eh);
        SetMemImgBlendMode(DX_BLEND_NONE, 255);
        const RECT window{0, 0, kW, kH};
        SetMemImgDrawArea(&window);
        const int ox = pick(-kW + 1, W - 1), oy = pick(-kH + 1, H - 1);
        const auto seen = Counts(
            [&](MEMIMG* d) { DrawMemImgOval(d, a + 1 - ox, b + 1 - oy, a, b, 1, fill, ew, eh); });
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const int bx = ox + x, by = oy + y;
                const int want = bx >= 0 && bx < W && by >= 0 && by < H
                                     ? static_cast<int>(ReadRaw(*big, bx, by))
                                     : 0;
                ASSERT_EQ(seen[static_cast<std::size_t>(y * kW + x)], want)
                    << a << "x" << b << " fill " << fill << " even " << ew << eh << " window at "
                    << ox << "," << oy << " pixel " << x << "," << y;
            }
        }
    }
}

// An ellipse of radii up to 2^31 - 1, outlined or filled, wide or tall, centred on the area or
// far off it with only its edge crossing it (above, below, left and right, at its tips and along
// its sides), takes a few hundred steps instead of up to billions.
TEST_F(MemImgShapeTest, AHugeEllipseCrossingTheAreaWalksOnlyWhereItCanBeSeen) {
    struct Case {
        int x, y, a, b;
    };
    const int big = 2000000000, most = 2147483647;
    const Case cases[] = {{20, 20, big, big},
                          {20, 20, big, 1500000000},
                          {20, 20, 1500000000, big},
                          {20, 20, most, most},
                          {20, 20, most, 3},
                          {20, 20, 3, most},
                          {20, big + 10, big, big},
                          {20, -big + 30, big, big},
                          {big + 30, 20, big, big},
                          {-big + 10, 20, big, big},
                          {20, 1500000010, big, 1500000000},
                          {20, -1499999970, big, 1500000000},
                          {1500000030, 20, 1500000000, big},
                          {-1499999990, 20, 1500000000, big},
                          {big + 20, 20, big, 1500000000},
                          {20, big + 20, 1500000000, big},
                          {-1414213542, -1414213542, big, big},
                          {-1000000000, 20 + 1700000000, big, big},
                          {20, 20 - 1000000, 3000000, 1000000},
                          {20 - 1000000, 20, 1000000, 3000000}};
    for (const Case& c : cases) {
        for (int fill = 0; fill < 2; ++fill) {
            for (int even = 0; even < 4; even += 3) {
                const std::uint64_t before = MemImgOvalStepsWalked();
                const Pixels p = Written([&](MEMIMG* d) {
                    DrawMemImgOval(d, c.x, c.y, c.a, c.b, 1, fill, even & 1, even >> 1);
                });
                EXPECT_LT(MemImgOvalStepsWalked() - before, 1000u)
                    << c.a << "x" << c.b << " at " << c.x << "," << c.y << " fill " << fill
                    << " even " << even;
            }
        }
    }
}

TEST_F(MemImgShapeTest, HugeThinOvalsDrawTheirMiddle) {
    // 300000 x 12, far too wide for the one-unit walk to draw in a frame, seen at its centre.
    // The walk (taken once one unit at a time) reaches the minor offset 12 only within 6 pixels
    // of the centre and stays at 11 beyond, out past the window. The outline writes each of
    // those pixels once; the filled oval writes every pixel between them once. The tall oval is
    // the same walk with the axes exchanged.
    const auto minorAt = [](int along) { return std::abs(along) <= 6 ? 12 : 11; };
    for (const bool wide : {true, false}) {
        for (int fill = 0; fill < 2; ++fill) {
            const auto drawn = Counts([&](MEMIMG* d) {
                DrawMemImgOval(d, 20, 20, wide ? 300000 : 12, wide ? 12 : 300000, 1, fill, 0, 0);
            });
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const int along = (wide ? x : y) - 20, across = std::abs((wide ? y : x) - 20);
                    const int want =
                        fill ? (across <= minorAt(along) ? 1 : 0) : (across == minorAt(along));
                    ASSERT_EQ(drawn[static_cast<std::size_t>(y * kW + x)], want)
                        << "wide " << wide << " fill " << fill << " at " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace

// The circle walk taken one column at a time: the reference for the pixel counts of circles
// whose walk jumps over the columns that cannot reach the draw area. Counts the writes of a draw
// with colour 1 in add mode into a w x h image; filled rows are written once, by their first
// span that reaches the image.
std::vector<int> SteppedCircleCounts(std::int64_t cx, std::int64_t cy, std::int64_t r, bool fill,
                                     std::int64_t ew, std::int64_t eh, int w, int h) {
    std::vector<int> c(static_cast<std::size_t>(w * h), 0);
    std::vector<bool> rowDone(static_cast<std::size_t>(h), false);
    auto plot = [&](std::int64_t px, std::int64_t py) {
        if (px >= 0 && px < w && py >= 0 && py < h) ++c[static_cast<std::size_t>(py * w + px)];
    };
    auto span = [&](std::int64_t py, std::int64_t l, std::int64_t rr) {
        if (py < 0 || py >= h || rr < 0 || l >= w || rowDone[static_cast<std::size_t>(py)]) return;
        rowDone[static_cast<std::size_t>(py)] = true;
        for (std::int64_t px = std::max<std::int64_t>(l, 0);
             px <= std::min<std::int64_t>(rr, w - 1); ++px)
            plot(px, py);
    };
    std::int64_t x = 0, y = r, d = 3 - 2 * r;
    do {
        if (fill) {
            if (x == 0) {
                if (eh == 0) span(cy, cx - y, cx - ew + y);
            } else {
                span(cy - eh + x, cx - y, cx - ew + y);
                span(cy - x, cx - y, cx - ew + y);
            }
            if (d >= 0) {
                span(cy - eh + y, cx - x, cx - ew + x);
                span(cy - y, cx - x, cx - ew + x);
            }
        } else if (x == 0) {
            if (eh == 0) {
                plot(cx - y, cy);
                plot(cx - ew + y, cy);
            }
            if (ew == 0) {
                plot(cx, cy - eh + y);
                plot(cx, cy - y);
            }
        } else {
            for (const auto& [px, py] : {std::pair{y, x}, std::pair{x, y}}) {
                plot(cx - px, cy - eh + py);
                plot(cx - ew + px, cy - eh + py);
                plot(cx - px, cy - py);
                plot(cx - ew + px, cy - py);
            }
        }
        if (d < 0) {
            d += 4 * x + 6;
        } else {
            d += 4 * (x - y) + 10;
            --y;
        }
        ++x;
    } while (x <= y);
    return c;
}

// A circle crossing the area only at some of its columns and rows draws the pixels and write
// counts of its walk taken column by column, and one of radius 2e9 crossing the area takes a
// few hundred steps instead of billions.
TEST_F(MemImgShapeTest, ACircleWalksOnlyTheColumnsThatReachTheArea) {
    struct Case {
        int x, y, r;
    };
    const Case cases[] = {{20, 20, 5},       {20, 20, 600},      {-580, 20, 600}, {20, -585, 600},
                          {-400, -400, 580}, {-410, 450, 600},   {640, 640, 880}, {-2000, 20, 2030},
                          {20, 2030, 2000},  {-700, -700, 1000}, {-3, 45, 30},    {300, 300, 400}};
    for (const Case& t : cases) {
        for (int fill = 0; fill < 2; ++fill) {
            for (int even = 0; even < 4; ++even) {
                const int ew = even & 1, eh = even >> 1;
                const auto drawn =
                    Counts([&](MEMIMG* d) { DrawMemImgCircle(d, t.x, t.y, t.r, 1, fill, ew, eh); });
                EXPECT_EQ(drawn, SteppedCircleCounts(t.x, t.y, t.r, fill != 0, ew, eh, kW, kH))
                    << "radius " << t.r << " at " << t.x << "," << t.y << " fill " << fill
                    << " even " << ew << eh;
            }
        }
    }
    const Case huge[] = {{20, 20, 2000000000},
                         {-2000000000 + 20, 20, 2000000000},
                         {20, 2000000000, 1999999980},
                         {-1414213542, -1414213542, 2000000000}};
    for (const Case& t : huge) {
        for (int fill = 0; fill < 2; ++fill) {
            const std::uint64_t before = MemImgCircleStepsWalked();
            DrawMemImgCircle(dest_, t.x, t.y, t.r, 1, fill, 0, 0);
            EXPECT_LT(MemImgCircleStepsWalked() - before, 400u)
                << "radius " << t.r << " at " << t.x << "," << t.y << " fill " << fill;
        }
    }
}
