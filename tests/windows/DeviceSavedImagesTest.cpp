// Reading pixels back through files and render targets on real devices (Wine drawing with Mesa):
// graphs and the screen saved as PNG, BMP, JPEG and DDS files by the software renderer, Direct3D 9
// and Direct3D 11, each file decoded by Pillow (ImageMagick for DDS) and held to the pixels drawn,
// odd sizes and alpha included; and the further render-target slots a program bound, which the
// device must hold again after it was made anew.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxGraphicsSoftImage.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxDeviceRecords.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "Source/Library/Main/PillowOracle.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

constexpr int kScreenW = 96;
constexpr int kScreenH = 64;

// The renderers whose files are compared.
constexpr int kKinds[] = {DX_GRAPHICS_BACKEND_SOFTWARE, DX_GRAPHICS_BACKEND_D3D9,
                          DX_GRAPHICS_BACKEND_D3D11};

const char* KindName(int kind) {
    return kind == DX_GRAPHICS_BACKEND_SOFTWARE ? "software"
           : kind == DX_GRAPHICS_BACKEND_D3D9   ? "Direct3D 9"
                                                : "Direct3D 11";
}

class DeviceSavedImagesTest : public velk_graph_test::GraphFixture {
  protected:
    void TearDown() override {
        velk_graph_test::GraphFixture::TearDown();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }

    // Starts the library on the renderer with a kScreenW x kScreenH back screen.
    void Start(int kind) {
        if (kind == DX_GRAPHICS_BACKEND_SOFTWARE) {
            UninstallD3D9Backend();
            UninstallD3D11Backend();
            SetUseHardwareDrawing(0);
        } else if (kind == DX_GRAPHICS_BACKEND_D3D9) {
            UninstallD3D11Backend();
            InstallD3D9Backend();
        } else {
            UninstallD3D9Backend();
            InstallD3D11Backend();
        }
        ASSERT_EQ(SetScreenMode(kScreenW, kScreenH, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, kind) << Log();
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
    }

    void End() {
        EndLibrary();
        velk_graph_test::ResetToFreshProgramSettings();
    }
};

// RGBA bytes of the ARGB colour function over width x height, rows top first.
std::vector<std::uint8_t> Rgba(int width, int height, std::uint32_t (*colour)(int, int)) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = colour(x, y);
            out.insert(out.end(),
                       {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                        static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 24)});
        }
    return out;
}

// The pixel indices whose bytes differ, reported for the first few; the count.
int Differing(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
              int channels, const std::string& what) {
    EXPECT_EQ(got.size(), want.size()) << what;
    int bad = 0;
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i] && ++bad <= 4)
            ADD_FAILURE() << what << ": pixel " << i / channels << " channel " << i % channels
                          << ": " << int(got[i]) << " against " << int(want[i]);
    return bad;
}

// RGB rows of an uncompressed 32-bit DDS file of width x height, each channel taken where the
// header's masks put it; empty when the header is not of that kind.
std::vector<std::uint8_t> DdsRgbByItsMasks(const std::vector<std::uint8_t>& file, int width,
                                           int height) {
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, file.data() + at, 4);
        return v;
    };
    const std::size_t pitch = static_cast<std::size_t>(width) * 4;
    if (file.size() < 128 + pitch * height || u32(0) != 0x20534444u || u32(88) != 32) return {};
    const std::uint32_t masks[3] = {u32(92), u32(96), u32(100)};
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = u32(128 + y * pitch + x * 4);
            for (const std::uint32_t m : masks) {
                int shift = 0;
                while (shift < 32 && m != 0 && !((m >> shift) & 1)) ++shift;
                rgb.push_back(static_cast<std::uint8_t>((p & m) >> shift));
            }
        }
    return rgb;
}

// A loaded graph with alpha and a drawable graph, both of odd sizes, and the screen, saved as
// every file type by every renderer. PNG keeps alpha where the graph has it and the screen is
// opaque; BMP and DDS hold the colours (the device's texture colour of a loaded graph is the
// image's, exactly); the devices and the software renderer copy texels unscaled and unblended into
// the drawable graph and the screen, so every file holds the pattern exactly. JPEG is lossy: its
// file must decode close to Pillow's own JPEG of the same pixels at the same quality (the shared
// check: no channel 13 steps off, 1 step on average), which a file of other pixels, a shifted
// rectangle or swapped channels misses by tens of steps.
TEST_F(DeviceSavedImagesTest, GraphsAndTheScreenSaveTheirPixelsOnEveryRenderer) {
    constexpr int kW = 13, kH = 7;
    const std::vector<std::uint8_t> alphaPattern =
        Rgba(kW, kH, velk_device_test::AlphaPatternPixel);
    const std::vector<std::uint8_t> opaquePattern = Rgba(kW, kH, velk_device_test::PatternPixel);
    auto rgbOf = [](const std::vector<std::uint8_t>& rgba) {
        std::vector<std::uint8_t> rgb;
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        return rgb;
    };
    for (const int kind : kKinds) {
        Start(kind);
        if (HasFatalFailure()) return;
        const std::string k = KindName(kind);
        const std::string tag = std::to_string(kind);
        const HandleValue loaded =
            velk_device_test::GraphOf(kW, kH, velk_device_test::AlphaPatternPixel, true);
        const HandleValue source =
            velk_device_test::GraphOf(32, 32, velk_device_test::PatternPixel);
        const HandleValue drawable = CreateDrawableGraph(kW, kH, 0);
        ASSERT_GT(loaded, 0) << k << Log();
        ASSERT_GT(drawable, 0) << k << Log();
        SetDrawTarget(drawable);
        PutGraph(0, 0, source, 0);
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        ClearDrawTarget(nullptr);
        PutGraph(5, 9, source, 0);
        FlushPendingDraws();
        const char* ext[] = {".bmp", ".jpg", ".png", ".dds"};
        for (int type = 0; type < 4; ++type) {
            const std::string g = "graph" + tag + ext[type], d = "drawn" + tag + ext[type],
                              s = "screen" + tag + ext[type];
            EXPECT_EQ(SaveGraphRectToFile(loaded, 0, 0, kW, kH, g.c_str(), type, 90, 1, 6), 0)
                << k << " " << g << Log();
            EXPECT_EQ(SaveGraphRectToFile(drawable, 0, 0, kW, kH, d.c_str(), type, 90, 1, 6), 0)
                << k << " " << d << Log();
            EXPECT_EQ(SaveDrawTargetRectToFile(5, 9, 5 + kW, 9 + kH, s.c_str(), type, 90, 1, 6), 0)
                << k << " " << s << Log();
        }
        End();
        const std::filesystem::path here = std::filesystem::current_path();
        auto rgba = velk_test::PillowDecode(
            {here / ("graph" + tag + ".png"), here / ("drawn" + tag + ".png"),
             here / ("screen" + tag + ".png")},
            "RGBA");
        Differing(rgba[0], alphaPattern, 4, k + ": loaded graph with alpha as PNG");
        Differing(rgba[1], opaquePattern, 4, k + ": drawable graph as PNG");
        Differing(rgba[2], opaquePattern, 4, k + ": screen as PNG");
        auto rgb = velk_test::PillowDecode({here / ("graph" + tag + ".bmp"),
                                            here / ("drawn" + tag + ".bmp"),
                                            here / ("screen" + tag + ".bmp")});
        Differing(rgb[0], rgbOf(alphaPattern), 3, k + ": loaded graph as BMP");
        Differing(rgb[1], rgbOf(opaquePattern), 3, k + ": drawable graph as BMP");
        Differing(rgb[2], rgbOf(opaquePattern), 3, k + ": screen as BMP");
        // DDS: the file's own header says where each channel lies (Direct3D 11 reads red first,
        // the others blue first), which the decoders at hand do not all honour: read by it here.
        for (const char* name : {"graph", "drawn", "screen"}) {
            const std::string file = name + tag + ".dds";
            const std::vector<std::uint8_t> want =
                rgbOf(std::string(name) == "graph" ? alphaPattern : opaquePattern);
            Differing(DdsRgbByItsMasks(velk_test::ReadBytes(here / file), kW, kH), want, 3,
                      k + ": " + file);
        }
        for (const char* name : {"graph", "drawn", "screen"}) {
            const std::string file = name + tag + ".jpg";
            const std::vector<std::uint8_t> pixels =
                rgbOf(std::string(name) == "graph" ? alphaPattern : opaquePattern);
            auto decoded = velk_test::PillowDecode({here / file});
            velk_graph_test::ExpectLikePillowJpeg(decoded[0], pixels, kW, kH, 90,
                                                  here / ("pillow" + tag + name));
        }
    }
}

// A cube map with three mip levels loaded into device textures (from a DDS file our writer made,
// every face and level in a colour of its own, each pixel's blue also moved by its column so that
// a shifted read shows), saved whole as DDS on each device: the file says it is a cube map with all
// six faces and three levels, and holds the faces one after another, each with its chain of
// levels, every pixel as loaded (exact: the texels are copied, not drawn). A rectangle one pixel
// short of the whole graph saves face 0, level 0 alone.
TEST_F(DeviceSavedImagesTest, AWholeDeviceCubeMapSavesEveryFaceAndLevelAsDds) {
    constexpr int kSize = 8, kLevels = 3;
    const auto colourOf = [](int face, int level, int x) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(30 + face * 40),
                                           static_cast<std::uint8_t>(20 + level * 90),
                                           static_cast<std::uint8_t>(200 - face * 20 + x * 3)};
    };
    std::vector<BASEIMAGE> images(6 * kLevels);
    for (int face = 0; face < 6; ++face)
        for (int level = 0; level < kLevels; ++level) {
            BASEIMAGE& image = images[static_cast<std::size_t>(face * kLevels + level)];
            const int side = kSize >> level;
            ASSERT_EQ(NewBaseImageArgb8(side, side, &image), 0);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    const auto c = colourOf(face, level, x);
                    WriteBaseImagePixelRgba(&image, x, y, c[0], c[1], c[2], 255);
                }
        }
    const std::filesystem::path here = std::filesystem::current_path();
    const std::string source = (here / "cubesource.dds").string();
    const int written = WriteBaseImageDdsFile(std::u16string(source.begin(), source.end()).c_str(),
                                              images.data(), 1, kLevels);
    for (BASEIMAGE& image : images) DisposeBaseImage(&image);
    ASSERT_EQ(written, 0);
    for (const int kind : {DX_GRAPHICS_BACKEND_D3D9, DX_GRAPHICS_BACKEND_D3D11}) {
        Start(kind);
        if (HasFatalFailure()) return;
        const std::string k = KindName(kind), tag = std::to_string(kind);
        const HandleValue cube = LoadGraphFromImageFile("cubesource.dds", 0);
        ASSERT_GT(cube, 0) << k << Log();
        const GraphHandleRecord* r = LookUpGraphRecord(cube, 0);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(r->Image->Format.DeviceImage && r->Image->Format.CubeMap) << k;
        ASSERT_EQ(r->Image->MipLevels, kLevels) << k;
        const std::string whole = "cube" + tag + ".dds", part = "cubepart" + tag + ".dds";
        EXPECT_EQ(SaveGraphRectToFile(cube, 0, 0, kSize, kSize, whole.c_str(), DX_IMAGESAVE_DDS, 90,
                                      1, 6),
                  0)
            << k << Log();
        EXPECT_EQ(SaveGraphRectToFile(cube, 0, 0, kSize, kSize - 1, part.c_str(), DX_IMAGESAVE_DDS,
                                      90, 1, 6),
                  0)
            << k << Log();
        End();
        const std::vector<std::uint8_t> file = velk_test::ReadBytes(here / whole);
        auto u32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            if (at + 4 <= file.size()) std::memcpy(&v, file.data() + at, 4);
            return v;
        };
        ASSERT_GE(file.size(), 128u) << k;
        ASSERT_EQ(u32(88), 32u) << k << ": 32 bits a pixel";
        EXPECT_EQ(u32(28), static_cast<std::uint32_t>(kLevels)) << k << ": mip levels";
        EXPECT_EQ(u32(112) & 0xFE00u, 0xFE00u) << k << ": a cube map with all six faces";
        std::size_t at = 128;
        for (int face = 0; face < 6; ++face)
            for (int level = 0; level < kLevels; ++level) {
                const int side = kSize >> level;
                std::vector<std::uint8_t> want;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const auto c = colourOf(face, level, x);
                        want.insert(want.end(), c.begin(), c.end());
                    }
                // The level's pixels behind the file's header, read by the header's masks.
                const std::size_t bytes = static_cast<std::size_t>(side) * side * 4;
                std::vector<std::uint8_t> alone(file.begin(), file.begin() + 128);
                if (at + bytes <= file.size())
                    alone.insert(alone.end(), file.begin() + at, file.begin() + at + bytes);
                Differing(DdsRgbByItsMasks(alone, side, side), want, 3,
                          k + ": face " + std::to_string(face) + " level " + std::to_string(level));
                at += bytes;
            }
        EXPECT_EQ(file.size(), at) << k << ": nothing after the last level";
        const std::vector<std::uint8_t> partFile = velk_test::ReadBytes(here / part);
        std::vector<std::uint8_t> want;
        for (int y = 0; y < kSize - 1; ++y)
            for (int x = 0; x < kSize; ++x) {
                const auto c = colourOf(0, 0, x);
                want.insert(want.end(), c.begin(), c.end());
            }
        Differing(DdsRgbByItsMasks(partFile, kSize, kSize - 1), want, 3, k + ": " + part);
        ASSERT_GE(partFile.size(), 128u);
        std::uint32_t caps2 = 0;
        std::memcpy(&caps2, partFile.data() + 112, 4);
        EXPECT_EQ(caps2 & 0xFE00u, 0u) << k << ": a part is no cube map";
        EXPECT_EQ(partFile.size(), 128u + kSize * (kSize - 1) * 4) << k << ": one level alone";
    }
}

// What the device holds in render-target slot `slot`: the texture (Direct3D 11) or surface
// (Direct3D 9) bound there, asked of the device itself; null for none. Each reference the device
// hands out is given back.
const void* DeviceRenderTarget(int kind, int slot) {
    if (kind == DX_GRAPHICS_BACKEND_D3D9) {
        IDirect3DSurface9* surface = nullptr;
        if (D3D9Api.device == nullptr || D3D9Api.device->GetRenderTarget(slot, &surface) != D3D_OK)
            return nullptr;
        surface->Release();
        return surface;
    }
    ID3D11RenderTargetView* views[8] = {};
    if (D3D11Api.context == nullptr) return nullptr;
    D3D11Api.context->OMGetRenderTargets(8, views, nullptr);
    const void* held = nullptr;
    for (int i = 0; i < 8; ++i) {
        if (views[i] == nullptr) continue;
        if (i == slot) {
            ID3D11Resource* resource = nullptr;
            views[i]->GetResource(&resource);
            held = resource;
            if (resource != nullptr) resource->Release();
        }
        views[i]->Release();
    }
    return held;
}

// What a drawable graph offers as a render target on the device of the kind.
const void* GraphRenderTarget(int kind, HandleValue graph) {
    GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    if (kind == DX_GRAPHICS_BACKEND_D3D9) {
        const D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(r);
        return t != nullptr ? t->FaceSurfaces[0] : nullptr;
    }
    const D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(r);
    return t != nullptr ? static_cast<ID3D11Resource*>(t->Texture) : nullptr;
}

class DeviceRenderTargetSlotsTest : public DeviceSavedImagesTest,
                                    public ::testing::WithParamInterface<int> {};

// Graphs a program bound to further render-target slots are bound there again when the device is
// made anew in place (after a loss, for a new screen size), as the draw target in slot 0 is:
// every handle stayed valid and the slots still name them, so a shader that writes to them must
// reach them. Direct3D 11 used to bind slot 0 alone, leaving the program's draws to the other
// targets with nowhere to go.
TEST_P(DeviceRenderTargetSlotsTest, FurtherSlotsAreBoundAgainAfterTheDeviceIsMadeAnew) {
    const int kind = GetParam();
    Start(kind);
    if (HasFatalFailure()) return;
    ASSERT_GE(GraphicsSystemState.RenderTargetCount, 3) << Log();
    // Targets bound together are of one size, as devices ask.
    const HandleValue target = CreateDrawableGraph(32, 32, 0);
    const HandleValue first = CreateDrawableGraph(32, 32, 0);
    const HandleValue second = CreateDrawableGraph(32, 32, 1);
    ASSERT_GT(target, 0) << Log();
    ASSERT_GT(first, 0) << Log();
    ASSERT_GT(second, 0) << Log();
    ASSERT_EQ(SetDrawTarget(target), 0);
    ASSERT_EQ(BindRenderTargetSlot(1, first, 0, 0), 0) << Log();
    ASSERT_EQ(BindRenderTargetSlot(2, second, 0, 0), 0) << Log();
    EXPECT_EQ(DeviceRenderTarget(kind, 1), GraphRenderTarget(kind, first));
    EXPECT_EQ(DeviceRenderTarget(kind, 2), GraphRenderTarget(kind, second));
    struct Rebuild {
        const char* what;
        int (*run)();
    } rebuilds[] = {
        {"after a lost device", [] { return RebuildAfterDeviceLoss(); }},
        {"for a new screen size", [] { return RebuildGraphicsSystem(1, 120, 80, 32, 0); }},
    };
    for (const Rebuild& r : rebuilds) {
        ASSERT_EQ(r.run(), 0) << r.what << Log();
        ASSERT_NE(GraphRenderTarget(kind, first), nullptr) << r.what;
        EXPECT_EQ(DeviceRenderTarget(kind, 1), GraphRenderTarget(kind, first)) << r.what;
        EXPECT_EQ(DeviceRenderTarget(kind, 2), GraphRenderTarget(kind, second)) << r.what;
        EXPECT_EQ(DeviceRenderTarget(kind, 3), nullptr) << r.what;
        EXPECT_EQ(ShaderDrawState.Slots[1].Graph, first) << r.what;
        EXPECT_EQ(DeviceRenderTarget(kind, 0), GraphRenderTarget(kind, target)) << r.what;
    }
    // Let go, the slot stays empty through the next rebuild.
    ASSERT_EQ(BindRenderTargetSlot(1, -1, 0, 0), 0);
    ASSERT_EQ(RebuildAfterDeviceLoss(), 0) << Log();
    EXPECT_EQ(DeviceRenderTarget(kind, 1), nullptr);
    EXPECT_EQ(DeviceRenderTarget(kind, 2), GraphRenderTarget(kind, second));
    End();
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceRenderTargetSlotsTest,
                         ::testing::Values(DX_GRAPHICS_BACKEND_D3D9, DX_GRAPHICS_BACKEND_D3D11),
                         velk_device_test::DeviceCaseName);

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
