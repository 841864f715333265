// The pixels of a one-pixel line as runs of one row or column, and the bars of a box's border, for
// renderers that lay them themselves and must land on the software renderer's pixels.
#pragma once

#include <functional>
#include <utility>

#include "Main/DxMemImg.h"
#include "platform/WinTypes.h"

namespace ZiDaz {

// The pixels DrawMemImgLine draws inside area, as runs along the line's longer axis: each run is
// handed over as a row (x1, y, x2 exclusive, y) or a column (x, y1, x, y2 exclusive), from its
// left or top end, so that a device drawing them as lines of one row or column lays the same
// pixels whatever the line's direction.
void ForEachMemImgLineRun(int x1, int y1, int x2, int y2, const RECT& area,
                          const std::function<void(int, int, int, int)>& run);

// The four one-pixel bars of a box's border (top, right, left, bottom), which never overlap, each
// cut to area; returns how many show there, packed at the front of bars. Each axis is put in order
// on its own: a box handed over mirrored (a picture figure under a negative zoom) has the same
// border, where exchanging the points as wholes would turn it inside out. Cut before a device sees
// them, bars reaching near the ends of the int range survive single precision and the rasteriser.
inline int BoxBorderBarsInArea(int x1, int y1, int x2, int y2, const RECT& area, RECT bars[4]) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const RECT whole[4] = {{x1, y1, x2, y1 + 1},
                           {x2 - 1, y1 + 1, x2, y2},
                           {x1, y1 + 1, x1 + 1, y2},
                           {x1 + 1, y2 - 1, x2 - 1, y2}};
    int count = 0;
    for (RECT bar : whole) {
        ClipRectangle(&bar, &area);
        if (bar.right > bar.left && bar.bottom > bar.top) bars[count++] = bar;
    }
    return count;
}

}  // namespace ZiDaz
