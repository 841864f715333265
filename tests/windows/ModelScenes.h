// The model scenes the device tests draw, built from records by the test itself: a lit,
// textured cube (a rigid mesh), a strip of two bones bent by 90 degrees (four-bone skinning), a
// toon sphere with its outline and a free-bone quad; with the test's own projection of their
// vertices to the screen and the checker texture they wear. Shared by the Direct3D 9 and
// Direct3D 11 model tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxHandle.h"
#include "Main/DxMemory.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/GraphTestSupport.h"
#include "tests/windows/DeviceFrames.h"

namespace ZiDaz {
namespace {

// Ends a scene's library and takes its back end (1 or 2) out. The Direct3D 9 state cache outlives
// the library and sends what it holds to the next device: the lights and fog of one scene must not
// reach the next test's.
inline void EndModelScene(int kind) {
    EndLibrary();
    if (kind == 2) {
        UninstallD3D11Backend();
    } else {
        UninstallD3D9Backend();
        D3D9StateCache = D3D9StateCacheData{};
    }
    velk_graph_test::ResetToFreshProgramSettings();
}

using velk_device_test::GraphOf;

// Not every program uses every scene.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
constexpr int kScreen = 200;
constexpr std::uint32_t kBackground = 0x000000;

// Orthographic: world x and y from -2 to 2 fill the screen, z from -5 to 5 the depth range; the
// view is the identity (the camera looks along +z, y up).
Matrix4D Projection() {
    Matrix4D p{};
    p.m[0][0] = 0.5;
    p.m[1][1] = 0.5;
    p.m[2][2] = 0.1;
    p.m[3][2] = 0.5;
    p.m[3][3] = 1.0;
    return p;
}

// The test's own projection of a world point to screen pixels (the Direct3D viewport rule).
std::array<double, 2> ToScreen(const std::array<float, 3>& p) {
    return {(p[0] * 0.5 + 1.0) * kScreen / 2.0, (1.0 - p[1] * 0.5) * kScreen / 2.0};
}

using Vec3 = std::array<float, 3>;

// One mesh as the test describes it.
struct MeshSpec {
    int vertexType = 0;  // 0 rigid, 1 four-bone, 2 eight-bone, 3 free-bone
    std::vector<Vec3> positions, normals;
    std::vector<std::array<float, 2>> uvs;
    // Per vertex: bone or matrix, weight (eight-bone: the entries in slot order, eight at most).
    std::vector<std::vector<std::pair<int, float>>> weights;
    std::vector<std::uint16_t> indices, outline;
    int materialType = 0;
    float diffuse[4] = {1, 1, 1, 1};
    float ambient[4] = {0.25f, 0.25f, 0.25f, 1};
    float specular[4] = {0, 0, 0, 0};
    float power = 0;
    float outlineWidth = 0, outlineColour[4] = {0, 0, 0, 1};
    bool textured = false;
    // The DiffuseBlend2 of a second diffuse layer (the stripes, read through texture set 1, which
    // is set 0 with u and v swapped); -1 for none.
    int secondLayer = -1;
    int culling = 1;  // back faces (counter-clockwise on screen) culled
    // Toon materials: what makes the diffuse gradation's graph (none: the default gradation) and
    // its blend; what makes the sphere map's (none: no sphere map) and its blend (1 added, 2
    // multiplied). The graphs are made when the model is built, on the started library.
    std::function<HandleValue()> toonGradation;
    float toonDiffuseGradBlend = 0;
    std::function<HandleValue()> sphereMap;
    float sphereBlend = 0;
    // A normal map: what makes its graph (none: no map), and the tangent frame's other two axes
    // per vertex.
    std::function<HandleValue()> normalMap;
    std::vector<Vec3> tangents, binormals;
    // A specular map: what makes its graph (none: no map).
    std::function<HandleValue()> specularMap;
    Matrix4x3F frame{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    std::vector<Matrix4x3F> skin;  // the skin matrices (bone table 0..n-1)
    // One shape: each vertex's position offset (none: no shape), acting at the rate.
    std::vector<Vec3> shapeOffsets;
    float shapeRate = 1.0f;
};

// Hands out 16-byte aligned pieces of one zeroed tracked block (the records' DataBlock, which the
// handles' release frees).
struct Carver {
    std::uint8_t* block;
    std::size_t used = 0, size;
    explicit Carver(std::size_t bytes) : size(bytes) {
        block = static_cast<std::uint8_t*>(DX_ALLOC(bytes));
        std::memset(block, 0, bytes);
    }
    template <typename T>
    T* Take(std::size_t count) {
        used = (used + 15) & ~std::size_t{15};
        T* out = reinterpret_cast<T*>(block + used);
        used += sizeof(T) * count;
        EXPECT_LE(used, size);
        return out;
    }
};

struct BuiltModel {
    HandleValue base = -1, model = -1;
    ModelHandleData* record = nullptr;
};

BuiltModel AddModel(HandleValue baseHandle, const MeshSpec& s, HandleValue texture);

HandleValue StripeGraph();

BuiltModel Build(const MeshSpec& s, HandleValue texture) {
    const bool second = s.secondLayer >= 0;
    BuiltModel out;
    const int n = static_cast<int>(s.positions.size());
    out.base = AllocateHandle(DX_HANDLETYPE_MODEL_BASE, 0, -1);
    auto* b = reinterpret_cast<ModelBaseHandleData*>(LookupHandleRecord(out.base));
    // Room for the records and, per vertex, what the frame, mesh and list keep of it.
    Carver bc((1 << 18) + 256 * static_cast<std::size_t>(n));
    b->DataBlock = bc.block;
    b->UseCount = 1;
    b->FrameCount = 1;
    b->Frames = bc.Take<ModelBaseFrame>(1);
    b->MeshCount = 1;
    b->Meshes = bc.Take<ModelBaseMesh>(1);
    b->Materials = bc.Take<ModelBaseMaterial>(1);
    b->TriangleListCount = 1;
    b->TriangleLists = bc.Take<ModelBaseTriangleList>(1);
    const bool shape = !s.shapeOffsets.empty();
    // Textures: 0 diffuse layer 1, 1 layer 2, 2 the toon gradation, 3 the sphere map, 4 the
    // normal map, 5 the specular map.
    const bool toonGraphs = s.toonGradation || s.sphereMap;
    b->TextureCount = s.specularMap ? 6
                      : s.normalMap ? 5
                      : toonGraphs  ? 4
                      : second      ? 2
                      : s.textured  ? 1
                                    : 0;
    ModelBaseFrame& bf = b->Frames[0];
    ModelBaseMesh& mesh = b->Meshes[0];
    ModelBaseMaterial& bm = b->Materials[0];
    ModelBaseTriangleList& list = b->TriangleLists[0];
    bf.CullingOff = 1;
    bf.MeshCount = 1;
    bf.FirstMesh = &mesh;
    bf.SkinMatrixCount = static_cast<int>(s.skin.size());
    bf.PositionSize = 16;
    float* framePositions = bc.Take<float>(4 * static_cast<std::size_t>(n));
    bf.Positions = framePositions;
    bf.Normals = bc.Take<float>(9 * n);
    bm.MaterialType = s.materialType;
    bm.SphereMapTexture = -1;
    bm.OutlineWidth = s.outlineWidth;
    bm.NormalMapCount = s.normalMap ? 1 : 0;
    bm.NormalMapTexture = 4;
    mesh.Frame = &bf;
    mesh.Material = &bm;
    mesh.TriangleListCount = 1;
    mesh.TriangleLists = &list;
    mesh.TexCoordSetCount = second ? 2 : 1;
    mesh.BackfaceCulling = static_cast<std::uint8_t>(s.culling);
    mesh.VertexCount = n;
    mesh.VertexSize = kModelMeshVertexTexOffset + 8 * mesh.TexCoordSetCount;
    auto* vertices = bc.Take<std::uint8_t>(static_cast<std::size_t>(mesh.VertexSize) * n);
    mesh.Vertices = vertices;
    const int record = s.vertexType == 0   ? 32
                       : s.vertexType == 1 ? 48
                       : s.vertexType == 2 ? 64
                                           : 32 + 8 * 4;
    list.Mesh = &mesh;
    list.VertexType = static_cast<std::int16_t>(s.vertexType);
    list.SourceVertexSize = static_cast<std::uint16_t>(record);
    list.VertexCount = n;
    list.MaxWeightsPerVertex = 4;
    const bool boneTable = s.vertexType == 1 || s.vertexType == 2;
    list.MatrixCount = boneTable ? static_cast<int>(s.skin.size()) : 0;
    for (int i = 0; i < list.MatrixCount; ++i) list.MatrixTable[i] = i;
    list.VertexIndices = bc.Take<std::int32_t>(n);
    auto* source = bc.Take<std::uint8_t>(static_cast<std::size_t>(record) * n);
    list.SourceVertices = source;
    list.PackCount = 1;
    for (int j = 0; j < n; ++j) {
        list.VertexIndices[j] = j;
        std::memcpy(&framePositions[4 * j], s.positions[j].data(), 12);
        std::memcpy(&bf.Normals[9 * j], s.normals[j].data(), 12);
        if (j < static_cast<int>(s.tangents.size()) && j < static_cast<int>(s.binormals.size())) {
            std::memcpy(&bf.Normals[9 * j + 3], s.tangents[j].data(), 12);
            std::memcpy(&bf.Normals[9 * j + 6], s.binormals[j].data(), 12);
        }
        std::uint8_t* v = vertices + static_cast<std::size_t>(j) * mesh.VertexSize;
        const std::int32_t index = j;
        std::memcpy(v, &index, 4);
        std::memcpy(v + 4, &index, 4);
        std::memset(v + 8, 0xFF, 8);  // white diffuse and specular
        const std::array<float, 2> uv = j < static_cast<int>(s.uvs.size())
                                            ? s.uvs[static_cast<std::size_t>(j)]
                                            : std::array<float, 2>{0, 0};
        std::memcpy(v + kModelMeshVertexTexOffset, uv.data(), 8);
        if (second) {
            const float swapped[2] = {uv[1], uv[0]};
            std::memcpy(v + kModelMeshVertexTexOffset + 8, swapped, 8);
        }
        std::uint8_t* r = source + static_cast<std::size_t>(j) * record;
        std::memcpy(r + ModelSourcePositionOffset(s.vertexType), s.positions[j].data(), 12);
        std::memcpy(r + ModelSourceNormalOffset(s.vertexType), s.normals[j].data(), 12);
        const auto& w = j < static_cast<int>(s.weights.size())
                            ? s.weights[static_cast<std::size_t>(j)]
                            : std::vector<std::pair<int, float>>{};
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (boneTable) {
                r[k < 4 ? kModelSourceBoneSlots + k : kModelSourceBoneSlots2 + k - 4] =
                    static_cast<std::uint8_t>(w[k].first);
                std::memcpy(r + kModelSourceWeights + 4 * k, &w[k].second, 4);
            } else {
                const std::int32_t m = w[k].first;
                std::memcpy(r + kModelFreeBoneEntries + 8 * k, &m, 4);
                std::memcpy(r + kModelFreeBoneEntries + 8 * k + 4, &w[k].second, 4);
            }
        }
        if (s.vertexType == 3 && w.size() < 4) {
            const std::int32_t end = -1;
            std::memcpy(r + kModelFreeBoneEntries + 8 * w.size(), &end, 4);
        }
    }
    list.IndexCount = static_cast<std::uint16_t>(s.indices.size());
    list.Indices = bc.Take<std::uint16_t>(s.indices.size());
    std::memcpy(list.Indices, s.indices.data(), 2 * s.indices.size());
    list.OutlineIndexCount = static_cast<std::uint16_t>(s.outline.size());
    list.OutlineIndices = bc.Take<std::uint16_t>(s.outline.size() + 1);
    std::memcpy(list.OutlineIndices, s.outline.data(), 2 * s.outline.size());

    if (shape) {
        mesh.HasShapes = 1;
        bf.ShapeCount = 1;
        bf.Shapes = bc.Take<ModelBaseShape>(1);
        b->ShapeTargetCount = 1;
        b->ShapeTargets = bc.Take<ModelBaseShapeTarget>(1);
        bf.Shapes[0].TargetCount = 1;
        bf.Shapes[0].Targets = b->ShapeTargets;
        ModelBaseShapeTarget& target = b->ShapeTargets[0];
        target.Mesh = &mesh;
        target.VertexCount = static_cast<std::uint32_t>(n);
        target.ShapeVertices = bc.Take<ModelBaseShapeVertex>(n);
        for (int j = 0; j < n; ++j) {
            target.ShapeVertices[j].MeshVertex = j;
            std::memcpy(target.ShapeVertices[j].Position, s.shapeOffsets[j].data(), 12);
        }
    }

    const BuiltModel model = AddModel(out.base, s, texture);
    out.model = model.model;
    out.record = model.record;
    return out;
}

// A Model of the base that `Build` made from the same spec, linked after the base's other
// models; its textures wear `texture` as `Build` gives them.
BuiltModel AddModel(HandleValue baseHandle, const MeshSpec& s, HandleValue texture) {
    const bool second = s.secondLayer >= 0;
    const bool shape = !s.shapeOffsets.empty();
    const int n = static_cast<int>(s.positions.size());
    auto* b = reinterpret_cast<ModelBaseHandleData*>(LookupHandleRecord(baseHandle));
    ModelBaseFrame& bf = b->Frames[0];
    ModelBaseMesh& mesh = b->Meshes[0];
    ModelBaseMaterial& bm = b->Materials[0];
    BuiltModel out;
    out.base = baseHandle;
    out.model = AllocateHandle(DX_HANDLETYPE_MODEL, 0, -1);
    auto* m = reinterpret_cast<ModelHandleData*>(LookupHandleRecord(out.model));
    out.record = m;
    Carver mc((1 << 16) + 32 * s.positions.size());
    m->DataBlock = mc.block;
    m->Base = b;
    m->BaseHandle = baseHandle;
    ++b->UseCount;
    m->PreviousModel = b->LastModel;
    if (b->LastModel != nullptr)
        b->LastModel->NextModel = m;
    else
        b->FirstModel = m;
    b->LastModel = m;
    ++b->ModelCount;
    m->Visible = 1;
    m->Opacity = 1.0f;
    m->ZEnable = 1;
    m->ZWriteEnable = 1;
    m->ZFunc = 4;  // LESSEQUAL
    m->Frames = mc.Take<ModelFrame>(1);
    m->Meshes = mc.Take<ModelMesh>(1);
    m->TriangleLists = mc.Take<ModelTriangleList>(1);
    m->SkinMatrices = mc.Take<Matrix4x3F>(s.skin.size() + 1);
    for (std::size_t i = 0; i < s.skin.size(); ++i) m->SkinMatrices[i] = s.skin[i];
    ModelFrame& f = m->Frames[0];
    f.Model = m;
    f.BaseFrame = &bf;
    f.Meshes = m->Meshes;
    f.LocalWorldMatrix = s.frame;
    f.SkinMatrixTable = mc.Take<Matrix4x3F*>(s.skin.size() + 1);
    for (std::size_t i = 0; i < s.skin.size(); ++i) f.SkinMatrixTable[i] = &m->SkinMatrices[i];
    f.State.Visible = f.State.DerivedVisible = 1;
    f.State.Opacity = f.State.DerivedOpacity = 1.0f;
    SetIdentityMatrix(&f.TexTransform);
    if (shape) {
        f.ShapeStates = mc.Take<ModelShapeState>(1);
        f.ShapeStates[0].BaseShape = &bf.Shapes[0];
        f.ShapeStates[0].RateMode = 1;
        f.ShapeStates[0].Rate = s.shapeRate;
        f.ShapesChanged = 1;
        m->ShapesChanged = 1;
    }
    ModelMaterial* material = mc.Take<ModelMaterial>(1);
    material->BaseMaterial = &bm;
    std::memcpy(material->Diffuse, s.diffuse, 16);
    std::memcpy(material->Ambient, s.ambient, 16);
    std::memcpy(material->Specular, s.specular, 16);
    material->Power = s.power;
    material->DiffuseLayerCount = second ? 2 : s.textured ? 1 : 0;
    material->DiffuseTexture2 = 1;
    material->DiffuseBlend2 = second ? s.secondLayer : 0;
    material->DiffuseTexture = 0;
    material->SpecularLayerCount = s.specularMap ? 1 : 0;
    material->SpecularTexture = 5;
    material->ToonDiffuseGradTexture = s.toonGradation ? 2 : -1;
    material->ToonDiffuseGradBlend = s.toonDiffuseGradBlend;
    material->ToonSpecularGradTexture = -2;
    material->ToonSpecularGradBlend = 1;  // the specular gradation is added
    material->SphereMapTexture = s.sphereMap ? 3 : -1;
    material->SphereMapBlend = s.sphereBlend;
    bm.SphereMapTexture = material->SphereMapTexture;
    material->OutlineWidth = s.outlineWidth;
    std::memcpy(material->OutlineColor, s.outlineColour, 16);
    material->AlphaTestFunc = 8;
    material->BlendMode = DX_BLEND_NONE;
    material->BlendParam = 255;
    if (b->TextureCount > 0) {
        m->Textures = mc.Take<ModelTexture>(6);
        const HandleValue graphs[6] = {texture,
                                       second ? StripeGraph() : texture,
                                       s.toonGradation ? s.toonGradation() : texture,
                                       s.sphereMap ? s.sphereMap() : texture,
                                       s.normalMap ? s.normalMap() : texture,
                                       s.specularMap ? s.specularMap() : texture};
        for (int i = 0; i < b->TextureCount; ++i) {
            m->Textures[i].UserGraphSet = 1;
            m->Textures[i].UserGraph = graphs[i];
            m->Textures[i].AddressU = m->Textures[i].AddressV = 3;  // clamp
            m->Textures[i].ScaleU = m->Textures[i].ScaleV = 1.0f;
            m->Textures[i].FilterMode = 0;
        }
    }
    ModelMesh& mm = m->Meshes[0];
    mm.Frame = &f;
    mm.BaseMesh = &mesh;
    mm.Material = material;
    mm.State.Visible = mm.State.DerivedVisible = 1;
    mm.State.Opacity = mm.State.DerivedOpacity = 1.0f;
    mm.BlendModeOverride = mm.BlendParamOverride = -1;
    mm.ModelTriangleLists = m->TriangleLists;
    if (shape) mm.ShapeVertices = mc.Take<float>(6 * static_cast<std::size_t>(n));
    m->TriangleLists[0].Mesh = &mm;
    m->TriangleLists[0].DeviceObjects = m->TriangleLists[0].Device;
    return out;
}

// A quad of two triangles (clockwise on screen, the front faces) from corners a b c d in order.
void Quad(MeshSpec& s, int a, int b, int c, int d) {
    for (int i : {a, b, c, a, c, d}) s.indices.push_back(static_cast<std::uint16_t>(i));
}

// The cube of half size 0.8, turned about y by 30 degrees and x by 20 so three faces show.
MeshSpec Cube() {
    MeshSpec s;
    s.textured = true;
    const Vec3 faces[6][3] = {
        // normal, u axis, v axis
        {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}},
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
    for (const auto& f : faces) {
        const int first = static_cast<int>(s.positions.size());
        for (int k = 0; k < 4; ++k) {
            const float su = k == 0 || k == 3 ? -1.0f : 1.0f, sv = k < 2 ? -1.0f : 1.0f;
            Vec3 p;
            for (int c = 0; c < 3; ++c) p[c] = 0.8f * (f[0][c] + su * f[1][c] + sv * f[2][c]);
            s.positions.push_back(p);
            s.normals.push_back(f[0]);
            s.uvs.push_back({k == 0 || k == 3 ? 0.0f : 1.0f, k < 2 ? 0.0f : 1.0f});
        }
        Quad(s, first, first + 1, first + 2, first + 3);
    }
    const float ay = 0.5235988f, ax = 0.3490659f;
    const float cy = std::cos(ay), sy = std::sin(ay), cx = std::cos(ax), sx = std::sin(ax);
    // Rx x Ry as rows giving each output component.
    s.frame = Matrix4x3F{{{cy, 0, sy, 0}, {sx * sy, cx, -sx * cy, 0}, {-cx * sy, sx, cx * cy, 0}}};
    return s;
}

Vec3 Apply(const Matrix4x3F& m, const Vec3& p) {
    Vec3 out;
    for (int r = 0; r < 3; ++r)
        out[r] = m.m[r][0] * p[0] + m.m[r][1] * p[1] + m.m[r][2] * p[2] + m.m[r][3];
    return out;
}

// A strip along x from -1.5 to 1.5, 0.4 high: bone 0 holds x up to 0, bone 1 beyond, turned by
// 90 degrees about the z axis through (0, 0, 0); the vertices at x = 0 take half of each.
MeshSpec BentStrip() {
    MeshSpec s;
    s.vertexType = 1;
    const float xs[5] = {-1.5f, -0.75f, 0.0f, 0.75f, 1.5f};
    for (float x : xs)
        for (float y : {-0.2f, 0.2f}) {
            s.positions.push_back({x, y, 0});
            s.normals.push_back({0, 0, -1});
            const float w1 = x < 0 ? 0.0f : x > 0 ? 1.0f : 0.5f;
            s.weights.push_back({{0, 1.0f - w1}, {1, w1}});
        }
    for (int i = 0; i < 4; ++i) Quad(s, 2 * i + 1, 2 * i + 3, 2 * i + 2, 2 * i);
    s.skin = {Matrix4x3F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
              Matrix4x3F{{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}}};
    return s;
}

Vec3 Skinned(const MeshSpec& s, int j) {
    Vec3 out{0, 0, 0};
    for (const auto& [bone, w] : s.weights[static_cast<std::size_t>(j)]) {
        const Vec3 p = Apply(s.skin[static_cast<std::size_t>(bone)], s.positions[j]);
        for (int c = 0; c < 3; ++c) out[c] += w * p[c];
    }
    return out;
}

// Where the test's own arithmetic puts vertex j: the frame's matrix for a rigid mesh, the sum of
// the weighted skin matrices for a skinned one.
Vec3 PlacedVertex(const MeshSpec& s, int j) {
    return s.vertexType == 0 ? Apply(s.frame, s.positions[static_cast<std::size_t>(j)])
                             : Skinned(s, j);
}

// The projected triangles of the mesh's index list.
std::vector<std::vector<std::array<double, 2>>> ProjectedTriangles(const MeshSpec& s) {
    std::vector<std::vector<std::array<double, 2>>> out;
    for (std::size_t i = 0; i + 2 < s.indices.size(); i += 3) {
        out.push_back({ToScreen(PlacedVertex(s, s.indices[i])),
                       ToScreen(PlacedVertex(s, s.indices[i + 1])),
                       ToScreen(PlacedVertex(s, s.indices[i + 2]))});
    }
    return out;
}

// A unit sphere of toon type 1 with a black outline of width 0.1.
MeshSpec ToonSphere() {
    MeshSpec s;
    s.materialType = 1;
    s.diffuse[0] = 0.9f;
    s.diffuse[1] = 0.6f;
    s.diffuse[2] = 0.3f;
    s.outlineWidth = 0.1f;
    s.outlineColour[0] = 0.0f;
    s.outlineColour[1] = 0.25f;
    s.outlineColour[2] = 1.0f;
    constexpr int kRings = 12, kSegments = 24;
    for (int r = 0; r <= kRings; ++r)
        for (int k = 0; k <= kSegments; ++k) {
            const float t = 3.14159265f * r / kRings, p = 6.2831853f * k / kSegments;
            const Vec3 n{std::sin(t) * std::cos(p), std::cos(t), std::sin(t) * std::sin(p)};
            s.positions.push_back(n);
            s.normals.push_back(n);
        }
    for (int r = 0; r < kRings; ++r)
        for (int k = 0; k < kSegments; ++k) {
            const int a = r * (kSegments + 1) + k, b = a + 1, c = a + kSegments + 2,
                      d = a + kSegments + 1;
            Quad(s, a, b, c, d);
        }
    s.outline = s.indices;
    return s;
}

// A free-bone quad: its left corners follow matrix 0 (moved left by 0.5), its right corners
// matrix 1 (moved up by 0.5) at weight 0.75 and matrix 0 at 0.25.
MeshSpec FreeBoneQuad() {
    MeshSpec s;
    s.vertexType = 3;
    const Vec3 corners[4] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    for (int j = 0; j < 4; ++j) {
        s.positions.push_back(corners[j]);
        s.normals.push_back({0, 0, -1});
        if (corners[j][0] < 0)
            s.weights.push_back({{0, 1.0f}});
        else
            s.weights.push_back({{1, 0.75f}, {0, 0.25f}});
    }
    Quad(s, 0, 1, 2, 3);
    s.skin = {Matrix4x3F{{{1, 0, 0, -0.5f}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
              Matrix4x3F{{{1, 0, 0, 0}, {0, 1, 0, 0.5f}, {0, 0, 1, 0}}}};
    return s;
}

// The drawn screen's kScreen x kScreen corner as 0x00RRGGBB pixels, after the pending draws.
std::vector<std::uint32_t> ReadModelScreen() {
    return velk_device_test::ReadScreenRgb(kScreen, kScreen);
}

std::vector<std::uint8_t> FrameRgb(const std::vector<std::uint32_t>& pixels) {
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t p : pixels) {
        rgb.push_back(static_cast<std::uint8_t>(p >> 16));
        rgb.push_back(static_cast<std::uint8_t>(p >> 8));
        rgb.push_back(static_cast<std::uint8_t>(p));
    }
    return rgb;
}

// With VELK_WRITE_MODEL_FRAMES set, writes the frame (0x00RRGGBB pixels) there as NAME.png and
// returns true.
bool WriteModelFrame(const std::vector<std::uint32_t>& pixels, const std::string& name) {
    const char* out = std::getenv("VELK_WRITE_MODEL_FRAMES");
    if (out == nullptr) return false;
    const std::filesystem::path raw = std::filesystem::absolute(name + ".rgb");
    velk_test::WriteBytes(raw, FrameRgb(pixels));
    const std::string command = "/usr/bin/convert -size " + std::to_string(kScreen) + "x" +
                                std::to_string(kScreen) + " -depth 8 rgb:'" +
                                velk_test::HostPath(raw) + "' '" + std::string(out) + "/" + name +
                                ".png'";
    EXPECT_EQ(velk_test::HostSystem(command), 0);
    return true;
}

// The frame against the reviewed fixture; with VELK_WRITE_MODEL_FRAMES set the frame is written
// there instead (to be looked at before it is kept).
void ExpectReviewedModelFrame(const std::vector<std::uint32_t>& pixels, const std::string& name) {
    if (WriteModelFrame(pixels, name)) return;
    const std::filesystem::path fixture =
        std::filesystem::path(VELK_MODEL_FRAMES_DIR) / (name + ".png");
    const std::vector<std::uint8_t> rgb = FrameRgb(pixels);
    const std::vector<std::uint8_t> expected = velk_graph_test::ImageMagickRgb(fixture);
    ASSERT_EQ(expected.size(), rgb.size()) << fixture;
    // Mesa's rasteriser and its arithmetic are the same from run to run; a little room is left
    // for another Mesa's rounding of lit colours (4 of 255) on a few edge pixels.
    int bad = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i)
        if (std::abs(rgb[i] - expected[i]) > 4) ++bad;
    EXPECT_LE(bad, 3 * 40) << name << ": " << bad << " channel values differ";
}

// Eight columns: opaque red and green, then half-transparent blue and white, twice over.
HandleValue StripeGraph() {
    static constexpr std::uint32_t kColours[4] = {0xFFE03020u, 0xFF20C040u, 0x802040E0u,
                                                  0x80FFFFFFu};
    return GraphOf(8, 8, [](int x, int) { return kColours[x % 4]; });
}

HandleValue CheckerGraph() {
    return GraphOf(8, 8, [](int x, int y) { return (x + y) % 2 ? 0xFFE0C040u : 0xFF4080E0u; });
}

// The scenes' camera on the back screen: an identity view and the scenes' projection.
void ApplySceneCamera() {
    SetDrawTarget(DX_TARGET_BACK_SCREEN);
    Matrix4D identity{};
    for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0;
    ApplyViewMatrix(&identity);
    const Matrix4D projection = Projection();
    SetProjectionMatrixByUser(&projection);
}

// Starts the library on the given device kind (1 Direct3D 9, 2 Direct3D 11) with the scenes'
// camera: an identity view and the scenes' projection. False without that device.
bool StartModelScene(int kind, const std::function<std::string()>& log) {
    if (kind == 2) {
        InstallD3D11Backend();
        SetUseHardwareDrawing(1);
        SetAllowDirect3D11(1);
    } else {
        InstallD3D9Backend();
    }
    EXPECT_EQ(SetScreenMode(kScreen, kScreen, 32, 0), 0);
    EXPECT_EQ(StartLibrary(), 0) << log();
    const int wanted = kind == 2 ? DX_GRAPHICS_BACKEND_D3D11 : DX_GRAPHICS_BACKEND_D3D9;
    EXPECT_EQ(GraphicsBackendKind, wanted) << log();
    if (GraphicsBackendKind != wanted) return false;
    ApplySceneCamera();
    return true;
}

// ---- Toon gradations and the default light ----

// A gradation of four grey steps along u (the same on every row), darkest first.
constexpr std::uint32_t kGradationSteps[4] = {0x505050, 0x808080, 0xB8B8B8, 0xFFFFFF};

HandleValue GradationGraph() {
    return GraphOf(4, 4, [](int x, int) { return 0xFF000000u | kGradationSteps[x]; });
}

// The library's default light alone (directional, along (1, -1, 1), white with an ambient of
// 0.33).
void DefaultLightOnly() {
    DeleteAllLights();
    ApplyLightsToDevice();
}

// ---- Normal maps ----

// The normal map's 2 x 2 texels as unit directions in the tangent frame (along the tangent, the
// binormal and the normal): straight out, tilted against and along the tangent, and tilted along
// the tangent and against the binormal.
constexpr double kTilts[4][3] = {{0, 0, 1}, {-0.6, 0, 0.8}, {0.6, 0, 0.8}, {0.6, -0.48, 0.64}};

std::uint32_t NormalTexel(int i) {
    std::uint32_t p = 0;
    for (int c = 0; c < 3; ++c)
        p |= static_cast<std::uint32_t>(std::lround((kTilts[i][c] + 1.0) * 0.5 * 255.0))
             << (16 - 8 * c);
    return p;
}

// A quad facing the camera from (-1.5, 1.5) to (1.5, -1.5), its texture running along x (the
// tangent) and down the screen (the binormal, world -y), wearing the normal map (unless
// `withMap` is false): each quarter of the quad gets one texel's normal.
MeshSpec NormalMappedQuad(int materialType, bool withMap = true) {
    MeshSpec s;
    s.materialType = materialType;
    s.diffuse[0] = 0.9f;
    s.diffuse[1] = 0.6f;
    s.diffuse[2] = 0.3f;
    const Vec3 corners[4] = {
        {-1.5f, 1.5f, 0}, {1.5f, 1.5f, 0}, {1.5f, -1.5f, 0}, {-1.5f, -1.5f, 0}};
    for (int j = 0; j < 4; ++j) {
        s.positions.push_back(corners[j]);
        s.normals.push_back({0, 0, -1});
        if (withMap) {
            s.tangents.push_back({1, 0, 0});
            s.binormals.push_back({0, -1, 0});
        }
        s.uvs.push_back({j == 1 || j == 2 ? 1.0f : 0.0f, j >= 2 ? 1.0f : 0.0f});
    }
    Quad(s, 0, 1, 2, 3);
    if (withMap)
        s.normalMap = [] {
            return GraphOf(2, 2, [](int x, int y) { return 0xFF000000u | NormalTexel(x + 2 * y); });
        };
    if (materialType == 1) {
        s.toonGradation = GradationGraph;
        s.toonDiffuseGradBlend = 2;
    }
    return s;
}

// A light of the normal-map scenes as the test's arithmetic takes it.
struct SceneLight {
    bool point;
    double vector[3];  // a point light's position, a directional light's direction (unit)
    double diffuse;    // the grey of its diffuse colour
};

struct NormalMapCase {
    const char* what;
    int type;  // material type: 0 standard, 1 toon
    std::vector<SceneLight> lights;
    std::function<void()> scene;
    bool withMap = true;
};

// Adds a point light (attenuation 0.2, 0.25, 0.05) of the grey at the position.
void AddPointLight(const SceneLight& l) {
    LightRecord* r = LookupLight(CreateLightRecord());
    ASSERT_NE(r, nullptr);
    r->Params.Type = 1;
    const float position[3] = {static_cast<float>(l.vector[0]), static_cast<float>(l.vector[1]),
                               static_cast<float>(l.vector[2])};
    std::memcpy(r->Params.Position, position, 12);
    r->Params.Attenuation0 = 0.2f;
    r->Params.Attenuation1 = 0.25f;
    r->Params.Attenuation2 = 0.05f;
    for (int k = 0; k < 3; ++k) r->Params.Diffuse[k] = static_cast<float>(l.diffuse);
}

// Adds a directional light of the grey along the (unnormalised) direction; the light the
// arithmetic takes.
SceneLight AddDirectionalLight(const double (&d)[3], double grey) {
    LightRecord* r = LookupLight(CreateDirectionalLight(
        Vector3F{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])}));
    EXPECT_NE(r, nullptr);
    if (r != nullptr)
        for (int k = 0; k < 3; ++k) r->Params.Diffuse[k] = static_cast<float>(grey);
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    return {false, {d[0] / length, d[1] / length, d[2] / length}, grey};
}

constexpr double kTiltedLights[3][3] = {{-0.6, 0.3, 1.0}, {0.6, 0.3, 1.0}, {0.0, 0.8, 0.2}};

// The scenes: the default light alone (standard and toon); with a point light of half the
// brightness in front of the quad's upper right (the light combination of a directional and a
// point light); with three more directional lights of a quarter (four lights: more than the
// three-light programs carry); and six lights, the most the device has: those four, the point
// light and a second one in front of the lower left, with the map and on the plain quad.
std::vector<NormalMapCase> NormalMapCases() {
    const double third = 1.0 / std::sqrt(3.0);
    const SceneLight defaultLight{false, {third, -third, third}, 1.0};
    const SceneLight point{true, {0.5, 0.5, -1.5}, 0.5};
    const SceneLight point2{true, {-0.8, -0.6, -1.2}, 0.4};
    std::vector<SceneLight> four = {defaultLight}, six;
    for (const auto& d : kTiltedLights) {
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        four.push_back({false, {d[0] / length, d[1] / length, d[2] / length}, 0.25});
    }
    six = four;
    six.push_back(point);
    six.push_back(point2);
    const auto fourScene = [] {
        DeleteAllLights();
        for (const auto& d : kTiltedLights) AddDirectionalLight(d, 0.25);
        ApplyLightsToDevice();
    };
    const auto sixScene = [=] {
        DeleteAllLights();
        for (const auto& d : kTiltedLights) AddDirectionalLight(d, 0.25);
        AddPointLight(point);
        AddPointLight(point2);
        ApplyLightsToDevice();
    };
    return {
        {"standard", 0, {defaultLight}, DefaultLightOnly},
        {"toon", 1, {defaultLight}, DefaultLightOnly},
        {"standard, a point light",
         0,
         {defaultLight, point},
         [=] {
             DeleteAllLights();
             AddPointLight(point);
             ApplyLightsToDevice();
         }},
        {"standard, four directional lights", 0, four, fourScene},
        {"standard, six lights", 0, six, sixScene},
        {"toon, six lights", 1, six, sixScene},
        {"standard, six lights, no map", 0, six, sixScene, false},
    };
}

// How many pixels of a 5 x 5 block at each quarter's centre of the quad differ by more than 3 of
// 255 from the test's arithmetic: each quarter lit by the Lambert term of its texel's normal
// (read back from the texel's bytes, made unit; the quad's own normal without the map) turned
// into the world by the tangent frame, f = max(0, N . the unit vector to the light), times the
// attenuation a = 1 / (0.2 + 0.25 d + 0.05 d^2) at the distance d of a point light (1 for a
// directional one), at each pixel's own point of the quad:
//   standard: the diffuse colour x the sum of the lights' grey diffuse x f x a + the sum of the
//   lights' ambient x the material's ambient (0.33 x 0.25) x a, each channel at most 1;
//   toon: the diffuse colour (the lights being grey, their hue is white) x the gradation's step
//   at the brightest channel of those two sums.
// Single precision and the 8-bit result leave 3 of 255.
int NormalMapMisses(const std::vector<std::uint32_t>& pixels, const MeshSpec& quad,
                    const NormalMapCase& c) {
    const double ambient = 0.33 * 0.25;
    int wrong = 0;
    for (int i = 0; i < 4; ++i) {
        // The texel as the shader reads it, then into the world: tangent x, binormal -y, normal
        // -z.
        double n[3] = {0, 0, -1};
        if (c.withMap) {
            const std::uint32_t texel = NormalTexel(i);
            double t[3];
            for (int k = 0; k < 3; ++k) t[k] = (texel >> (16 - 8 * k) & 0xFF) / 255.0 * 2.0 - 1.0;
            const double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            n[0] = t[0] / length;
            n[1] = -t[1] / length;
            n[2] = -t[2] / length;
        }
        const int cx = i % 2 == 0 ? 62 : 137, cy = i < 2 ? 62 : 137;
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x) {
                const double at[3] = {(x + 0.5) / 50.0 - 2.0, 2.0 - (y + 0.5) / 50.0, 0.0};
                double lambert = 0, ambients = 0;
                for (const SceneLight& l : c.lights) {
                    double to[3], a = 1.0;
                    if (l.point) {
                        for (int k = 0; k < 3; ++k) to[k] = l.vector[k] - at[k];
                        const double d = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
                        for (double& v : to) v /= d;
                        a = 1.0 / (0.2 + 0.25 * d + 0.05 * d * d);
                    } else {
                        for (int k = 0; k < 3; ++k) to[k] = -l.vector[k];
                    }
                    lambert +=
                        std::max(0.0, n[0] * to[0] + n[1] * to[1] + n[2] * to[2]) * a * l.diffuse;
                    ambients += ambient * a;
                }
                const int step = std::min(3, static_cast<int>((ambients + lambert) * 4.0));
                std::uint32_t expected = 0;
                for (int k = 0; k < 3; ++k) {
                    const int shift = 16 - 8 * k;
                    const double value =
                        c.type == 0
                            ? std::min(1.0, quad.diffuse[k] * lambert + ambients)
                            : quad.diffuse[k] * (kGradationSteps[step] >> shift & 0xFF) / 255.0;
                    expected |= static_cast<std::uint32_t>(std::lround(value * 255.0)) << shift;
                }
                const std::uint32_t p = pixels[static_cast<std::size_t>(y) * kScreen + x];
                int worst = 0;
                for (int shift = 0; shift < 24; shift += 8)
                    worst = std::max(worst, std::abs(static_cast<int>(p >> shift & 0xFF) -
                                                     static_cast<int>(expected >> shift & 0xFF)));
                if (worst > 3 && ++wrong <= 3)
                    ADD_FAILURE() << c.what << ", texel " << i << ": pixel " << x << "," << y
                                  << " is " << std::hex << p << ", not " << expected;
            }
    }
    return wrong;
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace ZiDaz
