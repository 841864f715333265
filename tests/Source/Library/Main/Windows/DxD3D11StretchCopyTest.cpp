// The Direct3D 11 stretch copy over stand-in device objects: the quad's coordinates for source and
// destination rectangles, the state objects it makes, what it binds for its draw (sampler by
// filter, blend by the alpha flag) and that afterwards the context holds again what the state
// cache says.
#include "Main/Windows/DxD3D11StretchCopy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11Device.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

namespace ZiDaz {
namespace {

using testing::CountingD3D11Context;
using testing::CountingD3D11Device;
using testing::FakeD3D11MemoryBuffer;
using testing::FakeD3D11PixelShader;
using testing::FakeD3D11RenderTargetView;
using testing::FakeD3D11SamplerState;
using testing::FakeD3D11ShaderResourceView;
using testing::FakeD3D11Texture2D;
using testing::FakeD3D11VertexShader;

// An absolute tolerance fits here because the compared coordinates lie around -1 to 1, where 1e-6
// is several float steps. It absorbs the rounding of the divisions, yet a shift of a single pixel
// in 640 (about 0.003) still fails. A NaN on either side makes the comparison false, so it fails
// the test too.
bool Near(float a, float b) {
    return std::fabs(a - b) < 1e-6f;
}

// Vertices come out in strip order: v[0] left top, v[1] right top, v[2] left bottom, v[3] right
// bottom. The table states only the two opposite corners, and the other two are checked against
// those, so a case needs twelve numbers instead of twenty-four.
TEST(D3D11StretchQuadTest, RectanglesBecomeDeviceAndTextureCoordinates) {
    struct Case {
        // A null rectangle stands for the whole surface of the size given beside it. A size of 0
        // by 0 for the second source means there is none, and the expected u1 and v1 are then 0 at
        // both corners.
        const char* name;
        int sw, sh;
        const RECT* source;
        int dw, dh;
        const RECT* destination;
        int tw, th;
        const RECT* second;
        // Left-top and right-bottom vertex: x, y, u0, v0, u1, v1.
        float lt[6], rb[6];
    };
    // These are static and outlive the table, which keeps pointers to them. The last one has its
    // left edge at 100 and its right at 0, so on a source 100 wide u0 must run from 1 down to 0
    // while v0 still runs from 0 to 1.
    static const RECT half{0, 0, 320, 240}, middle{160, 120, 480, 360}, part{8, 4, 24, 12},
        mirrored{100, 0, 0, 50};
    // Worked for the third case: x 160 of 640 gives 2 * 0.25 - 1 = -0.5, and y 120 of 480 gives 1
    // - 2 * 0.25 = 0.5, because device y points up while pixel y points down. The source corner 8,
    // 4 in 32 by 16 gives u0 = 8 / 32 = 0.25 and v0 = 4 / 16 = 0.25.
    const Case cases[] = {
        {"whole onto whole, scaled",
         320,
         240,
         nullptr,
         640,
         480,
         nullptr,
         0,
         0,
         nullptr,
         {-1, 1, 0, 0, 0, 0},
         {1, -1, 1, 1, 0, 0}},
        {"half of the target",
         640,
         480,
         nullptr,
         640,
         480,
         &half,
         0,
         0,
         nullptr,
         {-1, 1, 0, 0, 0, 0},
         {0, 0, 1, 1, 0, 0}},
        {"a rectangle of the source into the middle",
         32,
         16,
         &part,
         640,
         480,
         &middle,
         0,
         0,
         nullptr,
         {-0.5f, 0.5f, 0.25f, 0.25f, 0, 0},
         {0.5f, -0.5f, 0.75f, 0.75f, 0, 0}},
        {"the second source's own rectangle",
         640,
         480,
         nullptr,
         640,
         480,
         nullptr,
         32,
         16,
         &part,
         {-1, 1, 0, 0, 0.25f, 0.25f},
         {1, -1, 1, 1, 0.75f, 0.75f}},
        {"the whole second source",
         640,
         480,
         nullptr,
         640,
         480,
         nullptr,
         64,
         64,
         nullptr,
         {-1, 1, 0, 0, 0, 0},
         {1, -1, 1, 1, 1, 1}},
        {"a reversed rectangle mirrors",
         100,
         50,
         &mirrored,
         640,
         480,
         nullptr,
         0,
         0,
         nullptr,
         {-1, 1, 1, 0, 0, 0},
         {1, -1, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11StretchVertex v[4];
        D3D11StretchQuad(c.sw, c.sh, c.source, c.dw, c.dh, c.destination, c.tw, c.th, c.second, v);
        // Taking the array by reference keeps its length of six in the type, so an expectation of
        // another length doesn't compile. The message prints all six results, as the combined
        // condition alone wouldn't tell which one was off.
        const auto check = [](const D3D11StretchVertex& p, const float(&e)[6]) {
            EXPECT_TRUE(Near(p.x, e[0]) && Near(p.y, e[1]) && Near(p.u0, e[2]) &&
                        Near(p.v0, e[3]) && Near(p.u1, e[4]) && Near(p.v1, e[5]))
                << p.x << " " << p.y << " " << p.u0 << " " << p.v0 << " " << p.u1 << " " << p.v1;
        };
        check(v[0], c.lt);
        check(v[3], c.rb);
        // The strip's other two corners share the first's and the last's coordinates.
        EXPECT_TRUE(Near(v[1].x, v[3].x) && Near(v[1].y, v[0].y) && Near(v[1].u0, v[3].u0) &&
                    Near(v[1].v0, v[0].v0));
        // The left-bottom corner takes its x and u0 from v[0] and its y and v0 from v[3]. If v[1]
        // and v[2] changed places, the strip would still touch the same four points but its
        // triangles would turn the other way round.
        EXPECT_TRUE(Near(v[2].x, v[0].x) && Near(v[2].y, v[3].y) && Near(v[2].u0, v[0].u0) &&
                    Near(v[2].v0, v[3].v0));
    }
}

// Only the positions are converted from target pixels to device coordinates; the eight texture
// coordinate pairs must pass through bit for bit. The four points form no rectangle, so code that
// derived one corner from another would fail.
TEST(D3D11StretchQuadTest, FreeCornersKeepTheirCoordinatePairs) {
    StretchCorner corners[4]{};
    const float xy[4][2] = {{0, 0}, {640, 10}, {20, 480}, {320, 240}};
    for (int i = 0; i < 4; ++i) {
        corners[i].x = xy[i][0];
        corners[i].y = xy[i][1];
        // 99 occurs in none of the expected values, so it would show up in the comparisons below
        // if this field were carried over in place of a coordinate.
        corners[i].unused[0] = 99.0f;
        for (int k = 0; k < 8; ++k) {
            // Corner and pair are both readable from the value: corner 2, pair 5 holds 205 and
            // -205. Pairs swapped between corners, shifted by one or with u and v exchanged
            // therefore can't compare equal.
            corners[i].uv[k][0] = static_cast<float>(i * 100 + k);
            corners[i].uv[k][1] = -static_cast<float>(i * 100 + k);
        }
    }
    D3D11StretchVertex8 v[4];
    D3D11StretchFreeQuad(corners, 640, 480, v);
    // The second corner, 640 and 10, becomes x = 1 and y = 1 - 2 * 10 / 480; the third, 20 and
    // 480, becomes x = -1 + 2 * 20 / 640 and y = -1. The centre of the target is 0, 0.
    const float device[4][2] = {{-1, 1}, {1, 1 - 20.0f / 480}, {-1 + 40.0f / 640, -1}, {0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Near(v[i].x, device[i][0]) && Near(v[i].y, device[i][1])) << i;
        // An exact byte comparison is right here, unlike for the positions, because no arithmetic
        // is expected on the pairs. It relies on both structures storing them in the same order
        // and type.
        EXPECT_EQ(std::memcmp(v[i].uv, corners[i].uv, sizeof(v[i].uv)), 0) << i;
    }
}

// Remembers, at the draw, what the copy had bound.
class DrawingContext : public CountingD3D11Context {
  public:
    // The snapshot has to be taken inside the draw: by the time the copy returns, it has bound the
    // cache's objects again and its own bindings are gone from the context. The base call comes
    // first so that the draw is still counted.
    void Draw(UINT count, UINT start) override {
        CountingD3D11Context::Draw(count, start);
        drawn.sampler = samplers[0];
        drawn.sampler1 = samplers[1];
        drawn.sampler2 = samplers[2];
        drawn.blend = blendState;
        drawn.view = views[0];
        drawn.target = renderTargets[0];
        drawn.depth = depthView;
        drawn.viewport = viewport;
        drawn.topology = topology;
        drawn.stride = vertexStride;
        drawn.pixelShader = pixelShader;
        drawn.vertexShader = vertexShader;
        drawn.count = count;
        drawn.depthState = depthStencilState;
        // The vertices are copied out, not pointed to, since the next draw may write the same
        // buffer. Four vertices from the buffer's first byte are taken: 96 bytes at a stride of
        // 24, 288 at 72. With no fake buffer bound the cast gives null and the bytes of the
        // previous draw stay.
        if (auto* b = dynamic_cast<FakeD3D11MemoryBuffer*>(vertexBuffer))
            drawn.bytes.assign(b->bytes.begin(), b->bytes.begin() + 4 * vertexStride);
        draws.push_back(drawn);
    }
    // The pointers are plain addresses for comparing, without a reference taken. A test that calls
    // through one, as the clear test does for the depth state's description, needs the object to
    // be alive still after the draw.
    struct Drawn {
        ID3D11SamplerState* sampler = nullptr;
        ID3D11SamplerState* sampler1 = nullptr;
        ID3D11SamplerState* sampler2 = nullptr;
        ID3D11BlendState* blend = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        ID3D11RenderTargetView* target = nullptr;
        ID3D11DepthStencilView* depth = nullptr;
        D3D11_VIEWPORT viewport{};
        D3D11_PRIMITIVE_TOPOLOGY topology{};
        UINT stride = 0;
        ID3D11PixelShader* pixelShader = nullptr;
        ID3D11VertexShader* vertexShader = nullptr;
        UINT count = 0;
        ID3D11DepthStencilState* depthState = nullptr;
        std::vector<std::uint8_t> bytes;
    } drawn;
    // The base class's Reset() can't reach this list, so tests that count its entries clear it
    // themselves. Tests that look at a single draw read the member above, which holds the latest
    // one.
    std::vector<Drawn> draws;  // every draw, in order
};

class D3D11StretchCopyTest : public LogCaptureTest {
  protected:
    // The code under test works on global tables, so each test starts by pointing the API table at
    // its own fakes and emptying the cache and the copy's states; otherwise pointers from an
    // earlier test would pass for objects already made. The destination is 640 by 480, the size
    // the viewport checks expect.
    void SetUp() override {
        LogCaptureTest::SetUp();
        device_ = std::make_unique<CountingD3D11Device>();
        context_ = std::make_unique<DrawingContext>();
        D3D11Api.device = device_.get();
        D3D11Api.context = context_.get();
        D3D11StateCache = {};
        D3D11StretchRectStates = {};
        source_.desc.Width = 64;
        source_.desc.Height = 32;
        destination_.desc.Width = 640;
        destination_.desc.Height = 480;
    }
    // The order matters: the copy's objects and the shared vertex buffer are released while the
    // fake device still exists, because its objects live only as long as it does. The cache is
    // emptied afterwards, since it may point at members of this fixture.
    void TearDown() override {
        G_D3D11_TerminateStretchRect();
        G_D3D11_ReleaseCommonVertexBuffer();
        D3D11StateCache = {};
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        LogCaptureTest::TearDown();
    }
    // A state cache holding objects of its own, as a running back end's does.
    void FillCache() {
        D3D11StateCacheData& c = D3D11StateCache;
        c.vertexBuffer = &cachedBuffer_;
        // Stride, topology and viewport are chosen to differ from what the copy uses (24 or 72, a
        // strip, the full 640 by 480), so a value the copy left behind can't be mistaken for a
        // restored one.
        c.vertexStride = 28;
        c.vertexShader = &cachedVertexShader_;
        c.pixelShader = &cachedPixelShader_;
        c.topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        // Three slots are filled because the copy can take up to three sources, and each slot gets
        // its own object so that a restore into the wrong slot shows.
        for (int i = 0; i < 3; ++i) {
            c.samplers[i] = &cachedSamplers_[i];
            c.pixelViews[i] = &cachedViews_[i];
        }
        c.renderTargets[0] = &cachedTarget_;
        c.renderTargetDescs[0] = destination_.desc;
        c.renderTargetViews[0] = &cachedTargetView_;
        c.viewport = D3D11_VIEWPORT{10, 20, 300, 200, 0, 1};
    }
    // Needs FillCache() to have run before the copy. The stride, topology, target view and
    // viewport are compared with fixed values and not with the cache, which also catches a copy
    // that wrote its own settings into the cache. Samplers and views are left to the callers,
    // since the slots in use depend on the number of sources.
    void ExpectCacheBound() {
        const D3D11StateCacheData& c = D3D11StateCache;
        DrawingContext& x = *context_;
        EXPECT_EQ(x.vertexBuffer, c.vertexBuffer);
        EXPECT_EQ(x.vertexStride, 28u);
        EXPECT_EQ(x.vertexShader, c.vertexShader);
        EXPECT_EQ(x.pixelShader, c.pixelShader);
        EXPECT_EQ(x.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        // FillCache() sets none of these three objects, so this checks that the copy's own blend,
        // depth and rasterizer states don't stay bound when the cache holds others or none.
        EXPECT_EQ(x.blendState, c.blend);
        EXPECT_EQ(x.depthStencilState, c.depthStencil);
        EXPECT_EQ(x.rasterizerState, c.rasterizer);
        EXPECT_EQ(x.renderTargets[0], &cachedTargetView_);
        EXPECT_EQ(x.viewport.TopLeftX, 10.0f);
        EXPECT_EQ(x.viewport.Width, 300.0f);
    }
    // A view for the second or third source is passed only together with its texture, so leaving
    // out the texture leaves out the whole source. Both shader arguments are null here; the test
    // with free corners calls the function directly to supply its own.
    int Copy(const RECT* source, const RECT* destination, int linear, int alpha,
             ID3D11Texture2D* second = nullptr, ID3D11Texture2D* third = nullptr, int wrap = 0,
             const StretchCorner* corners = nullptr) {
        return G_D3D11_StretchRect(&source_, &sourceView_, source, &destination_, &destinationView_,
                                   destination, linear, alpha, nullptr, nullptr, second,
                                   second ? &secondView_ : nullptr, nullptr, corners, third,
                                   third ? &thirdView_ : nullptr, wrap);
    }

    // Held by pointer so that a test can replace the device midway, as the one on failed objects
    // does. Whoever replaces it must also set the pointer in the API table again.
    std::unique_ptr<CountingD3D11Device> device_;
    std::unique_ptr<DrawingContext> context_;
    FakeD3D11Texture2D source_, destination_, second_, third_, cachedTarget_;
    FakeD3D11ShaderResourceView sourceView_, secondView_, thirdView_, cachedViews_[3];
    FakeD3D11RenderTargetView destinationView_, cachedTargetView_;
    FakeD3D11MemoryBuffer cachedBuffer_;
    FakeD3D11VertexShader cachedVertexShader_;
    FakeD3D11PixelShader cachedPixelShader_;
    FakeD3D11SamplerState cachedSamplers_[3];
};

// The seven are two blend states, three samplers, one rasterizer state and one depth-stencil
// state. Their array positions are checked as well as their contents, because the copy's flags
// select by position.
TEST_F(D3D11StretchCopyTest, TheStartMakesItsSevenObjectsOnceWithTheirDescriptions) {
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    EXPECT_EQ(device_->Created("BlendState"), 2);
    EXPECT_EQ(device_->Created("SamplerState"), 3);
    EXPECT_EQ(device_->Created("RasterizerState"), 1);
    EXPECT_EQ(device_->Created("DepthStencilState"), 1);
    const D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    const auto blend = [](ID3D11BlendState* b) {
        D3D11_BLEND_DESC d{};
        b->GetDesc(&d);
        return d;
    };
    const D3D11_BLEND_DESC copy = blend(s.blend[0]), alpha = blend(s.blend[1]);
    // One and zero make the result the source colour alone, alpha included, so a plain copy
    // overwrites the destination. Entry 1 computes source * a + destination * (1 - a) instead.
    EXPECT_EQ(copy.RenderTarget[0].SrcBlend, D3D11_BLEND_ONE);
    EXPECT_EQ(copy.RenderTarget[0].DestBlend, D3D11_BLEND_ZERO);
    EXPECT_EQ(alpha.RenderTarget[0].SrcBlend, D3D11_BLEND_SRC_ALPHA);
    EXPECT_EQ(alpha.RenderTarget[0].DestBlend, D3D11_BLEND_INV_SRC_ALPHA);
    EXPECT_EQ(alpha.RenderTarget[0].DestBlendAlpha, D3D11_BLEND_INV_SRC_ALPHA);
    // Blending is set up for target 0 alone; the next target keeps the plain source factor of one.
    EXPECT_EQ(alpha.RenderTarget[1].SrcBlend, D3D11_BLEND_ONE);
    // 15 is the four channel bits 1, 2, 4 and 8 together, so red, green, blue and alpha are all
    // written.
    EXPECT_EQ(alpha.RenderTarget[0].RenderTargetWriteMask, 15);
    // Position 0 is point sampling and 1 is linear, both clamped; position 2 is point sampling
    // with wrapping, which only the third source's wrap setting selects.
    const D3D11_FILTER filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT,
                                     D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                     D3D11_FILTER_MIN_MAG_MIP_POINT};
    const D3D11_TEXTURE_ADDRESS_MODE address[3] = {
        D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP};
    for (int i = 0; i < 3; ++i) {
        D3D11_SAMPLER_DESC d{};
        s.sampler[i]->GetDesc(&d);
        EXPECT_EQ(d.Filter, filters[i]) << i;
        EXPECT_EQ(d.AddressU, address[i]) << i;
        EXPECT_EQ(d.AddressW, address[i]) << i;
        EXPECT_EQ(d.MaxAnisotropy, 16u) << i;
        EXPECT_EQ(d.ComparisonFunc, D3D11_COMPARISON_ALWAYS) << i;
    }
    D3D11_RASTERIZER_DESC r{};
    s.rasterizer->GetDesc(&r);
    // With Direct3D's default of clockwise front faces, back-face culling keeps the quad only
    // because its corners run left top, right top, left bottom. Changing the vertex order or this
    // mode alone could make the quad vanish.
    EXPECT_EQ(r.CullMode, D3D11_CULL_BACK);
    EXPECT_TRUE(r.DepthClipEnable);
    D3D11_DEPTH_STENCIL_DESC d{};
    s.depthStencil->GetDesc(&d);
    // With the test and writes both off, the quad covers its rectangle whatever depth is stored.
    // The rectangle clear can't use this state for its depth pass and has another, checked in its
    // own test.
    EXPECT_FALSE(d.DepthEnable);
    EXPECT_EQ(d.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ZERO);
    EXPECT_EQ(d.StencilReadMask, 0xFF);
    // A second start makes nothing new.
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    EXPECT_EQ(device_->Created("BlendState"), 2);
    EXPECT_EQ(device_->Created("SamplerState"), 3);
    EXPECT_NE(LogBytes().find("画像の単純転送処理の初期化... 成功"), std::string::npos);
}

// The counts in the table follow the order of creation: blend states, samplers, rasterizer,
// depth-stencil. A failing sampler therefore leaves two blend states and no sampler, and a failing
// rasterizer leaves two and three.
TEST_F(D3D11StretchCopyTest, AFailedObjectNamesItselfAndKeepsWhatWasMade) {
    struct Case {
        const char* kind;
        const char* message;
        int blends, samplers;
    };
    const Case cases[] = {
        {"BlendState", "単純転送用の ID3D11BlendState の作成に失敗しました", 0, 0},
        {"SamplerState", "最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました",
         2, 0},
        {"RasterizerState", "単純転送用の ID3D11RasterizerState の作成に失敗しました", 2, 3},
        {"DepthStencilState", "単純転送用の ID3D11DepthStencilState の作成に失敗しました", 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Must come before the device is replaced: the objects from the previous round belong to
        // the old device and would be gone by the time they were released. It also empties the
        // states, so the round starts with everything missing.
        G_D3D11_TerminateStretchRect();
        device_ = std::make_unique<CountingD3D11Device>();
        D3D11Api.device = device_.get();
        device_->failing = {c.kind};
        EXPECT_EQ(G_D3D11_InitStretchRect(), -1);
        // Every case has a message of its own, so a line logged in an earlier round can't satisfy
        // a later one.
        EXPECT_NE(LogBytes().find(c.message), std::string::npos);
        EXPECT_EQ(device_->Created("BlendState"), c.blends);
        EXPECT_EQ(device_->Created("SamplerState"), c.samplers);
        // The next start makes only what is missing.
        device_->failing.clear();
        EXPECT_EQ(G_D3D11_InitStretchRect(), 0);
        // Totals of exactly two and three prove that the second start kept the objects made before
        // the failure. Making them again would count four blend states in the later rounds.
        EXPECT_EQ(device_->Created("BlendState"), 2);
        EXPECT_EQ(device_->Created("SamplerState"), 3);
    }
}

// The linear flag is the index of the sampler and the alpha flag the index of the blend state, so
// the four cases cover each combination. The cache is filled once and must survive all four
// copies.
TEST_F(D3D11StretchCopyTest, TheCopyBindsItsOwnStatesAndPutsTheCacheBack) {
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    FillCache();
    const D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    struct Case {
        const char* name;
        int linear, alpha;
    };
    const Case cases[] = {{"point copy", 0, 0},
                          {"bilinear copy", 1, 0},
                          {"point blend", 0, 1},
                          {"bilinear blend", 1, 1}};
    const RECT destination{0, 0, 320, 240};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case recorded, so that the draw count and the slot runs below
        // belong to this copy alone.
        context_->Reset();
        ASSERT_EQ(Copy(nullptr, &destination, c.linear, c.alpha), 0);
        EXPECT_EQ(context_->Count("Draw"), 1);
        const auto& d = context_->drawn;
        EXPECT_EQ(d.count, 4u);
        EXPECT_EQ(d.sampler, s.sampler[c.linear]);
        EXPECT_EQ(d.blend, s.blend[c.alpha]);
        EXPECT_EQ(d.view, &sourceView_);
        EXPECT_EQ(d.target, &destinationView_);
        EXPECT_EQ(d.depth, nullptr);
        // The viewport spans the whole destination, not the 320 by 240 rectangle. The rectangle is
        // expressed in the vertices alone; narrowing the viewport as well would scale it twice.
        EXPECT_EQ(d.viewport.Width, 640.0f);
        EXPECT_EQ(d.viewport.Height, 480.0f);
        EXPECT_EQ(d.topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
        EXPECT_EQ(d.stride, 24u);
        // Four vertices of six floats: 4 * 24 = 96. The size has to hold before the memcpy below,
        // so this check ends the test when it fails.
        ASSERT_EQ(d.bytes.size(), 96u);
        D3D11StretchVertex v[4];
        std::memcpy(v, d.bytes.data(), 96);
        // The right bottom corner at 320, 240 is the centre of a 640 by 480 target, so x = 2 * 0.5
        // - 1 = 0 and y = 1 - 2 * 0.5 = 0, while u0 is 1 because the whole source is used.
        EXPECT_TRUE(Near(v[3].x, 0.0f) && Near(v[3].y, 0.0f) && Near(v[3].u0, 1.0f));
        ExpectCacheBound();
        EXPECT_EQ(context_->samplers[0], &cachedSamplers_[0]);
        EXPECT_EQ(context_->views[0], &cachedViews_[0]);
        // One source touches slot 0 only.
        for (const auto& [first, count] : context_->samplerRuns) EXPECT_EQ(first + count, 1u);
        // The runs cover the restore as well as the binding, so putting slots 1 and 2 back without
        // having used them would fail too.
        for (const auto& [first, count] : context_->viewRuns) EXPECT_EQ(first + count, 1u);
    }
}

// The third source sits in slot 2 even when there is no second one, so slots 0 to 2 are then in
// use and must be restored, including the one between.
TEST_F(D3D11StretchCopyTest, MoreSourcesTakeMoreSlotsAndAllArePutBack) {
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    FillCache();
    const D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    second_.desc.Width = second_.desc.Height = 16;
    struct Case {
        const char* name;
        bool second, third;
        int wrap;
        // The third source normally shares the copy's sampler, here the linear one at position 1.
        // A wrap value of 1 switches it to the wrapping sampler, while 0x100 doesn't. Null marks
        // the case without a third source, where nothing is compared.
        ID3D11SamplerState* thirdSampler;  // expected
    };
    const Case cases[] = {
        {"a second source", true, false, 0, nullptr},
        {"a third source with the copy's sampler", true, true, 0x100, s.sampler[1]},
        {"a third source wrapped", false, true, 1, s.sampler[2]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_->Reset();
        ASSERT_EQ(Copy(nullptr, nullptr, 1, 0, c.second ? &second_ : nullptr,
                       c.third ? &third_ : nullptr, c.wrap),
                  0);
        // First slot plus count is one past the last slot of a run. Taking the highest accepts
        // either a single call for three slots or three calls for one each, so only the reach is
        // fixed, not the grouping.
        int samplerSlots = 0, viewSlots = 0;
        for (const auto& [first, count] : context_->samplerRuns)
            samplerSlots = std::max<int>(samplerSlots, static_cast<int>(first + count));
        for (const auto& [first, count] : context_->viewRuns)
            viewSlots = std::max<int>(viewSlots, static_cast<int>(first + count));
        EXPECT_EQ(samplerSlots, c.third ? 3 : 2);
        if (c.second) {
            EXPECT_EQ(context_->drawn.sampler1, s.sampler[1]);
        }
        if (c.third) {
            EXPECT_EQ(context_->drawn.sampler2, c.thirdSampler);
        }
        EXPECT_EQ(viewSlots, c.third ? 3 : 2);
        ASSERT_EQ(context_->drawn.bytes.size(), 96u);
        D3D11StretchVertex v[4];
        std::memcpy(v, context_->drawn.bytes.data(), 96);
        // Only the second source has coordinates of its own in the vertex. Without it u1 remains
        // 0, even when a third source is bound.
        EXPECT_TRUE(Near(v[3].u1, c.second ? 1.0f : 0.0f));
        for (int i = 0; i < samplerSlots; ++i) {
            EXPECT_EQ(context_->samplers[i], &cachedSamplers_[i]) << i;
            EXPECT_EQ(context_->views[i], &cachedViews_[i]) << i;
        }
        ExpectCacheBound();
    }
}

TEST_F(D3D11StretchCopyTest, FreeCornersUseTheEightCoordinateFormatAndTheCallersShaders) {
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    FillCache();
    StretchCorner corners[4]{};
    for (int i = 0; i < 4; ++i) {
        // Bit 0 of the index picks left or right and bit 1 top or bottom, which yields strip
        // order: 0,0 then 640,0 then 0,480 then 640,480. The last one becomes 1, -1 in device
        // coordinates.
        corners[i].x = static_cast<float>((i & 1) * 640);
        corners[i].y = static_cast<float>((i >> 1) * 480);
        // Marks the last of the eight pairs with 0.5, 1.5, 2.5 and 3.5, so a vertex cut short
        // after fewer pairs or filled from another corner is noticed.
        corners[i].uv[7][0] = 0.5f + static_cast<float>(i);
    }
    FakeD3D11VertexShader vertexShader;
    FakeD3D11PixelShader pixelShader;
    ASSERT_EQ(G_D3D11_StretchRect(&source_, &sourceView_, nullptr, &destination_, &destinationView_,
                                  nullptr, 0, 0, &vertexShader, &pixelShader, nullptr, nullptr,
                                  nullptr, corners, nullptr, nullptr, 0),
              0);
    const auto& d = context_->drawn;
    // Two floats of position and eight pairs make 18 floats, or 72 bytes, and four such vertices
    // the 288 bytes below.
    EXPECT_EQ(d.stride, 72u);
    EXPECT_EQ(d.vertexShader, &vertexShader);
    EXPECT_EQ(d.pixelShader, &pixelShader);
    ASSERT_EQ(d.bytes.size(), 288u);
    D3D11StretchVertex8 v[4];
    std::memcpy(v, d.bytes.data(), 288);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i].uv[7][0], 0.5f + static_cast<float>(i)) << i;
    EXPECT_TRUE(Near(v[3].x, 1.0f) && Near(v[3].y, -1.0f));
    ExpectCacheBound();
}

TEST_F(D3D11StretchCopyTest, ACopyWithoutItsVertexBufferBindsNothing) {
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    FillCache();
    // Set after the start, which still succeeds: the vertex buffer is first made when a copy needs
    // it, so the failure strikes inside the copy.
    device_->failing = {"Buffer"};
    context_->Reset();
    // A missing buffer is not reported to the caller; the result is 0 as for a finished copy. The
    // buffer has to be obtained before the first binding, as the counts of zero below require, so
    // there is nothing to put back on this path.
    EXPECT_EQ(Copy(nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(context_->Count("Draw"), 0);
    EXPECT_EQ(context_->Count("OMSetRenderTargets"), 0);
    EXPECT_EQ(context_->Count("PSSetShaderResources"), 0);
}

// A rectangle clear: one quad over the rectangle, cut to the target, in the clear's colour
// (copied, not blended), and one more quad into the depth buffer alone at the far plane; the
// cache's bindings come back afterwards. Without either view nothing is drawn for it.
TEST_F(D3D11StretchCopyTest, ARectangleClearDrawsTheColourAndTheFarDepthOverItAlone) {
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    FillCache();
    FakeD3D11RenderTargetView target;
    testing::FakeD3D11DepthStencilView depth;
    const FLOAT color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    struct Case {
        const char* name;
        bool colour, depth;
        RECT rect;
        float lt[2], rb[2];  // the quad's corners in normalised device coordinates
    };
    // In the second case the right and bottom edges, 900 and 700, are cut to 640 and 480, which
    // gives 1, -1. In the third the left and top edges, -10, are cut to 0, which gives -1, 1.
    const Case cases[] = {
        {"colour and depth inside", true, true, {160, 120, 480, 360}, {-0.5f, 0.5f}, {0.5f, -0.5f}},
        {"across the right and bottom edges", true, false, {320, 240, 900, 700}, {0, 0}, {1, -1}},
        {"depth alone", false, true, {-10, -10, 320, 240}, {-1, 1}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        context_->Reset();
        context_->draws.clear();
        ASSERT_EQ(G_D3D11_ClearRect(c.colour ? &target : nullptr, c.depth ? &depth : nullptr, 640,
                                    480, c.rect, color),
                  0);
        const D3D11StretchRectStatesData& s = D3D11StretchRectStates;
        ASSERT_EQ(context_->draws.size(), static_cast<std::size_t>(c.colour + c.depth));
        for (std::size_t i = 0; i < context_->draws.size(); ++i) {
            const auto& d = context_->draws[i];
            // Colour is drawn before depth, so the first draw is the colour pass only if a colour
            // view was given; with depth alone the first draw is already the depth pass.
            const bool colourPass = c.colour && i == 0;
            EXPECT_EQ(d.target, colourPass ? &target : nullptr);
            EXPECT_EQ(d.depth, colourPass ? nullptr : &depth);
            EXPECT_EQ(d.blend, s.blend[0]);
            EXPECT_EQ(d.sampler, s.sampler[0]);
            EXPECT_EQ(d.view, s.fillView);
            // The vertices carry no depth of their own. A viewport whose depth range starts and
            // ends at 1 maps whatever depth the vertex shader puts out to 1, the far plane.
            EXPECT_EQ(d.viewport.MinDepth, 1.0f);
            EXPECT_EQ(d.viewport.MaxDepth, 1.0f);
            D3D11_DEPTH_STENCIL_DESC state{};
            d.depthState->GetDesc(&state);
            EXPECT_EQ(state.DepthEnable, colourPass ? FALSE : TRUE);
            if (!colourPass) {
                EXPECT_EQ(state.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
                // The comparison must let everything through: a nearer depth already stored has to
                // be replaced by the far one, which the usual less-than test would refuse.
                EXPECT_EQ(state.DepthFunc, D3D11_COMPARISON_ALWAYS);
            }
            ASSERT_EQ(d.bytes.size(), 96u);
            D3D11StretchVertex v[4];
            std::memcpy(v, d.bytes.data(), 96);
            EXPECT_TRUE(Near(v[0].x, c.lt[0]) && Near(v[0].y, c.lt[1])) << v[0].x << " " << v[0].y;
            EXPECT_TRUE(Near(v[3].x, c.rb[0]) && Near(v[3].y, c.rb[1])) << v[3].x << " " << v[3].y;
        }
        EXPECT_EQ(std::memcmp(D3D11StretchRectStates.fillColor, color, sizeof(color)), 0);
        ExpectCacheBound();
        EXPECT_EQ(context_->samplers[0], &cachedSamplers_[0]);
        EXPECT_EQ(context_->views[0], &cachedViews_[0]);
    }
    context_->draws.clear();
    // This rectangle begins at 700, right of the 640 wide target, so nothing is left of it after
    // cutting. That counts as success without a draw, as does a call with neither view.
    EXPECT_EQ(G_D3D11_ClearRect(&target, nullptr, 640, 480, RECT{700, 0, 800, 100}, color), 0);
    EXPECT_EQ(G_D3D11_ClearRect(nullptr, nullptr, 640, 480, RECT{0, 0, 100, 100}, color), 0);
    EXPECT_TRUE(context_->draws.empty());
}

// The front end's clear given a rectangle: the draw target's colour and depth are cleared there
// alone, through the quads above, where a clear of the whole views would wipe the rest too;
// without a rectangle the views are cleared whole.
TEST_F(D3D11StretchCopyTest, AClearOfTheDrawTargetGivenARectangleClearsOnlyIt) {
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    FillCache();
    // The fixture doesn't reset this global, so the test saves it whole and writes it back at its
    // end, to keep its background colour and target count from later tests.
    const GraphicsSystemStateData kept = GraphicsSystemState;
    GraphicsSystemState.RenderTargetCount = 8;
    GraphicsSystemState.BackgroundRed = 255;
    GraphicsSystemState.BackgroundAlpha = 255;
    cachedTargetView_.resource = &destination_;
    FakeD3D11Texture2D depthTexture;
    depthTexture.desc = destination_.desc;
    testing::FakeD3D11DepthStencilView depth;
    depth.resource = &depthTexture;
    // FillCache() leaves the depth view empty, so the depth half of the clear needs one put in.
    // The object is local to this test, which is why the cache lets go of it again below.
    D3D11StateCache.depthView = &depth;
    context_->Reset();
    context_->draws.clear();
    const RECT r{100, 50, 200, 150};
    EXPECT_EQ(G_D3D11_ClearDrawTarget(&r), 0);
    EXPECT_EQ(context_->Count("ClearRenderTargetView"), 0);
    EXPECT_EQ(context_->Count("ClearDepthStencilView"), 0);
    ASSERT_EQ(context_->draws.size(), 2u);
    EXPECT_EQ(context_->draws[0].target, &cachedTargetView_);
    EXPECT_EQ(context_->draws[1].depth, &depth);
    // Background channels of 0 to 255 become 0 to 1, so a red and an alpha of 255 give 1.0 each.
    const FLOAT red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(std::memcmp(D3D11StretchRectStates.fillColor, red, sizeof(red)), 0);
    D3D11StretchVertex v[4];
    std::memcpy(v, context_->draws[0].bytes.data(), sizeof(v));
    // x is 100 / 320 - 1 = -0.6875 for the left edge, and y is 1 - 150 / 240 = 0.375 for the
    // bottom edge, the same conversion as for the copies.
    EXPECT_TRUE(Near(v[0].x, 100.0f / 320 - 1) && Near(v[3].y, -(150.0f / 240 - 1)));
    context_->Reset();
    context_->draws.clear();
    EXPECT_EQ(G_D3D11_ClearDrawTarget(nullptr), 0);
    EXPECT_EQ(context_->Count("ClearRenderTargetView"), 1);
    EXPECT_EQ(context_->Count("ClearDepthStencilView"), 1);
    EXPECT_TRUE(context_->draws.empty());
    D3D11StateCache.depthView = nullptr;
    GraphicsSystemState = kept;
}

TEST_F(D3D11StretchCopyTest, TheTerminationReleasesEveryObject) {
    ASSERT_EQ(G_D3D11_InitStretchRect(), 0);
    // Keeps the addresses, since the termination sets the fields to null and the release counts
    // are read from the objects afterwards.
    const D3D11StretchRectStatesData kept = D3D11StretchRectStates;
    G_D3D11_TerminateStretchRect();
    const D3D11StretchRectStatesData& s = D3D11StretchRectStates;
    // The null pointers matter beyond tidiness: the start makes only what is missing, so an old
    // address left here would be taken for a live object.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(s.blend[i], nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.sampler[i], nullptr);
    EXPECT_EQ(s.rasterizer, nullptr);
    EXPECT_EQ(s.depthStencil, nullptr);
    // The stand-ins live as long as the device; each was released once.
    EXPECT_EQ(static_cast<testing::FakeD3D11BlendState*>(kept.blend[0])->releases, 1);
    // The last sampler of the three is picked, so a release loop that stopped early would be
    // caught. The casts hold because the fake device made these objects.
    EXPECT_EQ(static_cast<testing::FakeD3D11SamplerState*>(kept.sampler[2])->releases, 1);
    EXPECT_EQ(static_cast<testing::FakeD3D11RasterizerState*>(kept.rasterizer)->releases, 1);
}

}  // namespace
}  // namespace ZiDaz
