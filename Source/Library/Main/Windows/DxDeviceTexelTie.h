// The tie rule both device back ends share when a graph is stretched with the nearest-texel
// filter: a pixel whose centre falls exactly on the edge between two texels takes the texel left
// of (above) that edge on the screen, the one the software renderer's stepping takes there.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ZiDaz {

// p of the reduced ratio p / q of a graph's size to the pixels it is stretched across between the
// whole positions `from` and `to`; 0 for a fractional position or a span under one pixel (or past
// any screen).
inline long long ReducedGraphSide(float from, float to, int graphSize) {
    if (graphSize <= 0 || std::floor(from) != from || std::floor(to) != to) return 0;
    const double span = std::fabs(static_cast<double>(to) - static_cast<double>(from));
    if (span < 1.0 || span > 1.0e9) return 0;
    const long long drawn = static_cast<long long>(span);
    return graphSize / std::gcd(static_cast<long long>(graphSize), drawn);
}

// How far, in screen pixels, a graph of graphSize texels stretched from `from` to `to` along one
// axis is moved right (down) so that every such tie lands inside the texel left of (above) it and
// no other pixel changes its texel; 0 when no pixel centre falls on a texel edge. With p / q the
// reduced ratio of graph size to drawn size, the centre of drawn pixel d lies at (2d + 1) p / 2q
// texels from the graph's start: for an odd p never a whole number, for an even p a multiple of
// 1 / q, whole ones included. Moving the graph 1 / 2p pixels on moves every sample back by
// 1 / 2q texels: a tie into the texel before it, any other sample not past an edge. Mirrored
// graphs alike, the screen's left staying left. Only whole positions are known to meet ties; a
// fractional one is left as it is.
inline float NearestTexelTieShift(float from, float to, int graphSize) {
    const long long p = ReducedGraphSide(from, to, graphSize);
    return p != 0 && p % 2 == 0 ? static_cast<float>(0.5 / static_cast<double>(p)) : 0.0f;
}

// How far, in screen pixels, a graph of graphSize texels stretched from `from` to `to` along one
// axis, both whole, is moved right (down) so that each pixel shows the texel the software
// renderer's stretched transfer gives it: that transfer steps from the pixel's left (top) edge,
// the device samples at its centre. With p / q the reduced ratio of graph size to drawn size,
// pixel i's left edge lies at i p / q texels from the graph's start, a multiple of 1 / q; moved
// on by (p - 1) / 2p pixels the centre samples i p / q + 1 / 2q texels, half a step inside the
// texel under the edge, whatever the texel. Mirrored alike: counted from the far end the sample
// lies half a step inside the same texel. The pixels covered stay those of the rectangle, the
// move being under half a pixel; it stays a rasteriser step short of a half so that the first
// edge, off the pixel centre, keeps its pixel. 0 for a fractional position, whose pixels take
// the texel under their centre on every renderer.
inline float SteppedTexelShift(float from, float to, int graphSize) {
    const long long p = ReducedGraphSide(from, to, graphSize);
    if (p == 0) return 0.0f;
    constexpr double kLargest = 0.5 - 1.0 / 256;  // the rasteriser's subpixel step short of a half
    return static_cast<float>(std::min(static_cast<double>(p - 1) / (2.0 * p), kLargest));
}

// Where an edge of an unturned graph at e (screen pixels, pixel centres at .5) is handed to the
// device so that it covers the pixels the software renderer gives it: those whose centre, a hair
// up and left of it, lies inside. The rasteriser snaps an edge to 1/256 of a pixel and then
// covers a centre on a left (top) edge but not one on a right (bottom) edge, so an edge that
// snaps onto a pixel centre took the pixel before a graph at x.5 and left out its last one: the
// whole graph a pixel left of (above) software and its first texel shown twice. Such an edge goes
// one snapping step on, past the centre; every other edge is left as it is. Being a function of
// the coordinate alone, an edge two pieces of a graph share moves alike for both.
inline float EdgeOffPixelCentre(float e) {
    constexpr double kHair = 1.0 / 4096;  // the software renderer's step up and left of a centre
    constexpr double kSnap = 1.0 / 256;   // the rasteriser's subpixel step
    const double d = e;
    const double centre = std::floor(d) + 0.5;
    if (d > centre - kHair && d <= centre + kSnap / 2) return static_cast<float>(centre + kSnap);
    return e;
}

// The same rule for the blend coordinates of one quad of a quad list, whose blend graph spans
// blendSize texels (the graph's own size) across the quad whatever part of the graph the quad
// shows: the change of each corner's blend coordinate along one axis, given the quad's side from
// `from` to `to` on the screen (whole pixel edges; the device's own half-pixel move taken off) and
// the blend coordinates at its two ends. Sampling the pattern as if moved by the shift takes a
// tie into the texel left of (above) it on the screen, as the software renderer's squeezed blend
// image does.
inline float BlendTexelTieStep(float from, float to, int blendSize, float atFrom, float atTo) {
    const float shift = NearestTexelTieShift(from, to, blendSize);
    if (shift == 0.0f || to == from) return 0.0f;
    return -shift * (atTo - atFrom) / (to - from);
}

}  // namespace ZiDaz
