// The Direct3D 11 targets of the front end's shape primitives: filled and outlined rectangles,
// one-pixel lines, triangles, four-corner shapes, circles and ellipses, the caller's vertex lists
// and lists of quads of one graph. Rectangles, lines, triangles, four-corner shapes and quad lists
// go into the vertex batch; circles and ellipses are walked on the processor into points or one
// span per pixel row and drawn at once in blocks of 2,000 vertices; the caller's vertex list is
// drawn at once.
//
// The geometry is kept apart from the device in small functions that write vertices into the
// caller's array, so that what each shape hands the device can be checked without one.
#pragma once

#include <cstdint>

#include "Main/DxGraphicsDraw.h"
#include "platform/WinTypes.h"

namespace ZiDaz {

struct GraphHandleRecord;
struct GraphicsBackendTable;

// The untextured vertex (VERTEX_NOTEX_2D): screen position, depth, rhw 1, colour.
struct D3D11ShapeVertex {
    float x, y, z, rhw;
    std::uint32_t color;
};
static_assert(sizeof(D3D11ShapeVertex) == 20);

// ---- Geometry (no device) ----

// A shape's colour (0x00RRGGBB as the front end gives it) under the current vertex colour, whose
// bytes in memory are blue, green, red brightness and alpha: each channel scaled by its
// brightness byte and truncated; alpha kept. bgra 1 writes the bytes B, G, R, A in memory (every
// Direct3D 11 device), 0 R, G, B, A.
std::uint32_t D3D11ShapeColor(std::uint32_t color, std::uint32_t current, int bgra);

// Each writes the shape's vertices into out and returns how many (0 for nothing to draw).
// Filled rectangle, ordered and clipped to the area: 6 vertices (two triangles) or 0.
int D3D11FillRectangleVertices(int x1, int y1, int x2, int y2, const RECT& area, float z,
                               std::uint32_t color, D3D11ShapeVertex out[6]);
// Four one-pixel bars that never overlap, each clipped to the area: 6 vertices for each bar that
// shows there (24 for a border wholly inside).
int D3D11OutlineRectangleVertices(int x1, int y1, int x2, int y2, const RECT& area, float z,
                                  std::uint32_t color, D3D11ShapeVertex out[24]);
// Through the pixel centres, an axis-parallel line a tenth of a pixel short at its far end so
// that the end point is not drawn: 2 vertices, or 0 for equal points.
int D3D11LineVertices(int x1, int y1, int x2, int y2, float z, std::uint32_t color,
                      D3D11ShapeVertex out[2]);
// A filled triangle: 3 vertices turned to the winding the cull mode keeps (0 none, 1, 2).
int D3D11TriangleVertices(int x1, int y1, int x2, int y2, int x3, int y3, int cullMode, float z,
                          std::uint32_t color, D3D11ShapeVertex out[3]);
// Filled: 6 vertices (P1 P2 P4, P3 P4 P2); outline: 8 (four segments of a line list).
int D3D11QuadVertices(const float corners[8], int fill, float z, std::uint32_t color,
                      D3D11ShapeVertex out[8]);

// Gathers the points or spans of a circle or an ellipse, keeps those inside the draw area, and
// hands them to draw in blocks of at most capacity vertices (a point list for points, a line list
// for spans).
class D3D11ShapeEmitter {
  public:
    using DrawBlock = int (*)(void* context, int topology, const D3D11ShapeVertex* vertices,
                              int count);
    // rowsDone: one byte per row from 0 to area.bottom - 1 (zeroed), for filled shapes whose rows
    // must be drawn once; null for thick outlines. spanY: where a span lies in its row (0.2 for
    // filled shapes, 0.1 for thick outlines).
    D3D11ShapeEmitter(const RECT& area, float z, std::uint32_t color, D3D11ShapeVertex* buffer,
                      int capacity, unsigned char* rowsDone, float spanY, DrawBlock draw,
                      void* context);
    void Point(long long x, long long y);
    // Pixels xs..xe (inclusive) of row y.
    void Span(long long y, long long xs, long long xe);
    // Draws what remains.
    void Finish();
    const RECT& Area() const { return area_; }

  private:
    void Add(int topology, float x, float y);

    RECT area_;
    float z_;
    std::uint32_t color_;
    D3D11ShapeVertex* buffer_;
    int capacity_;
    unsigned char* rowsDone_;
    float spanY_;
    DrawBlock draw_;
    void* context_;
    int count_ = 0;
    int topology_ = 0;
};

// The walks. The ellipse's radii are taken as absolute values and must not be 0.
void D3D11WalkCircle(D3D11ShapeEmitter& out, int cx, int cy, int radius, int fill);
void D3D11WalkEllipse(D3D11ShapeEmitter& out, int cx, int cy, int rx, int ry, int fill);
// The steps the walks of this thread have taken (each jump counts as one): what a walk costs,
// whatever the machine's speed.
std::uint64_t D3D11ShapeWalkSteps();
// The rows top..bottom - 1 of a ring's span table: two spans where the ring has a hole, else one.
void D3D11WalkThickSpans(D3D11ShapeEmitter& out, const ThickSpanRow* table, int top, int bottom);

// ---- Device ----
// All return -1 without a device.

int G_D3D11_FillRectangle(int x1, int y1, int x2, int y2, std::uint32_t color);
int G_D3D11_OutlineRectangle(int x1, int y1, int x2, int y2, std::uint32_t color);
// Equal end points draw nothing and return 0.
int G_D3D11_DrawLineSegment(int x1, int y1, int x2, int y2, std::uint32_t color);
int G_D3D11_DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t color,
                              int fill);
int G_D3D11_DrawQuadShape(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                          float y4, std::uint32_t color, int fill);
// The two trailing ints are 0 from every caller and not used.
int G_D3D11_DrawCircle(int x, int y, int radius, std::uint32_t color, int fill, int, int);
// -1 for a thickness below 2, before anything else.
int G_D3D11_DrawThickCircle(int x, int y, int radius, std::uint32_t color, int thickness);
// -1 for a radius of 0.
int G_D3D11_DrawEllipse(int x, int y, int rx, int ry, std::uint32_t color, int fill, int, int);
// -1 for a thickness of 1 or less and for a ring the span table cannot hold.
int G_D3D11_DrawThickEllipse(int x, int y, int rx, int ry, std::uint32_t color, int thickness);
// The caller's vertices drawn at once, with the graph's texture piece or none. The caller's array
// is only read. A triangle fan (6), which Direct3D 11 cannot draw, is drawn as a triangle list.
int G_D3D11_DrawUserVertices2D(const VERTEX2D* vertices, int count, int primitive,
                               GraphHandleRecord* graph, int transparent, int settings3D,
                               int piece);
// Quads of one graph of a single texture piece; -1 for a graph of several pieces.
int G_D3D11_DrawGraphList(const GraphQuadList* list, GraphHandleRecord* graph,
                          GraphHandleRecord* blend);

// The kind-2 table's shape entries (the front end's argument lists).
void G_D3D11_InstallShapes(GraphicsBackendTable& table);

}  // namespace ZiDaz
