// The pixels a filled triangle covers: pixel centres inside, and a centre on an edge only for a
// top or left edge, so that shapes cut into triangles cover each of their pixels exactly once
// whichever way they are cut, and corners between pixels (on the 1/256 grid) are followed exactly.
#include "Main/DxTriangleCover.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace ZiDaz;

namespace {

constexpr int kW = 48, kH = 40;
constexpr std::int64_t S = kTriangleSubPixel;

struct Corner {
    std::int64_t x, y;  // in 1/256 pixel
};

Corner P(double x, double y) {
    return Corner{static_cast<std::int64_t>(x * S), static_cast<std::int64_t>(y * S)};
}

using Counts = std::vector<int>;

// Adds 1 to every pixel of the kW x kH field that the triangle covers.
void Cover(Counts& counts, Corner a, Corner b, Corner c, RECT clip = RECT{0, 0, kW, kH}) {
    const std::int64_t xs[3] = {a.x, b.x, c.x}, ys[3] = {a.y, b.y, c.y};
    ForEachTriangleSpan(xs, ys, clip, [&](int row, int left, int right) {
        ASSERT_LT(left, right);
        ASSERT_GE(row, clip.top);
        ASSERT_LT(row, clip.bottom);
        ASSERT_GE(left, clip.left);
        ASSERT_LE(right, clip.right);
        for (int x = left; x < right; ++x) ++counts[static_cast<std::size_t>(row * kW + x)];
    });
}

// The rule stated pixel by pixel, in doubles (exact for corners on the 1/256 grid in this field):
// the centre strictly inside every edge, or on an edge that is a top or left one.
bool CentreCovered(int px, int py, Corner a, Corner b, Corner c) {
    const double cx = px + 0.5, cy = py + 0.5;
    std::array<std::array<double, 2>, 3> v = {{{a.x / double(S), a.y / double(S)},
                                               {b.x / double(S), b.y / double(S)},
                                               {c.x / double(S), c.y / double(S)}}};
    const double area =
        (v[1][0] - v[0][0]) * (v[2][1] - v[0][1]) - (v[2][0] - v[0][0]) * (v[1][1] - v[0][1]);
    if (area == 0) return false;
    if (area < 0) std::swap(v[1], v[2]);
    for (int e = 0; e < 3; ++e) {
        const auto& p = v[e];
        const auto& q = v[(e + 1) % 3];
        const double dx = q[0] - p[0], dy = q[1] - p[1];
        const double f = dx * (cy - p[1]) - dy * (cx - p[0]);
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        if (f < 0 || (f == 0 && !topLeft)) return false;
    }
    return true;
}

std::string Picture(const Counts& counts) {
    std::string s;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) s += static_cast<char>('0' + counts[y * kW + x]);
        s += '\n';
    }
    return s;
}

TEST(TriangleCoverTest, WholePixelTrianglesCoverThePixelsWhoseCentresTheyHold) {
    struct Case {
        const char* what;
        Corner a, b, c;
        std::vector<std::array<int, 3>> rows;  // row, first column, column after the last
    } cases[] = {
        // The corner pixel (0, 0): its centre lies on the slanted edge, a right edge.
        {"right angle top left", P(0, 0), P(4, 0), P(0, 4), {{0, 0, 3}, {1, 0, 2}, {2, 0, 1}}},
        {"right angle bottom right, the other half",
         P(4, 0),
         P(4, 4),
         P(0, 4),
         {{0, 3, 4}, {1, 2, 4}, {2, 1, 4}, {3, 0, 4}}},
        {"given the other way round",
         P(0, 4),
         P(4, 4),
         P(4, 0),
         {{0, 3, 4}, {1, 2, 4}, {2, 1, 4}, {3, 0, 4}}},
        // One row high: only centres of row 0, up to the slanted edge's crossing at x = 5.
        {"flat sliver", P(0, 0), P(10, 0), P(0, 1), {{0, 0, 5}}},
        // Centres on the left edge belong to the triangle: (1.5, 1.5) and (0.5, 2.5).
        {"level bottom edge", P(2, 1), P(6, 3), P(0, 3), {{1, 1, 3}, {2, 0, 5}}},
        {"no area", P(1, 1), P(5, 5), P(9, 9), {}},
        {"corners on one row", P(1, 3), P(9, 3), P(20, 3), {}},
        // Corners between pixels, on the grid: the centres decide.
        {"corners between pixels",
         P(0.75, 0.25),
         P(3.5, 0.5),
         P(0.5, 2.75),
         {{0, 1, 3}, {1, 1, 2}}},
    };
    for (const Case& c : cases) {
        Counts counts(kW * kH, 0);
        Cover(counts, c.a, c.b, c.c);
        Counts expected(kW * kH, 0);
        for (const auto& r : c.rows)
            for (int x = r[1]; x < r[2]; ++x) expected[static_cast<std::size_t>(r[0] * kW + x)] = 1;
        EXPECT_EQ(Picture(counts), Picture(expected)) << c.what;
    }
}

// A square cut along either diagonal, a convex shape cut into a fan from an inner point or from
// a corner, and a square cut into four around its middle: every pixel of the whole once, none
// twice, so a blended shape made of triangles shows no seam.
TEST(TriangleCoverTest, ShapesCutIntoTrianglesCoverEachPixelOnce) {
    struct Cut {
        const char* what;
        std::vector<std::array<Corner, 3>> triangles;
        std::vector<Corner> outline;  // the whole shape, convex, for the expected pixels
    };
    const Corner a = P(3, 2), b = P(30, 2), c = P(30, 29), d = P(3, 29);
    const std::vector<Corner> hexagon = {P(10.5, 1.25), P(33, 4), P(41.75, 20),
                                         P(30, 37.5),   P(8, 33), P(2.25, 14)};
    const Corner inner = P(19.125, 18.5);
    std::vector<std::array<Corner, 3>> fan, cornerFan;
    for (std::size_t i = 0; i < hexagon.size(); ++i)
        fan.push_back({inner, hexagon[i], hexagon[(i + 1) % hexagon.size()]});
    for (std::size_t i = 1; i + 1 < hexagon.size(); ++i)
        cornerFan.push_back({hexagon[0], hexagon[i + 1], hexagon[i]});
    const Corner mid = P(16.5, 15.5);
    const Cut cuts[] = {
        {"square over one diagonal", {{a, b, d}, {c, b, d}}, {a, b, c, d}},
        {"square over the other diagonal", {{a, b, c}, {a, c, d}}, {a, b, c, d}},
        {"square in four around its middle",
         {{a, b, mid}, {b, c, mid}, {c, d, mid}, {d, a, mid}},
         {a, b, c, d}},
        {"hexagon fanned from an inner point", fan, hexagon},
        {"hexagon fanned from a corner", cornerFan, hexagon},
    };
    for (const Cut& cut : cuts) {
        Counts counts(kW * kH, 0);
        for (const auto& t : cut.triangles) Cover(counts, t[0], t[1], t[2]);
        // Inside the convex outline (turning clockwise on the screen): every edge function of
        // the centre positive, or zero on a top or left edge.
        Counts expected(kW * kH, 0);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool in = true;
                for (std::size_t i = 0; i < cut.outline.size() && in; ++i) {
                    const Corner p = cut.outline[i], q = cut.outline[(i + 1) % cut.outline.size()];
                    const std::int64_t dx = q.x - p.x, dy = q.y - p.y;
                    const std::int64_t f =
                        dx * ((2 * y + 1) * S / 2 - p.y) - dy * ((2 * x + 1) * S / 2 - p.x);
                    const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
                    in = f > 0 || (f == 0 && topLeft);
                }
                expected[static_cast<std::size_t>(y * kW + x)] = in ? 1 : 0;
            }
        EXPECT_EQ(Picture(counts), Picture(expected)) << cut.what;
    }
}

// Triangles of every shape and size with corners on the grid, partly outside the field and cut
// by a clip rectangle: the spans hold exactly the pixels the rule gives one by one.
TEST(TriangleCoverTest, SpansHoldExactlyThePixelsTheRuleCoversOneByOne) {
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::int64_t> coordinate(-8 * S, (kW + 8) * S);
    std::uniform_int_distribution<int> whole(0, 2);
    const RECT clips[] = {{0, 0, kW, kH}, {5, 7, 31, 22}};
    for (int i = 0; i < 600; ++i) {
        Corner t[3];
        for (Corner& c : t) {
            c = Corner{coordinate(random), coordinate(random)};
            // A third of the corners on whole pixels, where centres meet edges most.
            if (whole(random) == 0) c = Corner{c.x / S * S, c.y / S * S};
        }
        const RECT& clip = clips[i % 2];
        Counts counts(kW * kH, 0);
        Cover(counts, t[0], t[1], t[2], clip);
        Counts expected(kW * kH, 0);
        for (int y = clip.top; y < clip.bottom; ++y)
            for (int x = clip.left; x < clip.right; ++x)
                expected[static_cast<std::size_t>(y * kW + x)] =
                    CentreCovered(x, y, t[0], t[1], t[2]) ? 1 : 0;
        ASSERT_EQ(Picture(counts), Picture(expected))
            << "triangle " << i << ": (" << t[0].x << ", " << t[0].y << ") (" << t[1].x << ", "
            << t[1].y << ") (" << t[2].x << ", " << t[2].y << ") in 1/256";
    }
}

// Corners far beyond the screen (a picture figure scaled up by a script) still give the spans
// of the visible part, without overflow.
TEST(TriangleCoverTest, CornersFarOutsideGiveTheVisiblePart) {
    Counts counts(kW * kH, 0);
    const Corner a = P(-2000000000.0, -2000000000.0), b = P(2000000000.0, -2000000000.0),
                 c = P(-2000000000.0, 2000000000.0);
    Cover(counts, a, b, c);
    // The slanted edge runs from (2e9, -2e9) to (-2e9, 2e9) along x + y = 0: the whole field
    // lies beyond it, and the other half holds it all.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) EXPECT_EQ(counts[y * kW + x], 0) << x << ", " << y;
    Counts all(kW * kH, 0);
    Cover(all, b, P(2000000000.0, 2000000000.0), c);
    for (int v : all) EXPECT_EQ(v, 1);
}

TEST(TriangleCoverTest, FloatCornersGoToTheNearestGridStep) {
    EXPECT_EQ(TriangleGridCoordinate(10.0f), 10 * S);
    EXPECT_EQ(TriangleGridCoordinate(-0.5f), -S / 2);
    EXPECT_EQ(TriangleGridCoordinate(1.0f / 256.0f * 0.49f), 0);
    EXPECT_EQ(TriangleGridCoordinate(1.0f / 256.0f * 0.51f), 1);
    EXPECT_EQ(TriangleGridCoordinate(-1.0f / 256.0f * 0.51f), -1);
}

}  // namespace
