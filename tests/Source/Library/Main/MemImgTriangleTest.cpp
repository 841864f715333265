// The triangle transfer: scan conversion against the worked examples, every textured variant and
// the flat fill against the reference pixel function, the packed saturating arithmetic, the
// four-corner mapping and the draws that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Main/DxMemImg.h"
#if defined(__SSE2__) && defined(__x86_64__)
#include "Main/DxMemImgRows.h"
#endif
#include "Source/Library/Main/MemImgCases.h"
#include "Source/Library/Main/MemImgReference.h"
#include "Source/Library/Main/MemImgTestSupport.h"

using namespace ZiDaz;
using memimg_test::ReadRaw;
using memimg_test::WriteRaw;

namespace {

using memimg_cases::kBorderPosition;
using memimg_cases::kBorderRange;
using memimg_cases::kBrights;
using memimg_cases::kModes;
using memimg_cases::kParams;
using memimg_cases::kTransOff;
using memimg_cases::kTransOn;
using memimg_cases::kTransUnused;

class MemImgTriangleTest : public memimg_test::DrawingTest {
  protected:
    static void SetUpTestSuite() {
        InitMemImgModule();
        BuildMemImgBlendImageTable(kBorderPosition, kBorderRange);
    }

    // How many times each pixel of a w x h area is written by the flat fills of the triangles:
    // each write adds 1 to the blue byte of a black 32-bit image.
    // As a pair, the second of two triangles leaves out the pixels the first drew.
    std::vector<int> Counts(int w, int h, const RECT& area,
                            const std::vector<std::vector<MemImgTriangleVertex>>& triangles,
                            bool pair = false) {
        MEMIMG* d = Image(w, h, 1);
        SetMemImgDrawArea(&area);
        SetMemImgBlendMode(DX_BLEND_ADD, 255);
        SetMemImgDrawBright(0xFFFFFF);
        if (pair) {
            DrawMemImgTrianglePair(d, nullptr, triangles[0].data(), triangles[1].data(), 0, nullptr,
                                   1);
        } else {
            for (const auto& t : triangles) DrawMemImgTriangle(d, nullptr, t.data(), 0, nullptr, 1);
        }
        std::vector<int> out;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) out.push_back(static_cast<int>(ReadRaw(*d, x, y) & 0xFF));
        }
        SetMemImgBlendMode(DX_BLEND_NONE, 255);
        return out;
    }
};

// Rows of a coverage map as "first..last" column ranges (empty rows omitted), for readable
// failures.
std::string Rows(const std::vector<int>& counts, int w) {
    std::ostringstream s;
    for (std::size_t y = 0; y * w < counts.size(); ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x) {
            if (counts[y * w + x] != 0) {
                if (first < 0) first = x;
                last = x;
            }
        }
        if (first >= 0) s << y << ":" << first << ".." << last << " ";
    }
    return s.str();
}

int Total(const std::vector<int>& counts) {
    int n = 0;
    for (int c : counts) n += c;
    return n;
}

TEST_F(MemImgTriangleTest, PackedSaturatingArithmetic) {
    // Addition: F first; subtraction: D first.
    EXPECT_EQ(MemImgAddSaturate32(0xFFFFFF, 0xFFFFFF), 0x01FFFFFFu);
    EXPECT_EQ(MemImgAddSaturate32(0x800000, 0x800000), 0x01FF0000u);
    EXPECT_EQ(MemImgAddSaturate32(0x000001, 0x0000FF), 0x000001FFu);
    EXPECT_EQ(MemImgAddSaturate32(0x010101, 0x010101), 0x00010102u);
    EXPECT_EQ(MemImgAddSaturate32(0, 0xAB123456), 0x00123456u);
    EXPECT_EQ(MemImgAddSaturate16(0, 0x1234), 0x1234u);
    EXPECT_EQ(MemImgAddSaturate16(63u << 5, 63u << 5), (1u << 11) | (63u << 5));
    EXPECT_EQ(MemImgAddSaturate16(2u << 5, 62u << 5), (1u << 11) | (62u << 5));
    EXPECT_EQ(MemImgAddSaturate16(31, 1), (1u << 5) | 31u);
    EXPECT_EQ(MemImgAddSaturate16(1u << 5, 1u << 5), 1u << 5);
    EXPECT_EQ(MemImgAddSaturate16((32u << 5) | 16, (32u << 5) | 16), (1u << 11) | (63u << 5) | 31);
    EXPECT_EQ(MemImgAddSaturate16(0xFFFF, 0xFFFF), 0xFFFFu);
    EXPECT_EQ(MemImgSubSaturate32(0xAB123456, 0), 0x00133556u);
    EXPECT_EQ(MemImgSubSaturate32(0xFFFFFF, 0xFFFFFF), 0x00010100u);
    EXPECT_EQ(MemImgSubSaturate32(0, 0x80), 0x00010000u);
    EXPECT_EQ(MemImgSubSaturate32(0x0200, 0x0100), 0x00010300u);
    EXPECT_EQ(MemImgSubSaturate32(0x80808080, 0x404040), 0x00414140u);
    for (std::uint32_t d : {0u, 0x1234u, 0xFFFFu, 0x8421u}) {
        EXPECT_EQ(MemImgSubSaturate16(d, 0), (d & 0xFFDFu) | 0x0800u) << d;
        EXPECT_EQ(MemImgSubSaturate16(d, d), 0x0800u) << d;
    }
    EXPECT_EQ(MemImgSubSaturate16(0, 0xFFFF), 0u);
    EXPECT_EQ(MemImgSubSaturate16(63u << 5, 1u << 5), (1u << 11) | (62u << 5));
    EXPECT_EQ(MemImgSubSaturate16(31, 1), (1u << 11) | 30u);
    EXPECT_EQ(MemImgSubSaturate16(31u << 11, 1u << 11), 31u << 11);
}

TEST_F(MemImgTriangleTest, ScanConversionOfTheWorkedExamples) {
    const RECT area{0, 0, 20, 12};
    // The vertex pixel (10, 0) is included.
    auto c = Counts(20, 12, area, {{{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 1, 0, 0}}});
    EXPECT_EQ(Rows(c, 20), "0:0..10 ");
    EXPECT_EQ(Total(c), 11);
    // Rows 0..3 with 1, 2, 3 and 4 pixels; row 4 is not drawn.
    c = Counts(20, 12, area, {{{0, 0, 0, 0}, {0, 4, 0, 0}, {4, 4, 0, 0}}});
    EXPECT_EQ(Rows(c, 20), "0:0..0 1:0..1 2:0..2 3:0..3 ");
    EXPECT_EQ(Total(c), 10);
    // Collinear, coincident and single-row vertices draw nothing.
    for (const auto& t : std::vector<std::vector<MemImgTriangleVertex>>{
             {{0, 0, 0, 0}, {2, 2, 0, 0}, {4, 4, 0, 0}},
             {{1, 1, 0, 0}, {1, 1, 0, 0}, {5, 3, 0, 0}},
             {{0, 2, 0, 0}, {5, 2, 0, 0}, {9, 2, 0, 0}}}) {
        EXPECT_EQ(Total(Counts(20, 12, area, {t})), 0);
    }
    // Middle vertex on the right: its second edge piece starts one unit right of it.
    const RECT big{0, 0, 96, 80};
    c = Counts(96, 80, big, {{{-9, 4, 0, 0}, {16, 18, 0, 0}, {43, 54, 0, 0}}});
    EXPECT_EQ(Total(c), 283);
    EXPECT_NE(Rows(c, 96).find(" 20:8..17 "), std::string::npos) << Rows(c, 96);
    // A top vertex at row -1 starts on row 0, so the shape lands where the same shape one row
    // lower does.
    EXPECT_EQ(Counts(20, 12, area, {{{2, -1, 0, 0}, {2, 3, 0, 0}, {6, 3, 0, 0}}}),
              Counts(20, 12, area, {{{2, 0, 0, 0}, {2, 4, 0, 0}, {6, 4, 0, 0}}}));
}

TEST_F(MemImgTriangleTest, NegativeCoordinatesTruncateTowardZero) {
    const RECT area{0, 0, 20, 12};
    // Middle vertex on the left, top vertex above row 0: the rows above the middle vertex land one
    // row lower, and the switch to the second left piece goes back to the middle vertex's row,
    // which is drawn twice.
    const auto c = Counts(20, 12, area, {{{5, -3, 0, 0}, {0, 2, 0, 0}, {8, 6, 0, 0}}});
    int twice = 0, lastRow = -1;
    for (int i = 0; i < 20 * 12; ++i) {
        twice += c[i] == 2;
        if (c[i] != 0) lastRow = i / 20;
        if (c[i] == 2) {
            EXPECT_EQ(i / 20, 2) << Rows(c, 20);
        }
    }
    EXPECT_GT(twice, 0) << Rows(c, 20);
    EXPECT_EQ(lastRow, 5);  // the bottom vertex's row is not drawn
    // A reference vertex left of column 0 is taken one column to the right of its own, so every
    // texel comes one step early.
    MEMIMG* src = Image(8, 4, 1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) WriteRaw(*src, x, y, static_cast<std::uint32_t>(y * 8 + x + 1));
    }
    MEMIMG* dest = Image(20, 12, 1);
    SetMemImgDrawArea(&area);
    const MemImgTriangleVertex t[3] = {{-2, 0, 0, 0}, {6, 0, 8, 0}, {-2, 4, 0, 4}};
    DrawMemImgTriangle(dest, src, t, 0, nullptr, 0);
    EXPECT_EQ(ReadRaw(*dest, 0, 1), ReadRaw(*src, 1, 1));
    EXPECT_EQ(ReadRaw(*dest, 3, 0), ReadRaw(*src, 4, 0));
}

TEST_F(MemImgTriangleTest, SharedEdgesOfTwoTriangles) {
    const RECT area{0, 0, 12, 12};
    // A quadrangle as two triangles: on the shared diagonal one pixel of every row is drawn by
    // both.
    auto c = Counts(
        12, 12, area,
        {{{0, 0, 0, 0}, {8, 0, 0, 0}, {0, 8, 0, 0}}, {{8, 0, 0, 0}, {0, 8, 0, 0}, {8, 8, 0, 0}}});
    for (int y = 0; y < 8; ++y) {
        int twice = 0;
        for (int x = 0; x < 12; ++x) twice += c[y * 12 + x] == 2;
        EXPECT_EQ(twice, 1) << "row " << y << ": " << Rows(c, 12);
    }
    // A horizontal shared edge belongs to the triangle below it only.
    c = Counts(
        12, 12, area,
        {{{4, 0, 0, 0}, {0, 4, 0, 0}, {8, 4, 0, 0}}, {{0, 4, 0, 0}, {8, 4, 0, 0}, {4, 8, 0, 0}}});
    for (int v : c) EXPECT_LE(v, 1);
    EXPECT_EQ(Rows(c, 12).find(" 4:0..8 ") != std::string::npos, true) << Rows(c, 12);
}

TEST_F(MemImgTriangleTest, AQuadrangleAsATrianglePairDrawsEachPixelOnce) {
    // Corners in the order the four-corner draws give them: top-left, top-right, bottom-left,
    // bottom-right; the pair shares the top-right to bottom-left edge. A translucent quadrangle
    // must show no line along it: every pixel the two triangles cover is drawn exactly once.
    struct Quad {
        const char* name;
        int c[8];
    };
    const Quad quads[] = {
        {"square", {2, 2, 30, 2, 2, 30, 30, 30}},
        {"trapezoid", {10, 1, 25, 1, 1, 28, 38, 30}},
        {"kite", {20, 1, 38, 14, 3, 16, 22, 38}},
        {"turned square", {19, 0, 39, 19, 0, 20, 20, 39}},
        {"dart, the triangles overlapping", {1, 1, 36, 8, 8, 36, 12, 12}},
        {"cut by the draw area", {-6, 3, 45, -4, 2, 44, 50, 47}},
    };
    const RECT area{0, 0, 40, 40};
    for (const Quad& q : quads) {
        SCOPED_TRACE(q.name);
        const std::vector<std::vector<MemImgTriangleVertex>> pair = {
            {{q.c[0], q.c[1], 0, 0}, {q.c[2], q.c[3], 0, 0}, {q.c[4], q.c[5], 0, 0}},
            {{q.c[2], q.c[3], 0, 0}, {q.c[4], q.c[5], 0, 0}, {q.c[6], q.c[7], 0, 0}}};
        const std::vector<int> once = Counts(40, 40, area, pair, true);
        const std::vector<int> apart = Counts(40, 40, area, pair);
        // A lone triangle whose top lies above row 0 is drawn a row low down to its left edge's
        // bend; the pair starts its rows where they lie, so that its triangles meet. With a corner
        // above row 0 it covers the lone triangles' pixels and may fill some they left out.
        const bool above = q.c[1] < 0 || q.c[3] < 0 || q.c[5] < 0 || q.c[7] < 0;
        int twice = 0;
        for (std::size_t i = 0; i < once.size(); ++i) {
            if (above) {
                EXPECT_LE(once[i], 1) << "pixel " << i % 40 << ", " << i / 40;
                if (apart[i] != 0) EXPECT_EQ(once[i], 1) << "pixel " << i % 40 << ", " << i / 40;
            } else {
                EXPECT_EQ(once[i], apart[i] != 0 ? 1 : 0) << "pixel " << i % 40 << ", " << i / 40;
            }
            twice += apart[i] == 2;
        }
        EXPECT_GT(twice, 0) << "drawn one by one, the triangles share pixels";
    }
    // Under a blend the shared edge is blended once, on the four-corner transfer too: a white
    // image at half weight over black comes out one grey.
    MEMIMG* source = Image(8, 8, 1);
    MEMIMG* dest = Image(40, 40, 1);
    FillMemImgRect(source, nullptr, 0xFFFFFF);
    SetMemImgDrawArea(&area);
    SetMemImgBlendMode(DX_BLEND_ALPHA, 128);
    const MemImgPoint corners[4] = {{10, 1}, {25, 1}, {1, 28}, {38, 30}};
    DrawMemImgToCorners(dest, source, corners, 0, nullptr);
    std::set<std::uint32_t> shades;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) shades.insert(ReadRaw(*dest, x, y) & 0xFFFFFF);
    EXPECT_EQ(shades, (std::set<std::uint32_t>{0, 0x7F7F7F}));
}

// Source at (kOx, kOy) of the destination mapped one texel per pixel onto a quadrangle of its
// own size, the two triangles clipped on the left, top and right; or onto a quadrangle a margin
// larger on every side (still at non-negative pixels, which map exactly), unclipped, whose rows
// run off the source at both ends and below it.
constexpr int kSrcW = 19, kSrcH = 13, kDstW = 29, kDstH = 21, kOx = 3, kOy = 2;
constexpr RECT kQuadArea{5, 4, 20, kDstH};
constexpr RECT kWholeArea{0, 0, kDstW, kDstH};

// Sets AVX-512 aside (false) or takes it again (true) where the processor has it.
void AllowAvx512(bool allowed) {
#if defined(__SSE2__) && defined(__x86_64__)
    memimg::AllowAvx512(allowed);
#else
    (void)allowed;
#endif
}

std::vector<std::vector<MemImgTriangleVertex>> QuadTriangles(int m = 0) {
    const MemImgTriangleVertex tl{kOx - m, kOy - m, -m, -m},
        tr{kOx + kSrcW + m, kOy - m, kSrcW + m, -m}, bl{kOx - m, kOy + kSrcH + m, -m, kSrcH + m},
        br{kOx + kSrcW + m, kOy + kSrcH + m, kSrcW + m, kSrcH + m};
    return {{tl, tr, bl}, {tr, bl, br}};
}

// With and without AVX-512, which copies colour-keyed texels straight from its gathers.
// A long quadrangle turned slightly, reaching above row 0 (a long picture turned and zoomed): the
// two triangles meet along their shared diagonal, which runs some 37 pixels a row, and every pixel
// is drawn once. They used to start their rows differently there, one a row lower than the other,
// which left a gap as wide as a row's step along the diagonal.
TEST_F(MemImgTriangleTest, ALongQuadrangleAboveTheTopRowLeavesNoGapAlongItsDiagonal) {
    // Rows 8 to 149 lie inside both quadrangles, clear of their top and bottom edges.
    const RECT area{0, 8, 320, 150};
    std::vector<int> once(320 * 150, 1);
    std::fill(once.begin(), once.begin() + 320 * 8, 0);
    const std::vector<std::vector<MemImgTriangleVertex>> corners[] = {
        // Top-left, top-right, bottom-left; top-right, bottom-left, bottom-right.
        {{{-3040, 5, 0, 0}, {3359, -5, 0, 0}, {-3039, 165, 0, 0}},
         {{3359, -5, 0, 0}, {-3039, 165, 0, 0}, {3360, 154, 0, 0}}},
        // Turned the other way.
        {{{-3039, -5, 0, 0}, {3360, 5, 0, 0}, {-3040, 154, 0, 0}},
         {{3360, 5, 0, 0}, {-3040, 154, 0, 0}, {3359, 165, 0, 0}}},
    };
    for (const auto& quad : corners) {
        const std::vector<int> c = Counts(320, 150, area, quad, true);
        EXPECT_EQ(c, once) << Rows(c, 320);
    }
}

TEST_F(MemImgTriangleTest, TexturedTrianglesEqualReferenceInEveryVariant) {
    for (const auto& [margin, area, avx512] :
         {std::tuple{0, kQuadArea, true}, std::tuple{2, kWholeArea, true},
          std::tuple{2, kWholeArea, false}}) {
        SCOPED_TRACE(testing::Message() << margin << (avx512 ? "" : ", AVX-512 set aside"));
        AllowAvx512(avx512);
        // The four-corner transfer draws its diagonal once, the triangles one by one twice.
        const std::vector<int> counts =
            Counts(kDstW, kDstH, area, QuadTriangles(margin), margin == 0);
        ASSERT_GT(Total(counts), 150);
        const MemImgPoint corners[4] = {
            {kOx, kOy}, {kOx + kSrcW, kOy}, {kOx, kOy + kSrcH}, {kOx + kSrcW, kOy + kSrcH}};
        std::uint32_t seed = 5000;
        for (int ct = 0; ct < 2; ++ct) {
            for (int kind = 0; kind < 3; ++kind) {
                std::mt19937 rng(seed++);
                MEMIMG source{}, dest{}, blend{};
                memimg_test::MakeRandomImage(source, kSrcW, kSrcH, ct, kind == 1, kind == 2, rng);
                memimg_test::MakeRandomImage(dest, kDstW, kDstH, ct, 0, 0, rng);
                memimg_test::MakeRandomImage(blend, kSrcW, kSrcH, 2, 0, 0, rng);
                const std::uint32_t key = ReadRaw(source, 1, 1);
                source.Shared->TransColor = key;
                for (int y = 0; y < kSrcH; ++y) {
                    for (int x = 0; x < kSrcW; ++x) {
                        if (rng() % 4 == 0) WriteRaw(source, x, y, key);
                    }
                }
                const auto start = memimg_test::Snapshot(dest);
                const auto palette = memimg_test::PaletteOf(source);
                for (int mode : kModes) {
                    for (int param : kParams) {
                        for (std::uint32_t bright : kBrights) {
                            for (int hasBlend = 0; hasBlend < 2; ++hasBlend) {
                                for (int trans : {kTransOff, kTransOn, kTransUnused}) {
                                    for (int y = 0; y < kDstH; ++y) {
                                        for (int x = 0; x < kDstW; ++x) {
                                            WriteRaw(dest, x, y, start[y * kDstW + x]);
                                        }
                                    }
                                    source.Shared->UseTransColor = trans == kTransUnused ? 0 : 1;
                                    SetMemImgDrawArea(&area);
                                    SetMemImgBlendMode(mode, param);
                                    SetMemImgDrawBright(bright);
                                    if (margin == 0) {
                                        DrawMemImgToCorners(&dest, &source, corners,
                                                            trans != kTransOff,
                                                            hasBlend != 0 ? &blend : nullptr);
                                    } else {
                                        for (const auto& t : QuadTriangles(margin)) {
                                            DrawMemImgTriangle(&dest, &source, t.data(),
                                                               trans != kTransOff,
                                                               hasBlend != 0 ? &blend : nullptr, 0);
                                        }
                                    }
                                    const memimg_ref::Draw draw{ct,
                                                                kind,
                                                                mode,
                                                                param,
                                                                bright,
                                                                hasBlend != 0,
                                                                trans == kTransOn,
                                                                key,
                                                                false};
                                    for (int y = 0; y < kDstH; ++y) {
                                        for (int x = 0; x < kDstW; ++x) {
                                            std::uint32_t expected = start[y * kDstW + x];
                                            const int sx = x - kOx, sy = y - kOy;
                                            if (sx >= 0 && sx < kSrcW && sy >= 0 && sy < kSrcH) {
                                                const std::uint32_t q = memimg_ref::BlendWeight(
                                                    kBorderPosition, kBorderRange,
                                                    static_cast<int>(ReadRaw(blend, sx, sy)));
                                                for (int n = 0; n < counts[y * kDstW + x]; ++n) {
                                                    expected = memimg_ref::BlendPixel(
                                                        draw, ReadRaw(source, sx, sy),
                                                        palette.data(), q, expected);
                                                }
                                            }
                                            ASSERT_EQ(ReadRaw(dest, x, y), expected)
                                                << "pixel (" << x << ", " << y << ") type " << ct
                                                << " kind " << kind << " mode " << mode << " param "
                                                << param << " bright " << std::hex << bright
                                                << std::dec << " blend " << hasBlend << " trans "
                                                << trans;
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                ReleaseMemImg(&source);
                ReleaseMemImg(&dest);
                ReleaseMemImg(&blend);
            }
        }
    }
    AllowAvx512(true);
}

// A picture pulled onto four corners far wider than a gathered run.
TEST_F(MemImgTriangleTest, RowsLongerThanAGatheredRunEqualReference) {
    memimg_cases::ExpectLongRowsMatchReference([](MEMIMG* dest, MEMIMG* source, int transparent) {
        const MemImgPoint corners[4] = {{5, 4},
                                        {memimg_cases::kLongDstW - 10, 9},
                                        {12, memimg_cases::kLongDstH - 6},
                                        {memimg_cases::kLongDstW - 4, memimg_cases::kLongDstH - 2}};
        DrawMemImgToCorners(dest, source, corners, transparent, nullptr);
    });
}

TEST_F(MemImgTriangleTest, FlatFillEqualsReferenceInEveryMode) {
    const auto triangles = QuadTriangles();
    const std::vector<int> counts = Counts(kDstW, kDstH, kQuadArea, triangles);
    std::mt19937 rng(77);
    for (int ct = 0; ct < 2; ++ct) {
        MEMIMG* dest = Image(kDstW, kDstH, ct);
        for (int mode : kModes) {
            for (int param : kParams) {
                for (std::uint32_t bright : kBrights) {
                    for (int y = 0; y < kDstH; ++y) {
                        for (int x = 0; x < kDstW; ++x) WriteRaw(*dest, x, y, rng());
                    }
                    const auto start = memimg_test::Snapshot(*dest);
                    const std::uint32_t fill = ct == 0 ? rng() & 0xFFFF : rng();
                    SetMemImgDrawArea(&kQuadArea);
                    SetMemImgBlendMode(mode, param);
                    SetMemImgDrawBright(bright);
                    // A 16-bit colour's upper bits are not part of it.
                    const std::uint32_t given = ct == 0 ? fill | 0xABCD0000u : fill;
                    for (const auto& t : triangles) {
                        DrawMemImgTriangle(dest, nullptr, t.data(), 1, dest, given);
                    }
                    // The colour under the bright colour, by 255ths; byte 3 carried.
                    const std::uint32_t br = (bright >> 16) & 0xFF, bg = (bright >> 8) & 0xFF,
                                        bb = bright & 0xFF;
                    const std::uint32_t c =
                        ct == 0 ? (memimg_ref::Scale(br, fill >> 11) << 11) |
                                      (memimg_ref::Scale(bg, (fill >> 5) & 63) << 5) |
                                      memimg_ref::Scale(bb, fill & 31)
                                : (fill & 0xFF000000u) |
                                      (memimg_ref::Scale(br, (fill >> 16) & 0xFF) << 16) |
                                      (memimg_ref::Scale(bg, (fill >> 8) & 0xFF) << 8) |
                                      memimg_ref::Scale(bb, fill & 0xFF);
                    const memimg_ref::Draw draw{
                        ct, memimg_ref::kPlain, mode, param, 0xFFFFFF, false, false, 0, false};
                    for (int i = 0; i < kDstW * kDstH; ++i) {
                        std::uint32_t expected = start[i];
                        for (int n = 0; n < counts[i]; ++n) {
                            expected = memimg_ref::BlendPixel(draw, c, nullptr, 0, expected);
                        }
                        ASSERT_EQ(ReadRaw(*dest, i % kDstW, i / kDstW), expected)
                            << "pixel " << i << " type " << ct << " mode " << mode << " param "
                            << param << " bright " << std::hex << bright;
                    }
                }
            }
        }
    }
}

TEST_F(MemImgTriangleTest, FlatFillWorkedValues) {
    // One filled pixel: the colour under the bright colour, then the mode's formula.
    struct Row {
        int colorType, mode, param;
        std::uint32_t bright, fill, dst, want;
    };
    constexpr std::uint32_t kWhite = 0xFFFFFF;
    const Row rows[] = {
        {1, DX_BLEND_NONE, 0, 0x000000, 0xAB123456, 0x11223344, 0xAB000000},
        {1, DX_BLEND_ALPHA, 255, kWhite, 0xAB123456, 0, 0xAB123456},
        {0, DX_BLEND_ALPHA, 255, kWhite, 0x1234, 0xFFFF, 0x1234},
        {1, DX_BLEND_ALPHA, 254, kWhite, 0x00FFFFFF, 0x7F000000, 0x7FFDFDFD},
        {1, DX_BLEND_MULTIPLY, 0, kWhite, 0x00FFFFFF, 0x7FFFFFFF, 0x7FFEFEFE},
        {0, DX_BLEND_MULTIPLY, 0, kWhite, 0xFFFF, 0xFFFF, 0xF7DE},
        {1, DX_BLEND_ADD, 255, kWhite, 0x00FFFFFF, 0x00FFFFFF, 0x01FFFFFF},
        {1, DX_BLEND_SUBTRACT, 255, kWhite, 0x00FFFFFF, 0x80FFFFFF, 0x00010100},
        {1, DX_BLEND_INVERT_SOURCE, 128, kWhite, 0x00FFFFFF, 0x55646464, 0x55323232},
        {0, DX_BLEND_INVERT_SOURCE, 128, kWhite, 53u << 5, 20u << 5,
         (15u << 11) | (15u << 5) | 15u},
        {1, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0x00FF00FF, 0x4400FFFF, 0x440000FE},
    };
    const RECT area{0, 0, 1, 1};
    const MemImgTriangleVertex t[3] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0}};
    for (const Row& r : rows) {
        MEMIMG* d = Image(1, 1, r.colorType);
        WriteRaw(*d, 0, 0, r.dst);
        SetMemImgDrawArea(&area);
        SetMemImgBlendMode(r.mode, r.param);
        SetMemImgDrawBright(r.bright);
        DrawMemImgTriangle(d, nullptr, t, 1, nullptr, r.fill);
        EXPECT_EQ(ReadRaw(*d, 0, 0), r.want) << "type " << r.colorType << " mode " << r.mode
                                             << " p " << r.param << std::hex << " fill " << r.fill;
    }
}

TEST_F(MemImgTriangleTest, TexelWorkedValuesOfEveryBlendMode) {
    // One texel onto one pixel; mask picks the bits a case states.
    struct Row {
        int colorType, kind, mode, param;
        std::uint32_t bright;
        int trans;
        bool blend;  // a blend image of opacity 255
        std::uint32_t src, dst, want, mask;
    };
    constexpr std::uint32_t kAll = 0xFFFFFFFFu, kWhite = 0xFFFFFF;
    constexpr int P = memimg_ref::kPlain, A = memimg_ref::kAlpha;
    const Row rows[] = {
        // Unblended: byte 3 copied only by whole-pixel copies; a grey bright halves.
        {1, P, DX_BLEND_NONE, 0, kWhite, 0, false, 0x5A123456, 0xAB000000, 0x5A123456, kAll},
        {1, P, DX_BLEND_NONE, 0, 0xFFFFFE, 0, false, 0x5A1234FF, 0xAB000000, 0xAB1234FE, kAll},
        {1, A, DX_BLEND_NONE, 0, kWhite, 1, false, 0x80000000, 0x11FFFFFF, 0x117F7F7F, kAll},
        {0, P, DX_BLEND_NONE, 0, 0x808080, 0, false, 0xFFFF, 0, (15u << 11) | (31u << 5) | 15u,
         kAll},
        // Alpha blending: the floor on 32 bits, toward the destination on 16 bits.
        {1, P, DX_BLEND_ALPHA, 128, kWhite, 0, false, 0x00FFFFFF, 0, 0x7F7F7F, kAll},
        {1, P, DX_BLEND_ALPHA, 128, kWhite, 0, false, 0, 0x00FFFFFF, 0x7F7F7F, kAll},
        {0, P, DX_BLEND_ALPHA, 128, kWhite, 0, false, 0, 31u << 11, 16u << 11, kAll},
        {0, P, DX_BLEND_ALPHA, 254, kWhite, 0, true, 31u << 11, 0, 30u << 11, kAll},
        {1, A, DX_BLEND_ALPHA, 254, kWhite, 1, false, 0xFFFFFFFF, 0, 253, 0xFF},
        {1, A, DX_BLEND_ALPHA, 254, kWhite, 0, false, 0xFFFFFFFF, 0, 252, 0xFF},
        {0, A, DX_BLEND_ALPHA, 254, kWhite, 1, false, 255u << 16, 31u << 11, 1u << 11, 0xF800},
        {0, A, DX_BLEND_ALPHA, 254, kWhite, 0, false, 255u << 16, 31u << 11, 0, 0xF800},
        {1, A, DX_BLEND_ALPHA, 254, kWhite, 0, true, 0xFEFFFFFF, 0, 250, 0xFF},
        {1, A, DX_BLEND_ALPHA, 254, kWhite, 0, true, 0xFE000000, 0xFF, 4, 0xFF},
        // Addition and subtraction.
        {0, P, DX_BLEND_ADD, 255, kWhite, 0, true, 0xFFFF, 0, 0xF7DE, kAll},
        {0, A, DX_BLEND_ADD, 255, 0xC8FFFF, 0, false, (128u << 16) | (31u << 11), 0, 11u << 11,
         0xF800},
        {1, A, DX_BLEND_ADD, 255, kWhite, 0, false, 0x00000000, 0xAB123456, 0x00123456, kAll},
        {0, P, DX_BLEND_SUBTRACT, 128, kWhite, 0, false, 0xFFFF, 0xFFFF,
         (17u << 11) | (32u << 5) | 16u, kAll},
        {1, A, DX_BLEND_SUBTRACT, 255, kWhite, 1, false, 0xFFFFFFFF, 0x00FFFFFF, 0, 0xFF},
        {1, A, DX_BLEND_SUBTRACT, 255, kWhite, 0, false, 0xFFFFFFFF, 0x00FFFFFF, 2, 0xFF},
        // Multiplication: a white texel is not neutral, a zero opacity blackens.
        {0, P, DX_BLEND_MULTIPLY, 0, kWhite, 0, true, 0xFFFF, 0xFFFF, 0xEFBD, kAll},
        {1, P, DX_BLEND_MULTIPLY, 0, 0x808080, 0, false, 0x00FFFFFF, 0x66FFFFFF, 0x667F7F7F, kAll},
        {1, A, DX_BLEND_MULTIPLY, 0, kWhite, 0, true, 0xFFFFFFFF, 0x00FFFFFF, 252, 0xFF},
        // Inverted source.
        {0, P, DX_BLEND_INVERT_SOURCE, 255, 0xFFFFFE, 0, false, 0, 0, 0xFFFE, kAll},
        {1, P, DX_BLEND_INVERT_SOURCE, 128, kWhite, 0, false, 0x00FFFFFF, 0x00FFFFFF, 0x7F7F7F,
         kAll},
        {0, P, DX_BLEND_INVERT_SOURCE, 128, kWhite, 0, false, 31u << 11, 31u << 11, 16u << 11,
         0xF800},
        {0, A, DX_BLEND_INVERT_SOURCE, 128, kWhite, 1, false, (255u << 16) | (31u << 11), 1u << 11,
         1u << 11, 0xF800},
        {0, A, DX_BLEND_INVERT_SOURCE, 128, kWhite, 0, false, (255u << 16) | (31u << 11), 1u << 11,
         0, 0xF800},
        {1, A, DX_BLEND_INVERT_SOURCE, 254, kWhite, 1, false, 0xFFFFFFFF, 0x00FFFFFF, 1, 0xFF},
        {1, A, DX_BLEND_INVERT_SOURCE, 254, kWhite, 0, false, 0xFFFFFFFF, 0x00FFFFFF, 2, 0xFF},
        // Parameter-weighted multiplication.
        {1, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, true, 0, 0x00FFFFFF, 1, 0xFF},
        {0, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, true, 0, 0xFFFF, 0, kAll},
        {0, P, DX_BLEND_MULTIPLY_ALPHA, 128, kWhite, 0, false, 0, 1u << 11, 1u << 11, kAll},
        {1, P, DX_BLEND_MULTIPLY_ALPHA, 128, kWhite, 0, false, 0, 1, 0, 0xFF},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 200, kWhite, 1, false, 0xFF000000, 41, 8, 0xFF},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 200, kWhite, 0, false, 0xFF000000, 41, 9, 0xFF},
        // A white texel at full weight darkens; a blend image of full opacity leaves black a
        // step short on 32 bits; 16-bit green with alpha keeps five more bits under a white bright
        // only; a keyed alpha source never compares the transparent colour (0x00ABCDEF).
        {1, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, false, 0x00FFFFFF, 0x00FF01FF, 0xFE00FE,
         kAll},
        {0, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, false, 0xFFFF, 0xFFFF, 0xF7DE, kAll},
        {0, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, false, 0xFFFF, 0x0821, 0, kAll},
        {1, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, true, 0x00000000, 0x00FFFFFF, 0x010101,
         kAll},
        {0, P, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, true, 0x0000, 0xFFFF, 0, kAll},
        {0, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 0, false, (200u << 16) | (23u << 5), 2u << 5,
         1u << 5, 0x07E0},
        {0, A, DX_BLEND_MULTIPLY_ALPHA, 255, 0xFFFFFE, 0, false, (200u << 16) | (23u << 5), 2u << 5,
         0, 0x07E0},
        {0, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 1, false, (200u << 16) | (23u << 5), 2u << 5,
         1u << 5, 0x07E0},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 1, false, 0xFFABCDEF, 0x5AFFFFFF, 0x5AAACCEE,
         kAll},
        {1, A, DX_BLEND_MULTIPLY_ALPHA, 255, kWhite, 1, true, 0x00000000, 0x5AFFFFFF, 0x5AFFFFFF,
         kAll},
        {1, P, DX_BLEND_MULTIPLY_ALPHA, 0, kWhite, 0, true, 0x00000000, 0x5A123456, 0x5A123456,
         kAll},
    };
    const RECT area{0, 0, 1, 1};
    const MemImgTriangleVertex t[3] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
    for (const Row& r : rows) {
        SetMemImgDrawArea(&area);
        SetMemImgBlendMode(r.mode, r.param);
        SetMemImgDrawBright(r.bright);
        MEMIMG* s = Image(1, 1, r.colorType, 0, r.kind == memimg_ref::kAlpha);
        MEMIMG* d = Image(1, 1, r.colorType);
        MEMIMG* b = Image(1, 1, 2);
        WriteRaw(*s, 0, 0, r.src);
        WriteRaw(*d, 0, 0, r.dst);
        WriteRaw(*b, 0, 0, 255);
        s->Shared->UseTransColor = 1;
        s->Shared->TransColor = 0x00ABCDEF;
        DrawMemImgTriangle(d, s, t, r.trans, r.blend ? b : nullptr, 0);
        EXPECT_EQ(ReadRaw(*d, 0, 0) & r.mask, r.want & r.mask)
            << "mode " << r.mode << " p " << r.param << " type " << r.colorType << " kind "
            << r.kind << " key " << r.trans << " blend " << r.blend << std::hex << " src " << r.src
            << " dst " << r.dst;
    }
}

// One texel onto one pixel.
std::uint32_t Draw1(MEMIMG* source, MEMIMG* dest, int trans) {
    const RECT area{0, 0, 1, 1};
    SetMemImgDrawArea(&area);
    const MemImgTriangleVertex t[3] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
    DrawMemImgTriangle(dest, source, t, trans, nullptr, 0);
    return ReadRaw(*dest, 0, 0);
}

TEST_F(MemImgTriangleTest, WhereTrianglesDifferFromThePlainTransfer) {
    // Multiply with transparency leaves the pixel under an alpha-0 texel as the plain transfer
    // does; without transparency the texel's weighed product blackens it.
    MEMIMG* alphaSrc = Image(1, 1, 1, 0, 1);
    MEMIMG* dest = Image(1, 1, 1);
    WriteRaw(*alphaSrc, 0, 0, 0x00FFFFFF);
    WriteRaw(*dest, 0, 0, 0xAB808080);
    SetMemImgBlendMode(DX_BLEND_MULTIPLY, 0);
    EXPECT_EQ(Draw1(alphaSrc, dest, 1), 0xAB808080u);
    EXPECT_EQ(Draw1(alphaSrc, dest, 0), 0xAB000000u);
    // Mode 0 without transparency mixes an alpha texel by its alpha instead of copying it.
    WriteRaw(*alphaSrc, 0, 0, 0xFFFFFFFF);
    WriteRaw(*dest, 0, 0, 0xAB000000);
    SetMemImgBlendMode(DX_BLEND_NONE, 0);
    EXPECT_EQ(Draw1(alphaSrc, dest, 0), 0xABFEFEFEu);
    EXPECT_EQ(Draw1(alphaSrc, dest, 1), 0xFFFFFFFFu);
    // Subtract at parameter 0 draws nothing, palette sources included.
    MEMIMG* palSrc = Image(1, 1, 1, 1);
    WriteRaw(*dest, 0, 0, 0xAB123456);
    SetMemImgBlendMode(DX_BLEND_SUBTRACT, 0);
    EXPECT_EQ(Draw1(palSrc, dest, 0), 0xAB123456u);
}

TEST_F(MemImgTriangleTest, RefusedDrawsLeaveTheDestination) {
    std::mt19937 rng(3);
    MEMIMG src32{}, src16{}, pal32{}, gray{}, gray2{}, dst32{}, dstPal{}, dstAlpha{}, small{},
        wide{};
    memimg_test::MakeRandomImage(src32, 6, 6, 1, 0, 0, rng);
    memimg_test::MakeRandomImage(src16, 6, 6, 0, 0, 0, rng);
    memimg_test::MakeRandomImage(pal32, 6, 6, 1, 1, 0, rng);
    memimg_test::MakeRandomImage(gray, 6, 6, 2, 0, 0, rng);
    memimg_test::MakeRandomImage(gray2, 8, 8, 2, 0, 0, rng);
    memimg_test::MakeRandomImage(dst32, 8, 8, 1, 0, 0, rng);
    memimg_test::MakeRandomImage(dstPal, 8, 8, 1, 1, 0, rng);
    memimg_test::MakeRandomImage(dstAlpha, 8, 8, 1, 0, 1, rng);
    memimg_test::MakeRandomImage(small, 5, 6, 2, 0, 0, rng);
    memimg_test::MakeRandomImage(wide, 8193, 1, 1, 0, 0, rng);
    const RECT area{0, 0, 8, 8};
    SetMemImgDrawArea(&area);
    const MemImgTriangleVertex t[3] = {{0, 0, 0, 0}, {7, 1, 6, 0}, {2, 7, 0, 6}};
    auto unchanged = [&](MEMIMG& dst, const MEMIMG* src, const MEMIMG* blend = nullptr) {
        const auto before = memimg_test::Snapshot(dst);
        DrawMemImgTriangle(&dst, src, t, 0, blend, 0x1234);
        return memimg_test::Snapshot(dst) == before;
    };
    for (int mode : {5, 9, 12, -1}) {
        SetMemImgBlendMode(mode, 128);
        EXPECT_TRUE(unchanged(dst32, &src32)) << "mode " << mode;
        EXPECT_TRUE(unchanged(dst32, nullptr)) << "fill, mode " << mode;
    }
    for (int mode : {1, 2, 3}) {
        SetMemImgBlendMode(mode, 0);
        EXPECT_TRUE(unchanged(dst32, &src32)) << "mode " << mode << " at 0";
        EXPECT_TRUE(unchanged(dst32, &pal32)) << "palette, mode " << mode << " at 0";
        EXPECT_TRUE(unchanged(dst32, nullptr)) << "fill, mode " << mode << " at 0";
    }
    SetMemImgBlendMode(DX_BLEND_NONE, 255);
    EXPECT_TRUE(unchanged(dst32, &src16));
    EXPECT_TRUE(unchanged(dstPal, &src32));
    EXPECT_TRUE(unchanged(dstPal, nullptr));
    EXPECT_TRUE(unchanged(dstAlpha, &src32));
    EXPECT_TRUE(unchanged(gray2, &gray));
    EXPECT_TRUE(unchanged(gray2, nullptr));
    // A blend image narrower than the source, and a source too wide for the texel limits.
    EXPECT_TRUE(unchanged(dst32, &src32, &small));
    EXPECT_TRUE(unchanged(dst32, &wide));
    EXPECT_FALSE(unchanged(dst32, &src32, &gray));
    for (MEMIMG* m :
         {&src32, &src16, &pal32, &gray, &gray2, &dst32, &dstPal, &dstAlpha, &small, &wide}) {
        ReleaseMemImg(m);
    }
}

TEST_F(MemImgTriangleTest, CornersDecideTheMapping) {
    MEMIMG* src = Image(4, 4, 1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            WriteRaw(*src, x, y, 0x100u * static_cast<std::uint32_t>(y * 4 + x + 1));
    }
    MEMIMG* dest = Image(12, 12, 1);
    const RECT area{0, 0, 12, 12};
    SetMemImgDrawArea(&area);
    // Turned by 180 degrees: corner 0 (the source's top-left) goes to the bottom right.
    const MemImgPoint turned[4] = {{7, 7}, {3, 7}, {7, 3}, {3, 3}};
    DrawMemImgToCorners(dest, src, turned, 0, nullptr);
    for (int y = 4; y <= 6; ++y) {
        for (int x = 4; x <= 7; ++x) {
            EXPECT_EQ(ReadRaw(*dest, x, y), ReadRaw(*src, 7 - x, 7 - y)) << x << ", " << y;
        }
    }
    // A quadrangle whose widened box misses the draw area is not drawn.
    FillMemImgRect(dest, nullptr, 0);
    const RECT inner{4, 4, 12, 12};
    SetMemImgDrawArea(&inner);
    const MemImgPoint outside[4] = {{-9, 0}, {-3, 0}, {-9, 12}, {-3, 12}};
    DrawMemImgToCorners(dest, src, outside, 0, nullptr);
    EXPECT_EQ(memimg_test::Snapshot(*dest), std::vector<std::uint32_t>(144, 0));
}

// A picture on four corners shows the same texels wherever it stands: partly above or left of
// the screen, each pixel shows what the same picture moved fully onto the screen shows there. The
// triangle whose leftmost corner lay above row 0 or left of column 0 took its texels a step of
// the gradient behind the other (two thirds of a texel at a zoom of 150 %), and the picture broke
// along the diagonal the two share.
TEST_F(MemImgTriangleTest, AQuadrangleShowsTheSameTexelsWhereverItStands) {
    MEMIMG* src = Image(40, 4, 1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 40; ++x)
            WriteRaw(*src, x, y, 0x800000u | static_cast<std::uint32_t>(y << 8 | x));
    }
    const RECT area{0, 0, 100, 100};
    struct Case {
        MemImgPoint corners[4];  // top-left, top-right, bottom-left, bottom-right
        int dx, dy;              // the move that brings it onto the screen
    };
    const Case cases[] = {
        // Turned a quarter and zoomed to 150 %, as a picture's float corners truncate.
        {{{20, -30}, {19, 30}, {14, -30}, {13, 30}}, 0, 40},
        {{{14, 30}, {13, -30}, {20, 30}, {19, -30}}, 0, 40},
        // Turned slightly, reaching left of the screen.
        {{{-30, 5}, {30, 6}, {-31, 11}, {29, 12}}, 40, 0},
        {{{-31, -7}, {30, -5}, {-30, 1}, {30, 3}}, 40, 10},
    };
    for (const Case& k : cases) {
        MEMIMG* placed = Image(100, 100, 1);
        MEMIMG* moved = Image(100, 100, 1);
        SetMemImgDrawArea(&area);
        DrawMemImgToCorners(placed, src, k.corners, 0, nullptr);
        MemImgPoint m[4];
        for (int i = 0; i < 4; ++i) m[i] = {k.corners[i].x + k.dx, k.corners[i].y + k.dy};
        DrawMemImgToCorners(moved, src, m, 0, nullptr);
        int shown = 0;
        for (int y = 0; y + k.dy < 100; ++y) {
            for (int x = 0; x + k.dx < 100; ++x) {
                const std::uint32_t there = ReadRaw(*moved, x + k.dx, y + k.dy);
                EXPECT_EQ(ReadRaw(*placed, x, y), there)
                    << "corner " << k.corners[0].x << ", " << k.corners[0].y << ": pixel " << x
                    << ", " << y;
                shown += there != 0;
            }
        }
        EXPECT_GT(shown, 50);
    }
}

// A picture on four corners, or a filled shape, that spans more than 8191 pixels or reaches far
// beyond the screen is drawn where it is seen, textured and flat, the screen showing the texels
// it covers.
TEST_F(MemImgTriangleTest, TrianglesReachingFarBeyondTheScreenAreDrawn) {
    MEMIMG* src = Image(16, 16, 1);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            WriteRaw(*src, x, y, 0x100u * static_cast<std::uint32_t>(y) + x);
    }
    MEMIMG* dest = Image(64, 48, 1);
    const RECT area{0, 0, 64, 48};
    // Each places the 64 x 48 pixels seen inside texel (8, 8): pixel (x, y) shows texel column
    // (x - left) x 16 / width and row (y - top) x 16 / height. 3000 pixels each way, which have
    // always drawn; 12000 pixels, whose corners lie within 8191 pixels of the screen; 40000.
    const MemImgPoint small[4] = {{-1568, -1570}, {1432, -1570}, {-1568, 1430}, {1432, 1430}};
    const MemImgPoint wide[4] = {{-6343, -6351}, {5657, -6351}, {-6343, 5649}, {5657, 5649}};
    const MemImgPoint far[4] = {{-21218, -21226}, {18782, -21226}, {-21218, 18774}, {18782, 18774}};
    for (const MemImgPoint* c : {small, wide, far}) {
        SCOPED_TRACE(c[0].x);
        FillMemImgRect(dest, nullptr, 0xEEEEEEEEu);
        SetMemImgDrawArea(&area);
        DrawMemImgToCorners(dest, src, c, 0, nullptr);
        EXPECT_EQ(memimg_test::Snapshot(*dest), std::vector<std::uint32_t>(64 * 48, 0x808u));
        FillMemImgRect(dest, nullptr, 0);
        const MemImgTriangleVertex flat[3] = {
            {c[1].x, c[1].y, 0, 0}, {c[2].x, c[2].y, 0, 0}, {c[3].x, c[3].y, 0, 0}};
        DrawMemImgTriangle(dest, nullptr, flat, 0, nullptr, 0x123456);
        EXPECT_EQ(memimg_test::Snapshot(*dest), std::vector<std::uint32_t>(64 * 48, 0x123456u));
    }
    // Flat triangles over the screen with a far corner, up to the ends of the coordinates.
    const MemImgTriangleVertex flats[][3] = {
        {{-9000, -100, 0, 0}, {100, -100, 0, 0}, {100, 9000, 0, 0}},
        {{-100, -100, 0, 0}, {30000, 24, 0, 0}, {-100, 100, 0, 0}},
        {{INT32_MIN, INT32_MIN, 0, 0}, {INT32_MAX, INT32_MIN, 0, 0}, {0, INT32_MAX, 0, 0}},
    };
    for (const auto& t : flats) {
        SCOPED_TRACE(t[0].x);
        FillMemImgRect(dest, nullptr, 0);
        DrawMemImgTriangle(dest, nullptr, t, 0, nullptr, 0x123456);
        EXPECT_EQ(memimg_test::Snapshot(*dest), std::vector<std::uint32_t>(64 * 48, 0x123456u));
    }
}

// A small picture turned and zoomed some ten thousand times and more, its corners far beyond 8191
// pixels: every pixel of the screen shows the texel its centre lies in, as the exact affine
// mapping of the corners gives it (pixels within 1.5 pixels of a texel edge left out).
TEST_F(MemImgTriangleTest, PicturesZoomedFarBeyondTheScreenShowTheirTexels) {
    MEMIMG* src = Image(4, 4, 1);
    for (int i = 0; i < 16; ++i) WriteRaw(*src, i % 4, i / 4, 0x10000u * (i + 1));
    MEMIMG* dest = Image(64, 64, 1);
    const RECT area{0, 0, 64, 64};
    for (const double angle : {0.0, 0.5, 2.0}) {
        for (const double zoom : {2e4, 1e5, 3e5, 2e6}) {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " zoom " << zoom);
            // Texel (2, 2)'s corner a little off the screen's middle; corner 3 completes the
            // parallelogram, so that both triangles share one mapping.
            const double c = std::cos(angle), s = std::sin(angle);
            auto at = [&](double u, double v) {
                const double dx = (u - 2) * zoom, dy = (v - 2) * zoom;
                return MemImgPoint{static_cast<int>(std::lround(31.3 + c * dx - s * dy)),
                                   static_cast<int>(std::lround(33.6 + s * dx + c * dy))};
            };
            MemImgPoint k[4] = {at(0, 0), at(4, 0), at(0, 4), {}};
            k[3] = {k[1].x + k[2].x - k[0].x, k[1].y + k[2].y - k[0].y};
            FillMemImgRect(dest, nullptr, 0);
            SetMemImgDrawArea(&area);
            DrawMemImgToCorners(dest, src, k, 0, nullptr);
            const double ax = k[1].x - k[0].x, ay = k[1].y - k[0].y;
            const double bx = k[2].x - k[0].x, by = k[2].y - k[0].y;
            const double det = ax * by - bx * ay;
            int checked = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const double qx = x - k[0].x, qy = y - k[0].y;
                    const double u = 4 * (qx * by - bx * qy) / det;
                    const double v = 4 * (ax * qy - qx * ay) / det;
                    if (std::abs(u - std::round(u)) * zoom < 1.5 ||
                        std::abs(v - std::round(v)) * zoom < 1.5) {
                        continue;
                    }
                    ++checked;
                    const int tu = static_cast<int>(std::floor(u));
                    const int tv = static_cast<int>(std::floor(v));
                    ASSERT_EQ(ReadRaw(*dest, x, y), 0x10000u * (tv * 4 + tu + 1))
                        << "pixel (" << x << ", " << y << ")";
                }
            }
            EXPECT_GT(checked, 3500);
        }
    }
}

}  // namespace
