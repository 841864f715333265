// The Direct3D 9 filter and graph-blend passes: each pass binds its source on stage 0 (and a second
// texture on stage 1 where it needs one), makes its destination render target 0, selects a cached
// filter pixel program, sends the mode's parameters as pixel float constants of area 1 and draws
// one quad. Around a whole filter the drawing state is saved and a filter state put in place;
// around each pass the caller's user shaders and stage textures are saved and put back, so a
// filter leaves the caller's draw settings as they were. Also the device steps of the pass plan.
#pragma once

#include <cstdint>

#include "Main/DxGraphics.h"
#include "platform/D3D9.h"

namespace ZiDaz {

// The drawing state a filter replaces, kept from its start step to its finish step. Filters never
// nest, so one record serves.
struct D3D9FilterSavedState {
    IDirect3DSurface9* renderTargets[8];  // as bound (not referenced: the bindings own them)
    IDirect3DSurface9* depthStencil;      // a counted reference, null when none
    int blendMode, blendParam;
    int alphaTestMode, alphaTestRef;
    int secondZEnable;
    int textureFilter;
    int fogEnable;
    int lighting;
};
extern D3D9FilterSavedState D3D9FilterSaved;

// The caller's user shaders and stage textures, saved by every pass around its own bindings.
struct FilterShaderBindings {
    HandleValue vertexShader;
    HandleValue pixelShader;
    HandleValue stageTextures[8];
    int stageCount;
};

// One precompiled RGBA-mix program of the built-in pack (size 0: none).
struct D3D9RgbaMixProgram {
    const void* code;
    int size;
};
inline constexpr int kD3D9RgbaMixProgramCount = 512;
// The shader module hands over its table of 512 precompiled RGBA-mix programs when it starts its
// shaders (null when it closes them); while none is set the all-from-one-graph mixes draw without
// a program of their own.
void SetD3D9RgbaMixProgramTable(const D3D9RgbaMixProgram* table);

// Saves the drawing state and puts the filter drawing state in place (blend mode 0: source copy).
int G_D3D9_PushFilterDrawState(D3D9FilterSavedState* saved, int blendMode);
int G_D3D9_PopFilterDrawState(D3D9FilterSavedState* saved);
// Saves the user shaders and stage textures 0..stageCount-1 (at most 8).
void SaveFilterShaderBindings(FilterShaderBindings* bindings, int stageCount);
int RestoreFilterShaderBindings(const FilterShaderBindings* bindings);

// The pass-0 vertex layout without caller vertices: x, y, z, rhw, diffuse, specular, tu, tv, bu,
// bv.
struct D3D9FilterVertex {
    float x, y, z, rhw;
    std::uint32_t diffuse, specular;
    float u, v, bu, bv;
};
static_assert(sizeof(D3D9FilterVertex) == 40);
// The resamplers' layout: x, y, z, rhw, colour and eight pairs of texture coordinates.
struct D3D9FilterVertexTex8 {
    float x, y, z, rhw;
    std::uint32_t diffuse;
    float uv[8][2];
};
static_assert(sizeof(D3D9FilterVertexTex8) == 84);

// Binds the info's pass source and destination and draws the rectangle (divided by the divisor)
// or, with caller vertices, those; 0, or -1 for an invalid source, destination or blend graph.
int G_D3D9_DrawFilterRect(FilterRunInfo* info, int divisor, const D3D9FilterVertexTex8* vertices);
// The rectangle pass's four vertices (pure arithmetic; no device).
void G_D3D9_BuildFilterRectVertices(const FilterRunInfo* info, int divisor, int textureWidth,
                                    int textureHeight, D3D9FilterVertex out[4]);

// The filter passes; each returns 0 once it has drawn, -1 without device, without its program or
// with a source it cannot read.
int G_D3D9_Filter_Mono(FilterRunInfo* info, float cb, float cr);
int G_D3D9_Filter_BrightClip(FilterRunInfo* info, int compare, float threshold, int fill,
                             const float* fillColor, int premultiplied);
int G_D3D9_Filter_BrightnessScale(FilterRunInfo* info, int minimum, int maximum, int premultiplied);
int G_D3D9_Filter_Hsb(FilterRunInfo* info, int hueMode, float hue, float saturation,
                      float brightness, int premultiplied);
int G_D3D9_Filter_Invert(FilterRunInfo* info, int premultiplied);
int G_D3D9_Filter_Level(FilterRunInfo* info, float minimum, float maximum, float gamma,
                        float outMin, float outMax, int premultiplied);
int G_D3D9_Filter_TwoColor(FilterRunInfo* info, float threshold, const float* low,
                           const float* high, int premultiplied);
int G_D3D9_Filter_GradientMap(FilterRunInfo* info, HandleValue gradient, int reverse,
                              int premultiplied);
int G_D3D9_Filter_Replacement(FilterRunInfo* info, std::uint32_t target, std::uint32_t replacement,
                              int premultiplied);
int G_D3D9_Filter_PremultipliedAlpha(FilterRunInfo* info);
int G_D3D9_Filter_InterpolatedAlpha(FilterRunInfo* info);
int G_D3D9_Filter_YuvToRgb(FilterRunInfo* info, HandleValue uvGraph);
int G_D3D9_Filter_DownScale(FilterRunInfo* info, int divisor);
int G_D3D9_Filter_Gauss(FilterRunInfo* info, int pixelWidth, float strength, const float* weights);
int G_D3D9_Filter_Bicubic(FilterRunInfo* info, int width, int height);
int G_D3D9_Filter_Lanczos3(FilterRunInfo* info, int width, int height);

// The graph-blend passes.
int G_D3D9_Blend_Basic(FilterRunInfo* info, int premultiplied);
int G_D3D9_Blend_RgbaMix(FilterRunInfo* info, int red, int green, int blue, int alpha,
                         int premultiplied);

// Which RGBA-mix program a selector set uses, after the graph swap the selectors may ask for.
struct D3D9RgbaMixChoice {
    int kind;          // 0 general, 1 precompiled, 2 named
    int cacheEntry;    // FilterShaderCache entry
    int precompiled;   // index into the precompiled table (kind 1)
    char name[64];     // program name (kinds 0 and 2)
    int swap;          // the source and blend graph change places for the pass
    int selectors[4];  // as the program receives them
};
D3D9RgbaMixChoice G_D3D9_ChooseRgbaMixProgram(int red, int green, int blue, int alpha,
                                              int premultiplied);

// The device steps of the pass plan.
int G_D3D9_FilterOpenScene();
int G_D3D9_FilterCloseScene();
int G_D3D9_FilterResolveMultisample(GraphHandleRecord* target, int face);
int G_D3D9_FilterPushDrawState(int outputBlendMode);
int G_D3D9_FilterPopDrawState();
int G_D3D9_FilterSetRenderTarget(HandleValue graph);
int G_D3D9_FilterDrawPiece(const VERTEX2D* vertices, GraphHandleRecord* source, int piece);

// Fills the filter entries of the Direct3D 9 back end's table.
void FillD3D9FilterTable(GraphicsBackendTable* table);

}  // namespace ZiDaz
