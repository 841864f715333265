// Models drawn on a real Direct3D 9 device (Wine drawing with Mesa), from records the test builds:
// a lit, textured cube (a rigid mesh), a strip of two bones bent by 90 degrees (four-bone
// skinning), a toon sphere with its outline and a free-bone quad skinned on the processor. Each
// scene is drawn through the built-in model shaders and through the fixed-function pipeline; the
// pixels read back are checked against the test's own projection of the vertices (what lies more
// than a pixel inside the projected outline is drawn, what lies more than a pixel outside is not),
// the two paths against each other, and against the reviewed frames kept as fixtures. The
// normal-mapped quad and the scenes of more than three lights go through the six-light programs,
// against the test's own Lambert arithmetic and against Direct3D 11.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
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
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "ModelScenes.h"
#include "Source/Library/Main/GraphTestSupport.h"

namespace ZiDaz {
namespace {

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
        ApplySceneCamera();
        DeleteAllLights();
        EXPECT_GE(CreateDirectionalLight(Vector3F{0.3f, -0.4f, 1.0f}), 0);
        ApplyLightsToDevice();
        return true;
    }

    void End() {
        EndLibrary();
        UninstallD3D9Backend();
        velk_graph_test::ResetToFreshProgramSettings();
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
        frame.pixels = ReadModelScreen();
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

    // Draws the model with the scene's lights on the device kind (1 Direct3D 9 through its
    // programs, 2 Direct3D 11) and reads it back; no pixels without that device.
    Frame RenderOn(int kind, const MeshSpec& spec, const std::function<void()>& scene) {
        Frame frame;
        if (StartModelScene(kind, [this] { return Log(); })) {
            DeleteAllLights();
            EXPECT_GE(CreateDirectionalLight(Vector3F{0.3f, -0.4f, 1.0f}), 0);
            ApplyLightsToDevice();
            if (scene) scene();
            ClearDrawTarget(nullptr);
            BuiltModel built = Build(spec, CheckerGraph());
            EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
            EXPECT_EQ(DrawModelNow(built.record), 0);
            frame.shaderPath = kind == 1 && D3D9StateCache.vertexShader != nullptr;
            frame.pixels = ReadModelScreen();
        }
        EndModelScene(kind);
        return frame;
    }

    void ExpectReviewedFrame(const Frame& f, const std::string& name) {
        ExpectReviewedModelFrame(f.pixels, name);
    }

    bool WriteFrame(const Frame& f, const std::string& name) {
        return WriteModelFrame(f.pixels, name);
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

// A model moved between two draws is drawn where it now stands, on both paths: the expanded
// matrix the fixed function sends is made again from the frame's matrix when that changed, and
// so is the outline's.
TEST_P(D3D9ModelDrawTest, AModelMovedBetweenDrawsIsDrawnWhereItNowStands) {
    for (const auto& [name, spec] : {std::pair{"cube", Cube()}, std::pair{"toon", ToonSphere()}}) {
        SCOPED_TRACE(name);
        MeshSpec moved = spec;
        moved.frame.m[0][3] = 0.6f;
        moved.frame.m[1][3] = -0.4f;
        if (!Start(GetParam())) return;
        BuiltModel built = Build(spec, CheckerGraph());
        EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
        ClearDrawTarget(nullptr);
        EXPECT_EQ(DrawModelNow(built.record), 0);
        const Frame before{ReadModelScreen()};
        built.record->Frames[0].LocalWorldMatrix = moved.frame;
        ClearDrawTarget(nullptr);
        EXPECT_EQ(DrawModelNow(built.record), 0);
        const Frame after{ReadModelScreen()};
        // The same model built where it was moved to, drawn on the same device: the same
        // pixels, to the bit.
        BuiltModel fresh = Build(moved, CheckerGraph());
        EXPECT_EQ(SetupModelBaseVertexBuffers(fresh.base, 0), 0);
        ClearDrawTarget(nullptr);
        EXPECT_EQ(DrawModelNow(fresh.record), 0);
        const Frame expected{ReadModelScreen()};
        End();
        if (HasFailure()) return;
        EXPECT_GT(Differences(before, after, 0), 0);
        EXPECT_EQ(Differences(after, expected, 0), 0);
        if (std::string(name) == "cube") ExpectCoverage(after, ProjectedTriangles(moved), name);
    }
}

// A lost device is made again under a live model: its shared and own buffers are built again
// (the shape moves the cube on the new device as on the old), and the anisotropy the model asks
// for reaches the new device's samplers although the state cache held it from before. The same
// device draws the same inputs both times: the frames agree to the bit.
TEST_P(D3D9ModelDrawTest, AModelDrawsTheSameAfterTheDeviceIsLostAndMadeAgain) {
    MeshSpec cube = Cube();
    cube.shapeOffsets.assign(cube.positions.size(), Vec3{0.5f, 0.25f, 0});
    if (!Start(GetParam())) return;
    BuiltModel built = Build(cube, CheckerGraph());
    built.record->MaxAnisotropy = 4;
    EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(DrawModelNow(built.record), 0);
    const Frame before{ReadModelScreen()};
    ASSERT_EQ(RebuildAfterDeviceLoss(), 0);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(DrawModelNow(built.record), 0);
    const Frame after{ReadModelScreen()};
    const DWORD wanted =
        std::min<DWORD>(4, std::max<DWORD>(1, D3D9BackEnd.deviceCaps.MaxAnisotropy));
    for (DWORD sampler = 0; sampler < 3; ++sampler) {
        DWORD value = 0;
        ASSERT_EQ(D3D9Api.device->GetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, &value), D3D_OK);
        EXPECT_EQ(value, wanted) << "sampler " << sampler;
    }
    End();
    if (HasFailure()) return;
    EXPECT_EQ(Differences(before, after, 0), 0);
    MeshSpec moved = cube;
    moved.shapeOffsets.clear();
    for (Vec3& p : moved.positions) p = Vec3{p[0] + 0.5f, p[1] + 0.25f, p[2]};
    ExpectCoverage(after, ProjectedTriangles(moved), "shaped cube");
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

// The special material types (3 to 8) have no programs, since what they draw is not described:
// with the programs in use a mesh of such a material is not drawn, and the log says why, as
// Direct3D 11 leaves it out; without the programs the fixed function draws it.
TEST_F(D3D9ModelDrawTest, ASpecialMaterialIsLeftOutWithItsMessageWhileTheProgramsAreInUse) {
    const std::string message = "MV1_D3D9_DrawMesh で特殊マテリアル用のシェーダーが無いため";
    const auto messages = [&] {
        const std::string log = Log();
        int n = 0;
        for (auto at = log.find(message); at != std::string::npos; at = log.find(message, at + 1))
            ++n;
        return n;
    };
    for (int type : {3, 5, 8})
        for (bool shaders : {true, false}) {
            SCOPED_TRACE(std::to_string(type) + (shaders ? " with the programs" : " without"));
            MeshSpec cube = Cube();
            cube.materialType = type;
            if (!Start(shaders)) return;
            ClearDrawTarget(nullptr);
            BuiltModel built = Build(cube, CheckerGraph());
            EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
            const int before = messages();
            // Said once, not on every draw: a scene draws its models every frame.
            for (int draw = 0; draw < 3; ++draw) EXPECT_EQ(DrawModelNow(built.record), 0);
            Frame f;
            f.pixels = ReadModelScreen();
            EXPECT_EQ(messages(), before + (shaders ? 1 : 0)) << Log();
            End();
            if (shaders) {
                EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), kBackground),
                          kScreen * kScreen);
            } else {
                ExpectCoverage(f, ProjectedTriangles(cube), "special material, fixed function");
            }
        }
}

TEST_F(D3D9ModelDrawTest, AScaledFrameIsLitAsTheSameShapeUnscaled) {
    // The normals go through the frame's matrix too: a frame that halves the size of vertices
    // twice as far out must light the faces as the plain cube is lit (the normals made unit
    // again), on both paths. Tolerance as for the two paths against each other.
    const MeshSpec cube = Cube();
    MeshSpec scaled = cube;
    for (Vec3& p : scaled.positions)
        for (float& c : p) c *= 2.0f;
    for (auto& row : scaled.frame.m)
        for (int c = 0; c < 3; ++c) row[c] *= 0.5f;
    for (bool shaders : {true, false}) {
        const Frame a = Render(cube, shaders);
        const Frame b = Render(scaled, shaders);
        if (HasFailure()) return;
        EXPECT_LE(Differences(a, b, 2), 40) << (shaders ? "shaders" : "fixed function");
    }
}

// A normal map, and more lights than three: drawn through the six-light programs, each pixel lit
// by the normal the map bends (or the quad's own) and by up to six directional and point
// lights. Against the test's arithmetic (NormalMapMisses: within 3 of 255 at the quarters'
// centres) and against Direct3D 11, whose normal-mapped programs light each pixel with the same
// formula in single precision: every pixel of the quad away from its edges and from the texel
// edges between the quarters (where the two devices' pixel centres may put a pixel on either
// side) matches the other device's pixel within 3 of 255. The plain quad of six lights is lit
// per pixel here and per vertex on Direct3D 11, so it is held to the arithmetic alone.
TEST_F(D3D9ModelDrawTest, NormalMapsAndSixLightsAreLitPerPixelByTheirPrograms) {
    for (const NormalMapCase& c : NormalMapCases()) {
        const MeshSpec quad = NormalMappedQuad(c.type, c.withMap);
        const Frame d3d9 = RenderOn(1, quad, c.scene);
        if (HasFailure()) return;
        EXPECT_TRUE(d3d9.shaderPath) << c.what;
        EXPECT_EQ(NormalMapMisses(d3d9.pixels, quad, c), 0) << c.what;
        WriteFrame(d3d9, std::string("normal-map-") + c.what + "-d3d9");
        if (!c.withMap) continue;
        const Frame d3d11 = RenderOn(2, quad, c.scene);
        if (HasFailure()) return;
        int bad = 0;
        for (int y = 27; y < 173; ++y)
            for (int x = 27; x < 173; ++x) {
                if (std::abs(x - 100) <= 1 || std::abs(y - 100) <= 1) continue;
                const std::size_t at = static_cast<std::size_t>(y) * kScreen + x;
                int worst = 0;
                for (int shift = 0; shift < 24; shift += 8)
                    worst = std::max(worst,
                                     std::abs(static_cast<int>(d3d9.pixels[at] >> shift & 0xFF) -
                                              static_cast<int>(d3d11.pixels[at] >> shift & 0xFF)));
                if (worst > 3 && ++bad <= 3)
                    ADD_FAILURE() << c.what << ": pixel " << x << "," << y << " is " << std::hex
                                  << d3d9.pixels[at] << " on Direct3D 9, " << d3d11.pixels[at]
                                  << " on Direct3D 11";
            }
        EXPECT_EQ(bad, 0) << c.what;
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

// A screen-mode change ends the device and keeps the loaded model bases: their vertex and index
// buffers go with the old device and are made again on the new one with the same bytes (left as
// they were, they belonged to a device that no longer exists).
TEST_F(D3D9ModelDrawTest, ModelBuffersAreMadeAgainOnTheDeviceOfANewScreenMode) {
    if (!Start(true)) return;
    BuiltModel cube = Build(Cube(), CheckerGraph());
    ASSERT_EQ(SetupModelBaseVertexBuffers(cube.base, 0), 0);
    auto* base = reinterpret_cast<ModelBaseHandleData*>(LookupHandleRecord(cube.base));
    ASSERT_NE(base, nullptr);
    std::vector<ModelVertexBuffer*> records;
    for (int slot = 0; slot < kModelLayoutSlots; ++slot)
        for (ModelVertexBuffer* r = base->VertexBufferFirst[slot]; r; r = r->Next)
            records.push_back(r);
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::uint8_t> vertices =
        BufferBytes<IDirect3DVertexBuffer9>(records[0]->Device[1]);
    const std::vector<std::uint8_t> indices =
        BufferBytes<IDirect3DIndexBuffer9>(records[0]->Device[2]);
    ASSERT_FALSE(vertices.empty());

    ASSERT_EQ(RunScreenModeChange(kScreen, kScreen, 32, 1, 0, 0), 0) << Log();
    ASSERT_EQ(GraphicsBackendKind, DX_GRAPHICS_BACKEND_D3D9) << Log();
    ASSERT_EQ(reinterpret_cast<ModelBaseHandleData*>(LookupHandleRecord(cube.base)), base);
    ASSERT_EQ(SetupModelBaseVertexBuffers(cube.base, 0), 0);
    records.clear();
    for (int slot = 0; slot < kModelLayoutSlots; ++slot)
        for (ModelVertexBuffer* r = base->VertexBufferFirst[slot]; r; r = r->Next)
            records.push_back(r);
    ASSERT_EQ(records.size(), 1u);
    auto* buffer = static_cast<IDirect3DVertexBuffer9*>(records[0]->Device[1]);
    ASSERT_NE(buffer, nullptr);
    IDirect3DDevice9* device = nullptr;
    ASSERT_GE(buffer->GetDevice(&device), 0);
    device->Release();
    EXPECT_EQ(device, D3D9Api.device);
    EXPECT_EQ(BufferBytes<IDirect3DVertexBuffer9>(records[0]->Device[1]), vertices);
    EXPECT_EQ(BufferBytes<IDirect3DIndexBuffer9>(records[0]->Device[2]), indices);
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

// A model's material and colour sources stay with the model: the preparation of a lit draw after
// it hands the device the front end's material again (the 0.8 grey of a reset, power 20) and takes
// the vertices' colours again, as the fixed-function lighting and the programs' registers (vertex
// c11 and c43) read them. A draw that is not lit leaves the model's material where it is.
TEST_P(D3D9ModelDrawTest, ALitDrawAfterAModelTakesTheFrontEndsMaterialAgain) {
    if (!Start(GetParam())) return;
    ClearDrawTarget(nullptr);
    BuiltModel cube = Build(Cube(), CheckerGraph());
    ModelMaterial* material = cube.record->Meshes[0].Material;
    for (int i = 0; i < 3; ++i) {
        material->Emissive[i] = 0.4f;
        material->Specular[i] = 1.0f;
    }
    material->Power = 4.0f;
    ASSERT_EQ(SetupModelBaseVertexBuffers(cube.base, 0), 0);
    ASSERT_EQ(DrawModelNow(cube.record), 0);
    IDirect3DDevice9* device = D3D9Api.device;
    ASSERT_NE(device, nullptr);
    D3DMATERIAL9 held{};
    DWORD diffuseSource = 0, specularSource = 0;
    const auto read = [&] {
        ASSERT_EQ(device->GetMaterial(&held), D3D_OK);
        ASSERT_EQ(device->GetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, &diffuseSource), D3D_OK);
        ASSERT_EQ(device->GetRenderState(D3DRS_SPECULARMATERIALSOURCE, &specularSource), D3D_OK);
    };
    // The model's own: its mesh takes no vertex colours.
    read();
    EXPECT_FLOAT_EQ(held.Emissive.r, 0.4f);
    EXPECT_EQ(diffuseSource, static_cast<DWORD>(D3DMCS_MATERIAL));

    G_D3D9_ApplyDrawSettings(0);
    read();
    EXPECT_FLOAT_EQ(held.Emissive.r, 0.4f) << "a draw without lighting";

    G_D3D9_ApplyDrawSettings(kD3D9DrawLighting);
    read();
    const D3DMATERIAL9 front{
        {0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0}, {0, 0, 0, 0}, 20.0f};
    EXPECT_EQ(std::memcmp(&held, &front, sizeof(front)), 0)
        << held.Diffuse.r << " " << held.Ambient.r << " " << held.Specular.r << " "
        << held.Emissive.r << " " << held.Power;
    EXPECT_EQ(diffuseSource, static_cast<DWORD>(D3DMCS_COLOR1));
    EXPECT_EQ(specularSource, static_cast<DWORD>(D3DMCS_COLOR2));
    float registers[4][4];
    std::memcpy(registers, D3D9ShaderConstants.deviceCopy[kD3D9VertexFloat] + 11 * 16, 48);
    std::memcpy(registers[3], D3D9ShaderConstants.deviceCopy[kD3D9VertexFloat] + 43 * 16, 16);
    EXPECT_FLOAT_EQ(registers[0][0], 0.8f);
    EXPECT_FLOAT_EQ(registers[1][0], 0.8f);
    EXPECT_FLOAT_EQ(registers[2][0], 20.0f);
    EXPECT_FLOAT_EQ(registers[3][0], 1.0f);
    EXPECT_FLOAT_EQ(registers[3][1], 1.0f);
    End();
}

INSTANTIATE_TEST_SUITE_P(Paths, D3D9ModelDrawTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shaders" : "FixedFunction"; });

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
