// The choice, creation and binding of a plain 3D draw's shaders from the 3D pack's tables, and
// the choice of a model triangle list's shaders and the model input layouts.
#include "Main/Windows/DxD3D11Shaders3D.h"

#include "Main/DxGraphicsShader.h"
#include "Main/DxLog.h"
#include "Main/DxMemImg.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxD3D11Targets.h"

namespace ZiDaz {

namespace {

// The number of a non-increasing combination of `count` values 0..top in the order of nested
// loops, each running from 0 up to the value of the loop outside it; 0 for any other combination.
int NonIncreasingNumber(const int* values, int count, int top) {
    // Zero is also the number of the all-zero combination, so a caller cannot tell an unsorted or
    // out-of-range input from one without lights.
    for (int i = 0; i < count; ++i)
        if (values[i] < 0 || values[i] > top || (i > 0 && values[i] > values[i - 1])) return 0;
    // For three values up to 3 the leaves run (0,0,0), (1,0,0), (1,1,0), (1,1,1), (2,0,0) and so
    // on, so {1,1,0} gets number 2. There are 20 such triples, 84 combinations of six values up to
    // 3, and 10 triples up to 2; those counts are the factors 20, 84 and 10 in the index formulas
    // below.
    int counter = 0, number = 0;
    // The lambda takes itself as a parameter because it cannot name itself while recursing. It
    // visits every leaf, even after the match, and the counter at the matching leaf is the result.
    auto walk = [&](auto&& self, int depth, int limit, bool same) -> void {
        if (depth == count) {
            if (same) number = counter;
            ++counter;
            return;
        }
        // The current value becomes the limit of the next depth, which keeps the visited
        // combinations non-increasing. The flag stays true only along the path that equals the
        // input.
        for (int v = 0; v <= limit; ++v) self(self, depth + 1, v, same && v == values[depth]);
    };
    walk(walk, 0, top, true);
    return number;
}

}  // namespace

// The tests go from the strongest condition down: shadow-map drawing overrides lighting, and an
// unlit draw ignores the light types and the shadow flag. The result holds a group and two indices
// inside that group's tables, not pack slots; PairOf turns them into slots.
D3D11Normal3DChoice D3D11ChooseNormal3DShaders(const D3D11Normal3DInputs& in,
                                               bool (*perPixelUsable)(int vertex, int pixel)) {
    // Out-of-range inputs fall back to 0 so that every index built below stays inside its table.
    const int shadow = in.shadow ? 1 : 0;
    const int fog = in.fog >= 0 && in.fog <= 3 ? in.fog : 0;
    const int family = in.family >= 0 && in.family <= 6 ? in.family : 0;
    const int n = in.nonDefaultCompare ? 1 : 0;
    if (in.shadowMapDrawing) return D3D11Normal3DChoice{0, 0, n};
    if (!in.lighting) return D3D11Normal3DChoice{3, fog, family * 2 + n};
    // The types must stand in non-increasing order, with empty places last, or both numbers become
    // 0. The second number covers the first three lights alone.
    const int six = NonIncreasingNumber(in.lightTypes, 6, 3);
    const int three = NonIncreasingNumber(in.lightTypes, 3, 3);
    // Type 3 becomes kind 2, types 1 and 2 share kind 1, and everything else is 0. The mapping
    // keeps sorted types sorted: types (3,2,0) give kinds (2,1,0).
    int kinds[3];
    for (int i = 0; i < 3; ++i)
        kinds[i] = in.lightTypes[i] == 3                            ? 2
                   : in.lightTypes[i] == 1 || in.lightTypes[i] == 2 ? 1
                                                                    : 0;
    const int kind = NonIncreasingNumber(kinds, 3, 2);
    // With shadow 1, fog 3, combination 83, family 6 and n 1 the vertex index is 7 and the pixel
    // index ((84 + 83) * 7 + 6) * 2 + 1 = 2351, the last entries of tables of 8 and 2352.
    const D3D11Normal3DChoice perPixel{2, shadow * 4 + fog,
                                       ((shadow * 84 + six) * 7 + family) * 2 + n};
    // The largest inputs give vertex index 7 * 20 + 19 = 159 and pixel index ((10 + 9) * 7 + 6) *
    // 2 + 1 = 279, again the last entries. Shadow must stay the outermost factor here, as the pack
    // is laid out in this order.
    const D3D11Normal3DChoice perVertex{1, (shadow * 4 + fog) * 20 + three,
                                        ((shadow * 10 + kind) * 7 + family) * 2 + n};
    // Without a callback the per-pixel pair counts as present.
    const bool usable =
        perPixelUsable == nullptr || perPixelUsable(perPixel.vertexIndex, perPixel.pixelIndex);
    // Four or more lights are needed for the per-pixel pair. If its code is absent, the draw falls
    // back to the per-vertex pair, which is numbered from the first three lights.
    return in.deviceLightCount > 3 && usable ? perPixel : perVertex;
}

namespace {

// The 3D pack's groups, in slot order.
constexpr int kPerPixelVertexStart = 0;
// Each start is the previous start plus the previous group's size, so changing one size moves all
// later groups. The sums must agree with the kD3D11Slot constants of the header.
constexpr int kPerPixelPixelStart = kPerPixelVertexStart + kD3D11PerPixelVertexShaders;
constexpr int kShadowMapVertexStart = kPerPixelPixelStart + kD3D11PerPixelPixelShaders;
constexpr int kUnlitVertexStart = kShadowMapVertexStart + kD3D11ShadowMapVertexShaders;
constexpr int kPerVertexVertexStart = kUnlitVertexStart + kD3D11UnlitVertexShaders;
constexpr int kShadowMapPixelStart = kPerVertexVertexStart + kD3D11PerVertexVertexShaders;
constexpr int kUnlitPixelStart = kShadowMapPixelStart + kD3D11ShadowMapPixelShaders;
constexpr int kPerVertexPixelStart = kUnlitPixelStart + kD3D11UnlitPixelShaders;
// 2542 + 280 = 2822. A group size changed without the slot total stops the build here instead of
// shifting slots at run time.
static_assert(kPerVertexPixelStart + kD3D11PerVertexPixelShaders == kD3D11Normal3DSlots);

// The pack slots and object entries of a choice's pair.
struct Normal3DPair {
    // The slots locate the stored code; the two pointers address the table entries themselves, so
    // that a shader made later can be written straight into its place.
    int vertexSlot, pixelSlot;
    ID3D11VertexShader** vertex;
    ID3D11PixelShader** pixel;
};

// The indices are not checked here and must come from the chooser. Choice {3, 2, 5}, for example,
// gives vertex slot 2362 + 2 = 2364 and pixel slot 2528 + 5 = 2533.
Normal3DPair PairOf(const D3D11Normal3DChoice& c) {
    D3D11Normal3DShaders& n = D3D11BuiltinShaders.normal3D;
    switch (c.group) {
        case 0:
            return {kShadowMapVertexStart + c.vertexIndex, kShadowMapPixelStart + c.pixelIndex,
                    &n.shadowMapVertex[c.vertexIndex], &n.shadowMapPixel[c.pixelIndex]};
        case 1:
            return {kPerVertexVertexStart + c.vertexIndex, kPerVertexPixelStart + c.pixelIndex,
                    &n.perVertexVertex[c.vertexIndex], &n.perVertexPixel[c.pixelIndex]};
        case 2:
            return {kPerPixelVertexStart + c.vertexIndex, kPerPixelPixelStart + c.pixelIndex,
                    &n.perPixelVertex[c.vertexIndex], &n.perPixelPixel[c.pixelIndex]};
        default:
            return {kUnlitVertexStart + c.vertexIndex, kUnlitPixelStart + c.pixelIndex,
                    &n.unlitVertex[c.vertexIndex], &n.unlitPixel[c.pixelIndex]};
    }
}

// Meaningful only after the 3D pack has been decoded, since it reads the decoded slot table.
bool Normal3DSlotHolds(int slot) {
    return D3D11BuiltinShaders.normal3DSlots[slot].code != nullptr;
}

// Both halves must exist, as a vertex shader of this group cannot be paired with a pixel shader of
// another.
bool PerPixelUsable(int vertex, int pixel) {
    return Normal3DSlotHolds(kPerPixelVertexStart + vertex) &&
           Normal3DSlotHolds(kPerPixelPixelStart + pixel);
}

// The texel an untextured 3D draw reads: the 3D pixel programs always sample the draw texture,
// and without one the fixed-function stages take white.
ID3D11Texture2D* gWhiteTexture = nullptr;
// Either both white objects are set or both are null between calls; the failure paths and the
// release below keep this.
ID3D11ShaderResourceView* gWhiteView = nullptr;

// Makes the 1x1 texture and its view on first need and returns the kept view afterwards. On
// failure it returns null and keeps nothing, so the next call tries again.
ID3D11ShaderResourceView* WhiteView() {
    if (gWhiteView != nullptr) return gWhiteView;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = desc.Height = 1;
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    // An immutable texture must get its contents at creation, hence the initial data below.
    desc.Usage = D3D11_USAGE_IMMUTABLE;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    static const std::uint32_t kWhite = 0xFFFFFFFFu;
    D3D11_SUBRESOURCE_DATA data{};
    data.pSysMem = &kWhite;
    data.SysMemPitch = 4;
    if (FAILED(G_D3D11_CreateTexture2DDirect(&desc, &data, &gWhiteTexture)) ||
        gWhiteTexture == nullptr) {
        gWhiteTexture = nullptr;
        return nullptr;
    }
    // A null description makes a view of the whole texture in its own format.
    if (FAILED(G_D3D11_CreateShaderResourceViewDirect(gWhiteTexture, nullptr, &gWhiteView))) {
        // The texture is dropped with the failed view; otherwise the next attempt would overwrite
        // the pointer and leak it.
        G_D3D11_ReleaseTexture2D(gWhiteTexture);
        gWhiteTexture = nullptr;
        gWhiteView = nullptr;
    }
    return gWhiteView;
}

}  // namespace

// Looks up slot numbers without making any shader object.
void D3D11Normal3DSlotsOf(const D3D11Normal3DChoice& choice, int* vertexSlot, int* pixelSlot) {
    const Normal3DPair pair = PairOf(choice);
    *vertexSlot = pair.vertexSlot;
    *pixelSlot = pair.pixelSlot;
}

// Can be called repeatedly, or when nothing was made. Clearing both pointers lets WhiteView build
// the pair again, for instance on a new device.
void G_D3D11_ReleaseNormal3DWhiteTexture() {
    if (gWhiteView != nullptr) {
        // The view is unbound while the pointer is still valid, then released ahead of the texture
        // it refers to.
        G_D3D11_UnbindPixelView(gWhiteView);
        G_D3D11_ReleaseShaderResourceView(gWhiteView);
    }
    if (gWhiteTexture != nullptr) G_D3D11_ReleaseTexture2D(gWhiteTexture);
    gWhiteView = nullptr;
    gWhiteTexture = nullptr;
}

// Translates the cached draw settings into chooser inputs, makes the chosen pair on first use, and
// binds it. Returns 1 when both shaders are ready, or 0 when the pack cannot be decoded or a
// shader cannot be made. Decoding comes first because PerPixelUsable and the creation below read
// the slots.
int Graphics_D3D11_Shader_Normal3DDraw_Setup() {
    if (!G_D3D11_DecodeNormal3DShaderPack()) return 0;
    D3D11StateCacheData& c = D3D11StateCache;
    D3D11DrawSettingCacheData& s = D3D11DrawSettingCache;
    // A draw is plain when alpha blending, the colour key test and the depth test are all off.
    const int plain =
        s.alphaBlend == 0 && s.colorKeyTest == 0 && !c.depthStencilDesc.DepthEnable ? 1 : 0;
    if (plain != s.plainDraw) G_D3D11_ChangePlainDrawFlag(plain);

    // This local mode serves only to look up the shader family; the cached blend mode stays as it
    // is. An invalid mode is treated as 0.
    int mode = s.blendMode >= 0 && s.blendMode < kD3D11BlendModes ? s.blendMode : 0;
    if (mode == DX_BLEND_NONE) {
        if (s.drawTexture != nullptr && s.alphaBlend == 1)
            mode = DX_BLEND_ALPHA;
        else if (D3D11TargetState.alphaTarget)
            mode = 14;
    } else if (mode == DX_BLEND_SUBTRACT) {
        mode = 16;
    }

    D3D11Normal3DInputs in{};
    in.shadowMapDrawing = ShadowMapDrawingActive() != 0;
    in.lighting = c.lighting;
    // A disabled light or one of unknown type leaves a 0 in its own place; the places are not
    // compacted. The count covers the valid lights among these six and decides whether the
    // per-pixel pair is considered.
    for (int i = 0; i < 6; ++i) {
        const int t = c.lightEnabled[i] ? c.lights[i].Type : 0;
        in.lightTypes[i] = t >= 1 && t <= 3 ? t : 0;
        in.deviceLightCount += in.lightTypes[i] != 0 ? 1 : 0;
    }
    in.shadow = ShaderDrawState.ShadowMapUseCount != 0;
    in.fog = c.fogEnable ? c.fogMode : 0;
    in.family = D3D11BlendTable[mode].Family;
    in.nonDefaultCompare = c.alphaTestNonDefault;
    const Normal3DPair pair = PairOf(D3D11ChooseNormal3DShaders(in, &PerPixelUsable));

    // The table entry doubles as the "already made" mark. It is put back to null on failure, so a
    // later draw tries again rather than binding a bad pointer.
    const D3D11ShaderCodeSlot& vertexCode = D3D11BuiltinShaders.normal3DSlots[pair.vertexSlot];
    if (*pair.vertex == nullptr && (vertexCode.code == nullptr ||
                                    FAILED(G_D3D11_CreateVertexShaderDirect(
                                        vertexCode.code, vertexCode.size, nullptr, pair.vertex)))) {
        *pair.vertex = nullptr;
        WriteLogTextUtf16(
            u"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
        return 0;
    }
    // The bind is skipped when the cache already holds this shader, unless a full refresh is due.
    // The cache changes only along with a real bind, so without a device the next call still sees
    // a difference.
    if ((c.vertexShader != *pair.vertex || c.refreshAll) && G_D3D11_DeviceExists()) {
        G_D3D11_VSSetShader(*pair.vertex, nullptr, 0);
        c.vertexShader = *pair.vertex;
        c.vertexShaderBuiltin = 0;
        c.stateChanged = 1;
    }
    // A geometry shader left by an earlier draw would otherwise still run between these two
    // stages.
    G_D3D11_ClearGeometryShader();

    // Same steps as for the vertex shader. A failure here returns 0 with the vertex shader already
    // bound.
    const D3D11ShaderCodeSlot& pixelCode = D3D11BuiltinShaders.normal3DSlots[pair.pixelSlot];
    if (*pair.pixel == nullptr &&
        (pixelCode.code == nullptr || FAILED(G_D3D11_CreatePixelShaderDirect(
                                          pixelCode.code, pixelCode.size, nullptr, pair.pixel)))) {
        *pair.pixel = nullptr;
        WriteLogTextUtf16(
            u"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
        return 0;
    }
    if ((c.pixelShader != *pair.pixel || c.refreshAll) && G_D3D11_DeviceExists()) {
        G_D3D11_PSSetShader(*pair.pixel, nullptr, 0);
        c.pixelShader = *pair.pixel;
        c.pixelShaderBuiltin = 0;
        c.stateChanged = 1;
    }
    // Puts the white view in pixel resource slot 0. With a draw texture set, this function leaves
    // the slot alone.
    if (s.drawTexture == nullptr) {
        ID3D11ShaderResourceView* white = WhiteView();
        G_D3D11_ChangePixelShaderResources(0, 1, &white);
    }
    return 1;
}

namespace {

// The model pack's groups (slot order) and the places of the tables held inside them.
enum ModelGroup {
    // The values index kD3D11ModelGroupSize and kD3D11ModelGroupVertex, so they must follow the
    // pack's group order.
    kShadowDepthPixel = 0,
    kLightCountVertex = 1,
    kToonLightCountPixel = 2,
    kToon2LightCountPixel = 3,
    kStandardLightCountPixel = 4,
    kSpecialPixel = 5,
    kShadowDepthVertex = 6,
    kUnlitVertex = 7,
    kOutlineShadowDepthVertex = 8,
    kOutlineVertex = 9,
    kCombinationVertex = 10,
    kToonShadowDepthPixel = 11,  // toon at 0, toon type 2 at 12
    kUnlitPixel = 12,            // toon type 2 at 0, toon at 2, standard at 10
    kToonCombinationPixel = 13,
    kToon2CombinationPixel = 14,
    kStandardCombinationPixel = 15,
};

int Slot(int group, int index) {
    return D3D11ModelGroupStart(group) + index;
}

// Tests in order: outline, shadow-map drawing, material types 3 to 8, unlit, lit. Each earlier
// case ignores the keys of the later ones. In every index the alpha variant or fog is the
// innermost factor, except in the lit combination vertex group, where the light number is.
D3D11ModelShaderChoice ChooseModelShaders(const D3D11ModelShaderKeys& k,
                                          bool (*present)(int slot)) {
    const int s = k.skin >= 0 && k.skin <= 2 ? k.skin : 0;
    const int n = k.normalMap ? 1 : 0;
    const int a = k.alphaVariant ? 1 : 0;
    const int s2 = k.shadow ? 1 : 0;
    const int f = k.fog >= 0 && k.fog <= 3 ? k.fog : 0;
    const int d = k.secondLayer >= 0 && k.secondLayer <= 4 ? k.secondLayer : 0;
    const int tdg = k.toonDiffuseGrad ? 1 : 0;
    // Packs three flags into 0..7: specular gradient counts 1, diffuse gradient 2 and shadow 4.
    const int toonGrad = (k.toonSpecularGrad ? 1 : 0) + 2 * (tdg + 2 * s2);
    const int p = k.sphereMap >= 0 && k.sphereMap <= 2 ? k.sphereMap : 0;
    const int m = k.materialType;
    // The third value numbers the layout as [normal map][skinning], that is s + 3 * n, while the
    // vertex groups use n + 2 * s. With n 1 and s 2 both give 5, but with n 1 and s 0 they give 3
    // and 1, so the two must not be swapped.
    D3D11ModelShaderChoice c{0, 0, s + 3 * n, false};
    if (k.outline) {
        if (k.shadowMapDrawing) {
            c.vertexSlot = Slot(kOutlineShadowDepthVertex, n + 2 * s);
            c.pixelSlot = Slot(kShadowDepthPixel, a);
        } else {
            c.vertexSlot = Slot(kOutlineVertex, f + 4 * (n + 2 * s));
            c.pixelSlot = Slot(kUnlitPixel, 10 + a);
        }
        return c;
    }
    if (k.shadowMapDrawing) {
        c.vertexSlot = Slot(kShadowDepthVertex, n + 2 * s);
        // Group 11 holds two tables: toon uses entries 0 to 3 here, and type 2 starts at 12 and
        // reaches 12 + 1 + 4 * 2 = 21 of 24. Other materials share the plain depth shaders of
        // group 0.
        c.pixelSlot = m == 1   ? Slot(kToonShadowDepthPixel, a + 2 * tdg)
                      : m == 2 ? Slot(kToonShadowDepthPixel, 12 + a + 4 * p)
                               : Slot(kShadowDepthPixel, a);
        return c;
    }
    // These materials ignore lighting, and their vertex shader is always the fog 0 entry. Type 8
    // with the alpha variant gives pixel entry 1 + 2 * 8 = 17, the last of 18.
    if (m >= 3 && m <= 8) {
        c.vertexSlot = Slot(kUnlitVertex, 4 * (n + 2 * s));
        c.pixelSlot = Slot(kSpecialPixel, a + 2 * m);
        return c;
    }
    if (!k.lighting) {
        c.vertexSlot = Slot(kUnlitVertex, f + 4 * (n + 2 * s));
        // Group 12 is split into ranges 0..1, 2..5 and 10..19; the second layer 4 with the alpha
        // variant ends at 10 + 1 + 8 = 19.
        c.pixelSlot = m == 1   ? Slot(kUnlitPixel, 2 + a + 2 * tdg)
                      : m == 2 ? Slot(kUnlitPixel, a)
                               : Slot(kUnlitPixel, 10 + a + 2 * d);
        return c;
    }
    int lights = 0;
    for (int t : k.lightTypes) lights += t != 0 ? 1 : 0;
    int kinds[3];
    for (int i = 0; i < 3; ++i)
        kinds[i] = k.lightTypes[i] == 3 ? 2 : k.lightTypes[i] == 1 || k.lightTypes[i] == 2 ? 1 : 0;
    const int v = NonIncreasingNumber(k.lightTypes, 3, 3);
    const int pc = NonIncreasingNumber(kinds, 3, 2);
    // The largest keys give 19 + 20 * (3 + 4 * (1 + 2 * (2 + 3))) = 959, the last of 960 entries.
    const int vertexCombination =
        Slot(kCombinationVertex, v + 20 * (f + 4 * (n + 2 * (s + 3 * s2))));
    const int pixelCombination =
        m == 1   ? Slot(kToonCombinationPixel, a + 2 * (pc + 10 * (n + 2 * toonGrad)))
        : m == 2 ? Slot(kToon2CombinationPixel, a + 2 * (pc + 10 * (3 * s2 + p)))
                 : Slot(kStandardCombinationPixel, a + 2 * (pc + 10 * (n + 2 * (d + 5 * s2))));
    // The first test keeps the light index below from becoming -1; the two counts are separate
    // keys, so neither test implies the other.
    if (lights > 0 && k.deviceLightCount > 3) {
        const int l = lights - 1;
        const int vertexCount = Slot(kLightCountVertex, f + 4 * (n + 2 * (s + 3 * s2)));
        const int pixelCount =
            m == 1   ? Slot(kToonLightCountPixel, a + 2 * (l + 6 * (n + 2 * toonGrad)))
            : m == 2 ? Slot(kToon2LightCountPixel, a + 2 * (l + 6 * (3 * s2 + p)))
                     : Slot(kStandardLightCountPixel, a + 2 * (l + 6 * (n + 2 * (d + 5 * s2))));
        // If either half is absent, the combination pair already computed is used instead, which
        // is numbered from the first three lights.
        if (present == nullptr || (present(vertexCount) && present(pixelCount))) {
            c.vertexSlot = vertexCount;
            c.pixelSlot = pixelCount;
            c.lightCountPair = true;
            return c;
        }
    }
    c.vertexSlot = vertexCombination;
    c.pixelSlot = pixelCombination;
    return c;
}

}  // namespace

D3D11ModelShaderChoice D3D11ChooseModelShaders(const D3D11ModelShaderKeys& k,
                                               bool (*present)(int slot)) {
    return ChooseModelShaders(k, present);
}

// Fills the array for one model format and returns the element count. The base is 6 elements and
// 64 bytes; bump adds 2 and 24, and each skinning level adds 2 and 20. Bump with skinning 2
// therefore makes 12 elements and 128 bytes, exactly filling the array.
int D3D11ModelLayoutElements(int bump, int skinning, D3D11_INPUT_ELEMENT_DESC out[12],
                             int* stride) {
    int count = 0, offset = 0;
    // Offsets are the running sum of the sizes passed in, so a wrong byte count shifts every later
    // element. Vertices must be packed in this same order without padding.
    auto add = [&](const char* name, UINT index, DXGI_FORMAT format, int bytes) {
        out[count] = D3D11_INPUT_ELEMENT_DESC{
            name, index, format, 0, static_cast<UINT>(offset), D3D11_INPUT_PER_VERTEX_DATA, 0};
        ++count;
        offset += bytes;
    };
    add("POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
    add("NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
    // Model colours are R8G8B8A8, unlike the built-in vertex types' B8G8R8A8.
    add("COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    add("COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
    add("TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
    add("TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
    if (bump) {
        add("TANGENT", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
        add("BINORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 12);
    }
    if (skinning >= 1) {
        // The UINT format hands the shader whole bone indices rather than values scaled to 0..1.
        add("BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, 4);
        add("BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
    }
    if (skinning >= 2) {
        add("BLENDINDICES", 1, DXGI_FORMAT_R8G8B8A8_UINT, 4);
        add("BLENDWEIGHT", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
    }
    if (stride != nullptr) *stride = offset;
    return count;
}

}  // namespace ZiDaz
