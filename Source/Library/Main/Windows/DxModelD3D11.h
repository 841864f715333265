// The processor half of the Direct3D 11 model mesh drawing (DxModelD3D11.cpp): the matrices a
// list is drawn with and the skinning of free-bone lists on the processor.
#pragma once

#include "Main/DxModel.h"

namespace ZiDaz {

// The Direct3D 11 vertex stride of a list: 64 for rigid and free-bone lists, 84 four-bone, 104
// eight-bone; 24 more with a normal map.
int MV1_D3D11_GetVertexStride(int normalMap, int vertexType);
// The frame's matrix as the world matrix of the model shaders (the matrix constant buffer at 176).
void MV1_D3D11_SetLocalWorldMatrix(const Matrix4x3F* matrix, int flag);
// The list's bone matrices into the skinning constant buffer, slot i for bone table entry i.
void MV1_D3D11_SetSkinMatrices(const ModelFrame* frame, const ModelBaseTriangleList* list,
                               int flag);
// Skins a free-bone list into its work vertices (built on first use from the records) and copies
// them into the list's region of its vertex buffer, once per mesh draw: 0, or -1 when the work
// vertices cannot be allocated.
int MV1_D3D11_SkinVerticesOnCpu(const ModelBaseFrame* baseFrame, ModelBaseTriangleList* list,
                                const ModelFrame* frame, const ModelTriangleList* modelList);
// Whether the list was skinned in the current mesh draw; the mesh drawing clears it for each
// draw.
bool MV1_D3D11_SkinnedThisDraw(const ModelBaseTriangleList* list);
void MV1_D3D11_SetSkinnedThisDraw(ModelBaseTriangleList* list, bool skinned);

}  // namespace ZiDaz
