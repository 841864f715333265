// The Direct3D 11 state objects: the setters of the state cache only change descriptions and raise
// dirty flags; right before every draw G_D3D11_CommitDirtyStates turns each dirty description into
// an object, binds it and uploads the dirty common constant buffers. Objects are expensive to
// make, so each kind keeps a cache indexed by the few fields that vary in practice; a description
// outside that common shape gets an object of its own, released as soon as it is replaced. Also
// the blend table that turns the library's blend modes into Direct3D 11 blend descriptions.
#pragma once

#include <cstdint>

#include "platform/D3D11.h"

namespace ZiDaz {

// One row of the blend table: the shader family the 2D shader choice reads, the blend of every
// render target, and whether the mode's 2D draw tests alpha.
struct D3D11BlendRow {
    std::int32_t Family;
    std::int32_t Enable;
    std::int32_t Source;  // D3D11_BLEND
    std::int32_t Destination;
    std::int32_t Operation;  // D3D11_BLEND_OP
    std::int32_t AlphaSource;
    std::int32_t AlphaDestination;
    std::int32_t AlphaOperation;
    std::int32_t WriteMask;
    std::int32_t AlphaTest;
};

inline constexpr int kD3D11BlendModes = 33;
inline constexpr int kD3D11CustomBlendMode = 32;
extern const D3D11BlendRow D3D11BlendTable[kD3D11BlendModes];

// The custom blend's maps: factors 0..10 and operations 0..4; any other number gives 0.
int D3D11CustomBlendFactor(int factor);
int D3D11CustomBlendOperation(int operation);

// The description a blend setting stands for (mode -1: the cache's explicit one).
D3D11_BLEND_DESC D3D11BlendDescription(int mode, int keepDestAlpha, int enable, int source,
                                       int destination, int operation, int alphaSource,
                                       int alphaDestination, int alphaOperation,
                                       const D3D11_BLEND_DESC& explicitDesc);

// The cache slot of a description, or -1 when it does not have the cacheable shape or a field
// lies outside the ranges the cache covers.
int D3D11BlendCacheIndex(int mode, int keepDestAlpha);
int D3D11DepthStencilCacheIndex(const D3D11_DEPTH_STENCIL_DESC& desc);
int D3D11RasterizerCacheIndex(const D3D11_RASTERIZER_DESC& desc);
int D3D11SamplerCacheIndex(const D3D11_SAMPLER_DESC& desc);

// Called by every draw of the back end right before its draw call.
void G_D3D11_CommitDirtyStates();
// The same, for the model module; 0.
int G_D3D11_ApplyPendingStates();
int G_D3D11_CommitSamplerStates();
int G_D3D11_CommitRasterizerState();
int G_D3D11_CommitDepthStencilState();
int G_D3D11_CommitBlendState();
int G_D3D11_ReleaseBlendStates();
int G_D3D11_ReleaseDepthStencilStates();
int G_D3D11_ReleaseRasterizerStates();
int G_D3D11_ReleaseSamplerStates();

}  // namespace ZiDaz
