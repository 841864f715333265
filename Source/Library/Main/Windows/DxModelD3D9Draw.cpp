// The Direct3D 9 mesh drawing of the model module: a mesh's material, blending and texture stages,
// then its triangle lists through the built-in model shaders from the device buffers, or through
// the fixed-function pipeline from system-memory copies that are skinned (and, for toon
// materials, lit) on the processor; then the toon outline pass.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxLog.h"
#include "Main/DxMaterialParams.h"
#include "Main/DxMemImg.h"
#include "Main/DxModel.h"
#include "Main/DxModelDraw.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ModelDraw.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StageBlend.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Texture.h"

namespace ZiDaz {

namespace {

// The values are those of Direct3D 9's D3DTA_ texture arguments, so they can go to the device as
// they are. The type is a signed 16-bit one because the stage fields also take -1 for an entry
// that is left unset.
enum : std::int16_t {
    kArgDiffuse = 0,
    kArgCurrent = 1,
    kArgTexture = 2,
    kArgFactor = 3,
    kArgSpecular = 4,
    kArgTemp = 5,
    kArgAlphaReplicate = 0x20,  // the argument's alpha in all four channels
};
// The values are those of Direct3D 9's D3DTOP_ operations. The three blend operations mix argument
// 1 and argument 2 by an alpha: argument 1 × a + argument 2 × (1 - a), with a taken from the
// texture, the factor or the current colour.
enum : std::int16_t {
    kOpDisable = 1,
    kOpSelect1 = 2,
    kOpModulate = 4,
    kOpModulate2x = 5,
    kOpAdd = 7,
    kOpBlendTextureAlpha = 13,
    kOpBlendFactorAlpha = 14,
    kOpBlendCurrentAlpha = 16,
};

// An override of -1 means that the mesh has none and the material's own mode counts. Mode 0 is
// therefore a real override.
int BlendModeOf(const ModelMesh* mesh) {
    return mesh->BlendModeOverride != -1 ? mesh->BlendModeOverride : mesh->Material->BlendMode;
}

int BlendParamOf(const ModelMesh* mesh) {
    return mesh->BlendParamOverride != -1 ? mesh->BlendParamOverride : mesh->Material->BlendParam;
}

// The blend parameter times the mesh's opacity becomes the alpha, above a white RGB. With
// parameter 255 and opacity 0.5 the product 127.5 is cut to 127, giving 0x7FFFFFFF. The clamp
// keeps the value within the top byte. At full strength the result is 0xFFFFFFFF, which
// FinishFixedStages takes as a sign that no factor stage is needed.
DWORD TextureFactorOf(const ModelMesh* mesh) {
    const int alpha =
        static_cast<int>(static_cast<float>(BlendParamOf(mesh)) * mesh->State.DerivedOpacity);
    return static_cast<DWORD>(std::clamp(alpha, 0, 255)) << 24 | 0x00FFFFFFu;
}

// Fills a whole stage and resets resultArg to 0, so a caller that wants the result in the
// temporary register has to set resultArg after this call.
void SetStage(D3D9BlendStage& s, std::intptr_t texture, int set, std::int16_t colorOp,
              std::int16_t colorArg1, std::int16_t colorArg2, std::int16_t alphaOp,
              std::int16_t alphaArg1, std::int16_t alphaArg2) {
    s.texture = texture;
    s.texCoordIndex = set;
    s.resultArg = 0;
    s.colorOp = colorOp;
    s.colorArg1 = colorArg1;
    s.colorArg2 = colorArg2;
    s.alphaOp = alphaOp;
    s.alphaArg1 = alphaArg1;
    s.alphaArg2 = alphaArg2;
}

// A stage that only carries a texture (the shader path).
void TextureOnly(D3D9BlendStage& s, std::intptr_t texture, int set) {
    SetStage(s, texture, set, -1, -1, -1, -1, -1, -1);
}

// Makes the no-texture graphs on first use; a negative handle means that they do not exist yet.
// The scene is opened again after making them, because the draw calls that follow have to lie
// between BeginScene and EndScene.
HandleValue WhiteGraph() {
    if (ModelSystemState.NoTextureWhiteGraph < 0) {
        CreateNoTextureGraphs();
        G_D3D9_OpenScene();
    }
    return ModelSystemState.NoTextureWhiteGraph;
}

// A negative index is the material's way of saying "no texture" and gives null. The upper end is
// not tested: the index has to lie within the model's texture array.
const ModelTexture* TextureAt(const ModelMesh* mesh, int index) {
    const ModelHandleData* model = mesh->Frame->Model;
    if (index < 0 || model == nullptr || model->Textures == nullptr) return nullptr;
    return &model->Textures[index];
}

// The first source present wins: a graph set by the user, then a replacement, then the base
// texture's merged graph, then its own. Null textures and textures without a base give 0, which
// binds no texture.
HandleValue GraphOf(const ModelTexture* t) {
    if (t == nullptr) return 0;
    if (t->UserGraphSet) return t->UserGraph;
    if (t->ReplacementGraphMade) return t->ReplacementGraph;
    const ModelBaseTexture* b = t->BaseTexture;
    if (b == nullptr) return 0;
    return b->UsesMergedGraph ? b->MergedGraph : b->Graph;
}

// Follows the order of GraphOf with two differences: a replacement marked as not for spheres is
// passed over, and a blank base texture gives a neutral graph.
HandleValue SphereGraphOf(const ModelTexture* t, float sphereBlend) {
    if (t == nullptr) return 0;
    if (t->UserGraphSet) return t->UserGraph;
    if (t->ReplacementGraphMade && !t->ReplacementNotForSphere) return t->ReplacementGraph;
    const ModelBaseTexture* b = t->BaseTexture;
    if (b == nullptr) return 0;
    if (b->UsesMergedGraph) return b->MergedGraph;
    if (b->Blank) {
        if (ModelSystemState.NoTextureWhiteGraph < 0) WhiteGraph();
        // Blend 2.0 multiplies, so white leaves the colour as it is; for an added sphere map the
        // neutral colour is black. WhiteGraph is called above for its side effect of making the
        // no-texture graphs.
        return sphereBlend == 2.0f ? ModelSystemState.NoTextureWhiteGraph
                                   : ModelSystemState.NoTextureBlackGraph;
    }
    return b->Graph;
}

// Filter mode 0 is point, 1 is linear, 2 is anisotropic. Mode 2 alone turns on filtering between
// mip levels; with D3DTEXF_NONE the device reads just the top level. Magnification stays linear in
// mode 2. A null texture leaves the sampler as it was.
void SamplerOf(const ModelTexture* t, int sampler) {
    if (t == nullptr) return;
    G_D3D9_ChangeTextureAddressUVW(t->AddressU, t->AddressV, D3DTADDRESS_CLAMP, sampler);
    const DWORD minFilter = t->FilterMode == 0   ? D3DTEXF_POINT
                            : t->FilterMode == 1 ? D3DTEXF_LINEAR
                                                 : D3DTEXF_ANISOTROPIC;
    const DWORD magFilter = t->FilterMode == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    const DWORD mipFilter = t->FilterMode == 2 ? D3DTEXF_LINEAR : D3DTEXF_NONE;
    G_D3D9_ChangeSamplerFilter(sampler, D3DSAMP_MINFILTER, minFilter);
    G_D3D9_ChangeSamplerFilter(sampler, D3DSAMP_MAGFILTER, magFilter);
    G_D3D9_ChangeSamplerFilter(sampler, D3DSAMP_MIPFILTER, mipFilter);
}

// The mip filter is not touched, so the sampler keeps the one set last.
void ClampLinear(int sampler) {
    G_D3D9_ChangeTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP,
                                   sampler);
    G_D3D9_ChangeSamplerFilter(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    G_D3D9_ChangeSamplerFilter(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
}

// The toon gradation and sphere stages of the fixed-function program: clamped on every axis,
// with the filters of the model texture they show (a default gradation has none of its own).
void ClampWithFilters(const ModelTexture* t, int sampler) {
    // SamplerOf also sends the texture's own address modes, so the clamp has to come after it. For
    // a null texture SamplerOf does nothing and just the clamp is sent.
    SamplerOf(t, sampler);
    G_D3D9_ChangeTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP,
                                   sampler);
}

// The diffuse layer 1 texture's scale, when it differs from 1 by more than 0.0001.
bool ScaledLayer(const ModelMesh* mesh, float* scaleU, float* scaleV) {
    const ModelMaterial* m = mesh->Material;
    const ModelTexture* t =
        m->DiffuseLayerCount >= 1 ? TextureAt(mesh, m->DiffuseTexture) : nullptr;
    // Returning here leaves both outputs untouched, so the caller has to initialise them;
    // SetupMaterialTextures starts them at 1.
    if (t == nullptr) return false;
    *scaleU = t->ScaleU;
    *scaleV = t->ScaleV;
    return std::fabs(t->ScaleU - 1.0f) > 0.0001f || std::fabs(t->ScaleV - 1.0f) > 0.0001f;
}

// A bytewise copy: it holds as long as Matrix4F is a plain row-by-row 4×4 float matrix like
// D3DMATRIX.
D3DMATRIX ToD3D(const Matrix4F& m) {
    D3DMATRIX d;
    std::memcpy(&d, &m, sizeof(d));
    return d;
}

// The texture factor stage and the terminator of the fixed-function programs. A premultiplied
// model's colour is then multiplied by its alpha, as the model programs do: its source is added
// whole (blend factor one), so without it the opacity would fade only what lies behind.
int FinishFixedStages(D3D9UserBlendInfo& d, const ModelMesh* mesh, int n, bool premultiplied) {
    // Each optional stage is added only below index 15, so the terminator lands at index 15 at the
    // latest.
    if (d.textureFactor != 0xFFFFFFFFu && n < 15) {
        if (BlendModeOf(mesh) == DX_BLEND_MULTIPLY_ALPHA) {
            // Result = colour × a + white × (1 - a), with a the factor's alpha. With a = 0.5 a
            // colour of 0.4 becomes 0.7, nearer to the white that leaves the target unchanged when
            // multiplied.
            SetStage(d.stages[n++], 0, 0, kOpBlendFactorAlpha, kArgCurrent, kArgFactor, kOpSelect1,
                     kArgCurrent, kArgDiffuse);
        } else {
            SetStage(d.stages[n++], 0, 0, kOpSelect1, kArgCurrent, kArgDiffuse, kOpModulate,
                     kArgCurrent, kArgFactor);
        }
    }
    if (premultiplied && n < 15) {
        // Has to follow the factor stage, because the alpha it multiplies by must already contain
        // the opacity. The alpha itself passes through unchanged.
        SetStage(d.stages[n++], 0, 0, kOpModulate, kArgCurrent,
                 static_cast<std::int16_t>(kArgCurrent | kArgAlphaReplicate), kOpSelect1,
                 kArgCurrent, kArgCurrent);
    }
    // The device stops at the first disabled stage. The returned count includes this terminator,
    // so with n = 2 the caller gets 3.
    SetStage(d.stages[n], 0, 0, kOpDisable, kArgTexture, kArgDiffuse, kOpDisable, kArgTexture,
             kArgDiffuse);
    return n + 1;
}

// Under the multiply-by-alpha blend the model programs fade the colour towards white (which
// multiplies nothing) as far as the texture factor's alpha falls short of 1, as the factor stage
// of the fixed function does (pixel register 23, x).
void SendMultiplyFade(int mode, std::uint32_t textureFactor) {
    // A factor alpha of 128 gives 1 - 128 / 255, about 0.498. The other modes send 0 rather than
    // nothing, so that a fade left by an earlier mesh does not carry over.
    const float fade = mode == DX_BLEND_MULTIPLY_ALPHA
                           ? 1.0f - static_cast<float>(textureFactor >> 24) / 255.0f
                           : 0.0f;
    const float values[4] = {fade, 0.0f, 0.0f, 0.0f};
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 0, 23, values, 1, 0);
}

// Stands in for a missing bone matrix in ShaderDraw, so the vertices bound to it keep their place.
const Matrix4x3F kIdentity4x3{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// Matrices start at vertex register 94 and take three registers each, so two of them fill 94 to
// 99. They must lie one after the other in memory.
void WriteMatrices(const Matrix4x3F* matrices, int count) {
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9VertexFloat, 0, 94, matrices, 3 * count,
                                0);
}

}  // namespace

// ---- Material state (shader numbers, material, blending) ----

bool MV1_D3D9_SetupMaterialState(ModelShaderNumbers* numbers, D3D9UserBlendInfo* desc,
                                 const ModelMesh* mesh, int* specularOut) {
    const ModelMaterial* m = mesh->Material;
    const ModelBaseMaterial* bm = m->BaseMaterial;
    const ModelBaseMesh* baseMesh = mesh->BaseMesh;
    const ModelHandleData* model = mesh->Frame->Model;
    float colours[4][4];
    std::memcpy(colours[0], m->Diffuse, 16);
    std::memcpy(colours[1], m->Ambient, 16);
    std::memcpy(colours[2], m->Specular, 16);
    std::memcpy(colours[3], m->Emissive, 16);
    // Tests the opacity before the first device call, so a false result leaves every state as it
    // was and the caller can drop the mesh. The sixteen scale factors follow the order of the
    // colours array: diffuse, ambient, specular, emissive. A diffuse alpha of 0.5 scaled by 0.5
    // gives 0.25 and is drawn.
    if (mesh->State.DerivedScaleInEffect) {
        if (m->Diffuse[3] * mesh->State.DerivedColourScale[3] <= 1e-7f) return false;
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) colours[c][k] *= mesh->State.DerivedColourScale[4 * c + k];
    } else if (m->Diffuse[3] <= 1e-7f) {
        return false;
    }
    D3DMATERIAL9 material{};
    const auto put = [](D3DCOLORVALUE& out, const float* in) {
        out.r = in[0];
        out.g = in[1];
        out.b = in[2];
        out.a = in[3];
    };
    put(material.Diffuse, colours[0]);
    put(material.Ambient, colours[1]);
    put(material.Specular, colours[2]);
    put(material.Emissive, colours[3]);
    material.Power = m->Power;
    std::memcpy(MaterialParameterBlock, m->ShadeParams, sizeof(MaterialParameterBlock));
    MaterialChanged = 1;
    D3D9StateCache.stateChanged = 1;
    G_D3D9_ChangeMaterial(&material);

    // While a shadow map is drawn, cull mode 0 and, further down, no blending take the place of
    // what the mesh asks for.
    const bool shadowMap = ShadowMapDrawingActive() != 0;
    G_D3D9_ChangeCullMode(shadowMap ? 0 : baseMesh->BackfaceCulling);
    SetDrawColorOffset(m->AddColor[0], m->AddColor[1], m->AddColor[2]);

    D3D9UserBlendInfo& d = *desc;
    // The colour factors serve the alpha channel too; -1 marks the separate alpha fields as unset.
    d.separateAlphaBlendEnable = 0;
    d.srcBlendAlpha = d.destBlendAlpha = d.blendOpAlpha = -1;
    d.alphaTestEnable = m->AlphaTestEnable;
    d.alphaRef = m->AlphaTestRef;
    d.alphaFunc = m->AlphaTestFunc;
    d.textureFactor = TextureFactorOf(mesh);
    const int mode = shadowMap ? DX_BLEND_NONE : BlendModeOf(mesh);
    SendMultiplyFade(mode, d.textureFactor);
    // Premultiplied colours already contain their alpha, so the source factor is one. With source
    // alpha they would be weighed twice.
    const int pmaSource = model->PremultipliedAlpha ? D3DBLEND_ONE : D3DBLEND_SRCALPHA;
    const auto blend = [&d](int source, int destination, int operation) {
        d.alphaBlendEnable = 1;
        d.srcBlend = source;
        d.destBlend = destination;
        d.blendOp = operation;
    };
    switch (mode) {
        // Blending is off, so the factors have no effect. They repeat what the state cache holds,
        // so that the descriptor asks for no other change than switching blending off.
        case DX_BLEND_NONE:
            d.alphaBlendEnable = 0;
            d.srcBlend = D3D9StateCache.srcBlend;
            d.destBlend = D3D9StateCache.destBlend;
            d.blendOp = D3D9StateCache.blendOp;
            break;
        case DX_BLEND_ALPHA:
            blend(pmaSource, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
            break;
        case DX_BLEND_ADD:
            blend(pmaSource, D3DBLEND_ONE, D3DBLENDOP_ADD);
            break;
        // Reverse subtraction takes the source from the target: result = target - source × factor.
        case DX_BLEND_SUBTRACT:
            blend(pmaSource, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT);
            break;
        // Result = target × source colour. Alpha has no part in this equation, which is why the
        // multiply-by-alpha mode gets its fading from the shader constant of SendMultiplyFade or
        // from the factor stage.
        case DX_BLEND_MULTIPLY:
        case DX_BLEND_MULTIPLY_ALPHA:
            blend(D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD);
            break;
        case DX_BLEND_INVERT_SOURCE:
            blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD);
            break;
        case DX_BLEND_SOURCE_COPY:
            blend(D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD);
            break;
        default:
            break;
    }
    d.stageCount = m->DiffuseLayerCount;

    const bool shaders = GraphicsSystemState.ShadersUsable == 1;
    const int type = bm->MaterialType;
    // Specular is on when the vertices carry the colour or when a scaled material component
    // exceeds 1e-5, so a specular colour scaled down to black turns it off.
    int specular = baseMesh->UseVertexSpecular || colours[2][0] > 1e-5f || colours[2][1] > 1e-5f ||
                           colours[2][2] > 1e-5f
                       ? 1
                       : 0;
    // Without shaders the toon types get their specular colour from the processor lighting, and
    // their texture stages apply it. The device's specular switch would add it once more after the
    // last stage.
    if ((type == 1 || type == 2) && !shaders) specular = 0;
    *specularOut = specular;
    G_D3D9_ChangeSpecularEnable(specular);
    // The processor lighting writes toon colours into the vertices, so here both colours are read
    // from there whatever the mesh's own flags say.
    if (!shaders && (type == 1 || type == 2)) {
        G_D3D9_ChangeDiffuseMaterialSource(1);
        G_D3D9_ChangeSpecularMaterialSource(1);
    } else {
        G_D3D9_ChangeDiffuseMaterialSource(baseMesh->UseVertexDiffuse ? 1 : 0);
        G_D3D9_ChangeSpecularMaterialSource(baseMesh->UseVertexSpecular ? 1 : 0);
    }
    // Types 1 to 8 turn the device's lighting off; the others follow the front end's switch.
    // MV1_D3D9_DrawMesh sets lighting back from that switch after the outline pass.
    if (type >= 1 && type <= 8) {
        G_D3D9_ChangeLighting(0);
    } else {
        SwitchLighting(GraphicsSystemState.Lights.LightingDisabled ? 0 : 1);
    }
    // Comes last because it needs the final specular value. The shader numbers it completes choose
    // the programs for the mesh's lists.
    ModelAddMaterialShaderFeatures(numbers, mesh, specular);
    return true;
}

void MV1_D3D9_SetupOutlineState(D3D9UserBlendInfo* desc, const ModelMesh* mesh, float width) {
    const ModelMaterial* m = mesh->Material;
    // Everything but the diffuse colour stays zero, so ambient, specular and emissive add nothing
    // to the outline.
    D3DMATERIAL9 material{};
    material.Diffuse =
        D3DCOLORVALUE{m->OutlineColor[0], m->OutlineColor[1], m->OutlineColor[2], 1.0f};
    MaterialChanged = 1;
    D3D9StateCache.stateChanged = 1;
    G_D3D9_ChangeMaterial(&material);
    // The width fills all four components of vertex register 42, where the outline programs get
    // it. The fixed-function path receives it through ModelFillOutlineVertices instead.
    const float widths[4] = {width, width, width, width};
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9VertexFloat, 2, 42, widths, 1, 1);
    // The faces turned to the viewer are culled, so the widened copy does not cover the mesh and
    // shows as a rim around it.
    G_D3D9_ChangeCullMode(2);
    SetDrawColorOffset(m->AddColor[0], m->AddColor[1], m->AddColor[2]);
    D3D9UserBlendInfo& d = *desc;
    d.alphaTestEnable = m->AlphaTestEnable;
    d.alphaRef = m->AlphaTestRef;
    d.alphaFunc = m->AlphaTestFunc;
    d.textureFactor = TextureFactorOf(mesh);
    SendMultiplyFade(BlendModeOf(mesh), d.textureFactor);
    const auto blend = [&d](int source, int destination) {
        d.alphaBlendEnable = 1;
        d.srcBlend = source;
        d.destBlend = destination;
        d.blendOp = D3DBLENDOP_ADD;
    };
    // A premultiplied model's outline colour is already weighed by its alpha (the programs
    // multiply it, the fixed function's plain stages too): weighed again by the blend, it would
    // show fainter than its mesh and than Direct3D 11 draws it.
    const int pmaSource = mesh->Frame->Model->PremultipliedAlpha ? D3DBLEND_ONE : D3DBLEND_SRCALPHA;
    // The descriptor is the one the main pass filled, so a mode without a case here, such as
    // subtract or source copy, keeps the blending that MV1_D3D9_SetupMaterialState chose.
    switch (BlendModeOf(mesh)) {
        case DX_BLEND_NONE:
            d.alphaBlendEnable = 0;
            d.srcBlend = D3D9StateCache.srcBlend;
            d.destBlend = D3D9StateCache.destBlend;
            d.blendOp = D3DBLENDOP_ADD;
            break;
        case DX_BLEND_ALPHA:
            blend(pmaSource, D3DBLEND_INVSRCALPHA);
            break;
        case DX_BLEND_INVERT_SOURCE:
            blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
            break;
        case DX_BLEND_ADD:
            blend(pmaSource, D3DBLEND_ONE);
            break;
        case DX_BLEND_MULTIPLY:
        case DX_BLEND_MULTIPLY_ALPHA:
            blend(D3DBLEND_ZERO, D3DBLEND_SRCCOLOR);
            break;
        default:
            break;
    }
    d.stageCount = 1;
    // The outline has its own flat colour, so neither the lights nor a specular term may change
    // it.
    G_D3D9_ChangeSpecularEnable(0);
    G_D3D9_ChangeLighting(0);
}

// ---- Texture stages ----

void MV1_D3D9_SetupMaterialTextures(D3D9UserBlendInfo* desc, const ModelMesh* mesh, int shader,
                                    int specular) {
    const ModelMaterial* m = mesh->Material;
    const ModelBaseMaterial* bm = m->BaseMaterial;
    const ModelFrame* frame = mesh->Frame;
    const int type = bm->MaterialType;
    // Repeated here because the caller decides specular once per mesh. Even with shaders usable, a
    // toon list can fall back to the fixed function, where its stages apply the specular colour
    // themselves.
    if (!shader && (type == 1 || type == 2)) specular = 0;
    G_D3D9_ChangeSpecularEnable(specular);
    float scaleU = 1.0f, scaleV = 1.0f;
    const bool scaled = ScaledLayer(mesh, &scaleU, &scaleV);
    D3D9UserBlendInfo& d = *desc;
    const ModelTexture* layer1 =
        m->DiffuseLayerCount >= 1 ? TextureAt(mesh, m->DiffuseTexture) : nullptr;
    // A material without a diffuse layer draws with white, which leaves the lit colour unchanged
    // when multiplied.
    const HandleValue layer1Graph = m->DiffuseLayerCount == 0 ? WhiteGraph() : GraphOf(layer1);

    if (shader) {
        // Two registers, one for U and one for V. They hold the first two columns of the matrix,
        // because Direct3D multiplies row vectors from the left.
        float transform[8] = {1, 0, 0, 0, 0, 1, 0, 0};
        if (frame->TexTransformSet || scaled) {
            // The frame's matrix counts only when TexTransformSet says so, else the scale starts
            // from the identity. With ScaleU 2 and no frame transform the U register becomes (2,
            // 0, 0, 0).
            Matrix4F t = frame->TexTransform;
            if (!frame->TexTransformSet) SetIdentityMatrix(&t);
            if (scaled) {
                t.m[0][0] *= scaleU;
                t.m[1][1] *= scaleV;
            }
            for (int r = 0; r < 4; ++r) {
                transform[r] = t.m[r][0];
                transform[4 + r] = t.m[r][1];
            }
        }
        // Sent for the identity too, or the transform of an earlier mesh would stay in the
        // registers.
        G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9VertexFloat, 2, 88, transform, 2, 1);
        // Empties the slots first, then fills those the material uses: 0 diffuse, 1 normal map, 2
        // specular, 3 and 4 the toon gradations, 5 sphere map, 6 brightness volume, 7 second
        // diffuse layer, 8 to 10 shadow maps. Without this a texture of an earlier setup could
        // stay in a slot.
        for (int s = 0; s < 12; ++s) TextureOnly(d.stages[s], 0, s < 6 ? s : 0);
        TextureOnly(d.stages[0], layer1Graph, 0);
        if (layer1 != nullptr) SamplerOf(layer1, 0);
        if (bm->NormalMapCount != 0) {
            const ModelTexture* t = TextureAt(mesh, bm->NormalMapTexture);
            TextureOnly(d.stages[1], GraphOf(t), 1);
            SamplerOf(t, 1);
        }
        if (m->SpecularLayerCount != 0) {
            const ModelTexture* t = TextureAt(mesh, m->SpecularTexture);
            TextureOnly(d.stages[2], GraphOf(t), 2);
            // A toon material without a specular texture gets white in slot 2, so that a
            // multiplication by it changes nothing.
            SamplerOf(t, 2);
        } else if (type == 1 || type == 2) {
            TextureOnly(d.stages[2], WhiteGraph(), 2);
        }
        if (type == 1 || type == 2) {
            // A negative index means no gradation texture of the model's own. Type 1 then passes
            // that index on to pick a default gradation, while type 2 takes plain white.
            if (m->ToonDiffuseGradTexture < 0) {
                TextureOnly(
                    d.stages[3],
                    type == 1 ? GetDefaultToonTexture(m->ToonDiffuseGradTexture) : WhiteGraph(), 3);
            } else {
                const ModelTexture* t = TextureAt(mesh, m->ToonDiffuseGradTexture);
                TextureOnly(d.stages[3], GraphOf(t), 3);
                SamplerOf(t, 3);
            }
            if (m->ToonSpecularGradTexture < 0) {
                TextureOnly(d.stages[4], GetDefaultToonTexture(m->ToonSpecularGradTexture), 4);
            } else {
                const ModelTexture* t = TextureAt(mesh, m->ToonSpecularGradTexture);
                TextureOnly(d.stages[4], GraphOf(t), 4);
                SamplerOf(t, 4);
            }
            if (m->SphereMapTexture >= 0) {
                const ModelTexture* t = TextureAt(mesh, m->SphereMapTexture);
                TextureOnly(d.stages[5], SphereGraphOf(t, m->SphereMapBlend), 5);
                SamplerOf(t, 5);
            }
            ClampLinear(6);
            // Pixel register 6 takes the outline colour and register 7 the reciprocal of the width
            // in all four components: a width of 0.5 is sent as 2.
            const float outline[8] = {m->OutlineColor[0],     m->OutlineColor[1],
                                      m->OutlineColor[2],     m->OutlineColor[3],
                                      1.0f / m->OutlineWidth, 1.0f / m->OutlineWidth,
                                      1.0f / m->OutlineWidth, 1.0f / m->OutlineWidth};
            G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 2, 6, outline, 2, 1);
        }
        if (m->DiffuseLayerCount >= 2) {
            const ModelTexture* t = TextureAt(mesh, m->DiffuseTexture2);
            TextureOnly(d.stages[7], GraphOf(t), 0);
            SamplerOf(t, 7);
        }
        // A handle above 0 marks a shadow map in use. Its slot number is kept: with just the third
        // map in use, stage 10 is filled and stages 8 and 9 stay empty.
        for (int slot = 0; slot < 3; ++slot) {
            const HandleValue map = ShaderDrawState.ShadowMapUse[slot];
            if (map > 0) {
                TextureOnly(d.stages[8 + slot], map, 0);
                ClampLinear(8 + slot);
            }
        }
        // Covers slots 0 to 10; the twelfth stage cleared above is not sent.
        d.stageCount = 11;
        G_D3D9_ChangeUserBlend(&d, 1, 1, 1);
        // The brightness volume is a raw texture without a graph handle, so the descriptor cannot
        // name it. It has to be bound after G_D3D9_ChangeUserBlend, which has just handled stage 6
        // as empty. The cache entry is written as well to keep it in step with the device.
        if (type == 1 && d.stages[6].texture == 0 && D3D9TextureState.BrightnessVolume != nullptr) {
            G_D3D9_SetTexture(6, D3D9TextureState.BrightnessVolume);
            D3D9StateCache.stages[6].texture = D3D9TextureState.BrightnessVolume;
        }
        G_D3D9_ResetTexCoordIndices();
        return;
    }

    // The fixed-function program.
    for (int stage = 0; stage < 4; ++stage) {
        if (scaled) {
            Matrix4F t = frame->TexTransform;
            if (!frame->TexTransformSet) SetIdentityMatrix(&t);
            t.m[0][0] *= scaleU;
            t.m[1][1] *= scaleV;
            const D3DMATRIX dm = ToD3D(t);
            G_D3D9_ChangeTextureTransform(1, &dm, stage);
        } else {
            const D3DMATRIX dm = ToD3D(frame->TexTransform);
            G_D3D9_ChangeTextureTransform(frame->TexTransformSet ? 1 : 0, &dm, stage);
        }
    }
    // The descriptor may still hold the stages of the shader path, set up for another list of the
    // same mesh.
    std::memset(d.stages, 0, sizeof(d.stages));
    SetStage(d.stages[0], layer1Graph, 0, kOpModulate, kArgTexture, kArgDiffuse, kOpModulate,
             kArgTexture, kArgDiffuse);
    if (layer1 != nullptr) SamplerOf(layer1, 0);
    int n = 1;
    // Blend 1 adds, 2 multiplies, 3 multiplies and doubles, and other values mix by the layer's
    // own alpha. The alpha operation keeps the first layer's alpha, so the second one cannot
    // change the opacity. Toon materials skip this stage.
    if (type != 1 && type != 2 && m->DiffuseLayerCount >= 2) {
        const ModelTexture* t = TextureAt(mesh, m->DiffuseTexture2);
        const std::int16_t op = m->DiffuseBlend2 == 1   ? kOpAdd
                                : m->DiffuseBlend2 == 2 ? kOpModulate
                                : m->DiffuseBlend2 == 3 ? kOpModulate2x
                                                        : kOpBlendTextureAlpha;
        SetStage(d.stages[n], GraphOf(t), 1, op, kArgTexture, kArgCurrent, kOpSelect1, kArgCurrent,
                 kArgCurrent);
        SamplerOf(t, n);
        ++n;
    }
    // Sphere maps are drawn here for type 2 alone, and blend 3.0 leaves them out. The stage reads
    // coordinate set 2 and lets the alpha through.
    if (type == 2 && m->SphereMapTexture >= 0 && m->SphereMapBlend != 3.0f) {
        const ModelTexture* t = TextureAt(mesh, m->SphereMapTexture);
        const std::int16_t op = m->SphereMapBlend == 1.0f ? kOpAdd : kOpModulate;
        SetStage(d.stages[n], SphereGraphOf(t, m->SphereMapBlend), 2, op, kArgTexture, kArgCurrent,
                 kOpSelect1, kArgCurrent, kArgCurrent);
        ClampWithFilters(t, n);
        ++n;
    }
    if (type == 1 || type == 2) {
        const ModelTexture* diffuseGradTexture = TextureAt(mesh, m->ToonDiffuseGradTexture);
        const HandleValue diffuseGrad = m->ToonDiffuseGradTexture < 0
                                            ? GetDefaultToonTexture(m->ToonDiffuseGradTexture)
                                            : GraphOf(diffuseGradTexture);
        const int toonDiffuse = n;
        // The gradation reads coordinate set 1. The colour operation starts unset at -1 and is
        // chosen just below: 0.0 mixes by the gradation's alpha, 2.0 multiplies.
        SetStage(d.stages[n], diffuseGrad, 1, -1, kArgTexture, kArgCurrent, kOpSelect1, kArgCurrent,
                 kArgCurrent);
        if (m->ToonDiffuseGradBlend == 0.0f) d.stages[n].colorOp = kOpBlendTextureAlpha;
        if (m->ToonDiffuseGradBlend == 2.0f) d.stages[n].colorOp = kOpModulate;
        ClampWithFilters(diffuseGradTexture, n);
        ++n;
        if (type == 2) {
            // A stage without a texture, hence coordinate set -1. It adds the specular colour of
            // the vertices, which the processor lighting put there.
            SetStage(d.stages[n], 0, -1, kOpAdd, kArgSpecular, kArgCurrent, kOpSelect1, kArgCurrent,
                     kArgCurrent);
            ++n;
        } else {
            // With the temporary register the specular gradation can be multiplied by the specular
            // colour before it meets the diffuse result. Without it the gradation goes straight
            // onto the current colour, and for the additive blend 1.0 the default gradation
            // replaces the material's own.
            const bool temp = D3D9BackEnd.stageTemporaryRegister != 0;
            const float blend = m->ToonSpecularGradBlend;
            const bool defaultGrad = m->ToonSpecularGradTexture < 0 || (!temp && blend == 1.0f);
            const ModelTexture* specularGradTexture =
                defaultGrad ? nullptr : TextureAt(mesh, m->ToonSpecularGradTexture);
            const HandleValue specularGrad = defaultGrad
                                                 ? GetDefaultToonTexture(m->ToonSpecularGradTexture)
                                                 : GraphOf(specularGradTexture);
            if (!temp) {
                SetStage(d.stages[n], specularGrad, 2, -1, kArgTexture, kArgCurrent, kOpSelect1,
                         kArgCurrent, kArgCurrent);
                if (blend == 0.0f) d.stages[n].colorOp = kOpBlendTextureAlpha;
                if (blend == 1.0f) d.stages[n].colorOp = kOpAdd;
                ClampWithFilters(specularGradTexture, n);
                ++n;
            } else {
                // Sends the diffuse gradation's result to the temporary register. The next stage
                // can then work out gradation × specular in the current register, and the stage
                // after it joins the two.
                d.stages[toonDiffuse].resultArg = 1;
                SetStage(d.stages[n], specularGrad, 2, kOpModulate, kArgTexture, kArgSpecular,
                         kOpSelect1, kArgCurrent, kArgCurrent);
                ClampWithFilters(specularGradTexture, n);
                ++n;
                // Joins the specular part (current) with the diffuse part (temporary). Blend 0.0
                // computes current × a + temporary × (1 - a), with a the current alpha; the others
                // add. The final alpha comes from the temporary register, where the diffuse stage
                // left it.
                if (blend == 0.0f) {
                    SetStage(d.stages[n], 0, 0, kOpBlendCurrentAlpha, kArgCurrent, kArgTemp,
                             kOpSelect1, kArgTemp, kArgCurrent);
                } else {
                    SetStage(d.stages[n], 0, 0, kOpAdd, kArgTemp, kArgCurrent, kOpSelect1, kArgTemp,
                             kArgCurrent);
                }
                ++n;
            }
        }
    }
    // The count includes the terminator. The toon and layer stages above come first, so opacity
    // and premultiplication act on the finished colour.
    d.stageCount = FinishFixedStages(d, mesh, n, frame->Model->PremultipliedAlpha != 0);
    G_D3D9_ChangeUserBlend(&d, 0, 1, 1);
}

// The stages of the outline pass: white times the diffuse colour, so the outline shows in its own
// colour without the mesh's textures. The shader path empties stages 1 and 2, which the main pass
// may have filled.
void MV1_D3D9_SetupPlainTextureStages(D3D9UserBlendInfo* desc, const ModelMesh* mesh, int shader) {
    D3D9UserBlendInfo& d = *desc;
    const HandleValue white = WhiteGraph();
    std::memset(d.stages, 0, sizeof(d.stages));
    if (shader) {
        d.stageCount = 3;
        TextureOnly(d.stages[0], white, 0);
        TextureOnly(d.stages[1], 0, 1);
        TextureOnly(d.stages[2], 0, 2);
        G_D3D9_ChangeUserBlend(&d, 1, 1, 1);
        G_D3D9_ResetTexCoordIndices();
        return;
    }
    SetStage(d.stages[0], white, 0, kOpModulate, kArgTexture, kArgDiffuse, kOpModulate, kArgTexture,
             kArgDiffuse);
    d.stageCount = FinishFixedStages(d, mesh, 1, mesh->Frame->Model->PremultipliedAlpha != 0);
    G_D3D9_ChangeUserBlend(&d, 0, 1, 1);
}

// ---- Processor lighting inputs ----

ModelCpuLighting MV1_D3D9_CpuLightingInputs() {
    ModelCpuLighting l{};
    // Reads the lighting values back from the processor's copy of the vertex shader registers, 16
    // bytes each. The toon colours thus use the same material and light products as the programs.
    // Material and lights must have been sent before this is called, or it returns older values.
    const D3D9ConstantAreaBlock& vs = D3D9ShaderConstants.areas[kD3D9VertexFloat][0];
    const auto reg = [&vs](int r) { return reinterpret_cast<const float*>(vs.values + 16 * r); };
    std::memcpy(l.base, reg(1), 16);
    std::memcpy(l.materialDiffuse, reg(11), 16);
    std::memcpy(l.materialSpecular, reg(12), 16);
    l.power = reg(13)[0];
    l.view = GraphicsSystemState.Matrices.ViewF;
    const D3D9StateCacheData& c = D3D9StateCache;
    // The toon materials switch the device's lighting off to draw these colours themselves: the
    // front end's switch says whether the scene is lit.
    if (GraphicsSystemState.Lights.LightingDisabled) return l;
    // Takes at most the first four light slots and packs the enabled ones together: with slots 0
    // and 2 on, lightCount is 2 and lights[1] comes from slot 2.
    for (int slot = 0; slot < 4 && slot <= c.highestLight; ++slot) {
        if (!c.lightEnabled[slot]) continue;
        const D3DLIGHT9& d = c.lights[slot];
        ModelCpuLight& out = l.lights[l.lightCount++];
        out.type = d.Type;
        out.position[0] = d.Position.x;
        out.position[1] = d.Position.y;
        out.position[2] = d.Position.z;
        out.direction[0] = d.Direction.x;
        out.direction[1] = d.Direction.y;
        out.direction[2] = d.Direction.z;
        out.theta = d.Theta;
        out.phi = d.Phi;
        // Register blocks are seven long and are indexed by the device slot, not by the packed
        // position. Slot 2 starts at 28: diffuse in 30, specular in 31, ambient in 32, and
        // attenuation in the last two components of 33 and the first of 34.
        const int b = 14 + 7 * slot;
        std::memcpy(out.diffuse, reg(b + 2), 16);
        std::memcpy(out.specular, reg(b + 3), 16);
        std::memcpy(out.ambient, reg(b + 4), 16);
        out.attenuation[0] = reg(b + 5)[2];
        out.attenuation[1] = reg(b + 5)[3];
        out.attenuation[2] = reg(b + 6)[0];
    }
    return l;
}

// ---- The mesh ----

namespace {

// Borrowed pointers to the buffers a list draws from. They belong to the list's storage and are
// not released here.
struct ListDevice {
    IDirect3DVertexBuffer9* vertices;
    IDirect3DIndexBuffer9* indices;
    int stride;
    int baseVertex;
};

// Finds the device buffers of a list. False means that its vertex or index buffer is missing, and
// the callers then draw from system memory instead.
bool DeviceStorageOf(const ModelMesh* mesh, int listIndex, const ModelBaseTriangleList& list,
                     ListDevice* out) {
    const ModelVertexBuffer* record = list.VertexBuffer;
    if (record == nullptr || record->Device[1] == nullptr || record->Device[2] == nullptr)
        return false;
    const ModelTriangleList* ml =
        mesh->ModelTriangleLists != nullptr ? &mesh->ModelTriangleLists[listIndex] : nullptr;
    // A list with an instance buffer has its vertices there from position 0, while the shared
    // buffer holds them from BufferStartVertex on. The index buffer is the shared one in both
    // cases.
    void* instance = ml != nullptr && ml->DeviceObjects != nullptr ? ml->DeviceObjects[0] : nullptr;
    out->vertices = static_cast<IDirect3DVertexBuffer9*>(instance ? instance : record->Device[1]);
    out->indices = static_cast<IDirect3DIndexBuffer9*>(record->Device[2]);
    out->stride = record->VertexStride;
    out->baseVertex = instance ? 0 : list.BufferStartVertex;
    return true;
}

// Remembers which kind of stages is in place for the mesh, so lists drawn the same way do not set
// them again. The modes start at -1, meaning none; 0 is the fixed function and 1 the shaders. The
// outline pass runs wholly after the main pass, so one mode need not reset the other.
struct DrawCall {
    ModelMesh* mesh;
    D3D9UserBlendInfo* desc;
    int specular;
    int mainMode = -1, outlineMode = -1;

    void MainStages(int shader) {
        if (mainMode == shader) return;
        MV1_D3D9_SetupMaterialTextures(desc, mesh, shader, specular);
        mainMode = shader;
    }
    void OutlineStages(int shader) {
        if (outlineMode == shader) return;
        MV1_D3D9_SetupPlainTextureStages(desc, mesh, shader);
        outlineMode = shader;
    }
};

// The expanded matrix holds only while the frame's matrix is the one it was made from: a frame
// is moved by writing its matrix alone, so the expansion is checked against it on every send.
void FrameWorldToDevice(ModelFrame* frame) {
    Matrix4F expanded;
    ExpandModelMatrix(&expanded, &frame->LocalWorldMatrix);
    if (!frame->DeviceWorldMatrixValid ||
        std::memcmp(&expanded, &frame->DeviceWorldMatrix, sizeof(expanded)) != 0) {
        frame->DeviceWorldMatrix = expanded;
        frame->DeviceWorldMatrixValid = 1;
    }
    SetWorldMatrixToDevice(&frame->DeviceWorldMatrix);
    // The device now holds the frame's matrix, so the next skinned list must send the identity
    // again.
    ModelSystemState.DeviceWorldIsIdentity = 0;
}

// Skinned vertices already lie in world space and need no world matrix. The flag saves sending the
// identity again for lists that follow one another; FrameWorldToDevice clears it.
void IdentityWorldToDevice() {
    if (ModelSystemState.DeviceWorldIsIdentity) return;
    ModelSystemState.DeviceWorldIsIdentity = 1;
    Matrix4F identity;
    SetIdentityMatrix(&identity);
    SetWorldMatrixToDevice(&identity);
}

void FixedFunctionDraw(const ModelBaseTriangleList& list, bool outline) {
    // Programs and buffers are unbound through the state functions, so that the cache knows.
    // DrawIndexedPrimitiveUP reads from system memory and leaves stream 0 and the indices unset on
    // the device.
    G_D3D9_ChangeVertexShader(nullptr, 0);
    G_D3D9_ChangePixelShader(nullptr, 0);
    G_D3D9_ChangeIndexBuffer(nullptr);
    G_D3D9_ChangeVertexBuffer(nullptr, 0);
    if (outline) {
        G_D3D9_ChangeFVF(kModelOutlineFvf);
        // The outline has its own index list and a 16-byte vertex. Three indices make a triangle,
        // so the primitive count is the index count divided by 3.
        G_D3D9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(list.VertexCount),
                                      list.OutlineIndexCount / 3u, list.OutlineIndices,
                                      D3DFMT_INDEX16, ModelOutlineVertexData(&list), 16);
    } else {
        G_D3D9_ChangeFVF(ModelFixedFunctionFvf(list.Mesh->TexCoordSetCount));
        G_D3D9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(list.VertexCount),
                                      list.IndexCount / 3u, list.Indices, D3DFMT_INDEX16,
                                      list.FixedVertices, list.FixedVertexSize);
    }
    G_D3D9_CountDrawCall();
}

// Skins a list on the processor into its fixed-function copy (a packed rigid list stays as it
// is); returns whether its matrices scale normals (for toon lighting).
bool SkinOnCpu(const ModelMesh* mesh, int index, ModelBaseTriangleList& list) {
    const ModelFrame* frame = mesh->Frame;
    const ModelTriangleList* ml = &mesh->ModelTriangleLists[index];
    // A mesh with shapes skins from its deformed vertices, so the shape change comes before the
    // bones.
    const void* source = mesh->BaseMesh->HasShapes && ml->ShapeSourceVertices != nullptr
                             ? ml->ShapeSourceVertices
                             : list.SourceVertices;
    // Type 3 uses the frame's whole matrix table rather than a selection per list. A missing table
    // or base frame gives a count of 0.
    if (list.VertexType == 3) {
        const int count = frame->SkinMatrixTable != nullptr && frame->BaseFrame != nullptr
                              ? frame->BaseFrame->SkinMatrixCount
                              : 0;
        const Matrix4x3F* const* table =
            const_cast<const Matrix4x3F* const*>(frame->SkinMatrixTable);
        ModelSkinVertices(&list, source, table, count, list.FixedVertices, list.FixedVertexSize);
        return ModelMatricesScaleNormals(table, count);
    }
    if (list.VertexType != 1 && list.VertexType != 2) return false;
    // Types 1 and 2 gather just the matrices their list refers to. The array bounds that number by
    // kModelMaxListMatrices.
    const Matrix4x3F* bones[kModelMaxListMatrices];
    const int count = ModelListBoneMatrices(frame, &list, bones);
    ModelSkinVertices(&list, source, bones, count, list.FixedVertices, list.FixedVertexSize);
    return ModelMatricesScaleNormals(bones, count);
}

bool Toon(const ModelMesh* mesh) {
    const int type = mesh->Material->BaseMaterial->MaterialType;
    return type == 1 || type == 2;
}

// Puts a rigid list's shape-deformed positions into its fixed-function copy (nothing for a mesh
// without shapes).
void CopyShapePositions(const ModelMesh* mesh, int index, ModelBaseTriangleList& list) {
    const ModelTriangleList& ml = mesh->ModelTriangleLists[index];
    auto* out = static_cast<std::uint8_t*>(list.FixedVertices);
    if (mesh->BaseMesh->HasShapes && ml.ShapeSourceVertices != nullptr) {
        // The deformed vertices start at the first 16-byte boundary within their block: an address
        // ending in 0x08 moves up to 0x10, an aligned one stays. Each vertex is 32 bytes long, and
        // its first 12 hold the position.
        const auto* shape = reinterpret_cast<const std::uint8_t*>(
            (reinterpret_cast<std::uintptr_t>(ml.ShapeSourceVertices) + 15) &
            ~static_cast<std::uintptr_t>(15));
        for (int j = 0; j < list.VertexCount; ++j)
            std::memcpy(out + static_cast<std::size_t>(j) * list.FixedVertexSize,
                        shape + static_cast<std::size_t>(j) * 32, 12);
    } else if (mesh->BaseMesh->HasShapes && mesh->ShapeVertices != nullptr &&
               ml.DeviceObjects != nullptr && ml.DeviceObjects[0] != nullptr &&
               list.VertexIndices != nullptr) {
        // The shape update put this list's deformed positions into its instance buffer, which
        // only the programs read (a device with hardware vertex processing but no programs):
        // take them from the Model's deformed mesh vertices, which that update fills too.
        for (int j = 0; j < list.VertexCount; ++j) {
            const int n = list.VertexIndices[j];
            // An index outside the mesh's vertices is skipped, and that vertex keeps the position
            // its copy already had.
            if (n < 0 || n >= mesh->BaseMesh->VertexCount) continue;
            // ShapeVertices holds six floats per mesh vertex, of which the first three are the
            // position: vertex 5 starts at float 30. Many list vertices can share one mesh vertex,
            // hence the index table.
            std::memcpy(out + static_cast<std::size_t>(j) * list.FixedVertexSize,
                        mesh->ShapeVertices + 6 * static_cast<std::size_t>(n), 12);
        }
    }
}

void FixedRigidMain(DrawCall& call, int index, ModelBaseTriangleList& list) {
    ModelMesh* mesh = call.mesh;
    // Has to come first, because it brings DeviceWorldMatrix up to date and the toon lighting
    // below reads that matrix. The positions stay in the frame's space and the device moves them.
    FrameWorldToDevice(mesh->Frame);
    call.MainStages(0);
    G_D3D9_ClearVertexShader(0);
    G_D3D9_ClearPixelShader(0);
    // The system-memory copy is built on first need and kept in the list. If that fails, this list
    // is left out and the others still draw.
    if (list.FixedVertices == nullptr && !ModelBuildFixedFunctionVertices(&list)) return;
    CopyShapePositions(mesh, index, list);
    if (Toon(mesh)) {
        // Normals need rescaling when the matrix changes their length, else the light on a scaled
        // frame would be too strong or too weak.
        const bool normalise = ModelDeviceMatrixScalesNormals(mesh->Frame->DeviceWorldMatrix);
        ModelLightVerticesOnCpu(&list, MV1_D3D9_CpuLightingInputs(), normalise,
                                &mesh->Frame->DeviceWorldMatrix);
    }
    FixedFunctionDraw(list, false);
}

void FixedSkinnedMain(DrawCall& call, int index, ModelBaseTriangleList& list) {
    ModelMesh* mesh = call.mesh;
    call.MainStages(0);
    G_D3D9_ClearVertexShader(0);
    G_D3D9_ClearPixelShader(0);
    IdentityWorldToDevice();
    if (list.FixedVertices == nullptr && !ModelBuildFixedFunctionVertices(&list)) return;
    // Skinning goes before lighting, which needs the final positions and normals. They are already
    // in world space, so the lighting gets no matrix.
    const bool normalise = SkinOnCpu(mesh, index, list);
    if (Toon(mesh))
        ModelLightVerticesOnCpu(&list, MV1_D3D9_CpuLightingInputs(), normalise, nullptr);
    FixedFunctionDraw(list, false);
}

void FixedOutline(DrawCall& call, int index, ModelBaseTriangleList& list, float width, bool rigid) {
    ModelMesh* mesh = call.mesh;
    // A rigid list keeps its frame's matrix on the device. A skinned one gets the identity, since
    // its vertices are moved on the processor.
    if (rigid) FrameWorldToDevice(mesh->Frame);
    call.OutlineStages(0);
    G_D3D9_ClearVertexShader(0);
    G_D3D9_ClearPixelShader(0);
    if (!rigid) IdentityWorldToDevice();
    if (list.FixedVertices == nullptr && !ModelBuildFixedFunctionVertices(&list)) return;
    // The outline needs both copies: the positions go into the fixed-function copy, and the
    // outline vertices are then filled with the width and colour.
    if (list.OutlineVertices == nullptr && !ModelBuildOutlineVertices(&list)) return;
    // The copy holds the positions of the list's last fixed-function main pass, or none of this
    // draw's when that pass drew through the shaders or did not run: skin a skinned list and
    // deform a rigid one for the outline as they stand.
    if (list.VertexType != 0) {
        SkinOnCpu(mesh, index, list);
    } else {
        CopyShapePositions(mesh, index, list);
    }
    ModelFillOutlineVertices(&list, width, mesh->Material->OutlineColor);
    FixedFunctionDraw(list, true);
}

// Draws a list through the shaders from its device buffers: rigid (one matrix), packed or skinned.
void ShaderDraw(const ModelMesh* mesh, const ModelBaseTriangleList& list, const ListDevice& dev,
                bool outline) {
    const ModelFrame* frame = mesh->Frame;
    const ModelHandleData* model = frame->Model;
    // Type 3 lists are not packed: their matrices come from the frame's whole table.
    const bool pack = model->Base->PackDrawEnabled && list.VertexType != 3;
    const UINT indexCount = outline ? list.OutlineIndexCount : list.IndexCount;
    const UINT start =
        static_cast<UINT>(outline ? list.BufferOutlineStartIndex : list.BufferStartIndex);
    if (pack) {
        Matrix4x3F matrices[kModelMaxListMatrices];
        // Draws the packed instances in batches: 250 of them at 100 per batch go out as 100, 100
        // and 50. The buffers hold the list's copies one after the other, so a batch just spans n
        // times the vertices and triangles from the same start.
        const int per = ModelPackInstancesPerBatch(&list);
        int first = 0, remaining = model->PackDrawCount;
        while (remaining > 0) {
            const int n = std::min(remaining, per);
            // The number of matrices written can differ from the number of instances, so the
            // returned count decides how many registers are sent.
            const int written = ModelGatherPackMatrices(mesh, &list, first, n, matrices);
            WriteMatrices(matrices, written);
            G_D3D9_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, dev.baseVertex, 0,
                                        static_cast<UINT>(list.VertexCount * n), start,
                                        indexCount / 3 * static_cast<UINT>(n));
            G_D3D9_CountDrawCall();
            first += n;
            remaining -= n;
        }
        return;
    }
    if (list.VertexType == 0) {
        WriteMatrices(&frame->LocalWorldMatrix, 1);
    } else {
        const Matrix4x3F* bones[kModelMaxListMatrices];
        Matrix4x3F matrices[kModelMaxListMatrices];
        const int count = ModelListBoneMatrices(frame, &list, bones);
        // The bones are scattered in memory, so they are copied into one block for WriteMatrices.
        // A null bone becomes the identity.
        for (int i = 0; i < count; ++i) matrices[i] = bones[i] ? *bones[i] : kIdentity4x3;
        WriteMatrices(matrices, count);
    }
    G_D3D9_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, dev.baseVertex, 0,
                                static_cast<UINT>(list.VertexCount), start, indexCount / 3);
    G_D3D9_CountDrawCall();
}

void BindDevice(const ListDevice& dev) {
    G_D3D9_ChangeVertexBuffer(dev.vertices, static_cast<UINT>(dev.stride));
    G_D3D9_ChangeIndexBuffer(dev.indices);
}

}  // namespace

void MV1_D3D9_DrawMesh(ModelMesh* mesh, int listIndex) {
    if (!Backend_IsDeviceReady()) return;
    const D3D9ShaderUseIndices& use = G_D3D9_GetShaderUseIndices();
    // Starts from the programs chosen for the current lights and fog. MV1_D3D9_SetupMaterialState
    // then adds what the material needs, so the numbers are final only after that call.
    ModelShaderNumbers numbers{use.vertexShader3D, use.pixelShader3D, use.fog, use.model};
    D3D9UserBlendInfo desc{};
    int specular = 0;
    // An invisible mesh ends here, before both passes, so it shows no outline either.
    if (!MV1_D3D9_SetupMaterialState(&numbers, &desc, mesh, &specular)) return;
    DrawCall call{mesh, &desc, specular};
    ModelFrame* frame = mesh->Frame;
    ModelHandleData* model = frame->Model;
    ModelBaseMesh* baseMesh = mesh->BaseMesh;
    const bool pack = model->Base->PackDrawEnabled != 0;
    const auto selected = [listIndex](int i) { return listIndex < 0 || listIndex == i; };
    // The special material types have no programs (what they draw is not known): with the
    // programs in use their lists are left out with a line in the log, as Direct3D 11 leaves
    // them out, rather than drawn unlit by the fixed function.
    const int materialType = mesh->Material->BaseMaterial->MaterialType;
    const bool noProgram =
        GraphicsSystemState.ShadersUsable == 1 && materialType >= 3 && materialType <= 8;
    // One bit per material type, so each type is reported once and not for every mesh or frame.
    // Type 3 gives 8; the mask keeps the shift below 32.
    const std::uint32_t typeBit = 1u << (materialType & 31);
    if (noProgram && !model->MainPassOff && !(ModelSystemState.SpecialTypesReported & typeBit)) {
        ModelSystemState.SpecialTypesReported |= typeBit;
        WriteLogTextUtf16(
            u"MV1_D3D9_DrawMesh "
            u"で特殊マテリアル用のシェーダーが無いためメッシュを描画しませんでした\n");
    }

    if (!model->MainPassOff && !noProgram) {
        for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
            if (!selected(i)) continue;
            ModelBaseTriangleList& list = baseMesh->TriangleLists[i];
            ListDevice dev{};
            const bool storage = DeviceStorageOf(mesh, i, list, &dev);
            const int type = list.VertexType;
            // A packed rigid list with device buffers goes to the next branch instead, because
            // drawing several copies at once needs a program that picks a matrix per vertex.
            if (type == 0 && !(storage && pack)) {
                if (storage && G_D3D9_ChooseModelShaders(numbers.vertex, numbers.vertex6,
                                                         numbers.pixel, numbers.pixel6)) {
                    // The declaration is read out of the program number. For 170 the two parts are
                    // 1 and 0; with 320 added for a skinned list, 490 gives 1 and 1. Adding 320 or
                    // 640 leaves the first part alone, since both are even multiples of 160.
                    G_D3D9_ChangeVertexDeclaration((numbers.vertex / 160) % 2,
                                                   (numbers.vertex / 320) % 3, 2);
                    G_D3D9_ChangeVertexBuffer(dev.vertices, static_cast<UINT>(dev.stride));
                    call.MainStages(1);
                    G_D3D9_ChangeIndexBuffer(dev.indices);
                    ShaderDraw(mesh, list, dev, false);
                } else {
                    FixedRigidMain(call, i, list);
                }
            } else if (type == 0 || type == 1 || type == 2) {
                // Works on a copy, because the offsets belong to this list alone: added to the
                // shared numbers, they would pile up from list to list.
                ModelShaderNumbers n = numbers;
                n.vertex += type == 2 ? 640 : 320;
                n.vertex6 += type == 2 ? 16 : 8;
                if (storage && G_D3D9_ChooseModelShaders(n.vertex, n.vertex6, n.pixel, n.pixel6)) {
                    G_D3D9_ChangeVertexDeclaration((n.vertex / 160) % 2, (n.vertex / 320) % 3, 2);
                    call.MainStages(1);
                    BindDevice(dev);
                    ShaderDraw(mesh, list, dev, false);
                } else if (type == 0) {
                    // A packed rigid list without a shader: its copies carry no matrix of their
                    // own on this path, so it is drawn once with its frame's matrix.
                    FixedRigidMain(call, i, list);
                } else {
                    FixedSkinnedMain(call, i, list);
                }
            } else if (type == 3) {
                // Type 3 lists are skinned on the processor even when shaders are usable.
                FixedSkinnedMain(call, i, list);
            }
        }
    }

    bool widthsOnly = false;
    if (!ModelOutlinePassWanted(mesh, &widthsOnly)) {
        // No outline is drawn, but the main pass may have switched the device's lighting off, so
        // it is set back from the front end's switch.
        if (widthsOnly) G_D3D9_ChangeLighting(GraphicsSystemState.Lights.LightingDisabled ? 0 : 1);
        return;
    }
    const float width = ModelOutlineWorldWidth(mesh);
    const int outline1 = ModelOutlineShaderNumber(D3D9StateCache.fogEnable, D3D9StateCache.fogMode);
    // Overwrites the descriptor that call points to, so the main pass must be finished by now. The
    // outline stages set below pick up the outline's blending from it.
    MV1_D3D9_SetupOutlineState(&desc, mesh, width);
    for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
        if (!selected(i)) continue;
        ModelBaseTriangleList& list = baseMesh->TriangleLists[i];
        // A list without outline indices has nothing to draw in this pass.
        if (list.OutlineIndexCount == 0) continue;
        ListDevice dev{};
        const bool storage = DeviceStorageOf(mesh, i, list, &dev);
        const int type = list.VertexType;
        if (type == 0 && !pack) {
            if (storage && G_D3D9_ChooseModelShaders(outline1, 0, 0, 0)) {
                G_D3D9_ChangeVertexDeclaration((outline1 / 160) % 2, (outline1 / 320) % 3, 1);
                G_D3D9_ChangeVertexBuffer(dev.vertices, static_cast<UINT>(dev.stride));
                call.OutlineStages(1);
                G_D3D9_ChangeIndexBuffer(dev.indices);
                ShaderDraw(mesh, list, dev, true);
            } else {
                FixedOutline(call, i, list, width, true);
            }
        } else if (type == 0 || type == 1 || type == 2) {
            const int n1 = outline1 + (type == 2 ? 640 : 320);
            const int n3 = type == 2 ? 16 : 8;
            if (storage && G_D3D9_ChooseModelShaders(n1, n3, 0, 0)) {
                G_D3D9_ChangeVertexDeclaration((n1 / 160) % 2, (n1 / 320) % 3, 1);
                call.OutlineStages(1);
                BindDevice(dev);
                ShaderDraw(mesh, list, dev, true);
            } else {
                // A rigid list of a packed model ends up here when it has no buffers or program.
                // It is drawn once with its frame's matrix, as in the main pass.
                FixedOutline(call, i, list, width, type == 0);
            }
        } else if (type == 3) {
            FixedOutline(call, i, list, width, false);
        }
    }
    // The outline pass runs with lighting off, so the front end's setting is restored for whatever
    // is drawn next.
    G_D3D9_ChangeLighting(GraphicsSystemState.Lights.LightingDisabled ? 0 : 1);
}

}  // namespace ZiDaz
