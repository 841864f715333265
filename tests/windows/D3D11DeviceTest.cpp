// The Direct3D 11 device over Wine's own d3d11.dll and dxgi.dll: the factory, the adapter table,
// a device on a window of the test's with its swap chain, the format table compared, kind by
// kind, with the choice Wine's own answers make, the depth buffer, presenting, resizing and full
// screen. Every interface is reached through our declarations, so the slots and identifiers are
// checked against a real implementation on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/LogCapture.h"

namespace ZiDaz {
namespace {

LRESULT PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WinDefWindowProc(window, message, wParam, lParam);
}

// A frameless 640 x 480 window (its client area is the whole window) and the screen settings of
// a 640 x 480 window; all put back after.
class D3D11WineTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        EnsureSystemApiTable();
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &PlainProcedure;
        windowClass.lpszClassName = u"VelkD3D11Test";
        ASSERT_NE(WinRegisterClassExW(&windowClass), 0);
        window_ = WinCreateWindowExW(0, u"VelkD3D11Test", u"D3D11", WS_POPUP | WS_VISIBLE, 0, 0,
                                     640, 480, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        keptWindowState_ = MainWindow;
        keptScreen_ = GraphicsSystemState.ScreenModeSettings;
        MainWindow.mainWindow = window_;
        MainWindow.windowMode = 1;
        MainWindow.clientRectOnScreen = RECT{0, 0, 640, 480};
        ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
        s.Width = s.RequestedWidth = 640;
        s.Height = s.RequestedHeight = 480;
        s.ColorBitDepth = 32;
        D3D11Api = {};
        D3D11AdapterTable = {};
        D3D11OutputWindows = {};
        D3D11SubBackBuffer = {};
        ResetD3D11BackEndLinks();
    }
    void TearDown() override {
        ReleaseAll();
        D3D11Api = {};
        D3D11AdapterTable = {};
        MainWindow = keptWindowState_;
        GraphicsSystemState.ScreenModeSettings = keptScreen_;
        if (window_ != nullptr && SystemApi.DestroyWindow != nullptr)
            SystemApi.DestroyWindow(window_);
        WinUnregisterClassW(u"VelkD3D11Test", nullptr);
        LogCaptureTest::TearDown();
    }
    // The back end's shut-down order for what these tests make.
    void ReleaseAll() {
        G_D3D11_ReleaseSubBackBuffer();
        G_D3D11_ReleaseDepthBuffer();
        G_D3D11_ReleaseAllOutputWindows();
        G_D3D11_ReleaseDevice();
        G_DXGI_ReleaseFactory();
        G_D3D11_FreeLibrary();
        G_DXGI_FreeLibrary(1);
    }
    int Start() {
        if (G_D3D11_LoadLibrary() < 0 || G_DXGI_LoadLibrary(1) < 0) return -1;
        return G_D3D11_SetupDevice();
    }
    bool Logged(const std::string& text) const {
        return Normalised().find(text) != std::string::npos;
    }
    void Resize(int width, int height) { SystemApi.MoveWindow(window_, 0, 0, width, height, TRUE); }

    HWND window_ = nullptr;
    MainWindowState keptWindowState_{};
    ScreenModeSettingsData keptScreen_{};
};

// Wine's own answer: does the format pass the test the table puts it to?
bool WineTakes(DXGI_FORMAT format, bool drawable) {
    UINT bits = 0;
    if (D3D11Api.device->CheckFormatSupport(format, &bits) != S_OK) return false;
    const UINT need = D3D11_FORMAT_SUPPORT_TEXTURE2D |
                      (drawable ? static_cast<UINT>(D3D11_FORMAT_SUPPORT_RENDER_TARGET) : 0u);
    return (bits & need) == need;
}

struct Kind {
    int index;
    bool drawable;
    std::vector<DXGI_FORMAT> candidates;
};

const std::vector<Kind>& Kinds() {
    static const std::vector<Kind> kinds = {
        {24, false, {DXGI_FORMAT_R16G16B16A16_UNORM}},
        {25, false, {DXGI_FORMAT_R16G16B16A16_FLOAT}},
        {26, false, {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}},
        {27, false, {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}},
        {28,
         false,
         {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM}},
        {30,
         false,
         {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
          DXGI_FORMAT_R16G16B16A16_FLOAT}},
        {35,
         true,
         {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}},
        {36, true, {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}},
        {40, true, {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT}},
        {41, true, {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}},
        {44,
         true,
         {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT,
          DXGI_FORMAT_R16G16B16A16_FLOAT}},
        {47,
         true,
         {DXGI_FORMAT_R16G16_FLOAT, DXGI_FORMAT_R16G16B16A16_FLOAT,
          DXGI_FORMAT_R32G32B32A32_FLOAT}},
    };
    return kinds;
}

int WinesChoice(const Kind& k) {
    for (DXGI_FORMAT c : k.candidates) {
        if (WineTakes(c, k.drawable)) return c;
    }
    return DXGI_FORMAT_UNKNOWN;
}

TEST_F(D3D11WineTest, TheDeviceIsMadeOnWinesAdapterWithTheFormatsWineOffers) {
    ASSERT_EQ(Start(), 0) << Normalised();
    ASSERT_EQ(G_D3D11_DeviceExists(), 1);
    EXPECT_TRUE(D3D11Api.featureLevel == D3D_FEATURE_LEVEL_11_0 ||
                D3D11Api.featureLevel == D3D_FEATURE_LEVEL_11_1);
    EXPECT_EQ(D3D11Api.device->GetFeatureLevel(), D3D11Api.featureLevel);
    // Wine's dxgi makes the factory through CreateDXGIFactory2 and answers the identifiers the
    // layer asks of it.
    EXPECT_NE(D3D11Api.factory2, nullptr);
    EXPECT_EQ(D3D11Api.factory1, D3D11Api.factory2);
    EXPECT_NE(D3D11Api.adapter, nullptr);
    EXPECT_NE(D3D11Api.adapter1, nullptr);
    EXPECT_NE(D3D11Api.dxgiDevice1, nullptr);
    ASSERT_GE(D3D11AdapterTable.adapterCount, 1);
    EXPECT_GE(D3D11AdapterTable.adapters[0].outputCount, 1);
    EXPECT_NE(D3D11AdapterTable.adapters[0].desc.Description[0], 0);

    // The screen's swap chain: made through CreateSwapChainForHwnd, described as asked.
    const D3D11OutputWindow& main = D3D11OutputWindows.entries[0];
    ASSERT_EQ(D3D11OutputWindows.inUseCount, 1);
    ASSERT_NE(main.swapChain, nullptr);
    EXPECT_EQ(main.desc.OutputWindow, window_);
    EXPECT_EQ(main.desc.BufferDesc.Width, 640u);
    EXPECT_EQ(main.desc.BufferDesc.Height, 480u);
    EXPECT_EQ(main.desc.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(main.desc.BufferCount, 2u);
    EXPECT_EQ(main.desc.Windowed, TRUE);
    EXPECT_NE(main.output, nullptr);
    EXPECT_NE(main.output1, nullptr);
    EXPECT_EQ(main.backBufferDesc.Width, 640u);
    EXPECT_EQ(main.backBufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_NE(main.backBufferTarget, nullptr);
    EXPECT_NE(main.backBufferView, nullptr);
    IDXGISwapChain1* chain1 = nullptr;
    ASSERT_EQ(
        main.swapChain->QueryInterface(IID_IDXGISwapChain1, reinterpret_cast<void**>(&chain1)),
        S_OK);
    DXGI_SWAP_CHAIN_DESC1 desc1{};
    EXPECT_EQ(chain1->GetDesc1(&desc1), S_OK);
    EXPECT_EQ(desc1.Flags, static_cast<UINT>(DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH));
    EXPECT_EQ(desc1.BufferUsage & 0x30u, 0x30u);
    chain1->Release();

    // The capabilities of feature level 11.
    EXPECT_EQ(GraphicsSystemState.MaxTextureWidth, 16384);
    EXPECT_EQ(GraphicsSystemState.RenderTargetCount, 8);

    // What Wine 8 answers over llvmpipe, written down: feature level 11_1, and every candidate
    // of every kind passes, so each kind holds its first candidate.
    EXPECT_EQ(D3D11Api.featureLevel, D3D_FEATURE_LEVEL_11_1);
    EXPECT_EQ(G_DXGI_HasFactory6(), 1);
    const int kWinesTable[kD3D11ImageFormatCount] = {
        28, 28, 28, 28, 28, 28, 85, 88, 115, 28, 86, 28, 71, 28, 74, 28, 77,
        98, 99, 0,  0,  0,  0,  0,  11, 10,  2,  61, 56, 54, 41, 49, 35, 34,
        16, 85, 88, 28, 11, 10, 2,  61, 56,  54, 41, 49, 35, 34, 16, 88, 61};
    for (int i = 0; i < kD3D11ImageFormatCount; ++i)
        EXPECT_EQ(G_D3D11_GetImageFormat(i), kWinesTable[i]) << "index " << i;
    EXPECT_EQ(G_D3D11_GetImageFormat(49), G_D3D11_GetImageFormat(36));  // a 32-bit screen
    EXPECT_EQ(D3D11DeviceFormats.depthStencilViewFormat[1], DXGI_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(D3D11DeviceFormats.depthStencilViewFormat[2], DXGI_FORMAT_D32_FLOAT);
    // The kinds with longer lists against Wine's own answers.
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.index);
        EXPECT_EQ(G_D3D11_GetImageFormat(k.index), WinesChoice(k));
    }

    EXPECT_TRUE(Logged("T:ID3D11Device オブジェクトを取得します.... 成功\r\n"));
    EXPECT_TRUE(Logged("T:IDXGISwapChain2 を作成します.... 成功\r\n"));
    EXPECT_TRUE(Logged("T:Graphics Device:"));
    EXPECT_TRUE(Logged("T:画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\r\n"));
    EXPECT_TRUE(Logged("T:最大テクスチャサイズ　幅:16384 高さ:16384\r\n"));

    std::printf("feature level %04x, factory6 %d, adapters %d, adapter2-4 %d%d%d, formats:",
                D3D11Api.featureLevel, G_DXGI_HasFactory6(), D3D11AdapterTable.adapterCount,
                D3D11Api.adapter2 != nullptr, D3D11Api.adapter3 != nullptr,
                D3D11Api.adapter4 != nullptr);
    for (int i = 0; i < kD3D11ImageFormatCount; ++i)
        std::printf(" %d=%d", i, G_D3D11_GetImageFormat(i));
    std::printf("\n");
}

TEST_F(D3D11WineTest, TheScreenIsPresentedFollowsTheWindowAndLeavesNoObjectBehind) {
    ASSERT_EQ(Start(), 0) << Normalised();
    ASSERT_EQ(G_D3D11_CreateDepthBuffer(), 0);
    EXPECT_NE(D3D11ScreenDepthBuffer.view, nullptr);

    ASSERT_EQ(G_D3D11_PresentBackBuffer(), 0);
    ASSERT_NE(D3D11SubBackBuffer.texture, nullptr);
    EXPECT_EQ(D3D11SubBackBuffer.width, 640);
    // Drawing goes into the sub back buffer from now on.
    EXPECT_EQ(D3D11Links.renderTarget(0), D3D11SubBackBuffer.texture);

    // The window grows: the next present fits the swap chain to it.
    Resize(800, 600);
    RECT client{};
    SystemApi.GetClientRect(window_, &client);
    ASSERT_EQ(client.right, 800);
    ASSERT_EQ(G_D3D11_PresentBackBuffer(), 0);
    const D3D11OutputWindow& main = D3D11OutputWindows.entries[0];
    EXPECT_EQ(main.backBufferDesc.Width, 800u);
    EXPECT_EQ(main.backBufferDesc.Height, 600u);
    DXGI_SWAP_CHAIN_DESC desc{};
    ASSERT_EQ(G_D3D_CallGetDesc(main.swapChain, &desc), S_OK);
    EXPECT_EQ(desc.BufferDesc.Width, 800u);
    // The screen keeps its size.
    EXPECT_EQ(D3D11SubBackBuffer.width, 640);

    // Vertical sync off, and a wait for the blank on the window's output.
    SetFlipWaitVSync(0);
    EXPECT_EQ(G_D3D11_PresentBackBuffer(), 0);
    SetFlipWaitVSync(1);
    // Wine 8 does not wait: its output answers E_NOTIMPL, and the present goes on regardless.
    EXPECT_EQ(G_DXGI_WaitForVBlank(main.output), E_NOTIMPL);

    // A window given twice is one output window.
    EXPECT_EQ(G_D3D11_SetupOutputWindow(window_, 1), 0);
    EXPECT_EQ(D3D11OutputWindows.inUseCount, 1);

    ReleaseAll();
    for (int kind = 0; kind < kD3D11LiveKindCount; ++kind)
        EXPECT_EQ(D3D11Api.counters.counts[kind], 0) << kind;
    G_D3D11_DumpObjectCounts();
    EXPECT_TRUE(
        Logged("T:Direct3D11 のオブジェクト数を出力\r\n"
               "T:Direct3D11 のオブジェクト合計数 : 0\r\n"));
}

// Exclusive full screen through the swap chain, as far as Wine under Xvfb allows it: entering
// and leaving must not fail the back end, and the state follows the calls.
TEST_F(D3D11WineTest, FullScreenIsEnteredAndLeftThroughTheSwapChain) {
    ASSERT_EQ(Start(), 0) << Normalised();
    IDXGISwapChain* chain = D3D11OutputWindows.entries[0].swapChain;
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(G_D3D11_SetFullscreenState(1), 0);
    EXPECT_EQ(D3D11OutputWindows.fullScreenState, 1);
    BOOL full = FALSE;
    IDXGIOutput* target = nullptr;
    HRESULT hr = chain->GetFullscreenState(&full, &target);
    // Wine under Xvfb lets the swap chain take the screen.
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(full, TRUE);
    if (target != nullptr) target->Release();
    EXPECT_EQ(G_D3D11_SetFullscreenState(0), 0);
    EXPECT_EQ(D3D11OutputWindows.fullScreenState, 0);
    ASSERT_EQ(chain->GetFullscreenState(&full, nullptr), S_OK);
    EXPECT_EQ(full, FALSE);
    // Made again for the window as it is: the same entry with a new chain and buffers.
    EXPECT_EQ(G_D3D11_RecreateOutputWindow(0), 0);
    EXPECT_NE(D3D11OutputWindows.entries[0].backBuffer, nullptr);
}

}  // namespace
}  // namespace ZiDaz
