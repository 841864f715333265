// The Direct3D 9 call layer: d3d9.dll loaded at run time, the Direct3D object, the device and its
// swap chain in one record, and one G_D3D9_ function per COM method the back end calls.
//
// Wrappers forward their arguments unchanged and return the method's HRESULT; they do not log.
// Device wrappers read the device field at the moment of the call and do not check it (callers
// ask G_D3D9_DeviceExists first), except the two buffer creations, which answer -1 without one.
//
// The device is not created multithread-safe, so a loader thread never calls it itself: the
// wrappers that take a trailing loaderThread argument hand the call to the main thread when the
// argument is non-zero and block until it has run there (RequestMainThreadCall). The main thread
// then reads the device field as it is at that moment, and writes any out-parameter into the
// caller's variable before the loader thread resumes. A call that cannot be queued (full queue,
// or the caller is no load thread) answers -1 and reaches no method. The wrappers without that
// argument are for the main thread only.
#pragma once

#include "Main/Windows/DxD3DRelease.h"
#include "platform/D3D9.h"

namespace ZiDaz {

struct D3D9ApiRecord {
    HMODULE module;                  // d3d9.dll
    IDirect3D9* direct3D;            // the object every IDirect3D9 wrapper uses
    IDirect3D9Ex* direct3DEx;        // set only when Direct3DCreate9Ex worked (same object)
    IDirect3DDevice9* device;        // null while there is no device
    IDirect3DDevice9Ex* deviceEx;    // set when CreateDeviceEx made the device (same object)
    IDirect3DSwapChain9* swapChain;  // swap chain 0, taken right after creation
    int noEx;                        // 1: neither Direct3DCreate9Ex nor CreateDeviceEx is tried
    int sceneOpen;                   // 1 between BeginScene and EndScene
};

// The one record; zero at program load.
extern D3D9ApiRecord D3D9Api;

// What the benchmark and the tests read: batch draw calls, and every state, shader, texture,
// target or constant the back end really sent to the device (each Set wrapper counts one), and
// the presents of swap chain 0.
struct D3D9DrawCounterData {
    long long drawCalls;
    long long stateChanges;
    long long presents;
};
extern D3D9DrawCounterData D3D9DrawCounters;

// ---- Loading and objects ----

// 0, or -1 with "d3d9.dll の読み込みに失敗しました" in the log.
int G_D3D9_LoadLibrary();
int G_D3D9_FreeLibrary();
// Makes the Direct3D object (the Ex object first unless noEx is set). 0 or -1.
int G_D3D9_CreateDirect3D();
// The count Release returned, or 0 without an object.
int G_D3D9_ReleaseDirect3D();
// Releases the swap chain and the device; 0.
int G_D3D9_ReleaseDevice();
int G_D3D9_Direct3DExists();
int G_D3D9_Direct3DExExists();
int G_D3D9_DeviceExists();
// 1 between the device's release and its re-creation while the program goes on (away from
// exclusive full screen): the front end still counts on the device coming back.
int G_D3D9_DeviceAway();

// BeginScene unless a scene is open; EndScene when one is.
void G_D3D9_OpenScene();
void G_D3D9_CloseScene();

// With a non-zero flag, window timer 0x7fff (32 ms, FrontScreenRefreshTimer) on the main window.
int G_D3D9_ArmFrontScreenTimer(int flag);

// Fits a multisample type and quality to what adapter 0 offers for the format and for D16: the
// type is lowered until both accept it, the quality to the highest level both offer. With exact
// set, a type the adapter refuses gives -1 (quality 0) instead of a lower one. 0 otherwise.
int G_D3D9_CheckMultiSampleParam(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality,
                                 int exact);
int G_D3D9_CheckMultiSampleParamQueueable(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type,
                                          DWORD* quality, int exact, int loaderThread);
// 0 when the depth format is a depth-stencil format of the adapter and matches the render-target
// format; -1 otherwise.
int G_D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                            D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat);

// ---- IDirect3D9 ----

HRESULT G_D3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier);
HRESULT G_D3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                 DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat);
HRESULT G_D3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                      D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat);
HRESULT G_D3D9_GetAdapterCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps);
HMONITOR G_D3D9_GetAdapterMonitor(UINT adapter);

// ---- IDirect3DDevice9 ----

// 1 when the device is not ready (lost or not reset), 0 when it is.
int G_D3D9_TestCooperativeLevel();
HRESULT G_D3D9_GetDeviceCaps(D3DCAPS9* caps);
HRESULT G_D3D9_GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type,
                             IDirect3DSurface9** surface);
HRESULT G_D3D9_CallSetDialogBoxMode(BOOL enable);
HRESULT G_D3D9_CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters,
                                         IDirect3DSwapChain9** swapChain);

HRESULT G_D3D9_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                             D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle);
HRESULT G_D3D9_CreateTextureQueueable(UINT width, UINT height, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                      HANDLE* sharedHandle, int loaderThread);
HRESULT G_D3D9_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                   D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DVolumeTexture9** texture, HANDLE* sharedHandle);
HRESULT G_D3D9_CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool, IDirect3DCubeTexture9** texture,
                                 HANDLE* sharedHandle);
HRESULT G_D3D9_CreateCubeTextureQueueable(UINT edgeLength, UINT levels, DWORD usage,
                                          D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DCubeTexture9** texture, HANDLE* sharedHandle,
                                          int loaderThread);
// 0 on success; -1 on failure and when there is no device (on either path).
int G_D3D9_CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                              IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle,
                              int loaderThread);
int G_D3D9_CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                             IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle,
                             int loaderThread);
HRESULT G_D3D9_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                  D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                  BOOL lockable, IDirect3DSurface9** surface, HANDLE* sharedHandle);
HRESULT G_D3D9_CreateRenderTargetQueueable(UINT width, UINT height, D3DFORMAT format,
                                           D3DMULTISAMPLE_TYPE multiSample,
                                           DWORD multisampleQuality, BOOL lockable,
                                           IDirect3DSurface9** surface, HANDLE* sharedHandle,
                                           int loaderThread);
HRESULT G_D3D9_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                         D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                         BOOL discard, IDirect3DSurface9** surface,
                                         HANDLE* sharedHandle);
HRESULT G_D3D9_CreateDepthStencilSurfaceQueueable(UINT width, UINT height, D3DFORMAT format,
                                                  D3DMULTISAMPLE_TYPE multiSample,
                                                  DWORD multisampleQuality, BOOL discard,
                                                  IDirect3DSurface9** surface, HANDLE* sharedHandle,
                                                  int loaderThread);
HRESULT G_D3D9_UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                             IDirect3DSurface9* destination, const POINT* destPoint,
                             int loaderThread);
HRESULT G_D3D9_UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination);
HRESULT G_D3D9_UpdateTextureQueueable(IDirect3DBaseTexture9* source,
                                      IDirect3DBaseTexture9* destination, int loaderThread);
HRESULT G_D3D9_GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination);
HRESULT G_D3D9_StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                           IDirect3DSurface9* destination, const RECT* destRect,
                           D3DTEXTUREFILTERTYPE filter);
HRESULT G_D3D9_StretchRectQueueable(IDirect3DSurface9* source, const RECT* sourceRect,
                                    IDirect3DSurface9* destination, const RECT* destRect,
                                    D3DTEXTUREFILTERTYPE filter, int loaderThread);
HRESULT G_D3D9_ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color);
HRESULT G_D3D9_ColorFillQueueable(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color,
                                  int loaderThread);
HRESULT G_D3D9_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DSurface9** surface, HANDLE* sharedHandle);
HRESULT G_D3D9_CreateOffscreenPlainSurfaceQueueable(UINT width, UINT height, D3DFORMAT format,
                                                    D3DPOOL pool, IDirect3DSurface9** surface,
                                                    HANDLE* sharedHandle, int loaderThread);
HRESULT G_D3D9_SetRenderTarget(DWORD index, IDirect3DSurface9* surface);
HRESULT G_D3D9_SetDepthStencilSurface(IDirect3DSurface9* surface);
HRESULT G_D3D9_GetDepthStencilSurface(IDirect3DSurface9** surface);
HRESULT G_D3D9_BeginScene();
HRESULT G_D3D9_EndScene();
HRESULT G_D3D9_Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                     DWORD stencil);
HRESULT G_D3D9_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix);
HRESULT G_D3D9_SetViewport(const D3DVIEWPORT9* viewport);
HRESULT G_D3D9_SetMaterial(const D3DMATERIAL9* material);
HRESULT G_D3D9_GetMaterial(D3DMATERIAL9* material);
HRESULT G_D3D9_SetLight(DWORD index, const D3DLIGHT9* light);
HRESULT G_D3D9_LightEnable(DWORD index, BOOL enable);
HRESULT G_D3D9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
HRESULT G_D3D9_SetTexture(DWORD stage, IDirect3DBaseTexture9* texture);
HRESULT G_D3D9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
HRESULT G_D3D9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);
HRESULT G_D3D9_SetScissorRect(const RECT* rect);
HRESULT G_D3D9_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                    UINT numVertices, UINT startIndex, UINT primitiveCount);
HRESULT G_D3D9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                               UINT stride);
HRESULT G_D3D9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                      UINT primitiveCount, const void* indices,
                                      D3DFORMAT indexFormat, const void* vertices, UINT stride);
HRESULT G_D3D9_CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                       IDirect3DVertexDeclaration9** declaration);
HRESULT G_D3D9_SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration);
HRESULT G_D3D9_SetFVF(DWORD fvf);
HRESULT G_D3D9_CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader);
HRESULT G_D3D9_CreateVertexShaderQueueable(const DWORD* function, IDirect3DVertexShader9** shader,
                                           int loaderThread);
HRESULT G_D3D9_SetVertexShader(IDirect3DVertexShader9* shader);
HRESULT G_D3D9_SetVertexShaderConstantF(UINT startRegister, const float* data, UINT count);
HRESULT G_D3D9_SetVertexShaderConstantI(UINT startRegister, const int* data, UINT count);
HRESULT G_D3D9_SetVertexShaderConstantB(UINT startRegister, const BOOL* data, UINT count);
HRESULT G_D3D9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offsetInBytes,
                               UINT stride);
HRESULT G_D3D9_SetIndices(IDirect3DIndexBuffer9* buffer);
HRESULT G_D3D9_CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader);
HRESULT G_D3D9_CreatePixelShaderQueueable(const DWORD* function, IDirect3DPixelShader9** shader,
                                          int loaderThread);
HRESULT G_D3D9_SetPixelShader(IDirect3DPixelShader9* shader);
HRESULT G_D3D9_SetPixelShaderConstantF(UINT startRegister, const float* data, UINT count);
HRESULT G_D3D9_SetPixelShaderConstantI(UINT startRegister, const int* data, UINT count);
HRESULT G_D3D9_SetPixelShaderConstantB(UINT startRegister, const BOOL* data, UINT count);

// ---- Resources ----

// Release on the main thread; the new reference count (-1 when it could not be queued).
int G_D3D9_ReleaseResourceQueueable(IUnknown* object, int loaderThread);

HRESULT G_D3D9_LockBufferDirect(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size, void** data,
                                DWORD flags);
HRESULT G_D3D9_LockBufferDirect(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data,
                                DWORD flags);
HRESULT G_D3D9_UnlockBuffer(IDirect3DVertexBuffer9* buffer);
HRESULT G_D3D9_UnlockBuffer(IDirect3DIndexBuffer9* buffer);
HRESULT G_D3D9_LockBuffer(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size, void** data,
                          DWORD flags, int loaderThread);
HRESULT G_D3D9_LockBuffer(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data,
                          DWORD flags, int loaderThread);
HRESULT G_D3D9_UnlockBufferQueueable(IDirect3DVertexBuffer9* buffer, int loaderThread);
HRESULT G_D3D9_UnlockBufferQueueable(IDirect3DIndexBuffer9* buffer, int loaderThread);

HRESULT G_D3D9_LockSurfaceRectDirect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked,
                                     const RECT* rect, DWORD flags);
HRESULT G_D3D9_UnlockSurfaceRectDirect(IDirect3DSurface9* surface);
HRESULT G_D3D9_LockSurfaceRect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect,
                               DWORD flags, int loaderThread);
HRESULT G_D3D9_UnlockSurfaceRect(IDirect3DSurface9* surface, int loaderThread);

HRESULT G_D3D9_GetSurfaceLevelDirect(IDirect3DTexture9* texture, UINT level,
                                     IDirect3DSurface9** surface);
HRESULT G_D3D9_GetSurfaceLevel(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface,
                               int loaderThread);
HRESULT G_D3D9_LockTextureRect(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked,
                               const RECT* rect, DWORD flags, int loaderThread);
HRESULT G_D3D9_UnlockTextureRect(IDirect3DTexture9* texture, UINT level, int loaderThread);

HRESULT G_D3D9_GetCubeMapSurface(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                 IDirect3DSurface9** surface, int loaderThread);
HRESULT G_D3D9_LockCubeRect(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                            D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                            int loaderThread);
HRESULT G_D3D9_UnlockCubeRect(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                              int loaderThread);

// The surface description; the Direct3D 11 layer shares the name.
HRESULT G_D3D_CallGetDesc(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc);

}  // namespace ZiDaz
