// The triangle transfer: one triangle of a memory image mapped affinely onto another (nearest
// texel), or filled with one colour, in 14.18 fixed point with a clipped scanline walk.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "Main/DxMemImg.h"
#include "Main/DxMemImgBlend.h"
#include "Main/DxMemImgConstant.h"
#include "Main/DxMemImgRotate.h"
#include "Main/DxMemImgRows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ZiDaz {

namespace {

using memimg::Op;
using memimg::PixelContext;

// 14.18 fixed point: 1.0 is 1 << 18. Texel coordinates wrap around in 32 bits; positions and
// edges are kept in 64 bits, so that a triangle reaching far outside the clip rectangle (its
// corners beyond 8191 pixels) is still walked where it is seen instead of wrapping into garbage.
constexpr int kFixedShift = 18;
constexpr std::int64_t kHalf = 1 << (kFixedShift - 1);

constexpr std::int32_t Add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t Mul(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int64_t ToFixed(std::int32_t v) {
    return std::int64_t{v} * (std::int64_t{1} << kFixedShift);
}
// The low 32 bits, as the texel arithmetic keeps them.
constexpr std::int32_t Wrap(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
// Integer part, truncated toward zero (one more than the floor for negative non-integers).
constexpr std::int64_t I(std::int64_t n) {
    return (n + (n < 0 ? (1 << kFixedShift) - 1 : 0)) >> kFixedShift;
}

// The whole-pixel difference of two 14.18 values, exact: in 32 bits, vertices more than 8191
// pixels apart wrapped around and their triangle was drawn as garbage or not at all.
constexpr std::int64_t Difference(std::int64_t a, std::int64_t b) {
    return (a - b) / (std::int64_t{1} << kFixedShift);
}

// One straight piece of an edge.
struct Segment {
    std::int64_t startX;
    std::int64_t startY;
    std::int64_t slope;  // 14.18 per row
    std::int64_t rows;
};

// A piece from (x0, y0) to (x1, y1); false when it has no rows. The rows are never negative for
// coordinates in range; wrapped-around ones are refused, since the walk would never end.
bool MakeSegment(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Segment* out) {
    const std::int64_t rows = Difference(y1, y0);
    if (rows <= 0) return false;
    out->startX = x0;
    out->startY = y0;
    out->rows = rows;
    out->slope = (x1 - x0) / rows;
    return true;
}

struct Edge {
    Segment first;
    Segment second;
    bool twoSegments;
};

// floor(a / b), b not 0.
__int128 FloorDivide(__int128 a, __int128 b) {
    const __int128 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The texel position of a triangle with a corner beyond 8191 pixels (a picture zoomed far and
// turned, or pulled onto corners far off the screen): there the gradients of 14.18, truncated
// and multiplied by the distance from the far reference corner, put the screen's texels whole
// texels off, and from a zoom of about 262144 outside the source, so that nothing was drawn. Each
// row start is exact instead, and each pixel steps by 32 fraction bits of a texel.
struct ExactMapping {
    bool used = false;
    __int128 area;                // twice the triangle's area, in pixels
    __int128 nux, nuy, nvx, nvy;  // the gradients times area, in texels
    std::int64_t baseX, baseY;    // the reference corner's pixel
    std::int64_t baseU, baseV;    // and its texel
    std::int64_t dudx32, dvdx32;  // one pixel right, in 2^-32 texels

    // The position of pixel (x, y), in 2^-32 texels.
    std::int64_t U(std::int64_t x, std::int64_t y) const { return Position(baseU, nux, nuy, x, y); }
    std::int64_t V(std::int64_t x, std::int64_t y) const { return Position(baseV, nvx, nvy, x, y); }
    std::int64_t Position(std::int64_t base, __int128 nx, __int128 ny, std::int64_t x,
                          std::int64_t y) const {
        const __int128 n = nx * (x - baseX) + ny * (y - baseY);
        return static_cast<std::int64_t>((static_cast<__int128>(base) << 32) +
                                         FloorDivide(n << 32, area));
    }
};

// Everything the walk needs, fixed by the set-up.
struct Geometry {
    Edge left;
    Edge right;
    RECT clip;
    // The rows start at the floor of the top and middle vertices instead of truncated toward zero,
    // and the texels are reckoned from the reference vertex's own pixel: set for the two triangles
    // of a quadrangle (see PixelOf).
    bool floorRows = false;
    std::int64_t refX, refY;
    std::int32_t refU, refV;
    std::int32_t dudx, dudy, dvdx, dvdy;
    ExactMapping exact;
};

// The pixel of a fixed-point coordinate: the row a piece of an edge starts on, and the reference
// pixel. A lone triangle truncates toward zero, so one whose top
// lies above row 0 is drawn a row low down to where its left edge changes piece. The two triangles
// of a quadrangle take the floor: truncated, the one whose left edge bends below row 0 is back on
// its rows from there while the other stays a row low, and their shared diagonal came apart by a
// row's step along it - a gap as wide as the quadrangle is long for a long, slightly turned
// picture reaching above the screen, half the picture at a large zoom.
std::int64_t PixelOf(const Geometry& g, std::int64_t fixed) {
    return g.floorRows ? fixed >> kFixedShift : I(fixed);
}

bool SetUpTriangle(const MemImgTriangleVertex* vertices, bool floorRows, Geometry* g) {
    g->floorRows = floorRows;
    std::int64_t X[3], Y[3], U[3], V[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = ToFixed(vertices[i].x) + kHalf;
        Y[i] = ToFixed(vertices[i].y) + kHalf;
        U[i] = ToFixed(vertices[i].u);
        V[i] = ToFixed(vertices[i].v);
    }
    int ox[3] = {0, 1, 2};
    int oy[3] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        for (int j = i + 1; j < 3; ++j) {
            if (X[ox[i]] > X[ox[j]]) std::swap(ox[i], ox[j]);
            if (Y[oy[i]] > Y[oy[j]]) std::swap(oy[i], oy[j]);
        }
    }
    const int L = ox[0], Mx = ox[1], R = ox[2];
    const int T = oy[0], M = oy[1], B = oy[2];

    // Differences of up to 2^32 pixels: their products are taken in 128 bits.
    using Wide = __int128;
    const Wide dxR = Difference(X[R], X[L]), duR = Difference(U[R], U[L]);
    const Wide dxM = Difference(X[Mx], X[L]), duM = Difference(U[Mx], U[L]);
    const Wide dyR = Difference(Y[R], Y[L]), dvR = Difference(V[R], V[L]);
    const Wide dyM = Difference(Y[Mx], Y[L]), dvM = Difference(V[Mx], V[L]);
    const Wide area = dxR * dyM - dxM * dyR;
    if (area == 0) return false;
    auto gradient = [&](Wide numerator) {
        return memimg::TruncateToInt32(static_cast<double>(numerator) * 262144.0 /
                                       static_cast<double>(area));
    };
    g->dudx = gradient(duR * dyM - duM * dyR);
    g->dudy = gradient(duM * dxR - duR * dxM);
    g->dvdx = gradient(dvR * dyM - dvM * dyR);
    g->dvdy = gradient(dvM * dxR - dvR * dxM);
    // Inside the 14.18 range the texel positions are those of its truncated gradients; beyond it
    // they come from the exact terms, while texel coordinates stay small enough for them.
    constexpr std::int32_t kFar = 8191;
    constexpr std::int32_t kTexelReach = 1 << 20;
    bool far = false, small = true;
    for (int i = 0; i < 3; ++i) {
        const MemImgTriangleVertex& t = vertices[i];
        far = far || t.x < -kFar - 1 || t.x > kFar || t.y < -kFar - 1 || t.y > kFar;
        small = small && t.u >= -kTexelReach && t.u <= kTexelReach && t.v >= -kTexelReach &&
                t.v <= kTexelReach;
    }
    ExactMapping& e = g->exact;
    e.used = far && small;
    if (e.used) {
        e.area = area;
        e.nux = duR * dyM - duM * dyR;
        e.nuy = duM * dxR - duR * dxM;
        e.nvx = dvR * dyM - dvM * dyR;
        e.nvy = dvM * dxR - dvR * dxM;
        e.baseX = vertices[L].x;
        e.baseY = vertices[L].y;
        e.baseU = vertices[L].u;
        e.baseV = vertices[L].v;
        e.dudx32 = static_cast<std::int64_t>(FloorDivide(e.nux << 32, area));
        e.dvdx32 = static_cast<std::int64_t>(FloorDivide(e.nvx << 32, area));
    }
    // A lone triangle truncates its reference pixel toward zero, so one whose reference vertex
    // lies left of column 0 or above row 0 takes its texels from a pixel right of or below it: a
    // step of the gradient behind. The triangles of a quadrangle, whose rows start at the floor,
    // take the vertex's own pixel: truncated, the triangle whose leftmost corner lies above or
    // left of the screen showed its texels a step behind the other one's, and the picture broke
    // along their shared diagonal by a whole texel at a zoom of 150 % (two thirds of a texel,
    // tipping the nearest texel over).
    g->refX = PixelOf(*g, X[L]);
    g->refY = PixelOf(*g, Y[L]);
    g->refU = Wrap(U[L]);
    g->refV = Wrap(V[L]);

    Edge& le = g->left;
    Edge& re = g->right;
    le.twoSegments = re.twoSegments = false;
    if (Y[T] == Y[M]) {
        const int a = X[T] > X[M] ? M : T;
        const int b = a == M ? T : M;
        if (!MakeSegment(X[a], Y[a], X[B], Y[B], &le.first) ||
            !MakeSegment(X[b], Y[b], X[B], Y[B], &re.first)) {
            return false;
        }
    } else if (Y[M] == Y[B]) {
        const int a = X[M] > X[B] ? B : M;
        const int b = a == B ? M : B;
        if (!MakeSegment(X[T], Y[T], X[a], Y[a], &le.first) ||
            !MakeSegment(X[T], Y[T], X[b], Y[b], &re.first)) {
            return false;
        }
    } else {
        const double sM =
            static_cast<double>(X[M] - X[T]) / (static_cast<double>(Y[M] - Y[T]) / 262144.0);
        const double sB =
            static_cast<double>(X[B] - X[T]) / (static_cast<double>(Y[B] - Y[T]) / 262144.0);
        if (sB > sM) {  // middle vertex on the left
            le.twoSegments = true;
            if (!MakeSegment(X[T], Y[T], X[M], Y[M], &le.first) ||
                !MakeSegment(X[M], Y[M], X[B], Y[B], &le.second) ||
                !MakeSegment(X[T], Y[T], X[B], Y[B], &re.first)) {
                return false;
            }
        } else {  // middle vertex on the right: its second piece starts one unit right of it
            re.twoSegments = true;
            if (!MakeSegment(X[T], Y[T], X[B], Y[B], &le.first) ||
                !MakeSegment(X[T], Y[T], X[M], Y[M], &re.first) ||
                !MakeSegment(X[M] + 1, Y[M], X[B], Y[B], &re.second)) {
                return false;
            }
        }
    }
    return true;
}

// The scanline walk. span(y, x, count) is called for every row part inside the clip rectangle, x
// being the first pixel drawn (after the left clip) and count at least 1.
// The rows a quadrangle drawn as two triangles has drawn so far: each row's first and last
// column (first > last: none). A span leaves those columns out, so that the pixels of the edge the
// two triangles share, and a row the first one walks twice, are drawn once, not blended twice.
// Only the first triangle adds its spans: the second one's rows need no more than the first's.
struct QuadRows {
    std::int32_t top = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> drawn;
    bool recording = true;
};
thread_local QuadRows* gQuadRows = nullptr;

// Hands the span on, cut by the quadrangle's rows when one is drawn.
template <class Span>
void EmitSpan(Span& span, std::int32_t y, std::int32_t x0, int count) {
    QuadRows* q = gQuadRows;
    const std::int64_t row = std::int64_t{y} - (q != nullptr ? q->top : 0);
    if (q == nullptr || row < 0 || row >= static_cast<std::int64_t>(q->drawn.size())) {
        span(y, x0, count);
        return;
    }
    auto& [first, last] = q->drawn[static_cast<std::size_t>(row)];
    const std::int32_t end = x0 + count - 1;
    if (first > last || end < first || x0 > last) {
        span(y, x0, count);
    } else {
        if (x0 < first) span(y, x0, first - x0);
        if (end > last) span(y, last + 1, end - last);
    }
    if (!q->recording) return;
    if (first > last) {
        first = x0;
        last = end;
    } else {
        first = std::min(first, x0);
        last = std::max(last, end);
    }
}

template <class Span>
void WalkTriangle(const Geometry& g, Span&& span) {
    const Edge& le = g.left;
    const Edge& re = g.right;
    std::int64_t leftX = le.first.startX, leftSlope = le.first.slope, leftRows = le.first.rows;
    std::int64_t rightX = re.first.startX, rightSlope = re.first.slope, rightRows = re.first.rows;
    bool leftLast = !le.twoSegments, rightLast = !re.twoSegments;
    std::int64_t y = PixelOf(g, le.first.startY);
    std::int64_t x = I(leftX);
    std::int64_t count = I(rightX) - x;
    const RECT& clip = g.clip;
    for (;;) {
        // Rows above the clip rectangle are stepped all at once, up to the last row before an
        // edge changes its piece; rows below it draw nothing any more (a left edge's change of
        // piece goes back one row at most).
        if (y > clip.bottom) return;
        const std::int64_t skip = std::min({clip.top - y, leftRows - 1, rightRows - 1});
        if (skip > 0) {
            leftX += skip * leftSlope;
            rightX += skip * rightSlope;
            x = I(leftX);
            count = I(rightX) - x;
            y += skip;
            leftRows -= skip;
            rightRows -= skip;
        }
        std::int64_t cx = x;
        std::int64_t n = count;
        if (cx < clip.left) {
            n -= clip.left - cx;
            cx = clip.left;
        }
        n += 1;
        if (y >= clip.top && y < clip.bottom && cx < clip.right && n > 0) {
            n = std::min<std::int64_t>(n, clip.right - cx);
            EmitSpan(span, static_cast<std::int32_t>(y), static_cast<std::int32_t>(cx),
                     static_cast<int>(n));
        }
        rightX += rightSlope;
        leftX += leftSlope;
        x = I(leftX);
        count = I(rightX) - x;
        ++y;
        --leftRows;
        --rightRows;
        if (leftRows == 0) {
            if (leftLast) return;
            leftLast = true;
            leftSlope = le.second.slope;
            leftX = le.second.startX;
            x = I(leftX);
            y = PixelOf(g, le.second.startY);
            leftRows = le.second.rows;
            count = I(rightX) - x;
        }
        if (rightRows == 0) {
            if (rightLast) return;
            rightLast = true;
            rightSlope = re.second.slope;
            rightX = re.second.startX;
            rightRows = re.second.rows;
            count = I(rightX) - x;
        }
    }
}

// One textured call, fixed once the variant is chosen.
struct TextureCall {
    const Geometry* geometry;
    std::uint8_t* dst;
    std::ptrdiff_t dstPitch;
    const std::uint8_t* src;
    std::ptrdiff_t srcPitch;
    std::uint32_t uLimit;  // source width << 18
    std::uint32_t vLimit;  // source height << 18
    const std::uint8_t* blend;
    std::ptrdiff_t blendPitch;
    PixelContext context;
    // The source's pixels and the destination's do not overlap, so a row's texels may be read
    // before any of its pixels is drawn.
    bool disjoint;
    // 4-byte texels may be gathered eight at a time: the processor has AVX2 and every byte
    // offset into the source fits in 31 bits.
    bool gathers32 = false;
    // ... and sixteen at a time: the processor has AVX-512 too.
    bool gathers512 = false;
};

template <class K>
struct TriangleWalker {
    // Kernels with a wide row loop draw a row's texels gathered into a run.
    static constexpr bool kGathers =
        !K::kBlend && memimg::RowLoopOf<K>() != memimg::RowLoop::kInOrder;

    static void Run(const TextureCall& call) {
        using Dst = typename K::Dst;
        const Geometry& g = *call.geometry;
        const std::uint32_t du = static_cast<std::uint32_t>(g.dudx);
        const std::uint32_t dv = static_cast<std::uint32_t>(g.dvdx);
        auto sample = [&](std::uint32_t u, std::uint32_t v, Dst* d) {
            const std::ptrdiff_t tx = u >> kFixedShift;
            const std::ptrdiff_t ty = v >> kFixedShift;
            const std::uint8_t* texel = call.src + ty * call.srcPitch + tx * K::kSrcBytes;
            const std::uint8_t* blend =
                K::kBlend ? call.blend + ty * call.blendPitch + tx : nullptr;
            K::Pixel(call.context, texel, blend, d);
        };
        const memimg::RotatedSpanClamp uSpan(g.dudx, call.uLimit);
        const memimg::RotatedSpanClamp vSpan(g.dvdx, call.vLimit);
        WalkTriangle(g, [&](std::int32_t y, std::int32_t x0, int count) {
            if (g.exact.used) {
                Dst* d = reinterpret_cast<Dst*>(call.dst + std::ptrdiff_t{y} * call.dstPitch) + x0;
                std::int64_t u = g.exact.U(x0, y), v = g.exact.V(x0, y);
                for (int i = 0; i < count; ++i, u += g.exact.dudx32, v += g.exact.dvdx32) {
                    const std::int64_t u18 = u >> (32 - kFixedShift);
                    const std::int64_t v18 = v >> (32 - kFixedShift);
                    if (u18 >= 0 && u18 < call.uLimit && v18 >= 0 && v18 < call.vLimit) {
                        sample(static_cast<std::uint32_t>(u18), static_cast<std::uint32_t>(v18),
                               d + i);
                    }
                }
                return;
            }
            // Texel coordinates are recomputed at the first pixel of each row from the reference
            // vertex, so no error piles up from row to row.
            std::uint32_t u = static_cast<std::uint32_t>(
                Add(Add(Mul(Wrap(x0 - g.refX), g.dudx), Mul(Wrap(y - g.refY), g.dudy)), g.refU));
            std::uint32_t v = static_cast<std::uint32_t>(
                Add(Add(Mul(Wrap(x0 - g.refX), g.dvdx), Mul(Wrap(y - g.refY), g.dvdy)), g.refV));
            Dst* d = reinterpret_cast<Dst*>(call.dst + std::ptrdiff_t{y} * call.dstPitch) + x0;
            const std::int64_t u0 = static_cast<std::int32_t>(u);
            const std::int64_t v0 = static_cast<std::int32_t>(v);
            const std::int64_t last = count - 1;
            const std::int64_t uEnd = u0 + last * g.dudx;
            const std::int64_t vEnd = v0 + last * g.dvdx;
            if (uEnd != static_cast<std::int32_t>(uEnd) ||
                vEnd != static_cast<std::int32_t>(vEnd)) {
                // Positions wrap around within the row: each one is tested.
                for (int i = 0; i < count; ++i, u += du, v += dv) {
                    if (u < call.uLimit && v < call.vLimit) sample(u, v, d + i);
                }
                return;
            }
            // No position of the row wraps and both limits are at most 2^31, so the positions
            // that pass the test are one run, found up front.
            std::int64_t lo = 0, hi = last;
            // A row whose two ends lie inside the source lies inside it all along.
            const std::int64_t uMax = call.uLimit, vMax = call.vLimit;
            if (u0 < 0 || u0 >= uMax || uEnd < 0 || uEnd >= uMax) uSpan.Clamp(u0, &lo, &hi);
            if (v0 < 0 || v0 >= vMax || vEnd < 0 || vEnd >= vMax) vSpan.Clamp(v0, &lo, &hi);
            u = static_cast<std::uint32_t>(u0 + lo * g.dudx);
            v = static_cast<std::uint32_t>(v0 + lo * g.dvdx);
            if constexpr (kGathers) {
#if defined(__x86_64__)
                // A colour-keyed copy takes its texels straight from the gather, without a run.
                if constexpr (K::kSrcBytes == 4 && sizeof(Dst) == 4 &&
                              memimg::RowLoopOf<K>() == memimg::RowLoop::kKeyedCopy) {
                    if (call.disjoint && call.gathers512) {
                        memimg::GatherKeyedCopy32Avx512(
                            reinterpret_cast<std::uint32_t*>(d + lo), call.src, call.srcPitch, u, v,
                            du, dv, static_cast<int>(hi + 1 - lo), call.context.key);
                        return;
                    }
                }
#endif
                if (call.disjoint) {
                    constexpr int kChunk = 256;
                    alignas(16) std::uint8_t run[kChunk * K::kSrcBytes];
                    for (std::int64_t i = lo; i <= hi; i += kChunk) {
                        const int n = static_cast<int>(std::min<std::int64_t>(kChunk, hi + 1 - i));
#if defined(__x86_64__)
                        if (K::kSrcBytes == 4 && call.gathers32) {
                            memimg::GatherTexels32Avx2(run, call.src, call.srcPitch, u, v, du, dv,
                                                       n);
                            u += static_cast<std::uint32_t>(n) * du;
                            v += static_cast<std::uint32_t>(n) * dv;
                            memimg::RunRow<K>(call.context, d + i, run, nullptr, n);
                            continue;
                        }
#endif
                        for (int j = 0; j < n; ++j, u += du, v += dv) {
                            std::memcpy(run + j * K::kSrcBytes,
                                        call.src +
                                            std::ptrdiff_t{v >> kFixedShift} * call.srcPitch +
                                            std::ptrdiff_t{u >> kFixedShift} * K::kSrcBytes,
                                        K::kSrcBytes);
                        }
                        memimg::RunRow<K>(call.context, d + i, run, nullptr, n);
                    }
                    return;
                }
            }
            for (std::int64_t i = lo; i <= hi; ++i, u += du, v += dv) sample(u, v, d + i);
        });
    }
};

constexpr auto kTriangleVariants =
    memimg::MakeVariantTable<TriangleWalker, memimg::kTriangleTransferRules>();

// The fill colour under the bright colour: each channel through the table row of its bright
// channel; byte 3 of a 32-bit colour carried along.
std::uint32_t PrepareFillColor(std::uint32_t colorType, std::uint32_t color, std::uint32_t bright) {
    const auto& scale = MemImgDrawState.MemImgScaleTable;
    const std::int32_t* br = scale[(bright >> 16) & 0xFF];
    const std::int32_t* bg = scale[(bright >> 8) & 0xFF];
    const std::int32_t* bb = scale[bright & 0xFF];
    if (colorType == 0) {
        return static_cast<std::uint32_t>(br[(color >> 11) & 31] << 11 |
                                          bg[(color >> 5) & 63] << 5 | bb[color & 31]);
    }
    return (color & 0xFF000000u) |
           static_cast<std::uint32_t>(br[(color >> 16) & 0xFF] << 16 |
                                      bg[(color >> 8) & 0xFF] << 8 | bb[color & 0xFF]);
}

void FillTriangle(MEMIMG* dest, const Geometry& g, std::uint32_t fillColor) {
    const MemImgShared* ds = dest->Shared;
    if (ds->ColorType > 1) return;
    Op op;
    if (!memimg::SelectMemImgOp(MemImgDrawState.BlendMode, MemImgDrawState.BlendParam, &op)) {
        return;
    }
    // A 16-bit colour is R5G6B5 in its low 16 bits; the rest is not a colour.
    const std::uint32_t color =
        PrepareFillColor(ds->ColorType, ds->ColorType == 0 ? fillColor & 0xFFFFu : fillColor,
                         MemImgDrawState.DrawBright);
    memimg::WithColorKernel(static_cast<int>(ds->ColorType), op, [&]<class K>() {
        using Dst = typename K::Dst;
        PixelContext context;
        memimg::SetupMemImgPixelContext(nullptr, &context);
        const Dst c = static_cast<Dst>(color);
        std::uint8_t* pixels = dest->Pixels;
        const std::ptrdiff_t pitch = ds->Pitch;
        WalkTriangle(g, [&](std::int32_t y, std::int32_t x0, int count) {
            Dst* d = reinterpret_cast<Dst*>(pixels + std::ptrdiff_t{y} * pitch) + x0;
            memimg::FillColorRun<K>(context, d, c, count);
        });
    });
}

// The largest source side whose texel limits (side << 18) stay within 32 bits.
constexpr std::int32_t kMaxSourceSide = 8192;

}  // namespace

void DrawMemImgTriangle(MEMIMG* dest, const MEMIMG* source, const MemImgTriangleVertex* vertices,
                        int transparent, const MEMIMG* blendImage, std::uint32_t fillColor) {
    const MemImgShared* ds = dest->Shared;
    const MemImgShared* ss = source != nullptr ? source->Shared : nullptr;
    const bool key = transparent != 0 && (ss == nullptr || ss->UseTransColor != 0);
    if (ss != nullptr && ss->ColorType != ds->ColorType) return;
    if (ds->UsePalette != 0 || ds->UseAlpha != 0) return;
    if (ss != nullptr) {
        // Larger sources overflow the texel limits. A blend image is read at the texel positions,
        // so one smaller than the source would be read past its end.
        if (source->Width > kMaxSourceSide || source->Height > kMaxSourceSide) return;
        if (blendImage != nullptr &&
            (blendImage->Width < source->Width || blendImage->Height < source->Height)) {
            return;
        }
    }

    Geometry g;
    if (!SetUpTriangle(vertices, gQuadRows != nullptr, &g)) return;
    g.clip = memimg::MemImgDrawBounds(dest);

    if (ss == nullptr) {
        FillTriangle(dest, g, fillColor);
        return;
    }
    int index;
    TextureCall call;
    if (!memimg::SelectMemImgVariant(ss, key, blendImage != nullptr, &index, &call.context)) {
        return;
    }
    call.geometry = &g;
    call.dst = dest->Pixels;
    call.dstPitch = ds->Pitch;
    call.src = source->Pixels;
    call.srcPitch = ss->Pitch;
    call.uLimit = static_cast<std::uint32_t>(std::max(source->Width, 0)) << kFixedShift;
    call.vLimit = static_cast<std::uint32_t>(std::max(source->Height, 0)) << kFixedShift;
    call.blend = blendImage != nullptr ? blendImage->Pixels : nullptr;
    call.blendPitch = blendImage != nullptr ? blendImage->Shared->Pitch : 0;
    const std::uint8_t* sourceEnd =
        source->Pixels + std::ptrdiff_t{ss->Pitch} * std::max(source->Height, 0);
    const std::uint8_t* destEnd =
        dest->Pixels + std::ptrdiff_t{ds->Pitch} * std::max(dest->Height, 0);
    call.disjoint = sourceEnd <= dest->Pixels || destEnd <= source->Pixels;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    call.gathers32 = avx2 && call.srcPitch > 0 &&
                     static_cast<std::int64_t>(source->Height) * call.srcPitch <= 0x7FFFFFFF;
    call.gathers512 = call.gathers32 && memimg::HasAvx512();
#endif
    kTriangleVariants[index](call);
}

void DrawMemImgTrianglePair(MEMIMG* dest, const MEMIMG* source, const MemImgTriangleVertex* first,
                            const MemImgTriangleVertex* second, int transparent,
                            const MEMIMG* blendImage, std::uint32_t fillColor) {
    const RECT clip = memimg::MemImgDrawBounds(dest);
    QuadRows rows;
    rows.top = clip.top;
    rows.drawn.assign(static_cast<std::size_t>(std::max<LONG>(clip.bottom - clip.top, 0)), {1, 0});
    gQuadRows = &rows;
    DrawMemImgTriangle(dest, source, first, transparent, blendImage, fillColor);
    rows.recording = false;
    DrawMemImgTriangle(dest, source, second, transparent, blendImage, fillColor);
    gQuadRows = nullptr;
}

std::uint32_t MemImgAddSaturate32(std::uint32_t f, std::uint32_t d) {
    return memimg::PackedAdd32(d, f);
}
std::uint16_t MemImgAddSaturate16(std::uint32_t f, std::uint32_t d) {
    return memimg::PackedAdd16(d & 0xFFFFu, f & 0xFFFFu);
}
std::uint32_t MemImgSubSaturate32(std::uint32_t d, std::uint32_t f) {
    return memimg::PackedSubtract32(d, f);
}
std::uint16_t MemImgSubSaturate16(std::uint32_t d, std::uint32_t f) {
    return memimg::PackedSubtract16(d & 0xFFFFu, f & 0xFFFFu);
}

}  // namespace ZiDaz
