// The Direct3D 11 filter passes and graph-blend passes. Every pass has one shape: the program from
// the filter program cache, its values written into the graph-filter constant buffer and
// uploaded, and the rectangle drawn by the stretch copy with the program, the pass's second and
// third textures and, for the resamplers, four caller corners.
#include "Main/Windows/DxD3D11Filter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Main/DxBaseImage.h"
#include "Main/DxChar.h"
#include "Main/DxGraphicsFilter.h"
#include "Main/DxGraphicsFilterPass.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxLog.h"
#include "Main/DxMath.h"
#include "Main/Windows/DxD3D11Api.h"
#include "Main/Windows/DxD3D11Buffers.h"
#include "Main/Windows/DxD3D11Handles.h"
#include "Main/Windows/DxD3D11Present.h"
#include "Main/Windows/DxD3D11Shaders.h"
#include "Main/Windows/DxD3D11StretchCopy.h"
#include "Main/Windows/DxD3D11Texture.h"
#include "Main/Windows/DxD3D9Filter.h"
#include "Main/Windows/DxDeviceRecords.h"

namespace ZiDaz {

// ---- expected from DxGraphicsFilterSoft.cpp (the Level gamma-table graph of the shader path) ----
HandleValue GetLevelGammaGraph();

namespace {

// The passes' corners carry a depth, a w and a colour the copy never reads; the copy takes the
// same 84-byte records under its own name.
int StretchThroughTheCopy(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                          const RECT* sourceRect, ID3D11Texture2D* destination,
                          ID3D11RenderTargetView* destinationView, const RECT* destinationRect,
                          int linear, int alphaBlend, ID3D11VertexShader* vertexShader,
                          ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                          ID3D11ShaderResourceView* secondView, const RECT* secondRect,
                          const D3D11FilterCorner* corners, ID3D11Texture2D* third,
                          ID3D11ShaderResourceView* thirdView, int thirdWrap) {
    // Both corner types must keep the same 84-byte layout, since the records are copied as raw
    // bytes, and a caller that passes corners must pass all four. Without corners the array stays
    // unset and null goes on to the copy in its place.
    StretchCorner copied[4];
    if (corners != nullptr) std::memcpy(copied, corners, sizeof copied);
    return G_D3D11_StretchRect(source, sourceView, sourceRect, destination, destinationView,
                               destinationRect, linear, alphaBlend, vertexShader, pixelShader,
                               second, secondView, secondRect,
                               corners != nullptr ? copied : nullptr, third, thirdView, thirdWrap);
}

}  // namespace

// The draws of this file go through this pointer rather than calling the copy directly, so another
// function with the same signature can take its place. The pass functions test it for null before
// they call it.
D3D11StretchRectCall D3D11FilterStretchRect = &StretchThroughTheCopy;

namespace {

// The three weights add up to 1, so white keeps a luma of 1 and a threshold given in 0..1 compares
// directly with it.
constexpr float kLumaRed = 0.299f, kLumaGreen = 0.587f, kLumaBlue = 0.114f;

bool DeviceExists() {
    return D3D11Api.device != nullptr;
}

// Null tells the callers to treat the handle as a graph, so the handle type is tested before any
// shadow-map lookup. The cast holds because a map's Backend points to this back end's own data.
D3D11ShadowMapData* ShadowData(HandleValue handle) {
    if (HandleTypeOf(handle) != DX_HANDLETYPE_SHADOWMAP) return nullptr;
    ShadowMapRecord* map = LookUpShadowMapRecord(handle, 0);
    return map ? static_cast<D3D11ShadowMapData*>(map->Backend) : nullptr;
}

// The texture and view a pass reads from a graph or shadow map; false for anything else.
bool ReadableOf(HandleValue handle, ID3D11Texture2D** texture, ID3D11ShaderResourceView** view) {
    // A shadow map is settled here and does not fall through to the graph lookup, even when its
    // texture or view is null. The outputs are written in that case too, so callers must go by the
    // return value.
    if (D3D11ShadowMapData* map = ShadowData(handle)) {
        *texture = map->Texture;
        *view = map->View;
        return map->Texture != nullptr && map->View != nullptr;
    }
    // Of a graph split over several textures, just the first piece is read by the passes.
    // G_D3D11_FilterStretchRect is the way to reach the other pieces.
    D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(LookUpGraphRecord(handle, 0));
    if (t == nullptr || t->Texture == nullptr || t->View == nullptr) return false;
    *texture = t->Texture;
    *view = t->View;
    return true;
}

// The texture and render-target view a pass draws into: the screen, a graph or a shadow map.
bool WritableOf(HandleValue handle, ID3D11Texture2D** texture, ID3D11RenderTargetView** view) {
    if (handle == DX_TARGET_BACK_SCREEN) {
        // The sub back buffer stands for the screen while both its texture and its target view
        // exist. Otherwise the main window's own back buffer is drawn into.
        if (D3D11SubBackBuffer.texture != nullptr && D3D11SubBackBuffer.target != nullptr) {
            *texture = D3D11SubBackBuffer.texture;
            *view = D3D11SubBackBuffer.target;
            return true;
        }
        const D3D11OutputWindow& main = D3D11OutputWindows.entries[D3D11OutputWindows.mainIndex];
        *texture = main.backBuffer;
        *view = main.backBufferTarget;
        return main.backBuffer != nullptr && main.backBufferTarget != nullptr;
    }
    if (D3D11ShadowMapData* map = ShadowData(handle)) {
        *texture = map->Texture;
        *view = map->RenderTargetView;
        return map->Texture != nullptr && map->RenderTargetView != nullptr;
    }
    D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(LookUpGraphRecord(handle, 0));
    // A graph without render-target views cannot be a destination, and view 0 is the one drawn
    // through. For a multisampled graph the texture handed out is the multisample one, to match
    // that view, whereas ReadableOf hands out the plain Texture of the same graph.
    if (t == nullptr || t->RenderTargetViews == nullptr || t->RenderTargetViewCount < 1 ||
        t->RenderTargetViews[0] == nullptr)
        return false;
    *texture = t->MultisampleTexture != nullptr ? t->MultisampleTexture : t->Texture;
    *view = t->RenderTargetViews[0];
    return *texture != nullptr;
}

// Null for a negative handle, a program of another kind or a record without back-end data.
// Blend_RgbaMix relies on this: it passes -1 on purpose when its table is not ready, and the
// rectangle pass then stops before drawing.
ID3D11PixelShader* PixelShaderOf(HandleValue program) {
    if (program < 0) return nullptr;
    ShaderRecord* record = LookUpShaderRecord(program, 0);
    if (record == nullptr || record->Kind != DX_SHADER_PIXEL || record->Backend == nullptr)
        return nullptr;
    return static_cast<ID3D11PixelShader*>(static_cast<D3D11ShaderData*>(record->Backend)->Shader);
}

void TextureSizeOf(HandleValue source, int* width, int* height) {
    *width = *height = 1;
    // A nonzero result means the handle is no graph, and it is then tried as a shadow map. If that
    // fails too, the size stays 1 by 1.
    if (GetGraphTextureSize(source, width, height) != 0) {
        if (ShadowMapRecord* map = LookUpShadowMapRecord(source, 0)) {
            *width = map->Width;
            *height = map->Height;
        }
    }
    // Callers divide by these sizes to get texel steps, so zero or negative sizes are raised to 1.
    if (*width < 1) *width = 1;
    if (*height < 1) *height = 1;
}

// Starts a spec with everything zeroed and the second and third textures at -1. Zero would not do
// for those two, because the rectangle pass takes any handle of 0 or more as a texture to bind. A
// divisor of 1 draws at the source's size.
D3D11FilterPassSpec Spec(int entry, int index, int linear) {
    D3D11FilterPassSpec s{};
    s.cacheEntry = entry;
    s.programIndex = index;
    s.linear = linear;
    s.divisor = 1;
    s.second = -1;
    s.third = -1;
    return s;
}

// Writes one four-float register and keeps constantFloats at the end of the highest register
// written, so registers may be filled in any order. Register 4 sets it to 20, and a later write to
// register 1 does not lower it. A register skipped in between is still uploaded, as the zeros Spec
// left.
void Put(D3D11FilterPassSpec* s, int reg, float x, float y, float z, float w) {
    float* f = s->constants + reg * 4;
    f[0] = x;
    f[1] = y;
    f[2] = z;
    f[3] = w;
    if (s->constantFloats < reg * 4 + 4) s->constantFloats = reg * 4 + 4;
}

// Writes the spec's values and uploads the graph-filter buffer.
void SendConstants(const D3D11FilterPassSpec& s) {
    // A pass without values leaves the buffer as it is. Otherwise just the first constantFloats
    // floats are overwritten, and the floats behind them keep what an earlier pass wrote; the last
    // SSAO pass makes use of that.
    if (s.constantFloats <= 0) return;
    D3D11WriteCommonConstants(kD3D11ConstantsFilter, 0, s.constants,
                              s.constantFloats * static_cast<int>(sizeof(float)));
    if (D3D11ConstantBuffer* b = D3D11CommonConstantBuffers.buffers[kD3D11ConstantsFilter])
        G_D3D11_UploadConstantBuffer(b);
}

// The values are uploaded before the draw that reads them. The rectangle pass's own result is
// dropped, so 0 means the pass was run, not that its source and destination could be bound.
int DrawWith(FilterRunInfo* info, HandleValue program, const D3D11FilterPassSpec& s) {
    SendConstants(s);
    G_D3D11_DrawFilterRect(program, info, s.linear, s.divisor, s.second, s.secondDepth, s.corners,
                           s.third, s.thirdWrap);
    return 0;
}

// The common path of the filters: device first, then the program from the cache, then the draw. -1
// comes back before any constant is written, so a failed pass leaves the filter buffer untouched.
int RunPass(FilterRunInfo* info, const D3D11FilterPassSpec& s) {
    if (!DeviceExists()) return -1;
    const HandleValue program = GetFilterProgram(s.cacheEntry, s.programIndex);
    if (program < 0) return -1;
    return DrawWith(info, program, s);
}

// The rectangle of a graph's first texture piece in its texture.
RECT FirstPieceRect(const GraphHandleRecord* g) {
    // Reads piece 0 unchecked, so the caller must have made sure that DrawPieceCount is at least
    // 1. The offset matters because a piece may start anywhere in its texture.
    const GraphDrawPiece& p = g->Pieces()[0];
    return RECT{p.TexX, p.TexY, p.TexX + p.Width, p.TexY + p.Height};
}

}  // namespace

// ---- The rectangle pass ----

int G_D3D11_DrawFilterRect(HandleValue program, FilterRunInfo* info, int linear, int divisor,
                           HandleValue second, int depth, const D3D11FilterCorner* corners,
                           HandleValue third, int wrap) {
    // Resolves every texture, view and shader before it binds or draws anything, so each -1 below
    // leaves the destination as it was.
    if (info == nullptr || D3D11FilterStretchRect == nullptr) return -1;
    ID3D11Texture2D* sourceTexture = nullptr;
    ID3D11ShaderResourceView* sourceView = nullptr;
    if (!ReadableOf(info->Source, &sourceTexture, &sourceView)) return -1;
    ID3D11Texture2D* destTexture = nullptr;
    ID3D11RenderTargetView* destView = nullptr;
    if (!WritableOf(info->Destination, &destTexture, &destView)) return -1;
    ID3D11PixelShader* shader = PixelShaderOf(program);
    if (shader == nullptr) return -1;

    const int d = divisor > 0 ? divisor : 1;
    const int w = info->X2 - info->X1, h = info->Y2 - info->Y1;
    // A reduction reads the whole blocks it draws; the rest beyond the last block is dropped.
    const RECT sourceRect{info->X1, info->Y1, info->X1 + w / d * d, info->Y1 + h / d * d};
    // With a source 101 wide and a divisor of 4, w / d is 25: 100 source texels are read into 25
    // destination pixels, and each pixel covers exactly 4 texels. The reduction programs' sample
    // offsets count on that exact ratio.
    const RECT destRect{info->DestX, info->DestY, info->DestX + w / d, info->DestY + h / d};

    ID3D11Texture2D* secondTexture = nullptr;
    ID3D11ShaderResourceView* secondView = nullptr;
    RECT secondRect{};
    // In a blend the info's blend graph takes the second slot, and the spec's own second texture
    // is ignored. That is why the blend passes leave the spec's second at -1.
    const HandleValue secondGraph = info->BlendFlag ? info->BlendGraph : second;
    if (info->BlendFlag || second >= 0) {
        GraphHandleRecord* g = LookUpGraphRecord(secondGraph, 0);
        D3D11TextureData* t = FirstPieceTexture<D3D11TextureData>(g);
        if (t == nullptr || g->DrawPieceCount < 1) return -1;
        // The depth texture is taken just for filters that ask for it, as the first two SSAO
        // passes do. A graph without a readable depth texture then fails at the null test below.
        if (!info->BlendFlag && depth) {
            secondTexture = t->DepthTexture;
            secondView = t->DepthView;
        } else {
            secondTexture = t->Texture;
            secondView = t->View;
        }
        if (secondTexture == nullptr || secondView == nullptr) return -1;
        const RECT piece = FirstPieceRect(g);
        // BlendInts[0] says that a position in the blend graph was given. With BlendInts[3] set,
        // BlendInts[1] and [2] are the right and bottom edges inside the piece, not a width and
        // height: BlendX 10 and BlendInts[1] 42 read 32 texels, stretched over the whole drawn
        // rectangle. Without it the part has the drawn size, so BlendX 10 and a width of 64 read
        // columns 10 to 73.
        if (info->BlendFlag && info->BlendInts[0] != 0) {
            const int bx = piece.left, by = piece.top;
            secondRect.left = bx + info->BlendX;
            secondRect.top = by + info->BlendY;
            if (info->BlendInts[3] != 0) {
                secondRect.right = bx + info->BlendInts[1];
                secondRect.bottom = by + info->BlendInts[2];
            } else {
                secondRect.right = bx + info->BlendX + w;
                secondRect.bottom = by + info->BlendY + h;
            }
        } else if (info->BlendFlag) {
            // No blend position: the same part of the blend graph as of the source, pixel for
            // pixel, as the software body mixes them.
            secondRect = RECT{piece.left + info->X1, piece.top + info->Y1, piece.left + info->X2,
                              piece.top + info->Y2};
        } else {
            // A filter's own second texture, such as a gamma table, a gradient or a chroma plane,
            // is laid over the drawn rectangle as a whole piece, whatever part of the source is
            // filtered.
            secondRect = piece;
        }
    }

    ID3D11Texture2D* thirdTexture = nullptr;
    ID3D11ShaderResourceView* thirdView = nullptr;
    // A third texture is optional, but one that was asked for and cannot be read fails the pass
    // instead of drawing without it.
    if (third >= 0 && !ReadableOf(third, &thirdTexture, &thirdView)) return -1;

    D3D11ConstantBuffer* filterBuffer = D3D11CommonConstantBuffers.buffers[kD3D11ConstantsFilter];
    // Pixel constant slot 3 is where the filter programs find the values SendConstants uploaded.
    // It is bound anew for each rectangle, so other drawing may use the slot in between.
    if (filterBuffer != nullptr) G_D3D11_SetPixelConstantBuffers(3, 1, &filterBuffer);
    // An OutputBlendMode of 1 blends the result over the destination; any other value replaces
    // what is there. The second rectangle is passed just when there is a second texture, since it
    // is otherwise still all zeros.
    D3D11FilterStretchRect(sourceTexture, sourceView, &sourceRect, destTexture, destView, &destRect,
                           linear, info->OutputBlendMode == 1 ? 1 : 0, nullptr, shader,
                           secondTexture, secondView, secondTexture ? &secondRect : nullptr,
                           corners, thirdTexture, thirdView, wrap);
    return 0;
}

// ---- Specs of the passes ----

D3D11FilterPassSpec D3D11FilterSpecMono(float cb, float cr) {
    D3D11FilterPassSpec s = Spec(22, 0, 0);
    Put(&s, 0, kLumaRed, kLumaGreen, kLumaBlue, 0.0f);
    Put(&s, 1, 1.402f * cr, 0.34414f * cb - 0.71414f * cr, 1.772f * cb, 0.0f);
    return s;
}

D3D11FilterPassSpec D3D11FilterSpecBrightClip(int compare, float threshold, int fill,
                                              const float* fillColor, int premultiplied) {
    // Three yes/no choices form a number from 0 to 7 that picks one of eight programs in a row.
    // Compare 5 with fill 1 and no premultiplied alpha gives q = 6, so cache entry 9 and program
    // index 13. The order of the bits must match the order of the programs.
    const int q = (premultiplied ? 1 : 0) + 2 * (fill == 1 ? 1 : 0) + 4 * (compare == 5 ? 1 : 0);
    D3D11FilterPassSpec s = Spec(3 + q, 7 + q, 0);
    Put(&s, 0, threshold, threshold, threshold, threshold);
    Put(&s, 1, kLumaRed, kLumaGreen, kLumaBlue, 0.0f);
    // Without a fill colour the upload ends after register 1, and register 2 of the buffer keeps
    // what an earlier pass left there.
    if (fillColor != nullptr) Put(&s, 2, fillColor[0], fillColor[1], fillColor[2], fillColor[3]);
    return s;
}

D3D11FilterPassSpec D3D11FilterSpecBrightnessScale(int minimum, int maximum, int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    D3D11FilterPassSpec s = Spec(11 + p, 15 + p, 0);
    // The body hands over a minimum and maximum that differ; a caller that does not still gets
    // finite registers.
    const int range = maximum != minimum ? maximum - minimum : 1;
    // The two values are the offset and slope of a linear stretch from 0..255 levels to 0..1. A
    // minimum of 51 and a maximum of 153 give 0.2 and 2.5, so a value of 0.6 maps to (0.6 - 0.2) *
    // 2.5 = 1.
    Put(&s, 0, static_cast<float>(minimum) / 255.0f, 255.0f / static_cast<float>(range), 0.0f,
        0.0f);
    return s;
}

D3D11FilterPassSpec D3D11FilterSpecHsb(int hueMode, float hue, float saturation, float brightness,
                                       int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    // Hue mode 1 selects the second pair of programs, entries 18 and 19; any other mode falls to
    // the first pair, 16 and 17.
    const int k = hueMode == 1 ? 1 : 0;
    D3D11FilterPassSpec s = Spec(16 + p + 2 * k, 17 + p + 2 * k, 0);
    // A positive saturation is spread over a five times wider range, so 0.5 is sent as 2.5, while
    // zero and negative values go through unchanged: -0.5 stays -0.5.
    Put(&s, 0, hue, saturation > 0.0f ? 5.0f * saturation : saturation, brightness, 0.0f);
    Put(&s, 1, 0.5f, 0.5f, 0.5f, 0.5f);
    Put(&s, 2, 1.0f, 1.0f, 1.0f, 1.0f);
    return s;
}

D3D11FilterPassSpec D3D11FilterSpecLevel(float minimum, float maximum, float outMin, float outMax,
                                         int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    // The second texture is still -1 here. G_D3D11_Filter_Level adds the gamma table, because
    // fetching a graph is not part of working out the registers.
    D3D11FilterPassSpec s = Spec(25 + p, 25 + p, 1);
    const LevelRegisters r = DeviceLevelRegisters(minimum, maximum);
    Put(&s, 0, r.Minimum, r.Slope, outMin, outMax);
    return s;
}

D3D11FilterPassSpec D3D11FilterSpecDownScale(int divisor, int textureWidth, int textureHeight) {
    // Divisors 4 and 8 have programs of their own, and any other value is treated as 2. The spec's
    // divisor is set from the group, not copied from the argument, so that the rectangle and the
    // program agree.
    const int group = divisor == 4 ? 1 : divisor == 8 ? 2 : 0;
    D3D11FilterPassSpec s = Spec(13 + group, 4 + group, 1);
    s.divisor = group == 0 ? 2 : divisor;
    const float ex = 1.0f / static_cast<float>(textureWidth > 0 ? textureWidth : 1);
    const float ey = 1.0f / static_cast<float>(textureHeight > 0 ? textureHeight : 1);
    int count = 0;
    // Packs the offsets two to a register instead of going through Put, which would spend a whole
    // register on each. They are texel counts turned into texture coordinates, which is why the
    // size of the texture is needed and not that of the graph.
    auto pair = [&](int x, int y) {
        s.constants[2 * count] = static_cast<float>(x) * ex;
        s.constants[2 * count + 1] = static_cast<float>(y) * ey;
        ++count;
    };
    // A destination pixel's centre falls on the corner between the middle texels of its block. One
    // texel away diagonally lies the corner shared by four texels, where linear filtering returns
    // their average, so four samples cover all 16 texels of a 4 by 4 block.
    if (group == 1) {
        pair(-1, -1);
        pair(1, -1);
        pair(-1, 1);
        pair(1, 1);
    } else if (group == 2) {
        // The same idea for 8 by 8 blocks: offsets -3, -1, 1 and 3 on both axes make 16 samples of
        // four texels each, which covers all 64.
        for (int y = -3; y <= 3; y += 2)
            for (int x = -3; x <= 3; x += 2) pair(x, y);
    } else {
        // For a divisor of 2 the block's centre already touches all four texels, so a single
        // linear sample without an offset averages them.
        pair(0, 0);
    }
    // Set by hand because Put was not used: 2, 8 or 32 floats for the divisors 2, 4 and 8.
    s.constantFloats = 2 * count;
    return s;
}

D3D11FilterPassSpec D3D11FilterSpecGauss(int pixelWidth, const float* weights, int passIndex,
                                         int textureWidth, int textureHeight) {
    const int group = pixelWidth == 16 ? 1 : pixelWidth == 32 ? 2 : 0;
    D3D11FilterPassSpec s = Spec(group, 1 + group, 1);
    // Apart from the centre, each distance lies on the border between two texels, so one linear
    // sample reads both: 1.5 reads texels 1 and 2, and 29.5 reads 29 and 30. Sixteen samples thus
    // reach 30 texels to a side. This needs the linear flag of the spec; with point sampling half
    // the texels would be missed.
    static const float kTaps[16] = {0.0f,  1.5f,  3.5f,  5.5f,  7.5f,  9.5f,  11.5f, 13.5f,
                                    15.5f, 17.5f, 19.5f, 21.5f, 23.5f, 25.5f, 27.5f, 29.5f};
    // The array must hold 16 weights. With a null pointer they stay zero.
    if (weights != nullptr) std::memcpy(s.constants, weights, 16 * sizeof(float));
    const float tw = static_cast<float>(textureWidth > 0 ? textureWidth : 1);
    const float th = static_cast<float>(textureHeight > 0 ? textureHeight : 1);
    // The offsets follow the 16 weights, two floats per sample. Pass 0 steps along x and any other
    // pass along y, so the two passes together make the full two-dimensional blur. In a texture
    // 512 wide, sample 1 of pass 0 gets 1.5 / 512, about 0.0029, and 0.
    for (int k = 0; k < 16; ++k) {
        s.constants[16 + 2 * k] = passIndex == 0 ? kTaps[k] / tw : 0.0f;
        s.constants[17 + 2 * k] = passIndex == 0 ? 0.0f : kTaps[k] / th;
    }
    // 16 weights and 16 pairs of offsets, 48 floats in 12 registers.
    s.constantFloats = 48;
    return s;
}

D3D11FilterPassSpec D3D11FilterSpecResample(int bicubic, int width, int height, int textureWidth,
                                            int textureHeight, D3D11FilterCorner corners[4]) {
    const int tw = textureWidth > 0 ? textureWidth : 1, th = textureHeight > 0 ? textureHeight : 1;
    D3D11FilterPassSpec s = bicubic ? Spec(43, 41, 0) : Spec(44, 42, 0);
    // The third value is the step in u from one set of sample columns to the next: two texels for
    // bicubic and one for Lanczos. It fits the columns the corner coordinates below start from.
    Put(&s, 0, static_cast<float>(tw), static_cast<float>(th),
        (bicubic ? 2.0f : 1.0f) / static_cast<float>(tw), 0.0f);
    const float ex = 1.0f / static_cast<float>(tw), ey = 1.0f / static_cast<float>(th);
    // The corners run top left, top right, bottom left, bottom right, and the position and
    // coordinate arrays must keep this same order. The coordinates run from 0 to 1, so the whole
    // source texture is resampled, independent of the info's source rectangle.
    const float xs[4] = {0.0f, static_cast<float>(width), 0.0f, static_cast<float>(width)};
    const float ys[4] = {0.0f, 0.0f, static_cast<float>(height), static_cast<float>(height)};
    const float Us[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float Vs[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    static const float kRows[4] = {-1.5f, -0.5f, 0.5f, 1.5f};
    static const float kLanczosRows[6] = {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f};
    for (int i = 0; i < 4; ++i) {
        D3D11FilterCorner& c = corners[i];
        // Clears the coordinate pairs the loops below do not set; Lanczos fills six of the eight.
        c = D3D11FilterCorner{};
        c.x = xs[i];
        c.y = ys[i];
        c.z = bicubic ? 0.2f : 0.0f;
        c.w = 1.0f;
        if (bicubic) {
            // Eight coordinates give two columns of four rows, at -1.5 and -0.5 texels. The
            // two-texel step in register 0 leads from these to the columns at 0.5 and 1.5, which
            // completes the 4 by 4 texels around the point that bicubic weighting needs.
            for (int k = 0; k < 8; ++k) {
                c.uv[k][0] = Us[i] + (k < 4 ? -1.5f : -0.5f) * ex;
                c.uv[k][1] = Vs[i] + kRows[k % 4] * ey;
            }
        } else {
            // Six rows in a single column, at -0.5. The other columns are whole texels away, which
            // is what the one-texel step in register 0 measures.
            for (int k = 0; k < 6; ++k) {
                c.uv[k][0] = Us[i] - 0.5f * ex;
                c.uv[k][1] = Vs[i] + kLanczosRows[k] * ey;
            }
        }
    }
    // The spec keeps a pointer to the caller's array, not a copy, so the array must stay alive
    // until the pass has been drawn.
    s.corners = corners;
    return s;
}

D3D11FilterPassSpec D3D11FilterSpecFloatColorScale(const float a[4], const float b[4]) {
    D3D11FilterPassSpec s = Spec(49, 46, 0);
    Put(&s, 0, a[0], a[1], a[2], a[3]);
    Put(&s, 1, b[0], b[1], b[2], b[3]);
    return s;
}

// ---- The filter passes ----

int G_D3D11_Filter_Mono(FilterRunInfo* info, float cb, float cr) {
    return RunPass(info, D3D11FilterSpecMono(cb, cr));
}

int G_D3D11_Filter_BrightClip(FilterRunInfo* info, int compare, float threshold, int fill,
                              const float* fillColor, int premultiplied) {
    return RunPass(info,
                   D3D11FilterSpecBrightClip(compare, threshold, fill, fillColor, premultiplied));
}

int G_D3D11_Filter_BrightnessScale(FilterRunInfo* info, int minimum, int maximum,
                                   int premultiplied) {
    return RunPass(info, D3D11FilterSpecBrightnessScale(minimum, maximum, premultiplied));
}

int G_D3D11_Filter_Hsb(FilterRunInfo* info, int hueMode, float hue, float saturation,
                       float brightness, int premultiplied) {
    return RunPass(info, D3D11FilterSpecHsb(hueMode, hue, saturation, brightness, premultiplied));
}

int G_D3D11_Filter_Invert(FilterRunInfo* info, int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    // Inverting needs no values, so the spec goes out as it is and SendConstants uploads nothing.
    return RunPass(info, Spec(23 + p, 23 + p, 0));
}

int G_D3D11_Filter_Level(FilterRunInfo* info, float minimum, float maximum, float gamma,
                         float outMin, float outMax, int premultiplied) {
    (void)gamma;  // carried by the gamma-table graph
    // RunPass tests the device as well, but the test has to come first here so that the gamma
    // graph is not asked for without one.
    if (!DeviceExists()) return -1;
    D3D11FilterPassSpec s = D3D11FilterSpecLevel(minimum, maximum, outMin, outMax, premultiplied);
    s.second = GetLevelGammaGraph();
    return RunPass(info, s);
}

int G_D3D11_Filter_TwoColor(FilterRunInfo* info, float threshold, const float* low,
                            const float* high, int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    D3D11FilterPassSpec s = Spec(29 + p, 27 + p, 0);
    // The threshold rides in the fourth float beside the luma weights, where the other luma
    // filters send 0.
    Put(&s, 0, kLumaRed, kLumaGreen, kLumaBlue, threshold);
    const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // A missing colour becomes transparent black. Both registers are thus written on each run, and
    // no colour of an earlier pass can show through.
    const float* l = low != nullptr ? low : none;
    const float* h = high != nullptr ? high : none;
    Put(&s, 1, l[0], l[1], l[2], l[3]);
    Put(&s, 2, h[0], h[1], h[2], h[3]);
    return RunPass(info, s);
}

int G_D3D11_Filter_GradientMap(FilterRunInfo* info, HandleValue gradient, int reverse,
                               int premultiplied) {
    // Two yes/no choices select one of four programs in a row: reversed with premultiplied alpha
    // is q = 3, cache entry 34 and program index 32.
    const int q = (premultiplied ? 1 : 0) + 2 * (reverse != 0 ? 1 : 0);
    D3D11FilterPassSpec s = Spec(31 + q, 29 + q, 0);
    Put(&s, 0, kLumaRed, kLumaGreen, kLumaBlue, 0.0f);
    s.second = gradient;
    return RunPass(info, s);
}

int G_D3D11_Filter_Replacement(FilterRunInfo* info, std::uint32_t target, std::uint32_t replacement,
                               int premultiplied) {
    const int p = premultiplied ? 1 : 0;
    D3D11FilterPassSpec s = Spec(35 + p, 33 + p, 0);
    // Turns a packed colour, alpha in the top byte and then red, green and blue, into four floats
    // from 0 to 1 in red, green, blue, alpha order. 0xFF804020 becomes about 0.502, 0.251, 0.125
    // and 1.
    auto put = [&](int reg, std::uint32_t w) {
        Put(&s, reg, static_cast<float>((w >> 16) & 0xFF) / 255.0f,
            static_cast<float>((w >> 8) & 0xFF) / 255.0f, static_cast<float>(w & 0xFF) / 255.0f,
            static_cast<float>((w >> 24) & 0xFF) / 255.0f);
    };
    put(0, target);
    put(1, replacement);
    return RunPass(info, s);
}

int G_D3D11_Filter_PremultipliedAlpha(FilterRunInfo* info) {
    return RunPass(info, Spec(37, 35, 0));
}

int G_D3D11_Filter_InterpolatedAlpha(FilterRunInfo* info) {
    return RunPass(info, Spec(38, 36, 0));
}

namespace {
// A graph of one to four plain channels (a texture whose first channel is red), not of colours.
bool IsChannelGraph(HandleValue graph) {
    const GraphHandleRecord* r = LookUpGraphRecord(graph, 0);
    return r != nullptr && r->Image != nullptr && r->Image->Format.ChannelCount != 0;
}
}  // namespace

int G_D3D11_Filter_YuvToRgb(FilterRunInfo* info, HandleValue uvGraph) {
    // Four programs in a row: one step for a separate chroma graph and two for the alpha forms.
    // The alpha form is read from the info's mode, since the function has no parameter for it.
    const int u = uvGraph >= 0 ? 1 : 0;
    const int a = info->Mode == static_cast<int>(ImageFilterMode::YuvToRgbAlpha) ||
                          info->Mode == static_cast<int>(ImageFilterMode::YuvToRgbUvAlpha)
                      ? 1
                      : 0;
    D3D11FilterPassSpec s = Spec(39 + u + 2 * a, 37 + u + 2 * a, 0);
    int sw = 1, sh = 1, stw = 1, sth = 1;
    GetGraphSize(info->Source, &sw, &sh);
    GetGraphTextureSize(info->Source, &stw, &sth);
    // An image may fill just part of its texture, so positions must be scaled by that share: 1920
    // texels of a 2048 wide texture end at u = 0.9375. Half of it, sent below, is the middle of
    // the image rather than of the texture.
    const float su = static_cast<float>(sw) / static_cast<float>(stw > 0 ? stw : 1);
    const float sv = static_cast<float>(sh) / static_cast<float>(sth > 0 ? sth : 1);
    if (u) {
        int uw = 1, uh = 1, utw = 1, uth = 1;
        GetGraphSize(uvGraph, &uw, &uh);
        GetGraphTextureSize(uvGraph, &utw, &uth);
        // A layout the software body leaves as it is stays so here too.
        if (!ChromaLayoutConverted(uw, uh, sw, sh)) return 0;
        const float ru = static_cast<float>(uw) / static_cast<float>(utw > 0 ? utw : 1);
        const ChromaSampling cs =
            ChromaSamplingOf(info->X1, info->Y1, a != 0, sw, sh, stw, sth, uw, uh, utw, uth);
        Put(&s, 0, cs.scale[0], cs.scale[1], su / 2.0f, ru / 2.0f);
        Put(&s, 3, cs.offset[0], cs.offset[1], 0.0f, 0.0f);
        Put(&s, 4, cs.last[0], cs.last[1], 0.0f, 0.0f);
        // Where the luma and U lie: the first channel (red) of a channel graph, such as a
        // movie's plane graphs (R8_UNORM, R8G8_UNORM, whose missing channels read 0), blue in a
        // colour graph. V is the second channel, green, in both.
        const bool yChannels = IsChannelGraph(info->Source), uvChannels = IsChannelGraph(uvGraph);
        // Each register is a mask with a single 1 in the channel to pick, so one program serves
        // both layouts without a branch. Writing registers 1 and 2 after 3 and 4 is fine, because
        // Put keeps the highest end.
        Put(&s, 1, yChannels ? 1.0f : 0.0f, 0.0f, yChannels ? 0.0f : 1.0f, 0.0f);
        Put(&s, 2, uvChannels ? 1.0f : 0.0f, 0.0f, uvChannels ? 0.0f : 1.0f, 0.0f);
        s.second = uvGraph;
    } else if (a) {
        // With a single graph, just the alpha form needs a value, the middle of the image; the
        // plain form uploads nothing.
        Put(&s, 0, 0.0f, 0.0f, su / 2.0f, 0.0f);
    }
    return RunPass(info, s);
}

int G_D3D11_Filter_DownScale(FilterRunInfo* info, int divisor) {
    if (!DeviceExists()) return -1;
    // The source must be a graph here. A shadow map is refused, although TextureSizeOf could
    // measure one.
    if (LookUpGraphRecord(info->Source, 0) == nullptr) return -1;
    int tw = 1, th = 1;
    TextureSizeOf(info->Source, &tw, &th);
    return RunPass(info, D3D11FilterSpecDownScale(divisor, tw, th));
}

int G_D3D11_Filter_Gauss(FilterRunInfo* info, int pixelWidth, float strength,
                         const float* weights) {
    (void)strength;  // carried by the weights
    if (!DeviceExists()) return -1;
    // Unlike the reduction, the blur also accepts a shadow map as its source.
    if (LookUpGraphRecord(info->Source, 0) == nullptr && ShadowData(info->Source) == nullptr)
        return -1;
    int tw = 1, th = 1;
    TextureSizeOf(info->Source, &tw, &th);
    const int result =
        RunPass(info, D3D11FilterSpecGauss(pixelWidth, weights, info->PassIndex, tw, th));
    // The edge repair below belongs to a successful horizontal pass; the vertical pass and
    // failures end here.
    if (result != 0 || info->PassIndex != 0) return result;

    // The vertical pass reads below the image: pass 0's last row, blurred across, is repeated
    // down to the bottom of its texture, so the blur there sees the edge as the software body and
    // Direct3D 9 do. (The unblurred source row would leave the bottom rows half blurred.) A
    // texture cannot be read and drawn at once, so the row goes through a work graph one row high.
    int TW = 1, TH = 1;
    // The texture's height is needed rather than the graph's, because the vertical pass can sample
    // rows that lie in the texture but outside the blurred rectangle.
    if (GetGraphTextureSize(info->Destination, &TW, &TH) != 0) return -1;
    const int w = info->X2 - info->X1, h = info->Y2 - info->Y1;
    const int dx = info->DestX, dy = info->DestY;
    // A rectangle that reaches the texture's bottom, and starts at its top, has no edge to
    // extend; one drawn lower down has stale rows above it too, which take its first row.
    if (dy + h >= TH && dy <= 0) return 0;
    const GraphHandleRecord* blurred = LookUpGraphRecord(info->Destination, 0);
    if (D3D11FilterStretchRect == nullptr || blurred == nullptr || blurred->Image == nullptr)
        return -1;
    // The work graph is made float when the blurred graph is, so the copied row does not lose
    // range or precision on its way through.
    const HandleValue row =
        GetFilterWorkGraph(blurred->Image->Format.Float != 0 ? 1 : 0, 0, w, 1, 0);
    ID3D11Texture2D* blurredTexture = nullptr;
    ID3D11ShaderResourceView* blurredView = nullptr;
    ID3D11Texture2D* blurredTargetTexture = nullptr;
    ID3D11RenderTargetView* blurredTarget = nullptr;
    ID3D11Texture2D* rowTexture = nullptr;
    ID3D11ShaderResourceView* rowView = nullptr;
    ID3D11Texture2D* rowTargetTexture = nullptr;
    ID3D11RenderTargetView* rowTarget = nullptr;
    // Both graphs are needed for reading and for drawing, so all four lookups must succeed before
    // the first copy. That way a failure does not leave the edge half extended.
    if (row < 0 || !ReadableOf(info->Destination, &blurredTexture, &blurredView) ||
        !WritableOf(info->Destination, &blurredTargetTexture, &blurredTarget) ||
        !ReadableOf(row, &rowTexture, &rowView) || !WritableOf(row, &rowTargetTexture, &rowTarget))
        return -1;
    const RECT kept{0, 0, w, 1};
    // Copies one row out to the work graph, then stretches that single row over rows fromRow up
    // to, but not including, toRow. Point sampling without blending keeps each column's value
    // exact. The work graph is overwritten by every call, so its two copies must stay together.
    auto extend = [&](int sourceRow, int fromRow, int toRow) {
        const RECT edge{dx, sourceRow, dx + w, sourceRow + 1};
        const RECT rows{dx, fromRow, dx + w, toRow};
        D3D11FilterStretchRect(blurredTexture, blurredView, &edge, rowTargetTexture, rowTarget,
                               &kept, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0);
        D3D11FilterStretchRect(rowTexture, rowView, &kept, blurredTargetTexture, blurredTarget,
                               &rows, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 0);
    };
    // For a rectangle 100 rows high drawn at the top of a texture 128 high, row 99 fills rows 100
    // to 127. Drawn at row 20 instead, row 119 fills 120 to 127, and the next line fills rows 0 to
    // 19 from row 20.
    if (dy + h < TH) extend(dy + h - 1, dy + h, TH);
    if (dy > 0) extend(dy, 0, dy);
    return 0;
}

namespace {

int RunResample(FilterRunInfo* info, int width, int height, int bicubic) {
    if (!DeviceExists()) return -1;
    int tw = 1, th = 1;
    TextureSizeOf(info->Source, &tw, &th);
    // The spec points at this array. It may live on the stack because RunPass has finished the
    // draw before this function returns.
    D3D11FilterCorner corners[4];
    return RunPass(info, D3D11FilterSpecResample(bicubic, width, height, tw, th, corners));
}

}  // namespace

int G_D3D11_Filter_Bicubic(FilterRunInfo* info, int width, int height) {
    return RunResample(info, width, height, 1);
}

int G_D3D11_Filter_Lanczos3(FilterRunInfo* info, int width, int height) {
    return RunResample(info, width, height, 0);
}

int G_D3D11_Filter_FloatColorScale(FilterRunInfo* info, float a0, float a1, float a2, float a3,
                                   float b0, float b1, float b2, float b3) {
    const float a[4] = {a0, a1, a2, a3}, b[4] = {b0, b1, b2, b3};
    return RunPass(info, D3D11FilterSpecFloatColorScale(a, b));
}

// Returns 64 sample vectors that are worked out on the first call and kept for the rest of the
// run, so the pointer stays valid and repeated calls cost nothing.
const float (*SsaoSampleKernel())[4] {
    static float kernel[64][4];
    static bool made = false;
    if (!made) {
        // Four fixed samples; the others spread over the upper half-space on a golden-angle
        // spiral, each at the length its index gives.
        const float given[4][3] = {{-0.079099f, 0.057714f, 0.020306f},
                                   {-0.026312f, 0.096703f, 0.000505f},
                                   {0.071966f, -0.070681f, 0.001288f},
                                   {-0.230385f, 0.924516f, 0.19277f}};
        for (int i = 0; i < 64; ++i) {
            const double t = static_cast<double>(i) / 64.0;
            // Squaring t gathers the samples near the point being shaded: sample 0 has length 0.1,
            // sample 32 has 0.325 and sample 63 about 0.97. The length grows with the index but
            // stays below 1.
            const double length = 0.1 + 0.9 * t * t;
            double x, y, z;
            if (i < 3 || i == 63) {
                const float* g = given[i == 63 ? 3 : i];
                x = g[0];
                y = g[1];
                z = g[2];
            } else {
                // The fractional part of i times the golden ratio's fraction spreads the heights
                // evenly without repeating. The result stays between 0.05 and 0.95, so no sample
                // lies flat on the surface or points straight up, and the root below stays real.
                // For i = 3 it is about 0.819.
                const double height = 0.05 + 0.9 * std::fmod(i * 0.618033988749895, 1.0);
                const double angle = i * 2.399963229728653;
                const double r = std::sqrt(1.0 - height * height);
                x = r * std::cos(angle);
                y = r * std::sin(angle);
                z = height;
            }
            // Every vector, given or computed, is brought to length 1 before it gets the length of
            // its index, so one rule holds for the whole kernel.
            const double n = std::sqrt(x * x + y * y + z * z);
            kernel[i][0] = static_cast<float>(x / n * length);
            kernel[i][1] = static_cast<float>(y / n * length);
            kernel[i][2] = static_cast<float>(z / n * length);
            kernel[i][3] = 1.0f;
        }
        made = true;
    }
    return kernel;
}

int G_D3D11_Filter_Ssao(FilterRunInfo* info, HandleValue graph, float f0, float f1, float f2,
                        float f3, int color, float value, HandleValue colorGraph) {
    if (!DeviceExists()) return -1;
    // The pass number is clamped to 0..2, which keeps the cache entry within 45 to 47. The three
    // passes run in turn, with the first two reading depth.
    const int pass = info->PassIndex < 0 ? 0 : info->PassIndex > 2 ? 2 : info->PassIndex;
    D3D11FilterPassSpec s = Spec(45 + pass, 43 + pass, 0);
    int tw = 1, th = 1;
    TextureSizeOf(info->Source, &tw, &th);
    if (pass == 0) {
        const GraphicsSystemStateData& g = GraphicsSystemState;
        Put(&s, 0, f0, f1, f2, f3);
        Put(&s, 1, static_cast<float>(g.Camera.Near), static_cast<float>(g.Camera.Far),
            static_cast<float>(tw), static_cast<float>(th));
        const Matrix4F& p = g.Matrices.ProjectionF;
        Matrix4F inverse{};
        const bool inverted = InvertMatrix(&inverse, &p) == 0;
        // Each register takes one column of the matrix, so a row vector is transformed by four dot
        // products, one for each result component. The projection fills registers 2 to 5 and its
        // inverse 6 to 9. If the matrix cannot be inverted, zeros are sent, so that the inverse of
        // an earlier frame is not used.
        for (int c = 0; c < 4; ++c) {
            Put(&s, 2 + c, p.m[0][c], p.m[1][c], p.m[2][c], p.m[3][c]);
            if (inverted)
                Put(&s, 6 + c, inverse.m[0][c], inverse.m[1][c], inverse.m[2][c], inverse.m[3][c]);
            else
                Put(&s, 6 + c, 0.0f, 0.0f, 0.0f, 0.0f);
        }
        const float(*kernel)[4] = SsaoSampleKernel();
        // The kernel fills registers 10 to 73, which makes this the largest upload here, 296
        // floats. The spec's constants array must be at least that long.
        for (int i = 0; i < 64; ++i)
            Put(&s, 10 + i, kernel[i][0], kernel[i][1], kernel[i][2], kernel[i][3]);
        s.second = graph;
        // Makes the rectangle pass bind the graph's depth texture instead of its colours. The
        // noise graph goes third with wrapping on, so it can repeat across the image.
        s.secondDepth = 1;
        s.third = GetSsaoNoiseGraph();
        s.thirdWrap = 1;
    } else if (pass == 1) {
        Put(&s, 0, 0.1f, 0.0f, 0.0f, 0.0f);
        Put(&s, 1, static_cast<float>(tw), static_cast<float>(th), 0.0f, 0.0f);
        s.second = graph;
        s.secondDepth = 1;
    } else {
        int r = 0, gr = 0, b = 0;
        // The packed screen colour is split into its channels and sent as 0..1 values.
        DecomposeScreenColor(static_cast<std::uint32_t>(color), &r, &gr, &b);
        Put(&s, 0, static_cast<float>(r) / 255.0f, static_cast<float>(gr) / 255.0f,
            static_cast<float>(b) / 255.0f, 0.0f);
        // Only the first float of c1: the other three keep what pass 1 left.
        s.constants[4] = value;
        // The length is set by hand because Put would round it up to 8 and overwrite the remaining
        // three floats with zeros.
        s.constantFloats = 5;
        // The depth flag stays 0 in this pass, so the colour texture of the graph is bound.
        s.second = colorGraph;
    }
    return RunPass(info, s);
}

// ---- Graph blend ----

int G_D3D11_Blend_Basic(FilterRunInfo* info, int premultiplied) {
    (void)premultiplied;  // the blend type in the info already names the form
    if (!DeviceExists()) return -1;
    const int t = info->Mode;
    // The mode indexes the program table directly, so it must lie in 0..33. Modes 1 and 18 are
    // refused and have no program on this path.
    if (t < 0 || t > 33 || t == 1 || t == 18) return -1;
    D3D11FilterPassSpec s = Spec(50 + t, 48 + t, info->SettingsFlag != 0 ? 1 : 0);
    const float r = info->BlendRatio;
    // The blend ratio goes into all four channels, so one register scales a whole colour. The
    // second graph is not named in the spec, because the rectangle pass takes it from the info.
    Put(&s, 0, r, r, r, r);
    return RunPass(info, s);
}

D3D11RgbaMixChoice G_D3D11_ChooseRgbaMixProgram(int red, int green, int blue, int alpha,
                                                int premultiplied) {
    // Both back ends choose the same program; only the general program's name index differs.
    const D3D9RgbaMixChoice c = G_D3D9_ChooseRgbaMixProgram(red, green, blue, alpha, premultiplied);
    D3D11RgbaMixChoice out{};
    out.kind = c.kind;
    out.cacheEntry = c.cacheEntry;
    // Just the general program, kind 0, has a number here: 82 or 83, right after the last basic
    // blend's 81. The other kinds are found by precompiled slot or by name and carry -1.
    out.programIndex = c.kind == 0 ? 82 + (premultiplied ? 1 : 0) : -1;
    out.precompiled = c.precompiled;
    // The size copied is that of the target, so the name arrays of the two choice structures must
    // stay equally long; the same goes for the selectors below.
    std::memcpy(out.name, c.name, sizeof out.name);
    out.swap = c.swap;
    std::memcpy(out.selectors, c.selectors, sizeof out.selectors);
    return out;
}

namespace {

// The program of a named or precompiled choice, made on first use; -1 (logged) when it cannot
// be. `drawNothing` is set when the precompiled table is not ready.
HandleValue RgbaMixProgram(const D3D11RgbaMixChoice& c, bool* drawNothing) {
    *drawNothing = false;
    // A program made earlier is returned at once, so the precompiled table matters just for the
    // first use of an entry.
    int& entry = FilterShaderCache[c.cacheEntry];
    if (entry >= 0) return entry;
    if (c.kind == 1) {
        // The precompiled programs are the numbered filter pack's slots, ready once it is decoded.
        if (!D3D11BuiltinShaders.baseDone) {
            *drawNothing = true;
            return -1;
        }
        const D3D11ShaderCodeSlot& code = D3D11BuiltinShaders.filterSlots[c.precompiled];
        return MakeRgbaMixProgram(c.cacheEntry, true, code.code, static_cast<int>(code.size),
                                  nullptr);
    }
    return MakeRgbaMixProgram(c.cacheEntry, false, nullptr, 0, c.name);
}

}  // namespace

int G_D3D11_Blend_RgbaMix(FilterRunInfo* info, int red, int green, int blue, int alpha,
                          int premultiplied) {
    if (!DeviceExists()) return -1;
    const int p = premultiplied ? 1 : 0;
    const D3D11RgbaMixChoice c = G_D3D11_ChooseRgbaMixProgram(red, green, blue, alpha, p);
    HandleValue program = -1;
    bool drawNothing = false;
    if (c.kind == 0) {
        program = GetFilterProgram(c.cacheEntry, c.programIndex);
        if (program < 0) return -1;
    } else {
        program = RgbaMixProgram(c, &drawNothing);
        // A program that could not be made is an error, but a table that is not ready yet is not:
        // that case goes on with program -1 and ends with 0, having drawn nothing.
        if (program < 0 && !drawNothing) return -1;
    }
    // Some channel mixes are served by a program written for the opposite order, so the two graphs
    // trade places for the draw. Just the handles are exchanged; the rectangles and the blend
    // position stay.
    if (c.swap) {
        const HandleValue s = info->Source;
        info->Source = info->BlendGraph;
        info->BlendGraph = s;
    }
    D3D11FilterPassSpec s = Spec(c.cacheEntry, -1, info->SettingsFlag != 0 ? 1 : 0);
    // Channel numbers travel as floats. The added half keeps them clear of a whole-number border,
    // so cutting off the fraction gives the number back: 2 is sent as 2.5.
    Put(&s, 0, c.selectors[0] + 0.5f, c.selectors[1] + 0.5f, c.selectors[2] + 0.5f,
        c.selectors[3] + 0.5f);
    // Without the precompiled table the rectangle pass finds no program and draws nothing.
    DrawWith(info, program, s);
    // The info belongs to the caller, so the exchange is undone after the draw. No return may be
    // placed between the two exchanges.
    if (c.swap) {
        const HandleValue t = info->Source;
        info->Source = info->BlendGraph;
        info->BlendGraph = t;
    }
    return 0;
}

// ---- The pass plan's gathering copy ----

int G_D3D11_FilterStretchRect(GraphHandleRecord* source, int piece, RECT sourceRect,
                              HandleValue destination, RECT destinationRect) {
    // Works on any piece of a graph, unlike the filter passes, so a graph split over several
    // textures can be gathered into one destination piece by piece. The index is checked before
    // the piece is read.
    if (source == nullptr || piece < 0 || piece >= source->DrawPieceCount ||
        D3D11FilterStretchRect == nullptr)
        return -1;
    const GraphTexturePiece* p = source->Pieces()[piece].Piece;
    const D3D11TextureData* t = p ? static_cast<const D3D11TextureData*>(p->Texture) : nullptr;
    if (t == nullptr || t->Texture == nullptr || t->View == nullptr) return -1;
    ID3D11Texture2D* destTexture = nullptr;
    ID3D11RenderTargetView* destView = nullptr;
    if (!WritableOf(destination, &destTexture, &destView)) return -1;
    // A plain copy without a shader, filtering or blending. Both rectangles are passed on as they
    // come, so the source one must already be in the coordinates of the piece's texture.
    D3D11FilterStretchRect(t->Texture, t->View, &sourceRect, destTexture, destView,
                           &destinationRect, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, 0);
    return 0;
}

// Enters the filter functions into the back end's table and leaves its other members alone. It
// touches no device, so it may run before one exists; the filters that draw check for the device
// themselves.
void FillD3D11FilterTable(GraphicsBackendTable* t) {
    t->Blend_Basic = &G_D3D11_Blend_Basic;
    t->Blend_RgbaMix = &G_D3D11_Blend_RgbaMix;
    t->Filter_Bicubic = &G_D3D11_Filter_Bicubic;
    t->Filter_BrightClip = &G_D3D11_Filter_BrightClip;
    t->Filter_BrightnessScale = &G_D3D11_Filter_BrightnessScale;
    t->Filter_DownScale = &G_D3D11_Filter_DownScale;
    t->Filter_FloatColorScale = &G_D3D11_Filter_FloatColorScale;
    t->Filter_Gauss = &G_D3D11_Filter_Gauss;
    t->Filter_GradientMap = &G_D3D11_Filter_GradientMap;
    t->Filter_Hsb = &G_D3D11_Filter_Hsb;
    t->Filter_InterpolatedAlpha = &G_D3D11_Filter_InterpolatedAlpha;
    t->Filter_Invert = &G_D3D11_Filter_Invert;
    t->Filter_Lanczos3 = &G_D3D11_Filter_Lanczos3;
    t->Filter_Level = &G_D3D11_Filter_Level;
    t->Filter_Mono = &G_D3D11_Filter_Mono;
    t->Filter_PremultipliedAlpha = &G_D3D11_Filter_PremultipliedAlpha;
    t->Filter_Replacement = &G_D3D11_Filter_Replacement;
    t->Filter_Ssao = &G_D3D11_Filter_Ssao;
    t->Filter_TwoColor = &G_D3D11_Filter_TwoColor;
    t->Filter_YuvToRgb = &G_D3D11_Filter_YuvToRgb;
    t->FilterStretchRect = &G_D3D11_FilterStretchRect;
}

}  // namespace ZiDaz
