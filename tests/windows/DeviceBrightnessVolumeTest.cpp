// The colour-to-full-brightness volume that each device keeps for the toon materials, read back
// from a real device (Wine drawing with Mesa): Direct3D 9's by sampling it onto a target with the
// fixed-function stages (its pool cannot be locked), Direct3D 11's through a staging copy. Both
// must hold, texel for texel, the same colours, those of the one table.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxHandle.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxDeviceBrightness.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

struct Texel {
    int x, y, z;
};

// Texels across the volume: the darkest corner that stays white and its edge, greys, pure and
// mixed hues, and colours whose middle and smallest channels a plain scaling by 255 / the largest
// channel puts one step lower than the table does (texel (127, 63, 1), the colour (254, 126, 2),
// is (255, 127, 3), not (255, 126, 2)).
constexpr Texel kTexels[] = {{0, 0, 0},    {7, 7, 7},     {8, 0, 0},       {0, 0, 8},
                             {64, 32, 0},  {10, 127, 90}, {127, 127, 127}, {127, 63, 1},
                             {1, 63, 127}, {100, 3, 50},  {50, 100, 127},  {5, 120, 60},
                             {127, 64, 1}, {33, 34, 35},  {90, 45, 127},   {127, 0, 127}};
constexpr int kCount = static_cast<int>(std::size(kTexels));

std::uint32_t Expected(const Texel& t) {
    int r = -1, g = -1, b = -1;
    MaxBrightnessVolumeTexel(t.x, t.y, t.z, &r, &g, &b);
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

class DeviceBrightnessVolumeTest : public velk_graph_test::GraphFixture,
                                   public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        if (GetParam() == DX_GRAPHICS_BACKEND_D3D11) {
            InstallD3D11Backend();
            SetAllowDirect3D11(1);
        } else {
            UninstallD3D11Backend();
            InstallD3D9Backend();
        }
        SetUseHardwareDrawing(1);
        ASSERT_EQ(SetScreenMode(64, 64, 32, 0), 0);
        ASSERT_EQ(StartLibrary(), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind, GetParam()) << Log();
    }
    void TearDown() override {
        GraphFixture::TearDown();
        UninstallD3D9Backend();
        UninstallD3D11Backend();
    }

    // The texels as 0x00RRGGBB, in the order of kTexels; false when they cannot be read.
    static bool ReadD3D11(std::uint32_t (&out)[kCount]) {
        ID3D11Texture3D* volume = D3D11TextureState.MaxBrightnessVolume;
        if (volume == nullptr) return false;
        D3D11_TEXTURE3D_DESC desc{};
        volume->GetDesc(&desc);
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ID3D11Texture3D* staging = nullptr;
        if (D3D11Api.device->CreateTexture3D(&desc, nullptr, &staging) != S_OK) return false;
        D3D11Api.context->CopyResource(staging, volume);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        const bool mappedOk = D3D11Api.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped) == S_OK;
        if (mappedOk) {
            for (int i = 0; i < kCount; ++i) {
                const Texel& t = kTexels[i];
                const auto* p = static_cast<const std::uint8_t*>(mapped.pData) +
                                static_cast<std::size_t>(t.z) * mapped.DepthPitch +
                                static_cast<std::size_t>(t.y) * mapped.RowPitch + t.x * 4;
                // The bytes hold blue, green, red and 255 in this order.
                EXPECT_EQ(p[3], 255) << t.x << "," << t.y << "," << t.z;
                out[i] = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            }
            D3D11Api.context->Unmap(staging, 0);
        }
        staging->Release();
        return mappedOk;
    }

    // Samples each texel at its centre, nearest texel, onto one pixel of a kCount x 1 target.
    bool ReadD3D9(std::uint32_t (&out)[kCount]) {
        IDirect3DVolumeTexture9* volume = D3D9TextureState.BrightnessVolume;
        if (volume == nullptr) return false;
        GraphCreateParams params;
        InitGraphCreateParamsFromSettings(&params);
        params.Drawable = 1;
        params.DrawableAlpha = 1;
        params.DrawableDepthBuffer = 0;
        const HandleValue target = CreateBlankGraph(&params, kCount, 1, 0, 0, 0, 0, nullptr);
        if (target == -1) return false;
        auto* data =
            static_cast<D3D9TextureData*>(LookUpGraphRecord(target, 0)->Image->Pieces[0].Texture);
        IDirect3DSurface9* surface = nullptr;
        if (data->Texture->GetSurfaceLevel(0, &surface) != D3D_OK) return false;
        IDirect3DDevice9* d = D3D9Api.device;
        G_D3D9_OpenScene();
        d->SetRenderTarget(0, surface);
        const D3DVIEWPORT9 viewport = {0, 0, kCount, 1, 0.0f, 1.0f};
        d->SetViewport(&viewport);
        // Nothing between the sampled texel and the target: no blending, tests, fog or lighting;
        // each point one pixel.
        const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
            {D3DRS_ALPHABLENDENABLE, 0},
            {D3DRS_ALPHATESTENABLE, 0},
            {D3DRS_ZENABLE, 0},
            {D3DRS_FOGENABLE, 0},
            {D3DRS_CULLMODE, D3DCULL_NONE},
            {D3DRS_LIGHTING, 0},
            {D3DRS_SCISSORTESTENABLE, 0},
            {D3DRS_STENCILENABLE, 0},
            {D3DRS_COLORWRITEENABLE, 0xF},
            {D3DRS_POINTSPRITEENABLE, 0},
            {D3DRS_POINTSCALEENABLE, 0},
            {D3DRS_POINTSIZE, 0x3F800000u}};  // 1.0f
        for (const auto& [state, value] : states) d->SetRenderState(state, value);
        d->SetVertexShader(nullptr);
        d->SetPixelShader(nullptr);
        // Texture set 0 of three coordinates (the format bits 01 at bit 16).
        d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | 0x10000u);
        d->SetTexture(0, volume);
        d->SetTexture(1, nullptr);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
        d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        struct Vertex {
            float x, y, z, rhw;
            float u, v, w;
        };
        Vertex points[kCount];
        for (int i = 0; i < kCount; ++i) {
            const Texel& t = kTexels[i];
            points[i] = {static_cast<float>(i),
                         0.0f,
                         0.0f,
                         1.0f,
                         (t.x + 0.5f) / 128.0f,
                         (t.y + 0.5f) / 128.0f,
                         (t.z + 0.5f) / 128.0f};
        }
        const bool drawn =
            d->DrawPrimitiveUP(D3DPT_POINTLIST, kCount, points, sizeof(Vertex)) == D3D_OK;
        G_D3D9_CloseScene();
        // Back as the library's state cache knows the device.
        d->SetTexture(0, nullptr);
        d->SetRenderTarget(0, G_D3D9_GetBackBufferSurface());
        G_D3D9_ResendAllStates();
        surface->Release();
        if (!drawn) return false;
        BASEIMAGE view{};
        if (LockDrawTargetRect(0, 0, kCount, 1, &view, target, 0, 0, 1, 0) != 0) return false;
        BASEIMAGE copy{};
        bool ok =
            NewBaseImageArgb8(kCount, 1, &copy) == 0 && CopyWholeBaseImage(0, 0, &view, &copy) == 0;
        if (ok) {
            for (int i = 0; i < kCount; ++i) {
                const std::uint32_t pixel = static_cast<const std::uint32_t*>(copy.Pixels)[i];
                EXPECT_EQ(pixel >> 24, 255u) << i;
                out[i] = pixel & 0xFFFFFFu;
            }
        }
        UnlockDrawTarget();
        DisposeBaseImage(&copy);
        DeleteHandle(target);
        return ok;
    }
};

TEST_P(DeviceBrightnessVolumeTest, EveryTexelHoldsTheTablesColourAtFullBrightness) {
    std::uint32_t read[kCount] = {};
    const bool ok = GetParam() == DX_GRAPHICS_BACKEND_D3D11 ? ReadD3D11(read) : ReadD3D9(read);
    ASSERT_TRUE(ok) << Log();
    for (int i = 0; i < kCount; ++i) {
        const Texel& t = kTexels[i];
        EXPECT_EQ(read[i], Expected(t))
            << std::hex << "texel " << std::dec << t.x << "," << t.y << "," << t.z;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceBrightnessVolumeTest,
                         ::testing::Values(DX_GRAPHICS_BACKEND_D3D9, DX_GRAPHICS_BACKEND_D3D11),
                         velk_device_test::DeviceCaseName);

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
