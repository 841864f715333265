// Stand-ins for the Direct3D 9 objects, for tests that drive the back end without d3d9.dll. Each
// implements every method of its interface: a method a test does not override answers E_NOTIMPL
// (or 0 / null), so a test overrides only the few its code under test calls. Release counts its
// calls and lowers the reference count; nothing deletes itself, the test owns the objects.
#pragma once

#include "platform/D3D9.h"
#include "Source/Library/Main/Windows/FakeUnknown.h"

namespace ZiDaz::testing {

// clang-format off
// What every stand-in answers alike (FakeUnknown: no other interface, reference counting), and
// for resources and textures the methods no test of the back end asks of them.
template <typename Interface>
class FakeDeviceChild : public FakeUnknown<Interface> {
  public:
    // E_NOTIMPL is a failure code, so FAILED() is true for it, and the out pointer is left as the
    // caller set it. Code under test must look at the result before it reads the pointer.
    HRESULT GetDevice(IDirect3DDevice9**) override { return E_NOTIMPL; }
};

// The interface must be one derived from IDirect3DResource9, or the overrides below do not
// compile. Surfaces and buffers build on this layer directly, textures through FakeBaseTexture.
// The interface type is passed down through the layers, so each object has one chain of bases and
// converts implicitly to its Direct3D interface pointer.
template <typename Interface>
class FakeResource : public FakeDeviceChild<Interface> {
  public:
    HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT FreePrivateData(REFGUID) override { return E_NOTIMPL; }
    // The return value stands for the previous priority. The argument is dropped, so GetPriority
    // still answers 0 after a call such as SetPriority(5).
    DWORD SetPriority(DWORD) override { return 0; }
    DWORD GetPriority() override { return 0; }
    void PreLoad() override {  }
    // Zero is no member of D3DRESOURCETYPE, whose values start at 1 with D3DRTYPE_SURFACE. Code
    // that switches on the type ends in its default branch unless the test overrides this.
    D3DRESOURCETYPE GetType() override { return static_cast<D3DRESOURCETYPE>(0); }
};

// Adds the part shared by 2D, cube and volume textures, the methods of IDirect3DBaseTexture9. The
// level accessors differ in signature between the three kinds, so they stay in the concrete
// classes.
template <typename Interface>
class FakeBaseTexture : public FakeResource<Interface> {
  public:
    DWORD SetLOD(DWORD) override { return 0; }
    DWORD GetLOD() override { return 0; }
    // With 0 levels, a loop over the mip chain runs no iteration and looks like success. A test of
    // such a loop has to override this together with the level accessors of the concrete texture.
    DWORD GetLevelCount() override { return 0; }
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return E_NOTIMPL; }
    // Zero is D3DTEXF_NONE here, so unlike the zero from GetType this is a valid member of its
    // enumeration.
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return static_cast<D3DTEXTUREFILTERTYPE>(0); }
    void GenerateMipSubLevels() override {  }
};
// Built on the Ex interface, which derives from IDirect3D9, so one object can be passed where
// either pointer type is expected. The plain and the Ex methods are separate overrides and do not
// forward to each other.
class FakeDirect3D9 : public FakeUnknown<IDirect3D9Ex> {
  public:
    HRESULT RegisterSoftwareDevice(void*) override { return E_NOTIMPL; }
    // An adapter loop bounded by this count does not run at all, so a test of adapter selection
    // must raise it as well as override the queries made inside the loop.
    UINT GetAdapterCount() override { return 0; }
    HRESULT GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9*) override { return E_NOTIMPL; }
    UINT GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
    HRESULT EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE*) override { return E_NOTIMPL; }
    HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE*) override { return E_NOTIMPL; }
    HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override { return E_NOTIMPL; }
    // Callers read a failure here as "format not supported". Code that tries a list of candidates
    // therefore finds none until a test overrides this and accepts some of them.
    HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT) override { return E_NOTIMPL; }
    HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override { return E_NOTIMPL; }
    HRESULT CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override { return E_NOTIMPL; }
    // The caps structure is not written, so it holds whatever the caller put there. An override
    // should fill in the fields that the code under test branches on.
    HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9*) override { return E_NOTIMPL; }
    HMONITOR GetAdapterMonitor(UINT) override { return nullptr; }
    // Neither the device pointer nor the presentation parameters are written. An override that
    // reports success has to store a device, since the caller will use the pointer next.
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) override { return E_NOTIMPL; }
    UINT GetAdapterModeCountEx(UINT, const D3DDISPLAYMODEFILTER*) override { return 0; }
    HRESULT EnumAdapterModesEx(UINT, const D3DDISPLAYMODEFILTER*, UINT, D3DDISPLAYMODEEX*) override { return E_NOTIMPL; }
    HRESULT GetAdapterDisplayModeEx(UINT, D3DDISPLAYMODEEX*, D3DDISPLAYROTATION*) override { return E_NOTIMPL; }
    // Independent of CreateDevice: a test that covers both the Ex path and a fall back to the
    // plain one must override both.
    HRESULT CreateDeviceEx(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, D3DDISPLAYMODEEX*, IDirect3DDevice9Ex**) override { return E_NOTIMPL; }
    HRESULT GetAdapterLUID(UINT, LUID*) override { return E_NOTIMPL; }
};

// Derives from FakeUnknown directly, because a device has no GetDevice of its own. It keeps no
// state: a value given to a Set method is dropped, and the matching Get method does not return it.
// A test that needs a round trip must override both sides and hold the value itself.
class FakeDirect3DDevice9 : public FakeUnknown<IDirect3DDevice9Ex> {
  public:
    // E_NOTIMPL is neither D3D_OK, D3DERR_DEVICELOST nor D3DERR_DEVICENOTRESET, so a lost-device
    // check sees an unexpected failure. Tests of the recovery path should return those codes in
    // the order they want to play through.
    HRESULT TestCooperativeLevel() override { return E_NOTIMPL; }
    UINT GetAvailableTextureMem() override { return 0; }
    HRESULT EvictManagedResources() override { return E_NOTIMPL; }
    HRESULT GetDirect3D(IDirect3D9**) override { return E_NOTIMPL; }
    HRESULT GetDeviceCaps(D3DCAPS9*) override { return E_NOTIMPL; }
    HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*) override { return E_NOTIMPL; }
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override { return E_NOTIMPL; }
    HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return E_NOTIMPL; }
    void SetCursorPosition(int, int, DWORD) override {  }
    // The result stands for the previous visibility, so the cursor is reported as hidden before
    // each call, even after ShowCursor(TRUE).
    BOOL ShowCursor(BOOL) override { return 0; }
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9**) override { return E_NOTIMPL; }
    HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { return E_NOTIMPL; }
    UINT GetNumberOfSwapChains() override { return 0; }
    // Fails without touching the parameters, so recovery code sees a reset that did not succeed.
    // ResetEx below is a separate entry point and needs its own override.
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return E_NOTIMPL; }
    // One of three ways to present in this header, beside PresentEx and FakeSwapChain9::Present.
    // An override counts only the calls that take this route.
    HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override { return E_NOTIMPL; }
    HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return E_NOTIMPL; }
    HRESULT GetRasterStatus(UINT, D3DRASTER_STATUS*) override { return E_NOTIMPL; }
    HRESULT SetDialogBoxMode(BOOL) override { return E_NOTIMPL; }
    void SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP*) override {  }
    // Returns void, so the caller cannot learn that nothing was written: the ramp keeps its
    // earlier contents. Code that saves the ramp and restores it later works on its own initial
    // values.
    void GetGammaRamp(UINT, D3DGAMMARAMP*) override {  }
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override { return E_NOTIMPL; }
    HRESULT CreateVolumeTexture(UINT, UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DVolumeTexture9**, HANDLE*) override { return E_NOTIMPL; }
    HRESULT CreateCubeTexture(UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DCubeTexture9**, HANDLE*) override { return E_NOTIMPL; }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override { return E_NOTIMPL; }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override { return E_NOTIMPL; }
    HRESULT CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**, HANDLE*) override { return E_NOTIMPL; }
    HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**, HANDLE*) override { return E_NOTIMPL; }
    HRESULT UpdateSurface(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const POINT*) override { return E_NOTIMPL; }
    HRESULT UpdateTexture(IDirect3DBaseTexture9*, IDirect3DBaseTexture9*) override { return E_NOTIMPL; }
    // No pixels are copied, as the surfaces have no storage. A readback test must supply the data
    // through the destination surface's LockRect as well as let this call succeed.
    HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override { return E_NOTIMPL; }
    HRESULT GetFrontBufferData(UINT, IDirect3DSurface9*) override { return E_NOTIMPL; }
    HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*, D3DTEXTUREFILTERTYPE) override { return E_NOTIMPL; }
    HRESULT ColorFill(IDirect3DSurface9*, const RECT*, D3DCOLOR) override { return E_NOTIMPL; }
    HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**, HANDLE*) override { return E_NOTIMPL; }
    HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return E_NOTIMPL; }
    HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return E_NOTIMPL; }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return E_NOTIMPL; }
    HRESULT GetDepthStencilSurface(IDirect3DSurface9**) override { return E_NOTIMPL; }
    // A renderer that checks this result skips the whole frame. Tests that look at draw calls
    // usually need success from here and from EndScene first.
    HRESULT BeginScene() override { return E_NOTIMPL; }
    HRESULT EndScene() override { return E_NOTIMPL; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return E_NOTIMPL; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return E_NOTIMPL; }
    // The matrix is not written, not even with the identity, so the caller must not use it after
    // the failure.
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return E_NOTIMPL; }
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return E_NOTIMPL; }
    HRESULT SetViewport(const D3DVIEWPORT9*) override { return E_NOTIMPL; }
    HRESULT GetViewport(D3DVIEWPORT9*) override { return E_NOTIMPL; }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return E_NOTIMPL; }
    HRESULT GetMaterial(D3DMATERIAL9*) override { return E_NOTIMPL; }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return E_NOTIMPL; }
    HRESULT GetLight(DWORD, D3DLIGHT9*) override { return E_NOTIMPL; }
    HRESULT LightEnable(DWORD, BOOL) override { return E_NOTIMPL; }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return E_NOTIMPL; }
    HRESULT SetClipPlane(DWORD, const float*) override { return E_NOTIMPL; }
    HRESULT GetClipPlane(DWORD, float*) override { return E_NOTIMPL; }
    // The state is not remembered. A test of state setting can override this and record the pairs
    // in a vector, which also keeps their order and any duplicates.
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return E_NOTIMPL; }
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE, IDirect3DStateBlock9**) override { return E_NOTIMPL; }
    // No recording mode is entered: setters called after this still reach their own overrides as
    // usual, and EndStateBlock hands out no block.
    HRESULT BeginStateBlock() override { return E_NOTIMPL; }
    HRESULT EndStateBlock(IDirect3DStateBlock9**) override { return E_NOTIMPL; }
    HRESULT SetClipStatus(const D3DCLIPSTATUS9*) override { return E_NOTIMPL; }
    HRESULT GetClipStatus(D3DCLIPSTATUS9*) override { return E_NOTIMPL; }
    // The pointer is neither set nor nulled. Code that saves the bound texture and releases it
    // later must start from a null pointer to cope with this answer.
    HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**) override { return E_NOTIMPL; }
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return E_NOTIMPL; }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return E_NOTIMPL; }
    HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return E_NOTIMPL; }
    HRESULT ValidateDevice(DWORD*) override { return E_NOTIMPL; }
    HRESULT SetPaletteEntries(UINT, const PALETTEENTRY*) override { return E_NOTIMPL; }
    HRESULT GetPaletteEntries(UINT, PALETTEENTRY*) override { return E_NOTIMPL; }
    HRESULT SetCurrentTexturePalette(UINT) override { return E_NOTIMPL; }
    HRESULT GetCurrentTexturePalette(UINT*) override { return E_NOTIMPL; }
    HRESULT SetScissorRect(const RECT*) override { return E_NOTIMPL; }
    HRESULT GetScissorRect(RECT*) override { return E_NOTIMPL; }
    HRESULT SetSoftwareVertexProcessing(BOOL) override { return E_NOTIMPL; }
    // Zero is FALSE, which reads as hardware vertex processing, whatever was passed to
    // SetSoftwareVertexProcessing.
    BOOL GetSoftwareVertexProcessing() override { return 0; }
    HRESULT SetNPatchMode(float) override { return E_NOTIMPL; }
    float GetNPatchMode() override { return 0; }
    // The four draw methods do not call one another. A test that counts draws overrides each one
    // its code may use, or a switch from DrawPrimitive to DrawPrimitiveUP would go unseen.
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return E_NOTIMPL; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return E_NOTIMPL; }
    // The vertices come from the caller's memory and are only guaranteed during the call, so an
    // override that checks them later must copy them. The last argument is the stride in bytes
    // from one vertex to the next.
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { return E_NOTIMPL; }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*, UINT) override { return E_NOTIMPL; }
    HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override { return E_NOTIMPL; }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override { return E_NOTIMPL; }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return E_NOTIMPL; }
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9**) override { return E_NOTIMPL; }
    HRESULT SetFVF(DWORD) override { return E_NOTIMPL; }
    HRESULT GetFVF(DWORD*) override { return E_NOTIMPL; }
    HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9**) override { return E_NOTIMPL; }
    HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return E_NOTIMPL; }
    HRESULT GetVertexShader(IDirect3DVertexShader9**) override { return E_NOTIMPL; }
    // The count is in registers of four floats, not in floats. An override that records
    // SetVertexShaderConstantF(4, data, 3) has to copy 3 * 4 = 12 floats, for registers 4 to 6.
    HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return E_NOTIMPL; }
    HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return E_NOTIMPL; }
    HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return E_NOTIMPL; }
    HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return E_NOTIMPL; }
    HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return E_NOTIMPL; }
    HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return E_NOTIMPL; }
    // The buffer pointer may be null, which unbinds the stream. An override that dereferences it
    // must check first.
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return E_NOTIMPL; }
    HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9**, UINT*, UINT*) override { return E_NOTIMPL; }
    HRESULT SetStreamSourceFreq(UINT, UINT) override { return E_NOTIMPL; }
    HRESULT GetStreamSourceFreq(UINT, UINT*) override { return E_NOTIMPL; }
    HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return E_NOTIMPL; }
    HRESULT GetIndices(IDirect3DIndexBuffer9**) override { return E_NOTIMPL; }
    HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9**) override { return E_NOTIMPL; }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return E_NOTIMPL; }
    HRESULT GetPixelShader(IDirect3DPixelShader9**) override { return E_NOTIMPL; }
    // Counted in registers of four floats, as for the vertex shader. The two sets of constants are
    // separate, so a test must not record both under one index.
    HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return E_NOTIMPL; }
    HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return E_NOTIMPL; }
    HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return E_NOTIMPL; }
    HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return E_NOTIMPL; }
    HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return E_NOTIMPL; }
    HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return E_NOTIMPL; }
    HRESULT DrawRectPatch(UINT, const float*, const D3DRECTPATCH_INFO*) override { return E_NOTIMPL; }
    HRESULT DrawTriPatch(UINT, const float*, const D3DTRIPATCH_INFO*) override { return E_NOTIMPL; }
    HRESULT DeletePatch(UINT) override { return E_NOTIMPL; }
    // Direct3D 9 lets a caller pass a null out pointer merely to ask whether a query type is
    // supported. The failure here answers no, and an override that succeeds must check the pointer
    // before it writes.
    HRESULT CreateQuery(D3DQUERYTYPE, IDirect3DQuery9**) override { return E_NOTIMPL; }
    HRESULT SetConvolutionMonoKernel(UINT, UINT, float*, float*) override { return E_NOTIMPL; }
    HRESULT ComposeRects(IDirect3DSurface9*, IDirect3DSurface9*, IDirect3DVertexBuffer9*, UINT, IDirect3DVertexBuffer9*, D3DCOMPOSERECTSOP, int, int) override { return E_NOTIMPL; }
    // Takes a flags argument that the plain Present lacks. It does not forward there, so presents
    // on the Ex path need this override.
    HRESULT PresentEx(const RECT*, const RECT*, HWND, const RGNDATA*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetGPUThreadPriority(INT*) override { return E_NOTIMPL; }
    HRESULT SetGPUThreadPriority(INT) override { return E_NOTIMPL; }
    // Comes back at once, so nothing paces the caller. A loop that waits for success here would
    // spin.
    HRESULT WaitForVBlank(UINT) override { return E_NOTIMPL; }
    HRESULT CheckResourceResidency(IDirect3DResource9**, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT SetMaximumFrameLatency(UINT) override { return E_NOTIMPL; }
    HRESULT GetMaximumFrameLatency(UINT*) override { return E_NOTIMPL; }
    // Being a failure, this is neither S_OK nor a success status such as S_PRESENT_OCCLUDED. Code
    // that checks the device on the Ex path therefore sees an error until a test overrides it.
    HRESULT CheckDeviceState(HWND) override { return E_NOTIMPL; }
    HRESULT CreateRenderTargetEx(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**, HANDLE*, DWORD) override { return E_NOTIMPL; }
    HRESULT CreateOffscreenPlainSurfaceEx(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**, HANDLE*, DWORD) override { return E_NOTIMPL; }
    HRESULT CreateDepthStencilSurfaceEx(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**, HANDLE*, DWORD) override { return E_NOTIMPL; }
    // The Ex counterpart of Reset. The display mode argument is optional and null for a windowed
    // device, so an override must not assume it is set.
    HRESULT ResetEx(D3DPRESENT_PARAMETERS*, D3DDISPLAYMODEEX*) override { return E_NOTIMPL; }
    HRESULT GetDisplayModeEx(UINT, D3DDISPLAYMODEEX*, D3DDISPLAYROTATION*) override { return E_NOTIMPL; }
};

// A device child but not a resource, so it has GetDevice yet no private data or priority. It
// implements the plain interface only and cannot be handed out as an IDirect3DSwapChain9Ex.
class FakeSwapChain9 : public FakeDeviceChild<IDirect3DSwapChain9> {
  public:
    HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*, DWORD) override { return E_NOTIMPL; }
    HRESULT GetFrontBufferData(IDirect3DSurface9*) override { return E_NOTIMPL; }
    // Unlike the device method of the same name, this takes no swap-chain index: the first
    // argument is the back buffer number.
    HRESULT GetBackBuffer(UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return E_NOTIMPL; }
    HRESULT GetRasterStatus(D3DRASTER_STATUS*) override { return E_NOTIMPL; }
    HRESULT GetDisplayMode(D3DDISPLAYMODE*) override { return E_NOTIMPL; }
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS*) override { return E_NOTIMPL; }
};

// In Direct3D 9 a surface is itself a resource, hence the FakeResource base. It has no level
// methods, because those belong to the texture that contains it.
class FakeSurface9 : public FakeResource<IDirect3DSurface9> {
  public:
    HRESULT GetContainer(REFIID, void**) override { return E_NOTIMPL; }
    // The descriptor is not written, so width, height and format are undefined for a caller that
    // left its structure uninitialised.
    HRESULT GetDesc(D3DSURFACE_DESC*) override { return E_NOTIMPL; }
    // There is no memory behind the surface. An override has to point pBits at storage that lives
    // until UnlockRect and set Pitch in bytes, which may be larger than the width times the pixel
    // size.
    HRESULT LockRect(D3DLOCKED_RECT*, const RECT*, DWORD) override { return E_NOTIMPL; }
    // Fails even after an overridden LockRect succeeds, so code that checks both results needs
    // both overridden.
    HRESULT UnlockRect() override { return E_NOTIMPL; }
    HRESULT GetDC(HDC*) override { return E_NOTIMPL; }
    HRESULT ReleaseDC(HDC) override { return E_NOTIMPL; }
};

class FakeTexture9 : public FakeBaseTexture<IDirect3DTexture9> {
  public:
    HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return E_NOTIMPL; }
    // On success the caller expects a reference it must release, so an override should call AddRef
    // on the surface it hands out. Otherwise the counts no longer balance.
    HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9**) override { return E_NOTIMPL; }
    HRESULT LockRect(UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRect(UINT) override { return E_NOTIMPL; }
    HRESULT AddDirtyRect(const RECT*) override { return E_NOTIMPL; }
};

// Calls name the face first and the level second. A complete upload visits 6 faces for each level,
// so 3 levels mean 18 locks.
class FakeCubeTexture9 : public FakeBaseTexture<IDirect3DCubeTexture9> {
  public:
    HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC*) override { return E_NOTIMPL; }
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES, UINT, IDirect3DSurface9**) override { return E_NOTIMPL; }
    HRESULT LockRect(D3DCUBEMAP_FACES, UINT, D3DLOCKED_RECT*, const RECT*, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRect(D3DCUBEMAP_FACES, UINT) override { return E_NOTIMPL; }
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return E_NOTIMPL; }
};

// Levels are IDirect3DVolume9 objects, not surfaces, so a FakeSurface9 cannot be handed out for
// them.
class FakeVolumeTexture9 : public FakeBaseTexture<IDirect3DVolumeTexture9> {
  public:
    HRESULT GetLevelDesc(UINT, D3DVOLUME_DESC*) override { return E_NOTIMPL; }
    HRESULT GetVolumeLevel(UINT, IDirect3DVolume9**) override { return E_NOTIMPL; }
    // The box has two pitches, RowPitch between rows and SlicePitch between depth slices. An
    // override must set both along with pBits, or code that copies more than one slice writes to
    // the wrong place.
    HRESULT LockBox(UINT, D3DLOCKED_BOX*, const D3DBOX*, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockBox(UINT) override { return E_NOTIMPL; }
    HRESULT AddDirtyBox(const D3DBOX*) override { return E_NOTIMPL; }
};

class FakeVertexBuffer9 : public FakeResource<IDirect3DVertexBuffer9> {
  public:
    // An offset and size of 0 ask for the whole buffer. An override that checks ranges must not
    // treat that size as an empty lock.
    HRESULT Lock(UINT, UINT, void**, DWORD) override { return E_NOTIMPL; }
    HRESULT Unlock() override { return E_NOTIMPL; }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC*) override { return E_NOTIMPL; }
};

class FakeIndexBuffer9 : public FakeResource<IDirect3DIndexBuffer9> {
  public:
    // Offset and size are in bytes, not indices. With 16-bit indices, locking 6 of them from index
    // 12 means an offset of 24 and a size of 12.
    HRESULT Lock(UINT, UINT, void**, DWORD) override { return E_NOTIMPL; }
    HRESULT Unlock() override { return E_NOTIMPL; }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC*) override { return E_NOTIMPL; }
};

// Shaders are device children without the resource methods, so the base is FakeDeviceChild.
class FakeVertexShader9 : public FakeDeviceChild<IDirect3DVertexShader9> {
  public:
    // Callers commonly ask twice, first with null data to learn the size in bytes, then with a
    // buffer. An override must handle both forms.
    HRESULT GetFunction(void*, UINT*) override { return E_NOTIMPL; }
};

class FakePixelShader9 : public FakeDeviceChild<IDirect3DPixelShader9> {
  public:
    HRESULT GetFunction(void*, UINT*) override { return E_NOTIMPL; }
};

class FakeVertexDeclaration9 : public FakeDeviceChild<IDirect3DVertexDeclaration9> {
  public:
    // The count is in elements, including the closing D3DDECL_END entry, and the array may be null
    // when a caller wants the count alone.
    HRESULT GetDeclaration(D3DVERTEXELEMENT9*, UINT*) override { return E_NOTIMPL; }
};
// clang-format on

}  // namespace ZiDaz::testing
