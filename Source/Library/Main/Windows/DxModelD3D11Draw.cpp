// The Direct3D 11 mesh drawing of the model module: a mesh's material, blending and textures on
// the state cache, the built-in model shaders of each triangle list chosen from the model pack,
// then the lists drawn from the device buffers with the frame's matrix, their bone matrices or
// the matrices of a pack, free-bone lists skinned on the processor first; then the toon outline.
#include "Main/Windows/DxModelD3D11Draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxLog.h"
#include "Main/DxMaterialParams.h"
#include "Main/DxModel.h"
#include "Main/DxModelDraw.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11Shaders3D.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxModelD3D11.h"

namespace ZiDaz {

namespace {

// Draws one mesh of a model through the Direct3D 11 state cache. MV1_D3D11_DrawMesh sets the
// material and the textures once for the mesh, then DrawList chooses the shaders, binds the
// buffers and supplies the matrices of each triangle list. A second pass may draw the lists again
// with the outline's material and index range. States are set first and G_D3D11_ApplyPendingStates
// comes right before each indexed draw. Shaders and input layouts are created on first use and
// kept in D3D11BuiltinShaders for later meshes.
constexpr int kPixelSlots = 11;
constexpr int kAddressClamp = 3;
constexpr int kFilterLinear = 0x15;

const ModelTexture* TextureAt(const ModelMesh* mesh, int index) {
    const ModelHandleData* model = mesh->Frame->Model;
    // A negative index means the material has no such texture and gives null. An index of 0 or
    // more must name an entry of the Model's table.
    if (index < 0 || model == nullptr || model->Textures == nullptr) return nullptr;
    return &model->Textures[index];
}

int BlendModeOf(const ModelMesh* mesh) {
    // -1 is the mark for "no override", so an override of 0 is a real choice and wins over the
    // material.
    return mesh->BlendModeOverride != -1 ? mesh->BlendModeOverride : mesh->Material->BlendMode;
}

int BlendParamOf(const ModelMesh* mesh) {
    return mesh->BlendParamOverride != -1 ? mesh->BlendParamOverride : mesh->Material->BlendParam;
}

void SamplerFromTexture(const ModelTexture* t, int slot) {
    // Without a texture the slot keeps the sampler settings it had. For a texture, U and V follow
    // its own addressing while W is clamped whatever the texture says.
    if (t == nullptr) return;
    G_D3D11_ChangeTextureAddressUVW(t->AddressU, t->AddressV, kAddressClamp, slot);
    G_D3D11_ChangeSamplerFilter(t->FilterMode == 0   ? 0
                                : t->FilterMode == 1 ? kFilterLinear
                                                     : 0x55,
                                slot);
}

// A default gradation is read at coordinates up to 1: wrapped, the brightest step would read the
// darkest one.
void ClampOnly(int slot) {
    G_D3D11_ChangeTextureAddressUVW(kAddressClamp, kAddressClamp, kAddressClamp, slot);
}

void ClampLinear(int slot) {
    ClampOnly(slot);
    G_D3D11_ChangeSamplerFilter(kFilterLinear, slot);
}

// Factor colour, colour offset and blend of a mesh (the main and the outline pass alike).
void SetupFactorOffsetAndBlend(const ModelMesh* mesh) {
    const ModelMaterial* m = mesh->Material;
    // The mesh's opacity travels in the factor's alpha: a blend parameter of 255 at a derived
    // opacity of 0.5 gives 0.5, and a parameter of 51 at full opacity gives 0.2.
    const float factor[4] = {
        1.0f, 1.0f, 1.0f,
        static_cast<float>(BlendParamOf(mesh)) * mesh->State.DerivedOpacity / 255.0f};
    G_D3D11_ChangeFactorColor(factor);
    SetDrawColorOffset(m->AddColor[0], m->AddColor[1], m->AddColor[2]);
    const bool pma = mesh->Frame->Model->PremultipliedAlpha != 0;
    // While a shadow map is drawn the mesh's own blend mode is set aside, so its depth is written
    // without blending.
    const int mode = ShadowMapDrawingActive() ? DX_BLEND_NONE : BlendModeOf(mesh);
    // A mode the switch doesn't list leaves this at -1, and the blend state then stays as the
    // previous draw set it. Alpha, add and subtract have a second form for premultiplied models,
    // whose colour must not be weighed by its alpha twice.
    int sent = -1;
    switch (mode) {
        case DX_BLEND_NONE:
        case DX_BLEND_MULTIPLY:
        case DX_BLEND_INVERT_SOURCE:
        case DX_BLEND_MULTIPLY_ALPHA:
        case DX_BLEND_SOURCE_COPY:
            sent = mode;
            break;
        case DX_BLEND_ALPHA:
            sent = pma ? DX_BLEND_PMA_ALPHA : DX_BLEND_ALPHA;
            break;
        case DX_BLEND_ADD:
            sent = pma ? DX_BLEND_PMA_ADD : DX_BLEND_ADD;
            break;
        case DX_BLEND_SUBTRACT:
            // A premultiplied model's colour is already weighed by its alpha in the model
            // programs: weighed again by the blend, it would take away too little (as Direct3D 9
            // takes it whole with its factor one).
            sent = pma ? DX_BLEND_PMA_SUBTRACT : DX_BLEND_REVERSE_SUBTRACT;
            break;
        default:
            break;
    }
    // The fade below is sent for each mode, so one left by an earlier mesh can't linger: a factor
    // alpha of 0.25 gives a fade of 0.75 under DX_BLEND_MULTIPLY_ALPHA and 0 under the others.
    if (sent >= 0)
        G_D3D11_ChangeBlendState(sent, 0, 0, 0, 0, 0, 0, 0, D3D11DrawSettingCache.keepDestAlpha);
    // Multiplied by alpha, the colour is faded towards white (which multiplies nothing) as far
    // as the factor's alpha falls short of 1, as the Direct3D 9 texture factor stage does.
    G_D3D11_ChangeMultiplyFade(
        mode == DX_BLEND_MULTIPLY_ALPHA ? 1.0f - std::clamp(factor[3], 0.0f, 1.0f) : 0.0f);
}

// The light types of the six slots as the model shaders see them (0 for a disabled slot).
void EnabledLightTypes(int types[6]) {
    for (int i = 0; i < 6; ++i) {
        // Slots keep their positions: a disabled light, or one whose type isn't 1 to 3, leaves a 0
        // in its place rather than moving later lights forward.
        const int t = D3D11StateCache.lightEnabled[i] ? D3D11StateCache.lights[i].Type : 0;
        types[i] = t >= 1 && t <= 3 ? t : 0;
    }
}

// Tells whether the decoded pack holds code for a slot. The shader choice receives this function
// as a callback, so it can ask about a variant before settling on it.
bool SlotPresent(int slot) {
    return slot >= 0 && slot < kD3D11ModelSlots &&
           D3D11BuiltinShaders.modelSlots[slot].code != nullptr;
}

ID3D11VertexShader* ModelVertexShader(int slot) {
    D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    if (slot < 0 || slot >= kD3D11ModelSlots || !SlotPresent(slot)) return nullptr;
    // The shader is created when a list first needs it and kept afterwards. While the entry is
    // null, the next use tries the creation again.
    if (s.modelVertex[slot] == nullptr)
        G_D3D11_CreateVertexShaderArray(&s.modelSlots[slot], &s.modelVertex[slot], 1);
    return s.modelVertex[slot];
}

// Vertex and pixel programs share the numbering of modelSlots but keep their created objects in
// separate arrays. The slot passed here must therefore be one that holds pixel code.
ID3D11PixelShader* ModelPixelShader(int slot) {
    D3D11BuiltinShadersData& s = D3D11BuiltinShaders;
    if (slot < 0 || slot >= kD3D11ModelSlots || !SlotPresent(slot)) return nullptr;
    if (s.modelPixel[slot] == nullptr)
        G_D3D11_CreatePixelShaderArray(&s.modelSlots[slot], &s.modelPixel[slot], 1);
    return s.modelPixel[slot];
}

}  // namespace

// ---- Views ----

ID3D11ShaderResourceView* MV1_D3D11_GetGraphTextureView(HandleValue graph) {
    // The view of the image's first piece stands for the whole graph. It is lent without a new
    // reference, so the caller must not release it; a graph without an image or pieces gives null.
    const GraphHandleRecord* g = LookUpGraphRecord(graph, 0);
    if (g == nullptr || g->Image == nullptr || g->Image->Pieces == nullptr ||
        g->Image->PieceCount <= 0)
        return nullptr;
    const auto* data = static_cast<const D3D11TextureData*>(g->Image->Pieces[0].Texture);
    return data != nullptr ? data->View : nullptr;
}

ID3D11ShaderResourceView* MV1_D3D11_GetBlankTextureView() {
    // The white graph's handle is negative until the graphs are made, so the first mesh that lacks
    // a texture creates them.
    if (ModelSystemState.NoTextureWhiteGraph < 0) CreateNoTextureGraphs();
    return MV1_D3D11_GetGraphTextureView(ModelSystemState.NoTextureWhiteGraph);
}

ID3D11ShaderResourceView* MV1_D3D11_GetModelTextureView(const ModelTexture* t) {
    // The sources are tried in order of precedence: a graph set by the user, then a replacement
    // graph, then the base texture's merged graph or its own. Once a source is chosen, a null view
    // from it isn't replaced by a later one.
    if (t == nullptr) return nullptr;
    if (t->UserGraphSet) return MV1_D3D11_GetGraphTextureView(t->UserGraph);
    if (t->ReplacementGraphMade) return MV1_D3D11_GetGraphTextureView(t->ReplacementGraph);
    const ModelBaseTexture* b = t->BaseTexture;
    if (b == nullptr) return nullptr;
    return MV1_D3D11_GetGraphTextureView(b->UsesMergedGraph ? b->MergedGraph : b->Graph);
}

namespace {

ID3D11ShaderResourceView* SphereMapView(const ModelTexture* t, float sphereBlend) {
    // Follows the order of MV1_D3D11_GetModelTextureView with two differences: a replacement can
    // be barred from sphere maps, and a blank base texture is answered by blend type. A blend of 2
    // takes white and the others black, the colours that change nothing in a product and in a sum.
    if (t == nullptr) return nullptr;
    if (t->UserGraphSet) return MV1_D3D11_GetGraphTextureView(t->UserGraph);
    if (t->ReplacementGraphMade && !t->ReplacementNotForSphere)
        return MV1_D3D11_GetGraphTextureView(t->ReplacementGraph);
    const ModelBaseTexture* b = t->BaseTexture;
    if (b == nullptr) return nullptr;
    if (b->UsesMergedGraph) return MV1_D3D11_GetGraphTextureView(b->MergedGraph);
    if (b->Blank) {
        if (ModelSystemState.NoTextureWhiteGraph < 0) CreateNoTextureGraphs();
        return MV1_D3D11_GetGraphTextureView(sphereBlend == 2.0f
                                                 ? ModelSystemState.NoTextureWhiteGraph
                                                 : ModelSystemState.NoTextureBlackGraph);
    }
    return MV1_D3D11_GetGraphTextureView(b->Graph);
}

}  // namespace

// ---- Input layouts ----

ID3D11InputLayout* MV1_D3D11_ModelInputLayout(int normalMap, int skin) {
    // There are six layouts, two for the normal map times three for the skin kind. Both inputs are
    // brought into range first because they index the cache.
    const int n = normalMap ? 1 : 0;
    const int s = std::clamp(skin, 0, 2);
    D3D11BuiltinShadersData& b = D3D11BuiltinShaders;
    if (b.modelLayouts[n][s] != nullptr) return b.modelLayouts[n][s];
    // The signature is the lit vertex shader's of the layout with no lights, no fog and no
    // shadow map.
    const int slot = D3D11ModelGroupStart(kD3D11ModelLayoutGroup) + (n + 2 * s) * 80;
    // Variants lie 80 slots apart: a normal map with skin 2 lands (1 + 2 x 2) x 80 = 400 slots
    // past the group's start. The shader isn't bound here; its bytecode is what Direct3D checks
    // the layout's elements against.
    if (ModelVertexShader(slot) == nullptr) {
        WriteLogTextUtf16(
            u"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n");
        return nullptr;
    }
    D3D11_INPUT_ELEMENT_DESC elements[12];
    const int count = D3D11ModelLayoutElements(n, s, elements, nullptr);
    ID3D11InputLayout* layout = nullptr;
    if (FAILED(G_D3D11_CreateInputLayout(elements, static_cast<UINT>(count),
                                         b.modelSlots[slot].code, b.modelSlots[slot].size,
                                         &layout))) {
        WriteLogTextUtf16(u"モデル用の頂点データフォーマットの作成に失敗しました\n");
        return nullptr;
    }
    // A successful layout alone is stored, so after a failure the next list of this kind tries
    // again.
    b.modelLayouts[n][s] = layout;
    return layout;
}

// ---- Shader choice ----

int MV1_D3D11_ShaderSetup(const ModelMesh* mesh, int vertexType, int outline) {
    // Returning 0 makes DrawList skip the list, so without the pack no model is drawn with some
    // other draw's shaders.
    if (!G_D3D11_DecodeModelShaderPack()) return 0;
    const ModelMaterial* m = mesh->Material;
    const ModelBaseMaterial* bm = m->BaseMaterial;
    D3D11ModelShaderKeys k{};
    if (m->AlphaTestEnable) {
        k.alphaVariant = G_D3D11_NeedsAlphaCompareVariant(1, m->AlphaTestFunc);
        G_D3D11_ChangeAlphaTestRef(m->AlphaTestRef);
        // The variant that compares reads the comparison from the state cache.
        if (k.alphaVariant) G_D3D11_ChangeAlphaTestFunc(m->AlphaTestFunc);
    } else {
        // A reference of -1 is sent when the material has no alpha test, so that the reference of
        // an earlier material doesn't stay in force.
        G_D3D11_ChangeAlphaTestRef(-1);
    }
    k.outline = outline;
    k.shadowMapDrawing = ShadowMapDrawingActive() != 0;
    k.lighting = D3D11StateCache.lighting;
    EnabledLightTypes(k.lightTypes);
    // The count is taken from the filtered types, so disabled slots add nothing: types 1, 0, 3, 0,
    // 0, 0 count as two lights.
    for (int t : k.lightTypes) k.deviceLightCount += t != 0 ? 1 : 0;
    // Free-bone lists (type 3) arrive already skinned by the processor and so use the programs
    // without skinning. A rigid list of a pack has been passed in as type 1 by DrawList.
    k.skin = vertexType == 1 || vertexType == 2 ? vertexType : 0;
    k.normalMap = bm->NormalMapCount > 0;
    k.materialType = bm->MaterialType;
    k.shadow = ShaderDrawState.ShadowMapUse[0] > 0 || ShaderDrawState.ShadowMapUse[1] > 0 ||
               ShaderDrawState.ShadowMapUse[2] > 0;
    // The cached fog mode can outlast the fog itself, so it counts only while fog is enabled.
    k.fog = D3D11StateCache.fogEnable ? D3D11StateCache.fogMode : 0;
    // 0 is kept for "no second layer", which is why the blend is moved up by one: a second layer
    // with blend 0 gives 1.
    k.secondLayer = m->DiffuseLayerCount < 2 ? 0 : m->DiffuseBlend2 + 1;
    k.toonDiffuseGrad = m->ToonDiffuseGradBlend == 2.0f;
    k.toonSpecularGrad = m->ToonSpecularGradBlend == 1.0f;
    // The shader key numbers the two blends the other way round from the material: blend 1 becomes
    // 2 and blend 2 becomes 1. A negative texture index or another blend turns the sphere map off.
    k.sphereMap = m->SphereMapTexture < 0     ? 0
                  : m->SphereMapBlend == 1.0f ? 2
                  : m->SphereMapBlend == 2.0f ? 1
                                              : 0;
    // The keys are turned into a pair of slots, one for each stage. The lightCountPair flag of the
    // result decides which of the two failure lines is logged below.
    const D3D11ModelShaderChoice c = D3D11ChooseModelShaders(k, &SlotPresent);

    ID3D11VertexShader* vertex = ModelVertexShader(c.vertexSlot);
    if (vertex == nullptr) {
        WriteLogTextUtf16(
            c.lightCountPair
                ? u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n"
                : u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n");
        return 0;
    }
    G_D3D11_ChangeVertexShader(vertex, 1);
    // A geometry shader left by another draw would still sit between the two model programs and
    // receive their vertices, so it is unbound.
    if (D3D11StateCache.geometryShader != nullptr) G_D3D11_ChangeGeometryShader(nullptr);
    ID3D11PixelShader* pixel = ModelPixelShader(c.pixelSlot);
    if (pixel == nullptr) {
        WriteLogTextUtf16(
            c.lightCountPair
                ? u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
                : u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n");
        return 0;
    }
    G_D3D11_ChangePixelShader(pixel, 1);
    // The layout is looked up with the same normal map and skin keys as the shaders, because its
    // elements have to match the vertex program's inputs.
    G_D3D11_ChangeInputLayout(MV1_D3D11_ModelInputLayout(k.normalMap, k.skin));
    return 1;
}

// ---- Material, textures, outline ----

bool MV1_D3D11_SetupMaterialState(const ModelMesh* mesh) {
    const ModelMaterial* m = mesh->Material;
    const ModelBaseMesh* baseMesh = mesh->BaseMesh;
    D3D11Material material{};
    std::memcpy(material.Diffuse, m->Diffuse, 16);
    std::memcpy(material.Ambient, m->Ambient, 16);
    std::memcpy(material.Specular, m->Specular, 16);
    std::memcpy(material.Emissive, m->Emissive, 16);
    if (mesh->State.DerivedScaleInEffect) {
        // An invisible mesh ends the whole draw, outline included. The scaled alpha decides here:
        // a material alpha of 1 with a scale of 0 is refused, although the material alone would
        // pass.
        if (m->Diffuse[3] * mesh->State.DerivedColourScale[3] <= 1e-7f) return false;
        float* colours[4] = {material.Diffuse, material.Ambient, material.Specular,
                             material.Emissive};
        // The scale holds four floats per colour, in the order of the array above: the green of
        // the specular colour (c = 2, i = 1) is multiplied by entry 9.
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 4; ++i) colours[c][i] *= mesh->State.DerivedColourScale[4 * c + i];
    } else if (m->Diffuse[3] <= 1e-7f) {
        return false;
    }
    material.Power = m->Power;
    // The copy is as long as the shared block, so the material's ShadeParams must be at least that
    // large. Both change flags are raised before the material is handed to the device.
    std::memcpy(MaterialParameterBlock, m->ShadeParams, sizeof(MaterialParameterBlock));
    MaterialChanged = 1;
    D3D11StateCache.stateChanged = 1;
    G_D3D11_ChangeMaterial(&material);
    // Shadow maps replace the mesh's own culling with mode 0.
    G_D3D11_ChangeCullMode(ShadowMapDrawingActive() ? 0 : baseMesh->BackfaceCulling);
    SetupFactorOffsetAndBlend(mesh);
    // The test reads the scaled colour, so a scale that brings specular down to black also turns
    // it off, unless the vertices carry specular of their own. The alpha component isn't looked
    // at.
    const bool specular = baseMesh->UseVertexSpecular || material.Specular[0] > 1e-5f ||
                          material.Specular[1] > 1e-5f || material.Specular[2] > 1e-5f;
    G_D3D11_ChangeSpecularEnable(specular ? 1 : 0);
    G_D3D11_ChangeUseVertexDiffuse(baseMesh->UseVertexDiffuse ? 1 : 0);
    G_D3D11_ChangeUseVertexSpecular(baseMesh->UseVertexSpecular ? 1 : 0);
    return true;
}

void MV1_D3D11_SetupMaterialTextures(const ModelMesh* mesh) {
    const ModelMaterial* m = mesh->Material;
    const ModelBaseMaterial* bm = m->BaseMaterial;
    const ModelFrame* frame = mesh->Frame;
    GraphicsSystemStateData& g = GraphicsSystemState;
    const ModelTexture* layer1 =
        m->DiffuseLayerCount >= 1 ? TextureAt(mesh, m->DiffuseTexture) : nullptr;
    // A scale within 0.0001 of 1 on both axes counts as no scale, which spares the texture matrix
    // for rounding noise.
    const bool scaled = layer1 != nullptr && (std::fabs(layer1->ScaleU - 1.0f) > 0.0001f ||
                                              std::fabs(layer1->ScaleV - 1.0f) > 0.0001f);
    if (frame->TexTransformSet || scaled) {
        // The matrix sent below belongs to this mesh alone, so the draw settings' own transform is
        // marked as no longer applied.
        g.DrawSettings.TextureTransformApplied = 0;
        Matrix4F t = frame->TexTransform;
        // A scaled layer on a frame without a transform of its own scales the identity.
        if (!frame->TexTransformSet) SetIdentityMatrix(&t);
        if (scaled) {
            // The scale goes onto the U and V diagonal: a ScaleU of 2 on the identity makes
            // m[0][0] 2 and repeats the image twice across a wrapped texture.
            t.m[0][0] *= layer1->ScaleU;
            t.m[1][1] *= layer1->ScaleV;
        }
        G_D3D11_ChangeTextureTransform(1, &t);
    } else {
        // Turning the transform off on the device also drops the one the draw settings ask for, so
        // its applied mark is cleared if it is in use.
        if (g.DrawSettings.TextureTransformUse) g.DrawSettings.TextureTransformApplied = 0;
        G_D3D11_ChangeTextureTransform(0, nullptr);
    }

    // The slots are fixed: 0 diffuse, 1 normal map, 2 specular, 3 and 4 toon gradations, 5 sphere
    // map, 6 the maximum-brightness view, 7 second diffuse layer, 8 onwards shadow maps. Entries
    // left null are sent too and unbind the slot, so no texture of the previous mesh stays there.
    ID3D11ShaderResourceView* views[kPixelSlots] = {};
    const int type = bm->MaterialType;
    const bool toon = type == 1 || type == 2;
    if (m->DiffuseLayerCount == 0) {
        // White stands in for a missing diffuse texture because multiplying by it leaves the
        // material's colour as it is.
        views[0] = MV1_D3D11_GetBlankTextureView();
    } else {
        views[0] = MV1_D3D11_GetModelTextureView(layer1);
        SamplerFromTexture(layer1, 0);
    }
    if (bm->NormalMapCount != 0) {
        const ModelTexture* t = TextureAt(mesh, bm->NormalMapTexture);
        views[1] = MV1_D3D11_GetModelTextureView(t);
        SamplerFromTexture(t, 1);
    }
    if (m->SpecularLayerCount == 0) {
        views[2] = MV1_D3D11_GetBlankTextureView();
    } else {
        const ModelTexture* t = TextureAt(mesh, m->SpecularTexture);
        views[2] = MV1_D3D11_GetModelTextureView(t);
        SamplerFromTexture(t, 2);
    }
    if (toon) {
        // A negative index doesn't mean "none" for a gradation: material type 1 passes it on to
        // choose a default toon texture, and type 2 takes the blank one.
        if (m->ToonDiffuseGradTexture < 0) {
            if (type == 1) {
                views[3] =
                    MV1_D3D11_GetGraphTextureView(GetDefaultToonTexture(m->ToonDiffuseGradTexture));
            } else {
                views[3] = MV1_D3D11_GetBlankTextureView();
            }
            ClampOnly(3);
        } else {
            const ModelTexture* t = TextureAt(mesh, m->ToonDiffuseGradTexture);
            views[3] = MV1_D3D11_GetModelTextureView(t);
            SamplerFromTexture(t, 3);
        }
        if (m->ToonSpecularGradTexture < 0) {
            views[4] =
                MV1_D3D11_GetGraphTextureView(GetDefaultToonTexture(m->ToonSpecularGradTexture));
            ClampOnly(4);
        } else {
            const ModelTexture* t = TextureAt(mesh, m->ToonSpecularGradTexture);
            views[4] = MV1_D3D11_GetModelTextureView(t);
            SamplerFromTexture(t, 4);
        }
        // Without a sphere map slot 5 stays null; the shader keys turn the sphere map off under
        // the same condition.
        if (m->SphereMapTexture >= 0) {
            const ModelTexture* t = TextureAt(mesh, m->SphereMapTexture);
            views[5] = SphereMapView(t, m->SphereMapBlend);
            SamplerFromTexture(t, 5);
        }
        views[6] = D3D11TextureState.MaxBrightnessView;
        ClampLinear(6);
    }
    if (m->DiffuseLayerCount >= 2) {
        const ModelTexture* t = TextureAt(mesh, m->DiffuseTexture2);
        views[7] = MV1_D3D11_GetModelTextureView(t);
        SamplerFromTexture(t, 7);
    }
    // The slots hold shadow-map handles: their texture keeps the depth the maps were drawn with.
    // While a map is being drawn into, the depth programs read none of them, and the map drawn
    // into must not be bound as a texture at the same time.
    for (int i = 0; i < kShadowMapUseSlots && !ShadowMapDrawingActive(); ++i) {
        // Each use slot has its own texture slot, so a map in use slot 2 goes to texture slot 10,
        // the last of the eleven. An empty use slot leaves its texture null.
        if (ShaderDrawState.ShadowMapUse[i] <= 0) continue;
        const ShadowMapRecord* r = LookUpShadowMapRecord(ShaderDrawState.ShadowMapUse[i], 0);
        if (r != nullptr && r->Backend != nullptr)
            views[8 + i] = static_cast<const D3D11ShadowMapData*>(r->Backend)->View;
        ClampLinear(8 + i);
    }
    G_D3D11_ChangePixelShaderResources(0, kPixelSlots, views);
}

// Replaces the main pass's material for the outline. Only the colour's three floats are copied and
// alpha is set to 1, because the mesh's opacity still arrives through the factor colour. Ambient,
// specular and emissive stay zero, and the width goes to the vertex program as its parameter.
void MV1_D3D11_SetupOutlineState(const ModelMesh* mesh, float width) {
    const ModelMaterial* m = mesh->Material;
    D3D11Material material{};
    std::memcpy(material.Diffuse, m->OutlineColor, 12);
    material.Diffuse[3] = 1.0f;
    MaterialChanged = 1;
    D3D11StateCache.stateChanged = 1;
    G_D3D11_ChangeMaterial(&material);
    G_D3D11_ChangeModelVertexParameter(width);
    G_D3D11_ChangeCullMode(2);
    SetupFactorOffsetAndBlend(mesh);
    G_D3D11_ChangeSpecularEnable(0);
}

// ---- The mesh drawing ----

namespace {

struct ListBuffers {
    ID3D11Buffer* vertices;
    ID3D11Buffer* indices;
    int stride;
    int baseVertex;
};

// Finds the buffers a list is drawn from, or false when either shared buffer is missing. A list
// with shapes has a vertex buffer of its own per Model; its indices still come from the shared
// record.
bool BuffersOf(const ModelMesh* mesh, int listIndex, const ModelBaseTriangleList& list,
               ListBuffers* out) {
    const ModelVertexBuffer* record = list.VertexBuffer;
    if (record == nullptr || record->Device[0] == nullptr || record->Device[1] == nullptr)
        return false;
    // Free-bone lists are kept out because the processor skinning writes its result into the
    // shared buffer, at the list's start vertex; the draw has to read it from there.
    const ModelTriangleList* ml =
        mesh->ModelTriangleLists != nullptr ? &mesh->ModelTriangleLists[listIndex] : nullptr;
    // Word 1 of the instance block is the Model's own vertex buffer of a list with shapes.
    void* instance = ml != nullptr && ml->DeviceObjects != nullptr && list.VertexType != 3
                         ? ml->DeviceObjects[1]
                         : nullptr;
    out->vertices = static_cast<ID3D11Buffer*>(instance ? instance : record->Device[0]);
    out->indices = static_cast<ID3D11Buffer*>(record->Device[1]);
    out->stride = record->VertexStride;
    // An instance buffer holds this list alone and starts at vertex 0, while in the shared buffer
    // the list begins at BufferStartVertex.
    out->baseVertex = instance ? 0 : list.BufferStartVertex;
    return true;
}

void WriteSkinMatrices(const Matrix4x3F* matrices, int count) {
    D3D11ConstantBuffer* b = D3D11CommonConstantBuffers.buffers[kD3D11ConstantsModel];
    if (b == nullptr || b->image == nullptr) return;
    // A matrix is three rows of four floats, 48 bytes, so 4 matrices take 192. The copy stops at
    // the end of the constant buffer's image, and the dirty mark has it uploaded later.
    const int bytes = std::min(count * 48, b->size);
    std::memcpy(b->image, matrices, static_cast<std::size_t>(bytes));
    b->dirty = 1;
}

const Matrix4F kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

void DrawList(ModelMesh* mesh, int index, ModelBaseTriangleList& list, bool outline) {
    ModelFrame* frame = mesh->Frame;
    ModelHandleData* model = frame->Model;
    const bool pack = model->Base->PackDrawEnabled != 0;
    const int type = list.VertexType;
    if (type < 0 || type > 3) return;
    // In a pack, one draw covers several instances, so a single world matrix can't place them.
    // Rigid lists therefore use the four-bone programs, which take their matrices from the
    // skinning constants.
    const int shaderType = type == 0 && pack ? 1 : type;
    if (!MV1_D3D11_ShaderSetup(mesh, shaderType, outline ? 1 : 0)) return;
    ListBuffers dev{};
    // A list without shaders or buffers is left out by itself; the mesh's other lists are still
    // drawn.
    if (!BuffersOf(mesh, index, list, &dev)) return;
    G_D3D11_ChangeIndexBuffer(dev.indices, DXGI_FORMAT_R16_UINT);
    G_D3D11_ChangeVertexBuffer(dev.vertices, dev.stride);
    // The outline has its own index range inside the same index buffer and shares the vertices of
    // the main pass.
    const UINT indexCount = static_cast<UINT>(outline ? list.OutlineIndexCount : list.IndexCount);
    const UINT start =
        static_cast<UINT>(outline ? list.BufferOutlineStartIndex : list.BufferStartIndex);
    if (pack && type != 3) {
        Matrix4x3F matrices[kModelMaxListMatrices];
        // A batch is limited by how many instances fit in the matrix constants: 10 instances at 4
        // per batch go out as 4, 4 and 2. The loop needs a batch size of at least 1 to come to an
        // end.
        const int per = ModelPackInstancesPerBatch(&list);
        int first = 0, remaining = model->PackDrawCount;
        while (remaining > 0) {
            const int n = std::min(remaining, per);
            WriteSkinMatrices(matrices, ModelGatherPackMatrices(mesh, &list, first, n, matrices));
            G_D3D11_ApplyPendingStates();
            // The index count grows with the batch, so from the start index on, the buffer must
            // hold the list's indices repeated once per instance. A list of 300 indices with n = 4
            // draws 1200.
            G_D3D11_DrawIndexed(indexCount * static_cast<UINT>(n), start, dev.baseVertex);
            first += n;
            remaining -= n;
        }
        return;
    }
    if (type == 0) {
        MV1_D3D11_SetLocalWorldMatrix(&frame->LocalWorldMatrix, 0);
    } else if (type == 1 || type == 2) {
        MV1_D3D11_SetSkinMatrices(frame, &list, 0);
    } else {
        // The processor skinning has already placed these vertices with the bone matrices, so any
        // other world matrix would move them a second time. EndModelDrawD3D11 puts the usual one
        // back after the model.
        G_D3D11_ChangeWorldMatrix(&kIdentity);
        const ModelTriangleList* ml =
            mesh->ModelTriangleLists != nullptr ? &mesh->ModelTriangleLists[index] : nullptr;
        // In the outline pass this returns at once if the main pass has already skinned the list,
        // and the same vertices are drawn again.
        MV1_D3D11_SkinVerticesOnCpu(frame->BaseFrame, &list, frame, ml);
    }
    // Has to follow the shader, buffer and matrix changes above, since it is what brings them to
    // the device for the draw.
    G_D3D11_ApplyPendingStates();
    G_D3D11_DrawIndexed(indexCount, start, dev.baseVertex);
}

}  // namespace

// Draws the whole mesh for a negative listIndex, or the one list it names. The material and
// textures are set once before the lists, and the outline comes last because it overwrites the
// material, culling and first texture that the main pass needs.
void MV1_D3D11_DrawMesh(ModelMesh* mesh, int listIndex) {
    if (!Backend_IsDeviceReady()) return;
    G_D3D11_ChangePrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (!MV1_D3D11_SetupMaterialState(mesh)) return;
    MV1_D3D11_SetupMaterialTextures(mesh);
    ModelBaseMesh* baseMesh = mesh->BaseMesh;
    // The skinned mark and the work vertices belong to the base list, not to this Model. Clearing
    // the mark makes each mesh draw skin with its own current bones instead of reusing an earlier
    // result.
    for (int i = 0; i < baseMesh->TriangleListCount; ++i)
        MV1_D3D11_SetSkinnedThisDraw(&baseMesh->TriangleLists[i], false);
    const auto selected = [listIndex](int i) { return listIndex < 0 || listIndex == i; };

    // Turning the main pass off leaves the outline pass in place, so a Model can be drawn as
    // outlines alone.
    if (!mesh->Frame->Model->MainPassOff) {
        for (int i = 0; i < baseMesh->TriangleListCount; ++i)
            if (selected(i)) DrawList(mesh, i, baseMesh->TriangleLists[i], false);
    }
    if (!ModelOutlinePassWanted(mesh, nullptr)) return;
    MV1_D3D11_SetupOutlineState(mesh, ModelOutlineWorldWidth(mesh));
    if (ModelSystemState.NoTextureWhiteGraph < 0) CreateNoTextureGraphs();
    if (ModelSystemState.NoTextureWhiteGraph < 0) CreateNoTextureGraphs();
    ID3D11ShaderResourceView* white =
        MV1_D3D11_GetGraphTextureView(ModelSystemState.NoTextureWhiteGraph);
    // Only slot 0 is replaced: white keeps the diffuse texture from tinting the outline's colour,
    // while the other slots keep what the main pass bound.
    G_D3D11_ChangePixelShaderResources(0, 1, &white);
    for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
        ModelBaseTriangleList& list = baseMesh->TriangleLists[i];
        // A list without outline indices has nothing to draw in this pass and is passed over
        // before any shader is chosen.
        if (selected(i) && list.OutlineIndexCount != 0) DrawList(mesh, i, list, true);
    }
}

}  // namespace ZiDaz
