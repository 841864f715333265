// What the vertex batch and the graph drawing use from the stage-blend engine (DxD3D9StageBlend.h)
// and the built-in shader module (DxD3D9Shaders.h) while those modules are written beside them.
// The signatures are the agreed ones; DxD3D9BatchPending.cpp holds small stand-ins (a plain
// fixed-function set-up, the batch formats as FVF codes). When the two modules land this header
// gives way to theirs and the stand-ins are deleted (a duplicate definition at link time shows
// any that was forgotten).
#pragma once

#include <cstdint>

#include "platform/D3D9.h"

namespace ZiDaz {

// ---- expected from DxD3D9StageBlend.h ----
struct D3D9BlendStage {
    std::intptr_t texture;  // a graph or shadow-map handle with the handles flag, else a texture
    int texCoordIndex;
    int resultArg;
    std::int16_t alphaArg1, alphaArg2, alphaOp;
    std::int16_t colorArg1, colorArg2, colorOp;
};

struct D3D9UserBlendInfo {
    int alphaTestEnable, alphaRef, alphaFunc;
    int alphaBlendEnable, separateAlphaBlendEnable;
    DWORD textureFactor;
    int srcBlend, destBlend, blendOp;
    int srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    int stageCount;
    D3D9BlendStage stages[16];
};

// One row of the blend table: what a blend mode asks of the output merger.
struct D3D9BlendRow {
    int srcBlend, destBlend, blendOp;
    int srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    int variant;
    int enable;
    int separateAlpha;
    int weighted;
    int test;
};
inline constexpr int kD3D9BlendModes = 33;
extern const D3D9BlendRow kD3D9BlendTable[kD3D9BlendModes];

int G_D3D9_ApplyStageBlend(const D3D9UserBlendInfo* user, int keepShader, int handles,
                           int programmable);

// ---- expected from DxD3D9Shaders.h ----
// Sets the vertex format (or the 2D vertex shader and declaration) of a batch format index.
int G_D3D9_SelectBatchVertexFormat(int type);

}  // namespace ZiDaz
