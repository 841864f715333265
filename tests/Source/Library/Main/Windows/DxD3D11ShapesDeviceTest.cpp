// The Direct3D 11 shapes over stand-in device objects: what reaches the vertex batch and what is
// drawn at once, the order of the two, the colour under the brightness, and the draws that refuse
// before they touch anything.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Batch.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Shapes.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

namespace ZiDaz {
namespace {

using testing::CountingD3D11Context;
using testing::CountingD3D11Device;
using testing::FakeD3D11MemoryBuffer;

// Keeps the vertices of every draw as the bound vertex buffer held them.
class RecordingContext : public CountingD3D11Context {
  public:
    // The vertex layout differs between calls, so the stride is kept with the bytes. A reader
    // needs both to cut the bytes into vertices.
    struct DrawCall {
        UINT count;
        D3D11_PRIMITIVE_TOPOLOGY topology;
        UINT stride;
        std::vector<std::uint8_t> bytes;
    };
    void Draw(UINT count, UINT start) override {
        CountingD3D11Context::Draw(count, start);
        DrawCall d{count, topology, vertexStride, {}};
        // The bytes are copied at the moment of the draw because the buffer may be filled again
        // later. Six vertices of 20 bytes give 120 bytes, counted from the start of the buffer.
        // With no buffer bound, or one of another type, the call is still recorded but its bytes
        // stay empty.
        if (auto* b = dynamic_cast<FakeD3D11MemoryBuffer*>(vertexBuffer))
            d.bytes.assign(b->bytes.begin(),
                           b->bytes.begin() + static_cast<std::ptrdiff_t>(count * vertexStride));
        draws.push_back(d);
    }
    std::vector<DrawCall> draws;
};

// The shapes work on global state, so SetUp keeps what it replaces and TearDown puts it back. The
// fixture owns the device and the context, while D3D11Api holds plain pointers to them.
class D3D11ShapesDeviceTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        keptGraphics_ = std::make_unique<GraphicsSystemStateData>(GraphicsSystemState);
        keptKind_ = GraphicsBackendKind;
        keptTarget_ = D3D11TargetState;
        // A flush while the library is ending draws nothing; an earlier test may have ended it.
        keptEnd_ = LibrarySystem.endRequested;
        LibrarySystem.endRequested = 0;
        device_ = std::make_unique<CountingD3D11Device>();
        context_ = std::make_unique<RecordingContext>();
        D3D11Api.device = device_.get();
        D3D11Api.context = context_.get();
        // Forget what an earlier test bound or set, as the new context has none of it.
        D3D11StateCache = {};
        D3D11VertexBatch = {};
        G_D3D11_ResetDrawSettingCache();
        // A failed ASSERT leaves SetUp and skips the test body, but TearDown still runs, so it may
        // meet a setup that is half done.
        ASSERT_EQ(G_D3D11_CreateCommonConstantBuffers(), 0);
        ASSERT_EQ(G_D3D11_CreateBatchVertexBuffer(), 0);
        ASSERT_EQ(G_D3D11_ResetVertexBatch(), 0);
        InstallD3D11Backend();
        GraphicsBackendKind = 2;
        GraphicsSystemStateData& g = GraphicsSystemState;
        g.DevicePresent = 1;
        g.VertexColorIsBgra = 1;
        // Shapes are cut to this area: a rectangle that starts at x = 700 has nothing left to
        // draw. The depth on the next line is the z the tests expect in each shape vertex.
        g.DrawSettings.DrawArea = RECT{0, 0, 640, 480};
        g.DrawSettings.TwoDimDepth = 0.2f;
        g.DrawSettings.AlphaTestMode = -1;
        // These stay at full brightness. The halved colours the tests expect come from the draw
        // colour set below.
        g.DrawSettings.BrightRed = g.DrawSettings.BrightGreen = g.DrawSettings.BrightBlue = 255;
        // Brightness (128, 128, 128), blend parameter 255.
        D3D11TargetState.drawColor = 0xFF808080u;
        // Setting up may itself have called the context. Clearing the record here lets a test
        // demand a total of 0 calls for its own body.
        context_->Reset();
        context_->draws.clear();
    }
    void TearDown() override {
        G_D3D11_ReleaseBatchVertexBuffer();
        G_D3D11_ReleaseCommonVertexBuffer();
        G_D3D11_ReleaseCommonConstantBuffers();
        G_D3D11_ReleaseSamplerStates();
        G_D3D11_ReleaseRasterizerStates();
        G_D3D11_ReleaseDepthStencilStates();
        G_D3D11_ReleaseBlendStates();
        UninstallD3D11Backend();
        D3D11StateCache = {};
        D3D11VertexBatch = {};
        G_D3D11_ResetDrawSettingCache();
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        // The kept values go back after the release and uninstall calls, so changes made by those
        // are overwritten too.
        D3D11TargetState = keptTarget_;
        LibrarySystem.endRequested = keptEnd_;
        GraphicsBackendKind = keptKind_;
        GraphicsSystemState = *keptGraphics_;
        LogCaptureTest::TearDown();
    }
    // The gathered, not yet drawn vertices.
    std::vector<D3D11ShapeVertex> Batched() const {
        const D3D11VertexBatchData& b = D3D11VertexBatch;
        std::vector<D3D11ShapeVertex> v(static_cast<std::size_t>(b.count));
        // An empty batch may have no mapped memory, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (b.count > 0) std::memcpy(v.data(), b.mapped, v.size() * sizeof(D3D11ShapeVertex));
        return v;
    }
    // Fits draws of shape vertices alone: 200 bytes make 10 vertices of 20 bytes. The 28-byte
    // vertices of a user draw would be cut in the wrong places.
    static std::vector<D3D11ShapeVertex> Vertices(const RecordingContext::DrawCall& d) {
        std::vector<D3D11ShapeVertex> v(d.bytes.size() / sizeof(D3D11ShapeVertex));
        std::memcpy(v.data(), d.bytes.data(), v.size() * sizeof(D3D11ShapeVertex));
        return v;
    }

    std::unique_ptr<GraphicsSystemStateData> keptGraphics_;
    int keptKind_ = 0;
    D3D11TargetStateData keptTarget_{};
    int keptEnd_ = 0;
    std::unique_ptr<CountingD3D11Device> device_;
    std::unique_ptr<RecordingContext> context_;
};

TEST_F(D3D11ShapesDeviceTest, RectanglesGoIntoTheBatchInTheShapeColour) {
    // The x corners are given right to left. The vertices must still start at the top left, (5,
    // 10), and have the bottom right, (10, 20), at index 3.
    ASSERT_EQ(G_D3D11_FillRectangle(10, 10, 5, 20, 0x00FF4020), 0);
    const std::vector<D3D11ShapeVertex> v = Batched();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].x, 5.0f);
    EXPECT_EQ(v[0].y, 10.0f);
    EXPECT_EQ(v[3].x, 10.0f);
    EXPECT_EQ(v[3].y, 20.0f);
    EXPECT_EQ(v[0].z, 0.2f);
    EXPECT_EQ(v[0].rhw, 1.0f);
    // B, G, R, A in memory, each channel halved by the brightness: 255 -> 128, 64 -> 32, 32 -> 16.
    EXPECT_EQ(v[0].color, 0xFF802010u);
    EXPECT_EQ(D3D11VertexBatch.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    EXPECT_EQ(context_->Count("Draw"), 0);
    // A second rectangle joins the same batch; a line changes the topology and draws them first.
    ASSERT_EQ(G_D3D11_OutlineRectangle(0, 0, 4, 4, 0xFFFFFF), 0);
    // 6 vertices of the filled rectangle and 4 border bars of 6 each: 6 + 24 = 30.
    EXPECT_EQ(Batched().size(), 30u);
    ASSERT_EQ(G_D3D11_DrawLineSegment(0, 0, 10, 0, 0xFFFFFF), 0);
    ASSERT_EQ(context_->draws.size(), 1u);
    EXPECT_EQ(context_->draws[0].count, 30u);
    EXPECT_EQ(context_->draws[0].topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // The line itself is still waiting: its two vertices open the new batch.
    EXPECT_EQ(Batched().size(), 2u);
    EXPECT_EQ(D3D11VertexBatch.topology, D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
}

// Two answers are told apart: 0 where the shape is valid but leaves nothing to draw, -1 where the
// arguments are refused. Neither may reach the context or the batch.
TEST_F(D3D11ShapesDeviceTest, WhatDrawsNothingOrRefusesTouchesNothing) {
    ASSERT_EQ(G_D3D11_FillRectangle(700, 10, 720, 20, 0xFFFFFF), 0);
    EXPECT_EQ(G_D3D11_DrawLineSegment(5, 5, 5, 5, 0xFFFFFF), 0);
    // A ring of thickness 1 is refused here, while the next test draws one of thickness 4.
    EXPECT_EQ(G_D3D11_DrawThickCircle(100, 100, 20, 0xFFFFFF, 1), -1);
    EXPECT_EQ(G_D3D11_DrawThickEllipse(100, 100, 20, 10, 0xFFFFFF, 1), -1);
    // A radius of zero is refused on either axis, filled or outlined. Negative radii are accepted,
    // as the next test shows.
    EXPECT_EQ(G_D3D11_DrawEllipse(100, 100, 0, 10, 0xFFFFFF, 1, 0, 0), -1);
    EXPECT_EQ(G_D3D11_DrawEllipse(100, 100, 10, 0, 0xFFFFFF, 0, 0, 0), -1);
    EXPECT_EQ(context_->Total(), 0);
    EXPECT_EQ(D3D11VertexBatch.count, 0);
    // A graph spread over two textures cannot be drawn as one list.
    GraphHandleRecord graph{};
    graph.DrawPieceCount = 2;
    GraphQuad quad{};
    GraphQuadList list{1, &quad, 0, 0};
    EXPECT_EQ(G_D3D11_DrawGraphList(&list, &graph, nullptr), -1);
    EXPECT_EQ(context_->Total(), 0);
}

TEST_F(D3D11ShapesDeviceTest, CirclesDrawTheBatchFirstAndThenTheirSpansAtOnce) {
    ASSERT_EQ(G_D3D11_FillRectangle(0, 0, 8, 8, 0xFFFFFF), 0);
    ASSERT_EQ(G_D3D11_DrawCircle(100, 100, 2, 0x00FF0000, 1, 0, 0), 0);
    // The waiting rectangle has to be drawn first, or it would end up over a circle that was asked
    // for later.
    ASSERT_EQ(context_->draws.size(), 2u);
    EXPECT_EQ(context_->draws[0].count, 6u);  // the rectangle
    const RecordingContext::DrawCall& circle = context_->draws[1];
    EXPECT_EQ(circle.topology, D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
    EXPECT_EQ(circle.stride, 20u);
    ASSERT_EQ(circle.count, 10u);  // five rows, two vertices each
    for (const D3D11ShapeVertex& v : Vertices(circle)) {
        // Red is 255 x 128 / 255 = 128 (0x80), the other channels stay 0, and the alpha comes from
        // the draw colour.
        EXPECT_EQ(v.color, 0xFF800000u);
        EXPECT_EQ(v.z, 0.2f);
    }
    EXPECT_EQ(D3D11VertexBatch.count, 0);

    context_->draws.clear();
    // The radius of -5 counts as 5. Without fill the outline is made of points, while the thick
    // circle below is made of spans and so is a line list.
    ASSERT_EQ(G_D3D11_DrawEllipse(100, 100, -5, 3, 0xFFFFFF, 0, 0, 0), 0);
    ASSERT_EQ(context_->draws.size(), 1u);
    EXPECT_EQ(context_->draws[0].topology, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    ASSERT_EQ(G_D3D11_DrawThickCircle(100, 100, 20, 0xFFFFFF, 4), 0);
    ASSERT_EQ(context_->draws.size(), 2u);
    EXPECT_EQ(context_->draws[1].topology, D3D11_PRIMITIVE_TOPOLOGY_LINELIST);
}

TEST_F(D3D11ShapesDeviceTest, TheCallersVerticesAreReadOnlyAndAFanIsDrawnAsAList) {
    // Zeroed first, so that the fields not set below have known bytes for the memcmp. The four
    // colour bytes differ, which makes an exchange visible.
    VERTEX2D v[5]{};
    for (int i = 0; i < 5; ++i) {
        v[i].x = static_cast<float>(i * 10);
        v[i].rhw = 1.0f;
        v[i].b = 1;
        v[i].g = 2;
        v[i].r = 3;
        v[i].a = 4;
    }
    VERTEX2D copy[5];
    std::memcpy(copy, v, sizeof(v));
    struct Case {
        const char* name;
        int primitive;
        int bgra;
        UINT count;
        std::uint8_t first;  // the first colour byte drawn
    };
    // A fan of 5 vertices has 5 - 2 = 3 triangles, so 9 vertices as a list. A list keeps its 5
    // vertices as given. The first colour byte is blue (1), or red (3) once the two are exchanged.
    const Case cases[] = {
        {"a list as it is", 4, 1, 5, 1},
        {"a fan as three triangles", 6, 1, 9, 1},
        {"red and blue exchanged for a device of the other byte order", 4, 0, 5, 3},
        {"a fan in the other byte order", 6, 0, 9, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_->draws.clear();
        GraphicsSystemState.VertexColorIsBgra = c.bgra;
        ASSERT_EQ(G_D3D11_DrawUserVertices2D(v, 5, c.primitive, nullptr, 0, 0, 0), 0);
        ASSERT_EQ(context_->draws.size(), 1u);
        const RecordingContext::DrawCall& d = context_->draws[0];
        EXPECT_EQ(d.count, c.count);
        EXPECT_EQ(d.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        EXPECT_EQ(d.stride, 28u);
        ASSERT_GE(d.bytes.size(), 28u);
        // The colour begins at byte 16 of the vertex.
        EXPECT_EQ(d.bytes[16], c.first);
        if (c.primitive == 6) {
            VERTEX2D drawn[9];
            std::memcpy(drawn, d.bytes.data(), sizeof(drawn));
            // Each triangle repeats the fan's first vertex: (0, 1, 2), (0, 2, 3), (0, 3, 4). As x
            // is ten times the index, the values show which vertex went where.
            const float xs[9] = {0, 10, 20, 0, 20, 30, 0, 30, 40};
            for (int i = 0; i < 9; ++i) EXPECT_EQ(drawn[i].x, xs[i]) << i;
        }
        // Compared after each case: two cases exchange red and blue, and two exchanges made in the
        // caller's array would cancel out by the end of the loop.
        EXPECT_EQ(std::memcmp(copy, v, sizeof(v)), 0);
    }
}

}  // namespace
}  // namespace ZiDaz
