// The shape drawing operations: boxes, lines of any thickness, circles and ovals (filled, outlined
// or thick), triangles and caller-made 2D vertices. Each runs the common frame around one device
// dispatch or a few calls into the software renderer; thick rings are cut into row spans here.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Main/DxBaseFunc.h"
#include "Main/DxCircleSteps.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsFrame.h"
#include "Main/DxGraphicsMovie.h"
#include "Main/DxMemImgRotate.h"
#include "Main/DxMemory.h"
#include "Main/DxOvalSteps.h"
#include "Main/DxTriangleCover.h"
#include "Main/Windows/DxWindow.h"

namespace ZiDaz {

using drawframe::DeviceInUse;
using drawframe::G;
using drawframe::RunFrameDraw;
using drawframe::Settings;

namespace {

constexpr const char* kSourceFile = "DxGraphics";

// The copy of caller vertices tinted by the brightness and the blend parameter.
VERTEX2D* gVertexCopy = nullptr;
int gVertexCopyCount = 0;

// Bounding coordinates near the int limits stay inside them.
LONG Bound(std::int64_t v) {
    return static_cast<LONG>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

MEMIMG* SoftDest() {
    return G().SoftwareDrawDestination;
}

// The shape steps of the frame, then the draw. Returns 0 under an empty draw area.
template <class Bounds, class Draw>
int ShapeFrame(Bounds bounds, Draw draw) {
    if (Settings().DrawingSuppressed) return 0;
    WaitWhileWindowInactive();
    return RunFrameDraw(DeviceInUse(), true, true, bounds, draw);
}

MemImgLineRecord LineRecord(int x1, int y1, int x2, int y2, std::uint32_t color) {
    return MemImgLineRecord{x1, y1, x2, y2, color, Settings().BlendParam};
}

// The columns left .. right - 1 of one row (inside the destination), filled as the software
// triangle fill blends: as the one-row triangle that covers exactly them (its top row drawn to
// both corners, its bottom row left out).
void SoftwareFilledSpan(MEMIMG* dest, int row, int left, int right, std::uint32_t color) {
    MemImgTriangleVertex v[3] = {{left, row, 0, 0}, {right - 1, row, 0, 0}, {left, row + 1, 0, 0}};
    if (right - left == 1) v[1] = {left + 1, row + 1, 0, 0};
    DrawMemImgTriangle(dest, nullptr, v, 0, drawframe::SoftwareBlendImage(), color);
}

// A filled triangle of corners in 1/256 pixel, row by row on the pixels the devices fill (pixel
// centres inside, ties to top and left edges), so that a slanted edge lies on the same pixels on
// every renderer and triangles sharing an edge draw each of its pixels once.
void SoftwareFilledTriangle(const std::int64_t xs[3], const std::int64_t ys[3],
                            std::uint32_t color) {
    MEMIMG* dest = SoftDest();
    RECT clip = MemImgDrawState.DrawArea;
    const RECT whole{0, 0, dest->Width, dest->Height};
    ClipRectangle(&clip, &whole);
    if (clip.right <= clip.left || clip.bottom <= clip.top) return;
    ForEachTriangleSpan(xs, ys, clip, [&](int row, int left, int right) {
        SoftwareFilledSpan(dest, row, left, right, color);
    });
}

void SoftwareFilledTriangle(int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t color) {
    constexpr std::int64_t S = kTriangleSubPixel;
    const std::int64_t xs[3] = {x1 * S, x2 * S, x3 * S}, ys[3] = {y1 * S, y2 * S, y3 * S};
    SoftwareFilledTriangle(xs, ys, color);
}

// ---- Span tables ----

// Rows of the table that may be written: inside the draw area.
bool RowInArea(std::int64_t row) {
    const RECT& a = Settings().DrawArea;
    return row >= a.top && row < a.bottom;
}

// Span ends are kept in 16 bits; ends beyond them stay beyond every target instead of wrapping.
std::int16_t Short(std::int64_t x) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(x, INT16_MIN, INT16_MAX));
}

void EnterOuter(ThickSpanRow* table, std::int64_t row, std::int64_t left, std::int64_t right) {
    if (!RowInArea(row)) return;
    ThickSpanRow& r = table[row];
    if (!(r.Flags & kSpanOuterLeft) || left < r.OuterLeft) {
        r.OuterLeft = Short(left);
        r.Flags |= kSpanOuterLeft;
    }
    if (!(r.Flags & kSpanOuterRight) || right > r.OuterRight) {
        r.OuterRight = Short(right);
        r.Flags |= kSpanOuterRight;
    }
}

void EnterInnerLeft(ThickSpanRow& r, std::int64_t x) {
    if (!(r.Flags & kSpanInnerLeft) || x > r.InnerLeft) {
        r.InnerLeft = Short(x);
        r.Flags |= kSpanInnerLeft;
    }
}

void EnterInnerRight(ThickSpanRow& r, std::int64_t x) {
    if (!(r.Flags & kSpanInnerRight) || x < r.InnerRight) {
        r.InnerRight = Short(x);
        r.Flags |= kSpanInnerRight;
    }
}

// A span of the inner oval: its left end keeps the largest, its right end the smallest value.
void EnterInner(ThickSpanRow* table, std::int64_t row, std::int64_t left, std::int64_t right) {
    if (!RowInArea(row)) return;
    EnterInnerLeft(table[row], left);
    EnterInnerRight(table[row], right);
}

thread_local std::uint64_t thickRingSteps = 0;

// The circle walk every renderer draws with, handing each of the eight points of a column to
// point(x, y). A span table takes, on each of its rows, only the outermost and innermost points:
// the walk visits the columns whose points can land on a row of the draw area, the first and the
// last column of each such row, and jumps over the rest.
template <class Point>
void WalkCircle(std::int64_t cx, std::int64_t cy, std::int64_t radius, Point point) {
    const RECT& area = Settings().DrawArea;
    CircleSteps s(radius, &thickRingSteps);
    const auto visit = [&] { ForEachCirclePoint(cx, cy, s.px, s.py, point); };
    // The ends of the axes first, as ever (a negative radius hands on only these).
    point(cx - radius, cy);
    point(cx + radius, cy);
    point(cx, cy - radius);
    point(cx, cy + radius);
    if (s.px > s.py) return;
    visit();
    s.Step();
    while (SeekVisibleCircleColumn(s, cx, cy, 0, 0, area, CircleWalkUse::kRing)) {
        visit();
        s.Step();
    }
}

// The row offsets from centre row cy that land on a row of the draw area: the rows above the
// centre, then those below it.
struct AreaRowOffsets {
    std::int64_t above[2], below[2];
    explicit AreaRowOffsets(std::int64_t cy) {
        const RECT& a = Settings().DrawArea;
        above[0] = cy - (a.bottom - 1);
        above[1] = cy - a.top;
        below[0] = a.top - cy;
        below[1] = a.bottom - 1 - cy;
    }
    // The largest offset at or below dy that lands on a row of the area; -1 when none does.
    std::int64_t AtOrBelow(std::int64_t dy) const {
        std::int64_t best = -1;
        for (const auto* band : {above, below}) {
            const std::int64_t t = std::min(dy, band[1]);
            if (t >= band[0] && t >= 0) best = std::max(best, t);
        }
        return best;
    }
    // The smallest offset at or above dy that lands on a row of the area; -1 when none does.
    std::int64_t AtOrAbove(std::int64_t dy) const {
        std::int64_t best = -1;
        for (const auto* band : {above, below}) {
            const std::int64_t t = std::max({dy, band[0], std::int64_t{0}});
            if (t <= band[1] && (best < 0 || t < best)) best = t;
        }
        return best;
    }
};

// The integer ellipse walks. span(dy, halfWidth) enters rows cy - dy and cy + dy with the span
// cx - halfWidth .. cx + halfWidth; everyPass says that the wide walk enters a row at every pass
// (the inner oval).
template <class Span>
void WalkWideOval(std::int64_t X, std::int64_t Y, std::int64_t cy, bool everyPass, Span span) {
    const AreaRowOffsets rows(cy);
    const std::int64_t radius = X;
    // A thick ring's outer radius reaches past three billion, whose square does not fit in 64 bits;
    // the ratio itself does, the minor radius being over half the thickness.
    const std::int64_t m = static_cast<std::int64_t>(static_cast<__int128>(X) * X / Y);
    span(0, X);
    std::int64_t s = Y >= m ? 1 : 0;
    std::int64_t acc = Y < m ? Y : Y - m;
    std::int64_t p = 3 - 4 * X, q = 3 - 2 * X;
    bool entered;
    if (q < 0) {
        p += 4 * s;
        q = 4 * s - 2 * X + 5;
        entered = s == 1;
    } else {
        X -= 1;
        if (p < 0) {
            p += 4 * (s - X) + 2;
            q = 4 * (s - X) - 2 * X + 3;
        } else {
            s = 0;
            acc = 0;
            p = 9 - 8 * (X + 1);
            q = 7 - 6 * (X + 1);
        }
        entered = true;
    }
    std::int64_t dy = s;
    // The row offset only grows: the walk is put just before it comes to the next one that lands
    // on a row of the area, and ends past the last one. On such a row only its first and last
    // point count (the outer span is the widest, the inner the narrowest): a long run of steps on
    // it is jumped over to its last point (on the last row, to the end of the walk). A jump that
    // cannot be made from here (around the diagonal) is tried again a little further on.
    std::int64_t retry = 0, stepsOnRow = 0;
    while (X > 0) {
        ++thickRingSteps;
        const std::int64_t next = rows.AtOrAbove(dy);
        if (next < 0 || next > Y) return;
        const std::int64_t target = next == dy ? dy + 1 : next;
        if ((target > dy + 64 || stepsOnRow >= 4) && --retry < 0) {
            OvalWalkState at{X, dy, acc, q, p};
            if (target > Y ? SeekOvalWalk(radius, Y, 1, &at)
                           : SeekOvalWalkMinor(radius, Y, target, &at)) {
                stepsOnRow = 0;
                X = at.major;
                dy = at.minor;
                acc = at.acc;
                q = at.decision;
                p = at.companion;
                entered = false;
                continue;
            }
            retry = 64;
        }
        if (entered || everyPass) span(dy, X);
        // Each skipped step would only hand over this span again.
        SkipQuietOvalSteps(acc, Y, m, q, p, dy);
        std::int64_t nextAcc, nextDy;
        bool newRow;
        if (acc + Y < m) {
            nextAcc = acc + Y;
            nextDy = dy;
            newRow = false;
        } else {
            nextAcc = acc + Y - m;
            nextDy = dy + 1;
            newRow = true;
        }
        if (q < 0) {
            p += 4 * nextDy;
            q += 4 * nextDy + 2;
        } else {
            X -= 1;
            if (p < 0) {
                p += 4 * (nextDy - X) + 2;
                q += 4 * (nextDy - X) + 2;
            } else {
                nextDy = dy;
                nextAcc = acc;
                newRow = false;
                p += 6 - 4 * (X + 1);
                q -= 4 * X;
            }
        }
        stepsOnRow = nextDy == dy ? stepsOnRow + 1 : 0;
        dy = nextDy;
        acc = nextAcc;
        entered = newRow;
    }
    span(dy, X);
}

template <class Span>
void WalkTallOval(std::int64_t X, std::int64_t Y, std::int64_t cy, Span span) {
    const AreaRowOffsets rows(cy);
    const std::int64_t m = static_cast<std::int64_t>(static_cast<__int128>(Y) * Y / X);
    std::int64_t acc = X < m ? X : X - m;
    std::int64_t s = X >= m ? 1 : 0;
    std::int64_t p = 3 - 4 * Y;
    std::int64_t i, k, q;
    if (3 - 2 * Y < 0) {
        i = Y;
        k = 4 * s;
        q = k - 2 * Y + 5;
    } else {
        i = Y - 1;
        if (p < 0) {
            k = 4 * (s + 1 - Y);
            p += 2;
            q = k - 2 * Y + 5;
        } else {
            k = 6 - 4 * Y;
            acc = 0;
            q = 7 - 6 * Y;
            s = 0;
        }
    }
    k += p;
    std::int64_t v = 4 * i;
    std::int64_t e = s;
    // The walk leaves each row offset once, handing on its span there: row offsets that land on
    // no row of the area are jumped over, and the walk ends past the last one that does; a long
    // run of steps on one row offset is jumped over to where the walk leaves it. A jump that
    // cannot be made from here (around the diagonal) is tried again a little further on.
    std::int64_t retry = 0, stepsOnRow = 0;
    while (i >= 0) {
        ++thickRingSteps;
        const std::int64_t next = rows.AtOrBelow(i);
        if (next < 0) return;
        const bool stalled = stepsOnRow >= 4 && (next < i || q < 0);
        if ((next + 64 < i || stalled) && --retry < 0) {
            OvalWalkState at{i, e, acc, q, k};
            if (SeekOvalWalk(Y, X, next, &at)) {
                stepsOnRow = 0;
                i = at.major;
                e = at.minor;
                acc = at.acc;
                q = at.decision;
                k = at.companion;
                v = 4 * i;
                continue;
            }
            retry = 64;
        }
        const std::int64_t row = i;
        SkipQuietOvalSteps(acc, X, m, q, k, e);
        std::int64_t nextAcc, nextE, step;
        if (acc + X < m) {
            nextAcc = acc + X;
            nextE = e;
        } else {
            nextAcc = acc + X - m;
            nextE = e + 1;
        }
        if (q < 0) {
            step = 4 * nextE;
            q += step + 2;
        } else {
            span(i, e);
            i -= 1;
            if (k < 0) {
                step = 4 * (nextE - i);
                k += 2;
                q += step + 2;
                v -= 4;
            } else {
                step = 6 - v;
                v -= 4;
                q -= v;
                nextAcc = acc;
                nextE = e;
            }
        }
        k += step;
        acc = nextAcc;
        e = nextE;
        stepsOnRow = i == row ? stepsOnRow + 1 : 0;
    }
}

template <class Span>
void WalkOval(std::int64_t X, std::int64_t Y, std::int64_t cy, bool inner, Span span) {
    if (X >= Y)
        WalkWideOval(X, Y, cy, inner, span);
    else
        WalkTallOval(X, Y, cy, span);
}

// Draws the rows of a filled span table as horizontal segments.
void DrawSpanTable(const ThickSpanRow* table, std::uint32_t color) {
    MEMIMG* dest = SoftDest();
    const RECT& a = Settings().DrawArea;
    for (LONG row = a.top; row < a.bottom; ++row) {
        const ThickSpanRow& r = table[row];
        if (r.Flags == 0) continue;
        const int y = static_cast<int>(row);
        if ((r.Flags & (kSpanInnerLeft | kSpanInnerRight)) && r.InnerLeft < r.InnerRight) {
            DrawMemImgLine(dest, r.OuterLeft, y, r.InnerLeft + 1, y, color);
            DrawMemImgLine(dest, r.InnerRight, y, r.OuterRight + 1, y, color);
        } else {
            DrawMemImgLine(dest, r.OuterLeft, y, r.OuterRight + 1, y, color);
        }
    }
}

// The span table in the second work buffer, zeroed, for rows 0 up to the bottom of the draw area.
ThickSpanRow* PrepareSpanTable() {
    const LONG bottom = std::max<LONG>(Settings().DrawArea.bottom, 1);
    const std::size_t bytes = static_cast<std::size_t>(bottom) * sizeof(ThickSpanRow);
    if (EnsureGraphicsWorkBuffer(1, bytes) != 0) return nullptr;
    auto* table = static_cast<ThickSpanRow*>(G().WorkBuffers[1]);
    std::memset(table, 0, bytes);
    return table;
}

}  // namespace

int ComputeThickCircleSpans(int cx, int cy, int radius, int thickness, ThickSpanRow* table) {
    const std::int64_t outer = std::int64_t{radius} + thickness / 2;
    const std::int64_t inner = std::int64_t{radius} - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
    WalkCircle(cx, cy, outer,
               [&](std::int64_t x, std::int64_t row) { EnterOuter(table, row, x, x); });
    // A ring at least as thick as its diameter has no hole: a negative inner radius would walk a
    // mirrored circle and cut a gap through the centre row.
    if (inner < 0) return 0;
    WalkCircle(cx, cy, inner, [&](std::int64_t x, std::int64_t row) {
        if (!RowInArea(row)) return;
        if (x <= cx) EnterInnerLeft(table[row], x);
        if (x >= cx) EnterInnerRight(table[row], x);
    });
    return 0;
}

int ComputeThickOvalSpans(int cx, int cy, int rx, int ry, int thickness, ThickSpanRow* table) {
    const int even = thickness % 2 == 0 ? 1 : 0;
    const std::int64_t ox = std::int64_t{rx} + thickness / 2, oy = std::int64_t{ry} + thickness / 2;
    const std::int64_t ix = std::int64_t{rx} - thickness / 2 + even;
    const std::int64_t iy = std::int64_t{ry} - thickness / 2 + even;
    if (ox <= 0 || oy <= 0 || ix <= 0 || iy <= 0) return -1;
    auto rows = [&](auto enter) {
        return [&, enter](std::int64_t dy, std::int64_t half) {
            const std::int64_t l = cx - half, r = cx + half;
            enter(table, cy - dy, l, r);
            if (dy != 0) enter(table, cy + dy, l, r);
        };
    };
    WalkOval(ox, oy, cy, false, rows(EnterOuter));
    WalkOval(ix, iy, cy, true, rows(EnterInner));
    return 0;
}

std::uint64_t ThickRingStepsWalked() {
    return thickRingSteps;
}

int PaintRectangle(int x1, int y1, int x2, int y2, std::uint32_t color, int fill) {
    return fill ? PaintFilledBox(x1, y1, x2, y2, color) : PaintBoxOutline(x1, y1, x2, y2, color);
}

int PaintFilledBox(int x1, int y1, int x2, int y2, std::uint32_t color) {
    return ShapeFrame(
        [&] {
            // Every renderer fills a box handed over from its far corner; its masked box must
            // hold it too, or nothing reaches the target.
            return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
        },
        [&] {
            if (DeviceInUse()) return Backend_FillRectangle(x1, y1, x2, y2, color);
            const RECT r{x1, y1, x2, y2};
            if (SoftDest()) FillMemImgBox(SoftDest(), &r, color);
            return 0;
        });
}

int PaintFilledBoxes(const FilledBox* boxes, int count) {
    if (count <= 0) return 0;
    if (DeviceInUse() || MaskLayerInUse()) {
        // Each box in its own frame, as its own call would draw it.
        int result = 0;
        for (int i = 0; i < count; ++i) {
            const FilledBox& b = boxes[i];
            const int r = PaintFilledBox(b.x1, b.y1, b.x2, b.y2, b.color);
            if (result == 0) result = r;
        }
        return result;
    }
    return ShapeFrame(
        [&] {
            RECT all{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            for (int i = 0; i < count; ++i) {
                const FilledBox& b = boxes[i];
                all.left = std::min({all.left, Bound(b.x1), Bound(b.x2)});
                all.top = std::min({all.top, Bound(b.y1), Bound(b.y2)});
                all.right = std::max({all.right, Bound(b.x1), Bound(b.x2)});
                all.bottom = std::max({all.bottom, Bound(b.y1), Bound(b.y2)});
            }
            return all;
        },
        [&] {
            if (SoftDest() == nullptr) return 0;
            std::vector<RECT> rects(static_cast<std::size_t>(count));
            std::vector<std::uint32_t> colors(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                const FilledBox& b = boxes[i];
                rects[static_cast<std::size_t>(i)] = RECT{b.x1, b.y1, b.x2, b.y2};
                colors[static_cast<std::size_t>(i)] = b.color;
            }
            FillMemImgBoxes(SoftDest(), rects.data(), colors.data(), count);
            return 0;
        });
}

int PaintBoxOutline(int x1, int y1, int x2, int y2, std::uint32_t color) {
    // A box handed over mirrored (a picture figure under a negative zoom) has the same border, on
    // every renderer: the lines below assume left above right and top above bottom.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // A box of no width or height has no border. A box one pixel wide or high is all border: it
    // is filled, so that each of its pixels is drawn once (the four edges below would lay the
    // two long sides over each other, which a blended draw shows, and on the devices the short
    // sides turn inside out) and a 1 x 1 box is its one pixel on every renderer.
    if (x1 == x2 || y1 == y2) return 0;
    if (std::int64_t{x2} - x1 == 1 || std::int64_t{y2} - y1 == 1)
        return PaintFilledBox(x1, y1, x2, y2, color);
    return ShapeFrame(
        [&] {
            return RECT{x1, y1, x2, y2};
        },
        [&] {
            if (DeviceInUse()) return Backend_OutlineRectangle(x1, y1, x2, y2, color);
            const MemImgLineRecord lines[4] = {LineRecord(x1, y1, x2 - 1, y1, color),
                                               LineRecord(x2 - 1, y1, x2 - 1, y2 - 1, color),
                                               LineRecord(x2 - 1, y2 - 1, x1, y2 - 1, color),
                                               LineRecord(x1, y2 - 1, x1, y1, color)};
            if (SoftDest()) DrawMemImgLines(SoftDest(), lines, 4);
            return 0;
        });
}

int PaintLine(int x1, int y1, int x2, int y2, std::uint32_t color, int thickness) {
    if (thickness > 1) return PaintThickLine(x1, y1, x2, y2, color, thickness);
    return ShapeFrame(
        [&] {
            // The margin of the thickness argument; one below 0 would cut the line's own pixels
            // out of the box, and a masked line would never reach the target.
            const std::int64_t t = std::max(thickness, 0);
            return RECT{Bound(std::min(x1, x2) - t), Bound(std::min(y1, y2) - t),
                        Bound(std::max(x1, x2) + t + 1), Bound(std::max(y1, y2) + t + 1)};
        },
        [&] {
            if (DeviceInUse()) return Backend_DrawLineSegment(x1, y1, x2, y2, color);
            if (SoftDest()) DrawMemImgLine(SoftDest(), x1, y1, x2, y2, color);
            return 0;
        });
}

namespace {

// Cuts the segment ends[0..3] (x1, y1, x2, y2) to the draw area grown by margin on every side;
// false when no part of it lies there. Ends inside are kept exactly.
bool CutToDrawArea(double ends[4], double margin) {
    const RECT& a = Settings().DrawArea;
    const double lo[2] = {a.left - margin, a.top - margin};
    const double hi[2] = {a.right + margin, a.bottom + margin};
    const double d[2] = {ends[2] - ends[0], ends[3] - ends[1]};
    double t0 = 0.0, t1 = 1.0;
    for (int k = 0; k < 2; ++k) {
        if (d[k] == 0) {
            if (ends[k] < lo[k] || ends[k] > hi[k]) return false;
            continue;
        }
        double ta = (lo[k] - ends[k]) / d[k], tb = (hi[k] - ends[k]) / d[k];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (t0 > t1) return false;
    const double x = ends[0], y = ends[1];
    if (t0 > 0) {
        ends[0] = x + t0 * d[0];
        ends[1] = y + t0 * d[1];
    }
    if (t1 < 1) {
        ends[2] = x + t1 * d[0];
        ends[3] = y + t1 * d[1];
    }
    return true;
}

}  // namespace

int PaintThickLine(int x1, int y1, int x2, int y2, std::uint32_t color, int t) {
    if (t <= 1) return PaintLine(x1, y1, x2, y2, color, 1);
    if (t % 2 == 1) {
        // Widened in 64 bits and held at the int limits: a line near them wrapped round into a
        // box across the whole target.
        const std::int64_t h = t / 2;
        if (x1 == x2)
            return PaintFilledBox(Bound(x1 - h), y1, Bound(std::int64_t{x1} + t - h), y2, color);
        if (y1 == y2)
            return PaintFilledBox(x1, Bound(y1 - h), x2, Bound(std::int64_t{y1} + t - h), color);
    }
    // A line without length has no direction to widen it across.
    if (x1 == x2 && y1 == y2) return 0;
    // Only the part of the line within its thickness of the draw area can show: it is cut there,
    // in double precision, before it is widened in single precision, where ends millions of
    // pixels away lost the width itself (and corners beyond the int range became its far end).
    double ends[4] = {static_cast<double>(x1), static_cast<double>(y1), static_cast<double>(x2),
                      static_cast<double>(y2)};
    if (!CutToDrawArea(ends, static_cast<double>(t) + 2.0)) return 0;
    WaitWhileWindowInactive();
    if (DeviceInUse()) Enter2DDrawMode();
    const float dx = static_cast<float>(std::int64_t{x2} - x1),
                dy = static_cast<float>(std::int64_t{y2} - y1);
    const float length = SqrtFloat(dx * dx + dy * dy);
    const float half = static_cast<float>(t) * 0.5f;
    const float nx = dy * half / length, ny = -dx * half / length;
    const float fx1 = static_cast<float>(ends[0]), fy1 = static_cast<float>(ends[1]);
    const float fx2 = static_cast<float>(ends[2]), fy2 = static_cast<float>(ends[3]);
    const float raw[8] = {fx1 + nx, fy1 + ny, fx2 + nx, fy2 + ny,
                          fx2 - nx, fy2 - ny, fx1 - nx, fy1 - ny};
    // The corners on the devices' 1/256 grid, the same for every renderer: the devices take these
    // floats exactly, and the software fill covers the pixels they cover.
    std::int64_t grid[8];
    float c[8];
    for (int i = 0; i < 8; ++i) {
        grid[i] = TriangleGridCoordinate(raw[i]);
        c[i] = static_cast<float>(static_cast<double>(grid[i]) / kTriangleSubPixel);
    }
    // Under the mask layer a software draw lands in the layer's work image, so the line needs
    // the bracket like every other primitive or it would never reach the target. The box holds
    // every pixel whose centre the corners enclose.
    const bool masked = MaskLayerInUse();
    RECT r{};
    if (masked) {
        std::int64_t lx = grid[0], ty = grid[1], rx = grid[0], by = grid[1];
        for (int i = 1; i < 4; ++i) {
            lx = std::min(lx, grid[2 * i]);
            rx = std::max(rx, grid[2 * i]);
            ty = std::min(ty, grid[2 * i + 1]);
            by = std::max(by, grid[2 * i + 1]);
        }
        const auto down = [](std::int64_t v) {
            return Bound(v >= 0 ? v / kTriangleSubPixel
                                : -((-v + kTriangleSubPixel - 1) / kTriangleSubPixel));
        };
        r = RECT{down(lx), down(ty), Bound(std::int64_t{down(rx)} + 1),
                 Bound(std::int64_t{down(by)} + 1)};
        r = drawframe::ClampToDrawArea(r);
        BeginMaskedDraw(r);
    }
    int result = 0;
    if (DeviceInUse()) {
        result = Backend_DrawQuadShape(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], color, 1);
    } else if (SoftDest() != nullptr) {
        // Two triangles sharing the second to fourth corner edge; the fill rule draws each pixel
        // along it once.
        const std::int64_t ax[3] = {grid[0], grid[2], grid[6]}, ay[3] = {grid[1], grid[3], grid[7]};
        const std::int64_t bx[3] = {grid[4], grid[2], grid[6]}, by[3] = {grid[5], grid[3], grid[7]};
        SoftwareFilledTriangle(ax, ay, color);
        SoftwareFilledTriangle(bx, by, color);
    }
    if (masked) EndMaskedDraw(r);
    return result;
}

namespace {

// A thick ring drawn in software from its span table; -1 when the table cannot be made or the
// oval degenerates.
template <class Fill>
int DrawThickRing(std::uint32_t color, Fill fill) {
    if (SoftDest() == nullptr) return 0;
    ThickSpanRow* table = PrepareSpanTable();
    if (table == nullptr) return -1;
    if (fill(table) != 0) return -1;
    DrawSpanTable(table, color);
    return 0;
}

}  // namespace

int PaintCircle(int x, int y, int radius, std::uint32_t color, int fill, int thickness) {
    if (radius < 0) return 0;
    // A thick ring reaches half its thickness beyond the radius.
    const std::int64_t reach =
        std::int64_t{radius} + 1 + (thickness != 1 ? std::max(thickness, 0) / 2 : 0);
    return ShapeFrame(
        [&] {
            return RECT{Bound(x - reach), Bound(y - reach), Bound(x + reach), Bound(y + reach)};
        },
        [&] {
            if (thickness == 1) {
                if (DeviceInUse()) return Backend_DrawCircleShape(x, y, radius, color, fill, 0, 0);
                if (SoftDest()) DrawMemImgCircle(SoftDest(), x, y, radius, color, fill, 0, 0);
                return 0;
            }
            if (DeviceInUse()) return Backend_DrawThickCircle(x, y, radius, color, thickness);
            if (thickness < 1) return 0;
            return DrawThickRing(color, [&](ThickSpanRow* table) {
                return ComputeThickCircleSpans(x, y, radius, thickness, table);
            });
        });
}

int PaintOval(int x, int y, int rx, int ry, std::uint32_t color, int fill, int thickness) {
    if (rx <= 0 || ry <= 0) return 0;
    const std::int64_t grow = 1 + (thickness != 1 ? std::max(thickness, 0) / 2 : 0);
    const std::int64_t gx = rx + grow, gy = ry + grow;
    return ShapeFrame(
        [&] {
            return RECT{Bound(x - gx), Bound(y - gy), Bound(x + gx), Bound(y + gy)};
        },
        [&] {
            if (thickness == 1) {
                if (DeviceInUse()) return Backend_DrawEllipse(x, y, rx, ry, color, fill, 0, 0);
                if (SoftDest()) DrawMemImgOval(SoftDest(), x, y, rx, ry, color, fill, 0, 0);
                return 0;
            }
            if (DeviceInUse()) return Backend_DrawThickEllipse(x, y, rx, ry, color, thickness);
            if (thickness < 1) return 0;
            return DrawThickRing(color, [&](ThickSpanRow* table) {
                return ComputeThickOvalSpans(x, y, rx, ry, thickness, table);
            });
        });
}

int PaintTriangle(int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t color, int fill) {
    return ShapeFrame(
        [&] {
            RECT r{16777215, 16777215, 0, 0};
            for (auto [x, y] : {std::pair{x1, y1}, std::pair{x2, y2}, std::pair{x3, y3}}) {
                r.left = std::min<LONG>(r.left, x);
                r.top = std::min<LONG>(r.top, y);
                r.right = std::max<LONG>(r.right, x);
                r.bottom = std::max<LONG>(r.bottom, y);
            }
            // The corners' last column and row are drawn too (an outline's edges start there, and
            // the software fill takes a triangle's right and bottom edges): the box holds them.
            r.right = Bound(std::int64_t{r.right} + 1);
            r.bottom = Bound(std::int64_t{r.bottom} + 1);
            return r;
        },
        [&] {
            if (DeviceInUse())
                return Backend_DrawTriangleShape(x1, y1, x2, y2, x3, y3, color, fill);
            if (SoftDest() == nullptr) return 0;
            if (fill) {
                SoftwareFilledTriangle(x1, y1, x2, y2, x3, y3, color);
            } else {
                const MemImgLineRecord lines[3] = {LineRecord(x1, y1, x2, y2, color),
                                                   LineRecord(x2, y2, x3, y3, color),
                                                   LineRecord(x3, y3, x1, y1, color)};
                DrawMemImgLines(SoftDest(), lines, 3);
            }
            return 0;
        });
}

int PaintUserVertices2D(const VERTEX2D* vertices, int count, int primitive, HandleValue graph,
                        int transparent) {
    WaitWhileWindowInactive();
    GraphHandleRecord* record = nullptr;
    bool device;
    if (graph == kUntexturedVertices) {
        device = DeviceInUse();
    } else {
        record = LookUpGraphRecord(graph, 0);
        if (record == nullptr || record->Image == nullptr) return -1;
        device = record->Image->Format.DeviceImage != 0;
        AdvanceGraphMovie(record);
    }
    if (vertices == nullptr || count <= 0) return 0;
    const DrawSettingsData& d = Settings();
    const bool tinted = !(d.BrightRed == 255 && d.BrightGreen == 255 && d.BrightBlue == 255);
    const bool faded = d.BlendMode != DX_BLEND_NONE && d.BlendParam != 255;
    const VERTEX2D* drawn = vertices;
    if (tinted || faded) {
        if (gVertexCopyCount < count) {
            FreeTrackedMemory(gVertexCopy);
            gVertexCopyCount = 0;
            gVertexCopy = static_cast<VERTEX2D*>(AllocateTrackedMemory(
                static_cast<std::size_t>(count) * sizeof(VERTEX2D), kSourceFile, __LINE__));
            if (gVertexCopy == nullptr) return -1;
            gVertexCopyCount = count;
        }
        const auto& mul = MemImgDrawState.MemImgScaleTable;
        for (int i = 0; i < count; ++i) {
            VERTEX2D v = vertices[i];
            v.b = static_cast<std::uint8_t>(mul[v.b][d.BrightBlue]);
            v.g = static_cast<std::uint8_t>(mul[v.g][d.BrightGreen]);
            v.r = static_cast<std::uint8_t>(mul[v.r][d.BrightRed]);
            if (d.BlendMode != DX_BLEND_NONE)
                v.a = static_cast<std::uint8_t>(mul[v.a][d.BlendParam]);
            gVertexCopy[i] = v;
        }
        drawn = gVertexCopy;
    }
    return RunFrameDraw(
        device, true, false, [&] { return Settings().DrawArea; },
        [&] {
            // The software renderer has no vertex path.
            if (!device) return 0;
            return Backend_DrawUserVertices2D(drawn, count, primitive, record, 0, transparent, 0, 0,
                                              0);
        });
}

void ReleaseDrawWorkBuffers() {
    FreeTrackedMemory(gVertexCopy);
    gVertexCopy = nullptr;
    gVertexCopyCount = 0;
}

}  // namespace ZiDaz
