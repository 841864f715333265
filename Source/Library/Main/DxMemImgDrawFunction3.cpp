// The software renderer's primitives of one colour: boxes, lines and line lists, circles and
// ellipses (outlined or filled), and a memory image drawn onto four corners.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Main/DxCircleSteps.h"
#include "Main/DxMemImg.h"
#include "Main/DxMemImgBlend.h"
#include "Main/DxMemImgConstant.h"
#include "Main/DxMemImgLineRuns.h"
#include "Main/DxMemImgRows.h"
#include "Main/DxMemory.h"
#include "Main/DxOvalSteps.h"

namespace ZiDaz {

namespace {

using memimg::Op;
using memimg::PixelContext;

// Allocation tag and lines of the row-flag buffers of filled circles and ellipses.
constexpr const char* kAllocTag = "DxMemImgDrawFunction3";
constexpr int kCircleRowsLine = 1357;
constexpr int kOvalRowsLine = 2022;

// The colour tinted by the bright colour: each channel times its bright channel, divided by 256;
// the top byte of a 32-bit colour is kept.
std::uint32_t TintShapeColor(std::uint32_t colorType, std::uint32_t color, std::uint32_t bright) {
    if ((bright & 0xFFFFFFu) == 0xFFFFFFu) return color;
    const std::uint32_t br = (bright >> 16) & 0xFF;
    const std::uint32_t bg = (bright >> 8) & 0xFF;
    const std::uint32_t bb = bright & 0xFF;
    if (colorType == 1) {
        return (color & 0xFF000000u) | (((((color >> 16) & 0xFF) * br) >> 8) << 16) |
               (((((color >> 8) & 0xFF) * bg) >> 8) << 8) | (((color & 0xFF) * bb) >> 8);
    }
    return (((((color >> 11) & 31) * br) >> 8) << 11) | (((((color >> 5) & 63) * bg) >> 8) << 5) |
           (((color & 31) * bb) >> 8);
}

// Writes one colour into a destination with one pixel kernel, clipped to the draw bounds.
template <class K>
struct Painter {
    using Dst = typename K::Dst;
    PixelContext context;
    std::uint8_t* pixels;
    std::ptrdiff_t pitch;
    Dst color;
    RECT area;
    std::uint8_t* rowFlags;  // filled shapes: one flag per row, set once a span reached the row

    Dst* At(std::int64_t x, std::int64_t y) const {
        return reinterpret_cast<Dst*>(pixels + y * pitch) + x;
    }
    // A run of count pixels inside the area.
    void Run(std::int64_t y, std::int64_t x, int count) const {
        memimg::FillColorRun<K>(context, At(x, y), color, count);
    }
    // The rows top..bottom - 1 of count pixels from x, all inside the area.
    void Box(std::int64_t top, std::int64_t bottom, std::int64_t x, int count) const {
        memimg::FillColorBox<K>(context, At(x, top), pitch, color, count,
                                static_cast<int>(bottom - top));
    }
    // One pixel, skipped outside the area.
    void Plot(std::int64_t x, std::int64_t y) const {
        if (x >= area.left && x < area.right && y >= area.top && y < area.bottom) {
            K::template Apply<false>(context, color, 0, 0, At(x, y));
        }
    }
    // The span from..to of a filled shape: only the first span that reaches a row is written,
    // clamped to the area.
    void Span(std::int64_t y, std::int64_t from, std::int64_t to) const {
        if (y < area.top || y >= area.bottom || rowFlags[y] != 0) return;
        if (to < area.left || from > area.right - 1) return;
        from = std::max<std::int64_t>(from, area.left);
        to = std::min<std::int64_t>(to, area.right - 1);
        rowFlags[y] = 1;
        if (from <= to) Run(y, from, static_cast<int>(to - from + 1));
    }
};

// Runs body(painter) with the painter of the destination, colour and current drawing state; draws
// nothing for a destination with palette or alpha, a colour type other than 0 and 1, a blend mode
// without rules or a parameter that draws nothing.
template <class Body>
void WithPainter(MEMIMG* dest, std::uint32_t color, std::uint8_t* rowFlags, Body&& body) {
    const MemImgShared* ds = dest->Shared;
    // Palette and alpha images have pixels of another size than their colour type.
    if (ds->UsePalette != 0 || ds->UseAlpha != 0 || ds->ColorType > 1) return;
    Op op;
    if (!memimg::SelectMemImgOp(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, &op)) {
        return;
    }
    const std::uint32_t tinted = TintShapeColor(ds->ColorType, color, MemImgDrawState.DrawBright);
    memimg::WithColorKernel(static_cast<int>(ds->ColorType), op, [&]<class K>() {
        Painter<K> painter;
        memimg::SetupMemImgPixelContext(nullptr, &painter.context);
        painter.pixels = dest->Pixels;
        painter.pitch = ds->Pitch;
        painter.color = static_cast<typename K::Dst>(tinted);
        painter.area = memimg::MemImgDrawBounds(dest);
        painter.rowFlags = rowFlags;
        body(painter);
    });
}

// The row flags of a filled shape: one zeroed byte per row above the bottom of the draw bounds.
class RowFlags {
  public:
    RowFlags(const MEMIMG* dest, int line) {
        const LONG rows = memimg::MemImgDrawBounds(dest).bottom;
        if (rows > 0) {
            flags_ = static_cast<std::uint8_t*>(
                AllocateTrackedMemoryZeroed(static_cast<std::size_t>(rows), kAllocTag, line));
        }
    }
    ~RowFlags() { FreeTrackedMemory(flags_); }
    RowFlags(const RowFlags&) = delete;
    RowFlags& operator=(const RowFlags&) = delete;
    std::uint8_t* get() const { return flags_; }

  private:
    std::uint8_t* flags_ = nullptr;
};

// Whether the box of columns left..right and rows top..bottom (inclusive) meets the draw bounds.
bool MeetsDrawBounds(const MEMIMG* dest, std::int64_t left, std::int64_t top, std::int64_t right,
                     std::int64_t bottom) {
    const RECT a = memimg::MemImgDrawBounds(dest);
    return right >= a.left && left < a.right && bottom >= a.top && top < a.bottom;
}

thread_local std::uint64_t circleStepsWalked = 0;

// The circle walk: visit(px, py, d) is called for the first point and then for every point that
// can draw inside the area, before its step; the columns between are jumped over.
template <class Visit>
void WalkCircle(std::int64_t radius, std::int64_t cx, std::int64_t cy, std::int64_t w,
                std::int64_t h, const RECT& area, bool fill, Visit&& visit) {
    CircleSteps s(radius, &circleStepsWalked);
    visit(s.px, s.py, s.d);
    s.Step();
    while (SeekVisibleCircleColumn(s, cx, cy, w, h, area, fill)) {
        visit(s.px, s.py, s.d);
        s.Step();
    }
}

thread_local std::uint64_t ovalStepsWalked = 0;

// Whether the two lines at lo and hi, which only move apart as the walk goes on, both already
// lie outside [begin, end): nothing the rest of the walk draws on them can be seen then.
bool PastArea(std::int64_t lo, std::int64_t hi, LONG begin, LONG end) {
    return lo < begin && hi >= end;
}

// Offsets from a shape's centre along one axis at which its points can land inside the area: up
// to two bands, each from lo to hi.
struct OffsetBands {
    std::int64_t lo[2], hi[2];

    // The offsets o with c - o, or c - shift + o, between first and last.
    static OffsetBands Mirrored(std::int64_t c, std::int64_t shift, std::int64_t first,
                                std::int64_t last) {
        return OffsetBands{{c - last, first - c + shift}, {c - first, last - c + shift}};
    }
    // The offsets from least on.
    static OffsetBands From(std::int64_t least) {
        return OffsetBands{{std::max<std::int64_t>(least, 0), 1}, {INT64_MAX, 0}};
    }
    // The largest offset at or below v in a band; -1 when there is none.
    std::int64_t AtOrBelow(std::int64_t v) const {
        std::int64_t best = -1;
        for (int i = 0; i < 2; ++i) {
            const std::int64_t t = std::min(v, hi[i]);
            if (t >= lo[i] && t >= 0) best = std::max(best, t);
        }
        return best;
    }
    // The smallest offset at or above v in a band; -1 when there is none.
    std::int64_t AtOrAbove(std::int64_t v) const {
        std::int64_t best = -1;
        for (int i = 0; i < 2; ++i) {
            const std::int64_t t = std::max({v, lo[i], std::int64_t{0}});
            if (t <= hi[i] && (best < 0 || t < best)) best = t;
        }
        return best;
    }
};

// The ellipse walk: the circle of the major radius traced with its minor offset advanced only
// when the accumulator passes the threshold, which squeezes it to the minor radius.
struct OvalWalk {
    std::int64_t major;  // M: offset along the major axis, from the major radius down to 0
    std::int64_t minor;  // m: offset along the minor axis, from 0 up to the minor radius
    std::int64_t d;
    std::int64_t e;
    std::int64_t acc = 0;
    std::int64_t increment;  // the minor radius
    std::int64_t threshold;  // floor(major radius^2 / minor radius), in 64 bits
    std::int64_t radius;     // the major radius
    std::int64_t retry = 0;  // steps before a jump that could not be made is tried again
    std::int64_t stepsOnMajor = 0, stepsOnMinor = 0;  // steps since each offset last moved

    OvalWalk(std::int64_t majorRadius, std::int64_t minorRadius)
        : major(majorRadius),
          minor(0),
          d(3 - 2 * majorRadius),
          e(3 - 4 * majorRadius),
          increment(minorRadius),
          threshold(majorRadius * majorRadius / minorRadius),
          radius(majorRadius) {}

    // What a walk hands on: every point it moves to (an outline), the first point of each minor
    // offset (a wide filled ellipse's spans) or the point where it leaves each major offset (a
    // tall one's).
    enum class Draws { kEveryPoint, kNewMinor, kLeavingMajor };

    // Moves the walk on over points that hand on nothing inside the area: those whose major
    // offset lies in no band of majors or whose minor offset lies in none of minors, and those a
    // filled ellipse does not draw from. The walk is put just before the next point that can
    // (for kLeavingMajor, at it). The major offset only falls and the minor one only grows: false
    // when nothing more can reach the area. A jump that cannot be made from here (around the
    // diagonal) is tried again a little further on.
    bool Seek(const OffsetBands& majors, const OffsetBands& minors, Draws draws) {
        const std::int64_t nextMajor = majors.AtOrBelow(major);
        const std::int64_t nextMinor =
            minors.AtOrAbove(draws == Draws::kNewMinor ? minor + 1 : minor);
        if (nextMajor < 0 || nextMinor < 0 || nextMinor > increment) return false;
        if (--retry >= 0) return true;
        OvalWalkState at{major, minor, acc, d, e};
        // Onto the point where the walk leaves the next major offset, or just before it comes to
        // it.
        const std::int64_t target = draws == Draws::kLeavingMajor ? nextMajor : nextMajor + 1;
        // A walk that has stayed on one offset for a while is in a long run of such steps.
        const bool stalled = stepsOnMajor >= 4 || stepsOnMinor >= 4;
        bool moved = false, tried = false;
        if (nextMajor < major && (target + 32 < major || stalled)) {
            tried = true;
            moved = SeekOvalWalk(radius, increment, target, &at);
        } else if (draws == Draws::kLeavingMajor && nextMajor == major && d < 0 && stalled) {
            tried = true;
            moved = SeekOvalWalk(radius, increment, major, &at);
        }
        if (!tried && nextMinor > minor && (nextMinor > minor + 32 || stalled)) {
            tried = true;
            moved = SeekOvalWalkMinor(radius, increment, nextMinor, &at);
        }
        if (moved) {
            ++ovalStepsWalked;
            major = at.major;
            minor = at.minor;
            acc = at.acc;
            d = at.decision;
            e = at.companion;
            stepsOnMajor = stepsOnMinor = 0;
        } else if (tried) {
            retry = 64;
        }
        return true;
    }

    void Accumulate() {
        acc += increment;
        if (acc >= threshold) {
            acc -= threshold;
            ++minor;
        }
    }
    void SkipQuietSteps() { SkipQuietOvalSteps(acc, increment, threshold, d, e, minor); }
    void Step() {
        const std::int64_t major0 = major, minor0 = minor;
        Advance();
        stepsOnMajor = major == major0 ? stepsOnMajor + 1 : 0;
        stepsOnMinor = minor == minor0 ? stepsOnMinor + 1 : 0;
    }
    void Advance() {
        ++ovalStepsWalked;
        SkipQuietSteps();
        if (d < 0) {
            Accumulate();
            d += 4 * minor + 2;
            e += 4 * minor;
            return;
        }
        --major;
        if (e >= 0) {
            d -= 4 * major;
            e += 2 - 4 * major;
        } else {
            Accumulate();
            const std::int64_t t = minor - major;
            d += 4 * t + 2;
            e += 4 * t + 2;
        }
    }
};

template <class P>
void OvalOutline(const P& p, std::int64_t x, std::int64_t y, std::int64_t a, std::int64_t b,
                 std::int64_t w, std::int64_t h) {
    // The columns and the rows of the area as offsets along each axis.
    const OffsetBands columns = OffsetBands::Mirrored(x, w, p.area.left, p.area.right - 1);
    const OffsetBands rows = OffsetBands::Mirrored(y, h, p.area.top, p.area.bottom - 1);
    if (a >= b) {
        OvalWalk walk(a, b);
        if (h == 0) {
            p.Plot(x - a, y);
            p.Plot(x - w + a, y);
        }
        for (;;) {
            if (!walk.Seek(columns, rows, OvalWalk::Draws::kEveryPoint)) break;
            const std::int64_t M0 = walk.major, m0 = walk.minor;
            walk.Step();
            const std::int64_t M = walk.major, m = walk.minor;
            if (M <= 0) break;
            // The minor offset only grows: once both its rows are out, so is the rest.
            if (PastArea(y - m, y - h + m, p.area.top, p.area.bottom)) break;
            if (M != M0 || m != m0) {
                p.Plot(x - M, y - h + m);
                p.Plot(x - w + M, y - h + m);
                p.Plot(x - M, y - m);
                p.Plot(x - w + M, y - m);
            }
        }
        if (w == 0) {
            p.Plot(x, y - b);
            p.Plot(x, y - h + b);
        }
    } else {
        OvalWalk walk(b, a);
        if (h == 0) {
            p.Plot(x, y - b);
            p.Plot(x, y + b);
        }
        for (;;) {
            if (!walk.Seek(rows, columns, OvalWalk::Draws::kEveryPoint)) break;
            const std::int64_t M0 = walk.major, m0 = walk.minor;
            walk.Step();
            const std::int64_t M = walk.major, m = walk.minor;
            if (M <= 0) break;
            if (PastArea(x - m, x - w + m, p.area.left, p.area.right)) break;
            if (M != M0 || m != m0) {
                p.Plot(x - w + m, y - M);
                p.Plot(x - w + m, y - h + M);
                p.Plot(x - m, y - M);
                p.Plot(x - m, y - h + M);
            }
        }
        if (w == 0) {
            p.Plot(x - a, y);
            p.Plot(x + a, y);
        }
    }
}

template <class P>
void OvalFill(const P& p, std::int64_t x, std::int64_t y, std::int64_t a, std::int64_t b,
              std::int64_t w, std::int64_t h) {
    const OffsetBands rows = OffsetBands::Mirrored(y, h, p.area.top, p.area.bottom - 1);
    // A span as wide as offset o on either side reaches the area from this offset on.
    const OffsetBands reach =
        OffsetBands::From(std::max<std::int64_t>(x - (p.area.right - 1), p.area.left - x + w));
    if (a >= b) {
        OvalWalk walk(a, b);
        if (h == 0) p.Span(y, x - a, x - w + a);
        for (;;) {
            if (!walk.Seek(reach, rows, OvalWalk::Draws::kNewMinor)) break;
            const std::int64_t m0 = walk.minor;
            walk.Step();
            const std::int64_t M = walk.major, m = walk.minor;
            if (M < 0) break;
            if (PastArea(y - m, y - h + m, p.area.top, p.area.bottom)) break;
            if (m != m0) {
                p.Span(y - h + m, x - M, x - w + M);
                p.Span(y - m, x - M, x - w + M);
            }
        }
    } else {
        OvalWalk walk(b, a);
        // One span on each row offset, where the walk leaves it.
        while (walk.major >= 0) {
            if (!walk.Seek(rows, reach, OvalWalk::Draws::kLeavingMajor)) break;
            if (walk.d >= 0) {
                const std::int64_t M = walk.major, m = walk.minor;
                p.Span(y - M, x - m, x - w + m);
                p.Span(y - h + M, x - m, x - w + m);
            }
            walk.Step();
        }
    }
}

}  // namespace

void FillMemImgBox(MEMIMG* dest, const RECT* rect, std::uint32_t color) {
    RECT r{0, 0, dest->Width, dest->Height};
    if (rect != nullptr) {
        r = RECT{std::min(rect->left, rect->right), std::min(rect->top, rect->bottom),
                 std::max(rect->left, rect->right), std::max(rect->top, rect->bottom)};
    }
    const RECT bounds = memimg::MemImgDrawBounds(dest);
    ClipRectangle(&r, &bounds);
    if (r.right <= r.left || r.bottom <= r.top) return;
    WithPainter(dest, color, nullptr,
                [&](const auto& p) { p.Box(r.top, r.bottom, r.left, r.right - r.left); });
}

namespace {

// One clipped box of a row of stripes: columns left..right - 1 in one tinted colour.
struct Stripe {
    LONG left, right;
    std::uint32_t color;
};

// Draws the boxes as FillMemImgBox would one after another, when they share their rows after
// clipping, do not overlap (so their order does not matter) and are drawn on 32-bit pixels by
// copying or by mixing with the parameter: each row is then one pass over a row of colours
// instead of a pass down every narrow stripe. False, having drawn nothing, otherwise.
bool FillSideBySideBoxes(MEMIMG* dest, const RECT* rects, const std::uint32_t* colors, int count) {
    const MemImgShared* ds = dest->Shared;
    if (ds->UsePalette != 0 || ds->UseAlpha != 0 || ds->ColorType != 1) return false;
    Op op;
    if (!memimg::SelectMemImgOp(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, &op)) {
        return false;
    }
    if (op != Op::kNone && op != Op::kAlpha) return false;
    const RECT bounds = memimg::MemImgDrawBounds(dest);
    std::vector<Stripe> stripes;
    stripes.reserve(static_cast<std::size_t>(count));
    LONG top = 0, bottom = 0;
    for (int i = 0; i < count; ++i) {
        const RECT& q = rects[i];
        RECT r{std::min(q.left, q.right), std::min(q.top, q.bottom), std::max(q.left, q.right),
               std::max(q.top, q.bottom)};
        ClipRectangle(&r, &bounds);
        if (r.right <= r.left || r.bottom <= r.top) continue;
        if (stripes.empty()) {
            top = r.top;
            bottom = r.bottom;
        } else if (r.top != top || r.bottom != bottom) {
            return false;
        }
        stripes.push_back(
            Stripe{r.left, r.right, TintShapeColor(1, colors[i], MemImgDrawState.DrawBright)});
    }
    if (stripes.empty()) return true;
    std::sort(stripes.begin(), stripes.end(),
              [](const Stripe& a, const Stripe& b) { return a.left < b.left; });
    for (std::size_t i = 1; i < stripes.size(); ++i) {
        if (stripes[i].left < stripes[i - 1].right) return false;
    }
    // One row of colours from the leftmost stripe to the rightmost; gaps between stripes stay
    // unwritten.
    const LONG first = stripes.front().left;
    std::vector<std::uint32_t> line(static_cast<std::size_t>(stripes.back().right - first));
    for (const Stripe& s : stripes) {
        std::fill(line.begin() + (s.left - first), line.begin() + (s.right - first), s.color);
    }
    PixelContext context;
    memimg::SetupMemImgPixelContext(nullptr, &context);
    const std::ptrdiff_t pitch = ds->Pitch;
    for (std::size_t i = 0; i < stripes.size();) {
        // A run of stripes each starting where the last one ended.
        std::size_t j = i + 1;
        while (j < stripes.size() && stripes[j].left == stripes[j - 1].right) ++j;
        const LONG left = stripes[i].left;
        const int width = static_cast<int>(stripes[j - 1].right - left);
        const std::uint32_t* from = line.data() + (left - first);
        for (LONG y = top; y < bottom; ++y) {
            auto* d = reinterpret_cast<std::uint32_t*>(dest->Pixels + y * pitch) + left;
            if (op == Op::kNone) {
                std::memcpy(d, from, static_cast<std::size_t>(width) * 4);
                continue;
            }
#if defined(__SSE2__) && defined(__x86_64__)
            // Each colour byte becomes floor((d x (256 - p) + s x p) / 256), the top byte stays:
            // the constant mix of a plain source row.
            memimg::ConstantMixRow32<false>(d, reinterpret_cast<const std::uint8_t*>(from), width,
                                            context.param, 0);
#else
            for (int x = 0; x < width; ++x) {
                memimg::FillColorRun<memimg::ColorKernel<1, Op::kAlpha> >(context, d + x, from[x],
                                                                          1);
            }
#endif
        }
        i = j;
    }
    return true;
}

}  // namespace

void FillMemImgBoxes(MEMIMG* dest, const RECT* rects, const std::uint32_t* colors, int count) {
    if (count <= 0 || FillSideBySideBoxes(dest, rects, colors, count)) return;
    for (int i = 0; i < count; ++i) FillMemImgBox(dest, &rects[i], colors[i]);
}

namespace {

// The steps of a one-pixel line that land inside an area: step i lies i along the longer axis
// from (x1, y1) and MinorAt(i) along the other, for i from first to last.
struct LineSteps {
    bool xMajor = false;
    std::int64_t length = 0, rise = 0, major0 = 0, minor0 = 0, majorStep = 1, minorStep = 1;
    std::int64_t first = 0, last = -1;
    std::int64_t MinorAt(std::int64_t i) const {
        const __int128 e = static_cast<__int128>(length / 2) + static_cast<__int128>(i) * rise;
        return minor0 + static_cast<std::int64_t>(e / length) * minorStep;
    }
};

// False when no step lands inside the area.
bool FindLineSteps(int x1, int y1, int x2, int y2, const RECT& area, LineSteps* out) {
    LineSteps& s = *out;
    std::int64_t dx = std::int64_t{x2} - x1;
    std::int64_t dy = std::int64_t{y2} - y1;
    if ((dx == 0 && dy == 0) || area.left >= area.right || area.top >= area.bottom) return false;
    const std::int64_t stepX = dx < 0 ? -1 : 1;
    const std::int64_t stepY = dy < 0 ? -1 : 1;
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    // Steps along the longer axis from (x1, y1), the end point left out; the other coordinate
    // moves when the error, starting at half the length, passes the length. So step i lies
    // i along the longer axis and floor((length / 2 + i x rise) / length) along the other.
    s.xMajor = dx >= dy;
    s.length = s.xMajor ? dx : dy;
    s.rise = s.xMajor ? dy : dx;
    s.major0 = s.xMajor ? x1 : y1;
    s.minor0 = s.xMajor ? y1 : x1;
    s.majorStep = s.xMajor ? stepX : stepY;
    s.minorStep = s.xMajor ? stepY : stepX;
    const std::int64_t majorLow = s.xMajor ? area.left : area.top;
    const std::int64_t majorHigh = s.xMajor ? area.right : area.bottom;
    const std::int64_t minorLow = s.xMajor ? area.top : area.left;
    const std::int64_t minorHigh = s.xMajor ? area.bottom : area.right;
    // The steps inside the area, found without stepping there: a line cut by the area keeps the
    // pixels the whole line has inside it. The steps inside along the longer axis first, then,
    // the other coordinate only ever moving one way, the first and last of them inside along it.
    std::int64_t first = s.majorStep > 0 ? majorLow - s.major0 : s.major0 - (majorHigh - 1);
    std::int64_t last = s.majorStep > 0 ? majorHigh - 1 - s.major0 : s.major0 - majorLow;
    first = std::max<std::int64_t>(first, 0);
    last = std::min(last, s.length - 1);
    if (first > last) return false;
    const auto notYetIn = [&](std::int64_t i) {
        const std::int64_t v = s.MinorAt(i);
        return s.minorStep > 0 ? v < minorLow : v >= minorHigh;
    };
    const auto stillIn = [&](std::int64_t i) {
        const std::int64_t v = s.MinorAt(i);
        return s.minorStep > 0 ? v < minorHigh : v >= minorLow;
    };
    for (std::int64_t low = first, high = last + 1; low < high;) {
        const std::int64_t mid = low + (high - low) / 2;
        if (notYetIn(mid)) {
            low = mid + 1;
            first = low;
        } else {
            high = mid;
        }
    }
    for (std::int64_t low = first, high = last + 1; low < high;) {
        const std::int64_t mid = low + (high - low) / 2;
        if (stillIn(mid)) {
            low = mid + 1;
        } else {
            high = mid;
        }
        last = low - 1;
    }
    s.first = first;
    s.last = last;
    return first <= last;
}

}  // namespace

void DrawMemImgLine(MEMIMG* dest, int x1, int y1, int x2, int y2, std::uint32_t color) {
    LineSteps s;
    if (!FindLineSteps(x1, y1, x2, y2, memimg::MemImgDrawBounds(dest), &s)) return;
    WithPainter(dest, color, nullptr, [&](const auto& p) {
        std::int64_t major = s.major0 + s.first * s.majorStep;
        std::int64_t minor = s.MinorAt(s.first);
        std::int64_t e = static_cast<std::int64_t>(
            (static_cast<__int128>(s.length / 2) + static_cast<__int128>(s.first) * s.rise) %
            s.length);
        for (std::int64_t i = s.first; i <= s.last; ++i) {
            if (s.xMajor)
                p.Plot(major, minor);
            else
                p.Plot(minor, major);
            e += s.rise;
            major += s.majorStep;
            if (e >= s.length) {
                minor += s.minorStep;
                e -= s.length;
            }
        }
    });
}

void ForEachMemImgLineRun(int x1, int y1, int x2, int y2, const RECT& area,
                          const std::function<void(int, int, int, int)>& run) {
    LineSteps s;
    if (!FindLineSteps(x1, y1, x2, y2, area, &s)) return;
    // Consecutive steps on one row (or column) make one run, handed over from its lower end.
    std::int64_t i = s.first;
    while (i <= s.last) {
        const std::int64_t minor = s.MinorAt(i);
        std::int64_t j = i;
        while (j < s.last && s.MinorAt(j + 1) == minor) ++j;
        const std::int64_t a = s.major0 + i * s.majorStep, b = s.major0 + j * s.majorStep;
        const int low = static_cast<int>(std::min(a, b)), high = static_cast<int>(std::max(a, b));
        const int m = static_cast<int>(minor);
        if (s.xMajor)
            run(low, m, high + 1, m);
        else
            run(m, low, m, high + 1);
        i = j + 1;
    }
}

void DrawMemImgLines(MEMIMG* dest, const MemImgLineRecord* lines, int count) {
    for (int i = 0; i < count; ++i) {
        DrawMemImgLine(dest, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].color);
    }
}

void DrawMemImgCircle(MEMIMG* dest, int x, int y, int radius, std::uint32_t color, int fillFlag,
                      int evenWidth, int evenHeight) {
    if (radius < 0) return;
    const std::int64_t w = evenWidth != 0 ? 1 : 0;
    const std::int64_t h = evenHeight != 0 ? 1 : 0;
    const std::int64_t cx = x, cy = y, r = radius;
    // The right and lower halves move one column left and one row up under the even flags, past
    // the centre when the radius is 0.
    if (!MeetsDrawBounds(dest, cx - r - w, cy - r - h, cx + r, cy + r)) return;
    if (fillFlag != 0) {
        RowFlags rows(dest, kCircleRowsLine);
        if (rows.get() == nullptr) return;
        WithPainter(dest, color, rows.get(), [&](const auto& p) {
            WalkCircle(r, cx, cy, w, h, p.area, true,
                       [&](std::int64_t px, std::int64_t py, std::int64_t d) {
                           if (px == 0) {
                               if (h == 0) p.Span(cy, cx - py, cx - w + py);
                           } else {
                               p.Span(cy - h + px, cx - py, cx - w + py);
                               p.Span(cy - px, cx - py, cx - w + py);
                           }
                           if (d >= 0) {
                               p.Span(cy - h + py, cx - px, cx - w + px);
                               p.Span(cy - py, cx - px, cx - w + px);
                           }
                       });
        });
        return;
    }
    WithPainter(dest, color, nullptr, [&](const auto& p) {
        WalkCircle(r, cx, cy, w, h, p.area, false,
                   [&](std::int64_t px, std::int64_t py, std::int64_t) {
                       if (px == 0) {
                           if (h == 0) {
                               p.Plot(cx - py, cy);
                               p.Plot(cx - w + py, cy);
                           }
                           if (w == 0) {
                               p.Plot(cx, cy - h + py);
                               p.Plot(cx, cy - py);
                           }
                           return;
                       }
                       p.Plot(cx - py, cy - h + px);
                       p.Plot(cx - w + py, cy - h + px);
                       p.Plot(cx - py, cy - px);
                       p.Plot(cx - w + py, cy - px);
                       p.Plot(cx - px, cy - h + py);
                       p.Plot(cx - w + px, cy - h + py);
                       p.Plot(cx - px, cy - py);
                       p.Plot(cx - w + px, cy - py);
                   });
    });
}

void DrawMemImgOval(MEMIMG* dest, int x, int y, int radiusX, int radiusY, std::uint32_t color,
                    int fillFlag, int evenWidth, int evenHeight) {
    if (radiusX == 0 || radiusY == 0) return;
    const std::int64_t a = radiusX < 0 ? -std::int64_t{radiusX} : radiusX;
    const std::int64_t b = radiusY < 0 ? -std::int64_t{radiusY} : radiusY;
    const std::int64_t w = evenWidth != 0 ? 1 : 0;
    const std::int64_t h = evenHeight != 0 ? 1 : 0;
    // The walk ends with the minor offset at the minor radius; one more pixel of margin keeps
    // the test safe.
    if (!MeetsDrawBounds(dest, x - a - 1, y - b - 1, x + a + 1, y + b + 1)) return;
    if (fillFlag != 0) {
        RowFlags rows(dest, kOvalRowsLine);
        if (rows.get() == nullptr) return;
        WithPainter(dest, color, rows.get(), [&](const auto& p) { OvalFill(p, x, y, a, b, w, h); });
        return;
    }
    WithPainter(dest, color, nullptr, [&](const auto& p) { OvalOutline(p, x, y, a, b, w, h); });
}

std::uint64_t MemImgCircleStepsWalked() {
    return circleStepsWalked;
}

std::uint64_t MemImgOvalStepsWalked() {
    return ovalStepsWalked;
}

void DrawMemImgToCorners(MEMIMG* dest, const MEMIMG* source, const MemImgPoint* corners,
                         int transFlag, const MEMIMG* blendImage) {
    MemImgPoint c[4];
    std::copy(corners, corners + 4, c);
    std::int64_t minX = c[0].x, maxX = c[0].x, minY = c[0].y, maxY = c[0].y;
    for (const MemImgPoint& p : c) {
        minX = std::min<std::int64_t>(minX, p.x);
        maxX = std::max<std::int64_t>(maxX, p.x);
        minY = std::min<std::int64_t>(minY, p.y);
        maxY = std::max<std::int64_t>(maxY, p.y);
    }
    // Quadrilaterals whose widened box misses the draw area are not handed on.
    const RECT& area = MemImgDrawState.DrawArea;
    const std::int64_t left = std::clamp<std::int64_t>(minX - 2, area.left, area.right);
    const std::int64_t right = std::clamp<std::int64_t>(maxX + 4, area.left, area.right);
    const std::int64_t top = std::clamp<std::int64_t>(minY - 2, area.top, area.bottom);
    const std::int64_t bottom = std::clamp<std::int64_t>(maxY + 4, area.top, area.bottom);
    if (left == right || top == bottom) return;

    const std::int32_t W = source->Width;
    const std::int32_t H = source->Height;
    const MemImgTriangleVertex first[3] = {
        {c[0].x, c[0].y, 0, 0}, {c[1].x, c[1].y, W, 0}, {c[2].x, c[2].y, 0, H}};
    const MemImgTriangleVertex second[3] = {
        {c[1].x, c[1].y, W, 0}, {c[2].x, c[2].y, 0, H}, {c[3].x, c[3].y, W, H}};
    DrawMemImgTrianglePair(dest, source, first, second, transFlag, blendImage, 0);
}

}  // namespace ZiDaz
