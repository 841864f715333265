// Graph drawing on Direct3D 11: the targets of the front end's graph dispatchers (at a point,
// stretched, on four free corners, rotated). A graph may be spread over several texture pieces;
// every draw walks the pieces and writes two triangles per piece into the vertex batch, changing
// the bound texture between pieces. Nothing is drawn at once: the vertices wait in the batch.
// A blend graph set in the draw settings is bound beside the graph's texture, and every vertex
// then carries a second pair of texture coordinates. All return 0, or -1 without a device and for
// the degenerate input each names.
#pragma once

#include <cstdint>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Batch.h"

namespace ZiDaz {

// Unscaled, top-left at (fx, fy); x and y serve the draw-area test only. integerCall: the front
// end's integer form (1) or float form (0).
int G_D3D11_DrawGraphAtPoint(int x, int y, float fx, float fy, GraphHandleRecord* graph,
                             GraphHandleRecord* blend, int transparent, int integerCall);
// Corners on (fx1, fy1) and (fx2, fy2) (fx2 < fx1 mirrors); the int rectangle, put in order,
// serves the draw-area test. -1 when x1 equals x2 or y1 equals y2.
int G_D3D11_DrawGraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                               float fy2, GraphHandleRecord* graph, GraphHandleRecord* blend,
                               int transparent, int integerCall);
// The graph's top-left, top-right, bottom-left and bottom-right corners on the four points.
int G_D3D11_DrawGraphOnQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                            float y4, GraphHandleRecord* graph, GraphHandleRecord* blend,
                            int transparent, int spare);
// The blend-graph form with int corners: an axis-aligned rectangle goes to the stretched draw.
int G_D3D11_DrawGraphOnIntQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                               GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                               int spare);
// One piece on a quadrangle (top-left, top-right, bottom-left, bottom-right): one quad with the
// texture pulled in by 1/16 texel when the quadrangle is a parallelogram (or noSubdivision), else
// an 8 x 8 grid drawn at once.
void G_D3D11_DrawPieceOnQuad(const float (&corners)[4][2], const GraphDrawPiece& piece,
                             int noSubdivision);
// A grid of perRow x rows textured vertices as joined triangle strips, drawn at once. 0 (also
// without a device), -1 when either count is below 2.
int G_D3D11_DrawVertexGrid(const D3D11BatchVertex2D* vertices, int perRow, int rows);

// About the centre at (fx, fy), exact sine and cosine; on whole pixels under the point filter
// (or with a non-zero placement flag). -1 for scale 0.
int G_D3D11_DrawGraphRotated(int x, int y, float fx, float fy, double scale, double angle,
                             GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                             int turnX, int turnY, int placement);
// The same with the front end's sine table, placed where the caller says. -1 for scale 0.
int G_D3D11_DrawGraphRotatedFast(int x, int y, float fx, float fy, float scale, float angle,
                                 GraphHandleRecord* graph, GraphHandleRecord* blend,
                                 int transparent, int turnX, int turnY, int spare);

// The common step of a textured 2D draw: -1 without device; makes the texture of piece the draw
// texture when it differs and applies the draw settings when the front end's settings changed,
// the state cache's state-changed flag is up, or flags differ from the last word applied
// (DRAWPREP_* of DxD3D11DrawSettings.h). Shapes call it with a null piece (the draw texture is
// cleared).
int G_D3D11_PrepareGraphDraw(const GraphDrawPiece* piece, unsigned flags);
// The flags word of a graph: DRAWPREP_GRAPH, the transparency bit and the image's two bits.
unsigned G_D3D11_GraphDrawFlags(const GraphHandleRecord* graph, int transparent);

// The texture and view of a piece's back-end record (null when it has none).
ID3D11Texture2D* G_D3D11_PieceTexture(const GraphDrawPiece& piece);
ID3D11ShaderResourceView* G_D3D11_PieceView(const GraphDrawPiece& piece);

// The kind-2 table's graph-drawing entries (the front end's argument lists).
void G_D3D11_InstallGraphDraw(GraphicsBackendTable& table);

}  // namespace ZiDaz
