// The Live2D renderer's device halves: each draws a list of drawables with the Live2D shader pack's
// programs and leaves the device as its state cache believes it to be.
#pragma once

#include "Main/DxLive2D.h"

namespace ZiDaz {

// 0, or -1 without a device, a target or the pack's programs (nothing is drawn then).
int G_D3D9_DrawLive2DMeshes(const Live2DDrawList* list);
int G_D3D11_DrawLive2DMeshes(const Live2DDrawList* list);

// The parts of a drawable's vertex and pixel constants both devices share: the mask value's
// weights (the mask target's alpha a gives weight0 + weight1 x a) and the colour the texture is
// multiplied by after its alpha is premultiplied.
struct Live2DPixelConstants {
    float Color[4];
    float MaskWeights[4];
};
Live2DPixelConstants Live2DPixelConstantsOf(const Live2DMesh& mesh, bool masked);

// The drawable's vertices as the programs read them: x, y, u, v, with u and v moved into the
// texture's image rectangle (a graph's image may sit in a larger texture).
struct Live2DVertex {
    float x, y, u, v;
};
void Live2DVerticesOf(const Live2DMesh& mesh, Live2DVertex* out);

// Whether the drawable's indices all name one of its vertices (a malformed drawable is skipped).
bool Live2DMeshDrawable(const Live2DMesh& mesh);

// Whether any drawable the list draws is masked (the draw then needs a mask target).
bool Live2DListHasMasks(const Live2DDrawList& list);

}  // namespace ZiDaz
