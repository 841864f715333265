// Interfaces the stage-blend engine and the shape drawing use from the vertex batch
// (DxD3D9Batch.h) and the built-in shader module (DxD3D9Shaders.h) while those modules are written
// beside them. The signatures are the agreed ones; DxD3D9PendingInterfaces.cpp holds small
// stand-ins that do what the agreement says. When the two modules land, this header gives way to
// theirs and the stand-ins are deleted (a duplicate definition at link time shows any that was
// forgotten).
#pragma once

#include "platform/D3D9.h"

namespace ZiDaz {

// ---- expected from DxD3D9Batch.h ----
// Draws and empties the batch; -1 without device.
int G_D3D9_FlushVertexBatch(int loaderThread);
// Brings the state cache in line with the front end's draw settings under a flags word.
void G_D3D9_ApplyDrawSettings(int flags);
// The batch's vertex kind (0 untextured, 1 textured, 2 blend-textured); the write position goes
// back to the start of that kind's buffer.
void G_D3D9_SetBatchKind(int kind);
// Where to write `vertices` vertices of the current kind as part of a batch of primitiveType,
// drawing what is queued first when the type, the vertex set or the room asks for it.
void* G_D3D9_BeginBatchAppend(int vertices, int primitiveType);
void G_D3D9_EndBatchAppend(int vertices);
// The draw-side setter of the draw texture; -1 without device.
int G_D3D9_ChangeDrawTexture(IDirect3DBaseTexture9* texture);
// Counts one DrawPrimitiveUP in the front end's per-frame draw-call counter.
void G_D3D9_CountDrawCall();

// ---- expected from DxD3D9Shaders.h ----
// The built-in 2D pixel shaders the programmable path picks; null: take the fixed-function path.
IDirect3DPixelShader9* G_D3D9_UntexturedPixelShader(int variant, int alphaChannel);
IDirect3DPixelShader9* G_D3D9_BlendPixelShader(int blend, int variant, int ignoreColor,
                                               int ignoreTextureAlpha, int alphaChannel);
// Sets the vertex format (or the 2D vertex shader and declaration) of a batch vertex type.
int G_D3D9_SelectBatchVertexFormat(int type);

}  // namespace ZiDaz
