// The Direct3D 9 half of the Live2D renderer. Every draw makes the device objects it needs from
// the Live2D shader pack and lets them go at its end, so nothing outlives a device or a reset; the
// masks are drawn into a target of the viewport's size, which the masked program reads at each
// pixel's place. Afterwards the device is given back the state the back end's cache holds.
#include <cstring>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxDeviceRecords.h"
#include "Main/Windows/DxLive2DDraw.h"

namespace ZiDaz {

namespace {

// The objects of one draw.
struct Objects {
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* normal = nullptr;
    IDirect3DPixelShader9* masked = nullptr;
    IDirect3DPixelShader9* mask = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DTexture9* maskTexture = nullptr;
    IDirect3DSurface9* maskSurface = nullptr;
    ~Objects() {
        ReleaseAndClear(vertexShader);
        ReleaseAndClear(normal);
        ReleaseAndClear(masked);
        ReleaseAndClear(mask);
        ReleaseAndClear(declaration);
        ReleaseAndClear(maskSurface);
        ReleaseAndClear(maskTexture);
    }
};

// The pack's code as the device reads it: whole words, copied out of the archive where they may
// lie at any byte.
bool CodeOf(const char* name, std::vector<DWORD>* words) {
    std::size_t size = 0;
    const void* code = FindLive2DShader(name, &size);
    if (code == nullptr || size < 8 || size % 4 != 0) return false;
    words->assign(size / 4, 0);
    std::memcpy(words->data(), code, size);
    return true;
}

bool MakePixelShader(const char* name, IDirect3DPixelShader9** shader) {
    std::vector<DWORD> words;
    return CodeOf(name, &words) && G_D3D9_CreatePixelShader(words.data(), shader) == D3D_OK &&
           *shader != nullptr;
}

bool MakeObjects(Objects* o, bool needMask, UINT width, UINT height) {
    std::vector<DWORD> words;
    if (!CodeOf("live2d_vs.vso", &words) ||
        G_D3D9_CreateVertexShader(words.data(), &o->vertexShader) != D3D_OK)
        return false;
    if (!MakePixelShader("live2d_ps_normal.pso", &o->normal) ||
        !MakePixelShader("live2d_ps_masked.pso", &o->masked) ||
        !MakePixelShader("live2d_ps_mask.pso", &o->mask))
        return false;
    const D3DVERTEXELEMENT9 elements[3] = {
        {0, 0, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 8, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0},
    };
    if (G_D3D9_CreateVertexDeclaration(elements, &o->declaration) != D3D_OK) return false;
    if (!needMask) return true;
    return G_D3D9_CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                D3DPOOL_DEFAULT, &o->maskTexture, nullptr) == D3D_OK &&
           G_D3D9_GetSurfaceLevelDirect(o->maskTexture, 0, &o->maskSurface) == D3D_OK;
}

IDirect3DTexture9* TextureOf(HandleValue graph) {
    D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(LookUpGraphRecord(graph, 0));
    return t != nullptr ? t->Texture : nullptr;
}

// The blend render states: colour source and destination, alpha source and destination.
void SetBlend(DWORD source, DWORD destination, DWORD alphaSource, DWORD alphaDestination) {
    G_D3D9_SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    G_D3D9_SetRenderState(D3DRS_SRCBLEND, source);
    G_D3D9_SetRenderState(D3DRS_DESTBLEND, destination);
    G_D3D9_SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    G_D3D9_SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
    G_D3D9_SetRenderState(D3DRS_SRCBLENDALPHA, alphaSource);
    G_D3D9_SetRenderState(D3DRS_DESTBLENDALPHA, alphaDestination);
    G_D3D9_SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);
}

// The framework's blend modes over premultiplied colour; additive and multiplicative keep the
// target's alpha.
void SetMeshBlend(int blend) {
    switch (blend) {
        case kLive2DAdditive:
            SetBlend(D3DBLEND_ONE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLEND_ONE);
            break;
        case kLive2DMultiplicative:
            SetBlend(D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLEND_ZERO, D3DBLEND_ONE);
            break;
        default:
            SetBlend(D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA);
            break;
    }
}

void SetSampler(DWORD s) {
    G_D3D9_SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    G_D3D9_SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    G_D3D9_SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    G_D3D9_SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    G_D3D9_SetSamplerState(s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
}

// Draws one drawable with the pixel program and blend states set by the caller; false when its
// texture is missing (it is then left out).
bool DrawMesh(const Live2DMesh& mesh, const Live2DPixelConstants& pixel) {
    if (!Live2DMeshDrawable(mesh)) return false;
    IDirect3DTexture9* texture = TextureOf(mesh.Texture);
    if (texture == nullptr) return false;
    std::vector<Live2DVertex> vertices(static_cast<std::size_t>(mesh.VertexCount));
    Live2DVerticesOf(mesh, vertices.data());
    G_D3D9_SetTexture(0, texture);
    G_D3D9_SetPixelShaderConstantF(0, pixel.Color, 2);
    G_D3D9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(mesh.VertexCount),
                                  static_cast<UINT>(mesh.IndexCount / 3), mesh.Indices,
                                  D3DFMT_INDEX16, vertices.data(), sizeof(Live2DVertex));
    return true;
}

// Gives the device back what the back end's cache holds.
void RestoreCachedState() {
    D3D9StateCacheData& c = D3D9StateCache;
    G_D3D9_SetRenderTarget(0, c.renderTargets[0]);
    G_D3D9_SetVertexShader(c.vertexShader);
    G_D3D9_SetPixelShader(c.pixelShader);
    if (c.vertexDeclaration != nullptr)
        G_D3D9_SetVertexDeclaration(c.vertexDeclaration);
    else if (c.fvf != 0)
        G_D3D9_SetFVF(c.fvf);
    for (DWORD s = 0; s < 2; ++s) {
        G_D3D9_SetTexture(s, c.stages[s].texture);
        G_D3D9_SetSamplerState(s, D3DSAMP_MINFILTER, c.minFilter[s]);
        G_D3D9_SetSamplerState(s, D3DSAMP_MAGFILTER, c.magFilter[s]);
        G_D3D9_SetSamplerState(s, D3DSAMP_MIPFILTER, c.mipFilter[s]);
        G_D3D9_SetSamplerState(s, D3DSAMP_ADDRESSU, c.addressU[s]);
        G_D3D9_SetSamplerState(s, D3DSAMP_ADDRESSV, c.addressV[s]);
    }
    G_D3D9_SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTestEnable ? TRUE : FALSE);
    G_D3D9_SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, c.separateAlpha ? TRUE : FALSE);
    // The stage set-up is made again at the next draw; the rest the cache sends whole.
    c.stageSetupDirty = 1;
    c.stateChanged = 1;
    G_D3D9_ResendAllStates();
}

}  // namespace

int G_D3D9_DrawLive2DMeshes(const Live2DDrawList* list) {
    if (list == nullptr || !G_D3D9_DeviceExists()) return -1;
    G_D3D9_FlushVertexBatch(0);
    FlushPendingModelDraw();
    D3D9StateCacheData& c = D3D9StateCache;
    IDirect3DSurface9* target = c.renderTargets[0];
    const D3DVIEWPORT9 viewport = c.viewport;
    if (target == nullptr || viewport.Width < 1 || viewport.Height < 1) return -1;
    const bool needMask = Live2DListHasMasks(*list);
    Objects o;
    if (!MakeObjects(&o, needMask, viewport.Width, viewport.Height)) return -1;

    G_D3D9_OpenScene();
    G_D3D9_SetVertexShader(o.vertexShader);
    G_D3D9_SetVertexDeclaration(o.declaration);
    // Direct3D 9 puts pixel centres on whole coordinates: the geometry moves half a pixel left
    // and up to cover the pixels Direct3D 11 covers.
    const float offset[4] = {-1.0f / static_cast<float>(viewport.Width),
                             1.0f / static_cast<float>(viewport.Height), 0.0f, 0.0f};
    G_D3D9_SetVertexShaderConstantF(0, list->Matrix, 4);
    G_D3D9_SetVertexShaderConstantF(4, offset, 1);
    G_D3D9_SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    G_D3D9_SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    G_D3D9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    G_D3D9_SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    G_D3D9_SetRenderState(D3DRS_FOGENABLE, FALSE);
    SetSampler(0);
    SetSampler(1);
    const D3DVIEWPORT9 maskViewport{0, 0, viewport.Width, viewport.Height, 0.0f, 1.0f};
    for (int i = 0; i < list->OrderCount; ++i) {
        const Live2DMesh& mesh = list->Meshes[list->Order[i]];
        const bool masked = mesh.MaskCount > 0;
        if (masked) {
            // The masks' cover, drawn afresh for this drawable.
            G_D3D9_SetTexture(1, nullptr);
            G_D3D9_SetRenderTarget(0, o.maskSurface);
            G_D3D9_SetViewport(&maskViewport);
            G_D3D9_Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            G_D3D9_SetPixelShader(o.mask);
            SetBlend(D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA);
            for (int k = 0; k < mesh.MaskCount; ++k)
                DrawMesh(list->Meshes[mesh.Masks[k]],
                         Live2DPixelConstantsOf(list->Meshes[mesh.Masks[k]], false));
            G_D3D9_SetRenderTarget(0, target);
            G_D3D9_SetViewport(&viewport);
            G_D3D9_SetTexture(1, o.maskTexture);
        }
        SetMeshBlend(mesh.Blend);
        G_D3D9_SetPixelShader(masked ? o.masked : o.normal);
        DrawMesh(mesh, Live2DPixelConstantsOf(mesh, masked));
    }
    G_D3D9_SetTexture(0, nullptr);
    G_D3D9_SetTexture(1, nullptr);
    RestoreCachedState();
    return 0;
}

}  // namespace ZiDaz
