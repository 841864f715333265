// The Direct3D 9 device state cache: every state the back end sends to the device goes through one
// of the G_D3D9_Change setters, which keep the last value sent and send only what differs, so that
// redundant calls never reach the driver. Before a real change the pending batch is drawn, so that
// queued vertices are drawn with the state they were queued under. Lights, material, fog and the
// matrices are mirrored into the shader constants (area 0) so that the built-in shaders see what
// the fixed-function pipeline sees.
#pragma once

#include <cstdint>

#include "platform/D3D9.h"

namespace ZiDaz {

// One texture stage's set-up as the stage-blend engine last sent it.
struct D3D9StageRecord {
    IDirect3DBaseTexture9* texture;
    int texCoordIndex;
    int resultArg;  // 0 D3DTA_CURRENT, else D3DTA_TEMP
    std::int16_t alphaArg1, alphaArg2, alphaOp;
    std::int16_t colorArg1, colorArg2, colorOp;
};

inline constexpr int kD3D9CachedLights = 256;
inline constexpr int kD3D9CachedSamplers = 16;

struct D3D9StateCacheData {
    // Vertex declarations of the models, [tangent][skinning][extra coordinates].
    IDirect3DVertexDeclaration9* vertexDeclarations[2][3][9];
    int lastDrawFlags;  // the flags the draw preparation last ran for; 0 after BeginScene
    int stateChanged;   // raised by every change; the draw preparation runs again when set
    int refreshAll;     // while raised every setter sends unconditionally and flushes nothing
    IDirect3DBaseTexture9* drawTexture;

    // What the draw-side setters record for the stage-blend engine, which turns it into device
    // states at the next draw preparation.
    int texAlphaBlend;  // the image's alpha blends (worked out by the draw preparation)
    int texAlphaTest;   // the image's one-bit alpha is tested
    int alphaTestFunc;  // a D3DCMPFUNC, or -1 when none is chosen
    int alphaTestRef;
    int blendMode;
    int blendCustomEnable;
    int blendCustom[6];  // source, destination, operation, then the same for alpha
    int stageSetupDirty;
    int texturesOnly;  // only the draw or blend texture changed: the textures may be rebound alone
    int keepDestAlpha;
    int ignoreTextureColor;
    int diffuseModulation;
    int blendActive;
    int blendGraphKind;  // 0 cross-fade, 1 wipe, 2 the blend graph's colour
    int blendGraphRatio;
    int blendGraphBorder;
    int blendGraphRange;
    float blendTextureWidth, blendTextureHeight;
    float blendTextureInvWidth, blendTextureInvHeight;
    IDirect3DBaseTexture9* blendTexture;  // not referenced: the blend graph owns it

    // The vertex batch.
    int batchSet;        // 0 pre-transformed 2D vertices, 1 3D vertices
    int batchCount;      // vertices gathered so far
    int batchKind;       // 0 untextured, 1 textured, 2 blend-textured
    int batchPrimitive;  // a D3DPRIMITIVETYPE
    DWORD drawColor;     // the diffuse colour of graph vertices
    int skipDraw;        // a wipe that shows nothing: the flush discards the vertices
    unsigned char* batchWrite;
    unsigned char* batchBuffers[2][3];  // [set][kind]; null where a set has no such kind

    // Blend render states as last sent.
    int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlpha;
    DWORD textureFactor;
    int srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    float c5[4];  // the texture factor as the pixel shaders see it: blue, green, red, alpha

    // The texture stages (worked out by the stage-blend engine).
    int stageCount;
    D3D9StageRecord stages[16];

    // Render states and material.
    int cullMode;  // the library's 0/1/2
    int depthBias;
    int drawMode;  // 0 point, 1 bilinear, 2 anisotropic, 3 per-sampler
    int fillMode;
    int fogEnable;
    int fogMode;
    DWORD fogColor;
    float fogStart, fogEnd, fogDensity;
    float ambient[4];    // red, green, blue, alpha
    DWORD ambientColor;  // as last set, so that it is sent again exactly
    int highestLight;
    int lightEnabled[kD3D9CachedLights];
    D3DLIGHT9 lights[kD3D9CachedLights];
    int lighting;
    D3DMATERIAL9 material;
    int materialExtension[4];
    int diffuseFromVertex, specularFromVertex;
    int maxAnisotropyAll;  // -1 after a change of one sampler
    int maxAnisotropy[kD3D9CachedSamplers];
    DWORD magFilter[kD3D9CachedSamplers], minFilter[kD3D9CachedSamplers],
        mipFilter[kD3D9CachedSamplers];
    RECT scissor;
    DWORD fvf;
    IDirect3DIndexBuffer9* indexBuffer;
    int vertexShaderUser;
    int pixelShaderSource;  // 0 none, 1 the stage-blend engine's, else the caller's value
    IDirect3DPixelShader9* pixelShader;
    IDirect3DVertexDeclaration9* vertexDeclaration;
    IDirect3DVertexShader9* vertexShader;
    IDirect3DVertexBuffer9* streamBuffer;
    UINT streamStride;
    int shadeMode;
    IDirect3DSurface9* renderTargets[8];
    DWORD addressU[kD3D9CachedSamplers], addressV[kD3D9CachedSamplers],
        addressW[kD3D9CachedSamplers];
    int textureTransformUse[8];
    D3DMATRIX textureTransform[8];
    int specularEnable;
    D3DVIEWPORT9 viewport;  // MaxZ is not compared
    int zEnable, zFunc, zWriteEnable;
};

// The one cache; zero at program start.
extern D3D9StateCacheData D3D9StateCache;

// The setters (0, or -1 as each says; see the .cpp).
int G_D3D9_ChangeCullMode(int mode);
int G_D3D9_ChangeDepthBias(int bias);
int G_D3D9_ChangeFillMode(int mode);
int G_D3D9_ChangeShadeMode(int mode);
int G_D3D9_ChangeZEnable(int enable);
int G_D3D9_ChangeZWriteEnable(int enable);
int G_D3D9_ChangeZFunc(int func);
int G_D3D9_ChangeSpecularEnable(int enable);
int G_D3D9_ChangeLighting(int enable);
int G_D3D9_ChangeAmbient(DWORD argb);
int G_D3D9_ChangeDiffuseMaterialSource(int fromVertex);
int G_D3D9_ChangeSpecularMaterialSource(int fromVertex);
int G_D3D9_ChangeFogEnable(int enable);
int G_D3D9_ChangeFogMode(int mode);
int G_D3D9_ChangeFogColor(DWORD xrgb);
int G_D3D9_ChangeFogRange(float start, float end);
int G_D3D9_ChangeFogDensity(float density);
// Vertex float register 10 of area 0 from the cached fog range and density: the fog terms the
// model programs work their fog factor out with.
void G_D3D9_UpdateFogConstants();
int G_D3D9_ChangeMaterial(const D3DMATERIAL9* material);
int G_D3D9_ChangeLightEnable(int index, int enable);
int G_D3D9_ChangeLightState(int index, const D3DLIGHT9* light);
int G_D3D9_ChangeViewMatrix(const D3DMATRIX* matrix);
int G_D3D9_ChangeWorldMatrix(const D3DMATRIX* matrix);
int G_D3D9_ChangeDrawMode(int mode);
int G_D3D9_ChangeSamplerFilter(int sampler, int kind, DWORD filter);
int G_D3D9_ChangeMaxAnisotropy(int value, int sampler);
int G_D3D9_ChangeTextureAddress(int mode, int sampler);
int G_D3D9_ChangeTextureAddressU(int mode, int sampler);
int G_D3D9_ChangeTextureAddressV(int mode, int sampler);
int G_D3D9_ChangeTextureAddressW(int mode, int sampler);
int G_D3D9_ChangeTextureAddressUVW(int u, int v, int w, int sampler);
int G_D3D9_ChangeTextureTransform(int use, const D3DMATRIX* matrix, int stage);
int G_D3D9_ResetTexCoordIndices();
int G_D3D9_ChangeRenderTarget(IDirect3DSurface9* surface, int index);
int G_D3D9_ChangeViewport(const D3DVIEWPORT9* viewport);
int G_D3D9_ChangeViewportRect(int x1, int y1, int x2, int y2);
int G_D3D9_ChangeScissorRect(const RECT* rect);
int G_D3D9_ChangeFVF(DWORD fvf);
int G_D3D9_ChangeVertexDeclaration(int tangent, int skinning, int extra);
int G_D3D9_ChangeVertexDeclarationObject(IDirect3DVertexDeclaration9* declaration);
int G_D3D9_ChangeVertexShader(IDirect3DVertexShader9* shader, int user);
int G_D3D9_ChangePixelShader(IDirect3DPixelShader9* shader, int source);
int G_D3D9_ClearVertexShader(int keepUser);
int G_D3D9_ClearPixelShader(int keepUser);
int G_D3D9_ChangeIndexBuffer(IDirect3DIndexBuffer9* buffer);
int G_D3D9_ChangeVertexBuffer(IDirect3DVertexBuffer9* buffer, UINT stride);

// The ambient registers of the enabled lights and the global ambient register.
void G_D3D9_UpdateLightAmbientConstants();
// The sampler addresses, stage coordinates, shade and lighting states and shader registers that
// every fresh device starts from; -1 without device.
int G_D3D9_SendBaseStates();
// A device made anew holds none of the old one's objects: its render target 0 is its back buffer
// and no other target, shader, declaration, buffer or texture is set. The cache says so, so that
// an object of the new device that happens to live at an old object's address is still sent.
void G_D3D9_ForgetDeviceObjects();
// Sends every cached state to the device again (after its creation); 0.
int G_D3D9_ResendAllStates();
// Brings a device made anew for another screen mode in line with the cache and the front end's
// settings; -1 without device.
int G_D3D9_ReapplyAllStates();

}  // namespace ZiDaz
