// The Direct3D 11 state cache, state objects and constant buffers over a stand-in device and
// context that count what reaches them: a setter never sends what the context already holds, a
// complete re-send sends everything, a commit makes one object per distinct description, the
// blend table's rows become the right descriptions, and constant images reach the GPU only when
// they changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxMaterialParams.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

using namespace ZiDaz;
using ZiDaz::testing::CountingD3D11Context;
using ZiDaz::testing::CountingD3D11Device;

namespace {

// Counts the flushes that reach the back end's table. It is a global because the table entry is a
// plain function pointer, which cannot carry the fixture. Tests set it back to 0 just before the
// call they measure.
int gFlushes = 0;

// The descriptions in the shape the back end's defaults give them, so that the caches apply.
void UseCommonShapes() {
    // These values must be written after the cache record is cleared, since clearing wipes them.
    // The zeros left by clearing would not do: a cull mode of 0, for one, has no cache index, so
    // each commit would make an object of its own and the object counts in the tests would be
    // wrong.
    D3D11StateCacheData& c = D3D11StateCache;
    c.rasterizerDesc.FillMode = D3D11_FILL_SOLID;
    c.rasterizerDesc.CullMode = D3D11_CULL_NONE;
    c.rasterizerDesc.DepthClipEnable = TRUE;
    D3D11_DEPTH_STENCIL_DESC& d = c.depthStencilDesc;
    d.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    d.StencilReadMask = d.StencilWriteMask = 0xFF;
    d.FrontFace = d.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                D3D11_COMPARISON_ALWAYS};
    // Every sampler slot gets the same description, so a test may pick any slot and a change to
    // one slot stands out from the rest.
    for (D3D11_SAMPLER_DESC& s : c.samplerDescs) {
        s.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        // An anisotropy of 16 is part of the cacheable shape. With 4 the sampler gets a new object
        // at each commit, as a test below shows.
        s.MaxAnisotropy = 16;
        s.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
        // The LOD range spans the lowest to the highest finite float, so no mip level is cut off.
        // The index test below uses the same two limits.
        s.MinLOD = -3.402823466e38f;
        s.MaxLOD = 3.402823466e38f;
    }
}

// Takes the place of the back end's flush. It draws nothing and returns 0, so a setter that
// flushes first carries on as after a successful draw.
int CountFlush(int, int) {
    ++gFlushes;
    return 0;
}

// Runs each test on the library's real global records, with a counting device and context plugged
// in. SetUp saves the globals it replaces and starts the cache from a known shape. TearDown
// releases what the test made and puts the globals back, so tests do not see each other's state.
class D3D11StateTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        keptKind_ = GraphicsBackendKind;
        // The old table has to be read before slot 2 is overwritten below, or TearDown would have
        // nothing to restore.
        keptTable_ = GetGraphicsBackendTable(2);
        // The flush entry is the one filled in here; the rest of the table keeps its
        // value-initialised state.
        table_.FlushVertexBatchOfType = &CountFlush;
        SetGraphicsBackendTable(2, &table_);
        GraphicsBackendKind = 2;
        device_ = std::make_unique<CountingD3D11Device>();
        context_ = std::make_unique<CountingD3D11Context>();
        // The global record gets plain pointers while the fixture keeps ownership, so TearDown
        // must null them before the fixture's members are destroyed.
        D3D11Api.device = device_.get();
        D3D11Api.context = context_.get();
        D3D11StateCache = {};
        UseCommonShapes();
        // This needs the device set above and comes after the cache is cleared. A failure here is
        // fatal, so the test body does not run on missing buffers.
        ASSERT_EQ(G_D3D11_CreateCommonConstantBuffers(), 0);
        // Reset last, so that flushes caused by the set-up itself are not charged to the test.
        gFlushes = 0;
    }
    // The releases come first, while the device, the context and the cache record are still in
    // place. Only then is the record cleared and the device taken away; the back end kind, the
    // table and the log capture are put back last.
    void TearDown() override {
        G_D3D11_ReleaseSamplerStates();
        G_D3D11_ReleaseRasterizerStates();
        G_D3D11_ReleaseDepthStencilStates();
        G_D3D11_ReleaseBlendStates();
        G_D3D11_ReleaseCommonVertexBuffer();
        G_D3D11_ReleaseCommonIndexBuffer();
        G_D3D11_ReleaseCommonConstantBuffers();
        D3D11StateCache = {};
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(2, keptTable_);
        LogCaptureTest::TearDown();
    }
    // What one commit sends, as the calls made.
    void Commit() { G_D3D11_CommitDirtyStates(); }
    // The offset is in bytes and is added before the cast to float: offset 720 is the 181st float
    // of the image. The pointer looks into the live image, so later writes show through it without
    // asking again.
    const float* Image(int buffer, int offset) const {
        return reinterpret_cast<const float*>(
            static_cast<const std::uint8_t*>(D3D11CommonConstantImage(buffer)) + offset);
    }

    // The fixture owns both objects. GoogleTest builds a new fixture for each test, so the counts
    // start fresh every time.
    std::unique_ptr<CountingD3D11Device> device_;
    std::unique_ptr<CountingD3D11Context> context_;
    GraphicsBackendTable table_{};
    int keptKind_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
};

// Object stand-ins the bind setters pass through; never called.
template <typename T>
T* Fake(std::uintptr_t n) {
    // Distinct numbers give distinct non-null addresses, for example 3 becomes 0x300, and
    // comparing addresses is all these tests need. There is no object behind them, so code that
    // would call or release through such a pointer must be given an object made by the counting
    // device instead.
    return reinterpret_cast<T*>(n * 0x100);
}

// One named call of a setter. The closure takes no arguments, so the same call with the same
// values can be repeated, which is how the tests tell a change from a repeat.
struct SetterCase {
    const char* what;
    std::function<int()> set;
};

// Each setter changes one state away from the zero record the fixture starts with.
std::vector<SetterCase> Setters() {
    // These are static so that the lambdas can use them without a capture and so that the pointers
    // handed to the setters stay valid after this function has returned.
    static const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    static const D3D11Material material = {{1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, {}, {}, 4.0f};
    static const D3D11LightDesc light = {3, {1, 1, 1, 1}, {}, {}, {}, {0, 0, 1}, 10, 1, 1, 0, 0, 1,
                                         2};
    static const D3D11_VIEWPORT viewport = {0, 0, 640, 480, 0, 1};
    static ID3D11ShaderResourceView* const views[2] = {Fake<ID3D11ShaderResourceView>(1),
                                                       Fake<ID3D11ShaderResourceView>(2)};
    static ID3D11Buffer* const buffers[2] = {Fake<ID3D11Buffer>(3), Fake<ID3D11Buffer>(4)};
    return {
        {"cull", [] { return G_D3D11_ChangeCullMode(2); }},
        {"fill", [] { return G_D3D11_ChangeFillMode(D3D11_FILL_WIREFRAME); }},
        {"depth bias", [] { return G_D3D11_ChangeDepthBias(3); }},
        {"z enable", [] { return G_D3D11_ChangeZEnable(1); }},
        {"z write", [] { return G_D3D11_ChangeZWriteEnable(5); }},
        {"z func", [] { return G_D3D11_ChangeZFunc(D3D11_COMPARISON_LESS); }},
        {"blend", [] { return G_D3D11_ChangeBlendState(1, 0, 0, 0, 0, 0, 0, 0, 1); }},
        {"draw mode", [] { return G_D3D11_ChangeDrawMode(1); }},
        {"filter of 3", [] { return G_D3D11_ChangeSamplerFilter(D3D11_FILTER_ANISOTROPIC, 3); }},
        {"anisotropy", [] { return G_D3D11_ChangeMaxAnisotropy(4, -1); }},
        {"address", [] { return G_D3D11_ChangeTextureAddress(D3D11_TEXTURE_ADDRESS_WRAP, -1); }},
        {"address v of 2",
         [] { return G_D3D11_ChangeTextureAddressV(D3D11_TEXTURE_ADDRESS_MIRROR, 2); }},
        {"factor colour", [] { return G_D3D11_ChangeFactorColor(color); }},
        {"alpha func", [] { return G_D3D11_ChangeAlphaTestFunc(D3D11_COMPARISON_GREATER); }},
        {"alpha ref", [] { return G_D3D11_ChangeAlphaTestRef(128); }},
        {"fog enable", [] { return G_D3D11_ChangeFogEnable(1); }},
        {"fog colour", [] { return G_D3D11_ChangeFogColor(0x102030); }},
        {"lighting", [] { return G_D3D11_ChangeLighting(1); }},
        {"specular", [] { return G_D3D11_ChangeSpecularEnable(1); }},
        {"vertex diffuse", [] { return G_D3D11_ChangeUseVertexDiffuse(1); }},
        {"model parameter", [] { return G_D3D11_ChangeModelVertexParameter(2.0f); }},
        {"material", [] { return G_D3D11_ChangeMaterial(&material); }},
        {"light enable", [] { return G_D3D11_ChangeLightEnable(2, 1); }},
        {"light state", [] { return G_D3D11_ChangeLightState(1, &light); }},
        {"viewport", [] { return G_D3D11_ChangeViewport(&viewport); }},
        {"vertex shader",
         [] { return G_D3D11_ChangeVertexShader(Fake<ID3D11VertexShader>(5), 1); }},
        {"pixel shader", [] { return G_D3D11_ChangePixelShader(Fake<ID3D11PixelShader>(6), 0); }},
        {"geometry shader",
         [] { return G_D3D11_ChangeGeometryShader(Fake<ID3D11GeometryShader>(7)); }},
        {"input layout", [] { return G_D3D11_ChangeInputLayout(Fake<ID3D11InputLayout>(8)); }},
        {"vertex buffer", [] { return G_D3D11_ChangeVertexBuffer(Fake<ID3D11Buffer>(9), 28); }},
        {"index buffer",
         [] { return G_D3D11_ChangeIndexBuffer(Fake<ID3D11Buffer>(10), DXGI_FORMAT_R16_UINT); }},
        {"topology",
         [] { return G_D3D11_ChangePrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP); }},
        {"views", [] { return G_D3D11_ChangePixelShaderResources(4, 2, views); }},
        {"vertex constants", [] { return G_D3D11_ChangeVertexConstantBuffers(5, 2, buffers); }},
        {"pixel constants", [] { return G_D3D11_ChangePixelConstantBuffers(5, 2, buffers); }},
    };
}

// Tells whether a commit would have anything to send: a changed constant image or one of the four
// state groups. Samplers are judged by the summary flag alone, so a setter that marked a sampler
// but forgot the summary would show up as not dirty.
bool AnyDirty() {
    const D3D11StateCacheData& c = D3D11StateCache;
    for (int i = 0; i < kD3D11CommonConstantBufferCount; ++i)
        if (D3D11CommonConstantBuffers.buffers[i]->dirty) return true;
    return c.rasterizerDirty || c.depthStencilDirty || c.blendDirty || c.anySamplerDirty;
}

// Makes the cache look committed without sending anything. The recorded values stay, so a later
// setter still compares against them.
void ClearDirty() {
    D3D11StateCacheData& c = D3D11StateCache;
    for (int i = 0; i < kD3D11CommonConstantBufferCount; ++i)
        D3D11CommonConstantBuffers.buffers[i]->dirty = 0;
    c.rasterizerDirty = c.depthStencilDirty = c.blendDirty = c.anySamplerDirty = 0;
    // The per-sampler flags go together with the summary flag. If they stayed set, the next commit
    // with the summary raised would also send samplers left over from an earlier step.
    for (auto& d : c.samplerDirty) d = 0;
}

TEST_F(D3D11StateTest, ASetterNeverSendsWhatTheCacheHolds) {
    // The cases run on one cache without a reset between them, so each starts from the values the
    // earlier ones left. A new case must therefore differ from what those before it set, not just
    // from the starting record.
    for (const SetterCase& s : Setters()) {
        SCOPED_TRACE(s.what);
        ClearDirty();
        context_->Reset();
        gFlushes = 0;
        D3D11StateCache.stateChanged = 0;
        ASSERT_EQ(s.set(), 0);
        // A change reaches the context at once, leaves something to commit, or tells the shader
        // choice that runs before the next draw.
        EXPECT_TRUE(context_->Total() > 0 || AnyDirty() || D3D11StateCache.stateChanged);
        // The first call's traces are wiped, but the values it recorded are kept. The repeat below
        // must find its value already there and do nothing: no context call, no dirty flag, no
        // flush and no new shader choice.
        ClearDirty();
        context_->Reset();
        gFlushes = 0;
        D3D11StateCache.stateChanged = 0;
        ASSERT_EQ(s.set(), 0);
        EXPECT_EQ(context_->Total(), 0);
        EXPECT_FALSE(AnyDirty());
        EXPECT_EQ(gFlushes, 0);
        EXPECT_EQ(D3D11StateCache.stateChanged, 0);
    }
}

TEST_F(D3D11StateTest, ARenderStateChangeDrawsWhatIsPendingFirst) {
    ASSERT_EQ(G_D3D11_ChangeCullMode(2), 0);
    // The flush has to come before the description changes. Otherwise vertices batched under the
    // old cull mode would be drawn with the new one.
    EXPECT_EQ(gFlushes, 1);
    // The argument 2 is stored as it is, and 2 is D3D11_CULL_FRONT in Direct3D's own numbering.
    EXPECT_EQ(D3D11StateCache.rasterizerDesc.CullMode, D3D11_CULL_FRONT);
    EXPECT_EQ(D3D11StateCache.rasterizerDirty, 1);
    // A binding does not: what it binds is not part of what the batch draws with.
    gFlushes = 0;
    ASSERT_EQ(G_D3D11_ChangeVertexBuffer(Fake<ID3D11Buffer>(1), 20), 0);
    EXPECT_EQ(gFlushes, 0);
}

TEST_F(D3D11StateTest, RefreshAllSendsEverythingAgain) {
    // Setting every state first gives the re-send real values, such as shaders, a layout and
    // buffers, instead of a record full of nulls.
    for (const SetterCase& s : Setters()) ASSERT_EQ(s.set(), 0) << s.what;
    // The first re-send brings context and cache into step. The second, after the counters are
    // reset, then has no difference left to send, so whatever it does send comes from the forced
    // refresh.
    G_D3D11_ResendAllStates();
    context_->Reset();
    G_D3D11_ResendAllStates();
    // Nothing changed, yet everything reached the context once more.
    for (const char* call :
         {"VSSetShader", "PSSetShader", "GSSetShader", "IASetInputLayout", "IASetVertexBuffers",
          "IASetIndexBuffer", "IASetPrimitiveTopology", "RSSetState", "OMSetDepthStencilState",
          "OMSetBlendState", "PSSetSamplers", "OMSetRenderTargets", "VSSetConstantBuffers",
          "PSSetConstantBuffers"})
        EXPECT_GE(context_->Count(call), 1) << call;
    EXPECT_GE(context_->Count("RSSetViewports"), 1);
    // Exactly one upload per common buffer, though none of the images had changed since the first
    // re-send.
    EXPECT_EQ(context_->Count("UpdateSubresource"), kD3D11CommonConstantBufferCount);
    // All 16 samplers in one run.
    ASSERT_FALSE(context_->samplerRuns.empty());
    // The pair is the start slot and the number of samplers, so {0, 16} is one call covering slots
    // 0 to 15.
    EXPECT_EQ(context_->samplerRuns.back(), (std::pair<UINT, UINT>{0, 16}));
    // The refresh request must be dropped at the end, or later setters and commits would keep
    // sending unchanged state.
    EXPECT_EQ(D3D11StateCache.refreshAll, 0);
    // The common buffers sit in their slots: 0..3 for vertices, 0, 4, 5, 6 for pixels.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(context_->vertexConstants[i], D3D11CommonConstantBuffers.buffers[i]->buffer);
    EXPECT_EQ(context_->pixelConstants[0], D3D11CommonConstantBuffers.buffers[0]->buffer);
    // Pixel slots 1, 2 and 3 take buffers 4, 5 and 6, hence the i + 3. Slot 0 shares buffer 0 with
    // the vertex stage and is checked above.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(context_->pixelConstants[i], D3D11CommonConstantBuffers.buffers[i + 3]->buffer);
}

TEST_F(D3D11StateTest, WithoutADeviceRenderStatesFailButAnUnchangedBindingIsFine) {
    ASSERT_EQ(G_D3D11_ChangeVertexShader(Fake<ID3D11VertexShader>(1), 0), 0);
    D3D11Api.device = nullptr;
    // The same shader is recognised from the cache, so the missing device does not matter and the
    // call succeeds. The next line passes another shader, which would have to reach the context,
    // and fails.
    EXPECT_EQ(G_D3D11_ChangeVertexShader(Fake<ID3D11VertexShader>(1), 0), 0);
    EXPECT_EQ(G_D3D11_ChangeVertexShader(Fake<ID3D11VertexShader>(2), 0), -1);
    EXPECT_EQ(G_D3D11_ChangeCullMode(2), -1);
    // The device goes back before TearDown, whose releases are meant to run with a device present.
    D3D11Api.device = device_.get();
}

TEST_F(D3D11StateTest, OutOfRangeArgumentsAreRefused) {
    // The filter setter answers 0 for sampler 16 but leaves the samplers alone, as the next check
    // shows. The address setter below answers -1 for the same number, so callers cannot rely on
    // one common return value.
    EXPECT_EQ(G_D3D11_ChangeSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 16), 0);
    EXPECT_EQ(D3D11StateCache.anySamplerDirty, 0);
    EXPECT_EQ(G_D3D11_ChangeTextureAddressU(D3D11_TEXTURE_ADDRESS_WRAP, 16), -1);
    // For this setter -1 means all samplers and 0 to 15 name one, so -2 is the first value below
    // the valid range.
    EXPECT_EQ(G_D3D11_ChangeTextureAddressU(D3D11_TEXTURE_ADDRESS_WRAP, -2), -1);
    EXPECT_EQ(G_D3D11_ChangeLightEnable(6, 1), -1);
    EXPECT_EQ(G_D3D11_ChangeLightState(-1, nullptr), -1);
    EXPECT_EQ(G_D3D11_ChangeRenderTarget(nullptr, nullptr, 8), -1);
    // The start slot is valid here but the run is not: Direct3D has 14 constant buffer slots per
    // stage, and 13 + 2 ends at 15. The next line does the same with the 128 view slots, as 127 +
    // 2 is 129. The null arrays show that the range is tested before the array is read.
    EXPECT_EQ(G_D3D11_ChangeVertexConstantBuffers(13, 2, nullptr), -1);
    EXPECT_EQ(G_D3D11_ChangePixelShaderResources(127, 2, nullptr), -1);
    // Nothing resets the counters in this test, so this also holds the set-up to making no context
    // call.
    EXPECT_EQ(context_->Total(), 0);
}

TEST_F(D3D11StateTest, AnisotropyIsClampedAndDrawModeFollowsSamplerFilters) {
    ASSERT_EQ(G_D3D11_ChangeMaxAnisotropy(0, -1), 0);
    // The request of 0 is raised to 1, and 40 below is lowered to 16. Passing -1 addresses all
    // samplers, and slot 5 is looked at as one of them.
    EXPECT_EQ(D3D11StateCache.samplerDescs[5].MaxAnisotropy, 1u);
    ASSERT_EQ(G_D3D11_ChangeMaxAnisotropy(40, -1), 0);
    EXPECT_EQ(D3D11StateCache.samplerDescs[5].MaxAnisotropy, 16u);

    ASSERT_EQ(G_D3D11_ChangeDrawMode(1), 0);
    EXPECT_EQ(D3D11StateCache.drawMode, 1);
    // Draw mode 1 puts filter 21 on every sampler, which is D3D11_FILTER_MIN_MAG_MIP_LINEAR.
    for (const D3D11_SAMPLER_DESC& d : D3D11StateCache.samplerDescs) EXPECT_EQ(d.Filter, 21);
    // Sampler 3 already has filter 21, yet setting it directly still turns the draw mode to -1.
    // From then on the cached mode no longer vouches for the filters, so the next mode change has
    // to look at the samplers again.
    ASSERT_EQ(G_D3D11_ChangeSamplerFilter(21, 3), 0);
    EXPECT_EQ(D3D11StateCache.drawMode, -1);
    ClearDirty();
    // With the mode at -1 this call is not skipped as a repeat. It goes through the samplers,
    // finds filter 21 on all of them and marks none, so just the mode is recorded.
    ASSERT_EQ(G_D3D11_ChangeDrawMode(1), 0);
    EXPECT_EQ(D3D11StateCache.drawMode, 1);
    EXPECT_EQ(D3D11StateCache.anySamplerDirty, 0);  // none differed
    EXPECT_EQ(G_D3D11_ChangeDrawMode(3), -1);
}

TEST_F(D3D11StateTest, TheHighestEnabledLightWalksDownToTheNextOneOn) {
    ASSERT_EQ(G_D3D11_ChangeLightEnable(0, 1), 0);
    ASSERT_EQ(G_D3D11_ChangeLightEnable(3, 1), 0);
    EXPECT_EQ(D3D11StateCache.highestLight, 3);
    // Turning off the highest light makes the search go down from 3 past 2 and 1, which are off,
    // to 0. Turning off a lower light would leave the highest one where it is.
    ASSERT_EQ(G_D3D11_ChangeLightEnable(3, 0), 0);
    EXPECT_EQ(D3D11StateCache.highestLight, 0);
    ASSERT_EQ(G_D3D11_ChangeLightEnable(0, 0), 0);
    // With no light on, the value is also 0, so 0 alone does not tell whether light 0 is enabled.
    // That has to be read from the enable state.
    EXPECT_EQ(D3D11StateCache.highestLight, 0);
}

TEST_F(D3D11StateTest, ViewsAreSentAsTheSpanOfChangedSlots) {
    auto* a = Fake<ID3D11ShaderResourceView>(1);
    auto* b = Fake<ID3D11ShaderResourceView>(2);
    auto* c = Fake<ID3D11ShaderResourceView>(3);
    auto* x = Fake<ID3D11ShaderResourceView>(4);
    auto* y = Fake<ID3D11ShaderResourceView>(5);
    ID3D11ShaderResourceView* const first[3] = {a, x, c};
    ID3D11ShaderResourceView* const second[3] = {a, b, c};
    ID3D11ShaderResourceView* const third[3] = {x, b, y};
    ASSERT_EQ(G_D3D11_ChangePixelShaderResources(0, 3, first), 0);
    context_->Reset();
    ASSERT_EQ(G_D3D11_ChangePixelShaderResources(0, 3, second), 0);
    ASSERT_EQ(G_D3D11_ChangePixelShaderResources(0, 3, third), 0);
    // Going from a, x, c to a, b, c changes slot 1 alone, which gives {1, 1}. Going on to x, b, y
    // changes slots 0 and 2, and one call covers 0 to 2, sending the unchanged slot 1 again.
    // Samplers differ here: they go out as separate runs.
    EXPECT_EQ(context_->viewRuns, (std::vector<std::pair<UINT, UINT>>{{1, 1}, {0, 3}}));
}

TEST_F(D3D11StateTest, RenderTargetsOfDifferentSizesBindNothingUntilTheyAgree) {
    ID3D11Texture2D *large = nullptr, *small = nullptr, *other = nullptr;
    D3D11_TEXTURE2D_DESC d{};
    d.Width = 640;
    d.Height = 480;
    ASSERT_EQ(device_->CreateTexture2D(&d, nullptr, &large), S_OK);
    ASSERT_EQ(device_->CreateTexture2D(&d, nullptr, &other), S_OK);
    d.Width = 320;
    ASSERT_EQ(device_->CreateTexture2D(&d, nullptr, &small), S_OK);
    ID3D11RenderTargetView* views[3] = {};
    // All three views are made over the large texture. The size check must therefore use the
    // texture passed beside the view, since by their views the targets would agree.
    for (ID3D11RenderTargetView*& view : views)
        ASSERT_EQ(device_->CreateRenderTargetView(large, nullptr, &view), S_OK);
    ASSERT_EQ(G_D3D11_ChangeRenderTarget(large, views[0], 0), 0);
    context_->Reset();
    // Slot 0 is 640 by 480 and slot 1 becomes 320 by 480. Direct3D wants bound targets to match in
    // size, so the new target is recorded but the bind is held back.
    ASSERT_EQ(G_D3D11_ChangeRenderTarget(small, views[1], 1), 0);
    EXPECT_EQ(context_->Count("OMSetRenderTargets"), 0);
    // The replacement in slot 1 is 640 by 480 again, so the held-back change goes out now, with
    // both targets in a single call.
    ASSERT_EQ(G_D3D11_ChangeRenderTarget(other, views[2], 1), 0);
    EXPECT_EQ(context_->Count("OMSetRenderTargets"), 1);
    EXPECT_EQ(context_->renderTargets[1], views[2]);
}

// ---- State objects ----

TEST_F(D3D11StateTest, EachDistinctDescriptionMakesOneObject) {
    for (int i = 0; i < 1000; ++i) {
        // The mode switches between 1 and 2, so each round is a real change and binds a state.
        // That gives 1000 binds from two objects, the rest found in the cache.
        ASSERT_EQ(G_D3D11_ChangeBlendState(1 + i % 2, 0, 0, 0, 0, 0, 0, 0, 0), 0);
        Commit();
    }
    EXPECT_EQ(device_->Created("BlendState"), 2);
    EXPECT_EQ(context_->Count("OMSetBlendState"), 1000);
    // The keep-destination-alpha variant is another description.
    ASSERT_EQ(G_D3D11_ChangeBlendState(1, 0, 0, 0, 0, 0, 0, 0, 1), 0);
    Commit();
    EXPECT_EQ(device_->Created("BlendState"), 3);
    // An all-ones mask lets every sample be written. A mask of 0 would make draws leave no colour.
    EXPECT_EQ(context_->sampleMask, 0xFFFFFFFFu);

    for (int i = 0; i < 10; ++i) {
        // Cull modes 1 and 2 and depth test off and on take turns, so ten rounds contain two
        // descriptions of each kind, and two objects of each must be enough.
        ASSERT_EQ(G_D3D11_ChangeCullMode(1 + i % 2), 0);
        ASSERT_EQ(G_D3D11_ChangeZEnable(i % 2), 0);
        Commit();
    }
    EXPECT_EQ(device_->Created("RasterizerState"), 2);
    EXPECT_EQ(device_->Created("DepthStencilState"), 2);
}

TEST_F(D3D11StateTest, DescriptionsOutsideTheCommonShapeGetObjectsOfTheirOwn) {
    // A scissor rectangle is outside the rasterizer cache: a new object at every commit, the old
    // one released.
    D3D11StateCache.rasterizerDesc.ScissorEnable = TRUE;
    // The description was edited directly, past the setter that would have raised this flag, so
    // the test raises it by hand. Without it the commit would skip the rasterizer.
    D3D11StateCache.rasterizerDirty = 1;
    Commit();
    auto* first = D3D11StateCache.rasterizer;
    ASSERT_NE(first, nullptr);
    // The owned flag marks an object held by the record itself and not by the cache table. It
    // tells the next commit to release the object when replacing it; an object from the table must
    // stay alive for later reuse.
    EXPECT_EQ(D3D11StateCache.rasterizerOwned, 1);
    D3D11StateCache.rasterizerDirty = 1;
    Commit();
    EXPECT_EQ(device_->Created("RasterizerState"), 2);
    // This reads the object after it was released, so it relies on the fake staying in memory. One
    // release is right: none would leak the object, and two would be one more than the record's
    // single reference.
    EXPECT_EQ(static_cast<ZiDaz::testing::FakeD3D11RasterizerState*>(first)->releases, 1);

    // Mode -1 never reuses an object.
    D3D11StateCache.blendSetting.Mode = -1;
    for (int i = 0; i < 3; ++i) {
        D3D11StateCache.blendDirty = 1;
        Commit();
    }
    EXPECT_EQ(device_->Created("BlendState"), 3);

    // A sampler with anisotropy 4 is never cached; with 16 it is.
    for (int anisotropy : {4, 4, 16, 16}) {
        ASSERT_EQ(G_D3D11_ChangeMaxAnisotropy(anisotropy, 0), 0);
        // The second 4 and the second 16 repeat a value, which the setter would ignore, so the
        // flags are raised by hand to make each round commit. The two rounds with 4 make two
        // objects and the two with 16 share one, three in all.
        D3D11StateCache.samplerDirty[0] = D3D11StateCache.anySamplerDirty = 1;
        Commit();
    }
    EXPECT_EQ(device_->Created("SamplerState"), 3);
}

TEST_F(D3D11StateTest, CacheIndicesStayInsideTheirTables) {
    D3D11_SAMPLER_DESC s{};
    s.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    s.MinLOD = -3.402823466e38f;
    s.MaxLOD = 3.402823466e38f;
    s.MaxAnisotropy = 16;
    // The largest filter, 213, together with the largest address mode, 5, on all three axes must
    // land on the table's last entry. Anything above it would read past the end.
    s.Filter = static_cast<D3D11_FILTER>(213);
    s.AddressU = s.AddressV = s.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(5);
    EXPECT_EQ(D3D11SamplerCacheIndex(s), kD3D11SamplerObjectCacheSize - 1);
    s.AddressW = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(6);
    EXPECT_EQ(D3D11SamplerCacheIndex(s), -1);
    // The address mode is made valid again so that the filter alone is to blame for the -1 that
    // follows.
    s.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    s.Filter = static_cast<D3D11_FILTER>(0x100);  // a reduction filter
    EXPECT_EQ(D3D11SamplerCacheIndex(s), -1);

    D3D11_RASTERIZER_DESC r{};
    r.CullMode = D3D11_CULL_BACK;
    r.FillMode = D3D11_FILL_SOLID;
    r.DepthClipEnable = TRUE;
    r.MultisampleEnable = TRUE;
    // Cull mode 3 counts 16 each, fill mode 3 counts 4 each, and the two enabled flags add 2 and
    // 1: 48 + 12 + 2 + 1 = 63. Cull and fill mode must therefore stay within 0 to 3, or two
    // descriptions could share an index.
    EXPECT_EQ(D3D11RasterizerCacheIndex(r), 3 * 16 + 3 * 4 + 2 + 1);
    r.CullMode = static_cast<D3D11_CULL_MODE>(0);
    EXPECT_EQ(D3D11RasterizerCacheIndex(r), -1);

    D3D11_DEPTH_STENCIL_DESC d{};
    d.DepthEnable = TRUE;
    d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    // D3D11_COMPARISON_ALWAYS is 8, the highest comparison. With depth test and depth write on as
    // well, this is the largest index a description can get, so it must be the last entry. The 9
    // below is one too many.
    d.DepthFunc = D3D11_COMPARISON_ALWAYS;
    d.StencilReadMask = d.StencilWriteMask = 0xFF;
    d.FrontFace = d.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                D3D11_COMPARISON_ALWAYS};
    EXPECT_EQ(D3D11DepthStencilCacheIndex(d), kD3D11DepthStencilObjectCacheSize - 1);
    d.DepthFunc = static_cast<D3D11_COMPARISON_FUNC>(9);
    EXPECT_EQ(D3D11DepthStencilCacheIndex(d), -1);

    EXPECT_EQ(D3D11BlendCacheIndex(31, 1), kD3D11BlendObjectCacheSize - 3);
    // Mode 32 takes its factors from the caller, so the mode number does not identify a
    // description. An index for it would hand out an object made for other factors.
    EXPECT_EQ(D3D11BlendCacheIndex(32, 0), -1);
    EXPECT_EQ(D3D11BlendCacheIndex(-1, 0), -1);
}

TEST_F(D3D11StateTest, SamplersAreSentInRunsOfChangedOnes) {
    // After the start-up state has been sent and committed, no sampler is waiting. The runs
    // recorded below then come from the three changes alone.
    G_D3D11_ResendAllStates();
    Commit();
    context_->Reset();
    for (int sampler : {2, 3, 7}) ASSERT_EQ(G_D3D11_ChangeMaxAnisotropy(2, sampler), 0);
    Commit();
    // Slots 2 and 3 lie side by side and go out in one call, while slot 7 has its own. Slots 4 to
    // 6 are not sent again.
    EXPECT_EQ(context_->samplerRuns, (std::vector<std::pair<UINT, UINT>>{{2, 2}, {7, 1}}));
}

TEST_F(D3D11StateTest, AFailedSamplerLeavesItselfToTheNextCommit) {
    G_D3D11_ResendAllStates();
    Commit();
    // Anisotropy 4 is not served from the cache, so these samplers need new objects and the
    // failure set on the next line is sure to be met.
    for (int sampler : {2, 3, 7}) ASSERT_EQ(G_D3D11_ChangeMaxAnisotropy(4, sampler), 0);
    device_->failing = {"SamplerState"};
    context_->Reset();
    EXPECT_EQ(G_D3D11_CommitSamplerStates(), -1);
    EXPECT_NE(LogBytes().find("ID3D11SamplerState の作成に失敗しました　箇所１"),
              std::string::npos);
    // Nothing was made, nothing is bound; the sampler is still waiting.
    EXPECT_EQ(context_->Count("PSSetSamplers"), 0);
    // Both the sampler that failed and a later one keep their flags, and so does the summary flag.
    // Clearing any of them would leave the context with old samplers and no commit to correct it.
    EXPECT_EQ(D3D11StateCache.samplerDirty[2], 1);
    EXPECT_EQ(D3D11StateCache.samplerDirty[7], 1);
    EXPECT_EQ(D3D11StateCache.anySamplerDirty, 1);
    device_->failing.clear();
    EXPECT_EQ(G_D3D11_CommitSamplerStates(), 0);
    // The retry sends the same two runs an undisturbed commit would have sent, so the failure left
    // nothing half done.
    EXPECT_EQ(context_->samplerRuns, (std::vector<std::pair<UINT, UINT>>{{2, 2}, {7, 1}}));
    EXPECT_NE(context_->samplers[7], nullptr);
}

// ---- The blend table ----

struct BlendCase {
    int mode;
    int keepDestAlpha;
    BOOL enable;
    D3D11_BLEND source, destination;
    D3D11_BLEND_OP operation;
    D3D11_BLEND alphaSource, alphaDestination;
    D3D11_BLEND_OP alphaOperation;
};

// Needs no fixture, since the description is worked out from the arguments and a constant table,
// without a device.
TEST(D3D11BlendTableTest, ModesBecomeTheirDescriptions) {
    // The two rows for mode 1 show the flag at work: the colour blend is the same, while alpha
    // becomes source * 0 + destination * 1, which keeps the target's alpha. Mode 25 has that alpha
    // blend without the flag. The REV_SUBTRACT rows compute destination minus source, so the
    // target gets darker.
    const BlendCase cases[] = {
        {0, 0, FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
         D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD},
        {1, 0, TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
         D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD},
        {1, 1, TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
         D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD},
        {4, 0, TRUE, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO,
         D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_OP_ADD},
        {7, 0, FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
         D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD},
        {16, 0, TRUE, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT,
         D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT},
        {19, 0, TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT,
         D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT},
        {25, 0, TRUE, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO,
         D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD},
        {30, 0, TRUE, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
         D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD},
        {31, 1, TRUE, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_COLOR, D3D11_BLEND_OP_ADD,
         D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD},
    };
    const D3D11_BLEND_DESC none{};
    for (const BlendCase& c : cases) {
        // The trace number is the mode followed by the flag as last digit, so mode 31 with the
        // flag shows as 311. No two cases share a number, as the flag is 0 or 1.
        SCOPED_TRACE(c.mode * 10 + c.keepDestAlpha);
        const D3D11_BLEND_DESC d =
            D3D11BlendDescription(c.mode, c.keepDestAlpha, 0, 0, 0, 0, 0, 0, 0, none);
        EXPECT_FALSE(d.AlphaToCoverageEnable);
        EXPECT_FALSE(d.IndependentBlendEnable);
        // The same blend is expected in all eight entries, though Direct3D reads just the first
        // while IndependentBlendEnable is off.
        for (const D3D11_RENDER_TARGET_BLEND_DESC& t : d.RenderTarget) {
            EXPECT_EQ(t.BlendEnable, c.enable);
            EXPECT_EQ(t.SrcBlend, c.source);
            EXPECT_EQ(t.DestBlend, c.destination);
            EXPECT_EQ(t.BlendOp, c.operation);
            EXPECT_EQ(t.SrcBlendAlpha, c.alphaSource);
            EXPECT_EQ(t.DestBlendAlpha, c.alphaDestination);
            EXPECT_EQ(t.BlendOpAlpha, c.alphaOperation);
            // The value 15 sets the write bits of red, green, blue and alpha.
            EXPECT_EQ(t.RenderTargetWriteMask, 15);
        }
    }
    // The families and alpha-test flags the 2D shader choice reads.
    EXPECT_EQ(D3D11BlendTable[10].Family, 2);
    EXPECT_EQ(D3D11BlendTable[11].Family, 1);
    EXPECT_EQ(D3D11BlendTable[21].Family, 6);
    EXPECT_EQ(D3D11BlendTable[4].AlphaTest, 0);
    EXPECT_EQ(D3D11BlendTable[32].AlphaTest, 0);
}

TEST(D3D11BlendTableTest, TheCustomModeMapsTheLibrarysFactorsAndOperations) {
    const D3D11_BLEND_DESC none{};
    // After mode 32 and the flag come the enable switch, the colour source 10, destination 7 and
    // operation 4, then the alpha source 8, destination 9 and operation 2. Operations are shifted
    // by one (4 becomes MAX, which is 5), but factors need a table: 10 becomes 11 while 8 becomes
    // 7.
    const D3D11_BLEND_DESC d = D3D11BlendDescription(32, 1, 1, 10, 7, 4, 8, 9, 2, none);
    for (const D3D11_RENDER_TARGET_BLEND_DESC& t : d.RenderTarget) {
        EXPECT_EQ(t.BlendEnable, TRUE);
        EXPECT_EQ(t.SrcBlend, D3D11_BLEND_SRC_ALPHA_SAT);
        EXPECT_EQ(t.DestBlend, D3D11_BLEND_INV_DEST_COLOR);
        EXPECT_EQ(t.BlendOp, D3D11_BLEND_OP_MAX);
        // The custom mode keeps its own alpha blend: the keep-destination-alpha flag is the
        // table modes' only.
        EXPECT_EQ(t.SrcBlendAlpha, D3D11_BLEND_DEST_ALPHA);
        EXPECT_EQ(t.DestBlendAlpha, D3D11_BLEND_INV_DEST_ALPHA);
        EXPECT_EQ(t.BlendOpAlpha, D3D11_BLEND_OP_REV_SUBTRACT);
    }
    // Factors run from 0 to 10, so 11 is the first one outside. Out-of-range input gives 0, which
    // is not a Direct3D blend factor or operation and so cannot be mistaken for a result.
    EXPECT_EQ(D3D11CustomBlendFactor(11), 0);
    EXPECT_EQ(D3D11CustomBlendOperation(-1), 0);
}

// ---- Constant buffers ----

TEST_F(D3D11StateTest, ConstantsReachTheGpuOnlyWhenTheyChanged) {
    G_D3D11_ResendAllStates();
    context_->Reset();
    ASSERT_EQ(G_D3D11_ChangeFogColor(0x336699), 0);
    D3D11ConstantBuffer* lights =
        D3D11CommonConstantBuffers.buffers[kD3D11ConstantsLightMaterialFog];
    EXPECT_EQ(lights->dirty, 1);
    EXPECT_EQ(context_->Count("UpdateSubresource"), 0);  // writers touch only the image
    Commit();
    EXPECT_EQ(context_->Count("UpdateSubresource"), 1);
    EXPECT_EQ(lights->dirty, 0);
    auto* gpu = static_cast<ZiDaz::testing::FakeD3D11MemoryBuffer*>(lights->buffer);
    // Compares the image up to the end of the fog colour: it starts at 752 and its four floats end
    // at 768.
    EXPECT_EQ(std::memcmp(gpu->bytes.data(), lights->image, 768), 0);
    const float* fog = reinterpret_cast<const float*>(gpu->bytes.data() + 752);
    // The colour is read as 0xRRGGBB and scaled to 0 to 1: 0x33 is 51 and gives 0.2, 0x99 is 153
    // and gives 0.6. The input has no alpha, which is stored as 1.
    EXPECT_FLOAT_EQ(fog[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(fog[2], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(fog[3], 1.0f);
    Commit();
    EXPECT_EQ(context_->Count("UpdateSubresource"), 1);
}

// The model material's shade values reach the shaders beside the power: the material set-up
// leaves them in the front end's material parameter block, and the material's change sends the
// first three at 724. A change of the shade values alone is a new material; the same material
// and values again send nothing.
TEST_F(D3D11StateTest, TheMaterialsShadeValuesReachTheConstantsBesideThePower) {
    // A reference to the array, not a pointer, so that sizeof params below is the full 16 bytes.
    float(&params)[4] = MaterialParameterBlock;
    // This block is a global that the fixture does not save, so the test keeps the values and
    // writes them back at its end.
    const float kept[4] = {params[0], params[1], params[2], params[3]};
    const D3D11Material material = {{1, 1, 1, 1}, {}, {}, {}, 8.0f};
    const float first[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::memcpy(params, first, sizeof params);
    ASSERT_EQ(G_D3D11_ChangeMaterial(&material), 0);
    const float* constants = Image(kD3D11ConstantsLightMaterialFog, 720);
    // The power comes first, at 720, then three shade values. The fourth, 1.0, is absent because
    // just three are sent.
    EXPECT_EQ((std::vector<float>(constants, constants + 4)),
              (std::vector<float>{8.0f, 0.25f, 0.5f, 0.75f}));
    // The material passed next is the same one as before. The setter must compare the shade values
    // too, or this change would be taken for a repeat and lost.
    params[1] = 2.0f;
    ASSERT_EQ(G_D3D11_ChangeMaterial(&material), 0);
    EXPECT_FLOAT_EQ(constants[2], 2.0f);
    Commit();
    context_->Reset();
    ASSERT_EQ(G_D3D11_ChangeMaterial(&material), 0);
    Commit();
    EXPECT_EQ(context_->Count("UpdateSubresource"), 0);
    std::memcpy(params, kept, sizeof params);
}

TEST_F(D3D11StateTest, MatricesAreStoredTransposed) {
    Matrix4F m;
    // Each cell holds its own number, row * 4 + column, so a value in the image tells where it
    // came from: 9 is row 2, column 1.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(r * 4 + c);
    ASSERT_EQ(G_D3D11_ChangeWorldMatrix(&m), 0);
    ASSERT_EQ(G_D3D11_ChangeProjectionMatrix(&m), 0);
    const float* world = Image(kD3D11ConstantsMatrices, 176);
    // The first four floats are column 0 of the source: 0, 4, 8, 12. Three columns make 48 bytes,
    // so the world matrix ends at 176 + 48 = 224, the offset checked next.
    EXPECT_EQ((std::vector<float>(world, world + 12)),
              (std::vector<float>{0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14}));
    EXPECT_EQ(Image(kD3D11ConstantsMatrices, 224)[0], 0.0f);  // the fourth column is not written
    // The projection keeps all 16 floats, as its last cell shows. It cannot drop a column the way
    // the world matrix does, because a projection's fourth column produces w.
    EXPECT_EQ(Image(kD3D11ConstantsMatrices, 64)[15], 15.0f);
}

TEST_F(D3D11StateTest, FogThatStartsWhereItEndsStaysFinite) {
    D3D11StateCache.fogDensity = 1.0f;
    // Start and end are equal, so dividing by end minus start would divide by zero, and infinities
    // or NaNs would spread through the fog of every pixel.
    ASSERT_EQ(G_D3D11_ChangeFogRange(5.0f, 5.0f), 0);
    const float* fog = Image(kD3D11ConstantsLightMaterialFog, 736);
    EXPECT_TRUE(std::isfinite(fog[0]));
    EXPECT_TRUE(std::isfinite(fog[1]));
    ASSERT_EQ(G_D3D11_ChangeFogRange(0.0f, 4.0f), 0);
    // For a range of 0 to 4, the values fit end / (end - start) = 4 / 4 = 1 and -1 / (end - start)
    // = -0.25. A factor of 1 - 0.25 * distance is then 1 at the start and 0 at the end.
    EXPECT_FLOAT_EQ(fog[0], 1.0f);
    EXPECT_FLOAT_EQ(fog[1], -0.25f);
    EXPECT_FLOAT_EQ(fog[3], 2.7182817f);
}

TEST_F(D3D11StateTest, AConstantBufferMustBeAMultipleOf16Bytes) {
    // The set-up has already made buffers, so the checks compare with these starting counts and
    // not with zero.
    const int buffers = device_->Created("Buffer");
    const int listed = D3D11ConstantBufferList.count;
    // The size is refused before the device is asked, so neither the device's count nor the list
    // changes.
    EXPECT_EQ(G_D3D11_CreateConstantBuffer(20, 0), nullptr);
    EXPECT_NE(LogBytes().find("定数バッファのサイズは１６の倍数である必要があります"),
              std::string::npos);
    EXPECT_EQ(device_->Created("Buffer"), buffers);
    EXPECT_EQ(D3D11ConstantBufferList.count, listed);
    // A failed creation leaves the list's lock free: the next one goes through.
    device_->failing = {"Buffer"};
    EXPECT_EQ(G_D3D11_CreateConstantBuffer(32, 0), nullptr);
    device_->failing.clear();
    D3D11ConstantBuffer* b = G_D3D11_CreateConstantBuffer(32, 0);
    ASSERT_NE(b, nullptr);
    // New buffers go in at the head of the list, and the release below must unlink this one and
    // make the previous head current again. That is common buffer 6, the last one the set-up made.
    EXPECT_EQ(D3D11ConstantBufferList.head, b);
    EXPECT_EQ(D3D11ConstantBufferList.count, listed + 1);
    EXPECT_EQ(G_D3D11_ReleaseConstantBuffer(b), 0);
    EXPECT_EQ(D3D11ConstantBufferList.count, listed);
    EXPECT_EQ(D3D11ConstantBufferList.head, D3D11CommonConstantBuffers.buffers[6]);
}

TEST_F(D3D11StateTest, ReleasingABoundConstantBufferEmptiesItsSlots) {
    D3D11ConstantBuffer* b = G_D3D11_CreateConstantBuffer(64, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(G_D3D11_ChangeVertexConstantBuffers(3, 1, &b->buffer), 0);
    ASSERT_EQ(G_D3D11_SetPixelConstantBuffers(3, 1, &b), 0);
    // Slots 13 and 14 would be needed, but 13 is the last. The refusal must come before the array
    // is read, as it holds a single entry.
    EXPECT_EQ(G_D3D11_SetPixelConstantBuffers(13, 2, &b), -1);
    ASSERT_EQ(G_D3D11_ReleaseConstantBuffer(b), 0);
    // A stale pointer left here would be harmful: a later buffer created at the same address would
    // look already bound, and its bind would be skipped.
    EXPECT_EQ(D3D11StateCache.vertexConstantBuffers[3], nullptr);
    EXPECT_EQ(D3D11StateCache.pixelConstantBuffers[3], nullptr);
    // So the next bind of another buffer there reaches the context.
    context_->Reset();
    ID3D11Buffer* other = D3D11CommonConstantBuffers.buffers[3]->buffer;
    ASSERT_EQ(G_D3D11_ChangeVertexConstantBuffers(3, 1, &other), 0);
    EXPECT_EQ(context_->Count("VSSetConstantBuffers"), 1);
}

// ---- Common buffers ----

TEST_F(D3D11StateTest, CommonBuffersGrowWithHeadroom) {
    EXPECT_EQ(D3D11CommonBufferWidth(1), 16400);
    // Sizes are rounded up to 16 and get 16384 bytes of headroom: 1 becomes 16 + 16384 = 16400,
    // and 16401 becomes 16416 + 16384 = 32800.
    EXPECT_EQ(D3D11CommonBufferWidth(16401), 32800);
    ASSERT_EQ(G_D3D11_EnsureCommonVertexBuffer(1), 0);
    EXPECT_EQ(D3D11CommonBuffers.vertexBufferSize, 16400);
    ID3D11Buffer* first = D3D11CommonBuffers.vertexBuffer;
    // A request for exactly the current size still fits, so the same buffer stays. One byte more,
    // below, forces a new one.
    ASSERT_EQ(G_D3D11_EnsureCommonVertexBuffer(16400), 0);
    EXPECT_EQ(D3D11CommonBuffers.vertexBuffer, first);
    // Bound, it is unbound before it goes.
    ASSERT_EQ(G_D3D11_ChangeVertexBuffer(first, 28), 0);
    ASSERT_EQ(G_D3D11_EnsureCommonVertexBuffer(16401), 0);
    EXPECT_EQ(D3D11CommonBuffers.vertexBufferSize, 32800);
    EXPECT_EQ(D3D11StateCache.vertexBuffer, nullptr);
    EXPECT_EQ(static_cast<ZiDaz::testing::FakeD3D11Buffer*>(first)->releases, 1);
    // A failure is logged with the rounded size and leaves no buffer.
    device_->failing = {"Buffer"};
    EXPECT_EQ(G_D3D11_EnsureCommonIndexBuffer(100), -1);
    // The request of 100 rounds to 112, and the headroom makes it 16496, the size in the message.
    EXPECT_NE(LogBytes().find(
                  "汎用描画用のインデックスバッファの作成に失敗しました( サイズ 16496 byte )"),
              std::string::npos);
    EXPECT_EQ(D3D11CommonBuffers.indexBufferSize, 0);
}

TEST_F(D3D11StateTest, AVertexArrayIsCopiedAndDrawnInOneCall) {
    // Vertex type 1 is 28 bytes long, so three vertices take 84 bytes. Those after the first three
    // are zero.
    const std::uint8_t vertices[3 * 28] = {1, 2, 3};
    const std::uint16_t indices[3] = {0, 1, 2};
    ASSERT_EQ(G_D3D11_DrawIndexedVertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3,
                                             indices, 3, DXGI_FORMAT_R16_UINT, 0),
              0);
    EXPECT_EQ(context_->Count("DrawIndexed"), 1);
    EXPECT_EQ(context_->vertexStride, 28u);
    EXPECT_EQ(context_->indexFormat, DXGI_FORMAT_R16_UINT);
    // The vertices must arrive at the start of the shared buffer, which is larger than this array,
    // so the comparison covers just the array's length.
    auto* gpu =
        static_cast<ZiDaz::testing::FakeD3D11MemoryBuffer*>(D3D11CommonBuffers.vertexBuffer);
    EXPECT_EQ(std::memcmp(gpu->bytes.data(), vertices, sizeof(vertices)), 0);
    // An index format of another size would draw stale indices: refused.
    context_->Reset();
    EXPECT_EQ(G_D3D11_DrawIndexedVertexArray(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3,
                                             indices, 3, DXGI_FORMAT_R8_UINT, 0),
              -1);
    EXPECT_EQ(context_->Count("DrawIndexed"), 0);
    // Vertex type 9 is refused too. The type decides the stride, so without a known type the
    // array's size cannot be worked out.
    EXPECT_EQ(G_D3D11_DrawVertexArray(9, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices, 3, 0),
              -1);
}

}  // namespace
