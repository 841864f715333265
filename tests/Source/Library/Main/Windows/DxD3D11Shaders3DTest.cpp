// The choice of a plain 3D draw's shaders and the model vertex layouts, apart from the device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
