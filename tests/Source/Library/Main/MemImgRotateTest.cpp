// The rotated transfer: its geometry on worked examples, its equality with the plain transfer when
// neither turned nor scaled, every variant against the reference pixel function at other angles
// and scales, the rules in which it differs from the plain transfer, and the draws it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "Main/DxMemImg.h"
#include "Main/DxMemImgRotate.h"
#include "Source/Library/Main/MemImgCases.h"
#include "Source/Library/Main/MemImgReference.h"
#include "Source/Library/Main/MemImgTestSupport.h"

using namespace ZiDaz;
using namespace memimg_cases;
using memimg::kRotateOne;

namespace {

constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;

class MemImgRotateTest : public memimg_test::DrawingTest {
  protected:
    static void SetUpTestSuite() {
        InitMemImgModule();
        BuildMemImgBlendImageTable(kBorderPosition, kBorderRange);
    }
    // A 32-bit source whose pixel (c, r) holds 0x10000 * (r + 1) + c + 1, and a zeroed
    // destination.
    MEMIMG* NumberedSource(int w, int h) {
        MEMIMG* s = Image(w, h, 1);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) memimg_test::WriteRaw(*s, c, r, Numbered(c, r));
        }
        return s;
    }
    static std::uint32_t Numbered(int c, int r) {
        return static_cast<std::uint32_t>(0x10000 * (r + 1) + c + 1);
    }
    MEMIMG* ZeroImage(int w, int h, int colorType = 1) { return Image(w, h, colorType); }
    // One source pixel rotated by nothing onto one destination pixel.
    std::uint32_t Rotate1(int colorType, int kind, std::uint32_t src, std::uint32_t dst, int trans,
                          std::uint32_t transColor = 0) {
        MEMIMG* s =
            Image(1, 1, colorType, kind == memimg_ref::kPalette, kind == memimg_ref::kAlpha);
        MEMIMG* d = Image(1, 1, colorType);
        memimg_test::WriteRaw(*s, 0, 0, src);
        memimg_test::WriteRaw(*d, 0, 0, dst);
        s->Shared->TransColor = transColor;
        const RECT area{0, 0, 1, 1};
        SetMemImgDrawArea(&area);
        DrawMemImgRotated(d, s, 0, 0, 0.0f, 1.0f, 1.0f, trans, 0, 0, nullptr);
        return memimg_test::ReadRaw(*d, 0, 0);
    }
};

// The variants in which the rotated transfer's rules differ from the plain transfer's.
bool RulesDiffer(const Case& c) {
    const bool asNone = c.mode == 0 || (c.mode == 1 && c.param == 255);
    const bool white = (c.bright & 0xFFFFFF) == 0xFFFFFF;
    const bool alphaMixed = asNone && white && !c.blend && c.trans != kTransOn;
    const bool clearMultiplied = c.mode == 4 && c.trans == kTransOn;
    return c.kind == memimg_ref::kAlpha && (alphaMixed || clearMultiplied);
}

// The source pixel the walk samples for destination pixel (x, y), following the walk's own
// definition: running positions that wrap in 32 bits and an unsigned bounds test.
struct WalkMap {
    RECT rect;
    memimg::RotatedSteps steps;
    std::uint32_t w, h;

    WalkMap(std::uint32_t width, std::uint32_t height, int cx, int cy, float angle, float xs,
            float ys, const RECT& area)
        : w(width), h(height) {
        const memimg::RotatedFrame f =
            memimg::ComputeRotatedFrame(width, height, cx, cy, angle, xs, ys);
        rect = memimg::RotatedWalkBox(f);
        ClipRectangle(&rect, &area);
        steps = rect.left == rect.right || rect.top == rect.bottom
                    ? memimg::RotatedSteps{}
                    : memimg::ComputeRotatedSteps(f, rect, width, height, cx, cy, xs, ys);
    }
    bool operator()(int x, int y, int* sx, int* sy) const {
        if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) return false;
        const std::uint32_t i = static_cast<std::uint32_t>(x - rect.left);
        const std::uint32_t r = static_cast<std::uint32_t>(y - rect.top);
        const std::uint32_t u = static_cast<std::uint32_t>(steps.uTop) +
                                r * static_cast<std::uint32_t>(steps.duRow) +
                                i * static_cast<std::uint32_t>(steps.duX);
        const std::uint32_t v = static_cast<std::uint32_t>(steps.vTop) +
                                r * static_cast<std::uint32_t>(steps.dvRow) +
                                i * static_cast<std::uint32_t>(steps.dvX);
        if (u >= (std::uint64_t{w} << 18) || v >= (std::uint64_t{h} << 18)) return false;
        *sx = static_cast<int>(u >> 18);
        *sy = static_cast<int>(v >> 18);
        return true;
    }
};

TEST_F(MemImgRotateTest, GeometryOfTheWorkedExamples) {
    // A 4 x 4 source at (10, 10), neither turned nor scaled.
    const memimg::RotatedFrame f = memimg::ComputeRotatedFrame(4, 4, 10, 10, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(f.x[memimg::kTopLeft], 8 * kRotateOne);
    EXPECT_EQ(f.y[memimg::kTopLeft], 8 * kRotateOne);
    EXPECT_EQ(f.x[memimg::kBottomRight], 12 * kRotateOne);
    EXPECT_EQ(f.y[memimg::kBottomRight], 12 * kRotateOne);
    const RECT box = memimg::RotatedWalkBox(f);
    EXPECT_EQ(box.left, 6);
    EXPECT_EQ(box.top, 6);
    EXPECT_EQ(box.right, 16);
    EXPECT_EQ(box.bottom, 16);
    const memimg::RotatedSteps st = memimg::ComputeRotatedSteps(f, box, 4, 4, 10, 10, 1.0f, 1.0f);
    EXPECT_EQ(st.duX, kRotateOne);
    EXPECT_EQ(st.dvX, 0);
    EXPECT_EQ(st.duRow, 0);
    EXPECT_EQ(st.dvRow, kRotateOne);

    // A quarter turn steps down the source's columns; scale 2 halves the step.
    const memimg::RotatedFrame q =
        memimg::ComputeRotatedFrame(4, 4, 10, 10, kQuarterTurn, 1.0f, 1.0f);
    const memimg::RotatedSteps qs =
        memimg::ComputeRotatedSteps(q, memimg::RotatedWalkBox(q), 4, 4, 10, 10, 1.0f, 1.0f);
    EXPECT_EQ(qs.duX, 0);
    EXPECT_EQ(qs.dvX, -kRotateOne);
    const memimg::RotatedFrame s2 = memimg::ComputeRotatedFrame(4, 4, 10, 10, 0.0f, 2.0f, 2.0f);
    const memimg::RotatedSteps s2s =
        memimg::ComputeRotatedSteps(s2, memimg::RotatedWalkBox(s2), 4, 4, 10, 10, 2.0f, 2.0f);
    EXPECT_EQ(s2s.duX, 131072);
    EXPECT_EQ(s2s.dvRow, 131072);
    EXPECT_EQ(memimg::RotatedWalkBox(s2).left, 4);
}

TEST_F(MemImgRotateTest, TurnedDrawsSampleAsTheWalkWithTheMirroredAxisNegated) {
    // Each pair of turn flags in every fifth variant, at a few geometries: every pixel takes the
    // texel the walk points at when the mirrored axis's factor is negated, so the whole source is
    // sampled as in an unmirrored draw.
    const struct { bool turnX, turnY; } turns[] = {{true, true}, {true, false}, {false, true}};
    const struct {
        int cx, cy;
        float angle, xs, ys;
    } geometries[] = {
        {14, 5, 0.0f, 1.0f, 1.0f}, {12, 6, 0.6f, 1.3f, 0.9f}, {3, 4, -2.0f, 2.0f, 2.0f}};
    const RECT area{1, 1, kDstW - 1, kDstH - 1};
    std::uint32_t seed = 400000;
    const std::vector<Case> cases = AllCases();
    for (std::size_t n = 0; n < cases.size(); n += 5) {
        const Case& c = cases[n];
        Scene scene(c, seed++);
        UseDrawState(c, area);
        for (const auto& g : geometries) {
            for (const auto& t : turns) {
                scene.ResetDest();
                DrawMemImgRotated(&scene.dest, &scene.source, g.cx, g.cy, g.angle, g.xs, g.ys,
                                  c.trans != kTransOff ? 1 : 0, t.turnX, t.turnY,
                                  c.blend ? &scene.blend : nullptr);
                const WalkMap map(kSrcW, kSrcH, g.cx, g.cy, g.angle, t.turnX ? -g.xs : g.xs,
                                  t.turnY ? -g.ys : g.ys, area);
                ASSERT_TRUE(MatchesReference(scene, DrawOf(c, scene, false), area, map))
                    << c.Describe() << " turns " << t.turnX << t.turnY << " angle " << g.angle;
            }
        }
    }
}

TEST_F(MemImgRotateTest, MirroredDrawsShowEverySourcePixelOnce) {
    // A 4 x 4 source at (10, 10) lands on 8..11, mirrored or not: its centre stays on the centre
    // pixel's top-left corner, so a mirrored axis covers the same pixels, read backwards. Top to
    // bottom, the four-corner transfer used to leave the source's top row out.
    const RECT big{0, 0, 16, 16};
    SetMemImgDrawArea(&big);
    MEMIMG* s = NumberedSource(4, 4);
    MEMIMG* d = ZeroImage(16, 16);
    for (int turn = 1; turn < 4; ++turn) {
        const bool turnX = (turn & 1) != 0, turnY = (turn & 2) != 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) memimg_test::WriteRaw(*d, x, y, 0);
        }
        DrawMemImgRotated(d, s, 10, 10, 0.0f, 1.0f, 1.0f, 0, turnX, turnY, nullptr);
        const int left = 8, top = 8;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const int c = x - left, r = y - top;
                const bool inside = c >= 0 && c < 4 && r >= 0 && r < 4;
                const std::uint32_t expected =
                    inside ? Numbered(turnX ? 3 - c : c, turnY ? 3 - r : r) : 0u;
                ASSERT_EQ(memimg_test::ReadRaw(*d, x, y), expected)
                    << "turns " << turnX << turnY << " pixel " << x << ", " << y;
            }
        }
    }
}

TEST_F(MemImgRotateTest, PlacementOfWorkedExamples) {
    const RECT area{0, 0, 16, 16};
    SetMemImgDrawArea(&area);
    // 4 x 4 at (10, 10): source (c, r) on (8 + c, 8 + r), the margin untouched.
    {
        MEMIMG* s = NumberedSource(4, 4);
        MEMIMG* d = ZeroImage(16, 16);
        DrawMemImgRotated(d, s, 10, 10, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 8 && x < 12 && y >= 8 && y < 12;
                EXPECT_EQ(memimg_test::ReadRaw(*d, x, y), inside ? Numbered(x - 8, y - 8) : 0u)
                    << x << ", " << y;
            }
        }
    }
    // 5 wide: column 2 on the centre column, columns 0 to 4 on 8 to 12.
    {
        MEMIMG* s = NumberedSource(5, 5);
        MEMIMG* d = ZeroImage(16, 16);
        DrawMemImgRotated(d, s, 10, 10, 0.0f, 1.0f, 1.0f, 0, 0, 0, nullptr);
        for (int c = 0; c < 5; ++c) EXPECT_EQ(memimg_test::ReadRaw(*d, 8 + c, 10), Numbered(c, 2));
        EXPECT_EQ(memimg_test::ReadRaw(*d, 7, 10), 0u);
        EXPECT_EQ(memimg_test::ReadRaw(*d, 13, 10), 0u);
        // A quarter turn clockwise: the pixel right of the centre lands below it, the one below
        // lands left of it.
        MEMIMG* t = ZeroImage(16, 16);
        DrawMemImgRotated(t, s, 10, 10, kQuarterTurn, 1.0f, 1.0f, 0, 0, 0, nullptr);
        EXPECT_EQ(memimg_test::ReadRaw(*t, 10, 10), Numbered(2, 2));
        EXPECT_EQ(memimg_test::ReadRaw(*t, 10, 11), Numbered(3, 2));
        EXPECT_EQ(memimg_test::ReadRaw(*t, 9, 10), Numbered(2, 3));
        EXPECT_EQ(memimg_test::ReadRaw(*t, 12, 8), Numbered(0, 0));
    }
    // Scale 2: every source pixel covers two columns and two rows.
    {
        MEMIMG* s = NumberedSource(4, 4);
        MEMIMG* d = ZeroImage(16, 16);
        DrawMemImgRotated(d, s, 8, 8, 0.0f, 2.0f, 2.0f, 0, 0, 0, nullptr);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool in = x >= 4 && x < 12 && y >= 4 && y < 12;
                EXPECT_EQ(memimg_test::ReadRaw(*d, x, y),
                          in ? Numbered((x - 4) / 2, (y - 4) / 2) : 0u)
                    << x << ", " << y;
            }
        }
    }
}

// The rule, worked out from the geometry alone: the source's centre lands on the top-left corner
// of the centre pixel, or on its centre along an axis where an unscaled source is odd-sized; each
// destination pixel whose centre (a hair above and left of it) falls inside the turned and scaled
// source takes the source pixel under that point, and every other pixel is left alone. Pixels
// whose point lies within a hundredth of a source pixel of an edge between two of them are left
// out: the walk steps in 14.18 fixed point, which may put them on either side. Sizes even, odd
// and mixed; turns of right angles, where the walk put the picture a pixel over, and others.
TEST_F(MemImgRotateTest, EachPixelTakesTheSourcePixelUnderItsCentre) {
    constexpr int kSize = 48;
    const RECT area{0, 0, kSize, kSize};
    SetMemImgDrawArea(&area);
    const struct { int w, h; } sizes[] = {{8, 6}, {7, 5}, {7, 6}, {6, 9}, {1, 1}, {2, 3}};
    const float angles[] = {0.0f,  kQuarterTurn, 2 * kQuarterTurn, 3 * kQuarterTurn, 0.3f, 2.2f,
                            -1.0f, 5.5f};
    const struct {
        float xs, ys;
    } scales[] = {{1.0f, 1.0f}, {-1.0f, 1.0f}, {1.0f, -1.0f},
                  {2.0f, 2.0f}, {0.75f, 1.5f}, {3.0f, 1.0f}};
    constexpr double kHair = 1.0 / 4096;
    constexpr double kNear = 0.01;
    int compared = 0;
    for (const auto& size : sizes) {
        MEMIMG* s = NumberedSource(size.w, size.h);
        MEMIMG* d = ZeroImage(kSize, kSize);
        for (float angle : angles) {
            for (const auto& sc : scales) {
                for (int y = 0; y < kSize; ++y) {
                    for (int x = 0; x < kSize; ++x) memimg_test::WriteRaw(*d, x, y, 0);
                }
                const int cx = 23, cy = 24;
                DrawMemImgRotated(d, s, cx, cy, angle, sc.xs, sc.ys, 0, 0, 0, nullptr);
                const double px = cx + (std::fabs(sc.xs) == 1.0f && size.w % 2 != 0 ? 0.5 : 0.0);
                const double py = cy + (std::fabs(sc.ys) == 1.0f && size.h % 2 != 0 ? 0.5 : 0.0);
                const double sn = std::sin(static_cast<double>(angle));
                const double cs = std::cos(static_cast<double>(angle));
                for (int y = 0; y < kSize; ++y) {
                    for (int x = 0; x < kSize; ++x) {
                        const double ox = x + 0.5 - kHair - px, oy = y + 0.5 - kHair - py;
                        // Turned back by the angle (clockwise on the screen), then unscaled.
                        const double u = (ox * cs + oy * sn) / sc.xs + size.w / 2.0;
                        const double v = (oy * cs - ox * sn) / sc.ys + size.h / 2.0;
                        const auto nearEdge = [&](double t) {
                            return std::fabs(t - std::round(t)) < kNear;
                        };
                        if (nearEdge(u) || nearEdge(v)) continue;
                        const bool inside = u > 0 && u < size.w && v > 0 && v < size.h;
                        const std::uint32_t expected =
                            inside ? Numbered(static_cast<int>(u), static_cast<int>(v)) : 0u;
                        ASSERT_EQ(memimg_test::ReadRaw(*d, x, y), expected)
                            << size.w << " x " << size.h << " at angle " << angle << ", scales "
                            << sc.xs << ", " << sc.ys << ": pixel " << x << ", " << y;
                        compared += inside ? 1 : 0;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
}

TEST_F(MemImgRotateTest, UnturnedEqualsThePlainTransferInEveryVariant) {
    // Centres that place the source inside, across the top-left and across the bottom-right of
    // the draw area.
    const struct { int x, y; } centres[] = {{12, 4}, {7, 1}, {kDstW - 3, 8}};
    const RECT area{1, 1, kDstW - 1, kDstH - 1};
    std::uint32_t seed = 200000;
    for (const Case& c : AllCases()) {
        Scene scene(c, seed++);
        Scene plain(c, seed - 1);
        UseDrawState(c, area);
        const int trans = c.trans != kTransOff ? 1 : 0;
        for (const auto& centre : centres) {
            scene.ResetDest();
            plain.ResetDest();
            DrawMemImgRotated(&scene.dest, &scene.source, centre.x, centre.y, 0.0f, 1.0f, 1.0f,
                              trans, 0, 0, c.blend ? &scene.blend : nullptr);
            const int x0 = centre.x - kSrcW / 2;
            const int y0 = centre.y - kSrcH / 2;
            ASSERT_TRUE(MatchesReference(scene, DrawOf(c, scene, false), area,
                                         [&](int x, int y, int* sx, int* sy) {
                                             *sx = x - x0;
                                             *sy = y - y0;
                                             return *sx >= 0 && *sx < kSrcW && *sy >= 0 &&
                                                    *sy < kSrcH;
                                         }))
                << c.Describe() << " at (" << centre.x << ", " << centre.y << ")";
            if (RulesDiffer(c)) continue;
            DrawMemImg(&plain.dest, &plain.source, x0, y0, trans, c.blend ? &plain.blend : nullptr);
            ASSERT_EQ(memimg_test::Snapshot(scene.dest), memimg_test::Snapshot(plain.dest))
                << c.Describe() << " at (" << centre.x << ", " << centre.y << ")";
        }
    }
}

TEST_F(MemImgRotateTest, TurnedAndScaledEqualsReferenceInEveryVariant) {
    constexpr int kW = 30, kH = 26;
    const struct {
        int cx, cy;
        float angle, xs, ys;
    } geometries[] = {
        {15, 13, 0.7f, 1.0f, 1.0f},          // turned, inside
        {4, 20, -2.3f, 1.7f, 0.6f},          // turned the other way, scaled apart, clipped
        {16, 12, 3.9f, -0.8f, 1.25f},        // a negative scale mirrors through the walk
        {14, 12, kQuarterTurn, 1.5f, 2.0f},  // source edges fall exactly on pixel steps
        {10, 11, 2 * kQuarterTurn, 0.5f, 1.0f},
        {12, 9, 0.0f, 0.5f, 1.5f},
    };
    const RECT area{1, 2, kW - 1, kH - 1};
    std::uint32_t seed = 300000;
    for (const Case& c : AllCases()) {
        Scene scene(c, seed++, kW, kH);
        UseDrawState(c, area);
        for (const auto& g : geometries) {
            scene.ResetDest();
            DrawMemImgRotated(&scene.dest, &scene.source, g.cx, g.cy, g.angle, g.xs, g.ys,
                              c.trans != kTransOff ? 1 : 0, 0, 0, c.blend ? &scene.blend : nullptr);
            const WalkMap map(kSrcW, kSrcH, g.cx, g.cy, g.angle, g.xs, g.ys, area);
            ASSERT_TRUE(MatchesReference(scene, DrawOf(c, scene, false), area, map))
                << c.Describe() << " at angle " << g.angle;
        }
    }
}

// A picture wider than a gathered run, enlarged: not turned, turned a little, and turned almost
// half round, so that its rows are walked backwards.
TEST_F(MemImgRotateTest, RowsLongerThanAGatheredRunEqualReference) {
    for (float angle : {0.0f, 0.05f, 3.1f}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle);
        ExpectLongRowsMatchReference([&](MEMIMG* dest, MEMIMG* source, int transparent) {
            DrawMemImgRotated(dest, source, kLongDstW / 2, kLongDstH / 2, angle, 20.0f, 18.0f,
                              transparent, 0, 0, nullptr);
        });
    }
}

TEST_F(MemImgRotateTest, WalkFollowsTheExactTurnAndScale) {
    // The fixed-point walk stays within a hundredth of a pixel of the exact inverse mapping of
    // each pixel's centre (a hair above and left of it).
    const RECT area{-50, -50, 50, 50};
    for (float angle : {0.3f, 1.0f, 2.5f, -1.2f, 4.0f}) {
        for (float scale : {0.5f, 1.0f, 1.9f}) {
            const float xs = scale, ys = scale * 0.75f;
            const memimg::RotatedFrame f =
                memimg::ComputeRotatedFrame(40, 30, 3, -2, angle, xs, ys);
            RECT rect = memimg::RotatedWalkBox(f);
            ClipRectangle(&rect, &area);
            const memimg::RotatedSteps st =
                memimg::ComputeRotatedSteps(f, rect, 40, 30, 3, -2, xs, ys);
            for (int r = 0; r < rect.bottom - rect.top; r += 3) {
                for (int i = 0; i < rect.right - rect.left; i += 3) {
                    const double dx = rect.left + i - 3 + 0.5 - 1.0 / 4096;
                    const double dy = rect.top + r + 2 + 0.5 - 1.0 / 4096;
                    const double ue = (dx * std::cos(angle) + dy * std::sin(angle)) / xs + 20;
                    const double ve = (dy * std::cos(angle) - dx * std::sin(angle)) / ys + 15;
                    const double u = (st.uTop + static_cast<double>(st.duRow) * r +
                                      static_cast<double>(st.duX) * i) /
                                     kRotateOne;
                    const double v = (st.vTop + static_cast<double>(st.dvRow) * r +
                                      static_cast<double>(st.dvX) * i) /
                                     kRotateOne;
                    ASSERT_NEAR(u, ue, 0.01) << angle << " " << scale << " " << i << " " << r;
                    ASSERT_NEAR(v, ve, 0.01) << angle << " " << scale << " " << i << " " << r;
                }
            }
            // The corners are the images of the source's corners.
            const double hw = 20 * xs, hh = 15 * ys, ca = std::cos(angle), sa = std::sin(angle);
            EXPECT_NEAR(f.x[memimg::kTopRight] / double{kRotateOne}, 3 + ca * hw + sa * hh, 0.01);
            EXPECT_NEAR(f.y[memimg::kTopRight] / double{kRotateOne}, -2 + sa * hw - ca * hh, 0.01);
        }
    }
}

TEST(MemImgRotateSpanTest, RowRunEqualsThePixelsThatPassTheBoundsTest) {
    for (std::int64_t start = -40; start <= 40; ++start) {
        for (std::int64_t step = -7; step <= 7; ++step) {
            for (std::int64_t limit = 1; limit <= 20; ++limit) {
                std::int64_t lo = 0, hi = 15;
                memimg::ClampRotatedSpan(start, step, limit, &lo, &hi);
                for (std::int64_t i = 0; i <= 15; ++i) {
                    const std::int64_t u = start + i * step;
                    ASSERT_EQ(i >= lo && i <= hi, u >= 0 && u < limit)
                        << "start " << start << " step " << step << " limit " << limit << " i "
                        << i;
                }
                std::int64_t fastLo = 0, fastHi = 15;
                memimg::RotatedSpanClamp(step, limit).Clamp(start, &fastLo, &fastHi);
                ASSERT_EQ(fastLo, lo) << start << " " << step << " " << limit;
                ASSERT_EQ(fastHi, hi) << start << " " << step << " " << limit;
            }
        }
    }
}

TEST(MemImgRotateSpanTest, ReciprocalClampEqualsTheDividingOneOnFixedPointRanges) {
    // Positions and steps of the 14.18 walks, limits up to 2^31, and starts on exact multiples of
    // the step, where a product with the reciprocal lands next to a whole quotient.
    std::mt19937_64 rng(5);
    const std::int64_t edges[] = {0, 1, 3, 262144, 262143, 0x7FFFFFFF, 0x80000000};
    for (int n = 0; n < 200000; ++n) {
        const std::int64_t limit =
            n % 7 == 0 ? 0x80000000 : static_cast<std::int64_t>(1 + rng() % 0x80000000);
        std::int64_t step = static_cast<std::int64_t>(rng() % 0x100000000) - 0x80000000;
        if (n % 5 == 0) step = static_cast<std::int64_t>(rng() % 2000) - 1000;
        if (n % 11 == 0) step = (n / 11 % 2 == 0 ? 1 : -1) * edges[n / 22 % 7];
        std::int64_t start = static_cast<std::int64_t>(rng() % 0x100000000) - 0x80000000;
        if (n % 3 == 0) {
            const bool small = step > -1000 && step < 1000;
            start = step * (static_cast<std::int64_t>(rng() % (small ? 64 : 3)) - (small ? 32 : 1));
        }
        if (n % 13 == 0) start = limit - static_cast<std::int64_t>(rng() % 3);
        std::int64_t lo = 0, hi = 4095, fastLo = 0, fastHi = 4095;
        memimg::ClampRotatedSpan(start, step, limit, &lo, &hi);
        memimg::RotatedSpanClamp(step, limit).Clamp(start, &fastLo, &fastHi);
        ASSERT_EQ(fastLo, lo) << start << " " << step << " " << limit;
        ASSERT_EQ(fastHi, hi) << start << " " << step << " " << limit;
    }
}

TEST_F(MemImgRotateTest, RandomGeometriesSampleWhereTheWalkPoints) {
    // Many turns, scales (negative ones too) and centres, drawn as plain copies of a numbered
    // source: every pixel takes the texel of the walk's definition, and only those pixels change.
    constexpr int kW = 31, kH = 27;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> angles(-7.0f, 7.0f), scales(-2.5f, 2.5f);
    MEMIMG* s = NumberedSource(7, 5);
    MEMIMG* d = Image(kW, kH, 1);
    const RECT area{2, 1, kW - 1, kH - 3};
    SetMemImgDrawArea(&area);
    for (int n = 0; n < 1500; ++n) {
        const int cx = static_cast<int>(rng() % 41) - 5, cy = static_cast<int>(rng() % 37) - 5;
        const float angle = n % 8 == 0 ? (n / 8 % 4) * kQuarterTurn : angles(rng);
        float xs = scales(rng), ys = n % 3 == 0 ? xs : scales(rng);
        if (xs == 0.0f || ys == 0.0f) continue;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) memimg_test::WriteRaw(*d, x, y, 0);
        }
        DrawMemImgRotated(d, s, cx, cy, angle, xs, ys, 0, 0, 0, nullptr);
        const WalkMap map(7, 5, cx, cy, angle, xs, ys, area);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                int sx, sy;
                const std::uint32_t expected = map(x, y, &sx, &sy) ? Numbered(sx, sy) : 0u;
                ASSERT_EQ(memimg_test::ReadRaw(*d, x, y), expected)
                    << "pixel " << x << ", " << y << " centre " << cx << ", " << cy << " angle "
                    << angle << " scales " << xs << ", " << ys;
            }
        }
    }
}

TEST_F(MemImgRotateTest, ImageTurnedOntoItselfReadsPixelsAlreadyDrawn) {
    // Source and destination are one image: each pixel samples the image as the walk left it,
    // pixels drawn earlier in the row included, also in the mixed and tinted draws whose rows run
    // wide.
    constexpr int kW = 48, kH = 40;
    const struct {
        int mode, param;
        std::uint32_t bright;
    } draws[] = {{DX_BLEND_ALPHA, 128, 0xFFFFFF}, {DX_BLEND_NONE, 255, 0x80C0FF}};
    const RECT area{0, 0, kW, kH};
    SetMemImgDrawArea(&area);
    std::mt19937 rng(31);
    for (const auto& draw : draws) {
        SetMemImgBlendMode(draw.mode, draw.param);
        SetMemImgDrawBright(draw.bright);
        MEMIMG* image = Image(kW, kH, 1);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) memimg_test::WriteRaw(*image, x, y, rng());
        }
        std::vector<std::uint32_t> expected = memimg_test::Snapshot(*image);
        const memimg_ref::Draw ref{
            1, memimg_ref::kPlain, draw.mode, draw.param, draw.bright, false, false, 0, false};
        const float angle = 0.4f, scale = 1.3f;
        const WalkMap map(kW, kH, kW / 2 - 3, kH / 2 + 2, angle, scale, scale, area);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                int sx, sy;
                if (!map(x, y, &sx, &sy)) continue;
                expected[y * kW + x] = memimg_ref::BlendPixel(ref, expected[sy * kW + sx], nullptr,
                                                              0, expected[y * kW + x]);
            }
        }
        DrawMemImgRotated(image, image, kW / 2 - 3, kH / 2 + 2, angle, scale, scale, 0, 0, 0,
                          nullptr);
        EXPECT_EQ(memimg_test::Snapshot(*image), expected) << "mode " << draw.mode;
    }
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    SetMemImgDrawBright(0xFFFFFF);
}

TEST_F(MemImgRotateTest, RulesOfTheRotatedFamily) {
    // DX_BLEND_NONE, alpha source, white bright: under transparency alpha 255 copies the whole
    // pixel; without it every pixel is mixed by its alpha and the fourth byte stays.
    EXPECT_EQ(Rotate1(1, memimg_ref::kAlpha, 0xFFFFFFFF, 0xAB000000, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Rotate1(1, memimg_ref::kAlpha, 0xFFFFFFFF, 0xAB000000, 0), 0xABFEFEFEu);
    EXPECT_EQ(Rotate1(0, memimg_ref::kAlpha, 0x00FFFFFF, 0, 0), 0xF7DEu);
    // Alpha 0 under transparency is skipped, in DX_BLEND_MULTIPLY too (its weighed product would
    // blacken the screen around a turned graph's shape); without transparency it blackens.
    EXPECT_EQ(Rotate1(1, memimg_ref::kAlpha, 0x00FFFFFF, 0xAB123456, 1), 0xAB123456u);
    SetMemImgBlendMode(DX_BLEND_MULTIPLY, 77);
    EXPECT_EQ(Rotate1(1, memimg_ref::kAlpha, 0x00FFFFFF, 0xAB123456, 1), 0xAB123456u);
    EXPECT_EQ(Rotate1(0, memimg_ref::kAlpha, 0x0000FFFF, 0xFFFF, 1), 0xFFFFu);
    EXPECT_EQ(Rotate1(1, memimg_ref::kAlpha, 0x00FFFFFF, 0xAB123456, 0), 0xAB000000u);
    // Alpha 255: under transparency alpha drops out of the product (254), without it weighs in.
    EXPECT_EQ(Rotate1(1, memimg_ref::kAlpha, 0xFFFFFFFF, 0xFF, 1), 0xFEu);
    EXPECT_EQ(Rotate1(1, memimg_ref::kAlpha, 0xFFFFFFFF, 0xFF, 0), 0xFDu);
    // Weighted multiply keeps a finer green on 16-bit alpha sources with white bright.
    SetMemImgBlendMode(DX_BLEND_MULTIPLY_ALPHA, 255);
    const std::uint32_t green1 = (200u << 16) | (1u << 5);
    EXPECT_EQ(Rotate1(0, memimg_ref::kAlpha, green1, 9u << 5, 0), 2u << 5);
    SetMemImgDrawBright(0xFFFFFE);
    EXPECT_EQ(Rotate1(0, memimg_ref::kAlpha, green1, 9u << 5, 0), 1u << 5);
    SetMemImgDrawBright(0xFFFFFF);
    // Inverted source at full parameter: black over black.
    SetMemImgBlendMode(DX_BLEND_INVERT_SOURCE, 255);
    EXPECT_EQ(Rotate1(1, memimg_ref::kPlain, 0, 0xAB000000, 0), 0xABFEFEFEu);
    EXPECT_EQ(Rotate1(0, memimg_ref::kPlain, 0, 0, 0), 0xFFFFu);
    // The colour key: the source's own flag decides, and an alpha source is never compared.
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    EXPECT_EQ(Rotate1(1, memimg_ref::kPlain, 0x123456, 7, 1, 0x123456), 7u);
    EXPECT_EQ(Rotate1(1, memimg_ref::kAlpha, 0xFF123456, 7, 1, 0xFF123456), 0xFF123456u);
}

TEST_F(MemImgRotateTest, WorkedValuesOfEveryBlendMode) {
    // One source pixel over one destination pixel, unturned; mask picks the bits a case states.
    struct Row {
        int colorType, kind, mode, param;
        std::uint32_t bright;
        int trans;
        bool blend;  // a blend image of weight 255
        std::uint32_t src, dst, want, mask;
    };
    constexpr std::uint32_t kAll = 0xFFFFFFFFu, kWhite = 0xFFFFFF;
    constexpr int P = memimg_ref::kPlain, A = memimg_ref::kAlpha;
    const Row rows[] = {
        // No blending: a straight copy, a tint of blue 254, a weight of 255 never reaches 255.
        {1, P, DX_BLEND_NONE, 0, kWhite, 0, false, 0x12345678, 0xAABBCCDD, 0x12345678, kAll},
        {1, P, DX_BLEND_NONE, 0, 0xFFFFFE, 0, false, 0x12FF80C8, 0xAB000000, 0xABFF80C7, kAll},
        {1, P, DX_BLEND_NONE, 0, kWhite, 0, true, 0x00FFFFFF, 0x00000000, 0x00FEFEFE, kAll},
        {0, P, DX_BLEND_NONE, 0, kWhite, 0, true, 0xF800, 0, 0xF000, kAll},
        // Alpha blending: the floor on 32 bits, toward the destination on 16 bits.
        {1, P, DX_BLEND_ALPHA, 254, kWhite, 0, false, 0x00FFFFFF, 0x7F000000, 0x7FFDFDFD, kAll},
        {0, P, DX_BLEND_ALPHA, 254, kWhite, 0, false, 0xF800, 0, 0xF000, kAll},
        {1, P, DX_BLEND_ALPHA, 128, kWhite, 0, false, 0x00000065, 0x000000C8, 0x96, 0xFF},
        {0, P, DX_BLEND_ALPHA, 128, kWhite, 0, false, 10u << 11, 20u << 11, 15u << 11, 0xF800},
        {1, A, DX_BLEND_ALPHA, 254, kWhite, 1, true, 0xFFFFFFFF, 0, 252, 0xFF},
        {1, A, DX_BLEND_ALPHA, 254, kWhite, 0, true, 0xFFFFFFFF, 0, 251, 0xFF},
        {1, P, DX_BLEND_ALPHA, 255, 0x80FFFF, 0, false, 0x00FF0000, 0, 0x00800000, 0xFF0000},
        // Addition: saturation by carry, OR-joined low bits, the fourth byte from the carries.
        {1, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0x00000264, 0x000002C8, 0x000005FF, kAll},
        {1, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0x00010101, 0x00010101, 0x00010102, kAll},
        {1, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0x0064640A, 0x80C8C80A, 0x01FFFF14, kAll},
        {1, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0, 0x80102030, 0x00102030, kAll},
        {0, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0x0040, 0x07C0, 0x0FC0, kAll},
        {0, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0x0054, 0x07D4, 0x0FFF, kAll},
        {0, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0x1042, 0x1042, 0x2084, kAll},
        {0, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0x8000, 0x8000, 0xF800, kAll},
        {0, P, DX_BLEND_ADD, 255, kWhite, 0, false, 0x001F, 0x0001, 0x003F, kAll},
        {1, A, DX_BLEND_ADD, 255, kWhite, 0, false, 0x00FFFFFF, 0x80102030, 0x00102030, kAll},
        {1, A, DX_BLEND_ADD, 255, kWhite, 1, false, 0x00FFFFFF, 0x80102030, 0x80102030, kAll},
        {1, A, DX_BLEND_ADD, 254, kWhite, 1, true, 0xFFFFFFFF, 0, 252, 0xFF},
        {1, A, DX_BLEND_ADD, 254, kWhite, 0, true, 0xFFFFFFFF, 0, 251, 0xFF},
        {0, A, DX_BLEND_ADD, 255, 0x64FFFF, 0, false, (200u << 16) | (30u << 11), 0, 9u << 11,
         0xF800},
        // Subtraction.
        {1, P, DX_BLEND_SUBTRACT, 255, kWhite, 0, true, 0x00FFFFFF, 0x00FFFFFF, 0x030302, 0xFFFFFF},
        {1, A, DX_BLEND_SUBTRACT, 255, kWhite, 1, false, 0xFFFFFFFF, 0x00FFFFFF, 0, 0xFF},
        {1, A, DX_BLEND_SUBTRACT, 255, kWhite, 0, false, 0xFFFFFFFF, 0x00FFFFFF, 2, 0xFF},
        // Multiplication ignores the parameter.
        {1, P, DX_BLEND_MULTIPLY, 0, kWhite, 0, false, 0x00FFFFFF, 0x12FFFFFF, 0x12FEFEFE, kAll},
        {1, P, DX_BLEND_MULTIPLY, 255, kWhite, 0, true, 0x00FFFFFF, 0x12FFFFFF, 0x12FDFDFD, kAll},
        {0, P, DX_BLEND_MULTIPLY, 9, kWhite, 0, false, 0xFFFF, 0xFFFF, 0xF7DE, kAll},
        {1, A, DX_BLEND_MULTIPLY, 9, kWhite, 0, false, 0x00FFFFFF, 0x12FFFFFF, 0x12000000, kAll},
        // Inverted source.
        {1, P, DX_BLEND_INVERT_SOURCE, 128, kWhite, 0, false, 0x00FFFFFF, 0x00646464, 0x323232,
         kAll},
        {1, P, DX_BLEND_INVERT_SOURCE, 128, kWhite, 0, false, 0x009A9A9A, 0x00C8C8C8, 0x969696,
         kAll},
        {0, P, DX_BLEND_INVERT_SOURCE, 128, kWhite, 0, false, 53u << 5, 20u << 5, 15u << 5, 0x07E0},
        {1, A, DX_BLEND_INVERT_SOURCE, 255, kWhite, 1, true, 0xFF000000, 0, 253, 0xFF},
        {1, A, DX_BLEND_INVERT_SOURCE, 255, kWhite, 0, true, 0xFF000000, 0, 252, 0xFF},
        {1, A, DX_BLEND_INVERT_SOURCE, 255, kWhite, 1, false, 0xFF000000, 0, 254, 0xFF},
        {1, A, DX_BLEND_INVERT_SOURCE, 255, kWhite, 0, false, 0xFF000000, 0, 253, 0xFF},
        {0, A, DX_BLEND_INVERT_SOURCE, 255, kWhite, 1, false, 255u << 16, 0, 31u << 11, 0xF800},
        {0, A, DX_BLEND_INVERT_SOURCE, 255, kWhite, 0, false, 255u << 16, 0, 30u << 11, 0xF800},
        {1, A, DX_BLEND_INVERT_SOURCE, 255, kWhite, 0, false, 0x00000000, 0x80123456, 0x80123456,
         kAll},
        {1, P, DX_BLEND_INVERT_SOURCE, 255, 0xFF00FF, 0, false, 0, 0x00808080, 0x0, 0xFF00},
        // Parameter-weighted multiplication.
        {1, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, false, 0x00FF00FF, 0x0000FFFF, 0xFE,
         0xFFFF},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 1, false, 0xFF000000, 0xFF, 0, 0xFF},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, false, 0xFF000000, 0xFF, 1, 0xFF},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 1, true, 0xFF000000, 0xFF, 1, 0xFF},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, true, 0xFF000000, 0xFF, 2, 0xFF},
        {0, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, false, 0xFFFF, 0xFFFF, 0xF7DE, kAll},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 1, false, 0x00000000, 0x80123456, 0x80123456,
         kAll},
    };
    const RECT area{0, 0, 1, 1};
    for (const Row& r : rows) {
        SetMemImgDrawArea(&area);
        SetMemImgBlendMode(r.mode, r.param);
        SetMemImgDrawBright(r.bright);
        MEMIMG* s =
            Image(1, 1, r.colorType, r.kind == memimg_ref::kPalette, r.kind == memimg_ref::kAlpha);
        MEMIMG* d = Image(1, 1, r.colorType);
        MEMIMG* b = Image(1, 1, 2);
        memimg_test::WriteRaw(*s, 0, 0, r.src);
        memimg_test::WriteRaw(*d, 0, 0, r.dst);
        memimg_test::WriteRaw(*b, 0, 0, 255);
        s->Shared->UseTransColor = 1;
        s->Shared->TransColor = 0x00ABCDEF;
        DrawMemImgRotated(d, s, 0, 0, 0.0f, 1.0f, 1.0f, r.trans, 0, 0, r.blend ? b : nullptr);
        EXPECT_EQ(memimg_test::ReadRaw(*d, 0, 0) & r.mask, r.want & r.mask)
            << std::hex << "mode " << r.mode << " p " << std::dec << r.param << " type "
            << r.colorType << " kind " << r.kind << " key " << r.trans << " blend " << r.blend
            << std::hex << " src " << r.src << " dst " << r.dst;
    }
}

TEST_F(MemImgRotateTest, RefusedDrawsLeaveTheDestinationUnchanged) {
    std::mt19937 rng(11);
    MEMIMG* src32 = Image(6, 5, 1);
    MEMIMG* src16 = Image(6, 5, 0);
    MEMIMG* pal32 = Image(6, 5, 1, 1);
    MEMIMG* gray = Image(6, 5, 2);
    MEMIMG* dst32 = Image(16, 16, 1);
    MEMIMG* dstPal = Image(16, 16, 1, 1);
    MEMIMG* dstAlpha = Image(16, 16, 1, 0, 1);
    MEMIMG* dstGray = Image(16, 16, 2);
    MEMIMG* tall = Image(2, memimg::kRotateRowTableSize + 1, 1);
    MEMIMG* smallBlend = Image(6, 4, 2);
    for (MEMIMG* m : {src32, src16, pal32, gray, dst32, dstPal, dstAlpha, dstGray, tall}) {
        for (int y = 0; y < m->Height; ++y) {
            for (int x = 0; x < m->Width; ++x) memimg_test::WriteRaw(*m, x, y, rng());
        }
    }
    const RECT area{0, 0, 16, 16};
    SetMemImgDrawArea(&area);
    auto unchanged = [&](MEMIMG* dst, const MEMIMG* src, float xs = 1.0f, float ys = 1.0f,
                         const MEMIMG* blend = nullptr, int cx = 8, int cy = 8) {
        const auto before = memimg_test::Snapshot(*dst);
        for (int turn = 0; turn < 2; ++turn) {
            DrawMemImgRotated(dst, src, cx, cy, 0.4f, xs, ys, 0, turn, 0, blend);
        }
        return memimg_test::Snapshot(*dst) == before;
    };
    for (int mode : {5, 9, 12, -1}) {
        SetMemImgBlendMode(mode, 128);
        EXPECT_TRUE(unchanged(dst32, src32)) << "mode " << mode;
    }
    for (int mode : {1, 2, 3}) {
        SetMemImgBlendMode(mode, 0);
        EXPECT_TRUE(unchanged(dst32, src32)) << "mode " << mode << " at 0";
    }
    // Subtracting nothing from a palette source must not touch the destination either.
    SetMemImgBlendMode(DX_BLEND_SUBTRACT, 0);
    EXPECT_TRUE(unchanged(dst32, pal32));
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    EXPECT_TRUE(unchanged(dst32, src16));
    EXPECT_TRUE(unchanged(dstPal, src32));
    EXPECT_TRUE(unchanged(dstAlpha, src32));
    EXPECT_TRUE(unchanged(dstGray, gray));
    EXPECT_TRUE(unchanged(dst32, tall));
    EXPECT_TRUE(unchanged(dst32, src32, 0.0f, 1.0f));
    EXPECT_TRUE(unchanged(dst32, src32, 1.0f, 0.0f));
    EXPECT_TRUE(unchanged(dst32, src32, std::numeric_limits<float>::quiet_NaN(), 1.0f));
    EXPECT_TRUE(unchanged(dst32, src32, 1.0f, std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(unchanged(dst32, src32, 1.0f, 1.0f, smallBlend));
    // Outside the draw area, or with an empty one.
    EXPECT_TRUE(unchanged(dst32, src32, 1.0f, 1.0f, nullptr, -12, 8));
    EXPECT_TRUE(unchanged(dst32, src32, 1.0f, 1.0f, nullptr, 8, 30));
    const RECT empty{4, 4, 4, 12};
    SetMemImgDrawArea(&empty);
    EXPECT_TRUE(unchanged(dst32, src32));
    // Sources up to 8192 rows are drawn, as the devices and the four-corner transfer draw them:
    // a tall picture that turns does not vanish.
    SetMemImgDrawArea(&area);
    for (int rows : {4096, 4097, 6000, 8192}) {
        MEMIMG* tallest = Image(2, rows, 1);
        memimg_test::WriteRaw(*tallest, 0, rows / 2, 0x123456);
        memimg_test::WriteRaw(*tallest, 1, rows / 2, 0x654321);
        for (float angle : {0.0f, 0.5f}) {
            MEMIMG* d = ZeroImage(16, 16);
            DrawMemImgRotated(d, tallest, 8, 8, angle, 1.0f, 1.0f, 0, 0, 0, nullptr);
            // The centre pixel shows the source's centre pixel, turned or not.
            EXPECT_EQ(memimg_test::ReadRaw(*d, 8, 8), 0x654321u) << rows << " rows, " << angle;
            if (angle == 0.0f) {
                EXPECT_EQ(memimg_test::ReadRaw(*d, 7, 8), 0x123456u) << rows;
            }
        }
    }
}

// Pictures turned and zoomed so far that their corners lie beyond 8191 pixels of their centre
// (a 4-pixel picture at 1000000 %, one of 40 pixels at 50000 %): every pixel of the screen shows
// the texel the exact turn and zoom put there, pixels within 1.5 pixels of a texel edge left out.
TEST_F(MemImgRotateTest, PicturesZoomedFarBeyondTheScreenShowTheirTexels) {
    MEMIMG* d = Image(64, 64, 1);
    const RECT area{0, 0, 64, 64};
    for (const int size : {4, 40}) {
        MEMIMG* s = NumberedSource(size, size);
        for (const float angle : {0.0f, 0.5f, 2.0f}) {
            for (const double zoom :
                 size == 4 ? std::vector<double>{5e3, 6e3} : std::vector<double>{500, 1000}) {
                SCOPED_TRACE(testing::Message()
                             << "size " << size << " angle " << angle << " zoom " << zoom);
                FillMemImgRect(d, nullptr, 0);
                SetMemImgDrawArea(&area);
                DrawMemImgRotated(d, s, 31, 33, angle, static_cast<float>(zoom),
                                  static_cast<float>(zoom), 0, 0, 0, nullptr);
                const double c = std::cos(angle), sn = std::sin(angle);
                int checked = 0;
                for (int y = 0; y < 64; ++y) {
                    for (int x = 0; x < 64; ++x) {
                        const double dx = x - 31, dy = y - 33;
                        const double u = size / 2 + (c * dx + sn * dy) / zoom;
                        const double v = size / 2 + (c * dy - sn * dx) / zoom;
                        if (std::abs(u - std::round(u)) * zoom < 1.5 ||
                            std::abs(v - std::round(v)) * zoom < 1.5) {
                            continue;
                        }
                        ++checked;
                        ASSERT_EQ(memimg_test::ReadRaw(*d, x, y),
                                  Numbered(static_cast<int>(std::floor(u)),
                                           static_cast<int>(std::floor(v))))
                            << "pixel (" << x << ", " << y << ")";
                    }
                }
                EXPECT_GT(checked, 3500);
            }
        }
    }
}

TEST_F(MemImgRotateTest, ExtremePositionsAndScalesStayInsideTheImages) {
    // Far-off centres and tiny or huge scales wrap the fixed point; nothing may be read or
    // written outside the images (checked under the sanitizers), and the area bounds the writes.
    std::mt19937 rng(5);
    MEMIMG src{}, dst{};
    memimg_test::MakeRandomImage(src, 9, 7, 1, 0, 1, rng);
    memimg_test::MakeRandomImage(dst, 20, 20, 1, 0, 0, rng);
    const RECT area{2, 2, 18, 18};
    SetMemImgDrawArea(&area);
    SetMemImgBlendMode(DX_BLEND_ALPHA, 100);
    const auto before = memimg_test::Snapshot(dst);
    for (int cx : {10, 9000, -9000, INT32_MAX, INT32_MIN}) {
        for (float s : {1e-30f, 1e-4f, 3.0f, 5000.0f, 1e30f}) {
            for (float angle : {0.0f, 0.8f, 1e20f, std::numeric_limits<float>::infinity()}) {
                DrawMemImgRotated(&dst, &src, cx, 10, angle, s, s, 1, 0, 0, nullptr);
            }
        }
    }
    const auto after = memimg_test::Snapshot(dst);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            if (x < 2 || x >= 18 || y < 2 || y >= 18) {
                EXPECT_EQ(after[y * 20 + x], before[y * 20 + x]) << x << ", " << y;
            }
        }
    }
    ReleaseMemImg(&src);
    ReleaseMemImg(&dst);
}

}  // namespace

namespace {

// What a no-blend leaf writes for one source pixel over one destination pixel, worked out from
// the rules by hand: channel by channel, with no help from the drawing code's own helpers.
struct NoneLeaf {
    int colorType;  // 0: 16-bit, 1: 32-bit
    int kind;       // memimg_ref::kPlain, kPalette or kAlpha
    bool blend, key;
    std::uint32_t bright;
    int wB;  // blend-image weight of the pixel

    static int Channels(int colorType, std::uint32_t v, int k) {
        if (colorType == 1) return static_cast<int>((v >> (8 * k)) & 0xFF);
        static constexpr int kShift[3] = {0, 5, 11};  // blue, green, red
        static constexpr int kMask[3] = {0x1F, 0x3F, 0x1F};
        return static_cast<int>((v >> kShift[k]) & static_cast<std::uint32_t>(kMask[k]));
    }
    std::uint32_t Pack(std::uint32_t dst, const int c[3]) const {
        if (colorType == 1) {
            return (dst & 0xFF000000u) | static_cast<std::uint32_t>(c[2] << 16 | c[1] << 8 | c[0]);
        }
        return static_cast<std::uint32_t>(c[2] << 11 | c[1] << 5 | c[0]);
    }
    // x: the source's colour (palette entry or pixel), a: its alpha (255 without).
    std::uint32_t Expected(std::uint32_t x, int a, std::uint32_t dst, bool skipByKey) const {
        if (skipByKey) return dst;
        const bool white = (bright & 0xFFFFFF) == 0xFFFFFF;
        const bool alpha = kind == memimg_ref::kAlpha;
        if (alpha && key && a == 0) return dst;
        int s[3], d[3], out[3];
        for (int k = 0; k < 3; ++k) {
            const int xk = Channels(colorType, x, k);
            const int bk = static_cast<int>((bright >> (8 * k)) & 0xFF);
            s[k] = white ? xk : bk * xk / 255;
            d[k] = Channels(colorType, dst, k);
        }
        auto mix = [&](int w) {
            for (int k = 0; k < 3; ++k) out[k] = (d[k] * 256 + (s[k] - d[k]) * w) >> 8;
            return Pack(dst, out);
        };
        auto mix2 = [&](int w, int av) {
            for (int k = 0; k < 3; ++k) out[k] = (d[k] * 65536 + (s[k] - d[k]) * w * av) >> 16;
            return Pack(dst, out);
        };
        if (!alpha) {
            if (blend) return mix(wB);
            if (white) return colorType == 1 ? x : x & 0xFFFF;
            return Pack(dst, s);
        }
        if (!key) return blend ? mix2(wB, a) : mix(a);
        if (blend) return a == 255 ? mix(wB) : mix2(wB, a);
        if (a == 255) return white ? (colorType == 1 ? x : x & 0xFFFF) : Pack(dst, s);
        return mix(a);
    }
};

TEST_F(MemImgRotateTest, NoBlendLeavesWriteWhatTheirRulesSay) {
    std::mt19937 rng(2026);
    const std::uint32_t brights[] = {0xFFFFFF, 0xFFFFFE, 0x80C040, 0xFF00FF00u | 0x123456};
    const int kinds[] = {memimg_ref::kPlain, memimg_ref::kPalette, memimg_ref::kAlpha};
    const RECT area{0, 0, 1, 1};
    int checked = 0;
    for (int mode : {DX_BLEND_NONE, DX_BLEND_ALPHA}) {
        for (int colorType : {0, 1}) {
            for (int kind : kinds) {
                for (bool blend : {false, true}) {
                    for (bool key : {false, true}) {
                        for (std::uint32_t bright : brights) {
                            for (int n = 0; n < 40; ++n) {
                                SetMemImgDrawArea(&area);
                                SetMemImgBlendMode(mode, mode == DX_BLEND_NONE ? 37 : 255);
                                SetMemImgDrawBright(bright);
                                MEMIMG* s = Image(1, 1, colorType, kind == memimg_ref::kPalette,
                                                  kind == memimg_ref::kAlpha);
                                MEMIMG* d = Image(1, 1, colorType);
                                MEMIMG* b = Image(1, 1, 2);
                                std::uint32_t src = rng();
                                const std::uint32_t dst = colorType == 1 ? rng() : rng() & 0xFFFFu;
                                // Edge alphas and weights often.
                                const int edges[] = {0, 255, 1, 254};
                                int a = n % 3 == 0 ? edges[(n / 3) % 4]
                                                   : static_cast<int>(rng() & 0xFF);
                                const int blendByte = n % 5 == 0 ? edges[(n / 5) % 4]
                                                                 : static_cast<int>(rng() & 0xFF);
                                std::uint32_t colour = 0;
                                std::uint32_t trans = rng();
                                bool skip = false;
                                if (kind == memimg_ref::kPalette) {
                                    src &= 0xFF;
                                    if (n % 4 == 0) trans = src;
                                    trans &= 0xFF;
                                    if (colorType == 1) {
                                        colour = rng();
                                        static_cast<std::uint32_t*>(s->Shared->PaletteTable)[src] =
                                            colour;
                                    } else {
                                        colour = rng() & 0xFFFF;
                                        static_cast<std::uint16_t*>(s->Shared->PaletteTable)[src] =
                                            static_cast<std::uint16_t>(colour);
                                    }
                                    skip = key && src == trans;
                                } else if (kind == memimg_ref::kPlain) {
                                    if (colorType == 0) src &= 0xFFFF;
                                    if (n % 4 == 0) trans = src;
                                    colour = src;
                                    skip = key && src == trans;
                                } else {
                                    if (colorType == 1) {
                                        src = (src & 0xFFFFFF) | static_cast<std::uint32_t>(a)
                                                                     << 24;
                                    } else {
                                        src = (src & 0xFF00FFFF) | static_cast<std::uint32_t>(a)
                                                                       << 16;
                                    }
                                    if (n % 4 == 0) trans = src;  // never compared
                                    colour = colorType == 1 ? src : src & 0xFFFF;
                                }
                                if (kind != memimg_ref::kAlpha) a = 255;
                                memimg_test::WriteRaw(*s, 0, 0, src);
                                memimg_test::WriteRaw(*d, 0, 0, dst);
                                memimg_test::WriteRaw(*b, 0, 0,
                                                      static_cast<std::uint32_t>(blendByte));
                                s->Shared->UseTransColor = 1;
                                s->Shared->TransColor = trans;
                                const NoneLeaf leaf{
                                    colorType, kind,   blend,
                                    key,       bright, MemImgDrawState.BlendImageTable[blendByte]};
                                DrawMemImgRotated(d, s, 0, 0, 0.0f, 1.0f, 1.0f, key ? 1 : 0, 0, 0,
                                                  blend ? b : nullptr);
                                const std::uint32_t want = leaf.Expected(colour, a, dst, skip);
                                ASSERT_EQ(memimg_test::ReadRaw(*d, 0, 0), want)
                                    << std::hex << "mode " << mode << " type " << colorType
                                    << " kind " << kind << " blend " << blend << " key " << key
                                    << " bright " << bright << " src " << src << " dst " << dst
                                    << " trans " << trans << std::dec << " a " << a << " wB "
                                    << leaf.wB;
                                ++checked;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

// A mesh of pictures on free corners (a picture bent by drawing it as tiles whose corners move
// freely) leaves no seam and draws no pixel twice: each pixel whose centre lies inside the mesh
// is drawn exactly once, a centre on an edge shared by two triangles (the diagonal of one tile,
// or the side between two tiles) going to just one of them, and nothing outside it is drawn, also
// where the draw area cuts the mesh. Counted in add mode, where a pixel drawn twice shows 2.
TEST_F(MemImgRotateTest, FreeCornersTileWithoutSeamOrOverlap) {
    constexpr int kSize = 48, kCells = 3;
    MEMIMG* d = ZeroImage(kSize, kSize);
    MEMIMG* s = Image(5, 4, 1);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) memimg_test::WriteRaw(*s, c, r, 1);
    struct Mesh {
        const char* what;
        double jitter;  // how far the inner grid points move, in pixels
        double grain;   // the grid points lie on multiples of this (0.5: edges through centres)
        RECT area;
    };
    const Mesh meshes[] = {
        {"fractional points", 4.3, 1.0 / 64, {0, 0, kSize, kSize}},
        {"points on halves: edges through pixel centres", 5.0, 0.5, {0, 0, kSize, kSize}},
        {"points on whole pixels", 4.0, 1.0, {0, 0, kSize, kSize}},
        {"cut by the draw area", 4.3, 1.0 / 8, {9, 7, 31, 40}},
    };
    std::mt19937 rng(3);
    for (const Mesh& m : meshes) {
        SCOPED_TRACE(m.what);
        // Grid points from -6 to kSize + 6, the inner ones moved at random.
        double gx[kCells + 1][kCells + 1], gy[kCells + 1][kCells + 1];
        std::uniform_real_distribution<double> move(-m.jitter, m.jitter);
        for (int j = 0; j <= kCells; ++j)
            for (int i = 0; i <= kCells; ++i) {
                const double step = (kSize + 12.0) / kCells;
                const bool inner = i > 0 && i < kCells && j > 0 && j < kCells;
                gx[j][i] =
                    std::round((-6 + i * step + (inner ? move(rng) : 0)) / m.grain) * m.grain;
                gy[j][i] =
                    std::round((-6 + j * step + (inner ? move(rng) : 0)) / m.grain) * m.grain;
            }
        FillMemImgRect(d, nullptr, 0);
        SetMemImgDrawArea(&m.area);
        SetMemImgBlendMode(DX_BLEND_ADD, 255);
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i) {
                const float c[8] = {
                    static_cast<float>(gx[j][i]),         static_cast<float>(gy[j][i]),
                    static_cast<float>(gx[j][i + 1]),     static_cast<float>(gy[j][i + 1]),
                    static_cast<float>(gx[j + 1][i]),     static_cast<float>(gy[j + 1][i]),
                    static_cast<float>(gx[j + 1][i + 1]), static_cast<float>(gy[j + 1][i + 1])};
                DrawMemImgToCornersF(d, s, c, 0, nullptr);
            }
        SetMemImgBlendMode(DX_BLEND_NONE, 255);
        const RECT all{0, 0, kSize, kSize};
        SetMemImgDrawArea(&all);
        // The outer grid points lie outside the image, so every centre is inside the mesh.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const bool inArea =
                    x >= m.area.left && x < m.area.right && y >= m.area.top && y < m.area.bottom;
                ASSERT_EQ(memimg_test::ReadRaw(*d, x, y), inArea ? 1u : 0u)
                    << "pixel " << x << ", " << y;
            }
    }
}

// Four free corners that a device cannot place, a source the walk cannot read, a blend image
// smaller than the source or an empty draw area draw nothing.
TEST_F(MemImgRotateTest, FreeCornersRefuseWhatTheWalkRefuses) {
    MEMIMG* d = ZeroImage(16, 16);
    MEMIMG* s = NumberedSource(4, 4);
    MEMIMG* small = Image(3, 4, 2);
    MEMIMG* other = Image(4, 4, 0);
    const float good[8] = {1, 1, 14, 2, 2, 13, 15, 15};
    const float far[8] = {1, 1, 3e9f, 2, 2, 13, 15, 15};
    const float nan[8] = {1, 1, 14, 2, 2, std::numeric_limits<float>::quiet_NaN(), 15, 15};
    const float flat[8] = {1, 1, 8, 8, 3, 3, 15, 15};  // every corner on one line
    const RECT all{0, 0, 16, 16}, empty{5, 5, 5, 9};
    SetMemImgDrawArea(&all);
    DrawMemImgToCornersF(d, s, far, 0, nullptr);
    DrawMemImgToCornersF(d, s, nan, 0, nullptr);
    DrawMemImgToCornersF(d, s, flat, 0, nullptr);
    DrawMemImgToCornersF(d, s, good, 0, small);
    DrawMemImgToCornersF(d, other, good, 0, nullptr);
    SetMemImgDrawArea(&empty);
    DrawMemImgToCornersF(d, s, good, 0, nullptr);
    SetMemImgDrawArea(&all);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(memimg_test::ReadRaw(*d, x, y), 0u);
    // The good corners themselves draw.
    DrawMemImgToCornersF(d, s, good, 0, nullptr);
    EXPECT_EQ(memimg_test::ReadRaw(*d, 8, 8) >> 16 != 0, true);
}

}  // namespace
