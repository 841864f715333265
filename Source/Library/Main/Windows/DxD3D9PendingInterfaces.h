// Interfaces the stage-blend engine, the shape drawing and the vertex batch use from the built-in
// shader module (DxD3D9Shaders.h) while it is written beside them. The signatures are the agreed
// ones; DxD3D9PendingInterfaces.cpp holds small stand-ins (no built-in shaders, so that the
// fixed-function path runs; the batch formats as their FVF codes). When the module lands, this
// header gives way to its own and the stand-ins are deleted (a duplicate definition at link time
// shows any that was forgotten).
#pragma once

#include "platform/D3D9.h"

namespace ZiDaz {

// ---- expected from DxD3D9Shaders.h ----
// The built-in 2D pixel shaders the programmable path picks; null: take the fixed-function path.
IDirect3DPixelShader9* G_D3D9_UntexturedPixelShader(int variant, int alphaChannel);
IDirect3DPixelShader9* G_D3D9_BlendPixelShader(int blend, int variant, int ignoreColor,
                                               int ignoreTextureAlpha, int alphaChannel);
// Sets the vertex format (or the 2D vertex shader and declaration) of a batch format index.
int G_D3D9_SelectBatchVertexFormat(int type);

}  // namespace ZiDaz
