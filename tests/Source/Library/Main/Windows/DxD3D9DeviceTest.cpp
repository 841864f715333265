// The Direct3D 9 format table over stand-in adapters: the order candidates are tried in, the
// names the log gives them, the rows that fall back and the rows whose absence stops the start.
#include "Main/Windows/DxD3D9Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxMemImg.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxWindow.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

namespace ZiDaz {
namespace {

// An adapter that accepts the texture formats of its lists (plain textures and render targets
// apart) and the depth formats of its depth list; it records every texture question in order.
class FormatAdapter : public testing::FakeDirect3D9 {
  public:
    // Depth questions are answered first and left out of the record, and any resource type other
    // than a texture is refused unrecorded, so the list holds just the texture candidates. The
    // question is stored before the answer is worked out, which keeps refused candidates visible
    // to the tests on order.
    HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD usage, D3DRESOURCETYPE type,
                              D3DFORMAT format) override {
        if (usage == D3DUSAGE_DEPTHSTENCIL)
            return depth.count(format) != 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
        if (type != D3DRTYPE_TEXTURE) return D3DERR_NOTAVAILABLE;
        asked.emplace_back(usage, format);
        const std::set<D3DFORMAT>& accepted = usage == D3DUSAGE_RENDERTARGET ? targets : textures;
        return accepted.count(format) != 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    // Answers from the same set as the depth branch of CheckDeviceFormat, whatever the display and
    // render target formats are, so a depth format is either accepted by both questions or refused
    // by both.
    HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT,
                                   D3DFORMAT format) override {
        return depth.count(format) != 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    std::set<D3DFORMAT> textures, targets, depth;
    // Usage and format of each question. The usage tells a render target candidate from a plain
    // texture with the same format.
    std::vector<std::pair<DWORD, D3DFORMAT>> asked;
};

// What a common adapter offers: every plain format the table names, no float render targets.
FormatAdapter CommonAdapter() {
    FormatAdapter a;
    // DXT2, R32F and G32R32F are absent on purpose: rows 13 and 30 of the table can then be seen
    // falling back to A8R8G8B8 and A32B32G32R32F. Adding one of them here changes what the first
    // test must expect.
    a.textures = {D3DFMT_R5G6B5,        D3DFMT_X1R5G5B5,     D3DFMT_X8R8G8B8,     D3DFMT_A4R4G4B4,
                  D3DFMT_A8R8G8B8,      D3DFMT_A1R5G5B5,     D3DFMT_DXT1,         D3DFMT_DXT3,
                  D3DFMT_DXT5,          D3DFMT_G16R16,       D3DFMT_A16B16G16R16, D3DFMT_R16F,
                  D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F};
    // Row 39 ends as D3DFMT_UNKNOWN because this list has no float format.
    a.targets = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
    a.depth = {D3DFMT_D16, D3DFMT_D24X8};
    return a;
}

// Puts the global state the format choice reads and writes into a known condition around each
// test. The creation tests derive from it, so a change here reaches them too.
class D3D9FormatTableTest : public LogCaptureTest {
  protected:
    // The bit depth is saved before a test can call Choose, which overwrites it. The format table
    // starts zeroed, so a row a test finds filled was filled during that test.
    void SetUp() override {
        LogCaptureTest::SetUp();
        keptBits_ = GraphicsSystemState.ScreenModeSettings.ColorBitDepth;
        D3D9Api = {};
        D3D9BackEnd = {};
    }
    // The adapters are locals of the test bodies and are already gone here, so the pointer left in
    // D3D9Api has to be dropped before anything else can use it.
    void TearDown() override {
        GraphicsSystemState.ScreenModeSettings.ColorBitDepth = keptBits_;
        D3D9Api = {};
        D3D9BackEnd = {};
        LogCaptureTest::TearDown();
    }
    // G_D3D9_ChooseFormats takes no arguments, so its three inputs travel through globals. The
    // adapter must outlive the use of D3D9Api.direct3D. The format table is not cleared here: a
    // second call in one test starts from the rows the first one left. The result is 0 when the
    // mandatory rows were filled and -1 when one was not.
    int Choose(FormatAdapter* adapter, D3DFORMAT display, int screenBits) {
        D3D9Api.direct3D = adapter;
        D3D9BackEnd.displayFormat = display;
        GraphicsSystemState.ScreenModeSettings.ColorBitDepth = screenBits;
        return G_D3D9_ChooseFormats();
    }
    // The text must be followed directly by the line end, so a message that merely begins with it
    // does not match. The search covers the whole captured text, which shows that a line was
    // written but not when or how often.
    bool Logged(const std::string& line) const {
        return Normalised().find("T:" + line + "\r\n") != std::string::npos;
    }
    int keptBits_ = 0;
};

TEST_F(D3D9FormatTableTest, ACommonAdapterFillsEveryRowAndTheScreenDepthCopies) {
    // Both passes use the same adapter lists, so rows that differ between them differ because of
    // the screen depth or display format alone.
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        FormatAdapter adapter = CommonAdapter();
        ASSERT_EQ(Choose(&adapter, bits == 32 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5, bits), 0);
        const D3DFORMAT* f = D3D9BackEnd.formats;
        EXPECT_EQ(f[6], D3DFMT_R5G6B5);
        EXPECT_EQ(f[7], D3DFMT_X8R8G8B8);
        EXPECT_EQ(f[8], D3DFMT_A4R4G4B4);
        EXPECT_EQ(f[9], D3DFMT_A8R8G8B8);
        EXPECT_EQ(f[10], D3DFMT_A1R5G5B5);
        EXPECT_EQ(f[11], D3DFMT_A8R8G8B8);
        // Rows 0, 1, 3, 5, 49 and 50 are copies picked by the screen depth. At 16 bits row 3 takes
        // row 8, A4R4G4B4; at 32 bits it takes row 9, A8R8G8B8. Comparing row with row keeps the
        // check on the copying, since the source rows were checked above.
        const bool deep = bits == 32;
        EXPECT_EQ(f[0], deep ? f[7] : f[6]);
        EXPECT_EQ(f[1], f[0]);
        EXPECT_EQ(f[3], deep ? f[9] : f[8]);
        EXPECT_EQ(f[5], deep ? f[11] : f[10]);
        EXPECT_EQ(f[12], D3DFMT_DXT1);
        EXPECT_EQ(f[13], f[9]);  // no DXT2: the 32-bit alpha format
        EXPECT_EQ(f[14], D3DFMT_DXT3);
        EXPECT_EQ(f[17], f[9]);
        // A row can stay D3DFMT_UNKNOWN while the choice as a whole still returns 0.
        EXPECT_EQ(f[21], D3DFMT_UNKNOWN);
        EXPECT_EQ(f[26], D3DFMT_A32B32G32R32F);
        EXPECT_EQ(f[28], D3DFMT_G16R16);
        EXPECT_EQ(f[30], D3DFMT_A32B32G32R32F);  // no R32F, no G32R32F
        EXPECT_EQ(f[39], D3DFMT_UNKNOWN);        // no float render target at all
        EXPECT_EQ(f[41], D3DFMT_A8R8G8B8);
        EXPECT_EQ(f[49], deep ? f[36] : f[35]);
        EXPECT_EQ(f[50], deep ? f[11] : f[10]);
        EXPECT_EQ(f[51], D3DFMT_D16);
        EXPECT_EQ(f[52], D3DFMT_D24X8);
        EXPECT_EQ(f[53], D3DFMT_D24X8);
    }
    EXPECT_TRUE(Logged("16bit カラーフォーマットは D3DFMT_R5G6B5 です"));
    EXPECT_TRUE(Logged("ＤＸＴ２テクスチャフォーマットは使えません"));
    EXPECT_TRUE(Logged("ＤＸＴ３テクスチャフォーマットはD3DFMT_DXT3 です"));
    // The expected name is the log's own wording: A8B8G8R8 is not among the formats this adapter
    // accepts, so the text cannot be derived from its lists.
    EXPECT_TRUE(Logged("２チャンネル整数 8 ビット型カラーフォーマットは D3DFMT_A8B8G8R8 です"));
    EXPECT_TRUE(
        Logged("使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした"));
    EXPECT_TRUE(Logged("24bit Zバッファフォーマットは D3DFMT_D24X8 です"));
}

TEST_F(D3D9FormatTableTest, AnX1R5G5B5DisplayTriesItsOwnFormatFirstForDrawing) {
    // Accepted: its name in the log is the display's own.
    FormatAdapter adapter = CommonAdapter();
    ASSERT_EQ(Choose(&adapter, D3DFMT_X1R5G5B5, 16), 0);
    EXPECT_EQ(D3D9BackEnd.formats[35], D3DFMT_X1R5G5B5);
    EXPECT_EQ(D3D9BackEnd.formats[49], D3DFMT_X1R5G5B5);
    // The log writes this format without the X1 of the Direct3D constant.
    EXPECT_TRUE(Logged("描画用 16bit カラーフォーマットは D3DFMT_R5G5B5 です"));

    // Refused: the order of the questions shows the order of the candidates.
    FormatAdapter only32 = CommonAdapter();
    // Only the render targets shrink. The plain textures stay complete, so the mandatory rows are
    // still filled and the call returns 0.
    only32.targets = {D3DFMT_X8R8G8B8};
    ASSERT_EQ(Choose(&only32, D3DFMT_X1R5G5B5, 16), 0);
    std::vector<D3DFORMAT> drawable16;
    for (const auto& [usage, format] : only32.asked) {
        // Plain texture questions are mixed into the same record, so they are filtered out by
        // usage. Three entries are enough: two refused 16-bit candidates, then the X8R8G8B8 that
        // is accepted and ends up in row 35.
        if (usage == D3DUSAGE_RENDERTARGET && drawable16.size() < 3) drawable16.push_back(format);
    }
    EXPECT_EQ(drawable16,
              (std::vector<D3DFORMAT>{D3DFMT_X1R5G5B5, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8}));
    EXPECT_EQ(D3D9BackEnd.formats[35], D3DFMT_X8R8G8B8);

    // An R5G6B5 display asks for R5G6B5 first.
    FormatAdapter r5g6b5 = CommonAdapter();
    r5g6b5.targets = {D3DFMT_X8R8G8B8};
    ASSERT_EQ(Choose(&r5g6b5, D3DFMT_R5G6B5, 16), 0);
    for (const auto& [usage, format] : r5g6b5.asked) {
        // Skips to the first render target question and judges that one alone; the break leaves
        // later rows out of it.
        if (usage != D3DUSAGE_RENDERTARGET) continue;
        EXPECT_EQ(format, D3DFMT_R5G6B5);
        break;
    }
}

TEST_F(D3D9FormatTableTest, WithoutDxt1TheAlphaTestFormatStandsIn) {
    FormatAdapter adapter = CommonAdapter();
    // With DXT1 gone, row 12 takes whatever row 10 holds. Row 10 in turn loses A1R5G5B5 and moves
    // on to A8R8G8B8, so the expected value shows that the fallback follows the row's result and
    // not a fixed A1R5G5B5.
    adapter.textures.erase(D3DFMT_DXT1);
    adapter.textures.erase(D3DFMT_A1R5G5B5);  // so row 10 is not the first candidate
    ASSERT_EQ(Choose(&adapter, D3DFMT_X8R8G8B8, 32), 0);
    EXPECT_EQ(D3D9BackEnd.formats[10], D3DFMT_A8R8G8B8);
    EXPECT_EQ(D3D9BackEnd.formats[12], D3D9BackEnd.formats[10]);
    EXPECT_TRUE(Logged("ＤＸＴ１テクスチャフォーマットは使えません"));
}

TEST_F(D3D9FormatTableTest, AMissingMandatoryFormatStopsTheStartWithItsLine) {
    struct Case {
        const char* name;
        std::vector<D3DFORMAT> removed;
        const char* line;
    };
    // Each case has to remove every candidate of its row, or the next one would fill it: the bare
    // adapter further down succeeds with X1R5G5B5 alone for 16-bit colour and A8R8G8B8 alone for
    // 16-bit alpha. X8R8G8B8 remains in the first case and does not rescue the 16-bit colour row.
    const Case cases[] = {
        {"no 16-bit colour",
         {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
         "使用できる 16bit カラーフォーマットが見つかりませんでした"},
        {"no 16-bit alpha",
         {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8},
         "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatAdapter adapter = CommonAdapter();
        for (D3DFORMAT f : c.removed) adapter.textures.erase(f);
        EXPECT_EQ(Choose(&adapter, D3DFMT_X8R8G8B8, 32), -1);
        EXPECT_TRUE(Logged(c.line));
    }
    // The optional rows only fall back.
    FormatAdapter bare;
    // Two textures, no render targets and no depth formats are enough for a return of 0.
    bare.textures = {D3DFMT_X1R5G5B5, D3DFMT_A8R8G8B8};
    EXPECT_EQ(Choose(&bare, D3DFMT_X8R8G8B8, 32), 0);
    EXPECT_EQ(D3D9BackEnd.formats[7], D3DFMT_X1R5G5B5);  // no X8R8G8B8: the 16-bit format
    EXPECT_EQ(D3D9BackEnd.formats[52], D3DFMT_D16);      // no depth match: still a depth format
    // The depth list of this adapter is empty, so the value can only come from an earlier call in
    // this test. The check therefore depends on the loop above having run first.
    EXPECT_EQ(D3D9BackEnd.formats[53], D3DFMT_D24X8);    // kept from the choice before
    // The line names the format that was really chosen, even though its label says 32bit.
    EXPECT_TRUE(Logged("32bit カラーフォーマットは D3DFMT_X1R5G5B5 です"));
}

// ---- Device creation ----

// An adapter whose device creation fails a given number of times; each attempt is recorded.
class CreationAdapter : public testing::FakeDirect3D9 {
  public:
    struct Attempt {
        DWORD flags;
        UINT width, height;
        bool ex;
        int screenBits;
    };
    // The X8R8G8B8 desktop is what makes the screen's bit depth 32 after a successful creation.
    HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) override {
        *mode = {1920, 1080, 60, D3DFMT_X8R8G8B8};
        return D3D_OK;
    }
    // Everything but the two shader versions reads as zero, so the code under test sees an adapter
    // with shader model 3.0 and no other capability.
    HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9* caps) override {
        *caps = {};
        caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
        caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
        return D3D_OK;
    }
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD flags, D3DPRESENT_PARAMETERS* p,
                         IDirect3DDevice9** device) override {
        return Create(flags, p, false, device);
    }
    // Goes through the same Create as the plain call, so both kinds of attempt share one list and
    // one failure count, told apart by the ex flag.
    HRESULT CreateDeviceEx(UINT, D3DDEVTYPE, HWND, DWORD flags, D3DPRESENT_PARAMETERS* p,
                           D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device) override {
        // Create hands back a plain device pointer, which does not convert to the extended type,
        // so it serves only as a sign of success. The member is then reached through this, because
        // the parameter has the same name and hides it.
        IDirect3DDevice9* made = nullptr;
        HRESULT hr = Create(flags, p, true, &made);
        *device = made != nullptr ? &this->device : nullptr;
        return hr;
    }
    // The attempt is stored before the failure check, so failed attempts count as well. With
    // failures at 1 the first call fails and lowers it to 0, and the second succeeds; with 100 the
    // eight attempts of the fallback test all fail.
    HRESULT Create(DWORD flags, const D3DPRESENT_PARAMETERS* p, bool ex, IDirect3DDevice9** out) {
        attempts.push_back({flags, p->BackBufferWidth, p->BackBufferHeight, ex,
                            GraphicsSystemState.ScreenModeSettings.ColorBitDepth});
        if (failures > 0) {
            --failures;
            *out = nullptr;
            return D3DERR_NOTAVAILABLE;
        }
        *out = &device;
        return D3D_OK;
    }

    // Counts the clears and presents made while the device is being set up and keeps the last
    // frame latency it was given.
    class Device : public testing::FakeDirect3DDevice9 {
      public:
        HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override {
            ++clears;
            return D3D_OK;
        }
        HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override {
            ++presents;
            return D3D_OK;
        }
        HRESULT GetSwapChain(UINT, IDirect3DSwapChain9** chain) override {
            *chain = &swapChain;
            return D3D_OK;
        }
        HRESULT SetMaximumFrameLatency(UINT latency) override {
            frameLatency = latency;
            return D3D_OK;
        }
        int clears = 0, presents = 0;
        UINT frameLatency = 0;
        testing::FakeSwapChain9 swapChain;
    };

    int failures = 0;
    std::vector<Attempt> attempts;
    // Part of the adapter, so pointers to it or to its swap chain that are stored in D3D9Api end
    // with the adapter.
    Device device;
};

class D3D9CreationTest : public D3D9FormatTableTest {
  protected:
    // The base part runs first; it only reads the screen settings, so the copy taken afterwards is
    // still the original. The 640 by 480 screen size is the first size the fallback test expects
    // to see requested.
    void SetUp() override {
        D3D9FormatTableTest::SetUp();
        keptScreen_ = GraphicsSystemState.ScreenModeSettings;
        keptWindowState_ = MainWindow;
        keptColorType_ = MemImgDrawState.DefaultColorType;
        MainWindow.windowMode = 1;
        StoreScreenSize(640, 480);
    }
    // Undoes this class's changes before the base part runs. The stored screen size is set again
    // from the saved requested size, because SetUp changed it through StoreScreenSize.
    void TearDown() override {
        GraphicsSystemState.ScreenModeSettings = keptScreen_;
        StoreScreenSize(keptScreen_.RequestedWidth, keptScreen_.RequestedHeight);
        MainWindow = keptWindowState_;
        MemImgDrawState.DefaultColorType = keptColorType_;
        D3D9FormatTableTest::TearDown();
    }
    ScreenModeSettingsData keptScreen_{};
    // The device's creation writes into the window module's and the software renderer's state.
    MainWindowState keptWindowState_{};
    int keptColorType_ = 0;
};

TEST_F(D3D9CreationTest, EachFailureFallsBackInItsOrder) {
    CreationAdapter adapter;
    adapter.failures = 100;
    // direct3DEx stays null, which sends each attempt to CreateDevice, hence the check that ex is
    // false.
    D3D9Api.direct3D = &adapter;
    EXPECT_EQ(G_D3D9_SetupDevice(), -1);
    const DWORD mixed = D3DCREATE_MIXED_VERTEXPROCESSING;
    const DWORD software = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    ASSERT_EQ(adapter.attempts.size(), 8u);
    // Four steps of two attempts each: every step tries mixed vertex processing and then software.
    // The first two steps both ask for a width of 640, then come 800 and 1024.
    const std::pair<DWORD, UINT> expected[8] = {{mixed, 640},    {software, 640}, {mixed, 640},
                                                {software, 640}, {mixed, 800},    {software, 800},
                                                {mixed, 1024},   {software, 1024}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(adapter.attempts[i].flags, expected[i].first);
        EXPECT_EQ(adapter.attempts[i].width, expected[i].second);
        EXPECT_FALSE(adapter.attempts[i].ex);
    }
    EXPECT_EQ(adapter.attempts[7].height, 768u);
    EXPECT_EQ(G_D3D9_DeviceExists(), 0);
    // The announcement and its outcome share one log line, so the expected text joins both.
    EXPECT_TRUE(
        Logged("IDirect3DDevice9 オブジェクトを取得します.... Direct3DDevice9 "
               "の作成に失敗しました"));

    // The Ex device's failure gives up at once, for the caller to start again without Ex.
    CreationAdapter exAdapter;
    exAdapter.failures = 100;
    // Both pointers name the same object, as the extended interface derives from the plain one.
    // Setting direct3DEx is what selects the extended path.
    D3D9Api.direct3D = &exAdapter;
    D3D9Api.direct3DEx = &exAdapter;
    // The return of -2 and noEx set to 1 distinguish this from the plain failure's -1. Two
    // attempts, not eight, show that no further sizes are tried.
    EXPECT_EQ(G_D3D9_SetupDevice(), -2);
    EXPECT_EQ(exAdapter.attempts.size(), 2u);
    EXPECT_EQ(D3D9Api.noEx, 1);
    EXPECT_TRUE(
        Logged("IDirect3DDevice9Ex オブジェクトを取得します.... Direct3DDevice9Ex "
               "の作成に失敗しました"));
}

TEST_F(D3D9CreationTest, ADeviceMadeOnTheRetryRunsWithSoftwareVertexProcessing) {
    CreationAdapter adapter;
    // One failure uses up the first attempt, so the device comes from the second, where
    // mixedVertexProcessing has dropped to 0.
    adapter.failures = 1;
    D3D9Api.direct3D = &adapter;
    D3D9Api.direct3DEx = &adapter;
    ASSERT_EQ(G_D3D9_CreateDevice(), 0);
    EXPECT_EQ(D3D9Api.device, &adapter.device);
    EXPECT_EQ(D3D9Api.deviceEx, &adapter.device);
    EXPECT_EQ(D3D9Api.swapChain, &adapter.device.swapChain);
    EXPECT_EQ(D3D9BackEnd.mixedVertexProcessing, 0);
    EXPECT_EQ(adapter.device.frameLatency, 1u);
    // Both counts are exact: adding or removing a clear or present during creation fails here.
    EXPECT_EQ(adapter.device.presents, 3);
    EXPECT_EQ(adapter.device.clears, 4);
    EXPECT_EQ(GraphicsSystemState.ScreenModeSettings.ColorBitDepth, 32);  // the display's
    EXPECT_EQ(std::u16string(MainWindow.graphicsInterfaceName), u"DirectX 9");
    EXPECT_TRUE(
        Logged("IDirect3DDevice9Ex オブジェクトを取得します.... ソフトウエア頂点演算を使用します"));
    // The adapter dies at the end of this body, before TearDown runs, so the pointers to its
    // device and swap chain are dropped while it still exists.
    D3D9Api = {};
}

// ---- How the back buffer is read ----

// A surface whose lock hands out memory holding exactly its pixels, followed by guard bytes that
// nothing may write (each surface's own value, so that bytes read past another surface's end do
// not pass for them).
class MemorySurface : public testing::FakeSurface9 {
  public:
    // Rows are packed with no padding, so the pitch equals the row's pixel bytes. A 256 by 256
    // surface at 2 bytes per pixel has a pitch of 512 and 131072 pixel bytes, with the guard right
    // behind them.
    MemorySurface(UINT width, UINT height, D3DFORMAT format, int bytesPerPixel, unsigned char guard)
        : width_(width),
          height_(height),
          format_(format),
          bytesPerPixel_(bytesPerPixel),
          pitch_(static_cast<int>(width) * bytesPerPixel),
          guard_(guard),
          bytes_(static_cast<std::size_t>(pitch_) * height + kGuard, 0) {
        std::fill(bytes_.end() - kGuard, bytes_.end(), guard_);
    }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
        *desc = {};
        desc->Format = format_;
        desc->Width = width_;
        desc->Height = height_;
        return D3D_OK;
    }
    // A null rectangle gives the start of the memory. Otherwise the offset is whole rows plus
    // pixels: at a pitch of 512 and 2 bytes per pixel, top 2 and left 10 give 1044. The rectangle
    // must lie inside the surface, as it is not checked here.
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD) override {
        const std::size_t offset =
            rect == nullptr ? 0 : rect->top * pitch_ + rect->left * bytesPerPixel_;
        locked->pBits = bytes_.data() + offset;
        locked->Pitch = pitch_;
        return D3D_OK;
    }
    HRESULT UnlockRect() override { return D3D_OK; }
    // Notices writes beyond the last row. A write that runs from one row into the next stays
    // inside the pixels and leaves the guard unchanged.
    bool GuardIntact() const {
        for (std::size_t i = bytes_.size() - kGuard; i < bytes_.size(); ++i)
            if (bytes_[i] != guard_) return false;
        return true;
    }

  private:
    // Large enough to catch a copy that assumes 4 bytes per pixel on a 16-bit surface: the last of
    // 256 rows starts at 130560, and 1024 bytes from there end at 131584, 512 bytes into the
    // guard.
    static constexpr std::size_t kGuard = 4096;
    UINT width_, height_;
    D3DFORMAT format_;
    int bytesPerPixel_, pitch_;
    unsigned char guard_;
    // Declared after pitch_ and guard_, because members are initialised in declaration order and
    // the constructor sizes and fills this buffer from them.
    std::vector<unsigned char> bytes_;
};

// An adapter on a display of the given format whose device makes memory surfaces of that format.
class MemoryAdapter : public FormatAdapter {
  public:
    MemoryAdapter(D3DFORMAT display, int bytesPerPixel, UINT width, UINT height)
        : FormatAdapter(CommonAdapter()),
          display_(display),
          device_(display, bytesPerPixel, width, height) {}
    HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE* mode) override {
        *mode = {1024, 768, 60, display_};
        return D3D_OK;
    }
    // All capabilities read as zero, and the setup is still expected to return 0.
    HRESULT GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9* caps) override {
        *caps = {};
        return D3D_OK;
    }
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*,
                         IDirect3DDevice9** device) override {
        *device = &device_;
        return D3D_OK;
    }

    class Device : public testing::FakeDirect3DDevice9 {
      public:
        // The back buffer's guard value, 0xA5, differs from the 0x5A of surfaces built by Make.
        // Bytes read past the back buffer and written past another surface would therefore show up
        // as a changed guard.
        Device(D3DFORMAT format, int bytesPerPixel, UINT width, UINT height)
            : format_(format),
              bytesPerPixel_(bytesPerPixel),
              backBuffer(width, height, format, bytesPerPixel, 0xA5) {}
        HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override {
            return D3D_OK;
        }
        HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override { return D3D_OK; }
        HRESULT GetSwapChain(UINT, IDirect3DSwapChain9** chain) override {
            *chain = &swapChain_;
            return D3D_OK;
        }
        HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE,
                              IDirect3DSurface9** surface) override {
            *surface = &backBuffer;
            return D3D_OK;
        }
        HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL,
                                            IDirect3DSurface9** surface, HANDLE*) override {
            return Make(width, height, format, surface);
        }
        HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE,
                                   DWORD, BOOL, IDirect3DSurface9** surface, HANDLE*) override {
            return Make(width, height, format, surface);
        }
        // Reports success without moving pixels, as does GetRenderTargetData, so the surfaces'
        // memory changes only through pointers handed out by LockRect.
        HRESULT StretchRect(IDirect3DSurface9*, const RECT*, IDirect3DSurface9*, const RECT*,
                            D3DTEXTUREFILTERTYPE) override {
            return D3D_OK;
        }
        HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override {
            return D3D_OK;
        }
        // Surfaces in any format but the display's are refused, which ties the measurement to that
        // format. Each surface stays in the list until the adapter goes, so its guard can be
        // checked after the setup has finished with it; holding them by pointer keeps their
        // addresses stable while the list grows.
        HRESULT Make(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** surface) {
            if (format != format_) return D3DERR_NOTAVAILABLE;
            made.push_back(
                std::make_unique<MemorySurface>(width, height, format, bytesPerPixel_, 0x5A));
            *surface = made.back().get();
            return D3D_OK;
        }

        D3DFORMAT format_;
        int bytesPerPixel_;
        MemorySurface backBuffer;
        std::vector<std::unique_ptr<MemorySurface>> made;
        testing::FakeSwapChain9 swapChain_;
    };

    D3DFORMAT display_;
    Device device_;
};

// Whether the back buffer is read by locking it is measured by copying a square of it, row by
// row, both ways: each row is as wide as the display format's pixels, so that a 16-bit screen
// just as large as the square copies no byte past either surface.
TEST_F(D3D9CreationTest, TheBackBufferReadMeasurementStaysInsideTheSurfaces) {
    // The fixture puts back only the screen mode settings, so this test keeps the whole structure
    // itself.
    const GraphicsSystemStateData kept = GraphicsSystemState;
    struct Case {
        D3DFORMAT display;
        int bytesPerPixel;
    } const cases[] = {{D3DFMT_R5G6B5, 2}, {D3DFMT_X1R5G5B5, 2}, {D3DFMT_X8R8G8B8, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        // The screen is exactly 256 by 256, leaving no spare rows or columns to absorb a copy that
        // is too wide or too tall.
        StoreScreenSize(256, 256);
        MemoryAdapter adapter(c.display, c.bytesPerPixel, 256, 256);
        D3D9Api.direct3D = &adapter;
        ASSERT_EQ(G_D3D9_SetupDevice(), 0);
        EXPECT_EQ(G_D3D9_GetDisplayFormat(), c.display);
        // Both ways were measured on surfaces of the square's size.
        EXPECT_GE(adapter.device_.made.size(), 3u);
        EXPECT_TRUE(adapter.device_.backBuffer.GuardIntact());
        for (const auto& surface : adapter.device_.made) EXPECT_TRUE(surface->GuardIntact());
        EXPECT_FALSE(Logged("バックバッファはロックできません"));
        // The adapter ends with this pass, so its pointers must go. The back end is cleared as
        // well, so that the next display format is not judged with the state of this one.
        D3D9Api = {};
        D3D9BackEnd = {};
    }
    GraphicsSystemState = kept;
}

// A device that answers the two state questions as it is told and counts them.
class StateDevice : public testing::FakeDirect3DDevice9 {
  public:
    HRESULT TestCooperativeLevel() override {
        ++cooperativeAsked;
        return cooperative;
    }
    // Counted separately from the cooperative level, so the test can prove which of the two
    // questions was asked and that the other was not.
    HRESULT CheckDeviceState(HWND) override {
        ++stateAsked;
        return state;
    }
    HRESULT cooperative = D3D_OK, state = D3D_OK;
    int cooperativeAsked = 0, stateAsked = 0;
};

// Whether the device must be made again: a plain device by its cooperative level, an extended one
// (whose cooperative level always reads S_OK) by its device state, where the success codes of a
// hidden window or a changed display mode are no loss.
TEST(D3D9DeviceState, APlainDeviceByItsCooperativeLevelAnExtendedOneByItsState) {
    struct Case {
        const char* what;
        bool extended;
        HRESULT answer;
        int lost;
    };
    // S_PRESENT_OCCLUDED and S_PRESENT_MODE_CHANGED are success codes other than zero, so the
    // extended answer has to be judged by whether it failed, not by comparing it with D3D_OK.
    const Case cases[] = {
        {"plain, usable", false, D3D_OK, 0},
        {"plain, lost", false, D3DERR_DEVICELOST, 1},
        {"plain, to be reset", false, D3DERR_DEVICENOTRESET, 1},
        {"plain, driver fault", false, D3DERR_DRIVERINTERNALERROR, 1},
        {"extended, usable", true, D3D_OK, 0},
        {"extended, window hidden", true, S_PRESENT_OCCLUDED, 0},
        {"extended, display mode changed", true, S_PRESENT_MODE_CHANGED, 0},
        {"extended, lost", true, D3DERR_DEVICELOST, 1},
        {"extended, hung", true, D3DERR_DEVICEHUNG, 1},
        {"extended, removed", true, D3DERR_DEVICEREMOVED, 1},
        {"extended, out of video memory", true, D3DERR_OUTOFVIDEOMEMORY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StateDevice device;
        // Only the answer of the question that should be asked is set; the other stays D3D_OK.
        // Asking the wrong one in a lost case would therefore report 0 and fail.
        if (c.extended)
            device.state = c.answer;
        else
            device.cooperative = c.answer;
        D3D9Api.device = &device;
        // D3D9Api.device is set for both kinds; whether deviceEx is null is what decides the
        // question.
        D3D9Api.deviceEx = c.extended ? &device : nullptr;
        EXPECT_EQ(G_D3D9_TestCooperativeLevel(), c.lost);
        EXPECT_EQ(device.stateAsked, c.extended ? 1 : 0);
        EXPECT_EQ(device.cooperativeAsked, c.extended ? 0 : 1);
        // This test has no fixture to clean up after it, and the device ends with each pass.
        D3D9Api = {};
    }
}

TEST(D3D9FormatColorData, DescriptionsFollowTheDirect3DLayouts) {
    const COLORFORMAT* x1 = G_D3D9_GetFormatColorData(D3DFMT_X1R5G5B5);
    ASSERT_NE(x1, nullptr);
    EXPECT_EQ(x1->BitsPerPixel, 16);
    // Five red bits above five green and five blue ones cover bits 10 to 14, which is 0x7C00. The
    // unused top bit still counts towards the 16 bits per pixel but gives no alpha mask.
    EXPECT_EQ(x1->RedMask, 0x7C00u);
    EXPECT_EQ(x1->AlphaMask, 0u);
    const COLORFORMAT* abgr = G_D3D9_GetFormatColorData(D3DFMT_A2B10G10R10);
    ASSERT_NE(abgr, nullptr);
    // Red lies in the lowest ten bits here and alpha in the top two, the reverse colour order of
    // the formats whose names begin with R.
    EXPECT_EQ(abgr->RedMask, 0x3FFu);
    EXPECT_EQ(abgr->AlphaMask, 0xC0000000u);
    const COLORFORMAT* floats = G_D3D9_GetFormatColorData(D3DFMT_G32R32F);
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(floats->ChannelCount, 2);
    EXPECT_EQ(floats->BitsPerChannel, 32);
    EXPECT_EQ(floats->FloatFlag, 1);
    // DXT1 stores compressed blocks, which channel masks cannot describe, so the result is null
    // and callers have to allow for that.
    EXPECT_EQ(G_D3D9_GetFormatColorData(D3DFMT_DXT1), nullptr);
    EXPECT_EQ(G_D3D9_GetFormatColorData(D3DFMT_X1R5G5B5), x1);  // built once
}

}  // namespace
}  // namespace ZiDaz
