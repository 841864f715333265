// Graph drawing on Direct3D 9: the targets of the front end's graph-drawing dispatchers. All
// return 0 when drawn (or when nothing is to be drawn) and -1 without device or for the degenerate
// input each names.
#pragma once

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Batch.h"

namespace ZiDaz {

// Unscaled, top-left at (fx, fy); x and y are the whole-pixel position the clipping tests.
// keepAlphaKind: the image's alpha kind decides between test and blending even when filtered.
int G_D3D9_DrawGraphAtPoint(int x, int y, float fx, float fy, GraphHandleRecord* graph,
                            GraphHandleRecord* blend, int transparent, int keepAlphaKind);
// Into the rectangle; -1 when it has no width or height.
int G_D3D9_DrawGraphStretched(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                              float fy2, GraphHandleRecord* graph, GraphHandleRecord* blend,
                              int transparent, int filterFlag);
// About its centre at (fx, fy), exact sine and cosine; -1 for scale 0. wholePixel: the position
// is meant in whole pixels, and corners that land on pixel edges are moved onto pixel centres.
int G_D3D9_DrawGraphRotated(int x, int y, float fx, float fy, double scale, double angle,
                            GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                            int turnX, int turnY, int wholePixel);
// The same with the sine table and without snapping.
int G_D3D9_DrawGraphRotatedFast(int x, int y, float fx, float fy, float scale, float angle,
                                GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                                int turnX, int turnY);
// On four free corners (top-left, top-right, bottom-left, bottom-right).
int G_D3D9_DrawGraphOnQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                           float y4, GraphHandleRecord* graph, GraphHandleRecord* blend,
                           int transparent, int spare);
int G_D3D9_DrawGraphOnQuadBlend(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                GraphHandleRecord* graph, GraphHandleRecord* blend, int transparent,
                                int spare);
// One piece on its mapped corners: one quad for a parallelogram, else a grid of 7 x 7 cells.
int G_D3D9_DrawPieceOnQuad(const float (&corners)[4][2], const GraphDrawPiece& piece, int spare);
// A list of quads of a one-piece graph; -1 for a graph of more pieces.
int G_D3D9_DrawGraphList(const GraphQuadList* list, GraphHandleRecord* graph,
                         GraphHandleRecord* blend);
// The caller's vertices with the piece's texture (or none without graph), drawn at once.
int G_D3D9_DrawUserVertices2D(const VERTEX2D* vertices, int count, int primitive,
                              GraphHandleRecord* graph, int transparent, int settings3D, int piece);
// A grid of columns x rows vertices as joined triangle strips; -1 for fewer than 2 either way or
// more columns than one index run holds (499).
int G_D3D9_DrawVertexGrid(const VERTEX_TEX_2D* vertices, int columns, int rows);

}  // namespace ZiDaz
