// The model support functions against direct arithmetic: matrix conversions, change bits, the
// refresh of derived frame state, the semi-transparency decision, the release of an attachment
// slot and the built-in images and graphs.
#include <gtest/gtest.h>

#include <cstring>

#include "GraphTestSupport.h"
#include "Main/DxBaseImage.h"
#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxSystemWin.h"
#include "ModelTestSupport.h"

namespace ZiDaz {
namespace {

using testing::BaseSpec;
using testing::BuiltBase;
using testing::BuiltModel;
using testing::MeshSpec;

// Element m[r][c] must come out at out.m[c][r], so the three stored rows become columns and the
// stored fourth column becomes the last row. The output's own fourth column is filled with 0, 0,
// 0, 1, which the 4x3 form does not hold.
TEST(ModelMatrixTest, ExpandingPutsTheRowsIntoColumnsAndATranslationRow) {
    Matrix4x3F m;
    // All twelve elements differ, so a swapped pair cannot pass. Number 7, for example, is written
    // to m.m[1][3] and is expected back at out.m[3][1].
    for (int i = 0; i < 12; ++i) m.m[i / 4][i % 4] = static_cast<float>(i);
    Matrix4F out;
    ExpandMatrix4x3F(&out, &m);
    const float expected[4][4] = {{0, 4, 8, 0}, {1, 5, 9, 0}, {2, 6, 10, 0}, {3, 7, 11, 1}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out.m[r][c], expected[r][c]) << r << c;
    }
    Matrix4F model;
    ExpandModelMatrix(&model, &m);
    // The byte comparison is stricter than comparing floats: it would also tell a negative zero
    // from a positive one.
    EXPECT_EQ(std::memcmp(&model, &out, sizeof(out)), 0);
}

// An affine row-vector matrix survives the trip to the module's form and back, and both forms
// move a point alike.
TEST(ModelMatrixTest, TheRoundTripGivesTheUpperPartBackAndMovesPointsAlike) {
    Matrix4D in{};
    // The values run from 1.75 to 15.5 in steps of 1.25. Multiples of a quarter are exact in float
    // as well as double, so narrowing loses nothing and the comparison after the round trip can be
    // exact.
    double v = 0.5;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) in.m[r][c] = (v += 1.25);
        // The fourth column has to be 0, 0, 0, 1. The 4x3 form drops it and the expansion puts
        // just those constants back, so other values would not return.
        in.m[r][3] = r == 3 ? 1.0 : 0.0;
    }
    Matrix4x3D wide;
    TransposeMatrix4DToMatrix4x3D(&wide, &in);
    Matrix4x3F narrow;
    EXPECT_EQ(NarrowMatrix4x3(&narrow, &wide), &narrow);
    Matrix4F back;
    ExpandMatrix4x3F(&back, &narrow);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(back.m[r][c], static_cast<float>(in.m[r][c]));
    }
    const double p[3] = {2.0, -3.0, 0.5};
    for (int r = 0; r < 3; ++r) {
        // Here the point is a row on the left and the translation sits in row 3. In the 4x3 form
        // the point is a column on the right and the translation sits in column 3, so both sums
        // have the same terms.
        double rowVector = p[0] * in.m[0][r] + p[1] * in.m[1][r] + p[2] * in.m[2][r] + in.m[3][r];
        double affine =
            wide.m[r][0] * p[0] + wide.m[r][1] * p[1] + wide.m[r][2] * p[2] + wide.m[r][3];
        EXPECT_DOUBLE_EQ(affine, rowVector);
    }
}

// A check with a mask table raises whole words of bits, its own and its descendants'; a check
// without one raises its SingleMask alone. Both are run against the same three words, so each step
// starts from what the previous one left.
TEST(ModelChangeBitsTest, RaisingAndClearingWorkWordByWord) {
    std::uint32_t words[3] = {0, 0, 0};
    std::uint32_t masks[3] = {0x6, 0xF0, 0x1};
    ModelChangeCheck frame{0, masks, 3, 0x2};  // the frame's own bit and those below it
    ModelChangeCheck child{0, nullptr, 1, 0x4};
    RaiseModelChangeBits(&frame, words);
    EXPECT_EQ(words[0], 0x6u);
    EXPECT_EQ(words[1], 0xF0u);
    EXPECT_EQ(words[2], 0x1u);
    // The child's bit 0x4 lies inside the frame's mask 0x6, so raising the frame has marked the
    // child too.
    EXPECT_TRUE(ModelChangeBitsRaised(&child, words));
    // Already raised: the descendants' bits stay as they are.
    ClearModelChangeBits(&child, words);
    EXPECT_EQ(words[0], 0x2u);
    // The frame's own bit 0x2 is still set, so the call does nothing and the child's cleared bit
    // 0x4 is not brought back by the mask 0x6.
    RaiseModelChangeBits(&frame, words);
    EXPECT_EQ(words[0], 0x2u);
    // Clearing goes through the mask table as well, so the bits in the second and third word fall
    // along with the frame's own.
    ClearModelChangeBits(&frame, words);
    EXPECT_EQ(words[0] | words[1] | words[2], 0u);
    EXPECT_FALSE(ModelChangeBitsRaised(&frame, words));
    RaiseModelChangeBits(&child, words);
    EXPECT_EQ(words[0], 0x4u);
    // A null check counts as not raised, even though a bit is set in the words at this point.
    EXPECT_FALSE(ModelChangeBitsRaised(nullptr, words));
}

// Starts and ends the model module around each test. A fatal failure in SetUp keeps the test body
// from running, so the bodies can rely on the module being initialised.
class ModelSupportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LibrarySystem.initialised = 0;
        // The state is reset to its defaults and the device marked as present before the module
        // starts, so that nothing an earlier test left behind is seen by the initialisation.
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphicsSystemState.DevicePresent = 1;
        GraphicsBackendKind = 0;
        ASSERT_EQ(InitModelModule(), 0);
    }
    void TearDown() override {
        // The module ends first, while the graphics state it ran under is still in place; the
        // state is reset after that.
        EndModelModule();
        GraphicsSystemState = GraphicsSystemStateData{};
    }
};

// A small tree: root with two children, the first of which has a child; every frame with its
// own opacity, visibility and colour scale.
struct FrameTree {
    ModelHandleData model{};
    ModelBaseFrame baseFrames[4]{};
    ModelFrame frames[4]{};
    std::uint32_t words[1] = {0};
    ModelChangeCheck checks[4]{};
    ModelMesh mesh{};
    // The model and frames are linked by pointers into this very object, so a tree has to stay
    // where it was constructed; a copy would still point into the original.
    FrameTree() {
        model.Visible = 1;
        model.Opacity = 0.5f;
        model.ColourScaleSet = 1;
        for (float& s : model.ColourScale) s = 2.0f;
        model.Frames = frames;
        model.ChangeWords = words;
        model.ChangeWordsSize = sizeof(words);
        // Parent index of each frame, with -1 for the root. Frames 1 and 2 hang under frame 0, and
        // frame 3 under frame 1.
        const int parent[4] = {-1, 0, 0, 1};
        for (int i = 0; i < 4; ++i) {
            ModelFrame& f = frames[i];
            f.Model = &model;
            f.BaseFrame = &baseFrames[i];
            f.Parent = parent[i] < 0 ? nullptr : &frames[parent[i]];
            f.State.Visible = 1;
            // The own opacities are 0.5, 0.6, 0.7 and 0.8, so the product along a path shows which
            // frames went into it.
            f.State.Opacity = 0.5f + 0.1f * i;
            f.ChangeCheck = &checks[i];
            f.ChangeWord = words;
            // Frame i owns bit i + 1, giving 0x2, 0x4, 0x8 and 0x10. Bit 0 is kept free because it
            // stands for the whole model.
            checks[i].SingleMask = 1u << (i + 1);
        }
        frames[0].FirstChild = &frames[1];
        frames[1].NextSibling = &frames[2];
        frames[1].FirstChild = &frames[3];
        frames[2].State.ColourScaleSet = 1;
        // Sixteen different factors; element 5, the one the test reads, is 1.25.
        for (int k = 0; k < 16; ++k) frames[2].State.ColourScale[k] = 0.25f * k;
        frames[3].State.Visible = 0;
        baseFrames[3].MeshCount = 1;
        frames[3].Meshes = &mesh;
        mesh.Frame = &frames[3];
        mesh.State.Visible = 1;
        mesh.State.Opacity = 0.5f;
        // Set beforehand, so that a refresh which forgets to reset the decision is noticed.
        mesh.SemiTransparencyDecided = 1;
    }
};

// The refresh is asked for frame 3, yet with bit 0 raised the whole tree has to be derived from
// the model downwards, including frame 2, which is not on the path from frame 3 to the root.
TEST(ModelRefreshTest, TheWholeModelBitDerivesEveryFrameFromItsParent) {
    FrameTree t;
    t.words[0] = 0xFFFFFFFF;
    EXPECT_EQ(RefreshModelFrameState(&t.frames[3], nullptr), 0);
    // The bits no frame owns are gone as well, so the words are zeroed as a whole and not frame by
    // frame.
    EXPECT_EQ(t.words[0], 0u);
    // With the model's 0.5 on top, the derived opacities are 0.25, 0.15, 0.175 and 0.12.
    float o0 = 0.5f * 0.5f, o1 = o0 * 0.6f, o2 = o0 * 0.7f, o3 = o1 * 0.8f;
    EXPECT_FLOAT_EQ(t.frames[0].State.DerivedOpacity, o0);
    EXPECT_FLOAT_EQ(t.frames[1].State.DerivedOpacity, o1);
    EXPECT_FLOAT_EQ(t.frames[2].State.DerivedOpacity, o2);
    EXPECT_FLOAT_EQ(t.frames[3].State.DerivedOpacity, o3);
    EXPECT_EQ(t.frames[2].State.DerivedVisible, 1);
    EXPECT_EQ(t.frames[3].State.DerivedVisible, 0);
    // The model's scale carries down; frame 2 multiplies its own in.
    EXPECT_EQ(t.frames[1].State.DerivedScaleInEffect, 1);
    EXPECT_FLOAT_EQ(t.frames[1].State.DerivedColourScale[5], 2.0f);
    EXPECT_FLOAT_EQ(t.frames[2].State.DerivedColourScale[5], 2.0f * 1.25f);
    // The mesh derives from its frame and must be decided again.
    EXPECT_FLOAT_EQ(t.mesh.State.DerivedOpacity, o3 * 0.5f);
    // The mesh is visible by its own state; it is hidden because frame 3 is.
    EXPECT_EQ(t.mesh.State.DerivedVisible, 0);
    EXPECT_EQ(t.mesh.SemiTransparencyDecided, 0);
}

TEST(ModelRefreshTest, AChangedFrameRefreshesFromItsHighestChangedAncestorOnly) {
    FrameTree t;
    t.words[0] = 0xFFFFFFFE;  // everything but the whole-model bit
    // The root's derived values are set by hand. As the root is not refreshed here, its children
    // must take these as they stand, which gives frame 1 an opacity of 1.0 times 0.6.
    t.frames[0].State.DerivedOpacity = 1.0f;
    t.frames[0].State.DerivedVisible = 1;
    // With an empty mask none of the raised bits belongs to the root, so the climb from frame 3
    // ends at frame 1.
    t.checks[0].SingleMask = 0;  // the root is not changed
    // A marker no product of these opacities can give, so it survives only if frame 2 is left
    // alone.
    t.frames[2].State.DerivedOpacity = -1.0f;
    EXPECT_EQ(RefreshModelFrameState(&t.frames[3], nullptr), 0);
    // Frame 1 is the top changed frame: it and its subtree are derived, its sibling is not.
    EXPECT_FLOAT_EQ(t.frames[1].State.DerivedOpacity, 0.6f);
    EXPECT_FLOAT_EQ(t.frames[3].State.DerivedOpacity, 0.6f * 0.8f);
    EXPECT_FLOAT_EQ(t.frames[2].State.DerivedOpacity, -1.0f);
    EXPECT_EQ(t.words[0] & t.checks[1].SingleMask, 0u);
}

// The one raised bit, 0x100, belongs to the mesh, so frame 3 is not derived again. Its derived
// values are taken as they are: 0.4 times the mesh's own 0.5 gives 0.2.
TEST(ModelRefreshTest, AMeshAloneIsDerivedFromItsFrameWhenTheFrameIsUnchanged) {
    FrameTree t;
    t.frames[3].State.DerivedOpacity = 0.4f;
    // Frame 3 is hidden by its own state, so a visible mesh afterwards proves that the derived
    // flag is the one being read.
    t.frames[3].State.DerivedVisible = 1;
    ModelChangeCheck meshCheck{0, nullptr, 1, 0x100};
    t.mesh.ChangeCheck = &meshCheck;
    t.mesh.ChangeWord = t.words;
    t.words[0] = 0x100;
    EXPECT_EQ(RefreshModelFrameState(nullptr, &t.mesh), 0);
    EXPECT_FLOAT_EQ(t.mesh.State.DerivedOpacity, 0.2f);
    EXPECT_EQ(t.mesh.State.DerivedVisible, 1);
    EXPECT_EQ(t.words[0], 0u);
}

// A tree whose walk holds more pending frames than the refresh stack is refused instead of
// overrunning it: a chain of frames, each with a sibling still to walk.
TEST(ModelRefreshTest, ATreeDeeperThanTheStackIsRefused) {
    // The first 1100 frames form the chain, and frame 1100 + i is the sibling of chain frame i.
    // Going down the chain leaves one sibling waiting at each level, so the number of pending
    // frames grows with the depth.
    const int depth = 1100;
    std::vector<ModelFrame> frames(2 * depth);
    std::vector<ModelBaseFrame> baseFrames(2 * depth);
    ModelHandleData model{};
    model.Visible = 1;
    model.Opacity = 1.0f;
    // Bit 0 is the whole-model bit, so the walk starts at the top and covers the chain.
    std::uint32_t words[1] = {1};
    model.ChangeWords = words;
    model.ChangeWordsSize = 4;
    model.Frames = frames.data();
    ModelChangeCheck check{0, nullptr, 1, 1};
    for (int i = 0; i < 2 * depth; ++i) {
        ModelFrame& f = frames[i];
        bool chain = i < depth;
        f.Model = &model;
        f.BaseFrame = &baseFrames[i];
        // A sibling shares the parent of its chain frame: frame 1101 is the sibling of frame 1 and
        // so gets frame 0. Frames 0 and 1100 are at the top and have none.
        f.Parent = chain ? (i > 0 ? &frames[i - 1] : nullptr)
                         : (i > depth ? &frames[i - depth - 1] : nullptr);
        f.FirstChild = chain && i + 1 < depth ? &frames[i + 1] : nullptr;
        f.NextSibling = chain ? &frames[depth + i] : nullptr;
        f.ChangeCheck = &check;
        f.ChangeWord = words;
        f.State.Visible = 1;
        f.State.Opacity = 1.0f;
    }
    EXPECT_EQ(RefreshModelFrameState(&frames[0], nullptr), -1);
    // A refusal does not undo what was derived before it: the walk had already passed frame 1000.
    EXPECT_EQ(frames[1000].State.DerivedVisible, 1);
}

struct SemiCase {
    const char* name;
    // For this and the next field -1 leaves the material's value in force, which the test sets to
    // blend mode 1 and parameter 255.
    int blendOverride;
    int paramOverride;
    float diffuseAlpha;
    float opacity;
    // When set, vertexAlpha decides in place of diffuseAlpha. A diffuse alpha of 0.5 with no
    // vertex alpha is therefore still opaque.
    int useVertexDiffuse;
    int vertexAlpha;
    int userTranslucent;  // -1: textureless
    int expected;
};

// The parameter comes in through WithParamInterface because ModelSupportTest already derives from
// the gtest base class, which must not be inherited twice.
class ModelSemiTransparencyTest : public ModelSupportTest,
                                  public ::testing::WithParamInterface<SemiCase> {};

// The mesh starts out opaque in all respects, then the case's values are laid over it. The
// decision is asked for twice to show that the first answer is kept.
TEST_P(ModelSemiTransparencyTest, AMeshIsOpaqueOnlyWhenEveryTestHolds) {
    const SemiCase c = GetParam();
    BuiltBase base = testing::MakeModelBase(BaseSpec{{MeshSpec{}}});
    BuiltModel model = testing::MakeModel(base);
    ModelMesh& mesh = model.record->Meshes[0];
    ModelMaterial material{};
    material.BlendMode = 1;
    material.BlendParam = 255;
    material.Diffuse[3] = c.diffuseAlpha;
    ModelTexture texture{};
    ModelBaseTexture baseTexture{};
    texture.BaseTexture = &baseTexture;
    // A textureless case leaves the layer count at zero. Otherwise the one diffuse layer names
    // texture 0, and the count of 1 in the base puts that index in range.
    if (c.userTranslucent >= 0) {
        material.DiffuseLayerCount = 1;
        material.DiffuseTexture = 0;
        texture.UserGraphSet = 1;
        texture.UserTranslucent = c.userTranslucent;
        base.record->TextureCount = 1;
        model.record->Textures = &texture;
    }
    mesh.Material = &material;
    mesh.BlendModeOverride = c.blendOverride;
    mesh.BlendParamOverride = c.paramOverride;
    mesh.State.DerivedOpacity = c.opacity;
    base.record->Meshes[0].UseVertexDiffuse = c.useVertexDiffuse;
    base.record->Meshes[0].VertexAlphaPresent = c.vertexAlpha;
    EXPECT_EQ(DecideMeshSemiTransparency(model.handle, 0), c.expected);
    EXPECT_EQ(mesh.SemiTransparencyDecided, 1);
    // Decided once: a later change is not seen until the mesh is refreshed.
    mesh.State.DerivedOpacity = 0.0f;
    EXPECT_EQ(DecideMeshSemiTransparency(model.handle, 0), c.expected);
    // The base has a single mesh, so index 1 is the first one out of range.
    EXPECT_EQ(DecideMeshSemiTransparency(model.handle, 1), -1);
    // The texture is a local of this test, so the records let go of it before it disappears and
    // before TearDown ends the module.
    model.record->Textures = nullptr;
    base.record->TextureCount = 0;
}

// Each translucent case moves one input away from the opaque setting and is named after it, so a
// failure names the test that went wrong. The name goes into the gtest name and so must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelSemiTransparencyTest,
    ::testing::Values(SemiCase{"Opaque", -1, -1, 1.0f, 1.0f, 0, 0, -1, 0},
                      SemiCase{"BlendModeNone", 0, -1, 1.0f, 1.0f, 0, 0, -1, 1},
                      SemiCase{"ParamBelowFull", -1, 254, 1.0f, 1.0f, 0, 0, -1, 1},
                      SemiCase{"DiffuseAlpha", -1, -1, 0.99f, 1.0f, 0, 0, -1, 1},
                      SemiCase{"VertexAlphaWins", -1, -1, 0.5f, 1.0f, 1, 0, -1, 0},
                      SemiCase{"VertexAlpha", -1, -1, 1.0f, 1.0f, 1, 1, -1, 1},
                      SemiCase{"Opacity", -1, -1, 1.0f, 0.999f, 0, 0, -1, 1},
                      SemiCase{"OpaqueTexture", -1, -1, 1.0f, 1.0f, 0, 0, 0, 0},
                      SemiCase{"TranslucentTexture", -1, -1, 1.0f, 1.0f, 0, 0, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelSupportTest, DetachingASlotRaisesItsTargetsAndFlagsTheShapes) {
    BuiltBase base = testing::MakeModelBase(BaseSpec{{MeshSpec{}}, false, 1});
    BuiltModel model = testing::MakeModel(base);
    ModelHandleData& m = *model.record;
    std::uint32_t words[1] = {0};
    ModelChangeCheck check{0, nullptr, 1, 0x8};
    // The slots and the attached record come from the library's allocator, as they are handed to
    // the model. The links are a local array and are taken back from the model at the end.
    auto* slots = static_cast<ModelAttachSlot*>(DX_ALLOC(sizeof(ModelAttachSlot) * 2));
    std::memset(slots, 0, sizeof(ModelAttachSlot) * 2);
    auto* attached = static_cast<ModelAttachRecord*>(DX_ALLOC(sizeof(ModelAttachRecord)));
    attached->TargetCount = 2;
    attached->Targets = static_cast<ModelAttachTarget*>(DX_ALLOC(sizeof(ModelAttachTarget) * 2));
    attached->Targets[0] = {&check, words};
    // A target without a check or a word has to be passed over, while the one before it still gets
    // its bit 0x8 raised.
    attached->Targets[1] = {nullptr, nullptr};
    slots[1] = {1, 0, attached};
    ModelSlotLink links[2] = {{1, 1.0f, nullptr}, {1, 1.0f, nullptr}};
    m.Slots = slots;
    m.SlotCount = 2;
    m.SlotLinks = links;
    m.AttachedCount = 1;
    // Releasing an empty slot succeeds and changes nothing, so the count of attachments stays at
    // 1.
    EXPECT_EQ(DetachModelSlot(model.handle, 0), 0);  // not in use
    EXPECT_EQ(m.AttachedCount, 1);
    EXPECT_EQ(DetachModelSlot(model.handle, 1), 0);
    EXPECT_EQ(words[0], 0x8u);
    EXPECT_EQ(slots[1].InUse, 0);
    EXPECT_EQ(slots[1].Attached, nullptr);
    // Links go by slot number: releasing slot 1 switches off link 1 and leaves link 0 active.
    EXPECT_EQ(links[1].Active, 0);
    EXPECT_EQ(links[0].Active, 1);
    EXPECT_EQ(m.ShapesChanged, 1);
    EXPECT_EQ(m.Frames[0].ShapesChanged, 1);
    EXPECT_EQ(m.AttachedCount, 0);
    // With two slots, number 2 is the first out of range. The next call fails too, because a
    // base's handle is not a model's.
    EXPECT_EQ(DetachModelSlot(model.handle, 2), -1);
    EXPECT_EQ(DetachModelSlot(base.handle, 0), -1);
    m.SlotLinks = nullptr;
}

TEST(ModelBuiltinImageTest, TheImagesAreRunLengthTargaFilesOfTheirSizes) {
    const struct {
        int which, size, width, height, bits;
    } cases[] = {{0, 84, 8, 8, 32}, {1, 76, 8, 8, 24}, {2, 172, 256, 8, 24}};
    for (const auto& c : cases) {
        int size = 0;
        const std::uint8_t* image = ModelBuiltinImage(c.which, &size);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(image[2], 10);
        // The sizes are stored low byte first, so a width of 256 is the bytes 0 and 1.
        EXPECT_EQ(image[12] | image[13] << 8, c.width);
        EXPECT_EQ(image[14] | image[15] << 8, c.height);
        EXPECT_EQ(image[16], c.bits);
        // Eighteen bytes take in the literal's closing zero, which is the last byte of a Targa
        // footer.
        EXPECT_EQ(std::memcmp(image + size - 18, "TRUEVISION-XFILE.", 18), 0);
        // The library's own reader gives the pixels back.
        BASEIMAGE decoded{};
        ASSERT_EQ(ReadImageToBaseImage(nullptr, image, static_cast<std::size_t>(size), 1, 0, 0, 0,
                                       &decoded, nullptr, nullptr),
                  0)
            << c.which;
        EXPECT_EQ(decoded.Width, c.width);
        EXPECT_EQ(decoded.Height, c.height);
        // The columns lie on both sides of each step of the 256 wide ramp. The images that are 8
        // wide are checked at column 0 alone.
        for (int x : {0, 63, 64, 127, 128, 191, 192, 255}) {
            if (x >= c.width) continue;
            int r, g, b, a;
            ReadBaseImagePixelRgba(&decoded, x, 3, &r, &g, &b, &a);
            // The first image is white and the second black. In the third, column 191 falls into
            // step 2 and has grey 170.
            int grey = c.which == 0 ? 255 : c.which == 1 ? 0 : (x / 64) * 0x55;
            EXPECT_EQ(r, grey) << c.which << " " << x;
            EXPECT_EQ(g, grey);
            EXPECT_EQ(b, grey);
            if (c.which == 0) {
                EXPECT_EQ(a, 255);
            }
        }
        DisposeBaseImage(&decoded);
    }
    // Starts at 1 so that the zero written for an unknown image can be told from an untouched
    // variable.
    int size = 1;
    EXPECT_EQ(ModelBuiltinImage(3, &size), nullptr);
    EXPECT_EQ(size, 0);
}

// Kinds are negative numbers, -1 and -2. Zero, positive numbers and -3 give the failure result -1.
TEST_F(ModelSupportTest, OnlyTheTwoDefaultToonKindsAreKnown) {
    EXPECT_EQ(GetDefaultToonTexture(0), -1);
    EXPECT_EQ(GetDefaultToonTexture(1), -1);
    EXPECT_EQ(GetDefaultToonTexture(-3), -1);
}

// The built-in graphs hold their images: the default toon -1 the four steps of the ramp, -2 the
// grey gradation (column v is grey v), the no-texture graphs white and black. A default toon
// once made is handed out again until it is deleted; then its slot is empty and the next request
// makes it anew.
class ModelBuiltinGraphTest : public velk_graph_test::GraphFixture {};

TEST_F(ModelBuiltinGraphTest, TheDefaultToonsAndTheNoTextureGraphsShowTheirImages) {
    StartSoftware(32);
    ModelSystemStateData& s = ModelSystemState;
    // An entry of -1 means not made yet. Clearing all four keeps handles from an earlier test from
    // being handed out as if they were still good.
    s.ToonRampGraph = s.ToonGradationGraph = s.NoTextureWhiteGraph = s.NoTextureBlackGraph = -1;
    // Checks the first and last row over the full width. An ASSERT inside a lambda leaves just the
    // lambda, so the test itself goes on after a failed row.
    const auto expectRow = [](HandleValue graph, int width, int height, auto grey) {
        ASSERT_GE(graph, 0);
        const MEMIMG* view = GetGraphMemImg(graph);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->Width, width);
        EXPECT_EQ(view->Height, height);
        for (int y : {0, height - 1})
            for (int x = 0; x < width; ++x) {
                const std::uint32_t g = grey(x);
                // The grey is repeated in the three lower bytes and the top byte is zero: grey
                // 0x55 is expected as 0x555555.
                ASSERT_EQ(velk_graph_test::MemImgPixel(*view, x, y), g | g << 8 | g << 16)
                    << x << "," << y;
            }
    };
    const HandleValue ramp = GetDefaultToonTexture(-1);
    expectRow(ramp, 256, 8, [](int x) { return static_cast<std::uint32_t>(x / 64 * 0x55); });
    const HandleValue gradation = GetDefaultToonTexture(-2);
    expectRow(gradation, 256, 8, [](int x) { return static_cast<std::uint32_t>(x); });
    EXPECT_EQ(GetDefaultToonTexture(-1), ramp);
    EXPECT_EQ(GetDefaultToonTexture(-2), gradation);
    // Deleting the graph must also empty the module's entry for it; otherwise the next request
    // would hand out a dead handle.
    EXPECT_EQ(DestroyGraph(gradation), 0);
    EXPECT_EQ(s.ToonGradationGraph, -1);
    const HandleValue again = GetDefaultToonTexture(-2);
    expectRow(again, 256, 8, [](int x) { return static_cast<std::uint32_t>(x); });
    // The ramp has its own entry, so deleting and remaking the gradation leaves its handle as it
    // was.
    EXPECT_EQ(GetDefaultToonTexture(-1), ramp);
    CreateNoTextureGraphs();
    expectRow(s.NoTextureWhiteGraph, 8, 8, [](int) { return 255u; });
    expectRow(s.NoTextureBlackGraph, 8, 8, [](int) { return 0u; });
}

}  // namespace
}  // namespace ZiDaz
