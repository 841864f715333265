// The Direct3D 11 filter and graph-blend passes: each pass writes its values into the graph-filter
// constant buffer (pixel slot 3), takes a cached filter pixel program and draws its rectangle
// through the back end's stretch copy, which binds the pass source as the first texture, the
// pass destination as the only render target and puts every device state it changed back from
// the state cache. Unlike the Direct3D 9 passes, nothing goes through the front end's draw
// settings, so there is nothing to save around a filter.
#pragma once

#include <cstdint>

#include "Main/DxGraphics.h"
#include "platform/D3D11.h"

namespace ZiDaz {

// A caller's corner of the stretch copy: x and y in destination pixels, three floats the copy
// does not read, then eight texture-coordinate pairs passed to the program unchanged.
struct D3D11FilterCorner {
    float x, y, z, w;
    std::uint32_t color;
    float uv[8][2];
};
static_assert(sizeof(D3D11FilterCorner) == 84);

// The back end's stretch copy, with the arguments in its order: source texture, view and
// rectangle; destination texture, render-target view and rectangle; linear flag; alpha-blend flag;
// vertex and pixel shader (null: the built-in ones); second source texture, view and rectangle;
// caller corners (four, or null); third source texture and view; third-source wrap flag.
using D3D11StretchRectCall = int (*)(ID3D11Texture2D*, ID3D11ShaderResourceView*, const RECT*,
                                     ID3D11Texture2D*, ID3D11RenderTargetView*, const RECT*, int,
                                     int, ID3D11VertexShader*, ID3D11PixelShader*, ID3D11Texture2D*,
                                     ID3D11ShaderResourceView*, const RECT*,
                                     const D3D11FilterCorner*, ID3D11Texture2D*,
                                     ID3D11ShaderResourceView*, int);
// The stretch copy (G_D3D11_StretchRect) unless a test puts another in its place; while null the
// passes draw nothing (-1 from the rectangle pass).
extern D3D11StretchRectCall D3D11FilterStretchRect;

// What one pass draws with: its program (cache entry and name index), sampling, the values it
// writes into the graph-filter constant buffer from float 0, and its extra inputs.
inline constexpr int kD3D11FilterConstantFloats = 320;  // 80 registers
struct D3D11FilterPassSpec {
    int cacheEntry;
    int programIndex;
    int linear;
    int divisor;
    float constants[kD3D11FilterConstantFloats];
    int constantFloats;  // written from float 0; 0 uploads nothing
    HandleValue second;  // -1: none (the blend path always takes the info's blend graph)
    int secondDepth;     // 1: the second graph's depth texture
    const D3D11FilterCorner* corners;
    HandleValue third;  // -1: none
    int thirdWrap;
};

// The specs of the passes whose values come from their arguments alone (pure; no device).
D3D11FilterPassSpec D3D11FilterSpecMono(float cb, float cr);
D3D11FilterPassSpec D3D11FilterSpecBrightClip(int compare, float threshold, int fill,
                                              const float* fillColor, int premultiplied);
D3D11FilterPassSpec D3D11FilterSpecBrightnessScale(int minimum, int maximum, int premultiplied);
D3D11FilterPassSpec D3D11FilterSpecHsb(int hueMode, float hue, float saturation, float brightness,
                                       int premultiplied);
D3D11FilterPassSpec D3D11FilterSpecLevel(float minimum, float maximum, float outMin, float outMax,
                                         int premultiplied);
D3D11FilterPassSpec D3D11FilterSpecDownScale(int divisor, int textureWidth, int textureHeight);
D3D11FilterPassSpec D3D11FilterSpecGauss(int pixelWidth, const float* weights, int passIndex,
                                         int textureWidth, int textureHeight);
// Bicubic (1) or Lanczos3 (0) onto (0, 0)-(width, height); fills the four corners.
D3D11FilterPassSpec D3D11FilterSpecResample(int bicubic, int width, int height, int textureWidth,
                                            int textureHeight, D3D11FilterCorner corners[4]);
D3D11FilterPassSpec D3D11FilterSpecFloatColorScale(const float a[4], const float b[4]);

// Which RGBA-mix program a selector set uses on Direct3D 11, after the graph swap it may ask for.
struct D3D11RgbaMixChoice {
    int kind;          // 0 general, 1 precompiled, 2 named
    int cacheEntry;    // FilterShaderCache entry
    int programIndex;  // name index of the general program
    int precompiled;   // index into the precompiled table (kind 1)
    char name[64];     // program name (kind 2)
    int swap;
    int selectors[4];  // as the program receives them
};
D3D11RgbaMixChoice G_D3D11_ChooseRgbaMixProgram(int red, int green, int blue, int alpha,
                                                int premultiplied);

// Draws the info's pass source into its pass destination with the program: 0, or -1 for an
// invalid source, destination, second or third graph or program, or without the stretch copy.
int G_D3D11_DrawFilterRect(HandleValue program, FilterRunInfo* info, int linear, int divisor,
                           HandleValue second, int depth, const D3D11FilterCorner* corners,
                           HandleValue third, int wrap);

// The filter passes: 0 once the rectangle pass ran, -1 without device, without the program or
// with a source the pass itself reads that is not valid.
int G_D3D11_Filter_Mono(FilterRunInfo* info, float cb, float cr);
int G_D3D11_Filter_BrightClip(FilterRunInfo* info, int compare, float threshold, int fill,
                              const float* fillColor, int premultiplied);
int G_D3D11_Filter_BrightnessScale(FilterRunInfo* info, int minimum, int maximum,
                                   int premultiplied);
int G_D3D11_Filter_Hsb(FilterRunInfo* info, int hueMode, float hue, float saturation,
                       float brightness, int premultiplied);
int G_D3D11_Filter_Invert(FilterRunInfo* info, int premultiplied);
int G_D3D11_Filter_Level(FilterRunInfo* info, float minimum, float maximum, float gamma,
                         float outMin, float outMax, int premultiplied);
int G_D3D11_Filter_TwoColor(FilterRunInfo* info, float threshold, const float* low,
                            const float* high, int premultiplied);
int G_D3D11_Filter_GradientMap(FilterRunInfo* info, HandleValue gradient, int reverse,
                               int premultiplied);
int G_D3D11_Filter_Replacement(FilterRunInfo* info, std::uint32_t target, std::uint32_t replacement,
                               int premultiplied);
int G_D3D11_Filter_PremultipliedAlpha(FilterRunInfo* info);
int G_D3D11_Filter_InterpolatedAlpha(FilterRunInfo* info);
int G_D3D11_Filter_YuvToRgb(FilterRunInfo* info, HandleValue uvGraph);
int G_D3D11_Filter_DownScale(FilterRunInfo* info, int divisor);
int G_D3D11_Filter_Gauss(FilterRunInfo* info, int pixelWidth, float strength, const float* weights);
int G_D3D11_Filter_Bicubic(FilterRunInfo* info, int width, int height);
int G_D3D11_Filter_Lanczos3(FilterRunInfo* info, int width, int height);
int G_D3D11_Filter_FloatColorScale(FilterRunInfo* info, float a0, float a1, float a2, float a3,
                                   float b0, float b1, float b2, float b3);
int G_D3D11_Filter_Ssao(FilterRunInfo* info, HandleValue graph, float f0, float f1, float f2,
                        float f3, int color, float value, HandleValue colorGraph);

int G_D3D11_Blend_Basic(FilterRunInfo* info, int premultiplied);
int G_D3D11_Blend_RgbaMix(FilterRunInfo* info, int red, int green, int blue, int alpha,
                          int premultiplied);

// The pass plan's gathering copy of one texture piece into a work graph (point, no blending).
int G_D3D11_FilterStretchRect(GraphHandleRecord* source, int piece, RECT sourceRect,
                              HandleValue destination, RECT destinationRect);

// The 64 directions of the ambient-occlusion kernel: (x, y, z, 1), z >= 0, sample i of length
// 0.1 + 0.9 (i / 64)^2; made once.
const float (*SsaoSampleKernel())[4];

// Fills the filter entries of the Direct3D 11 back end's table.
void FillD3D11FilterTable(GraphicsBackendTable* table);

}  // namespace ZiDaz
