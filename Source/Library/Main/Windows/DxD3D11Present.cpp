/*
 * Turns windows into DXGI swap chains and brings the finished screen into them once a frame.
 * Window setup reserves a table entry, then makes its swap chain and after that the back buffer
 * with its views; resize and recreate take those objects down and build them again in the same
 * order. Drawing for the screen goes into the sub back buffer once that exists, and the present
 * flushes pending draws, matches the back buffer to the client area, works out two rectangles,
 * copies between them and calls Present. The shared state is the window table, whose in-use count
 * must agree with its entries, and the sub back buffer record, whose null texture means that none
 * exists. Objects bound as render targets are unbound before they are released.
 */
#include "Main/Windows/DxD3D11Present.h"
#include "Main/DxModel.h"

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11ReadBack.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11StretchCopy.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowLayered.h"

namespace ZiDaz {

D3D11OutputWindowTable D3D11OutputWindows;
D3D11SubBackBufferRecord D3D11SubBackBuffer;

namespace {

// Used both at creation and in ResizeBuffers, so a resize keeps the number of buffers the chain
// was made with.
constexpr int kSwapChainBuffers = 2;

bool ValidIndex(int index) {
    return index >= 0 && index < kD3D11OutputWindowCount;
}

// Does no range check: the index must have passed ValidIndex or come from the table itself.
D3D11OutputWindow& Entry(int index) {
    return D3D11OutputWindows.entries[index];
}

// A null window or an unresolved API pointer gives an all-zero rectangle. Swap chain creation then
// raises the size to 1x1, and the present takes it as a reason not to resize.
RECT ClientRect(HWND window) {
    RECT rect{};
    if (window != nullptr && SystemApi.GetClientRect != nullptr)
        SystemApi.GetClientRect(window, &rect);
    return rect;
}

RECT WindowRect(HWND window) {
    RECT rect{};
    if (window != nullptr && SystemApi.GetWindowRect != nullptr)
        SystemApi.GetWindowRect(window, &rect);
    return rect;
}

// output1 comes from QueryInterface on output and so holds a reference of its own; each needs its
// own release. The pointers are nulled so that a second call finds nothing to release.
void ReleaseOutputs(D3D11OutputWindow& e) {
    if (e.output1 != nullptr) G_D3D_ReleaseObject(e.output1);
    if (e.output != nullptr) G_D3D_ReleaseObject(e.output);
    e.output1 = nullptr;
    e.output = nullptr;
}

// Views, back buffer, outputs and swap chain; the entry keeps its place in the table.
void ReleaseEntryObjects(int index) {
    D3D11OutputWindow& e = Entry(index);
    // The views and the buffer go before the chain that owns the buffer. Fields such as window,
    // mainTarget and inUse stay as they are, which is what lets G_D3D11_RecreateOutputWindow build
    // a new chain from the same entry.
    G_D3D11_ReleaseOutputBuffers(index);
    ReleaseOutputs(e);
    if (e.swapChain != nullptr) G_D3D_ReleaseObject(e.swapChain);
    e.swapChain = nullptr;
}

// The render-target slot the entry's back buffer is bound in, unbound; -1 when it is in none.
int UnbindBackBuffer(int index) {
    // Compares texture pointers over the render-target slots and stops at the first match. The
    // slot number is handed back so that RebindBackBuffer can put the new buffer in the same
    // place.
    ID3D11Texture2D* back = Entry(index).backBuffer;
    if (back == nullptr) return -1;
    for (int slot = 0; slot < static_cast<int>(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT); ++slot) {
        if (D3D11Links.renderTarget(slot) == back) {
            D3D11Links.changeRenderTarget(nullptr, nullptr, slot);
            return slot;
        }
    }
    return -1;
}

// Reads the entry afresh, because the buffer and view pointers have changed since the unbind. Slot
// -1 means the old buffer was not bound, so nothing is bound now either.
void RebindBackBuffer(int index, int slot) {
    if (slot < 0) return;
    const D3D11OutputWindow& e = Entry(index);
    D3D11Links.changeRenderTarget(e.backBuffer, e.backBufferTarget, slot);
}

// Batched vertices and a pending model draw were meant for the target bound when they were issued,
// so they must go out before the target is switched or the picture is copied.
void FlushPending() {
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Position is left out of the comparison: a picture that is moved but not scaled still counts as
// an unscaled copy.
bool SameSize(const RECT& a, const RECT& b) {
    return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

// The screen is enlarged into the window through a drawn quad; without the built-in transfer
// shaders and states (a start that could not make them) it can only be copied unscaled.
bool StretchCopyReady() {
    const D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    return s.sampler[0] != nullptr && s.sampler[1] != nullptr && s.rasterizer != nullptr &&
           s.depthStencil != nullptr && s.blend[0] != nullptr &&
           D3D11BuiltinShaders.simpleVertex != nullptr &&
           D3D11BuiltinShaders.simpleLayout != nullptr &&
           D3D11BuiltinShaders.simplePixel != nullptr;
}

}  // namespace

// The first loop looks for the window and remembers a free slot on the way, ending once it has met
// as many used entries as the count says. With entries 0 and 2 in use it passes 1, reads 2 and
// stops, leaving slot 1 as the free one. This works only while inUseCount equals the number of
// entries with inUse set.
int G_D3D11_SetupOutputWindow(HWND window, int mainTarget) {
    D3D11OutputWindowTable& t = D3D11OutputWindows;
    int free = -1;
    int seen = 0;
    for (int i = 0; i < kD3D11OutputWindowCount && seen < t.inUseCount; ++i) {
        const D3D11OutputWindow& e = t.entries[i];
        if (e.inUse == 0) {
            free = i;
            continue;
        }
        ++seen;
        // A window that already has an entry gets it back unchanged; the mainTarget argument is
        // not looked at in that case.
        if (e.desc.OutputWindow == window) return i;
    }
    if (t.inUseCount >= kD3D11OutputWindowCount) return -1;
    // The first loop can end without having met a gap. With only entry 0 in use it stops after one
    // step, and this scan finds slot 1. In an empty table the first loop does not run at all and
    // this scan gives slot 0, so the first window lands in the entry that a zero mainIndex points
    // to.
    if (free < 0) {
        for (int i = 0; i < kD3D11OutputWindowCount; ++i) {
            if (t.entries[i].inUse == 0) {
                free = i;
                break;
            }
        }
    }
    if (free < 0) return -1;
    D3D11OutputWindow& e = t.entries[free];
    // Window and mainTarget have to be stored before the swap chain is made, since creation reads
    // them from the entry. inUse and the count change only after both steps succeed, so a failed
    // entry remains free and is wiped here the next time it is chosen.
    e = {};
    e.window = window;
    e.mainTarget = mainTarget;
    if (G_D3D11_CreateOutputSwapChain(free) == 0 && G_D3D11_SetupOutputBuffers(free) == 0) {
        e.inUse = 1;
        ++t.inUseCount;
        return free;
    }
    ReleaseEntryObjects(free);
    return -1;
}

// Takes the size from one of three places: the client area for a secondary window, the screen size
// for the main window in windowed mode or with resolution mode 0, and the selected display mode
// for exclusive full screen. The entry must hold its window and mainTarget and no live swap chain,
// as e.swapChain is overwritten. Once the index and the device have been checked, a failure
// releases whatever this call made.
int G_D3D11_CreateOutputSwapChain(int index) {
    if (!ValidIndex(index) || D3D11Api.device == nullptr) return -1;
    D3D11OutputWindow& e = Entry(index);
    ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
    int width = 0, height = 0;
    BOOL windowed = TRUE;
    e.fullScreen = 0;
    if (e.mainTarget == 0) {
        RECT client = ClientRect(e.window);
        width = client.right - client.left;
        height = client.bottom - client.top;
        RECT w = WindowRect(e.window);
        WriteLogFormatUtf16(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d ) Not Main Target]",
                            width, height, w.left, w.top, w.right, w.bottom);
    } else if (IsWindowedMode() != 0 || GetFullScreenResolutionModeInEffect() == 0) {
        GetScreenSize(&width, &height);
        const RECT& c = MainWindow.clientRectOnScreen;
        WriteLogFormatUtf16(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d )]", width, height,
                            c.left, c.top, c.right, c.bottom);
    } else {
        // The mode must be selected before FullScreenMode is read on the next lines.
        SelectFullScreenDisplayMode();
        width = s.FullScreenMode.Width;
        height = s.FullScreenMode.Height;
        windowed = FALSE;
        e.fullScreen = 1;
        WriteLogFormatUtf16(u"[フルスクリーンモード %dx%d]", width, height);
    }
    // The swap chain of the screen starts in the state it was made for. Another window's swap
    // chain leaves it alone: it says whether the screen's chain holds the display.
    if (e.mainTarget != 0) D3D11OutputWindows.fullScreenState = e.fullScreen;
    // A minimised window has no client area; DXGI would take the zero as "the window's size".
    if (width <= 0) width = 1;
    if (height <= 0) height = 1;

    // Matches the SampleDesc of {1, 0} used in both descriptions below: the back buffer is not
    // multisampled.
    D3D11DeviceState.screenSampleCount = 1;
    D3D11DeviceState.screenSampleQuality = 0;
    const UINT refresh = s.RefreshRate > 0 ? static_cast<UINT>(s.RefreshRate) : 60;

    HRESULT hr;
    // Both branches ask for the same size, format, buffer count and swap effect; they differ in
    // the interface used and in how the full-screen values are passed.
    const bool viaFactory2 = G_DXGI_HasFactory() && D3D11Api.factory2 != nullptr;
    if (viaFactory2) {
        WriteLogTextUtf16(u"IDXGISwapChain2 を作成します.... ");
        DXGI_SWAP_CHAIN_DESC1 desc{};
        desc.Width = static_cast<UINT>(width);
        desc.Height = static_cast<UINT>(height);
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.Stereo = FALSE;
        desc.SampleDesc = {1, 0};
        desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = kSwapChainBuffers;
        desc.Scaling = DXGI_SCALING_STRETCH;
        // With this effect the buffer's content is undefined after a present. The sub back buffer
        // is what holds the screen from one frame to the next.
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        DXGI_SWAP_CHAIN_FULLSCREEN_DESC full{};
        full.RefreshRate = {refresh, 1};
        full.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
        full.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
        full.Windowed = windowed;
        IDXGISwapChain1* chain = nullptr;
        hr =
            G_DXGI_CreateSwapChainForHwnd(D3D11Api.device, e.window, &desc, &full, nullptr, &chain);
        e.swapChain = SUCCEEDED(hr) ? chain : nullptr;
    } else {
        WriteLogTextUtf16(u"IDXGISwapChain を作成します.... ");
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc.Width = static_cast<UINT>(width);
        desc.BufferDesc.Height = static_cast<UINT>(height);
        desc.BufferDesc.RefreshRate = {refresh, 1};
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {1, 0};
        desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = kSwapChainBuffers;
        desc.OutputWindow = e.window;
        desc.Windowed = windowed;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        IDXGISwapChain* chain = nullptr;
        hr = G_DXGI_CreateSwapChain(&desc, &chain);
        e.swapChain = SUCCEEDED(hr) ? chain : nullptr;
    }
    if (e.swapChain != nullptr) {
        // Keeps DXGI from watching the window's messages and switching modes on Alt+Enter by
        // itself. Such a switch would go past G_D3D11_SetFullscreenState and leave fullScreenState
        // out of step with the chain.
        G_DXGI_MakeWindowAssociation(e.window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
        WriteLogTextUtf16(u"成功\n");
        WriteLogFormatUtf16(viaFactory2 ? u"IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x"
                                        : u"IDXGIFactory->CreateSwapChain の戻り値：0x%08x",
                            static_cast<unsigned>(hr));
        // The description is read back because its OutputWindow is the field by which setup and
        // release recognise a window.
        G_D3D_CallGetDesc(e.swapChain, &e.desc);
        WriteLogTextUtf16(u"IDXGIOutput を取得します.... ");
        // The output is required: without it the chain just made is released below and the call
        // fails. hr is reused here, so the error code logged at the end belongs to whichever step
        // failed.
        hr = G_DXGI_GetContainingOutput(e.swapChain, &e.output);
        if (hr == S_OK && e.output != nullptr) {
            // IDXGIOutput1 is optional; when the query fails the pointer is left null and creation
            // still succeeds.
            if (FAILED(e.output->QueryInterface(IID_IDXGIOutput1,
                                                reinterpret_cast<void**>(&e.output1))))
                e.output1 = nullptr;
            WriteLogTextUtf16(u"成功\n");
            return 0;
        }
        e.output = nullptr;
    }
    WriteLogFormatUtf16(u"失敗 エラーコード：0x%08x", static_cast<unsigned>(hr));
    ReleaseEntryObjects(index);
    return -1;
}

// Needs a swap chain, and expects the old buffer and views to have been released, as the pointers
// are overwritten. What was made before a failing step stays in the entry;
// G_D3D11_SetupOutputWindow clears it away through ReleaseEntryObjects.
int G_D3D11_SetupOutputBuffers(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11OutputWindow& e = Entry(index);
    if (e.swapChain == nullptr) return -1;
    if (FAILED(G_DXGI_GetSwapChainBuffer(e.swapChain, 0, IID_ID3D11Texture2D,
                                         reinterpret_cast<void**>(&e.backBuffer))) ||
        e.backBuffer == nullptr) {
        e.backBuffer = nullptr;
        WriteLogTextUtf16(u"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
        return -1;
    }
    // The present compares this width and height with the client area to decide on a resize, so
    // they must describe the buffer actually obtained.
    G_D3D11_GetTexture2DDesc(e.backBuffer, &e.backBufferDesc);
    if (FAILED(G_D3D11_CreateShaderResourceViewDirect(e.backBuffer, nullptr, &e.backBufferView))) {
        e.backBufferView = nullptr;
        WriteLogTextUtf16(
            u"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
        return -1;
    }
    if (FAILED(G_D3D11_CreateRenderTargetViewDirect(e.backBuffer, nullptr, &e.backBufferTarget))) {
        e.backBufferTarget = nullptr;
        WriteLogTextUtf16(
            u"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
        return -1;
    }
    return 0;
}

// The swap chain is kept, and so is backBufferDesc. Code that reads the description must therefore
// test backBuffer first, as the present does.
int G_D3D11_ReleaseOutputBuffers(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11OutputWindow& e = Entry(index);
    G_D3D11_ReleaseShaderResourceView(e.backBufferView);
    G_D3D11_ReleaseRenderTargetView(e.backBufferTarget);
    G_D3D11_ReleaseTexture2D(e.backBuffer);
    e.backBufferView = nullptr;
    e.backBufferTarget = nullptr;
    e.backBuffer = nullptr;
    return 0;
}

int G_D3D11_ResizeOutputWindow(int index, int width, int height) {
    if (width <= 0 || height <= 0 || !ValidIndex(index)) return -1;
    D3D11OutputWindow& e = Entry(index);
    if (e.swapChain == nullptr) return -1;
    // ResizeBuffers fails while references to the chain's buffers are outstanding, and a bound
    // render target holds one. Hence the order: unbind, release the views and the buffer, resize,
    // fetch the new buffer, bind it in the old slot.
    int slot = UnbindBackBuffer(index);
    G_D3D11_ReleaseOutputBuffers(index);
    if (FAILED(G_DXGI_ResizeBuffers(e.swapChain, kSwapChainBuffers, static_cast<UINT>(width),
                                    static_cast<UINT>(height), DXGI_FORMAT_R8G8B8A8_UNORM, 0))) {
        // The entry is left with its chain but no buffer. The present skips such a frame, and the
        // next one tries again because a null backBuffer counts as a size mismatch.
        WriteLogTextUtf16(u"バックバッファのサイズ変更に失敗しました\n");
        return -1;
    }
    if (G_D3D11_SetupOutputBuffers(index) < 0) return -1;
    RebindBackBuffer(index, slot);
    return 0;
}

int G_D3D11_RecreateOutputWindow(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11OutputWindow& e = Entry(index);
    int slot = UnbindBackBuffer(index);
    // DXGI requires a swap chain to leave full screen before its final release.
    if (e.fullScreen != 0 && e.swapChain != nullptr)
        G_DXGI_SetFullscreenState(e.swapChain, FALSE, nullptr);
    ReleaseEntryObjects(index);
    if (G_D3D11_CreateOutputSwapChain(index) < 0) {
        ReleaseEntryObjects(index);
        return -1;
    }
    if (G_D3D11_SetupOutputBuffers(index) < 0) return -1;
    RebindBackBuffer(index, slot);
    return 0;
}

int G_D3D11_ReleaseOutputWindow(HWND window, int index) {
    D3D11OutputWindowTable& t = D3D11OutputWindows;
    // A window takes precedence and the index passed with it is discarded. The match is on the
    // OutputWindow the chain reported, among entries in use.
    if (window != nullptr) {
        index = -1;
        for (int i = 0; i < kD3D11OutputWindowCount; ++i) {
            if (t.entries[i].inUse != 0 && t.entries[i].desc.OutputWindow == window) {
                index = i;
                break;
            }
        }
        if (index < 0) return -1;
    } else if (!ValidIndex(index) || t.entries[index].inUse == 0) {
        return -1;
    }
    ReleaseEntryObjects(index);
    D3D11OutputWindow& e = t.entries[index];
    if (e.inUse != 0) {
        // Clearing the entry frees the slot for reuse, and the count must drop with it: the search
        // in G_D3D11_SetupOutputWindow relies on the two agreeing.
        e = {};
        --t.inUseCount;
    }
    return 0;
}

int G_D3D11_ReleaseAllOutputWindows() {
    // Comes first because the main swap chain may not be released while it is full screen.
    G_D3D11_SetFullscreenState(0);
    for (int i = 0; i < kD3D11OutputWindowCount; ++i) {
        if (D3D11OutputWindows.entries[i].inUse != 0) G_D3D11_ReleaseOutputWindow(nullptr, i);
    }
    return 0;
}

int G_D3D11_SetFullscreenState(int flag) {
    D3D11OutputWindowTable& t = D3D11OutputWindows;
    D3D11OutputWindow& main = t.entries[t.mainIndex];
    const int state = flag != 0 ? 1 : 0;
    // DXGI is called only when the wanted state differs from the recorded one, so repeated calls
    // cost no mode switch. Entering names the output that holds the window; leaving must pass a
    // null output.
    if (main.swapChain != nullptr && state != t.fullScreenState) {
        if (state != 0)
            G_DXGI_SetFullscreenState(main.swapChain, TRUE, main.output);
        else
            G_DXGI_SetFullscreenState(main.swapChain, FALSE, nullptr);
    }
    t.fullScreenState = state;
    return 0;
}

int G_D3D11_ReleaseSubBackBuffer() {
    D3D11SubBackBufferRecord& b = D3D11SubBackBuffer;
    // Unlike the back buffer's unbind, this goes through all slots and clears each one that holds
    // the texture, since nothing will be bound in its place.
    if (b.texture != nullptr) {
        for (int slot = 0; slot < static_cast<int>(D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT);
             ++slot) {
            if (D3D11Links.renderTarget(slot) == b.texture)
                D3D11Links.changeRenderTarget(nullptr, nullptr, slot);
        }
    }
    G_D3D11_ReleaseShaderResourceView(b.view);
    G_D3D11_ReleaseRenderTargetView(b.target);
    G_D3D11_ReleaseTexture2D(b.texture);
    // The null texture left here is what makes the next G_D3D11_SetupSubBackBuffer build a new
    // one, at the screen size of that moment.
    b = {};
    return 0;
}

// Can be called freely: once the texture exists it returns 0 at once, without flushing or
// comparing sizes. After a change of screen size the old one must be released first.
int G_D3D11_SetupSubBackBuffer() {
    D3D11SubBackBufferRecord& b = D3D11SubBackBuffer;
    if (b.texture != nullptr) return 0;
    if (D3D11Api.device == nullptr) return -1;
    // Draws still pending belong to the back buffer. They have to land there now, or the copy
    // below would miss them.
    FlushPending();
    int width = 0, height = 0;
    GetScreenSize(&width, &height);

    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // The three objects are held in locals until all of them exist. A failure releases those
    // already made and leaves the record empty, so a later call can try again.
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(G_D3D11_CreateTexture2DDirect(&desc, nullptr, &texture)) || texture == nullptr) {
        WriteLogFormatUtf16(
            u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  "
            u"SizeX:%d  SizeY:%d \n",
            static_cast<int>(DXGI_FORMAT_R8G8B8A8_UNORM), width, height);
        return -1;
    }
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc{};
    targetDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    targetDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    ID3D11RenderTargetView* target = nullptr;
    if (FAILED(G_D3D11_CreateRenderTargetViewDirect(texture, &targetDesc, &target)) ||
        target == nullptr) {
        G_D3D11_ReleaseTexture2D(texture);
        WriteLogFormatUtf16(
            u"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  "
            u"Format:%d  SizeX:%d  SizeY:%d \n",
            static_cast<int>(DXGI_FORMAT_R8G8B8A8_UNORM), width, height);
        return -1;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
    viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MostDetailedMip = 0;
    viewDesc.Texture2D.MipLevels = 1;
    ID3D11ShaderResourceView* view = nullptr;
    if (FAILED(G_D3D11_CreateShaderResourceViewDirect(texture, &viewDesc, &view)) ||
        view == nullptr) {
        G_D3D11_ReleaseRenderTargetView(target);
        G_D3D11_ReleaseTexture2D(texture);
        WriteLogFormatUtf16(
            u"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  "
            u"Format:%d  SizeX:%d  SizeY:%d \n",
            static_cast<int>(DXGI_FORMAT_R8G8B8A8_UNORM), width, height);
        return -1;
    }
    b.width = width;
    b.height = height;
    b.texture = texture;
    b.target = target;
    b.view = view;
    b.format = DXGI_FORMAT_R8G8B8A8_UNORM;

    // What was drawn to the back buffer so far is carried over.
    D3D11OutputWindow& main = Entry(D3D11OutputWindows.mainIndex);
    // The carried-over area is the smaller of both sizes, copied unscaled from the top left
    // corner. A 640x480 screen and an 800x600 back buffer give a rectangle of 640x480.
    if (main.backBuffer != nullptr) {
        LONG w = width < static_cast<int>(main.backBufferDesc.Width)
                     ? width
                     : static_cast<LONG>(main.backBufferDesc.Width);
        LONG h = height < static_cast<int>(main.backBufferDesc.Height)
                     ? height
                     : static_cast<LONG>(main.backBufferDesc.Height);
        RECT rect{0, 0, w, h};
        D3D11Links.stretchRect(main.backBuffer, main.backBufferView, &rect, texture, target, &rect,
                               1);
        // The picture now lives in the sub back buffer, so the old copy is wiped from the back
        // buffer.
        static const FLOAT kClear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        G_D3D11_ClearRenderTargetViewDirect(main.backBufferTarget, kClear);
    }
    D3D11Links.setRefreshAll(1);
    // From here on, draws to slot 0 reach the sub back buffer instead of the swap chain's buffer.
    D3D11Links.changeRenderTarget(texture, target, 0);
    D3D11Links.setRefreshAll(0);
    return 0;
}

// Windowed mode is left out because the present makes the sub back buffer there itself. The result
// of the setup is not passed on.
int G_D3D11_EnsureScalingBackBuffer() {
    if (IsWindowedMode() == 0 && GetFullScreenResolutionModeInEffect() != 0)
        G_D3D11_SetupSubBackBuffer();
    return 0;
}

// Works from its inputs alone and touches no device or global state. It first places the whole
// screen according to the window or full-screen mode, then cuts the result at the back buffer.
D3D11PresentRects ComputeD3D11PresentRects(const D3D11PresentInputs& in) {
    D3D11PresentRects r{};
    r.source = RECT{0, 0, in.screenWidth, in.screenHeight};
    RECT& d = r.destination;
    if (in.windowed != 0) {
        if (in.emulate320x240 != 0) {
            // The source is the top left 320x240 of the screen and the target is based on 640x480,
            // so at scale 1.0 each pixel is doubled in both directions.
            r.source = RECT{0, 0, 320, 240};
            d = RECT{0, 0, static_cast<LONG>(640 * in.scaleX), static_cast<LONG>(480 * in.scaleY)};
        } else {
            const LONG width = static_cast<LONG>(in.screenWidth * in.scaleX);
            const LONG height = static_cast<LONG>(in.screenHeight * in.scaleY);
            LONG x = 0, y = 0;
            if (in.maximized != 0 && in.resizable == 0 && in.scaleSet == 0) {
                // Half of the space left over goes on each side. A 640 wide picture in a maximised
                // client from 0 to 1920 gets x = (1920 - 640 - 0) / 2 = 640.
                const RECT& m = in.maximizedClient;
                x = (m.right - width - m.left) / 2;
                y = (m.bottom - height - m.top) / 2;
            } else if (in.maximized != 0 && in.stretchedWhenMaximized != 0) {
                // Its scale fits the screen in whole, leaving bars on two sides: the screen sits
                // between them, where the mouse is mapped and the software renderer and
                // Direct3D 9 show it.
                x = (in.clientWidth - width) / 2;
                y = (in.clientHeight - height) / 2;
            }
            d = RECT{x, y, x + width, y + height};
            // Replaces the vertical placement chosen above and keeps the horizontal one. A
            // fixed-size window without a set scale has the picture against the bottom edge:
            // client height 510 and picture height 480 give 30 to 510. Otherwise it starts right
            // below the toolbar.
            if (in.toolbar != 0) {
                const LONG scaledHeight = height;
                if (in.resizable == 0 && in.scaleSet == 0) {
                    d.top = in.clientHeight - scaledHeight;
                    d.bottom = in.clientHeight;
                } else {
                    d.top = in.toolbarHeight;
                    d.bottom = in.toolbarHeight + scaledHeight;
                }
            }
        }
    } else if (in.fullScreenMode == 2) {
        d = RECT{0, 0, in.screenWidth, in.screenHeight};
    } else {
        d = in.presentRect;
    }
    // Cut at the back buffer; the source shrinks in proportion.
    if (d.right > in.backBufferWidth && d.right > 0) {
        // For rectangles starting at 0, a source 640 wide shown 1280 wide in a 960 wide buffer is
        // 320 over. The source loses 320 * 640 / 1280 = 160 and becomes 480, so the scale stays at
        // 2. The test that right is above 0 keeps the divisor from being zero.
        const unsigned over = static_cast<unsigned>(d.right - in.backBufferWidth);
        r.source.right -= static_cast<LONG>(over * static_cast<unsigned>(r.source.right) /
                                            static_cast<unsigned>(d.right));
        d.right = in.backBufferWidth;
    }
    if (d.bottom > in.backBufferHeight && d.bottom > 0) {
        const unsigned over = static_cast<unsigned>(d.bottom - in.backBufferHeight);
        r.source.bottom -= static_cast<LONG>(over * static_cast<unsigned>(r.source.bottom) /
                                             static_cast<unsigned>(d.bottom));
        d.bottom = in.backBufferHeight;
    }
    return r;
}

int G_D3D11_PresentBackBuffer() {
    if (D3D11Api.device == nullptr) return -1;
    ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
    const bool windowed = IsWindowedMode() != 0;
    // In full-screen mode 2 no sub back buffer is made at this point, but one that already exists
    // is still shown by the code below.
    if (windowed || GetFullScreenResolutionModeInEffect() != 2) G_D3D11_SetupSubBackBuffer();
    // Still needed after the setup above, which returns before its own flush when the sub back
    // buffer already exists.
    FlushPending();

    const int mainIndex = D3D11OutputWindows.mainIndex;
    D3D11OutputWindow& main = Entry(mainIndex);
    // A layered window shows only what it is handed: the screen read back, not a present; the
    // frame waits for the vertical blank as a present would.
    if (IsLayeredWindowPresent()) {
        if (GetFlipWaitVSync() != 0 && main.output != nullptr) G_DXGI_WaitForVBlank(main.output);
        int width = 0, height = 0;
        GetScreenSize(&width, &height);
        const RECT whole{0, 0, width, height};
        BASEIMAGE screen{};
        // The locked image is valid until the unlock, so it is handed to the window in between. A
        // failed lock returns without unlocking.
        if (G_D3D11_LockDrawTarget(&whole, &screen, DX_TARGET_BACK_SCREEN, nullptr, 0, 0, 1, 0) !=
            0)
            return -1;
        const int result = PresentToLayeredWindow(&screen, nullptr, nullptr, 0, 1);
        G_D3D11_UnlockDrawTarget();
        return result;
    }
    // A window that is gone is not an error: there is nothing to show, and the call reports 0.
    if (main.window == nullptr ||
        (SystemApi.IsWindow != nullptr && SystemApi.IsWindow(main.window) == FALSE))
        return 0;

    RECT client = ClientRect(main.window);
    const int clientWidth = client.right - client.left;
    const int clientHeight = client.bottom - client.top;
    // A client area of zero, as when minimised, keeps the existing buffer. Otherwise any
    // difference leads to a resize, for instance a client of 800x600 over a buffer of 640x480.
    if (clientWidth != 0 && clientHeight != 0 &&
        (main.backBuffer == nullptr || clientWidth != static_cast<int>(main.backBufferDesc.Width) ||
         clientHeight != static_cast<int>(main.backBufferDesc.Height))) {
        // A resize throws away the back buffer's content. Making the sub back buffer first saves
        // whatever was drawn directly into the back buffer, which matters in full-screen mode 2.
        G_D3D11_SetupSubBackBuffer();
        G_D3D11_ResizeOutputWindow(mainIndex, clientWidth, clientHeight);
    }
    // After a failed resize there is no back buffer to copy into or to present this frame.
    if (main.backBuffer == nullptr || main.swapChain == nullptr) return 0;

    const D3D11SubBackBufferRecord& sub = D3D11SubBackBuffer;
    if (sub.texture != nullptr) {
        D3D11PresentInputs in{};
        GetScreenSize(&in.screenWidth, &in.screenHeight);
        in.windowed = windowed ? 1 : 0;
        // Set to 1.0 before the call, which receives them by address.
        in.scaleX = 1.0;
        in.scaleY = 1.0;
        GetWindowScaleFactors(&in.scaleX, &in.scaleY);
        in.emulate320x240 = s.Emulate320x240;
        in.maximized = MainWindow.maximized;
        in.resizable = MainWindow.resizable;
        in.scaleSet = MainWindow.scaleSet;
        in.maximizedClient = MainWindow.maximizedClientRect;
        in.stretchedWhenMaximized =
            MainWindow.noStretch == 0 && MainWindow.requestedSizeSet == 0 ? 1 : 0;
        in.toolbar = MainWindow.toolbarExists;
        in.toolbarHeight = in.toolbar != 0 ? MeasureToolbarHeight() : 0;
        in.clientWidth = clientWidth;
        in.clientHeight = clientHeight;
        in.fullScreenMode = GetFullScreenResolutionModeInEffect();
        // Must run before PresentRect is read on the next line, since the full-screen placement
        // uses that rectangle as it is.
        if (!windowed && in.fullScreenMode != 2) ComputeFullScreenPresentRect();
        in.presentRect = s.PresentRect;
        in.backBufferWidth = static_cast<int>(main.backBufferDesc.Width);
        in.backBufferHeight = static_cast<int>(main.backBufferDesc.Height);
        D3D11PresentRects rects = ComputeD3D11PresentRects(in);

        // When the sizes differ the picture may not cover the buffer, so the uncovered part is
        // given the background colour. The 0 to 255 components become 0 to 1, so 51 becomes 0.2.
        if (in.backBufferWidth != sub.width || in.backBufferHeight != sub.height) {
            const GraphicsSystemStateData& g = GraphicsSystemState;
            const FLOAT color[4] = {g.BackgroundRed / 255.0f, g.BackgroundGreen / 255.0f,
                                    g.BackgroundBlue / 255.0f, g.BackgroundAlpha / 255.0f};
            G_D3D11_ClearRenderTargetView(main.backBufferTarget, color, 0);
        }
        // An all-zero destination means there is no place for the picture, so the copy is left out
        // while the present still takes place.
        if (!SameRect(rects.destination, RECT{0, 0, 0, 0})) {
            // Filter 0 smooths the enlarged screen, 1 (and any other value) takes the nearest
            // pixel, the one the software presentation takes.
            const int linear = s.ScalingFilter == 0 ? 1 : 0;
            const RECT& from = rects.source;
            const RECT& to = rects.destination;
            // The shift is used for nearest-pixel sampling only, and is worked out per axis from
            // the source and destination lengths. Linear filtering samples without one.
            const double shiftX =
                linear ? 0.0 : NearestPixelSampleShift(from.right - from.left, to.right - to.left);
            const double shiftY =
                linear ? 0.0 : NearestPixelSampleShift(from.bottom - from.top, to.bottom - to.top);
            // Equal sizes need no scaling and go through the linked stretchRect, which is also the
            // fallback when the quad's objects are missing. Just the scaled path passes the sample
            // shifts.
            if (SameSize(from, to) || !StretchCopyReady())
                D3D11Links.stretchRect(sub.texture, sub.view, &from, main.backBuffer,
                                       main.backBufferTarget, &to, linear);
            else
                G_D3D11_StretchRect(sub.texture, sub.view, &from, main.backBuffer,
                                    main.backBufferTarget, &to, linear, 0, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, shiftX,
                                    shiftY);
        }
    }

    const bool vsync = GetFlipWaitVSync() != 0;
    const HRESULT presented = G_DXGI_Present(main.swapChain, vsync ? 1 : 0, 0);
    // DXGI_STATUS_OCCLUDED is a success code, so a hidden window gets past this test and is dealt
    // with by the next one.
    if (FAILED(presented)) return -1;
    // A minimised window kept running would go round as fast as it can: its present shows
    // nothing and returns at once, so the frame waits for the blank itself. A present that did
    // show the frame has waited already; a second wait would halve the game's speed.
    if (GetKeepRunningWhenInactive() != 0 && vsync && MainWindow.minimized != 0 &&
        presented == DXGI_STATUS_OCCLUDED)
        G_DXGI_WaitForVBlank(main.output);
    Backend_ReapplyDeviceStates();
    return 0;
}

}  // namespace ZiDaz
