// Shape drawing over a device that keeps every DrawPrimitiveUP with its vertices: which primitives
// and corners each shape sends, how the batch gathers them, how circles and ellipses are walked
// and cut to the draw area, and the degenerate inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9Shapes.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

using namespace ZiDaz;

namespace {

struct Vertex {
    float x, y, z, rhw;
    DWORD color;
};
static_assert(sizeof(Vertex) == 20);

struct Drawn {
    D3DPRIMITIVETYPE type;
    UINT primitives;
    std::vector<Vertex> vertices;
};

UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
    switch (type) {
        case D3DPT_POINTLIST:
            return primitives;
        case D3DPT_LINELIST:
            return primitives * 2;
        case D3DPT_LINESTRIP:
            return primitives + 1;
        case D3DPT_TRIANGLELIST:
            return primitives * 3;
        default:
            return primitives + 2;
    }
}

class DrawingDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* data,
                            UINT stride) override {
        Drawn d{type, primitives, {}};
        EXPECT_EQ(stride, sizeof(Vertex));
        const auto* v = static_cast<const Vertex*>(data);
        d.vertices.assign(v, v + VertexCount(type, primitives));
        draws.push_back(d);
        return D3D_OK;
    }
    HRESULT BeginScene() override { return D3D_OK; }
    std::vector<Drawn> draws;
};

class D3D9ShapesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keptBackEnd_ = D3D9BackEnd;
        keptKind_ = GraphicsBackendKind;
        keptTable_ = GetGraphicsBackendTable(1);
        keptPresent_ = GraphicsSystemState.DevicePresent;
        keptSettings_ = GraphicsSystemState.DrawSettings;
        D3D9StateCache = {};
        D3D9BackEnd.textureStageCount = 8;
        D3D9BackEnd.spanStartOffset = 0.0f;
        D3D9BackEnd.spanEndOffset = 0.0f;
        GraphicsSystemState.DevicePresent = 1;
        DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        d.DrawArea = RECT{0, 0, 640, 480};
        d.TwoDimDepth = 0.25f;
        d.CullMode = 0;
        D3D9StateCache.drawColor = 0xFFFFFFFF;
        D3D9StateCache.alphaTestFunc = -1;
        D3D9StateCache.stageSetupDirty = 1;
        table_.FlushVertexBatch = &G_D3D9_FlushVertexBatch;
        SetGraphicsBackendTable(1, &table_);
        GraphicsBackendKind = 1;
        D3D9Api.device = &device_;
        G_D3D9_InitBatchBuffers();
    }
    void TearDown() override {
        D3D9Api.device = nullptr;
        D3D9StateCache = {};
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(1, keptTable_);
        D3D9BackEnd = keptBackEnd_;
        GraphicsSystemState.DevicePresent = keptPresent_;
        GraphicsSystemState.DrawSettings = keptSettings_;
    }
    // Everything drawn so far, the batch included.
    const std::vector<Drawn>& Flushed() {
        G_D3D9_FlushVertexBatch(0);
        return device_.draws;
    }
    void SetArea(int left, int top, int right, int bottom) {
        GraphicsSystemState.DrawSettings.DrawArea = RECT{left, top, right, bottom};
    }

    DrawingDevice device_;
    GraphicsBackendTable table_{};
    D3D9BackEndRecord keptBackEnd_{};
    int keptKind_ = 0, keptPresent_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
    DrawSettingsData keptSettings_{};
};

using Points = std::vector<std::pair<float, float>>;

Points Positions(const Drawn& d) {
    Points out;
    for (const Vertex& v : d.vertices) out.emplace_back(v.x, v.y);
    return out;
}

Points Quad(float x1, float y1, float x2, float y2) {
    return {{x1, y1}, {x2, y1}, {x1, y2}, {x2, y2}, {x1, y2}, {x2, y1}};
}

struct RectangleCase {
    const char* what;
    int x1, y1, x2, y2;
    Points expected;  // empty: nothing drawn
};

TEST_F(D3D9ShapesTest, AFilledRectangleIsOneClippedQuadWhateverTheCornerOrder) {
    const RectangleCase cases[] = {
        {"in order", 5, 5, 20, 20, Quad(5, 5, 20, 20)},
        {"reversed", 20, 20, 5, 5, Quad(5, 5, 20, 20)},
        {"no width", 5, 5, 5, 20, {}},
        {"cut at the area", -10, 470, 30, 500, Quad(0, 470, 30, 480)},
        {"outside", 700, 10, 800, 20, {}},
    };
    for (const RectangleCase& t : cases) {
        SCOPED_TRACE(t.what);
        device_.draws.clear();
        EXPECT_EQ(G_D3D9_FillRectangle(t.x1, t.y1, t.x2, t.y2, 0xFFFFFF), 0);
        const std::vector<Drawn>& drawn = Flushed();
        if (t.expected.empty()) {
            EXPECT_TRUE(drawn.empty());
            continue;
        }
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].type, D3DPT_TRIANGLELIST);
        EXPECT_EQ(Positions(drawn[0]), t.expected);
        for (const Vertex& v : drawn[0].vertices) {
            EXPECT_EQ(v.z, 0.25f);
            EXPECT_EQ(v.rhw, 1.0f);
        }
    }
}

TEST_F(D3D9ShapesTest, ShapesInARowShareOneDrawUntilThePrimitiveTypeChanges) {
    G_D3D9_FillRectangle(0, 0, 10, 10, 0xFFFFFF);
    G_D3D9_FillRectangle(20, 0, 30, 10, 0xFFFFFF);
    G_D3D9_DrawTriangleShape(0, 0, 10, 0, 0, 10, 0xFFFFFF, 1);
    EXPECT_TRUE(device_.draws.empty());
    // A line needs a line list: the triangles queued so far are drawn first.
    G_D3D9_DrawLineSegment(0, 50, 10, 50, 0xFFFFFF);
    ASSERT_EQ(device_.draws.size(), 1u);
    EXPECT_EQ(device_.draws[0].type, D3DPT_TRIANGLELIST);
    EXPECT_EQ(device_.draws[0].primitives, 5u);
    // A triangle's outline is three lines in the same list: a level and an upright edge of one
    // segment each, and a diagonal of ten steps, each step a segment of its own.
    G_D3D9_DrawTriangleShape(0, 0, 10, 0, 0, 10, 0xFFFFFF, 0);
    const std::vector<Drawn>& drawn = Flushed();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].type, D3DPT_LINELIST);
    EXPECT_EQ(drawn[1].primitives, 1u + 1u + 10u + 1u);
}

TEST_F(D3D9ShapesTest, AnOutlineCoversEachEdgePixelOnce) {
    G_D3D9_OutlineRectangle(15, 10, 5, 5, 0xFFFFFF);
    const std::vector<Drawn>& drawn = Flushed();
    ASSERT_EQ(drawn.size(), 1u);
    Points expected;
    for (const Points& q :
         {Quad(5, 5, 15, 6), Quad(14, 6, 15, 10), Quad(5, 6, 6, 10), Quad(6, 9, 14, 10)})
        expected.insert(expected.end(), q.begin(), q.end());
    EXPECT_EQ(Positions(drawn[0]), expected);
    // One pixel wide: the left and right columns lie on the same pixels.
    device_.draws.clear();
    G_D3D9_OutlineRectangle(5, 5, 6, 10, 0xFFFFFF);
    const Points one = Positions(Flushed()[0]);
    EXPECT_EQ(Points(one.begin() + 6, one.begin() + 12),
              Points(one.begin() + 12, one.begin() + 18));
}

struct LineCase {
    const char* what;
    int x1, y1, x2, y2;
    Points expected;
};

TEST_F(D3D9ShapesTest, ALineStopsShortOfItsEndPoint) {
    const LineCase cases[] = {
        {"rightwards", 0, 10, 100, 10, {{0, 10}, {99.9f, 10}}},
        {"downwards", 3, 0, 3, 50, {{3, 0}, {3, 49.9f}}},
        // A line is laid as its runs of one row or column, each from its left or top end: drawn
        // leftwards or upwards, from the pixel after its end point to its first pixel.
        {"leftwards", 100, 10, 0, 10, {{1, 10}, {100.9f, 10}}},
        {"upwards", 3, 50, 3, 0, {{3, 1}, {3, 50.9f}}},
        {"slanted", 0, 0, 4, 2, {{0, 0}, {0.9f, 0}, {1, 1}, {2.9f, 1}, {3, 2}, {3.9f, 2}}},
        {"slanted upwards", 1, 3, 0, 0, {{1, 2}, {1, 3.9f}, {0, 1}, {0, 1.9f}}},
        {"a point", 7, 7, 7, 7, {}},
    };
    for (const LineCase& t : cases) {
        SCOPED_TRACE(t.what);
        device_.draws.clear();
        EXPECT_EQ(G_D3D9_DrawLineSegment(t.x1, t.y1, t.x2, t.y2, 0xFFFFFF), 0);
        const std::vector<Drawn>& drawn = Flushed();
        if (t.expected.empty()) {
            EXPECT_TRUE(drawn.empty());
            continue;
        }
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].type, D3DPT_LINELIST);
        EXPECT_EQ(Positions(drawn[0]), t.expected);
    }
}

struct TriangleCase {
    const char* what;
    int cull;
    int x3, y3;
    bool turned;
};

TEST_F(D3D9ShapesTest, AFilledTriangleIsTurnedToTheWindingCullingKeeps) {
    // (0, 0), (10, 0), (x3, y3): clockwise on screen when y3 > 0.
    const TriangleCase cases[] = {
        {"no culling", 0, 0, 10, false},
        {"cull 1, clockwise", 1, 0, 10, false},
        {"cull 1, counter-clockwise", 1, 0, -10, true},
        {"cull 2, clockwise", 2, 0, 10, true},
        {"cull 2, counter-clockwise", 2, 0, -10, false},
    };
    for (const TriangleCase& t : cases) {
        SCOPED_TRACE(t.what);
        device_.draws.clear();
        GraphicsSystemState.DrawSettings.CullMode = t.cull;
        G_D3D9_DrawTriangleShape(0, 0, 10, 0, t.x3, t.y3, 0xFFFFFF, 1);
        const Points p = Positions(Flushed().at(0));
        // The corners half a pixel up and left, where this device has the pixel corners.
        const float x3 = float(t.x3) - 0.5f, y3 = float(t.y3) - 0.5f;
        const Points in = {{-0.5f, -0.5f}, {9.5f, -0.5f}, {x3, y3}};
        const Points turned = {{-0.5f, -0.5f}, {x3, y3}, {9.5f, -0.5f}};
        EXPECT_EQ(p, t.turned ? turned : in);
    }
}

TEST_F(D3D9ShapesTest, AFourCornerShapeIsDrawnAtOnceAsAStripThatDoesNotFold) {
    G_D3D9_DrawQuadShape(0, 0, 10, 0, 10, 10, 0, 10, 0xFFFFFF, 1);
    ASSERT_EQ(device_.draws.size(), 1u);
    EXPECT_EQ(device_.draws[0].type, D3DPT_TRIANGLESTRIP);
    // Filled, the corners half a pixel up and left, where this device has the pixel corners.
    const Points square = {{-0.5f, -0.5f}, {9.5f, -0.5f}, {-0.5f, 9.5f}, {9.5f, 9.5f}};
    EXPECT_EQ(Positions(device_.draws[0]), square);
    // The same square given the other way round swaps the second and fourth corner.
    G_D3D9_DrawQuadShape(0, 0, 0, 10, 10, 10, 10, 0, 0xFFFFFF, 1);
    EXPECT_EQ(Positions(device_.draws[1]), square);
    G_D3D9_DrawQuadShape(0, 0, 10, 0, 10, 10, 0, 10, 0xFFFFFF, 0);
    EXPECT_EQ(device_.draws[2].type, D3DPT_LINESTRIP);
    EXPECT_EQ(Positions(device_.draws[2]), (Points{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
}

TEST_F(D3D9ShapesTest, TheShapeColourIsScaledByTheBrightnessAndCarriesTheBlendParameter) {
    D3D9StateCache.drawColor = 0x80FF8000;
    G_D3D9_FillRectangle(0, 0, 4, 4, 0x00FFFFFF);
    G_D3D9_FillRectangle(0, 0, 4, 4, 0x00204060);
    const std::vector<Drawn>& drawn = Flushed();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].vertices[0].color, 0x80FF8000u);
    // Green 0x40 at brightness 0x80: 0x40 * 0x80 / 255 = 0x20.
    EXPECT_EQ(drawn[0].vertices[6].color, 0x80202000u);
}

TEST_F(D3D9ShapesTest, ACircleOfRadiusZeroPlotsItsCentreFourTimes) {
    EXPECT_EQ(G_D3D_DrawCircle(30, 40, 0, 0xFFFFFF, 0, 0, 0), 0);
    ASSERT_EQ(device_.draws.size(), 1u);
    EXPECT_EQ(device_.draws[0].type, D3DPT_POINTLIST);
    EXPECT_EQ(Positions(device_.draws[0]), (Points(4, {30.0f, 40.0f})));
}

TEST_F(D3D9ShapesTest, CircleOutlinesAreSymmetricCutToTheAreaAndDrawnInBlocks) {
    G_D3D_DrawCircle(100, 100, 10, 0xFFFFFF, 0, 0, 0);
    ASSERT_EQ(device_.draws.size(), 1u);
    std::set<std::pair<float, float>> points;
    for (auto [x, y] : Positions(device_.draws[0])) points.insert({x - 100, y - 100});
    for (auto [x, y] : points) {
        EXPECT_TRUE(points.count({-x, y}) && points.count({x, -y}) && points.count({y, x}));
        EXPECT_NEAR(std::sqrt(x * x + y * y), 10.0, 0.75);
    }
    EXPECT_TRUE(points.count({10, 0}) && points.count({0, -10}));
    // The pulls move what lies right of or below the centre one pixel in.
    device_.draws.clear();
    G_D3D_DrawCircle(100, 100, 10, 0xFFFFFF, 0, 1, 1);
    for (auto [x, y] : Positions(device_.draws.at(0))) {
        EXPECT_LE(x, 109.0f);
        EXPECT_LE(y, 109.0f);
    }
    // Nothing outside the area is sent, and a circle wholly outside sends nothing.
    device_.draws.clear();
    G_D3D_DrawCircle(-50, -50, 10, 0xFFFFFF, 0, 0, 0);
    G_D3D_DrawCircle(0, 0, 10, 0xFFFFFF, 0, 0, 0);
    ASSERT_EQ(device_.draws.size(), 1u);
    for (auto [x, y] : Positions(device_.draws[0])) EXPECT_TRUE(x >= 0 && y >= 0);
    // More visible points than the work buffer holds go out in several calls.
    device_.draws.clear();
    SetArea(0, 0, 1200, 1200);
    G_D3D_DrawCircle(600, 600, 500, 0xFFFFFF, 0, 0, 0);
    ASSERT_GE(device_.draws.size(), 2u);
    for (const Drawn& d : device_.draws) EXPECT_LE(d.primitives, 2000u);
}

// Rows of the spans drawn, each with its first and last pixel.
std::map<int, std::pair<float, float>> Spans(const std::vector<Drawn>& drawn, int* repeats) {
    std::map<int, std::pair<float, float>> rows;
    *repeats = 0;
    for (const Drawn& d : drawn) {
        EXPECT_EQ(d.type, D3DPT_LINELIST);
        for (size_t i = 0; i + 1 < d.vertices.size(); i += 2) {
            const int y = static_cast<int>(d.vertices[i].y);
            if (rows.count(y)) ++*repeats;
            rows[y] = {d.vertices[i].x, d.vertices[i + 1].x - 1};
        }
    }
    return rows;
}

TEST_F(D3D9ShapesTest, FilledCirclesAndEllipsesDrawEachScanlineOnce) {
    struct Case {
        const char* what;
        int rx, ry;  // ry 0: a circle of radius rx
    };
    const Case cases[] = {{"circle", 12, 0}, {"wide ellipse", 20, 7}, {"tall ellipse", 6, 15}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        device_.draws.clear();
        if (t.ry == 0)
            EXPECT_EQ(G_D3D_DrawCircle(100, 100, t.rx, 0xFFFFFF, 1, 0, 0), 0);
        else
            EXPECT_EQ(G_D3D9_DrawEllipse(100, 100, t.rx, t.ry, 0xFFFFFF, 1, 0, 0), 0);
        const int ry = t.ry == 0 ? t.rx : t.ry;
        int repeats = 0;
        const auto rows = Spans(device_.draws, &repeats);
        EXPECT_EQ(repeats, 0);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.begin()->first, 100 - ry);
        EXPECT_EQ(rows.rbegin()->first, 100 + ry);
        EXPECT_EQ(rows.size(), static_cast<size_t>(2 * ry + 1));
        for (auto [y, span] : rows) {
            EXPECT_FLOAT_EQ(span.first - 100, 100 - span.second) << y;
            EXPECT_FLOAT_EQ(rows.at(200 - y).first, span.first) << y;
        }
        if (t.ry <= t.rx) {
            EXPECT_FLOAT_EQ(rows.at(100).first, 100.0f - t.rx);
        }
    }
}

TEST_F(D3D9ShapesTest, FilledSpansAreCutToTheAreaAndMovedByTheSpanOffsets) {
    SetArea(95, 0, 640, 480);
    D3D9BackEnd.spanStartOffset = -0.5f;
    D3D9BackEnd.spanEndOffset = -0.5f;
    G_D3D_DrawCircle(100, 100, 10, 0xFFFFFF, 1, 0, 0);
    ASSERT_FALSE(device_.draws.empty());
    for (const Drawn& d : device_.draws)
        for (size_t i = 0; i < d.vertices.size(); i += 2) {
            EXPECT_GE(d.vertices[i].x, 94.5f);
            EXPECT_LE(d.vertices[i + 1].x, 110.5f);
        }
}

TEST_F(D3D9ShapesTest, AnEllipseOutlineReachesItsFourAxisEnds) {
    G_D3D9_DrawEllipse(20, 20, 5, 3, 0xFFFFFF, 0, 0, 0);
    ASSERT_EQ(device_.draws.size(), 1u);
    std::set<std::pair<float, float>> points;
    for (auto [x, y] : Positions(device_.draws[0])) {
        points.insert({x, y});
        EXPECT_LE(std::abs(x - 20), 5.0f);
        EXPECT_LE(std::abs(y - 20), 3.0f);
    }
    for (auto p : {std::pair{25.0f, 20.0f}, {15.0f, 20.0f}, {20.0f, 23.0f}, {20.0f, 17.0f}})
        EXPECT_TRUE(points.count(p)) << p.first << "," << p.second;
}

// Circles and ellipses of absurd sizes (the largest radius, thin, flat, centred far away) walk
// only the offsets that can reach the 640 x 480 area, and draw there what they always drew: every
// row of a filled shape once, outlines only where the shape crosses the area.
TEST_F(D3D9ShapesTest, HugeCirclesAndEllipsesWalkOnlyWhatTheAreaCanShow) {
    constexpr int kMax = 2147483647;
    using Check = std::function<void(const std::vector<Drawn>&)>;
    // Filled: rows first..last, each drawn once; span(y, left, right) checks each.
    const auto filled = [](int first, int last, std::function<void(int, float, float)> span) {
        return [=](const std::vector<Drawn>& drawn) {
            int repeats = 0;
            const auto rows = Spans(drawn, &repeats);
            EXPECT_EQ(repeats, 0);
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(rows.begin()->first, first);
            EXPECT_EQ(rows.rbegin()->first, last);
            EXPECT_EQ(rows.size(), static_cast<size_t>(last - first + 1));
            for (auto [y, s] : rows) span(y, s.first, s.second);
        };
    };
    const auto across = [](int y, float left, float right) {
        EXPECT_EQ(left, 0.0f) << y;
        EXPECT_EQ(right, 639.0f) << y;
    };
    // Outlines: the rows and the columns of the points sent.
    const auto points = [](std::function<void(const std::set<float>&, const std::set<float>&)> f) {
        return [=](const std::vector<Drawn>& drawn) {
            std::set<float> xs, ys;
            for (const Drawn& d : drawn)
                for (auto [x, y] : Positions(d)) {
                    xs.insert(x);
                    ys.insert(y);
                }
            f(xs, ys);
        };
    };
    const auto nothing = [](const std::vector<Drawn>& drawn) { EXPECT_TRUE(drawn.empty()); };
    const auto within = [](const std::set<float>& seen, std::set<float> allowed) {
        for (float v : seen) EXPECT_TRUE(allowed.count(v)) << v;
    };
    struct Case {
        const char* what;
        std::function<int()> draw;
        Check check;
        // The most steps: a few for each row and column of the area, unless the case says more.
        std::uint64_t most = 4u * (640 + 480);
    };
    const Case cases[] = {
        {"filled circle of the largest radius",
         [] { return G_D3D_DrawCircle(320, 240, kMax, 0xFFFFFF, 1, 0, 0); },
         filled(0, 479, across)},
        {"outline of a circle of the largest radius round the area",
         [] { return G_D3D_DrawCircle(320, 240, kMax, 0xFFFFFF, 0, 0, 0); }, nothing},
        {"filled ellipse of the largest height",
         [] { return G_D3D9_DrawEllipse(320, 240, 40, kMax, 0xFFFFFF, 1, 1, 1); },
         filled(0, 479,
                [](int y, float left, float right) {
                    // 39 or 40 pixels either side of the centre column this near the centre.
                    EXPECT_EQ(left - 320, 319 - right) << y;
                    EXPECT_TRUE(left == 280 || left == 281) << y << " " << left;
                })},
        {"filled flat ellipse of the largest width",
         [] { return G_D3D9_DrawEllipse(320, 240, kMax, 2, 0xFFFFFF, 1, 1, 0); },
         filled(238, 242,
                [&](int y, float left, float right) {
                    if (y != 238 && y != 242) across(y, left, right);
                    EXPECT_EQ(left - 320, 319 - right) << y;
                })},
        {"outline of a flat ellipse of the largest width",
         [] { return G_D3D9_DrawEllipse(320, 240, kMax, 3, 0xFFFFFF, 0, 0, 0); },
         points([&](const std::set<float>& xs, const std::set<float>& ys) {
             EXPECT_EQ(xs.size(), 640u);
             within(ys, {237, 238, 242, 243});
             EXPECT_TRUE(ys.count(237) && ys.count(243));
         })},
        {"outline of a tall ellipse of the largest height",
         [] { return G_D3D9_DrawEllipse(320, 240, 3, -kMax, 0xFFFFFF, 0, 0, 0); },
         points([&](const std::set<float>& xs, const std::set<float>& ys) {
             EXPECT_EQ(ys.size(), 480u);
             within(xs, {317, 318, 322, 323});
             EXPECT_TRUE(xs.count(317) && xs.count(323));
         })},
        {"filled ellipse centred far off the area",
         [] { return G_D3D9_DrawEllipse(-1000000000, 240, 999999000, 50, 0xFFFFFF, 1, 0, 0); },
         nothing},
        {"filled circle centred far off the area",
         [] { return G_D3D_DrawCircle(320, -2000000000, 1999999000, 0xFFFFFF, 1, 0, 0); }, nothing},
        // Shapes centred far away whose edge crosses the area: the walk ends where its offsets
        // fall short of the area. A circle's walk steps along its flat top column by column, as
        // far as its rows reach into the area: about sqrt(2 x 2e9 x 280) steps.
        {"filled circle centred far below the area, its top on it",
         [] { return G_D3D_DrawCircle(320, 2000000200, 2000000000, 0xFFFFFF, 1, 0, 0); },
         filled(200, 479,
                [](int y, float left, float right) {
                    if (left > 0 && right < 639) {
                        EXPECT_EQ(left - 320, 320 - right) << y;
                    }
                }),
         1100000},
        {"filled tall ellipse centred far above the area, its bottom on it",
         [] { return G_D3D9_DrawEllipse(320, -2000000000, 300, 2000000200, 0xFFFFFF, 1, 0, 0); },
         filled(0, 200,
                [](int y, float left, float right) {
                    if (left > 0 && right < 639) {
                        EXPECT_EQ(left - 320, 320 - right) << y;
                    }
                })},
        // Nearly round: what can be seen lies past the diagonal of the walk, which is put there
        // at once too.
        {"outline of a nearly round tall ellipse round the area",
         [] { return G_D3D9_DrawEllipse(320, 240, 1999999000, 2000000000, 0xFFFFFF, 0, 0, 0); },
         nothing},
        {"filled nearly round tall ellipse over the area",
         [] { return G_D3D9_DrawEllipse(320, 240, 1999999000, 2000000000, 0xFFFFFF, 1, 0, 0); },
         filled(0, 479, across)},
        {"outline of a nearly round tall ellipse centred far left of the area, its side on it",
         [] {
             return G_D3D9_DrawEllipse(-1999999700, 240, 2000000000, 2000000100, 0xFFFFFF, 0, 0, 0);
         },
         points([&](const std::set<float>& xs, const std::set<float>& ys) {
             ASSERT_FALSE(xs.empty());
             EXPECT_EQ(*xs.rbegin(), 300.0f);
             EXPECT_TRUE(ys.count(240.0f));
         })},
        {"outline of a wide ellipse centred far left of the area, its tip on it",
         [] { return G_D3D9_DrawEllipse(-2000000000, 240, 2000000300, 100, 0xFFFFFF, 0, 0, 0); },
         points([&](const std::set<float>& xs, const std::set<float>& ys) {
             ASSERT_FALSE(xs.empty());
             EXPECT_EQ(*xs.rbegin(), 300.0f);
             EXPECT_TRUE(ys.count(240.0f));
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device_.draws.clear();
        const std::uint64_t before = D3D9OvalStepsWalked();
        EXPECT_EQ(c.draw(), 0);
        EXPECT_LE(D3D9OvalStepsWalked() - before, c.most);
        c.check(device_.draws);
    }
}

TEST_F(D3D9ShapesTest, ThickOutlinesDrawTheFrontEndsSpansWithTheirHoles) {
    EXPECT_EQ(G_D3D9_DrawThickCircle(100, 100, 20, 0xFFFFFF, 4), 0);
    std::map<int, int> perRow;
    for (const Drawn& d : device_.draws)
        for (size_t i = 0; i < d.vertices.size(); i += 2)
            ++perRow[static_cast<int>(d.vertices[i].y)];
    // The middle row has a hole (two spans), the top row none.
    EXPECT_EQ(perRow.at(100), 2);
    EXPECT_EQ(perRow.at(perRow.begin()->first), 1);
    EXPECT_EQ(perRow.begin()->first, 100 - 22);
}

TEST_F(D3D9ShapesTest, DegenerateInputsAndAMissingDeviceAreRefused) {
    EXPECT_EQ(G_D3D9_DrawThickCircle(10, 10, 5, 0xFFFFFF, 1), -1);
    EXPECT_EQ(G_D3D9_DrawThickEllipse(10, 10, 5, 5, 0xFFFFFF, 0), -1);
    EXPECT_EQ(G_D3D9_DrawEllipse(10, 10, 0, 5, 0xFFFFFF, 1, 0, 0), -1);
    EXPECT_EQ(G_D3D9_DrawEllipse(10, 10, 5, 0, 0xFFFFFF, 0, 0, 0), -1);
    EXPECT_TRUE(Flushed().empty());
    D3D9Api.device = nullptr;
    EXPECT_EQ(G_D3D9_FillRectangle(0, 0, 5, 5, 0), -1);
    EXPECT_EQ(G_D3D9_OutlineRectangle(0, 0, 5, 5, 0), -1);
    EXPECT_EQ(G_D3D9_DrawLineSegment(0, 0, 5, 5, 0), -1);
    EXPECT_EQ(G_D3D9_DrawTriangleShape(0, 0, 5, 5, 0, 5, 0, 1), -1);
    EXPECT_EQ(G_D3D9_DrawQuadShape(0, 0, 5, 0, 5, 5, 0, 5, 0, 1), -1);
    EXPECT_EQ(G_D3D_DrawCircle(10, 10, 5, 0, 1, 0, 0), -1);
    EXPECT_EQ(G_D3D9_DrawThickCircle(10, 10, 5, 0, 3), -1);
    EXPECT_EQ(G_D3D9_DrawEllipse(10, 10, 5, 3, 0, 1, 0, 0), -1);
    EXPECT_EQ(G_D3D9_DrawThickEllipse(10, 10, 5, 3, 0, 3), -1);
}

}  // namespace
