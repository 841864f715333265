// Models drawn with a shadow map on a real device (Wine drawing with Mesa), from records the test
// builds: a ground quad facing the camera, a cube and a card with a cut-out hole (alpha-tested)
// in front of it, one directional light (the map's), or with three more directional lights
// beside it for the programs of more than three lights. On Direct3D 11 and on Direct3D 9 the scene
// is drawn into a shadow map from the light and then onto the screen with the map in use; the test
// works the shadows out itself (the occluders' corners carried along the light onto the ground,
// then through the camera) and reads the map back.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxHandle.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11ReadBack.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "ModelScenes.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

using Point = std::array<double, 2>;
using Polygon = std::vector<Point>;

constexpr int kMapSize = 512;
const Vec3 kLightTravel{0.5f, -0.7f, 1.0f};  // the direction the light travels in
constexpr float kGroundZ = 1.5f;
constexpr float kGroundDiffuse = 0.5f;
const Vec3 kCubeCentre{-1.0f, 0.9f, -0.5f};
constexpr float kCubeHalf = 0.3f;
const Vec3 kCardCentre{0.3f, 1.3f, -0.5f};
constexpr float kCardHalf = 0.4f;
constexpr float kHoleHalf = 0.2f;  // the card's texture is cut out in its middle half

MeshSpec Ground(int materialType, bool normalMap = false) {
    MeshSpec s;
    s.materialType = materialType;
    const float corners[4][2] = {{-2, 2}, {2, 2}, {2, -2}, {-2, -2}};
    for (const auto& c : corners) {
        s.positions.push_back({c[0], c[1], kGroundZ});
        s.normals.push_back({0, 0, -1});
    }
    if (normalMap) {
        // A flat map (the normal along the vertex normal) over a tangent frame in the ground.
        s.normalMap = [] { return GraphOf(4, 4, [](int, int) { return 0xFF8080FFu; }); };
        s.tangents.assign(4, Vec3{1, 0, 0});
        s.binormals.assign(4, Vec3{0, 1, 0});
    }
    Quad(s, 0, 1, 2, 3);
    for (int c = 0; c < 3; ++c) {
        s.diffuse[c] = kGroundDiffuse;
        s.ambient[c] = 0.1f;
    }
    return s;
}

// The textured cube of the other scenes, axis-aligned, of half size 0.3 and moved by its frame.
// (Its vertices are scaled rather than its frame: Direct3D 9's fixed function lights a scaled
// frame's normals unnormalised.)
MeshSpec SmallCube() {
    MeshSpec s = Cube();
    for (Vec3& p : s.positions)
        for (float& c : p) c *= kCubeHalf / 0.8f;
    s.frame = Matrix4x3F{
        {{1, 0, 0, kCubeCentre[0]}, {0, 1, 0, kCubeCentre[1]}, {0, 0, 1, kCubeCentre[2]}}};
    return s;
}

MeshSpec Card() {
    MeshSpec s;
    s.textured = true;
    const float h = kCardHalf;
    const std::array<float, 2> corners[4] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    const std::array<float, 2> uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int j = 0; j < 4; ++j) {
        s.positions.push_back(
            {kCardCentre[0] + corners[j][0], kCardCentre[1] + corners[j][1], kCardCentre[2]});
        s.normals.push_back({0, 0, -1});
        s.uvs.push_back(uvs[j]);
    }
    Quad(s, 0, 1, 2, 3);
    return s;
}

// 16 x 16 opaque light grey, with the middle 8 x 8 texels fully transparent.
HandleValue HoleGraph() {
    return GraphOf(16, 16, [](int x, int y) {
        const bool hole = x >= 4 && x < 12 && y >= 4 && y < 12;
        return hole ? 0x00FFFFFFu : 0xFFC0C0C0u;
    });
}

// Where the light carries a point onto the ground, on the screen.
Point ShadowOnScreen(const Vec3& p) {
    const float t = (kGroundZ - p[2]) / kLightTravel[2];
    return ToScreen({p[0] + t * kLightTravel[0], p[1] + t * kLightTravel[1], kGroundZ});
}

Polygon ConvexHull(std::vector<Point> points) {
    std::sort(points.begin(), points.end());
    const auto cross = [](const Point& o, const Point& a, const Point& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    Polygon hull(2 * points.size());
    std::size_t k = 0;
    for (const Point& p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0) --k;
        hull[k++] = p;
    }
    for (std::size_t i = points.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

std::vector<Vec3> CubeCorners() {
    std::vector<Vec3> out;
    for (int i = 0; i < 8; ++i)
        out.push_back({kCubeCentre[0] + (i & 1 ? kCubeHalf : -kCubeHalf),
                       kCubeCentre[1] + (i & 2 ? kCubeHalf : -kCubeHalf),
                       kCubeCentre[2] + (i & 4 ? kCubeHalf : -kCubeHalf)});
    return out;
}

std::vector<Vec3> SquareCorners(const Vec3& centre, float half) {
    std::vector<Vec3> out;
    for (int i = 0; i < 4; ++i)
        out.push_back(
            {centre[0] + (i & 1 ? half : -half), centre[1] + (i & 2 ? half : -half), centre[2]});
    return out;
}

Polygon Shadow(const std::vector<Vec3>& corners) {
    std::vector<Point> points;
    for (const Vec3& c : corners) points.push_back(ShadowOnScreen(c));
    return ConvexHull(points);
}

Polygon OnScreen(const std::vector<Vec3>& corners) {
    std::vector<Point> points;
    for (const Vec3& c : corners) points.push_back(ToScreen(c));
    return ConvexHull(points);
}

// How far a point lies inside a convex polygon (negative: outside).
double SignedDepth(const Polygon& poly, double x, double y) {
    double nearest = 1e9;
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point& a = poly[j];
        const Point& b = poly[i];
        if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0])
            inside = !inside;
        const double dx = b[0] - a[0], dy = b[1] - a[1];
        const double t =
            std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(a[0] + t * dx - x, a[1] + t * dy - y));
    }
    return inside ? nearest : -nearest;
}

int ChannelDifference(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>(a >> shift & 0xFF) -
                                         static_cast<int>(b >> shift & 0xFF)));
    return worst;
}

struct Scene {
    BuiltModel ground, cube, card;
};

// Pixels within this of a shadow's or an object's edge on the screen are left out: the map is
// read with linear filtering and its texels lie half a screen pixel apart.
constexpr double kMargin = 3.0;

// Whether a pixel centre lies on the ground, off the cube and the card (whose texels the devices'
// pixel centres may take either side of an edge between them), well away from every shadow's
// edge.
bool OnGroundAwayFromEdges(double px, double py) {
    static const Polygon polygons[] = {
        Shadow(CubeCorners()), Shadow(SquareCorners(kCardCentre, kCardHalf)),
        Shadow(SquareCorners(kCardCentre, kHoleHalf)), OnScreen(CubeCorners()),
        OnScreen(SquareCorners(kCardCentre, kCardHalf))};
    for (const Polygon& p : polygons)
        if (std::fabs(SignedDepth(p, px, py)) < kMargin) return false;
    return SignedDepth(polygons[3], px, py) < 0 && SignedDepth(polygons[4], px, py) < 0;
}

// The code of a bound Direct3D 9 program, and of a pack program by name.
template <typename Shader>
std::vector<DWORD> BoundCode(Shader* shader) {
    UINT size = 0;
    if (shader == nullptr || shader->GetFunction(nullptr, &size) != D3D_OK) return {};
    std::vector<DWORD> code(size / 4);
    if (shader->GetFunction(code.data(), &size) != D3D_OK) return {};
    return code;
}

std::vector<DWORD> PackCode(const std::string& name) {
    std::size_t size = 0;
    const void* code = G_D3D9_FindPackShader(name.c_str(), &size);
    std::vector<DWORD> words(code == nullptr ? 0 : size / 4);
    if (code != nullptr) std::memcpy(words.data(), code, size);
    return words;
}

class ModelShadowTest : public velk_graph_test::GraphFixture {
  protected:
    void TearDown() override {
        if (kind_ != 0) End();
        GraphFixture::TearDown();
    }

    // Starts the library on the device kind (1 Direct3D 9, 2 Direct3D 11) with the test's camera
    // and its one directional light (white diffuse, no specular, a little ambient); false without
    // that device.
    bool Start(int kind) {
        kind_ = kind;
        lights_ = 1;
        if (!StartModelScene(kind, [this] { return Log(); })) return false;
        return SetLight(1.0f);
    }

    // The test's directional lights (the default light is off): the map's, of the given diffuse
    // grey, and with `lights_` above 1 further lights from other directions, of a third of that
    // grey each, all with a little ambient. A shadow darkens every light, so the frame without
    // diffuse takes the diffuse of all of them away.
    bool SetLight(float grey) {
        DeleteAllLights();
        if (LightRecord* standard = LookupLight(GraphicsSystemState.Lights.DefaultLight))
            standard->Enabled = 0;
        const Vec3 others[] = {{0.0f, 0.0f, 1.0f},
                               {-0.6f, 0.4f, 1.0f},
                               {0.3f, 0.7f, 1.0f},
                               {-0.2f, -0.5f, 1.0f},
                               {0.7f, 0.1f, 1.0f}};
        for (int i = 0; i < lights_; ++i) {
            const Vec3& travel = i == 0 ? kLightTravel : others[i - 1];
            const HandleValue light =
                CreateDirectionalLight(Vector3F{travel[0], travel[1], travel[2]});
            EXPECT_GE(light, 0);
            LightRecord* r = LookupLight(light);
            if (r == nullptr) return false;
            const float g = i == 0 ? grey : grey / 3.0f;
            const float diffuse[4] = {g, g, g, 1}, specular[4] = {0, 0, 0, 0},
                        ambient[4] = {0.2f, 0.2f, 0.2f, 1};
            std::memcpy(r->Params.Diffuse, diffuse, 16);
            std::memcpy(r->Params.Specular, specular, 16);
            std::memcpy(r->Params.Ambient, ambient, 16);
        }
        ApplyLightsToDevice();
        return true;
    }

    void End() {
        for (HandleValue& use : ShaderDrawState.ShadowMapUse) use = 0;
        ShaderDrawState.ShadowMapUseCount = 0;
        if (ShaderDrawState.ShadowMapDrawing) EndShadowMapDrawing();
        if (map_ > 0) DeleteHandle(map_);
        map_ = -1;
        EndModelScene(kind_);
        kind_ = 0;
    }

    static Scene BuildScene(int groundType, bool normalMap = false) {
        Scene s;
        s.ground = Build(Ground(groundType, normalMap), -1);
        s.cube = Build(SmallCube(), CheckerGraph());
        s.card = Build(Card(), HoleGraph());
        // The card's cut-out: alpha test greater than 128 on the texture's alpha.
        ModelMaterial* m = s.card.record->Meshes[0].Material;
        m->AlphaTestEnable = 1;
        m->AlphaTestFunc = 5;
        m->AlphaTestRef = 128;
        for (const BuiltModel* b : {&s.ground, &s.cube, &s.card})
            EXPECT_EQ(SetupModelBaseVertexBuffers(b->base, 0), 0);
        return s;
    }

    static void Draw(const Scene& s) {
        for (const BuiltModel* b : {&s.ground, &s.cube, &s.card})
            EXPECT_EQ(DrawModelNow(b->record), 0);
    }

    // Onto the back screen, the draw target (setting it again would reset the camera).
    static std::vector<std::uint32_t> DrawOnScreen(const Scene& s) {
        ClearDrawTarget(nullptr);
        Draw(s);
        return ReadModelScreen();
    }

    // The scene drawn into the map, which starts at the far end of its depth range.
    void DrawIntoMap(const Scene& s) {
        ASSERT_EQ(BeginShadowMapDrawing(map_), 0);
        SetBackgroundColor(255, 255, 255, 255);
        ClearDrawTarget(nullptr);
        SetBackgroundColor(0, 0, 0, 0);
        Draw(s);
        ASSERT_EQ(EndShadowMapDrawing(), 0);
    }

    // A shadow map of the kind's device objects lit along the test's light, covering the ground
    // and what stands in front of it.
    ShadowMapRecord* MakeMap() {
        map_ = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
        ShadowMapRecord* r = LookUpShadowMapRecord(map_, 0);
        if (r == nullptr) return nullptr;
        r->Width = r->Height = kMapSize;
        if (kind_ == 2) {
            auto* d = static_cast<D3D11ShadowMapData*>(r->Backend);
            d->FloatFlag = 0;
            d->BitDepth = 32;
            EXPECT_EQ(G_D3D11_CreateShadowMapData(r, 0), 0) << Log();
        } else {
            auto* d = static_cast<D3D9ShadowMapData*>(r->Backend);
            d->FloatFormat = 1;
            d->DepthSelector = 1;
            EXPECT_EQ(G_D3D9_CreateShadowMapData(r, 0), 0) << Log();
        }
        SetShadowMapLightDirection(map_,
                                   Vector3F{kLightTravel[0], kLightTravel[1], kLightTravel[2]});
        for (int i = 0; i < 8; ++i)
            r->Region[0][i] =
                Vector3F{i & 1 ? 2.0f : -2.0f, i & 2 ? 2.0f : -2.0f, i & 4 ? kGroundZ : -1.0f};
        return r;
    }

    void UseMap(ShadowMapRecord* r) {
        ShaderDrawState.ShadowMapUse[0] = map_;
        ShaderDrawState.ShadowMapUseCount = 1;
        Backend_SetShadowMapSlot(0, r);
        Backend_UpdateShadowMapConstants();
        Backend_UpdateLightConstants();
    }

    // The map's depths, row after row, read back from the device.
    bool ReadMapDepths(ShadowMapRecord* map, std::vector<float>* depths) {
        depths->assign(static_cast<std::size_t>(kMapSize) * kMapSize, 0.0f);
        if (kind_ == 2) {
            auto* d = static_cast<D3D11ShadowMapData*>(map->Backend);
            BASEIMAGE view{};
            ID3D11Texture2D* staging = nullptr;
            if (G_D3D11_ReadBackTexture(d->Texture, 0, 0, nullptr, &view, &staging) != 0)
                return false;
            for (int v = 0; v < kMapSize; ++v)
                std::memcpy(&(*depths)[static_cast<std::size_t>(v) * kMapSize],
                            static_cast<std::uint8_t*>(view.Pixels) + v * view.Pitch, kMapSize * 4);
            G_D3D11_Unmap(staging, 0, 0);
            G_D3D11_ReleaseTexture2D(staging);
            return true;
        }
        // Direct3D 9: the first channel of the map's float format, through a system-memory copy.
        auto* d = static_cast<D3D9ShadowMapData*>(map->Backend);
        D3DSURFACE_DESC desc{};
        if (d->Surface == nullptr || d->Surface->GetDesc(&desc) != D3D_OK) return false;
        int bytes = 0;
        bool half = false;
        switch (desc.Format) {
            case D3DFMT_R16F:
                bytes = 2, half = true;
                break;
            case D3DFMT_G16R16F:
                bytes = 4, half = true;
                break;
            case D3DFMT_A16B16G16R16F:
                bytes = 8, half = true;
                break;
            case D3DFMT_R32F:
                bytes = 4;
                break;
            case D3DFMT_G32R32F:
                bytes = 8;
                break;
            case D3DFMT_A32B32G32R32F:
                bytes = 16;
                break;
            default:
                ADD_FAILURE() << "map format " << desc.Format;
                return false;
        }
        IDirect3DSurface9* copy = nullptr;
        if (G_D3D9_CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                               D3DPOOL_SYSTEMMEM, &copy, nullptr) != D3D_OK)
            return false;
        D3DLOCKED_RECT locked{};
        const bool ok = G_D3D9_GetRenderTargetData(d->Surface, copy) == D3D_OK &&
                        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK;
        if (ok) {
            for (int v = 0; v < kMapSize; ++v)
                for (int u = 0; u < kMapSize; ++u) {
                    const std::uint8_t* at = static_cast<const std::uint8_t*>(locked.pBits) +
                                             v * locked.Pitch + u * bytes;
                    float depth;
                    if (half) {
                        std::uint16_t h;
                        std::memcpy(&h, at, 2);
                        const int e = h >> 10 & 31, f = h & 1023;
                        depth = e == 0 ? std::ldexp(static_cast<float>(f), -24)
                                       : std::ldexp(1.0f + f / 1024.0f, e - 15);
                        if (h & 0x8000) depth = -depth;
                    } else {
                        std::memcpy(&depth, at, 4);
                    }
                    (*depths)[static_cast<std::size_t>(v) * kMapSize + u] = depth;
                }
            copy->UnlockRect();
        }
        copy->Release();
        return ok;
    }

    // Draws the scene (the ground of the material type) without the map, into it and with it in
    // use, and checks the map and the shadows; the frame with the map to `shadowedFrame` when
    // given.
    void CastShadows(int groundType, ShadowMapRecord* map, bool normalMap = false,
                     std::vector<std::uint32_t>* shadowedFrame = nullptr);

    int kind_ = 0;
    int lights_ = 1;
    HandleValue map_ = -1;
};

// The ground shows the cube's shadow and the card's, with light through the card's hole; every
// pixel well inside a shadow is darker than the same pixel drawn without the map by the ground's
// diffuse term: it is as drawn without the map under a light of no diffuse colour (ambient and
// emissive stay), and well below the lit ground; every pixel well outside the shadows, the cube
// and the card included, is as drawn without the map. Shadows are worked out per pixel from a
// 512-texel map read with linear filtering, so their edges may lie a texel (half a screen pixel)
// off: pixels within 3 of an edge are left out. Light and shadow are the same per-vertex colours
// interpolated, the shadow with the diffuse part taken off in the pixel shader: 2 of 255 for
// rounding. The map itself holds, where the test projects the cube's front face, the card and the
// ground through the hole, the depth of that surface along the light.
void ModelShadowTest::CastShadows(int groundType, ShadowMapRecord* map, bool normalMap,
                                  std::vector<std::uint32_t>* shadowedFrame) {
    for (HandleValue& use : ShaderDrawState.ShadowMapUse) use = 0;
    ShaderDrawState.ShadowMapUseCount = 0;
    const Scene scene = BuildScene(groundType, normalMap);
    const std::vector<std::uint32_t> plain = DrawOnScreen(scene);
    ASSERT_TRUE(SetLight(0.0f));
    const std::vector<std::uint32_t> noDiffuse = DrawOnScreen(scene);
    ASSERT_TRUE(SetLight(1.0f));
    ASSERT_FALSE(HasFailure());

    DrawIntoMap(scene);
    ASSERT_FALSE(HasFailure());

    // The depth pass, read back.
    {
        std::vector<float> depths;
        ASSERT_TRUE(ReadMapDepths(map, &depths));
        const Matrix4F& m = map->LightViewProjection;
        const auto lightSpace = [&m](const Vec3& p) {
            std::array<float, 3> out{};
            for (int c = 0; c < 3; ++c)
                out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c];
            return out;
        };
        const auto stored = [&](const Vec3& p) {
            const auto q = lightSpace(p);
            const int u = static_cast<int>((q[0] + 1.0f) * 0.5f * kMapSize);
            const int v = static_cast<int>((1.0f - q[1]) * 0.5f * kMapSize);
            return depths[static_cast<std::size_t>(v) * kMapSize + u];
        };
        struct Probe {
            const char* what;
            Vec3 point;   // a point the map sees first along the light
            Vec3 behind;  // a point further along the same ray, on the ground
        };
        const auto onGround = [](const Vec3& p) {
            const float t = (kGroundZ - p[2]) / kLightTravel[2];
            return Vec3{p[0] + t * kLightTravel[0], p[1] + t * kLightTravel[1], kGroundZ};
        };
        const Vec3 cubeFront{kCubeCentre[0], kCubeCentre[1], kCubeCentre[2] - kCubeHalf};
        const Vec3 cardSolid{kCardCentre[0] - 0.3f, kCardCentre[1], kCardCentre[2]};
        const Vec3 bare{-1.5f, -1.5f, kGroundZ};
        const Probe probes[] = {
            {"the cube's front face", cubeFront, onGround(cubeFront)},
            {"the card", cardSolid, onGround(cardSolid)},
            {"the ground through the card's hole", onGround(kCardCentre), onGround(kCardCentre)},
            {"bare ground", bare, bare},
        };
        // Direct3D 11's map holds 32-bit floats; Direct3D 9's 16-bit ones (steps of 1/2048
        // below 1), whose rasteriser takes the pixel centres half a texel away from Direct3D
        // 11's, where the depth along the light changes by about 1/1000 a texel.
        const double tolerance = kind_ == 2 ? 1e-3 : 2.5e-3;
        for (const Probe& p : probes) {
            EXPECT_NEAR(stored(p.point), lightSpace(p.point)[2], tolerance) << p.what;
            if (p.point != p.behind) {
                EXPECT_LT(lightSpace(p.point)[2] + 0.05f, lightSpace(p.behind)[2]) << p.what;
            }
        }
    }

    UseMap(map);
    const std::vector<std::uint32_t> shadowed = DrawOnScreen(scene);
    if (kind_ == 1) {
        // Drawn through the shadowed programs, which read the map's bias and matrix.
        const D3D9ShaderUseIndices& use = G_D3D9_GetShaderUseIndices();
        EXPECT_EQ(use.vertexShader3D / 960 % 2, 1);
        // The shadowed pair of the scene's light, and its programs made on this device.
        char v[64], p[64];
        ASSERT_TRUE(G_D3D9_ModelShaderPair(use.vertexShader3D, use.pixelShader3D, v, p, 64))
            << use.vertexShader3D << " " << use.pixelShader3D;
        for (const char* name : {v, p}) {
            std::size_t bytes = 0;
            const void* code = G_D3D9_FindPackShader(name, &bytes);
            ASSERT_NE(code, nullptr) << name;
            std::vector<DWORD> words(bytes / 4);
            std::memcpy(words.data(), code, bytes);
            HRESULT made;
            if (name == v) {
                IDirect3DVertexShader9* shader = nullptr;
                made = G_D3D9_CreateVertexShader(words.data(), &shader);
                if (shader) shader->Release();
            } else {
                IDirect3DPixelShader9* shader = nullptr;
                made = G_D3D9_CreatePixelShader(words.data(), &shader);
                if (shader) shader->Release();
            }
            EXPECT_EQ(made, D3D_OK) << name << " " << std::hex << made;
        }
        Draw(scene);
        IDirect3DVertexShader9* bound = D3D9StateCache.vertexShader;
        ASSERT_NE(bound, nullptr);
        UINT size = 0;
        ASSERT_EQ(bound->GetFunction(nullptr, &size), D3D_OK);
        std::vector<DWORD> code(size / 4 + 1);
        ASSERT_EQ(bound->GetFunction(code.data(), &size), D3D_OK);
        EXPECT_EQ(code[0], 0xFFFE0300u);
        float bias, w[4];
        std::memcpy(&bias, D3D9ShaderConstants.deviceCopy[kD3D9PixelFloat] + 18 * 16, 4);
        std::memcpy(w, D3D9ShaderConstants.deviceCopy[kD3D9VertexFloat] + 47 * 16, 16);
        EXPECT_FLOAT_EQ(bias, map->Bias);
        EXPECT_NE(w[3], -1.0f);
        // A normal-mapped ground, or one of more than three lights, is drawn through the
        // shadowed six-light pair (lit per pixel): the programs bound for it are those of the
        // pack's names for its numbers.
        if (normalMap || lights_ > 3) {
            ClearDrawTarget(nullptr);
            EXPECT_EQ(DrawModelNow(scene.ground.record), 0);
            const std::string kind = groundType == 0   ? "std_z1_n" + std::to_string(normalMap)
                                     : groundType == 1 ? "toon_z1_n" + std::to_string(normalMap)
                                                       : "toon2_z1";
            const std::string vertexName =
                "model_vs_px_z1_s0_n" + std::to_string(normalMap) + "_f0.vso";
            const std::string pixelName = "model_ps_px_" + kind +
                                          (groundType == 0   ? "_d0_p0.pso"
                                           : groundType == 1 ? "_g0_s0_p0.pso"
                                                             : "_m0_p0.pso");
            EXPECT_EQ(BoundCode(D3D9StateCache.vertexShader), PackCode(vertexName)) << vertexName;
            EXPECT_EQ(BoundCode(D3D9StateCache.pixelShader), PackCode(pixelName)) << pixelName;
        }
    }
    ASSERT_FALSE(HasFailure());
    if (shadowedFrame != nullptr) *shadowedFrame = shadowed;

    const Polygon cubeShadow = Shadow(CubeCorners());
    const Polygon cardShadow = Shadow(SquareCorners(kCardCentre, kCardHalf));
    const Polygon holeLight = Shadow(SquareCorners(kCardCentre, kHoleHalf));
    const Polygon cube = OnScreen(CubeCorners());
    const Polygon card = OnScreen(SquareCorners(kCardCentre, kCardHalf));
    int inCubeShadow = 0, inCardShadow = 0, throughHole = 0, lit = 0, wrongShadow = 0,
        wrongLight = 0;
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double cubeDepth = SignedDepth(cubeShadow, px, py);
            const double cardDepth = SignedDepth(cardShadow, px, py);
            const double holeDepth = SignedDepth(holeLight, px, py);
            const double onCube = SignedDepth(cube, px, py), onCard = SignedDepth(card, px, py);
            const bool object = onCube >= kMargin || onCard >= kMargin;
            const bool objectEdge = std::fabs(onCube) < kMargin || std::fabs(onCard) < kMargin;
            if (objectEdge) continue;
            const std::size_t i = static_cast<std::size_t>(y) * kScreen + x;
            const bool inShadow =
                cubeDepth >= kMargin || (cardDepth >= kMargin && holeDepth <= -kMargin);
            const bool inLight =
                cubeDepth <= -kMargin && (cardDepth <= -kMargin || holeDepth >= kMargin);
            if (inShadow && !object) {
                (cubeDepth >= kMargin ? inCubeShadow : inCardShadow)++;
                const bool ok = ChannelDifference(noDiffuse[i], shadowed[i]) <= 2 &&
                                ChannelDifference(plain[i], shadowed[i]) >= 64;
                if (!ok && ++wrongShadow <= 5)
                    ADD_FAILURE() << "shadow at " << x << "," << y << ": " << std::hex << plain[i]
                                  << " became " << shadowed[i] << ", without diffuse "
                                  << noDiffuse[i];
            } else if (inLight) {
                ++lit;
                if (holeDepth >= kMargin && !object) ++throughHole;
                if (ChannelDifference(plain[i], shadowed[i]) > 2 && ++wrongLight <= 5)
                    ADD_FAILURE() << "light at " << x << "," << y << ": " << std::hex << plain[i]
                                  << " became " << shadowed[i];
            }
        }
    EXPECT_EQ(wrongShadow, 0);
    EXPECT_EQ(wrongLight, 0);
    EXPECT_GT(inCubeShadow, 400);
    EXPECT_GT(inCardShadow, 400);
    EXPECT_GT(throughHole, 150);
    EXPECT_GT(lit, 20000);
    if (groundType == 0 && !normalMap && lights_ == 1 && kind_ == 2)
        ExpectReviewedModelFrame(shadowed, "shadow-d3d11");
}

TEST_F(ModelShadowTest, ACubeAndACutOutCardCastShadowsOnTheGroundOnDirect3D11) {
    if (!Start(2)) return;
    ShadowMapRecord* map = MakeMap();
    ASSERT_NE(map, nullptr);
    // A standard ground, and a toon one: its gradation is read at the base's coordinate in shadow.
    for (int groundType : {0, 1}) {
        SCOPED_TRACE(groundType == 0 ? "standard ground" : "toon ground");
        CastShadows(groundType, map);
        if (HasFatalFailure()) return;
    }
}

// The same scene on Direct3D 9: the depth pass through the model programs' depth family into a
// float map, then the shadowed programs (shader model 3.0) reading it, within the same
// tolerances; toon type 2 too, which in shadow keeps its lights' ambient and reads its gradation
// at no light.
TEST_F(ModelShadowTest, ACubeAndACutOutCardCastShadowsOnTheGroundOnDirect3D9) {
    if (!Start(1)) return;
    ASSERT_EQ(GraphicsSystemState.ShadersUsable, 1);
    ShadowMapRecord* map = MakeMap();
    ASSERT_NE(map, nullptr);
    for (int groundType : {0, 1, 2}) {
        SCOPED_TRACE(groundType == 0   ? "standard ground"
                     : groundType == 1 ? "toon ground"
                                       : "toon type 2 ground");
        CastShadows(groundType, map);
        if (HasFatalFailure()) return;
    }
}

// The grounds Direct3D 9 draws through its six-light programs (shader model 3.0, lit per pixel)
// take the shadows too, under the same tolerances: a normal-mapped ground (standard and toon),
// and grounds lit by four directional lights (standard, toon and toon type 2). In shadow every
// light's diffuse and specular part leaves the colour, so the shadowed ground looks as drawn
// under lights of no diffuse colour. The standard grounds are the same families on Direct3D 11
// (its normal-mapped programs light per pixel; of four directional lights a flat ground is lit
// alike per vertex): every pixel away from the shadows' and objects' edges matches the other
// device's within 3 of 255 on the ground.
TEST_F(ModelShadowTest, NormalMappedAndFourLightGroundsTakeTheShadowsOnDirect3D9) {
    struct Case {
        const char* what;
        int groundType;
        bool normalMap;
        int lights;
    };
    const Case cases[] = {{"normal-mapped standard ground", 0, true, 1},
                          {"normal-mapped toon ground", 1, true, 1},
                          {"standard ground of four lights", 0, false, 4},
                          {"toon ground of four lights", 1, false, 4},
                          {"toon type 2 ground of four lights", 2, false, 4}};
    std::vector<std::vector<std::uint32_t>> frames(std::size(cases));
    if (!Start(1)) return;
    ASSERT_EQ(GraphicsSystemState.ShadersUsable, 1);
    ShadowMapRecord* map = MakeMap();
    ASSERT_NE(map, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        lights_ = cases[i].lights;
        ASSERT_TRUE(SetLight(1.0f));
        CastShadows(cases[i].groundType, map, cases[i].normalMap, &frames[i]);
        if (HasFatalFailure()) return;
    }
    End();
    if (!Start(2)) return;
    map = MakeMap();
    ASSERT_NE(map, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].groundType != 0) continue;
        SCOPED_TRACE(std::string(cases[i].what) + " on Direct3D 11");
        lights_ = cases[i].lights;
        ASSERT_TRUE(SetLight(1.0f));
        std::vector<std::uint32_t> d3d11;
        CastShadows(cases[i].groundType, map, cases[i].normalMap, &d3d11);
        if (HasFatalFailure()) return;
        int compared = 0, bad = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                if (!OnGroundAwayFromEdges(x + 0.5, y + 0.5)) continue;
                const std::size_t at = static_cast<std::size_t>(y) * kScreen + x;
                ++compared;
                if (ChannelDifference(frames[i][at], d3d11[at]) > 3 && ++bad <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                                  << frames[i][at] << " on Direct3D 9, " << d3d11[at]
                                  << " on Direct3D 11";
            }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(compared, 30000);
    }
}

// Unlit (the lighting switch off), a shadow has no lights' part to take away: on both devices the
// standard, toon and toon type 2 grounds look the same with the map in use as without it.
TEST_F(ModelShadowTest, AnUnlitSceneTakesNoShadows) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind == 1 ? "Direct3D 9" : "Direct3D 11");
        if (!Start(kind)) return;
        ShadowMapRecord* map = MakeMap();
        ASSERT_NE(map, nullptr);
        SwitchLighting(0);
        for (int groundType : {0, 1, 2}) {
            SCOPED_TRACE(groundType);
            for (HandleValue& use : ShaderDrawState.ShadowMapUse) use = 0;
            ShaderDrawState.ShadowMapUseCount = 0;
            const Scene scene = BuildScene(groundType);
            const std::vector<std::uint32_t> plain = DrawOnScreen(scene);
            DrawIntoMap(scene);
            UseMap(map);
            const std::vector<std::uint32_t> withMap = DrawOnScreen(scene);
            ASSERT_FALSE(HasFailure());
            int differing = 0;
            for (std::size_t i = 0; i < plain.size(); ++i) differing += plain[i] != withMap[i];
            EXPECT_EQ(differing, 0);
            // The ground is drawn, also where the cube's shadow falls when lit.
            const Point bare = ToScreen({-1.5f, -1.5f, kGroundZ});
            const Point shade = ShadowOnScreen(kCubeCentre);
            for (const Point& at : {bare, shade})
                EXPECT_NE(withMap[static_cast<std::size_t>(at[1]) * kScreen +
                                  static_cast<std::size_t>(at[0])],
                          kBackground);
        }
        End();
    }
}

// A normal-mapped standard ground (lit per pixel) and a toon type 2 ground take the same shadows
// under the same tolerances: in shadow the normal-mapped ground loses the lights' diffuse sum it
// works out per pixel, and toon type 2 the lights' diffuse colours (its gradation read at no
// light), so both look as drawn under a light of no diffuse colour.
TEST_F(ModelShadowTest, NormalMappedAndToonType2GroundsTakeTheShadowsOnDirect3D11) {
    if (!Start(2)) return;
    ShadowMapRecord* map = MakeMap();
    ASSERT_NE(map, nullptr);
    {
        SCOPED_TRACE("normal-mapped ground");
        CastShadows(0, map, true);
        if (HasFatalFailure()) return;
    }
    SCOPED_TRACE("toon type 2 ground");
    CastShadows(2, map);
}

// With a shadow map in use, a list whose shadowed programs the pack does not hold is not drawn
// (the model draw skips it after its message) rather than drawn without the shadow: here the
// toon type 2 ground's shadowed pixel programs are taken out of the decoded pack for the draw.
// The ground is missing where nothing else stands; the cube is drawn.
TEST_F(ModelShadowTest, AShadowedListWithoutItsProgramsIsNotDrawn) {
    if (!Start(2)) return;
    ShadowMapRecord* map = MakeMap();
    ASSERT_NE(map, nullptr);
    const Scene scene = BuildScene(2);
    UseMap(map);
    ASSERT_EQ(G_D3D11_DecodeModelShaderPack(), 1);
    std::vector<std::pair<int, D3D11ShaderCodeSlot>> removed;
    // The shadowed halves of toon type 2's lit pixel families (light count, light combination).
    for (const auto& [start, count] : {std::pair<int, int>{242, 72}, {1956, 120}})
        for (int slot = start + count / 2; slot < start + count; ++slot) {
            removed.emplace_back(slot, D3D11BuiltinShaders.modelSlots[slot]);
            D3D11BuiltinShaders.modelSlots[slot] = D3D11ShaderCodeSlot{nullptr, 0};
        }
    const std::vector<std::uint32_t> frame = DrawOnScreen(scene);
    for (const auto& [slot, code] : removed) D3D11BuiltinShaders.modelSlots[slot] = code;
    const auto at = [&frame](const Vec3& p) {
        const Point s = ToScreen(p);
        return frame[static_cast<std::size_t>(s[1]) * kScreen + static_cast<std::size_t>(s[0])];
    };
    EXPECT_EQ(at({-1.5f, -1.5f, kGroundZ}), kBackground);
    EXPECT_EQ(at({1.5f, -1.5f, kGroundZ}), kBackground);
    EXPECT_NE(at(kCubeCentre), kBackground);
    EXPECT_NE(Log().find("MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました"),
              std::string::npos)
        << Log();
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
