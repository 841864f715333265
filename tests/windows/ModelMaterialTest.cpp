// A model mesh's material at the pixels, on Direct3D 9 through its model programs, on Direct3D 9
// through the fixed-function pipeline and on Direct3D 11: blend modes with the opacity and the
// blend parameter over a coloured background, the colour offset, the layer's texture scale and the
// frame's texture transform with the texture's address mode, and the alpha test. Each case is
// checked against the test's own arithmetic at the centre of a square that fills the middle of
// the screen.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Main/DxModel.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "tests/windows/ModelScenes.h"

namespace ZiDaz {
namespace {

// The three ways a model reaches the screen.
enum class Path { D3D9Programs, D3D9Fixed, D3D11 };

// The background the square is drawn over.
constexpr int kBackRed = 64, kBackGreen = 96, kBackBlue = 128;

using Rgb = std::array<int, 3>;

// A square from (-1, 1) to (1, -1) facing the camera: the middle half of the screen.
MeshSpec BigSquare() {
    MeshSpec s;
    s.positions = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    s.normals.assign(4, Vec3{0, 0, -1});
    s.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Quad(s, 0, 1, 2, 3);
    s.culling = 0;
    // A full ambient lights the white square to white whatever the light's angle.
    for (int c = 0; c < 3; ++c) s.ambient[c] = 1.0f;
    return s;
}

class ModelMaterialTest : public velk_graph_test::GraphFixture,
                          public ::testing::WithParamInterface<Path> {
  protected:
    // Draws the square (white, lit to white by the scene's light) over the background after
    // `prepare` changed its records; `texture` makes the graph it wears (none: the checker, only
    // worn when the spec says textured). Empty without the device.
    std::vector<std::uint32_t> Render(const MeshSpec& spec,
                                      const std::function<void(BuiltModel&)>& prepare,
                                      const std::function<HandleValue()>& texture = nullptr,
                                      bool afterRestore = false) {
        std::vector<std::uint32_t> pixels;
        const int kind = GetParam() == Path::D3D11 ? 2 : 1;
        if (StartModelScene(kind, [this] { return Log(); })) {
            if (GetParam() == Path::D3D9Fixed) GraphicsSystemState.ShadersUsable = 0;
            DeleteAllLights();
            for (int i = 0; i < lights_; ++i)
                EXPECT_GE(CreateDirectionalLight(Vector3F{0.3f, -0.4f, 1.0f}), 0);
            ApplyLightsToDevice();
            SetBackgroundColor(kBackRed, kBackGreen, kBackBlue, 255);
            ClearDrawTarget(nullptr);
            BuiltModel built = Build(spec, texture ? texture() : CheckerGraph());
            if (prepare) prepare(built);
            EXPECT_EQ(SetupModelBaseVertexBuffers(built.base, 0), 0);
            if (afterRestore) {
                // Drawn once, then the buffers go and come back as around a device loss.
                EXPECT_EQ(DrawModelNow(built.record), 0);
                EXPECT_EQ(DiscardModelVertexBuffers(), 0);
                EXPECT_EQ(RecreateModelVertexBuffers(0), 0);
                ClearDrawTarget(nullptr);
            }
            EXPECT_EQ(DrawModelNow(built.record), 0);
            // (A free-bone list takes the fixed function on Direct3D 9 whatever the device.)
            if (GetParam() == Path::D3D9Programs && spec.vertexType != 3) {
                EXPECT_NE(D3D9StateCache.vertexShader, nullptr) << "drawn through a program";
            }
            pixels = ReadModelScreen();
        }
        EndModelScene(kind);
        return pixels;
    }

    // The directional lights the scene has (more than three take the six-light programs on
    // Direct3D 9 and the light-count programs on Direct3D 11).
    int lights_ = 1;

    static Rgb At(const std::vector<std::uint32_t>& pixels, int x, int y) {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * kScreen + x];
        return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF),
                static_cast<int>(p & 0xFF)};
    }

    // Every pixel of the 5 x 5 block around (x, y) within `tolerance` of the expected colour.
    static void ExpectBlock(const std::vector<std::uint32_t>& pixels, int x, int y, Rgb expected,
                            int tolerance, const std::string& what) {
        int wrong = 0;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const Rgb p = At(pixels, x + dx, y + dy);
                bool ok = true;
                for (int c = 0; c < 3; ++c) ok = ok && std::abs(p[c] - expected[c]) <= tolerance;
                if (!ok && ++wrong == 1)
                    ADD_FAILURE() << what << ": pixel " << x + dx << "," << y + dy << " is ("
                                  << p[0] << ", " << p[1] << ", " << p[2] << "), not ("
                                  << expected[0] << ", " << expected[1] << ", " << expected[2]
                                  << ")";
            }
        EXPECT_EQ(wrong, 0) << what;
    }
};

Rgb Background() {
    return {kBackRed, kBackGreen, kBackBlue};
}

int Clamp255(double v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// The white square under each blend mode, weighted by the opacity or the blend parameter (the
// factor a), over the background b: alpha b + (255 - b) a, added b + 255 a, subtracted b - 255 a,
// multiplied b; a premultiplied source is weighted by a as a whole, colour and alpha alike.
// Direct3D 9 carries the factor in a byte (a = 127 / 255 for 0.5), so 2 of 255 are left.
TEST_P(ModelMaterialTest, BlendModesWeighTheSquareByItsOpacityAndBlendParameter) {
    struct Case {
        const char* what;
        int mode;
        bool premultiplied;
        float opacity;
        int blendParamOverride;
        std::function<double(int)> channel;  // background channel -> expected
        int offset = 0;                      // the material's colour offset, all three channels
    };
    const std::vector<Case> cases = {
        {"opaque", DX_BLEND_NONE, false, 1.0f, -1, [](int) { return 255.0; }},
        {"alpha at opacity 0.5", DX_BLEND_ALPHA, false, 0.5f, -1,
         [](int b) { return b + (255 - b) * 0.5; }},
        {"alpha at blend parameter 128", DX_BLEND_ALPHA, false, 1.0f, 128,
         [](int b) { return b + (255 - b) * 128.0 / 255.0; }},
        {"added at opacity 0.25", DX_BLEND_ADD, false, 0.25f, -1,
         [](int b) { return b + 255 * 0.25; }},
        {"subtracted at opacity 0.25", DX_BLEND_SUBTRACT, false, 0.25f, -1,
         [](int b) { return b - 255 * 0.25; }},
        {"multiplied", DX_BLEND_MULTIPLY, false, 1.0f, -1, [](int b) { return b; }},
        {"premultiplied alpha at opacity 0.5", DX_BLEND_ALPHA, true, 0.5f, -1,
         [](int b) { return 255 * 0.5 + b * 0.5; }},
        {"premultiplied, added at opacity 0.25", DX_BLEND_ADD, true, 0.25f, -1,
         [](int b) { return b + 255 * 0.25; }},
        {"premultiplied, subtracted at opacity 0.25", DX_BLEND_SUBTRACT, true, 0.25f, -1,
         [](int b) { return b - 255 * 0.25; }},
        {"premultiplied alpha at opacity 0.5, offset -64", DX_BLEND_ALPHA, true, 0.5f, -1,
         [](int b) { return 191 * 0.5 + b * 0.5; }, -64},
        {"alpha at opacity 0.5, offset -64", DX_BLEND_ALPHA, false, 0.5f, -1,
         [](int b) { return b + (191 - b) * 0.5; }, -64},
    };
    for (const Case& c : cases) {
        // The Direct3D 9 fixed function has no colour offset (the back end adds it in its pixel
        // programs alone).
        if (c.offset != 0 && GetParam() == Path::D3D9Fixed) continue;
        const auto pixels = Render(BigSquare(), [&](BuiltModel& m) {
            m.record->PremultipliedAlpha = c.premultiplied ? 1 : 0;
            ModelMesh& mesh = m.record->Meshes[0];
            mesh.Material->BlendMode = c.mode;
            mesh.BlendParamOverride = c.blendParamOverride;
            mesh.State.Opacity = mesh.State.DerivedOpacity = c.opacity;
            for (int k = 0; k < 3; ++k) mesh.Material->AddColor[k] = c.offset;
        });
        if (pixels.empty()) return;
        const Rgb b = Background();
        ExpectBlock(
            pixels, 100, 100,
            {Clamp255(c.channel(b[0])), Clamp255(c.channel(b[1])), Clamp255(c.channel(b[2]))}, 2,
            c.what);
        ExpectBlock(pixels, 20, 20, b, 0, std::string(c.what) + ", outside");
    }
}

// The colour offset, on the paths that have one: the Direct3D 9 fixed function has none.
class ModelColourOffsetTest : public ModelMaterialTest {};

// The material's colour offset is added to what the square draws: a mid grey (no diffuse or
// ambient, emissive 0.5, so the light plays no part) plus (40, -30, 20).
TEST_P(ModelColourOffsetTest, TheColourOffsetIsAddedToTheSquare) {
    MeshSpec grey = BigSquare();
    for (int c = 0; c < 3; ++c) {
        grey.diffuse[c] = 0.0f;
        grey.ambient[c] = 0.0f;
    }
    const auto plain = Render(grey, [](BuiltModel& m) {
        for (int c = 0; c < 3; ++c) m.record->Meshes[0].Material->Emissive[c] = 0.5f;
    });
    if (plain.empty()) return;
    ExpectBlock(plain, 100, 100, {128, 128, 128}, 2, "without an offset");
    const auto offset = Render(grey, [](BuiltModel& m) {
        ModelMaterial* material = m.record->Meshes[0].Material;
        for (int c = 0; c < 3; ++c) material->Emissive[c] = 0.5f;
        material->AddColor[0] = 40;
        material->AddColor[1] = -30;
        material->AddColor[2] = 20;
    });
    ExpectBlock(offset, 100, 100, {168, 98, 148}, 2, "with an offset");
}

// A texture of a red left half and a blue right half (point sampled): the layer's scale and the
// frame's texture transform move it, wrapped or clamped by the texture's address mode.
TEST_P(ModelMaterialTest, TheTextureScaleAndTransformMoveTheTexture) {
    const auto halves = [] {
        return GraphOf(2, 1, [](int x, int) { return x == 0 ? 0xFFFF0000u : 0xFF0000FFu; });
    };
    const Rgb red{255, 0, 0}, blue{0, 0, 255};
    struct Case {
        const char* what;
        float scaleU;
        float shiftU;     // the transform's u translation; 0: no transform set
        int addressU;     // 1 wrap, 3 clamp
        Rgb quarters[4];  // the colours at x = 62, 87, 112, 137
    };
    const std::vector<Case> cases = {
        {"as it is", 1.0f, 0.0f, 3, {red, red, blue, blue}},
        {"scaled by 2, wrapped", 2.0f, 0.0f, 1, {red, blue, red, blue}},
        {"scaled by 2, clamped", 2.0f, 0.0f, 3, {red, blue, blue, blue}},
        {"shifted by a half, wrapped", 1.0f, 0.5f, 1, {blue, blue, red, red}},
    };
    for (const Case& c : cases) {
        MeshSpec s = BigSquare();
        s.textured = true;
        const auto pixels = Render(
            s,
            [&](BuiltModel& m) {
                ModelTexture& t = m.record->Textures[0];
                t.ScaleU = c.scaleU;
                t.AddressU = t.AddressV = c.addressU;
                if (c.shiftU != 0.0f) {
                    ModelFrame& f = m.record->Frames[0];
                    f.TexTransformSet = 1;
                    f.TexTransform.m[3][0] = c.shiftU;
                }
            },
            halves);
        if (pixels.empty()) return;
        for (int q = 0; q < 4; ++q)
            ExpectBlock(pixels, 62 + 25 * q, 100, c.quarters[q], 2,
                        std::string(c.what) + ", quarter " + std::to_string(q));
    }
}

// The alpha test of the material: texels of alpha 0x40 on the left half, 0xC0 on the right; a
// test for alpha greater than 0x80 leaves the left half out (the background shows), less than
// 0x80 the right half.
TEST_P(ModelMaterialTest, TheAlphaTestLeavesOutTheTexelsItRefuses) {
    const auto alphas = [] {
        return GraphOf(
            2, 1, [](int x, int) { return x == 0 ? 0x40FFFFFFu : 0xC0FFFFFFu; }, true);
    };
    struct Case {
        const char* what;
        int func;  // 5 greater, 2 less
        bool leftShown, rightShown;
    };
    for (const Case c : {Case{"greater", 5, false, true}, Case{"less", 2, true, false}}) {
        MeshSpec s = BigSquare();
        s.textured = true;
        const auto pixels = Render(
            s,
            [&](BuiltModel& m) {
                ModelMaterial* material = m.record->Meshes[0].Material;
                material->AlphaTestEnable = 1;
                material->AlphaTestFunc = c.func;
                material->AlphaTestRef = 0x80;
            },
            alphas);
        if (pixels.empty()) return;
        const Rgb white{255, 255, 255};
        ExpectBlock(pixels, 70, 100, c.leftShown ? white : Background(), 2,
                    std::string(c.what) + ", left");
        ExpectBlock(pixels, 130, 100, c.rightShown ? white : Background(), 2,
                    std::string(c.what) + ", right");
    }
}

// The strip of two bones bent by 90 degrees as an eight-bone list whose weights stand in the
// second four entries (the first four weigh 0): it bends exactly as the four-bone strip does, on
// every path (the programs skin it with their eight-weight layout, the fixed function on the
// processor).
TEST_P(ModelMaterialTest, AnEightBoneListBendsAsItsFourBoneTwin) {
    const MeshSpec four = BentStrip();
    MeshSpec eight = four;
    eight.vertexType = 2;
    for (auto& w : eight.weights) {
        std::vector<std::pair<int, float>> entries(4, {0, 0.0f});
        entries.insert(entries.end(), w.begin(), w.end());
        w = entries;
    }
    const auto fourPixels = Render(four, nullptr);
    if (fourPixels.empty()) return;
    const auto eightPixels = Render(eight, nullptr);
    const std::uint32_t background =
        static_cast<std::uint32_t>(kBackRed << 16 | kBackGreen << 8 | kBackBlue);
    int drawn = 0, differing = 0;
    for (std::size_t i = 0; i < fourPixels.size(); ++i) {
        drawn += fourPixels[i] != background;
        differing += fourPixels[i] != eightPixels[i];
    }
    EXPECT_GT(drawn, 2000) << "the strip is drawn";
    EXPECT_EQ(differing, 0);
}

// A shape that lifts the square's right edge by 0.5 at rate 1 (and not at all at rate 0), on a
// rigid, a free-bone and a four-bone square, also after a device restore: the lifted corner's
// place is drawn, the place it left is not.
TEST_P(ModelMaterialTest, AShapeMovesTheVerticesItTargets) {
    struct Case {
        const char* what;
        int vertexType;
        float rate;
        bool afterRestore = false;
    };
    for (const Case c :
         {Case{"rigid", 0, 1.0f}, Case{"rigid at rate 0", 0, 0.0f}, Case{"free-bone", 3, 1.0f},
          Case{"four-bone", 1, 1.0f}, Case{"rigid, after a restore", 0, 1.0f, true},
          Case{"free-bone, after a restore", 3, 1.0f, true},
          Case{"four-bone, after a restore", 1, 1.0f, true}}) {
        MeshSpec s = BigSquare();
        s.vertexType = c.vertexType;
        if (c.vertexType != 0) {
            s.skin = {Matrix4x3F{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}};
            s.weights.assign(4, {{0, 1.0f}});
        }
        s.shapeOffsets = {{0, 0, 0}, {0, 0.5f, 0}, {0, 0.5f, 0}, {0, 0, 0}};
        s.shapeRate = c.rate;
        const auto pixels = Render(s, nullptr, nullptr, c.afterRestore);
        if (pixels.empty()) return;
        const Rgb white{255, 255, 255};
        const bool lifted = c.rate > 0.0f;
        // Near the right end: above the old top edge (x 0.94, y 1.2), which the lifted edge
        // covers, and above the old bottom edge (y -0.8), which the lifted edge leaves.
        ExpectBlock(pixels, 147, 40, lifted ? white : Background(), 2,
                    std::string(c.what) + ", above the top edge");
        ExpectBlock(pixels, 147, 140, lifted ? Background() : white, 2,
                    std::string(c.what) + ", the lower right");
        ExpectBlock(pixels, 53, 40, Background(), 0, std::string(c.what) + ", the upper left");
    }
}

// Vertex colours: with the mesh's vertex-diffuse switch the square's blue vertex colour stands
// for the material's white diffuse (no ambient); without it the vertex colour is not read.
TEST_P(ModelMaterialTest, TheVertexDiffuseSwitchTakesTheVerticesColour) {
    for (const bool use : {true, false}) {
        MeshSpec s = BigSquare();
        for (int c = 0; c < 3; ++c) s.ambient[c] = 0.0f;
        const auto pixels = Render(s, [&](BuiltModel& m) {
            ModelBaseMesh& mesh = m.record->Base->Meshes[0];
            mesh.UseVertexDiffuse = use ? 1 : 0;
            auto* vertices = static_cast<std::uint8_t*>(mesh.Vertices);
            for (int j = 0; j < mesh.VertexCount; ++j) {
                const std::uint8_t blue[4] = {255, 0, 0, 255};  // blue, green, red, alpha
                std::memcpy(vertices + static_cast<std::size_t>(j) * mesh.VertexSize + 8, blue, 4);
            }
        });
        if (pixels.empty()) return;
        if (use) {
            ExpectBlock(pixels, 100, 100, {0, 0, 255}, 2, "the vertex colour");
        } else {
            // The white material lit alike in every channel.
            const Rgb p = At(pixels, 100, 100);
            EXPECT_GT(p[0], 200);
            EXPECT_EQ(p[1], p[0]);
            EXPECT_EQ(p[2], p[0]);
        }
    }
}

// A red square (its vertex colour, no ambient) under the modes that do not blend by the source's
// alpha alone: multiplied, the background's red stays and the rest goes, whatever the opacity;
// multiplied by alpha, the multiplication weakens with the opacity (the square's colour faded
// towards white, which multiplies nothing, as far as the opacity falls short of 1);
// the inverted-source mode blends the colour as it is (models are not inverted) by the opacity;
// the source copy replaces the background whatever the opacity.
TEST_P(ModelMaterialTest, MultiplyInvertSourceAndSourceCopyTakeTheSquaresColour) {
    struct Case {
        const char* what;
        int mode;
        float opacity;
        Rgb expected;
        int lights = 1;
    };
    const Rgb b = Background();
    const std::vector<Case> cases = {
        {"multiplied at opacity 0.5", DX_BLEND_MULTIPLY, 0.5f, {b[0], 0, 0}},
        {"multiplied by alpha at opacity 1", DX_BLEND_MULTIPLY_ALPHA, 1.0f, {b[0], 0, 0}},
        {"multiplied by alpha at opacity 0.5",
         DX_BLEND_MULTIPLY_ALPHA,
         0.5f,
         {b[0], Clamp255(b[1] * 0.5), Clamp255(b[2] * 0.5)}},
        {"multiplied by alpha at opacity 0.25",
         DX_BLEND_MULTIPLY_ALPHA,
         0.25f,
         {b[0], Clamp255(b[1] * 0.75), Clamp255(b[2] * 0.75)}},
        {"multiplied by alpha at opacity 0.5, four lights",
         DX_BLEND_MULTIPLY_ALPHA,
         0.5f,
         {b[0], Clamp255(b[1] * 0.5), Clamp255(b[2] * 0.5)},
         4},
        {"inverted source at opacity 1", DX_BLEND_INVERT_SOURCE, 1.0f, {255, 0, 0}},
        {"inverted source at opacity 0.5",
         DX_BLEND_INVERT_SOURCE,
         0.5f,
         {Clamp255(b[0] + (255 - b[0]) * 0.5), Clamp255(b[1] * 0.5), Clamp255(b[2] * 0.5)}},
        {"source copy at opacity 0.5", DX_BLEND_SOURCE_COPY, 0.5f, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        MeshSpec s = BigSquare();
        for (int k = 0; k < 3; ++k) s.ambient[k] = 0.0f;
        lights_ = c.lights;
        const auto pixels = Render(s, [&](BuiltModel& m) {
            ModelBaseMesh& mesh = m.record->Base->Meshes[0];
            mesh.UseVertexDiffuse = 1;
            auto* vertices = static_cast<std::uint8_t*>(mesh.Vertices);
            for (int j = 0; j < mesh.VertexCount; ++j) {
                const std::uint8_t red[4] = {0, 0, 255, 255};  // blue, green, red, alpha
                std::memcpy(vertices + static_cast<std::size_t>(j) * mesh.VertexSize + 8, red, 4);
            }
            ModelMesh& mm = m.record->Meshes[0];
            mm.Material->BlendMode = c.mode;
            mm.State.Opacity = mm.State.DerivedOpacity = c.opacity;
        });
        if (pixels.empty()) return;
        ExpectBlock(pixels, 100, 100, c.expected, 2, c.what);
    }
}

// A toon outline is weighed by its mesh's opacity as the mesh is, premultiplied or not: the ring
// the outline alone covers (radius 51.5 to 53.5 around the screen's centre, beyond the sphere)
// shows the outline colour (0, 0.25, 1) alpha blended c a + b (1 - a), added b + c a or
// subtracted b - c a, a = 0.5 (127 / 255 in Direct3D 9's factor byte, so 2 of 255 are left).
TEST_P(ModelMaterialTest, AnOutlineIsWeighedByTheOpacityAsItsMeshIs) {
    struct Case {
        const char* what;
        int mode;
        bool premultiplied;
    };
    const Case cases[] = {
        {"alpha", DX_BLEND_ALPHA, false},
        {"premultiplied alpha", DX_BLEND_ALPHA, true},
        {"added", DX_BLEND_ADD, false},
        {"premultiplied, added", DX_BLEND_ADD, true},
        {"subtracted", DX_BLEND_SUBTRACT, false},
        {"premultiplied, subtracted", DX_BLEND_SUBTRACT, true},
    };
    const double outline[3] = {0.0, 0.25 * 255.0, 255.0};
    const Rgb b = Background();
    for (const Case& c : cases) {
        const auto pixels = Render(ToonSphere(), [&](BuiltModel& m) {
            m.record->PremultipliedAlpha = c.premultiplied ? 1 : 0;
            ModelMesh& mesh = m.record->Meshes[0];
            mesh.Material->BlendMode = c.mode;
            mesh.State.Opacity = mesh.State.DerivedOpacity = 0.5f;
        });
        if (pixels.empty()) return;
        Rgb expected;
        for (int k = 0; k < 3; ++k)
            expected[k] = Clamp255(c.mode == DX_BLEND_ALPHA ? outline[k] * 0.5 + b[k] * 0.5
                                   : c.mode == DX_BLEND_ADD ? b[k] + outline[k] * 0.5
                                                            : b[k] - outline[k] * 0.5);
        for (const auto& [x, y] : {std::pair{100, 47}, {47, 100}, {152, 100}, {100, 152}}) {
            const Rgb p = At(pixels, x, y);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(p[k], expected[k], 2)
                    << c.what << " at " << x << "," << y << " channel " << k;
        }
    }
}

std::string PathName(const ::testing::TestParamInfo<Path>& info) {
    switch (info.param) {
        case Path::D3D9Programs:
            return "Direct3D9Programs";
        case Path::D3D9Fixed:
            return "Direct3D9FixedFunction";
        default:
            return "Direct3D11";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ModelMaterialTest,
                         ::testing::Values(Path::D3D9Programs, Path::D3D9Fixed, Path::D3D11),
                         PathName);
INSTANTIATE_TEST_SUITE_P(Paths, ModelColourOffsetTest,
                         ::testing::Values(Path::D3D9Programs, Path::D3D11), PathName);

}  // namespace
}  // namespace ZiDaz

#endif  // _WIN32
