// The Direct3D 9 back end's built-in shaders: the shader pack compiled into the program (made at
// build time by tools/d3d9shaders from the assembly under Shaders/D3D9/), the built-in shader
// objects made from it for every device, the selection tables and use indices by which the 3D
// and model shaders are chosen, the program's own shader handles, and the vertex declarations.
//
// The pack is three texts, each Base64 with its size in front of LZ-coded data:
//   1. an archive (default key; files stored as they are) of the 2D and mask shaders by name;
//   2. the code table: kD3D9ShaderCodeTableEntries uint16 sizes, then the codes of the
//      non-empty entries back to back from byte 2 x kD3D9ShaderCodeTableEntries on;
//   3. a second archive of the same kind: the filter programs.
// It is decoded once per run, kept until the back end ends, and any failure to decode it leaves
// programmable shaders off.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Main/DxHandle.h"
#include "platform/D3D9.h"

namespace ZiDaz {

struct ShaderRecord;

// The pack's texts (the generated D3D9ShaderPackData.cpp).
extern const char kD3D9ShaderArchiveText[];
extern const char kD3D9ShaderCodeTableText[];
extern const char kD3D9FilterProgramArchiveText[];

// The code table's length: the precompiled graph-blend programs' 512 entries. Keep in step with
// tools/d3d9shaders/D3D9ShaderPack.cpp.
inline constexpr int kD3D9ShaderCodeTableEntries = 512;

inline constexpr int kD3D9UntexturedPixelShaders = 14;  // type 0-6 x alpha channel 0-1
inline constexpr int kD3D9BlendPixelShaders = 224;      // see G_D3D9_BlendPixelShader
inline constexpr int kD3D9FixedVertexDeclarations = 12;

// ---- The selection tables ----
// Each numbers the non-increasing digit combinations (every digit at most the one before it) from
// 0 upwards in lexicographic order, the first digit most significant. Light types are Direct3D's
// (1 point, 2 spot, 3 directional, 0 none). Digits out of range give -1; a combination whose digits
// rise is numbered as its digits sorted from high to low (the same set of lights).

// Six lights' types 0-3: 84 combinations.
int G_D3D9_LightCombination84(const int types[6]);
// Three lights' types 0-3: 20 combinations.
int G_D3D9_LightCombination20(int t0, int t1, int t2);
// Three digits 0-2 (0 none, 1 point or spot, 2 directional): 10 combinations.
int G_D3D9_LightCombination10(int d0, int d1, int d2);
// The reverse lists: the digits of a number (false for a number out of range). The table of 10
// gives light types, digit 2 as 3 (directional).
bool G_D3D9_LightCombinationDigits84(int index, int types[6]);
bool G_D3D9_LightCombinationDigits20(int index, int types[3]);
bool G_D3D9_LightCombinationTypes10(int index, int types[3]);

// The use indices the model module's drawing picks its built-in 3D shaders by.
struct D3D9ShaderUseIndices {
    int vertexShader3D;
    int pixelShader3D;
    int fog;
    int model;
    int extraLights;  // one of lights 3-5 is enabled (whatever the lighting switch)
};
const D3D9ShaderUseIndices& G_D3D9_GetShaderUseIndices();

// ---- The pack ----

// Decodes the three texts and opens the two archives (once per run): 1 when the pack is open,
// 0 when it could not be (everything allocated is freed again).
int G_D3D9_InitShaderCode();
// Closes both archives and frees the decoded texts; 1.
int G_D3D9_FreeShaderCode();
int G_D3D9_ShaderCodeOpen();
// A file of the shader archive: its bytes inside the decoded image and their count, or null.
const void* G_D3D9_FindPackShader(const char* name, std::size_t* size);
// An entry of the code table: its code and size, or null (empty entry, no pack, out of range).
const void* G_D3D9_ShaderCodeTableEntry(int index, int* size);
// A filter program of the second archive by its name, made into a Shader handle of the kind
// (0 vertex, 1 pixel); -1 when the pack is not open, the name is missing or the shader cannot be
// made.
int G_D3D9_LoadFilterProgram(const char* name, int kind);

// ---- The built-in shader objects ----

// Releases the built-in objects, then, when the device offers shader model 2.0 (or 3.0 for both),
// decodes the pack and makes every 2D and mask shader, raising the front end's programmable-shader
// flag only when all were made; always writes vertex and pixel register c0 of area 0. 1.
int G_D3D9_InitBuiltinShaders();
// Takes the built-in shaders off the device and releases them; 0 (also without device).
int G_D3D9_ReleaseBuiltinShaders();

// Recomputes the use indices from the cached lights, fog and the front end's shadow maps (only
// while programmable shaders are in use).
int G_D3D9_RefreshShaderSelection();
// Sets the model module's built-in shaders for its mixed-radix type numbers (negative: none):
// 1 when set, 0 when they are not available (no programmable shaders, or no code for them).
// The alternative (six-light) pair is taken at once for a lit draw while one of lights 3-5 is on,
// else when the preferred pair has no program (a normal map); it needs shader model 3.0, a lit
// first family on both sides and an alternative pixel number. With lights 3-5 on and no
// alternative, a lit draw gets 0: the three-light programs would leave those lights out, the
// fixed function lights them all. The depth and outline families light nothing: they keep their
// programs whatever lights are on.
int G_D3D9_ChooseModelShaders(int vertexType, int alternativeVertexSlot, int pixelType,
                              int alternativePixelType);
// The pack's model programs of a type number: the name of the file, false when the pack has
// none for it (a lit normal-mapped draw, which the six-light programs light per pixel; a special
// material type; a digit out of range). Vertex families:
// lit (lights, fog, skinning, shadow maps in use, specular), shadow-map depth and toon outline;
// pixel families: standard, toon, toon type 2 and shadow-map depth. The shadowed programs are of
// shader model 3.0, the others 2.0.
bool G_D3D9_ModelVertexShaderName(int number, char* name, std::size_t size);
bool G_D3D9_ModelPixelShaderName(int number, char* name, std::size_t size);
// Both names of a pair (a negative pixel number: the vertex program alone, an empty pixel name);
// false when either is missing or the two cannot draw together.
bool G_D3D9_ModelShaderPair(int vertexNumber, int pixelNumber, char* vertexName, char* pixelName,
                            std::size_t size);
// The programs of the six-light path, by the alternative numbers (number 3: fog mode, normal map,
// skinning, shadow maps in use; number 4: specular, the six lights' combination, normal map and
// the material digits): every light lit per pixel, so they also draw every normal-mapped
// standard, toon and toon type 2 material. Shader model 3.0; with shadow maps in use the
// shadowed halves, which test every map as the three-light shadowed programs do.
bool G_D3D9_ModelAlternativeVertexShaderName(int number, char* name, std::size_t size);
bool G_D3D9_ModelAlternativePixelShaderName(int number, char* name, std::size_t size);
// Both names of an alternative pair; false when either is missing, when the two disagree on the
// normal map's tangent frame or on the shadow maps, or when the lights are none.
bool G_D3D9_ModelAlternativeShaderPair(int vertexNumber, int pixelNumber, char* vertexName,
                                       char* pixelName, std::size_t size);
// Releases the model shaders made so far (with the built-in objects).
void G_D3D9_ReleaseModelShaders();
// The vertex input of a batch vertex type 0-9: the 2D vertex shader and the fixed declaration of
// that number while 2D drawing goes through the shaders (types 0-4 and 9), else the type's
// fixed-function vertex format.
void G_D3D9_SelectBatchVertexFormat(int type);
// The fixed-function vertex format of a batch vertex type 0-9 (0 outside).
DWORD G_D3D9_BatchVertexFormat(int type);

// The objects the stage-blend engine picks (null when not made).
// variant: the blend-table row's stage-program variant 0-6; alphaChannel: the draw target has an
// alpha channel (the front end's alpha-target flag).
IDirect3DPixelShader9* G_D3D9_UntexturedPixelShader(int variant, int alphaChannel);
// blend: which draw-preparation flags the program follows: 0 blending active and diffuse
// modulation (right for every draw), 1 modulation only, 2 blending only, 3 neither.
// ignoreColor: the texture's colour is replaced by the texture factor (c5).
// ignoreTextureAlpha: the texture-alpha handling of the engine is 0 (alpha from the diffuse).
// Slot = blend x 56 + variant x 8 + ignoreColor x 4 + ignoreTextureAlpha x 2 + alphaChannel.
IDirect3DPixelShader9* G_D3D9_BlendPixelShader(int blend, int variant, int ignoreColor,
                                               int ignoreTextureAlpha, int alphaChannel);
// The textured 2D shader of DX_BLEND_MULTIPLY: the colour weighed by the texel's alpha, the alpha
// the texel's; modulate: the diffuse colour multiplies the texture's.
IDirect3DPixelShader9* G_D3D9_MultiplyPixelShader(int modulate, int alphaChannel);
IDirect3DVertexShader9* G_D3D9_Base2DVertexShader();
// The mask shaders: s0 the drawn picture, s1 the mask, both at texture coordinate 0; a pixel goes
// through where the mask value is 0 (reversed: above 0). The plain one reads the mask's alpha;
// channel 0-3 (a, r, g, b) reads that channel of a mask graph.
IDirect3DPixelShader9* G_D3D9_MaskBlendPixelShader();
IDirect3DPixelShader9* G_D3D9_MaskChannelPixelShader(int channel, int reverse);

// ---- The program's own shaders (Shader handles) ----

// The back end's part of a Shader handle's record.
struct D3D9ShaderData {
    IDirect3DVertexShader9* vertexShader;
    IDirect3DPixelShader9* pixelShader;
    int constantCount;          // of the code's constant table; 0 without one
    const void* constantTable;  // inside the kept copy; null without one
    void* code;                 // the kept copy (zero-filled to a whole number of words)
    int codeSize;
};
D3D9ShaderData* G_D3D9_ShaderDataOf(ShaderRecord* shader);
// Put the device shader of a Shader handle in place (a pending load finished first; user flag
// and source 0). -1 for a handle that is not a live Shader, or one of the other kind.
int G_D3D9_ChangeVertexShaderByHandle(HandleValue shader);
int G_D3D9_ChangePixelShaderByHandle(HandleValue shader);

// Makes the device shader of a Shader handle from byte code: kind 0 vertex, 1 pixel. With
// handOver the caller's code block is freed in every case. 0, or -1 (what was made is released).
int G_D3D9_CreateShaderObject(HandleValue shader, int kind, const void* code, int size,
                              int handOver, void* loadContext);
// Releases the device shader and the kept copy; 0.
int G_D3D9_ReleaseShaderObject(ShaderRecord* shader);
// Around a device re-creation: the device shader goes, and is made again from the front end's
// copy of the code; 0, or -1 when it cannot be made.
int G_D3D9_ReleaseShaderHandleObject(ShaderRecord* shader);
int G_D3D9_RecreateShaderHandleObject(ShaderRecord* shader);

// ---- Vertex declarations ----

// Releases existing ones and makes the 54 model declarations (into the state cache) and the 12
// fixed ones; 0.
int G_D3D9_CreateVertexDeclarations();
// Takes the shaders off the device and releases all 66; 0.
int G_D3D9_ReleaseVertexDeclarations();
IDirect3DVertexDeclaration9* G_D3D9_FixedVertexDeclaration(int number);
// The element lists the declarations are made from (ending with D3DDECL_END); null outside.
// For tests and for the re-creation after a loss.
int G_D3D9_ModelDeclarationElements(int tangent, int skinning, int extra,
                                    D3DVERTEXELEMENT9* elements, int capacity);
int G_D3D9_FixedDeclarationElements(int number, D3DVERTEXELEMENT9* elements, int capacity);

}  // namespace ZiDaz
