// Shape drawing on the Direct3D 9 device: rectangles, lines and triangles go through the vertex
// batch; circles and ellipses are walked on the processor into points or one span per scanline
// and drawn in blocks; the four-corner shape is drawn at once. All of them are untextured.
#include "Main/Windows/DxD3D9Shapes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxLog.h"
#include "Main/DxMemImg.h"
#include "Main/DxMemImgLineRuns.h"
#include "Main/DxModel.h"
#include "Main/DxOvalSteps.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"

namespace ZiDaz {

namespace {

// The untextured pre-transformed vertex (XYZRHW | DIFFUSE).
struct ShapeVertex {
    float x, y, z, rhw;
    DWORD color;
};
static_assert(sizeof(ShapeVertex) == 20);

constexpr int kShapeFlags = 0x20;
constexpr int kPointBlock = 2000;  // vertices of work buffer 0
constexpr int kLineBlock = kPointBlock / 2;
constexpr DWORD kShapeFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

// What every shape does first. Direct drawing empties the batch, whose queued primitives come
// before it. -1 without device.
int BeginShape(bool direct) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (direct) {
        G_D3D9_FlushVertexBatch(0);
        FlushPendingModelDraw();
    }
    G_D3D9_OpenScene();
    G_D3D9_ChangeDrawTexture(nullptr);
    if (Draw().DrawSettingsChanged || D3D9StateCache.stateChanged ||
        D3D9StateCache.lastDrawFlags != kShapeFlags)
        G_D3D9_ApplyDrawSettings(kShapeFlags);
    return 0;
}

// The shape's colour under the brightness colour and the blend parameter of the draw colour.
DWORD ShapeColor(std::uint32_t color) {
    int r = 0, g = 0, b = 0;
    DecomposeScreenColor(color, &r, &g, &b);
    const DWORD draw = D3D9StateCache.drawColor;
    const DWORD R = draw >> 16 & 0xFF, G = draw >> 8 & 0xFF, B = draw & 0xFF, A = draw >> 24;
    const auto channel = [](DWORD bright, int value) {
        return bright * static_cast<DWORD>(value & 0xFF) / 255;
    };
    return channel(R, r) << 16 | channel(G, g) << 8 | channel(B, b) | A << 24;
}

ShapeVertex Vertex(float x, float y, DWORD color) {
    return {x, y, Draw().TwoDimDepth, 1.0f, color};
}

ShapeVertex Vertex(int x, int y, DWORD color) {
    return Vertex(static_cast<float>(x), static_cast<float>(y), color);
}

// A corner of a filled slanted shape. This device puts pixel centres on whole coordinates, where
// Direct3D 11 and the software fill put pixel corners there: half a pixel up and left, a slanted
// edge covers the same pixels on every renderer (axis-aligned boxes cover the same either way).
ShapeVertex FillCorner(float x, float y, DWORD color) {
    return Vertex(x - 0.5f, y - 0.5f, color);
}

ShapeVertex FillCorner(int x, int y, DWORD color) {
    return FillCorner(static_cast<float>(x), static_cast<float>(y), color);
}

// Appends an axis-aligned quad as two triangles of the batch's triangle list.
void WriteQuad(ShapeVertex* v, int x1, int y1, int x2, int y2, DWORD color) {
    v[0] = Vertex(x1, y1, color);
    v[1] = Vertex(x2, y1, color);
    v[2] = Vertex(x1, y2, color);
    v[3] = Vertex(x2, y2, color);
    v[4] = Vertex(x1, y2, color);
    v[5] = Vertex(x2, y1, color);
}

void Order(int& a, int& b) {
    if (a > b) std::swap(a, b);
}

void DrawDirect(D3DPRIMITIVETYPE type, int primitives, const ShapeVertex* vertices) {
    if (primitives <= 0) return;
    G_D3D9_DrawPrimitiveUP(type, static_cast<UINT>(primitives), vertices, sizeof(ShapeVertex));
    G_D3D9_CountDrawCall();
}

// Points or spans gathered in work buffer 0 and drawn in blocks of one buffer.
class BlockDrawer {
  public:
    BlockDrawer(D3DPRIMITIVETYPE type, DWORD color)
        : type_(type),
          color_(color),
          vertices_(static_cast<ShapeVertex*>(GraphicsSystemState.WorkBuffers[0])) {
        G_D3D9_SelectBatchVertexFormat(1);
    }
    void Add(float x, float y) {
        vertices_[count_++] = Vertex(x, y, color_);
        if (count_ == kPointBlock) Finish();
    }
    void Finish() {
        DrawDirect(type_, type_ == D3DPT_POINTLIST ? count_ : count_ / 2, vertices_);
        count_ = 0;
    }

  private:
    D3DPRIMITIVETYPE type_;
    DWORD color_;
    ShapeVertex* vertices_;
    int count_ = 0;
};

bool PointBuffer() {
    return EnsureGraphicsWorkBuffer(0, kPointBlock * sizeof(ShapeVertex)) == 0;
}

// One byte per scanline down to the draw area's bottom: which rows a filled shape has drawn.
unsigned char* RowMap() {
    const LONG bottom = Draw().DrawArea.bottom > 0 ? Draw().DrawArea.bottom : 1;
    if (EnsureGraphicsWorkBuffer(1, static_cast<std::size_t>(bottom)) != 0) return nullptr;
    auto* map = static_cast<unsigned char*>(GraphicsSystemState.WorkBuffers[1]);
    std::memset(map, 0, static_cast<std::size_t>(bottom));
    return map;
}

// Points of an outline, kept when they lie in the draw area.
class PointPlotter {
  public:
    PointPlotter(DWORD color, int xPull, int yPull, int cx, int cy)
        : out_(D3DPT_POINTLIST, color), xPull_(xPull), yPull_(yPull), cx_(cx), cy_(cy) {}
    // A point at offset (dx, dy) from the centre; points right of and below the centre move by
    // the pulls.
    void Offset(long long dx, long long dy) {
        long long x = cx_ + dx, y = cy_ + dy;
        if (dx > 0) x -= xPull_;
        if (dy > 0) y -= yPull_;
        const RECT& a = Draw().DrawArea;
        if (x < a.left || x >= a.right || y < a.top || y >= a.bottom) return;
        out_.Add(static_cast<float>(x), static_cast<float>(y));
    }
    void Symmetric(long long dx, long long dy) {
        Offset(dx, dy);
        Offset(-dx, dy);
        Offset(dx, -dy);
        Offset(-dx, -dy);
    }
    void Finish() { out_.Finish(); }

  private:
    BlockDrawer out_;
    int xPull_, yPull_;
    long long cx_, cy_;
};

// Spans of a filled shape: each scanline is drawn once, by the first span that reaches it.
class SpanFiller {
  public:
    SpanFiller(DWORD color, unsigned char* rows, bool offsets)
        : out_(D3DPT_LINELIST, color), rows_(rows), offsets_(offsets) {}
    void Span(long long y, long long x1, long long x2) {
        const RECT& a = Draw().DrawArea;
        if (y < a.top || y >= a.bottom || x2 < a.left || x1 >= a.right) return;
        if (rows_ != nullptr && rows_[y]) return;
        if (x1 < a.left) x1 = a.left;
        if (x2 > a.right - 1) x2 = a.right - 1;
        const float start = offsets_ ? D3D9BackEnd.spanStartOffset : 0.0f;
        const float end = offsets_ ? D3D9BackEnd.spanEndOffset : 0.0f;
        out_.Add(static_cast<float>(x1) + start, static_cast<float>(y));
        out_.Add(static_cast<float>(x2 + 1) + end, static_cast<float>(y));
        if (rows_ != nullptr) rows_[y] = 1;
    }
    void Finish() { out_.Finish(); }

  private:
    BlockDrawer out_;
    unsigned char* rows_;
    bool offsets_;
};

thread_local std::uint64_t ovalStepsWalked = 0;

void LogFillBufferFailure() {
    WriteLogText("メモリの確保に失敗しました in G_D3D_DrawCircle\n");
}

// Which offsets from the centre of a circle or ellipse can put a pixel in the draw area, along
// each axis: none beyond the farthest column and row of the area (one more for the pulls), none
// short of the nearest (one less). No walk needs to go where its offsets lie outside them.
struct Reach {
    long long x, y;          // the farthest
    long long nearX, nearY;  // the nearest
};

Reach AreaReach(long long cx, long long cy) {
    const RECT& a = Draw().DrawArea;
    const long long left = a.left, right = a.right - 1, top = a.top, bottom = a.bottom - 1;
    const auto nearest = [](long long c, long long low, long long high) {
        const long long d = c < low ? low - c : c > high ? c - high : 0;
        return d > 0 ? d - 1 : 0;
    };
    return {std::max(std::llabs(left - cx), std::llabs(right - cx)) + 1,
            std::max(std::llabs(top - cy), std::llabs(bottom - cy)) + 1, nearest(cx, left, right),
            nearest(cy, top, bottom)};
}

// Whether the box of columns left..right and rows top..bottom (inclusive) meets the draw area.
bool MeetsArea(long long left, long long top, long long right, long long bottom) {
    const RECT& a = Draw().DrawArea;
    return right >= a.left && left < a.right && bottom >= a.top && top < a.bottom;
}

// The walk of an ellipse along its major axis: M the offset along the major axis, m across it.
struct EllipseWalk {
    long long R, r, k;
    long long M, m = 0, acc = 0, d1, d2;
    bool advancedMinor = false, changed = false;

    EllipseWalk(long long major, long long minor)
        : R(major),
          r(minor),
          k(major * major / minor),
          M(major),
          d1(3 - 2 * major),
          d2(3 - 4 * major) {}

    void Accumulate() {
        acc += r;
        if (acc >= k) {
            ++m;
            acc -= k;
            advancedMinor = true;
        }
    }
    void SkipQuietSteps() { SkipQuietOvalSteps(acc, r, k, d1, d2, m); }
    // Puts the walk where it leaves the first major offset at or below the target, when the
    // offsets above it draw nothing that can be seen and the walk gets there by skipping them,
    // before the diagonal or past it (SeekOvalWalk). False, the walk unmoved, otherwise.
    bool SkipTo(long long target) {
        if (M <= target) return false;
        OvalWalkState s{M, m, acc, d1, d2};
        if (!SeekOvalWalk(R, r, target, &s) || s.major >= M) return false;
        M = s.major;
        m = s.minor;
        acc = s.acc;
        d1 = s.decision;
        d2 = s.companion;
        advancedMinor = changed = false;
        return true;
    }
    // The first step of a filled wide ellipse is taken alone: whether it moved anything decides
    // its first rows.
    void Step(bool jump = true) {
        ++ovalStepsWalked;
        if (jump) SkipQuietSteps();
        advancedMinor = false;
        changed = false;
        if (d1 < 0) {
            Accumulate();
            d1 += 2 + 4 * m;
            d2 += 4 * m;
            changed = advancedMinor;
            return;
        }
        --M;
        changed = true;
        if (d2 < 0) {
            Accumulate();
            d1 += 2 + 4 * (m - M);
            d2 += 2 + 4 * (m - M);
        } else {
            d1 -= 4 * M;
            d2 += 2 - 4 * M;
        }
    }
};

}  // namespace

int G_D3D9_FillRectangle(int x1, int y1, int x2, int y2, std::uint32_t color) {
    if (BeginShape(false) != 0) return -1;
    Order(x1, x2);
    Order(y1, y2);
    RECT r{x1, y1, x2, y2};
    ClipRectangle(&r, &Draw().DrawArea);
    if (r.right <= r.left || r.bottom <= r.top) return 0;
    const DWORD c = ShapeColor(color);
    auto* v = static_cast<ShapeVertex*>(G_D3D9_BeginBatchAppend(6, D3DPT_TRIANGLELIST));
    WriteQuad(v, r.left, r.top, r.right, r.bottom, c);
    G_D3D9_EndBatchAppend(6);
    return 0;
}

int G_D3D9_OutlineRectangle(int x1, int y1, int x2, int y2, std::uint32_t color) {
    if (BeginShape(false) != 0) return -1;
    const DWORD c = ShapeColor(color);
    RECT bars[4];
    const int count = BoxBorderBarsInArea(x1, y1, x2, y2, Draw().DrawArea, bars);
    for (int i = 0; i < count; ++i) {
        auto* v = static_cast<ShapeVertex*>(G_D3D9_BeginBatchAppend(6, D3DPT_TRIANGLELIST));
        WriteQuad(v, bars[i].left, bars[i].top, bars[i].right, bars[i].bottom, c);
        G_D3D9_EndBatchAppend(6);
    }
    return 0;
}

int G_D3D9_DrawLineSegment(int x1, int y1, int x2, int y2, std::uint32_t color) {
    if (BeginShape(false) != 0) return -1;
    if (x1 == x2 && y1 == y2) return 0;
    const DWORD c = ShapeColor(color);
    // A line is laid as the software renderer's runs of one row or column, each drawn from its
    // left or top end and stopping a tenth of a pixel short of its far end: the device's own
    // choice of pixels along a slant, and of its first and last pixel (a line drawn upwards from
    // a pixel centre may leave out that pixel), differs from the software renderer's and between
    // devices.
    ForEachMemImgLineRun(x1, y1, x2, y2, Draw().DrawArea, [c](int ax, int ay, int bx, int by) {
        auto* v = static_cast<ShapeVertex*>(G_D3D9_BeginBatchAppend(2, D3DPT_LINELIST));
        v[0] = Vertex(ax, ay, c);
        v[1] = ay == by ? Vertex(static_cast<float>(bx) - 0.1f, static_cast<float>(by), c)
                        : Vertex(static_cast<float>(bx), static_cast<float>(by) - 0.1f, c);
        G_D3D9_EndBatchAppend(2);
    });
    return 0;
}

int G_D3D9_DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t color,
                             int fill) {
    if (BeginShape(false) != 0) return -1;
    if (!fill) {
        // The outline is the triangle's three one-pixel lines, each from its corner towards the
        // next, laid as lines are: the device's own choice of pixels along a slanted edge, and of
        // an edge's first and last pixel, differs from the software renderer's.
        G_D3D9_DrawLineSegment(x1, y1, x2, y2, color);
        G_D3D9_DrawLineSegment(x2, y2, x3, y3, color);
        G_D3D9_DrawLineSegment(x3, y3, x1, y1, color);
        return 0;
    }
    const DWORD c = ShapeColor(color);
    // Under culling the triangle is turned so that its winding is the one drawn.
    const long long cross = (static_cast<long long>(x2) - x1) * (static_cast<long long>(y3) - y1) -
                            (static_cast<long long>(x3) - x1) * (static_cast<long long>(y2) - y1);
    const int cull = Draw().CullMode;
    const bool turn = (cull == 1 && cross < 1) || (cull == 2 && cross >= 0);
    auto* v = static_cast<ShapeVertex*>(G_D3D9_BeginBatchAppend(3, D3DPT_TRIANGLELIST));
    v[0] = FillCorner(x1, y1, c);
    v[1] = turn ? FillCorner(x3, y3, c) : FillCorner(x2, y2, c);
    v[2] = turn ? FillCorner(x2, y2, c) : FillCorner(x3, y3, c);
    G_D3D9_EndBatchAppend(3);
    return 0;
}

int G_D3D9_DrawQuadShape(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                         float y4, std::uint32_t color, int fill) {
    if (BeginShape(true) != 0) return -1;
    const DWORD c = ShapeColor(color);
    G_D3D9_ChangeFVF(kShapeFvf);
    if (!fill) {
        const ShapeVertex v[5] = {Vertex(x1, y1, c), Vertex(x2, y2, c), Vertex(x3, y3, c),
                                  Vertex(x4, y4, c), Vertex(x1, y1, c)};
        DrawDirect(D3DPT_LINESTRIP, 4, v);
        return 0;
    }
    // Two triangles over the diagonal p2-p4, turned so that the strip is not folded.
    const float c1 = (x2 - x1) * (y4 - y1) - (y2 - y1) * (x4 - x1);
    const float c2 = (y2 - y3) * (x4 - x3) - (x2 - x3) * (y4 - y3);
    const bool swap = c1 < 0.0f || (c1 <= 0.0f && c2 <= 0.0f);
    ShapeVertex v[4] = {FillCorner(x1, y1, c), FillCorner(x2, y2, c), FillCorner(x4, y4, c),
                        FillCorner(x3, y3, c)};
    if (swap) std::swap(v[1], v[2]);
    DrawDirect(D3DPT_TRIANGLESTRIP, 2, v);
    return 0;
}

int G_D3D_DrawCircle(int x, int y, int r, std::uint32_t color, int fill, int xPull, int yPull) {
    if (BeginShape(true) != 0) return -1;
    if (!PointBuffer()) return -1;
    const DWORD c = ShapeColor(color);
    const int xp = xPull ? 1 : 0, yp = yPull ? 1 : 0;
    long long row = r, d = 3 - 2 * static_cast<long long>(r);
    const long long rr = std::llabs(static_cast<long long>(r));
    if (!MeetsArea(x - rr - 1, y - rr - 1, x + rr + 1, y + rr + 1)) return 0;
    const Reach reach = AreaReach(x, y);
    if (!fill) {
        PointPlotter plot(c, xp, yp, x, y);
        if (!yp) {
            plot.Offset(-row, 0);
            plot.Offset(row, 0);
        }
        if (!xp) {
            plot.Offset(0, row);
            plot.Offset(0, -row);
        }
        if (d >= 0) {
            --row;
            d -= 4 * row;
        }
        d += 6;
        // Each point lies i from the centre along one axis and row >= i along the other: past
        // the nearer reach, none can be seen.
        // Nor short of the nearer near reach, which row comes under as it shrinks.
        const long long last = std::min(reach.x, reach.y);
        const long long nearest = std::min(reach.nearX, reach.nearY);
        for (long long i = 1; i <= row && i <= last && row >= nearest; ++i) {
            ++ovalStepsWalked;
            plot.Symmetric(i, row);
            plot.Symmetric(row, i);
            if (d >= 0) {
                --row;
                d -= 4 * row;
            }
            d += 4 * i + 6;
        }
        plot.Finish();
        return 0;
    }
    unsigned char* rows = RowMap();
    if (rows == nullptr) {
        LogFillBufferFailure();
        return -1;
    }
    SpanFiller fill_(c, rows, true);
    const long long cx = x, cy = y;
    if (!yp) fill_.Span(cy, cx - row, cx + row - xp);
    if (d >= 0) {
        fill_.Span(cy + row - yp, cx, cx - xp);
        fill_.Span(cy - row, cx, cx - xp);
        --row;
        d -= 4 * row;
    }
    d += 6;
    // The spans lie on rows i and row >= i from the centre: past the reach, or with row short of
    // the near reach, on none that can be seen.
    for (long long i = 1; i <= row && i <= reach.y && row >= reach.nearY; ++i) {
        ++ovalStepsWalked;
        fill_.Span(cy + i - yp, cx - row, cx + row - xp);
        fill_.Span(cy - i, cx - row, cx + row - xp);
        if (d >= 0) {
            fill_.Span(cy + row - yp, cx - i, cx + i - xp);
            fill_.Span(cy - row, cx - i, cx + i - xp);
            --row;
            d -= 4 * row;
        }
        d += 4 * i + 6;
    }
    fill_.Finish();
    return 0;
}

int G_D3D9_DrawEllipse(int x, int y, int rx, int ry, std::uint32_t color, int fill, int xPull,
                       int yPull) {
    if (!G_D3D9_DeviceExists()) return -1;
    const long long ax = std::llabs(rx), ay = std::llabs(ry);
    if (ax == 0 || ay == 0) return -1;
    if (BeginShape(true) != 0) return -1;
    if (!PointBuffer()) return -1;
    const DWORD c = ShapeColor(color);
    const int xp = xPull ? 1 : 0, yp = yPull ? 1 : 0;
    const long long cx = x, cy = y;
    if (!MeetsArea(cx - ax - 1, cy - ay - 1, cx + ax + 1, cy + ay + 1)) return 0;
    // Tall ellipses walk down the rows, wide ones along the columns.
    const bool tall = ax < ay;
    EllipseWalk w(tall ? ay : ax, tall ? ax : ay);
    // How far the major and the minor offset may go and still be seen. The minor offset only
    // grows as the walk goes on and the major one only shrinks.
    const Reach reach = AreaReach(cx, cy);
    const long long majorReach = tall ? reach.y : reach.x, minorReach = tall ? reach.x : reach.y;
    const long long majorNear = tall ? reach.nearY : reach.nearX;
    if (!fill) {
        PointPlotter plot(c, xp, yp, x, y);
        // (major, minor) offsets as (dx, dy).
        const auto at = [&](long long major, long long minor, bool symmetric) {
            const long long dx = tall ? minor : major, dy = tall ? major : minor;
            if (symmetric) {
                plot.Symmetric(dx, dy);
                return;
            }
            plot.Offset(dx, dy);
            plot.Offset(-dx, -dy);
        };
        // The end points of the major axis lie on the centre row (wide) or column (tall).
        if (!(tall ? xp : yp)) at(w.R, 0, false);
        w.Step();
        w.SkipTo(majorReach + 1);
        bool past = false;
        while (w.M > 0) {
            if (w.m > minorReach || w.M < majorNear) {
                past = true;
                break;
            }
            if (w.changed) at(w.M, w.m, true);
            w.Step();
        }
        if (!past && !(tall ? yp : xp)) at(0, w.m, false);
        plot.Finish();
        return 0;
    }
    unsigned char* rows = RowMap();
    if (rows == nullptr) {
        LogFillBufferFailure();
        return -1;
    }
    SpanFiller fill_(c, rows, true);
    if (tall) {
        // One span on each of the rows M above and below the centre, as wide as the minor offset
        // where the walk leaves M. The rows farther than the reach are not walked.
        w.Step();
        w.SkipTo(majorReach + 1);
        while (w.M >= majorNear) {
            if (w.d1 >= 0) {
                if (w.m > minorReach) {
                    // This row's span and those of every row nearer the centre cross the whole
                    // area.
                    for (long long M = std::min(w.M, majorReach); M >= 0; --M) {
                        fill_.Span(cy - M, cx - w.m, cx + w.m - xp);
                        fill_.Span(cy + M - yp, cx - w.m, cx + w.m - xp);
                    }
                    break;
                }
                fill_.Span(cy - w.M, cx - w.m, cx + w.m - xp);
                fill_.Span(cy + w.M - yp, cx - w.m, cx + w.m - xp);
            }
            w.Step();
        }
    } else {
        if (!yp) fill_.Span(cy, cx - w.R, cx + w.R - xp);
        w.Step(false);
        bool emit = w.advancedMinor || w.changed;
        // Each minor offset the walk reaches draws its two rows as wide as the major offset then:
        // while that is beyond the reach, across the whole area. Those rows are drawn so, and the
        // walk is put past them.
        const long long m0 = w.m, M0 = w.M;
        if (w.SkipTo(majorReach + 1)) {
            for (long long m = emit ? m0 : m0 + 1; m <= w.m && m <= minorReach; ++m) {
                fill_.Span(cy + m - yp, cx - M0, cx + M0 - xp);
                fill_.Span(cy - m, cx - M0, cx + M0 - xp);
            }
            emit = false;
        }
        // Nor once the spans, as wide as the major offset, fall short of the area.
        while (w.M >= majorNear && w.m <= minorReach) {
            if (emit) {
                fill_.Span(cy + w.m - yp, cx - w.M, cx + w.M - xp);
                fill_.Span(cy - w.m, cx - w.M, cx + w.M - xp);
            }
            w.Step();
            emit = w.advancedMinor;
        }
    }
    fill_.Finish();
    return 0;
}

namespace {

int DrawThickSpans(DWORD color, const ThickSpanRow* table) {
    SpanFiller out(color, nullptr, false);
    const RECT& a = Draw().DrawArea;
    for (LONG row = a.top < 0 ? 0 : a.top; row < a.bottom; ++row) {
        const ThickSpanRow& s = table[row];
        if (s.Flags == 0) continue;
        if ((s.Flags & 0xC) && s.InnerRight > s.InnerLeft) {
            out.Span(row, s.OuterLeft, s.InnerLeft);
            out.Span(row, s.InnerRight, s.OuterRight);
        } else {
            out.Span(row, s.OuterLeft, s.OuterRight);
        }
    }
    out.Finish();
    return 0;
}

// The span table in work buffer 1, cleared, for the rows down to the draw area's bottom.
ThickSpanRow* SpanTable() {
    const LONG bottom = Draw().DrawArea.bottom > 0 ? Draw().DrawArea.bottom : 1;
    const std::size_t bytes = static_cast<std::size_t>(bottom) * sizeof(ThickSpanRow);
    if (EnsureGraphicsWorkBuffer(1, bytes) != 0) return nullptr;
    auto* table = static_cast<ThickSpanRow*>(GraphicsSystemState.WorkBuffers[1]);
    std::memset(table, 0, bytes);
    return table;
}

}  // namespace

std::uint64_t D3D9OvalStepsWalked() {
    return ovalStepsWalked;
}

int G_D3D9_DrawThickCircle(int x, int y, int r, std::uint32_t color, int thickness) {
    if (!G_D3D9_DeviceExists() || thickness <= 1) return -1;
    if (BeginShape(true) != 0 || !PointBuffer()) return -1;
    ThickSpanRow* table = SpanTable();
    if (table == nullptr) return -1;
    const DWORD c = ShapeColor(color);
    ComputeThickCircleSpans(x, y, r, thickness, table);
    return DrawThickSpans(c, table);
}

int G_D3D9_DrawThickEllipse(int x, int y, int rx, int ry, std::uint32_t color, int thickness) {
    if (!G_D3D9_DeviceExists() || thickness <= 1) return -1;
    if (BeginShape(true) != 0 || !PointBuffer()) return -1;
    ThickSpanRow* table = SpanTable();
    if (table == nullptr) return -1;
    const DWORD c = ShapeColor(color);
    if (ComputeThickOvalSpans(x, y, rx, ry, thickness, table) < 0) return 0;
    return DrawThickSpans(c, table);
}

}  // namespace ZiDaz
