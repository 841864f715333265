// The Direct3D 9 mesh drawing of the model module (DxModelD3D9Draw.cpp): the body of
// DrawModelMesh for device kind 1 and the material, outline and texture-stage set-ups it draws
// with.
#pragma once

#include "Main/DxModel.h"
#include "Main/DxModelDraw.h"
#include "Main/Windows/DxD3D9StageBlend.h"

namespace ZiDaz {

// Draws the mesh's triangle lists (all of them for a negative list index, else the one at that
// position) in the main pass and, for toon materials, the outline pass.
void MV1_D3D9_DrawMesh(ModelMesh* mesh, int listIndex);

// Sends the mesh's material, culling, colour offset, specular, vertex-colour and lighting
// switches, fills the alpha-test and blend part of the description and adds the material's
// features to the shader numbers; false (nothing changed) for an invisible mesh.
bool MV1_D3D9_SetupMaterialState(ModelShaderNumbers* numbers, D3D9UserBlendInfo* desc,
                                 const ModelMesh* mesh, int* specular);
// The states of the outline pass: the outline colour as the material, the width in vertex
// register 42, front faces culled.
void MV1_D3D9_SetupOutlineState(D3D9UserBlendInfo* desc, const ModelMesh* mesh, float width);
// Fills and applies the texture stages: textures and samplers for the shaders (shader set), or
// the fixed-function blending program.
void MV1_D3D9_SetupMaterialTextures(D3D9UserBlendInfo* desc, const ModelMesh* mesh, int shader,
                                    int specular);
// The same for a draw without material textures (the outline).
void MV1_D3D9_SetupPlainTextureStages(D3D9UserBlendInfo* desc, const ModelMesh* mesh, int shader);
// What the processor lighting reads from the back end: lights 0 to 3 and the vertex registers.
ModelCpuLighting MV1_D3D9_CpuLightingInputs();

}  // namespace ZiDaz
