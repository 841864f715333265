// The model mesh drawing's choices on both real devices (Wine drawing with Mesa), shown by the
// pixels read back and by the device draw calls the back end counts: a pack drawn in batches of
// the list's pack count, each instance at its own matrix; the main pass switched off (only the
// outline is drawn) and the outline switched off (only the main pass); an outline drawn alone
// where its mesh's shape has moved it; and the list index that selects which triangle lists a
// mesh draws in both passes.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxModel.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "tests/windows/ModelScenes.h"

namespace ZiDaz {
namespace {

long long DeviceDrawCalls(int kind) {
    return kind == 2 ? D3D11DrawCounters.drawCalls : D3D9DrawCounters.drawCalls;
}

// A white square of half size 0.15 at the origin facing the camera; a rigid list, drawn unculled.
MeshSpec Square() {
    MeshSpec s;
    constexpr float h = 0.15f;
    s.positions = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    s.normals.assign(4, Vec3{0, 0, -1});
    Quad(s, 0, 1, 2, 3);
    s.ambient[0] = s.ambient[1] = s.ambient[2] = 0.5f;
    s.culling = 0;
    return s;
}

// Where instance i of the pack stands: two rows of five.
std::array<float, 3> InstancePlace(int i) {
    return {-1.6f + 0.8f * static_cast<float>(i % 5), i < 5 ? 0.8f : -0.8f, 0.0f};
}

struct Drawn {
    std::vector<std::uint32_t> pixels;
    long long drawCalls = 0;
    bool started = false;
};

// One pack of the square drawn with PackCount 4: how many device draws it takes and which of the
// ten instance places show it.
struct PackCase {
    int vertexType;
    int instances;
    long long draws;
    int unused = 0;  // unused vertices (at the origin) ahead of the square's four
    bool shape = false;
};

class ModelPassTest : public velk_graph_test::GraphFixture,
                      public ::testing::WithParamInterface<int> {
  protected:
    // Draws the model built from the spec on a cleared back screen: `prepare` changes the records
    // before the vertex buffers are made, `draw` draws it (by default the whole model).
    Drawn Render(const MeshSpec& spec, const std::function<void(BuiltModel&)>& prepare,
                 const std::function<void(BuiltModel&)>& draw = nullptr) {
        Drawn out;
        const int kind = GetParam();
        if (StartModelScene(kind, [this] { return Log(); })) {
            DeleteAllLights();
            EXPECT_GE(CreateDirectionalLight(Vector3F{0.3f, -0.4f, 1.0f}), 0);
            ApplyLightsToDevice();
            ClearDrawTarget(nullptr);
            BuiltModel built = Build(spec, CheckerGraph());
            if (prepare) prepare(built);
            EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
            const long long before = DeviceDrawCalls(kind);
            if (draw) {
                draw(built);
            } else {
                EXPECT_EQ(DrawModelNow(built.record), 0);
            }
            out.drawCalls = DeviceDrawCalls(kind) - before;
            out.pixels = ReadModelScreen();
            out.started = true;
        }
        EndModelScene(kind);
        return out;
    }

    // Draws one pack case and checks it; false when the scene could not start.
    bool CheckPack(const PackCase& c) {
        SCOPED_TRACE(std::to_string(c.vertexType) + ": " + std::to_string(c.instances) + ", " +
                     std::to_string(c.unused) + (c.shape ? ", shape" : ""));
        // Per instance: slot 0 the copy of the skin matrix, slot 1 the copy of the frame's matrix;
        // the slot a list does not use puts it off the screen.
        const Matrix4x3F away{{{1, 0, 0, 50}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        std::vector<Matrix4x3F> blocks(20, away);
        for (int i = 0; i < 10; ++i) {
            const std::array<float, 3> t = InstancePlace(i);
            blocks[static_cast<std::size_t>(2 * i + (c.vertexType == 0 ? 1 : 0))] =
                Matrix4x3F{{{1, 0, 0, t[0]}, {0, 1, 0, t[1]}, {0, 0, 1, t[2]}}};
        }
        MeshSpec square = Square();
        square.vertexType = c.vertexType;
        // One bone, the identity.
        square.skin = {Matrix4x3F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}};
        if (c.vertexType != 0) square.weights.assign(4, {{0, 1.0f}});
        if (c.unused > 0) {
            const auto ahead = [&](auto& v, auto value) {
                v.insert(v.begin(), static_cast<std::size_t>(c.unused), value);
            };
            ahead(square.positions, Vec3{0, 0, 0});
            ahead(square.normals, Vec3{0, 0, -1});
            if (!square.weights.empty()) ahead(square.weights, square.weights[0]);
            for (std::uint16_t& i : square.indices) i = static_cast<std::uint16_t>(i + c.unused);
        }
        // A shape that moves nothing: the list is drawn from the Model's own buffer.
        if (c.shape) square.shapeOffsets.assign(square.positions.size(), Vec3{0, 0, 0});
        const Drawn d = Render(square, [&](BuiltModel& m) {
            m.record->Base->PackDrawEnabled = 1;
            m.record->Base->PackMatricesPerInstance = 2;
            m.record->Base->PackFirstFrameSlot = 1;
            m.record->Base->TriangleLists[0].PackCount = 4;
            m.record->PackDrawMatrices = blocks.data();
            m.record->PackDrawCount = c.instances;
        });
        if (!d.started) return false;
        EXPECT_EQ(d.drawCalls, c.draws);
        const bool packed = c.vertexType != 3;
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(AreaDrawn(d, ToScreen(InstancePlace(i)), packed && i < c.instances))
                << "instance " << i;
        // Nothing where no instance stands: the frame's own place (where the free-bone list is
        // drawn), the screen's centre row.
        EXPECT_TRUE(AreaDrawn(d, {100, 100}, !packed));
        EXPECT_TRUE(AreaDrawn(d, {60, 100}, false));
        return true;
    }

    static std::uint32_t At(const Drawn& d, double x, double y) {
        return d.pixels[static_cast<std::size_t>(y) * kScreen + static_cast<std::size_t>(x)];
    }
    // Whether the 5 x 5 pixels around a screen point are all drawn (all background when false).
    static bool AreaDrawn(const Drawn& d, const std::array<double, 2>& p, bool drawn) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if ((At(d, p[0] + dx, p[1] + dy) != kBackground) != drawn) return false;
        return true;
    }

    // The outline's colour (0, 0.25, 1), 0.25 x 255 rounded by the device either way.
    static bool IsOutline(std::uint32_t p) {
        return (p >> 16 & 0xFF) == 0 && std::abs(static_cast<int>(p >> 8 & 0xFF) - 0x40) <= 1 &&
               (p & 0xFF) == 0xFF;
    }

    // The toon sphere's two passes as the pixels show them. The outline pass draws the sphere's
    // back faces pushed out, so it covers the whole disc: its centre shows the main pass when that
    // runs, else the outline's colour; the ring from radius 51.5 to 53.5 around the screen's centre
    // lies beyond the sphere and shows the outline alone.
    static void ExpectSpherePasses(const Drawn& d, bool main, bool outline,
                                   const std::string& what) {
        int wrongCentre = 0;
        for (int y = 98; y <= 102; ++y)
            for (int x = 98; x <= 102; ++x) {
                const std::uint32_t p = At(d, x, y);
                const bool ok = main      ? p != kBackground && !IsOutline(p)
                                : outline ? IsOutline(p)
                                          : p == kBackground;
                wrongCentre += !ok;
            }
        EXPECT_EQ(wrongCentre, 0) << what << ": the sphere's centre";
        int ring = 0, drawn = 0;
        for (int y = 0; y < kScreen; ++y)
            for (int x = 0; x < kScreen; ++x) {
                const double r = std::hypot(x + 0.5 - 100.0, y + 0.5 - 100.0);
                if (r <= 51.5 || r >= 53.5) continue;
                ++ring;
                const std::uint32_t p = At(d, x, y);
                drawn += outline ? IsOutline(p) : p != kBackground;
            }
        EXPECT_GT(ring, 0);
        EXPECT_EQ(drawn, outline ? ring : 0) << what << ": the outline";
    }
};

// PackCount 4: 10 instances are drawn in three device draws of 4, 4 and 2, each instance at its
// own matrix; 3 instances in one; none at all with a draw count of 0. A rigid list takes the
// instance's frame slot (after its skin slots), a four-bone or eight-bone list the instance's
// copy of its bone. A free-bone list ignores the pack: it is drawn once, with the Model's own
// skin matrix, whatever the draw count.
TEST_P(ModelPassTest, APackIsDrawnInBatchesOfItsPackCount) {
    for (const PackCase c :
         {PackCase{0, 10, 3}, PackCase{0, 3, 1}, PackCase{0, 0, 0}, PackCase{1, 10, 3},
          PackCase{2, 10, 3}, PackCase{3, 10, 1}, PackCase{3, 0, 1}}) {
        if (!CheckPack(c)) return;
    }
}

// A list of many vertices (unused ones, at the origin, ahead of the square's four) draws no more
// copies at once than its 16-bit indices reach from its first vertex: 3 of 20,000 vertices (four
// draws), 1 of 40,000 (ten draws); a copy beyond them would take the first copy's unused vertices
// and be lost. A list with a shape is drawn from the Model's own buffer, which holds every copy as
// the base's does.
TEST_P(ModelPassTest, APacksCopiesAreAllShownWhateverTheirBuffer) {
    for (const PackCase c :
         {PackCase{0, 10, 4, 19996}, PackCase{1, 10, 4, 19996}, PackCase{0, 10, 10, 39996},
          PackCase{0, 10, 3, 0, true}, PackCase{1, 10, 3, 0, true}}) {
        if (!CheckPack(c)) return;
    }
}

// The toon sphere draws its main pass and its outline; MainPassOff leaves only the outline and
// OutlineOff only the main pass, one device draw each. A list without outline indices is left out
// of the outline pass only.
TEST_P(ModelPassTest, MainPassOffAndOutlineOffLeaveTheOtherPass) {
    struct Case {
        int mainOff, outlineOff;
        long long draws;
        const char* what;
        bool noOutlineIndices = false;
    };
    for (const Case c :
         {Case{0, 0, 2, "both passes"}, Case{1, 0, 1, "MainPassOff"}, Case{0, 1, 1, "OutlineOff"},
          Case{1, 1, 0, "both off"}, Case{0, 0, 1, "no outline indices", true}}) {
        const Drawn d = Render(ToonSphere(), [&](BuiltModel& m) {
            m.record->MainPassOff = c.mainOff;
            m.record->OutlineOff = c.outlineOff;
            if (c.noOutlineIndices) m.record->Base->TriangleLists[0].OutlineIndexCount = 0;
        });
        if (!d.started) return;
        EXPECT_EQ(d.drawCalls, c.draws) << c.what;
        ExpectSpherePasses(d, !c.mainOff, !c.outlineOff && !c.noOutlineIndices, c.what);
    }
}

// A shape that moves the toon sphere right by 0.5 (25 pixels) moves its outline with it when the
// main pass is off, on the device's programs and, on Direct3D 9, on the fixed function too; so
// does a free-bone matrix, the sphere skinned on the processor for its outline alone.
TEST_P(ModelPassTest, AnOutlineAloneFollowsItsMeshsShape) {
    const int kind = GetParam();
    for (const bool freeBone : {false, true})
        for (const bool programs : {true, false}) {
            if (!programs && kind != DX_GRAPHICS_BACKEND_D3D9) continue;
            SCOPED_TRACE(std::string(freeBone ? "free-bone, " : "shape, ") +
                         (programs ? "programs" : "fixed function"));
            MeshSpec sphere = ToonSphere();
            if (freeBone) {
                sphere.vertexType = 3;
                sphere.skin = {Matrix4x3F{{{1, 0, 0, 0.5f}, {0, 1, 0, 0}, {0, 0, 1, 0}}}};
                sphere.weights.assign(sphere.positions.size(), {{0, 1.0f}});
            } else {
                sphere.shapeOffsets.assign(sphere.positions.size(), Vec3{0.5f, 0, 0});
            }
            const Drawn d = Render(sphere, [&](BuiltModel& m) {
                m.record->MainPassOff = 1;
                if (!programs) GraphicsSystemState.ShadersUsable = 0;
            });
            if (!d.started) return;
            int ring = 0, outline = 0, left = 0;
            for (int y = 0; y < kScreen; ++y)
                for (int x = 0; x < kScreen; ++x) {
                    const std::uint32_t p = At(d, x, y);
                    const double r = std::hypot(x + 0.5 - 125.0, y + 0.5 - 100.0);
                    if (r > 51.5 && r < 53.5) {
                        ++ring;
                        outline += IsOutline(p);
                    }
                    // Left of the moved sphere's outline: nothing.
                    left += x < 125 - 57 && p != kBackground;
                }
            EXPECT_EQ(outline, ring);
            EXPECT_EQ(left, 0);
        }
}

// The list index: -1 and the mesh's list 0 draw the list in both passes; an index at or above
// the list count draws nothing in either.
TEST_P(ModelPassTest, TheListIndexSelectsTheListsOfBothPasses) {
    for (const int index : {-1, 0, 1, 5}) {
        const Drawn d = Render(ToonSphere(), nullptr, [&](BuiltModel& m) {
            EXPECT_EQ(BeginModelDraw(m.record), 0);
            DrawModelMesh(&m.record->Meshes[0], index);
            EXPECT_EQ(EndModelDraw(), 0);
        });
        if (!d.started) return;
        const bool drawn = index < 1;
        const std::string what = "list index " + std::to_string(index);
        EXPECT_EQ(d.drawCalls, drawn ? 2 : 0) << what;
        ExpectSpherePasses(d, drawn, drawn, what);
    }
}

// The Model's own draw settings reach the device: its wireframe switch draws the square's edges
// (and the diagonal between its two triangles) only, and its depth test with the comparison
// "never" draws nothing unless the test is off.
TEST_P(ModelPassTest, TheModelsFillAndDepthSettingsDecideWhatIsDrawn) {
    struct Case {
        const char* what;
        int wireframe, zEnable, zFunc;
    };
    const auto drawnCount = [](const Drawn& d) {
        int n = 0;
        for (std::uint32_t p : d.pixels) n += p != kBackground;
        return n;
    };
    int solid = -1;
    for (const Case c :
         {Case{"solid", 0, 1, 4}, Case{"wireframe", 1, 1, 4},
          Case{"depth test never passes", 0, 1, 1}, Case{"depth test off", 0, 0, 1}}) {
        const Drawn d = Render(Square(), [&](BuiltModel& m) {
            m.record->Wireframe = static_cast<std::uint8_t>(c.wireframe);
            m.record->ZEnable = c.zEnable;
            m.record->ZFunc = c.zFunc;
        });
        if (!d.started) return;
        const int n = drawnCount(d);
        if (solid < 0) solid = n;
        // Inside the square, off its edges and its diagonal.
        const bool inside = At(d, 103, 97) != kBackground;
        if (c.wireframe) {
            EXPECT_FALSE(inside) << c.what;
            EXPECT_GT(n, 0) << c.what;
            EXPECT_LT(n, solid / 2) << c.what;
        } else if (c.zEnable && c.zFunc == 1) {
            EXPECT_EQ(n, 0) << c.what;
        } else {
            EXPECT_TRUE(inside) << c.what;
            EXPECT_EQ(n, solid) << c.what;
        }
    }
    EXPECT_GT(solid, 150);
}

// What a model leaves on the device does not reach the 2D drawing after it: a stretched picture,
// a filled box and a picture at a fraction of a pixel look the same whether a model was drawn
// before them or not, after a wireframe toon sphere with its outline (depth, fill, culling,
// shaders, textures) and after one moved and scaled by its frame's matrix.
TEST_P(ModelPassTest, TwoDimensionalDrawingAfterAModelLooksAsWithoutIt) {
    const auto twoD = [] {
        const HandleValue checker = CheckerGraph();
        EXPECT_EQ(PutGraphStretched(0, 0, kScreen, kScreen, checker, 0), 0);
        EXPECT_EQ(PaintFilledBox(40, 60, 160, 90, 0x80FF40u), 0);
        EXPECT_EQ(PutGraphF(100.5f, 120.25f, StripeGraph(), 1), 0);
        // Blended: the model's multiply-by-alpha switch and colour offset stay with the model.
        EXPECT_EQ(SelectBlendMode(DX_BLEND_ALPHA, 128), 0);
        EXPECT_EQ(PaintFilledBox(20, 130, 120, 180, 0x4080FFu), 0);
        EXPECT_EQ(PutGraph(130, 20, StripeGraph(), 1), 0);
        EXPECT_EQ(SelectBlendMode(DX_BLEND_ADD, 200), 0);
        EXPECT_EQ(PaintFilledBox(120, 140, 190, 190, 0x402010u), 0);
        EXPECT_EQ(SelectBlendMode(DX_BLEND_NONE, 255), 0);
    };
    const Drawn alone = Render(ToonSphere(), nullptr, [&](BuiltModel&) { twoD(); });
    if (!alone.started) return;
    struct Case {
        const char* what;
        MeshSpec spec;
        std::function<void(BuiltModel&)> prepare;
    };
    const Case cases[] = {
        {"a wireframe toon sphere with its outline", ToonSphere(),
         [](BuiltModel& m) {
             m.record->Wireframe = 1;
             m.record->ZEnable = 1;
             m.record->ZWriteEnable = 1;
             m.record->ZFunc = 4;
             m.record->DepthBias = 5;
             m.record->MaxAnisotropy = 8;
             m.record->PremultipliedAlpha = 1;
             m.record->Meshes[0].Material->AddColor[0] = 60;
             m.record->Meshes[0].Material->AddColor[2] = -40;
         }},
        {"a toon sphere moved by its frame", ToonSphere(),
         [](BuiltModel& m) {
             m.record->Frames[0].LocalWorldMatrix =
                 Matrix4x3F{{{2, 0, 0, 0.5f}, {0, 2, 0, -0.5f}, {0, 0, 2, 1}}};
         }},
    };
    for (const Case& c : cases) {
        const Drawn after = Render(c.spec, c.prepare, [&](BuiltModel& m) {
            EXPECT_EQ(DrawModelNow(m.record), 0);
            // The opaque picture covers the model wholly, whatever depth the model left.
            twoD();
        });
        if (!after.started) return;
        int differ = 0;
        for (std::size_t i = 0; i < alone.pixels.size(); ++i)
            differ += after.pixels[i] != alone.pixels[i];
        EXPECT_EQ(differ, 0) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, ModelPassTest,
                         ::testing::Values(DX_GRAPHICS_BACKEND_D3D9, DX_GRAPHICS_BACKEND_D3D11),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == DX_GRAPHICS_BACKEND_D3D9 ? "Direct3D9"
                                                                           : "Direct3D11";
                         });

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
