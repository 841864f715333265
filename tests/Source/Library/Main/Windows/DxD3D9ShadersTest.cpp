// The Direct3D 9 built-in shader module without a device: the light-combination tables and the use
// indices the 3D shaders are chosen by, the shader pack built into the program (every named
// shader present and made of shader byte code), the vertex declarations' element lists, and the
// program's own shaders made over a stand-in device with their constant tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/DxModelDraw.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

using namespace ZiDaz;

namespace {

// ---- Selection tables ----

struct TableCase {
    const char* name;
    int digits, base, count;
    std::function<int(const std::vector<int>&)> find;
    std::function<bool(int, std::vector<int>&)> reverse;
};

std::vector<TableCase> Tables() {
    return {
        {"84", 6, 4, 84,
         [](const std::vector<int>& d) { return G_D3D9_LightCombination84(d.data()); },
         [](int i, std::vector<int>& d) {
             d.assign(6, 0);
             return G_D3D9_LightCombinationDigits84(i, d.data());
         }},
        {"20", 3, 4, 20,
         [](const std::vector<int>& d) { return G_D3D9_LightCombination20(d[0], d[1], d[2]); },
         [](int i, std::vector<int>& d) {
             d.assign(3, 0);
             return G_D3D9_LightCombinationDigits20(i, d.data());
         }},
        {"10", 3, 3, 10,
         [](const std::vector<int>& d) { return G_D3D9_LightCombination10(d[0], d[1], d[2]); },
         [](int i, std::vector<int>& d) {
             d.assign(3, 0);
             if (!G_D3D9_LightCombinationTypes10(i, d.data())) return false;
             // The reverse list gives light types: directional (3) is digit 2.
             for (int& t : d) t = t == 3 ? 2 : t;
             return true;
         }},
    };
}

TEST(D3D9ShaderSelectionTables, NumberTheNonIncreasingCombinationsInOrderAndReverseThem) {
    for (const TableCase& t : Tables()) {
        SCOPED_TRACE(t.name);
        int next = 0;
        int codes = 1;
        for (int i = 0; i < t.digits; ++i) codes *= t.base;
        for (int code = 0; code < codes; ++code) {
            std::vector<int> d(t.digits);
            for (int i = t.digits - 1, rest = code; i >= 0; --i, rest /= t.base)
                d[i] = rest % t.base;
            std::vector<int> sorted = d;
            std::sort(sorted.begin(), sorted.end(), std::greater<int>());
            if (sorted == d) {
                // Non-increasing combinations come in lexicographic order: numbered one by one.
                ASSERT_EQ(t.find(d), next);
                std::vector<int> back;
                ASSERT_TRUE(t.reverse(next, back));
                EXPECT_EQ(back, d);
                ++next;
            } else {
                // The same lights in another order get the number of their sorted form.
                EXPECT_EQ(t.find(d), t.find(sorted));
            }
        }
        EXPECT_EQ(next, t.count);
        std::vector<int> d;
        EXPECT_FALSE(t.reverse(t.count, d));
        EXPECT_FALSE(t.reverse(-1, d));
        std::vector<int> outOfRange(t.digits, 0);
        outOfRange[0] = t.base;
        EXPECT_EQ(t.find(outOfRange), -1);
        outOfRange[0] = -1;
        EXPECT_EQ(t.find(outOfRange), -1);
    }
}

TEST(D3D9ShaderSelectionTables, KnownNumbers) {
    // Counted by hand: the combinations before each in lexicographic order.
    const int dir3pt1[6] = {3, 1, 0, 0, 0, 0};
    const int four[6] = {3, 3, 2, 1, 0, 0};
    const int all[6] = {3, 3, 3, 3, 3, 3};
    EXPECT_EQ(G_D3D9_LightCombination84(dir3pt1), 29);
    EXPECT_EQ(G_D3D9_LightCombination84(four), 55);
    EXPECT_EQ(G_D3D9_LightCombination84(all), 83);
    EXPECT_EQ(G_D3D9_LightCombination20(3, 1, 0), 11);
    EXPECT_EQ(G_D3D9_LightCombination20(3, 3, 2), 18);
    EXPECT_EQ(G_D3D9_LightCombination10(2, 1, 0), 5);
    EXPECT_EQ(G_D3D9_LightCombination10(2, 2, 1), 8);
    int types[3];
    ASSERT_TRUE(G_D3D9_LightCombinationTypes10(9, types));
    EXPECT_EQ(types[0], D3DLIGHT_DIRECTIONAL);
}

// ---- Use indices ----

class D3D9ShaderUseIndicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keptCache_ = D3D9StateCache;
        keptShadersUsable_ = GraphicsSystemState.ShadersUsable;
        keptDraw_ = ShaderDrawState;
        D3D9StateCache = {};
        ShaderDrawState = {};
        GraphicsSystemState.ShadersUsable = 1;
    }
    void TearDown() override {
        D3D9StateCache = keptCache_;
        GraphicsSystemState.ShadersUsable = keptShadersUsable_;
        ShaderDrawState = keptDraw_;
    }
    D3D9StateCacheData keptCache_{};
    int keptShadersUsable_ = 0;
    ShaderDrawStateData keptDraw_{};
};

TEST_F(D3D9ShaderUseIndicesTest, FollowTheLightsFogAndShadowMapDrawing) {
    struct Case {
        const char* name;
        int lighting;
        int types[6];  // Direct3D light types of lights 0-5 (0: disabled)
        int fogEnable, fogMode;
        int shadowMapDrawing;
        D3D9ShaderUseIndices expected;
    };
    const Case cases[] = {
        {"nothing", 0, {}, 0, 0, 0, {0, 0, 0, 0, 0}},
        {"lights but lighting off", 0, {3, 2, 1, 0, 0, 0}, 0, 0, 0, {0, 0, 0, 0, 0}},
        // The extra-lights flag follows the lights' own switches, not the lighting switch.
        {"four lights, lighting off", 0, {3, 3, 2, 1, 0, 0}, 0, 0, 0, {0, 0, 0, 0, 1}},
        // T20(3,1,0) = 11, T10(2,1,0) = 5, T84(3,1,0,0,0,0) = 29; linear fog (3).
        {"directional and point, linear fog",
         1,
         {3, 1, 0, 0, 0, 0},
         1,
         D3DFOG_LINEAR,
         0,
         {2 * (11 + 20 * 3), 2 * 5, 3, 2 * 29, 0}},
        {"fog mode kept while fog is off",
         1,
         {3, 1, 0, 0, 0, 0},
         0,
         D3DFOG_LINEAR,
         0,
         {2 * 11, 2 * 5, 0, 2 * 29, 0}},
        // A fourth light sets the extra-lights flag; drawing into a shadow map makes H = 4.
        {"four lights into a shadow map",
         1,
         {3, 3, 2, 1, 0, 0},
         1,
         D3DFOG_EXP,
         1,
         {2 * (18 + 20 * (1 + 24 * 4)), 2 * (8 + 9600 * 4), 1, 2 * 55, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D9StateCacheData& cache = D3D9StateCache;
        cache.lighting = c.lighting;
        for (int i = 0; i < 6; ++i) {
            cache.lightEnabled[i] = c.types[i] != 0;
            cache.lights[i].Type = static_cast<D3DLIGHTTYPE>(c.types[i] != 0 ? c.types[i] : 1);
        }
        cache.fogEnable = c.fogEnable;
        cache.fogMode = c.fogMode;
        ShaderDrawState.ShadowMapDrawing = c.shadowMapDrawing;
        ASSERT_EQ(G_D3D9_RefreshShaderSelection(), 0);
        const D3D9ShaderUseIndices& u = G_D3D9_GetShaderUseIndices();
        EXPECT_EQ(u.vertexShader3D, c.expected.vertexShader3D);
        EXPECT_EQ(u.pixelShader3D, c.expected.pixelShader3D);
        EXPECT_EQ(u.fog, c.expected.fog);
        EXPECT_EQ(u.model, c.expected.model);
        EXPECT_EQ(u.extraLights, c.expected.extraLights);
    }
    // Switching lighting or fog on the device works them out again.
    ZiDaz::testing::FakeDirect3DDevice9 device;
    IDirect3DDevice9* keptDevice = D3D9Api.device;
    D3D9Api.device = &device;
    D3D9StateCache.lighting = 0;
    D3D9StateCache.fogEnable = 0;
    G_D3D9_RefreshShaderSelection();
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().model, 0);
    G_D3D9_ChangeLighting(1);
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().model, 2 * 55);
    G_D3D9_ChangeFogEnable(1);
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().fog, 1);
    G_D3D9_ChangeFogMode(D3DFOG_EXP2);
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().fog, 2);
    D3D9Api.device = keptDevice;

    // Without programmable shaders the indices stay as they were.
    const D3D9ShaderUseIndices before = G_D3D9_GetShaderUseIndices();
    GraphicsSystemState.ShadersUsable = 0;
    D3D9StateCache.lighting = 0;
    G_D3D9_RefreshShaderSelection();
    EXPECT_EQ(G_D3D9_GetShaderUseIndices().model, before.model);
}

// ---- The pack ----

std::uint32_t Word(const void* code, std::size_t at) {
    std::uint32_t w;
    std::memcpy(&w, static_cast<const unsigned char*>(code) + at, 4);
    return w;
}

std::vector<std::string> PackNames() {
    std::vector<std::string> names = {"Base2DVertexShader.vso", "ps_mask_blend.pso"};
    char name[80];
    for (int type = 0; type < 7; ++type)
        for (int ach = 0; ach < 2; ++ach) {
            std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach%d.pso", type, ach);
            names.push_back(name);
        }
    for (int blend = 0; blend < 4; ++blend)
        for (int type = 0; type < 7; ++type)
            for (int c = 0; c < 2; ++c)
                for (int a = 0; a < 2; ++a)
                    for (int ach = 0; ach < 2; ++ach) {
                        std::snprintf(name, sizeof name,
                                      "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", blend,
                                      type, c, a, ach);
                        names.push_back(name);
                    }
    for (const char* ch : {"a", "r", "g", "b"})
        for (const char* suffix : {"", "_reverse"})
            names.push_back(std::string("ps_mask_blend_use_grhandle_ch") + ch + suffix + ".pso");
    return names;
}

TEST(D3D9ShaderPack, HoldsEveryNamedShaderAsShaderByteCode) {
    ASSERT_EQ(G_D3D9_InitShaderCode(), 1);
    const std::vector<std::string> names = PackNames();
    ASSERT_EQ(names.size(), 1u + 14u + 224u + 9u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::size_t size = 0;
        const void* code = G_D3D9_FindPackShader(name.c_str(), &size);
        ASSERT_NE(code, nullptr);
        ASSERT_GE(size, 8u);
        ASSERT_EQ(size % 4, 0u);
        // Version token: vs_2_0 for the vertex shader, ps_2_0 for the rest; then the end token.
        const std::uint32_t version =
            name.find(".vso") != std::string::npos ? 0xFFFE0200u : 0xFFFF0200u;
        EXPECT_EQ(Word(code, 0), version);
        EXPECT_EQ(Word(code, size - 4), 0x0000FFFFu);
        // No comment token opens the code: a reader of constant tables would take it for one.
        EXPECT_NE(Word(code, 4) & 0xFFFF, 0xFFFEu);
    }
    std::size_t size = 0;
    EXPECT_EQ(G_D3D9_FindPackShader("ps_blend4_type0_igcolor0_igtalpha0_ach0.pso", &size), nullptr);
    // The code table holds no programs yet, and its lookups stay inside it.
    for (int i : {0, 1, 511}) {
        int entrySize = -1;
        EXPECT_EQ(G_D3D9_ShaderCodeTableEntry(i, &entrySize), nullptr);
        EXPECT_EQ(entrySize, 0);
    }
    EXPECT_EQ(G_D3D9_ShaderCodeTableEntry(-1, nullptr), nullptr);
    EXPECT_EQ(G_D3D9_ShaderCodeTableEntry(kD3D9ShaderCodeTableEntries, nullptr), nullptr);
    // A filter program the archive lacks gives no handle.
    EXPECT_EQ(G_D3D9_LoadFilterProgram("NoSuchFilter.pso", 1), -1);

    // Freed, nothing is found; opened again, the same code is there.
    EXPECT_EQ(G_D3D9_FreeShaderCode(), 1);
    EXPECT_EQ(G_D3D9_ShaderCodeOpen(), 0);
    EXPECT_EQ(G_D3D9_FindPackShader(names[0].c_str(), &size), nullptr);
    ASSERT_EQ(G_D3D9_InitShaderCode(), 1);
    EXPECT_NE(G_D3D9_FindPackShader(names[0].c_str(), &size), nullptr);
    G_D3D9_FreeShaderCode();
}

// ---- The model programs ----

// The version token of a pack file, 0 when the pack has no such file.
std::uint32_t PackVersion(const char* name) {
    std::size_t size = 0;
    const void* code = G_D3D9_FindPackShader(name, &size);
    return code == nullptr || size < 8 ? 0u : Word(code, 0);
}

// Every number the model drawing can make for a program the pack has names a file of the right
// kind and shader model: the lit vertex programs by light combination (point, spot and
// directional lights), fog mode, skinning, shadow maps in use and specular; the depth and outline
// families; the standard, toon and toon type 2 pixel programs by their digits.
TEST(D3D9ModelShaders, EveryNumberOfThePacksFamiliesNamesAProgramOfItsShaderModel) {
    ASSERT_EQ(G_D3D9_InitShaderCode(), 1);
    char name[64];
    int vertexPrograms = 0;
    for (int family = 0; family < 3; ++family)
        for (int shadow = 0; shadow < 2; ++shadow)
            for (int skin = 0; skin < 3; ++skin)
                for (int fog = 0; fog < 4; ++fog)
                    for (int light = 0; light < 20; ++light)
                        for (int spec = 0; spec < 2; ++spec) {
                            const int n = spec + 2 * light + 40 * fog + 320 * skin + 960 * shadow +
                                          3840 * family;
                            SCOPED_TRACE(n);
                            const bool expected = family == 0 || family == 1 ||
                                                  (light == 0 && spec == 0 && shadow == 0);
                            ASSERT_EQ(G_D3D9_ModelVertexShaderName(n, name, sizeof name), expected);
                            if (!expected) continue;
                            ++vertexPrograms;
                            EXPECT_EQ(PackVersion(name), family == 0 && shadow == 1 && light != 0
                                                             ? 0xFFFE0300u
                                                             : 0xFFFE0200u)
                                << name;
                        }
    EXPECT_EQ(vertexPrograms, 960 + 960 + 12);
    for (int kind : {0, 2, 3})
        for (int shadow = 0; shadow < 2; ++shadow)
            for (int spec = 0; spec < 2; ++spec)
                for (int layer = 0; layer < 5; ++layer)
                    for (int digits = 0; digits < 24; ++digits) {
                        // toon: the gradation blends; toon type 2: the sphere map; all: the
                        // specular map
                        const int toonSpecular = digits % 2, toonDiffuse = digits / 2 % 2;
                        const int sphere = digits / 4 % 3, specularMap = digits / 12;
                        const int n = spec + 2 * 7 + 40 * specularMap + 80 * toonSpecular +
                                      160 * toonDiffuse + 320 * sphere + 960 * kind + 3840 * layer +
                                      19200 * shadow;
                        SCOPED_TRACE(n);
                        ASSERT_TRUE(G_D3D9_ModelPixelShaderName(n, name, sizeof name));
                        EXPECT_EQ(PackVersion(name), shadow ? 0xFFFF0300u : 0xFFFF0200u) << name;
                    }
    // Drawing into a shadow map: one depth program, whatever the material.
    for (int n : {76800, 76800 + 1920 + 160, 76800 + 2880 + 19200 + 7}) {
        ASSERT_TRUE(G_D3D9_ModelPixelShaderName(n, name, sizeof name));
        EXPECT_STREQ(name, "model_ps_depth.pso");
    }
    EXPECT_EQ(PackVersion("model_ps_depth.pso"), 0xFFFF0200u);
    G_D3D9_FreeShaderCode();
}

TEST(D3D9ModelShaders, NumbersWithoutAProgramAndPairsThatCannotDrawTogether) {
    char v[64], p[64];
    struct Case {
        const char* what;
        int vertex, pixel;
        bool pair;
    };
    const Case cases[] = {
        {"a directional light, specular", 2 * 19 + 1, 1, true},
        {"a tangent frame (normal map), lit", 160 + 2, 20 + 2, false},
        {"a normal map's pixel digit alone, lit", 2, 20 + 2, false},
        {"a normal map, unlit: nothing to bend", 160, 20, true},
        {"a normal-mapped draw into a shadow map", 3840 + 160, 76800 + 20, true},
        {"special material type 5", 0, 5 * 230400, false},
        {"special material type 3", 0, 3 * 230400, false},
        {"the spare vertex digit", 1920, 0, false},
        {"the spare pixel digit", 0, 38400, false},
        {"kind digit 1 alone", 0, 960, false},
        {"an outline with lights", 2 * 3840 + 2, 0, false},
        {"a family beyond the outline", 3 * 3840, 0, false},
        {"shadowed vertex, unshadowed pixel", 960 + 2, 2, false},
        {"unshadowed vertex, shadowed pixel", 2, 19200 + 2, false},
        {"shadowed pair", 960 + 2, 19200 + 2, true},
        {"depth with a lit pixel program", 3840, 0, false},
        {"a lit vertex with the depth program", 0, 76800, false},
        {"depth pair, a map in use too", 3840 + 960, 76800 + 19200, true},
        {"unlit with a map in use", 960, 19200, true},
        {"unlit with a map in use, the unshadowed vertex program", 0, 19200, true},
        {"the vertex program alone", 40, -1, true},
        {"negative vertex number", -1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(G_D3D9_ModelShaderPair(c.vertex, c.pixel, v, p, sizeof v), c.pair);
    }
    ASSERT_TRUE(G_D3D9_ModelShaderPair(2 * 19 + 1 + 40 * 3 + 320, 1 + 3840 * 2, v, p, sizeof v));
    EXPECT_STREQ(v, "model_vs_lit_z0_s1_f3_l19_p1.vso");
    EXPECT_STREQ(p, "model_ps_std_z0_d2_p1.pso");
    // A specular map multiplies the specular colour: its own standard program with specular, none
    // without; the toon programs read theirs always.
    ASSERT_TRUE(G_D3D9_ModelPixelShaderName(1 + 40 + 3840 * 2, p, sizeof p));
    EXPECT_STREQ(p, "model_ps_std_z0_d2_p1_sm.pso");
    ASSERT_TRUE(G_D3D9_ModelPixelShaderName(40 + 3840 * 2, p, sizeof p));
    EXPECT_STREQ(p, "model_ps_std_z0_d2_p0.pso");
    ASSERT_TRUE(G_D3D9_ModelPixelShaderName(1 + 40 + 1920, p, sizeof p));
    EXPECT_STREQ(p, "model_ps_toon_z0_g0_s0_p1.pso");
    ASSERT_TRUE(G_D3D9_ModelAlternativePixelShaderName(1 + 2 + 336, p, sizeof p));
    EXPECT_STREQ(p, "model_ps_px_std_z0_n0_d0_p1_sm.pso");
    // Unlit, a shadow takes nothing away: with a map in use the unshadowed programs draw.
    ASSERT_TRUE(G_D3D9_ModelShaderPair(960 + 40, 19200 + 960 * 2, v, p, sizeof v));
    EXPECT_STREQ(v, "model_vs_lit_z0_s0_f1_l0_p0.vso");
    EXPECT_STREQ(p, "model_ps_toon_z0_g0_s0_p0.pso");
    ASSERT_TRUE(G_D3D9_ModelShaderPair(7720 + 640, -1, v, p, sizeof v));
    EXPECT_STREQ(v, "model_vs_outline_s2_f1.vso");
    EXPECT_STREQ(p, "");
    // Toon type 2 in shadow keeps its lights' ambient: its program is the one of the number of
    // lights on (light combinations 4, 7 and 3: a directional light, two, three point or spot
    // lights); unlit (0) the unshadowed program draws.
    const struct {
        int light;
        const char* name;
    } toon2[] = {{0, "model_ps_toon2_z0_m1_p0.pso"},
                 {4, "model_ps_toon2_z1_l1_m1_p0.pso"},
                 {7, "model_ps_toon2_z1_l2_m1_p0.pso"},
                 {3, "model_ps_toon2_z1_l3_m1_p0.pso"}};
    for (const auto& c : toon2) {
        ASSERT_TRUE(G_D3D9_ModelPixelShaderName(2 * c.light + 320 + 960 * 3 + 19200, p, sizeof p));
        EXPECT_STREQ(p, c.name);
    }
}

// The six-light path: every alternative number of a lit draw, with shadow maps in use or not,
// names a program of shader model 3.0 that the pack holds: the vertex programs by fog, normal
// map, skinning and shadow maps; the pixel programs by every combination of one to six lights,
// the normal map, the specular, the shadow maps and the material digits of the standard, toon
// and toon type 2 materials. The shadowed programs are others than the unshadowed ones.
TEST(D3D9ModelShaders, EveryAlternativeNumberNamesAShaderModel30Program) {
    ASSERT_EQ(G_D3D9_InitShaderCode(), 1);
    char name[64], unshadowed[64];
    for (int shadow = 0; shadow < 2; ++shadow)
        for (int skin = 0; skin < 3; ++skin)
            for (int normalMap = 0; normalMap < 2; ++normalMap)
                for (int fog = 0; fog < 4; ++fog) {
                    const int n = fog + 4 * normalMap + 8 * skin + 24 * shadow;
                    ASSERT_TRUE(G_D3D9_ModelAlternativeVertexShaderName(n, name, sizeof name)) << n;
                    EXPECT_EQ(PackVersion(name), 0xFFFE0300u) << name;
                    EXPECT_FALSE(
                        G_D3D9_ModelAlternativeVertexShaderName(n + 48, name, sizeof name));
                    if (shadow == 0) continue;
                    ASSERT_TRUE(G_D3D9_ModelAlternativeVertexShaderName(n - 24, unshadowed,
                                                                        sizeof unshadowed));
                    EXPECT_STRNE(name, unshadowed);
                }
    int programs = 0;
    // kind 0 standard (the digits: the second layer), 1 toon (the gradation blends), 2 toon
    // type 2 (the sphere map)
    for (int shadow = 0; shadow < 2; ++shadow)
        for (int kind = 0; kind < 3; ++kind)
            for (int digits = 0; digits < (kind == 0 ? 5 : kind == 1 ? 4 : 3); ++digits)
                for (int normalMap = 0; normalMap < 2; ++normalMap)
                    for (int spec = 0; spec < 2; ++spec)
                        for (int light = 1; light < 84; ++light) {
                            // Half the lights with the specular map.
                            int n = spec + 2 * light + 168 * normalMap + 336 * (light % 2) +
                                    80640 * shadow;
                            if (kind == 0) n += 16128 * digits;
                            if (kind == 1) n += 161280 + 672 * (digits % 2) + 1344 * (digits / 2);
                            if (kind == 2) n += 169344 + 2688 * digits;
                            SCOPED_TRACE(n);
                            ASSERT_TRUE(
                                G_D3D9_ModelAlternativePixelShaderName(n, name, sizeof name));
                            EXPECT_EQ(PackVersion(name), 0xFFFF0300u) << name;
                            ++programs;
                            // No lights: no program.
                            EXPECT_FALSE(G_D3D9_ModelAlternativePixelShaderName(n - 2 * light, name,
                                                                                sizeof name));
                            if (shadow == 0) continue;
                            ASSERT_TRUE(G_D3D9_ModelAlternativePixelShaderName(
                                n - 80640, unshadowed, sizeof unshadowed));
                            EXPECT_STRNE(name, unshadowed);
                        }
    EXPECT_EQ(programs, 2 * (5 + 4 + 3) * 2 * 2 * 83);
    // Beyond the top digit: nothing.
    EXPECT_FALSE(G_D3D9_ModelAlternativePixelShaderName(2 + 322560, name, sizeof name));
    // One program serves every combination of lights (it loops over the lights of each kind).
    const int types[6] = {3, 3, 2, 1, 1, 1};
    const int light = G_D3D9_LightCombination84(types);
    ASSERT_TRUE(G_D3D9_ModelAlternativePixelShaderName(1 + 2 * light + 168, name, sizeof name));
    EXPECT_STREQ(name, "model_ps_px_std_z0_n1_d0_p1.pso");
    ASSERT_TRUE(G_D3D9_ModelAlternativePixelShaderName(1 + 2 * 1 + 168, name, sizeof name));
    EXPECT_STREQ(name, "model_ps_px_std_z0_n1_d0_p1.pso");
    ASSERT_TRUE(G_D3D9_ModelAlternativePixelShaderName(1 + 2 * 1 + 168 + 80640, name, sizeof name));
    EXPECT_STREQ(name, "model_ps_px_std_z1_n1_d0_p1.pso");
    ASSERT_TRUE(
        G_D3D9_ModelAlternativePixelShaderName(2 * light + 161280 + 672, name, sizeof name));
    EXPECT_STREQ(name, "model_ps_px_toon_z0_n0_g0_s0_p0.pso");
    // The kind digit of toon type 2 without the toon digit is no material.
    EXPECT_FALSE(G_D3D9_ModelAlternativePixelShaderName(2 * light + 8064, name, sizeof name));
    // A normal-mapped pixel program needs the tangent frame from its vertex program; toon type 2
    // is lit by its normal alone.
    char v[64], p[64];
    EXPECT_TRUE(G_D3D9_ModelAlternativeShaderPair(4, 2 + 168, v, p, sizeof v));
    EXPECT_FALSE(G_D3D9_ModelAlternativeShaderPair(0, 2 + 168, v, p, sizeof v));
    EXPECT_FALSE(G_D3D9_ModelAlternativeShaderPair(4, 2, v, p, sizeof v));
    EXPECT_TRUE(G_D3D9_ModelAlternativeShaderPair(4, 2 + 168 + 169344, v, p, sizeof v));
    EXPECT_STREQ(v, "model_vs_px_z0_s0_n1_f0.vso");
    // The shadowed pixel program reads the map positions only the shadowed vertex program hands on.
    EXPECT_TRUE(G_D3D9_ModelAlternativeShaderPair(4 + 24, 2 + 168 + 80640, v, p, sizeof v));
    EXPECT_STREQ(v, "model_vs_px_z1_s0_n1_f0.vso");
    EXPECT_STREQ(p, "model_ps_px_std_z1_n1_d0_p0.pso");
    EXPECT_FALSE(G_D3D9_ModelAlternativeShaderPair(4, 2 + 168 + 80640, v, p, sizeof v));
    EXPECT_FALSE(G_D3D9_ModelAlternativeShaderPair(4 + 24, 2 + 168, v, p, sizeof v));

    // The inputs of a pixel shader 3.0 are declared with their usage and index (a device refuses
    // a program whose inputs all say POSITION 0): colours 0 and 1, then texture coordinates 0 to 3,
    // and in the shadowed programs 6 to 8, the shadow-map positions.
    const auto inputUsages = [](const char* name) {
        std::size_t size = 0;
        const void* code = G_D3D9_FindPackShader(name, &size);
        std::map<int, std::uint32_t> usages;
        if (code == nullptr) return usages;
        for (std::size_t i = 1; 4 * i < size && Word(code, 4 * i) != 0x0000FFFFu;) {
            const std::uint32_t token = Word(code, 4 * i);
            const std::size_t length = (token >> 24) & 0x0F;
            if ((token & 0xFFFF) == 0x1F) {
                const std::uint32_t reg = Word(code, 4 * (i + 2));
                if ((((reg >> 28) & 7) | ((reg >> 8) & 0x18)) == 1)
                    usages[static_cast<int>(reg & 0x7FF)] = Word(code, 4 * (i + 1)) & 0x000F001Fu;
            }
            i += 1 + length;
        }
        return usages;
    };
    std::map<int, std::uint32_t> expected = {{0, 10},          {1, 10 | 1 << 16}, {2, 5},
                                             {3, 5 | 1 << 16}, {4, 5 | 2 << 16},  {5, 5 | 3 << 16}};
    EXPECT_EQ(inputUsages("model_ps_px_std_z0_n1_d0_p0.pso"), expected);
    expected.insert({{7, 5 | 6 << 16}, {8, 5 | 7 << 16}, {9, 5 | 8 << 16}});
    EXPECT_EQ(inputUsages("model_ps_px_std_z1_n1_d0_p0.pso"), expected);
    EXPECT_EQ(inputUsages("model_ps_px_toon2_z1_m2_p1.pso"), expected);
    G_D3D9_FreeShaderCode();
}

// ---- Vertex declarations ----

TEST(D3D9VertexDeclarations, ModelLayoutsEndAtTheirStrideAndFixedOnesFollowTheVertexTypes) {
    D3DVERTEXELEMENT9 e[32];
    // Stride = offset of the first extra coordinate set, for each tangent / skinning pair.
    const int strides[2][3] = {{32, 52, 72}, {56, 76, 96}};
    for (int t = 0; t < 2; ++t)
        for (int s = 0; s < 3; ++s)
            for (int extra = 0; extra <= 8; extra += 8) {
                SCOPED_TRACE(std::to_string(t) + " " + std::to_string(s) + " " +
                             std::to_string(extra));
                const int n = G_D3D9_ModelDeclarationElements(t, s, extra, e, 32);
                ASSERT_EQ(n, 4 + 2 * s + 2 * t + extra + 1);
                EXPECT_EQ(e[n - 1].Stream, 0xFF);
                const D3DVERTEXELEMENT9& color1 = e[n - 2 - extra];
                EXPECT_EQ(color1.Usage, D3DDECLUSAGE_COLOR);
                EXPECT_EQ(color1.UsageIndex, 1);
                EXPECT_EQ(color1.Offset + 4, strides[t][s]);
                if (extra > 0) {
                    EXPECT_EQ(e[n - 2].Offset, strides[t][s] + 16 * 7);
                    EXPECT_EQ(e[n - 2].UsageIndex, 7);
                }
            }
    EXPECT_EQ(G_D3D9_ModelDeclarationElements(2, 0, 0, e, 32), -1);
    EXPECT_EQ(G_D3D9_ModelDeclarationElements(0, 0, 9, e, 32), -1);
    EXPECT_EQ(G_D3D9_ModelDeclarationElements(1, 2, 8, e, 8), -1);  // no room: refused

    // The size of each fixed declaration's vertex: its last element's end.
    const int sizes[12] = {28, 20, 28, 40, 40, 16, 24, 48, 88, 84, 48, 88};
    const int typeBytes[] = {4, 8, 12, 16, 4, 4};  // FLOAT1-4, D3DCOLOR, UBYTE4
    for (int number = 0; number < 12; ++number) {
        SCOPED_TRACE(number);
        const int n = G_D3D9_FixedDeclarationElements(number, e, 32);
        ASSERT_GT(n, 1);
        const D3DVERTEXELEMENT9& last = e[n - 2];
        EXPECT_EQ(last.Offset + typeBytes[last.Type], sizes[number]);
    }
    EXPECT_EQ(G_D3D9_FixedDeclarationElements(12, e, 32), -1);
    EXPECT_EQ(G_D3D9_BatchVertexFormat(9), 0x844u);
    EXPECT_EQ(G_D3D9_BatchVertexFormat(10), 0u);
}

// ---- The built-in objects over a stand-in device ----

// Makes shaders and declarations (counting them) unless told to refuse pixel shaders, and
// records the vertex input the back end sets.
class BuiltinDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    HRESULT CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** shader) override {
        if (refusePixel || (code[0] >> 16) != 0xFFFF) return D3DERR_INVALIDCALL;
        ++pixelShaders;
        *shader = &pixel;
        if (distinct) {
            *shader = &pixels.emplace_back();
            codes[*shader] = Code(code);
        }
        return D3D_OK;
    }
    HRESULT CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** shader) override {
        if ((code[0] >> 16) != 0xFFFE) return D3DERR_INVALIDCALL;
        ++vertexShaders;
        *shader = &vertex;
        if (distinct) {
            *shader = &vertices.emplace_back();
            codes[*shader] = Code(code);
        }
        return D3D_OK;
    }
    // The words of a code up to its end token.
    static std::vector<DWORD> Code(const DWORD* code) {
        std::vector<DWORD> words;
        do words.push_back(*code);
        while (*code++ != 0x0000FFFFu);
        return words;
    }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*,
                                    IDirect3DVertexDeclaration9** declaration) override {
        *declaration = &declarations[declarationCount++ % 66];
        return D3D_OK;
    }
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override {
        vertexShaderSet = shader;
        return D3D_OK;
    }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override {
        declarationSet = declaration;
        return D3D_OK;
    }
    HRESULT SetFVF(DWORD value) override {
        fvf = value;
        return D3D_OK;
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return D3D_OK; }

    ZiDaz::testing::FakePixelShader9 pixel;
    ZiDaz::testing::FakeVertexShader9 vertex;
    // With `distinct`, every shader made is an object of its own whose code is kept.
    bool distinct = false;
    std::deque<ZiDaz::testing::FakePixelShader9> pixels;
    std::deque<ZiDaz::testing::FakeVertexShader9> vertices;
    std::map<const void*, std::vector<DWORD>> codes;
    ZiDaz::testing::FakeVertexDeclaration9 declarations[66];
    bool refusePixel = false;
    int pixelShaders = 0, vertexShaders = 0, declarationCount = 0;
    IDirect3DVertexShader9* vertexShaderSet = nullptr;
    IDirect3DVertexDeclaration9* declarationSet = nullptr;
    DWORD fvf = 0;
};

class D3D9BuiltinShaderTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        keptDevice_ = D3D9Api.device;
        keptBackEnd_ = D3D9BackEnd;
        keptCache_ = D3D9StateCache;
        keptShadersUsable_ = GraphicsSystemState.ShadersUsable;
        keptTwoDim_ = GraphicsSystemState.DrawSettings.TwoDimModeInEffect;
        D3D9Api.device = &device_;
        D3D9StateCache = {};
        D3D9BackEnd.vertexShader20 = D3D9BackEnd.pixelShader20 = 1;
        D3D9BackEnd.vertexShader30 = D3D9BackEnd.pixelShader30 = 0;
    }
    void TearDown() override {
        G_D3D9_ReleaseVertexDeclarations();
        G_D3D9_ReleaseBuiltinShaders();
        G_D3D9_FreeShaderCode();
        D3D9Api.device = keptDevice_;
        D3D9BackEnd = keptBackEnd_;
        D3D9StateCache = keptCache_;
        GraphicsSystemState.ShadersUsable = keptShadersUsable_;
        GraphicsSystemState.DrawSettings.TwoDimModeInEffect = keptTwoDim_;
        LogCaptureTest::TearDown();
    }
    bool Logged(const char* text) const { return LogBytes().find(text) != std::string::npos; }

    BuiltinDevice device_;
    IDirect3DDevice9* keptDevice_ = nullptr;
    D3D9BackEndRecord keptBackEnd_{};
    D3D9StateCacheData keptCache_{};
    int keptShadersUsable_ = 0, keptTwoDim_ = 0;
};

TEST_F(D3D9BuiltinShaderTest, EveryShaderOfThePackIsMadeAndThe2DBatchGoesThroughThem) {
    ASSERT_EQ(G_D3D9_InitBuiltinShaders(), 1);
    EXPECT_EQ(GraphicsSystemState.ShadersUsable, 1);
    EXPECT_TRUE(Logged("プログラマブルシェーダーを使用します")) << LogBytes();
    EXPECT_EQ(device_.vertexShaders, 1);
    EXPECT_EQ(device_.pixelShaders, 14 + 224 + 4 + 9);
    EXPECT_EQ(G_D3D9_Base2DVertexShader(), &device_.vertex);
    EXPECT_EQ(G_D3D9_BlendPixelShader(3, 6, 1, 1, 1), &device_.pixel);
    EXPECT_EQ(G_D3D9_BlendPixelShader(4, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(G_D3D9_UntexturedPixelShader(6, 1), &device_.pixel);
    EXPECT_EQ(G_D3D9_MaskChannelPixelShader(3, 1), &device_.pixel);
    EXPECT_EQ(G_D3D9_MaskChannelPixelShader(4, 0), nullptr);
    ASSERT_EQ(G_D3D9_CreateVertexDeclarations(), 0);
    EXPECT_EQ(device_.declarationCount, 66);
    EXPECT_EQ(D3D9StateCache.vertexDeclarations[1][2][8], &device_.declarations[53]);
    EXPECT_EQ(G_D3D9_FixedVertexDeclaration(0), &device_.declarations[54]);

    // In 2D projection the 2D types go through the 2D vertex shader and their declaration; the
    // 3D types, or any type outside 2D projection, through the fixed-function vertex format. The
    // blend-textured type keeps its fixed-function format even in 2D projection: its stages read
    // coordinate pairs of other numbers than their own, which a vertex shader does not allow.
    struct Case {
        int twoDim, type;
        bool shader;
        DWORD fvf;
    };
    const Case cases[] = {{1, 0, true, 0},      {1, 9, true, 0},      {1, 5, false, 0x42},
                          {1, 3, false, 0x2C4}, {0, 3, false, 0x2C4}, {1, 8, false, 0x2D2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.twoDim) + " " + std::to_string(c.type));
        GraphicsSystemState.DrawSettings.TwoDimModeInEffect = c.twoDim;
        G_D3D9_SelectBatchVertexFormat(c.type);
        if (c.shader) {
            EXPECT_EQ(device_.vertexShaderSet, &device_.vertex);
            EXPECT_EQ(device_.declarationSet, G_D3D9_FixedVertexDeclaration(c.type));
        } else {
            EXPECT_EQ(device_.vertexShaderSet, nullptr);
            EXPECT_EQ(device_.declarationSet, nullptr);
            EXPECT_EQ(device_.fvf, c.fvf);
        }
    }
}

TEST_F(D3D9BuiltinShaderTest, AFailureOrAMissingShaderModelLeavesProgrammableShadersOff) {
    device_.refusePixel = true;
    ASSERT_EQ(G_D3D9_InitBuiltinShaders(), 1);
    EXPECT_EQ(GraphicsSystemState.ShadersUsable, 0);
    EXPECT_TRUE(Logged("基本シェーダーオブジェクトの作成に失敗しました"));
    EXPECT_TRUE(Logged("マスク処理用シェーダーオブジェクトの作成に失敗しました"));
    EXPECT_TRUE(Logged("プログラマブルシェーダーを使用しません"));
    // Nothing made is kept: the 2D vertex shader went with the rest.
    EXPECT_EQ(G_D3D9_Base2DVertexShader(), nullptr);
    EXPECT_EQ(device_.vertex.releases, 1);

    // Without shader model 2.0 the pack is not even opened: that one line is all.
    const std::size_t before = LogBytes().size();
    device_.refusePixel = false;
    D3D9BackEnd.vertexShader20 = 0;
    G_D3D9_FreeShaderCode();
    ASSERT_EQ(G_D3D9_InitBuiltinShaders(), 1);
    EXPECT_EQ(GraphicsSystemState.ShadersUsable, 0);
    EXPECT_EQ(G_D3D9_ShaderCodeOpen(), 0);
    const std::string added = LogBytes().substr(before);
    EXPECT_NE(added.find("プログラマブルシェーダーを使用しません"), std::string::npos) << added;
    EXPECT_EQ(added.find("失敗"), std::string::npos) << added;
}

// The shader choice of every model draw of the normal-mapped and six-light families, as the
// drawer makes its numbers from the lights, fog, skinning and the material: each finds its
// programs in the pack, and the programs set are the ones its numbers name: the three-light
// pair for up to three lights without a normal map, else the six-light pair; with a shadow map in
// use (the shadow digits the use-index computation sets then: 960, 19200, 24 and 80640) their
// shadowed halves. Without shader model 3.0 the six-light draws are left to the fixed function.
TEST_F(D3D9BuiltinShaderTest, EveryNormalMappedAndSixLightDrawFindsItsPrograms) {
    device_.distinct = true;
    D3D9BackEnd.vertexShader30 = D3D9BackEnd.pixelShader30 = 1;
    G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
    ASSERT_EQ(G_D3D9_InitBuiltinShaders(), 1);
    ASSERT_EQ(GraphicsSystemState.ShadersUsable, 1);
    const auto packCode = [](const char* name) {
        std::size_t size = 0;
        const void* code = G_D3D9_FindPackShader(name, &size);
        std::vector<DWORD> words(size / 4);
        if (code != nullptr) std::memcpy(words.data(), code, size);
        return words;
    };
    const auto bound = [this](const void* shader) {
        const auto found = device_.codes.find(shader);
        return found == device_.codes.end() ? std::vector<DWORD>{} : found->second;
    };
    // Light sets in the order the front end fills the slots: directional, spot, point.
    const std::vector<std::vector<int>> lightSets = {
        {3}, {3, 2, 1}, {2, 1, 1}, {3, 3, 3, 3}, {3, 2, 2, 1, 1}, {3, 3, 2, 2, 1, 1}};
    struct Material {
        int type, layers, blend2;
        float toonDiffuse, toonSpecular, sphereBlend;
        int sphere;
    };
    std::vector<Material> materials;
    for (int blend2 = -1; blend2 < 4; ++blend2)
        materials.push_back({0, blend2 < 0 ? 1 : 2, blend2 < 0 ? 0 : blend2, 0, 0, 0, -1});
    for (float g : {0.0f, 2.0f})
        for (float t : {0.0f, 1.0f}) materials.push_back({1, 1, 0, g, t, 0, -1});
    for (float sphere : {0.0f, 1.0f, 2.0f})
        materials.push_back({2, 1, 0, 0, 0, sphere, sphere == 0 ? -1 : 0});
    int sixLight = 0, threeLight = 0;
    for (const std::vector<int>& lights : lightSets)
        for (int fog = 0; fog < 4; ++fog) {
            D3D9StateCacheData& c = D3D9StateCache;
            c.lighting = 1;
            for (int i = 0; i < 6; ++i) {
                c.lightEnabled[i] = i < static_cast<int>(lights.size());
                c.lights[i].Type =
                    static_cast<D3DLIGHTTYPE>(i < static_cast<int>(lights.size()) ? lights[i] : 3);
            }
            c.fogEnable = fog != 0;
            c.fogMode = static_cast<D3DFOGMODE>(fog);
            // The loops of the six-light programs: pixel int registers 0, 1, 2 give the count
            // and first block register (c32 + 7 x slot) of the directional, spot and point
            // lights, and the step between blocks; whatever the lighting switch, which the toon
            // materials' set-up turns off after the drawer took its lit numbers.
            for (int lighting : {0, 1}) {
                c.lighting = lighting;
                G_D3D9_RefreshShaderSelection();
                for (int kind = 0; kind < 3; ++kind) {
                    const int type = 3 - kind;
                    const int count =
                        static_cast<int>(std::count(lights.begin(), lights.end(), type));
                    const int slot = static_cast<int>(
                        std::find(lights.begin(), lights.end(), type) - lights.begin());
                    int loop[4];
                    std::memcpy(loop, D3D9ShaderConstants.deviceCopy[kD3D9PixelInt] + 16 * kind,
                                16);
                    EXPECT_EQ(loop[0], count) << kind << " lighting " << lighting;
                    if (count != 0) {
                        EXPECT_EQ(loop[1], 32 + 7 * slot) << kind;
                    }
                    EXPECT_EQ(loop[2], 7) << kind;
                }
            }
            for (int shadow = 0; shadow < 2; ++shadow) {
                D3D9ShaderUseIndices use = G_D3D9_GetShaderUseIndices();
                use.vertexShader3D += 960 * shadow;
                use.pixelShader3D += 19200 * shadow;
                use.fog += 24 * shadow;
                use.model += 80640 * shadow;
                for (const Material& m : materials)
                    for (int normalMap = 0; normalMap < 2; ++normalMap)
                        for (int specular = 0; specular < 2; ++specular)
                            for (int skin = 0; skin < 3; ++skin) {
                                ModelBaseMaterial base{};
                                base.MaterialType = m.type;
                                base.NormalMapCount = normalMap;
                                ModelMaterial material{};
                                material.BaseMaterial = &base;
                                material.DiffuseLayerCount = m.layers;
                                material.DiffuseBlend2 = m.blend2;
                                material.ToonDiffuseGradBlend = m.toonDiffuse;
                                material.ToonSpecularGradBlend = m.toonSpecular;
                                material.SphereMapBlend = m.sphereBlend;
                                material.SphereMapTexture = m.sphere;
                                ModelMesh mesh{};
                                mesh.Material = &material;
                                ModelShaderNumbers n{use.vertexShader3D, use.pixelShader3D, use.fog,
                                                     use.model};
                                ModelAddMaterialShaderFeatures(&n, &mesh, specular);
                                n.vertex += 320 * skin;
                                n.vertex6 += 8 * skin;
                                const std::string what =
                                    std::to_string(lights.size()) + " lights, fog " +
                                    std::to_string(fog) + ", shadow " + std::to_string(shadow) +
                                    ", type " + std::to_string(m.type) + ", numbers " +
                                    std::to_string(n.vertex) + " " + std::to_string(n.pixel) + " " +
                                    std::to_string(n.vertex6) + " " + std::to_string(n.pixel6);
                                SCOPED_TRACE(what);
                                ASSERT_EQ(G_D3D9_ChooseModelShaders(n.vertex, n.vertex6, n.pixel,
                                                                    n.pixel6),
                                          1);
                                const bool six = lights.size() > 3 || normalMap == 1;
                                char v[64], p[64];
                                ASSERT_TRUE(six ? G_D3D9_ModelAlternativeShaderPair(
                                                      n.vertex6, n.pixel6, v, p, sizeof v)
                                                : G_D3D9_ModelShaderPair(n.vertex, n.pixel, v, p,
                                                                         sizeof v));
                                EXPECT_EQ(bound(D3D9StateCache.vertexShader), packCode(v)) << v;
                                EXPECT_EQ(bound(D3D9StateCache.pixelShader), packCode(p)) << p;
                                // A shadowed program of each side: its name says so.
                                EXPECT_EQ(std::string(v).find("_z1_") != std::string::npos,
                                          shadow == 1)
                                    << v;
                                EXPECT_EQ(std::string(p).find("_z1_") != std::string::npos,
                                          shadow == 1)
                                    << p;
                                ++(six ? sixLight : threeLight);
                            }
            }
        }
    EXPECT_EQ(sixLight + threeLight, 2 * 6 * 4 * 12 * 2 * 2 * 3);
    EXPECT_EQ(threeLight, 2 * 3 * 4 * 12 * 2 * 3);

    // A normal map with one light, and five lights without one: the six-light pair or nothing.
    const auto choose = [](int normalMap) {
        const D3D9ShaderUseIndices& use = G_D3D9_GetShaderUseIndices();
        return G_D3D9_ChooseModelShaders(
            use.vertexShader3D + 160 * normalMap, use.fog + 4 * normalMap,
            use.pixelShader3D + 20 * normalMap, use.model + 168 * normalMap);
    };
    for (int lights : {1, 5}) {
        SCOPED_TRACE(lights);
        for (int i = 0; i < 6; ++i) {
            D3D9StateCache.lightEnabled[i] = i < lights;
            D3D9StateCache.lights[i].Type = D3DLIGHT_DIRECTIONAL;
        }
        D3D9StateCache.fogEnable = 0;
        G_D3D9_RefreshShaderSelection();
        const int normalMap = lights == 1 ? 1 : 0;
        EXPECT_EQ(choose(normalMap), 1);
        // Without an alternative pixel number.
        const D3D9ShaderUseIndices& use = G_D3D9_GetShaderUseIndices();
        EXPECT_EQ(
            G_D3D9_ChooseModelShaders(use.vertexShader3D + 160 * normalMap, use.fog + 4 * normalMap,
                                      use.pixelShader3D + 20 * normalMap, -1),
            0);
        D3D9BackEnd.vertexShader30 = 0;
        EXPECT_EQ(choose(normalMap), 0);
        D3D9BackEnd.vertexShader30 = 1;
        // A shadow map in use: the shadow digits of the numbers are set, and the shadowed
        // six-light pair drawn; without shader model 3.0 nothing.
        const auto chooseShadowed = [&use, normalMap] {
            return G_D3D9_ChooseModelShaders(
                use.vertexShader3D + 160 * normalMap + 960, use.fog + 4 * normalMap + 24,
                use.pixelShader3D + 20 * normalMap + 19200, use.model + 168 * normalMap + 80640);
        };
        EXPECT_EQ(chooseShadowed(), 1);
        char v[64], p[64];
        ASSERT_TRUE(G_D3D9_ModelAlternativeShaderPair(
            use.fog + 4 * normalMap + 24, use.model + 168 * normalMap + 80640, v, p, sizeof v));
        EXPECT_EQ(bound(D3D9StateCache.vertexShader), packCode(v)) << v;
        EXPECT_EQ(bound(D3D9StateCache.pixelShader), packCode(p)) << p;
        D3D9BackEnd.pixelShader30 = 0;
        EXPECT_EQ(chooseShadowed(), 0);
        D3D9BackEnd.pixelShader30 = 1;
        // Drawing into a shadow map (H = 4: the depth digits 3840 and 76800) and the toon outline
        // light nothing: they keep their programs whatever lights are on.
        EXPECT_EQ(G_D3D9_ChooseModelShaders(use.vertexShader3D + 3840, use.fog,
                                            use.pixelShader3D + 76800, use.model),
                  1);
        EXPECT_EQ(bound(D3D9StateCache.vertexShader), packCode("model_vs_depth_s0.vso"));
        EXPECT_EQ(bound(D3D9StateCache.pixelShader), packCode("model_ps_depth.pso"));
        EXPECT_EQ(G_D3D9_ChooseModelShaders(192 * 40, 0, 0, 0), 1);
        EXPECT_EQ(bound(D3D9StateCache.vertexShader), packCode("model_vs_outline_s0_f0.vso"));
    }

    // A toon material's set-up turns device lighting off after the drawer has taken its lit
    // numbers: its fourth light still sends it to the six-light pair. A draw made unlit keeps
    // the unlit three-light pair whatever lights are enabled.
    for (int i = 0; i < 6; ++i) {
        D3D9StateCache.lightEnabled[i] = i < 4;
        D3D9StateCache.lights[i].Type = D3DLIGHT_DIRECTIONAL;
    }
    D3D9StateCache.lighting = 1;
    G_D3D9_RefreshShaderSelection();
    const D3D9ShaderUseIndices lit = G_D3D9_GetShaderUseIndices();
    ModelBaseMaterial toonBase{};
    toonBase.MaterialType = 1;
    ModelMaterial toon{};
    toon.BaseMaterial = &toonBase;
    toon.DiffuseLayerCount = 1;
    ModelMesh mesh{};
    mesh.Material = &toon;
    ModelShaderNumbers n{lit.vertexShader3D, lit.pixelShader3D, lit.fog, lit.model};
    ModelAddMaterialShaderFeatures(&n, &mesh, 0);
    D3D9StateCache.lighting = 0;
    G_D3D9_RefreshShaderSelection();
    ASSERT_EQ(G_D3D9_ChooseModelShaders(n.vertex, n.vertex6, n.pixel, n.pixel6), 1);
    char v[64], p[64];
    ASSERT_TRUE(G_D3D9_ModelAlternativeShaderPair(n.vertex6, n.pixel6, v, p, sizeof v));
    EXPECT_EQ(bound(D3D9StateCache.vertexShader), packCode(v)) << v;
    EXPECT_EQ(bound(D3D9StateCache.pixelShader), packCode(p)) << p;
    {
        const D3D9ShaderUseIndices& unlit = G_D3D9_GetShaderUseIndices();
        ASSERT_EQ(G_D3D9_ChooseModelShaders(unlit.vertexShader3D, unlit.fog, unlit.pixelShader3D,
                                            unlit.model),
                  1);
        ASSERT_TRUE(
            G_D3D9_ModelShaderPair(unlit.vertexShader3D, unlit.pixelShader3D, v, p, sizeof v));
        EXPECT_STREQ(v, "model_vs_lit_z0_s0_f0_l0_p0.vso");
        EXPECT_EQ(bound(D3D9StateCache.vertexShader), packCode(v)) << v;
    }
}

// ---- The program's own shaders ----

class ShaderDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    HRESULT CreatePixelShader(const DWORD* code, IDirect3DPixelShader9** shader) override {
        if (refuse) return D3DERR_INVALIDCALL;
        firstWord = code[0];
        *shader = &pixel;
        return D3D_OK;
    }
    HRESULT CreateVertexShader(const DWORD* code, IDirect3DVertexShader9** shader) override {
        if (refuse) return D3DERR_INVALIDCALL;
        firstWord = code[0];
        *shader = &vertex;
        return D3D_OK;
    }
    ZiDaz::testing::FakePixelShader9 pixel;
    ZiDaz::testing::FakeVertexShader9 vertex;
    bool refuse = false;
    DWORD firstWord = 0;
};

class D3D9ShaderObjectTest : public velk_graph_test::GraphFixture {
  protected:
    void SetUp() override {
        GraphFixture::SetUp();
        StartSoftware(32);
        keptDevice_ = D3D9Api.device;
        D3D9Api.device = &device_;
        shader_ = AllocateHandle(DX_HANDLETYPE_SHADER, 0, -1);
        ASSERT_GE(shader_, 0);
        record_ = LookUpShaderRecord(shader_, 0);
        ASSERT_NE(record_, nullptr);
    }
    void TearDown() override {
        G_D3D9_ReleaseShaderObject(record_);
        D3D9Api.device = keptDevice_;
        GraphFixture::TearDown();
    }

    ShaderDevice device_;
    IDirect3DDevice9* keptDevice_ = nullptr;
    HandleValue shader_ = -1;
    ShaderRecord* record_ = nullptr;
};

// Pixel shader code: version, then a comment of `commentWords` words starting with `tag`, whose
// fifth word after the comment token is `count`, then the end token.
std::vector<std::uint32_t> CodeWithComment(std::uint32_t tag, int commentWords,
                                           std::uint32_t count) {
    std::vector<std::uint32_t> code = {0xFFFF0200u,
                                       0xFFFEu | static_cast<std::uint32_t>(commentWords) << 16};
    for (int i = 0; i < commentWords; ++i) code.push_back(0);
    if (commentWords > 0) code[2] = tag;
    if (commentWords > 4) code[6] = count;
    code.push_back(0x0000FFFFu);
    return code;
}

TEST_F(D3D9ShaderObjectTest, TheConstantTableIsTakenOnlyFromATableThatFitsItsComment) {
    const std::uint32_t ctab = 0x42415443u;  // "CTAB"
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        int count;  // -1: no table
    };
    const Case cases[] = {
        // Header of 7 words after "CTAB", then two 20-byte records: 1 + 7 + 10 words.
        {"a table of two constants", CodeWithComment(ctab, 18, 2), 2},
        {"an empty table", CodeWithComment(ctab, 8, 0), 0},
        {"a comment that is no table", CodeWithComment(0x6F6A6F4Du /* "Mojo" */, 18, 2), -1},
        {"a table claiming more than its comment holds", CodeWithComment(ctab, 18, 3), -1},
        {"a huge count", CodeWithComment(ctab, 18, 0x40000000u), -1},
        {"no comment", {0xFFFF0200u, 0x0000FFFFu}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int size = static_cast<int>(c.code.size() * 4);
        ASSERT_EQ(
            G_D3D9_CreateShaderObject(shader_, DX_SHADER_PIXEL, c.code.data(), size, 0, nullptr),
            0);
        const D3D9ShaderData* data = G_D3D9_ShaderDataOf(record_);
        EXPECT_EQ(data->pixelShader, &device_.pixel);
        EXPECT_EQ(data->codeSize, size);
        ASSERT_NE(data->code, nullptr);
        EXPECT_EQ(std::memcmp(data->code, c.code.data(), static_cast<std::size_t>(size)), 0);
        if (c.count < 0) {
            EXPECT_EQ(data->constantTable, nullptr);
            EXPECT_EQ(data->constantCount, 0);
        } else {
            EXPECT_EQ(data->constantCount, c.count);
            EXPECT_EQ(data->constantTable, static_cast<const unsigned char*>(data->code) + 40);
        }
    }
    // Each new creation released the object before it.
    EXPECT_EQ(device_.pixel.releases, 5);
}

TEST_F(D3D9ShaderObjectTest, KindsFailuresAndTheHandedOverCode) {
    const std::uint32_t code[] = {0xFFFE0200u, 0x0000FFFFu};
    ASSERT_EQ(G_D3D9_CreateShaderObject(shader_, DX_SHADER_VERTEX, code, 8, 0, nullptr), 0);
    EXPECT_EQ(G_D3D9_ShaderDataOf(record_)->vertexShader, &device_.vertex);
    EXPECT_EQ(record_->Kind, DX_SHADER_VERTEX);
    // Code whose size is no whole number of words reaches the device zero-filled.
    const unsigned char odd[9] = {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x77};
    ASSERT_EQ(G_D3D9_CreateShaderObject(shader_, DX_SHADER_PIXEL, odd, 9, 0, nullptr), 0);
    EXPECT_EQ(device_.firstWord, 0xFFFF0200u);
    EXPECT_EQ(static_cast<const unsigned char*>(G_D3D9_ShaderDataOf(record_)->code)[9], 0);
    EXPECT_EQ(device_.vertex.releases, 1);

    struct Failure {
        const char* name;
        int kind;
        int size;
        bool refuse;
        const char* logged;  // null: nothing to log
    };
    const Failure failures[] = {
        {"geometry shaders", DX_SHADER_GEOMETRY, 8, false,
         "対応していないタイプのシェーダーを作成しようとしました"},
        {"a refused pixel shader", DX_SHADER_PIXEL, 8, true,
         "ピクセルシェーダーの作成に失敗しました"},
        {"a refused vertex shader", DX_SHADER_VERTEX, 8, true,
         "頂点シェーダーの作成に失敗しました"},
        {"code shorter than two tokens", DX_SHADER_PIXEL, 4, false, nullptr},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        device_.refuse = f.refuse;
        // The caller's block is freed even when the creation fails.
        void* block = AllocateTrackedMemory(8, "test", __LINE__);
        std::memcpy(block, code, 8);
        EXPECT_EQ(G_D3D9_CreateShaderObject(shader_, f.kind, block, f.size, 1, nullptr), -1);
        if (f.logged != nullptr) {
            EXPECT_NE(Log().find(f.logged), std::string::npos) << Log();
        }
        // The shader made before stays.
        EXPECT_EQ(G_D3D9_ShaderDataOf(record_)->pixelShader, &device_.pixel);
    }
    device_.refuse = false;
    EXPECT_EQ(G_D3D9_CreateShaderObject(-1, DX_SHADER_PIXEL, code, 8, 0, nullptr), -1);

    EXPECT_EQ(G_D3D9_ReleaseShaderObject(record_), 0);
    EXPECT_EQ(device_.pixel.releases, 1);
    EXPECT_EQ(G_D3D9_ShaderDataOf(record_)->pixelShader, nullptr);
    EXPECT_EQ(G_D3D9_ShaderDataOf(record_)->code, nullptr);
}

}  // namespace
