// The choice of a model triangle list's Direct3D 11 shaders from the model pack, apart from the
// device: the slots the keys lead to, and that the combinations a model draw reaches have code.
#include <gtest/gtest.h>

#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11Shaders3D.h"

using namespace ZiDaz;

namespace {

D3D11ModelShaderKeys Lit(int t0, int t1, int t2) {
    D3D11ModelShaderKeys k{};
    k.lighting = 1;
    k.lightTypes[0] = t0;
    k.lightTypes[1] = t1;
    k.lightTypes[2] = t2;
    k.deviceLightCount = (t0 != 0) + (t1 != 0) + (t2 != 0);
    return k;
}

bool NonePresent(int) {
    return false;
}

TEST(D3D11ModelShaderChoice, TheKeysLeadToTheirSlots) {
    struct Case {
        const char* what;
        D3D11ModelShaderKeys keys;
        bool (*present)(int);
        int vertex, pixel, layout;
        bool lightCount;
    };
    D3D11ModelShaderKeys twoSkinned = Lit(3, 3, 0);
    twoSkinned.skin = 1;
    D3D11ModelShaderKeys toonFour = Lit(3, 3, 3);
    toonFour.lightTypes[3] = 3;
    toonFour.deviceLightCount = 4;
    toonFour.materialType = 1;
    D3D11ModelShaderKeys unlit{};
    unlit.alphaVariant = 1;
    unlit.fog = 2;
    unlit.skin = 2;
    unlit.normalMap = 1;
    D3D11ModelShaderKeys outline = Lit(3, 0, 0);
    outline.outline = 1;
    outline.skin = 1;
    outline.fog = 1;
    outline.alphaVariant = 1;
    D3D11ModelShaderKeys outlineShadow = outline;
    outlineShadow.shadowMapDrawing = 1;
    D3D11ModelShaderKeys special = Lit(3, 0, 0);
    special.materialType = 5;
    special.fog = 3;
    special.shadow = 1;
    D3D11ModelShaderKeys toonShadowPass = Lit(3, 0, 0);
    toonShadowPass.shadowMapDrawing = 1;
    toonShadowPass.materialType = 1;
    toonShadowPass.toonDiffuseGrad = 1;
    D3D11ModelShaderKeys toon2ShadowPass = toonShadowPass;
    toon2ShadowPass.materialType = 2;
    toon2ShadowPass.sphereMap = 2;
    D3D11ModelShaderKeys specialShadowPass = special;
    specialShadowPass.shadowMapDrawing = 1;
    D3D11ModelShaderKeys shadowed = Lit(3, 0, 0);
    shadowed.shadow = 1;
    shadowed.secondLayer = 2;
    shadowed.fog = 1;
    const Case cases[] = {
        {"two directional lights, four-bone", twoSkinned, nullptr, 632 + 16 + 20 * 8, 2076 + 2 * 7,
         1, false},
        {"toon with four lights handed to the device takes the light-count pair", toonFour, nullptr,
         2, 50 + 2 * (3 + 0), 0, true},
        {"the light-count pair without code falls back to the combination pair", toonFour,
         &NonePresent, 632 + 19, 1636 + 2 * 9, 0, false},
        {"lighting on without lights", Lit(0, 0, 0), nullptr, 632, 2076, 0, false},
        {"lighting off: unlit, fog, eight-bone with a tangent frame", unlit, nullptr,
         578 + 2 + 4 * (1 + 2 * 2), 1616 + 10 + 1, 5, false},
        {"outline", outline, nullptr, 608 + 1 + 4 * 2, 1616 + 10 + 1, 1, false},
        {"outline into a shadow map", outlineShadow, nullptr, 602 + 2, 1, 1, false},
        {"special types ignore fog, lights and shadows", special, nullptr, 578, 554 + 10, 0, false},
        {"toon into a shadow map", toonShadowPass, nullptr, 572, 1592 + 2, 0, false},
        {"toon type 2 into a shadow map", toon2ShadowPass, nullptr, 572, 1592 + 12 + 8, 0, false},
        {"a shadow-map pass overrides a special type", specialShadowPass, nullptr, 572, 0, 0,
         false},
        {"shadowed, second layer, fog", shadowed, nullptr, 632 + 10 + 20 * (1 + 4 * 6),
         2076 + 2 * (4 + 10 * (2 * (2 + 5))), 0, false},
    };
    for (const Case& c : cases) {
        const D3D11ModelShaderChoice got = D3D11ChooseModelShaders(c.keys, c.present);
        EXPECT_EQ(got.vertexSlot, c.vertex) << c.what;
        EXPECT_EQ(got.pixelSlot, c.pixel) << c.what;
        EXPECT_EQ(got.layout, c.layout) << c.what;
        EXPECT_EQ(got.lightCountPair, c.lightCount) << c.what;
        EXPECT_TRUE(D3D11ModelSlotIsVertex(got.vertexSlot)) << c.what;
        EXPECT_FALSE(D3D11ModelSlotIsVertex(got.pixelSlot)) << c.what;
    }
}

// A standard material with none to three directional lights, lit or not, in both passes, rigid
// or skinned, with either alpha variant: every pair it is drawn with has code in the pack.
TEST(D3D11ModelShaderChoice, TheStandardDrawsHaveTheirPrograms) {
    ASSERT_EQ(G_D3D11_DecodeModelShaderPack(), 1);
    const auto present = [](int slot) {
        return D3D11BuiltinShaders.modelSlots[slot].code != nullptr;
    };
    const int types[4][3] = {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {3, 3, 3}};
    for (int lights = 0; lights < 4; ++lights)
        for (int lighting = 0; lighting < 2; ++lighting)
            for (int outline = 0; outline < 2; ++outline)
                for (int skin = 0; skin < 3; ++skin)
                    for (int normalMap = 0; normalMap < 2; ++normalMap)
                        for (int alpha = 0; alpha < 2; ++alpha) {
                            D3D11ModelShaderKeys k =
                                Lit(types[lights][0], types[lights][1], types[lights][2]);
                            k.lighting = lighting;
                            k.outline = outline;
                            k.skin = skin;
                            k.normalMap = normalMap;
                            k.alphaVariant = alpha;
                            const D3D11ModelShaderChoice c = D3D11ChooseModelShaders(k, nullptr);
                            EXPECT_TRUE(present(c.vertexSlot))
                                << lights << lighting << outline << skin << normalMap << alpha;
                            EXPECT_TRUE(present(c.pixelSlot))
                                << lights << lighting << outline << skin << normalMap << alpha;
                        }
    // The layout signatures: the lit vertex shader without lights of every (tangent, skin).
    for (int layout = 0; layout < 6; ++layout)
        EXPECT_TRUE(present(D3D11ModelGroupStart(kD3D11ModelLayoutGroup) + layout * 80)) << layout;
    G_D3D11_ReleaseOnDemandShaderPacks();
}

// Standard and toon materials under every combination of directional, point and spot lights in
// the three light slots or under four to six lights, lit or not, with every fog mode, in both
// passes, rigid or skinned, with both toon gradation blends: every pair they are drawn with has
// code in the pack.
TEST(D3D11ModelShaderChoice, EveryLightMixFogAndToonDrawHasItsPrograms) {
    ASSERT_EQ(G_D3D11_DecodeModelShaderPack(), 1);
    const auto present = [](int slot) {
        return D3D11BuiltinShaders.modelSlots[slot].code != nullptr;
    };
    for (int t0 = 0; t0 <= 3; ++t0)
        for (int t1 = 0; t1 <= t0; ++t1)
            for (int t2 = 0; t2 <= t1; ++t2)
                // v: material (2) x fog (4) x lighting (2) x outline (2) x skin (3) x the two
                // gradation blends (4), the last also giving the alpha variant
                for (int v = 0; v < 2 * 4 * 2 * 2 * 3 * 4; ++v) {
                    D3D11ModelShaderKeys k = Lit(t0, t1, t2);
                    k.materialType = v % 2;
                    k.fog = v / 2 % 4;
                    k.lighting = v / 8 % 2;
                    k.outline = v / 16 % 2;
                    k.skin = v / 32 % 3;
                    k.toonDiffuseGrad = v / 96 % 2;
                    k.toonSpecularGrad = v / 192;
                    k.alphaVariant = v / 96 % 2;
                    const D3D11ModelShaderChoice c = D3D11ChooseModelShaders(k, nullptr);
                    EXPECT_TRUE(present(c.vertexSlot) && present(c.pixelSlot))
                        << "lights " << t0 << t1 << t2 << ", case " << v;
                }
    // Four to six lights of any types take the light-count pair, which is in the pack for both
    // materials.
    for (int lights = 4; lights <= 6; ++lights)
        for (int v = 0; v < 2 * 4 * 3 * 4; ++v) {
            D3D11ModelShaderKeys k = Lit(3, 2, 1);
            for (int i = 3; i < lights; ++i) k.lightTypes[i] = 1 + i % 3;
            k.deviceLightCount = lights;
            k.materialType = v % 2;
            k.fog = v / 2 % 4;
            k.skin = v / 8 % 3;
            k.toonDiffuseGrad = v / 24 % 2;
            k.toonSpecularGrad = v / 48;
            k.alphaVariant = v / 24 % 2;
            const D3D11ModelShaderChoice c = D3D11ChooseModelShaders(k, present);
            EXPECT_TRUE(c.lightCountPair) << lights << " lights, case " << v;
            EXPECT_TRUE(present(c.vertexSlot) && present(c.pixelSlot))
                << lights << " lights, case " << v;
        }
    G_D3D11_ReleaseOnDemandShaderPacks();
}

bool PackPresent(int slot) {
    return D3D11BuiltinShaders.modelSlots[slot].code != nullptr;
}

// Every slot but the shadowed halves of toon type 2's lit pixel families (light count from 242 +
// 36, light combination from 1956 + 60), as in a pack that has the rest.
bool AllButShadowedToon2(int slot) {
    return !(slot >= 242 + 36 && slot < 242 + 72) && !(slot >= 1956 + 60 && slot < 1956 + 120);
}

// With a shadow map in use, a pair of which a slot has no code is kept, not swapped for the
// unshadowed one (its creation fails and the list is not drawn): the presence test only decides
// whether the light-count pair is usable, and so a shadowed toon type 2 under four lights whose
// light-count half is missing takes its (also missing) combination pair.
TEST(D3D11ModelShaderChoice, AShadowedPairWithoutCodeIsNotSwappedForTheUnshadowedOne) {
    // v: material (3) x lights (three or four, directional) x fog (4) x alpha (2) x skin (3)
    for (int v = 0; v < 3 * 2 * 4 * 2 * 3; ++v) {
        D3D11ModelShaderKeys k = v / 3 % 2 ? Lit(3, 3, 3) : Lit(3, 0, 0);
        if (v / 3 % 2) {
            k.lightTypes[3] = 3;
            k.deviceLightCount = 4;
        }
        k.materialType = v % 3;
        k.fog = v / 6 % 4;
        k.alphaVariant = v / 24 % 2;
        k.skin = v / 48;
        k.shadow = 1;
        D3D11ModelShaderKeys plain = k;
        plain.shadow = 0;
        const D3D11ModelShaderChoice shadowed = D3D11ChooseModelShaders(k, &AllButShadowedToon2);
        const D3D11ModelShaderChoice unshadowed =
            D3D11ChooseModelShaders(plain, &AllButShadowedToon2);
        const D3D11ModelShaderChoice unchecked = D3D11ChooseModelShaders(k, nullptr);
        EXPECT_NE(shadowed.vertexSlot, unshadowed.vertexSlot) << "case " << v;
        EXPECT_NE(shadowed.pixelSlot, unshadowed.pixelSlot) << "case " << v;
        if (k.materialType == 2) {
            EXPECT_FALSE(AllButShadowedToon2(shadowed.pixelSlot)) << "case " << v;
            EXPECT_FALSE(shadowed.lightCountPair) << "case " << v;
        } else {
            EXPECT_EQ(shadowed.lightCountPair, k.deviceLightCount > 3) << "case " << v;
            EXPECT_EQ(shadowed.vertexSlot, unchecked.vertexSlot) << "case " << v;
            EXPECT_EQ(shadowed.pixelSlot, unchecked.pixelSlot) << "case " << v;
        }
    }
}

// Drawing into a shadow map (standard, toon with either diffuse gradation blend, toon type 2 with
// each sphere-map blend, both passes) and drawing with one in use (standard with every second
// layer, toon with every gradation blend and toon type 2 with each sphere-map blend, under every
// light mix of the three light slots and under four to six lights, with every fog mode, rigid or
// skinned, with a tangent frame or not, both alpha variants): every pair has code in the pack,
// and the shadowed draws take the shadowed halves of their families.
TEST(D3D11ModelShaderChoice, EveryShadowMapDrawAndShadowedDrawHasItsPrograms) {
    ASSERT_EQ(G_D3D11_DecodeModelShaderPack(), 1);
    for (int v = 0; v < 3 * 2 * 2 * 3 * 2 * 3 * 2; ++v) {
        D3D11ModelShaderKeys k = Lit(3, 0, 0);
        k.shadowMapDrawing = 1;
        k.materialType = v % 3;
        k.outline = v / 3 % 2;
        k.toonDiffuseGrad = v / 6 % 2;
        k.sphereMap = v / 12 % 3;
        k.alphaVariant = v / 36 % 2;
        k.skin = v / 72 % 3;
        k.normalMap = v / 216;
        const D3D11ModelShaderChoice c = D3D11ChooseModelShaders(k, nullptr);
        EXPECT_TRUE(PackPresent(c.vertexSlot) && PackPresent(c.pixelSlot)) << "depth case " << v;
    }
    const auto check = [](D3D11ModelShaderKeys k, const char* what, int v) {
        k.shadow = 1;
        D3D11ModelShaderKeys plain = k;
        plain.shadow = 0;
        const D3D11ModelShaderChoice c = D3D11ChooseModelShaders(k, &PackPresent);
        const D3D11ModelShaderChoice u = D3D11ChooseModelShaders(plain, &PackPresent);
        EXPECT_TRUE(PackPresent(c.vertexSlot) && PackPresent(c.pixelSlot)) << what << v;
        EXPECT_NE(c.vertexSlot, u.vertexSlot) << what << v;
        EXPECT_NE(c.pixelSlot, u.pixelSlot) << what << v;
        EXPECT_EQ(c.lightCountPair, u.lightCountPair) << what << v;
    };
    for (int t0 = 1; t0 <= 3; ++t0)
        for (int t1 = 0; t1 <= t0; ++t1)
            for (int t2 = 0; t2 <= t1; ++t2)
                // material (2) x fog (4) x skin (3) x tangent frame (2) x the toon gradation
                // blends or the second layer (5), the last also giving the alpha variant
                for (int v = 0; v < 2 * 4 * 3 * 2 * 5; ++v) {
                    D3D11ModelShaderKeys k = Lit(t0, t1, t2);
                    k.materialType = v % 2;
                    k.fog = v / 2 % 4;
                    k.skin = v / 8 % 3;
                    k.normalMap = v / 24 % 2;
                    k.secondLayer = v / 48;
                    k.toonDiffuseGrad = v / 48 % 2;
                    k.toonSpecularGrad = v / 96 % 2;
                    k.alphaVariant = v / 48 % 2;
                    check(k, "lights, case ", v);
                }
    for (int lights = 4; lights <= 6; ++lights)
        for (int v = 0; v < 2 * 4 * 3 * 5; ++v) {
            D3D11ModelShaderKeys k = Lit(3, 2, 1);
            for (int i = 3; i < lights; ++i) k.lightTypes[i] = 1 + i % 3;
            k.deviceLightCount = lights;
            k.materialType = v % 2;
            k.fog = v / 2 % 4;
            k.skin = v / 8 % 3;
            k.secondLayer = v / 24;
            k.toonDiffuseGrad = v / 24 % 2;
            k.toonSpecularGrad = v / 48 % 2;
            k.alphaVariant = v / 24 % 2;
            check(k, "four or more lights, case ", v);
        }
    // Toon type 2: v = sphere map (3) x fog (4) x skin (3) x tangent frame (2) x alpha (2), under
    // each light mix and under four to six lights.
    for (int t0 = 1; t0 <= 3; ++t0)
        for (int t1 = 0; t1 <= t0; ++t1)
            for (int t2 = 0; t2 <= t1; ++t2)
                for (int lights = 3; lights <= 6; ++lights)
                    for (int v = 0; v < 3 * 4 * 3 * 2 * 2; ++v) {
                        D3D11ModelShaderKeys k = Lit(t0, t1, t2);
                        for (int i = 3; i < lights; ++i) k.lightTypes[i] = 1 + i % 3;
                        if (lights > 3) k.deviceLightCount = lights;
                        k.materialType = 2;
                        k.sphereMap = v % 3;
                        k.fog = v / 3 % 4;
                        k.skin = v / 12 % 3;
                        k.normalMap = v / 36 % 2;
                        k.alphaVariant = v / 72;
                        check(k, "toon type 2, case ", v);
                    }
    G_D3D11_ReleaseOnDemandShaderPacks();
}

}  // namespace
