// The Direct3D 11 stretch copy. Direct3D 11 has no surface-to-surface stretch blit, so a
// rectangle of one texture reaches a rectangle of a render target as one textured quad: scaled,
// sampled by the nearest texel or bilinearly, copied or alpha-blended, through the built-in
// simple-transfer shaders or the caller's. It binds what it needs directly on the immediate
// context and puts back everything the state cache holds afterwards, so the cache stays true and
// the next ordinary draw sees the states it had before.
//
// Its users: the presentation (the sub back buffer into the back buffer), the copy of a graph
// rectangle, the mask layer and the graph filters, which pass their own pixel shaders, up to two
// more sources and free corners.
#pragma once

#include "platform/D3D11.h"

namespace ZiDaz {

// The state objects of the copy, made at the back end's start.
struct D3D11StretchRectStatesData {
    ID3D11BlendState* blend[2];      // by the alpha-blend flag: 0 copy, 1 alpha blend
    ID3D11SamplerState* sampler[3];  // 0 point, 1 linear, 2 point with wrap
    ID3D11RasterizerState* rasterizer;
    ID3D11DepthStencilState* depthStencil;
    // The rectangle fill's own objects, made at its first use: a depth state that writes every
    // pixel, and a texel of the last colour filled.
    ID3D11DepthStencilState* fillDepth;
    ID3D11Texture2D* fillTexture;
    ID3D11ShaderResourceView* fillView;
    FLOAT fillColor[4];
};
extern D3D11StretchRectStatesData D3D11StretchRectStates;

// A free corner of the quad: x, y in destination pixels, three floats the copy does not read,
// then eight (u, v) pairs handed to the shaders unchanged.
struct StretchCorner {
    float x, y;
    float unused[3];
    float uv[8][2];
};
static_assert(sizeof(StretchCorner) == 84);

// The two vertex formats of the copy (the simple-transfer layouts).
struct D3D11StretchVertex {
    float x, y;  // normalised device coordinates
    float u0, v0, u1, v1;
};
static_assert(sizeof(D3D11StretchVertex) == 24);
struct D3D11StretchVertex8 {
    float x, y;
    float uv[8][2];
};
static_assert(sizeof(D3D11StretchVertex8) == 72);

// The four vertices of a copy (left-top, right-top, left-bottom, right-bottom as a strip): the
// destination rectangle in normalised device coordinates of a target of the destination's size,
// the source rectangles as texture coordinates of their textures, no half-pixel offsets. A null
// rectangle is the whole texture; without a second source (secondWidth 0) its coordinates are 0.
void D3D11StretchQuad(int sourceWidth, int sourceHeight, const RECT* sourceRect,
                      int destinationWidth, int destinationHeight, const RECT* destinationRect,
                      int secondWidth, int secondHeight, const RECT* secondRect,
                      D3D11StretchVertex out[4]);
// The free-corner form: positions converted as above, the pairs copied.
void D3D11StretchFreeQuad(const StretchCorner corners[4], int destinationWidth,
                          int destinationHeight, D3D11StretchVertex8 out[4]);

// Copies the source rectangle into the destination rectangle; always 0. linear: bilinear
// sampling, else the nearest texel; alphaBlend: blended over the destination by the source's
// alpha, else copied (alpha included). Null shaders take the built-in simple-transfer ones (the
// eight-coordinate vertex shader with free corners). The second source (sampler 1 as sampler 0)
// and the third (sampler 2 point with wrap when the low byte of thirdWrap is set) are optional.
// The shifts (source pixels, without free corners) move both ends of the source rectangle's
// coordinates, so that the nearest texel can be sampled away from the texels' edges
// (NearestPixelSampleShift).
int G_D3D11_StretchRect(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                        const RECT* sourceRect, ID3D11Texture2D* destination,
                        ID3D11RenderTargetView* destinationView, const RECT* destinationRect,
                        int linear, int alphaBlend, ID3D11VertexShader* vertexShader,
                        ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                        ID3D11ShaderResourceView* secondView, const RECT* secondRect,
                        const StretchCorner* corners, ID3D11Texture2D* third,
                        ID3D11ShaderResourceView* thirdView, int thirdWrap,
                        double sourceShiftX = 0.0, double sourceShiftY = 0.0);

// Clears a rectangle of a render target and of a depth buffer (either may be null) of width x
// height pixels as a whole-target clear would clear it: the colour's floats land in the target
// unchanged (alpha included, nothing blended) and the depth becomes 1.0; outside the rectangle
// nothing changes. Direct3D 11 clears only whole views, so the rectangle is one quad drawn with
// the copy's states. The rectangle is cut to the target; every state is put back from the cache.
// 0, or -1 when the fill's objects cannot be made (nothing is drawn then).
int G_D3D11_ClearRect(ID3D11RenderTargetView* target, ID3D11DepthStencilView* depth, int width,
                      int height, const RECT& rect, const FLOAT color[4]);

// G_D3D11_InitStretchRect and G_D3D11_TerminateStretchRect are declared with the back end's life
// (DxD3D11Start.h): the first makes whatever state object is missing (0, or -1 with the failing
// object's message); the second releases them all. The presentation copies the back buffer into
// a new sub back buffer through the device code's own unscaled link (D3D11Links.stretchRect):
// that copy runs while the state cache still names the targets being replaced, and this copy
// puts the cache's targets back afterwards. A screen shown larger or smaller than itself (a
// window scale, a scaled full screen) goes through this copy.

}  // namespace ZiDaz
