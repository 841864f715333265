// Stand-ins for the built-in shader module (see DxD3D9PendingInterfaces.h): no built-in shaders,
// so that the fixed-function path runs, and the batch formats as their FVF codes.
#include "Main/Windows/DxD3D9PendingInterfaces.h"

#include "Main/Windows/DxD3D9StateCache.h"

namespace ZiDaz {

IDirect3DPixelShader9* G_D3D9_UntexturedPixelShader(int, int) {
    return nullptr;
}

IDirect3DPixelShader9* G_D3D9_BlendPixelShader(int, int, int, int, int) {
    return nullptr;
}

int G_D3D9_SelectBatchVertexFormat(int type) {
    static const DWORD kFvf[7] = {0x144, 0x44, 0x144, 0x2c4, 0x144, 0x42, 0x142};
    if (type < 0 || type > 6) return -1;
    if (D3D9StateCache.vertexShader != nullptr) G_D3D9_ClearVertexShader(0);
    if (D3D9StateCache.fvf == kFvf[type] && D3D9StateCache.vertexDeclaration == nullptr) return 0;
    return G_D3D9_ChangeFVF(kFvf[type]);
}

}  // namespace ZiDaz
