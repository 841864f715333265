// Direct3D 11 format selection over a stand-in device that supports what each case says, the
// colour-format records and the screen's depth buffer.
#include "Main/Windows/DxD3D11Device.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

namespace ZiDaz {
namespace {

using testing::FakeD3D11DepthStencilView;
using testing::FakeD3D11Device;
using testing::FakeD3D11DeviceContext;
using testing::FakeD3D11Texture2D;

// With this bit alone a format can be sampled but not rendered to, so a kind that needs a render
// target has to pass it over.
constexpr UINT kTexture = D3D11_FORMAT_SUPPORT_TEXTURE2D;
// Both bits together satisfy sampled kinds and render-target kinds alike, so a format marked this
// way is refused by neither.
constexpr UINT kDrawable = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
constexpr UINT kDepth = D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;

// Answers CheckFormatSupport from a table; formats not in it are refused.
class FormatDevice : public FakeD3D11Device {
  public:
    // Both paths write the output, so a caller that ignores the HRESULT reads 0 for a refused
    // format and not an uninitialised value.
    HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* bits) override {
        auto it = support.find(format);
        if (it == support.end()) {
            *bits = 0;
            return E_FAIL;
        }
        *bits = it->second;
        return S_OK;
    }
    // Public so that a test can swap the whole table between two runs of the choice. An empty
    // table refuses every format.
    std::map<DXGI_FORMAT, UINT> support;
};

// Every candidate the table names, drawable.
std::map<DXGI_FORMAT, UINT> Everything() {
    std::map<DXGI_FORMAT, UINT> all;
    for (DXGI_FORMAT f : {DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_B5G6R5_UNORM,
                          DXGI_FORMAT_B5G5R5A1_UNORM,     DXGI_FORMAT_B8G8R8X8_UNORM,
                          DXGI_FORMAT_B4G4R4A4_UNORM,     DXGI_FORMAT_BC1_UNORM,
                          DXGI_FORMAT_BC2_UNORM,          DXGI_FORMAT_BC3_UNORM,
                          DXGI_FORMAT_BC7_UNORM,          DXGI_FORMAT_BC7_UNORM_SRGB,
                          DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT,
                          DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8_UNORM,
                          DXGI_FORMAT_R8G8_UNORM,         DXGI_FORMAT_R16_UNORM,
                          DXGI_FORMAT_R16G16_UNORM,       DXGI_FORMAT_R16_FLOAT,
                          DXGI_FORMAT_R16G16_FLOAT,       DXGI_FORMAT_R32_FLOAT,
                          DXGI_FORMAT_R32G32_FLOAT})
        all[f] = kDrawable;
    // Depth formats carry the depth bit alone. DXGI_FORMAT_D16_UNORM is not in the table, so a
    // query for it fails here, yet the tests still expect it in the 16-bit slot: that choice
    // cannot hinge on this answer.
    all[DXGI_FORMAT_D24_UNORM_S8_UINT] = kDepth;
    all[DXGI_FORMAT_D32_FLOAT] = kDepth;
    return all;
}

// The choice reads and writes process-wide records (D3D11Api, D3D11DeviceFormats, the screen
// settings), so the fixture puts them into a known state before each test and clears or restores
// those that could reach the next one.
class D3D11DeviceTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // Clears the counters of live objects along with the pointers, so the depth buffer test
        // can expect exact zeros. It has to come before the device is set below, or it would wipe
        // that pointer again.
        D3D11Api = {};
        D3D11DeviceFormats.screenFormat = 0;
        // The filler must differ from 0, because 0 is DXGI_FORMAT_UNKNOWN, the value a kind
        // without a candidate is expected to hold. An index the choice skipped would otherwise
        // look like a proper "nothing found".
        for (int& f : D3D11DeviceFormats.formats) f = -7;  // anything the choice must overwrite
        D3D11Api.device = &device_;
        savedScreen_ = GraphicsSystemState.ScreenModeSettings;
        ResetD3D11BackEndLinks();
    }
    void TearDown() override {
        // Drops the device pointer while device_ still exists, so the global never outlives the
        // object it points to.
        D3D11Api = {};
        GraphicsSystemState.ScreenModeSettings = savedScreen_;
        // The record is overwritten and its pointers are not released: the texture and view in it
        // belong to a device that is local to a test body, and that device is already destroyed
        // when this runs.
        D3D11ScreenDepthBuffer = {};
        ResetD3D11BackEndLinks();
        LogCaptureTest::TearDown();
    }
    // The index goes straight into the array without a range check. The result is an int that
    // compares directly with a DXGI_FORMAT enumerator.
    int F(int index) const { return D3D11DeviceFormats.formats[index]; }
    FormatDevice device_;
    ScreenModeSettingsData savedScreen_{};
};

// Each case installs its own support table, runs the choice and compares only the indices it
// lists. The tables differ by a few removed or weakened formats, so a changed result can be traced
// to one missing capability.
TEST_F(D3D11DeviceTest, EachImageKindGetsTheFirstCandidateTheDevicePasses) {
    struct Expect {
        int index;
        DXGI_FORMAT format;
    };
    struct Case {
        const char* name;
        std::map<DXGI_FORMAT, UINT> support;
        std::vector<Expect> expected;
    };
    // Both 16-bit colour formats go, so neither can stand in for the other: indices 6 and 10 fall
    // through to R8G8B8A8, while index 35, a drawable, lands on B8G8R8X8.
    std::map<DXGI_FORMAT, UINT> no565 = Everything();
    no565.erase(DXGI_FORMAT_B5G6R5_UNORM);
    no565.erase(DXGI_FORMAT_B5G5R5A1_UNORM);
    // Starts from the previous table, so index 7 loses its own format as well and has to take
    // R8G8B8A8, the same as index 6.
    std::map<DXGI_FORMAT, UINT> no565NoX = no565;
    no565NoX.erase(DXGI_FORMAT_B8G8R8X8_UNORM);
    std::map<DXGI_FORMAT, UINT> sampledOnly565 = Everything();
    // The entry is weakened, not erased. Index 6 only samples and keeps B5G6R5, while index 35 has
    // to be drawn to and moves on to B8G8R8X8.
    sampledOnly565[DXGI_FORMAT_B5G6R5_UNORM] = kTexture;
    std::map<DXGI_FORMAT, UINT> noBlocks = Everything();
    for (DXGI_FORMAT f : {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC3_UNORM,
                          DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC7_UNORM_SRGB})
        noBlocks.erase(f);
    // One drawable format and one that can only be sampled. Indices 25 and 34 can take the sampled
    // float format, while 38, 39 and 48 find no candidate and hold DXGI_FORMAT_UNKNOWN.
    std::map<DXGI_FORMAT, UINT> fewChannels = {{DXGI_FORMAT_R8G8B8A8_UNORM, kDrawable},
                                               {DXGI_FORMAT_R16G16B16A16_FLOAT, kTexture}};

    const Case cases[] = {
        {"a device with everything",
         Everything(),
         {{0, DXGI_FORMAT_R8G8B8A8_UNORM},
          {5, DXGI_FORMAT_R8G8B8A8_UNORM},
          {6, DXGI_FORMAT_B5G6R5_UNORM},
          {7, DXGI_FORMAT_B8G8R8X8_UNORM},
          {8, DXGI_FORMAT_B4G4R4A4_UNORM},
          {9, DXGI_FORMAT_R8G8B8A8_UNORM},
          {10, DXGI_FORMAT_B5G5R5A1_UNORM},
          {11, DXGI_FORMAT_R8G8B8A8_UNORM},
          {12, DXGI_FORMAT_BC1_UNORM},
          {13, DXGI_FORMAT_R8G8B8A8_UNORM},
          {14, DXGI_FORMAT_BC2_UNORM},
          {15, DXGI_FORMAT_R8G8B8A8_UNORM},
          {16, DXGI_FORMAT_BC3_UNORM},
          {17, DXGI_FORMAT_BC7_UNORM},
          {18, DXGI_FORMAT_BC7_UNORM_SRGB},
          {19, DXGI_FORMAT_UNKNOWN},
          {23, DXGI_FORMAT_UNKNOWN},
          {26, DXGI_FORMAT_R32G32B32A32_FLOAT},
          {29, DXGI_FORMAT_R16_FLOAT},
          {35, DXGI_FORMAT_B5G6R5_UNORM},
          {36, DXGI_FORMAT_B8G8R8X8_UNORM},
          {49, DXGI_FORMAT_B5G6R5_UNORM},  // a 16-bit screen takes the 16-bit drawable
          {50, DXGI_FORMAT_R8_UNORM}}},
        {"no 16-bit colour: R8G8B8A8 for it, B8G8R8X8 still for 32 bits",
         no565,
         {{6, DXGI_FORMAT_R8G8B8A8_UNORM},
          {7, DXGI_FORMAT_B8G8R8X8_UNORM},
          {10, DXGI_FORMAT_R8G8B8A8_UNORM},
          {12, DXGI_FORMAT_BC1_UNORM},
          {35, DXGI_FORMAT_B8G8R8X8_UNORM}}},
        {"without B8G8R8X8 either, 32 bits follow the 16-bit choice",
         no565NoX,
         {{6, DXGI_FORMAT_R8G8B8A8_UNORM},
          {7, DXGI_FORMAT_R8G8B8A8_UNORM},
          {35, DXGI_FORMAT_R8G8B8A8_UNORM},
          {36, DXGI_FORMAT_R8G8B8A8_UNORM}}},
        {"a format that samples but cannot be drawn to is no drawable",
         sampledOnly565,
         {{6, DXGI_FORMAT_B5G6R5_UNORM}, {35, DXGI_FORMAT_B8G8R8X8_UNORM}}},
        {"without blocks the blocks take the alpha formats",
         noBlocks,
         {{12, DXGI_FORMAT_B5G5R5A1_UNORM},
          {14, DXGI_FORMAT_R8G8B8A8_UNORM},
          {16, DXGI_FORMAT_R8G8B8A8_UNORM},
          {17, DXGI_FORMAT_R8G8B8A8_UNORM},
          {18, DXGI_FORMAT_R8G8B8A8_UNORM}}},
        {"kinds no candidate serves hold 0",
         fewChannels,
         {{24, DXGI_FORMAT_UNKNOWN},
          {25, DXGI_FORMAT_R16G16B16A16_FLOAT},
          {26, DXGI_FORMAT_R16G16B16A16_FLOAT},
          {27, DXGI_FORMAT_R8G8B8A8_UNORM},
          {28, DXGI_FORMAT_UNKNOWN},
          {29, DXGI_FORMAT_R16G16B16A16_FLOAT},
          {34, DXGI_FORMAT_R16G16B16A16_FLOAT},
          {38, DXGI_FORMAT_UNKNOWN},
          {39, DXGI_FORMAT_UNKNOWN},
          {41, DXGI_FORMAT_R8G8B8A8_UNORM},
          {48, DXGI_FORMAT_UNKNOWN},
          {12, DXGI_FORMAT_R8G8B8A8_UNORM}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_.support = c.support;
        ASSERT_EQ(G_D3D11_ChooseFormats(), 0);
        // R8G8B8A8 is present in every table above, so the screen format is the same in each case.
        EXPECT_EQ(D3D11DeviceFormats.screenFormat, DXGI_FORMAT_R8G8B8A8_UNORM);
        // The array keeps the previous case's results, so the choice must rewrite it on each run.
        // Index 35 shows this: it goes from B5G6R5 to B8G8R8X8 to R8G8B8A8 over the first three
        // cases.
        for (const Expect& e : c.expected) EXPECT_EQ(F(e.index), e.format) << "index " << e.index;
    }
}

TEST_F(D3D11DeviceTest, TheScreenDrawableFollowsTheScreenDepth) {
    device_.support = Everything();
    // Has to be set before the choice runs, which reads it then: with 32 the screen drawable at
    // index 49 matches index 36, and for a 16-bit screen the test above expects the format of
    // index 35.
    GraphicsSystemState.ScreenModeSettings.ColorBitDepth = 32;
    G_D3D11_ChooseFormats();
    EXPECT_EQ(F(49), F(36));
    EXPECT_EQ(F(49), DXGI_FORMAT_B8G8R8X8_UNORM);
}

TEST_F(D3D11DeviceTest, DepthFormatsFallBackFrom32To24To16) {
    struct Case {
        const char* name;
        bool d24, d32;
        // Elements 0, 1 and 2 are the 16-, 24- and 32-bit buffers. The three formats at one
        // position describe the same buffer (its texture, its shader view and its depth view), so
        // they must fall back together.
        DXGI_FORMAT texture[3], view[3], depthStencil[3];
    };
    const Case cases[] = {
        {"all three",
         true,
         true,
         {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R32_TYPELESS},
         {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, DXGI_FORMAT_R32_FLOAT},
         {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D32_FLOAT}},
        {"no 32 bits: the 24-bit formats",
         true,
         false,
         {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24G8_TYPELESS},
         {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
          DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
         {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D24_UNORM_S8_UINT}},
        {"only 16 bits",
         false,
         false,
         {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM},
         {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM},
         {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_D16_UNORM}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, so that formats erased for one case are back for the next.
        device_.support = Everything();
        if (!c.d24) device_.support.erase(DXGI_FORMAT_D24_UNORM_S8_UINT);
        // With only this one gone, slot 2 repeats the 24-bit formats of slot 1. With the 24-bit
        // format gone too, slot 2 falls two steps and all three slots hold the 16-bit formats.
        if (!c.d32) device_.support.erase(DXGI_FORMAT_D32_FLOAT);
        G_D3D11_ChooseFormats();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(D3D11DeviceFormats.depthTextureFormat[i], c.texture[i]) << i;
            EXPECT_EQ(D3D11DeviceFormats.depthViewFormat[i], c.view[i]) << i;
            EXPECT_EQ(D3D11DeviceFormats.depthStencilViewFormat[i], c.depthStencil[i]) << i;
        }
    }
}

TEST_F(D3D11DeviceTest, TheChoicesAreLoggedWithTheNamesTaken) {
    std::map<DXGI_FORMAT, UINT> support = Everything();
    // Each removal forces one visible fallback in the log. Without the two 16-bit formats the
    // 16-bit line names R8G8B8A8 and the drawable line B8G8R8X8; without D32 the 32-bit depth line
    // repeats the 24-bit format.
    support.erase(DXGI_FORMAT_B5G6R5_UNORM);
    support.erase(DXGI_FORMAT_B5G5R5A1_UNORM);
    support.erase(DXGI_FORMAT_BC2_UNORM);
    support.erase(DXGI_FORMAT_R16G16B16A16_UNORM);
    support.erase(DXGI_FORMAT_D32_FLOAT);
    device_.support = support;
    G_D3D11_ChooseFormats();
    std::string log = Normalised();
    // Every string is searched for as one unbroken run of lines, so the order inside a string is
    // checked, while the order between the strings is not. The DXT4 line reads "cannot be used"
    // although BC3 is still in the table.
    for (const char* line : {
             "T:画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\r\n"
             "T:16bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\r\n"
             "T:24bit Zバッファフォーマットは DXGI_FORMAT_D24_UNORM_S8_UINT です\r\n"
             "T:32bit Zバッファフォーマットは DXGI_FORMAT_D24_UNORM_S8_UINT です\r\n"
             "T:16bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\r\n"
             "T:32bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM です\r\n",
             "T:アルファテスト用 32bit カラーフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\r\n"
             "T:ＤＸＴ１テクスチャフォーマットは DXGI_FORMAT_BC1_UNORM です\r\n"
             "T:ＤＸＴ２テクスチャフォーマットは使えません\r\n"
             "T:ＤＸＴ３テクスチャフォーマットは使えません\r\n"
             "T:ＤＸＴ４テクスチャフォーマットは使えません\r\n",
             // The message of a kind nothing serves is written as it stands, then the line ends.
             "T:使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\\n\r\n"
             "T:ABGR 浮動小数点 16 ビット型カラーフォーマットは DXGI_FORMAT_R16G16B16A16_FLOAT "
             "です\r\n",
             "T:描画用 16bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM です\r\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n---\n" << log;
    }
}

TEST_F(D3D11DeviceTest, ColourFormatRecordsDescribeTheFormatsTexturesAreFilledIn) {
    const COLORFORMAT* bgra = G_D3D11_GetDxgiColorFormat(DXGI_FORMAT_B8G8R8A8_UNORM);
    ASSERT_NE(bgra, nullptr);
    EXPECT_EQ(bgra->BitsPerPixel, 32);
    // The masks follow the pixel read as a little-endian 32-bit number. In B8G8R8A8 blue is the
    // lowest byte, which puts red in bits 16 to 23; in R8G8B8A8 below, red and blue change places.
    EXPECT_EQ(bgra->RedMask, 0xFF0000u);
    EXPECT_EQ(bgra->AlphaMask, 0xFF000000u);
    const COLORFORMAT* rgba = G_D3D11_GetDxgiColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(rgba->RedMask, 0xFFu);
    EXPECT_EQ(rgba->BlueMask, 0xFF0000u);
    const COLORFORMAT* half = G_D3D11_GetDxgiColorFormat(DXGI_FORMAT_R16G16_FLOAT);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->ChannelCount, 2);
    EXPECT_EQ(half->BitsPerChannel, 16);
    EXPECT_EQ(half->FloatFlag, 1);
    // A block-compressed format has no masks per pixel, so there is no record for it. Callers have
    // to expect null here as well as for the unknown format.
    EXPECT_EQ(G_D3D11_GetDxgiColorFormat(DXGI_FORMAT_BC1_UNORM), nullptr);
    EXPECT_EQ(G_D3D11_GetDxgiColorFormat(DXGI_FORMAT_UNKNOWN), nullptr);
    // Built once: the same record every time.
    EXPECT_EQ(G_D3D11_GetDxgiColorFormat(DXGI_FORMAT_B8G8R8A8_UNORM), bgra);
}

// ---- The depth buffer ----

class DepthDevice : public FormatDevice {
  public:
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* d, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture2D** out) override {
        // Copied because the description belongs to the caller and may be gone when the test reads
        // it. Every call hands out the same member texture, so its release count adds up over all
        // the buffers made.
        desc = *d;
        *out = failTexture ? nullptr : &texture;
        return failTexture ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* d,
                                   ID3D11DepthStencilView** out) override {
        viewResource = resource;
        viewDesc = *d;
        *out = failView ? nullptr : &view;
        return failView ? E_OUTOFMEMORY : S_OK;
    }
    D3D11_TEXTURE2D_DESC desc{};
    D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc{};
    ID3D11Resource* viewResource = nullptr;
    // Each flag makes one creation step fail with a null output, so a test can stop the creation
    // after the texture exists but before its view does.
    bool failTexture = false, failView = false;
    FakeD3D11Texture2D texture;
    FakeD3D11DepthStencilView view;
};

class ClearingContext : public FakeD3D11DeviceContext {
  public:
    void ClearDepthStencilView(ID3D11DepthStencilView* v, UINT flags, FLOAT d, UINT8 s) override {
        cleared = v;
        clearFlags = flags;
        depth = d;
        stencil = s;
    }
    void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const*,
                            ID3D11DepthStencilView* dsv) override {
        // Only the depth view of the latest call is kept; the colour targets are ignored.
        boundDepth = dsv;
        (void)count;
    }
    ID3D11DepthStencilView* cleared = nullptr;
    ID3D11DepthStencilView* boundDepth = nullptr;
    UINT clearFlags = 0;
    FLOAT depth = 0;
    // Starts at a value the clear does not use, so reading 0 afterwards proves that the clear
    // passed a stencil value. The depth works the same way, from 0 to 1.0.
    UINT8 stencil = 9;
};

TEST_F(D3D11DeviceTest, TheScreenDepthBufferIs16BitsAtTheScreenSizeBoundAndCleared) {
    DepthDevice device;
    ClearingContext context;
    // Replaces the fixture's device with one that can create textures and views. Both objects are
    // locals, so the globals must let go of them when the test ends.
    D3D11Api.device = &device;
    D3D11Api.context = &context;
    device.support = Everything();
    G_D3D11_ChooseFormats();
    GraphicsSystemState.ScreenModeSettings.Width = 800;
    GraphicsSystemState.ScreenModeSettings.Height = 600;
    D3D11DeviceState.screenSampleCount = 1;
    D3D11DeviceState.screenSampleQuality = 0;

    ASSERT_EQ(G_D3D11_CreateDepthBuffer(), 0);
    EXPECT_EQ(device.desc.Width, 800u);
    EXPECT_EQ(device.desc.Height, 600u);
    EXPECT_EQ(device.desc.Format, DXGI_FORMAT_D16_UNORM);
    EXPECT_EQ(device.desc.MipLevels, 1u);
    EXPECT_EQ(device.desc.SampleDesc.Count, 1u);
    EXPECT_EQ(device.desc.BindFlags, static_cast<UINT>(D3D11_BIND_DEPTH_STENCIL));
    EXPECT_EQ(device.desc.CPUAccessFlags, 0u);
    EXPECT_EQ(device.viewResource, &device.texture);
    EXPECT_EQ(device.viewDesc.Format, DXGI_FORMAT_D16_UNORM);
    EXPECT_EQ(device.viewDesc.ViewDimension, D3D11_DSV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(context.boundDepth, &device.view);
    EXPECT_EQ(context.cleared, &device.view);
    // Only the depth flag is expected, since a D16 buffer has no stencil bits to clear. The value
    // 1.0 is the far end of the depth range.
    EXPECT_EQ(context.clearFlags, static_cast<UINT>(D3D11_CLEAR_DEPTH));
    EXPECT_EQ(context.depth, 1.0f);
    EXPECT_EQ(context.stencil, 0);
    EXPECT_EQ(D3D11ScreenDepthBuffer.texture, &device.texture);
    EXPECT_TRUE(Normalised().find("T:深度バッファを作成します.... 成功\r\n") != std::string::npos);

    // Made again: the old pair is released and unbound first.
    ASSERT_EQ(G_D3D11_CreateDepthBuffer(), 0);
    EXPECT_EQ(device.texture.releases, 1);
    EXPECT_EQ(device.view.releases, 1);

    // A view that cannot be made leaves nothing behind.
    device.failView = true;
    EXPECT_EQ(G_D3D11_CreateDepthBuffer(), -1);
    // One release from the second creation, one for that buffer when the third call starts, and
    // one for the new texture whose view could not be made: 3 in total.
    EXPECT_EQ(device.texture.releases, 3);
    EXPECT_EQ(D3D11ScreenDepthBuffer.texture, nullptr);
    EXPECT_EQ(D3D11ScreenDepthBuffer.view, nullptr);
    // Three textures were made and three released, so the live count is back at 0. A failure path
    // that forgot the new texture would leave it at 1.
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveTexture2D], 0);
    EXPECT_EQ(D3D11Api.counters.counts[kD3D11LiveDepthStencilView], 0);
    EXPECT_NE(Normalised().find("深度バッファ用 DepthStencilView の作成に失敗しました\r\n"),
              std::string::npos);

    D3D11Api.device = nullptr;
    EXPECT_EQ(G_D3D11_CreateDepthBuffer(), -1);
    D3D11Api.context = nullptr;
}

}  // namespace
}  // namespace ZiDaz
