// The Direct3D 9 vertex batch, draw preparation and graph drawing over a device that records its
// calls: consecutive quads share one DrawPrimitiveUP, which is drawn before a state, primitive
// type or vertex kind changes and when the buffer is full; a second preparation for the same
// flags sends nothing; a loader thread's flush runs on the main thread; graphs land on the pixel
// positions and texture coordinates they should.
#include "Main/Windows/DxD3D9Batch.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Main/DxASyncLoad.h"
#include "Main/DxBaseFunc.h"
#include "Main/DxGraphics.h"
#include "Main/DxModel.h"
#include "Main/DxThread.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9GraphDraw.h"
#include "Main/Windows/DxD3D9Shapes.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Source/Library/Main/FunctionJob.h"
#include "Source/Library/Main/LoadThreadWatch.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/ModelTestSupport.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

using namespace ZiDaz;

namespace {

// One DrawPrimitiveUP or DrawIndexedPrimitiveUP as the device saw it, with a copy of its vertices.
struct DrawCall {
    int type;
    UINT primitives;
    UINT stride;
    // Stays empty for indexed draws, for which only the counts are kept.
    std::vector<unsigned char> vertices;
    bool indexed;
};

// Keeps two records: calls lists the names of the recorded calls in the order they came, for
// checks on order, while draws holds the details of each draw. Tests clear both between steps so
// that they see only what the step under test sent.
class RecordingDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitives, const void* data,
                            UINT stride) override {
        // Vertices copied per primitive. Lists are copied whole: 4 triangles of 20-byte vertices
        // give 4 * 3 * 20 = 240 bytes. Strips and fans get one vertex per primitive, fewer than
        // they have, so the copy never reads past the caller's data.
        const int perPrimitive = type == D3DPT_TRIANGLELIST ? 3 : type == D3DPT_LINELIST ? 2 : 1;
        const auto* bytes = static_cast<const unsigned char*>(data);
        calls.push_back("Draw");
        // The batch buffer is filled again after a flush, so the bytes have to be copied during
        // the call.
        draws.push_back(
            {type, primitives, stride,
             std::vector<unsigned char>(bytes, bytes + primitives * perPrimitive * stride), false});
        calledOn = QueryCurrentThreadId();
        return D3D_OK;
    }
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT, UINT vertices, UINT primitives,
                                   const void*, D3DFORMAT, const void*, UINT stride) override {
        calls.push_back("DrawIndexed");
        draws.push_back({type, primitives, stride, {}, true});
        gridVertices = vertices;
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override {
        // The state and its value go into the entry, so a failing check prints which state was
        // sent; for most other setters the bare name is enough.
        calls.push_back("RS " + std::to_string(s) + " " + std::to_string(v));
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override {
        calls.push_back("SS");
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override {
        calls.push_back("TSS");
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override {
        calls.push_back("Texture");
        return D3D_OK;
    }
    HRESULT SetFVF(DWORD fvf) override {
        calls.push_back("FVF " + std::to_string(fvf));
        return D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override {
        calls.push_back("Transform");
        return D3D_OK;
    }
    // Shader, declaration and constant calls succeed without an entry, so an empty calls list
    // speaks for states, textures, formats, transforms and draws.
    HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return D3D_OK; }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return D3D_OK; }
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return D3D_OK; }
    HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return D3D_OK; }
    HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return D3D_OK; }
    HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return D3D_OK; }

    std::vector<std::string> calls;
    std::vector<DrawCall> draws;
    UINT gridVertices = 0;
    std::atomic<std::uint32_t> calledOn{0};
};

class D3D9BatchTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The back-end choice, its table, the draw settings and the back-end record are
        // process-wide. They are saved before anything is overwritten and put back in TearDown, so
        // other suites don't inherit this set-up.
        keptKind_ = GraphicsBackendKind;
        keptTable_ = GetGraphicsBackendTable(1);
        keptSettings_ = GraphicsSystemState.DrawSettings;
        keptShaders_ = GraphicsSystemState.ShadersUsable;
        keptBackEnd_ = D3D9BackEnd;
        D3D9StateCache = {};
        D3D9Api = {};
        D3D9Api.device = &device_;
        D3D9BackEnd.textureStageCount = 8;
        // Makes the draws take the path without shaders, whatever an earlier suite left behind.
        GraphicsSystemState.ShadersUsable = 0;
        SetGraphicsBackendTable(1, GetD3D9BackendTable());
        GraphicsBackendKind = 1;
        DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        d = {};
        // The clip rectangle exists twice, as integers and as floats. Both have to describe the
        // same area, here 640 by 480, so a test that moves an edge must change both.
        d.DrawArea = RECT{0, 0, 640, 480};
        d.DrawAreaF[2] = 640.0f;
        d.DrawAreaF[3] = 480.0f;
        d.BrightRed = d.BrightGreen = d.BrightBlue = 255;
        d.AlphaTestMode = -1;
        d.TextureTransformApplied = 1;
        for (int s = 0; s < 16; ++s)
            d.TextureAddressU[s] = d.TextureAddressV[s] = d.TextureAddressW[s] = D3DTADDRESS_CLAMP;
        // Has to come after the clearing of D3D9StateCache above, because the batch buffers are
        // reached through that record.
        G_D3D9_InitBatchBuffers();
    }
    void TearDown() override {
        // The recording device is a member of the fixture and goes away after this, so the global
        // records drop it first.
        D3D9StateCache = {};
        D3D9Api = {};
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(1, keptTable_);
        GraphicsSystemState.DrawSettings = keptSettings_;
        GraphicsSystemState.ShadersUsable = keptShaders_;
        D3D9BackEnd = keptBackEnd_;
        LogCaptureTest::TearDown();
    }

    // Appends n untextured vertices to the batch as one request.
    static void AppendVertices(int n, int primitive = D3DPT_TRIANGLELIST) {
        // Begin reserves room for n vertices and End adds them to the count. Nothing is written in
        // between, so tests using this helper can check counts, strides and order but not
        // positions. The assertion leaves this helper only, not the calling test.
        void* at = G_D3D9_BeginBatchAppend(n, primitive);
        ASSERT_NE(at, nullptr);
        G_D3D9_EndBatchAppend(n);
    }

    int DrawCount(const char* name = "Draw") const {
        int n = 0;
        // Compares whole names, so DrawIndexed is not counted as Draw.
        for (const std::string& s : device_.calls) n += s == name;
        return n;
    }

    RecordingDevice device_;
    int keptKind_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
    DrawSettingsData keptSettings_{};
    int keptShaders_ = 0;
    D3D9BackEndRecord keptBackEnd_{};
};

// ---- The batch ----

TEST_F(D3D9BatchTest, ConsecutiveQuadsShareOneDrawAtTheFlush) {
    G_D3D9_SetBatchKind(0);
    AppendVertices(6);
    AppendVertices(6);
    EXPECT_EQ(DrawCount(), 0);
    // The counters run on from earlier tests, so the check is on the difference.
    const long long before = D3D9DrawCounters.drawCalls;
    EXPECT_EQ(G_D3D9_FlushVertexBatch(0), 0);
    ASSERT_EQ(device_.draws.size(), 1u);
    EXPECT_EQ(device_.draws[0].type, D3DPT_TRIANGLELIST);
    // Two requests of 6 vertices make 12, and 12 / 3 = 4 triangles in a single draw.
    EXPECT_EQ(device_.draws[0].primitives, 4u);
    EXPECT_EQ(device_.draws[0].stride, 20u);
    EXPECT_EQ(D3D9DrawCounters.drawCalls, before + 1);
    // An empty batch draws nothing.
    EXPECT_EQ(G_D3D9_FlushVertexBatch(0), 0);
    EXPECT_EQ(device_.draws.size(), 1u);
}

// What ends a batch of one quad before the next thing is done.
struct BreakCase {
    const char* what;
    // A plain function pointer, so the lambdas can't capture anything; they reach AppendVertices
    // because it is static.
    void (*act)();
    bool drawsFirst;
};

TEST_F(D3D9BatchTest, AStatePrimitiveOrKindChangeDrawsTheQueuedQuadFirst) {
    const BreakCase cases[] = {
        {"render state change", [] { G_D3D9_ChangeZEnable(1); }, true},
        {"same render state again", [] { G_D3D9_ChangeZEnable(0); }, false},
        {"draw-side setter", [] { G_D3D9_ChangeBlendActive(1); }, true},
        {"line list", [] { AppendVertices(2, D3DPT_LINELIST); }, true},
        {"another triangle quad", [] { AppendVertices(6); }, false},
        {"vertex kind", [] { G_D3D9_SetBatchKind(1); }, true},
        {"same vertex kind", [] { G_D3D9_SetBatchKind(0); }, false},
    };
    for (const BreakCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Written straight into the record and not through the setters, which could draw. From
        // here ChangeZEnable(1) is a change and ChangeZEnable(0) a repeat.
        D3D9StateCache.zEnable = 0;
        D3D9StateCache.blendActive = 0;
        G_D3D9_SetBatchKind(0);
        AppendVertices(6);
        // Cleared after the quad is queued, so everything recorded from here on was caused by the
        // action.
        device_.calls.clear();
        device_.draws.clear();
        c.act();
        if (c.drawsFirst) {
            ASSERT_FALSE(device_.calls.empty());
            // The format selection goes before the draw; nothing of the change comes before it.
            std::size_t drawAt = 0;
            while (drawAt < device_.calls.size() && device_.calls[drawAt] != "Draw") ++drawAt;
            ASSERT_LT(drawAt, device_.calls.size());
            for (std::size_t i = 0; i < drawAt; ++i)
                EXPECT_EQ(device_.calls[i].rfind("FVF", 0), 0u) << device_.calls[i];
            // 6 queued vertices are 2 triangles: the draw holds the old quad and nothing the
            // action itself added.
            EXPECT_EQ(device_.draws[0].primitives, 2u);
        } else {
            EXPECT_EQ(DrawCount(), 0);
        }
        // Empties whatever the action left, such as the two line vertices, so the next case starts
        // with its own quad alone.
        G_D3D9_FlushVertexBatch(0);
    }
}

TEST_F(D3D9BatchTest, AFullBufferIsDrawnBeforeTheQuadThatWouldReachItsCapacity) {
    // 64512 bytes divided by the 20-byte stride of this kind give 3225 whole vertices.
    const int capacity = kD3D9BatchKinds[0][0].capacity;
    ASSERT_EQ(capacity, 3225);
    struct Case {
        int queued;
        bool drawsFirst;
    };
    // count + 6 must stay below the capacity: 3218 + 6 = 3224 fits, 3219 + 6 = 3225 does not.
    const Case cases[] = {{3218, false}, {3219, true}, {3222, true}, {capacity - 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        G_D3D9_SetBatchKind(0);
        // One single request fills the buffer almost to the end; the largest, 3224, is still below
        // the capacity and is accepted without a draw.
        AppendVertices(c.queued);
        device_.draws.clear();
        void* at = G_D3D9_BeginBatchAppend(6, D3DPT_TRIANGLELIST);
        ASSERT_NE(at, nullptr);
        G_D3D9_EndBatchAppend(6);
        if (c.drawsFirst) {
            ASSERT_EQ(device_.draws.size(), 1u);
            // Integer division drops an unfinished triangle: 3224 queued vertices are drawn as
            // 1074 triangles, which use 3222 of them.
            EXPECT_EQ(device_.draws[0].primitives, static_cast<UINT>(c.queued / 3));
            // The old vertices are gone with the draw, and the new quad alone is queued at the
            // start of the buffer.
            EXPECT_EQ(D3D9StateCache.batchCount, 6);
        } else {
            EXPECT_TRUE(device_.draws.empty());
            EXPECT_EQ(D3D9StateCache.batchCount, c.queued + 6);
        }
        // The quad went to the start of the buffer or right behind the queued vertices, never
        // past the end.
        const auto* start = D3D9StateCache.batchBuffers[0][0];
        // The quad's last byte must lie within the 64512-byte buffer: 6 vertices of 20 bytes need
        // 120 bytes from the returned address.
        EXPECT_LE(static_cast<unsigned char*>(at) + 6 * 20, start + 64512);
        G_D3D9_FlushVertexBatch(0);
    }
    // A request the buffer can never hold is refused and the queued vertices stay.
    AppendVertices(6);
    // Even an empty buffer can't take this, since 0 + 3225 is not below 3225. The refusal comes
    // before any draw, which is why the 6 queued vertices are still counted.
    EXPECT_EQ(G_D3D9_BeginBatchAppend(capacity, D3DPT_TRIANGLELIST), nullptr);
    EXPECT_EQ(G_D3D9_BeginBatchAppend(0, D3DPT_TRIANGLELIST), nullptr);
    EXPECT_EQ(D3D9StateCache.batchCount, 6);
}

TEST_F(D3D9BatchTest, PrimitiveCountsFollowTheType) {
    struct Case {
        // Points count n, line lists n / 2, line strips n - 1, triangle lists n / 3, strips and
        // fans n - 2. Leftover vertices are dropped, as with 7 in a triangle list giving 2, too
        // few vertices give 0 and never a negative number, and the unknown type 9 gives 0.
        int type, vertices, primitives;
    } cases[] = {{D3DPT_POINTLIST, 4, 4},   {D3DPT_LINELIST, 5, 2},     {D3DPT_LINESTRIP, 1, 0},
                 {D3DPT_LINESTRIP, 4, 3},   {D3DPT_TRIANGLELIST, 7, 2}, {D3DPT_TRIANGLESTRIP, 5, 3},
                 {D3DPT_TRIANGLEFAN, 2, 0}, {D3DPT_TRIANGLELIST, 0, 0}, {9, 12, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(G_D3D9_PrimitiveCount(c.type, c.vertices), c.primitives)
            << c.type << " " << c.vertices;
}

TEST_F(D3D9BatchTest, TheBuffersArePrefilledAndAWipeThatShowsNothingIsDiscarded) {
    for (int kind = 0; kind < 3; ++kind) {
        const D3D9BatchKindInfo& info = kD3D9BatchKinds[0][kind];
        // Looks at the last vertex of each buffer, at (capacity - 1) * stride, so a fill that
        // stops early is noticed.
        const unsigned char* last =
            D3D9StateCache.batchBuffers[0][kind] + (info.capacity - 1) * info.stride;
        float z, rhw;
        // A vertex begins with the floats x, y, z and rhw, which puts z at byte 8 and rhw at byte
        // 12. They are copied out because the buffer is plain bytes.
        std::memcpy(&z, last + 8, 4);
        std::memcpy(&rhw, last + 12, 4);
        EXPECT_EQ(z, 0.0f);
        EXPECT_EQ(rhw, 1.0f);
    }
    DWORD specular;
    // In the blend-textured kind the specular colour follows 16 bytes of position and 4 bytes of
    // diffuse colour, hence offset 20.
    std::memcpy(&specular, D3D9StateCache.batchBuffers[0][2] + 20, 4);
    EXPECT_EQ(specular, 0xFFFFFFFFu);

    G_D3D9_SetBatchKind(1);
    AppendVertices(6);
    // With skipDraw set a flush reports success and empties the batch but never reaches the
    // device.
    D3D9StateCache.skipDraw = 1;
    EXPECT_EQ(G_D3D9_FlushVertexBatch(0), 0);
    EXPECT_EQ(DrawCount(), 0);
    EXPECT_EQ(D3D9StateCache.batchCount, 0);
    // Also when the buffer runs full.
    AppendVertices(kD3D9BatchKinds[0][1].capacity - 3);
    // capacity - 3 vertices are queued, and 6 more would go 3 past the capacity. The flush this
    // forces inside the append must obey skipDraw too.
    AppendVertices(6);
    EXPECT_EQ(DrawCount(), 0);
}

TEST_F(D3D9BatchTest, WithoutDeviceNothingIsDrawnAndEverySetterSaysSo) {
    G_D3D9_SetBatchKind(0);
    AppendVertices(6);
    // Taken away after the quad is queued, so the flush has something it can't draw.
    D3D9Api.device = nullptr;
    EXPECT_EQ(G_D3D9_FlushVertexBatch(0), -1);
    EXPECT_EQ(G_D3D9_ChangeDrawTexture(nullptr), -1);
    EXPECT_EQ(G_D3D9_ChangeBlendMode(1, 0, nullptr, 0, 0), -1);
    EXPECT_EQ(G_D3D9_ChangeAlphaTest(5, 10), -1);
    EXPECT_EQ(G_D3D9_PrepareDraw(nullptr, 0x20), -1);
    // The failed flush and the refused setters keep the 6 vertices: without a device the batch is
    // neither drawn nor thrown away.
    EXPECT_EQ(D3D9StateCache.batchCount, 6);
    D3D9Api.device = &device_;
}

// ---- The loader thread ----

class D3D9BatchHandOverTest : public D3D9BatchTest {
  protected:
    void SetUp() override {
        D3D9BatchTest::SetUp();
        // The base SetUp has already put the device into the record by now, so a load thread never
        // meets a half-prepared one.
        ASSERT_EQ(InitASyncLoad(QueryCurrentThreadId()), 0);
        ASSERT_EQ(StartASyncLoadThreads(1), 0);
    }
    void TearDown() override {
        // The load thread has to be gone before the base TearDown clears the device and state
        // records it could still be using.
        StopASyncLoadThreads();
        EndASyncLoad();
        D3D9BatchTest::TearDown();
    }
    static int QueuedCalls() {
        AcquireTracedLock(&ASyncLoad.lock, "test", __LINE__);
        // Read under the loader's lock, because the load thread raises the count from its side.
        const int count = ASyncLoad.queuedCallCount;
        ReleaseTracedLock(&ASyncLoad.lock);
        return count;
    }
    velk_test::LoadThreadWatch watch_;
};

TEST_F(D3D9BatchHandOverTest, ALoaderThreadsFlushDrawsOnTheMainThread) {
    G_D3D9_SetBatchKind(0);
    AppendVertices(6);
    std::atomic<int> result{-5};
    std::atomic<bool> finished{false};
    ASSERT_EQ(QueueASyncLoadJob(velk_test::MakeFunctionJob([&] {
                  // The argument 1 asks for the hand-over to the main thread; the tests above pass
                  // 0 and flush on the spot.
                  result = G_D3D9_FlushVertexBatch(1);
                  finished = true;
              })),
              0);
    ASSERT_TRUE(watch_.WaitUntil([] { return QueuedCalls() > 0; }));
    ASSERT_EQ(QueuedCalls(), 1);
    // The flush is queued but not yet served, so the quad must still be waiting and the load
    // thread must still be inside its call.
    EXPECT_EQ(DrawCount(), 0);
    EXPECT_FALSE(finished.load());
    ASSERT_TRUE(watch_.ServeUntil([&] { return finished.load(); }));
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(DrawCount(), 1);
    // The device notes the thread of its latest draw. The main thread's id proves that the load
    // thread didn't touch the device itself.
    EXPECT_EQ(device_.calledOn.load(), QueryCurrentThreadId());
}

// ---- Draw-side setters and the preparation ----

TEST_F(D3D9BatchTest, DrawSideSettersMarkOnlyRealChanges) {
    ZiDaz::testing::FakeTexture9 a, b;
    struct Case {
        const char* what;
        // Each setter receives both textures and uses the one it needs, since a function pointer
        // can't capture them.
        int (*set)(ZiDaz::testing::FakeTexture9*, ZiDaz::testing::FakeTexture9*);
        // changes means that the queued quad is drawn and stateChanged is set; dirty means that
        // the texture stages must be set up again; texturesOnly means that new textures are all
        // there is to send. Going from no texture to one sets the last two together, while
        // swapping one texture for another leaves the stages alone.
        bool changes, dirty, texturesOnly;
    } cases[] = {
        {"draw texture from none", [](auto* a, auto*) { return G_D3D9_ChangeDrawTexture(a); }, true,
         true, true},
        {"same draw texture", [](auto* a, auto*) { return G_D3D9_ChangeDrawTexture(a); }, false,
         false, false},
        {"another draw texture", [](auto*, auto* b) { return G_D3D9_ChangeDrawTexture(b); }, true,
         false, true},
        {"blend texture", [](auto* a, auto*) { return G_D3D9_ChangeBlendTexture(a, 64, 32); }, true,
         true, true},
        {"blend texture resized",
         [](auto* a, auto*) { return G_D3D9_ChangeBlendTexture(a, 128, 32); }, true, false, true},
        {"blend mode", [](auto*, auto*) { return G_D3D9_ChangeBlendMode(2, 0, nullptr, 0, 1); },
         true, true, false},
        {"same blend mode",
         [](auto*, auto*) { return G_D3D9_ChangeBlendMode(2, 0, nullptr, 0, 1); }, false, false,
         false},
        {"alpha test", [](auto*, auto*) { return G_D3D9_ChangeAlphaTest(5, 128); }, true, true,
         false},
        {"cross-fade ratio", [](auto*, auto*) { return G_D3D9_ChangeBlendGraphMode(0, 100, 7); },
         true, true, false},
        {"the range is no part of a cross-fade",
         [](auto*, auto*) { return G_D3D9_ChangeBlendGraphMode(0, 100, 9); }, false, false, false},
        {"wipe", [](auto*, auto*) { return G_D3D9_ChangeBlendGraphMode(1, 100, 9); }, true, true,
         false},
        {"ignore texture colour", [](auto*, auto*) { return G_D3D9_ChangeIgnoreTextureColor(1); },
         true, true, false},
    };
    // The cases build on each other: "same draw texture" is a repeat only because the case before
    // set that texture. Reordering them changes what counts as a change.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        G_D3D9_SetBatchKind(1);
        AppendVertices(6);
        device_.draws.clear();
        // Only the marks are cleared for each case. The textures and modes set so far stay,
        // because the repeats rely on them.
        D3D9StateCache.stateChanged = D3D9StateCache.stageSetupDirty = 0;
        D3D9StateCache.texturesOnly = 0;
        EXPECT_EQ(c.set(&a, &b), 0);
        // A setter that changes something must draw the queued quad under the old state first; a
        // repeat leaves it in the batch.
        EXPECT_EQ(device_.draws.size(), c.changes ? 1u : 0u);
        EXPECT_EQ(D3D9StateCache.stateChanged, c.changes ? 1 : 0);
        EXPECT_EQ(D3D9StateCache.stageSetupDirty, c.dirty ? 1 : 0);
        EXPECT_EQ(D3D9StateCache.texturesOnly, c.texturesOnly ? 1 : 0);
        G_D3D9_FlushVertexBatch(0);
    }
    // Left by the resized blend texture of 128 by 32, which no later case touched. The record
    // keeps reciprocals, so 128 is stored as 1 / 128.
    EXPECT_EQ(D3D9StateCache.blendTextureInvWidth, 1.0f / 128);
    EXPECT_EQ(D3D9StateCache.blendTextureInvHeight, 1.0f / 32);
}

// A model draw the model module holds back is drawn before the 2D drawing that follows it: before
// a draw's preparation, a draw-side setter's flush and a shape drawn at once, and after the
// quads queued before it.
TEST_F(D3D9BatchTest, APendingModelDrawIsDrawnBeforeThe2DDrawingThatFollows) {
    // Static because the table entry below is a lambda without captures, which can name a static
    // but not a local. It is pointed at this run's device again each time.
    static std::vector<std::string>* calls = nullptr;
    calls = &device_.calls;
    GraphicsSystemState.DevicePresent = 1;
    ASSERT_EQ(InitModelModule(), 0);
    ZiDaz::testing::FakeModelDevice models;
    models.Install();
    // Writes into the same list as the device, so model draws and 2D draws can be compared in one
    // order.
    models.table.DrawModelMesh = [](ModelMesh*, int) { calls->push_back("Model"); };
    models.table.BeginModelDraw = [](ModelHandleData*) { return 0; };
    ZiDaz::testing::BuiltBase base =
        ZiDaz::testing::MakeModelBase(ZiDaz::testing::BaseSpec{{ZiDaz::testing::MeshSpec{}}});
    ZiDaz::testing::BuiltModel model = ZiDaz::testing::MakeModel(base);
    ModelMaterial material{};
    material.BlendMode = 1;
    material.BlendParam = 255;
    material.Diffuse[3] = 1.0f;
    // The material is a local of this test, so the model must be deleted before the test ends;
    // DeleteHandle below does that.
    model.record->Meshes[0].Material = &material;

    struct Case {
        const char* what;
        void (*act)();
        std::vector<std::string> order;  // the draws, in the order the device saw them
    };
    const Case cases[] = {
        {"draw preparation",
         [] {
             ZiDaz::testing::FakeTexture9 texture;
             G_D3D9_PrepareDraw(&texture, kD3D9DrawTextured);
             AppendVertices(6);
             G_D3D9_FlushVertexBatch(0);
         },
         {"Model", "Draw"}},
        {"draw-side setter after a queued quad",
         [] {
             AppendVertices(6);
             G_D3D9_ChangeBlendActive(1);
         },
         {"Draw", "Model"}},
        {"shape drawn at once",
         [] { G_D3D_DrawCircle(100, 100, 10, 0xFFFFFF, 1, 0, 0); },
         {"Model", "Draw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts blending back to 0 so that the setter case is a real change again. This and the
        // flush come before the model is made pending, since either could otherwise draw it.
        G_D3D9_ChangeBlendActive(0);
        G_D3D9_FlushVertexBatch(0);
        ModelSystemState.PendingModel = model.record;
        device_.calls.clear();
        c.act();
        std::vector<std::string> order;
        for (const std::string& call : device_.calls) {
            // Neighbouring entries with the same name count once, and state calls are passed over.
            // A shape may thus take several draws without upsetting the expected order.
            if ((call == "Model" || call == "Draw") && (order.empty() || order.back() != call)) {
                order.push_back(call);
            }
        }
        EXPECT_EQ(order, c.order);
        // The pending pointer must be cleared with the draw, or the same model would be drawn
        // again before the next 2D call.
        EXPECT_EQ(ModelSystemState.PendingModel, nullptr);
    }
    DeleteHandle(model.handle);
    EndModelModule();
    models.Remove();
}

TEST_F(D3D9BatchTest, ASecondPreparationForTheSameFlagsSendsNothing) {
    ZiDaz::testing::FakeTexture9 texture;
    const int flags = kD3D9DrawTextured | kD3D9DrawTransparent | kD3D9DrawImageAlpha;
    ASSERT_EQ(G_D3D9_PrepareDraw(&texture, flags), 0);
    EXPECT_EQ(D3D9StateCache.lastDrawFlags, flags);
    // The preparation takes in the changed draw settings and clears their mark; with the mark
    // still set, the next call would have work to do.
    EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawSettingsChanged, 0);
    device_.calls.clear();
    const long long states = D3D9DrawCounters.stateChanges;
    ASSERT_EQ(G_D3D9_PrepareDraw(&texture, flags), 0);
    ASSERT_EQ(G_D3D9_PrepareDraw(&texture, flags), 0);
    // The front element is read only when the check fails, and then the list isn't empty.
    EXPECT_TRUE(device_.calls.empty()) << device_.calls.front();
    EXPECT_EQ(D3D9DrawCounters.stateChanges, states);
    EXPECT_EQ(D3D9StateCache.stateChanged, 0);
}

TEST_F(D3D9BatchTest, TheImagesAlphaIsBlendedOrTestedAsTheSettingsAsk) {
    DrawSettingsData& d = GraphicsSystemState.DrawSettings;
    struct Case {
        const char* what;
        // The first three values are the settings and the image's flags; test and blend are the
        // expected choice between testing and blending the texture's alpha.
        int blendMode, filter, flags;
        int test, blend;
    } cases[] = {
        {"alpha channel, no blending", DX_BLEND_NONE, DX_TEXFILTER_POINT,
         kD3D9DrawTransparent | kD3D9DrawImageAlpha, 0, 1},
        {"one-bit alpha, no blending", DX_BLEND_NONE, DX_TEXFILTER_POINT,
         kD3D9DrawTransparent | kD3D9DrawImageAlphaTest, 1, 0},
        {"one-bit alpha under bilinear filtering blends", DX_BLEND_NONE, DX_TEXFILTER_LINEAR,
         kD3D9DrawTransparent | kD3D9DrawImageAlphaTest, 0, 1},
        {"unless the alpha kind is kept", DX_BLEND_NONE, DX_TEXFILTER_LINEAR,
         kD3D9DrawTransparent | kD3D9DrawImageAlphaTest | kD3D9DrawNoLinearPromotion, 1, 0},
        {"alpha blending", DX_BLEND_ALPHA, DX_TEXFILTER_POINT,
         kD3D9DrawTransparent | kD3D9DrawImageAlphaTest, 0, 1},
        {"opaque draw", DX_BLEND_ALPHA, DX_TEXFILTER_POINT, kD3D9DrawImageAlpha, 0, 0},
    };
    ZiDaz::testing::FakeTexture9 texture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings are written directly, without a setter. The second and third cases differ
        // in the filter alone and have equal flags, so the preparation can't decide by the flags
        // only.
        d.BlendMode = c.blendMode;
        d.TextureFilter = c.filter;
        // The opaque case is the one without the transparent flag, so the image's alpha channel is
        // neither tested nor blended there, although alpha blending is selected.
        G_D3D9_PrepareDraw(&texture, c.flags | kD3D9DrawTextured);
        EXPECT_EQ(D3D9StateCache.texAlphaTest, c.test);
        EXPECT_EQ(D3D9StateCache.texAlphaBlend, c.blend);
        // Follows the blend mode alone: the opaque case expects 1 here while both texture alpha
        // settings are 0.
        EXPECT_EQ(D3D9StateCache.blendActive, c.blendMode != DX_BLEND_NONE ? 1 : 0);
    }
}

// ---- Graph drawing ----

// A graph of one or more pieces side by side, each in its own texture of the piece's size.
struct TestGraph {
    // Builds a record, its image and its pieces that point at each other inside this object, so a
    // TestGraph must stay where it was constructed and must not be copied. At most 4 pieces fit
    // the arrays, and the width should divide evenly among them.
    explicit TestGraph(int width, int height, int pieces = 1) {
        image.Format.DeviceImage = 1;
        image.Width = width;
        image.Height = height;
        image.PieceCount = pieces;
        image.Pieces = texturePieces;
        record.Image = &image;
        record.Width = width;
        record.Height = height;
        record.WidthF = static_cast<float>(width);
        record.HeightF = static_cast<float>(height);
        record.DrawPieceCount = pieces;
        // A 64-pixel graph in 2 pieces has pieces of 32 pixels, at x = 0 and x = 32.
        const int w = width / pieces;
        for (int i = 0; i < pieces; ++i) {
            data[i].Texture = &textures[i];
            GraphTexturePiece& t = texturePieces[i];
            t.Texture = &data[i];
            t.X = i * w;
            t.UsedWidth = t.TextureWidth = w;
            t.UsedHeight = t.TextureHeight = height;
            GraphDrawPiece& p = record.Pieces()[i];
            p.X = i * w;
            p.XF = static_cast<float>(p.X);
            p.Width = w;
            p.Height = height;
            p.WidthF = static_cast<float>(w);
            p.HeightF = static_cast<float>(height);
            p.Piece = &t;
            // Corners run top-left, top-right, bottom-left, bottom-right. Positions are relative
            // to the whole graph, so a second 32-pixel piece spans 32 to 64, while u and v run
            // from 0 to 1 within each piece's own texture.
            const float xs[4] = {p.XF, p.XF + w, p.XF, p.XF + w};
            const float ys[4] = {0, 0, static_cast<float>(height), static_cast<float>(height)};
            const float us[4] = {0, 1, 0, 1};
            const float vs[4] = {0, 0, 1, 1};
            for (int c = 0; c < 4; ++c) {
                p.Corners[c][0] = xs[c];
                p.Corners[c][1] = ys[c];
                p.Corners[c][2] = us[c];
                p.Corners[c][3] = vs[c];
                // True for the first three corners and false for the bottom-right one.
                p.AboveDiagonal[c] = c < 3;
            }
        }
    }
    GraphImage image{};
    GraphTexturePiece texturePieces[4]{};
    D3D9TextureData data[4]{};
    ZiDaz::testing::FakeTexture9 textures[4];
    GraphHandleRecord record{};
};

// The corners of the quads of the draw calls in the order top-left, top-right, bottom-left,
// bottom-right, as (x, y, u, v) of the textured vertex.
std::vector<std::array<float, 4>> QuadCorners(const std::vector<DrawCall>& draws) {
    std::vector<std::array<float, 4>> out;
    for (const DrawCall& d : draws) {
        // 28 bytes is the stride of the textured vertex; draws in another format can't be read as
        // VERTEX_TEX_2D and are passed over.
        if (d.indexed || d.stride != 28) continue;
        // A quad is two triangles of 3 vertices, 168 bytes in all. The first four vertices are its
        // distinct corners and are read; an incomplete quad at the end is ignored.
        for (std::size_t q = 0; q + 6 * 28 <= d.vertices.size(); q += 6 * 28)
            for (int i = 0; i < 4; ++i) {
                VERTEX_TEX_2D v;
                std::memcpy(&v, d.vertices.data() + q + i * 28, 28);
                out.push_back({v.x, v.y, v.u, v.v});
            }
    }
    return out;
}

TEST_F(D3D9BatchTest, AGraphAtAPointCoversItsPixelsAndIsCutAtTheDrawArea) {
    TestGraph g(64, 64);
    // The position is passed as integers and again as floats, and both must name the same point.
    ASSERT_EQ(G_D3D9_DrawGraphAtPoint(10, 20, 10.0f, 20.0f, &g.record, nullptr, 0, 1), 0);
    G_D3D9_FlushVertexBatch(0);
    auto corners = QuadCorners(device_.draws);
    ASSERT_EQ(corners.size(), 4u);
    // Direct3D 9 puts pixel centres on whole coordinates, so a graph is drawn half a pixel up and
    // left to match texels to pixels: 10 - 0.5 = 9.5, and on the far side 10 + 64 - 0.5 = 73.5.
    EXPECT_EQ(corners[0], (std::array<float, 4>{9.5f, 19.5f, 0.0f, 0.0f}));
    EXPECT_EQ(corners[3], (std::array<float, 4>{73.5f, 83.5f, 1.0f, 1.0f}));

    // Half outside the left edge: cut there, u grows by the cut width over the texture width.
    GraphicsSystemState.DrawSettings.DrawArea.left = 40;
    GraphicsSystemState.DrawSettings.DrawAreaF[0] = 40.0f;
    device_.draws.clear();
    ASSERT_EQ(G_D3D9_DrawGraphAtPoint(8, 0, 8.0f, 0.0f, &g.record, nullptr, 0, 1), 0);
    G_D3D9_FlushVertexBatch(0);
    corners = QuadCorners(device_.draws);
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_FLOAT_EQ(corners[0][0], 40.0f);
    // Placed at 8, the graph starts at 7.5 and is cut at 40, which removes 32.5 of its 64 pixels.
    // The right edge stays at 8 + 64 - 0.5 = 71.5 with u = 1.
    EXPECT_FLOAT_EQ(corners[0][2], 32.5f / 64.0f);
    EXPECT_FLOAT_EQ(corners[1][0], 71.5f);
    EXPECT_FLOAT_EQ(corners[1][2], 1.0f);

    // Wholly outside: nothing, and no error.
    device_.draws.clear();
    // The graph would end near x = -36, left of the draw area. The call still returns 0, so
    // callers needn't test for visibility themselves.
    EXPECT_EQ(G_D3D9_DrawGraphAtPoint(-100, 0, -100.0f, 0.0f, &g.record, nullptr, 0, 1), 0);
    G_D3D9_FlushVertexBatch(0);
    EXPECT_TRUE(device_.draws.empty());
}

TEST_F(D3D9BatchTest, DegenerateGraphDrawsAreRefused) {
    TestGraph one(32, 32), two(64, 32, 2);
    GraphQuad quad{};
    // The list holds one quad, so the refusal of the two-piece graph below can't be put down to an
    // empty list.
    const GraphQuadList list{1, &quad, 0, 0};
    // Equal x coordinates give a rectangle without width, and the next call one without height.
    EXPECT_EQ(G_D3D9_DrawGraphStretched(5, 0, 5, 10, 5, 0, 5, 10, &one.record, nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D9_DrawGraphStretched(0, 7, 10, 7, 0, 7, 10, 7, &one.record, nullptr, 0, 1), -1);
    // The scale is 0.0 and the angle 1.0 here; a graph scaled to nothing is refused and not drawn
    // as a point.
    EXPECT_EQ(G_D3D9_DrawGraphRotated(5, 5, 5, 5, 0.0, 1.0, &one.record, nullptr, 0, 0, 0, 1), -1);
    EXPECT_EQ(G_D3D9_DrawGraphRotatedFast(5, 5, 5, 5, 0.0f, 1.0f, &one.record, nullptr, 0, 0, 0),
              -1);
    EXPECT_EQ(G_D3D9_DrawGraphList(&list, &two.record, nullptr), -1);
    EXPECT_EQ(G_D3D9_DrawGraphList(nullptr, &one.record, nullptr), -1);
    EXPECT_EQ(G_D3D9_DrawGraphAtPoint(0, 0, 0, 0, nullptr, nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D9_DrawVertexGrid(nullptr, 8, 8), -1);
    // Had one of the refused calls queued vertices before failing, this flush would bring them to
    // light.
    G_D3D9_FlushVertexBatch(0);
    EXPECT_TRUE(device_.draws.empty());
}

// A rectangle given from its bottom-right corner turns the graph over in both directions: the
// graph's top-left texel lands at the given first corner.
TEST_F(D3D9BatchTest, AStretchedGraphGivenFromItsOtherCornerIsMirrored) {
    struct Case {
        const char* what;
        int x1, y1, x2, y2;
        // Going from 100 to 36 puts u = 0 at 99.5 and u = 1 at 35.5: the half-pixel shift is the
        // same in both directions, and only the pairing of position and texture coordinate turns
        // round.
        std::array<float, 4> first, last;  // corners 0 and 3: position and texture coordinates
    } cases[] = {
        {"in order", 36, 16, 100, 80, {35.5f, 15.5f, 0.0f, 0.0f}, {99.5f, 79.5f, 1.0f, 1.0f}},
        {"mirrored both ways",
         100,
         80,
         36,
         16,
         {99.5f, 79.5f, 0.0f, 0.0f},
         {35.5f, 15.5f, 1.0f, 1.0f}},
        {"mirrored left to right",
         100,
         16,
         36,
         80,
         {99.5f, 15.5f, 0.0f, 0.0f},
         {35.5f, 79.5f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestGraph g(32, 16);
        device_.draws.clear();
        ASSERT_EQ(G_D3D9_DrawGraphStretched(c.x1, c.y1, c.x2, c.y2, static_cast<float>(c.x1),
                                            static_cast<float>(c.y1), static_cast<float>(c.x2),
                                            static_cast<float>(c.y2), &g.record, nullptr, 0, 1),
                  0);
        G_D3D9_FlushVertexBatch(0);
        const auto corners = QuadCorners(device_.draws);
        ASSERT_EQ(corners.size(), 4u);
        // Exact comparison works because the expected values are all whole or half numbers, which
        // floats hold exactly.
        EXPECT_EQ(corners[0], c.first);
        EXPECT_EQ(corners[3], c.last);
    }
}

TEST_F(D3D9BatchTest, ARotatedGraphTurnsAboutItsCentre) {
    struct Case {
        const char* what;
        int width, height, turnX;
        // Size 10 turns about 49.5, so its corner is at 49.5 - 5 = 44.5; size 11 turns about 50,
        // and 50 - 5.5 is 44.5 as well. Turned in x, the first corner moves to the other side,
        // 44.5 + 10 = 54.5.
        float left, top;  // of the top-left corner at angle 0, scale 1, position (50, 50)
    } cases[] = {
        {"even size: centre half a pixel up and left", 10, 10, 0, 44.5f, 44.5f},
        {"odd size: centre on the position", 11, 11, 0, 44.5f, 44.5f},
        {"turned in x: the top-left corner is drawn at the right", 10, 10, 1, 54.5f, 44.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestGraph g(c.width, c.height);
        device_.draws.clear();
        ASSERT_EQ(
            G_D3D9_DrawGraphRotated(50, 50, 50, 50, 1.0, 0.0, &g.record, nullptr, 0, c.turnX, 0, 1),
            0);
        G_D3D9_FlushVertexBatch(0);
        const auto corners = QuadCorners(device_.draws);
        ASSERT_EQ(corners.size(), 4u);
        EXPECT_FLOAT_EQ(corners[0][0], c.left);
        EXPECT_FLOAT_EQ(corners[0][1], c.top);
    }
    // A quarter turn maps the top-left corner to the top-right (the fast form's sine table).
    InitBaseFunctions();
    TestGraph g(10, 10);
    device_.draws.clear();
    // About the centre (49.5, 49.5) the top-left corner lies at (-5, -5). A quarter turn takes it
    // to (5, -5), which is (54.5, 44.5) on the screen.
    ASSERT_EQ(
        G_D3D9_DrawGraphRotatedFast(50, 50, 50, 50, 1.0f, 1.57079637f, &g.record, nullptr, 0, 0, 0),
        0);
    G_D3D9_FlushVertexBatch(0);
    const auto corners = QuadCorners(device_.draws);
    ASSERT_EQ(corners.size(), 4u);
    // The sine comes from a table, so the result is compared with a tolerance.
    EXPECT_NEAR(corners[0][0], 54.5f, 1e-2);
    EXPECT_NEAR(corners[0][1], 44.5f, 1e-2);
}

TEST_F(D3D9BatchTest, AFreeQuadIsOneQuadAsAParallelogramAndAGridOtherwise) {
    TestGraph g(16, 16);
    // The corners are given as top-left, top-right, bottom-left, bottom-right. Both diagonals have
    // the same sums, 10 + 28 = 30 + 8 in x and 10 + 32 = 12 + 30 in y, so this is a parallelogram
    // and two triangles map the texture evenly.
    ASSERT_EQ(G_D3D9_DrawGraphOnQuad(10, 10, 30, 12, 8, 30, 28, 32, &g.record, nullptr, 0, 0), 0);
    G_D3D9_FlushVertexBatch(0);
    ASSERT_EQ(device_.draws.size(), 1u);
    EXPECT_FALSE(device_.draws[0].indexed);
    EXPECT_EQ(device_.draws[0].primitives, 2u);
    // The texture is pulled a sixteenth of a texel inwards.
    const auto corners = QuadCorners(device_.draws);
    EXPECT_FLOAT_EQ(corners[0][0], 9.5f);
    EXPECT_FLOAT_EQ(corners[3][1], 31.5f);
    // 0.0625 of a texel on a texture 16 texels wide is u = 0.00390625.
    EXPECT_FLOAT_EQ(corners[0][2], 0.0625f / 16);

    device_.draws.clear();
    // Here the top edge is 20 long and the bottom edge 40. Two triangles would show a kink in the
    // texture along the diagonal, so the quad is divided into a grid.
    ASSERT_EQ(G_D3D9_DrawGraphOnQuad(10, 10, 30, 10, 0, 40, 40, 40, &g.record, nullptr, 0, 0), 0);
    G_D3D9_FlushVertexBatch(0);
    ASSERT_EQ(device_.draws.size(), 1u);
    EXPECT_TRUE(device_.draws[0].indexed);
    // 8 by 8 grid points.
    EXPECT_EQ(device_.gridVertices, 64u);
    // 7 strips of 16 indices joined by 2 each: 124 indices, 122 triangles.
    EXPECT_EQ(device_.draws[0].primitives, 122u);
}

TEST_F(D3D9BatchTest, EachPieceIsOneQuadAndAListIsOneBatch) {
    TestGraph g(64, 32, 2);
    ASSERT_EQ(G_D3D9_DrawGraphAtPoint(0, 0, 0, 0, &g.record, nullptr, 0, 1), 0);
    G_D3D9_FlushVertexBatch(0);
    // Two textures: the second piece's texture change draws the first quad on its own.
    ASSERT_EQ(device_.draws.size(), 2u);
    const auto corners = QuadCorners(device_.draws);
    ASSERT_EQ(corners.size(), 8u);
    // Corners 4 to 7 belong to the second piece. It starts at 32 - 0.5 = 31.5, where the first
    // piece ends, so the two meet without a gap or an overlap.
    EXPECT_FLOAT_EQ(corners[4][0], 31.5f);
    EXPECT_FLOAT_EQ(corners[7][0], 63.5f);

    TestGraph one(16, 16);
    GraphQuad quads[3]{};
    for (int q = 0; q < 3; ++q)
        for (int c = 0; c < 4; ++c) {
            // Bit 0 of c selects the right side and bit 1 the bottom. Corner 3 of the third quad
            // is therefore at x = 40 + 16 = 56 and y = 16 with u = v = 1.
            quads[q].v[c][0] = static_cast<float>(q * 20 + (c & 1) * 16);
            quads[q].v[c][1] = static_cast<float>((c >> 1) * 16);
            quads[q].v[c][2] = static_cast<float>(c & 1);
            quads[q].v[c][3] = static_cast<float>(c >> 1);
        }
    const GraphQuadList list{3, quads, 0, 0};
    device_.draws.clear();
    ASSERT_EQ(G_D3D9_DrawGraphList(&list, &one.record, nullptr), 0);
    G_D3D9_FlushVertexBatch(0);
    ASSERT_EQ(device_.draws.size(), 1u);
    // Three quads of two triangles each; they share one texture, so nothing forces a draw between
    // them.
    EXPECT_EQ(device_.draws[0].primitives, 6u);
}

TEST_F(D3D9BatchTest, ABlendGraphOfAnotherPieceCountPairsEveryPieceWithItsFirst) {
    TestGraph g(64, 32, 2), blend(64, 32);
    ASSERT_EQ(G_D3D9_DrawGraphAtPoint(0, 0, 0, 0, &g.record, &blend.record, 0, 1), 0);
    G_D3D9_FlushVertexBatch(0);
    // The blend graph has a single piece, so the graph's second piece is paired with that same
    // texture.
    EXPECT_EQ(D3D9StateCache.blendTexture, &blend.textures[0]);
    ASSERT_FALSE(device_.draws.empty());
    // Blend-textured vertices: the blend coordinates follow the graph's own pixels.
    const DrawCall& last = device_.draws.back();
    // The last draw is the second piece, in the wider vertex format with 40 bytes per vertex.
    ASSERT_EQ(last.stride, 40u);
    VERTEX_BLENDTEX_2D v;
    std::memcpy(&v, last.vertices.data(), 40);
    // The second piece begins at pixel 32 of the graph, which on the 64-pixel blend texture is u =
    // 0.5. A coordinate that started anew with each piece would be 0.
    EXPECT_FLOAT_EQ(v.u1, 32.0f / 64.0f);
    EXPECT_FLOAT_EQ(v.u2, 0.0f);
    EXPECT_EQ(v.specular, 0xFFFFFFFFu);
}

TEST_F(D3D9BatchTest, CallerVerticesDrawAtOnceAfterTheQueuedQuads) {
    G_D3D9_SetBatchKind(0);
    AppendVertices(6);
    VERTEX2D vertices[6]{};
    ASSERT_EQ(G_D3D9_DrawUserVertices2D(vertices, 6, D3DPT_TRIANGLELIST, nullptr, 0, 0, 0), 0);
    ASSERT_EQ(
        G_D3D9_DrawFilterVertices2D(vertices, 5, D3DPT_TRIANGLESTRIP, -1, 0, 1, 0, 0, 0, 0, 1), 0);
    // The batched quad comes out first so that the order of drawing is kept, followed by one draw
    // for each of the two direct calls; no flush is needed here.
    ASSERT_EQ(device_.draws.size(), 3u);
    EXPECT_EQ(device_.draws[0].stride, 20u);  // the queued quad first
    EXPECT_EQ(device_.draws[1].stride, 28u);
    EXPECT_EQ(device_.draws[1].primitives, 2u);
    EXPECT_EQ(device_.draws[2].type, D3DPT_TRIANGLESTRIP);
    // A strip of 5 vertices makes 5 - 2 = 3 triangles.
    EXPECT_EQ(device_.draws[2].primitives, 3u);
    // 0x144 combines pre-transformed position (0x004), diffuse colour (0x040) and one set of
    // texture coordinates (0x100), which matches the 28-byte stride.
    EXPECT_EQ(D3D9StateCache.fvf, 0x144u);
    EXPECT_EQ(D3D9StateCache.batchCount, 0);
}

}  // namespace
