// The stage-blend engine over a device that records every call: the blend modes' output-merger
// states, the alpha tests, the wipe and cross-fade set-ups, the texture-only rebind and the
// incremental send, and the constant stage programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsShader.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9StageBlend.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Source/Library/Main/Windows/FakeD3D9.h"

using namespace ZiDaz;

namespace {

// Null between tests, so Record drops whatever arrives then. The fixture points it at its own list
// in SetUp and takes it away in TearDown, before that list is destroyed.
std::vector<std::string>* gCalls = nullptr;

// Joins the name and its arguments with spaces, so Call("SS", 0, 5, 2) gives "SS 0 5 2". An
// argument of -1 counts as absent and leaves no trace, in the middle as well as at the end. A
// DWORD of 0xFFFFFFFF is still written out, since widening it to long long gives 4294967295 and
// not -1.
std::string Call(const char* name, long long a, long long b = -1, long long c = -1) {
    std::string s = name;
    for (long long v : {a, b, c})
        if (v != -1) s += " " + std::to_string(v);
    return s;
}

void Record(const std::string& s) {
    if (gCalls) gCalls->push_back(s);
}

// Turns the device calls that the tests look at into strings and reports success for each. A call
// it does not override goes to the fake base class and adds nothing to the list.
class RecordingDevice : public ZiDaz::testing::FakeDirect3DDevice9 {
  public:
    HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override {
        Record(Call("RS", s, v));
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD i, D3DSAMPLERSTATETYPE s, DWORD v) override {
        Record(Call("SS", i, s, v));
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD i, D3DTEXTURESTAGESTATETYPE s, DWORD v) override {
        Record(Call("TSS", i, s, v));
        return D3D_OK;
    }
    // Only the stage number is recorded, not the pointer. Tests that care which texture was bound
    // read it from the cache's stage records instead.
    HRESULT SetTexture(DWORD i, IDirect3DBaseTexture9*) override {
        Record(Call("Texture", i));
        return D3D_OK;
    }
    // Records 1 for a shader and 0 for null, so unbinding the shader also counts as a call.
    HRESULT SetPixelShader(IDirect3DPixelShader9* s) override {
        Record(Call("PixelShader", s != nullptr));
        return D3D_OK;
    }
    // Keeps the first register and the register count; the constant values themselves are not
    // recorded.
    HRESULT SetPixelShaderConstantF(UINT first, const float*, UINT n) override {
        Record(Call("PF", first, n));
        return D3D_OK;
    }
};

// Takes the vertex batch flush's place in the back-end table. Flushes land in the same list as the
// device calls, so a test that compares the whole list has to filter them out with DeviceCalls.
int RecordFlush(int) {
    Record("Flush");
    return 0;
}

// These three addresses point at no object. They serve only as distinct values to compare, and the
// recording device ignores the pointer it is given, so no test may dereference them.
IDirect3DTexture9* const kDrawTexture = reinterpret_cast<IDirect3DTexture9*>(0x100);
IDirect3DTexture9* const kOtherTexture = reinterpret_cast<IDirect3DTexture9*>(0x200);
IDirect3DTexture9* const kBlendTexture = reinterpret_cast<IDirect3DTexture9*>(0x300);

// Runs each test against global state it has saved, replaced and later puts back: back-end record,
// table slot 1, capability flags, target state and shadow map count. The state cache is the
// exception, as it is cleared at both ends and not restored.
class D3D9StageBlendTest : public ::testing::Test {
  protected:
    // All the saving comes first, because the lines after it overwrite the same globals. A new
    // global that a test changes needs a line here and one in TearDown.
    void SetUp() override {
        keptBackEnd_ = D3D9BackEnd;
        keptKind_ = GraphicsBackendKind;
        keptTable_ = GetGraphicsBackendTable(1);
        keptShaders_ = GraphicsSystemState.ShadersUsable;
        keptReverse_ = GraphicsSystemState.ReverseSubtractCapable;
        keptTarget_ = D3D9TargetState;
        keptShadowMaps_ = ShaderDrawState.ShadowMapUseCount;
        D3D9StateCache = {};
        G_D3D9_ResetShaderConstantSet(D3D9ShaderConstants, 1);
        D3D9BackEnd.textureStageCount = 8;
        D3D9BackEnd.stageTemporaryRegister = 1;
        D3D9BackEnd.deviceCaps.MaxAnisotropy = 16;
        GraphicsSystemState.ShadersUsable = 0;
        GraphicsSystemState.ReverseSubtractCapable = 0;
        D3D9TargetState.AlphaTarget = 0;
        ShaderDrawState.ShadowMapUseCount = 0;
        table_.FlushVertexBatch = &RecordFlush;
        SetGraphicsBackendTable(1, &table_);
        GraphicsBackendKind = 1;
        D3D9Api.device = &device_;
        gCalls = &calls_;
        // What the default-state set-up leaves.
        D3D9StateCacheData& c = D3D9StateCache;
        // -1 means that the front end has set no alpha test of its own; 0 would not say that, so
        // clearing the cache is not enough.
        c.alphaTestFunc = -1;
        c.blendGraphBorder = -1;
        c.stageSetupDirty = 1;
        c.zEnable = 0;
        // These are the cached arguments that the full-send test later expects to see on stage 1,
        // which its programme leaves alone.
        for (D3D9StageRecord& s : c.stages) {
            s.alphaOp = s.colorOp = D3DTOP_DISABLE;
            s.alphaArg1 = s.colorArg1 = D3DTA_TEXTURE;
            s.alphaArg2 = s.colorArg2 = D3DTA_DIFFUSE;
        }
    }
    // Recording stops and the device pointer is cleared first, since both refer to members that
    // die with the fixture. The table pointer must go back for the same reason: table_ is a member
    // too.
    void TearDown() override {
        gCalls = nullptr;
        D3D9Api.device = nullptr;
        D3D9StateCache = {};
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(1, keptTable_);
        D3D9BackEnd = keptBackEnd_;
        GraphicsSystemState.ShadersUsable = keptShaders_;
        GraphicsSystemState.ReverseSubtractCapable = keptReverse_;
        D3D9TargetState = keptTarget_;
        ShaderDrawState.ShadowMapUseCount = keptShadowMaps_;
    }
    // A fresh set-up for the next case of a table: what SetUp kept must stay what the test
    // started with, or the last TearDown would leave this fixture's table installed after it.
    void Restart() {
        TearDown();
        // SetUp does not empty calls_, so the list goes on growing over the cases of a table.
        SetUp();
    }
    // Works the set-up out again from the settings, as the draw preparation does.
    int Apply(int programmable = 0) {
        // Without this flag the engine would return -1 and do nothing when no texture change is
        // pending either. Raising it makes the engine work everything out again, but what it sends
        // still depends on what differs from the cache.
        D3D9StateCache.stageSetupDirty = 1;
        return G_D3D9_ApplyStageBlend(nullptr, 0, 0, programmable);
    }
    // Leaves out the flushes, so that a test can compare the exact device traffic without
    // depending on when a batch was flushed.
    std::vector<std::string> DeviceCalls() const {
        std::vector<std::string> out;
        for (const std::string& s : calls_)
            if (s != "Flush") out.push_back(s);
        return out;
    }

    RecordingDevice device_;
    std::vector<std::string> calls_;
    // Installed by address in SetUp, so it must stay alive until TearDown has put the kept table
    // back.
    GraphicsBackendTable table_{};
    D3D9BackEndRecord keptBackEnd_{};
    int keptKind_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
    int keptShaders_ = 0, keptReverse_ = 0, keptShadowMaps_ = 0;
    D3D9TargetStateData keptTarget_{};
};

// The settings of one case and the output-merger states it must end with.
struct MergerCase {
    const char* what;
    int mode;
    int reverseSubtract, alphaTarget;
    IDirect3DTexture9* texture;
    int texAlphaBlend;
    // The expected D3DBLEND and D3DBLENDOP values as plain numbers, colour first and then alpha; 5
    // and 6 are source alpha and its inverse, and operation 3 is reverse subtraction. -1 marks a
    // factor that must not be sent.
    int src, dest, op, srcAlpha, destAlpha, opAlpha, enable;
};

// Each row starts from a cleared cache, which is what makes an unsent factor visible as 0. With
// mode 0, blending is still switched on when the target has alpha or the texture's alpha is to be
// blended, as the four "none" rows show.
TEST_F(D3D9StageBlendTest, EachBlendModeEndsWithItsOutputMergerStates) {
    const MergerCase cases[] = {
        {"subtract without reverse subtraction", 3, 0, 0, nullptr, 0, 10, 1, 1, 8, 1, 1, 1},
        {"subtract with reverse subtraction", 3, 1, 0, nullptr, 0, 5, 2, 3, 5, 2, 3, 1},
        {"none", 0, 0, 0, nullptr, 0, -1, -1, 1, -1, -1, 1, 0},
        {"none into an alpha target", 0, 0, 1, nullptr, 0, 2, 1, 1, 2, 1, 1, 1},
        {"none into an alpha target, texture alpha blended", 0, 0, 1, kDrawTexture, 1, 5, 6, 1, 5,
         6, 1, 1},
        {"none, texture alpha blended", 0, 0, 0, kDrawTexture, 1, 5, 6, 1, 5, 6, 1, 1},
        {"add", 2, 0, 0, nullptr, 0, 5, 2, 1, 5, 2, 1, 1},
        {"multiply", 4, 0, 0, kDrawTexture, 0, 1, 3, 1, 1, 5, 1, 1},
    };
    for (const MergerCase& t : cases) {
        SCOPED_TRACE(t.what);
        Restart();
        // The settings must follow Restart, because SetUp sets both capability fields to 0 and
        // clears the cache.
        GraphicsSystemState.ReverseSubtractCapable = t.reverseSubtract;
        D3D9TargetState.AlphaTarget = t.alphaTarget;
        D3D9StateCache.blendMode = t.mode;
        D3D9StateCache.drawTexture = t.texture;
        D3D9StateCache.texAlphaBlend = t.texAlphaBlend;
        ASSERT_EQ(Apply(), 0);
        const D3D9StateCacheData& c = D3D9StateCache;
        // A factor of -1 is never sent: the cache keeps what it held (0 here).
        const auto sent = [](int v) { return v == -1 ? 0 : v; };
        EXPECT_EQ(c.srcBlend, sent(t.src));
        EXPECT_EQ(c.destBlend, sent(t.dest));
        EXPECT_EQ(c.blendOp, t.op);
        EXPECT_EQ(c.srcBlendAlpha, sent(t.srcAlpha));
        EXPECT_EQ(c.destBlendAlpha, sent(t.destAlpha));
        EXPECT_EQ(c.blendOpAlpha, t.opAlpha);
        EXPECT_EQ(c.alphaBlendEnable, t.enable);
    }
}

// Both programs pass the vertex colour through, but by different arguments: selecting argument 1
// shows the special program and argument 2 the ordinary one. The capability changes between the
// two calls without a restart, so the second call must choose its program anew.
TEST_F(D3D9StageBlendTest, UntexturedSubtractUsesItsOwnProgramOnlyWithoutReverseSubtraction) {
    D3D9StateCache.blendMode = 3;
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(D3D9StateCache.stages[0].colorOp, D3DTOP_SELECTARG1);
    EXPECT_EQ(D3D9StateCache.stages[0].colorArg1, static_cast<std::int16_t>(D3DTA_DIFFUSE));
    GraphicsSystemState.ReverseSubtractCapable = 1;
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(D3D9StateCache.stages[0].colorOp, D3DTOP_SELECTARG2);
    EXPECT_EQ(D3D9StateCache.stages[0].colorArg2, static_cast<std::int16_t>(D3DTA_DIFFUSE));
    EXPECT_EQ(D3D9StateCache.batchKind, 0);
}

// The six codes are source, destination and operation for colour, then the same three for alpha.
// In the first set 4 becomes source alpha, 5 its inverse and 0 addition, for both halves.
TEST_F(D3D9StageBlendTest, CustomCodesGoThroughTheFactorMap) {
    D3D9StateCacheData& c = D3D9StateCache;
    c.blendMode = kD3D9BlendCustomMode;
    c.blendCustomEnable = 1;
    const int codes[6] = {4, 5, 0, 4, 5, 0};
    std::copy(codes, codes + 6, c.blendCustom);
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(c.srcBlend, D3DBLEND_SRCALPHA);
    EXPECT_EQ(c.destBlend, D3DBLEND_INVSRCALPHA);
    EXPECT_EQ(c.blendOp, D3DBLENDOP_ADD);
    EXPECT_EQ(c.srcBlendAlpha, D3DBLEND_SRCALPHA);
    EXPECT_EQ(c.destBlendAlpha, D3DBLEND_INVSRCALPHA);
    EXPECT_EQ(c.blendOpAlpha, D3DBLENDOP_ADD);
    EXPECT_EQ(c.alphaBlendEnable, 1);
    // Destination colour and alpha sit after the source factors' inverses; an operation code
    // beyond max, or any code beyond the map, leaves the state as it was.
    const int other[6] = {6, 8, 2, 99, -1, 9};
    std::copy(other, other + 6, c.blendCustom);
    // The enable state follows this flag and not the codes: the colour codes are still applied
    // below while blending goes off.
    c.blendCustomEnable = 0;
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(c.srcBlend, D3DBLEND_DESTCOLOR);
    EXPECT_EQ(c.destBlend, D3DBLEND_DESTALPHA);
    EXPECT_EQ(c.blendOp, D3DBLENDOP_REVSUBTRACT);
    EXPECT_EQ(c.srcBlendAlpha, D3DBLEND_SRCALPHA);
    EXPECT_EQ(c.destBlendAlpha, D3DBLEND_INVSRCALPHA);
    EXPECT_EQ(c.blendOpAlpha, D3DBLENDOP_ADD);
    EXPECT_EQ(c.alphaBlendEnable, 0);
}

// A frontFunction of -1 means the front end asks for no test. The last three fields are the
// expected enable flag, reference and compare function.
struct AlphaTestCase {
    const char* what;
    int mode, texAlphaTest, frontFunction, frontReference;
    int enable, reference, function;
};

// A test set by the front end comes before the engine's own choice: the last row ends with LESS
// and 90 although its texture flag and blend mode are both set. Otherwise the texture flag gives
// "greater than 16", and mode 1 gives "greater than 0", which drops only fully transparent pixels.
// Where no test is wanted, reference and function are expected at the 0 they start from.
TEST_F(D3D9StageBlendTest, TexturedDrawsChooseTheirAlphaTest) {
    const AlphaTestCase cases[] = {
        {"texture alpha test", 0, 1, -1, 0, 1, 16, D3DCMP_GREATER},
        {"blending with the test column", 1, 0, -1, 0, 1, 0, D3DCMP_GREATER},
        {"blending without the test column", 4, 0, -1, 0, 0, 0, 0},
        {"no blending, no test", 0, 0, -1, 0, 0, 0, 0},
        {"the front end's own test wins", 1, 1, D3DCMP_LESS, 90, 1, 90, D3DCMP_LESS},
    };
    for (const AlphaTestCase& t : cases) {
        SCOPED_TRACE(t.what);
        Restart();
        // Taking the reference once is enough for the whole case: Restart assigns to the global in
        // place, so its address does not change.
        D3D9StateCacheData& c = D3D9StateCache;
        c.drawTexture = kDrawTexture;
        c.blendMode = t.mode;
        c.texAlphaTest = t.texAlphaTest;
        c.alphaTestFunc = t.frontFunction;
        c.alphaTestRef = t.frontReference;
        ASSERT_EQ(Apply(), 0);
        EXPECT_EQ(c.alphaTestEnable, t.enable);
        EXPECT_EQ(c.alphaRef, t.reference);
        EXPECT_EQ(c.alphaFunc, t.function);
        EXPECT_EQ(c.batchKind, 1);
        EXPECT_EQ(c.stages[0].texture, kDrawTexture);
    }
}

// border and range are the inputs, the rest is expected. factorAlpha is the top byte of the
// texture factor, which stage 0 adds to or subtracts from the blend value.
struct WipeCase {
    const char* what;
    int border, range;
    int skip, stage0AlphaOp, factorAlpha, stage1AlphaOp, blending, test;
};

// A soft wipe shifts the blend value by the factor and then scales it, and the result saturates.
// With range 64 at border 0, even a blend value of 0 gives (0 + 64) * 4 = 256, so everything is
// opaque. At border 255, subtracting 255 leaves 0 everywhere, so the draw is skipped. Narrower
// ranges need the larger multiplier: 4 for 64, 2 for 128 and 1 for 200.
TEST_F(D3D9StageBlendTest, AWipeTurnsBorderAndRangeIntoTheFactorAndTheStageOperations) {
    const WipeCase cases[] = {
        {"range 64 at 0", 0, 64, 0, D3DTOP_ADD, 64, D3DTOP_MODULATE4X, 1, 0},
        {"range 64 at 255", 255, 64, 1, D3DTOP_SUBTRACT, 255, D3DTOP_MODULATE4X, 1, 0},
        // t = 768 - 128 * 768 / 255 = 383, below 512: 255 - 383 * 255 / 512 = 65.
        {"range 128 at 128", 128, 128, 0, D3DTOP_SUBTRACT, 65, D3DTOP_MODULATE2X, 1, 0},
        {"range 200 at 0", 0, 200, 0, D3DTOP_ADD, 255, D3DTOP_MODULATE, 1, 0},
        {"sharp border", 100, 1, 0, D3DTOP_MODULATE, 0, D3DTOP_MODULATE, 0, 1},
    };
    for (const WipeCase& t : cases) {
        SCOPED_TRACE(t.what);
        Restart();
        D3D9StateCacheData& c = D3D9StateCache;
        c.drawTexture = kDrawTexture;
        c.blendTexture = kBlendTexture;
        c.blendGraphKind = 1;
        c.blendGraphBorder = t.border;
        c.blendGraphRange = t.range;
        ASSERT_EQ(Apply(), 0);
        EXPECT_EQ(c.skipDraw, t.skip);
        EXPECT_EQ(c.stages[0].alphaOp, t.stage0AlphaOp);
        EXPECT_EQ(c.stages[1].alphaOp, t.stage1AlphaOp);
        EXPECT_EQ(static_cast<int>(c.textureFactor >> 24), t.factorAlpha);
        // Only the alpha byte carries the wipe; the colour bytes must stay white for every border
        // and range.
        EXPECT_EQ(c.textureFactor & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(c.alphaBlendEnable, t.blending);
        EXPECT_EQ(c.alphaTestEnable, t.test);
        // Reference and function matter only when the test is on, which here is the sharp border.
        // With border 100, a pixel is drawn when its alpha reaches 100 or more.
        if (t.test) {
            EXPECT_EQ(c.alphaRef, t.border);
            EXPECT_EQ(c.alphaFunc, D3DCMP_GREATEREQUAL);
        }
        EXPECT_EQ(c.stages[0].texture, kBlendTexture);
        EXPECT_EQ(c.stages[1].texture, kDrawTexture);
        EXPECT_EQ(c.batchKind, 2);
        // A soft border is scaled against the white specular colour and saturated before a
        // stage of its own weighs it by the vertex alpha (the draw's opacity); a sharp border is
        // cut by the alpha test of the blend value times the vertex alpha.
        const int soft = t.range > 1;
        EXPECT_EQ(c.stages[1].alphaArg1, D3DTA_CURRENT);
        EXPECT_EQ(c.stages[1].alphaArg2, soft ? D3DTA_SPECULAR : D3DTA_DIFFUSE);
        EXPECT_EQ(c.stages[2].alphaOp, soft ? D3DTOP_MODULATE : D3DTOP_DISABLE);
        if (soft) {
            EXPECT_EQ(c.stages[2].alphaArg1, D3DTA_CURRENT);
            EXPECT_EQ(c.stages[2].alphaArg2, D3DTA_DIFFUSE);
            EXPECT_EQ(c.stages[2].colorOp, D3DTOP_SELECTARG1);
            EXPECT_EQ(c.stages[2].colorArg1, D3DTA_CURRENT);
        }
    }
}

// The border past every value draws nothing, and only that wipe: the next set-up, a plain
// textured draw here, draws again.
TEST_F(D3D9StageBlendTest, AWipeThatDrawsNothingLeavesTheNextDrawsAlone) {
    D3D9StateCacheData& c = D3D9StateCache;
    c.drawTexture = kDrawTexture;
    c.blendTexture = kBlendTexture;
    c.blendGraphKind = 1;
    c.blendGraphBorder = 255;
    c.blendGraphRange = 64;
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(c.skipDraw, 1);
    // Removing the blend texture is enough to leave the wipe. Kind, border and range keep their
    // old values here, so they must have no effect without it.
    c.blendTexture = nullptr;
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(c.skipDraw, 0);
}

// When the draw texture's alpha takes part, stage 1 has no texture and the graph moves from stage
// 1 to stage 2, because its alpha needs a stage of its own after the wipe value.
TEST_F(D3D9StageBlendTest, AWipeOfTextureAlphaPutsTheGraphInStageTwo) {
    D3D9StateCacheData& c = D3D9StateCache;
    c.drawTexture = kDrawTexture;
    c.blendTexture = kBlendTexture;
    c.blendGraphKind = 1;
    c.blendGraphBorder = 0;
    c.blendGraphRange = 1;
    c.texAlphaBlend = 1;
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(c.stages[0].texture, kBlendTexture);
    EXPECT_EQ(c.stages[1].texture, nullptr);
    EXPECT_EQ(c.stages[2].texture, kDrawTexture);
    // A border at 0 with texture alpha still keeps fully transparent texels out.
    EXPECT_EQ(c.alphaRef, 1);
}

// Kind 0 is the cross-fade. Its ratio becomes the alpha of the texture factor, so 0x40 gives
// 0x40FFFFFF and weighs the two textures about one quarter to three quarters.
TEST_F(D3D9StageBlendTest, ABlendTextureTakesTheFixedFunctionPathEvenWithShaders) {
    GraphicsSystemState.ShadersUsable = 1;
    D3D9StateCacheData& c = D3D9StateCache;
    c.drawTexture = kDrawTexture;
    c.blendTexture = kBlendTexture;
    c.blendGraphKind = 0;
    c.blendGraphRatio = 0x40;
    // Set to something other than null beforehand, so that the check below proves the engine
    // cleared it rather than found it empty.
    c.pixelShader = reinterpret_cast<IDirect3DPixelShader9*>(0x10);
    ASSERT_EQ(Apply(1), 0);
    EXPECT_EQ(c.pixelShader, nullptr);
    EXPECT_EQ(c.stages[1].colorOp, D3DTOP_BLENDFACTORALPHA);
    EXPECT_EQ(c.textureFactor, 0x40FFFFFFu);
    EXPECT_EQ(c.stages[0].texture, kBlendTexture);
    EXPECT_EQ(c.stages[1].texture, kDrawTexture);
}

// Draw mode 1 asks for linear filtering. Repeating the same set-up sends no filter, but a
// different stage count must send it to all 16 samplers, not just to the stages in use, and leave
// refreshAll lowered.
TEST_F(D3D9StageBlendTest, ANewStageCountSendsTheSamplerFiltersAgain) {
    D3D9StateCache.drawMode = 1;
    D3D9StateCache.drawTexture = kDrawTexture;
    ASSERT_EQ(Apply(), 0);
    calls_.clear();
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), Call("SS", 0, D3DSAMP_MAGFILTER, 2)), 0);
    // A cross-fade uses more stages than a plain textured draw.
    D3D9StateCache.blendTexture = kBlendTexture;
    ASSERT_EQ(Apply(), 0);
    for (int s = 0; s < 16; ++s)
        EXPECT_NE(std::find(calls_.begin(), calls_.end(),
                            Call("SS", s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR)),
                  calls_.end())
            << s;
    EXPECT_EQ(D3D9StateCache.refreshAll, 0);
}

// Factors of zero for the source and one for the destination give alpha = source * 0 + destination
// * 1, so the target's alpha survives the draw while colour blends as mode 1 says.
TEST_F(D3D9StageBlendTest, KeepingTheDestinationAlphaBlendsAlphaSeparately) {
    D3D9StateCache.blendMode = 1;
    D3D9StateCache.keepDestAlpha = 1;
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(D3D9StateCache.separateAlpha, 1);
    EXPECT_EQ(D3D9StateCache.srcBlendAlpha, D3DBLEND_ZERO);
    EXPECT_EQ(D3D9StateCache.destBlendAlpha, D3DBLEND_ONE);
    EXPECT_EQ(D3D9StateCache.blendOpAlpha, D3DBLENDOP_ADD);
}

// Shows that the cache does the filtering: Apply raises the dirty flag both times, yet the second
// run finds every value equal and sends nothing. A state written to the device without updating
// the cache would break this.
TEST_F(D3D9StageBlendTest, ASecondApplyOfTheSameSettingsSendsNothing) {
    D3D9StateCacheData& c = D3D9StateCache;
    c.drawTexture = kDrawTexture;
    c.blendMode = 1;
    c.diffuseModulation = 1;
    ASSERT_EQ(Apply(), 0);
    EXPECT_FALSE(DeviceCalls().empty());
    calls_.clear();
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(DeviceCalls(), std::vector<std::string>{});
    // Going back to an untextured draw unbinds the texture it no longer reads.
    c.drawTexture = nullptr;
    ASSERT_EQ(Apply(), 0);
    EXPECT_NE(std::find(calls_.begin(), calls_.end(), Call("Texture", 0)), calls_.end());
    EXPECT_EQ(c.stages[0].texture, nullptr);
}

TEST_F(D3D9StageBlendTest, ATextureChangeAloneOnlyRebindsTextures) {
    D3D9StateCacheData& c = D3D9StateCache;
    c.drawTexture = kDrawTexture;
    c.blendMode = 1;
    ASSERT_EQ(Apply(), 0);
    calls_.clear();
    c.drawTexture = kOtherTexture;
    // The flags are set by hand and the engine is called directly, because Apply would raise the
    // dirty flag and cause a full set-up. The earlier Apply has already lowered that flag.
    c.texturesOnly = 1;
    c.stateChanged = 0;
    EXPECT_EQ(G_D3D9_ApplyStageBlend(nullptr, 0, 0, 1), 0);
    // The texture goes to stage 0 and to the first vertex texture sampler as well, and no other
    // state is touched.
    const std::vector<std::string> expected = {Call("Texture", 0),
                                               Call("Texture", D3DVERTEXTEXTURESAMPLER0)};
    EXPECT_EQ(DeviceCalls(), expected);
    EXPECT_EQ(c.stages[0].texture, kOtherTexture);
    EXPECT_EQ(c.texturesOnly, 0);
    EXPECT_EQ(c.stateChanged, 1);
    // With neither flag raised there is nothing to do.
    EXPECT_EQ(G_D3D9_ApplyStageBlend(nullptr, 0, 0, 1), -1);
}

// The call fails before it changes anything: the dirty flag stays up, so the set-up is still
// pending, and not even a flush is recorded.
TEST_F(D3D9StageBlendTest, WithoutADeviceNothingIsChanged) {
    D3D9Api.device = nullptr;
    D3D9StateCache.blendMode = 1;
    EXPECT_EQ(Apply(), -1);
    EXPECT_EQ(D3D9StateCache.stageSetupDirty, 1);
    EXPECT_TRUE(calls_.empty());
}

// A caller's record bypasses the blend modes. Its -1 fields are not sent, and afterwards the dirty
// and texture flags are up, so the next ordinary draw works out its own set-up again instead of
// keeping the caller's.
TEST_F(D3D9StageBlendTest, AUserRecordIsSentAsGivenAndLeavesWhatItMarksUnchanged) {
    D3D9UserBlendInfo info{};
    info.alphaTestEnable = 1;
    info.alphaRef = 7;
    info.alphaFunc = D3DCMP_GREATER;
    info.alphaBlendEnable = 1;
    info.textureFactor = 0xFFFFFFFF;
    info.srcBlend = D3DBLEND_ONE;
    info.destBlend = -1;
    info.blendOp = D3DBLENDOP_ADD;
    info.srcBlendAlpha = info.destBlendAlpha = info.blendOpAlpha = -1;
    info.stageCount = 1;
    // The fields run texture, coordinate index, result argument, then argument 1, argument 2 and
    // operation for alpha, and the same three for colour. The texture is stored as an integer that
    // can carry a pointer or a handle.
    info.stages[0] = {reinterpret_cast<std::intptr_t>(kDrawTexture),
                      0,
                      0,
                      D3DTA_TEXTURE,
                      -1,
                      D3DTOP_SELECTARG1,
                      D3DTA_TEXTURE,
                      -1,
                      D3DTOP_SELECTARG1};
    ASSERT_EQ(G_D3D9_ChangeUserBlend(&info, 1, 0, 0), 0);
    // A copy taken here, so the later call with the bad handle does not affect the checks.
    const std::vector<std::string> calls = DeviceCalls();
    const auto sent = [&](const std::string& s) {
        return std::find(calls.begin(), calls.end(), s) != calls.end();
    };
    EXPECT_TRUE(sent(Call("RS", D3DRS_ALPHAREF, 7)));
    EXPECT_TRUE(sent(Call("RS", D3DRS_SRCBLEND, D3DBLEND_ONE)));
    EXPECT_TRUE(sent(Call("Texture", 0)));
    for (const std::string& s : calls) {
        // Looks for a string that begins with this state. Call leaves out the value, and the added
        // space stops "RS 20" from also matching a state such as "RS 200".
        EXPECT_NE(s.rfind(Call("RS", D3DRS_DESTBLEND) + " ", 0), 0u) << s;
        // The caller keeps its shader and stage operations.
        EXPECT_NE(s.rfind(Call("TSS", 0, D3DTSS_COLOROP) + " ", 0), 0u) << s;
        EXPECT_EQ(s.find("PixelShader"), std::string::npos) << s;
    }
    EXPECT_EQ(D3D9StateCache.stages[0].texture, kDrawTexture);
    EXPECT_EQ(D3D9StateCache.stageSetupDirty, 1);
    EXPECT_EQ(D3D9StateCache.texturesOnly, 1);
    // Handles that name nothing leave their stage empty.
    info.stages[0].texture = 12345;
    ASSERT_EQ(G_D3D9_ApplyStageBlend(&info, 1, 1, 0), 0);
    EXPECT_EQ(D3D9StateCache.stages[0].texture, nullptr);
}

// After Apply the cache already equals these settings, so an incremental send would be silent. The
// resend has to ignore that, as a reset device no longer holds what the cache says.
TEST_F(D3D9StageBlendTest, ResendingAllStatesSendsTheBlendSetUpWhateverTheCacheHolds) {
    D3D9StateCache.blendMode = 1;
    ASSERT_EQ(Apply(), 0);
    calls_.clear();
    G_D3D9_ResendAllStates();
    const std::vector<std::string> expected = {Call("RS", D3DRS_ALPHABLENDENABLE, 1),
                                               Call("RS", D3DRS_SRCBLEND, D3DBLEND_SRCALPHA),
                                               Call("TSS", 0, D3DTSS_COLOROP, D3DTOP_SELECTARG2)};
    for (const std::string& s : expected)
        EXPECT_NE(std::find(calls_.begin(), calls_.end(), s), calls_.end()) << s;
}

// A fresh or reset device holds its own defaults (argument 2 of every stage is the current
// colour), not what the cache starts with: the full send puts every field of the stages it
// processes on the device, those the programme leaves alone (-1) from the cache, so that a later
// programme wanting the cached value can rely on "equal, not sent".
TEST_F(D3D9StageBlendTest, AFullSendPutsTheCachedValueOfEveryFieldOnTheDevice) {
    D3D9StateCache.blendMode = 1;
    D3D9StateCache.drawTexture = kDrawTexture;
    ASSERT_EQ(Apply(), 0);
    calls_.clear();
    G_D3D9_ResendAllStates();
    // The textured programme has one stage; the disabling record after it leaves every
    // argument to the cache.
    for (const std::string& s : {Call("TSS", 1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE),
                                 Call("TSS", 1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE),
                                 Call("TSS", 1, D3DTSS_COLORARG1, D3DTA_TEXTURE),
                                 Call("TSS", 1, D3DTSS_COLORARG2, D3DTA_DIFFUSE),
                                 Call("TSS", 1, D3DTSS_RESULTARG, D3DTA_CURRENT)})
        EXPECT_NE(std::find(calls_.begin(), calls_.end(), s), calls_.end()) << s;
    // An incremental send leaves the fields alone.
    calls_.clear();
    ASSERT_EQ(Apply(), 0);
    EXPECT_EQ(
        std::find(calls_.begin(), calls_.end(), Call("TSS", 1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE)),
        calls_.end());
}

// ---- The stage programs ----

D3D9BlendStage Stage(int colorOp, int colorArg1, int colorArg2, int alphaOp, int alphaArg1,
                     int alphaArg2, int coordinates = 0) {
    const auto s = [](int v) { return static_cast<std::int16_t>(v); };
    return {0,
            coordinates,
            0,
            s(alphaArg1),
            s(alphaArg2),
            s(alphaOp),
            s(colorArg1),
            s(colorArg2),
            s(colorOp)};
}

// Compares every field but the texture, which a program does not carry; the test over all programs
// checks that it is 0.
void ExpectStage(const D3D9BlendStage& got, const D3D9BlendStage& want) {
    EXPECT_EQ(got.texCoordIndex, want.texCoordIndex);
    EXPECT_EQ(got.resultArg, want.resultArg);
    EXPECT_EQ(got.colorOp, want.colorOp);
    EXPECT_EQ(got.colorArg1, want.colorArg1);
    EXPECT_EQ(got.colorArg2, want.colorArg2);
    EXPECT_EQ(got.alphaOp, want.alphaOp);
    EXPECT_EQ(got.alphaArg1, want.alphaArg1);
    EXPECT_EQ(got.alphaArg2, want.alphaArg2);
}

TEST(D3D9StagePrograms, ProgramsAreBuiltByTheirRules) {
    const int T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR,
              S = D3DTA_SPECULAR;
    {
        SCOPED_TRACE("plain texture modulated by the vertex colour");
        // Alpha selects argument 2, the vertex alpha, so the texture's own alpha has no effect and
        // argument 1 can stay at -1.
        const D3D9StageProgram& p = D3D9StageProgramAt(D3D9StageProgramIndex(0, 1, 1, 0, 0));
        ASSERT_EQ(p.stageCount, 1);
        ExpectStage(p.stages[0], Stage(D3DTOP_MODULATE, T, D, D3DTOP_SELECTARG2, -1, D));
    }
    {
        SCOPED_TRACE("wipe of a texture with alpha, blending on");
        // Follow the alpha with a blend value of 100, a factor of 64, a texture alpha of 128 and
        // an opaque vertex: stage 0 gives 164, stage 1 multiplies by white specular and keeps it,
        // stage 2 gives 164 * 128 / 255 = 82, and stage 3 leaves 82. Stages 1 and 2 read the
        // second coordinate set, index 1.
        const D3D9StageProgram& p = D3D9StageProgramAt(D3D9StageProgramIndex(1, 1, 0, 2, 0));
        ASSERT_EQ(p.stageCount, 4);
        ExpectStage(p.stages[0], Stage(D3DTOP_SELECTARG2, -1, D, D3DTOP_ADD, T, F));
        ExpectStage(p.stages[1], Stage(D3DTOP_SELECTARG1, C, -1, D3DTOP_MODULATE, S, C, 1));
        ExpectStage(p.stages[2], Stage(D3DTOP_SELECTARG1, T, -1, D3DTOP_MODULATE, T, C, 1));
        ExpectStage(p.stages[3], Stage(D3DTOP_SELECTARG1, C, -1, D3DTOP_MODULATE, D, C));
    }
    {
        SCOPED_TRACE("premultiplied alpha, modulated and blended");
        // The second stage multiplies the colour by the vertex alpha copied into all channels,
        // since premultiplied colour must fade along with its opacity. A colour of 200 at vertex
        // alpha 128 becomes 200 * 128 / 255 = 100.
        const D3D9StageProgram& p = D3D9StageProgramAt(D3D9StageProgramIndex(0, 1, 1, 0, 4));
        ASSERT_EQ(p.stageCount, 2);
        ExpectStage(p.stages[0], Stage(D3DTOP_MODULATE, T, D, D3DTOP_SELECTARG2, -1, D));
        ExpectStage(p.stages[1],
                    Stage(D3DTOP_MODULATE, C, D | D3DTA_ALPHAREPLICATE, D3DTOP_SELECTARG1, C, -1));
    }
    {
        SCOPED_TRACE("multiply-alpha cross-fade has no stages");
        EXPECT_EQ(D3D9StageProgramAt(D3D9StageProgramIndex(2, 1, 1, 1, 1)).stageCount, 0);
    }
}

// Walks the whole table. No stage before the end may be disabled, because Direct3D stops at the
// first stage whose colour operation is disabled and would ignore those after it.
TEST(D3D9StagePrograms, EveryProgramEndsWithTheDisablingRecord) {
    for (int i = 0; i < kD3D9StagePrograms; ++i) {
        SCOPED_TRACE(i);
        const D3D9StageProgram& p = D3D9StageProgramAt(i);
        ASSERT_GE(p.stageCount, 0);
        // The terminating record sits at index stageCount, so a program of 6 stages needs room for
        // 7 records. These assertions also keep the reads below within that bound.
        ASSERT_LE(p.stageCount, 6);
        for (int s = 0; s < p.stageCount; ++s) {
            EXPECT_EQ(p.stages[s].texture, 0);
            EXPECT_EQ(p.stages[s].resultArg, 0);
            EXPECT_NE(p.stages[s].colorOp, D3DTOP_DISABLE);
            EXPECT_NE(p.stages[s].alphaOp, D3DTOP_DISABLE);
        }
        const D3D9BlendStage& end = p.stages[p.stageCount];
        EXPECT_EQ(end.colorOp, D3DTOP_DISABLE);
        EXPECT_EQ(end.alphaOp, D3DTOP_DISABLE);
        // Everything but the two operations is -1 in this record, so an incremental send leaves
        // those fields alone and a full send fills them from the cache.
        EXPECT_EQ(end.colorArg1, -1);
        EXPECT_EQ(end.alphaArg2, -1);
        EXPECT_EQ(end.texCoordIndex, -1);
        EXPECT_EQ(end.resultArg, -1);
    }
}

}  // namespace
