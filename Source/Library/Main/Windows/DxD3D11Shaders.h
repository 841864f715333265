// The Direct3D 11 back end's built-in shaders: the five stored shader packs compiled into the
// program (made at build time by tools/d3d11shaders from the assembly under Shaders/D3D11/),
// their decoding into code slots, the shader objects and input layouts made from them, and the
// light-combination tables by which the 3D and model shaders are chosen.
//
// A stored text is Base64 with its size in front of LZ-coded data. Decoded, a slot pack begins
// with one little-endian uint16 size per slot, followed by the code of every non-empty slot back
// to back in slot order; the named filter pack is an archive (default key, files stored as they
// are) of the named filter programs.
//
// The base pack and both filter packs are decoded once, at the first start-up, and kept until
// the back end ends; the 3D and model packs are decoded on first use, under the shader-code
// lock. A new device makes its objects again from the kept slots without decoding again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Main/DxArchive_.h"
#include "Main/DxThread.h"
#include "platform/D3D11.h"

namespace ZiDaz {

// The stored texts (the generated D3D11ShaderPackData.cpp).
extern const char kD3D11BaseShaderPackText[];
extern const char kD3D11FilterShaderPackText[];
extern const char kD3D11NamedFilterShaderPackText[];
extern const char kD3D11Normal3DShaderPackText[];
extern const char kD3D11ModelShaderPackText[];

// Slot counts. Keep in step with tools/d3d11shaders/ShaderPacks.h.
inline constexpr int kD3D11BaseSlots = 290;
inline constexpr int kD3D11FilterSlots = 512;
inline constexpr int kD3D11Normal3DSlots = 2822;
inline constexpr int kD3D11ModelSlots = 2476;

// ---- The base pack's slots, in order (base.slots) ----
inline constexpr int kD3D11BaseVertexShaders = 7;     // by vertex type 0..6
inline constexpr int kD3D11Untextured2DShaders = 14;  // family * 2 + N
inline constexpr int kD3D11Textured2DShaders = 224;   // blendGraph*56 + family*8 + V*4 + P*2 + N
inline constexpr int kD3D11SlotBaseVertex = 0;
inline constexpr int kD3D11SlotUntextured2D = 7;
inline constexpr int kD3D11SlotTextured2D = 21;
inline constexpr int kD3D11SlotMask = 245;
inline constexpr int kD3D11SlotMaskReverse = 246;
inline constexpr int kD3D11SlotMaskGraph = 247;         // by mask-graph channel 0..3
inline constexpr int kD3D11SlotMaskGraphReverse = 251;  // by mask-graph channel 0..3
inline constexpr int kD3D11SlotSimpleVertex = 255;
inline constexpr int kD3D11SlotSimple8Vertex = 256;
inline constexpr int kD3D11SlotSimplePixel = 257;
// The textured draws of DX_BLEND_MULTIPLY: B * 8 + V * 4 + P * 2 + N, B the blend-graph form (0
// without a blend texture, 1 + the blend-graph mode with one).
inline constexpr int kD3D11SlotTexturedMultiply2D = 258;
inline constexpr int kD3D11TexturedMultiply2DShaders = 32;

// ---- The 3D pack's groups, in slot order (sizes and first slots) ----
inline constexpr int kD3D11PerPixelVertexShaders = 8;     // shadow*4 + fog
inline constexpr int kD3D11PerPixelPixelShaders = 2352;   // ((shadow*84 + six)*7 + family)*2 + N
inline constexpr int kD3D11ShadowMapVertexShaders = 2;    // only entry 0 is used
inline constexpr int kD3D11UnlitVertexShaders = 4;        // fog
inline constexpr int kD3D11PerVertexVertexShaders = 160;  // (shadow*4 + fog)*20 + three
inline constexpr int kD3D11ShadowMapPixelShaders = 2;     // N
inline constexpr int kD3D11UnlitPixelShaders = 14;        // family*2 + N
inline constexpr int kD3D11PerVertexPixelShaders = 280;   // ((shadow*10 + kinds)*7 + family)*2 + N
inline constexpr int kD3D11SlotPerPixelVertex = 0;
inline constexpr int kD3D11SlotPerPixelPixel = 8;
inline constexpr int kD3D11SlotShadowMapVertex = 2360;
inline constexpr int kD3D11SlotUnlitVertex = 2362;
inline constexpr int kD3D11SlotPerVertexVertex = 2366;
inline constexpr int kD3D11SlotShadowMapPixel = 2526;
inline constexpr int kD3D11SlotUnlitPixel = 2528;
inline constexpr int kD3D11SlotPerVertexPixel = 2542;

// ---- The model pack's groups, in slot order ----
// Sixteen groups; kD3D11ModelGroupVertex tells which hold vertex shaders. The model renderer
// keeps group 0 (two pixel shaders made of two one-slot groups) and group 12 (held as tables of
// 2, 8 and 10) as it needs them; group 10's entry (bump + 2*skinning)*80 is the input signature
// of the model input layouts.
inline constexpr int kD3D11ModelGroups = 16;
inline constexpr int kD3D11ModelGroupSize[kD3D11ModelGroups] = {2, 48, 192, 72, 240, 18,  6,   24,
                                                                6, 24, 960, 24, 20,  320, 120, 400};
inline constexpr bool kD3D11ModelGroupVertex[kD3D11ModelGroups] = {
    false, true, false, false, false, false, true,  true,
    true,  true, true,  false, false, false, false, false};
inline constexpr int kD3D11ModelLayoutGroup = 10;
// The first slot of a group.
int D3D11ModelGroupStart(int group);
// Whether a model slot holds a vertex shader.
bool D3D11ModelSlotIsVertex(int slot);

// One piece of code in a decoded pack buffer; size 0 with a null code is an absent slot.
struct D3D11ShaderCodeSlot {
    const void* code;
    std::uint32_t size;
};

// The 3D pack's object tables.
struct D3D11Normal3DShaders {
    ID3D11VertexShader* perPixelVertex[kD3D11PerPixelVertexShaders];
    ID3D11PixelShader* perPixelPixel[kD3D11PerPixelPixelShaders];
    ID3D11VertexShader* shadowMapVertex[kD3D11ShadowMapVertexShaders];
    ID3D11VertexShader* unlitVertex[kD3D11UnlitVertexShaders];
    ID3D11VertexShader* perVertexVertex[kD3D11PerVertexVertexShaders];
    ID3D11PixelShader* shadowMapPixel[kD3D11ShadowMapPixelShaders];
    ID3D11PixelShader* unlitPixel[kD3D11UnlitPixelShaders];
    ID3D11PixelShader* perVertexPixel[kD3D11PerVertexPixelShaders];
};

// The packs, their decoded buffers and slots, and every built-in shader object and layout.
struct D3D11BuiltinShadersData {
    // Base pack objects, made at start-up.
    ID3D11VertexShader* baseVertex[kD3D11BaseVertexShaders];
    ID3D11PixelShader* untextured2D[kD3D11Untextured2DShaders];
    ID3D11PixelShader* textured2D[kD3D11Textured2DShaders];
    ID3D11PixelShader* maskPixel;
    ID3D11PixelShader* maskReversePixel;
    ID3D11PixelShader* maskGraphPixel[4];
    ID3D11PixelShader* maskGraphReversePixel[4];
    ID3D11VertexShader* simpleVertex;
    ID3D11VertexShader* simple8Vertex;
    ID3D11PixelShader* simplePixel;
    ID3D11PixelShader* texturedMultiply2D[kD3D11TexturedMultiply2DShaders];

    // Objects made on demand (Graphics_D3D11_Shader_Normal3DDraw_Setup, the model renderer).
    D3D11Normal3DShaders normal3D;
    ID3D11VertexShader* modelVertex[kD3D11ModelSlots];  // by model slot; null for pixel slots
    ID3D11PixelShader* modelPixel[kD3D11ModelSlots];    // by model slot; null for vertex slots

    // Input layouts: the seven vertex types, the two simple-transfer formats, the six model
    // formats [bump][skinning].
    ID3D11InputLayout* baseLayouts[kD3D11BaseVertexShaders];
    ID3D11InputLayout* simpleLayout;
    ID3D11InputLayout* simple8Layout;
    ID3D11InputLayout* modelLayouts[2][3];

    // Decoded packs. The base pack and both filter packs share one done flag.
    unsigned char* baseBuffer;
    unsigned char* filterBuffer;
    unsigned char* namedFilterBuffer;
    std::size_t namedFilterSize;
    ArchiveReader namedFilterArchive;
    std::int32_t baseDone;
    D3D11ShaderCodeSlot baseSlots[kD3D11BaseSlots];
    D3D11ShaderCodeSlot filterSlots[kD3D11FilterSlots];
    unsigned char* normal3DBuffer;
    std::int32_t normal3DDone;
    D3D11ShaderCodeSlot normal3DSlots[kD3D11Normal3DSlots];
    unsigned char* modelBuffer;
    std::int32_t modelDone;
    D3D11ShaderCodeSlot modelSlots[kD3D11ModelSlots];

    // The light-combination tables (built before the base pack is decoded).
    std::uint16_t sixLightCombination[4 * 4 * 4 * 4 * 4 * 4];  // [t0][t1]...[t5], types 0..3
    std::uint16_t threeLightCombination[4 * 4 * 4];            // [t0][t1][t2], types 0..3
    std::uint16_t kindCombination[3 * 3 * 3];                  // [k0][k1][k2], kinds 0..2

    // The shader-code lock of the on-demand decodes.
    TracedLock codeLock;
    std::int32_t codeLockReady;
};

extern D3D11BuiltinShadersData D3D11BuiltinShaders;

// ---- Packs ----
// Decodes the base pack and both filter packs once (building the light tables first); 1 when
// they are (or already were) decoded, 0 when they could not be (nothing is kept then).
int G_D3D11_DecodeBaseShaderPacks();
// Frees what the previous operation made and clears its done flag; 1.
int G_D3D11_ReleaseBaseShaderPacks();
// Decode the 3D or the model pack once, under the shader-code lock; 1 or 0.
int G_D3D11_DecodeNormal3DShaderPack();
int G_D3D11_DecodeModelShaderPack();
// Frees the 3D and model packs' buffers and clears their done flags (the end of the back end).
void G_D3D11_ReleaseOnDemandShaderPacks();
// A named filter program inside the decoded named filter pack: its bytes and size, or null.
const void* G_D3D11_FindNamedFilterShader(const char* name, std::size_t* size);

// ---- Objects ----
// Makes the base pack's shader objects in table order (the shader-path flag of the graphics
// system set while it succeeds); 0, or -1 with the failing group's message.
int G_D3D11_CreateBaseShaders();
// Unbinds the built-in shaders and releases every object of every table; 0, -1 without a device.
int G_D3D11_ReleaseShaderObjects();
// The nine layouts of the seven vertex types and two simple-transfer formats; 0 or -1.
int G_D3D11_CreateBaseInputLayouts();
int G_D3D11_ReleaseBaseInputLayouts();
// The six model layouts; 0, -1 without a device.
int G_D3D11_ReleaseModelInputLayouts();
// `count` shaders from consecutive slots into consecutive table entries, stopping at the first
// failure: 0 when all were made, -1 (the ones made before stay, the caller's to release).
int G_D3D11_CreateVertexShaderArray(const D3D11ShaderCodeSlot* slots, ID3D11VertexShader** table,
                                    int count);
int G_D3D11_CreatePixelShaderArray(const D3D11ShaderCodeSlot* slots, ID3D11PixelShader** table,
                                   int count);
// The model renderer's non-default-comparison bit: 1 when enabled and the comparison is not 5.
int G_D3D11_NeedsAlphaCompareVariant(int enabled, int comparison);

// The base vertex shader and input layout of a vertex type 0..6 (null for another or before
// start-up); the accessors G_D3D11_BaseVertexShader and G_D3D11_BaseInputLayout of
// DxD3D11Start.h read these.

// ---- Light-combination tables ----
// Entry numbers of non-increasing type combinations; 0 for any other (and for types out of range).
int D3D11SixLightCombination(const int types[6]);
int D3D11ThreeLightCombination(int t0, int t1, int t2);
int D3D11KindCombination(int k0, int k1, int k2);

}  // namespace ZiDaz
