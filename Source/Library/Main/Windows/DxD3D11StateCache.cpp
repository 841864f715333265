// The Direct3D 11 device state cache and its G_D3D11_Change setters.
#include "Main/Windows/DxD3D11StateCache.h"
#include "Main/DxMaterialParams.h"
#include "Main/DxModel.h"

#include <cmath>
#include <cstring>

#include "Main/DxBaseFunc.h"
#include "Main/DxGraphics.h"
#include "Main/DxHandle.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11DrawSettings.h"
#include "Main/Windows/DxD3D11Start.h"
#include "Main/Windows/DxD3D11StateObjects.h"

namespace ZiDaz {

// The setters below keep the device in step with this one cache. A setter checks the device,
// compares its value with the cache, draws what is pending under the old value, then stores the
// new one. Shaders, buffers, views and the viewport go to the device at once, constants into the
// common blocks; sampler, raster, depth and blend values are only marked dirty for the commits in
// G_D3D11_ApplyBaseStates. While refreshAll is set no value counts as unchanged, which is how
// G_D3D11_ResendAllStates sends everything. Bound objects are plain pointers without a reference
// of their own, so they must be unbound or forgotten when released.
D3D11StateCacheData D3D11StateCache = {};

namespace {

D3D11StateCacheData& C() {
    return D3D11StateCache;
}

bool NoDevice() {
    return G_D3D11_DeviceExists() == 0;
}

// Whether a value that equals the cache may be skipped: never while everything is re-sent.
bool Unchanged(bool equal) {
    return equal && !C().refreshAll;
}

// A description field changed under the common rule: draw what is pending, store, mark dirty.
template <typename Field, typename Value>
int ChangeDescription(Field& field, Value value, std::int32_t& dirty) {
    if (NoDevice()) return -1;
    // The value is cast to the field's own type before the comparison, so an int from the front
    // end and an enum or BOOL field compare as the same kind of number.
    if (Unchanged(field == static_cast<Field>(value))) return 0;
    // The pending vertices were queued under the old value. Storing first would let them be drawn
    // with the new one.
    G_D3D11_DrawPending();
    field = static_cast<Field>(value);
    // No state object is made here. Several fields of one description can change in a row and are
    // picked up together by the next commit.
    dirty = 1;
    C().stateChanged = 1;
    return 0;
}

int WriteFloats(int buffer, int offset, const float* values, int count) {
    // Offsets into the common blocks are in bytes while count is in floats, hence the factor of
    // four.
    return D3D11WriteCommonConstants(buffer, offset, values, count * 4);
}

int WriteFloat(int buffer, int offset, float value) {
    return WriteFloats(buffer, offset, &value, 1);
}

// A row-major matrix transposed (column by column), all four columns or only the first three.
void WriteTransposed(int buffer, int offset, const Matrix4F& m, int rows) {
    // Each group of four floats becomes one column of the matrix, so a translation in m[3][0..2]
    // lands in the fourth float of the first three groups. With rows 3 only 48 bytes are written
    // and the fourth column is left out. The matrix block relies on that size: view at 128, world
    // at 128 + 48 = 176, the next constant at 176 + 48 = 224.
    float t[16];
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) t[column * 4 + row] = m.m[row][column];
    WriteFloats(buffer, offset, t, rows * 4);
}

// The view matrix the light blocks are transformed by.
const Matrix4F& FrontEndView() {
    return GraphicsSystemState.Matrices.ViewF;
}

// Lights are stored in view space, so this runs when a light changes and again when the view does.
// A light's block is 112 bytes: the position of light 2 goes to 112 * 2 + 16 = 240. Just three
// floats are written each time, because the fourth ones, at +28 and +44, hold the squared range
// and the falloff.
void WriteLightGeometry(int light, const Matrix4F& view) {
    const D3D11LightDesc& l = C().lights[light];
    Vector3F position{l.Position[0], l.Position[1], l.Position[2]};
    Vector3F direction{l.Direction[0], l.Direction[1], l.Direction[2]};
    Vector3F p{}, d{};
    ApplyMatrixToPoint(&p, &position, &view);
    ApplyMatrixToDirection(&d, &direction, &view);
    const float pv[3] = {p.x, p.y, p.z}, dv[3] = {d.x, d.y, d.z};
    WriteFloats(kD3D11ConstantsLightMaterialFog, 112 * light + 16, pv, 3);
    WriteFloats(kD3D11ConstantsLightMaterialFog, 112 * light + 32, dv, 3);
}

void WriteLightBlock(int light) {
    const D3D11LightDesc& l = C().lights[light];
    const int base = 112 * light;
    const int buffer = kD3D11ConstantsLightMaterialFog;
    // Four bytes only: the switch at +4 belongs to G_D3D11_ChangeLightEnable and must survive a
    // change of the light's description.
    D3D11WriteCommonConstants(buffer, base, &l.Type, 4);
    // The view comes from the front end's matrices and not from the last G_D3D11_ChangeViewMatrix
    // call, so the front end's view has to be current when a light is set.
    WriteLightGeometry(light, FrontEndView());
    WriteFloat(buffer, base + 28, l.Range * l.Range);
    WriteFloat(buffer, base + 44, l.Falloff);
    WriteFloats(buffer, base + 48, l.Diffuse, 3);
    float sinTheta, cosTheta, sinPhi, cosPhi;
    // Theta and Phi are full cone angles and the cosines are taken from half of each, measured
    // from the cone's axis.
    SinCosFloat(l.Theta / 2.0f, &sinTheta, &cosTheta);
    SinCosFloat(l.Phi / 2.0f, &sinPhi, &cosPhi);
    WriteFloat(buffer, base + 60, cosPhi);
    WriteFloats(buffer, base + 64, l.Specular, 3);
    const float difference = cosTheta - cosPhi;
    // The stored reciprocal lets the edge between the cones be scaled by a multiplication. Cones
    // of 60 and 90 degrees give cos 30 - cos 45 = 0.866 - 0.707 = 0.159, stored as about 6.29.
    // Cones of equal size would divide by zero, so they get a large fixed factor, a practically
    // hard edge.
    WriteFloat(buffer, base + 76, std::fabs(difference) < 1e-7f ? 100000.0f : 1.0f / difference);
    // This is the light's plain ambient colour. For an enabled light
    // G_D3D11_UpdateLightColorConstants then overwrites these 16 bytes with its product with the
    // material.
    WriteFloats(buffer, base + 80, l.Ambient, 4);
    const float attenuation[3] = {l.Attenuation0, l.Attenuation1, l.Attenuation2};
    WriteFloats(buffer, base + 96, attenuation, 3);
}

// Sets a field of every sampler that differs (every one while re-sending) and marks it dirty;
// the caller has drawn what is pending.
template <typename Get, typename Set>
void ChangeAllSamplers(Get differs, Set set) {
    D3D11StateCacheData& c = C();
    for (int i = 0; i < kD3D11Samplers; ++i) {
        // Samplers that already hold the value keep their dirty flag as it was, so a change for
        // all of them does not mark the ones that need nothing.
        if (!differs(c.samplerDescs[i]) && !c.refreshAll) continue;
        set(c.samplerDescs[i]);
        c.samplerDirty[i] = 1;
    }
    // Set without a test, because the callers return beforehand when no sampler differs and
    // nothing is being re-sent.
    c.anySamplerDirty = 1;
    c.stateChanged = 1;
}

template <typename Get>
bool AllSamplers(Get holds) {
    for (const D3D11_SAMPLER_DESC& d : C().samplerDescs)
        if (!holds(d)) return false;
    return true;
}

void ChangeOneSampler(int sampler) {
    C().samplerDirty[sampler] = 1;
    C().anySamplerDirty = 1;
    C().stateChanged = 1;
}

// The address axes: 1 U, 2 V, 4 W.
bool HoldsAddress(const D3D11_SAMPLER_DESC& d, int axes, int mode) {
    // An axis outside the mask counts as holding the mode: with axes 2 only AddressV is looked at,
    // with 7 all three must match.
    return (!(axes & 1) || d.AddressU == mode) && (!(axes & 2) || d.AddressV == mode) &&
           (!(axes & 4) || d.AddressW == mode);
}

void SetAddress(D3D11_SAMPLER_DESC& d, int axes, int mode) {
    const auto m = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(mode);
    if (axes & 1) d.AddressU = m;
    if (axes & 2) d.AddressV = m;
    if (axes & 4) d.AddressW = m;
}

// A negative sampler means all of them. The upper bound is not tested here, so each caller has to
// refuse a number above 15 before the description is indexed.
int ChangeAddress(int mode, int sampler, int axes) {
    if (NoDevice()) return -1;
    if (sampler < 0) {
        if (!C().refreshAll &&
            AllSamplers([&](const D3D11_SAMPLER_DESC& d) { return HoldsAddress(d, axes, mode); }))
            return 0;
        G_D3D11_DrawPending();
        ChangeAllSamplers([&](const D3D11_SAMPLER_DESC& d) { return !HoldsAddress(d, axes, mode); },
                          [&](D3D11_SAMPLER_DESC& d) { SetAddress(d, axes, mode); });
        return 0;
    }
    D3D11_SAMPLER_DESC& d = C().samplerDescs[sampler];
    if (Unchanged(HoldsAddress(d, axes, mode))) return 0;
    G_D3D11_DrawPending();
    SetAddress(d, axes, mode);
    ChangeOneSampler(sampler);
    return 0;
}

}  // namespace

// Work can wait in two places, the vertex batch and the model drawing, and both depend on the
// cached states. A setter that changes what queued draws would look like calls this before it
// stores anything.
void G_D3D11_DrawPending() {
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
}

// ---- Render states ----

int G_D3D11_ChangeCullMode(int mode) {
    // Any mode other than 1 and 2 turns culling off. G_D3D11_ResendAllStates maps the stored value
    // back to 0, 1 or 2, so the two mappings must stay each other's inverse.
    const int mapped = mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
    return ChangeDescription(C().rasterizerDesc.CullMode, mapped, C().rasterizerDirty);
}

int G_D3D11_ChangeFillMode(int fillMode) {
    // The number is stored without mapping, so callers pass D3D11_FILL_MODE values; the depth
    // comparison below likewise takes D3D11_COMPARISON_FUNC values.
    return ChangeDescription(C().rasterizerDesc.FillMode, fillMode, C().rasterizerDirty);
}

int G_D3D11_ChangeDepthBias(int bias) {
    return ChangeDescription(C().rasterizerDesc.DepthBias, bias, C().rasterizerDirty);
}

int G_D3D11_ChangeZEnable(int enable) {
    return ChangeDescription(C().depthStencilDesc.DepthEnable, enable, C().depthStencilDirty);
}

int G_D3D11_ChangeZWriteEnable(int enable) {
    const int mask = enable ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    return ChangeDescription(C().depthStencilDesc.DepthWriteMask, mask, C().depthStencilDirty);
}

int G_D3D11_ChangeZFunc(int comparison) {
    return ChangeDescription(C().depthStencilDesc.DepthFunc, comparison, C().depthStencilDirty);
}

int G_D3D11_ChangeBlendState(int mode, int enable, int source, int destination, int operation,
                             int alphaSource, int alphaDestination, int alphaOperation,
                             int keepDestAlpha) {
    if (NoDevice()) return -1;
    // The nine values are one setting: they are gathered first and compared as a block, so a
    // change in any of them marks the blend state dirty once.
    const D3D11BlendSetting s{mode,         enable,      source,           destination,
                              operation,    alphaSource, alphaDestination, alphaOperation,
                              keepDestAlpha};
    if (Unchanged(std::memcmp(&C().blendSetting, &s, sizeof(s)) == 0)) return 0;
    G_D3D11_DrawPending();
    C().blendSetting = s;
    C().blendDirty = 1;
    C().stateChanged = 1;
    return 0;
}

// ---- Samplers ----

int G_D3D11_ChangeDrawMode(int drawMode) {
    if (NoDevice()) return -1;
    D3D11StateCacheData& c = C();
    if (Unchanged(c.drawMode == drawMode)) return 0;
    if (!c.refreshAll) G_D3D11_DrawPending();
    int filter;
    switch (drawMode) {
        case 0:
            filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
            break;
        case 1:
            filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
            break;
        case 2:
            filter = D3D11_FILTER_ANISOTROPIC;
            break;
        default:
            // An unknown mode leaves the cache as it was. The mark -1, for filters chosen outside
            // the draw modes, also ends here during a re-send, so filters set one by one stay in
            // their descriptions.
            return -1;
    }
    G_D3D11_ChangeSamplerFilter(filter, -1);
    // This has to follow the filter call: for the point, linear and anisotropic filters (0, 21 and
    // 85) that call sets drawMode to -1. Stored earlier, the mode would be lost and the same mode
    // asked for again would not be recognised as unchanged.
    c.drawMode = drawMode;
    c.stateChanged = 1;
    return 0;
}

int G_D3D11_ChangeSamplerFilter(int filter, int sampler) {
    if (NoDevice()) return -1;
    // A sampler number past the end is ignored and reported as success, as in the anisotropy
    // setter; the address setters give -1 for it.
    if (sampler >= kD3D11Samplers) return 0;
    D3D11StateCacheData& c = C();
    const auto value = static_cast<D3D11_FILTER>(filter);
    if (sampler < 0) {
        if (filter == 0 || filter == 21 || filter == 85) c.drawMode = -1;
        if (!c.refreshAll &&
            AllSamplers([&](const D3D11_SAMPLER_DESC& d) { return d.Filter == value; }))
            return 0;
        G_D3D11_DrawPending();
        ChangeAllSamplers([&](const D3D11_SAMPLER_DESC& d) { return d.Filter != value; },
                          [&](D3D11_SAMPLER_DESC& d) { d.Filter = value; });
        return 0;
    }
    // One sampler may now differ from the draw mode, so the mode is forgotten. Otherwise, after
    // mode 1 and a point filter on sampler 3, asking for mode 1 again would be skipped and sampler
    // 3 would stay on point.
    c.drawMode = -1;
    if (Unchanged(c.samplerDescs[sampler].Filter == value)) return 0;
    G_D3D11_DrawPending();
    c.samplerDescs[sampler].Filter = value;
    ChangeOneSampler(sampler);
    return 0;
}

int G_D3D11_ChangeMaxAnisotropy(int value, int sampler) {
    if (NoDevice()) return -1;
    if (sampler >= kD3D11Samplers) return 0;
    // Direct3D 11 takes 1 to 16 here, so 0 becomes 1 and 40 becomes 16. The clamped value is the
    // one compared and stored.
    const UINT v = static_cast<UINT>(value < 1 ? 1 : value > 16 ? 16 : value);
    D3D11StateCacheData& c = C();
    if (sampler < 0) {
        if (Unchanged(c.maxAnisotropy == static_cast<int>(v))) return 0;
        // Stored before the samplers are looked at, so that when each already holds the value
        // through single calls, the next call for all of them ends at the quick comparison.
        c.maxAnisotropy = static_cast<int>(v);
        if (!c.refreshAll &&
            AllSamplers([&](const D3D11_SAMPLER_DESC& d) { return d.MaxAnisotropy == v; }))
            return 0;
        G_D3D11_DrawPending();
        ChangeAllSamplers([&](const D3D11_SAMPLER_DESC& d) { return d.MaxAnisotropy != v; },
                          [&](D3D11_SAMPLER_DESC& d) { d.MaxAnisotropy = v; });
        return 0;
    }
    // No clamped value equals -1, so the next call for all samplers looks at each description
    // instead of trusting the common value.
    c.maxAnisotropy = -1;
    if (Unchanged(c.samplerDescs[sampler].MaxAnisotropy == v)) return 0;
    G_D3D11_DrawPending();
    c.samplerDescs[sampler].MaxAnisotropy = v;
    ChangeOneSampler(sampler);
    return 0;
}

int G_D3D11_ChangeTextureAddress(int mode, int sampler) {
    if (sampler > 15) return -1;
    // Any negative number means all samplers here, while the setters for a single axis accept only
    // -1 for that.
    return ChangeAddress(mode, sampler < 0 ? -1 : sampler, 7);
}

int G_D3D11_ChangeTextureAddressU(int mode, int sampler) {
    if (sampler < -1 || sampler > 15) return -1;
    return ChangeAddress(mode, sampler, 1);
}

int G_D3D11_ChangeTextureAddressV(int mode, int sampler) {
    if (sampler < -1 || sampler > 15) return -1;
    return ChangeAddress(mode, sampler, 2);
}

int G_D3D11_ChangeTextureAddressW(int mode, int sampler) {
    if (sampler < -1 || sampler > 15) return -1;
    return ChangeAddress(mode, sampler, 4);
}

int G_D3D11_ChangeTextureAddressUVW(int modeU, int modeV, int modeW, int sampler) {
    // The three calls make the same checks on the device and the sampler number, so a bad sampler
    // is refused at the first one, before any axis has changed.
    if (G_D3D11_ChangeTextureAddressU(modeU, sampler) != 0) return -1;
    if (G_D3D11_ChangeTextureAddressV(modeV, sampler) != 0) return -1;
    if (G_D3D11_ChangeTextureAddressW(modeW, sampler) != 0) return -1;
    return 0;
}

// ---- Constants ----

int G_D3D11_ChangeFactorColor(const float* color) {
    if (NoDevice() || color == nullptr) return -1;
    // There is no cache field for this colour: the constant block's own 16 bytes serve as the
    // value to compare against. The fade and the model vertex parameter work the same way.
    if (Unchanged(D3D11CommonConstantsEqual(kD3D11ConstantsPixel2D, 0, color, 16) != 0)) return 0;
    G_D3D11_DrawPending();
    WriteFloats(kD3D11ConstantsPixel2D, 0, color, 4);
    return 0;
}

int G_D3D11_ChangeMulAlphaColor(int flag) {
    if (NoDevice()) return -1;
    // The flag is not compared with its old value, so each call draws what is pending. Calling it
    // for every sprite would break up the batch.
    G_D3D11_DrawPending();
    WriteFloat(kD3D11ConstantsPixel2D, 16, flag ? 1.0f : 0.0f);
    return 0;
}

int G_D3D11_ChangeMultiplyFade(float fade) {
    if (NoDevice()) return -1;
    if (Unchanged(D3D11CommonConstantsEqual(kD3D11ConstantsPixel2D, 24, &fade, 4) != 0)) return 0;
    G_D3D11_DrawPending();
    WriteFloat(kD3D11ConstantsPixel2D, 24, fade);
    return 0;
}

int G_D3D11_ChangeAlphaTestFunc(int comparison) {
    if (NoDevice()) return -1;
    if (Unchanged(C().alphaTestFunc == comparison)) return 0;
    G_D3D11_DrawPending();
    C().alphaTestFunc = comparison;
    // The comparison goes in as the integer's own four bytes, unlike the neighbouring constants,
    // which are floats. Sending it through WriteFloat would store a different bit pattern.
    D3D11WriteCommonConstants(kD3D11ConstantsPixel2D, 32, &comparison, 4);
    return 0;
}

int G_D3D11_ChangeAlphaTestRef(int reference) {
    if (NoDevice()) return -1;
    if (Unchanged(C().alphaTestRef == reference)) return 0;
    G_D3D11_DrawPending();
    C().alphaTestRef = reference;
    // The reference is given on the 0 to 255 scale and stored as a fraction: 128 becomes about
    // 0.502.
    WriteFloat(kD3D11ConstantsPixel2D, 20, static_cast<float>(reference) / 255.0f);
    return 0;
}

int G_D3D11_ChangeFogEnable(int enable) {
    if (NoDevice()) return -1;
    if (Unchanged(C().fogEnable == enable)) return 0;
    G_D3D11_DrawPending();
    // No constant holds the fog switch. It is only stored, and stateChanged tells the drawing side
    // to look at the states again; the lighting switch works the same way.
    C().fogEnable = enable;
    C().stateChanged = 1;
    return 0;
}

int G_D3D11_ChangeFogColor(std::uint32_t color) {
    if (NoDevice()) return -1;
    if (Unchanged(C().fogColor == color)) return 0;
    G_D3D11_DrawPending();
    C().fogColor = color;
    // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7; alpha is fixed at
    // 1. 0x00FF8000 gives 1, 0.502, 0. The top byte does not reach the constants, though it does
    // count in the comparison above.
    const float v[4] = {static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                        static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                        static_cast<float>(color & 0xFF) / 255.0f, 1.0f};
    WriteFloats(kD3D11ConstantsLightMaterialFog, 752, v, 4);
    C().stateChanged = 1;
    return 0;
}

int G_D3D11_ChangeFogRange(float start, float end) {
    if (NoDevice()) return -1;
    D3D11StateCacheData& c = C();
    // Drawn before the comparison, so even a call with the same range ends the current batch.
    G_D3D11_DrawPending();
    bool changed = false;
    if (!Unchanged(c.fogStart == start)) {
        c.fogStart = start;
        changed = true;
    }
    if (!Unchanged(c.fogEnd == end)) {
        c.fogEnd = end;
        changed = true;
    }
    // Both constants depend on start and end together, so they are computed once after both have
    // been stored.
    if (changed) G_D3D11_UpdateFogConstants();
    c.stateChanged = 1;
    return 0;
}

int G_D3D11_UpdateFogConstants() {
    if (NoDevice()) return -1;
    const D3D11StateCacheData& c = C();
    // Fog that starts where it ends is a step at that distance: a tiny range keeps the shader's
    // factor finite (it saturates), where dividing by zero would give it infinities or NaN.
    float range = c.fogEnd - c.fogStart;
    if (std::fabs(range) < 1.0e-6f) range = range < 0.0f ? -1.0e-6f : 1.0e-6f;
    // The first two values turn the linear fog factor (end - distance) / range into a
    // multiplication and an addition. Fog from 100 to 300 gives 1.5 and -0.005, so distance 200
    // gives 1.5 - 1 = 0.5. The last value is e, the base for exponential fog.
    const float v[4] = {c.fogEnd / range, -1.0f / range, c.fogDensity, 2.7182817f};
    return WriteFloats(kD3D11ConstantsLightMaterialFog, 736, v, 4);
}

int G_D3D11_ChangeLighting(int on) {
    if (NoDevice()) return -1;
    if (Unchanged(C().lighting == on)) return 0;
    G_D3D11_DrawPending();
    C().lighting = on;
    C().stateChanged = 1;
    return 0;
}

namespace {

int ChangeFlagConstant(std::int32_t& cached, int flag, int offset) {
    if (NoDevice()) return -1;
    // Reduced to 0 or 1 before the comparison, so flags 1 and 5 count as the same setting and do
    // not draw what is pending.
    const int value = flag ? 1 : 0;
    if (Unchanged(cached == value)) return 0;
    G_D3D11_DrawPending();
    cached = value;
    WriteFloat(kD3D11ConstantsMatrices, offset, value ? 1.0f : 0.0f);
    C().stateChanged = 1;
    return 0;
}

}  // namespace

int G_D3D11_ChangeSpecularEnable(int on) {
    return ChangeFlagConstant(C().specular, on, 248);
}

int G_D3D11_ChangeUseVertexDiffuse(int flag) {
    return ChangeFlagConstant(C().useVertexDiffuse, flag, 240);
}

int G_D3D11_ChangeUseVertexSpecular(int flag) {
    return ChangeFlagConstant(C().useVertexSpecular, flag, 244);
}

int G_D3D11_ChangeModelVertexParameter(float value) {
    if (NoDevice()) return -1;
    // The one value fills all four components, and the comparison covers the same 16 bytes.
    const float v[4] = {value, value, value, value};
    if (Unchanged(D3D11CommonConstantsEqual(kD3D11ConstantsMatrices, 224, v, 16) != 0)) return 0;
    G_D3D11_DrawPending();
    WriteFloats(kD3D11ConstantsMatrices, 224, v, 4);
    return 0;
}

int G_D3D11_ChangeMaterial(const D3D11Material* material) {
    if (NoDevice() || material == nullptr) return -1;
    D3D11StateCacheData& c = C();
    // The front end's material parameter block goes beside the power: a material is new when
    // either differs from what the device holds.
    std::int32_t extra[4];
    std::memcpy(extra, MaterialParameterBlock, sizeof(extra));
    if (Unchanged(std::memcmp(&c.material, material, sizeof(D3D11Material)) == 0 &&
                  std::memcmp(c.materialExtra, extra, sizeof(extra)) == 0))
        return 0;
    G_D3D11_DrawPending();
    c.material = *material;
    std::memcpy(c.materialExtra, extra, sizeof(extra));
    const int buffer = kD3D11ConstantsLightMaterialFog;
    WriteFloats(buffer, 672, material->Diffuse, 4);
    WriteFloats(buffer, 688, material->Specular, 4);
    // The floor keeps the specular exponent above zero, also for a material whose power is zero or
    // negative.
    WriteFloat(buffer, 720, material->Power < 1e-11f ? 1e-11f : material->Power);
    // All four extra values take part in the comparison but only three are sent: 724 + 12 = 736 is
    // where the fog constants begin, and a fourth would overwrite the first of them.
    D3D11WriteCommonConstants(buffer, 724, extra, 12);
    // The material's ambient and emissive colours are not sent by themselves. They reach the block
    // only inside the products computed here, so this must come after c.material is stored.
    G_D3D11_UpdateLightColorConstants();
    c.stateChanged = 1;
    return 0;
}

int G_D3D11_UpdateLightColorConstants() {
    if (NoDevice()) return -1;
    const D3D11StateCacheData& c = C();
    const int buffer = kD3D11ConstantsLightMaterialFog;
    // highestLight is an index, not a count, hence the <=. It can be 0 with no light on, which the
    // test inside the loop covers.
    for (int i = 0; i <= c.highestLight && i < kD3D11Lights; ++i) {
        if (!c.lightEnabled[i]) continue;
        float term[4];
        // The product of light and material is made here: a light ambient of 0.5 on a material
        // ambient of 0.4 is sent as 0.2. It must be renewed whenever either side changes, so the
        // material, light and light-enable setters all call this function.
        for (int k = 0; k < 4; ++k) term[k] = c.lights[i].Ambient[k] * c.material.Ambient[k];
        WriteFloats(buffer, 112 * i + 80, term, 4);
    }
    // The part that needs no light: with global ambient 0.2, material ambient 0.5 and emissive 0.1
    // it is 0.2 * 0.5 + 0.1 = 0.2.
    float global[4];
    for (int k = 0; k < 4; ++k)
        global[k] = c.globalAmbient[k] * c.material.Ambient[k] + c.material.Emissive[k];
    WriteFloats(buffer, 704, global, 4);
    return 0;
}

int G_D3D11_ChangeLightEnable(int light, int flag) {
    if (NoDevice()) return -1;
    if (light < 0 || light >= kD3D11Lights) return -1;
    D3D11StateCacheData& c = C();
    const int on = flag ? 1 : 0;
    if (Unchanged(c.lightEnabled[light] == on)) return 0;
    G_D3D11_DrawPending();
    c.lightEnabled[light] = on;
    // The model shaders of more than three lights read the switch beside the light's type.
    const std::int32_t enabled = on;
    D3D11WriteCommonConstants(kD3D11ConstantsLightMaterialFog, 112 * light + 4, &enabled, 4);
    if (on && light > c.highestLight) c.highestLight = light;
    if (!on && light == c.highestLight) {
        // Looks downwards for the next light that is still on. With lights 0, 1 and 4 on,
        // switching 4 off passes 3 and 2 and stops at 1. With none left it stops at 0.
        int highest = light;
        while (highest > 0 && !c.lightEnabled[highest]) --highest;
        c.highestLight = highest;
    }
    // Must follow the change of lightEnabled: a disabled light is skipped in there, so its ambient
    // product may be out of date until it is switched on.
    G_D3D11_UpdateLightColorConstants();
    c.stateChanged = 1;
    return 0;
}

int G_D3D11_ChangeLightState(int light, const D3D11LightDesc* description) {
    if (NoDevice()) return -1;
    if (light < 0 || light >= kD3D11Lights || description == nullptr) return -1;
    D3D11StateCacheData& c = C();
    if (Unchanged(std::memcmp(&c.lights[light], description, sizeof(D3D11LightDesc)) == 0))
        return 0;
    G_D3D11_DrawPending();
    c.lights[light] = *description;
    WriteLightBlock(light);
    // The order matters: WriteLightBlock has just put the plain ambient colour in the light's
    // block, and this replaces it with the product if the light is on.
    G_D3D11_UpdateLightColorConstants();
    return 0;
}

// ---- Matrices ----

int G_D3D11_ChangeViewMatrix(const Matrix4F* matrix) {
    if (NoDevice() || matrix == nullptr) return -1;
    // The four matrix setters neither compare nor draw what is pending. Queued draws that depend
    // on the old matrix have to be drawn by the caller first.
    WriteTransposed(kD3D11ConstantsMatrices, 128, *matrix, 3);
    // Lights that are off are transformed too, because switching one on later writes only its
    // switch and ambient product, not its position and direction.
    for (int i = 0; i < kD3D11Lights; ++i) WriteLightGeometry(i, *matrix);
    return 0;
}

int G_D3D11_ChangeWorldMatrix(const Matrix4F* matrix) {
    if (NoDevice() || matrix == nullptr) return -1;
    WriteTransposed(kD3D11ConstantsMatrices, 176, *matrix, 3);
    return 0;
}

int G_D3D11_ChangeProjectionMatrix(const Matrix4F* matrix) {
    if (NoDevice() || matrix == nullptr) return -1;
    WriteTransposed(kD3D11ConstantsMatrices, 64, *matrix, 4);
    return 0;
}

int G_D3D11_ChangeDrawAreaMatrix(const Matrix4F* matrix) {
    if (NoDevice() || matrix == nullptr) return -1;
    WriteTransposed(kD3D11ConstantsMatrices, 0, *matrix, 4);
    return 0;
}

int G_D3D11_ChangeTextureTransform(int use, const Matrix4F* matrix) {
    if (NoDevice()) return -1;
    D3D11StateCacheData& c = C();
    // Any use other than 1, or a null matrix, switches the transform off.
    const int on = use == 1 && matrix != nullptr ? 1 : 0;
    // Only off after off is skipped. A transform that is on is sent each time, without comparing
    // the matrices.
    if (Unchanged(!on && !c.textureTransform)) return 0;
    G_D3D11_DrawPending();
    c.textureTransform = on;
    if (on)
        c.textureMatrix = *matrix;
    else
        SetIdentityMatrix(&c.textureMatrix);
    // When the transform is off the constants hold the identity matrix, so they pass coordinates
    // through unchanged.
    return G_D3D11_UpdateTextureTransformConstants();
}

int G_D3D11_UpdateTextureTransformConstants() {
    if (NoDevice()) return -1;
    const Matrix4F& m = C().textureMatrix;
    // Only the first two columns are needed, one for each resulting texture coordinate: u' = u *
    // m[0][0] + v * m[1][0] + m[3][0], with the third input on m[2][0]. A shift of 0.25 in u is
    // therefore the fourth float of the first row.
    const float first[4] = {m.m[0][0], m.m[1][0], m.m[2][0], m.m[3][0]};
    const float second[4] = {m.m[0][1], m.m[1][1], m.m[2][1], m.m[3][1]};
    WriteFloats(kD3D11ConstantsShadowTexture, 192, first, 4);
    WriteFloats(kD3D11ConstantsShadowTexture, 208, second, 4);
    return 0;
}

// ---- Viewport and targets ----

int G_D3D11_ChangeViewport(const D3D11_VIEWPORT* viewport) {
    if (NoDevice() || viewport == nullptr) return -1;
    D3D11StateCacheData& c = C();
    const D3D11_VIEWPORT& v = c.viewport;
    // Only the rectangle decides; G_D3D11_ChangeViewportRect gives the same depth range, 0 to 1,
    // each time.
    const bool equal = v.TopLeftX == viewport->TopLeftX && v.TopLeftY == viewport->TopLeftY &&
                       v.Width == viewport->Width && v.Height == viewport->Height;
    if (Unchanged(equal)) return 0;
    if (!c.refreshAll) G_D3D11_DrawPending();
    c.viewport = *viewport;
    G_D3D11_RSSetViewports(1, &c.viewport);
    return 0;
}

int G_D3D11_ChangeViewportRect(float x1, float y1, float x2, float y2) {
    // Takes corners, not a size: (10, 20) to (110, 70) becomes a viewport of 100 by 50 at (10,
    // 20).
    const D3D11_VIEWPORT v{x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f};
    return G_D3D11_ChangeViewport(&v);
}

int G_D3D11_CommitRenderTargets() {
    if (NoDevice()) return -1;
    const D3D11StateCacheData& c = C();
    // The first target in use sets the size that the others and the depth buffer must share.
    // Targets are changed one call at a time, so sizes can disagree in between: going from 640x480
    // to 320x240 with two targets and a depth buffer, the device keeps its old binding until the
    // last of the three has been changed. The cache already holds the new objects then.
    UINT width = 0, height = 0;
    bool reference = false;
    for (int i = 0; i < kD3D11RenderTargets; ++i) {
        if (c.renderTargets[i] == nullptr) continue;
        const D3D11_TEXTURE2D_DESC& d = c.renderTargetDescs[i];
        if (!reference) {
            width = d.Width;
            height = d.Height;
            reference = true;
        } else if (d.Width != width || d.Height != height) {
            // Direct3D refuses targets of different sizes; nothing is bound until they agree.
            return 0;
        }
    }
    if (reference && c.depthTexture && (c.depthDesc.Width != width || c.depthDesc.Height != height))
        return 0;
    // Without a textured target the depth-stencil view is bound alone.
    ID3D11RenderTargetView* views[kD3D11RenderTargets];
    std::memcpy(views, c.renderTargetViews, sizeof(views));
    G_D3D11_OMSetRenderTargets(kD3D11RenderTargets, views, c.depthView);
    return 0;
}

int G_D3D11_ChangeRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view, int index) {
    if (index < 0 || index >= kD3D11RenderTargets) return -1;
    if (NoDevice()) return -1;
    D3D11StateCacheData& c = C();
    // The view counts as well as the texture: another mip level or face of the same texture is a
    // different target.
    if (Unchanged(c.renderTargets[index] == texture && c.renderTargetViews[index] == view))
        return 0;
    G_D3D11_DrawPending();
    c.renderTargets[index] = texture;
    c.renderTargetViews[index] = view;
    // Cleared first, so that an emptied slot does not keep the size of the texture it held before.
    c.renderTargetDescs[index] = D3D11_TEXTURE2D_DESC{};
    if (texture) G_D3D11_GetTexture2DDesc(texture, &c.renderTargetDescs[index]);
    G_D3D11_CommitRenderTargets();
    if (index == 0 && texture) {
        int mip = 0;
        if (view) {
            D3D11_RENDER_TARGET_VIEW_DESC vd{};
            G_D3D11_GetRenderTargetViewDesc(view, &vd);
            // The description holds its variants in a union, so the mip level may be read only
            // from the member that ViewDimension names. For another dimension, or without a view,
            // mip stays 0.
            if (vd.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D)
                mip = static_cast<int>(vd.Texture2D.MipSlice);
            else if (vd.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY)
                mip = static_cast<int>(vd.Texture2DArray.MipSlice);
        }
        const D3D11_TEXTURE2D_DESC& d = c.renderTargetDescs[0];
        int w = 0, h = 0;
        ComputeMipLevelSize(static_cast<int>(d.Width), static_cast<int>(d.Height), mip, &w, &h);
        // The viewport is changed here only for a smaller mip level: level 2 of a 256x256 texture
        // gives 64x64. For a target at full size the viewport is left to the caller.
        if (w != static_cast<int>(d.Width) || h != static_cast<int>(d.Height))
            G_D3D11_ChangeViewportRect(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h));
    }
    return 0;
}

int G_D3D11_ChangeDepthStencil(ID3D11Texture2D* texture, ID3D11DepthStencilView* view) {
    if (NoDevice()) return -1;
    D3D11StateCacheData& c = C();
    if (Unchanged(c.depthTexture == texture && c.depthView == view)) return 0;
    G_D3D11_DrawPending();
    c.depthTexture = texture;
    c.depthView = view;
    c.depthDesc = D3D11_TEXTURE2D_DESC{};
    if (texture) G_D3D11_GetTexture2DDesc(texture, &c.depthDesc);
    // Committed here as well, because a new depth buffer can be what makes all the sizes agree,
    // and the waiting targets are bound then.
    return G_D3D11_CommitRenderTargets();
}

// ---- Shaders, layout and buffers ----

int G_D3D11_ChangeVertexShader(ID3D11VertexShader* shader, int builtin) {
    D3D11StateCacheData& c = C();
    // Compared before the device is checked, so setting the shader that is already cached succeeds
    // without a device; the pixel and geometry shader setters follow the same order. None of them
    // draws what is pending, so callers do that where it matters.
    if (Unchanged(c.vertexShader == shader)) return 0;
    if (NoDevice()) return -1;
    G_D3D11_VSSetShader(shader, nullptr, 0);
    c.vertexShader = shader;
    // Remembered so that G_D3D11_ClearVertexShader can leave a built-in shader bound when asked
    // to.
    c.vertexShaderBuiltin = builtin;
    if (!builtin) c.stateChanged = 1;
    return 0;
}

int G_D3D11_ChangePixelShader(ID3D11PixelShader* shader, int builtin) {
    D3D11StateCacheData& c = C();
    if (Unchanged(c.pixelShader == shader)) return 0;
    if (NoDevice()) return -1;
    G_D3D11_PSSetShader(shader, nullptr, 0);
    c.pixelShader = shader;
    c.pixelShaderBuiltin = builtin;
    if (!builtin) c.stateChanged = 1;
    return 0;
}

int G_D3D11_ChangeGeometryShader(ID3D11GeometryShader* shader) {
    D3D11StateCacheData& c = C();
    if (Unchanged(c.geometryShader == shader)) return 0;
    if (NoDevice()) return -1;
    G_D3D11_GSSetShader(shader, nullptr, 0);
    c.geometryShader = shader;
    c.stateChanged = 1;
    return 0;
}

int G_D3D11_ClearGeometryShader() {
    D3D11StateCacheData& c = C();
    if (c.geometryShader == nullptr && !c.refreshAll) return 0;
    if (NoDevice()) return -1;
    G_D3D11_GSSetShader(nullptr, nullptr, 0);
    c.geometryShader = nullptr;
    c.stateChanged = 1;
    return 0;
}

int G_D3D11_ClearVertexShader(int keepBuiltin) {
    D3D11StateCacheData& c = C();
    if (c.vertexShader && c.vertexShaderBuiltin && keepBuiltin) return 0;
    if (c.vertexShader == nullptr && c.inputLayout == nullptr && !c.refreshAll) return 0;
    if (NoDevice()) return -1;
    G_D3D11_VSSetShader(nullptr, nullptr, 0);
    // An input layout is tied to a vertex shader's input signature, so the two are cleared
    // together, in the device and in the cache. The next setter then finds a difference and binds
    // again.
    G_D3D11_IASetInputLayout(nullptr);
    c.vertexShader = nullptr;
    c.inputLayout = nullptr;
    c.vertexShaderBuiltin = 0;
    c.stateChanged = 1;
    return 0;
}

namespace {

// The device object of a shader handle of a kind (0 vertex, 1 pixel, 2 geometry), or null.
void* ShaderObjectOf(int shader, int kind) {
    ShaderRecord* r = LookUpShaderRecord(shader, 0);
    // The kind is checked because the callers cast the result to the interface of their stage. A
    // handle of another kind gives null, which they report as -1.
    if (r == nullptr || r->Kind != kind || r->Backend == nullptr) return nullptr;
    // The device object is read as the first pointer of the back-end record, so that pointer must
    // stay its first member for all three kinds.
    return *static_cast<void**>(r->Backend);
}

}  // namespace

int G_D3D11_ChangeVertexShaderByHandle(int shader) {
    void* object = ShaderObjectOf(shader, 0);
    if (object == nullptr) return -1;
    return G_D3D11_ChangeVertexShader(static_cast<ID3D11VertexShader*>(object), 0);
}

int G_D3D11_ChangePixelShaderByHandle(int shader) {
    void* object = ShaderObjectOf(shader, 1);
    if (object == nullptr) return -1;
    return G_D3D11_ChangePixelShader(static_cast<ID3D11PixelShader*>(object), 0);
}

int G_D3D11_ChangeGeometryShaderByHandle(int shader) {
    void* object = ShaderObjectOf(shader, 2);
    if (object == nullptr) return -1;
    return G_D3D11_ChangeGeometryShader(static_cast<ID3D11GeometryShader*>(object));
}

int G_D3D11_ChangeInputLayout(ID3D11InputLayout* layout) {
    if (NoDevice()) return -1;
    D3D11StateCacheData& c = C();
    if (Unchanged(c.inputLayout == layout)) return 0;
    // A null layout is stored but not sent: the device keeps the old one until another is set. As
    // the cache then holds null, setting the old layout again does send it. The vertex and index
    // buffer setters treat null the same way.
    if (layout) G_D3D11_IASetInputLayout(layout);
    c.inputLayout = layout;
    c.stateChanged = 1;
    return 0;
}

int G_D3D11_ChangeVertexBuffer(ID3D11Buffer* buffer, int stride) {
    D3D11StateCacheData& c = C();
    if (Unchanged(c.vertexBuffer == buffer && c.vertexStride == stride)) return 0;
    if (NoDevice()) return -1;
    if (buffer) {
        const UINT strides[1] = {static_cast<UINT>(stride)}, offsets[1] = {0};
        G_D3D11_IASetVertexBuffers(0, 1, &buffer, strides, offsets);
    }
    c.vertexBuffer = buffer;
    c.vertexStride = stride;
    return 0;
}

int G_D3D11_ChangeIndexBuffer(ID3D11Buffer* buffer, int format) {
    D3D11StateCacheData& c = C();
    if (Unchanged(c.indexBuffer == buffer)) return 0;
    if (NoDevice()) return -1;
    if (buffer) G_D3D11_IASetIndexBuffer(buffer, static_cast<DXGI_FORMAT>(format), 0);
    c.indexBuffer = buffer;
    c.indexFormat = format;
    return 0;
}

int G_D3D11_ChangePrimitiveTopology(int topology) {
    if (NoDevice()) return -1;
    D3D11StateCacheData& c = C();
    if (Unchanged(c.topology == topology)) return 0;
    G_D3D11_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
    c.topology = topology;
    return 0;
}

int G_D3D11_ChangePixelShaderResources(int first, int count,
                                       ID3D11ShaderResourceView* const* views) {
    if (NoDevice()) return -1;
    if (first < 0 || count < 0 || first + count > kD3D11PixelResourceSlots) return -1;
    D3D11StateCacheData& c = C();
    // Only the span from the first to the last changed slot is sent. With first 2 and count 4,
    // changes in slots 3 and 5 send three views from slot 3 on, the unchanged slot 4 among them. A
    // null views array empties the slots.
    int low = -1, high = -1;
    for (int i = 0; i < count; ++i) {
        ID3D11ShaderResourceView* v = views ? views[i] : nullptr;
        if (c.pixelViews[first + i] == v && !c.refreshAll) continue;
        c.pixelViews[first + i] = v;
        if (low < 0) low = first + i;
        high = first + i;
    }
    if (low >= 0)
        G_D3D11_PSSetShaderResources(static_cast<UINT>(low), static_cast<UINT>(high - low + 1),
                                     &c.pixelViews[low]);
    return 0;
}

int G_D3D11_UnbindPixelView(ID3D11ShaderResourceView* view) {
    if (view == nullptr) return 0;
    // The draw settings keep the last graph's views to bind them again after a re-send of every
    // state (as each flip makes): a released one would be handed to the device there.
    if (D3D11DrawSettingCache.drawView == view) G_D3D11_ForgetDrawTexture();
    if (D3D11DrawSettingCache.blendView == view) G_D3D11_ForgetBlendTexture();
    D3D11StateCacheData& c = C();
    // A view can sit in several slots, so the search goes on after a hit. The result tells the
    // caller whether the view was bound at all.
    int bound = 0;
    for (int i = 0; i < kD3D11PixelResourceSlots; ++i) {
        if (c.pixelViews[i] != view) continue;
        // The pending draws may still sample this view, so they are drawn before the first slot is
        // emptied; once is enough for all the slots.
        if (!bound) G_D3D11_DrawPending();
        bound = 1;
        ID3D11ShaderResourceView* const none = nullptr;
        // Without a device the setter below would return before touching the cache and leave the
        // released pointer in it, so the slot is cleared directly.
        if (NoDevice())
            c.pixelViews[i] = nullptr;
        else
            G_D3D11_ChangePixelShaderResources(i, 1, &none);
    }
    return bound;
}

namespace {

template <typename Send>
int ChangeConstantBuffers(ID3D11Buffer** cache, int first, int count, ID3D11Buffer* const* buffers,
                          Send send) {
    if (first < 0 || count < 0 || first + count > kD3D11ConstantBufferSlots) return -1;
    if (NoDevice()) return -1;
    // One differing buffer sends the whole range. The new pointers are stored first, since the
    // device call reads them from the cache array.
    bool differs = C().refreshAll != 0;
    for (int i = 0; i < count && !differs; ++i)
        differs = cache[first + i] != (buffers ? buffers[i] : nullptr);
    if (!differs) return 0;
    for (int i = 0; i < count; ++i) cache[first + i] = buffers ? buffers[i] : nullptr;
    send(static_cast<UINT>(first), static_cast<UINT>(count), &cache[first]);
    return 0;
}

}  // namespace

int G_D3D11_ChangeVertexConstantBuffers(int first, int count, ID3D11Buffer* const* buffers) {
    return ChangeConstantBuffers(C().vertexConstantBuffers, first, count, buffers,
                                 &G_D3D11_VSSetConstantBuffers);
}

int G_D3D11_ChangePixelConstantBuffers(int first, int count, ID3D11Buffer* const* buffers) {
    return ChangeConstantBuffers(C().pixelConstantBuffers, first, count, buffers,
                                 &G_D3D11_PSSetConstantBuffers);
}

// ---- Whole-state operations ----

int G_D3D11_ApplyBaseStates() {
    // Must come first: the commits below replace the states that the pending draws were queued
    // under.
    G_D3D11_DrawPending();
    if (NoDevice()) return -1;
    // No setter in the cache binds hull, domain or compute shaders, so there is nothing to compare
    // and these stages are simply emptied.
    G_D3D11_HSSetShader(nullptr, nullptr, 0);
    G_D3D11_DSSetShader(nullptr, nullptr, 0);
    G_D3D11_CSSetShader(nullptr, nullptr, 0);
    // From here on the descriptions that the setters marked dirty are handed to the device, one
    // call for each kind of state.
    G_D3D11_CommitSamplerStates();
    G_D3D11_CommitRasterizerState();
    G_D3D11_CommitDepthStencilState();
    G_D3D11_CommitBlendState();
    return 0;
}

int G_D3D11_ResendAllStates() {
    if (NoDevice()) return 0;
    D3D11StateCacheData& c = C();
    // From here to the end each setter is given the value the cache already holds, which it would
    // otherwise skip. The results are not checked, so a setter that refuses its value does not
    // stop the rest, and the flag is cleared in any case.
    c.refreshAll = 1;
    c.stateChanged = 1;

    G_D3D11_ChangeFogEnable(c.fogEnable);
    // A copy, because the setter assigns to c.viewport from the pointer it is given; the material
    // further down is copied for the same reason.
    const D3D11_VIEWPORT viewport = c.viewport;
    G_D3D11_ChangeViewport(&viewport);
    G_D3D11_ResendDrawTexture();
    G_D3D11_ApplyBaseStates();
    G_D3D11_ChangeDrawMode(c.drawMode);
    G_D3D11_SetupBaseShaderAndBlend();

    // These setters run after G_D3D11_ApplyBaseStates and only mark their descriptions dirty
    // again, so the depth and raster states are left for the next commit.
    G_D3D11_ChangeZEnable(c.depthStencilDesc.DepthEnable);
    G_D3D11_ChangeZWriteEnable(c.depthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
    G_D3D11_ChangeZFunc(c.depthStencilDesc.DepthFunc);
    G_D3D11_ChangeDepthBias(c.rasterizerDesc.DepthBias);
    G_D3D11_ChangeFillMode(c.rasterizerDesc.FillMode);
    // The inverse of the mapping in G_D3D11_ChangeCullMode, which expects 0, 1 or 2 and not the
    // Direct3D value.
    G_D3D11_ChangeCullMode(c.rasterizerDesc.CullMode == D3D11_CULL_FRONT  ? 2
                           : c.rasterizerDesc.CullMode == D3D11_CULL_BACK ? 1
                                                                          : 0);
    const D3D11Material material = c.material;
    G_D3D11_ChangeMaterial(&material);
    G_D3D11_ChangeSpecularEnable(c.specular);
    G_D3D11_ChangeUseVertexDiffuse(c.useVertexDiffuse);
    G_D3D11_ChangeUseVertexSpecular(c.useVertexSpecular);

    G_D3D11_ChangePrimitiveTopology(c.topology);
    if (c.inputLayout) G_D3D11_ChangeInputLayout(c.inputLayout);
    G_D3D11_ChangeVertexShader(c.vertexShader, c.vertexShaderBuiltin);
    G_D3D11_ChangeIndexBuffer(c.indexBuffer, c.indexFormat);
    G_D3D11_ChangeGeometryShader(c.geometryShader);
    G_D3D11_ChangePixelShader(c.pixelShader, c.pixelShaderBuiltin);
    G_D3D11_ChangeVertexBuffer(c.vertexBuffer, c.vertexStride);
    // Called directly because it makes no comparison with what is bound, so it needs no detour
    // through the target setters.
    G_D3D11_CommitRenderTargets();
    G_D3D11_RSSetViewports(1, &c.viewport);

    D3D11ConstantBuffer* const* b = D3D11CommonConstantBuffers.buffers;
    for (int i = 0; i < kD3D11CommonConstantBufferCount; ++i) {
        if (b[i] == nullptr) continue;
        // Marked dirty so that the upload treats the contents as new. This brings back fog,
        // lights, matrices and texture transform, which is why their setters are not called above.
        b[i]->dirty = 1;
        G_D3D11_UploadConstantBuffer(b[i]);
    }
    auto bufferOf = [&](int i) { return b[i] ? b[i]->buffer : nullptr; };
    // Buffer 0 is shared: it sits in slot 0 of both stages. Slots 1 to 3 take buffers 1 to 3 for
    // the vertex stage and 4 to 6 for the pixel stage. A buffer that does not exist leaves its
    // slot empty.
    ID3D11Buffer* const vertexSlots[4] = {bufferOf(0), bufferOf(1), bufferOf(2), bufferOf(3)};
    ID3D11Buffer* const pixelSlots[4] = {bufferOf(0), bufferOf(4), bufferOf(5), bufferOf(6)};
    G_D3D11_ChangeVertexConstantBuffers(0, 4, vertexSlots);
    G_D3D11_ChangePixelConstantBuffers(0, 4, pixelSlots);

    // Cleared last: from now on equal values are skipped again.
    c.refreshAll = 0;
    return 0;
}

// Clears the cache only and makes no device call, for use when the objects themselves go away. A
// pointer left here could equal the address of a newly made object, and the setter would then skip
// binding it. The sampler, raster, depth and blend descriptions stay, so they can be sent again to
// a new device.
void G_D3D11_ForgetBoundObjects() {
    D3D11StateCacheData& c = C();
    for (auto& view : c.pixelViews) view = nullptr;
    c.vertexShader = nullptr;
    c.vertexShaderBuiltin = 0;
    c.pixelShader = nullptr;
    c.pixelShaderBuiltin = 0;
    c.geometryShader = nullptr;
    c.inputLayout = nullptr;
    c.vertexBuffer = nullptr;
    c.vertexStride = 0;
    c.indexBuffer = nullptr;
    for (int i = 0; i < kD3D11RenderTargets; ++i) {
        c.renderTargets[i] = nullptr;
        c.renderTargetViews[i] = nullptr;
        c.renderTargetDescs[i] = D3D11_TEXTURE2D_DESC{};
    }
    c.depthTexture = nullptr;
    c.depthView = nullptr;
    c.depthDesc = D3D11_TEXTURE2D_DESC{};
}

}  // namespace ZiDaz
