// Geometry of the rotated transfer: the single-precision set-up that turns a centre, an angle and
// two scales into the four 14.18 corners of the turned image, the rectangle walked, and the 14.18
// source steps of the walk. Shared by DrawMemImgRotated and its tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Main/DxMemImg.h"

namespace ZiDaz::memimg {

// One pixel in the 14.18 fixed point of the rotated transfer.
inline constexpr std::int32_t kRotateOne = 1 << 18;
// How far, in pixels, each pixel's sample point lies up and left of its centre in a turned
// transfer, so that a centre on the edge between two texels takes the texel up and left of it:
// far below a 14.18 step's reach into a texel's inside, yet far above the devices' interpolation
// error, which moves their turned graphs on by the same amount to decide such ties alike.
inline constexpr double kRotateTieHair = 1.0 / 4096;
// The first whole pixel a picture or a text whose edge lies at v covers, as the devices choose
// it: the one whose centre, a hair up and left of it, lies on or past the edge, so that an edge on
// a pixel centre leaves that pixel out. Whole positions are the pixel itself; a fraction goes to
// the nearest pixel edge (a half up), on either side of 0. Truncating put a picture or text at x.5
// or beyond, or at a negative fraction, a pixel left of (above) where the devices draw it. Out of
// range as truncation gives it.
inline int FirstPixelFromEdge(double v) {
    const double d = std::ceil(v - 0.5 + kRotateTieHair);
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<int>(d);
}
// Rows of the process-wide source row table; taller sources are refused. 8192 rows is as far as
// the 14.18 source positions reach, the same limit the four-corner transfer has, so that a tall
// picture that turns is drawn on every renderer.
inline constexpr int kRotateRowTableSize = 8192;

// Corner order of the turned image: the images of the source's top-left, top-right, bottom-left
// and bottom-right corners.
enum RotatedCorner : int { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

struct RotatedFrame {
    std::int32_t sinN, cosN;  // sine and cosine of the negated angle, 14.18
    std::int32_t sinA, cosA;  // of the angle
    // Corners, 14.18, indexed by RotatedCorner; in 64 bits, so that an image turned and zoomed
    // beyond 8191 pixels from its centre keeps its corners where they are.
    std::int64_t x[4], y[4];
};

// The source position of the walk: destination pixel (left + i, top + r) of the walked rectangle
// samples (uTop + r * duRow + i * duX, vTop + r * dvRow + i * dvX), all sums wrapping in 32 bits.
struct RotatedSteps {
    std::int32_t uTop, vTop;
    std::int32_t duX, dvX;
    std::int32_t duRow, dvRow;
};

// Float to integer as the processor converts: toward zero, and the most negative value for
// anything out of range or not a number.
std::int32_t TruncateFloatToInt32(float x);

RotatedFrame ComputeRotatedFrame(std::uint32_t width, std::uint32_t height, std::int32_t centerX,
                                 std::int32_t centerY, float angle, float xScale, float yScale);

// The rectangle the walk covers before clipping (right and bottom exclusive).
RECT RotatedWalkBox(const RotatedFrame& frame);

// Narrows [*lo, *hi] to the i with 0 <= start + i * step < limit (exact integers): the run of a
// row whose positions pass the bounds test when none of them wraps.
void ClampRotatedSpan(std::int64_t start, std::int64_t step, std::int64_t limit, std::int64_t* lo,
                      std::int64_t* hi);

// ClampRotatedSpan for the rows of one walk, whose step and limit stay fixed: the quotients come
// from a multiplication by the step's reciprocal and are then corrected to the exact ones, since a
// division per bound and row costs as much as the row's sampling. Same results as
// ClampRotatedSpan for |start| < 2^32, |step| < 2^32 and 0 < limit <= 2^32.
class RotatedSpanClamp {
  public:
    RotatedSpanClamp(std::int64_t step, std::int64_t limit);
    void Clamp(std::int64_t start, std::int64_t* lo, std::int64_t* hi) const {
        if (step_ == 0) {
            if (start < 0 || start >= limit_) *hi = *lo - 1;
            return;
        }
        // Moving forward or backward through the source: i runs from the first position at or
        // past one end of the range to the last one before its other end.
        const std::int64_t toLast = step_ > 0 ? limit_ - 1 - start : start;
        const std::int64_t toFirst = step_ > 0 ? -start : start - limit_ + 1;
        *lo = std::max(*lo, -FloorDiv(-toFirst));
        *hi = std::min(*hi, FloorDiv(toLast));
    }

  private:
    // floor(a / |step|), exact. For |a| < 2^34 the product is within 2^-18 of the quotient, so
    // truncating it lands one below, on or one above the floor: one branch-free step each way
    // corrects it (branches here would be foreseen badly, row after row).
    std::int64_t FloorDiv(std::int64_t a) const {
        std::int64_t q = static_cast<std::int64_t>(static_cast<double>(a) * inverse_);
        q -= q * magnitude_ > a ? 1 : 0;
        q += (q + 1) * magnitude_ <= a ? 1 : 0;
        return q;
    }
    std::int64_t step_, limit_, magnitude_;
    double inverse_;
};

// Where the source's centre lands along one axis for a draw centred on the whole pixel center:
// the pixel's top-left corner, or its centre where an unscaled source is odd-sized along the axis,
// so that its middle pixel covers the pixel and every unturned edge lies on a pixel boundary.
double RotatedPivot(std::int32_t center, float scale, std::uint32_t size);

// The walk's steps over the non-empty clipped rectangle rect, each pixel taking the source pixel
// under its centre turned back about the pivot (pivotX, pivotY), where the source's centre lands
// (in pixels; pixel (x, y) spans x..x + 1 and y..y + 1).
RotatedSteps ComputeRotatedStepsAbout(const RotatedFrame& frame, const RECT& rect,
                                      std::uint32_t width, std::uint32_t height, double pivotX,
                                      double pivotY, float xScale, float yScale);

// The same about the pivots of RotatedPivot for a draw centred on (centerX, centerY).
RotatedSteps ComputeRotatedSteps(const RotatedFrame& frame, const RECT& rect, std::uint32_t width,
                                 std::uint32_t height, std::int32_t centerX, std::int32_t centerY,
                                 float xScale, float yScale);

}  // namespace ZiDaz::memimg

namespace ZiDaz {

// The whole source mapped onto four corners that need not lie on whole pixels, given as x, y
// pairs where its top-left, top-right, bottom-left and bottom-right corners go (a pixel spans
// x..x + 1), as the devices place them: each destination pixel whose centre lies in one of the
// triangles top-left, top-right, bottom-left and top-right, bottom-left, bottom-right (a centre on
// an edge belongs to the triangle on that edge's top or left side, so a shared edge is drawn once)
// shows the source pixel under its centre, mapped affinely across its triangle, by the rotated
// transfer's pixel rules. Refuses what the rotated transfer refuses.
void DrawMemImgToCornersF(MEMIMG* dest, const MEMIMG* source, const float* corners, int transFlag,
                          const MEMIMG* blendImage);

// The same over a grid of perRow x rows points (x, y pairs, row by row) that a quadrangle's
// devices draw as triangle strips: the source spread evenly over the grid, each cell two
// triangles, bottom-left, top-left, bottom-right and top-left, bottom-right, top-right, each
// mapped affinely from the points as given, and each pixel shows the source pixel under its
// very centre, as the devices sample the same strips (ties are the caller's, through the points).
// Refuses what the rotated transfer refuses.
void DrawMemImgToGridF(MEMIMG* dest, const MEMIMG* source, const float (*points)[2], int perRow,
                       int rows, int transFlag, const MEMIMG* blendImage);

}  // namespace ZiDaz
