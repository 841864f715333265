// Shape drawing on the Direct3D 11 device. Rectangles, lines, triangles and four-corner shapes
// share the 2D vertex batch with the graph draws; circles and ellipses draw their points and spans
// at once from work buffer 0, so they first draw whatever the batch holds.
#include "Main/Windows/DxD3D11Shapes.h"

#include <cstring>
#include <utility>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxLog.h"
#include "Main/DxMemImgLineRuns.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Batch.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxDeviceTexelTie.h"

namespace ZiDaz {

namespace {

constexpr std::uint32_t kShapeFlags = DRAWPREP_SHAPE;
constexpr int kTriangleList = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
constexpr int kLineList = D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
constexpr int kBlockVertices = 2000;  // work buffer 0: 40,000 bytes

DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

float Depth() {
    return Draw().TwoDimDepth;
}

std::uint32_t Color(std::uint32_t color) {
    return D3D11ShapeColor(color, D3D11TargetState.drawColor,
                           GraphicsSystemState.VertexColorIsBgra);
}

// Binds the draw texture (null for none) and brings the draw settings in for a draw of the kind
// flags says; -1 without a device.
int OpenDraw(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, std::uint32_t flags) {
    if (!G_D3D11_DeviceExists()) return -1;
    if (D3D11DrawSettingCache.drawTexture != texture) G_D3D11_ChangeDrawTexture(texture, view);
    G_D3D11_PrepareDrawSettings(flags);
    return 0;
}

// The opening of every untextured shape: no draw texture, the settings of an untextured draw.
int OpenShape() {
    return OpenDraw(nullptr, nullptr, kShapeFlags);
}

// A graph draw's word: the transparency flag and what the image holds.
std::uint32_t GraphFlags(const GraphHandleRecord* graph, int transparent) {
    std::uint32_t flags = DRAWPREP_GRAPH;
    if (transparent) flags |= DRAWPREP_TRANSPARENT;
    if (graph->Image != nullptr && graph->Image->Format.Alpha) flags |= DRAWPREP_IMAGE_ALPHA;
    if (graph->Image != nullptr && graph->Image->Format.KeyAlpha) flags |= DRAWPREP_IMAGE_COLORKEY;
    return flags;
}

const D3D11TextureData* PieceData(const GraphDrawPiece& piece) {
    return piece.Piece != nullptr ? static_cast<const D3D11TextureData*>(piece.Piece->Texture)
                                  : nullptr;
}

int OpenGraphDraw(const GraphDrawPiece& piece, std::uint32_t flags) {
    const D3D11TextureData* t = PieceData(piece);
    if (t == nullptr) return -1;
    return OpenDraw(t->Texture, t->View, flags);
}

// Writes n vertices into the batch under the room contract.
void Batch(const D3D11ShapeVertex* vertices, int n, int topology) {
    void* room = G_D3D11_ReserveBatchVertices(n, topology);
    if (room == nullptr) return;
    std::memcpy(room, vertices, sizeof(D3D11ShapeVertex) * static_cast<std::size_t>(n));
    G_D3D11_CommitBatchVertices(n);
}

// The opening of the shapes drawn at once: what the batch and a deferred model hold comes first.
void DrawPendingFirst() {
    G_D3D11_FlushVertexBatch(0, 0);
    FlushPendingModelDraw();
}

int DrawBlock(void*, int topology, const D3D11ShapeVertex* vertices, int count) {
    return G_D3D11_DrawVertexArray(kBatchVertexNoTex2D, topology, vertices, count, 1);
}

D3D11ShapeVertex* BlockBuffer() {
    if (EnsureGraphicsWorkBuffer(0, kBlockVertices * sizeof(D3D11ShapeVertex)) != 0) return nullptr;
    return static_cast<D3D11ShapeVertex*>(GraphicsSystemState.WorkBuffers[0]);
}

// Rows 0 to the draw area's bottom - 1 of work buffer 1, zeroed, each `bytes` wide; null when the
// buffer cannot grow.
void* RowTable(std::size_t bytes) {
    const LONG bottom = Draw().DrawArea.bottom > 0 ? Draw().DrawArea.bottom : 1;
    const std::size_t size = static_cast<std::size_t>(bottom) * bytes;
    if (EnsureGraphicsWorkBuffer(1, size) != 0) return nullptr;
    std::memset(GraphicsSystemState.WorkBuffers[1], 0, size);
    return GraphicsSystemState.WorkBuffers[1];
}

// The common part of the walked shapes after their own argument checks.
struct Walked {
    D3D11ShapeVertex* buffer = nullptr;
    std::uint32_t color = 0;
};

int OpenWalked(Walked* w) {
    DrawPendingFirst();
    if (!G_D3D11_DeviceExists()) return -1;
    w->buffer = BlockBuffer();
    if (w->buffer == nullptr) return -1;
    if (OpenShape() != 0) return -1;
    w->color = Color(w->color);
    return 0;
}

D3D11ShapeEmitter Emitter(const Walked& w, unsigned char* rows, float spanY) {
    return D3D11ShapeEmitter(Draw().DrawArea, Depth(), w.color, w.buffer, kBlockVertices, rows,
                             spanY, &DrawBlock, nullptr);
}

void LogFillBufferFailure() {
    WriteLogTextUtf16(u"メモリの確保に失敗しました in G_D3D_DrawCircle\n");
}

}  // namespace

int G_D3D11_FillRectangle(int x1, int y1, int x2, int y2, std::uint32_t color) {
    if (!G_D3D11_DeviceExists()) return -1;
    D3D11ShapeVertex v[6];
    // The clip comes first: a rectangle outside the area touches no state.
    if (D3D11FillRectangleVertices(x1, y1, x2, y2, Draw().DrawArea, Depth(), 0, v) == 0) return 0;
    if (OpenShape() != 0) return -1;
    const std::uint32_t c = Color(color);
    for (D3D11ShapeVertex& p : v) p.z = Depth(), p.color = c;
    Batch(v, 6, kTriangleList);
    return 0;
}

int G_D3D11_OutlineRectangle(int x1, int y1, int x2, int y2, std::uint32_t color) {
    if (OpenShape() != 0) return -1;
    D3D11ShapeVertex v[24];
    Batch(v,
          D3D11OutlineRectangleVertices(x1, y1, x2, y2, Draw().DrawArea, Depth(), Color(color), v),
          kTriangleList);
    return 0;
}

int G_D3D11_DrawLineSegment(int x1, int y1, int x2, int y2, std::uint32_t color) {
    if (!G_D3D11_DeviceExists()) return -1;
    if (x1 == x2 && y1 == y2) return 0;
    if (OpenShape() != 0) return -1;
    D3D11ShapeVertex v[2];
    const std::uint32_t c = Color(color);
    // A line is laid as the software renderer's runs of one row or column inside the draw area,
    // each drawn from its left or top end: the device's own choice of pixels along a slant, and of
    // its first and last pixel, differs from the software renderer's and between devices, and a
    // level or upright line reaching near the ends of the int range, handed over whole, did not
    // survive single precision and drew nothing.
    ForEachMemImgLineRun(x1, y1, x2, y2, Draw().DrawArea, [&](int ax, int ay, int bx, int by) {
        Batch(v, D3D11LineVertices(ax, ay, bx, by, Depth(), c, v), kLineList);
    });
    return 0;
}

int G_D3D11_DrawTriangleShape(int x1, int y1, int x2, int y2, int x3, int y3, std::uint32_t color,
                              int fill) {
    if (OpenShape() != 0) return -1;
    if (!fill) {
        // The outline is the triangle's three one-pixel lines, each from its corner towards the
        // next, laid as lines are: the device's own choice of pixels along a slanted edge, and of
        // an edge's first and last pixel, differs from the software renderer's.
        G_D3D11_DrawLineSegment(x1, y1, x2, y2, color);
        G_D3D11_DrawLineSegment(x2, y2, x3, y3, color);
        G_D3D11_DrawLineSegment(x3, y3, x1, y1, color);
        return 0;
    }
    D3D11ShapeVertex v[3];
    const int n =
        D3D11TriangleVertices(x1, y1, x2, y2, x3, y3, Draw().CullMode, Depth(), Color(color), v);
    Batch(v, n, kTriangleList);
    return 0;
}

int G_D3D11_DrawQuadShape(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                          float y4, std::uint32_t color, int fill) {
    if (OpenShape() != 0) return -1;
    const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    D3D11ShapeVertex v[8];
    const int n = D3D11QuadVertices(corners, fill, Depth(), Color(color), v);
    if (fill) {
        Batch(v, n, kTriangleList);
        return 0;
    }
    for (int i = 0; i < n; i += 2) Batch(v + i, 2, kLineList);
    return 0;
}

int G_D3D11_DrawCircle(int x, int y, int radius, std::uint32_t color, int fill, int, int) {
    Walked w;
    w.color = color;
    if (OpenWalked(&w) != 0) return -1;
    unsigned char* rows = nullptr;
    if (fill) {
        rows = static_cast<unsigned char*>(RowTable(1));
        if (rows == nullptr) {
            LogFillBufferFailure();
            return -1;
        }
    }
    D3D11ShapeEmitter out = Emitter(w, rows, 0.2f);
    D3D11WalkCircle(out, x, y, radius, fill);
    return 0;
}

int G_D3D11_DrawEllipse(int x, int y, int rx, int ry, std::uint32_t color, int fill, int, int) {
    if (!G_D3D11_DeviceExists() || rx == 0 || ry == 0) return -1;
    Walked w;
    w.color = color;
    if (OpenWalked(&w) != 0) return -1;
    unsigned char* rows = nullptr;
    if (fill) {
        rows = static_cast<unsigned char*>(RowTable(1));
        if (rows == nullptr) {
            LogFillBufferFailure();
            return -1;
        }
    }
    D3D11ShapeEmitter out = Emitter(w, rows, 0.2f);
    D3D11WalkEllipse(out, x, y, rx, ry, fill);
    return 0;
}

int G_D3D11_DrawThickCircle(int x, int y, int radius, std::uint32_t color, int thickness) {
    if (thickness < 2) return -1;
    Walked w;
    w.color = color;
    if (OpenWalked(&w) != 0) return -1;
    auto* table = static_cast<ThickSpanRow*>(RowTable(sizeof(ThickSpanRow)));
    if (table == nullptr) return -1;
    ComputeThickCircleSpans(x, y, radius, thickness, table);
    D3D11ShapeEmitter out = Emitter(w, nullptr, 0.1f);
    D3D11WalkThickSpans(out, table, Draw().DrawArea.top, Draw().DrawArea.bottom);
    return 0;
}

int G_D3D11_DrawThickEllipse(int x, int y, int rx, int ry, std::uint32_t color, int thickness) {
    if (thickness <= 1) return -1;
    Walked w;
    w.color = color;
    if (OpenWalked(&w) != 0) return -1;
    auto* table = static_cast<ThickSpanRow*>(RowTable(sizeof(ThickSpanRow)));
    if (table == nullptr) return -1;
    if (ComputeThickOvalSpans(x, y, rx, ry, thickness, table) < 0) return -1;
    D3D11ShapeEmitter out = Emitter(w, nullptr, 0.1f);
    D3D11WalkThickSpans(out, table, Draw().DrawArea.top, Draw().DrawArea.bottom);
    return 0;
}

// ---- Caller vertices and quad lists ----

namespace {

constexpr int kTriangleFan = 6;  // the front end's primitive numbering; Direct3D 11 has no fan

// A fan as the triangle list Direct3D 11 can draw: (0, i, i + 1) for every i.
std::vector<VERTEX2D> FanAsList(const VERTEX2D* vertices, int count) {
    std::vector<VERTEX2D> list;
    if (count < 3) return list;
    list.reserve(static_cast<std::size_t>(count - 2) * 3);
    for (int i = 1; i + 1 < count; ++i) {
        list.push_back(vertices[0]);
        list.push_back(vertices[i]);
        list.push_back(vertices[i + 1]);
    }
    return list;
}

}  // namespace

int G_D3D11_DrawUserVertices2D(const VERTEX2D* vertices, int count, int primitive,
                               GraphHandleRecord* graph, int transparent, int settings3D,
                               int piece) {
    if (!G_D3D11_DeviceExists()) return -1;
    DrawPendingFirst();
    std::uint32_t flags = DRAWPREP_TEXTURE_ADDRESS | DRAWPREP_CULL;
    if (settings3D) flags |= DRAWPREP_DEPTH_SET_2 | DRAWPREP_FOG;
    if (transparent) flags |= DRAWPREP_TRANSPARENT;
    if (graph != nullptr) {
        flags |= GraphFlags(graph, transparent);
        if (piece < 0 || piece >= graph->DrawPieceCount) return -1;
        if (OpenGraphDraw(graph->Pieces()[piece], flags) != 0) return -1;
    } else if (OpenDraw(nullptr, nullptr, flags) != 0) {
        return -1;
    }
    if (vertices == nullptr || count <= 0) return 0;
    // The vertices are drawn from a copy whenever they must change, so the caller's array is
    // never written (it may be shared with a loader or be read-only).
    std::vector<VERTEX2D> copy;
    int topology = primitive;
    if (primitive == kTriangleFan) {
        copy = FanAsList(vertices, count);
        if (copy.empty()) return 0;
        topology = kTriangleList;
    } else if (!GraphicsSystemState.VertexColorIsBgra) {
        copy.assign(vertices, vertices + count);
    }
    if (!GraphicsSystemState.VertexColorIsBgra)
        for (VERTEX2D& v : copy) std::swap(v.b, v.r);
    const VERTEX2D* drawn = copy.empty() ? vertices : copy.data();
    if (!copy.empty()) count = static_cast<int>(copy.size());
    G_D3D11_DrawVertexArray(kBatchVertex2D, topology, drawn, count, 1);
    return 0;
}

int G_D3D11_DrawGraphList(const GraphQuadList* list, GraphHandleRecord* graph,
                          GraphHandleRecord* blend) {
    if (!G_D3D11_DeviceExists() || graph == nullptr || graph->DrawPieceCount != 1) return -1;
    if (list == nullptr || list->Count <= 0) return 0;
    if (list->Quads == nullptr) return -1;
    const GraphDrawPiece& piece = graph->Pieces()[0];
    if (OpenGraphDraw(piece, GraphFlags(graph, list->Transparent)) != 0) return -1;
    const std::uint32_t color = D3D11TargetState.drawColor;
    const float z = Depth();
    static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
    // The selection chose the vertex format: with a blend texture bound every vertex carries the
    // blend texture's coordinates too, taken from the blend graph's first piece.
    const bool blended = D3D11VertexBatch.variant == 2 && blend != nullptr &&
                         blend->DrawPieceCount >= 1 && blend->Pieces()[0].Piece != nullptr;
    float iw = 0.0f, ih = 0.0f;
    if (blended) {
        const GraphTexturePiece& t = *blend->Pieces()[0].Piece;
        iw = t.TextureWidth > 0 ? 1.0f / static_cast<float>(t.TextureWidth) : 0.0f;
        ih = t.TextureHeight > 0 ? 1.0f / static_cast<float>(t.TextureHeight) : 0.0f;
    }
    for (int i = 0; i < list->Count; ++i) {
        const GraphQuad& q = list->Quads[i];
        // The blend texel under each corner of the graph: the corner's place in the graph taken
        // into the blend piece's texture (the difference of the two pieces' corners alone would
        // give every corner the same texel), moved off the texel edges that pixel centres meet.
        float bu[4] = {}, bv[4] = {};
        if (blended) {
            const GraphDrawPiece& bp = blend->Pieces()[0];
            for (int n = 0; n < 4; ++n) {
                bu[n] = (piece.Corners[n][0] - bp.XF + bp.TexXF) * iw;
                bv[n] = (piece.Corners[n][1] - bp.YF + bp.TexYF) * ih;
            }
            const float du = BlendTexelTieStep(q.v[0][0], q.v[1][0], graph->Width, bu[0], bu[1]);
            const float dv = BlendTexelTieStep(q.v[0][1], q.v[2][1], graph->Height, bv[0], bv[2]);
            for (int n = 0; n < 4; ++n) {
                bu[n] += du;
                bv[n] += dv;
            }
        }
        void* room = G_D3D11_ReserveBatchVertices(6, kTriangleList);
        if (room == nullptr) return 0;
        for (int k = 0; k < 6; ++k) {
            const int n = kOrder[k];
            const float* c = q.v[n];
            // An edge on a row or column of pixel centres goes past them, as a graph's does.
            const float x = EdgeOffPixelCentre(c[0]), y = EdgeOffPixelCentre(c[1]);
            if (!blended) {
                static_cast<D3D11BatchVertex2D*>(room)[k] = {x, y, z, 1.0f, color, c[2], c[3]};
                continue;
            }
            VERTEX_BLENDTEX_2D& o = static_cast<VERTEX_BLENDTEX_2D*>(room)[k];
            o.x = x;
            o.y = y;
            o.z = z;
            o.rhw = 1.0f;
            o.color = color;
            o.specular = 0;
            // The first pair is the blend texture's, the second the graph's (as the graph
            // draws write them).
            o.u1 = bu[n];
            o.v1 = bv[n];
            o.u2 = c[2];
            o.v2 = c[3];
        }
        G_D3D11_CommitBatchVertices(6);
    }
    return 0;
}

namespace {

int DrawUserVertices(const VERTEX2D* vertices, int count, int primitive, GraphHandleRecord* graph,
                     int, int transparent, int settings3D, int, int piece) {
    return G_D3D11_DrawUserVertices2D(vertices, count, primitive, graph, transparent, settings3D,
                                      piece);
}

}  // namespace

void G_D3D11_InstallShapes(GraphicsBackendTable& t) {
    t.FillRectangle = &G_D3D11_FillRectangle;
    t.OutlineRectangle = &G_D3D11_OutlineRectangle;
    t.DrawLineSegment = &G_D3D11_DrawLineSegment;
    t.DrawCircleShape = &G_D3D11_DrawCircle;
    t.DrawThickCircle = &G_D3D11_DrawThickCircle;
    t.DrawEllipse = &G_D3D11_DrawEllipse;
    t.DrawThickEllipse = &G_D3D11_DrawThickEllipse;
    t.DrawQuadShape = &G_D3D11_DrawQuadShape;
    t.DrawTriangleShape = &G_D3D11_DrawTriangleShape;
    t.DrawUserVertices2D = &DrawUserVertices;
    t.DrawGraphList = &G_D3D11_DrawGraphList;
}

}  // namespace ZiDaz
