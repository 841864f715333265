// The Direct3D 9 targets of the front end's shape primitives. All return 0 when done (also when
// nothing was visible) and -1 without device or for the degenerate inputs each names.
#pragma once

#include <cstdint>

namespace ZiDaz {

int G_D3D9_FillRectangle(int x1, int y1, int x2, int y2, std::uint32_t color);
int G_D3D9_OutlineRectangle(int x1, int y1, int x2, int y2, std::uint32_t color);
// Equal end points draw nothing.
int G_D3D9_DrawLineSegment(int x1, int y1, int x2, int y2, std::uint32_t color);
int G_D3D9_DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t color,
                             int fill);
// Corners in order around the shape.
int G_D3D9_DrawQuadShape(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, std::uint32_t color, int fill);
// The pull flags move the points right of (x) or below (y) the centre one pixel in, for shapes of
// even width or height.
int G_D3D_DrawCircle(int x, int y, int r, std::uint32_t color, int fill, int xPull, int yPull);
// -1 for a thickness of 1 or less.
int G_D3D9_DrawThickCircle(int x, int y, int r, std::uint32_t color, int thickness);
// -1 for a radius of 0.
int G_D3D9_DrawEllipse(int x, int y, int rx, int ry, std::uint32_t color, int fill, int xPull,
                       int yPull);
// -1 for a thickness of 1 or less.
int G_D3D9_DrawThickEllipse(int x, int y, int rx, int ry, std::uint32_t color, int thickness);

// The steps the circle and ellipse walks of this thread have taken, for the tests: a walk's work
// is bounded by the draw area and the centre's distance from it, not by the radii.
std::uint64_t D3D9OvalStepsWalked();

}  // namespace ZiDaz
