// The Direct3D 9 filter passes, the graph-blend passes and the device steps of the filter pass
// plan. Every pass runs the same shape: the program from the filter program cache, the caller's
// user shaders and stage textures saved, the pass's constants in pixel float area 1 from c0, the
// rectangle drawn, the bindings put back and the constants cleared.
#include "Main/Windows/DxD3D9Filter.h"

#include <cstdio>
#include <cstring>

#include "Main/DxChar.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxHandle.h"
#include "Main/DxLog.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Present.h"
#include "Main/Windows/DxD3D9ShaderConstants.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Texture.h"
#include "Main/Windows/DxDeviceRecords.h"

namespace ZiDaz {

// ---- expected from DxGraphicsFilterSoft.cpp (the Level gamma-table graph of the shader path) ----
HandleValue GetLevelGammaGraph();

D3D9FilterSavedState D3D9FilterSaved = {};

namespace {

const D3D9RgbaMixProgram* gRgbaMixPrograms = nullptr;

constexpr float kLumaRed = 0.299f, kLumaGreen = 0.587f, kLumaBlue = 0.114f;
constexpr DWORD kFvfRect = 0x2C4;  // XYZRHW | DIFFUSE | SPECULAR | TEX2
constexpr DWORD kFvfTex8 = 0x844;  // XYZRHW | DIFFUSE | TEX8
constexpr int kTriangleStrip = 5;  // D3DPT_TRIANGLESTRIP

GraphicsSystemStateData& G() {
    return GraphicsSystemState;
}
DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

D3D9ShadowMapData* ShadowData(HandleValue handle) {
    if (HandleTypeOf(handle) != DX_HANDLETYPE_SHADOWMAP) return nullptr;
    ShadowMapRecord* map = LookUpShadowMapRecord(handle, 0);
    return map ? static_cast<D3D9ShadowMapData*>(map->Backend) : nullptr;
}

int RenderTargetCount() {
    const int n = G().RenderTargetCount;
    return n < 1 ? 1 : n > 8 ? 8 : n;
}

struct FilterConstant {
    float v[4];
};

// ---- The common pass shape ----

// One pass's choices: program, texture filter, constants, stages saved.
struct PassSpec {
    int cacheEntry;
    int programIndex;
    int pointFilter;  // 1: point sampling; 0: keep the start step's linear filter
    int stagesSaved;  // 1, or 2 for passes that bind a second texture
    const FilterConstant* constants;
    int constantCount;
    HandleValue secondTexture;  // bound on stage 1 when stagesSaved is 2 (-1 clears)
    int divisor;
    const D3D9FilterVertexTex8* vertices;
};

int RunPassWithProgram(FilterRunInfo* info, HandleValue program, const PassSpec& spec) {
    FilterShaderBindings saved{};
    SaveFilterShaderBindings(&saved, spec.stagesSaved);
    G_D3D9_EnableShaderConstantAreas(D3D9ShaderConstants, 3);
    if (spec.constantCount > 0)
        G_D3D9_WriteShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 1, 0, spec.constants,
                                    spec.constantCount, 1);
    SelectUserPixelShader(program);
    if (spec.stagesSaved > 1)
        BindStageTexture(1, spec.secondTexture >= 0 ? spec.secondTexture : -1);
    G_D3D9_DrawFilterRect(info, spec.divisor, spec.vertices);
    RestoreFilterShaderBindings(&saved);
    if (spec.constantCount > 0)
        G_D3D9_ClearShaderConstants(D3D9ShaderConstants, kD3D9PixelFloat, 1, 0, spec.constantCount);
    return 0;
}

int RunPass(FilterRunInfo* info, const PassSpec& spec) {
    if (!Backend_IsDeviceReady()) return -1;
    if (spec.pointFilter) SelectTextureFilter(DX_TEXFILTER_POINT);
    const HandleValue program = GetFilterProgram(spec.cacheEntry, spec.programIndex);
    if (program < 0) return -1;
    return RunPassWithProgram(info, program, spec);
}

PassSpec Spec(int entry, int index, int point, const FilterConstant* c, int count) {
    PassSpec s{};
    s.cacheEntry = entry;
    s.programIndex = index;
    s.pointFilter = point;
    s.stagesSaved = 1;
    s.constants = c;
    s.constantCount = count;
    s.secondTexture = -1;
    s.divisor = 1;
    s.vertices = nullptr;
    return s;
}

// ---- The rectangle pass ----

// The surface a pass destination is drawn through; null for an invalid one.
IDirect3DSurface9* DestinationSurface(HandleValue destination, D3D9TextureData** multisampled) {
    *multisampled = nullptr;
    if (destination == DX_TARGET_BACK_SCREEN) return G_D3D9_ScreenSurface();
    if (D3D9ShadowMapData* map = ShadowData(destination)) return map->Surface;
    GraphHandleRecord* graph = LookUpGraphRecord(destination, 0);
    D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(graph);
    if (t == nullptr) return nullptr;
    if (IsMultisampledDrawableGraph(destination) && t->MultisampleTarget != nullptr) {
        *multisampled = t;
        return t->MultisampleTarget;
    }
    return t->FaceSurfaces[0];
}

bool ValidSource(HandleValue source) {
    return LookUpGraphRecord(source, 0) != nullptr || ShadowData(source) != nullptr;
}

void SourceTextureSize(HandleValue source, int* width, int* height) {
    *width = *height = 1;
    if (GetGraphTextureSize(source, width, height) != 0) {
        if (HandleTypeOf(source) == DX_HANDLETYPE_SHADOWMAP) {
            if (ShadowMapRecord* map = LookUpShadowMapRecord(source, 0)) {
                *width = map->Width;
                *height = map->Height;
            }
        }
    }
    if (*width < 1) *width = 1;
    if (*height < 1) *height = 1;
}

// The blend graph's texture coordinates of the rectangle's corners (left-top, right-bottom).
bool BlendCoordinates(const FilterRunInfo* info, float* u1, float* v1, float* u2, float* v2) {
    GraphHandleRecord* blend = LookUpGraphRecord(info->BlendGraph, 0);
    if (blend == nullptr || blend->DrawPieceCount < 1) return false;
    const GraphDrawPiece& piece = blend->Pieces()[0];
    int bw = 1, bh = 1;
    GetGraphTextureSize(info->BlendGraph, &bw, &bh);
    if (bw < 1) bw = 1;
    if (bh < 1) bh = 1;
    if (info->BlendInts[0] != 0) {
        const int w = info->X2 - info->X1, h = info->Y2 - info->Y1;
        const float bx = static_cast<float>(piece.TexX), by = static_cast<float>(piece.TexY);
        *u1 = (static_cast<float>(info->BlendX) + bx) / static_cast<float>(bw);
        *v1 = (static_cast<float>(info->BlendY) + by) / static_cast<float>(bh);
        if (info->BlendInts[3] != 0) {
            *u2 = (static_cast<float>(info->BlendInts[1]) + bx) / static_cast<float>(bw);
            *v2 = (static_cast<float>(info->BlendInts[2]) + by) / static_cast<float>(bh);
        } else {
            *u2 = (static_cast<float>(info->BlendX + w) + bx) / static_cast<float>(bw);
            *v2 = (static_cast<float>(info->BlendY + h) + by) / static_cast<float>(bh);
        }
    } else {
        // No blend position: each source pixel meets the blend graph's pixel at the same place, as
        // the software body mixes them, so a part of the source takes the same part of the blend
        // graph rather than the whole graph squeezed onto it.
        const float bx = static_cast<float>(piece.TexX), by = static_cast<float>(piece.TexY);
        *u1 = (static_cast<float>(info->X1) + bx) / static_cast<float>(bw);
        *v1 = (static_cast<float>(info->Y1) + by) / static_cast<float>(bh);
        *u2 = (static_cast<float>(info->X2) + bx) / static_cast<float>(bw);
        *v2 = (static_cast<float>(info->Y2) + by) / static_cast<float>(bh);
    }
    return true;
}

}  // namespace

void SetD3D9RgbaMixProgramTable(const D3D9RgbaMixProgram* table) {
    gRgbaMixPrograms = table;
}

// ---- Drawing state of a whole filter ----

int G_D3D9_PushFilterDrawState(D3D9FilterSavedState* saved, int blendMode) {
    if (saved == nullptr) return -1;
    const int count = RenderTargetCount();
    for (int i = 0; i < 8; ++i)
        saved->renderTargets[i] = i < count ? D3D9StateCache.renderTargets[i] : nullptr;
    for (int i = 1; i < count; ++i)
        if (D3D9StateCache.renderTargets[i] != nullptr) G_D3D9_ChangeRenderTarget(nullptr, i);

    const DrawSettingsData& d = Draw();
    saved->secondZEnable = d.DepthEnable[1];
    saved->blendMode = d.BlendMode;
    saved->blendParam = d.BlendParam;
    saved->textureFilter = d.TextureFilter;
    saved->alphaTestMode = d.AlphaTestMode;
    saved->alphaTestRef = d.AlphaTestRef;
    saved->fogEnable = d.FogEnable;
    saved->lighting = G().Lights.LightingDisabled ? 0 : 1;

    SetSecondZBufferEnable(0);
    SelectBlendMode(blendMode != 0 ? blendMode : DX_BLEND_SOURCE_COPY, 255);
    SelectTextureFilter(DX_TEXFILTER_LINEAR);
    SetAlphaTestMode(8, 0);  // always passes
    SwitchFog(0);
    SwitchLighting(0);

    saved->depthStencil = nullptr;
    if (G_D3D9_DeviceExists()) {
        IDirect3DSurface9* depth = nullptr;
        if (G_D3D9_GetDepthStencilSurface(&depth) >= 0) saved->depthStencil = depth;
        G_D3D9_SetDepthStencilSurface(nullptr);
    }
    return 0;
}

int G_D3D9_PopFilterDrawState(D3D9FilterSavedState* saved) {
    if (saved == nullptr) return -1;
    if (G_D3D9_DeviceExists()) {
        G_D3D9_SetDepthStencilSurface(saved->depthStencil);
        if (saved->depthStencil != nullptr) G_D3D_ReleaseObject(saved->depthStencil);
        saved->depthStencil = nullptr;
    }
    const int count = RenderTargetCount();
    for (int i = 0; i < count; ++i)
        if (saved->renderTargets[i] != nullptr)
            G_D3D9_ChangeRenderTarget(saved->renderTargets[i], i);

    // Binding target 0 reset the device's viewport; the draw area's is sent whatever the cache
    // believes.
    D3D9StateCache.refreshAll = 1;
    const RECT& area = Draw().DrawArea;
    G_D3D9_ChangeViewportRect(area.left, area.top, area.right, area.bottom);
    D3D9StateCache.refreshAll = 0;

    SwitchLighting(saved->lighting);
    SwitchFog(saved->fogEnable);
    SetAlphaTestMode(saved->alphaTestMode, saved->alphaTestRef);
    SelectTextureFilter(saved->textureFilter);
    SelectBlendMode(saved->blendMode, saved->blendParam);
    SetSecondZBufferEnable(saved->secondZEnable);
    return 0;
}

void SaveFilterShaderBindings(FilterShaderBindings* bindings, int stageCount) {
    const DrawSettingsData& d = Draw();
    bindings->vertexShader = d.UserVertexShader;
    bindings->pixelShader = d.UserPixelShader;
    bindings->stageCount = stageCount < 0 ? 0 : stageCount > 8 ? 8 : stageCount;
    for (int s = 0; s < 8; ++s)
        bindings->stageTextures[s] = s < bindings->stageCount ? d.StageTextures[s] : 0;
}

int RestoreFilterShaderBindings(const FilterShaderBindings* bindings) {
    if (bindings == nullptr) return -1;
    for (int s = 0; s < bindings->stageCount; ++s) {
        const HandleValue t = bindings->stageTextures[s];
        BindStageTexture(s, t == 0 ? -1 : t);
    }
    SelectUserVertexShader(bindings->vertexShader);
    SelectUserPixelShader(bindings->pixelShader);
    return 0;
}

void G_D3D9_BuildFilterRectVertices(const FilterRunInfo* info, int divisor, int textureWidth,
                                    int textureHeight, D3D9FilterVertex out[4]) {
    const int d = divisor > 0 ? divisor : 1;
    const int w = info->X2 - info->X1, h = info->Y2 - info->Y1;
    const float left = static_cast<float>(info->DestX) - 0.5f;
    const float top = static_cast<float>(info->DestY) - 0.5f;
    const float right = static_cast<float>(info->DestX + w / d) - 0.5f;
    const float bottom = static_cast<float>(info->DestY + h / d) - 0.5f;
    const float tw = static_cast<float>(textureWidth > 0 ? textureWidth : 1);
    const float th = static_cast<float>(textureHeight > 0 ? textureHeight : 1);
    // A reduction samples the whole blocks it draws (the columns and rows left over beyond the
    // last block are dropped, as the software body drops them), so every pixel takes its own
    // block rather than a stretch of the whole rectangle.
    const float u1 = static_cast<float>(info->X1) / tw;
    const float u2 = static_cast<float>(info->X1 + w / d * d) / tw;
    const float v1 = static_cast<float>(info->Y1) / th;
    const float v2 = static_cast<float>(info->Y1 + h / d * d) / th;
    const float xs[4] = {left, right, left, right};
    const float ys[4] = {top, top, bottom, bottom};
    const float us[4] = {u1, u2, u1, u2};
    const float vs[4] = {v1, v1, v2, v2};
    for (int i = 0; i < 4; ++i) {
        out[i] = D3D9FilterVertex{};
        out[i].x = xs[i];
        out[i].y = ys[i];
        out[i].z = 0.0f;
        out[i].rhw = 1.0f;
        out[i].diffuse = 0xFFFFFFFFu;
        out[i].specular = 0;
        out[i].u = us[i];
        out[i].v = vs[i];
    }
}

int G_D3D9_DrawFilterRect(FilterRunInfo* info, int divisor, const D3D9FilterVertexTex8* vertices) {
    if (info == nullptr) return -1;
    // The look-ups below finish a pending asynchronous load of the graph first.
    if (!ValidSource(info->Source)) return -1;
    D3D9TextureData* multisampled = nullptr;
    IDirect3DSurface9* target = DestinationSurface(info->Destination, &multisampled);
    if (target == nullptr) return -1;
    float bu1 = 0, bv1 = 0, bu2 = 0, bv2 = 0;
    if (info->BlendFlag && !BlendCoordinates(info, &bu1, &bv1, &bu2, &bv2)) return -1;

    G_D3D9_ChangeRenderTarget(target, 0);
    D3D9FilterVertex rect[4];
    if (vertices == nullptr) {
        int tw = 1, th = 1;
        SourceTextureSize(info->Source, &tw, &th);
        G_D3D9_BuildFilterRectVertices(info, divisor, tw, th, rect);
    }
    if (info->BlendFlag) {
        BindStageTexture(1, info->BlendGraph);
        if (vertices == nullptr) {
            const float bus[4] = {bu1, bu2, bu1, bu2}, bvs[4] = {bv1, bv1, bv2, bv2};
            for (int i = 0; i < 4; ++i) {
                rect[i].bu = bus[i];
                rect[i].bv = bvs[i];
            }
        }
    }
    BindStageTexture(0, info->Source);

    Backend_FlushVertexBatch(0);
    G_D3D9_OpenScene();
    G_D3D9_PrepareUserShaderDraw(0, 0, 1, 1);
    if (vertices == nullptr) {
        G_D3D9_ChangeFVF(kFvfRect);
        G_D3D9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, rect, sizeof(D3D9FilterVertex));
    } else {
        G_D3D9_ChangeFVF(kFvfTex8);
        G_D3D9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, sizeof(D3D9FilterVertexTex8));
    }
    if (multisampled != nullptr) {
        G_D3D9_CloseScene();
        G_D3D9_ResolveMultisample(multisampled, 0);
    }
    return 0;
}

// ---- The filter passes ----

int G_D3D9_Filter_Mono(FilterRunInfo* info, float cb, float cr) {
    const FilterConstant c[2] = {{{kLumaRed, kLumaGreen, kLumaBlue, 0.0f}},
                                 {{1.402f * cr, 0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f}}};
    return RunPass(info, Spec(22, 0, 1, c, 2));
}

int G_D3D9_Filter_BrightClip(FilterRunInfo* info, int compare, float threshold, int fill,
                             const float* fillColor, int premultiplied) {
    const int q = (premultiplied ? 1 : 0) + 2 * (fill == 1 ? 1 : 0) + 4 * (compare == 5 ? 1 : 0);
    FilterConstant c[3] = {{{threshold, threshold, threshold, threshold}},
                           {{kLumaRed, kLumaGreen, kLumaBlue, 0.0f}},
                           {{0.0f, 0.0f, 0.0f, 0.0f}}};
    if (fillColor != nullptr) std::memcpy(c[2].v, fillColor, sizeof c[2].v);
    return RunPass(info, Spec(3 + q, 7 + q, 1, c, 3));
}

int G_D3D9_Filter_BrightnessScale(FilterRunInfo* info, int minimum, int maximum,
                                  int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    // The body hands over a minimum and maximum that differ; a caller that does not still gets
    // finite registers.
    const int range = maximum != minimum ? maximum - minimum : 1;
    const FilterConstant c[1] = {
        {{static_cast<float>(minimum) / 255.0f, 255.0f / static_cast<float>(range), 0.0f, 0.0f}}};
    return RunPass(info, Spec(11 + p, 15 + p, 1, c, 1));
}

int G_D3D9_Filter_Hsb(FilterRunInfo* info, int hueMode, float hue, float saturation,
                      float brightness, int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    const int k = hueMode == 1 ? 2 : (info->PassIndex == 0 ? 0 : 1);
    const FilterConstant c[3] = {
        {{hue, saturation > 0.0f ? 5.0f * saturation : saturation, brightness, 0.0f}},
        {{0.5f, 0.5f, 0.5f, 0.5f}},
        {{1.0f, 1.0f, 1.0f, 1.0f}}};
    return RunPass(info, Spec(16 + p + 2 * k, 17 + p + 2 * k, 1, c, 3));
}

int G_D3D9_Filter_Invert(FilterRunInfo* info, int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    return RunPass(info, Spec(23 + p, 23 + p, 1, nullptr, 0));
}

int G_D3D9_Filter_Level(FilterRunInfo* info, float minimum, float maximum, float gamma,
                        float outMin, float outMax, int premultiplied) {
    (void)gamma;  // carried by the gamma-table graph
    const int p = premultiplied ? 1 : 0;
    const LevelRegisters r = DeviceLevelRegisters(minimum, maximum);
    const FilterConstant c[1] = {{{r.Minimum, r.Slope, outMin, outMax}}};
    PassSpec s = Spec(25 + p, 25 + p, 0, c, 1);
    s.stagesSaved = 2;
    s.secondTexture = GetLevelGammaGraph();
    return RunPass(info, s);
}

int G_D3D9_Filter_TwoColor(FilterRunInfo* info, float threshold, const float* low,
                           const float* high, int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    FilterConstant c[3] = {{{kLumaRed, kLumaGreen, kLumaBlue, threshold}}, {}, {}};
    if (low != nullptr) std::memcpy(c[1].v, low, sizeof c[1].v);
    if (high != nullptr) std::memcpy(c[2].v, high, sizeof c[2].v);
    return RunPass(info, Spec(29 + p, 27 + p, 1, c, 3));
}

int G_D3D9_Filter_GradientMap(FilterRunInfo* info, HandleValue gradient, int reverse,
                              int premultiplied) {
    const int q = (premultiplied ? 1 : 0) + 2 * (reverse != 0 ? 1 : 0);
    const FilterConstant c[1] = {{{kLumaRed, kLumaGreen, kLumaBlue, 0.0f}}};
    PassSpec s = Spec(31 + q, 29 + q, 1, c, 1);
    s.stagesSaved = 2;
    s.secondTexture = gradient;
    return RunPass(info, s);
}

int G_D3D9_Filter_Replacement(FilterRunInfo* info, std::uint32_t target, std::uint32_t replacement,
                              int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    auto color = [](std::uint32_t w) {
        FilterConstant f;
        f.v[0] = static_cast<float>((w >> 16) & 0xFF) / 255.0f;
        f.v[1] = static_cast<float>((w >> 8) & 0xFF) / 255.0f;
        f.v[2] = static_cast<float>(w & 0xFF) / 255.0f;
        f.v[3] = static_cast<float>((w >> 24) & 0xFF) / 255.0f;
        return f;
    };
    const FilterConstant c[2] = {color(target), color(replacement)};
    return RunPass(info, Spec(35 + p, 33 + p, 1, c, 2));
}

int G_D3D9_Filter_PremultipliedAlpha(FilterRunInfo* info) {
    return RunPass(info, Spec(37, 35, 1, nullptr, 0));
}

int G_D3D9_Filter_InterpolatedAlpha(FilterRunInfo* info) {
    return RunPass(info, Spec(38, 36, 1, nullptr, 0));
}

int G_D3D9_Filter_YuvToRgb(FilterRunInfo* info, HandleValue uvGraph) {
    const int u = uvGraph >= 0 ? 1 : 0;
    const int a = info->Mode == static_cast<int>(ImageFilterMode::YuvToRgbAlpha) ||
                          info->Mode == static_cast<int>(ImageFilterMode::YuvToRgbUvAlpha)
                      ? 1
                      : 0;
    int sw = 1, sh = 1, stw = 1, sth = 1;
    GetGraphSize(info->Source, &sw, &sh);
    GetGraphTextureSize(info->Source, &stw, &sth);
    const float su = static_cast<float>(sw) / static_cast<float>(stw > 0 ? stw : 1);
    const float sv = static_cast<float>(sh) / static_cast<float>(sth > 0 ? sth : 1);
    FilterConstant c[5] = {};
    int count = 0;
    if (u) {
        int uw = 1, uh = 1, utw = 1, uth = 1;
        GetGraphSize(uvGraph, &uw, &uh);
        GetGraphTextureSize(uvGraph, &utw, &uth);
        // A layout the software body leaves as it is stays so here too.
        if (!ChromaLayoutConverted(uw, uh, sw, sh)) return 0;
        const float ru = static_cast<float>(uw) / static_cast<float>(utw > 0 ? utw : 1);
        const ChromaSampling cs =
            ChromaSamplingOf(info->X1, info->Y1, a != 0, sw, sh, stw, sth, uw, uh, utw, uth);
        c[0] = FilterConstant{{cs.scale[0], cs.scale[1], su / 2.0f, ru / 2.0f}};
        c[3] = FilterConstant{{cs.offset[0], cs.offset[1], 0.0f, 0.0f}};
        c[4] = FilterConstant{{cs.last[0], cs.last[1], 0.0f, 0.0f}};
        count = 5;
    } else if (a) {
        c[0] = FilterConstant{{0.0f, 0.0f, su / 2.0f, 0.0f}};
        count = 1;
    }
    PassSpec s = Spec(39 + u + 2 * a, 37 + u + 2 * a, 1, c, count);
    s.stagesSaved = 2;
    s.secondTexture = u ? uvGraph : -1;
    return RunPass(info, s);
}

int G_D3D9_Filter_DownScale(FilterRunInfo* info, int divisor) {
    if (LookUpGraphRecord(info->Source, 0) == nullptr) return -1;
    int tw = 1, th = 1;
    SourceTextureSize(info->Source, &tw, &th);
    const float ex = 1.0f / static_cast<float>(tw), ey = 1.0f / static_cast<float>(th);
    FilterConstant c[16] = {};
    int count = 0, group = 0;
    if (divisor == 4) {
        group = 1;
        const int o[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (const auto& xy : o)
            c[count++] = FilterConstant{
                {static_cast<float>(xy[0]) * ex, static_cast<float>(xy[1]) * ey, 0.0f, 0.0f}};
    } else if (divisor == 8) {
        group = 2;
        for (int y = -3; y <= 3; y += 2)
            for (int x = -3; x <= 3; x += 2)
                c[count++] = FilterConstant{
                    {static_cast<float>(x) * ex, static_cast<float>(y) * ey, 0.0f, 0.0f}};
    } else {
        divisor = 2;
        c[count++] = FilterConstant{{0.0f, 0.0f, 0.0f, 0.0f}};
    }
    PassSpec s = Spec(13 + group, 4 + group, 0, c, count);
    s.divisor = divisor;
    return RunPass(info, s);
}

int G_D3D9_Filter_Gauss(FilterRunInfo* info, int pixelWidth, float strength, const float* weights) {
    (void)strength;  // carried by the weights
    if (!ValidSource(info->Source)) return -1;
    const int group = pixelWidth == 16 ? 1 : pixelWidth == 32 ? 2 : 0;
    int tw = 1, th = 1;
    SourceTextureSize(info->Source, &tw, &th);
    static const float kTaps[16] = {0.0f,  1.5f,  3.5f,  5.5f,  7.5f,  9.5f,  11.5f, 13.5f,
                                    15.5f, 17.5f, 19.5f, 21.5f, 23.5f, 25.5f, 27.5f, 29.5f};
    FilterConstant c[21] = {};
    c[0] = FilterConstant{{static_cast<float>(tw), static_cast<float>(th), 0.0f, 0.0f}};
    if (weights != nullptr) std::memcpy(&c[1], weights, 16 * sizeof(float));
    const bool vertical = info->PassIndex != 0;
    for (int k = 0; k < 16; ++k) {
        c[5 + k] = vertical ? FilterConstant{{0.0f, kTaps[k] / static_cast<float>(th), 0.0f, 0.0f}}
                            : FilterConstant{{kTaps[k] / static_cast<float>(tw), 0.0f, 0.0f, 0.0f}};
    }
    const int result = RunPass(info, Spec(group, 1 + group, 0, c, 21));
    if (result != 0 || vertical) return result;

    // The vertical pass reads below the image, where the work texture holds stale texels: the
    // source's last row is blurred again across the rows down to the texture's bottom, so the
    // blur there sees the edge row repeated, as the software blur does. The rows are drawn from
    // the source into pass 0's destination by the same program: drawing the destination's own
    // last row into itself reads the texture being drawn, which the device leaves undefined
    // (the rows kept their stale texels and the image's last rows came out dark).
    // A rectangle drawn lower down has stale rows above it as well: the source's first row goes
    // up to the texture's top the same way.
    int TW = 1, TH = 1;
    if (GetGraphTextureSize(info->Destination, &TW, &TH) != 0 || TW < 1 || TH < 1) return 0;
    const int w = info->X2 - info->X1, h = info->Y2 - info->Y1;
    const int dx = info->DestX, dy = info->DestY;
    const float u1 = static_cast<float>(info->X1) / static_cast<float>(tw);
    const float u2 = static_cast<float>(info->X2) / static_cast<float>(tw);
    auto extend = [&](int sourceRow, int fromRow, int toRow) {
        // The centre of the source row, on every row drawn.
        const float v = (static_cast<float>(sourceRow) + 0.5f) / static_cast<float>(th);
        const float xs[4] = {dx - 0.5f, dx + w - 0.5f, dx - 0.5f, dx + w - 0.5f};
        const float ys[4] = {fromRow - 0.5f, fromRow - 0.5f, toRow - 0.5f, toRow - 0.5f};
        const float us[4] = {u1, u2, u1, u2};
        D3D9FilterVertexTex8 e[4];
        for (int i = 0; i < 4; ++i) {
            e[i] = D3D9FilterVertexTex8{};
            e[i].x = xs[i];
            e[i].y = ys[i];
            e[i].z = 0.0f;
            e[i].rhw = 1.0f;
            e[i].diffuse = 0xFFFFFFFFu;
            e[i].uv[0][0] = us[i];
            e[i].uv[0][1] = v;
        }
        PassSpec edge = Spec(group, 1 + group, 0, c, 21);
        edge.vertices = e;
        RunPass(info, edge);
    };
    // A rectangle that reaches the texture's bottom (or top) has no edge there to extend.
    if (dy + h < TH) extend(info->Y2 - 1, dy + h, TH);
    if (dy > 0) extend(info->Y1, 0, dy);
    return 0;
}

namespace {

// The bicubic resampler's four corners with eight coordinate pairs each.
void BicubicVertices(int width, int height, int tw, int th, D3D9FilterVertexTex8 out[4]) {
    const float ex = 1.0f / static_cast<float>(tw), ey = 1.0f / static_cast<float>(th);
    const float xs[4] = {-0.5f, width - 0.5f, -0.5f, width - 0.5f};
    const float ys[4] = {-0.5f, -0.5f, height - 0.5f, height - 0.5f};
    const float Us[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float Vs[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    static const float kRows[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
    for (int i = 0; i < 4; ++i) {
        out[i] = D3D9FilterVertexTex8{};
        out[i].x = xs[i];
        out[i].y = ys[i];
        out[i].z = 0.0f;
        out[i].rhw = 1.0f;
        out[i].diffuse = 0xFFFFFFFFu;
        for (int k = 0; k < 8; ++k) {
            out[i].uv[k][0] = Us[i] + (k < 4 ? -1.5f : -0.5f) * ex;
            out[i].uv[k][1] = Vs[i] + kRows[k % 4] * ey;
        }
    }
}

// One direction of the Lanczos-3 resampler: the picture of (pictureW, pictureH) texels at the
// top left of the source's (tw, th) texture onto (0, 0) - (width, height) of the destination,
// resized along x (across) or y (down) only. The kernel overshoots the range of a channel by up
// to 0.27: the pass across writes its values squeezed into the work graph's 8 bits, the
// pass down (whose weights sum to 1) stretches its result back.
int RunLanczosPass(FilterRunInfo* info, int width, int height, int pictureW, int pictureH,
                   bool across) {
    constexpr float kRange = 1.6f, kBelow = 0.3f;
    int tw = 1, th = 1;
    SourceTextureSize(info->Source, &tw, &th);
    const float size = static_cast<float>(across ? tw : th);
    const float picture = static_cast<float>(across ? pictureW : pictureH);
    const float step = 1.0f / size;
    const FilterConstant c[5] = {
        {{size, step, 0.5f * step, (picture - 0.5f) * step}},
        {{across ? 1.0f : 0.0f, across ? 0.0f : 1.0f, 0.0f, 0.0f}},
        {{-2.0f * step, -step, 0.0f, step}},
        {{2.0f * step, 3.0f * step, 0.0f, 0.0f}},
        {{across ? 1.0f / kRange : kRange, across ? kBelow / kRange : -kBelow, 0.0f, 0.0f}}};
    const float u2 = static_cast<float>(pictureW) / static_cast<float>(tw);
    const float v2 = static_cast<float>(pictureH) / static_cast<float>(th);
    const float xs[4] = {-0.5f, width - 0.5f, -0.5f, width - 0.5f};
    const float ys[4] = {-0.5f, -0.5f, height - 0.5f, height - 0.5f};
    const float us[4] = {0.0f, u2, 0.0f, u2};
    const float vs[4] = {0.0f, 0.0f, v2, v2};
    D3D9FilterVertexTex8 v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = D3D9FilterVertexTex8{};
        v[i].x = xs[i];
        v[i].y = ys[i];
        v[i].rhw = 1.0f;
        v[i].diffuse = 0xFFFFFFFFu;
        v[i].uv[0][0] = us[i];
        v[i].uv[0][1] = vs[i];
    }
    PassSpec s = Spec(44, 42, 1, c, 5);
    s.vertices = v;
    return RunPass(info, s);
}

}  // namespace

int G_D3D9_Filter_Bicubic(FilterRunInfo* info, int width, int height) {
    int tw = 1, th = 1;
    SourceTextureSize(info->Source, &tw, &th);
    const FilterConstant c[2] = {{{static_cast<float>(tw), static_cast<float>(th), 0.0f, 0.0f}},
                                 {{2.0f / static_cast<float>(tw), 0.0f, 0.0f, 0.0f}}};
    D3D9FilterVertexTex8 v[4];
    BicubicVertices(width, height, tw, th, v);
    PassSpec s = Spec(43, 41, 1, c, 2);
    s.vertices = v;
    return RunPass(info, s);
}

int G_D3D9_Filter_Lanczos3(FilterRunInfo* info, int width, int height) {
    if (!Backend_IsDeviceReady() || width < 1 || height < 1) return -1;
    // Six by six taps are more than shader model 2.0 reads in one program, so the kernel runs
    // as two passes of six: across into a work graph as tall as the source texture, then down.
    if (GetFilterProgram(44, 42) < 0)
        return LogTextAndFail("Lanczos3 resampling is not available on Direct3D 9");
    int tw = 1, th = 1;
    SourceTextureSize(info->Source, &tw, &th);
    const HandleValue work = CreateDrawableGraph(width, th, 1);
    if (work < 0) return LogTextAndFail("Lanczos3 resampling could not make its work graph");
    const HandleValue source = info->Source, destination = info->Destination;
    info->Destination = work;
    int result = RunLanczosPass(info, width, th, tw, th, true);
    if (result == 0) {
        info->Source = work;
        info->Destination = destination;
        result = RunLanczosPass(info, width, height, width, th, false);
    }
    info->Source = source;
    info->Destination = destination;
    DeleteHandle(work);
    return result;
}

// ---- Graph blend ----

int G_D3D9_Blend_Basic(FilterRunInfo* info, int premultiplied) {
    (void)premultiplied;  // the blend type in the info already names the form
    const int t = info->Mode;
    if (t < 0 || t > 33 || t == 1 || t == 18) return -1;
    const float r = info->BlendRatio;
    const FilterConstant c[2] = {{{r, r, r, r}}, {{1.0f, 1.0f, 1.0f, 1.0f}}};
    PassSpec s = Spec(50 + t, 44 + t, 0, c, 2);
    s.stagesSaved = 2;
    s.secondTexture = info->BlendGraph;
    return RunPass(info, s);
}

D3D9RgbaMixChoice G_D3D9_ChooseRgbaMixProgram(int red, int green, int blue, int alpha,
                                              int premultiplied) {
    static const char* const kLetters[4] = {"R", "G", "B", "A"};
    const int p = premultiplied ? 1 : 0;
    D3D9RgbaMixChoice c{};
    int r = red, g = green, b = blue, a = alpha;
    auto within = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    auto general = [&] {
        c.kind = 0;
        c.cacheEntry = 84 + p;
        std::snprintf(c.name, sizeof c.name, "%s", p ? "RGBAMix_Base_PMA.pso" : "RGBAMix_Base.pso");
    };
    auto swap = [&] {
        c.swap = 1;
        r -= 4;
        g -= 4;
        b -= 4;
        a += 4;
    };
    // Codes outside 0..15 are nothing the programs know: the general program gets them as given.
    const bool beyond =
        !within(r, 0, 7) || !within(g, 0, 7) || !within(b, 0, 7) || !within(a, 0, 7);
    if (beyond) {
        general();
    } else if (within(r, 0, 3) && within(g, 0, 3) && within(b, 0, 3) && within(a, 0, 3)) {
        c.kind = 1;
    } else if (within(r, 4, 7) && within(g, 4, 7) && within(b, 4, 7) && within(a, 4, 7)) {
        c.swap = 1;
        r -= 4;
        g -= 4;
        b -= 4;
        a -= 4;
        c.kind = 1;
    } else if (r == g && g == b && r != 3 && r != 7) {
        if (within(r, 4, 7)) swap();
        c.kind = 2;
        c.cacheEntry = 86 + p + 2 * (a + 4 * r);
        std::snprintf(c.name, sizeof c.name, "RGBAMix_S%sS%sS%sB%s%s.pso", kLetters[r & 3],
                      kLetters[r & 3], kLetters[r & 3], kLetters[a & 3], p ? "_PMA" : "");
    } else if ((r == 0 && g == 1 && b == 2) || (r == 4 && g == 5 && b == 6)) {
        if (r == 4) swap();
        c.kind = 2;
        c.cacheEntry = 78 + p + 2 * a;
        std::snprintf(c.name, sizeof c.name, "RGBAMix_SRSGSBB%s%s.pso", kLetters[a & 3],
                      p ? "_PMA" : "");
    } else {
        general();
    }
    if (c.kind == 1) {
        c.precompiled = p + 2 * (a + 4 * (b + 4 * (g + 4 * r)));
        c.cacheEntry = 126 + c.precompiled;
    }
    c.selectors[0] = r;
    c.selectors[1] = g;
    c.selectors[2] = b;
    c.selectors[3] = a;
    return c;
}

namespace {

// The program of a named or precompiled choice, made on first use; -1 (logged) when it cannot be.
HandleValue RgbaMixProgram(const D3D9RgbaMixChoice& c, bool* drawWithout) {
    *drawWithout = false;
    int& entry = FilterShaderCache[c.cacheEntry];
    if (entry >= 0) return entry;
    if (c.kind == 1) {
        if (gRgbaMixPrograms == nullptr) {
            // The precompiled table is not ready: the pass draws with no program of its own.
            *drawWithout = true;
            return -1;
        }
        const D3D9RgbaMixProgram& code = gRgbaMixPrograms[c.precompiled];
        return MakeRgbaMixProgram(c.cacheEntry, true, code.code, code.size, nullptr);
    }
    return MakeRgbaMixProgram(c.cacheEntry, false, nullptr, 0, c.name);
}

}  // namespace

int G_D3D9_Blend_RgbaMix(FilterRunInfo* info, int red, int green, int blue, int alpha,
                         int premultiplied) {
    if (!Backend_IsDeviceReady()) return -1;
    SelectTextureFilter(DX_TEXFILTER_POINT);
    const int p = premultiplied ? 1 : 0;
    D3D9RgbaMixChoice c = G_D3D9_ChooseRgbaMixProgram(red, green, blue, alpha, p);
    // This back end's shader pack has no precompiled mixes: the general program, which reads the
    // same selectors, serves them (drawing without a program would copy the source unchanged).
    if (c.kind == 1 && gRgbaMixPrograms == nullptr) {
        c.kind = 0;
        c.cacheEntry = 84 + p;
    }
    HandleValue program = -1;
    bool drawWithout = false;
    if (c.kind == 0) {
        program = GetFilterProgram(c.cacheEntry, 78 + p);
        if (program < 0) return -1;
    } else {
        program = RgbaMixProgram(c, &drawWithout);
        if (program < 0 && !drawWithout) return -1;
    }
    if (c.swap) {
        const HandleValue s = info->Source;
        info->Source = info->BlendGraph;
        info->BlendGraph = s;
    }
    const float r = info->BlendRatio;
    const FilterConstant k[2] = {{{r, r, r, r}},
                                 {{c.selectors[0] + 0.5f, c.selectors[1] + 0.5f,
                                   c.selectors[2] + 0.5f, c.selectors[3] + 0.5f}}};
    PassSpec s = Spec(c.cacheEntry, -1, 1, k, 2);
    s.stagesSaved = 2;
    s.secondTexture = info->BlendGraph;
    RunPassWithProgram(info, program < 0 ? 0 : program, s);
    if (c.swap) {
        const HandleValue t = info->Source;
        info->Source = info->BlendGraph;
        info->BlendGraph = t;
    }
    return 0;
}

// ---- Device steps of the pass plan ----

int G_D3D9_FilterOpenScene() {
    G_D3D9_OpenScene();
    return 0;
}

int G_D3D9_FilterCloseScene() {
    G_D3D9_CloseScene();
    return 0;
}

int G_D3D9_FilterResolveMultisample(GraphHandleRecord* target, int face) {
    D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(target);
    if (t == nullptr) return -1;
    return G_D3D9_ResolveMultisample(t, face);
}

int G_D3D9_FilterPushDrawState(int outputBlendMode) {
    return G_D3D9_PushFilterDrawState(&D3D9FilterSaved, outputBlendMode);
}

int G_D3D9_FilterPopDrawState() {
    return G_D3D9_PopFilterDrawState(&D3D9FilterSaved);
}

int G_D3D9_FilterSetRenderTarget(HandleValue graph) {
    D3D9TextureData* t = FirstPieceTexture<D3D9TextureData>(LookUpGraphRecord(graph, 0));
    if (t == nullptr || t->FaceSurfaces[0] == nullptr) return -1;
    return G_D3D9_ChangeRenderTarget(t->FaceSurfaces[0], 0);
}

int G_D3D9_FilterDrawPiece(const VERTEX2D* vertices, GraphHandleRecord* source, int piece) {
    if (vertices == nullptr || source == nullptr) return -1;
    // A gathering copy: the piece as it is, no blending. Its corners are pixels of the work graph
    // that is the render target now, which the front end's draw target is not: in the front
    // end's 2D mode the built-in 2D vertex shader would place them on the draw target's scale
    // (the screen's), so the copy is drawn pre-transformed, as outside that mode.
    DrawSettingsData& d = Draw();
    const int twoDimMode = d.TwoDimModeInEffect;
    d.TwoDimModeInEffect = 0;
    const int result =
        Backend_DrawUserVertices2D(vertices, 4, kTriangleStrip, source, 0, 0, 0, 0, piece);
    d.TwoDimModeInEffect = twoDimMode;
    return result;
}

void FillD3D9FilterTable(GraphicsBackendTable* t) {
    t->Blend_Basic = &G_D3D9_Blend_Basic;
    t->Blend_RgbaMix = &G_D3D9_Blend_RgbaMix;
    t->Filter_Bicubic = &G_D3D9_Filter_Bicubic;
    t->Filter_BrightClip = &G_D3D9_Filter_BrightClip;
    t->Filter_BrightnessScale = &G_D3D9_Filter_BrightnessScale;
    t->Filter_DownScale = &G_D3D9_Filter_DownScale;
    t->Filter_Gauss = &G_D3D9_Filter_Gauss;
    t->Filter_GradientMap = &G_D3D9_Filter_GradientMap;
    t->Filter_Hsb = &G_D3D9_Filter_Hsb;
    t->Filter_InterpolatedAlpha = &G_D3D9_Filter_InterpolatedAlpha;
    t->Filter_Invert = &G_D3D9_Filter_Invert;
    t->Filter_Lanczos3 = &G_D3D9_Filter_Lanczos3;
    t->Filter_Level = &G_D3D9_Filter_Level;
    t->Filter_Mono = &G_D3D9_Filter_Mono;
    t->Filter_PremultipliedAlpha = &G_D3D9_Filter_PremultipliedAlpha;
    t->Filter_Replacement = &G_D3D9_Filter_Replacement;
    t->Filter_TwoColor = &G_D3D9_Filter_TwoColor;
    t->Filter_YuvToRgb = &G_D3D9_Filter_YuvToRgb;
    // Direct3D 9 has no ambient-occlusion and no float colour-scale pass: those stay null.
    t->FilterOpenScene = &G_D3D9_FilterOpenScene;
    t->FilterCloseScene = &G_D3D9_FilterCloseScene;
    t->FilterResolveMultisample = &G_D3D9_FilterResolveMultisample;
    t->FilterPushDrawState = &G_D3D9_FilterPushDrawState;
    t->FilterPopDrawState = &G_D3D9_FilterPopDrawState;
    t->FilterSetRenderTarget = &G_D3D9_FilterSetRenderTarget;
    t->FilterDrawPiece = &G_D3D9_FilterDrawPiece;
}

}  // namespace ZiDaz
