// Shader handles, buffer writes with their memory copies, render-target slots and shadow maps,
// on the recording back end.
#include <cmath>

#include "GraphTestSupport.h"

using namespace velk_graph_test;
using ZiDaz::testing::RecordingBackend;

namespace {

// The fixture for tests that need a device with shaders and several render targets. The recording
// back end stands in for the device: it notes each call by name with its arguments, and setting
// its results field makes calls fail on purpose.
class ShaderTest : public GraphFixture {
  protected:
    void StartWithShaders(int renderTargets = 4) {
        RecordingBackend& b = RecordingBackend::Instance();
        // The capabilities are set before the device is started, so they are in place for anything
        // the start reads from them. With the default of 4, the usable slots are 0 to 3.
        b.capabilities.RenderTargetCount = renderTargets;
        b.capabilities.ShadersUsable = 1;
        StartDevice(4096, false);
    }
    static HandleValue MakeBuffer(int type, int elementSize, int count) {
        HandleValue h = AllocateHandle(type, 0, -1);
        EXPECT_GE(h, 0);
        // Allocating the handle gives no element storage yet; this call adds it, elementSize *
        // count bytes. It serves vertex and index buffers alike.
        EXPECT_EQ(SetUpBufferMemory(h, 0, elementSize, count), 0);
        return h;
    }
};

TEST_F(ShaderTest, BufferWritesKeepTheMemoryCopyAndRefuseRangesPastTheEnd) {
    StartWithShaders();
    RecordingBackend& b = RecordingBackend::Instance();
    for (int type : {DX_HANDLETYPE_VERTEX_BUFFER, DX_HANDLETYPE_INDEX_BUFFER}) {
        auto write =
            type == DX_HANDLETYPE_VERTEX_BUFFER ? WriteVertexBufferData : WriteIndexBufferData;
        const char* name =
            type == DX_HANDLETYPE_VERTEX_BUFFER ? "WriteVertexBufferData" : "WriteIndexBufferData";
        HandleValue buffer = MakeBuffer(type, 4, 10);
        auto* r = reinterpret_cast<BufferRecord*>(LookupHandleRecord(buffer));
        const std::int32_t data[3] = {11, 22, 33};
        b.calls.clear();
        // Start 10 with no elements lies exactly at the end of a 10-element buffer and is allowed.
        // It still reaches the device, and it is the one call counted below.
        EXPECT_EQ(write(10, data, 0, buffer), 0);
        // Elements 9 and 10 are asked for, but 9 is the last one. The whole write is refused, not
        // shortened.
        EXPECT_EQ(write(9, data, 2, buffer), -1);
        EXPECT_EQ(write(-1, data, 1, buffer), -1);
        EXPECT_EQ(write(0, data, 1, buffer + 1), -1);
        // No data for elements to write: refused before the device would copy from nowhere.
        EXPECT_EQ(write(0, nullptr, 2, buffer), -1);
        std::int32_t tail;
        // Byte 36 is where element 9 starts, 9 * 4. It is still 0, so the refused write at 9 did
        // not store even the part that would have fitted.
        std::memcpy(&tail, r->Memory + 36, 4);
        EXPECT_EQ(tail, 0);
        EXPECT_EQ(b.Named(name).size(), 1u);
        // 7 + 3 = 10 fills the buffer right up to its end, so the third value, 33, lands in
        // element 9.
        EXPECT_EQ(write(7, data, 3, buffer), 0);
        std::memcpy(&tail, r->Memory + 36, 4);
        EXPECT_EQ(tail, 33);
        ASSERT_EQ(b.Named(name).size(), 2u);
        EXPECT_EQ(b.Named(name)[1].args[1], "7");
        // A failed device write still leaves the memory copy updated.
        b.results = -1;
        EXPECT_EQ(write(0, data, 1, buffer), -1);
        b.results = 0;
        std::int32_t head;
        std::memcpy(&head, r->Memory, 4);
        // The write to element 0 returned -1, yet 11 is in memory. A caller must not take a failed
        // write to mean that the memory copy is unchanged.
        EXPECT_EQ(head, 11);
        EXPECT_EQ(DeleteHandle(buffer), 0);
    }
}

TEST_F(ShaderTest, SlotZeroAtLevelZeroIsSetDrawTargetAndLevelOneHalvesTheSize) {
    StartWithShaders();
    RecordingBackend& b = RecordingBackend::Instance();
    HandleValue graph = CreateDrawableGraph(256, 128, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SetDrawTarget(graph), 0);
    // Copies, not references, because the state they come from is overwritten by the next change
    // of target.
    const DrawSettingsData viaSetDrawTarget = GraphicsSystemState.DrawSettings;
    const CameraSettingsData cameraViaSetDrawTarget = GraphicsSystemState.Camera;
    // Going back to the screen first means that the bind below has to make the whole change
    // itself. Otherwise settings left over from SetDrawTarget would match without any work.
    ASSERT_EQ(SetDrawTarget(DX_TARGET_BACK_SCREEN), 0);
    ASSERT_EQ(BindRenderTargetSlot(0, graph, 0, 0), 0);
    // The structures are compared byte for byte, so a field added later is covered without
    // touching this test.
    EXPECT_EQ(
        std::memcmp(&GraphicsSystemState.DrawSettings, &viaSetDrawTarget, sizeof(DrawSettingsData)),
        0);
    EXPECT_EQ(std::memcmp(&GraphicsSystemState.Camera, &cameraViaSetDrawTarget,
                          sizeof(CameraSettingsData)),
              0);
    b.calls.clear();
    ASSERT_EQ(BindRenderTargetSlot(0, graph, 0, 1), 0);
    // Each level halves both sides, so level 1 of a 256 x 128 graph is 128 x 64, and the drawing
    // area shrinks with it.
    EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawTargetWidth, 128);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawTargetHeight, 64);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.TargetMipLevel, 1);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawArea.right, 128);
    // The device may be told through either of the two calls, but only once in total.
    ASSERT_EQ(b.Named("BindRenderTargetSlotFace").size() + b.Named("BindRenderTargetSlot").size(),
              1u);
    // With four render targets the last slot is 3, so 4 is refused just like a negative number.
    EXPECT_EQ(BindRenderTargetSlot(4, graph, 0, 0), -1);
    EXPECT_EQ(BindRenderTargetSlot(-1, graph, 0, 0), -1);
}

TEST_F(ShaderTest, DeletingAGraphUnbindsItFromTheFurtherSlots) {
    StartWithShaders();
    RecordingBackend& b = RecordingBackend::Instance();
    HandleValue graph = CreateDrawableGraph(64, 64, 0);
    ASSERT_EQ(BindRenderTargetSlot(2, graph, 0, 0), 0);
    EXPECT_EQ(ShaderDrawState.Slots[2].Graph, graph);
    b.calls.clear();
    ASSERT_EQ(DestroyGraph(graph), 0);
    // The slot has to be emptied along with the graph, or it would go on naming a handle that no
    // longer exists.
    EXPECT_EQ(ShaderDrawState.Slots[2].Graph, -1);
    auto binds = b.Named("BindRenderTargetSlotFace");
    ASSERT_EQ(binds.size(), 1u);
    // The arguments are slot 2 and graph -1, which tells the device to let go of the target as
    // well. Clearing only the library's own record would not be enough.
    EXPECT_EQ(binds[0].args, (std::vector<std::string>{"2", "-1", "0"}));
}

TEST_F(ShaderTest, ShadersNeedADeviceAndDirect3D9RefusesGeometryShaders) {
    StartWithShaders();
    RecordingBackend& b = RecordingBackend::Instance();
    const std::uint8_t code[16] = {1, 2, 3};
    // The device reports itself not ready (with the graph operations on it always is).
    const bool graphOperations = b.graphOperations;
    // With the graph operations off, the value in results decides whether the device counts as
    // ready: 0 means no here, and 1 further down means yes.
    b.graphOperations = false;
    b.results = 0;
    EXPECT_EQ(CreateShaderFromMemory(DX_SHADER_PIXEL, code, 16, 0, 0, nullptr), -1);
    b.graphOperations = graphOperations;
    b.results = 1;
    // The device is ready by now, so the refusal is due to the kind of shader, which the log
    // confirms.
    EXPECT_EQ(CreateShaderFromMemory(DX_SHADER_GEOMETRY, code, 16, 0, 0, nullptr), -1);
    EXPECT_NE(Log().find("対応していないタイプのシェーダーを作成しようとしました"),
              std::string::npos);
    // The fourth argument is 0, so the code stays with the caller. The vertex shader below passes
    // 1 and hands its block over, which is why this test never frees that block.
    HandleValue pixel = CreateShaderFromMemory(DX_SHADER_PIXEL, code, 16, 0, 0, nullptr);
    ASSERT_GE(pixel, 0);
    ShaderRecord* r = LookUpShaderRecord(pixel, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->CodeSize, 16);
    EXPECT_EQ(std::memcmp(r->Code, code, 16), 0);
    // The pixel-shader form makes the same kind of handle from code the caller keeps.
    HandleValue second = CreatePixelShaderFromMemory(code, 16);
    ASSERT_GE(second, 0);
    EXPECT_EQ(LookUpShaderRecord(second, 0)->Kind, DX_SHADER_PIXEL);
    EXPECT_EQ(std::memcmp(LookUpShaderRecord(second, 0)->Code, code, 16), 0);
    EXPECT_EQ(DeleteHandle(second), 0);
    // A handed-over block belongs to the library from then on.
    void* block = AllocateTrackedMemory(8, "test", __LINE__);
    std::memset(block, 7, 8);
    HandleValue vertex = CreateShaderFromMemory(DX_SHADER_VERTEX, block, 8, 1, 0, nullptr);
    ASSERT_GE(vertex, 0);
    // Only a shader of the right kind is selected; deleting it clears the selection.
    EXPECT_EQ(SelectUserPixelShader(vertex), -1);
    EXPECT_EQ(SelectUserVertexShader(pixel), -1);
    ASSERT_EQ(SelectUserPixelShader(pixel), 0);
    ASSERT_EQ(SelectUserVertexShader(vertex), 0);
    EXPECT_EQ(DeleteHandle(pixel), 0);
    // No selection is stored as 0 here, not as -1. Deleting the pixel shader leaves the selected
    // vertex shader alone.
    EXPECT_EQ(GraphicsSystemState.DrawSettings.UserPixelShader, 0);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.UserVertexShader, vertex);
    EXPECT_FALSE(b.Named("ReleaseShaderObject").empty());
    // The device refusing the shader leaves no handle.
    b.results = -1;
    // The count is taken just before the failing call, so a handle allocated for the shader and
    // not given back would show as one more.
    const int count = HandleTypeTable[DX_HANDLETYPE_SHADER].count;
    EXPECT_EQ(CreateShaderFromMemory(DX_SHADER_VERTEX, code, 16, 0, 0, nullptr), -1);
    EXPECT_EQ(HandleTypeTable[DX_HANDLETYPE_SHADER].count, count);
    b.results = 0;
}

TEST_F(ShaderTest, ShaderCreationIsRefusedWithoutADevice) {
    StartSoftware(32);
    const std::uint8_t code[4] = {};
    EXPECT_EQ(CreateShaderFromMemory(DX_SHADER_PIXEL, code, 4, 0, 0, nullptr), -1);
    // Without a device, even emptying a slot with graph -1 is refused.
    EXPECT_EQ(BindRenderTargetSlot(1, -1, 0, 0), -1);
}

TEST_F(ShaderTest, TheLightDirectionIsNormalisedForTheRotationAndKeptAsGiven) {
    StartWithShaders();
    HandleValue map = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
    ASSERT_GE(map, 0);
    ShadowMapRecord* r = LookUpShadowMapRecord(map, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->Bias, 0.002f);
    EXPECT_FLOAT_EQ(r->LightDirection.y, -1.0f);
    // A new map already points straight down, so its rotation can serve as the expected one for
    // any direction of that kind, whatever its length.
    const Matrix4F unit = r->LightRotation;
    ASSERT_EQ(SetShadowMapLightDirection(map, Vector3F{0.0f, -5.0f, 0.0f}), 0);
    // (0, -5, 0) has length 5 and normalises to (0, -1, 0), so the matrix must be the same to the
    // last bit, while LightDirection keeps the -5.
    EXPECT_EQ(std::memcmp(&r->LightRotation, &unit, sizeof(unit)), 0);
    EXPECT_FLOAT_EQ(r->LightDirection.x, 0.0f);
    EXPECT_FLOAT_EQ(r->LightDirection.y, -5.0f);
    EXPECT_FLOAT_EQ(r->LightDirection.z, 0.0f);
    // A slanted light gives orthonormal columns with the direction last.
    ASSERT_EQ(SetShadowMapLightDirection(map, Vector3F{3.0f, -4.0f, 0.0f}), 0);
    const auto& m = r->LightRotation.m;
    for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) {
            // This is the dot product of columns a and c. It is 1 for a column with itself and 0
            // for two different ones.
            float dot = m[0][a] * m[0][c] + m[1][a] * m[1][c] + m[2][a] * m[2][c];
            EXPECT_NEAR(dot, a == c ? 1.0f : 0.0f, 1e-5f);
        }
    // (3, -4, 0) has length 5, so the last column starts with 3 / 5 = 0.6 and -4 / 5 = -0.8.
    EXPECT_NEAR(m[0][2], 0.6f, 1e-6f);
    EXPECT_NEAR(m[1][2], -0.8f, 1e-6f);
    EXPECT_EQ(SetShadowMapLightDirection(map + 1, Vector3F{0, 1, 0}), -1);
}

TEST_F(ShaderTest, DeletingAShadowMapWhileDrawingIntoItRestoresTargetAndCamera) {
    StartWithShaders();
    HandleValue graph = CreateDrawableGraph(320, 200, 0);
    ASSERT_EQ(SetDrawTarget(graph), 0);
    // The camera is copied because drawing into the map changes it. After the deletion this copy
    // shows what has to come back.
    const CameraSettingsData camera = GraphicsSystemState.Camera;
    const RECT area = GraphicsSystemState.DrawSettings.DrawArea;
    EXPECT_EQ(EndShadowMapDrawing(), -1);
    HandleValue map = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
    ShadowMapRecord* r = LookUpShadowMapRecord(map, 0);
    ASSERT_NE(r, nullptr);
    // The size is written straight into the record, since the test needs only the dimensions.
    r->Width = r->Height = 512;
    // The bits of i choose the corner: bit 0 for x, bit 1 for y and bit 2 for z. Corner 5 is (10,
    // -4, 30).
    for (int i = 0; i < 8; ++i)
        r->Region[0][i] =
            Vector3F{(i & 1) ? 10.0f : -10.0f, (i & 2) ? 4.0f : -4.0f, (i & 4) ? 30.0f : 2.0f};
    int deleted = 0;
    // The flag is a variable outside the record, so it can still be read once the map and its
    // record are gone.
    r->DeleteFlag = &deleted;
    ASSERT_EQ(BeginShadowMapDrawing(map), 0);
    EXPECT_EQ(ShadowMapDrawingActive(), 1);
    // While the map is drawn into, its own handle is the draw target, and its size replaces the
    // drawing area of the graph.
    EXPECT_EQ(GetDrawTarget(), map);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawArea.right, 512);
    EXPECT_EQ(GraphicsSystemState.Camera.ProjectionKind, 2);
    int w = 0, h = 0;
    EXPECT_EQ(GetDrawTargetSize(map, &w, &h), 0);
    EXPECT_EQ(w, 512);
    // The map goes without EndShadowMapDrawing having been called, so the deletion itself has to
    // put the graph and its camera back.
    ASSERT_EQ(DeleteHandle(map), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(ShadowMapDrawingActive(), 0);
    EXPECT_EQ(GetDrawTarget(), graph);
    const CameraSettingsData& now = GraphicsSystemState.Camera;
    EXPECT_EQ(now.ProjectionKind, camera.ProjectionKind);
    EXPECT_DOUBLE_EQ(now.Eye.z, camera.Eye.z);
    EXPECT_DOUBLE_EQ(now.Near, camera.Near);
    EXPECT_DOUBLE_EQ(now.FieldOfView, camera.FieldOfView);
    EXPECT_EQ(std::memcmp(&now.View, &camera.View, sizeof(camera.View)), 0);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawArea.right, area.right);
    // The deletion has already ended the drawing, so there is nothing left to end and a late call
    // fails.
    EXPECT_EQ(EndShadowMapDrawing(), -1);
}

// A map of another size than the target drawn before: the light's clip box covers the whole
// map (the 3D viewport is the map's while drawing into it), and the target's comes back after.
TEST_F(ShaderTest, DrawingIntoAShadowMapMapsTheClipBoxOntoTheWholeMap) {
    StartWithShaders();
    HandleValue graph = CreateDrawableGraph(320, 200, 0);
    ASSERT_EQ(SetDrawTarget(graph), 0);
    HandleValue map = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
    ShadowMapRecord* r = LookUpShadowMapRecord(map, 0);
    ASSERT_NE(r, nullptr);
    r->Width = 512;
    r->Height = 256;
    ASSERT_EQ(BeginShadowMapDrawing(map), 0);
    // The viewport matrix is read anew at each call, so the same function shows the map's viewport
    // now and the graph's after the end.
    const auto toPixels = [](float x, float y) {
        Vector3F p{x, y, 0.5f}, out;
        ApplyMatrixToPoint(&out, &p, &GraphicsSystemState.Matrices.ViewportF);
        return out;
    };
    // y points up in the clip box and down in pixels, so (-1, 1) must land on (0, 0) and (1, -1)
    // on (512, 256).
    const Vector3F topLeft = toPixels(-1.0f, 1.0f), bottomRight = toPixels(1.0f, -1.0f);
    EXPECT_FLOAT_EQ(topLeft.x, 0.0f);
    EXPECT_FLOAT_EQ(topLeft.y, 0.0f);
    EXPECT_FLOAT_EQ(bottomRight.x, 512.0f);
    EXPECT_FLOAT_EQ(bottomRight.y, 256.0f);
    ASSERT_EQ(EndShadowMapDrawing(), 0);
    // Half of 320 x 200: the screen centre belongs to the graph again, not to the map, whose
    // centre would be 256 and 128.
    EXPECT_DOUBLE_EQ(GraphicsSystemState.Camera.ScreenCenterX, 160.0);
    EXPECT_DOUBLE_EQ(GraphicsSystemState.Camera.ScreenCenterY, 100.0);
    EXPECT_FLOAT_EQ(toPixels(1.0f, -1.0f).x, 320.0f);
    EXPECT_FLOAT_EQ(toPixels(1.0f, -1.0f).y, 200.0f);
}

TEST_F(ShaderTest, TheProjectionFitMapsTheRegionOntoTheUnitBox) {
    StartWithShaders();
    HandleValue map = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
    ShadowMapRecord* r = LookUpShadowMapRecord(map, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(SetShadowMapLightDirection(map, Vector3F{0.0f, 0.0f, 1.0f}), 0);
    // The x range from -6 to 10 is not centred on 0, so the fit has to shift as well as scale.
    for (int i = 0; i < 8; ++i)
        r->Region[0][i] =
            Vector3F{(i & 1) ? 10.0f : -6.0f, (i & 2) ? 4.0f : -4.0f, (i & 4) ? 30.0f : 2.0f};
    ASSERT_EQ(FitShadowMapProjection(r), 0);
    for (int i = 0; i < 8; ++i) {
        Vector3F p;
        ApplyMatrixToPoint(&p, &r->Region[0][i], &r->LightViewProjection);
        // The middle of the x range is 2 and half its width is 8, so 10 gives 1 and -6 gives -1 in
        // size. Only the size is checked, since the light's axes may point either way.
        EXPECT_NEAR(std::fabs(p.x), 1.0f, 1e-5f);
        EXPECT_NEAR(std::fabs(p.y), 1.0f, 1e-5f);
        // Depth runs from 0 to 1, not from -1 to 1: z 2 gives 0 and z 30 gives 28 / 28 = 1.
        EXPECT_NEAR(p.z, (i & 4) ? 1.0f : 0.0f, 1e-5f);
    }
    // A region flat along an axis is no division by zero.
    for (Vector3F& p : r->Region[0]) p = Vector3F{1.0f, 1.0f, 1.0f};
    ASSERT_EQ(FitShadowMapProjection(r), 0);
    // With all corners in one point the width is 0, and scaling by its inverse would give
    // infinity. The fit has to succeed with a finite scale.
    EXPECT_TRUE(std::isfinite(r->LightProjection.m[0][0]));
}

}  // namespace
