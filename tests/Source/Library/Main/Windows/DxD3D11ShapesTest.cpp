// What the Direct3D 11 shapes hand the device: the vertices of each batched shape, the points and
// spans of the circle and ellipse walks (checked as the pixel rows they cover), their clipping to
// the draw area and their blocks of 2,000 vertices, and the shape colour.
#include "Main/Windows/DxD3D11Shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/Windows/DxD3D11Api.h"

namespace ZiDaz {
namespace {

constexpr float kZ = 0.2f;
constexpr std::uint32_t kColor = 0x80C0A040;

bool Near(float a, float b) {
    return std::fabs(a - b) < 1e-5f;
}

::testing::AssertionResult At(const D3D11ShapeVertex& v, float x, float y) {
    if (Near(v.x, x) && Near(v.y, y) && Near(v.z, kZ) && v.rhw == 1.0f && v.color == kColor)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "vertex (" << v.x << ", " << v.y << ", " << v.z << ", " << v.rhw << ", " << std::hex
           << v.color << ") expected (" << std::dec << x << ", " << y << ")";
}

// The shape colour needs the device's reading of a colour (0x00RRGGBB as it is).
class D3D11ShapeColorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kept_ = GraphicsSystemState.DevicePresent;
        GraphicsSystemState.DevicePresent = 1;
    }
    void TearDown() override { GraphicsSystemState.DevicePresent = kept_; }
    int kept_ = 0;
};

TEST_F(D3D11ShapeColorTest, ChannelsAreScaledByTheirBrightnessByteAndAlphaIsKept) {
    struct Case {
        const char* name;
        std::uint32_t color, current;
        int bgra;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"white brightness keeps the colour, B G R A in memory", 0x00E08040, 0x80FFFFFF, 1,
         0x80E08040},
        {"brightness 128 makes a red of 255 into 128", 0x00FF0000, 0xFF808080, 1, 0xFF800000},
        {"each channel by its own byte, truncated", 0x00FFFFFF, 0x40102030, 1, 0x40102030},
        {"the division truncates: 200 x 100 / 255 = 78", 0x00C8C8C8, 0x00646464, 1, 0x004E4E4E},
        {"R G B A in memory without the byte-order capability", 0x00E08040, 0x80FFFFFF, 0,
         0x804080E0},
        {"the brightness bytes are taken in memory order in both orders", 0x00FFFFFF, 0x10203040, 0,
         0x10203040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(D3D11ShapeColor(c.color, c.current, c.bgra), c.expected);
    }
}

// ---- Batched shapes ----

// The pixels an axis-aligned triangle pair covers (top-left rule on integer edges: a quad from
// (x1, y1) to (x2, y2) covers x1..x2 - 1, y1..y2 - 1).
std::map<std::pair<int, int>, int> Coverage(const D3D11ShapeVertex* v, int count) {
    std::map<std::pair<int, int>, int> hits;
    for (int q = 0; q + 6 <= count; q += 6) {
        float x1 = v[q].x, x2 = v[q].x, y1 = v[q].y, y2 = v[q].y;
        for (int k = 0; k < 6; ++k) {
            x1 = std::min(x1, v[q + k].x);
            x2 = std::max(x2, v[q + k].x);
            y1 = std::min(y1, v[q + k].y);
            y2 = std::max(y2, v[q + k].y);
        }
        for (int y = static_cast<int>(y1); y < static_cast<int>(y2); ++y)
            for (int x = static_cast<int>(x1); x < static_cast<int>(x2); ++x) ++hits[{x, y}];
    }
    return hits;
}

TEST(D3D11ShapeGeometryTest, FilledRectanglesAreOrderedAndClippedToTheDrawArea) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        RECT area;
        int count;
        int left, top, right, bottom;
    };
    const Case cases[] = {
        {"corners in any order", 10, 10, 5, 20, {0, 0, 640, 480}, 6, 5, 10, 10, 20},
        {"both corners swapped", 30, 40, 10, 20, {0, 0, 640, 480}, 6, 10, 20, 30, 40},
        {"cut by the area", -5, 470, 20, 500, {0, 0, 640, 480}, 6, 0, 470, 20, 480},
        {"cut by an inner area", 0, 0, 100, 100, {10, 20, 30, 40}, 6, 10, 20, 30, 40},
        {"wholly outside", 700, 10, 720, 20, {0, 0, 640, 480}, 0, 0, 0, 0, 0},
        {"no width", 10, 10, 10, 20, {0, 0, 640, 480}, 0, 0, 0, 0, 0},
        {"one pixel", 3, 4, 4, 5, {0, 0, 640, 480}, 6, 3, 4, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11ShapeVertex v[6];
        ASSERT_EQ(D3D11FillRectangleVertices(c.x1, c.y1, c.x2, c.y2, c.area, kZ, kColor, v),
                  c.count);
        if (c.count == 0) continue;
        const float l = static_cast<float>(c.left), t = static_cast<float>(c.top),
                    r = static_cast<float>(c.right), b = static_cast<float>(c.bottom);
        EXPECT_TRUE(At(v[0], l, t));
        EXPECT_TRUE(At(v[1], r, t));
        EXPECT_TRUE(At(v[2], l, b));
        EXPECT_TRUE(At(v[3], r, b));
        EXPECT_TRUE(At(v[4], l, b));
        EXPECT_TRUE(At(v[5], r, t));
    }
}

TEST(D3D11ShapeGeometryTest, RectangleOutlinesCoverTheBorderOnceWhateverTheCornerOrder) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        int left, top, right, bottom;  // the square whose border is drawn
    };
    const Case cases[] = {
        {"4 x 4", 0, 0, 4, 4, 0, 0, 4, 4},
        {"given from the other corner", 4, 4, 0, 0, 0, 0, 4, 4},
        // A picture figure mirrored by a negative zoom gives one axis the other way round.
        {"mirrored left to right", 4, 0, 0, 4, 0, 0, 4, 4},
        {"upside down", 0, 4, 4, 0, 0, 0, 4, 4},
        {"odd size 5 x 3", 10, 20, 15, 23, 10, 20, 15, 23},
        {"2 x 2: no inside", 7, 7, 9, 9, 7, 7, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11ShapeVertex v[24];
        // The bars that show: a 2 x 2 box has no bottom bar between its sides.
        const RECT all{0, 0, 100, 100};
        const int n = D3D11OutlineRectangleVertices(c.x1, c.y1, c.x2, c.y2, all, kZ, kColor, v);
        ASSERT_EQ(n % 6, 0);
        const auto hits = Coverage(v, n);
        int border = 0;
        for (int y = c.top; y < c.bottom; ++y)
            for (int x = c.left; x < c.right; ++x) {
                const bool edge =
                    x == c.left || x == c.right - 1 || y == c.top || y == c.bottom - 1;
                const auto it = hits.find({x, y});
                const int n = it == hits.end() ? 0 : it->second;
                EXPECT_EQ(n, edge ? 1 : 0) << "pixel " << x << "," << y;
                border += edge;
            }
        int total = 0;
        for (const auto& [pixel, n] : hits) total += n;
        EXPECT_EQ(total, border);  // nothing outside the square
    }
}

TEST(D3D11ShapeGeometryTest, LinesRunThroughPixelCentresAndAxisLinesStopShort) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        float ax, ay, bx, by;
    };
    const Case cases[] = {
        {"rightwards", 0, 0, 10, 0, 0.4f, 0.5f, 10.4f, 0.5f},
        {"leftwards", 10, 0, 0, 0, 10.6f, 0.5f, 0.6f, 0.5f},
        {"downwards", 3, 2, 3, 9, 3.5f, 2.4f, 3.5f, 9.4f},
        {"upwards", 3, 9, 3, 2, 3.5f, 9.6f, 3.5f, 2.6f},
        {"slanted: no shift", 10, 100, 100, 150, 10.5f, 100.5f, 100.5f, 150.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11ShapeVertex v[2];
        ASSERT_EQ(D3D11LineVertices(c.x1, c.y1, c.x2, c.y2, kZ, kColor, v), 2);
        EXPECT_TRUE(At(v[0], c.ax, c.ay));
        EXPECT_TRUE(At(v[1], c.bx, c.by));
    }
    D3D11ShapeVertex v[2];
    EXPECT_EQ(D3D11LineVertices(5, 5, 5, 5, kZ, kColor, v), 0);
}

TEST(D3D11ShapeGeometryTest, FilledTrianglesAreTurnedToTheWindingTheCullModeKeeps) {
    // P1 (0, 0), P2 (10, 0), P3 (0, 10): E = 100 > 0. The reverse order has E = -100.
    struct Case {
        const char* name;
        int cull;
        bool reversed;  // given as P1, P3, P2
        bool turned;
    };
    const Case cases[] = {
        {"no culling keeps the order", 0, false, false},
        {"no culling keeps the reverse order", 0, true, false},
        {"cull 1 keeps E > 0", 1, false, false},
        {"cull 1 turns E < 0", 1, true, true},
        {"cull 2 keeps E < 0", 2, true, false},
        {"cull 2 turns E > 0", 2, false, true},
        {"another value keeps the order", 7, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int x2 = c.reversed ? 0 : 10, y2 = c.reversed ? 10 : 0;
        const int x3 = c.reversed ? 10 : 0, y3 = c.reversed ? 0 : 10;
        D3D11ShapeVertex v[6];
        ASSERT_EQ(D3D11TriangleVertices(0, 0, x2, y2, x3, y3, c.cull, kZ, kColor, v), 3);
        EXPECT_TRUE(At(v[0], 0, 0));
        EXPECT_TRUE(At(v[1], static_cast<float>(c.turned ? x3 : x2),
                       static_cast<float>(c.turned ? y3 : y2)));
        EXPECT_TRUE(At(v[2], static_cast<float>(c.turned ? x2 : x3),
                       static_cast<float>(c.turned ? y2 : y3)));
    }
    // A degenerate triangle (E = 0) is turned under cull 1 and under cull 2.
    for (int cull : {1, 2}) {
        D3D11ShapeVertex v[6];
        D3D11TriangleVertices(0, 0, 5, 5, 10, 10, cull, kZ, kColor, v);
        EXPECT_TRUE(At(v[1], 10, 10)) << cull;
    }
    // Coordinates whose products overflow 32 bits still give the right winding.
    D3D11ShapeVertex v[6];
    D3D11TriangleVertices(-60000, -60000, 60000, -60000, -60000, 60000, 1, kZ, kColor, v);
    EXPECT_TRUE(At(v[1], 60000, -60000));
}

TEST(D3D11ShapeGeometryTest, OutlinedQuadsAreClosedSegmentLists) {
    const float corners[8] = {1.5f, 2.0f, 30.0f, 2.25f, 31.0f, 40.0f, 0.5f, 41.0f};
    D3D11ShapeVertex q[8];
    ASSERT_EQ(D3D11QuadVertices(corners, 0, kZ, kColor, q), 8);
    const int ring[8] = {0, 1, 1, 2, 2, 3, 3, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(At(q[i], corners[2 * ring[i]], corners[2 * ring[i] + 1])) << i;
    ASSERT_EQ(D3D11QuadVertices(corners, 1, kZ, kColor, q), 6);
    const int fill[6] = {0, 1, 3, 2, 3, 1};  // P1 P2 P4, P3 P4 P2: no offset
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(At(q[i], corners[2 * fill[i]], corners[2 * fill[i] + 1])) << i;
}

// ---- Walked shapes ----

// What the walks hand the device, as blocks and as the pixels they stand for.
struct Recording {
    std::vector<int> blockSizes;
    std::vector<int> topologies;
    std::vector<D3D11ShapeVertex> vertices;
    std::set<std::pair<long long, long long>> points;
    std::vector<std::pair<int, std::pair<int, int>>> spans;  // row, first and last pixel

    static int Draw(void* context, int topology, const D3D11ShapeVertex* v, int count) {
        auto* r = static_cast<Recording*>(context);
        r->blockSizes.push_back(count);
        r->topologies.push_back(topology);
        for (int i = 0; i < count; ++i) r->vertices.push_back(v[i]);
        if (topology == 1) {
            for (int i = 0; i < count; ++i)
                r->points.insert({std::lround(v[i].x - 0.1f), std::lround(v[i].y - 0.1f)});
        } else {
            for (int i = 0; i + 1 < count; i += 2) {
                const int row = static_cast<int>(std::floor(v[i].y));
                const int first = static_cast<int>(std::lround(v[i].x - 0.1f));
                const int last = static_cast<int>(std::lround(v[i + 1].x - 0.1f)) - 1;
                r->spans.push_back({row, {first, last}});
            }
        }
        return 0;
    }
    // Half-widths of the rows from the first to the last drawn, for spans centred on cx.
    std::vector<int> HalfWidths(int cx) const {
        std::map<int, std::pair<int, int>> rows;
        for (const auto& [row, range] : spans) rows[row] = range;
        std::vector<int> out;
        for (const auto& [row, range] : rows) {
            EXPECT_EQ(cx - range.first, range.second - cx) << "row " << row << " not centred";
            out.push_back(range.second - cx);
        }
        return out;
    }
    int RowsDrawnTwice() const {
        std::map<int, int> n;
        int twice = 0;
        for (const auto& s : spans) twice += ++n[s.first] == 2;
        return twice;
    }
};

class D3D11WalkTest : public ::testing::Test {
  protected:
    D3D11ShapeEmitter Emitter(bool filled, RECT area = RECT{0, 0, 640, 480}, int capacity = 2000) {
        buffer_.assign(static_cast<std::size_t>(capacity), D3D11ShapeVertex{});
        rows_.assign(static_cast<std::size_t>(area.bottom > 0 ? area.bottom : 1), 0);
        return D3D11ShapeEmitter(area, kZ, kColor, buffer_.data(), capacity,
                                 filled ? rows_.data() : nullptr, filled ? 0.2f : 0.1f,
                                 &Recording::Draw, &out_);
    }
    Recording out_;
    std::vector<D3D11ShapeVertex> buffer_;
    std::vector<unsigned char> rows_;
};

TEST_F(D3D11WalkTest, FilledCirclesAndEllipsesCoverTheirRowsOnce) {
    struct Case {
        const char* name;
        bool circle;
        int rx, ry;
        std::vector<int> halfWidths;  // top row to bottom row
    };
    const std::vector<Case> cases = {
        {"circle of radius 0", true, 0, 0, {0}},
        {"circle of radius 1", true, 1, 1, {0, 1, 0}},
        {"circle of radius 2", true, 2, 2, {1, 2, 2, 2, 1}},
        {"circle of radius 3", true, 3, 3, {1, 2, 3, 3, 3, 2, 1}},
        {"wide ellipse 5 x 3", false, 5, 3, {2, 4, 5, 5, 5, 4, 2}},
        {"tall ellipse 2 x 5", false, 2, 5, {0, 1, 1, 1, 2, 2, 2, 1, 1, 1, 0}},
        {"ellipse 1 x 1: a plus sign", false, 1, 1, {0, 1, 0}},
        {"negative radii as positive", false, -5, -3, {2, 4, 5, 5, 5, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(true);
        if (c.circle)
            D3D11WalkCircle(e, 100, 50, c.rx, 1);
        else
            D3D11WalkEllipse(e, 100, 50, c.rx, c.ry, 1);
        EXPECT_EQ(out_.HalfWidths(100), c.halfWidths);
        EXPECT_EQ(out_.RowsDrawnTwice(), 0);
        ASSERT_FALSE(out_.spans.empty());
        const int rows = static_cast<int>(c.halfWidths.size());
        EXPECT_EQ(out_.spans.size(), static_cast<std::size_t>(rows));
        // Centred on the centre row.
        int top = out_.spans[0].first, bottom = top;
        for (const auto& s : out_.spans) {
            top = std::min(top, s.first);
            bottom = std::max(bottom, s.first);
        }
        EXPECT_EQ(top, 50 - rows / 2);
        EXPECT_EQ(bottom, 50 + rows / 2);
        for (int t : out_.topologies) EXPECT_EQ(t, 2);
    }
}

TEST_F(D3D11WalkTest, LargerFilledShapesAreSymmetricAndDrawEveryRowOnce) {
    // Odd and even radii, wide, tall and round: each row once, the halves mirror each other.
    struct Case {
        bool circle;
        int rx, ry;
    };
    const Case cases[] = {{true, 30, 30},  {true, 31, 31}, {false, 50, 25}, {false, 25, 50},
                          {false, 40, 40}, {false, 7, 30}, {false, 64, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rx) + " x " + std::to_string(c.ry));
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(true);
        if (c.circle)
            D3D11WalkCircle(e, 200, 200, c.rx, 1);
        else
            D3D11WalkEllipse(e, 200, 200, c.rx, c.ry, 1);
        EXPECT_EQ(out_.RowsDrawnTwice(), 0);
        std::map<int, std::pair<int, int>> rows;
        for (const auto& [row, range] : out_.spans) rows[row] = range;
        EXPECT_EQ(rows.begin()->first, 200 - c.ry);
        EXPECT_EQ(rows.rbegin()->first, 200 + c.ry);
        EXPECT_EQ(rows[200].second - 200, c.rx);
        for (const auto& [row, range] : rows) {
            const auto mirror = rows.find(400 - row);
            ASSERT_NE(mirror, rows.end()) << row;
            EXPECT_EQ(range, mirror->second) << row;
            EXPECT_EQ(200 - range.first, range.second - 200) << row;
        }
    }
}

TEST_F(D3D11WalkTest, OutlinesArePointsAroundTheCentre) {
    struct Case {
        const char* name;
        bool circle;
        int rx, ry;
        std::size_t points;
    };
    const Case cases[] = {
        {"circle of radius 1", true, 1, 1, 4},
        {"circle of radius 2", true, 2, 2, 12},
        {"circle of radius 5", true, 5, 5, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(false);
        D3D11WalkCircle(e, 100, 100, c.rx, 0);
        EXPECT_EQ(out_.points.size(), c.points);
        EXPECT_EQ(out_.points.count({100, 100}), 0u);
        for (const auto& [x, y] : out_.points) {
            EXPECT_EQ(out_.points.count({200 - x, y}), 1u) << x << "," << y;
            EXPECT_EQ(out_.points.count({x, 200 - y}), 1u) << x << "," << y;
        }
        for (int t : out_.topologies) EXPECT_EQ(t, 1);
    }
    out_ = Recording{};
    D3D11ShapeEmitter e = Emitter(false);
    D3D11WalkCircle(e, 100, 100, 1, 0);
    const std::set<std::pair<long long, long long>> plus = {
        {99, 100}, {101, 100}, {100, 99}, {100, 101}};
    EXPECT_EQ(out_.points, plus);
}

TEST_F(D3D11WalkTest, EllipseOutlinesReachTheEndsOfBothAxes) {
    for (const auto& [rx, ry] : std::vector<std::pair<int, int>>{{50, 25}, {25, 50}, {9, 9}}) {
        SCOPED_TRACE(std::to_string(rx) + " x " + std::to_string(ry));
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(false);
        D3D11WalkEllipse(e, 300, 200, rx, ry, 0);
        for (const auto& p : std::vector<std::pair<long long, long long>>{
                 {300 - rx, 200}, {300 + rx, 200}, {300, 200 - ry}, {300, 200 + ry}})
            EXPECT_EQ(out_.points.count(p), 1u) << p.first << "," << p.second;
        for (const auto& [x, y] : out_.points) {
            EXPECT_LE(std::abs(x - 300), rx);
            EXPECT_LE(std::abs(y - 200), ry);
        }
    }
}

TEST_F(D3D11WalkTest, PointsAndSpansSitAtTheirSmallShifts) {
    D3D11ShapeEmitter filled = Emitter(true);
    filled.Span(7, 3, 5);
    filled.Finish();
    ASSERT_EQ(out_.vertices.size(), 2u);
    EXPECT_TRUE(At(out_.vertices[0], 3.1f, 7.2f));
    EXPECT_TRUE(At(out_.vertices[1], 6.1f, 7.2f));
    out_ = Recording{};
    D3D11ShapeEmitter thick = Emitter(false);
    thick.Span(7, 3, 5);
    thick.Point(9, 4);
    thick.Finish();
    ASSERT_EQ(out_.vertices.size(), 3u);
    EXPECT_TRUE(At(out_.vertices[0], 3.1f, 7.1f));
    EXPECT_TRUE(At(out_.vertices[1], 6.1f, 7.1f));
    EXPECT_TRUE(At(out_.vertices[2], 9.1f, 4.1f));
    // A change between spans and points ends the block.
    EXPECT_EQ(out_.blockSizes, (std::vector<int>{2, 1}));
}

TEST_F(D3D11WalkTest, OnlyWhatLiesInTheDrawAreaIsDrawn) {
    const RECT area{10, 20, 50, 60};
    D3D11ShapeEmitter e = Emitter(true, area);
    e.Span(30, 0, 100);  // clamped to 10..49
    e.Span(30, 12, 13);  // the row is done
    e.Span(19, 12, 13);  // above
    e.Span(60, 12, 13);  // below
    e.Span(31, 0, 9);    // left of it
    e.Span(32, 50, 60);  // right of it
    e.Span(33, 9, 10);   // its last pixel is the area's first
    e.Point(9, 30);
    e.Point(50, 30);
    e.Point(10, 59);
    e.Point(49, 20);
    e.Finish();
    const std::vector<std::pair<int, std::pair<int, int>>> spans = {{30, {10, 49}}, {33, {10, 10}}};
    EXPECT_EQ(out_.spans, spans);
    const std::set<std::pair<long long, long long>> points = {{10, 59}, {49, 20}};
    EXPECT_EQ(out_.points, points);
}

TEST_F(D3D11WalkTest, ShapesOutsideTheAreaDrawNothingAndPartlyOutsideOnesLoseOnlyThatPart) {
    D3D11ShapeEmitter gone = Emitter(true);
    D3D11WalkCircle(gone, -100, -100, 20, 1);
    D3D11WalkEllipse(gone, 900, 100, 20, 10, 0);
    EXPECT_TRUE(out_.blockSizes.empty());

    out_ = Recording{};
    D3D11ShapeEmitter cut = Emitter(true);
    D3D11WalkCircle(cut, 5, 100, 10, 1);
    ASSERT_EQ(out_.spans.size(), 21u);
    for (const auto& [row, range] : out_.spans) {
        EXPECT_GE(range.first, 0) << row;
        // The right half is whole: the left end lost only what lay left of column 0.
        EXPECT_EQ(range.first, std::max(0, 5 - (range.second - 5))) << row;
    }
    EXPECT_EQ(out_.spans[0], (std::pair<int, std::pair<int, int>>{100, {0, 15}}));
}

TEST_F(D3D11WalkTest, ManyVerticesGoToTheDeviceInBlocksOf2000) {
    D3D11ShapeEmitter e = Emitter(false);
    for (int i = 0; i < 2500; ++i) e.Point(i % 640, i / 640);
    e.Finish();
    EXPECT_EQ(out_.blockSizes, (std::vector<int>{2000, 500}));

    // A block never ends inside a span.
    out_ = Recording{};
    D3D11ShapeEmitter spans = Emitter(false, RECT{0, 0, 640, 480}, 5);
    for (int row = 0; row < 5; ++row) spans.Span(row, 0, 9);
    spans.Finish();
    EXPECT_EQ(out_.blockSizes, (std::vector<int>{4, 4, 2}));
    EXPECT_EQ(out_.spans.size(), 5u);

    // A big outline circle: the full blocks and the rest.
    out_ = Recording{};
    D3D11ShapeEmitter circle = Emitter(false);
    D3D11WalkCircle(circle, 320, 240, 230, 0);
    ASSERT_GE(out_.blockSizes.size(), 1u);
    int total = 0;
    for (std::size_t i = 0; i < out_.blockSizes.size(); ++i) {
        if (i + 1 < out_.blockSizes.size()) {
            EXPECT_EQ(out_.blockSizes[i], 2000);
        }
        total += out_.blockSizes[i];
    }
    EXPECT_EQ(static_cast<std::size_t>(total), out_.vertices.size());
}

// The circle walk one column at a time, as the device's circles are defined, into the same
// emitter: the oracle of the walk that jumps over the columns that cannot reach the area.
void StepCircle(D3D11ShapeEmitter& out, long long cx, long long cy, long long r, int fill) {
    long long x = 0, y = r, d = 3 - 2 * r;
    const auto step = [&] {
        if (d >= 0) {
            --y;
            d -= 4 * y;
        }
        d += 4 * x + 6;
        ++x;
    };
    if (!fill) {
        out.Point(cx - r, cy);
        out.Point(cx + r, cy);
        out.Point(cx, cy + r);
        out.Point(cx, cy - r);
        for (step(); x <= y; step()) {
            out.Point(cx - y, cy + x);
            out.Point(cx + y, cy + x);
            out.Point(cx + x, cy + y);
            out.Point(cx - x, cy + y);
            out.Point(cx + y, cy - x);
            out.Point(cx - y, cy - x);
            out.Point(cx + x, cy - y);
            out.Point(cx - x, cy - y);
        }
    } else {
        out.Span(cy, cx - r, cx + r);
        if (d >= 0) {
            out.Span(cy + r, cx, cx);
            out.Span(cy - r, cx, cx);
        }
        for (step(); x <= y; step()) {
            out.Span(cy + x, cx - y, cx + y);
            out.Span(cy - x, cx - y, cx + y);
            if (d >= 0) {
                out.Span(cy + y, cx - x, cx + x);
                out.Span(cy - y, cx - x, cx + x);
            }
        }
    }
    out.Finish();
}

// A circle far larger than the draw area only walks the columns that can reach it: every vertex
// is the one the column-by-column walk gives, in the same order, for areas on the circle's edge,
// inside it, on its diagonal and away from it, and a circle of radius 2e9 takes a few thousand
// steps instead of over a billion.
TEST_F(D3D11WalkTest, CirclesFarLargerThanTheAreaWalkOnlyWhereTheyCanBeSeen) {
    struct Case {
        long long cx, cy;
        int r;
    };
    std::vector<Case> cases;
    for (int r : {0, 1, 2, 3, 5, 8, 13, 40, 97, 300, 1001, 5000, 70001}) {
        // Centred on the area, then with the area at its top, at its right, on its upper-left
        // diagonal, just inside and just outside its edge.
        const long long diag = static_cast<long long>(r * 0.7071);
        for (const auto& [dx, dy] :
             std::vector<std::pair<long long, long long>>{{0, 0},
                                                          {0, r},
                                                          {-r, 0},
                                                          {diag, diag},
                                                          {diag - 30, diag + 25},
                                                          {r - 3, 17},
                                                          {-(r + 2), -5},
                                                          {40, r + 40}})
            cases.push_back({60 + dx, 50 + dy, r});
    }
    const RECT area{20, 10, 100, 90};
    const auto record = [&](bool stepped, const Case& c, int fill) {
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(fill != 0, area, 64);
        if (stepped)
            StepCircle(e, c.cx, c.cy, c.r, fill);
        else
            D3D11WalkCircle(e, static_cast<int>(c.cx), static_cast<int>(c.cy), c.r, fill);
        std::vector<std::pair<float, float>> v;
        for (const D3D11ShapeVertex& p : out_.vertices) v.push_back({p.x, p.y});
        return std::make_pair(v, out_.blockSizes);
    };
    for (const Case& c : cases) {
        for (int fill = 0; fill < 2; ++fill) {
            SCOPED_TRACE(testing::Message() << "radius " << c.r << " at (" << c.cx << ", " << c.cy
                                            << ") fill " << fill);
            EXPECT_EQ(record(false, c, fill), record(true, c, fill));
        }
    }
    // Centred on the screen (the outline lies far outside it, the fill covers it), and with its
    // right edge, then its top, crossing the screen.
    struct Huge {
        int cx, cy, fill;
        bool draws;
    };
    const Huge huge[] = {{320, 240, 0, false},
                         {320, 240, 1, true},
                         {-2000000000 + 300, 240, 0, true},
                         {-2000000000 + 300, 240, 1, true},
                         {320, 2000000000 + 100, 0, true},
                         {320, 2000000000 + 100, 1, true}};
    for (const Huge& h : huge) {
        SCOPED_TRACE(testing::Message() << "(" << h.cx << ", " << h.cy << ") fill " << h.fill);
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(h.fill != 0);
        const std::uint64_t before = D3D11ShapeWalkSteps();
        D3D11WalkCircle(e, h.cx, h.cy, 2000000000, h.fill);
        EXPECT_LT(D3D11ShapeWalkSteps() - before, 4000u);
        EXPECT_EQ(out_.vertices.empty(), !h.draws);
    }
}

// An ellipse walk stops once the rest of it cannot reach the area, one whose box misses the area
// is not walked, and one whose major offset keeps it out of the area for a long while is put on
// its own path just before it can be seen: what it draws is what the whole walk draws (on an area
// holding all of it) cut to the area, in the same order, nothing of the whole walk leaves the
// ellipse's box by more than a pixel, and huge ellipses take a few thousand steps.
TEST_F(D3D11WalkTest, EllipsesStopWalkingWhenTheRestCannotReachTheArea) {
    // The points and spans drawn, in order, each cut to the area (the part outside dropped).
    const auto drawn = [&](int cx, int cy, int rx, int ry, int fill, const RECT& area,
                           const RECT& cut) {
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(fill != 0, area);
        D3D11WalkEllipse(e, cx, cy, rx, ry, fill);
        std::vector<std::pair<int, std::pair<int, int>>> kept;
        for (const auto& [row, range] : out_.spans) {
            if (row < cut.top || row >= cut.bottom || range.second < cut.left ||
                range.first >= cut.right)
                continue;
            kept.push_back({row,
                            {std::max<int>(range.first, cut.left),
                             std::min<int>(range.second, cut.right - 1)}});
        }
        std::vector<std::pair<long long, long long>> points;
        for (const D3D11ShapeVertex& v : out_.vertices) {
            if (out_.topologies.empty() || out_.topologies[0] != 1) break;
            const long long x = std::lround(v.x - 0.1f), y = std::lround(v.y - 0.1f);
            if (x >= cut.left && x < cut.right && y >= cut.top && y < cut.bottom)
                points.push_back({x, y});
        }
        return std::make_pair(kept, points);
    };
    const RECT area{20, 10, 100, 90};
    for (const auto& [rx, ry] : std::vector<std::pair<int, int>>{{1, 1},
                                                                 {3, 2},
                                                                 {2, 3},
                                                                 {40, 40},
                                                                 {300, 7},
                                                                 {7, 300},
                                                                 {1500, 1490},
                                                                 {1490, 1500},
                                                                 {2500, 900},
                                                                 {900, 2500},
                                                                 {6000, 2500},
                                                                 {2500, 6000}}) {
        for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{0, 0},
                                                                     {rx, 0},
                                                                     {-rx, 0},
                                                                     {0, ry},
                                                                     {0, -ry},
                                                                     {rx - 5, ry / 2},
                                                                     {rx + 30, 0},
                                                                     {0, ry + 30},
                                                                     {-rx - 40, ry + 40},
                                                                     {rx / 2, -ry}}) {
            for (int fill = 0; fill < 2; ++fill) {
                SCOPED_TRACE(testing::Message() << rx << " x " << ry << " moved " << dx << ", "
                                                << dy << " fill " << fill);
                // The whole ellipse lies on rows from 0 on, where the row table holds.
                const int cx = 60 + dx + 3000, cy = 50 + dy + 3000;
                const RECT whole{cx - rx - 8, cy - ry - 8, cx + rx + 9, cy + ry + 9};
                const RECT moved{area.left + 3000, area.top + 3000, area.right + 3000,
                                 area.bottom + 3000};
                const auto all = drawn(cx, cy, rx, ry, fill, whole, whole);
                const auto cut = drawn(cx, cy, rx, ry, fill, whole, moved);
                for (const auto& [row, range] : all.first) {
                    EXPECT_GE(range.first, cx - rx - 1);
                    EXPECT_LE(range.second, cx + rx + 1);
                    EXPECT_GE(row, cy - ry - 1);
                    EXPECT_LE(row, cy + ry + 1);
                }
                for (const auto& [x, y] : all.second) {
                    EXPECT_LE(std::abs(x - cx), rx + 1);
                    EXPECT_LE(std::abs(y - cy), ry + 1);
                }
                EXPECT_EQ(drawn(cx, cy, rx, ry, fill, moved, moved), cut);
            }
        }
    }
    // Centred on the screen, wide and tall, outlined (far outside the screen) and filled wide
    // (covering it); and wholly beside the screen.
    struct Huge {
        int cx, cy, rx, ry, fill;
    };
    const Huge huge[] = {{320, 240, 2000000000, 1900000000, 0},
                         {320, 240, 1900000000, 2000000000, 0},
                         {320, 240, 2000000000, 1900000000, 1},
                         {320, 240, 2000000000, 300000, 0},
                         {320, 240, 2000000000, 300000, 1},
                         {320, 2000000000, 1000000000, 1000000, 1},
                         // Tall and filled, or outlined with its top crossing the screen: the walk
                         // is put straight on its own path a little before it can be seen.
                         {320, 240, 1000000000, 2000000000, 1},
                         {320, 240, 1000000, 3000000, 1},
                         {320, 2900100, 3000000, 2900000, 0},
                         {-2000000000, 240, 1000000000, 1000000000, 0}};
    for (const Huge& h : huge) {
        SCOPED_TRACE(testing::Message() << h.rx << " x " << h.ry << " at (" << h.cx << ", " << h.cy
                                        << ") fill " << h.fill);
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(h.fill != 0);
        const std::uint64_t before = D3D11ShapeWalkSteps();
        D3D11WalkEllipse(e, h.cx, h.cy, h.rx, h.ry, h.fill);
        EXPECT_LT(D3D11ShapeWalkSteps() - before, 4000u);
    }
    // Wide and filled, centred far below or above the area with its flat edge on it: the rows
    // short of the area are not walked; along the flat edge the walk steps column by column, as
    // far as its rows reach into the area (about sqrt(2 x 2e9 x 280) steps), where it walked
    // billions.
    const Huge flat[] = {{320, 2000000200, 2000000000, 2000000000, 1},
                         {320, -1999999800, 2000000100, 2000000000, 1}};
    for (const Huge& h : flat) {
        SCOPED_TRACE(testing::Message()
                     << h.rx << " x " << h.ry << " at (" << h.cx << ", " << h.cy << ")");
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(true);
        const std::uint64_t before = D3D11ShapeWalkSteps();
        D3D11WalkEllipse(e, h.cx, h.cy, h.rx, h.ry, h.fill);
        EXPECT_LT(D3D11ShapeWalkSteps() - before, 1100000u);
        // Every row from the edge to the far side of the area, once, centred on the centre column.
        std::map<int, std::pair<int, int>> rows;
        for (const auto& [row, range] : out_.spans) rows[row] = range;
        EXPECT_EQ(out_.RowsDrawnTwice(), 0);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.begin()->first, h.cy > 0 ? 200 : 0);
        EXPECT_EQ(rows.rbegin()->first, h.cy > 0 ? 479 : 200);
        EXPECT_EQ(rows.size(), h.cy > 0 ? 280u : 201u);
        for (const auto& [row, range] : rows)
            if (range.first > 0 && range.second < 639)
                EXPECT_EQ(range.first - 320, 320 - range.second) << row;
    }
}

TEST_F(D3D11WalkTest, ThickRingsAreTwoSpansWhereTheyHaveAHole) {
    struct Case {
        const char* name;
        bool circle;
        int rx, ry, thickness;
    };
    const Case cases[] = {
        {"circle of even thickness", true, 20, 20, 2},
        {"circle of odd thickness", true, 21, 21, 5},
        {"ellipse of even thickness", false, 40, 15, 4},
        {"ellipse of odd thickness", false, 15, 33, 3},
    };
    // The span tables are filled for the rows of the front end's draw area.
    const RECT keptArea = GraphicsSystemState.DrawSettings.DrawArea;
    GraphicsSystemState.DrawSettings.DrawArea = RECT{0, 0, 640, 480};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ThickSpanRow> table(480);
        if (c.circle)
            ComputeThickCircleSpans(200, 200, c.rx, c.thickness, table.data());
        else
            ASSERT_EQ(ComputeThickOvalSpans(200, 200, c.rx, c.ry, c.thickness, table.data()), 0);
        out_ = Recording{};
        D3D11ShapeEmitter e = Emitter(false);
        D3D11WalkThickSpans(e, table.data(), 0, 480);
        std::map<int, std::vector<std::pair<int, int>>> rows;
        for (const auto& [row, range] : out_.spans) rows[row].push_back(range);
        int holes = 0;
        for (int row = 0; row < 480; ++row) {
            const ThickSpanRow& s = table[row];
            if (s.Flags == 0) {
                EXPECT_EQ(rows.count(row), 0u) << row;
                continue;
            }
            const bool hole = (s.Flags & 0xC) && s.InnerLeft < s.InnerRight;
            std::vector<std::pair<int, int>> expected;
            if (hole)
                expected = {{s.OuterLeft, s.InnerLeft}, {s.InnerRight, s.OuterRight}};
            else
                expected = {{s.OuterLeft, s.OuterRight}};
            EXPECT_EQ(rows[row], expected) << row;
            holes += hole;
        }
        EXPECT_GT(holes, 0);
        for (const D3D11ShapeVertex& v : out_.vertices)
            EXPECT_TRUE(Near(v.y - std::floor(v.y), 0.1f));
    }
    GraphicsSystemState.DrawSettings.DrawArea = keptArea;
}

TEST(D3D11ShapeDeviceTest, EveryShapeAnswersMinusOneWithoutADevice) {
    ID3D11Device* kept = D3D11Api.device;
    D3D11Api.device = nullptr;
    const float q = 1.0f;
    EXPECT_EQ(G_D3D11_FillRectangle(0, 0, 10, 10, 0xFFFFFF), -1);
    EXPECT_EQ(G_D3D11_OutlineRectangle(0, 0, 10, 10, 0xFFFFFF), -1);
    EXPECT_EQ(G_D3D11_DrawLineSegment(0, 0, 10, 10, 0xFFFFFF), -1);
    EXPECT_EQ(G_D3D11_DrawLineSegment(3, 3, 3, 3, 0xFFFFFF), -1);
    EXPECT_EQ(G_D3D11_DrawTriangleShape(0, 0, 10, 0, 0, 10, 0xFFFFFF, 1), -1);
    EXPECT_EQ(G_D3D11_DrawQuadShape(q, q, q, q, q, q, q, q, 0xFFFFFF, 1), -1);
    EXPECT_EQ(G_D3D11_DrawCircle(10, 10, 5, 0xFFFFFF, 1, 0, 0), -1);
    EXPECT_EQ(G_D3D11_DrawEllipse(10, 10, 5, 3, 0xFFFFFF, 1, 0, 0), -1);
    EXPECT_EQ(G_D3D11_DrawThickCircle(10, 10, 5, 0xFFFFFF, 3), -1);
    EXPECT_EQ(G_D3D11_DrawThickEllipse(10, 10, 5, 3, 0xFFFFFF, 3), -1);
    EXPECT_EQ(G_D3D11_DrawUserVertices2D(nullptr, 0, 4, nullptr, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D11_DrawGraphList(nullptr, nullptr, nullptr), -1);
    D3D11Api.device = kept;
}

}  // namespace
}  // namespace ZiDaz
