// The model module's life: start and end by device and mode, the record callbacks, the deferred
// draw and the order in which a model's meshes are drawn.
#include <gtest/gtest.h>

#include <vector>

#include "BackScreenCamera.h"
#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxSystemWin.h"
#include "ModelTestSupport.h"

namespace ZiDaz {
namespace {

using testing::BaseSpec;
using testing::BuiltBase;
using testing::BuiltModel;
using testing::FakeModelDevice;
using testing::MeshSpec;

struct StartCase {
    const char* name;
    int devicePresent;
    int hardwareForbidden;  // software mode
    bool registers;
};

class ModelStartTest : public ::testing::TestWithParam<StartCase> {
  protected:
    void SetUp() override {
        LibrarySystem.initialised = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
    }
    void TearDown() override {
        EndModelModule();
        GraphicsSystemState = GraphicsSystemStateData{};
    }
};

// The types are there only with a device and software mode off; without them every walk and
// delete-all answers as the handle manager does for an unregistered type.
TEST_P(ModelStartTest, TypesAreRegisteredOnlyWithADeviceOutsideSoftwareMode) {
    const StartCase c = GetParam();
    GraphicsSystemState.DevicePresent = c.devicePresent;
    GraphicsSystemState.HardwareForbidden = c.hardwareForbidden;
    EXPECT_EQ(InitModelModule(), 0);
    EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_MODEL_BASE].registered != 0, c.registers);
    EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_MODEL].registered != 0, c.registers);
    EXPECT_EQ(ModelSystemState.Initialised != 0, c.registers);
    EXPECT_EQ(FlushPendingModelDraw(), 0);
    EXPECT_EQ(RecreateModelVertexBuffers(0), c.registers ? 0 : -1);
    EXPECT_EQ(DiscardModelVertexBuffers(), 0);
    EXPECT_EQ(DeleteAllModelHandles(), c.registers ? 0 : -1);
    EXPECT_EQ(DeleteAllModelBaseHandles(), c.registers ? 0 : -1);
    if (c.registers) {
        EXPECT_EQ(ModelSystemState.ToonRampGraph, -1);
        EXPECT_EQ(ModelSystemState.NoTextureWhiteGraph, -1);
        EXPECT_EQ(InitModelModule(), 0);  // a second start changes nothing
    }
    EXPECT_EQ(EndModelModule(), 0);
    EXPECT_FALSE(HandleTypeTable[DX_HANDLETYPE_MODEL].registered);
    EXPECT_FALSE(HandleTypeTable[DX_HANDLETYPE_MODEL_BASE].registered);
    EXPECT_EQ(EndModelModule(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModelStartTest,
                         ::testing::Values(StartCase{"Device", 1, 0, true},
                                           StartCase{"NoDevice", 0, 0, false},
                                           StartCase{"SoftwareMode", 1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class ModelModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LibrarySystem.initialised = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphicsSystemState.DevicePresent = 1;
        GraphicsSystemState.ShadersUsable = 1;
        ASSERT_EQ(InitModelModule(), 0);
    }
    void TearDown() override {
        EndModelModule();
        device_.Remove();
        GraphicsBackendKind = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
    }
    FakeModelDevice device_;
};

// Records that were made but never filled, or filled only in part, are released without fault.
TEST_F(ModelModuleTest, EmptyAndHalfFilledRecordsAreReleased) {
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        GraphicsBackendKind = kind;
        if (kind != 0) device_.Install();
        HandleValue emptyBase = AllocateHandle(DX_HANDLETYPE_MODEL_BASE, 0, -1);
        HandleValue emptyModel = AllocateHandle(DX_HANDLETYPE_MODEL, 0, -1);
        ASSERT_GE(emptyBase, 0);
        ASSERT_GE(emptyModel, 0);
        EXPECT_EQ(DeleteHandle(emptyModel), 0);
        EXPECT_EQ(DeleteHandle(emptyBase), 0);
        EXPECT_EQ(LookupHandleRecord(emptyBase), nullptr);

        // A base whose owned blocks are partly missing, with a list that was never given
        // platform data.
        BuiltBase base = testing::MakeModelBase(BaseSpec{{MeshSpec{}, MeshSpec{}}});
        ModelBaseHandleData& b = *base.record;
        FreeTrackedMemory(b.Meshes[1].Vertices);
        b.Meshes[1].Vertices = nullptr;
        b.TriangleLists[0].FixedVertices = DX_ALLOC(64);
        b.TriangleLists[0].OutlineVertices = DX_ALLOC(64);
        // A base outlives a change of device kind: whichever kind is running frees the arrays
        // every kind built.
        b.TriangleLists[0].SkinnedVertices = DX_ALLOC(64);
        b.TexturesOwned = 1;
        b.TextureCount = 1;
        b.Textures = static_cast<ModelBaseTexture*>(DX_ALLOC(sizeof(ModelBaseTexture)));
        std::memset(b.Textures, 0, sizeof(ModelBaseTexture));
        b.Textures[0].Graph = -1;
        b.Textures[0].SecondPairOwned = 1;
        b.Textures[0].SecondPair[1] = DX_ALLOC(8);
        b.Textures[0].FirstSingle = DX_ALLOC(8);
        if (kind != 0) {
            ASSERT_EQ(SetupModelBaseVertexBuffers(base.handle, 0), 0);
        }
        EXPECT_EQ(DeleteHandle(base.handle), 0);
        EXPECT_TRUE(device_.live.empty());
        device_.Remove();
    }
}

// Each Model holds its base: the base's record outlives its own handle until the last Model goes.
TEST_F(ModelModuleTest, ABaseLivesUntilItsLastModelIsDeleted) {
    BuiltBase base = testing::MakeModelBase(BaseSpec{{MeshSpec{}}});
    BuiltModel first = testing::MakeModel(base);
    BuiltModel second = testing::MakeModel(base);
    ModelBaseHandleData* record = base.record;
    EXPECT_EQ(record->UseCount, 3);
    EXPECT_EQ(record->ModelCount, 2);
    EXPECT_EQ(DeleteHandle(base.handle), 0);
    // The handle manager keeps the record while Models use it.
    EXPECT_EQ(record->UseCount, 2);
    EXPECT_EQ(LookupHandleRecord(base.handle), &record->Header);
    EXPECT_EQ(DeleteHandle(first.handle), 0);
    EXPECT_EQ(record->ModelCount, 1);
    EXPECT_EQ(record->FirstModel, second.record);
    EXPECT_EQ(record->LastModel, second.record);
    EXPECT_EQ(second.record->PreviousModel, nullptr);
    EXPECT_EQ(DeleteHandle(second.handle), 0);
    EXPECT_EQ(LookupHandleRecord(base.handle), nullptr);
}

// Deleting every base while a Model still uses one leaves that base to the Model: it goes with
// the Model, not under it.
TEST_F(ModelModuleTest, DeletingEveryBaseKeepsABaseThatAModelStillUses) {
    BuiltBase used = testing::MakeModelBase(BaseSpec{{MeshSpec{}}});
    BuiltBase unused = testing::MakeModelBase(BaseSpec{{MeshSpec{}}});
    BuiltModel model = testing::MakeModel(used);
    EXPECT_EQ(DeleteAllModelBaseHandles(), 0);
    EXPECT_EQ(LookupHandleRecord(unused.handle), nullptr);
    ASSERT_EQ(LookupHandleRecord(used.handle), &used.record->Header);
    EXPECT_EQ(model.record->Base, used.record);
    EXPECT_EQ(used.record->MeshCount, 1);
    EXPECT_EQ(DeleteHandle(model.handle), 0);
    EXPECT_EQ(used.record->UseCount, 1);
    EXPECT_EQ(DeleteAllModelBaseHandles(), 0);
    EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_MODEL_BASE].count, 0);
}

TEST_F(ModelModuleTest, TheGraphicsEndsDeleteAllRemovesModelsThenBases) {
    BuiltBase base = testing::MakeModelBase(BaseSpec{{MeshSpec{}}});
    testing::MakeModel(base);
    testing::MakeModel(base);
    EXPECT_EQ(DeleteAllModelHandles(), 0);
    EXPECT_EQ(base.record->ModelCount, 0);
    EXPECT_EQ(base.record->UseCount, 1);
    EXPECT_EQ(DeleteAllModelBaseHandles(), 0);
    EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_MODEL_BASE].count, 0);
}

// ---- Drawing order ----

std::vector<ModelMesh*>& DrawnMeshes() {
    static std::vector<ModelMesh*> drawn;
    return drawn;
}

class ModelDrawTest : public ModelModuleTest {
  protected:
    void SetUp() override {
        ModelModuleTest::SetUp();
        device_.Install();
        device_.table.DrawModelMesh = [](ModelMesh* mesh, int list) {
            EXPECT_EQ(list, -1);
            DrawnMeshes().push_back(mesh);
        };
        device_.table.BeginModelDraw = [](ModelHandleData*) {
            // The drawing may change the colour offset; the draw routine puts it back.
            SetDrawColorOffset(9, 9, 9);
            return 0;
        };
        GraphicsBackendKind = 2;
        DrawnMeshes().clear();
    }
    BuiltModel Make(int meshes) {
        BaseSpec spec;
        for (int i = 0; i < meshes; ++i) spec.meshes.push_back(MeshSpec{});
        base_ = testing::MakeModelBase(spec);
        BuiltModel model = testing::MakeModel(base_);
        for (int i = 0; i < meshes; ++i) {
            materials_[i].BlendMode = 1;
            materials_[i].BlendParam = 255;
            materials_[i].Diffuse[3] = 1.0f;
            model.record->Meshes[i].Material = &materials_[i];
        }
        return model;
    }
    BuiltBase base_;
    ModelMaterial materials_[8] = {};
};

TEST_F(ModelDrawTest, SortByMaterialDrawsEqualMaterialsInArrivalOrder) {
    BuiltModel model = Make(3);
    base_.record->SortByMaterial = 1;
    const int order[3] = {2, 1, 2};
    for (int i = 0; i < 3; ++i) materials_[i].BaseMaterial = &base_.record->Materials[order[i]];
    ModelSystemState.PendingModel = model.record;
    EXPECT_EQ(FlushPendingModelDraw(), 0);
    EXPECT_EQ(ModelSystemState.PendingModel, nullptr);
    ModelMesh* m = model.record->Meshes;
    EXPECT_EQ(DrawnMeshes(), (std::vector<ModelMesh*>{&m[1], &m[0], &m[2]}));
}

TEST_F(ModelDrawTest, OpaqueMeshesComeFirstThenTheTwoSemiTransparentGroups) {
    BuiltModel model = Make(4);
    ModelMesh* m = model.record->Meshes;
    // Mesh 0: blend mode 0 (semi-transparent); 1: opaque; 2: late semi-transparent; 3: opaque.
    m[0].BlendModeOverride = 0;
    materials_[2].BlendParam = 128;
    base_.record->Meshes[2].LateSemiTransparent = 1;
    SetDrawColorOffset(1, 2, 3);
    model.record->PackDrawCount = 5;
    EXPECT_EQ(DrawModelNow(model.record), 0);
    EXPECT_EQ(DrawnMeshes(), (std::vector<ModelMesh*>{&m[1], &m[3], &m[0], &m[2]}));
    int r, g, b;
    GetDrawColorOffset(&r, &g, &b);
    EXPECT_EQ(r * 100 + g * 10 + b, 123);
    EXPECT_EQ(model.record->PackDrawCount, 0);
    // Invisible meshes and frames are left out.
    DrawnMeshes().clear();
    m[1].State.DerivedVisible = 0;
    EXPECT_EQ(DrawModelNow(model.record), 0);
    EXPECT_EQ(DrawnMeshes().size(), 3u);
    DrawnMeshes().clear();
    model.record->Frames[0].State.DerivedVisible = 0;
    EXPECT_EQ(DrawModelNow(model.record), 0);
    EXPECT_TRUE(DrawnMeshes().empty());
}

// A frame whose box, moved by its own matrix, lies wholly outside the view is left out; the box
// is tested where the frame's matrix puts it, and a pack, a frame with culling off or a shadow
// map drawn into keeps every frame. A model left out whole still puts the colour offset back and
// ends its pack.
TEST_F(ModelDrawTest, FramesOutsideTheViewAreLeftOutWhereTheirMatrixPutsThem) {
    ZiDaz::testing::UseBackScreenCamera(640, 480);
    struct Case {
        const char* what;
        float boxX;           // the box spans boxX to boxX + 40 in x, 200 to 280 in y, 0 to 10 in z
        float scaleX, moveX;  // the frame matrix's x row: x' = scaleX * x + moveX
        int pack, cullingOff, shadowMap;
        bool drawn;
    };
    const Case cases[] = {
        {"inside", 300, 1, 0, 0, 0, 0, true},
        {"left of the view", -500, 1, 0, 0, 0, 0, false},
        {"moved into the view", -500, 1, 800, 0, 0, 0, true},
        {"moved out of the view", 300, 1, -800, 0, 0, 0, false},
        {"mirrored into the view", -250, -1, 100, 0, 0, 0, true},
        {"outside, packed", -500, 1, 0, 1, 0, 0, true},
        {"outside, culling off", -500, 1, 0, 0, 1, 0, true},
        {"outside, into a shadow map", -500, 1, 0, 0, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BuiltModel model = Make(1);
        ModelBaseFrame& bf = base_.record->Frames[0];
        bf.CullingOff = c.cullingOff;
        const float lo[3] = {c.boxX, 200, 0}, hi[3] = {c.boxX + 40, 280, 10};
        for (int i = 0; i < 3; ++i) bf.BoundsMin[i] = lo[i], bf.BoundsMax[i] = hi[i];
        base_.record->PackDrawEnabled = c.pack;
        model.record->Frames[0].LocalWorldMatrix =
            Matrix4x3F{{{c.scaleX, 0, 0, c.moveX}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
        ShaderDrawState.ShadowMapDrawing = c.shadowMap;
        SetDrawColorOffset(1, 2, 3);
        model.record->PackDrawCount = 4;
        DrawnMeshes().clear();
        EXPECT_EQ(DrawModelNow(model.record), 0);
        ShaderDrawState.ShadowMapDrawing = 0;
        EXPECT_EQ(DrawnMeshes().size(), c.drawn ? 1u : 0u);
        int r, g, b;
        GetDrawColorOffset(&r, &g, &b);
        EXPECT_EQ(r * 100 + g * 10 + b, 123);
        EXPECT_EQ(model.record->PackDrawCount, 0);
        DeleteHandle(model.handle);
        DeleteHandle(base_.handle);
    }
}

TEST_F(ModelDrawTest, ADeletedModelLeavesNoDeferredDraw) {
    BuiltModel model = Make(1);
    ModelSystemState.PendingModel = model.record;
    DeleteHandle(model.handle);
    EXPECT_EQ(ModelSystemState.PendingModel, nullptr);
    EXPECT_EQ(FlushPendingModelDraw(), 0);
    EXPECT_TRUE(DrawnMeshes().empty());
}

TEST_F(ModelDrawTest, DrawingNeedsTheModule) {
    BuiltModel model = Make(1);
    EndModelModule();
    EXPECT_EQ(DrawModelNow(model.record), -1);
}

// ---- Dispatch without a device back end ----

TEST(ModelDispatchTest, WithoutABackEndEveryDispatcherAnswersZeroAndChangesNothing) {
    GraphicsBackendKind = 0;
    ModelSystemState.DeviceWorldIsIdentity = 1;
    EXPECT_EQ(BeginModelDraw(nullptr), 0);
    EXPECT_EQ(EndModelDraw(), 0);
    EXPECT_EQ(EndModelPlatform(), 0);
    EXPECT_EQ(UpdateModelShapeVertices(-1), 0);
    EXPECT_EQ(SetupModelBaseVertexBuffers(-1, 0), 0);
    EXPECT_EQ(SetupModelInstanceVertexBuffers(-1, 0), 0);
    EXPECT_EQ(ReleaseModelBaseVertexBuffers(-1), 0);
    EXPECT_EQ(ReleaseModelInstanceVertexBuffers(-1), 0);
    EXPECT_EQ(ReleaseTriangleListPlatformData(nullptr), 0);
    EXPECT_EQ(ModelSystemState.DeviceWorldIsIdentity, 1);
    ModelSystemState.DeviceWorldIsIdentity = 0;
}

}  // namespace
}  // namespace ZiDaz
