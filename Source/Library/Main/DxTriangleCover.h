// Which pixels a filled triangle covers: the rule the devices fill with, kept here so that the
// software renderer fills its triangles and slanted shapes on the same pixels.
//
// A pixel (column c, row r) is covered when its centre (c + 0.5, r + 0.5) lies inside the
// triangle whose corners are given in pixel units with the pixel's top-left corner at whole
// coordinates. A centre exactly on an edge is covered when that edge is a top edge (level, the
// triangle below it) or a left edge (the triangle right of it), so two triangles sharing an edge
// cover each pixel along it once and a shape cut into triangles covers each of its pixels once.
// Corners are taken in 1/256 pixel, the grid the devices place corners on, so whole-pixel corners
// are exact and the answer never depends on floating-point rounding.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/WinTypes.h"

namespace ZiDaz {

// Sub-pixel steps per pixel of the corners given to ForEachTriangleSpan.
constexpr std::int64_t kTriangleSubPixel = 256;

// A float coordinate on the corner grid: the nearest 1/256 pixel (saturating far outside).
inline std::int64_t TriangleGridCoordinate(float v) {
    const double scaled = static_cast<double>(v) * kTriangleSubPixel;
    if (!(scaled > -1e15)) return static_cast<std::int64_t>(-1e15);
    if (scaled > 1e15) return static_cast<std::int64_t>(1e15);
    return static_cast<std::int64_t>(std::floor(scaled + 0.5));
}

namespace trianglecover {

using Wide = __int128;

inline Wide FloorDiv(Wide a, Wide b) {  // b > 0
    Wide q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

inline Wide CeilDiv(Wide a, Wide b) {  // b > 0
    return -FloorDiv(-a, b);
}

}  // namespace trianglecover

// Calls span(row, left, right) for every row of `clip` (right and bottom exclusive) that the
// triangle with corners (xs[i], ys[i]) in 1/256 pixel covers, with the covered columns
// left .. right - 1 cut to the clip. A triangle of no area covers nothing.
template <class Span>
void ForEachTriangleSpan(const std::int64_t xs[3], const std::int64_t ys[3], const RECT& clip,
                         Span span) {
    using trianglecover::Wide;
    constexpr std::int64_t S = kTriangleSubPixel, half = kTriangleSubPixel / 2;
    std::int64_t x[3] = {xs[0], xs[1], xs[2]}, y[3] = {ys[0], ys[1], ys[2]};
    const Wide area = Wide{x[1] - x[0]} * (y[2] - y[0]) - Wide{x[2] - x[0]} * (y[1] - y[0]);
    if (area == 0) return;
    // Turned so that every edge function is positive inside.
    if (area < 0) {
        std::swap(x[1], x[2]);
        std::swap(y[1], y[2]);
    }
    // The rows whose centres lie between the highest and the lowest corner.
    const std::int64_t top = std::min({y[0], y[1], y[2]}), bottom = std::max({y[0], y[1], y[2]});
    const Wide firstRow = trianglecover::CeilDiv(Wide{top} - half, S);
    const Wide lastRow = trianglecover::FloorDiv(Wide{bottom} - half, S);
    const Wide from = std::max<Wide>(firstRow, clip.top);
    const Wide to = std::min<Wide>(lastRow, Wide{clip.bottom} - 1);
    for (Wide row = from; row <= to; ++row) {
        const Wide sy = row * S + half;
        Wide lo = clip.left, hi = Wide{clip.right} - 1;
        for (int e = 0; e < 3 && lo <= hi; ++e) {
            const std::int64_t ax = x[e], ay = y[e], bx = x[(e + 1) % 3], by = y[(e + 1) % 3];
            const Wide dx = Wide{bx} - ax, dy = Wide{by} - ay;
            // E(c) = dx (sy - ay) - dy (c S + half - ax), covered when E >= 0 on a top or left
            // edge and E >= 1 elsewhere.
            const Wide k = dx * (sy - ay) - dy * (Wide{half} - ax);
            const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
            const Wide need = topLeft ? 0 : 1;
            if (dy == 0) {
                if (k < need) hi = lo - 1;
            } else if (dy < 0) {
                lo = std::max(lo, trianglecover::CeilDiv(need - k, -dy * S));
            } else {
                hi = std::min(hi, trianglecover::FloorDiv(k - need, dy * S));
            }
        }
        if (lo <= hi) span(static_cast<int>(row), static_cast<int>(lo), static_cast<int>(hi + 1));
    }
}

}  // namespace ZiDaz
