// The Direct3D 11 mesh drawing of the model module (DxModelD3D11Draw.cpp): the body of
// DrawModelMesh for device kind 2, the choice of a triangle list's built-in shaders, and the
// material, texture and outline states it draws with.
#pragma once

#include "Main/DxModel.h"
#include "platform/D3D11.h"

namespace ZiDaz {

// Draws the mesh's triangle lists (all of them for a negative list index, else the one at that
// position) in the main pass and, for toon materials, the outline pass.
void MV1_D3D11_DrawMesh(ModelMesh* mesh, int listIndex);

// Binds the built-in vertex and pixel shaders and the input layout that the list of the given
// vertex type (0..3) draws with, in the main pass or the outline pass; 1, or 0 when the shader
// code cannot be prepared or a shader cannot be made (the list is then skipped).
int MV1_D3D11_ShaderSetup(const ModelMesh* mesh, int vertexType, int outline);

// Sends the mesh's material, culling, opacity, colour offset, blend mode and specular switches;
// false (nothing changed) for an invisible mesh.
bool MV1_D3D11_SetupMaterialState(const ModelMesh* mesh);
// Sets the texture transform and binds the material's textures to pixel slots 0 to 10.
void MV1_D3D11_SetupMaterialTextures(const ModelMesh* mesh);
// The states of the outline pass: the outline colour as the material, the width, front faces
// culled, specular off.
void MV1_D3D11_SetupOutlineState(const ModelMesh* mesh, float width);

// Shader-resource views of a graph's first texture, of the white no-texture graph (made on first
// use) and of the graph a model texture shows; null when there is none.
ID3D11ShaderResourceView* MV1_D3D11_GetGraphTextureView(HandleValue graph);
ID3D11ShaderResourceView* MV1_D3D11_GetBlankTextureView();
ID3D11ShaderResourceView* MV1_D3D11_GetModelTextureView(const ModelTexture* texture);

// The model input layout for (normal map, skin) made from the lit vertex shader's signature when
// it is missing; the layout, or null when it cannot be made.
ID3D11InputLayout* MV1_D3D11_ModelInputLayout(int normalMap, int skin);

}  // namespace ZiDaz
