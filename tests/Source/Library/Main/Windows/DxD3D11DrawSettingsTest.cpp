// The Direct3D 11 draw settings over a stand-in device: the 2D shader choice picks the blend, alpha
// test, factor colour and table entry each combination of settings calls for; the draw-setting
// setters draw what is pending once before a change and never otherwise; and applying the front
// end's settings reaches the state cache (keyed graphs blended or cut, depth writes, clamped
// samplers, culling) without touching anything when nothing changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxHandle.h"
#include "Main/DxMaterialParams.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxD3D11Targets.h"
#include "Source/Library/Main/LogCapture.h"
#include "Source/Library/Main/Windows/FakeD3D11.h"

using namespace ZiDaz;
using ZiDaz::testing::CountingD3D11Context;
using ZiDaz::testing::CountingD3D11Device;

namespace {

// Kept as plain ints because the choice and the state cache hold the comparison function in int
// fields.
constexpr int kGreater = D3D11_COMPARISON_GREATER;
constexpr int kGreaterEqual = D3D11_COMPARISON_GREATER_EQUAL;
constexpr int kLess = D3D11_COMPARISON_LESS;

// ---- The choice on its own ----

D3D11BaseShaderInputs Untextured(int mode) {
    D3D11BaseShaderInputs in{};
    in.blendMode = mode;
    // -1 in both fields means that the draw asks for no alpha test of its own, which leaves the
    // choice free to add one. A reference of 0 would be a real test value.
    in.alphaTestMode = -1;
    in.alphaTestRef = -1;
    return in;
}

D3D11BaseShaderInputs Textured(int mode) {
    D3D11BaseShaderInputs in = Untextured(mode);
    in.textured = 1;
    return in;
}

// The graph mode selects how the second picture is used: 0 cross-fades, 1 wipes along a border,
// and 2 takes the alpha of the blend graph.
D3D11BaseShaderInputs WithBlendGraph(int mode, int graphMode) {
    D3D11BaseShaderInputs in = Textured(mode);
    in.blendTexture = 1;
    in.blendGraphMode = graphMode;
    return in;
}

// The cases fill this by position, so a field added or moved here shifts the meaning of every
// number in the table below.
struct ChoiceCase {
    const char* what;
    D3D11BaseShaderInputs in;
    int blendMode;
    // With no test the expected function is still GREATER, with reference -1. nonDefault is 1 just
    // when the function is something other than GREATER, and it becomes the N bit of the index.
    int alphaTestOn, alphaFunc, alphaRef, nonDefault;
    // Tells which of two shader tables the index refers to; the same index means different shaders
    // in the two.
    int untextured, index;
    // 0 for untextured draws, 1 for a texture alone and 2 when a blend texture is used with it.
    int batchVariant;
};

// Takes the inputs by value and returns the changed copy, so a case can adjust a single field
// inside the table's initialiser.
template <typename F>
D3D11BaseShaderInputs With(D3D11BaseShaderInputs in, F change) {
    change(in);
    return in;
}

// The textured index is B * 56 + family * 8 + V * 4 + P * 2 + N, where 56 is seven families of
// eight entries. P is 1 for a plain draw and drops to 0 when the graph is keyed or alpha blended,
// or when depth is on. No device is needed, as the choice works from its inputs alone.
TEST(D3D11BaseShaderChoice, EachSettingPicksItsBlendAlphaTestAndTableEntry) {
    const ChoiceCase cases[] = {
        // Untextured: table A, family * 2 + N.
        {"untextured none", Untextured(DX_BLEND_NONE), 0, 0, kGreater, -1, 0, 1, 0, 0},
        {"untextured subtract draws reverse subtract", Untextured(DX_BLEND_SUBTRACT), 16, 0,
         kGreater, -1, 0, 1, 0, 0},
        {"untextured multiply alpha: family 1", Untextured(DX_BLEND_MULTIPLY_ALPHA), 11, 0,
         kGreater, -1, 0, 1, 2, 0},
        {"untextured with a LESS test: N 1",
         With(Untextured(DX_BLEND_ALPHA),
              [](auto& in) {
                  // LESS is not the default function, so N becomes 1 and the index moves from 0 to
                  // 1. The GREATER test in the next case keeps N at 0, whatever its reference.
                  in.alphaTestMode = kLess;
                  in.alphaTestRef = 100;
              }),
         1, 1, kLess, 100, 1, 1, 1, 0},
        {"untextured with a GREATER test: N 0",
         With(Untextured(DX_BLEND_PMA_ADD),
              [](auto& in) {
                  in.alphaTestMode = kGreater;
                  in.alphaTestRef = 7;
              }),
         18, 1, kGreater, 7, 0, 1, 4 * 2, 0},
        {"untextured none on an alpha target draws source copy",
         With(Untextured(DX_BLEND_NONE), [](auto& in) { in.alphaTarget = 1; }), 14, 0, kGreater, -1,
         0, 1, 0, 0},
        // Textured without blend texture: B 0, family * 8 + V * 4 + P * 2 + N.
        {"plain graph", Textured(DX_BLEND_NONE), 0, 0, kGreater, -1, 0, 0, 2, 1},
        {"graph with alpha blended",
         With(Textured(DX_BLEND_NONE), [](auto& in) { in.alphaBlend = 1; }), 1, 1, kGreater, 0, 0,
         0, 0, 1},
        {"alpha image on an alpha target, not blended",
         With(Textured(DX_BLEND_NONE), [](auto& in) { in.alphaTarget = 1; }), 14, 0, kGreater, -1,
         0, 0, 2, 1},
        {"keyed graph cut at 16",
         With(Textured(DX_BLEND_NONE), [](auto& in) { in.colorKeyTest = 1; }), 0, 1, kGreater, 16,
         0, 0, 0, 1},
        {"add tests alpha above 0", Textured(DX_BLEND_ADD), 2, 1, kGreater, 0, 0, 0, 2, 1},
        {"multiply does not test", Textured(DX_BLEND_MULTIPLY), 4, 0, kGreater, -1, 0, 0, 2, 1},
        {"invert source: family 2", Textured(DX_BLEND_INVERT_SOURCE), 10, 1, kGreater, 0, 0, 0,
         2 * 8 + 2, 1},
        {"x4 alpha: family 3", Textured(12), 12, 1, kGreater, 0, 0, 0, 3 * 8 + 2, 1},
        {"premultiplied subtract: family 4", Textured(DX_BLEND_PMA_SUBTRACT), 19, 1, kGreater, 0, 0,
         0, 4 * 8 + 2, 1},
        {"mode 20: family 5", Textured(20), 20, 1, kGreater, 0, 0, 0, 5 * 8 + 2, 1},
        {"mode 22: family 6", Textured(22), 22, 1, kGreater, 0, 0, 0, 6 * 8 + 2, 1},
        {"custom without enable does not test",
         With(Textured(DX_BLEND_CUSTOM), [](auto& in) { in.customEnable = 0; }), 32, 0, kGreater,
         -1, 0, 0, 2, 1},
        {"depth on and no blend texture: not plain",
         With(Textured(DX_BLEND_NONE), [](auto& in) { in.depthEnable = 1; }), 0, 0, kGreater, -1, 0,
         0, 0, 1},
        {"shader variant", With(Textured(DX_BLEND_NONE), [](auto& in) { in.shaderVariant = 1; }), 0,
         0, kGreater, -1, 0, 0, 4 + 2, 1},
        {"the caller's test wins over the key",
         With(Textured(DX_BLEND_NONE),
              [](auto& in) {
                  // The key alone would ask for GREATER 16. The caller's GREATER_EQUAL 50 replaces
                  // it, but the graph still counts as keyed, so P stays 0 and the index is 0 + 1.
                  in.colorKeyTest = 1;
                  in.alphaTestMode = kGreaterEqual;
                  in.alphaTestRef = 50;
              }),
         0, 1, kGreaterEqual, 50, 1, 0, 1, 1},
        // With a blend texture: B 1 + mode.
        // A cross-fade takes the faded alpha, the second picture's share included: never plain.
        {"cross-fade", WithBlendGraph(DX_BLEND_NONE, 0), 0, 0, kGreater, -1, 0, 0, 56 + 0, 2},
        {"cross-fade of a keyed graph is blended and tested",
         With(WithBlendGraph(DX_BLEND_NONE, 0), [](auto& in) { in.colorKeyTest = 1; }), 1, 1,
         kGreater, 0, 0, 0, 56 + 0, 2},
        {"wipe blends on alpha",
         With(WithBlendGraph(DX_BLEND_NONE, 1),
              [](auto& in) {
                  // A wide range makes a soft border, whose edge is a ramp in alpha. Blending is
                  // therefore switched on and the test left off, even though the draw asked for no
                  // blending.
                  in.borderParam = 100;
                  in.borderRange = 200;
              }),
         1, 0, kGreater, -1, 0, 0, 112 + 2, 2},
        {"hard wipe at 0 of an alpha graph: GREATER_EQUAL 1, blending off",
         With(WithBlendGraph(DX_BLEND_NONE, 1),
              [](auto& in) {
                  // Range 1 is a hard border: pixels are kept or dropped by the test, so blending
                  // goes off. A border of 0 gives reference 1 and not 0, because GREATER_EQUAL 0
                  // would pass every pixel.
                  in.alphaBlend = 1;
                  in.borderParam = 0;
                  in.borderRange = 1;
              }),
         0, 1, kGreaterEqual, 1, 1, 0, 112 + 0 + 1, 2},
        {"hard wipe keeps the family of the mode",
         With(WithBlendGraph(DX_BLEND_INVERT_SOURCE, 1),
              [](auto& in) {
                  // The blend mode sent is 0, but the shader still comes from family 2 of the mode
                  // asked for: 112 + 16 + 2 + 1 = 131. A border above 0 is used as the reference
                  // unchanged.
                  in.borderParam = 90;
                  in.borderRange = 0;
              }),
         0, 1, kGreaterEqual, 90, 1, 0, 112 + 2 * 8 + 2 + 1, 2},
        {"alpha of the blend graph", WithBlendGraph(DX_BLEND_ALPHA, 2), 1, 1, kGreater, 0, 0, 0,
         168 + 2, 2},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const D3D11BaseShaderChoice out = D3D11ChooseBaseShader(c.in);
        EXPECT_EQ(out.blendMode, c.blendMode);
        EXPECT_EQ(out.alphaTestOn, c.alphaTestOn);
        EXPECT_EQ(out.alphaFunc, c.alphaFunc);
        EXPECT_EQ(out.alphaRef, c.alphaRef);
        EXPECT_EQ(out.nonDefault, c.nonDefault);
        EXPECT_EQ(out.untextured, c.untextured);
        EXPECT_EQ(out.index, c.index);
        EXPECT_EQ(out.batchVariant, c.batchVariant);
    }
}

TEST(D3D11BaseShaderChoice, EveryModeTakesTheFamilyOfItsRow) {
    // Walks through every mode, so a new one that belongs to another family than 0 needs its line
    // among the conditions below.
    for (int mode = 0; mode < kD3D11BlendModes; ++mode) {
        SCOPED_TRACE(mode);
        int family = 0;
        if (mode == 11) family = 1;
        if (mode == 10) family = 2;
        if (mode == 12 || mode == 13) family = 3;
        if (mode >= 17 && mode <= 19) family = 4;
        if (mode == 20) family = 5;
        if (mode == 21 || mode == 22) family = 6;
        const D3D11BaseShaderChoice a = D3D11ChooseBaseShader(Untextured(mode));
        const D3D11BaseShaderChoice b = D3D11ChooseBaseShader(Textured(mode));
        EXPECT_EQ(a.family, family);
        EXPECT_EQ(a.index, family * 2);
        // The added 2 is the P bit: a texture without key, alpha blending or depth is plain in
        // every mode. Mode 12, for example, gives 3 * 8 + 2 = 26.
        EXPECT_EQ(b.index, family * 8 + 2);
        // Indices stay inside their tables.
        EXPECT_LT(a.index, 14);
        // 224 is four blend-graph settings (none and three modes) times seven families times eight
        // flag combinations. The 14 above is seven families times two.
        EXPECT_LT(b.index, 224);
    }
}

// The t and u in the notes add up to 256 + 256 * scale, and t is the border's share of that sum.
// For border 128 and range 64 the scale is 4: the sum is 1280, t is 1280 * 128 / 255 = 642 and u
// the remaining 638. While u is below 256 * scale, the offset is negative and hides part of the
// ramp.
TEST(D3D11BaseShaderChoice, TheWipeRampsTheBlendGraphIntoAlpha) {
    struct Case {
        int param, range;
        float scale, offset;
    } cases[] = {
        // t = 642, u = 638 below 1024: -(255 - 158) / 255.
        {128, 64, 4.0f, -97.0f / 255.0f},
        // t = 0, u = 1280: (256 x 64 / 256) / 255.
        {0, 2, 4.0f, 64.0f / 255.0f},
        // t = 385, u = 383 below 512: -(255 - 190) / 255.
        {128, 100, 2.0f, -65.0f / 255.0f},
        // t = 257, u = 255 below 256: -(255 - 254) / 255.
        {128, 255, 1.0f, -1.0f / 255.0f},
        {255, 255, 1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        // Packs both numbers into one label, so {128, 64} is reported as 128064. Ranges stay below
        // 1000, which keeps the two readable.
        SCOPED_TRACE(c.param * 1000 + c.range);
        D3D11BaseShaderInputs in = WithBlendGraph(DX_BLEND_NONE, 1);
        in.borderParam = c.param;
        in.borderRange = c.range;
        const D3D11BaseShaderChoice out = D3D11ChooseBaseShader(in);
        // Stops the test here if no factor was set, because the four values below would then mean
        // nothing.
        ASSERT_EQ(out.hasFactor, 1);
        EXPECT_EQ(out.factor[0], 0.0f);
        EXPECT_EQ(out.factor[1], 0.0f);
        EXPECT_EQ(out.factor[2], c.scale);
        // Compared with a tolerance, since the offset is a quotient by 255 and may round
        // differently. The scales are small whole numbers and are compared exactly.
        EXPECT_NEAR(out.factor[3], c.offset, 1e-6);
        EXPECT_EQ(out.alphaTestOn, 0);
        // At border 255 the scale is 1 and the offset -1, so a blend-graph value between 0 and 1
        // never gives an alpha above 0. Such a draw has nothing to show and is marked to be
        // skipped.
        EXPECT_EQ(out.skip, c.param == 255 ? 1 : 0);
    }
    D3D11BaseShaderInputs fade = WithBlendGraph(DX_BLEND_NONE, 0);
    // The ratio is taken over 255: 51 / 255 = 0.2 arrives in the fourth factor component.
    fade.blendGraphRatio = 51;
    const D3D11BaseShaderChoice out = D3D11ChooseBaseShader(fade);
    EXPECT_EQ(out.factor[0], 1.0f);
    EXPECT_FLOAT_EQ(out.factor[3], 0.2f);
}

// ---- Over the stand-in device ----

int gFlushes = 0;

// Takes the place of the back end's batch flush, so that a test can count how often a setter asks
// for pending vertices to be drawn. The batch type does not matter here.
int CountFlush(int, int) {
    ++gFlushes;
    return 0;
}

// A made-up address that is only stored and compared; no method may be called on it. Numbers from
// 1 upwards give distinct, non-null pointers.
ID3D11Texture2D* FakeTexture(std::uintptr_t n) {
    return reinterpret_cast<ID3D11Texture2D*>(n * 0x100);
}
ID3D11ShaderResourceView* FakeView(std::uintptr_t n) {
    // The extra 8 keeps a view apart from the texture of the same number: texture 2 is 0x200 and
    // view 2 is 0x208. Storing one in place of the other would therefore show.
    return reinterpret_cast<ID3D11ShaderResourceView*>(n * 0x100 + 8);
}

// The settings, caches and back-end table under test are globals. The fixture saves the ones the
// program owns, installs counting fakes and neutral settings, and puts everything back afterwards.
class D3D11DrawSettingsTest : public LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        keptKind_ = GraphicsBackendKind;
        keptTable_ = GetGraphicsBackendTable(2);
        // A copy of the whole front-end state, because the tests write to its draw settings,
        // lights and material.
        keptState_ = std::make_unique<GraphicsSystemStateData>(GraphicsSystemState);
        // Only this entry is filled in. The setters reach the flush through the back-end table, so
        // slot 2 has to hold this table and the back-end kind has to be 2 for the counter to see
        // them.
        table_.FlushVertexBatchOfType = &CountFlush;
        SetGraphicsBackendTable(2, &table_);
        GraphicsBackendKind = 2;
        device_ = std::make_unique<CountingD3D11Device>();
        context_ = std::make_unique<CountingD3D11Context>();
        D3D11Api.device = device_.get();
        D3D11Api.context = context_.get();
        D3D11StateCache = {};
        // Needs the device set above, on which the buffers are created. The draw-setting cache is
        // reset after it, so each test starts with its first choice still pending.
        ASSERT_EQ(G_D3D11_CreateCommonConstantBuffers(), 0);
        G_D3D11_ResetDrawSettingCache();
        D3D11TargetState.alphaTarget = 0;
        D3D11TargetState.reselect = 0;
        DrawSettingsData& d = GraphicsSystemState.DrawSettings;
        d = DrawSettingsData{};
        // The fields from here on are those whose neutral value is not 0: no alpha test is -1, and
        // 0 is neither a valid fill mode nor a valid address mode in Direct3D 11.
        d.AlphaTestMode = -1;
        d.FillMode = D3D11_FILL_SOLID;
        d.MaxAnisotropy = 1;
        d.TextureTransformApplied = 1;
        for (int i = 0; i < 16; ++i)
            d.TextureAddressU[i] = d.TextureAddressV[i] = d.TextureAddressW[i] =
                D3D11_TEXTURE_ADDRESS_CLAMP;
        GraphicsSystemState.Lights.LightingDisabled = 1;
        // Zeroed last, so that flushes caused by the set-up itself are not counted.
        gFlushes = 0;
    }
    void TearDown() override {
        // State objects and buffers are released while the fake device and context still exist.
        // Clearing the caches and pointers first would lose the only references to them.
        G_D3D11_ReleaseSamplerStates();
        G_D3D11_ReleaseRasterizerStates();
        G_D3D11_ReleaseDepthStencilStates();
        G_D3D11_ReleaseBlendStates();
        G_D3D11_ReleaseCommonConstantBuffers();
        G_D3D11_ResetDrawSettingCache();
        D3D11StateCache = {};
        D3D11Api.device = nullptr;
        D3D11Api.context = nullptr;
        GraphicsSystemState = *keptState_;
        GraphicsBackendKind = keptKind_;
        SetGraphicsBackendTable(2, keptTable_);
        LogCaptureTest::TearDown();
    }
    // One draw: what the draws of the back end do before they gather vertices.
    void Draw(std::uint32_t flags) { G_D3D11_PrepareDrawSettings(flags); }
    // Reads from the CPU-side image of the constants, so it shows what was set and not what was
    // uploaded. The offset is in bytes: 20 is the second float of the second four-float register.
    float PixelConstant(int offset) const {
        float f;
        std::memcpy(
            &f,
            static_cast<const std::uint8_t*>(D3D11CommonConstantImage(kD3D11ConstantsPixel2D)) +
                offset,
            4);
        return f;
    }

    std::unique_ptr<CountingD3D11Device> device_;
    std::unique_ptr<CountingD3D11Context> context_;
    std::unique_ptr<GraphicsSystemStateData> keptState_;
    GraphicsBackendTable table_{};
    int keptKind_ = 0;
    const GraphicsBackendTable* keptTable_ = nullptr;
};

TEST_F(D3D11DrawSettingsTest, SettersRefuseWithoutADevice) {
    D3D11Api.device = nullptr;
    const int custom[7] = {};
    const int params[2] = {1, 2};
    EXPECT_EQ(G_D3D11_ChangeBlendTexture(FakeTexture(1), FakeView(1), 4, 4), -1);
    EXPECT_EQ(G_D3D11_ChangeBlendGraphMode(1, params), -1);
    EXPECT_EQ(G_D3D11_ChangeDrawAlphaTest(kLess, 3), -1);
    EXPECT_EQ(G_D3D11_ChangeDrawBlend(1, custom, 0, 0), -1);
    EXPECT_EQ(G_D3D11_ChangePlainDrawFlag(1), -1);
    EXPECT_EQ(G_D3D11_ChangeShaderVariantFlag(1), -1);
    EXPECT_EQ(G_D3D11_ChangePixelIntFlag(1), -1);
    EXPECT_EQ(G_D3D11_ChangeDrawTexture(FakeTexture(1), FakeView(1)), -1);
    EXPECT_EQ(G_D3D11_ChangeKeepDestAlpha(1), -1);
    EXPECT_EQ(G_D3D11_SetupBaseShaderAndBlend(), -1);
    // A refused setter must not store its value either. Otherwise the same call made later with a
    // device would look like no change and be dropped.
    EXPECT_EQ(D3D11DrawSettingCache.drawTexture, nullptr);
    EXPECT_EQ(gFlushes, 0);
}

// Each setter: a change draws the pending batch once and raises the flags its row of the table
// says; the same value again does nothing at all.
TEST_F(D3D11DrawSettingsTest, ASetterFlushesOnceForAChangeAndNeverForTheSameValue) {
    struct Case {
        const char* what;
        // A lambda without captures converts to this plain function pointer. Each one builds its
        // arguments from constants, so that calling it twice really sends the same value twice.
        int (*set)();
        // stateChanged belongs to the state cache; reselect asks for a new shader choice and
        // rebind for the texture views to be bound again. The plain switches do not raise
        // stateChanged, and only the two texture setters raise rebind.
        int stateChanged, reselect, rebind;
    } cases[] = {
        {"blend texture",
         [] { return G_D3D11_ChangeBlendTexture(FakeTexture(3), FakeView(3), 64, 32); }, 1, 1, 1},
        {"blend-graph ratio",
         [] {
             const int p[2] = {77, 0};
             return G_D3D11_ChangeBlendGraphMode(0, p);
         },
         1, 1, 0},
        {"alpha test", [] { return G_D3D11_ChangeDrawAlphaTest(kLess, 9); }, 1, 1, 0},
        {"blend",
         [] {
             const int custom[7] = {1, 2, 3, 1, 2, 3, 1};
             return G_D3D11_ChangeDrawBlend(DX_BLEND_ADD, custom, 0, 1);
         },
         1, 1, 0},
        {"plain draw", [] { return G_D3D11_ChangePlainDrawFlag(1); }, 0, 1, 0},
        {"shader variant", [] { return G_D3D11_ChangeShaderVariantFlag(1); }, 0, 1, 0},
        {"pixel int", [] { return G_D3D11_ChangePixelIntFlag(1); }, 0, 1, 0},
        {"draw texture", [] { return G_D3D11_ChangeDrawTexture(FakeTexture(5), FakeView(5)); }, 1,
         1, 1},
        {"keep destination alpha", [] { return G_D3D11_ChangeKeepDestAlpha(1); }, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared by hand because nothing in this test runs the choice that would lower them. The
        // settings themselves pile up from case to case, which the checks after the loop rely on.
        D3D11DrawSettingCache.reselect = D3D11DrawSettingCache.rebind = 0;
        D3D11StateCache.stateChanged = 0;
        gFlushes = 0;
        ASSERT_EQ(c.set(), 0);
        EXPECT_EQ(gFlushes, 1);
        EXPECT_EQ(D3D11StateCache.stateChanged, c.stateChanged);
        EXPECT_EQ(D3D11DrawSettingCache.reselect, c.reselect);
        EXPECT_EQ(D3D11DrawSettingCache.rebind, c.rebind);
        D3D11DrawSettingCache.reselect = D3D11DrawSettingCache.rebind = 0;
        D3D11StateCache.stateChanged = 0;
        gFlushes = 0;
        ASSERT_EQ(c.set(), 0);
        EXPECT_EQ(gFlushes, 0);
        EXPECT_EQ(D3D11StateCache.stateChanged, 0);
        EXPECT_EQ(D3D11DrawSettingCache.reselect, 0);
        // While everything is being re-sent the same value goes again.
        D3D11StateCache.refreshAll = 1;
        // refreshAll overrides the comparison with the cached value, so the setter does its full
        // work, flush included, for a value it already holds.
        ASSERT_EQ(c.set(), 0);
        EXPECT_EQ(gFlushes, 1);
        D3D11StateCache.refreshAll = 0;
    }
    // The switches reach the 2D pixel constants.
    EXPECT_EQ(PixelConstant(60), 1.0f);
    // Offsets 48 to 60 make up one four-float register, all of it set to 1 by the switches thrown
    // above.
    for (int offset : {48, 52, 56}) EXPECT_EQ(PixelConstant(offset), 1.0f);
    std::int32_t flag = 0;
    std::memcpy(
        &flag,
        static_cast<const std::uint8_t*>(D3D11CommonConstantImage(kD3D11ConstantsPixel2D)) + 36, 4);
    // Held as an integer, so it is read into one: the bits of integer 1 read as a float would be a
    // tiny number and not 1.0.
    EXPECT_EQ(flag, 1);
}

TEST_F(D3D11DrawSettingsTest, ATextureChoosesAgainOnlyWhenItComesOrGoes) {
    ASSERT_EQ(G_D3D11_ChangeDrawTexture(FakeTexture(1), FakeView(1)), 0);
    // Going from no texture to one changes which shader table applies, so a new choice is needed.
    // Going from one texture to another keeps the shader.
    EXPECT_EQ(D3D11DrawSettingCache.reselect, 1);
    D3D11DrawSettingCache.reselect = D3D11DrawSettingCache.rebind = 0;
    // Another texture only binds again; the view is not looked at while the texture is the same.
    ASSERT_EQ(G_D3D11_ChangeDrawTexture(FakeTexture(2), FakeView(2)), 0);
    EXPECT_EQ(D3D11DrawSettingCache.reselect, 0);
    EXPECT_EQ(D3D11DrawSettingCache.rebind, 1);
    ASSERT_EQ(G_D3D11_ChangeDrawTexture(FakeTexture(2), FakeView(9)), 0);
    // Only the texture pointer is compared, so view 9 is dropped and view 2 stays. A caller that
    // wants another view of the same texture cannot get it through this setter alone.
    EXPECT_EQ(D3D11DrawSettingCache.drawView, FakeView(2));
    ASSERT_EQ(G_D3D11_ChangeDrawTexture(nullptr, nullptr), 0);
    EXPECT_EQ(D3D11DrawSettingCache.reselect, 1);
    // The blend texture keeps its size and reciprocals.
    ASSERT_EQ(G_D3D11_ChangeBlendTexture(FakeTexture(4), FakeView(4), 64, 32), 0);
    EXPECT_EQ(D3D11DrawSettingCache.blendWidth, 64.0f);
    // 1 / 32 is exact in binary, so the stored reciprocal can be compared without a tolerance.
    EXPECT_EQ(D3D11DrawSettingCache.blendHeightInverse, 1.0f / 32.0f);
}

TEST_F(D3D11DrawSettingsTest, TheBlendGraphModeComparesOnlyWhatItsModeUses) {
    const int ratio[2] = {40, 0};
    const int border[2] = {40, 8};
    // Mode 2 has no numbers of its own, so a null parameter pointer is allowed. Mode 0 uses the
    // first number and mode 1 both.
    ASSERT_EQ(G_D3D11_ChangeBlendGraphMode(2, nullptr), 0);
    EXPECT_EQ(gFlushes, 1);
    ASSERT_EQ(G_D3D11_ChangeBlendGraphMode(2, nullptr), 0);
    EXPECT_EQ(gFlushes, 1);
    ASSERT_EQ(G_D3D11_ChangeBlendGraphMode(0, ratio), 0);
    ASSERT_EQ(G_D3D11_ChangeBlendGraphMode(0, ratio), 0);
    EXPECT_EQ(gFlushes, 2);
    // The same first number under another mode is a change.
    ASSERT_EQ(G_D3D11_ChangeBlendGraphMode(1, border), 0);
    EXPECT_EQ(gFlushes, 3);
    EXPECT_EQ(D3D11DrawSettingCache.borderRange, 8);
    // A mode outside the three is stored as it is.
    ASSERT_EQ(G_D3D11_ChangeBlendGraphMode(7, nullptr), 0);
    EXPECT_EQ(D3D11DrawSettingCache.blendGraphMode, 7);
    // Still 3: a mode outside 0 to 2 is stored without drawing the pending batch.
    EXPECT_EQ(gFlushes, 3);
}

// ---- The choice's effect on the state cache ----

TEST_F(D3D11DrawSettingsTest, TheChoiceSendsTheAlphaTestBlendFactorAndViews) {
    // Sets up a hard wipe at border 0 over an alpha-blended graph, the same combination as in the
    // choice table, and follows its result into the state cache, the context and the constants.
    ASSERT_EQ(G_D3D11_ChangeDrawTexture(FakeTexture(1), FakeView(1)), 0);
    ASSERT_EQ(G_D3D11_ChangeBlendTexture(FakeTexture(2), FakeView(2), 32, 32), 0);
    const int border[2] = {0, 1};
    ASSERT_EQ(G_D3D11_ChangeBlendGraphMode(1, border), 0);
    ASSERT_EQ(G_D3D11_ChangeDrawBlend(DX_BLEND_NONE, nullptr, 0, 1), 0);
    ASSERT_EQ(G_D3D11_SetupBaseShaderAndBlend(), 0);
    // A reference and not a copy, so the checks after the second and third choice see the updated
    // cache.
    const D3D11StateCacheData& c = D3D11StateCache;
    EXPECT_EQ(D3D11DrawSettingCache.reselect, 0);
    EXPECT_EQ(D3D11DrawSettingCache.rebind, 0);
    EXPECT_EQ(c.alphaTestFunc, kGreaterEqual);
    EXPECT_EQ(c.alphaTestRef, 1);
    EXPECT_EQ(c.alphaTestNonDefault, 1);
    EXPECT_EQ(c.blendSetting.Mode, DX_BLEND_NONE);
    EXPECT_EQ(c.pixelViews[0], FakeView(1));
    EXPECT_EQ(c.pixelViews[1], FakeView(2));
    EXPECT_EQ(context_->views[1], FakeView(2));
    EXPECT_EQ(PixelConstant(8), 1.0f);  // the hard border's factor (0, 0, 1, 0)
    // The alpha reference reaches the shader divided by 255, so the reference 1 becomes 1 / 255.
    EXPECT_FLOAT_EQ(PixelConstant(20), 1.0f / 255.0f);
    // Run again with nothing changed: nothing reaches the context.
    context_->Reset();
    gFlushes = 0;
    ASSERT_EQ(G_D3D11_SetupBaseShaderAndBlend(), 0);
    EXPECT_EQ(context_->Total(), 0);
    EXPECT_EQ(gFlushes, 0);
    // The default test: GREATER with -1, which every pixel passes.
    ASSERT_EQ(G_D3D11_ChangeBlendTexture(nullptr, nullptr, 0, 0), 0);
    // Removing the blend texture raises reselect again, so this call chooses anew. With the wipe
    // gone the graph is simply alpha blended: mode ALPHA with a test for alpha above 0.
    ASSERT_EQ(G_D3D11_SetupBaseShaderAndBlend(), 0);
    EXPECT_EQ(c.alphaTestFunc, kGreater);
    EXPECT_EQ(c.alphaTestNonDefault, 0);
    EXPECT_EQ(c.blendSetting.Mode, DX_BLEND_ALPHA);
    EXPECT_EQ(c.alphaTestRef, 0);  // alpha blending of the row tests above 0
}

// ---- Applying the front end's settings ----

constexpr std::uint32_t kGraph = DRAWPREP_GRAPH | DRAWPREP_TRANSPARENT;

TEST_F(D3D11DrawSettingsTest, AKeyedGraphIsCutOrBlendedAsItsDrawAsks) {
    struct Case {
        const char* what;
        int blendMode, filter;
        std::uint32_t flags;
        // Never both 1: a keyed graph is either blended through its alpha or cut by the test.
        // Blending is also chosen when a fractional position meets linear filtering, since
        // filtering then mixes the key's edge with its neighbours.
        int alphaBlend, colorKeyTest;
    } cases[] = {
        {"keyed, blended", DX_BLEND_ALPHA, DX_TEXFILTER_POINT,
         kGraph | DRAWPREP_IMAGE_COLORKEY | DRAWPREP_INTEGER_POSITION, 1, 0},
        {"keyed, not blended, integral", DX_BLEND_NONE, DX_TEXFILTER_POINT,
         kGraph | DRAWPREP_IMAGE_COLORKEY | DRAWPREP_INTEGER_POSITION, 0, 1},
        {"keyed, fractional and linear", DX_BLEND_NONE, DX_TEXFILTER_LINEAR,
         kGraph | DRAWPREP_IMAGE_COLORKEY, 1, 0},
        {"keyed, fractional and point", DX_BLEND_NONE, DX_TEXFILTER_POINT,
         kGraph | DRAWPREP_IMAGE_COLORKEY, 0, 1},
        {"keyed, keep destination", DX_BLEND_KEEP_DEST, DX_TEXFILTER_POINT,
         kGraph | DRAWPREP_IMAGE_COLORKEY | DRAWPREP_INTEGER_POSITION, 0, 1},
        {"alpha image, not blended", DX_BLEND_NONE, DX_TEXFILTER_POINT,
         kGraph | DRAWPREP_IMAGE_ALPHA | DRAWPREP_INTEGER_POSITION, 1, 0},
        {"neither alpha nor key", DX_BLEND_ALPHA, DX_TEXFILTER_POINT, kGraph, 0, 0},
        {"not transparent", DX_BLEND_ALPHA, DX_TEXFILTER_POINT,
         DRAWPREP_GRAPH | DRAWPREP_IMAGE_COLORKEY, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The changed flag is not raised here. G_D3D11_ApplyDrawSettings takes the settings over
        // regardless, as the first two cases show: they share their flags and differ only in the
        // blend mode.
        GraphicsSystemState.DrawSettings.BlendMode = c.blendMode;
        GraphicsSystemState.DrawSettings.TextureFilter = c.filter;
        G_D3D11_ApplyDrawSettings(c.flags);
        EXPECT_EQ(D3D11DrawSettingCache.alphaBlend, c.alphaBlend);
        EXPECT_EQ(D3D11DrawSettingCache.colorKeyTest, c.colorKeyTest);
        EXPECT_EQ(D3D11DrawSettingCache.blendMode, c.blendMode);
        // The flags are remembered so that the next draw can tell whether it is of the same kind.
        EXPECT_EQ(D3D11DrawSettingCache.lastFlags, c.flags);
    }
}

TEST_F(D3D11DrawSettingsTest, ARunOfLikeDrawsTouchesNothingAfterTheFirst) {
    const std::uint32_t flags = kGraph | DRAWPREP_IMAGE_ALPHA | DRAWPREP_INTEGER_POSITION;
    ASSERT_EQ(G_D3D11_ChangeDrawTexture(FakeTexture(1), FakeView(1)), 0);
    Draw(flags);
    // The choice's own re-send (it raises the state-changed flag) settles on the second draw.
    Draw(flags);
    // Counting starts only after two draws, so the first-time work and its re-send are left out
    // and any call from here on is a redundant one.
    context_->Reset();
    gFlushes = 0;
    Draw(flags);
    Draw(flags);
    EXPECT_EQ(context_->Total(), 0);
    EXPECT_EQ(gFlushes, 0);
    EXPECT_EQ(D3D11StateCache.stateChanged, 0);
    // A shape after the graph applies everything again, though no setting changed.
    Draw(DRAWPREP_SHAPE);
    EXPECT_EQ(D3D11DrawSettingCache.lastFlags, DRAWPREP_SHAPE);
    // A changed setting of the front end reaches the cache at the next draw.
    GraphicsSystemState.DrawSettings.BlendMode = DX_BLEND_ADD;
    // Raised by hand, because the test writes to the settings directly. A draw with the same flags
    // as the last one looks at them again only when this is set, and applying lowers it.
    GraphicsSystemState.DrawSettings.DrawSettingsChanged = 1;
    Draw(DRAWPREP_SHAPE);
    EXPECT_EQ(D3D11DrawSettingCache.blendMode, DX_BLEND_ADD);
    EXPECT_EQ(D3D11StateCache.blendSetting.Mode, DX_BLEND_ADD);
    EXPECT_EQ(GraphicsSystemState.DrawSettings.DrawSettingsChanged, 0);
}

// A shadow map put into a use slot reaches the pixel stage at the next draw, though no setting of
// the draw changed: its view in slot 8 + the use slot, the slots between left empty.
TEST_F(D3D11DrawSettingsTest, AShadowMapPutInAUseSlotIsBoundAtTheNextDraw) {
    // Another test in the same process may have registered the handle types already. This one
    // registers them only if needed, and at the end undoes just what it did.
    const bool registered = HandleTypeTable[DX_HANDLETYPE_SHADOWMAP].registered;
    if (!registered) RegisterShaderHandleTypes();
    const HandleValue map = AllocateHandle(DX_HANDLETYPE_SHADOWMAP, 0, -1);
    ShadowMapRecord* record = LookUpShadowMapRecord(map, 1);
    ASSERT_NE(record, nullptr);
    static_cast<D3D11ShadowMapData*>(record->Backend)->View = FakeView(9);
    const std::uint32_t flags = kGraph | DRAWPREP_INTEGER_POSITION;
    ASSERT_EQ(G_D3D11_ChangeDrawTexture(FakeTexture(1), FakeView(1)), 0);
    // Two draws settle the caches. A third with the same flags would do nothing, so whatever it
    // binds below comes from the shadow map slot.
    Draw(flags);
    Draw(flags);
    ShaderDrawStateData& s = ShaderDrawState;
    s.ShadowMapUse[2] = map;
    s.ShadowMapUseCount = 1;
    EXPECT_EQ(G_D3D11_SetShadowMapSlot(2, record), 0);
    Draw(flags);
    const D3D11StateCacheData& c = D3D11StateCache;
    EXPECT_EQ(c.pixelViews[0], FakeView(1));
    EXPECT_EQ(c.pixelViews[8], nullptr);
    EXPECT_EQ(c.pixelViews[9], nullptr);
    // Use slot 2 is pixel view 8 + 2 = 10. Slots 8 and 9 have no map and are bound as null.
    EXPECT_EQ(c.pixelViews[10], FakeView(9));
    // ShaderDrawState is not among the globals the fixture restores, so the slot is emptied here,
    // before the handle it names is deleted.
    s.ShadowMapUse[2] = 0;
    s.ShadowMapUseCount = 0;
    // The view is a made-up address, so it is taken out before the record goes and nothing can try
    // to release it.
    static_cast<D3D11ShadowMapData*>(record->Backend)->View = nullptr;
    DeleteHandle(map);
    if (!registered)
        for (int type :
             {DX_HANDLETYPE_SHADOWMAP, DX_HANDLETYPE_VERTEX_BUFFER, DX_HANDLETYPE_INDEX_BUFFER,
              DX_HANDLETYPE_SHADER, DX_HANDLETYPE_SHADER_CONSTANT_BUFFER})
            UnregisterHandleType(type);
}

TEST_F(D3D11DrawSettingsTest, AShapeLeavesSamplersClampedAndCullingOffAndNoDepthWrites) {
    DrawSettingsData& d = GraphicsSystemState.DrawSettings;
    for (int i = 0; i < 16; ++i) d.TextureAddressU[i] = d.TextureAddressV[i] = 1;
    // Slot 5 gets a V mode different from all the others, which later shows whether a slot was
    // left alone or rewritten.
    d.TextureAddressV[5] = 2;
    // The front end counts culling in its own way: 1 here arrives as D3D11_CULL_BACK, whose value
    // in Direct3D 11 is 3, while D3D11_CULL_NONE is 1.
    d.CullMode = 1;
    d.DepthWrite[0] = 1;
    // With the bits, the settings hold.
    G_D3D11_ApplyDrawSettings(DRAWPREP_TEXTURE_ADDRESS | DRAWPREP_CULL | DRAWPREP_GRAPH);
    const D3D11StateCacheData& c = D3D11StateCache;
    EXPECT_EQ(c.samplerDescs[0].AddressU, 1);
    EXPECT_EQ(c.samplerDescs[5].AddressU, 1);
    EXPECT_EQ(c.samplerDescs[5].AddressV, 2);
    EXPECT_EQ(c.rasterizerDesc.CullMode, D3D11_CULL_BACK);
    // Depth on with writes, then off: the writes go with it whatever the setting says.
    d.DepthEnable[0] = 1;
    G_D3D11_ApplyDrawSettings(DRAWPREP_SHAPE);
    EXPECT_EQ(c.depthStencilDesc.DepthEnable, 1);
    EXPECT_EQ(c.depthStencilDesc.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
    d.DepthEnable[0] = 0;
    G_D3D11_ApplyDrawSettings(DRAWPREP_SHAPE);
    EXPECT_EQ(c.depthStencilDesc.DepthEnable, 0);
    // DepthWrite is still 1 at this point. The mask drops to zero because depth itself is off.
    EXPECT_EQ(c.depthStencilDesc.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ZERO);
    // A shape: the first four samplers clamped, the others as they were; no culling.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.samplerDescs[i].AddressU, D3D11_TEXTURE_ADDRESS_CLAMP) << i;
        EXPECT_EQ(c.samplerDescs[i].AddressV, D3D11_TEXTURE_ADDRESS_CLAMP) << i;
    }
    // Only slots 0 to 3 are clamped for a draw without the texture-address bit, so slot 5 keeps
    // the mode from the first call. Culling, whose bit is missing as well, goes back to none.
    EXPECT_EQ(c.samplerDescs[5].AddressV, 2);
    EXPECT_EQ(c.rasterizerDesc.CullMode, D3D11_CULL_NONE);
}

// A model's material set-up changes the device's material and raises the front end's flag: the
// next preparation, whatever its bits, hands the device the front end's material once; without
// the flag the device keeps what it was given.
TEST_F(D3D11DrawSettingsTest, TheFrontEndsMaterialGoesBackOnceAModelHasChangedIt) {
    MaterialData& front = GraphicsSystemState.Material;
    front = MaterialData{{0.8f, 0.7f, 0.6f, 1.0f},
                         {0.1f, 0.2f, 0.3f, 1.0f},
                         {0.5f, 0.5f, 0.5f, 0.0f},
                         {0.0f, 0.0f, 0.25f, 0.0f},
                         12.0f};
    // Differs from the front end's material in every part, so each comparison below can tell which
    // of the two the device holds.
    const D3D11Material model{{1, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 0}, {0.4f, 0.4f, 0.4f, 0}, 4};
    // Returns a fresh copy on each call, so the checks see the cache as it is after the latest
    // preparation.
    const auto held = [] { return D3D11StateCache.material; };
    // Covers no bits at all, a shape and a lit draw, because handing the material back must not
    // depend on the lighting bits.
    for (const std::uint32_t flags : {0u, DRAWPREP_SHAPE, DRAWPREP_LIGHTING | DRAWPREP_SPECULAR}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(G_D3D11_ChangeMaterial(&model), 0);
        MaterialChanged = 1;
        G_D3D11_ApplyDrawSettings(flags);
        EXPECT_EQ(MaterialChanged, 0);
        const D3D11Material m = held();
        // 16 bytes are the four floats of one colour.
        EXPECT_EQ(std::memcmp(m.Diffuse, front.Diffuse, 16), 0);
        EXPECT_EQ(std::memcmp(m.Ambient, front.Ambient, 16), 0);
        EXPECT_EQ(std::memcmp(m.Specular, front.Specular, 16), 0);
        EXPECT_EQ(std::memcmp(m.Emissive, front.Emissive, 16), 0);
        EXPECT_EQ(m.Power, 12.0f);
        // Not flagged: what the device was given stays.
        ASSERT_EQ(G_D3D11_ChangeMaterial(&model), 0);
        G_D3D11_ApplyDrawSettings(flags);
        // MaterialChanged was lowered by the first preparation, so this second one leaves the
        // model's 0.4 in place; the front end's value would be 0.
        EXPECT_EQ(held().Emissive[0], 0.4f);
    }
}

TEST_F(D3D11DrawSettingsTest, KeepBlendLeavesTheBlendAndTheChoiceAlone) {
    GraphicsSystemState.DrawSettings.BlendMode = DX_BLEND_MULTIPLY;
    G_D3D11_ApplyDrawSettings(DRAWPREP_KEEP_BLEND | DRAWPREP_SHAPE);
    // The setting is held back and not lost: the cache keeps its old mode, and reselect stays 1
    // from the set-up. The next call without the keep bit takes the mode over and runs the choice.
    EXPECT_EQ(D3D11DrawSettingCache.blendMode, 0);
    EXPECT_EQ(D3D11DrawSettingCache.reselect, 1);
    G_D3D11_ApplyDrawSettings(DRAWPREP_SHAPE);
    EXPECT_EQ(D3D11DrawSettingCache.blendMode, DX_BLEND_MULTIPLY);
    EXPECT_EQ(D3D11DrawSettingCache.reselect, 0);
    EXPECT_EQ(D3D11StateCache.blendSetting.Mode, DX_BLEND_MULTIPLY);
}

}  // namespace
