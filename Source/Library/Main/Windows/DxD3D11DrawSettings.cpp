// The Direct3D 11 back end's draw settings and the 2D shader choice.
#include "Main/Windows/DxD3D11DrawSettings.h"

#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsDraw.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxMaterialParams.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Batch.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/Windows/DxD3D11StateObjects.h"
#include "Main/Windows/DxD3D11Targets.h"

namespace ZiDaz {

// Turns the front end's draw settings into Direct3D 11 state for 2D drawing: textures, blending,
// alpha test, factor colour and the built-in pixel shader. G_D3D11_PrepareDrawSettings is the way
// in for a draw; it runs G_D3D11_ApplyDrawSettings when a setting, the state or the flags differ
// from last time. That pass compares the front end's values with the caches and calls setters for
// the differences. A setter draws the vertices gathered so far before it stores its value, then
// raises reselect or rebind in this shared cache. Those flags make the pass run
// G_D3D11_SetupBaseShaderAndBlend, which feeds the cached values to D3D11ChooseBaseShader and
// binds the result.
D3D11DrawSettingCacheData D3D11DrawSettingCache;

namespace {

D3D11StateCacheData& C() {
    return D3D11StateCache;
}

D3D11DrawSettingCacheData& S() {
    return D3D11DrawSettingCache;
}

bool NoDevice() {
    return G_D3D11_DeviceExists() == 0;
}

// Equal and nothing to re-send: the setter has nothing to do.
bool Unchanged(bool equal) {
    return equal && !C().refreshAll;
}

// The pixel shader the choice put in place last; another one in place makes the next draw choose
// again (a stretch copy, a filter or a user shader drew in between).
ID3D11PixelShader* gChosenShader = nullptr;

// ---- What the choice hands to the tables of other parts of the back end ----

// The built-in 2D pixel shaders: table A (untextured, 14) and the textured group (224).
ID3D11PixelShader* Base2DPixelShader(bool untextured, int index) {
    // An index outside the table gives null instead of reading past its end. The caller binds
    // whatever comes back, so null leaves the pixel stage without a shader.
    if (untextured)
        return index >= 0 && index < kD3D11Untextured2DShaders
                   ? D3D11BuiltinShaders.untextured2D[index]
                   : nullptr;
    return index >= 0 && index < kD3D11Textured2DShaders ? D3D11BuiltinShaders.textured2D[index]
                                                         : nullptr;
}

// The batch gathers the chosen vertex form from here on; a skipping selection (a wipe that shows
// nothing) makes the next flush throw its vertices away.
void SelectBatchVariant(int variant, int skip) {
    D3D11VertexBatch.variant = variant;
    D3D11VertexBatch.skip = skip;
    G_D3D11_MapBatchBuffer();
}

const D3D11BlendRow& RowOf(int mode) {
    // A mode outside the table is read as row 0, so a bad blend mode cannot index past the end.
    return D3D11BlendTable[mode >= 0 && mode < kD3D11BlendModes ? mode : 0];
}

// Held as int because the choice and the cache compare them with int fields. GREATER counts as the
// default test: nonDefault is derived by comparing with it.
constexpr int kGreater = D3D11_COMPARISON_GREATER;
constexpr int kGreaterEqual = D3D11_COMPARISON_GREATER_EQUAL;

}  // namespace

// ---- The choice ----

void D3D11BorderFactor(int p, int range, float* scale, float* offset) {
    // The wider the border, the gentler the ramp of the blend graph's value into alpha.
    int span, k, step;
    // s scales the blend graph's value. The span is k plus 256 in all three cases, so the part
    // above k is 256 steps long and step is the offset it reaches at p 0.
    float s;
    if (range <= 64) {
        span = 1280, k = 1024, step = 64, s = 4.0f;
    } else if (range <= 128) {
        span = 768, k = 512, step = 128, s = 2.0f;
    } else {
        span = 512, k = 256, step = 255, s = 1.0f;
    }
    // Worked for range 64: p 0 gives u 1280, o 64 and an offset of about 0.25; p 128 gives t 642,
    // u 638, o -97 and about -0.38; p 255 gives u 0, o -255 and -1. Both branches meet at o 0
    // where u equals k, so the offset falls without a jump as p grows. The divisions are integer
    // ones and cut off the fraction.
    const int t = p * span / 255;
    const int u = span - t;
    const int o = u < k ? -(255 - u * 255 / k) : (u - k) * step / 256;
    *scale = s;
    *offset = static_cast<float>(o) / 255.0f;
}

// Works from its inputs and the blend table alone and touches no device or cache, so equal inputs
// give equal choices. The order matters: the blend mode is settled first, because the row, the
// alpha test and the index derive from it; the border case then overrides the test made before it.
D3D11BaseShaderChoice D3D11ChooseBaseShader(const D3D11BaseShaderInputs& in) {
    D3D11BaseShaderChoice out{};
    int mode = in.blendMode >= 0 && in.blendMode < kD3D11BlendModes ? in.blendMode : 0;
    if (mode == DX_BLEND_SUBTRACT) {
        mode = DX_BLEND_REVERSE_SUBTRACT;
    } else if (mode == DX_BLEND_NONE) {
        // This is a first guess for a target with alpha. A textured draw with alpha blending and
        // no blend texture still ends as DX_BLEND_ALPHA through the lines below.
        if (in.alphaTarget) mode = DX_BLEND_SOURCE_COPY;
        if (in.textured) {
            const bool keyOrAlpha = in.colorKeyTest == 1 || in.alphaBlend == 1;
            if (!in.blendTexture) {
                if (in.alphaBlend == 1) mode = DX_BLEND_ALPHA;
            } else if (in.blendGraphMode == 1 ||
                       ((in.blendGraphMode == 0 || in.blendGraphMode == 2) && keyOrAlpha)) {
                // With a blend texture, the border mode needs alpha blending even for an opaque
                // picture, since the border itself makes the alpha. Modes 0 and 2 need it just
                // when the picture has a key test or alpha blending.
                mode = DX_BLEND_ALPHA;
            }
        }
    }
    const D3D11BlendRow& row = RowOf(mode);
    // The custom mode takes its enable switch from the caller, the other modes from their table
    // row. The alpha tests below depend on it.
    const int enable = mode == kD3D11CustomBlendMode ? (in.customEnable ? 1 : 0) : row.Enable;
    out.blendMode = mode;
    out.family = row.Family;

    auto test = [&](int func, int ref) {
        out.alphaTestOn = 1;
        out.alphaFunc = func;
        out.alphaRef = ref;
    };
    // -1 means that the user set no alpha test. Any other value, 0 included, takes precedence over
    // the tests derived below, except with a border, which decides its own.
    const bool cached = in.alphaTestMode != -1;
    // A transparent multiply leaves the target alone where the texel's alpha is 0.
    const bool transparentMultiply = in.alphaBlend == 1 || in.colorKeyTest == 1;
    if (!in.textured) {
        out.batchVariant = 0;
        if (cached) test(in.alphaTestMode, in.alphaTestRef);
    } else if (!in.blendTexture) {
        out.batchVariant = 1;
        // The first match wins: the user's test, then the colour key, then blending. The key test
        // is greater than 16, so an alpha of 16 is dropped and 17 is kept; the blending test drops
        // alpha 0 and nothing more.
        if (cached)
            test(in.alphaTestMode, in.alphaTestRef);
        else if (in.colorKeyTest == 1)
            test(kGreater, 16);
        else if (enable == 1 &&
                 (row.AlphaTest == 1 || (mode == DX_BLEND_MULTIPLY && in.alphaBlend == 1)))
            // A transparent multiply leaves the target alone where the texel's alpha is 0.
            test(kGreater, 0);
    } else {
        out.batchVariant = 2;
        switch (in.blendGraphMode) {
            case 0:
                if (cached)
                    test(in.alphaTestMode, in.alphaTestRef);
                else if (in.colorKeyTest == 1 || enable == 1 || in.alphaBlend == 1)
                    test(kGreater, 0);
                out.hasFactor = 1;
                out.factor[0] = out.factor[1] = out.factor[2] = 1.0f;
                // The ratio of 0 to 255 becomes a share of 0 to 1 in the factor's alpha, so 128
                // gives about 0.502.
                out.factor[3] = static_cast<float>(in.blendGraphRatio) / 255.0f;
                break;
            case 1:
                // The border mode leaves the test unset here, because the border code after the
                // switch sets it from the border's range.
                break;
            default:
                // Mode 2 and unknown modes share this path, and the index below also counts an
                // unknown mode as 2. Here an opaque multiply gets no test, while other modes get
                // one whenever blending is on.
                if (cached)
                    test(in.alphaTestMode, in.alphaTestRef);
                else if (mode == DX_BLEND_MULTIPLY ? transparentMultiply : enable == 1)
                    test(kGreater, 0);
                break;
        }
    }
    // Set when a test other than GREATER is on. It becomes the lowest bit of the shader index, so
    // the two kinds of test use different shaders.
    out.nonDefault = out.alphaTestOn && out.alphaFunc != kGreater ? 1 : 0;
    if (in.textured && in.blendTexture && in.blendGraphMode == 1) {
        const int p = in.borderParam;
        // At 255 the wipe shows nothing, so the batch is told to throw the vertices away. The rest
        // of the choice is still filled in.
        out.skip = p == 255 ? 1 : 0;
        out.hasFactor = 1;
        if (in.borderRange <= 1) {
            // A hard border: the blend graph's value cut by the alpha test, nothing blended.
            out.blendMode = DX_BLEND_NONE;
            // The test is greater or equal, so a reference of 0 would let every pixel pass. A
            // picture with transparency uses 1 at p 0, which keeps its alpha 0 texels out.
            const int ref = p == 0 && (in.alphaBlend == 1 || in.colorKeyTest == 1) ? 1 : p;
            test(kGreaterEqual, ref);
            // The hard border passes the value through with scale 1 and offset 0 and leaves the
            // cut to the alpha test. Only blendMode becomes DX_BLEND_NONE; the family stays that
            // of the mode settled above and still enters the index.
            out.factor[0] = out.factor[1] = out.factor[3] = 0.0f;
            out.factor[2] = 1.0f;
            out.nonDefault = 1;
        } else {
            out.alphaTestOn = 0;
            out.alphaFunc = 0;
            out.alphaRef = 0;
            out.nonDefault = 0;
            // Multiplying draws the weighed product wherever the texel is not transparent,
            // however little of it the border lets through (none: black), as elsewhere.
            if (mode == DX_BLEND_MULTIPLY && transparentMultiply) test(kGreater, 0);
            out.factor[0] = out.factor[1] = 0.0f;
            // The scale and offset of the ramp travel in the third and fourth factor components,
            // the same places the hard border fills with 1 and 0.
            D3D11BorderFactor(p, in.borderRange, &out.factor[2], &out.factor[3]);
        }
    }
    if (!out.alphaTestOn) {
        // Off is the default test that every pixel passes.
        out.alphaFunc = kGreater;
        // An alpha is never below 0, so greater than -1 holds for all of them. Func and ref
        // therefore stay valid values even with the test off.
        out.alphaRef = -1;
    }
    // A plain draw takes its alpha from the vertex alone. A cross-fade is never plain: its texel
    // is partly the second picture's, whose alpha must come through (fading into a picture with
    // transparent parts would otherwise show the colour stored under them), as on Direct3D 9.
    const bool crossFade = in.textured && in.blendTexture && in.blendGraphMode == 0;
    out.plain = in.alphaBlend == 0 && in.colorKeyTest == 0 &&
                        (in.depthEnable == 0 || in.blendTexture) && !crossFade
                    ? 1
                    : 0;
    if (!in.textured) {
        out.untextured = 1;
        // Two shaders for each family: family 3 with the default test is entry 6, with another
        // test entry 7.
        out.index = out.family * 2 + out.nonDefault;
    } else {
        const int blendGraph =
            in.blendTexture
                ? 1 + (in.blendGraphMode >= 0 && in.blendGraphMode <= 2 ? in.blendGraphMode : 2)
                : 0;
        // The parts form a mixed-radix number: 56 is 7 families of 8 shaders, and 8 is the three
        // bits below them. A cross-fade (blendGraph 1) of family 3 with all three bits clear is 56
        // + 24 = 80; the largest is 168 + 48 + 7 = 223, the last of 224. Changing a factor means
        // reordering the shader table as well.
        out.index = blendGraph * 56 + out.family * 8 + (in.shaderVariant ? 1 : 0) * 4 +
                    out.plain * 2 + out.nonDefault;
        // Multiplying weighs the product by the texel's alpha, and by a blend graph's share,
        // as the software renderer does. A hard border draws no blend at all.
        const bool hardBorder = in.blendTexture && in.blendGraphMode == 1 && in.borderRange <= 1;
        if (mode == DX_BLEND_MULTIPLY && !hardBorder) {
            out.multiply = 1;
            // The multiply table has no family part, so a group is 8 shaders. A soft border
            // (blendGraph 2) on a plain draw gives 16 + 2 = 18, and the largest index is 24 + 7 =
            // 31.
            out.index =
                blendGraph * 8 + (in.shaderVariant ? 1 : 0) * 4 + out.plain * 2 + out.nonDefault;
        }
    }
    return out;
}

// Reads the cached settings, asks D3D11ChooseBaseShader and sends what differs from the state
// cache, or everything while refreshAll is set. Returns -1 without a device and leaves the flags
// raised in that case, so the choice is still due later.
int G_D3D11_SetupBaseShaderAndBlend() {
    if (NoDevice()) return -1;
    D3D11DrawSettingCacheData& s = S();
    D3D11StateCacheData& c = C();
    s.reselect = 0;
    s.rebind = 0;
    D3D11TargetState.reselect = 0;
    c.stateChanged = 1;

    D3D11BaseShaderInputs in{};
    in.textured = s.drawTexture != nullptr ? 1 : 0;
    // A blend texture counts only together with a draw texture; one left in the cache does not
    // affect an untextured draw.
    in.blendTexture = in.textured && s.blendTexture != nullptr ? 1 : 0;
    in.blendMode = s.blendMode;
    in.customEnable = s.custom[0];
    in.alphaBlend = s.alphaBlend;
    in.colorKeyTest = s.colorKeyTest;
    in.alphaTestMode = s.alphaTestMode;
    in.alphaTestRef = s.alphaTestRef;
    in.alphaTarget = D3D11TargetState.alphaTarget;
    in.depthEnable = c.depthStencilDesc.DepthEnable ? 1 : 0;
    in.shaderVariant = s.shaderVariant;
    in.blendGraphMode = s.blendGraphMode;
    in.blendGraphRatio = s.blendGraphRatio;
    in.borderParam = s.borderParam;
    in.borderRange = s.borderRange;
    const D3D11BaseShaderChoice choice = D3D11ChooseBaseShader(in);

    SelectBatchVariant(choice.batchVariant, choice.skip);

    // All slots start null. With a shadow map in slot 8 the array is sent up to there, so unused
    // slots below it are sent as null.
    ID3D11ShaderResourceView* views[kD3D11PixelResourceSlots] = {};
    int viewCount = 0;
    if (in.textured) {
        views[0] = s.drawView;
        viewCount = 1;
        if (in.blendTexture) {
            views[1] = s.blendView;
            viewCount = 2;
        }
    }
    // Shadow maps sit in slots 8 to 10 with clamped, filtered samplers.
    if (ShaderDrawState.ShadowMapUseCount > 0) {
        for (int i = 0; i < kD3D11ShadowMapSlots; ++i) {
            const HandleValue handle = ShaderDrawState.ShadowMapUse[i];
            // Unused entries, and handles whose record or back-end data is gone, leave their slot
            // null instead of failing the draw.
            if (handle <= 0) continue;
            ShadowMapRecord* map = LookUpShadowMapRecord(handle, 1);
            if (map == nullptr || map->Backend == nullptr) continue;
            const auto* data = static_cast<const D3D11ShadowMapData*>(map->Backend);
            const int slot = 8 + i;
            views[slot] = data->View;
            if (G_D3D11_ChangeTextureAddressU(D3D11_TEXTURE_ADDRESS_CLAMP, slot) == 0 &&
                G_D3D11_ChangeTextureAddressV(D3D11_TEXTURE_ADDRESS_CLAMP, slot) == 0)
                G_D3D11_ChangeTextureAddressW(D3D11_TEXTURE_ADDRESS_CLAMP, slot);
            G_D3D11_ChangeSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, slot);
            viewCount = slot + 1;
        }
    }
    // An untextured draw without shadow maps sends no views at all, so those already bound stay
    // bound.
    if (viewCount > 0) G_D3D11_ChangePixelShaderResources(0, viewCount, views);

    if (c.alphaTestRef != choice.alphaRef || c.refreshAll)
        G_D3D11_ChangeAlphaTestRef(choice.alphaRef);
    if (c.alphaTestFunc != choice.alphaFunc || c.refreshAll)
        G_D3D11_ChangeAlphaTestFunc(choice.alphaFunc);
    c.alphaTestOn = choice.alphaTestOn;
    c.alphaTestNonDefault = choice.nonDefault;

    if (choice.hasFactor) G_D3D11_ChangeFactorColor(choice.factor);

    const D3D11BlendSetting& b = c.blendSetting;
    const int* k = s.custom;
    // The seven custom values are compared even when the mode is not the custom one, so a change
    // in them sends the blend state again. The mode compared is the chosen one, which may differ
    // from the one the front end asked for.
    if (b.Mode != choice.blendMode || b.Enable != k[0] || b.Source != k[1] ||
        b.Destination != k[2] || b.Operation != k[3] || b.AlphaSource != k[4] ||
        b.AlphaDestination != k[5] || b.AlphaOperation != k[6] ||
        b.KeepDestAlpha != s.keepDestAlpha || c.refreshAll)
        G_D3D11_ChangeBlendState(choice.blendMode, k[0], k[1], k[2], k[3], k[4], k[5], k[6],
                                 s.keepDestAlpha);

    // The mask covers the 32 multiply shaders, whose index runs from 0 to 31.
    ID3D11PixelShader* shader = choice.multiply
                                    ? D3D11BuiltinShaders.texturedMultiply2D[choice.index & 31]
                                    : Base2DPixelShader(choice.untextured != 0, choice.index);
    if ((shader != c.pixelShader || c.refreshAll) && !NoDevice()) {
        G_D3D11_PSSetShader(shader, nullptr, 0);
        c.pixelShader = shader;
        c.pixelShaderBuiltin = 1;
    }
    // Recorded even when the shader was already in place, because G_D3D11_ApplyDrawSettings
    // compares it with the bound one to notice that something else drew in between.
    gChosenShader = shader;
    return 0;
}

// ---- The setters ----

namespace {

// The common start of every setter after its comparison: the gathered vertices are drawn with
// the value they were gathered under.
void DrawPendingBeforeChange() {
    G_D3D11_DrawPending();
}

bool IsSome(const void* p) {
    return p != nullptr;
}

}  // namespace

// The texture pointer alone decides whether anything changed. The size and its inverses are stored
// for a texture; with null the old ones stay.
int G_D3D11_ChangeBlendTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int width,
                               int height) {
    if (NoDevice()) return -1;
    D3D11DrawSettingCacheData& s = S();
    if (Unchanged(s.blendTexture == texture)) return 0;
    DrawPendingBeforeChange();
    // Going between a texture and none changes which shader fits, so it asks for a new choice.
    // Swapping one texture for another only needs the views sent again, which rebind below asks
    // for.
    if (IsSome(s.blendTexture) != IsSome(texture)) s.reselect = 1;
    s.blendTexture = texture;
    s.blendView = view;
    if (texture != nullptr) {
        s.blendWidth = static_cast<float>(width);
        s.blendHeight = static_cast<float>(height);
        // A zero size gives an inverse of 0 rather than a division by zero.
        s.blendWidthInverse = width != 0 ? 1.0f / static_cast<float>(width) : 0.0f;
        s.blendHeightInverse = height != 0 ? 1.0f / static_cast<float>(height) : 0.0f;
    }
    s.rebind = 1;
    C().stateChanged = 1;
    return 0;
}

// The meaning of the parameters depends on the mode: the ratio for 0, the border's position and
// range for 1, nothing for 2. Null counts as zeros. Values of the other modes stay cached but are
// not compared, so a stale ratio does not force a change in mode 1.
int G_D3D11_ChangeBlendGraphMode(int mode, const int* parameters) {
    if (NoDevice()) return -1;
    D3D11DrawSettingCacheData& s = S();
    const int first = parameters ? parameters[0] : 0;
    const int second = parameters ? parameters[1] : 0;
    switch (mode) {
        case 0:
            if (Unchanged(s.blendGraphMode == 0 && s.blendGraphRatio == first)) return 0;
            DrawPendingBeforeChange();
            s.blendGraphRatio = first;
            break;
        case 1:
            if (Unchanged(s.blendGraphMode == 1 && s.borderParam == first &&
                          s.borderRange == second))
                return 0;
            DrawPendingBeforeChange();
            s.borderParam = first;
            s.borderRange = second;
            break;
        case 2:
            if (Unchanged(s.blendGraphMode == 2)) return 0;
            DrawPendingBeforeChange();
            break;
        default:
            break;
    }
    s.blendGraphMode = mode;
    s.reselect = 1;
    C().stateChanged = 1;
    return 0;
}

// Mode -1 takes the user's test away and lets the choice derive one from the key and the blending.
int G_D3D11_ChangeDrawAlphaTest(int mode, int reference) {
    if (NoDevice()) return -1;
    D3D11DrawSettingCacheData& s = S();
    if (Unchanged(s.alphaTestMode == mode && s.alphaTestRef == reference)) return 0;
    DrawPendingBeforeChange();
    s.alphaTestMode = mode;
    s.alphaTestRef = reference;
    s.reselect = 1;
    C().stateChanged = 1;
    return 0;
}

int G_D3D11_ChangeDrawBlend(int blendMode, const int* custom, int colorKeyTest, int alphaBlend) {
    if (NoDevice()) return -1;
    D3D11DrawSettingCacheData& s = S();
    int values[7] = {};
    // The caller must pass seven ints, in the order enable, source, destination, operation, then
    // the same three for alpha. Null is stored as zeros, so that the comparison below has defined
    // values.
    if (custom != nullptr) std::memcpy(values, custom, sizeof(values));
    if (Unchanged(s.blendMode == blendMode && std::memcmp(s.custom, values, sizeof(values)) == 0 &&
                  s.colorKeyTest == colorKeyTest && s.alphaBlend == alphaBlend))
        return 0;
    DrawPendingBeforeChange();
    s.blendMode = blendMode;
    std::memcpy(s.custom, values, sizeof(values));
    s.colorKeyTest = colorKeyTest;
    s.alphaBlend = alphaBlend;
    s.reselect = 1;
    C().stateChanged = 1;
    return 0;
}

namespace {

// The three switches mirrored into the 2D pixel constants.
int ChangeSwitch(std::int32_t& cached, int flag, const int* offsets, int count, bool asFloat) {
    if (NoDevice()) return -1;
    if (Unchanged(cached == flag)) return 0;
    DrawPendingBeforeChange();
    cached = flag;
    const float f = flag ? 1.0f : 0.0f;
    const std::int32_t i = flag ? 1 : 0;
    for (int n = 0; n < count; ++n)
        D3D11WriteCommonConstants(kD3D11ConstantsPixel2D, offsets[n],
                                  asFloat ? static_cast<const void*>(&f) : &i, 4);
    S().reselect = 1;
    return 0;
}

}  // namespace

int G_D3D11_ChangePlainDrawFlag(int flag) {
    static const int kOffsets[1] = {60};
    return ChangeSwitch(S().plainDraw, flag, kOffsets, 1, true);
}

int G_D3D11_ChangeShaderVariantFlag(int flag) {
    // Three neighbouring floats; the plain-draw flag at 60 is the fourth of the same 16-byte
    // constant register.
    static const int kOffsets[3] = {48, 52, 56};
    return ChangeSwitch(S().shaderVariant, flag, kOffsets, 3, true);
}

int G_D3D11_ChangePixelIntFlag(int flag) {
    static const int kOffsets[1] = {36};
    return ChangeSwitch(S().pixelInt, flag, kOffsets, 1, false);
}

int G_D3D11_ChangeDrawTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view) {
    if (NoDevice()) return -1;
    D3D11DrawSettingCacheData& s = S();
    if (Unchanged(s.drawTexture == texture)) return 0;
    DrawPendingBeforeChange();
    if (IsSome(s.drawTexture) != IsSome(texture)) s.reselect = 1;
    s.drawTexture = texture;
    s.drawView = view;
    s.rebind = 1;
    C().stateChanged = 1;
    return 0;
}

int G_D3D11_ChangeKeepDestAlpha(int flag) {
    if (NoDevice()) return -1;
    D3D11DrawSettingCacheData& s = S();
    if (Unchanged(s.keepDestAlpha == flag)) return 0;
    DrawPendingBeforeChange();
    s.keepDestAlpha = flag;
    s.reselect = 1;
    C().stateChanged = 1;
    return 0;
}

// Drops the cached pointers so that a later texture at the same address is not taken for the old
// one. There is work to do even with no texture cached while refreshAll is set, because the empty
// slot must then be sent too.
void G_D3D11_ForgetDrawTexture() {
    D3D11DrawSettingCacheData& s = S();
    D3D11StateCacheData& c = C();
    if (s.drawTexture == nullptr && !c.refreshAll) return;
    if (s.drawTexture != nullptr) {
        // During a refresh the gathered vertices are not drawn here. Otherwise they are drawn
        // while the texture they were gathered for is still cached.
        if (!c.refreshAll) DrawPendingBeforeChange();
        s.reselect = 1;
    }
    s.rebind = 1;
    s.drawTexture = nullptr;
    s.drawView = nullptr;
    c.stateChanged = 1;
}

void G_D3D11_ForgetBlendTexture() {
    D3D11DrawSettingCacheData& s = S();
    D3D11StateCacheData& c = C();
    if (s.blendTexture == nullptr && !c.refreshAll) return;
    if (s.blendTexture != nullptr) {
        if (!c.refreshAll) DrawPendingBeforeChange();
        s.reselect = 1;
    }
    s.rebind = 1;
    s.blendTexture = nullptr;
    s.blendView = nullptr;
    c.stateChanged = 1;
}

int G_D3D11_ResendDrawTexture() {
    // The views go again with the next choice, which the re-send runs.
    S().rebind = 1;
    return 0;
}

// Draws nothing and forgets everything, so vertices still gathered must be dealt with beforehand.
int G_D3D11_ResetDrawSettingCache() {
    D3D11DrawSettingCacheData& s = S();
    s = D3D11DrawSettingCacheData{};
    // Zero would count as a user's alpha test, so -1 has to be put in after the clearing. The two
    // flags make the next pass choose a shader and send the views, whatever the settings are.
    s.alphaTestMode = -1;
    s.alphaTestRef = -1;
    s.reselect = 1;
    s.rebind = 1;
    gChosenShader = nullptr;
    return 0;
}

// ---- Applying the front end's settings ----

namespace {

DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

// The cached cull mode in the front end's numbering.
int FrontEndCullMode(int cull) {
    return cull == D3D11_CULL_FRONT ? 2 : cull == D3D11_CULL_BACK ? 1 : 0;
}

// A filter other than linear or anisotropic gives draw mode 0.
int DrawModeOfFilter(int filter) {
    return filter == DX_TEXFILTER_LINEAR ? 1 : filter == DX_TEXFILTER_ANISOTROPIC ? 2 : 0;
}

}  // namespace

void G_D3D11_ApplyDrawSettings(std::uint32_t flags) {
    D3D11StateCacheData& c = C();
    D3D11DrawSettingCacheData& s = S();
    DrawSettingsData& d = Draw();
    GraphicsSystemStateData& g = GraphicsSystemState;
    // Cleared at the start and not at the end: setters called below raise it again, and the next
    // G_D3D11_PrepareDrawSettings then compares once more.
    c.stateChanged = 0;
    d.DrawSettingsChanged = 0;

    // Lighting.
    if ((flags & DRAWPREP_LIGHTING) && !g.Lights.LightingDisabled) {
        // A changed set of lights is sent whole; otherwise lighting is just switched on if the
        // cache says it is off. Draws without the lighting flag switch it off again in the other
        // branch.
        if (g.Lights.SetChanged)
            ApplyLightsToDevice();
        else if (!c.lighting)
            G_D3D11_ChangeLighting(1);
    } else if (c.lighting) {
        G_D3D11_ChangeLighting(0);
    }

    // Material: a model draw leaves its meshes' material on the device; the front end's own goes
    // back before anything lit is drawn with it.
    if (MaterialChanged) {
        MaterialChanged = 0;
        const MaterialData& m = g.Material;
        D3D11Material material{};
        std::memcpy(material.Diffuse, m.Diffuse, sizeof(material.Diffuse));
        std::memcpy(material.Ambient, m.Ambient, sizeof(material.Ambient));
        std::memcpy(material.Specular, m.Specular, sizeof(material.Specular));
        std::memcpy(material.Emissive, m.Emissive, sizeof(material.Emissive));
        material.Power = m.Power;
        G_D3D11_ChangeMaterial(&material);
    }

    // Vertex colours: the front end offers no switch that stops their use.
    if (c.useVertexDiffuse != 1) G_D3D11_ChangeUseVertexDiffuse(1);
    if (c.useVertexSpecular != 1) G_D3D11_ChangeUseVertexSpecular(1);
    const int specular = (flags & DRAWPREP_SPECULAR) ? 1 : 0;
    if (c.specular != specular) G_D3D11_ChangeSpecularEnable(specular);

    // Depth.
    const int set = (flags & DRAWPREP_DEPTH_SET_2) ? 1 : 0;
    // The front end keeps two sets of depth settings and the flag picks one. The write and compare
    // settings are looked at only while the test is on.
    if (d.DepthEnable[set]) {
        if (c.depthStencilDesc.DepthEnable != 1) G_D3D11_ChangeZEnable(1);
        const int write = d.DepthWrite[set] ? 1 : 0;
        const int cachedWrite = c.depthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL;
        if (write != cachedWrite) G_D3D11_ChangeZWriteEnable(write);
        // Comparison functions start at 1 in Direct3D 11, so 0 means none was set and LESS_EQUAL
        // is used. The fill mode below is treated alike, with solid as its default.
        const int func =
            d.DepthFunction[set] > 0 ? d.DepthFunction[set] : D3D11_COMPARISON_LESS_EQUAL;
        if (c.depthStencilDesc.DepthFunc != func) G_D3D11_ChangeZFunc(func);
    } else {
        if (c.depthStencilDesc.DepthEnable) G_D3D11_ChangeZEnable(0);
        // Without a depth test nothing writes depth either, whatever the write setting says.
        if (c.depthStencilDesc.DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ZERO && !NoDevice()) {
            // The cached description is changed directly here, so this code has to do a setter's
            // work itself: draw the pending vertices first, then mark the description dirty and
            // the state changed.
            G_D3D11_DrawPending();
            c.depthStencilDirty = 1;
            c.depthStencilDesc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
            c.stateChanged = 1;
        }
    }

    const int fill = d.FillMode > 0 ? d.FillMode : D3D11_FILL_SOLID;
    if (c.rasterizerDesc.FillMode != fill) G_D3D11_ChangeFillMode(fill);
    const int fog = (flags & DRAWPREP_FOG) ? d.FogEnable : 0;
    if (c.fogEnable != fog) G_D3D11_ChangeFogEnable(fog);

    // With DRAWPREP_KEEP_BLEND the blending, alpha test, textures and pixel shader stay as the
    // caller put them.
    if (!(flags & DRAWPREP_KEEP_BLEND)) {
        // A keyed image that will be blended or filtered at a fractional position is blended on
        // its alpha instead of being cut by the alpha test.
        int alphaBlend = 0, colorKeyTest = 0;
        const std::uint32_t image = DRAWPREP_IMAGE_ALPHA | DRAWPREP_IMAGE_COLORKEY;
        if ((flags & DRAWPREP_GRAPH) && (flags & DRAWPREP_TRANSPARENT) && (flags & image)) {
            const bool blended = d.BlendMode != DX_BLEND_NONE && d.BlendMode != DX_BLEND_KEEP_DEST;
            // For example, a keyed image drawn with DX_BLEND_ALPHA gets alphaBlend 1 and
            // colorKeyTest 0, while unblended at an integer position it gets 0 and 1 and is cut by
            // the test instead.
            const bool fractional =
                !(flags & DRAWPREP_INTEGER_POSITION) && d.TextureFilter == DX_TEXFILTER_LINEAR;
            if (blended || fractional) {
                alphaBlend = 1;
                // Multiplying weighs nothing by the texel's alpha, so a keyed texel would darken
                // the destination by its colour: the key's cut keeps it out instead.
                colorKeyTest =
                    (flags & DRAWPREP_IMAGE_COLORKEY) && d.BlendMode == DX_BLEND_MULTIPLY ? 1 : 0;
            } else {
                alphaBlend = (flags & DRAWPREP_IMAGE_ALPHA) ? 1 : 0;
                colorKeyTest = (flags & DRAWPREP_IMAGE_COLORKEY) ? 1 : 0;
            }
        }
        // The front end has no shader-variant or keep-destination-alpha switch: both stay off.
        if (s.shaderVariant != 0) G_D3D11_ChangeShaderVariantFlag(0);
        if (s.keepDestAlpha != 0) G_D3D11_ChangeKeepDestAlpha(0);
        // The leading 1 is the enable switch; the front end's six values follow in the order the
        // cache uses.
        const int custom[7] = {1,
                               d.CustomBlend[0],
                               d.CustomBlend[1],
                               d.CustomBlend[2],
                               d.CustomBlend[3],
                               d.CustomBlend[4],
                               d.CustomBlend[5]};
        if (s.blendMode != d.BlendMode || std::memcmp(s.custom, custom, sizeof(custom)) != 0 ||
            s.colorKeyTest != colorKeyTest || s.alphaBlend != alphaBlend)
            G_D3D11_ChangeDrawBlend(d.BlendMode, custom, colorKeyTest, alphaBlend);
        if (s.alphaTestMode != d.AlphaTestMode || s.alphaTestRef != d.AlphaTestRef)
            G_D3D11_ChangeDrawAlphaTest(d.AlphaTestMode, d.AlphaTestRef);
        // Has to come after the setters above, which raise these flags, and after the depth part,
        // whose cached DepthEnable the choice reads. The last condition catches a shader bound by
        // something other than the choice.
        if (s.reselect || s.rebind || D3D11TargetState.reselect ||
            (g.ShadersUsable && c.pixelShader != gChosenShader))
            G_D3D11_SetupBaseShaderAndBlend();
    }

    const int drawMode = DrawModeOfFilter(d.TextureFilter);
    if (c.drawMode != drawMode) G_D3D11_ChangeDrawMode(drawMode);
    // A value of 0 or less means the front end set no limit, and the cached one stays.
    if (d.MaxAnisotropy > 0 && c.maxAnisotropy != d.MaxAnisotropy)
        G_D3D11_ChangeMaxAnisotropy(d.MaxAnisotropy, -1);

    if (flags & DRAWPREP_CULL) {
        if (FrontEndCullMode(c.rasterizerDesc.CullMode) != d.CullMode)
            G_D3D11_ChangeCullMode(d.CullMode);
    } else if (c.rasterizerDesc.CullMode != D3D11_CULL_NONE && !NoDevice()) {
        // As with the depth mask above, the description is written directly, so the pending
        // vertices are drawn under the old cull mode before it changes.
        G_D3D11_DrawPending();
        c.rasterizerDirty = 1;
        c.rasterizerDesc.CullMode = D3D11_CULL_NONE;
        c.stateChanged = 1;
    }

    // The transform is sent once after each change: whoever changes it must clear
    // TextureTransformApplied, or the device keeps the old one.
    if (!d.TextureTransformApplied) {
        G_D3D11_ChangeTextureTransform(d.TextureTransformUse, &d.TextureTransform);
        d.TextureTransformApplied = 1;
        c.stateChanged = 1;
    }

    if (flags & DRAWPREP_TEXTURE_ADDRESS) {
        for (int m = 0; m < kD3D11Samplers; ++m) {
            const int u = d.TextureAddressU[m], v = d.TextureAddressV[m];
            const D3D11_SAMPLER_DESC& desc = c.samplerDescs[m];
            // Equal directions go in a single call. Otherwise the two are compared and sent
            // separately, so an unchanged one costs nothing.
            if (u == v) {
                if (desc.AddressU != u || desc.AddressV != v) G_D3D11_ChangeTextureAddress(u, m);
            } else {
                if (desc.AddressU != u) G_D3D11_ChangeTextureAddressU(u, m);
                if (desc.AddressV != v) G_D3D11_ChangeTextureAddressV(v, m);
            }
        }
    } else {
        // Only the first four samplers go back to clamping; the shadow maps' samplers in slots 8
        // to 10 are set by the shader choice.
        for (int m = 0; m < 4; ++m) {
            const D3D11_SAMPLER_DESC& desc = c.samplerDescs[m];
            if (desc.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP ||
                desc.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP)
                G_D3D11_ChangeTextureAddress(D3D11_TEXTURE_ADDRESS_CLAMP, m);
        }
    }
    // Stored last, for the comparison in G_D3D11_PrepareDrawSettings.
    s.lastFlags = flags;
}

// A run of draws with the same flags and settings costs three comparisons. The flags take part
// because they select the depth set, fog, culling and blending, so equal front-end settings can
// still need different state.
void G_D3D11_PrepareDrawSettings(std::uint32_t flags) {
    if (Draw().DrawSettingsChanged || C().stateChanged || flags != S().lastFlags)
        G_D3D11_ApplyDrawSettings(flags);
}

}  // namespace ZiDaz
