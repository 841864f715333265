// The Direct3D 11 and DXGI call layer: d3d11.dll and dxgi.dll loaded by name at run time, the
// DXGI factory, the table of adapters and their outputs, the device with its immediate context,
// and one G_D3D11_ / G_DXGI_ function per method the back end calls.
//
// Wrappers forward their arguments unchanged and return the method's HRESULT (nothing for methods
// without result); they do not log. A wrapper whose device, context or object is missing makes
// no call: it answers -1 (or does nothing for a method without result), so a call that races a
// device release cannot reach a null pointer.
//
// The device is created single-threaded, so a loader thread never calls it itself: the wrappers
// that take a trailing loaderThread argument hand the call to the main thread when it is non-zero
// and block until it has run there (RequestMainThreadCall). The main thread reads the device as it
// is at that moment and writes any out-parameter into the caller's variable before the loader
// thread resumes. A call that cannot be queued (full queue, or the caller is no load thread)
// answers -1 and reaches no method. Wrappers without that argument are for the main thread only.
//
// Live-object counters: a counted create adds 1 when the method answers exactly S_OK (so does the
// swap chain's GetBuffer for textures), a counted release subtracts 1 whatever the reference count
// left. They are diagnostics, written to the log at every release of the back end.
#pragma once

#include "Main/Windows/DxD3DRelease.h"
#include "platform/D3D11.h"
#include "platform/DXGI.h"

namespace ZiDaz {

// The counters in the order of the log's dump.
enum D3D11LiveObjectKind : int {
    kD3D11LiveBuffer = 0,
    kD3D11LiveTexture1D,
    kD3D11LiveTexture2D,
    kD3D11LiveTexture3D,
    kD3D11LiveShaderResourceView,
    kD3D11LiveRenderTargetView,
    kD3D11LiveDepthStencilView,
    kD3D11LiveInputLayout,
    kD3D11LiveVertexShader,
    kD3D11LiveGeometryShader,  // counted, but left out of the dump
    kD3D11LivePixelShader,
    kD3D11LiveBlendState,
    kD3D11LiveDepthStencilState,
    kD3D11LiveRasterizerState,
    kD3D11LiveSamplerState,
    kD3D11LiveKindCount
};

struct D3D11LiveObjectCounters {
    int counts[kD3D11LiveKindCount];
};

struct D3D11ApiRecord {
    HMODULE d3d11Module;  // null when not loaded
    HMODULE dxgiModule;
    IDXGIDevice1* dxgiDevice1;  // asked of the device; may stay null
    IDXGIAdapter* adapter;      // the adapter the device was made on
    IDXGIAdapter1* adapter1;    // each asked of the one before; null when not offered
    IDXGIAdapter2* adapter2;
    IDXGIAdapter3* adapter3;
    IDXGIAdapter4* adapter4;
    IDXGIFactory* factory;         // the one reference to the factory
    IDXGIFactory1* factory1;       // the same object when made through CreateDXGIFactory1 (no ref)
    IDXGIFactory2* factory2;       // the same object when made through CreateDXGIFactory2 (no ref)
    IDXGIFactory6* factory6;       // own reference; may be null
    ID3D11Device* device;          // null while there is no device
    ID3D11DeviceContext* context;  // the immediate context, the only one used
    int featureLevel;              // D3D_FEATURE_LEVEL of the device
    int chosenAdapter;             // index into D3D11AdapterTable; kept across device re-creations
    D3D11LiveObjectCounters counters;
};

// The one record; zero at program load.
extern D3D11ApiRecord D3D11Api;

// What the benchmark and the tests read: device draw calls, and every state, shader, resource,
// buffer or target the back end really sent to the immediate context (each Set wrapper counts
// one). Zero at load; readers take differences.
struct D3D11DrawCounterData {
    long long drawCalls;
    long long stateChanges;
};
extern D3D11DrawCounterData D3D11DrawCounters;

inline constexpr int kD3D11MaxAdapters = 16;
inline constexpr int kD3D11MaxOutputs = 32;

struct D3D11AdapterInfo {
    DXGI_ADAPTER_DESC desc;
    int outputCount;
    DXGI_OUTPUT_DESC outputs[kD3D11MaxOutputs];
};

struct D3D11AdapterTableRecord {
    int enumerated;  // 1 once filled; never cleared
    int adapterCount;
    D3D11AdapterInfo adapters[kD3D11MaxAdapters];
};

// Filled once per process.
extern D3D11AdapterTableRecord D3D11AdapterTable;

// ---- Libraries and factory (log: 1 writes the step lines, 0 none) ----

int G_D3D11_LoadLibrary();
// On failure d3d11.dll is freed as well: the back end needs both.
int G_DXGI_LoadLibrary(int log);
int G_DXGI_FreeLibrary(int log);
int G_D3D11_FreeLibrary();
// CreateDXGIFactory2, else 1, else the plain one; then IDXGIFactory6 when offered. 0 or -1.
int G_DXGI_CreateFactory(int log);
int G_DXGI_ReleaseFactory();
int G_DXGI_HasFactory();
int G_DXGI_HasFactory6();
HRESULT G_DXGI_EnumAdapters(UINT index, IDXGIAdapter** adapter);
HRESULT G_DXGI_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                          void** adapter);
HRESULT G_DXGI_MakeWindowAssociation(HWND window, UINT flags);
// The device is passed implicitly.
HRESULT G_DXGI_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain);
// Through IDXGIFactory2; -1 without one.
HRESULT G_DXGI_CreateSwapChainForHwnd(IUnknown* device, HWND window,
                                      const DXGI_SWAP_CHAIN_DESC1* desc,
                                      const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                      IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain);

// ---- Adapters and device ----

// Fills D3D11AdapterTable once (16 adapters, 32 outputs each at most); 0, or -1 when it had to
// load dxgi.dll or make a factory of its own and could not.
int G_D3D11_EnumerateAdapters();
// The adapter whose outputs serve the rectangle (screen coordinates), from the table: the chosen
// one when one of its outputs holds the rectangle, else the first adapter with such an output,
// else the one whose last attached output covers the largest part of it (the earlier on a tie),
// else current.
int G_D3D11_ChooseAdapterForRect(const RECT& rect, int current);
// Feature level 11_1, else 11_0, single-threaded, on the adapter of the main window. 0 or -1
// (everything but the factory released again).
int G_D3D11_CreateDevice();
// Releases context (after ClearState and Flush), DXGI device, device, adapters and factory; 0.
int G_D3D11_ReleaseDevice();
int G_D3D11_DeviceExists();
// Fits a sample count and quality to what the device offers for the format and for D16: the
// count is lowered until both have quality levels (strict: -1 with quality 0 instead), the
// quality to the highest level both offer. A count of 1 always gives quality 0 and 0.
int G_D3D11_AdjustMultiSampleSettingsDirect(DXGI_FORMAT format, UINT* sampleCount, UINT* quality,
                                            int strict);
int G_D3D11_AdjustMultiSampleSettings(DXGI_FORMAT format, UINT* sampleCount, UINT* quality,
                                      int strict, int loaderThread);
// Logs every counter above 0 (but the geometry shaders') and the total; returns what the last
// log write returned.
int G_D3D11_DumpObjectCounts();

// ---- Object wrappers ----

HRESULT G_DXGI_EnumOutputs(IDXGIAdapter* adapter, UINT index, IDXGIOutput** output);
HRESULT G_DXGI_GetAdapterDesc(IDXGIAdapter* adapter, DXGI_ADAPTER_DESC* desc);
HRESULT G_DXGI_GetOutputDesc(IDXGIOutput* output, DXGI_OUTPUT_DESC* desc);
void G_D3D11_GetRenderTargetViewDesc(ID3D11RenderTargetView* view,
                                     D3D11_RENDER_TARGET_VIEW_DESC* desc);
void G_D3D11_GetViewResource(ID3D11View* view, ID3D11Resource** resource);
HRESULT G_DXGI_WaitForVBlank(IDXGIOutput* output);
// Counts a live texture on S_OK.
HRESULT G_DXGI_GetSwapChainBuffer(IDXGISwapChain* swapChain, UINT buffer, REFIID riid,
                                  void** surface);
HRESULT G_DXGI_GetContainingOutput(IDXGISwapChain* swapChain, IDXGIOutput** output);
HRESULT G_D3D_CallGetDesc(IDXGISwapChain* swapChain, DXGI_SWAP_CHAIN_DESC* desc);
HRESULT G_DXGI_Present(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags);
HRESULT G_DXGI_ResizeBuffers(IDXGISwapChain* swapChain, UINT bufferCount, UINT width, UINT height,
                             DXGI_FORMAT format, UINT flags);
HRESULT G_DXGI_SetFullscreenState(IDXGISwapChain* swapChain, BOOL fullscreen, IDXGIOutput* target);
void G_D3D11_GetTexture2DDesc(ID3D11Texture2D* texture, D3D11_TEXTURE2D_DESC* desc);

// ---- Immediate context ----

void G_D3D11_CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount);
void G_D3D11_ClearDepthStencilViewDirect(ID3D11DepthStencilView* view, UINT clearFlags, FLOAT depth,
                                         UINT8 stencil);
// 0 when handed over, else what the direct form did (0).
int G_D3D11_ClearDepthStencilView(ID3D11DepthStencilView* view, UINT clearFlags, FLOAT depth,
                                  UINT8 stencil, int loaderThread);
void G_D3D11_ClearRenderTargetViewDirect(ID3D11RenderTargetView* view, const FLOAT color[4]);
int G_D3D11_ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4],
                                  int loaderThread);
void G_D3D11_CopyResource(ID3D11Resource* destination, ID3D11Resource* source);
void G_D3D11_DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount);
void G_D3D11_Draw(UINT vertexCount, UINT startVertex);
void G_D3D11_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex);
void G_D3D11_GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount);
void G_D3D11_HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount);
void G_D3D11_IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset);
void G_D3D11_IASetInputLayout(ID3D11InputLayout* layout);
void G_D3D11_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
void G_D3D11_IASetVertexBuffers(UINT startSlot, UINT bufferCount, ID3D11Buffer* const* buffers,
                                const UINT* strides, const UINT* offsets);
HRESULT G_D3D11_MapDirect(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType,
                          UINT mapFlags, D3D11_MAPPED_SUBRESOURCE* mapped);
HRESULT G_D3D11_Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                    D3D11_MAPPED_SUBRESOURCE* mapped, int loaderThread);
void G_D3D11_OMSetBlendState(ID3D11BlendState* state, const FLOAT blendFactor[4], UINT sampleMask);
void G_D3D11_OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef);
void G_D3D11_OMSetRenderTargets(UINT viewCount, ID3D11RenderTargetView* const* views,
                                ID3D11DepthStencilView* depthStencilView);
void G_D3D11_PSSetConstantBuffers(UINT startSlot, UINT bufferCount, ID3D11Buffer* const* buffers);
void G_D3D11_PSSetSamplers(UINT startSlot, UINT samplerCount, ID3D11SamplerState* const* samplers);
void G_D3D11_PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount);
void G_D3D11_PSSetShaderResources(UINT startSlot, UINT viewCount,
                                  ID3D11ShaderResourceView* const* views);
void G_D3D11_RSSetState(ID3D11RasterizerState* state);
void G_D3D11_RSSetViewports(UINT viewportCount, const D3D11_VIEWPORT* viewports);
void G_D3D11_ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource,
                                ID3D11Resource* source, UINT sourceSubresource, DXGI_FORMAT format);
// Flagged only: 0 when handed over and served, -1 when it could not be queued.
int G_D3D11_Unmap(ID3D11Resource* resource, UINT subresource, int loaderThread);
void G_D3D11_UpdateSubresourceDirect(ID3D11Resource* destination, UINT destinationSubresource,
                                     const D3D11_BOX* box, const void* data, UINT rowPitch,
                                     UINT depthPitch);
int G_D3D11_UpdateSubresource(ID3D11Resource* destination, UINT destinationSubresource,
                              const D3D11_BOX* box, const void* data, UINT rowPitch,
                              UINT depthPitch, int loaderThread);
void G_D3D11_VSSetConstantBuffers(UINT startSlot, UINT bufferCount, ID3D11Buffer* const* buffers);
void G_D3D11_VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount);

// ---- Device (implicit) ----

HRESULT G_D3D11_CheckFormatSupport(DXGI_FORMAT format, UINT* support);
HRESULT G_D3D11_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state);
HRESULT G_D3D11_CreateBufferDirect(const D3D11_BUFFER_DESC* desc,
                                   const D3D11_SUBRESOURCE_DATA* initialData,
                                   ID3D11Buffer** buffer);
HRESULT G_D3D11_CreateBuffer(const D3D11_BUFFER_DESC* desc,
                             const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Buffer** buffer,
                             int loaderThread);
HRESULT G_D3D11_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                        ID3D11DepthStencilState** state);
HRESULT G_D3D11_CreateDepthStencilViewDirect(ID3D11Resource* resource,
                                             const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                             ID3D11DepthStencilView** view);
HRESULT G_D3D11_CreateDepthStencilView(ID3D11Resource* resource,
                                       const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                       ID3D11DepthStencilView** view, int loaderThread);
HRESULT G_D3D11_CreateGeometryShaderDirect(const void* code, SIZE_T codeSize,
                                           ID3D11ClassLinkage* linkage,
                                           ID3D11GeometryShader** shader);
HRESULT G_D3D11_CreateGeometryShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                                     ID3D11GeometryShader** shader, int loaderThread);
HRESULT G_D3D11_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT elementCount,
                                  const void* code, SIZE_T codeSize, ID3D11InputLayout** layout);
HRESULT G_D3D11_CreatePixelShaderDirect(const void* code, SIZE_T codeSize,
                                        ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader);
HRESULT G_D3D11_CreatePixelShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                                  ID3D11PixelShader** shader, int loaderThread);
HRESULT G_D3D11_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                      ID3D11RasterizerState** state);
HRESULT G_D3D11_CreateRenderTargetViewDirect(ID3D11Resource* resource,
                                             const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                             ID3D11RenderTargetView** view);
HRESULT G_D3D11_CreateRenderTargetView(ID3D11Resource* resource,
                                       const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                       ID3D11RenderTargetView** view, int loaderThread);
HRESULT G_D3D11_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state);
HRESULT G_D3D11_CreateShaderResourceViewDirect(ID3D11Resource* resource,
                                               const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                               ID3D11ShaderResourceView** view);
HRESULT G_D3D11_CreateShaderResourceView(ID3D11Resource* resource,
                                         const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                         ID3D11ShaderResourceView** view, int loaderThread);
HRESULT G_D3D11_CreateTexture2DDirect(const D3D11_TEXTURE2D_DESC* desc,
                                      const D3D11_SUBRESOURCE_DATA* initialData,
                                      ID3D11Texture2D** texture);
HRESULT G_D3D11_CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                const D3D11_SUBRESOURCE_DATA* initialData,
                                ID3D11Texture2D** texture, int loaderThread);
HRESULT G_D3D11_CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                const D3D11_SUBRESOURCE_DATA* initialData,
                                ID3D11Texture3D** texture, int loaderThread);
HRESULT G_D3D11_CreateVertexShaderDirect(const void* code, SIZE_T codeSize,
                                         ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader);
HRESULT G_D3D11_CreateVertexShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                                   ID3D11VertexShader** shader, int loaderThread);

// One entry of G_D3D11_CreatePixelShaderArray.
struct D3D11ShaderCode {
    const void* code;
    SIZE_T size;
};
// Creates the shaders one after another; 0 when all were made, -1 at the first failure (the ones
// made before it stay, the caller's to release).
int G_D3D11_CreatePixelShaderArray(const D3D11ShaderCode* entries, ID3D11PixelShader** shaders,
                                   int count);

// ---- Counted releases: the new reference count; 0 for null (nothing counted) ----

int G_D3D11_ReleaseBlendState(ID3D11BlendState* object);
int G_D3D11_ReleaseBuffer(ID3D11Buffer* object);
int G_D3D11_ReleaseDepthStencilState(ID3D11DepthStencilState* object);
int G_D3D11_ReleaseDepthStencilView(ID3D11DepthStencilView* object);
int G_D3D11_ReleaseGeometryShader(ID3D11GeometryShader* object);
int G_D3D11_ReleaseInputLayout(ID3D11InputLayout* object);
int G_D3D11_ReleasePixelShader(ID3D11PixelShader* object);
int G_D3D11_ReleaseRasterizerState(ID3D11RasterizerState* object);
int G_D3D11_ReleaseRenderTargetView(ID3D11RenderTargetView* object);
int G_D3D11_ReleaseSamplerState(ID3D11SamplerState* object);
int G_D3D11_ReleaseShaderResourceView(ID3D11ShaderResourceView* object);
int G_D3D11_ReleaseTexture2D(ID3D11Texture2D* object);
int G_D3D11_ReleaseTexture3D(ID3D11Texture3D* object);
int G_D3D11_ReleaseVertexShader(ID3D11VertexShader* object);
// The same on the main thread for a loader thread; -1 when it could not be queued.
int G_D3D11_ReleaseBufferQueueable(ID3D11Buffer* object, int loaderThread);
int G_D3D11_ReleaseDepthStencilViewQueueable(ID3D11DepthStencilView* object, int loaderThread);
int G_D3D11_ReleasePixelShaderQueueable(ID3D11PixelShader* object, int loaderThread);
int G_D3D11_ReleaseTexture2DQueueable(ID3D11Texture2D* object, int loaderThread);
int G_D3D11_ReleaseTexture3DQueueable(ID3D11Texture3D* object, int loaderThread);
int G_D3D11_ReleaseVertexShaderQueueable(ID3D11VertexShader* object, int loaderThread);

}  // namespace ZiDaz
