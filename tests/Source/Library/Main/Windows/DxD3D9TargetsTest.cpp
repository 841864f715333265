// The Direct3D 9 dispatcher targets of the shadow maps over a device that keeps the shader
// constants it is sent: the light constants and the light-space matrices land in the registers
// the 3D shaders read, with the values of the maps in use, and a use slot noted reaches the
// shader choice and the sampler stage the slot's map is read from.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxHandle.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StageBlend.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"
#include "Source/Library/Main/Windows/StandInSlotGraphs.h"

using namespace ZiDaz;

namespace {

// Keeps the float registers as the device would hold them, and the textures of the stages.
class ConstantDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    HRESULT SetVertexShaderConstantF(UINT first, const float* values, UINT count) override {
        std::memcpy(&vertex[first * 4], values, count * 16);
        return D3D_OK;
    }
    HRESULT SetPixelShaderConstantF(UINT first, const float* values, UINT count) override {
        std::memcpy(&pixel[first * 4], values, count * 16);
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override {
        if (stage < textures.size()) textures[stage] = texture;
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return D3D_OK; }

    // Register r of a file, as four floats.
    std::array<float, 4> Vertex(int r) const { return Four(vertex, r); }
    std::array<float, 4> Pixel(int r) const { return Four(pixel, r); }

    std::vector<float> vertex = std::vector<float>(256 * 4, 7.0f);
    std::vector<float> pixel = std::vector<float>(224 * 4, 7.0f);
    std::array<IDirect3DBaseTexture9*, 16> textures{};

  private:
    static std::array<float, 4> Four(const std::vector<float>& file, int r) {
        return {file[r * 4], file[r * 4 + 1], file[r * 4 + 2], file[r * 4 + 3]};
    }
};

class D3D9ShadowMapTargetsTest : public velk_graph_test::GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        StartSoftware(32);
        keptBackEnd_ = D3D9BackEnd;
        D3D9StateCache = {};
        G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
        D3D9BackEnd.textureStageCount = 8;
        D3D9BackEnd.stageTemporaryRegister = 1;
        D3D9BackEnd.deviceCaps.MaxAnisotropy = 16;
        GraphicsSystemState.ShadersUsable = 1;
        ShaderDrawState.ShadowMapUseCount = 0;
        for (HandleValue& use : ShaderDrawState.ShadowMapUse) use = 0;
        ShaderDrawState.ShadowMapDrawing = 0;
        D3D9Api.device = &device_;
    }
    void TearDown() override {
        for (HandleValue& use : ShaderDrawState.ShadowMapUse) use = 0;
        ShaderDrawState.ShadowMapUseCount = 0;
        ShaderDrawState.ShadowMapDrawing = 0;
        D3D9Api.device = nullptr;
        D3D9StateCache = {};
        D3D9BackEnd = keptBackEnd_;
        G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
        GraphFixture::TearDown();
    }

    // A shadow map whose light view-projection has every element different, with its biases.
    ShadowMapRecord* MakeMap(HandleValue* handle, float seed, IDirect3DTexture9* texture) {
        *handle = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
        ShadowMapRecord* r = LookUpShadowMapRecord(*handle, 0);
        if (r == nullptr) return nullptr;
        for (int row = 0; row < 4; ++row)
            for (int c = 0; c < 4; ++c)
                r->LightViewProjection.m[row][c] =
                    seed + static_cast<float>(row * 4 + c) * (c % 2 == 0 ? 0.5f : -0.25f);
        r->Bias = seed / 100.0f;
        r->SecondBias = seed / 1000.0f;
        static_cast<D3D9ShadowMapData*>(r->Backend)->Texture = texture;
        return r;
    }

    void Use(int slot, HandleValue map) {
        ShaderDrawState.ShadowMapUse[slot] = map;
        ShaderDrawState.ShadowMapUseCount = 0;
        for (HandleValue h : ShaderDrawState.ShadowMapUse)
            ShaderDrawState.ShadowMapUseCount += h > 0;
    }

    ConstantDevice device_;
    D3D9BackEndRecord keptBackEnd_{};
};

TEST_F(D3D9ShadowMapTargetsTest, TheLightConstantsAndMatricesReachTheRegistersOfTheMapsInUse) {
    HandleValue first = -1, second = -1;
    ShadowMapRecord* a = MakeMap(&first, 3.0f, nullptr);
    ShadowMapRecord* b = MakeMap(&second, -2.0f, nullptr);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    const struct {
        const char* what;
        HandleValue slots[3];
        int drawing;
    } cases[] = {
        {"no map in use", {0, 0, 0}, 0},
        {"a map in slot 1", {0, first, 0}, 0},
        {"maps in slots 0 and 2, drawing into a shadow map", {first, 0, second}, 1},
        {"a deleted map counts as none", {first + 1, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int s = 0; s < 3; ++s) Use(s, c.slots[s]);
        ShaderDrawState.ShadowMapDrawing = c.drawing;
        // Called through the back end's table, as the dispatchers call it.
        const GraphicsBackendTable* t = GetD3D9BackendTable();
        ASSERT_NE(t->UpdateLightConstants, nullptr);
        ASSERT_NE(t->UpdateShadowMapConstants, nullptr);
        t->UpdateLightConstants();
        t->UpdateShadowMapConstants();

        // Pixel registers 18 to 21 as 16 floats: five per slot, then the drawing flag.
        float light[16];
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) light[r * 4 + k] = device_.Pixel(18 + r)[k];
        for (int s = 0; s < 3; ++s) {
            const ShadowMapRecord* map = c.slots[s] == first    ? a
                                         : c.slots[s] == second ? b
                                                                : nullptr;
            EXPECT_FLOAT_EQ(light[5 * s], map ? map->Bias : 1.0f) << "slot " << s;
            EXPECT_FLOAT_EQ(light[5 * s + 1], map ? map->SecondBias : 0.0f) << "slot " << s;
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(light[5 * s + 2 + k], 1.0f);

            // Vertex registers 44 + 4s .. 47 + 4s: the shader's four dot products of a point
            // with them give the point times the map's matrix (a row vector times M).
            const float p[4] = {1.5f, -2.0f, 4.0f, 1.0f};
            for (int col = 0; col < 4; ++col) {
                const std::array<float, 4> reg = device_.Vertex(44 + 4 * s + col);
                float dot = 0.0f, want = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    dot += p[k] * reg[k];
                    want += map ? p[k] * map->LightViewProjection.m[k][col] : 0.0f;
                }
                if (map == nullptr) {
                    // No map: every row (0, 0, 0, -1), so that every point falls behind.
                    EXPECT_EQ(reg, (std::array<float, 4>{0.0f, 0.0f, 0.0f, -1.0f}));
                    want = -1.0f;
                }
                EXPECT_FLOAT_EQ(dot, want) << "slot " << s << ", column " << col;
            }
        }
        EXPECT_FLOAT_EQ(light[15], c.drawing ? 1.0f : 0.0f);
        // Nothing else was touched: registers beside them keep what the device held.
        EXPECT_FLOAT_EQ(device_.Pixel(17)[0], 7.0f);
        EXPECT_FLOAT_EQ(device_.Pixel(22)[0], 7.0f);
        EXPECT_FLOAT_EQ(device_.Vertex(43)[3], 7.0f);
        EXPECT_FLOAT_EQ(device_.Vertex(56)[0], 7.0f);
    }
    // Kept in area 0, from which a new device is filled.
    EXPECT_EQ(D3D9ShaderConstants.owner[kD3D9PixelFloat][18], 0);
    EXPECT_EQ(D3D9ShaderConstants.owner[kD3D9VertexFloat][55], 0);
}

// A map noted in use slot 1 is read by the 3D shaders the next draw chooses (the shadow digit of
// the use indices) from sampler stage 9, where the next stage set-up binds its texture.
TEST_F(D3D9ShadowMapTargetsTest, ANotedSlotIsChosenAndBoundWhereTheShaderSamplesIt) {
    auto* texture = reinterpret_cast<IDirect3DTexture9*>(0x4000);
    HandleValue map = -1;
    ShadowMapRecord* r = MakeMap(&map, 1.0f, texture);
    ASSERT_NE(r, nullptr);
    const GraphicsBackendTable* t = GetD3D9BackendTable();
    ASSERT_NE(t->SetShadowMapSlot, nullptr);
    ASSERT_EQ(t->SetShadowMapSlot(1, nullptr), 0);
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().fog, 0);
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().model, 0);

    Use(1, map);
    D3D9StateCache.stageSetupDirty = 0;
    D3D9StateCache.stateChanged = 0;
    ASSERT_EQ(t->SetShadowMapSlot(1, r), 0);
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().fog, 24);
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().model, 80640);
    EXPECT_EQ(D3D9StateCache.stageSetupDirty, 1);
    EXPECT_EQ(D3D9StateCache.stateChanged, 1);
    ASSERT_EQ(G_D3D9_ApplyStageBlend(nullptr, 0, 0, 0), 0);
    EXPECT_EQ(device_.textures[9], texture);
    EXPECT_EQ(device_.textures[8], nullptr);
    EXPECT_EQ(device_.textures[10], nullptr);

    // Taken out of the slot again: the shaders without the shadow digit.
    Use(1, 0);
    ASSERT_EQ(t->SetShadowMapSlot(1, nullptr), 0);
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().model, 0);
}

// Records the resolves (copies from one surface into another) and the render targets it is given.
class TargetDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    HRESULT StretchRect(IDirect3DSurface9* from, const RECT*, IDirect3DSurface9* to, const RECT*,
                        D3DTEXTUREFILTERTYPE) override {
        copies.push_back({from, to});
        return D3D_OK;
    }
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
        if (index == 0) target = surface;
        return D3D_OK;
    }
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override {
        depth = surface;
        return D3D_OK;
    }
    std::vector<std::pair<IDirect3DSurface9*, IDirect3DSurface9*>> copies;
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* depth = nullptr;
};

// The front end with the Direct3D 9 back end over a stand-in device.
class D3D9RenderTargetSlotTest : public velk_graph_test::GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        StartSoftware(32);
    }
    void UseDevice() {
        keptCache_ = D3D9StateCache;
        D3D9StateCache = {};
        D3D9Api.device = &device_;
        InstallD3D9Backend();
        GraphicsBackendKind = DX_GRAPHICS_BACKEND_D3D9;
        GraphicsSystemState.DevicePresent = 1;
        GraphicsSystemState.ShadersUsable = 1;
        GraphicsSystemState.RenderTargetCount = 4;
    }
    void TearDown() override {
        GraphicsSystemState.DevicePresent = 0;
        GraphicsBackendKind = 0;
        UninstallD3D9Backend();
        D3D9Api.device = nullptr;
        D3D9StateCache = keptCache_;
        GraphFixture::TearDown();
    }
    TargetDevice device_;
    D3D9StateCacheData keptCache_{};
};

// A drawable graph bound to a further render-target slot: what a program's shader drew into its
// multisample surface reaches its texture when the slot lets go of it (bound elsewhere or
// emptied), not when it is bound, when the texture may hold newer pixels than that surface.
TEST_F(D3D9RenderTargetSlotTest, AMultisampledGraphInAFurtherSlotIsResolvedWhenTheSlotLetsGoOfIt) {
    // Two device graphs, each with a multisample surface beside its texture's surface.
    struct Graph : velk_slot_test::StandInSlotGraph<D3D9TextureData> {
        Graph() {
            data.FaceSurfaces[0] = &face;
            data.MultisampleTarget = &multisample;
        }
        ZiDaz::testing::FakeSurface9 face, multisample;
    } graphs[2];
    UseDevice();
    velk_slot_test::ExpectResolvesWhenTheSlotLetsGo(
        device_.copies, graphs, [](Graph& g) -> IDirect3DSurface9* { return &g.multisample; },
        [](Graph& g) -> IDirect3DSurface9* { return &g.face; });
}

// A face of a cube-map graph bound as the draw target through slot 0 takes the graph's own depth
// surface with it, as the graph's first face does through the change of draw target: the depth
// surface of the target before may be smaller, and Direct3D 9 draws nothing into a render target
// larger than its depth surface.
TEST_F(D3D9RenderTargetSlotTest, ACubeFaceBoundAsTheDrawTargetTakesTheGraphsDepthSurface) {
    struct Graph : velk_slot_test::StandInSlotGraph<D3D9TextureData> {
        Graph() {
            image.Format.CubeMap = 1;
            for (int f = 0; f < 6; ++f) data.FaceSurfaces[f] = &faces[f];
            data.DepthSurface = &depth;
        }
        ZiDaz::testing::FakeSurface9 faces[6], depth;
    } cube;
    UseDevice();
    EXPECT_EQ(BindRenderTargetSlot(0, cube.handle, 2, 0), 0);
    EXPECT_EQ(device_.target, &cube.faces[2]);
    EXPECT_EQ(device_.depth, &cube.depth);
}

}  // namespace
