// Models drawn on a real Direct3D 11 device (Wine drawing with Mesa), from the records the test
// builds: the lit, textured cube (a rigid mesh), the strip of two bones bent by 90 degrees
// (four-bone skinning), the toon sphere with its outline and the free-bone quad skinned on the
// processor that the Direct3D 9 model test draws, the cube under point and spot lights and in
// fog, and the toon sphere as toon type 2 with a sphere map. The pixels read back are checked
// against the test's own projection of the vertices (what lies more than a pixel inside the
// projected outline is drawn, what lies more than a pixel outside is not), against the same scene
// drawn on Direct3D 9, and against the reviewed frames kept as fixtures.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxHandle.h"
#include "Main/DxMask.h"
#include "Main/DxModel.h"
#include "Main/DxModelDraw.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "ModelScenes.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

struct Frame {
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    bool modelShader = false;  // the last list was drawn with a model pack shader (Direct3D 9:
                               // with any vertex shader, which only the model programs are here)
    long long drawCalls = 0;   // device draw calls of the model draw
};

class D3D11ModelDrawTest : public velk_graph_test::GraphFixture {
  protected:
    // Starts the library on the given device kind (1 Direct3D 9, 2 Direct3D 11) with the test's
    // camera and one directional light; false without that device.
    bool Start(int kind) {
        if (!StartModelScene(kind, [this] { return Log(); })) return false;
        DeleteAllLights();
        EXPECT_GE(CreateDirectionalLight(Vector3F{0.3f, -0.4f, 1.0f}), 0);
        ApplyLightsToDevice();
        return true;
    }

    void End(int kind) { EndModelScene(kind); }

    static bool ModelVertexShaderBound() {
        const ID3D11VertexShader* bound = D3D11StateCache.vertexShader;
        if (bound == nullptr) return false;
        for (const ID3D11VertexShader* v : D3D11BuiltinShaders.modelVertex)
            if (v == bound) return true;
        return false;
    }

    // Draws the model on a cleared back screen of the device kind and reads it back; `scene`
    // changes the lights and fog of the start first.
    // On Direct3D 9 without `shaders` the model drawing is left to the fixed function.
    Frame Render(const MeshSpec& spec, int kind, const std::function<void()>& scene = nullptr,
                 bool shaders = true) {
        Frame frame;
        if (!Start(kind)) {
            End(kind);
            return frame;
        }
        if (kind == 1 && !shaders) GraphicsSystemState.ShadersUsable = 0;
        if (scene) scene();
        ClearDrawTarget(nullptr);
        BuiltModel built = Build(spec, CheckerGraph());
        EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
        const long long before = D3D11DrawCounters.drawCalls;
        EXPECT_EQ(DrawModelNow(built.record), 0);
        if (kind == 2) {
            frame.modelShader = ModelVertexShaderBound();
            frame.drawCalls = D3D11DrawCounters.drawCalls - before;
        } else {
            frame.modelShader = D3D9StateCache.vertexShader != nullptr;
        }
        frame.pixels = ReadModelScreen();
        End(kind);
        return frame;
    }

    // How far a point lies inside a convex polygon (negative: outside).
    static double SignedDepth(const std::vector<std::array<double, 2>>& poly, double x, double y) {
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

    void ExpectCoverage(const Frame& f,
                        const std::vector<std::vector<std::array<double, 2>>>& shapes,
                        const char* what) {
        int wrong = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                double inside = -1e9;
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

    static int ChannelDifference(std::uint32_t a, std::uint32_t b) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(static_cast<int>(a >> shift & 0xFF) -
                                             static_cast<int>(b >> shift & 0xFF)));
        return worst;
    }

    // Pixels of a, away from the projected triangles' edges, that match no pixel of b at most one
    // pixel away (both ways along each axis) within the tolerance per channel.
    static int Unmatched(const Frame& a, const Frame& b, int tolerance,
                         const std::vector<std::vector<std::array<double, 2>>>& shapes) {
        return Unmatched(a, b, tolerance, [&shapes](int x, int y) {
            for (const auto& poly : shapes)
                if (std::fabs(SignedDepth(poly, x + 0.5, y + 0.5)) <= 1.0) return true;
            return false;
        });
    }

    // The same for the pixels that `skip` does not leave out.
    static int Unmatched(const Frame& a, const Frame& b, int tolerance,
                         const std::function<bool(int x, int y)>& skip) {
        int bad = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                if (skip(x, y)) continue;
                const std::uint32_t p = a.pixels[static_cast<std::size_t>(y) * kScreen + x];
                bool matched = false;
                for (int dy = -1; dy <= 1 && !matched; ++dy)
                    for (int dx = -1; dx <= 1 && !matched; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= kScreen || ny >= kScreen) continue;
                        matched = ChannelDifference(
                                      p, b.pixels[static_cast<std::size_t>(ny) * kScreen + nx]) <=
                                  tolerance;
                    }
                if (!matched) ++bad;
            }
        return bad;
    }
};

// Every scene: drawn with the model shaders in one call per list, covering their projected
// triangles, and as Direct3D 9's model shaders draw them. Both back ends light per vertex with
// the same formula in single precision and store 8-bit results, so a channel may differ by
// rounding (3 of 255). Direct3D 9 puts pixel centres on whole coordinates and Wine moves its
// geometry by half a pixel to draw it like Direct3D 11, so the point-sampled checker's texel
// edges may land one pixel apart: every pixel of each frame must match, within 3 per channel, a
// pixel at most one away in the other. Pixels within a pixel of a projected edge are left to the
// coverage check: there the two rasterisers' centres may put a pixel on either side.
TEST_F(D3D11ModelDrawTest, TheScenesMatchTheirProjectionAndDirect3D9) {
    struct Scene {
        const char* what;
        MeshSpec spec;
        const char* fixture;
    };
    const Scene scenes[] = {{"cube", Cube(), "cube-d3d11"},
                            {"strip", BentStrip(), "strip-d3d11"},
                            {"free-bone quad", FreeBoneQuad(), "free-bone-d3d11"}};
    for (const Scene& s : scenes) {
        const Frame d3d11 = Render(s.spec, 2);
        if (HasFailure()) return;
        EXPECT_TRUE(d3d11.modelShader) << s.what;
        EXPECT_EQ(d3d11.drawCalls, 1) << s.what;
        ExpectCoverage(d3d11, ProjectedTriangles(s.spec), s.what);
        ExpectReviewedModelFrame(d3d11.pixels, s.fixture);
        const Frame d3d9 = Render(s.spec, 1);
        if (HasFailure()) return;
        const auto shapes = ProjectedTriangles(s.spec);
        EXPECT_EQ(Unmatched(d3d11, d3d9, 3, shapes), 0) << s.what;
        EXPECT_EQ(Unmatched(d3d9, d3d11, 3, shapes), 0) << s.what;
    }
}

// The toon sphere's outline pass: its back faces pushed out by 0.1 (5 pixels) make a ring of the
// outline colour (0, 0.25, 1; 0.25 x 255 rounded by the device to 64) from radius 50 to 55 and
// nothing beyond.
TEST_F(D3D11ModelDrawTest, TheToonSphereHasItsOutlineRing) {
    const Frame f = Render(ToonSphere(), 2);
    if (HasFailure()) return;
    const auto isOutline = [](std::uint32_t p) {
        return (p >> 16 & 0xFF) == 0 && std::abs(static_cast<int>(p >> 8 & 0xFF) - 0x40) <= 1 &&
               (p & 0xFF) == 0xFF;
    };
    int ring = 0, ringTotal = 0, beyond = 0;
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x) {
            const double r = std::hypot(x + 0.5 - 100.0, y + 0.5 - 100.0);
            const std::uint32_t p = f.pixels[static_cast<std::size_t>(y) * kScreen + x];
            if (r > 51.5 && r < 53.5) {
                ++ringTotal;
                ring += isOutline(p);
            }
            beyond += r > 57.0 && p != kBackground;
        }
    EXPECT_GT(ringTotal, 0);
    EXPECT_EQ(ring, ringTotal);
    EXPECT_EQ(beyond, 0) << "pixels drawn beyond the outline";
}

// The toon sphere's main pass: the toon pixel shader reads the default gradations at the toon
// coordinates the vertex shader works out as the fixed function works them out on the processor,
// so the sphere shows the four steps of the default ramp where Direct3D 9 (whose model shaders
// leave toon materials to the fixed function) shows them, and its frame is the reviewed one. The
// steps are grey levels 0x55 apart, so a pixel either matches within rounding (3 of 255) or lies
// on another step; a step's edge may cross the pixel grid one pixel apart on the two devices, and
// pixels within two pixels of the silhouette and of the outline's rim are left out.
TEST_F(D3D11ModelDrawTest, TheToonSphereIsDrawnAsDirect3D9DrawsIt) {
    const MeshSpec sphere = ToonSphere();
    const Frame d3d11 = Render(sphere, 2);
    if (HasFailure()) return;
    EXPECT_TRUE(d3d11.modelShader);
    EXPECT_EQ(d3d11.drawCalls, 2);  // the main and the outline pass
    const Frame d3d9 = Render(sphere, 1);
    if (HasFailure()) return;
    const auto rims = [](int x, int y) {
        const double r = std::hypot(x + 0.5 - 100.0, y + 0.5 - 100.0);
        return std::fabs(r - 50.0) <= 2.0 || std::fabs(r - 55.0) <= 2.0;
    };
    EXPECT_EQ(Unmatched(d3d11, d3d9, 3, rims), 0);
    EXPECT_EQ(Unmatched(d3d9, d3d11, 3, rims), 0);
    // Inside the silhouette only the ramp's grey steps (0x55 apart) and the outline colour's
    // absence: four distinct levels, no pixel of the background.
    int steps[4] = {};
    for (int y = 0; y < kScreen; ++y)
        for (int x = 0; x < kScreen; ++x) {
            if (std::hypot(x + 0.5 - 100.0, y + 0.5 - 100.0) > 47.0) continue;
            const std::uint32_t p = d3d11.pixels[static_cast<std::size_t>(y) * kScreen + x];
            const int grey = static_cast<int>(p & 0xFF);
            EXPECT_EQ(p, static_cast<std::uint32_t>(grey * 0x010101)) << x << "," << y;
            if (grey % 0x55 == 0) ++steps[grey / 0x55];
        }
    for (int k = 1; k < 4; ++k) EXPECT_GT(steps[k], 0) << "step " << k;
    ExpectReviewedModelFrame(d3d11.pixels, "toon-d3d11");
}

// A model drawn while the mask layer is on goes through the mask as every other draw does, on
// both devices: a layer filled with 0 lets the whole cube through, the same pixels as the cube
// drawn without a mask (the mask's copy and write-back are exact), and a layer filled with 1
// keeps all of it out. The model's bracket stays open after its draw and closes when masking is
// switched off; a device that drew the model into the mask's work texture without the bracket
// loses it, and the screen stays the background.
TEST_F(D3D11ModelDrawTest, AModelDrawnUnderTheMaskLayerGoesThroughTheMask) {
    const MeshSpec cube = Cube();
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind == 1 ? "Direct3D 9" : "Direct3D 11");
        const Frame plain = Render(cube, kind);
        if (HasFailure()) return;
        int drawn = 0;
        for (std::uint32_t p : plain.pixels) drawn += p != kBackground;
        ASSERT_GT(drawn, 1000);
        for (int fill : {0, 1}) {
            SCOPED_TRACE(fill);
            ASSERT_TRUE(Start(kind));
            ClearDrawTarget(nullptr);
            ASSERT_EQ(CreateMaskLayer(), 0);
            ASSERT_EQ(FillMaskLayer(fill), 0);
            BuiltModel built = Build(cube, CheckerGraph());
            EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
            EXPECT_EQ(DrawModelNow(built.record), 0);
            SetMaskLayerActive(0);
            const std::vector<std::uint32_t> masked = ReadModelScreen();
            End(kind);
            if (fill == 0) {
                EXPECT_EQ(masked, plain.pixels);
            } else {
                EXPECT_EQ(masked, std::vector<std::uint32_t>(masked.size(), kBackground));
            }
        }
    }
}

// A screen-mode change ends the graphics and starts them afresh on a new device; it deletes the
// models and keeps their bases. The bases' buffers went with the old device and are made again on
// the new one, so a model made afterwards from a kept base draws through the model programs,
// pixel for pixel as one drew before the change: the textured cube and the untextured bent strip
// (four-bone skinning, wearing the module's white graph, which went with the old graphs too) on
// each device. The two frames come from the same device kind and settings, so they match within
// rounding (3 of 255), a pixel at most one apart as the other comparisons of this file allow.
// Left without buffers, a base draws nothing on Direct3D 11 and falls back to the fixed function
// on Direct3D 9. The device rebuild of a loss keeps the models too, and they draw on alike.
TEST_F(D3D11ModelDrawTest, AModelBaseKeptThroughAScreenModeChangeDrawsAsBefore) {
    const MeshSpec specs[2] = {Cube(), BentStrip()};
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind == 1 ? "Direct3D 9" : "Direct3D 11");
        if (!Start(kind)) {
            End(kind);
            return;
        }
        BuiltModel built[2];
        for (int i = 0; i < 2; ++i) built[i] = Build(specs[i], i == 0 ? CheckerGraph() : -1);
        for (const BuiltModel& b : built) ASSERT_EQ(SetupModelBaseVertexBuffers(b.base, 0), 0);
        const auto draw = [&](const BuiltModel* models, bool* programs) {
            ClearDrawTarget(nullptr);
            *programs = true;
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(DrawModelNow(models[i].record), 0);
                *programs = *programs && (kind == 2 ? ModelVertexShaderBound()
                                                    : D3D9StateCache.vertexShader != nullptr);
            }
            Frame f;
            f.pixels = ReadModelScreen();
            return f;
        };
        bool programsBefore = false, programsAfter = false;
        const Frame before = draw(built, &programsBefore);
        EXPECT_TRUE(programsBefore);
        int drawn = 0;
        for (std::uint32_t p : before.pixels) drawn += p != kBackground;
        EXPECT_GT(drawn, 1000);

        ASSERT_EQ(RunScreenModeChange(kScreen, kScreen, 32, 1, 0, 0), 0) << Log();
        ASSERT_EQ(GraphicsBackendKind,
                  kind == 2 ? DX_GRAPHICS_BACKEND_D3D11 : DX_GRAPHICS_BACKEND_D3D9)
            << Log();
        // The new graphics start from the default camera and light.
        ApplySceneCamera();
        DeleteAllLights();
        EXPECT_GE(CreateDirectionalLight(Vector3F{0.3f, -0.4f, 1.0f}), 0);
        ApplyLightsToDevice();
        BuiltModel again[2];
        for (int i = 0; i < 2; ++i)
            again[i] = AddModel(built[i].base, specs[i], i == 0 ? CheckerGraph() : -1);
        const Frame after = draw(again, &programsAfter);
        EXPECT_TRUE(programsAfter);
        EXPECT_EQ(Unmatched(after, before, 3, [](int, int) { return false; }), 0);
        EXPECT_EQ(Unmatched(before, after, 3, [](int, int) { return false; }), 0);

        // The device rebuild after a loss keeps the models themselves, and they draw on alike.
        ASSERT_EQ(RebuildGraphicsSystem(0, -1, -1, -1, -1), 0) << Log();
        bool programsRebuilt = false;
        const Frame rebuilt = draw(again, &programsRebuilt);
        EXPECT_TRUE(programsRebuilt);
        EXPECT_EQ(Unmatched(rebuilt, before, 3, [](int, int) { return false; }), 0);
        EXPECT_EQ(Unmatched(before, rebuilt, 3, [](int, int) { return false; }), 0);
        End(kind);
    }
}

// A base outlives a change of device kind (a screen-mode change whose Direct3D 11 start fails goes
// on with Direct3D 9). Once its free-bone quad has been drawn on Direct3D 11, the list's
// Direct3D 9 vertex copy is built from the mesh as on a base never drawn there, byte for byte, and
// the base still draws the same quad on Direct3D 11 again (exact: same device, same input).
TEST_F(D3D11ModelDrawTest, AFreeBoneBaseDrawnOnDirect3D11KeepsItsDirect3D9CopyFree) {
    if (!Start(2)) {
        End(2);
        return;
    }
    const auto fixedCopy = [](ModelBaseTriangleList& list) {
        std::vector<std::uint8_t> bytes;
        if (!ModelBuildFixedFunctionVertices(&list)) return bytes;
        const auto* p = static_cast<const std::uint8_t*>(list.FixedVertices);
        bytes.assign(p, p + static_cast<std::size_t>(list.VertexCount) * list.FixedVertexSize);
        return bytes;
    };
    const auto listOf = [](const BuiltModel& b) -> ModelBaseTriangleList& {
        return b.record->Base->TriangleLists[0];
    };
    const BuiltModel fresh = Build(FreeBoneQuad(), CheckerGraph());
    const std::vector<std::uint8_t> expected = fixedCopy(listOf(fresh));
    ASSERT_FALSE(expected.empty());

    const BuiltModel drawn = Build(FreeBoneQuad(), CheckerGraph());
    ASSERT_EQ(SetupModelBaseVertexBuffers(drawn.base, 0), 0);
    std::vector<std::uint32_t> first;
    for (int pass = 0; pass < 2; ++pass) {
        ClearDrawTarget(nullptr);
        EXPECT_EQ(DrawModelNow(drawn.record), 0);
        const std::vector<std::uint32_t> pixels = ReadModelScreen();
        if (pass == 0)
            first = pixels;
        else
            EXPECT_EQ(pixels, first);
    }
    EXPECT_GT(
        std::count_if(first.begin(), first.end(), [](std::uint32_t p) { return p != kBackground; }),
        1000);
    EXPECT_EQ(fixedCopy(listOf(drawn)), expected);
    End(2);
}

// The cube under point and spot lights (alone, with a directional light in the three light slots
// at once, and four lights, which take the shaders of more than three lights; Direct3D 9 draws
// those with its six-light programs, per pixel) and in fog of each mode: lit and fogged per
// vertex by the model vertex shader as Direct3D 9's fixed function and its three-light programs
// light and fog it. The lights' colours and the fog's
// blend are worked out in single precision on both and interpolated, so a channel may round apart
// (3 of 255) as above.
TEST_F(D3D11ModelDrawTest, PointAndSpotLightsAndFogDrawAsDirect3D9DrawsThem) {
    const auto light = [](int type, Vector3F position, Vector3F direction) {
        const HandleValue h = CreateLightRecord();
        LightRecord* r = LookupLight(h);
        ASSERT_NE(r, nullptr);
        r->Params.Type = type;
        const float p[3] = {position.x, position.y, position.z};
        const float d[3] = {direction.x, direction.y, direction.z};
        std::memcpy(r->Params.Position, p, 12);
        std::memcpy(r->Params.Direction, d, 12);
        r->Params.Attenuation0 = 0.2f;
        r->Params.Attenuation1 = 0.25f;
        r->Params.Attenuation2 = 0.05f;
        r->Params.InnerCone = 0.6f;
        r->Params.OuterCone = 1.4f;
        r->Params.Falloff = 1.0f;
    };
    // Fog of the mode (the exponential modes at the devices' density of 1) in a blue-grey.
    const auto fog = [](int mode, float start, float end) {
        GraphicsSystemState.DrawSettings.FogMode = mode;
        GraphicsSystemState.DrawSettings.FogStart = start;
        GraphicsSystemState.DrawSettings.FogEnd = end;
        Backend_ApplyFogMode(mode);
        Backend_ApplyFogColor(0x3060C0);
        Backend_ApplyFogRange(start, end);
        SwitchFog(1);
    };
    // Vertex fog is worked out per vertex and interpolated, as Direct3D 9 defines it and the
    // model shader does; Wine's fixed function works the exponential modes out per pixel from the
    // interpolated distance, which lies up to this far off on the cube's large faces.
    constexpr int kPerPixelFog = 24;
    struct Case {
        const char* what;
        std::function<void()> scene;
        float depth;  // the cube's distance along the view axis (fog needs it in front)
        int tolerance = 3;
        int lights = 2;  // lights handed to the device, the standard light's and the start's
                         // included
        // Direct3D 9's programs of more than three lights light each pixel: under point and spot
        // lights their colours are not those interpolated from the vertices, which Direct3D 11
        // and the fixed function draw (the six-light programs are held to the test's arithmetic
        // by the Direct3D 9 model test instead).
        bool perPixel = false;
    };
    const Case cases[] = {
        {"point light",
         [&] {
             DeleteAllLights();
             light(1, {-1.0f, 1.0f, -2.0f}, {0, 0, 1});
             ApplyLightsToDevice();
         },
         0},
        {"spot light",
         [&] {
             DeleteAllLights();
             light(2, {0.3f, 0.2f, -2.5f}, {0, 0, 1});
             ApplyLightsToDevice();
         },
         0},
        {"directional, spot and point lights",
         [&] {
             light(2, {0.3f, 0.2f, -2.5f}, {0, 0, 1});
             light(1, {-1.0f, 1.0f, -2.0f}, {0, 0, 1});
             ApplyLightsToDevice();
         },
         0, 3, 4, true},
        {"two directional, a spot and a point light",
         [&] {
             EXPECT_GE(CreateDirectionalLight(Vector3F{-0.6f, 0.3f, 1.0f}), 0);
             light(2, {0.3f, 0.2f, -2.5f}, {0, 0, 1});
             light(1, {-1.0f, 1.0f, -2.0f}, {0, 0, 1});
             ApplyLightsToDevice();
         },
         0, 3, 5, true},
        {"four directional lights",
         [&] {
             EXPECT_GE(CreateDirectionalLight(Vector3F{-0.6f, 0.3f, 1.0f}), 0);
             EXPECT_GE(CreateDirectionalLight(Vector3F{0.6f, 0.3f, 1.0f}), 0);
             EXPECT_GE(CreateDirectionalLight(Vector3F{0.0f, 0.8f, 0.2f}), 0);
             ApplyLightsToDevice();
         },
         0, 3, 5},
        {"linear fog", [&] { fog(3, 1.0f, 6.0f); }, 3.0f},
        {"exponential fog", [&] { fog(1, 0.0f, 1.0f); }, 1.5f, kPerPixelFog},
        {"squared exponential fog", [&] { fog(2, 0.0f, 1.0f); }, 1.5f, kPerPixelFog},
    };
    for (const Case& c : cases) {
        MeshSpec cube = Cube();
        cube.frame.m[2][3] = c.depth;
        const Frame d3d11 = Render(cube, 2, c.scene);
        if (HasFailure()) return;
        EXPECT_TRUE(d3d11.modelShader) << c.what;
        ExpectCoverage(d3d11, ProjectedTriangles(cube), c.what);
        const Frame d3d9 = Render(cube, 1, c.scene);
        if (HasFailure()) return;
        // Direct3D 9 draws through its model programs: up to three lights through the
        // three-light programs, more through the six-light ones.
        EXPECT_TRUE(d3d9.modelShader) << c.what;
        const Frame fixed = Render(cube, 1, c.scene, false);
        if (HasFailure()) return;
        EXPECT_FALSE(fixed.modelShader) << c.what;
        const auto shapes = ProjectedTriangles(cube);
        EXPECT_EQ(Unmatched(d3d11, fixed, c.tolerance, shapes), 0) << c.what;
        EXPECT_EQ(Unmatched(fixed, d3d11, c.tolerance, shapes), 0) << c.what;
        if (!c.perPixel) {
            EXPECT_EQ(Unmatched(d3d11, d3d9, c.tolerance, shapes), 0) << c.what;
            EXPECT_EQ(Unmatched(d3d9, d3d11, c.tolerance, shapes), 0) << c.what;
            EXPECT_EQ(Unmatched(fixed, d3d9, c.tolerance, shapes), 0) << c.what;
            EXPECT_EQ(Unmatched(d3d9, fixed, c.tolerance, shapes), 0) << c.what;
        }
        WriteModelFrame(d3d11.pixels, std::string("lights-") + c.what + "-d3d11");
        WriteModelFrame(d3d9.pixels, std::string("lights-") + c.what + "-d3d9");
    }
}

// A second diffuse layer on the lit cube, of each blend type (blended in by its alpha, added,
// multiplied, multiplied twice), read through the second texture set: drawn by the model pixel
// shader as Direct3D 9's fixed-function stages draw it (its model shaders leave second layers to
// the fixed function), within rounding and a texel edge a pixel apart as above.
TEST_F(D3D11ModelDrawTest, ASecondDiffuseLayerBlendsAsDirect3D9BlendsIt) {
    // The bottom face is seen at a grazing angle, where the layer's texels (its u and v swapped)
    // are about a pixel high: there a texel edge a pixel apart may leave no neighbour that
    // matches, on a few pixels.
    constexpr int kGrazingTexels = 8;
    for (int blend = 0; blend <= 3; ++blend) {
        MeshSpec cube = Cube();
        cube.secondLayer = blend;
        const Frame d3d11 = Render(cube, 2);
        if (HasFailure()) return;
        EXPECT_TRUE(d3d11.modelShader) << blend;
        const Frame d3d9 = Render(cube, 1);
        if (HasFailure()) return;
        const auto shapes = ProjectedTriangles(cube);
        EXPECT_LE(Unmatched(d3d11, d3d9, 3, shapes), kGrazingTexels) << blend;
        EXPECT_LE(Unmatched(d3d9, d3d11, 3, shapes), kGrazingTexels) << blend;
        // The layer shows: the frame differs from the cube without it.
        EXPECT_GT(Unmatched(d3d11, Render(Cube(), 2), 3, shapes), 1000) << blend;
        WriteModelFrame(d3d11.pixels, "layer-" + std::to_string(blend) + "-d3d11");
        WriteModelFrame(d3d9.pixels, "layer-" + std::to_string(blend) + "-d3d9");
    }
}

// ---- Toon type 2 ----

// The sphere map's 8 x 8 texels: red rising along u, green falling along v, blue fixed; for the
// added map a quarter as bright, so that little saturates.
std::uint32_t SphereTexel(int x, int y, bool dim) {
    const int r = 0x30 + 0x1C * x, g = 0xF8 - 0x1C * y, b = 0xA0;
    const int k = dim ? 4 : 1;
    return static_cast<std::uint32_t>(r / k << 16 | g / k << 8 | b / k);
}

HandleValue SphereGraph(bool dim) {
    return GraphOf(8, 8, [dim](int x, int y) { return 0xFF000000u | SphereTexel(x, y, dim); });
}

// The toon sphere as a toon type 2 material: sphere map none (0), multiplied (2) or added (1);
// with the test's gradation multiplied, or the default one.
MeshSpec ToonType2Sphere(int sphereBlend, bool ownGradation) {
    MeshSpec s = ToonSphere();
    s.materialType = 2;
    if (ownGradation) {
        s.toonGradation = GradationGraph;
        s.toonDiffuseGradBlend = 2;
    }
    if (sphereBlend != 0) {
        s.sphereMap = [dim = sphereBlend == 1] { return SphereGraph(dim); };
        s.sphereBlend = static_cast<float>(sphereBlend);
    }
    return s;
}

// Toon type 2 under one directional light: on Direct3D 11 as Direct3D 9's fixed function
// draws it from its processor lighting (its model shaders leave toon materials to the fixed
// function), with the sphere map absent, multiplied and added and the test's gradation
// multiplied (the blend that the Direct3D 11 programs draw for every blend). The fixed function
// takes the vertex colours as bytes cut down from the lit values and each stage's result as the
// device rounds it, Direct3D 11 keeps floats to the end: a channel may differ by rounding (3 of
// 255). The point-sampled sphere map's and gradation's texel edges may cross the pixel grid one
// pixel apart, as the tests above allow; where a gradation step's edge crosses a sphere-map
// texel's corner, the three edges may move apart in different directions and leave a pixel no
// neighbour that matches (two pixels of the sphere under the multiplied map). The rims of the
// silhouette and of the outline are left out.
TEST_F(D3D11ModelDrawTest, ToonType2DrawsAsDirect3D9DrawsIt) {
    constexpr int kTexelCorners = 4;
    const auto rims = [](int x, int y) {
        const double r = std::hypot(x + 0.5 - 100.0, y + 0.5 - 100.0);
        return std::fabs(r - 50.0) <= 2.0 || std::fabs(r - 55.0) <= 2.0;
    };
    // The sphere-map blend; with a specular highlight (a grey material specular of power 12; the
    // sphere moved in front of the eye, which the lighting puts at the view's origin), added as
    // the fixed function adds it, without a gradation. The highlight is shown without a sphere map:
    // its steep slope next to a sphere-map texel's edge a pixel apart would leave more than
    // rounding between neighbours.
    const std::pair<int, bool> cases[] = {{0, false}, {2, false}, {1, false}, {0, true}};
    for (const auto& [blend, shiny] : cases) {
        MeshSpec sphere = ToonType2Sphere(blend, true);
        if (shiny) {
            for (int k = 0; k < 3; ++k) sphere.specular[k] = 0.6f;
            sphere.power = 12.0f;
            sphere.frame.m[2][3] = 3.0f;
        }
        const std::string what = "sphere map " + std::to_string(blend) + (shiny ? ", shiny" : "");
        const Frame d3d11 = Render(sphere, 2, DefaultLightOnly);
        if (HasFailure()) return;
        EXPECT_TRUE(d3d11.modelShader) << what;
        EXPECT_EQ(d3d11.drawCalls, 2) << what;  // the main and the outline pass
        const Frame d3d9 = Render(sphere, 1, DefaultLightOnly);
        if (HasFailure()) return;
        EXPECT_TRUE(d3d9.modelShader) << what;
        EXPECT_LE(Unmatched(d3d11, d3d9, 3, rims), kTexelCorners) << what;
        EXPECT_LE(Unmatched(d3d9, d3d11, 3, rims), kTexelCorners) << what;
        const std::string name = "toon2-sphere" + std::to_string(blend) + (shiny ? "-shiny" : "");
        WriteModelFrame(d3d9.pixels, name + "-fixed");
        if (blend == 2 && !shiny)
            ExpectReviewedModelFrame(d3d11.pixels, "toon2-d3d11");
        else
            WriteModelFrame(d3d11.pixels, name + "-d3d11");
    }
}

// Toon type 2 on Direct3D 11 against the test's own arithmetic, with the default gradation
// (white for toon type 2: the colour is not shaded) and with the test's: at points of the sphere
// where the unit sphere's normal N (the pixel's centre lifted onto the sphere, towards the camera)
// puts the sphere-map coordinates (N.x / 2 + 1/2, 1/2 - N.y / 2) and the intensity, the sum of
// -N . L over the lights (L a light's unit direction), at least a third of a texel from a texel's
// edge, the colour is
//   (the diffuse colour x the sum of the lights' diffuse + of their ambient x the material's
//   ambient) x or + the sphere-map texel, x the gradation's texel.
// Under the default light alone (the programs of a light combination) and under four lights (those
// of a light count); unlit, the vertex colour (white) at the gradation's top, without the sphere
// map (the unlit family has no sphere-map key).
// The sphere is a mesh of 15-degree facets, whose interpolated normals lie within about 0.01 of
// the sphere's; the points lie within 40 pixels of the centre (0.8 of the radius), where that
// keeps them in their texels. Within 3 of 255: the light's colours and the interpolation in
// single precision, the result rounded to 8 bits. The silhouette: everything within 49 pixels of
// the centre is drawn.
TEST_F(D3D11ModelDrawTest, ToonType2MatchesItsArithmetic) {
    struct Light {
        double direction[3];  // unit
        double diffuse;       // the grey of its diffuse colour
    };
    struct Case {
        const char* what;
        int sphereBlend;
        bool ownGradation;
        std::function<void()> scene;
        std::vector<Light> lights;  // none: unlit
    };
    const double third = 1.0 / std::sqrt(3.0);
    const Light defaultLight{{third, -third, third}, 1.0};
    const double tilted[3][3] = {{-0.6, 0.3, 1.0}, {0.6, 0.3, 1.0}, {0.0, 0.8, 0.2}};
    std::vector<Light> four = {defaultLight};
    for (const auto& d : tilted) {
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        four.push_back({{d[0] / length, d[1] / length, d[2] / length}, 0.25});
    }
    const auto fourLights = [&tilted] {
        DeleteAllLights();
        for (const auto& d : tilted) {
            LightRecord* r = LookupLight(CreateDirectionalLight(Vector3F{
                static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])}));
            ASSERT_NE(r, nullptr);
            for (int k = 0; k < 3; ++k) r->Params.Diffuse[k] = 0.25f;
        }
        ApplyLightsToDevice();
    };
    const Case cases[] = {
        {"default gradation", 0, false, DefaultLightOnly, {defaultLight}},
        {"default gradation, sphere map multiplied", 2, false, DefaultLightOnly, {defaultLight}},
        {"own gradation, sphere map added", 1, true, DefaultLightOnly, {defaultLight}},
        {"own gradation, sphere map multiplied", 2, true, DefaultLightOnly, {defaultLight}},
        {"own gradation, four lights", 0, true, fourLights, four},
        {"unlit", 2, true, [] { SwitchLighting(0); }, {}},
    };
    const MeshSpec plain = ToonSphere();
    for (const Case& c : cases) {
        // Unlit: the vertex colour (white) at the top of the gradation, no sphere map.
        double flat[3] = {1.0, 1.0, 1.0};
        if (!c.lights.empty()) {
            double diffuse = 0, ambient = 0;
            for (const Light& l : c.lights) {
                diffuse += l.diffuse;
                ambient += 0.33 * plain.ambient[0];
            }
            for (int k = 0; k < 3; ++k)
                flat[k] = std::min(1.0, plain.diffuse[k] * diffuse + ambient);
        }
        const int sphereBlend = c.lights.empty() ? 0 : c.sphereBlend;
        const Frame f = Render(ToonType2Sphere(c.sphereBlend, c.ownGradation), 2, c.scene);
        if (HasFailure()) return;
        EXPECT_TRUE(f.modelShader) << c.what;
        int checked = 0, wrong = 0, undrawn = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                const double px = x + 0.5 - 100.0, py = y + 0.5 - 100.0;
                const std::uint32_t p = f.pixels[static_cast<std::size_t>(y) * kScreen + x];
                undrawn += std::hypot(px, py) < 49.0 && p == kBackground;
                if (std::hypot(px, py) > 40.0) continue;
                const double n[3] = {px / 50.0, -py / 50.0,
                                     -std::sqrt(1.0 - (px * px + py * py) / 2500.0)};
                const double u = (n[0] * 0.5 + 0.5) * 8.0, v = (0.5 - n[1] * 0.5) * 8.0;
                // In gradation texels; from 11/3 up the coordinate's clamp to 1 takes the top texel
                // (unlit: the top).
                double intensity = 0.0;
                for (const Light& l : c.lights)
                    intensity += std::max(0.0, -(n[0] * l.direction[0] + n[1] * l.direction[1] +
                                                 n[2] * l.direction[2])) *
                                 4.0;
                if (c.lights.empty() || intensity >= 11.0 / 3.0) intensity = 3.5;
                const auto nearEdge = [](double t) {
                    const double f = t - std::floor(t);
                    return f < 1.0 / 3.0 || f > 2.0 / 3.0;
                };
                if (sphereBlend != 0 && (nearEdge(u) || nearEdge(v))) continue;
                if (c.ownGradation && nearEdge(intensity)) continue;
                const std::uint32_t sphere =
                    sphereBlend != 0
                        ? SphereTexel(static_cast<int>(u), static_cast<int>(v), sphereBlend == 1)
                        : 0;
                const std::uint32_t step =
                    c.ownGradation ? kGradationSteps[std::min(3, static_cast<int>(intensity))]
                                   : 0xFFFFFF;
                std::uint32_t expected = 0;
                for (int k = 0; k < 3; ++k) {
                    const int shift = 16 - 8 * k;
                    double value = flat[k];
                    const double s = (sphere >> shift & 0xFF) / 255.0;
                    if (sphereBlend == 2) value *= s;
                    if (sphereBlend == 1) value = std::min(1.0, value + s);
                    value *= (step >> shift & 0xFF) / 255.0;
                    expected |= static_cast<std::uint32_t>(std::lround(value * 255.0)) << shift;
                }
                ++checked;
                if (ChannelDifference(p, expected) > 3 && ++wrong <= 5)
                    ADD_FAILURE() << c.what << ": pixel " << x << "," << y << " is " << std::hex
                                  << p << ", not " << expected;
            }
        EXPECT_GT(checked, 40) << c.what;
        EXPECT_EQ(wrong, 0) << c.what;
        EXPECT_EQ(undrawn, 0) << c.what;
    }
}

// ---- Normal maps ----

// A normal map bends the normal each pixel is lit by: the normal-mapped quad of the scenes, lit
// by the default light alone, with a point light, with four and with six lights, against the
// test's arithmetic (NormalMapMisses, within 3 of 255). The plain quad of the six lights is left
// to the Direct3D 9 test: Direct3D 11 lights a material without a map per vertex. The frames
// under the default light are the reviewed ones.
TEST_F(D3D11ModelDrawTest, ANormalMapBendsTheLitNormal) {
    for (const NormalMapCase& c : NormalMapCases()) {
        if (!c.withMap) continue;
        const MeshSpec quad = NormalMappedQuad(c.type);
        const Frame f = Render(quad, 2, c.scene);
        if (HasFailure()) return;
        EXPECT_TRUE(f.modelShader) << c.what;
        EXPECT_EQ(NormalMapMisses(f.pixels, quad, c), 0) << c.what;
        if (c.lights.size() == 1)
            ExpectReviewedModelFrame(f.pixels, "normal-map-" + std::to_string(c.type) + "-d3d11");
        else
            WriteModelFrame(f.pixels, std::string("normal-map-") + c.what + "-d3d11");
    }
}

// The rigid spec as a skinned list of the vertex type (1 four-bone, 2 eight-bone) over two bones
// that leave it where it stands: a four-bone vertex weighs 0.5 on each, an eight-bone one stands
// in the second four entries (the first four weigh 0), so each reads its layout's last elements.
MeshSpec SkinnedInPlace(MeshSpec s, int vertexType) {
    s.vertexType = vertexType;
    const Matrix4x3F identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    s.skin = {identity, identity};
    std::vector<std::pair<int, float>> weights = {{0, 0.5f}, {1, 0.5f}};
    if (vertexType == 2) weights = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0.5f}, {0, 0.5f}};
    s.weights.assign(s.positions.size(), weights);
    return s;
}

// A normal map on a skinned list: the normal-mapped quad drawn as a four-bone or an eight-bone
// list whose bones leave it in place is lit as the rigid quad is, against the same arithmetic
// (NormalMapMisses, within 3 of 255), on Direct3D 9's programs and on Direct3D 11: standard and
// toon under one light, standard under six (the per-pixel and light-count programs). The layouts
// with a tangent frame and one or two groups of bone indices and weights reach the programs
// whole; a group read from the wrong bytes moves the quad or bends its normals.
TEST_F(D3D11ModelDrawTest, ASkinnedNormalMappedListIsLitAsItsRigidTwin) {
    const std::vector<NormalMapCase> scenes = NormalMapCases();
    const auto scene = [&scenes](const char* what) -> const NormalMapCase& {
        for (const NormalMapCase& c : scenes)
            if (std::string(c.what) == what) return c;
        ADD_FAILURE() << "no scene " << what;
        return scenes.front();
    };
    struct Case {
        const char* scene;
        int vertexType;
    };
    for (const Case& k : {Case{"standard", 1}, Case{"standard", 2}, Case{"toon", 1},
                          Case{"standard, six lights", 2}}) {
        const NormalMapCase& c = scene(k.scene);
        const MeshSpec quad = SkinnedInPlace(NormalMappedQuad(c.type), k.vertexType);
        for (int kind : {1, 2}) {
            const Frame f = Render(quad, kind, c.scene);
            if (HasFailure()) return;
            const std::string what = std::string(c.what) + ", vertex type " +
                                     std::to_string(k.vertexType) + ", " +
                                     (kind == 1 ? "Direct3D 9" : "Direct3D 11");
            EXPECT_TRUE(f.modelShader) << what;
            EXPECT_EQ(NormalMapMisses(f.pixels, quad, c), 0) << what;
        }
    }
}

// A specular map multiplies the specular colour, texel by texel, on both back ends: a dark quad
// (diffuse 0.1) under a grey highlight (specular 0.2, power 1) that nowhere reaches white, its
// map's quarters white, black, red and grey (point-sampled, so each quarter takes one texel).
// Drawn without specular (A), with it and no map (B) and with the map (C): at each quarter's
// centre C - A is (B - A) x the texel, per channel; the highlight is at least 40 of 255 there, so
// a map left unread shows. The 8-bit results of the three draws leave 3 of 255.
TEST_F(D3D11ModelDrawTest, ASpecularMapMultipliesTheHighlight) {
    static const std::uint32_t kTexels[4] = {0xFFFFFF, 0x000000, 0xFF0000, 0x808080};
    const auto quad = [](float specular, bool map) {
        MeshSpec s = NormalMappedQuad(0, false);
        for (float& c : s.diffuse) c = 0.1f;
        s.diffuse[3] = 1.0f;
        for (int k = 0; k < 3; ++k) s.specular[k] = specular;
        s.power = 1.0f;
        if (map)
            s.specularMap = [] {
                return GraphOf(2, 2, [](int x, int y) { return 0xFF000000u | kTexels[x + 2 * y]; });
            };
        return s;
    };
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind == 1 ? "Direct3D 9" : "Direct3D 11");
        const Frame a = Render(quad(0.0f, false), kind);
        const Frame b = Render(quad(0.2f, false), kind);
        const Frame c = Render(quad(0.2f, true), kind);
        if (a.pixels.empty() || b.pixels.empty() || c.pixels.empty()) return;
        EXPECT_TRUE(c.modelShader);
        for (int q = 0; q < 4; ++q) {
            const auto centre = ToScreen({q % 2 ? 0.75f : -0.75f, q < 2 ? 0.75f : -0.75f, 0});
            const std::size_t at =
                static_cast<std::size_t>(centre[1]) * kScreen + static_cast<std::size_t>(centre[0]);
            for (int shift = 0; shift < 24; shift += 8) {
                const int base = static_cast<int>(a.pixels[at] >> shift & 0xFF);
                const int plain = static_cast<int>(b.pixels[at] >> shift & 0xFF) - base;
                const int mapped = static_cast<int>(c.pixels[at] >> shift & 0xFF) - base;
                const double texel = static_cast<double>(kTexels[q] >> shift & 0xFF) / 255.0;
                EXPECT_GE(plain, 40) << "quarter " << q << " channel " << shift / 8;
                EXPECT_NEAR(mapped, plain * texel, 3.0)
                    << "quarter " << q << " channel " << shift / 8;
            }
        }
    }
}

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
