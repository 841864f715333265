// Stand-ins for the Direct3D 11 objects, for tests that drive the back end without d3d11.dll.
// Each implements every method of its interface: a method a test does not override answers
// E_NOTIMPL (or nothing / 0), so a test overrides only the few its code under test calls. Release
// counts its calls and lowers the reference count; the plain stand-ins never delete themselves.
//
// CountingD3D11Device and CountingD3D11Context go one step further: the device makes real
// stand-in objects for the creations the back end's life and state code asks for (buffers,
// textures, views, state objects) and counts them per kind; the context counts every call by
// method name and keeps what the state setters sent last.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/D3D11.h"
#include "Source/Library/Main/Windows/FakeUnknown.h"

namespace ZiDaz::testing {

// clang-format off
template <typename Interface>
class FakeD3D11DeviceChild : public FakeUnknown<Interface> {
  public:
    // Clears the caller's pointer instead of leaving it unwritten, so device must not be null. No
    // owning device is tracked, and the caller has no reference to release.
    void GetDevice(ID3D11Device** device) override { *device = nullptr; }
    HRESULT GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
};

// Adds the resource calls on top of the device-child ones. The interface stays a template
// parameter, so buffers and both texture kinds share these bodies.
template <typename Interface>
class FakeD3D11Resource : public FakeD3D11DeviceChild<Interface> {
  public:
    // Leaves the dimension unwritten, so code that branches on it sees whatever its own variable
    // held. A test that depends on the dimension has to override this.
    void GetType(D3D11_RESOURCE_DIMENSION*) override {}
    void SetEvictionPriority(UINT) override {}
    UINT GetEvictionPriority() override { return static_cast<UINT>(0); }
};

template <typename Interface>
class FakeD3D11View : public FakeD3D11DeviceChild<Interface> {
  public:
    // Follows the COM rule for out pointers: the caller receives its own reference and must
    // release it. The parameter hides the member of the same name, hence the explicit this.
    void GetResource(ID3D11Resource** resource) override {
        *resource = this->resource;
        // A view without a resource answers null and takes no reference.
        if (this->resource) this->resource->AddRef();
    }
    // Plain pointer set from outside, with no reference taken on assignment. The resource must
    // therefore live at least as long as anyone may call GetResource on the view.
    ID3D11Resource* resource = nullptr;
};

// An object that keeps the description it was made with and answers it.
template <typename Base, typename Desc>
class FakeD3D11Described : public Base {
  public:
    // Hands out a copy, so changes the caller makes to it do not reach the stored description.
    void GetDesc(Desc* d) override { *d = desc; }
    // Starts zeroed and stays so when the object is made without a description. It is public so
    // that a test or the counting device can fill it after construction.
    Desc desc{};
};

using FakeD3D11BlendState = FakeD3D11Described<FakeD3D11DeviceChild<ID3D11BlendState>, D3D11_BLEND_DESC>;
using FakeD3D11DepthStencilState = FakeD3D11Described<FakeD3D11DeviceChild<ID3D11DepthStencilState>, D3D11_DEPTH_STENCIL_DESC>;
using FakeD3D11RasterizerState = FakeD3D11Described<FakeD3D11DeviceChild<ID3D11RasterizerState>, D3D11_RASTERIZER_DESC>;
using FakeD3D11SamplerState = FakeD3D11Described<FakeD3D11DeviceChild<ID3D11SamplerState>, D3D11_SAMPLER_DESC>;
using FakeD3D11Buffer = FakeD3D11Described<FakeD3D11Resource<ID3D11Buffer>, D3D11_BUFFER_DESC>;
using FakeD3D11Texture2D = FakeD3D11Described<FakeD3D11Resource<ID3D11Texture2D>, D3D11_TEXTURE2D_DESC>;
using FakeD3D11Texture3D = FakeD3D11Described<FakeD3D11Resource<ID3D11Texture3D>, D3D11_TEXTURE3D_DESC>;
using FakeD3D11ShaderResourceView = FakeD3D11Described<FakeD3D11View<ID3D11ShaderResourceView>, D3D11_SHADER_RESOURCE_VIEW_DESC>;
using FakeD3D11RenderTargetView = FakeD3D11Described<FakeD3D11View<ID3D11RenderTargetView>, D3D11_RENDER_TARGET_VIEW_DESC>;
using FakeD3D11DepthStencilView = FakeD3D11Described<FakeD3D11View<ID3D11DepthStencilView>, D3D11_DEPTH_STENCIL_VIEW_DESC>;
using FakeD3D11VertexShader = FakeD3D11DeviceChild<ID3D11VertexShader>;
using FakeD3D11PixelShader = FakeD3D11DeviceChild<ID3D11PixelShader>;
using FakeD3D11GeometryShader = FakeD3D11DeviceChild<ID3D11GeometryShader>;
using FakeD3D11InputLayout = FakeD3D11DeviceChild<ID3D11InputLayout>;

// A context whose commands have no effect. The getters taking out pointers leave them unwritten,
// so a caller that reads state back must initialise its variables first or run against an
// override.
class FakeD3D11DeviceContext : public FakeD3D11DeviceChild<ID3D11DeviceContext> {
  public:
    void VSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
    void PSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
    void PSSetShader(ID3D11PixelShader*, ID3D11ClassInstance* const*, UINT) override {}
    void PSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
    void VSSetShader(ID3D11VertexShader*, ID3D11ClassInstance* const*, UINT) override {}
    void DrawIndexed(UINT, UINT, INT) override {}
    void Draw(UINT, UINT) override {}
    // Fails without touching the mapped structure, so callers must check the result before using
    // pData.
    HRESULT Map(ID3D11Resource*, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE*) override { return E_NOTIMPL; }
    void Unmap(ID3D11Resource*, UINT) override {}
    void PSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
    void IASetInputLayout(ID3D11InputLayout*) override {}
    void IASetVertexBuffers(UINT, UINT, ID3D11Buffer* const*, const UINT*, const UINT*) override {}
    void IASetIndexBuffer(ID3D11Buffer*, DXGI_FORMAT, UINT) override {}
    void DrawIndexedInstanced(UINT, UINT, UINT, INT, UINT) override {}
    void DrawInstanced(UINT, UINT, UINT, UINT) override {}
    void GSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
    void GSSetShader(ID3D11GeometryShader*, ID3D11ClassInstance* const*, UINT) override {}
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY) override {}
    void VSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
    void VSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
    void Begin(ID3D11Asynchronous*) override {}
    void End(ID3D11Asynchronous*) override {}
    // E_NOTIMPL is a failure code, unlike the S_FALSE that means a query is still pending, so a
    // loop that waits only while it gets S_FALSE ends at once.
    HRESULT GetData(ID3D11Asynchronous*, void*, UINT, UINT) override { return E_NOTIMPL; }
    void SetPredication(ID3D11Predicate*, BOOL) override {}
    void GSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
    void GSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
    void OMSetRenderTargets(UINT, ID3D11RenderTargetView* const*, ID3D11DepthStencilView*) override {}
    void OMSetRenderTargetsAndUnorderedAccessViews(UINT, ID3D11RenderTargetView* const*, ID3D11DepthStencilView*, UINT, UINT, ID3D11UnorderedAccessView* const*, const UINT*) override {}
    void OMSetBlendState(ID3D11BlendState*, const FLOAT*, UINT) override {}
    void OMSetDepthStencilState(ID3D11DepthStencilState*, UINT) override {}
    void SOSetTargets(UINT, ID3D11Buffer* const*, const UINT*) override {}
    void DrawAuto() override {}
    void DrawIndexedInstancedIndirect(ID3D11Buffer*, UINT) override {}
    void DrawInstancedIndirect(ID3D11Buffer*, UINT) override {}
    void Dispatch(UINT, UINT, UINT) override {}
    void DispatchIndirect(ID3D11Buffer*, UINT) override {}
    void RSSetState(ID3D11RasterizerState*) override {}
    void RSSetViewports(UINT, const D3D11_VIEWPORT*) override {}
    void RSSetScissorRects(UINT, const D3D11_RECT*) override {}
    void CopySubresourceRegion(ID3D11Resource*, UINT, UINT, UINT, UINT, ID3D11Resource*, UINT, const D3D11_BOX*) override {}
    void CopyResource(ID3D11Resource*, ID3D11Resource*) override {}
    void UpdateSubresource(ID3D11Resource*, UINT, const D3D11_BOX*, const void*, UINT, UINT) override {}
    void CopyStructureCount(ID3D11Buffer*, UINT, ID3D11UnorderedAccessView*) override {}
    void ClearRenderTargetView(ID3D11RenderTargetView*, const FLOAT*) override {}
    void ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView*, const UINT*) override {}
    void ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView*, const FLOAT*) override {}
    void ClearDepthStencilView(ID3D11DepthStencilView*, UINT, FLOAT, UINT8) override {}
    void GenerateMips(ID3D11ShaderResourceView*) override {}
    void SetResourceMinLOD(ID3D11Resource*, FLOAT) override {}
    FLOAT GetResourceMinLOD(ID3D11Resource*) override { return static_cast<FLOAT>(0); }
    void ResolveSubresource(ID3D11Resource*, UINT, ID3D11Resource*, UINT, DXGI_FORMAT) override {}
    void ExecuteCommandList(ID3D11CommandList*, BOOL) override {}
    void HSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
    void HSSetShader(ID3D11HullShader*, ID3D11ClassInstance* const*, UINT) override {}
    void HSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
    void HSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
    void DSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
    void DSSetShader(ID3D11DomainShader*, ID3D11ClassInstance* const*, UINT) override {}
    void DSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
    void DSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
    void CSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
    void CSSetUnorderedAccessViews(UINT, UINT, ID3D11UnorderedAccessView* const*, const UINT*) override {}
    void CSSetShader(ID3D11ComputeShader*, ID3D11ClassInstance* const*, UINT) override {}
    void CSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
    void CSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
    void VSGetConstantBuffers(UINT, UINT, ID3D11Buffer**) override {}
    void PSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView**) override {}
    void PSGetShader(ID3D11PixelShader**, ID3D11ClassInstance**, UINT*) override {}
    void PSGetSamplers(UINT, UINT, ID3D11SamplerState**) override {}
    void VSGetShader(ID3D11VertexShader**, ID3D11ClassInstance**, UINT*) override {}
    void PSGetConstantBuffers(UINT, UINT, ID3D11Buffer**) override {}
    void IAGetInputLayout(ID3D11InputLayout**) override {}
    void IAGetVertexBuffers(UINT, UINT, ID3D11Buffer**, UINT*, UINT*) override {}
    void IAGetIndexBuffer(ID3D11Buffer**, DXGI_FORMAT*, UINT*) override {}
    void GSGetConstantBuffers(UINT, UINT, ID3D11Buffer**) override {}
    void GSGetShader(ID3D11GeometryShader**, ID3D11ClassInstance**, UINT*) override {}
    void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY*) override {}
    void VSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView**) override {}
    void VSGetSamplers(UINT, UINT, ID3D11SamplerState**) override {}
    void GetPredication(ID3D11Predicate**, BOOL*) override {}
    void GSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView**) override {}
    void GSGetSamplers(UINT, UINT, ID3D11SamplerState**) override {}
    void OMGetRenderTargets(UINT, ID3D11RenderTargetView**, ID3D11DepthStencilView**) override {}
    void OMGetRenderTargetsAndUnorderedAccessViews(UINT, ID3D11RenderTargetView**, ID3D11DepthStencilView**, UINT, UINT, ID3D11UnorderedAccessView**) override {}
    void OMGetBlendState(ID3D11BlendState**, FLOAT*, UINT*) override {}
    void OMGetDepthStencilState(ID3D11DepthStencilState**, UINT*) override {}
    void SOGetTargets(UINT, ID3D11Buffer**) override {}
    void RSGetState(ID3D11RasterizerState**) override {}
    void RSGetViewports(UINT*, D3D11_VIEWPORT*) override {}
    void RSGetScissorRects(UINT*, D3D11_RECT*) override {}
    void HSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView**) override {}
    void HSGetShader(ID3D11HullShader**, ID3D11ClassInstance**, UINT*) override {}
    void HSGetSamplers(UINT, UINT, ID3D11SamplerState**) override {}
    void HSGetConstantBuffers(UINT, UINT, ID3D11Buffer**) override {}
    void DSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView**) override {}
    void DSGetShader(ID3D11DomainShader**, ID3D11ClassInstance**, UINT*) override {}
    void DSGetSamplers(UINT, UINT, ID3D11SamplerState**) override {}
    void DSGetConstantBuffers(UINT, UINT, ID3D11Buffer**) override {}
    void CSGetShaderResources(UINT, UINT, ID3D11ShaderResourceView**) override {}
    void CSGetUnorderedAccessViews(UINT, UINT, ID3D11UnorderedAccessView**) override {}
    void CSGetShader(ID3D11ComputeShader**, ID3D11ClassInstance**, UINT*) override {}
    void CSGetSamplers(UINT, UINT, ID3D11SamplerState**) override {}
    void CSGetConstantBuffers(UINT, UINT, ID3D11Buffer**) override {}
    void ClearState() override {}
    void Flush() override {}
    D3D11_DEVICE_CONTEXT_TYPE GetType() override { return static_cast<D3D11_DEVICE_CONTEXT_TYPE>(0); }
    UINT GetContextFlags() override { return static_cast<UINT>(0); }
    HRESULT FinishCommandList(BOOL, ID3D11CommandList**) override { return E_NOTIMPL; }
};

// Derives from FakeUnknown directly, because ID3D11Device is not a device child; that is why the
// private data methods appear again here.
class FakeD3D11Device : public FakeUnknown<ID3D11Device> {
  public:
    // Like the other creations in this class, it fails without writing the out pointer.
    // CountingD3D11Device differs: its overrides set the pointer to null before they can fail.
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Buffer**) override { return E_NOTIMPL; }
    HRESULT CreateTexture1D(const D3D11_TEXTURE1D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture1D**) override { return E_NOTIMPL; }
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**) override { return E_NOTIMPL; }
    HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture3D**) override { return E_NOTIMPL; }
    HRESULT CreateShaderResourceView(ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC*, ID3D11ShaderResourceView**) override { return E_NOTIMPL; }
    HRESULT CreateUnorderedAccessView(ID3D11Resource*, const D3D11_UNORDERED_ACCESS_VIEW_DESC*, ID3D11UnorderedAccessView**) override { return E_NOTIMPL; }
    HRESULT CreateRenderTargetView(ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*, ID3D11RenderTargetView**) override { return E_NOTIMPL; }
    HRESULT CreateDepthStencilView(ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*, ID3D11DepthStencilView**) override { return E_NOTIMPL; }
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC*, UINT, const void*, SIZE_T, ID3D11InputLayout**) override { return E_NOTIMPL; }
    HRESULT CreateVertexShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11VertexShader**) override { return E_NOTIMPL; }
    HRESULT CreateGeometryShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11GeometryShader**) override { return E_NOTIMPL; }
    HRESULT CreateGeometryShaderWithStreamOutput(const void*, SIZE_T, const D3D11_SO_DECLARATION_ENTRY*, UINT, const UINT*, UINT, UINT, ID3D11ClassLinkage*, ID3D11GeometryShader**) override { return E_NOTIMPL; }
    HRESULT CreatePixelShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11PixelShader**) override { return E_NOTIMPL; }
    HRESULT CreateHullShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11HullShader**) override { return E_NOTIMPL; }
    HRESULT CreateDomainShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11DomainShader**) override { return E_NOTIMPL; }
    HRESULT CreateComputeShader(const void*, SIZE_T, ID3D11ClassLinkage*, ID3D11ComputeShader**) override { return E_NOTIMPL; }
    HRESULT CreateClassLinkage(ID3D11ClassLinkage**) override { return E_NOTIMPL; }
    HRESULT CreateBlendState(const D3D11_BLEND_DESC*, ID3D11BlendState**) override { return E_NOTIMPL; }
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC*, ID3D11DepthStencilState**) override { return E_NOTIMPL; }
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC*, ID3D11RasterizerState**) override { return E_NOTIMPL; }
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC*, ID3D11SamplerState**) override { return E_NOTIMPL; }
    HRESULT CreateQuery(const D3D11_QUERY_DESC*, ID3D11Query**) override { return E_NOTIMPL; }
    HRESULT CreatePredicate(const D3D11_QUERY_DESC*, ID3D11Predicate**) override { return E_NOTIMPL; }
    HRESULT CreateCounter(const D3D11_COUNTER_DESC*, ID3D11Counter**) override { return E_NOTIMPL; }
    HRESULT CreateDeferredContext(UINT, ID3D11DeviceContext**) override { return E_NOTIMPL; }
    HRESULT OpenSharedResource(HANDLE, REFIID, void**) override { return E_NOTIMPL; }
    // The support bits are not written, so the caller must look at the result and not at its
    // variable.
    HRESULT CheckFormatSupport(DXGI_FORMAT, UINT*) override { return E_NOTIMPL; }
    HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT, UINT, UINT*) override { return E_NOTIMPL; }
    void CheckCounterInfo(D3D11_COUNTER_INFO*) override {}
    HRESULT CheckCounter(const D3D11_COUNTER_DESC*, D3D11_COUNTER_TYPE*, UINT*, LPSTR, UINT*, LPSTR, UINT*, LPSTR, UINT*) override { return E_NOTIMPL; }
    HRESULT CheckFeatureSupport(D3D11_FEATURE, void*, UINT) override { return E_NOTIMPL; }
    HRESULT GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    // Zero lies below every real feature level, so a check such as "at least
    // D3D_FEATURE_LEVEL_10_0" is false unless a test overrides this.
    D3D_FEATURE_LEVEL GetFeatureLevel() override { return static_cast<D3D_FEATURE_LEVEL>(0); }
    UINT GetCreationFlags() override { return static_cast<UINT>(0); }
    // Reports a healthy device, unlike the neighbouring methods that answer E_NOTIMPL, because any
    // failure code here would read as a lost device.
    HRESULT GetDeviceRemovedReason() override { return S_OK; }
    // Leaves the out pointer as it was. Code that fetches its context from the device needs an
    // override that supplies one.
    void GetImmediateContext(ID3D11DeviceContext**) override {}
    HRESULT SetExceptionMode(UINT) override { return E_NOTIMPL; }
    UINT GetExceptionMode() override { return static_cast<UINT>(0); }
};
// clang-format on

// A buffer with memory behind it: maps hand out its bytes and updates write into them.
class FakeD3D11MemoryBuffer : public FakeD3D11Buffer {
  public:
    // Sized once by CountingD3D11Device::CreateBuffer. Map hands out a pointer into this vector,
    // so resizing it would invalidate pointers obtained earlier.
    std::vector<std::uint8_t> bytes;
};

// Counts every context call by method name and keeps what the state code sent.
class CountingD3D11Context : public FakeD3D11DeviceContext {
  public:
    // Looks the name up with find, so asking about a method that was not called gives 0 without
    // adding an entry. Only methods overridden in this class are recorded: CopyResource, for
    // example, runs the base's empty body and stays at 0. A misspelt name also gives 0.
    int Count(const std::string& method) const {
        auto it = calls.find(method);
        return it == calls.end() ? 0 : it->second;
    }
    // Sums the calls over all recorded names. With Draw called twice and Map once it gives 3; a
    // test can compare it before and after an operation to show that nothing was sent.
    int Total() const {
        int n = 0;
        for (const auto& [name, count] : calls) n += count;
        return n;
    }
    // Clears the counters and the recorded runs but keeps the last bindings. A test can thus set
    // up state, reset, and then count only what follows while still reading what is bound.
    void Reset() {
        calls.clear();
        samplerRuns.clear();
        viewRuns.clear();
    }

    // Mirrors the bound slots: start 2 with n 2 writes entries 2 and 3 and leaves the others as
    // they were. The range start + n must not exceed 14, the size of the array.
    void VSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* b) override {
        ++calls["VSSetConstantBuffers"];
        for (UINT i = 0; i < n; ++i) vertexConstants[start + i] = b[i];
    }
    void PSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* b) override {
        ++calls["PSSetConstantBuffers"];
        // Same slot rule as for the vertex stage, but kept in a separate array, so a test can tell
        // which stage a buffer was bound to.
        for (UINT i = 0; i < n; ++i) pixelConstants[start + i] = b[i];
    }
    void PSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* v) override {
        ++calls["PSSetShaderResources"];
        // Records the range as sent, even when the views are unchanged, so a test can check how
        // slots were grouped. One call with start 4 and n 3 adds (4, 3); three single calls would
        // add (4, 1), (5, 1) and (6, 1).
        viewRuns.push_back({start, n});
        // Stores bare pointers without taking references, and start + n must stay within 128. A
        // null entry is stored too, which shows the slot as unbound.
        for (UINT i = 0; i < n; ++i) views[start + i] = v[i];
    }
    void PSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* s) override {
        ++calls["PSSetSamplers"];
        // Each call adds one range here, so the number of entries equals the count of
        // PSSetSamplers since the last Reset.
        samplerRuns.push_back({start, n});
        // Here start + n must stay within 16.
        for (UINT i = 0; i < n; ++i) samplers[start + i] = s[i];
    }
    void PSSetShader(ID3D11PixelShader* s, ID3D11ClassInstance* const*, UINT) override {
        ++calls["PSSetShader"];
        // Null is a valid value and means the stage was unbound. The class instances are ignored.
        pixelShader = s;
    }
    void VSSetShader(ID3D11VertexShader* s, ID3D11ClassInstance* const*, UINT) override {
        ++calls["VSSetShader"];
        vertexShader = s;
    }
    void GSSetShader(ID3D11GeometryShader* s, ID3D11ClassInstance* const*, UINT) override {
        ++calls["GSSetShader"];
        geometryShader = s;
    }
    // For the hull, domain and compute stages only the call is counted. The shader passed in is
    // not kept, so a test cannot tell a bind from an unbind here.
    void HSSetShader(ID3D11HullShader*, ID3D11ClassInstance* const*, UINT) override {
        ++calls["HSSetShader"];
    }
    void DSSetShader(ID3D11DomainShader*, ID3D11ClassInstance* const*, UINT) override {
        ++calls["DSSetShader"];
    }
    void CSSetShader(ID3D11ComputeShader*, ID3D11ClassInstance* const*, UINT) override {
        ++calls["CSSetShader"];
    }
    // The index count and offsets are dropped; a test sees that a draw happened, together with the
    // bindings in force at that point.
    void DrawIndexed(UINT, UINT, INT) override { ++calls["DrawIndexed"]; }
    void Draw(UINT, UINT) override { ++calls["Draw"]; }
    // Gives direct access to a memory buffer's bytes. The subresource, map type and flags are
    // ignored, so a discarding map still shows the old contents. The call is counted before the
    // resource is examined, so failed maps count as well.
    HRESULT Map(ID3D11Resource* r, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE* m) override {
        ++calls["Map"];
        auto* b = dynamic_cast<FakeD3D11MemoryBuffer*>(r);
        if (b == nullptr) return E_FAIL;
        // Writes through this pointer land in the buffer at once, so a test can read bytes without
        // waiting for Unmap.
        m->pData = b->bytes.data();
        // A buffer has a single row, so both pitches are its full size: a buffer of 256 bytes
        // reports 256 for each.
        m->RowPitch = static_cast<UINT>(b->bytes.size());
        m->DepthPitch = m->RowPitch;
        return S_OK;
    }
    // Nothing has to be copied back, since Map gave out the real bytes. A test can compare this
    // count with that of Map to find an unbalanced pair.
    void Unmap(ID3D11Resource*, UINT) override { ++calls["Unmap"]; }
    void IASetInputLayout(ID3D11InputLayout* l) override {
        ++calls["IASetInputLayout"];
        inputLayout = l;
    }
    void IASetVertexBuffers(UINT, UINT, ID3D11Buffer* const* b, const UINT* strides,
                            const UINT*) override {
        ++calls["IASetVertexBuffers"];
        // Keeps the first entry of the call whatever its start slot, so both arrays must hold at
        // least one element, even for an unbind. The count and offsets are not recorded.
        vertexBuffer = b[0];
        vertexStride = strides[0];
    }
    // Keeps the buffer and the index format but not the offset.
    void IASetIndexBuffer(ID3D11Buffer* b, DXGI_FORMAT f, UINT) override {
        ++calls["IASetIndexBuffer"];
        indexBuffer = b;
        indexFormat = f;
    }
    void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY t) override {
        ++calls["IASetPrimitiveTopology"];
        topology = t;
    }
    void OMSetRenderTargets(UINT n, ID3D11RenderTargetView* const* v,
                            ID3D11DepthStencilView* d) override {
        ++calls["OMSetRenderTargets"];
        // Replaces the whole set, as Direct3D does: slots from n on become null. With n 2, slots 0
        // and 1 come from v and 2 to 7 are cleared; with n 0, v is not read and may be null.
        for (UINT i = 0; i < 8; ++i) renderTargets[i] = i < n ? v[i] : nullptr;
        // Replaced on each call, so passing null here shows the depth view as unbound even if the
        // colour targets stay the same.
        depthView = d;
    }
    // Records the state object and the sample mask; the blend factor is dropped.
    void OMSetBlendState(ID3D11BlendState* s, const FLOAT*, UINT mask) override {
        ++calls["OMSetBlendState"];
        blendState = s;
        sampleMask = mask;
    }
    // The stencil reference value is not recorded, only the state object.
    void OMSetDepthStencilState(ID3D11DepthStencilState* s, UINT) override {
        ++calls["OMSetDepthStencilState"];
        depthStencilState = s;
    }
    void RSSetState(ID3D11RasterizerState* s) override {
        ++calls["RSSetState"];
        rasterizerState = s;
    }
    void RSSetViewports(UINT n, const D3D11_VIEWPORT* v) override {
        ++calls["RSSetViewports"];
        // Only the first viewport is kept. With n 0 the pointer is not read and the previous
        // viewport remains.
        if (n > 0) viewport = v[0];
    }
    void UpdateSubresource(ID3D11Resource* r, UINT, const D3D11_BOX*, const void* data, UINT,
                           UINT) override {
        ++calls["UpdateSubresource"];
        // Copies the buffer's whole size and ignores the box, so data must point to at least that
        // many bytes: 64 for a buffer made with ByteWidth 64. For other resources the call is
        // counted and nothing is copied.
        if (auto* b = dynamic_cast<FakeD3D11MemoryBuffer*>(r))
            std::memcpy(b->bytes.data(), data, b->bytes.size());
    }
    // Neither the target nor the colour is kept, so a test can check how often clears happen but
    // not with what values.
    void ClearRenderTargetView(ID3D11RenderTargetView*, const FLOAT*) override {
        ++calls["ClearRenderTargetView"];
    }
    void ClearDepthStencilView(ID3D11DepthStencilView*, UINT, FLOAT, UINT8) override {
        ++calls["ClearDepthStencilView"];
    }
    // Counts only. The recorded bindings keep their last values, so a test looks for this call by
    // its count and not by expecting null pointers.
    void ClearState() override { ++calls["ClearState"]; }
    void Flush() override { ++calls["Flush"]; }

    // Keyed by the bare method name. The increments in the overrides create a missing entry at 0
    // first, so the first call leaves it at 1.
    std::map<std::string, int> calls;
    std::vector<std::pair<UINT, UINT>> samplerRuns;  // (first, count) of every PSSetSamplers
    std::vector<std::pair<UINT, UINT>> viewRuns;     // the same for PSSetShaderResources
    // The array sizes here are Direct3D 11's slot limits per shader stage: 14 constant buffers,
    // 128 shader resources and 16 samplers.
    ID3D11Buffer* vertexConstants[14] = {};
    ID3D11Buffer* pixelConstants[14] = {};
    ID3D11ShaderResourceView* views[128] = {};
    ID3D11SamplerState* samplers[16] = {};
    // This and the other recorded pointers own nothing and take no references. Null can mean never
    // set or set to null; the call count tells the two apart.
    ID3D11PixelShader* pixelShader = nullptr;
    ID3D11VertexShader* vertexShader = nullptr;
    ID3D11GeometryShader* geometryShader = nullptr;
    ID3D11InputLayout* inputLayout = nullptr;
    ID3D11Buffer* vertexBuffer = nullptr;
    UINT vertexStride = 0;
    ID3D11Buffer* indexBuffer = nullptr;
    DXGI_FORMAT indexFormat = DXGI_FORMAT_UNKNOWN;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    // The eight entries match the most render targets Direct3D 11 can bind at once.
    ID3D11RenderTargetView* renderTargets[8] = {};
    ID3D11DepthStencilView* depthView = nullptr;
    ID3D11BlendState* blendState = nullptr;
    UINT sampleMask = 0;
    ID3D11DepthStencilState* depthStencilState = nullptr;
    ID3D11RasterizerState* rasterizerState = nullptr;
    D3D11_VIEWPORT viewport{};
};

// Makes stand-in objects for the creations asked of it, counts them per kind and keeps them
// alive until the device goes. A kind named in failing answers E_FAIL instead.
class CountingD3D11Device : public FakeD3D11Device {
  public:
    // Gives the number of successful creations of a kind, named as in the creating method without
    // its prefix, such as "Buffer" or "Texture2D". It does not go down when objects are released.
    int Created(const std::string& kind) const {
        auto it = created.find(kind);
        return it == created.end() ? 0 : it->second;
    }

    // Makes a buffer backed by memory, so the counting context can map and update it. The initial
    // data is ignored, and d must not be null because its ByteWidth sets the size.
    HRESULT CreateBuffer(const D3D11_BUFFER_DESC* d, const D3D11_SUBRESOURCE_DATA*,
                         ID3D11Buffer** out) override {
        // Runs first so that a refused creation leaves a null out pointer, makes no object and is
        // not counted.
        if (Refuse("Buffer", out)) return E_FAIL;
        auto* b = Keep<FakeD3D11MemoryBuffer>(d);
        // Every buffer starts as ByteWidth zero bytes, even when the caller passed initial data.
        b->bytes.assign(d->ByteWidth, 0);
        *out = b;
        return S_OK;
    }
    // The texture keeps its description but has no pixel memory, so mapping it through
    // CountingD3D11Context fails.
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture2D** out) override {
        if (Refuse("Texture2D", out)) return E_FAIL;
        *out = Keep<FakeD3D11Texture2D>(d);
        return S_OK;
    }
    // A null d is accepted, as Direct3D allows; the view's description then stays zeroed and is
    // not derived from the resource.
    HRESULT CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC* d,
                                     ID3D11ShaderResourceView** out) override {
        if (Refuse("ShaderResourceView", out)) return E_FAIL;
        auto* v = Keep<FakeD3D11ShaderResourceView>(d);
        // Set after Keep, which knows only about descriptions. No reference is taken, so the
        // resource's own count shows only what the code under test did to it.
        v->resource = r;
        *out = v;
        return S_OK;
    }
    HRESULT CreateRenderTargetView(ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC* d,
                                   ID3D11RenderTargetView** out) override {
        if (Refuse("RenderTargetView", out)) return E_FAIL;
        auto* v = Keep<FakeD3D11RenderTargetView>(d);
        // Lets the code under test get from the target view back to its texture through
        // GetResource.
        v->resource = r;
        *out = v;
        return S_OK;
    }
    HRESULT CreateDepthStencilView(ID3D11Resource* r, const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                   ID3D11DepthStencilView** out) override {
        if (Refuse("DepthStencilView", out)) return E_FAIL;
        auto* v = Keep<FakeD3D11DepthStencilView>(d);
        // The same link for depth views; the resource must outlive calls to GetResource.
        v->resource = r;
        *out = v;
        return S_OK;
    }
    // Makes a new object on every call, even for an equal description. The created count therefore
    // shows whether the code under test reuses its state objects: two equal requests passed
    // through give 2, a cached one gives 1.
    HRESULT CreateBlendState(const D3D11_BLEND_DESC* d, ID3D11BlendState** out) override {
        if (Refuse("BlendState", out)) return E_FAIL;
        *out = Keep<FakeD3D11BlendState>(d);
        return S_OK;
    }
    HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* d,
                                    ID3D11DepthStencilState** out) override {
        // A kind listed in failing is refused on every attempt until a test takes it off the list,
        // unlike the single failure that failingAt can set for shaders and layouts.
        if (Refuse("DepthStencilState", out)) return E_FAIL;
        *out = Keep<FakeD3D11DepthStencilState>(d);
        return S_OK;
    }
    HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* d,
                                  ID3D11RasterizerState** out) override {
        if (Refuse("RasterizerState", out)) return E_FAIL;
        *out = Keep<FakeD3D11RasterizerState>(d);
        return S_OK;
    }
    HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* d, ID3D11SamplerState** out) override {
        if (Refuse("SamplerState", out)) return E_FAIL;
        *out = Keep<FakeD3D11SamplerState>(d);
        return S_OK;
    }
    // Shaders and input layouts: plain stand-ins; a layout keeps its elements (semantic names
    // copied) and the size of the code it was checked against.
    HRESULT CreateVertexShader(const void*, SIZE_T, ID3D11ClassLinkage*,
                               ID3D11VertexShader** out) override {
        // FailsNow must come first, because it numbers the attempt even when Refuse then turns it
        // down. If it reports a failure, Refuse is skipped and created stays as it was. With
        // failingAt at 1 for this kind, three attempts give success, failure, success: attempts is
        // 3 and Created gives 2.
        if (FailsNow("VertexShader", out) || Refuse("VertexShader", out)) return E_FAIL;
        *out = KeepObject<FakeD3D11VertexShader>();
        return S_OK;
    }
    HRESULT CreatePixelShader(const void*, SIZE_T, ID3D11ClassLinkage*,
                              ID3D11PixelShader** out) override {
        // Pixel shaders have their own attempt numbers, so a test can let the vertex shader
        // succeed and fail the pixel shader that follows.
        if (FailsNow("PixelShader", out) || Refuse("PixelShader", out)) return E_FAIL;
        *out = KeepObject<FakeD3D11PixelShader>();
        return S_OK;
    }
    HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                              const void* code, SIZE_T codeSize,
                              ID3D11InputLayout** out) override {
        // On failure no record is added, so layouts lists successful creations only, in the order
        // they were made.
        if (FailsNow("InputLayout", out) || Refuse("InputLayout", out)) return E_FAIL;
        LayoutRecord record;
        for (UINT i = 0; i < count; ++i) {
            // Copies the text, because the pointer in the element is only sure to be valid during
            // this call. SemanticName must not be null.
            record.semantics.push_back(elements[i].SemanticName);
            record.elements.push_back(elements[i]);
        }
        // Keeps the address and not the bytes. A test may compare it with the code it supplied,
        // but should read through it only while that memory still exists.
        record.code = code;
        record.codeSize = codeSize;
        layouts.push_back(record);
        *out = KeepObject<FakeD3D11InputLayout>();
        return S_OK;
    }
    // What one successful CreateInputLayout received. Entries with the same index in semantics and
    // elements belong together; compare names through semantics, since the pointers in elements
    // may have expired.
    struct LayoutRecord {
        std::vector<std::string> semantics;
        std::vector<D3D11_INPUT_ELEMENT_DESC> elements;  // their names point into the caller's
        const void* code = nullptr;
        SIZE_T codeSize = 0;
    };
    std::vector<LayoutRecord> layouts;
    // The creation of a kind that fails: kind -> its number among that kind's attempts (0 first).
    std::map<std::string, int> failingAt;
    // Counts successes and failures alike, but only for the kinds that call FailsNow:
    // VertexShader, PixelShader and InputLayout. An entry in failingAt for another kind has no
    // effect.
    std::map<std::string, int> attempts;
    template <typename T>
    bool FailsNow(const std::string& kind, T** out) {
        *out = nullptr;
        // The old value is the number of this attempt, so the first one is 0 and failingAt set to
        // 0 fails the very first creation.
        const int attempt = attempts[kind]++;
        auto it = failingAt.find(kind);
        // Equality makes it a one-time failure: later attempts have higher numbers and pass.
        return it != failingAt.end() && it->second == attempt;
    }
    template <typename Object>
    Object* KeepObject() {
        auto* o = new Object();
        // IUnknown has no virtual destructor, so the object must be deleted as its real type. The
        // lambda captures nothing and so converts to the plain function pointer that objects
        // stores, which lets one list hold every kind.
        objects.emplace_back(o, [](IUnknown* p) { delete static_cast<Object*>(p); });
        return o;
    }
    // Answers what the test stored, so a lost device can be simulated in the middle of a test by
    // changing removedReason.
    HRESULT GetDeviceRemovedReason() override { return removedReason; }

    // Raised in Refuse when a creation is let through; refused attempts do not appear.
    std::map<std::string, int> created;
    std::vector<std::string> failing;  // kinds whose creation fails
    // S_OK means the device is present; set a failure such as DXGI_ERROR_DEVICE_REMOVED to make it
    // look lost.
    HRESULT removedReason = S_OK;
    // Owns every object the device made and deletes them when it is destroyed. The pointers it
    // gave out, including those recorded in a context, dangle after that, so the device must
    // outlive their use.
    std::vector<std::unique_ptr<IUnknown, void (*)(IUnknown*)>> objects;

  private:
    // Decides whether a creation goes ahead and does the counting. It clears the out pointer in
    // both cases, so out must not be null. It is a template only to accept each interface's
    // pointer type.
    template <typename T>
    bool Refuse(const std::string& kind, T** out) {
        *out = nullptr;
        // The whole name must match: "Texture2D" in the list does not stop other kinds of object.
        for (const std::string& f : failing)
            if (f == kind) return true;
        // Counted before the object exists, so each caller must go on to make one when this
        // returns false.
        ++created[kind];
        return false;
    }
    template <typename Object, typename Desc>
    Object* Keep(const Desc* d) {
        auto* o = new Object();
        // Copied by value, so the caller's structure may go away after the call; without one the
        // zeroed default remains.
        if (d) o->desc = *d;
        objects.emplace_back(o, [](IUnknown* p) { delete static_cast<Object*>(p); });
        return o;
    }
};

}  // namespace ZiDaz::testing
