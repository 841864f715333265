// The Direct3D 11 back end's draw settings: before each 2D primitive the front end's DrawSettings
// are brought into the state cache (G_D3D11_ApplyDrawSettings), and from the back end's own copy
// of the settings the 2D pixel shader, the blend actually drawn, the alpha test, the factor colour
// of blend-graph drawing, the bound textures and the batch variant are chosen
// (G_D3D11_SetupBaseShaderAndBlend). A run of like draws costs nothing: a draw compares three
// values before it applies anything, every setter compares before it acts, and a change draws the
// gathered vertices first, so they keep the state they were gathered under.
#pragma once

#include <cstdint>

#include "platform/D3D11.h"

namespace ZiDaz {

// The word each draw builds to say what kind of draw follows.
inline constexpr std::uint32_t DRAWPREP_TRANSPARENT = 0x1;
inline constexpr std::uint32_t DRAWPREP_INTEGER_POSITION = 0x2;
inline constexpr std::uint32_t DRAWPREP_SHAPE = 0x20;
inline constexpr std::uint32_t DRAWPREP_FOG = 0x80;
inline constexpr std::uint32_t DRAWPREP_KEEP_BLEND = 0x100;
inline constexpr std::uint32_t DRAWPREP_LIGHTING = 0x200;
inline constexpr std::uint32_t DRAWPREP_SPECULAR = 0x400;
inline constexpr std::uint32_t DRAWPREP_DEPTH_SET_2 = 0x800;
inline constexpr std::uint32_t DRAWPREP_TEXTURE_ADDRESS = 0x1000;
inline constexpr std::uint32_t DRAWPREP_CULL = 0x4000;
inline constexpr std::uint32_t DRAWPREP_GRAPH = 0x8000;
inline constexpr std::uint32_t DRAWPREP_IMAGE_ALPHA = 0x10000;
inline constexpr std::uint32_t DRAWPREP_IMAGE_COLORKEY = 0x20000;

// The back end's copy of the settings the 2D shader choice depends on, as last applied. Zero at
// program load, so the first draw applies everything.
struct D3D11DrawSettingCacheData {
    std::uint32_t lastFlags;
    std::int32_t alphaBlend;     // a transparent graph blended on its alpha
    std::int32_t colorKeyTest;   // a transparent graph cut out by the alpha test
    std::int32_t alphaTestMode;  // -1: the choice's own default
    std::int32_t alphaTestRef;
    std::int32_t blendMode;
    // DX_BLEND_CUSTOM: enable, source, destination, operation, alpha source, alpha destination,
    // alpha operation.
    std::int32_t custom[7];
    std::int32_t reselect;  // the 2D shader choice must run again
    std::int32_t rebind;    // the draw or blend texture changed
    std::int32_t keepDestAlpha;
    std::int32_t shaderVariant;
    std::int32_t plainDraw;
    std::int32_t pixelInt;
    std::int32_t blendGraphMode;  // 0 cross-fade by ratio, 1 wipe by border, 2 the graph's alpha
    std::int32_t blendGraphRatio;
    std::int32_t borderParam;
    std::int32_t borderRange;
    float blendWidth, blendHeight, blendWidthInverse, blendHeightInverse;
    ID3D11Texture2D* drawTexture;  // null: an untextured draw
    ID3D11ShaderResourceView* drawView;
    ID3D11Texture2D* blendTexture;
    ID3D11ShaderResourceView* blendView;
};
extern D3D11DrawSettingCacheData D3D11DrawSettingCache;

// ---- The 2D shader choice ----

// What the choice reads, gathered so that it can be worked out (and tested) on its own.
struct D3D11BaseShaderInputs {
    std::int32_t textured;      // a draw texture is set
    std::int32_t blendTexture;  // a blend texture is set
    std::int32_t blendMode;
    std::int32_t customEnable;  // the custom blend's enable, for DX_BLEND_CUSTOM
    std::int32_t alphaBlend, colorKeyTest;
    std::int32_t alphaTestMode, alphaTestRef;
    std::int32_t alphaTarget;  // the only draw target is a device graph with alpha
    std::int32_t depthEnable;
    std::int32_t shaderVariant;
    std::int32_t blendGraphMode, blendGraphRatio, borderParam, borderRange;
};

struct D3D11BaseShaderChoice {
    std::int32_t blendMode;     // the mode drawn
    std::int32_t family;        // of the blend-table row, before a wipe turns blending off
    std::int32_t batchVariant;  // 0 untextured, 1 textured, 2 with a blend texture
    std::int32_t skip;          // the gathered vertices are thrown away (a wipe at border 255)
    std::int32_t alphaTestOn, alphaFunc, alphaRef;
    std::int32_t nonDefault;  // N: the alpha test compares otherwise than GREATER
    std::int32_t plain;       // P
    // Which table and entry: untextured draws table A (family * 2 + N); textured draws the
    // textured group, entry blendGraph * 56 + family * 8 + V * 4 + P * 2 + N, where blendGraph is
    // 0 without a blend texture and 1 + the blend-graph mode with one.
    std::int32_t untextured;
    std::int32_t index;
    // A textured multiply (but for a hard-bordered blend graph): the shader weighing the colour
    // by the texel's alpha, entry B * 8 + V * 4 + P * 2 + N of its own group.
    std::int32_t multiply;
    std::int32_t hasFactor;
    float factor[4];
};

D3D11BaseShaderChoice D3D11ChooseBaseShader(const D3D11BaseShaderInputs& in);

// The wipe's factor colour (0, 0, scale, offset) for a border parameter and a range above 1.
void D3D11BorderFactor(int borderParam, int borderRange, float* scale, float* offset);

// Chooses and binds the 2D pixel shader, blend, alpha test, factor colour, textures and batch
// variant from the draw-setting cache; clears the reselect and rebind flags. 0, -1 without a
// device.
int G_D3D11_SetupBaseShaderAndBlend();

// ---- Draw-setting application ----

// Brings the front end's draw settings into the state cache for a draw described by flags.
void G_D3D11_ApplyDrawSettings(std::uint32_t flags);
// What every draw does before it gathers vertices: applies the settings when the front end
// changed any, a state changed since, or the draw is of another kind than the last.
void G_D3D11_PrepareDrawSettings(std::uint32_t flags);

// The draw-setting setters: -1 without a device; 0, doing nothing, when the value is the cached
// one (unless everything is being re-sent); else they draw what is pending and store the value.
int G_D3D11_ChangeBlendTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int width,
                               int height);
// parameters: mode 0 the ratio, mode 1 the border parameter and range; unread for mode 2.
int G_D3D11_ChangeBlendGraphMode(int mode, const int* parameters);
int G_D3D11_ChangeDrawAlphaTest(int mode, int reference);
// custom: the seven custom blend values (null for zeros).
int G_D3D11_ChangeDrawBlend(int blendMode, const int* custom, int colorKeyTest, int alphaBlend);
int G_D3D11_ChangePlainDrawFlag(int flag);
int G_D3D11_ChangeShaderVariantFlag(int flag);
int G_D3D11_ChangePixelIntFlag(int flag);
int G_D3D11_ChangeDrawTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view);
int G_D3D11_ChangeKeepDestAlpha(int flag);

// Forgets the draw texture (a draw target is about to change); see the targets.
void G_D3D11_ForgetDrawTexture();
// Forgets the blend texture.
void G_D3D11_ForgetBlendTexture();
// Sends the draw-setting cache's draw texture again (the state cache's re-send).
int G_D3D11_ResendDrawTexture();
// The cache at its defaults (no alpha test, no blend or draw texture, everything to choose).
int G_D3D11_ResetDrawSettingCache();

}  // namespace ZiDaz
