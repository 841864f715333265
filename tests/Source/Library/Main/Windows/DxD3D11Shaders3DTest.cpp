// The choice of a plain 3D draw's shaders and the model vertex layouts, apart from the device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11Shaders3D.h"

using namespace ZiDaz;

namespace {

D3D11Normal3DInputs Lit(int t0, int t1, int t2, int t3, int t4, int t5, int count) {
    D3D11Normal3DInputs in{};
    in.lighting = 1;
    const int types[6] = {t0, t1, t2, t3, t4, t5};
    std::memcpy(in.lightTypes, types, sizeof types);
    in.deviceLightCount = count;
    return in;
}

TEST(D3D11Normal3DChoice, LightsShadowsFogAndFamilyPickTheTableEntries) {
    struct Case {
        const char* what;
        D3D11Normal3DInputs in;
        int group, vertex, pixel;
    };
    D3D11Normal3DInputs unlit{};
    unlit.fog = 2;
    unlit.family = 3;
    unlit.nonDefaultCompare = 1;
    D3D11Normal3DInputs shadowPass = Lit(3, 3, 3, 3, 0, 0, 4);
    shadowPass.shadowMapDrawing = 1;
    shadowPass.nonDefaultCompare = 1;
    D3D11Normal3DInputs shadowed = Lit(3, 2, 1, 0, 0, 0, 3);
    shadowed.shadow = 1;
    shadowed.fog = 1;
    shadowed.family = 4;
    const Case cases[] = {
        {"unlit", unlit, 3, 2, 3 * 2 + 1},
        // Drawing into a shadow map takes the shadow-map pass whatever the lights.
        {"shadow-map pass", shadowPass, 0, 0, 1},
        // Three lights: per-vertex; (3, 2, 1) is three-light combination 14 and kinds (2, 1, 1)
        // kind combination 6.
        {"three lights, shadowed, fog", shadowed, 1, (4 + 1) * 20 + 14, ((10 + 6) * 7 + 4) * 2},
        // Four lights: per-pixel; (3, 3, 3, 3, 0, 0) is six-light combination 74.
        {"four lights", Lit(3, 3, 3, 3, 0, 0, 4), 2, 0, 74 * 7 * 2},
        // Lights out of order (light 0 off, light 1 on) find the combination without lights.
        {"out of order", Lit(0, 1, 0, 0, 0, 0, 1), 1, 0, 0},
        {"one point light", Lit(1, 0, 0, 0, 0, 0, 1), 1, 1, 1 * 7 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const D3D11Normal3DChoice got = D3D11ChooseNormal3DShaders(c.in, nullptr);
        EXPECT_EQ(got.group, c.group);
        EXPECT_EQ(got.vertexIndex, c.vertex);
        EXPECT_EQ(got.pixelIndex, c.pixel);
    }
    // Four lights without per-pixel code fall back to the per-vertex pair of lights 0..2.
    const D3D11Normal3DChoice fallback =
        D3D11ChooseNormal3DShaders(Lit(3, 3, 3, 3, 0, 0, 4), [](int, int) { return false; });
    EXPECT_EQ(fallback.group, 1);
    EXPECT_EQ(fallback.vertexIndex, 19);
    EXPECT_EQ(fallback.pixelIndex, 9 * 7 * 2);
}

TEST(D3D11Normal3DChoice, CombinationNumbersFollowTheNestedLoops) {
    struct Case {
        int types[6];
        int count;  // lights handed over (> 3: per-pixel, whose pixel index shows the number)
        int six;
    };
    const Case cases[] = {{{0, 0, 0, 0, 0, 0}, 4, 0},  {{1, 0, 0, 0, 0, 0}, 4, 1},
                          {{1, 1, 0, 0, 0, 0}, 4, 2},  {{2, 0, 0, 0, 0, 0}, 4, 7},
                          {{3, 0, 0, 0, 0, 0}, 4, 28}, {{3, 2, 1, 0, 0, 0}, 4, 35},
                          {{3, 3, 3, 3, 3, 3}, 4, 83}};
    for (const Case& c : cases) {
        const auto& t = c.types;
        const D3D11Normal3DChoice got =
            D3D11ChooseNormal3DShaders(Lit(t[0], t[1], t[2], t[3], t[4], t[5], c.count), nullptr);
        EXPECT_EQ(got.pixelIndex, c.six * 7 * 2) << c.six;
    }
    // Three-light numbers: (1, 0, 0) 1, (3, 2, 1) 14, (3, 3, 3) 19; kinds (2, 2, 2) 9.
    EXPECT_EQ(D3D11ChooseNormal3DShaders(Lit(1, 0, 0, 0, 0, 0, 1), nullptr).vertexIndex, 1);
    EXPECT_EQ(D3D11ChooseNormal3DShaders(Lit(3, 2, 1, 0, 0, 0, 3), nullptr).vertexIndex, 14);
    EXPECT_EQ(D3D11ChooseNormal3DShaders(Lit(3, 3, 3, 0, 0, 0, 3), nullptr).vertexIndex, 19);
    EXPECT_EQ(D3D11ChooseNormal3DShaders(Lit(3, 3, 3, 0, 0, 0, 3), nullptr).pixelIndex, 9 * 14);
}

bool PackHolds(int slot) {
    return D3D11BuiltinShaders.normal3DSlots[slot].code != nullptr;
}

bool PerPixelInPack(int vertex, int pixel) {
    int v = 0, p = 0;
    D3D11Normal3DSlotsOf(D3D11Normal3DChoice{2, vertex, pixel}, &v, &p);
    return PackHolds(v) && PackHolds(p);
}

// Every plain 3D draw (into a shadow map or not, unlit or lit by any mix of directional, spot
// and point lights in the first three slots or by four to six lights, with a shadow map in use or
// not, every fog mode, blend family and comparison) finds both its programs in the 3D pack; the
// pack has no per-pixel family, so four or more lights take the per-vertex pair, and a slot's
// vertex and pixel programs sit where the pack's group order puts them.
TEST(D3D11Normal3DChoice, EveryDrawFindsItsProgramsInThePack) {
    ASSERT_EQ(G_D3D11_DecodeNormal3DShaderPack(), 1);
    EXPECT_FALSE(PerPixelInPack(0, 0));
    int checked = 0;
    for (int lights = 0; lights <= 6; ++lights)
        for (int t0 = 0; t0 <= 3; ++t0)
            for (int t1 = 0; t1 <= t0; ++t1)
                for (int t2 = 0; t2 <= t1; ++t2)
                    // v: pass (2) x lighting (2) x shadow (2) x fog (4) x family (7) x N (2)
                    for (int v = 0; v < 2 * 2 * 2 * 4 * 7 * 2; ++v) {
                        if (lights <= 3 && lights != (t0 != 0) + (t1 != 0) + (t2 != 0)) continue;
                        if (lights > 3 && (t0 == 0 || t1 == 0 || t2 == 0)) continue;
                        D3D11Normal3DInputs in = Lit(t0, t1, t2, 0, 0, 0, lights);
                        for (int i = 3; i < lights; ++i) in.lightTypes[i] = 1 + i % 3;
                        in.shadowMapDrawing = v % 2;
                        in.lighting = v / 2 % 2;
                        in.shadow = v / 4 % 2;
                        in.fog = v / 8 % 4;
                        in.family = v / 32 % 7;
                        in.nonDefaultCompare = v / 224;
                        const D3D11Normal3DChoice c =
                            D3D11ChooseNormal3DShaders(in, &PerPixelInPack);
                        EXPECT_NE(c.group, 2);
                        int vertex = 0, pixel = 0;
                        D3D11Normal3DSlotsOf(c, &vertex, &pixel);
                        EXPECT_TRUE(PackHolds(vertex) && PackHolds(pixel))
                            << "lights " << lights << " " << t0 << t1 << t2 << ", case " << v
                            << ": slots " << vertex << ", " << pixel;
                        ++checked;
                    }
    EXPECT_GT(checked, 10000);
    // The groups start at 0 (per-pixel vertex), 8, 2360, 2362, 2366, 2526, 2528 and 2542.
    int vertex = 0, pixel = 0;
    D3D11Normal3DSlotsOf(D3D11Normal3DChoice{0, 0, 1}, &vertex, &pixel);
    EXPECT_EQ(vertex, 2360);
    EXPECT_EQ(pixel, 2527);
    D3D11Normal3DSlotsOf(D3D11Normal3DChoice{3, 3, 13}, &vertex, &pixel);
    EXPECT_EQ(vertex, 2365);
    EXPECT_EQ(pixel, 2541);
    D3D11Normal3DSlotsOf(D3D11Normal3DChoice{1, 159, 279}, &vertex, &pixel);
    EXPECT_EQ(vertex, 2525);
    EXPECT_EQ(pixel, 2821);
    D3D11Normal3DSlotsOf(D3D11Normal3DChoice{2, 7, 2351}, &vertex, &pixel);
    EXPECT_EQ(vertex, 7);
    EXPECT_EQ(pixel, 2359);
    G_D3D11_ReleaseOnDemandShaderPacks();
}

TEST(D3D11ModelLayout, ElementsRunOnByFormatWithRgbaColours) {
    const int sizes[2][3] = {{64, 84, 104}, {88, 108, 128}};
    const int counts[2][3] = {{6, 8, 10}, {8, 10, 12}};
    for (int bump = 0; bump < 2; ++bump) {
        for (int skinning = 0; skinning < 3; ++skinning) {
            D3D11_INPUT_ELEMENT_DESC e[12];
            int stride = 0;
            const int n = D3D11ModelLayoutElements(bump, skinning, e, &stride);
            EXPECT_EQ(n, counts[bump][skinning]);
            EXPECT_EQ(stride, sizes[bump][skinning]);
            EXPECT_EQ(e[2].Format, DXGI_FORMAT_R8G8B8A8_UNORM);
            EXPECT_EQ(e[4].AlignedByteOffset, 32u);
            if (skinning > 0) {
                EXPECT_STREQ(e[bump ? 8 : 6].SemanticName, "BLENDINDICES");
                EXPECT_EQ(e[bump ? 8 : 6].AlignedByteOffset, bump ? 88u : 64u);
            }
        }
    }
}

}  // namespace
