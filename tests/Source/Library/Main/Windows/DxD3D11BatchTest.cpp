// The Direct3D 11 vertex batch over a stand-in device and context that keep what each Draw drew:
// consecutive quads share one Draw, which comes before a state, topology or kind change and before
// the buffer would fill; a flush binds what the vertex type needs and draws from the bytes that
// were written; skipped and ending batches are thrown away; a loader thread's flush runs on the
// main thread.
#include "Main/Windows/DxD3D11Batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Main/DxASyncLoad.h"
#include "Main/DxGraphics.h"
#include "Main/DxThread.h"
#include "Main/Windows/DxClock.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/FunctionJob.h"
#include "Source/Library/Main/LoadThreadWatch.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

using namespace ZiDaz;

namespace {

constexpr int kTriangles = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
constexpr int kLines = D3D11_PRIMITIVE_TOPOLOGY_LINELIST;

// One Draw as the context saw it: the count, what was bound, the cull mode cached at that moment
// and a copy of the vertex bytes.
struct DrawCall {
    UINT count;
    int topology;
    UINT stride;
    int cullMode;
    std::vector<unsigned char> bytes;
    unsigned threadId;
};

class DrawRecordingContext : public ZiDaz::testing::CountingD3D11Context {
  public:
    void Draw(UINT count, UINT start) override {
        CountingD3D11Context::Draw(count, start);
        DrawCall call{count,        topology,
                      vertexStride, D3D11StateCache.rasterizerDesc.CullMode,
                      {},           QueryCurrentThreadId()};
        if (auto* b = dynamic_cast<ZiDaz::testing::FakeD3D11MemoryBuffer*>(vertexBuffer))
            call.bytes.assign(b->bytes.begin(), b->bytes.begin() + count * vertexStride);
        draws.push_back(call);
    }
    std::vector<DrawCall> draws;
};

class D3D11BatchTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // A library ended by an earlier test would have every flush throw its vertices away.
        LibrarySystem.endRequested = 0;
        keptKind_ = GraphicsBackendKind;
        keptTable_ = GetGraphicsBackendTable(2);
        table_.FlushVertexBatchOfType = &G_D3D11_FlushVertexBatchOfType;
        SetGraphicsBackendTable(2, &table_);
        GraphicsBackendKind = 2;
        device_ = std::make_unique<ZiDaz::testing::CountingD3D11Device>();
        context_ = std::make_unique<DrawRecordingContext>();
        D3D11Api.device = device_.get();
        D3D11Api.context = context_.get();
        D3D11StateCache = {};
        D3D11VertexBatch = {};
        ASSERT_EQ(G_D3D11_CreateBatchVertexBuffer(), 0);
        ASSERT_EQ(G_D3D11_ResetVertexBatch(), 0);
        D3D11VertexBatch.variant = 1;
        context_->Reset();
    }
    void TearDown() override {
        LibrarySystem.endRequested = 0;
        G_D3D11_ReleaseBatchVertexBuffer();
        // Every state object a draw committed goes, so that the live-object counts a later test
        // reads start from nothing.
        G_D3D11_ReleaseSamplerStates();
        G_D3D11_ReleaseRasterizerStates();
        G_D3D11_ReleaseDepthStencilStates();
        G_D3D11_ReleaseBlendStates();
        D3D11StateCache = {};
        D3D11VertexBatch = {};
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(2, keptTable_);
        LogCaptureTest::TearDown();
    }
    // Writes count textured vertices whose x counts up from first.
    void Gather(int count, int topology = kTriangles, float first = 0.0f) {
        auto* v = static_cast<D3D11BatchVertex2D*>(G_D3D11_ReserveBatchVertices(count, topology));
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < count; ++i) v[i] = {first + i, 1.0f, 0.2f, 1.0f, 0xFF102030u, 0, 0};
        G_D3D11_CommitBatchVertices(count);
    }
    void Sprites(int count) {
        for (int i = 0; i < count; ++i) Gather(6);
    }
    std::vector<DrawCall>& Draws() { return context_->draws; }

    std::unique_ptr<ZiDaz::testing::CountingD3D11Device> device_;
    std::unique_ptr<DrawRecordingContext> context_;
    GraphicsBackendTable table_{};
    int keptKind_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
};

TEST(D3D11BatchTypes, StridesCapacitiesAndTheKindVariantTable) {
    struct Case {
        int type, stride, capacity;
    } cases[] = {{0, 20, 3276}, {1, 28, 2340}, {2, 40, 1638}, {3, 16, 4096}, {4, 24, 2730},
                 {5, 48, 1365}, {6, 88, 744},  {7, 0, 0},     {-1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(G_D3D11_BatchVertexStride(c.type), c.stride);
        EXPECT_EQ(G_D3D11_BatchVertexCapacity(c.type), c.capacity);
    }
    const int expected[2][3] = {{0, 1, 2}, {3, 4, 0}};
    for (int kind = 0; kind < 2; ++kind)
        for (int variant = 0; variant < 3; ++variant)
            EXPECT_EQ(G_D3D11_BatchVertexTypeOf(kind, variant), expected[kind][variant]);
    EXPECT_EQ(G_D3D11_BatchVertexTypeOf(2, 0), -1);
    EXPECT_EQ(G_D3D11_BatchVertexTypeOf(0, 3), -1);
}

TEST_F(D3D11BatchTest, TheBufferIsA64KDynamicVertexBufferAndItsCreationIsLogged) {
    const auto* buffer =
        static_cast<const ZiDaz::testing::FakeD3D11MemoryBuffer*>(D3D11VertexBatch.buffer);
    EXPECT_EQ(buffer->desc.ByteWidth, 65536u);
    EXPECT_EQ(buffer->desc.Usage, D3D11_USAGE_DYNAMIC);
    EXPECT_EQ(buffer->desc.BindFlags, static_cast<UINT>(D3D11_BIND_VERTEX_BUFFER));
    EXPECT_EQ(buffer->desc.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_WRITE));
    EXPECT_NE(D3D11VertexBatch.mapped, nullptr);
    EXPECT_NE(Normalised().find("標準描画用の頂点バッファの作成.... 成功"), std::string::npos);

    G_D3D11_ReleaseBatchVertexBuffer();
    device_->failing = {"Buffer"};
    EXPECT_EQ(G_D3D11_CreateBatchVertexBuffer(), -1);
    EXPECT_EQ(D3D11VertexBatch.buffer, nullptr);
    EXPECT_NE(Normalised().find("標準描画用の頂点バッファの作成.... 失敗"), std::string::npos);
}

TEST_F(D3D11BatchTest, SpritesShareOneDrawUntilTheBufferWouldFill) {
    // 2340 vertices fit, but the room test is greater-or-equal: 389 sprites (2334) are one draw.
    Sprites(389);
    EXPECT_TRUE(Draws().empty());
    Sprites(1);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, 2334u);
    EXPECT_EQ(D3D11VertexBatch.count, 6);
    ASSERT_EQ(G_D3D11_FlushVertexBatch(-1, 0), 0);
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[1].count, 6u);
}

TEST_F(D3D11BatchTest, ADrawTakesTheBytesWrittenAndBindsWhatItsTypeNeeds) {
    struct Case {
        int variant;
        UINT stride;
    } cases[] = {{0, 20}, {1, 28}, {2, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        Draws().clear();
        D3D11VertexBatch.variant = c.variant;
        auto* bytes = static_cast<unsigned char*>(G_D3D11_ReserveBatchVertices(3, kTriangles));
        ASSERT_NE(bytes, nullptr);
        for (UINT i = 0; i < 3 * c.stride; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
        G_D3D11_CommitBatchVertices(3);
        EXPECT_EQ(D3D11VertexBatch.write - D3D11VertexBatch.mapped,
                  static_cast<std::ptrdiff_t>(3 * c.stride));
        ASSERT_EQ(G_D3D11_FlushVertexBatch(-1, 0), 0);
        ASSERT_EQ(Draws().size(), 1u);
        EXPECT_EQ(Draws()[0].count, 3u);
        EXPECT_EQ(Draws()[0].stride, c.stride);
        EXPECT_EQ(Draws()[0].topology, kTriangles);
        EXPECT_EQ(context_->vertexBuffer, D3D11VertexBatch.buffer);
        ASSERT_EQ(Draws()[0].bytes.size(), 3 * c.stride);
        for (UINT i = 0; i < 3 * c.stride; ++i)
            ASSERT_EQ(Draws()[0].bytes[i], static_cast<unsigned char>(i * 7 + 1)) << i;
        // The flush's own binds flush again; that must not map the buffer before the draw.
        EXPECT_EQ(D3D11VertexBatch.write, D3D11VertexBatch.mapped);
        EXPECT_NE(D3D11VertexBatch.mapped, nullptr);
    }
    // Unmapped once per drawn batch, mapped afresh after it.
    EXPECT_EQ(context_->Count("Unmap"), 3);
    EXPECT_EQ(context_->Count("Map"), 3);
}

TEST_F(D3D11BatchTest, AGeometryShaderInPlaceIsTakenAwayBeforeTheDraw) {
    D3D11StateCache.geometryShader = reinterpret_cast<ID3D11GeometryShader*>(0x1000);
    Gather(3);
    G_D3D11_FlushVertexBatch(-1, 0);
    EXPECT_EQ(D3D11StateCache.geometryShader, nullptr);
    EXPECT_EQ(context_->Count("GSSetShader"), 1);
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(D3D11BatchTest, TopologyKindAndStateChangesDrawWhatWasGatheredFirst) {
    // A line after sprites draws the sprites and starts a line batch.
    Sprites(2);
    Gather(2, kLines, 100.0f);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, 12u);
    EXPECT_EQ(Draws()[0].topology, kTriangles);
    EXPECT_EQ(D3D11VertexBatch.topology, kLines);
    EXPECT_EQ(D3D11VertexBatch.count, 2);

    // A state setter draws the gathered vertices under the old state.
    ASSERT_EQ(G_D3D11_ChangeCullMode(1), 0);
    ASSERT_EQ(Draws().size(), 2u);
    EXPECT_EQ(Draws()[1].count, 2u);
    EXPECT_EQ(Draws()[1].topology, kLines);
    EXPECT_EQ(Draws()[1].cullMode, 0);
    float x = 0;
    std::memcpy(&x, Draws()[1].bytes.data(), 4);
    EXPECT_EQ(x, 100.0f);

    // So does turning the depth test on; binding textures alone does not (the draw texture's own
    // setter draws first).
    Gather(3);
    auto* view = reinterpret_cast<ID3D11ShaderResourceView*>(0x2000);
    ASSERT_EQ(G_D3D11_ChangePixelShaderResources(0, 1, &view), 0);
    EXPECT_EQ(Draws().size(), 2u);
    ASSERT_EQ(G_D3D11_ChangeZEnable(1), 0);
    ASSERT_EQ(Draws().size(), 3u);
    EXPECT_EQ(Draws()[2].count, 3u);

    // A batch left in the 3D kind is drawn before 2D vertices are gathered, which go on as 2D.
    Gather(3);
    ASSERT_EQ(G_D3D11_FlushVertexBatch(1, 0), 0);
    EXPECT_EQ(D3D11VertexBatch.kind, 1);
    Gather(3);
    EXPECT_EQ(D3D11VertexBatch.kind, 0);
    EXPECT_EQ(Draws().size(), 4u);
    EXPECT_EQ(D3D11VertexBatch.count, 3);
}

TEST_F(D3D11BatchTest, RequestsTheBufferCannotHoldAreRefused) {
    struct Case {
        int variant, count;
        bool fits;
    } cases[] = {{1, 0, false},   {1, -6, false},   {1, 2339, true}, {1, 2340, false},
                 {0, 3275, true}, {0, 3276, false}, {2, 1637, true}, {2, 1638, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        D3D11VertexBatch.variant = c.variant;
        EXPECT_EQ(G_D3D11_ReserveBatchVertices(c.count, kTriangles) != nullptr, c.fits);
        G_D3D11_FlushVertexBatch(-1, 0);
    }
    EXPECT_TRUE(Draws().empty());
}

TEST_F(D3D11BatchTest, FlushesThatDrawNothing) {
    struct Case {
        const char* what;
        int gathered;
        int skip;
        int ending;
    } cases[] = {{"empty batch", 0, 0, 0}, {"skip flag", 12, 1, 0}, {"library ending", 12, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sprites(c.gathered / 6);
        D3D11VertexBatch.skip = c.skip;
        LibrarySystem.endRequested = c.ending;
        context_->Reset();
        const long long drawCalls = D3D11DrawCounters.drawCalls;
        EXPECT_EQ(G_D3D11_FlushVertexBatch(-1, 0), 0);
        EXPECT_EQ(context_->Count("Draw"), 0);
        EXPECT_EQ(D3D11DrawCounters.drawCalls, drawCalls);
        // The vertices are gone but the buffer stays mapped: no unmap, no map.
        EXPECT_EQ(D3D11VertexBatch.count, 0);
        EXPECT_EQ(context_->Count("Unmap"), 0);
        EXPECT_EQ(context_->Count("Map"), 0);
        EXPECT_EQ(D3D11VertexBatch.write, D3D11VertexBatch.mapped);
        D3D11VertexBatch.skip = 0;
        LibrarySystem.endRequested = 0;
    }
}

TEST_F(D3D11BatchTest, WithoutDeviceAFlushKeepsTheVertices) {
    Sprites(1);
    D3D11Api.device = nullptr;
    EXPECT_EQ(G_D3D11_FlushVertexBatch(-1, 0), -1);
    EXPECT_EQ(D3D11VertexBatch.count, 6);
    D3D11Api.device = device_.get();
    EXPECT_EQ(G_D3D11_FlushVertexBatch(-1, 0), 0);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, 6u);
}

TEST_F(D3D11BatchTest, TheFrontEndsFlushKeepsTheKindAndCountsOneDrawCall) {
    Sprites(3);
    const long long drawCalls = D3D11DrawCounters.drawCalls;
    const long long states = D3D11DrawCounters.stateChanges;
    EXPECT_EQ(Backend_FlushVertexBatch(0), 0);
    EXPECT_EQ(D3D11DrawCounters.drawCalls, drawCalls + 1);
    // Topology, vertex buffer (the layout and shader stay null here), and the commit's four
    // state objects at most.
    EXPECT_GE(D3D11DrawCounters.stateChanges, states + 2);
    EXPECT_EQ(D3D11VertexBatch.kind, 0);
    // A second batch under the same states binds nothing again.
    Sprites(3);
    const long long before = D3D11DrawCounters.stateChanges;
    EXPECT_EQ(Backend_FlushVertexBatch(0), 0);
    EXPECT_EQ(D3D11DrawCounters.stateChanges, before);
    EXPECT_EQ(D3D11DrawCounters.drawCalls, drawCalls + 2);
}

// ---- The loader thread ----

class D3D11BatchHandOverTest : public D3D11BatchTest {
  protected:
    void SetUp() override {
        D3D11BatchTest::SetUp();
        ASSERT_EQ(InitASyncLoad(QueryCurrentThreadId()), 0);
        ASSERT_EQ(StartASyncLoadThreads(1), 0);
    }
    void TearDown() override {
        StopASyncLoadThreads();
        EndASyncLoad();
        D3D11BatchTest::TearDown();
    }
    static int QueuedCalls() {
        AcquireTracedLock(&ASyncLoad.lock, "test", __LINE__);
        const int count = ASyncLoad.queuedCallCount;
        ReleaseTracedLock(&ASyncLoad.lock);
        return count;
    }
    velk_test::LoadThreadWatch watch_;
};

TEST_F(D3D11BatchHandOverTest, ALoaderThreadsFlushDrawsOnTheMainThread) {
    Sprites(2);
    std::atomic<int> result{-5};
    std::atomic<bool> finished{false};
    ASSERT_EQ(QueueASyncLoadJob(velk_test::MakeFunctionJob([&] {
                  result = G_D3D11_FlushVertexBatch(-1, 1);
                  finished = true;
              })),
              0);
    ASSERT_TRUE(watch_.WaitUntil([] { return QueuedCalls() > 0; }));
    ASSERT_EQ(QueuedCalls(), 1);
    EXPECT_TRUE(Draws().empty());
    EXPECT_FALSE(finished.load());
    ASSERT_TRUE(watch_.ServeUntil([&] { return finished.load(); }));
    EXPECT_EQ(result.load(), 0);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0].count, 12u);
    EXPECT_EQ(Draws()[0].threadId, QueryCurrentThreadId());
}

}  // namespace
