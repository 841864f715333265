// The stage-blend engine.
#include "Main/Windows/DxD3D9StageBlend.h"

#include <array>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxHandle.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9Shaders.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"

namespace ZiDaz {

// clang-format off
const D3D9BlendRow kD3D9BlendTable[kD3D9BlendModes] = {
    //  src dst op srcA dstA opA var en sepA wgt test
    {-1, -1, 1, -1, -1, 1, 0, 0, 0, 0, 1},  // 0 none
    { 5,  6, 1,  5,  6, 1, 0, 1, 0, 1, 1},  // 1 alpha
    { 5,  2, 1,  5,  2, 1, 0, 1, 0, 0, 1},  // 2 add
    {10,  1, 1,  8,  1, 1, 0, 1, 0, 0, 1},  // 3 subtract
    { 1,  3, 1,  1,  5, 1, 0, 1, 0, 0, 0},  // 4 multiply
    { 5,  2, 1,  5,  2, 1, 0, 1, 0, 0, 1},  // 5 subtract step
    {-1, -1, 1, -1, -1, 1, 0, 0, 0, 0, 1},  // 6
    {-1, -1, 1, -1, -1, 1, 0, 0, 0, 0, 1},  // 7
    { 1,  2, 1,  1,  2, 1, 0, 1, 0, 0, 0},  // 8 keep destination
    {10,  1, 1,  8,  1, 1, 0, 1, 0, 0, 0},  // 9 invert destination
    { 5,  6, 1,  5,  6, 1, 2, 1, 0, 1, 1},  // 10 invert source
    { 1,  3, 1,  1,  5, 1, 1, 1, 0, 0, 1},  // 11 multiply alpha
    { 5,  6, 1,  5,  6, 1, 3, 1, 0, 1, 1},  // 12
    { 5,  2, 1,  5,  2, 1, 3, 1, 0, 0, 1},  // 13
    { 2,  1, 1,  2,  1, 1, 0, 1, 0, 0, 0},  // 14 source copy
    { 2,  6, 1,  2,  6, 1, 0, 1, 0, 0, 0},  // 15 premultiplied
    { 5,  2, 3,  5,  2, 3, 0, 1, 0, 0, 1},  // 16 reverse subtract
    { 2,  6, 1,  2,  6, 1, 4, 1, 0, 0, 1},  // 17 premultiplied alpha
    { 2,  2, 1,  2,  2, 1, 4, 1, 0, 0, 1},  // 18 premultiplied add
    { 2,  2, 3,  2,  2, 3, 4, 1, 0, 0, 1},  // 19 premultiplied subtract
    { 2,  6, 1,  2,  6, 1, 5, 1, 0, 0, 1},  // 20
    { 2,  6, 1,  2,  6, 1, 6, 1, 0, 0, 1},  // 21
    { 2,  2, 1,  2,  2, 1, 6, 1, 0, 0, 1},  // 22
    { 1,  1, 1,  1,  1, 1, 0, 1, 0, 0, 0},  // 23 zero
    { 2,  6, 1,  2,  6, 1, 0, 1, 0, 0, 0},  // 24
    { 2,  2, 1,  1,  2, 1, 0, 1, 0, 0, 0},  // 25
    { 9,  6, 1,  1,  2, 1, 0, 1, 1, 0, 0},  // 26
    { 1,  4, 1,  1,  6, 1, 0, 1, 1, 0, 0},  // 27
    { 5,  6, 1,  2,  6, 1, 0, 1, 1, 0, 0},  // 28
    { 5,  2, 1,  2,  2, 1, 0, 1, 1, 0, 0},  // 29
    { 9,  6, 1,  6,  6, 1, 0, 1, 1, 0, 0},  // 30
    { 2,  4, 1,  4,  4, 1, 0, 1, 1, 0, 0},  // 31
    { 5,  6, 1,  5,  6, 1, 0, 1, 0, 1, 0},  // 32 custom
};
// clang-format on

int D3D9CustomBlendFactor(int code) {
    static const int kMap[11] = {1, 2, 3, 4, 5, 6, 9, 10, 7, 8, 11};
    return code >= 0 && code < 11 ? kMap[code] : -1;
}

// ---- The stage programs ----

namespace {

constexpr std::int16_t kNone = -1;
constexpr std::int16_t kDiffuse = D3DTA_DIFFUSE, kCurrent = D3DTA_CURRENT, kTexture = D3DTA_TEXTURE,
                       kFactor = D3DTA_TFACTOR, kSpecular = D3DTA_SPECULAR;
constexpr std::int16_t Inv(std::int16_t a) {
    return static_cast<std::int16_t>(a | D3DTA_COMPLEMENT);
}
constexpr std::int16_t Alpha(std::int16_t a) {
    return static_cast<std::int16_t>(a | D3DTA_ALPHAREPLICATE);
}

// One operation with its two arguments.
struct Op {
    std::int16_t op, arg1, arg2;
};
constexpr Op Sel1(std::int16_t a) {
    return {D3DTOP_SELECTARG1, a, kNone};
}
constexpr Op Sel2(std::int16_t a) {
    return {D3DTOP_SELECTARG2, kNone, a};
}
constexpr Op Mod(std::int16_t a, std::int16_t b) {
    return {D3DTOP_MODULATE, a, b};
}
constexpr Op Mod4(std::int16_t a, std::int16_t b) {
    return {D3DTOP_MODULATE4X, a, b};
}
constexpr Op Add(std::int16_t a, std::int16_t b) {
    return {D3DTOP_ADD, a, b};
}
constexpr Op Sub(std::int16_t a, std::int16_t b) {
    return {D3DTOP_SUBTRACT, a, b};
}

constexpr D3D9BlendStage kDisablingStage = {
    0, -1, -1, kNone, kNone, D3DTOP_DISABLE, kNone, kNone, D3DTOP_DISABLE};

struct ProgramBuilder {
    D3D9StageProgram p{};
    constexpr void Stage(Op color, Op alpha, int coordinates = 0) {
        D3D9BlendStage& s = p.stages[p.stageCount++];
        s = {0, coordinates, 0, alpha.arg1, alpha.arg2, alpha.op, color.arg1, color.arg2, color.op};
    }
    constexpr void Both(Op op, int coordinates = 0) { Stage(op, op, coordinates); }
    constexpr D3D9StageProgram Done() {
        for (int s = p.stageCount; s < 17; ++s) p.stages[s] = kDisablingStage;
        return p;
    }
};

constexpr bool IsAny(int v, int a, int b) {
    return v == a || v == b;
}

// The texture colour term shared by the programs.
constexpr Op TextureColorTerm(int a, int m, int v) {
    const std::int16_t t = IsAny(v, 2, 5) ? Inv(kTexture) : kTexture;
    if (IsAny(v, 3, 6)) return Mod4(kTexture, kDiffuse);
    if (m == 1) return Mod(t, kDiffuse);
    if (IsAny(v, 4, 5) && a == 1) return Mod(t, Alpha(kDiffuse));
    return Sel1(t);
}

// The premultiply stage: the colour scaled by the vertex alpha.
constexpr bool PremultiplyApplies(int a, int m, int v) {
    return (v == 6 && a == 1) || (IsAny(v, 4, 5) && a == 1 && m == 1);
}
constexpr void Premultiply(ProgramBuilder& b) {
    b.Stage(Mod(kCurrent, Alpha(kDiffuse)), Sel1(kCurrent));
}

constexpr void NoBlendTexture(ProgramBuilder& b, int h, int a, int m, int v) {
    const Op alpha = h == 0 ? Sel2(kDiffuse) : a == 0 ? Sel1(kTexture) : Mod(kTexture, kDiffuse);
    b.Stage(TextureColorTerm(a, m, v), alpha);
    if (v == 1)
        b.Stage({D3DTOP_BLENDCURRENTALPHA, kCurrent, kFactor}, Sel1(kCurrent), 1);
    else if (PremultiplyApplies(a, m, v))
        Premultiply(b);
}

constexpr void CrossFade(ProgramBuilder& b, int a, int m, int v) {
    if (v == 1) return;
    if (IsAny(v, 3, 6)) {
        b.Both(Sel1(kTexture), 1);
        b.Both(Sub(kCurrent, kTexture));
        b.Both(Mod(kCurrent, kFactor));
        b.Both(Add(kCurrent, kTexture));
        b.Stage(Mod4(kCurrent, kDiffuse), Mod(kCurrent, kDiffuse));
        if (v == 6 && a == 1) Premultiply(b);
        return;
    }
    b.Both(Sel1(kTexture));
    b.Both({D3DTOP_BLENDFACTORALPHA, kCurrent, kTexture}, 1);
    switch (v) {
        case 0:
            if (m == 1 || a == 1) b.Both(Mod(kCurrent, kDiffuse));
            break;
        case 2:
            b.Stage(Mod(Inv(kCurrent), kDiffuse), Mod(kCurrent, kDiffuse));
            break;
        case 4:
            if (m == 1)
                b.Both(Mod(kCurrent, kDiffuse));
            else if (a == 1)
                b.Stage(Mod(kCurrent, Alpha(kDiffuse)), Mod(kCurrent, kDiffuse));
            if (PremultiplyApplies(a, m, v)) Premultiply(b);
            break;
        case 5:
            if (m == 0 && a == 1)
                b.Stage(Mod(Inv(kCurrent), Alpha(kDiffuse)), Mod(kCurrent, kDiffuse));
            else
                b.Stage(Mod(Inv(kCurrent), kDiffuse), Mod(kCurrent, kDiffuse));
            if (PremultiplyApplies(a, m, v)) Premultiply(b);
            break;
        default:
            break;
    }
}

constexpr void Wipe(ProgramBuilder& b, int h, int a, int m, int v) {
    if (v == 1) return;
    const bool plain = IsAny(v, 0, 4) && h == 0 && a == 0 && m == 0;
    b.Stage(Sel2(kDiffuse), plain ? Mod(kTexture, kFactor) : Add(kTexture, kFactor));
    if (h == 1) b.Stage(Sel1(kCurrent), Mod(kSpecular, kCurrent), 1);
    b.Stage(TextureColorTerm(a, m, v), h == 0 ? Mod(kCurrent, kDiffuse) : Mod(kTexture, kCurrent),
            1);
    const int last = h == 2 ? 1 : 0;
    if (PremultiplyApplies(a, m, v))
        b.Stage(Mod(kCurrent, Alpha(kDiffuse)), h == 0 ? Sel1(kCurrent) : Mod(kDiffuse, kCurrent),
                last);
    else if (a == 1 && h > 0)
        b.Stage(Sel1(kCurrent), Mod(kDiffuse, kCurrent), last);
}

constexpr void SecondTexture(ProgramBuilder& b, int a, int m, int v) {
    if (v == 1) return;
    if (IsAny(v, 0, 4)) {
        b.Stage(v == 4 && a == 1 ? Mod(kTexture, Alpha(kDiffuse)) : Sel1(kTexture), Sel1(kTexture),
                1);
        b.Stage(Sel1(kCurrent), Mod(kCurrent, kTexture));
        if (m == 1 || a == 1) b.Both(Mod(kCurrent, kDiffuse));
    } else if (IsAny(v, 2, 5)) {
        b.Both(Sel1(kTexture));
        b.Stage(Sel1(kCurrent), Mod(kCurrent, kTexture), 1);
        b.Stage(Mod(Inv(kCurrent), kDiffuse), Mod(kCurrent, kDiffuse));
        if (v == 5 && a == 1) Premultiply(b);
    } else {
        b.Both(Sel1(kTexture));
        if (m == 0 && a == 0) {
            b.Stage(Mod4(kCurrent, kDiffuse), Mod(kCurrent, kTexture), 1);
        } else {
            b.Stage(Sel1(kCurrent), Mod(kCurrent, kTexture), 1);
            b.Stage(Mod4(kCurrent, kDiffuse), Mod(kCurrent, kDiffuse));
        }
        if (v == 6 && a == 1) Premultiply(b);
    }
}

constexpr D3D9StageProgram BuildProgram(int index) {
    const int h = index % 3, a = index / 3 % 2, m = index / 6 % 2, k = index / 12 % 4,
              v = index / 48;
    ProgramBuilder b;
    switch (k) {
        case 0:
            NoBlendTexture(b, h, a, m, v);
            break;
        case 1:
            CrossFade(b, a, m, v);
            break;
        case 2:
            Wipe(b, h, a, m, v);
            break;
        default:
            SecondTexture(b, a, m, v);
            break;
    }
    return b.Done();
}

constexpr std::array<D3D9StageProgram, kD3D9StagePrograms> BuildPrograms() {
    std::array<D3D9StageProgram, kD3D9StagePrograms> out{};
    for (int i = 0; i < kD3D9StagePrograms; ++i) out[i] = BuildProgram(i);
    return out;
}

constexpr std::array<D3D9StageProgram, kD3D9StagePrograms> kPrograms = BuildPrograms();

constexpr D3D9StageProgram BuildSubtractProgram() {
    ProgramBuilder b;
    b.Stage(Sel1(kDiffuse), Sel2(kDiffuse));
    return b.Done();
}
constexpr D3D9StageProgram kSubtractProgram = BuildSubtractProgram();

}  // namespace

const D3D9StageProgram& D3D9StageProgramAt(int index) {
    return kPrograms[index >= 0 && index < kD3D9StagePrograms ? index : 0];
}

const D3D9StageProgram& D3D9SubtractProgram() {
    return kSubtractProgram;
}

// ---- The engine ----

namespace {

D3D9StateCacheData& C() {
    return D3D9StateCache;
}

constexpr int kStages = 16;
constexpr int kBlendModeNone = 0, kBlendModeAlpha = 1, kBlendModeSubtract = 3,
              kBlendModeMultiply = 4, kBlendModeSourceCopy = 14, kBlendModeReverseSubtract = 16;

// What the next draw needs, before it is compared with what the device holds.
struct BlendWork {
    int alphaTestEnable, alphaRef, alphaFunc, alphaBlendEnable, separateAlpha;
    DWORD textureFactor;
    int srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
    int stageCount;  // stages processed
    IDirect3DBaseTexture9* textures[kStages];
    D3D9BlendStage stages[kStages];
    bool programmable;
    IDirect3DPixelShader9* shader;
};

int DeviceStageCount() {
    const int n = D3D9BackEnd.textureStageCount;
    return n < 0 ? 0 : n > kStages ? kStages : n;
}

D3D9TextureData* GraphFirstTexture(const GraphHandleRecord* graph) {
    if (graph == nullptr || graph->Image == nullptr || !graph->Image->Format.DeviceImage ||
        graph->Image->PieceCount < 1 || graph->Image->Pieces == nullptr)
        return nullptr;
    return static_cast<D3D9TextureData*>(graph->Image->Pieces[0].Texture);
}

int TypeOfHandle(HandleValue handle) {
    return handle < 0 ? -1 : static_cast<int>((handle & kHandleTypeMask) >> kHandleTypeShift);
}

// The texture of a shadow map handle once its load has finished; null for anything else.
IDirect3DBaseTexture9* ShadowMapTexture(HandleValue handle) {
    if (handle <= 0 || TypeOfHandle(handle) != DX_HANDLETYPE_SHADOWMAP) return nullptr;
    ShadowMapRecord* map = LookUpShadowMapRecord(handle, 0);
    if (map == nullptr || map->Backend == nullptr) return nullptr;
    return static_cast<D3D9ShadowMapData*>(map->Backend)->Texture;
}

// A user record's stage texture: with handles, a graph's first texture or a shadow map's.
IDirect3DBaseTexture9* ResolveStageTexture(std::intptr_t value, int handles) {
    if (!handles) return reinterpret_cast<IDirect3DBaseTexture9*>(value);
    const HandleValue handle = static_cast<HandleValue>(value);
    if (handle <= 0) return nullptr;
    if (TypeOfHandle(handle) == DX_HANDLETYPE_GRAPH) {
        D3D9TextureData* t = GraphFirstTexture(LookUpGraphRecord(handle, 1));
        if (t == nullptr) return nullptr;
        return t->Texture ? static_cast<IDirect3DBaseTexture9*>(t->Texture)
                          : static_cast<IDirect3DBaseTexture9*>(t->CubeTexture);
    }
    return ShadowMapTexture(handle);
}

IDirect3DBaseTexture9* WhiteTexture() {
    const HandleValue white = GetWhiteGraph();
    if (white <= 0) return nullptr;
    D3D9TextureData* t = GraphFirstTexture(LookUpGraphRecord(white, 1));
    return t ? t->Texture : nullptr;
}

void UseProgram(BlendWork& w, const D3D9StageProgram& program) {
    w.stageCount = program.stageCount;
    for (int s = 0; s < kStages; ++s) w.stages[s] = program.stages[s];
}

void SetStageColor(D3D9BlendStage& s, Op op) {
    s.colorOp = op.op;
    s.colorArg1 = op.arg1;
    s.colorArg2 = op.arg2;
}

std::int16_t Select(std::int16_t arg) {
    return static_cast<std::int16_t>(arg & D3DTA_SELECTMASK);
}

// The draw texture's colour is not wanted: the stage that samples it passes the current colour on
// (or keeps only its other argument).
void IgnoreTextureColorInStage(D3D9BlendStage& s) {
    if (s.colorOp == D3DTOP_SELECTARG1 && Select(s.colorArg1) == kTexture) {
        s.colorArg1 = static_cast<std::int16_t>((s.colorArg1 & ~D3DTA_SELECTMASK) | kCurrent);
    } else if ((s.colorOp == D3DTOP_MODULATE || s.colorOp == D3DTOP_MODULATE2X ||
                s.colorOp == D3DTOP_MODULATE4X) &&
               Select(s.colorArg1) == kTexture) {
        s.colorOp = D3DTOP_SELECTARG2;
        s.colorArg1 = kNone;
    }
}

// Step of the effective blend mode: the row the draw blends with and whether blending is on.
struct EffectiveBlend {
    int mode;
    D3D9BlendRow row;
};

EffectiveBlend WorkOutBlendMode() {
    const D3D9StateCacheData& c = C();
    int mode = c.blendMode >= 0 && c.blendMode < kD3D9BlendModes ? c.blendMode : kBlendModeNone;
    if (mode == kBlendModeNone) {
        if (D3D9TargetState.AlphaTarget) mode = kBlendModeSourceCopy;
        if (c.drawTexture != nullptr) {
            const bool blendTexture = c.blendTexture != nullptr;
            const bool alphaFlags = c.texAlphaTest == 1 || c.texAlphaBlend == 1;
            if ((blendTexture && c.blendGraphKind == 1) ||
                (blendTexture && (c.blendGraphKind == 0 || c.blendGraphKind == 2) && alphaFlags) ||
                (!blendTexture && c.texAlphaBlend == 1))
                mode = kBlendModeAlpha;
        }
    } else if (mode == kBlendModeSubtract && GraphicsSystemState.ReverseSubtractCapable) {
        mode = kBlendModeReverseSubtract;
    }
    EffectiveBlend e{mode, kD3D9BlendTable[mode]};
    if (mode == kD3D9BlendCustomMode) {
        int* fields[6] = {&e.row.srcBlend,      &e.row.destBlend,      &e.row.blendOp,
                          &e.row.srcBlendAlpha, &e.row.destBlendAlpha, &e.row.blendOpAlpha};
        for (int i = 0; i < 6; ++i) {
            int value = D3D9CustomBlendFactor(c.blendCustom[i]);
            // Operations stop at max (5).
            if ((i == 2 || i == 5) && value > 5) value = -1;
            *fields[i] = value;
        }
        e.row.enable = c.blendCustomEnable ? 1 : 0;
    }
    return e;
}

void AlphaTestOn(BlendWork& w, int reference, int function) {
    w.alphaTestEnable = 1;
    w.alphaRef = reference;
    w.alphaFunc = function;
}

void UntexturedSetUp(BlendWork& w, const EffectiveBlend& e, int programmable) {
    D3D9StateCacheData& c = C();
    const int variant = e.row.variant;
    c.skipDraw = 0;
    G_D3D9_SetBatchKind(0);
    if (programmable) {
        w.shader = G_D3D9_UntexturedPixelShader(variant, D3D9TargetState.AlphaTarget);
        if (w.shader != nullptr) {
            w.programmable = true;
            w.stageCount = 0;
            return;
        }
    }
    if (e.mode == kBlendModeSubtract) {
        UseProgram(w, kSubtractProgram);
        return;
    }
    ProgramBuilder b;
    const Op alpha = Sel2(kDiffuse);
    switch (variant) {
        case 1:
            b.Stage({D3DTOP_BLENDDIFFUSEALPHA, kDiffuse, kFactor}, alpha);
            break;
        case 2:
            b.Stage(Sel1(Inv(kDiffuse)), alpha);
            break;
        case 3:
        case 6:
            b.Stage(Mod4(kDiffuse, kTexture), alpha);
            w.textures[0] = WhiteTexture();
            if (variant == 6) b.Stage(Mod(kCurrent, Alpha(kDiffuse)), Sel1(kCurrent));
            break;
        case 4:
            b.Stage(Mod(kDiffuse, Alpha(kDiffuse)), alpha);
            break;
        case 5:
            b.Stage(Mod(Inv(kDiffuse), Alpha(kDiffuse)), alpha);
            break;
        default:
            b.Stage(Sel2(kDiffuse), alpha);
            break;
    }
    UseProgram(w, b.Done());
}

void TexturedSetUp(BlendWork& w, const EffectiveBlend& e, int programmable) {
    D3D9StateCacheData& c = C();
    const int h = c.texAlphaBlend == 1 ? 1 : c.texAlphaTest == 1 ? 2 : c.zEnable == 1 ? 2 : 0;
    const int a = c.blendActive ? 1 : 0, m = c.diffuseModulation ? 1 : 0, v = e.row.variant;
    G_D3D9_SetBatchKind(1);
    w.shader = nullptr;
    // The shader family follows the blending and modulation flags: 0 both, 1 modulation only,
    // 2 blending only, 3 neither.
    // Multiplying weighs the product by the texel's alpha, as the software renderer does: the
    // colour is scaled by that alpha before the blend multiplies the target by it, so a texel
    // that is nearly transparent leaves a weak product rather than its whole colour. The
    // parameter plays no part (the software renderer ignores it when multiplying).
    const bool multiply = e.mode == kBlendModeMultiply && !c.ignoreTextureColor;
    if (programmable)
        w.shader = multiply ? G_D3D9_MultiplyPixelShader(m, D3D9TargetState.AlphaTarget)
                            : G_D3D9_BlendPixelShader((1 - m) * 2 + (1 - a), v,
                                                      c.ignoreTextureColor ? 1 : 0, h == 0 ? 1 : 0,
                                                      D3D9TargetState.AlphaTarget);
    if (w.shader != nullptr) {
        w.programmable = true;
        w.stageCount = 1;
    } else if (multiply) {
        ProgramBuilder b;
        b.Stage(Mod(kTexture, Alpha(kTexture)), Sel1(kTexture));
        if (m == 1) b.Stage(Mod(kCurrent, kDiffuse), Sel1(kCurrent));
        UseProgram(w, b.Done());
    } else {
        UseProgram(w, D3D9StageProgramAt(D3D9StageProgramIndex(h, a, m, 0, v)));
        if (c.ignoreTextureColor && Select(w.stages[0].colorArg1) == kTexture)
            w.stages[0].colorArg1 =
                static_cast<std::int16_t>((w.stages[0].colorArg1 & ~D3DTA_SELECTMASK) | kFactor);
    }
    if (c.texAlphaTest == 1)
        AlphaTestOn(w, 16, D3DCMP_GREATER);
    else if (w.alphaBlendEnable && (e.row.test == 1 || (multiply && c.texAlphaBlend == 1)))
        // A transparent draw leaves the target alone where the texel's alpha is 0.
        AlphaTestOn(w, 0, D3DCMP_GREATER);
    w.textures[0] = c.drawTexture;
}

// A wipe's soft border as the stages work it: the blend value moved by the texture factor (added
// or, near the start of the wipe, subtracted), then scaled by the stage's modulate operation into
// the share (a narrower range scales more, so the border is sharper).
struct SoftBorder {
    std::int16_t scaleOp;
    int factor;
    bool subtract;
};

SoftBorder SoftBorderOf(int border, int range) {
    int scale, threshold, step;
    std::int16_t op;
    if (range <= 64) {
        scale = 1280, threshold = 1024, op = D3DTOP_MODULATE4X, step = 64;
    } else if (range <= 128) {
        scale = 768, threshold = 512, op = D3DTOP_MODULATE2X, step = 128;
    } else {
        scale = 512, threshold = 256, op = D3DTOP_MODULATE, step = 255;
    }
    const int t = scale - (border * scale) / 255;
    if (t < threshold) return {op, 255 - (t * 255) / threshold, true};
    return {op, ((t - threshold) * step) / 256, false};
}

int ClampedBlendBorder(int border) {
    return border < 0 ? 0 : border > 255 ? 255 : border;
}

// Multiplying through a blend graph (but for a hard border, which blends nothing): the colour
// weighed by the texel's alpha and by the blend graph's share, as the software renderer weighs
// the product, with the texel's alpha alone left for the alpha test of a transparent draw. The
// parameter plays no part, as in every multiply. Returns false where the set-up is not of this
// kind.
bool MultiplyBlendTextureSetUp(BlendWork& w, const EffectiveBlend& e, int kind) {
    D3D9StateCacheData& c = C();
    if (e.mode != kBlendModeMultiply || (kind == 1 && c.blendGraphRange <= 1)) return false;
    const bool m = c.diffuseModulation != 0;
    const bool keepColor = !c.ignoreTextureColor;
    IDirect3DBaseTexture9* draw = c.drawTexture;
    IDirect3DBaseTexture9* blend = c.blendTexture;
    // The draw texel's colour (times the diffuse colour with modulation) from the current colour
    // or the texture of the stage.
    const Op texel = keepColor ? (m ? Mod(kTexture, kDiffuse) : Sel1(kTexture)) : Sel1(kDiffuse);
    const Op weigh = Mod(kCurrent, Alpha(kCurrent));
    ProgramBuilder b;
    if (kind == 0) {
        // Cross-fade: the two texels mixed by the ratio, then weighed by the mixed alpha.
        b.Both(Sel1(kTexture));
        b.Both({D3DTOP_BLENDFACTORALPHA, kCurrent, kTexture}, 1);
        b.Stage(keepColor ? (m ? Mod(kCurrent, kDiffuse) : Sel1(kCurrent)) : Sel1(kDiffuse),
                Sel1(kCurrent));
        b.Stage(weigh, Sel1(kCurrent));
        w.textures[0] = blend;
        w.textures[1] = draw;
        w.textureFactor = (static_cast<DWORD>(c.blendGraphRatio) & 0xFF) << 24 | 0xFFFFFF;
    } else if (kind == 1) {
        // Wipe with a soft border: the blend value moved and scaled into its share (saturated),
        // then the draw texel, weighed by that share and by its own alpha.
        const int p = ClampedBlendBorder(c.blendGraphBorder);
        c.skipDraw = p == 255 ? 1 : 0;
        const SoftBorder soft = SoftBorderOf(p, c.blendGraphRange);
        const int f = soft.factor;
        b.Stage(Sel1(kDiffuse), soft.subtract ? Sub(kTexture, kFactor) : Add(kTexture, kFactor));
        b.Stage(Sel1(kCurrent), {soft.scaleOp, kCurrent, kSpecular});
        b.Stage(keepColor ? (m ? Mod(kTexture, kCurrent) : Sel1(kTexture)) : Sel1(kCurrent),
                Sel1(kCurrent), 1);
        b.Stage(weigh, Sel1(kTexture), 1);
        b.Stage(Mod(kCurrent, Alpha(kTexture)), Sel1(kTexture), 1);
        w.textures[0] = blend;
        w.textures[2] = draw;
        w.textures[3] = draw;
        w.textures[4] = draw;
        w.textureFactor = static_cast<DWORD>(f & 0xFF) << 24 | 0xFFFFFF;
    } else {
        // The blend graph's alpha as the share.
        b.Stage(texel, Sel1(kTexture));
        b.Stage(Mod(kCurrent, Alpha(kTexture)), Sel1(kCurrent), 1);
        b.Stage(weigh, Sel1(kCurrent));
        w.textures[0] = draw;
        w.textures[1] = blend;
        w.textures[2] = draw;
    }
    UseProgram(w, b.Done());
    if (c.texAlphaBlend == 1 || c.texAlphaTest == 1) AlphaTestOn(w, 0, D3DCMP_GREATER);
    return true;
}

void BlendTextureSetUp(BlendWork& w, const EffectiveBlend& e) {
    D3D9StateCacheData& c = C();
    const int h = c.texAlphaBlend == 1 ? 1 : c.texAlphaTest == 1 ? 2 : 0;
    const int a = c.blendActive ? 1 : 0, m = c.diffuseModulation ? 1 : 0, v = e.row.variant;
    const int kind = c.blendGraphKind >= 0 && c.blendGraphKind <= 2 ? c.blendGraphKind : 0;
    G_D3D9_SetBatchKind(2);
    if (MultiplyBlendTextureSetUp(w, e, kind)) return;
    // Multiplying by the texel's alpha has no program of its own with a blend texture: the plain
    // program works out the colour and its alpha (the blend graph's share included), and a last
    // stage mixes the colour with white by that alpha, as without a blend texture, so that the
    // target is multiplied by the weighed colour and left alone where nothing of it shows.
    const bool mixWithWhite = v == 1;
    UseProgram(w,
               D3D9StageProgramAt(D3D9StageProgramIndex(h, a, m, kind + 1, mixWithWhite ? 0 : v)));
    if (kind == 1 && h == 0 && c.blendGraphRange > 1 && w.stageCount > 1 &&
        w.stageCount < kStages) {
        // A soft border scales the blend value (by up to 4, in the texture stage) and saturates
        // it; the vertex alpha must weigh the saturated value, or a wipe drawn at a lower opacity
        // shows whole wherever the scaled value passes 1. The texture stage scales against the
        // specular colour (white in every blend-textured vertex), and a stage of its own
        // multiplies the vertex alpha in afterwards. The draw texture stays in the second stage,
        // whose coordinates are the second pair under the 2D vertex shader as well.
        w.stages[1].alphaArg1 = kCurrent;
        w.stages[1].alphaArg2 = kSpecular;
        w.stages[w.stageCount] = {
            0, 0, 0, kCurrent, kDiffuse, D3DTOP_MODULATE, kCurrent, kNone, D3DTOP_SELECTARG1};
        ++w.stageCount;
    }
    const int used = w.stageCount;
    IDirect3DBaseTexture9* draw = c.drawTexture;
    IDirect3DBaseTexture9* blend = c.blendTexture;
    if (kind == 0) {
        const DWORD ratio = static_cast<DWORD>(c.blendGraphRatio) & 0xFF;
        w.textureFactor = ratio << 24 | 0xFFFFFF;
        if (c.texAlphaTest == 1 || w.alphaBlendEnable || c.texAlphaBlend == 1)
            AlphaTestOn(w, 0, D3DCMP_GREATER);
        w.textures[0] = blend;
        w.textures[1] = draw;
        // The variants that sample the graph twice read it in stage 3 as well.
        if (v == 3 || v == 6) w.textures[3] = draw;
        if (c.ignoreTextureColor) {
            if (used > 0) SetStageColor(w.stages[0], Sel1(kDiffuse));
            if (used > 1) SetStageColor(w.stages[1], Sel1(kCurrent));
            if (used == 3) SetStageColor(w.stages[2], Sel1(kCurrent));
        }
    } else if (kind == 1) {
        const int p = ClampedBlendBorder(c.blendGraphBorder);
        const int r = c.blendGraphRange;
        c.skipDraw = p == 255 ? 1 : 0;
        if (r <= 1) {
            const bool alphaFlags = c.texAlphaTest == 1 || c.texAlphaBlend == 1;
            AlphaTestOn(w, p == 0 && alphaFlags ? 1 : p, D3DCMP_GREATEREQUAL);
            w.alphaBlendEnable = 0;
            w.textureFactor = 0x00FFFFFF;
        } else {
            w.alphaBlendEnable = 1;
            const SoftBorder soft = SoftBorderOf(p, r);
            if (used > 1) w.stages[1].alphaOp = soft.scaleOp;
            if (used > 0) w.stages[0].alphaOp = soft.subtract ? D3DTOP_SUBTRACT : D3DTOP_ADD;
            w.textureFactor = static_cast<DWORD>(soft.factor & 0xFF) << 24 | 0xFFFFFF;
        }
        w.textures[0] = blend;
        const int drawStage = c.texAlphaBlend == 1 ? 2 : 1;
        w.textures[drawStage] = draw;
        if (c.ignoreTextureColor && drawStage < used)
            IgnoreTextureColorInStage(w.stages[drawStage]);
    } else {
        if (w.alphaBlendEnable) AlphaTestOn(w, 0, D3DCMP_GREATER);
        w.textures[0] = draw;
        w.textures[1] = blend;
        if (c.ignoreTextureColor && used > 0)
            w.stages[0].colorArg1 =
                static_cast<std::int16_t>((w.stages[0].colorArg1 & ~D3DTA_SELECTMASK) | kDiffuse);
    }
    // The texture factor's colour is white in every kind.
    if (mixWithWhite && w.stageCount < kStages) {
        w.stages[w.stageCount] = {0,        0,       0,
                                  kCurrent, kNone,   D3DTOP_SELECTARG1,
                                  kCurrent, kFactor, D3DTOP_BLENDCURRENTALPHA};
        ++w.stageCount;
    }
}

void ChangeSamplerMip(int sampler, DWORD filter) {
    D3D9StateCacheData& c = C();
    if (c.refreshAll || c.mipFilter[sampler] != filter) {
        G_D3D9_SetSamplerState(static_cast<DWORD>(sampler), D3DSAMP_MIPFILTER, filter);
        c.mipFilter[sampler] = filter;
    }
    c.drawMode = 3;
}

// The shadow maps 3D drawing reads sit in stages 8 to 10.
void ShadowMapStages(BlendWork& w) {
    if (ShaderDrawState.ShadowMapUseCount <= 0) return;
    for (int i = 0; i < kShadowMapUseSlots; ++i) {
        const int stage = 8 + i;
        IDirect3DBaseTexture9* texture = ShadowMapTexture(ShaderDrawState.ShadowMapUse[i]);
        if (texture == nullptr) continue;
        w.textures[stage] = texture;
        G_D3D9_ChangeTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP,
                                       stage);
        G_D3D9_ChangeSamplerFilter(stage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        G_D3D9_ChangeSamplerFilter(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        ChangeSamplerMip(stage, D3DTEXF_LINEAR);
        if (w.stageCount < stage + 1) w.stageCount = stage + 1;
    }
}

// ---- Apply ----

// Sends what differs from the cache, drawing the pending batch before the first real change.
struct Sender {
    bool full;
    bool flushed = false;

    bool Needed(bool equal) {
        if (!full && equal) return false;
        if (!flushed && !C().refreshAll) Backend_FlushVertexBatch(0);
        flushed = true;
        return true;
    }
    void State(D3DRENDERSTATETYPE state, int value, int& cached) {
        if (Needed(cached == value)) {
            G_D3D9_SetRenderState(state, static_cast<DWORD>(value));
            cached = value;
        }
    }
    // A factor or operation: -1 leaves it alone (a full send repeats the cached one).
    void Factor(D3DRENDERSTATETYPE state, int value, int& cached) {
        if (value == -1) {
            if (full && cached > 0) G_D3D9_SetRenderState(state, static_cast<DWORD>(cached));
            return;
        }
        State(state, value, cached);
    }
    void Texture(int stage, IDirect3DBaseTexture9* texture) {
        D3D9StageRecord& cached = C().stages[stage];
        if (!Needed(cached.texture == texture)) return;
        G_D3D9_SetTexture(static_cast<DWORD>(stage), texture);
        if (stage < 4)
            G_D3D9_SetTexture(D3DVERTEXTEXTURESAMPLER0 + static_cast<DWORD>(stage), texture);
        cached.texture = texture;
    }
    // A stage field of -1 leaves it alone; a full send repeats the cached one, so that the
    // device holds what the cache says (a fresh or reset device starts from its own defaults,
    // argument 2 being the current colour, and a later program that wants the cached value would
    // otherwise find it "equal" and never send it).
    void StageState(int stage, D3DTEXTURESTAGESTATETYPE type, int value, std::int16_t& cached) {
        if (value == -1) {
            if (full && cached != -1)
                G_D3D9_SetTextureStageState(static_cast<DWORD>(stage), type,
                                            static_cast<DWORD>(static_cast<std::uint16_t>(cached)));
            return;
        }
        if (!Needed(cached == value)) return;
        G_D3D9_SetTextureStageState(static_cast<DWORD>(stage), type, static_cast<DWORD>(value));
        cached = static_cast<std::int16_t>(value);
    }
    void StageInt(int stage, D3DTEXTURESTAGESTATETYPE type, int value, int& cached, DWORD sent) {
        if (!Needed(cached == value)) return;
        G_D3D9_SetTextureStageState(static_cast<DWORD>(stage), type, sent);
        cached = value;
    }
};

void SendStageOperations(Sender& send, int s, const D3D9BlendStage& st) {
    D3D9StageRecord& cached = C().stages[s];
    if (D3D9BackEnd.stageTemporaryRegister && (st.resultArg != -1 || send.full)) {
        const int result =
            st.resultArg != -1 ? (st.resultArg != 0 ? 1 : 0) : (cached.resultArg != 0 ? 1 : 0);
        send.StageInt(s, D3DTSS_RESULTARG, result, cached.resultArg,
                      result ? D3DTA_TEMP : D3DTA_CURRENT);
    }
    send.StageState(s, D3DTSS_ALPHAOP, st.alphaOp, cached.alphaOp);
    send.StageState(s, D3DTSS_ALPHAARG1, st.alphaArg1, cached.alphaArg1);
    send.StageState(s, D3DTSS_ALPHAARG2, st.alphaArg2, cached.alphaArg2);
    send.StageState(s, D3DTSS_COLOROP, st.colorOp, cached.colorOp);
    send.StageState(s, D3DTSS_COLORARG1, st.colorArg1, cached.colorArg1);
    send.StageState(s, D3DTSS_COLORARG2, st.colorArg2, cached.colorArg2);
}

void SendStage(Sender& send, const BlendWork& w, int s, int keepShader) {
    const D3D9BlendStage& st = w.stages[s];
    send.Texture(s, w.textures[s]);
    const bool deviceStage = s < DeviceStageCount();
    if (!w.programmable && deviceStage && (st.texCoordIndex != -1 || send.full)) {
        const int index = st.texCoordIndex != -1 ? st.texCoordIndex : C().stages[s].texCoordIndex;
        send.StageInt(s, D3DTSS_TEXCOORDINDEX, index, C().stages[s].texCoordIndex,
                      static_cast<DWORD>(index));
    }
    if (keepShader) return;
    if (!w.programmable) {
        if (s == 0) G_D3D9_ChangePixelShader(nullptr, 0);
        if (deviceStage) SendStageOperations(send, s, st);
    } else if (s == 0) {
        if (C().pixelShader != w.shader || C().refreshAll) G_D3D9_ChangePixelShader(w.shader, 1);
        C().pixelShaderSource = 1;
    }
}

void SendTextureFactorConstant(Sender& send, DWORD factor) {
    const float v[4] = {static_cast<float>(factor & 0xFF) / 255.0f,
                        static_cast<float>(factor >> 8 & 0xFF) / 255.0f,
                        static_cast<float>(factor >> 16 & 0xFF) / 255.0f,
                        static_cast<float>(factor >> 24 & 0xFF) / 255.0f};
    if (!send.Needed(std::memcmp(v, C().c5, sizeof(v)) == 0)) return;
    G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 0, 5, v, 1, 1);
    std::memcpy(C().c5, v, sizeof(v));
}

void Apply(const BlendWork& w, int keepShader) {
    D3D9StateCacheData& c = C();
    Sender send{c.refreshAll != 0};
    send.State(D3DRS_ALPHAFUNC, w.alphaFunc, c.alphaFunc);
    send.State(D3DRS_ALPHAREF, w.alphaRef, c.alphaRef);
    send.State(D3DRS_ALPHATESTENABLE, w.alphaTestEnable, c.alphaTestEnable);
    send.State(D3DRS_ALPHABLENDENABLE, w.alphaBlendEnable, c.alphaBlendEnable);
    if (!w.programmable && send.Needed(c.textureFactor == w.textureFactor)) {
        G_D3D9_SetRenderState(D3DRS_TEXTUREFACTOR, w.textureFactor);
        c.textureFactor = w.textureFactor;
    }
    SendTextureFactorConstant(send, w.textureFactor);
    send.Factor(D3DRS_SRCBLEND, w.srcBlend, c.srcBlend);
    send.Factor(D3DRS_DESTBLEND, w.destBlend, c.destBlend);
    send.Factor(D3DRS_BLENDOP, w.blendOp, c.blendOp);
    send.State(D3DRS_SEPARATEALPHABLENDENABLE, w.separateAlpha, c.separateAlpha);
    send.Factor(D3DRS_SRCBLENDALPHA, w.srcBlendAlpha, c.srcBlendAlpha);
    send.Factor(D3DRS_DESTBLENDALPHA, w.destBlendAlpha, c.destBlendAlpha);
    send.Factor(D3DRS_BLENDOPALPHA, w.blendOpAlpha, c.blendOpAlpha);

    const int count = w.stageCount < 0 ? 0 : w.stageCount > kStages ? kStages : w.stageCount;
    if (send.full) {
        for (int s = 0; s < count; ++s) SendStage(send, w, s, keepShader);
        // The stages beyond the program are unbound and hold the device's defaults.
        static constexpr D3D9BlendStage kUnused = {
            0, -1, 0, kDiffuse, kDiffuse, D3DTOP_DISABLE, kDiffuse, kDiffuse, D3DTOP_DISABLE};
        for (int s = count; s < kStages; ++s) {
            send.Texture(s, nullptr);
            if (s >= DeviceStageCount() || w.programmable) continue;
            send.StageInt(s, D3DTSS_TEXCOORDINDEX, 0, c.stages[s].texCoordIndex, 0);
            if (!keepShader) SendStageOperations(send, s, kUnused);
        }
        if (count == 0 && !keepShader && !w.programmable) G_D3D9_ChangePixelShader(nullptr, 0);
        return;
    }
    const bool shadowMaps = ShaderDrawState.ShadowMapUseCount > 0;
    int processed = 0;
    for (int s = 0; s < count; ++s) {
        if (s >= 2 && !keepShader && !shadowMaps &&
            (w.programmable || w.stages[s - 1].alphaOp == D3DTOP_DISABLE))
            break;
        SendStage(send, w, s, keepShader);
        processed = s + 1;
    }
    if (count == 0 && !keepShader && !w.programmable) G_D3D9_ChangePixelShader(nullptr, 0);
    // Later stages must not keep a texture of an earlier draw bound (a texture the device holds is
    // also one a lost device would have to keep).
    for (int s = processed; s < kStages; ++s)
        if (c.stages[s].texture != nullptr) send.Texture(s, nullptr);
}

}  // namespace

int G_D3D9_ApplyStageBlend(const D3D9UserBlendInfo* user, int keepShader, int handles,
                           int programmable) {
    if (!G_D3D9_DeviceExists()) return -1;
    D3D9StateCacheData& c = C();
    BlendWork w{};
    w.textureFactor = 0xFFFFFFFF;
    w.shader = nullptr;

    if (user != nullptr) {
        w.alphaTestEnable = user->alphaTestEnable;
        w.alphaRef = user->alphaRef;
        w.alphaFunc = user->alphaFunc;
        w.alphaBlendEnable = user->alphaBlendEnable;
        w.separateAlpha = user->separateAlphaBlendEnable;
        w.textureFactor = user->textureFactor;
        w.srcBlend = user->srcBlend;
        w.destBlend = user->destBlend;
        w.blendOp = user->blendOp;
        w.srcBlendAlpha = user->srcBlendAlpha;
        w.destBlendAlpha = user->destBlendAlpha;
        w.blendOpAlpha = user->blendOpAlpha;
        w.stageCount = user->stageCount < 0         ? 0
                       : user->stageCount > kStages ? kStages
                                                    : user->stageCount;
        for (int s = 0; s < kStages; ++s) {
            w.stages[s] = user->stages[s];
            w.textures[s] =
                s < w.stageCount ? ResolveStageTexture(user->stages[s].texture, handles) : nullptr;
        }
        Apply(w, keepShader);
        return 0;
    }

    // Only the textures changed: rebind them where the set-up already has them. A multiply
    // through a blend graph samples the draw texture in stages of its own: it is set up whole.
    const bool multiplyThroughBlend =
        c.blendTexture != nullptr && WorkOutBlendMode().mode == kBlendModeMultiply;
    if (!c.refreshAll && !c.stageSetupDirty && !multiplyThroughBlend) {
        if (c.texturesOnly != 1) return -1;
        c.texturesOnly = 0;
        c.stateChanged = 1;
        Sender send{false};
        IDirect3DBaseTexture9* draw = c.drawTexture;
        IDirect3DBaseTexture9* blend = c.blendTexture;
        if (blend == nullptr) {
            send.Texture(0, draw);
        } else if (c.blendGraphKind == 1) {
            send.Texture(0, blend);
            send.Texture(c.texAlphaBlend == 1 ? 2 : 1, draw);
        } else if (c.blendGraphKind == 2) {
            send.Texture(0, draw);
            send.Texture(1, blend);
        } else {
            send.Texture(0, blend);
            send.Texture(1, draw);
            send.Texture(3, draw);
        }
        return 0;
    }

    c.texturesOnly = 0;
    c.stageSetupDirty = 0;
    c.stateChanged = 1;
    // Only a wipe whose border has passed every value draws nothing; whatever set-up follows it
    // draws again.
    c.skipDraw = 0;
    const EffectiveBlend e = WorkOutBlendMode();
    w.alphaBlendEnable = e.row.enable;
    w.separateAlpha = e.row.separateAlpha;
    w.srcBlend = e.row.srcBlend;
    w.destBlend = e.row.destBlend;
    w.blendOp = e.row.blendOp;
    w.srcBlendAlpha = e.row.srcBlendAlpha;
    w.destBlendAlpha = e.row.destBlendAlpha;
    w.blendOpAlpha = e.row.blendOpAlpha;
    // The alpha test stays off with the reference and function the device already holds.
    w.alphaTestEnable = 0;
    w.alphaRef = c.alphaRef;
    w.alphaFunc = c.alphaFunc;

    const bool useShaders =
        GraphicsSystemState.ShadersUsable && programmable && c.blendTexture == nullptr;
    if (c.drawTexture == nullptr)
        UntexturedSetUp(w, e, useShaders);
    else if (c.blendTexture == nullptr)
        TexturedSetUp(w, e, useShaders);
    else
        BlendTextureSetUp(w, e);

    // A new stage count changes which samplers the draw mode covers: send the filters again.
    if (w.stageCount != c.stageCount) {
        c.stageCount = w.stageCount;
        const int kept = c.refreshAll;
        c.refreshAll = 1;
        if (c.drawMode >= 0 && c.drawMode <= 2) G_D3D9_ChangeDrawMode(c.drawMode);
        if (c.maxAnisotropyAll > 0) G_D3D9_ChangeMaxAnisotropy(c.maxAnisotropyAll, -1);
        c.refreshAll = kept;
    }
    // The disabling record after the program's last stage.
    if (w.stageCount < kStages) ++w.stageCount;
    if (c.alphaTestFunc != -1) AlphaTestOn(w, c.alphaTestRef, c.alphaTestFunc);
    ShadowMapStages(w);
    if (c.keepDestAlpha) {
        w.separateAlpha = 1;
        w.srcBlendAlpha = D3DBLEND_ZERO;
        w.destBlendAlpha = D3DBLEND_ONE;
        w.blendOpAlpha = D3DBLENDOP_ADD;
    }
    Apply(w, 0);
    return 0;
}

int G_D3D9_ChangeUserBlend(const D3D9UserBlendInfo* user, int keepShader, int handles,
                           int programmable) {
    D3D9StateCacheData& c = C();
    if (!c.refreshAll) Backend_FlushVertexBatch(0);
    G_D3D9_ApplyStageBlend(user, keepShader, handles, programmable);
    c.stageSetupDirty = 1;
    c.texturesOnly = 1;
    c.stateChanged = 1;
    return 0;
}

}  // namespace ZiDaz
