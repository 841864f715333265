// The matrix chain, the camera of a draw target, the view volume, the camera angles and the light
// table with its hand-over to device slots.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BackScreenCamera.h"
#include "Main/DxGraphics.h"
#include "Main/DxMemory.h"
#include "Main/Windows/DxSystemWin.h"
#include "RecordingGraphicsBackend.h"

using namespace ZiDaz;
using ZiDaz::testing::RecordingBackend;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The library keeps its state in globals, so this fixture hands each test a freshly built state
// and a camera set for a 640 x 480 target; the expected centre, distances and edges in the tests
// follow from that size.
class GraphicsCameraTest : public ::testing::Test {
  protected:
    // The order matters: the whole state is replaced first and the camera is set up last, because
    // assigning a new state afterwards would throw that camera away.
    void SetUp() override {
        LibrarySystem.initialised = 0;
        GraphicsSystemState = GraphicsSystemStateData{};
        GraphicsBackendKind = 0;
        ZiDaz::testing::UseBackScreenCamera(640, 480);
    }
    // The back end is deselected before the recorder is removed, so GraphicsBackendKind does not
    // go on selecting a back end that is gone. The recorder is a singleton and would otherwise
    // stay installed for the next test.
    void TearDown() override {
        DeleteEveryLight();
        GraphicsBackendKind = 0;
        RecordingBackend::Instance().Remove();
    }
};

TEST_F(GraphicsCameraTest, TheResetCameraMapsOneUnitToOneTargetPixelAroundTheCentre) {
    const CameraSettingsData& c = GraphicsSystemState.Camera;
    // The distance at which half the target height, 240, fills half of a 60 degree field of view:
    // 240 / tan(30 degrees) is about 415.69. The eye therefore stands at z = -415.69, Near is
    // about 41.57 and Far about 20415.69.
    double d = static_cast<float>(240 / 0.57735026f);
    EXPECT_NEAR(c.Eye.z, -d, 1e-3);
    EXPECT_NEAR(c.Near, d * 0.1, 1e-3);
    EXPECT_NEAR(c.Far, d + 20000.0, 1e-2);
    // This is pi / 3 rounded to a float and widened again. The double value of pi / 3 differs from
    // the eighth decimal on and would fail this comparison.
    EXPECT_DOUBLE_EQ(c.FieldOfView, 1.0471975803375244);
    EXPECT_EQ(c.ScreenCenterX, 320.0);
    for (Vector3D p :
         {Vector3D{320, 240, 0}, Vector3D{0, 0, 0}, Vector3D{639, 17, 0}, Vector3D{100, 479, 0}}) {
        // Points with z = 0 keep their x, and y is mirrored in the height: (639, 17, 0) lands on
        // (639, 463). The returned z is the depth, which the way back needs to recover z = 0.
        Vector3D s = ConvertWorldToScreenPosition(p);
        EXPECT_NEAR(s.x, p.x, 1e-3) << p.x << "," << p.y;
        EXPECT_NEAR(s.y, 480 - p.y, 1e-3) << p.x << "," << p.y;  // world y points up
        // And back again.
        Vector3D w = ConvertScreenToWorldPosition(s);
        EXPECT_NEAR(w.x, p.x, 1e-3);
        EXPECT_NEAR(w.y, p.y, 1e-3);
        EXPECT_NEAR(w.z, 0.0, 1e-3);
    }
}

// A zero projection makes the product of the chain singular, so there is no inverse to go back
// through. The answer is then -1 in each component, and InverseValid stays 0 so that no later call
// takes the failed inverse for a usable one.
TEST_F(GraphicsCameraTest, ASingularChainHasNoScreenToWorldPoint) {
    Matrix4D zero{};
    ApplyProjectionMatrix(&zero);
    Vector3D w = ConvertScreenToWorldPosition(Vector3D{10, 10, 0.5});
    EXPECT_EQ(w.x, -1);
    EXPECT_EQ(w.y, -1);
    EXPECT_EQ(w.z, -1);
    EXPECT_EQ(GraphicsSystemState.Matrices.InverseValid, 0);
}

TEST_F(GraphicsCameraTest, BoxesAgainstTheViewVolume) {
    const double farZ = GraphicsSystemState.Camera.Far;
    // Corner i takes x from bit 0, y from bit 1 and z from bit 2, so corner 5 is (x2, y1, z2) and
    // corners 4 to 7 form the z2 face. The vector is a temporary in the calls below; it lives
    // until the end of the full expression, long enough for data() to be read.
    auto box = [](float x1, float y1, float z1, float x2, float y2, float z2) {
        std::vector<Vector3F> c;
        for (int i = 0; i < 8; ++i)
            c.push_back(Vector3F{i & 1 ? x2 : x1, i & 2 ? y2 : y1, i & 4 ? z2 : z1});
        return c;
    };
    float beyond = static_cast<float>(farZ + 1000);
    EXPECT_EQ(IsBoxOutsideView(box(300, 200, beyond, 340, 280, beyond + 10).data()), 1);
    EXPECT_EQ(IsBoxOutsideView(box(-500, 200, 0, -400, 280, 10).data()), 1);  // left of it
    EXPECT_EQ(IsBoxOutsideView(box(300, 200, 0, 340, 280, 10).data()), 0);    // inside
    EXPECT_EQ(IsBoxOutsideView(box(-500, 200, 0, 320, 280, 10).data()), 0);   // one side in
    // Corners outside the left edge only and outside the top edge only: not outside one boundary.
    std::vector<Vector3F> straddle = box(-500, 200, 0, -400, 280, 10);
    // Four corners stay left of x = 0 while the other four move to (320, -600), within the width
    // but off the height. All eight are out of view, yet no single boundary has all of them on its
    // far side, so the answer must be 0. A check that merely asks whether some corner is visible
    // would fail here.
    for (int i = 4; i < 8; ++i) straddle[i] = Vector3F{320, -600, 0};
    EXPECT_EQ(IsBoxOutsideView(straddle.data()), 0);
    // An empty draw area leaves every boundary zero: nothing is outside.
    SetDrawClipRect(RECT{10, 10, 10, 10});
    // Cleared by hand so that the next query does not rely on a chain worked out for the earlier
    // draw area. The box asked about is the one that was reported outside at the start of this
    // test.
    GraphicsSystemState.Matrices.ChainValid = 0;
    EXPECT_EQ(IsBoxOutsideView(box(300, 200, beyond, 340, 280, beyond + 10).data()), 0);
}

TEST_F(GraphicsCameraTest, LookingStraightDownGivesAVerticalAngleOfAQuarterTurn) {
    // The up vector lies along z because y would be parallel to the line of sight. Looking
    // straight down, a horizontal turn and a twist are the same rotation, so the split between
    // them is arbitrary and the horizontal angle is pinned to exactly 0.
    SetCameraEyeTargetUpDouble(Vector3D{0, 10, 0}, Vector3D{0, 0, 0}, Vector3D{0, 0, 1});
    const CameraSettingsData& c = GraphicsSystemState.Camera;
    const auto& m = GraphicsSystemState.Matrices.View.m;
    EXPECT_EQ(c.HorizontalAngle, 0.0);
    EXPECT_NEAR(std::fabs(c.VerticalAngle), kPi / 2, 1e-12);
    // m refers to the stored view matrix, so it shows the new view after each call. The sign of
    // the angle has to agree with that matrix: positive exactly when m[1][2] is negative.
    EXPECT_EQ(c.VerticalAngle > 0, m[1][2] < 0);
    SetCameraEyeTargetUpDouble(Vector3D{0, -10, 0}, Vector3D{0, 0, 0}, Vector3D{0, 0, 1});
    EXPECT_NEAR(std::fabs(c.VerticalAngle), kPi / 2, 1e-12);
    EXPECT_EQ(c.VerticalAngle > 0, m[1][2] < 0);
    // An ordinary camera turned by 30 degrees about y.
    double a = kPi / 6;
    // The target is (0.5, 0, 0.866), level with the eye, so the whole turn belongs to the
    // horizontal angle, about 0.5236, and the other two angles are 0.
    SetCameraEyeTargetUpDouble(Vector3D{0, 0, 0}, Vector3D{std::sin(a), 0, std::cos(a)},
                               Vector3D{0, 1, 0});
    EXPECT_NEAR(c.HorizontalAngle, a, 1e-9);
    EXPECT_NEAR(c.VerticalAngle, 0, 1e-9);
    EXPECT_NEAR(c.TwistAngle, 0, 1e-9);
    // No view is fixed by an eye on its target or an up along the line of sight: the camera
    // keeps the view it had, and a point still lands where it did.
    const Matrix4D before = GraphicsSystemState.Matrices.View;
    // These are copies, as is the matrix above, while c and m refer to the live state. Comparing
    // references with themselves would prove nothing.
    const Vector3D eye = c.Eye, up = c.Up;
    // The rows break the view axes in different ways: no viewing direction, an up whose cross
    // product with the direction is zero, an up of length zero, and a coordinate that is not
    // finite.
    struct Case {
        const char* what;
        Vector3D eye, target, up;
    } cases[] = {
        {"eye on the target", {5, 5, 5}, {5, 5, 5}, {0, 1, 0}},
        {"looking straight down with up y", {0, 10, 0}, {0, 0, 0}, {0, 1, 0}},
        {"no up", {0, 0, 0}, {0, 0, 1}, {0, 0, 0}},
        {"an infinite eye", {INFINITY, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(SetCameraEyeTargetUpDouble(k.eye, k.target, k.up), -1);
        // Compared exactly, without a tolerance: a refused call must leave the matrix untouched,
        // not rebuild something close to it.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) EXPECT_EQ(m[i][j], before.m[i][j]);
        EXPECT_EQ(c.Eye.x, eye.x);
        EXPECT_EQ(c.Up.y, up.y);
        EXPECT_NEAR(c.HorizontalAngle, a, 1e-9);
    }
}

TEST_F(GraphicsCameraTest, LightHandlesSlotsAndCheckBytes) {
    std::vector<HandleValue> lights;
    // One more light than there are check values, so that the wrap is seen: light 254 carries 254
    // and light 255 carries 0 again, though its slot is 255.
    for (int i = 0; i < 256; ++i) {
        HandleValue h = CreateLightRecord();
        ASSERT_GE(h, 0);
        // A handle packs the type into bits 26 to 30, the check byte into bits 18 to 25 and the
        // slot into the low 18 bits. Bit 31 stays clear, which keeps valid handles apart from the
        // negative failure value.
        EXPECT_EQ((h >> 26) & 31, DX_HANDLETYPE_LIGHT);
        EXPECT_EQ((h >> 18) & 0xFF, i % 255);  // 0, 1, ..., 254, 0
        EXPECT_EQ(h & 0x3FFFF, i);
        lights.push_back(h);
    }
    const LightRecord* r = LookupLight(lights[0]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Params.Range, 2000.0f);
    EXPECT_EQ(r->Params.Ambient[2], 0.33f);
    EXPECT_EQ(r->DeviceSlot, -1);
    EXPECT_EQ(r->Enabled, 1);
    while (GraphicsSystemState.Lights.AreaEnd < kMaxLights) ASSERT_GE(CreateLightRecord(), 0);
    EXPECT_EQ(CreateLightRecord(), -1);  // full
    ASSERT_EQ(DeleteLight(lights[100]), 0);
    EXPECT_EQ(DeleteLight(lights[100]), -1);  // gone
    EXPECT_EQ(LookupLight(lights[100]), nullptr);
    // The table was full, so the one free slot is 100. The new check byte keeps an old handle to
    // the deleted light from matching the light that now lives there.
    HandleValue again = CreateLightRecord();
    EXPECT_EQ(again & 0x3FFFF, 100);  // the freed slot is used again
    EXPECT_NE(again, lights[100]);    // with another check byte
    // Neither value was handed out by a create call. As -1 is what a failed create returns,
    // passing such a result on to a delete just gives -1 again.
    EXPECT_EQ(DeleteLight(0x12345678), -1);
    EXPECT_EQ(DeleteLight(-1), -1);
}

TEST_F(GraphicsCameraTest, DeletingEveryLightButTheDefaultAndTheAreaEnd) {
    // The direction is stored with unit length: (1, -1, 1) has length 1.732 and becomes about
    // (0.577, -0.577, 0.577).
    HandleValue def = CreateDirectionalLight(Vector3F{1, -1, 1});
    GraphicsSystemState.Lights.DefaultLight = def;
    const LightRecord* d = LookupLight(def);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Params.Type, 3);
    EXPECT_NEAR(d->Params.Direction[0], 1 / std::sqrt(3.0), 1e-6);
    // A direction without a length, or beyond the floats, makes no light rather than one of NaNs.
    for (Vector3F none : {Vector3F{0, 0, 0}, Vector3F{INFINITY, 0, 0}, Vector3F{NAN, 1, 0}}) {
        EXPECT_EQ(CreateDirectionalLight(none), -1);
        EXPECT_EQ(GraphicsSystemState.Lights.Count, 1);
    }
    // A short direction is still a direction: 0.001 along y is scaled up to 1, so the refusal
    // above must not be a check for small lengths.
    HandleValue tiny = CreateDirectionalLight(Vector3F{0, 0.001f, 0});
    ASSERT_NE(LookupLight(tiny), nullptr);
    EXPECT_NEAR(LookupLight(tiny)->Params.Direction[1], 1.0f, 1e-6);
    ASSERT_EQ(DeleteLight(tiny), 0);
    // The default light sits in slot 0, the first new one reuses slot 1 freed by tiny and the
    // second takes slot 2. Deleting the latter brings AreaEnd down from 3 to 2.
    HandleValue a = CreateLightRecord(), b = CreateLightRecord();
    ASSERT_EQ(DeleteLight(b), 0);
    EXPECT_EQ(GraphicsSystemState.Lights.AreaEnd, 2);  // one past the highest slot in use
    ASSERT_EQ(DeleteAllLights(), 0);
    EXPECT_EQ(LookupLight(a), nullptr);
    ASSERT_NE(LookupLight(def), nullptr);
    EXPECT_EQ(LookupLight(def)->Enabled, 1);
    EXPECT_EQ(GraphicsSystemState.Lights.Count, 1);
    EXPECT_EQ(GraphicsSystemState.Lights.AreaEnd, 1);
}

TEST_F(GraphicsCameraTest, LightsGoToDeviceSlotsDirectionalThenSpotThenPoint) {
    RecordingBackend& rec = RecordingBackend::Instance();
    rec.Install();
    GraphicsBackendKind = 1;
    // Created in an order that differs from the expected one, so that device slots following the
    // table order would be noticed. The types set below are 1 for point, 2 for spot and 3 for
    // directional.
    HandleValue point = CreateLightRecord(), directional = CreateLightRecord(),
                spot = CreateLightRecord();
    LookupLight(point)->Params.Type = 1;
    LookupLight(directional)->Params.Type = 3;
    LookupLight(spot)->Params.Type = 2;
    ASSERT_EQ(ApplyLightsToDevice(), 0);
    EXPECT_EQ(LookupLight(directional)->DeviceSlot, 0);
    EXPECT_EQ(LookupLight(spot)->DeviceSlot, 1);
    EXPECT_EQ(LookupLight(point)->DeviceSlot, 2);
    auto states = rec.Named("ApplyLightState");
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].args[0], "0");
    EXPECT_EQ(states[2].args[0], "2");
    // The constants go out once for the whole batch of three lights, not once per light.
    EXPECT_EQ(rec.Named("UpdateLightConstants").size(), 1u);
    // Nothing changed: nothing is sent again.
    rec.calls.clear();
    ApplyLightsToDevice();
    EXPECT_TRUE(rec.Named("ApplyLightState").empty());
    // The light in the highest slot goes: that slot is switched off.
    rec.calls.clear();
    ASSERT_EQ(DeleteLight(point), 0);
    ApplyLightsToDevice();
    auto enables = rec.Named("ApplyLightEnable");
    ASSERT_EQ(enables.size(), 1u);
    // The point light held device slot 2. The two others keep slots 0 and 1, so a single call with
    // the slot and 0 for off is all that is sent.
    EXPECT_EQ(enables[0].args, (std::vector<std::string>{"2", "0"}));
    // Switching lighting off is passed on.
    rec.calls.clear();
    SwitchLighting(0);
    ASSERT_EQ(rec.Named("ChangeLighting").size(), 1u);
    EXPECT_EQ(rec.Named("ChangeLighting")[0].args[0], "0");
}

TEST_F(GraphicsCameraTest, MatrixChangesFlushAndReachTheDeviceOnlyWithOne) {
    RecordingBackend& rec = RecordingBackend::Instance();
    rec.Install();
    GraphicsBackendKind = 2;
    Matrix4D m;
    SetIdentityMatrixDouble(&m);
    // An entry that differs from the identity, to make the stored copy recognisable.
    m.m[3][0] = 5;
    // Without a device only the stored matrix changes.
    ApplyWorldMatrix(&m);
    EXPECT_TRUE(rec.Named("ApplyWorldMatrix").empty());
    // The batched vertices are flushed even without a device, because they were gathered under the
    // old matrix and must not be drawn with the new one.
    EXPECT_EQ(rec.Named("FlushVertexBatchOfType").size(), 1u);
    EXPECT_EQ(GraphicsSystemState.Matrices.WorldF.m[3][0], 5.0f);
    GraphicsSystemState.DevicePresent = 1;
    ApplyWorldMatrix(&m);
    ApplyViewMatrix(&m);
    ApplyViewportMatrix(&m);
    // One call although the world matrix was set twice: the first time there was no device to send
    // it to.
    EXPECT_EQ(rec.Named("ApplyWorldMatrix").size(), 1u);
    EXPECT_EQ(rec.Named("ApplyViewMatrix").size(), 1u);
    EXPECT_EQ(rec.Named("ApplyProjectionMatrix").size(), 1u);  // the viewport goes there
    EXPECT_EQ(GraphicsSystemState.Matrices.WorldApplied, 1);
    // TearDown does not reset this flag, so it is lowered here to keep the clean-up from running
    // as if a device were present.
    GraphicsSystemState.DevicePresent = 0;
}

}  // namespace
