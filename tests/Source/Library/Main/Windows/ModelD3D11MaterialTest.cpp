// The Direct3D 11 material set-up of a model mesh over the stand-in device: which blend state a
// material's blend mode becomes, the culling and blending of a shadow-map pass, and an invisible
// mesh that changes nothing.
#include <gtest/gtest.h>

#include "FakeD3D11.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxModelD3D11Draw.h"

using namespace ZiDaz;

namespace {

// The fixture links one mesh to a frame, a model and a material, and points the global D3D11Api at
// a counting device and context. MV1_D3D11_SetupMaterialState gets only the mesh; the tests then
// read its outcome from the global D3D11StateCache. Because these globals outlive a test, SetUp
// clears the cache first and TearDown undoes what was installed.
class ModelD3D11MaterialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        D3D11Api.device = &device_;
        D3D11Api.context = &context_;
        D3D11StateCache = {};
        keptShadowMapDrawing_ = ShaderDrawState.ShadowMapDrawing;
        material_.BaseMaterial = &baseMaterial_;
        // Full diffuse alpha here and full opacity below keep the mesh visible, so a test that
        // wants it skipped has to take that away itself.
        material_.Diffuse[3] = 1.0f;
        material_.BlendParam = 255;
        frame_.Model = &model_;
        baseMesh_.BackfaceCulling = 1;
        mesh_.Frame = &frame_;
        mesh_.BaseMesh = &baseMesh_;
        mesh_.Material = &material_;
        // With both overrides at -1 the material's own blend mode decides, which lets the tests
        // vary material_.BlendMode alone.
        mesh_.BlendModeOverride = -1;
        mesh_.BlendParamOverride = -1;
        mesh_.State.DerivedOpacity = 1.0f;
    }
    void TearDown() override {
        ShaderDrawState.ShadowMapDrawing = keptShadowMapDrawing_;
        D3D11StateCache = {};
        // The device and context are members of the fixture, so the global pointers would dangle
        // once it is destroyed.
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
    }

    ::ZiDaz::testing::CountingD3D11Device device_;
    ::ZiDaz::testing::CountingD3D11Context context_;
    std::int32_t keptShadowMapDrawing_ = 0;
    ModelBaseMaterial baseMaterial_{};
    ModelMaterial material_{};
    ModelHandleData model_{};
    ModelFrame frame_{};
    ModelBaseMesh baseMesh_{};
    ModelMesh mesh_{};
};

TEST_F(ModelD3D11MaterialTest, BlendModesBecomeTheirBlendStates) {
    struct Case {
        int mode;
        bool premultiplied;
        int sent;  // -1: the blend state is left as it was
    };
    const Case cases[] = {
        {DX_BLEND_NONE, false, DX_BLEND_NONE},
        {DX_BLEND_ALPHA, false, DX_BLEND_ALPHA},
        {DX_BLEND_ALPHA, true, DX_BLEND_PMA_ALPHA},
        {DX_BLEND_ADD, false, DX_BLEND_ADD},
        {DX_BLEND_ADD, true, DX_BLEND_PMA_ADD},
        {DX_BLEND_SUBTRACT, false, DX_BLEND_REVERSE_SUBTRACT},
        {DX_BLEND_SUBTRACT, true, DX_BLEND_PMA_SUBTRACT},
        {DX_BLEND_MULTIPLY, true, DX_BLEND_MULTIPLY},
        {DX_BLEND_INVERT_SOURCE, false, DX_BLEND_INVERT_SOURCE},
        {DX_BLEND_MULTIPLY_ALPHA, false, DX_BLEND_MULTIPLY_ALPHA},
        {DX_BLEND_SOURCE_COPY, false, DX_BLEND_SOURCE_COPY},
        {5, false, -1},
        {9, false, -1},
        {12, false, -1},
        {13, true, -1},
    };
    constexpr int kEarlier = 31;
    for (const Case& c : cases) {
        // Planted again for each row, because a row that sets a blend state leaves it in the
        // cache: without this, mode 5 would find the source-copy state of the row before instead
        // of 31.
        D3D11StateCache.blendSetting.Mode = kEarlier;
        material_.BlendMode = c.mode;
        model_.PremultipliedAlpha = c.premultiplied ? 1 : 0;
        ASSERT_TRUE(MV1_D3D11_SetupMaterialState(&mesh_)) << c.mode;
        EXPECT_EQ(D3D11StateCache.blendSetting.Mode, c.sent >= 0 ? c.sent : kEarlier)
            << c.mode << (c.premultiplied ? " premultiplied" : "");
    }
}

TEST_F(ModelD3D11MaterialTest, AShadowMapPassDrawsUnblendedAndUnculled) {
    // The material asks for additive blending and SetUp turned backface culling on, so the pass
    // has to override both.
    material_.BlendMode = DX_BLEND_ADD;
    ShaderDrawState.ShadowMapDrawing = 1;
    ASSERT_TRUE(MV1_D3D11_SetupMaterialState(&mesh_));
    EXPECT_EQ(D3D11StateCache.blendSetting.Mode, DX_BLEND_NONE);
    EXPECT_EQ(D3D11StateCache.rasterizerDesc.CullMode, D3D11_CULL_NONE);
}

TEST_F(ModelD3D11MaterialTest, AnInvisibleMeshChangesNothing) {
    struct Case {
        const char* what;
        float diffuseAlpha;
        bool scaled;
        float scaleAlpha;
    };
    // Both rows end at alpha 0: the first with a diffuse alpha of 0 and scaling off, the second
    // with 1.0 scaled by 0.0.
    const Case cases[] = {
        {"transparent material", 0.0f, false, 1.0f},
        {"colour scale to nothing", 1.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        D3D11StateCache = {};
        D3D11StateCache.blendSetting.Mode = 31;
        material_.Diffuse[3] = c.diffuseAlpha;
        material_.BlendMode = DX_BLEND_ALPHA;
        mesh_.State.DerivedScaleInEffect = c.scaled ? 1 : 0;
        for (float& v : mesh_.State.DerivedColourScale) v = 1.0f;
        // Must follow the loop, which would otherwise reset the alpha scale to 1.
        mesh_.State.DerivedColourScale[3] = c.scaleAlpha;
        EXPECT_FALSE(MV1_D3D11_SetupMaterialState(&mesh_)) << c.what;
        EXPECT_EQ(D3D11StateCache.blendSetting.Mode, 31) << c.what;
        // In the second row, an unscaled alpha stored before the mesh is rejected would show up
        // here as 1.0.
        EXPECT_EQ(D3D11StateCache.material.Diffuse[3], 0.0f) << c.what;
    }
}

}  // namespace
