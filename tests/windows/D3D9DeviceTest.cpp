// The Direct3D 9 device over Wine's own d3d9.dll: the Direct3D object, a windowed device on a
// window of the test's, the capabilities read through our declarations, and the format table
// compared, row by row, with the choice Wine's own answers to each candidate make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxMemImg.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Present.h"
#include "Main/Windows/DxWinAPI.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/LogCapture.h"

namespace ZiDaz {
namespace {

// Hands each message straight to the default window procedure, so the test window adds no
// behaviour of its own to what the device does with it.
LRESULT PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WinDefWindowProc(window, message, wParam, lParam);
}

// A window for the device and the screen settings of a 640 x 480 window; all put back after.
class D3D9WineTest : public LogCaptureTest {
  protected:
    // Order matters here: the globals are copied into the kept members before anything below
    // writes to them, because TearDown puts those copies back. The ASSERT macros leave SetUp at
    // once on failure, and GoogleTest then skips the test body but still runs TearDown.
    void SetUp() override {
        LogCaptureTest::SetUp();
        EnsureSystemApiTable();
        QueryHighResolutionClock();  // the library's start does it; the measurement times with it
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &PlainProcedure;
        windowClass.lpszClassName = u"VelkD3D9Test";
        ASSERT_NE(WinRegisterClassExW(&windowClass), 0);
        // 640 x 480 is the outer size, caption and frame included, so the client area is smaller.
        // The back-buffer size the tests expect is the one in the screen settings below, not the
        // client area's. The style has no WS_VISIBLE, so the window is created hidden.
        window_ = WinCreateWindowExW(0, u"VelkD3D9Test", u"D3D9", WS_OVERLAPPEDWINDOW, 0, 0, 640,
                                     480, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        keptWindowState_ = MainWindow;
        keptColorType_ = MemImgDrawState.DefaultColorType;
        keptScreen_ = GraphicsSystemState.ScreenModeSettings;
        MainWindow.mainWindow = window_;
        // 1 selects a windowed device. The full-screen tests set 0 in their own bodies, before
        // G_D3D9_SetupDevice.
        MainWindow.windowMode = 1;
        ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
        // The current and the requested size are set alike, so the two never disagree when the
        // device is made. A test that wants another screen size must change both, as the 640 x 400
        // one does.
        s.Width = s.RequestedWidth = 640;
        s.Height = s.RequestedHeight = 480;
        s.ColorBitDepth = 32;
        // Both states start zeroed, so no interface pointer or switch from an earlier test, such
        // as noEx, carries over.
        D3D9Api = {};
        D3D9BackEnd = {};
    }
    // Runs after a failed assertion too, which is why the library's objects are released here and
    // not at the end of each test. The order goes from the dependent to the owner: surface,
    // device, Direct3D object, and last the DLL, since the code behind those interfaces lives in
    // it.
    void TearDown() override {
        G_D3D9_ReleaseBackBufferSurface();
        G_D3D9_ReleaseDevice();
        G_D3D9_ReleaseDirect3D();
        G_D3D9_FreeLibrary();
        // Zeroed only after the releases above, which need the pointers held here.
        D3D9Api = {};
        D3D9BackEnd = {};
        MainWindow = keptWindowState_;
        MemImgDrawState.DefaultColorType = keptColorType_;
        GraphicsSystemState.ScreenModeSettings = keptScreen_;
        // The window goes after the device that was created on it. window_ is still null when its
        // creation failed, and the table's entry is cast to the function's signature before the
        // call.
        if (window_ != nullptr && SystemApi.DestroyWindow != nullptr)
            reinterpret_cast<BOOL (*)(HWND)>(SystemApi.DestroyWindow)(window_);
        // Must follow the window's destruction, because Windows refuses to unregister a class that
        // still has a window. A class left behind would make the next test's registration return 0
        // and fail its SetUp.
        WinUnregisterClassW(u"VelkD3D9Test", nullptr);
        LogCaptureTest::TearDown();
    }
    // Looks for the text anywhere in the normalised log. It says nothing about the order or the
    // number of the entries.
    bool Logged(const std::string& text) const {
        return Normalised().find(text) != std::string::npos;
    }

    // Null until SetUp has created the window; TearDown relies on that.
    HWND window_ = nullptr;
    // The device's creation writes into the window module's and the software renderer's state.
    MainWindowState keptWindowState_{};
    int keptColorType_ = 0;
    ScreenModeSettingsData keptScreen_{};
};

// The candidates of each row the adapter is asked about, as the table lists them; a row whose
// expected choice the test derives from Wine's answers.
struct Row {
    // Index into the format table, as G_D3D9_GetTableFormat takes it.
    int row;
    // 0 asks for an ordinary texture, D3DUSAGE_RENDERTARGET for a texture that can be drawn into.
    DWORD usage;
    // In order of preference: the first format accepted is the expected choice, so reordering a
    // list changes the test.
    std::vector<D3DFORMAT> candidates;
};

// Built once, on the first call, and shared by reference. Order is part of the data: rows 8 and 9
// hold the same two formats the other way round. Rows 7, 12, 16 and 35 are left out because their
// choice depends on another row or on the display format; the test checks them separately.
const std::vector<Row>& AskedRows() {
    static const std::vector<Row> rows = {
        {6, 0, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}},
        {8, 0, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}},
        {9, 0, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
        {10, 0, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
        {11, 0, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}},
        {24, 0, {D3DFMT_A16B16G16R16}},
        {25, 0, {D3DFMT_A16B16G16R16F}},
        {26, 0, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {27, 0, {D3DFMT_A8R8G8B8}},
        {28, 0, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {29, 0, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {30, 0, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {31, 0, {D3DFMT_A8R8G8B8}},
        {32, 0, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {33, 0, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {34, 0, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {36, D3DUSAGE_RENDERTARGET, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}},
        {37, D3DUSAGE_RENDERTARGET, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
        {38, D3DUSAGE_RENDERTARGET, {D3DFMT_A16B16G16R16}},
        {39, D3DUSAGE_RENDERTARGET, {D3DFMT_A16B16G16R16F}},
        {40, D3DUSAGE_RENDERTARGET, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {41, D3DUSAGE_RENDERTARGET, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8}},
        {42, D3DUSAGE_RENDERTARGET, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {43,
         D3DUSAGE_RENDERTARGET,
         {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {44,
         D3DUSAGE_RENDERTARGET,
         {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {45, D3DUSAGE_RENDERTARGET, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}},
        {46, D3DUSAGE_RENDERTARGET, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {47, D3DUSAGE_RENDERTARGET, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {48, D3DUSAGE_RENDERTARGET, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
    };
    return rows;
}

// Asks about a texture of this format and usage on adapter 0 under the current display format. It
// needs the Direct3D object and D3D9BackEnd.displayFormat, so call it only after
// G_D3D9_SetupDevice has succeeded.
bool WineTakes(DWORD usage, D3DFORMAT format) {
    return SUCCEEDED(D3D9Api.direct3D->CheckDeviceFormat(
        0, D3DDEVTYPE_HAL, D3D9BackEnd.displayFormat, usage, D3DRTYPE_TEXTURE, format));
}

// Walks the candidates in order and stops at the first one accepted. For row 10, if A1R5G5B5 is
// refused and A8R8G8B8 accepted, the answer is A8R8G8B8 and A4R4G4B4 is never asked about. When
// all are refused the result is D3DFMT_UNKNOWN, and the table is then expected to hold that too.
D3DFORMAT WinesChoice(const Row& r) {
    for (D3DFORMAT c : r.candidates) {
        if (WineTakes(r.usage, c)) return c;
    }
    return D3DFMT_UNKNOWN;
}

TEST_F(D3D9WineTest, AWindowedDeviceReadsItsCapabilitiesAndChoosesWhatWineOffers) {
    // The library, the Direct3D object and the device must come in this order. Each step is an
    // ASSERT because the code after it uses the pointers the step leaves behind.
    ASSERT_EQ(G_D3D9_LoadLibrary(), 0);
    ASSERT_EQ(G_D3D9_CreateDirect3D(), 0);
    // Remembered so that the later expectations fit whichever interface was obtained; the test
    // passes with or without Ex.
    const bool ex = G_D3D9_Direct3DExExists() != 0;
    ASSERT_EQ(G_D3D9_SetupDevice(), 0);
    ASSERT_EQ(G_D3D9_DeviceExists(), 1);
    EXPECT_NE(D3D9Api.swapChain, nullptr);
    ASSERT_NE(G_D3D9_GetBackBufferSurface(), nullptr);
    if (ex) {
        // The Ex interface derives from the plain one, so a single object stands behind both
        // pointers and the addresses are equal.
        EXPECT_EQ(D3D9Api.deviceEx, D3D9Api.device);
    }

    // Our structures read as Wine wrote them: the fields at their offsets hold sane values.
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(D3D9Api.direct3D->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(G_D3D9_GetDisplayFormat(), mode.Format);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(G_D3D_CallGetDesc(G_D3D9_GetBackBufferSurface(), &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 640u);
    EXPECT_EQ(desc.Height, 480u);
    EXPECT_EQ(desc.Type, D3DRTYPE_SURFACE);
    const D3DCAPS9& caps = D3D9BackEnd.deviceCaps;
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_HAL);
    // The high word of a shader version is a fixed tag, 0xFFFE for vertex and 0xFFFF for pixel
    // shaders, with the version in the low word. Version 3.0 reads 0xFFFE0300 and 0xFFFF0300. A
    // field declared at the wrong offset would hardly show the right tag.
    EXPECT_EQ(caps.VertexShaderVersion >> 16, 0xFFFEu);
    EXPECT_EQ(caps.PixelShaderVersion >> 16, 0xFFFFu);
    // Limits differ between adapters, so these are ranges, not exact values.
    EXPECT_GE(caps.NumSimultaneousRTs, 1u);
    EXPECT_LE(caps.NumSimultaneousRTs, 16u);
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    EXPECT_EQ(GraphicsSystemState.MaxTextureWidth, static_cast<int>(caps.MaxTextureWidth));
    EXPECT_GE(caps.MaxPrimitiveCount, 0xFFFFu);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(G_D3D9_GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_NE(id.Description[0], 0);
    EXPECT_NE(id.VendorId, 0u);
    // WHQLLevel is the structure's last member, behind the long text arrays, so a wrong length in
    // any of those can show here.
    EXPECT_LE(id.WHQLLevel, 0xFFFFFFu);

    // Each row against Wine's own answers.
    for (const Row& r : AskedRows()) {
        // Adds the row number to a failure message; without it the loop's failures would look
        // alike.
        SCOPED_TRACE(r.row);
        EXPECT_EQ(G_D3D9_GetTableFormat(r.row), WinesChoice(r));
    }
    // Row 35 prefers the display's own 16-bit format, then the other 16-bit one, then X8R8G8B8. On
    // an X8R8G8B8 display own16 becomes X1R5G5B5, so the order is X1R5G5B5, R5G6B5, X8R8G8B8.
    const D3DFORMAT own16 =
        G_D3D9_GetDisplayFormat() == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    EXPECT_EQ(G_D3D9_GetTableFormat(35),
              WinesChoice({35,
                           D3DUSAGE_RENDERTARGET,
                           {own16, own16 == D3DFMT_R5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5,
                            D3DFMT_X8R8G8B8}}));
    // Rows 7, 12 and 16 want one particular format and otherwise take over what another row chose:
    // 6, 10 and 9. Reading the fallback from the table is sound because the loop above has already
    // compared those three rows with Wine's answers.
    EXPECT_EQ(G_D3D9_GetTableFormat(7),
              WineTakes(0, D3DFMT_X8R8G8B8) ? D3DFMT_X8R8G8B8 : G_D3D9_GetTableFormat(6));
    EXPECT_EQ(G_D3D9_GetTableFormat(12),
              WineTakes(0, D3DFMT_DXT1) ? D3DFMT_DXT1 : G_D3D9_GetTableFormat(10));
    EXPECT_EQ(G_D3D9_GetTableFormat(16),
              WineTakes(0, D3DFMT_DXT5) ? D3DFMT_DXT5 : G_D3D9_GetTableFormat(9));
    EXPECT_EQ(G_D3D9_GetTableFormat(51), D3DFMT_D16);
    EXPECT_NE(G_D3D9_GetTableFormat(52), D3DFMT_UNKNOWN);

    // The log shows the steps and the choices.
    EXPECT_TRUE(Logged(ex ? "IDirect3DDevice9Ex オブジェクトを取得します.... "
                          : "IDirect3DDevice9 オブジェクトを取得します.... "));
    // Only the end of the line is matched, so the kind of vertex processing named before it is
    // left open.
    EXPECT_TRUE(Logged("頂点演算を使用します\r\n"));
    // Built from the identifier this test read itself, so the log has to name the same adapter.
    EXPECT_TRUE(Logged(std::string("Driver:") + id.Driver + "  Description:" + id.Description));
    EXPECT_TRUE(Logged("画面のフォーマットは D3DFMT_X8R8G8B8 です") ||
                Logged("画面のフォーマットは D3DFMT_R5G6B5 です"));
    EXPECT_TRUE(Logged("16bit カラーフォーマットは D3DFMT_"));
    EXPECT_TRUE(Logged("ピクセルシェーダーバージョンコード："));
    // Whether the back buffer can be locked depends on the adapter; one of the two messages must
    // appear.
    EXPECT_TRUE(Logged("バックバッファロックを使用") || Logged("バックバッファはロックできません"));

    // What Wine reported, for the record.
    std::printf("adapter: %s / %s, vendor %04x device %04x, WHQL %u\n", id.Driver, id.Description,
                static_cast<unsigned>(id.VendorId), static_cast<unsigned>(id.DeviceId),
                static_cast<unsigned>(id.WHQLLevel));
    std::printf(
        "Ex %d, display %d, VS %08x PS %08x, stages %u, RTs %u, max texture %u x %u, "
        "primitives %u, indices %u, PrimitiveMiscCaps %08x, TextureCaps %08x, "
        "mixed %d, back-buffer lock %d\n",
        ex ? 1 : 0, static_cast<int>(G_D3D9_GetDisplayFormat()),
        static_cast<unsigned>(caps.VertexShaderVersion),
        static_cast<unsigned>(caps.PixelShaderVersion),
        static_cast<unsigned>(caps.MaxTextureBlendStages),
        static_cast<unsigned>(caps.NumSimultaneousRTs), static_cast<unsigned>(caps.MaxTextureWidth),
        static_cast<unsigned>(caps.MaxTextureHeight), static_cast<unsigned>(caps.MaxPrimitiveCount),
        static_cast<unsigned>(caps.MaxVertexIndex), static_cast<unsigned>(caps.PrimitiveMiscCaps),
        static_cast<unsigned>(caps.TextureCaps), D3D9BackEnd.mixedVertexProcessing,
        D3D9BackEnd.useBackBufferLock);
    const std::string log = Normalised();
    std::size_t measured = log.find("バックバッファロック転送の時間");
    // The timing line is printed only if the log has one. It is cut at the carriage return; if
    // none follows, the count becomes huge and substr stops at the end of the log.
    if (measured != std::string::npos)
        std::printf("%s\n", log.substr(measured, log.find('\r', measured) - measured).c_str());
    std::printf("formats:");
    for (int row = 0; row < kD3D9FormatTableRows; ++row)
        std::printf(" %d=%d", row, static_cast<int>(G_D3D9_GetTableFormat(row)));
    std::printf("\n");
}

TEST_F(D3D9WineTest, WithoutExThePlainDeviceIsMade) {
    ASSERT_EQ(G_D3D9_LoadLibrary(), 0);
    // Has to be set before G_D3D9_CreateDirect3D, the step whose outcome the next check reads.
    D3D9Api.noEx = 1;
    ASSERT_EQ(G_D3D9_CreateDirect3D(), 0);
    EXPECT_EQ(G_D3D9_Direct3DExExists(), 0);
    ASSERT_EQ(G_D3D9_SetupDevice(), 0);
    EXPECT_EQ(D3D9Api.deviceEx, nullptr);
    EXPECT_NE(D3D9Api.swapChain, nullptr);
    // The space after the 9 matters: the Ex message has "Ex" there, so it cannot satisfy this
    // check.
    EXPECT_TRUE(Logged("IDirect3DDevice9 オブジェクトを取得します.... "));
    EXPECT_FALSE(Logged("IDirect3D9Ex"));
}

// Exclusive full screen at the desktop's own mode (resolution mode 1): the device takes the
// display mode's size, and the monitor rectangle reaches the front end.
TEST_F(D3D9WineTest, AnExclusiveFullScreenDeviceTakesTheDisplayMode) {
    // Overrides the windowed mode from SetUp and must precede the device's setup.
    MainWindow.windowMode = 0;
    ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
    s.RequestedFullScreenResolutionMode = s.FullScreenResolutionMode = 1;
    ASSERT_EQ(G_D3D9_LoadLibrary(), 0);
    ASSERT_EQ(G_D3D9_CreateDirect3D(), 0);
    D3DDISPLAYMODE desktop{};
    // Read before the device exists, so this is the desktop's mode and not one that an exclusive
    // device has set.
    ASSERT_EQ(D3D9Api.direct3D->GetAdapterDisplayMode(0, &desktop), D3D_OK);
    // Kept in a variable so that the mode is printed even when the assertion below ends the test.
    int setup = G_D3D9_SetupDevice();
    std::printf("full screen: setup %d, desktop %u x %u format %d\n", setup, desktop.Width,
                desktop.Height, static_cast<int>(desktop.Format));
    ASSERT_EQ(setup, 0) << Normalised();
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(G_D3D_CallGetDesc(G_D3D9_GetBackBufferSurface(), &desc), D3D_OK);
    // s is a reference to the global settings, so these lines read what the setup wrote there, not
    // the values from before it.
    EXPECT_EQ(desc.Width, static_cast<UINT>(s.FullScreenMode.Width));
    EXPECT_EQ(desc.Height, static_cast<UINT>(s.FullScreenMode.Height));
    EXPECT_EQ(s.DisplayRect.right - s.DisplayRect.left, static_cast<LONG>(desktop.Width));
    EXPECT_TRUE(Logged("画面解像度を "));
}

// Exclusive full screen at the desktop's mode (resolution mode 1) draws the screen's buffer as one
// quad into the presentation rectangle: a 640 x 400 screen on the 1024 x 768 desktop fills
// (0, 64)-(1024, 704), the rows above and below stay as they were. With the nearest-pixel filter
// each pixel shows the screen pixel under its centre (the rule every renderer follows, exactly);
// smoothed, a pixel whose sample lies more than 1.5 screen pixels inside a block of one colour
// shows that colour (bilinear weights only the two nearest pixels of each axis).
TEST_F(D3D9WineTest, ExclusiveFullScreenDrawsTheScreenIntoThePresentationRectangle) {
    MainWindow.windowMode = 0;
    ScreenModeSettingsData& s = GraphicsSystemState.ScreenModeSettings;
    // The width stays 640 from SetUp. Both axes then scale by 1.6: 640 becomes 1024 and 400
    // becomes 640, which leaves (768 - 640) / 2 = 64 rows above and below.
    s.Height = s.RequestedHeight = 400;
    s.RequestedFullScreenResolutionMode = s.FullScreenResolutionMode = 1;
    ASSERT_EQ(G_D3D9_LoadLibrary(), 0);
    ASSERT_EQ(G_D3D9_CreateDirect3D(), 0);
    ASSERT_EQ(G_D3D9_SetupDevice(), 0) << Normalised();
    ASSERT_EQ(G_D3D9_EnsureScalingBackBuffer(), 0) << Normalised();
    IDirect3DSurface9* screen = G_D3D9_GetScalingBackBufferSurface();
    ASSERT_NE(screen, nullptr);
    IDirect3DDevice9* device = D3D9Api.device;
    // Blocks of 5 x 5 pixels, each of its own colour.
    constexpr int kBlock = 5;
    // 37 and 53 are odd, so red differs for each of the 128 block columns and green for each of
    // the 80 block rows, and no two blocks share a colour. Pixel (12, 7) lies in block (2, 1): red
    // 74, green 53, blue 17, or 0x4A3511.
    auto blockColor = [](int x, int y) {
        const int bx = x / kBlock, by = y / kBlock;
        return static_cast<DWORD>((bx * 37) & 0xFF) << 16 |
               static_cast<DWORD>((by * 53) & 0xFF) << 8 |
               static_cast<DWORD>((bx * 7 + by * 3) & 0xFF);
    };
    for (int y = 0; y < 400; y += kBlock) {
        for (int x = 0; x < 640; x += kBlock) {
            // The right and bottom edges are exclusive. 640 and 400 are multiples of 5, so the
            // blocks cover the screen with nothing left over.
            const RECT r{x, y, x + kBlock, y + kBlock};
            ASSERT_EQ(device->ColorFill(screen, &r, 0xFF000000u | blockColor(x, y)), D3D_OK);
        }
    }
    IDirect3DSurface9* back = G_D3D9_GetBackBufferSurface();
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(G_D3D_CallGetDesc(back, &desc), D3D_OK);
    // The rectangle and the 5 / 8 ratio below hold only for a 1024 x 768 desktop, so another size
    // ends the test here.
    ASSERT_EQ(desc.Width, 1024u);
    ASSERT_EQ(desc.Height, 768u);
    IDirect3DSurface9* memory = nullptr;
    // GetRenderTargetData copies only into a system-memory surface of the same size and format,
    // hence the values from desc.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                  D3DPOOL_SYSTEMMEM, &memory, nullptr),
              D3D_OK);
    for (int filter : {1, 0}) {
        SCOPED_TRACE(filter == 1 ? "nearest pixel" : "smooth");
        // Black before each pass wipes the previous picture and gives the bars a known colour:
        // outside the rectangle the expected value stays 0.
        ASSERT_EQ(device->ColorFill(back, nullptr, 0xFF000000u), D3D_OK);
        s.ScalingFilter = filter;
        const RECT whole{0, 0, 640, 400};
        ASSERT_EQ(G_D3D9_TransferScalingBackBuffer(&whole), 0) << Normalised();
        // Read after the transfer, since it is the rectangle that transfer used.
        const RECT shown = s.PresentRect;
        ASSERT_EQ(shown.left, 0);
        ASSERT_EQ(shown.top, 64);
        ASSERT_EQ(shown.right, 1024);
        ASSERT_EQ(shown.bottom, 704);
        ASSERT_EQ(device->GetRenderTargetData(back, memory), D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(memory->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        int wrong = 0;
        for (int y = 0; y < 768; ++y) {
            const auto* row =
                reinterpret_cast<const DWORD*>(static_cast<const char*>(locked.pBits) +
                                               static_cast<std::ptrdiff_t>(y) * locked.Pitch);
            for (int x = 0; x < 1024; ++x) {
                // Drops the top byte, which carries no colour.
                const DWORD got = row[x] & 0xFFFFFF;
                DWORD want = 0;
                bool checked = true;
                if (y >= shown.top && y < shown.bottom) {
                    // 640 of 1024 and 400 of 640 are both 5 / 8: no centre falls on an edge.
                    const double sx = (x + 0.5) * 5 / 8, sy = (y - shown.top + 0.5) * 5 / 8;
                    // Shown column 8 samples at 8.5 * 5 / 8 = 5.3125, which is screen column 5 and
                    // so the second block.
                    want = blockColor(static_cast<int>(sx), static_cast<int>(sy));
                    if (filter == 0) {
                        const double ex = std::fmod(sx, kBlock), ey = std::fmod(sy, kBlock);
                        // Column 3 samples at 2.1875, between 1.5 and 3.5, and is compared; column
                        // 0 samples at 0.3125, where a neighbouring block may blend in, and is
                        // skipped.
                        checked = ex > 1.5 && ex < kBlock - 1.5 && ey > 1.5 && ey < kBlock - 1.5;
                    }
                }
                // The order of the conditions counts: wrong grows for each mismatch, but only the
                // first four are described, so a broken picture does not flood the output.
                if (checked && got != want && ++wrong <= 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                                  << ", not " << want;
            }
        }
        // Unlocked before the next pass copies into the same surface.
        memory->UnlockRect();
        EXPECT_EQ(wrong, 0);
    }
    // The test created this surface and drops it itself. The back buffer and the screen's surface
    // belong to the library's state and go through its own release functions.
    memory->Release();
    G_D3D9_ReleaseScalingBackBuffer();
}

// A window scaled 2, 1.5 or 1.25 times shows the screen stretched to the shown size with the
// nearest-pixel filter: shown pixel (x, y) is screen pixel (floor((x + 0.5) W / shownW),
// floor((y + 0.5) H / shownH)), the pixel under its centre, as the software presentation takes
// it (StretchScreenToShownSize). Every screen pixel has a colour of its own, so a pixel taken
// from a neighbour is caught; at 1.5 and 1.25 times every other centre falls on an edge between
// two screen pixels. Exact: nothing is blended or filtered.
TEST_F(D3D9WineTest, AScaledWindowShowsEachPixelUnderItsCentre) {
    ASSERT_EQ(G_D3D9_LoadLibrary(), 0);
    ASSERT_EQ(G_D3D9_CreateDirect3D(), 0);
    ASSERT_EQ(G_D3D9_SetupDevice(), 0) << Normalised();
    ASSERT_EQ(G_D3D9_EnsureScalingBackBuffer(), 0) << Normalised();
    IDirect3DSurface9* screen = G_D3D9_GetScalingBackBufferSurface();
    ASSERT_NE(screen, nullptr);
    IDirect3DDevice9* device = D3D9Api.device;
    constexpr int kWidth = 640, kHeight = 480;
    // Coordinates go past 255, so their high bits share the blue byte, x in the upper half and y
    // in the lower. Pixel (600, 300) gives red 0x58, green 0x2C and blue 0x21.
    auto pixelColor = [](int x, int y) {
        return static_cast<DWORD>(x & 0xFF) << 16 | static_cast<DWORD>(y & 0xFF) << 8 |
               static_cast<DWORD>((x >> 8) << 4 | (y >> 8));
    };
    IDirect3DSurface9* upload = nullptr;
    // UpdateSurface wants a source in system memory and the same format on both sides, so the
    // screen's surface has to be X8R8G8B8 as well.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8,
                                                  D3DPOOL_SYSTEMMEM, &upload, nullptr),
              D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(upload->LockRect(&locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < kHeight; ++y) {
        // Pitch counts bytes and may be more than four times the width, so the row's address is
        // worked out on a char pointer.
        auto* row = reinterpret_cast<DWORD*>(static_cast<char*>(locked.pBits) +
                                             static_cast<std::ptrdiff_t>(y) * locked.Pitch);
        for (int x = 0; x < kWidth; ++x) row[x] = 0xFF000000u | pixelColor(x, y);
    }
    // The lock must end before UpdateSurface reads the surface.
    upload->UnlockRect();
    ASSERT_EQ(device->UpdateSurface(upload, nullptr, screen, nullptr), D3D_OK);
    upload->Release();
    GraphicsSystemState.ScreenModeSettings.ScalingFilter = 1;
    for (double scale : {2.0, 1.5, 1.25}) {
        SCOPED_TRACE(::testing::Message() << "scale " << scale);
        // Set before presenting, because the size of the swap chain checked below follows from it.
        MainWindow.scaleX = MainWindow.scaleY = scale;
        ASSERT_EQ(G_D3D9_PresentScreen(), 0) << Normalised();
        // Fetched anew for each scale, as the chain for one shown size need not serve the next.
        IDirect3DSwapChain9* chain = D3D9PresentState.ShownSizeChain;
        ASSERT_NE(chain, nullptr) << Normalised();
        // All three scales give whole sizes: 1280 x 960, 960 x 720 and 800 x 600, so the cast
        // loses nothing.
        const int shownW = static_cast<int>(kWidth * scale);
        const int shownH = static_cast<int>(kHeight * scale);
        IDirect3DSurface9* back = nullptr;
        ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(G_D3D_CallGetDesc(back, &desc), D3D_OK);
        ASSERT_EQ(static_cast<int>(desc.Width), shownW);
        ASSERT_EQ(static_cast<int>(desc.Height), shownH);
        IDirect3DSurface9* memory = nullptr;
        ASSERT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                      D3DPOOL_SYSTEMMEM, &memory, nullptr),
                  D3D_OK);
        ASSERT_EQ(device->GetRenderTargetData(back, memory), D3D_OK);
        // GetBackBuffer added a reference; it is given back as soon as the pixels are copied, so
        // the test does not hold on to the chain's buffer.
        back->Release();
        ASSERT_EQ(memory->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        int wrong = 0;
        for (int y = 0; y < shownH; ++y) {
            const auto* row =
                reinterpret_cast<const DWORD*>(static_cast<const char*>(locked.pBits) +
                                               static_cast<std::ptrdiff_t>(y) * locked.Pitch);
            // The half-pixel formula with both sides doubled, which keeps it in whole numbers, so
            // a centre exactly on an edge cannot be rounded to the wrong side. At scale 1.5, shown
            // column 1 gives 3 * 640 / 1920 = 1 exactly and belongs to screen column 1, not 0.
            const int sy = static_cast<int>((2LL * y + 1) * kHeight / (2LL * shownH));
            for (int x = 0; x < shownW; ++x) {
                const int sx = static_cast<int>((2LL * x + 1) * kWidth / (2LL * shownW));
                const DWORD got = row[x] & 0xFFFFFF, want = pixelColor(sx, sy);
                if (got != want && ++wrong <= 4)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                                  << ", not " << want;
            }
        }
        memory->UnlockRect();
        // Released within the loop because each scale needs a surface of its own size.
        memory->Release();
        EXPECT_EQ(wrong, 0);
    }
    // TearDown does not make this call itself, so the test does, while the device still exists.
    G_D3D9_ReleaseScalingBackBuffer();
}

}  // namespace
}  // namespace ZiDaz
