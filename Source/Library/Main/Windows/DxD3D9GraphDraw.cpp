// Graph drawing on Direct3D 9: a graph at a point, stretched, rotated, on four free corners, as a
// list of quads, and caller-made vertex lists with a graph's texture. A graph may be stored in
// several textures; each draw piece becomes one quad of the vertex batch. With a blend graph the
// vertices carry a second coordinate pair into the paired piece of the blend graph.
#include "Main/Windows/DxD3D9GraphDraw.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Main/DxBaseFunc.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemImgRotate.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StageBlend.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxDeviceQuadGrid.h"
#include "Main/Windows/DxDeviceTexelTie.h"

namespace ZiDaz {

namespace {

D3D9StateCacheData& C() {
    return D3D9StateCache;
}

DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

bool Drawable(const GraphHandleRecord* g) {
    return g != nullptr && g->Image != nullptr && g->Image->Format.DeviceImage &&
           g->DrawPieceCount > 0;
}

IDirect3DTexture9* PieceTexture(const GraphDrawPiece& p) {
    if (p.Piece == nullptr || p.Piece->Texture == nullptr) return nullptr;
    return static_cast<D3D9TextureData*>(p.Piece->Texture)->Texture;
}

bool OneBitAlpha(const GraphImage* image) {
    switch (image->FormatIndex) {
        case kTexFmtScreenAlphaTest:
        case kTexFmtScreenAlphaTestB:
        case kTexFmtAlphaTest16:
        case kTexFmtAlphaTest32:
        case kTexFmtScreenAlphaTestC:
            return true;
        default:
            return false;
    }
}

// The flags word of a graph draw: the caller's transparency, textured, and the image's alpha.
int GraphFlags(const GraphHandleRecord* g, int transparent) {
    int flags = (transparent ? kD3D9DrawTransparent : 0) | kD3D9DrawTextured;
    if (g->Image->Format.Alpha) flags |= kD3D9DrawImageAlpha;
    if (OneBitAlpha(g->Image)) flags |= kD3D9DrawImageAlphaTest;
    return flags;
}

const GraphDrawPiece& PairedBlendPiece(const GraphHandleRecord* g, const GraphHandleRecord* b,
                                       int index) {
    return b->DrawPieceCount == g->DrawPieceCount ? b->Pieces()[index] : b->Pieces()[0];
}

// One corner of a quad: screen position, graph texture coordinates, blend texture coordinates.
struct Corner {
    float x, y, u, v, bu, bv;
};

// Writes one quad (top-left, top-right, bottom-left, bottom-right) as two triangles in the kind
// of vertex the stage-blend engine chose.
void AppendQuad(const Corner (&k)[4]) {
    static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
    D3D9StateCacheData& c = C();
    void* at = G_D3D9_BeginBatchAppend(6, D3DPT_TRIANGLELIST);
    if (at == nullptr) return;
    const float z = Draw().TwoDimDepth;
    const DWORD color = c.drawColor;
    if (c.batchKind == 2) {
        auto* v = static_cast<VERTEX_BLENDTEX_2D*>(at);
        for (int i = 0; i < 6; ++i) {
            const Corner& p = k[kOrder[i]];
            v[i].x = p.x;
            v[i].y = p.y;
            v[i].z = z;
            v[i].color = color;
            v[i].u1 = p.bu;
            v[i].v1 = p.bv;
            v[i].u2 = p.u;
            v[i].v2 = p.v;
        }
    } else if (c.batchKind == 1) {
        auto* v = static_cast<VERTEX_TEX_2D*>(at);
        for (int i = 0; i < 6; ++i) {
            const Corner& p = k[kOrder[i]];
            v[i].x = p.x;
            v[i].y = p.y;
            v[i].z = z;
            v[i].color = color;
            v[i].u = p.u;
            v[i].v = p.v;
        }
    } else {
        auto* v = static_cast<VERTEX_NOTEX_2D*>(at);
        for (int i = 0; i < 6; ++i) {
            v[i].x = k[kOrder[i]].x;
            v[i].y = k[kOrder[i]].y;
            v[i].z = z;
            v[i].color = color;
        }
    }
    G_D3D9_EndBatchAppend(6);
}

// Before each piece: its texture (and with a blend graph the paired blend piece's) becomes current,
// the stage set-up rebinding them when only the textures changed.
void BindPiece(const GraphHandleRecord* g, const GraphHandleRecord* b, int index) {
    const GraphDrawPiece& p = g->Pieces()[index];
    D3D9StateCacheData& c = C();
    if (b != nullptr) {
        const GraphDrawPiece& bp = PairedBlendPiece(g, b, index);
        G_D3D9_ChangeDrawTexture(PieceTexture(p));
        G_D3D9_ChangeBlendTexture(PieceTexture(bp), bp.Piece ? bp.Piece->TextureWidth : 0,
                                  bp.Piece ? bp.Piece->TextureHeight : 0);
    } else if (index > 0) {
        G_D3D9_ChangeDrawTexture(PieceTexture(p));
    }
    if (c.texturesOnly || c.stageSetupDirty) G_D3D9_ApplyStageBlend(nullptr, 0, 1, 1);
}

// Blend coordinates of a graph-space point: the blend graph is laid over the graph's own pixels.
void BlendCoordinates(const GraphHandleRecord* g, const GraphHandleRecord* b, int index, float gx,
                      float gy, Corner* out) {
    if (b == nullptr) {
        out->bu = out->bv = 0.0f;
        return;
    }
    const GraphDrawPiece& bp = PairedBlendPiece(g, b, index);
    out->bu = (gx - bp.XF + bp.TexXF) * C().blendTextureInvWidth;
    out->bv = (gy - bp.YF + bp.TexYF) * C().blendTextureInvHeight;
}

// The common start of a graph draw.
int Prepare(GraphHandleRecord* g, GraphHandleRecord* b, int flags) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (b != nullptr && !Drawable(b)) b = nullptr;
    IDirect3DTexture9* first = PieceTexture(g->Pieces()[0]);
    if (b != nullptr) {
        G_D3D9_ChangeDrawTexture(first);
        const GraphDrawPiece& bp = PairedBlendPiece(g, b, 0);
        G_D3D9_ChangeBlendTexture(PieceTexture(bp), bp.Piece ? bp.Piece->TextureWidth : 0,
                                  bp.Piece ? bp.Piece->TextureHeight : 0);
    }
    return G_D3D9_PrepareDraw(first, flags);
}

// Clips an axis-aligned quad against [left, right) x [top, bottom) in float pixels; duPerPixel and
// dvPerPixel are the texture coordinate changes per screen pixel, the blend ones likewise.
void ClipQuad(Corner (&k)[4], float left, float top, float right, float bottom, float du, float dv,
              float dbu, float dbv) {
    for (Corner& p : k) {
        if (p.x < left) {
            const float d = left - p.x;
            p.u += d * du;
            p.bu += d * dbu;
            p.x = left;
        } else if (p.x > right) {
            const float d = p.x - right;
            p.u -= d * du;
            p.bu -= d * dbu;
            p.x = right;
        }
        if (p.y < top) {
            const float d = top - p.y;
            p.v += d * dv;
            p.bv += d * dbv;
            p.y = top;
        } else if (p.y > bottom) {
            const float d = p.y - bottom;
            p.v -= d * dv;
            p.bv -= d * dbv;
            p.y = bottom;
        }
    }
}

// Draws every piece of the graph through a placement of its graph-space corners.
template <typename Place>
void DrawPlacedPieces(GraphHandleRecord* g, GraphHandleRecord* b, Place place) {
    for (int i = 0; i < g->DrawPieceCount; ++i) {
        BindPiece(g, b, i);
        const GraphDrawPiece& p = g->Pieces()[i];
        Corner k[4];
        for (int n = 0; n < 4; ++n) {
            place(p.Corners[n][0], p.Corners[n][1], &k[n].x, &k[n].y);
            k[n].u = p.Corners[n][2];
            k[n].v = p.Corners[n][3];
            BlendCoordinates(g, b, i, p.Corners[n][0], p.Corners[n][1], &k[n]);
        }
        AppendQuad(k);
    }
}

GraphHandleRecord* UsableBlend(GraphHandleRecord* b) {
    return b != nullptr && Drawable(b) ? b : nullptr;
}

// The snapping of rotated corners: an x counts as whole below 0.001 or above 0.999 of a pixel, and
// two coordinates as one within 0.01.
bool Whole(float v) {
    const float f = v - std::floor(v);
    return f < 0.001f || f > 0.999f;
}

bool Same(float a, float b) {
    return std::fabs(a - b) < 0.01f;
}

void SnapCorners(float (&x)[4], float (&y)[4], bool testX, bool testY, bool needWhole) {
    if (testX && (Same(x[0], x[2]) || Same(x[0], x[1])) && (!needWhole || Whole(x[0])))
        for (float& v : x) v -= 0.5f;
    if (testY && (Same(y[0], y[2]) || Same(y[0], y[1])) && (!needWhole || Whole(y[0])))
        for (float& v : y) v -= 0.5f;
}

int DrawRotatedCommon(GraphHandleRecord* g, GraphHandleRecord* b, int transparent, float cx,
                      float cy, float hx, float hy, float sx, float sy, float sine, float cosine,
                      int snap, bool needWhole, bool snapX, bool snapY) {
    if (Prepare(g, b, GraphFlags(g, transparent)) < 0) return -1;
    b = UsableBlend(b);
    for (int i = 0; i < g->DrawPieceCount; ++i) {
        BindPiece(g, b, i);
        const GraphDrawPiece& p = g->Pieces()[i];
        float X[4], Y[4];
        for (int n = 0; n < 4; ++n) {
            const float dx = (p.Corners[n][0] - hx) * sx, dy = (p.Corners[n][1] - hy) * sy;
            X[n] = dx * cosine - dy * sine + cx;
            Y[n] = dy * cosine + dx * sine + cy;
        }
        if (snap) SnapCorners(X, Y, snapX, snapY, needWhole);
        Corner k[4];
        for (int n = 0; n < 4; ++n) {
            k[n].x = X[n];
            k[n].y = Y[n];
            k[n].u = p.Corners[n][2];
            k[n].v = p.Corners[n][3];
            BlendCoordinates(g, b, i, p.Corners[n][0], p.Corners[n][1], &k[n]);
        }
        AppendQuad(k);
    }
    return 0;
}

}  // namespace

int G_D3D9_DrawGraphAtPoint(int x, int y, float fx, float fy, GraphHandleRecord* graph,
                            GraphHandleRecord* blend, int transparent, int keepAlphaKind) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (!Drawable(graph)) return -1;
    const RECT area = Draw().DrawArea;
    if (x >= area.right || y >= area.bottom || x + graph->Width <= area.left ||
        y + graph->Height <= area.top)
        return 0;
    const bool inside = x >= area.left && y >= area.top && x + graph->Width <= area.right &&
                        y + graph->Height <= area.bottom;
    int flags = GraphFlags(graph, transparent);
    if (keepAlphaKind) flags |= kD3D9DrawNoLinearPromotion;
    if (Prepare(graph, blend, flags) < 0) return -1;
    blend = UsableBlend(blend);
    const float* areaF = Draw().DrawAreaF;
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        BindPiece(graph, blend, i);
        const GraphDrawPiece& p = graph->Pieces()[i];
        Corner k[4];
        for (int n = 0; n < 4; ++n) {
            // Its pixel centres lie on whole coordinates, half a pixel before the front end's.
            k[n].x = EdgeOffPixelCentre(p.Corners[n][0] + fx) - 0.5f;
            k[n].y = EdgeOffPixelCentre(p.Corners[n][1] + fy) - 0.5f;
            k[n].u = p.Corners[n][2];
            k[n].v = p.Corners[n][3];
            BlendCoordinates(graph, blend, i, p.Corners[n][0], p.Corners[n][1], &k[n]);
        }
        if (!inside) {
            const float tw = p.Piece ? static_cast<float>(p.Piece->TextureWidth) : 1.0f;
            const float th = p.Piece ? static_cast<float>(p.Piece->TextureHeight) : 1.0f;
            ClipQuad(k, areaF[0], areaF[1], areaF[2], areaF[3], 1.0f / tw, 1.0f / th,
                     C().blendTextureInvWidth, C().blendTextureInvHeight);
        }
        AppendQuad(k);
    }
    return 0;
}

int G_D3D9_DrawGraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                              float fy2, GraphHandleRecord* graph, GraphHandleRecord* blend,
                              int transparent, int filterFlag) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (x1 == x2 || y1 == y2 || !Drawable(graph)) return -1;
    // Only the int rectangle is put in order; the float corners keep a mirroring (x2 < x1 or
    // y2 < y1 turns the graph over, as on every renderer).
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const RECT area = Draw().DrawArea;
    if (x1 >= area.right || y1 >= area.bottom || x2 <= area.left || y2 <= area.top) return 0;
    const bool inside = x1 >= area.left && y1 >= area.top && x2 <= area.right && y2 <= area.bottom;
    int flags = GraphFlags(graph, transparent);
    if (filterFlag && Draw().TextureFilter != DX_TEXFILTER_LINEAR)
        flags |= kD3D9DrawNoLinearPromotion;
    if (Prepare(graph, blend, flags) < 0) return -1;
    blend = UsableBlend(blend);
    const float sx = (fx2 - fx1) / graph->WidthF, sy = (fy2 - fy1) / graph->HeightF;
    // With the nearest texel on whole edges, each pixel takes the texel under its left (top) edge,
    // as the software renderer's stretched transfer steps.
    const bool nearest = Draw().TextureFilter == DX_TEXFILTER_POINT;
    const float tieX = nearest ? SteppedTexelShift(fx1, fx2, graph->Width) : 0.0f;
    const float tieY = nearest ? SteppedTexelShift(fy1, fy2, graph->Height) : 0.0f;
    const float* areaF = Draw().DrawAreaF;
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        BindPiece(graph, blend, i);
        const GraphDrawPiece& p = graph->Pieces()[i];
        Corner k[4];
        for (int n = 0; n < 4; ++n) {
            k[n].x = EdgeOffPixelCentre(p.Corners[n][0] * sx + fx1 + tieX) - 0.5f;
            k[n].y = EdgeOffPixelCentre(p.Corners[n][1] * sy + fy1 + tieY) - 0.5f;
            k[n].u = p.Corners[n][2];
            k[n].v = p.Corners[n][3];
            BlendCoordinates(graph, blend, i, p.Corners[n][0], p.Corners[n][1], &k[n]);
        }
        if (!inside) {
            const float tw = p.Piece ? static_cast<float>(p.Piece->TextureWidth) : 1.0f;
            const float th = p.Piece ? static_cast<float>(p.Piece->TextureHeight) : 1.0f;
            ClipQuad(k, areaF[0] - 0.5f, areaF[1] - 0.5f, areaF[2] - 0.5f, areaF[3] - 0.5f,
                     1.0f / (tw * sx), 1.0f / (th * sy), C().blendTextureInvWidth / sx,
                     C().blendTextureInvHeight / sy);
        }
        AppendQuad(k);
    }
    return 0;
}

int G_D3D9_DrawGraphRotated(int x, int y, float fx, float fy, double scale, double angle,
                            GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                            int turnX, int turnY, int wholePixel) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (scale == 0.0 || !Drawable(graph)) return -1;
    float sine = 0.0f, cosine = 1.0f;
    if (angle != 0.0) SinCosFloat(static_cast<float>(angle), &sine, &cosine);
    const float s = static_cast<float>(scale);
    const float sx = turnX ? -s : s, sy = turnY ? -s : s;
    const int w = graph->Width, h = graph->Height;
    float cx, cy, hx, hy;
    int snap = 0;
    if (!wholePixel && Draw().TextureFilter != DX_TEXFILTER_POINT) {
        cx = fx - 0.5f;
        cy = fy - 0.5f;
        hx = graph->WidthF / 2;
        hy = graph->HeightF / 2;
    } else if (std::fabs(fx - static_cast<float>(x)) >= 1e-5f ||
               std::fabs(fy - static_cast<float>(y)) >= 1e-5f) {
        cx = static_cast<float>(x);
        cy = static_cast<float>(y);
        hx = static_cast<float>(w) / 2;
        hy = static_cast<float>(h) / 2;
        snap = 1;
    } else if (scale == 1.0) {
        // The graph's centre on the top-left corner of the pixel at the position, half a pixel
        // up and left of the position itself, and along an odd side on the position, so that the
        // middle pixel covers the pixel at the position and the corners fall on pixel edges; the
        // graph turns about that point, as in software and on Direct3D 11.
        cx = static_cast<float>(x) - ((w & 1) != 0 ? 0.0f : 0.5f);
        cy = static_cast<float>(y) - ((h & 1) != 0 ? 0.0f : 0.5f);
        if (((w ^ h) & 1) != 0) {
            // Turned by a right angle, a graph with one odd side puts every pixel centre on the
            // edge between two texels, where the rasteriser's rounding would choose; a hair right
            // and down, a centre there takes the texel up and left of it, alike on Direct3D 11.
            cx += static_cast<float>(memimg::kRotateTieHair);
            cy += static_cast<float>(memimg::kRotateTieHair);
        }
        hx = static_cast<float>(w) / 2;
        hy = static_cast<float>(h) / 2;
    } else {
        // Zoomed, by 1.5 times or a half say, the centres of whole rows and columns of pixels
        // fall on the edges between texels, where the rasteriser's rounding would choose; a hair
        // right and down, a centre there takes the texel up and left of it on the screen, as on
        // Direct3D 11 and in software.
        cx = static_cast<float>(x) - 0.5f + static_cast<float>(memimg::kRotateTieHair);
        cy = static_cast<float>(y) - 0.5f + static_cast<float>(memimg::kRotateTieHair);
        hx = static_cast<float>(w) / 2;
        hy = static_cast<float>(h) / 2;
    }
    return DrawRotatedCommon(graph, blend, transparent, cx, cy, hx, hy, sx, sy, sine, cosine, snap,
                             true, true, true);
}

int G_D3D9_DrawGraphRotatedFast(int, int, float fx, float fy, float scale, float angle,
                                GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                                int turnX, int turnY) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (scale == 0.0f || !Drawable(graph)) return -1;
    float sine = 0.0f, cosine = 1.0f;
    LookUpSinCos(angle, &sine, &cosine);
    return DrawRotatedCommon(graph, blend, transparent, fx - 0.5f, fy - 0.5f, graph->WidthF / 2,
                             graph->HeightF / 2, turnX ? -scale : scale, turnY ? -scale : scale,
                             sine, cosine, 0, true, true, true);
}

int G_D3D9_DrawVertexGrid(const VERTEX_TEX_2D* vertices, int columns, int rows) {
    if (!G_D3D9_DeviceExists()) return 0;
    if (columns < 2 || rows < 2 || columns > 499 || vertices == nullptr) return -1;
    G_D3D9_FlushVertexBatch(0);
    ForEachGridStripList(columns, rows, [&](const std::uint16_t* indices, int count) {
        if (count < 3) return;
        G_D3D9_SelectBatchVertexFormat(2);
        G_D3D9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, static_cast<UINT>(columns * rows),
                                      static_cast<UINT>(count - 2), indices, D3DFMT_INDEX16,
                                      vertices, sizeof(VERTEX_TEX_2D));
        G_D3D9_CountDrawCall();
    });
    return 0;
}

int G_D3D9_DrawPieceOnQuad(const float (&corners)[4][2], const GraphDrawPiece& piece, int) {
    D3D9StateCacheData& c = C();
    G_D3D9_ChangeDrawTexture(PieceTexture(piece));
    if (c.texturesOnly || c.stageSetupDirty) G_D3D9_ApplyStageBlend(nullptr, 0, 1, 1);
    const float tw = piece.Piece ? static_cast<float>(piece.Piece->TextureWidth) : 1.0f;
    const float th = piece.Piece ? static_cast<float>(piece.Piece->TextureHeight) : 1.0f;
    const float u0 = piece.Corners[0][2], v0 = piece.Corners[0][3];
    const float u1 = piece.Corners[3][2], v1 = piece.Corners[3][3];
    if (IsNearParallelogram(corners)) {
        const float du = 0.0625f / tw, dv = 0.0625f / th;
        Corner k[4];
        const float us[4] = {u0 + du, u1 - du, u0 + du, u1 - du};
        const float vs[4] = {v0 + dv, v0 + dv, v1 - dv, v1 - dv};
        for (int n = 0; n < 4; ++n) k[n] = {corners[n][0], corners[n][1], us[n], vs[n], 0, 0};
        AppendQuad(k);
        return 0;
    }
    // A free quad: an 8 x 8 grid of vertices so that the texture follows the bilinear mapping.
    static VERTEX_TEX_2D grid[kQuadGridSide * kQuadGridSide];
    const float pu = (u1 - u0) / (piece.WidthF > 0 ? piece.WidthF : 1.0f) * 0.001f;
    const float pv = (v1 - v0) / (piece.HeightF > 0 ? piece.HeightF : 1.0f) * 0.001f;
    const float gu0 = u0 < 1e-6f ? u0 : u0 + pu, gu1 = u1 > 0.99999f ? u1 : u1 - pu;
    const float gv0 = v0 < 1e-6f ? v0 : v0 + pv, gv1 = v1 > 0.99999f ? v1 : v1 - pv;
    const float z = Draw().TwoDimDepth;
    ForEachQuadGridPoint(corners, [&](int i, float x, float y, float s, float t) {
        grid[i] = {x, y, z, 1.0f, c.drawColor, gu0 + (gu1 - gu0) * s, gv0 + (gv1 - gv0) * t};
    });
    return G_D3D9_DrawVertexGrid(grid, kQuadGridSide, kQuadGridSide);
}

int G_D3D9_DrawGraphOnQuadBlend(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                                int) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (!Drawable(graph)) return -1;
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return G_D3D9_DrawGraphStretched(x1, y1, x4, y4, static_cast<float>(x1),
                                         static_cast<float>(y1), static_cast<float>(x4),
                                         static_cast<float>(y4), graph, blend, transparent, 1);
    if (Prepare(graph, blend, GraphFlags(graph, transparent) | kD3D9DrawNoLinearPromotion) < 0)
        return -1;
    blend = UsableBlend(blend);
    const float W = graph->WidthF, H = graph->HeightF;
    const float X[4] = {static_cast<float>(x1), static_cast<float>(x2), static_cast<float>(x3),
                        static_cast<float>(x4)};
    const float Y[4] = {static_cast<float>(y1), static_cast<float>(y2), static_cast<float>(y3),
                        static_cast<float>(y4)};
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        BindPiece(graph, blend, i);
        const GraphDrawPiece& p = graph->Pieces()[i];
        Corner k[4];
        for (int n = 0; n < 4; ++n) {
            const float px = p.Corners[n][0], py = p.Corners[n][1];
            if (p.AboveDiagonal[n]) {
                k[n].x = X[0] - 0.5f + px * (X[1] - X[0]) / W + py * (X[2] - X[0]) / H;
                k[n].y = Y[0] - 0.5f + px * (Y[1] - Y[0]) / W + py * (Y[2] - Y[0]) / H;
            } else {
                k[n].x = X[3] - 0.5f + (W - px) * (X[2] - X[3]) / W + (H - py) * (X[1] - X[3]) / H;
                k[n].y = Y[3] - 0.5f + (W - px) * (Y[2] - Y[3]) / W + (H - py) * (Y[1] - Y[3]) / H;
            }
            k[n].u = p.Corners[n][2];
            k[n].v = p.Corners[n][3];
            BlendCoordinates(graph, blend, i, px, py, &k[n]);
        }
        AppendQuad(k);
    }
    return 0;
}

int G_D3D9_DrawGraphOnQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, GraphHandleRecord* graph, GraphHandleRecord* blend,
                           int transparent, int spare) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (!Drawable(graph)) return -1;
    if (Draw().BlendGraph > 0 && UsableBlend(blend) != nullptr)
        return G_D3D9_DrawGraphOnQuadBlend(
            static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2),
            static_cast<int>(x3), static_cast<int>(y3), static_cast<int>(x4), static_cast<int>(y4),
            graph, blend, transparent, spare);
    if (Prepare(graph, nullptr, GraphFlags(graph, transparent)) < 0) return -1;
    const double TL[2] = {x1, y1}, TR[2] = {x2, y2}, BL[2] = {x3, y3}, BR[2] = {x4, y4};
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GraphDrawPiece& p = graph->Pieces()[i];
        float mapped[4][2];
        for (int n = 0; n < 4; ++n) {
            if (graph->DrawPieceCount == 1) {
                const double* k[4] = {TL, TR, BL, BR};
                mapped[n][0] = static_cast<float>(k[n][0]);
                mapped[n][1] = static_cast<float>(k[n][1]);
                continue;
            }
            const double t = p.Corners[n][1] / graph->HeightF, s = p.Corners[n][0] / graph->WidthF;
            double point[2];
            for (int a = 0; a < 2; ++a) {
                const double left = TL[a] + t * (BL[a] - TL[a]);
                const double right = TR[a] + t * (BR[a] - TR[a]);
                point[a] = left + s * (right - left);
            }
            mapped[n][0] = static_cast<float>(point[0]);
            mapped[n][1] = static_cast<float>(point[1]);
        }
        // Pixel centres lie half a pixel inside the corners, as in every other graph draw (and the
        // blend form of this one): without the shift the quad samples the texel beside each
        // pixel's own.
        for (float(&corner)[2] : mapped) {
            corner[0] -= 0.5f;
            corner[1] -= 0.5f;
        }
        G_D3D9_DrawPieceOnQuad(mapped, p, spare);
    }
    return 0;
}

int G_D3D9_DrawGraphList(const GraphQuadList* list, GraphHandleRecord* graph,
                         GraphHandleRecord* blend) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (list == nullptr || !Drawable(graph) || graph->DrawPieceCount != 1) return -1;
    if (list->Count <= 0) return 0;
    if (list->Quads == nullptr) return -1;
    if (Prepare(graph, blend, GraphFlags(graph, list->Transparent)) < 0) return -1;
    blend = UsableBlend(blend);
    BindPiece(graph, blend, 0);
    const GraphDrawPiece& p = graph->Pieces()[0];
    for (int q = 0; q < list->Count; ++q) {
        const GraphQuad& e = list->Quads[q];
        Corner k[4];
        for (int n = 0; n < 4; ++n) {
            // The front end moved the quad half a pixel onto this device's pixel grid; an edge on a
            // row or column of pixel centres goes past them, as a graph's does.
            k[n].x = EdgeOffPixelCentre(e.v[n][0] + 0.5f) - 0.5f;
            k[n].y = EdgeOffPixelCentre(e.v[n][1] + 0.5f) - 0.5f;
            k[n].u = e.v[n][2];
            k[n].v = e.v[n][3];
            BlendCoordinates(graph, blend, 0, p.Corners[n][0], p.Corners[n][1], &k[n]);
        }
        if (blend != nullptr) {
            // Pixel centres on the edges between blend texels take the texel left of (above)
            // them; the quad's half-pixel move is taken off to find its whole pixel edges.
            const float du =
                BlendTexelTieStep(k[0].x + 0.5f, k[1].x + 0.5f, graph->Width, k[0].bu, k[1].bu);
            const float dv =
                BlendTexelTieStep(k[0].y + 0.5f, k[2].y + 0.5f, graph->Height, k[0].bv, k[2].bv);
            for (Corner& c : k) {
                c.bu += du;
                c.bv += dv;
            }
        }
        AppendQuad(k);
    }
    return 0;
}

int G_D3D9_DrawUserVertices2D(const VERTEX2D* vertices, int count, int primitive,
                              GraphHandleRecord* graph, int transparent, int settings3D,
                              int piece) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (vertices == nullptr || count <= 0) return 0;
    IDirect3DTexture9* texture = nullptr;
    int flags = settings3D ? 0x58F8 : 0x5078;
    if (transparent) flags |= kD3D9DrawTransparent;
    if (Drawable(graph)) {
        if (piece < 0 || piece >= graph->DrawPieceCount) return -1;
        texture = PieceTexture(graph->Pieces()[piece]);
        // A graph draw: the image's alpha is blended or tested as in every other graph draw.
        flags |= kD3D9DrawTextured;
        if (graph->Image->Format.Alpha) flags |= kD3D9DrawImageAlpha;
        if (OneBitAlpha(graph->Image)) flags |= kD3D9DrawImageAlphaTest;
    }
    G_D3D9_FlushVertexBatch(0);
    G_D3D9_OpenScene();
    D3D9StateCacheData& c = C();
    if (c.blendTexture != nullptr) {
        c.blendTexture = nullptr;
        c.stageSetupDirty = 1;
    }
    c.texturesOnly = 1;
    if (c.drawTexture != texture) G_D3D9_ChangeDrawTexture(texture);
    if (Draw().DrawSettingsChanged || c.stateChanged || flags != c.lastDrawFlags)
        G_D3D9_ApplyDrawSettings(flags);
    G_D3D9_SelectBatchVertexFormat(0);
    const int primitives = G_D3D9_PrimitiveCount(primitive, count);
    if (primitives > 0) {
        G_D3D9_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive),
                               static_cast<UINT>(primitives), vertices, sizeof(VERTEX2D));
        G_D3D9_CountDrawCall();
    }
    return 0;
}

int G_D3D9_DrawFilterVertices2D(VERTEX2D* vertices, int count, int primitive, HandleValue source,
                                int transparent, int fillCoordinates, int settings3D, int turnX,
                                int turnY, int piece, int shadowMap) {
    if (!G_D3D9_DeviceExists()) return -1;
    if (vertices == nullptr || count <= 0) return 0;
    int flags = fillCoordinates ? (settings3D ? 0x1880 : 0x1000) : (settings3D ? 0x58F8 : 0x5078);
    if (transparent) flags |= kD3D9DrawTransparent;
    IDirect3DTexture9* texture = nullptr;
    GraphHandleRecord* graph = nullptr;
    bool prepare = true;
    if (shadowMap) {
        ShadowMapRecord* map = LookUpShadowMapRecord(source, 0);
        const auto* data = map ? static_cast<const D3D9ShadowMapData*>(map->Backend) : nullptr;
        if (data != nullptr) {
            texture = data->Texture;
        } else {
            prepare = false;
        }
    } else {
        graph = LookUpGraphRecord(source, 0);
        if (Drawable(graph)) {
            if (piece < 0 || piece >= graph->DrawPieceCount) return -1;
            texture = PieceTexture(graph->Pieces()[piece]);
            if (graph->Image->Format.Alpha) flags |= kD3D9DrawImageAlpha;
            if (OneBitAlpha(graph->Image)) flags |= kD3D9DrawImageAlphaTest;
        } else {
            graph = nullptr;
        }
    }
    G_D3D9_FlushVertexBatch(0);
    G_D3D9_OpenScene();
    D3D9StateCacheData& c = C();
    if (c.blendTexture != nullptr) {
        c.blendTexture = nullptr;
        c.stageSetupDirty = 1;
    }
    c.texturesOnly = 1;
    if (c.drawTexture != texture) G_D3D9_ChangeDrawTexture(texture);
    if (prepare && (Draw().DrawSettingsChanged || c.stateChanged || flags != c.lastDrawFlags))
        G_D3D9_ApplyDrawSettings(flags);
    // Each group of six vertices (a quad in the batch's order) takes the whole first piece.
    if (fillCoordinates && graph != nullptr) {
        const GraphDrawPiece& p = graph->Pieces()[0];
        float left = p.Corners[0][2], right = p.Corners[3][2];
        float top = p.Corners[0][3], bottom = p.Corners[3][3];
        if (turnX) std::swap(left, right);
        if (turnY) std::swap(top, bottom);
        const float us[6] = {left, right, left, right, left, right};
        const float vs[6] = {top, top, bottom, bottom, bottom, top};
        for (int i = 0; i + 6 <= count; i += 6)
            for (int k = 0; k < 6; ++k) {
                vertices[i + k].u = us[k];
                vertices[i + k].v = vs[k];
            }
    }
    G_D3D9_ChangeFVF(0x144);
    const int primitives = G_D3D9_PrimitiveCount(primitive, count);
    if (primitives > 0) {
        G_D3D9_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(primitive),
                               static_cast<UINT>(primitives), vertices, sizeof(VERTEX2D));
        G_D3D9_CountDrawCall();
    }
    return 0;
}

}  // namespace ZiDaz
