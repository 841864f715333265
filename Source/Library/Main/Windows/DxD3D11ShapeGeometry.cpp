// The geometry of the Direct3D 11 shapes: the vertices of each batched shape and the integer walks
// of circles and ellipses, apart from the device so that they can be checked without one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "Main/DxBaseImage.h"
#include "Main/DxCircleSteps.h"
#include "Main/DxMemImg.h"
#include "Main/DxMemImgLineRuns.h"
#include "Main/DxOvalSteps.h"
#include "Main/Windows/DxD3D11Shapes.h"

namespace ZiDaz {

namespace {

constexpr int kPointList = 1;  // D3D11_PRIMITIVE_TOPOLOGY_POINTLIST
constexpr int kLineList = 2;   // D3D11_PRIMITIVE_TOPOLOGY_LINELIST

D3D11ShapeVertex V(float x, float y, float z, std::uint32_t color) {
    return {x, y, z, 1.0f, color};
}

D3D11ShapeVertex V(int x, int y, float z, std::uint32_t color) {
    return V(static_cast<float>(x), static_cast<float>(y), z, color);
}

// An axis-aligned quad as two triangles: top-left, top-right, bottom-left, bottom-right,
// bottom-left, top-right.
void Quad(D3D11ShapeVertex* v, int x1, int y1, int x2, int y2, float z, std::uint32_t c) {
    v[0] = V(x1, y1, z, c);
    v[1] = V(x2, y1, z, c);
    v[2] = V(x1, y2, z, c);
    v[3] = V(x2, y2, z, c);
    v[4] = V(x1, y2, z, c);
    v[5] = V(x2, y1, z, c);
}

}  // namespace

std::uint32_t D3D11ShapeColor(std::uint32_t color, std::uint32_t current, int bgra) {
    int r = 0, g = 0, b = 0;
    DecomposeScreenColor(color, &r, &g, &b);
    const auto scale = [current](int byte, int value) {
        return (current >> (8 * byte) & 0xFFu) * static_cast<std::uint32_t>(value & 0xFF) / 255u;
    };
    const std::uint32_t alpha = current & 0xFF000000u;
    if (bgra) return scale(0, b) | scale(1, g) << 8 | scale(2, r) << 16 | alpha;
    return scale(0, r) | scale(1, g) << 8 | scale(2, b) << 16 | alpha;
}

int D3D11FillRectangleVertices(int x1, int y1, int x2, int y2, const RECT& area, float z,
                               std::uint32_t color, D3D11ShapeVertex out[6]) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    RECT r{x1, y1, x2, y2};
    ClipRectangle(&r, &area);
    if (r.right <= r.left || r.bottom <= r.top) return 0;
    Quad(out, r.left, r.top, r.right, r.bottom, z, color);
    return 6;
}

int D3D11OutlineRectangleVertices(int x1, int y1, int x2, int y2, const RECT& area, float z,
                                  std::uint32_t color, D3D11ShapeVertex out[24]) {
    RECT bars[4];
    const int count = BoxBorderBarsInArea(x1, y1, x2, y2, area, bars);
    for (int i = 0; i < count; ++i)
        Quad(out + 6 * i, bars[i].left, bars[i].top, bars[i].right, bars[i].bottom, z, color);
    return 6 * count;
}

int D3D11LineVertices(int x1, int y1, int x2, int y2, float z, std::uint32_t color,
                      D3D11ShapeVertex out[2]) {
    if (x1 == x2 && y1 == y2) return 0;
    float ax = static_cast<float>(x1) + 0.5f, ay = static_cast<float>(y1) + 0.5f;
    float bx = static_cast<float>(x2) + 0.5f, by = static_cast<float>(y2) + 0.5f;
    if (x1 == x2) {
        const float d = y1 < y2 ? -0.1f : 0.1f;
        ay += d;
        by += d;
    } else if (y1 == y2) {
        const float d = x1 < x2 ? -0.1f : 0.1f;
        ax += d;
        bx += d;
    }
    out[0] = V(ax, ay, z, color);
    out[1] = V(bx, by, z, color);
    return 2;
}

int D3D11TriangleVertices(int x1, int y1, int x2, int y2, int x3, int y3, int cullMode, float z,
                          std::uint32_t color, D3D11ShapeVertex out[3]) {
    const D3D11ShapeVertex p1 = V(x1, y1, z, color), p2 = V(x2, y2, z, color),
                           p3 = V(x3, y3, z, color);
    // 64 bits: the products of two coordinate differences do not fit in 32.
    const long long e = (static_cast<long long>(x2) - x1) * (static_cast<long long>(y3) - y1) -
                        (static_cast<long long>(x3) - x1) * (static_cast<long long>(y2) - y1);
    // Any other cull mode keeps the order given.
    const bool turn = (cullMode == 1 && e <= 0) || (cullMode == 2 && e >= 0);
    out[0] = p1;
    out[1] = turn ? p3 : p2;
    out[2] = turn ? p2 : p3;
    return 3;
}

int D3D11QuadVertices(const float c[8], int fill, float z, std::uint32_t color,
                      D3D11ShapeVertex out[8]) {
    const D3D11ShapeVertex p1 = V(c[0], c[1], z, color), p2 = V(c[2], c[3], z, color),
                           p3 = V(c[4], c[5], z, color), p4 = V(c[6], c[7], z, color);
    if (fill) {
        out[0] = p1;
        out[1] = p2;
        out[2] = p4;
        out[3] = p3;
        out[4] = p4;
        out[5] = p2;
        return 6;
    }
    const D3D11ShapeVertex ring[5] = {p1, p2, p3, p4, p1};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = ring[i];
        out[2 * i + 1] = ring[i + 1];
    }
    return 8;
}

// ---- Emitting points and spans ----

D3D11ShapeEmitter::D3D11ShapeEmitter(const RECT& area, float z, std::uint32_t color,
                                     D3D11ShapeVertex* buffer, int capacity,
                                     unsigned char* rowsDone, float spanY, DrawBlock draw,
                                     void* context)
    : area_(area),
      z_(z),
      color_(color),
      buffer_(buffer),
      // Whole spans only: a block never ends between the two vertices of a span.
      capacity_(capacity & ~1),
      rowsDone_(rowsDone),
      spanY_(spanY),
      draw_(draw),
      context_(context) {}

void D3D11ShapeEmitter::Add(int topology, float x, float y) {
    if (count_ > 0 && topology != topology_) Finish();
    topology_ = topology;
    buffer_[count_++] = V(x, y, z_, color_);
    if (count_ >= capacity_) Finish();
}

void D3D11ShapeEmitter::Point(long long x, long long y) {
    if (x < area_.left || x >= area_.right || y < area_.top || y >= area_.bottom) return;
    Add(kPointList, static_cast<float>(x) + 0.1f, static_cast<float>(y) + 0.1f);
}

void D3D11ShapeEmitter::Span(long long y, long long xs, long long xe) {
    if (xe < area_.left || xs >= area_.right || y < area_.top || y >= area_.bottom) return;
    // The row table starts at row 0; an area above it has no rows to mark.
    const bool marked = rowsDone_ != nullptr && y >= 0;
    if (marked && rowsDone_[y]) return;
    if (xs < area_.left) xs = area_.left;
    if (xe > area_.right - 1) xe = area_.right - 1;
    if (marked) rowsDone_[y] = 1;
    const float row = static_cast<float>(y) + spanY_;
    Add(kLineList, static_cast<float>(xs) + 0.1f, row);
    Add(kLineList, static_cast<float>(xe + 1) + 0.1f, row);
}

void D3D11ShapeEmitter::Finish() {
    if (count_ > 0 && draw_ != nullptr) draw_(context_, topology_, buffer_, count_);
    count_ = 0;
}

// ---- Walks ----

namespace {

thread_local std::uint64_t walkSteps = 0;

using oval_detail::Wide;

// The walk of an ellipse along its major radius R (from R0 down) with the minor coordinate X
// advanced by an accumulator, so that only additions and one division are needed.
struct EllipseWalk {
    long long m, K, R, X = 0, acc = 0, D, E, Q;
    bool xMoved = false, majorStep = false;

    EllipseWalk(long long major, long long minor)
        : m(minor),
          K(major * major / minor),
          R(major),
          D(3 - 2 * major),
          E(3 - 4 * major),
          Q(4 * major) {}

    void Accumulate() {
        acc += m;
        if (acc >= K) {
            ++X;
            acc -= K;
            xMoved = true;
        }
    }
    void SkipQuietSteps() { SkipQuietOvalSteps(acc, m, K, D, E, X); }
    // The first step of a filled wide ellipse is taken alone: whether it moved anything decides
    // its first rows.
    void Step(bool jump = true) {
        ++walkSteps;
        if (jump) SkipQuietSteps();
        xMoved = false;
        majorStep = D >= 0;
        if (!majorStep) {
            Accumulate();
            D += 2 + 4 * X;
            E += 4 * X;
            return;
        }
        --R;
        Q -= 4;
        if (E < 0) {
            Accumulate();
            E += 2;
            D += 2 + 4 * (X - R);
            E += 4 * (X - R);
        } else {
            D -= Q;
            E += 2 - Q;
        }
    }
};

// The ellipse walk's state is a function of where it stands, whatever way it took: with u the
// number of accumulator additions so far and R the major offset, X = floor(u m / K), the
// accumulator holds u m - X K, and every addition adds 2 + 4X (X after it) to D and 4X to E,
// every lowering of R to a new R' adds -4R' to D and 2 - 4R' to E. So any point of the lattice
// can be given the state the walk would have there, and the walk can be run from it. Two runs of
// the walk that meet go on together, and one that starts left of the walk on a row and one that
// starts right of it hold the walk between them: where they meet, the walk passes too.
struct EllipsePlace {
    long long R0, m, K;

    Wide D(Wide u, long long R) const {
        const Wide sumX = oval_detail::SumOfFloors(u + 1, K, m);
        const Wide lowered =
            (static_cast<Wide>(R0) * (R0 - 1) - static_cast<Wide>(R) * (R - 1)) / 2;
        return 3 - 2 * static_cast<Wide>(R0) + 2 * u + 4 * sumX - 4 * lowered;
    }
    Wide E(Wide u, long long R) const { return D(u, R) - 2 * (u + R); }
    // The first u of row R at which D, or E, is not negative (both only grow with u).
    Wide FirstNonNegative(long long R, bool e) const {
        // Both are reached by u = 2 R0^2 + 8 on every row.
        Wide lo = 0, hi = 2 * static_cast<Wide>(R0) * R0 + 8;
        while (lo < hi) {
            const Wide mid = lo + (hi - lo) / 2;
            if ((e ? E(mid, R) : D(mid, R)) >= 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    }
    void Place(EllipseWalk& w, Wide u, long long R) const {
        const Wide X = u * m / K;
        w.R = R;
        w.X = static_cast<long long>(X);
        w.acc = static_cast<long long>(u * m - X * K);
        w.D = static_cast<long long>(D(u, R));
        w.E = static_cast<long long>(E(u, R));
        w.Q = 4 * R;
        w.xMoved = w.majorStep = false;
    }
};

// Moves the walk, standing above row target + 1, to a place of its own path on a row between
// target (excluded) and target + 64 (included), skipping rows whose points or spans cannot be
// seen. False, with the walk untouched, when the two bounding runs do not meet there (the walk
// then goes on one step at a time, as it always may).
bool JumpEllipseToRow(EllipseWalk& w, long long R0, long long target) {
    const long long T0 = target + 64;
    if (target < 0 || w.R <= T0 + 1) return false;
    const EllipsePlace at{R0, w.m, w.K};
    struct Run {
        Wide u;
        long long R;
    };
    // The walk enters row T0 at or right of the first u where D is not negative on row T0 + 1,
    // and leaves it at or left of the larger of that on row T0 and the first u where E is not
    // negative on row T0 + 1 (both only grow as R falls).
    Run left{at.FirstNonNegative(T0 + 1, false), T0};
    Run right{std::max(at.FirstNonNegative(T0, false), at.FirstNonNegative(T0 + 1, true)), T0};
    const auto before = [](const Run& a, const Run& b) {
        return a.R > b.R || (a.R == b.R && a.u < b.u);
    };
    for (int guard = 0; guard < 1024; ++guard) {
        ++walkSteps;
        if (left.u == right.u && left.R == right.R) {
            if (left.R <= target) return false;
            at.Place(w, left.u, left.R);
            return true;
        }
        Run& p = before(left, right) ? left : right;
        const Run& o = &p == &left ? right : left;
        if (p.R <= target) return false;
        if (at.D(p.u, p.R) < 0) {
            // Along the row to where D turns, through the other run when it stands on the way.
            const Wide end = at.FirstNonNegative(p.R, false);
            p.u = o.R == p.R && o.u <= end ? o.u : end;
        } else {
            const bool diagonal = at.E(p.u, p.R) < 0;
            --p.R;
            if (diagonal) ++p.u;
        }
    }
    return false;
}

}  // namespace

void D3D11WalkCircle(D3D11ShapeEmitter& out, int centerX, int centerY, int radius, int fill) {
    const long long cx = centerX, cy = centerY, r = radius;
    CircleSteps w(r, &walkSteps);
    if (!fill) {
        out.Point(cx - r, cy);
        out.Point(cx + r, cy);
        out.Point(cx, cy + r);
        out.Point(cx, cy - r);
        w.Step();
        while (SeekVisibleCircleColumn(w, cx, cy, 0, 0, out.Area(), fill != 0)) {
            const long long x = w.px, y = w.py;
            out.Point(cx - y, cy + x);
            out.Point(cx + y, cy + x);
            out.Point(cx + x, cy + y);
            out.Point(cx - x, cy + y);
            out.Point(cx + y, cy - x);
            out.Point(cx - y, cy - x);
            out.Point(cx + x, cy - y);
            out.Point(cx - x, cy - y);
            w.Step();
        }
        out.Finish();
        return;
    }
    out.Span(cy, cx - r, cx + r);
    if (w.d >= 0) {
        out.Span(cy + r, cx, cx);
        out.Span(cy - r, cx, cx);
    }
    w.Step();
    while (SeekVisibleCircleColumn(w, cx, cy, 0, 0, out.Area(), fill != 0)) {
        out.Span(cy + w.px, cx - w.py, cx + w.py);
        out.Span(cy - w.px, cx - w.py, cx + w.py);
        if (w.d >= 0) {
            out.Span(cy + w.py, cx - w.px, cx + w.px);
            out.Span(cy - w.py, cx - w.px, cx + w.px);
        }
        w.Step();
    }
    out.Finish();
}

void D3D11WalkEllipse(D3D11ShapeEmitter& out, int centerX, int centerY, int radiusX, int radiusY,
                      int fill) {
    const long long cx = centerX, cy = centerY;
    const long long rx = std::llabs(radiusX), ry = std::llabs(radiusY);
    if (rx == 0 || ry == 0) return;
    // The walk is as long as the major radius, whatever the area sees of it. Nothing it draws
    // leaves the ellipse's box (one pixel of margin keeps the test safe), and the loops below end
    // as soon as the rest of the walk can no longer reach the area: the minor offset only grows,
    // so once its two lines lie on either side of the area they stay there; the major offset only
    // shrinks, so once its two lines, or the spans it bounds, lie on one side they stay there.
    const RECT& a = out.Area();
    if (cx + rx + 1 < a.left || cx - rx - 1 >= a.right || cy + ry + 1 < a.top ||
        cy - ry - 1 >= a.bottom) {
        return;
    }
    const auto apart = [](long long lo, long long hi, long long begin, long long end) {
        return lo < begin && hi >= end;
    };
    const auto beside = [](long long lo, long long hi, long long begin, long long end) {
        return hi < begin || lo >= end;
    };
    const bool wide = rx >= ry;
    EllipseWalk w(wide ? rx : ry, wide ? ry : rx);
    const long long R0 = w.R;
    if (fill && wide) {
        out.Span(cy, cx - R0, cx + R0);
        w.Step(false);
        bool pending = w.xMoved || w.majorStep;
        // Centred above or below the area, the rows of the minor offsets short of it draw
        // nothing: the walk is put at once just before the first that reaches it.
        const long long firstSeen = cy >= a.bottom ? cy - (a.bottom - 1)
                                    : cy < a.top   ? a.top - cy
                                                   : 0;
        OvalWalkState at{w.R, w.X, w.acc, w.D, w.E};
        if (firstSeen > w.X + 1 && SeekOvalWalkMinor(R0, w.m, firstSeen, &at)) {
            ++walkSteps;
            w.R = at.major;
            w.X = at.minor;
            w.acc = at.acc;
            w.D = at.decision;
            w.E = at.companion;
            w.Q = 4 * w.R;
            w.xMoved = w.majorStep = false;
            pending = false;
        }
        while (w.R >= 0) {
            if (apart(cy - w.X, cy + w.X, a.top, a.bottom) ||
                beside(cx - w.R, cx + w.R, a.left, a.right)) {
                out.Finish();
                return;
            }
            if (pending) {
                out.Span(cy + w.X, cx - w.R, cx + w.R);
                out.Span(cy - w.X, cx - w.R, cx + w.R);
            }
            w.Step();
            pending = w.xMoved;
        }
        out.Span(cy - w.X, cx - w.R, cx + w.R);
    } else if (fill) {
        w.Step();
        bool jumped = false;
        while (w.R >= 0) {
            if (!jumped) {
                jumped = true;
                JumpEllipseToRow(w, R0, std::max(a.bottom - 1 - cy, cy - a.top));
            }
            if (beside(cy - w.R, cy + w.R, a.top, a.bottom)) break;
            if (w.D < 0) {
                w.Step();
                continue;
            }
            out.Span(cy - w.R, cx - w.X, cx + w.X);
            out.Span(cy + w.R, cx - w.X, cx + w.X);
            w.Step();
        }
    } else {
        // An outline: the tall walk is the wide one with its axes swapped.
        const long long majorCentre = wide ? cx : cy, minorCentre = wide ? cy : cx;
        const long long majorBegin = wide ? a.left : a.top, majorEnd = wide ? a.right : a.bottom;
        const long long minorBegin = wide ? a.top : a.left, minorEnd = wide ? a.bottom : a.right;
        const auto plot = [&](long long major, long long minor) {
            if (wide)
                out.Point(cx + major, cy + minor);
            else
                out.Point(cx + minor, cy + major);
        };
        plot(-R0, 0);
        plot(R0, 0);
        w.Step();
        bool pending = w.xMoved || w.majorStep;
        bool jumped = false;
        while (w.R > 0) {
            if (!jumped) {
                jumped = true;
                if (JumpEllipseToRow(
                        w, R0, std::max(majorEnd - 1 - majorCentre, majorCentre - majorBegin)))
                    pending = false;
            }
            if (apart(minorCentre - w.X, minorCentre + w.X, minorBegin, minorEnd) ||
                beside(majorCentre - w.R, majorCentre + w.R, majorBegin, majorEnd)) {
                out.Finish();
                return;
            }
            if (pending) {
                plot(-w.R, w.X);
                plot(w.R, w.X);
                plot(-w.R, -w.X);
                plot(w.R, -w.X);
            }
            w.Step();
            pending = w.majorStep || w.xMoved;
        }
        plot(w.R, -w.X);
        plot(-w.R, w.X);
    }
    out.Finish();
}

std::uint64_t D3D11ShapeWalkSteps() {
    return walkSteps;
}

void D3D11WalkThickSpans(D3D11ShapeEmitter& out, const ThickSpanRow* table, int top, int bottom) {
    for (int row = top < 0 ? 0 : top; row < bottom; ++row) {
        const ThickSpanRow& s = table[row];
        if (s.Flags == 0) continue;
        if ((s.Flags & (kSpanInnerLeft | kSpanInnerRight)) && s.InnerLeft < s.InnerRight) {
            out.Span(row, s.OuterLeft, s.InnerLeft);
            out.Span(row, s.InnerRight, s.OuterRight);
        } else {
            out.Span(row, s.OuterLeft, s.OuterRight);
        }
    }
    out.Finish();
}

}  // namespace ZiDaz
