/*
 * Loads the Direct3D 9 library at run time, makes the Direct3D object from it, and wraps the calls
 * to that object, to the device and to its resources in plain functions. All of them share the
 * D3D9Api record: the library has to be loaded before the object is created, and the device field
 * filled before a device wrapper is called. Calls that may come from a loader thread go through
 * RunOnDeviceThread with a lambda; the other wrappers call the interface directly on the caller's
 * thread. Scenes are tracked by a flag, so that opening and closing can be asked for repeatedly.
 * The state setters that count add to a shared counter before passing the call on.
 */
#include "Main/Windows/DxD3D9Api.h"

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxWindow.h"
#include "platform/Modules.h"

namespace ZiDaz {

// Interface pointers, module handle and scene flag shared by the functions below. direct3D and
// direct3DEx can name one object that holds a single reference, so only direct3D is ever released.
D3D9ApiRecord D3D9Api;
// Of these counters only stateChanges is touched here. It goes up before the device is called, so
// a setter that fails, or that sets the value already in force, counts too.
D3D9DrawCounterData D3D9DrawCounters;

namespace {

// Hands out the pointer without a null check. The wrappers that use the result at once therefore
// need an existing device; the buffer creators test it themselves.
IDirect3DDevice9* Device() {
    return D3D9Api.device;
}

// The windowed argument of the adapter's queries: exclusive full screen is the only case that
// is not.
BOOL WindowedForQueries() {
    return IsExclusiveFullScreen() ? FALSE : TRUE;
}

// Lowers *type until the adapter accepts it for the format; levels gets the quality levels of the
// accepted type. 1 when a type above 0 was accepted, 0 when the type reached 0, -1 when the exact
// flag forbids lowering.
int FitMultiSampleType(D3DFORMAT format, BOOL windowed, D3DMULTISAMPLE_TYPE* type, DWORD* levels,
                       int exact) {
    // Example: asked for type 8 on an adapter that takes 4 but nothing between, the loop tries 8,
    // 7, 6, 5 and 4, leaves 4 in *type and returns 1.
    for (;;) {
        // The levels written here belong to the type just tried, so they mean something to the
        // caller only when 1 is returned.
        if (SUCCEEDED(D3D9Api.direct3D->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format,
                                                                   windowed, *type, levels)))
            return 1;
        // *type has not been lowered yet at this point, so the caller still finds the type it
        // asked for.
        if (exact != 0) return -1;
        *type = static_cast<D3DMULTISAMPLE_TYPE>(*type - 1);
        // Type 0 is D3DMULTISAMPLE_NONE: it needs no query, since drawing without multisampling is
        // the fallback.
        if (*type <= 0) return 0;
    }
}

}  // namespace

// ---- Loading and objects ----

int G_D3D9_LoadLibrary() {
    // Loaded by name rather than linked, so a missing library is an error that can be answered
    // here. The creation functions are looked up in this module later; while it is null,
    // G_D3D9_CreateDirect3D finds neither of them and fails.
    D3D9Api.module = LoadLibraryW(u"d3d9.dll");
    if (D3D9Api.module == nullptr) {
        WriteLogTextUtf16(u"d3d9.dll の読み込みに失敗しました\n");
        return -1;
    }
    return 0;
}

// Call it after the device and the Direct3D object are released: their code lives in the library,
// and a Release after the unload would jump into unmapped memory. A second call does nothing,
// because the handle is cleared.
int G_D3D9_FreeLibrary() {
    if (D3D9Api.module != nullptr) {
        WriteLogTextUtf16(u"d3d9.dll の解放 1\n");
        FreeLibrary(D3D9Api.module);
        D3D9Api.module = nullptr;
    }
    return 0;
}

// Tries the extended interface first and falls back to the plain one. Returns 0 with direct3D set,
// or -1 with both fields null. direct3DEx is set only when the extended creation worked, and that
// is what G_D3D9_Direct3DExExists reports.
int G_D3D9_CreateDirect3D() {
    // Drops an object from an earlier call, so calling this again does not leak a reference. It
    // also nulls both fields, which the fallback test below relies on.
    G_D3D9_ReleaseDirect3D();
    // A nonzero noEx skips the extended interface altogether and leads straight to the plain one.
    if (D3D9Api.noEx == 0) {
        WriteLogTextUtf16(u"IDirect3D9Ex オブジェクトを取得します.... ");
        auto createEx = reinterpret_cast<Direct3DCreate9ExProc>(
            D3D9Api.module != nullptr ? GetProcAddress(D3D9Api.module, "Direct3DCreate9Ex")
                                      : nullptr);
        // The export is absent on Windows versions before Vista. A null address is no error here:
        // direct3D simply stays null and the plain path runs.
        if (createEx != nullptr) {
            IDirect3D9Ex* object = nullptr;
            if (createEx(D3D_SDK_VERSION, &object) == S_OK && object != nullptr) {
                // IDirect3D9Ex derives from IDirect3D9, so the rest of the code can use direct3D
                // whichever way it was made. Both fields share the one reference that the creation
                // returned.
                D3D9Api.direct3DEx = object;
                D3D9Api.direct3D = object;
            }
        }
    }
    // Reached with a null pointer in three cases: noEx is set, the extended function is not
    // exported, or its call failed.
    if (D3D9Api.direct3D == nullptr) {
        WriteLogTextUtf16(u"IDirect3D9 オブジェクトを取得します.... ");
        auto create = reinterpret_cast<Direct3DCreate9Proc>(
            D3D9Api.module != nullptr ? GetProcAddress(D3D9Api.module, "Direct3DCreate9")
                                      : nullptr);
        // Also the result when the library was never loaded, since the lookup then yields null
        // instead of calling GetProcAddress with a null module.
        if (create == nullptr) {
            WriteLogTextUtf16(u"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
            return -1;
        }
        // The plain creation function returns the object itself and no HRESULT, so null is the
        // only sign of failure.
        D3D9Api.direct3D = create(D3D_SDK_VERSION);
        if (D3D9Api.direct3D == nullptr) {
            WriteLogTextUtf16(u"IDirect3D9 オブジェクトの取得に失敗しました\n");
            return -1;
        }
    }
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

// Returns the reference count that Release reports: 0 when the object is gone or there was none,
// above 0 when something else still holds it. The fields are cleared in either case.
int G_D3D9_ReleaseDirect3D() {
    int count = 0;
    if (D3D9Api.direct3D != nullptr) count = static_cast<int>(D3D9Api.direct3D->Release());
    // The Ex field is the same object: it goes with it.
    D3D9Api.direct3D = nullptr;
    D3D9Api.direct3DEx = nullptr;
    return count;
}

// Releases what hangs on the device before the device itself. With both pointers already null it
// only clears deviceEx, so it can be called more than once.
int G_D3D9_ReleaseDevice() {
    // The swap chain belongs to the device and holds a reference to it, so it goes first;
    // otherwise the device would outlive its own Release below.
    if (D3D9Api.swapChain != nullptr) {
        D3D9Api.swapChain->Release();
        D3D9Api.swapChain = nullptr;
    }
    if (D3D9Api.device != nullptr) {
        WriteLogTextUtf16(u"Direct3DDevice9 の解放 2\n");
        D3D9Api.device->Release();
        D3D9Api.device = nullptr;
    }
    // Only cleared, without a Release: the field carries no reference of its own to give back.
    D3D9Api.deviceEx = nullptr;
    return 0;
}

int G_D3D9_Direct3DExists() {
    return D3D9Api.direct3D != nullptr ? 1 : 0;
}

int G_D3D9_Direct3DExExists() {
    return D3D9Api.direct3DEx != nullptr ? 1 : 0;
}

int G_D3D9_DeviceExists() {
    return D3D9Api.device != nullptr ? 1 : 0;
}

// Tells a device that is missing for the moment from one that was never there: 1 only when the
// pointer is null while the graphics system still counts a device as present. Example: device null
// and DevicePresent 1 gives 1; device null and DevicePresent 0 gives 0.
int G_D3D9_DeviceAway() {
    return D3D9Api.device == nullptr && GraphicsSystemState.DevicePresent != 0 ? 1 : 0;
}

// Both also need the device: between the device's release and its re-creation the Direct3D
// object stays, and a draw or a flip in that span must not reach a missing device.
void G_D3D9_OpenScene() {
    // A scene that is already open is left alone, since Direct3D 9 refuses a BeginScene inside
    // another. Drawing code can thus call this before each draw at little cost.
    if (D3D9Api.direct3D == nullptr || D3D9Api.device == nullptr || D3D9Api.sceneOpen != 0) return;
    D3D9Api.device->BeginScene();
    D3D9Api.sceneOpen = 1;
    // A new scene: the next draw prepares every state again.
    D3D9StateCache.lastDrawFlags = 0;
}

void G_D3D9_CloseScene() {
    // The counterpart of G_D3D9_OpenScene: with no open scene it does nothing, so EndScene is not
    // called without a matching BeginScene.
    if (D3D9Api.direct3D == nullptr || D3D9Api.device == nullptr || D3D9Api.sceneOpen == 0) return;
    D3D9Api.device->EndScene();
    D3D9Api.sceneOpen = 0;
}

// A zero flag does nothing; the answer is 0 either way.
int G_D3D9_ArmFrontScreenTimer(int flag) {
    if (flag != 0) ArmFrontScreenTimer();
    return 0;
}

// type and quality are both input and output: they come in as the wish and go out as what the
// adapter supports. An answer of 0 does not promise multisampling, because it also covers a type
// lowered to 0, so the caller has to look at *type. -1 comes only with the exact flag, when the
// wished type is refused.
int G_D3D9_CheckMultiSampleParam(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality,
                                 int exact) {
    // Asked once, so that the colour and the depth queries are judged for the same window mode.
    BOOL windowed = WindowedForQueries();
    DWORD colorLevels = 0;
    DWORD depthLevels = 0;
    // Colour format and depth format must accept the same type; when the depth format lowers it,
    // the colour format is asked again at the lower type, so that the quality levels compared
    // below belong to the type that is kept.
    for (;;) {
        // Each pass starts from the type the depth query left behind. Types only ever go down, so
        // the loop ends at an agreed type, at 0 or at a refusal.
        int fit = FitMultiSampleType(format, windowed, type, &colorLevels, exact);
        if (fit < 0) {
            *quality = 0;
            return -1;
        }
        if (fit == 0) {
            *quality = 0;
            return 0;
        }
        // Example: colour takes 8, depth only 4. The depth query lowers the type to 4, which
        // differs from the 8 kept here, so the loop runs again; if colour takes 4 as well, both
        // agree and the loop ends.
        D3DMULTISAMPLE_TYPE colorType = *type;
        // The depth side is always asked with the 16-bit format, whatever depth format is used
        // later.
        fit = FitMultiSampleType(D3DFMT_D16, windowed, type, &depthLevels, exact);
        if (fit < 0) {
            *quality = 0;
            return -1;
        }
        if (fit == 0) {
            *quality = 0;
            return 0;
        }
        // The depth format took the type unchanged, so colorLevels and depthLevels now describe
        // the same type.
        if (*type == colorType) break;
    }
    // The adapter reports a number of levels, while quality counts from 0, hence the 1 taken off.
    // Example: 3 colour levels and 2 depth levels give a highest quality of 1, so a wish of 5
    // becomes 1 and a wish of 0 stays 0.
    DWORD highest = (colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
    if (*quality > highest) *quality = highest;
    return 0;
}

// The lambda copies the pointers, not what they point to, so type and quality must stay valid
// until it has run.
int G_D3D9_CheckMultiSampleParamQueueable(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type,
                                          DWORD* quality, int exact, int loaderThread) {
    return RunOnDeviceThread(
        loaderThread, [=] { return G_D3D9_CheckMultiSampleParam(format, type, quality, exact); });
}

// Answers 0 when the depth format can be used beside the render target format, else -1. Two
// questions are needed, because a format may exist as a depth surface and still not go with a
// given colour format.
int G_D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                            D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    // First whether the adapter can make a depth-stencil surface of this format at all.
    if (FAILED(D3D9Api.direct3D->CheckDeviceFormat(adapter, deviceType, adapterFormat,
                                                   D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                                   depthFormat)))
        return -1;
    // Then whether that surface may be bound together with a render target of the given format.
    if (FAILED(D3D9Api.direct3D->CheckDepthStencilMatch(adapter, deviceType, adapterFormat,
                                                        renderTargetFormat, depthFormat)))
        return -1;
    return 0;
}

// ---- IDirect3D9 ----

HRESULT G_D3D9_GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
    // This and the other adapter queries of this section use direct3D without a test, so they need
    // a successful G_D3D9_CreateDirect3D first. They work without a device.
    return D3D9Api.direct3D->GetAdapterIdentifier(adapter, flags, identifier);
}

HRESULT G_D3D9_CheckDeviceFormat(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                 DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
    return D3D9Api.direct3D->CheckDeviceFormat(adapter, deviceType, adapterFormat, usage,
                                               resourceType, checkFormat);
}

HRESULT G_D3D9_CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE deviceType, D3DFORMAT adapterFormat,
                                      D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) {
    return D3D9Api.direct3D->CheckDepthStencilMatch(adapter, deviceType, adapterFormat,
                                                    renderTargetFormat, depthStencilFormat);
}

// Asks the adapter, so it can be used before a device exists; G_D3D9_GetDeviceCaps asks the device
// that was made.
HRESULT G_D3D9_GetAdapterCaps(UINT adapter, D3DDEVTYPE deviceType, D3DCAPS9* caps) {
    return D3D9Api.direct3D->GetDeviceCaps(adapter, deviceType, caps);
}

HMONITOR G_D3D9_GetAdapterMonitor(UINT adapter) {
    return D3D9Api.direct3D->GetAdapterMonitor(adapter);
}

// ---- IDirect3DDevice9 ----

int G_D3D9_TestCooperativeLevel() {
    // An extended device answers S_OK to TestCooperativeLevel whatever befalls it, so a hung or
    // removed one would go on unrebuilt, drawing nothing. It tells its state through
    // CheckDeviceState instead, whose success codes (an occluded window, a changed display mode)
    // are no loss: rebuilding on those would make the device again at every check while the
    // window is hidden.
    if (D3D9Api.deviceEx != nullptr)
        return D3D9Api.deviceEx->CheckDeviceState(GetDrawTargetWindow()) < 0 ? 1 : 0;
    // On a plain device everything but D3D_OK counts as lost, both while it cannot be reset yet
    // and once it is ready for a reset. As on the extended path, 1 means that the device needs
    // attention and 0 that it can draw.
    return Device()->TestCooperativeLevel() != D3D_OK ? 1 : 0;
}

HRESULT G_D3D9_GetDeviceCaps(D3DCAPS9* caps) {
    return Device()->GetDeviceCaps(caps);
}

// The surface comes with a reference added, which the caller has to release. A back buffer still
// referenced makes a later device reset fail.
HRESULT G_D3D9_GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type,
                             IDirect3DSurface9** surface) {
    return Device()->GetBackBuffer(swapChain, backBuffer, type, surface);
}

HRESULT G_D3D9_CallSetDialogBoxMode(BOOL enable) {
    return Device()->SetDialogBoxMode(enable);
}

// Direct3D may write the values it settled on back into parameters, so the caller's structure can
// change.
HRESULT G_D3D9_CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* parameters,
                                         IDirect3DSwapChain9** swapChain) {
    return Device()->CreateAdditionalSwapChain(parameters, swapChain);
}

// The direct form, for a caller already on the right thread; the HRESULT goes back unchanged. A
// levels value of 0 asks Direct3D for the full mip chain.
HRESULT G_D3D9_CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                             D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle) {
    return Device()->CreateTexture(width, height, levels, usage, format, pool, texture,
                                   sharedHandle);
}

// Same arguments and result as the direct form, run through RunOnDeviceThread. The new texture is
// written through the caller's pointer when the lambda runs, so that pointer must still be valid
// then.
HRESULT G_D3D9_CreateTextureQueueable(UINT width, UINT height, UINT levels, DWORD usage,
                                      D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                      HANDLE* sharedHandle, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D9_CreateTexture(width, height, levels, usage, format, pool, texture,
                                    sharedHandle);
    });
}

HRESULT G_D3D9_CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                   D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DVolumeTexture9** texture, HANDLE* sharedHandle) {
    return Device()->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, texture,
                                         sharedHandle);
}

HRESULT G_D3D9_CreateCubeTexture(UINT edgeLength, UINT levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool, IDirect3DCubeTexture9** texture,
                                 HANDLE* sharedHandle) {
    return Device()->CreateCubeTexture(edgeLength, levels, usage, format, pool, texture,
                                       sharedHandle);
}

HRESULT G_D3D9_CreateCubeTextureQueueable(UINT edgeLength, UINT levels, DWORD usage,
                                          D3DFORMAT format, D3DPOOL pool,
                                          IDirect3DCubeTexture9** texture, HANDLE* sharedHandle,
                                          int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D9_CreateCubeTexture(edgeLength, levels, usage, format, pool, texture,
                                        sharedHandle);
    });
}

// Unlike the texture creators it answers 0 or -1 instead of an HRESULT, and it takes a missing
// device as an ordinary failure.
int G_D3D9_CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                              IDirect3DVertexBuffer9** buffer, HANDLE* sharedHandle,
                              int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        IDirect3DDevice9* device = Device();
        // Tested inside the lambda, so it judges the device as it is when the creation runs, not
        // when it was requested.
        if (device == nullptr) return -1;
        return SUCCEEDED(device->CreateVertexBuffer(length, usage, fvf, pool, buffer, sharedHandle))
                   ? 0
                   : -1;
    });
}

// Follows the same rules as the vertex buffer: 0 or -1, and -1 without a device. format is the
// index size, 16 or 32 bits.
int G_D3D9_CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                             IDirect3DIndexBuffer9** buffer, HANDLE* sharedHandle,
                             int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        IDirect3DDevice9* device = Device();
        if (device == nullptr) return -1;
        return SUCCEEDED(
                   device->CreateIndexBuffer(length, usage, format, pool, buffer, sharedHandle))
                   ? 0
                   : -1;
    });
}

HRESULT G_D3D9_CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                  D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                  BOOL lockable, IDirect3DSurface9** surface,
                                  HANDLE* sharedHandle) {
    return Device()->CreateRenderTarget(width, height, format, multiSample, multisampleQuality,
                                        lockable, surface, sharedHandle);
}

HRESULT G_D3D9_CreateRenderTargetQueueable(UINT width, UINT height, D3DFORMAT format,
                                           D3DMULTISAMPLE_TYPE multiSample,
                                           DWORD multisampleQuality, BOOL lockable,
                                           IDirect3DSurface9** surface, HANDLE* sharedHandle,
                                           int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D9_CreateRenderTarget(width, height, format, multiSample, multisampleQuality,
                                         lockable, surface, sharedHandle);
    });
}

// With discard set, the depth contents are not kept once another depth surface is bound, so only a
// surface that is filled anew after each binding should use it.
HRESULT G_D3D9_CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                         D3DMULTISAMPLE_TYPE multiSample, DWORD multisampleQuality,
                                         BOOL discard, IDirect3DSurface9** surface,
                                         HANDLE* sharedHandle) {
    return Device()->CreateDepthStencilSurface(width, height, format, multiSample,
                                               multisampleQuality, discard, surface, sharedHandle);
}

HRESULT G_D3D9_CreateDepthStencilSurfaceQueueable(UINT width, UINT height, D3DFORMAT format,
                                                  D3DMULTISAMPLE_TYPE multiSample,
                                                  DWORD multisampleQuality, BOOL discard,
                                                  IDirect3DSurface9** surface, HANDLE* sharedHandle,
                                                  int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D9_CreateDepthStencilSurface(width, height, format, multiSample,
                                                multisampleQuality, discard, surface, sharedHandle);
    });
}

// Has no direct form, so callers on either thread come through here. The rectangle and the point
// are captured as pointers and must outlive the call; null for them means the whole source and the
// top left corner.
HRESULT G_D3D9_UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                             IDirect3DSurface9* destination, const POINT* destPoint,
                             int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return Device()->UpdateSurface(source, sourceRect, destination, destPoint);
    });
}

HRESULT G_D3D9_UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* destination) {
    return Device()->UpdateTexture(source, destination);
}

HRESULT G_D3D9_UpdateTextureQueueable(IDirect3DBaseTexture9* source,
                                      IDirect3DBaseTexture9* destination, int loaderThread) {
    return RunOnDeviceThread(loaderThread,
                             [=] { return G_D3D9_UpdateTexture(source, destination); });
}

HRESULT G_D3D9_GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                   IDirect3DSurface9* destination) {
    return Device()->GetRenderTargetData(renderTarget, destination);
}

HRESULT G_D3D9_StretchRect(IDirect3DSurface9* source, const RECT* sourceRect,
                           IDirect3DSurface9* destination, const RECT* destRect,
                           D3DTEXTUREFILTERTYPE filter) {
    return Device()->StretchRect(source, sourceRect, destination, destRect, filter);
}

HRESULT G_D3D9_ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
    return Device()->ColorFill(surface, rect, color);
}

// sourceRect and destRect are captured by address as well, so they must not be temporaries that
// end before the lambda has run.
HRESULT G_D3D9_StretchRectQueueable(IDirect3DSurface9* source, const RECT* sourceRect,
                                    IDirect3DSurface9* destination, const RECT* destRect,
                                    D3DTEXTUREFILTERTYPE filter, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D9_StretchRect(source, sourceRect, destination, destRect, filter);
    });
}

HRESULT G_D3D9_ColorFillQueueable(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color,
                                  int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return G_D3D9_ColorFill(surface, rect, color); });
}

HRESULT G_D3D9_CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DSurface9** surface, HANDLE* sharedHandle) {
    return Device()->CreateOffscreenPlainSurface(width, height, format, pool, surface,
                                                 sharedHandle);
}

HRESULT G_D3D9_CreateOffscreenPlainSurfaceQueueable(UINT width, UINT height, D3DFORMAT format,
                                                    D3DPOOL pool, IDirect3DSurface9** surface,
                                                    HANDLE* sharedHandle, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D9_CreateOffscreenPlainSurface(width, height, format, pool, surface,
                                                  sharedHandle);
    });
}

// The first of the counted setters. They do not compare with the value already set: a redundant
// call reaches the device and raises the counter all the same.
HRESULT G_D3D9_SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetRenderTarget(index, surface);
}

HRESULT G_D3D9_SetDepthStencilSurface(IDirect3DSurface9* surface) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetDepthStencilSurface(surface);
}

// Adds a reference to the surface it returns, which the caller must release.
HRESULT G_D3D9_GetDepthStencilSurface(IDirect3DSurface9** surface) {
    return Device()->GetDepthStencilSurface(surface);
}

// The bare device call: it does not set sceneOpen, so G_D3D9_OpenScene would not know of a scene
// begun here. A scene begun this way is ended with G_D3D9_EndScene.
HRESULT G_D3D9_BeginScene() {
    return Device()->BeginScene();
}

HRESULT G_D3D9_EndScene() {
    return Device()->EndScene();
}

// A count of 0 with null rects clears the whole viewport, not the whole target, so the viewport
// must be set before a full clear.
HRESULT G_D3D9_Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                     DWORD stencil) {
    return Device()->Clear(count, rects, flags, color, z, stencil);
}

HRESULT G_D3D9_SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetTransform(state, matrix);
}

HRESULT G_D3D9_SetViewport(const D3DVIEWPORT9* viewport) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetViewport(viewport);
}

HRESULT G_D3D9_SetMaterial(const D3DMATERIAL9* material) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetMaterial(material);
}

HRESULT G_D3D9_GetMaterial(D3DMATERIAL9* material) {
    return Device()->GetMaterial(material);
}

HRESULT G_D3D9_SetLight(DWORD index, const D3DLIGHT9* light) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetLight(index, light);
}

HRESULT G_D3D9_LightEnable(DWORD index, BOOL enable) {
    return Device()->LightEnable(index, enable);
}

HRESULT G_D3D9_SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetRenderState(state, value);
}

HRESULT G_D3D9_SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetTexture(stage, texture);
}

HRESULT G_D3D9_SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetTextureStageState(stage, type, value);
}

HRESULT G_D3D9_SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetSamplerState(sampler, type, value);
}

HRESULT G_D3D9_SetScissorRect(const RECT* rect) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetScissorRect(rect);
}

// Takes vertices and indices from the buffers bound with G_D3D9_SetStreamSource and
// G_D3D9_SetIndices. Like the other draw wrappers it does not open a scene; the caller has to do
// that first.
HRESULT G_D3D9_DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                    UINT numVertices, UINT startIndex, UINT primitiveCount) {
    return Device()->DrawIndexedPrimitive(type, baseVertexIndex, minVertexIndex, numVertices,
                                          startIndex, primitiveCount);
}

// Draws from the caller's memory. Direct3D leaves stream 0 unbound afterwards, so a vertex buffer
// bound there has to be set again before the next buffered draw.
HRESULT G_D3D9_DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                               UINT stride) {
    return Device()->DrawPrimitiveUP(type, primitiveCount, vertices, stride);
}

// Besides stream 0 it also leaves the index buffer unbound, so both have to be set again before
// G_D3D9_DrawIndexedPrimitive.
HRESULT G_D3D9_DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minVertexIndex, UINT numVertices,
                                      UINT primitiveCount, const void* indices,
                                      D3DFORMAT indexFormat, const void* vertices, UINT stride) {
    return Device()->DrawIndexedPrimitiveUP(type, minVertexIndex, numVertices, primitiveCount,
                                            indices, indexFormat, vertices, stride);
}

// The array carries no length: it must end with the D3DDECL_END entry.
HRESULT G_D3D9_CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                       IDirect3DVertexDeclaration9** declaration) {
    return Device()->CreateVertexDeclaration(elements, declaration);
}

HRESULT G_D3D9_SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetVertexDeclaration(declaration);
}

// A vertex format code and a vertex declaration replace each other on the device, so whichever of
// the two was set last is in force.
HRESULT G_D3D9_SetFVF(DWORD fvf) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetFVF(fvf);
}

// No size is passed, because the compiled shader code carries its own end mark.
HRESULT G_D3D9_CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
    return Device()->CreateVertexShader(function, shader);
}

HRESULT G_D3D9_CreateVertexShaderQueueable(const DWORD* function, IDirect3DVertexShader9** shader,
                                           int loaderThread) {
    return RunOnDeviceThread(loaderThread,
                             [=] { return G_D3D9_CreateVertexShader(function, shader); });
}

HRESULT G_D3D9_SetVertexShader(IDirect3DVertexShader9* shader) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetVertexShader(shader);
}

// count is in registers of four floats, not in floats: one 4 x 4 matrix is a count of 4 and reads
// 16 floats from data.
HRESULT G_D3D9_SetVertexShaderConstantF(UINT startRegister, const float* data, UINT count) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetVertexShaderConstantF(startRegister, data, count);
}

// Integer registers also hold four values each, so a count of 2 reads 8 ints.
HRESULT G_D3D9_SetVertexShaderConstantI(UINT startRegister, const int* data, UINT count) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetVertexShaderConstantI(startRegister, data, count);
}

// Boolean registers hold one value each, so here count equals the number of BOOLs read.
HRESULT G_D3D9_SetVertexShaderConstantB(UINT startRegister, const BOOL* data, UINT count) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetVertexShaderConstantB(startRegister, data, count);
}

// stride must match the vertex layout in force; offsetInBytes is where the first vertex lies in
// the buffer.
HRESULT G_D3D9_SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offsetInBytes,
                               UINT stride) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetStreamSource(stream, buffer, offsetInBytes, stride);
}

HRESULT G_D3D9_SetIndices(IDirect3DIndexBuffer9* buffer) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetIndices(buffer);
}

HRESULT G_D3D9_CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
    return Device()->CreatePixelShader(function, shader);
}

HRESULT G_D3D9_CreatePixelShaderQueueable(const DWORD* function, IDirect3DPixelShader9** shader,
                                          int loaderThread) {
    return RunOnDeviceThread(loaderThread,
                             [=] { return G_D3D9_CreatePixelShader(function, shader); });
}

HRESULT G_D3D9_SetPixelShader(IDirect3DPixelShader9* shader) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetPixelShader(shader);
}

// Counts four-float registers as the vertex shader form does, but writes the pixel shader's own
// register set.
HRESULT G_D3D9_SetPixelShaderConstantF(UINT startRegister, const float* data, UINT count) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetPixelShaderConstantF(startRegister, data, count);
}

HRESULT G_D3D9_SetPixelShaderConstantI(UINT startRegister, const int* data, UINT count) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetPixelShaderConstantI(startRegister, data, count);
}

HRESULT G_D3D9_SetPixelShaderConstantB(UINT startRegister, const BOOL* data, UINT count) {
    ++D3D9DrawCounters.stateChanges;
    return Device()->SetPixelShaderConstantB(startRegister, data, count);
}

// ---- Resources ----

int G_D3D9_ReleaseResourceQueueable(IUnknown* object, int loaderThread) {
    // Null is accepted and gives 0, because the release goes through G_D3D_ReleaseObject. Only the
    // pointer's value is passed, so the caller has to clear its own copy.
    return RunOnDeviceThread(loaderThread,
                             [=] { return static_cast<int>(G_D3D_ReleaseObject(object)); });
}

// Locks on the calling thread, with no detour through RunOnDeviceThread. The memory returned
// through data is valid only until the matching unlock.
HRESULT G_D3D9_LockBufferDirect(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size, void** data,
                                DWORD flags) {
    return buffer->Lock(offset, size, data, flags);
}

HRESULT G_D3D9_LockBufferDirect(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data,
                                DWORD flags) {
    return buffer->Lock(offset, size, data, flags);
}

HRESULT G_D3D9_UnlockBuffer(IDirect3DVertexBuffer9* buffer) {
    return buffer->Unlock();
}

HRESULT G_D3D9_UnlockBuffer(IDirect3DIndexBuffer9* buffer) {
    return buffer->Unlock();
}

// Only the Lock call itself goes through RunOnDeviceThread; the caller fills the memory afterwards
// and then ends the lock with the queueable unlock.
HRESULT G_D3D9_LockBuffer(IDirect3DVertexBuffer9* buffer, UINT offset, UINT size, void** data,
                          DWORD flags, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return buffer->Lock(offset, size, data, flags); });
}

HRESULT G_D3D9_LockBuffer(IDirect3DIndexBuffer9* buffer, UINT offset, UINT size, void** data,
                          DWORD flags, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return buffer->Lock(offset, size, data, flags); });
}

HRESULT G_D3D9_UnlockBufferQueueable(IDirect3DVertexBuffer9* buffer, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return buffer->Unlock(); });
}

HRESULT G_D3D9_UnlockBufferQueueable(IDirect3DIndexBuffer9* buffer, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return buffer->Unlock(); });
}

// rect null locks the whole surface. Rows lie Pitch bytes apart in the locked memory, which may be
// more than the width times the pixel size.
HRESULT G_D3D9_LockSurfaceRectDirect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked,
                                     const RECT* rect, DWORD flags) {
    return surface->LockRect(locked, rect, flags);
}

HRESULT G_D3D9_UnlockSurfaceRectDirect(IDirect3DSurface9* surface) {
    return surface->UnlockRect();
}

HRESULT G_D3D9_LockSurfaceRect(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, const RECT* rect,
                               DWORD flags, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return surface->LockRect(locked, rect, flags); });
}

HRESULT G_D3D9_UnlockSurfaceRect(IDirect3DSurface9* surface, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return surface->UnlockRect(); });
}

// The level surface is returned with a reference added. It must be released as well, or it keeps
// the texture alive.
HRESULT G_D3D9_GetSurfaceLevelDirect(IDirect3DTexture9* texture, UINT level,
                                     IDirect3DSurface9** surface) {
    return texture->GetSurfaceLevel(level, surface);
}

HRESULT G_D3D9_GetSurfaceLevel(IDirect3DTexture9* texture, UINT level, IDirect3DSurface9** surface,
                               int loaderThread) {
    return RunOnDeviceThread(loaderThread,
                             [=] { return texture->GetSurfaceLevel(level, surface); });
}

HRESULT G_D3D9_LockTextureRect(IDirect3DTexture9* texture, UINT level, D3DLOCKED_RECT* locked,
                               const RECT* rect, DWORD flags, int loaderThread) {
    return RunOnDeviceThread(loaderThread,
                             [=] { return texture->LockRect(level, locked, rect, flags); });
}

// level must be the one given to the lock, since every mip level is locked and unlocked by itself.
HRESULT G_D3D9_UnlockTextureRect(IDirect3DTexture9* texture, UINT level, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return texture->UnlockRect(level); });
}

// Like a texture's level surface, the face surface comes with its own reference for the caller to
// release.
HRESULT G_D3D9_GetCubeMapSurface(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                                 IDirect3DSurface9** surface, int loaderThread) {
    return RunOnDeviceThread(loaderThread,
                             [=] { return texture->GetCubeMapSurface(face, level, surface); });
}

// A cube map is locked one face and one level at a time: filling 6 faces with 3 levels each takes
// 18 pairs of lock and unlock.
HRESULT G_D3D9_LockCubeRect(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                            D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags,
                            int loaderThread) {
    return RunOnDeviceThread(loaderThread,
                             [=] { return texture->LockRect(face, level, locked, rect, flags); });
}

HRESULT G_D3D9_UnlockCubeRect(IDirect3DCubeTexture9* texture, D3DCUBEMAP_FACES face, UINT level,
                              int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return texture->UnlockRect(face, level); });
}

HRESULT G_D3D_CallGetDesc(IDirect3DSurface9* surface, D3DSURFACE_DESC* desc) {
    return surface->GetDesc(desc);
}

// Works for any COM object, since Release belongs to IUnknown. The result is the count of
// references left, or 0 for null, so 0 does not tell a freed object from none at all.
ULONG G_D3D_ReleaseObject(IUnknown* object) {
    return object != nullptr ? object->Release() : 0;
}

}  // namespace ZiDaz
