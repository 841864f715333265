// The pixels of a one-pixel line as runs of one row or column, for renderers that lay a slanted
// line themselves and must land on the software renderer's pixels.
#pragma once

#include <functional>

#include "platform/WinTypes.h"

namespace ZiDaz {

// The pixels DrawMemImgLine draws inside area, as runs along the line's longer axis: each run is
// handed over as a row (x1, y, x2 exclusive, y) or a column (x, y1, x, y2 exclusive), from its
// left or top end, so that a device drawing them as lines of one row or column lays the same
// pixels whatever the line's direction.
void ForEachMemImgLineRun(int x1, int y1, int x2, int y2, const RECT& area,
                          const std::function<void(int, int, int, int)>& run);

}  // namespace ZiDaz
