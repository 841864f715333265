// The Direct3D 9 textures on a real device (Windows, or Wine drawing with Mesa): every texture
// kind the front end asks for, images of each format loaded into graphs and read back, fills,
// copies between graphs, DXT blocks, mip levels and a float target. No filtering or blending
// happens in these paths, so read-backs are compared exactly unless a case says otherwise.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9Start.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

// The parameter: whether the extended device (Direct3DCreate9Ex) is made, as it is where the
// system offers it (Wine does), or the plain one with its managed pool.
class D3D9TextureDeviceTest : public velk_graph_test::GraphFixture,
                              public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        // The player's start on the Direct3D 9 back end, as the switch of the front end makes it.
        InstallD3D9Backend();
        ASSERT_EQ(G_D3D9_SetUseDirect3D9Ex(GetParam() ? 1 : 0), 0);
        ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
        ASSERT_EQ(GraphicsSystemState.DevicePresent, 1) << Log();
    }
    void TearDown() override {
        GraphFixture::TearDown();
        UninstallD3D9Backend();
        D3D9Api.noEx = 0;
    }

    static GraphHandleRecord* Record(HandleValue graph) { return LookUpGraphRecord(graph, 0); }
    static D3D9TextureData* Texture(HandleValue graph) {
        GraphHandleRecord* r = Record(graph);
        if (r == nullptr || r->Image == nullptr || r->Image->PieceCount == 0) return nullptr;
        return static_cast<D3D9TextureData*>(r->Image->Pieces[0].Texture);
    }
    static D3DFORMAT Format(HandleValue graph) { return D3D9FormatOfImage(Record(graph)->Image); }
    // Whether the system's device offers a texture format for the usage, asked of it directly:
    // a test that needs the format skips only when it does not, and otherwise expects the
    // library's tables to have taken it.
    static bool DeviceOffers(DWORD usage, D3DFORMAT format) {
        return SUCCEEDED(D3D9Api.direct3D->CheckDeviceFormat(
            0, D3DDEVTYPE_HAL, D3D9BackEnd.displayFormat, usage, D3DRTYPE_TEXTURE, format));
    }

    // A graph made from the image with the given creation parameters.
    static HandleValue Load(BASEIMAGE* color, void (*adjust)(GraphCreateParams*) = nullptr) {
        LoadGraphParams p;
        InitLoadGraphParams(&p);
        if (adjust != nullptr) adjust(&p.Create);
        return LoadGraphFromBaseImageWithParams(&p, 0, -1, color, nullptr, 1, 0, 0, nullptr);
    }
    static HandleValue Blank(int width, int height, void (*adjust)(GraphCreateParams*)) {
        GraphCreateParams c;
        InitGraphCreateParamsFromSettings(&c);
        adjust(&c);
        return CreateBlankGraph(&c, width, height, 0, 0, 0, 0, nullptr);
    }

    // Reads a rectangle of a graph (level mip of face 0) through the draw-target lock.
    static bool ReadBack(HandleValue graph, int mip, const RECT& r, BASEIMAGE* out) {
        BASEIMAGE view{};
        if (LockDrawTargetRect(r.left, r.top, r.right, r.bottom, &view, graph, 0, mip, 1, 0) != 0)
            return false;
        const bool made = NewBaseImageArgb8(r.right - r.left, r.bottom - r.top, out) == 0 &&
                          CopyWholeBaseImage(0, 0, &view, out) == 0;
        UnlockDrawTarget();
        return made;
    }
};

// ARGB8 pixels whose channels keep their values in every format tested (the low bits that
// 16-bit formats drop are 0).
std::uint32_t Pattern(int x, int y, bool alpha) {
    const std::uint32_t r = (x * 16) & 0xF0, g = (y * 32 + x * 16) & 0xF0,
                        b = ((x ^ y) * 48) & 0xF0;
    const std::uint32_t a = alpha ? ((x + y) & 1 ? 0xFFu : 0x00u) : 0xFFu;
    return a << 24 | r << 16 | g << 8 | b;
}

BASEIMAGE PatternImage(int width, int height, bool alpha) {
    BASEIMAGE image{};
    NewBaseImageArgb8(width, height, &image);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(image.Pixels) +
                                                     y * image.Pitch);
        for (int x = 0; x < width; ++x) row[x] = Pattern(x, y, alpha);
    }
    if (!alpha) InitColorFormatXrgb8(&image.Format);
    return image;
}

std::uint32_t PixelAt(const BASEIMAGE& image, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(image.Pixels) +
                                                  y * image.Pitch)[x];
}

TEST_P(D3D9TextureDeviceTest, EveryTextureKindIsCreated) {
    struct Case {
        const char* name;
        void (*adjust)(GraphCreateParams*);
        D3DPOOL pool;
        DWORD usage;
        int faces, levels;
    };
    const Case cases[] = {
        {"plain", [](GraphCreateParams* c) { c->KeyAlpha = 0; }, D3DPOOL_MANAGED, 0, 1, 1},
        {"alpha", [](GraphCreateParams* c) { c->Alpha = 1; }, D3DPOOL_MANAGED, 0, 1, 1},
        {"alpha test", [](GraphCreateParams* c) { c->KeyAlpha = 1; }, D3DPOOL_MANAGED, 0, 1, 1},
        {"mip levels", [](GraphCreateParams* c) { c->MipLevels = -1; }, D3DPOOL_MANAGED, 0, 1, 7},
        {"cube map", [](GraphCreateParams* c) { c->CubeMap = 1; }, D3DPOOL_MANAGED, 0, 6, 1},
        {"drawable",
         [](GraphCreateParams* c) {
             c->Drawable = 1;
             c->DrawableDepthBuffer = 0;
         },
         D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1, 1},
        {"drawable with depth",
         [](GraphCreateParams* c) {
             c->Drawable = 1;
             c->DrawableAlpha = 1;
             c->DrawableDepthBuffer = 1;
         },
         D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1, 1},
        {"drawable multisampled",
         [](GraphCreateParams* c) {
             c->Drawable = 1;
             c->MultisampleCount = 4;
         },
         D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 1, 1},
        {"drawable cube map",
         [](GraphCreateParams* c) {
             c->Drawable = 1;
             c->CubeMap = 1;
         },
         D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HandleValue graph = Blank(64, 64, c.adjust);
        ASSERT_NE(graph, -1) << Log();
        const GraphImage* image = Record(graph)->Image;
        D3D9TextureData* t = Texture(graph);
        ASSERT_NE(t, nullptr);
        IDirect3DBaseTexture9* base =
            c.faces == 6 ? static_cast<IDirect3DBaseTexture9*>(t->CubeTexture) : t->Texture;
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->GetLevelCount(), static_cast<DWORD>(c.levels));
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(t->FaceSurfaces[0]->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Format, D3D9FormatOfImage(image));
        EXPECT_EQ(desc.Pool, G_D3D9_Direct3DExExists() ? D3DPOOL_DEFAULT : c.pool);
        EXPECT_EQ(desc.Usage, c.usage);
        for (int face = 0; face < 6; ++face)
            EXPECT_EQ(t->FaceSurfaces[face] != nullptr, face < c.faces) << face;
        // A depth surface of its own when asked for, or when its multisampling differs from the
        // screen's; a multisample target when the adapter offers the samples.
        D3DMULTISAMPLE_TYPE screen = D3DMULTISAMPLE_NONE;
        DWORD quality = 0;
        G_D3D9_GetScreenMultisample(&screen, &quality);
        const bool multisampled = t->MultisampleTarget != nullptr;
        if (image->Format.Drawable && c.faces == 1) {
            EXPECT_EQ(t->DepthSurface != nullptr,
                      image->DepthBuffer != 0 || multisampled != (screen != D3DMULTISAMPLE_NONE));
        } else {
            EXPECT_EQ(t->DepthSurface, nullptr);
            EXPECT_FALSE(multisampled);
        }
        DestroyGraph(graph);
    }
}

TEST_P(D3D9TextureDeviceTest, ImagesOfEachFormatReadBackAsTheyWereLoaded) {
    struct Case {
        const char* name;
        bool alpha;
        void (*adjust)(GraphCreateParams*);
    };
    const Case cases[] = {
        {"32-bit", false, [](GraphCreateParams* c) { c->KeyAlpha = 0; }},
        {"32-bit with alpha", true, [](GraphCreateParams* c) { c->Alpha = 1; }},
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
        ASSERT_TRUE(ReadBack(graph, 0, RECT{0, 0, 40, 24}, &back)) << Log();
        const COLORFORMAT* f = G_D3D9_GetFormatColorData(Format(graph));
        ASSERT_NE(f, nullptr);
        // The bits the texture stores of each channel come back as they went in (a read of a
        // 16-bit pixel fills the low bits of each byte from the high ones); the pattern's alpha,
        // 0 or 255, survives any alpha width.
        auto top = [](int width, int shift) {
            return static_cast<std::uint32_t>((0xFF << (8 - std::min(width, 8))) & 0xFF) << shift;
        };
        const std::uint32_t keep = top(f->RedWidth, 16) | top(f->GreenWidth, 8) |
                                   top(f->BlueWidth, 0) |
                                   (f->AlphaMask != 0 && c.alpha ? 0xFF000000u : 0);
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 40; ++x) {
                ASSERT_EQ(PixelAt(back, x, y) & keep, Pattern(x, y, c.alpha) & keep)
                    << x << "," << y;
            }
        }
        DisposeBaseImage(&back);
        DisposeBaseImage(&source);
        DestroyGraph(graph);
    }
}

TEST_P(D3D9TextureDeviceTest, FillsAndCopiesBetweenDrawableGraphsReadBack) {
    const HandleValue a = CreateDrawableGraph(64, 64, 0);
    const HandleValue b = CreateDrawableGraph(64, 64, 0);
    ASSERT_NE(a, -1) << Log();
    ASSERT_NE(b, -1) << Log();
    ASSERT_EQ(FillGraph(a, 10, 200, 30, 255), 0);
    ASSERT_EQ(FillGraph(b, 250, 5, 90, 255), 0);
    ASSERT_EQ(CopyGraphRectToGraph(a, 0, 0, 8, 8, 40, 24, 4, 4, b), 0);
    BASEIMAGE back{};
    ASSERT_TRUE(ReadBack(b, 0, RECT{0, 0, 64, 64}, &back)) << Log();
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool copied = x >= 4 && x < 36 && y >= 4 && y < 20;
            ASSERT_EQ(PixelAt(back, x, y) & 0xFFFFFF, copied ? 0x0AC81Eu : 0xFA055Au)
                << x << "," << y;
        }
    }
    DisposeBaseImage(&back);
    // The same pixels through the one-pixel read of the draw target.
    ASSERT_EQ(SetDrawTarget(b), 0);
    EXPECT_EQ(GetDrawTargetPixel(5, 5), static_cast<int>(0xFF0AC81Eu));
    EXPECT_EQ(GetDrawTargetPixel(50, 50), static_cast<int>(0xFFFA055Au));
}

// While it lives the device refuses system-memory surfaces, as one short of memory does: the
// device object's table of methods is swapped for a copy whose CreateOffscreenPlainSurface fails.
class RefusingSystemMemorySurfaces {
  public:
    RefusingSystemMemorySurfaces() : object_(reinterpret_cast<void***>(D3D9Api.device)) {
        kept_ = *object_;
        const int methods = D3D9Api.deviceEx != nullptr ? kExMethods : kMethods;
        std::copy(kept_, kept_ + methods, table_);
        table_[kCreateOffscreenPlainSurface] = reinterpret_cast<void*>(&Refuse);
        *object_ = table_;
    }
    ~RefusingSystemMemorySurfaces() { *object_ = kept_; }
    RefusingSystemMemorySurfaces(const RefusingSystemMemorySurfaces&) = delete;
    RefusingSystemMemorySurfaces& operator=(const RefusingSystemMemorySurfaces&) = delete;

  private:
    // IDirect3DDevice9's methods, IDirect3DDevice9Ex's, and the place of the one refused.
    static constexpr int kMethods = 119, kExMethods = 134, kCreateOffscreenPlainSurface = 36;
    static HRESULT Refuse(IDirect3DDevice9*, UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**,
                          HANDLE*) {
        return E_OUTOFMEMORY;
    }
    void*** object_;
    void** kept_ = nullptr;
    void* table_[kExMethods] = {};
};

// A multisampled graph is drawn through its multisample target, which each switch of the draw
// target away from it resolves over its texture: pixels copied or uploaded into it survive that, as
// read back and as shown.
TEST_P(D3D9TextureDeviceTest, PixelsWrittenIntoAMultisampledGraphOutliveItsNextResolve) {
    const HandleValue a = CreateDrawableGraph(64, 64, 0);
    ASSERT_NE(a, -1) << Log();
    ASSERT_EQ(FillGraph(a, 10, 200, 30, 255), 0);
    BASEIMAGE image = PatternImage(16, 16, false);
    std::vector<velk_device_test::GraphWrite> cases =
        velk_device_test::GraphWrites(Pattern(5, 3, false));
    cases.push_back({"uploaded through a system-memory texture",
                     [](HandleValue, const BASEIMAGE& image, HandleValue to) {
                         const RefusingSystemMemorySurfaces refusing;
                         const RECT whole{0, 0, 16, 16};
                         return TransferBaseImageRectToGraph(&whole, 8, 8, to, &image, nullptr, 0,
                                                             0, 0, nullptr);
                     },
                     13, 11, Pattern(5, 3, false) & 0xFFFFFF});
    for (const velk_device_test::GraphWrite& c : cases) {
        SCOPED_TRACE(c.how);
        const HandleValue b = Blank(64, 64, [](GraphCreateParams* p) {
            p->Drawable = 1;
            p->MultisampleCount = 4;
        });
        ASSERT_NE(b, -1) << Log();
        if (Texture(b)->MultisampleTarget == nullptr) GTEST_SKIP() << "no multisampling offered";
        ASSERT_EQ(FillGraph(b, 250, 5, 90, 255), 0);
        ASSERT_EQ(c.write(a, image, b), 0);
        // A dot drawn into it far from the written pixels; leaving it as the target resolves it.
        ASSERT_EQ(SetDrawTarget(b), 0);
        ASSERT_EQ(PaintFilledBox(60, 60, 61, 61, 0xFFFFFF), 0);
        ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
        BASEIMAGE back{};
        ASSERT_TRUE(ReadBack(b, 0, RECT{0, 0, 64, 64}, &back)) << Log();
        EXPECT_EQ(PixelAt(back, c.x, c.y) & 0xFFFFFF, c.colour);
        EXPECT_EQ(PixelAt(back, 50, 50) & 0xFFFFFF, 0xFA055Au);
        DisposeBaseImage(&back);
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        ASSERT_EQ(PutGraph(0, 0, b, 0), 0);
        EXPECT_EQ(GetDrawTargetPixel(c.x, c.y), static_cast<int>(0xFF000000u | c.colour));
        EXPECT_EQ(GetDrawTargetPixel(50, 50), static_cast<int>(0xFFFA055Au));
        DestroyGraph(b);
    }
    DisposeBaseImage(&image);
}

TEST_P(D3D9TextureDeviceTest, ADxt5ImageKeepsItsBlocksInADxt5Texture) {
    // The blocks are read by locking the texture, which only a managed one allows.
    if (GetParam()) GTEST_SKIP() << "the extended device has no managed pool";
    if (!DeviceOffers(0, D3DFMT_DXT5)) GTEST_SKIP() << "the device offers no DXT5 textures";
    ASSERT_EQ(D3D9DxtKind(G_D3D9_GetTableFormat(16)), 5) << "the device offers DXT5 textures";
    // 8 x 8 pixels: four blocks of arbitrary bytes.
    BASEIMAGE source{};
    InitColorFormatArgb8(&source.Format);
    source.Format.FormatKind = 5;
    source.Format.BitsPerPixel = 8;
    source.Width = 8;
    source.Height = 8;
    std::vector<std::uint8_t> blocks(4 * 16);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = static_cast<std::uint8_t>(i * 37 + 11);
    source.Pixels = blocks.data();
    const HandleValue graph = Load(&source);
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(Format(graph), D3DFMT_DXT5);
    ASSERT_EQ(Record(graph)->Image->Format.Managed, 1);
    D3D9TextureData* t = Texture(graph);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(t->Texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(locked.pBits) + row * locked.Pitch,
                              blocks.data() + row * 32, 32),
                  0)
            << row;
    }
    t->Texture->UnlockRect(0);
}

TEST_P(D3D9TextureDeviceTest, MipLevelsAreTwoByTwoAveragesOfTheImage) {
    BASEIMAGE source = PatternImage(64, 32, false);
    const HandleValue graph = Load(&source, [](GraphCreateParams* c) {
        c->KeyAlpha = 0;
        c->MipLevels = 3;
    });
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(Record(graph)->Image->MipLevels, 3);
    // Level 1 by hand: each channel the truncated mean of four pixels.
    BASEIMAGE level1{};
    ASSERT_TRUE(ReadBack(graph, 1, RECT{0, 0, 32, 16}, &level1)) << Log();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x) {
            std::uint32_t expected = 0;
            for (int shift : {0, 8, 16}) {
                std::uint32_t sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                        sum += Pattern(2 * x + dx, 2 * y + dy, false) >> shift & 0xFF;
                expected |= (sum / 4) << shift;
            }
            ASSERT_EQ(PixelAt(level1, x, y) & 0xFFFFFF, expected) << x << "," << y;
        }
    }
    DisposeBaseImage(&level1);
    DisposeBaseImage(&source);
}

TEST_P(D3D9TextureDeviceTest, AOneChannelFloatTargetReadsRedAndFullGreenAndBlue) {
    const HandleValue graph = Blank(16, 16, [](GraphCreateParams* c) {
        c->Drawable = 1;
        c->DrawableFloat = 1;
        c->DrawableChannelCount = 1;
        c->BitsPerChannel = 16;
    });
    ASSERT_NE(graph, -1) << Log();
    if (!DeviceOffers(D3DUSAGE_RENDERTARGET, D3DFMT_R16F))
        GTEST_SKIP() << "the device offers no R16F target";
    ASSERT_EQ(Format(graph), D3DFMT_R16F) << "the first of the one-channel float row";
    // ColorFill writes red as 64 / 255 in half precision; the read truncates x 255, so 63 or 64
    // (the one case with a tolerance: the half float cannot hold 64 / 255 exactly).
    ASSERT_EQ(FillGraph(graph, 64, 0, 0, 255), 0);
    ASSERT_EQ(SetDrawTarget(graph), 0);
    const std::uint32_t pixel = static_cast<std::uint32_t>(GetDrawTargetPixel(3, 3));
    EXPECT_EQ(pixel & 0xFF00FFFFu, 0xFF00FFFFu);
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xFF), 64, 1);
}

// Every kind of drawable graph of one, two or four channels reads its own channels back as red,
// green and blue, and full for a channel its format lacks: integer channels as well as floats.
// The fill is (64, 128, 32); a 16-bit integer channel holds each exactly (64 x 257 / 65535 x 255
// is 64), a float channel holds 64 / 255 a hair off, so its truncated read may be one less (the
// tolerance of the float cases, 1).
TEST_P(D3D9TextureDeviceTest, DrawableGraphsOfEveryChannelKindReadTheirChannels) {
    struct Case {
        int channels, bits, isFloat;
    };
    const Case cases[] = {{4, 16, 0}, {2, 16, 0}, {1, 16, 0}, {4, 16, 1},
                          {2, 16, 1}, {4, 32, 1}, {2, 32, 1}, {1, 32, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.channels << " channels of " << k.bits << " bits"
                                          << (k.isFloat ? ", float" : ", integer"));
        static Case current;
        current = k;
        const HandleValue graph = Blank(8, 8, [](GraphCreateParams* c) {
            c->Drawable = 1;
            c->DrawableFloat = current.isFloat;
            c->DrawableChannelCount = current.channels;
            c->BitsPerChannel = current.bits;
        });
        if (graph == -1) continue;  // the device offers no format of the kind
        const D3DFORMAT format = Format(graph);
        int channels = 0, tolerance = 0;
        switch (format) {
            case D3DFMT_A16B16G16R16:
                channels = 4;
                break;
            case D3DFMT_G16R16:
                channels = 2;
                break;
            case D3DFMT_A16B16G16R16F:
            case D3DFMT_A32B32G32R32F:
                channels = 4, tolerance = 1;
                break;
            case D3DFMT_G16R16F:
            case D3DFMT_G32R32F:
                channels = 2, tolerance = 1;
                break;
            case D3DFMT_R16F:
            case D3DFMT_R32F:
                channels = 1, tolerance = 1;
                break;
            default:
                continue;  // a luminance or colour format the table fell back on
        }
        ASSERT_EQ(FillGraph(graph, 64, 128, 32, 255), 0);
        ASSERT_EQ(SetDrawTarget(graph), 0);
        const std::uint32_t pixel = static_cast<std::uint32_t>(GetDrawTargetPixel(5, 2));
        EXPECT_EQ(pixel >> 24, 0xFFu);
        EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xFF), 64, tolerance) << std::hex << pixel;
        EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xFF), channels >= 2 ? 128 : 255, tolerance)
            << std::hex << pixel;
        EXPECT_NEAR(static_cast<int>(pixel & 0xFF), channels >= 4 ? 32 : 255, tolerance)
            << std::hex << pixel;
        ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
        DestroyGraph(graph);
    }
}

TEST_P(D3D9TextureDeviceTest, TheUploadRepeatsTheImagesLastColumnAndRowInALargerTexture) {
    // A device that needs power-of-two textures puts a 100 x 60 image into 128 x 64.
    GraphicsSystemStateData& g = GraphicsSystemState;
    g.PowerOfTwoTexturesOnly = 1;
    g.NonPowerOfTwoConditional = 0;
    BASEIMAGE source = PatternImage(100, 60, false);
    const HandleValue graph = Load(&source, [](GraphCreateParams* c) { c->KeyAlpha = 0; });
    ASSERT_NE(graph, -1) << Log();
    GraphHandleRecord* r = Record(graph);
    ASSERT_EQ(r->Image->Pieces[0].TextureWidth, 128);
    ASSERT_EQ(r->Image->Pieces[0].TextureHeight, 64);
    // 101 x 61 texels straight from the texture (past the graph's own edge).
    const RECT rect{0, 0, 101, 61};
    BASEIMAGE view{};
    ASSERT_EQ(G_D3D9_LockDrawTarget(&rect, &view, graph, r, 0, 0, 1, 0), 0) << Log();
    BASEIMAGE back{};
    ASSERT_EQ(NewBaseImageArgb8(101, 61, &back), 0);
    ASSERT_EQ(CopyWholeBaseImage(0, 0, &view, &back), 0);
    G_D3D9_UnlockDrawTarget();
    for (int y = 0; y < 61; ++y) {
        for (int x = 0; x < 101; ++x) {
            const std::uint32_t expected = Pattern(std::min(x, 99), std::min(y, 59), false);
            ASSERT_EQ(PixelAt(back, x, y) & 0xFFFFFF, expected & 0xFFFFFF) << x << "," << y;
        }
    }
    DisposeBaseImage(&back);
    DisposeBaseImage(&source);
}

TEST_P(D3D9TextureDeviceTest, EachFaceOfACubeMapImageReachesItsFace) {
    // Six 16 x 16 faces one after another, each its own pattern.
    BASEIMAGE source{};
    ASSERT_EQ(NewBaseImageArgb8(16, 16 * 6, &source), 0);
    InitColorFormatXrgb8(&source.Format);
    auto* pixels = static_cast<std::uint32_t*>(source.Pixels);
    for (int face = 0; face < 6; ++face)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                pixels[(face * 16 + y) * 16 + x] = Pattern(x + face * 5, y + face, false);
    source.Height = 16;
    source.ImageCount = 6;
    const HandleValue graph = Load(&source, [](GraphCreateParams* c) { c->KeyAlpha = 0; });
    ASSERT_NE(graph, -1) << Log();
    ASSERT_EQ(Record(graph)->Image->Format.CubeMap, 1);
    for (int face = 0; face < 6; ++face) {
        BASEIMAGE view{};
        ASSERT_EQ(LockDrawTargetRect(0, 0, 16, 16, &view, graph, face, 0, 1, 0), 0) << face;
        BASEIMAGE back{};
        ASSERT_EQ(NewBaseImageArgb8(16, 16, &back), 0);
        CopyWholeBaseImage(0, 0, &view, &back);
        UnlockDrawTarget();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(PixelAt(back, x, y) & 0xFFFFFF,
                          Pattern(x + face * 5, y + face, false) & 0xFFFFFF)
                    << face << ": " << x << "," << y;
        DisposeBaseImage(&back);
    }
    source.Height = 16 * 6;
    DisposeBaseImage(&source);
}

TEST_P(D3D9TextureDeviceTest, TheScreenReadsBackByLockAndByCopy) {
    ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
    SetBackgroundColor(30, 60, 90, 255);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    // Both ways of reading the back buffer: locking it, and copying it through a render target
    // into a system-memory surface.
    const int measured = D3D9BackEnd.useBackBufferLock;
    for (int lock : {1, 0}) {
        SCOPED_TRACE(lock);
        D3D9BackEnd.useBackBufferLock = lock;
        EXPECT_EQ(GetDrawTargetPixel(0, 0), static_cast<int>(0xFF1E3C5Au));
        EXPECT_EQ(GetDrawTargetPixel(639, 479), static_cast<int>(0xFF1E3C5Au));
        EXPECT_EQ(D3D9TextureState.LockedSurface, nullptr);
        EXPECT_EQ(D3D9TextureState.LockCopyIndex, -1);
    }
    D3D9BackEnd.useBackBufferLock = measured;
}

TEST_P(D3D9TextureDeviceTest, ShadowMapObjectsAreMadeAndReleased) {
    ShadowMapRecord map{};
    map.Backend = map.BackendSpace;
    map.Width = 256;
    map.Height = 128;
    auto* d = static_cast<D3D9ShadowMapData*>(map.Backend);
    for (int floatFormat : {0, 1}) {
        SCOPED_TRACE(floatFormat);
        d->FloatFormat = floatFormat;
        ASSERT_EQ(G_D3D9_CreateShadowMapData(&map, 0), 0) << Log();
        ASSERT_NE(d->Surface, nullptr);
        ASSERT_NE(d->DepthSurface, nullptr);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(d->Surface->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Width, 256u);
        EXPECT_EQ(desc.Height, 128u);
        EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
        EXPECT_EQ(desc.Format, G_D3D9_GetTableFormat(floatFormat ? kTexFmtDrawableOneFloat16
                                                                 : kTexFmtDrawableAlpha32));
        ASSERT_EQ(d->DepthSurface->GetDesc(&desc), D3D_OK);
        EXPECT_EQ(desc.Format, G_D3D9_GetTableFormat(kTexFmtDepth16));
        G_D3D9_ReleaseShadowMapData(&map);
        EXPECT_EQ(d->Texture, nullptr);
        EXPECT_EQ(d->Surface, nullptr);
        EXPECT_EQ(d->DepthSurface, nullptr);
    }
}

TEST_P(D3D9TextureDeviceTest, TheDefaultDepthBufferCoversTheScreenInPowersOfTwo) {
    // The 640 x 480 screen of the fixture.
    const D3D9TextureStateData& s = D3D9TextureState;
    ASSERT_NE(s.ZBuffer, nullptr);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(s.ZBuffer->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1024u);
    EXPECT_EQ(desc.Height, 512u);
    EXPECT_EQ(desc.Format, D3DFMT_D16);
    EXPECT_EQ(s.ZBufferWidth, 1024);
    EXPECT_EQ(s.ZBufferHeight, 512);
}

INSTANTIATE_TEST_SUITE_P(Devices, D3D9TextureDeviceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Extended" : "Plain";
                         });

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
