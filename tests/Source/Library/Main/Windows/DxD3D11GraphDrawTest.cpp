// Direct3D 11 graph drawing over a stand-in device: the vertices each draw leaves in the batch
// (positions with no half-pixel offset, texture coordinates, clipping into the draw area,
// mirroring, the quad's inset and grid, the rotated draw's placement on whole pixels), the flush
// between pieces of different textures, and the refusals.
#include "Main/Windows/DxD3D11GraphDraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Main/DxBaseFunc.h"
#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxMemImgRotate.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Batch.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxSystemWin.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

using namespace ZiDaz;
using ZiDaz::testing::FakeD3D11ShaderResourceView;
using ZiDaz::testing::FakeD3D11Texture2D;

namespace {

// Runs the graph draw functions against counting fakes and reads the result from the batch's own
// memory, where vertices wait until a flush, a change of texture or a draw outside the batch sends
// them out. RecordingContext keeps the size of each draw that reaches the context, TestGraph
// builds the graph records the functions take, and the fixture puts the fakes into the library's
// global state and restores that state afterwards. A test sets a filter or draw area, draws, then
// checks the gathered vertices or the recorded draws. Draws within a test share one batch, so a
// check at index 0 needs an empty batch before its draw.
class RecordingContext : public ZiDaz::testing::CountingD3D11Context {
  public:
    // The base class still does its own counting; each call adds one entry, so the vector's size
    // is the number of draws and its values are their vertex counts.
    void Draw(UINT count, UINT start) override {
        CountingD3D11Context::Draw(count, start);
        drawCounts.push_back(count);
    }
    void DrawIndexed(UINT count, UINT start, INT base) override {
        CountingD3D11Context::DrawIndexed(count, start, base);
        indexCounts.push_back(count);
    }
    // Nothing empties these but the tests, which clear them by hand before counting afresh.
    std::vector<UINT> drawCounts, indexCounts;
};

// A graph of width x height split into columns x rows equal pieces, each in a texture of its own of
// textureWidth x textureHeight texels holding the piece at its origin.
struct TestGraph {
    // The record keeps raw pointers to this image and to the arrays below, so a TestGraph has to
    // stay in place and alive while its record is in use.
    GraphImage image{};
    std::unique_ptr<GraphHandleRecord> record;
    // The arrays hold four entries and the constructor does not check, so columns x rows must not
    // exceed 4.
    GraphTexturePiece pieces[4]{};
    D3D11TextureData data[4]{};
    FakeD3D11Texture2D textures[4];
    FakeD3D11ShaderResourceView views[4];

    TestGraph(int width, int height, int columns, int rows, int textureWidth, int textureHeight,
              bool sameTexture = false) {
        record = std::make_unique<GraphHandleRecord>();
        GraphHandleRecord& g = *record;
        g.Image = &image;
        image.Format.DeviceImage = 1;
        g.Width = width;
        g.Height = height;
        g.WidthF = static_cast<float>(width);
        g.HeightF = static_cast<float>(height);
        g.DrawPieceCount = columns * rows;
        // Integer division: a width or height that does not divide evenly would leave its last
        // columns or rows in no piece.
        const int pw = width / columns, ph = height / rows;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const int i = r * columns + c;
                // With sameTexture every piece points at entry 0, so going from one piece to the
                // next is no change of texture and the pieces can share a draw.
                const int t = sameTexture ? 0 : i;
                data[t].Texture = &textures[t];
                data[t].View = &views[t];
                pieces[i].Texture = &data[t];
                pieces[i].TextureWidth = textureWidth;
                pieces[i].TextureHeight = textureHeight;
                GraphDrawPiece& p = g.Pieces()[i];
                p.Piece = &pieces[i];
                p.WidthF = static_cast<float>(pw);
                p.HeightF = static_cast<float>(ph);
                // Bit 0 of k picks the right side and bit 1 the bottom: 0 top-left, 1 top-right, 2
                // bottom-left, 3 bottom-right. A 32 x 16 piece in a 64 x 16 texture gets u = 32 /
                // 64 = 0.5 and v = 16 / 16 = 1 at corner 3.
                for (int k = 0; k < 4; ++k) {
                    // Positions count from the whole graph's origin, while the texture coordinates
                    // below count from the piece's own: the second of two 16 wide pieces spans x
                    // 16 to 32 but u from 0.
                    const float x = static_cast<float>(c * pw + (k & 1) * pw);
                    const float y = static_cast<float>(r * ph + (k >> 1) * ph);
                    p.Corners[k][0] = x;
                    p.Corners[k][1] = y;
                    p.Corners[k][2] = static_cast<float>((k & 1) * pw) / textureWidth;
                    p.Corners[k][3] = static_cast<float>((k >> 1) * ph) / textureHeight;
                    // 1 on or above the line from the graph's top-right to its bottom-left corner.
                    // For 32 x 16 the limit is 512: corner (16, 0) gives 256 and counts as above,
                    // (16, 16) gives 256 + 512 = 768 and does not.
                    p.AboveDiagonal[k] = x * height + y * width <= width * height ? 1 : 0;
                }
            }
    }
    GraphHandleRecord* operator->() { return record.get(); }
    GraphHandleRecord* get() { return record.get(); }
};

// Saves the global state it is about to overwrite, installs fakes and known settings, and undoes
// it all in TearDown. The asserts in SetUp matter: a fatal failure there keeps the test body from
// running on a half-built batch.
class D3D11GraphDrawTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // A library ended by an earlier test would have every flush throw its vertices away.
        LibrarySystem.endRequested = 0;
        // The kind, the table and the state are all saved before the first change to them, or
        // TearDown would put back the test's own values.
        keptKind_ = GraphicsBackendKind;
        keptTable_ = GetGraphicsBackendTable(2);
        keptState_ = std::make_unique<GraphicsSystemStateData>(GraphicsSystemState);
        // The one entry these tests fill in; the rest of the table stays as value-initialisation
        // left it.
        table_.FlushVertexBatchOfType = &G_D3D11_FlushVertexBatchOfType;
        SetGraphicsBackendTable(2, &table_);
        GraphicsBackendKind = 2;
        device_ = std::make_unique<ZiDaz::testing::CountingD3D11Device>();
        context_ = std::make_unique<RecordingContext>();
        // Borrowed pointers: the fixture owns both fakes. They are set before the creation calls
        // below, which need a device to create on.
        D3D11Api.device = device_.get();
        D3D11Api.context = context_.get();
        D3D11StateCache = {};
        ASSERT_EQ(G_D3D11_CreateCommonConstantBuffers(), 0);
        G_D3D11_ResetDrawSettingCache();
        DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        // Starts from zeroed settings and then fills in what must not be zero; 0 is, for instance,
        // no valid Direct3D 11 fill mode or address mode.
        d = DrawSettingsData{};
        d.AlphaTestMode = -1;
        d.FillMode = D3D11_FILL_SOLID;
        d.MaxAnisotropy = 1;
        d.TextureTransformApplied = 1;
        // ExpectQuad looks for this depth in every vertex's z, as it does for the drawColor set
        // below.
        d.TwoDimDepth = 0.2f;
        // The area is held as integers and as floats, and the two must agree; SetDrawArea changes
        // both together.
        d.DrawArea = {0, 0, 640, 480};
        d.DrawAreaF[0] = 0;
        d.DrawAreaF[1] = 0;
        d.DrawAreaF[2] = 640;
        d.DrawAreaF[3] = 480;
        for (int i = 0; i < 16; ++i)
            d.TextureAddressU[i] = d.TextureAddressV[i] = d.TextureAddressW[i] =
                D3D11_TEXTURE_ADDRESS_CLAMP;
        GraphicsSystemState.Lights.LightingDisabled = 1;
        D3D11TargetState.drawColor = 0x80FFFFFFu;
        D3D11VertexBatch = {};
        ASSERT_EQ(G_D3D11_CreateBatchVertexBuffer(), 0);
        ASSERT_EQ(G_D3D11_ResetVertexBatch(), 0);
        D3D11VertexBatch.variant = 1;
        // A zero at this entry is taken as a sign that the tables are not filled yet, so the
        // initialisation is skipped once it has been done in this process.
        if (SineTable[16384] == 0.0f) InitBaseFunctions();
    }
    // The releases run while the fake device and context are still installed; only then are the
    // pointers cleared and the saved state put back.
    void TearDown() override {
        LibrarySystem.endRequested = 0;
        // Released before the batch record is zeroed, since the zeroing wipes the record's
        // pointers.
        G_D3D11_ReleaseBatchVertexBuffer();
        D3D11VertexBatch = {};
        G_D3D11_ReleaseSamplerStates();
        G_D3D11_ReleaseRasterizerStates();
        G_D3D11_ReleaseDepthStencilStates();
        G_D3D11_ReleaseBlendStates();
        G_D3D11_ReleaseCommonVertexBuffer();
        G_D3D11_ReleaseCommonIndexBuffer();
        G_D3D11_ReleaseCommonConstantBuffers();
        G_D3D11_ResetDrawSettingCache();
        D3D11StateCache = {};
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        // Copies the whole saved structure back, which also undoes the filter and draw area a test
        // changed.
        GraphicsSystemState = *keptState_;
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(2, keptTable_);
        LogCaptureTest::TearDown();
    }
    // The gathered vertices, not yet drawn.
    const D3D11BatchVertex2D* Gathered() const {
        // Only indices below D3D11VertexBatch.count hold gathered vertices, and after a flush the
        // next draw's vertices start at 0 again.
        return reinterpret_cast<const D3D11BatchVertex2D*>(D3D11VertexBatch.mapped);
    }
    // Right and bottom are the edges themselves, not the last pixel: with r = 100 a clipped vertex
    // lands on x = 100.
    void SetDrawArea(int l, int t, int r, int b) {
        DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        d.DrawArea = {l, t, r, b};
        d.DrawAreaF[0] = static_cast<float>(l);
        d.DrawAreaF[1] = static_cast<float>(t);
        d.DrawAreaF[2] = static_cast<float>(r);
        d.DrawAreaF[3] = static_cast<float>(b);
    }
    // Expects one quad of six vertices at the start of the batch: top-left, top-right,
    // bottom-left, bottom-right, bottom-left, top-right, given as x, y, u, v of the four corners.
    void ExpectQuad(int first, const float (&k)[4][4], float tolerance = 1e-5f) {
        // Two triangles, 0-1-2 and 3-2-1, sharing the diagonal between top-right and bottom-left.
        // Vertex 0 of a quad is therefore its top-left corner and vertex 3 its bottom-right, which
        // the rotation tests rely on.
        static const int kOrder[6] = {0, 1, 2, 3, 2, 1};
        // Stops the helper before it reads past the gathered vertices; the calling test itself
        // goes on.
        ASSERT_GE(D3D11VertexBatch.count, first + 6);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const D3D11BatchVertex2D& v = Gathered()[first + i];
            const float* e = k[kOrder[i]];
            EXPECT_NEAR(v.x, e[0], tolerance);
            EXPECT_NEAR(v.y, e[1], tolerance);
            EXPECT_NEAR(v.u, e[2], 1e-6f);
            EXPECT_NEAR(v.v, e[3], 1e-6f);
            // Depth, rhw and colour are compared exactly, because they are expected to pass
            // through unchanged, unlike the computed positions and texture coordinates.
            EXPECT_EQ(v.z, 0.2f);
            EXPECT_EQ(v.rhw, 1.0f);
            EXPECT_EQ(v.color, 0x80FFFFFFu);
        }
    }

    std::unique_ptr<ZiDaz::testing::CountingD3D11Device> device_;
    std::unique_ptr<RecordingContext> context_;
    std::unique_ptr<GraphicsSystemStateData> keptState_;
    // Registered by address, so it must outlive its registration; TearDown puts the saved table
    // back before the fixture is destroyed.
    GraphicsBackendTable table_{};
    int keptKind_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
};

// A graph wholly outside is not dropped but squeezed to zero width on the edge, with u carried on
// past the texture: at x = 120 the left edge moves to 100, giving (100 - 120) / 64 = -0.3125, and
// the right edge gives 0.5 - 52 / 64, the same.
TEST_F(D3D11GraphDrawTest, AtAPointTheCornersAreUnshiftedAndClampedIntoTheDrawArea) {
    TestGraph g(32, 16, 1, 1, 64, 16);
    struct Case {
        const char* what;
        int x, y;
        float k[4][4];
    } cases[] = {
        {"inside", 10, 20, {{10, 20, 0, 0}, {42, 20, 0.5f, 0}, {10, 36, 0, 1}, {42, 36, 0.5f, 1}}},
        // 12 of 32 columns cut off at x = 100: u loses 12 / 64.
        {"across the right edge",
         80,
         20,
         {{80, 20, 0, 0}, {100, 20, 0.3125f, 0}, {80, 36, 0, 1}, {100, 36, 0.3125f, 1}}},
        {"wholly outside",
         120,
         20,
         {{100, 20, -0.3125f, 0},
          {100, 20, -0.3125f, 0},
          {100, 36, -0.3125f, 1},
          {100, 36, -0.3125f, 1}}},
    };
    // The graph spans y 20 to 36 in every case, so only x is ever clipped here.
    SetDrawArea(0, 0, 100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the batch so that each case's quad starts at index 0.
        G_D3D11_FlushVertexBatch(-1, 0);
        ASSERT_EQ(G_D3D11_DrawGraphAtPoint(c.x, c.y, static_cast<float>(c.x),
                                           static_cast<float>(c.y), g.get(), nullptr, 0, 1),
                  0);
        ExpectQuad(0, c.k);
    }
}

// Mirroring comes from passing the right edge as the left: vertex 0 keeps x = 74 with u = 0, so
// the corners change sides and the texture coordinates stay with their corners.
TEST_F(D3D11GraphDrawTest, StretchedDrawsMirrorAndRefuseAnEmptyRectangle) {
    TestGraph g(32, 32, 1, 1, 32, 32);
    ASSERT_EQ(G_D3D11_DrawGraphStretched(74, 10, 10, 42, 74, 10, 10, 42, g.get(), nullptr, 0, 1),
              0);
    const float mirrored[4][4] = {{74, 10, 0, 0}, {10, 10, 1, 0}, {74, 42, 0, 1}, {10, 42, 1, 1}};
    ExpectQuad(0, mirrored);
    // Clipped at the area's left edge (x = 20): u moves by (20 - 10) / (32 x -2), from 1.
    SetDrawArea(20, 0, 640, 480);
    ASSERT_EQ(G_D3D11_DrawGraphStretched(74, 10, 10, 42, 74, 10, 10, 42, g.get(), nullptr, 0, 1),
              0);
    const float clipped[4][4] = {
        {74, 10, 0, 0}, {20, 10, 0.84375f, 0}, {74, 42, 0, 1}, {20, 42, 0.84375f, 1}};
    // The texture has not changed, so the first quad is still waiting in the batch and this one
    // follows at index 6.
    ExpectQuad(6, clipped);

    const int before = D3D11VertexBatch.count;
    // Zero width here, zero height in the next call; both must be refused before any vertex is
    // added.
    EXPECT_EQ(G_D3D11_DrawGraphStretched(5, 5, 5, 40, 5, 5, 5, 40, g.get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D11_DrawGraphStretched(5, 5, 40, 5, 5, 5, 40, 5, g.get(), nullptr, 0, 1), -1);
    EXPECT_EQ(D3D11VertexBatch.count, before);
}

// In these cases a draw at a point takes the bit from integerCall alone, even under the linear
// filter, while a stretched draw needs both an integer call and the point filter.
TEST_F(D3D11GraphDrawTest, TheIntegerBitFollowsTheCallAndTheFilter) {
    TestGraph g(16, 16, 1, 1, 16, 16);
    struct Case {
        int draw;  // 0 point, 1 stretched
        int integerCall, filter;
        bool integerBit;
    } cases[] = {{0, 1, DX_TEXFILTER_LINEAR, true},
                 {0, 0, DX_TEXFILTER_POINT, false},
                 {1, 1, DX_TEXFILTER_POINT, true},
                 {1, 1, DX_TEXFILTER_LINEAR, false},
                 {1, 0, DX_TEXFILTER_POINT, false}};
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: draw in the hundreds,
        // integerCall in the tens, plus the filter's value.
        SCOPED_TRACE(c.draw * 100 + c.integerCall * 10 + c.filter);
        GraphicsSystemState.DrawSettings.TextureFilter = c.filter;
        if (c.draw == 0)
            G_D3D11_DrawGraphAtPoint(0, 0, 0, 0, g.get(), nullptr, 1, c.integerCall);
        else
            G_D3D11_DrawGraphStretched(0, 0, 32, 32, 0, 0, 32, 32, g.get(), nullptr, 1,
                                       c.integerCall);
        EXPECT_EQ((D3D11DrawSettingCache.lastFlags & DRAWPREP_INTEGER_POSITION) != 0, c.integerBit);
        EXPECT_NE(D3D11DrawSettingCache.lastFlags & DRAWPREP_TRANSPARENT, 0u);
        EXPECT_NE(D3D11DrawSettingCache.lastFlags & DRAWPREP_GRAPH, 0u);
    }
}

// A draw uses one texture, so the vertices gathered for the old one must go out before the new one
// is bound; otherwise they would be drawn with the wrong picture.
TEST_F(D3D11GraphDrawTest, PiecesOfOneTextureShareADrawAndANewTextureDrawsFirst) {
    TestGraph separate(32, 16, 2, 1, 16, 16);
    ASSERT_EQ(G_D3D11_DrawGraphAtPoint(0, 0, 0, 0, separate.get(), nullptr, 0, 1), 0);
    // The first piece was drawn when the second's texture was bound.
    ASSERT_EQ(context_->drawCounts.size(), 1u);
    EXPECT_EQ(context_->drawCounts[0], 6u);
    // Only the second piece is left: x runs from 16 to 32 while u starts at 0 again, since the
    // piece has a texture of its own.
    const float second[4][4] = {{16, 0, 0, 0}, {32, 0, 1, 0}, {16, 16, 0, 1}, {32, 16, 1, 1}};
    ExpectQuad(0, second);
    EXPECT_EQ(D3D11DrawSettingCache.drawTexture, &separate.textures[1]);

    // Sends out the piece still waiting and forgets its draw. Without this, binding the shared
    // graph's texture would flush that piece and drawCounts would not be empty below.
    G_D3D11_FlushVertexBatch(-1, 0);
    context_->drawCounts.clear();
    TestGraph shared(32, 16, 2, 1, 16, 16, true);
    ASSERT_EQ(G_D3D11_DrawGraphAtPoint(0, 0, 0, 0, shared.get(), nullptr, 0, 1), 0);
    EXPECT_TRUE(context_->drawCounts.empty());
    EXPECT_EQ(D3D11VertexBatch.count, 12);
}

TEST_F(D3D11GraphDrawTest, ARectangularQuadIsInsetByASixteenthTexelAndATrapezoidIsAGrid) {
    TestGraph g(32, 32, 1, 1, 64, 64);
    // Corners go top-left, top-right, bottom-left, bottom-right, not around the outline.
    ASSERT_EQ(G_D3D11_DrawGraphOnQuad(10, 10, 42, 10, 10, 42, 42, 42, g.get(), nullptr, 0, 0), 0);
    // A sixteenth of a texel in texture coordinates of the 64 wide texture; only u and v move
    // inwards, the positions stay at 10 and 42.
    const float d = 0.0625f / 64;
    const float inset[4][4] = {
        {10, 10, d, d}, {42, 10, 0.5f - d, d}, {10, 42, d, 0.5f - d}, {42, 42, 0.5f - d, 0.5f - d}};
    ExpectQuad(0, inset);
    EXPECT_TRUE(context_->indexCounts.empty());

    // A trapezoid bypasses the batch: the quad above is drawn first, then one indexed strip draw
    // of 7 strips of 16 indices joined by 2 repeated indices each.
    ASSERT_EQ(G_D3D11_DrawGraphOnQuad(20, 10, 40, 10, 10, 42, 50, 42, g.get(), nullptr, 0, 0), 0);
    ASSERT_EQ(context_->drawCounts.size(), 1u);
    ASSERT_EQ(context_->indexCounts.size(), 1u);
    // 7 x 16 = 112 indices plus 6 joins x 2 = 12 makes 124.
    EXPECT_EQ(context_->indexCounts[0], 124u);
    // The grid's own vertices are not counted in the batch, which the flush before it left empty.
    EXPECT_EQ(D3D11VertexBatch.count, 0);
}

// A strip between two rows takes 2 x perRow indices and a draw holds at most 1000, so 500 per row
// just fits and 501 (1002 indices) is refused. Fewer than two vertices per row or fewer than two
// rows make no strip at all.
TEST_F(D3D11GraphDrawTest, AVertexGridRefusesWhatItCannotIndex) {
    // Room for 3000 vertices, more than any case covers (501 x 2 = 1002); their zero values do not
    // matter, as only results and draw counts are checked.
    std::vector<D3D11BatchVertex2D> v(1000 * 3);
    struct Case {
        int perRow, rows, result;
        size_t draws;
    } cases[] = {{1, 8, -1, 0},
                 {8, 1, -1, 0},
                 {501, 2, -1, 0},
                 {500, 2, 0, 1},
                 {8, 8, 0, 1},
                 // 3 strips of 2 x 200 indices do not fit 1000 together: two draws.
                 {200, 4, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perRow * 1000 + c.rows);
        context_->indexCounts.clear();
        EXPECT_EQ(G_D3D11_DrawVertexGrid(v.data(), c.perRow, c.rows), c.result);
        EXPECT_EQ(context_->indexCounts.size(), c.draws);
    }
    D3D11Api.device = nullptr;
    // With no device the grid reports success and does nothing, unlike the graph draws, which
    // return -1.
    EXPECT_EQ(G_D3D11_DrawVertexGrid(v.data(), 8, 8), 0);
}

// The precise rotated form under the point filter puts the unturned graph on whole pixels.
TEST_F(D3D11GraphDrawTest, RotatedDrawsPlaceTheGraphAsTheirFormSays) {
    // The offset comes from the software rotation's header, so the expected positions follow that
    // constant if it changes.
    constexpr float kHair = static_cast<float>(memimg::kRotateTieHair);
    struct Case {
        const char* what;
        int w, h;
        // The float centre x; the calls pass the integer 100 beside it, and the fractional cases
        // show that the float decides the placement.
        float fx;
        int filter;
        double scale;
        int turnX, turnY;
        bool fast;
        // Not sorted: a mirrored or negatively scaled graph has its top-left corner landing right
        // of and below its bottom-right one.
        float left, top, right, bottom;  // where the graph's top-left and bottom-right land
    } cases[] = {
        {"32 x 32, point", 32, 32, 100, DX_TEXFILTER_POINT, 1, 0, 0, false, 84, 84, 116, 116},
        // The middle pixel (16, 16) on the pixel at (100, 100): x 84 to 117 as for 33 x 32.
        {"33 x 33, point", 33, 33, 100, DX_TEXFILTER_POINT, 1, 0, 0, false, 84, 84, 117, 117},
        // One odd side: a hair right and down, so that its right-angle turns decide the ties
        // between texels alike on both devices.
        {"33 x 32, point", 33, 32, 100, DX_TEXFILTER_POINT, 1, 0, 0, false, 84 + kHair, 84 + kHair,
         117 + kHair, 116 + kHair},
        {"fractional, point", 32, 32, 100.3f, DX_TEXFILTER_POINT, 1, 0, 0, false, 84, 84, 116, 116},
        {"fractional, linear", 32, 32, 100.3f, DX_TEXFILTER_LINEAR, 1, 0, 0, false, 84.3f, 84,
         116.3f, 116},
        // Zoomed: a hair right and down too, so that pixel centres on the edges between texels
        // (at 1.5 or 0.5 times) take the texel up and left of them, as in software.
        {"scale 2, point", 32, 32, 100, DX_TEXFILTER_POINT, 2, 0, 0, false, 68 + kHair, 68 + kHair,
         132 + kHair, 132 + kHair},
        {"scale -1", 32, 32, 100, DX_TEXFILTER_POINT, -1, 0, 0, false, 116 + kHair, 116 + kHair,
         84 + kHair, 84 + kHair},
        {"both turned", 32, 32, 100, DX_TEXFILTER_POINT, 1, 1, 1, false, 116, 116, 84, 84},
        {"x turn 2 does not mirror", 32, 32, 100, DX_TEXFILTER_POINT, 1, 2, 0, false, 84, 84, 116,
         116},
        {"fast, fractional", 32, 32, 100.3f, DX_TEXFILTER_POINT, 1, 0, 0, true, 84.3f, 84, 116.3f,
         116},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphicsSystemState.DrawSettings.TextureFilter = c.filter;
        TestGraph g(c.w, c.h, 1, 1, 64, 64);
        G_D3D11_FlushVertexBatch(-1, 0);
        // The fast form is not moved to whole pixels: at 100.3 under the point filter its left
        // edge is 100.3 - 16 = 84.3, where the precise form gives 84.
        const int result =
            c.fast ? G_D3D11_DrawGraphRotatedFast(100, 100, c.fx, 100, static_cast<float>(c.scale),
                                                  0, g.get(), nullptr, 0, c.turnX, c.turnY, 0)
                   : G_D3D11_DrawGraphRotated(100, 100, c.fx, 100, c.scale, 0, g.get(), nullptr, 0,
                                              c.turnX, c.turnY, 0);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(D3D11VertexBatch.count, 6);
        EXPECT_NEAR(Gathered()[0].x, c.left, 1e-4f);
        EXPECT_NEAR(Gathered()[0].y, c.top, 1e-4f);
        // Vertex 3 is the quad's bottom-right corner, so vertices 0 and 3 together fix the size
        // and the direction of both axes.
        EXPECT_NEAR(Gathered()[3].x, c.right, 1e-4f);
        EXPECT_NEAR(Gathered()[3].y, c.bottom, 1e-4f);
    }
    TestGraph g(32, 32, 1, 1, 32, 32);
    // A scale of 0 leaves nothing to draw, and both forms refuse it.
    EXPECT_EQ(G_D3D11_DrawGraphRotated(100, 100, 100, 100, 0, 0, g.get(), nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(G_D3D11_DrawGraphRotatedFast(0, 0, 100, 100, 0, 0, g.get(), nullptr, 0, 0, 0, 0), -1);
}

TEST_F(D3D11GraphDrawTest, AQuarterTurnAtAFractionalPositionMovesCentredEdgesOntoPixelEdges) {
    GraphicsSystemState.DrawSettings.TextureFilter = DX_TEXFILTER_POINT;
    TestGraph g(32, 16, 1, 1, 32, 16);
    // Centre (100.5, 100.5): a quarter turn of 32 x 16 puts the edges at x 108.5 / 92.5 and
    // y 84.5 / 116.5, on the pixel centres: they move half a pixel left and up. A 31 x 16 graph's
    // turned edges land on the pixel edges 85 and 116 and stay.
    const double quarter = 1.5707963267948966;
    ASSERT_EQ(G_D3D11_DrawGraphRotated(100, 100, 100.25f, 100.25f, 1, quarter, g.get(), nullptr, 0,
                                       0, 0, 0),
              0);
    // The top-left corner (-16, -8) from the centre turns to (8, -16), so it lands at (108.5,
    // 84.5) before both coordinates move half a pixel.
    EXPECT_NEAR(Gathered()[0].x, 108.0f, 1e-4f);
    EXPECT_NEAR(Gathered()[0].y, 84.0f, 1e-4f);
    // Clears out the first graph so that the odd one's vertices start at index 0.
    G_D3D11_FlushVertexBatch(-1, 0);
    TestGraph odd(31, 16, 1, 1, 32, 16);
    ASSERT_EQ(G_D3D11_DrawGraphRotated(100, 100, 100.25f, 100.25f, 1, quarter, odd.get(), nullptr,
                                       0, 0, 0, 0),
              0);
    // x = 100.5 + 8 = 108.5 (a pixel centre: moved to 108); y = 100.5 - 15.5 = 85 (kept).
    EXPECT_NEAR(Gathered()[0].x, 108.0f, 1e-4f);
    // Each axis is decided on its own: x still moves to 108 while y, already on a pixel edge,
    // keeps its value.
    EXPECT_NEAR(Gathered()[0].y, 85.0f, 1e-4f);
    EXPECT_NEAR(Gathered()[3].y, 116.0f, 1e-4f);
}

// The pieces share a texture, so all 3 x 6 = 18 vertices stay in one batch, in piece order, and
// piece k starts at vertex 6k.
TEST_F(D3D11GraphDrawTest, TheFastFormTurnsEveryPieceOnItsOwn) {
    TestGraph g(48, 16, 3, 1, 16, 16, true);
    ASSERT_EQ(
        G_D3D11_DrawGraphRotatedFast(0, 0, 100, 100, 1, 3.14159265f, g.get(), nullptr, 0, 0, 0, 0),
        0);
    ASSERT_EQ(D3D11VertexBatch.count, 18);
    // A half turn about (100, 100): piece k's top-left (16k - 24, -8) lands at (124 - 16k, 108).
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The half turn reverses the row: the pieces' top-left corners land at x 124, 108 and 92.
        EXPECT_NEAR(Gathered()[k * 6].x, 124.0f - 16 * k, 0.01f);
        EXPECT_NEAR(Gathered()[k * 6].y, 108.0f, 0.01f);
    }
}

TEST_F(D3D11GraphDrawTest, WithoutDeviceEveryDrawRefuses) {
    TestGraph g(16, 16, 1, 1, 16, 16);
    // Only the device is taken away; the context and the graph stay valid, so the missing device
    // alone causes the refusals.
    D3D11Api.device = nullptr;
    EXPECT_EQ(G_D3D11_DrawGraphAtPoint(0, 0, 0, 0, g.get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D11_DrawGraphStretched(0, 0, 8, 8, 0, 0, 8, 8, g.get(), nullptr, 0, 1), -1);
    EXPECT_EQ(G_D3D11_DrawGraphOnQuad(0, 0, 8, 0, 0, 8, 8, 8, g.get(), nullptr, 0, 0), -1);
    EXPECT_EQ(G_D3D11_DrawGraphRotated(0, 0, 0, 0, 1, 0, g.get(), nullptr, 0, 0, 0, 0), -1);
    // The refusals come before anything is gathered, so the batch is still empty.
    EXPECT_EQ(D3D11VertexBatch.count, 0);
}

}  // namespace
