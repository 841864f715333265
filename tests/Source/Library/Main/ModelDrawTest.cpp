// The device-free half of the model mesh drawing: skinning on the processor against a direct
// computation, the normal-scale test, the fixed-function and outline vertex copies, the processor
// lighting of toon vertices, the outline width rule, the pack batches and the shader numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "BackScreenCamera.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"
#include "Main/DxModel.h"
#include "Main/DxModelDraw.h"

namespace ZiDaz {
namespace {

// A triangle list with its own source records and mesh, kept in vectors (16-byte aligned by
// over-allocation, as the records are read from their first 16-byte boundary).
struct ListFixture {
    ModelBaseMaterial material{};
    ModelBaseMesh mesh{};
    ModelBaseTriangleList list{};
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> meshVertices;
    std::vector<std::int32_t> vertexIndices;

    ListFixture(int vertexType, int vertexCount, int recordSize, int texSets = 2) {
        source.assign(static_cast<std::size_t>(vertexCount) * recordSize + 16, 0);
        mesh.Material = &material;
        mesh.TexCoordSetCount = texSets;
        mesh.VertexCount = vertexCount;
        mesh.VertexSize = 20 + 8 * std::max(texSets, 1);
        meshVertices.assign(static_cast<std::size_t>(mesh.VertexSize) * vertexCount, 0);
        mesh.Vertices = meshVertices.data();
        for (int j = 0; j < vertexCount; ++j) vertexIndices.push_back(j);
        list.Mesh = &mesh;
        list.VertexType = static_cast<std::int16_t>(vertexType);
        list.SourceVertexSize = static_cast<std::uint16_t>(recordSize);
        list.VertexCount = vertexCount;
        list.VertexIndices = vertexIndices.data();
        list.SourceVertices = source.data();
    }
    ~ListFixture() {
        if (list.FixedVertices) DX_FREE(list.FixedVertices);
        if (list.OutlineVertices) DX_FREE(list.OutlineVertices);
    }
    std::uint8_t* Record(int j) {
        auto address = reinterpret_cast<std::uintptr_t>(source.data());
        auto* aligned = reinterpret_cast<std::uint8_t*>((address + 15) & ~std::uintptr_t{15});
        return aligned + static_cast<std::size_t>(j) * list.SourceVertexSize;
    }
    void Put(int j, int offset, const float* values, int count) {
        std::memcpy(Record(j) + offset, values, sizeof(float) * count);
    }
    // The copy the skinning writes into: position at 0, normal at 12.
    std::vector<float> Skinned(const Matrix4x3F* const* matrices, int count) {
        std::vector<float> out(static_cast<std::size_t>(list.VertexCount) * 8, -999.0f);
        ModelSkinVertices(&list, source.data(), matrices, count, out.data(), 32);
        return out;
    }
};

Matrix4x3F RandomMatrix(std::mt19937& random) {
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    Matrix4x3F m;
    for (auto& row : m.m)
        for (float& v : row) v = value(random);
    return m;
}

Matrix4x3F Scaled(float sx, float sy, float sz) {
    return Matrix4x3F{{{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, sz, 0}}};
}

Matrix4x3F Translated(float x, float y, float z) {
    return Matrix4x3F{{{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}}};
}

// Sum of weight x (M x point), in double: the direct computation.
void Direct(const std::vector<std::pair<const Matrix4x3F*, float>>& entries, const float in[3],
            bool translate, double out[3]) {
    for (int r = 0; r < 3; ++r) {
        out[r] = 0.0;
        for (const auto& [m, w] : entries) {
            double v = translate ? m->m[r][3] : 0.0;
            for (int c = 0; c < 3; ++c) v += static_cast<double>(m->m[r][c]) * in[c];
            out[r] += w * v;
        }
    }
}

// Random matrices (entries within ±2), positions and normals (within ±10) and weights: each
// component is a sum of at most 8 weighted terms of 4 products of that size, so float rounding
// stays far below 1e-3 (float epsilon 1.2e-7 x 8 x 4 x 40 ≈ 1.5e-4 at the worst).
constexpr double kSkinTolerance = 1e-3;

struct SkinCase {
    const char* name;
    int vertexType;
    int recordSize;
    int weights;
};

class ModelSkinningTest : public ::testing::TestWithParam<SkinCase> {};

TEST_P(ModelSkinningTest, MatchesADirectComputationOnRandomBones) {
    const SkinCase& c = GetParam();
    std::mt19937 random(1234 + c.vertexType);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f), weight(0.0f, 1.0f);
    constexpr int kMatrices = 20, kVertices = 64;
    std::vector<Matrix4x3F> matrices;
    for (int i = 0; i < kMatrices; ++i) matrices.push_back(RandomMatrix(random));
    std::vector<const Matrix4x3F*> table;
    for (auto& m : matrices) table.push_back(&m);
    ListFixture f(c.vertexType, kVertices, c.recordSize);
    f.list.MaxWeightsPerVertex = c.weights;
    std::vector<std::vector<std::pair<const Matrix4x3F*, float>>> expected(kVertices);
    for (int j = 0; j < kVertices; ++j) {
        const float position[3] = {coordinate(random), coordinate(random), coordinate(random)};
        const float normal[3] = {coordinate(random), coordinate(random), coordinate(random)};
        f.Put(j, ModelSourcePositionOffset(c.vertexType), position, 3);
        f.Put(j, ModelSourceNormalOffset(c.vertexType), normal, 3);
        for (int k = 0; k < c.weights; ++k) {
            const int index = static_cast<int>(random() % kMatrices);
            // Some weights are zero: they are skipped, not ended on.
            const float w = random() % 4 == 0 ? 0.0f : weight(random);
            if (c.vertexType == 3) {
                std::int32_t i32 = index;
                std::memcpy(f.Record(j) + kModelFreeBoneEntries + 8 * k, &i32, 4);
                std::memcpy(f.Record(j) + kModelFreeBoneEntries + 8 * k + 4, &w, 4);
            } else {
                f.Record(j)[(k < 4 ? kModelSourceBoneSlots : kModelSourceBoneSlots2) + k % 4] =
                    static_cast<std::uint8_t>(index);
                std::memcpy(f.Record(j) + kModelSourceWeights + 4 * k, &w, 4);
            }
            expected[static_cast<std::size_t>(j)].push_back({table[index], w});
        }
    }
    const std::vector<float> out = f.Skinned(table.data(), kMatrices);
    for (int j = 0; j < kVertices; ++j) {
        float position[3], normal[3];
        std::memcpy(position, f.Record(j) + ModelSourcePositionOffset(c.vertexType), 12);
        std::memcpy(normal, f.Record(j) + ModelSourceNormalOffset(c.vertexType), 12);
        double p[3], n[3];
        Direct(expected[static_cast<std::size_t>(j)], position, true, p);
        Direct(expected[static_cast<std::size_t>(j)], normal, false, n);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(out[static_cast<std::size_t>(j) * 8 + r], p[r], kSkinTolerance)
                << "vertex " << j;
            EXPECT_NEAR(out[static_cast<std::size_t>(j) * 8 + 3 + r], n[r], kSkinTolerance)
                << "vertex " << j;
        }
        // The rest of the destination record is left alone.
        EXPECT_EQ(out[static_cast<std::size_t>(j) * 8 + 6], -999.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ModelSkinningTest,
                         ::testing::Values(SkinCase{"FourBone", 1, 48, 4},
                                           SkinCase{"EightBone", 2, 64, 8},
                                           SkinCase{"FreeBone", 3, 32 + 8 * 6, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// The rules the direct computation does not show: an exact first weight of 1 takes its matrix
// alone, zero weights are skipped (their matrices never read), a free-bone index of -1 ends the
// entries, weights are not normalised. An unreadable matrix (null here) would fault if read.
TEST(ModelSkinningRules, WeightsAreTakenAsTheyStand) {
    const Matrix4x3F a = Translated(10, 0, 0), c = Translated(0, 0, 30);
    const Matrix4x3F* table[3] = {&a, nullptr, &c};
    struct Case {
        const char* name;
        float weights[4];
        std::uint8_t slots[4];
        float expected[3];
    };
    const Case cases[] = {
        {"first weight exactly 1", {1.0f, 0.3f, 0, 0}, {0, 1, 1, 1}, {11, 2, 3}},
        {"zero weight skipped", {0.5f, 0, 0.5f, 0}, {0, 1, 2, 1}, {6, 2, 18}},
        {"half weight halves", {0.5f, 0, 0, 0}, {0, 1, 1, 1}, {5.5f, 1, 1.5f}},
    };
    for (const Case& k : cases) {
        ListFixture f(1, 1, 48);
        const float position[3] = {1, 2, 3};
        f.Put(0, ModelSourcePositionOffset(1), position, 3);
        f.Put(0, kModelSourceWeights, k.weights, 4);
        std::memcpy(f.Record(0) + kModelSourceBoneSlots, k.slots, 4);
        const std::vector<float> out = f.Skinned(table, 3);
        for (int r = 0; r < 3; ++r) EXPECT_FLOAT_EQ(out[r], k.expected[r]) << k.name;
    }
}

TEST(ModelSkinningRules, AFreeBoneIndexOfMinusOneEndsTheEntries) {
    const Matrix4x3F a = Scaled(2, 2, 2);
    const Matrix4x3F* table[1] = {&a};
    ListFixture f(3, 1, 32 + 8 * 3);
    f.list.MaxWeightsPerVertex = 3;
    const float position[3] = {1, 2, 3};
    f.Put(0, 0, position, 3);
    const std::int32_t entries[6] = {0, 0, -1, 0, 5, 0};  // the third names a matrix out of range
    std::memcpy(f.Record(0) + kModelFreeBoneEntries, entries, sizeof(entries));
    const float w = 0.25f;
    std::memcpy(f.Record(0) + kModelFreeBoneEntries + 4, &w, 4);
    std::memcpy(f.Record(0) + kModelFreeBoneEntries + 20, &w, 4);
    const std::vector<float> out = f.Skinned(table, 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 1.5f);
}

// A free-bone vertex may carry more entries than a list has bone slots: every one of them counts.
TEST(ModelSkinningRules, AFreeBoneVertexTakesAllItsEntries) {
    const Matrix4x3F still = Translated(0, 0, 0), moved = Translated(10, 0, 0);
    const Matrix4x3F* table[2] = {&still, &moved};
    constexpr int kEntries = kModelMaxListMatrices + 6;
    ListFixture f(3, 1, 32 + 8 * kEntries);
    f.list.MaxWeightsPerVertex = kEntries;
    const float position[3] = {1, 2, 3};
    f.Put(0, 0, position, 3);
    // Half on the still bone first, half on the moved bone last, zero weights between.
    for (int e = 0; e < kEntries; ++e) {
        const std::int32_t index = e == kEntries - 1 ? 1 : 0;
        const float w = e == 0 || e == kEntries - 1 ? 0.5f : 0.0f;
        std::memcpy(f.Record(0) + kModelFreeBoneEntries + 8 * e, &index, 4);
        std::memcpy(f.Record(0) + kModelFreeBoneEntries + 8 * e + 4, &w, 4);
    }
    const std::vector<float> out = f.Skinned(table, 2);
    EXPECT_FLOAT_EQ(out[0], 6.0f);
    EXPECT_FLOAT_EQ(out[1], 2.0f);
    EXPECT_FLOAT_EQ(out[2], 3.0f);
}

TEST(ModelSkinningRules, SlotsOutsideTheTableAddNothing) {
    const Matrix4x3F a = Translated(1, 1, 1);
    const Matrix4x3F* table[1] = {&a};
    ListFixture f(1, 1, 48);
    const float weights[4] = {0.5f, 0.5f, 0, 0};
    f.Put(0, kModelSourceWeights, weights, 4);
    const std::uint8_t slots[4] = {0, 200, 0, 0};
    std::memcpy(f.Record(0) + kModelSourceBoneSlots, slots, 4);
    const std::vector<float> out = f.Skinned(table, 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST(ModelNormalScaleTest, RowLengthsOutsideATenthOfAPercentScale) {
    struct Case {
        float sx, sy, sz;
        bool scales;
    };
    const Case cases[] = {{1, 1, 1, false},       {1.0004f, 1.0004f, 1.0004f, false},
                          {1.0005f, 1, 1, true},  {1, 0.9994f, 1, true},
                          {1, 1, 0.9996f, false}, {-1, 1, 1, false}};
    for (const Case& c : cases) {
        const Matrix4x3F m = Scaled(c.sx, c.sy, c.sz);
        const Matrix4x3F* set[2] = {nullptr, &m};
        EXPECT_EQ(ModelMatricesScaleNormals(set, 2), c.scales)
            << c.sx << " " << c.sy << " " << c.sz;
        Matrix4F device;
        ExpandModelMatrix(&device, &m);
        EXPECT_EQ(ModelDeviceMatrixScalesNormals(device), c.scales);
    }
}

TEST(ModelFixedVertexTest, TheCopyHoldsColoursSetsAndRigidPositions) {
    ListFixture f(0, 2, 32, 1);
    for (int j = 0; j < 2; ++j) {
        const float position[3] = {1.0f + j, 2, 3}, normal[3] = {0, 1.0f, 0};
        f.Put(j, 0, position, 3);
        f.Put(j, 16, normal, 3);
        std::uint8_t* mv = f.meshVertices.data() + j * f.mesh.VertexSize;
        const std::uint8_t colours[8] = {10, 20, 30, 40, 50, 60, 70, 80};
        std::memcpy(mv + 8, colours, 8);
        // The coordinates start at byte 20; the four bytes before them are not the copy's.
        const float uv[2] = {0.25f * j, 0.75f}, unread = -7.5f;
        std::memcpy(mv + 16, &unread, 4);
        std::memcpy(mv + 20, uv, 8);
    }
    ASSERT_EQ(ModelBuildFixedFunctionVertices(&f.list), 1);
    EXPECT_EQ(f.list.FixedVertexSize, 80);
    const auto* v = static_cast<const std::uint8_t*>(f.list.FixedVertices) + 80;
    float floats[20];
    std::memcpy(floats, v, sizeof(floats));
    EXPECT_EQ(floats[0], 2.0f);
    EXPECT_EQ(floats[4], 1.0f);  // normal y
    EXPECT_EQ(v[24], 10);
    EXPECT_EQ(v[31], 80);
    EXPECT_EQ(floats[8], 0.25f);
    EXPECT_EQ(floats[9], 0.75f);
    EXPECT_EQ(floats[10], 1.0f);
    EXPECT_EQ(floats[11], 1.0f);
    // Built once: a second call keeps the copy.
    void* kept = f.list.FixedVertices;
    EXPECT_EQ(ModelBuildFixedFunctionVertices(&f.list), 1);
    EXPECT_EQ(f.list.FixedVertices, kept);

    ASSERT_EQ(ModelBuildOutlineVertices(&f.list), 1);
    const float colour[4] = {1.0f, 0.5f, 0.0f, 0.3f};
    ModelFillOutlineVertices(&f.list, 0.5f, colour);
    const std::uint8_t* o = ModelOutlineVertexData(&f.list);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(o) % 16, 0u);
    float p[3];
    std::memcpy(p, o + 16, 12);
    EXPECT_EQ(p[0], 2.0f);
    EXPECT_EQ(p[1], 2.5f);
    std::uint32_t argb;
    std::memcpy(&argb, o + 16 + 12, 4);
    EXPECT_EQ(argb, 0xFFFF7F00u);
}

TEST(ModelFixedVertexTest, FormatCodesByTextureSets) {
    EXPECT_EQ(ModelFixedFunctionFvf(0), 0x000A02D2u);
    EXPECT_EQ(ModelFixedFunctionFvf(2), 0x00AA04D2u);
    EXPECT_EQ(ModelFixedVertexStride(0), 64);
    EXPECT_EQ(ModelFixedVertexStride(2), 96);
}

TEST(ModelCpuLightingTest, NormalizeColorToMaxChannel) {
    struct Case {
        float in[3], out[3];
    };
    const Case cases[] = {{{0.2f, 0.4f, 0.8f}, {0.25f, 0.5f, 1.0f}},
                          {{0.5f, 0.5f, 0.5f}, {1, 1, 1}},
                          {{0, 0, 0}, {1, 1, 1}},
                          {{2.0f, 1.0f, 0.0f}, {1.0f, 0.5f, 0.0f}}};
    for (const Case& c : cases) {
        float r, g, b;
        NormalizeColorToMaxChannel(c.in[0], c.in[1], c.in[2], &r, &g, &b);
        EXPECT_FLOAT_EQ(r, c.out[0]);
        EXPECT_FLOAT_EQ(g, c.out[1]);
        EXPECT_FLOAT_EQ(b, c.out[2]);
    }
}

// One vertex facing +z lit by the given lights; the colours, toon and specular coordinates the
// lighting leaves in its fixed-function copy.
struct LitVertex {
    std::uint8_t diffuse[4], specular[4];
    float set1[2], set2[2];
};

LitVertex LightOne(int materialType, const ModelCpuLighting& lighting) {
    ListFixture f(0, 1, 32, 2);
    f.material.MaterialType = materialType;
    f.material.SphereMapTexture = -1;
    const float normal[3] = {0, 0, 1};
    f.Put(0, 16, normal, 3);
    EXPECT_EQ(ModelBuildFixedFunctionVertices(&f.list), 1);
    ModelLightVerticesOnCpu(&f.list, lighting, false, nullptr);
    LitVertex out;
    const auto* v = static_cast<const std::uint8_t*>(f.list.FixedVertices);
    std::memcpy(out.diffuse, v + 24, 4);
    std::memcpy(out.specular, v + 28, 4);
    std::memcpy(out.set1, v + 48, 8);
    std::memcpy(out.set2, v + 64, 8);
    return out;
}

ModelCpuLighting Lighting() {
    ModelCpuLighting l{};
    SetIdentityMatrix(&l.view);
    l.view.m[3][2] = 5.0f;  // the eye 5 away, so that the vertex is not at the eye
    const float base[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    std::memcpy(l.base, base, sizeof(base));
    const float diffuse[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    std::memcpy(l.materialDiffuse, diffuse, sizeof(diffuse));
    l.power = 10.0f;
    return l;
}

TEST(ModelCpuLightingTest, WithoutLightsTheToonCoordinateIsTheBaseColoursLargestChannel) {
    const LitVertex v = LightOne(1, Lighting());
    EXPECT_FLOAT_EQ(v.set1[0], 0.3f);
    EXPECT_FLOAT_EQ(v.set1[1], 0.3f);
    // No light: the hue of nothing is white, so the diffuse keeps the material's bytes.
    EXPECT_EQ(v.diffuse[2], 255);  // red
    EXPECT_EQ(v.diffuse[1], 127);  // green
    EXPECT_EQ(v.diffuse[0], 63);   // blue
}

// One directional light shining straight at the vertex's normal, of diffuse colour
// (0.5, 0.25, 0.5).
ModelCpuLighting DirectionalLighting() {
    ModelCpuLighting l = Lighting();
    l.lightCount = 1;
    ModelCpuLight& light = l.lights[0];
    light.type = 3;
    const float direction[3] = {0, 0, -1}, diffuse[4] = {0.5f, 0.25f, 0.5f, 1};
    std::memcpy(light.direction, direction, sizeof(direction));
    std::memcpy(light.diffuse, diffuse, sizeof(diffuse));
    return l;
}

TEST(ModelCpuLightingTest, ADirectionalLightFacingTheNormal) {
    ModelCpuLighting l = DirectionalLighting();
    const float ambient[4] = {0.1f, 0.1f, 0.1f, 1};
    std::memcpy(l.lights[0].ambient, ambient, sizeof(ambient));
    const LitVertex v = LightOne(1, l);
    // Lit sum = diffuse x 1 + ambient = (0.6, 0.35, 0.6); with the base: (0.7, 0.55, 0.9).
    EXPECT_FLOAT_EQ(v.set1[0], 0.9f);
    // Diffuse sum (0.5, 0.25, 0.5): hue (1, 0.5, 1) on the material bytes (255, 127, 63).
    EXPECT_EQ(v.diffuse[2], 255);
    EXPECT_EQ(v.diffuse[1], 63);
    EXPECT_EQ(v.diffuse[0], 63);
    // Toon type 2: the intensity alone is the coordinate.
    const LitVertex w = LightOne(2, l);
    EXPECT_FLOAT_EQ(w.set1[0], 1.0f);
}

TEST(ModelCpuLightingTest, SpotConesAndTheirNarrowEdge) {
    ModelCpuLighting l = Lighting();
    l.lightCount = 1;
    ModelCpuLight& light = l.lights[0];
    light.type = 2;
    light.attenuation[0] = 1.0f;
    const float diffuse[4] = {1, 1, 1, 1};
    std::memcpy(light.diffuse, diffuse, sizeof(diffuse));
    // The light sits on the normal's axis, 2 above the vertex, pointing down at it (c = 1).
    light.position[2] = 2.0f;
    light.direction[2] = -1.0f;
    struct Case {
        float theta, phi, intensity;
    };
    // Inside the inner cone: 1. Cones of one cosine: (c - outer) / 1e-7, here 0 on the axis.
    // Outside the outer cone: 0.
    const Case cases[] = {{0.5f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        light.theta = c.theta;
        light.phi = c.phi;
        EXPECT_FLOAT_EQ(LightOne(2, l).set1[0], c.intensity);
    }
    // Now 45 degrees off the axis to the vertex.
    const float inv = 1.0f / std::sqrt(2.0f);
    light.direction[0] = inv;
    light.direction[2] = -inv;
    light.theta = 0.2f;
    light.phi = 0.4f;
    EXPECT_FLOAT_EQ(LightOne(2, l).set1[0], 0.0f);
}

// A mesh coloured per vertex is lit from its own colours at every draw: frame after frame under the
// same light it keeps the same colours, for either material type.
TEST(ModelCpuLightingTest, VertexColoursAreLitAfreshAtEveryDraw) {
    ModelCpuLighting l = DirectionalLighting();
    const float specular[4] = {0.2f, 0.4f, 0.8f, 1};
    std::memcpy(l.lights[0].specular, specular, sizeof(specular));
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        ListFixture f(0, 1, 32, 2);
        f.material.MaterialType = type;
        f.material.SphereMapTexture = -1;
        f.mesh.UseVertexDiffuse = 1;
        f.mesh.UseVertexSpecular = 1;
        const float normal[3] = {0, 0, 1};
        f.Put(0, 16, normal, 3);
        const std::uint8_t colours[8] = {200, 100, 50, 255, 90, 180, 240, 255};
        std::memcpy(f.meshVertices.data() + 8, colours, 8);
        ASSERT_EQ(ModelBuildFixedFunctionVertices(&f.list), 1);
        const auto* v = static_cast<const std::uint8_t*>(f.list.FixedVertices);
        ModelLightVerticesOnCpu(&f.list, l, false, nullptr);
        std::uint8_t first[8];
        std::memcpy(first, v + 24, 8);
        // Lit at all: the light's hue (or, on type 2, its strength) changed the colours.
        EXPECT_NE(std::memcmp(first, colours, 8), 0);
        for (int draw = 0; draw < 3; ++draw) {
            ModelLightVerticesOnCpu(&f.list, l, false, nullptr);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(v[24 + k], first[k]) << "byte " << k;
        }
    }
}

TEST(ModelOutlineWidthTest, NarrowOutlinesAreWidenedToTheMinimumOnScreen) {
    struct Case {
        float width, minWidth;
        double screen;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 2.0f, 0.0, 0.0f},         // the 1e7 factor keeps 0
        {0.5f, 0.0f, 0.5, 1.125f},       // minimum 1.125 pixels
        {0.5f, 0.0f, 2.0, 0.5f},         // wide enough
        {0.25f, 3.0f, 1.5, 0.5f},        // doubled
        {0.001f, 1.0f, 1e-9, 10000.0f},  // nothing on screen: 1e7 times
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(ModelOutlineWidthForScreen(c.width, c.minWidth, c.screen), c.expected)
            << c.width << " " << c.minWidth << " " << c.screen;
    }
}

// The outline's width on screen is measured along the camera's own x axis at the frame's origin:
// seen by a camera turned half a right angle, the width in world units is the one that spans
// the minimum on screen there.
TEST(ModelOutlineWidthTest, TheWidthOnScreenIsMeasuredAlongTheCamerasXAxis) {
    GraphicsSystemState = GraphicsSystemStateData{};
    GraphicsBackendKind = 0;
    ZiDaz::testing::UseBackScreenCamera(640, 480);
    const Vector3D target{100, 50, 30};
    SetCameraEyeTargetUpDouble(Vector3D{target.x - 400, target.y, target.z - 400}, target,
                               Vector3D{0, 1, 0});
    ModelBaseMaterial base{};
    base.MaterialType = 1;
    ModelMaterial material{};
    material.BaseMaterial = &base;
    material.OutlineWidth = 0.1f;
    material.OutlineMinWidth = 3.0f;
    ModelFrame frame{};
    frame.LocalWorldMatrix = Matrix4x3F{{{1, 0, 0, 100}, {0, 1, 0, 50}, {0, 0, 1, 30}}};
    ModelMesh mesh{};
    mesh.Material = &material;
    mesh.Frame = &frame;
    // The camera looks along (1, 0, 1): its x axis is (1, 0, -1) / sqrt 2.
    const double s = std::sqrt(0.5) * material.OutlineWidth;
    const double onScreen =
        std::fabs(ConvertWorldToScreenPosition(Vector3D{target.x + s, target.y, target.z - s}).x -
                  ConvertWorldToScreenPosition(target).x);
    ASSERT_GT(onScreen, 0.01);
    ASSERT_LT(onScreen, 3.0);
    EXPECT_FLOAT_EQ(ModelOutlineWorldWidth(&mesh), static_cast<float>(3.0 / onScreen) * 0.1f);
    GraphicsSystemState = GraphicsSystemStateData{};
}

TEST(ModelShaderNumberTest, MaterialFeaturesAndOutlineNumbers) {
    ModelBaseMaterial base{};
    ModelMaterial material{};
    material.BaseMaterial = &base;
    ModelMesh mesh{};
    mesh.Material = &material;
    // A type 5 material with specular and a normal map, from numbers with every digit set.
    base.MaterialType = 5;
    base.NormalMapCount = 1;
    ModelShaderNumbers n{1 + 2 * 7 + 40 * 2 + 160 + 320 + 3840 * 1, 1 + 2 * 4 + 20, 3, 2 * 50 + 1};
    ModelAddMaterialShaderFeatures(&n, &mesh, 0);
    EXPECT_EQ(n.vertex, 320 + 160);
    EXPECT_EQ(n.pixel, 1 + 20 + 5 * 230400 + 20);
    EXPECT_EQ(n.vertex6, 3 + 4);
    EXPECT_EQ(n.pixel6, 1 + 168);
    ModelShaderNumbers s{0, 0, 0, 0};
    ModelAddMaterialShaderFeatures(&s, &mesh, 1);
    EXPECT_EQ(s.vertex, 161);
    EXPECT_EQ(s.pixel, 5 * 230400 + 21);
    EXPECT_EQ(s.vertex6, 4);
    EXPECT_EQ(s.pixel6, 169);

    // Toon type 2 with a multiplying sphere map and a second diffuse layer of blend 1.
    base = {};
    base.MaterialType = 2;
    material.SphereMapTexture = 0;
    material.SphereMapBlend = 2;
    material.DiffuseLayerCount = 2;
    material.DiffuseBlend2 = 1;
    ModelShaderNumbers t{0, 0, 0, 0};
    ModelAddMaterialShaderFeatures(&t, &mesh, 0);
    EXPECT_EQ(t.pixel, 2880 + 320 + 3840 * 2);
    EXPECT_EQ(t.pixel6, 169344 + 2688 + 16128 * 2);

    EXPECT_EQ(ModelOutlineShaderNumber(1, 3), 7800);
    EXPECT_EQ(ModelOutlineShaderNumber(0, 3), 7680);
    EXPECT_EQ(ModelOutlineShaderNumber(1, 3) + 320, 8120);
    EXPECT_EQ(ModelOutlineShaderNumber(1, 3) + 640, 8440);
}

// Pack batches: instance blocks of PackMatricesPerInstance matrices; a rigid list takes its frame's
// slot, a skinned one its bone table's skin-matrix slots, instance after instance.
TEST(ModelPackBatchTest, MatricesAreGatheredInstanceAfterInstance) {
    ModelBaseHandleData base{};
    ModelHandleData model{};
    ModelBaseFrame baseFrames[2]{};
    ModelFrame frames[2]{};
    Matrix4x3F skin[3]{};
    Matrix4x3F* skinTable[3] = {&skin[2], &skin[0], &skin[1]};
    base.PackMatricesPerInstance = 5;  // three skin slots, then two frames
    base.PackFirstFrameSlot = 3;
    model.Base = &base;
    model.Frames = frames;
    model.SkinMatrices = skin;
    std::vector<Matrix4x3F> blocks(10 * 5);
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i].m[0][3] = static_cast<float>(i);
    model.PackDrawMatrices = blocks.data();
    frames[1].Model = &model;
    frames[1].BaseFrame = &baseFrames[1];
    frames[1].SkinMatrixTable = skinTable;
    baseFrames[1].SkinMatrixCount = 3;
    ModelMesh mesh{};
    mesh.Frame = &frames[1];

    ModelBaseTriangleList rigid{};
    rigid.VertexType = 0;
    rigid.PackCount = 4;
    Matrix4x3F out[kModelMaxListMatrices];
    EXPECT_EQ(ModelPackInstancesPerBatch(&rigid), 4);
    ASSERT_EQ(ModelGatherPackMatrices(&mesh, &rigid, 8, 2, out), 2);
    EXPECT_EQ(out[0].m[0][3], 8 * 5 + 4);
    EXPECT_EQ(out[1].m[0][3], 9 * 5 + 4);

    ModelBaseTriangleList skinned{};
    skinned.VertexType = 1;
    skinned.PackCount = 30;  // more copies than the matrix space holds: 54 / 2 = 27
    skinned.MatrixCount = 2;
    skinned.MatrixTable[0] = 0;  // skin slot 2
    skinned.MatrixTable[1] = 2;  // skin slot 1
    EXPECT_EQ(ModelPackInstancesPerBatch(&skinned), 27);
    ASSERT_EQ(ModelGatherPackMatrices(&mesh, &skinned, 1, 2, out), 4);
    EXPECT_EQ(out[0].m[0][3], 5 + 2);
    EXPECT_EQ(out[1].m[0][3], 5 + 1);
    EXPECT_EQ(out[2].m[0][3], 10 + 2);
    EXPECT_EQ(out[3].m[0][3], 10 + 1);
}

// A batch draws copies 0 .. n-1 of the list, whose 16-bit indices count from the list's first
// vertex: n x VertexCount stays within 65,536 vertices, beside the matrix space's limit.
TEST(ModelPackBatchTest, ABatchsCopiesStayWithinSixteenBitIndices) {
    struct Case {
        int vertexType, matrixCount, packCount, vertexCount, perBatch;
    };
    for (const Case c :
         {Case{0, 0, 4, 4, 4}, Case{0, 0, 4, 16384, 4}, Case{0, 0, 4, 16385, 3},
          Case{0, 0, 4, 20000, 3}, Case{0, 0, 4, 40000, 1}, Case{0, 0, 4, 70000, 1},
          Case{0, 0, 0, 20000, 1}, Case{1, 2, 30, 1000, 27}, Case{1, 2, 30, 3000, 21},
          Case{2, 1, 60, 1200, 54}, Case{2, 1, 60, 1300, 50}}) {
        ModelBaseTriangleList list{};
        list.VertexType = static_cast<std::int16_t>(c.vertexType);
        list.MatrixCount = c.matrixCount;
        list.PackCount = c.packCount;
        list.VertexCount = c.vertexCount;
        EXPECT_EQ(ModelPackInstancesPerBatch(&list), c.perBatch)
            << c.vertexType << " " << c.packCount << " " << c.vertexCount;
    }
}

}  // namespace
}  // namespace ZiDaz
