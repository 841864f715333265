// Plain 3D vertices (VERTEX3D) drawn through the Direct3D 11 back end's 3D shader set on a real
// device (Wine drawing with Mesa): a quad turned and moved by the world matrix, unlit and lit by a
// directional light, in its vertex colour or textured with the checker, with linear and
// exponential fog, and lit by a point light, a spot light and all three kinds at once. Every pixel
// is checked against the test's own arithmetic: the quad's corners carried through the world matrix
// and the scenes' orthographic projection (what lies more than a pixel inside is drawn, what lies
// more than a pixel outside is not), the texel the pixel's centre falls on, the fixed-function
// lighting sum at the corners spread over each triangle, and the fog factor.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxHandle.h"
#include "Main/DxMaterialParams.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Batch.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "ModelScenes.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

// The VERTEX3D record: position, normal, diffuse and specular colours (B, G, R, A bytes), two
// sets of texture coordinates.
struct Vertex3D {
    float position[3];
    float normal[3];
    std::uint32_t diffuse, specular;
    float u, v, su, sv;
};
static_assert(sizeof(Vertex3D) == 48);

// The quad: local x from -1 to 1 and y from -0.8 to 0.8 at depth z = 1, facing the camera; the
// world matrix turns it by 30 degrees about z and moves it by (0.2, -0.1).
constexpr float kHalfWidth = 1.0f, kHalfHeight = 0.8f, kDepth = 1.0f;
constexpr float kTurn = 0.5235988f, kMoveX = 0.2f, kMoveY = -0.1f;
constexpr float kMaterialAmbient = 0.5f;

// A light as the test's arithmetic takes it, in the world, which is the view (the camera looks
// along z).
struct TestLight {
    int type;                 // 1 point, 2 spot, 3 directional
    double place[3];          // a point or spot light's position; a directional light's travel
    double direction[3];      // a spot light's direction
    double diffuse, ambient;  // greys
    double attenuation[3];
    double inner, outer;  // a spot light's full cone angles
};

// The directional light travels along (0.6, 0, 0.8): the quad's normal (0, 0, -1) meets it at a
// cosine of 0.8. The point light lies before the quad, off its centre; the spot light behind the
// camera, its outer cone narrower than the quad, so that corners lie outside it.
const TestLight kDirectional{3, {0.6, 0.0, 0.8}, {}, 1.0, 0.2, {1, 0, 0}, 0, 0};
const TestLight kPoint{1, {0.3, 0.2, 0.0}, {}, 0.9, 0.1, {0.4, 0.3, 0.0}, 0, 0};
const TestLight kSpot{2, {-0.2, 0.1, -0.5}, {0, 0, 1}, 0.7, 0.0, {1, 0, 0}, 0.5, 1.4};

struct Scene {
    bool lit = false;
    bool textured = false;
    int fogMode = 0;           // 0 none, 1 exponential, 3 linear
    std::uint32_t colour = 0;  // the vertices' diffuse colour, 0xAARRGGBB
    const char* what = "";
    std::vector<TestLight> lights = {kDirectional};
};

// The world matrix as the device takes it (row vectors: p' = p M).
Matrix4F World() {
    Matrix4F m{};
    const float c = std::cos(kTurn), s = std::sin(kTurn);
    m.m[0][0] = c;
    m.m[0][1] = s;
    m.m[1][0] = -s;
    m.m[1][1] = c;
    m.m[2][2] = 1;
    m.m[3][0] = kMoveX;
    m.m[3][1] = kMoveY;
    m.m[3][3] = 1;
    return m;
}

// The local point under a screen point (the inverse of the projection and the world matrix).
std::array<double, 2> LocalOf(double sx, double sy) {
    const double wx = (sx * 2.0 / kScreen - 1.0) * 2.0 - kMoveX;
    const double wy = (1.0 - sy * 2.0 / kScreen) * 2.0 - kMoveY;
    const double c = std::cos(kTurn), s = std::sin(kTurn);
    return {wx * c + wy * s, -wx * s + wy * c};
}

std::array<double, 3> Channels(std::uint32_t argb) {
    return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0};
}

constexpr std::uint32_t kCheckerA = 0xFFE0C040u, kCheckerB = 0xFF4080E0u;

class D3D11Normal3DTest : public velk_graph_test::GraphFixture {
  protected:
    void TearDown() override {
        if (started_) {
            EndLibrary();
            UninstallD3D11Backend();
            velk_graph_test::ResetToFreshProgramSettings();
        }
        GraphFixture::TearDown();
    }

    bool Start() {
        started_ = true;
        if (!StartModelScene(2, [this] { return Log(); })) return false;
        checker_ = CheckerGraph();
        return checker_ >= 0;
    }

    // The lights of a scene in place of any before, handed to the device.
    static void SetLights(const std::vector<TestLight>& lights) {
        DeleteAllLights();
        if (LightRecord* standard = LookupLight(GraphicsSystemState.Lights.DefaultLight))
            standard->Enabled = 0;
        for (const TestLight& l : lights) {
            LightRecord* r = LookupLight(CreateLightRecord());
            ASSERT_NE(r, nullptr);
            LightParams& p = r->Params;
            p.Type = l.type;
            for (int k = 0; k < 3; ++k) {
                (l.type == 3 ? p.Direction : p.Position)[k] = static_cast<float>(l.place[k]);
                if (l.type == 2) p.Direction[k] = static_cast<float>(l.direction[k]);
                p.Diffuse[k] = static_cast<float>(l.diffuse);
                p.Ambient[k] = static_cast<float>(l.ambient);
                p.Specular[k] = 0.0f;
            }
            p.Attenuation0 = static_cast<float>(l.attenuation[0]);
            p.Attenuation1 = static_cast<float>(l.attenuation[1]);
            p.Attenuation2 = static_cast<float>(l.attenuation[2]);
            p.InnerCone = static_cast<float>(l.inner);
            p.OuterCone = static_cast<float>(l.outer);
            p.Range = 50.0f;
            p.Falloff = 1.0f;
        }
        ApplyLightsToDevice();
    }

    // Draws the scene's quad on the cleared back screen through the back end's vertex-array draw
    // and reads the screen back.
    std::vector<std::uint32_t> Draw(const Scene& scene) {
        if (scene.lit) SetLights(scene.lights);
        ClearDrawTarget(nullptr);
        DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        d.TextureFilter = DX_TEXFILTER_POINT;
        d.FogEnable = scene.fogMode != 0;
        G_D3D11_PrepareDrawSettings((scene.lit ? DRAWPREP_LIGHTING : 0u) |
                                    (scene.fogMode != 0 ? DRAWPREP_FOG : 0u));
        G_D3D11_ApplyFogMode(scene.fogMode);
        G_D3D11_ChangeFogRange(0.0f, 4.0f);
        G_D3D11_ChangeFogColor(0x808080u);
        const Matrix4F world = World();
        G_D3D11_ChangeWorldMatrix(&world);
        // Unless the front end's material is the scene's, the scene hands the device its own.
        if (!frontEndMaterial_) {
            D3D11Material material{};
            for (int i = 0; i < 3; ++i) material.Ambient[i] = kMaterialAmbient;
            material.Diffuse[3] = material.Ambient[3] = 1;
            material.Power = 1;
            G_D3D11_ChangeMaterial(&material);
        }
        if (scene.textured) {
            const GraphHandleRecord* g = LookUpGraphRecord(checker_, 0);
            const GraphTexturePiece& piece = g->Image->Pieces[0];
            // The texture coordinates 0 to 1 span the checker's eight texels.
            EXPECT_EQ(piece.TextureWidth, 8);
            EXPECT_EQ(piece.TextureHeight, 8);
            const auto* t = static_cast<const D3D11TextureData*>(piece.Texture);
            G_D3D11_ChangeDrawTexture(t->Texture, t->View);
        } else {
            G_D3D11_ChangeDrawTexture(nullptr, nullptr);
        }
        G_D3D11_SetupBaseShaderAndBlend();

        const float corners[4][2] = {{-kHalfWidth, kHalfHeight},
                                     {kHalfWidth, kHalfHeight},
                                     {kHalfWidth, -kHalfHeight},
                                     {-kHalfWidth, -kHalfHeight}};
        const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        Vertex3D quad[4];
        for (int i = 0; i < 4; ++i) {
            quad[i] = Vertex3D{{corners[i][0], corners[i][1], kDepth},
                               {0, 0, -1},
                               scene.colour,
                               0xFF000000u,
                               uvs[i][0],
                               uvs[i][1],
                               0,
                               0};
        }
        const Vertex3D list[6] = {quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]};
        const long long before = D3D11DrawCounters.drawCalls;
        EXPECT_EQ(G_D3D11_DrawVertexArray(kBatchVertex3DFull, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
                                          list, 6, 1),
                  0)
            << scene.what << "\n"
            << Log();
        EXPECT_EQ(D3D11DrawCounters.drawCalls - before, 1) << scene.what;
        return ReadModelScreen();
    }

    // The fixed-function lighting of a vertex of the quad at local (x, y), facing the camera:
    // for each light its attenuation 1 / (a0 + a1 d + a2 d^2) and, for a spot light, the factor of
    // the angle rho between its direction and the way to the vertex (1 inside the inner cone, 0
    // outside the outer one, ((cos rho - cos outer/2) / (cos inner/2 - cos outer/2)) between),
    // times its ambient x the material's and its diffuse x the cosine with the normal x the vertex
    // colour.
    static std::array<double, 3> LitVertex(const Scene& scene, double x, double y) {
        const Matrix4F w = World();
        const double p[3] = {x * w.m[0][0] + y * w.m[1][0] + w.m[3][0],
                             x * w.m[0][1] + y * w.m[1][1] + w.m[3][1], kDepth};
        const std::array<double, 3> vertex = Channels(scene.colour);
        double ambient = 0, diffuse = 0;
        for (const TestLight& l : scene.lights) {
            double toLight[3], factor = 1;
            if (l.type == 3) {
                for (int k = 0; k < 3; ++k) toLight[k] = -l.place[k];
            } else {
                for (int k = 0; k < 3; ++k) toLight[k] = l.place[k] - p[k];
                const double d = std::sqrt(toLight[0] * toLight[0] + toLight[1] * toLight[1] +
                                           toLight[2] * toLight[2]);
                for (double& v : toLight) v /= d;
                factor = 1.0 / (l.attenuation[0] + l.attenuation[1] * d + l.attenuation[2] * d * d);
                if (l.type == 2) {
                    const double cosRho =
                        -(toLight[0] * l.direction[0] + toLight[1] * l.direction[1] +
                          toLight[2] * l.direction[2]);
                    const double inner = std::cos(l.inner / 2), outer = std::cos(l.outer / 2);
                    factor *= cosRho >= inner  ? 1.0
                              : cosRho > outer ? (cosRho - outer) / (inner - outer)
                                               : 0.0;
                }
            }
            ambient += l.ambient * kMaterialAmbient * factor;
            diffuse += l.diffuse * std::max(0.0, -toLight[2]) * factor;
        }
        std::array<double, 3> colour{};
        const float* global = D3D11StateCache.globalAmbient;
        for (int c = 0; c < 3; ++c)
            colour[c] = std::min(1.0, global[c] * kMaterialAmbient + ambient + vertex[c] * diffuse);
        return colour;
    }

    // The colour the test works out for a pixel of the quad at local (x, y): lit, the vertices'
    // colours interpolated over the triangle it lies in.
    static std::array<double, 3> Expected(const Scene& scene, double x, double y) {
        std::array<double, 3> colour = Channels(scene.colour);
        if (scene.lit) {
            // The triangles (0, 1, 2) above the diagonal y = -0.8 x and (0, 2, 3) below it.
            const double corners[4][2] = {{-kHalfWidth, kHalfHeight},
                                          {kHalfWidth, kHalfHeight},
                                          {kHalfWidth, -kHalfHeight},
                                          {-kHalfWidth, -kHalfHeight}};
            const int tri[3] = {0, y > -kHalfHeight / kHalfWidth * x ? 1 : 2,
                                y > -kHalfHeight / kHalfWidth * x ? 2 : 3};
            const double* a = corners[tri[0]];
            const double* b = corners[tri[1]];
            const double* c = corners[tri[2]];
            const double area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
            const double wb = ((x - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (y - a[1])) / area;
            const double wc = ((b[0] - a[0]) * (y - a[1]) - (x - a[0]) * (b[1] - a[1])) / area;
            const double weights[3] = {1 - wb - wc, wb, wc};
            colour = {0, 0, 0};
            for (int i = 0; i < 3; ++i) {
                const auto v = LitVertex(scene, corners[tri[i]][0], corners[tri[i]][1]);
                for (int k = 0; k < 3; ++k) colour[k] += weights[i] * v[k];
            }
        }
        if (scene.textured) {
            const int tu = static_cast<int>((x + kHalfWidth) / (2 * kHalfWidth) * 8);
            const int tv = static_cast<int>((kHalfHeight - y) / (2 * kHalfHeight) * 8);
            const std::array<double, 3> texel = Channels((tu + tv) % 2 ? kCheckerA : kCheckerB);
            for (int c = 0; c < 3; ++c) colour[c] *= texel[c];
        }
        if (scene.fogMode != 0) {
            // The fog factor over the depth along the view axis (1): linear from 0 to 4, or
            // e to the minus the density x the depth.
            const double f = scene.fogMode == 3 ? (4.0 - kDepth) / 4.0
                                                : std::exp(-D3D11StateCache.fogDensity * kDepth);
            for (int c = 0; c < 3; ++c) colour[c] = 128.0 / 255.0 + (colour[c] - 128.0 / 255.0) * f;
        }
        return colour;
    }

    // Checks every pixel: outside the quad the background, inside it the worked-out colour within
    // 2 of 255 (the interpolated colours and the unorm conversions round); pixels within a pixel
    // of the quad's edge, and of a texel edge when textured, are left out.
    void ExpectScene(const Scene& scene) {
        SCOPED_TRACE(scene.what);
        const std::vector<std::uint32_t> pixels = Draw(scene);
        if (HasFatalFailure()) return;
        // One screen pixel is 4 / kScreen world units.
        const double pixel = 4.0 / kScreen;
        int inside = 0, wrong = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                const std::uint32_t got = pixels[static_cast<std::size_t>(y) * kScreen + x];
                const auto local = LocalOf(px, py);
                const double depth =
                    std::min(kHalfWidth - std::fabs(local[0]), kHalfHeight - std::fabs(local[1])) /
                    pixel;
                if (depth < -1.0) {
                    if (got != kBackground && ++wrong <= 5)
                        ADD_FAILURE() << "drawn outside at " << x << "," << y;
                    continue;
                }
                if (depth < 1.0) continue;
                if (scene.textured) {
                    const double su = (local[0] + kHalfWidth) / (2 * kHalfWidth) * 8;
                    const double sv = (kHalfHeight - local[1]) / (2 * kHalfHeight) * 8;
                    const double uEdge = std::min(su - std::floor(su), std::ceil(su) - su);
                    const double vEdge = std::min(sv - std::floor(sv), std::ceil(sv) - sv);
                    if (uEdge * (2 * kHalfWidth) / 8 < pixel ||
                        vEdge * (2 * kHalfHeight) / 8 < pixel)
                        continue;
                }
                ++inside;
                const auto want = Expected(scene, local[0], local[1]);
                const auto have = Channels(got);
                for (int c = 0; c < 3; ++c)
                    if (std::fabs(have[c] - want[c]) * 255.0 > 2.0) {
                        if (++wrong <= 5)
                            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": "
                                          << have[c] * 255.0 << " where " << want[c] * 255.0;
                        break;
                    }
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(inside, scene.textured ? 3000 : 7000);
    }

    // Makes the scenes' material the front end's, flagged for the device as a front-end setter
    // flags it; the scenes then leave the device's material to the draw preparation.
    void UseFrontEndMaterial() {
        MaterialData& m = GraphicsSystemState.Material;
        m = MaterialData{};
        for (int i = 0; i < 3; ++i) m.Ambient[i] = kMaterialAmbient;
        m.Diffuse[3] = m.Ambient[3] = 1;
        m.Power = 1;
        MaterialChanged = 1;
        frontEndMaterial_ = true;
    }

    bool started_ = false;
    bool frontEndMaterial_ = false;
    HandleValue checker_ = -1;
};

TEST_F(D3D11Normal3DTest, PlainThreeDVerticesDrawLitAndUnlitTexturedOrNotAndInFog) {
    if (!Start()) return;
    const Scene scenes[] = {
        {false, false, 0, 0xFF3080C0u, "unlit, in the vertex colour"},
        {false, true, 0, 0xFFFFFFFFu, "unlit, textured"},
        {true, false, 0, 0xFFCC9966u, "lit by the directional light"},
        {true, true, 0, 0xFFFFFFFFu, "lit and textured"},
        {true, false, 3, 0xFFCC9966u, "lit, in linear fog"},
        {false, true, 1, 0xFFFFFFFFu, "unlit, textured, in exponential fog"},
        {true, false, 0, 0xFFCC9966u, "lit by a point light", {kPoint}},
        {true, false, 0, 0xFFCC9966u, "lit by a spot light", {kSpot}},
        {true,
         false,
         0,
         0xFF99CCFFu,
         "lit by directional, spot and point lights",
         {kPoint, kDirectional, kSpot}},
    };
    for (const Scene& s : scenes) {
        ExpectScene(s);
        if (HasFatalFailure()) return;
    }
    // The pack's objects were made for these draws and bound: the last draw's vertex shader is
    // the 3D set's for a directional, a spot and a point light in slots 0, 1 and 2, without fog.
    const ID3D11VertexShader* last = D3D11BuiltinShaders.normal3D.perVertexVertex[14];
    EXPECT_NE(last, nullptr);
    EXPECT_EQ(D3D11StateCache.vertexShader, last);
}

// A model's material stays with the model: a lit quad drawn after a model is lit by the front
// end's material, not by what the model's meshes left on the device (a cube's bright emissive,
// ambient and highlight; a toon sphere's outline, whose flat colour is the last material sent).
TEST_F(D3D11Normal3DTest, ALitDrawAfterAModelIsLitByTheFrontEndsMaterial) {
    if (!Start()) return;
    UseFrontEndMaterial();
    const Scene lit{true, false, 0, 0xFFCC9966u, "lit by the front end's material"};
    ExpectScene(lit);
    if (HasFatalFailure()) return;
    struct Case {
        const char* what;
        MeshSpec spec;
    };
    const Case cases[] = {{"after a cube", Cube()}, {"after a toon sphere", ToonSphere()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltModel built = Build(c.spec, checker_);
        ModelMaterial* material = built.record->Meshes[0].Material;
        for (int i = 0; i < 3; ++i) {
            material->Emissive[i] = 0.4f;
            material->Ambient[i] = 1.0f;
            material->Specular[i] = 1.0f;
        }
        material->Power = 4.0f;
        material->OutlineColor[0] = 1.0f;
        ASSERT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
        ASSERT_EQ(DrawModelNow(built.record), 0);
        ExpectScene(lit);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
