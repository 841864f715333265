// The choice of a plain 3D draw's shaders from the 3D pack's tables, and the model input layouts.
#include "Main/Windows/DxD3D11Shaders3D.h"

#include "Main/Windows/DxD3D11Shaders.h"

namespace ZiDaz {

namespace {

// The number of a non-increasing combination of `count` values 0..top in the order of nested
// loops, each running from 0 up to the value of the loop outside it; 0 for any other combination.
int NonIncreasingNumber(const int* values, int count, int top) {
    for (int i = 0; i < count; ++i)
        if (values[i] < 0 || values[i] > top || (i > 0 && values[i] > values[i - 1])) return 0;
    int counter = 0, number = 0;
    auto walk = [&](auto&& self, int depth, int limit, bool same) -> void {
        if (depth == count) {
            if (same) number = counter;
            ++counter;
            return;
        }
        for (int v = 0; v <= limit; ++v) self(self, depth + 1, v, same && v == values[depth]);
    };
    walk(walk, 0, top, true);
    return number;
}

}  // namespace

D3D11Normal3DChoice D3D11ChooseNormal3DShaders(const D3D11Normal3DInputs& in,
                                               bool (*perPixelUsable)(int vertex, int pixel)) {
    const int shadow = in.shadow ? 1 : 0;
    const int fog = in.fog >= 0 && in.fog <= 3 ? in.fog : 0;
    const int family = in.family >= 0 && in.family <= 6 ? in.family : 0;
    const int n = in.nonDefaultCompare ? 1 : 0;
    if (in.shadowMapDrawing) return D3D11Normal3DChoice{0, 0, n};
    if (!in.lighting) return D3D11Normal3DChoice{3, fog, family * 2 + n};
    const int six = NonIncreasingNumber(in.lightTypes, 6, 3);
    const int three = NonIncreasingNumber(in.lightTypes, 3, 3);
    int kinds[3];
    for (int i = 0; i < 3; ++i)
        kinds[i] = in.lightTypes[i] == 3                            ? 2
                   : in.lightTypes[i] == 1 || in.lightTypes[i] == 2 ? 1
                                                                    : 0;
    const int kind = NonIncreasingNumber(kinds, 3, 2);
    const D3D11Normal3DChoice perPixel{2, shadow * 4 + fog,
                                       ((shadow * 84 + six) * 7 + family) * 2 + n};
    const D3D11Normal3DChoice perVertex{1, (shadow * 4 + fog) * 20 + three,
                                        ((shadow * 10 + kind) * 7 + family) * 2 + n};
    const bool usable =
        perPixelUsable == nullptr || perPixelUsable(perPixel.vertexIndex, perPixel.pixelIndex);
    return in.deviceLightCount > 3 && usable ? perPixel : perVertex;
}

namespace {

// The model pack's groups (slot order) and the places of the tables held inside them.
enum ModelGroup {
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

D3D11ModelShaderChoice ChooseModelShaders(const D3D11ModelShaderKeys& k,
                                          bool (*present)(int slot)) {
    const int s = k.skin >= 0 && k.skin <= 2 ? k.skin : 0;
    const int n = k.normalMap ? 1 : 0;
    const int a = k.alphaVariant ? 1 : 0;
    const int s2 = k.shadow ? 1 : 0;
    const int f = k.fog >= 0 && k.fog <= 3 ? k.fog : 0;
    const int d = k.secondLayer >= 0 && k.secondLayer <= 4 ? k.secondLayer : 0;
    const int tdg = k.toonDiffuseGrad ? 1 : 0;
    const int toonGrad = (k.toonSpecularGrad ? 1 : 0) + 2 * (tdg + 2 * s2);
    const int p = k.sphereMap >= 0 && k.sphereMap <= 2 ? k.sphereMap : 0;
    const int m = k.materialType;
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
        c.pixelSlot = m == 1   ? Slot(kToonShadowDepthPixel, a + 2 * tdg)
                      : m == 2 ? Slot(kToonShadowDepthPixel, 12 + a + 4 * p)
                               : Slot(kShadowDepthPixel, a);
        return c;
    }
    if (m >= 3 && m <= 8) {
        c.vertexSlot = Slot(kUnlitVertex, 4 * (n + 2 * s));
        c.pixelSlot = Slot(kSpecialPixel, a + 2 * m);
        return c;
    }
    if (!k.lighting) {
        c.vertexSlot = Slot(kUnlitVertex, f + 4 * (n + 2 * s));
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
    const int vertexCombination =
        Slot(kCombinationVertex, v + 20 * (f + 4 * (n + 2 * (s + 3 * s2))));
    const int pixelCombination =
        m == 1   ? Slot(kToonCombinationPixel, a + 2 * (pc + 10 * (n + 2 * toonGrad)))
        : m == 2 ? Slot(kToon2CombinationPixel, a + 2 * (pc + 10 * (3 * s2 + p)))
                 : Slot(kStandardCombinationPixel, a + 2 * (pc + 10 * (n + 2 * (d + 5 * s2))));
    if (lights > 0 && k.deviceLightCount > 3) {
        const int l = lights - 1;
        const int vertexCount = Slot(kLightCountVertex, f + 4 * (n + 2 * (s + 3 * s2)));
        const int pixelCount =
            m == 1   ? Slot(kToonLightCountPixel, a + 2 * (l + 6 * (n + 2 * toonGrad)))
            : m == 2 ? Slot(kToon2LightCountPixel, a + 2 * (l + 6 * (3 * s2 + p)))
                     : Slot(kStandardLightCountPixel, a + 2 * (l + 6 * (n + 2 * (d + 5 * s2))));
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
    const D3D11ModelShaderChoice c = ChooseModelShaders(k, present);
    // A family whose shadowed half the pack does not hold (toon type 2 lit) is drawn without the
    // shadow rather than not at all.
    if (k.shadow && present != nullptr && !(present(c.vertexSlot) && present(c.pixelSlot))) {
        D3D11ModelShaderKeys unshadowed = k;
        unshadowed.shadow = 0;
        return ChooseModelShaders(unshadowed, present);
    }
    return c;
}

int D3D11ModelLayoutElements(int bump, int skinning, D3D11_INPUT_ELEMENT_DESC out[12],
                             int* stride) {
    int count = 0, offset = 0;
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
