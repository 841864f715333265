// The Direct3D 11 device state cache: every state the back end gives the immediate context goes
// through one record and one family of G_D3D11_Change setters. A setter compares the wanted value
// with the cached one and does nothing when they are equal (unless everything is being re-sent),
// so callers may push their whole state before every primitive. The states Direct3D 11 bundles
// into immutable objects (samplers, rasterizer, depth-stencil, blend) are kept as descriptions
// with dirty flags and become objects only right before a draw (DxD3D11StateObjects); shaders,
// buffers, views, render targets and the viewport go to the context at once; shader constants are
// written into the common constant buffers' images (DxD3D11Buffers). A setter that changes what
// the gathered vertices would be drawn with draws the pending batch and any deferred model first.
#pragma once

#include <cstdint>

#include "Main/DxMath.h"
#include "platform/D3D11.h"

namespace ZiDaz {

inline constexpr int kD3D11Samplers = 16;
inline constexpr int kD3D11ConstantBufferSlots = 14;
inline constexpr int kD3D11PixelResourceSlots = 128;
inline constexpr int kD3D11RenderTargets = 8;
inline constexpr int kD3D11Lights = 6;
inline constexpr int kD3D11SamplerObjectCacheSize = 11664;
inline constexpr int kD3D11RasterizerObjectCacheSize = 64;
inline constexpr int kD3D11DepthStencilObjectCacheSize = 36;
inline constexpr int kD3D11BlendObjectCacheSize = 66;

// One light as the back end keeps it (the layout of the front end's light parameters, with the
// cone angles theta and phi).
struct D3D11LightDesc {
    std::int32_t Type;  // 1 point, 2 spot, 3 directional
    float Diffuse[4];
    float Specular[4];
    float Ambient[4];
    float Position[3];
    float Direction[3];
    float Range;
    float Falloff;
    float Attenuation0;
    float Attenuation1;
    float Attenuation2;
    float Theta;
    float Phi;
};

struct D3D11Material {
    float Diffuse[4];
    float Ambient[4];
    float Specular[4];
    float Emissive[4];
    float Power;
};

// The nine ints of the blend setting, in the order the setter takes them.
struct D3D11BlendSetting {
    std::int32_t Mode;  // -1: the explicit description; 32: custom
    std::int32_t Enable;
    std::int32_t Source;
    std::int32_t Destination;
    std::int32_t Operation;
    std::int32_t AlphaSource;
    std::int32_t AlphaDestination;
    std::int32_t AlphaOperation;
    std::int32_t KeepDestAlpha;
};

struct D3D11StateCacheData {
    // Flags.
    std::int32_t stateChanged;  // read and cleared by the draw-setting application
    std::int32_t refreshAll;    // while raised every setter sends its value

    // Fog.
    std::int32_t fogEnable;
    std::int32_t fogMode;
    std::uint32_t fogColor;  // 0x00RRGGBB
    float fogStart, fogEnd, fogDensity;

    // Lights.
    float globalAmbient[4];
    std::int32_t highestLight;  // 0..5, 0 when none is on
    std::int32_t lightEnabled[kD3D11Lights];
    D3D11LightDesc lights[kD3D11Lights];

    // Material.
    std::int32_t lighting;
    std::int32_t specular;
    D3D11Material material;
    std::int32_t materialExtra[4];
    std::int32_t useVertexDiffuse, useVertexSpecular;

    // Samplers.
    std::int32_t drawMode;       // 0, 1, 2 as last set for all; -1 when set otherwise
    std::int32_t maxAnisotropy;  // as last set for all; -1 after one sampler alone
    std::int32_t anySamplerDirty;
    std::int32_t samplerDirty[kD3D11Samplers];
    D3D11_SAMPLER_DESC samplerDescs[kD3D11Samplers];
    ID3D11SamplerState* samplers[kD3D11Samplers];
    std::int32_t samplerOwned[kD3D11Samplers];
    ID3D11SamplerState* samplerCache[kD3D11SamplerObjectCacheSize];

    D3D11_VIEWPORT viewport;

    // Rasterizer.
    std::int32_t rasterizerDirty;
    D3D11_RASTERIZER_DESC rasterizerDesc;
    ID3D11RasterizerState* rasterizer;
    std::int32_t rasterizerOwned;
    ID3D11RasterizerState* rasterizerCache[kD3D11RasterizerObjectCacheSize];

    // Depth-stencil.
    std::int32_t depthStencilDirty;
    D3D11_DEPTH_STENCIL_DESC depthStencilDesc;
    ID3D11DepthStencilState* depthStencil;
    std::int32_t depthStencilOwned;
    ID3D11DepthStencilState* depthStencilCache[kD3D11DepthStencilObjectCacheSize];

    // Blend.
    D3D11BlendSetting blendSetting;
    std::int32_t blendDirty;
    D3D11_BLEND_DESC blendDesc;  // the explicit description of mode -1
    ID3D11BlendState* blend;
    std::int32_t blendOwned;
    ID3D11BlendState* blendCache[kD3D11BlendObjectCacheSize];

    ID3D11ShaderResourceView* pixelViews[kD3D11PixelResourceSlots];

    // Alpha test (set by the 2D shader selection).
    std::int32_t alphaTestOn;
    std::int32_t alphaTestFunc;
    std::int32_t alphaTestRef;  // 0..255, -1 for none
    std::int32_t alphaTestNonDefault;

    std::int32_t topology;

    ID3D11Buffer* vertexConstantBuffers[kD3D11ConstantBufferSlots];
    ID3D11Buffer* pixelConstantBuffers[kD3D11ConstantBufferSlots];

    // Shaders and buffers.
    std::int32_t vertexShaderBuiltin;  // 1: chosen by the back end itself
    ID3D11VertexShader* vertexShader;
    ID3D11GeometryShader* geometryShader;
    std::int32_t pixelShaderBuiltin;
    ID3D11PixelShader* pixelShader;
    ID3D11Buffer* indexBuffer;
    std::int32_t indexFormat;
    ID3D11InputLayout* inputLayout;
    ID3D11Buffer* vertexBuffer;  // slot 0, offset 0
    std::int32_t vertexStride;

    // Targets.
    ID3D11Texture2D* renderTargets[kD3D11RenderTargets];
    D3D11_TEXTURE2D_DESC renderTargetDescs[kD3D11RenderTargets];  // zero without a texture
    ID3D11RenderTargetView* renderTargetViews[kD3D11RenderTargets];
    ID3D11Texture2D* depthTexture;
    D3D11_TEXTURE2D_DESC depthDesc;
    ID3D11DepthStencilView* depthView;

    // Texture-coordinate transform.
    std::int32_t textureTransform;
    Matrix4F textureMatrix;  // row-major; identity when off
};

// The one record; zero at program load.
extern D3D11StateCacheData D3D11StateCache;

// Draws the pending vertex batch and any deferred model, as every setter does before a change.
void G_D3D11_DrawPending();

// ---- Render states (descriptions committed before the next draw) ----
int G_D3D11_ChangeCullMode(int mode);
int G_D3D11_ChangeFillMode(int fillMode);
int G_D3D11_ChangeDepthBias(int bias);
int G_D3D11_ChangeZEnable(int enable);
int G_D3D11_ChangeZWriteEnable(int enable);
int G_D3D11_ChangeZFunc(int comparison);
int G_D3D11_ChangeBlendState(int mode, int enable, int source, int destination, int operation,
                             int alphaSource, int alphaDestination, int alphaOperation,
                             int keepDestAlpha);

// ---- Samplers ----
int G_D3D11_ChangeDrawMode(int drawMode);
int G_D3D11_ChangeSamplerFilter(int filter, int sampler);
int G_D3D11_ChangeMaxAnisotropy(int value, int sampler);
int G_D3D11_ChangeTextureAddress(int mode, int sampler);
int G_D3D11_ChangeTextureAddressU(int mode, int sampler);
int G_D3D11_ChangeTextureAddressV(int mode, int sampler);
int G_D3D11_ChangeTextureAddressW(int mode, int sampler);
int G_D3D11_ChangeTextureAddressUVW(int modeU, int modeV, int modeW, int sampler);

// ---- Constants ----
int G_D3D11_ChangeFactorColor(const float* color);
int G_D3D11_ChangeMulAlphaColor(int flag);
// How far the model programs fade their colour towards white before the multiply blend (0 none,
// 1 all the way): under the multiply-by-alpha mode the multiplication weakens with the opacity.
int G_D3D11_ChangeMultiplyFade(float fade);
int G_D3D11_ChangeAlphaTestFunc(int comparison);
int G_D3D11_ChangeAlphaTestRef(int reference);
int G_D3D11_ChangeFogEnable(int enable);
int G_D3D11_ChangeFogColor(std::uint32_t color);
int G_D3D11_ChangeFogRange(float start, float end);
int G_D3D11_ChangeLighting(int on);
int G_D3D11_ChangeSpecularEnable(int on);
int G_D3D11_ChangeUseVertexDiffuse(int flag);
int G_D3D11_ChangeUseVertexSpecular(int flag);
int G_D3D11_ChangeModelVertexParameter(float value);
// The front end's four extra values kept beside the material are read from its state.
int G_D3D11_ChangeMaterial(const D3D11Material* material);
int G_D3D11_ChangeLightEnable(int light, int flag);
int G_D3D11_ChangeLightState(int light, const D3D11LightDesc* description);
int G_D3D11_ChangeViewMatrix(const Matrix4F* matrix);
int G_D3D11_ChangeWorldMatrix(const Matrix4F* matrix);
int G_D3D11_ChangeProjectionMatrix(const Matrix4F* matrix);
int G_D3D11_ChangeDrawAreaMatrix(const Matrix4F* matrix);
int G_D3D11_ChangeTextureTransform(int use, const Matrix4F* matrix);
// Rewrite the derived constants of buffer 0 and 2 from the cache; -1 without a device.
int G_D3D11_UpdateFogConstants();
int G_D3D11_UpdateLightColorConstants();
int G_D3D11_UpdateTextureTransformConstants();

// ---- Bindings (sent to the context at once) ----
int G_D3D11_ChangeViewport(const D3D11_VIEWPORT* viewport);
int G_D3D11_ChangeViewportRect(float x1, float y1, float x2, float y2);
int G_D3D11_ChangeRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int index);
int G_D3D11_ChangeDepthStencil(ID3D11Texture2D* texture, ID3D11DepthStencilView* view);
int G_D3D11_CommitRenderTargets();
int G_D3D11_ChangeVertexShader(ID3D11VertexShader* shader, int builtin);
int G_D3D11_ChangePixelShader(ID3D11PixelShader* shader, int builtin);
int G_D3D11_ChangeGeometryShader(ID3D11GeometryShader* shader);
int G_D3D11_ClearGeometryShader();
int G_D3D11_ClearVertexShader(int keepBuiltin);
int G_D3D11_ChangeVertexShaderByHandle(int shader);
int G_D3D11_ChangePixelShaderByHandle(int shader);
int G_D3D11_ChangeGeometryShaderByHandle(int shader);
int G_D3D11_ChangeInputLayout(ID3D11InputLayout* layout);
int G_D3D11_ChangeVertexBuffer(ID3D11Buffer* buffer, int stride);
int G_D3D11_ChangeIndexBuffer(ID3D11Buffer* buffer, int format);
int G_D3D11_ChangePrimitiveTopology(int topology);
int G_D3D11_ChangePixelShaderResources(int first, int count,
                                       ID3D11ShaderResourceView* const* views);
// Unbinds a view that is about to go from every pixel-shader slot holding it, drawing what is
// pending first; 1 when it was bound, else 0.
int G_D3D11_UnbindPixelView(ID3D11ShaderResourceView* view);
int G_D3D11_ChangeVertexConstantBuffers(int first, int count, ID3D11Buffer* const* buffers);
int G_D3D11_ChangePixelConstantBuffers(int first, int count, ID3D11Buffer* const* buffers);

// Draws what is pending, unbinds the hull, domain and compute shaders and commits the four state
// objects; 0.
int G_D3D11_ApplyBaseStates();
// Sends the whole record again (after a device was made or restored); no-op without a device.
int G_D3D11_ResendAllStates();
// Forgets every bound object the device release takes away, so that the next setter binds again
// (views, shaders, input layout, buffers, render targets, depth-stencil view).
void G_D3D11_ForgetBoundObjects();

}  // namespace ZiDaz
