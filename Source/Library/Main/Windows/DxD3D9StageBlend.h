// The stage-blend engine: from the blend settings the draw side keeps in the state cache (blend
// mode, custom codes, draw and blend textures, blend-graph kind and parameters, the texture-alpha
// and stage-program flags) it works out the alpha test, the alpha blending and the texture stages
// of the fixed-function pipeline, or picks a built-in 2D pixel shader, and sends only what the
// device does not hold yet. The mask and model code hand it a complete set-up of their own instead.
#pragma once

#include <cstdint>

#include "platform/D3D9.h"

namespace ZiDaz {

// One texture stage of a blend set-up. -1 in any field but the texture leaves that state alone.
struct D3D9BlendStage {
    // A graph or shadow-map handle (user records with the handles flag), or a texture pointer.
    std::intptr_t texture;
    int texCoordIndex;
    int resultArg;  // 0 current, other values the temporary register
    std::int16_t alphaArg1, alphaArg2, alphaOp;
    std::int16_t colorArg1, colorArg2, colorOp;
};

// A complete blend set-up handed over by the mask and model code.
struct D3D9UserBlendInfo {
    int alphaTestEnable, alphaRef, alphaFunc;
    int alphaBlendEnable, separateAlphaBlendEnable;
    DWORD textureFactor;
    // D3DBLEND / D3DBLENDOP values; -1 leaves the state unchanged.
    int srcBlend, destBlend, blendOp;
    int srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    int stageCount;
    D3D9BlendStage stages[16];
};

// One row of the blend table: what a blend mode asks of the output merger.
struct D3D9BlendRow {
    int srcBlend, destBlend, blendOp;
    int srcBlendAlpha, destBlendAlpha, blendOpAlpha;  // -1: none
    int variant;                                      // the stage-program variant, 0..6
    int enable;                                       // alpha blending on
    int separateAlpha;
    int weighted;  // kept for completeness; nothing here reads it
    int test;      // an alpha test (GREATER 0) goes with blending
};

inline constexpr int kD3D9BlendModes = 33;
inline constexpr int kD3D9BlendCustomMode = 32;
extern const D3D9BlendRow kD3D9BlendTable[kD3D9BlendModes];

// Custom blend codes 0..10 as D3DBLEND values (operation codes 0..4 go through the same map and
// come out as the D3DBLENDOP values 1..5); -1 for a code outside the map.
int D3D9CustomBlendFactor(int code);

// A stage program: the stages a blend set-up uses (the engine supplies the textures) followed by
// one that disables the rest.
struct D3D9StageProgram {
    int stageCount;
    D3D9BlendStage stages[17];
};

inline constexpr int kD3D9StagePrograms = 336;
// h: the alpha handling (0 none, 1 texture alpha blended, 2 tested), a: blend active, m: diffuse
// modulation, k: blend-graph kind + 1 (0 without blend texture), v: the blend row's variant.
inline constexpr int D3D9StageProgramIndex(int h, int a, int m, int k, int v) {
    return h + 3 * a + 6 * m + 12 * k + 48 * v;
}
const D3D9StageProgram& D3D9StageProgramAt(int index);
// The subtract program of untextured draws on devices without reverse subtraction.
const D3D9StageProgram& D3D9SubtractProgram();

// Works out the blend set-up for the next draw and sends what differs (everything while the
// cache's refresh-all flag is raised). user: a caller's complete set-up, or null for the draw
// side's settings; keepShader: the caller keeps its pixel shader and stage operations (user
// records only); handles: the user record's stage textures are graph or shadow-map handles;
// programmable: take a built-in pixel shader where one fits. -1 without device or when nothing is
// to be done, else 0.
int G_D3D9_ApplyStageBlend(const D3D9UserBlendInfo* user, int keepShader, int handles,
                           int programmable);

// Draws what is queued, sends the caller's set-up and makes the next draw work its own out again;
// always 0.
int G_D3D9_ChangeUserBlend(const D3D9UserBlendInfo* user, int keepShader, int handles,
                           int programmable);

}  // namespace ZiDaz
