/*
 * Binds Direct3D 11 and DXGI at run time and puts null-tolerant wrappers around the factory,
 * device, immediate context and swap chain calls. Control runs from loading the two libraries
 * through the factory to an adapter picked by the window's position, and then to the device;
 * teardown goes the other way. The pointers live in one shared record, D3D11Api, which the
 * wrappers read at call time. Creates and releases of resources, views, shaders and states also
 * keep a live count per kind. Functions with a loaderThread argument hand their work to
 * RunOnDeviceThread, while the others run where they are called.
 */
#include "Main/Windows/DxD3D11Api.h"

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMemImg.h"
#include "Main/Windows/DxWindow.h"
#include "platform/Modules.h"

namespace ZiDaz {

// Holds raw COM pointers, so the code here counts references by hand: a pointer is either null or
// usable, and releasing one must also clear it.
D3D11ApiRecord D3D11Api;
// Statistics of calls made, not of work done: the wrappers raise them before they look for a
// context, and binding the same state twice counts twice.
D3D11DrawCounterData D3D11DrawCounters;
// Keeps plain descriptions and no interfaces, so it stays readable after the factory that filled
// it is gone.
D3D11AdapterTableRecord D3D11AdapterTable;

namespace {

// What a wrapper answers when its device, context or object is missing.
constexpr HRESULT kNoObject = -1;

// Counts S_OK alone, not every success code. A create call without an output pointer only
// validates its arguments and answers S_FALSE; it makes no object and must not be counted.
void CountCreated(HRESULT result, D3D11LiveObjectKind kind) {
    if (result == S_OK) ++D3D11Api.counters.counts[kind];
}

// Takes one off the count per call, even when other references keep the object alive, so it has to
// be paired with one counted create of the same kind. The result is the reference count that
// Release reports, and 0 for null.
template <typename Object>
int CountedRelease(Object* object, D3D11LiveObjectKind kind) {
    if (object == nullptr) return 0;
    --D3D11Api.counters.counts[kind];
    return static_cast<int>(object->Release());
}

// Takes the pointer by reference so that the caller's own variable is cleared; a second call then
// does nothing. It leaves the live counts alone, as the objects of the record are not counted.
template <typename Object>
void ReleaseAndNull(Object*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The step texts that announce an attempt end without a line break, so that LogResult can finish
// the same log line. Whoever logs such a step must log its result on each way out.
void LogStep(int log, const char16_t* text) {
    if (log != 0) WriteLogTextUtf16(text);
}

void LogResult(int log, bool ok) {
    if (log != 0) WriteLogTextUtf16(ok ? u"成功\n" : u"失敗\n");
}

// Treats a library that was never loaded like one that lacks the entry, so callers need to test
// only the returned pointer.
FARPROC LookUp(HMODULE module, const char* name) {
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

// Shared edges count as inside. In an outer rectangle of 0,0 to 1920,1080 an inner one ending at x
// = 1920 is contained, and one ending at 1921 is not.
bool Contains(const RECT& outer, const RECT& inner) {
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

// The adapter by its index, through the GPU-preference order when the factory offers it.
HRESULT GetAdapter(UINT index, IDXGIAdapter** adapter) {
    *adapter = nullptr;
    // The preference order can differ from the plain one, so an adapter index has a meaning only
    // together with this choice. The adapter table and the device creation both come through here,
    // which keeps their indices in step as long as factory6 is present for both or for neither.
    if (D3D11Api.factory6 != nullptr) {
        return G_DXGI_EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                 IID_IDXGIAdapter,
                                                 reinterpret_cast<void**>(adapter));
    }
    return G_DXGI_EnumAdapters(index, adapter);
}

// Asks 'from' for the next adapter interface with its log line; a missing one is no error.
template <typename To>
void AskAdapter(IUnknown* from, const IID& iid, const char16_t* line, To** to) {
    // The newer interfaces are asked for as a chain, each from the one before. Once one is
    // missing, the later steps end here without a log line.
    if (from == nullptr) return;
    WriteLogTextUtf16(line);
    HRESULT hr = from->QueryInterface(iid, reinterpret_cast<void**>(to));
    // A failed query must leave null behind, because the next link of the chain and the later
    // release both test this pointer.
    if (FAILED(hr)) *to = nullptr;
    WriteLogTextUtf16(*to != nullptr ? u"成功\n" : u"失敗\n");
}

// The undo step of a device creation that failed part way. Members not reached yet are null and
// are skipped, so it can be called at any stage. The factory and the libraries stay, which allows
// another attempt.
void ReleaseDeviceObjects() {
    ReleaseAndNull(D3D11Api.context);
    ReleaseAndNull(D3D11Api.device);
    ReleaseAndNull(D3D11Api.adapter);
    ReleaseAndNull(D3D11Api.adapter1);
    ReleaseAndNull(D3D11Api.adapter2);
    ReleaseAndNull(D3D11Api.adapter3);
    ReleaseAndNull(D3D11Api.adapter4);
    ReleaseAndNull(D3D11Api.dxgiDevice1);
}

// Lowers *count until the device has quality levels for it in the format; levels gets them.
// 1 with a count above 1 accepted, 0 when the count reached 1, -1 when strict forbids lowering.
int FitSampleCount(DXGI_FORMAT format, UINT* count, UINT* levels, int strict) {
    // Expects a count above 1. If 8 is asked for and the device offers at most 4, the counts 8, 7,
    // 6 and 5 are refused in turn and 4 returns 1 with its levels. With strict set, the refusal of
    // 8 returns -1 and the count stays 8.
    for (;;) {
        *levels = 0;
        HRESULT hr = D3D11Api.device->CheckMultisampleQualityLevels(format, *count, levels);
        if (hr == S_OK && *levels > 0) return 1;
        if (strict != 0) return -1;
        --*count;
        // One sample needs no quality levels, so the search stops here without asking the device;
        // *levels is 0 from the last refusal.
        if (*count <= 1) return 0;
    }
}

}  // namespace

// ---- Libraries and factory ----

int G_D3D11_LoadLibrary() {
    WriteLogTextUtf16(u"d3d11.dll の読み込み.... ");
    // On failure the module stays null, which is what G_D3D11_CreateDevice tests before anything
    // else.
    D3D11Api.d3d11Module = LoadLibraryW(u"d3d11.dll");
    if (D3D11Api.d3d11Module == nullptr) {
        WriteLogTextUtf16(u"失敗\n");
        return -1;
    }
    WriteLogTextUtf16(u"成功\n");
    return 0;
}

int G_DXGI_LoadLibrary(int log) {
    LogStep(log, u"dxgi.dll の読み込み.... ");
    D3D11Api.dxgiModule = LoadLibraryW(u"dxgi.dll");
    if (D3D11Api.dxgiModule == nullptr) {
        // The two libraries are of use only together, so a failure here also unloads d3d11.dll.
        // The caller must not count on that module after a -1.
        if (D3D11Api.d3d11Module != nullptr) FreeLibrary(D3D11Api.d3d11Module);
        D3D11Api.d3d11Module = nullptr;
        LogResult(log, false);
        return -1;
    }
    LogResult(log, true);
    return 0;
}

// Release the factory and whatever came from it first: their code lies in this library, and a
// Release after the unload would jump into unmapped memory. Clearing the handle makes a repeated
// call harmless.
int G_DXGI_FreeLibrary(int log) {
    if (D3D11Api.dxgiModule != nullptr) {
        LogStep(log, u"dxgi.dll の解放 1\n");
        FreeLibrary(D3D11Api.dxgiModule);
        D3D11Api.dxgiModule = nullptr;
    }
    return 0;
}

// As with dxgi.dll, the device and its objects have to be gone before this, since their methods
// run inside the library.
int G_D3D11_FreeLibrary() {
    if (D3D11Api.d3d11Module != nullptr) {
        WriteLogTextUtf16(u"d3d11.dll の解放 1\n");
        FreeLibrary(D3D11Api.d3d11Module);
        D3D11Api.d3d11Module = nullptr;
    }
    return 0;
}

// Tries the newest creation entry first and goes down to the oldest, stopping at the first that
// yields a factory. Returns -1 only when none of the three does; the lack of the version 6
// interface is logged but is no error.
int G_DXGI_CreateFactory(int log) {
    // Replaces an earlier factory. Without the release its references would be lost when the
    // pointers are overwritten, and the null tests below would skip the creation.
    if (D3D11Api.factory != nullptr) G_DXGI_ReleaseFactory();

    LogStep(log, u"API CreateDXGIFactory2 のアドレスを取得します.... ");
    auto create2 = reinterpret_cast<PFN_CREATE_DXGI_FACTORY2>(
        LookUp(D3D11Api.dxgiModule, "CreateDXGIFactory2"));
    LogResult(log, create2 != nullptr);
    if (create2 != nullptr) {
        LogStep(log, u"IDXGIFactory2 を作成します.... ");
        IDXGIFactory2* factory = nullptr;
        HRESULT hr = create2(0, IID_IDXGIFactory2, reinterpret_cast<void**>(&factory));
        bool ok = SUCCEEDED(hr) && factory != nullptr;
        LogResult(log, ok);
        if (ok) {
            // The three pointers name one object and share its single reference. Only one of them
            // may be released, which G_DXGI_ReleaseFactory does through factory.
            D3D11Api.factory2 = factory;
            D3D11Api.factory1 = factory;
            D3D11Api.factory = factory;
        }
    }

    // Reached with a null factory both when the newer entry does not exist and when it exists but
    // its call failed.
    if (D3D11Api.factory == nullptr) {
        LogStep(log, u"API CreateDXGIFactory1 のアドレスを取得します.... ");
        auto create1 = reinterpret_cast<PFN_CREATE_DXGI_FACTORY1>(
            LookUp(D3D11Api.dxgiModule, "CreateDXGIFactory1"));
        LogResult(log, create1 != nullptr);
        if (create1 != nullptr) {
            LogStep(log, u"IDXGIFactory1 を作成します.... ");
            IDXGIFactory1* factory = nullptr;
            HRESULT hr = create1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory));
            bool ok = SUCCEEDED(hr) && factory != nullptr;
            LogResult(log, ok);
            if (ok) {
                // factory2 stays null on this path, so G_DXGI_CreateSwapChainForHwnd will answer
                // kNoObject and a swap chain has to come from G_DXGI_CreateSwapChain.
                D3D11Api.factory1 = factory;
                D3D11Api.factory = factory;
            }
        }
    }

    if (D3D11Api.factory == nullptr) {
        LogStep(log, u"API CreateDXGIFactory のアドレスを取得します.... ");
        auto create = reinterpret_cast<PFN_CREATE_DXGI_FACTORY>(
            LookUp(D3D11Api.dxgiModule, "CreateDXGIFactory"));
        LogResult(log, create != nullptr);
        // This is the oldest entry, so there is nothing left to fall back to.
        if (create == nullptr) return -1;
        LogStep(log, u"IDXGIFactory を作成します.... ");
        IDXGIFactory* factory = nullptr;
        HRESULT hr = create(IID_IDXGIFactory, reinterpret_cast<void**>(&factory));
        bool ok = SUCCEEDED(hr) && factory != nullptr;
        LogResult(log, ok);
        if (!ok) return -1;
        D3D11Api.factory = factory;
    }

    // The line names the factory interface as it always has in the log.
    LogStep(log, u"API CreateDXGIFactory6 のアドレスを取得します.... ");
    IDXGIFactory6* factory6 = nullptr;
    // A successful query adds a reference of its own, unlike the plain copies above, and so
    // factory6 is released separately.
    if (FAILED(D3D11Api.factory->QueryInterface(IID_IDXGIFactory6,
                                                reinterpret_cast<void**>(&factory6))))
        factory6 = nullptr;
    // Null here makes GetAdapter use the plain enumeration order.
    D3D11Api.factory6 = factory6;
    LogResult(log, factory6 != nullptr);
    return 0;
}

// Gives back two references at most: the one from the query for factory6 and the one from the
// creation.
int G_DXGI_ReleaseFactory() {
    ReleaseAndNull(D3D11Api.factory6);
    ReleaseAndNull(D3D11Api.factory);
    // These were copies of factory without references of their own. Releasing them too would take
    // off references that nobody added, so they are just cleared.
    D3D11Api.factory1 = nullptr;
    D3D11Api.factory2 = nullptr;
    return 0;
}

int G_DXGI_HasFactory() {
    return D3D11Api.factory != nullptr ? 1 : 0;
}

int G_DXGI_HasFactory6() {
    return D3D11Api.factory6 != nullptr ? 1 : 0;
}

// An index past the last adapter gives an error code, which the enumeration loop takes as its end.
// kNoObject is negative, so callers that test FAILED and callers that compare with S_OK both see a
// failure.
HRESULT G_DXGI_EnumAdapters(UINT index, IDXGIAdapter** adapter) {
    if (D3D11Api.factory == nullptr) return kNoObject;
    return D3D11Api.factory->EnumAdapters(index, adapter);
}

// riid decides which interface is written to adapter, so the pointer behind the void** must be of
// that same type.
HRESULT G_DXGI_EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                          void** adapter) {
    if (D3D11Api.factory6 == nullptr) return kNoObject;
    return D3D11Api.factory6->EnumAdapterByGpuPreference(index, preference, riid, adapter);
}

HRESULT G_DXGI_MakeWindowAssociation(HWND window, UINT flags) {
    if (D3D11Api.factory == nullptr) return kNoObject;
    return D3D11Api.factory->MakeWindowAssociation(window, flags);
}

// Uses the device of the record, so it can succeed only after G_D3D11_CreateDevice.
// G_DXGI_CreateSwapChainForHwnd instead takes its device from the caller and needs factory2.
HRESULT G_DXGI_CreateSwapChain(DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) {
    if (D3D11Api.factory == nullptr || D3D11Api.device == nullptr) return kNoObject;
    return D3D11Api.factory->CreateSwapChain(D3D11Api.device, desc, swapChain);
}

HRESULT G_DXGI_CreateSwapChainForHwnd(IUnknown* device, HWND window,
                                      const DXGI_SWAP_CHAIN_DESC1* desc,
                                      const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                      IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) {
    if (D3D11Api.factory2 == nullptr) return kNoObject;
    return D3D11Api.factory2->CreateSwapChainForHwnd(device, window, desc, fullscreenDesc,
                                                     restrictToOutput, swapChain);
}

// ---- Adapters and device ----

int G_D3D11_EnumerateAdapters() {
    D3D11AdapterTableRecord& table = D3D11AdapterTable;
    // The table is filled once and then reused while this flag stays set. The failure returns
    // below leave the flag at 0, so a later call tries again.
    if (table.enumerated != 0) return 0;

    bool ownFactory = false;
    // Can run before the graphics start: without a factory it loads the library and makes one for
    // the length of this call. A factory that was already there is used and left in place.
    if (D3D11Api.factory == nullptr) {
        if (G_DXGI_LoadLibrary(1) < 0) return -1;
        if (G_DXGI_CreateFactory(1) < 0) {
            G_DXGI_FreeLibrary(1);
            return -1;
        }
        ownFactory = true;
    }

    WriteLogTextUtf16(u"IDXGIAdapter を列挙\n");
    table.adapterCount = 0;
    while (table.adapterCount < kD3D11MaxAdapters) {
        // adapterCount serves as index and as count. It goes up only after the entry is filled, so
        // a loop that breaks off leaves just complete entries counted.
        int index = table.adapterCount;
        IDXGIAdapter* adapter = nullptr;
        if (GetAdapter(static_cast<UINT>(index), &adapter) != S_OK || adapter == nullptr) break;
        D3D11AdapterInfo& info = table.adapters[index];
        // Sets outputCount to 0 for the inner loop and leaves zeros in the description should the
        // query below fail.
        info = {};
        G_DXGI_GetAdapterDesc(adapter, &info.desc);
        info.desc.Description[127] = 0;  // a description that fills the field still ends
        // Shifting by 20 turns bytes into megabytes: 8,589,934,592 bytes are printed as 8192.
        WriteLogFormatUtf16(u"\tAdapter No.%d Desc:%s  VRAM:%dMB", index, info.desc.Description,
                            static_cast<int>(info.desc.DedicatedVideoMemory >> 20));
        // Same scheme as the outer loop: the array size bounds it, and the first index without an
        // output ends it.
        while (info.outputCount < kD3D11MaxOutputs) {
            IDXGIOutput* output = nullptr;
            if (G_DXGI_EnumOutputs(adapter, static_cast<UINT>(info.outputCount), &output) != S_OK ||
                output == nullptr)
                break;
            DXGI_OUTPUT_DESC& desc = info.outputs[info.outputCount];
            G_DXGI_GetOutputDesc(output, &desc);
            desc.DeviceName[31] = 0;
            WriteLogFormatUtf16(u"\t\tOutput Device No.%d Name:%s ( %d, %d )-( %d, %d )",
                                info.outputCount, desc.DeviceName, desc.DesktopCoordinates.left,
                                desc.DesktopCoordinates.top, desc.DesktopCoordinates.right,
                                desc.DesktopCoordinates.bottom);
            // The description has been copied into the table, so the interface is not needed after
            // this step.
            G_D3D_ReleaseObject(output);
            ++info.outputCount;
        }
        G_D3D_ReleaseObject(adapter);
        ++table.adapterCount;
    }

    // Undo what this call set up, the factory before the library that holds its code.
    if (ownFactory) {
        G_DXGI_ReleaseFactory();
        G_DXGI_FreeLibrary(1);
    }
    // Set even when no adapter was found; an empty table counts as a finished result.
    table.enumerated = 1;
    return 0;
}

// Works in three stages: keep the current adapter if one of its outputs holds the whole rectangle,
// else take the first adapter with such an output, else the one with the largest overlap. It reads
// only the table, so with an empty table it returns current unchanged.
int G_D3D11_ChooseAdapterForRect(const RECT& rect, int current) {
    const D3D11AdapterTableRecord& table = D3D11AdapterTable;
    auto holds = [&](int adapter) {
        // current comes from outside and may lie beyond the table, for example when the table is
        // empty, so the index is checked before it is used.
        if (adapter < 0 || adapter >= table.adapterCount) return false;
        const D3D11AdapterInfo& info = table.adapters[adapter];
        for (int o = 0; o < info.outputCount; ++o) {
            if (Contains(info.outputs[o].DesktopCoordinates, rect)) return true;
        }
        return false;
    };
    // Asked first so that a window lying fully on the current adapter keeps it, even if an adapter
    // with a lower index would hold the rectangle too.
    if (holds(current)) return current;
    for (int a = 0; a < table.adapterCount; ++a) {
        if (holds(a)) return a;
    }
    // Stays the answer when the rectangle overlaps nothing, for instance with a window moved off
    // the screens.
    int best = current;
    long long bestArea = 0;
    for (int a = 0; a < table.adapterCount; ++a) {
        const D3D11AdapterInfo& info = table.adapters[a];
        RECT bound{};
        for (int o = 0; o < info.outputCount; ++o) {
            if (info.outputs[o].AttachedToDesktop) bound = info.outputs[o].DesktopCoordinates;
        }
        RECT part = rect;
        ClipRectangle(&part, &bound);
        // Widened before the subtraction, because the product can pass 32 bits: 65,536 by 65,536
        // is already 2^32.
        long long width = static_cast<long long>(part.right) - part.left;
        long long height = static_cast<long long>(part.bottom) - part.top;
        // A rectangle the clip left inverted has no area.
        long long area = width > 0 && height > 0 ? width * height : 0;
        // Strictly greater, so a tie goes to the lower index. For a rectangle from 1600,0 to
        // 2600,1000 across screens that meet at x = 1920, the left one gets 320 x 1000 = 320,000
        // and the right one 680 x 1000 = 680,000, so the right one wins.
        if (area > bestArea) {
            bestArea = area;
            best = a;
        }
    }
    return best;
}

// Needs d3d11.dll loaded and a DXGI factory in place; without the factory the adapter step fails.
// The adapter table should be filled as well, or the choice just keeps the present index. Returns
// 0 with device and context both set, or -1 with the device objects released.
int G_D3D11_CreateDevice() {
    if (D3D11Api.d3d11Module == nullptr) return -1;
    if (IsWindowedMode() == 1 || GetFullScreenResolutionModeInEffect() == 0)
        SetDesktopCompositionEnabled(1);

    WriteLogTextUtf16(u"API D3D11CreateDevice のアドレスを取得します.... ");
    auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
        LookUp(D3D11Api.d3d11Module, "D3D11CreateDevice"));
    if (create == nullptr) {
        WriteLogTextUtf16(u"失敗\n");
        return -1;
    }
    WriteLogTextUtf16(u"成功\n");

    WriteLogTextUtf16(u"IDXGIAdapter を取得します.... ");
    // The result is stored, so the next creation starts from the adapter in use now and changes it
    // only when the window's place calls for it.
    D3D11Api.chosenAdapter =
        G_D3D11_ChooseAdapterForRect(MainWindow.clientRectOnScreen, D3D11Api.chosenAdapter);
    IDXGIAdapter* adapter = nullptr;
    // Goes through the same index order as the table the index was taken from.
    HRESULT hr = GetAdapter(static_cast<UINT>(D3D11Api.chosenAdapter), &adapter);
    if (FAILED(hr) || adapter == nullptr) {
        WriteLogTextUtf16(u"失敗\n");
        ReleaseDeviceObjects();
        return -1;
    }
    // Takes over the reference from the enumeration, so from here on the release functions have to
    // give it back.
    D3D11Api.adapter = adapter;
    WriteLogTextUtf16(u"成功\n");

    // The newer adapter interfaces are optional: whichever is missing stays null, and the creation
    // goes on with the base adapter.
    AskAdapter(D3D11Api.adapter, IID_IDXGIAdapter1, u"IDXGIAdapter1 を取得します.... ",
               &D3D11Api.adapter1);
    AskAdapter(D3D11Api.adapter1, IID_IDXGIAdapter2, u"IDXGIAdapter2 を取得します.... ",
               &D3D11Api.adapter2);
    AskAdapter(D3D11Api.adapter2, IID_IDXGIAdapter3, u"IDXGIAdapter3 を取得します.... ",
               &D3D11Api.adapter3);
    AskAdapter(D3D11Api.adapter3, IID_IDXGIAdapter4, u"IDXGIAdapter4 を取得します.... ",
               &D3D11Api.adapter4);

    WriteLogTextUtf16(u"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
    WriteLogTextUtf16(u"ID3D11Device オブジェクトを取得します.... ");
    // The order is the order of preference. Nothing below 11_0 is listed, so a GPU that offers
    // less makes the creation fail rather than yield a weaker device.
    static const D3D_FEATURE_LEVEL kLevels[2] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D_FEATURE_LEVEL level = static_cast<D3D_FEATURE_LEVEL>(0);
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    // With an explicit adapter the driver type has to be UNKNOWN; Direct3D refuses any other
    // combination. SINGLETHREADED switches off the device's own locking, so its calls must not
    // overlap between threads. Calls that start on a loader thread therefore need the way through
    // RunOnDeviceThread.
    hr = create(D3D11Api.adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                D3D11_CREATE_DEVICE_SINGLETHREADED, kLevels, 2, D3D11_SDK_VERSION, &device, &level,
                &context);
    // Stored before the result is checked, so that the failure path can release whatever the call
    // did hand out.
    D3D11Api.device = device;
    D3D11Api.context = context;
    if (hr != S_OK || device == nullptr || context == nullptr) {
        WriteLogTextUtf16(u"失敗\n");
        ReleaseDeviceObjects();
        return -1;
    }
    // Tells which of the two listed levels was granted.
    D3D11Api.featureLevel = static_cast<int>(level);
    WriteLogTextUtf16(u"成功\n");

    WriteLogTextUtf16(u"IDXGIDevice1 を取得します.... ");
    IDXGIDevice1* dxgiDevice = nullptr;
    // Optional as well: without this interface the frame latency keeps its default and the
    // function still returns 0.
    if (FAILED(device->QueryInterface(IID_IDXGIDevice1, reinterpret_cast<void**>(&dxgiDevice))))
        dxgiDevice = nullptr;
    D3D11Api.dxgiDevice1 = dxgiDevice;
    WriteLogTextUtf16(dxgiDevice != nullptr ? u"成功\n" : u"失敗\n");
    if (dxgiDevice != nullptr) {
        // Lets at most one frame wait in the queue instead of the usual three, which shortens the
        // delay between input and picture.
        dxgiDevice->SetMaximumFrameLatency(1);
        // The log has always spelt the method so.
        WriteLogTextUtf16(u"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
    }
    return 0;
}

// Returns the device, adapters and factory, but leaves both libraries loaded. Since the factory
// goes too, G_DXGI_CreateFactory has to run again before a new device can be made. The live counts
// are not reset here.
int G_D3D11_ReleaseDevice() {
    if (D3D11Api.context != nullptr) {
        // Unbinds everything from the pipeline, so the context no longer holds references to
        // resources. The flush then lets the runtime carry out destructions it had put off. Both
        // need the context, so they come before its release.
        D3D11Api.context->ClearState();
        D3D11Api.context->Flush();
    }
    ReleaseAndNull(D3D11Api.context);
    // Came from QueryInterface with a reference of its own; left unreleased, it would keep the
    // device alive.
    ReleaseAndNull(D3D11Api.dxgiDevice1);
    ReleaseAndNull(D3D11Api.device);
    ReleaseAndNull(D3D11Api.adapter);
    ReleaseAndNull(D3D11Api.adapter1);
    ReleaseAndNull(D3D11Api.adapter2);
    ReleaseAndNull(D3D11Api.adapter3);
    ReleaseAndNull(D3D11Api.adapter4);
    G_DXGI_ReleaseFactory();
    return 0;
}

int G_D3D11_DeviceExists() {
    return D3D11Api.device != nullptr ? 1 : 0;
}

// Lowers the request to what colour and depth formats both support. With 8 samples at quality 5, a
// colour format that stops at 4 samples with 17 levels and a depth format with 1 level there, the
// result is 4 samples at quality 0. A return of 0 may also mean that the count fell to 1; -1 means
// that there is no device or that strict ruled out lowering.
int G_D3D11_AdjustMultiSampleSettingsDirect(DXGI_FORMAT format, UINT* sampleCount, UINT* quality,
                                            int strict) {
    // Handled before the device test, so a request without multisampling succeeds even when no
    // device exists yet.
    if (*sampleCount <= 1) {
        // 0 would be no sampling at all: the screen always has one sample.
        if (*sampleCount == 0) *sampleCount = 1;
        *quality = 0;
        return 0;
    }
    if (D3D11Api.device == nullptr) return -1;
    UINT colorLevels = 0;
    UINT depthLevels = 0;
    int fit = FitSampleCount(format, sampleCount, &colorLevels, strict);
    // Covers two outcomes: 0 with the count at 1, a valid setting without multisampling, and -1
    // from strict. Quality must be 0 in both.
    if (fit <= 0) {
        *quality = 0;
        return fit;
    }
    // A colour target and its depth buffer must have the same sample count, so the depth search
    // starts from the count the colour format accepted and can only lower it further.
    fit = FitSampleCount(DXGI_FORMAT_D16_UNORM, sampleCount, &depthLevels, strict);
    if (fit <= 0) {
        *quality = 0;
        return fit;
    }
    // When the depth format lowered the count, the colour levels belong to a higher count: ask
    // again at the count that is kept.
    UINT levelsAtCount = 0;
    if (D3D11Api.device->CheckMultisampleQualityLevels(format, *sampleCount, &levelsAtCount) ==
            S_OK &&
        levelsAtCount > 0)
        colorLevels = levelsAtCount;
    // Valid qualities run from 0 to levels - 1. Both level numbers are at least 1 here, because a
    // fit of 1 demands it, so the unsigned subtraction cannot wrap.
    UINT limit = (colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
    if (*quality > limit) *quality = limit;
    return 0;
}

int G_D3D11_AdjustMultiSampleSettings(DXGI_FORMAT format, UINT* sampleCount, UINT* quality,
                                      int strict, int loaderThread) {
    // The lambda copies the pointers, not the values behind them. sampleCount and quality must
    // therefore stay valid until it has run, as the results are written through them.
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D11_AdjustMultiSampleSettingsDirect(format, sampleCount, quality, strict);
    });
}

int G_D3D11_DumpObjectCounts() {
    // Indexed by D3D11LiveObjectKind, so the lines have to stand in the order of that enumeration;
    // a new kind needs its entry at the matching place.
    static const char16_t* const kLines[kD3D11LiveKindCount] = {
        u"ID3D11Buffer : %d",
        u"ID3D11Texture1D : %d",
        u"ID3D11Texture2D : %d",
        u"ID3D11Texture3D : %d",
        u"ID3D11ShaderResourceView : %d",
        u"ID3D11RenderTargetView : %d",
        u"ID3D11DepthStencilView : %d",
        u"ID3D11InputLayout : %d",
        u"ID3D11VertexShader : %d",
        nullptr,  // geometry shaders are counted but not listed
        u"ID3D11PixelShader : %d",
        u"ID3D11BlendState : %d",
        u"ID3D11DepthStencilState : %d",
        u"ID3D11RasterizerState : %d",
        u"ID3D11SamplerState : %d",
    };
    WriteLogTextUtf16(u"Direct3D11 のオブジェクト数を出力\n");
    int total = 0;
    for (int kind = 0; kind < kD3D11LiveKindCount; ++kind) {
        int count = D3D11Api.counters.counts[kind];
        // Skipped kinds are missing from the total too. With 3 buffers and 2 geometry shaders
        // alive, the total printed is 3.
        if (kLines[kind] == nullptr || count <= 0) continue;
        WriteLogFormatUtf16(kLines[kind], count);
        total += count;
    }
    return WriteLogFormatUtf16(u"Direct3D11 のオブジェクト合計数 : %d", total);
}

// ---- Object wrappers ----

HRESULT G_DXGI_EnumOutputs(IDXGIAdapter* adapter, UINT index, IDXGIOutput** output) {
    if (adapter == nullptr) return kNoObject;
    return adapter->EnumOutputs(index, output);
}

HRESULT G_DXGI_GetAdapterDesc(IDXGIAdapter* adapter, DXGI_ADAPTER_DESC* desc) {
    if (adapter == nullptr) return kNoObject;
    return adapter->GetDesc(desc);
}

HRESULT G_DXGI_GetOutputDesc(IDXGIOutput* output, DXGI_OUTPUT_DESC* desc) {
    if (output == nullptr) return kNoObject;
    return output->GetDesc(desc);
}

void G_D3D11_GetRenderTargetViewDesc(ID3D11RenderTargetView* view,
                                     D3D11_RENDER_TARGET_VIEW_DESC* desc) {
    // Without a view *desc is left as it was, and nothing is returned to tell so; the caller
    // should set it beforehand if the view may be null.
    if (view != nullptr) view->GetDesc(desc);
}

void G_D3D11_GetViewResource(ID3D11View* view, ID3D11Resource** resource) {
    // GetResource adds a reference that the caller has to release. With a null view *resource is
    // not written.
    if (view != nullptr) view->GetResource(resource);
}

HRESULT G_DXGI_WaitForVBlank(IDXGIOutput* output) {
    if (output == nullptr) return kNoObject;
    return output->WaitForVBlank();
}

// The buffer is counted as a 2D texture whatever riid asks for, so it should be fetched as one and
// given back through G_D3D11_ReleaseTexture2D to keep the count balanced.
HRESULT G_DXGI_GetSwapChainBuffer(IDXGISwapChain* swapChain, UINT buffer, REFIID riid,
                                  void** surface) {
    if (swapChain == nullptr) return kNoObject;
    HRESULT hr = swapChain->GetBuffer(buffer, riid, surface);
    CountCreated(hr, kD3D11LiveTexture2D);
    return hr;
}

// The output arrives with a reference that belongs to the caller.
HRESULT G_DXGI_GetContainingOutput(IDXGISwapChain* swapChain, IDXGIOutput** output) {
    if (swapChain == nullptr) return kNoObject;
    return swapChain->GetContainingOutput(output);
}

HRESULT G_D3D_CallGetDesc(IDXGISwapChain* swapChain, DXGI_SWAP_CHAIN_DESC* desc) {
    if (swapChain == nullptr) return kNoObject;
    return swapChain->GetDesc(desc);
}

// The code is passed on unchanged, and success can be more than S_OK: an occluded window, for one,
// answers with a status code that FAILED does not catch.
HRESULT G_DXGI_Present(IDXGISwapChain* swapChain, UINT syncInterval, UINT flags) {
    if (swapChain == nullptr) return kNoObject;
    return swapChain->Present(syncInterval, flags);
}

// References to the old back buffers, and views made on them, must be released first, or DXGI
// refuses the resize.
HRESULT G_DXGI_ResizeBuffers(IDXGISwapChain* swapChain, UINT bufferCount, UINT width, UINT height,
                             DXGI_FORMAT format, UINT flags) {
    if (swapChain == nullptr) return kNoObject;
    return swapChain->ResizeBuffers(bufferCount, width, height, format, flags);
}

HRESULT G_DXGI_SetFullscreenState(IDXGISwapChain* swapChain, BOOL fullscreen, IDXGIOutput* target) {
    if (swapChain == nullptr) return kNoObject;
    return swapChain->SetFullscreenState(fullscreen, target);
}

void G_D3D11_GetTexture2DDesc(ID3D11Texture2D* texture, D3D11_TEXTURE2D_DESC* desc) {
    // Like the other description getters without a result, this leaves *desc untouched for a null
    // object.
    if (texture != nullptr) texture->GetDesc(desc);
}

// ---- Immediate context ----

namespace {
// Null before the device is created and after it is released, which is why the wrappers test it on
// each call. The immediate context must not be used by two threads at once.
ID3D11DeviceContext* Context() {
    return D3D11Api.context;
}
}  // namespace

void G_D3D11_CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount) {
    // Counted before the context test, as in the other setters: the number tells how many state
    // calls were asked for, including those dropped for want of a context.
    ++D3D11DrawCounters.stateChanges;
    // A null shader is passed on, since that is how a stage is switched off; only the context
    // itself is tested.
    if (Context() != nullptr) Context()->CSSetShader(shader, classInstances, classInstanceCount);
}

// Clears and copies raise neither of the two counters. A null view is skipped, so a screen without
// a depth buffer needs no special case in the caller.
void G_D3D11_ClearDepthStencilViewDirect(ID3D11DepthStencilView* view, UINT clearFlags, FLOAT depth,
                                         UINT8 stencil) {
    if (Context() != nullptr && view != nullptr)
        Context()->ClearDepthStencilView(view, clearFlags, depth, stencil);
}

int G_D3D11_ClearDepthStencilView(ID3D11DepthStencilView* view, UINT clearFlags, FLOAT depth,
                                  UINT8 stencil, int loaderThread) {
    // The void call is wrapped to return 0, as the dispatcher hands back a result. That 0 does not
    // tell whether anything was cleared.
    return RunOnDeviceThread(loaderThread, [=] {
        G_D3D11_ClearDepthStencilViewDirect(view, clearFlags, depth, stencil);
        return 0;
    });
}

void G_D3D11_ClearRenderTargetViewDirect(ID3D11RenderTargetView* view, const FLOAT color[4]) {
    if (Context() != nullptr && view != nullptr) Context()->ClearRenderTargetView(view, color);
}

int G_D3D11_ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4],
                                  int loaderThread) {
    // An array parameter is really a pointer, so the capture copies the address and not the four
    // floats. They have to stay in place until the lambda has run.
    return RunOnDeviceThread(loaderThread, [=] {
        G_D3D11_ClearRenderTargetViewDirect(view, color);
        return 0;
    });
}

void G_D3D11_CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    // Checks the context but not the two resources, so the caller must pass both.
    if (Context() != nullptr) Context()->CopyResource(destination, source);
}

void G_D3D11_DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->DSSetShader(shader, classInstances, classInstanceCount);
}

void G_D3D11_Draw(UINT vertexCount, UINT startVertex) {
    // Counts calls, not vertices, and counts them even when no context is there to draw.
    ++D3D11DrawCounters.drawCalls;
    if (Context() != nullptr) Context()->Draw(vertexCount, startVertex);
}

void G_D3D11_DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) {
    ++D3D11DrawCounters.drawCalls;
    // baseVertex is added to each index read from the buffer: with 100, an index of 3 fetches
    // vertex 103. It is signed, so it may also move the indices down.
    if (Context() != nullptr) Context()->DrawIndexed(indexCount, startIndex, baseVertex);
}

void G_D3D11_GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->GSSetShader(shader, classInstances, classInstanceCount);
}

void G_D3D11_HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->HSSetShader(shader, classInstances, classInstanceCount);
}

void G_D3D11_IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->IASetIndexBuffer(buffer, format, offset);
}

void G_D3D11_IASetInputLayout(ID3D11InputLayout* layout) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->IASetInputLayout(layout);
}

void G_D3D11_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->IASetPrimitiveTopology(topology);
}

void G_D3D11_IASetVertexBuffers(UINT startSlot, UINT bufferCount, ID3D11Buffer* const* buffers,
                                const UINT* strides, const UINT* offsets) {
    ++D3D11DrawCounters.stateChanges;
    // The three arrays run in parallel and need bufferCount entries each; entry i belongs to slot
    // startSlot + i.
    if (Context() != nullptr)
        Context()->IASetVertexBuffers(startSlot, bufferCount, buffers, strides, offsets);
}

// On success the resource stays mapped until an Unmap for the same subresource. On kNoObject the
// mapped record is not written, so its data pointer must not be used without checking the result.
HRESULT G_D3D11_MapDirect(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType,
                          UINT mapFlags, D3D11_MAPPED_SUBRESOURCE* mapped) {
    if (Context() == nullptr || resource == nullptr) return kNoObject;
    return Context()->Map(resource, subresource, mapType, mapFlags, mapped);
}

HRESULT G_D3D11_Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                    D3D11_MAPPED_SUBRESOURCE* mapped, int loaderThread) {
    // mapped is captured as a pointer and filled when the lambda runs, so the record must outlive
    // the call on the device thread.
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D11_MapDirect(resource, subresource, mapType, mapFlags, mapped);
    });
}

void G_D3D11_OMSetBlendState(ID3D11BlendState* state, const FLOAT blendFactor[4], UINT sampleMask) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->OMSetBlendState(state, blendFactor, sampleMask);
}

void G_D3D11_OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->OMSetDepthStencilState(state, stencilRef);
}

void G_D3D11_OMSetRenderTargets(UINT viewCount, ID3D11RenderTargetView* const* views,
                                ID3D11DepthStencilView* depthStencilView) {
    ++D3D11DrawCounters.stateChanges;
    // Sets colour targets and depth view together; passing null for the depth view unbinds the one
    // that was set before.
    if (Context() != nullptr) Context()->OMSetRenderTargets(viewCount, views, depthStencilView);
}

void G_D3D11_PSSetConstantBuffers(UINT startSlot, UINT bufferCount, ID3D11Buffer* const* buffers) {
    ++D3D11DrawCounters.stateChanges;
    // Touches only the slots from startSlot on, bufferCount of them; the other slots keep their
    // buffers.
    if (Context() != nullptr) Context()->PSSetConstantBuffers(startSlot, bufferCount, buffers);
}

void G_D3D11_PSSetSamplers(UINT startSlot, UINT samplerCount, ID3D11SamplerState* const* samplers) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->PSSetSamplers(startSlot, samplerCount, samplers);
}

void G_D3D11_PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->PSSetShader(shader, classInstances, classInstanceCount);
}

void G_D3D11_PSSetShaderResources(UINT startSlot, UINT viewCount,
                                  ID3D11ShaderResourceView* const* views) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->PSSetShaderResources(startSlot, viewCount, views);
}

void G_D3D11_RSSetState(ID3D11RasterizerState* state) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->RSSetState(state);
}

void G_D3D11_RSSetViewports(UINT viewportCount, const D3D11_VIEWPORT* viewports) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->RSSetViewports(viewportCount, viewports);
}

void G_D3D11_ResolveSubresource(ID3D11Resource* destination, UINT destinationSubresource,
                                ID3D11Resource* source, UINT sourceSubresource,
                                DXGI_FORMAT format) {
    // Turns a multisampled source into a single-sampled destination. Only the context is tested,
    // so both resources must be given.
    if (Context() != nullptr)
        Context()->ResolveSubresource(destination, destinationSubresource, source,
                                      sourceSubresource, format);
}

int G_D3D11_Unmap(ID3D11Resource* resource, UINT subresource, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        // The tests stand inside the lambda, so they look at the context as it is when the work
        // runs, not when it was handed over.
        if (Context() != nullptr && resource != nullptr) Context()->Unmap(resource, subresource);
        return 0;
    });
}

void G_D3D11_UpdateSubresourceDirect(ID3D11Resource* destination, UINT destinationSubresource,
                                     const D3D11_BOX* box, const void* data, UINT rowPitch,
                                     UINT depthPitch) {
    // rowPitch is in bytes: a tightly packed row of 256 pixels at 4 bytes each needs 1024. A null
    // box means the whole subresource.
    if (Context() != nullptr && destination != nullptr)
        Context()->UpdateSubresource(destination, destinationSubresource, box, data, rowPitch,
                                     depthPitch);
}

int G_D3D11_UpdateSubresource(ID3D11Resource* destination, UINT destinationSubresource,
                              const D3D11_BOX* box, const void* data, UINT rowPitch,
                              UINT depthPitch, int loaderThread) {
    // Copies the addresses of box and data, not the pixels. The caller has to keep both alive and
    // unchanged until the lambda has run.
    return RunOnDeviceThread(loaderThread, [=] {
        G_D3D11_UpdateSubresourceDirect(destination, destinationSubresource, box, data, rowPitch,
                                        depthPitch);
        return 0;
    });
}

void G_D3D11_VSSetConstantBuffers(UINT startSlot, UINT bufferCount, ID3D11Buffer* const* buffers) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->VSSetConstantBuffers(startSlot, bufferCount, buffers);
}

void G_D3D11_VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const* classInstances,
                         UINT classInstanceCount) {
    ++D3D11DrawCounters.stateChanges;
    if (Context() != nullptr) Context()->VSSetShader(shader, classInstances, classInstanceCount);
}

// ---- Device ----

namespace {
// Read afresh for each call, because the device can be released and created again during the run.
ID3D11Device* Device() {
    return D3D11Api.device;
}

// A counted create on the device: without a device no call and kNoObject, else the method's
// answer, counted.
template <typename Create>
HRESULT CountedCreate(D3D11LiveObjectKind kind, Create create) {
    ID3D11Device* device = Device();
    if (device == nullptr) return kNoObject;
    const HRESULT hr = create(device);
    CountCreated(hr, kind);
    return hr;
}
}  // namespace

HRESULT G_D3D11_CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
    // Without a device *support is not written, so the result has to be checked before the flags
    // are read.
    if (Device() == nullptr) return kNoObject;
    return Device()->CheckFormatSupport(format, support);
}

HRESULT G_D3D11_CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
    // Capturing by reference is fine in these creators because CountedCreate runs the lambda
    // before it returns. The lambdas given to RunOnDeviceThread capture by value instead. Direct3D
    // may hand out the same state object again for an equal description; each such answer is still
    // one counted create that needs its own release.
    return CountedCreate(kD3D11LiveBlendState,
                         [&](ID3D11Device* d) { return d->CreateBlendState(desc, state); });
}

HRESULT G_D3D11_CreateBufferDirect(const D3D11_BUFFER_DESC* desc,
                                   const D3D11_SUBRESOURCE_DATA* initialData,
                                   ID3D11Buffer** buffer) {
    return CountedCreate(kD3D11LiveBuffer, [&](ID3D11Device* d) {
        return d->CreateBuffer(desc, initialData, buffer);
    });
}

HRESULT G_D3D11_CreateBuffer(const D3D11_BUFFER_DESC* desc,
                             const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Buffer** buffer,
                             int loaderThread) {
    // desc, initialData and buffer travel as pointers, so all three targets must remain valid
    // until the device thread has done the work.
    return RunOnDeviceThread(loaderThread,
                             [=] { return G_D3D11_CreateBufferDirect(desc, initialData, buffer); });
}

HRESULT G_D3D11_CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                        ID3D11DepthStencilState** state) {
    // The state creators and the input layout creator have no loaderThread form, so their callers
    // must already be where the device may be used.
    return CountedCreate(kD3D11LiveDepthStencilState,
                         [&](ID3D11Device* d) { return d->CreateDepthStencilState(desc, state); });
}

HRESULT G_D3D11_CreateDepthStencilViewDirect(ID3D11Resource* resource,
                                             const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                             ID3D11DepthStencilView** view) {
    return CountedCreate(kD3D11LiveDepthStencilView, [&](ID3D11Device* d) {
        // The view holds a reference to its resource: releasing the texture first does not free
        // its memory while the view lives, though the texture count drops at once.
        return d->CreateDepthStencilView(resource, desc, view);
    });
}

HRESULT G_D3D11_CreateDepthStencilView(ID3D11Resource* resource,
                                       const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                       ID3D11DepthStencilView** view, int loaderThread) {
    return RunOnDeviceThread(
        loaderThread, [=] { return G_D3D11_CreateDepthStencilViewDirect(resource, desc, view); });
}

HRESULT G_D3D11_CreateGeometryShaderDirect(const void* code, SIZE_T codeSize,
                                           ID3D11ClassLinkage* linkage,
                                           ID3D11GeometryShader** shader) {
    return CountedCreate(kD3D11LiveGeometryShader, [&](ID3D11Device* d) {
        return d->CreateGeometryShader(code, codeSize, linkage, shader);
    });
}

HRESULT G_D3D11_CreateGeometryShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                                     ID3D11GeometryShader** shader, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D11_CreateGeometryShaderDirect(code, codeSize, linkage, shader);
    });
}

HRESULT G_D3D11_CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT elementCount,
                                  const void* code, SIZE_T codeSize, ID3D11InputLayout** layout) {
    // code has to be the compiled vertex shader the layout is meant for, as Direct3D matches the
    // elements against the inputs that shader declares.
    return CountedCreate(kD3D11LiveInputLayout, [&](ID3D11Device* d) {
        return d->CreateInputLayout(elements, elementCount, code, codeSize, layout);
    });
}

// Runs on the calling thread. G_D3D11_CreatePixelShaderArray uses this form, and so must itself be
// called where the device may be used.
HRESULT G_D3D11_CreatePixelShaderDirect(const void* code, SIZE_T codeSize,
                                        ID3D11ClassLinkage* linkage, ID3D11PixelShader** shader) {
    return CountedCreate(kD3D11LivePixelShader, [&](ID3D11Device* d) {
        return d->CreatePixelShader(code, codeSize, linkage, shader);
    });
}

HRESULT G_D3D11_CreatePixelShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                                  ID3D11PixelShader** shader, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D11_CreatePixelShaderDirect(code, codeSize, linkage, shader);
    });
}

HRESULT G_D3D11_CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc,
                                      ID3D11RasterizerState** state) {
    return CountedCreate(kD3D11LiveRasterizerState,
                         [&](ID3D11Device* d) { return d->CreateRasterizerState(desc, state); });
}

HRESULT G_D3D11_CreateRenderTargetViewDirect(ID3D11Resource* resource,
                                             const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                             ID3D11RenderTargetView** view) {
    return CountedCreate(kD3D11LiveRenderTargetView, [&](ID3D11Device* d) {
        return d->CreateRenderTargetView(resource, desc, view);
    });
}

HRESULT G_D3D11_CreateRenderTargetView(ID3D11Resource* resource,
                                       const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                       ID3D11RenderTargetView** view, int loaderThread) {
    return RunOnDeviceThread(
        loaderThread, [=] { return G_D3D11_CreateRenderTargetViewDirect(resource, desc, view); });
}

HRESULT G_D3D11_CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
    return CountedCreate(kD3D11LiveSamplerState,
                         [&](ID3D11Device* d) { return d->CreateSamplerState(desc, state); });
}

HRESULT G_D3D11_CreateShaderResourceViewDirect(ID3D11Resource* resource,
                                               const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                               ID3D11ShaderResourceView** view) {
    return CountedCreate(kD3D11LiveShaderResourceView, [&](ID3D11Device* d) {
        return d->CreateShaderResourceView(resource, desc, view);
    });
}

HRESULT G_D3D11_CreateShaderResourceView(ID3D11Resource* resource,
                                         const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                         ID3D11ShaderResourceView** view, int loaderThread) {
    return RunOnDeviceThread(
        loaderThread, [=] { return G_D3D11_CreateShaderResourceViewDirect(resource, desc, view); });
}

HRESULT G_D3D11_CreateTexture2DDirect(const D3D11_TEXTURE2D_DESC* desc,
                                      const D3D11_SUBRESOURCE_DATA* initialData,
                                      ID3D11Texture2D** texture) {
    return CountedCreate(kD3D11LiveTexture2D, [&](ID3D11Device* d) {
        return d->CreateTexture2D(desc, initialData, texture);
    });
}

HRESULT G_D3D11_CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                const D3D11_SUBRESOURCE_DATA* initialData,
                                ID3D11Texture2D** texture, int loaderThread) {
    return RunOnDeviceThread(
        loaderThread, [=] { return G_D3D11_CreateTexture2DDirect(desc, initialData, texture); });
}

HRESULT G_D3D11_CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                const D3D11_SUBRESOURCE_DATA* initialData,
                                ID3D11Texture3D** texture, int loaderThread) {
    // Two lambdas with different lifetimes: the outer one may run later and holds copies of the
    // pointers, while the inner one refers to those copies and is finished before the outer one
    // returns.
    return RunOnDeviceThread(loaderThread, [=]() -> HRESULT {
        return CountedCreate(kD3D11LiveTexture3D, [&](ID3D11Device* d) {
            return d->CreateTexture3D(desc, initialData, texture);
        });
    });
}

HRESULT G_D3D11_CreateVertexShaderDirect(const void* code, SIZE_T codeSize,
                                         ID3D11ClassLinkage* linkage, ID3D11VertexShader** shader) {
    return CountedCreate(kD3D11LiveVertexShader, [&](ID3D11Device* d) {
        return d->CreateVertexShader(code, codeSize, linkage, shader);
    });
}

HRESULT G_D3D11_CreateVertexShader(const void* code, SIZE_T codeSize, ID3D11ClassLinkage* linkage,
                                   ID3D11VertexShader** shader, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] {
        return G_D3D11_CreateVertexShaderDirect(code, codeSize, linkage, shader);
    });
}

// Stops at the first failure and returns -1 without undoing the earlier ones. If entry 2 of 4
// fails, shaders 0 and 1 exist, are counted and belong to the caller, and slot 3 was never
// written. An array cleared beforehand shows what has to be released. A count of 0 succeeds.
int G_D3D11_CreatePixelShaderArray(const D3D11ShaderCode* entries, ID3D11PixelShader** shaders,
                                   int count) {
    for (int i = 0; i < count; ++i) {
        if (FAILED(G_D3D11_CreatePixelShaderDirect(entries[i].code, entries[i].size, nullptr,
                                                   &shaders[i])))
            return -1;
    }
    return 0;
}

// ---- Counted releases ----

int G_D3D11_ReleaseBlendState(ID3D11BlendState* object) {
    // The kind named here must be the one the matching create used, or one count would drift up
    // and another down. A result of 0 can mean the last reference went or the pointer was null.
    // The caller's pointer is not cleared.
    return CountedRelease(object, kD3D11LiveBlendState);
}
int G_D3D11_ReleaseBuffer(ID3D11Buffer* object) {
    return CountedRelease(object, kD3D11LiveBuffer);
}
int G_D3D11_ReleaseDepthStencilState(ID3D11DepthStencilState* object) {
    return CountedRelease(object, kD3D11LiveDepthStencilState);
}
int G_D3D11_ReleaseDepthStencilView(ID3D11DepthStencilView* object) {
    return CountedRelease(object, kD3D11LiveDepthStencilView);
}
int G_D3D11_ReleaseGeometryShader(ID3D11GeometryShader* object) {
    return CountedRelease(object, kD3D11LiveGeometryShader);
}
int G_D3D11_ReleaseInputLayout(ID3D11InputLayout* object) {
    return CountedRelease(object, kD3D11LiveInputLayout);
}
int G_D3D11_ReleasePixelShader(ID3D11PixelShader* object) {
    return CountedRelease(object, kD3D11LivePixelShader);
}
int G_D3D11_ReleaseRasterizerState(ID3D11RasterizerState* object) {
    return CountedRelease(object, kD3D11LiveRasterizerState);
}
int G_D3D11_ReleaseRenderTargetView(ID3D11RenderTargetView* object) {
    // Gives up the view alone; the caller's own reference to the texture beneath needs a release
    // of its own.
    return CountedRelease(object, kD3D11LiveRenderTargetView);
}
int G_D3D11_ReleaseSamplerState(ID3D11SamplerState* object) {
    return CountedRelease(object, kD3D11LiveSamplerState);
}
int G_D3D11_ReleaseShaderResourceView(ID3D11ShaderResourceView* object) {
    return CountedRelease(object, kD3D11LiveShaderResourceView);
}
int G_D3D11_ReleaseTexture2D(ID3D11Texture2D* object) {
    // Also the way to give back a buffer from G_DXGI_GetSwapChainBuffer, which was counted under
    // this kind.
    return CountedRelease(object, kD3D11LiveTexture2D);
}
int G_D3D11_ReleaseTexture3D(ID3D11Texture3D* object) {
    return CountedRelease(object, kD3D11LiveTexture3D);
}
int G_D3D11_ReleaseVertexShader(ID3D11VertexShader* object) {
    return CountedRelease(object, kD3D11LiveVertexShader);
}

int G_D3D11_ReleaseBufferQueueable(ID3D11Buffer* object, int loaderThread) {
    // Only the object's address is captured, so the caller must treat the pointer as gone once it
    // has called this. The live count falls when the lambda runs, which can be later than the
    // call.
    return RunOnDeviceThread(loaderThread, [=] { return G_D3D11_ReleaseBuffer(object); });
}
int G_D3D11_ReleaseDepthStencilViewQueueable(ID3D11DepthStencilView* object, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return G_D3D11_ReleaseDepthStencilView(object); });
}
int G_D3D11_ReleasePixelShaderQueueable(ID3D11PixelShader* object, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return G_D3D11_ReleasePixelShader(object); });
}
int G_D3D11_ReleaseTexture2DQueueable(ID3D11Texture2D* object, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return G_D3D11_ReleaseTexture2D(object); });
}
int G_D3D11_ReleaseTexture3DQueueable(ID3D11Texture3D* object, int loaderThread) {
    return RunOnDeviceThread(loaderThread, [=] { return G_D3D11_ReleaseTexture3D(object); });
}
int G_D3D11_ReleaseVertexShaderQueueable(ID3D11VertexShader* object, int loaderThread) {
    // The null test sits in CountedRelease, so a null object can be passed through here and gives
    // 0.
    return RunOnDeviceThread(loaderThread, [=] { return G_D3D11_ReleaseVertexShader(object); });
}

}  // namespace ZiDaz
