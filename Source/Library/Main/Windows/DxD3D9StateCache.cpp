// The Direct3D 9 device state cache.
#include "Main/Windows/DxD3D9StateCache.h"

#include <cmath>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMaterialParams.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StageBlend.h"

namespace ZiDaz {

// Keeps a record of what the Direct3D 9 device was last told, so that setters can drop states it
// already holds. A typical setter checks for a device, compares with the record, draws what is
// queued under the old state, sends the new value, stores it and raises stateChanged; several also
// mirror the value into shader constant registers. While refreshAll is set the comparison is
// bypassed, which lets the bulk functions at the end feed the cached values back through the same
// setters. G_D3D9_ReapplyAllStates restores matrices, lights and fog first and finishes with
// G_D3D9_ResendAllStates, which clears refreshAll.
D3D9StateCacheData D3D9StateCache;

namespace {

D3D9StateCacheData& C() {
    return D3D9StateCache;
}

bool HasDevice() {
    return G_D3D9_DeviceExists() != 0;
}

// True when the value need not be sent: it equals the cache and no refresh-all is running.
bool Unchanged(bool equal) {
    return !C().refreshAll && equal;
}

// Draws what is queued before a state changes under it.
void FlushBatchAndModelDraw() {
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
}

// The common rule's flush: nothing is queued while a refresh-all re-sends the cache.
void FlushBeforeChange() {
    if (!C().refreshAll) FlushBatchAndModelDraw();
}

// Flushes once, before the first state a multi-state setter really sends.
struct ChangeRun {
    bool flush = true;
    bool sent = false;
    // Returns true when the caller must send the value. A loop over many samplers calls this once
    // per value, yet the queues are flushed only at the first real change, and sent stays true so
    // that the caller can raise stateChanged once after the loop.
    bool Needed(bool equal) {
        if (Unchanged(equal)) return false;
        if (flush) FlushBeforeChange();
        flush = false;
        sent = true;
        return true;
    }
};

HRESULT RenderState(D3DRENDERSTATETYPE state, DWORD value) {
    return G_D3D9_SetRenderState(state, value);
}

// Float render states travel through a DWORD parameter as their raw bit pattern, not as a
// converted number: 1.0f goes out as 0x3F800000, where a cast would send 1. memcpy copies the bits
// without breaking the aliasing rules.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof(d));
    return d;
}

// first and count are in registers of four floats, so values must hold 4 * count floats: the 28
// floats of a light block go out with count 7.
void VertexFloats(int first, const float* values, int count) {
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9VertexFloat, 0, first, values, count, 1);
}

void PixelFloats(int first, const float* values, int count) {
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 0, first, values, count, 1);
}

// Unlike the float helpers, count here is the number of single BOOL values, one for each boolean
// register.
void VertexBools(int first, const BOOL* values, int count) {
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9VertexBool, 0, first, values, count, 1);
}

// Turns the matrix's columns into registers, so that a shader can multiply a row vector by the
// matrix with one dot product per register. The translation in m[3][0], m[3][1] and m[3][2] ends
// up in out[3], out[7] and out[11].
void Transposed(const D3DMATRIX& m, float out[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r * 4 + c] = m.m[c][r];
}

// v x m for a row vector; with translation for a position, without for a direction.
void TransformPoint(const float m[4][4], const D3DVECTOR& v, bool translate, float out[4]) {
    // With an identity rotation and a translation of (5, 0, 0), the vector (1, 2, 3) becomes (6,
    // 2, 3, 1) as a position and (1, 2, 3, 0) as a direction. The matrix is taken as affine: its
    // fourth column is not read.
    const float in[3] = {v.x, v.y, v.z};
    for (int c = 0; c < 3; ++c) {
        out[c] = translate ? m[3][c] : 0.0f;
        for (int r = 0; r < 3; ++r) out[c] += in[r] * m[r][c];
    }
    out[3] = translate ? 1.0f : 0.0f;
}

void Product(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b, float out[4]) {
    out[0] = a.r * b.r;
    out[1] = a.g * b.g;
    out[2] = a.b * b.b;
    out[3] = a.a * b.a;
}

void Color(const D3DCOLORVALUE& c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// The seven registers of a light's block: position and direction in view space, its colours, and
// what the shaders need for range, attenuation and the spot cone.
void BuildLightBlock(const D3DLIGHT9& l, const float position[4], const float direction[4],
                     float block[28]) {
    // The order of the seven registers is relied on elsewhere: G_D3D9_ChangeViewMatrix rewrites
    // the first two alone, G_D3D9_ChangeLightState sends the three colour registers from float 8
    // on, and G_D3D9_UpdateLightAmbientConstants rewrites the fifth.
    std::memcpy(block, position, 16);
    std::memcpy(block + 4, direction, 16);
    Color(l.Diffuse, block + 8);
    Color(l.Specular, block + 12);
    // The ambient colour is already multiplied by the material here, so it goes stale whenever the
    // material changes; G_D3D9_ChangeMaterial recomputes it for that reason.
    Product(l.Ambient, C().material.Ambient, block + 16);
    const float a[4] = {l.Range * l.Range, l.Falloff, l.Attenuation0, l.Attenuation1};
    std::memcpy(block + 20, a, 16);
    // Phi and Theta are full cone angles, hence the halves. With Phi at 90 degrees and Theta at
    // 60, cosPhi is 0.707, cosTheta is 0.866 and spread is about 6.29, so (cosine - cosPhi) *
    // spread runs from 0 at the outer edge to 1 at the inner one. Equal angles would divide by
    // zero; the large constant makes the edge a hard step instead.
    const float cosPhi = std::cos(l.Phi / 2.0f), cosTheta = std::cos(l.Theta / 2.0f);
    const float spread =
        std::fabs(cosTheta - cosPhi) < 1e-7f ? 100000.0f : 1.0f / (cosTheta - cosPhi);
    const float b[4] = {l.Attenuation2, cosPhi, spread, 0.0f};
    std::memcpy(block + 24, b, 16);
}

const float (*FrontViewMatrix())[4] {
    return GraphicsSystemState.Matrices.ViewF.m;
}

// The material and its extension values as the registers see them (vertex c11-c13, pixel c2-c4).
void WriteMaterialConstants() {
    const D3DMATERIAL9& m = C().material;
    float v[12];
    // Three registers: diffuse, specular, then the power with the three extension floats (12
    // bytes) behind it. The values come from the cache, so the new material must be stored there
    // before this runs.
    Color(m.Diffuse, v);
    Color(m.Specular, v + 4);
    v[8] = m.Power;
    std::memcpy(v + 9, C().materialExtension, 12);
    VertexFloats(11, v, 3);
    PixelFloats(2, v, 3);
}

void WriteMaterialSourceConstants() {
    // Both flags share one register, so each of the two source setters sends both. The setter has
    // to update its cached flag first, or the register would carry the old choice.
    const float v[4] = {C().diffuseFromVertex ? 1.0f : 0.0f, C().specularFromVertex ? 1.0f : 0.0f,
                        0.0f, 0.0f};
    VertexFloats(43, v, 1);
}

// Bounds the device's stage count to 0 to 16 so that loops using it stay within that range
// whatever the device reported.
int StageCount() {
    const int n = D3D9BackEnd.textureStageCount;
    return n < 0 ? 0 : n > 16 ? 16 : n;
}

int SetSampler(int s, D3DSAMPLERSTATETYPE type, DWORD value) {
    return G_D3D9_SetSamplerState(static_cast<DWORD>(s), type, value) < 0 ? -1 : 0;
}

// One of the address caches of a sampler, or of all 16 (sampler -1).
int ChangeAddress(DWORD (&cache)[kD3D9CachedSamplers], D3DSAMPLERSTATETYPE type, int mode,
                  int sampler) {
    if (!HasDevice()) return 0;
    if (sampler > 15) return -1;
    // A negative sampler selects the whole range 0 to 15, any other just itself. Values above 15
    // were refused above because they would index past the range the cache is used for.
    const int first = sampler < 0 ? 0 : sampler, last = sampler < 0 ? 15 : sampler;
    ChangeRun run;
    for (int s = first; s <= last; ++s) {
        if (!run.Needed(cache[s] == static_cast<DWORD>(mode))) continue;
        SetSampler(s, type, static_cast<DWORD>(mode));
        // The cache takes the mode whatever the device answered, so a refused value is not sent
        // again until a different mode or a refresh-all comes.
        cache[s] = static_cast<DWORD>(mode);
    }
    if (run.sent) C().stateChanged = 1;
    return 0;
}

// Only the rectangle counts: two viewports that differ just in MinZ or MaxZ are treated as the
// same.
bool SameViewportArea(const D3DVIEWPORT9& a, const D3DVIEWPORT9& b) {
    return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height;
}

}  // namespace

void G_D3D9_UpdateFogConstants() {
    // Fog that starts where it ends is a step at that distance: a tiny range keeps the shader's
    // factor finite (it saturates), where dividing by zero would give it infinities or NaN.
    float range = C().fogEnd - C().fogStart;
    if (std::fabs(range) < 1.0e-6f) range = range < 0.0f ? -1.0e-6f : 1.0e-6f;
    // The first two values are the terms of a linear factor: x + y * distance equals (end -
    // distance) / (end - start). For fog from 100 to 300 they are 1.5 and -0.005, which gives 1 at
    // distance 100, 0.5 at 200 and 0 at 300. The last value is the base e for the exponential
    // modes, used with the density beside it.
    const float v[4] = {C().fogEnd / range, -1.0f / range, C().fogDensity, 2.7182817f};
    VertexFloats(10, v, 1);
}

// ---- Render states ----

int G_D3D9_ChangeCullMode(int mode) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().cullMode == mode)) return 0;
    FlushBeforeChange();
    // 0 turns culling off and 2 culls clockwise faces; any other value, not just 1, culls
    // counter-clockwise ones. The cache keeps the number as given, not the Direct3D constant.
    const DWORD cull = mode == 0 ? D3DCULL_NONE : mode == 2 ? D3DCULL_CW : D3DCULL_CCW;
    RenderState(D3DRS_CULLMODE, cull);
    C().cullMode = mode;
    C().stateChanged = 1;
    return 0;
}

namespace {

// The plain render states: cache, compare, flush, send.
int ChangePlain(int& cached, int value, D3DRENDERSTATETYPE state, DWORD sent, int noDevice) {
    // value is what the cache compares and keeps, sent is what the device receives; they differ
    // where a setter maps its argument, as G_D3D9_ChangeZEnable does. noDevice lets each setter
    // choose its own answer when there is no device.
    if (!HasDevice()) return noDevice;
    if (Unchanged(cached == value)) return 0;
    FlushBeforeChange();
    const HRESULT hr = RenderState(state, sent);
    // Stored even when the device refused the state: the failure is reported once through the
    // result, and a repeated call with the same value then returns 0 without sending.
    cached = value;
    C().stateChanged = 1;
    return hr < 0 ? -1 : 0;
}

}  // namespace

int G_D3D9_ChangeDepthBias(int bias) {
    ChangePlain(C().depthBias, bias, D3DRS_DEPTHBIAS, static_cast<DWORD>(bias), -1);
    return HasDevice() ? 0 : -1;
}

// The result of ChangePlain is dropped, so the caller learns only whether a device exists, not
// whether the state was accepted. G_D3D9_ChangeSpecularEnable passes the result on instead.
int G_D3D9_ChangeFillMode(int mode) {
    ChangePlain(C().fillMode, mode, D3DRS_FILLMODE, static_cast<DWORD>(mode), -1);
    return HasDevice() ? 0 : -1;
}

int G_D3D9_ChangeZEnable(int enable) {
    // Only exactly 1 enables the Z test; any other value, 2 for example, is cached as given but
    // sent as FALSE.
    ChangePlain(C().zEnable, enable, D3DRS_ZENABLE, enable == 1 ? TRUE : FALSE, -1);
    return HasDevice() ? 0 : -1;
}

int G_D3D9_ChangeZWriteEnable(int enable) {
    ChangePlain(C().zWriteEnable, enable, D3DRS_ZWRITEENABLE, static_cast<DWORD>(enable), -1);
    return HasDevice() ? 0 : -1;
}

int G_D3D9_ChangeZFunc(int func) {
    ChangePlain(C().zFunc, func, D3DRS_ZFUNC, static_cast<DWORD>(func), -1);
    return HasDevice() ? 0 : -1;
}

int G_D3D9_ChangeSpecularEnable(int enable) {
    return ChangePlain(C().specularEnable, enable, D3DRS_SPECULARENABLE, static_cast<DWORD>(enable),
                       0);
}

int G_D3D9_ChangeShadeMode(int mode) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().shadeMode == mode)) return 0;
    C().shadeMode = mode;
    FlushBeforeChange();
    C().stateChanged = 1;
    return RenderState(D3DRS_SHADEMODE, static_cast<DWORD>(mode)) < 0 ? -1 : 0;
}

int G_D3D9_ChangeLighting(int enable) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().lighting == enable)) return 0;
    // No flush: the lighting switch is only made between models, which flush themselves.
    const HRESULT hr = RenderState(D3DRS_LIGHTING, enable ? TRUE : FALSE);
    C().lighting = enable;
    C().stateChanged = 1;
    // Called once the cache holds the new switch, so that a selection made from the cached state
    // sees it. The two fog setters that change enable and mode end the same way.
    G_D3D9_RefreshShaderSelection();
    return hr < 0 ? -1 : 0;
}

int G_D3D9_ChangeAmbient(DWORD argb) {
    if (!HasDevice()) return 0;
    // There is no comparison here: each call flushes and sends, even with an unchanged colour or
    // during a refresh-all.
    FlushBatchAndModelDraw();
    RenderState(D3DRS_AMBIENT, argb);
    C().ambientColor = argb;
    // Splits the packed colour into red, green, blue and alpha from 0 to 1. 0x80FF4020 gives about
    // 1.0, 0.251, 0.125 and 0.502 in that order. The constants updated below read this array, so
    // it must be filled first.
    C().ambient[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
    C().ambient[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
    C().ambient[2] = static_cast<float>(argb & 0xFF) / 255.0f;
    C().ambient[3] = static_cast<float>(argb >> 24) / 255.0f;
    G_D3D9_UpdateLightAmbientConstants();
    C().stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeDiffuseMaterialSource(int fromVertex) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().diffuseFromVertex == fromVertex)) return 0;
    FlushBeforeChange();
    // COLOR1 is the vertex's diffuse colour and COLOR2, used by the specular setter, its specular
    // colour. The render state serves the fixed-function pipeline, while the register written
    // below gives shaders the same choice.
    RenderState(D3DRS_DIFFUSEMATERIALSOURCE, fromVertex ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
    C().diffuseFromVertex = fromVertex;
    WriteMaterialSourceConstants();
    C().stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeSpecularMaterialSource(int fromVertex) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().specularFromVertex == fromVertex)) return 0;
    FlushBeforeChange();
    RenderState(D3DRS_SPECULARMATERIALSOURCE, fromVertex ? D3DMCS_COLOR2 : D3DMCS_MATERIAL);
    C().specularFromVertex = fromVertex;
    WriteMaterialSourceConstants();
    C().stateChanged = 1;
    return 0;
}

// ---- Fog ----

int G_D3D9_ChangeFogEnable(int enable) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().fogEnable == enable)) return 0;
    FlushBatchAndModelDraw();
    RenderState(D3DRS_FOGENABLE, enable ? TRUE : FALSE);
    C().fogEnable = enable;
    // Boolean register 3 is also the last of the four that G_D3D9_ChangeFogMode writes, so
    // whichever of the two setters ran last decides its value.
    const BOOL b = enable ? TRUE : FALSE;
    VertexBools(3, &b, 1);
    C().stateChanged = 1;
    G_D3D9_RefreshShaderSelection();
    return 0;
}

int G_D3D9_ChangeFogMode(int mode) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().fogMode == mode)) return 0;
    FlushBatchAndModelDraw();
    RenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(mode));
    C().fogMode = mode;
    if (GraphicsSystemState.ShadersUsable) {
        // One flag per fog formula and a fourth for fog of any kind. D3DFOG_EXP gives 0, 1, 0, 1
        // and D3DFOG_NONE gives four zeros.
        const BOOL b[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2,
                           mode != D3DFOG_NONE};
        VertexBools(0, b, 4);
    }
    C().stateChanged = 1;
    G_D3D9_RefreshShaderSelection();
    return 0;
}

int G_D3D9_ChangeFogColor(DWORD xrgb) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().fogColor == xrgb)) return 0;
    FlushBatchAndModelDraw();
    RenderState(D3DRS_FOGCOLOR, xrgb);
    C().fogColor = xrgb;
    // Only the three colour bytes are used; the fourth component is fixed at 1, whatever the top
    // byte of the argument holds.
    const float v[4] = {static_cast<float>((xrgb >> 16) & 0xFF) / 255.0f,
                        static_cast<float>((xrgb >> 8) & 0xFF) / 255.0f,
                        static_cast<float>(xrgb & 0xFF) / 255.0f, 1.0f};
    PixelFloats(8, v, 1);
    C().stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeFogRange(float start, float end) {
    if (!HasDevice()) return 0;
    FlushBatchAndModelDraw();
    // Start and end are compared and sent separately, and the constants are rewritten after each.
    // Moving fog from 0-100 to 200-300 passes through 200-100, with a range of -100, until the
    // second half corrects it; nothing is drawn by this function in between, as the flush came
    // first.
    if (!Unchanged(C().fogStart == start)) {
        RenderState(D3DRS_FOGSTART, FloatBits(start));
        C().fogStart = start;
        G_D3D9_UpdateFogConstants();
        C().stateChanged = 1;
    }
    if (!Unchanged(C().fogEnd == end)) {
        RenderState(D3DRS_FOGEND, FloatBits(end));
        C().fogEnd = end;
        G_D3D9_UpdateFogConstants();
        C().stateChanged = 1;
    }
    return 0;
}

int G_D3D9_ChangeFogDensity(float density) {
    if (!HasDevice()) return 0;
    if (Unchanged(C().fogDensity == density)) return 0;
    FlushBatchAndModelDraw();
    RenderState(D3DRS_FOGDENSITY, FloatBits(density));
    C().fogDensity = density;
    G_D3D9_UpdateFogConstants();
    C().stateChanged = 1;
    return 0;
}

// ---- Material and lights ----

int G_D3D9_ChangeMaterial(const D3DMATERIAL9* material) {
    if (!HasDevice() || material == nullptr) return 0;
    // The front end's material parameter block goes beside the power: a material is new when
    // either differs from what the device holds.
    const float* params = MaterialParameterBlock;
    if (Unchanged(std::memcmp(&C().material, material, sizeof(D3DMATERIAL9)) == 0 &&
                  std::memcmp(C().materialExtension, params, sizeof(C().materialExtension)) == 0))
        return 0;
    // The queued draws still need the old material and the old constants, so they must leave
    // before either is overwritten.
    FlushBeforeChange();
    G_D3D9_SetMaterial(material);
    C().material = *material;
    std::memcpy(C().materialExtension, params, sizeof(C().materialExtension));
    WriteMaterialConstants();
    // The ambient registers hold products with the material's ambient colour plus its emissive
    // colour, so they must follow the material even though no light has changed.
    G_D3D9_UpdateLightAmbientConstants();
    C().stateChanged = 1;
    return 0;
}

void G_D3D9_UpdateLightAmbientConstants() {
    D3D9StateCacheData& c = C();
    // Walks up to the highest enabled light, but no further than the six that have register
    // blocks. Disabled lights keep their old product, which is why enabling one has to come
    // through here again.
    for (int i = 0; i <= c.highestLight && i < 6; ++i) {
        if (!c.lightEnabled[i]) continue;
        float v[4];
        Product(c.lights[i].Ambient, c.material.Ambient, v);
        // Lights 0 to 3 have two blocks more than lights 4 and 5: seven vertex registers from c14
        // and three pixel registers from c9. All six have seven pixel registers from c32. The
        // ambient colour is the fifth, third and fifth register of these, so light 2 writes vertex
        // c32 and pixel c17 and c50.
        if (i < 4) VertexFloats(18 + 7 * i, v, 1);
        if (i < 4) PixelFloats(11 + 3 * i, v, 1);
        PixelFloats(36 + 7 * i, v, 1);
    }
    const D3DMATERIAL9& m = c.material;
    // The part of the lighting that no single light owns: global ambient times the material's
    // ambient, plus the emissive colour. It goes out even when no light is enabled.
    const float global[4] = {
        c.ambient[0] * m.Ambient.r + m.Emissive.r, c.ambient[1] * m.Ambient.g + m.Emissive.g,
        c.ambient[2] * m.Ambient.b + m.Emissive.b, c.ambient[3] * m.Ambient.a + m.Emissive.a};
    VertexFloats(1, global, 1);
    PixelFloats(1, global, 1);
}

int G_D3D9_ChangeLightEnable(int index, int enable) {
    if (!HasDevice() || index < 0) return 0;
    FlushBeforeChange();
    const HRESULT hr = G_D3D9_LightEnable(static_cast<DWORD>(index), enable ? TRUE : FALSE);
    D3D9StateCacheData& c = C();
    // A light with a higher index still reaches the device but is not remembered, so
    // G_D3D9_ReapplyAllStates cannot restore it.
    if (index < kD3D9CachedLights) {
        c.lightEnabled[index] = enable ? 1 : 0;
        // highestLight bounds the loop over the lights. With lights 0 and 3 on, switching off 3
        // walks past 2 and 1 down to 0. It stops at 0 even if light 0 is off, so users of it must
        // still test lightEnabled.
        if (enable && index > c.highestLight) c.highestLight = index;
        if (!enable && index == c.highestLight)
            while (c.highestLight > 0 && !c.lightEnabled[c.highestLight]) --c.highestLight;
    }
    G_D3D9_UpdateLightAmbientConstants();
    // Each of the first four lights has three boolean registers from b4 on: enabled, has a
    // position, is a spot. Light 2 uses b10 to b12; this writes the first, and
    // G_D3D9_ChangeLightState the other two.
    if (index < 4 && GraphicsSystemState.ShadersUsable == 1) {
        const BOOL b = enable ? TRUE : FALSE;
        VertexBools(4 + 3 * index, &b, 1);
    }
    c.stateChanged = 1;
    return hr < 0 ? -1 : 0;
}

int G_D3D9_ChangeLightState(int index, const D3DLIGHT9* light) {
    if (!HasDevice() || index < 0 || light == nullptr) return 0;
    FlushBeforeChange();
    D3D9StateCacheData& c = C();
    // Stored before the constants are built, because the ambient update below takes the light's
    // colour from the cache.
    if (index < kD3D9CachedLights) c.lights[index] = *light;
    if (index < 6) {
        float position[4], direction[4], block[28];
        // The registers hold view-space vectors, so they depend on the view matrix of this moment.
        // G_D3D9_ChangeViewMatrix recomputes them from the cached light when the view moves.
        TransformPoint(FrontViewMatrix(), light->Position, true, position);
        TransformPoint(FrontViewMatrix(), light->Direction, false, direction);
        BuildLightBlock(*light, position, direction, block);
        if (index < 4) {
            // The vertex block gets all seven registers. The short pixel block starts at float 8
            // and so takes just diffuse, specular and ambient, without position, direction or
            // falloff.
            VertexFloats(14 + 7 * index, block, 7);
            PixelFloats(9 + 3 * index, block + 8, 3);
        }
        PixelFloats(32 + 7 * index, block, 7);
        G_D3D9_UpdateLightAmbientConstants();
        if (index < 4) {
            // A directional light gives 0, 0, a point light 1, 0 and a spot light 1, 1.
            const BOOL b[2] = {light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT,
                               light->Type == D3DLIGHT_SPOT};
            VertexBools(5 + 3 * index, b, 2);
        }
    }
    // The device itself gets the light as the caller gave it, not in view space: the
    // fixed-function pipeline applies the view transform on its own.
    const HRESULT hr = G_D3D9_SetLight(static_cast<DWORD>(index), light);
    c.stateChanged = 1;
    return hr < 0 ? -1 : 0;
}

// ---- Matrices ----

int G_D3D9_ChangeViewMatrix(const D3DMATRIX* matrix) {
    if (!HasDevice() || matrix == nullptr) return 0;
    G_D3D9_SetTransform(D3DTS_VIEW, matrix);
    float t[16];
    Transposed(*matrix, t);
    VertexFloats(6, t, 4);
    // The lights in view space move with the view: positions through the front end's view
    // matrix, directions through the given one.
    for (int i = 0; i < 6; ++i) {
        // Disabled lights are updated too. G_D3D9_ChangeLightEnable sends no position or
        // direction, so a light switched on later would otherwise shine from where an earlier view
        // had put it. The front end's matrix is read as it stands now and must be current before
        // this call.
        const D3DLIGHT9& l = C().lights[i];
        float reg[8];
        TransformPoint(FrontViewMatrix(), l.Position, true, reg);
        TransformPoint(matrix->m, l.Direction, false, reg + 4);
        // Two registers only, position and direction; the colours and falloff behind them do not
        // depend on the view.
        if (i < 4) VertexFloats(14 + 7 * i, reg, 2);
        PixelFloats(32 + 7 * i, reg, 2);
    }
    C().stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeWorldMatrix(const D3DMATRIX* matrix) {
    if (!HasDevice() || matrix == nullptr) return 0;
    G_D3D9_SetTransform(D3DTS_WORLD, matrix);
    float t[16];
    Transposed(*matrix, t);
    VertexFloats(94, t, 4);
    C().stateChanged = 1;
    return 0;
}

// ---- Samplers and stages ----

int G_D3D9_ChangeDrawMode(int mode) {
    if (!HasDevice()) return -1;
    // Each row lists the magnification, minification and mip filters. Mode 2 uses the anisotropic
    // filter for minification only.
    static const DWORD kFilters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT},
                                         {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
                                         {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
    if (mode < 0 || mode > 2) return -1;
    D3D9StateCacheData& c = C();
    const DWORD* f = kFilters[mode];
    ChangeRun run;
    for (int s = 0; s < kD3D9CachedSamplers; ++s) {
        if (run.Needed(c.magFilter[s] == f[0]))
            SetSampler(s, D3DSAMP_MAGFILTER, c.magFilter[s] = f[0]);
        if (run.Needed(c.minFilter[s] == f[1]))
            SetSampler(s, D3DSAMP_MINFILTER, c.minFilter[s] = f[1]);
        if (run.Needed(c.mipFilter[s] == f[2]))
            SetSampler(s, D3DSAMP_MIPFILTER, c.mipFilter[s] = f[2]);
    }
    // Recorded even when nothing had to be sent: after per-sampler filters had set it to 3, the
    // mode is uniform again and the bulk functions may send it as one.
    c.drawMode = mode;
    if (run.sent) c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeSamplerFilter(int sampler, int kind, DWORD filter) {
    if (!HasDevice() || sampler < 0 || sampler > 15) return 0;
    D3D9StateCacheData& c = C();
    DWORD* cached = kind == D3DSAMP_MAGFILTER   ? &c.magFilter[sampler]
                    : kind == D3DSAMP_MINFILTER ? &c.minFilter[sampler]
                    : kind == D3DSAMP_MIPFILTER ? &c.mipFilter[sampler]
                                                : nullptr;
    if (cached == nullptr) return 0;
    // 3 lies outside the uniform modes 0 to 2 and marks filters chosen per sampler.
    // G_D3D9_ReapplyAllStates then skips the uniform mode, and G_D3D9_ResendAllStates sends each
    // sampler's own filters.
    c.drawMode = 3;
    // Compared even during a refresh-all: the per-sampler filters belong to their caller.
    if (*cached == filter) return 0;
    SetSampler(sampler, static_cast<D3DSAMPLERSTATETYPE>(kind), filter);
    *cached = filter;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeMaxAnisotropy(int value, int sampler) {
    if (!HasDevice() || sampler > 15) return 0;
    const int deviceMax = static_cast<int>(D3D9BackEnd.deviceCaps.MaxAnisotropy);
    // Limits the value to 1 up to the device's maximum. On a device with a maximum of 16, 0
    // becomes 1 and 32 becomes 16; a reported maximum of 0 still gives 1.
    int v = value < 1 ? 1 : value;
    if (v > deviceMax) v = deviceMax < 1 ? 1 : deviceMax;
    D3D9StateCacheData& c = C();
    if (sampler >= 0) {
        // -1 says that no single value covers the samplers any more, so that the reapply does not
        // spread an old common value over this one. It is set even when this sampler already had
        // the value.
        c.maxAnisotropyAll = -1;
        if (Unchanged(c.maxAnisotropy[sampler] == v)) return 0;
        SetSampler(sampler, D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(v));
        c.maxAnisotropy[sampler] = v;
        c.stateChanged = 1;
        return 0;
    }
    // At least four samplers are covered even when the device reports fewer stages; the upper
    // limit of 16 comes from StageCount.
    const int count = StageCount() > 4 ? StageCount() : 4;
    ChangeRun run;
    for (int s = 0; s < count; ++s) {
        if (!run.Needed(c.maxAnisotropy[s] == v)) continue;
        SetSampler(s, D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(v));
        c.maxAnisotropy[s] = v;
    }
    c.maxAnisotropyAll = v;
    if (run.sent) c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeTextureAddressU(int mode, int sampler) {
    return ChangeAddress(C().addressU, D3DSAMP_ADDRESSU, mode, sampler);
}

int G_D3D9_ChangeTextureAddressV(int mode, int sampler) {
    return ChangeAddress(C().addressV, D3DSAMP_ADDRESSV, mode, sampler);
}

int G_D3D9_ChangeTextureAddressW(int mode, int sampler) {
    return ChangeAddress(C().addressW, D3DSAMP_ADDRESSW, mode, sampler);
}

int G_D3D9_ChangeTextureAddress(int mode, int sampler) {
    // Checked here because the three setters' results are dropped: without this test, a sampler
    // out of range would look like success.
    if (sampler > 15) return -1;
    G_D3D9_ChangeTextureAddressU(mode, sampler);
    G_D3D9_ChangeTextureAddressV(mode, sampler);
    G_D3D9_ChangeTextureAddressW(mode, sampler);
    return 0;
}

int G_D3D9_ChangeTextureAddressUVW(int u, int v, int w, int sampler) {
    if (sampler > 15) return -1;
    G_D3D9_ChangeTextureAddressU(u, sampler);
    G_D3D9_ChangeTextureAddressV(v, sampler);
    G_D3D9_ChangeTextureAddressW(w, sampler);
    return 0;
}

int G_D3D9_ChangeTextureTransform(int use, const D3DMATRIX* matrix, int stage) {
    FlushBatchAndModelDraw();
    D3D9StateCacheData& c = C();
    // A negative stage means the first four, not all eight that have a cached transform. The loop
    // also stops at the device's own stage count, so a stage the device lacks is skipped silently.
    const int first = stage < 0 ? 0 : stage, last = stage < 0 ? 3 : stage;
    for (int s = first; s <= last && s < 8 && s < StageCount(); ++s) {
        const int flag = use == 1 ? 1 : 0;
        // Only off-to-off is skipped. An enabled transform is sent each time, since the matrix is
        // not compared with the cached one.
        if (c.textureTransformUse[s] == 0 && flag == 0) continue;
        if (flag) {
            G_D3D9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXTURETRANSFORMFLAGS,
                                        D3DTTFF_COUNT3);
            // With a null matrix the stage is enabled with the matrix it last had.
            if (matrix != nullptr) c.textureTransform[s] = *matrix;
            G_D3D9_SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + s),
                                &c.textureTransform[s]);
        } else {
            G_D3D9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXTURETRANSFORMFLAGS,
                                        D3DTTFF_DISABLE);
        }
        c.textureTransformUse[s] = flag;
        c.stateChanged = 1;
    }
    return 0;
}

int G_D3D9_ResetTexCoordIndices() {
    if (!HasDevice()) return 0;
    D3D9StateCacheData& c = C();
    // Gives each stage the texture coordinate set of its own number, replacing the 0, 1, 1, 0
    // layout that G_D3D9_SendBaseStates sets on the first four.
    for (int s = 0; s < StageCount(); ++s) {
        if (Unchanged(c.stages[s].texCoordIndex == s)) continue;
        G_D3D9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXCOORDINDEX,
                                    static_cast<DWORD>(s));
        c.stages[s].texCoordIndex = s;
        c.stateChanged = 1;
    }
    return 0;
}

// ---- Targets, viewport and scissor ----

int G_D3D9_ChangeRenderTarget(IDirect3DSurface9* surface, int index) {
    if (index < 0 || index > 7 || !HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    if (Unchanged(c.renderTargets[index] == surface)) return 0;
    FlushBeforeChange();
    G_D3D9_SetRenderTarget(static_cast<DWORD>(index), surface);
    // Only the pointer is kept and no reference is added here, which is why
    // G_D3D9_ForgetDeviceObjects must clear it when the device's objects are gone.
    c.renderTargets[index] = surface;
    c.stateChanged = 1;
    // The device sets its viewport to the whole new target; the cache follows it.
    D3DSURFACE_DESC desc{};
    if (index == 0 && surface != nullptr && G_D3D_CallGetDesc(surface, &desc) >= 0)
        G_D3D9_ChangeViewportRect(0, 0, static_cast<int>(desc.Width),
                                  static_cast<int>(desc.Height));
    return 0;
}

int G_D3D9_ChangeViewport(const D3DVIEWPORT9* viewport) {
    if (!HasDevice() || viewport == nullptr) return -1;
    D3D9StateCacheData& c = C();
    if (Unchanged(SameViewportArea(c.viewport, *viewport))) return 0;
    FlushBeforeChange();
    G_D3D9_CloseScene();
    const HRESULT hr = G_D3D9_SetViewport(viewport);
    // The cache changes only on success, unlike in the plain render states, so the same viewport
    // is tried again at the next call.
    if (hr < 0) {
        WriteLogFormatUtf16(u"ビューポートのセットに失敗しました ErrorCode %x",
                            static_cast<unsigned>(hr));
        return -1;
    }
    c.viewport = *viewport;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeViewportRect(int x1, int y1, int x2, int y2) {
    // Takes corners, with the right and bottom edges exclusive: (10, 20, 110, 70) is a viewport at
    // 10, 20 of 100 by 50. The depth range is the full 0 to 1.
    const D3DVIEWPORT9 v{static_cast<DWORD>(x1),
                         static_cast<DWORD>(y1),
                         static_cast<DWORD>(x2 - x1),
                         static_cast<DWORD>(y2 - y1),
                         0.0f,
                         1.0f};
    return G_D3D9_ChangeViewport(&v);
}

int G_D3D9_ChangeScissorRect(const RECT* rect) {
    if (!HasDevice() || rect == nullptr) return -1;
    D3D9StateCacheData& c = C();
    const RECT& s = c.scissor;
    if (Unchanged(s.left == rect->left && s.top == rect->top && s.right == rect->right &&
                  s.bottom == rect->bottom))
        return 0;
    FlushBeforeChange();
    G_D3D9_CloseScene();
    G_D3D9_SetScissorRect(rect);
    c.scissor = *rect;
    c.stateChanged = 1;
    return 0;
}

// ---- Vertex formats, shaders and buffers ----

int G_D3D9_ChangeFVF(DWORD fvf) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    // A vertex format and a declaration exclude each other on the device, so the declaration is
    // dropped before the format is set. The declaration setter in turn puts the cached format back
    // to 0.
    if (c.vertexDeclaration != nullptr) {
        G_D3D9_SetVertexDeclaration(nullptr);
        c.vertexDeclaration = nullptr;
    }
    // 0 means no format: it is recorded but not sent.
    if (fvf != 0) G_D3D9_SetFVF(fvf);
    c.fvf = fvf;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeVertexDeclarationObject(IDirect3DVertexDeclaration9* declaration) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    if (Unchanged(c.vertexDeclaration == declaration)) return 0;
    G_D3D9_SetVertexDeclaration(declaration);
    c.vertexDeclaration = declaration;
    c.fvf = 0;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeVertexDeclaration(int tangent, int skinning, int extra) {
    // These limits are the bounds of the declaration table indexed below, 2 by 3 by 9 entries.
    if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2 || extra < 0 || extra > 8)
        return -1;
    return G_D3D9_ChangeVertexDeclarationObject(C().vertexDeclarations[tangent][skinning][extra]);
}

int G_D3D9_ChangeVertexShader(IDirect3DVertexShader9* shader, int user) {
    D3D9StateCacheData& c = C();
    // The comparison comes before the device check, so asking for the shader already cached
    // succeeds even without a device.
    if (Unchanged(c.vertexShader == shader)) return 0;
    if (!HasDevice()) return -1;
    G_D3D9_SetVertexShader(shader);
    c.vertexShader = shader;
    c.vertexShaderUser = user;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangePixelShader(IDirect3DPixelShader9* shader, int source) {
    D3D9StateCacheData& c = C();
    if (Unchanged(c.pixelShader == shader)) return 0;
    if (!HasDevice()) return -1;
    G_D3D9_SetPixelShader(shader);
    c.pixelShader = shader;
    c.pixelShaderSource = source;
    // Unlike the vertex shader setter, this raises the flag for source 0 only; a shader from
    // another source leaves it as it was.
    if (source == 0) c.stateChanged = 1;
    return 0;
}

int G_D3D9_ClearVertexShader(int keepUser) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    // With keepUser a caller's shader stays, together with its declaration. A refresh-all clears
    // it regardless, because the aim there is to bring the device to a known state.
    if (keepUser && c.vertexShaderUser && c.vertexShader != nullptr && !c.refreshAll) return 0;
    if (c.vertexShader != nullptr || c.refreshAll) G_D3D9_SetVertexShader(nullptr);
    if (c.vertexDeclaration != nullptr) G_D3D9_SetVertexDeclaration(nullptr);
    c.vertexShader = nullptr;
    c.vertexDeclaration = nullptr;
    c.fvf = 0;
    c.vertexShaderUser = 0;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ClearPixelShader(int keepUser) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    // Sources 0 and 1 are the back end's own choices; any other is a caller's shader.
    const bool user = c.pixelShaderSource != 0 && c.pixelShaderSource != 1;
    if (keepUser && user && c.pixelShader != nullptr && !c.refreshAll) return 0;
    if (c.pixelShader != nullptr || c.refreshAll) G_D3D9_SetPixelShader(nullptr);
    c.pixelShader = nullptr;
    c.pixelShaderSource = 0;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeIndexBuffer(IDirect3DIndexBuffer9* buffer) {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    if (Unchanged(c.indexBuffer == buffer)) return 0;
    // A null buffer is only recorded. The device keeps the old binding, but the next real buffer
    // differs from the cache and is therefore sent.
    if (buffer != nullptr) G_D3D9_SetIndices(buffer);
    c.indexBuffer = buffer;
    c.stateChanged = 1;
    return 0;
}

int G_D3D9_ChangeVertexBuffer(IDirect3DVertexBuffer9* buffer, UINT stride) {
    D3D9StateCacheData& c = C();
    // The stride takes part in the comparison: the same buffer read with another vertex size must
    // be bound again.
    if (Unchanged(c.streamBuffer == buffer && c.streamStride == stride)) return 0;
    if (!HasDevice()) return -1;
    if (buffer != nullptr) G_D3D9_SetStreamSource(0, buffer, 0, stride);
    c.streamBuffer = buffer;
    c.streamStride = stride;
    c.stateChanged = 1;
    return 0;
}

// ---- Bulk re-sends ----

int G_D3D9_SendBaseStates() {
    // These states are sent without comparison, so the function works on a fresh device whose real
    // state the cache does not describe.
    if (!HasDevice()) return -1;
    FlushBeforeChange();
    D3D9StateCacheData& c = C();
    for (int s = 0; s < 4; ++s) {
        SetSampler(s, D3DSAMP_ADDRESSU, c.addressU[s]);
        SetSampler(s, D3DSAMP_ADDRESSV, c.addressV[s]);
    }
    static const int kCoordinates[4] = {0, 1, 1, 0};
    for (int s = 0; s < 4; ++s) {
        G_D3D9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXCOORDINDEX,
                                    static_cast<DWORD>(kCoordinates[s]));
        c.stages[s].texCoordIndex = kCoordinates[s];
    }
    // The result argument is touched only where the device has the temporary register; otherwise
    // the stage states stay out of it.
    if (D3D9BackEnd.stageTemporaryRegister)
        for (int s = 0; s < 4; ++s) {
            G_D3D9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_RESULTARG, D3DTA_CURRENT);
            c.stages[s].resultArg = 0;
        }
    RenderState(D3DRS_SHADEMODE, static_cast<DWORD>(c.shadeMode));
    RenderState(D3DRS_LIGHTING, c.lighting ? TRUE : FALSE);
    // Sent directly, without changing the cached cull mode. G_D3D9_ResendAllStates sends the
    // cached mode again afterwards, so that call must stay behind this one.
    RenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    RenderState(D3DRS_DITHERENABLE, FALSE);
    const float vertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    const float pixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    VertexFloats(0, vertexBase, 1);
    PixelFloats(0, pixelBase, 1);
    G_D3D9_ClearVertexShader(0);
    G_D3D9_ClearPixelShader(0);
    // The next draw sends its buffers again.
    c.streamBuffer = nullptr;
    c.streamStride = 0;
    c.indexBuffer = nullptr;
    return 0;
}

// Drops the pointers without releasing or unbinding anything; they belong to a device that is
// gone. Kept, they would be dangling, and a new object that happened to get the same address would
// compare equal and never be bound.
void G_D3D9_ForgetDeviceObjects() {
    D3D9StateCacheData& c = C();
    for (IDirect3DSurface9*& target : c.renderTargets) target = nullptr;
    // A new device starts with its back buffer as target 0, so the cache says so without a call.
    // The back buffer pointer must already be that of the current device.
    c.renderTargets[0] = D3D9BackEnd.backBuffer;
    c.vertexShader = nullptr;
    c.vertexShaderUser = 0;
    c.pixelShader = nullptr;
    c.pixelShaderSource = 0;
    c.vertexDeclaration = nullptr;
    c.fvf = 0;
    c.streamBuffer = nullptr;
    c.streamStride = 0;
    c.indexBuffer = nullptr;
    c.drawTexture = nullptr;
    for (D3D9StageRecord& stage : c.stages) stage.texture = nullptr;
}

int G_D3D9_ResendAllStates() {
    if (!HasDevice()) return 0;
    D3D9StateCacheData& c = C();
    // From here until the flag is cleared, the setters send values equal to the cache, and those
    // that use FlushBeforeChange do not draw the queues.
    c.refreshAll = 1;
    c.stateChanged = 1;
    G_D3D9_ChangeFogEnable(c.fogEnable);
    // A viewport never set (a cache still at zero) would be refused by the device.
    if (c.viewport.Width != 0 && c.viewport.Height != 0) {
        const D3DVIEWPORT9 v = c.viewport;
        G_D3D9_ChangeViewport(&v);
    }
    const RECT scissor = c.scissor;
    G_D3D9_ChangeScissorRect(&scissor);
    G_D3D9_SetTexture(0, c.drawTexture);
    G_D3D9_SendBaseStates();
    // Modes 0 to 2 describe all the samplers at once; 3 means that they differ and only the
    // per-sampler caches know the filters.
    if (c.drawMode >= 0 && c.drawMode <= 2) {
        G_D3D9_ChangeDrawMode(c.drawMode);
    } else {
        // Per-sampler filters: each goes to the new device as it was chosen.
        for (int s = 0; s < kD3D9CachedSamplers; ++s) {
            SetSampler(s, D3DSAMP_MAGFILTER, c.magFilter[s]);
            SetSampler(s, D3DSAMP_MINFILTER, c.minFilter[s]);
            SetSampler(s, D3DSAMP_MIPFILTER, c.mipFilter[s]);
        }
    }
    // Anisotropy as each sampler holds it: a value chosen for one sampler (a model draw's) is not
    // the all-samplers value that the reapply sends, and a new device starts them all at 1.
    for (int s = 0; s < kD3D9CachedSamplers; ++s) {
        if (c.maxAnisotropy[s] > 0)
            SetSampler(s, D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(c.maxAnisotropy[s]));
    }
    // The blend set-up of both paths, so that either finds the device in line with the cache.
    G_D3D9_ApplyStageBlend(nullptr, 0, 0, 0);
    G_D3D9_ApplyStageBlend(nullptr, 0, 0, 1);
    G_D3D9_ChangeZEnable(c.zEnable);
    G_D3D9_ChangeZWriteEnable(c.zWriteEnable);
    G_D3D9_ChangeZFunc(c.zFunc);
    G_D3D9_ChangeDepthBias(c.depthBias);
    G_D3D9_ChangeFillMode(c.fillMode);
    // Has to follow G_D3D9_SendBaseStates, which switched culling off on the device behind the
    // cache's back.
    G_D3D9_ChangeCullMode(c.cullMode);
    G_D3D9_ChangeShadeMode(c.shadeMode);
    const D3DMATERIAL9 material = c.material;
    G_D3D9_ChangeMaterial(&material);
    G_D3D9_ChangeSpecularEnable(c.specularEnable);
    G_D3D9_ChangeDiffuseMaterialSource(c.diffuseFromVertex);
    G_D3D9_ChangeSpecularMaterialSource(c.specularFromVertex);
    // Matrices and light blocks are not rebuilt in this function; their registers reach the device
    // through these copies of the constant files.
    for (int f = 0; f < kD3D9ShaderConstantFiles; ++f)
        G_D3D9_SendShaderConstantFileCopy(D3D9ShaderConstants, f);
    // Cleared for the caller as well. G_D3D9_ReapplyAllStates therefore has to call this function
    // last, or its remaining setters would compare again and skip what equals the cache.
    c.refreshAll = 0;
    return 0;
}

int G_D3D9_ReapplyAllStates() {
    if (!HasDevice()) return -1;
    D3D9StateCacheData& c = C();
    RenderState(D3DRS_DITHERENABLE, FALSE);
    c.refreshAll = 1;
    c.stateChanged = 1;
    c.drawTexture = nullptr;
    G_D3D9_ChangeCullMode(c.cullMode);
    if (c.drawMode >= 0 && c.drawMode <= 2) G_D3D9_ChangeDrawMode(c.drawMode);
    G_D3D9_ChangeShadeMode(c.shadeMode);
    // Sent only while one value covers all samplers. In either case G_D3D9_ResendAllStates later
    // sends the value each sampler holds.
    if (c.maxAnisotropyAll > 0) G_D3D9_ChangeMaxAnisotropy(c.maxAnisotropyAll, -1);
    G_D3D9_ChangeCullMode(c.cullMode);
    // Restores all three address modes of samplers 0 to 7; G_D3D9_SendBaseStates repeats only U
    // and V, and only for the first four.
    for (int s = 0; s < 8; ++s) {
        G_D3D9_ChangeTextureAddressU(static_cast<int>(c.addressU[s]), s);
        G_D3D9_ChangeTextureAddressV(static_cast<int>(c.addressV[s]), s);
        G_D3D9_ChangeTextureAddressW(static_cast<int>(c.addressW[s]), s);
    }
    for (int s = 0; s < 8; ++s) {
        // A stage whose transform is off is skipped by the setter even during a refresh-all. That
        // suits a new device, where texture transforms start disabled.
        const D3DMATRIX m = c.textureTransform[s];
        G_D3D9_ChangeTextureTransform(c.textureTransformUse[s], &m, s);
    }
    G_D3D9_ChangeFogEnable(c.fogEnable);
    G_D3D9_ChangeFogMode(c.fogMode);
    G_D3D9_ChangeFogColor(c.fogColor);
    G_D3D9_ChangeFogRange(c.fogStart, c.fogEnd);
    G_D3D9_ChangeFogDensity(c.fogDensity);
    G_D3D9_ChangeZEnable(c.zEnable);
    G_D3D9_ChangeZWriteEnable(c.zWriteEnable);
    G_D3D9_ChangeZFunc(c.zFunc);
    G_D3D9_ChangeDepthBias(c.depthBias);
    G_D3D9_ChangeFillMode(c.fillMode);
    // Copies: the front end stores what it is given into the same fields.
    const MatrixChainState& m = GraphicsSystemState.Matrices;
    const Matrix4D world = m.World, view = m.View, projection = m.Projection, viewport = m.Viewport;
    // The matrices come before the lights further down, because G_D3D9_ChangeLightState converts
    // each light with the front end's view matrix.
    ApplyWorldMatrix(&world);
    ApplyViewMatrix(&view);
    ApplyProjectionMatrix(&projection);
    ApplyViewportMatrix(&viewport);
    const D3DMATERIAL9 material = c.material;
    G_D3D9_ChangeMaterial(&material);
    G_D3D9_ChangeSpecularEnable(c.specularEnable);
    G_D3D9_ChangeDiffuseMaterialSource(c.diffuseFromVertex);
    G_D3D9_ChangeSpecularMaterialSource(c.specularFromVertex);
    G_D3D9_ChangeAmbient(c.ambientColor);
    G_D3D9_ChangeLighting(c.lighting);
    for (int i = 0; i < kD3D9CachedLights; ++i) {
        // A type of 0 is none of the Direct3D light types and marks an entry that was never set.
        if (c.lights[i].Type == 0) continue;
        const D3DLIGHT9 light = c.lights[i];
        G_D3D9_ChangeLightState(i, &light);
        // The light is defined before it is switched: enabling an index that has no light yet
        // would make the device create a default one there. Disabled lights are restored too, so
        // that they can be enabled later.
        G_D3D9_ChangeLightEnable(i, c.lightEnabled[i]);
    }
    const RECT area = GraphicsSystemState.DrawSettings.DrawArea;
    // An empty draw area would give a viewport of no size. It is passed over, and the cached
    // viewport and scissor are used by the resend below.
    if (area.right > area.left && area.bottom > area.top) {
        G_D3D9_ChangeViewportRect(area.left, area.top, area.right, area.bottom);
        G_D3D9_ChangeScissorRect(&area);
    }
    // Covers all the device's stages. The resend below then gives the first four the 0, 1, 1, 0
    // layout, so the indices set here last from stage 4 on.
    for (int s = 0; s < StageCount(); ++s) {
        G_D3D9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXCOORDINDEX,
                                    static_cast<DWORD>(s));
        c.stages[s].texCoordIndex = s;
    }
    G_D3D9_ResendAllStates();
    c.refreshAll = 0;
    return 0;
}

}  // namespace ZiDaz
