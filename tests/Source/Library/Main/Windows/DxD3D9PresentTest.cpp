// The Direct3D 9 flip's presentation paths that need no real device: the part of the screen shown
// (the presentation sub-rectangle) and the window rectangle under a toolbar, the formats the
// software screen's buffer is made in, the copy into the layered window's bitmap (over a recorded
// UpdateLayeredWindow), and the pacing by the vertical blank of a program that runs on while
// inactive and has the device's present switched off (over a stand-in DirectDraw object and a
// counter only the test moves). The pixels of the real device's paths are read back under Wine
// (DxD3D9LifeTest.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsPresent.h"
#include "Main/DxGraphicsSoftImage.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Present.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Main/Windows/DxWindowLayered.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"
#include "Source/Library/Main/Windows/VirtualCounter.h"

namespace ZiDaz {
namespace {

std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// The sub-rectangle is clipped to the screen whichever way its corners are given; a rectangle
// with nothing on the screen shows nothing (the flip fails). Without the setting the whole screen
// is shown.
TEST(D3D9PresentSource, IsTheSubRectangleClippedToTheScreen) {
    struct Case {
        int set;
        RECT sub;
        bool shown;
        RECT source;
    };
    const Case cases[] = {
        {0, {10, 10, 20, 20}, true, {0, 0, 640, 480}},
        {1, {0, 0, 320, 240}, true, {0, 0, 320, 240}},
        {1, {320, 240, 100, 40}, true, {100, 40, 320, 240}},
        {1, {-50, 400, 100, 900}, true, {0, 400, 100, 480}},
        {1, {640, 0, 700, 100}, false, {}},
        {1, {10, 10, 10, 300}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.sub) + (c.set ? " set" : " not set"));
        RECT source{};
        EXPECT_EQ(ComputePresentSource(640, 480, c.set, c.sub, &source), c.shown);
        if (c.shown) {
            EXPECT_EQ(Text(source), Text(c.source));
        }
    }
}

// A toolbar takes the top of the client area: the screen is shown just below it, at its scale.
TEST(D3D9PresentRects, AreShownBelowAToolbar) {
    const D3D9PresentRects r =
        ComputeWindowedPresentRects(640, 480, 1.0, 1.0, RECT{0, 0, 640, 508}, 0, 28);
    EXPECT_EQ(Text(r.Source), "0,0,640,480");
    EXPECT_EQ(Text(r.Dest), "0,28,640,508");
    const D3D9PresentRects twice =
        ComputeWindowedPresentRects(320, 240, 2.0, 2.0, RECT{0, 0, 640, 500}, 0, 20);
    EXPECT_EQ(Text(twice.Dest), "0,20,640,500");
}

// In the program's own window the screen is shown from the client's corner at the window's scale
// times the display's DPI scaling, whatever the client's size (the program lays its window out).
TEST(D3D9PresentRects, InTheProgramsWindowAreTheScreenAtItsScaleAndTheDisplays) {
    struct Case {
        int width, height;
        double sx, sy;
        int dpiX, dpiY, emulate;
        const char* source;
        const char* dest;
    };
    const Case cases[] = {
        {640, 480, 1.0, 1.0, 96, 96, 0, "0,0,640,480", "0,0,640,480"},
        {640, 480, 2.0, 1.5, 96, 96, 0, "0,0,640,480", "0,0,1280,720"},
        {640, 480, 1.0, 1.0, 144, 120, 0, "0,0,640,480", "0,0,960,600"},
        {800, 600, 1.25, 1.25, 120, 120, 0, "0,0,800,600", "0,0,1250,937"},
        {320, 240, 1.0, 1.0, 144, 144, 1, "0,0,320,240", "0,0,960,720"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " scale " + std::to_string(c.sx) + " dpi " +
                     std::to_string(c.dpiX));
        const D3D9PresentRects r = ComputeProgramWindowPresentRects(c.width, c.height, c.sx, c.sy,
                                                                    c.dpiX, c.dpiY, c.emulate);
        EXPECT_EQ(Text(r.Source), c.source);
        EXPECT_EQ(Text(r.Dest), c.dest);
    }
}

// The software screen's buffer tries the formats that hold its colour type without loss first,
// then the format table's rows of the same depth.
TEST(D3D9SoftwareScreenFormats, FollowTheColourType) {
    const D3DFORMAT row16 = D3DFMT_X4R4G4B4, rowTest16 = D3DFMT_A4R4G4B4, row32 = D3DFMT_A8R8G8B8,
                    u = D3DFMT_UNKNOWN;
    const std::vector<std::vector<D3DFORMAT>> expected = {
        {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, row16, u},
        {D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_R5G6B5, row16, u},
        {D3DFMT_A1R5G5B5, D3DFMT_R5G6B5, rowTest16, u, u},
        {D3DFMT_X8B8G8R8, row32, u, u, u},
        {row32, u, u, u, u},
        {u, u, u, u, u},
    };
    for (int type = 0; type < 6; ++type) {
        SCOPED_TRACE(type);
        const D3D9FormatList l = D3D9SoftwareScreenFormats(type, row16, rowTest16, row32);
        EXPECT_EQ(std::vector<D3DFORMAT>(l.formats, l.formats + 5), expected[type]);
    }
}

// ---- The layered window's bitmap ----

struct LayeredCall {
    HWND window;
    POINT at;
    SIZE size;
    bool fromDc;
    COLORREF key;
    bool blendGiven;
    std::uint8_t blend[4];
    DWORD flags;
};
std::vector<LayeredCall>* layeredCalls = nullptr;

BOOL RecordLayered(HWND window, HDC, const POINT* at, const SIZE* size, HDC source, const POINT*,
                   COLORREF key, const void* blend, DWORD flags) {
    LayeredCall c{window, *at, *size, source != nullptr, key, blend != nullptr, {}, flags};
    if (blend) std::memcpy(c.blend, blend, 4);
    layeredCalls->push_back(c);
    return TRUE;
}

BOOL FixedWindowRect(HWND, RECT* r) {
    *r = RECT{100, 50, 108, 80};
    return TRUE;
}

class LayeredWindowTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        EnsureSystemApiTable();
        keptWindow_ = MainWindow;
        keptVersion_ = SystemReport.windowsVersionCode;
        keptUpdate_ = SystemApi.UpdateLayeredWindow;
        keptRect_ = SystemApi.GetWindowRect;
        GetTransparentColor(&keptKey_[0], &keptKey_[1], &keptKey_[2]);
        layeredCalls = &calls_;
        SystemApi.UpdateLayeredWindow = reinterpret_cast<FARPROC>(&RecordLayered);
        SystemApi.GetWindowRect = &FixedWindowRect;
        SetTransparentColor(255, 0, 255);
        MainWindow.mainWindow = nullptr;
    }
    void TearDown() override {
        ReleaseLayeredWindowBitmap();
        SystemApi.UpdateLayeredWindow = keptUpdate_;
        SystemApi.GetWindowRect = keptRect_;
        SetTransparentColor(keptKey_[0], keptKey_[1], keptKey_[2]);
        SystemReport.windowsVersionCode = keptVersion_;
        MainWindow = keptWindow_;
        layeredCalls = nullptr;
        LogCaptureTest::TearDown();
    }

    // A 4 x 2 screen in X8R8G8B8 with one pixel of the transparent colour.
    BASEIMAGE Screen() {
        BASEIMAGE image{};
        InitColorFormatXrgb8(&image.Format);
        image.Width = 4;
        image.Height = 2;
        image.Pitch = 4 * 4 + 8;  // rows padded, as a locked surface's are
        image.Pixels = pixels_;
        const std::uint32_t row0[4] = {0x00112233, 0x00FF00FF, 0x00445566, 0x00000000};
        const std::uint32_t row1[4] = {0x00FFFFFF, 0x00FE00FF, 0x00778899, 0x00AABBCC};
        std::memcpy(pixels_, row0, 16);
        std::memcpy(pixels_ + 24, row1, 16);
        return image;
    }
    std::vector<std::uint32_t> Bits() const {
        const auto* p = static_cast<const std::uint32_t*>(LayeredWindowBitmap.Bits);
        return p ? std::vector<std::uint32_t>(
                       p, p + LayeredWindowBitmap.Width * LayeredWindowBitmap.Height)
                 : std::vector<std::uint32_t>{};
    }

    std::vector<LayeredCall> calls_;
    std::uint8_t pixels_[48]{};
    MainWindowState keptWindow_{};
    int keptVersion_ = 0;
    int keptKey_[3]{};
    FARPROC keptUpdate_ = nullptr;
    decltype(SystemApi.GetWindowRect) keptRect_ = nullptr;
};

TEST_F(LayeredWindowTest, TheModesAreSetBeforeTheWindowExists) {
    EXPECT_EQ(IsLayeredWindowPresent(), 0);
    EXPECT_EQ(SetLayeredWindowMode(1, 0), 0);
    EXPECT_EQ(IsLayeredWindowPresent(), 1);
    EXPECT_EQ(SetLayeredWindowMode(0, 1), 0);
    EXPECT_EQ(IsLayeredWindowPresent(), 1);
    MainWindow.mainWindow = reinterpret_cast<HWND>(0x40);
    EXPECT_EQ(SetLayeredWindowMode(0, 0), -1);
    EXPECT_EQ(IsLayeredWindowPresent(), 1);
    // No window: nothing to update.
    MainWindow.mainWindow = nullptr;
    BASEIMAGE image = Screen();
    EXPECT_EQ(PresentToLayeredWindow(&image, nullptr, nullptr, 0, 1), -1);
    EXPECT_TRUE(calls_.empty());
}

// The transparent-colour window on a system up to XP is updated keyed by the colour, its pixels
// of that colour cleared; a later system, or a caller whose image has alpha, blends per pixel.
// Either way the bitmap holds the screen's pixels as opaque ARGB at the window's position.
TEST_F(LayeredWindowTest, TheScreenReachesTheBitmapKeyedOrBlended) {
    struct Case {
        int colorKey, alpha, version, alphaCapable;
        DWORD flags;
    };
    const Case cases[] = {
        {1, 0, WINDOWS_VERSION_XP, 0, 1},
        {1, 0, WINDOWS_VERSION_10, 0, 2},
        {0, 1, WINDOWS_VERSION_XP, 1, 2},
        {0, 1, WINDOWS_VERSION_XP, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.colorKey) + std::to_string(c.alpha) +
                     std::to_string(c.version) + std::to_string(c.alphaCapable));
        calls_.clear();
        MainWindow.mainWindow = nullptr;
        ASSERT_EQ(SetLayeredWindowMode(c.colorKey, c.alpha), 0);
        MainWindow.mainWindow = reinterpret_cast<HWND>(0x40);
        SystemReport.windowsVersionCode = c.version;
        BASEIMAGE image = Screen();
        ASSERT_EQ(PresentToLayeredWindow(&image, nullptr, nullptr, c.alphaCapable, 1), 0);
        const std::uint32_t keyed = c.colorKey ? 0u : 0xFFFF00FFu;
        EXPECT_EQ(Bits(),
                  (std::vector<std::uint32_t>{0xFF112233, keyed, 0xFF445566, 0xFF000000, 0xFFFFFFFF,
                                              0xFFFE00FF, 0xFF778899, 0xFFAABBCC}));
        ASSERT_EQ(calls_.size(), 1u);
        const LayeredCall& call = calls_[0];
        EXPECT_EQ(call.window, MainWindow.mainWindow);
        EXPECT_EQ(call.at.x, 100);
        EXPECT_EQ(call.at.y, 50);
        EXPECT_EQ(call.size.cx, 4);
        EXPECT_EQ(call.size.cy, 2);
        EXPECT_TRUE(call.fromDc);
        EXPECT_EQ(call.flags, c.flags);
        EXPECT_EQ(call.key, 0xFF00FFu);
        EXPECT_EQ(call.blendGiven, c.flags == 2);
        if (c.flags == 2) {
            const std::uint8_t blend[4] = {0, 0, 255, 1};
            EXPECT_EQ(std::memcmp(call.blend, blend, 4), 0);
        }
    }
}

// A part of the screen: the bitmap is made at the part's size (made again when the size changes).
TEST_F(LayeredWindowTest, APartOfTheScreenMakesABitmapOfItsSize) {
    ASSERT_EQ(SetLayeredWindowMode(0, 1), 0);
    MainWindow.mainWindow = reinterpret_cast<HWND>(0x40);
    SystemReport.windowsVersionCode = WINDOWS_VERSION_10;
    BASEIMAGE image = Screen();
    const RECT part{2, 0, 4, 2};
    ASSERT_EQ(PresentToLayeredWindow(&image, &part, nullptr, 0, 1), 0);
    EXPECT_EQ(LayeredWindowBitmap.Width, 2);
    EXPECT_EQ(LayeredWindowBitmap.Height, 2);
    EXPECT_EQ(Bits(), (std::vector<std::uint32_t>{0xFF445566, 0xFF000000, 0xFF778899, 0xFFAABBCC}));
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].size.cx, 2);
    const RECT outside{4, 0, 9, 2};
    EXPECT_EQ(PresentToLayeredWindow(&image, &outside, nullptr, 0, 1), -1);
}

// ---- Pacing without the device's present ----

constexpr std::uint64_t kFrequency = 1'000'000;  // one tick a microsecond
constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kInterval = 16667;

// The stand-in DirectDraw object's display: a blank every kInterval ticks.
struct Display {
    std::int64_t nextBlank = 0;
    std::vector<std::int64_t> waitsEndedAt;
};
Display* display = nullptr;

std::int64_t& Now() {
    return velk_clock_test::VirtualCounter().ticks;
}

ULONG DdRelease(void*) {
    return 0;
}
HRESULT DdInitialize(void*, const GUID*) {
    return S_OK;
}
HRESULT DdSetCooperativeLevel(void*, HWND, DWORD) {
    return S_OK;
}
HRESULT DdWaitForVerticalBlank(void*, DWORD, HANDLE) {
    while (display->nextBlank <= Now()) display->nextBlank += kInterval;
    Now() = display->nextBlank;
    display->waitsEndedAt.push_back(Now());
    return S_OK;
}
void* ddMethods[23] = {};
struct {
    void** methods;
} ddObject{ddMethods};

HRESULT CreateDd(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* out) {
    *out = &ddObject;
    return S_OK;
}

class CountingSwapChain : public testing::FakeSwapChain9 {
  public:
    HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*, DWORD) override {
        ++presents;
        return D3D_OK;
    }
    int presents = 0;
};

class D3D9FlipPacingTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        EnsureSystemApiTable();
        display = &display_;
        ddMethods[2] = reinterpret_cast<void*>(&DdRelease);
        ddMethods[18] = reinterpret_cast<void*>(&DdInitialize);
        ddMethods[20] = reinterpret_cast<void*>(&DdSetCooperativeLevel);
        ddMethods[22] = reinterpret_cast<void*>(&DdWaitForVerticalBlank);
        keptCreate_ = SystemApi.CoCreateInstance;
        keptWindow_ = MainWindow;
        keptSettings_ = PresentSettings;
        keptScreen_ = GraphicsSystemState.ScreenModeSettings;
        keptVSyncOff_ = GraphicsSystemState.FlipWaitVSyncOff;
        keptBackEnd_ = D3D9BackEnd;
        SystemApi.CoCreateInstance = &CreateDd;
        display_.nextBlank = Now() + 3 * kMs;
        ASSERT_EQ(CreateVBlankWaiter(), 0);
        CalibrateVBlankWait();
        D3D9Api = {};
        D3D9Api.device = &device_;
        D3D9Api.swapChain = &chain_;
        D3D9StateCache = {};
        MainWindow.mainWindow = nullptr;
        MainWindow.windowMode = 1;
        MainWindow.scaleX = MainWindow.scaleY = 1.0;
        ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
        s.Width = s.RequestedWidth = 640;
        s.Height = s.RequestedHeight = 480;
        PresentSettings = {};
    }
    void TearDown() override {
        ReleaseVBlankWaiter();
        D3D9Api = {};
        D3D9StateCache = {};
        D3D9BackEnd = keptBackEnd_;
        SystemApi.CoCreateInstance = keptCreate_;
        MainWindow = keptWindow_;
        PresentSettings = keptSettings_;
        GraphicsSystemState.ScreenModeSettings = keptScreen_;
        GraphicsSystemState.FlipWaitVSyncOff = keptVSyncOff_;
        display = nullptr;
        LogCaptureTest::TearDown();
    }

    velk_clock_test::VirtualCounterScope clock_{kFrequency};
    Display display_;
    testing::FakeDirect3DDevice9 device_;
    CountingSwapChain chain_;
    decltype(SystemApi.CoCreateInstance) keptCreate_ = nullptr;
    MainWindowState keptWindow_{};
    PresentSettingsData keptSettings_{};
    ScreenModeSettingsData keptScreen_{};
    int keptVSyncOff_ = 0;
    D3D9BackEndRecord keptBackEnd_{};
};

// With the device's present off, a program that runs on while inactive and waits for the vertical
// blank has each flip end on the next blank: frames come one display interval apart. Any other
// combination leaves the pacing to the device's present (or to nothing, with the wait off).
TEST_F(D3D9FlipPacingTest, WithoutThePresentTheFlipWaitsForTheBlank) {
    struct Case {
        int skip, keepRunning, vsyncOff;
        bool paced;
    };
    const Case cases[] = {
        {1, 1, 0, true}, {1, 0, 0, false}, {1, 1, 1, false}, {0, 1, 0, false}, {0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.skip) + std::to_string(c.keepRunning) +
                     std::to_string(c.vsyncOff));
        SetSkipDevicePresent(c.skip);
        SetKeepRunningWhenInactive(c.keepRunning);
        GraphicsSystemState.FlipWaitVSyncOff = c.vsyncOff;
        chain_.presents = 0;
        display_.waitsEndedAt.clear();
        // Each frame takes 2 ms of the program's own work.
        std::vector<std::int64_t> flipsEnded;
        for (int frame = 0; frame < 4; ++frame) {
            Now() += 2 * kMs;
            ASSERT_EQ(G_D3D9_PresentScreen(), 0);
            flipsEnded.push_back(Now());
        }
        EXPECT_EQ(chain_.presents, c.skip ? 0 : 4);
        if (!c.paced) {
            EXPECT_TRUE(display_.waitsEndedAt.empty());
            continue;
        }
        ASSERT_EQ(display_.waitsEndedAt.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            // The flip returns on its blank (the counter moves a tick with every reading).
            EXPECT_GE(flipsEnded[i], display_.waitsEndedAt[i]);
            EXPECT_LT(flipsEnded[i] - display_.waitsEndedAt[i], 10);
            if (i > 0) {
                EXPECT_EQ(display_.waitsEndedAt[i] - display_.waitsEndedAt[i - 1], kInterval);
            }
        }
    }
}

// A window showing the screen at another size: the flip's stretch, over stand-in device objects
// that record it. The pixels it makes are read back from the desktop under Wine
// (DeviceGraphDrawTest.cpp); here, what reaches the device: a swap chain of the shown size, the
// screen stretched into it by the game's scaling filter, and that chain presented without a
// second stretch (source and destination of one size), the device's own chain not at all.
struct StretchCall {
    RECT source, dest;
    IDirect3DSurface9* to;
    D3DTEXTUREFILTERTYPE filter;
};

struct PresentCall {
    RECT source, dest;
    bool own;  // the shown-size chain, not the device's
};

class RecordingChain : public testing::FakeSwapChain9 {
  public:
    HRESULT Present(const RECT* source, const RECT* dest, HWND, const RGNDATA*, DWORD) override {
        presents->push_back({source ? *source : RECT{}, dest ? *dest : RECT{}, own});
        return D3D_OK;
    }
    HRESULT GetBackBuffer(UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) override {
        back.AddRef();
        *surface = &back;
        return D3D_OK;
    }
    testing::FakeSurface9 back;
    std::vector<PresentCall>* presents = nullptr;
    bool own = false;
};

class RecordingDevice : public testing::FakeDirect3DDevice9 {
  public:
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* p,
                                      IDirect3DSwapChain9** chain) override {
        made.push_back(*p);
        if (refuseChains) return E_OUTOFMEMORY;
        chains.emplace_back(new RecordingChain);
        chains.back()->presents = presents;
        chains.back()->own = true;
        *chain = chains.back().get();
        return D3D_OK;
    }
    HRESULT StretchRect(IDirect3DSurface9*, const RECT* source, IDirect3DSurface9* to,
                        const RECT* dest, D3DTEXTUREFILTERTYPE filter) override {
        stretches.push_back(
            {source ? *source : RECT{}, dest ? *dest : RECT{-1, -1, -1, -1}, to, filter});
        return D3D_OK;
    }
    HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
        *caps = D3DCAPS9{};
        caps->StretchRectFilterCaps = stretchFilterCaps;
        return D3D_OK;
    }
    std::vector<D3DPRESENT_PARAMETERS> made;
    std::vector<std::unique_ptr<RecordingChain>> chains;
    std::vector<StretchCall> stretches;
    std::vector<PresentCall>* presents = nullptr;
    DWORD stretchFilterCaps = D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MINFLINEAR;
    bool refuseChains = false;
};

class D3D9ShownSizeTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        keptWindow_ = MainWindow;
        keptSettings_ = PresentSettings;
        keptScreen_ = GraphicsSystemState.ScreenModeSettings;
        keptVSyncOff_ = GraphicsSystemState.FlipWaitVSyncOff;
        keptBackEnd_ = D3D9BackEnd;
        keptPresent_ = D3D9PresentState;
        device_.presents = &presents_;
        deviceChain_.presents = &presents_;
        D3D9Api = {};
        D3D9Api.device = &device_;
        D3D9Api.swapChain = &deviceChain_;
        D3D9StateCache = {};
        D3D9BackEnd.backBuffer = &back_;
        D3D9BackEnd.displayFormat = D3DFMT_X8R8G8B8;
        D3D9PresentState = {};
        D3D9PresentState.ScalingSurface = &scaling_;
        // The client area (no window: the screen's size) counts as painted around already.
        D3D9PresentState.BorderClientRect = RECT{0, 0, 640, 480};
        MainWindow.mainWindow = nullptr;
        MainWindow.windowMode = 1;
        MainWindow.toolbarExists = 0;
        ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
        s.Width = s.RequestedWidth = 640;
        s.Height = s.RequestedHeight = 480;
        s.Emulate320x240 = 0;
        PresentSettings = {};
        GraphicsSystemState.FlipWaitVSyncOff = 0;
    }
    void TearDown() override {
        D3D9PresentState.ScalingSurface = nullptr;
        G_D3D9_ReleaseScalingBackBuffer();
        D3D9Api = {};
        D3D9StateCache = {};
        D3D9BackEnd = keptBackEnd_;
        D3D9PresentState = keptPresent_;
        MainWindow = keptWindow_;
        PresentSettings = keptSettings_;
        GraphicsSystemState.ScreenModeSettings = keptScreen_;
        GraphicsSystemState.FlipWaitVSyncOff = keptVSyncOff_;
        LogCaptureTest::TearDown();
    }
    // One flip at the scale with the scaling filter; what it sent is recorded afresh.
    void Flip(double scale, int filter) {
        device_.stretches.clear();
        presents_.clear();
        MainWindow.scaleX = MainWindow.scaleY = scale;
        GraphicsSystemState.ScreenModeSettings.ScalingFilter = filter;
        ASSERT_EQ(G_D3D9_PresentScreen(), 0);
    }

    std::vector<PresentCall> presents_;
    RecordingDevice device_;
    RecordingChain deviceChain_;
    testing::FakeSurface9 back_, scaling_;
    MainWindowState keptWindow_{};
    PresentSettingsData keptSettings_{};
    ScreenModeSettingsData keptScreen_{};
    int keptVSyncOff_ = 0;
    D3D9BackEndRecord keptBackEnd_{};
    D3D9PresentStateData keptPresent_{};
};

TEST_F(D3D9ShownSizeTest, TheScreenIsStretchedByTheScalingFilterIntoAChainOfTheShownSize) {
    struct Case {
        double scale;
        int filter;
        DWORD caps;
        D3DTEXTUREFILTERTYPE want;
        bool subRect;  // the part (0, 0)-(320, 240) of the screen shown over the window
    };
    const Case cases[] = {
        // The nearest pixel for filter 1, whatever the device offers.
        {2.0, 1, D3DPTFILTERCAPS_MAGFLINEAR, D3DTEXF_POINT, false},
        // Smooth for any other value (0, and 2 as in full screen): bilinear where the device
        // stretches so, the nearest pixel where it cannot.
        {1.5, 2, D3DPTFILTERCAPS_MAGFLINEAR, D3DTEXF_LINEAR, false},
        {2.0, 0, D3DPTFILTERCAPS_MAGFLINEAR, D3DTEXF_LINEAR, false},
        {2.0, 0, D3DPTFILTERCAPS_MINFLINEAR, D3DTEXF_POINT, false},
        {0.5, 0, D3DPTFILTERCAPS_MINFLINEAR, D3DTEXF_LINEAR, false},
        {0.5, 0, D3DPTFILTERCAPS_MAGFLINEAR, D3DTEXF_POINT, false},
        // A part of the screen keeps its pixels square even with the smooth filter.
        {2.0, 0, D3DPTFILTERCAPS_MAGFLINEAR, D3DTEXF_POINT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + ", filter " + std::to_string(c.filter) +
                     (c.subRect ? ", a part of the screen" : ""));
        device_.stretchFilterCaps = c.caps;
        PresentSettings.SubRectSet = c.subRect ? 1 : 0;
        PresentSettings.SubRect = RECT{0, 0, 320, 240};
        Flip(c.scale, c.filter);
        const int w = static_cast<int>(640 * c.scale), h = static_cast<int>(480 * c.scale);
        ASSERT_FALSE(device_.made.empty());
        const D3DPRESENT_PARAMETERS& made = device_.made.back();
        EXPECT_EQ(made.BackBufferWidth, static_cast<UINT>(w));
        EXPECT_EQ(made.BackBufferHeight, static_cast<UINT>(h));
        EXPECT_EQ(made.Windowed, TRUE);
        EXPECT_EQ(made.SwapEffect, D3DSWAPEFFECT_COPY);
        EXPECT_EQ(made.PresentationInterval, D3DPRESENT_INTERVAL_ONE);
        // The device's back buffer is filled as before (for whatever reads it), then the screen
        // is stretched into the new chain.
        ASSERT_EQ(device_.stretches.size(), 2u);
        EXPECT_EQ(device_.stretches[0].to, &back_);
        const StretchCall& stretch = device_.stretches[1];
        EXPECT_EQ(Text(stretch.source), c.subRect ? "0,0,320,240" : "0,0,640,480");
        EXPECT_EQ(Text(stretch.dest), "0,0," + std::to_string(w) + "," + std::to_string(h));
        EXPECT_EQ(stretch.to, &device_.chains.back()->back);
        EXPECT_EQ(stretch.filter, c.want);
        // Shown centred in the client area (here the screen's size), unstretched by the system.
        ASSERT_EQ(presents_.size(), 1u);
        EXPECT_TRUE(presents_[0].own);
        EXPECT_EQ(Text(presents_[0].source), Text(stretch.dest));
        EXPECT_EQ(presents_[0].dest.right - presents_[0].dest.left, w);
        EXPECT_EQ(presents_[0].dest.bottom - presents_[0].dest.top, h);
        EXPECT_EQ(presents_[0].dest.left, (640 - w) / 2);
        EXPECT_EQ(device_.chains.back()->back.references, 1u);
    }
}

// The chain lives while the shown size, the window and the vertical sync stay; a change makes
// another, the screen's own size releases it (the device's chain presents one to one again),
// and so does the end of the device. A device that cannot make one keeps presenting through its
// own chain, stretched by the system, and is not asked again every frame.
TEST_F(D3D9ShownSizeTest, TheChainFollowsTheShownSizeAndADeviceWithoutOneStillShowsTheScreen) {
    Flip(2.0, 1);
    Flip(2.0, 1);
    ASSERT_EQ(device_.made.size(), 1u);
    RecordingChain* first = device_.chains[0].get();
    EXPECT_EQ(first->releases, 0);
    GraphicsSystemState.FlipWaitVSyncOff = 1;
    Flip(2.0, 1);
    ASSERT_EQ(device_.made.size(), 2u);
    EXPECT_EQ(device_.made[1].PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_EQ(first->releases, 1);
    Flip(3.0, 1);
    ASSERT_EQ(device_.made.size(), 3u);
    EXPECT_EQ(device_.made[2].BackBufferWidth, 1920u);
    EXPECT_EQ(device_.chains[1]->releases, 1);

    Flip(1.0, 1);
    EXPECT_EQ(device_.chains[2]->releases, 1);
    EXPECT_EQ(D3D9PresentState.ShownSizeChain, nullptr);
    ASSERT_EQ(presents_.size(), 1u);
    EXPECT_FALSE(presents_[0].own);
    EXPECT_EQ(Text(presents_[0].source), "0,0,640,480");
    EXPECT_EQ(Text(presents_[0].dest), "0,0,640,480");
    ASSERT_EQ(device_.stretches.size(), 1u);
    EXPECT_EQ(device_.stretches[0].to, &back_);

    Flip(2.0, 1);
    ASSERT_EQ(device_.made.size(), 4u);
    G_D3D9_ReleaseScalingBackBuffer();
    EXPECT_EQ(device_.chains[3]->releases, 1);
    EXPECT_EQ(D3D9PresentState.ShownSizeChain, nullptr);

    D3D9PresentState.ScalingSurface = &scaling_;
    device_.refuseChains = true;
    for (int frame = 0; frame < 3; ++frame) {
        Flip(1.5, 1);
        ASSERT_EQ(presents_.size(), 1u);
        EXPECT_FALSE(presents_[0].own);
        EXPECT_EQ(Text(presents_[0].dest), "-160,-120,800,600");
        ASSERT_EQ(device_.stretches.size(), 1u);
        EXPECT_EQ(device_.stretches[0].to, &back_);
    }
    EXPECT_EQ(device_.made.size(), 5u);
    const std::string log = Normalised();
    EXPECT_NE(log.find("拡大表示用スワップチェインの作成に失敗しました  SizeX:960  SizeY:720"),
              std::string::npos)
        << log;
}

// The flip stretches the shown part of the screen (a sub-rectangle, the 320 x 240 screen) over the
// whole back buffer: a device without a chain of the shown size presents all of the back buffer,
// not the part's rectangle of it (which holds only a corner of the part, magnified).
TEST_F(D3D9ShownSizeTest, WithoutAShownSizeChainTheStretchedPartIsPresentedWhole) {
    device_.refuseChains = true;
    PresentSettings.SubRect = RECT{0, 0, 320, 240};
    struct Case {
        const char* name;
        bool subRect, emulate;
        double scale;
        const char* dest;
    } const cases[] = {
        {"a sub-rectangle", true, false, 1.0, "0,0,640,480"},
        {"the 320 x 240 screen", false, true, 1.0, "0,0,640,480"},
        {"the 320 x 240 screen at twice the scale", false, true, 2.0, "0,0,1280,960"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresentSettings.SubRectSet = c.subRect ? 1 : 0;
        GraphicsSystemState.ScreenModeSettings.Emulate320x240 = c.emulate ? 1 : 0;
        Flip(c.scale, 1);
        ASSERT_EQ(device_.stretches.size(), 1u);
        EXPECT_EQ(device_.stretches[0].to, &back_);
        EXPECT_EQ(Text(device_.stretches[0].source), "0,0,320,240");
        EXPECT_EQ(Text(device_.stretches[0].dest), "-1,-1,-1,-1");  // the whole back buffer
        ASSERT_EQ(presents_.size(), 1u);
        EXPECT_FALSE(presents_[0].own);
        EXPECT_EQ(Text(presents_[0].source), "0,0,640,480");
        EXPECT_EQ(Text(presents_[0].dest), c.dest);
    }
}

// The client area around a centred screen: its four strips are painted on the three flips after
// the client area changed, and then left alone; with the stock black brush, or one of the
// background colour when the program set one.
struct BorderPaint {
    RECT client{};
    std::vector<RECT> filled;
    std::vector<HBRUSH> brushes;
    COLORREF made = 0;
    int deleted = 0;
};
BorderPaint gBorder;
BOOL BorderClientRect(HWND, RECT* r) {
    *r = gBorder.client;
    return TRUE;
}
HDC BorderGetDc(HWND) {
    return reinterpret_cast<HDC>(0x10);
}
int BorderReleaseDc(HWND, HDC) {
    return 1;
}
int BorderFillRect(HDC, const RECT* r, HBRUSH brush) {
    gBorder.filled.push_back(*r);
    gBorder.brushes.push_back(brush);
    return 1;
}
HGDIOBJ BorderStockObject(int) {
    return reinterpret_cast<HGDIOBJ>(0x20);
}
HBRUSH BorderSolidBrush(COLORREF c) {
    gBorder.made = c;
    return reinterpret_cast<HBRUSH>(0x40);
}
BOOL BorderDeleteObject(HGDIOBJ) {
    ++gBorder.deleted;
    return TRUE;
}

TEST_F(D3D9ShownSizeTest, TheBorderStripsArePaintedOnTheThreeFlipsAfterTheClientAreaChanged) {
    struct Kept {
        SystemApiTable api = SystemApi;
        GraphicsSystemStateData& g = GraphicsSystemState;
        int background[4] = {g.BackgroundColorSet, g.BackgroundRed, g.BackgroundGreen,
                             g.BackgroundBlue};
        ~Kept() {
            SystemApi = api;
            g.BackgroundColorSet = background[0];
            g.BackgroundRed = background[1];
            g.BackgroundGreen = background[2];
            g.BackgroundBlue = background[3];
        }
    } kept;
    SystemApi.GetClientRect = &BorderClientRect;
    SystemApi.GetDC = &BorderGetDc;
    SystemApi.ReleaseDC = &BorderReleaseDc;
    SystemApi.FillRect = &BorderFillRect;
    SystemApi.GetStockObject = &BorderStockObject;
    SystemApi.CreateSolidBrush = &BorderSolidBrush;
    SystemApi.DeleteObject = &BorderDeleteObject;
    MainWindow.mainWindow = reinterpret_cast<HWND>(0x30);
    gBorder = {};
    gBorder.client = RECT{0, 0, 1000, 800};
    std::vector<std::size_t> perFlip;
    auto flips = [&](int n) {
        for (int frame = 0; frame < n; ++frame) {
            gBorder.filled.clear();
            Flip(1.5, 1);
            perFlip.push_back(gBorder.filled.size());
        }
    };
    flips(1);
    // The 960 x 720 screen in the middle of 1000 x 800.
    ASSERT_EQ(gBorder.filled.size(), 4u);
    EXPECT_EQ(Text(gBorder.filled[0]), "0,0,1000,40");
    EXPECT_EQ(Text(gBorder.filled[1]), "0,760,1000,800");
    EXPECT_EQ(Text(gBorder.filled[2]), "0,40,20,760");
    EXPECT_EQ(Text(gBorder.filled[3]), "980,40,1000,760");
    EXPECT_EQ(gBorder.brushes[0], reinterpret_cast<HBRUSH>(0x20));
    flips(4);
    gBorder.client = RECT{0, 0, 1100, 800};
    flips(4);
    EXPECT_EQ(perFlip, (std::vector<std::size_t>{4, 4, 4, 0, 0, 4, 4, 4, 0}));
    EXPECT_EQ(gBorder.deleted, 0);

    GraphicsSystemState.BackgroundColorSet = 1;
    GraphicsSystemState.BackgroundRed = 0x12;
    GraphicsSystemState.BackgroundGreen = 0x34;
    GraphicsSystemState.BackgroundBlue = 0x56;
    gBorder.client = RECT{0, 0, 1000, 800};
    gBorder.brushes.clear();
    flips(1);
    EXPECT_EQ(gBorder.made, static_cast<COLORREF>(0x563412));
    EXPECT_EQ(gBorder.brushes, std::vector<HBRUSH>(4, reinterpret_cast<HBRUSH>(0x40)));
    EXPECT_EQ(gBorder.deleted, 1);
}

}  // namespace
}  // namespace ZiDaz
