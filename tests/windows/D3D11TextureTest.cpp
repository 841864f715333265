// The Direct3D 11 textures and handles on a real device (Windows, or Wine drawing with Mesa):
// images loaded into graphs and read back as they went in (what the software renderer shows of a
// 32-bit image is the image itself), fills and copies between drawable graphs, the repeated edge
// of an image in a larger texture, cube faces, mip levels, blocks kept as they are, shader handles
// from code compiled at test time with the system's d3dcompiler_47, buffers written and read back,
// and shadow-map objects. Nothing here filters or blends, so read-backs are compared exactly.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxHandle.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxD3D11ReadBack.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "platform/Modules.h"

namespace ZiDaz {
namespace {

// The back end of kind 2 as far as this module reaches: device and formats from the call layer,
// textures, read-back and handles from here. Nothing draws, so no drawing entry is needed.
int StartDevice() {
    // The flag is cleared before the first step that can fail and set again only at the end, so
    // each early return leaves it at 0.
    GraphicsSystemState.DevicePresent = 0;
    // Failing here returns directly, as this function has nothing of its own to undo yet. A later
    // failure has to give back the libraries and whatever part of the device was set up.
    if (G_D3D11_LoadLibrary() != 0) return -1;
    // The || fixes the order: the device is set up only once the DXGI library has loaded. Both
    // failures share one clean-up, so G_D3D11_ReleaseDevice can run here without any call to
    // G_D3D11_SetupDevice before it.
    if (G_DXGI_LoadLibrary(1) != 0 || G_D3D11_SetupDevice() != 0) {
        G_D3D11_ReleaseDevice();
        G_D3D11_FreeLibrary();
        G_DXGI_FreeLibrary(1);
        return -1;
    }
    // Every feature-level 11 device runs shaders; the built-in ones are not needed here.
    GraphicsSystemState.ShadersUsable = 1;
    // Set last, once the libraries and the device are there. The fixture reads this flag to learn
    // that StartDevice ran to its end.
    GraphicsSystemState.DevicePresent = 1;
    return 0;
}

// Takes down what StartDevice and the tests built, in reverse order of dependence: the lock,
// transfer buffer and output windows before the device, then the factory, and the libraries last.
// It returns 0 whatever the single steps return.
int EndDevice() {
    G_D3D11_UnlockDrawTarget();
    G_D3D11_ReleaseTransferBuffer();
    G_D3D11_ReleaseAllOutputWindows();
    G_D3D11_ReleaseDevice();
    G_DXGI_ReleaseFactory();
    // Releasing a COM object runs code inside these libraries, so they may be freed only after the
    // device and the factory have been released.
    G_D3D11_FreeLibrary();
    G_DXGI_FreeLibrary(1);
    GraphicsSystemState.ShadersUsable = 0;
    GraphicsSystemState.DevicePresent = 0;
    return 0;
}

// Builds the table of entries the library calls for this back end. The braces set each entry to
// null first, so one that is not assigned below stays null and a test must not lead the library to
// it.
GraphicsBackendTable MakeTable() {
    GraphicsBackendTable t{};
    t.CheckTransferConversion = &G_D3D11_CheckTransferConversion;
    t.TransferImageToTexture = &G_D3D11_TransferImageToTexture;
    t.CreateImageTextures = &G_D3D11_CreateImageTextures;
    t.ReleaseImageTextures = &G_D3D11_ReleaseImageTextures;
    t.FillGraphColor = &G_D3D11_FillGraphColor;
    t.CopyGraphRect = &G_D3D11_CopyGraphRect;
    t.ReadPixelColor = &G_D3D11_ReadPixelColor;
    t.LockDrawTarget = &G_D3D11_LockDrawTarget;
    t.UnlockDrawTarget = &G_D3D11_UnlockDrawTarget;
    t.WriteBufferData = &G_D3D11_WriteBufferData;
    t.ReleaseBufferData = &G_D3D11_ReleaseBufferData;
    t.CreateShaderObject = &G_D3D11_CreateShaderObject;
    t.ReleaseShaderObject = &G_D3D11_ReleaseShaderObject;
    t.ReleaseShadowMapData = &G_D3D11_ReleaseShadowMapData;
    t.GetShaderModelVersion = &G_D3D11_GetShaderModelVersion;
    // One function answers both questions: this table makes no difference between a device that
    // exists and one that is ready.
    t.IsDeviceReady = &G_D3D11_DeviceExists;
    t.DeviceExists = &G_D3D11_DeviceExists;
    t.Start = &StartDevice;
    t.TerminateBackEnd = &EndDevice;
    return t;
}

// At namespace scope because the fixture registers its address, not a copy, and the table must
// outlive every test. It is const, so tests cannot change it for one another.
const GraphicsBackendTable kTable = MakeTable();

// Starts the library on kTable before each test and takes the table out again after it. The static
// helpers load or create graphs, reach into their Direct3D data and read pixels back, so that the
// tests hold little more than their expectations.
class D3D11TextureDeviceTest : public velk_graph_test::GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        // The table has to be registered before StartLibrary, since the start is what calls its
        // entries.
        SetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D11, &kTable);
        ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        // A start that returns 0 does not by itself show which back end is running, so the kind
        // and the flag set by StartDevice are checked too. Without this a test could pass without
        // touching Direct3D 11.
        ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D11) << Log();
        ASSERT_EQ(GraphicsSystemState.DevicePresent, 1) << Log();
    }
    void TearDown() override {
        // The base class tears down first, while the table is still registered, so that whatever
        // it ends can still go through these entries. Only then is the table withdrawn with a null
        // pointer.
        GraphFixture::TearDown();
        SetGraphicsBackendTable(DX_GRAPHICS_BACKEND_D3D11, nullptr);
    }

    static GraphHandleRecord* Record(HandleValue graph) { return LookUpGraphRecord(graph, 0); }
    // Gives the back-end data of the graph's first piece, or null when the handle has no record,
    // the record no image or the image no pieces. Further pieces of a divided image are not looked
    // at.
    static D3D11TextureData* Texture(HandleValue graph) {
        GraphHandleRecord* r = Record(graph);
        if (r == nullptr || r->Image == nullptr || r->Image->PieceCount == 0) return nullptr;
        return static_cast<D3D11TextureData*>(r->Image->Pieces[0].Texture);
    }
    // Follows the record and its image without checking them, so the caller must have asserted
    // that the graph was made.
    static DXGI_FORMAT Format(HandleValue graph) {
        return G_D3D11_FormatOfImage(Record(graph)->Image);
    }
    // Whether the system's device supports a format for all the uses asked, asked of it
    // directly: a test that needs the format skips only when it does not, and otherwise expects
    // the library's tables to have taken it.
    static bool DeviceSupports(DXGI_FORMAT format, UINT uses) {
        UINT support = 0;
        // A failed query counts as no support. The comparison with uses asks for every bit: with
        // texture and render target asked and only texture offered, the masked value differs from
        // uses and the answer is false.
        return SUCCEEDED(D3D11Api.device->CheckFormatSupport(format, &support)) &&
               (support & uses) == uses;
    }

    // adjust is a plain function pointer, so only a lambda without captures fits. It runs after
    // the defaults are filled in and overrides them; null keeps the defaults.
    static HandleValue Load(BASEIMAGE* color, void (*adjust)(GraphCreateParams*) = nullptr) {
        LoadGraphParams p;
        InitLoadGraphParams(&p);
        if (adjust != nullptr) adjust(&p.Create);
        return LoadGraphFromBaseImageWithParams(&p, 0, -1, color, nullptr, 1, 0, 0, nullptr);
    }
    // Starts from the library's current creation settings, then lets adjust change them. Unlike in
    // Load, adjust is called without a test for null and must be given.
    static HandleValue Blank(int width, int height, void (*adjust)(GraphCreateParams*)) {
        GraphCreateParams c;
        InitGraphCreateParamsFromSettings(&c);
        adjust(&c);
        return CreateBlankGraph(&c, width, height, 0, 0, 0, 0, nullptr);
    }

    // Reads a rectangle of a graph (level mip of a face) through the draw-target lock.
    static bool ReadBack(HandleValue graph, int face, int mip, const RECT& r, BASEIMAGE* out) {
        // The locked view is readable only until the unlock, so its pixels are converted into a
        // separate ARGB8 image owned by the caller, who disposes of it. The rectangle counts in
        // pixels of the chosen level: all of level 1 of a 64 x 32 graph is 0, 0, 32, 16.
        BASEIMAGE view{};
        if (LockDrawTargetRect(r.left, r.top, r.right, r.bottom, &view, graph, face, mip, 1, 0) !=
            0)
            return false;
        // The copy runs only if the image could be made. The result is kept in a variable rather
        // than returned here, because the lock must be given back in either case.
        const bool made = NewBaseImageArgb8(r.right - r.left, r.bottom - r.top, out) == 0 &&
                          CopyWholeBaseImage(0, 0, &view, out) == 0;
        UnlockDrawTarget();
        return made;
    }

    // The bytes of a resource as a staging copy sees them: the whole of subresource 0.
    static std::vector<std::uint8_t> StagedBytes(ID3D11Buffer* buffer, UINT bytes) {
        // The CPU cannot read an ordinary device buffer directly, so a staging buffer takes a copy
        // first. Bind flags stay 0 from the braces, as Direct3D requires for staging resources.
        D3D11_BUFFER_DESC desc{};
        desc.ByteWidth = bytes;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        ID3D11Buffer* staging = nullptr;
        std::vector<std::uint8_t> out;
        if (G_D3D11_CreateBufferDirect(&desc, nullptr, &staging) != S_OK) return out;
        // CopyResource needs both buffers to be of the same size, so bytes has to be the full size
        // of the source buffer, not a part of it.
        G_D3D11_CopyResource(staging, buffer);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // Without the do-not-wait flag, the map waits until the copy above has finished. If
        // creating or mapping fails, the vector stays empty and differs from the non-empty bytes
        // the tests expect, so a failure cannot look like a match.
        if (G_D3D11_MapDirect(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK) {
            const auto* p = static_cast<const std::uint8_t*>(mapped.pData);
            out.assign(p, p + bytes);
            G_D3D11_Unmap(staging, 0, 0);
        }
        G_D3D11_ReleaseBuffer(staging);
        return out;
    }
};

// ARGB8 pixels whose channels keep their values in every format tested (the low bits that
// 16-bit formats drop are 0).
std::uint32_t Pattern(int x, int y, bool alpha) {
    // The mask 0xF0 clears the low four bits of each channel, so 5 or 6 bits hold it exactly. For
    // x = 3, y = 1: red is 48, green 32 + 48 = 80 and blue (3 ^ 1) * 48 = 96, which gives
    // 0xFF305060 without alpha. Red repeats after 16 columns.
    const std::uint32_t r = (x * 16) & 0xF0, g = (y * 32 + x * 16) & 0xF0,
                        b = ((x ^ y) * 48) & 0xF0;
    // Alpha forms a checkerboard of 0 and 255, the two values that even a single alpha bit can
    // hold. Without alpha it is 255 everywhere.
    const std::uint32_t a = alpha ? ((x + y) & 1 ? 0xFFu : 0x00u) : 0xFFu;
    return a << 24 | r << 16 | g << 8 | b;
}

BASEIMAGE PatternImage(int width, int height, bool alpha) {
    // The pixel block belongs to the caller, who must pass the image to DisposeBaseImage.
    BASEIMAGE image{};
    NewBaseImageArgb8(width, height, &image);
    for (int y = 0; y < height; ++y) {
        // Pitch counts bytes, so the row address is worked out on a byte pointer before it is read
        // as 32-bit pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(image.Pixels) +
                                                     y * image.Pitch);
        for (int x = 0; x < width; ++x) row[x] = Pattern(x, y, alpha);
    }
    // The format is relabelled only after the pixels are written. Both layouts use 32 bits with
    // the colours in the same places, so nothing needs converting; the top byte is merely no
    // longer declared as alpha.
    if (!alpha) InitColorFormatXrgb8(&image.Format);
    return image;
}

// Works for 32-bit images only and checks no bounds. The row offset is in bytes, as in
// PatternImage, while x counts pixels.
std::uint32_t PixelAt(const BASEIMAGE& image, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(image.Pixels) +
                                                  y * image.Pitch)[x];
}

TEST_F(D3D11TextureDeviceTest, ImagesOfEachFormatReadBackAsTheyWereLoaded) {
    struct Case {
        const char* name;
        bool alpha;
        void (*adjust)(GraphCreateParams*);
    };
    const Case cases[] = {
        {"32-bit", false, [](GraphCreateParams* c) { c->KeyAlpha = 0; }},
        {"32-bit with alpha", true, [](GraphCreateParams* c) { c->Alpha = 1; }},
        {"32-bit alpha test", false, [](GraphCreateParams* c) { c->KeyAlpha = 1; }},
        {"16-bit", false,
         [](GraphCreateParams* c) {
             c->ColorBits = 16;
             c->KeyAlpha = 0;
         }},
        {"16-bit with alpha", true,
         [](GraphCreateParams* c) {
             c->ColorBits = 16;
             c->Alpha = 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BASEIMAGE source = PatternImage(40, 24, c.alpha);
        const HandleValue graph = Load(&source, c.adjust);
        ASSERT_NE(graph, -1) << Log();
        BASEIMAGE back{};
        ASSERT_TRUE(ReadBack(graph, 0, 0, RECT{0, 0, 40, 24}, &back)) << Log();
        // The expectation follows the format the library really chose, not the 16 or 32 bits asked
        // for, because the device may offer different 16-bit layouts.
        const COLORFORMAT* f = G_D3D11_GetDxgiColorFormat(Format(graph));
        ASSERT_NE(f, nullptr);
        // The bits the texture keeps of each channel come back as they went in; the pattern's
        // alpha, 0 or 255, survives any alpha width.
        auto top = [](int width, int shift) {
            // Builds a mask of the topmost bits a channel keeps. A width of 5 gives 0xFF << 3, cut
            // to 0xF8; 8 gives 0xFF; a wider channel is clamped to 8; and a width of 0 gives 0, so
            // a channel that is not there is not compared.
            return static_cast<std::uint32_t>((0xFF << (8 - std::min(width, 8))) & 0xFF) << shift;
        };
        // For 5, 6 and 5 bits this is 0xF8FCF8. Alpha joins only if the texture stores it and the
        // pattern varies it: an opaque source in a format with alpha is judged by its colours
        // alone.
        const std::uint32_t keep = top(f->RedWidth, 16) | top(f->GreenWidth, 8) |
                                   top(f->BlueWidth, 0) |
                                   (f->AlphaMask != 0 && c.alpha ? 0xFF000000u : 0);
        // The assertion leaves the test at the first wrong pixel, so one bad upload does not
        // report up to 960 differences.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(PixelAt(back, x, y) & keep, Pattern(x, y, c.alpha) & keep)
                    << x << "," << y;
        DisposeBaseImage(&back);
        DisposeBaseImage(&source);
        DestroyGraph(graph);
    }
}

TEST_F(D3D11TextureDeviceTest, FillsAndCopiesBetweenDrawableGraphsReadBack) {
    const HandleValue a = CreateDrawableGraph(64, 64, 0);
    const HandleValue b = CreateDrawableGraph(64, 64, 0);
    // Made without the Drawable setting, to send the fill and the copy below down the path for
    // textures that are not render targets.
    const HandleValue plain = Blank(64, 64, [](GraphCreateParams* c) { c->KeyAlpha = 0; });
    ASSERT_NE(a, -1) << Log();
    ASSERT_NE(b, -1) << Log();
    ASSERT_NE(plain, -1) << Log();
    ASSERT_EQ(FillGraph(a, 10, 200, 30, 255), 0);
    ASSERT_EQ(FillGraph(b, 250, 5, 90, 255), 0);
    // A graph that cannot be drawn into is filled through an upload instead.
    ASSERT_EQ(FillGraph(plain, 250, 5, 90, 255), 0);
    // Between drawable graphs the copy stays on the device; into the plain one it goes through a
    // read-back and an upload.
    for (HandleValue dest : {b, plain}) {
        SCOPED_TRACE(dest == b ? "drawable" : "plain");
        // The source rectangle from (8, 8) to (40, 24) excludes its right and lower edges, so 32 x
        // 16 pixels land at (4, 4).
        ASSERT_EQ(CopyGraphRectToGraph(a, 0, 0, 8, 8, 40, 24, 4, 4, dest), 0) << Log();
        BASEIMAGE back{};
        ASSERT_TRUE(ReadBack(dest, 0, 0, RECT{0, 0, 64, 64}, &back)) << Log();
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                // The copy covers x from 4 to 4 + 32 - 1 = 35 and y from 4 to 4 + 16 - 1 = 19.
                // Looking at the whole graph, not just this part, also catches pixels written
                // outside it.
                const bool copied = x >= 4 && x < 36 && y >= 4 && y < 20;
                // 0x0AC81E is the fill (10, 200, 30) of the source graph, and 0xFA055A is (250, 5,
                // 90), the colour both destinations had before.
                ASSERT_EQ(PixelAt(back, x, y) & 0xFFFFFF, copied ? 0x0AC81Eu : 0xFA055Au)
                    << x << "," << y;
            }
        }
        DisposeBaseImage(&back);
    }
    // The same pixels through the one-pixel read of the draw target.
    ASSERT_EQ(SetDrawTarget(b), 0);
    // (5, 5) lies inside the copied rectangle and (50, 50) outside it. The expected values carry
    // full alpha, so their top bit is set and they are negative as the int that the call returns.
    EXPECT_EQ(GetDrawTargetPixel(5, 5), static_cast<int>(0xFF0AC81Eu));
    EXPECT_EQ(GetDrawTargetPixel(50, 50), static_cast<int>(0xFFFA055Au));
}

TEST_F(D3D11TextureDeviceTest, TheUploadRepeatsTheImagesLastColumnAndRowInALargerTexture) {
    // A device that needs power-of-two textures puts a 100 x 60 image into 128 x 64.
    GraphicsSystemStateData& g = GraphicsSystemState;
    // Both fields must be set before the load, because the texture's size is settled when the
    // graph is made.
    g.PowerOfTwoTexturesOnly = 1;
    g.NonPowerOfTwoConditional = 0;
    BASEIMAGE source = PatternImage(100, 60, false);
    const HandleValue graph = Load(&source, [](GraphCreateParams* c) { c->KeyAlpha = 0; });
    ASSERT_NE(graph, -1) << Log();
    GraphHandleRecord* r = Record(graph);
    // Checked first, because the comparison below means something only if there is room past the
    // image: here 28 columns and 4 rows.
    ASSERT_EQ(r->Image->Pieces[0].TextureWidth, 128);
    ASSERT_EQ(r->Image->Pieces[0].TextureHeight, 64);
    // 101 x 61 texels straight from the texture (past the graph's own edge).
    const RECT rect{0, 0, 101, 61};
    BASEIMAGE view{};
    // Calls the back end's own function with the record instead of going through ReadBack, since
    // the rectangle reaches one texel beyond the graph's 100 x 60 size.
    ASSERT_EQ(G_D3D11_LockDrawTarget(&rect, &view, graph, r, 0, 0, 1, 0), 0) << Log();
    BASEIMAGE back{};
    ASSERT_EQ(NewBaseImageArgb8(101, 61, &back), 0);
    ASSERT_EQ(CopyWholeBaseImage(0, 0, &view, &back), 0);
    G_D3D11_UnlockDrawTarget();
    // The clamp gives the expected source pixel: texel (100, 60) must repeat pixel (99, 59), which
    // is 0x309080. The pattern carried on to x = 100 would have red 0x40 instead of 0x30, so a
    // missing repeat shows.
    for (int y = 0; y < 61; ++y)
        for (int x = 0; x < 101; ++x)
            ASSERT_EQ(PixelAt(back, x, y) & 0xFFFFFF,
                      Pattern(std::min(x, 99), std::min(y, 59), false) & 0xFFFFFF)
                << x << "," << y;
    DisposeBaseImage(&back);
    DisposeBaseImage(&source);
}

TEST_F(D3D11TextureDeviceTest, EachFaceOfACubeMapImageReachesItsFace) {
    BASEIMAGE source{};
    // The six faces lie one below the other in a single block, so the allocation is 16 x 96.
    ASSERT_EQ(NewBaseImageArgb8(16, 16 * 6, &source), 0);
    InitColorFormatXrgb8(&source.Format);
    // The pixels are indexed as one unbroken run of 16 per row, which relies on the pitch being
    // exactly 64 bytes. Pixel (1, 3) of face 2 is at (2 * 16 + 3) * 16 + 1 = 561.
    auto* pixels = static_cast<std::uint32_t*>(source.Pixels);
    // The pattern is shifted by 5 columns and 1 row from face to face. Red at the corner is then
    // 0, 80, 160, 240, 64 and 144, so swapped or repeated faces cannot pass.
    for (int face = 0; face < 6; ++face)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                pixels[(face * 16 + y) * 16 + x] = Pattern(x + face * 5, y + face, false);
    // The same block is now described as six images of 16 x 16 instead of one of 16 x 96; no pixel
    // moves.
    source.Height = 16;
    source.ImageCount = 6;
    const HandleValue graph = Load(&source, [](GraphCreateParams* c) { c->KeyAlpha = 0; });
    ASSERT_NE(graph, -1) << Log();
    // Guards the loop below, which asks for faces that exist only if the loader took the six
    // images as a cube map.
    ASSERT_EQ(Record(graph)->Image->Format.CubeMap, 1);
    for (int face = 0; face < 6; ++face) {
        BASEIMAGE back{};
        ASSERT_TRUE(ReadBack(graph, face, 0, RECT{0, 0, 16, 16}, &back)) << face << Log();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(PixelAt(back, x, y) & 0xFFFFFF,
                          Pattern(x + face * 5, y + face, false) & 0xFFFFFF)
                    << face << ": " << x << "," << y;
        DisposeBaseImage(&back);
    }
    // The height goes back to that of the allocation before the image is disposed of.
    source.Height = 16 * 6;
    DisposeBaseImage(&source);
}

TEST_F(D3D11TextureDeviceTest, MipLevelsAreTwoByTwoAveragesOfTheImage) {
    BASEIMAGE source = PatternImage(64, 32, false);
    const HandleValue graph = Load(&source, [](GraphCreateParams* c) {
        c->KeyAlpha = 0;
        c->MipLevels = 3;
    });
    ASSERT_NE(graph, -1) << Log();
    // Confirms that the three levels asked for were made before level 1 is locked.
    ASSERT_EQ(Record(graph)->Image->MipLevels, 3);
    BASEIMAGE level1{};
    ASSERT_TRUE(ReadBack(graph, 0, 1, RECT{0, 0, 32, 16}, &level1)) << Log();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint32_t expected = 0;
            // Each colour channel is averaged on its own; averaging whole 32-bit values would
            // carry from one channel into the next. Alpha is left out of the comparison.
            for (int shift : {0, 8, 16}) {
                std::uint32_t sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += Pattern(2 * x + dx, 2 * y + dy, false) >> shift & 0xFF;
                // The division is exact, as every channel value is a multiple of 16. For level
                // pixel (0, 0) red sums 0 + 16 + 0 + 16 = 32 and gives 8, while green and blue
                // each sum to 96 and give 24: 0x081818.
                expected |= (sum / 4) << shift;
            }
            ASSERT_EQ(PixelAt(level1, x, y) & 0xFFFFFF, expected) << x << "," << y;
        }
    }
    DisposeBaseImage(&level1);
    DisposeBaseImage(&source);
}

TEST_F(D3D11TextureDeviceTest, AOneChannelFloatTargetReadsRedAndFullGreenAndBlue) {
    const HandleValue graph = Blank(16, 16, [](GraphCreateParams* c) {
        c->Drawable = 1;
        c->DrawableFloat = 1;
        c->DrawableChannelCount = 1;
        c->BitsPerChannel = 32;
    });
    ASSERT_NE(graph, -1) << Log();
    if (!DeviceSupports(DXGI_FORMAT_R32_FLOAT,
                        D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET))
        GTEST_SKIP() << "the device offers no one-channel float target";
    // The device is known to support the format at this point, so any other choice by the
    // library's tables is a failure, not a reason to skip.
    ASSERT_EQ(Format(graph), DXGI_FORMAT_R32_FLOAT);
    // 51 / 255 = 0.2 is held in single precision as a little more than 0.2: 51 after truncation.
    ASSERT_EQ(FillGraph(graph, 51, 0, 0, 255), 0);
    ASSERT_EQ(SetDrawTarget(graph), 0);
    // Red is 51 = 0x33. Green and blue were filled with 0 yet must read as 0xFF, which shows that
    // the read supplies the channels the format lacks and does not merely echo the fill.
    EXPECT_EQ(static_cast<std::uint32_t>(GetDrawTargetPixel(3, 3)), 0xFF33FFFFu);
}

// Every kind of drawable graph of one, two or four channels reads its own channels back as red,
// green and blue, and full for a channel its format lacks: integer channels as well as floats.
// The fill is (64, 128, 32); an integer channel of 8 or 16 bits holds each exactly (64 / 255 in
// 16 bits is 64 x 257), a float channel holds 64 / 255 a hair off, so its truncated read may be
// one less (the tolerance of the float cases, 1).
TEST_F(D3D11TextureDeviceTest, DrawableGraphsOfEveryChannelKindReadTheirChannels) {
    struct Case {
        int channels, bits, isFloat;
    };
    const Case cases[] = {{4, 16, 0}, {2, 16, 0}, {1, 16, 0}, {2, 8, 0},  {1, 8, 0},
                          {4, 16, 1}, {2, 16, 1}, {4, 32, 1}, {2, 32, 1}, {1, 16, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.channels << " channels of " << k.bits << " bits"
                                          << (k.isFloat ? ", float" : ", integer"));
        // The lambda has to become a plain function pointer and so cannot capture k. A static
        // variable can be used without a capture, so the case is copied there before Blank runs
        // the lambda.
        static Case current;
        current = k;
        const HandleValue graph = Blank(8, 8, [](GraphCreateParams* c) {
            c->Drawable = 1;
            c->DrawableFloat = current.isFloat;
            c->DrawableChannelCount = current.channels;
            c->BitsPerChannel = current.bits;
        });
        if (graph == -1) continue;  // the device offers no format of the kind
        int channels = 0, tolerance = 0;
        // The number of channels to expect is taken from the format actually chosen. If the tables
        // answer a request for one channel with a format of two, green must then read 128 and not
        // 255.
        switch (Format(graph)) {
            case DXGI_FORMAT_R16G16B16A16_UNORM:
                channels = 4;
                break;
            case DXGI_FORMAT_R16G16_UNORM:
            case DXGI_FORMAT_R8G8_UNORM:
                channels = 2;
                break;
            case DXGI_FORMAT_R16_UNORM:
            case DXGI_FORMAT_R8_UNORM:
                channels = 1;
                break;
            case DXGI_FORMAT_R16G16B16A16_FLOAT:
            case DXGI_FORMAT_R32G32B32A32_FLOAT:
                channels = 4, tolerance = 1;
                break;
            case DXGI_FORMAT_R16G16_FLOAT:
            case DXGI_FORMAT_R32G32_FLOAT:
                channels = 2, tolerance = 1;
                break;
            case DXGI_FORMAT_R16_FLOAT:
            case DXGI_FORMAT_R32_FLOAT:
                channels = 1, tolerance = 1;
                break;
            default:
                // Inside the switch, continue goes on to the next case of the for loop, so nothing
                // is expected of a graph in such a format.
                continue;  // a colour format the table fell back on
        }
        ASSERT_EQ(FillGraph(graph, 64, 128, 32, 255), 0);
        ASSERT_EQ(SetDrawTarget(graph), 0);
        const std::uint32_t pixel = static_cast<std::uint32_t>(GetDrawTargetPixel(5, 2));
        // Alpha reads as full for all the kinds: the four-channel formats were filled with 255,
        // and the others have no alpha.
        EXPECT_EQ(pixel >> 24, 0xFFu);
        EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xFF), 64, tolerance) << std::hex << pixel;
        EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xFF), channels >= 2 ? 128 : 255, tolerance)
            << std::hex << pixel;
        // Blue is expected only with four channels, since the switch yields 4, 2 or 1 and never 3.
        EXPECT_NEAR(static_cast<int>(pixel & 0xFF), channels >= 4 ? 32 : 255, tolerance)
            << std::hex << pixel;
        // Drawing is pointed back at the back screen before the graph goes, so the draw target
        // never names a destroyed graph.
        ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
        DestroyGraph(graph);
    }
}

TEST_F(D3D11TextureDeviceTest, AnImageLoadedOnALoadThreadReadsBackAsLoaded) {
    // The textures are made and filled from the load thread, whose device calls the main thread
    // makes; its uploads stage in memory of their own.
    struct Case {
        const char* name;
        void (*adjust)(GraphCreateParams*);
    };
    const Case cases[] = {
        {"one level", [](GraphCreateParams* c) { c->KeyAlpha = 0; }},
        {"mip levels",
         [](GraphCreateParams* c) {
             c->KeyAlpha = 0;
             c->MipLevels = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BASEIMAGE source = PatternImage(48, 20, false);
        // The parameters are set up by hand because Load passes 0 as the eighth argument of the
        // call below; the 1 given here is what sends the work to a load thread.
        LoadGraphParams p;
        InitLoadGraphParams(&p);
        c.adjust(&p.Create);
        const HandleValue graph =
            LoadGraphFromBaseImageWithParams(&p, 0, -1, &source, nullptr, 1, 0, 1, nullptr);
        ASSERT_NE(graph, -1) << Log();
        BASEIMAGE back{};
        // Reads level 0 in both cases. The case with three levels is there to upload several
        // levels from the load thread; their averages are not compared here.
        ASSERT_TRUE(ReadBack(graph, 0, 0, RECT{0, 0, 48, 20}, &back)) << Log();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 48; ++x)
                ASSERT_EQ(PixelAt(back, x, y) & 0xFFFFFF, Pattern(x, y, false) & 0xFFFFFF)
                    << x << "," << y;
        DisposeBaseImage(&back);
        DisposeBaseImage(&source);
        DestroyGraph(graph);
    }
}

TEST_F(D3D11TextureDeviceTest, DrawableGraphsGetADepthBufferWhenAskedOrMultisampled) {
    struct Case {
        const char* name;
        void (*adjust)(GraphCreateParams*);
        // What the graph should own afterwards, which is not always what was asked for: the
        // multisampled case asks for no depth buffer and still expects one.
        bool multisampled, depth;
    };
    const Case cases[] = {
        {"plain",
         [](GraphCreateParams* c) {
             c->Drawable = 1;
             c->DrawableDepthBuffer = 0;
         },
         false, false},
        {"with depth",
         [](GraphCreateParams* c) {
             c->Drawable = 1;
             c->DrawableDepthBuffer = 1;
         },
         false, true},
        {"multisampled",
         [](GraphCreateParams* c) {
             c->Drawable = 1;
             c->DrawableDepthBuffer = 0;
             c->MultisampleCount = 4;
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandleValue graph = Blank(32, 32, c.adjust);
        ASSERT_NE(graph, -1) << Log();
        D3D11TextureData* t = Texture(graph);
        ASSERT_NE(t, nullptr);
        // The texture, its view and the render target views are expected in all three cases; the
        // cases differ only in the multisample and depth objects checked further down.
        ASSERT_NE(t->Texture, nullptr);
        ASSERT_NE(t->View, nullptr);
        ASSERT_NE(t->RenderTargetViews, nullptr);
        if (c.multisampled) {
            D3D11_TEXTURE2D_DESC desc{};
            t->Texture->GetDesc(&desc);
            UINT levels = 0;
            // The query can succeed and still report 0 quality levels, which is how Direct3D says
            // that the sample count is unsupported, so both results are checked. The count 4
            // matches the one in the case. Skipping ends the whole test, but this case is last and
            // the other two have already run.
            if (FAILED(D3D11Api.device->CheckMultisampleQualityLevels(desc.Format, 4, &levels)) ||
                levels == 0)
                GTEST_SKIP() << "the device offers no multisampling for the format";
        }
        EXPECT_EQ(t->MultisampleTexture != nullptr, c.multisampled);
        EXPECT_EQ(t->DepthTexture != nullptr, c.depth);
        EXPECT_EQ(t->DepthStencilViews != nullptr, c.depth);
        // A fill goes into the view drawn into; the sampled texture shows it at once.
        ASSERT_EQ(FillGraph(graph, 90, 180, 45, 255), 0);
        BASEIMAGE back{};
        ASSERT_TRUE(ReadBack(graph, 0, 0, RECT{0, 0, 32, 32}, &back)) << Log();
        // 0x5AB42D is the fill colour (90, 180, 45). For the multisampled graph this also shows
        // that the fill reached the texture that is read, not just the one drawn into.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                ASSERT_EQ(PixelAt(back, x, y) & 0xFFFFFF, 0x5AB42Du) << x << "," << y;
        DisposeBaseImage(&back);
        DestroyGraph(graph);
    }
}

TEST_F(D3D11TextureDeviceTest, ADxt1ImageKeepsItsBlocksInABc1Texture) {
    if (!DeviceSupports(DXGI_FORMAT_BC1_UNORM, D3D11_FORMAT_SUPPORT_TEXTURE2D))
        GTEST_SKIP() << "the device offers no BC1 textures";
    // Checks the table entry that the load depends on. With BC1 missing from it, the load could
    // not keep the blocks as they are.
    ASSERT_EQ(G_D3D11_GetImageFormat(12), DXGI_FORMAT_BC1_UNORM);
    // 8 x 8 pixels: four blocks of arbitrary bytes.
    BASEIMAGE source{};
    // The ARGB8 layout is only a starting point: the kind and the 4 bits per pixel set next turn
    // it into the description of a block-compressed image.
    InitColorFormatArgb8(&source.Format);
    source.Format.FormatKind = 1;
    source.Format.BitsPerPixel = 4;
    source.Width = 8;
    source.Height = 8;
    // A BC1 block covers 4 x 4 pixels in 8 bytes, so 8 x 8 pixels take two blocks across and two
    // down, 32 bytes in all.
    std::vector<std::uint8_t> blocks(4 * 8);
    // The factor 37 is odd, so the 32 bytes all differ even after wrapping at 256 (i = 7 gives
    // 270, kept as 14). Blocks or bytes that change places are therefore noticed.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // The image borrows the vector's memory. The vector must outlive the load, and the image must
    // not be passed to DisposeBaseImage.
    source.Pixels = blocks.data();
    const HandleValue graph = Load(&source);
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(Format(graph), DXGI_FORMAT_BC1_UNORM);
    D3D11TextureData* t = Texture(graph);
    ASSERT_NE(t, nullptr);
    // The texture as a staging copy sees it.
    D3D11_TEXTURE2D_DESC desc{};
    // Starting from the texture's own description keeps size, format and level count equal, as
    // CopyResource demands. The fields changed after it are the ones a staging texture needs
    // different.
    G_D3D11_GetTexture2DDesc(t->Texture, &desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    ASSERT_EQ(G_D3D11_CreateTexture2DDirect(&desc, nullptr, &staging), S_OK);
    G_D3D11_CopyResource(staging, t->Texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(G_D3D11_MapDirect(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    // A row here is a row of blocks: two blocks of 8 bytes, 16 bytes in all. The rows are compared
    // one by one because RowPitch may be larger than 16.
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(mapped.pData) + row * mapped.RowPitch,
                              blocks.data() + row * 16, 16),
                  0)
            << row;
    }
    G_D3D11_Unmap(staging, 0, 0);
    G_D3D11_ReleaseTexture2D(staging);
}

// Shader code compiled now by the system's compiler (Wine ships d3dcompiler_47).
std::vector<std::uint8_t> Compile(const char* source, const char* profile) {
    using CompileFunction =
        HRESULT(__stdcall*)(const void*, SIZE_T, const char*, const void*, void*, const char*,
                            const char*, UINT, UINT, IUnknown**, IUnknown**);
    // An absent library, a missing entry point and a failed compilation all end in an empty
    // vector, which the callers take as a reason to skip the test.
    HMODULE module = LoadLibraryA("d3dcompiler_47.dll");
    if (module == nullptr) return {};
    auto compile = reinterpret_cast<CompileFunction>(GetProcAddress(module, "D3DCompile"));
    IUnknown* code = nullptr;
    IUnknown* errors = nullptr;
    std::vector<std::uint8_t> out;
    if (compile != nullptr &&
        compile(source, std::strlen(source), "test", nullptr, nullptr, "main", profile, 0, 0, &code,
                &errors) == S_OK &&
        code != nullptr) {
        // ID3DBlob: GetBufferPointer and GetBufferSize follow the three IUnknown methods.
        using Pointer = void*(__stdcall*)(IUnknown*);
        using Size = SIZE_T(__stdcall*)(IUnknown*);
        // The first field of a COM object points to its method table. Slots 0 to 2 are
        // QueryInterface, AddRef and Release, so slots 3 and 4 are the pointer and the size; each
        // takes the object as its first argument.
        void** methods = *reinterpret_cast<void***>(code);
        const auto* p =
            static_cast<const std::uint8_t*>(reinterpret_cast<Pointer>(methods[3])(code));
        // The bytes are copied out here because the blob that holds them is released just below.
        out.assign(p, p + reinterpret_cast<Size>(methods[4])(code));
    }
    if (code != nullptr) code->Release();
    // A compilation that succeeds can still return a blob of warnings, so it is released whatever
    // the outcome.
    if (errors != nullptr) errors->Release();
    return out;
}

TEST_F(D3D11TextureDeviceTest, ShaderHandlesAreMadeFromCompiledCodeAndKeepIt) {
    struct Case {
        int kind;
        const char* source;
        const char* profile;
    };
    const Case cases[] = {
        {DX_SHADER_VERTEX, "float4 main(float4 p : POSITION) : SV_Position { return p; }",
         "vs_4_0"},
        {DX_SHADER_PIXEL, "float4 main() : SV_Target { return float4(1, 0, 0, 1); }", "ps_4_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        const std::vector<std::uint8_t> code = Compile(c.source, c.profile);
        if (code.empty()) GTEST_SKIP() << "no HLSL compiler";
        const HandleValue shader = CreateShaderFromMemory(
            c.kind, code.data(), static_cast<int>(code.size()), 0, 0, nullptr);
        ASSERT_NE(shader, -1) << Log();
        ShaderRecord* r = LookUpShaderRecord(shader, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Kind, c.kind);
        // The size and the bytes must match what was passed in. The record's copy is what the
        // shader is made from again further down, without the caller's vector.
        ASSERT_EQ(r->CodeSize, static_cast<int>(code.size()));
        EXPECT_EQ(std::memcmp(r->Code, code.data(), code.size()), 0);
        auto* d = static_cast<D3D11ShaderData*>(r->Backend);
        ASSERT_NE(d->Shader, nullptr);
        // After the device objects go, the kept code makes the shader again.
        G_D3D11_ReleaseShaderObject(r);
        // Only the device object is gone: the record and its back-end data stay, so d can still be
        // read and is filled again by the next call.
        EXPECT_EQ(d->Shader, nullptr);
        EXPECT_EQ(G_D3D11_RecreateShaderObject(r), 0);
        EXPECT_NE(d->Shader, nullptr);
        // Made on a load thread, the shader's creation is handed to the main thread.
        const HandleValue loaded = CreateShaderFromMemory(
            c.kind, code.data(), static_cast<int>(code.size()), 0, 1, nullptr);
        ASSERT_NE(loaded, -1) << Log();
        ShaderRecord* l = LookUpShaderRecord(loaded, 0);
        ASSERT_NE(l, nullptr) << Log();
        EXPECT_NE(static_cast<D3D11ShaderData*>(l->Backend)->Shader, nullptr);
        EXPECT_EQ(l->CodeSize, static_cast<int>(code.size()));
        DeleteHandle(loaded);
        // Bytes that are no shader code are refused with the kind's message, and the caller's
        // block handed over is freed all the same.
        auto* garbage = static_cast<std::uint8_t*>(AllocateTrackedMemory(64, __FILE__, __LINE__));
        std::memset(garbage, 0xCD, 64);
        EXPECT_EQ(CreateShaderFromMemory(c.kind, garbage, 64, 1, 0, nullptr), -1);
        // The two kinds log different messages, so in the second round the text looked for cannot
        // be one left over from the first.
        EXPECT_NE(Log().find(c.kind == DX_SHADER_VERTEX ? "頂点シェーダーの作成に失敗しました"
                                                        : "ピクセルシェーダーの作成に失敗しました"),
                  std::string::npos);
        DeleteHandle(shader);
    }
}

TEST_F(D3D11TextureDeviceTest, BufferHandlesAreWrittenAndRefilledFromTheirCopy) {
    for (int index : {0, 1}) {
        SCOPED_TRACE(index ? "index buffer" : "vertex buffer");
        // The record is filled in by hand, without a handle, so its Backend pointer has to be
        // aimed at the space inside the record before the back end stores anything there.
        BufferRecord buffer{};
        buffer.Backend = buffer.BackendSpace;
        buffer.ElementSize = 32;
        buffer.ElementCount = 20;
        // 640 bytes are 20 elements of 32. The vector owns them, and the record only points to
        // them, so it must live as long as the record is used.
        std::vector<std::uint8_t> memory(640);
        for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i);
        buffer.Memory = memory.data();
        // The loop value doubles as the argument: 0 makes a vertex buffer and 1 an index buffer.
        // Both are then read through D3D11VertexBufferData.
        ASSERT_EQ(G_D3D11_CreateBufferData(&buffer, index), 0) << Log();
        ID3D11Buffer* device = static_cast<D3D11VertexBufferData*>(buffer.Backend)->Buffer;
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(StagedBytes(device, 640), memory);
        // Ten elements at element 5: bytes 160 to 479 and nothing else.
        std::vector<std::uint8_t> data(320, 0xA5);
        // The start and the count are in elements, not bytes: 5 * 32 = 160 is the first byte and
        // 10 * 32 = 320 the length, so the end, 480, is not written.
        ASSERT_EQ(G_D3D11_WriteBufferData(&buffer, 5, data.data(), 10), 0);
        std::vector<std::uint8_t> expected = memory;
        std::fill(expected.begin() + 160, expected.begin() + 480, 0xA5);
        EXPECT_EQ(StagedBytes(device, 640), expected);
        G_D3D11_ReleaseBufferData(&buffer);
        // The released buffer's pointer must be null, so that nothing can take the old object for
        // a live one. The back-end data itself is part of the record and can still be read.
        EXPECT_EQ(static_cast<D3D11VertexBufferData*>(buffer.Backend)->Buffer, nullptr);
    }
}

TEST_F(D3D11TextureDeviceTest, ShadowMapObjectsAreMadeAndReleased) {
    ShadowMapRecord map{};
    map.Backend = map.BackendSpace;
    map.Width = 256;
    map.Height = 128;
    auto* d = static_cast<D3D11ShadowMapData*>(map.Backend);
    // The third number is the image format index expected from the flag and the bit depth, for
    // example 43 for a flag of 1 with 16 bits.
    const struct { int floatFlag, bits, image; } cases[] = {{1, 16, 43}, {0, 16, 42}, {0, 32, 44}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        // The flag and the depth are inputs: they must be set before the create call, which works
        // out ImageFormatIndex from them.
        d->FloatFlag = c.floatFlag;
        d->BitDepth = c.bits;
        if (G_D3D11_GetImageFormat(c.image) == DXGI_FORMAT_UNKNOWN) continue;
        ASSERT_EQ(G_D3D11_CreateShadowMapData(&map, 0), 0) << Log();
        EXPECT_EQ(d->ImageFormatIndex, c.image);
        ASSERT_NE(d->Texture, nullptr);
        ASSERT_NE(d->View, nullptr);
        ASSERT_NE(d->RenderTargetView, nullptr);
        ASSERT_NE(d->DepthTexture, nullptr);
        ASSERT_NE(d->DepthStencilView, nullptr);
        D3D11_TEXTURE2D_DESC desc{};
        G_D3D11_GetTexture2DDesc(d->Texture, &desc);
        EXPECT_EQ(desc.Width, 256u);
        EXPECT_EQ(desc.Height, 128u);
        EXPECT_EQ(desc.Format, G_D3D11_GetImageFormat(c.image));
        // Compared as a whole, so an extra flag fails as well as a missing one. The map is drawn
        // into as a target and then sampled by shaders, hence the two.
        EXPECT_EQ(desc.BindFlags,
                  static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
        G_D3D11_GetTexture2DDesc(d->DepthTexture, &desc);
        EXPECT_EQ(desc.Format, G_D3D11_GetDepthTextureFormat(d->DepthFormatIndex));
        // The same record serves the next case, so the release has to leave each of the five
        // pointers null for the next create call to start from.
        G_D3D11_ReleaseShadowMapData(&map);
        EXPECT_EQ(d->Texture, nullptr);
        EXPECT_EQ(d->View, nullptr);
        EXPECT_EQ(d->RenderTargetView, nullptr);
        EXPECT_EQ(d->DepthTexture, nullptr);
        EXPECT_EQ(d->DepthStencilView, nullptr);
    }
}

// A rebuild of the device for a new screen size makes the objects of every program-made handle
// again from what the handle keeps: the shader from its code, the shadow map at its size, the
// vertex and index buffers filled from their memory copies.
TEST_F(D3D11TextureDeviceTest, ARebuildMakesEveryHandlesDeviceObjectsAgain) {
    const std::vector<std::uint8_t> code =
        Compile("float4 main() : SV_Target { return float4(1, 0, 0, 1); }", "ps_4_0");
    if (code.empty()) GTEST_SKIP() << "no HLSL compiler";
    const HandleValue shader = CreateShaderFromMemory(DX_SHADER_PIXEL, code.data(),
                                                      static_cast<int>(code.size()), 0, 0, nullptr);
    ASSERT_NE(shader, -1) << Log();
    const HandleValue map = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
    ShadowMapRecord* mapRecord = LookUpShadowMapRecord(map, 0);
    ASSERT_NE(mapRecord, nullptr);
    // Width and height are written straight into the record, as the create call takes no size. The
    // rebuild has to find them there again.
    mapRecord->Width = 128;
    mapRecord->Height = 64;
    ASSERT_EQ(G_D3D11_CreateShadowMapData(mapRecord, 0), 0) << Log();
    std::vector<HandleValue> buffers;
    for (int type : {DX_HANDLETYPE_VERTEX_BUFFER, DX_HANDLETYPE_INDEX_BUFFER}) {
        const HandleValue buffer = AllocateHandle(type, 0, -1);
        // Gives the record a memory copy of 3 elements of 48 bytes, 144 in all, which the next
        // loop fills before the device buffer is made from it.
        ASSERT_EQ(SetUpBufferMemory(buffer, 0, 48, 3), 0);
        auto* record = static_cast<BufferRecord*>(static_cast<void*>(LookupHandleRecord(buffer)));
        // Adding the handle type gives the two buffers different contents, so a rebuild that
        // filled one from the other's memory would be noticed.
        for (int i = 0; i < 48 * 3; ++i)
            record->Memory[i] = static_cast<std::uint8_t>(i * 5 + type);
        ASSERT_EQ(G_D3D11_CreateBufferData(record, type == DX_HANDLETYPE_INDEX_BUFFER), 0) << Log();
        buffers.push_back(buffer);
    }

    // The size differs from the 640 x 480 set by the fixture. Nothing between here and the checks
    // makes any object by hand, so whatever they find was made by the rebuild.
    ASSERT_EQ(RebuildGraphicsSystem(1, 800, 600, 32, 0), 0) << Log();
    ASSERT_EQ(G_D3D11_DeviceExists(), 1) << Log();

    // The handles stay the same across the rebuild, while records and device pointers are fetched
    // again instead of using those from before, which may belong to the old device.
    ShaderRecord* s = LookUpShaderRecord(shader, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(static_cast<D3D11ShaderData*>(s->Backend)->Shader, nullptr) << Log();
    const auto* d = static_cast<D3D11ShadowMapData*>(LookUpShadowMapRecord(map, 0)->Backend);
    ASSERT_NE(d->Texture, nullptr) << Log();
    EXPECT_NE(d->View, nullptr);
    EXPECT_NE(d->RenderTargetView, nullptr);
    EXPECT_NE(d->DepthStencilView, nullptr);
    D3D11_TEXTURE2D_DESC desc{};
    G_D3D11_GetTexture2DDesc(d->Texture, &desc);
    EXPECT_EQ(desc.Width, 128u);
    EXPECT_EQ(desc.Height, 64u);
    for (HandleValue buffer : buffers) {
        auto* record = static_cast<BufferRecord*>(static_cast<void*>(LookupHandleRecord(buffer)));
        ID3D11Buffer* device = static_cast<D3D11VertexBufferData*>(record->Backend)->Buffer;
        ASSERT_NE(device, nullptr) << Log();
        // The expected bytes come from the record's own memory copy, read after the rebuild, since
        // that copy is the source from which the new device buffer was filled.
        EXPECT_EQ(StagedBytes(device, 48 * 3),
                  std::vector<std::uint8_t>(record->Memory, record->Memory + 48 * 3));
    }
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
