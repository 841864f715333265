// The Direct3D 11 parts of the front end's program-made handles: shader objects made from compiled
// code, the device buffers of vertex and index buffer handles, shadow maps; their release, their
// re-creation after the device was made anew, and the light and shadow-map constants the built-in
// shaders read. The argument lists of the operations that the front end reaches are those of its
// GraphicsBackendTable.
#pragma once

#include <cstdint>

#include "Main/DxHandle.h"
#include "platform/D3D11.h"

namespace ZiDaz {

struct BufferRecord;
struct ShaderRecord;
struct ShadowMapRecord;
struct ConstantBufferRecord;
struct Matrix4F;

struct D3D11VertexBufferData {
    ID3D11Buffer* Buffer;
};

struct D3D11IndexBufferData {
    ID3D11Buffer* Buffer;
};

// One of the three by the handle's kind.
struct D3D11ShaderData {
    ID3D11DeviceChild* Shader;
};

struct D3D11ShadowMapData {
    ID3D11Texture2D* Texture;
    ID3D11ShaderResourceView* View;
    ID3D11RenderTargetView* RenderTargetView;
    ID3D11Texture2D* DepthTexture;
    ID3D11DepthStencilView* DepthStencilView;
    // What the values are kept in: 16 bits (a float channel with FloatFlag, else an integer one)
    // or, for any other depth, one 32-bit float channel.
    std::int32_t FloatFlag;
    std::int32_t BitDepth;
    // Written when the objects are made.
    std::int32_t ImageFormatIndex;
    std::int32_t DepthFormatIndex;
};

// ---- Buffers ----

// Writes count elements from first into the handle's device buffer; 0, -1 without one.
int G_D3D11_WriteBufferData(BufferRecord* buffer, int first, const void* data, int count);
int G_D3D11_ReleaseBufferData(BufferRecord* buffer);
// Makes the device buffer of a vertex (indexBuffer 0) or index buffer handle from its element
// layout and fills it from the memory copy; 0, or -1 (logged).
int G_D3D11_CreateBufferData(BufferRecord* buffer, int indexBuffer);

// ---- Shaders ----

// handOver: the code block is the caller's allocation, freed here whatever the result.
int G_D3D11_CreateShaderObject(HandleValue shader, int kind, const void* code, int size,
                               int handOver, void* loadContext);
int G_D3D11_ReleaseShaderObject(ShaderRecord* shader);
// The shader of the record's kind made again from its kept code copy; 0 or -1.
int G_D3D11_RecreateShaderObject(ShaderRecord* shader);
// 500 on the feature levels 11_0 and 11_1, 0 otherwise.
int G_D3D11_GetShaderModelVersion();

// ---- Shadow maps ----

// The image-format and depth-format indices of a shadow map's texture and depth buffer.
void G_D3D11_ShadowMapFormatIndices(int floatFlag, int bitDepth, int* imageFormatIndex,
                                    int* depthFormatIndex);
int G_D3D11_CreateShadowMapData(ShadowMapRecord* map, int loaderThread);
int G_D3D11_ReleaseShadowMapData(ShadowMapRecord* map);

// ---- Light and shadow-map constants ----

inline constexpr int kD3D11ShadowMapSlots = 3;
inline constexpr int kD3D11LightConstantBytes = 96;
inline constexpr int kD3D11ShadowMatrixConstantBytes = 288;

// What the constants are computed from, per shadow-map slot.
struct D3D11ShadowSlotInput {
    const ShadowMapRecord* Map;  // null for an empty slot
    // Lights handed to device light slots 0..2 (at most three count): whether each reads this
    // slot's shadow map.
    std::int32_t LightUses[3];
};

// The 96 bytes of the shadow parameters: per slot 32 bytes of the two parameters and a weight per
// device light (1.0 beyond the count), floats 5 to 7 left as they were.
void G_D3D11_FillLightConstants(std::uint8_t* bytes, const D3D11ShadowSlotInput slots[3],
                                int deviceLightCount);
// The 288 bytes of the shadow matrices: per slot 64 bytes of the transposed light view-projection
// matrix, 0, 0, 0, -1 four times for an empty slot.
void G_D3D11_FillShadowMatrixConstants(std::uint8_t* bytes, const D3D11ShadowSlotInput slots[3]);

// The constants of the shadow-map use slots in the common constant buffers (nothing without a
// device).
void G_D3D11_UpdateLightConstants();
void G_D3D11_UpdateShadowMapConstants();
int G_D3D11_SetShadowMapSlot(int slot, ShadowMapRecord* map);
int G_D3D11_ReleaseConstantBufferData(ConstantBufferRecord* buffer);

// ---- After a device change ----

// Makes the device objects of every graph, shadow map, vertex and index buffer and shader anew;
// 0.
int G_D3D11_RecreateHandleObjects();
// Releases the device objects of every handle; 0.
int G_D3D11_ReleaseHandleObjects();

}  // namespace ZiDaz
