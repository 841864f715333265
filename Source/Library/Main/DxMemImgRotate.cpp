// The rotated transfer: a whole memory image turned about a centre and scaled (and mirrored), drawn
// by walking every destination pixel the turned image can touch and sampling the source at the
// nearest pixel.
#include "Main/DxMemImgRotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Main/DxBaseFunc.h"
#include "Main/DxMemImg.h"
#include "Main/DxMemImgBlend.h"
#include "Main/DxMemImgRows.h"
#include "Main/DxTriangleCover.h"

namespace ZiDaz {

// Addresses of the source's and the blend image's rows, refilled by every draw that walks.
const std::uint8_t* RotateSourceRowTable[memimg::kRotateRowTableSize];
const std::uint8_t* RotateBlendRowTable[memimg::kRotateRowTableSize];

namespace memimg {

namespace {

// Two's-complement wrap to 32 bits, the width in which the fixed-point arithmetic runs.
constexpr std::int32_t Wrap(std::int64_t v) {
    return static_cast<std::int32_t>(v);
}

struct RotateCall {
    std::uint8_t* dst;  // first pixel of the walked rectangle
    std::ptrdiff_t dstPitch;
    int cols;
    int rows;
    RotatedSteps steps;
    std::uint64_t uLimit;  // source width and height in 14.18
    std::uint64_t vLimit;
    bool spans;  // rows may be cut to their covered span up front
    // The source's pixels and the destination's do not overlap, so a row's source pixels may be
    // read before any of its pixels is drawn.
    bool disjoint;
    // 4-byte source pixels may be gathered eight at a time: the processor has AVX2 and every
    // byte offset into the source fits in 31 bits.
    bool gathers32;
    const std::uint8_t* src;
    std::ptrdiff_t srcPitch;
    PixelContext context;
};

template <class K>
struct RotateWalker {
    using Dst = typename K::Dst;
    // Kernels with a wide row loop of their own take gathered runs.
    static constexpr bool kGathers = GathersSourceRuns<K>();

    static inline void Sample(const PixelContext& c, std::uint32_t u, std::uint32_t v, Dst* d) {
        const std::uint32_t col = u >> 18;
        const std::uint32_t row = v >> 18;
        K::Pixel(c, RotateSourceRowTable[row] + col * K::kSrcBytes,
                 K::kBlend ? RotateBlendRowTable[row] + col : nullptr, d);
    }

    static void Run(const RotateCall& call) {
        const RotatedSteps& st = call.steps;
        const std::uint32_t duX = static_cast<std::uint32_t>(st.duX);
        const std::uint32_t dvX = static_cast<std::uint32_t>(st.dvX);
        std::uint8_t* line = call.dst;
        std::uint32_t uRow = static_cast<std::uint32_t>(st.uTop);
        std::uint32_t vRow = static_cast<std::uint32_t>(st.vTop);
        const RotatedSpanClamp uSpan(st.duX, static_cast<std::int64_t>(call.uLimit));
        const RotatedSpanClamp vSpan(st.dvX, static_cast<std::int64_t>(call.vLimit));
        for (int r = 0; r < call.rows; ++r) {
            Dst* d = reinterpret_cast<Dst*>(line);
            const std::int64_t u0 = static_cast<std::int32_t>(uRow);
            const std::int64_t v0 = static_cast<std::int32_t>(vRow);
            const std::int64_t last = call.cols - 1;
            const std::int64_t uEnd = u0 + last * st.duX;
            const std::int64_t vEnd = v0 + last * st.dvX;
            if (call.spans && uEnd == Wrap(uEnd) && vEnd == Wrap(vEnd)) {
                // No position of the row wraps, so the covered pixels are one run, found up
                // front; inside it every position passes the bounds test.
                std::int64_t lo = 0, hi = last;
                // A row whose two ends lie inside the source lies inside it all along.
                const auto uMax = static_cast<std::int64_t>(call.uLimit);
                const auto vMax = static_cast<std::int64_t>(call.vLimit);
                if (u0 < 0 || u0 >= uMax || uEnd < 0 || uEnd >= uMax) uSpan.Clamp(u0, &lo, &hi);
                if (v0 < 0 || v0 >= vMax || vEnd < 0 || vEnd >= vMax) vSpan.Clamp(v0, &lo, &hi);
                std::uint32_t u = static_cast<std::uint32_t>(u0 + lo * st.duX);
                std::uint32_t v = static_cast<std::uint32_t>(v0 + lo * st.dvX);
                if (kGathers && call.disjoint) {
                    // Source pixels gathered into a run go through the wide row loop.
                    constexpr int kChunk = 256;
                    alignas(32) std::uint8_t run[kChunk * K::kSrcBytes];
                    for (std::int64_t i = lo; i <= hi; i += kChunk) {
                        const int n = static_cast<int>(std::min<std::int64_t>(kChunk, hi + 1 - i));
#if defined(__SSE2__) && defined(__x86_64__)
                        if (K::kSrcBytes == 4 && call.gathers32) {
                            GatherTexels32Avx2(run, call.src, call.srcPitch, u, v, duX, dvX, n);
                            u += static_cast<std::uint32_t>(n) * duX;
                            v += static_cast<std::uint32_t>(n) * dvX;
                            RunRow<K>(call.context, d + i, run, nullptr, n);
                            continue;
                        }
#endif
                        for (int j = 0; j < n; ++j) {
                            std::memcpy(run + j * K::kSrcBytes,
                                        RotateSourceRowTable[v >> 18] + (u >> 18) * K::kSrcBytes,
                                        K::kSrcBytes);
                            u += duX;
                            v += dvX;
                        }
                        RunRow<K>(call.context, d + i, run, nullptr, n);
                    }
                } else {
                    for (std::int64_t i = lo; i <= hi; ++i) {
                        Sample(call.context, u, v, d + i);
                        u += duX;
                        v += dvX;
                    }
                }
            } else {
                std::uint32_t u = uRow;
                std::uint32_t v = vRow;
                for (int i = 0; i < call.cols; ++i) {
                    if (u < call.uLimit && v < call.vLimit) Sample(call.context, u, v, d + i);
                    u += duX;
                    v += dvX;
                }
            }
            uRow += static_cast<std::uint32_t>(st.duRow);
            vRow += static_cast<std::uint32_t>(st.dvRow);
            line += call.dstPitch;
        }
    }
};

constexpr auto kRotateVariants = MakeVariantTable<RotateWalker, kRotatedTransferRules>();

// floor(a / b) and ceil(a / b) for b > 0.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
constexpr std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    return -FloorDiv(-a, b);
}

}  // namespace

void ClampRotatedSpan(std::int64_t start, std::int64_t step, std::int64_t limit, std::int64_t* lo,
                      std::int64_t* hi) {
    if (step == 0) {
        if (start < 0 || start >= limit) *hi = *lo - 1;
    } else if (step > 0) {
        *lo = std::max(*lo, CeilDiv(-start, step));
        *hi = std::min(*hi, FloorDiv(limit - 1 - start, step));
    } else {
        *lo = std::max(*lo, CeilDiv(start - limit + 1, -step));
        *hi = std::min(*hi, FloorDiv(start, -step));
    }
}

RotatedSpanClamp::RotatedSpanClamp(std::int64_t step, std::int64_t limit)
    : step_(step),
      limit_(limit),
      magnitude_(step < 0 ? -step : step),
      inverse_(step != 0 ? 1.0 / static_cast<double>(magnitude_) : 0.0) {}

std::int32_t TruncateFloatToInt32(float x) {
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int32_t>(x);
}

namespace {

// The same in 64 bits, for the corners' offsets.
std::int64_t TruncateFloatToInt64(float x) {
    if (!(x >= -9223372036854775808.0f && x < 9223372036854775808.0f)) return INT64_MIN;
    return static_cast<std::int64_t>(x);
}

// A whole-pixel bound of the walked rectangle, kept where a RECT holds it with room for the
// widening.
LONG PixelBound(std::int64_t v) {
    return static_cast<LONG>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
}

}  // namespace

RotatedFrame ComputeRotatedFrame(std::uint32_t width, std::uint32_t height, std::int32_t centerX,
                                 std::int32_t centerY, float angle, float xScale, float yScale) {
    constexpr float kOne = static_cast<float>(kRotateOne);
    RotatedFrame f;
    float s, c;
    SinCosFloat(-angle, &s, &c);
    f.sinN = TruncateFloatToInt32(s * kOne);
    f.cosN = TruncateFloatToInt32(c * kOne);
    SinCosFloat(angle, &s, &c);
    f.sinA = TruncateFloatToInt32(s * kOne);
    f.cosA = TruncateFloatToInt32(c * kOne);

    const float hw = static_cast<float>(width) * xScale * 0.5f;
    const float hh = static_cast<float>(height) * yScale * 0.5f;
    const float ca = static_cast<float>(f.cosA);
    const float sa = static_cast<float>(f.sinA);
    // Offsets of 8192 pixels and more, which 32 bits of 14.18 do not hold, are kept whole: in 32
    // bits they became the most negative value, and a picture turned and zoomed so that its
    // corners lie that far from its centre (a 640-pixel picture at 2600 %) drew nothing.
    const std::int64_t kx = TruncateFloatToInt64(ca * hw - sa * hh);
    const std::int64_t ky = TruncateFloatToInt64(ca * hh + sa * hw);
    const std::int64_t jx = TruncateFloatToInt64(ca * hw + sa * hh);
    const std::int64_t jy = TruncateFloatToInt64(ca * hh - sa * hw);
    const std::int64_t X = std::int64_t{centerX} * kRotateOne;
    const std::int64_t Y = std::int64_t{centerY} * kRotateOne;
    // Offsets beyond 2^62 (scales near the float's end) are outside every image: they only have
    // to stay clear of overflow.
    auto add = [](std::int64_t a, std::int64_t b) {
        return std::clamp<std::int64_t>(a, -(std::int64_t{1} << 61), std::int64_t{1} << 61) +
               std::clamp<std::int64_t>(b, -(std::int64_t{1} << 61), std::int64_t{1} << 61);
    };
    f.x[kTopLeft] = add(X, -kx);
    f.y[kTopLeft] = add(Y, -ky);
    f.x[kTopRight] = add(X, jx);
    f.y[kTopRight] = add(Y, -jy);
    f.x[kBottomLeft] = add(X, -jx);
    f.y[kBottomLeft] = add(Y, jy);
    f.x[kBottomRight] = add(X, kx);
    f.y[kBottomRight] = add(Y, ky);
    return f;
}

RECT RotatedWalkBox(const RotatedFrame& frame) {
    const std::int64_t minX =
        std::min(std::min(frame.x[0], frame.x[1]), std::min(frame.x[2], frame.x[3]));
    const std::int64_t maxX =
        std::max(std::max(frame.x[0], frame.x[1]), std::max(frame.x[2], frame.x[3]));
    const std::int64_t minY =
        std::min(std::min(frame.y[0], frame.y[1]), std::min(frame.y[2], frame.y[3]));
    const std::int64_t maxY =
        std::max(std::max(frame.y[0], frame.y[1]), std::max(frame.y[2], frame.y[3]));
    return RECT{PixelBound(minX / kRotateOne - 2), PixelBound(minY / kRotateOne - 2),
                PixelBound(maxX / kRotateOne + 4), PixelBound(maxY / kRotateOne + 4)};
}

double RotatedPivot(std::int32_t center, float scale, std::uint32_t size) {
    return center + (std::fabs(scale) == 1.0f && (size & 1) != 0 ? 0.5 : 0.0);
}

RotatedSteps ComputeRotatedSteps(const RotatedFrame& frame, const RECT& rect, std::uint32_t width,
                                 std::uint32_t height, std::int32_t centerX, std::int32_t centerY,
                                 float xScale, float yScale) {
    return ComputeRotatedStepsAbout(frame, rect, width, height,
                                    RotatedPivot(centerX, xScale, width),
                                    RotatedPivot(centerY, yScale, height), xScale, yScale);
}

RotatedSteps ComputeRotatedStepsAbout(const RotatedFrame& frame, const RECT& rect,
                                      std::uint32_t width, std::uint32_t height, double pivotX,
                                      double pivotY, float xScale, float yScale) {
    RotatedSteps st;
    st.duX = TruncateFloatToInt32(static_cast<float>(frame.cosA) / xScale);
    st.dvX = TruncateFloatToInt32(static_cast<float>(frame.sinN) / yScale);
    // Each pixel takes the source pixel under its centre, turned back about the pivot, where the
    // source's centre lands. This is where the devices put the turned picture; sampling at each
    // pixel's top-left corner put it a pixel over at a quarter turn and took a neighbouring texel
    // along its edges at other angles. The point sampled lies a hair above and left of the
    // centre, so that a centre on the edge between two source pixels takes the one above or left
    // of it on the screen, as the stretched draws do.
    const double ex = static_cast<double>(rect.left) + 0.5 - kRotateTieHair - pivotX;
    // The source's centre, (W/2, H/2), in 14.18.
    const std::int64_t uCentre = std::int64_t{width} << 17;
    const std::int64_t vCentre = std::int64_t{height} << 17;
    // Far beyond every image, a position only has to stay clear of overflow.
    auto whole = [](double v) {
        return static_cast<std::int64_t>(
            std::clamp(v, -4611686018427387904.0, 4611686018427387904.0));
    };
    auto u = [&](std::int64_t dy) {
        const double ey = static_cast<double>(dy) + 0.5 - kRotateTieHair - pivotY;
        const double p = ex * frame.cosN - ey * frame.sinN;
        return Wrap(whole(p / xScale) + uCentre);
    };
    auto v = [&](std::int64_t dy) {
        const double ey = static_cast<double>(dy) + 0.5 - kRotateTieHair - pivotY;
        const double p = ey * frame.cosN + ex * frame.sinN;
        return Wrap(whole(p / yScale) + vCentre);
    };
    const std::int32_t rows = rect.bottom - rect.top;
    st.uTop = u(rect.top);
    st.vTop = v(rect.top);
    st.duRow = Wrap(std::int64_t{u(rect.bottom)} - st.uTop) / rows;
    st.dvRow = Wrap(std::int64_t{v(rect.bottom)} - st.vTop) / rows;
    return st;
}

}  // namespace memimg

namespace {

// The walk about a pivot, where the source's centre lands; the frame's corners and the rectangle
// walked are taken about the whole pixel (centerX, centerY) within a pixel of it, which the
// rectangle's margin covers.
// Fills the row tables and everything of a walk's call but its rectangle and steps. False when the
// source's kind has no kernel.
bool PrepareRotateCall(MEMIMG* dest, const MEMIMG* source, bool key, const MEMIMG* blendImage,
                       int* index, memimg::RotateCall* call) {
    using namespace memimg;
    const MemImgShared* ds = dest->Shared;
    const MemImgShared* ss = source->Shared;
    const std::uint32_t width = static_cast<std::uint32_t>(source->Width);
    const std::uint32_t height = static_cast<std::uint32_t>(source->Height);
    for (std::uint32_t r = 0; r < height; ++r) {
        RotateSourceRowTable[r] = source->Pixels + static_cast<std::ptrdiff_t>(r) * ss->Pitch;
    }
    if (blendImage != nullptr) {
        const std::ptrdiff_t pitch = blendImage->Shared->Pitch;
        for (std::uint32_t r = 0; r < height; ++r) {
            RotateBlendRowTable[r] = blendImage->Pixels + static_cast<std::ptrdiff_t>(r) * pitch;
        }
    }
    if (!SelectMemImgVariant(ss, key, blendImage != nullptr, index, &call->context)) return false;
    call->uLimit = std::uint64_t{width} << 18;
    call->vLimit = std::uint64_t{height} << 18;
    // With both limits below 2^31, a position inside them never reads as negative, so the test
    // on exact positions equals the unsigned test.
    call->spans = call->uLimit <= 0x80000000u;
    call->dstPitch = ds->Pitch;
    call->src = source->Pixels;
    call->srcPitch = ss->Pitch;
    const std::uint8_t* sourceEnd = source->Pixels + std::ptrdiff_t{ss->Pitch} * height;
    const std::uint8_t* destEnd =
        dest->Pixels + std::ptrdiff_t{ds->Pitch} * std::max(dest->Height, 0);
    call->disjoint =
        ss->Pitch > 0 && ds->Pitch > 0 && (sourceEnd <= dest->Pixels || destEnd <= source->Pixels);
    call->gathers32 = false;
#if defined(__SSE2__) && defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    call->gathers32 =
        avx2 && call->srcPitch > 0 && std::int64_t{height} * call->srcPitch <= 0x7FFFFFFF;
#endif
    return true;
}

void DrawRotatedWalk(MEMIMG* dest, const MEMIMG* source, int centerX, int centerY, double pivotX,
                     double pivotY, float angle, float xScale, float yScale, int transFlag,
                     int turnX, int turnY, const MEMIMG* blendImage) {
    using namespace memimg;
    const MemImgShared* ds = dest->Shared;
    const MemImgShared* ss = source->Shared;
    if (ss->ColorType != ds->ColorType || ds->UsePalette != 0 || ds->UseAlpha != 0) return;
    const bool key = transFlag != 0 && ss->UseTransColor != 0;
    // The row tables hold 4096 rows, a zero scale has no inverse, and a blend image is read at
    // the source's positions.
    if (source->Width < 1 || source->Height < 1 || source->Height > kRotateRowTableSize) return;
    if (xScale == 0.0f || yScale == 0.0f || !std::isfinite(xScale) || !std::isfinite(yScale)) {
        return;
    }
    if (blendImage != nullptr &&
        (blendImage->Width < source->Width || blendImage->Height < source->Height)) {
        return;
    }
    const std::uint32_t width = static_cast<std::uint32_t>(source->Width);
    const std::uint32_t height = static_cast<std::uint32_t>(source->Height);
    // A mirrored draw is the same walk with the mirrored axis's factor negated, so every source
    // pixel is sampled as in the unmirrored draw, the source's centre on the same pivot. (Two
    // triangles of the four-corner transfer would leave out the row on their bottom edge: mirrored
    // top to bottom, the source's top row.)
    if (turnX != 0) xScale = -xScale;
    if (turnY != 0) yScale = -yScale;
    const RotatedFrame frame =
        ComputeRotatedFrame(width, height, centerX, centerY, angle, xScale, yScale);

    RECT rect = RotatedWalkBox(frame);
    ClipRectangle(&rect, &MemImgDrawState.DrawArea);
    if (rect.left == rect.right || rect.top == rect.bottom) return;

    int index;
    RotateCall call;
    if (!PrepareRotateCall(dest, source, key, blendImage, &index, &call)) return;
    call.cols = rect.right - rect.left;
    call.rows = rect.bottom - rect.top;
    call.steps =
        ComputeRotatedStepsAbout(frame, rect, width, height, pivotX, pivotY, xScale, yScale);
    call.dst = dest->Pixels + static_cast<std::ptrdiff_t>(rect.top) * ds->Pitch +
               static_cast<std::ptrdiff_t>(rect.left) * MemImgBytesPerPixel(ds);
    kRotateVariants[index](call);
}

}  // namespace

void DrawMemImgRotated(MEMIMG* dest, const MEMIMG* source, int centerX, int centerY, float angle,
                       float xScale, float yScale, int transFlag, int turnX, int turnY,
                       const MEMIMG* blendImage) {
    // The pivot follows from the whole-pixel centre by the rule of RotatedPivot, which a mirror
    // leaves alone.
    using memimg::RotatedPivot;
    DrawRotatedWalk(dest, source, centerX, centerY,
                    RotatedPivot(centerX, xScale, static_cast<std::uint32_t>(source->Width)),
                    RotatedPivot(centerY, yScale, static_cast<std::uint32_t>(source->Height)),
                    angle, xScale, yScale, transFlag, turnX, turnY, blendImage);
}

void DrawMemImgRotatedAbout(MEMIMG* dest, const MEMIMG* source, double centerX, double centerY,
                            float angle, float xScale, float yScale, int transFlag,
                            const MEMIMG* blendImage) {
    // A centre the walk's fixed point cannot place draws nothing.
    if (!(std::fabs(centerX) < 1e9 && std::fabs(centerY) < 1e9)) return;
    DrawRotatedWalk(dest, source, static_cast<int>(std::floor(centerX)),
                    static_cast<int>(std::floor(centerY)), centerX, centerY, angle, xScale, yScale,
                    transFlag, 0, 0, blendImage);
}

namespace {

// One triangle of the exact four-corner transfer: corners in 1/256 pixel for the pixels it covers,
// the same corners unrounded for where its source lands, with their source positions in pixels,
// drawn row by row through the rotated transfer's walk. Each pixel shows the source pixel under a
// point `hair` up and left of its centre.
void DrawExactTriangle(MEMIMG* dest, const std::int64_t (&x)[3], const std::int64_t (&y)[3],
                       const double (&mx)[3], const double (&my)[3], const double (&u)[3],
                       const double (&v)[3], double hair, int index, memimg::RotateCall call) {
    using namespace memimg;
    // The source position as an affine function of the destination position, in pixels: from the
    // corners as the devices interpolate, before their rounding to the coverage grid (rounded,
    // they moved a centre near a source pixel's edge across it), each gradient divided once.
    const double x1 = mx[1] - mx[0], y1 = my[1] - my[0];
    const double x2 = mx[2] - mx[0], y2 = my[2] - my[0];
    const double a = x1 * y2 - x2 * y1;
    if (!(a != 0) || !std::isfinite(a)) return;
    const double dudx = ((u[1] - u[0]) * y2 - (u[2] - u[0]) * y1) / a;
    const double dudy = ((u[2] - u[0]) * x1 - (u[1] - u[0]) * x2) / a;
    const double dvdx = ((v[1] - v[0]) * y2 - (v[2] - v[0]) * y1) / a;
    const double dvdy = ((v[2] - v[0]) * x1 - (v[1] - v[0]) * x2) / a;
    // The source position under pixel (px, py) in 14.18, kept inside the source: a centre inside
    // the triangle lies inside the source, rounding keeps it there.
    const auto position = [&](double base, double ddx, double ddy, std::int64_t px, std::int64_t py,
                              std::uint64_t limit) {
        const double sx = static_cast<double>(px) + 0.5 - hair - mx[0];
        const double sy = static_cast<double>(py) + 0.5 - hair - my[0];
        const double p = std::floor((base + ddx * sx + ddy * sy) * 262144.0);
        return static_cast<std::int64_t>(std::clamp(p, 0.0, static_cast<double>(limit - 1)));
    };
    const std::ptrdiff_t bytes = MemImgBytesPerPixel(dest->Shared);
    // The pixels the devices fill, as the flat triangles have them: a shared edge's pixels go to
    // one of its two triangles.
    ForEachTriangleSpan(x, y, MemImgDrawState.DrawArea, [&](int py, int lo, int end) {
        const int hi = end - 1;
        // The walk steps evenly in 14.18; a run goes on while each of its pixels steps onto the
        // source pixel under that pixel's own point, and the next run starts from there, so that
        // no step's rounding, however long the row, moves a pixel onto a neighbouring source pixel.
        for (int start = lo; start <= hi;) {
            const std::int64_t u0 = position(u[0], dudx, dudy, start, py, call.uLimit);
            const std::int64_t v0 = position(v[0], dvdx, dvdy, start, py, call.vLimit);
            std::int64_t du = 0, dv = 0;
            if (hi > start) {
                const std::int64_t n = hi - start;
                const double un =
                    static_cast<double>(position(u[0], dudx, dudy, hi, py, call.uLimit) - u0);
                const double vn =
                    static_cast<double>(position(v[0], dvdx, dvdy, hi, py, call.vLimit) - v0);
                du = static_cast<std::int64_t>(std::llround(un / static_cast<double>(n)));
                dv = static_cast<std::int64_t>(std::llround(vn / static_cast<double>(n)));
            }
            int stop = start + 1;
            while (stop <= hi) {
                const std::int64_t k = stop - start;
                const std::int64_t su = u0 + k * du, sv = v0 + k * dv;
                if (su < 0 || sv < 0 || static_cast<std::uint64_t>(su) >= call.uLimit ||
                    static_cast<std::uint64_t>(sv) >= call.vLimit ||
                    (su >> 18) != (position(u[0], dudx, dudy, stop, py, call.uLimit) >> 18) ||
                    (sv >> 18) != (position(v[0], dvdx, dvdy, stop, py, call.vLimit) >> 18))
                    break;
                ++stop;
            }
            call.cols = stop - start;
            call.rows = 1;
            call.steps.uTop = static_cast<std::int32_t>(u0);
            call.steps.vTop = static_cast<std::int32_t>(v0);
            call.steps.duX = static_cast<std::int32_t>(du);
            call.steps.dvX = static_cast<std::int32_t>(dv);
            call.steps.duRow = call.steps.dvRow = 0;
            call.dst = dest->Pixels + static_cast<std::ptrdiff_t>(py) * dest->Shared->Pitch +
                       static_cast<std::ptrdiff_t>(start) * bytes;
            kRotateVariants[index](call);
            start = stop;
        }
    });
}

}  // namespace

namespace {

// What every draw of exact triangles checks and sets up first: false, with nothing drawn, when the
// images or the draw area refuse the draw.
bool PrepareExactTriangles(MEMIMG* dest, const MEMIMG* source, int transFlag,
                           const MEMIMG* blendImage, int* index, memimg::RotateCall* call) {
    using namespace memimg;
    const MemImgShared* ds = dest->Shared;
    const MemImgShared* ss = source->Shared;
    if (ss->ColorType != ds->ColorType || ds->UsePalette != 0 || ds->UseAlpha != 0) return false;
    if (source->Width < 1 || source->Height < 1 || source->Height > kRotateRowTableSize)
        return false;
    // Source positions are 14.18 in 32 bits.
    if (source->Width > kRotateRowTableSize) return false;
    if (blendImage != nullptr &&
        (blendImage->Width < source->Width || blendImage->Height < source->Height)) {
        return false;
    }
    const RECT& area = MemImgDrawState.DrawArea;
    if (area.left >= area.right || area.top >= area.bottom) return false;
    const bool key = transFlag != 0 && ss->UseTransColor != 0;
    return PrepareRotateCall(dest, source, key, blendImage, index, call);
}

// A corner in 1/256 pixel, or false for one a device could not place either.
bool GridCoordinates(float cx, float cy, std::int64_t* x, std::int64_t* y) {
    if (!(std::fabs(cx) < 1e9f && std::fabs(cy) < 1e9f)) return false;
    *x = TriangleGridCoordinate(cx);
    *y = TriangleGridCoordinate(cy);
    return true;
}

}  // namespace

void DrawMemImgToCornersF(MEMIMG* dest, const MEMIMG* source, const float* corners, int transFlag,
                          const MEMIMG* blendImage) {
    using namespace memimg;
    std::int64_t x[4], y[4];
    for (int i = 0; i < 4; ++i) {
        if (!GridCoordinates(corners[2 * i], corners[2 * i + 1], &x[i], &y[i])) return;
    }
    int index;
    RotateCall call;
    if (!PrepareExactTriangles(dest, source, transFlag, blendImage, &index, &call)) return;
    const double W = source->Width, H = source->Height;
    double mx[4], my[4];
    for (int i = 0; i < 4; ++i) {
        mx[i] = corners[2 * i];
        my[i] = corners[2 * i + 1];
    }
    // Top-left, top-right, bottom-left; then top-right, bottom-left, bottom-right: the two
    // triangles share the top-right to bottom-left edge, as on the devices. A centre on the edge
    // between two source pixels takes the one up and left of it, as the turned transfer's does.
    DrawExactTriangle(dest, {x[0], x[1], x[2]}, {y[0], y[1], y[2]}, {mx[0], mx[1], mx[2]},
                      {my[0], my[1], my[2]}, {0, W, 0}, {0, 0, H}, kRotateTieHair, index, call);
    DrawExactTriangle(dest, {x[1], x[2], x[3]}, {y[1], y[2], y[3]}, {mx[1], mx[2], mx[3]},
                      {my[1], my[2], my[3]}, {W, 0, W}, {0, H, H}, kRotateTieHair, index, call);
}

void DrawMemImgToGridF(MEMIMG* dest, const MEMIMG* source, const float (*points)[2], int perRow,
                       int rows, int transFlag, const MEMIMG* blendImage) {
    using namespace memimg;
    if (points == nullptr || perRow < 2 || rows < 2) return;
    std::vector<std::int64_t> x(static_cast<std::size_t>(perRow) * rows), y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!GridCoordinates(points[i][0], points[i][1], &x[i], &y[i])) return;
    }
    int index;
    RotateCall call;
    if (!PrepareExactTriangles(dest, source, transFlag, blendImage, &index, &call)) return;
    const double W = source->Width, H = source->Height;
    const auto u = [&](int k) { return W * k / (perRow - 1); };
    const auto v = [&](int j) { return H * j / (rows - 1); };
    // Each cell as the strips draw it: bottom-left, top-left, bottom-right; then top-left,
    // bottom-right, top-right, sharing the cell's top-left to bottom-right edge.
    for (int j = 0; j + 1 < rows; ++j) {
        for (int k = 0; k + 1 < perRow; ++k) {
            const std::size_t tl = static_cast<std::size_t>(j) * perRow + k, tr = tl + 1;
            const std::size_t bl = tl + perRow, br = bl + 1;
            const auto px = [&](std::size_t i) { return static_cast<double>(points[i][0]); };
            const auto py = [&](std::size_t i) { return static_cast<double>(points[i][1]); };
            DrawExactTriangle(dest, {x[bl], x[tl], x[br]}, {y[bl], y[tl], y[br]},
                              {px(bl), px(tl), px(br)}, {py(bl), py(tl), py(br)},
                              {u(k), u(k), u(k + 1)}, {v(j + 1), v(j), v(j + 1)}, 0.0, index, call);
            DrawExactTriangle(dest, {x[tl], x[br], x[tr]}, {y[tl], y[br], y[tr]},
                              {px(tl), px(br), px(tr)}, {py(tl), py(br), py(tr)},
                              {u(k), u(k + 1), u(k + 1)}, {v(j), v(j + 1), v(j)}, 0.0, index, call);
        }
    }
}

}  // namespace ZiDaz
