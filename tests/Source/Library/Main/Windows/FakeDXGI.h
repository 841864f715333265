// Stand-ins for the DXGI objects, for tests that drive the Direct3D 11 call layer and the
// presentation without dxgi.dll. Each implements every method of its interface; the ones a test
// of the layer reaches answer from public fields, the rest E_NOTIMPL (or nothing / 0). Release
// counts its calls and lowers the reference count; nothing deletes itself, the test owns them.
#pragma once

#include <vector>

#include "platform/D3D11.h"
#include "platform/DXGI.h"

namespace ZiDaz::testing {

// clang-format off
template <typename Interface>
class FakeDxgiObject : public Interface {
  public:
    // Lets an object be deleted through a FakeDxgiObject pointer with its vectors destroyed
    // properly. Release does not do this.
    virtual ~FakeDxgiObject() = default;
    // Takes the first entry whose identifier matches and whose pointer is not null; a null entry
    // is passed over. Nothing is answered by default, not even IUnknown or the object's own
    // interface. The stored pointer goes out unadjusted, so the requested interface must sit at
    // the same address as its IUnknown.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        for (const auto& [id, answer] : interfaces) {
            if (id == iid && answer != nullptr) {
                *object = answer;
                // The reference is counted on the object handed out, which may be a different one
                // from this. The caller owes that object one Release.
                answer->AddRef();
                return S_OK;
            }
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    // Every call is counted in releases, but the reference count stops at 0 instead of wrapping
    // round. Starting at 1, two calls both return 0 and leave releases at 2, so an extra Release
    // stays visible to the test.
    ULONG Release() override {
        ++releases;
        return references > 0 ? --references : 0;
    }
    HRESULT SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    // Clears the out pointer besides failing, so a caller that looks only at the pointer finds
    // null.
    HRESULT GetParent(REFIID, void** parent) override { *parent = nullptr; return E_NOTIMPL; }

    // What QueryInterface answers, by interface identifier.
    std::vector<std::pair<IID, IUnknown*>> interfaces;
    // Starts at 1 for the test's own hold. When the code under test gives back what it took, the
    // count is 1 again.
    ULONG references = 1;
    int releases = 0;
};

class FakeDxgiOutput : public FakeDxgiObject<IDXGIOutput1> {
  public:
    HRESULT GetDesc(DXGI_OUTPUT_DESC* d) override { *d = desc; return S_OK; }
    HRESULT GetDisplayModeList(DXGI_FORMAT, UINT, UINT*, DXGI_MODE_DESC*) override { return E_NOTIMPL; }
    HRESULT FindClosestMatchingMode(const DXGI_MODE_DESC*, DXGI_MODE_DESC*, IUnknown*) override { return E_NOTIMPL; }
    // Returns at once and only counts, so a test can check that the wait was asked for without
    // depending on a real display.
    HRESULT WaitForVBlank() override { ++vblankWaits; return S_OK; }
    HRESULT TakeOwnership(IUnknown*, BOOL) override { return E_NOTIMPL; }
    void ReleaseOwnership() override {}
    HRESULT GetGammaControlCapabilities(DXGI_GAMMA_CONTROL_CAPABILITIES*) override { return E_NOTIMPL; }
    HRESULT SetGammaControl(const DXGI_GAMMA_CONTROL*) override { return E_NOTIMPL; }
    HRESULT GetGammaControl(DXGI_GAMMA_CONTROL*) override { return E_NOTIMPL; }
    HRESULT SetDisplaySurface(IDXGISurface*) override { return E_NOTIMPL; }
    HRESULT GetDisplaySurfaceData(IDXGISurface*) override { return E_NOTIMPL; }
    HRESULT GetFrameStatistics(DXGI_FRAME_STATISTICS*) override { return E_NOTIMPL; }
    HRESULT GetDisplayModeList1(DXGI_FORMAT, UINT, UINT*, DXGI_MODE_DESC1*) override { return E_NOTIMPL; }
    HRESULT FindClosestMatchingMode1(const DXGI_MODE_DESC1*, DXGI_MODE_DESC1*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetDisplaySurfaceData1(IDXGIResource*) override { return E_NOTIMPL; }
    HRESULT DuplicateOutput(IUnknown*, IDXGIOutputDuplication**) override { return E_NOTIMPL; }

    DXGI_OUTPUT_DESC desc{};
    int vblankWaits = 0;
};

class FakeDxgiAdapter : public FakeDxgiObject<IDXGIAdapter4> {
  public:
    // An index past the end gives DXGI_ERROR_NOT_FOUND, the code that ends a DXGI enumeration.
    // With two outputs, indices 0 and 1 succeed and 2 stops the loop.
    HRESULT EnumOutputs(UINT index, IDXGIOutput** output) override {
        if (index >= outputs.size()) { *output = nullptr; return DXGI_ERROR_NOT_FOUND; }
        *output = outputs[index];
        outputs[index]->AddRef();
        return S_OK;
    }
    // Fills only the oldest form of the descriptor. GetDesc1 to GetDesc3 fail even when desc is
    // set.
    HRESULT GetDesc(DXGI_ADAPTER_DESC* d) override { *d = desc; return S_OK; }
    HRESULT CheckInterfaceSupport(REFGUID, LARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT GetDesc1(DXGI_ADAPTER_DESC1*) override { return E_NOTIMPL; }
    HRESULT GetDesc2(DXGI_ADAPTER_DESC2*) override { return E_NOTIMPL; }
    HRESULT RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
    void UnregisterHardwareContentProtectionTeardownStatus(DWORD) override {}
    HRESULT QueryVideoMemoryInfo(UINT, DXGI_MEMORY_SEGMENT_GROUP, DXGI_QUERY_VIDEO_MEMORY_INFO*) override { return E_NOTIMPL; }
    HRESULT SetVideoMemoryReservation(UINT, DXGI_MEMORY_SEGMENT_GROUP, std::uint64_t) override { return E_NOTIMPL; }
    HRESULT RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
    void UnregisterVideoMemoryBudgetChangeNotification(DWORD) override {}
    HRESULT GetDesc3(DXGI_ADAPTER_DESC3*) override { return E_NOTIMPL; }

    DXGI_ADAPTER_DESC desc{};
    // Not owned, and in the order the indices name them. Entries must not be null, since
    // EnumOutputs calls AddRef on them.
    std::vector<FakeDxgiOutput*> outputs;
};

class FakeDxgiSwapChain : public FakeDxgiObject<IDXGISwapChain1> {
  public:
    HRESULT GetDevice(REFIID, void**) override { return E_NOTIMPL; }
    // The interval is recorded before the result is returned, so failed presents are counted too.
    // Flags are kept for the last call only.
    HRESULT Present(UINT sync, UINT flags) override {
        presents.push_back(sync);
        lastFlags = flags;
        return presentResult;
    }
    // Buffer number and interface identifier are ignored: each request gets the same object, with
    // one more reference. With no buffer set, the caller gets null and E_FAIL.
    HRESULT GetBuffer(UINT, REFIID, void** surface) override {
        *surface = buffer;
        if (buffer == nullptr) return E_FAIL;
        buffer->AddRef();
        return S_OK;
    }
    // Records the request and succeeds without changing desc.Windowed. The target is stored
    // without a reference, so it serves for comparison and may be null.
    HRESULT SetFullscreenState(BOOL f, IDXGIOutput* target) override {
        fullscreenCalls.push_back({f, target});
        return S_OK;
    }
    HRESULT GetFullscreenState(BOOL*, IDXGIOutput**) override { return E_NOTIMPL; }
    HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* d) override { *d = desc; return S_OK; }
    // The size is recorded as passed, a 0 included, and before the result is known. desc stays as
    // it was, so GetDesc does not show the new size unless the test updates it.
    HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT, UINT) override {
        resizes.push_back({width, height});
        (void)count;
        return resizeResult;
    }
    HRESULT ResizeTarget(const DXGI_MODE_DESC*) override { return E_NOTIMPL; }
    // Without an output this fails with DXGI_ERROR_UNSUPPORTED and a null pointer, which lets a
    // test drive the caller's fallback.
    HRESULT GetContainingOutput(IDXGIOutput** o) override {
        *o = output;
        if (output == nullptr) return DXGI_ERROR_UNSUPPORTED;
        output->AddRef();
        return S_OK;
    }
    HRESULT GetFrameStatistics(DXGI_FRAME_STATISTICS*) override { return E_NOTIMPL; }
    HRESULT GetLastPresentCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1*) override { return E_NOTIMPL; }
    HRESULT GetFullscreenDesc(DXGI_SWAP_CHAIN_FULLSCREEN_DESC*) override { return E_NOTIMPL; }
    HRESULT GetHwnd(HWND*) override { return E_NOTIMPL; }
    HRESULT GetCoreWindow(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT Present1(UINT, UINT, const DXGI_PRESENT_PARAMETERS*) override { return E_NOTIMPL; }
    BOOL IsTemporaryMonoSupported() override { return FALSE; }
    HRESULT GetRestrictToOutput(IDXGIOutput**) override { return E_NOTIMPL; }
    HRESULT SetBackgroundColor(const DXGI_RGBA*) override { return E_NOTIMPL; }
    HRESULT GetBackgroundColor(DXGI_RGBA*) override { return E_NOTIMPL; }
    HRESULT SetRotation(DXGI_MODE_ROTATION) override { return E_NOTIMPL; }
    HRESULT GetRotation(DXGI_MODE_ROTATION*) override { return E_NOTIMPL; }

    DXGI_SWAP_CHAIN_DESC desc{};
    IUnknown* buffer = nullptr;  // what GetBuffer hands out
    FakeDxgiOutput* output = nullptr;
    HRESULT presentResult = S_OK;
    HRESULT resizeResult = S_OK;
    std::vector<UINT> presents;  // sync intervals
    UINT lastFlags = 0;
    std::vector<std::pair<UINT, UINT>> resizes;
    std::vector<std::pair<BOOL, IDXGIOutput*>> fullscreenCalls;
};

// A factory of every level; what QueryInterface offers beyond that is up to the test.
class FakeDxgiFactory : public FakeDxgiObject<IDXGIFactory6> {
  public:
    // Counts the call before the range check, so the failing call that ends a loop is included:
    // walking two adapters to the end gives 3.
    HRESULT EnumAdapters(UINT index, IDXGIAdapter** adapter) override {
        ++plainEnumerations;
        return Hand(index, adapter);
    }
    HRESULT MakeWindowAssociation(HWND window, UINT flags) override {
        associations.push_back({window, flags});
        return S_OK;
    }
    HRESULT GetWindowAssociation(HWND*) override { return E_NOTIMPL; }
    // The descriptor must not be null. Device and descriptor are recorded before the outcome is
    // decided, so a failed creation can be inspected as well. The device gets no extra reference.
    HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* d, IDXGISwapChain** chain) override {
        ++plainSwapChains;
        swapChainDevice = device;
        lastDesc = *d;
        return HandChain(d->OutputWindow, chain);
    }
    HRESULT CreateSoftwareAdapter(HMODULE, IDXGIAdapter**) override { return E_NOTIMPL; }
    HRESULT EnumAdapters1(UINT, IDXGIAdapter1**) override { return E_NOTIMPL; }
    // Says that the adapter list is still valid, so callers see no reason to create a new factory.
    BOOL IsCurrent() override { return TRUE; }
    BOOL IsWindowedStereoEnabled() override { return FALSE; }
    // Both descriptors are copied and must not be null. The restricting output is not recorded.
    HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND hwnd, const DXGI_SWAP_CHAIN_DESC1* d,
                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* f, IDXGIOutput*,
                                   IDXGISwapChain1** chain) override {
        ++hwndSwapChains;
        swapChainDevice = device;
        lastDesc1 = *d;
        lastFullscreenDesc = *f;
        IDXGISwapChain* made = nullptr;
        // HandChain works with the base interface. The cast below is valid because the object
        // behind it is a FakeDxgiSwapChain, which implements IDXGISwapChain1, and a null result
        // stays null.
        HRESULT hr = HandChain(hwnd, &made);
        *chain = static_cast<IDXGISwapChain1*>(made);
        return hr;
    }
    HRESULT CreateSwapChainForCoreWindow(IUnknown*, IUnknown*, const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*, IDXGISwapChain1**) override { return E_NOTIMPL; }
    HRESULT GetSharedResourceAdapterLuid(HANDLE, LUID*) override { return E_NOTIMPL; }
    HRESULT RegisterStereoStatusWindow(HWND, UINT, DWORD*) override { return E_NOTIMPL; }
    HRESULT RegisterStereoStatusEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
    void UnregisterStereoStatus(DWORD) override {}
    HRESULT RegisterOcclusionStatusWindow(HWND, UINT, DWORD*) override { return E_NOTIMPL; }
    HRESULT RegisterOcclusionStatusEvent(HANDLE, DWORD*) override { return E_NOTIMPL; }
    void UnregisterOcclusionStatus(DWORD) override {}
    HRESULT CreateSwapChainForComposition(IUnknown*, const DXGI_SWAP_CHAIN_DESC1*, IDXGIOutput*, IDXGISwapChain1**) override { return E_NOTIMPL; }
    UINT GetCreationFlags() override { return 0; }
    HRESULT EnumAdapterByLuid(LUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT EnumWarpAdapter(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT CheckFeatureSupport(DXGI_FEATURE, void*, UINT) override { return E_NOTIMPL; }
    // Counted apart from EnumAdapters, so a test can tell which path was taken. The preference is
    // recorded but does not reorder adapters, and the interface identifier is ignored.
    HRESULT EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID, void** adapter) override {
        ++preferenceEnumerations;
        lastPreference = preference;
        return Hand(index, reinterpret_cast<IDXGIAdapter**>(adapter));
    }

    std::vector<FakeDxgiAdapter*> adapters;
    FakeDxgiSwapChain* chain = nullptr;  // what the swap-chain creations hand out
    HRESULT chainResult = S_OK;
    int plainEnumerations = 0;
    int preferenceEnumerations = 0;
    // The starting value equals a real argument, so check preferenceEnumerations to learn whether
    // a call was made.
    DXGI_GPU_PREFERENCE lastPreference = DXGI_GPU_PREFERENCE_UNSPECIFIED;
    int plainSwapChains = 0;
    int hwndSwapChains = 0;
    IUnknown* swapChainDevice = nullptr;
    DXGI_SWAP_CHAIN_DESC lastDesc{};
    DXGI_SWAP_CHAIN_DESC1 lastDesc1{};
    DXGI_SWAP_CHAIN_FULLSCREEN_DESC lastFullscreenDesc{};
    std::vector<std::pair<HWND, UINT>> associations;

  private:
    // Shared by both enumerations, so they give the same adapters in the same order. Entries must
    // not be null.
    HRESULT Hand(UINT index, IDXGIAdapter** adapter) {
        if (index >= adapters.size()) { *adapter = nullptr; return DXGI_ERROR_NOT_FOUND; }
        *adapter = adapters[index];
        adapters[index]->AddRef();
        return S_OK;
    }
    HRESULT HandChain(HWND window, IDXGISwapChain** out) {
        // A failing chainResult wins over a missing chain. With chainResult at S_OK and no chain
        // set, the answer is E_FAIL, so a success code is not paired with a null pointer.
        if (chain == nullptr || FAILED(chainResult)) { *out = nullptr; return FAILED(chainResult) ? chainResult : E_FAIL; }
        // Makes the chain's GetDesc report the window it was created for. The other fields of desc
        // are left to the test.
        chain->desc.OutputWindow = window;
        chain->AddRef();
        *out = chain;
        return chainResult;
    }
};
// clang-format on

}  // namespace ZiDaz::testing
