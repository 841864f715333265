// The Direct3D 9 model texture stages over a device that keeps every state it is sent: the
// fixed-function programs of each material type (standard with a second layer, the toon
// programs on devices with and without the temporary register, the sphere map, the texture-factor
// stage, the terminator), the shader path's texture-only stages, the untextured variant, and the
// samplers of a model texture. Each stage's colour and alpha operation and arguments, coordinate
// set and result register are read back from the device; the stage textures (graph handles) from
// the description handed to the back end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ModelDraw.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9StageBlend.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

namespace ZiDaz {
namespace {

// Stage arguments and operations as the device takes them.
enum : int { DIFFUSE = 0, CURRENT = 1, TEXTURE = 2, TFACTOR = 3, SPECULAR = 4, TEMP = 5 };
enum : int {
    DISABLE = 1,
    SELECTARG1 = 2,
    MODULATE = 4,
    MODULATE2X = 5,
    ADD = 7,
    BLENDTEXTUREALPHA = 13,
    BLENDFACTORALPHA = 14,
    BLENDCURRENTALPHA = 16,
};

// The device's state: what it was last sent, 0 for what it was never sent (the state cache the
// test starts from holds 0 too, so the two agree), except for the result register.
class StateDevice : public testing::FakeDirect3DDevice9 {
  public:
    HRESULT SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) override {
        stages[{s, t}] = v;
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) override {
        samplers[{s, t}] = v;
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3D_OK; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3D_OK; }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return D3D_OK; }
    HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return D3D_OK; }
    HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return D3D_OK; }

    // A result register never sent is the current one, as the cache takes it.
    DWORD Stage(DWORD s, D3DTEXTURESTAGESTATETYPE t) const {
        const auto it = stages.find({s, t});
        if (it != stages.end()) return it->second;
        return t == D3DTSS_RESULTARG ? D3DTA_CURRENT : 0;
    }
    DWORD Sampler(DWORD s, D3DSAMPLERSTATETYPE t) const {
        const auto it = samplers.find({s, t});
        return it == samplers.end() ? 0 : it->second;
    }

    std::map<std::pair<DWORD, DWORD>, DWORD> stages;
    std::map<std::pair<DWORD, DWORD>, DWORD> samplers;
};

// Graph handles the test gives the textures and the no-texture and default toon graphs: plain
// numbers the back end resolves to no device texture, so only the description carries them.
constexpr HandleValue kWhite = 901, kBlack = 902, kToonRamp = 903, kToonGradation = 904;
constexpr HandleValue kGraphBase = 1000;  // model texture i shows graph kGraphBase + i
constexpr HandleValue kShadowMap = 950;

// One expected stage: texture; coordinate set (-1: not checked); colour op, args; alpha op, args;
// result to the temporary register.
struct Stage {
    HandleValue texture;
    int set;
    int colorOp, colorArg1, colorArg2;
    int alphaOp, alphaArg1, alphaArg2;
    bool temp = false;
};

std::string Name(int stage, const char* what) {
    return "stage " + std::to_string(stage) + " " + what;
}

class D3D9ModelTextureStagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keptBackEnd_ = D3D9BackEnd;
        keptModel_ = ModelSystemState;
        keptShadow_ = ShaderDrawState;
        keptKind_ = GraphicsBackendKind;
        GraphicsBackendKind = 0;
        D3D9Api = {};
        D3D9Api.device = &device_;
        D3D9StateCache = {};
        D3D9BackEnd.textureStageCount = 8;
        D3D9BackEnd.stageTemporaryRegister = 0;
        ModelSystemState.NoTextureWhiteGraph = kWhite;
        ModelSystemState.NoTextureBlackGraph = kBlack;
        ModelSystemState.ToonRampGraph = kToonRamp;
        ModelSystemState.ToonGradationGraph = kToonGradation;
        for (int s = 0; s < 3; ++s) ShaderDrawState.ShadowMapUse[s] = 0;

        for (int i = 0; i < 8; ++i) {
            ModelTexture& t = textures_[i];
            t = {};
            t.UserGraphSet = 1;
            t.UserGraph = kGraphBase + i;
            t.AddressU = t.AddressV = D3DTADDRESS_WRAP;
            t.ScaleU = t.ScaleV = 1.0f;
            t.FilterMode = 1;
        }
        model_.Textures = textures_;
        frame_.Model = &model_;
        SetIdentityMatrix(&frame_.TexTransform);
        base_ = {};
        base_.SphereMapTexture = -1;
        material_ = {};
        material_.BaseMaterial = &base_;
        material_.DiffuseLayerCount = 1;
        material_.DiffuseTexture = 0;
        material_.SphereMapTexture = -1;
        material_.OutlineWidth = 1.0f;
        material_.BlendMode = DX_BLEND_ALPHA;
        material_.BlendParam = 255;
        mesh_ = {};
        mesh_.Frame = &frame_;
        mesh_.Material = &material_;
        mesh_.BlendModeOverride = -1;
        mesh_.BlendParamOverride = -1;
        mesh_.State.DerivedOpacity = 1.0f;
        desc_ = {};
        desc_.textureFactor = 0xFFFFFFFF;
    }
    void TearDown() override {
        D3D9Api = {};
        D3D9StateCache = {};
        D3D9BackEnd = keptBackEnd_;
        ModelSystemState = keptModel_;
        ShaderDrawState = keptShadow_;
        GraphicsBackendKind = keptKind_;
    }

    // The program the fixed-function path built, against the stages expected: the stage count,
    // each stage's texture in the description and its states on the device.
    void ExpectProgram(const std::vector<Stage>& expected) {
        EXPECT_EQ(desc_.stageCount, static_cast<int>(expected.size()));
        for (int s = 0; s < static_cast<int>(expected.size()); ++s) {
            const Stage& e = expected[s];
            const DWORD i = static_cast<DWORD>(s);
            EXPECT_EQ(desc_.stages[s].texture, e.texture) << Name(s, "texture");
            if (e.set >= 0) {
                EXPECT_EQ(device_.Stage(i, D3DTSS_TEXCOORDINDEX), static_cast<DWORD>(e.set))
                    << Name(s, "coordinate set");
            }
            EXPECT_EQ(device_.Stage(i, D3DTSS_COLOROP), static_cast<DWORD>(e.colorOp))
                << Name(s, "colour op");
            EXPECT_EQ(device_.Stage(i, D3DTSS_COLORARG1), static_cast<DWORD>(e.colorArg1))
                << Name(s, "colour arg 1");
            EXPECT_EQ(device_.Stage(i, D3DTSS_COLORARG2), static_cast<DWORD>(e.colorArg2))
                << Name(s, "colour arg 2");
            EXPECT_EQ(device_.Stage(i, D3DTSS_ALPHAOP), static_cast<DWORD>(e.alphaOp))
                << Name(s, "alpha op");
            EXPECT_EQ(device_.Stage(i, D3DTSS_ALPHAARG1), static_cast<DWORD>(e.alphaArg1))
                << Name(s, "alpha arg 1");
            EXPECT_EQ(device_.Stage(i, D3DTSS_ALPHAARG2), static_cast<DWORD>(e.alphaArg2))
                << Name(s, "alpha arg 2");
            if (D3D9BackEnd.stageTemporaryRegister) {
                EXPECT_EQ(device_.Stage(i, D3DTSS_RESULTARG),
                          static_cast<DWORD>(e.temp ? D3DTA_TEMP : D3DTA_CURRENT))
                    << Name(s, "result");
            }
        }
    }

    // The first stage of every fixed-function material program and its terminator.
    static Stage First(HandleValue texture) {
        return {texture, 0, MODULATE, TEXTURE, DIFFUSE, MODULATE, TEXTURE, DIFFUSE};
    }
    static Stage Terminator() {
        return {0, 0, DISABLE, TEXTURE, DIFFUSE, DISABLE, TEXTURE, DIFFUSE};
    }

    StateDevice device_;
    ModelTexture textures_[8]{};
    ModelHandleData model_{};
    ModelFrame frame_{};
    ModelBaseMaterial base_{};
    ModelMaterial material_{};
    ModelMesh mesh_{};
    D3D9UserBlendInfo desc_{};
    D3D9BackEndRecord keptBackEnd_{};
    ModelSystemStateData keptModel_{};
    ShaderDrawStateData keptShadow_{};
    int keptKind_ = 0;
};

// A standard material: diffuse layer 1 modulated by the vertex colour, then the terminator; a
// second layer is blended in by its blend type; a material without layers draws the white
// no-texture graph.
TEST_F(D3D9ModelTextureStagesTest, AStandardMaterialBlendsItsSecondLayerByItsType) {
    MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 0);
    ExpectProgram({First(kGraphBase), Terminator()});

    material_.DiffuseLayerCount = 2;
    material_.DiffuseTexture2 = 3;
    const std::pair<int, int> blends[] = {
        {0, BLENDTEXTUREALPHA}, {1, ADD}, {2, MODULATE}, {3, MODULATE2X}, {7, BLENDTEXTUREALPHA}};
    for (const auto& [type, op] : blends) {
        SCOPED_TRACE("second layer blend " + std::to_string(type));
        material_.DiffuseBlend2 = type;
        MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 0);
        ExpectProgram({First(kGraphBase),
                       {kGraphBase + 3, 1, op, TEXTURE, CURRENT, SELECTARG1, CURRENT, CURRENT},
                       Terminator()});
    }

    material_.DiffuseLayerCount = 0;
    MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 0);
    ExpectProgram({First(kWhite), Terminator()});
}

// A texture factor other than opaque white adds a stage before the terminator: for the
// multiply-alpha blend mode (the mesh's override first, else the material's) the colour fades to
// the factor's alpha, for every other mode the alpha is multiplied by it.
TEST_F(D3D9ModelTextureStagesTest, ATextureFactorAddsAStageBeforeTheTerminator) {
    desc_.textureFactor = 0x80FFFFFF;
    const Stage alpha{0, 0, SELECTARG1, CURRENT, DIFFUSE, MODULATE, CURRENT, TFACTOR};
    const Stage fade{0, 0, BLENDFACTORALPHA, CURRENT, TFACTOR, SELECTARG1, CURRENT, DIFFUSE};
    struct Case {
        int material, override;
        Stage factor;
    };
    const Case cases[] = {
        {DX_BLEND_ALPHA, -1, alpha},
        {DX_BLEND_MULTIPLY_ALPHA, -1, fade},
        {DX_BLEND_ALPHA, DX_BLEND_MULTIPLY_ALPHA, fade},
        {DX_BLEND_MULTIPLY_ALPHA, DX_BLEND_ADD, alpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.material) + " override " + std::to_string(c.override));
        material_.BlendMode = c.material;
        mesh_.BlendModeOverride = c.override;
        MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 0);
        ExpectProgram({First(kGraphBase), c.factor, Terminator()});
        MV1_D3D9_SetupPlainTextureStages(&desc_, &mesh_, 0);
        ExpectProgram({First(kWhite), c.factor, Terminator()});
    }
}

// Toon type 1 with the default gradations (-1 and -2) and both gradation blends 0: on a device
// without the temporary register the two gradations are blended by their alpha one after the
// other; with it the diffuse result waits in the temporary register while the specular colour is
// modulated by its gradation, and the two are then blended by the current alpha (gradation blend
// 0) or added (1).
TEST_F(D3D9ModelTextureStagesTest, AToonMaterialBuildsItsGradationStagesByTheDevice) {
    base_.MaterialType = 1;
    material_.ToonDiffuseGradTexture = -1;
    material_.ToonSpecularGradTexture = -2;
    desc_.textureFactor = 0x80FFFFFF;
    const Stage factor{0, 0, SELECTARG1, CURRENT, DIFFUSE, MODULATE, CURRENT, TFACTOR};

    MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 1);
    ExpectProgram(
        {First(kGraphBase),
         {kToonRamp, 1, BLENDTEXTUREALPHA, TEXTURE, CURRENT, SELECTARG1, CURRENT, CURRENT},
         {kToonGradation, 2, BLENDTEXTUREALPHA, TEXTURE, CURRENT, SELECTARG1, CURRENT, CURRENT},
         factor,
         Terminator()});

    D3D9BackEnd.stageTemporaryRegister = 1;
    for (const float blend : {0.0f, 1.0f}) {
        SCOPED_TRACE(blend);
        material_.ToonSpecularGradBlend = blend;
        MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 1);
        const Stage last =
            blend == 0.0f ? Stage{0, 0, BLENDCURRENTALPHA, CURRENT, TEMP, SELECTARG1, TEMP, CURRENT}
                          : Stage{0, 0, ADD, TEMP, CURRENT, SELECTARG1, TEMP, CURRENT};
        ExpectProgram(
            {First(kGraphBase),
             {kToonRamp, 1, BLENDTEXTUREALPHA, TEXTURE, CURRENT, SELECTARG1, CURRENT, CURRENT,
              true},
             {kToonGradation, 2, MODULATE, TEXTURE, SPECULAR, SELECTARG1, CURRENT, CURRENT},
             last,
             factor,
             Terminator()});
    }
}

// Without the temporary register a specular gradation added (blend 1) always takes the default
// toon graph of its index (none, -1, for a texture of the model), and a diffuse gradation that is
// a model texture modulates with blend 2.
TEST_F(D3D9ModelTextureStagesTest,
       WithoutTheTemporaryRegisterAnAddedSpecularGradationIsTheDefault) {
    base_.MaterialType = 1;
    material_.ToonDiffuseGradTexture = 4;
    material_.ToonDiffuseGradBlend = 2.0f;
    material_.ToonSpecularGradTexture = 5;
    material_.ToonSpecularGradBlend = 1.0f;
    MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 0);
    ExpectProgram({First(kGraphBase),
                   {kGraphBase + 4, 1, MODULATE, TEXTURE, CURRENT, SELECTARG1, CURRENT, CURRENT},
                   {-1, 2, ADD, TEXTURE, CURRENT, SELECTARG1, CURRENT, CURRENT},
                   Terminator()});
    // The gradation and sphere stages clamp on every axis; a gradation that is a model texture
    // keeps that texture's filters (linear here).
    for (DWORD s : {1u, 2u})
        for (D3DSAMPLERSTATETYPE t : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW})
            EXPECT_EQ(device_.Sampler(s, t), static_cast<DWORD>(D3DTADDRESS_CLAMP))
                << s << " " << t;
    EXPECT_EQ(device_.Sampler(1, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
    EXPECT_EQ(device_.Sampler(1, D3DSAMP_MAGFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
}

// Toon type 2: the sphere map first (added or modulated by its blend; blend 3 leaves it out), then
// the diffuse gradation (the white no-texture graph stands for a default one), then the specular
// colour added in a stage without texture that keeps the coordinate set it had.
TEST_F(D3D9ModelTextureStagesTest, AType2MaterialAddsTheSphereMapAndTheSpecularColour) {
    base_.MaterialType = 2;
    material_.SphereMapTexture = 6;
    material_.ToonDiffuseGradTexture = 4;
    material_.ToonDiffuseGradBlend = 0.0f;
    const Stage gradation{kGraphBase + 4, 1,          BLENDTEXTUREALPHA, TEXTURE,
                          CURRENT,        SELECTARG1, CURRENT,           CURRENT};
    // The coordinate set of the specular stage is left as it was: the test sets it first.
    device_.SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 6);
    D3D9StateCache.stages[3].texCoordIndex = 6;
    for (const auto& [blend, op] : {std::pair<float, int>{1.0f, ADD}, {2.0f, MODULATE}}) {
        SCOPED_TRACE(blend);
        material_.SphereMapBlend = blend;
        MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 0);
        ExpectProgram({First(kGraphBase),
                       {kGraphBase + 6, 2, op, TEXTURE, CURRENT, SELECTARG1, CURRENT, CURRENT},
                       gradation,
                       {0, 6, ADD, SPECULAR, CURRENT, SELECTARG1, CURRENT, CURRENT},
                       Terminator()});
    }
    material_.SphereMapBlend = 3.0f;
    MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 0, 0);
    Stage specular{0, -1, ADD, SPECULAR, CURRENT, SELECTARG1, CURRENT, CURRENT};
    Stage shiftedGradation = gradation;
    ExpectProgram({First(kGraphBase), shiftedGradation, specular, Terminator()});
}

// With the built-in shaders the stages only carry textures: always eleven of them, each in its
// fixed place, no operation sent, the coordinate sets put back to the stage numbers.
TEST_F(D3D9ModelTextureStagesTest, TheShaderPathPlacesEachTextureInItsStage) {
    struct Case {
        const char* name;
        int type, normalMap, specularLayers, layers, sphere, diffuseGrad, specularGrad;
        std::vector<HandleValue> textures;  // stages 0 to 10
    };
    const Case cases[] = {
        {"standard", 0, 0, 0, 1, -1, 0, 0, {kGraphBase, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"standard, all maps",
         0,
         1,
         1,
         2,
         -1,
         0,
         0,
         {kGraphBase, kGraphBase + 2, kGraphBase + 5, 0, 0, 0, 0, kGraphBase + 3, kShadowMap, 0,
          kShadowMap + 2}},
        {"toon 1, defaults",
         1,
         0,
         0,
         1,
         6,
         -1,
         -2,
         {kGraphBase, 0, kWhite, kToonRamp, kToonGradation, kGraphBase + 6, 0, 0, kShadowMap, 0,
          kShadowMap + 2}},
        {"toon 2, defaults",
         2,
         0,
         0,
         0,
         -1,
         -1,
         -1,
         {kWhite, 0, kWhite, kWhite, kToonRamp, 0, 0, 0, kShadowMap, 0, kShadowMap + 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base_.MaterialType = c.type;
        base_.NormalMapCount = c.normalMap;
        base_.NormalMapTexture = 2;
        material_.SpecularLayerCount = c.specularLayers;
        material_.SpecularTexture = 5;
        material_.DiffuseLayerCount = c.layers;
        material_.DiffuseTexture2 = 3;
        material_.SphereMapTexture = c.sphere;
        material_.ToonDiffuseGradTexture = c.diffuseGrad;
        material_.ToonSpecularGradTexture = c.specularGrad;
        const bool shadows = c.textures[8] != 0;
        ShaderDrawState.ShadowMapUse[0] = shadows ? kShadowMap : 0;
        ShaderDrawState.ShadowMapUse[2] = shadows ? kShadowMap + 2 : 0;
        device_.stages.clear();
        D3D9StateCache = {};
        MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, 1, 0);
        EXPECT_EQ(desc_.stageCount, 11);
        for (int s = 0; s < 11; ++s) {
            EXPECT_EQ(desc_.stages[s].texture, c.textures[s]) << Name(s, "texture");
            EXPECT_EQ(desc_.stages[s].texCoordIndex, s < 6 ? s : 0) << Name(s, "set");
            EXPECT_EQ(desc_.stages[s].colorOp, -1) << Name(s, "colour op");
            EXPECT_EQ(desc_.stages[s].alphaOp, -1) << Name(s, "alpha op");
        }
        for (const auto& [key, value] : device_.stages) {
            EXPECT_NE(key.second, static_cast<DWORD>(D3DTSS_COLOROP)) << key.first;
            EXPECT_NE(key.second, static_cast<DWORD>(D3DTSS_ALPHAOP)) << key.first;
            if (key.second == D3DTSS_TEXCOORDINDEX) {
                EXPECT_EQ(value, key.first);
            }
        }
    }
    // The untextured variant: three stages, the white graph in the first.
    MV1_D3D9_SetupPlainTextureStages(&desc_, &mesh_, 1);
    EXPECT_EQ(desc_.stageCount, 3);
    EXPECT_EQ(desc_.stages[0].texture, kWhite);
    EXPECT_EQ(desc_.stages[1].texture, 0);
}

// A model texture's sampler: its own U and V address modes, W clamped, and the filters of its
// filter mode.
TEST_F(D3D9ModelTextureStagesTest, AModelTexturesSamplerFollowsItsModes) {
    textures_[0].AddressU = D3DTADDRESS_MIRROR;
    textures_[0].AddressV = D3DTADDRESS_WRAP;
    const std::tuple<int, DWORD, DWORD, DWORD> modes[] = {
        {0, D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
        {1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
        {2, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
    };
    for (const auto& [mode, minFilter, magFilter, mipFilter] : modes) {
        SCOPED_TRACE(mode);
        textures_[0].FilterMode = mode;
        for (int shader : {0, 1}) {
            device_.samplers.clear();
            D3D9StateCache = {};
            MV1_D3D9_SetupMaterialTextures(&desc_, &mesh_, shader, 0);
            EXPECT_EQ(device_.Sampler(0, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_MIRROR));
            EXPECT_EQ(device_.Sampler(0, D3DSAMP_ADDRESSV), static_cast<DWORD>(D3DTADDRESS_WRAP));
            EXPECT_EQ(device_.Sampler(0, D3DSAMP_ADDRESSW), static_cast<DWORD>(D3DTADDRESS_CLAMP));
            EXPECT_EQ(device_.Sampler(0, D3DSAMP_MINFILTER), minFilter);
            EXPECT_EQ(device_.Sampler(0, D3DSAMP_MAGFILTER), magFilter);
            EXPECT_EQ(device_.Sampler(0, D3DSAMP_MIPFILTER), mipFilter);
        }
    }
}

}  // namespace
}  // namespace ZiDaz
