#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/WinTypes.h"

namespace ZiDaz {

// The smallest n >= 0 with n x n >= v.
inline std::int64_t CeilSqrt(__int128 v) {
    if (v <= 0) return 0;
    auto n = static_cast<std::int64_t>(std::sqrt(static_cast<long double>(v)));
    while (n > 0 && static_cast<__int128>(n - 1) * (n - 1) >= v) --n;
    while (static_cast<__int128>(n) * n < v) ++n;
    return n;
}

// The circle walk every renderer draws with (Bresenham's): px from 0 up, py from the radius down,
// decision value 3 - 2r. Its decision value is always 2(px + 1)^2 + py^2 + (py - 1)^2 - 2r^2, and
// py falls by one exactly when that is not negative; so up to the diagonal py is, at every column
// px, the smallest py >= 0 with 4px^2 + (2py + 1)^2 + 1 >= 4r^2, and the walk can be put at any
// column without stepping there. Each step and each jump adds one to the counter it is given, so
// tests can see how much work a draw took.
struct CircleSteps {
    std::int64_t r, px = 0, py, d;
    std::uint64_t* counter;

    CircleSteps(std::int64_t radius, std::uint64_t* stepCounter)
        : r(radius), py(radius), d(3 - 2 * radius), counter(stepCounter) {}
    void Step() {
        ++*counter;
        if (d < 0) {
            d += 4 * px + 6;
        } else {
            d += 4 * (px - py) + 10;
            --py;
        }
        ++px;
    }
    // The last column on row t (the one whose step lowers the walk below t).
    std::int64_t LastColumnOf(std::int64_t t) const {
        const __int128 q =
            4 * static_cast<__int128>(r) * r - static_cast<__int128>(2 * t - 1) * (2 * t - 1) - 1;
        return CeilSqrt(q <= 0 ? 0 : (q + 3) / 4) - 1;
    }
    void JumpTo(std::int64_t c) {
        ++*counter;
        px = c;
        py = CeilSqrt(4 * static_cast<__int128>(r) * r - 4 * static_cast<__int128>(c) * c - 1) / 2;
        d = static_cast<std::int64_t>(
            2 * static_cast<__int128>(px + 1) * (px + 1) + static_cast<__int128>(py) * py +
            static_cast<__int128>(py - 1) * (py - 1) - 2 * static_cast<__int128>(r) * r);
    }
};

// The eight points of the walk's column (x, y) round the centre (cx, cy), always in this order.
template <class Point>
void ForEachCirclePoint(std::int64_t cx, std::int64_t cy, std::int64_t x, std::int64_t y,
                        Point&& point) {
    point(cx + x, cy + y);
    point(cx - x, cy + y);
    point(cx + x, cy - y);
    point(cx - x, cy - y);
    point(cx + y, cy + x);
    point(cx - y, cy + x);
    point(cx + y, cy - x);
    point(cx - y, cy - x);
}

// What the points of a circle walk hand on: an outline's pixels; a filled circle's spans, of
// which only the widest on each row counts (the one at the row's last column); or a ring's row
// spans, of which the widest and the narrowest on each row count (its last and first columns),
// wherever their columns lie.
enum class CircleWalkUse { kOutline, kFill, kRing };

// The first column from the walk's on at which it can put anything inside the area a, for a
// circle centred on (cx, cy) whose right half moves w columns left and lower half h rows up: where
// a row of px lies in it; for an outline where a column of px does; for a filled circle where the
// span of a row of py is drawn (at the last column of that row) with that row in it; for a ring at
// the first and the last column of a row of py in it. -1 when there is none. Every other column
// hands on nothing that counts, so the walk jumps over them.
inline std::int64_t NextVisibleCircleColumn(const CircleSteps& s, std::int64_t cx, std::int64_t cy,
                                            std::int64_t w, std::int64_t h, const RECT& a,
                                            CircleWalkUse use) {
    std::int64_t best = -1;
    const auto consider = [&](std::int64_t c) {
        if (c >= s.px && (best < 0 || c < best)) best = c;
    };
    const auto range = [&](std::int64_t lo, std::int64_t hi) {
        if (lo <= hi && hi >= s.px) consider(std::max(lo, s.px));
    };
    const std::int64_t rows[2][2] = {{a.top - (cy - h), a.bottom - 1 - (cy - h)},
                                     {cy - (a.bottom - 1), cy - a.top}};
    for (const auto& band : rows) range(band[0], band[1]);
    if (use == CircleWalkUse::kOutline) {
        range(a.left - (cx - w), a.right - 1 - (cx - w));
        range(cx - (a.right - 1), cx - a.left);
        return best;
    }
    // py only falls: the highest row offset of each band at or below the current one comes first.
    for (const auto& band : rows) {
        const std::int64_t t = std::min(s.py, band[1]);
        if (t < band[0] || t < 0) continue;
        // The first column of row t follows the last one of row t + 1; once the walk is past it,
        // the row's last column is still ahead.
        const std::int64_t first = s.LastColumnOf(t + 1) + 1;
        if (use == CircleWalkUse::kRing && first >= s.px)
            consider(first);
        else
            consider(std::max(s.LastColumnOf(t), s.px));
    }
    return best;
}

inline std::int64_t NextVisibleCircleColumn(const CircleSteps& s, std::int64_t cx, std::int64_t cy,
                                            std::int64_t w, std::int64_t h, const RECT& a,
                                            bool fill) {
    return NextVisibleCircleColumn(s, cx, cy, w, h, a,
                                   fill ? CircleWalkUse::kFill : CircleWalkUse::kOutline);
}

// Puts the walk at the next column that can draw inside the area; false when the walk has no
// such column left before it crosses the diagonal (or a radius below 1 has no walk at all).
inline bool SeekVisibleCircleColumn(CircleSteps& s, std::int64_t cx, std::int64_t cy,
                                    std::int64_t w, std::int64_t h, const RECT& area,
                                    CircleWalkUse use) {
    if (s.r < 1 || s.px > s.py) return false;
    const std::int64_t next = NextVisibleCircleColumn(s, cx, cy, w, h, area, use);
    if (next < 0) return false;
    if (next > s.px) s.JumpTo(next);
    return s.px <= s.py;
}

inline bool SeekVisibleCircleColumn(CircleSteps& s, std::int64_t cx, std::int64_t cy,
                                    std::int64_t w, std::int64_t h, const RECT& area, bool fill) {
    return SeekVisibleCircleColumn(s, cx, cy, w, h, area,
                                   fill ? CircleWalkUse::kFill : CircleWalkUse::kOutline);
}

}  // namespace ZiDaz
