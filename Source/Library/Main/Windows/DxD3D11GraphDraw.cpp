// Graph drawing on Direct3D 11: at a point, stretched, on four free corners and rotated. Each
// texture piece of the graph becomes two triangles in the vertex batch; with a blend graph every
// vertex carries a second coordinate pair into the paired piece of the blend graph.
#include "Main/Windows/DxD3D11GraphDraw.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Main/DxBaseFunc.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxMemImgRotate.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Batch.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxDeviceQuadGrid.h"
#include "Main/Windows/DxDeviceTexelTie.h"

namespace ZiDaz {

namespace {

DrawSettingsData& Settings() {
    return GraphicsSystemState.DrawSettings;
}

// ---- What the draws read of the draw-setting cache ----

bool RebindPending() {
    return D3D11DrawSettingCache.rebind != 0;
}

ID3D11Texture2D* BoundDrawTexture() {
    return D3D11DrawSettingCache.drawTexture;
}

// ---- Pieces ----

bool Drawable(const GraphHandleRecord* g) {
    return g != nullptr && g->Image != nullptr && g->DrawPieceCount > 0;
}

const D3D11TextureData* PieceData(const GraphDrawPiece& p) {
    return p.Piece != nullptr ? static_cast<const D3D11TextureData*>(p.Piece->Texture) : nullptr;
}

float TextureWidth(const GraphDrawPiece& p) {
    return p.Piece != nullptr && p.Piece->TextureWidth > 0
               ? static_cast<float>(p.Piece->TextureWidth)
               : 1.0f;
}

float TextureHeight(const GraphDrawPiece& p) {
    return p.Piece != nullptr && p.Piece->TextureHeight > 0
               ? static_cast<float>(p.Piece->TextureHeight)
               : 1.0f;
}

// With as many pieces as the graph, the blend graph's pieces pair with the graph's in order;
// otherwise its first piece serves every piece.
const GraphDrawPiece& PairedBlendPiece(const GraphHandleRecord* g, const GraphHandleRecord* b,
                                       int index) {
    return b->DrawPieceCount == g->DrawPieceCount ? b->Pieces()[index] : b->Pieces()[0];
}

GraphHandleRecord* UsableBlend(GraphHandleRecord* b) {
    return Drawable(b) ? b : nullptr;
}

bool Blending() {
    return D3D11VertexBatch.variant == 2;
}

// ---- Corners and vertices ----

// One corner of a quad: screen position, graph texture coordinates, blend texture coordinates.
struct Corner {
    float x, y, u, v, bu, bv;
};

constexpr int kUsualOrder[6] = {0, 1, 2, 3, 2, 1};
constexpr int kTurnedOrder[6] = {0, 2, 1, 3, 1, 2};

// Writes the quad as six vertices of the batch's current type under the room contract.
void AppendQuad(const Corner (&k)[4], const int (&order)[6] = kUsualOrder) {
    void* at = G_D3D11_ReserveBatchVertices(6, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (at == nullptr) return;
    const float z = Settings().TwoDimDepth;
    const std::uint32_t color = D3D11TargetState.drawColor;
    switch (D3D11VertexBatch.variant) {
        case 2: {
            auto* v = static_cast<VERTEX_BLENDTEX_2D*>(at);
            for (int i = 0; i < 6; ++i) {
                const Corner& p = k[order[i]];
                v[i].x = p.x;
                v[i].y = p.y;
                v[i].z = z;
                v[i].rhw = 1.0f;
                v[i].color = color;
                v[i].u1 = p.bu;
                v[i].v1 = p.bv;
                v[i].u2 = p.u;
                v[i].v2 = p.v;
            }
            break;
        }
        case 1: {
            auto* v = static_cast<D3D11BatchVertex2D*>(at);
            for (int i = 0; i < 6; ++i) {
                const Corner& p = k[order[i]];
                v[i] = {p.x, p.y, z, 1.0f, color, p.u, p.v};
            }
            break;
        }
        default: {
            auto* v = static_cast<VERTEX_NOTEX_2D*>(at);
            for (int i = 0; i < 6; ++i) {
                const Corner& p = k[order[i]];
                v[i].x = p.x;
                v[i].y = p.y;
                v[i].z = z;
                v[i].rhw = 1.0f;
                v[i].color = color;
            }
            break;
        }
    }
    G_D3D11_CommitBatchVertices(6);
}

// Blend coordinates of a graph-space point: the blend graph lies over the graph's own pixels. The
// front end has no blend-graph position, so the pattern always moves and scales with the graph.
// The paired piece's own top-left coordinates are the start, so a blend graph that is a part of a
// larger image reads its own part.
void BlendCoordinates(const GraphDrawPiece* bp, float gx, float gy, Corner* out) {
    if (bp == nullptr) {
        out->bu = out->bv = 0.0f;
        return;
    }
    out->bu = bp->Corners[0][2] + (gx - bp->Corners[0][0]) / TextureWidth(*bp);
    out->bv = bp->Corners[0][3] + (gy - bp->Corners[0][1]) / TextureHeight(*bp);
}

// Before a piece is written (blend-textured draws): the piece's texture and its blend piece's,
// and the shader choice when they must be bound again.
void BindBlendPiece(const GraphHandleRecord* g, const GraphHandleRecord* b, int index) {
    const GraphDrawPiece& p = g->Pieces()[index];
    const GraphDrawPiece& bp = PairedBlendPiece(g, b, index);
    G_D3D11_ChangeDrawTexture(G_D3D11_PieceTexture(p), G_D3D11_PieceView(p));
    G_D3D11_ChangeBlendTexture(G_D3D11_PieceTexture(bp), G_D3D11_PieceView(bp),
                               bp.Piece ? bp.Piece->TextureWidth : 0,
                               bp.Piece ? bp.Piece->TextureHeight : 0);
    if (RebindPending()) G_D3D11_SetupBaseShaderAndBlend();
}

// After a piece of a plain textured draw: the next piece's texture, and the shader choice.
void BindNextPiece(const GraphHandleRecord* g, int index) {
    if (Blending() || index + 1 >= g->DrawPieceCount) return;
    const GraphDrawPiece& next = g->Pieces()[index + 1];
    G_D3D11_ChangeDrawTexture(G_D3D11_PieceTexture(next), G_D3D11_PieceView(next));
    G_D3D11_SetupBaseShaderAndBlend();
}

// Walks the pieces: places each corner, lets the caller adjust the quad, writes it.
template <typename Place, typename Adjust>
void DrawPieces(const GraphHandleRecord* g, const GraphHandleRecord* b, Place place,
                Adjust adjust) {
    for (int i = 0; i < g->DrawPieceCount; ++i) {
        const bool blending = Blending() && b != nullptr;
        if (blending) BindBlendPiece(g, b, i);
        const GraphDrawPiece& p = g->Pieces()[i];
        const GraphDrawPiece* bp = blending ? &PairedBlendPiece(g, b, i) : nullptr;
        Corner k[4];
        for (int n = 0; n < 4; ++n) {
            place(n, p.Corners[n][0], p.Corners[n][1], &k[n].x, &k[n].y);
            k[n].u = p.Corners[n][2];
            k[n].v = p.Corners[n][3];
            BlendCoordinates(bp, p.Corners[n][0], p.Corners[n][1], &k[n]);
        }
        adjust(p, bp, k);
        AppendQuad(k);
        BindNextPiece(g, i);
    }
}

// Clamps every corner into the float draw area; the texture coordinates move with it by du, dv
// per screen pixel (the blend ones by dbu, dbv).
void ClampQuad(Corner (&k)[4], float du, float dv, float dbu, float dbv) {
    const float* area = Settings().DrawAreaF;
    for (Corner& p : k) {
        const float x = std::fmin(std::fmax(p.x, area[0]), area[2]);
        const float y = std::fmin(std::fmax(p.y, area[1]), area[3]);
        p.u += (x - p.x) * du;
        p.bu += (x - p.x) * dbu;
        p.v += (y - p.y) * dv;
        p.bv += (y - p.y) * dbv;
        p.x = x;
        p.y = y;
    }
}

bool InsideDrawArea(int left, int top, int right, int bottom) {
    const RECT& a = Settings().DrawArea;
    return left >= a.left && top >= a.top && right <= a.right && bottom <= a.bottom;
}

// ---- Rotation ----

// The half-pixel correction of the precise rotated draw at a fractional position: an edge that
// lies along a column or row of pixel centres moves half a pixel up or left onto the pixels' edges,
// so that each pixel samples one texel at its centre, as on Direct3D 9 and in software. Left on the
// centres, every pixel would sample a texel boundary and rounding would repeat one row or column
// of the graph and drop another.
bool NearlyWhole(float v) {
    const float m = std::fabs(v);
    const float f = m - std::floor(m);
    return f < 0.001f || f > 0.999f;
}

bool Near(float a, float b) {
    return std::fabs(a - b) < 0.01f;
}

void HalfPixelCorrection(Corner (&k)[4]) {
    // Pixel centres lie half a pixel past the whole coordinates.
    if ((Near(k[0].x, k[2].x) || Near(k[0].x, k[1].x)) && NearlyWhole(k[0].x + 0.5f))
        for (Corner& c : k) c.x -= 0.5f;
    if ((Near(k[0].y, k[2].y) || Near(k[0].y, k[1].y)) && NearlyWhole(k[0].y + 0.5f))
        for (Corner& c : k) c.y -= 0.5f;
}

struct Rotation {
    float cx, cy, hw, hh, sx, sy, sine, cosine;
    bool turned;  // a non-zero angle
    void Place(float x, float y, float* outX, float* outY) const {
        const float dx = (x - hw) * sx, dy = (y - hh) * sy;
        if (!turned) {
            *outX = cx + dx;
            *outY = cy + dy;
            return;
        }
        *outX = cx + dx * cosine - dy * sine;
        *outY = cy + dx * sine + dy * cosine;
    }
};

int DrawRotatedCommon(GraphHandleRecord* g, GraphHandleRecord* b, int transparent,
                      const Rotation& r, bool symmetricAllowed, bool correction) {
    if (G_D3D11_PrepareGraphDraw(&g->Pieces()[0], G_D3D11_GraphDrawFlags(g, transparent)) != 0)
        return -1;
    b = UsableBlend(b);
    if (symmetricAllowed && g->DrawPieceCount == 1) {
        // The one piece spans the graph: two corners turned, the other two mirrored through the
        // centre.
        const bool blending = Blending() && b != nullptr;
        if (blending) BindBlendPiece(g, b, 0);
        const GraphDrawPiece& p = g->Pieces()[0];
        const GraphDrawPiece* bp = blending ? &PairedBlendPiece(g, b, 0) : nullptr;
        Corner k[4];
        r.Place(p.Corners[0][0], p.Corners[0][1], &k[0].x, &k[0].y);
        r.Place(p.Corners[1][0], p.Corners[1][1], &k[1].x, &k[1].y);
        k[3].x = 2 * r.cx - k[0].x;
        k[3].y = 2 * r.cy - k[0].y;
        k[2].x = 2 * r.cx - k[1].x;
        k[2].y = 2 * r.cy - k[1].y;
        const float u[4] = {p.Corners[0][2], p.Corners[1][2], p.Corners[0][2], p.Corners[1][2]};
        const float v[4] = {p.Corners[0][3], p.Corners[0][3], p.Corners[2][3], p.Corners[2][3]};
        for (int n = 0; n < 4; ++n) {
            k[n].u = u[n];
            k[n].v = v[n];
            BlendCoordinates(bp, p.Corners[n][0], p.Corners[n][1], &k[n]);
        }
        AppendQuad(k);
        return 0;
    }
    DrawPieces(
        g, b, [&](int, float x, float y, float* ox, float* oy) { r.Place(x, y, ox, oy); },
        [&](const GraphDrawPiece&, const GraphDrawPiece*, Corner(&k)[4]) {
            // With a blend graph too: its coordinates go with the graph's texels.
            if (correction) HalfPixelCorrection(k);
        });
    return 0;
}

}  // namespace

// ---- Shared steps ----

ID3D11Texture2D* G_D3D11_PieceTexture(const GraphDrawPiece& piece) {
    const D3D11TextureData* data = PieceData(piece);
    return data != nullptr ? data->Texture : nullptr;
}

ID3D11ShaderResourceView* G_D3D11_PieceView(const GraphDrawPiece& piece) {
    const D3D11TextureData* data = PieceData(piece);
    return data != nullptr ? data->View : nullptr;
}

unsigned G_D3D11_GraphDrawFlags(const GraphHandleRecord* graph, int transparent) {
    unsigned flags = DRAWPREP_GRAPH | (transparent ? DRAWPREP_TRANSPARENT : 0u);
    if (graph->Image->Format.Alpha) flags |= DRAWPREP_IMAGE_ALPHA;
    if (graph->Image->Format.KeyAlpha) flags |= DRAWPREP_IMAGE_COLORKEY;
    return flags;
}

int G_D3D11_PrepareGraphDraw(const GraphDrawPiece* piece, unsigned flags) {
    if (!G_D3D11_DeviceExists()) return -1;
    ID3D11Texture2D* texture = piece != nullptr ? G_D3D11_PieceTexture(*piece) : nullptr;
    if (texture != BoundDrawTexture())
        G_D3D11_ChangeDrawTexture(texture, piece != nullptr ? G_D3D11_PieceView(*piece) : nullptr);
    G_D3D11_PrepareDrawSettings(flags);
    return 0;
}

// ---- Point, stretched, quad ----

int G_D3D11_DrawGraphAtPoint(int x, int y, float fx, float fy, GraphHandleRecord* graph,
                             GraphHandleRecord* blend, int transparent, int integerCall) {
    if (!G_D3D11_DeviceExists() || !Drawable(graph)) return -1;
    unsigned flags = G_D3D11_GraphDrawFlags(graph, transparent);
    if (integerCall) flags |= DRAWPREP_INTEGER_POSITION;
    if (G_D3D11_PrepareGraphDraw(&graph->Pieces()[0], flags) != 0) return -1;
    blend = UsableBlend(blend);
    const bool inside = InsideDrawArea(x, y, x + graph->Width, y + graph->Height);
    DrawPieces(
        graph, blend,
        [&](int, float gx, float gy, float* ox, float* oy) {
            *ox = EdgeOffPixelCentre(gx + fx);
            *oy = EdgeOffPixelCentre(gy + fy);
        },
        [&](const GraphDrawPiece& p, const GraphDrawPiece* bp, Corner(&k)[4]) {
            if (inside) return;
            ClampQuad(k, 1.0f / TextureWidth(p), 1.0f / TextureHeight(p),
                      bp ? 1.0f / TextureWidth(*bp) : 0.0f, bp ? 1.0f / TextureHeight(*bp) : 0.0f);
        });
    return 0;
}

int G_D3D11_DrawGraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                               float fy2, GraphHandleRecord* graph, GraphHandleRecord* blend,
                               int transparent, int integerCall) {
    if (!G_D3D11_DeviceExists()) return -1;
    if (x1 == x2 || y1 == y2 || !Drawable(graph)) return -1;
    unsigned flags = G_D3D11_GraphDrawFlags(graph, transparent);
    if (integerCall && Settings().TextureFilter != DX_TEXFILTER_LINEAR)
        flags |= DRAWPREP_INTEGER_POSITION;
    if (G_D3D11_PrepareGraphDraw(&graph->Pieces()[0], flags) != 0) return -1;
    blend = UsableBlend(blend);
    // Only the int rectangle is put in order; the float corners keep a mirroring.
    const bool inside =
        InsideDrawArea(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
    const float sx = (fx2 - fx1) / graph->WidthF, sy = (fy2 - fy1) / graph->HeightF;
    // With the nearest texel on whole edges, each pixel takes the texel under its left (top) edge,
    // as the software renderer's stretched transfer steps.
    const bool nearest = Settings().TextureFilter == DX_TEXFILTER_POINT;
    const float tieX = nearest ? SteppedTexelShift(fx1, fx2, graph->Width) : 0.0f;
    const float tieY = nearest ? SteppedTexelShift(fy1, fy2, graph->Height) : 0.0f;
    DrawPieces(
        graph, blend,
        [&](int, float gx, float gy, float* ox, float* oy) {
            *ox = EdgeOffPixelCentre(gx * sx + fx1 + tieX);
            *oy = EdgeOffPixelCentre(gy * sy + fy1 + tieY);
        },
        [&](const GraphDrawPiece& p, const GraphDrawPiece* bp, Corner(&k)[4]) {
            if (inside) return;
            ClampQuad(k, 1.0f / (TextureWidth(p) * sx), 1.0f / (TextureHeight(p) * sy),
                      bp ? 1.0f / (TextureWidth(*bp) * sx) : 0.0f,
                      bp ? 1.0f / (TextureHeight(*bp) * sy) : 0.0f);
        });
    return 0;
}

int G_D3D11_DrawGraphOnIntQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                               GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                               int) {
    if (!G_D3D11_DeviceExists() || !Drawable(graph)) return -1;
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return G_D3D11_DrawGraphStretched(x1, y1, x4, y4, static_cast<float>(x1),
                                          static_cast<float>(y1), static_cast<float>(x4),
                                          static_cast<float>(y4), graph, blend, transparent, 1);
    const unsigned flags = G_D3D11_GraphDrawFlags(graph, transparent) | DRAWPREP_INTEGER_POSITION;
    if (G_D3D11_PrepareGraphDraw(&graph->Pieces()[0], flags) != 0) return -1;
    blend = UsableBlend(blend);
    const float W = graph->WidthF, H = graph->HeightF;
    const float X[4] = {static_cast<float>(x1), static_cast<float>(x2), static_cast<float>(x3),
                        static_cast<float>(x4)};
    const float Y[4] = {static_cast<float>(y1), static_cast<float>(y2), static_cast<float>(y3),
                        static_cast<float>(y4)};
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const bool blending = Blending() && blend != nullptr;
        if (blending) BindBlendPiece(graph, blend, i);
        const GraphDrawPiece& p = graph->Pieces()[i];
        const GraphDrawPiece* bp = blending ? &PairedBlendPiece(graph, blend, i) : nullptr;
        Corner k[4];
        for (int n = 0; n < 4; ++n) {
            const float px = p.Corners[n][0], py = p.Corners[n][1];
            // Each half of the quadrangle maps graph space affinely from its own corner.
            if (p.AboveDiagonal[n]) {
                k[n].x = X[0] + px / W * (X[1] - X[0]) + py / H * (X[2] - X[0]);
                k[n].y = Y[0] + px / W * (Y[1] - Y[0]) + py / H * (Y[2] - Y[0]);
            } else {
                k[n].x = X[3] + (W - px) / W * (X[2] - X[3]) + (H - py) / H * (X[1] - X[3]);
                k[n].y = Y[3] + (W - px) / W * (Y[2] - Y[3]) + (H - py) / H * (Y[1] - Y[3]);
            }
            k[n].u = p.Corners[n][2];
            k[n].v = p.Corners[n][3];
            BlendCoordinates(bp, px, py, &k[n]);
        }
        const float cross =
            (k[1].x - k[0].x) * (k[2].y - k[0].y) - (k[1].y - k[0].y) * (k[2].x - k[0].x);
        AppendQuad(k, cross <= 0.0f ? kTurnedOrder : kUsualOrder);
        BindNextPiece(graph, i);
    }
    return 0;
}

int G_D3D11_DrawGraphOnQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                            float y4, GraphHandleRecord* graph, GraphHandleRecord* blend,
                            int transparent, int spare) {
    if (!G_D3D11_DeviceExists() || !Drawable(graph)) return -1;
    if (Settings().BlendGraph > 0)
        return G_D3D11_DrawGraphOnIntQuad(
            static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2),
            static_cast<int>(x3), static_cast<int>(y3), static_cast<int>(x4), static_cast<int>(y4),
            graph, blend, transparent, spare);
    if (G_D3D11_PrepareGraphDraw(&graph->Pieces()[0], G_D3D11_GraphDrawFlags(graph, transparent)) !=
        0)
        return -1;
    if (graph->DrawPieceCount == 1) {
        const float corners[4][2] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
        G_D3D11_DrawPieceOnQuad(corners, graph->Pieces()[0], 0);
        return 0;
    }
    const double TL[2] = {x1, y1}, TR[2] = {x2, y2}, BL[2] = {x3, y3}, BR[2] = {x4, y4};
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GraphDrawPiece& p = graph->Pieces()[i];
        float mapped[4][2];
        for (int n = 0; n < 4; ++n) {
            const double s = p.Corners[n][0] / static_cast<double>(graph->WidthF);
            const double t = p.Corners[n][1] / static_cast<double>(graph->HeightF);
            for (int a = 0; a < 2; ++a) {
                const double left = TL[a] + (BL[a] - TL[a]) * t;
                const double right = TR[a] + (BR[a] - TR[a]) * t;
                mapped[n][a] = static_cast<float>(left + (right - left) * s);
            }
        }
        G_D3D11_DrawPieceOnQuad(mapped, p, 0);
    }
    return 0;
}

void G_D3D11_DrawPieceOnQuad(const float (&c)[4][2], const GraphDrawPiece& piece,
                             int noSubdivision) {
    G_D3D11_ChangeDrawTexture(G_D3D11_PieceTexture(piece), G_D3D11_PieceView(piece));
    if (RebindPending()) G_D3D11_SetupBaseShaderAndBlend();
    const float u0 = piece.Corners[0][2], v0 = piece.Corners[0][3];
    const float u1 = piece.Corners[3][2], v1 = piece.Corners[3][3];
    if (noSubdivision || IsNearParallelogram(c)) {
        const float du = 0.0625f / TextureWidth(piece), dv = 0.0625f / TextureHeight(piece);
        const float left = u0 + du, right = piece.Corners[1][2] - du;
        const float top = v0 + dv, bottom = piece.Corners[2][3] - dv;
        Corner k[4] = {{c[0][0], c[0][1], left, top, 0, 0},
                       {c[1][0], c[1][1], right, top, 0, 0},
                       {c[2][0], c[2][1], left, bottom, 0, 0},
                       {c[3][0], c[3][1], right, bottom, 0, 0}};
        const float c1 =
            (c[2][1] - c[0][1]) * (c[1][0] - c[0][0]) - (c[1][1] - c[0][1]) * (c[2][0] - c[0][0]);
        const float c2 =
            (c[2][0] - c[3][0]) * (c[1][1] - c[3][1]) - (c[1][0] - c[3][0]) * (c[2][1] - c[3][1]);
        AppendQuad(k, c1 <= 0.0f && c2 <= 0.0f ? kTurnedOrder : kUsualOrder);
        return;
    }
    // A free quadrangle: an 8 x 8 grid, so that the texture follows the bilinear mapping. The
    // texture range is pulled in by a thousandth of a texel step except at the texture's border.
    static D3D11BatchVertex2D grid[kQuadGridSide * kQuadGridSide];
    const float spanX = piece.Corners[3][0] - piece.Corners[0][0];
    const float spanY = piece.Corners[3][1] - piece.Corners[0][1];
    const float pu = spanX != 0.0f ? 0.001f * ((u1 - u0) / spanX) : 0.0f;
    const float pv = spanY != 0.0f ? 0.001f * ((v1 - v0) / spanY) : 0.0f;
    const float gu0 = u0 < 0.000001f ? u0 : u0 + pu, gu1 = u1 > 0.99999f ? u1 : u1 - pu;
    const float gv0 = v0 < 0.000001f ? v0 : v0 + pv, gv1 = v1 > 0.99999f ? v1 : v1 - pv;
    const float z = Settings().TwoDimDepth;
    const std::uint32_t color = D3D11TargetState.drawColor;
    ForEachQuadGridPoint(c, [&](int i, float x, float y, float s, float t) {
        grid[i] = {x, y, z, 1.0f, color, gu0 + (gu1 - gu0) * s, gv0 + (gv1 - gv0) * t};
    });
    G_D3D11_DrawVertexGrid(grid, kQuadGridSide, kQuadGridSide);
}

int G_D3D11_DrawVertexGrid(const D3D11BatchVertex2D* vertices, int perRow, int rows) {
    if (!G_D3D11_DeviceExists()) return 0;
    if (perRow < 2 || rows < 2) return -1;
    // One strip must fit the index list, and every vertex must be reachable by a 16-bit index.
    if (vertices == nullptr || 2 * perRow > kQuadGridMaxIndices ||
        static_cast<long long>(perRow) * rows > 65536)
        return -1;
    Backend_FlushVertexBatch(0);
    if (ModelSystemState.PendingModel != nullptr) FlushPendingModelDraw();
    ForEachGridStripList(perRow, rows, [&](const std::uint16_t* indices, int count) {
        G_D3D11_DrawIndexedVertexArray(kBatchVertex2D, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP,
                                       vertices, perRow * rows, indices, count,
                                       DXGI_FORMAT_R16_UINT, 1);
    });
    return 0;
}

// ---- Rotated ----

int G_D3D11_DrawGraphRotated(int x, int y, float fx, float fy, double scale, double angle,
                             GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                             int turnX, int turnY, int placement) {
    if (!G_D3D11_DeviceExists() || scale == 0.0 || !Drawable(graph)) return -1;
    Rotation r{};
    const float s = static_cast<float>(scale);
    r.sx = turnX == 1 ? -s : s;
    r.sy = turnY == 1 ? -s : s;
    r.sine = 0.0f;
    r.cosine = 1.0f;
    r.turned = angle != 0.0;
    if (r.turned) SinCosFloat(static_cast<float>(angle), &r.sine, &r.cosine);
    const int W = graph->Width, H = graph->Height;
    bool symmetric = true, correction = false;
    if (Settings().TextureFilter == DX_TEXFILTER_POINT || placement != 0) {
        // On whole pixels: every edge of the unturned graph falls on a pixel boundary.
        r.hw = static_cast<float>(W) / 2;
        r.hh = static_cast<float>(H) / 2;
        const bool fractional = std::fabs(fx - static_cast<float>(x)) >= 0.00001f ||
                                std::fabs(fy - static_cast<float>(y)) >= 0.00001f;
        const bool oddW = (W & 1) != 0, oddH = (H & 1) != 0;
        r.cx = static_cast<float>(x);
        r.cy = static_cast<float>(y);
        if (fractional) {
            r.cx += 0.5f;
            r.cy += 0.5f;
            symmetric = false;
            // Unturned too: its edges lie on the pixel centres around (x + 0.5, y + 0.5).
            correction = true;
        } else if (scale != 1.0) {
            // Zoomed, by 1.5 times or a half say, the centres of whole rows and columns of pixels
            // fall on the edges between texels, where the rasteriser's rounding would choose; a
            // hair right and down, a centre there takes the texel up and left of it on the
            // screen, as on Direct3D 9 and in software.
            r.cx += static_cast<float>(memimg::kRotateTieHair);
            r.cy += static_cast<float>(memimg::kRotateTieHair);
        } else if (oddW && oddH) {
            // The middle pixel of the graph on the pixel at (x, y), turned about that pixel's
            // centre, on Direct3D 9 and in software: half a pixel up and left would put the whole
            // graph a pixel up and left of theirs, and turn it about another point.
            r.cx += 0.5f;
            r.cy += 0.5f;
        } else {
            // The centre on the top-left corner of the pixel at (x, y), and along an odd side
            // on that pixel's centre, turned about it, as on Direct3D 9 and in software.
            if (oddW) r.cx += 0.5f;
            if (oddH) r.cy += 0.5f;
            if (oddW != oddH) {
                // Turned by a right angle, a graph with one odd side puts every pixel centre on
                // the edge between two texels, where the rasteriser's rounding would choose; a
                // hair right and down, a centre there takes the texel up and left of it, alike on
                // Direct3D 9.
                r.cx += static_cast<float>(memimg::kRotateTieHair);
                r.cy += static_cast<float>(memimg::kRotateTieHair);
            }
            symmetric = false;
        }
    } else {
        r.cx = fx;
        r.cy = fy;
        r.hw = graph->WidthF / 2;
        r.hh = graph->HeightF / 2;
    }
    return DrawRotatedCommon(graph, blend, transparent, r, symmetric, correction);
}

int G_D3D11_DrawGraphRotatedFast(int, int, float fx, float fy, float scale, float angle,
                                 GraphHandleRecord* graph, GraphHandleRecord* blend,
                                 int transparent, int turnX, int turnY, int) {
    if (!G_D3D11_DeviceExists() || scale == 0.0f || !Drawable(graph)) return -1;
    Rotation r{};
    r.cx = fx;
    r.cy = fy;
    r.hw = graph->WidthF / 2;
    r.hh = graph->HeightF / 2;
    r.sx = turnX == 1 ? -scale : scale;
    r.sy = turnY == 1 ? -scale : scale;
    r.sine = 0.0f;
    r.cosine = 1.0f;
    r.turned = angle != 0.0f;
    if (r.turned) LookUpSinCos(angle, &r.sine, &r.cosine);
    return DrawRotatedCommon(graph, blend, transparent, r, true, false);
}

// ---- The kind-2 table ----

namespace {

int RotatedEntry(int x, int y, float fx, float fy, double scale, double angle,
                 GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent, int turnX,
                 int turnY) {
    return G_D3D11_DrawGraphRotated(x, y, fx, fy, scale, angle, graph, blend, transparent, turnX,
                                    turnY, 0);
}

int RotatedFastEntry(int x, int y, float fx, float fy, float scale, float angle,
                     GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent, int turnX,
                     int turnY) {
    return G_D3D11_DrawGraphRotatedFast(x, y, fx, fy, scale, angle, graph, blend, transparent,
                                        turnX, turnY, 0);
}

}  // namespace

void G_D3D11_InstallGraphDraw(GraphicsBackendTable& t) {
    t.DrawGraphAtPoint = &G_D3D11_DrawGraphAtPoint;
    t.DrawGraphStretched = &G_D3D11_DrawGraphStretched;
    t.DrawGraphOnQuad = &G_D3D11_DrawGraphOnQuad;
    t.DrawGraphRotated = &RotatedEntry;
    t.DrawGraphRotatedFast = &RotatedFastEntry;
}

}  // namespace ZiDaz
