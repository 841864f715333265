// A stretched draw whose edges lie beyond what the renderers' arithmetic holds (an image or a text
// zoomed by millions): the parts of its source that the draw area shows, at the places the whole
// stretch puts them.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace ZiDaz {

// Stretched edges up to this far from the origin reach the renderers as they are: every one of
// them holds such coordinates exactly (a float's whole numbers end at 2^24).
inline constexpr double kExactStretchCoordinate = 16777216.0;
// Source pixels wider than this many device pixels are drawn one at a time.
inline constexpr double kWidestStretchedRun = 1048576.0;

inline bool BeyondExactStretch(double x1, double y1, double x2, double y2) {
    return !(std::max({std::abs(x1), std::abs(y1), std::abs(x2), std::abs(y2)}) <=
             kExactStretchCoordinate);
}

// `count` source pixels from `first`, drawn from `from` to `to` (reversed for a mirrored draw).
struct StretchRun {
    int first = 0, count = 0;
    double from = 0, to = 0;
};

// The runs of `size` source pixels stretched from a to b that cover the span [low, high) of the
// draw area: the source pixels it shows, with one more on each side so that a smoothed edge still
// blends with its neighbour; source pixels so wide that even that would not fit the exact range
// are drawn one by one, each held just beyond the draw area.
inline std::vector<StretchRun> VisibleStretchRuns(double a, double b, int size, double low,
                                                  double high) {
    const double k = (b - a) / size;  // device pixels per source pixel, signed
    if (!(k == k) || k == 0.0 || size <= 0 || !(high > low)) return {};
    const double u1 = (low - a) / k, u2 = (high - a) / k;
    double lo = std::floor(std::min(u1, u2)), hi = std::ceil(std::max(u1, u2));
    lo = std::max(lo - 1, 0.0);
    hi = std::min(hi + 1, static_cast<double>(size));
    if (!(lo < hi)) return {};
    if (std::abs(k) <= kWidestStretchedRun) {
        return {{static_cast<int>(lo), static_cast<int>(hi - lo), a + lo * k, a + hi * k}};
    }
    std::vector<StretchRun> runs;
    const auto held = [&](double v) {
        return std::clamp(v, low - kWidestStretchedRun, high + kWidestStretchedRun);
    };
    for (double i = lo; i < hi; ++i) {
        runs.push_back({static_cast<int>(i), 1, held(a + i * k), held(a + (i + 1) * k)});
    }
    return runs;
}

}  // namespace ZiDaz
