// Stand-ins for the stage-blend engine and the vertex-format selection (see
// DxD3D9BatchPending.h): a plain fixed-function set-up that samples the draw texture in stage 0,
// modulates it with the vertex colour, and blends as the blend table's row says; the batch formats
// as their FVF codes without shaders.
#include "Main/Windows/DxD3D9BatchPending.h"

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9StateCache.h"

namespace ZiDaz {

// A row's position is the blend mode and its first three numbers go to the device unchanged as
// D3DBLEND and D3DBLENDOP values: row 1 starts 5, 6, 1, which is source alpha, inverse source
// alpha, add. Rows 0, 6 and 7 hold -1 factors and have enable 0, so those factors are not sent.
const D3D9BlendRow kD3D9BlendTable[kD3D9BlendModes] = {
    {-1, -1, 1, -1, -1, 1, 0, 0, 0, 0, 1}, {5, 6, 1, 5, 6, 1, 0, 1, 0, 1, 1},
    {5, 2, 1, 5, 2, 1, 0, 1, 0, 0, 1},     {10, 1, 1, 8, 1, 1, 0, 1, 0, 0, 1},
    {1, 3, 1, 1, 5, 1, 0, 1, 0, 0, 0},     {5, 2, 1, 5, 2, 1, 0, 1, 0, 0, 1},
    {-1, -1, 1, -1, -1, 1, 0, 0, 0, 0, 1}, {-1, -1, 1, -1, -1, 1, 0, 0, 0, 0, 1},
    {1, 2, 1, 1, 2, 1, 0, 1, 0, 0, 0},     {10, 1, 1, 8, 1, 1, 0, 1, 0, 0, 0},
    {5, 6, 1, 5, 6, 1, 2, 1, 0, 1, 1},     {1, 3, 1, 1, 5, 1, 1, 1, 0, 0, 1},
    {5, 6, 1, 5, 6, 1, 3, 1, 0, 1, 1},     {5, 2, 1, 5, 2, 1, 3, 1, 0, 0, 1},
    {2, 1, 1, 2, 1, 1, 0, 1, 0, 0, 0},     {2, 6, 1, 2, 6, 1, 0, 1, 0, 0, 0},
    {5, 2, 3, 5, 2, 3, 0, 1, 0, 0, 1},     {2, 6, 1, 2, 6, 1, 4, 1, 0, 0, 1},
    {2, 2, 1, 2, 2, 1, 4, 1, 0, 0, 1},     {2, 2, 3, 2, 2, 3, 4, 1, 0, 0, 1},
    {2, 6, 1, 2, 6, 1, 5, 1, 0, 0, 1},     {2, 6, 1, 2, 6, 1, 6, 1, 0, 0, 1},
    {2, 2, 1, 2, 2, 1, 6, 1, 0, 0, 1},     {1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 0},
    {2, 6, 1, 2, 6, 1, 0, 1, 0, 0, 0},     {2, 2, 1, 1, 2, 1, 0, 1, 0, 0, 0},
    {9, 6, 1, 1, 2, 1, 0, 1, 1, 0, 0},     {1, 4, 1, 1, 6, 1, 0, 1, 1, 0, 0},
    {5, 6, 1, 2, 6, 1, 0, 1, 1, 0, 0},     {5, 2, 1, 2, 2, 1, 0, 1, 1, 0, 0},
    {9, 6, 1, 6, 6, 1, 0, 1, 1, 0, 0},     {2, 4, 1, 4, 4, 1, 0, 1, 1, 0, 0},
    {5, 6, 1, 5, 6, 1, 0, 1, 0, 1, 0},
};

namespace {

void RS(D3DRENDERSTATETYPE state, DWORD value) {
    G_D3D9_SetRenderState(state, value);
}

void TSS(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    G_D3D9_SetTextureStageState(stage, type, value);
}

void Texture(DWORD stage, IDirect3DBaseTexture9* texture) {
    G_D3D9_SetTexture(stage, texture);
}

}  // namespace

// With user settings only the switches and the positive blend values are sent, and the call
// returns before the batch kind, the stages and the cache's own fields are touched. Otherwise
// everything is derived from the cache. The last three arguments are ignored here.
int G_D3D9_ApplyStageBlend(const D3D9UserBlendInfo* user, int, int, int) {
    if (!G_D3D9_DeviceExists()) return -1;
    D3D9StateCacheData& c = D3D9StateCache;
    if (user != nullptr) {
        RS(D3DRS_ALPHATESTENABLE, user->alphaTestEnable ? TRUE : FALSE);
        RS(D3DRS_ALPHABLENDENABLE, user->alphaBlendEnable ? TRUE : FALSE);
        // Zero or a negative value means "not given" and leaves the state as it stands.
        if (user->srcBlend > 0) RS(D3DRS_SRCBLEND, static_cast<DWORD>(user->srcBlend));
        if (user->destBlend > 0) RS(D3DRS_DESTBLEND, static_cast<DWORD>(user->destBlend));
        if (user->blendOp > 0) RS(D3DRS_BLENDOP, static_cast<DWORD>(user->blendOp));
        return 0;
    }
    // The draw texture decides first: without one the kind is 0 even when a blend texture is set.
    const int kind = c.drawTexture == nullptr ? 0 : c.blendTexture != nullptr ? 2 : 1;
    if (kind != c.batchKind) G_D3D9_SetBatchKind(kind);
    c.skipDraw = 0;
    // A mode outside the table, such as -1 or 33, is drawn as row 0.
    const int mode = c.blendMode >= 0 && c.blendMode < kD3D9BlendModes ? c.blendMode : 0;
    D3D9BlendRow row = kD3D9BlendTable[mode];
    int enable = row.enable;
    // Row 0 does not blend, so a texture with an alpha channel borrows row 1. The local enable has
    // to be raised too, because it was copied from row 0.
    if (mode == 0 && c.drawTexture != nullptr && c.texAlphaBlend) {
        row = kD3D9BlendTable[1];
        enable = 1;
    }
    // The row's own test flag counts only while blending is on: row 0 has test 1 but enable 0, so
    // a plain opaque draw runs without the alpha test.
    const int test = c.alphaTestFunc >= 0 || c.texAlphaTest || (enable && row.test);
    RS(D3DRS_ALPHATESTENABLE, test ? TRUE : FALSE);
    // Without a front-end test function the comparison is "greater than 0", which drops only the
    // fully transparent pixels.
    RS(D3DRS_ALPHAFUNC, c.alphaTestFunc >= 0 ? static_cast<DWORD>(c.alphaTestFunc)
                                             : static_cast<DWORD>(D3DCMP_GREATER));
    RS(D3DRS_ALPHAREF, c.alphaTestFunc >= 0 ? static_cast<DWORD>(c.alphaTestRef) : 0);
    RS(D3DRS_ALPHABLENDENABLE, enable ? TRUE : FALSE);
    // The guard keeps the -1 factors of the rows without blending away from the device.
    if (enable) {
        RS(D3DRS_SRCBLEND, static_cast<DWORD>(row.srcBlend));
        RS(D3DRS_DESTBLEND, static_cast<DWORD>(row.destBlend));
        RS(D3DRS_BLENDOP, static_cast<DWORD>(row.blendOp));
    }
    c.alphaTestEnable = test;
    c.alphaBlendEnable = enable;
    // Stage 0: the graph modulated by the vertex colour, or the vertex colour alone.
    IDirect3DBaseTexture9* graph = c.drawTexture;
    Texture(0, graph);
    TSS(0, D3DTSS_TEXCOORDINDEX, 0);
    TSS(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    TSS(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    TSS(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    TSS(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // The arguments are the same in both cases; without a texture SELECTARG2 passes the diffuse
    // colour through and the texture argument goes unused.
    TSS(0, D3DTSS_COLOROP, graph ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
    TSS(0, D3DTSS_ALPHAOP, graph ? D3DTOP_MODULATE : D3DTOP_SELECTARG2);
    // Direct3D 9 stops at the first disabled stage, so this ends the chain after stage 0.
    TSS(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    TSS(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    c.stages[0].texture = graph;
    c.stageCount = 1;
    c.stageSetupDirty = 0;
    c.texturesOnly = 0;
    return 0;
}

// The type indexes the FVF list: 1 gives 0x44, position with rhw plus diffuse, and 3 gives 0x2c4,
// which adds specular and two coordinate pairs. A vertex shader is cleared first so that the
// fixed-function pipeline reads the vertices.
int G_D3D9_SelectBatchVertexFormat(int type) {
    static const DWORD kFvf[7] = {0x144, 0x44, 0x144, 0x2c4, 0x144, 0x42, 0x142};
    if (type < 0 || type > 6) return -1;
    if (D3D9StateCache.vertexShader != nullptr) G_D3D9_ClearVertexShader(0);
    // An equal FVF is enough only while no vertex declaration is set, since a declaration replaces
    // the FVF on the device.
    if (D3D9StateCache.fvf == kFvf[type] && D3D9StateCache.vertexDeclaration == nullptr) return 0;
    return G_D3D9_ChangeFVF(kFvf[type]);
}

}  // namespace ZiDaz
