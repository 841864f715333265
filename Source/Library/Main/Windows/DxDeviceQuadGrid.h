// The geometry both device back ends draw a graph piece on a free quadrangle with: whether the
// corners (top-left, top-right, bottom-left, bottom-right) make a parallelogram, drawn as one quad,
// the points of the grid that stands in for any other quadrangle, and the joined triangle strips
// the grid is drawn as.
#pragma once

#include <cmath>
#include <cstdint>

#include "Main/DxMemImgRotate.h"

namespace ZiDaz {

// Points a side of the grid a free quadrangle is drawn as.
inline constexpr int kQuadGridSide = 8;
// The most indices one indexed draw of a grid takes.
inline constexpr int kQuadGridMaxIndices = 1000;

// Opposite sides within a pixel of each other.
inline bool IsNearParallelogram(const float (&c)[4][2]) {
    return std::fabs((c[1][0] - c[0][0]) - (c[3][0] - c[2][0])) <= 1.0f &&
           std::fabs((c[1][1] - c[0][1]) - (c[3][1] - c[2][1])) <= 1.0f &&
           std::fabs((c[2][0] - c[0][0]) - (c[3][0] - c[1][0])) <= 1.0f &&
           std::fabs((c[2][1] - c[0][1]) - (c[3][1] - c[1][1])) <= 1.0f;
}

// The kQuadGridSide x kQuadGridSide grid points of the quadrangle, row by row, every row evenly
// between the left and right edges at its height, so that a texture spread over the grid follows
// the bilinear mapping: put(index, x, y, s, t), s and t running from 0 to 1 across and down.
// Every point lies a hair right of and below its place, so that a pixel centre on the edge between
// two texels takes the texel up and left of it on every renderer, as on turned graphs: left to
// the rasterisers' rounding, the devices took either one, each its own, there.
template <class Put>
void ForEachQuadGridPoint(const float (&c)[4][2], Put put) {
    constexpr int kN = kQuadGridSide;
    for (int r = 0; r < kN; ++r) {
        const float t = static_cast<float>(r) / (kN - 1);
        const float lx = c[0][0] + (c[2][0] - c[0][0]) * t, ly = c[0][1] + (c[2][1] - c[0][1]) * t;
        const float rx = c[1][0] + (c[3][0] - c[1][0]) * t, ry = c[1][1] + (c[3][1] - c[1][1]) * t;
        for (int col = 0; col < kN; ++col) {
            const float s = static_cast<float>(col) / (kN - 1);
            constexpr float kHair = static_cast<float>(memimg::kRotateTieHair);
            put(r * kN + col, lx + (rx - lx) * s + kHair, ly + (ry - ly) * s + kHair, s, t);
        }
    }
}

// The indices of a grid of perRow x rows vertices as triangle strips, one a pair of rows, joined
// by empty triangles (the last index again and the next strip's first); handed to
// draw(indices, count) in lists of at most kQuadGridMaxIndices, a strip never split. The caller
// keeps 2 * perRow within kQuadGridMaxIndices.
template <class Draw>
void ForEachGridStripList(int perRow, int rows, Draw draw) {
    std::uint16_t indices[kQuadGridMaxIndices];
    int count = 0;
    for (int j = 0; j + 1 < rows; ++j) {
        const int joined = count > 0 ? 2 : 0;
        if (count > 0 && count + 2 * perRow + joined > kQuadGridMaxIndices) {
            draw(indices, count);
            count = 0;
        }
        if (count > 0) {
            indices[count] = indices[count - 1];
            ++count;
            indices[count++] = static_cast<std::uint16_t>((j + 1) * perRow);
        }
        for (int k = 0; k < perRow; ++k) {
            indices[count++] = static_cast<std::uint16_t>((j + 1) * perRow + k);
            indices[count++] = static_cast<std::uint16_t>(j * perRow + k);
        }
    }
    if (count > 0) draw(indices, count);
}

}  // namespace ZiDaz
