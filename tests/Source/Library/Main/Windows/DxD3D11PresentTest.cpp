// Presentation of the Direct3D 11 back end over stand-in DXGI and device objects: where the screen
// lands in the window, the output windows' swap chains, resizing and the present itself.
#include "Main/Windows/DxD3D11Present.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"
#include "Source/Library/Main/Windows/FakeDXGI.h"

namespace ZiDaz {
namespace {

using testing::FakeD3D11Device;
using testing::FakeD3D11DeviceContext;
using testing::FakeD3D11RenderTargetView;
using testing::FakeD3D11ShaderResourceView;
using testing::FakeD3D11Texture2D;
using testing::FakeDxgiFactory;
using testing::FakeDxgiOutput;
using testing::FakeDxgiSwapChain;

// RECT is a plain Windows structure without an equality operator, so the edges are compared one by
// one. The expectations below get a bool from this and need Show for a readable failure.
bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gives the corners as "(left, top)-(right, bottom)", so a failed row reads for example "(180,
// 110)-(820, 590)".
std::string Show(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ")-(" +
           std::to_string(r.right) + ", " + std::to_string(r.bottom) + ")";
}

// Base input for the rectangle cases: a resizable window at scale 1. The braces zero the fields
// not set here, so maximising, toolbar, emulation and the client size stay off or 0 until a case
// sets them. The scales need a real value because the screen size is multiplied by them.
D3D11PresentInputs Windowed(int screenW, int screenH, int backW, int backH) {
    D3D11PresentInputs in{};
    in.screenWidth = screenW;
    in.screenHeight = screenH;
    in.windowed = 1;
    in.scaleX = in.scaleY = 1.0;
    in.resizable = 1;
    in.backBufferWidth = backW;
    in.backBufferHeight = backH;
    return in;
}

TEST(D3D11PresentRectsTest, TheScreenLandsScaledInTheBackBufferAndIsCutNotSqueezed) {
    struct Case {
        const char* name;
        D3D11PresentInputs in;
        RECT source, destination;
    };
    // push_back stores a copy of the input, which lets a block below change one field of the same
    // variable and add it again as a second case without altering the first.
    std::vector<Case> cases;
    cases.push_back({"a larger client area shows the screen at its top left",
                     Windowed(640, 480, 800, 600),
                     {0, 0, 640, 480},
                     {0, 0, 640, 480}});
    {
        D3D11PresentInputs in = Windowed(640, 480, 1280, 960);
        in.scaleX = in.scaleY = 2.0;
        cases.push_back(
            {"scaled by the window's factors", in, {0, 0, 640, 480}, {0, 0, 1280, 960}});
    }
    // At scale 1 the overhang is the same in both rectangles: 640 - 320 = 320 columns and 480 -
    // 400 = 80 rows are dropped from source and destination alike.
    cases.push_back({"a smaller client area cuts right and bottom with the source shrunk",
                     Windowed(640, 480, 320, 400),
                     {0, 0, 320, 400},
                     {0, 0, 320, 400}});
    {
        // The overhang is measured in scaled pixels and must be brought back to screen pixels. On
        // the right 1280 - 600 = 680 scaled pixels are 340 screen pixels, leaving 300; below, 960
        // - 400 = 560 are 280, leaving 200. A source of 300 x 200 into 600 x 400 keeps the factor
        // of 2, so nothing is squeezed.
        D3D11PresentInputs in = Windowed(640, 480, 600, 400);
        in.scaleX = in.scaleY = 2.0;  // 1280 x 960 drawn into 600 x 400
        cases.push_back({"the cut shrinks the scaled source in proportion",
                         in,
                         {0, 0, 640 - (680 * 640) / 1280, 480 - (560 * 480) / 960},
                         {0, 0, 600, 400}});
    }
    {
        // Centring splits the spare client area evenly: (1000 - 640) / 2 = 180 at the left and
        // (700 - 480) / 2 = 110 at the top, with the screen still at its own 640 x 480.
        D3D11PresentInputs in = Windowed(640, 480, 1000, 700);
        in.maximized = 1;
        in.resizable = 0;
        in.maximizedClient = RECT{0, 0, 1000, 700};
        cases.push_back({"a maximised fixed-size window centres the screen",
                         in,
                         {0, 0, 640, 480},
                         {180, 110, 820, 590}});
        // Same window, but with scaleSet the centring no longer applies and the screen goes back
        // to the top left at the given scale, here 1.
        in.scaleSet = 1;
        cases.push_back({"unless the program set a scale", in, {0, 0, 640, 480}, {0, 0, 640, 480}});
    }
    {
        // The player's maximised window: resizable, its scale fitting the screen in whole.
        D3D11PresentInputs in = Windowed(640, 480, 1000, 730);
        in.maximized = 1;
        in.stretchedWhenMaximized = 1;
        // At 1.5 the screen measures 960 x 720. The bars are half of what remains of the 1000 x
        // 730 client area: 20 at each side and 5 above and below.
        in.scaleX = in.scaleY = 1.5;
        in.clientWidth = 1000;
        in.clientHeight = 730;
        cases.push_back({"a maximised window that stretches has the screen between its bars",
                         in,
                         {0, 0, 640, 480},
                         {20, 5, 980, 725}});
        // The scale still applies without the stretch flag; just the bars go, so the 960 x 720
        // picture starts at the corner.
        in.stretchedWhenMaximized = 0;
        cases.push_back({"one that does not stretch has it at the top left",
                         in,
                         {0, 0, 640, 480},
                         {0, 0, 960, 720}});
    }
    {
        // The source is a quarter of the screen, half its width and half its height, while the
        // destination keeps the full 640 x 480. The larger back buffer rules out that the result
        // comes from a cut.
        D3D11PresentInputs in = Windowed(640, 480, 1280, 960);
        in.emulate320x240 = 1;
        cases.push_back({"320 x 240 emulation draws its quarter doubled",
                         in,
                         {0, 0, 320, 240},
                         {0, 0, 640, 480}});
    }
    {
        // The client area of 520 rows holds the 40 of the toolbar plus the 480 of the screen, so
        // the shifted rectangle ends exactly at the bottom edge and nothing is cut.
        D3D11PresentInputs in = Windowed(640, 480, 640, 520);
        in.toolbar = 1;
        in.toolbarHeight = 40;
        in.clientHeight = 520;
        cases.push_back({"a resizable window's toolbar pushes the screen down",
                         in,
                         {0, 0, 640, 480},
                         {0, 40, 640, 520}});
        // Here the top is found from the bottom edge, 520 - 480 = 40. With this client height it
        // gives the same rectangle as the resizable window's toolbar offset.
        in.resizable = 0;
        cases.push_back({"a fixed window's screen sits at the client's bottom",
                         in,
                         {0, 0, 640, 480},
                         {0, 40, 640, 520}});
    }
    {
        // In full screen the mode picks the destination. Mode 2 ignores presentRect. The rectangle
        // is 1440 x 1080, the 4:3 shape of the screen, centred in 1920 with 240 columns free on
        // either side.
        D3D11PresentInputs in = Windowed(640, 480, 1920, 1080);
        in.windowed = 0;
        in.fullScreenMode = 2;
        in.presentRect = RECT{240, 0, 1680, 1080};
        cases.push_back({"full screen mode 2 copies unscaled to the corner",
                         in,
                         {0, 0, 640, 480},
                         {0, 0, 640, 480}});
        in.fullScreenMode = 1;
        cases.push_back({"modes 1 and 3 fill the presentation rectangle",
                         in,
                         {0, 0, 640, 480},
                         {240, 0, 1680, 1080}});
    }
    // The trace puts the case name on a failure, and EXPECT rather than ASSERT lets the remaining
    // cases run after one has failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11PresentRects r = ComputeD3D11PresentRects(c.in);
        EXPECT_TRUE(Same(r.source, c.source)) << Show(r.source);
        EXPECT_TRUE(Same(r.destination, c.destination)) << Show(r.destination);
    }
}

// ---- Output windows and the present over stand-ins ----

class PresentDevice : public FakeD3D11Device {
  public:
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture2D** out) override {
        textures.push_back(new FakeD3D11Texture2D);
        // The description is copied because the caller's structure need not outlive the call.
        // Initial data is ignored: no test here looks at pixels.
        textures.back()->desc = *d;
        *out = textures.back();
        return S_OK;
    }
    HRESULT CreateShaderResourceView(ID3D11Resource* r, const D3D11_SHADER_RESOURCE_VIEW_DESC*,
                                     ID3D11ShaderResourceView** out) override {
        views.push_back(new FakeD3D11ShaderResourceView);
        views.back()->resource = r;
        *out = views.back();
        return S_OK;
    }
    HRESULT CreateRenderTargetView(ID3D11Resource* r, const D3D11_RENDER_TARGET_VIEW_DESC*,
                                   ID3D11RenderTargetView** out) override {
        // Set by a test to make view creation fail late, after the swap chain and back buffer have
        // been obtained. The out pointer is nulled as well, and nothing is added to the list.
        if (failTargets) {
            *out = nullptr;
            return E_OUTOFMEMORY;
        }
        targets.push_back(new FakeD3D11RenderTargetView);
        targets.back()->resource = r;
        *out = targets.back();
        return S_OK;
    }
    // Runs with the fixture's members, after TearDown has let the back end release its references,
    // so nothing there still points at these objects.
    ~PresentDevice() override {
        for (auto* t : textures) delete t;
        for (auto* v : views) delete v;
        for (auto* t : targets) delete t;
    }
    bool failTargets = false;
    std::vector<FakeD3D11Texture2D*> textures;
    std::vector<FakeD3D11ShaderResourceView*> views;
    std::vector<FakeD3D11RenderTargetView*> targets;
};

class PresentContext : public FakeD3D11DeviceContext {
  public:
    void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override {
        clears.push_back(view);
        // Just the red component is kept, enough to tell that the background colour reached the
        // clear.
        lastColor[0] = color[0];
    }
    void CopySubresourceRegion(ID3D11Resource* dst, UINT, UINT x, UINT y, UINT, ID3D11Resource* src,
                               UINT, const D3D11_BOX* box) override {
        copies.push_back({dst, src, x, y, *box});
    }
    void OMSetRenderTargets(UINT, ID3D11RenderTargetView* const* views,
                            ID3D11DepthStencilView*) override {
        // Keeps slot 0 alone and does not look at the count. A null array is recorded as nothing
        // bound.
        target0 = views != nullptr ? views[0] : nullptr;
    }
    struct Copy {
        ID3D11Resource* dst;
        ID3D11Resource* src;
        UINT x, y;
        D3D11_BOX box;
    };
    std::vector<ID3D11RenderTargetView*> clears;
    std::vector<Copy> copies;
    ID3D11RenderTargetView* target0 = nullptr;
    FLOAT lastColor[4] = {};
};

// Client area reported for whatever handle is asked about. Tests assign it to play the user
// resizing or minimising the window, and SetUp puts it back to 640 x 480.
RECT TheClient{0, 0, 640, 480};
BOOL TestClientRect(HWND, RECT* rect) {
    *rect = TheClient;
    return TRUE;
}
// Gives the same rectangle as the client area, that is, a window without frame or caption placed
// at the desktop's origin.
BOOL TestWindowRect(HWND, RECT* rect) {
    *rect = TheClient;
    return TRUE;
}

// Fixture that wires the fakes into the back end's global tables. Those globals outlive a test, so
// SetUp clears or saves them first and TearDown releases, clears and restores them; otherwise an
// entry left by one test would change the index or reference counts seen by the next.
class D3D11PresentTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        D3D11Api = {};
        D3D11OutputWindows = {};
        D3D11SubBackBuffer = {};
        ResetD3D11BackEndLinks();
        // The originals must be saved before the overrides below, or TearDown would put the test
        // functions back as if they were the real ones.
        savedScreen_ = GraphicsSystemState.ScreenModeSettings;
        savedWindow_ = MainWindow;
        savedClientRect_ = SystemApi.GetClientRect;
        savedWindowRect_ = SystemApi.GetWindowRect;
        savedIsWindow_ = SystemApi.IsWindow;
        SystemApi.GetClientRect = &TestClientRect;
        SystemApi.GetWindowRect = &TestWindowRect;
        SystemApi.IsWindow = nullptr;
        TheClient = RECT{0, 0, 640, 480};
        MainWindow.windowMode = 1;
        GraphicsSystemState.ScreenModeSettings.Width = 640;
        GraphicsSystemState.ScreenModeSettings.Height = 480;
        GraphicsSystemState.ScreenModeSettings.RefreshRate = 0;

        backBuffer_.desc.Width = 640;
        backBuffer_.desc.Height = 480;
        // The chain gives out this one texture whatever size it is asked for, so tests that resize
        // set the new width and height in its description themselves beforehand.
        chain_.buffer = &backBuffer_;
        chain_.output = &output_;
        factory_.chain = &chain_;
        D3D11Api.factory = &factory_;
        // One fake serves as both factory interfaces. With factory2 present the window-handle path
        // is taken; a test nulls it to get the older one.
        D3D11Api.factory2 = &factory_;
        D3D11Api.device = &device_;
        D3D11Api.context = &context_;
    }
    void TearDown() override {
        // The releases come before the tables are cleared, because the entries hold the pointers
        // to be released. Clearing first would lose them and leave the references outstanding.
        G_D3D11_ReleaseSubBackBuffer();
        G_D3D11_ReleaseAllOutputWindows();
        D3D11Api = {};
        D3D11OutputWindows = {};
        D3D11SubBackBuffer = {};
        ResetD3D11BackEndLinks();
        GraphicsSystemState.ScreenModeSettings = savedScreen_;
        GraphicsSystemState.FlipWaitVSyncOff = 0;
        MainWindow = savedWindow_;
        SystemApi.GetClientRect = savedClientRect_;
        SystemApi.GetWindowRect = savedWindowRect_;
        SystemApi.IsWindow = savedIsWindow_;
        LogCaptureTest::TearDown();
    }
    // Makes distinct non-null handles, for example 0x1001 for 1. They serve as keys to compare and
    // name no real window, which is why the window queries are replaced in SetUp.
    HWND Window(int n) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000 + n)); }

    FakeDxgiFactory factory_;
    FakeDxgiSwapChain chain_;
    FakeDxgiOutput output_;
    FakeD3D11Texture2D backBuffer_;
    PresentDevice device_;
    PresentContext context_;
    ScreenModeSettingsData savedScreen_{};
    MainWindowState savedWindow_{};
    BOOL (*savedClientRect_)(HWND, RECT*) = nullptr;
    BOOL (*savedWindowRect_)(HWND, RECT*) = nullptr;
    BOOL (*savedIsWindow_)(HWND) = nullptr;
};

TEST_F(D3D11PresentTest, AWindowGetsOneSwapChainMadeForItsScreen) {
    // The second argument of 1 marks the screen's own window; the full screen test passes 0 for
    // another one. The first window takes entry 0.
    const int index = G_D3D11_SetupOutputWindow(Window(1), 1);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(factory_.hwndSwapChains, 1);
    EXPECT_EQ(factory_.plainSwapChains, 0);
    EXPECT_EQ(factory_.swapChainDevice, &device_);
    const DXGI_SWAP_CHAIN_DESC1& d = factory_.lastDesc1;
    EXPECT_EQ(d.Width, 640u);
    EXPECT_EQ(d.Height, 480u);
    EXPECT_EQ(d.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(d.BufferUsage, 0x30u);
    EXPECT_EQ(d.BufferCount, 2u);
    EXPECT_EQ(d.SampleDesc.Count, 1u);
    EXPECT_EQ(d.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
    EXPECT_EQ(d.Scaling, DXGI_SCALING_STRETCH);
    EXPECT_EQ(d.Flags, 2u);
    EXPECT_EQ(factory_.lastFullscreenDesc.RefreshRate.Numerator, 60u);  // 0 asks for 60
    EXPECT_EQ(factory_.lastFullscreenDesc.Windowed, TRUE);
    ASSERT_EQ(factory_.associations.size(), 1u);
    EXPECT_EQ(factory_.associations[0].second, 3u);
    const D3D11OutputWindow& e = D3D11OutputWindows.entries[0];
    EXPECT_EQ(e.backBuffer, &backBuffer_);
    EXPECT_EQ(e.output, &output_);
    EXPECT_NE(e.backBufferTarget, nullptr);
    EXPECT_NE(e.backBufferView, nullptr);
    EXPECT_EQ(D3D11DeviceState.screenSampleCount, 1);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 1);  // the back buffer

    // The same window again: the same entry, no second swap chain.
    EXPECT_EQ(G_D3D11_SetupOutputWindow(Window(1), 1), 0);
    EXPECT_EQ(factory_.hwndSwapChains, 1);
    EXPECT_EQ(D3D11OutputWindows.inUseCount, 1);

    // Released by its window: every reference back, the entry free.
    EXPECT_EQ(G_D3D11_ReleaseOutputWindow(Window(1), 0), 0);
    EXPECT_EQ(D3D11OutputWindows.inUseCount, 0);
    // A count of 1 is the fake's own reference. More would mean the entry kept one, less that it
    // released too often.
    EXPECT_EQ(chain_.references, 1u);
    EXPECT_EQ(output_.references, 1u);
    EXPECT_EQ(backBuffer_.references, 1u);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 0);
    // The entry is already free, so a second release finds no match and reports -1. Index 256
    // without a window is likewise refused.
    EXPECT_EQ(G_D3D11_ReleaseOutputWindow(Window(1), 0), -1);
    EXPECT_EQ(G_D3D11_ReleaseOutputWindow(nullptr, 256), -1);
}

// The older creation call has no window parameter, so the handle, the refresh rate and the
// windowed flag must all travel in the one description. The log has to report the success and the
// returned code, in that order.
TEST_F(D3D11PresentTest, WithoutFactory2ThePlainSwapChainNamesTheWindow) {
    D3D11Api.factory2 = nullptr;
    ASSERT_EQ(G_D3D11_SetupOutputWindow(Window(2), 1), 0);
    EXPECT_EQ(factory_.plainSwapChains, 1);
    EXPECT_EQ(factory_.lastDesc.OutputWindow, Window(2));
    EXPECT_EQ(factory_.lastDesc.BufferDesc.RefreshRate.Numerator, 60u);
    EXPECT_EQ(factory_.lastDesc.Windowed, TRUE);
    EXPECT_NE(Normalised().find("T:IDXGISwapChain を作成します.... 成功\r\n"
                                "T:IDXGIFactory->CreateSwapChain の戻り値：0x00000000\r\n"),
              std::string::npos)
        << Normalised();
}

TEST_F(D3D11PresentTest, AWindowOnNoOutputOrWithoutViewsFailsAndKeepsNothing) {
    // The swap chain exists by the time the output is asked for, so the failure must release it
    // again and leave entry 0 free.
    chain_.output = nullptr;
    EXPECT_EQ(G_D3D11_SetupOutputWindow(Window(3), 1), -1);
    EXPECT_EQ(D3D11OutputWindows.inUseCount, 0);
    EXPECT_EQ(D3D11OutputWindows.entries[0].swapChain, nullptr);
    EXPECT_EQ(chain_.references, 1u);
    EXPECT_NE(Normalised().find("T:IDXGIOutput を取得します.... 失敗 エラーコード：0x887a0004"),
              std::string::npos)
        << Normalised();

    chain_.output = &output_;
    // Fails one stage later, with chain, output and back buffer already held. The counts of 1 and
    // the live counters at 0 show that each stage is undone, and the same window could be tried
    // again because the first failure took no entry.
    device_.failTargets = true;
    EXPECT_EQ(G_D3D11_SetupOutputWindow(Window(3), 1), -1);
    EXPECT_EQ(chain_.references, 1u);
    EXPECT_EQ(output_.references, 1u);
    EXPECT_EQ(backBuffer_.references, 1u);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveShaderResourceView], 0);
}

// DXGI refuses to resize while references to the old buffers remain. The resize therefore has to
// unbind the back buffer, release it with its views, resize, fetch it anew and bind it again where
// it was.
TEST_F(D3D11PresentTest, ResizingKeepsTheBackBufferInItsRenderTargetSlot) {
    ASSERT_EQ(G_D3D11_SetupOutputWindow(Window(4), 1), 0);
    D3D11OutputWindow& e = D3D11OutputWindows.entries[0];
    // Binds the back buffer to slot 0 first; without this the rebinding checked below would have
    // nothing to restore.
    D3D11Links.changeRenderTarget(e.backBuffer, e.backBufferTarget, 0);
    // A zero width and an index of 256 are turned down before the chain is touched, as the empty
    // resize list shows.
    EXPECT_EQ(G_D3D11_ResizeOutputWindow(0, 0, 600), -1);
    EXPECT_EQ(G_D3D11_ResizeOutputWindow(256, 800, 600), -1);
    EXPECT_TRUE(chain_.resizes.empty());

    backBuffer_.desc.Width = 800;
    backBuffer_.desc.Height = 600;
    ASSERT_EQ(G_D3D11_ResizeOutputWindow(0, 800, 600), 0);
    ASSERT_EQ(chain_.resizes.size(), 1u);
    EXPECT_EQ(chain_.resizes[0], (std::pair<UINT, UINT>{800, 600}));
    EXPECT_EQ(e.backBufferDesc.Width, 800u);
    // Both the link table and the context must name the new objects. The view was made again, so a
    // slot still holding the earlier one would differ from the entry's.
    EXPECT_EQ(D3D11Links.renderTarget(0), e.backBuffer);
    EXPECT_EQ(context_.target0, e.backBufferTarget);

    // A refused resize leaves the entry without buffers, to be tried again.
    chain_.resizeResult = E_OUTOFMEMORY;
    EXPECT_EQ(G_D3D11_ResizeOutputWindow(0, 1024, 768), -1);
    EXPECT_EQ(e.backBuffer, nullptr);
    EXPECT_EQ(e.backBufferTarget, nullptr);
    // The slot is emptied too, so no later draw goes through a pointer to a buffer that has been
    // released.
    EXPECT_EQ(D3D11Links.renderTarget(0), nullptr);
}

TEST_F(D3D11PresentTest, ThePresentFitsTheChainToTheWindowAndWaitsForTheBlankOnlyWithVSync) {
    ASSERT_EQ(G_D3D11_SetupOutputWindow(Window(5), 1), 0);
    // The present works on the entry named by mainIndex, so it has to point at the window just set
    // up.
    D3D11OutputWindows.mainIndex = 0;
    GraphicsSystemState.BackgroundRed = 255;

    // The window grew to 800 x 600: the chain follows, the back buffer is cleared to the
    // background around the screen, and the screen is copied to its corner.
    TheClient = RECT{0, 0, 800, 600};
    backBuffer_.desc.Width = 800;
    backBuffer_.desc.Height = 600;
    ASSERT_EQ(G_D3D11_PresentBackBuffer(), 0);
    ASSERT_EQ(chain_.resizes.size(), 1u);
    EXPECT_EQ(chain_.resizes[0], (std::pair<UINT, UINT>{800, 600}));
    ASSERT_NE(D3D11SubBackBuffer.texture, nullptr);
    EXPECT_EQ(D3D11SubBackBuffer.width, 640);
    const D3D11OutputWindow& e = D3D11OutputWindows.entries[0];
    ASSERT_FALSE(context_.clears.empty());
    EXPECT_EQ(context_.clears.back(), e.backBufferTarget);
    // The background is held as 0 to 255 and the clear takes 0 to 1, so 255 becomes 1.0.
    EXPECT_EQ(context_.lastColor[0], 1.0f);
    ASSERT_FALSE(context_.copies.empty());
    const PresentContext::Copy& copy = context_.copies.back();
    EXPECT_EQ(copy.dst, e.backBuffer);
    EXPECT_EQ(copy.src, D3D11SubBackBuffer.texture);
    EXPECT_EQ(copy.x, 0u);
    EXPECT_EQ(copy.box.right, 640u);
    EXPECT_EQ(copy.box.bottom, 480u);
    EXPECT_EQ(chain_.presents, (std::vector<UINT>{1}));
    EXPECT_EQ(output_.vblankWaits, 0);

    // Kept running while minimised (no client area: no resize): the present that showed nothing
    // returns at once, so the frame waits for the blank itself.
    TheClient = RECT{0, 0, 0, 0};
    MainWindow.minimized = 1;
    MainWindow.keepRunningInactive = 1;
    // DXGI_STATUS_OCCLUDED is a success code, not an error, so the present still returns 0. It
    // must be told apart from S_OK to decide on the extra wait.
    chain_.presentResult = DXGI_STATUS_OCCLUDED;
    ASSERT_EQ(G_D3D11_PresentBackBuffer(), 0);
    EXPECT_EQ(chain_.resizes.size(), 1u);
    EXPECT_EQ(output_.vblankWaits, 1);
    // A present that did show the frame has waited for its blank: no second wait, which would
    // run the game at half speed.
    chain_.presentResult = S_OK;
    ASSERT_EQ(G_D3D11_PresentBackBuffer(), 0);
    EXPECT_EQ(output_.vblankWaits, 1);
    // Set back to occluded so that, in the next step, the vertical sync setting alone accounts for
    // the missing wait.
    chain_.presentResult = DXGI_STATUS_OCCLUDED;

    // Without vertical sync: interval 0 and no wait.
    SetFlipWaitVSync(0);
    ASSERT_EQ(G_D3D11_PresentBackBuffer(), 0);
    EXPECT_EQ(chain_.presents.back(), 0u);
    EXPECT_EQ(output_.vblankWaits, 1);

    // A failed Present is the frame's failure.
    chain_.presentResult = DXGI_ERROR_DEVICE_REMOVED;
    EXPECT_EQ(G_D3D11_PresentBackBuffer(), -1);

    D3D11Api.device = nullptr;
    EXPECT_EQ(G_D3D11_PresentBackBuffer(), -1);
    // Put back so that TearDown releases the entry with the same device it was made with.
    D3D11Api.device = &device_;
}

TEST_F(D3D11PresentTest, FullScreenIsEnteredAndLeftOnlyOnAChange) {
    // A screen swap chain made for a window starts out of full screen, whatever was before.
    D3D11OutputWindows.fullScreenState = 1;
    ASSERT_EQ(G_D3D11_SetupOutputWindow(Window(6), 1), 0);
    EXPECT_EQ(D3D11OutputWindows.fullScreenState, 0);
    // Another window's swap chain leaves the screen's state alone.
    D3D11OutputWindows.fullScreenState = 1;
    // Takes the next free entry, hence index 1. The factory hands out the same fake chain for both
    // windows.
    ASSERT_EQ(G_D3D11_SetupOutputWindow(Window(7), 0), 1);
    EXPECT_EQ(D3D11OutputWindows.fullScreenState, 1);
    // Starts from windowed, so the first request below is a real change. Of the three requests 1,
    // 1, 0 the repeated one must not reach the chain, which leaves two calls.
    D3D11OutputWindows.fullScreenState = 0;
    G_D3D11_SetFullscreenState(1);
    G_D3D11_SetFullscreenState(1);
    G_D3D11_SetFullscreenState(0);
    ASSERT_EQ(chain_.fullscreenCalls.size(), 2u);
    EXPECT_EQ(chain_.fullscreenCalls[0].first, TRUE);
    EXPECT_EQ(chain_.fullscreenCalls[0].second, &output_);
    EXPECT_EQ(chain_.fullscreenCalls[1].first, FALSE);
    // DXGI accepts a target output only when entering full screen; on leaving it the output has to
    // be null.
    EXPECT_EQ(chain_.fullscreenCalls[1].second, nullptr);
}

}  // namespace
}  // namespace ZiDaz
