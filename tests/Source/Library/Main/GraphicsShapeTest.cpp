// Shape drawing through the common frame: every shape in software against the renderer calls it
// stands for, the span tables of thick circles and ovals, the degenerate shapes, and on the device
// the one dispatcher call each shape makes.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <tuple>
#include <utility>

#include "DrawTestSupport.h"

using namespace ZiDaz;
using namespace velk_graph_test;
using namespace velk_draw_test;
using ZiDaz::testing::ArgTexts;
using ZiDaz::testing::RecordingBackend;

namespace {

class ShapeTest : public GraphFixture {};

constexpr std::uint32_t kColor = 0x00C08040;

struct ShapeOp {
    const char* name;
    std::function<int()> front;
    std::function<void(MEMIMG* dest)> direct;
};

MemImgLineRecord Line(int x1, int y1, int x2, int y2) {
    return MemImgLineRecord{x1, y1, x2, y2, kColor, 0};
}

// One pixel as the software triangle fill blends it: the one-row triangle of that pixel alone.
void FillPixel(MEMIMG* d, int x, int y) {
    const MemImgTriangleVertex v[3] = {{x, y, 0, 0}, {x, y + 1, 0, 0}, {x + 1, y + 1, 0, 0}};
    DrawMemImgTriangle(d, nullptr, v, 0, nullptr, kColor);
}

// A filled triangle pixel by pixel, as the devices fill it: each pixel whose centre lies inside,
// or on a top or left edge (a level edge with the triangle below, an edge with it on the right).
void Triangle(MEMIMG* d, int x1, int y1, int x2, int y2, int x3, int y3) {
    long long x[3] = {x1, x2, x3}, y[3] = {y1, y2, y3};
    if ((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]) < 0) {
        std::swap(x[1], x[2]);
        std::swap(y[1], y[2]);
    }
    for (int py = 0; py < d->Height; ++py)
        for (int px = 0; px < d->Width; ++px) {
            bool in = true;
            for (int e = 0; e < 3 && in; ++e) {
                const long long dx = x[(e + 1) % 3] - x[e], dy = y[(e + 1) % 3] - y[e];
                // Twice the edge function at the centre (px + 0.5, py + 0.5).
                const long long f = dx * (2 * py + 1 - 2 * y[e]) - dy * (2 * px + 1 - 2 * x[e]);
                in = f > 0 || (f == 0 && (dy < 0 || (dy == 0 && dx > 0)));
            }
            if (in) FillPixel(d, px, py);
        }
}

// A gradient's stripes, one pixel wide from x = 70 on, past the right edge of a 96-pixel target,
// and its end piece.
std::vector<FilledBox> GradientBoxes() {
    std::vector<FilledBox> boxes;
    for (int i = 0; i < 30; ++i) {
        boxes.push_back(FilledBox{70 + i, 6, 71 + i, 40, kColor + 0x070305u * i});
    }
    boxes.push_back(FilledBox{100, 6, 100, 40, 0x00FFFFFF});
    return boxes;
}

// The border of the box (5, 8)-(40, 50), right and bottom exclusive.
void BoxOutline(MEMIMG* d) {
    const MemImgLineRecord l[4] = {Line(5, 8, 39, 8), Line(39, 8, 39, 49), Line(39, 49, 5, 49),
                                   Line(5, 49, 5, 8)};
    DrawMemImgLines(d, l, 4);
}

std::vector<ShapeOp> ShapeOps() {
    return {
        {"filled box", [] { return PaintRectangle(5, 50, 40, 8, kColor, 1); },
         [](MEMIMG* d) {
             const RECT r{5, 50, 40, 8};
             FillMemImgBox(d, &r, kColor);
         }},
        {"gradient stripes", [] { return PaintFilledBoxes(GradientBoxes().data(), 31); },
         [](MEMIMG* d) {
             for (const FilledBox& b : GradientBoxes()) {
                 const RECT r{b.x1, b.y1, b.x2, b.y2};
                 FillMemImgBox(d, &r, b.color);
             }
         }},
        {"box outline", [] { return PaintRectangle(5, 8, 40, 50, kColor, 0); }, BoxOutline},
        // A picture figure mirrored by a negative zoom hands its box over with one or both axes
        // the other way round: the border is the same box's.
        {"box outline mirrored left to right",
         [] { return PaintRectangle(40, 8, 5, 50, kColor, 0); }, BoxOutline},
        {"box outline upside down", [] { return PaintRectangle(5, 50, 40, 8, kColor, 0); },
         BoxOutline},
        {"box outline given from its other corner",
         [] { return PaintRectangle(40, 50, 5, 8, kColor, 0); }, BoxOutline},
        // A box one pixel wide or high is all border, each pixel drawn once (a blended draw
        // shows a pixel drawn twice), and a 1 x 1 box is its one pixel.
        {"box outline one pixel wide", [] { return PaintRectangle(5, 8, 6, 50, kColor, 0); },
         [](MEMIMG* d) {
             const RECT r{5, 8, 6, 50};
             FillMemImgBox(d, &r, kColor);
         }},
        {"box outline one pixel high", [] { return PaintRectangle(40, 9, 5, 8, kColor, 0); },
         [](MEMIMG* d) {
             const RECT r{5, 8, 40, 9};
             FillMemImgBox(d, &r, kColor);
         }},
        {"box outline of 1 x 1", [] { return PaintRectangle(7, 8, 6, 9, kColor, 0); },
         [](MEMIMG* d) {
             const RECT r{6, 8, 7, 9};
             FillMemImgBox(d, &r, kColor);
         }},
        {"line", [] { return PaintLine(3, 60, 90, 2, kColor, 1); },
         [](MEMIMG* d) { DrawMemImgLine(d, 3, 60, 90, 2, kColor); }},
        {"odd vertical thick line", [] { return PaintLine(10, 10, 10, 50, kColor, 3); },
         [](MEMIMG* d) {
             const RECT r{9, 10, 12, 50};
             FillMemImgBox(d, &r, kColor);
         }},
        {"even thick line", [] { return PaintLine(10, 10, 40, 10, kColor, 4); },
         [](MEMIMG* d) {
             // Normal (0, -2): corners (10, 8), (40, 8), (40, 12), (10, 12), the two triangles
             // covering each pixel of that box once.
             for (int y = 8; y < 12; ++y)
                 for (int x = 10; x < 40; ++x) FillPixel(d, x, y);
         }},
        {"circle", [] { return PaintCircle(40, 30, 20, kColor, 0, 1); },
         [](MEMIMG* d) { DrawMemImgCircle(d, 40, 30, 20, kColor, 0, 0, 0); }},
        {"disc", [] { return PaintCircle(40, 30, 20, kColor, 1, 1); },
         [](MEMIMG* d) { DrawMemImgCircle(d, 40, 30, 20, kColor, 1, 0, 0); }},
        {"oval", [] { return PaintOval(40, 30, 30, 12, kColor, 1, 1); },
         [](MEMIMG* d) { DrawMemImgOval(d, 40, 30, 30, 12, kColor, 1, 0, 0); }},
        {"filled triangle", [] { return PaintTriangle(5, 5, 80, 20, 30, 60, kColor, 1); },
         [](MEMIMG* d) { Triangle(d, 5, 5, 80, 20, 30, 60); }},
        // Edges through pixel centres every way, and a corner beyond the target.
        {"filled triangle of level, upright and diagonal edges",
         [] { return PaintTriangle(60, 40, 20, 40, 60, 0, kColor, 1); },
         [](MEMIMG* d) { Triangle(d, 60, 40, 20, 40, 60, 0); }},
        {"filled triangle given the other way round, cut by the target",
         [] { return PaintTriangle(-10, 3, 90, 70, 50, 10, kColor, 1); },
         [](MEMIMG* d) { Triangle(d, -10, 3, 90, 70, 50, 10); }},
        {"triangle outline", [] { return PaintTriangle(5, 5, 80, 20, 30, 60, kColor, 0); },
         [](MEMIMG* d) {
             const MemImgLineRecord l[3] = {Line(5, 5, 80, 20), Line(80, 20, 30, 60),
                                            Line(30, 60, 5, 5)};
             DrawMemImgLines(d, l, 3);
         }},
    };
}

TEST_F(ShapeTest, SoftwareShapesEqualTheRendererCallsTheyStandFor) {
    StartSoftware(32);
    const HandleValue target = CreateDrawableGraph(96, 64, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    MEMIMG& dest = *GetGraphMemImg(target);
    unsigned seed = 1;
    // The renderer draws modes 0-4, 10 and 11; under every other mode a shape leaves the target
    // as it was.
    const auto drawsNothing = [](int mode) { return !(mode <= 4 || mode == 10 || mode == 11); };
    for (int mode : {0,  1,  2,  3,  4,  10, 11, 5,  6,  7,  8,  9,  12, 13, 14, 15, 16,
                     17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}) {
        for (std::uint32_t bright : {0xFFFFFFu, 0x80C040u, 0x000000u}) {
            ASSERT_EQ(SelectBlendMode(mode, 140), 0);
            SetBrightnessColor(static_cast<int>(bright >> 16), static_cast<int>(bright >> 8 & 0xFF),
                               static_cast<int>(bright & 0xFF));
            for (const ShapeOp& op : ShapeOps()) {
                Scramble(dest, seed++);
                TargetCopy expected(dest);
                const std::vector<std::uint32_t> before = memimg_test::Snapshot(dest);
                ASSERT_EQ(op.front(), 0) << op.name;
                op.direct(&expected.image);
                ASSERT_TRUE(SamePixels(dest, expected.image))
                    << op.name << " mode " << mode << " bright " << std::hex << bright;
                if (drawsNothing(mode)) {
                    ASSERT_EQ(CountChanged(dest, before), 0) << op.name << " mode " << mode;
                } else if (mode == 0) {
                    ASSERT_GT(CountChanged(dest, before), 0) << op.name;
                }
            }
        }
    }
}

// A box of no width or height has no border to draw, in either corner order.
TEST_F(ShapeTest, BoxOutlinesOfNoWidthOrHeightDrawNothing) {
    StartSoftware(32);
    const HandleValue target = CreateDrawableGraph(96, 64, 0);
    ASSERT_EQ(SetDrawTarget(target), 0);
    MEMIMG& dest = *GetGraphMemImg(target);
    unsigned seed = 1;
    for (const RECT& box :
         {RECT{20, 10, 20, 40}, RECT{20, 10, 50, 10}, RECT{30, 30, 30, 30}, RECT{50, 40, 50, 10}}) {
        Scramble(dest, seed++);
        const std::vector<std::uint32_t> before = memimg_test::Snapshot(dest);
        EXPECT_EQ(PaintRectangle(box.left, box.top, box.right, box.bottom, kColor, 0), 0);
        EXPECT_EQ(CountChanged(dest, before), 0)
            << box.left << ", " << box.top << ", " << box.right << ", " << box.bottom;
    }
}

std::vector<ThickSpanRow> Spans(int cx, int cy, int r, int t) {
    std::vector<ThickSpanRow> table(480);
    EXPECT_EQ(ComputeThickCircleSpans(cx, cy, r, t, table.data()), 0);
    return table;
}

TEST_F(ShapeTest, ThickCircleSpansAreTheRingOfTheThickness) {
    StartSoftware(32);
    auto t4 = Spans(50, 50, 10, 4);
    EXPECT_EQ(t4[50].OuterLeft, 38);
    EXPECT_EQ(t4[50].OuterRight, 62);
    EXPECT_EQ(t4[50].InnerLeft, 41);
    EXPECT_EQ(t4[50].InnerRight, 59);
    EXPECT_EQ(t4[50].Flags, 15);
    auto t3 = Spans(50, 50, 10, 3);
    EXPECT_EQ(t3[50].OuterLeft, 39);
    EXPECT_EQ(t3[50].OuterRight, 61);
    EXPECT_EQ(t3[50].InnerLeft, 41);
    EXPECT_EQ(t3[50].InnerRight, 59);
    auto t1 = Spans(50, 50, 10, 1);
    EXPECT_EQ(t1[40].OuterLeft, 47);
    EXPECT_EQ(t1[40].OuterRight, 53);
    EXPECT_FALSE(t1[40].InnerLeft < t1[40].InnerRight);
    EXPECT_EQ(t1[39].Flags, 0);

    // Rows outside the draw area are never written.
    ASSERT_EQ(SetDrawClipRect(RECT{0, 45, 640, 55}), 0);
    auto cut = Spans(50, 50, 10, 4);
    EXPECT_EQ(cut[44].Flags, 0);
    EXPECT_NE(cut[45].Flags, 0);
    EXPECT_NE(cut[54].Flags, 0);
    EXPECT_EQ(cut[55].Flags, 0);
    EXPECT_EQ(cut[61].Flags, 0);

    // Drawn: the centre row holds two four-pixel segments.
    SetDrawClipRect(RECT{0, 0, 640, 480});
    MEMIMG& screen = GraphicsSystemState.ScreenImage;
    FillMemImgRect(&screen, nullptr, 0);
    ASSERT_EQ(PaintCircle(50, 50, 10, kColor, 1, 4), 0);
    std::string row, want;
    for (int x = 36; x < 65; ++x) {
        row += memimg_test::ReadRaw(screen, x, 50) ? '#' : '.';
        want += (x >= 38 && x <= 41) || (x >= 59 && x <= 62) ? '#' : '.';
    }
    EXPECT_EQ(row, want);
    // A thickness of 2 with the fill flag is still a ring.
    FillMemImgRect(&screen, nullptr, 0);
    ASSERT_EQ(PaintCircle(50, 50, 10, kColor, 1, 2), 0);
    EXPECT_EQ(memimg_test::ReadRaw(screen, 50, 50), 0u);
    EXPECT_NE(memimg_test::ReadRaw(screen, 39, 50), 0u);
    EXPECT_NE(memimg_test::ReadRaw(screen, 50, 61), 0u);
    // A ring as thick as its diameter or thicker has no hole left: it is the disc of its outer
    // radius, every row drawn whole, the centre row too.
    for (auto [r, t] :
         {std::pair{3, 9}, std::pair{3, 12}, std::pair{2, 20}, std::pair{0, 5}, std::pair{4, 9}}) {
        FillMemImgRect(&screen, nullptr, 0);
        ASSERT_EQ(PaintCircle(50, 50, r, kColor, 0, t), 0);
        for (int y = 50 - (r + t / 2); y <= 50 + (r + t / 2); ++y) {
            std::string drawn;
            for (int x = 30; x < 71; ++x) drawn += memimg_test::ReadRaw(screen, x, y) ? '#' : '.';
            const std::size_t first = drawn.find('#'), last = drawn.rfind('#');
            ASSERT_NE(first, std::string::npos) << r << ", " << t << " row " << y;
            EXPECT_EQ(drawn.find('.', first), last + 1)
                << "radius " << r << ", thickness " << t << " row " << y << ": " << drawn;
        }
    }
}

TEST_F(ShapeTest, ThickOvalSpansAreSymmetricRingsAndDegenerateOnesAreRefused) {
    StartSoftware(32);
    for (auto [rx, ry, t] : {std::tuple{30, 12, 4}, std::tuple{12, 30, 3}, std::tuple{20, 20, 2},
                             std::tuple{40, 3, 5}, std::tuple{3, 40, 2}}) {
        std::vector<ThickSpanRow> table(480);
        ASSERT_EQ(ComputeThickOvalSpans(100, 100, rx, ry, t, table.data()), 0);
        const int outerY = ry + t / 2;
        int rows = 0;
        for (int dy = 0; dy <= outerY + 1; ++dy) {
            const ThickSpanRow& a = table[100 - dy];
            const ThickSpanRow& b = table[100 + dy];
            EXPECT_EQ(a.Flags, b.Flags) << rx << "," << ry << " row " << dy;
            EXPECT_EQ(a.OuterLeft, b.OuterLeft);
            EXPECT_EQ(a.OuterRight, b.OuterRight);
            if (!(a.Flags & kSpanOuterLeft)) continue;
            ++rows;
            // Centred, never wider than the outer radius, and the inner side inside it.
            EXPECT_EQ(a.OuterLeft + a.OuterRight, 200);
            EXPECT_GE(a.OuterLeft, 100 - (rx + t / 2));
            if (a.Flags & kSpanInnerLeft) {
                EXPECT_GE(a.InnerLeft, a.OuterLeft);
            }
        }
        EXPECT_EQ(table[100].OuterLeft, 100 - (rx + t / 2));
        EXPECT_GE(rows, outerY) << rx << "," << ry;
        EXPECT_EQ(table[100 - outerY - 2].Flags, 0);
    }
    std::vector<ThickSpanRow> table(480);
    EXPECT_EQ(ComputeThickOvalSpans(100, 100, 1, 20, 4, table.data()), -1);
    for (const ThickSpanRow& r : table) EXPECT_EQ(r.Flags, 0);
    // Drawn, and nothing for a zero radius.
    MEMIMG& screen = GraphicsSystemState.ScreenImage;
    FillMemImgRect(&screen, nullptr, 0);
    EXPECT_EQ(PaintOval(100, 100, 1, 20, kColor, 0, 4), -1);
    EXPECT_EQ(PaintOval(100, 100, 30, 0, kColor, 1, 1), 0);
    EXPECT_EQ(PaintCircle(100, 100, -1, kColor, 1, 1), 0);
    EXPECT_EQ(PaintLine(100, 100, 100, 100, kColor, 4), 0);
    EXPECT_EQ(CountChanged(screen, std::vector<std::uint32_t>(640 * 480, 0)), 0);
    ASSERT_EQ(PaintOval(100, 100, 30, 12, kColor, 0, 4), 0);
    EXPECT_NE(memimg_test::ReadRaw(screen, 70, 100), 0u);
    EXPECT_EQ(memimg_test::ReadRaw(screen, 100, 100), 0u);
    // Caller vertices have no software path.
    VERTEX2D v[3]{};
    EXPECT_EQ(PaintUserVertices2D(v, 3, 4, kUntexturedVertices, 0), 0);
    EXPECT_EQ(PaintUserVertices2D(v, 3, 4, 12345, 0), -1);
}

// The span table of a thick ring, made with the draw area set to area (the table holds all 480
// rows of the screen).
std::vector<ThickSpanRow> RingTable(bool oval, int cx, int cy, int rx, int ry, int t,
                                    const RECT& area) {
    EXPECT_EQ(SetDrawClipRect(area), 0);
    std::vector<ThickSpanRow> table(480);
    if (oval)
        ComputeThickOvalSpans(cx, cy, rx, ry, t, table.data());
    else
        ComputeThickCircleSpans(cx, cy, rx, t, table.data());
    return table;
}

// A ring whose rows all lie on the screen is walked whole when the draw area is the screen; with
// the area cut down to a band of rows, its walk goes only where it can reach them, and the rows of
// the band hold exactly what the whole walk put there. Rings of every size, thickness and
// position, the band anywhere across them (at their top and bottom, where the rows are made by the
// flat part of the walk, and across the middle).
TEST_F(ShapeTest, ThickRingsCutToTheDrawAreaKeepTheRowsOfTheWholeWalk) {
    StartSoftware(32);
    std::mt19937 random(19);
    const auto pick = [&](int lo, int hi) {
        return lo + static_cast<int>(random() % (hi - lo + 1));
    };
    for (int i = 0; i < 400; ++i) {
        const bool oval = i % 2 == 1;
        const int t = pick(1, i % 3 == 0 ? 40 : 6);
        const int rx = pick(oval ? t / 2 + 1 : 0, i % 4 == 0 ? 30 : 200);
        const int ry = oval ? pick(t / 2 + 1, i % 4 == 1 ? 30 : 200) : rx;
        const int reach = ry + t / 2 + 1;
        const int cy = pick(reach, 479 - reach), cx = pick(-400, 1000);
        const RECT screen{0, 0, 640, 480};
        const auto whole = RingTable(oval, cx, cy, rx, ry, t, screen);
        const int top = pick(std::max(0, cy - reach - 3), std::min(479, cy + reach + 3));
        const RECT band{pick(0, 300), top, 640, std::min(480, top + pick(1, 12))};
        const auto cut = RingTable(oval, cx, cy, rx, ry, t, band);
        for (int row = 0; row < 480; ++row) {
            const ThickSpanRow &a = cut[row], &b = whole[row];
            const bool in = row >= band.top && row < band.bottom;
            SCOPED_TRACE(::testing::Message()
                         << (oval ? "oval " : "circle ") << rx << "x" << ry << " thickness " << t
                         << " at " << cx << "," << cy << " row " << row);
            if (!in) {
                ASSERT_EQ(a.Flags, 0);
                continue;
            }
            ASSERT_EQ(std::tie(a.Flags, a.OuterLeft, a.OuterRight, a.InnerLeft, a.InnerRight),
                      std::tie(b.Flags, b.OuterLeft, b.OuterRight, b.InnerLeft, b.InnerRight));
        }
    }
    SetDrawClipRect(RECT{0, 0, 640, 480});
}

// A ring of radius two billion, centred on the screen or crossing it at its top, bottom, left or
// right, takes a few thousand steps instead of billions: its walk goes only where a row of the
// screen can be reached.
TEST_F(ShapeTest, AHugeThickCircleWalksOnlyWhatReachesTheRowsOfTheScreen) {
    StartSoftware(32);
    struct Case {
        int x, y, r, t;
    };
    const Case cases[] = {{320, 240, 2000000000, 5},
                          {320, 240 + 2000000000 - 10, 2000000000, 4},
                          {320, 240 - 2000000000 + 10, 2000000000, 7},
                          {-2000000000 + 10, 240, 2000000000, 3},
                          {2000000000 + 600, 240, 2000000000, 3},
                          {320, 240, 2147483647, 1 << 30},
                          {-1414213562, -1414213562 + 240, 2000000000, 9}};
    for (const Case& c : cases) {
        const std::uint64_t before = ThickRingStepsWalked();
        std::vector<ThickSpanRow> table(480);
        ASSERT_EQ(ComputeThickCircleSpans(c.x, c.y, c.r, c.t, table.data()), 0);
        EXPECT_LT(ThickRingStepsWalked() - before, 4000u)
            << "radius " << c.r << " at " << c.x << "," << c.y;
        int rows = 0;
        for (const ThickSpanRow& r : table) rows += r.Flags != 0;
        EXPECT_GT(rows, 0) << "radius " << c.r << " at " << c.x << "," << c.y;
    }
}

// Thick ovals of tens of millions to two billion pixels across, centred on the screen (wide and
// tall, round and flat) or crossing it at their top or bottom, take a few thousand steps instead
// of tens of millions or billions.
TEST_F(ShapeTest, AHugeThickOvalWalksOnlyWhatReachesTheRowsOfTheScreen) {
    StartSoftware(32);
    struct Case {
        int x, y, rx, ry, t;
    };
    const Case cases[] = {{320, 240, 30000000, 20000000, 5},
                          {320, 240, 20000000, 30000000, 5},
                          {320, 240, 2000000000, 1900000000, 6},
                          {320, 240, 1900000000, 2000000000, 3},
                          {320, 240, 2147483647, 2147483000, 1 << 20},
                          {320, 240, 2147483000, 2147483647, 1 << 20},
                          {320, 240, 300000000, 2000000000, 9},
                          {320, 240 + 2000000000 - 10, 1500000000, 2000000000, 4},
                          {320, 240 - 2000000000 + 10, 1999999999, 2000000000, 4},
                          {320, 240 + 1500000000 - 10, 2000000000, 1500000000, 4},
                          {320, 240 - 1999999999 + 300, 2000000000, 1999999999, 8},
                          {320, 240 + 20000000, 300000000, 20000000, 2}};
    for (const Case& c : cases) {
        const std::uint64_t before = ThickRingStepsWalked();
        std::vector<ThickSpanRow> table(480);
        ASSERT_EQ(ComputeThickOvalSpans(c.x, c.y, c.rx, c.ry, c.t, table.data()), 0);
        EXPECT_LT(ThickRingStepsWalked() - before, 8000u)
            << c.rx << "x" << c.ry << " at " << c.x << "," << c.y;
        int rows = 0;
        for (const ThickSpanRow& r : table) rows += r.Flags != 0;
        EXPECT_GT(rows, 0) << c.rx << "x" << c.ry << " at " << c.x << "," << c.y;
    }
}

// A ring whose outer radius passes three billion (the radius and half the thickness both near
// the end of the int range), centred far off the screen's top left corner: the whole screen lies
// between its inner and outer edge and is painted, in a few hundred steps. The square of such a
// radius does not fit in 64 bits: the walk's step ratio overflowed (caught by the sanitizer build).
TEST_F(ShapeTest, AThickOvalBeyondThreeBillionAcrossPaintsWhatLiesInItsRing) {
    StartSoftware(32);
    MEMIMG& screen = GraphicsSystemState.ScreenImage;
    const int t = 2147483646;
    const std::tuple<int, int> radii[] = {{2147483647, 2000000000}, {2000000000, 2147483647}};
    for (const auto& [rx, ry] : radii) {
        SCOPED_TRACE(::testing::Message() << rx << "x" << ry);
        FillMemImgRect(&screen, nullptr, 0);
        const std::uint64_t before = ThickRingStepsWalked();
        ASSERT_EQ(PaintOval(INT32_MIN, INT32_MIN, rx, ry, kColor, 0, t), 0);
        EXPECT_LT(ThickRingStepsWalked() - before, 8000u);
        EXPECT_EQ(CountChanged(screen, std::vector<std::uint32_t>(640 * 480, 0)), 640 * 480);
    }
}

// Thick straight lines of an odd thickness (drawn as boxes) next to the ends of the int range lie
// off the screen and paint nothing; widened in int, their far side wrapped round to the other end
// of the range and the box ran across the whole screen. Lines crossing the screen still paint
// their rows or columns.
TEST_F(ShapeTest, ThickStraightLinesNearTheIntLimitsPaintOnlyWhatTheyCover) {
    StartSoftware(32);
    MEMIMG& screen = GraphicsSystemState.ScreenImage;
    const std::vector<std::uint32_t> blank(640 * 480, 0);
    const struct Case {
        int x1, y1, x2, y2, t;
        int changed;
    } cases[] = {
        {INT32_MAX - 1, 0, INT32_MAX - 1, 100, 5, 0}, {INT32_MAX, 0, INT32_MAX, 100, 3, 0},
        {INT32_MIN + 1, 0, INT32_MIN + 1, 100, 5, 0}, {INT32_MIN, 0, INT32_MIN, 100, 7, 0},
        {0, INT32_MAX - 2, 100, INT32_MAX - 2, 7, 0}, {0, INT32_MIN, 100, INT32_MIN, 9, 0},
        {10, INT32_MIN, 10, INT32_MAX, 5, 5 * 480},   {INT32_MIN, 20, INT32_MAX, 20, 3, 3 * 640},
        {300, 0, 300, 480, INT32_MAX, 640 * 480},
    };
    for (const Case& c : cases) {
        FillMemImgRect(&screen, nullptr, 0);
        ASSERT_EQ(PaintLine(c.x1, c.y1, c.x2, c.y2, kColor, c.t), 0);
        EXPECT_EQ(CountChanged(screen, blank), c.changed)
            << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2 << " thickness " << c.t;
    }
}

// Slanted thick lines whose ends lie near the ends of the int range keep their width where they
// cross the screen: the same pixels as the same line with near ends, a row band for a line almost
// level. Widened in single precision at their ends, the width was lost (the corners two billion
// pixels out are 256 apart) and the far corners left the int range, so nothing was painted.
TEST_F(ShapeTest, ThickSlantedLinesFromFarBeyondTheScreenKeepTheirWidth) {
    StartSoftware(32);
    MEMIMG& screen = GraphicsSystemState.ScreenImage;
    auto paint = [&](int x1, int y1, int x2, int y2, int t) {
        FillMemImgRect(&screen, nullptr, 0);
        EXPECT_EQ(PaintLine(x1, y1, x2, y2, kColor, t), 0);
        return memimg_test::Snapshot(screen);
    };
    const std::vector<std::uint32_t> blank(640 * 480, 0);
    const std::vector<std::uint32_t> near = paint(-1000, -1000, 1000, 1000, 6);
    EXPECT_GT(CountChanged(screen, blank), 5 * 480);
    EXPECT_EQ(paint(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 6), near);
    EXPECT_EQ(paint(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, 6), near);
    // Almost level through row 100: every column holds 4 painted pixels, on rows 98 to 101.
    paint(INT32_MIN, 100, INT32_MAX, 101, 4);
    for (int x = 0; x < 640; ++x) {
        int rows = 0;
        for (int y = 0; y < 480; ++y) {
            if (MemImgPixel(screen, x, y) != 0) {
                ++rows;
                EXPECT_TRUE(y >= 98 && y <= 101) << x << ", " << y;
            }
        }
        EXPECT_EQ(rows, 4) << "column " << x;
    }
    // Entirely off the screen: nothing.
    paint(INT32_MIN, INT32_MIN, INT32_MIN + 5, INT32_MAX, 8);
    EXPECT_EQ(CountChanged(screen, blank), 0);
}

TEST_F(ShapeTest, DeviceShapesMakeOneDispatcherCallWithThePartArguments) {
    StartDevice(4096, false);
    RecordingBackend& b = RecordingBackend::Instance();
    const std::uint32_t c = 0xFF123456u;
    VERTEX2D v[3]{};
    for (VERTEX2D& x : v) x.r = x.g = x.b = x.a = 200;
    const void* none = nullptr;
    struct Case {
        const char* what;
        std::function<int()> call;
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"filled box", [&] { return PaintRectangle(1, 2, 3, 4, c, 1); }, "FillRectangle",
         ArgTexts(1, 2, 3, 4, c)},
        {"outline", [&] { return PaintRectangle(1, 2, 3, 4, c, 0); }, "OutlineRectangle",
         ArgTexts(1, 2, 3, 4, c)},
        {"line", [&] { return PaintLine(1, 2, 30, 40, c, 1); }, "DrawLineSegment",
         ArgTexts(1, 2, 30, 40, c)},
        {"odd thick line", [&] { return PaintLine(10, 10, 10, 50, c, 3); }, "FillRectangle",
         ArgTexts(9, 10, 12, 50, c)},
        {"odd thick row", [&] { return PaintLine(10, 20, 50, 20, c, 5); }, "FillRectangle",
         ArgTexts(10, 18, 50, 23, c)},
        {"even thick line", [&] { return PaintLine(10, 10, 40, 10, c, 4); }, "DrawQuadShape",
         ArgTexts(10.0f, 8.0f, 40.0f, 8.0f, 40.0f, 12.0f, 10.0f, 12.0f, c, 1)},
        {"circle", [&] { return PaintCircle(50, 50, 10, c, 1, 1); }, "DrawCircleShape",
         ArgTexts(50, 50, 10, c, 1, 0, 0)},
        {"thick circle", [&] { return PaintCircle(50, 50, 10, c, 1, 3); }, "DrawThickCircle",
         ArgTexts(50, 50, 10, c, 3)},
        {"oval", [&] { return PaintOval(50, 40, 10, 5, c, 0, 1); }, "DrawEllipse",
         ArgTexts(50, 40, 10, 5, c, 0, 0, 0)},
        {"thick oval", [&] { return PaintOval(50, 40, 10, 5, c, 0, 2); }, "DrawThickEllipse",
         ArgTexts(50, 40, 10, 5, c, 2)},
        {"triangle", [&] { return PaintTriangle(1, 2, 3, 4, 5, 6, c, 1); }, "DrawTriangleShape",
         ArgTexts(1, 2, 3, 4, 5, 6, c, 1)},
        {"vertices", [&] { return PaintUserVertices2D(v, 3, 4, kUntexturedVertices, 1); },
         "DrawUserVertices2D", ArgTexts(static_cast<const void*>(v), 3, 4, none, 0, 1, 0, 0, 0)},
    };
    for (const Case& k : cases) {
        b.calls.clear();
        EXPECT_EQ(k.call(), 0) << k.what;
        const auto calls = b.Named(k.name);
        ASSERT_EQ(calls.size(), 1u) << k.what;
        EXPECT_EQ(calls[0].args, k.args) << k.what;
    }
    // Boxes in one call: one filled rectangle each, in order.
    b.calls.clear();
    const FilledBox boxes[3] = {{1, 2, 3, 4, c}, {3, 2, 5, 4, c + 1}, {5, 2, 5, 4, c + 2}};
    EXPECT_EQ(PaintFilledBoxes(boxes, 3), 0);
    const auto rects = b.Named("FillRectangle");
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].args, ArgTexts(1, 2, 3, 4, c));
    EXPECT_EQ(rects[1].args, ArgTexts(3, 2, 5, 4, c + 1));
    EXPECT_EQ(rects[2].args, ArgTexts(5, 2, 5, 4, c + 2));
    // Tinted or faded vertices go as a tinted copy.
    SetBrightnessColor(255, 128, 0);
    SelectBlendMode(DX_BLEND_ALPHA, 128);
    b.calls.clear();
    ASSERT_EQ(PaintUserVertices2D(v, 3, 4, kUntexturedVertices, 1), 0);
    const auto calls = b.Named("DrawUserVertices2D");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].args[0], ZiDaz::testing::ArgText(static_cast<const void*>(v)));
    EXPECT_EQ(v[0].g, 200);
}

}  // namespace
