// The Direct3D 9 half of the mask layer: the mask image texture that holds the layer's bytes in
// its alpha, the mask screen that masked drawing goes to, and the bracket around each masked
// primitive that saves the target under it first and writes the result back through the mask.
#include "Main/Windows/DxD3D9Mask.h"

#include <algorithm>
#include <cstring>

#include "Main/DxGraphics.h"
#include "Main/DxLog.h"
#include "Main/DxMask.h"
#include "Main/DxModel.h"
#include "Main/Windows/DxD3D9Api.h"
#include "Main/Windows/DxD3D9Batch.h"
#include "Main/Windows/DxD3D9Device.h"
#include "Main/Windows/DxD3D9StageBlend.h"
#include "Main/Windows/DxD3D9StateCache.h"
#include "Main/Windows/DxD3D9Targets.h"
#include "Main/Windows/DxD3D9Texture.h"

namespace ZiDaz {

D3D9MaskStateData D3D9MaskState = {};

namespace {

D3D9MaskStateData& S() {
    return D3D9MaskState;
}
DrawSettingsData& Draw() {
    return GraphicsSystemState.DrawSettings;
}

// The vertex layout of the compose quad: position with rhw, diffuse, specular and two coordinate
// pairs (the mask screen's and the mask image's).
constexpr DWORD kComposeFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

bool Empty(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// Clips a rectangle into (0, 0, width, height).
void ClipToSize(RECT* r, int width, int height) {
    RECT bound{0, 0, width, height};
    ClipRectangle(r, &bound);
}

// Where a mask byte goes inside one texel of the mask image texture, and the texel's size: the
// byte that holds alpha (the whole high byte of the 16-bit formats, so that their alpha test sees
// its top bit, resp. top four bits). False for a format that is none of the three.
bool AlphaByteOf(D3DFORMAT format, int* texelBytes, int* alphaByte) {
    switch (format) {
        case D3DFMT_A8R8G8B8:
            *texelBytes = 4;
            *alphaByte = 3;
            return true;
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
            *texelBytes = 2;
            *alphaByte = 1;
            return true;
        default:
            return false;
    }
}

// Writes the layer's bytes of a rectangle (already inside the layer and the texture) into the
// mask image texture. -1 when the texture cannot be locked.
int WriteMaskBytes(const RECT& r) {
    D3D9MaskStateData& s = S();
    const MaskLayerStateData& m = MaskLayerState;
    int texel = 0, alpha = 0;
    if (!AlphaByteOf(G_D3D9_MaskImageFormat(), &texel, &alpha)) return 0;
    D3DLOCKED_RECT locked{};
    if (G_D3D9_LockTextureRect(s.ImageTexture, 0, &locked, &r, 0, 0) != D3D_OK) return -1;
    const int width = r.right - r.left;
    for (LONG y = r.top; y < r.bottom; ++y) {
        const std::uint8_t* source = m.Bytes + static_cast<std::ptrdiff_t>(y) * m.Pitch +
                                     static_cast<std::ptrdiff_t>(r.left);
        std::uint8_t* row = static_cast<std::uint8_t*>(locked.pBits) +
                            static_cast<std::ptrdiff_t>(y - r.top) * locked.Pitch;
        for (int x = 0; x < width; ++x) row[x * texel + alpha] = source[x];
    }
    G_D3D9_UnlockTextureRect(s.ImageTexture, 0, 0);
    return 0;
}

// Uploads a rectangle of the layer, clipped to the layer and the texture only.
int UploadRect(RECT r) {
    const D3D9MaskStateData& s = S();
    const MaskLayerStateData& m = MaskLayerState;
    if (s.ImageTexture == nullptr || m.Bytes == nullptr) return 0;
    ClipToSize(&r, std::min(static_cast<int>(m.Width), static_cast<int>(s.TextureWidth)),
               std::min(static_cast<int>(m.Height), static_cast<int>(s.TextureHeight)));
    if (Empty(r)) return 0;
    return WriteMaskBytes(r);
}

void SetViewportToDrawArea() {
    const RECT& area = Draw().DrawArea;
    G_D3D9_ChangeViewportRect(area.left, area.top, area.right, area.bottom);
}

// Draws the pending vertex batch and any model draw waiting to be drawn with the current target.
void FlushAll() {
    Backend_FlushVertexBatch(0);
    FlushPendingModelDraw();
}

// The compose quad over a rectangle: both coordinate pairs address the same texel of their
// texture as the pixel, whose centre lies half a pixel inside the corner on Direct3D 9.
void BuildComposeQuad(const RECT& r, int textureWidth, int textureHeight,
                      VERTEX_BLENDTEX_2D out[4]) {
    const float tw = static_cast<float>(textureWidth), th = static_cast<float>(textureHeight);
    const LONG xs[4] = {r.left, r.right, r.left, r.right};
    const LONG ys[4] = {r.top, r.top, r.bottom, r.bottom};
    for (int i = 0; i < 4; ++i) {
        VERTEX_BLENDTEX_2D& v = out[i];
        v.x = static_cast<float>(xs[i]) - 0.5f;
        v.y = static_cast<float>(ys[i]) - 0.5f;
        v.z = 0.0f;
        v.rhw = 1.0f;
        v.color = 0xFFFFFFFFu;
        // No specular colour; its alpha, the fog factor of pre-transformed vertices, keeps any
        // fog that is switched on off the copied pixels.
        v.specular = 0xFF000000u;
        v.u1 = v.u2 = static_cast<float>(xs[i]) / tw;
        v.v1 = v.v2 = static_cast<float>(ys[i]) / th;
    }
}

// One texture stage of the compose: its texture and coordinate set, its alpha operation with two
// arguments and its colour operation with one (-1: unused, D3DTOP_DISABLE: the end of the stages).
D3D9BlendStage ComposeStage(const void* texture, int set, DWORD alphaOp, DWORD alpha1, DWORD alpha2,
                            DWORD colorOp, DWORD color1) {
    const auto arg = [](DWORD a) { return static_cast<std::int16_t>(a); };
    return D3D9BlendStage{reinterpret_cast<std::intptr_t>(texture),
                          set,
                          0,
                          arg(alpha1),
                          arg(alpha2),
                          arg(alphaOp),
                          arg(color1),
                          -1,
                          arg(colorOp)};
}

constexpr DWORD kUnused = static_cast<DWORD>(-1);

D3D9BlendStage ComposeEnd() {
    return ComposeStage(nullptr, -1, D3DTOP_DISABLE, kUnused, kUnused, D3DTOP_DISABLE, kUnused);
}

// The stage set-up of the compose: the colour of the mask screen, the alpha of the mask image,
// tested equal to 0; nothing blended.
D3D9UserBlendInfo ComposeBlend() {
    const D3D9MaskStateData& s = S();
    D3D9UserBlendInfo b{};
    b.alphaTestEnable = 1;
    b.alphaRef = 0;
    b.alphaFunc = D3DCMP_EQUAL;
    b.alphaBlendEnable = 0;
    b.separateAlphaBlendEnable = 0;
    b.textureFactor = 0xFFFFFFFFu;
    b.srcBlend = b.destBlend = b.blendOp = -1;
    b.srcBlendAlpha = b.destBlendAlpha = b.blendOpAlpha = -1;
    b.stageCount = 3;
    b.stages[0] = ComposeStage(s.ScreenTexture, 0, D3DTOP_SELECTARG1, D3DTA_CURRENT, kUnused,
                               D3DTOP_SELECTARG1, D3DTA_TEXTURE);
    b.stages[1] = ComposeStage(s.ImageTexture, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, kUnused,
                               D3DTOP_SELECTARG1, D3DTA_CURRENT);
    b.stages[2] = ComposeEnd();
    return b;
}

// Whether a surface keeps an alpha channel of its own.
bool SurfaceHasAlpha(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc{};
    if (surface == nullptr || G_D3D_CallGetDesc(surface, &desc) < 0) return false;
    const COLORFORMAT* format = G_D3D9_GetFormatColorData(desc.Format);
    return format != nullptr && ColorFormatHasAlpha(*format);
}

// The second pass of the compose into a target with an alpha channel. The first pass wrote the
// mask screen's colour, and alpha 0 (the mask image's), where the layer is open; this one adds the
// mask screen's alpha there and nothing elsewhere. Four stages raise the mask image's alpha by 256
// so that any byte above 0 saturates to 1, and the mask screen's alpha is taken by its complement.
D3D9UserBlendInfo ComposeAlphaBlend() {
    const D3D9MaskStateData& s = S();
    D3D9UserBlendInfo b{};
    b.alphaTestEnable = 0;
    b.alphaRef = 0;
    b.alphaFunc = D3DCMP_ALWAYS;
    b.alphaBlendEnable = 1;
    b.separateAlphaBlendEnable = 1;
    b.textureFactor = 0xFFFFFFFFu;
    b.srcBlend = D3DBLEND_ZERO;
    b.destBlend = D3DBLEND_ONE;
    b.blendOp = D3DBLENDOP_ADD;
    b.srcBlendAlpha = D3DBLEND_ONE;
    b.destBlendAlpha = D3DBLEND_ONE;
    b.blendOpAlpha = D3DBLENDOP_ADD;
    b.stageCount = 6;
    b.stages[0] = ComposeStage(s.ImageTexture, 1, D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_TFACTOR,
                               D3DTOP_SELECTARG1, D3DTA_DIFFUSE);
    for (int i = 1; i < 4; ++i)
        b.stages[i] = ComposeStage(nullptr, 0, D3DTOP_MODULATE4X, D3DTA_CURRENT, D3DTA_TFACTOR,
                                   D3DTOP_SELECTARG1, D3DTA_CURRENT);
    b.stages[4] = ComposeStage(s.ScreenTexture, 0, D3DTOP_MODULATE, D3DTA_TEXTURE,
                               D3DTA_CURRENT | D3DTA_COMPLEMENT, D3DTOP_SELECTARG1, D3DTA_CURRENT);
    b.stages[5] = ComposeEnd();
    return b;
}

}  // namespace

// The mask screen holds what is drawn into a graph with an alpha channel too: on a 32-bit screen
// it keeps an alpha channel of its own, so that the compose can carry the drawn alpha over.
D3DFORMAT G_D3D9_MaskScreenFormat() {
    const D3DFORMAT screen = G_D3D9_GetTableFormat(kTexFmtScreenDrawable);
    if (screen == D3DFMT_X8R8G8B8 &&
        G_D3D9_GetTableFormat(kTexFmtDrawableAlpha32) == D3DFMT_A8R8G8B8)
        return D3DFMT_A8R8G8B8;
    return screen;
}

D3DFORMAT G_D3D9_MaskImageFormat() {
    return G_D3D9_GetTableFormat(kTexFmtScreenAlphaTestC);
}

IDirect3DSurface9* G_D3D9_Mask_RedirectedSurface() {
    return MaskLayerInUse() ? S().ScreenSurface : nullptr;
}

int G_D3D9_Mask_CreateTextures(int width, int height) {
    D3D9MaskStateData& s = S();
    if (!G_D3D9_DeviceExists()) return -1;
    const D3DFORMAT screenFormat = G_D3D9_MaskScreenFormat();
    const D3DFORMAT imageFormat = G_D3D9_MaskImageFormat();
    if (screenFormat == D3DFMT_UNKNOWN) {
        WriteLogTextUtf16(
            u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    if (imageFormat == D3DFMT_UNKNOWN) {
        WriteLogTextUtf16(
            u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありません"
            u"でし"
            u"た");
        return -1;
    }
    s.TextureWidth = D3D9PowerOfTwoAtLeast(width);
    s.TextureHeight = D3D9PowerOfTwoAtLeast(height);
    const UINT w = static_cast<UINT>(s.TextureWidth), h = static_cast<UINT>(s.TextureHeight);
    if (s.ImageTexture == nullptr) {
        if (G_D3D9_CreateTexture(w, h, 1, D3DUSAGE_DYNAMIC, imageFormat, D3DPOOL_DEFAULT,
                                 &s.ImageTexture, nullptr) != D3D_OK) {
            s.ImageTexture = nullptr;
            WriteLogTextUtf16(u"マスク用イメージテクスチャの作成に失敗しました");
            return -1;
        }
        // A new texture lets everything through, as the new bytes do.
        int texel = 0, alpha = 0;
        if (!AlphaByteOf(imageFormat, &texel, &alpha)) texel = 4;
        D3DLOCKED_RECT locked{};
        if (G_D3D9_LockTextureRect(s.ImageTexture, 0, &locked, nullptr, 0, 0) == D3D_OK) {
            for (UINT y = 0; y < h; ++y)
                std::memset(static_cast<std::uint8_t*>(locked.pBits) +
                                static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                            0, static_cast<std::size_t>(w) * texel);
            G_D3D9_UnlockTextureRect(s.ImageTexture, 0, 0);
        }
    }
    if (s.ScreenTexture == nullptr) {
        if (G_D3D9_CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, screenFormat, D3DPOOL_DEFAULT,
                                 &s.ScreenTexture, nullptr) != D3D_OK) {
            s.ScreenTexture = nullptr;
            WriteLogTextUtf16(u"マスク用スクリーンテクスチャの作成に失敗しました");
            return -1;
        }
    }
    if (s.ScreenSurface == nullptr &&
        G_D3D9_GetSurfaceLevelDirect(s.ScreenTexture, 0, &s.ScreenSurface) != D3D_OK) {
        s.ScreenSurface = nullptr;
        return -1;
    }
    return 0;
}

int G_D3D9_Mask_DetachTextures() {
    D3D9MaskStateData& s = S();
    s.OldImageTexture = s.ImageTexture;
    s.OldScreenTexture = s.ScreenTexture;
    s.OldScreenSurface = s.ScreenSurface;
    s.ImageTexture = nullptr;
    s.ScreenTexture = nullptr;
    s.ScreenSurface = nullptr;
    return 0;
}

int G_D3D9_Mask_FinishCreate(int oldWidth, int oldHeight) {
    D3D9MaskStateData& s = S();
    // The old content reaches the new texture whole, whatever the draw area is now.
    UploadRect(RECT{0, 0, oldWidth, oldHeight});
    ReleaseAndClear(s.OldImageTexture);
    if (s.OldScreenSurface != nullptr && s.ScreenSurface != nullptr && oldWidth > 0 &&
        oldHeight > 0 && G_D3D9_DeviceExists()) {
        FlushAll();
        G_D3D9_CloseScene();
        const RECT r{0, 0, oldWidth, oldHeight};
        G_D3D9_StretchRect(s.OldScreenSurface, &r, s.ScreenSurface, &r, D3DTEXF_NONE);
    }
    if (s.OldScreenSurface != nullptr && G_D3D9_DeviceExists()) {
        for (int i = 0; i < 8; ++i) {
            if (D3D9StateCache.renderTargets[i] != s.OldScreenSurface) continue;
            G_D3D9_ChangeRenderTarget(s.ScreenSurface, i);
            if (i == 0) SetViewportToDrawArea();
        }
    }
    if (s.DrawSurface == s.OldScreenSurface) s.DrawSurface = s.ScreenSurface;
    ReleaseAndClear(s.OldScreenSurface);
    ReleaseAndClear(s.OldScreenTexture);
    return 0;
}

int G_D3D9_Mask_BeginMaskedDraw(RECT rect) {
    D3D9MaskStateData& s = S();
    if (!MaskLayerInUse() || s.ScreenSurface == nullptr || !G_D3D9_DeviceExists()) return 0;
    IDirect3DSurface9* real = G_D3D9_DrawTargetSurface();
    if (real == nullptr) return 0;
    s.DrawSurface = s.ScreenSurface;
    s.RealTarget = real;
    ClipToSize(&rect, s.TextureWidth, s.TextureHeight);
    if (Empty(rect)) return 0;
    // What is still queued for the mask screen is drawn first; the copy runs outside a scene.
    FlushAll();
    G_D3D9_CloseScene();
    G_D3D9_StretchRect(real, &rect, s.ScreenSurface, &rect, D3DTEXF_NONE);
    return 0;
}

int G_D3D9_Mask_EndMaskedDraw(RECT rect) {
    D3D9MaskStateData& s = S();
    if (!MaskLayerInUse() || s.ScreenSurface == nullptr || !G_D3D9_DeviceExists()) return 0;
    if (s.RealTarget == nullptr || s.ImageTexture == nullptr) return 0;
    ClipToSize(&rect, s.TextureWidth, s.TextureHeight);
    if (Empty(rect)) return 0;
    D3D9StateCacheData& c = D3D9StateCache;
    FlushAll();
    G_D3D9_ChangeRenderTarget(s.RealTarget, 0);
    G_D3D9_OpenScene();
    // Every state of the compose reaches the device whatever the cache believes it holds: a
    // texture the cache still names may have been unbound behind it.
    const int refreshAll = c.refreshAll;
    c.refreshAll = 1;
    const int zEnable = c.zEnable;
    G_D3D9_ChangeZEnable(0);
    G_D3D9_ClearVertexShader(0);
    G_D3D9_ClearPixelShader(0);
    G_D3D9_ChangeVertexBuffer(nullptr, 0);
    G_D3D9_ChangeIndexBuffer(nullptr);
    SetViewportToDrawArea();
    const D3D9UserBlendInfo blend = ComposeBlend();
    G_D3D9_ChangeUserBlend(&blend, 0, 0, 0);
    VERTEX_BLENDTEX_2D quad[4];
    BuildComposeQuad(rect, s.TextureWidth, s.TextureHeight, quad);
    G_D3D9_ChangeFVF(kComposeFvf);
    // Setting the viewport ends the scene: the quad opens it again.
    G_D3D9_OpenScene();
    G_D3D9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(VERTEX_BLENDTEX_2D));
    G_D3D9_CountDrawCall();
    // The alpha test passed the pixels with the mask image's alpha, 0: a target with an alpha
    // channel would lose what was drawn into it.
    // It takes six texture stages; a device with fewer keeps the first pass only.
    if (D3D9BackEnd.textureStageCount >= 6 && SurfaceHasAlpha(s.RealTarget) &&
        SurfaceHasAlpha(s.ScreenSurface)) {
        const D3D9UserBlendInfo alphaBlend = ComposeAlphaBlend();
        G_D3D9_ChangeUserBlend(&alphaBlend, 0, 0, 0);
        G_D3D9_OpenScene();
        G_D3D9_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(VERTEX_BLENDTEX_2D));
        G_D3D9_CountDrawCall();
    }
    c.refreshAll = refreshAll;
    G_D3D9_CloseScene();
    G_D3D9_OpenScene();
    G_D3D9_ChangeZEnable(zEnable);
    G_D3D9_ChangeRenderTarget(s.ScreenSurface, 0);
    SetViewportToDrawArea();
    return 0;
}

int G_D3D9_Mask_ApplyUse() {
    if (!G_D3D9_DeviceExists()) return -1;
    FlushAll();
    IDirect3DSurface9* surface = G_D3D9_Mask_RedirectedSurface();
    if (surface == nullptr) surface = G_D3D9_DrawTargetSurface();
    if (surface != nullptr) G_D3D9_ChangeRenderTarget(surface, 0);
    G_D3D9_ApplyDrawTargetDepthBuffer();
    SetViewportToDrawArea();
    return 0;
}

int G_D3D9_Mask_Fill(int flag) {
    D3D9MaskStateData& s = S();
    const MaskLayerStateData& m = MaskLayerState;
    if (s.ImageTexture == nullptr || m.Bytes == nullptr) return 0;
    int texel = 0, alpha = 0;
    if (!AlphaByteOf(G_D3D9_MaskImageFormat(), &texel, &alpha)) return 0;
    // The rows the layer's own fill covered, so that the texture keeps saying what the bytes say.
    const int rows = std::min({static_cast<int>(Draw().DrawTargetHeight),
                               static_cast<int>(m.Height), static_cast<int>(s.TextureHeight)});
    const int columns = std::min(static_cast<int>(m.Width), static_cast<int>(s.TextureWidth));
    if (rows <= 0 || columns <= 0) return 0;
    const RECT r{0, 0, columns, rows};
    D3DLOCKED_RECT locked{};
    if (G_D3D9_LockTextureRect(s.ImageTexture, 0, &locked, &r, 0, 0) != D3D_OK) return 0;
    for (int y = 0; y < rows; ++y)
        std::memset(static_cast<std::uint8_t*>(locked.pBits) +
                        static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                    flag == 0 ? 0x00 : 0xFF, static_cast<std::size_t>(columns) * texel);
    G_D3D9_UnlockTextureRect(s.ImageTexture, 0, 0);
    return 0;
}

int G_D3D9_Mask_UploadMaskBytes(RECT rect) {
    ClipRectangle(&rect, &Draw().DrawArea);
    if (Empty(rect)) return 0;
    return UploadRect(rect);
}

int G_D3D9_Mask_ReleaseTextures() {
    D3D9MaskStateData& s = S();
    // The device must not keep drawing into a surface that is gone (nor the cache believe so).
    if (s.ScreenSurface != nullptr && G_D3D9_DeviceExists()) {
        for (int i = 0; i < 8; ++i) {
            if (D3D9StateCache.renderTargets[i] != s.ScreenSurface) continue;
            FlushAll();
            if (i != 0) {
                G_D3D9_ChangeRenderTarget(nullptr, i);
            } else if (IDirect3DSurface9* real = G_D3D9_DrawTargetSurface()) {
                G_D3D9_ChangeRenderTarget(real, 0);
                SetViewportToDrawArea();
            }
        }
    }
    ReleaseAndClear(s.ImageTexture);
    ReleaseAndClear(s.ScreenSurface);
    ReleaseAndClear(s.ScreenTexture);
    s.DrawSurface = nullptr;
    s.RealTarget = nullptr;
    return 0;
}

}  // namespace ZiDaz
