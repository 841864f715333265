// Models drawn on a real Direct3D 9 device (Wine drawing with Mesa), from records the test builds:
// a lit, textured cube (a rigid mesh), a strip of two bones bent by 90 degrees (four-bone
// skinning), a toon sphere with its outline and a free-bone quad skinned on the processor. Each
// scene is drawn through the built-in model shaders and through the fixed-function pipeline; the
// pixels read back are checked against the test's own projection of the vertices (what lies more
// than a pixel inside the projected outline is drawn, what lies more than a pixel outside is not),
// the two paths against each other, and against the reviewed frames kept as fixtures.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxHandle.h"
#include "Main/DxMemory.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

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
    int vertexType = 0;  // 0 rigid, 1 four-bone, 3 free-bone
    std::vector<Vec3> positions, normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::vector<std::pair<int, float>>> weights;  // per vertex: bone or matrix, weight
    std::vector<std::uint16_t> indices, outline;
    int materialType = 0;
    float diffuse[4] = {1, 1, 1, 1};
    float ambient[4] = {0.25f, 0.25f, 0.25f, 1};
    float outlineWidth = 0, outlineColour[4] = {0, 0, 0, 1};
    bool textured = false;
    int culling = 1;  // back faces (counter-clockwise on screen) culled
    Matrix4x3F frame{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    std::vector<Matrix4x3F> skin;  // the skin matrices (bone table 0..n-1)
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

BuiltModel Build(const MeshSpec& s, HandleValue texture) {
    BuiltModel out;
    const int n = static_cast<int>(s.positions.size());
    out.base = AllocateHandle(DX_HANDLETYPE_MODEL_BASE, 0, -1);
    auto* b = reinterpret_cast<ModelBaseHandleData*>(LookupHandleRecord(out.base));
    Carver bc(1 << 18);
    b->DataBlock = bc.block;
    b->UseCount = 1;
    b->FrameCount = 1;
    b->Frames = bc.Take<ModelBaseFrame>(1);
    b->MeshCount = 1;
    b->Meshes = bc.Take<ModelBaseMesh>(1);
    b->Materials = bc.Take<ModelBaseMaterial>(1);
    b->TriangleListCount = 1;
    b->TriangleLists = bc.Take<ModelBaseTriangleList>(1);
    b->TextureCount = s.textured ? 1 : 0;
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
    mesh.Frame = &bf;
    mesh.Material = &bm;
    mesh.TriangleListCount = 1;
    mesh.TriangleLists = &list;
    mesh.TexCoordSetCount = 1;
    mesh.BackfaceCulling = static_cast<std::uint8_t>(s.culling);
    mesh.VertexCount = n;
    mesh.VertexSize = kModelMeshVertexTexOffset + 8;
    auto* vertices = bc.Take<std::uint8_t>(static_cast<std::size_t>(mesh.VertexSize) * n);
    mesh.Vertices = vertices;
    const int record = s.vertexType == 0 ? 32 : s.vertexType == 1 ? 48 : 32 + 8 * 4;
    list.Mesh = &mesh;
    list.VertexType = static_cast<std::int16_t>(s.vertexType);
    list.SourceVertexSize = static_cast<std::uint16_t>(record);
    list.VertexCount = n;
    list.MaxWeightsPerVertex = 4;
    list.MatrixCount = s.vertexType == 1 ? static_cast<int>(s.skin.size()) : 0;
    for (int i = 0; i < list.MatrixCount; ++i) list.MatrixTable[i] = i;
    list.VertexIndices = bc.Take<std::int32_t>(n);
    auto* source = bc.Take<std::uint8_t>(static_cast<std::size_t>(record) * n);
    list.SourceVertices = source;
    list.PackCount = 1;
    for (int j = 0; j < n; ++j) {
        list.VertexIndices[j] = j;
        std::memcpy(&framePositions[4 * j], s.positions[j].data(), 12);
        std::memcpy(&bf.Normals[9 * j], s.normals[j].data(), 12);
        std::uint8_t* v = vertices + static_cast<std::size_t>(j) * mesh.VertexSize;
        const std::int32_t index = j;
        std::memcpy(v, &index, 4);
        std::memcpy(v + 4, &index, 4);
        std::memset(v + 8, 0xFF, 8);  // white diffuse and specular
        const std::array<float, 2> uv = j < static_cast<int>(s.uvs.size())
                                            ? s.uvs[static_cast<std::size_t>(j)]
                                            : std::array<float, 2>{0, 0};
        std::memcpy(v + kModelMeshVertexTexOffset, uv.data(), 8);
        std::uint8_t* r = source + static_cast<std::size_t>(j) * record;
        std::memcpy(r + ModelSourcePositionOffset(s.vertexType), s.positions[j].data(), 12);
        std::memcpy(r + ModelSourceNormalOffset(s.vertexType), s.normals[j].data(), 12);
        const auto& w = j < static_cast<int>(s.weights.size())
                            ? s.weights[static_cast<std::size_t>(j)]
                            : std::vector<std::pair<int, float>>{};
        for (std::size_t k = 0; k < w.size(); ++k) {
            if (s.vertexType == 1) {
                r[kModelSourceBoneSlots + k] = static_cast<std::uint8_t>(w[k].first);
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

    out.model = AllocateHandle(DX_HANDLETYPE_MODEL, 0, -1);
    auto* m = reinterpret_cast<ModelHandleData*>(LookupHandleRecord(out.model));
    out.record = m;
    Carver mc(1 << 16);
    m->DataBlock = mc.block;
    m->Base = b;
    m->BaseHandle = out.base;
    ++b->UseCount;
    b->FirstModel = b->LastModel = m;
    b->ModelCount = 1;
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
    ModelMaterial* material = mc.Take<ModelMaterial>(1);
    material->BaseMaterial = &bm;
    std::memcpy(material->Diffuse, s.diffuse, 16);
    std::memcpy(material->Ambient, s.ambient, 16);
    material->DiffuseLayerCount = s.textured ? 1 : 0;
    material->DiffuseTexture = 0;
    material->ToonDiffuseGradTexture = -1;
    material->ToonSpecularGradTexture = -2;
    material->ToonSpecularGradBlend = 1;  // the specular gradation is added
    material->SphereMapTexture = -1;
    material->OutlineWidth = s.outlineWidth;
    std::memcpy(material->OutlineColor, s.outlineColour, 16);
    material->AlphaTestFunc = 8;
    material->BlendMode = DX_BLEND_NONE;
    material->BlendParam = 255;
    if (s.textured) {
        m->Textures = mc.Take<ModelTexture>(1);
        m->Textures[0].UserGraphSet = 1;
        m->Textures[0].UserGraph = texture;
        m->Textures[0].AddressU = m->Textures[0].AddressV = 3;  // clamp
        m->Textures[0].ScaleU = m->Textures[0].ScaleV = 1.0f;
        m->Textures[0].FilterMode = 0;
    }
    ModelMesh& mm = m->Meshes[0];
    mm.Frame = &f;
    mm.BaseMesh = &mesh;
    mm.Material = material;
    mm.State.Visible = mm.State.DerivedVisible = 1;
    mm.State.Opacity = mm.State.DerivedOpacity = 1.0f;
    mm.BlendModeOverride = mm.BlendParamOverride = -1;
    mm.ModelTriangleLists = m->TriangleLists;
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

HandleValue CheckerGraph() {
    BASEIMAGE image{};
    if (NewBaseImageArgb8(8, 8, &image) != 0) return -1;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const std::uint32_t p = (x + y) % 2 ? 0xFFE0C040u : 0xFF4080E0u;
            std::memcpy(static_cast<std::uint8_t*>(image.Pixels) + y * image.Pitch + x * 4, &p, 4);
        }
    LoadGraphParams params;
    InitLoadGraphParams(&params);
    const HandleValue graph =
        LoadGraphFromBaseImageWithParams(&params, 0, -1, &image, nullptr, 1, 0, 0, nullptr);
    DisposeBaseImage(&image);
    return graph;
}

struct Frame {
    std::vector<std::uint32_t> pixels;
    bool shaderPath = false;  // the last list was drawn through a model shader
    std::uint32_t At(double x, double y) const {
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        return pixels[static_cast<std::size_t>(iy) * kScreen + ix];
    }
};

class D3D9ModelDrawTest : public velk_graph_test::GraphFixture,
                          public ::testing::WithParamInterface<bool> {
  protected:
    // Starts the library on Direct3D 9 with the test's camera and one directional light;
    // shaders off leaves the built-in shaders out of the model drawing. False without the device.
    bool Start(bool shaders) {
        InstallD3D9Backend();
        EXPECT_EQ(SetScreenMode(kScreen, kScreen, 32, 0), 0);
        EXPECT_EQ(StartLibrary(), 0) << Log();
        EXPECT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
        if (GraphicsBackendKind != DX_GRAPHICS_BACKEND_D3D9) return false;
        if (shaders) {
            EXPECT_EQ(GraphicsSystemState.ShadersUsable, 1);
        } else {
            GraphicsSystemState.ShadersUsable = 0;
        }
        SetDrawTarget(DX_TARGET_BACK_SCREEN);
        Matrix4D identity{};
        for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0;
        ApplyViewMatrix(&identity);
        const Matrix4D projection = Projection();
        SetProjectionMatrixByUser(&projection);
        DeleteAllLights();
        EXPECT_GE(CreateDirectionalLight(Vector3F{0.3f, -0.4f, 1.0f}), 0);
        ApplyLightsToDevice();
        return true;
    }

    void End() {
        EndLibrary();
        UninstallD3D9Backend();
        MainWindow = MainWindowState{};
        LibrarySystem.initialised = 0;
        LibrarySystem.endRequested = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphCreationSettings = GraphCreationSettingsData{};
        GraphicsBackendKind = 0;
        if (BaseImageModuleState.Initialised == 0) InitBaseImageModule();
        StoreWindowModeFlag(1);
    }

    // Draws the model on a cleared back screen and reads it back.
    Frame Render(const MeshSpec& spec, bool shaders) {
        Frame frame;
        if (!Start(shaders)) return frame;
        ClearDrawTarget(nullptr);
        BuiltModel built = Build(spec, CheckerGraph());
        EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
        EXPECT_EQ(DrawModelNow(built.record), 0);
        frame.shaderPath = D3D9StateCache.vertexShader != nullptr;
        FlushPendingDraws();
        BASEIMAGE view{};
        EXPECT_EQ(LockDrawTargetRect(0, 0, kScreen, kScreen, &view, -1, -1, -1, 1, 0), 0);
        BASEIMAGE copy{};
        EXPECT_EQ(NewBaseImageArgb8(kScreen, kScreen, &copy), 0);
        EXPECT_EQ(CopyWholeBaseImage(0, 0, &view, &copy), 0);
        UnlockDrawTarget();
        frame.pixels.resize(static_cast<std::size_t>(kScreen) * kScreen);
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                std::uint32_t p;
                std::memcpy(&p, static_cast<std::uint8_t*>(copy.Pixels) + y * copy.Pitch + x * 4,
                            4);
                frame.pixels[static_cast<std::size_t>(y) * kScreen + x] = p & 0xFFFFFF;
            }
        DisposeBaseImage(&copy);
        End();
        return frame;
    }

    // Every pixel whose centre lies more than a pixel inside the polygon is drawn, every one more
    // than a pixel outside all polygons keeps the background.
    void ExpectCoverage(const Frame& f,
                        const std::vector<std::vector<std::array<double, 2>>>& shapes,
                        const char* what) {
        int wrong = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                double inside = -1e9;  // the largest signed distance into any polygon
                for (const auto& poly : shapes)
                    inside = std::max(inside, SignedDepth(poly, x + 0.5, y + 0.5));
                const bool drawn =
                    f.pixels[static_cast<std::size_t>(y) * kScreen + x] != kBackground;
                if ((inside > 1.0 && !drawn) || (inside < -1.0 && drawn)) {
                    if (++wrong <= 5)
                        ADD_FAILURE() << what << ": pixel " << x << "," << y
                                      << (drawn ? " drawn outside" : " not drawn inside");
                }
            }
        EXPECT_EQ(wrong, 0) << what;
    }

    // How far a point lies inside a convex polygon (negative: outside).
    static double SignedDepth(const std::vector<std::array<double, 2>>& poly, double x, double y) {
        // Orientation-independent: the distance to the nearest edge, signed by containment.
        double nearest = 1e9;
        bool inside = false;
        for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
            const auto& a = poly[j];
            const auto& b = poly[i];
            if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0])
                inside = !inside;
            const double dx = b[0] - a[0], dy = b[1] - a[1];
            const double t =
                std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            nearest = std::min(nearest, std::hypot(a[0] + t * dx - x, a[1] + t * dy - y));
        }
        return inside ? nearest : -nearest;
    }

    // The shader and fixed-function frames agree within the tolerance wherever both drew.
    static int Differences(const Frame& a, const Frame& b, int tolerance) {
        int bad = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) {
            int worst = 0;
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(static_cast<int>(a.pixels[i] >> shift & 0xFF) -
                                                 static_cast<int>(b.pixels[i] >> shift & 0xFF)));
            if (worst > tolerance) ++bad;
        }
        return bad;
    }

    // The frame against the reviewed fixture; with VELK_WRITE_MODEL_FRAMES set the frame is
    // written there instead (to be looked at before it is kept).
    void ExpectReviewedFrame(const Frame& f, const std::string& name) {
        if (WriteFrame(f, name)) return;
        const std::filesystem::path fixture =
            std::filesystem::path(VELK_MODEL_FRAMES_DIR) / (name + ".png");
        const std::vector<std::uint8_t> rgb = Rgb(f);
        const std::vector<std::uint8_t> expected = velk_graph_test::ImageMagickRgb(fixture);
        ASSERT_EQ(expected.size(), rgb.size()) << fixture;
        // Mesa's rasteriser and its arithmetic are the same from run to run; a little room is
        // left for another Mesa's rounding of lit colours (4 of 255) on a few edge pixels.
        int bad = 0;
        for (std::size_t i = 0; i < rgb.size(); ++i)
            if (std::abs(rgb[i] - expected[i]) > 4) ++bad;
        EXPECT_LE(bad, 3 * 40) << name << ": " << bad << " channel values differ";
    }

    static std::vector<std::uint8_t> Rgb(const Frame& f) {
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t p : f.pixels) {
            rgb.push_back(static_cast<std::uint8_t>(p >> 16));
            rgb.push_back(static_cast<std::uint8_t>(p >> 8));
            rgb.push_back(static_cast<std::uint8_t>(p));
        }
        return rgb;
    }

    // With VELK_WRITE_MODEL_FRAMES set, writes the frame there as NAME.png and returns true.
    bool WriteFrame(const Frame& f, const std::string& name) {
        const char* out = std::getenv("VELK_WRITE_MODEL_FRAMES");
        if (out == nullptr) return false;
        const std::filesystem::path raw = std::filesystem::absolute(name + ".rgb");
        velk_test::WriteBytes(raw, Rgb(f));
        const std::string command = "/usr/bin/convert -size " + std::to_string(kScreen) + "x" +
                                    std::to_string(kScreen) + " -depth 8 rgb:'" +
                                    velk_test::HostPath(raw) + "' '" + std::string(out) + "/" +
                                    name + ".png'";
        EXPECT_EQ(velk_test::HostSystem(command), 0);
        return true;
    }
};

TEST_P(D3D9ModelDrawTest, ALitTexturedCube) {
    const MeshSpec cube = Cube();
    const Frame f = Render(cube, GetParam());
    if (HasFailure()) return;
    EXPECT_EQ(f.shaderPath, GetParam());
    ExpectCoverage(f, ProjectedTriangles(cube), "cube");
    ExpectReviewedFrame(f, GetParam() ? "cube-shaders" : "cube-fixed");
}

TEST_P(D3D9ModelDrawTest, ATwoBoneStripBentByNinetyDegrees) {
    const MeshSpec strip = BentStrip();
    const Frame f = Render(strip, GetParam());
    if (HasFailure()) return;
    EXPECT_EQ(f.shaderPath, GetParam());
    ExpectCoverage(f, ProjectedTriangles(strip), "strip");
    // The bent end stands upright: where the straight strip would end, nothing.
    EXPECT_EQ(f.At(ToScreen({1.2f, 0, 0})[0], ToScreen({1.2f, 0, 0})[1]), kBackground);
    EXPECT_NE(f.At(ToScreen({0, 1.2f, 0})[0], ToScreen({0, 1.2f, 0})[1]), kBackground);
    ExpectReviewedFrame(f, GetParam() ? "strip-shaders" : "strip-fixed");
}

TEST_P(D3D9ModelDrawTest, AToonSphereWithItsOutline) {
    const MeshSpec sphere = ToonSphere();
    const Frame f = Render(sphere, GetParam());
    if (HasFailure()) return;
    // The outline is the sphere's back faces pushed out by 0.1 (5 pixels): a ring of the outline
    // colour from radius 50 to 55 around the centre; the sphere inside it; nothing beyond.
    // The outline colour (0, 0.25, 1): 0.25 x 255 = 63.75 is truncated to 63 in the
    // fixed-function outline vertices and rounded to 64 by the device from the material.
    const auto isOutline = [](std::uint32_t p) {
        return (p >> 16 & 0xFF) == 0 && std::abs(static_cast<int>(p >> 8 & 0xFF) - 0x40) <= 1 &&
               (p & 0xFF) == 0xFF;
    };
    int ring = 0, ringTotal = 0, beyond = 0, hidden = 0;
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x) {
            const double r = std::hypot(x + 0.5 - 100.0, y + 0.5 - 100.0);
            const std::uint32_t p = f.pixels[static_cast<std::size_t>(y) * kScreen + x];
            if (r > 51.5 && r < 53.5) {
                ++ringTotal;
                ring += isOutline(p);
            }
            beyond += r > 57.0 && p != kBackground;
            hidden += r < 45.0 && isOutline(p);
        }
    EXPECT_EQ(ring, ringTotal);
    EXPECT_EQ(beyond, 0) << "pixels drawn beyond the outline";
    EXPECT_EQ(hidden, 0) << "sphere pixels covered by the outline";
    ExpectReviewedFrame(f, GetParam() ? "toon-shaders" : "toon-fixed");
}

TEST_P(D3D9ModelDrawTest, AFreeBoneQuadSkinnedOnTheProcessor) {
    const MeshSpec quad = FreeBoneQuad();
    const Frame f = Render(quad, GetParam());
    if (HasFailure()) return;
    // Left corners: x - 0.5. Right corners: 0.75 x (x, y + 0.5) + 0.25 x (x - 0.5, y).
    EXPECT_EQ(PlacedVertex(quad, 1), (Vec3{0.875f, 1.375f, 0}));
    ExpectCoverage(f, ProjectedTriangles(quad), "free-bone quad");
    // Drawn with the fixed function whether shaders are there or not.
    EXPECT_FALSE(f.shaderPath);
    ExpectReviewedFrame(f, GetParam() ? "free-bone-shaders" : "free-bone-fixed");
}

TEST_F(D3D9ModelDrawTest, ShaderAndFixedFunctionFramesAgree) {
    // Per-vertex lighting on both paths; the shaders light in view space, the fixed function as
    // the driver does, both in single precision, and both interpolate the colours across the
    // triangle: a lit colour may round to the next step (2), and texture sampling at a texel edge
    // may pick the neighbour on a few pixels of the cube's faces.
    for (const auto& [name, spec] : {std::pair{"cube", Cube()}, std::pair{"strip", BentStrip()}}) {
        const Frame a = Render(spec, true);
        const Frame b = Render(spec, false);
        if (HasFailure()) return;
        WriteFrame(a, std::string("agree-") + name + "-shaders");
        WriteFrame(b, std::string("agree-") + name + "-fixed");
        EXPECT_LE(Differences(a, b, 2), 40) << name;
    }
}

// The bytes of a device buffer (vertex or index), read through a read-only lock.
template <typename Buffer>
std::vector<std::uint8_t> BufferBytes(void* object) {
    auto* buffer = static_cast<Buffer*>(object);
    std::vector<std::uint8_t> out;
    if (buffer == nullptr) return out;
    void* data = nullptr;
    if (buffer->Lock(0, 0, &data, D3DLOCK_READONLY) != D3D_OK || data == nullptr) return out;
    typename std::conditional<std::is_same<Buffer, IDirect3DVertexBuffer9>::value,
                              D3DVERTEXBUFFER_DESC, D3DINDEXBUFFER_DESC>::type desc{};
    buffer->GetDesc(&desc);
    out.assign(static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + desc.Size);
    buffer->Unlock();
    return out;
}

// Around a device loss the module lets its buffers go and makes them again from the records:
// the same buffers, holding the same bytes.
TEST_F(D3D9ModelDrawTest, BuffersAreDiscardedAndMadeAgainEqualAroundADeviceLoss) {
    if (!Start(true)) return;
    BuiltModel cube = Build(Cube(), CheckerGraph());
    BuiltModel strip = Build(BentStrip(), -1);
    ASSERT_EQ(SetupModelBaseVertexBuffers(cube.base, 0), 0);
    ASSERT_EQ(SetupModelBaseVertexBuffers(strip.base, 0), 0);
    std::vector<ModelVertexBuffer*> records;
    for (ModelHandleData* m : {cube.record, strip.record})
        for (int slot = 0; slot < kModelLayoutSlots; ++slot)
            for (ModelVertexBuffer* r = m->Base->VertexBufferFirst[slot]; r; r = r->Next)
                records.push_back(r);
    ASSERT_EQ(records.size(), 2u);
    std::vector<std::vector<std::uint8_t>> before;
    for (ModelVertexBuffer* r : records) {
        before.push_back(BufferBytes<IDirect3DVertexBuffer9>(r->Device[1]));
        before.push_back(BufferBytes<IDirect3DIndexBuffer9>(r->Device[2]));
        ASSERT_FALSE(before.back().empty());
    }
    ASSERT_EQ(DiscardModelVertexBuffers(), 0);
    for (ModelVertexBuffer* r : records) {
        EXPECT_EQ(r->Device[1], nullptr);
        EXPECT_EQ(r->Device[2], nullptr);
    }
    ASSERT_EQ(RecreateModelVertexBuffers(0), 0);
    std::size_t i = 0;
    for (ModelVertexBuffer* r : records) {
        EXPECT_EQ(BufferBytes<IDirect3DVertexBuffer9>(r->Device[1]), before[i++]);
        EXPECT_EQ(BufferBytes<IDirect3DIndexBuffer9>(r->Device[2]), before[i++]);
    }
    End();
}

// What BeginModelDraw leaves on the device: the Model's depth, bias, fill and anisotropy states,
// Gouraud shading, the constant areas of model drawing (0 and 2), the forgotten draw preparation
// and the multiply-by-alpha flag with the colour offset in pixel register 22.
TEST_F(D3D9ModelDrawTest, BeginModelDrawSetsTheModelsDeviceStates) {
    if (!Start(true)) return;
    BuiltModel cube = Build(Cube(), CheckerGraph());
    ModelHandleData* m = cube.record;
    m->ZEnable = 1;
    m->ZWriteEnable = 0;
    m->ZFunc = 2;
    m->DepthBias = 3;
    m->Wireframe = 1;
    m->MaxAnisotropy = 4;
    m->PremultipliedAlpha = 1;
    SetDrawColorOffset(51, 102, 255);
    ModelSystemState.DeviceWorldIsIdentity = 1;
    ASSERT_EQ(BeginModelDraw(m), 0);
    const D3D9StateCacheData& c = D3D9StateCache;
    EXPECT_EQ(c.zEnable, 1);
    EXPECT_EQ(c.zWriteEnable, 0);
    EXPECT_EQ(c.zFunc, 2);
    EXPECT_EQ(c.depthBias, 3);
    EXPECT_EQ(c.fillMode, 2);
    EXPECT_EQ(c.shadeMode, 2);
    for (int sampler = 0; sampler < 3; ++sampler) EXPECT_EQ(c.maxAnisotropy[sampler], 4);
    EXPECT_EQ(c.drawMode, 3);
    EXPECT_EQ(c.stateChanged, 1);
    EXPECT_EQ(ModelSystemState.DeviceWorldIsIdentity, 0);
    EXPECT_EQ(D3D9ShaderConstants.areaMask, 5);
    float c22[4];
    std::memcpy(c22, D3D9ShaderConstants.deviceCopy[kD3D9PixelFloat] + 22 * 16, 16);
    EXPECT_FLOAT_EQ(c22[0], 1.0f);
    EXPECT_FLOAT_EQ(c22[1], 0.2f);
    EXPECT_FLOAT_EQ(c22[2], 0.4f);
    EXPECT_FLOAT_EQ(c22[3], 1.0f);
    m->Wireframe = 0;
    ASSERT_EQ(BeginModelDraw(m), 0);
    EXPECT_EQ(c.fillMode, 3);
    EXPECT_EQ(EndModelDraw(), 0);
    End();
}

INSTANTIATE_TEST_SUITE_P(Paths, D3D9ModelDrawTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shaders" : "FixedFunction"; });

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
