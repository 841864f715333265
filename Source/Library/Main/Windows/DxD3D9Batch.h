// The Direct3D 9 draw preparation and vertex batch. Every primitive of the back end passes through
// both: the draw preparation brings the state cache in line with the front end's draw settings
// under a flags word the draw function composes, and runs only when something could have changed;
// the batch gathers consecutive primitives of one vertex kind in a static buffer and draws them
// with one DrawPrimitiveUP when a state, the primitive type or the kind changes or the buffer is
// full. The draw-side setters here only record values for the stage-blend engine.
#pragma once

#include <cstdint>

#include "platform/D3D9.h"

namespace ZiDaz {

// The bits of the draw preparation's flags word.
inline constexpr int kD3D9DrawTransparent = 0x0001;
inline constexpr int kD3D9DrawNoLinearPromotion = 0x0002;
inline constexpr int kD3D9DrawGouraud = 0x0008;
inline constexpr int kD3D9DrawVertexColors = 0x0020;
inline constexpr int kD3D9DrawAlwaysBlend = 0x0040;
inline constexpr int kD3D9DrawFog = 0x0080;
inline constexpr int kD3D9DrawKeepBlend = 0x0100;
inline constexpr int kD3D9DrawLighting = 0x0200;
inline constexpr int kD3D9DrawSpecular = 0x0400;
inline constexpr int kD3D9DrawSecondDepth = 0x0800;
inline constexpr int kD3D9DrawAddressModes = 0x1000;
inline constexpr int kD3D9DrawKeepShaders = 0x2000;
inline constexpr int kD3D9DrawCullMode = 0x4000;
inline constexpr int kD3D9DrawTextured = 0x8000;
inline constexpr int kD3D9DrawImageAlpha = 0x10000;
inline constexpr int kD3D9DrawImageAlphaTest = 0x20000;

// The batch's vertex records. Colours are ARGB words (blue in the lowest byte).
struct VERTEX_NOTEX_2D {
    float x, y, z, rhw;
    DWORD color;
};
static_assert(sizeof(VERTEX_NOTEX_2D) == 20);

struct VERTEX_TEX_2D {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
static_assert(sizeof(VERTEX_TEX_2D) == 28);

// Blend-textured: the first coordinate pair reads the blend texture, the second the graph.
struct VERTEX_BLENDTEX_2D {
    float x, y, z, rhw;
    DWORD color;
    DWORD specular;
    float u1, v1, u2, v2;
};
static_assert(sizeof(VERTEX_BLENDTEX_2D) == 40);

// One (vertex set, vertex kind) of the batch.
struct D3D9BatchKindInfo {
    int stride;
    int capacity;     // whole vertices in its buffer
    int formatIndex;  // what the vertex-format selection takes
    DWORD fvf;
};
// [set][kind]: set 0 pre-transformed 2D, 1 transformed 3D; kind 0 untextured, 1 textured, 2
// blend-textured (2D only).
extern const D3D9BatchKindInfo kD3D9BatchKinds[2][3];

// Counts one draw call (D3D9DrawCounters of the call layer).
void G_D3D9_CountDrawCall();

// Points the buffer table at the static buffers, fills z 0, rhw 1 and the blend vertices' specular
// 0xFFFFFFFF (never written by the draw functions), and empties the batch as textured 2D.
void G_D3D9_InitBatchBuffers();

// Brings the state cache in line with the front end's draw settings for a draw of these flags.
void G_D3D9_ApplyDrawSettings(int flags);
// The preparation of a draw with the caller's shaders; the result of setting the pixel shader.
int G_D3D9_PrepareUserShaderDraw(int flags, int vertexType, int is2D, int constantMask);
// Draws and empties the batch; -1 without device. From a loader thread the call is run on the
// main thread and its result handed back.
int G_D3D9_FlushVertexBatch(int loaderThread);
// The primitives a vertex count of the type makes.
int G_D3D9_PrimitiveCount(int primitiveType, int vertices);
// The stage-blend engine's choice of vertex kind; the write position goes back to its buffer.
void G_D3D9_SetBatchKind(int kind);
// Where to write `vertices` vertices of the current kind as part of a 2D batch of primitiveType,
// drawing what is queued first when the type, the vertex set or the room asks for it; the caller
// writes them and then calls G_D3D9_EndBatchAppend with the same count.
void* G_D3D9_BeginBatchAppend(int vertices, int primitiveType);
void G_D3D9_EndBatchAppend(int vertices);
// The common step before a front-end draw: -1 without device; opens the scene, makes texture the
// draw texture, runs the draw preparation when anything could have changed.
int G_D3D9_PrepareDraw(IDirect3DBaseTexture9* texture, int flags);

// The draw-side setters: -1 without device; nothing when equal (unless everything is being sent
// again); else the batch is drawn first, the value stored and the state-changed flag raised.
int G_D3D9_ChangeDrawTexture(IDirect3DBaseTexture9* texture);
int G_D3D9_ChangeBlendTexture(IDirect3DBaseTexture9* texture, int width, int height);
int G_D3D9_ChangeBlendMode(int mode, int customEnable, const int custom[6], int texAlphaTest,
                           int texAlphaBlend);
int G_D3D9_ChangeAlphaTest(int func, int reference);
// kind 0 takes the blend ratio, 1 the border parameter and range, 2 nothing.
int G_D3D9_ChangeBlendGraphMode(int kind, int param, int range);
int G_D3D9_ChangeIgnoreTextureColor(int flag);
int G_D3D9_ChangeKeepDestAlpha(int flag);
int G_D3D9_ChangeDiffuseModulation(int flag);
int G_D3D9_ChangeBlendActive(int flag);

// Default sampler, render and cache states of a new device and the batch pre-fill; 0, or -1
// without device.
int G_D3D9_SetDefaultStates();

}  // namespace ZiDaz
